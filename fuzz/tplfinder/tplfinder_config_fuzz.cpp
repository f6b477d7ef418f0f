// Creates a template finder from arbitrary JSON over a few fixed finder
// files (one of which names itself), then runs it on a small picture: two
// frames of a session and one one-shot call. Exceptions derived from
// std::exception are expected outcomes; crashes, hangs and sanitizer reports
// are findings.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/yajl_node.h"
#include "tests/support/memory_files.h"
#include "tplfinder/tplfinder.h"

namespace {

// The finder files, in folder "cfg".
const std::map<std::string, std::string>& ConfigFiles() {
  static const std::map<std::string, std::string> files{
      {"cfg/stamp.json", R"({"type": "dummy", "settings": {"set_type": true, "set_quad": false,
                  "doc_type": "doc"}})"},
      {"cfg/frame.json", R"({"type": "dummy", "settings": {"set_type": false, "set_quad": true,
                  "doc_quad": [[0.1, 0.1], [0.9, 0.1], [0.9, 0.9], [0.1, 0.9]]}})"},
      {"cfg/seq.json",
       R"({"type": "multi_sequence", "settings": {"finders": ["frame.json", "stamp.json"]}})"},
      {"cfg/sub/choice.json",
       R"({"type": "multi_choice", "settings": {"finders": ["seq.json", "stamp.json"]}})"},
      {"cfg/sub/seq.json",
       R"({"type": "multi_sequence", "settings": {"finders": ["stamp.json", "stamp.json"]}})"},
      {"cfg/sub/stamp.json",
       R"({"type": "dummy", "settings": {"set_type": false, "set_quad": false}})"},
      {"cfg/self.json",
       R"({"type": "multi_combination", "settings": {"finders": ["stamp.json", "self.json"]}})"},
      {"cfg/refinder.json",
       R"({"type": "refinder", "settings": {"config_path": "refinder_config.json"}})"},
      {"cfg/refinder_config.json", R"({
    "general": {"variants_per_form": 2, "variants_per_result": 2, "scaled_image_width": 320,
                "details": "", "forms": [{"form_type": "contour", "pins": [
                  [0, 0, 0.5, 0.5], [0.5, 0, 0.5, 0.5], [0.5, 0.5, 0.5, 0.5], [0, 0.5, 0.5, 0.5]]}]},
    "line_detection": {"gradient_threshold": 10, "vehicle": false, "use_components": true,
                       "lines_count": 2},
    "selector": {"angle_threshold": 0, "corner_threshold": 0, "ratio_threshold": 0.2,
                 "focal_length": 1.0, "expected_size": [4, 3], "use_bogus_lines": true}})"},
  };
  return files;
}

struct Picture {
  Picture() : pixels(16 * 12 * 3) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    img.width = 16;
    img.height = 12;
    img.stride = 16 * 3;
    img.channels = 3;
    img.depth = 1;
    img.valueKind = 0;
    img.pScan0 = pixels.data();
  }
  std::vector<uint8_t> pixels;
  RaxImg img{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inline nesting is bounded by the depth limit; the size bounds the width.
  if (size > 4096) return 0;
  static Picture picture;
  try {
    vl::yajl::Document document;
    document.Parse(std::string(reinterpret_cast<const char*>(data), size));
    const auto engine = vl::tplfinder::CreateTplFinderEngineFromNode(
        document.GetRoot(), zv_test::Files(ConfigFiles(), "cfg"));
    const auto session = engine->CreateSession({"doc", "other"});
    session->Reset();
    for (int frame = 0; frame < 2; ++frame) {
      vl::tplfinder::TplFinderResults results;
      session->Process(results, &picture.img);
    }
    vl::tplfinder::TplFinderResults results;
    engine->Process(results, &picture.img);
  } catch (const std::exception&) {
  }
  return 0;
}
