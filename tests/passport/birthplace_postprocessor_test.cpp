/*
 * Tests the birth-place postprocessing, first stage by stage and then through the assembled
 * BirthPlacePostprocessor. The stage functions for digits, word endings, common words, city and
 * areas are called directly on OcrStrings built from UTF-8 text, with chosen cells replaced by
 * hand-made variant lists. The full postprocessor is built from JSON settings, and its city and
 * area dictionaries are served as serialised text from an in-memory folder, so the tests can also
 * check which files were requested and in what order. Expectations mostly compare the front
 * variant of each cell as a plain string, or the exact code and confidence pairs of single cells.
 * The error tests check the exception text for a missing params state, a failing stage, an
 * unloadable or missing dictionary and malformed settings.
 */
#include "passport/birthplace_postprocessor.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text_encoding.h"
#include "tests/ocr/postprocessor_test_support.h"
#include "tests/support/memory_files.h"

namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrString;
using zv_test::Cell;
using zv_test::ErrorOf;

// One single-variant cell per UTF-16 unit.
OcrString Text(const std::string& utf8, double confidence = 1.0) {
  OcrString s;
  // Utf8ToUtf16 gives one unit per Cyrillic or ASCII character, so cell indices in the tests count
  // every character, spaces and dots included: in "Г. М0СКВА" the 0 is cell 4.
  for (uint16_t code : Utf8ToUtf16(utf8)) s.push_back(Cell({{code, confidence}}));
  return s;
}

std::string Reading(const OcrString& s) {
  std::vector<uint16_t> codes;
  // Only the front variant is read, so a changed reading shows only when the changed code has
  // become the cell's first variant; every cell passed here must hold at least one variant.
  for (const OcrCell& cell : s.cells) codes.push_back(cell.variants.front().code);
  return Utf16ToUtf8(codes);
}

// The serialised text of a dictionary of the words.
std::string DictionaryText(const std::vector<std::string>& words) {
  vl::ocr::OcrDictionary dictionary;
  // A failed build is reported by EXPECT_EQ, but the helper still returns whatever text the
  // dictionary holds.
  EXPECT_EQ(dictionary.BuildFromWordList(words, L":#^"), NO_ERRORS);
  const std::wstring& text = dictionary.Text();
  // Each wide character is narrowed to one UTF-16 unit before conversion, which holds for the
  // Cyrillic and ASCII words these tests use.
  return Utf16ToUtf8(std::vector<uint16_t>(text.begin(), text.end()));
}

vl::ocr::OcrDictionary Dictionary(const std::vector<std::string>& words) {
  vl::ocr::OcrDictionary dictionary;
  EXPECT_EQ(dictionary.BuildFromWordList(words, L":#^"), NO_ERRORS);
  return dictionary;
}

// Each value matches the corresponding number written into Settings() below, so the stage tests
// and the assembled postprocessor run under the same limits.
psp::BirthPlaceParams Params() {
  psp::BirthPlaceParams p;
  p.wordendings_substitution_weight = 0.9;
  p.commonwords_max_input_confidence = 0.5;
  p.commonwords_substitution_weight = 0.9;
  p.max_prefix_match_length = 6;
  p.min_city_length = 3;
  p.max_city_match_length = 20;
  p.max_city_confidence = 0.5;
  p.max_city_levenshtein_penalty = 1.5;
  p.max_overall_levenshtein_penalty = 2.0;
  p.city_substitution_weight = 0.9;
  p.city_max_states_count = 1000;
  p.start_token = 2;
  p.min_input_length = 3;
  p.max_input_length = 12;
  p.min_output_length = 2;
  p.max_levenshtein_penalty = 1.5;
  p.areas_substitution_weight = 0.9;
  p.areas_max_states_count = 1000;
  return p;
}

