// Bundles and snapshots for the passport adapter tests (header only), over
// the passport engine's own fixture (tests/passport/passport_fixture.h).
//
// API (namespace psp_adapter_test):
//   kPageWidth, kPageHeight   the size the fixture's spread matchers take a
//                             page to be: every match outlines (0, 0) to
//                             (1000, 700) of the region read.
//   "psp_adapter_gated"       a template matcher (registered here): the
//                             fixture's spread matcher behind a gate on the
//                             picture's first byte.
//   "psp_adapter_fixed"       an integrator (registered here) answering a
//                             fixed accepted text.
//   SpreadFiles()             the passport configuration files (names
//                             without the fixture's "cfg/" folder): page 2
//                             found unless the picture's first byte is white,
//                             page 3 only when it is below 128; every page
//                             found yields its authority "ОВД" or surname
//                             "ИВАНОВ", so the spread keeps it; series and
//                             number read as "????" and "??????".
//   ResetPages()              no line found, every cell read as '?'; call it
//                             in SetUp.
//   BlockColour(x, y, c)      the value of channel c at (x, y) of Snapshot:
//                             constant over 10 x 10 blocks, never white.
//   Snapshot(w, h, ch, corner) a picture of BlockColour.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ocr/integrator.h"
#include "tests/passport/passport_fixture.h"
#include "tests/segmentation/scripted_ocr_engine.h"
#include "tests/support/test_image.h"
#include "tplfinder/tpl_matcher.h"

namespace psp_adapter_test {

constexpr int kPageWidth = 1000;
constexpr int kPageHeight = 700;

// An integrator that answers one fixed, accepted reading (the UTF-16 codes
// of its "codes" setting) whatever it was fed: the page's field then has
// that text, so the spread keeps the page.
class FixedIntegrator : public vl::ocr::Integrator {
 public:
  std::string Type() const override { return "psp_adapter_fixed"; }
  void AddString(const vl::ocr::OcrString&, const vl::ocr::ConfidenceInfo&, double) override {}
  vl::ocr::IntegrationResult GetResult() const override {
    vl::ocr::OcrString text;
    for (int code : codes_) {
      vl::ocr::OcrCell cell;
      cell.variants = {{static_cast<uint16_t>(code), 1.0, 0.0}};
      text.push_back(cell);
    }
    text.attributes |= vl::ocr::OcrString::accepted;
    return vl::ocr::IntegrationResult(text, vl::ocr::ConfidenceInfo(), false, 0.0, 0.0, 1);
  }
  void Reset() override {}
  int32_t GetCount() const override { return 0; }
  std::unique_ptr<vl::ocr::Integrator> Clone() const override {
    return std::make_unique<FixedIntegrator>(*this);
  }
  std::unique_ptr<vl::ocr::Integrator> Create(const vl::yajl::Node& settings) const override {
    auto made = std::make_unique<FixedIntegrator>();
    settings["codes"].FillVector(made->codes_);
    return made;
  }

 private:
  std::vector<int> codes_;
};

inline const vl::ocr::Registrar<vl::ocr::IntegratorRegistry, FixedIntegrator>
    kRegisterFixedIntegrator;

// The fixture's spread matcher ("inner") that finds nothing in a picture
// whose first byte is `below` or more.
class GatedMatcher : public vl::tpl::TplMatcher {
 public:
  std::string Type() const override { return "psp_adapter_gated"; }
  double Match(const RaxImg* image, int* angle, vl::ocr::ConfidenceInfo& info,
               const vl::quad2<double>* quad, const std::string& type) override {
    const double score = inner_->Match(image, angle, info, quad, type);
    return Open(image) ? score : 0.0;
  }
  double Match(const RaxImg* image, int* angle, const vl::quad2<double>* quad,
               const std::string& type) override {
    const double score = inner_->Match(image, angle, quad, type);
    return Open(image) ? score : 0.0;
  }
  std::pair<int, int> GetTemplateSize() const override { return inner_->GetTemplateSize(); }
  std::string GetDocType() const override { return inner_->GetDocType(); }
  std::vector<std::string> GetZoneNames() const override { return inner_->GetZoneNames(); }
  std::map<std::string, vl::tpl::ZoneBand> GetZones() const override {
    return inner_->GetZones();
  }
  vl::tpl::ZoneBand GetZoneBand(const std::string& name) const override {
    return inner_->GetZoneBand(name);
  }
  vl::quad2<double> GetDocQuad() const override { return inner_->GetDocQuad(); }
  vl::quad2<double> GetZoneQuad(const std::string& name) const override {
    return inner_->GetZoneQuad(name);
  }
  vl::quad2<double> GetRectQuad(const vl::rect2<int>& rect) const override {
    return inner_->GetRectQuad(rect);
  }
  int WarpDocument(RaxImg* dst, const RaxImg* src) const override {
    return inner_->WarpDocument(dst, src);
  }
  int WarpZone(RaxImg* dst, const std::string& name, const RaxImg* src) const override {
    return inner_->WarpZone(dst, name, src);
  }
  int WarpRect(RaxImg* dst, const vl::rect2<int>& rect, const RaxImg* src) const override {
    return inner_->WarpRect(dst, rect, src);
  }
  std::unique_ptr<vl::tpl::TplMatcher> Create(const vl::yajl::Node& node,
                                              const vl::utils::FilePath& folder) const override {
    auto made = std::make_unique<GatedMatcher>();
    made->below_ = node["below"].GetInt();
    made->inner_ = vl::tpl::CreateTplMatcherFromNode(node["inner"], folder);
    return made;
  }

