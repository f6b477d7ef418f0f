// The recogniser's result record built from the MRZ processor's fields, and
// the conversions between recogniser cells and OCR strings.
#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "mrz/engine/mrz_checks.h"
#include "mrz/mrz_decomposition.h"
#include "mrz/mrz_formats.h"

namespace MRZCORE {
namespace {

using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;

const std::string& DocumentTypeName(const std::string& mrz_type) {
  static const std::map<std::string, std::string> kNames = {
      {"MRP", "Passport"},         {"M3Z", "Internal_Russian_Passport"},
      {"MRVA", "Visa_MRVA"},       {"MRVB", "Visa_MRVB"},
      {"VISARUS", "Visa_RUS"},     {"TD1", "Travel_Document1"},
      {"TD2", "Travel_Document2"}, {"CNIS", "CNIS"}};
  static const std::string kUnspecified = "Unspecified";
  const auto it = kNames.find(mrz_type);
  return it == kNames.end() ? kUnspecified : it->second;
}

// Reads a collection without inserting into it: absent names are skipped,
// never created.
class Fields {
 public:
  explicit Fields(const OcrFieldCollection& fields) : fields_(fields.GetFields()) {}

  bool Has(const std::string& name) const { return fields_.count(name) != 0; }
  const OcrField& Get(const std::string& name) const { return fields_.at(name); }
  // The string of a check-digit field, empty when it is absent.
  OcrString CheckDigit(const std::string& name) const {
    return Has(name) ? Get(name).GetOcrString() : OcrString();
  }

 private:
  const std::map<std::string, OcrField>& fields_;
};

// Whether every character of `text` has a best reading above `threshold`.
bool EveryCharacterAbove(const OcrString& text, double threshold) {
  for (const vl::ocr::OcrCell& cell : text.cells) {
    double best = 0.0;
    for (const vl::ocr::OcrCellVariant& v : cell.variants) best = std::max(best, v.confidence);
    if (!(best > threshold)) return false;
  }
  return true;
}

// The letter a digit's shape stands for where only letters may stand (0 an
// O, 8 a B), or 0 for a digit that resembles none.
uint16_t LetterShapeOf(uint16_t digit) {
  switch (digit) {
    case '0': return 'O';
    case '1': return 'I';
    case '2': return 'Z';
    case '5': return 'S';
    case '6': return 'G';
    case '8': return 'B';
    default: return 0;
  }
}

// Whether every letter of the name `text` was read above `floor`: its best
// reading's share together with the share of the digits its shape shares.
// A name holds no digit, so a 0 read in an O's cell is that O's share.
bool EveryLetterAbove(const OcrString& text, double floor) {
  for (const vl::ocr::OcrCell& cell : text.cells) {
    if (cell.variants.empty()) return false;
    const uint16_t best = vl::ocr::BestVariant(cell).code;
    double sure = 0.0;
    for (const vl::ocr::OcrCellVariant& v : cell.variants)
      if (v.code == best || LetterShapeOf(v.code) == best) sure += v.confidence;
    if (!(sure > floor)) return false;
  }
  return true;
}

void Fill(MrzInternalField& field, const OcrString& text, const OcrString& cd_string) {
  field.cells_a = OcrStringToCells(text);
  field.cells_b = field.cells_a;
  field.flags.clear();
  field.cd_cells_a = OcrStringToCells(cd_string);
  field.cd_cells_b = field.cd_cells_a;
}

// The fields as the recogniser read them, before any corrector ran: the
// read lines decomposed under the processed type. Empty when they do not
// match the processed lines in number and length.
OcrFieldCollection ReadFields(const std::vector<OcrString>& read,
                              const std::vector<OcrString>& lines, const std::string& type) {
  OcrFieldCollection fields;
  if (read.empty() || read.size() != lines.size()) return fields;
  for (size_t i = 0; i < read.size(); ++i)
    if (read[i].cells.size() != lines[i].cells.size()) return fields;
  zorvekmrz::DecomposeMrzLines(fields, read, type);
  return fields;
}

// Whether every character of the processed field is the best reading of its
// cell as read, or that reading's shape twin: no corrector changed it but to
// undo a confusion of shapes.
bool ReadAsItStands(const Fields& fields, const Fields& read, const std::string& name) {
  if (!fields.Has(name) || !read.Has(name)) return false;
  const std::vector<vl::ocr::OcrCell>& now = fields.Get(name).GetOcrString().cells;
  const std::vector<vl::ocr::OcrCell>& then = read.Get(name).GetOcrString().cells;
  if (now.empty() || now.size() != then.size()) return false;
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i].variants.empty() || then[i].variants.empty()) return false;
    const uint16_t was = vl::ocr::BestVariant(then[i]).code;
    const uint16_t is = vl::ocr::BestVariant(now[i]).code;
    if (was != is && !zorvekmrz::MrzShapeTwins(was, is)) return false;
  }
  return true;
}