TEST(BirthPlaceDigits, LettersTakeTheMassOfTheirNeighboursDigits) {
  // С . 3 Е Л Е Н О Е: the cell read as 3 stands next to the letter Е.
  OcrString s = Text("С.3ЕЛЕНОЕ");
  // Only cell 2 gets alternatives; its neighbours are the dot and the letter Е from Text().
  s.cells[2] = Cell({{'3', 0.6}, {u'З', 0.3}, {'8', 0.1}});
  // Д . 1 2 3: the 2 has digits on both sides and keeps its variants.
  OcrString digits = Text("Д.123");
  digits.cells[3] = Cell({{'2', 0.6}, {u'З', 0.3}});
  // The 3 follows a letter but has no letter variant to receive its mass.
  OcrString only_digits = Text("А3");
  only_digits.cells[1] = Cell({{'3', 0.6}, {'8', 0.4}});

  const psp::BirthPlaceParams p = Params();
  ASSERT_EQ(psp::PostprocessDigits(s, &p), 0);
  ASSERT_EQ(psp::PostprocessDigits(digits, &p), 0);
  ASSERT_EQ(psp::PostprocessDigits(only_digits, &p), 0);
  // З ends at 1.0, its own 0.3 plus the 0.6 and 0.1 taken from the two digits, and the variant
  // order is left as given.
  EXPECT_EQ(zv_test::Pairs(s.cells[2]),
            (std::vector<std::pair<uint16_t, double>>{{'3', 0.0}, {u'З', 1.0}, {'8', 0.0}}));
  EXPECT_EQ(zv_test::Pairs(digits.cells[3]),
            (std::vector<std::pair<uint16_t, double>>{{'2', 0.6}, {u'З', 0.3}}));
  // With no letter among the variants, both digits drop to zero and nothing gains their mass.
  EXPECT_EQ(zv_test::Pairs(only_digits.cells[1]),
            (std::vector<std::pair<uint16_t, double>>{{'3', 0.0}, {'8', 0.0}}));
  // A null params pointer is rejected with BAD_STATE rather than a crash.
  EXPECT_EQ(psp::PostprocessDigits(s, nullptr), BAD_STATE);
}

TEST(BirthPlaceWordEndings, RepairsTheLastTwoCellsOfLongerWords) {
  const psp::BirthPlaceParams p = Params();
  // Cells are Ю0 Ж1 Н2 О3 И4, space 5, И6 И7, space 8, Х9 О10 И11; the checks below look at the
  // last two cells of each word.
  OcrString s = Text("ЮЖНОИ ИИ ХОИ");
  ASSERT_EQ(psp::PostprocessWordEndings(s, &p), 0);
  // О already held: 1 * 0.1 + 0.9; Й appended after И (no re-sort).
  EXPECT_EQ(zv_test::Pairs(s.cells[3]), (std::vector<std::pair<uint16_t, double>>{{u'О', 1.0}}));
  // The appended Й must outweigh И even though it comes second, since no re-sort follows the
  // substitution.
  ASSERT_EQ(s.cells[4].variants.size(), 2u);
  EXPECT_EQ(s.cells[4].variants[1].code, u'Й');
  EXPECT_GT(s.cells[4].variants[1].confidence, s.cells[4].variants[0].confidence);
  // "ИИ" is not longer than its ending.
  EXPECT_EQ(zv_test::Pairs(s.cells[7]), (std::vector<std::pair<uint16_t, double>>{{u'И', 1.0}}));
  // ХОИ has three cells, one more than the two-cell ending, so its final И gains a Й as its last
  // variant.
  EXPECT_EQ(s.cells[11].variants.back().code, u'Й');
  EXPECT_EQ(psp::PostprocessWordEndings(s, nullptr), BAD_STATE);
}

