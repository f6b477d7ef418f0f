// The values every reading component hands on: one character position with
// its alternatives (OcrCell), a recognised string (OcrString), the history of
// verdicts on a value (ConfidenceInfo), a field and the fields of a document,
// an integrator's running result and the alignment of a string to a text.
//
// All of them are plain values: public data members, deep copies, cheap
// moves, never shared between threads while being changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "foundation/geo/geometry.h"

namespace vl {
namespace ocr {

// One alternative reading of a character position.
struct OcrCellVariant {
  uint16_t code = 0;        // UTF-16 code unit
  double confidence = 0.0;  // the variant's confidence, usually in [0, 1]
  double prefinal = 0.0;    // the score at the network's pre-final layer, or 0
};

// One character position: its rectangle in the image it was read from (all
// zero when unknown) and its alternatives. The variants keep the producer's
// order until a sort is asked for; "first variant" means best only after one.
class OcrCell {
 public:
  OcrCell() = default;
  explicit OcrCell(const OcrCellVariant& variant);
  OcrCell(const vl::rect2<int>& rect_value, const OcrCellVariant& variant);
  OcrCell(const vl::rect2<int>& rect_value, std::vector<OcrCellVariant> variants_value);

  // Divides every confidence by their sum when the sum is greater than 0;
  // otherwise (no variants, all zero, a negative sum) changes nothing.
  // `prefinal` is never touched. Returns the cell itself.
  OcrCell& NormalizeVariants();
  OcrCell Normalized() const;

  // Stable sort by descending confidence: equal confidences keep their order.
  OcrCell& SortVariants();
  OcrCell SortedCopy() const;
  // A copy whose variants are stably sorted by ascending code.
  OcrCell SortedByCode() const;

  std::set<uint16_t> GetCodeSet() const;

  // Afterwards the cell holds exactly one variant per code that is in the
  // alphabet or was in the cell, in ascending code order. A code the cell
  // held keeps its variant (the later one when held twice); a code only in
  // the alphabet gets confidence 0 and prefinal 0. Returns the cell itself.
  OcrCell& ExpandToAlphabet(const std::set<uint16_t>& alphabet);

  // A recogniser cell with one entry per variant, in variant order, carrying
  // code and confidence (prefinal is dropped). The caller owns the array and
  // frees it with FreeRaxOcrCell. A cell without variants, or an allocation
  // the recogniser refuses, throws std::runtime_error
  // "Cannot allocate RaxOcrCell".
  RaxOcrCell ToRaxOcrCell() const;

  vl::rect2<int> rect;
  std::vector<OcrCellVariant> variants;
};

// The cell's reading: the first variant of highest confidence, what a stable
// descending sort would put first. The cell must hold a variant.
const OcrCellVariant& BestVariant(const OcrCell& cell);

// A recognised string: its cells left to right, one flag byte per cell and a
// string-level attribute word. Components that rebuild a string from pieces
// (Substr, operator+) and want to keep the acceptance verdict copy the bit
// over themselves.
class OcrString {
 public:
  // Bit 0 of a flag byte: a highlighter judged the cell doubtful. Other bits
  // belong to the engines that use them.
  static constexpr uint8_t doubtful = 1;
  // Bit 0 of `attributes`: a rejector accepted the string.
  static constexpr uint64_t accepted = 1;

  OcrString() = default;

  // Appends a copy of the cell with flag byte 0; attributes unchanged.
  OcrString& push_back(const OcrCell& cell);
  // Appends copies of the other string's cells, each with flag byte 0: the
  // other string's flag bytes and attributes are not carried over, this
  // string's attributes stay. Appending a string to itself doubles it.
  OcrString& operator+=(const OcrString& other);
  // A copy of this string (flags, cells and attributes) with the other string
  // or the cell appended as above.
  OcrString operator+(const OcrString& other) const;
  OcrString operator+(const OcrCell& cell) const;

  // The cells from `start` up to, not including, start + length, or to the
  // end when length is 0; each keeps its flag byte; attributes of the result
  // are 0. Empty when start is not below that end. A range that runs past
  // the last cell stops there.
  OcrString Substr(unsigned start, unsigned length) const;

