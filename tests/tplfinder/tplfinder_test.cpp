/*
 * Tests the tplfinder engine registry and the creators that build engines from nodes and files.
 * The registry maps type names to prototypes whose Create builds configured engines; composition
 * prototypes refuse to run. VariantScore and RankVariants order result variants. The error tables
 * check the messages for bad types, bad "finders" arrays and failing nested elements. Sequence and
 * combination elements wrap nested errors, adding the file path for file elements, while choice
 * elements pass errors through bare. A nesting limit of sixteen levels stops files that name
 * themselves, and a failed creation leaves the depth count where it was.
 */
#include "tplfinder/tplfinder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tplfinder/tplfinder_test_support.h"

namespace {

using namespace tplfinder_test;
using vl::tplfinder::CreateTplFinderEngine;
using vl::tplfinder::CreateTplFinderEngineFromNode;
using vl::tplfinder::GetTplFinderEngineRegistry;
using vl::tplfinder::RankVariants;
using vl::tplfinder::VariantScore;

// This binary names nothing but the factory: every type of the module must
// still be found, because the registry registers them itself.
TEST(TplFinderRegistry, HoldsEveryTypeOfTheModule) {
  // Each prototype's Type() must equal the key it is stored under.
  for (const char* type :
       {"dummy", "multi_sequence", "multi_combination", "multi_choice", "refinder"}) {
    SCOPED_TRACE(type);
    const auto found = GetTplFinderEngineRegistry().find(type);
    ASSERT_NE(found, GetTplFinderEngineRegistry().end());
    EXPECT_EQ(found->second->Type(), type);
  }
}

TEST(TplFinderRegistry, InterfaceTypeIsALogicError) {
  // Bare overrides only the pure members. The using-declaration keeps the other Process overloads
  // visible next to the override. Type() falls through to the interface, which throws logic_error.
  struct Bare : vl::tplfinder::TplFinderEngineInteface {
    std::unique_ptr<vl::tplfinder::TplFinderSession> CreateSession(
        const std::vector<std::string>&) const override {
      return nullptr;
    }
    using TplFinderEngineInteface::Process;
    void Process(TplFinderResults&, const RaxImg*, vl::ocr::ConfidenceInfo&) const override {}
    std::unique_ptr<TplFinderEngineInteface> Create(const vl::yajl::Node&,
                                                    const vl::utils::FilePath&) const override {
      return nullptr;
    }
  };
  EXPECT_EQ(ErrorOf([] { Bare().Type(); }),
            "logic_error: Attempt to call interface's Type(). \n");
}

// Prototypes are for Create only; a composition prototype has no nested
// finders to run, and says so instead of reading a missing record.
TEST(TplFinderRegistry, CompositionPrototypesRefuseToRun) {
  // Calling CreateSession on a composition prototype fails with logic_error, since only engines
  // made by Create have nested finders.
  for (const char* type : {"multi_sequence", "multi_combination", "multi_choice"}) {
    SCOPED_TRACE(type);
    const auto& prototype = *GetTplFinderEngineRegistry().at(type);
    EXPECT_EQ(ErrorOf([&] { prototype.CreateSession({}); }),
              "logic_error: Tplfinder engine is not configured: use Create");
  }
  TplFinderResults results;
  const RaxImg picture = Picture(4, 4);
  EXPECT_EQ(ErrorOf([&] { GetTplFinderEngineRegistry().at("multi_choice")->Process(results, &picture); }),
            "logic_error: Tplfinder engine is not configured: use Create");
}

// A type added at run time is created like the built-in ones, and storing a
// name again replaces the prototype.
TEST_F(ScriptedFinderTest, TypesAddedAtRunTimeAreCreatedAndReplaced) {
  // The "scripted" type is looked up in the registry by name, like the built-in types.
  const zv_test::Json config(R"({"type": "scripted", "settings": {"name": "X"}})");
  auto engine = CreateTplFinderEngineFromNode(config.Root(), zv_test::Files({}));
  EXPECT_EQ(engine->Type(), "scripted");

  struct Other : ScriptedEngine {
    std::string Type() const override { return "other"; }
    std::unique_ptr<TplFinderEngineInteface> Create(const vl::yajl::Node&,
                                                    const vl::utils::FilePath&) const override {
      return std::make_unique<Other>();
    }
  };
  // Assigning under an existing key replaces the prototype, and the next creation goes through
  // Other::Create.
  GetTplFinderEngineRegistry()["scripted"] = std::make_unique<Other>();
  EXPECT_EQ(CreateTplFinderEngineFromNode(config.Root(), zv_test::Files({}))->Type(), "other");
}

TEST(VariantScore, IsTheLargestProductStartingFromMinusOne) {
  struct Case {
    const char* name;
    std::vector<TplFinderResult> variant;
    double expected;
  };
  const Case cases[] = {
      {"empty", {}, -1.0},
      {"one record", {Record("a", 0.5, 0.9)}, 0.5 * 0.9},
      {"largest wins, not the first", {Record("a", 0.2, 1.0), Record("b", 1.0, 0.7), Record("c", 0.3, 0.3)}, 0.7},
      // A record below the start never replaces it.
      {"below minus one", {Record("a", -2.0, 1.0)}, -1.0},
      {"negative above minus one", {Record("a", -0.5, 1.0)}, -0.5},
      {"zero", {Record("a", 0.0, 0.9)}, 0.0},
  };
  // The score is the largest product of a record's two numbers, starting from -1. Empty gives -1,
  // a product of -2 cannot beat -1, and in the third case 1.0 * 0.7 beats 0.2 and 0.09.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VariantScore(c.variant), c.expected);
  }
}

