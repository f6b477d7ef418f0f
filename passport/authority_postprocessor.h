// "psp_authority": corrects the issuing authority of passport page 2 and its
// department code together, against a database of codes and the names under
// which the authorities of each code are written.
//
// Settings:
//   "enabled"         boolean, default false. Without it the post-processor
//                     exists but every Postprocess call fails.
//   "codes_database"  required when enabled: an object whose member names
//                     are codes "DDD-DDD" and whose values are objects whose
//                     member names are that code's authority names (UTF-8,
//                     in document order; the values are not read). A code
//                     standing twice keeps its last names.
//
// Postprocess takes a field collection holding "authority" and
// "authority_code". Both strings are sorted best first. A code of 7 cells
// loses its fourth; the five most probable all-digit readings of the six
// code cells are looked up, and the authority text is aligned with each name
// listed for them (cost limit 7.5 for the best reading, 5.5 after; ties keep
// the earlier reading, then the earlier name).
//   match     the code's digits are raised to the top of their cells (0.9),
//             the authority becomes the name, with a space after each dot;
//             both histories gain value 1.0, confidences kept (authority
//             first).
//   no match  the authority text is normalised (number sign, opening
//             phrase, space after dots); both confidences are scaled by
//             0.8, entries value 0.8 (code first).
//   a code of neither 6 nor 7 cells: normalised as above; code entry value
//             0 and confidence 0, authority value 0.8 scaled by 0.8 (code
//             first).
// Entries have family "Postprocessor", type "psp_authority".
//
// Errors:
//   std::runtime_error "psp::AuthorityPostprocessor::Postprocess: db not
//     initialized - bad state" when not enabled (fields untouched);
//   std::invalid_argument "psp::AuthorityPostprocessor::Postprocess: input
//     fields collection does not contain authority field" (or
//     "... authority_code field");
//   std::runtime_error "psp::AuthorityPostprocessor::Postprocess: failed to
//     run wrdgen algorithm" / "... failed to perform popup authority code"
//     (strings already sorted, histories untouched);
//   std::runtime_error "psp::AuthorityPostprocessor: takes 2 fields" from
//     every single-field overload;
//   construction: the std::invalid_argument of vl::yajl::Node::GetKeys
//     ("non-object nodes has no key-childs") for a missing or non-object
//     database or code value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"

namespace psp {

// The opening phrases of authority texts, tried in this order.
constexpr int kAuthorityPhraseCount = 47;
extern const char* const kAuthorityPhrases[kAuthorityPhraseCount];

// The authority names listed for each department code text ("DDD-DDD").
class AuthorityCodesDatabase {
 public:
  // The names of the code, or an empty list; never inserts.
  const std::vector<std::wstring>& GetNames(const std::string& code) const;

  std::map<std::string, std::vector<std::wstring>> codes;

 private:
  std::vector<std::wstring> none_;
};

class AuthorityPostprocessor : public vl::ocr::Postprocessor {
 public:
  // The registry's prototype: no database.
  AuthorityPostprocessor() = default;
  AuthorityPostprocessor(const vl::yajl::Node& settings, const vl::utils::FilePath& base);

  using Postprocessor::Postprocess;
  std::string Type() const override { return "psp_authority"; }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override;
  void Postprocess(vl::ocr::OcrField& field) override;
  void Postprocess(vl::ocr::OcrString& string, vl::ocr::ConfidenceInfo& info) override;
  void Postprocess(vl::ocr::OcrString& string) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

  // The database held by a "codes_database" node (see above).
  static std::unique_ptr<AuthorityCodesDatabase> LoadCodesDatabase(const vl::yajl::Node& node);

 private:
  std::unique_ptr<AuthorityCodesDatabase> codes_database_;
};

// The word-candidate filter: exactly six codes, each an ASCII digit.
bool IsSixDigitCode(const uint16_t* codes, int count, void* unused);

// Raises digit i to the top of cell i: every confidence scaled by (1 - x),
// x added to the digit's variant (appended when missing), variants stably
// sorted best first. -1 (nothing changed) when the counts differ, else 0.
int PopupAuthorityCode(vl::ocr::OcrString& code, const std::wstring& digits, double x);

// Restores a number sign read as another character: in the first word (cut
// at space . , ; : " ') of one to four digits, the single-cell word before
// it, or in the first word of a non-digit and one to three digits, that
// first cell gets Latin N at 0.8 on top of its variants scaled by 0.2 —
// only when the cell is doubtful (two variants or more, best minus second
// below 0.9). Reads variants as sorted.
void FixNumberSign(vl::ocr::OcrString& text);

// Repairs the standard phrase that opens the authority text: the prefix of
// whole words (after a leading short word holding a digit) within edit
// distance 10% of a phrase of kAuthorityPhrases is replaced by the phrase
// (ReplaceWithPhrase) unless it matches exactly.
void CorrectLeadingPhrase(vl::ocr::OcrString& text);

// One new cell per character of the phrase, each listing every code of the
// replaced cells in code order at (1 - 0.7) / (n - 1) and the phrase's
// character at 0.7 (added when the cells never held it), sorted best first.
// Nothing changes when the cells hold fewer than two codes.
void ReplaceWithPhrase(vl::ocr::OcrString& sub, const std::wstring& phrase);

}  // namespace psp
