/*
 * Tests three driving-licence post-processors, each created by type name through the registry.
 * "drvlic_date" rewrites eight-digit dates into dotted form. "drvlicrus_number" lays a number out
 * per type. "drvlic_name" splits one field into name and patronymic fields through nested
 * configuration files. Each test builds its input with Text or TextWith, runs Postprocess, then
 * compares the best reading, the last history entry and the acceptance bit. Date tests fix the
 * calendar with FixedToday so that checks against today repeat, and name tests use an in-memory
 * folder whose loader records each file it is asked for.
 */
#include "docrec/postprocessors/drvlic_postprocessors.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "field_test_support.h"

namespace {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using zv_test::Accepted;
using zv_test::Best;
using zv_test::ErrorOf;
using zv_test::FixedToday;
using zv_test::Last;
using zv_test::Make;
using zv_test::MemoryFolder;
using zv_test::Pairs;
using zv_test::Rejected;
using zv_test::Text;
using zv_test::TextWith;

using Pair = std::pair<uint16_t, double>;
using FileMap = std::map<std::string, std::string>;

// ---------------------------------------------------------------- drvlic_date

struct DateCase {
  const char* name;
  const char* settings;
  OcrString input;
  const char* expected;
  int verdict;  // 1 accepted, 0 rejected, -1 no entry
};

// Today is fixed at 15.06.2024 for every row, so "today" passes and "tomorrow" fails unless strict
// is false. Even non-strict, the future is bounded: 15.06.2124 passes while 16.06.2124 fails. A
// verdict of -1 means the history must still hold only its seed entry, so the post-processor wrote
// nothing for that input.
TEST(DrvlicDatePostprocessor, Cases) {
  FixedToday today(15, 6, 2024);
  const DateCase kCases[] = {
      {"eight digits", "{}", Text("15061990"), "15.06.1990", 1},
      {"already written with points", "{}", Text("15.06.1990"), "15.06.1990", -1},
      {"trailing nine digits cut to eight", "{}", Text("No 115061990"), "15.06.1990", 1},
      {"seven digits", "{}", Text("1506199"), "1506199", -1},
      {"1900 is no leap year", "{}", Text("29021900"), "29021900", 0},
      {"2000 is a leap year", "{}", Text("29022000"), "29.02.2000", 1},
      {"31 April", "{}", Text("31042020"), "31042020", 0},
      {"before 1900", "{}", Text("31121899"), "31121899", 0},
      {"today", "{}", Text("15062024"), "15.06.2024", 1},
      {"tomorrow when strict", "{}", Text("16062024"), "16062024", 0},
      {"tomorrow when not strict", R"({"strict": false})", Text("16062024"), "16.06.2024", 1},
      {"a century ahead", R"({"strict": false})", Text("15062124"), "15.06.2124", 1},
      {"past a century ahead", R"({"strict": false})", Text("16062124"), "16062124", 0},
      {"depth 0", R"({"wrdgen_depth": 0})", Text("15061990"), "15061990", 0},
      // Eight cells that are not a digit run still reach the search.
      {"eight cells with points", "{}", Text("15.06.90"), "15.06.90", 0},
      // A '/' read as "code - 48" would be -1, making "1/" day 9.
      {"slash is no digit", "{}", TextWith("15061990", 1, {{'/', 0.6}, {'5', 0.4}}),
       "15.06.1990", 1},
      // A ':' would be 10, making "0:" day 10.
      {"colon is no digit", "{}", TextWith("01061990", 1, {{':', 0.9}, {'1', 0.1}}),
       "01.06.1990", 1},
  };
  for (const DateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh object per row keeps one row's settings from reaching the next.
    auto date = Make("drvlic_date", c.settings);
    OcrString text = c.input;
    // The history is seeded with confidence 0.5, and accepted rows expect Accepted("drvlic_date",
    // 0.5) rather than the default 1.0, so the accepting entry matches this seed.
    ConfidenceInfo info(ConfidenceEntry("", "", 1.0, 0.5));
    date->Postprocess(text, info);
    EXPECT_EQ(Best(text), c.expected);
    if (c.verdict < 0) {
      EXPECT_EQ(info.GetSize(), 1u);
    } else {
      EXPECT_EQ(Last(info), c.verdict ? Accepted("drvlic_date", 0.5) : Rejected("drvlic_date"));
      // Whichever verdict is written, the accepted bit must be clear afterwards.
      EXPECT_EQ(text.attributes, 0u);
    }
  }
}

// With weight 0.5 each original variant is halved and the chosen reading gains 0.5. In cell 1, '/'
// goes from 0.6 to 0.3, and '5' goes from 0.4 to 0.2 + 0.5 = 0.7. The two inserted points make ten
// cells, so the last digit moves from index 7 to 9. Inserted points are single certain variants,
// rewritten cells get an empty rectangle instead of Text's (1, 2, 3, 4), and the acceptance set
// beforehand is cleared.
TEST(DrvlicDatePostprocessor, RewriteWeighsTheChosenVariant) {
  FixedToday today(15, 6, 2024);
  OcrString text = TextWith("15061990", 1, {{'/', 0.6}, {'5', 0.4}});
  text.attributes = OcrString::accepted;
  ConfidenceInfo info;
  Make("drvlic_date", R"({"substitution_weight": 0.5})")->Postprocess(text, info);
  ASSERT_EQ(text.cells.size(), 10u);
  EXPECT_EQ(Pairs(text.cells[1]), (std::vector<Pair>{{'/', 0.6 * 0.5}, {'5', 0.4 * 0.5 + 0.5}}));
  EXPECT_EQ(Pairs(text.cells[2]), (std::vector<Pair>{{'.', 1.0}}));
  EXPECT_EQ(Pairs(text.cells[9]), (std::vector<Pair>{{'0', 1.0 * 0.5 + 0.5}}));
  EXPECT_EQ(text.cells[0].rect, vl::rect2<int>(0, 0, 0, 0));
  EXPECT_EQ(text.attributes, 0u);
  EXPECT_EQ(text.flags, std::vector<uint8_t>(10, 0));
}

// One object is reused across two fixed days. 01.01.2024 lies in the future of 01.01.2023 and is
// rejected under the default strict setting, but it is accepted once today is 01.01.2025, so today
// cannot be captured at construction.
TEST(DrvlicDatePostprocessor, TodayIsReadAtEachCall) {
  auto date = Make("drvlic_date", "{}");
  for (int year : {2023, 2025}) {
    FixedToday today(1, 1, year);
    OcrString text = Text("01012024");
    ConfidenceInfo info;
    date->Postprocess(text, info);
    EXPECT_EQ(info.GetLastEntry().value, year == 2025 ? 1.0 : 0.0);
  }
}

// Each setting of the wrong JSON type throws invalid_argument naming the type that was expected.
TEST(DrvlicDatePostprocessor, SettingsErrors) {
  EXPECT_EQ(ErrorOf<std::invalid_argument>([] { Make("drvlic_date", R"({"strict": 1})"); }),
            "node not a boolean");
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [] { Make("drvlic_date", R"({"substitution_weight": "x"})"); }),
            "node not a double");
  EXPECT_EQ(
      ErrorOf<std::invalid_argument>([] { Make("drvlic_date", R"({"wrdgen_depth": "x"})"); }),
      "node not an int");
}

