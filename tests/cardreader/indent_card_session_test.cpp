/*
 * Tests for IndentCardSession, which configures once from a folder, a zip buffer or a path, and
 * from a path opens a file ending in lowercase ".zip" as an archive and parses any other file as
 * the configuration text. MemoryBundle serves the good configuration with chosen files replaced,
 * so each broken case differs from a working bundle in one place. Each refused case gives its
 * status and leaves the session unconfigured. Once one configuration succeeds, later ones are
 * refused without reading files. SeededSession fills the protected stream state so Reset can be
 * checked to clear field text while keeping the configuration and the patterns.
 */
#include "cardreader/indent_card_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/rax_err.h"
#include "ocr/ocr_dictionary.h"
#include "tests/cardreader/card_bundle.h"
#include "tests/support/error_of.h"

namespace {

using card_test::GoodCardConfig;
using card_test::MemoryBundle;
using vl::cardreader::IndentCardSession;

// The good configuration with one piece of text replaced.
std::string Edited(const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, and a missing piece throws, so an edit that no longer
  // matches the good configuration fails instead of quietly testing the unedited text.
  std::string text = GoodCardConfig();
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from);
  return text.replace(at, from.size(), to);
}

std::string GeneralDictionary() {
  vl::ocr::OcrDictionary dictionary;
  // A dictionary built from a plain word list with these settings; the broken-configuration cases
  // expect it to be refused with BAD_ARGS where the bundle expects names.dic.
  if (dictionary.BuildFromWordList({"JOHN", "ANNA"}, L":#^") < 0)
    throw std::runtime_error("dictionary");
  return std::string(dictionary.Text().begin(), dictionary.Text().end());
}

TEST(IndentCardSession, ConfiguresFromAFolderAndFromAnArchive) {
  {
    IndentCardSession session;
    EXPECT_EQ(session.ConfigureFromFilePath(MemoryBundle().path), NO_ERRORS);
    EXPECT_TRUE(session.configured());
    ASSERT_EQ(session.core().forms().size(), 1u);
    EXPECT_EQ(session.core().forms()[0]->name, "indent");
  }
  const std::string zip = card_test::ZipBundle();
  {
    IndentCardSession session;
    EXPECT_EQ(
        session.ConfigureFromZip(reinterpret_cast<const unsigned char*>(zip.data()), zip.size()),
        NO_ERRORS);
    EXPECT_TRUE(session.configured());
  }
  // Configure takes a real path, so these bundles are written to disk instead of served from
  // memory.
  const card_test::DiskFolder disk(card_test::Bundle(""));
  // The same archive bytes under two names that differ only in the case of the extension, so the
  // extension alone decides how the file is opened.
  const card_test::DiskFolder archives({{"bundle.zip", zip}, {"bundle.ZIP", zip}});
  {
    IndentCardSession session;
    EXPECT_EQ(session.Configure(disk.path() + "/card_config.json"), NO_ERRORS);
  }
  {
    IndentCardSession session;
    EXPECT_EQ(session.Configure(archives.path() + "/bundle.zip"), NO_ERRORS);
  }
  {
    // Capitals are not "zip": the archive's bytes are parsed as the text.
    IndentCardSession session;
    EXPECT_EQ(session.Configure(archives.path() + "/bundle.ZIP"), INTERNAL_ERROR);
    EXPECT_FALSE(session.configured());
  }
}

// Archive failures come out as std::runtime_error exceptions, not as status codes.
TEST(IndentCardSession, LetsArchiveErrorsReachTheCaller) {
  IndentCardSession session;
  const std::string junk = "not an archive at all";
  EXPECT_EQ(zv_test::ErrorOf<std::runtime_error>([&] {
              session.ConfigureFromZip(reinterpret_cast<const unsigned char*>(junk.data()),
                                       junk.size());
            }),
            "Failed to open archive from buffer");
  const card_test::DiskFolder disk({{"fake.zip", junk}});
  // Through a path, the fake archive also throws; the check accepts any message other than the one
  // ErrorOf gives when nothing is thrown.
  EXPECT_NE(
      zv_test::ErrorOf<std::runtime_error>([&] { session.Configure(disk.path() + "/fake.zip"); }),
      "(no error)");
  // A zip without "card_config.json" fails inside the configuration.
  const std::string empty = zv_test::BuildZip({{"other.json", "{}"}});
  EXPECT_EQ(
      session.ConfigureFromZip(reinterpret_cast<const unsigned char*>(empty.data()), empty.size()),
      INTERNAL_ERROR);
}

