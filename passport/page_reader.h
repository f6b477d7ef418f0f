// The frame both data pages of the passport are read with (the issuing page
// and the personal-data page). A page gives a table of its lines and fields
// and the few steps that are its own; the frame owns the components both
// pages have, the three phases of RecognizeData, the line geometry and the
// configuration around them.
//
// A page's lines are addressed by zone index (the table's order). Each line
// belongs to one field and is straightened with one slant group; a field
// printed on several lines reads them one after the other and merges them.
// Fields are read, post-processed and integrated in the table's field order.
//
// Concurrency. RecognizeData works in three phases:
//   1. under the page's lock: the checks, the data zone's segmentation, the
//      slant of its lines, and copies of all that the line tasks read;
//   2. without the lock: one task per field that is not done, in an
//      isolated task group (tbb::this_task_arena::isolate), so the waiting
//      thread runs no outside work. A task reads only the call's copies, the
//      snapshot and the template recogniser, and writes only its field's
//      reading and rectangle lists. The readers it calls belong to its field
//      alone (the field-line recognisers) or keep their state per call (line
//      segmentators and OCR engines, which several fields may share);
//   3. under the lock again, on the calling thread: the post-steps, one
//      field after the other in table order.
// Two checks keep the rule: a thread that holds any page's lock never
// starts line tasks, and a line task never takes a page's lock (either
// would stop the program through std::terminate rather than risk a
// deadlock). A second RecognizeData of the same page while one runs, a line
// task's own among them, is refused with BAD_STATE before it touches the
// lock. InitSession takes the lock; FillRecogitionResult,
// FillSegmentationResult and the Integrate operations take none: callers
// use them only while no RecognizeData of the page runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
#include "passport/psp_records.h"
#include "passport/tpl_recognizer.h"
#include "segmentation/line_segmentator.h"
#include "segmentation/vertical_segmentator.h"

namespace psp {

// True on a thread while it runs a line task of a page's RecognizeData.
bool InsidePageLineTask();

// One field's line rectangles (as segmented, in the data zone) and its
// character rectangles (the same coordinates), rebuilt by every snapshot.
struct FieldRects {
  std::vector<vl::rect2<int>> lines;
  std::vector<vl::rect2<int>> chars;
};

// A line of a page, at its zone index.
struct PageLine {
  const char* zone_name;          // slant measurement and GetLineName
  const char* segmentator_field;  // the data segmentator's name for it
  const char* index_name;         // its zone index as error texts quote it
  int field;                      // the field it belongs to
  int slant_group;                // the group it is straightened with
};

// A field of a page, in the order it is read and integrated.
struct PageField {
  // The configuration's "<key>_integrator", "<key>_low_rejector" and
  // "<key>_high_rejector"; also the reading's name in error texts.
  const char* key;
  // A field on several lines: their readings' name in error texts.
  const char* lines;
  int line_list;  // the segmentation record's list of its lines
  int char_list;  // and of its characters
};

struct SlantGroup {
  const char* name;    // the obliqueness detector's group
  const char* quoted;  // its name in error texts
};

struct PageLayout {
  const char* recognizer;  // "Failed to configure <recognizer>"
  const char* page;        // "page2": the configuration's inner messages
  int zone_height;         // the data zone's height at which lines are read
  std::vector<PageLine> lines;
  std::vector<PageField> fields;
  std::vector<SlantGroup> groups;
};

class PageReader {
 public:
  // What one RecognizeData hands to its line tasks: copies of the
  // segmentation (by zone index), the zone size and the paddings, and the
  // rectangle lists the tasks fill (by field), each written by one task.
  struct LineCall {
    std::vector<vsg::FieldData> records;
    int zone_width = 0;
    int zone_height = 0;
    int pad_x = 0;
    int pad_y = 0;
    std::vector<FieldRects> rects;
  };

