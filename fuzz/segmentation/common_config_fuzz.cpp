// The input is the settings object of a "common" line segmentator, created
// through the registry's prototype with a folder that holds no file. It
// must build the segmentator or throw std::invalid_argument (syntax,
// mistyped keys and list elements), std::runtime_error (unknown component
// types, unreadable files, "try_endtoend" without its settings) or the
// UTF-8 decoder's error for character sets it cannot decode.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <utf8cpp/utf8.h>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "segmentation/common_line_segmentator.h"

namespace {

class NoFiles : public vl::utils::AbstractFileLoader {
 public:
  std::string GetTextFileContent(const std::string& path) const override {
    throw std::runtime_error("Failed to load " + path);
  }
  std::string GetBinaryFileContent(const std::string& path) const override {
    throw std::runtime_error("Failed to load " + path);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto loader = std::make_shared<NoFiles>();
  static const vl::linesgm::LineSegmentator& prototype =
      *vl::linesgm::GetLineSegmentatorRegistry().at("common");
  const vl::utils::FilePath base(loader, "config");
  try {
    vl::yajl::Document document;
    document.Parse(std::string(reinterpret_cast<const char*>(data), size));
    const std::unique_ptr<vl::linesgm::LineSegmentator> made =
        prototype.Create(document.GetRoot(), base);
    const auto& common = dynamic_cast<const vl::linesgm::CommonLineSegmentator&>(*made);
    // What a configured instance always has.
    if (common.base_lines_finder() == nullptr || common.projection_provider() == nullptr)
      __builtin_trap();
    if (common.settings().try_endtoend && common.endtoend_segmentator() == nullptr)
      __builtin_trap();
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  } catch (const utf8::exception&) {
  }
  return 0;
}
