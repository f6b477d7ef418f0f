/*
 * Implements the value types of ocr_types.h: sorting, normalizing and querying the variants of
 * cells and strings, conversion to and from the recogniser's RaxOcrCell arrays, and the confidence
 * history helpers. Every variant sort goes through StableSortVariants, which returns early on a
 * list already in order and insertion-sorts short ones. String-level operations apply the
 * cell-level one to each cell in turn. RaxOcrCell arrays made here belong to the caller, and a
 * batch that fails part way is freed before the error leaves. A ConfidenceInfo's history only
 * grows; the last entry's confidence is the current one.
 */
#include "ocr/ocr_types.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "foundation/text_encoding.h"

namespace vl {
namespace ocr {

namespace {

// Descending order for SortVariants; a NaN confidence compares false both ways, so SortVariants
// checks for one before choosing its sort.
bool ByDescendingConfidence(const OcrCellVariant& l, const OcrCellVariant& r) {
  return l.confidence > r.confidence;
}

bool ByAscendingCode(const OcrCellVariant& l, const OcrCellVariant& r) { return l.code < r.code; }

// Gives SortVariants its plain_order flag: with a NaN present, is_sorted and the insertion loop
// could not rely on the comparison.
bool AnyNan(const std::vector<OcrCellVariant>& variants) {
  for (const OcrCellVariant& v : variants)
    if (std::isnan(v.confidence)) return true;
  return false;
}

// A stable sort of a cell's variants, the same order std::stable_sort
// gives. Cells are sorted again and again on their way through the
// post-processors, most often already in order, and hold a few dozen
// variants: a list in order is left as it is, and a short one is sorted by
// insertion, with no buffer to allocate. Without a plain order (confidences
// that are not numbers order nothing strictly, and the result then depends
// on how the sort compares) the cell goes to std::stable_sort as before.
template <class Less>
void StableSortVariants(std::vector<OcrCellVariant>& variants, Less less, bool plain_order) {
  // Above this many variants a list out of order goes to std::stable_sort instead of the quadratic
  // insertion loop.
  constexpr size_t kInsertionLimit = 64;
  if (!plain_order) {
    std::stable_sort(variants.begin(), variants.end(), less);
    return;
  }
  // Sorted input, the common case, returns without moving or copying a variant.
  if (std::is_sorted(variants.begin(), variants.end(), less)) return;
  if (variants.size() > kInsertionLimit) {
    std::stable_sort(variants.begin(), variants.end(), less);
    return;
  }
  for (size_t i = 1; i < variants.size(); ++i) {
    // An element not strictly less than its predecessor stays where it is, so equal keys never
    // pass each other and the sort remains stable.
    if (!less(variants[i], variants[i - 1])) continue;
    const OcrCellVariant moving = variants[i];
    size_t j = i;
    // The check above guarantees at least one shift, hence do-while; e.g. descending confidences
    // [0.5, 0.2, 0.7]: at i = 2, 0.2 then 0.5 move right and 0.7 lands at 0, giving [0.7, 0.5,
    // 0.2].
    do {
      variants[j] = variants[j - 1];
      --j;
    } while (j > 0 && less(moving, variants[j - 1]));
    variants[j] = moving;
  }
}

// Codes are integers, so their order is always plain and the insertion path may be used.
void SortByCode(OcrCell& cell) { StableSortVariants(cell.variants, ByAscendingCode, true); }

// Clearing after freeing leaves no pointer to freed memory in the vector.
void FreeRaxOcrCells(std::vector<RaxOcrCell>& cells) {
  for (const RaxOcrCell& cell : cells) FreeRaxOcrCell(&cell);
  cells.clear();
}

}  // namespace

// Strict > keeps the earliest of equal confidences, the element a stable descending sort would put
// first.
const OcrCellVariant& BestVariant(const OcrCell& cell) {
  const OcrCellVariant* best = &cell.variants.front();
  for (const OcrCellVariant& v : cell.variants)
    if (v.confidence > best->confidence) best = &v;
  return *best;
}

// ---- OcrCell ----------------------------------------------------------------

OcrCell::OcrCell(const OcrCellVariant& variant) : variants(1, variant) {}

OcrCell::OcrCell(const vl::rect2<int>& rect_value, const OcrCellVariant& variant)
    : rect(rect_value), variants(1, variant) {}

OcrCell::OcrCell(const vl::rect2<int>& rect_value, std::vector<OcrCellVariant> variants_value)
    : rect(rect_value), variants(std::move(variants_value)) {}

// Example: confidences 2, 1, 1 sum to 4 and become 0.5, 0.25, 0.25.
OcrCell& OcrCell::NormalizeVariants() {
  double sum = 0.0;
  for (const OcrCellVariant& v : variants) sum += v.confidence;
  if (sum > 0.0)
    for (OcrCellVariant& v : variants) v.confidence /= sum;
  return *this;
}

OcrCell OcrCell::Normalized() const {
  OcrCell copy(*this);
  copy.NormalizeVariants();
  return copy;
}

OcrCell& OcrCell::SortVariants() {
  StableSortVariants(variants, ByDescendingConfidence, !AnyNan(variants));
  return *this;
}

OcrCell OcrCell::SortedCopy() const {
  OcrCell copy(*this);
  copy.SortVariants();
  return copy;
}

OcrCell OcrCell::SortedByCode() const {
  OcrCell copy(*this);
  SortByCode(copy);
  return copy;
}

std::set<uint16_t> OcrCell::GetCodeSet() const {
  std::set<uint16_t> codes;
  for (const OcrCellVariant& v : variants) codes.insert(v.code);
  return codes;
}

// Example: variants {66: 0.7, 65: 0.3} with alphabet {65, 67} become [65: 0.3, 66: 0.7, 67: 0];
// emplace never replaces a code the cell held, and map iteration gives ascending codes.
OcrCell& OcrCell::ExpandToAlphabet(const std::set<uint16_t>& alphabet) {
  std::map<uint16_t, OcrCellVariant> by_code;
  for (const OcrCellVariant& v : variants) by_code[v.code] = v;  // the later one wins
  for (uint16_t code : alphabet) by_code.emplace(code, OcrCellVariant{code, 0.0, 0.0});
  variants.clear();
  variants.reserve(by_code.size());
  for (const auto& entry : by_code) variants.push_back(entry.second);
  return *this;
}

RaxOcrCell OcrCell::ToRaxOcrCell() const {
  // The || short-circuits, so the narrowing cast to int32_t happens only once the size is known to
  // fit.
  RaxOcrCell cell = {nullptr, 0};
  // The recogniser allocates no empty cells, and its count is 32 bits wide.
  if (variants.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
      AllocRaxOcrCell(&cell, static_cast<int32_t>(variants.size())) != NO_ERRORS)
    throw std::runtime_error("Cannot allocate RaxOcrCell");
  for (size_t i = 0; i < variants.size(); ++i) {
    cell.variants[i].code = variants[i].code;
    cell.variants[i].probability = variants[i].confidence;
  }
  return cell;
}

// ---- OcrString --------------------------------------------------------------

OcrString& OcrString::push_back(const OcrCell& cell) {
  // Each append adds one flag byte alongside its cell, keeping flags as long as cells.
  cells.push_back(cell);
  flags.push_back(0);
  return *this;
}

OcrString& OcrString::operator+=(const OcrString& other) {
  // Sized before copying, so appending a string to itself reads only the
  // cells it had.
  const size_t count = other.cells.size();
  cells.reserve(cells.size() + count);
  for (size_t i = 0; i < count; ++i) cells.push_back(other.cells[i]);
  // Flag bytes are added from the count of other's cells, not copied from other.flags.
  flags.resize(flags.size() + count, 0);
  return *this;
}

OcrString OcrString::operator+(const OcrString& other) const {
  OcrString result(*this);
  result += other;
  return result;
}

OcrString OcrString::operator+(const OcrCell& cell) const {
  OcrString result(*this);
  result.push_back(cell);
  return result;
}

OcrString OcrString::Substr(unsigned start, unsigned length) const {
  const uint64_t size = cells.size();
  // 64-bit sum: start + length cannot wrap, and an end past the last cell
  // stops there.
  const uint64_t end = length == 0 ? size : std::min<uint64_t>(size, uint64_t{start} + length);
  OcrString result;
  // Example: five cells, start 3, length 10: end = min(5, 13) = 5, giving cells 3 and 4; start 7
  // gives an empty result.
  if (start >= end) return result;
  result.cells.assign(cells.begin() + start, cells.begin() + end);
  // Flags are taken over the same range, relying on one flag byte per cell as push_back and +=
  // keep it.
  result.flags.assign(flags.begin() + start, flags.begin() + end);
  return result;
}

OcrString& OcrString::SortVariants() {
  for (OcrCell& cell : cells) cell.SortVariants();
  return *this;
}

OcrString OcrString::Sorted() const {
  OcrString copy(*this);
  copy.SortVariants();
  return copy;
}

OcrString& OcrString::SortVariantsByCode() {
  for (OcrCell& cell : cells) SortByCode(cell);
  return *this;
}

OcrString OcrString::SortedByCode() const {
  OcrString copy(*this);
  copy.SortVariantsByCode();
  return copy;
}

OcrString& OcrString::NormalizeVariants() {
  for (OcrCell& cell : cells) cell.NormalizeVariants();
  return *this;
}

OcrString OcrString::Normalized() const {
  OcrString copy(*this);
  copy.NormalizeVariants();
  return copy;
}

std::vector<uint16_t> OcrString::GetCodes() const {
  std::vector<uint16_t> codes;
  codes.reserve(cells.size());
  for (const OcrCell& cell : cells)
    if (!cell.variants.empty()) codes.push_back(cell.variants.front().code);
  return codes;
}

std::vector<uint16_t> OcrString::ToUtf16() const {
  std::vector<uint16_t> codes;
  codes.reserve(cells.size());
  for (const OcrCell& cell : cells)
    if (!cell.variants.empty()) codes.push_back(BestVariant(cell).code);
  return codes;
}

std::string OcrString::ToUtf8() const { return Utf16ToUtf8(ToUtf16()); }

std::set<uint16_t> OcrString::GetCodeSet() const {
  std::set<uint16_t> codes;
  for (const OcrCell& cell : cells)
    for (const OcrCellVariant& v : cell.variants) codes.insert(v.code);
  return codes;
}

vl::rect2<int> OcrString::GetBoundingRect() const {
  // Cells with an all-zero rect count too, stretching the box toward the origin.
  if (cells.empty()) return vl::rect2<int>();
  // Right and bottom edges in 64 bits: x + width may not fit an int.
  int64_t left = cells.front().rect.x, top = cells.front().rect.y;
  int64_t right = int64_t{left} + cells.front().rect.width;
  int64_t bottom = int64_t{top} + cells.front().rect.height;
  // The first cell is visited again; it cannot change the seed. Example: (0,0,10,20) and
  // (15,5,10,10) give left 0, top 0, right 25, bottom 20, so (0,0,25,20).
  for (const OcrCell& cell : cells) {
    const vl::rect2<int>& r = cell.rect;
    left = std::min<int64_t>(left, r.x);
    top = std::min<int64_t>(top, r.y);
    right = std::max<int64_t>(right, int64_t{r.x} + r.width);
    bottom = std::max<int64_t>(bottom, int64_t{r.y} + r.height);
  }
  return vl::rect2<int>(static_cast<int>(left), static_cast<int>(top),
                        static_cast<int>(right - left), static_cast<int>(bottom - top));
}

bool OcrString::HasEmptyChar() const {
  if (cells.empty()) return true;
  for (const OcrCell& cell : cells)
    if (cell.variants.empty()) return true;
  return false;
}

// Tests the string-level attributes word, not the per-cell flag bytes.
bool OcrString::TestFlags(uint64_t mask) const { return (attributes & mask) != 0; }

std::vector<RaxOcrCell> OcrString::ToRaxOcrCells() const {
  std::vector<RaxOcrCell> result;
  // With capacity reserved, push_back cannot reallocate, so every cell ToRaxOcrCell made lands in
  // result, where the catch can free it.
  result.reserve(cells.size());
  try {
    for (const OcrCell& cell : cells) result.push_back(cell.ToRaxOcrCell());
  } catch (...) {
    FreeRaxOcrCells(result);
    throw;
  }
  return result;
}

bool OcrString::AssignRaxOcrCells(const std::vector<RaxOcrCell>& rax_cells) {
  if (rax_cells.size() != cells.size()) return false;
  // All cells are checked before any is changed, so a false result leaves the string as it was.
  for (const RaxOcrCell& rc : rax_cells)
    if (rc.count < 0 || (rc.count > 0 && rc.variants == nullptr)) return false;
  for (size_t i = 0; i < cells.size(); ++i) {
    const RaxOcrCell& rc = rax_cells[i];
    std::vector<OcrCellVariant>& variants = cells[i].variants;
    // Shrinking drops trailing variants; growing adds zeroed ones, whose code and confidence the
    // loop then fills while their prefinal stays 0.
    variants.resize(static_cast<size_t>(rc.count));
    for (int32_t j = 0; j < rc.count; ++j) {
      variants[j].code = rc.variants[j].code;
      variants[j].confidence = rc.variants[j].probability;
    }
  }
  return true;
}

// ---- Confidence, fields, results --------------------------------------------

ConfidenceEntry::ConfidenceEntry(std::string family_value, std::string type_value,
                                 double value_value, double confidence_value)
    : family(std::move(family_value)),
      type(std::move(type_value)),
      value(value_value),
      confidence(confidence_value) {}

// Starting at 1.0 lets stages that multiply confidences begin from a neutral value.
ConfidenceInfo::ConfidenceInfo() : history(1, ConfidenceEntry("", "", 1.0, 1.0)) {}

ConfidenceInfo::ConfidenceInfo(const ConfidenceEntry& entry) : history(1, entry) {}

void ConfidenceInfo::AddEntry(const ConfidenceEntry& entry) { history.push_back(entry); }

// Example: target at 0.8, sources at 0.6 and 0.4: mean 0.5, so the entry has value 0.5 and
// confidence 0.4.
void ConfidenceInfo::AddAverageEntry(ConfidenceInfo& target,
                                     const std::vector<ConfidenceInfo>& sources) {
  if (sources.empty()) return;
  double sum = 0.0;
  for (const ConfidenceInfo& source : sources) sum += source.GetConfidence();
  const double mean = sum / static_cast<double>(sources.size());
  const ConfidenceEntry& first = sources.front().GetLastEntry();
  // Built before appending: target may be one of the sources.
  ConfidenceEntry entry(first.family, first.type, mean, target.GetConfidence() * mean);
  target.AddEntry(entry);
}

OcrField::OcrField(const OcrString& text_value, const ConfidenceInfo& info_value)
    : text(text_value), info(info_value) {}

IntegrationResult::IntegrationResult(const OcrString& text_value, const ConfidenceInfo& info_value,
                                     bool is_final_value, double stop_confidence_value,
                                     double mean_weight_value, int32_t count_value)
    : text(text_value),
      info(info_value),
      is_final(is_final_value),
      stop_confidence(stop_confidence_value),
      mean_weight(mean_weight_value),
      count(count_value) {}

}  // namespace ocr
}  // namespace vl
