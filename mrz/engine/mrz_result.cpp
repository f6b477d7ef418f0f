/*
 * Turns the recogniser's internal record into the public MrzResult, checks the composite check
 * digit against the zone's lines, and turns an MRZ character into an OCR cell. FromInternal copies
 * every field through CopyField or CopyDate; these use CharsOf to pick a cell list and set flags,
 * and VariantsOf to turn each cell into character variants. ComputeCompositeCheckDigit reads
 * doc_type.text, lines and composite_check_digit, so it gives a meaningful answer only after
 * FromInternal (or the caller) has filled them.
 */
#include "mrz/engine/mrz_result.h"

#include <cstddef>

#include "mrz/engine/mrz_exception.h"
#include "mrz/engine/mrz_internal_result.h"
#include "mrz/mrz_formats.h"
#include "mrz/wrdgen_correctors.h"

namespace {

using MRZCORE::OwnedRaxOcrCell;
using MRZCORE::OwnedRaxOcrCells;

// Both tests are needed before Variant(0) may be read, as CharsOf does for both lists.
bool HasVariants(const OwnedRaxOcrCell& cell) {
  return cell.Count() > 0 && cell.Get().variants != nullptr;
}

// Variants keep the cell's own order, so the best reading is first only if the cell was stored
// sorted; an empty cell gives an empty list.
std::vector<MrzOcrCharVariant> VariantsOf(const OwnedRaxOcrCell& cell) {
  std::vector<MrzOcrCharVariant> variants;
  if (!HasVariants(cell)) return variants;
  variants.reserve(static_cast<size_t>(cell.Count()));
  for (int32_t j = 0; j < cell.Count(); ++j) {
    const RaxOcrCellVariant& v = cell.Variant(j);
    // The MRZ alphabet is ASCII; wider codes keep only their low byte.
    variants.emplace_back(static_cast<char>(v.code & 0xFF), v.probability);
  }
  return variants;
}

// The characters of one field or line. Both lists normally hold the same
// reading; the second wins when it has any cell, and a position whose best
// code differs from the first list's is marked.
std::vector<MrzOcrChar> CharsOf(const OwnedRaxOcrCells& a, const OwnedRaxOcrCells& b,
                                const std::vector<int32_t>& flags) {
  // When b is not empty its length alone decides the count: a of 5 cells and b of 3 give 3
  // characters.
  const OwnedRaxOcrCells& chosen = b.empty() ? a : b;
  std::vector<MrzOcrChar> chars(chosen.size());
  for (size_t i = 0; i < chosen.size(); ++i) {
    MrzOcrChar& c = chars[i];
    c.variants = VariantsOf(chosen[i]);
    // When b was empty, chosen is a, and the address test keeps every second_flag false. Otherwise
    // only the first variants are compared, so a[i] best 'O' against b[i] best '0' sets the flag;
    // a shorter a leaves the extra positions unflagged.
    c.second_flag = &chosen != &a && i < a.size() && HasVariants(chosen[i]) && HasVariants(a[i]) &&
                    chosen[i].Variant(0).code != a[i].Variant(0).code;
    // A flags list shorter than the characters leaves the rest false; the empty list passed for
    // check digits and lines clears them all.
    c.third_flag = i < flags.size() && flags[i] != 0;
  }
  return chars;
}

void CopyField(const MRZCORE::MrzInternalField& from, MrzField& to) {
  to.text = from.text;
  to.accepted = from.accepted != 0;
  to.confidence = from.confidence;
  to.chars = CharsOf(from.cells_a, from.cells_b, from.flags);
  // Only the first check-digit cell is kept; no cells give a default MrzOcrChar with no variants.
  std::vector<MrzOcrChar> check = CharsOf(from.cd_cells_a, from.cd_cells_b, {});
  to.check_digit = check.empty() ? MrzOcrChar() : check.front();
}

void CopyDate(const MRZCORE::MrzInternalDateField& from, MrzDateField& to) {
  CopyField(from, to);
  to.day = from.day;
  to.month = from.month;
  to.year = from.year;
  // Overwrites the text CopyField copied: day 7, month 3, year 1985 give "7 3 1985".
  to.text = MRZCORE::FormatMrzDate(to.day, to.month, to.year);
}

// Appends the half-open range [begin, end) of `line`.
void Append(std::string& text, const std::string& line, size_t begin, size_t end) {
  // The shape that LinesAre checks beforehand keeps every range used below inside its line.
  text.append(line, begin, end - begin);
}

// Every line must have exactly `length` characters: two lines of 44 and 43 give false.
bool LinesAre(const std::vector<std::string>& lines, size_t count, size_t length) {
  if (lines.size() != count) return false;
  for (const std::string& line : lines)
    if (line.size() != length) return false;
  return true;
}

}  // namespace

