/*
 * Licence plate correction with a configured list of patterns, each a sequence of slot characters
 * whose alternatives are matched greedily, with '0' and Cyrillic 'О' treated as equal. The
 * patterns are parsed once in the constructor and owned by the post-processor. Postprocess sorts
 * the text and asks the candidate search for the most probable reading, using MatchesAnyPattern as
 * the filter with the pattern list as its context. It then rebuilds the chosen codes to find the
 * matching pattern, normalises 'О' outside the 'A' slots, and rewrites the text with the chosen
 * variants.
 */
#include "docrec/postprocessors/number_postprocessors.h"

#include <utility>

#include "foundation/text_encoding.h"

namespace zorvek_internal {

namespace {

const char kType[] = "licence_plate";
const uint16_t kCyrillicO = 0x041E;

// '0' and 'О' stand for each other on plates.
bool SameOnPlate(uint16_t a, uint16_t b) {
  // Only Cyrillic 'О' is folded to '0'; Latin 'O' still differs from both.
  const auto fold = [](uint16_t c) { return c == kCyrillicO ? static_cast<uint16_t>('0') : c; };
  return fold(a) == fold(b);
}

using Patterns = std::vector<std::unique_ptr<LicencePlatePattern>>;

// Patterns are tried in configuration order, and the first match wins.
const LicencePlatePattern* FirstMatch(const Patterns& patterns, const uint16_t* codes, int count) {
  for (const std::unique_ptr<LicencePlatePattern>& p : patterns)
    if (p->Matches(codes, count)) return p.get();
  return nullptr;
}

// This adapter matches the generator's filter signature, and its context is the address of
// patterns_.
bool MatchesAnyPattern(const uint16_t* codes, int count, void* context) {
  return FirstMatch(*static_cast<const Patterns*>(context), codes, count) != nullptr;
}

}  // namespace

bool LicencePlatePattern::Matches(const uint16_t* codes, int count) const {
  if (count != length) return false;
  const size_t end = static_cast<size_t>(count);
  size_t position = 0;
  size_t slot = 0;
  while (position < end && slot < pattern.size()) {
    // Each slot character is looked up as a one-byte key. A slot with no alphabet rejects the
    // whole text.
    const auto alternatives = alphabets.find(std::string(1, pattern[slot]));
    if (alternatives == alphabets.end()) return false;
    bool fitted = false;
    for (const std::wstring& alternative : alternatives->second) {
      // An alternative longer than the remaining codes is skipped, and an empty one fits without
      // advancing. With slot 'A' = ["AB", "A"] and slot 'D' = ["1"], the codes "A1" fail "AB", fit
      // "A", then fit "1" to end at position 2.
      if (alternative.size() > end - position) continue;
      bool fits = true;
      for (size_t i = 0; i < alternative.size() && fits; ++i)
        fits = SameOnPlate(static_cast<uint16_t>(alternative[i]), codes[position + i]);
      if (fits) {
        position += alternative.size();
        fitted = true;
        break;
      }
    }
    if (!fitted) return false;
    ++slot;
  }
  // Matching fails if text remains after the last slot or slots remain after the text.
  return position == end && slot == pattern.size();
}

LicencePlatePostprocessor::LicencePlatePostprocessor(const vl::yajl::Node& settings)
    : substitution_weight_(settings["substitution_weight"].GetDouble()),
      wrdgen_depth_(settings["wrdgen_depth"].GetInt()) {
  const vl::yajl::Node patterns = settings["patterns"];
  const int count = patterns.GetLength();
  for (int i = 0; i < count; ++i) {
    const vl::yajl::Node element = patterns[i];
    auto pattern = std::make_unique<LicencePlatePattern>();
    pattern->length = element["length"].GetInt();
    pattern->pattern = element["pattern"].GetString();
    const vl::yajl::Node alphabets = element["alphabets"];
    std::vector<std::string> keys;
    // The k-th key is paired with the member at index k, so both must enumerate in the same order.
    alphabets.GetKeys(keys);
    for (size_t k = 0; k < keys.size(); ++k) {
      std::vector<std::string> texts;
      alphabets[static_cast<int>(k)].FillVector(texts);
      std::vector<std::wstring> alternatives;
      for (const std::string& text : texts) alternatives.push_back(Utf8ToWide(text));
      pattern->alphabets[keys[k]] = std::move(alternatives);
    }
    patterns_.push_back(std::move(pattern));
  }
}

std::unique_ptr<vl::ocr::Postprocessor> LicencePlatePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<LicencePlatePostprocessor>(settings);
}

void LicencePlatePostprocessor::Postprocess(vl::ocr::OcrString& text,
                                            vl::ocr::ConfidenceInfo& info) {
  if (text.HasEmptyChar()) {  // no cells, or a cell without variants
    AddRejectedEntry(info, kType);
    return;
  }
  // The text is sorted in place so that the choice indexes this text's own cells.
  text.SortVariants();
  const zorvekmrz::WrdgenReading reading =
      SearchCandidate(text, MatchesAnyPattern, &patterns_, wrdgen_depth_);
  if (!reading.Accepted()) {
    AddRejectedEntry(info, kType);
    return;
  }
  // The generator returns only variant indexes, so the chosen codes are rebuilt here to find which
  // pattern they match.
  std::vector<uint16_t> chosen(text.cells.size());
  for (size_t i = 0; i < text.cells.size(); ++i)
    chosen[i] = text.cells[i].variants[static_cast<size_t>(reading.choice[i])].code;
  // These are the codes the filter accepted, so FirstMatch finds the same first pattern again.
  const LicencePlatePattern* pattern =
      FirstMatch(patterns_, chosen.data(), static_cast<int>(chosen.size()));
  // The slot character is taken by cell index, whatever length the
  // alternatives had: a letter slot 'A' keeps its 'О'.
  for (size_t i = 0; i < text.cells.size(); ++i) {
    if (i < pattern->pattern.size() && pattern->pattern[i] == 'A') continue;
    for (vl::ocr::OcrCellVariant& v : text.cells[i].variants)
      if (v.code == kCyrillicO) v.code = '0';
  }
  // The rewrite follows the 'О'-to-'0' replacement, which changes codes but not variant order, so
  // the chosen indexes still point at the right variants.
  RewriteWithCandidate(text, reading, substitution_weight_);
  AddAcceptedEntry(info, kType);
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, LicencePlatePostprocessor>
    kRegisterLicencePlatePostprocessor;
}  // namespace

}  // namespace zorvek_internal
