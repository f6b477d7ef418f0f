/*
 * Out-of-line helpers for the registry templates: the error thrown by an interface's own Type(),
 * reading and parsing a configuration file, and the unregistered-type error.
 */
#include "ocr/registry.h"

#include <stdexcept>

namespace vl {
namespace ocr {

void ThrowInterfaceTypeCalled() {
  throw std::logic_error("Attempt to call interface's Type(). \n");
}

namespace detail {

void ParseConfigurationFile(const vl::utils::FilePath& file, vl::yajl::Document& document) {
  document.Parse(file.GetTextFileContent());
}

void ThrowNotRegistered(const std::string& registry_name, const std::string& type) {
  throw std::runtime_error(registry_name + " " + type + " is not registered");
}

}  // namespace detail
}  // namespace ocr
}  // namespace vl
