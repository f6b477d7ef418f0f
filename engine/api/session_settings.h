// What a host fills in before it asks the engine for a session: which of the
// bundle's document types to recognise and the option values that the
// engines read.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vl {
namespace zorvek {

// Settings objects are handed out as raw owning pointers (by the engine and
// by Clone); the receiver deletes them through the virtual destructor.
class SessionSettings {
 public:
  virtual ~SessionSettings() = default;

  // A new, independent copy of all three parts, owned by the caller.
  virtual SessionSettings* Clone() const = 0;

  // One list per engine of the bundle, in the order the engines were added.
  const std::vector<std::vector<std::string>>& GetSupportedDocumentTypes() const {
    return supported_document_types;
  }
  // Appends one engine's list.
  void AddSupportedDocumentTypes(std::vector<std::string> types);

  // Sorted and without repeats once AddEnabledDocumentTypes has run.
  const std::vector<std::string>& GetEnabledDocumentTypes() const {
    return enabled_document_types;
  }
  // Enables every supported type of every engine that the mask matches
  // (see document_type_matcher.h). A mask that matches nothing is no error.
  // A mask that does not compile throws std::regex_error and changes
  // nothing.
  void AddEnabledDocumentTypes(const std::string& mask);

  // Option name -> value; entries are added or changed through the mutable
  // form.
  std::map<std::string, std::string>& GetOptions() { return options; }
  const std::map<std::string, std::string>& GetOptions() const { return options; }
  bool HasOption(const std::string& name) const;
  // Throws std::invalid_argument "SessionSettings: no such option '<name>'".
  const std::string& GetOption(const std::string& name) const;

 protected:
  SessionSettings() = default;
  SessionSettings(const SessionSettings&) = default;
  SessionSettings& operator=(const SessionSettings&) = default;

 private:
  std::vector<std::vector<std::string>> supported_document_types;
  std::vector<std::string> enabled_document_types;
  std::map<std::string, std::string> options;
};

// The one concrete settings class; it adds nothing but copyability.
class SessionSettingsImpl : public SessionSettings {
 public:
  SessionSettingsImpl() = default;
  SessionSettingsImpl(const SessionSettingsImpl&) = default;
  SessionSettingsImpl& operator=(const SessionSettingsImpl&) = default;
  ~SessionSettingsImpl() override = default;

  SessionSettingsImpl* Clone() const override;
};

}  // namespace zorvek
}  // namespace vl
