// The recogniser's result record built from the MRZ processor's fields, and
// the conversions between recogniser cells and OCR strings. Each field is
// built here and then judged by the acceptance rules of its kind
// (field_acceptance.cpp).
#include <algorithm>
#include <utility>

#include "mrz/engine/detail/field_acceptance.h"
#include "mrz/engine/mrz_checks.h"
#include "mrz/mrz_decomposition.h"
#include "mrz/mrz_formats.h"

namespace MRZCORE {
namespace {

using detail::Fields;
using detail::Judge;
using detail::Judged;
using detail::RuleInput;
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

// Whether each character of `text` is a letter or a filler, as a country
// code's are.
bool ReadsAsCode(const OcrString& text) {
  for (const uint16_t c : text.ToUtf16())
    if (c != '<' && (c < 'A' || c > 'Z')) return false;
  return true;
}


// Writes the fields of one result record, each judged by the acceptance
// rules of its kind as soon as it is built. A field whose sources are
// absent keeps what it held.
class ResultBuilder {
 public:
  ResultBuilder(MrzInternalResult& result, const Fields& fields, const Fields& read,
                const std::string& type, const std::map<std::string, double>& thresholds,
                const zorvekmrz::UtcYearClock& clock)
      : result_(result),
        fields_(fields),
        read_(read),
        type_(type),
        thresholds_(thresholds),
        clock_(clock) {}

  // A field written from one MRZ field of the same name (text of its own)
  // when that field is present; no rule judges it.
  void Text(MrzInternalField& target, const std::string& name, const std::string& threshold_name,
            const std::string& cd_name = "") const;
  void Name(MrzInternalField& target, const std::string& name) const;
  void CountryCode(MrzInternalField& target, const std::string& name) const;
  void DocumentNumber() const;
  // `name` the formatted field; its confidence judged when
  // `check_confidence`, its digit `cd_name` (empty for none).
  void Date(MrzInternalDateField& target, const std::string& name,
            const std::string& threshold_name, const std::string& cd_name, bool birth_pivot,
            bool check_confidence) const;
  void RussianVisaData() const;
  void OptionalDataSureness() const;
  void CompositeDigit() const;

 private:
  RuleInput Input(const std::string& name) const {
    return RuleInput(fields_, read_, type_, thresholds_, name);
  }
  double Threshold(const std::string& name) const {
    return GetFieldRejectThreshold(thresholds_, name);
  }

