#include "passport/page3_recognizer.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "foundation/rax_err.h"
#include "image/resample/resample.h"
#include "passport/psp_utils.h"

namespace psp {
namespace {

constexpr const char* kSegmentatorFields[Page3Recognizer::kZoneCount] = {
    "surname0", "surname1", "name", "patronymic", "gender",
    "birthdate", "birthplace0", "birthplace1", "birthplace2"};
constexpr const char* kZoneNames[Page3Recognizer::kZoneCount] = {
    "SURNAME0", "SURNAME1", "NAME", "PATRONYMIC", "GENDER",
    "BIRTHDATE", "BPLACE0", "BPLACE1", "BPLACE2"};
constexpr const char* kFieldNames[Page3Recognizer::kFieldCount] = {
    "surname", "name", "patronymic", "gender", "birthdate", "birthplace"};
constexpr char kFioGroup[] = "page3_fio";
constexpr char kOtherGroup[] = "page3_other";
// A gender line segmented with less confidence is not read.
constexpr double kMinGenderSegmentation = 0.5;
// The margin by which one gender's confidence must beat the other's.
constexpr double kGenderMargin = 0.7;

bool Accepted(const vl::ocr::OcrString& text) {
  return text.TestFlags(vl::ocr::OcrString::accepted);
}

Page3Recognizer::Field FieldOf(int zone_index) {
  switch (zone_index) {
    case Page3Recognizer::SURNAME0_INDEX:
    case Page3Recognizer::SURNAME1_INDEX:
      return Page3Recognizer::kSurname;
    case Page3Recognizer::NAME_INDEX:
      return Page3Recognizer::kName;
    case Page3Recognizer::PATRONYMIC_INDEX:
      return Page3Recognizer::kPatronymic;
    case Page3Recognizer::GENDER_INDEX:
      return Page3Recognizer::kGender;
    case Page3Recognizer::BIRTHDATE_INDEX:
      return Page3Recognizer::kBirthdate;
    default:
      return Page3Recognizer::kBirthplace;
  }
}

}  // namespace

Page3Recognizer::Page3Recognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                                 DateClock clock)
    : clock_(std::move(clock)) {
  try {
    auto file = [&](const std::string& key) {
      return JoinFilePath(folder, node[key].GetString());
    };
    auto require = [](bool present, const char* message) {
      if (!present) throw std::runtime_error(message);
    };
    data_segmentator_ = vsg::CreateVerticalSegmentatorFromFile(file("data_segmentator"));
    require(data_segmentator_ != nullptr, "Cannot configure page3 segmentators");
    pad_x_ = node["line_segm_extra_pad_x_px"].GetIntOrDefault(0);
    pad_y_ = node["line_segm_extra_pad_y_px"].GetIntOrDefault(0);
    fio_line_segmentator_ =
        vl::linesgm::CreateLineSegmentatorFromFile(file("fio_line_segmentator"));
    gender_line_segmentator_ =
        vl::linesgm::CreateLineSegmentatorFromFile(file("gender_line_segmentator"));
    require(fio_line_segmentator_ && gender_line_segmentator_,
            "Cannot configure page3 segmentators");
    fio_ocr_engine_ = vl::ocr::CreateOcrEngineFromFile(file("fio_ocr_engine"));
    gender_ocr_engine_ = vl::ocr::CreateOcrEngineFromFile(file("gender_ocr_engine"));
    require(fio_ocr_engine_ && gender_ocr_engine_, "Cannot configure page3 ocr engines");
    // A field-line recogniser that did not configure has no readers.
    symdig_recognizer_ = std::make_unique<FieldRecognizer>();
    require(symdig_recognizer_->Configure(file("symdig_recognizer")) == 0,
            "Cannot configure page3 field recognizers");
    date_recognizer_ = std::make_unique<FieldRecognizer>();
    require(date_recognizer_->Configure(file("date_recognizer")) == 0,
            "Cannot configure page3 field recognizers");
    trigram_name_postprocessor_ =
        vl::ocr::CreatePostprocessorFromFile(file("trigram_name_postprocessor"));
    trigram_surname_postprocessor_ =
        vl::ocr::CreatePostprocessorFromFile(file("trigram_surname_postprocessor"));
    trigram_patronymic_postprocessor_ =
        vl::ocr::CreatePostprocessorFromFile(file("trigram_patronymic_postprocessor"));
    require(trigram_name_postprocessor_ && trigram_surname_postprocessor_ &&
                trigram_patronymic_postprocessor_,
            "Cannot configure page3 postprocessors");
    bool all = true;
    for (int f = 0; f < kFieldCount; ++f) {
      integrators_[f] =
          vl::ocr::CreateIntegratorFromFile(file(std::string(kFieldNames[f]) + "_integrator"));
      all = all && integrators_[f] != nullptr;
    }
    require(all, "Cannot configure page3 integrators");
    symbol_highlighter_ = vl::ocr::CreateHighlighterFromFile(file("symbol_highlighter"));
    require(symbol_highlighter_ != nullptr, "Cannot load page3 symbol highlighter");
    for (int f = 0; f < kFieldCount; ++f) {
      low_rejectors_[f] =
          vl::ocr::CreateRejectorFromFile(file(std::string(kFieldNames[f]) + "_low_rejector"));
      all = all && low_rejectors_[f] != nullptr;
    }
    for (int f = 0; f < kFieldCount; ++f) {
      high_rejectors_[f] =
          vl::ocr::CreateRejectorFromFile(file(std::string(kFieldNames[f]) + "_high_rejector"));
      all = all && high_rejectors_[f] != nullptr;
    }
    require(all, "Cannot load page3 rejectors");
    auto optional = [&](const char* key) -> std::unique_ptr<vl::ocr::Postprocessor> {
      if (!node.HasChild(key)) return nullptr;
      return vl::ocr::CreatePostprocessorFromFile(file(key));
    };
    surname_postprocessor_ = optional("surname_postprocessor");
    name_postprocessor_ = optional("name_postprocessor");
    patronymic_postprocessor_ = optional("patronymic_postprocessor");
    birthplace_postprocessor_ = optional("birthplace_postprocessor");
    vl::yajl::Document deshearer;
    deshearer.Parse(file("pspdeshearer").GetTextFileContent());
    obliqueness_detector_ = std::make_unique<vl::ocr::ObliquenessDetector>(deshearer.GetRoot());
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to configure Page3Recognizer");
  }
}

