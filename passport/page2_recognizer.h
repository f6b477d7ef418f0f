// The reader of the passport's issuing page ("page2"): the issuing authority
// (up to three lines), the authority's department code and the issue date.
//
// Configuration (the "page2_recognizer" node; file names relative to the
// folder, each read by its family's factory):
//   "data_segmentator"                       vertical segmentator
//   "line_segm_extra_pad_x_px", "..._y_px"   ints, default 0: widening of the
//                                            code cells before the OCR
//   "code_line_segmentator"                  line segmentator
//   "authority_code_ocr_engine"              OCR engine
//   "symdig_recognizer", "date_recognizer"   field-line recogniser files
//   "authority_integrator", "authority_code_integrator",
//   "issue_date_integrator"                  integrators
//   "symbol_highlighter"                     highlighter (code, issue date)
//   "authority_code_low_rejector", "authority_low_rejector",
//   "issue_date_low_rejector", and the three "..._high_rejector"s
//   "authority_postprocessor"                optional post-processor
//   "pspdeshearer"                           obliqueness detector settings,
//                                            with the group "page2_full"
// Every failure, a field-line recogniser that does not configure included,
// throws std::runtime_error "Failed to configure Page2Recognizer".
//
// RecognizeData reads one snapshot's data zone: the zone is segmented into
// lines under the lock, then the authority lines, the code and the issue
// date are read in parallel tasks without it (they see only copies of the
// segmentation), and the readings are integrated under the lock again. A
// field becomes done in FillRecogitionResult once its integrated reading is
// final and accepted, and is not read again until InitSession.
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

class Page2Recognizer {
 public:
  enum ZoneIndex : int {
    AUTHORITY0_INDEX = 0,
    AUTHORITY1_INDEX = 1,
    AUTHORITY2_INDEX = 2,
    ISSUE_DATE_INDEX = 3,
    AUTHORITY_CODE_INDEX = 4,
  };
  static constexpr int kZoneCount = 5;
  // The data zone's height at which the lines are read.
  static constexpr int kZoneHeight = 350;

  // What one RecognizeData hands to its line tasks: copies of the
  // segmentation, the zone size and the paddings, and the rectangle lists
  // the tasks fill (authority, issue date, code), each written by one task.
  struct LineCall {
    std::array<vsg::FieldData, kZoneCount> records;
    int zone_width = 0;
    int zone_height = 0;
    int pad_x = 0;
    int pad_y = 0;
    std::array<FieldRects, 3> rects;
  };

