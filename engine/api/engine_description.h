// One engine entry of a bundle description: what the bundle loader reads
// for each member of "engines", and the routing of session options to that
// engine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/file_path.h"

namespace vl {
namespace yajl {
class Node;
}

namespace zorvek {

class EngineDescription {
 public:
  // Reads one member of "engines": `name` is its key, `entry` its value,
  // `description` the path of the bundle description (engine paths resolve
  // against its folder, on its loader) and `common_options` the bundle's
  // common options, already flattened under "common.".
  //
  // Reads, in this order, "type", "path", "doctypes", "options" and
  // "lazy_config" (optional, false when absent), so the first bad key
  // decides the error. Errors are the configuration node's
  // std::invalid_argument texts ("node not a string", "non-array nodes cannot
  // fill vectors", "trash in array", "non-object nodes has no key-childs",
  // "node not a boolean"); the bundle loader prefixes them.
  //
  // The option map holds the common options and the entry's own options,
  // the latter under the key name + "." + option name.
  EngineDescription(const std::string& name, const vl::yajl::Node& entry,
                    const vl::utils::FilePath& description,
                    const std::map<std::string, std::string>& common_options);
  EngineDescription(const EngineDescription&) = default;
  EngineDescription(EngineDescription&&) = default;
  EngineDescription& operator=(const EngineDescription&) = default;
  EngineDescription& operator=(EngineDescription&&) = default;
  ~EngineDescription() = default;

  const std::string& GetName() const { return name_; }
  const std::string& GetType() const { return type_; }
  const vl::utils::FilePath& GetPath() const { return path_; }
  bool IsLazy() const { return lazy_; }
  const std::map<std::string, std::string>& GetOptions() const { return options_; }
  const std::vector<std::string>& GetDocumentTypes() const { return doctypes_; }

  // The options of this engine out of a session's option map, with their
  // prefix removed: keys that start with this engine's name and "." and keys
  // that start with "common."; every other key is left out. A key is
  // stripped of the first of the two prefixes it starts with (the engine's
  // own first), and a key equal to a prefix gives the empty name. When the
  // same name arrives under both prefixes, the engine's own value wins, so a
  // bundle can override a common option for one engine.
  std::map<std::string, std::string> ExtractEngineOptions(
      const std::map<std::string, std::string>& options) const;

 private:
  std::string name_;
  std::string type_;
  vl::utils::FilePath path_;
  bool lazy_;
  std::map<std::string, std::string> options_;
  std::vector<std::string> doctypes_;
};

// Copies every member of the object `node` into `target` as a string, under
// the key prefix + member name, replacing an earlier value of the same full
// key. Throws the node's std::invalid_argument when `node` is not an object
// ("non-object nodes has no key-childs") or a value is not a string ("node
// not a string"); members copied before the failure stay.
void FlattenOptions(const vl::yajl::Node& node, const std::string& prefix,
                    std::map<std::string, std::string>& target);

}  // namespace zorvek
}  // namespace vl
