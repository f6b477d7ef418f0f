/*
 * Reads the issuing page through the PageReader frame. Layout describes the page's five zones,
 * their fields and their segmentation lists. The constructor adds the code's own segmentator, OCR
 * engine and optional post-processor to the frame's configuration. ReadLine picks a reader for
 * each zone, and PostStep judges and integrates each field's reading. The authority is integrated
 * only in the code's step, so the post-processor sees both readings together. FillRecogitionResult
 * turns the integrators' results into the result record and sets the done flags.
 */
#include "passport/page2_recognizer.h"

#include <utility>
#include <vector>

namespace psp {

// Built once on the first call and shared by the constructor and GetLineName. Each zone names its
// field, and the three authority zones merge into one field. Each segmentation entry names its
// SegmentationResult line and character lists, and the single obliqueness group covers the whole
// page.
const PageLayout& Page2Recognizer::Layout() {
  static const PageLayout layout{
      "Page2Recognizer",
      "page2",
      Page2Recognizer::kZoneHeight,
      {{"AUTHORITY0", "authority0", "AUTHORITY0_INDEX", kAuthority, 0},
       {"AUTHORITY1", "authority1", "AUTHORITY1_INDEX", kAuthority, 0},
       {"AUTHORITY2", "authority2", "AUTHORITY2_INDEX", kAuthority, 0},
       {"ISSUE_DATE", "issue_date", "ISSUE_DATE_INDEX", kIssueDate, 0},
       {"AUTHORITY_CODE", "authority_code", "AUTHORITY_CODE_INDEX", kCode, 0}},
      {{"issue_date", nullptr, SegmentationResult::kIssueDateLine,
        SegmentationResult::kIssueDateChars},
       {"authority", "authorities", SegmentationResult::kAuthorityLine,
        SegmentationResult::kAuthorityChars},
       {"authority_code", nullptr, SegmentationResult::kAuthorityCodeLine,
        SegmentationResult::kAuthorityCodeChars}},
      {{"page2_full", "obliqueness"}}};
  return layout;
}

Page2Recognizer::Page2Recognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                                 DateClock clock)
    : PageReader(Layout(), std::move(clock)) {
  // A null segmentator or OCR engine fails the configuration; the authority post-processor may be
  // absent.
  Configure(node, folder, [this](const Settings& settings) {
    code_line_segmentator_ =
        vl::linesgm::CreateLineSegmentatorFromFile(settings.File("code_line_segmentator"));
    Settings::Require(code_line_segmentator_ != nullptr, "Cannot configure page2 segmentators");
    code_ocr_engine_ = vl::ocr::CreateOcrEngineFromFile(settings.File("authority_code_ocr_engine"));
    Settings::Require(code_ocr_engine_ != nullptr, "Cannot configure page2 ocr engines");
    authority_postprocessor_ = settings.OptionalPostprocessor("authority_postprocessor");
  });
}

Page2Recognizer::~Page2Recognizer() = default;

std::string Page2Recognizer::GetLineName(int zone_index) {
  return LineName(Layout(), zone_index);
}

int Page2Recognizer::ReadLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info,
                              int zone_index, const LineImage& line) {
  // The code zone goes through its own segmentator and OCR engine, the date goes to
  // date_recognizer_, and the three authority lines go to symdig_recognizer_.
  if (zone_index == AUTHORITY_CODE_INDEX)
    return ReadSegmentedLine(*code_line_segmentator_, *code_ocr_engine_, out, c_info, line);
  FieldRecognizer& reader =
      zone_index == ISSUE_DATE_INDEX ? *date_recognizer_ : *symdig_recognizer_;
  return ReadFieldLine(reader, line.image, out, /*sorted=*/true);
}

void Page2Recognizer::PostStep(int field, Readings& readings) {
  FieldReading& reading = readings[static_cast<size_t>(field)];
  switch (field) {
    // The issue date is highlighted, weighed by its low rejector and integrated at once, with its
    // separators dropped.
    case kIssueDate:
    {
      symbol_highlighter_->Highlight(reading.text, reading.info);
      const double weight = LowReject(kIssueDate, reading.text, reading.info);
      IntegrateIssueDate(reading.text, reading.info, weight);
      return;
    }
    case kAuthority:
      // Integrated with its code, which the post-processor sees beside it.
      LowReject(kAuthority, reading.text, reading.info);
      return;
    default:
      break;
  }
  // Only the code reaches here. It pairs with the authority's reading, which was low-rejected in
  // its own earlier step because the fields run in Field order.
  FieldReading& authority = readings[kAuthority];
  // The weights come from the low rejectors, before the post-processor.
  const bool is_authority_accepted = Accepted(authority.text);
  symbol_highlighter_->Highlight(reading.text, reading.info);
  const double code_weight = LowReject(kCode, reading.text, reading.info);
  // Without a post-processor, both readings reach the integrators as they are; with one, both are
  // replaced by its output.
  if (authority_postprocessor_) {
    vl::ocr::OcrFieldCollection fields;
    fields.GetField("authority") = vl::ocr::OcrField(authority.text, authority.info);
    fields.GetField("authority_code") = vl::ocr::OcrField(reading.text, reading.info);
    authority_postprocessor_->Postprocess(fields);
    authority.text = fields.GetField("authority").GetOcrString();
    authority.info = fields.GetField("authority").GetConfidenceInfo();
    reading.text = fields.GetField("authority_code").GetOcrString();
    reading.info = fields.GetField("authority_code").GetConfidenceInfo();
  }
  // The authority's weight comes from its acceptance taken before the post-processor, so a change
  // the post-processor makes does not alter the weight.
  integrators_[kAuthority]->AddString(authority.text, authority.info,
                                      Weight(is_authority_accepted));
  IntegrateAuthorityCode(reading.text, reading.info, code_weight);
}