  MrzInternalResult& result_;
  const Fields& fields_;
  const Fields& read_;
  const std::string& type_;
  const std::map<std::string, double>& thresholds_;
  const zorvekmrz::UtcYearClock& clock_;
};

void ResultBuilder::Text(MrzInternalField& target, const std::string& name,
                         const std::string& threshold_name, const std::string& cd_name) const {
  if (!fields_.Has(name)) return;
  target = BuildMrzTextField(fields_.Get(name), Threshold(threshold_name), "",
                             cd_name.empty() ? OcrString() : fields_.CheckDigit(cd_name));
}

// The name as its corrector formatted it, else as read (NameLeftUnread),
// unless what was read is blank.
void ResultBuilder::Name(MrzInternalField& target, const std::string& name) const {
  RuleInput in = Input(name);
  const std::string formatted = "formatted_" + name;
  if (!fields_.Has(formatted) || !fields_.Has(name)) {
    const std::string source = UnreadNameSource(read_, name);
    if (source.empty()) return;
    const OcrString& as_read = read_.Get(source).GetOcrString();
    target = BuildMrzTextField(read_.Get(source), Threshold("name"),
                               zorvekmrz::MakeMrzDisplayString(as_read).ToUtf8(), OcrString());
    in.as_read = true;
  } else {
    target = BuildMrzTextField(fields_.Get(name), Threshold("name"),
                               fields_.Get(formatted).GetOcrString().ToUtf8(), OcrString());
  }
  Judge(Judged::kName, in, target.accepted);
}

// The listed code the correctors put in its formatted field; the code as
// read (in its display form: a blank's text is empty, its cells stay) where
// they put none, or where theirs replaced a sure reading
// (CodeReplacesSureReading) and what was read has a code's form.
void ResultBuilder::CountryCode(MrzInternalField& target, const std::string& name) const {
  RuleInput in = Input(name);
  const std::string formatted = "formatted_" + name;
  const bool listed = fields_.Has(formatted);
  in.as_read = read_.Has(name) && (!listed || (detail::CodeReplacesSureReading(in) &&
                                               ReadsAsCode(read_.Get(name).GetOcrString())));
  if (in.as_read) {
    target = BuildMrzTextField(read_.Get(name), Threshold(name), "", OcrString());
    target.text = zorvekmrz::MakeMrzDisplayString(read_.Get(name).GetOcrString()).ToUtf8();
  } else if (listed) {
    Text(target, formatted, name);
  } else {
    return;
  }
  Judge(Judged::kCountryCode, in, target.accepted);
}

// The rules judge the number even when the fields do not hold it and it
// keeps an earlier reading's content.
void ResultBuilder::DocumentNumber() const {
  MrzInternalField& number = result_.document_number;
  Text(number, "document_number", "document_number", "cd_document_number");
  RuleInput in = Input("document_number");
  in.cd_name = "cd_document_number";
  in.built = &number;
  Judge(Judged::kDocumentNumber, in, number.accepted);
}

void ResultBuilder::Date(MrzInternalDateField& target, const std::string& name,
                         const std::string& threshold_name, const std::string& cd_name,
                         bool birth_pivot, bool check_confidence) const {
  if (!fields_.Has(name)) return;
  target = ParseMrzDate(fields_.Get(name), birth_pivot, Threshold(threshold_name),
                        cd_name.empty() ? OcrString() : fields_.CheckDigit(cd_name),
                        check_confidence, clock_);
  // The rules look at the date as read, before it was formatted.
  RuleInput in = Input(name.substr(name.rfind("formatted_", 0) == 0 ? 10 : 0));
  in.cd_name = cd_name;
  in.built = &target;
  in.confidence_judged = check_confidence;
  Judge(Judged::kDate, in, target.accepted);
}

// The Russian visa keeps its invitation number, the number's check digit
// and the visa number together in the optional data.
void ResultBuilder::RussianVisaData() const {
  if (type_ != "VISARUS" || !fields_.Has("formatted_id_visa") ||
      !fields_.Has("formatted_invitation_number") || !fields_.Has("cd_invitation_number"))
    return;
  const OcrField& visa = fields_.Get("formatted_id_visa");
  const OcrField& invitation = fields_.Get("formatted_invitation_number");
  const double confidence = std::min(visa.GetConfidenceInfo().GetConfidence(),
                                     invitation.GetConfidenceInfo().GetConfidence());
  const OcrField composed(
      invitation.GetOcrString() + fields_.Get("cd_invitation_number").GetOcrString() +
          visa.GetOcrString(),
      vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry("", "", confidence, confidence)));
  result_.optional_data2 =
      BuildMrzTextField(composed, Threshold("optional_data2"), "", OcrString());
}

// One verdict for the optional data of the layout, set anew by every build.
void ResultBuilder::OptionalDataSureness() const {
  const bool composite_digit = detail::LayoutHolds(type_, "cd_composite");
  result_.unchecked_fields_sure = 1;
  for (const std::string name : {"optional_data1", "optional_data2"}) {
    if (!detail::LayoutHolds(type_, name)) continue;
    RuleInput in = Input(name);
    in.cd_name = "cd_" + name;
    in.checked = composite_digit || detail::LayoutHolds(type_, in.cd_name);
    Judge(Judged::kOptionalData, in, result_.unchecked_fields_sure);
  }
}

// The composite digit's cell and verdict, set anew by every build: 1 for a
// type without one.
void ResultBuilder::CompositeDigit() const {
  result_.composite_cd_accepted = 1;
  if (!detail::LayoutHolds(type_, "cd_composite") || !fields_.Has("cd_composite")) return;
  const OcrField& digit = fields_.Get("cd_composite");
  const OcrString& composite = digit.GetOcrString();
  if (composite.cells.size() == 1) result_.composite_cd_cell = OcrStringToCells(composite)[0];
  result_.composite_cd_accepted =
      digit.GetConfidenceInfo().GetConfidence() > Threshold("composite_check_digit") ? 1 : 0;
  Judge(Judged::kCompositeDigit, Input("cd_composite"), result_.composite_cd_accepted);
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
  const ResultBuilder build(result, fields, read, mrz_type, thresholds, clock);
  const bool m3z = mrz_type == "M3Z";

  if (fields.Has("document_code"))
    result.doc_type = BuildMrzTextField(fields.Get("document_code"),
                                        GetFieldRejectThreshold(thresholds, "doc_type"),
                                        DocumentTypeName(mrz_type), OcrString());
  build.Text(result.document_code, "document_code", "document_code");
  build.Name(result.first_name, "first_name");
  build.Name(result.second_name, "second_name");
  build.Text(result.sex, "sex", "sex");
  build.CountryCode(result.nationality, "nationality");
  build.DocumentNumber();
  build.Text(result.document_number_formatted, "formatted_document_number", "document_number");
  build.Text(result.department_code, "formatted_department_code", "department_code");
  build.CountryCode(result.issuing_state, "issuing_state");
  build.Date(result.birth_date, "formatted_date_of_birth", "date_of_birth", "cd_date_of_birth",
             true, true);
  build.Date(result.expiry_date, "formatted_date_of_expiry", "date_of_expiry", "cd_date_of_expiry",
             false, !m3z);
  build.Text(result.optional_data1, "formatted_optional_data1", "optional_data1");
  build.Text(result.optional_data2, "formatted_optional_data2", "optional_data2",
             "cd_optional_data2");
  build.RussianVisaData();
  build.Date(result.issue_date, "date_of_issue", "date_of_issue", "", true, m3z);

  result.lines.clear();
  result.line_cells_a.clear();
  for (const OcrString& line : lines) {
    result.lines.push_back(line.ToUtf8());
    result.line_cells_a.push_back(OcrStringToCells(line));
  }
  result.line_cells_b = result.line_cells_a;

  build.OptionalDataSureness();
  build.CompositeDigit();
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