// ----------------------------------------------------------- drvlicrus_number

std::string NumberSettings(int type, int depth = 100) {
  // For example, NumberSettings(2) gives {"substitution_weight": 0.8, "wrdgen_depth": 100, "type":
  // 2}.
  return R"({"substitution_weight": 0.8, "wrdgen_depth": )" + std::to_string(depth) +
         R"(, "type": )" + std::to_string(type) + "}";
}

struct NumberCase {
  const char* name;
  int type;
  OcrString input;
  const char* expected;
  bool accepted;
};

// Type 1 ends as digits laid out "DD DD DDDDDD", and type 2 wants Cyrillic series letters in the
// middle. Type 3 accepts either series but needs the separators. Ten plain cells, points or
// doubled separators are all normalised to single spaces. Eleven cells drop the fifth for type 2,
// and fourteen cells keep the last six for type 3. Latin letters or a letter mixed with a digit in
// the series are rejected.
TEST(DrvlicrusNumberPostprocessor, LayoutsPerType) {
  const NumberCase kCases[] = {
      {"1: spaced", 1, Text("12 34 567890"), "12 34 567890", true},
      {"1: plain", 1, Text("1234567890"), "12 34 567890", true},
      {"1: one space", 1, Text("12 34567890"), "12 34 567890", true},
      {"1: points", 1, Text("12.34.567890"), "12 34 567890", true},
      {"1: leading and doubled separators", 1, Text(" .12  34. 567890"), "12 34 567890", true},
      {"1: nine digits", 1, Text("123456789"), "123456789", false},
      // Ten cells are taken as they are, separator included, and fail.
      {"1: nine digits and a space", 1, Text("123 456789"), "12 3  456789", false},
      {"1: series of letters", 1, Text("12 АВ 345678"), "12 АВ 345678", false},
      {"2: plain", 2, Text("12АВ345678"), "12 АВ 345678", true},
      {"2: spaced", 2, Text("12 АВ 345678"), "12 АВ 345678", true},
      {"2: eleven cells drop the fifth", 2, Text("12АВX345678"), "12 АВ 345678", true},
      {"2: Latin series", 2, Text("12AB345678"), "12 AB 345678", false},
      {"2: digit series", 2, Text("1234567890"), "12 34 567890", false},
      {"2: О for a digit", 2, Text("1О АВ 34567О"), "10 АВ 345670", true},
      {"3: letters", 3, Text("12 АВ 345678"), "12 АВ 345678", true},
      {"3: digits", 3, Text("12 34 567890"), "12 34 567890", true},
      {"3: letter and digit", 3, Text("12 А4 567890"), "12 А4 567890", false},
      {"3: no separators", 3, Text("12АВ345678"), "12АВ345678", false},
      {"3: fourteen cells use the last six", 3, Text("12 АВ 1 345678"), "12 АВ 345678", true},
      {"3: series of О read as zeros", 3, Text("12 ОО 345678"), "12 00 345678", true},
  };
  for (const NumberCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto number = Make("drvlicrus_number", NumberSettings(c.type));
    OcrString text = c.input;
    // The bit is set before every row so that the check below shows the reduction clears it
    // whatever the verdict.
    text.attributes = OcrString::accepted;
    ConfidenceInfo info;
    number->Postprocess(text, info);
    EXPECT_EQ(Best(text), c.expected);
    EXPECT_EQ(Last(info), c.accepted ? Accepted("drvlicrus_number") : Rejected("drvlicrus_number"));
    EXPECT_EQ(text.attributes, 0u);  // the reduction drops the acceptance
  }
}