// Whether a cell of `text`, its best reading no surer than `floor`, holds a
// reading of at least `contender(best share)` whose value under a check
// digit is the best one's modulo ten (C and M, G and Q, 0 and K, K and the
// filler): the check digit cannot tell them apart.
template <typename Contender>
bool HoldsTwinTenApart(const OcrString& text, double floor, Contender contender) {
  for (const vl::ocr::OcrCell& read : text.cells) {
    if (read.variants.empty()) continue;
    const vl::ocr::OcrCell cell = read.SortedCopy();
    const vl::ocr::OcrCellVariant& best = cell.variants.front();
    const int value = zorvekmrz::MrzCharValue(best.code);
    if (best.confidence > floor || value < 0) continue;
    for (size_t k = 1; k < cell.variants.size(); ++k) {
      const vl::ocr::OcrCellVariant& other = cell.variants[k];
      if (other.confidence < contender(best.confidence)) break;
      const int v = zorvekmrz::MrzCharValue(other.code);
      if (v >= 0 && v % 10 == value % 10) return true;
    }
  }
  return false;
}

// A runner-up at least this share of the best reading's leaves a character
// that no check digit tells from the best unsure.
constexpr double kCloseRunnerUp = 0.5;

// Whether a cell of `text` has such a reading close behind its best, however
// sure that is.
bool HoldsUncheckablePair(const OcrString& text) {
  return HoldsTwinTenApart(text, 1.0, [](double best) { return kCloseRunnerUp * best; });
}

// The mask classes of the cells of the field `name` in the layout of `type`
// (MrzMaskClasses, or a character that must stand there); '*' where the
// mask ends short of the line. Empty when the layout lacks the field.
std::wstring FieldMask(const std::string& type, const std::string& name) {
  const auto layout = zorvekmrz::MrzLayouts.find(type);
  const auto masks = zorvekmrz::MrzMasks.find(type);
  std::wstring mask;
  if (layout == zorvekmrz::MrzLayouts.end() || masks == zorvekmrz::MrzMasks.end()) return mask;
  for (const auto& field : zorvekmrz::MrzFieldNames) {
    if (field.second != name) continue;
    for (size_t l = 0; l < layout->second.size(); ++l)
      for (size_t i = 0; i < layout->second[l].size(); ++i)
        if (layout->second[l][i] == field.first)
          mask +=
              l < masks->second.size() && i < masks->second[l].size() ? masks->second[l][i] : L'*';
  }
  return mask;
}

// Whether the mask character `mask` lets `code` stand in its cell.
bool MaskAdmits(wchar_t mask, uint16_t code) {
  const auto cls = zorvekmrz::MrzMaskClasses.find(mask);
  if (cls == zorvekmrz::MrzMaskClasses.end()) return static_cast<uint16_t>(mask) == code;
  return cls->second(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{code, 1.0, 0.0})) > 0.0;
}

// The share of `code` among the readings of `cell`.
double ShareOf(const vl::ocr::OcrCell& cell, uint16_t code) {
  double share = 0.0;
  for (const vl::ocr::OcrCellVariant& v : cell.variants)
    if (v.code == code) share += v.confidence;
  return share;
}

