/*
 * Tests the postprocessor built from a "new_alphabet" node. Each cell is scored by the confidence
 * its variants hold inside an alphabet, which is either one set for every position or one set per
 * position. Confidence moves from a "matchs" look-alike to its target, and the cell is rescaled
 * when that mass falls short of sum_alph_confidence. The variants are then sorted best first, and
 * a "Postprocessor" entry is appended whose value is the weakest cell's mass, capped at 1. Empty
 * strings, variantless cells and wrong lengths score 0, and bad settings must throw their exact
 * messages.
 */
#include "mrz/mrz_field_postprocessors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mrz_test_support.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

using mrz_test::Cell;
using mrz_test::ErrorOf;
using mrz_test::String;
using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;

// Wraps the settings in a typed node and builds through the generic factory with an empty file
// set, so configuration errors are thrown from this call, which ConfigurationErrors relies on.
std::unique_ptr<Postprocessor> MakeAlphabet(const std::string& settings) {
  const zv_test::Json json(R"({"type": "new_alphabet", "settings": )" + settings + "}");
  return vl::ocr::CreatePostprocessor(json.Root(), zv_test::Files({}));
}

// Digits, c = 0.8, 'O' read as '0'.
const char kDigits[] =
    R"({"type_app": "const_alph", "mask_str": "0123456789", "sum_alph_confidence": 0.8,
        "matchs": {"O": "0"}})";

using Variants = std::vector<std::pair<char, double>>;

// The cell's variants as (code, confidence), in their order.
Variants Read(const OcrCell& cell) {
  // Codes are narrowed to char, so only ASCII codes compare meaningfully; the Cyrillic check at
  // the end reads the 16-bit code directly instead.
  Variants read;
  for (const auto& v : cell.variants) read.emplace_back(static_cast<char>(v.code), v.confidence);
  return read;
}

// Sizes are asserted before indexing, and confidences are compared within 1e-12 because rescaled
// values such as 0.9 * 0.8 / 0.95 are not exact in floating point.
void ExpectVariants(const OcrCell& cell, const Variants& expected) {
  const Variants read = Read(cell);
  ASSERT_EQ(read.size(), expected.size());
  for (size_t k = 0; k < read.size(); ++k) {
    SCOPED_TRACE("variant " + std::to_string(k));
    EXPECT_EQ(read[k].first, expected[k].first);
    EXPECT_NEAR(read[k].second, expected[k].second, 1e-12);
  }
}

// One cell scored against the digits; the record starts at 0.5, so the
// entry's confidence is half its value.
struct CellCase {
  const char* name;
  Variants in;
  double value;   // the cell's alphabet mass, capped at 1
  Variants out;   // best first
};

// Every case uses kDigits with c = 0.8. The expected order is by falling confidence, so input
// order does not matter: '8' at 0.6 comes out ahead of '0' at 0.3.
const CellCase kCellCases[] = {
    // The mass 0.9 holds enough; 'O' is less sure than '0', so nothing moves.
    {"enough mass, no transfer", {{'0', 0.3}, {'8', 0.6}, {'O', 0.05}}, 0.9,
     {{'8', 0.6}, {'0', 0.3}, {'O', 0.05}}},
    // 'O' hands 0.8 of the pooled 0.2 to '0'; the mass counts '0' anew and
    // never counted 'O': 0.85 - 0.05 + 0.16.
    {"enough mass, transfer", {{'0', 0.05}, {'8', 0.8}, {'O', 0.15}}, 0.96,
     {{'8', 0.8}, {'0', 0.16}, {'O', 0.04}}},
    // Mass 0.35: 'O' and '0' pool to 0.9 each; then the digits (0.95) are
    // scaled to 0.8 and 'O' (0.9) to 0.2.
    {"too little mass", {{'O', 0.6}, {'0', 0.3}, {'8', 0.05}}, 0.95,
     {{'0', 0.9 * 0.8 / 0.95}, {'O', 0.2}, {'8', 0.05 * 0.8 / 0.95}}},
    {"nothing in the alphabet", {{'A', 0.6}, {'B', 0.4}}, 0.0, {{'A', 0.6}, {'B', 0.4}}},
    // Nothing outside holds any confidence: it stays 0, the digits scale.
    {"nothing held outside", {{'0', 0.5}, {'8', 0.2}, {'A', 0.0}}, 0.7,
     {{'0', 0.5 * 0.8 / 0.7}, {'8', 0.2 * 0.8 / 0.7}, {'A', 0.0}}},
    // The digits hold nothing: each gets c / k, the rest shares 1 - c.
    {"alphabet variants at zero", {{'1', 0.0}, {'7', 0.0}, {'A', 0.5}}, 0.0,
     {{'1', 0.4}, {'7', 0.4}, {'A', 0.2}}},
    // A transfer can push the mass above 1; the value stops there.
    {"value capped at one", {{'0', 0.9}, {'O', 0.95}}, 1.0,
     {{'0', 0.8 * 1.85}, {'O', 0.2 * 1.85}}},
};