// At weight 0.8 each variant keeps 0.2 of its confidence and the chosen reading gains 0.8. For
// type 1, 'О' 0.6 becomes '0' 0.12, and '0' 0.4 becomes 0.08 + 0.8 = 0.88. Type 2 keeps 'О' and
// gives it 0.12 + 0.8.
TEST(DrvlicrusNumberPostprocessor, LetterOBecomesZeroWhereDigitsStand) {
  const double keep = 1.0 - 0.8;  // the share a variant keeps at weight 0.8
  // A series cell reading 'О' first and '0' second.
  const std::vector<zv_test::CodeConfidence> o_or_zero = {{0x041E, 0.6}, {'0', 0.4}};
  struct Case {
    int type;
    std::vector<Pair> series;  // cell 3 afterwards
  };
  const Case kCases[] = {
      // Type 1 reads digits only: '0' is chosen, and the 'О' variant turns
      // into a second '0'.
      {1, {{'0', 0.6 * keep}, {'0', 0.4 * keep + 0.8}}},
      // Type 2 takes the letter and keeps it.
      {2, {{0x041E, 0.6 * keep + 0.8}, {'0', 0.4 * keep}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    OcrString text = TextWith(c.type == 1 ? "12 34 567890" : "12 АВ 345678", 3, o_or_zero);
    ConfidenceInfo info;
    Make("drvlicrus_number", NumberSettings(c.type))->Postprocess(text, info);
    EXPECT_EQ(Last(info), Accepted("drvlicrus_number"));
    ASSERT_EQ(text.cells.size(), 12u);
    EXPECT_EQ(Pairs(text.cells[3]), c.series);
    // A certain separator comes out at 1.0 only as 0.2 kept plus 0.8 gained.
    EXPECT_EQ(Pairs(text.cells[2]), (std::vector<Pair>{{' ', 1.0 * keep + 0.8}}));
  }
  // Type 3 with both series cells 'О' first: digits, so both become '0'.
  OcrString both = TextWith("12 3О 567890", 3, o_or_zero);
  ConfidenceInfo info;
  Make("drvlicrus_number", NumberSettings(3))->Postprocess(both, info);
  EXPECT_EQ(Best(both), "12 00 567890");
  // The certain 'О' in cell 4 becomes a single '0' at 0.2 + 0.8.
  EXPECT_EQ(Pairs(both.cells[4]), (std::vector<Pair>{{'0', 1.0 * keep + 0.8}}));
}

// With depth 0 the spaces are still inserted but the verdict is a rejection, so the layout is done
// before and apart from the search.
TEST(DrvlicrusNumberPostprocessor, DepthZeroKeepsTheLaidOutText) {
  OcrString text = Text("1234567890");
  ConfidenceInfo info;
  Make("drvlicrus_number", NumberSettings(1, 0))->Postprocess(text, info);
  EXPECT_EQ(Best(text), "12 34 567890");
  EXPECT_EQ(Last(info), Rejected("drvlicrus_number"));
}

// Types outside 1 to 3, here 4 and 0, throw runtime_error when the object is created.
TEST(DrvlicrusNumberPostprocessor, SettingsErrors) {
  EXPECT_EQ(ErrorOf<std::runtime_error>([] { Make("drvlicrus_number", NumberSettings(4)); }),
            "Incorrect drvlic_number postprocessor type");
  EXPECT_EQ(ErrorOf<std::runtime_error>([] { Make("drvlicrus_number", NumberSettings(0)); }),
            "Incorrect drvlic_number postprocessor type");
  // Keys are read weight, depth, type: the first bad one names the error.
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [] { Make("drvlicrus_number", R"({"substitution_weight": "x"})"); }),
            "node not a double");
  // The integer 1 passes as a double. wrdgen_depth is missing and is read before type, so its
  // error is the one reported.
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [] { Make("drvlicrus_number", R"({"substitution_weight": 1, "type": 1})"); }),
            "node not an int");
}

