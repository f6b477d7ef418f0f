/*
 * Tests EngineDescription, built from one engine entry of a bundle's JSON, the bundle file's path
 * and the common options. It checks the read fields, that the path resolves against the
 * description's folder, and the lazy flag. It also checks that options are merged and extracted
 * under the "name." and "common." prefixes.
 */
#include "engine/api/engine_description.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/yajl_node.h"

namespace {

using vl::utils::FileLoader;
using vl::utils::FilePath;
using vl::zorvek::EngineDescription;
using Options = std::map<std::string, std::string>;

// Parses the entry and builds a description for a bundle at "C:/cfg/bundle.json" with one common
// option, unless the caller gives others.
EngineDescription Describe(const std::string& name, const std::string& json,
                           const std::string& description = "C:/cfg/bundle.json",
                           const Options& common = {{"common.a", "1"}}) {
  vl::yajl::Document document;
  document.Parse(json);
  return EngineDescription(name, document.GetRoot(), FilePath(new FileLoader(), description),
                           common);
}

TEST(EngineDescription, ReadsAnEntry) {
  const EngineDescription card =
      Describe("card", R"({"type": "cardreader_engine", "path": "passport",
                           "doctypes": ["card.indent", "card.embossed"],
                           "options": {"a": "2", "b": "3"}, "ignored": 5})");
  EXPECT_EQ(card.GetName(), "card");
  EXPECT_EQ(card.GetType(), "cardreader_engine");
  EXPECT_EQ(card.GetPath().String(), "C:/cfg/passport");
  EXPECT_FALSE(card.IsLazy());
  EXPECT_EQ(card.GetDocumentTypes(), (std::vector<std::string>{"card.indent", "card.embossed"}));
  // The entry's own options are stored under "card.", next to the common ones, and the unknown
  // "ignored" key is dropped.
  EXPECT_EQ(card.GetOptions(), (Options{{"common.a", "1"}, {"card.a", "2"}, {"card.b", "3"}}));

  // Inside a zip bundle the description has no folder: the path is the
  // path from the archive root.
  const EngineDescription lazy =
      Describe("mrz", R"({"type": "t", "path": "mrz.zip", "doctypes": [], "options": {},
                          "lazy_config": true})",
               "zorvek.json");
  EXPECT_EQ(lazy.GetPath().String(), "mrz.zip");
  EXPECT_TRUE(lazy.IsLazy());
  EXPECT_TRUE(lazy.GetDocumentTypes().empty());
}

TEST(EngineDescription, ExtractsItsOwnOptionsWithoutPrefix) {
  const EngineDescription card =
      Describe("card", R"({"type": "t", "path": "p", "doctypes": [], "options": {}})");
  // Only keys starting exactly with "card." or "common." are kept, without their prefix. "card."
  // itself becomes the empty key, while "cardx.w", "card", "commo" and "mrz.z" are dropped.
  EXPECT_EQ(card.ExtractEngineOptions({{"card.x", "1"},
                                       {"common.y", "2"},
                                       {"mrz.z", "3"},
                                       {"cardx.w", "4"},
                                       {"card.", "5"},
                                       {"card", "6"},
                                       {"commo", "7"}}),
            (Options{{"x", "1"}, {"y", "2"}, {"", "5"}}));
}

// Whichever side of "common" the engine's name sorts on, its own value wins.
TEST(EngineDescription, EngineOptionWinsOverTheCommonOne) {
  // "Upper" and "card" sort before "common", while "cz" and "passport" sort after it, so both
  // orders of the merge are covered.
  for (const char* name : {"Upper", "card", "cz", "passport"}) {
    SCOPED_TRACE(name);
    const EngineDescription engine =
        Describe(name, R"({"type": "t", "path": "p", "doctypes": [], "options": {}})");
    const std::string prefix = std::string(name) + ".";
    const Options extracted = engine.ExtractEngineOptions(
        {{"common.mode", "common"}, {prefix + "mode", "own"}, {"common.only", "c"}});
    EXPECT_EQ(extracted, (Options{{"mode", "own"}, {"only", "c"}}));
  }
}

}  // namespace