// Each case scores a one-cell string on a record that already holds 0.5. Exactly one entry must be
// added, and its confidence is 0.5 times the value, so the transfer case at 0.96 gives 0.48.
TEST(NewAlphabetPostprocessor, ScoresCellsAgainstTheAlphabet) {
  const auto pp = MakeAlphabet(kDigits);
  EXPECT_EQ(pp->Type(), "new_alphabet");
  for (const CellCase& c : kCellCases) {
    SCOPED_TRACE(c.name);
    OcrString s = String({Cell(c.in)});
    ConfidenceInfo info(ConfidenceEntry("x", "y", 0.5, 0.5));
    pp->Postprocess(s, info);
    ASSERT_EQ(info.GetSize(), 2u);
    const ConfidenceEntry& entry = info.GetLastEntry();
    EXPECT_EQ(entry.family, "Postprocessor");
    EXPECT_EQ(entry.type, "new_alphabet");
    EXPECT_NEAR(entry.value, c.value, 1e-12);
    EXPECT_NEAR(entry.confidence, 0.5 * c.value, 1e-12);
    ExpectVariants(s.cells[0], c.out);
  }
}

// The cell masses are 0.9 ('I' lies outside), 0.85 (0.3 + 0.55, 'X' lies outside) and 1.0. The
// entry takes the minimum, 0.85, and on an empty record the overall confidence equals it.
TEST(NewAlphabetPostprocessor, TheWeakestCellDecides) {
  const auto pp = MakeAlphabet(kDigits);
  OcrString s = String({Cell({{'1', 0.9}, {'I', 0.1}}),
                        Cell({{'0', 0.3}, {'8', 0.55}, {'X', 0.15}}), Cell({{'5', 1.0}})});
  ConfidenceInfo info;
  pp->Postprocess(s, info);
  EXPECT_NEAR(info.GetLastEntry().value, 0.85, 1e-12);
  EXPECT_NEAR(info.GetConfidence(), 0.85, 1e-12);
}