TEST(BirthPlaceWordEndings, LeavesTheStringSortedEvenWhenNothingChanges) {
  const psp::BirthPlaceParams p = Params();
  // The single cell is unsorted on purpose, with the more likely Б second.
  OcrString s = zv_test::String({Cell({{u'А', 0.2}, {u'Б', 0.8}})});
  ASSERT_EQ(psp::PostprocessWordEndings(s, &p), 0);
  // Б at 0.8 moves ahead of А at 0.2 although a one-letter word is too short to have its ending
  // repaired.
  EXPECT_EQ(s.cells[0].variants.front().code, u'Б');
}

TEST(BirthPlaceCommonWords, SnapsRegionWordsAndAbbreviations) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Words are numbered from 0 and split at spaces; the case comments show ОБЛАСТИ replaced only
  // from word 2 on, while ОБЛ is allowed from word 1.
  const Case cases[] = {
      {"А Б 0БЛАСТИ", "А Б ОБЛАСТИ"},
      {"А 0БЛАСТИ", "А 0БЛАСТИ"},  // word 1: below the lowest index 2
      {"0БЛАСТИ", "0БЛАСТИ"},      // word 0
      {"А Б РАЙОН", "А Б РАЙОН"},  // the rival РАЙОН aligns better
      {"А Б РАЙОНA", "А Б РАЙОНА"},  // Latin A at the end: the rival only ties
      {"Г@Р. А", "ГОР. А"},          // the dot stays
      {"Х Ц ОБЛАСТ КPАЯ", "Х Ц ОБЛАСТИ КРАЯ"},  // a longer word moves the next one
      {"@БЛ", "0БЛ"},                           // ОБЛ needs index 1
      {"Х @БЛ", "Х ОБЛ"},
      {"Х 0БЛ", "Х 0БЛ"},  // a sure 0 costs 1, above ОБЛ's 0.9
  };
  const psp::BirthPlaceParams p = Params();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // '@' is a doubtful cell: 0 at 0.6, О at 0.4.
    OcrString s = Text(c.in);
    for (OcrCell& cell : s.cells)
      if (cell.variants.front().code == '@') cell = Cell({{'0', 0.6}, {u'О', 0.4}});
    ASSERT_EQ(psp::PostprocessCommonWords(s, &p), 0);
    // The expected output equals the input in the cases where the rule or the cost keeps the word
    // unchanged.
    EXPECT_EQ(Reading(s), c.out);
  }
  OcrString any = Text("А");
  EXPECT_EQ(psp::PostprocessCommonWords(any, nullptr), BAD_STATE);
}

TEST(BirthPlaceCommonWords, ConfidentWordsAreLeftAlone) {
  psp::BirthPlaceParams p = Params();
  OcrString s = Text("А Б 0БЛАСТИ");
  // Cell 4 is the first letter of ОБЛАСТИ, after "А Б ".
  s.cells[4] = Cell({{'0', 0.9}, {u'О', 0.1}});  // margin 0.8 above 0.5
  ASSERT_EQ(psp::PostprocessCommonWords(s, &p), 0);
  EXPECT_EQ(Reading(s), "А Б 0БЛАСТИ");
}

class BirthPlaceCity : public testing::Test {
 protected:
  // Both ВЕЛИКИЕ and ВЕЛИКИЕ ЛУКИ are entries so that a case can check that the longer name is
  // preferred when the text allows it.
  BirthPlaceCity() : cities_(Dictionary({"МОСКВА", "ВЕЛИКИЕ", "ВЕЛИКИЕ ЛУКИ", "УФА"})) {}
  vl::ocr::OcrDictionary cities_;
};