// Whether two or more cells of a field and its check digit hold a reading at
// least kCloseRunnerUp as sure as the character that stands there, whose
// changes together leave the digit true: each change moves the weighted sum
// (weights 7, 3, 1) by its value's difference times its weight, and changes
// whose moves add up to a multiple of ten cancel (an O read for a 0 at
// weights 7 and 3, 24 x 10 in all). One such cell alone the digit settles,
// unless the pair is ten apart (HoldsUncheckablePair); two can cancel.
// `read` and `read_digit` are the cells as read, `stands` and `digit` what
// the field and its digit hold now, `mask` the layout's classes of the
// field's cells: a reading the layout does not let stand there (a letter in a
// French card's number) is no change.
bool RunnersUpCancel(const OcrString& read, const std::vector<uint16_t>& stands,
                     const std::wstring& mask, const OcrString& read_digit, uint16_t digit) {
  static constexpr int kWeights[3] = {7, 3, 1};
  // reach[m]: the most cells (capped at 2) of a set of changes moving the sum
  // by m modulo ten, 0 when no set does.
  std::array<int, 10> reach{};
  auto add_cell = [&reach](const vl::ocr::OcrCell& cell, uint16_t now, int weight,
                           const std::function<bool(uint16_t)>& admits) {
    const int value = zorvekmrz::MrzCharValue(now);
    if (value < 0) return;
    const double floor = kCloseRunnerUp * ShareOf(cell, now);
    std::array<bool, 10> moves{};
    for (const vl::ocr::OcrCellVariant& v : cell.variants) {
      const int other = zorvekmrz::MrzCharValue(v.code);
      if (v.code == now || other < 0 || v.confidence < floor || !admits(v.code)) continue;
      moves[static_cast<size_t>((((other - value) * weight) % 10 + 10) % 10)] = true;
    }
    const std::array<int, 10> before = reach;
    for (int m = 0; m < 10; ++m) {
      if (!moves[static_cast<size_t>(m)]) continue;
      int& alone = reach[static_cast<size_t>(m)];
      alone = std::max(alone, 1);
      for (int r = 0; r < 10; ++r)
        if (before[static_cast<size_t>(r)] > 0) {
          int& both = reach[static_cast<size_t>((r + m) % 10)];
          both = std::max(both, std::min(before[static_cast<size_t>(r)] + 1, 2));
        }
    }
  };
  if (read.cells.size() != stands.size() || read_digit.cells.size() != 1) return false;
  for (size_t i = 0; i < stands.size(); ++i) {
    const wchar_t cls = i < mask.size() ? mask[i] : L'*';
    add_cell(read.cells[i], stands[i], kWeights[i % 3],
             [cls](uint16_t code) { return MaskAdmits(cls, code); });
  }
  // The digit counts against the field: a change of the digit by d is
  // cancelled by a change of the sum by d, as a move of -d.
  add_cell(read_digit.cells[0], digit, -1,
           [](uint16_t code) { return code >= '0' && code <= '9'; });
  return reach[0] >= 2;
}

// The least share of its cell at which a shape twin counts as another mend
// of a field that its corrector mended, as the composite digit's corrector
// takes a twin only from this share.
constexpr double kOtherMendShare = 0.1;

// Whether a field's check digit settles what the field holds now, given the
// cells as read. A digit settles one misread: it cannot tell apart
// - two or more cells that a corrector changed (what it fitted is one guess
//   among the pairs of changes that fit);
// - one cell that a corrector changed (a shape twin swapped back) where a
//   twin swap elsewhere, its twin read at kOtherMendShare or more and at
//   least kCloseRunnerUp as surely as the one put in, mends the field as
//   read as well (O055 read for OO55: 0055 and OO55 both fit);
// - readings close behind what stands in two or more cells that cancel
//   (RunnersUpCancel).
// A digit other than 0-9 settles nothing here: other rules judge it.
bool DigitSettles(const OcrString& read, const std::vector<uint16_t>& stands,
                  const std::wstring& mask, const OcrString& read_digit,
                  const std::vector<uint16_t>& digit) {
  if (digit.size() != 1 || digit[0] < '0' || digit[0] > '9' || read.cells.size() != stands.size())
    return true;
  std::vector<uint16_t> as_read;
  size_t changed = 0, at = 0;
  for (size_t i = 0; i < stands.size(); ++i) {
    if (read.cells[i].variants.empty()) return true;
    as_read.push_back(vl::ocr::BestVariant(read.cells[i]).code);
    if (as_read[i] != stands[i]) ++changed, at = i;
  }
  if (changed >= 2) return false;
  if (changed == 1) {
    const double put_in = ShareOf(read.cells[at], stands[at]);
    for (size_t i = 0; i < as_read.size(); ++i)
      for (const vl::ocr::OcrCellVariant& v : read.cells[i].variants) {
        if (v.code == as_read[i] || (i == at && v.code == stands[at]) ||
            !zorvekmrz::MrzShapeTwins(as_read[i], v.code) || v.confidence < kOtherMendShare ||
            v.confidence < kCloseRunnerUp * put_in ||
            !MaskAdmits(i < mask.size() ? mask[i] : L'*', v.code))
          continue;
        std::vector<uint16_t> other = as_read;
        other[i] = v.code;
        if (zorvekmrz::ComputeMrzCheckDigit(other.data(), other.size()) == digit[0]) return false;
      }
  }
  return !RunnersUpCancel(read, stands, mask, read_digit, digit[0]);
}

