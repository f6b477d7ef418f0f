// The reader of the passport's personal-data page ("page3"): surname (one or
// two lines), name, patronymic, gender, birth date and birth place (up to
// three lines).
//
// Configuration (the "page3_recognizer" node; file names relative to the
// folder, each read by its family's factory):
//   "data_segmentator"                       vertical segmentator
//   "line_segm_extra_pad_x_px", "..._y_px"   ints, default 0: widening of the
//                                            cells before the second reading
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
// RecognizeData segments the data zone and measures the slants under the
// lock, reads the fields that are not done in parallel tasks without it
// (on copies of the segmentation), and integrates under the lock again. The
// fio lines share one line segmentator and one OCR engine, whose readings
// keep their state per call.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/debug_channel.h"
#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/highlighter.h"
#include "ocr/integrator.h"
#include "ocr/obliqueness_detector.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"
#include "ocr/rejector.h"
#include "passport/date_reader.h"
#include "passport/field_recognizer.h"
#include "passport/page_lines.h"
#include "passport/psp_records.h"
#include "passport/tpl_recognizer.h"
#include "segmentation/line_segmentator.h"
#include "segmentation/vertical_segmentator.h"

namespace psp {

class Page3Recognizer {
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

  // What one RecognizeData hands to its line tasks: copies of the
  // segmentation, the zone size and the paddings, and the rectangle lists
  // of the six fields, each written by one task.
  struct LineCall {
    std::array<vsg::FieldData, kZoneCount> records;
    int zone_width = 0;
    int zone_height = 0;
    int pad_x = 0;
    int pad_y = 0;
    std::array<FieldRects, kFieldCount> rects;
  };

  // Throws std::runtime_error "Failed to configure Page3Recognizer". Today's
  // date for the birth date's bounds comes from `clock`.
  Page3Recognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                  DateClock clock = LocalCalendarDate);
  virtual ~Page3Recognizer();
  Page3Recognizer(const Page3Recognizer&) = delete;
  Page3Recognizer& operator=(const Page3Recognizer&) = delete;

  // Reads the data zone of match `doc_index`. 0 on success, also when the
  // zone holds no lines; a failed zone or image call's status; -4 for an
  // exception while segmenting, measuring slants, reading or integrating;
  // -7 when another RecognizeData of this object is still running.
  int RecognizeData(const RaxImg& gray_image, const RaxImg& red_image,
                    const TplRecognizer& tpl_recognizer, int doc_index,
                    const vl::ocr::ConfidenceInfo& c_info);

  // Reads one line into `out` with the call's copies (the fio and gender
  // lines append their cells, the others replace it); a missing line, or a
  // gender line segmented with a confidence under 0.5, returns 0 and leaves
  // `out` alone. 0 or a failed zone or image call's status.
  int RecognizeLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info,
                    const RaxImg& red_snapshot, const TplRecognizer& tpl_recognizer,
                    int doc_index, int zone_index, const vl::ocr::LineObliqueness& obliqueness,
                    LineCall& call);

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
  int FillRecogitionResult(RecognitionResult& result);
  // The last snapshot's rectangles mapped onto the data zone's quadrangle,
  // appended to lists 0-5 and 11-16. Returns 0.
  int FillSegmentationResult(SegmentationResult& segmentation,
                             const vl::quad2<double>& data_quadrangle) const;
  // Empties the integrators, clears the done flags and forgets every slant
  // measurement. Returns 0.
  int InitSession();

  static std::string GetLineName(int zone_index);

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
  static bool GetLineGeometry(int zone_index, LineCall& call, vsg::FieldData& record,
                              FieldRects*& rects);
  void MeasureLineObliqueness(const RaxImg& red_snapshot, const TplRecognizer& tpl_recognizer,
                              int doc_index, int zone_index, const std::string& group,
                              int zone_height);
  // The line segmentator's cells, each read again unless certain.
  int SegmentLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info, const RaxImg& line,
                  int zone_index, double scale, const vsg::FieldData& record, LineCall& call,
                  FieldRects& rects);
  // Paints the zone's top right over with its mean.
  static int MaskZone(RaxImg& zone);
  // One field's low rejection and integration, after its own steps.
  void Integrate(Field field, vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info);

  std::unique_ptr<vl::ocr::Postprocessor> name_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> patronymic_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> surname_postprocessor_;
  std::recursive_mutex lock_;
  std::atomic<bool> in_use_{false};
  DateClock clock_;
  std::unique_ptr<vsg::VerticalSegmentator> data_segmentator_;
  int32_t pad_x_ = 0;
  int32_t pad_y_ = 0;
  std::unique_ptr<vl::linesgm::LineSegmentator> fio_line_segmentator_;
  std::unique_ptr<vl::linesgm::LineSegmentator> gender_line_segmentator_;
  std::unique_ptr<vl::ocr::OcrEngine> fio_ocr_engine_;
  std::unique_ptr<vl::ocr::OcrEngine> gender_ocr_engine_;
  std::unique_ptr<FieldRecognizer> symdig_recognizer_;
  std::unique_ptr<FieldRecognizer> date_recognizer_;
  std::array<std::unique_ptr<vl::ocr::Integrator>, kFieldCount> integrators_;
  std::array<bool, kFieldCount> done_{};
  std::unique_ptr<vl::ocr::Postprocessor> birthplace_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> trigram_name_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> trigram_surname_postprocessor_;
  std::unique_ptr<vl::ocr::Postprocessor> trigram_patronymic_postprocessor_;
  std::unique_ptr<vl::ocr::Highlighter> symbol_highlighter_;
  std::array<std::unique_ptr<vl::ocr::Rejector>, kFieldCount> low_rejectors_;
  std::array<std::unique_ptr<vl::ocr::Rejector>, kFieldCount> high_rejectors_;
  std::unique_ptr<vl::ocr::ObliquenessDetector> obliqueness_detector_;
  int zone_width_ = 0;
  int zone_height_ = 0;
  std::array<FieldRects, kFieldCount> rects_;
  vl::DebugChannel debug_{"PassportRecog::Page3Recognizer"};
  vl::DebugChannel lines_debug_{"PassportRecog::Page3Recognizer::Lines"};
  vl::DebugChannel obliqueness_debug_{"PassportRecog::Page3Recognizer::Obliqueness"};
};

}  // namespace psp
