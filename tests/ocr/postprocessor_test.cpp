/*
 * Tests the postprocessor module through its public factories and the Postprocessor base: how a
 * field collection or a bare string is forwarded to the per-string overload, that the interface
 * Type throws, that every type can be built from a node or from a file, and how dummy, alphabet
 * and multisequence change strings and confidence histories. Configurations are JSON text parsed
 * by Json. Files live in a MemoryFolder, and the tests compare its loader's asked list against the
 * expected paths. Error tests compare exception messages exactly, so any change of wording in the
 * module breaks them.
 */
#include "ocr/postprocessor.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "postprocessor_test_support.h"

namespace {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::CreatePostprocessor;
using vl::ocr::CreatePostprocessorFromFile;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;
using vl::ocr::PostprocessorRegistry;
using zv_test::Cell;
using zv_test::Json;
using zv_test::MemoryFolder;
using zv_test::Pairs;
using zv_test::String;

using Pair = std::pair<uint16_t, double>;

// Appends an entry naming the string it saw, so forwarding shows which
// string reached the work slot with which history.
class Recorder : public Postprocessor {
 public:
  using Postprocessor::Postprocess;
  std::string Type() const override { return "recorder"; }
  // Adds one entry whose type is the text it received, with value 0.5 and half the current
  // confidence, then appends a '!' cell. Declaring this overload would hide the base's other
  // Postprocess overloads, so the using-declaration above keeps them callable on a Recorder.
  void Postprocess(OcrString& string, ConfidenceInfo& info) override {
    info.AddEntry(ConfidenceEntry("Postprocessor", string.ToUtf8(), 0.5,
                                  info.GetConfidence() * 0.5));
    string.push_back(Cell({{'!', 1.0}}));
  }
  std::unique_ptr<Postprocessor> Create(const vl::yajl::Node&,
                                        const vl::utils::FilePath&) const override {
    return std::make_unique<Recorder>();
  }
};

// Builds one cell per character, each with that character as its only variant at weight 1.0; it is
// meant for ASCII text.
OcrString Word(const std::string& text) {
  OcrString s;
  for (char c : text) s.push_back(Cell({{static_cast<uint16_t>(c), 1.0}}));
  return s;
}

// The fields are added as b, then a. Each field's last entry must name its own text, so the
// collection overload must pass each field's text together with that field's own history.
TEST(Postprocessor, StandardForwardingReachesTheWorkSlot) {
  Recorder recorder;
  OcrFieldCollection fields;
  // GetField is used here to create the fields and below to read them back.
  fields.GetField("b").text = Word("bb");
  fields.GetField("a").text = Word("aa");
  recorder.Postprocess(fields);
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    const OcrField& field = fields.GetField(name);
    // The two entries are the one a field starts with plus the Recorder's; the expected confidence
    // of 0.5 fits a starting confidence of 1 × 0.5.
    ASSERT_EQ(field.info.GetSize(), 2u);
    EXPECT_EQ(field.info.GetLastEntry().type, std::string(2, name[0]));
    EXPECT_DOUBLE_EQ(field.info.GetConfidence(), 0.5);
    EXPECT_EQ(field.text.ToUtf8(), std::string(2, name[0]) + "!");
  }

  // A bare string is changed; the history it was given is dropped.
  OcrString bare = Word("x");
  recorder.Postprocess(bare);
  // Only the text can be checked here: the '!' shows that the string went through the work slot.
  EXPECT_EQ(bare.ToUtf8(), "x!");
}

TEST(Postprocessor, InterfaceTypeIsRefused) {
  // Bare overrides everything except Type, so the base Type runs.
  struct Bare : Postprocessor {
    void Postprocess(OcrString&, ConfidenceInfo&) override {}
    std::unique_ptr<Postprocessor> Create(const vl::yajl::Node&,
                                          const vl::utils::FilePath&) const override {
      return nullptr;
    }
  } bare;
  EXPECT_THROW(bare.Type(), std::logic_error);
  // This name is the prefix of the "not registered" message checked in the next test.
  EXPECT_EQ(PostprocessorRegistry::Name(), "Postprocessor");
}