// Under univ_alph, str_size must equal the number of mask strings, and the cell at position i is
// scored against mask_str[i]. The matchs table is shared by every position, so '8' -> 'B' only
// matters where 'B' is allowed.
TEST(NewAlphabetPostprocessor, PositionAlphabets) {
  const auto pp = MakeAlphabet(
      R"({"type_app": "univ_alph", "str_size": 3, "mask_str": ["AB", "01", "<"],
          "sum_alph_confidence": 0.5, "matchs": {"O": "0", "8": "B"}})");
  {
    SCOPED_TRACE("each position its own alphabet");
    OcrString s = String({Cell({{'8', 0.7}, {'B', 0.3}}), Cell({{'O', 0.4}, {'0', 0.6}}),
                          Cell({{'<', 0.6}, {'K', 0.4}})});
    ConfidenceInfo info;
    pp->Postprocess(s, info);
    // Position 0: mass 0.3 < 0.5; '8' and 'B' pool to 1.0 each, which is
    // the mass before the rescale to 0.5 and 0.5. Position 1: mass 0.6, no
    // transfer ('0' is surer). Position 2: 0.6.
    EXPECT_NEAR(info.GetLastEntry().value, 0.6, 1e-12);
    // '8' pools with 'B' to 1.0 each. Both then fall outside and inside position 0's alphabet
    // respectively, so the rescale gives 0.5 and 0.5, and '8' stays ahead in the sort.
    ExpectVariants(s.cells[0], {{'8', 0.5}, {'B', 0.5}});
    ExpectVariants(s.cells[1], {{'0', 0.6}, {'O', 0.4}});
  }
  {
    // A two-cell string against str_size 3 fails outright, whatever its cells hold, and the
    // record's confidence drops to 0.
    SCOPED_TRACE("another length: failure, left in code order");
    OcrString s = String({Cell({{'B', 0.9}, {'A', 0.1}}), Cell({{'1', 0.9}, {'0', 0.1}})});
    ConfidenceInfo info(ConfidenceEntry("x", "y", 0.5, 0.5));
    pp->Postprocess(s, info);
    EXPECT_EQ(info.GetLastEntry().value, 0.0);
    EXPECT_EQ(info.GetConfidence(), 0.0);
    // Both cells came in as B, A and 1, 0; after the failure they come back ordered by code, not
    // by confidence.
    ExpectVariants(s.cells[0], {{'A', 0.1}, {'B', 0.9}});
    ExpectVariants(s.cells[1], {{'0', 0.1}, {'1', 0.9}});
  }
}

// Both an empty string and a string with one variantless cell give value 0, even though the first
// cell on its own would score a full 1.0.
TEST(NewAlphabetPostprocessor, NothingToScoreFails) {
  const auto pp = MakeAlphabet(kDigits);
  OcrCell variantless;
  const OcrString texts[] = {OcrString(), String({Cell({{'1', 1.0}}), variantless})};
  for (const OcrString& text : texts) {
    OcrString s = text;
    ConfidenceInfo info;
    pp->Postprocess(s, info);
    EXPECT_EQ(info.GetLastEntry().value, 0.0);
    EXPECT_EQ(info.GetConfidence(), 0.0);
  }
}

// Each field is scored on its own. "a" has mass 0.6, below 0.8, so it is rescaled and gets
// confidence 0.6; "b" at 0.85 is left as read.
TEST(NewAlphabetPostprocessor, CollectionsAndFieldsKeepTheirEntries) {
  const auto pp = MakeAlphabet(kDigits);
  OcrFieldCollection fields;
  fields.GetField("b").text = String({Cell({{'1', 0.85}, {'A', 0.15}})});
  fields.GetField("a").text = String({Cell({{'2', 0.6}, {'B', 0.4}})});
  pp->Postprocess(fields);
  ASSERT_EQ(fields.GetField("a").info.GetSize(), 2u);
  ASSERT_EQ(fields.GetField("b").info.GetSize(), 2u);
  EXPECT_NEAR(fields.GetField("a").info.GetConfidence(), 0.6, 1e-12);
  EXPECT_NEAR(fields.GetField("b").info.GetConfidence(), 0.85, 1e-12);
  // Too little mass in "a": rescaled to 0.8 / 0.2.
  ExpectVariants(fields.GetField("a").text.cells[0], {{'2', 0.8}, {'B', 0.2}});
  // Enough in "b": unchanged.
  ExpectVariants(fields.GetField("b").text.cells[0], {{'1', 0.85}, {'A', 0.15}});
}