TEST(RankVariants, MovesWholeVariantsBestFirstAndStably) {
  // Variant scores, by tag: a 0.5, b 0.9, c -1 (empty), d 0.9, e 0.3 with its
  // records in an order the ranking must keep.
  TplFinderResults results = {
      {Record("a", 1.0, 0.5)},
      {Record("b", 0.9, 1.0)},
      {},
      {Record("d", 1.0, 0.9)},
      {Record("e2", 0.1, 1.0), Record("e1", 0.3, 1.0)},
  };
  // Scores are b 0.9, d 0.9, a 0.5, e max(0.1, 0.3) = 0.3, and the empty variant -1. b and d tie
  // and keep their input order, and e's records stay e2, e1.
  const TplFinderResults expected = {results[1], results[3], results[0], results[4], results[2]};
  RankVariants(results);
  EXPECT_EQ(Describe(results), Describe(expected));

  TplFinderResults empty;
  // An empty list is left as it is.
  RankVariants(empty);
  EXPECT_TRUE(empty.empty());
}

// ---- creation errors --------------------------------------------------------

const char kDummy[] = R"({"type": "dummy", "settings": {"set_type": false, "set_quad": false}})";

// Shape of an error from a file element: the inner message, then the file's path.
std::string Wrapped(const std::string& inner, const std::string& path) {
  return "Failed to create tplfinder: \n\t" + inner + "\n [finder configuration path: " + path +
         "]";
}
// Shape of an error from an inline element: no path is added.
std::string WrappedInline(const std::string& inner) {
  return "Failed to create tplfinder: \n\t" + inner;
}

