// Shared fixtures of the passport engine tests (header only): the MRZ of a
// Russian internal passport drawn in the MRZ test font, and the MRZ engine
// files that read it.
//
// API (namespace psp_test):
//   kMrzYear, MrzYear()   the fixed UTC year of the MRZ engine's clock.
//   M3zLines(...)         the two 44-character lines of a page-3 MRZ with
//                         their check digits computed.
//   SpecimenM3z()         the specimen: ПЕТРОВА АННА СЕРГЕЕВНА, female, born
//                         5 March 1984, series 4508, number 123456, issued
//                         1 October 2016 by department 770-015.
//   MrzEngineFiles()      file name -> bytes of an MRZ engine configuration
//                         that reads the M3Z type ("NATIPASSPORT").
//   DrawM3zZone(lines)    a one-channel zone image, 1344 x 140, lines drawn.
//   "psp_test_spread"     a template matcher (registered here): a fixed
//                         score and page type, zones {name: [w, h]} whose
//                         warps scale the whole snapshot to the output.
//   PassportFiles(...)    "cfg/passport.json" and every component file: the
//                         spread matchers given, page recognisers over the
//                         fakes of page_test_support.h (no line found unless
//                         a test adds records), a number recogniser whose
//                         engine reads every cell as '?' (script
//                         "psp_spread_ocr", set by the test), and the MRZ
//                         engine files as "mrz.zip".
//   M3zPageEngineFiles()  MRZ engine files whose M3Z zone is framed the way
//                         the passport recogniser frames it (see below).
//   DrawSmallM3z(...)     the two MRZ lines at half the MRZ test font's size.
//   "psp_test_page"       a template matcher (registered here) whose page and
//                         zones are rectangles of the snapshot itself.
//   DrawnSpread::PageMatcherJson(...)  its file text.
//   DrawnSpread           a drawn spread: page 2 above page 3, printed lines
//                         for the page fakes and the specimen's MRZ; Use()
//                         points the fakes at it and gives its files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "image/resample/resample.h"
#include "mrz/engine/mrz_result.h"
#include "tests/passport/page_test_support.h"
#include "tests/mrz/engine/engine_fixture.h"
#include "tests/support/test_image.h"

namespace psp_test {

constexpr int kMrzYear = 2026;
inline int MrzYear() { return kMrzYear; }

inline std::string Padded(std::string text, size_t length) {
  text.resize(length, '<');
  return text;
}

inline std::vector<std::string> M3zLines(const std::string& names, const std::string& series,
                                         const std::string& number, const std::string& birth,
                                         char sex, const std::string& issue,
                                         const std::string& department) {
  const std::string line1 = Padded("PNRUS" + names, 44);
  const std::string doc = series.substr(0, 3) + number;
  std::string line2 = doc + std::to_string(ComputeMrzCheckDigit(doc)) + "RUS" + birth +
                      std::to_string(ComputeMrzCheckDigit(birth)) + sex + "<<<<<<<";
  const std::string optional = series.substr(3, 1) + issue + department + "<";
  line2 += optional + std::to_string(ComputeMrzCheckDigit(optional));
  const std::string composite =
      line2.substr(0, 10) + line2.substr(13, 7) + line2.substr(21, 7) + line2.substr(28, 15);
  line2 += std::to_string(ComputeMrzCheckDigit(composite));
  return {line1, line2};
}

inline const std::vector<std::string>& SpecimenM3z() {
  static const std::vector<std::string> lines =
      M3zLines("PETROVA<<ANNA<SERGEEVNA", "4508", "123456", "840305", 'F', "161001", "770015");
  return lines;
}

inline std::map<std::string, std::string> MrzEngineFiles() {
  mrz_engine_test::EngineOptions options;
  options.extra_subtypes = {{"NATIPASSPORT", "2, 44, 1344, 140"}};
  return mrz_engine_test::EngineFiles(options);
}

inline zv_test::TestImage DrawM3zZone(const std::vector<std::string>& lines = SpecimenM3z()) {
  zv_test::TestImage zone =
      mrz_engine_test::PaperImage(mrz_engine_test::kTd3ZoneWidth, mrz_engine_test::kTd3ZoneHeight);
  mrz_engine_test::DrawZone(zone.img, lines, mrz_engine_test::kTextLeft,
                            mrz_engine_test::kTextTop);
  return zone;
}

class SpreadMatcher : public vl::tpl::TplMatcher {
 public:
  std::string Type() const override { return "psp_test_spread"; }
  double Match(const RaxImg*, int*, vl::ocr::ConfidenceInfo&, const vl::quad2<double>*,
               const std::string&) override {
    return score_;
  }
  double Match(const RaxImg*, int*, const vl::quad2<double>*, const std::string&) override {
    return score_;
  }
  std::pair<int, int> GetTemplateSize() const override { return {1000, 700}; }
  std::string GetDocType() const override { return doc_type_; }
  std::vector<std::string> GetZoneNames() const override {
    std::vector<std::string> names;
    for (const auto& z : zones_) names.push_back(z.first);
    return names;
  }
  std::map<std::string, vl::tpl::ZoneBand> GetZones() const override { return zones_; }
  vl::tpl::ZoneBand GetZoneBand(const std::string& name) const override {
    const auto it = zones_.find(name);
    return it == zones_.end() ? vl::tpl::ZoneBand() : it->second;
  }
  vl::quad2<double> GetDocQuad() const override { return Quad(1000, 700); }
  vl::quad2<double> GetZoneQuad(const std::string& name) const override {
    const vl::tpl::ZoneBand b = GetZoneBand(name);
    return Quad(b.x1, b.height);
  }
  vl::quad2<double> GetRectQuad(const vl::rect2<int>& r) const override { return RectQuad(r); }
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
    auto made = std::make_unique<SpreadMatcher>();
    made->score_ = node["score"].GetDouble();
    made->doc_type_ = node["doc_type"].GetString();
    const vl::yajl::Node zones = node["zones"];
    std::vector<std::string> names;
    zones.GetKeys(names);
    for (size_t i = 0; i < names.size(); ++i) {
      std::vector<int> size;
      zones[static_cast<int>(i)].FillVector(size);
      made->zones_[names[i]] = vl::tpl::ZoneBand{0, 0, size[0], 0, size[1]};
    }
    return made;
  }

