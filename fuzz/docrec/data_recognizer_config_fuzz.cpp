// Takes the input as the "data_recognizer" node of an engine configuration
// over a small folder of component files in memory (the real "dummy"
// post-processor, highlighter and deshearer, a "common" rejecting
// integrator, and files that are broken in one way each), builds a data
// recogniser and, when that succeeds, one session and its empty result.
// "mrz_engine.zip", the MRZ engine tests' configuration kept beside the
// seeds, is in the folder too, so "mrz_recognizer" can build a real engine.
// std::exception is an expected outcome; crashes, leaks, sanitizer reports
// and anything else escaping are findings.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "docrec/data_recognizer.h"
#include "foundation/file_path.h"
#include "tests/support/memory_files.h"

namespace {

std::string MrzEngineZip() {
  std::string bytes;
#ifdef ZV_FUZZ_SEED_DIR
  vl::utils::ReadBinaryFile(ZV_FUZZ_SEED_DIR "/mrz_engine.zip", bytes);
#endif
  return bytes;
}

const std::map<std::string, std::string>& Files() {
  static const std::map<std::string, std::string> files{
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
      {"cfg/mrz_engine.zip", MrzEngineZip()},
  };
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vl::yajl::Document node;
  try {
    node.Parse(std::string(reinterpret_cast<const char*>(data), size));
    const zv_test::MemoryFolder folder(Files(), "cfg");
    zorvek_internal::DataRecognizer recognizer(node.GetRoot(), folder.path);
    zorvek_internal::RecognizerSessionSettings settings;
    settings.options["extractFieldImages"] = "true";
    auto session = recognizer.CreateSession(settings);
    const zorvek_internal::RecognitionResult result = session->GetResult();
    if (result.GetSegmentationResults().size() != 1) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