// Files shared by the file cases. Every nested file names its own files
// relative to its own folder; inline elements use the enclosing file's.
const std::map<std::string, std::string> kFiles = {
    {"cfg/dummy.json", kDummy},
    {"cfg/unknown.json", R"({"type": "nope"})"},
    {"cfg/bad_dummy.json", R"({"type": "dummy", "settings": {"set_type": true}})"},
    // Three levels: top -> mid/b.json -> mid/low/c.json -> mid/low/d.json.
    {"top/a.json", std::string(R"({"type": "multi_sequence", "settings": {"finders": ["mid/b.json", )") + kDummy + "]}}"},
    {"top/mid/b.json",
     R"({"type": "multi_combination", "settings": {"finders": ["low/c.json",
         {"type": "multi_choice", "settings": {"finders": ["low/d.json"]}}]}})"},
    {"top/mid/low/c.json", R"({"type": "multi_choice", "settings": {"finders": ["d.json"]}})"},
    {"top/mid/low/d.json", kDummy},
    {"broken/a.json", R"({"type": "multi_sequence", "settings": {"finders": ["mid/b.json", "mid/b.json"]}})"},
    {"broken/mid/b.json", R"({"type": "multi_combination", "settings": {"finders": ["low/c.json"]}})"},
    {"broken/mid/low/c.json", R"({"type": "multi_choice", "settings": {"finders": ["d.json"]}})"},
    {"broken/mid/low/d.json", R"({"type": "dummy", "settings": {"set_type": "yes"}})"},
    // Files that name themselves, directly or through the other.
    {"loop/self.json", R"({"type": "multi_combination", "settings": {"finders": ["self.json"]}})"},
    {"loop/choice.json", R"({"type": "multi_choice", "settings": {"finders": ["choice.json"]}})"},
    {"loop/ping.json", R"({"type": "multi_sequence", "settings": {"finders": ["pong.json", "pong.json"]}})"},
    {"loop/pong.json", R"({"type": "multi_combination", "settings": {"finders": ["ping.json"]}})"},
};