// Whether a cell of the name `text` has another character (a letter, a
// filler) close behind its best, each letter's share taken together with the
// share of the digit whose shape it shares: a name holds no digit, so a 0
// read in an O's cell is that O's. No check digit covers a name.
bool HoldsCloseRunnerUp(const OcrString& text) {
  for (const vl::ocr::OcrCell& cell : text.cells) {
    std::map<uint16_t, double> shares;
    for (const vl::ocr::OcrCellVariant& v : cell.variants) {
      const uint16_t letter = LetterShapeOf(v.code);
      shares[letter != 0 ? letter : v.code] += v.confidence;
    }
    double best = 0.0, second = 0.0;
    for (const auto& share : shares) {
      if (share.second > best) {
        second = best;
        best = share.second;
      } else if (share.second > second) {
        second = share.second;
      }
    }
    if (best > 0.0 && second >= kCloseRunnerUp * best) return true;
  }
  return false;
}

// The cells of `from` at [begin, begin + count), clipped to its end.
OcrString Slice(const OcrString& from, size_t begin, size_t count) {
  OcrString part;
  for (size_t i = begin; i < from.cells.size() && i < begin + count; ++i)
    part.push_back(from.cells[i]);
  return part;
}

// The cells as read of the name field `name` ("first_name", "second_name").
// A CNIS zone holds the surname and the given names in fields of their own;
// the other types hold one name field whose corrector splits it at a double
// filler, the surname before it and the given names after it, cell for
// cell. Empty when the read fields lack the source.
OcrString ReadNamePart(const Fields& fields, const Fields& read, const std::string& name) {
  const bool surname = name == "second_name";
  if (read.Has("last_name")) {
    const char* source = surname ? "last_name" : "name";
    return read.Has(source) ? read.Get(source).GetOcrString() : OcrString();
  }
  if (!read.Has("name") || !fields.Has("second_name")) return OcrString();
  const size_t surname_length = fields.Get("second_name").GetOcrString().cells.size();
  const OcrString& whole = read.Get("name").GetOcrString();
  if (surname) return Slice(whole, 0, surname_length);
  return Slice(whole, surname_length + 2, fields.Get(name).GetOcrString().cells.size());
}

// The read field that holds the name `name` ("first_name", "second_name")
// when its corrector gave none, or "" when that field holds nothing but
// fillers (a name left blank). A CNIS zone holds the surname and the given
// names apart; the other types hold them in one field, which stands as the
// surname.
std::string UnreadNameSource(const Fields& read, const std::string& name) {
  std::string source = "name";
  if (read.Has("last_name"))
    source = name == "second_name" ? "last_name" : "name";
  else if (name != "second_name")
    return "";
  if (!read.Has(source)) return "";
  const std::vector<uint16_t> text = read.Get(source).GetOcrString().ToUtf16();
  return std::all_of(text.begin(), text.end(), [](uint16_t c) { return c == '<'; }) ? "" : source;
}

// Whether `text` holds a filler with a character other than a filler after
// it.
bool HoldsInnerFiller(const std::vector<uint16_t>& text) {
  const auto filler = std::find(text.begin(), text.end(), uint16_t{'<'});
  return std::any_of(filler, text.end(), [](uint16_t c) { return c != '<'; });
}

// Whether the layout of `type` holds the field `name`. The processor's
// collection can keep fields of a type it tried before taking this one.
bool LayoutHolds(const std::string& type, const std::string& name) {
  const auto layout = zorvekmrz::MrzLayouts.find(type);
  if (layout == zorvekmrz::MrzLayouts.end()) return false;
  for (const auto& field : zorvekmrz::MrzFieldNames)
    if (field.second == name)
      for (const std::string& line : layout->second)
        if (line.find(field.first) != std::string::npos) return true;
  return false;
}

// The share from which a shape twin behind an O or a 0 read casts doubt on a
// field that no check digit covers.
constexpr double kTwinDoubt = 0.01;

// Whether a cell of `text` reads O or 0 with the other among its readings at
// a share of kTwinDoubt or more.
bool HoldsZeroInDoubt(const OcrString& text) {
  for (const vl::ocr::OcrCell& cell : text.cells) {
    if (cell.variants.empty()) continue;
    const uint16_t best = vl::ocr::BestVariant(cell).code;
    if (best != 'O' && best != '0') continue;
    for (const vl::ocr::OcrCellVariant& v : cell.variants)
      if (v.confidence >= kTwinDoubt && v.code == (best == 'O' ? '0' : 'O')) return true;
  }
  return false;
}

