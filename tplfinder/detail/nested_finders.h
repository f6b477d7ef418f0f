// What the composition finders share: reading "finders" and making one
// session per nested engine.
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

// One session per nested engine, in order, each given the same names.
// Throws std::logic_error when `resources` is null (an unconfigured
// prototype).
NestedTplFinderSessions CreateNestedSessions(const NestedTplFinderResources* resources,
                                             const std::vector<std::string>& template_names);

// The resources of a configured engine; std::logic_error for a prototype.
const NestedTplFinderResources& RequireResources(const NestedTplFinderResources* resources);

}  // namespace detail
}  // namespace tplfinder
}  // namespace vl