Page3Recognizer::~Page3Recognizer() = default;

std::string Page3Recognizer::GetLineName(int zone_index) {
  if (zone_index < 0 || zone_index >= kZoneCount) return "UNDEFINED";
  return kZoneNames[zone_index];
}

bool Page3Recognizer::GetLineGeometry(int zone_index, LineCall& call, vsg::FieldData& record,
                                      FieldRects*& rects) {
  if (zone_index < 0 || zone_index >= kZoneCount) return false;
  record = call.records[static_cast<size_t>(zone_index)];
  rects = &call.rects[FieldOf(zone_index)];
  return true;
}

void Page3Recognizer::MeasureLineObliqueness(const RaxImg& red_snapshot,
                                             const TplRecognizer& tpl_recognizer, int doc_index,
                                             int zone_index, const std::string& group,
                                             int zone_height) {
  const vsg::FieldData record = data_segmentator_->GetField(kSegmentatorFields[zone_index]);
  detail::MeasureSlant(*obliqueness_detector_, group, kZoneNames[zone_index], record,
                       red_snapshot, tpl_recognizer, doc_index, zone_height, kZoneHeight);
}

int Page3Recognizer::MaskZone(RaxImg& zone) {
  // Too narrow or too low for the painted part: nothing to paint.
  if (zone.width <= kMaskLeft || zone.height < 3) return 0;
  RaxImg mean{};
  RaxImgGuard mean_guard(&mean);
  int status = CloneResizedRaxImagePrototype(&mean, &zone, 1, 1);
  if (status < 0) return status;
  status = ScaleImage(&mean, &zone, QO_PIXEL);
  if (status < 0) return status;
  RaxImg corner{};
  status = GetRaxImageRegion(&corner, &zone, kMaskLeft, 0, zone.width - kMaskLeft,
                             zone.height / 3);
  if (status < 0) return status;
  return FillRaxImage(&corner, mean.pScan0);
}

int Page3Recognizer::SegmentLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info,
                                 const RaxImg& line, int zone_index, double scale,
                                 const vsg::FieldData& record, LineCall& call,
                                 FieldRects& rects) {
  const bool gender = zone_index == GENDER_INDEX;
  const vl::linesgm::LineSegmentator& segmentator =
      gender ? *gender_line_segmentator_ : *fio_line_segmentator_;
  vl::ocr::OcrString cells;
  segmentator.Process(cells, c_info, &line, nullptr);
  if (gender && c_info.GetLastEntry().GetValue() < kMinGenderSegmentation) return 0;
  if (call.pad_x > 0 || call.pad_y > 0) ExpandCellRects(cells, line, call.pad_x, call.pad_y);
  return detail::ReadCells(out, rects.chars, cells, line,
                           gender ? *gender_ocr_engine_ : *fio_ocr_engine_, scale,
                           vl::pnt2<int>(record.rect.x, record.rect.y));
}

