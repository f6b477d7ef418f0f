// Creates a template matcher from arbitrary JSON over a small in-memory
// folder (a classifier file that the object-detector quadrangle detector may
// name), matches a small picture with a known quadrangle, and warps the
// document, every zone and a rectangle. Exceptions derived from
// std::exception are expected outcomes; crashes, hangs and sanitizer reports
// are findings.
#include <cmath>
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

// The object-detector search costs what its settings ask for: a working
// picture of base size, one scan per scale and angle. Inputs asking for more
// than a small picture's worth are not run, so the fuzzer spends its time on
// the code rather than on scanning.
// A number member, or `otherwise` when it is absent or not a number (the
// configuration then reports it, which is worth fuzzing too).
double NumberOr(const vl::yajl::Node& node, double otherwise) {
  try {
    return node.GetDouble();
  } catch (const std::exception&) {
    return otherwise;
  }
}

bool Affordable(const vl::yajl::Node& root) {
  const vl::yajl::Node q = root["quad_detector"];
  for (const char* key : {"base_image_width", "base_image_height"})
    if (std::fabs(NumberOr(q[key], 0.0)) > 64.0) return false;
  if (NumberOr(q["stp_scale"], 1.0) < 0.05) return false;
  if (NumberOr(q["max_scale"], 1.0) > 4.0 || NumberOr(q["min_scale"], 0.0) < -4.0) return false;
  if (NumberOr(q["scale_steps_number"], 0.0) > 32.0) return false;
  if (q["angles"].IsArray() && q["angles"].GetLength() > 8) return false;
  return true;
}

void Exercise(const std::string& text) {
  vl::yajl::Document document;
  document.Parse(text);
  if (!Affordable(document.GetRoot())) return;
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