  // OcrCell::SortVariants on every cell, in place or on a copy.
  OcrString& SortVariants();
  OcrString Sorted() const;
  // Every cell's variants stably sorted by ascending code.
  OcrString& SortVariantsByCode();
  OcrString SortedByCode() const;
  // OcrCell::NormalizeVariants on every cell.
  OcrString& NormalizeVariants();
  OcrString Normalized() const;

  // The code of every cell's first variant, in cell order. A cell without
  // variants contributes nothing (see HasEmptyChar).
  std::vector<uint16_t> GetCodes() const;
  // The code of every cell's best variant (highest confidence, the earliest
  // among equals): GetCodes of Sorted. Cells without variants are skipped.
  std::vector<uint16_t> ToUtf16() const;
  // ToUtf16 as UTF-8; a lone surrogate throws as Utf16ToUtf8 does.
  std::string ToUtf8() const;

  // The union of the cells' code sets.
  std::set<uint16_t> GetCodeSet() const;
  // The smallest rectangle holding every cell's rect; all zero when empty.
  vl::rect2<int> GetBoundingRect() const;
  // True when the string has no cells or some cell has no variants.
  bool HasEmptyChar() const;
  // True when attributes & mask is not zero.
  bool TestFlags(uint64_t mask) const;

  // OcrCell::ToRaxOcrCell of every cell, in order, variants in their stored
  // order (sort first when it matters). The caller frees every element. When
  // a cell fails, the cells made so far are freed and the error is thrown.
  std::vector<RaxOcrCell> ToRaxOcrCells() const;
  // Takes codes and confidences back from recogniser cells: cell i gets as
  // many variants as recogniser cell i has entries (new ones zero), variant j
  // code and confidence from entry j; rects, prefinal scores, flags and
  // attributes stay. Returns false and changes nothing when the counts of
  // cells differ, or when a recogniser cell has a negative count or a null
  // array with entries.
  bool AssignRaxOcrCells(const std::vector<RaxOcrCell>& rax_cells);

  std::vector<uint8_t> flags;  // one per cell
  std::vector<OcrCell> cells;
  uint64_t attributes = 0;
};

// One stage's verdict on a value: the stage (its registry name as family,
// its registered type), its own score and the overall confidence after it.
class ConfidenceEntry {
 public:
  ConfidenceEntry() = default;
  ConfidenceEntry(std::string family_value, std::string type_value, double value_value,
                  double confidence_value);
  ConfidenceEntry(const ConfidenceEntry&) = default;
  ConfidenceEntry(ConfidenceEntry&&) = default;
  ConfidenceEntry& operator=(const ConfidenceEntry&) = default;
  ConfidenceEntry& operator=(ConfidenceEntry&&) = default;
  virtual ~ConfidenceEntry() = default;

  double GetValue() const { return value; }
  double& MutableValue() { return value; }
  double GetConfidence() const { return confidence; }

  std::string family;
  std::string type;
  double value = 0.0;
  double confidence = 0.0;
};

// The verdicts on one value in the order the stages ran. Never empty: every
// constructor puts one entry in and nothing here removes one. The current
// confidence is that of the last entry.
class ConfidenceInfo {
 public:
  // One entry ("", "", 1.0, 1.0): a fresh value has confidence 1.0.
  ConfidenceInfo();
  explicit ConfidenceInfo(const ConfidenceEntry& entry);
  ConfidenceInfo(const ConfidenceInfo&) = default;
  ConfidenceInfo(ConfidenceInfo&&) = default;
  ConfidenceInfo& operator=(const ConfidenceInfo&) = default;
  ConfidenceInfo& operator=(ConfidenceInfo&&) = default;
  virtual ~ConfidenceInfo() = default;

  void AddEntry(const ConfidenceEntry& entry);
  // The caller keeps index below GetSize().
  ConfidenceEntry& GetEntry(size_t index) { return history[index]; }
  const ConfidenceEntry& GetEntry(size_t index) const { return history[index]; }
  size_t GetSize() const { return history.size(); }
  ConfidenceEntry& GetLastEntry() { return history.back(); }
  const ConfidenceEntry& GetLastEntry() const { return history.back(); }
  double GetConfidence() const { return history.back().confidence; }