  virtual ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Reads the data zone of match `doc_index`. 0 on success, also when the
  // zone holds no lines; a failed zone or image call's status (a failed zone
  // size before the rectangle lists are emptied); -4 for an exception while
  // segmenting, measuring slants, reading or integrating; -7 when another
  // RecognizeData of this page is still running.
  int RecognizeData(const RaxImg& gray_image, const RaxImg& red_image,
                    const TplRecognizer& tpl_recognizer, int doc_index,
                    const vl::ocr::ConfidenceInfo& c_info);

  // Reads one line into `out` with the call's copies; its rectangles go to
  // the call's lists. A missing line, one without height at the page's
  // scale or an unknown index returns 0 and leaves `out` alone. 0 or a
  // failed zone or image call's status.
  int RecognizeLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info,
                    const RaxImg& red_snapshot, const TplRecognizer& tpl_recognizer,
                    int doc_index, int zone_index, const vl::ocr::LineObliqueness& obliqueness,
                    LineCall& call);

  // Writes the page's fields from the integrators and updates the done
  // flags. Returns 0.
  virtual int FillRecogitionResult(RecognitionResult& result) = 0;
  // The last snapshot's line and character rectangles, mapped onto the data
  // zone's quadrangle, appended to each field's lists. Returns 0.
  int FillSegmentationResult(SegmentationResult& segmentation,
                             const vl::quad2<double>& data_quadrangle) const;
  // Empties the integrators, clears the done flags and forgets every slant
  // measurement. Returns 0.
  int InitSession();

 protected:
  // One field's reading: the tasks fill `text` (a field on one line) or
  // `lines` (one per line, merged into `text` before the post-step).
  struct FieldReading {
    vl::ocr::OcrString text;
    vl::ocr::ConfidenceInfo info;  // the match's record
    std::vector<vl::ocr::OcrString> lines;
    std::vector<vl::ocr::ConfidenceInfo> lines_info;  // default records
  };
  using Readings = std::vector<FieldReading>;

  // A cut and straightened line, and where its characters' rectangles go.
  struct LineImage {
    const RaxImg& image;
    double scale;          // snapshot rows per line-image row
    vl::pnt2<int> origin;  // the segmented line's corner in the data zone
    int pad_x;             // widening of the cells before their reading
    int pad_y;
    std::vector<vl::rect2<int>>& chars;
  };

  // The page's configuration node and folder, for the page's own keys.
  class Settings {
   public:
    Settings(const vl::yajl::Node& node, const vl::utils::FilePath& folder)
        : node_(node), folder_(folder) {}
    vl::utils::FilePath File(const std::string& key) const;
    // A post-processor read only when the key exists; null otherwise.
    std::unique_ptr<vl::ocr::Postprocessor> OptionalPostprocessor(const char* key) const;
    // Throws std::runtime_error(message) when `present` is false.
    static void Require(bool present, const std::string& message);

   private:
    const vl::yajl::Node& node_;
    const vl::utils::FilePath& folder_;
  };

  // `layout` must outlive the page. Components come from Configure.
  PageReader(const PageLayout& layout, DateClock clock);

  // Builds the components: the data segmentator, the paddings, the page's
  // own readers (`own`), the field-line recognisers, each field's
  // integrator, the highlighter, each field's rejectors and the obliqueness
  // detector. Any failure throws std::runtime_error "Failed to configure
  // <recognizer>".
  void Configure(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                 const std::function<void(const Settings&)>& own);

  static std::string LineName(const PageLayout& layout, int zone_index);
  static bool Accepted(const vl::ocr::OcrString& text);
  static double Weight(bool accepted) { return accepted ? 1.0 : 0.1; }

