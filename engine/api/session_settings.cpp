/*
 * Fills in the settings a host hands to an engine: per-engine lists of supported types, the
 * enabled types picked from those lists by masks, and lookups of option values.
 */
#include "engine/api/session_settings.h"

#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include "engine/api/document_type_matcher.h"

namespace vl {
namespace zorvek {

void SessionSettings::AddSupportedDocumentTypes(std::vector<std::string> types) {
  supported_document_types.push_back(std::move(types));
}

void SessionSettings::AddEnabledDocumentTypes(const std::string& mask) {
  // Built first, so a mask that does not compile leaves everything as it was.
  const std::unique_ptr<AbstractDocumentTypeMatcher> matcher = CreateDocumentTypeMatcher(mask);
  // Seeding the set with the types already enabled makes masks add up: with "a" and "b" enabled, a
  // mask matching "b" and "c" leaves "a", "b", "c". The set drops the repeated "b".
  std::set<std::string> enabled(enabled_document_types.begin(), enabled_document_types.end());
  for (const std::vector<std::string>& engine_types : supported_document_types)
    for (const std::string& type : engine_types)
      if (matcher->Match(type)) enabled.insert(type);
  // The set's order is copied, so the list stays sorted.
  enabled_document_types.assign(enabled.begin(), enabled.end());
}

bool SessionSettings::HasOption(const std::string& name) const {
  return options.find(name) != options.end();
}

const std::string& SessionSettings::GetOption(const std::string& name) const {
  const auto it = options.find(name);
  if (it == options.end())
    throw std::invalid_argument("SessionSettings: no such option '" + name + "'");
  return it->second;
}

// The default copy constructor copies all three members, so the clone shares nothing with this
// object.
SessionSettingsImpl* SessionSettingsImpl::Clone() const { return new SessionSettingsImpl(*this); }

}  // namespace zorvek
}  // namespace vl
