/*
 * Reads the page with the holder's names, gender, birthdate and birthplace through the PageReader
 * frame. Layout lists nine zones over six fields and two obliqueness groups, and EstimateSlants
 * derives the second group's slant from the first. PrepareZone paints part of each zone before
 * reading, and ReadLine picks a segmentator-and-engine pair or a field-line recogniser for each
 * zone. PostStep runs each field's post-processors around its low rejector and then integrates.
 * FillRecogitionResult judges every integrated field with its high rejector, sets the done flags
 * and derives the gender from the first cell's two leading variants.
 */
#include "passport/page3_recognizer.h"

#include <utility>

#include "image/resample/resample.h"

namespace psp {
namespace {

// A gender line segmented with less confidence is not read.
constexpr double kMinGenderSegmentation = 0.5;
// The margin by which one gender's confidence must beat the other's.
constexpr double kGenderMargin = 0.7;

}  // namespace

// Built once. The surname and the birthplace each span several zones that merge into one field.
// The obliqueness groups are page3_fio then page3_other, the order in which EstimateSlants returns
// its estimates.
const PageLayout& Page3Recognizer::Layout() {
  static const PageLayout layout{
      "Page3Recognizer",
      "page3",
      kZoneHeight,
      {{"SURNAME0", "surname0", "SURNAME0_INDEX", kSurname, 0},
       {"SURNAME1", "surname1", "SURNAME1_INDEX", kSurname, 0},
       {"NAME", "name", "NAME_INDEX", kName, 0},
       {"PATRONYMIC", "patronymic", "PATRONYMIC_INDEX", kPatronymic, 0},
       {"GENDER", "gender", "GENDER_INDEX", kGender, 1},
       {"BIRTHDATE", "birthdate", "BIRTHDATE_INDEX", kBirthdate, 1},
       {"BPLACE0", "birthplace0", "BPLACE0_INDEX", kBirthplace, 1},
       {"BPLACE1", "birthplace1", "BPLACE1_INDEX", kBirthplace, 1},
       {"BPLACE2", "birthplace2", "BPLACE2_INDEX", kBirthplace, 1}},
      {{"surname", "surnames", SegmentationResult::kSurnameLine, SegmentationResult::kSurnameChars},
       {"name", nullptr, SegmentationResult::kNameLine, SegmentationResult::kNameChars},
       {"patronymic", nullptr, SegmentationResult::kPatronymicLine,
        SegmentationResult::kPatronymicChars},
       {"gender", nullptr, SegmentationResult::kGenderLine, SegmentationResult::kGenderChars},
       {"birthdate", nullptr, SegmentationResult::kBirthdateLine,
        SegmentationResult::kBirthdateChars},
       {"birthplace", "birthplaces", SegmentationResult::kBirthplaceLine,
        SegmentationResult::kBirthplaceChars}},
      {{"page3_fio", "group_fio"}, {"page3_other", "group_other"}}};
  return layout;
}

Page3Recognizer::Page3Recognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                                 DateClock clock)
    : PageReader(Layout(), std::move(clock)) {
  // Both segmentators, both OCR engines and all three trigram post-processors are required. The
  // four others may be absent, and PostStep then skips them.
  Configure(node, folder, [this](const Settings& settings) {
    fio_line_segmentator_ =
        vl::linesgm::CreateLineSegmentatorFromFile(settings.File("fio_line_segmentator"));
    gender_line_segmentator_ =
        vl::linesgm::CreateLineSegmentatorFromFile(settings.File("gender_line_segmentator"));
    Settings::Require(fio_line_segmentator_ && gender_line_segmentator_,
                      "Cannot configure page3 segmentators");
    fio_ocr_engine_ = vl::ocr::CreateOcrEngineFromFile(settings.File("fio_ocr_engine"));
    gender_ocr_engine_ = vl::ocr::CreateOcrEngineFromFile(settings.File("gender_ocr_engine"));
    Settings::Require(fio_ocr_engine_ && gender_ocr_engine_, "Cannot configure page3 ocr engines");
    trigram_name_postprocessor_ =
        vl::ocr::CreatePostprocessorFromFile(settings.File("trigram_name_postprocessor"));
    trigram_surname_postprocessor_ =
        vl::ocr::CreatePostprocessorFromFile(settings.File("trigram_surname_postprocessor"));
    trigram_patronymic_postprocessor_ =
        vl::ocr::CreatePostprocessorFromFile(settings.File("trigram_patronymic_postprocessor"));
    Settings::Require(trigram_name_postprocessor_ && trigram_surname_postprocessor_ &&
                          trigram_patronymic_postprocessor_,
                      "Cannot configure page3 postprocessors");
    surname_postprocessor_ = settings.OptionalPostprocessor("surname_postprocessor");
    name_postprocessor_ = settings.OptionalPostprocessor("name_postprocessor");
    patronymic_postprocessor_ = settings.OptionalPostprocessor("patronymic_postprocessor");
    birthplace_postprocessor_ = settings.OptionalPostprocessor("birthplace_postprocessor");
  });
}

