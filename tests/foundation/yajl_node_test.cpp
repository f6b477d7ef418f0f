/*
 * Tests the yajl Document and Node wrapper: parsing with comments, the nesting depth limit, parse
 * errors, and Node's typed getters, lookups and vector filling. A missing key or index gives an
 * invalid Node instead of throwing. The typed getters are strict and throw std::invalid_argument
 * with fixed messages, which InvalidArgumentOf captures. The fixture parses one document full of
 * edge-case values, and every fixture test reads from that tree through root_.
 */
#include "foundation/yajl_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vl::yajl::Document;
using vl::yajl::Node;

// The text of the std::invalid_argument a call throws; "" when it does not.
std::string InvalidArgumentOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return std::string();
}

class YajlNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each key covers an edge case: big exceeds 32 bits, huge exceeds int64, text holds an escaped
    // zero character, and dup and obj each repeat a key.
    doc_.Parse(R"({
      "int": 5, "real": 5.0, "exp": 1e3, "big": 4294967297, "neg": -17,
      "huge": 9223372036854775808, "null": null, "yes": true, "no": false,
      "str": "true", "text": "a\u0000b",
      "arr": [1, 2, "x"], "nums": [1.5, 2, -3e2], "strs": ["a", "b"],
      "dup": 1, "dup": 2, "obj": {"k": 1, "k": 2}, "empty": {}
    })");
    root_ = doc_.GetRoot();
  }
  // doc_ owns the parsed tree and root_ is a handle into it. Declaring doc_ first means it is
  // built before root_ and destroyed after it.
  Document doc_;
  Node root_;
};