TEST(CreateTplFinderEngineFromNode, ErrorTable) {
  struct Case {
    std::string json;
    std::string expected;
  };
  const std::string d = kDummy;
  // The table shows several rules. A sequence takes exactly two finders, and the count is checked
  // before any element. A combination takes one or more. Elements must be file names or objects;
  // numbers, booleans, null and arrays are rejected. A dummy without "settings" fails on its first
  // boolean.
  const Case cases[] = {
      {R"({})", "invalid_argument: node not a string"},
      {R"({"type": 5})", "invalid_argument: node not a string"},
      {R"([])", "invalid_argument: node not a string"},
      {R"({"type": "nope"})", "runtime_error: TplFinderEngineInteface nope is not registered"},
      {R"({"type": "Dummy"})", "runtime_error: TplFinderEngineInteface Dummy is not registered"},
      // Without "settings" the finder sees an invalid node.
      {R"({"type": "dummy"})", "invalid_argument: node not a boolean"},
      {R"({"type": "multi_sequence"})", "runtime_error: Node must contain an array of tplfinders"},
      {R"({"type": "multi_combination", "settings": {"finders": {"a": 1}}})", "runtime_error: Node must contain an array of tplfinders"},
      {R"({"type": "multi_choice", "settings": {"finders": "dummy.json"}})", "runtime_error: Node must contain an array of tplfinders"},
      {R"({"type": "multi_sequence", "settings": {"finders": []}})", "runtime_error: Node must contain at least one tplfinder"},
      {R"({"type": "multi_combination", "settings": {"finders": []}})", "runtime_error: Node must contain at least one tplfinder"},
      {R"({"type": "multi_choice", "settings": {"finders": []}})", "runtime_error: Node must contain at least one tplfinder"},
      {R"({"type": "multi_sequence", "settings": {"finders": [)" + d + "]}}", "runtime_error: Unsupported count of tplfinders"},
      {R"({"type": "multi_sequence", "settings": {"finders": [)" + d + "," + d + "," + d + "]}}", "runtime_error: Unsupported count of tplfinders"},
      // The count is checked before any element is looked at.
      {R"({"type": "multi_sequence", "settings": {"finders": [1, 2, 3]}})", "runtime_error: Unsupported count of tplfinders"},
      {R"({"type": "multi_sequence", "settings": {"finders": ["dummy.json", )" + d + "]}}", "(no error)"},
      {R"({"type": "multi_combination", "settings": {"finders": [)" + d + "]}}", "(no error)"},
      {R"({"type": "multi_combination", "settings": {"finders": ["dummy.json", 5]}})", "runtime_error: Unexpected element type in 'finders' node"},
      {R"({"type": "multi_combination", "settings": {"finders": [)" + d + ", true]}}", "runtime_error: Unexpected element type in 'finders' node"},
      {R"({"type": "multi_sequence", "settings": {"finders": [null, "dummy.json"]}})", "runtime_error: Unexpected element type in 'finders' node"},
      {R"({"type": "multi_combination", "settings": {"finders": [["dummy.json"]]}})", "runtime_error: Unexpected element type in 'finders' node"},
      {R"({"type": "multi_combination", "settings": {"finders": [{"type": "nope"}]}})",
       "runtime_error: " + WrappedInline("TplFinderEngineInteface nope is not registered")},
      {R"({"type": "multi_sequence", "settings": {"finders": ["dummy.json", {"type": "dummy", "settings": {"set_type": true, "set_quad": false}}]}})",
       "runtime_error: " + WrappedInline("node not a string")},
      {R"({"type": "multi_combination", "settings": {"finders": ["missing.json"]}})",
       "runtime_error: " + Wrapped("Failed to load cfg/missing.json", "cfg/missing.json")},
      {R"({"type": "multi_combination", "settings": {"finders": ["/unknown.json"]}})",
       "runtime_error: " + Wrapped("TplFinderEngineInteface nope is not registered", "cfg/unknown.json")},
      {R"({"type": "multi_sequence", "settings": {"finders": ["dummy.json", "bad_dummy.json"]}})",
       "runtime_error: " + Wrapped("node not a boolean", "cfg/bad_dummy.json")},
      // An inline element inside an inline element: each level wraps.
      {R"({"type": "multi_combination", "settings": {"finders": [{"type": "multi_combination", "settings": {"finders": ["missing.json"]}}]}})",
       "runtime_error: " + WrappedInline(Wrapped("Failed to load cfg/missing.json", "cfg/missing.json"))},
      // The choice takes names only and never wraps.
      {R"({"type": "multi_choice", "settings": {"finders": ["dummy.json", )" + d + "]}}", "invalid_argument: node not a string"},
      {R"({"type": "multi_choice", "settings": {"finders": ["missing.json"]}})", "runtime_error: Failed to load cfg/missing.json"},
      {R"({"type": "multi_choice", "settings": {"finders": ["unknown.json"]}})", "runtime_error: TplFinderEngineInteface nope is not registered"},
      {R"({"type": "multi_choice", "settings": {"finders": ["dummy.json", "dummy.json"]}})", "(no error)"},
  };
  // String elements resolve against "cfg": "missing.json" becomes cfg/missing.json, and
  // "/unknown.json" also stays inside the folder as cfg/unknown.json.
  const vl::utils::FilePath folder = zv_test::Files(kFiles, "cfg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const zv_test::Json config(c.json);
    // Creation happens inside ErrorOf, so a case that builds successfully reads "(no error)".
    EXPECT_EQ(ErrorOf([&] { CreateTplFinderEngineFromNode(config.Root(), folder); }), c.expected);
  }
}

// What a cycle of files reports: the depth error, wrapped once per level by
// every sequence or combination on the way (the choice adds nothing).
std::string NestedTooDeeply(const std::vector<std::string>& wrapping_paths) {
  // The paths are listed outermost first and applied innermost first. For {"a", "b"} the result is
  // Wrapped(Wrapped(message, "b"), "a").
  std::string text = "Tplfinder configuration is nested too deeply";
  for (auto it = wrapping_paths.rbegin(); it != wrapping_paths.rend(); ++it)
    text = Wrapped(text, *it);
  return "runtime_error: " + text;
}

