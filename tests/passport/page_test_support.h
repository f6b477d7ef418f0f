// Fakes and a drawn snapshot for the page recogniser tests. Every component
// the pages create by file comes from a registry; these register test types:
//   "psp_test_copy"     template matcher whose "data" zone is the whole
//                       snapshot and whose warps copy (scaled to the output)
//   "psp_test_fixed"    vertical segmentator answering g_page.records
//   "psp_test_columns"  line segmentator: one cell per run of inked columns
//   "psp_test_log"      integrator logging what it is fed (g_page.log)
//   "psp_test_verdict"  rejector accepting unless g_page.reject names it
//   "psp_test_mark"     post-processor that notes its call and clears the
//                       acceptance bit, so the weights show whether it ran
//                       before the verdict was taken
// and the scripted OCR engine's script "psp_glyphs", which reads a cell by
// comparing it with every character of its alphabet drawn the same way.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/resample/resample.h"
#include "ocr/highlighter.h"
#include "ocr/integrator.h"
#include "ocr/postprocessor.h"
#include "ocr/rejector.h"
#include "passport/tpl_recognizer.h"
#include "segmentation/line_segmentator.h"
#include "segmentation/vertical_segmentator.h"
#include "tests/support/glyph_painter.h"
#include "tests/segmentation/scripted_ocr_engine.h"
#include "tests/support/memory_files.h"
#include "tplfinder/tpl_matcher.h"

namespace psp_test {

struct Fed {
  std::u16string text;
  double weight;
};
inline bool operator==(const Fed& a, const Fed& b) {
  return a.text == b.text && a.weight == b.weight;
}
inline void PrintTo(const Fed& f, std::ostream* os) {
  *os << "{";
  for (char16_t c : f.text) *os << "U+" << std::hex << int(c) << std::dec << " ";
  *os << "weight " << f.weight << "}";
}

// The state the fakes share with a test; reset by each test's fixture.
struct PageState {
  std::mutex mutex;
  double segmentation_confidence = 1.0;
  std::map<std::string, vsg::FieldData> records;
  std::map<std::string, std::vector<Fed>> log;  // by integrator name
  std::map<std::string, bool> final_result;     // by integrator name
  std::set<std::string> reject;                 // rejector names that refuse
  std::vector<std::string> marks;               // post-processor calls
  std::atomic<int> engine_reads{0};
  double column_score = 1.0;                    // the line segmentator's score
  std::function<void()> on_segment;             // run inside each line segmentation
  std::map<int, std::vector<uint8_t>> seen;     // line images by width, packed
  uint8_t probe = 0;                            // a zone pixel the segmentator saw
  int probe_x = 0, probe_y = 0;
};
inline PageState g_page;

inline void ResetPage() {
  std::lock_guard<std::mutex> hold(g_page.mutex);
  g_page.segmentation_confidence = 1.0;
  g_page.records.clear();
  g_page.log.clear();
  g_page.final_result.clear();
  g_page.reject.clear();
  g_page.marks.clear();
  g_page.engine_reads = 0;
  g_page.column_score = 1.0;
  g_page.on_segment = nullptr;
  g_page.probe = 0;
  g_page.seen.clear();
}

// The pixels of an 8-bit one-channel image, row after row.
inline std::vector<uint8_t> Packed(const RaxImg& img) {
  std::vector<uint8_t> out;
  for (int y = 0; y < img.height; ++y)
    out.insert(out.end(), img.pScan0 + static_cast<int64_t>(y) * img.stride,
               img.pScan0 + static_cast<int64_t>(y) * img.stride + img.width);
  return out;
}

inline std::u16string Codes(const vl::ocr::OcrString& s) {
  std::u16string out;
  for (uint16_t c : s.ToUtf16()) out.push_back(static_cast<char16_t>(c));
  return out;
}

// A rectangle's quadrangle, clockwise from its top-left corner.
inline vl::quad2<double> RectQuad(const vl::rect2<int>& r) {
  return vl::quad2<double>({double(r.x), double(r.y)}, {double(r.x + r.width), double(r.y)},
                           {double(r.x + r.width), double(r.y + r.height)},
                           {double(r.x), double(r.y + r.height)});
}

// Cuts `rect` out of `src` and scales it onto `dst` (nearest pixel): the
// rectangle warp of the test matchers.
inline int CutAndScale(RaxImg* dst, const vl::rect2<int>& rect, const RaxImg* src) {
  RaxImg view{};
  const int status = GetRaxImageRegion(&view, src, rect.x, rect.y, rect.width, rect.height);
  if (status < 0) return status;
  return ScaleImage(dst, &view, QO_PIXEL);
}

// The "data" zone is the whole snapshot; warps scale the cut to the output.
class CopyMatcher : public vl::tpl::TplMatcher {
 public:
  std::string Type() const override { return "psp_test_copy"; }
  double Match(const RaxImg*, int*, vl::ocr::ConfidenceInfo&, const vl::quad2<double>*,
               const std::string&) override {
    return 1.0;
  }
  double Match(const RaxImg*, int*, const vl::quad2<double>*, const std::string&) override {
    return 1.0;
  }
  std::pair<int, int> GetTemplateSize() const override { return {width_, height_}; }
  std::string GetDocType() const override { return "page"; }
  std::vector<std::string> GetZoneNames() const override { return {"data"}; }
  std::map<std::string, vl::tpl::ZoneBand> GetZones() const override {
    return {{"data", Band()}};
  }
  vl::tpl::ZoneBand GetZoneBand(const std::string& name) const override {
    return name == "data" ? Band() : vl::tpl::ZoneBand();
  }
  vl::quad2<double> GetDocQuad() const override { return {}; }
  vl::quad2<double> GetZoneQuad(const std::string&) const override { return {}; }
  vl::quad2<double> GetRectQuad(const vl::rect2<int>&) const override { return {}; }
  int WarpDocument(RaxImg* dst, const RaxImg* src) const override {
    return ScaleImage(dst, src, QO_PIXEL);
  }
  int WarpZone(RaxImg* dst, const std::string&, const RaxImg* src) const override {
    return ScaleImage(dst, src, QO_PIXEL);
  }
  int WarpRect(RaxImg* dst, const vl::rect2<int>& rect, const RaxImg* src) const override {
    return CutAndScale(dst, rect, src);
  }
  std::unique_ptr<vl::tpl::TplMatcher> Create(const vl::yajl::Node& node,
                                              const vl::utils::FilePath&) const override {
    auto made = std::make_unique<CopyMatcher>();
    made->width_ = node["width"].GetInt();
    made->height_ = node["height"].GetInt();
    return made;
  }

