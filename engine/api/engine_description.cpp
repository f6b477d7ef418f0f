/*
 * Reads one engine's entry of a bundle description into an EngineDescription and routes a
 * session's flat option map to that engine. Options travel as one flat map of strings whose keys
 * carry a prefix: the entry's own options under the engine name and ".", the bundle's shared ones
 * under "common.". FlattenOptions builds those keys and ExtractEngineOptions strips them again.
 */
#include "engine/api/engine_description.h"

#include "foundation/yajl_node.h"

namespace vl {
namespace zorvek {
namespace {

const char kCommonPrefix[] = "common.";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void FlattenOptions(const vl::yajl::Node& node, const std::string& prefix,
                    std::map<std::string, std::string>& target) {
  std::vector<std::string> keys;
  node.GetKeys(keys);
  for (const std::string& key : keys) target[prefix + key] = node[key].GetString();
}

EngineDescription::EngineDescription(const std::string& name, const vl::yajl::Node& entry,
                                     const vl::utils::FilePath& description,
                                     const std::map<std::string, std::string>& common_options)
    : name_(name),
      type_(entry["type"].GetString()),
      path_(JoinFilePath(description.GetParent(), entry["path"].GetString())),
      lazy_(false),
      options_(common_options) {
  entry["doctypes"].FillVector(doctypes_);
  FlattenOptions(entry["options"], name_ + ".", options_);
  if (entry.HasChild("lazy_config")) lazy_ = entry["lazy_config"].GetBool();
}

std::map<std::string, std::string> EngineDescription::ExtractEngineOptions(
    const std::map<std::string, std::string>& options) const {
  const std::string own_prefix = name_ + ".";
  const std::string common_prefix = kCommonPrefix;
  // Engine "mrz" with {"common.dpi": "300", "mrz.dpi": "200", "ocr.lang": "en"} gives {"dpi":
  // "200"}: the common value is stored first, the engine's own replaces it, and "ocr.lang" is left
  // out.
  std::map<std::string, std::string> result;
  for (const auto& option : options) {
    if (StartsWith(option.first, own_prefix)) {
      // The engine's own value replaces a common one met earlier in key
      // order (an engine named before "common" would otherwise lose to it).
      result[option.first.substr(own_prefix.size())] = option.second;
    } else if (StartsWith(option.first, common_prefix)) {
      // emplace leaves a value already stored under the name alone: with engine "abc", "abc.dpi"
      // sorts before "common.dpi" and keeps its value.
      result.emplace(option.first.substr(common_prefix.size()), option.second);
    }
  }
  return result;
}

}  // namespace zorvek
}  // namespace vl
