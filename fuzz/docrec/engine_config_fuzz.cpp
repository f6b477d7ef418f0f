// Takes the input as the generic recogniser's engine configuration, over a
// small folder of files in memory: two documents files, finder files (the
// real "dummy" finder, stamping a template or not), a photo detector with a
// handmade cascade, data-recogniser component files, and files broken in
// one way each. Builds the engine and, when that succeeds, one session for
// its default settings.
// std::exception is an expected outcome; crashes, leaks, sanitizer reports
// and anything else escaping are findings.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "docrec/recognizer_engine.h"
#include "foundation/file_path.h"
#include "tests/support/memory_files.h"

namespace {

const std::map<std::string, std::string>& Files() {
  static const std::map<std::string, std::string> files{
      {"cfg/zorvek.json", ""},
      {"cfg/docs.json", R"({"card": {"templates": {"front": {"size": [60, 40], "zones": {
          "data": {"workflow": "data_recognizer", "rect": [0, 0, 60, 20], "fields": {"number": {}}},
          "photo": {"workflow": "image_retriever", "rect": [30, 20, 30, 20],
                    "fields": {"photo": {"type": "image"}}}}}},
          "expected_fields": ["number", "photo"]},
        "permit": {"zones": {"z": {"workflow": "other"}}}})"},
      {"cfg/docs_empty.json", "{}"},
      {"cfg/finder.json", R"({"type": "dummy", "settings": {"set_type": true, "doc_type": "front",
          "set_quad": true, "doc_quad": [[0.1, 0.1], [0.9, 0.1], [0.9, 0.9], [0.1, 0.9]]}})"},
      {"cfg/finder_plain.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/finder_loop.json", R"({"type": "multi_sequence", "settings": {"finders": ["finder_loop.json"]}})"},
      {"cfg/photo/settings.json",
       R"({"settings": {"min_scale": 1.0, "max_scale": 1.0, "step_scale": 0.5, "step_x": 2,
           "step_y": 2, "min_cluster_size": 0, "min_only_cluster_size": 0, "n_skip_frames": 0},
           "scale": {"width_scale": 1.5, "height_scale": 1.25}, "detector": "face.txt"})"},
      {"cfg/photo/face.txt",
       "VJDetector cascade w 10 h 14 stages 1\nstage weak 1\n"
       "weak values 5 rects 1  -1 -1 -1 1 1  2 2 6 10 1\n"},
      {"cfg/vsg.json", R"({"type": "common", "settings": {"layout": [{"objects": [{"name": "number"}]}]}})"},
      {"cfg/pp.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/hl.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/desh.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/integ.json", R"({"type": "common", "settings": {
          "internal_integrator": {"type": "token", "settings": {"stopper": {"type": "dummy", "settings": {}}}},
          "pre_rejector": {"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}},
          "post_rejector": {"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}}}})"},
      {"cfg/broken.json", R"({"type": "dummy", )"},
      {"cfg/untyped.json", R"({"settings": {}})"},
      {"cfg/unknown.json", R"({"type": "no_such_type", "settings": {}})"},
  };
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<std::string, std::string> files = Files();
  files["cfg/zorvek.json"] = std::string(reinterpret_cast<const char*>(data), size);
  try {
    const zorvek_internal::ZorvekRecognizerEngine engine(
        zv_test::Files(std::move(files), "cfg/zorvek.json"));
    const auto session = engine.CreateSession(engine.GetDefaultSettings(), nullptr);
    if (!session) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