// Every type of this module is found by the factories alone, from a node
// and from a file whose folder becomes the base.
TEST(Postprocessor, FactoriesCreateEveryType) {
  // Minimal valid settings for each type. The levdict and trigram settings name their data files
  // by paths relative to the configuration's folder.
  const std::string alphabet =
      R"({"type": "alphabet", "settings": {"type_app": "const_alph", "mask_str": "AB",
          "min_confidence": 0, "matchs": {}}})";
  const std::string levdict =
      R"({"type": "levdict", "settings": {"dictionary": {"type": "file", "data": "words.txt"},
          "max_input_confidence": 0.5, "max_input_dict_weight": 0,
          "min_change_dict_weight": 0, "max_levenshtein_penalty": 1,
          "insertion_base_penalty": 1, "insertion_streak_penalty": 1,
          "deletion_base_penalty": 1, "deletion_streak_penalty": 1,
          "substitution_weight": 0.5, "max_states_count": 100}})";
  const std::string trigram =
      R"({"type": "trigram", "settings": {"dictionary_path": "tri.pb",
          "postptocessing_weight": 0.5}})";
  // The escapes and the letters are separate literals because a \x escape takes every hex digit
  // that follows it, so "\x02AB" would be one character. The explicit length keeps exactly these
  // four bytes.
  const std::string tri_bytes("\x1A\x02" "AB", 4);
  // Every key starts with cfg/, the folder the MemoryFolder serves, so words.txt and tri.pb sit
  // next to the configurations that name them.
  const std::map<std::string, std::string> files = {
      {"cfg/dummy.json", R"({"type": "dummy"})"},
      {"cfg/alphabet.json", alphabet},
      {"cfg/multisequence.json",
       R"({"type": "multisequence", "settings": {"postprocessors": {}}})"},
      {"cfg/levdict.json", levdict},
      {"cfg/trigram.json", trigram},
      {"cfg/words.txt", "G:#^2^A##"},
      {"cfg/tri.pb", tri_bytes},
  };
  MemoryFolder folder(files, "cfg");
  for (const char* type : {"dummy", "alphabet", "multisequence", "levdict", "trigram"}) {
    SCOPED_TRACE(type);
    const std::string name = std::string(type) + ".json";
    // The file factory must take cfg as the base for the relative data paths inside the file.
    auto from_file = CreatePostprocessorFromFile(JoinFilePath(folder.path, name));
    ASSERT_NE(from_file, nullptr);
    EXPECT_EQ(from_file->Type(), type);
    // The same text is parsed directly here, and the node factory is given the folder explicitly
    // as its base.
    Json json(files.at("cfg/" + name));
    auto from_node = CreatePostprocessor(json.Root(), folder.path);
    ASSERT_NE(from_node, nullptr);
    EXPECT_EQ(from_node->Type(), type);
  }
  // Type names are matched case by case: "Dummy" does not find the registered "dummy".
  Json unknown(R"({"type": "Dummy"})");
  try {
    CreatePostprocessor(unknown.Root(), folder.path);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Postprocessor Dummy is not registered");
  }
}

TEST(DummyPostprocessor, KeepsStringAndConfidence) {
  Json node(R"({"type": "dummy"})");
  // Dummy reads no files, so an empty base is given.
  auto dummy = CreatePostprocessor(node.Root(), vl::utils::FilePath(nullptr, ""));
  OcrString s = Word("ab");
  // The history starts with one entry at confidence 0.7. Dummy appends an entry with value 1.0, so
  // the confidence stays 0.7 × 1.0 = 0.7 and the text is left as it was.
  ConfidenceInfo info(ConfidenceEntry("x", "y", 1.0, 0.7));
  dummy->Postprocess(s, info);
  ASSERT_EQ(info.GetSize(), 2u);
  EXPECT_EQ(info.GetLastEntry().family, "Postprocessor");
  EXPECT_EQ(info.GetLastEntry().type, "dummy");
  EXPECT_EQ(info.GetLastEntry().value, 1.0);
  EXPECT_EQ(info.GetLastEntry().confidence, 0.7);
  EXPECT_EQ(s.ToUtf8(), "ab");
}

