// GCC 12 at -O1 (the sanitizer build) reports std::function members inside
// libstdc++'s regex compiler as maybe uninitialised; the warning is about the
// library's code, not ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/api/document_type_matcher.h"

namespace vl {
namespace zorvek {
namespace {

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t pos = text->find(from); pos != std::string::npos;
       pos = text->find(from, pos + to.size()))
    text->replace(pos, from.size(), to);
}

// Dots are escaped before stars are expanded, so the dots that the stars
// bring in stay wildcards.
std::string MaskToPattern(const std::string& mask) {
  std::string pattern = "^" + mask + "$";
  ReplaceAll(&pattern, ".", "\\.");
  ReplaceAll(&pattern, "*", ".*");
  return pattern;
}

}  // namespace

RegexDocumentTypeMatcher::RegexDocumentTypeMatcher(const std::string& mask)
    : pattern_(MaskToPattern(mask), std::regex::ECMAScript) {}

bool RegexDocumentTypeMatcher::Match(const std::string& document_type) const {
  return std::regex_match(document_type, pattern_);
}

std::unique_ptr<AbstractDocumentTypeMatcher> CreateDocumentTypeMatcher(const std::string& mask) {
  return std::unique_ptr<AbstractDocumentTypeMatcher>(new RegexDocumentTypeMatcher(mask));
}

}  // namespace zorvek
}  // namespace vl
