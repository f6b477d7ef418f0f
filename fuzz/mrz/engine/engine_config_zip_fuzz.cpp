// The MRZ engine's configuration read from a zip archive held in memory, as
// hosts hand over a bundle they received: the input is the whole archive.
// Whatever the bytes, the loader may report failure only as MrzException;
// anything else escaping, or a crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mrz/engine/engine_settings.h"
#include "mrz/engine/mrz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::unique_ptr<MrzEngineConfig> config =
        LoadMrzEngineConfigFromZipBuffer(std::string(reinterpret_cast<const char*>(data), size));
    // A configuration that loads is whole: its settings can be copied.
    const MRZCORE::EngineSettings copy = config->Settings();
    if (copy.supported_docsubtypes.size() != config->Settings().supported_docsubtypes.size())
      __builtin_trap();
  } catch (const MrzException&) {
  }
  return 0;
}