// ---- alphabet -------------------------------------------------------------------

std::unique_ptr<Postprocessor> MakeAlphabet(const std::string& settings) {
  // Wraps the settings text in an alphabet node and builds it with an empty base, since alphabet
  // reads no files.
  Json node(R"({"type": "alphabet", "settings": )" + settings + "}");
  return CreatePostprocessor(node.Root(), vl::utils::FilePath(nullptr, ""));
}

// Builds the expected variants for the digit pattern: the given nonzero pairs first, in code
// order, then every other digit from '0' to '9' at weight 0. For example, Digits({{'0', 0.75},
// {'8', 0.25}}) gives ten pairs: 0, 8, then 1 to 7, then 9.
std::vector<Pair> Digits(std::map<uint16_t, double> nonzero) {
  std::vector<Pair> pairs;
  for (const auto& p : nonzero) pairs.push_back(p);
  for (uint16_t d = '0'; d <= '9'; ++d)
    if (!nonzero.count(d)) pairs.emplace_back(d, 0.0);
  return pairs;
}

// Codes must match exactly and in order. Weights must match within 1e-12, because renormalizing
// divides.
void ExpectPairs(const std::vector<Pair>& actual, const std::vector<Pair>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].first, expected[i].first);
    EXPECT_NEAR(actual[i].second, expected[i].second, 1e-12);
  }
}

