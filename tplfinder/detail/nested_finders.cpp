/*
 * Turns the "finders" array of a settings node into shared resources holding one template finder
 * engine per element, in array order, and builds a nested session holding one session per engine,
 * all opened with the same template names. In the files-or-inline mode, string elements name files
 * joined to the settings folder and object elements are built inline, with std::exception errors
 * rethrown under one prefix.
 */
#include "tplfinder/detail/nested_finders.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace vl {
namespace tplfinder {
namespace detail {

namespace {

const char kWrapPrefix[] = "Failed to create tplfinder: \n\t";

std::unique_ptr<TplFinderEngineInteface> CreateFromFileWrapped(
    const vl::utils::FilePath& file) {
  try {
    return CreateTplFinderEngine(file);
  } catch (const std::exception& e) {
    // The failing file's path is appended so a nested file's error can be traced; exceptions not
    // derived from std::exception pass unwrapped.
    throw std::runtime_error(kWrapPrefix + std::string(e.what()) +
                             "\n [finder configuration path: " + file.String() + "]");
  }
}

std::unique_ptr<TplFinderEngineInteface> CreateInlineWrapped(const vl::yajl::Node& node,
                                                             const vl::utils::FilePath& folder) {
  try {
    return CreateTplFinderEngineFromNode(node, folder);
  } catch (const std::exception& e) {
    throw std::runtime_error(kWrapPrefix + std::string(e.what()));
  }
}

}  // namespace

std::shared_ptr<const NestedTplFinderResources> ReadNestedFinders(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder, NestedElements elements,
    int exact_count) {
  const vl::yajl::Node finders = settings["finders"];
  if (!finders.IsArray()) throw std::runtime_error("Node must contain an array of tplfinders");
  const int count = finders.GetLength();
  if (count == 0) throw std::runtime_error("Node must contain at least one tplfinder");
  // An exact_count of zero or less accepts any non-empty array.
  if (exact_count > 0 && count != exact_count)
    throw std::runtime_error("Unsupported count of tplfinders");

  auto resources = std::make_shared<NestedTplFinderResources>();
  resources->engines.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const vl::yajl::Node element = finders[i];
    // Files-only mode calls the factory directly, so its exceptions reach the caller unchanged.
    if (elements == NestedElements::kFilesOnly) {
      resources->engines.push_back(
          CreateTplFinderEngine(JoinFilePath(folder, element.GetString())));
    } else if (element.IsString()) {
      resources->engines.push_back(
          CreateFromFileWrapped(JoinFilePath(folder, element.GetString())));
    } else if (element.IsObject()) {
      resources->engines.push_back(CreateInlineWrapped(element, folder));
    } else {
      throw std::runtime_error("Unexpected element type in 'finders' node");
    }
  }
  return resources;
}

const NestedTplFinderResources& RequireResources(const NestedTplFinderResources* resources) {
  // Only a registered prototype lacks them, and prototypes are for Create.
  if (resources == nullptr)
    throw std::logic_error("Tplfinder engine is not configured: use Create");
  return *resources;
}

}  // namespace detail

NestedTplFinderSession::NestedTplFinderSession(
    std::shared_ptr<const NestedTplFinderResources> resources,
    const std::vector<std::string>& template_names)
    : resources_(std::move(resources)) {
  // RequireResources throws before any session is made when resources_ is null; sessions_ then
  // follows the engines' order, which is the order of the "finders" array.
  for (const auto& engine : detail::RequireResources(resources_.get()).engines)
    sessions_.push_back(engine->CreateSession(template_names));
}

void NestedTplFinderSession::Reset() {
  // Each nested session is reset in turn; the sessions themselves are kept.
  for (auto& session : sessions_) session->Reset();
}

}  // namespace tplfinder
}  // namespace vl
