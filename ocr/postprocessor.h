// Post-processors: components that correct a recognised string after it was
// read and integrated, with what is known of what the string may be (an
// alphabet per position, a dictionary, character trigram statistics, the
// rules of one document field). They are created by name through the
// "Postprocessor" registry; the document engines register their own field
// post-processors on the same interface.
//
// A post-processor is configured once by Create and afterwards only reads its
// configuration: Postprocess changes the string and the confidence history
// handed to it, nothing inside the object. One thread at a time per object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_dictionary.h"
#include "ocr/ocr_types.h"
#include "ocr/registry.h"

namespace vl {
namespace ocr {

class Postprocessor {
 public:
  virtual ~Postprocessor() = default;

  // The registered type name; only concrete classes answer.
  virtual std::string Type() const { ThrowInterfaceTypeCalled(); }

  // Every field of a document, in the map's (byte-wise) order of names.
  // Document post-processors whose field depends on other fields replace it.
  virtual void Postprocess(OcrFieldCollection& fields);
  // One field: the string with the field's own confidence history.
  virtual void Postprocess(OcrField& field);
  // The work: may change the string in place and appends its verdict, if
  // any, to the history (family "Postprocessor", type Type()).
  virtual void Postprocess(OcrString& string, ConfidenceInfo& info) = 0;
  // A bare string, with a fresh history that is then dropped.
  virtual void Postprocess(OcrString& string);

  // The registry's create operation: a new, configured object of the same
  // class. File names in the settings resolve against base.
  virtual std::unique_ptr<Postprocessor> Create(const vl::yajl::Node& settings,
                                                const vl::utils::FilePath& base) const = 0;
};

inline constexpr char kPostprocessorRegistryName[] = "Postprocessor";
using PostprocessorRegistry =
    Registry<Postprocessor, kPostprocessorRegistryName, /*kCreateTakesBase=*/true>;

// The node's "type" names the post-processor, its "settings" configure it;
// relative names in the settings resolve against base.
inline std::unique_ptr<Postprocessor> CreatePostprocessor(const vl::yajl::Node& node,
                                                          const vl::utils::FilePath& base) {
  return PostprocessorRegistry::Create(node, base);
}
// As CreatePostprocessor on the root of a JSON file, with the file's folder
// as base.
inline std::unique_ptr<Postprocessor> CreatePostprocessorFromFile(
    const vl::utils::FilePath& file) {
  return PostprocessorRegistry::CreateFromFile(file);
}

// Counts, per thread, the post-processor configuration files being read by
// objects under construction. Files may name post-processors that read
// further files, themselves included; without a limit such a cycle recurses
// until the stack runs out. Hold one guard while a file is read and the
// objects it describes are created: the guard that would make the 17th
// level throws std::runtime_error "Postprocessor configuration files nest
// deeper than 16 levels at " + the file's path.
class FileNestingGuard {
 public:
  static constexpr int kMaxNesting = 16;
  explicit FileNestingGuard(const vl::utils::FilePath& file);
  ~FileNestingGuard();
  FileNestingGuard(const FileNestingGuard&) = delete;
  FileNestingGuard& operator=(const FileNestingGuard&) = delete;
};

// "dummy": accepts every string as it is. Its verdict is value 1.0 with the
// confidence unchanged; on a bare string it does nothing at all.
class DummyPostprocessor : public Postprocessor {
 public:
  using Postprocessor::Postprocess;
  std::string Type() const override { return "dummy"; }
  void Postprocess(OcrString& string, ConfidenceInfo& info) override;
  void Postprocess(OcrString& string) override;
  std::unique_ptr<Postprocessor> Create(const vl::yajl::Node& settings,
                                        const vl::utils::FilePath& base) const override;
};

// "alphabet": restricts every position to its allowed characters.
//
// Settings: "type_app" "const_alph" (one pattern "mask_str" for every
// position) or "univ_alph" ("mask_str" an array of "str_size" patterns, one
// per position of a string of exactly that length); "min_confidence", the
// least confidence mass a position must keep inside its pattern;
// "matchs", an object mapping one character to another: a variant outside
// the pattern counts for its mapped character.
//
// Each position's variants become one per pattern character (in pattern
// order, each holding the mass of the variants of that character, normalised)
// unless its mass inside the pattern is below the minimal confidence; then
// it stays as it was and scores 0. The verdict's value is the least of 1 and
// every position's mass; the confidence is scaled by it. Variants end sorted
// best first.
class AlphabetPostprocessor : public Postprocessor {
 public:
  using Postprocessor::Postprocess;
  std::string Type() const override { return "alphabet"; }
  void Postprocess(OcrString& string, ConfidenceInfo& info) override;
  std::unique_ptr<Postprocessor> Create(const vl::yajl::Node& settings,
                                        const vl::utils::FilePath& base) const override;

 private:
  // Restricts the cell to the pattern and returns its mass inside it, or
  // leaves it and returns 0 when that mass is below the minimal confidence.
  double Restrict(OcrCell& cell, const std::wstring& pattern) const;