 private:
  // A band whose rectangles start at the snapshot's origin.
  vl::tpl::ZoneBand Band() const {
    return vl::tpl::ZoneBand{0, height_ / 2, width_, height_ / 2, height_};
  }
  int width_ = 0;
  int height_ = 0;
};

class FixedSegmentator : public vsg::VerticalSegmentator {
 public:
  std::string Type() const override { return "psp_test_fixed"; }
  void Process(const RaxImg& zone, double& confidence) override {
    std::lock_guard<std::mutex> hold(g_page.mutex);
    g_page.probe = zone.pScan0[static_cast<int64_t>(g_page.probe_y) * zone.stride + g_page.probe_x];
    confidence = g_page.segmentation_confidence;
  }
  void Clear() override {}
  vsg::FieldData GetField(const std::string& name) const override {
    std::lock_guard<std::mutex> hold(g_page.mutex);
    const auto it = g_page.records.find(name);
    return it == g_page.records.end() ? vsg::FieldData() : it->second;
  }
  std::vector<std::pair<std::string, vsg::FieldData>> GetFields() const override { return {}; }
  std::unique_ptr<vsg::VerticalSegmentator> Create(const vl::yajl::Node&) const override {
    return std::make_unique<FixedSegmentator>();
  }
};

// One cell per run of columns holding a pixel darker than 255, as tall as
// the line, without variants (or, with "certain", one variant 'Ж' at 1.0).
class ColumnSegmentator : public vl::linesgm::LineSegmentator {
 public:
  std::string Type() const override { return "psp_test_columns"; }
  int Process(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo& info, const RaxImg* line,
              int*) const override {
    std::function<void()> hook;
    double score = 1.0;
    {
      std::lock_guard<std::mutex> hold(g_page.mutex);
      hook = g_page.on_segment;
      score = g_page.column_score;
    }
    if (hook) hook();
    {
      std::lock_guard<std::mutex> hold(g_page.mutex);
      g_page.seen[line->width] = Packed(*line);
    }
    result = vl::ocr::OcrString();
    int start = -1;
    for (int x = 0; x <= line->width; ++x) {
      bool ink = false;
      for (int y = 0; x < line->width && y < line->height && !ink; ++y)
        ink = line->pScan0[static_cast<int64_t>(y) * line->stride + x] < 255;
      if (ink && start < 0) start = x;
      if (!ink && start >= 0) {
        vl::ocr::OcrCell cell;
        cell.rect = vl::rect2<int>(start, 0, x - start, line->height);
        if (certain_) cell.variants = {{0x416, 1.0, 0.0}};
        result.push_back(cell);
        start = -1;
      }
    }
    info.AddEntry(vl::ocr::ConfidenceEntry("LineSegmentator", Type(), score,
                                           info.GetConfidence() * score));
    return 0;
  }
  std::unique_ptr<LineSegmentator> Create(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath&) const override {
    auto made = std::make_unique<ColumnSegmentator>();
    made->certain_ = settings["certain"].GetBoolOrDefault(false);
    return made;
  }

