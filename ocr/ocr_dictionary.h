// Word dictionaries stored as radix trees in one UTF-16 text, with optional
// word weights, and the two searches of a row of recognised characters
// against them.
//
// The text is the dictionary's own serialised form, as bundles ship it:
//   header  the kind letter "G" (words without weights), "L" (weights right
//           after the label) or "F" (weights behind a marker); the opening
//           and closing separators; for "G" and "F" a third separator; the
//           node count (root included) in base 32 ("0"-"9", "a"-"v", most
//           significant first); for "G" and "F" one more character, written
//           as the third separator and skipped by readers.
//   body    the root's content. A node's content is, for each child in
//           ascending order of labels, the label, the weight part, the
//           child's content; then the closing separator. A node with
//           children other than the root opens its content with a marker:
//           "G" the third separator when it ends a word, else the opening
//           one; "L" and "F" the opening separator. The weight part of a
//           word's node is its weight in base 32 ("L"), the third separator
//           and the weight ("F"), nothing ("G").
// Example: words AB, AD and B with separators ":", "#", "^" give
// "G:#^5^A:B#D##B##". In a "G" dictionary the root is the empty word.
//
// These are C-style components: operations return RaxErr statuses
// (NO_ERRORS, BAD_ARGS, NOT_IMPLEMENTED, BAD_STATE) and throw nothing but
// utfcpp's exceptions for malformed UTF-8 or UTF-16 and allocation failures.
// Loaded dictionaries are only read, so any number of threads may search one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "charrec/rax_ocr_cell.h"

namespace vl {
namespace ocr {

class OcrDictionarySet;

class OcrDictionary {
 public:
  // Loads a dictionary from its UTF-8 text. BAD_STATE when already loaded or
  // when the text starts with no kind letter; BAD_ARGS for any other fault:
  // a text of 4 characters or fewer, a node count of 0, larger than the text
  // can hold or beyond 32 bits, more labels than the count allows, a weight
  // beyond 32 bits, a body that ends early or holds a character out of
  // place. On failure the stored text is emptied and the dictionary stays
  // unloaded.
  int LoadInline(const std::string& text);

  // Builds a "G" dictionary of the UTF-8 words; separators holds the
  // opening, closing and third separators in this order (the dictionary
  // post-processor passes ":#^"). BAD_STATE when loaded; BAD_ARGS when the
  // separators are not three distinct characters or a word holds one of
  // them (nothing is built then). Empty words are skipped: the root already
  // is the empty word. Repeated words leave one path.
  int BuildFromWordList(const std::vector<std::string>& words, const std::wstring& separators);

  // The weight of a UTF-8 word: 0 for a word of a "G" dictionary, the stored
  // weight for "L" and "F"; -1 when the dictionary is not loaded, the word
  // holds a character that no label may hold, the word is not in the tree
  // or its node ends no word. The empty word finds no edge and gives -1.
  int GetWordWeight(const std::string& word) const;

  // Matches the word along the tree and answers from the character of the
  // text right after the matched part, even inside a label: true for the
  // third separator ("G", "F"), the closing separator ("G") or a base-32
  // digit ("L"). False when not loaded, for characters no label may hold,
  // for the empty word and when the word leaves the tree.
  bool ContainsWord(const std::wstring& word) const;

  // The dictionary words of least weighted edit cost against the row, at
  // most max_results of them, in ascending (cost, node) order, with their
  // costs. Replacing cell i by character ch costs the probability of the
  // cell's first variant minus that of its variant with code ch (the later
  // one when held twice), or 1 when it has none; a run of dictionary
  // characters without a cell costs insertion_base for the first and
  // insertion_streak for each further one, a run of cells without a
  // character deletion_base and deletion_streak. Only nodes of weight at
  // least min_weight and cost at most max_penalty are results; at most
  // max_states + 1 search states are expanded, cheapest first.
  // BAD_STATE when not loaded (outputs untouched); otherwise the outputs are
  // emptied; an empty row or max_results 0 gives NO_ERRORS and nothing;
  // BAD_ARGS for a negative max_results or max_penalty, or a row cell with a
  // negative count or a null array.
  int CorrectString(std::vector<std::string>& words, std::vector<double>& costs,
                    const std::vector<RaxOcrCell>& row, int max_results, double max_penalty,
                    int min_weight, int max_states, double insertion_base,
                    double insertion_streak, double deletion_base,
                    double deletion_streak) const;

  // The most probable words of exactly the row's length over the letters A
  // to Z, best first (equal probabilities by node), at most max_results,
  // one byte per letter. A word's probability is the product of its letters'
  // probabilities in their cells; a letter below min_char_probability or a
  // running product below min_word_probability ends that branch. A label is
  // read up to its first character outside A to Z. BAD_STATE when not
  // loaded; BAD_ARGS for an empty row, max_results below 1 or a row cell
  // with a negative count or a null array; otherwise NO_ERRORS or the
  // status of a failed table allocation.
  int FindNearestWords(std::vector<std::string>& words, const std::vector<RaxOcrCell>& row,
                       int max_results, double min_char_probability,
                       double min_word_probability) const;

  // The serialised form as loaded or built; empty while unloaded.
  const std::wstring& Text() const { return text_; }

 private:
  friend class OcrDictionarySet;

  struct Edge {
    int32_t child;
    int32_t label_start;  // index into text_ of the label's first character
  };
  struct Node {
    int32_t weight = -1;  // -1: ends no word
    int32_t parent = -1;
    std::vector<Edge> edges;
  };

  enum Kind : int32_t { kG = 0, kL = 1, kF = 2 };

  // Takes the UTF-16 text and parses it; on failure the text is emptied.
  int Load(std::wstring text);
  int Parse();
  // Every character but the separators (and, for "L", the base-32 digits).
  bool IsLabelChar(wchar_t c) const;
  // The edge of node whose label starts with c (by bisection), or null.
  const Edge* FindEdge(const Node& node, wchar_t c) const;
  // The label starts of the edges from the root down to node.
  std::vector<int32_t> PathLabelStarts(int32_t node) const;

  int32_t loaded_ = 0;
  int32_t kind_ = kG;
  std::vector<Node> nodes_;
  std::wstring text_;  // UTF-16 code units, one per element
  wchar_t opening_ = 0;
  wchar_t closing_ = 0;
  wchar_t third_ = 0;
};

// Several dictionaries loaded from one text: their texts joined, each
// followed by ";".
class OcrDictionarySet {
 public:
  // BAD_STATE when the set holds dictionaries already. The UTF-8 text is
  // split at every ";" (a trailing empty part is dropped, other empty parts
  // fail to parse); no part at all gives BAD_ARGS. At the first part that
  // fails, every dictionary is dropped and its status returned.
  int Load(const std::string& text);

  // The largest GetWordWeight over the dictionaries; -1 for an empty set.
  int GetMaxWordWeight(const std::string& word) const;

  // OcrDictionary::FindNearestWords of the one dictionary; BAD_STATE for an
  // empty set, NOT_IMPLEMENTED for more than one dictionary.
  int FindNearestWords(std::vector<std::string>& words, const std::vector<RaxOcrCell>& row,
                       int max_results, double min_char_probability,
                       double min_word_probability) const;

  const std::vector<OcrDictionary>& Dictionaries() const { return dictionaries_; }

 private:
  std::vector<OcrDictionary> dictionaries_;
};

}  // namespace ocr
}  // namespace vl