// An integer literal reads both as int and as double. A real or exponent literal is not an int
// even when its value is whole, and huge, beyond int64, reads only as a double.
TEST_F(YajlNodeTest, NumbersKeepTheirTwoReadings) {
  EXPECT_EQ(root_["int"].GetInt(), 5);
  EXPECT_EQ(root_["int"].GetDouble(), 5.0);
  EXPECT_TRUE(root_["int"].IsInt());
  EXPECT_EQ(root_["neg"].GetInt(), -17);
  EXPECT_EQ(root_["real"].GetDouble(), 5.0);
  EXPECT_EQ(root_["exp"].GetDouble(), 1000.0);
  for (const char* key : {"real", "exp", "huge"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(root_[key].IsInt());
    EXPECT_EQ(InvalidArgumentOf([&] { root_[key].GetInt(); }), "node not an int");
  }
  EXPECT_EQ(root_["huge"].GetDouble(), 9223372036854775808.0);
}

TEST_F(YajlNodeTest, GetIntKeepsTheLow32Bits) {
  // GetInt keeps the low 32 bits of the 64-bit value: 4294967297 is 2^32 + 1 and gives 1.
  EXPECT_EQ(root_["big"].GetInt(), 1);
  Document doc;
  doc.Parse("[4294967295, 2147483648, -4294967297, 9223372036854775807]");
  std::vector<int> v;
  doc.GetRoot().FillVector(v);
  // 4294967295 has its low 32 bits all set and gives -1, and 2147483648 gives INT32_MIN.
  // -4294967297 and the int64 maximum also have all low bits set, so both give -1.
  EXPECT_EQ(v, (std::vector<int>{-1, -2147483647 - 1, -1, -1}));
}

// The OrDefault getters return the default only for an absent key, which gives an invalid node.
TEST_F(YajlNodeTest, DefaultsApplyOnlyToAbsentKeys) {
  EXPECT_FALSE(root_["absent"].IsValid());
  EXPECT_EQ(root_["absent"].GetIntOrDefault(7), 7);
  EXPECT_EQ(root_["absent"].GetDoubleOrDefault(2.5), 2.5);
  EXPECT_FALSE(root_["absent"].GetBoolOrDefault(false));
  EXPECT_EQ(root_["int"].GetIntOrDefault(7), 5);
  EXPECT_TRUE(root_["yes"].GetBoolOrDefault(false));
  // null is present: a value of the wrong kind, so the plain accessor's error.
  EXPECT_TRUE(root_["null"].IsValid());
  EXPECT_EQ(InvalidArgumentOf([&] { root_["null"].GetIntOrDefault(7); }), "node not an int");
  EXPECT_EQ(InvalidArgumentOf([&] { root_["null"].GetDoubleOrDefault(1); }), "node not a double");
  EXPECT_EQ(InvalidArgumentOf([&] { root_["str"].GetBoolOrDefault(true); }), "node not a boolean");
}

TEST_F(YajlNodeTest, AccessorsAreStrict) {
  struct Case {
    const char* key;
    std::function<void(Node)> call;
    const char* error;
  };
  // An absent key fails exactly like a value of the wrong kind, with the getter's own message.
  const Case kCases[] = {
      {"absent", [](Node n) { n.GetInt(); }, "node not an int"},
      {"yes", [](Node n) { n.GetInt(); }, "node not an int"},
      {"str", [](Node n) { n.GetDouble(); }, "node not a double"},
      {"absent", [](Node n) { n.GetDouble(); }, "node not a double"},
      {"int", [](Node n) { n.GetBool(); }, "node not a boolean"},
      {"str", [](Node n) { n.GetBool(); }, "node not a boolean"},
      {"null", [](Node n) { n.GetBool(); }, "node not a boolean"},
      {"int", [](Node n) { n.GetString(); }, "node not a string"},
      {"absent", [](Node n) { n.GetString(); }, "node not a string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key + std::string(" -> ") + c.error);
    EXPECT_EQ(InvalidArgumentOf([&] { c.call(root_[c.key]); }), c.error);
  }
  EXPECT_TRUE(root_["yes"].GetBool());
  EXPECT_FALSE(root_["no"].GetBool());
  // The string "true" stays a string and is never read as a boolean.
  EXPECT_EQ(root_["str"].GetString(), "true");
  EXPECT_EQ(root_["text"].GetString(), "a");  // up to the first zero byte
}

// Type tests return false on an invalid node instead of throwing, and null is not a boolean.
TEST_F(YajlNodeTest, TypeTestsNeverThrow) {
  const Node absent = root_["absent"];
  EXPECT_FALSE(absent.IsValid() || absent.IsObject() || absent.IsArray() || absent.IsString() ||
               absent.IsBool() || absent.IsInt());
  EXPECT_TRUE(root_.IsObject());
  EXPECT_TRUE(root_["arr"].IsArray());
  EXPECT_TRUE(root_["str"].IsString());
  EXPECT_TRUE(root_["no"].IsBool());
  EXPECT_FALSE(root_["null"].IsBool());
  EXPECT_FALSE(root_["str"].IsBool());
}

TEST_F(YajlNodeTest, DuplicateKeysKeepDocumentOrder) {
  // Lookup by key returns the first member with that key, so the later duplicate can only be
  // reached by index.
  EXPECT_EQ(root_["dup"].GetInt(), 1);
  const Node obj = root_["obj"];
  EXPECT_EQ(obj["k"].GetInt(), 1);
  EXPECT_EQ(obj.GetLength(), 2);
  std::vector<std::string> keys = {"stale", "x", "y"};
  // GetKeys replaces the vector's contents, as the stale entries show, and lists a duplicated key
  // once per member.
  obj.GetKeys(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"k", "k"}));
  EXPECT_EQ(obj[1].GetInt(), 2);  // by index: the second member's value
  // An empty object leaves the vector empty.
  root_["empty"].GetKeys(keys);
  EXPECT_TRUE(keys.empty());
}

