/*
 * Finds the standard line length the lines fit and scores every mask set of that length at every
 * combination of per-line start offsets. It keeps the best placement of an enabled type unless
 * some disabled type scores more than a thousand times better. The constructor fills
 * standard_lengths_ once, and nothing writes it later. ScoreMrzTypes builds per-line score tables
 * through ScoreMrzLine and ScoreMrzCell, then cuts the caller's lines to the winning placement and
 * turns the log scores there into shares.
 */
#include "mrz/mrz_type_scorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mrz/mrz_formats.h"

namespace zorvekmrz {

namespace {

const char kNotMrz[] = "NOT_MRZ";

bool IsTypeEnabled(const std::string& type, const MrzSessionSettings& settings) {
  if (type == "MRP") return settings.GetMrpEnabled();
  if (type == "TD1") return settings.GetTd1Enabled();
  if (type == "TD2") return settings.GetTd2Enabled();
  if (type == "MRVA") return settings.GetMrvaEnabled();
  if (type == "MRVB") return settings.GetMrvbEnabled();
  if (type == "VISARUS") return settings.GetMrvrusEnabled();
  if (type == "CNIS") return settings.GetCnisEnabled();
  if (type == "M3Z") return settings.GetM3zEnabled();
  return false;
}

std::map<std::string, double> NotMrz() { return {{kNotMrz, 1.0}}; }

}  // namespace

MrzTypeScorer::MrzTypeScorer() {
  for (const auto& layout : MrzLayouts)
    if (!layout.second.empty())
      standard_lengths_.insert(static_cast<uint32_t>(layout.second.front().size()));
}

double ScoreMrzCell(vl::ocr::OcrCell cell, wchar_t mask_char) {
  double value = 0.0;
  const auto cls = MrzMaskClasses.find(mask_char);
  if (cls != MrzMaskClasses.end()) {
    value = cls->second(std::move(cell));
  } else {
    // A literal: the best confidence among the variants of exactly that code.
    bool found = false;
    for (const vl::ocr::OcrCellVariant& v : cell.variants) {
      if (v.code != static_cast<uint16_t>(mask_char)) continue;
      if (!found || v.confidence > value) value = v.confidence;
      found = true;
    }
  }
  return std::log(value);  // -inf for 0, kept as such
}

double ScoreMrzLine(const vl::ocr::OcrString& line, const std::wstring& mask) {
  double score = 0.0;
  const size_t n = std::min(mask.size(), line.cells.size());
  for (size_t p = 0; p < n; ++p) score += ScoreMrzCell(line.cells[p], mask[p]);
  return score;
}

std::map<std::string, double> MrzTypeScorer::ScoreMrzTypes(
    std::vector<vl::ocr::OcrString>& lines, const MrzSessionSettings& settings) const {
  const size_t n = lines.size();

  // Lengths in 64 bits: with no lines max is 0 and min 2^32 - 1, a spread
  // far above 2, and no difference wraps.
  uint64_t max_len = 0;
  uint64_t min_len = std::numeric_limits<uint32_t>::max();
  for (const vl::ocr::OcrString& line : lines) {
    max_len = std::max<uint64_t>(max_len, line.cells.size());
    min_len = std::min<uint64_t>(min_len, line.cells.size());
  }
  // For example, lines of 44, 45 and 46 cells spread by 2 and go on, while lines of 44 and 47
  // spread by 3 and are refused.
  const uint64_t spread = max_len > min_len ? max_len - min_len : min_len - max_len;
  if (spread > 2) return NotMrz();

  uint64_t standard = 0;
  bool has_standard = false;
  // The set is ascending, so the shortest fitting length wins. A length L fits when every line has
  // L to L + 2 cells: with lines of 44 and 45 cells, 44 fits and the loop stops.
  for (const uint32_t length : standard_lengths_)
    if (length <= min_len && max_len <= uint64_t{length} + 2) {
      standard = length;
      has_standard = true;
      break;
    }
  if (!has_standard) return NotMrz();

  // Start offsets per line: 1, 2 or 3.
  std::vector<uint32_t> starts(n);
  for (size_t i = 0; i < n; ++i)
    starts[i] = static_cast<uint32_t>(lines[i].cells.size() - standard + 1);

  std::vector<MrzTypeCandidate> enabled;
  std::vector<MrzTypeCandidate> disabled;
  for (const auto& entry : MrzMasks) {
    const std::string& type = entry.first;
    const std::vector<std::wstring>& masks = entry.second;
    // A type whose mask count or first mask length differs is dropped entirely, counting as
    // neither an enabled nor a disabled rival.
    if (masks.size() != n || masks.front().size() != standard) continue;

    // Each line is scored once per offset, so scoring a placement only adds table entries. Three
    // lines with three offsets each need 9 line scores for 27 placements.
    std::vector<std::vector<double>> table(n);
    for (size_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < starts[i]; ++j)
        table[i].push_back(
            ScoreMrzLine(lines[i].Substr(j, static_cast<unsigned>(standard)), masks[i]));

    uint64_t placements = 1;
    for (const uint32_t k : starts) placements *= k;
    const bool is_enabled = IsTypeEnabled(type, settings);
    for (uint64_t q = 0; q < placements; ++q) {
      MrzTypeCandidate candidate;
      candidate.type = type;
      candidate.offsets.resize(n);
      // This decodes q in mixed radix. With starts {2, 3}, q = 3 gives offset 3 % 2 = 1 for the
      // first line, then r = 1 and offset 1 % 3 = 1 for the second.
      uint64_t r = q;
      for (size_t i = 0; i < n; ++i) {  // the first line's offset varies fastest
        candidate.offsets[i] = static_cast<uint32_t>(r % starts[i]);
        r /= starts[i];
      }
      double score = 0.0;
      for (size_t i = 0; i < n; ++i) score += table[i][candidate.offsets[i]];
      candidate.score = score;
      (is_enabled ? enabled : disabled).push_back(std::move(candidate));
    }
  }
  if (enabled.empty()) return NotMrz();

  const MrzTypeCandidate* best = &enabled.front();
  for (const MrzTypeCandidate& candidate : enabled)
    if (candidate.score >= best->score) best = &candidate;
  const double p = best->score;

  // With no disabled rival, d stays at -500 and the check below can never refuse: a p above -500
  // gives exp(p) above exp(-500), far more than its thousandth.
  double d = -500.0;
  if (!disabled.empty()) {
    d = disabled.front().score;
    for (const MrzTypeCandidate& candidate : disabled) d = std::max(d, candidate.score);
  }

  if (p <= -500.0) return NotMrz();
  // Refuses when d - p exceeds ln 1000, about 6.91. For example, p = -10 against d = -3 is
  // refused, since exp(-3) / 1000 is about 5.0e-5 and exp(-10) is about 4.5e-5.
  if (std::exp(d) * 0.001 > std::exp(p)) return NotMrz();

  const std::vector<uint32_t> best_offsets = best->offsets;
  for (size_t i = 0; i < n; ++i)
    lines[i] = lines[i].Substr(best_offsets[i], static_cast<unsigned>(standard));

  std::map<std::string, double> result;
  double sum = 0.0;
  for (const MrzTypeCandidate& candidate : enabled) {
    if (candidate.offsets != best_offsets) continue;
    const double value = std::exp(candidate.score);
    result[candidate.type] = value;
    sum += value;
  }
  // sum holds at least exp(p), which is positive because p is above -500. Scores of -2 and -3 give
  // 0.135 and 0.050, normalised to 0.73 and 0.27.
  for (auto& entry : result) entry.second /= sum;
  return result;
}

}  // namespace zorvekmrz
