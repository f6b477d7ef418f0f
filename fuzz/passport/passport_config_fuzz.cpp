// The passport engine's configuration: the input becomes "passport.json" in
// an in-memory folder that also holds fixed component files (a number
// recogniser's engine, segmentator, integrator, highlighter and rejector),
// so inputs that name them reach the component readers. Configuration must
// fail only as PassportException "Failed to configure PassportEngine";
// anything else escaping, or a crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "passport/passport_engine.h"
#include "tests/support/memory_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::map<std::string, std::string> kFixed = {
      {"cfg/segm.json", R"({"type": "common", "settings": {}})"},
      {"cfg/int.json", R"({"type": "token", "settings": {}})"},
      {"cfg/hl.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/rej.json",
       R"({"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}})"},
      {"cfg/tpl.json", R"({"type": "unknown"})"},
  };
  std::map<std::string, std::string> files = kFixed;
  files["cfg/passport.json"] = std::string(reinterpret_cast<const char*>(data), size);
  const vl::utils::FilePath path(std::make_shared<zv_test::MemoryLoader>(files),
                                 "cfg/passport.json");
  PassportEngine engine([] { return 2026; });
  try {
    engine.ConfigureFromFilePath(path);
  } catch (const PassportException& e) {
    if (std::strcmp(e.GetMessage(), "Failed to configure PassportEngine") != 0) __builtin_trap();
    return 0;
  }
  // A configuration that loads starts and ends a session.
  try {
    engine.InitSession(nullptr);
    engine.TerminateSession();
  } catch (const PassportException&) {
  }
  return 0;
}
