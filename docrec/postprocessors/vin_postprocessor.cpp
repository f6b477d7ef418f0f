/*
 * Corrects a 17-character vehicle identification number. Each cell's look-alikes of 0 and 1 are
 * merged into the digits. A candidate search then accepts only readings made of allowed
 * characters, with no reserved two-character prefix and digits in the last four places. The
 * reading is rewritten only when the search accepts.
 */
#include "docrec/postprocessors/number_postprocessors.h"

#include <utility>
#include <vector>

namespace zorvek_internal {

namespace {

const char kType[] = "vin";

// Prefix ranges (first, last) that no valid number begins with.
struct PrefixRange {
  char first[2];
  char last[2];
};
// Bounds are compared in Rank order, as first * 64 + second.
constexpr PrefixRange kReservedPrefixes[] = {
    {{'A', 'P'}, {'A', '0'}}, {{'B', 'S'}, {'B', '0'}}, {{'C', 'S'}, {'C', '0'}},
    {{'D', 'S'}, {'D', '0'}}, {{'E', 'L'}, {'E', '0'}}, {{'F', 'L'}, {'F', '0'}},
    {{'G', 'A'}, {'G', '0'}}, {{'H', 'A'}, {'H', '0'}}, {{'M', 'S'}, {'M', '0'}},
    {{'N', 'T'}, {'N', '0'}}, {{'P', 'S'}, {'P', '0'}}, {{'T', '2'}, {'T', '0'}},
    {{'U', 'A'}, {'U', 'G'}}, {{'U', '1'}, {'U', '4'}}, {{'U', '8'}, {'U', '0'}},
    {{'Z', 'S'}, {'Z', 'W'}}, {{'6', 'X'}, {'6', '0'}}, {{'7', 'F'}, {'7', '0'}},
    {{'8', '3'}, {'8', '0'}}, {{'9', '0'}, {'9', '0'}},
};

// The order of the ranges: A-Z, then 1-9, then 0; -1 for anything else.
int Rank(uint16_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '1' && c <= '9') return 26 + (c - '1');
  if (c == '0') return 35;
  return -1;
}

bool IsVinCharacter(uint16_t c) {
  // I, O and Q are excluded; MergedCell moves the confidence of those readings onto '0' and '1'.
  return IsDigitCode(c) || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O' && c != 'Q');
}

bool IsVinCandidate(const uint16_t* codes, int count, void*) {
  if (count != 17) return false;
  for (int i = 0; i < 17; ++i)
    if (!IsVinCharacter(codes[i])) return false;
  if (VinPostprocessor::HasReservedPrefix(codes[0], codes[1])) return false;
  // Positions 13 to 16 must be digits.
  for (int i = 13; i < 17; ++i)
    if (!IsDigitCode(codes[i])) return false;
  return true;
}

// Merges the look-alikes of a cell: 0, O, Q into one '0' and I, 1 into one
// '1', both appended even when nothing merged into them.
vl::ocr::OcrCell MergedCell(const vl::ocr::OcrCell& cell) {
  double zero = 0.0;
  double one = 0.0;
  vl::ocr::OcrCell merged;
  for (const vl::ocr::OcrCellVariant& v : cell.variants) {
    if (v.code == '0' || v.code == 'O' || v.code == 'Q')
      zero += v.confidence;
    else if (v.code == 'I' || v.code == '1')
      one += v.confidence;
    else
      merged.variants.push_back(v);
  }
  merged.variants.push_back(vl::ocr::OcrCellVariant{'0', zero, 0.0});
  merged.variants.push_back(vl::ocr::OcrCellVariant{'1', one, 0.0});
  merged.SortVariants();
  merged.rect = vl::rect2<int>(0, 0, 0, 0);
  return merged;
}

}  // namespace

bool VinPostprocessor::HasReservedPrefix(uint16_t first, uint16_t second) {
  // A character outside A–Z and 0–9 never counts as reserved. For example, "AS" gives 18, which
  // lies within 15..35 for the first range.
  if (Rank(first) < 0 || Rank(second) < 0) return false;
  const auto pair_rank = [](int a, int b) { return a * 64 + b; };
  const int prefix = pair_rank(Rank(first), Rank(second));
  for (const PrefixRange& range : kReservedPrefixes) {
    const int low = pair_rank(Rank(static_cast<uint16_t>(range.first[0])),
                              Rank(static_cast<uint16_t>(range.first[1])));
    const int high = pair_rank(Rank(static_cast<uint16_t>(range.last[0])),
                               Rank(static_cast<uint16_t>(range.last[1])));
    if (low <= prefix && prefix <= high) return true;
  }
  return false;
}

VinPostprocessor::VinPostprocessor(const vl::yajl::Node& settings)
    : substitution_weight_(settings["substitution_weight"].GetDouble()),
      wrdgen_depth_(settings["wrdgen_depth"].GetInt()) {}

std::unique_ptr<vl::ocr::Postprocessor> VinPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<VinPostprocessor>(settings);
}

void VinPostprocessor::Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) {
  // Spaces are not removed, so the cell count itself must be 17.
  if (text.cells.size() != 17) {
    AddRejectedEntry(info, kType);
    return;
  }
  for (vl::ocr::OcrCell& cell : text.cells) cell = MergedCell(cell);
  const zorvekmrz::WrdgenReading reading =
      SearchCandidate(text, IsVinCandidate, nullptr, wrdgen_depth_);
  if (!reading.Accepted()) {
    // On rejection the merged cells stay in the text.
    AddRejectedEntry(info, kType);
    return;
  }
  RewriteWithCandidate(text, reading, substitution_weight_);
  AddAcceptedEntry(info, kType);
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, VinPostprocessor>
    kRegisterVinPostprocessor;
}  // namespace

}  // namespace zorvek_internal