// The share from which a character whose check-digit value is the best
// reading's modulo ten contends with it in optional data.
constexpr double kTenApartDoubt = 0.1;

// Whether a cell of `text` was read no surer than `floor` with such a
// contender among its readings.
bool HoldsUnsureTwinTenApart(const OcrString& text, double floor) {
  return HoldsTwinTenApart(text, floor, [](double) { return kTenApartDoubt; });
}

// Whether the country corrector put its code in place of a reading it had
// no cause to doubt: it changed a character read surer than `floor` into
// another but its shape twin, or filled a blank (a nationality left empty is
// printed as fillers, and no list holds a code of fillers alone). Its search
// takes the nearest listed code, so a code the list lacks (a specimen's
// INP, an older BDR) comes back as a listed one, and the confidence it
// leaves averages the replaced character with two sure ones.
bool ReplacesSureReading(const OcrString& read, const OcrString& corrected, double floor) {
  if (read.cells.size() != corrected.cells.size()) return false;
  bool blank = true, filled = false;
  for (size_t i = 0; i < read.cells.size(); ++i) {
    if (read.cells[i].variants.empty() || corrected.cells[i].variants.empty()) return false;
    const vl::ocr::OcrCellVariant& was = vl::ocr::BestVariant(read.cells[i]);
    const uint16_t is = vl::ocr::BestVariant(corrected.cells[i]).code;
    blank = blank && was.code == '<';
    filled = filled || is != '<';
    if (was.code != is && !zorvekmrz::MrzShapeTwins(was.code, is) && was.confidence > floor)
      return true;
  }
  return blank && filled;
}

// Whether each character of `text` is a letter or a filler, as a country
// code's are.
bool ReadsAsCode(const OcrString& text) {
  for (const uint16_t c : text.ToUtf16())
    if (c != '<' && (c < 'A' || c > 'Z')) return false;
  return true;
}

// Whether a field and its check digit were both read as they stand and the
// digit holds for the field.
bool ReadAndChecked(const Fields& fields, const Fields& read, const std::string& name,
                    const std::string& cd_name) {
  if (!ReadAsItStands(fields, read, name) || !ReadAsItStands(fields, read, cd_name)) return false;
  const std::vector<uint16_t> codes = fields.Get(name).GetOcrString().ToUtf16();
  const std::vector<uint16_t> cd = fields.Get(cd_name).GetOcrString().ToUtf16();
  return cd.size() == 1 && zorvekmrz::ComputeMrzCheckDigit(codes.data(), codes.size()) == cd[0];
}

}  // namespace

double GetFieldRejectThreshold(const std::map<std::string, double>& thresholds,
                               const std::string& name) {
  auto it = thresholds.find(name);
  if (it != thresholds.end()) return it->second;
  it = thresholds.find("default");
  if (it != thresholds.end()) return it->second;
  return 0.5;
}

MrzInternalField BuildMrzTextField(const OcrField& field, double threshold, const std::string& text,
                                   const OcrString& cd_string) {
  MrzInternalField built;
  built.text = text.empty() ? field.GetOcrString().ToUtf8() : text;
  built.confidence = field.GetConfidenceInfo().GetConfidence();
  built.accepted = built.confidence > threshold ? 1 : 0;
  Fill(built, field.GetOcrString(), cd_string);
  return built;
}

