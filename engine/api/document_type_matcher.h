// Document-type masks: "*" stands for any run of characters (also none) and
// "." for itself, so "rus.passport.*" matches "rus.passport.national" and
// nothing outside that group.
#pragma once

#include <memory>
#include <regex>
#include <string>

namespace vl {
namespace zorvek {

class AbstractDocumentTypeMatcher {
 public:
  virtual ~AbstractDocumentTypeMatcher() = default;
  // True when the document type matches.
  virtual bool Match(const std::string& document_type) const = 0;
};

// Compiles a mask into an anchored, case-sensitive ECMAScript expression.
// Only "." and "*" are translated; every other character keeps its
// regular-expression meaning, so "mrz.td1|mrz.td2" is an alternation. A mask
// that does not compile (an unbalanced parenthesis or bracket) throws the
// library's std::regex_error.
class RegexDocumentTypeMatcher : public AbstractDocumentTypeMatcher {
 public:
  explicit RegexDocumentTypeMatcher(const std::string& mask);
  // Whole-string match.
  bool Match(const std::string& document_type) const override;

 private:
  std::regex pattern_;
};

// The matcher that session settings use for a mask.
std::unique_ptr<AbstractDocumentTypeMatcher> CreateDocumentTypeMatcher(const std::string& mask);

}  // namespace zorvek
}  // namespace vl