 private:
  static vl::quad2<double> Quad(double w, double h) {
    return vl::quad2<double>({0, 0}, {w, 0}, {w, h}, {0, h});
  }
  double score_ = 0.0;
  std::string doc_type_;
  std::map<std::string, vl::tpl::ZoneBand> zones_;
};

inline const bool kRegisterSpreadMatcher = [] {
  vl::tpl::GetTplMatcherRegistry()["psp_test_spread"] = std::make_unique<SpreadMatcher>();
  return true;
}();

// A matcher file's text.
inline std::string SpreadMatcherJson(double score, const std::string& doc_type,
                                     const std::string& zones =
                                         R"({"number": [727, 100], "data": [400, 300],
                                             "mrz": [1344, 140], "photo": [50, 60],
                                             "sign": [80, 20]})") {
  return R"({"type": "psp_test_spread", "score": )" + std::to_string(score) +
         R"(, "doc_type": ")" + doc_type + R"(", "zones": )" + zones + "}";
}

inline std::string Component(const std::string& type, const std::string& settings = "{}") {
  return R"({"type": ")" + type + R"(", "settings": )" + settings + "}";
}

inline std::string NodeText(const std::map<std::string, std::string>& node) {
  std::string text = "{";
  for (const auto& kv : node) {
    if (text.size() > 1) text += ", ";
    text += "\"" + kv.first + "\": \"" + kv.second + "\"";
  }
  return text + "}";
}