MrzInternalDateField ParseMrzDate(const OcrField& field, bool birth_pivot, double threshold,
                                  const OcrString& cd_string, bool check_confidence,
                                  const zorvekmrz::UtcYearClock& clock) {
  MrzInternalDateField date;
  const std::vector<uint16_t> text = field.GetOcrString().ToUtf16();
  if (text.size() != 6) {
    if (check_confidence) return date;
    // A date the zone does not carry (an unknown expiry) is taken as known
    // to be unknown.
    date.text = FormatMrzDate(-1, -1, -1);
    date.accepted = 1;
    date.confidence = 1.0;
    return date;
  }
  if (!std::all_of(text.begin(), text.end(), [](uint16_t c) { return c >= '0' && c <= '9'; }))
    return date;

  auto pair = [&text](size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
  const int32_t yy = pair(0);
  const int32_t century_year = clock() % 100;
  const int32_t pivot = birth_pivot ? century_year : century_year + 20;
  date.day = pair(4);
  date.month = pair(2);
  date.year = yy < pivot ? 2000 + yy : 1900 + yy;
  date.text = FormatMrzDate(date.day, date.month, date.year);
  date.confidence = field.GetConfidenceInfo().GetConfidence();
  date.accepted = !check_confidence || threshold < date.confidence ? 1 : 0;
  Fill(date, field.GetOcrString(), cd_string);
  return date;
}

void BuildMrzInternalResult(MrzInternalResult& result, const OcrFieldCollection& collection,
                            const std::vector<OcrString>& lines,
                            const std::vector<OcrString>& read_lines, const std::string& mrz_type,
                            const EngineSettings& settings, const zorvekmrz::UtcYearClock& clock) {
  const Fields fields(collection);
  const OcrFieldCollection read_collection = ReadFields(read_lines, lines, mrz_type);
  const Fields read(read_collection);
  const std::map<std::string, double>& thresholds =
      settings.rejection_settings.field_reject_threshold;
  auto threshold = [&thresholds](const std::string& name) {
    return GetFieldRejectThreshold(thresholds, name);
  };
  // A field written from one MRZ field of the same name (text of its own
  // unless `text` is given) when that field is present.
  auto text_field = [&](MrzInternalField& target, const std::string& name,
                        const std::string& threshold_name, const std::string& cd_name = "") {
    if (!fields.Has(name)) return;
    target = BuildMrzTextField(fields.Get(name), threshold(threshold_name), "",
                               cd_name.empty() ? OcrString() : fields.CheckDigit(cd_name));
  };
  auto name_field = [&](MrzInternalField& target, const std::string& name) {
    const std::string formatted = "formatted_" + name;
    if (!fields.Has(formatted) || !fields.Has(name)) {
      // The name corrector leaves no name when it cannot read one as a name
      // (a digit in it, a lone letter after a run of fillers). The name as
      // read then stands, never accepted: left out, it let a result go out
      // accepted with its name unread.
      const std::string source = UnreadNameSource(read, name);
      if (source.empty()) return;
      const OcrString& as_read = read.Get(source).GetOcrString();
      target = BuildMrzTextField(read.Get(source), threshold("name"),
                                 zorvekmrz::MakeMrzDisplayString(as_read).ToUtf8(), OcrString());
      target.accepted = 0;
      return;
    }
    target = BuildMrzTextField(fields.Get(name), threshold("name"),
                               fields.Get(formatted).GetOcrString().ToUtf8(), OcrString());
    // The name correctors judge a name's shape (letters and separators),
    // never how surely its letters were read: no check digit covers a name,
    // so each letter must be read surely ("name_letter").
    if (!EveryLetterAbove(fields.Get(name).GetOcrString(), threshold("name_letter")))
      target.accepted = 0;
    // Nor may a letter as read have another close behind it (a T with a
    // Y), as in the document number: what the correctors and the frames
    // integrated before made of the cell do not tell which was printed.
    if (HoldsCloseRunnerUp(ReadNamePart(fields, read, name)))
      target.accepted = 0;
  };
  auto date_field = [&](MrzInternalDateField& target, const std::string& name,
                        const std::string& threshold_name, const std::string& cd_name,
                        bool birth_pivot, bool check_confidence) {
    if (!fields.Has(name)) return;
    target = ParseMrzDate(fields.Get(name), birth_pivot, threshold(threshold_name),
                          cd_name.empty() ? OcrString() : fields.CheckDigit(cd_name),
                          check_confidence, clock);
    // A date read as it stands whose check digit, read as it stands too,
    // holds is accepted however surely its digits were read: no corrector
    // had to change it, and a single misread digit always breaks the check
    // digit. The shares of the alphabet and of the corrector multiply into
    // a confidence that stays low on a slightly blurred zone where every
    // digit is right.
    const std::string as_read = name.substr(name.rfind("formatted_", 0) == 0 ? 10 : 0);
    if (check_confidence && !cd_name.empty() && target.confidence > 0.0 &&
        ReadAndChecked(fields, read, as_read, cd_name))
      target.accepted = 1;
  };
  // A country code (issuing state, nationality) that fits no code of the
  // list leaves the correctors without a formatted field. The code as read
  // then stands, never accepted: no check digit covers it, and a result
  // whose code could not be read is no sure reading (an ESP read CCP went
  // out accepted when the field was left out). So does a code that the
  // corrector put in place of a letter read surely, or in place of a blank,
  // when what was read has a code's form; read with a digit, the corrected
  // code stands, unaccepted. A letter counts as read surely above the floor
  // of a name's letters ("name_letter"), which no check digit covers either;
  // one read less surely the corrector may settle, as it settles a 0 read
  // for an O.
  auto code_field = [&](MrzInternalField& target, const std::string& name) {
    const std::string formatted = "formatted_" + name;
    text_field(target, formatted, name);
    if (!read.Has(name)) return;
    const OcrString& as_read = read.Get(name).GetOcrString();
    if (fields.Has(formatted)) {
      if (!fields.Has(name) || !ReplacesSureReading(as_read, fields.Get(name).GetOcrString(),
                                                    threshold("name_letter")))
        return;
      target.accepted = 0;
      if (!ReadsAsCode(as_read)) return;
    }
    target = BuildMrzTextField(read.Get(name), threshold(name), "", OcrString());
    target.text = zorvekmrz::MakeMrzDisplayString(as_read).ToUtf8();
    target.accepted = 0;
  };
  // Whether the check digit of the field `name` settles it (DigitSettles);
  // true when the field or its digit is missing as read or as it stands.
  auto digit_settles = [&](const std::string& name) {
    const std::string cd_name = "cd_" + name;
    if (!fields.Has(name) || !fields.Has(cd_name) || !read.Has(name) || !read.Has(cd_name))
      return true;
    return DigitSettles(read.Get(name).GetOcrString(), fields.Get(name).GetOcrString().ToUtf16(),
                        FieldMask(mrz_type, name), read.Get(cd_name).GetOcrString(),
                        fields.Get(cd_name).GetOcrString().ToUtf16());
  };
  const bool m3z = mrz_type == "M3Z";

  if (fields.Has("document_code"))
    result.doc_type = BuildMrzTextField(fields.Get("document_code"), threshold("doc_type"),
                                        DocumentTypeName(mrz_type), OcrString());
  text_field(result.document_code, "document_code", "document_code");
  name_field(result.first_name, "first_name");
  name_field(result.second_name, "second_name");
  text_field(result.sex, "sex", "sex");
  code_field(result.nationality, "nationality");
  text_field(result.document_number, "document_number", "document_number", "cd_document_number");
  // The number's corrector may change characters until the number fits its
  // check digit. Swapping a shape twin back (an O read for a 0) repairs a
  // misread that the digit itself shows; any other change fits the number to
  // its digit by guesswork, and letters such as K stand for the same value
  // as a digit there, so the digit cannot tell. Such a number is not
  // accepted.
  if (result.document_number.accepted != 0 && read.Has("document_number") &&
      !ReadAsItStands(fields, read, "document_number"))
    result.document_number.accepted = 0;
  // Nor can the digit tell apart characters whose values differ by ten (G
  // and Q, F and P, 0 and K): a number whose cell holds such a pair, the
  // runner-up at least half as sure as the best as read, is not accepted.
  if (result.document_number.accepted != 0 && read.Has("document_number") &&
      HoldsUncheckablePair(read.Get("document_number").GetOcrString()))
    result.document_number.accepted = 0;
  // Issuers write a number from the field's start and fill the rest with
  // fillers: a filler with a character after it is a misread, a character
  // read as a filler (worth 0 under the check digit) and another misread
  // that cancels it there.
  if (result.document_number.accepted != 0 && fields.Has("document_number") &&
      HoldsInnerFiller(fields.Get("document_number").GetOcrString().ToUtf16()))
    result.document_number.accepted = 0;
  // Nor when the digit cannot settle which of two readings stands: two
  // misreads can keep it true (DigitSettles).
  if (result.document_number.accepted != 0 && !digit_settles("document_number"))
    result.document_number.accepted = 0;
  text_field(result.document_number_formatted, "formatted_document_number", "document_number");
  text_field(result.department_code, "formatted_department_code", "department_code");
  code_field(result.issuing_state, "issuing_state");
  date_field(result.birth_date, "formatted_date_of_birth", "date_of_birth", "cd_date_of_birth",
             true, true);
  date_field(result.expiry_date, "formatted_date_of_expiry", "date_of_expiry", "cd_date_of_expiry",
             false, !m3z);
  text_field(result.optional_data1, "formatted_optional_data1", "optional_data1");
  text_field(result.optional_data2, "formatted_optional_data2", "optional_data2",
             "cd_optional_data2");
  if (mrz_type == "VISARUS" && fields.Has("formatted_id_visa") &&
      fields.Has("formatted_invitation_number") && fields.Has("cd_invitation_number")) {
    // The Russian visa keeps its invitation number, the number's check digit
    // and the visa number together in the optional data.
    const OcrField& visa = fields.Get("formatted_id_visa");
    const OcrField& invitation = fields.Get("formatted_invitation_number");
    const double confidence = std::min(visa.GetConfidenceInfo().GetConfidence(),
                                       invitation.GetConfidenceInfo().GetConfidence());
    const OcrField composed(
        invitation.GetOcrString() + fields.Get("cd_invitation_number").GetOcrString() +
            visa.GetOcrString(),
        vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry("", "", confidence, confidence)));
    result.optional_data2 =
        BuildMrzTextField(composed, threshold("optional_data2"), "", OcrString());
  }
  date_field(result.issue_date, "date_of_issue", "date_of_issue", "", true, m3z);

  result.lines.clear();
  result.line_cells_a.clear();
  for (const OcrString& line : lines) {
    result.lines.push_back(line.ToUtf8());
    result.line_cells_a.push_back(OcrStringToCells(line));
  }
  result.line_cells_b = result.line_cells_a;

  // The optional data of a type without a composite digit is covered by no
  // check digit at all: each character must be read surely
  // ("unchecked_optional_data"), and the reader takes a 0 for an O there at
  // 0.9 and more, so the twin's mere presence among the readings is all
  // that shows that. Optional data that check digits do cover are no surer
  // where a character contends with one its digits count alike (a G read
  // for a Q): such a character is held to the same floor.
  const bool composite_digit = LayoutHolds(mrz_type, "cd_composite");
  const double unchecked_floor = threshold("unchecked_optional_data");
  result.unchecked_fields_sure = 1;
  for (const std::string name : {"optional_data1", "optional_data2"}) {
    if (!LayoutHolds(mrz_type, name)) continue;
    bool doubt;
    if (composite_digit || LayoutHolds(mrz_type, "cd_" + name)) {
      doubt = (read.Has(name) &&
               HoldsUnsureTwinTenApart(read.Get(name).GetOcrString(), unchecked_floor)) ||
              (LayoutHolds(mrz_type, "cd_" + name) && !digit_settles(name));
    } else {
      doubt = (read.Has(name) && HoldsZeroInDoubt(read.Get(name).GetOcrString())) ||
              (fields.Has(name) &&
               !EveryCharacterAbove(fields.Get(name).GetOcrString(), unchecked_floor));
    }
    if (doubt) result.unchecked_fields_sure = 0;
  }

  result.composite_cd_accepted = 1;
  if (composite_digit && fields.Has("cd_composite")) {
    const OcrField& digit = fields.Get("cd_composite");
    const OcrString& composite = digit.GetOcrString();
    if (composite.cells.size() == 1) result.composite_cd_cell = OcrStringToCells(composite)[0];
    // The digit's corrector leaves a confidence of 0 when it disagrees with
    // the fields it covers, and the digit's own when it agrees. A digit read
    // as it stands, that agrees with every field it covers, is accepted
    // however surely it was read: a 0 shares its shape with O, so its
    // confidence is often low where the reading is right, and a misread
    // digit agrees with the fields only by chance. A digit that a corrector
    // put in place of the one read has been fitted to the fields and checks
    // nothing: it needs its confidence.
    const vl::ocr::ConfidenceInfo& info = digit.GetConfidenceInfo();
    const vl::ocr::ConfidenceEntry& last = info.GetLastEntry();
    const bool agrees = last.type == "composite_cd" && last.value == 1.0 &&
                        composite.cells.size() == 1 && !composite.cells[0].variants.empty();
    const bool as_read = agrees && ReadAsItStands(fields, read, "cd_composite");
    result.composite_cd_accepted =
        as_read || info.GetConfidence() > threshold("composite_check_digit") ? 1 : 0;
  }
}

vl::ocr::OcrString CellsToOcrString(const std::vector<RaxOcrCell>& cells) {
  OcrString line;
  line.cells.resize(cells.size());
  line.flags.assign(cells.size(), 0);
  line.AssignRaxOcrCells(cells);
  return line;
}

vl::ocr::OcrString CellsToOcrString(const OwnedRaxOcrCells& cells) {
  std::vector<RaxOcrCell> views;
  views.reserve(cells.size());
  for (const OwnedRaxOcrCell& cell : cells) views.push_back(cell.Get());
  return CellsToOcrString(views);
}

OwnedRaxOcrCells OcrStringToCells(const OcrString& line) {
  OwnedRaxOcrCells cells;
  cells.reserve(line.cells.size());
  for (const vl::ocr::OcrCell& cell : line.cells) {
    if (cell.variants.empty())
      cells.emplace_back();
    else
      cells.push_back(OwnedRaxOcrCell::Adopt(cell.SortedCopy().ToRaxOcrCell()));
  }
  return cells;
}

}  // namespace MRZCORE
