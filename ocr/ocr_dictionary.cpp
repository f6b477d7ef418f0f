/*
 * Holds a word list as a compressed tree written in text: a kind letter (G, L or F), two or three
 * separator characters and a base-32 node count, then labels nested by the separators, with
 * base-32 word weights after labels in the L and F forms. Parse turns the text into nodes whose
 * edges point into text_ by offset, so text_ must stay unchanged while loaded_ is set.
 * BuildFromWordList builds the tree from plain words and loads it in the G form. Look-ups walk
 * edges from node 0. CorrectString runs a best-first weighted edit-distance search against a row
 * of recogniser cells, FindNearestWords a breadth-first search that multiplies letter
 * probabilities, and both rebuild words with PathLabelStarts. OcrDictionarySet loads several texts
 * joined by ';'.
 */
#include "ocr/ocr_dictionary.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <queue>
#include <utility>

#include "foundation/rax_err.h"
#include "foundation/text_encoding.h"

namespace vl {
namespace ocr {

namespace {

// The value of a base-32 digit ("0"-"9", "a"-"v"), or -1.
int Base32Digit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return static_cast<int>(c - L'0');
  if (c >= L'a' && c <= L'v') return static_cast<int>(c - L'a') + 10;
  return -1;
}

// Reads the digits at pos (none give 0) and leaves pos after them. False when
// the number does not fit 32 bits.
bool ReadBase32(const std::wstring& text, size_t& pos, int32_t& value) {
  // The 64-bit sum is checked after every digit, so overflow is caught before it wraps; on failure
  // value is untouched and pos stops inside the number. Example: "1f" gives 1 x 32 + 15 = 47.
  int64_t v = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = Base32Digit(text[pos]);
    if (digit < 0) break;
    v = v * 32 + digit;
    if (v > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

void AppendBase32(std::wstring& text, int32_t value) {
  wchar_t digits[8];
  int count = 0;
  // Digits come out least significant first and are pushed back reversed; 0 writes "0", 47 writes
  // "1f". A 31-bit value needs at most seven of the eight slots.
  do {
    const int digit = value % 32;
    digits[count++] = static_cast<wchar_t>(digit < 10 ? L'0' + digit : L'a' + digit - 10);
    value /= 32;
  } while (value > 0);
  while (count > 0) text.push_back(digits[--count]);
}

std::vector<uint16_t> ToUnits(const std::wstring& text) {
  std::vector<uint16_t> units(text.size());
  for (size_t i = 0; i < text.size(); ++i) units[i] = static_cast<uint16_t>(text[i]);
  return units;
}

// A row cell's variants, or false for a record no count can describe.
bool IsSoundCell(const RaxOcrCell& cell) {
  return cell.count >= 0 && (cell.count == 0 || cell.variants != nullptr);
}

bool IsSoundRow(const std::vector<RaxOcrCell>& row) {
  return std::all_of(row.begin(), row.end(), IsSoundCell);
}

// The radix tree of a word list while it is being built: labels as strings,
// nodes numbered in creation order.
struct BuildNode {
  // -1 marks a node that ends no word, 0 one that does.
  int32_t weight = -1;
  std::vector<std::pair<std::wstring, int32_t>> edges;  // label, child
};

void Insert(std::vector<BuildNode>& tree, const std::wstring& word) {
  int32_t node = 0;
  size_t at = 0;
  while (at < word.size()) {
    auto& edges = tree[node].edges;
    auto edge = std::find_if(edges.begin(), edges.end(), [&](const auto& e) {
      // The labels of one node differ in their first character, so at most one edge matches; no
      // label is empty, as each is a non-empty rest of a word or a split after at least one common
      // character.
      return e.first[0] == word[at];
    });
    if (edge == edges.end()) {
      const int32_t leaf = static_cast<int32_t>(tree.size());
      edges.emplace_back(word.substr(at), leaf);
      tree.emplace_back();
      tree.back().weight = 0;
      return;
    }
    const std::wstring& label = edge->first;
    size_t common = 0;
    while (common < label.size() && at + common < word.size() &&
           label[common] == word[at + common])
      ++common;
    // Example: with "car" stored, inserting "cat" finds common 2, so the edge becomes "ca" to a
    // new inner node holding "r" to the old leaf, and the walk then adds a leaf "t". Inserting
    // "ca" ends on that inner node and marks it 0; a duplicate only marks its end node again.
    if (common < label.size()) {
      // The word leaves the label inside it: split the edge there.
      const int32_t inner = static_cast<int32_t>(tree.size());
      std::pair<std::wstring, int32_t> rest(label.substr(common), edge->second);
      edge->first.resize(common);
      edge->second = inner;
      tree.emplace_back();
      tree.back().edges.push_back(std::move(rest));
    }
    node = edge->second;
    at += common;
  }
  tree[node].weight = 0;
}

// Writes the tree in the "G" form; iterative, as words may be long.
std::wstring WriteText(std::vector<BuildNode>& tree, wchar_t opening, wchar_t closing,
                       wchar_t third) {
  // Sorted labels give each node's edges ascending first characters, the order FindEdge relies on.
  for (BuildNode& node : tree) std::sort(node.edges.begin(), node.edges.end());
  std::wstring text{L'G', opening, closing, third};
  AppendBase32(text, static_cast<int32_t>(tree.size()));
  text.push_back(third);
  std::vector<std::pair<int32_t, size_t>> stack{{0, 0}};  // node, next edge
  while (!stack.empty()) {
    const int32_t node = stack.back().first;
    const size_t next = stack.back().second++;
    if (next == tree[node].edges.size()) {
      text.push_back(closing);
      stack.pop_back();
      continue;
    }
    const auto& edge = tree[node].edges[next];
    text += edge.first;
    const BuildNode& child = tree[edge.second];
    // A leaf is closed right after its label; an inner node is opened with the third separator
    // when it ends a word, with the opening one otherwise, and closed when its edges run out.
    // "car" and "cat" with "()|" give G()|4|ca(r)t))), the last two closings ending the inner node
    // and the root.
    if (child.edges.empty()) {
      text.push_back(closing);
    } else {
      text.push_back(child.weight >= 0 ? third : opening);
      stack.emplace_back(edge.second, 0);
    }
  }
  return text;
}

}  // namespace

// ---- loading -----------------------------------------------------------------

bool OcrDictionary::IsLabelChar(wchar_t c) const {
  if (c == opening_ || c == closing_) return false;
  // In the L form digits end a label, since weights follow it; in the G and F forms the third
  // separator does.
  return kind_ == kL ? Base32Digit(c) < 0 : c != third_;
}

int OcrDictionary::LoadInline(const std::string& text) {
  if (loaded_) return BAD_STATE;
  return Load(Utf8ToWide(text));
}

int OcrDictionary::Load(std::wstring text) {
  if (loaded_) return BAD_STATE;
  text_ = std::move(text);
  const int status = Parse();
  // On failure loaded_ stays 0, so every look-up refuses and Load may be called again.
  if (status != NO_ERRORS) text_.clear();
  return status;
}

int OcrDictionary::Parse() {
  if (loaded_) return BAD_STATE;
  nodes_.clear();
  const size_t size = text_.size();
  if (size <= 4) return BAD_ARGS;
  switch (text_[0]) {
    case L'G': kind_ = kG; break;
    case L'L': kind_ = kL; break;
    case L'F': kind_ = kF; break;
    default: return BAD_STATE;
  }
  opening_ = text_[1];
  closing_ = text_[2];
  // The L form has no third separator, so its count starts at index 3; G and F read it at index 4
  // and step over one more character after it.
  third_ = kind_ == kL ? 0 : text_[3];
  size_t pos = kind_ == kL ? 3 : 4;
  int32_t count = 0;
  if (!ReadBase32(text_, pos, count)) return BAD_ARGS;
  if (kind_ != kL) ++pos;
  if (count == 0) return BAD_ARGS;
  // Every node but the root needs a label character of its own, so a count
  // above that is a forged text: refused before the nodes are made.
  const size_t body = pos < size ? size - pos : 0;
  // Example: a count of 1000 over a 10-character body is refused before any node is allocated.
  if (static_cast<size_t>(count) - 1 > body) return BAD_ARGS;
  nodes_.assign(static_cast<size_t>(count), Node());

  std::vector<int32_t> stack{0};
  int32_t next = 1;
  while (!stack.empty()) {
    // Text that ends before every opened node is closed is unbalanced; characters after the root's
    // closing are never read.
    if (pos >= size) return BAD_ARGS;
    const wchar_t c = text_[pos];
    Node& top = nodes_[static_cast<size_t>(stack.back())];
    if (c == closing_) {
      // In the G form a closing marks the node as a word end unless an opening marked it -2; the
      // root, closed last, gets 0 too.
      if (kind_ == kG && top.weight != -2) top.weight = 0;
      stack.pop_back();
      ++pos;
    } else if (c == opening_) {
      if (kind_ == kG) top.weight = -2;  // an inner node that ends no word
      ++pos;
    } else if (kind_ == kG && c == third_) {
      top.weight = 0;
      ++pos;
    } else if (IsLabelChar(c)) {
      if (next >= count) return BAD_ARGS;  // more labels than nodes
      top.edges.push_back(Edge{next, static_cast<int32_t>(pos)});
      while (pos < size && IsLabelChar(text_[pos])) ++pos;
      Node& child = nodes_[static_cast<size_t>(next)];
      if (kind_ != kG) {
        if (kind_ == kF && pos < size && text_[pos] == third_) ++pos;
        if (pos >= size) return BAD_ARGS;
        // Without digits after the label the child keeps its default weight.
        if (Base32Digit(text_[pos]) >= 0 && !ReadBase32(text_, pos, child.weight))
          return BAD_ARGS;
      }
      child.parent = stack.back();
      stack.push_back(next);
      ++next;
    } else {
      return BAD_ARGS;
    }
  }
  // The -2 mark only kept a later closing from setting 0; afterwards such nodes read as ending no
  // word.
  if (kind_ == kG)
    for (Node& node : nodes_)
      if (node.weight == -2) node.weight = -1;
  loaded_ = 1;
  return NO_ERRORS;
}

int OcrDictionary::BuildFromWordList(const std::vector<std::string>& words,
                                     const std::wstring& separators) {
  if (loaded_) return BAD_STATE;
  if (separators.size() != 3) return BAD_ARGS;
  const wchar_t opening = separators[0], closing = separators[1], third = separators[2];
  if (opening == closing || opening == third || closing == third) return BAD_ARGS;
  // A base-32 digit would run into the node count written after the header.
  for (wchar_t c : separators)
    if (Base32Digit(c) >= 0) return BAD_ARGS;
  std::vector<std::wstring> wide;
  wide.reserve(words.size());
  for (const std::string& word : words) {
    std::wstring w = Utf8ToWide(word);
    // A separator inside a word would end its label and corrupt the text.
    if (w.find_first_of(separators) != std::wstring::npos) return BAD_ARGS;
    // With no words left the text is just the header, the count 1 and the root's closing, which
    // loads as a tree without edges.
    if (!w.empty()) wide.push_back(std::move(w));
  }
  std::vector<BuildNode> tree(1);
  for (const std::wstring& w : wide) Insert(tree, w);
  return Load(WriteText(tree, opening, closing, third));
}

// ---- look-up -------------------------------------------------------------------

const OcrDictionary::Edge* OcrDictionary::FindEdge(const Node& node, wchar_t c) const {
  auto first = [this](const Edge& e) { return text_[static_cast<size_t>(e.label_start)]; };
  // Only first characters are compared; a loaded text must list each node's edges in ascending
  // order of them for a match to be found.
  const auto it = std::lower_bound(node.edges.begin(), node.edges.end(), c,
                                   [&](const Edge& e, wchar_t value) { return first(e) < value; });
  if (it == node.edges.end() || first(*it) != c) return nullptr;
  return &*it;
}

int OcrDictionary::GetWordWeight(const std::string& word) const {
  if (!loaded_) return -1;
  const std::wstring w = Utf8ToWide(word);
  // A character that cannot occur in a label cannot be in any word, so the walk is skipped.
  for (wchar_t c : w)
    if (!IsLabelChar(c)) return -1;
  if (w.empty()) return -1;
  const size_t size = text_.size();
  int32_t node = 0;
  size_t at = 0;
  for (;;) {
    const Edge* edge = FindEdge(nodes_[static_cast<size_t>(node)], w[at]);
    if (edge == nullptr) return -1;
    size_t p = static_cast<size_t>(edge->label_start);
    while (at < w.size() && p < size && IsLabelChar(text_[p]) && text_[p] == w[at]) {
      ++at;
      ++p;
    }
    // Example: with "car" and "cat" stored, "c" stops inside the label "ca" and gives -1, while
    // "ca" consumes it and returns the inner node's weight, -1 as it ends no word.
    if (p < size && IsLabelChar(text_[p])) return -1;  // the word left inside the label
    if (at == w.size()) return nodes_[static_cast<size_t>(edge->child)].weight;
    node = edge->child;
  }
}

bool OcrDictionary::ContainsWord(const std::wstring& word) const {
  if (!loaded_) return false;
  for (wchar_t c : word)
    if (!IsLabelChar(c)) return false;
  if (word.empty()) return false;
  const size_t size = text_.size();
  int32_t node = 0;
  size_t at = 0;
  for (;;) {
    const Edge* edge = FindEdge(nodes_[static_cast<size_t>(node)], word[at]);
    if (edge == nullptr) return false;
    size_t p = static_cast<size_t>(edge->label_start);
    for (; at < word.size() && p < size && IsLabelChar(text_[p]); ++at, ++p)
      if (text_[p] != word[at]) return false;
    if (at == word.size()) {
      // Unlike GetWordWeight this reads the marker after the label: a word ends there in the G
      // form when the third separator or a closing follows, in the F form when the third separator
      // does, in the L form when weight digits do. A word ending inside a label meets a label
      // character and fails.
      if (p >= size) return false;
      const wchar_t c = text_[p];
      switch (kind_) {
        case kG: return c == third_ || c == closing_;
        case kF: return c == third_;
        default: return Base32Digit(c) >= 0;
      }
    }
    node = edge->child;
  }
}

std::vector<int32_t> OcrDictionary::PathLabelStarts(int32_t node) const {
  std::vector<int32_t> starts;
  // Climbs parent links to node 0, taking from each parent the edge that leads down, then reverses
  // to root-first order.
  while (node > 0) {
    const int32_t parent = nodes_[static_cast<size_t>(node)].parent;
    if (parent < 0) break;
    for (const Edge& edge : nodes_[static_cast<size_t>(parent)].edges)
      if (edge.child == node) {
        starts.push_back(edge.label_start);
        break;
      }
    node = parent;
  }
  std::reverse(starts.begin(), starts.end());
  return starts;
}

// ---- sets ----------------------------------------------------------------------

int OcrDictionarySet::Load(const std::string& text) {
  if (!dictionaries_.empty()) return BAD_STATE;
  const std::wstring all = Utf8ToWide(text);
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    // Each part between ';' is a whole dictionary text; a trailing ';' leaves an empty last part,
    // which is dropped, while an empty part elsewhere fails to load and discards the parts already
    // loaded.
    const size_t end = all.find(L';', start);
    parts.push_back(end == std::wstring::npos ? all.substr(start) : all.substr(start, end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (parts.back().empty()) parts.pop_back();
  if (parts.empty()) return BAD_ARGS;
  for (std::wstring& part : parts) {
    OcrDictionary dictionary;
    const int status = dictionary.Load(std::move(part));
    if (status != NO_ERRORS) {
      dictionaries_.clear();
      return status;
    }
    dictionaries_.push_back(std::move(dictionary));
  }
  return NO_ERRORS;
}

int OcrDictionarySet::GetMaxWordWeight(const std::string& word) const {
  int best = -1;
  for (size_t i = 0; i < dictionaries_.size(); ++i) {
    const int weight = dictionaries_[i].GetWordWeight(word);
    // The first dictionary's weight is taken as it is; with no dictionaries the result is -1.
    if (i == 0 || weight > best) best = weight;
  }
  return best;
}

int OcrDictionarySet::FindNearestWords(std::vector<std::string>& words,
                                       const std::vector<RaxOcrCell>& row, int max_results,
                                       double min_char_probability,
                                       double min_word_probability) const {
  if (dictionaries_.empty()) return BAD_STATE;
  if (dictionaries_.size() > 1) return NOT_IMPLEMENTED;
  return dictionaries_.front().FindNearestWords(words, row, max_results, min_char_probability,
                                                min_word_probability);
}

// ---- searches --------------------------------------------------------------------

int OcrDictionary::CorrectString(std::vector<std::string>& words, std::vector<double>& costs,
                                 const std::vector<RaxOcrCell>& row, int max_results,
                                 double max_penalty, int min_weight, int max_states,
                                 double insertion_base, double insertion_streak,
                                 double deletion_base, double deletion_streak) const {
  if (!loaded_) return BAD_STATE;
  words.clear();
  costs.clear();
  // An empty row or no wanted results succeeds with both outputs cleared; negative counts or
  // penalties and cells without variants for their count are refused.
  if (row.empty() || max_results == 0) return NO_ERRORS;
  if (max_results < 0 || max_penalty < 0 || !IsSoundRow(row)) return BAD_ARGS;
  const size_t n = row.size();

  // What substituting each character costs in each cell: one row of n costs
  // per code that some cell offers (the later variant of a code held twice),
  // and a row of 1s for every other code.
  std::vector<int32_t> slot_of(65536, -1);
  int32_t slots = 0;
  for (const RaxOcrCell& cell : row)
    for (int32_t j = 0; j < cell.count; ++j)
      if (slot_of[cell.variants[j].code] < 0) slot_of[cell.variants[j].code] = slots++;
  // Example: a cell offering A 0.7 first and B 0.2 costs 0 for A, 0.5 for B and 1 for any other
  // code. The extra last n entries form the row shared by codes that no cell offers.
  std::vector<double> substitution(static_cast<size_t>(slots) * n + n, 1.0);
  const double* const not_offered = &substitution[static_cast<size_t>(slots) * n];
  for (size_t i = 0; i < n; ++i) {
    const RaxOcrCell& cell = row[i];
    for (int32_t j = 0; j < cell.count; ++j) {
      const size_t slot = static_cast<size_t>(slot_of[cell.variants[j].code]);
      substitution[slot * n + i] = cell.variants[0].probability - cell.variants[j].probability;
    }
  }
  // With no negative step cost, a column's least entry never falls along a
  // path, so no state can beat the kept results once the cheapest open
  // state costs at least their worst: the search may stop there with the
  // same results.
  const bool monotone =
      insertion_base >= 0 && insertion_streak >= 0 && deletion_base >= 0 &&
      deletion_streak >= 0 &&
      std::all_of(substitution.begin(), substitution.end(), [](double s) { return s >= 0; });
  auto costs_of = [&](wchar_t c) -> const double* {
    // wchar_t may be wider than 16 bits; a code outside the table costs 1 in every cell.
    const int32_t slot = c >= 0 && c < 65536 ? slot_of[static_cast<size_t>(c)] : -1;
    return slot < 0 ? not_offered : &substitution[static_cast<size_t>(slot) * n];
  };

  // Entry i of a state's columns: the best alignment of the path's
  // characters with the first i cells, and the step that reached it.
  enum : int8_t { kStart = -1, kSubstitution = 0, kInsertion = 1, kDeletion = 2 };
  struct State {
    int32_t node;
    int32_t depth;
    double priority;
    std::vector<double> cost;
    std::vector<int8_t> step;
  };
  auto later = [](const State& l, const State& r) { return l.priority > r.priority; };
  std::vector<State> open;
  {
    State root{0, 0, 0.0, std::vector<double>(n + 1), std::vector<int8_t>(n + 1, kDeletion)};
    root.step[0] = kStart;
    for (size_t i = 1; i <= n; ++i)
      root.cost[i] = deletion_base + static_cast<double>(i - 1) * deletion_streak;
    open.push_back(std::move(root));
  }
  std::priority_queue<std::pair<double, int32_t>> kept;  // largest (cost, node) on top
  const size_t size = text_.size();
  std::vector<double> old_cost(n + 1), new_cost(n + 1);
  std::vector<int8_t> old_step(n + 1), new_step(n + 1);

  // At most max_states + 1 states are taken, none when max_states is negative. open is a heap with
  // the least priority in front.
  for (int64_t taken = 0; !open.empty() && taken <= max_states; ++taken) {
    if (monotone && kept.size() == static_cast<size_t>(max_results) &&
        open.front().priority >= kept.top().first)
      break;
    std::pop_heap(open.begin(), open.end(), later);
    State state = std::move(open.back());
    open.pop_back();
    const Node& node = nodes_[static_cast<size_t>(state.node)];
    const double total = state.cost[n];
    // A node is kept when its weight reaches min_weight and its last entry, the cost of aligning
    // the whole row, is within max_penalty; kept holds the cheapest max_results, the worst on top.
    // Each node has one path in the tree, so no word is kept twice.
    if (node.weight >= min_weight && total <= max_penalty) {
      if (kept.size() < static_cast<size_t>(max_results)) {
        kept.emplace(total, state.node);
      } else if (total < kept.top().first) {
        kept.pop();
        kept.emplace(total, state.node);
      }
    }
    for (const Edge& edge : node.edges) {
      old_cost = state.cost;
      old_step = state.step;
      int32_t depth = state.depth;
      for (size_t p = static_cast<size_t>(edge.label_start); p < size && IsLabelChar(text_[p]);
           ++p, ++depth) {
        const double* sub_cost = costs_of(text_[p]);
        // Entry 0 aligns depth + 1 dictionary characters with no cell: insertion_base for the
        // first, insertion_streak for each further one.
        new_cost[0] = insertion_base + static_cast<double>(depth) * insertion_streak;
        new_step[0] = kInsertion;
        for (size_t i = 1; i <= n; ++i) {
          const double sub = old_cost[i - 1] + sub_cost[i - 1];
          const double del =
              new_cost[i - 1] + (new_step[i - 1] == kDeletion ? deletion_streak : deletion_base);
          const double ins =
              old_cost[i] + (old_step[i] == kInsertion ? insertion_streak : insertion_base);
          // Ties favour substitution, then insertion, then deletion. A streak cost applies when
          // the step kept for the neighbouring entry is the same kind, so with insertion_base 1
          // and insertion_streak 0.5 three insertions in a row cost 2.
          if (sub <= del && sub <= ins) {
            new_cost[i] = sub;
            new_step[i] = kSubstitution;
          } else if (ins <= del) {
            new_cost[i] = ins;
            new_step[i] = kInsertion;
          } else {
            new_cost[i] = del;
            new_step[i] = kDeletion;
          }
        }
        old_cost.swap(new_cost);
        old_step.swap(new_step);
      }
      // The child's priority is the least entry after its whole label; a child already beyond
      // max_penalty is never queued.
      const double least = *std::min_element(old_cost.begin(), old_cost.end());
      if (least <= max_penalty) {
        open.push_back(State{edge.child, depth, least, old_cost, old_step});
        std::push_heap(open.begin(), open.end(), later);
      }
    }
  }

  std::vector<std::pair<double, int32_t>> found;
  found.reserve(kept.size());
  for (; !kept.empty(); kept.pop()) found.push_back(kept.top());
  // Results come cheapest first, ties in node order, with costs parallel to words.
  std::sort(found.begin(), found.end());
  for (const auto& result : found) {
    std::wstring word;
    for (int32_t start : PathLabelStarts(result.second))
      for (size_t p = static_cast<size_t>(start); p < size && IsLabelChar(text_[p]); ++p)
        word.push_back(text_[p]);
    words.push_back(Utf16ToUtf8(ToUnits(word)));
    costs.push_back(result.first);
  }
  return NO_ERRORS;
}

int OcrDictionary::FindNearestWords(std::vector<std::string>& words,
                                    const std::vector<RaxOcrCell>& row, int max_results,
                                    double min_char_probability,
                                    double min_word_probability) const {
  if (!loaded_) return BAD_STATE;
  // Unlike CorrectString, an empty row or no wanted results is an error, and words is not cleared
  // then.
  if (row.empty() || max_results <= 0 || !IsSoundRow(row)) return BAD_ARGS;
  words.clear();
  const size_t n = row.size();
  auto is_letter = [](wchar_t c) { return c >= L'A' && c <= L'Z'; };

  // Per cell, the probability of each letter A to Z (the later variant of a
  // letter held twice), as recogniser cells of 26 entries.
  std::vector<RaxOcrCell> tables(n, RaxOcrCell{nullptr, 0});
  // Frees every table allocated so far and reports the last failed free; it runs both after an
  // allocation failure and after the search.
  auto release = [&tables]() {
    int status = NO_ERRORS;
    for (RaxOcrCell& table : tables) {
      if (table.variants == nullptr) continue;
      const int rc = FreeRaxOcrCell(&table);
      if (rc < 0) status = rc;
      table = RaxOcrCell{nullptr, 0};
    }
    return status;
  };
  for (size_t i = 0; i < n; ++i) {
    const int rc = AllocRaxOcrCell(&tables[i], 26);
    if (rc < 0) {
      tables[i] = RaxOcrCell{nullptr, 0};
      release();
      return rc;
    }
    // Entry k stands for letter 'A' + k, so a letter is looked up by subtracting 'A'; codes
    // outside A to Z are ignored.
    for (int k = 0; k < 26; ++k) tables[i].variants[k].code = static_cast<uint16_t>('A' + k);
    for (int32_t j = 0; j < row[i].count; ++j) {
      const RaxOcrCellVariant& v = row[i].variants[j];
      if (v.code >= 'A' && v.code <= 'Z')
        tables[i].variants[v.code - 'A'].probability = v.probability;
    }
  }

  struct Item {
    int32_t node;
    size_t position;
    double probability;
  };
  std::deque<Item> queue{Item{0, 0, 1.0}};
  // (-probability, node): the least probable kept word on top.
  std::priority_queue<std::pair<double, int32_t>> kept;
  const size_t size = text_.size();
  // Breadth-first over the tree, one cell per letter: a word is found only when its length equals
  // the row's, and an item that has used every cell is not expanded.
  while (!queue.empty()) {
    const Item item = queue.front();
    queue.pop_front();
    const Node& node = nodes_[static_cast<size_t>(item.node)];
    if (item.position == n) {
      // Nodes ending no word are skipped; kept holds the max_results most probable words, the
      // least probable on top through the negated probability.
      if (node.weight < 0) continue;
      if (kept.size() < static_cast<size_t>(max_results)) {
        kept.emplace(-item.probability, item.node);
      } else if (-item.probability < kept.top().first) {
        kept.pop();
        kept.emplace(-item.probability, item.node);
      }
      continue;
    }
    for (const Edge& edge : node.edges) {
      size_t p = static_cast<size_t>(edge.label_start);
      size_t position = item.position;
      double probability = item.probability;
      bool dropped = false;
      for (; position < n && p < size && is_letter(text_[p]); ++position, ++p) {
        const double q = tables[position].variants[text_[p] - L'A'].probability;
        probability *= q;
        // Example: letter probabilities 0.9, 0.8 and 0.5 give 0.36 for a three-letter word;
        // min_word_probability 0.4 or min_char_probability 0.6 drops the edge at the third letter.
        if (q < min_char_probability || probability < min_word_probability) {
          dropped = true;
          break;
        }
      }
      // A row that runs out inside the letters of a label drops the edge.
      if (dropped || (p < size && is_letter(text_[p]))) continue;
      queue.push_back(Item{edge.child, position, probability});
    }
  }
  const int status = release();

  std::vector<std::pair<double, int32_t>> found;
  found.reserve(kept.size());
  for (; !kept.empty(); kept.pop()) found.push_back(kept.top());
  std::sort(found.begin(), found.end());
  for (const auto& result : found) {
    std::string word;
    for (int32_t start : PathLabelStarts(result.second))
      for (size_t p = static_cast<size_t>(start); p < size && is_letter(text_[p]); ++p)
        word.push_back(static_cast<char>(text_[p]));
    words.push_back(std::move(word));
  }
  // A failed free is reported even though words already holds the results.
  return status;
}

}  // namespace ocr
}  // namespace vl
