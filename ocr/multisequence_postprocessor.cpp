#include <stdexcept>
#include <string>
#include <vector>

#include "ocr/postprocessor.h"

namespace vl {
namespace ocr {

void MultiSequencePostprocessor::Postprocess(OcrString& string, ConfidenceInfo& info) {
  for (const std::unique_ptr<Postprocessor>& member : chain_) member->Postprocess(string, info);
}

std::unique_ptr<Postprocessor> MultiSequencePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  auto made = std::make_unique<MultiSequencePostprocessor>();
  const vl::yajl::Node members = settings["postprocessors"];
  if (members.IsArray()) {
    for (int i = 0; i < members.GetLength(); ++i) {
      const vl::utils::FilePath file = JoinFilePath(base, members[i].GetString());
      FileNestingGuard guard(file);
      vl::yajl::Document document;
      document.Parse(file.GetTextFileContent());
      // Stored configurations resolve their names against the chain's own
      // base, not against the folder of the file that holds them.
      made->chain_.push_back(CreatePostprocessor(document.GetRoot(), base));
    }
  } else {
    std::vector<std::string> keys;
    members.GetKeys(keys);  // anything but an object is refused here
    for (size_t i = 0; i < keys.size(); ++i)
      made->chain_.push_back(CreatePostprocessor(members[static_cast<int>(i)], base));
  }
  return made;
}

namespace {
const Registrar<PostprocessorRegistry, MultiSequencePostprocessor>
    kRegisterMultiSequencePostprocessor;
}  // namespace

}  // namespace ocr
}  // namespace vl