  // A field-line recogniser's reading replaces `out`, sorted best variant
  // first when asked. 0 or the reader's status.
  static int ReadFieldLine(FieldRecognizer& reader, const RaxImg& line, vl::ocr::OcrString& out,
                           bool sorted);
  // A line segmentator's cells (its entries appended to `c_info`), widened
  // by the paddings, each read again by `engine` unless certain; appended
  // to `out`, their rectangles to the line's list. With `min_segmentation`,
  // a segmentation whose last entry is below it reads nothing. 0 or the
  // status of a failed region view.
  static int ReadSegmentedLine(const vl::linesgm::LineSegmentator& segmentator,
                               const vl::ocr::OcrEngine& engine, vl::ocr::OcrString& out,
                               vl::ocr::ConfidenceInfo& c_info, const LineImage& line,
                               std::optional<double> min_segmentation = std::nullopt);
  // The field's low rejector on the reading; its weight for integration.
  double LowReject(int field, vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info);
  // A printed code or date without its separators: `text` of `keep` cells
  // as it is, of `length` cells as its cells at `positions`, any other
  // length ignored.
  void IntegrateDigits(int field, const vl::ocr::OcrString& text,
                       const vl::ocr::ConfidenceInfo& info, double weight, size_t keep,
                       size_t length, const std::vector<size_t>& positions);

  const PageLayout& layout_;
  DateClock clock_;
  std::unique_ptr<vsg::VerticalSegmentator> data_segmentator_;
  int32_t pad_x_ = 0;
  int32_t pad_y_ = 0;
  std::unique_ptr<FieldRecognizer> symdig_recognizer_;
  std::unique_ptr<FieldRecognizer> date_recognizer_;
  std::vector<std::unique_ptr<vl::ocr::Integrator>> integrators_;       // by field
  std::vector<bool> done_;                                              // by field
  std::unique_ptr<vl::ocr::Highlighter> symbol_highlighter_;
  std::vector<std::unique_ptr<vl::ocr::Rejector>> low_rejectors_;       // by field
  std::vector<std::unique_ptr<vl::ocr::Rejector>> high_rejectors_;      // by field
  std::unique_ptr<vl::ocr::ObliquenessDetector> obliqueness_detector_;

 private:
  class Hold;
  // What phase 1 hands on: the tasks' copies, the slant of each group and
  // which fields are read (those not done when the call began).
  struct PageCall {
    LineCall lines;
    std::vector<vl::ocr::LineObliqueness> slants;
    std::vector<bool> read;
  };

  // The page's steps. PrepareZone changes the zone image before its
  // segmentation (default: nothing); EstimateSlants gives each group's
  // slant once every line was measured (default: the detector's estimate of
  // each group); ReadLine reads a prepared line (a line task); PostStep
  // integrates one read field (phase 3), the merged lines already in its
  // text.
  virtual int PrepareZone(RaxImg& zone);
  virtual std::vector<vl::ocr::LineObliqueness> EstimateSlants();
  virtual int ReadLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info, int zone_index,
                       const LineImage& line) = 0;
  virtual void PostStep(int field, Readings& readings) = 0;

  // Phase 1: 1 with `call` ready, 0 when the zone holds no lines, or a
  // negative status.
  int SegmentZone(PageCall& call, const RaxImg& gray_image, const RaxImg& red_image,
                  const TplRecognizer& tpl_recognizer, int doc_index);
  // Phase 2: the tasks; the first task's exception leaves after the wait.
  void ReadFields(Readings& readings, PageCall& call, const RaxImg& red_image,
                  const TplRecognizer& tpl_recognizer, int doc_index);
  void ReadFieldLines(int field, FieldReading& reading, PageCall& call, const RaxImg& red_image,
                      const TplRecognizer& tpl_recognizer, int doc_index);
  // Phase 3.
  void IntegrateReadings(Readings& readings, const std::vector<bool>& read);
  bool GetLineGeometry(int zone_index, LineCall& call, vsg::FieldData& record,
                       FieldRects*& rects) const;
  int LineCount(int field) const;

  std::recursive_mutex lock_;
  std::atomic<bool> in_use_{false};
  int zone_width_ = 0;
  int zone_height_ = 0;
  std::vector<FieldRects> rects_;  // by field
};

}  // namespace psp