int Page3Recognizer::RecognizeLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info,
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

  if (zone_index >= BIRTHDATE_INDEX) {
    FieldRecognizer& reader =
        zone_index == BIRTHDATE_INDEX ? *date_recognizer_ : *symdig_recognizer_;
    vl::ocr::OcrString read;
    status = reader.Recognize(read, line);
    if (status < 0) return status;
    out = std::move(read);
    return 0;
  }
  return SegmentLine(out, c_info, line, zone_index, scale, record, call, *rects);
}

int Page3Recognizer::RecognizeData(const RaxImg& gray_image, const RaxImg& red_image,
                                   const TplRecognizer& tpl_recognizer, int doc_index,
                                   const vl::ocr::ConfidenceInfo& c_info) {
  std::unique_lock<std::recursive_mutex> hold(lock_);
  if (in_use_.exchange(true)) return BAD_STATE;
  detail::InUseMark in_use(in_use_);
  const RaxImg& red_snapshot = red_image;

  // Under the lock: the zone, its lines and their slants, copied for the
  // tasks.
  LineCall call;
  vl::ocr::LineObliqueness group_fio;
  vl::ocr::LineObliqueness group_other;
  std::array<bool, kFieldCount> read{};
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
    status = MaskZone(zone);
    if (status < 0) return status;
    double confidence = 0.0;
    data_segmentator_->Process(zone, confidence);
    if (!(confidence > 0.0)) return 0;

    for (int i = SURNAME0_INDEX; i <= PATRONYMIC_INDEX; ++i)
      MeasureLineObliqueness(red_snapshot, tpl_recognizer, doc_index, i, kFioGroup, zone_height_);
    for (int i = GENDER_INDEX; i <= BPLACE2_INDEX; ++i)
      MeasureLineObliqueness(red_snapshot, tpl_recognizer, doc_index, i, kOtherGroup,
                             zone_height_);
    group_fio = obliqueness_detector_->EstimateGroupObliqueness(kFioGroup);
    // The other lines lean less than the names: two thirds of their own
    // estimate, and only when the names' slant could be measured.
    if (group_fio.type == 1) {
      const vl::ocr::LineObliqueness other =
          obliqueness_detector_->EstimateGroupObliqueness(kOtherGroup);
      if (other.angle != 0.0) {
        group_other.type = 1;
        group_other.angle = other.angle * 2.0 / 3.0;
      }
    }

    for (int i = 0; i < kZoneCount; ++i)
      call.records[static_cast<size_t>(i)] = data_segmentator_->GetField(kSegmentatorFields[i]);
    call.zone_width = zone_width_;
    call.zone_height = zone_height_;
    call.pad_x = pad_x_;
    call.pad_y = pad_y_;
    for (int f = 0; f < kFieldCount; ++f) read[f] = !done_[f];
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
  hold.unlock();

  // Without the lock: one task per field, on copies only.
  std::array<vl::ocr::OcrString, kFieldCount> text;
  std::array<vl::ocr::ConfidenceInfo, kFieldCount> info;
  info.fill(c_info);
  std::vector<vl::ocr::OcrString> surnames(2), birthplaces(3);
  std::vector<vl::ocr::ConfidenceInfo> surnames_c_info(2), birthplaces_c_info(3);
  vl::ocr::OcrString& name = text[kName];
  vl::ocr::ConfidenceInfo& name_c_info = info[kName];
  vl::ocr::OcrString& patronymic = text[kPatronymic];
  vl::ocr::ConfidenceInfo& patronymic_c_info = info[kPatronymic];
  vl::ocr::OcrString& gender = text[kGender];
  vl::ocr::ConfidenceInfo& gender_c_info = info[kGender];
  vl::ocr::OcrString& birthdate = text[kBirthdate];
  vl::ocr::ConfidenceInfo& birthdate_c_info = info[kBirthdate];
  // The calls as the error texts quote them.
  auto RecognizeLine = [this, &call](vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c,
                                     const RaxImg& red, const TplRecognizer& tpl, int doc,
                                     int zone, const vl::ocr::LineObliqueness& slant) {
    return this->RecognizeLine(out, c, red, tpl, doc, zone, slant, call);
  };
  try {
    tbb::this_task_arena::isolate([&] {
      tbb::task_group tasks;
      if (read[kSurname])
        tasks.run([&] {
          RAX_CHECK(RecognizeLine(surnames[0], surnames_c_info[0], red_snapshot, tpl_recognizer,
                                  doc_index, SURNAME0_INDEX, group_fio));
          RAX_CHECK(RecognizeLine(surnames[1], surnames_c_info[1], red_snapshot, tpl_recognizer,
                                  doc_index, SURNAME1_INDEX, group_fio));
        });
      if (read[kName])
        tasks.run([&] {
          RAX_CHECK(RecognizeLine(name, name_c_info, red_snapshot, tpl_recognizer, doc_index,
                                  NAME_INDEX, group_fio));
        });
      if (read[kPatronymic])
        tasks.run([&] {
          RAX_CHECK(RecognizeLine(patronymic, patronymic_c_info, red_snapshot, tpl_recognizer,
                                  doc_index, PATRONYMIC_INDEX, group_fio));
        });
      if (read[kGender])
        tasks.run([&] {
          RAX_CHECK(RecognizeLine(gender, gender_c_info, red_snapshot, tpl_recognizer, doc_index,
                                  GENDER_INDEX, group_other));
        });
      if (read[kBirthdate])
        tasks.run([&] {
          RAX_CHECK(RecognizeLine(birthdate, birthdate_c_info, red_snapshot, tpl_recognizer,
                                  doc_index, BIRTHDATE_INDEX, group_other));
        });
      if (read[kBirthplace])
        tasks.run([&] {
          RAX_CHECK(RecognizeLine(birthplaces[0], birthplaces_c_info[0], red_snapshot,
                                  tpl_recognizer, doc_index, BPLACE0_INDEX, group_other));
          RAX_CHECK(RecognizeLine(birthplaces[1], birthplaces_c_info[1], red_snapshot,
                                  tpl_recognizer, doc_index, BPLACE1_INDEX, group_other));
          RAX_CHECK(RecognizeLine(birthplaces[2], birthplaces_c_info[2], red_snapshot,
                                  tpl_recognizer, doc_index, BPLACE2_INDEX, group_other));
        });
      tasks.wait();
    });
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }

  // Under the lock again: each field's steps and integration, in field order.
  hold.lock();
  rects_ = std::move(call.rects);
  try {
    if (read[kSurname]) {
      vl::ocr::OcrString& surname = text[kSurname];
      RAX_CHECK(utils::MergeOcrStrings(surname, surnames));
      vl::ocr::ConfidenceInfo::AddAverageEntry(info[kSurname], surnames_c_info);
      trigram_surname_postprocessor_->Postprocess(surname);
      symbol_highlighter_->Highlight(surname, info[kSurname]);
      Integrate(kSurname, surname, info[kSurname]);
    }
    if (read[kName]) {
      trigram_name_postprocessor_->Postprocess(name);
      symbol_highlighter_->Highlight(name, name_c_info);
      Integrate(kName, name, name_c_info);
    }
    if (read[kPatronymic]) {
      trigram_patronymic_postprocessor_->Postprocess(patronymic);
      Integrate(kPatronymic, patronymic, patronymic_c_info);
    }
    if (read[kGender]) {
      symbol_highlighter_->Highlight(gender, gender_c_info);
      Integrate(kGender, gender, gender_c_info);
    }
    if (read[kBirthdate]) Integrate(kBirthdate, birthdate, birthdate_c_info);
    if (read[kBirthplace]) {
      vl::ocr::OcrString& birthplace = text[kBirthplace];
      RAX_CHECK(utils::MergeOcrStrings(birthplace, birthplaces));
      vl::ocr::ConfidenceInfo::AddAverageEntry(info[kBirthplace], birthplaces_c_info);
      symbol_highlighter_->Highlight(birthplace, info[kBirthplace]);
      Integrate(kBirthplace, birthplace, info[kBirthplace]);
    }
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
  return 0;
}

void Page3Recognizer::Integrate(Field field, vl::ocr::OcrString& text,
                                vl::ocr::ConfidenceInfo& info) {
  low_rejectors_[field]->Reject(text, info);
  // The weight comes from the low rejector alone: the post-processors below
  // may change the string, not its verdict.
  const double weight = Accepted(text) ? 1.0 : 0.1;
  switch (field) {
    case kSurname:
      if (surname_postprocessor_) surname_postprocessor_->Postprocess(text, info);
      break;
    case kName:
      if (name_postprocessor_) name_postprocessor_->Postprocess(text, info);
      break;
    case kPatronymic:
      if (patronymic_postprocessor_) patronymic_postprocessor_->Postprocess(text, info);
      break;
    case kBirthplace:
      if (birthplace_postprocessor_) birthplace_postprocessor_->Postprocess(text);
      break;
    case kBirthdate:
      IntegrateBirthdate(text, info, weight);
      return;
    case kGender:
      break;
  }
  integrators_[field]->AddString(text, info, weight);
}

int Page3Recognizer::IntegrateSurname(const vl::ocr::OcrString& text,
                                      const vl::ocr::ConfidenceInfo& info, double weight) {
  integrators_[kSurname]->AddString(text, info, weight);
  return 0;
}

int Page3Recognizer::IntegrateName(const vl::ocr::OcrString& text,
                                   const vl::ocr::ConfidenceInfo& info, double weight) {
  integrators_[kName]->AddString(text, info, weight);
  return 0;
}

int Page3Recognizer::IntegratePatronymic(const vl::ocr::OcrString& text,
                                         const vl::ocr::ConfidenceInfo& info, double weight) {
  integrators_[kPatronymic]->AddString(text, info, weight);
  return 0;
}

int Page3Recognizer::IntegrateGender(const vl::ocr::OcrString& text,
                                     const vl::ocr::ConfidenceInfo& info, double weight) {
  integrators_[kGender]->AddString(text, info, weight);
  return 0;
}

int Page3Recognizer::IntegrateBirthdate(const vl::ocr::OcrString& text,
                                        const vl::ocr::ConfidenceInfo& info, double weight) {
  vl::ocr::OcrString kept;
  if (detail::KeepDigits(kept, text, 8, 10, {0, 1, 3, 4, 6, 7, 8, 9}))
    integrators_[kBirthdate]->AddString(kept, info, weight);
  return 0;
}

int Page3Recognizer::FillRecogitionResult(RecognitionResult& result) {
  StringField* const text_fields[kFieldCount] = {&result.surname, &result.name,
                                                 &result.patronymic, nullptr,
                                                 nullptr, &result.birthplace};
  const CalendarDate today = clock_();
  for (int f = 0; f < kFieldCount; ++f) {
    const vl::ocr::IntegrationResult integrated = integrators_[f]->GetResult();
    vl::ocr::OcrString judged = integrated.text;
    vl::ocr::ConfidenceInfo judged_info = integrated.info;
    if (text_fields[f] != nullptr) {
      StringField& field = *text_fields[f];
      field = StringField();
      field.value = integrated.text.ToUtf8();
      high_rejectors_[f]->Reject(judged, judged_info);
      field.accepted = Accepted(judged);
      field.confidence = judged_info.GetConfidence();
      done_[f] = integrated.is_final && field.accepted;
    } else if (f == kGender) {
      result.gender = GenderField();
      if (integrated.text.HasEmptyChar()) continue;
      high_rejectors_[f]->Reject(judged, judged_info);
      result.gender.accepted = Accepted(judged);
      result.gender.confidence = judged_info.GetConfidence();
      done_[f] = integrated.is_final && result.gender.accepted;
      // A first cell with one variant has nothing to compare: unknown.
      const std::vector<vl::ocr::OcrCellVariant>& v = integrated.text.cells[0].variants;
      if (v.size() >= 2) {
        if (v[0].confidence - v[1].confidence > kGenderMargin) result.gender.gender = 2;
        else if (v[1].confidence - v[0].confidence > kGenderMargin) result.gender.gender = 1;
      }
    } else {
      result.birthdate = DateField();
      high_rejectors_[f]->Reject(judged, judged_info);
      result.birthdate.accepted = Accepted(judged);
      result.birthdate.confidence = judged_info.GetConfidence();
      ReadBirthDate(result, judged, today.day, today.month, today.year);
      done_[f] = integrated.is_final && result.birthdate.accepted;
    }
  }
  return 0;
}

int Page3Recognizer::FillSegmentationResult(SegmentationResult& segmentation,
                                            const vl::quad2<double>& data_quadrangle) const {
  for (int f = 0; f < kFieldCount; ++f) {
    const FieldRects& r = rects_[static_cast<size_t>(f)];
    detail::MapRects(segmentation.lists[SegmentationResult::kSurnameLine + f], r.lines,
                     zone_width_, zone_height_, data_quadrangle);
    detail::MapRects(segmentation.lists[SegmentationResult::kSurnameChars + f], r.chars,
                     zone_width_, zone_height_, data_quadrangle);
  }
  return 0;
}

int Page3Recognizer::InitSession() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (auto& integrator : integrators_) integrator->Reset();
  done_.fill(false);
  obliqueness_detector_->ClearGroups();
  return 0;
}

}  // namespace psp