  // Nothing when sources is empty. Otherwise appends to target one entry:
  // family and type of the first source's last entry, value = the mean of
  // the sources' current confidences, confidence = target's current
  // confidence times that mean.
  static void AddAverageEntry(ConfidenceInfo& target, const std::vector<ConfidenceInfo>& sources);

  std::vector<ConfidenceEntry> history;
};

// A recognised field: its string and the string's confidence history.
class OcrField {
 public:
  OcrField() = default;
  OcrField(const OcrString& text_value, const ConfidenceInfo& info_value);
  OcrField(const OcrField&) = default;
  OcrField(OcrField&&) = default;
  OcrField& operator=(const OcrField&) = default;
  OcrField& operator=(OcrField&&) = default;
  virtual ~OcrField() = default;

  OcrString& GetOcrString() { return text; }
  const OcrString& GetOcrString() const { return text; }
  ConfidenceInfo& GetConfidenceInfo() { return info; }
  const ConfidenceInfo& GetConfidenceInfo() const { return info; }

  OcrString text;
  ConfidenceInfo info;
};

// The fields of one document by name, ordered byte-wise.
class OcrFieldCollection {
 public:
  OcrFieldCollection() = default;
  OcrFieldCollection(const OcrFieldCollection&) = default;
  OcrFieldCollection(OcrFieldCollection&&) = default;
  OcrFieldCollection& operator=(const OcrFieldCollection&) = default;
  OcrFieldCollection& operator=(OcrFieldCollection&&) = default;
  virtual ~OcrFieldCollection() = default;

  // The field of that name; an empty field (confidence 1.0) is inserted first
  // when there is none, so assigning to the result creates or overwrites.
  OcrField& GetField(const std::string& name) { return fields[name]; }
  bool HasField(const std::string& name) const { return fields.count(name) != 0; }
  // The map itself: post-processors walk and change it directly.
  std::map<std::string, OcrField>& GetFields() { return fields; }
  const std::map<std::string, OcrField>& GetFields() const { return fields; }

  std::map<std::string, OcrField> fields;
};

// The combined reading of one field over several frames, as an integrator
// keeps it. The users give the flag, the two reals and the count their
// meaning.
struct IntegrationResult {
  // Empty text, default history, not final, zeros, count 0.
  IntegrationResult() = default;
  IntegrationResult(const OcrString& text_value, const ConfidenceInfo& info_value,
                    bool is_final_value, double stop_confidence_value, double mean_weight_value,
                    int32_t count_value);

  OcrString text;
  ConfidenceInfo info;
  bool is_final = false;
  double stop_confidence = 0.0;
  double mean_weight = 0.0;
  int32_t count = 0;
};

// The result of AlignOcrString. A default-constructed record is the reset
// state: counts 0, cost 1e100, aligned empty.
struct OcrStringAlignment {
  int32_t inserted_count = 0;  // target characters that got a new cell
  int32_t deleted_count = 0;   // source cells aligned to no target character
  int32_t matched_count = 0;   // source cells aligned to a target character
  double cost = 1e100;         // total cost of the chosen alignment
  OcrString aligned;           // one cell per target character, in order
};

// Aligns a recognised string to a known text by weighted edit distance and
// rebuilds the string on the text: `aligned` gets one cell per target unit.
// A matched source cell is copied with every confidence scaled by (1 - a)
// and a added to the variant of the target code (appended when missing); an
// unmatched target unit gets a fresh cell with that code at confidence 1.0;
// each cell is sorted by descending confidence.
//   target     UTF-16 code units, one per element
//   a          confidence share moved onto the target code
//   b, c       cost of a target unit without a source cell, opening / continuing a run
//   d, e       cost of a source cell without a target unit, opening / continuing a run
// Substitution costs 0 when the cell's first variant has the target code,
// first confidence minus the matching variant's when another one has it, 1.0
// otherwise: pass strings whose variants are sorted when "first" should mean
// "best". The source is not changed; the record is reset first.
void AlignOcrString(OcrStringAlignment& result, const OcrString& source,
                    const std::wstring& target, double a, double b, double c, double d, double e);

}  // namespace ocr
}  // namespace vl