Page3Recognizer::~Page3Recognizer() = default;

std::string Page3Recognizer::GetLineName(int zone_index) {
  return LineName(Layout(), zone_index);
}

// Fills the zone's top third, from column kMaskLeft to the right edge, with the zone scaled down
// to one pixel. Returns 0, or the negative status of the first image call that fails.
int Page3Recognizer::PrepareZone(RaxImg& zone) {
  // Too narrow or too low for the painted part: nothing to paint.
  if (zone.width <= kMaskLeft || zone.height < 3) return 0;
  RaxImg mean{};
  RaxImgGuard mean_guard(&mean);
  // A one-by-one image in the zone's format: ScaleImage shrinks the whole zone into it, and its
  // single pixel becomes the fill value. mean_guard releases it on every return.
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

std::vector<vl::ocr::LineObliqueness> Page3Recognizer::EstimateSlants() {
  const vl::ocr::LineObliqueness group_fio =
      obliqueness_detector_->EstimateGroupObliqueness("page3_fio");
  vl::ocr::LineObliqueness group_other;
  // The other lines lean less than the names: two thirds of their own
  // estimate, and only when the names' slant could be measured.
  if (group_fio.type == 1) {
    const vl::ocr::LineObliqueness other =
        obliqueness_detector_->EstimateGroupObliqueness("page3_other");
    if (other.angle != 0.0) {
      group_other.type = 1;
      // For example, an estimate of 0.03 for the other lines becomes 0.02. When the names' type is
      // not 1 or the other estimate is zero, group_other stays a default LineObliqueness.
      group_other.angle = other.angle * 2.0 / 3.0;
    }
  }
  return {group_fio, group_other};
}

int Page3Recognizer::ReadLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info,
                              int zone_index, const LineImage& line) {
  // The birthdate is tested before the range test from BPLACE0_INDEX on. Only the gender zone gets
  // the minimum segmentation confidence, and the surname, name and patronymic lines fall through
  // to the fio pair.
  if (zone_index == BIRTHDATE_INDEX)
    return ReadFieldLine(*date_recognizer_, line.image, out, /*sorted=*/false);
  if (zone_index >= BPLACE0_INDEX)
    return ReadFieldLine(*symdig_recognizer_, line.image, out, /*sorted=*/false);
  if (zone_index == GENDER_INDEX)
    return ReadSegmentedLine(*gender_line_segmentator_, *gender_ocr_engine_, out, c_info, line,
                             kMinGenderSegmentation);
  return ReadSegmentedLine(*fio_line_segmentator_, *fio_ocr_engine_, out, c_info, line);
}

