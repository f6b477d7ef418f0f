/*
 * Tests the dictionary postprocessor built from a "levdict" node, together with the mean margin it
 * is judged by. MakeLevDict writes every setting into one JSON text, with Settings supplying the
 * values the cases vary, and CreatePostprocessor builds from it, reading dictionary files from the
 * given folder. The cases check when a reading is left alone and when it is replaced by a
 * dictionary word, and the verdict appended to the history. They also check that a replacement
 * keeps cell geometry, that a dictionary file is read once, and how configuration and search
 * failures are reported.
 */
#include "ocr/postprocessor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "postprocessor_test_support.h"

namespace {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::CreatePostprocessor;
using vl::ocr::GetOcrStringMeanMargin;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;
using zv_test::Cell;
using zv_test::Json;
using zv_test::MemoryFolder;
using zv_test::Pairs;
using zv_test::String;

using Pair = std::pair<uint16_t, double>;

struct Settings {
  std::string dictionary = R"({"type": "inline", "data": ["CAT", "CAR", "DOG"]})";
  double max_input_confidence = 0.5;
  // Readings whose dictionary weight is above this are kept as read. A non-word weighs -1, so the
  // default of -1 still lets it through to correction.
  int max_input_dict_weight = -1;
  double max_penalty = 0.5;
  int max_states = 1000;
};

std::unique_ptr<Postprocessor> MakeLevDict(const Settings& s,
                                           const MemoryFolder& folder = MemoryFolder({}, "")) {
  // std::to_string prints doubles with six decimals, so 0.5 enters the JSON as 0.500000, while the
  // ints stay plain integers.
  Json node(R"({"type": "levdict", "settings": {"dictionary": )" + s.dictionary +
            R"(, "max_input_confidence": )" + std::to_string(s.max_input_confidence) +
            R"(, "max_input_dict_weight": )" + std::to_string(s.max_input_dict_weight) +
            R"(, "min_change_dict_weight": 0, "max_levenshtein_penalty": )" +
            std::to_string(s.max_penalty) +
            R"(, "insertion_base_penalty": 1, "insertion_streak_penalty": 1,
              "deletion_base_penalty": 1, "deletion_streak_penalty": 1,
              "substitution_weight": 0.5, "max_states_count": )" +
            std::to_string(s.max_states) + "}}");
  return CreatePostprocessor(node.Root(), folder.path);
}

TEST(GetOcrStringMeanMargin, ReadsTheFirstTwoVariantsAsStored) {
  // With no counted cell the mean is 0 rather than a ratio.
  EXPECT_EQ(GetOcrStringMeanMargin(OcrString()), 0.0);
  EXPECT_EQ(GetOcrStringMeanMargin(String({Cell({{'A', 1.0}})})), 0.0);
  // Cells of one variant do not count; an unsorted cell gives a negative margin.
  EXPECT_DOUBLE_EQ(GetOcrStringMeanMargin(String({Cell({{'A', 0.9}, {'B', 0.1}}),
                                                  Cell({{'C', 1.0}}),
                                                  Cell({{'D', 0.2}, {'E', 0.7}, {'F', 0.1}})})),
                   (0.8 - 0.5) / 2);
}

