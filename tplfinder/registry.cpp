#include <stdexcept>

#include "tplfinder/dummy_tplfinder.h"
#include "tplfinder/fpmatcher_tplfinder.h"
#include "tplfinder/multi_tplfinders.h"
#include "tplfinder/objed_quad_finder.h"
#include "tplfinder/objed_typer.h"
#include "tplfinder/refinder_tplfinder.h"
#include "tplfinder/tplfinder.h"

namespace vl {
namespace tplfinder {

namespace {

TplFinderEngineRegistry& RegistryMap() {
  static TplFinderEngineRegistry registry;
  return registry;
}

// Finder files may name each other, or themselves; the count of levels being
// created on this thread stops such a cycle before the stack runs out.
constexpr int kMaxNestingDepth = 16;
thread_local int nesting_depth = 0;

class NestingLevel {
 public:
  NestingLevel() {
    if (nesting_depth >= kMaxNestingDepth)
      throw std::runtime_error("Tplfinder configuration is nested too deeply");
    ++nesting_depth;
  }
  ~NestingLevel() { --nesting_depth; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

}  // namespace

void RegisterTplFinderEngines() {
  // Each finder type of this module adds its line here.
  TplFinderEngineRegistry& registry = RegistryMap();
  registry["dummy"] = std::make_unique<DummyTplFinderEngine>();
  registry["fpmatcher"] = std::make_unique<FpMatcherEngine>();
  registry["multi_sequence"] = std::make_unique<MultiSequenceEngine>();
  registry["multi_combination"] = std::make_unique<MultiCombinationEngine>();
  registry["multi_choice"] = std::make_unique<MultiChoiceEngine>();
  registry["objed_quad_detector"] = std::make_unique<ObjedQuadDetectorEngine>();
  registry["objed_typer"] = std::make_unique<ObjedTyperEngine>();
  registry["refinder"] = std::make_unique<RefinderEngine>();
}

TplFinderEngineRegistry& GetTplFinderEngineRegistry() {
  // Registering from here, not from static objects, keeps every type when
  // the library is linked statically and nothing else names its files.
  static const bool registered = (RegisterTplFinderEngines(), true);
  (void)registered;
  return RegistryMap();
}

std::unique_ptr<TplFinderEngineInteface> CreateTplFinderEngine(const vl::utils::FilePath& file) {
  vl::yajl::Document document;
  document.Parse(file.GetTextFileContent());
  return CreateTplFinderEngineFromNode(document.GetRoot(), file.GetParent());
}

std::unique_ptr<TplFinderEngineInteface> CreateTplFinderEngineFromNode(
    const vl::yajl::Node& node, const vl::utils::FilePath& folder) {
  const NestingLevel level;
  const std::string type = node["type"].GetString();
  const TplFinderEngineRegistry& registry = GetTplFinderEngineRegistry();
  const auto found = registry.find(type);
  if (found == registry.end() || !found->second)
    throw std::runtime_error("TplFinderEngineInteface " + type + " is not registered");
  return found->second->Create(node["settings"], folder);
}

}  // namespace tplfinder
}  // namespace vl