int Page2Recognizer::IntegrateAuthorityCode(const vl::ocr::OcrString& text,
                                            const vl::ocr::ConfidenceInfo& info, double weight) {
  // A seven-cell code drops position 3, so "770-001" integrates as the six cells 770001.
  IntegrateDigits(kCode, text, info, weight, 6, 7, {0, 1, 2, 4, 5, 6});
  return 0;
}

int Page2Recognizer::IntegrateIssueDate(const vl::ocr::OcrString& text,
                                        const vl::ocr::ConfidenceInfo& info, double weight) {
  // A ten-cell date drops positions 2 and 5, so "01.02.2003" integrates as 01022003.
  IntegrateDigits(kIssueDate, text, info, weight, 8, 10, {0, 1, 3, 4, 6, 7, 8, 9});
  return 0;
}

int Page2Recognizer::FillRecogitionResult(RecognitionResult& result) {
  // Issue date: the high rejector's verdict becomes the date's acceptance.
  result.issue_date = DateField();
  // The high rejector works on copies, so `date` keeps the integrated reading; the confidence
  // below is read from the integrated info, not the judged one.
  const vl::ocr::IntegrationResult date = integrators_[kIssueDate]->GetResult();
  vl::ocr::OcrString date_text = date.text;
  vl::ocr::ConfidenceInfo date_info = date.info;
  high_rejectors_[kIssueDate]->Reject(date_text, date_info);
  const CalendarDate today = clock_();
  ReadIssueDate(result, date_text, today.day, today.month, today.year);
  done_[kIssueDate] = date.is_final && result.issue_date.accepted;
  result.issue_date.confidence = date.info.GetConfidence();

  result.authority = StringField();
  // The value is the integrated text, while acceptance and confidence come from the high
  // rejector's judged copy.
  const vl::ocr::IntegrationResult authority = integrators_[kAuthority]->GetResult();
  result.authority.value = authority.text.ToUtf8();
  vl::ocr::OcrString authority_text = authority.text;
  vl::ocr::ConfidenceInfo authority_info = authority.info;
  high_rejectors_[kAuthority]->Reject(authority_text, authority_info);
  result.authority.accepted = Accepted(authority_text);
  result.authority.confidence = authority_info.GetConfidence();

  result.authority_code = CodeField();
  const vl::ocr::IntegrationResult code = integrators_[kCode]->GetResult();
  // Without exactly six cells, the code stays a default CodeField and the authority's and code's
  // done flags keep their previous values.
  if (code.text.cells.size() != 6) return 0;
  int digits[6];
  for (size_t i = 0; i < 6; ++i) {
    const vl::ocr::OcrCell best = code.text.cells[i].SortedCopy();
    // A cell that is not a digit leaves the code unread.
    if (best.variants.empty() || best.variants[0].code < '0' || best.variants[0].code > '9')
      return 0;
    digits[i] = best.variants[0].code - '0';
  }
  // For example, the digits 7, 7, 0, 0, 0, 1 give a first_part of 770 and a second_part of 1.
  result.authority_code.first_part = 100 * digits[0] + 10 * digits[1] + digits[2];
  result.authority_code.second_part = 100 * digits[3] + 10 * digits[4] + digits[5];
  vl::ocr::OcrString code_text = code.text;
  vl::ocr::ConfidenceInfo code_info = code.info;
  high_rejectors_[kCode]->Reject(code_text, code_info);
  result.authority_code.accepted = Accepted(code_text);
  // The authority and its code are read together, so they are done together.
  const bool done = authority.is_final && code.is_final && result.authority_code.accepted &&
                    result.authority.accepted;
  done_[kAuthority] = done;
  done_[kCode] = done;
  result.authority_code.confidence = code_info.GetConfidence();
  return 0;
}

}  // namespace psp
