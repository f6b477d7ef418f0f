// The reader of the passport's personal-data page ("page3"): surname (one or
// two lines), name, patronymic, gender, birth date and birth place (up to
// three lines).
//
// Configuration (the "page3_recognizer" node; file names relative to the
// folder, each read by its family's factory):
//   "data_segmentator"                       vertical segmentator
//   "line_segm_extra_pad_x_px", "..._y_px"   ints in [0, 65536], default 0:
//                                            widening of the cells before
//                                            the second reading
//   "fio_line_segmentator", "gender_line_segmentator"   line segmentators
//   "fio_ocr_engine", "gender_ocr_engine"    OCR engines
//   "symdig_recognizer", "date_recognizer"   field-line recogniser files
//   "trigram_name_postprocessor", "trigram_surname_postprocessor",
//   "trigram_patronymic_postprocessor"       post-processors
//   "surname_integrator", "name_integrator", "patronymic_integrator",
//   "gender_integrator", "birthdate_integrator", "birthplace_integrator"
//   "symbol_highlighter"
//   "<field>_low_rejector" and "<field>_high_rejector" for the six fields
//   "surname_postprocessor", "name_postprocessor",
//   "patronymic_postprocessor", "birthplace_postprocessor"   optional
//   "pspdeshearer"                           obliqueness detector settings,
//                                            with "page3_fio", "page3_other"
// Every failure, a field-line recogniser that does not configure included,
// throws std::runtime_error "Failed to configure Page3Recognizer".
//
// The page's fields are read and integrated in the order surname, name,
// patronymic, gender, birth date, birth place; the frame
// (passport/page_reader.h) runs RecognizeData and says which lock guards
// what. The fio lines share one line segmentator and one OCR engine, whose
// readings keep their state per call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/debug_channel.h"
#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/obliqueness_detector.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"
#include "passport/date_reader.h"
#include "passport/page_reader.h"
#include "passport/psp_records.h"
#include "segmentation/line_segmentator.h"

namespace psp {

class Page3Recognizer : public PageReader {
 public:
  enum ZoneIndex : int {
    SURNAME0_INDEX = 0,
    SURNAME1_INDEX = 1,
    NAME_INDEX = 2,
    PATRONYMIC_INDEX = 3,
    GENDER_INDEX = 4,
    BIRTHDATE_INDEX = 5,
    BPLACE0_INDEX = 6,
    BPLACE1_INDEX = 7,
    BPLACE2_INDEX = 8,
  };
  static constexpr int kZoneCount = 9;
  static constexpr int kFieldCount = 6;
  // The data zone's height at which the lines are read.
  static constexpr int kZoneHeight = 800;
  // The part of the zone right of this column and in its top third is
  // painted over with the zone's mean before segmentation.
  static constexpr int kMaskLeft = 215;

  // Throws std::runtime_error "Failed to configure Page3Recognizer". Today's
  // date for the birth date's bounds comes from `clock`.
  Page3Recognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                  DateClock clock = LocalCalendarDate);
  ~Page3Recognizer() override;

  // The reading goes to the field's integrator unchanged. Return 0.
  int IntegrateSurname(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                       double weight);
  int IntegrateName(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                    double weight);
  int IntegratePatronymic(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                          double weight);
  int IntegrateGender(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                      double weight);
  // A date of 8 cells, or of 10 without its separators (positions 2 and 5);
  // other lengths are ignored. Returns 0.
  int IntegrateBirthdate(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                         double weight);

  // Writes the six fields from the integrators and updates the done flags.
  // Returns 0.
  int FillRecogitionResult(RecognitionResult& result) override;

  static std::string GetLineName(int zone_index);

  // The fields in the order they are read and integrated.
  enum Field : int {
    kSurname = 0,
    kName = 1,
    kPatronymic = 2,
    kGender = 3,
    kBirthdate = 4,
    kBirthplace = 5,
  };
  bool IsDone(Field field) const { return done_[field]; }

 private:
  static const PageLayout& Layout();
  // Paints the zone's top right over with its mean.
  int PrepareZone(RaxImg& zone) override;
  // The fio slant, and the other lines' at two thirds of their own.
  std::vector<vl::ocr::LineObliqueness> EstimateSlants() override;
  // The birth date and place by the field-line recognisers; the other lines
  // by their line segmentator and OCR engine, a weakly segmented gender line
  // not at all.
  int ReadLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info, int zone_index,
               const LineImage& line) override;
  void PostStep(int field, Readings& readings) override;

  std::unique_ptr<vl::ocr::Postprocessor> name_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> patronymic_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> surname_postprocessor_;
  std::unique_ptr<vl::linesgm::LineSegmentator> fio_line_segmentator_;
  std::unique_ptr<vl::linesgm::LineSegmentator> gender_line_segmentator_;
  std::unique_ptr<vl::ocr::OcrEngine> fio_ocr_engine_;
  std::unique_ptr<vl::ocr::OcrEngine> gender_ocr_engine_;
  std::unique_ptr<vl::ocr::Postprocessor> birthplace_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> trigram_name_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> trigram_surname_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> trigram_patronymic_postprocessor_;
  vl::DebugChannel debug_{"PassportRecog::Page3Recognizer"};
  vl::DebugChannel lines_debug_{"PassportRecog::Page3Recognizer::Lines"};
  vl::DebugChannel obliqueness_debug_{"PassportRecog::Page3Recognizer::Obliqueness"};
};

}  // namespace psp
