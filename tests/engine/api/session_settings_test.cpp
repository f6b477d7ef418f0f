/*
 * Tests SessionSettingsImpl. Supported types are added as lists, one per engine. Masks turn them
 * into a sorted enabled list with no repeats, and options are looked up by name. In a mask a star
 * matches any run of characters, and a dot stands for itself. Any other regular-expression syntax
 * keeps its usual meaning, and the whole name must match. The tests also check that
 * RegexDocumentTypeMatcher gives the same verdicts, that a malformed mask leaves the settings
 * unchanged and that Clone gives independent settings.
 */
#include "engine/api/session_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/document_type_matcher.h"

namespace vl {
namespace zorvek {
namespace {

using Types = std::vector<std::string>;

// Two engines; one type appears in both, and several near-misses test that a
// dot in a mask means a dot.
std::unique_ptr<SessionSettings> MakeSettings() {
  // The first list has near-misses of one type that differ only where a dot stands, plus a name
  // that merely ends in it.
  std::unique_ptr<SessionSettings> settings(new SessionSettingsImpl);
  settings->AddSupportedDocumentTypes({"rus.passport.national", "rus_passport_national",
                                       "xrus.passport.national", "card", "card.embossed:front",
                                       "card.indent"});
  // "rus.passport.national" appears in both lists but must be enabled only once. "mrzXtd1" differs
  // from "mrz.td1" only where the dot is.
  settings->AddSupportedDocumentTypes({"mrz.td2", "mrz.td1", "mrzXtd1", "rus.passport.national"});
  return settings;
}

TEST(SessionSettings, MasksEnableMatchingTypesSortedWithoutRepeats) {
  struct Case {
    const char* mask;
    Types enabled;
  };
  const Case kCases[] = {
      // A dot before a star is literal; the dot the star brings is a wildcard.
      {"rus.passport.*", {"rus.passport.national"}},
      {"card.*", {"card.embossed:front", "card.indent"}},
      {"mrz.*", {"mrz.td1", "mrz.td2"}},
      {"mrz*", {"mrz.td1", "mrz.td2", "mrzXtd1"}},
      // A star in the middle, and a star alone.
      {"rus*national", {"rus.passport.national", "rus_passport_national"}},
      {"card*front", {"card.embossed:front"}},
      {"*",
       {"card", "card.embossed:front", "card.indent", "mrz.td1", "mrz.td2", "mrzXtd1",
        "rus.passport.national", "rus_passport_national", "xrus.passport.national"}},
      // No star: exactly that type, the whole name.
      {"mrz.td1", {"mrz.td1"}},
      {"mrz.td", {}},
      {"card", {"card"}},
      // Nothing, case matters, other regular-expression syntax keeps its sense.
      {"", {}},
      {"Card.*", {}},
      {"mrz.td1|mrz.td2", {"mrz.td1", "mrz.td2"}},
      {"mrz.td[12]", {"mrz.td1", "mrz.td2"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mask);
    std::unique_ptr<SessionSettings> settings = MakeSettings();
    settings->AddEnabledDocumentTypes(c.mask);
    EXPECT_EQ(settings->GetEnabledDocumentTypes(), c.enabled);
    // For each mask the matcher must agree with the enabled list about "card.indent".
    EXPECT_EQ(RegexDocumentTypeMatcher(c.mask).Match("card.indent"),
              std::find(c.enabled.begin(), c.enabled.end(), "card.indent") != c.enabled.end());
  }
}

// Masks add to the list, and adding "card.*" again adds no repeats.
TEST(SessionSettings, MasksAccumulateIntoOneSortedList) {
  std::unique_ptr<SessionSettings> settings = MakeSettings();
  settings->AddEnabledDocumentTypes("mrz.*");
  settings->AddEnabledDocumentTypes("card.*");
  const Types both = {"card.embossed:front", "card.indent", "mrz.td1", "mrz.td2"};
  EXPECT_EQ(settings->GetEnabledDocumentTypes(), both);
  settings->AddEnabledDocumentTypes("card.*");
  EXPECT_EQ(settings->GetEnabledDocumentTypes(), both);
}

// Each mask throws std::regex_error, and the earlier "card.*" result stays as it was.
TEST(SessionSettings, MalformedMaskFailsAndChangesNothing) {
  std::unique_ptr<SessionSettings> settings = MakeSettings();
  settings->AddEnabledDocumentTypes("card.*");
  for (const char* mask : {"card(", "card[", "mrz)"}) {
    SCOPED_TRACE(mask);
    EXPECT_THROW(settings->AddEnabledDocumentTypes(mask), std::regex_error);
    EXPECT_EQ(settings->GetEnabledDocumentTypes(), (Types{"card.embossed:front", "card.indent"}));
  }
}

// Option names are case-sensitive. A missing name throws invalid_argument that quotes the name.
TEST(SessionSettings, OptionsLookup) {
  std::unique_ptr<SessionSettings> settings = MakeSettings();
  settings->GetOptions()["sessionTimeout"] = "5.0";
  EXPECT_TRUE(settings->HasOption("sessionTimeout"));
  EXPECT_EQ(settings->GetOption("sessionTimeout"), "5.0");
  EXPECT_FALSE(settings->HasOption("sessiontimeout"));
  try {
    settings->GetOption("sessiontimeout");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "SessionSettings: no such option 'sessiontimeout'");
  }
}

// The clone is a separate copy: changes to its enabled types, options or supported lists leave the
// original as it was.
TEST(SessionSettings, CloneIsIndependent) {
  std::unique_ptr<SessionSettings> original = MakeSettings();
  original->GetOptions()["common.a"] = "1";
  original->AddEnabledDocumentTypes("card");
  std::unique_ptr<SessionSettings> clone(original->Clone());
  EXPECT_EQ(clone->GetSupportedDocumentTypes(), original->GetSupportedDocumentTypes());
  EXPECT_EQ(clone->GetEnabledDocumentTypes(), Types{"card"});
  EXPECT_EQ(clone->GetOption("common.a"), "1");

  clone->AddEnabledDocumentTypes("mrz.*");
  clone->GetOptions()["common.a"] = "2";
  clone->AddSupportedDocumentTypes({"extra"});
  EXPECT_EQ(original->GetEnabledDocumentTypes(), Types{"card"});
  EXPECT_EQ(original->GetOption("common.a"), "1");
  // Still two lists, one per AddSupportedDocumentTypes call in MakeSettings; the list added to the
  // clone does not appear here.
  EXPECT_EQ(original->GetSupportedDocumentTypes().size(), 2u);
}

}  // namespace
}  // namespace zorvek
}  // namespace vl