  // Throws std::runtime_error "Failed to configure Page2Recognizer". Today's
  // date for the issue date's bounds comes from `clock`.
  Page2Recognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                  DateClock clock = LocalCalendarDate);
  virtual ~Page2Recognizer();
  Page2Recognizer(const Page2Recognizer&) = delete;
  Page2Recognizer& operator=(const Page2Recognizer&) = delete;

  // Reads the data zone of match `doc_index`. 0 on success, also when the
  // zone holds no lines; a failed zone or image call's status; -4 for an
  // exception while segmenting, measuring slants, reading or integrating;
  // -7 when another RecognizeData of this object is still running.
  int RecognizeData(const RaxImg& gray_image, const RaxImg& red_snapshot,
                    const TplRecognizer& tpl_recognizer, int doc_index,
                    const vl::ocr::ConfidenceInfo& c_info);

  // Reads one line into `out` (the code line's cells are appended, the other
  // lines replace it) with the call's copies; the line's rectangles go to
  // the call's lists. A missing line returns 0 and leaves `out` alone.
  // 0 or a failed zone or image call's status.
  int RecognizeLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info,
                    const RaxImg& red_snapshot, const TplRecognizer& tpl_recognizer,
                    int doc_index, int zone_index, const vl::ocr::LineObliqueness& obliqueness,
                    LineCall& call);

  // A code of 6 cells, or of 7 without its separator (position 3), goes to
  // the code's integrator; other lengths are ignored. Returns 0.
  int IntegrateAuthorityCode(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                             double weight);
  // A date of 8 cells, or of 10 without its separators (positions 2 and 5),
  // goes to the issue date's integrator; other lengths are ignored.
  int IntegrateIssueDate(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                         double weight);

  // Writes authority, issue_date and authority_code from the integrators
  // and updates the done flags. Returns 0.
  int FillRecogitionResult(RecognitionResult& result);
  // The last snapshot's line and character rectangles, mapped onto the data
  // zone's quadrangle, appended to lists 6-8 and 17-19. Returns 0.
  int FillSegmentationResult(SegmentationResult& segmentation,
                             const vl::quad2<double>& data_quadrangle) const;
  // Empties the integrators, clears the done flags and forgets every slant
  // measurement. Returns 0.
  int InitSession();

  static std::string GetLineName(int zone_index);

  bool IsAuthorityDone() const { return authority_done_; }
  bool IsIssueDateDone() const { return issue_date_done_; }

 private:
  enum Field : int { kAuthority = 0, kIssueDate = 1, kCode = 2 };

  // The line's record and its field's lists; false for an unknown index.
  static bool GetLineGeometry(int zone_index, LineCall& call, vsg::FieldData& record,
                              FieldRects*& rects);
  void MeasureLineObliqueness(const RaxImg& red_snapshot, const TplRecognizer& tpl_recognizer,
                              int doc_index, int zone_index, int zone_height);
  // Everything after the tasks, under the lock.
  void IntegrateReadings(vl::ocr::OcrString& issue_date, vl::ocr::ConfidenceInfo& issue_date_c_info,
                         bool read_issue_date, vl::ocr::OcrString& authority,
                         vl::ocr::ConfidenceInfo& authority_c_info,
                         std::vector<vl::ocr::OcrString>& authorities,
                         std::vector<vl::ocr::ConfidenceInfo>& authorities_c_info,
                         vl::ocr::OcrString& authority_code,
                         vl::ocr::ConfidenceInfo& authority_code_c_info, bool read_authority);

  std::recursive_mutex lock_;
  std::atomic<bool> in_use_{false};
  DateClock clock_;
  std::unique_ptr<vsg::VerticalSegmentator> data_segmentator_;
  int32_t pad_x_ = 0;
  int32_t pad_y_ = 0;
  std::unique_ptr<vl::linesgm::LineSegmentator> code_line_segmentator_;
  std::unique_ptr<vl::ocr::OcrEngine> code_ocr_engine_;
  std::unique_ptr<FieldRecognizer> symdig_recognizer_;
  std::unique_ptr<FieldRecognizer> date_recognizer_;
  std::unique_ptr<vl::ocr::Integrator> authority_integrator_;
  std::unique_ptr<vl::ocr::Integrator> authority_code_integrator_;
  std::unique_ptr<vl::ocr::Integrator> issue_date_integrator_;
  bool authority_done_ = false;
  bool issue_date_done_ = false;
  std::unique_ptr<vl::ocr::Postprocessor> authority_postprocessor_;
  std::unique_ptr<vl::ocr::Highlighter> symbol_highlighter_;
  std::unique_ptr<vl::ocr::Rejector> authority_code_low_rejector_;
  std::unique_ptr<vl::ocr::Rejector> authority_low_rejector_;
  std::unique_ptr<vl::ocr::Rejector> issue_date_low_rejector_;
  std::unique_ptr<vl::ocr::Rejector> authority_code_high_rejector_;
  std::unique_ptr<vl::ocr::Rejector> authority_high_rejector_;
  std::unique_ptr<vl::ocr::Rejector> issue_date_high_rejector_;
  std::unique_ptr<vl::ocr::ObliquenessDetector> obliqueness_detector_;
  int zone_width_ = 0;
  int zone_height_ = 0;
  std::array<FieldRects, 3> rects_;
  vl::DebugChannel debug_{"PassportRecog::Page2Recognizer"};
  vl::DebugChannel lines_debug_{"PassportRecog::Page2Recognizer::Lines"};
  vl::DebugChannel obliqueness_debug_{"PassportRecog::Page2Recognizer::Obliqueness"};
};

}  // namespace psp
