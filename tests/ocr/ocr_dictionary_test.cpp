#include "ocr/ocr_dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/rax_err.h"
#include "foundation/text_encoding.h"
#include "ocr_reference.h"
#include "postprocessor_test_support.h"

namespace {

using vl::ocr::OcrDictionary;
using vl::ocr::OcrDictionarySet;
using zv_test::EditPenalties;
using zv_test::RaxRow;
using zv_test::WeightedEditCost;

using Row = std::vector<std::vector<zv_test::CodeConfidence>>;

OcrDictionary Loaded(const std::string& text) {
  OcrDictionary d;
  EXPECT_EQ(d.LoadInline(text), NO_ERRORS) << text;
  return d;
}

OcrDictionary Built(const std::vector<std::string>& words) {
  OcrDictionary d;
  EXPECT_EQ(d.BuildFromWordList(words, L":#^"), NO_ERRORS);
  return d;
}

std::string Narrow(const std::wstring& text) {
  std::vector<uint16_t> units(text.begin(), text.end());
  return Utf16ToUtf8(units);
}

// ---- loading and look-up ------------------------------------------------------------

TEST(OcrDictionary, LooksUpWordsOfEveryKind) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, int>> weights;
    std::vector<std::pair<std::wstring, bool>> contains;
  };
  const Case cases[] = {
      {"G:#^5^A:B#D##B##",
       {{"AB", 0}, {"AD", 0}, {"B", 0}, {"A", -1}, {"ABD", -1}, {"D", -1}, {"", -1},
        {"A#", -1}, {"A^", -1}, {"A:", -1}, {"C", -1}},
       {{L"AB", true}, {L"B", true}, {L"AD", true}, {L"A", false}, {L"ABD", false},
        {L"", false}, {L"B#", false}}},
      // A node with children that ends a word carries the third separator.
      {"G:#^4^AB^C##D##",
       {{"AB", 0}, {"ABC", 0}, {"D", 0}, {"A", -1}},
       // Inside the label AB the answer comes from the next character, B.
       {{L"AB", true}, {L"ABC", true}, {L"A", false}}},
      {"L:#3A5#B7##",
       {{"A", 5}, {"B", 7}, {"A5", -1}, {"Ab", -1}, {"C", -1}},
       {{L"A", true}, {L"B", true}, {L"A5", false}}},
      // Labels of "L" stop at digits: A, then node AX with its weight 31.
      {"L:#4A:Xv##B##",
       {{"AX", 31}, {"A", -1}, {"B", -1}},
       {{L"AX", true}, {L"A", false}}},
      {"F:#^3^A^5#B^7##",
       {{"A", 5}, {"B", 7}, {"A^", -1}},
       {{L"A", true}, {L"B", true}}},
      // In "F" digits are label characters: the label is A1, weight 2.
      {"F:#^3^A1^2:C^10###",
       {{"A1", 2}, {"A1C", 32}, {"A", -1}},
       {{L"A1", true}, {L"A1C", true}, {L"A", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const OcrDictionary d = Loaded(c.text);
    EXPECT_EQ(Narrow(d.Text()), c.text);
    for (const auto& w : c.weights) EXPECT_EQ(d.GetWordWeight(w.first), w.second) << w.first;
    for (const auto& w : c.contains)
      EXPECT_EQ(d.ContainsWord(w.first), w.second) << Narrow(w.first);
  }
}

TEST(OcrDictionary, LoadingReportsItsStatus) {
  const struct {
    const char* text;
    int status;
  } cases[] = {
      {"G:#^", BAD_ARGS},                 // 4 characters
      {"X:#^5^A:B#D##B##", BAD_STATE},    // no kind letter
      {"G:#^0^#", BAD_ARGS},              // no nodes
      {"G:#^^#", BAD_ARGS},               // no digits: a count of 0
      {"G:#^5^A:B#D##", BAD_ARGS},        // ends before the root closes
      {"G:#^2^A#B##", BAD_ARGS},          // more labels than nodes
      {"G:#^v^#", BAD_ARGS},              // 31 nodes in a body of one character
      {"G:#^vvvvvvvv^#", BAD_ARGS},       // a count beyond 32 bits
      {"L:#2Avvvvvvv##", BAD_ARGS},       // a weight beyond 32 bits
      {"L:#2A5", BAD_ARGS},               // ends after a weight
      {"L:#2A", BAD_ARGS},                // ends inside a label
      {"L:#2A##5", NO_ERRORS},            // text after the root is ignored
      {"F:#^2^^#", BAD_ARGS},             // third separator out of place in "F"
      {"L:#2:7#", BAD_ARGS},              // a digit out of place in "L"
      {"G:#^3^A#", BAD_ARGS},             // the root never closes
      {"G:#^1^#", NO_ERRORS},             // only the empty word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OcrDictionary d;
    EXPECT_EQ(d.LoadInline(c.text), c.status);
    if (c.status != NO_ERRORS) {
      EXPECT_TRUE(d.Text().empty());
      EXPECT_EQ(d.GetWordWeight("A"), -1);
      // Still unloaded: a good text loads afterwards.
      EXPECT_EQ(d.LoadInline("G:#^2^A##"), NO_ERRORS);
      EXPECT_EQ(d.GetWordWeight("A"), 0);
    }
    EXPECT_EQ(d.LoadInline("G:#^2^A##"), BAD_STATE);  // never twice
  }
}

TEST(OcrDictionary, BuildsTheTextOfAWordList) {
  const struct {
    std::vector<std::string> words;
    const char* text;
  } cases[] = {
      {{"AB", "AD", "B"}, "G:#^5^A:B#D##B##"},
      {{"B", "AD", "AB", "AD", ""}, "G:#^5^A:B#D##B##"},  // order, repeats, empty words
      {{"ABC", "AB"}, "G:#^3^AB^C###"},                  // a word inside a label
      {{"AB", "ABC", "AXY"}, "G:#^5^A:B^C##XY###"},      // split labels
      {{}, "G:#^1^#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Narrow(Built(c.words).Text()), c.text);
  }
  const struct {
    std::vector<std::string> words;
    std::wstring separators;
    int status;
  } refused[] = {
      {{"A#B"}, L":#^", BAD_ARGS},  // a separator inside a word
      {{"A"}, L":#", BAD_ARGS},
      {{"A"}, L"::^", BAD_ARGS},
      {{"A"}, L":#5", BAD_ARGS},    // a digit would run into the node count
  };
  for (const auto& c : refused) {
    OcrDictionary d;
    EXPECT_EQ(d.BuildFromWordList(c.words, c.separators), c.status);
    EXPECT_TRUE(d.Text().empty());
  }
  OcrDictionary twice = Built({"A"});
  EXPECT_EQ(twice.BuildFromWordList({"B"}, L":#^"), BAD_STATE);
}

TEST(OcrDictionary, BuiltListsRoundTripThroughTheirText) {
  std::mt19937 rng(2024);
  const std::u16string letters = u"ABCDЁЖ";
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::set<std::string> words;
    const int count = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < count; ++i) {
      std::vector<uint16_t> units(1 + rng() % 6);
      for (uint16_t& u : units) u = letters[rng() % letters.size()];
      words.insert(Utf16ToUtf8(units));
    }
    const OcrDictionary built = Built({words.begin(), words.end()});
    const OcrDictionary reloaded = Loaded(Narrow(built.Text()));
    for (const OcrDictionary* d : {&built, &reloaded}) {
      for (const std::string& w : words) {
        EXPECT_EQ(d->GetWordWeight(w), 0) << w;
        EXPECT_TRUE(d->ContainsWord(Utf8ToWide(w))) << w;
      }
      // Every proper prefix that is not itself a word ends no word.
      for (const std::string& w : words) {
        const std::wstring wide = Utf8ToWide(w);
        for (size_t len = 1; len < wide.size(); ++len) {
          const std::string prefix = Narrow(wide.substr(0, len));
          if (!words.count(prefix)) {
            EXPECT_EQ(d->GetWordWeight(prefix), -1) << prefix;
          }
        }
      }
    }
  }
}

TEST(OcrDictionarySet, LoadsDictionariesSeparatedBySemicolons) {
  OcrDictionarySet empty;
  EXPECT_EQ(empty.GetMaxWordWeight("A"), -1);
  std::vector<std::string> words;
  RaxRow row({{{'A', 1.0}}});
  EXPECT_EQ(empty.FindNearestWords(words, row.cells(), 1, 0, 0), BAD_STATE);

  const struct {
    const char* text;
    int status;
    size_t count;
  } cases[] = {
      {"L:#2A5##;L:#2A7##;", NO_ERRORS, 2},
      {"L:#2A5##;L:#2A7##", NO_ERRORS, 2},
      {"L:#2A5##;L:#2A7#;", BAD_ARGS, 0},  // the second is malformed
      {"L:#2A5##;;", BAD_ARGS, 0},         // only one trailing empty part is dropped
      {";L:#2A5##", BAD_ARGS, 0},
      {"", BAD_ARGS, 0},
      {"X:#^5^A:B#D##B##;", BAD_STATE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OcrDictionarySet set;
    EXPECT_EQ(set.Load(c.text), c.status);
    EXPECT_EQ(set.Dictionaries().size(), c.count);
  }
  OcrDictionarySet two;
  ASSERT_EQ(two.Load("L:#2A5##;L:#3A7#B1##;"), NO_ERRORS);
  EXPECT_EQ(two.GetMaxWordWeight("A"), 7);
  EXPECT_EQ(two.GetMaxWordWeight("B"), 1);
  EXPECT_EQ(two.GetMaxWordWeight("C"), -1);
  EXPECT_EQ(two.Load("L:#2A5##"), BAD_STATE);
  EXPECT_EQ(two.FindNearestWords(words, row.cells(), 1, 0, 0), NOT_IMPLEMENTED);
}

// ---- weighted correction ------------------------------------------------------------

struct Found {
  std::vector<std::string> words;
  std::vector<double> costs;
};

Found Correct(const OcrDictionary& d, std::vector<RaxOcrCell>& row, int max_results,
              double max_penalty, int max_states, const EditPenalties& p, int min_weight = 0) {
  Found f;
  EXPECT_EQ(d.CorrectString(f.words, f.costs, row, max_results, max_penalty, min_weight,
                            max_states, p.insertion_base, p.insertion_streak, p.deletion_base,
                            p.deletion_streak),
            NO_ERRORS);
  EXPECT_EQ(f.words.size(), f.costs.size());
  return f;
}

TEST(OcrDictionaryCorrectString, CostsOfTheEditSteps) {
  const EditPenalties ones{1, 1, 1, 1};
  const EditPenalties distinct{0.3, 0.05, 0.4, 0.07};
  struct Case {
    const char* name;
    std::vector<std::string> words;
    Row row;
    EditPenalties penalties;
    std::string word;
    double cost;
  };
  const Case cases[] = {
      {"exact", {"CAT", "CAR", "BAT"}, {{{'C', 0.9}}, {{'A', 0.8}}, {{'T', 0.7}, {'R', 0.3}}},
       ones, "CAT", 0.0},
      {"one deletion", {"CAT", "DOG"},
       {{{'C', 0.9}}, {{'A', 0.8}}, {{'X', 0.6}}, {{'T', 0.7}}}, ones, "CAT", 1.0},
      {"two deletions in a run", {"CAT"},
       {{{'C', 0.9}}, {{'Q', 1.0}}, {{'Q', 1.0}}, {{'A', 0.8}}, {{'T', 0.7}}}, distinct,
       "CAT", 0.4 + 0.07},
      {"two insertions in a run", {"CAAAT"}, {{{'C', 0.9}}, {{'A', 1.0}}, {{'T', 1.0}}},
       distinct, "CAAAT", 0.3 + 0.05},
      {"a second variant costs the difference", {"CAT"},
       {{{'C', 0.9}}, {{'O', 0.7}, {'A', 0.2}}, {{'T', 1.0}}}, ones, "CAT", 0.7 - 0.2},
      {"a character not offered costs 1", {"CAT"},
       {{{'C', 0.9}}, {{'O', 0.7}, {'E', 0.2}}, {{'T', 1.0}}}, ones, "CAT", 1.0},
      {"a code held twice: the later variant", {"CAT"},
       {{{'C', 0.9}}, {{'O', 0.5}, {'A', 0.4}, {'A', 0.1}}, {{'T', 1.0}}}, ones, "CAT", 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OcrDictionary d = Built(c.words);
    RaxRow row(c.row);
    const Found f = Correct(d, row.cells(), 1, 10.0, 1000, c.penalties);
    ASSERT_EQ(f.words.size(), 1u);
    EXPECT_EQ(f.words[0], c.word);
    EXPECT_NEAR(f.costs[0], c.cost, 1e-12);
  }
}

TEST(OcrDictionaryCorrectString, FindsWhatBruteForceFinds) {
  std::mt19937 rng(11);
  const std::string letters = "ABCD";
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::set<std::string> words{""};  // the root is a word of a "G" dictionary
    for (int i = 0; i < 25; ++i) {
      std::string w(1 + rng() % 5, 'A');
      for (char& ch : w) ch = letters[rng() % letters.size()];
      words.insert(w);
    }
    Row cells(1 + rng() % 5);
    for (auto& cell : cells) {
      std::vector<double> p(1 + rng() % 3);
      for (double& v : p) v = (1 + rng() % 100) / 100.0;
      std::sort(p.rbegin(), p.rend());
      for (double v : p) cell.push_back({static_cast<uint16_t>(letters[rng() % 4]), v});
    }
    RaxRow row(cells);
    const EditPenalties pen{0.3 + (rng() % 10) / 10.0, (rng() % 10) / 10.0,
                        0.3 + (rng() % 10) / 10.0, (rng() % 10) / 10.0};
    const double max_penalty = 2.5;

    std::vector<std::pair<double, std::string>> expected;
    for (const std::string& w : words) {
      const double cost = WeightedEditCost(row.cells(), Utf8ToWide(w), pen);
      if (cost <= max_penalty) expected.emplace_back(cost, w);
    }
    // Nodes are numbered in the text's order, which is the words' order.
    std::sort(expected.begin(), expected.end());
    const OcrDictionary d = Built({words.begin(), words.end()});
    const Found all = Correct(d, row.cells(), 1000, max_penalty, 100000, pen);
    ASSERT_EQ(all.words.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(all.words[i], expected[i].second) << i;
      EXPECT_EQ(all.costs[i], expected[i].first) << i;  // the same sums, the same bits
    }
    // Kept by cost: which of equal costs at the cut stays depends on the
    // order of the search, the costs do not.
    const Found best = Correct(d, row.cells(), 3, max_penalty, 100000, pen);
    ASSERT_EQ(best.words.size(), std::min<size_t>(expected.size(), 3));
    for (size_t i = 0; i < best.words.size(); ++i) {
      EXPECT_EQ(best.costs[i], expected[i].first) << i;
      EXPECT_EQ(WeightedEditCost(row.cells(), Utf8ToWide(best.words[i]), pen), best.costs[i]);
    }
  }
}

TEST(OcrDictionaryCorrectString, LimitsAndStatuses) {
  const OcrDictionary d = Built({"AB", "B"});
  const EditPenalties p{1, 1, 1, 1};
  RaxRow row({{{'A', 1.0}}, {{'B', 1.0}}});

  // max_states 0 takes the root alone: the empty word, every cell deleted.
  Found f = Correct(d, row.cells(), 5, 10.0, 0, p);
  EXPECT_EQ(f.words, std::vector<std::string>{""});
  EXPECT_EQ(f.costs, std::vector<double>{2.0});
  EXPECT_TRUE(Correct(d, row.cells(), 5, 10.0, -1, p).words.empty());
  // One more state reaches the closest first child.
  f = Correct(d, row.cells(), 5, 10.0, 2, p);
  EXPECT_EQ(f.words, (std::vector<std::string>{"AB", "B", ""}));
  // min_weight -1 offers nodes that end no word as well; max_penalty bounds.
  const OcrDictionary inner = Built({"AB", "AC"});
  f = Correct(inner, row.cells(), 5, 1.0, 100, p, -1);
  EXPECT_EQ(f.words, (std::vector<std::string>{"AB", "A", "AC"}));
  EXPECT_EQ(f.costs, (std::vector<double>{0.0, 1.0, 1.0}));

  // A cell whose first variant is not its best makes substitutions gain:
  // a deeper word may then beat what the search has kept, so it goes on.
  const OcrDictionary deeper = Built({"Q", "QA"});
  RaxRow unsorted({{{'X', 0.1}, {'A', 0.9}}});
  f = Correct(deeper, unsorted.cells(), 1, 5.0, 100, p);
  EXPECT_EQ(f.words, std::vector<std::string>{"QA"});
  ASSERT_EQ(f.costs.size(), 1u);
  EXPECT_NEAR(f.costs[0], 1.0 + (0.1 - 0.9), 1e-12);

  std::vector<std::string> words{"stale"};
  std::vector<double> costs{1.0};
  OcrDictionary unloaded;
  EXPECT_EQ(unloaded.CorrectString(words, costs, row.cells(), 1, 1, 0, 1, 1, 1, 1, 1), BAD_STATE);
  EXPECT_EQ(words.size(), 1u);  // untouched
  std::vector<RaxOcrCell> none;
  EXPECT_EQ(d.CorrectString(words, costs, none, -1, -1, 0, 1, 1, 1, 1, 1), NO_ERRORS);
  EXPECT_TRUE(words.empty());
  EXPECT_EQ(d.CorrectString(words, costs, row.cells(), 0, -1, 0, 1, 1, 1, 1, 1), NO_ERRORS);
  EXPECT_EQ(d.CorrectString(words, costs, row.cells(), -1, 1, 0, 1, 1, 1, 1, 1), BAD_ARGS);
  EXPECT_EQ(d.CorrectString(words, costs, row.cells(), 1, -0.5, 0, 1, 1, 1, 1, 1), BAD_ARGS);
  std::vector<RaxOcrCell> broken{RaxOcrCell{nullptr, 2}};
  EXPECT_EQ(d.CorrectString(words, costs, broken, 1, 1, 0, 1, 1, 1, 1, 1), BAD_ARGS);
}

// ---- nearest words --------------------------------------------------------------------

TEST(OcrDictionaryFindNearestWords, MostProbableWordsOfTheRowsLength) {
  const OcrDictionary d = Built({"ANNA", "ANNE", "ANN", "INNA", "ANNABEL", "IVAN", "O'NEIL"});
  struct Case {
    const char* name;
    Row row;
    int max_results;
    double min_char, min_word;
    std::vector<std::string> expected;
  };
  const Row anna = {{{'A', 0.9}, {'I', 0.1}}, {{'N', 1.0}}, {{'N', 0.8}, {'V', 0.2}},
                    {{'A', 0.6}, {'E', 0.4}}};
  const Case cases[] = {
      {"best first", anna, 10, 1e-4, 1e-4, {"ANNA", "ANNE", "INNA"}},
      {"kept by probability", anna, 2, 1e-4, 1e-4, {"ANNA", "ANNE"}},
      {"a letter below the threshold", anna, 10, 0.15, 1e-4, {"ANNA", "ANNE"}},
      {"a word below the threshold", anna, 10, 1e-4, 0.05, {"ANNA", "ANNE"}},
      // IVAN's last letter is not offered by the fourth cell.
      {"a letter not offered", {{{'I', 1.0}}, {{'V', 1.0}}, {{'A', 1.0}}, {{'M', 1.0}}}, 10,
       1e-4, 1e-4, {}},
      // ANN ends a word; its longer neighbours are not reached.
      {"a word inside longer ones", {{{'A', 1.0}}, {{'N', 1.0}}, {{'N', 1.0}}}, 10, 1e-4, 1e-4,
       {"ANN"}},
      // The walk stops at the apostrophe: the word is read up to it.
      {"a label stops at other characters", {{{'O', 1.0}}}, 10, 1e-4, 1e-4, {"O"}},
      // Equal probabilities come in node order, which is the words' order.
      {"ties", {{{'A', 0.5}, {'I', 0.5}}, {{'N', 1.0}}, {{'N', 1.0}}, {{'A', 1.0}}}, 10, 1e-4,
       1e-4, {"ANNA", "INNA"}},
      // The row ends inside the label ANN: the edge drops, and no word of
      // another length comes out.
      {"a row ending inside a label", {{{'A', 1.0}}, {{'N', 1.0}}}, 10, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaxRow row(c.row);
    std::vector<std::string> words{"stale"};
    EXPECT_EQ(d.FindNearestWords(words, row.cells(), c.max_results, c.min_char, c.min_word),
              NO_ERRORS);
    EXPECT_EQ(words, c.expected);
  }
  RaxRow row(anna);
  std::vector<std::string> words;
  EXPECT_EQ(d.FindNearestWords(words, row.cells(), 0, 0, 0), BAD_ARGS);
  std::vector<RaxOcrCell> none;
  EXPECT_EQ(d.FindNearestWords(words, none, 1, 0, 0), BAD_ARGS);
  EXPECT_EQ(OcrDictionary().FindNearestWords(words, row.cells(), 1, 0, 0), BAD_STATE);
}

}  // namespace
