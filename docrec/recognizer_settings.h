// The settings of one generic-recogniser session: the document types it may
// report and its string options. The engine holds the defaults; sessions,
// data-recogniser sessions and the image retriever keep copies.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zorvek_internal {

struct RecognizerSessionSettings {
  std::vector<std::string> enabled_document_types;  // in the caller's order
  std::map<std::string, std::string> options;

  bool HasOption(const std::string& name) const { return options.count(name) != 0; }
  // On only when present with exactly the text "true": "True", "1" or an
  // empty text are off.
  bool IsOptionSet(const std::string& name) const {
    const auto it = options.find(name);
    return it != options.end() && it->second == "true";
  }
};

}  // namespace zorvek_internal