TEST(AlphabetPostprocessor, RestrictsEveryPositionToItsPattern) {
  // Shared input with mass 0.6 on 'O', outside a digit pattern, and 0.4 on digits. Its rect must
  // survive restriction.
  const vl::ocr::OcrCell o_cell = Cell({{'O', 0.6}, {'0', 0.3}, {'8', 0.1}}, {1, 2, 3, 4});
  struct Case {
    const char* name;
    std::string settings;
    std::vector<vl::ocr::OcrCell> cells;
    std::vector<std::vector<Pair>> expected;
    double value;
  };
  const std::string digits = R"("type_app": "const_alph", "mask_str": "9876543210", )";
  // Worked values: the in-pattern mass is 0.3 + 0.1 = 0.4, which is at least 0.3, so the weights
  // become 0.3/0.4 = 0.75 and 0.1/0.4 = 0.25, with value 0.4. With a minimum of 0.5 the 0.4 fails,
  // so the cell is kept and scores 0. The O→0 match adds 0.6 to '0', giving 0.9 and 0.1. Across
  // cells the value matches the smallest cell score, e.g. min(0.5, 0.8) = 0.5 per position.
  const Case cases[] = {
      {"mass inside the pattern", "{" + digits + R"("min_confidence": 0.3, "matchs": {}})",
       {o_cell}, {Digits({{'0', 0.75}, {'8', 0.25}})}, 0.4},
      {"mass below the minimum", "{" + digits + R"("min_confidence": 0.5, "matchs": {}})",
       {o_cell}, {{{'O', 0.6}, {'0', 0.3}, {'8', 0.1}}}, 0.0},
      {"a match counts for its digit",
       "{" + digits + R"("min_confidence": 0.5, "matchs": {"O": "0"}})", {o_cell},
       {Digits({{'0', 0.9}, {'8', 0.1}})}, 1.0},
      // A cell below the minimum scores 0, yet the next one is restricted too.
      {"every cell is restricted",
       R"({"type_app": "const_alph", "mask_str": "AB", "min_confidence": 0.5, "matchs": {}})",
       {Cell({{'X', 0.9}, {'A', 0.1}}), Cell({{'B', 0.2}, {'A', 0.6}, {'Y', 0.2}})},
       {{{'X', 0.9}, {'A', 0.1}}, {{'A', 0.75}, {'B', 0.25}}}, 0.0},
      // Duplicates stay in the pattern; only the first of them gets mass.
      {"duplicate pattern characters",
       R"({"type_app": "const_alph", "mask_str": "BAB", "min_confidence": 0, "matchs": {}})",
       {Cell({{'B', 0.3}, {'A', 0.1}})}, {{{'B', 0.75}, {'A', 0.25}, {'B', 0.0}}}, 0.4},
      {"one pattern per position",
       R"({"type_app": "univ_alph", "str_size": 2, "mask_str": ["A", "12"],
           "min_confidence": 0, "matchs": {"I": "1"}})",
       {Cell({{'A', 0.5}, {'1', 0.5}}), Cell({{'I', 0.6}, {'2', 0.2}, {'A', 0.2}})},
       {{{'A', 1.0}}, {{'1', 0.75}, {'2', 0.25}}}, 0.5},
      // The wrong length scores 0 and leaves the variants sorted by code.
      {"univ_alph with the wrong length",
       R"({"type_app": "univ_alph", "str_size": 3, "mask_str": ["A", "A", "A"],
           "min_confidence": 0, "matchs": {}})",
       {Cell({{'B', 0.7}, {'A', 0.3}}), Cell({{'A', 1.0}}), Cell({{'A', 1.0}}),
        Cell({{'A', 1.0}})},
       {{{'A', 0.3}, {'B', 0.7}}, {{'A', 1.0}}, {{'A', 1.0}}, {{'A', 1.0}}}, 0.0},
      {"a cell without variants",
       R"({"type_app": "const_alph", "mask_str": "A", "min_confidence": 0, "matchs": {}})",
       {Cell({{'A', 1.0}}), Cell({})}, {{{'A', 1.0}}, {}}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto alphabet = MakeAlphabet(c.settings);
    OcrString s = String(c.cells);
    // The starting confidence is 0.5, so the final confidence must be 0.5 times the alphabet's
    // value.
    ConfidenceInfo info(ConfidenceEntry("", "", 1.0, 0.5));
    alphabet->Postprocess(s, info);
    ASSERT_EQ(info.GetSize(), 2u);
    EXPECT_EQ(info.GetLastEntry().family, "Postprocessor");
    EXPECT_EQ(info.GetLastEntry().type, "alphabet");
    EXPECT_NEAR(info.GetLastEntry().value, c.value, 1e-12);
    EXPECT_NEAR(info.GetConfidence(), 0.5 * c.value, 1e-12);
    ASSERT_EQ(s.cells.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectPairs(Pairs(s.cells[i]), c.expected[i]);
      // Restriction rewrites the variants but keeps each cell's rectangle.
      EXPECT_EQ(s.cells[i].rect, c.cells[i].rect);
    }
  }
}

// Zero cells give value 0, and with a default history the confidence drops to 0.
TEST(AlphabetPostprocessor, EmptyStringScoresZero) {
  auto alphabet = MakeAlphabet(
      R"({"type_app": "const_alph", "mask_str": "A", "min_confidence": 0, "matchs": {}})");
  OcrString empty;
  ConfidenceInfo info;
  alphabet->Postprocess(empty, info);
  EXPECT_EQ(info.GetLastEntry().value, 0.0);
  EXPECT_EQ(info.GetConfidence(), 0.0);
}

