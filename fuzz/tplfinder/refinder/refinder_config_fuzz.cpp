// Reads arbitrary text as a refinder configuration. Text that is not JSON is
// the parser's std::invalid_argument; every other failure must come back as
// a status, so any exception or crash past the parser is a finding.
#include "tplfinder/refinder/refinder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fuzz/quiet_stderr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vl::refinder::Configuration config;
  int status = 0;
  try {
    // A refused configuration is also reported on std::cerr, once per input.
    const zv_fuzz::QuietStderr quiet;
    status = config.ReadFromString(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  if (status != 0 && status != BAD_ARGS) std::abort();
  // A configuration is copied whole wherever it is used.
  const vl::refinder::Configuration copy(config);
  if (copy.forms.size() != config.forms.size()) std::abort();
  return 0;
}