// `matchers` are matcher file texts; `top` is spliced into the top-level
// object of "passport.json" (e.g. an "engine" member).
inline std::map<std::string, std::string> PassportFiles(const std::vector<std::string>& matchers,
                                                        const std::string& top = "",
                                                        const std::string& mrz_node =
                                                            R"({"config_path": "mrz.zip"})") {
  std::map<std::string, std::string> f;
  std::string paths;
  for (size_t i = 0; i < matchers.size(); ++i) {
    const std::string name = "tpl/m" + std::to_string(i) + ".json";
    f["cfg/" + name] = matchers[i];
    paths += (i ? ", \"" : "\"") + name + "\"";
  }
  auto named = [](const std::string& type, const std::string& name) {
    return Component(type, R"({"name": ")" + name + R"("})");
  };
  const std::string reader = R"({"linesgm": )" + Component("psp_test_columns") +
                             R"(, "ocrengine": )" +
                             Component("test_scripted", R"({"script": "psp_spread_ocr"})") + "}";
  f["cfg/vsg.json"] = Component("psp_test_fixed");
  f["cfg/sgm.json"] = Component("psp_test_columns");
  f["cfg/ocr.json"] = Component("test_scripted", R"({"script": "psp_spread_ocr"})");
  f["cfg/reader.json"] = reader;
  f["cfg/hl.json"] = Component("dummy");
  f["cfg/deshear2.json"] =
      R"({"obliqueness-detector": {"settings": {"min_angle_factor": 20, "max_angle_factor": 4}},
          "groups": {"page2_full": {"settings": {"min_fields_count": 2}}}})";
  f["cfg/deshear3.json"] =
      R"({"obliqueness-detector": {"settings": {"min_angle_factor": 20, "max_angle_factor": 4}},
          "groups": {"page3_fio": {"settings": {"min_fields_count": 2}},
                     "page3_other": {"settings": {"min_fields_count": 2}}}})";
  f["cfg/int.json"] = R"({"type": "token", "settings": {}})";
  f["cfg/rej.json"] =
      R"({"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}})";
  f["cfg/mark.json"] = named("psp_test_mark", "spread");
  f["cfg/mrz.zip"] = zv_test::BuildZip(MrzEngineFiles());

  const std::map<std::string, std::string> number = {
      {"ocr_engine", "ocr.json"},           {"number_line_segmentator", "sgm.json"},
      {"series_integrator", "int.json"},    {"number_integrator", "int.json"},
      {"digits_highlighter", "hl.json"},    {"series_low_rejector", "rej.json"},
      {"number_low_rejector", "rej.json"},  {"series_high_rejector", "rej.json"},
      {"number_high_rejector", "rej.json"}};
  const std::map<std::string, std::string> page2 = {
      {"data_segmentator", "vsg.json"},         {"code_line_segmentator", "sgm.json"},
      {"authority_code_ocr_engine", "ocr.json"}, {"symdig_recognizer", "reader.json"},
      {"date_recognizer", "reader.json"},       {"authority_integrator", "int.json"},
      {"authority_code_integrator", "int.json"}, {"issue_date_integrator", "int.json"},
      {"symbol_highlighter", "hl.json"},        {"authority_code_low_rejector", "rej.json"},
      {"authority_low_rejector", "rej.json"},   {"issue_date_low_rejector", "rej.json"},
      {"authority_code_high_rejector", "rej.json"}, {"authority_high_rejector", "rej.json"},
      {"issue_date_high_rejector", "rej.json"}, {"pspdeshearer", "deshear2.json"}};
  std::map<std::string, std::string> page3 = {
      {"data_segmentator", "vsg.json"},     {"fio_line_segmentator", "sgm.json"},
      {"gender_line_segmentator", "sgm.json"}, {"fio_ocr_engine", "ocr.json"},
      {"gender_ocr_engine", "ocr.json"},    {"symdig_recognizer", "reader.json"},
      {"date_recognizer", "reader.json"},   {"symbol_highlighter", "hl.json"},
      {"pspdeshearer", "deshear3.json"}};
  for (const char* n : {"name", "surname", "patronymic"})
    page3[std::string("trigram_") + n + "_postprocessor"] = "mark.json";
  for (const char* field : {"surname", "name", "patronymic", "gender", "birthdate", "birthplace"}) {
    page3[std::string(field) + "_integrator"] = "int.json";
    page3[std::string(field) + "_low_rejector"] = "rej.json";
    page3[std::string(field) + "_high_rejector"] = "rej.json";
  }
  f["cfg/passport.json"] = "{" + top + (top.empty() ? "" : ", ") +
                           R"("tpl_recognizer": {"tpl_paths": [)" + paths + "]}" +
                           R"(, "number_recognizer": )" + NodeText(number) +
                           R"(, "page2_recognizer": )" + NodeText(page2) +
                           R"(, "page3_recognizer": )" + NodeText(page3) +
                           R"(, "mrz_recognizer": )" + mrz_node + "}";
  return f;
}

// The MRZ as a passport page carries it. The passport recogniser hands the
// MRZ engine a strip 900 pixels wide and a region 5 % wider than the two
// lines, with the aspect of the engine's M3Z zone; the engine scales that
// region to its zone. Its test font reads only glyphs that land on the
// zone's dot grid (20 x 28 pixels, pitch 28: lines 1224 pixels long), so
// this zone is the lines' length plus 5 %: 1286 x 140. (MrzEngineFiles()
// frames M3Z like the TD3 zone, 60 pixels either side, which the passport's
// region never reproduces.)
inline std::map<std::string, std::string> M3zPageEngineFiles() {
  mrz_engine_test::EngineOptions options;
  options.extra_subtypes = {{"NATIPASSPORT", "2, 44, 1286, 140"}};
  return mrz_engine_test::EngineFiles(options);
}