// ---------------------------------------------------------------- drvlic_name

// Nested post-processors in an in-memory folder: "dummy" verdicts tell which
// word went through which file's post-processor.
struct NameFolder {
  // The folder's files live under "cfg", the base path that nested file names are resolved
  // against.
  explicit NameFolder(FileMap extra = {})
      : folder(AllFiles(extra), "cfg") {}
  // name.json is one dummy, while patronymic.json is a multisequence of two dummies, so a
  // patronymic history gains two entries where a name history gains one. Entries in extra replace
  // defaults with the same path.
  static FileMap AllFiles(FileMap extra) {
    FileMap files = {
        {"cfg/name.json", R"({"type": "dummy"})"},
        {"cfg/patronymic.json",
         R"({"type": "multisequence", "settings": {"postprocessors": {"a": {"type": "dummy"},
             "b": {"type": "dummy"}}}})"},
    };
    for (auto& f : extra) files[f.first] = f.second;
    return files;
  }
  // Only the name file varies; the source field is "np" and the parts are written to aliases "n"
  // and "p".
  std::unique_ptr<vl::ocr::Postprocessor> Make(const std::string& name_file = "name.json") {
    return zv_test::Make("drvlic_name",
                         R"({"name_postprocessor": ")" + name_file +
                             R"(", "patronymic_postprocessor": "patronymic.json",
                             "field_name": "np", "name_field_alias": "n",
                             "patronymic_field_alias": "p"})",
                         folder.path);
  }
  MemoryFolder folder;
};