 private:
  bool certain_ = false;
};

class LogIntegrator : public vl::ocr::Integrator {
 public:
  std::string Type() const override { return "psp_test_log"; }
  void AddString(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                 double weight) override {
    std::lock_guard<std::mutex> hold(g_page.mutex);
    g_page.log[name_].push_back({Codes(text), weight});
    last_ = text;
    info_ = info;
  }
  vl::ocr::IntegrationResult GetResult() const override {
    std::lock_guard<std::mutex> hold(g_page.mutex);
    return vl::ocr::IntegrationResult(last_, info_, g_page.final_result[name_], 0.0, 0.0, 0);
  }
  void Reset() override {
    last_ = vl::ocr::OcrString();
    info_ = vl::ocr::ConfidenceInfo();
  }
  int32_t GetCount() const override { return 0; }
  std::unique_ptr<vl::ocr::Integrator> Clone() const override {
    return std::make_unique<LogIntegrator>(*this);
  }
  std::unique_ptr<vl::ocr::Integrator> Create(const vl::yajl::Node& settings) const override {
    auto made = std::make_unique<LogIntegrator>();
    made->name_ = settings["name"].GetString();
    return made;
  }

 private:
  std::string name_;
  vl::ocr::OcrString last_;
  vl::ocr::ConfidenceInfo info_;
};

class VerdictRejector : public vl::ocr::Rejector {
 public:
  using vl::ocr::Rejector::Reject;
  std::string Type() const override { return "psp_test_verdict"; }
  void Reject(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override {
    bool refuse;
    {
      std::lock_guard<std::mutex> hold(g_page.mutex);
      refuse = g_page.reject.count(name_) != 0;
    }
    if (refuse)
      text.attributes &= ~vl::ocr::OcrString::accepted;
    else
      text.attributes |= vl::ocr::OcrString::accepted;
    const double value = refuse ? 0.25 : 0.75;
    info.AddEntry(vl::ocr::ConfidenceEntry("Rejector", Type(), value, value));
  }
  std::unique_ptr<vl::ocr::Rejector> Clone() const override {
    return std::make_unique<VerdictRejector>(*this);
  }
  std::unique_ptr<vl::ocr::Rejector> Create(const vl::yajl::Node& settings) const override {
    auto made = std::make_unique<VerdictRejector>();
    made->name_ = settings["name"].GetString();
    return made;
  }

 private:
  std::string name_;
};

class MarkPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  std::string Type() const override { return "psp_test_mark"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override {
    for (auto& field : fields.GetFields()) Postprocess(field.second.GetOcrString());
  }
  void Postprocess(vl::ocr::OcrString& string, vl::ocr::ConfidenceInfo&) override {
    {
      std::lock_guard<std::mutex> hold(g_page.mutex);
      g_page.marks.push_back(name_);
    }
    string.attributes &= ~vl::ocr::OcrString::accepted;
  }
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath&) const override {
    auto made = std::make_unique<MarkPostprocessor>();
    made->name_ = settings["name"].GetString();
    return made;
  }