TEST(IndentCardSession, RefusesBrokenConfigurations) {
  struct Case {
    const char* name;
    std::string config;
    std::map<std::string, std::string> changes;
    int status;
  };
  const Case cases[] = {
      {"acceptance_required missing",
       Edited(R"("acceptance_required": {"number": true, "expdate": false, "name": false},)", ""),
       {},
       INTERNAL_ERROR},
      {"acceptance flag not a boolean",
       Edited(R"("number": true)", R"("number": "true")"),
       {},
       INTERNAL_ERROR},
      {"three-number position", Edited("[60, 250, 440, 30]", "[60, 250, 440]"), {}, BAD_ARGS},
      {"forms not an object",
       Edited(R"("forms": {)", R"("forms": [], "unused": {)"),
       {},
       INTERNAL_ERROR},
      {"unknown segmentator type",
       GoodCardConfig(),
       {{"seg_name.json", R"({"type": "no_such_type", "settings": {}})"}},
       INTERNAL_ERROR},
      {"general dictionary", GoodCardConfig(), {{"names.dic", GeneralDictionary()}}, BAD_ARGS},
      {"two dictionaries in one text",
       GoodCardConfig(),
       {{"surnames.dic", "L:#2SMITH7##;L:#2JONES3##"}},
       BAD_ARGS},
      {"dictionary text unreadable", GoodCardConfig(), {{"names.dic", "L:#2JO"}}, BAD_ARGS},
      {"refinder text not JSON",
       GoodCardConfig(),
       {{"refinder.json", "selector: yes"}},
       INTERNAL_ERROR},
      {"refinder key mistyped",
       GoodCardConfig(),
       {{"refinder.json", R"({"selector": {"angle_threshold": "x"}})"}},
       BAD_ARGS},
      {"selector file incomplete",
       GoodCardConfig(),
       {{"selector.json", R"({"reg_zone": [1]})"}},
       INTERNAL_ERROR},
      {"highlighter model junk", GoodCardConfig(), {{"hl_expdate.pb", "junk"}}, BAD_ARGS},
      {"recogniser model junk", GoodCardConfig(), {{"name.pb", "junk"}}, BAD_ARGS},
      {"model file missing",
       Edited(R"("expiry": "expiry.pb")", R"("expiry": "none.pb")"),
       {},
       INTERNAL_ERROR},
      {"not JSON", "{", {}, INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryBundle bundle(c.config, c.changes);
    IndentCardSession session;
    EXPECT_EQ(session.ConfigureFromFilePath(bundle.path), c.status);
    // A refused configuration must never leave the session half configured.
    EXPECT_FALSE(session.configured());
  }
}

TEST(IndentCardSession, ConfiguresOnlyOnce) {
  IndentCardSession session;
  // A failed configuration may be retried.
  EXPECT_EQ(session.ConfigureFromFilePath(
                MemoryBundle(GoodCardConfig(), {{"names.dic", GeneralDictionary()}}).path),
            BAD_ARGS);
  ASSERT_EQ(session.ConfigureFromFilePath(MemoryBundle().path), NO_ERRORS);
  // A second one is refused before it reads anything, even a broken one.
  const MemoryBundle other(Edited(R"("indent": {)", R"("embossed": {)"));
  EXPECT_EQ(session.ConfigureFromFilePath(other.path), BAD_STATE);
  // The loader's asked list is empty, so the second configuration was refused before any file was
  // opened.
  EXPECT_TRUE(other.folder.loader->asked.empty());
  EXPECT_EQ(session.core().forms()[0]->name, "indent");
}

// Fills the stream state the frames would leave behind.
class SeededSession : public IndentCardSession {
 public:
  // Writes every piece of stream state a run of three frames would leave: a history of three
  // results, the last result, the frame count, the best number pattern and one string in the
  // number integrator.
  void Seed() {
    vl::ocr::OcrString text;
    text.push_back(
        vl::ocr::OcrCell(vl::rect2<int>(1, 2, 3, 4), vl::ocr::OcrCellVariant{'4', 0.9, 0.1}));
    text.attributes = 1;
    vl::cardreader::CardResult result;
    result.number = text;
    result.name = text;
    result.accepted = true;
    result.number_pattern = L"!### #### #### ####";
    history_.assign(3, result);
    last_result_ = result;
    frame_count_ = 3;
    best_number_pattern_ = {0.7, L"!### #### #### ####"};
    number_integrator_.AddString(text, vl::ocr::ConfidenceInfo(), 1.0);
  }
  int integrated() const { return number_integrator_.GetCount(); }
  const vl::cardreader::ScoredPattern& best_number() const { return best_number_pattern_; }
};

TEST(IndentCardSession, ResetLeavesNoFieldTextBehind) {
  SeededSession session;
  ASSERT_EQ(session.ConfigureFromFilePath(MemoryBundle().path), NO_ERRORS);
  session.Seed();
  ASSERT_GT(session.integrated(), 0);
  // Reset must clear all the stream state below while keeping the configuration and the last
  // result's number pattern.
  session.Reset();
  EXPECT_EQ(session.frame_count(), 0u);
  EXPECT_TRUE(session.history().empty());
  EXPECT_EQ(session.integrated(), 0);
  EXPECT_TRUE(session.best_number().pattern.empty());
  EXPECT_EQ(session.best_number().confidence, 0.0);
  const vl::cardreader::CardResult& last = session.last_result();
  EXPECT_FALSE(last.accepted);
  EXPECT_TRUE(last.number.cells.empty());
  EXPECT_TRUE(last.name.cells.empty());
  EXPECT_EQ(last.number.attributes, 0u);
  // The patterns are not field data: Clear keeps them.
  EXPECT_EQ(last.number_pattern, L"!### #### #### ####");
  // The configuration stays.
  EXPECT_TRUE(session.configured());
  EXPECT_EQ(session.core().forms().size(), 1u);
}

}  // namespace
