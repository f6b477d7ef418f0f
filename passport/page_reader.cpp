#include "passport/page_reader.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include "foundation/config_number.h"
#include "foundation/geo/plane_transform.h"
#include "foundation/rax_err.h"
#include "image/resample/resample.h"
#include "matching/feature_matcher.h"
#include "ocr/postprocessor.h"
#include "passport/psp_utils.h"

namespace psp {
namespace {

thread_local bool inside_line_task = false;
thread_local int page_locks_held = 0;

// The widest configured cell padding: far past any page, and small enough
// that a cell widened by it on both sides stays inside int.
constexpr int32_t kMaxCellPadding = 1 << 16;

// Marks the current thread as running a line task for the scope's length.
class LineTaskMark {
 public:
  LineTaskMark() : previous_(inside_line_task) { inside_line_task = true; }
  ~LineTaskMark() { inside_line_task = previous_; }
  LineTaskMark(const LineTaskMark&) = delete;
  LineTaskMark& operator=(const LineTaskMark&) = delete;

 private:
  bool previous_;
};

// Marks a page's RecognizeData as running and clears the mark on every way
// out.
class InUseMark {
 public:
  explicit InUseMark(std::atomic<bool>& flag) : flag_(flag) {}
  ~InUseMark() { flag_.store(false); }
  InUseMark(const InUseMark&) = delete;
  InUseMark& operator=(const InUseMark&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// The scaled height round(height * target / zone_height), halves away from
// zero; 0 (nothing to cut) for a height or zone height of 0 or less.
int ScaledLineHeight(int height, int zone_height, int target) {
  if (height <= 0 || zone_height <= 0) return 0;
  // Halves away from zero, in integers: the product is exact.
  const int64_t numerator = static_cast<int64_t>(height) * target;
  return static_cast<int>((2 * numerator + zone_height) / (2 * static_cast<int64_t>(zone_height)));
}

// Cuts `rect` (data-zone coordinates) out of the red snapshot into `line`
// (allocated here, one channel like `red`; the caller frees it) at the scale
// at which the zone is `target` rows high, so every reader sees the same
// character size whatever the snapshot's resolution. `scale` becomes
// rect.height / line height. Returns 0 with `line` left unallocated when the
// line has no size at that scale, or the failing image or zone call's status.
int CutLine(RaxImg& line, double& scale, const RaxImg& red, const TplRecognizer& tpl,
            int doc_index, const vl::rect2<int>& rect, int zone_height, int target) {
  const int e = ScaledLineHeight(rect.height, zone_height, target);
  if (e <= 0 || rect.width <= 0) return 0;
  const int64_t width = static_cast<int64_t>(rect.width) * e / rect.height;
  if (width <= 0 || width > INT32_MAX) return 0;
  int status = CloneResizedRaxImagePrototype(&line, &red, static_cast<int>(width), e);
  if (status < 0) return status;
  scale = static_cast<double>(rect.height) / e;
  status = tpl.GetZoneRegionImage(&line, rect, "data", &red, doc_index);
  if (status < 0) {
    FreeRaxImage(&line);
    return status;
  }
  return 0;
}

int Shear(RaxImg& line, double k, bool vertical) {
  RaxImg sheared{};
  int status = CloneRaxImagePrototype(&sheared, &line);
  if (status < 0) return status;
  const uint8_t background = 255;
  status = ShearImage(&sheared, &line, k, vertical ? 1 : 0, &background, QO_PIXEL);
  if (status < 0) {
    FreeRaxImage(&sheared);
    return status;
  }
  std::swap(line, sheared);
  FreeRaxImage(&sheared);
  return 0;
}

// Undoes the segmentator's rotation (a vertical shear by -angle when angle is
// not 0) and then the group's slant (a horizontal shear by -slant when the
// group is valid); uncovered pixels become 255. Returns 0 or a status.
int Straighten(RaxImg& line, double angle, const vl::ocr::LineObliqueness& slant) {
  if (angle != 0.0) {
    const int status = Shear(line, -angle, true);
    if (status < 0) return status;
  }
  if (slant.type == 1) {
    const int status = Shear(line, -slant.angle, false);
    if (status < 0) return status;
  }
  return 0;
}

// The steps before reading a segmented line: a line with confidence 0, or
// without height at the page's scale, is skipped; otherwise its rectangle is
// recorded in `lines`, it is cut at the zone's scale and straightened. 1
// with `line` (the caller frees it) and `scale` set, 0 for a line to skip,
// or the first failing step's negative status.
int PrepareLine(RaxImg& line, double& scale, const vsg::FieldData& record,
                std::vector<vl::rect2<int>>& lines, const RaxImg& red, const TplRecognizer& tpl,
                int doc_index, int zone_height, int target,
                const vl::ocr::LineObliqueness& slant) {
  if (record.confidence == 0.0) return 0;
  // A line without height, or a zone without one, has no scale: skipped.
  if (ScaledLineHeight(record.zone_rect.height, zone_height, target) <= 0) return 0;
  lines.push_back(record.rect);
  int status = CutLine(line, scale, red, tpl, doc_index, record.zone_rect, zone_height, target);
  if (status < 0) return status;
  if (line.pScan0 == nullptr) return 0;
  status = Straighten(line, record.angle, slant);
  return status < 0 ? status : 1;
}

// Measures the slant of the record's segmented rectangle, cut at the page's
// scale, and stores it under `field` in `group`. Lines that are missing,
// have no size or are under 2 pixels either way are skipped, as are failed
// zone calls; the detector's own errors (an unknown group) are thrown.
void MeasureSlant(vl::ocr::ObliquenessDetector& detector, const std::string& group,
                  const std::string& field, const vsg::FieldData& record, const RaxImg& red,
                  const TplRecognizer& tpl, int doc_index, int zone_height, int target) {
  if (record.confidence == 0.0) return;
  RaxImg line{};
  RaxImgGuard guard(&line);
  double scale = 0.0;
  if (CutLine(line, scale, red, tpl, doc_index, record.rect, zone_height, target) < 0) return;
  // The detector refuses images under 2 pixels either way.
  if (line.pScan0 == nullptr || line.width < 2 || line.height < 2) return;
  detector.ProcessField(group, field, line);
}

// Reads the cells a line segmentator found in `line`: a cell holding one
// variant at exactly 1.0 keeps it, any other is read again by `engine` (an
// exception there leaves it without variants). Every cell's rectangle,
// scaled back by `scale` and moved to `origin`, goes to `chars`; the cells
// with variants are appended to `out`, best variant first. Returns 0 or the
// status of a failed region view.
int ReadCells(vl::ocr::OcrString& out, std::vector<vl::rect2<int>>& chars,
              const vl::ocr::OcrString& cells, const RaxImg& line,
              const vl::ocr::OcrEngine& engine, double scale, const vl::pnt2<int>& origin) {
  for (const vl::ocr::OcrCell& found : cells.cells) {
    const vl::rect2<int>& r = found.rect;
    RaxImg view{};
    const int status = GetRaxImageRegion(&view, &line, r.x, r.y, r.width, r.height);
    if (status < 0) return status;
    vl::ocr::OcrCell cell(r, std::vector<vl::ocr::OcrCellVariant>());
    if (found.variants.size() == 1 && found.variants[0].confidence == 1.0) {
      cell.variants = found.variants;
    } else {
      try {
        cell.variants = engine.RecognizeCell(&view).variants;
      } catch (const std::exception&) {
        cell.variants.clear();
      }
    }
    vl::rect2<int> back = vl::matcher::ScaleRect(r, scale);
    back.x += origin.x;
    back.y += origin.y;
    chars.push_back(back);
    if (!cell.variants.empty()) out.push_back(cell.SortedCopy());
  }
  return 0;
}

// Every rectangle of `rects`, mapped from the zone image (width x height)
// onto the zone's quadrangle in the snapshot, appended to `out`. Nothing
// happens when `rects` is empty.
void MapRects(std::vector<vl::quad2<double>>& out, const std::vector<vl::rect2<int>>& rects,
              int width, int height, const vl::quad2<double>& quadrangle) {
  if (rects.empty()) return;
  const double right = width - 1;
  const double bottom = height - 1;
  const std::vector<vl::pnt2<double>> from = {{0, 0}, {right, 0}, {right, bottom}, {0, bottom}};
  const std::vector<vl::pnt2<double>> to = {quadrangle[0], quadrangle[1], quadrangle[2],
                                            quadrangle[3]};
  const std::unique_ptr<vl::geo::PlaneTransform> transform(
      vl::geo::CreatePlaneTransform("projective", from, to));
  for (const vl::rect2<int>& r : rects)
    out.push_back(transform->TransformRect(vl::rect2<double>(r.x, r.y, r.width, r.height)));
}

}  // namespace

bool InsidePageLineTask() { return inside_line_task; }

// The page's lock as every operation takes it: never from a line task, and
// counted per thread so that line tasks start only where no page lock is
// held. A line task that waited for the lock could wait for the thread that
// waits for it; stop before that instead of hanging.
class PageReader::Hold {
 public:
  explicit Hold(std::recursive_mutex& mutex) : mutex_(mutex) { Lock(); }
  ~Hold() {
    if (held_) Unlock();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  void Lock() {
    if (inside_line_task) std::terminate();
    mutex_.lock();
    ++page_locks_held;
    held_ = true;
  }
  void Unlock() {
    held_ = false;
    --page_locks_held;
    mutex_.unlock();
  }

 private:
  std::recursive_mutex& mutex_;
  bool held_ = false;
};

vl::utils::FilePath PageReader::Settings::File(const std::string& key) const {
  return JoinFilePath(folder_, node_[key].GetString());
}

std::unique_ptr<vl::ocr::Postprocessor> PageReader::Settings::OptionalPostprocessor(
    const char* key) const {
  if (!node_.HasChild(key)) return nullptr;
  return vl::ocr::CreatePostprocessorFromFile(File(key));
}

void PageReader::Settings::Require(bool present, const std::string& message) {
  if (!present) throw std::runtime_error(message);
}

PageReader::PageReader(const PageLayout& layout, DateClock clock)
    : layout_(layout),
      clock_(std::move(clock)),
      integrators_(layout.fields.size()),
      done_(layout.fields.size(), false),
      low_rejectors_(layout.fields.size()),
      high_rejectors_(layout.fields.size()),
      rects_(layout.fields.size()) {}

PageReader::~PageReader() = default;

void PageReader::Configure(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                           const std::function<void(const Settings&)>& own) {
  const std::string page = layout_.page;
  try {
    const Settings settings(node, folder);
    data_segmentator_ = vsg::CreateVerticalSegmentatorFromFile(settings.File("data_segmentator"));
    Settings::Require(data_segmentator_ != nullptr, "Cannot configure " + page + " segmentators");
    const auto padding = [&](const char* key) {
      return vl::yajl::ConfigNumberTo<int32_t>(node[key].GetIntOrDefault(0), key, 0,
                                               kMaxCellPadding);
    };
    pad_x_ = padding("line_segm_extra_pad_x_px");
    pad_y_ = padding("line_segm_extra_pad_y_px");
    own(settings);
    // A field-line recogniser that did not configure has no readers.
    symdig_recognizer_ = std::make_unique<FieldRecognizer>();
    Settings::Require(symdig_recognizer_->Configure(settings.File("symdig_recognizer")) == 0,
                      "Cannot configure " + page + " field recognizers");
    date_recognizer_ = std::make_unique<FieldRecognizer>();
    Settings::Require(date_recognizer_->Configure(settings.File("date_recognizer")) == 0,
                      "Cannot configure " + page + " field recognizers");
    bool all = true;
    for (size_t f = 0; f < layout_.fields.size(); ++f) {
      const std::string key = layout_.fields[f].key;
      integrators_[f] = vl::ocr::CreateIntegratorFromFile(settings.File(key + "_integrator"));
      all = all && integrators_[f] != nullptr;
    }
    Settings::Require(all, "Cannot configure " + page + " integrators");
    symbol_highlighter_ =
        vl::ocr::CreateHighlighterFromFile(settings.File("symbol_highlighter"));
    Settings::Require(symbol_highlighter_ != nullptr,
                      "Cannot load " + page + " symbol highlighter");
    for (size_t f = 0; f < layout_.fields.size(); ++f) {
      const std::string key = layout_.fields[f].key;
      low_rejectors_[f] = vl::ocr::CreateRejectorFromFile(settings.File(key + "_low_rejector"));
      high_rejectors_[f] = vl::ocr::CreateRejectorFromFile(settings.File(key + "_high_rejector"));
      all = all && low_rejectors_[f] && high_rejectors_[f];
    }
    Settings::Require(all, "Cannot load " + page + " rejectors");
    vl::yajl::Document deshearer;
    deshearer.Parse(settings.File("pspdeshearer").GetTextFileContent());
    obliqueness_detector_ = std::make_unique<vl::ocr::ObliquenessDetector>(deshearer.GetRoot());
  } catch (const std::exception&) {
    throw std::runtime_error(std::string("Failed to configure ") + layout_.recognizer);
  }
}

std::string PageReader::LineName(const PageLayout& layout, int zone_index) {
  if (zone_index < 0 || zone_index >= static_cast<int>(layout.lines.size())) return "UNDEFINED";
  return layout.lines[static_cast<size_t>(zone_index)].zone_name;
}

bool PageReader::Accepted(const vl::ocr::OcrString& text) {
  return text.TestFlags(vl::ocr::OcrString::accepted);
}

int PageReader::LineCount(int field) const {
  int count = 0;
  for (const PageLine& line : layout_.lines) count += line.field == field ? 1 : 0;
  return count;
}

bool PageReader::GetLineGeometry(int zone_index, LineCall& call, vsg::FieldData& record,
                                  FieldRects*& rects) const {
  if (zone_index < 0 || zone_index >= static_cast<int>(layout_.lines.size())) return false;
  record = call.records[static_cast<size_t>(zone_index)];
  rects = &call.rects[static_cast<size_t>(layout_.lines[static_cast<size_t>(zone_index)].field)];
  return true;
}

int PageReader::PrepareZone(RaxImg& /*zone*/) { return 0; }

std::vector<vl::ocr::LineObliqueness> PageReader::EstimateSlants() {
  std::vector<vl::ocr::LineObliqueness> slants;
  for (const SlantGroup& group : layout_.groups)
    slants.push_back(obliqueness_detector_->EstimateGroupObliqueness(group.name));
  return slants;
}

int PageReader::RecognizeLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo& c_info,
                              const RaxImg& red_snapshot, const TplRecognizer& tpl_recognizer,
                              int doc_index, int zone_index,
                              const vl::ocr::LineObliqueness& obliqueness, LineCall& call) {
  vsg::FieldData record;
  FieldRects* rects = nullptr;
  if (!GetLineGeometry(zone_index, call, record, rects)) return 0;
  RaxImg line{};
  RaxImgGuard line_guard(&line);
  double scale = 0.0;
  const int status = PrepareLine(line, scale, record, rects->lines, red_snapshot, tpl_recognizer,
                                 doc_index, call.zone_height, layout_.zone_height, obliqueness);
  if (status <= 0) return status;
  const LineImage image{line,       scale,      vl::pnt2<int>(record.rect.x, record.rect.y),
                        call.pad_x, call.pad_y, rects->chars};
  return ReadLine(out, c_info, zone_index, image);
}

int PageReader::ReadFieldLine(FieldRecognizer& reader, const RaxImg& line,
                              vl::ocr::OcrString& out, bool sorted) {
  vl::ocr::OcrString read;
  const int status = reader.Recognize(read, line);
  if (status < 0) return status;
  out = sorted ? read.Sorted() : std::move(read);
  return 0;
}

int PageReader::ReadSegmentedLine(const vl::linesgm::LineSegmentator& segmentator,
                                  const vl::ocr::OcrEngine& engine, vl::ocr::OcrString& out,
                                  vl::ocr::ConfidenceInfo& c_info, const LineImage& line,
                                  std::optional<double> min_segmentation) {
  vl::ocr::OcrString cells;
  segmentator.Process(cells, c_info, &line.image, nullptr);
  if (min_segmentation && c_info.GetLastEntry().GetValue() < *min_segmentation) return 0;
  if (line.pad_x > 0 || line.pad_y > 0)
    ExpandCellRects(cells, line.image, line.pad_x, line.pad_y);
  return ReadCells(out, line.chars, cells, line.image, engine, line.scale, line.origin);
}

double PageReader::LowReject(int field, vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) {
  low_rejectors_[static_cast<size_t>(field)]->Reject(text, info);
  return Weight(Accepted(text));
}

void PageReader::IntegrateDigits(int field, const vl::ocr::OcrString& text,
                                 const vl::ocr::ConfidenceInfo& info, double weight, size_t keep,
                                 size_t length, const std::vector<size_t>& positions) {
  vl::ocr::Integrator& integrator = *integrators_[static_cast<size_t>(field)];
  if (text.cells.size() == keep) {
    integrator.AddString(text, info, weight);
    return;
  }
  if (text.cells.size() != length) return;
  vl::ocr::OcrString kept;
  kept.attributes = text.attributes;
  for (size_t p : positions) {
    kept.cells.push_back(text.cells[p]);
    kept.flags.push_back(p < text.flags.size() ? text.flags[p] : 0);
  }
  integrator.AddString(kept, info, weight);
}

int PageReader::RecognizeData(const RaxImg& gray_image, const RaxImg& red_image,
                              const TplRecognizer& tpl_recognizer, int doc_index,
                              const vl::ocr::ConfidenceInfo& c_info) {
  // Refused before the lock, so a line task that calls back is answered
  // rather than stopped.
  if (in_use_.exchange(true)) return BAD_STATE;
  InUseMark in_use(in_use_);
  Hold hold(lock_);

  PageCall call;
  try {
    const int status = SegmentZone(call, gray_image, red_image, tpl_recognizer, doc_index);
    if (status <= 0) return status;
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
  hold.Unlock();

  Readings readings(layout_.fields.size());
  for (size_t f = 0; f < readings.size(); ++f) {
    readings[f].info = c_info;
    const int lines = LineCount(static_cast<int>(f));
    if (lines > 1) {
      readings[f].lines.resize(static_cast<size_t>(lines));
      readings[f].lines_info.resize(static_cast<size_t>(lines));
    }
  }
  try {
    ReadFields(readings, call, red_image, tpl_recognizer, doc_index);
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }

  hold.Lock();
  rects_ = std::move(call.lines.rects);
  try {
    IntegrateReadings(readings, call.read);
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
  return 0;
}

int PageReader::SegmentZone(PageCall& call, const RaxImg& gray_image, const RaxImg& red_image,
                            const TplRecognizer& tpl_recognizer, int doc_index) {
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
  status = PrepareZone(zone);
  if (status < 0) return status;
  double confidence = 0.0;
  data_segmentator_->Process(zone, confidence);
  if (!(confidence > 0.0)) return 0;

  for (const PageLine& line : layout_.lines)
    MeasureSlant(*obliqueness_detector_, layout_.groups[static_cast<size_t>(line.slant_group)].name,
                 line.zone_name, data_segmentator_->GetField(line.segmentator_field), red_image,
                 tpl_recognizer, doc_index, zone_height_, layout_.zone_height);
  call.slants = EstimateSlants();

  for (const PageLine& line : layout_.lines)
    call.lines.records.push_back(data_segmentator_->GetField(line.segmentator_field));
  call.lines.zone_width = zone_width_;
  call.lines.zone_height = zone_height_;
  call.lines.pad_x = pad_x_;
  call.lines.pad_y = pad_y_;
  call.lines.rects.resize(layout_.fields.size());
  for (size_t f = 0; f < layout_.fields.size(); ++f) call.read.push_back(!done_[f]);
  return 1;
}

void PageReader::ReadFields(Readings& readings, PageCall& call, const RaxImg& red_image,
                            const TplRecognizer& tpl_recognizer, int doc_index) {
  // A lock held here would be held while the tasks run.
  if (page_locks_held != 0) std::terminate();
  tbb::this_task_arena::isolate([&] {
    tbb::task_group tasks;
    for (size_t f = 0; f < readings.size(); ++f) {
      if (!call.read[f]) continue;
      tasks.run([&, f] {
        const LineTaskMark mark;
        ReadFieldLines(static_cast<int>(f), readings[f], call, red_image, tpl_recognizer,
                       doc_index);
      });
    }
    tasks.wait();
  });
}

void PageReader::ReadFieldLines(int field, FieldReading& reading, PageCall& call,
                                const RaxImg& red_image, const TplRecognizer& tpl_recognizer,
                                int doc_index) {
  const PageField& names = layout_.fields[static_cast<size_t>(field)];
  const bool several = !reading.lines.empty();
  size_t k = 0;
  for (size_t i = 0; i < layout_.lines.size(); ++i) {
    const PageLine& line = layout_.lines[i];
    if (line.field != field) continue;
    // The call as the error text quotes it.
    auto quoted = [&] {
      const std::string slot = several ? "[" + std::to_string(k) + "]" : "";
      const std::string out = several ? names.lines : names.key;
      return "RecognizeLine(" + out + slot + ", " + out + "_c_info" + slot +
             ", red_snapshot, tpl_recognizer, doc_index, " + line.index_name + ", " +
             layout_.groups[static_cast<size_t>(line.slant_group)].quoted + ")";
    };
    RAX_CHECK_TEXT(RecognizeLine(several ? reading.lines[k] : reading.text,
                                 several ? reading.lines_info[k] : reading.info, red_image,
                                 tpl_recognizer, doc_index, static_cast<int>(i),
                                 call.slants[static_cast<size_t>(line.slant_group)], call.lines),
                   quoted().c_str());
    ++k;
  }
}

void PageReader::IntegrateReadings(Readings& readings, const std::vector<bool>& read) {
  for (size_t f = 0; f < readings.size(); ++f) {
    if (!read[f]) continue;
    FieldReading& reading = readings[f];
    if (!reading.lines.empty()) {
      const PageField& names = layout_.fields[f];
      RAX_CHECK_TEXT(utils::MergeOcrStrings(reading.text, reading.lines),
                     (std::string("utils::MergeOcrStrings(") + names.key + ", " + names.lines +
                      ")")
                         .c_str());
      vl::ocr::ConfidenceInfo::AddAverageEntry(reading.info, reading.lines_info);
    }
    PostStep(static_cast<int>(f), readings);
  }
}

int PageReader::FillSegmentationResult(SegmentationResult& segmentation,
                                       const vl::quad2<double>& data_quadrangle) const {
  for (size_t f = 0; f < layout_.fields.size(); ++f) {
    const PageField& field = layout_.fields[f];
    MapRects(segmentation.lists[field.line_list], rects_[f].lines, zone_width_, zone_height_,
             data_quadrangle);
    MapRects(segmentation.lists[field.char_list], rects_[f].chars, zone_width_, zone_height_,
             data_quadrangle);
  }
  return 0;
}

int PageReader::InitSession() {
  Hold hold(lock_);
  for (auto& integrator : integrators_) integrator->Reset();
  done_.assign(done_.size(), false);
  obliqueness_detector_->ClearGroups();
  return 0;
}

}  // namespace psp