TEST(NewAlphabetPostprocessor, ConfigurationErrors) {
  struct Case {
    const char* settings;
    const char* error;
  };
  // Checks on type_app, mask_str and str_size carry this prefix; checks on the matchs table carry
  // the next one.
  const char* const prefix = "Failed to configure AlphabetPostprocessor: ";
  const char* const matches = "Failed to configure NewAlphabetPostprocessor: ";
  // The tail supplies a valid threshold and an empty matchs object, so each case below fails only
  // on the part placed before it.
  const std::string tail = R"(, "sum_alph_confidence": 0.8, "matchs": {}})";
  // A missing or wrongly typed node fails in the JSON reader with a bare "node not a ..." message,
  // before any prefixed check of the postprocessor runs.
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"{}", "node not a string"},
      {R"({"type_app": "const_alph", "mask_str": ["1"])" + tail,
       std::string(prefix) +
           "for const_alph type we need exactly 1 pattern (mask_str need to be 1 string)"},
      {R"({"type_app": "univ_alph", "mask_str": ["1"])" + tail, "node not an int"},
      {R"({"type_app": "univ_alph", "str_size": 0, "mask_str": [])" + tail,
       std::string(prefix) + "str_size must be positives"},
      {R"({"type_app": "univ_alph", "str_size": -2, "mask_str": ["1", "2"])" + tail,
       std::string(prefix) + "str_size must be positives"},
      {R"({"type_app": "univ_alph", "str_size": 1, "mask_str": "1")" + tail,
       std::string(prefix) + "mark_str must be an array of string patterns"},
      {R"({"type_app": "univ_alph", "str_size": 2, "mask_str": ["1"])" + tail,
       std::string(prefix) + "str_size must match with mask_str.size()"},
      {R"({"type_app": "univ_alph", "str_size": 1, "mask_str": [1])" + tail,
       "node not a string"},
      {R"({"type_app": "const_alph", "mask_str": "1", "matchs": {}})", "node not a double"},
      {R"({"type_app": "const_alph", "mask_str": "1", "sum_alph_confidence": 0.8})",
       "non-object nodes has no key-childs"},
      {R"({"type_app": "const_alph", "mask_str": "1", "sum_alph_confidence": 0.8,
           "matchs": {"OO": "0"}})",
       std::string(matches) + "all matches keys must be single characters"},
      {R"({"type_app": "const_alph", "mask_str": "1", "sum_alph_confidence": 0.8,
           "matchs": {"": "0"}})",
       std::string(matches) + "all matches keys must be single characters"},
      {R"({"type_app": "const_alph", "mask_str": "1", "sum_alph_confidence": 0.8,
           "matchs": {"O": 0}})",
       "node not a string"},
      {R"({"type_app": "const_alph", "mask_str": "1", "sum_alph_confidence": 0.8,
           "matchs": {"O": "00"}})",
       std::string(matches) + "all matches values must be single characters"},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { MakeAlphabet(c.first); }), c.second);
  }
  // An unknown type_app is reported as a runtime_error rather than invalid_argument, though it
  // still carries the configure prefix.
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { MakeAlphabet(R"({"type_app": "dict", "mask_str": "1")" + tail); }),
            std::string(prefix) + "unknown alphabet postprocessor type: dict");

  // One character is one UTF-16 unit, whatever its UTF-8 length.
  const auto cyrillic = MakeAlphabet(
      R"({"type_app": "const_alph", "mask_str": "АВ", "sum_alph_confidence": 0.5,
          "matchs": {"Ж": "А"}})");
  // The Latin 'A' at 0.1 lies outside the Cyrillic alphabet even though it looks the same. Only
  // U+0410 at 0.9 counts, and since 0.9 is at least 0.5 there is no rescale.
  OcrString s = String({Cell({{'A', 0.1}})});
  // The Cyrillic variant is appended as a raw 16-bit code with a pre-final score of 0.
  s.cells[0].variants.push_back({0x0410, 0.9, 0.0});
  ConfidenceInfo info;
  cyrillic->Postprocess(s, info);
  EXPECT_NEAR(info.GetLastEntry().value, 0.9, 1e-12);
  // Sorting best first moves U+0410 ahead of the weaker Latin 'A'.
  EXPECT_EQ(s.cells[0].variants[0].code, 0x0410);
}

}  // namespace
