/*
 * Implements a postprocessor that limits each recognised cell to an allowed set of characters.
 * Create reads one sorted pattern used for every cell ("const_alph"), or one pattern per position
 * for strings of a fixed length ("univ_alph"), plus a table of single-character substitutes.
 * Postprocess folds each cell's variants onto its pattern through Restrict. It then adds an entry
 * to the ConfidenceInfo whose value is the smallest mass kept by any cell, which also scales the
 * running confidence.
 */
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "foundation/text_encoding.h"
#include "ocr/postprocessor.h"

namespace vl {
namespace ocr {

namespace {

const char kConfigureError[] = "Failed to configure AlphabetPostprocessor: ";

[[noreturn]] void ThrowBadSettings(const std::string& what) {
  throw std::invalid_argument(kConfigureError + what);
}

// Patterns are sorted so FindInPattern can binary-search them; repeated characters stay, and
// lower_bound finds the first of them.
std::wstring SortedPattern(const std::string& utf8) {
  std::wstring pattern = Utf8ToWide(utf8);
  std::sort(pattern.begin(), pattern.end());
  return pattern;
}

// The index of the first pattern character equal to code, or -1.
int FindInPattern(const std::wstring& pattern, uint16_t code) {
  const auto it = std::lower_bound(pattern.begin(), pattern.end(), static_cast<wchar_t>(code));
  if (it == pattern.end() || *it != static_cast<wchar_t>(code)) return -1;
  return static_cast<int>(it - pattern.begin());
}

}  // namespace

// Builds one variant per pattern character at confidence 0 and adds to it each cell variant whose
// code is in the pattern, or else whose substitute from matches_ is. Other variants are dropped.
// When the summed mass is below min_confidence_, the cell stays as it was and 0 is returned;
// otherwise the cell is replaced, normalised and the mass returned. Example: pattern "01" and
// variants O 0.6, 1 0.3, x 0.1, with O mapped to 0, give 0 at 0.6 and 1 at 0.3, for a mass of 0.9.
double AlphabetPostprocessor::Restrict(OcrCell& cell, const std::wstring& pattern) const {
  std::vector<OcrCellVariant> restricted(pattern.size());
  for (size_t k = 0; k < pattern.size(); ++k)
    restricted[k] = OcrCellVariant{static_cast<uint16_t>(pattern[k]), 0.0, 0.0};
  double mass = 0.0;
  for (const OcrCellVariant& v : cell.variants) {
    int at = FindInPattern(pattern, v.code);
    if (at < 0) {
      const auto match = matches_.find(v.code);
      if (match != matches_.end()) at = FindInPattern(pattern, match->second);
    }
    if (at < 0) continue;
    restricted[static_cast<size_t>(at)].confidence += v.confidence;
    mass += v.confidence;
  }
  if (min_confidence_ > mass) return 0.0;
  cell.variants = std::move(restricted);
  cell.NormalizeVariants();
  return mass;
}

void AlphabetPostprocessor::Postprocess(OcrString& string, ConfidenceInfo& info) {
  ConfidenceEntry entry(kPostprocessorRegistryName, Type(), 1.0, info.GetConfidence());
  if (string.HasEmptyChar()) {
    entry.value = 0.0;
    entry.confidence = 0.0;
    info.AddEntry(entry);
    return;
  }
  string.SortVariantsByCode();
  std::vector<double> masses;
  masses.reserve(string.cells.size());
  if (application_type_ == "const_alph") {
    for (OcrCell& cell : string.cells) masses.push_back(Restrict(cell, patterns_.front()));
  } else if (application_type_ == "univ_alph") {
    if (string.cells.size() != string_size_) {
      // Left sorted by code: nothing here says which position is which.
      entry.value = 0.0;
      entry.confidence = 0.0;
      info.AddEntry(entry);
      return;
    }
    for (size_t i = 0; i < string.cells.size(); ++i)
      masses.push_back(Restrict(string.cells[i], patterns_[i]));
  } else {
    throw std::runtime_error("Failed to run AlphabetPostprocessor: bad state: unknown type: " +
                             application_type_);
  }
  // The string's value is the smallest kept mass, starting from 1.0, so a string without cells
  // scores 1.0. Masses 0.9 and 0.7 give 0.7, and the confidence is multiplied by 0.7.
  double value = 1.0;
  for (double mass : masses) value = std::min(value, mass);
  entry.value = value;
  entry.confidence = value * entry.confidence;
  string.SortVariants();
  info.AddEntry(entry);
}

std::unique_ptr<Postprocessor> AlphabetPostprocessor::Create(const vl::yajl::Node& settings,
                                                             const vl::utils::FilePath&) const {
  auto made = std::make_unique<AlphabetPostprocessor>();
  made->application_type_ = settings["type_app"].GetString();
  const vl::yajl::Node mask = settings["mask_str"];
  if (made->application_type_ == "const_alph") {
    if (!mask.IsString())
      ThrowBadSettings(
          "for const_alph type we need exactly 1 pattern (mask_str need to be 1 string)");
    made->string_size_ = 1;
    made->patterns_.push_back(SortedPattern(mask.GetString()));
  } else if (made->application_type_ == "univ_alph") {
    made->string_size_ = static_cast<uint32_t>(settings["str_size"].GetInt());
    if (made->string_size_ == 0) ThrowBadSettings("str_size must be positives");
    if (!mask.IsArray()) ThrowBadSettings("mark_str must be an array of string patterns");
    if (static_cast<uint32_t>(mask.GetLength()) != made->string_size_)
      ThrowBadSettings("str_size must match with mask_str.size()");
    for (int i = 0; i < mask.GetLength(); ++i)
      made->patterns_.push_back(SortedPattern(mask[i].GetString()));
  } else {
    throw std::runtime_error(std::string(kConfigureError) +
                             "unknown alphabet postprocessor type: " + made->application_type_);
  }
  made->min_confidence_ = settings["min_confidence"].GetDouble();
  const vl::yajl::Node matches = settings["matchs"];
  std::vector<std::string> keys;
  matches.GetKeys(keys);
  // Keys and values are paired by index, the i-th key with matches[i]. Each must be exactly one
  // UTF-16 unit, so characters needing two units are rejected. A key seen twice keeps its last
  // value.
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::vector<uint16_t> key = Utf8ToUtf16(keys[i]);
    if (key.size() != 1) ThrowBadSettings("all matches keys must be single characters");
    const std::vector<uint16_t> value = Utf8ToUtf16(matches[static_cast<int>(i)].GetString());
    if (value.size() != 1) ThrowBadSettings("all matches values must be single characters");
    made->matches_[key.front()] = value.front();
  }
  return made;
}

namespace {
const Registrar<PostprocessorRegistry, AlphabetPostprocessor> kRegisterAlphabetPostprocessor;
}  // namespace

}  // namespace ocr
}  // namespace vl