TEST(AlphabetPostprocessor, RefusesBadSettings) {
  const std::string prefix = "Failed to configure AlphabetPostprocessor: ";
  struct Case {
    std::string settings;
    bool invalid_argument;  // else std::runtime_error
    std::string message;
  };
  // Every case except the matchs ones appends this tail. The messages are compared exactly, so
  // their wording is part of what is tested.
  const std::string tail = R"(, "min_confidence": 0, "matchs": {}})";
  // A str_size of -1 gets the size-mismatch message, not the positivity one. Only the unknown
  // type_app raises std::runtime_error; every other case raises std::invalid_argument.
  const Case cases[] = {
      {R"({"type_app": "const_alph", "mask_str": ["0123"])" + tail, true,
       prefix + "for const_alph type we need exactly 1 pattern (mask_str need to be 1 string)"},
      {R"({"type_app": "univ_alph", "str_size": 0, "mask_str": [])" + tail, true,
       prefix + "str_size must be positives"},
      {R"({"type_app": "univ_alph", "str_size": 1, "mask_str": "A")" + tail, true,
       prefix + "mark_str must be an array of string patterns"},
      {R"({"type_app": "univ_alph", "str_size": 2, "mask_str": ["A"])" + tail, true,
       prefix + "str_size must match with mask_str.size()"},
      {R"({"type_app": "univ_alph", "str_size": -1, "mask_str": ["A"])" + tail, true,
       prefix + "str_size must match with mask_str.size()"},
      {R"({"type_app": "const_alph", "mask_str": "A", "min_confidence": 0,
           "matchs": {"AB": "A"}})",
       true, prefix + "all matches keys must be single characters"},
      {R"({"type_app": "const_alph", "mask_str": "A", "min_confidence": 0,
           "matchs": {"B": ""}})",
       true, prefix + "all matches values must be single characters"},
      {R"({"type_app": "ascii", "mask_str": "A")" + tail, false,
       prefix + "unknown alphabet postprocessor type: ascii"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // std::invalid_argument is not a std::runtime_error, so each handler catches only its own
    // kind, and the flag checks which kind the module threw.
    try {
      MakeAlphabet(c.settings);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.invalid_argument);
      EXPECT_EQ(e.what(), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.invalid_argument);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// ---- multisequence -----------------------------------------------------------------

TEST(MultiSequencePostprocessor, RunsMembersInMemberOrder) {
  // "z" before "a": the chain follows the members as written, not by name.
  Json node(R"({"type": "multisequence", "settings": {"postprocessors": {
      "z": {"type": "dummy"},
      "a": {"type": "alphabet", "settings": {"type_app": "const_alph", "mask_str": "A",
                                             "min_confidence": 0, "matchs": {}}}}}})");
  auto chain = CreatePostprocessor(node.Root(), vl::utils::FilePath(nullptr, ""));
  OcrString s = String({Cell({{'A', 0.5}, {'B', 0.5}})});
  ConfidenceInfo info;
  chain->Postprocess(s, info);
  // Entries 1 and 2 come from the members. The confidence traces as 1 × 1.0 for dummy × 0.5 for
  // alphabet, whose cell keeps only 'A', renormalized as 0.5/0.5 = 1.0.
  ASSERT_EQ(info.GetSize(), 3u);
  EXPECT_EQ(info.GetEntry(1).type, "dummy");
  EXPECT_EQ(info.GetEntry(2).type, "alphabet");
  EXPECT_EQ(info.GetConfidence(), 0.5);
  EXPECT_EQ(Pairs(s.cells[0]), (std::vector<Pair>{{'A', 1.0}}));
}

TEST(MultiSequencePostprocessor, FilesResolveAgainstTheChainsBase) {
  // The member in sub/ names its dictionary relative to the chain's folder.
  MemoryFolder folder(
      {{"cfg/first.json", R"({"type": "dummy"})"},
       {"cfg/sub/second.json",
        R"({"type": "levdict", "settings": {"dictionary": {"type": "file", "data": "w.txt"},
            "max_input_confidence": 0.5, "max_input_dict_weight": -1,
            "min_change_dict_weight": 0, "max_levenshtein_penalty": 1,
            "insertion_base_penalty": 1, "insertion_streak_penalty": 1,
            "deletion_base_penalty": 1, "deletion_streak_penalty": 1,
            "substitution_weight": 0.5, "max_states_count": 100}})"},
       {"cfg/w.txt", "G:#^2^A##"}},
      "cfg");
  // In the array form, postprocessors names configuration files, each resolved against the base
  // passed to the factory.
  Json node(R"({"type": "multisequence",
               "settings": {"postprocessors": ["first.json", "sub/second.json"]}})");
  auto chain = CreatePostprocessor(node.Root(), folder.path);
  // All three files are read while the chain is built, before any Postprocess call: first the
  // members in listed order, then the dictionary.
  EXPECT_EQ(folder.loader->asked,
            (std::vector<std::string>{"cfg/first.json", "cfg/sub/second.json", "cfg/w.txt"}));
  OcrString s = Word("A");
  ConfidenceInfo info;
  chain->Postprocess(s, info);
  ASSERT_EQ(info.GetSize(), 3u);
  EXPECT_EQ(info.GetEntry(1).type, "dummy");
  EXPECT_EQ(info.GetEntry(2).type, "levdict");
  EXPECT_EQ(info.GetEntry(2).value, 1.0);  // A is a word of the dictionary
}