TEST_F(YajlNodeTest, KeyLookups) {
  EXPECT_TRUE(root_.HasChild("int"));
  EXPECT_FALSE(root_.HasChild("Int"));  // case-sensitive
  EXPECT_EQ(root_.GetChild("int").GetInt(), 5);
  // GetChild throws with the key in its message, whereas operator[] returns an invalid node for
  // the same miss.
  EXPECT_EQ(InvalidArgumentOf([&] { root_.GetChild("missing"); }), "no such child: missing");
  // On an array and on an invalid node the lookup finds nothing.
  for (const Node& n : {root_["arr"], root_["absent"], root_["str"]}) {
    EXPECT_FALSE(n["k"].IsValid());
    EXPECT_FALSE(n.HasChild("k"));
    EXPECT_EQ(InvalidArgumentOf([&] { n.GetChild("k"); }), "no such child: k");
  }
  // A five-byte key with an embedded zero does not match "int", so the comparison covers the whole
  // key rather than stopping at the zero.
  EXPECT_FALSE(root_[std::string("int\0x", 5)].IsValid());
}

TEST_F(YajlNodeTest, ArraysAndIndexes) {
  const Node arr = root_["arr"];
  EXPECT_EQ(arr.GetLength(), 3);
  EXPECT_EQ(arr[1].GetInt(), 2);
  EXPECT_EQ(arr.GetChild(2).GetString(), "x");
  // Index access checks the range both ways: 3 is one past the end and -1 is negative, and both
  // throw the same message.
  EXPECT_EQ(InvalidArgumentOf([&] { arr.GetChild(3); }), "incorrect index");
  EXPECT_EQ(InvalidArgumentOf([&] { arr[-1]; }), "incorrect index");
  EXPECT_EQ(InvalidArgumentOf([&] {
              std::vector<std::string> k;
              arr.GetKeys(k);
            }),
            "non-object nodes has no key-childs");

  // The string at index 2 makes FillVector throw. The vector has already been resized to 3 by
  // then, with the earlier elements filled and the old 9 overwritten.
  std::vector<int> ints = {9};
  EXPECT_EQ(InvalidArgumentOf([&] { arr.FillVector(ints); }), "trash in array");
  ASSERT_EQ(ints.size(), 3u);
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(ints[1], 2);

  std::vector<double> reals;
  root_["nums"].FillVector(reals);
  EXPECT_EQ(reals, (std::vector<double>{1.5, 2.0, -300.0}));
  // 1.5 in nums is not an int, so filling a vector of ints fails here too.
  EXPECT_EQ(InvalidArgumentOf([&] { root_["nums"].FillVector(ints); }), "trash in array");
  std::vector<std::string> strs;
  root_["strs"].FillVector(strs);
  EXPECT_EQ(strs, (std::vector<std::string>{"a", "b"}));
  // Objects and invalid nodes are refused before any element is read.
  EXPECT_EQ(InvalidArgumentOf([&] { root_["obj"].FillVector(strs); }),
            "non-array nodes cannot fill vectors");
  EXPECT_EQ(InvalidArgumentOf([&] { root_["absent"].FillVector(reals); }),
            "non-array nodes cannot fill vectors");
}

TEST(YajlDocument, ScalarRootHasNoLength) {
  Document doc;
  doc.Parse("\"just a string\"");
  const Node root = doc.GetRoot();
  EXPECT_EQ(root.GetString(), "just a string");
  // A scalar has no length, so index access fails on the length check. A negative index is refused
  // before that check, as GetChild(-1) shows. A default-constructed Node gives the same length
  // error.
  EXPECT_EQ(InvalidArgumentOf([&] { root.GetLength(); }), "scalar nodes has no length");
  EXPECT_EQ(InvalidArgumentOf([&] { root.GetChild(0); }), "scalar nodes has no length");
  EXPECT_EQ(InvalidArgumentOf([&] { root.GetChild(-1); }), "incorrect index");
  EXPECT_EQ(InvalidArgumentOf([&] { Node()[0]; }), "scalar nodes has no length");
}

