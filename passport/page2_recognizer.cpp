#include "passport/page2_recognizer.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "foundation/rax_err.h"
#include "passport/psp_utils.h"

namespace psp {
namespace {

constexpr const char* kSegmentatorFields[Page2Recognizer::kZoneCount] = {
    "authority0", "authority1", "authority2", "issue_date", "authority_code"};
constexpr const char* kZoneNames[Page2Recognizer::kZoneCount] = {
    "AUTHORITY0", "AUTHORITY1", "AUTHORITY2", "ISSUE_DATE", "AUTHORITY_CODE"};
constexpr char kSlantGroup[] = "page2_full";

bool Accepted(const vl::ocr::OcrString& text) {
  return text.TestFlags(vl::ocr::OcrString::accepted);
}

}  // namespace

Page2Recognizer::Page2Recognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                                 DateClock clock)
    : clock_(std::move(clock)) {
  try {
    auto file = [&](const char* key) { return JoinFilePath(folder, node[key].GetString()); };
    auto require = [](bool present, const char* message) {
      if (!present) throw std::runtime_error(message);
    };
    data_segmentator_ = vsg::CreateVerticalSegmentatorFromFile(file("data_segmentator"));
    require(data_segmentator_ != nullptr, "Cannot configure page2 segmentators");
    pad_x_ = node["line_segm_extra_pad_x_px"].GetIntOrDefault(0);
    pad_y_ = node["line_segm_extra_pad_y_px"].GetIntOrDefault(0);
    code_line_segmentator_ =
        vl::linesgm::CreateLineSegmentatorFromFile(file("code_line_segmentator"));
    require(code_line_segmentator_ != nullptr, "Cannot configure page2 segmentators");
    code_ocr_engine_ = vl::ocr::CreateOcrEngineFromFile(file("authority_code_ocr_engine"));
    require(code_ocr_engine_ != nullptr, "Cannot configure page2 ocr engines");
    // A field-line recogniser that did not configure has no readers.
    symdig_recognizer_ = std::make_unique<FieldRecognizer>();
    require(symdig_recognizer_->Configure(file("symdig_recognizer")) == 0,
            "Cannot configure page2 field recognizers");
    date_recognizer_ = std::make_unique<FieldRecognizer>();
    require(date_recognizer_->Configure(file("date_recognizer")) == 0,
            "Cannot configure page2 field recognizers");
    authority_integrator_ = vl::ocr::CreateIntegratorFromFile(file("authority_integrator"));
    authority_code_integrator_ =
        vl::ocr::CreateIntegratorFromFile(file("authority_code_integrator"));
    issue_date_integrator_ = vl::ocr::CreateIntegratorFromFile(file("issue_date_integrator"));
    require(authority_integrator_ && authority_code_integrator_ && issue_date_integrator_,
            "Cannot configure page2 integrators");
    symbol_highlighter_ = vl::ocr::CreateHighlighterFromFile(file("symbol_highlighter"));
    require(symbol_highlighter_ != nullptr, "Cannot load page2 symbol highlighter");
    authority_code_low_rejector_ =
        vl::ocr::CreateRejectorFromFile(file("authority_code_low_rejector"));
    authority_low_rejector_ = vl::ocr::CreateRejectorFromFile(file("authority_low_rejector"));
    issue_date_low_rejector_ = vl::ocr::CreateRejectorFromFile(file("issue_date_low_rejector"));
    authority_code_high_rejector_ =
        vl::ocr::CreateRejectorFromFile(file("authority_code_high_rejector"));
    authority_high_rejector_ = vl::ocr::CreateRejectorFromFile(file("authority_high_rejector"));
    issue_date_high_rejector_ = vl::ocr::CreateRejectorFromFile(file("issue_date_high_rejector"));
    require(authority_code_low_rejector_ && authority_low_rejector_ && issue_date_low_rejector_ &&
                authority_code_high_rejector_ && authority_high_rejector_ &&
                issue_date_high_rejector_,
            "Cannot load page2 rejectors");
    if (node.HasChild("authority_postprocessor"))
      authority_postprocessor_ =
          vl::ocr::CreatePostprocessorFromFile(file("authority_postprocessor"));
    vl::yajl::Document deshearer;
    deshearer.Parse(file("pspdeshearer").GetTextFileContent());
    obliqueness_detector_ = std::make_unique<vl::ocr::ObliquenessDetector>(deshearer.GetRoot());
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to configure Page2Recognizer");
  }
}

Page2Recognizer::~Page2Recognizer() = default;