TEST(MultiSequencePostprocessor, FileNestingIsLimited) {
  // f1 names f2, ..., each file one level deeper; the last names a dummy.
  auto nest = [](int depth) {
    std::map<std::string, std::string> files;
    for (int i = 1; i < depth; ++i)
      files["c/f" + std::to_string(i) + ".json"] =
          R"({"type": "multisequence", "settings": {"postprocessors": ["f)" +
          std::to_string(i + 1) + R"(.json"]}})";
    files["c/f" + std::to_string(depth) + ".json"] = R"({"type": "dummy"})";
    return files;
  };
  Json root(R"({"type": "multisequence", "settings": {"postprocessors": ["f1.json"]}})");
  {
    // Sixteen levels of files below the root node build successfully.
    MemoryFolder folder(nest(16), "c");
    EXPECT_EQ(CreatePostprocessor(root.Root(), folder.path)->Type(), "multisequence");
  }
  {
    // A seventeenth level fails, and the message names the file that went over the limit.
    MemoryFolder folder(nest(17), "c");
    try {
      CreatePostprocessor(root.Root(), folder.path);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("c/f17.json"), std::string::npos) << e.what();
    }
  }
  // A file naming itself fails the same way instead of recursing forever,
  // and a later configuration on this thread starts from level 0 again.
  MemoryFolder loop(
      {{"c/loop.json",
        R"({"type": "multisequence", "settings": {"postprocessors": ["loop.json"]}})"}},
      "c");
  Json self(R"({"type": "multisequence", "settings": {"postprocessors": ["loop.json"]}})");
  EXPECT_THROW(CreatePostprocessor(self.Root(), loop.path), std::runtime_error);
  // The same sixteen-level chain that built above must build again after the failures.
  MemoryFolder ok(nest(16), "c");
  EXPECT_NO_THROW(CreatePostprocessor(root.Root(), ok.path));
}

TEST(MultiSequencePostprocessor, MemberFailuresPassThrough) {
  // bad.json holds text that cannot be parsed.
  MemoryFolder folder({{"c/bad.json", "{"}}, "c");
  const struct {
    const char* settings;
    const char* message;
  } cases[] = {
      {R"({"postprocessors": {"a": {"type": "nothing"}}})",
       "Postprocessor nothing is not registered"},
      {R"({"postprocessors": ["missing.json"]})", "Failed to load c/missing.json"},
      {R"({"postprocessors": 3})", "non-object nodes has no key-childs"},
  };
  // A member's error reaches the caller with its own message and no chain prefix. The cases are an
  // unknown type, a missing file reported by its folder-joined path, and a number as
  // postprocessors, which fails on the node key lookup.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Json node(std::string(R"({"type": "multisequence", "settings": )") + c.settings + "}");
    try {
      CreatePostprocessor(node.Root(), folder.path);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  Json bad(R"({"type": "multisequence", "settings": {"postprocessors": ["bad.json"]}})");
  // A member file that cannot be parsed raises std::invalid_argument; the cases above are checked
  // only by their messages.
  EXPECT_THROW(CreatePostprocessor(bad.Root(), folder.path), std::invalid_argument);
}

}  // namespace