// Texts that the parser passes as bytes but that are no UTF-8 are refused
// as strings, so no reader of a configuration meets them converted.
TEST(YajlDocument, StringsThatAreNoUtf8AreRefused) {
  struct Case {
    const char* name;
    const char* json;
    bool valid;
  };
  const Case cases[] = {
      {"plain", "[\"<<A\"]", true},
      {"two-byte letter", "[\"\xD0\x96\"]", true},
      {"escaped letter", "[\"\\u0416\"]", true},
      {"overlong '<'", "[\"<<\xC0\xBC\"]", false},
      {"overlong 'A'", "[\"\xE0\x81\x81\"]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc;
    try {
      doc.Parse(c.json);
    } catch (const std::invalid_argument&) {
      EXPECT_FALSE(c.valid);  // the parser's own refusal will do as well
      continue;
    }
    std::vector<std::string> texts;
    if (c.valid) {
      // Valid strings read as non-empty and fill a vector of one.
      EXPECT_FALSE(doc.GetRoot()[0].GetString().empty());
      doc.GetRoot().FillVector(texts);
      EXPECT_EQ(texts.size(), 1u);
    } else {
      // A refused string fails both the getter and FillVector, with the same messages as a value
      // of the wrong kind.
      EXPECT_EQ(InvalidArgumentOf([&] { doc.GetRoot()[0].GetString(); }), "node not a string");
      EXPECT_EQ(InvalidArgumentOf([&] { doc.GetRoot().FillVector(texts); }), "trash in array");
    }
  }
}

TEST(YajlDocument, CommentsAreAccepted) {
  Document doc;
  // Block and line comments are both skipped, and a bracket inside a comment does not open an
  // array.
  doc.Parse("/* bundle */ {\n  \"a\": 1, // line comment\n  \"b\": /* [ */ [2]\n}\n");
  EXPECT_EQ(doc.GetRoot()["a"].GetInt(), 1);
  EXPECT_EQ(doc.GetRoot()["b"][0].GetInt(), 2);
}

TEST(YajlDocument, ParseErrorsCarryTheParsersText) {
  for (const char* text : {"{\"a\": 1,}", "{\"a\": \"unterminated}", "", "[1] [2]"}) {
    SCOPED_TRACE(text);
    Document doc;
    // Parsing a valid text first shows that a failed Parse drops the previous tree rather than
    // keeping it.
    doc.Parse("{\"old\": 1}");
    const std::string error = InvalidArgumentOf([&] { doc.Parse(text); });
    EXPECT_FALSE(error.empty());
    EXPECT_LE(error.size(), 1023u);
    EXPECT_FALSE(doc.GetRoot().IsValid());  // the old tree is gone too
  }
  Document doc;
  const std::string error = InvalidArgumentOf([&] { doc.Parse("{\"a\": 1,}"); });
  // The message comes from the parser, whose text for a trailing comma includes "parse error".
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}

TEST(YajlDocument, ParsesUpToTheFirstZeroByte) {
  Document doc;
  // The string holds 11 bytes, but only the part before the zero is parsed, so the trailing bytes
  // cause no error.
  doc.Parse(std::string("[1]\0garbage", 11));
  EXPECT_EQ(doc.GetRoot().GetLength(), 1);
}

TEST(YajlDocument, RefusesNestingDeeperThanTheLimit) {
  const int kLimit = Document::kMaxDepth;
  Document doc;
  // Exactly kMaxDepth levels parse. One level more is refused with the message below, and the
  // document is left with no tree.
  doc.Parse(std::string(kLimit, '[') + std::string(kLimit, ']'));
  EXPECT_EQ(doc.GetRoot().GetLength(), 1);
  const std::string deep = std::string(kLimit + 1, '[') + std::string(kLimit + 1, ']');
  EXPECT_EQ(InvalidArgumentOf([&] { doc.Parse(deep); }), "JSON nesting is deeper than 1000 levels");
  EXPECT_FALSE(doc.GetRoot().IsValid());
  // Brackets inside strings and comments do not count.
  doc.Parse("[\"" + std::string(5000, '[') + "\\\"\", /*" + std::string(5000, '{') + "*/ 1]");
  EXPECT_EQ(doc.GetRoot().GetLength(), 2);
  // A stack-breaking text gives the refusal, not a crash.
  EXPECT_FALSE(InvalidArgumentOf([&] { doc.Parse(std::string(1 << 22, '[')); }).empty());
}

}  // namespace