TEST_F(BirthPlaceCity, MatchesPrefixAndCity) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Г.МОСКВА", "Г.МОСКВА"},                       // without the space it costs less
      {"Г. МОСКВА", "Г. МОСКВА"},
      {"Г. М0СКВА ОБЛ", "Г. МОСКВА ОБЛ"},             // corrected by the dictionary search
      {"ГОРОДМОСКВА", "ГОРОД МОСКВА"},                // ГОРОД always keeps its space
      {"ГОР.УФА", "ГОР.УФА"},
      {"Г. ВЕЛИКИЕ ЛУКN", "Г. ВЕЛИКИЕ ЛУКИ"},         // the longer name wins
      {"Г. ВЕЛИКИЕ", "Г. ВЕЛИКИЕ"},
      {"С. МОСКВА", "С. МОСКВА"},                     // no prefix
      {"Г.", "Г."},                                   // nothing after the prefix
      {"Г. ЯЯЯЯЯЯ", "Г. ЯЯЯЯЯЯ"},                     // no city
  };
  const psp::BirthPlaceParams p = Params();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    OcrString s = Text(c.in);
    // The city stage returns 0 whether or not a city was found; the cases differ only in the text
    // left behind.
    ASSERT_EQ(psp::PostprocessCity(s, &p, &cities_), 0);
    EXPECT_EQ(Reading(s), c.out);
  }
}

TEST_F(BirthPlaceCity, ShortNamesAndDoubtfulReadings) {
  psp::BirthPlaceParams p = Params();
  // УФА has three letters, so raising the minimum to 4 takes it out of reach.
  p.min_city_length = 4;
  OcrString s = Text("Г. УФ0");
  ASSERT_EQ(psp::PostprocessCity(s, &p, &cities_), 0);
  EXPECT_EQ(Reading(s), "Г. УФ0");  // УФА is too short

  // The params are reset so that the raised minimum does not carry into the next check.
  p = Params();
  OcrString doubtful = Text("Г. М0СКВА");
  // Margin 0.9 once sorted: the dictionary is not searched. The input
  // stays unsorted as it was, since no city is corrected.
  doubtful.cells[4] = Cell({{u'О', 0.05}, {'0', 0.95}});
  ASSERT_EQ(psp::PostprocessCity(doubtful, &p, &cities_), 0);
  EXPECT_EQ(zv_test::Pairs(doubtful.cells[4]),
            (std::vector<std::pair<uint16_t, double>>{{u'О', 0.05}, {'0', 0.95}}));

  // Either a null dictionary or null params makes the stage return BAD_STATE.
  EXPECT_EQ(psp::PostprocessCity(s, &p, nullptr), BAD_STATE);
  EXPECT_EQ(psp::PostprocessCity(s, nullptr, &cities_), BAD_STATE);
}

TEST(BirthPlaceAreas, SearchesPiecesFromTheStartToken) {
  const vl::ocr::OcrDictionary areas = Dictionary({"ТВЕРСКОЙ", "ЮГ", "ЮЖНЫЙ БУТОВО"});
  struct Case {
    const char* in;
    int start_token, min_input_length;
    const char* out;
  };
  // With start_token 2 only the second ТВЕРСКОИ, word 2, is searched; lowering it to 1 reaches
  // word 1 as well.
  const Case cases[] = {
      {"Х ТВЕРСКОИ ТВЕРСКОИ", 2, 3, "Х ТВЕРСКОИ ТВЕРСКОЙ"},
      {"Х ТВЕРСКОИ ТВЕРСКОИ", 1, 3, "Х ТВЕРСКОЙ ТВЕРСКОЙ"},
      {"Х Ц ЮK", 2, 3, "Х Ц ЮK"},  // shorter than the shortest piece
      {"Х Ц ЮK", 2, 2, "Х Ц ЮГ"},
      {"Х Ц ЮЖНЫИ БУТОВО", 2, 3, "Х Ц ЮЖНЫЙ БУТОВО"},  // a two-word piece
      {"Х ТВЕРСКОИ", 2, 3, "Х ТВЕРСКОИ"},               // no word 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The params are rebuilt for every case so that a changed start token or minimum input length
    // does not leak into later cases.
    psp::BirthPlaceParams p = Params();
    p.start_token = c.start_token;
    p.min_input_length = c.min_input_length;
    OcrString s = Text(c.in);
    ASSERT_EQ(psp::PostprocessAreas(s, &p, &areas), 0);
    EXPECT_EQ(Reading(s), c.out);
  }
  OcrString s = Text("Х");
  const psp::BirthPlaceParams p = Params();
  // A null area dictionary is rejected with BAD_STATE.
  EXPECT_EQ(psp::PostprocessAreas(s, &p, nullptr), BAD_STATE);
}