MrzField::MrzField(const std::string& text_value, bool accepted_value, double confidence_value)
    : text(text_value), accepted(accepted_value), confidence(confidence_value) {}

MrzField::MrzField(const std::string& text_value, bool accepted_value, double confidence_value,
                   const std::vector<MrzOcrChar>& chars_value, const MrzOcrChar& check_digit_value)
    : text(text_value),
      accepted(accepted_value),
      confidence(confidence_value),
      chars(chars_value),
      check_digit(check_digit_value) {}

MrzDateField::MrzDateField(int32_t day_value, int32_t month_value, int32_t year_value,
                           const std::string& /*text_value*/, bool accepted_value,
                           double confidence_value, const std::vector<MrzOcrChar>& chars_value,
                           const MrzOcrChar& check_digit_value)
    : MrzField(MRZCORE::FormatMrzDate(day_value, month_value, year_value), accepted_value,
               confidence_value, chars_value, check_digit_value),
      day(day_value),
      month(month_value),
      year(year_value) {}

// Each field is replaced whole, so nothing from an earlier fill of this record survives in it.
void MrzResult::FromInternal(const MRZCORE::MrzInternalResult& internal) {
  CopyField(internal.doc_type, doc_type);
  CopyField(internal.document_code, doc_type_code);
  CopyField(internal.first_name, first_name);
  CopyField(internal.second_name, second_name);
  CopyField(internal.sex, gender);
  CopyField(internal.nationality, nationality);
  CopyField(internal.optional_data1, opt_data_1);
  CopyField(internal.optional_data2, opt_data_2);
  CopyField(internal.document_number, number);
  CopyField(internal.document_number_formatted, number_formatted);
  CopyField(internal.issuing_state, country);
  CopyField(internal.department_code, department_code);
  CopyDate(internal.birth_date, birth_date);
  CopyDate(internal.expiry_date, expiry_date);
  CopyDate(internal.issue_date, issue_date);
  lines = internal.lines;

  // The two line lists are filled together; should the second ever be
  // shorter, its missing lines are read from the first instead of past its end.
  const OwnedRaxOcrCells no_cells;
  // The count follows line_cells_a; any extra lines in line_cells_b are ignored.
  line_chars.clear();
  line_chars.reserve(internal.line_cells_a.size());
  for (size_t i = 0; i < internal.line_cells_a.size(); ++i) {
    const OwnedRaxOcrCells& b =
        i < internal.line_cells_b.size() ? internal.line_cells_b[i] : no_cells;
    line_chars.push_back(CharsOf(internal.line_cells_a[i], b, {}));
  }

  // Resetting first clears variants and flags left by an earlier fill. An empty internal cell
  // leaves no variants, which makes ComputeCompositeCheckDigit return false.
  composite_check_digit = MrzOcrChar();
  composite_check_digit.variants = VariantsOf(internal.composite_cd_cell);
  composite_check_digit.first_flag = true;
  composite_check_digit.second_flag = true;
  composite_check_digit.third_flag = false;
}

