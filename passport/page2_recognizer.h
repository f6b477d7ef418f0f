// The reader of the passport's issuing page ("page2"): the issuing authority
// (up to three lines), the authority's department code and the issue date.
//
// Configuration (the "page2_recognizer" node; file names relative to the
// folder, each read by its family's factory):
//   "data_segmentator"                       vertical segmentator
//   "line_segm_extra_pad_x_px", "..._y_px"   ints in [0, 65536], default 0:
//                                            widening of the code cells
//                                            before the OCR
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
// The page's fields, in the order they are read and integrated: the issue
// date, the authority (its lines merged) and the code; the frame
// (passport/page_reader.h) runs RecognizeData and says which lock guards
// what. A field becomes done in FillRecogitionResult once its integrated
// reading is final and accepted (the authority and its code together), and
// is not read again until InitSession.
#pragma once

#include <memory>
#include <string>

#include "foundation/debug_channel.h"
#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"
#include "passport/date_reader.h"
#include "passport/page_reader.h"
#include "passport/psp_records.h"
#include "segmentation/line_segmentator.h"

namespace psp {

class Page2Recognizer : public PageReader {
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

  // Throws std::runtime_error "Failed to configure Page2Recognizer". Today's
  // date for the issue date's bounds comes from `clock`.
  Page2Recognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                  DateClock clock = LocalCalendarDate);
  ~Page2Recognizer() override;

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
  int FillRecogitionResult(RecognitionResult& result) override;

  static std::string GetLineName(int zone_index);

  bool IsAuthorityDone() const { return done_[kAuthority]; }
  bool IsIssueDateDone() const { return done_[kIssueDate]; }

 private:
  // The fields in the order they are read and integrated.
  enum Field : int { kIssueDate = 0, kAuthority = 1, kCode = 2 };

  static const PageLayout& Layout();

  // The authority lines and the issue date are read by the field-line
  // recognisers, the code by its line segmentator and OCR engine.
  int ReadLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info, int zone_index,
               const LineImage& line) override;
  void PostStep(int field, Readings& readings) override;

  std::unique_ptr<vl::linesgm::LineSegmentator> code_line_segmentator_;
  std::unique_ptr<vl::ocr::OcrEngine> code_ocr_engine_;
  std::unique_ptr<vl::ocr::Postprocessor> authority_postprocessor_;
  vl::DebugChannel debug_{"PassportRecog::Page2Recognizer"};
  vl::DebugChannel lines_debug_{"PassportRecog::Page2Recognizer::Lines"};
  vl::DebugChannel obliqueness_debug_{"PassportRecog::Page2Recognizer::Obliqueness"};
};

}  // namespace psp