TEST(BirthPlaceStages, CellsWithoutVariantsAreNeverSearched) {
  // Such a cell has no recognition cell; the dictionary searches skip the
  // pieces and names that hold it instead of failing.
  const vl::ocr::OcrDictionary cities = Dictionary({"МОСКВА"});
  const vl::ocr::OcrDictionary areas = Dictionary({"ТВЕРСКОЙ"});
  const psp::BirthPlaceParams p = Params();
  OcrString city = Text("Г. М0СКВА");
  // Cell 6 is the К of М0СКВА.
  city.cells[6].variants.clear();
  ASSERT_EQ(psp::PostprocessCity(city, &p, &cities), 0);
  // The string keeps all nine cells, and the empty cell is neither filled nor removed.
  EXPECT_EQ(city.cells.size(), 9u);
  EXPECT_TRUE(city.cells[6].variants.empty());
  OcrString area = Text("Х Ц ТВЕРСКОИ");
  // Cell 7 is the Р of ТВЕРСКОИ in "Х Ц ТВЕРСКОИ".
  area.cells[7].variants.clear();
  ASSERT_EQ(psp::PostprocessAreas(area, &p, &areas), 0);
  EXPECT_EQ(area.cells.size(), 12u);
  EXPECT_TRUE(area.cells[7].variants.empty());
}

// The configuration file's "settings", every stage switched by `on`.
std::string Settings(bool on, const std::string& city_penalty = "1.5",
                     const std::string& area_penalty = "1.5") {
  // The penalties are spliced in as raw JSON text so that a case can pass a negative value;
  // dictionary paths are relative and resolve against the folder, giving cfg/dict/cities.txt and
  // cfg/dict/areas.txt.
  const std::string e = on ? "true" : "false";
  return R"({"digits_postprocessing": {"enabled": )" + e + R"(},
    "wordendings_postprocessing": {"enabled": )" + e + R"(, "substitution_weight": 0.9},
    "commonwords_postprocessing": {"enabled": )" + e +
         R"(, "max_input_confidence": 0.5, "substitution_weight": 0.9},
    "city_postprocessing": {"enabled": )" + e + R"(, "cities_dictionary": "dict/cities.txt",
      "max_prefix_match_length": 6, "min_city_length": 3, "max_city_match_length": 20,
      "max_city_confidence": 0.5, "max_city_levenshtein_penalty": )" + city_penalty + R"(,
      "max_overall_levenshtein_penalty": 2, "substitution_weight": 0.9, "max_states_count": 1000},
    "areas_postprocessing": {"enabled": )" + e + R"(, "areas_dictionary": "dict/areas.txt",
      "start_token": 2, "min_input_length": 3, "max_input_length": 12, "min_output_length": 2,
      "max_levenshtein_penalty": )" + area_penalty + R"(, "substitution_weight": 0.9,
      "max_states_count": 1000},
    "abbreviation_normalization_enabled": )" + e + "}";
}

std::map<std::string, std::string> DictionaryFiles() {
  // The keys are the resolved paths under cfg that the loader is asked for.
  return {{"cfg/dict/cities.txt", DictionaryText({"МОСКВА"})},
          {"cfg/dict/areas.txt", DictionaryText({"ТВЕРСКОЙ"})}};
}

