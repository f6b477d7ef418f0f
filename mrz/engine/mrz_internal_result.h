// The recogniser's own result record: what one session has read so far,
// field by field, with the character recogniser's cells behind every field
// and line. The snapshot pipeline fills it (mrz_checks.h) and the facade
// turns it into the public MrzResult.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "charrec/rax_ocr_cell.h"

namespace MRZCORE {

// A recogniser cell that owns its variant array. Copies allocate and copy
// the variants, so records made of these copy and free themselves. An empty
// cell (no array, count 0) stands for a character without variants.
class OwnedRaxOcrCell {
 public:
  OwnedRaxOcrCell() = default;
  // Takes over the array of `cell`, which the caller must no longer free.
  static OwnedRaxOcrCell Adopt(const RaxOcrCell& cell);
  // A deep copy of `cell`; the caller keeps its own array. A cell with a
  // count of 0 or less, or without an array, gives an empty cell.
  static OwnedRaxOcrCell CopyOf(const RaxOcrCell& cell);

  OwnedRaxOcrCell(const OwnedRaxOcrCell& other);  // throws std::bad_alloc
  OwnedRaxOcrCell(OwnedRaxOcrCell&& other) noexcept;
  OwnedRaxOcrCell& operator=(const OwnedRaxOcrCell& other);
  OwnedRaxOcrCell& operator=(OwnedRaxOcrCell&& other) noexcept;
  ~OwnedRaxOcrCell();

  // The cell itself, for the recogniser's C functions and conversions.
  const RaxOcrCell& Get() const { return cell_; }
  int32_t Count() const { return cell_.count; }
  const RaxOcrCellVariant& Variant(int32_t index) const { return cell_.variants[index]; }

 private:
  void Release();

  RaxOcrCell cell_{nullptr, 0};
};

using OwnedRaxOcrCells = std::vector<OwnedRaxOcrCell>;

// One text field of the result. Both cell lists hold the same content (two
// lists because the public record compares them); `flags` is always left
// empty by the result building. A cleared field has an empty text,
// `accepted` 0, confidence 0 and empty lists.
struct MrzInternalField {
  std::string text;
  int32_t accepted = 0;  // 0 or 1
  double confidence = 0.0;
  OwnedRaxOcrCells cells_a;
  OwnedRaxOcrCells cells_b;
  std::vector<int32_t> flags;
  OwnedRaxOcrCells cd_cells_a;  // the field's check digit; empty when it has none
  OwnedRaxOcrCells cd_cells_b;
};

// A date field: day, month and year are -1 when unknown (and when cleared);
// a built date's text is FormatMrzDate of the three.
struct MrzInternalDateField : MrzInternalField {
  int32_t day = -1;
  int32_t month = -1;
  int32_t year = -1;
};

// The text of a date: day, month and year in decimal without leading zeros,
// separated by single spaces ("7 3 1985"; the unknown date "-1 -1 -1").
std::string FormatMrzDate(int32_t day, int32_t month, int32_t year);

// One per recogniser. A fresh record is the cleared state; session start and
// end replace the whole record by a fresh one. Each result build overwrites
// the fields that the snapshot's MRZ fields support, so a field missing from
// a later snapshot keeps what an earlier one gave.
struct MrzInternalResult {
  MrzInternalField doc_type;
  MrzInternalField document_code;
  MrzInternalField first_name;
  MrzInternalField second_name;
  MrzInternalField sex;
  MrzInternalField nationality;
  MrzInternalField optional_data1;
  MrzInternalField optional_data2;
  MrzInternalField document_number;
  MrzInternalField document_number_formatted;
  MrzInternalField issuing_state;
  MrzInternalField department_code;
  MrzInternalDateField birth_date;
  MrzInternalDateField expiry_date;
  MrzInternalDateField issue_date;
  std::vector<std::string> lines;
  std::vector<OwnedRaxOcrCells> line_cells_a;  // per line its cells; both lists alike
  std::vector<OwnedRaxOcrCells> line_cells_b;
  OwnedRaxOcrCell composite_cd_cell;
  // The composite check digit of the latest reading: 1 when the digit agrees
  // with the fields it covers with a confidence above its threshold, or when
  // the type has no such digit; 0 when it failed. Each build sets it anew:
  // an earlier snapshot's digit says nothing of this reading.
  int32_t composite_cd_accepted = 1;
  // 0 when a field that no check digit covers (a visa's optional data) holds
  // a character read at or below the "unchecked_optional_data" threshold, or
  // an O or a 0 read with its shape twin among the cell's readings at a
  // share of kTwinDoubt or more: nothing could tell which was printed. 0
  // too when optional data that check digits cover hold a character read at
  // or below that threshold with a character the digits count alike (G and
  // Q, K and the filler) among its readings at kTenApartDoubt or more. Each
  // build sets it anew.
  int32_t unchecked_fields_sure = 1;
};

}  // namespace MRZCORE
