// The public answer of the MRZ engine: the document type, twelve text
// fields, three dates, the zone's lines as text and, for every character of
// every line, its ranked alternatives. Handed to the client's OnResult for
// every accepted snapshot; clients copy it, read it through the getters and
// may ask whether its composite check digit holds.
//
// Every record here is a plain value: public members, deep copies, no
// sharing. Nothing in this header fails except the check-digit computations,
// which throw MrzException.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ocr/ocr_types.h"

namespace MRZCORE {
struct MrzInternalResult;
}  // namespace MRZCORE

// One alternative reading of a character position. The default ('#', 0.0)
// only fills a list while it is being sized.
struct MrzOcrCharVariant {
  MrzOcrCharVariant() = default;
  MrzOcrCharVariant(char character_value, double confidence_value)
      : character(character_value), confidence(confidence_value) {}

  char GetChar() const { return character; }
  double GetConfidence() const { return confidence; }

  char character = '#';  // 'A'-'Z', '0'-'9' or '<' in practice
  double confidence = 0.0;
};

// One character position: its alternatives best first and three flags.
// first_flag is set only on the composite check digit; second_flag marks a
// position whose best alternative differed between the two readings it was
// built from (and is set on the composite check digit); third_flag copies a
// field's per-character flag.
struct MrzOcrChar {
  const std::vector<MrzOcrCharVariant>& GetVariants() const { return variants; }
  bool GetFirstFlag() const { return first_flag; }
  bool GetSecondFlag() const { return second_flag; }

  std::vector<MrzOcrCharVariant> variants;
  bool first_flag = false;
  bool second_flag = false;
  bool third_flag = false;
};

// One text field: UTF-8 text, acceptance, confidence, one MrzOcrChar per
// character and the field's check digit (no variants when it has none).
struct MrzField {
  MrzField() = default;
  MrzField(const std::string& text_value, bool accepted_value, double confidence_value);
  MrzField(const std::string& text_value, bool accepted_value, double confidence_value,
           const std::vector<MrzOcrChar>& chars_value, const MrzOcrChar& check_digit_value);

  const std::string& GetText() const { return text; }
  bool IsAccepted() const { return accepted; }
  double GetConfidence() const { return confidence; }
  const std::vector<MrzOcrChar>& GetChars() const { return chars; }

  std::string text;
  bool accepted = false;
  double confidence = 0.0;
  std::vector<MrzOcrChar> chars;
  MrzOcrChar check_digit;
};

struct MrzDate {
  int32_t day;
  int32_t month;
  int32_t year;
};

// A date field: -1 in day, month and year when the date is unknown; the year
// has four digits. A default record has an empty text; the constructor from
// the integers (and MrzResult::FromInternal) writes the text "d m yyyy" in
// decimal without leading zeros, "-1 -1 -1" for the unknown date.
struct MrzDateField : MrzField {
  MrzDateField() = default;
  // `text_value` is ignored: the text is made from the three integers.
  MrzDateField(int32_t day_value, int32_t month_value, int32_t year_value,
               const std::string& text_value, bool accepted_value, double confidence_value,
               const std::vector<MrzOcrChar>& chars_value, const MrzOcrChar& check_digit_value);

  MrzDate GetDate() const { return MrzDate{day, month, year}; }

  int32_t day = -1;
  int32_t month = -1;
  int32_t year = -1;
};

struct MrzResult {
  // Fills this record from the recogniser's internal result; meant for a
  // freshly constructed record. Text fields and dates copy text, acceptance
  // and confidence (date texts are made anew from the integers); characters
  // come from the second cell list when it is not empty, else from the first,
  // each variant's character being the low 8 bits of its code. The composite
  // check digit gets the flags true, true, false; in this engine every other
  // character has all three false. Does not fail.
  void FromInternal(const MRZCORE::MrzInternalResult& internal);

  // True when the best variant of the composite check digit equals the check
  // digit of the composite text cut out of `lines` by the document type:
  //   "Passport", "Internal_Russian_Passport"  2 lines of 44
  //   "Travel_Document2", "CNIS"               2 lines of 36
  //   "Travel_Document1"                       3 lines of 30
  // Lines of another shape throw MrzException "Bad MRP MRZ lines (to
  // calculate CCD)" ("Bad TD2 ...", "Bad TD1 ..."; CNIS uses the MRP text),
  // whether or not the check digit has variants. Any other type, a check
  // digit without variants or an empty composite text give false. A
  // character outside the MRZ alphabet throws as ComputeMrzCheckDigit.
  bool ComputeCompositeCheckDigit() const;

  const MrzField& GetDocType() const { return doc_type; }
  const MrzField& GetDocTypeCode() const { return doc_type_code; }
  const MrzField& GetFirstName() const { return first_name; }
  const MrzField& GetSecondName() const { return second_name; }
  const MrzField& GetGender() const { return gender; }
  const MrzField& GetNationality() const { return nationality; }
  const MrzField& GetOptData1() const { return opt_data_1; }
  const MrzField& GetOptData2() const { return opt_data_2; }
  const MrzField& GetNumber() const { return number; }
  const MrzField& GetNumberFormatted() const { return number_formatted; }
  const MrzField& GetCountry() const { return country; }
  const MrzField& GetDepartmentCode() const { return department_code; }
  const MrzDateField& GetBirthDate() const { return birth_date; }
  const MrzDateField& GetExpiryDate() const { return expiry_date; }
  const MrzDateField& GetIssueDate() const { return issue_date; }
  const std::vector<std::string>& GetLines() const { return lines; }
  const std::vector<std::vector<MrzOcrChar>>& GetLineChars() const { return line_chars; }

  // "Passport", "Internal_Russian_Passport", "Visa_MRVA", "Visa_MRVB",
  // "Visa_RUS", "Travel_Document1", "Travel_Document2", "CNIS" or
  // "Unspecified".
  MrzField doc_type;
  MrzField doc_type_code;
  MrzField first_name;
  MrzField second_name;
  MrzField gender;
  MrzField nationality;
  MrzField opt_data_1;
  MrzField opt_data_2;  // the Russian visa: invitation number, its check digit, visa number
  MrzField number;
  MrzField number_formatted;
  MrzField country;
  MrzField department_code;  // the Russian internal passport
  MrzDateField birth_date;
  MrzDateField expiry_date;
  MrzDateField issue_date;  // the Russian internal passport
  std::vector<std::string> lines;
  std::vector<std::vector<MrzOcrChar>> line_chars;
  MrzOcrChar composite_check_digit;
};

// The ICAO check digit of a text, 0 to 9: weights 7, 3, 1 repeating from the
// first character, '0'-'9' worth 0-9, 'A'-'Z' 10-35, '<' and the space 0;
// an empty text gives 0. Any other character (each byte is read unsigned)
// throws MrzException "MrzOcrChar's variant _" + c + "_ is not in (A...Z,
// 0...9, <) set" for the first such byte c.
int ComputeMrzCheckDigit(const std::string& text);

namespace vl {
namespace ocr {

// An OCR cell of an MRZ character, for callers that feed MRZ readings to the
// OCR helpers: rectangle zero, one variant per variant in the same order
// (not sorted), code = the character read as an unsigned byte ('<' becomes
// ' ' when fillers_to_spaces), confidence copied, prefinal 0.0.
OcrCell MrzOcrCharToOcrCell(const MrzOcrChar& mrz_char, bool fillers_to_spaces);

}  // namespace ocr
}  // namespace vl