TEST(LevDictPostprocessor, CorrectsOnlyUncertainUnknownReadings) {
  struct Case {
    const char* name;
    Settings settings;
    std::vector<vl::ocr::OcrCell> cells;
    std::string text;
    double value, confidence;  // the verdict, from a history at 0.8
  };
  Settings confident;
  confident.max_input_confidence = 0.8;
  Settings tight;
  tight.max_penalty = 0.1;
  Settings any_weight;
  any_weight.max_input_dict_weight = -2;  // the weight -1 of a non-word is above it
  // In "a confident reading stays" every cell, once sorted, has margin 0.95 - 0.05 = 0.9, not
  // below the raised limit 0.8, so CAQ is kept and the verdict 0.9 scales the history's 0.8 to
  // 0.72. In "a known word stays" only the middle cell counts, margin 0.2, so the reading is
  // uncertain, but CAR is in the dictionary. CXT has the same margin and is no word, so it becomes
  // CAT unless the penalty limit is tight.
  const Case cases[] = {
      {"a confident reading stays", confident,
       {Cell({{'X', 0.05}, {'C', 0.95}}), Cell({{'A', 0.95}, {'O', 0.05}}),
        Cell({{'Q', 0.95}, {'T', 0.05}})},
       "CAQ", 0.9, 0.8 * 0.9},
      {"a known word stays", Settings(),
       {Cell({{'C', 1.0}}), Cell({{'A', 0.6}, {'O', 0.4}}), Cell({{'R', 1.0}})}, "CAR", 1.0,
       0.8},
      {"one substitution away", Settings(),
       {Cell({{'C', 1.0}}, {1, 2, 3, 4}), Cell({{'X', 0.6}, {'A', 0.4}}, {5, 2, 3, 4}),
        Cell({{'T', 1.0}}, {9, 2, 3, 4})},
       "CAT", 1.0, 0.8},
      {"no word within the penalty", tight,
       {Cell({{'C', 1.0}}), Cell({{'X', 0.6}, {'A', 0.4}}), Cell({{'T', 1.0}})}, "CXT", 0.0,
       0.0},
      {"threshold below every weight", any_weight,
       {Cell({{'Q', 0.5}, {'Z', 0.5}})}, "Q", 1.0, 0.8},
      // No cells: no margin, no word weight, an empty row finds no word.
      {"an empty string", Settings(), {}, "", 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh postprocessor and starts from one history entry of confidence 0.8:
    // a verdict of 1.0 keeps 0.8, and a failed search (0.0) drops it to 0.
    auto levdict = MakeLevDict(c.settings);
    OcrString s = String(c.cells);
    ConfidenceInfo info(ConfidenceEntry("", "", 1.0, 0.8));
    levdict->Postprocess(s, info);
    EXPECT_EQ(s.ToUtf8(), c.text);
    ASSERT_EQ(info.GetSize(), 2u);
    EXPECT_EQ(info.GetLastEntry().family, "Postprocessor");
    EXPECT_EQ(info.GetLastEntry().type, "levdict");
    EXPECT_NEAR(info.GetLastEntry().value, c.value, 1e-12);
    EXPECT_NEAR(info.GetConfidence(), c.confidence, 1e-12);
  }
}

TEST(LevDictPostprocessor, ReplacementKeepsTheCellsGeometry) {
  auto levdict = MakeLevDict(Settings());
  OcrString s = String({Cell({{'C', 1.0}}, {1, 2, 3, 4}),
                        Cell({{'X', 0.6}, {'A', 0.4}}, {5, 2, 3, 4}),
                        Cell({{'T', 1.0}}, {9, 2, 3, 4})});
  // All flags are set beforehand; a replaced string must come back with every flag cleared.
  s.flags = {1, 1, 1};
  levdict->Postprocess(s);
  ASSERT_EQ(s.cells.size(), 3u);
  // The replaced cell keeps both of its codes with A now first, and their confidences 0.7 and 0.3
  // still sum to 1.
  const std::vector<Pair> middle = Pairs(s.cells[1]);
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_EQ(middle[0].first, 'A');
  EXPECT_NEAR(middle[0].second, 0.7, 1e-12);
  EXPECT_EQ(middle[1].first, 'X');
  EXPECT_NEAR(middle[1].second, 0.3, 1e-12);
  EXPECT_EQ(s.cells[1].rect, vl::rect2<int>(5, 2, 3, 4));
  EXPECT_EQ(s.flags, (std::vector<uint8_t>{0, 0, 0}));

  // Even when nothing else changes, the variants end sorted best first.
  OcrString confident = String({Cell({{'X', 0.05}, {'C', 0.95}})});
  Settings keep;
  // No margin is below -1, so this string is never corrected, and the sorting is the only change.
  keep.max_input_confidence = -1;
  MakeLevDict(keep)->Postprocess(confident);
  EXPECT_EQ(confident.cells[0].variants[0].code, 'C');
}

TEST(LevDictPostprocessor, ReadsItsDictionaryFile) {
  // The folder root is cfg, so "words.txt" is requested as cfg/words.txt exactly once, already
  // during construction.
  MemoryFolder folder({{"cfg/words.txt", "L:#3CAT5#DOG7##"}}, "cfg");
  Settings from_file;
  from_file.dictionary = R"({"type": "file", "data": "words.txt"})";
  from_file.max_input_dict_weight = 6;  // DOG weighs 7, CAT 5
  auto levdict = MakeLevDict(from_file, folder);
  EXPECT_EQ(folder.loader->asked, std::vector<std::string>{"cfg/words.txt"});
  for (const char* word : {"DOG", "CAT"}) {
    OcrString s;
    // Each cell has margin 0.6 - 0.4 = 0.2, below the limit 0.5, so both words reach the weight
    // check.
    for (const char* c = word; *c; ++c) s.push_back(Cell({{uint16_t(*c), 0.6}, {'Z', 0.4}}));
    ConfidenceInfo info;
    levdict->Postprocess(s, info);
    // DOG is accepted as known; CAT is corrected to itself at cost 0.
    EXPECT_EQ(s.ToUtf8(), word);
    EXPECT_EQ(info.GetLastEntry().value, 1.0);
  }
}

TEST(LevDictPostprocessor, ConfigurationAndSearchFailures) {
  MemoryFolder folder({{"cfg/bad.txt", "G:#^2^A#"}}, "cfg");
  const struct {
    const char* dictionary;
    const char* message;
  } cases[] = {
      {R"({"type": "list", "data": []})", "unknown dictionary type: list"},
      {R"({"type": "file", "data": "bad.txt"})", "failed to load raxrectxt dictionary"},
      // A word holding a separator cannot be built; refused at once.
      {R"({"type": "inline", "data": ["A#B"]})", "failed to load raxrectxt dictionary"},
  };
  // Each case must throw std::runtime_error with exactly the listed text. A missing data key
  // instead throws std::invalid_argument.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dictionary);
    Settings s;
    s.dictionary = c.dictionary;
    try {
      MakeLevDict(s, folder);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  Settings missing_key;
  missing_key.dictionary = R"({"type": "inline"})";
  EXPECT_THROW(MakeLevDict(missing_key), std::invalid_argument);

  // A search the dictionary refuses (a negative penalty) fails the string.
  Settings negative;
  negative.max_penalty = -1;
  auto levdict = MakeLevDict(negative);
  // The margin is 0, so the string is uncertain and the search with penalty -1 runs and fails. Its
  // message ends in a newline.
  OcrString s = String({Cell({{'C', 0.5}, {'K', 0.5}})});
  try {
    levdict->Postprocess(s);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to dictionary-process the string\n");
  }
}

}  // namespace