 private:
  std::string name_;
};

// The template matchers' registry is a plain map.
inline const bool kRegisterCopyMatcher = [] {
  vl::tpl::GetTplMatcherRegistry()["psp_test_copy"] = std::make_unique<CopyMatcher>();
  return true;
}();
inline const vl::ocr::Registrar<vsg::VerticalSegmentatorRegistry, FixedSegmentator>
    kRegisterFixedSegmentator;
inline const vl::ocr::Registrar<vl::linesgm::LineSegmentatorRegistry, ColumnSegmentator>
    kRegisterColumnSegmentator;
inline const vl::ocr::Registrar<vl::ocr::IntegratorRegistry, LogIntegrator> kRegisterLogIntegrator;
inline const vl::ocr::Registrar<vl::ocr::RejectorRegistry, VerdictRejector>
    kRegisterVerdictRejector;
inline const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, MarkPostprocessor>
    kRegisterMarkPostprocessor;

// The inked bounding box of an 8-bit view; empty when blank.
inline vl::rect2<int> InkBox(const RaxImg& img) {
  int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.pScan0[static_cast<int64_t>(y) * img.stride + x] < 255) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return {};
  return vl::rect2<int>(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Reads a cell as the alphabet's character whose drawing over the cell's
// inked box differs least from it: the best at 0.9, the runner-up at 0.1.
inline segm_test::Script GlyphReader(std::u16string alphabet) {
  return [alphabet](const RaxImg* region) -> segm_test::Variants {
    g_page.engine_reads.fetch_add(1);
    const vl::rect2<int> box = InkBox(*region);
    if (box.width == 0) return {};
    zv_test::GlyphPainter painter;
    std::vector<std::pair<int64_t, char16_t>> scores;
    for (char16_t c : alphabet) {
      zv_test::Canvas canvas(region->width, region->height, 1);
      painter.Draw(canvas, c, box.x, box.y, box.width, box.height);
      int64_t sad = 0;
      for (int y = 0; y < region->height; ++y)
        for (int x = 0; x < region->width; ++x)
          sad += std::abs(int(canvas.At(x, y, 0)) -
                          int(region->pScan0[static_cast<int64_t>(y) * region->stride + x]));
      scores.push_back({sad, c});
    }
    std::stable_sort(scores.begin(), scores.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return {{scores[1].second, 0.1, 0.0}, {scores[0].second, 0.9, 0.0}};
  };
}

// A snapshot being drawn: white, one channel, lines of glyphs in boxes.
struct DrawnPage {
  DrawnPage(int width, int height) : canvas(width, height, 1) {}

  // Draws `text` from (x, y), boxes w x h every `pitch` columns ('-' and
  // '.' lower and smaller, a space leaves its box empty), and returns the
  // line's record with both rectangles on the drawn boxes.
  vsg::FieldData Line(const std::u16string& text, int x, int y, int w = 18, int h = 30,
                      int pitch = 22) {
    for (size_t i = 0; i < text.size(); ++i) {
      const int bx = x + static_cast<int>(i) * pitch;
      const char16_t c = text[i];
      if (c == u' ') continue;
      if (c == u'-')
        painter.Draw(canvas, c, bx + 2, y + h / 2 - 2, w - 4, 4);
      else if (c == u'.')
        painter.Draw(canvas, c, bx + w / 2 - 2, y + h - 4, 4, 4);
      else
        painter.Draw(canvas, c, bx, y, w, h);
    }
    vsg::FieldData record;
    record.confidence = 1.0;
    const int width = static_cast<int>(text.size() - 1) * pitch + w;
    record.rect = vl::rect2<int>(x, y, width, h);
    record.zone_rect = record.rect;
    return record;
  }

  RaxImg Image() {
    RaxImg img{};
    img.width = canvas.width;
    img.height = canvas.height;
    img.channels = 1;
    img.stride = canvas.width;
    img.depth = 1;
    img.valueKind = 0;
    img.pScan0 = canvas.pixels.data();
    img.memorySpace = 0;
    return img;
  }

  zv_test::Canvas canvas;
  zv_test::GlyphPainter painter;
};

}  // namespace psp_test
