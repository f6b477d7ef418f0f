// What the composition finders share: reading "finders" and reaching the
// nested engines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tplfinder/multi_tplfinders.h"

namespace vl {
namespace tplfinder {
namespace detail {

enum class NestedElements {
  kFilesOrInline,  // strings name files, objects are inline; errors wrapped
  kFilesOnly,      // every element must be a string; errors pass unchanged
};

// Reads settings["finders"]: std::runtime_error "Node must contain an array
// of tplfinders" when it is not an array (absent included), "Node must
// contain at least one tplfinder" when it is empty, "Unsupported count of
// tplfinders" when `exact_count` is positive and differs. Any error destroys
// the engines made so far.
std::shared_ptr<const NestedTplFinderResources> ReadNestedFinders(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder, NestedElements elements,
    int exact_count = 0);

// The resources of a configured engine; std::logic_error for a prototype.
const NestedTplFinderResources& RequireResources(const NestedTplFinderResources* resources);

}  // namespace detail
}  // namespace tplfinder
}  // namespace vl