std::string Page2Recognizer::GetLineName(int zone_index) {
  if (zone_index < 0 || zone_index >= kZoneCount) return "UNDEFINED";
  return kZoneNames[zone_index];
}

bool Page2Recognizer::GetLineGeometry(int zone_index, LineCall& call, vsg::FieldData& record,
                                      FieldRects*& rects) {
  if (zone_index < 0 || zone_index >= kZoneCount) return false;
  record = call.records[static_cast<size_t>(zone_index)];
  const Field field = zone_index <= AUTHORITY2_INDEX    ? kAuthority
                      : zone_index == ISSUE_DATE_INDEX ? kIssueDate
                                                        : kCode;
  rects = &call.rects[field];
  return true;
}

void Page2Recognizer::MeasureLineObliqueness(const RaxImg& red_snapshot,
                                             const TplRecognizer& tpl_recognizer, int doc_index,
                                             int zone_index, int zone_height) {
  const vsg::FieldData record = data_segmentator_->GetField(kSegmentatorFields[zone_index]);
  detail::MeasureSlant(*obliqueness_detector_, kSlantGroup, kZoneNames[zone_index], record,
                       red_snapshot, tpl_recognizer, doc_index, zone_height, kZoneHeight);
}

int Page2Recognizer::RecognizeLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info,
                                   const RaxImg& red_snapshot,
                                   const TplRecognizer& tpl_recognizer, int doc_index,
                                   int zone_index, const vl::ocr::LineObliqueness& obliqueness,
                                   LineCall& call) {
  vsg::FieldData record;
  FieldRects* rects = nullptr;
  if (!GetLineGeometry(zone_index, call, record, rects)) return 0;
  RaxImg line{};
  RaxImgGuard line_guard(&line);
  double scale = 0.0;
  int status = detail::PrepareLine(line, scale, record, rects->lines, red_snapshot,
                                   tpl_recognizer, doc_index, call.zone_height, kZoneHeight,
                                   obliqueness);
  if (status <= 0) return status;

  if (zone_index <= AUTHORITY2_INDEX || zone_index == ISSUE_DATE_INDEX) {
    FieldRecognizer& reader =
        zone_index == ISSUE_DATE_INDEX ? *date_recognizer_ : *symdig_recognizer_;
    vl::ocr::OcrString read;
    status = reader.Recognize(read, line);
    if (status < 0) return status;
    out = read.Sorted();
    return 0;
  }

  vl::ocr::OcrString cells;
  code_line_segmentator_->Process(cells, c_info, &line, nullptr);
  if (call.pad_x > 0 || call.pad_y > 0) ExpandCellRects(cells, line, call.pad_x, call.pad_y);
  return detail::ReadCells(out, rects->chars, cells, line, *code_ocr_engine_, scale,
                           vl::pnt2<int>(record.rect.x, record.rect.y));
}

