// The MRZ engine's settings file: the input becomes "mrzcore_engine.json" in
// an in-memory folder that also holds a valid anywhere-detector file
// ("adetector.json") and refinder file ("refinder.json"), so inputs that name
// them reach their readers too.
//
// Only the documented failures may escape: std::invalid_argument (missing
// sections, JSON accessors, the parser, unknown standard-zone types) and
// std::runtime_error (failed section readers, files the loader lacks).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "mrz/engine/engine_settings.h"
#include "tests/support/memory_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::map<std::string, std::string> files = {
      {"engine/mrzcore_engine.json", std::string(reinterpret_cast<const char*>(data), size)},
      {"engine/adetector.json",
       R"({"classifier_path": "c.xml", "features_config_path": "f.json", "max_result_variants": 2})"},
      {"engine/refinder.json",
       R"({"line_detection": {"gradient_threshold": 7, "vehicle": false, "use_components": true,
           "lines_count": 3}})"},
  };
  const vl::utils::FilePath path(std::make_shared<zv_test::MemoryLoader>(files),
                                 "engine/mrzcore_engine.json");
  try {
    const MRZCORE::EngineSettings settings(path);
    // A copy must be as good as the original.
    const MRZCORE::EngineSettings copy = settings;
    if (copy.supported_docsubtypes.size() != settings.supported_docsubtypes.size()) __builtin_trap();
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