// Draws `lines` from (left, top) at half the size of the MRZ test font
// (dots of 2 pixels, pitch 14, lines 24 apart) with the same faint ramp
// behind every gap: on the way to the engine's zone the lines are scaled
// by about 2 (strip, then region), which restores the gap column the
// engine expects. The lines span 612 x 38 pixels.
inline void DrawSmallM3z(const RaxImg& image, int left, int top,
                         const std::vector<std::string>& lines = SpecimenM3z()) {
  for (size_t l = 0; l < lines.size(); ++l) {
    const int y0 = top + static_cast<int>(l) * 24;
    const int n = static_cast<int>(lines[l].size());
    for (int y = y0; y < y0 + 14; ++y) {
      uint8_t* row = image.pScan0 + static_cast<int64_t>(y) * image.stride;
      for (int x = left - 6; x < left + (n - 1) * 14 + 10; ++x) {
        const int in_cell = ((x - left) % 14 + 14) % 14;
        row[x] = in_cell < 10 ? 215 : in_cell < 12 ? 222 : 230;
      }
    }
    mrz_engine_test::DrawText(image, lines[l], left, y0, 2, 14);
  }
}

// A page whose template is the snapshot itself: the page and each zone are
// rectangles [x, y, w, h] of the snapshot, and every warp cuts its rectangle
// out and scales it to the output (nearest pixel).
class PageMatcher : public vl::tpl::TplMatcher {
 public:
  std::string Type() const override { return "psp_test_page"; }
  double Match(const RaxImg*, int*, vl::ocr::ConfidenceInfo&, const vl::quad2<double>*,
               const std::string&) override {
    return score_;
  }
  double Match(const RaxImg*, int*, const vl::quad2<double>*, const std::string&) override {
    return score_;
  }
  std::pair<int, int> GetTemplateSize() const override { return {page_.width, page_.height}; }
  std::string GetDocType() const override { return doc_type_; }
  std::vector<std::string> GetZoneNames() const override {
    std::vector<std::string> names;
    for (const auto& z : zones_) names.push_back(z.first);
    return names;
  }
  std::map<std::string, vl::tpl::ZoneBand> GetZones() const override {
    std::map<std::string, vl::tpl::ZoneBand> bands;
    for (const auto& z : zones_) bands[z.first] = Band(z.second);
    return bands;
  }
  vl::tpl::ZoneBand GetZoneBand(const std::string& name) const override {
    const auto it = zones_.find(name);
    return it == zones_.end() ? vl::tpl::ZoneBand() : Band(it->second);
  }
  vl::quad2<double> GetDocQuad() const override { return GetRectQuad(page_); }
  vl::quad2<double> GetZoneQuad(const std::string& name) const override {
    const auto it = zones_.find(name);
    return it == zones_.end() ? vl::quad2<double>() : GetRectQuad(it->second);
  }
  vl::quad2<double> GetRectQuad(const vl::rect2<int>& r) const override { return RectQuad(r); }
  int WarpDocument(RaxImg* dst, const RaxImg* src) const override {
    return WarpRect(dst, page_, src);
  }
  int WarpZone(RaxImg* dst, const std::string& name, const RaxImg* src) const override {
    const auto it = zones_.find(name);
    if (it == zones_.end()) return BAD_ARGS;
    return WarpRect(dst, it->second, src);
  }
  int WarpRect(RaxImg* dst, const vl::rect2<int>& rect, const RaxImg* src) const override {
    return CutAndScale(dst, rect, src);
  }
  std::unique_ptr<vl::tpl::TplMatcher> Create(const vl::yajl::Node& node,
                                              const vl::utils::FilePath&) const override {
    auto made = std::make_unique<PageMatcher>();
    made->score_ = node["score"].GetDouble();
    made->doc_type_ = node["doc_type"].GetString();
    made->page_ = Rect(node["page"]);
    const vl::yajl::Node zones = node["zones"];
    std::vector<std::string> names;
    zones.GetKeys(names);
    for (size_t i = 0; i < names.size(); ++i)
      made->zones_[names[i]] = Rect(zones[static_cast<int>(i)]);
    return made;
  }

 private:
  static vl::rect2<int> Rect(const vl::yajl::Node& node) {
    std::vector<int> v;
    node.FillVector(v);
    v.resize(4, 0);
    return vl::rect2<int>(v[0], v[1], v[2], v[3]);
  }
  // A horizontal band through the rectangle's middle: the recogniser cuts
  // a line at (x0 + x, y0 - height / 2 + y), the rectangle's own corner.
  static vl::tpl::ZoneBand Band(const vl::rect2<int>& r) {
    const int middle = r.y + r.height / 2;
    return vl::tpl::ZoneBand{r.x, middle, r.x + r.width, middle, r.height};
  }
  double score_ = 0.0;
  std::string doc_type_;
  vl::rect2<int> page_;
  std::map<std::string, vl::rect2<int>> zones_;
};

