#include "segmentation/line_segmentator.h"

#include "foundation/yajl_node.h"

namespace vl {
namespace linesgm {

// The members go in reverse order of declaration: provider, finder, engine.
LineSegmentator::~LineSegmentator() = default;

std::unique_ptr<LineSegmentator> LineSegmentator::Create(
    const vl::utils::FilePath& settings_file) const {
  vl::yajl::Document document;
  vl::ocr::detail::ParseConfigurationFile(settings_file, document);
  return Create(document.GetRoot(), settings_file.GetParent());
}

}  // namespace linesgm
}  // namespace vl
