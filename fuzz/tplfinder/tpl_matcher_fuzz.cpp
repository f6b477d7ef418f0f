// Creates a template matcher from arbitrary JSON over a small in-memory
// folder (a classifier file that the object-detector quadrangle detector may
// name), matches a small picture with a known quadrangle, and warps the
// document, every zone and a rectangle. Exceptions derived from
// std::exception are expected outcomes; crashes, hangs and sanitizer reports
// are findings.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "foundation/yajl_node.h"
#include "tests/support/memory_files.h"
#include "tplfinder/tpl_matcher.h"

namespace {

struct Picture {
  Picture(int width, int height, int channels)
      : pixels(static_cast<size_t>(width) * height * channels) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    img.width = width;
    img.height = height;
    img.stride = width * channels;
    img.channels = channels;
    img.depth = 1;
    img.valueKind = 0;
    img.pScan0 = pixels.data();
  }
  std::vector<uint8_t> pixels;
  RaxImg img{};
};

const vl::utils::FilePath& Folder() {
  static const vl::utils::FilePath folder = zv_test::Files(
      {{"cfg/cl.json", R"({"type": "meanClassifier", "width": 5, "height": 5,
                          "meanList": [{"min": 100, "max": 255, "preproc": "gray"}]})"}},
      "cfg");
  return folder;
}

void Exercise(const std::string& text) {
  vl::yajl::Document document;
  document.Parse(text);
  std::unique_ptr<vl::tpl::TplMatcher> matcher =
      vl::tpl::CreateTplMatcherFromNode(document.GetRoot(), Folder());
  if (!matcher) return;
  Picture picture(24, 18, 3);
  const vl::quad2<double> known({2, 1}, {21, 2}, {22, 16}, {1, 15});
  int angle = 0;
  vl::ocr::ConfidenceInfo info;
  matcher->Match(&picture.img, &angle, info, &known, "");
  matcher->GetZoneNames();
  matcher->GetTemplateSize();
  Picture out(8, 6, 3);
  matcher->WarpDocument(&out.img, &picture.img);
  for (const auto& zone : matcher->GetZones()) {
    vl::tpl::GetBandSize(zone.second);
    matcher->GetZoneQuad(zone.first);
    try {
      matcher->WarpZone(&out.img, zone.first, &picture.img);
    } catch (const std::exception&) {
      // A zone whose quadrangle has no transform; the others still run.
    }
  }
  matcher->WarpRect(&out.img, vl::rect2<int>(1, 1, 5, 4), &picture.img);
  // The detectors themselves, without the known quadrangle.
  matcher->Match(&picture.img, &angle, nullptr, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Exercise(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
  }
  return 0;
}