TEST(CreateTplFinderEngine, FileErrorTable) {
  // Sixteen levels are created; the seventeenth fails. The top file is level
  // one, so fifteen nested self.json files are made and the last one's
  // element fails: sixteen wraps in all.
  const std::vector<std::string> self_wraps(16, "loop/self.json");
  std::vector<std::string> ping_pong_wraps;
  // ping.json is level one and names pong.json, which names ping.json, so the wrapping paths
  // alternate starting from pong.
  for (int level = 1; level <= 16; ++level)
    ping_pong_wraps.push_back(level % 2 ? "loop/pong.json" : "loop/ping.json");

  struct Case {
    const char* file;
    std::string expected;
  };
  // broken/a.json names broken/mid/b.json, which names broken/mid/low/c.json, a choice naming
  // d.json. The choice does not wrap d.json's error, so it is wrapped once with c.json's path by
  // the combination and once with b.json's path by the sequence. loop/choice.json is a choice
  // only, so its depth error arrives unwrapped.
  const Case cases[] = {
      {"cfg/dummy.json", "(no error)"},
      {"cfg/missing.json", "runtime_error: Failed to load cfg/missing.json"},
      {"cfg/unknown.json", "runtime_error: TplFinderEngineInteface nope is not registered"},
      {"top/a.json", "(no error)"},
      {"broken/a.json",
       "runtime_error: " + Wrapped(Wrapped("node not a boolean", "broken/mid/low/c.json"),
                                   "broken/mid/b.json")},
      {"loop/self.json", NestedTooDeeply(self_wraps)},
      {"loop/choice.json", "runtime_error: Tplfinder configuration is nested too deeply"},
      {"loop/ping.json", NestedTooDeeply(ping_pong_wraps)},
  };
  // Without a chosen file, names in the table are joined to this root.
  const vl::utils::FilePath root = zv_test::Files(kFiles);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ErrorOf([&] { CreateTplFinderEngine(JoinFilePath(root, c.file)); }), c.expected);
    // A failed creation leaves the depth count where it was: the next
    // creation still reaches sixteen levels.
    EXPECT_EQ(ErrorOf([&] { CreateTplFinderEngine(JoinFilePath(root, "top/a.json")); }),
              "(no error)");
  }

  // A FilePath holding an empty loader fails when its text is read.
  const vl::utils::FilePath no_loader(std::shared_ptr<const vl::utils::AbstractFileLoader>(),
                                      "cfg/dummy.json");
  EXPECT_EQ(ErrorOf([&] { CreateTplFinderEngine(no_loader); }),
            "runtime_error: Calling GetTextFileContent in FilePath without file loader");
  // An unparsable file gives an invalid_argument; only its prefix is checked.
  EXPECT_EQ(ErrorOf([&] { CreateTplFinderEngine(zv_test::Files({{"x.json", "{"}}, "x.json")); })
                .rfind("invalid_argument: ", 0),
            0u);
}

// Sixteen levels are allowed: a chain of exactly sixteen files is created.
TEST(CreateTplFinderEngine, SixteenLevelsAreAllowed) {
  std::map<std::string, std::string> files;
  // f1 to f15 each name the next file, and f16 is a dummy: sixteen levels in all.
  for (int level = 1; level < 16; ++level) {
    files["f" + std::to_string(level) + ".json"] =
        R"({"type": "multi_combination", "settings": {"finders": ["f)" +
        std::to_string(level + 1) + R"(.json"]}})";
  }
  files["f16.json"] = kDummy;
  EXPECT_EQ(ErrorOf([&] { CreateTplFinderEngine(zv_test::Files(files, "f1.json")); }),
            "(no error)");
  // Making f16 name f17 adds a seventeenth level, which fails with the depth error.
  files["f16.json"] = R"({"type": "multi_combination", "settings": {"finders": ["f17.json"]}})";
  files["f17.json"] = kDummy;
  EXPECT_NE(ErrorOf([&] { CreateTplFinderEngine(zv_test::Files(files, "f1.json")); })
                .find("Tplfinder configuration is nested too deeply"),
            std::string::npos);
}

}  // namespace
