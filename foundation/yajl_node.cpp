#include "foundation/yajl_node.h"

#include <utf8cpp/utf8.h>
#include <yajl/yajl_tree.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace vl {
namespace yajl {
namespace {

// yajl frees its tree recursively, one stack frame per level, so a text of a
// few megabytes of '[' would overflow the stack. The deepest nesting of the
// text is measured first, skipping strings and comments as the parser does.
int MaxNestingDepth(const char* text) {
  enum State { kPlain, kString, kLineComment, kBlockComment };
  State state = kPlain;
  int depth = 0, max_depth = 0;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    switch (state) {
      case kPlain:
        if (c == '"') {
          state = kString;
        } else if (c == '/' && p[1] == '/') {
          state = kLineComment;
          ++p;
        } else if (c == '/' && p[1] == '*') {
          state = kBlockComment;
          ++p;
        } else if (c == '[' || c == '{') {
          if (++depth > max_depth) max_depth = depth;
        } else if (c == ']' || c == '}') {
          --depth;
        }
        break;
      case kString:
        if (c == '\\') {
          if (p[1] == '\0') return max_depth;
          ++p;
        } else if (c == '"') {
          state = kPlain;
        }
        break;
      case kLineComment:
        if (c == '\n') state = kPlain;
        break;
      case kBlockComment:
        if (c == '*' && p[1] == '/') {
          state = kPlain;
          ++p;
        }
        break;
    }
  }
  return max_depth;
}

[[noreturn]] void Fail(const char* text) { throw std::invalid_argument(text); }

// The parser lets overlong forms (C0 BC for '<') through as bytes; every
// reader of the text converts it as UTF-8 and would fail there with an
// error of another kind. A string that is no UTF-8 fails here, as a value
// of the wrong kind does.
std::string ValidText(const char* text, const char* error) {
  std::string s(text);
  if (!utf8::is_valid(s.begin(), s.end())) Fail(error);
  return s;
}

yajl_val MemberOf(yajl_val value, const std::string& key) {
  if (!YAJL_IS_OBJECT(value)) return nullptr;
  // A key holding a zero byte can never equal a parsed key, which ends there.
  if (key.find('\0') != std::string::npos) return nullptr;
  const auto& object = value->u.object;
  for (size_t i = 0; i < object.len; ++i) {
    if (std::strcmp(object.keys[i], key.c_str()) == 0) return object.values[i];
  }
  return nullptr;
}

int LowWord(long long v) {
  // The low 32 bits as a two's-complement value, without relying on the
  // implementation-defined narrowing conversion.
  const uint32_t u = static_cast<uint32_t>(static_cast<unsigned long long>(v));
  return u <= 0x7FFFFFFFu ? static_cast<int>(u) : -static_cast<int>(~u) - 1;
}

}  // namespace

Node Node::operator[](const std::string& key) const { return Node(MemberOf(value_, key)); }

Node Node::GetChild(const std::string& key) const {
  yajl_val found = MemberOf(value_, key);
  if (!found) throw std::invalid_argument("no such child: " + key);
  return Node(found);
}

bool Node::HasChild(const std::string& key) const { return MemberOf(value_, key) != nullptr; }

Node Node::operator[](int index) const { return GetChild(index); }

Node Node::GetChild(int index) const {
  if (index < 0) Fail("incorrect index");
  if (index >= GetLength()) Fail("incorrect index");
  return Node(IsObject() ? value_->u.object.values[index] : value_->u.array.values[index]);
}

int Node::GetLength() const {
  size_t len;
  if (YAJL_IS_OBJECT(value_)) {
    len = value_->u.object.len;
  } else if (YAJL_IS_ARRAY(value_)) {
    len = value_->u.array.len;
  } else {
    Fail("scalar nodes has no length");
  }
  // A text under 2 GiB cannot hold more members than an int counts; beyond
  // that the count would wrap, so it is refused rather than misreported.
  if (len > 0x7FFFFFFFu) Fail("scalar nodes has no length");
  return static_cast<int>(len);
}