void Page3Recognizer::PostStep(int field, Readings& readings) {
  // These are references, so every post-processor below changes the reading in place before it is
  // integrated.
  vl::ocr::OcrString& text = readings[static_cast<size_t>(field)].text;
  vl::ocr::ConfidenceInfo& info = readings[static_cast<size_t>(field)].info;
  // The steps before the low rejector.
  switch (field) {
    // The surname and name are highlighted after their trigram pass; the patronymic gets only the
    // trigram pass.
    case kSurname:
      trigram_surname_postprocessor_->Postprocess(text);
      symbol_highlighter_->Highlight(text, info);
      break;
    case kName:
      trigram_name_postprocessor_->Postprocess(text);
      symbol_highlighter_->Highlight(text, info);
      break;
    case kPatronymic:
      trigram_patronymic_postprocessor_->Postprocess(text);
      break;
    case kGender:
    case kBirthplace:
      symbol_highlighter_->Highlight(text, info);
      break;
    default:
      break;
  }
  // The weight comes from the low rejector alone: the post-processors below
  // may change the string, not its verdict.
  const double weight = LowReject(field, text, info);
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
    // The birthdate has no post-processor. Its digits are integrated without separators rather
    // than as the whole string.
    case kBirthdate:
      IntegrateBirthdate(text, info, weight);
      return;
    default:
      break;
  }
  // The surname, name, patronymic, gender and birthplace reach their integrators here with the low
  // rejector's weight.
  integrators_[static_cast<size_t>(field)]->AddString(text, info, weight);
}

// Each of these Integrate methods passes the reading straight to its field's integrator with the
// given weight and returns 0.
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
  // As with the issue date, 8 cells pass as they are and 10 cells lose positions 2 and 5, so
  // "15.03.1990" becomes 15031990.
  IntegrateDigits(kBirthdate, text, info, weight, 8, 10, {0, 1, 3, 4, 6, 7, 8, 9});
  return 0;
}

int Page3Recognizer::FillRecogitionResult(RecognitionResult& result) {
  // Indexed by field. The two null entries send the gender and, by elimination, the birthdate to
  // their own branches.
  StringField* const text_fields[kFieldCount] = {&result.surname, &result.name,
                                                 &result.patronymic, nullptr,
                                                 nullptr, &result.birthplace};
  // Read once, so every field in this call sees the same date for today.
  const CalendarDate today = clock_();
  for (int f = 0; f < kFieldCount; ++f) {
    const vl::ocr::IntegrationResult integrated = integrators_[f]->GetResult();
    vl::ocr::OcrString judged = integrated.text;
    vl::ocr::ConfidenceInfo judged_info = integrated.info;
    if (text_fields[f] != nullptr) {
      StringField& field = *text_fields[f];
      field = StringField();
      // The value is the integrated text, while acceptance and confidence come from the high
      // rejector's judged copy.
      field.value = integrated.text.ToUtf8();
      high_rejectors_[f]->Reject(judged, judged_info);
      field.accepted = Accepted(judged);
      field.confidence = judged_info.GetConfidence();
      done_[f] = integrated.is_final && field.accepted;
    } else if (f == kGender) {
      result.gender = GenderField();
      // A gender with an empty cell keeps the default GenderField and leaves its done flag as it
      // was.
      if (integrated.text.HasEmptyChar()) continue;
      high_rejectors_[f]->Reject(judged, judged_info);
      result.gender.accepted = Accepted(judged);
      result.gender.confidence = judged_info.GetConfidence();
      done_[f] = integrated.is_final && result.gender.accepted;
      // A first cell with one variant has nothing to compare: unknown.
      const std::vector<vl::ocr::OcrCellVariant>& v = integrated.text.cells[0].variants;
      // The gender is 2 when the first variant beats the second by more than 0.7, and 1 the other
      // way round. For example, 0.9 against 0.1 gives 2, while 0.8 against 0.3 leaves the default.
      if (v.size() >= 2) {
        if (v[0].confidence - v[1].confidence > kGenderMargin) result.gender.gender = 2;
        else if (v[1].confidence - v[0].confidence > kGenderMargin) result.gender.gender = 1;
      }
    } else {
      result.birthdate = DateField();
      high_rejectors_[f]->Reject(judged, judged_info);
      result.birthdate.accepted = Accepted(judged);
      result.birthdate.confidence = judged_info.GetConfidence();
      // ReadBirthDate reads the judged text with today's date, after acceptance and confidence are
      // set.
      ReadBirthDate(result, judged, today.day, today.month, today.year);
      done_[f] = integrated.is_final && result.birthdate.accepted;
    }
  }
  return 0;
}

}  // namespace psp
