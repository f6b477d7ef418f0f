/*
 * Loads a bundle into a name-keyed map of internal engines and picks one of them for each session.
 * The constructor finds the description file, either directly or inside a zip. ParseBundleConfig
 * turns that file into entries. LoadEngines refuses repeated names, builds each engine,
 * initialises the eager ones and folds their document types and options into default_settings_,
 * which CreateSessionSettings clones. SpawnSession asks SelectEngine for an engine, initialises a
 * lazy one on first use and prefixes each failure.
 */
#include "engine/adapters/recognition_engine_impl.h"

#include <set>
#include <stdexcept>
#include <utility>

#include "foundation/yajl_node.h"

namespace vl {
namespace zorvek {
namespace {

// "[a, b]", or "[]" for an empty list.
std::string ListTypes(const std::vector<std::string>& types) {
  std::string text = "[";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) text += ", ";
    text += types[i];
  }
  return text + "]";
}

}  // namespace

RecognitionEngineImpl::RecognitionEngineImpl(const std::string& config_path,
                                             const EngineFactory& factory) {
  const vl::utils::FilePath path(new vl::utils::FileLoader(), config_path);
  // Only the exact lowercase extension selects the archive path; any other path is read as the
  // JSON description itself.
  if (path.GetExtension() == "zip") {
    // Read once: every later read, a lazy engine's configuration included,
    // comes from the loader's own copy of these bytes.
    const std::string bytes = path.GetBinaryFileContent();
    const auto archive =
        std::make_shared<const vl::utils::ZipFileLoader>(bytes.data(), bytes.size(), std::string());
    LoadEngines(vl::utils::FilePath(archive, "zorvek.json"), factory);
  } else {
    LoadEngines(path, factory);
  }
}

std::vector<EngineDescription> RecognitionEngineImpl::ParseBundleConfig(
    const vl::utils::FilePath& description) {
  const std::string text = description.GetTextFileContent();
  try {
    vl::yajl::Document document;
    document.Parse(text);
    const vl::yajl::Node root = document.GetRoot();
    std::map<std::string, std::string> common_options;
    // The common options get their "common." prefix once here and are handed to every entry's
    // description.
    FlattenOptions(root["common_options"], "common.", common_options);
    const vl::yajl::Node engines = root["engines"];
    std::vector<std::string> names;
    engines.GetKeys(names);
    std::vector<EngineDescription> result;
    result.reserve(names.size());
    for (const std::string& name : names)
      result.emplace_back(name, engines[name], description, common_options);
    return result;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to parse bundle config: ") + e.what());
  }
}

void RecognitionEngineImpl::LoadEngines(const vl::utils::FilePath& description,
                                        const EngineFactory& factory) {
  const std::vector<EngineDescription> descriptions = ParseBundleConfig(description);
  // A repeated key would name a second engine that could never be chosen;
  // refused before any engine is built or configured.
  std::set<std::string> names;
  for (const EngineDescription& entry : descriptions)
    if (!names.insert(entry.GetName()).second)
      throw std::invalid_argument("Duplicate engine name in bundle config: " + entry.GetName());

  for (const EngineDescription& entry : descriptions) {
    // An exception from the factory or from initialisation ends the constructor; engines already
    // in the map are destroyed with the partly built object.
    std::unique_ptr<InternalRecognitionEngine> engine = factory(entry);
    if (!engine) throw std::runtime_error("Engine " + entry.GetName() + " is not allocated");
    // Lazy engines skip this step and are initialised by SpawnSession the first time one is
    // chosen.
    if (!engine->IsLazy()) engine->InitializeEngine();
    default_settings_.AddSupportedDocumentTypes(engine->GetSupportedDocumentTypes());
    const std::map<std::string, std::string>& options = engine->GetOptions();
    // std::map::insert keeps a key already present, so when two engines report the same option key
    // the one loaded first keeps its value.
    default_settings_.GetOptions().insert(options.begin(), options.end());
    const std::string name = engine->GetName();
    // Keyed by name, so engines_ iterates in name order, not file order; SelectEngine tries the
    // engines in this order.
    engines_.emplace(name, std::move(engine));
  }
}

SessionSettings* RecognitionEngineImpl::CreateSessionSettings() const {
  return default_settings_.Clone();
}

InternalRecognitionEngine& RecognitionEngineImpl::SelectEngine(
    const SessionSettings& settings) const {
  const std::vector<std::string>& enabled = settings.GetEnabledDocumentTypes();
  if (enabled.empty())
    throw std::runtime_error("At least one document type must be enabled in settings");
  for (const auto& entry : engines_) {
    if (!entry.second)
      throw std::runtime_error("Engine " + entry.first +
                               " is not allocated, probably exception was thrown during "
                               "zorvek::RecognitionEngine construction");
    // The first engine that accepts the whole enabled list wins; a list split across engines
    // matches none, for example one type of engine a together with one type of engine b.
    if (entry.second->SupportsDocumentTypes(enabled)) return *entry.second;
  }
  std::string message = "Found no single engine that supports settings-enabled document types:\n";
  message += ListTypes(enabled) + "\n";
  message += "You can't specify document types that belong to different engines.\n";
  message += "Engines and their supported document types for your bundle:\n";
  for (const auto& entry : engines_)
    message += entry.first + ": " + ListTypes(entry.second->GetSupportedDocumentTypes()) + "\n";
  throw std::runtime_error(message);
}

std::unique_ptr<RecognitionSession> RecognitionEngineImpl::SpawnSession(
    const SessionSettings& settings, ResultReporterInterface* reporter) {
  InternalRecognitionEngine* engine = nullptr;
  try {
    engine = &SelectEngine(settings);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to spawn session: ") + e.what());
  }
  // A lazy engine is initialised on first use; its errors are outside any try and pass unchanged.
  if (engine->IsLazy() && !engine->IsInitialized()) engine->InitializeEngine();
  // This also catches an engine whose InitializeEngine returned without leaving it initialised.
  if (!engine->IsInitialized())
    throw std::runtime_error("Failed to spawn session: engine " + engine->GetName() +
                             " is not initialized");
  try {
    // Only exceptions from the adapter's own spawning are wrapped with the engine name.
    return engine->SpawnSession(settings, reporter);
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to spawn session from engine " + engine->GetName() +
                             " (exception thrown): " + e.what());
  }
}

}  // namespace zorvek
}  // namespace vl