void Node::GetKeys(std::vector<std::string>& keys) const {
  if (!YAJL_IS_OBJECT(value_)) Fail("non-object nodes has no key-childs");
  const auto& object = value_->u.object;
  keys.resize(object.len);
  for (size_t i = 0; i < object.len; ++i) keys[i] = object.keys[i];
}

int Node::GetInt() const {
  if (!YAJL_IS_INTEGER(value_)) Fail("node not an int");
  return LowWord(YAJL_GET_INTEGER(value_));
}

double Node::GetDouble() const {
  if (!YAJL_IS_DOUBLE(value_)) Fail("node not a double");
  return YAJL_GET_DOUBLE(value_);
}

bool Node::GetBool() const {
  if (YAJL_IS_TRUE(value_)) return true;
  if (YAJL_IS_FALSE(value_)) return false;
  Fail("node not a boolean");
}

std::string Node::GetString() const {
  if (!YAJL_IS_STRING(value_)) Fail("node not a string");
  return ValidText(value_->u.string, "node not a string");
}

int Node::GetIntOrDefault(int default_value) const {
  return IsValid() ? GetInt() : default_value;
}

double Node::GetDoubleOrDefault(double default_value) const {
  return IsValid() ? GetDouble() : default_value;
}

bool Node::GetBoolOrDefault(bool default_value) const {
  return IsValid() ? GetBool() : default_value;
}

bool Node::IsObject() const { return YAJL_IS_OBJECT(value_); }
bool Node::IsArray() const { return YAJL_IS_ARRAY(value_); }
bool Node::IsString() const { return YAJL_IS_STRING(value_); }
bool Node::IsBool() const { return YAJL_IS_TRUE(value_) || YAJL_IS_FALSE(value_); }
bool Node::IsInt() const { return YAJL_IS_INTEGER(value_); }

namespace {

template <typename T, typename Convert>
void FillFromArray(yajl_val value, std::vector<T>& out, Convert convert) {
  if (!YAJL_IS_ARRAY(value)) Fail("non-array nodes cannot fill vectors");
  const auto& array = value->u.array;
  out.resize(array.len);
  for (size_t i = 0; i < array.len; ++i) out[i] = convert(array.values[i]);
}

}  // namespace

void Node::FillVector(std::vector<double>& out) const {
  FillFromArray(value_, out, [](yajl_val v) {
    if (!YAJL_IS_DOUBLE(v)) Fail("trash in array");
    return YAJL_GET_DOUBLE(v);
  });
}

void Node::FillVector(std::vector<int>& out) const {
  FillFromArray(value_, out, [](yajl_val v) {
    if (!YAJL_IS_INTEGER(v)) Fail("trash in array");
    return LowWord(YAJL_GET_INTEGER(v));
  });
}

void Node::FillVector(std::vector<std::string>& out) const {
  FillFromArray(value_, out, [](yajl_val v) {
    if (!YAJL_IS_STRING(v)) Fail("trash in array");
    return ValidText(v->u.string, "trash in array");
  });
}

Document::~Document() { yajl_tree_free(root_); }

void Document::Parse(const std::string& text) {
  yajl_tree_free(root_);
  root_ = nullptr;
  if (MaxNestingDepth(text.c_str()) > kMaxDepth) Fail("JSON nesting is deeper than 1000 levels");
  // yajl's tree parser always allows comments; the buffer keeps 1023
  // characters of its verbose message and the terminating zero.
  char error[1024];
  error[0] = '\0';
  root_ = yajl_tree_parse(text.c_str(), error, sizeof(error));
  if (!root_) {
    error[sizeof(error) - 1] = '\0';
    throw std::invalid_argument(error);
  }
}

}  // namespace yajl
}  // namespace vl