TEST(BirthPlacePostprocessor, AllStagesInOrder) {
  zv_test::MemoryFolder folder(DictionaryFiles(), "cfg");
  zv_test::Json settings(Settings(true));
  psp::BirthPlacePostprocessor pp(settings.Root(), folder.path);
  // The constructor loads both dictionaries up front, cities before areas.
  EXPECT_EQ(folder.loader->asked,
            (std::vector<std::string>{"cfg/dict/cities.txt", "cfg/dict/areas.txt"}));

  OcrString s = Text("Г.М0СКВА Р-Н ТВЕРСКОИ Д.5");
  // The info starts with one seeded entry of value 1.0 and confidence 0.6.
  vl::ocr::ConfidenceInfo info(vl::ocr::ConfidenceEntry("", "", 1.0, 0.6));
  pp.Postprocess(s, info);
  // Digits: the 0 between letters loses its mass; city: МОСКВА; endings:
  // ТВЕРСКОЙ; dots: after Г. and Д.
  EXPECT_EQ(Reading(s), "Г. МОСКВА Р-Н ТВЕРСКОЙ Д. 5");
  // Postprocess appends one entry, and the checks below expect it to carry the same value and
  // confidence as the seeded one.
  ASSERT_EQ(info.GetSize(), 2u);
  EXPECT_EQ(info.GetLastEntry().family, "Postprocessor");
  EXPECT_EQ(info.GetLastEntry().type, "psp_birthplace");
  EXPECT_EQ(info.GetLastEntry().value, 1.0);
  EXPECT_EQ(info.GetLastEntry().confidence, 0.6);

  OcrString empty;
  // The one-argument form on an empty string neither throws nor adds cells.
  pp.Postprocess(empty);
  EXPECT_TRUE(empty.cells.empty());
}

TEST(BirthPlacePostprocessor, EverythingDisabledChangesNothing) {
  zv_test::MemoryFolder folder({}, "cfg");
  zv_test::Json settings(Settings(false));
  psp::BirthPlacePostprocessor pp(settings.Root(), folder.path);
  // With every stage off, no dictionary file is requested at construction.
  EXPECT_TRUE(folder.loader->asked.empty());  // a disabled stage reads no file
  OcrString s = Text("Г.М0СКВА ЮЖНОИ");
  // Cell 0 is left unsorted so that a sort from any stage would show up in the comparison below.
  s.cells[0] = Cell({{u'А', 0.2}, {u'Г', 0.8}});
  const OcrString before = s;
  pp.Postprocess(s);
  ASSERT_EQ(s.cells.size(), before.cells.size());
  for (size_t i = 0; i < s.cells.size(); ++i)
    EXPECT_EQ(zv_test::Pairs(s.cells[i]), zv_test::Pairs(before.cells[i]));
}

TEST(BirthPlacePostprocessor, Errors) {
  const std::string prefix = "BirthPlacePostprocessor::Postprocess: ";
  psp::BirthPlacePostprocessor prototype;
  OcrString s = Text("Г. МОСКВА");
  // A default-constructed postprocessor has no params and throws on its first Postprocess call.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { prototype.Postprocess(s); }),
            prefix + "bad params state");

  struct StageCase {
    const char* city_penalty;
    const char* area_penalty;
    const char* stage;
  };
  // A negative penalty makes the dictionary search refuse (BAD_ARGS).
  for (const StageCase& c : {StageCase{"-1", "1", "city"}, StageCase{"1", "-1", "areas"}}) {
    SCOPED_TRACE(c.stage);
    zv_test::MemoryFolder folder(DictionaryFiles(), "cfg");
    zv_test::Json settings(Settings(true, c.city_penalty, c.area_penalty));
    psp::BirthPlacePostprocessor pp(settings.Root(), folder.path);
    // The text has a misread city after Г. and a misread area word, so the failing stage is
    // reached whichever penalty is negative.
    OcrString text = Text("Г. МОСКВN Х ТВЕРСКОИ");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { pp.Postprocess(text); }),
              prefix + "error on " + c.stage + " postprocessing stage");
  }

  struct LoadCase {
    const char* file;
    const char* call;
    const char* info;
  };
  const LoadCase loads[] = {
      {"cfg/dict/cities.txt", "cities_dict_->LoadFromString(cities_dict_path.GetTextFileContent())",
       "Failed to create BirthPlacePostprocessor: cannot load dictionary from file "
       "cfg/dict/cities.txt"},
      {"cfg/dict/areas.txt", "areas_dict_->LoadFromString(areas_dict_path.GetTextFileContent())",
       "Failed to create BirthPlacePostprocessor: cannot load dictrionary from file "
       "cfg/dict/areas.txt"},
  };
  for (const LoadCase& c : loads) {
    SCOPED_TRACE(c.file);
    std::map<std::string, std::string> files = DictionaryFiles();
    // Each case spoils one file and leaves the other valid.
    files[c.file] = "G:#";  // too short to be a dictionary
    zv_test::MemoryFolder folder(files, "cfg");
    zv_test::Json settings(Settings(true));
    const std::string error = ErrorOf<std::runtime_error>(
        [&] { psp::BirthPlacePostprocessor(settings.Root(), folder.path); });
    // The message must name both the failing call and the dictionary's path.
    EXPECT_NE(error.find(std::string("Call of [") + c.call + "]"), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("Extra info: ") + c.info), std::string::npos) << error;
  }

  zv_test::MemoryFolder no_files({}, "cfg");
  zv_test::Json settings(Settings(true));
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { psp::BirthPlacePostprocessor(settings.Root(), no_files.path); }),
            "Failed to load cfg/dict/cities.txt");
}