  std::string application_type_;
  uint32_t string_size_ = 0;
  std::vector<std::wstring> patterns_;  // UTF-16 units, each sorted ascending
  std::map<uint16_t, uint16_t> matches_;
  double min_confidence_ = 0.0;
};

// "multisequence": a chain of post-processors run in order on the same
// string and history; the chain appends no verdict of its own.
//
// Settings: "postprocessors", either an array of configuration file names
// (relative to base, each holding one {"type", "settings"} node, whose own
// file names also resolve against this base) or an object whose members are
// such nodes, created in member order. Files naming each other nest at most
// 16 deep; deeper nesting is refused with std::runtime_error naming the file.
class MultiSequencePostprocessor : public Postprocessor {
 public:
  using Postprocessor::Postprocess;
  std::string Type() const override { return "multisequence"; }
  void Postprocess(OcrString& string, ConfidenceInfo& info) override;
  std::unique_ptr<Postprocessor> Create(const vl::yajl::Node& settings,
                                        const vl::utils::FilePath& base) const override;

  static constexpr int kMaxFileNesting = FileNestingGuard::kMaxNesting;

 private:
  std::vector<std::unique_ptr<Postprocessor>> chain_;
};

// "trigram": re-weighs every character's variants with character trigram
// weights. The string is a chain of overlapping three-character windows; the
// recogniser's confidences are propagated through the trigram table forwards
// and one window backwards, and the resulting distributions are mixed with
// the input's own: weight w for the trigram result, 1 - w for the input.
// Cyrillic IE (U+0415) and IO (U+0401) count as one letter in the trigram
// step and are split again in the proportion the recogniser saw.
//
// Settings: "dictionary_path", a trigram dictionary message file relative to
// base; "postptocessing_weight", w. A file that does not parse as the
// message, holds a negative code, fewer weights than codes, codes without an
// alphabet, or an alphabet of more than kMaxAlphabetSize distinct units, is
// refused with std::runtime_error naming the file.
//
// Strings of two cells or fewer stay as they are. Otherwise every cell ends
// normalised, its variants sorted best first (equal confidences by code),
// with an empty rectangle; flags and attributes become 0. No verdict is
// appended.
class TrigramPostprocessor : public Postprocessor {
 public:
  using Postprocessor::Postprocess;
  std::string Type() const override { return "trigram"; }
  void Postprocess(OcrString& string, ConfidenceInfo& info) override;
  std::unique_ptr<Postprocessor> Create(const vl::yajl::Node& settings,
                                        const vl::utils::FilePath& base) const override;

  // The dense table holds A^3 weights: 128 letters make 16 MiB, far above
  // real alphabets of 33 to 70 letters. A call itself needs a few arrays of
  // A^2 values.
  static constexpr size_t kMaxAlphabetSize = 128;

 private:
  double weight_ = 0.0;
  std::set<uint16_t> alphabet_;
  std::vector<double> table_;  // [x][y][z] at (x * A + y) * A + z
};

// "levdict": replaces an uncertain reading by the closest dictionary word.
//
// Settings: "dictionary" {"type": "inline", "data": [words]} (built with the
// separators ":#^") or {"type": "file", "data": a dictionary text file
// relative to base}; "max_input_confidence", "max_input_dict_weight",
// "min_change_dict_weight", "max_levenshtein_penalty",
// "insertion_base_penalty", "insertion_streak_penalty",
// "deletion_base_penalty", "deletion_streak_penalty", "substitution_weight",
// "max_states_count". A dictionary that cannot be built or loaded throws
// std::runtime_error "failed to load raxrectxt dictionary".
//
// Variants are sorted best first. A string whose mean margin (see
// GetOcrStringMeanMargin) exceeds the maximal input confidence is kept with
// value m and the confidence scaled by m; a string the dictionary holds with
// a weight above the maximal input weight is kept with value 1. Otherwise the
// best word within the maximal penalty replaces it (aligned, so cells keep
// their rectangles and scaled alternatives) with value 1, or, with no such
// word, the string stays with value 0 and confidence 0.
class LevDictPostprocessor : public Postprocessor {
 public:
  using Postprocessor::Postprocess;
  std::string Type() const override { return "levdict"; }
  void Postprocess(OcrString& string, ConfidenceInfo& info) override;
  std::unique_ptr<Postprocessor> Create(const vl::yajl::Node& settings,
                                        const vl::utils::FilePath& base) const override;

 private:
  OcrDictionary dictionary_;
  double max_input_confidence_ = 0.0;
  int32_t max_input_dict_weight_ = 0;
  int32_t min_change_dict_weight_ = 0;
  double max_penalty_ = 0.0;
  double insertion_base_ = 0.0;
  double insertion_streak_ = 0.0;
  double deletion_base_ = 0.0;
  double deletion_streak_ = 0.0;
  double substitution_weight_ = 0.0;
  int32_t max_states_ = 0;
};

// Over the cells holding at least two variants, the mean of the first
// variant's confidence minus the second's, read as stored (sort first when
// first should mean best); 0 when no cell holds two variants.
double GetOcrStringMeanMargin(const OcrString& string);

}  // namespace ocr
}  // namespace vl