int Page2Recognizer::RecognizeData(const RaxImg& gray_image, const RaxImg& red_snapshot,
                                   const TplRecognizer& tpl_recognizer, int doc_index,
                                   const vl::ocr::ConfidenceInfo& c_info) {
  std::unique_lock<std::recursive_mutex> hold(lock_);
  if (in_use_.exchange(true)) return BAD_STATE;
  detail::InUseMark in_use(in_use_);

  // Under the lock: the zone, its lines and their slant, copied for the
  // tasks.
  LineCall call;
  vl::ocr::LineObliqueness obliqueness;
  bool read_issue_date = false;
  bool read_authority = false;
  try {
    std::pair<int, int> size;
    int status = tpl_recognizer.GetZoneSize(size, "data", doc_index);
    if (status < 0) return status;
    zone_width_ = size.first;
    zone_height_ = size.second;
    for (FieldRects& r : rects_) r = FieldRects();

    RaxImg zone{};
    RaxImgGuard zone_guard(&zone);
    status = CloneResizedRaxImagePrototype(&zone, &gray_image, zone_width_, zone_height_);
    if (status < 0) return status;
    status = tpl_recognizer.ExtractZoneImage(&zone, "data", &gray_image, doc_index);
    if (status < 0) return status;
    double confidence = 0.0;
    data_segmentator_->Process(zone, confidence);
    if (!(confidence > 0.0)) return 0;

    for (int i = 0; i < kZoneCount; ++i)
      MeasureLineObliqueness(red_snapshot, tpl_recognizer, doc_index, i, zone_height_);
    obliqueness = obliqueness_detector_->EstimateGroupObliqueness(kSlantGroup);

    for (int i = 0; i < kZoneCount; ++i)
      call.records[static_cast<size_t>(i)] = data_segmentator_->GetField(kSegmentatorFields[i]);
    call.zone_width = zone_width_;
    call.zone_height = zone_height_;
    call.pad_x = pad_x_;
    call.pad_y = pad_y_;
    read_issue_date = !issue_date_done_;
    read_authority = !authority_done_;
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
  hold.unlock();

  // Without the lock: the line tasks, on copies only.
  vl::ocr::OcrString issue_date, authority, authority_code;
  vl::ocr::ConfidenceInfo issue_date_c_info = c_info;
  vl::ocr::ConfidenceInfo authority_c_info = c_info;
  vl::ocr::ConfidenceInfo authority_code_c_info = c_info;
  std::vector<vl::ocr::OcrString> authorities(3);
  std::vector<vl::ocr::ConfidenceInfo> authorities_c_info(3);
  // The calls as the error texts quote them.
  auto RecognizeLine = [this, &call](vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& info,
                                     const RaxImg& red, const TplRecognizer& tpl, int doc,
                                     int zone, const vl::ocr::LineObliqueness& slant) {
    return this->RecognizeLine(out, info, red, tpl, doc, zone, slant, call);
  };
  try {
    tbb::this_task_arena::isolate([&] {
      tbb::task_group tasks;
      if (read_issue_date)
        tasks.run([&] {
          RAX_CHECK(RecognizeLine(issue_date, issue_date_c_info, red_snapshot, tpl_recognizer,
                                  doc_index, ISSUE_DATE_INDEX, obliqueness));
        });
      if (read_authority) {
        tasks.run([&] {
          RAX_CHECK(RecognizeLine(authorities[0], authorities_c_info[0], red_snapshot,
                                  tpl_recognizer, doc_index, AUTHORITY0_INDEX, obliqueness));
          RAX_CHECK(RecognizeLine(authorities[1], authorities_c_info[1], red_snapshot,
                                  tpl_recognizer, doc_index, AUTHORITY1_INDEX, obliqueness));
          RAX_CHECK(RecognizeLine(authorities[2], authorities_c_info[2], red_snapshot,
                                  tpl_recognizer, doc_index, AUTHORITY2_INDEX, obliqueness));
        });
        tasks.run([&] {
          RAX_CHECK(RecognizeLine(authority_code, authority_code_c_info, red_snapshot,
                                  tpl_recognizer, doc_index, AUTHORITY_CODE_INDEX, obliqueness));
        });
      }
      tasks.wait();
    });
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }

  // Under the lock again: the readings integrated in a fixed order.
  hold.lock();
  rects_ = std::move(call.rects);
  try {
    IntegrateReadings(issue_date, issue_date_c_info, read_issue_date, authority, authority_c_info,
                      authorities, authorities_c_info, authority_code, authority_code_c_info,
                      read_authority);
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
  return 0;
}

void Page2Recognizer::IntegrateReadings(
    vl::ocr::OcrString& issue_date, vl::ocr::ConfidenceInfo& issue_date_c_info,
    bool read_issue_date, vl::ocr::OcrString& authority, vl::ocr::ConfidenceInfo& authority_c_info,
    std::vector<vl::ocr::OcrString>& authorities,
    std::vector<vl::ocr::ConfidenceInfo>& authorities_c_info, vl::ocr::OcrString& authority_code,
    vl::ocr::ConfidenceInfo& authority_code_c_info, bool read_authority) {
  if (read_issue_date) {
    symbol_highlighter_->Highlight(issue_date, issue_date_c_info);
    issue_date_low_rejector_->Reject(issue_date, issue_date_c_info);
    const bool is_issue_date_accepted = Accepted(issue_date);
    IntegrateIssueDate(issue_date, issue_date_c_info, is_issue_date_accepted ? 1.0 : 0.1);
  }
  if (!read_authority) return;
  RAX_CHECK(utils::MergeOcrStrings(authority, authorities));
  vl::ocr::ConfidenceInfo::AddAverageEntry(authority_c_info, authorities_c_info);
  authority_low_rejector_->Reject(authority, authority_c_info);

  const bool is_authority_accepted = Accepted(authority);
  symbol_highlighter_->Highlight(authority_code, authority_code_c_info);
  authority_code_low_rejector_->Reject(authority_code, authority_code_c_info);
  const bool is_authority_code_accepted = Accepted(authority_code);
  if (authority_postprocessor_) {
    vl::ocr::OcrFieldCollection fields;
    fields.GetField("authority") = vl::ocr::OcrField(authority, authority_c_info);
    fields.GetField("authority_code") = vl::ocr::OcrField(authority_code, authority_code_c_info);
    authority_postprocessor_->Postprocess(fields);
    authority = fields.GetField("authority").GetOcrString();
    authority_c_info = fields.GetField("authority").GetConfidenceInfo();
    authority_code = fields.GetField("authority_code").GetOcrString();
    authority_code_c_info = fields.GetField("authority_code").GetConfidenceInfo();
  }
  authority_integrator_->AddString(authority, authority_c_info,
                                   is_authority_accepted ? 1.0 : 0.1);
  IntegrateAuthorityCode(authority_code, authority_code_c_info,
                         is_authority_code_accepted ? 1.0 : 0.1);
}

int Page2Recognizer::IntegrateAuthorityCode(const vl::ocr::OcrString& text,
                                            const vl::ocr::ConfidenceInfo& info, double weight) {
  vl::ocr::OcrString kept;
  if (detail::KeepDigits(kept, text, 6, 7, {0, 1, 2, 4, 5, 6}))
    authority_code_integrator_->AddString(kept, info, weight);
  return 0;
}

int Page2Recognizer::IntegrateIssueDate(const vl::ocr::OcrString& text,
                                        const vl::ocr::ConfidenceInfo& info, double weight) {
  vl::ocr::OcrString kept;
  if (detail::KeepDigits(kept, text, 8, 10, {0, 1, 3, 4, 6, 7, 8, 9}))
    issue_date_integrator_->AddString(kept, info, weight);
  return 0;
}

int Page2Recognizer::FillRecogitionResult(RecognitionResult& result) {
  // Issue date: the high rejector's verdict becomes the date's acceptance.
  result.issue_date = DateField();
  const vl::ocr::IntegrationResult date = issue_date_integrator_->GetResult();
  vl::ocr::OcrString date_text = date.text;
  vl::ocr::ConfidenceInfo date_info = date.info;
  issue_date_high_rejector_->Reject(date_text, date_info);
  const CalendarDate today = clock_();
  ReadIssueDate(result, date_text, today.day, today.month, today.year);
  issue_date_done_ = date.is_final && result.issue_date.accepted;
  result.issue_date.confidence = date.info.GetConfidence();

  result.authority = StringField();
  const vl::ocr::IntegrationResult authority = authority_integrator_->GetResult();
  result.authority.value = authority.text.ToUtf8();
  vl::ocr::OcrString authority_text = authority.text;
  vl::ocr::ConfidenceInfo authority_info = authority.info;
  authority_high_rejector_->Reject(authority_text, authority_info);
  result.authority.accepted = Accepted(authority_text);
  result.authority.confidence = authority_info.GetConfidence();

  result.authority_code = CodeField();
  const vl::ocr::IntegrationResult code = authority_code_integrator_->GetResult();
  if (code.text.cells.size() != 6) return 0;
  int digits[6];
  for (size_t i = 0; i < 6; ++i) {
    const vl::ocr::OcrCell best = code.text.cells[i].SortedCopy();
    // A cell that is not a digit leaves the code unread.
    if (best.variants.empty() || best.variants[0].code < '0' || best.variants[0].code > '9')
      return 0;
    digits[i] = best.variants[0].code - '0';
  }
  result.authority_code.first_part = 100 * digits[0] + 10 * digits[1] + digits[2];
  result.authority_code.second_part = 100 * digits[3] + 10 * digits[4] + digits[5];
  vl::ocr::OcrString code_text = code.text;
  vl::ocr::ConfidenceInfo code_info = code.info;
  authority_code_high_rejector_->Reject(code_text, code_info);
  result.authority_code.accepted = Accepted(code_text);
  authority_done_ = authority.is_final && code.is_final && result.authority_code.accepted &&
                    result.authority.accepted;
  result.authority_code.confidence = code_info.GetConfidence();
  return 0;
}

int Page2Recognizer::FillSegmentationResult(SegmentationResult& segmentation,
                                            const vl::quad2<double>& data_quadrangle) const {
  for (int f = 0; f < 3; ++f) {
    const FieldRects& r = rects_[static_cast<size_t>(f)];
    detail::MapRects(segmentation.lists[SegmentationResult::kAuthorityLine + f], r.lines,
                     zone_width_, zone_height_, data_quadrangle);
    detail::MapRects(segmentation.lists[SegmentationResult::kAuthorityChars + f], r.chars,
                     zone_width_, zone_height_, data_quadrangle);
  }
  return 0;
}

int Page2Recognizer::InitSession() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  authority_integrator_->Reset();
  authority_code_integrator_->Reset();
  issue_date_integrator_->Reset();
  authority_done_ = false;
  issue_date_done_ = false;
  obliqueness_detector_->ClearGroups();
  return 0;
}

}  // namespace psp