TEST(DrvlicNamePostprocessor, SplitsNameAndPatronymic) {
  NameFolder folder;
  auto name = folder.Make();
  struct Case {
    const char* name;
    OcrString input;
    const char* text;        // the field afterwards
    const char* first;       // the name alias, or null when none is written
    const char* patronymic;
  };
  const Case kCases[] = {
      {"plain", Text("ИВАН ПЕТРОВИЧ"), "ИВАН ПЕТРОВИЧ", "ИВАН", "ПЕТРОВИЧ"},
      {"trailing mark cut", Text("ИВАН ПЕТРОВИЧ Х"), "ИВАН ПЕТРОВИЧ", "ИВАН", "ПЕТРОВИЧ"},
      // The second-to-last cell is the split itself: nothing is cut.
      {"split before the last", Text("ИВАН Х"), "ИВАН Х", "ИВАН", "Х"},
      {"split last", Text("ИВАН "), "ИВАН ", "ИВАН", ""},
      {"no space", Text("ИВАНПЕТРОВИЧ"), "ИВАНПЕТРОВИЧ", nullptr, nullptr},
      {"leading space", Text(" ИВАН"), " ИВАН", nullptr, nullptr},
      // An uncertain space is no split; the next certain one is.
      {"uncertain space", TextWith("ИВАН ПЕТРОВИЧ", 4, {{' ', 0.9}, {'1', 0.1}}),
       "ИВАН ПЕТРОВИЧ", nullptr, nullptr},
      {"second space splits", TextWith("А Б В", 1, {{' ', 0.9}, {'1', 0.1}}), "А Б В", "А Б",
       "В"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OcrFieldCollection fields;
    OcrField& np = fields.GetField("np");
    np.text = c.input;
    np.text.attributes = OcrString::accepted;
    np.info = ConfidenceInfo(ConfidenceEntry("", "", 1.0, 0.7));
    name->Postprocess(fields);
    EXPECT_EQ(Best(fields.GetField("np").text), c.text);
    EXPECT_TRUE(zv_test::IsAccepted(fields.GetField("np").text));
    EXPECT_EQ(fields.GetField("np").info.GetSize(), 1u);
    // Without a split no alias field is created, and the source field keeps its text, acceptance
    // and single history entry.
    if (c.first == nullptr) {
      EXPECT_EQ(fields.GetFields().size(), 1u);
      continue;
    }
    const OcrField& n = fields.GetField("n");
    const OcrField& p = fields.GetField("p");
    EXPECT_EQ(Best(n.text), c.first);
    EXPECT_EQ(Best(p.text), c.patronymic);
    EXPECT_TRUE(zv_test::IsAccepted(n.text));
    EXPECT_TRUE(zv_test::IsAccepted(p.text));
    // Each word went through its own post-processor with its own history.
    EXPECT_EQ(n.info.GetSize(), 2u);
    EXPECT_EQ(p.info.GetSize(), 3u);
    // The dummy's accepting entry carries 0.7, the seed's confidence.
    EXPECT_EQ(Last(n.info), Accepted("dummy", 0.7));
  }
}

// The source is left unaccepted, and neither alias may come out accepted.
TEST(DrvlicNamePostprocessor, UnacceptedInputStaysUnaccepted) {
  NameFolder folder;
  OcrFieldCollection fields;
  fields.GetField("np").text = Text("ИВАН ПЕТРОВИЧ");
  folder.Make()->Postprocess(fields);
  for (const char* name : {"np", "n", "p"}) EXPECT_FALSE(zv_test::IsAccepted(fields.GetField(name).text));
}

// The string form yields the joined text with the trailing mark cut and adds no history entry.
// Cell 4, the split space, keeps its original rectangle.
TEST(DrvlicNamePostprocessor, StringFormKeepsOnlyTheJoinedText) {
  NameFolder folder;
  OcrString text = Text("ИВАН ПЕТРОВИЧ Х");
  ConfidenceInfo info(ConfidenceEntry("", "", 1.0, 0.7));
  folder.Make()->Postprocess(text, info);
  EXPECT_EQ(Best(text), "ИВАН ПЕТРОВИЧ");
  EXPECT_EQ(info.GetSize(), 1u);
  EXPECT_EQ(text.cells[4].rect, vl::rect2<int>(1, 2, 3, 4));  // the split cell as it was
}

TEST(DrvlicNamePostprocessor, NestedFilesResolveAgainstItsOwnBase) {
  // The name file lives in a subfolder and names drvlic_name again; the
  // inner object's files are still looked up in cfg/, not in cfg/sub/.
  NameFolder folder(FileMap{{"cfg/sub/inner.json",
                      R"({"type": "drvlic_name", "settings": {"name_postprocessor": "name.json",
                          "patronymic_postprocessor": "patronymic.json", "field_name": "f",
                          "name_field_alias": "a", "patronymic_field_alias": "b"}})"}});
  ASSERT_NE(folder.Make("sub/inner.json"), nullptr);
  // The inner object loads its own name and patronymic files first, then the outer loads its
  // patronymic, hence patronymic.json twice.
  const std::vector<std::string>& asked = folder.folder.loader->asked;
  EXPECT_EQ(asked, (std::vector<std::string>{"cfg/sub/inner.json", "cfg/name.json",
                                             "cfg/patronymic.json", "cfg/patronymic.json"}));
}

TEST(DrvlicNamePostprocessor, ConfigurationErrors) {
  // A file naming itself stops at the nesting limit instead of the stack's.
  NameFolder looping(FileMap{{"cfg/self.json",
                       R"({"type": "drvlic_name", "settings": {"name_postprocessor": "self.json",
                           "patronymic_postprocessor": "self.json", "field_name": "f",
                           "name_field_alias": "a", "patronymic_field_alias": "b"}})"}});
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { looping.Make("self.json"); }),
            "Postprocessor configuration files nest deeper than 16 levels at cfg/self.json");

  // bad.json is malformed JSON; for it, the test only requires that creation fails, without
  // pinning the message.
  NameFolder folder(FileMap{{"cfg/bad.json", "{"}, {"cfg/unknown.json", R"({"type": "nothing"})"}});
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { folder.Make("missing.json"); }),
            "Failed to load cfg/missing.json");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { folder.Make("unknown.json"); }),
            "Postprocessor nothing is not registered");
  EXPECT_NE(ErrorOf<std::exception>([&] { folder.Make("bad.json"); }), "(no error)");
  // The files are read before the names: a missing file wins over a
  // missing name.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              zv_test::Make("drvlic_name", R"({"name_postprocessor": "missing.json"})",
                            folder.folder.path);
            }),
            "Failed to load cfg/missing.json");
  // Both files load, and then the missing name_field_alias fails as "node not a string".
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] {
              zv_test::Make("drvlic_name",
                            R"({"name_postprocessor": "name.json",
                                "patronymic_postprocessor": "name.json", "field_name": "f"})",
                            folder.folder.path);
            }),
            "node not a string");
}

}  // namespace
