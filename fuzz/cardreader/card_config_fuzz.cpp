// Configures the card reader from arbitrary bytes. The first byte picks the
// file the rest becomes: even, "card_config.json" beside a complete set of
// valid other files (models built once); odd, the type selector's file. A
// negative status is the expected outcome of bad input; an escaping
// exception, a crash, a hang or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "cardreader/card_type_selector.h"
#include "cardreader/indent_card_session.h"
#include "tests/cardreader/card_bundle.h"
#include "tests/support/memory_files.h"

namespace {

const std::map<std::string, std::string>& OtherFiles() {
  static const std::map<std::string, std::string> files = card_test::Bundle("card");
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::map<std::string, std::string> files = OtherFiles();
  if (data[0] % 2 == 0) {
    files["card/card_config.json"] = text;
    const zv_test::MemoryFolder folder(files, "card");
    vl::cardreader::IndentCardSession session;
    session.ConfigureFromFilePath(vl::utils::JoinFilePath(folder.path, "card_config.json"));
    session.Reset();
  } else {
    files["card/selector.json"] = text;
    const zv_test::MemoryFolder folder(files, "card");
    vl::cardreader::CardTypeSelector selector;
    selector.Configure(vl::utils::JoinFilePath(folder.path, "selector.json"));
  }
  return 0;
}