inline const bool kRegisterPageMatcher = [] {
  vl::tpl::GetTplMatcherRegistry()["psp_test_page"] = std::make_unique<PageMatcher>();
  return true;
}();

inline std::string RectJson(const vl::rect2<int>& r) {
  return "[" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
         ", " + std::to_string(r.height) + "]";
}

// A passport spread as a camera sees it opened flat: page 2 above page 3 on
// one white snapshot (one channel). Page 2 prints the authority "УФМС", page
// 3 the birth place "УФА" (fields that only print carries), and page 3's
// foot the specimen's MRZ at half the test font's size in a zone of
// 694 x 80. The zone is warped to the 900-pixel strip and the region scaled
// to the engine's zone, both to the nearest pixel, so the glyphs reach the
// font model's dot grid with a pixel of jitter; the model reads them for
// some zone sizes only, and this one is among them (a zone a few pixels
// wider or narrower may not read).
// `records` are the page fakes' answers, in each page's data zone.
struct DrawnSpread {
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 1120;
  static constexpr int kPage3Top = 560;

  DrawnSpread() {
    records["authority0"] = Print(u"УФМС", page2_zones.at("data"), 10, 20);
    records["birthplace0"] = Print(u"УФА", page3_zones.at("data"), 10, 300);
    const vl::rect2<int>& mrz = page3_zones.at("mrz");
    DrawSmallM3z(page.Image(), mrz.x + 41, mrz.y + 21);
  }

  // The letters the printed lines use, for a glyph reader.
  static const char16_t* Alphabet() { return u"УФМСА"; }

  // The two pages' matcher files, page 2 first.
  std::vector<std::string> Matchers(double score = 0.9) const {
    return {PageMatcherJson(score, "page2", vl::rect2<int>(0, 0, kWidth, kPage3Top), page2_zones),
            PageMatcherJson(score, "page3",
                            vl::rect2<int>(0, kPage3Top, kWidth, kHeight - kPage3Top),
                            page3_zones)};
  }

  static std::string PageMatcherJson(double score, const std::string& doc_type,
                                     const vl::rect2<int>& page_rect,
                                     const std::map<std::string, vl::rect2<int>>& zones) {
    std::string text = R"({"type": "psp_test_page", "score": )" + std::to_string(score) +
                       R"(, "doc_type": ")" + doc_type + R"(", "page": )" + RectJson(page_rect) +
                       R"(, "zones": {)";
    bool first = true;
    for (const auto& z : zones) {
      text += (first ? "\"" : ", \"") + z.first + "\": " + RectJson(z.second);
      first = false;
    }
    return text + "}}";
  }

  RaxImg Image() { return page.Image(); }

  // Makes the page fakes answer this spread's records and read its glyphs,
  // and returns the passport configuration files ("cfg/..."): the two
  // pages' matchers and an MRZ engine that reads its zone.
  std::map<std::string, std::string> Use() const {
    {
      std::lock_guard<std::mutex> hold(g_page.mutex);
      g_page.records = records;
    }
    segm_test::Scripts()["psp_spread_ocr"] = GlyphReader(Alphabet());
    auto files = PassportFiles(Matchers());
    files["cfg/mrz.zip"] = zv_test::BuildZip(M3zPageEngineFiles());
    return files;
  }

  // Page 2's data zone is 350 high and page 3's 400: their lines are read at
  // scales 1 and 2.
  const std::map<std::string, vl::rect2<int>> page2_zones = {
      {"data", {20, 20, 680, 350}}, {"number", {20, 400, 300, 40}}, {"sign", {400, 420, 200, 60}}};
  const std::map<std::string, vl::rect2<int>> page3_zones = {
      {"data", {180, kPage3Top + 20, 520, 400}},
      {"number", {20, kPage3Top + 20, 140, 40}},
      {"photo", {20, kPage3Top + 80, 140, 200}},
      {"mrz", {13, kPage3Top + 460, 694, 80}}};
  DrawnPage page{kWidth, kHeight};
  std::map<std::string, vsg::FieldData> records;

 private:
  // Prints `text` at (x, y) of `zone`; the record is in the zone's frame.
  vsg::FieldData Print(const std::u16string& text, const vl::rect2<int>& zone, int x, int y) {
    vsg::FieldData record = page.Line(text, zone.x + x, zone.y + y);
    record.rect.x -= zone.x;
    record.rect.y -= zone.y;
    record.zone_rect = record.rect;
    return record;
  }
};

}  // namespace psp_test