bool MrzResult::ComputeCompositeCheckDigit() const {
  const std::string& type = doc_type.text;
  std::string composite;
  // Ranges are half-open: the second line's positions 10 to 12 and 20 are left out, as is 43,
  // which holds the composite digit itself.
  if (type == "Passport" || type == "Internal_Russian_Passport") {
    if (!LinesAre(lines, 2, 44)) throw MrzException("Bad MRP MRZ lines (to calculate CCD)");
    Append(composite, lines[1], 0, 10);
    Append(composite, lines[1], 13, 20);
    Append(composite, lines[1], 21, 28);
    Append(composite, lines[1], 28, 43);
  } else if (type == "Travel_Document2") {
    // The TD2 ranges skip the same positions, 10 to 12 and 20, and stop before 35, the digit's
    // position.
    if (!LinesAre(lines, 2, 36)) throw MrzException("Bad TD2 MRZ lines (to calculate CCD)");
    Append(composite, lines[1], 0, 10);
    Append(composite, lines[1], 13, 20);
    Append(composite, lines[1], 21, 28);
    Append(composite, lines[1], 28, 35);
  } else if (type == "Travel_Document1") {
    // The two appends cover the first line from 5 to its end without a gap; the second line then
    // skips positions 7, 15 to 17 and 29.
    if (!LinesAre(lines, 3, 30)) throw MrzException("Bad TD1 MRZ lines (to calculate CCD)");
    Append(composite, lines[0], 5, 15);
    Append(composite, lines[0], 15, 30);
    Append(composite, lines[1], 0, 7);
    Append(composite, lines[1], 8, 15);
    Append(composite, lines[1], 18, 29);
  } else if (type == "CNIS") {
    // All of the first line is used, and the second line without its last character.
    if (!LinesAre(lines, 2, 36)) throw MrzException("Bad MRP MRZ lines (to calculate CCD)");
    Append(composite, lines[0], 0, 36);
    Append(composite, lines[1], 0, 35);
  }
  // For a type not listed above, composite stays empty, so the answer is false even when the digit
  // has variants.
  if (composite_check_digit.variants.empty() || composite.empty()) return false;
  // A computed digit of 7 is compared as the character '7' with the best variant's character.
  return composite_check_digit.variants.front().character == '0' + ComputeMrzCheckDigit(composite);
}

int ComputeMrzCheckDigit(const std::string& text) {
  std::vector<uint16_t> codes;
  codes.reserve(text.size());
  for (const char c : text) {
    // Reading the byte as unsigned passes a byte above 127 to MrzCharValue as a code from 128 to
    // 255, not as a negative number.
    const uint16_t code = static_cast<unsigned char>(c);
    if (zorvekmrz::MrzCharValue(code) < 0)
      throw MrzException("MrzOcrChar's variant _" + std::string(1, c) +
                         "_ is not in (A...Z, 0...9, <) set");
    codes.push_back(code);
  }
  // The library gives the digit as a character; subtracting '0' turns it into its value from 0 to
  // 9.
  return zorvekmrz::ComputeMrzCheckDigit(codes.data(), codes.size()) - '0';
}

namespace vl {
namespace ocr {

OcrCell MrzOcrCharToOcrCell(const MrzOcrChar& mrz_char, bool fillers_to_spaces) {
  OcrCell cell;
  cell.variants.reserve(mrz_char.variants.size());
  for (const MrzOcrCharVariant& v : mrz_char.variants) {
    uint16_t code = static_cast<unsigned char>(v.character);
    // Only '<' is replaced; every other character keeps its code, and the third member of each
    // variant is 0.0.
    if (fillers_to_spaces && code == '<') code = ' ';
    cell.variants.push_back(OcrCellVariant{code, v.confidence, 0.0});
  }
  return cell;
}

}  // namespace ocr
}  // namespace vl
