// The bundle description ("zorvek.json") from arbitrary bytes, read as the
// public engine reads it, with every entry's adapter built and initialised
// against fixed small engine files held in memory beside it: "mrz.zip" (a
// complete MRZ engine configuration) and "card/zorvek.json" (a generic
// recogniser with one document). An entry may name either, or anything else.
//
// Only errors derived from std::exception may escape the adapters: an
// MrzException leaking out (it has no such base), a crash, a hang or a
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/adapters/internal_recognition_engine.h"
#include "engine/adapters/recognition_engine_impl.h"
#include "tests/mrz/engine/engine_fixture.h"
#include "tests/support/memory_files.h"

namespace {

const std::map<std::string, std::string>& EngineFiles() {
  static const std::map<std::string, std::string> files = {
      {"mrz.zip", mrz_engine_test::EngineZip()},
      {"card/zorvek.json", R"({"documents": "docs.json", "tplfinder": "finder.json"})"},
      {"card/docs.json",
       R"({"card": {"templates": {"card_front": {"size": [60, 40], "zones": {}}}}})"},
      {"card/finder.json", R"({"type": "dummy", "settings": {"set_type": true,
          "doc_type": "card_front", "set_quad": true,
          "doc_quad": [[0.25, 0.125], [0.75, 0.125], [0.75, 0.875], [0.25, 0.875]]}})"},
  };
  return files;
}

// Engines initialised per input at most: each MRZ engine loads its models.
constexpr size_t kMaxEngines = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<std::string, std::string> files = EngineFiles();
  files["zorvek.json"] = std::string(reinterpret_cast<const char*>(data), size);
  const vl::utils::FilePath description = zv_test::Files(std::move(files), "zorvek.json");
  std::vector<vl::zorvek::EngineDescription> entries;
  try {
    entries = vl::zorvek::RecognitionEngineImpl::ParseBundleConfig(description);
  } catch (const std::exception&) {
    return 0;
  }
  for (size_t i = 0; i < entries.size() && i < kMaxEngines; ++i) {
    try {
      const std::unique_ptr<vl::zorvek::InternalRecognitionEngine> engine =
          vl::zorvek::InternalRecognitionEngine::Create(entries[i]);
      engine->InitializeEngine();
      if (!engine->IsInitialized()) __builtin_trap();  // no error, yet no engine
    } catch (const std::exception&) {
    }
  }
  return 0;
}