TEST(BirthPlacePostprocessor, SettingsKeysAndTypes) {
  struct Case {
    const char* name;
    std::string settings;
    // An empty string means the constructor is expected to throw nothing, which is compared as
    // "(no error)".
    const char* error;  // "" when accepted
  };
  const Case cases[] = {
      {"disabled stages need no other keys",
       R"({"digits_postprocessing": {"enabled": false},
           "wordendings_postprocessing": {"enabled": false},
           "commonwords_postprocessing": {"enabled": false},
           "city_postprocessing": {"enabled": false},
           "areas_postprocessing": {"enabled": false},
           "abbreviation_normalization_enabled": true})",
       ""},
      {"a missing enabled",
       R"({"digits_postprocessing": {},
           "wordendings_postprocessing": {"enabled": false},
           "commonwords_postprocessing": {"enabled": false},
           "city_postprocessing": {"enabled": false},
           "areas_postprocessing": {"enabled": false},
           "abbreviation_normalization_enabled": true})",
       "node not a boolean"},
      {"the top-level switch is required",
       R"({"digits_postprocessing": {"enabled": false},
           "wordendings_postprocessing": {"enabled": false},
           "commonwords_postprocessing": {"enabled": false},
           "city_postprocessing": {"enabled": false},
           "areas_postprocessing": {"enabled": false}})",
       "node not a boolean"},
      {"an enabled stage's key missing",
       R"({"digits_postprocessing": {"enabled": false},
           "wordendings_postprocessing": {"enabled": true},
           "commonwords_postprocessing": {"enabled": false},
           "city_postprocessing": {"enabled": false},
           "areas_postprocessing": {"enabled": false},
           "abbreviation_normalization_enabled": true})",
       "node not a double"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zv_test::Json settings(c.settings);
    EXPECT_EQ(ErrorOf<std::invalid_argument>(
                  [&] { psp::BirthPlacePostprocessor(settings.Root(), zv_test::Files({})); }),
              *c.error ? c.error : "(no error)");
  }

  std::string fractional = Settings(true);
  // The 16 characters replaced are exactly "start_token": 2, so only its value changes, to 2.5.
  fractional.replace(fractional.find("\"start_token\": 2"), 16, "\"start_token\": 2.5");
  zv_test::MemoryFolder folder(DictionaryFiles(), "cfg");
  zv_test::Json settings(fractional);
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [&] { psp::BirthPlacePostprocessor(settings.Root(), folder.path); }),
            "node not an int");
}

}  // namespace
