/*
 * Adjusts each cell's confidences so that the variants in a configured alphabet hold a fixed
 * share, `alphabet_share_`, and scores the string by the lowest alphabet mass of any cell. Create
 * reads the settings into one alphabet for every cell ("const_alph") or one alphabet per position
 * ("univ_alph"), plus the share and a one-to-one character map. Postprocess calls
 * SortVariantsByCode, then ScoreCellAlphabet for each cell. It then restores the variant order and
 * appends one entry to the history.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/text_encoding.h"
#include "mrz/mrz_field_postprocessors.h"

namespace zorvekmrz {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;

namespace {

// The alphabet texts keep the name of the older alphabet post-processor,
// whose settings these are; only the substitution texts name this class.
const char kConfigureError[] = "Failed to configure AlphabetPostprocessor: ";
const char kMatchesError[] = "Failed to configure NewAlphabetPostprocessor: ";

// Below this the alphabet holds nothing worth rescaling.
constexpr double kNegligibleMass = 1e-15;

bool InAlphabet(const std::wstring& alphabet, uint16_t code) {
  return alphabet.find(static_cast<wchar_t>(code)) != std::wstring::npos;
}

// The first variant with the code, or null.
OcrCellVariant* FindCode(OcrCell& cell, uint16_t code) {
  for (OcrCellVariant& v : cell.variants)
    if (v.code == code) return &v;
  return nullptr;
}

// Scales the variants outside the alphabet so they hold `share` together.
// With nothing held there is nothing to scale: they stay as they are.
void RescaleOutside(OcrCell& cell, const std::wstring& alphabet, double share, double held) {
  if (held == 0.0) return;
  for (OcrCellVariant& v : cell.variants)
    if (!InAlphabet(alphabet, v.code)) v.confidence *= share / held;
}

}  // namespace

// Returns the alphabet mass the cell had before rescaling. The matches_ pass in either branch can
// also change that mass.
double NewAlphabetPostprocessor::ScoreCellAlphabet(OcrCell& cell,
                                                   const std::wstring& alphabet) const {
  const double c = alphabet_share_;
  double mass = 0.0;
  for (const OcrCellVariant& v : cell.variants)
    if (InAlphabet(alphabet, v.code)) mass += v.confidence;

  // The alphabet already holds at least its share, so no rescaling happens. Only matched pairs can
  // shift confidence here.
  if (mass >= c) {
    // Enough already: a character outside the alphabet only hands its
    // confidence to the one it stands for when it is the surer reading.
    for (OcrCellVariant& x : cell.variants) {
      const auto match = matches_.find(x.code);
      if (match == matches_.end() || InAlphabet(alphabet, x.code)) continue;
      OcrCellVariant* y = FindCode(cell, match->second);
      if (y == nullptr || !(y->confidence < x.confidence)) continue;
      const double pooled = y->confidence + x.confidence;
      // With c = 0.9, y = 0.1 and x = 0.5: pooled is 0.6, y becomes 0.54 and x becomes 0.06.
      const double moved = c * pooled;
      // With a small share, say c = 0.2, y = 0.1 and x = 0.3, moved is 0.08. That would lower y,
      // so the pair is skipped.
      if (!(moved > y->confidence)) continue;
      // x never counted towards the mass; y does when it is in the alphabet.
      if (InAlphabet(alphabet, y->code)) mass = mass - y->confidence + moved;
      x.confidence = (1.0 - c) * pooled;
      y->confidence = moved;
    }
    return mass;
  }

  // Below the share, each matched pair is given their summed confidence on both sides: x = 0.3 and
  // y = 0.2 both become 0.5. The cell's total therefore grows before the rescale below.
  for (OcrCellVariant& x : cell.variants) {
    const auto match = matches_.find(x.code);
    if (match == matches_.end() || InAlphabet(alphabet, x.code)) continue;
    OcrCellVariant* y = FindCode(cell, match->second);
    if (y == nullptr) continue;
    const double pooled = x.confidence + y->confidence;
    x.confidence = pooled;
    y->confidence = pooled;
  }
  double inside = 0.0;
  double outside = 0.0;
  size_t inside_count = 0;
  for (const OcrCellVariant& v : cell.variants) {
    if (InAlphabet(alphabet, v.code)) {
      inside += v.confidence;
      ++inside_count;
    } else {
      outside += v.confidence;
    }
  }
  // Scales the alphabet to exactly c and the rest to 1 − c. With c = 0.9, inside variants 0.3 and
  // 0.2 become 0.54 and 0.36.
  if (inside >= kNegligibleMass) {
    for (OcrCellVariant& v : cell.variants)
      if (InAlphabet(alphabet, v.code)) v.confidence *= c / inside;
    RescaleOutside(cell, alphabet, 1.0 - c, outside);
  } else if (inside_count > 0) {
    for (OcrCellVariant& v : cell.variants)
      if (InAlphabet(alphabet, v.code)) v.confidence = c / static_cast<double>(inside_count);
    RescaleOutside(cell, alphabet, 1.0 - c, outside);
  }
  return inside;
}

void NewAlphabetPostprocessor::Postprocess(OcrString& string, ConfidenceInfo& info) {
  // The value starts at 1.0 and only falls as the minimum over the cells.
  ConfidenceEntry entry(vl::ocr::kPostprocessorRegistryName, Type(), 1.0, info.GetConfidence());
  // An empty character scores zero without touching any cell or its variant order.
  if (string.HasEmptyChar()) {
    entry.value = 0.0;
    entry.confidence = 0.0;
    info.AddEntry(entry);
    return;
  }
  string.SortVariantsByCode();
  // The front alphabet is applied to every cell, whatever the string's length.
  if (application_type_ == "const_alph") {
    for (OcrCell& cell : string.cells)
      entry.value = std::min(entry.value, ScoreCellAlphabet(cell, alphabets_.front()));
  } else if (application_type_ == "univ_alph") {
    // Each cell i needs alphabet i, so the cell count must equal the configured size.
    if (string.cells.size() != string_size_) {
      // No position can be told from another: left in code order.
      entry.value = 0.0;
      entry.confidence = 0.0;
      info.AddEntry(entry);
      return;
    }
    for (size_t i = 0; i < string.cells.size(); ++i)
      entry.value = std::min(entry.value, ScoreCellAlphabet(string.cells[i], alphabets_[i]));
  } else {
    throw std::runtime_error("Failed to run NewAlphabetPostprocessor: bad state: unknown type: " +
                             application_type_);
  }
  // The string's earlier confidence is scaled by the weakest cell: 0.8 with a value of 0.5 gives
  // 0.4.
  entry.confidence *= entry.value;
  // Rescaling may have changed which variant is best, so the variants are sorted again.
  string.SortVariants();
  info.AddEntry(entry);
}

std::unique_ptr<vl::ocr::Postprocessor> NewAlphabetPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  auto made = std::make_unique<NewAlphabetPostprocessor>();
  made->application_type_ = settings["type_app"].GetString();
  const vl::yajl::Node mask = settings["mask_str"];
  if (made->application_type_ == "const_alph") {
    if (!mask.IsString())
      throw std::invalid_argument(
          std::string(kConfigureError) +
          "for const_alph type we need exactly 1 pattern (mask_str need to be 1 string)");
    made->string_size_ = 1;
    made->alphabets_.push_back(Utf8ToWide(mask.GetString()));
  } else if (made->application_type_ == "univ_alph") {
    const int size = settings["str_size"].GetInt();
    if (size <= 0)
      throw std::invalid_argument(std::string(kConfigureError) + "str_size must be positives");
    if (!mask.IsArray())
      throw std::invalid_argument(std::string(kConfigureError) +
                                  "mark_str must be an array of string patterns");
    // The array must hold exactly one pattern per position, so Postprocess can index alphabets_ by
    // cell.
    if (mask.GetLength() != size)
      throw std::invalid_argument(std::string(kConfigureError) +
                                  "str_size must match with mask_str.size()");
    made->string_size_ = static_cast<uint32_t>(size);
    for (int i = 0; i < size; ++i) made->alphabets_.push_back(Utf8ToWide(mask[i].GetString()));
  } else {
    throw std::runtime_error(std::string(kConfigureError) +
                             "unknown alphabet postprocessor type: " + made->application_type_);
  }
  // The share c is read without a range check. Values outside [0, 1] give negative outside weights
  // in ScoreCellAlphabet.
  made->alphabet_share_ = settings["sum_alph_confidence"].GetDouble();
  const vl::yajl::Node matches = settings["matchs"];
  std::vector<std::string> keys;
  matches.GetKeys(keys);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::vector<uint16_t> key = Utf8ToUtf16(keys[i]);
    // A key must be a single UTF-16 unit, so a character that needs a surrogate pair is refused.
    if (key.size() != 1)
      throw std::invalid_argument(std::string(kMatchesError) +
                                  "all matches keys must be single characters");
    const std::vector<uint16_t> value = Utf8ToUtf16(matches[static_cast<int>(i)].GetString());
    if (value.size() != 1)
      throw std::invalid_argument(std::string(kMatchesError) +
                                  "all matches values must be single characters");
    // A later key with the same code replaces the earlier mapping.
    made->matches_[key.front()] = value.front();
  }
  return made;
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, NewAlphabetPostprocessor>
    kRegisterNewAlphabetPostprocessor;
}  // namespace

}  // namespace zorvekmrz
