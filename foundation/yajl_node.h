// The configuration reader: a JSON document parsed with yajl's tree parser,
// and a cheap node view over one value of it with strict typed accessors.
//
// Every error is std::invalid_argument with a short fixed text, so a bad
// configuration surfaces as an invalid-argument error that callers may prefix.
// Accessors never convert between kinds: a value of the wrong kind is an error.
#pragma once

#include <string>
#include <vector>

struct yajl_val_s;

namespace vl {
namespace yajl {

// A non-owning view of one value of a Document's tree, or an invalid node (the
// result of looking up an absent member). Copied by value; never frees
// anything; valid only while its document lives and has not parsed again.
class Node {
 public:
  Node() = default;
  explicit Node(yajl_val_s* value) : value_(value) {}

  // The first member with exactly this key (byte-wise comparison); an invalid
  // node when this node is invalid, not an object, or has no such member.
  // Never throws.
  Node operator[](const std::string& key) const;
  // As operator[], but throws "no such child: <key>" when nothing is found.
  Node GetChild(const std::string& key) const;
  bool HasChild(const std::string& key) const;

  // The index-th element of an array or the value of the index-th member of
  // an object, in document order. Throws "incorrect index" for an index
  // outside [0, length) and "scalar nodes has no length" for any other node.
  Node operator[](int index) const;
  Node GetChild(int index) const;

  // Member count of an object or element count of an array; any other node
  // (an invalid one included) throws "scalar nodes has no length".
  int GetLength() const;
  // Resizes keys to the member count and fills them in document order (a
  // repeated key appears each time). Throws "non-object nodes has no
  // key-childs" for any other node.
  void GetKeys(std::vector<std::string>& keys) const;

  // The low 32 bits of a number whose literal is a decimal integer fitting 64
  // bits (4294967297 gives 1); otherwise throws "node not an int".
  int GetInt() const;
  // A number whose literal converts to a finite double; otherwise throws
  // "node not a double".
  double GetDouble() const;
  // true or false; otherwise throws "node not a boolean".
  bool GetBool() const;
  // A string's text up to its first zero byte; otherwise, and for a text
  // that is not UTF-8 (an overlong form), throws
  // "node not a string".
  std::string GetString() const;

  // The default only when the node is invalid (the key was absent); a present
  // value of the wrong kind, JSON null included, still throws.
  int GetIntOrDefault(int default_value) const;
  double GetDoubleOrDefault(double default_value) const;
  bool GetBoolOrDefault(bool default_value) const;

  // Type tests; none throws, and an invalid node answers false to all.
  bool IsValid() const { return value_ != nullptr; }
  bool IsObject() const;
  bool IsArray() const;
  bool IsString() const;
  bool IsBool() const;
  bool IsInt() const;

  // On anything but an array throws "non-array nodes cannot fill vectors".
  // Otherwise resizes out to the array's length and converts element by
  // element with the rule of GetDouble / GetInt / GetString; the first element
  // that does not qualify throws "trash in array", leaving out resized and
  // filled up to that element.
  void FillVector(std::vector<double>& out) const;
  void FillVector(std::vector<int>& out) const;
  void FillVector(std::vector<std::string>& out) const;

 private:
  yajl_val_s* value_ = nullptr;
};

// Owns one parsed tree. Not copyable: nodes point into the tree.
class Document {
 public:
  Document() = default;
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Frees any tree held (nodes taken from it dangle from now on), then parses
  // the text up to its first zero byte, block and line comments allowed. On
  // failure the document holds nothing and std::invalid_argument carries the
  // parser's verbose error text (cut to 1023 characters). A text nested deeper
  // than kMaxDepth arrays and objects is refused before parsing, with
  // "JSON nesting is deeper than 1000 levels".
  void Parse(const std::string& text);

  // The root value; an invalid node when nothing is parsed.
  Node GetRoot() const { return Node(root_); }

  static constexpr int kMaxDepth = 1000;

 private:
  yajl_val_s* root_ = nullptr;
};

}  // namespace yajl
}  // namespace vl