 private:
  bool Open(const RaxImg* image) const {
    return image != nullptr && image->pScan0 != nullptr && image->pScan0[0] < below_;
  }
  int below_ = 0;
  std::unique_ptr<vl::tpl::TplMatcher> inner_;
};

inline const bool kRegisterGatedMatcher = [] {
  vl::tpl::GetTplMatcherRegistry()["psp_adapter_gated"] = std::make_unique<GatedMatcher>();
  return true;
}();

// Page 2 (score 0.9) is found unless the first byte is white; page 3
// (score 0.8) only when it is below 128.
inline std::map<std::string, std::string> SpreadFiles() {
  const auto gated = [](int below, double score, const char* type) {
    return R"({"type": "psp_adapter_gated", "below": )" + std::to_string(below) +
           R"(, "inner": )" + psp_test::SpreadMatcherJson(score, type) + "}";
  };
  std::map<std::string, std::string> files;
  for (const auto& f : psp_test::PassportFiles({gated(255, 0.9, "page2"), gated(128, 0.8, "page3")}))
    files[f.first.substr(4)] = f.second;
  // A rejector that accepts whatever it is shown.
  files["rej.json"] = R"({"type": "psp_test_verdict", "settings": {"name": "any"}})";
  // Page 2's authority reads "ОВД", page 3's surname "ИВАНОВ".
  std::string& node = files["passport.json"];
  for (const auto& fixed : std::map<std::string, std::string>{
           {"authority", "[1054, 1042, 1044]"}, {"surname", "[1048, 1042, 1040, 1053, 1054, 1042]"}}) {
    const std::string entry = "\"" + fixed.first + "_integrator\": \"int.json\"";
    const size_t at = node.find(entry);
    if (at == std::string::npos) continue;
    const std::string file = "int_" + fixed.first + ".json";
    node.replace(at, entry.size(), "\"" + fixed.first + "_integrator\": \"" + file + "\"");
    files[file] = R"({"type": "psp_adapter_fixed", "settings": {"codes": )" + fixed.second + "}}";
  }
  return files;
}

inline void ResetPages() {
  psp_test::ResetPage();
  segm_test::Scripts()["psp_spread_ocr"] = [](const RaxImg*) { return segm_test::Read('?'); };
}

inline uint8_t BlockColour(int x, int y, int c) {
  const int bx = x / 10;
  const int by = y / 10;
  switch (c) {
    case 0: return static_cast<uint8_t>(20 + (bx * 7 + by * 3) % 200);
    case 1: return static_cast<uint8_t>(30 + (by * 11 + bx) % 200);
    case 2: return static_cast<uint8_t>(10 + (bx * 5 + by * 13) % 200);
    default: return static_cast<uint8_t>(5 + (bx + by) % 100);
  }
}

// `corner` >= 0 paints the top-left block grey: 200 keeps page 3 out.
inline zv_test::TestImage Snapshot(int width, int height, int channels, int corner = -1) {
  zv_test::TestImage image = zv_test::TestImage::Filled(TYP_UINT8, width, height, channels, 0, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        image.img.pScan0[static_cast<int64_t>(y) * image.img.stride + x * channels + c] =
            corner >= 0 && x < 10 && y < 10 ? static_cast<uint8_t>(corner) : BlockColour(x, y, c);
  return image;
}

}  // namespace psp_adapter_test
