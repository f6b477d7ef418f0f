/*
 * Drives psp::TplRecognizer through a scripted matcher registered under "psp_test_fake", so each
 * template's score sequence, page type and zone bands come from JSON files held in an in-memory
 * folder. The fixture's Make writes one matcher file per entry plus a recognizer config listing
 * them. The tests then call InitSession, Match, the result and zone getters, and TerminateSession
 * in that order. The globals below record what the recognizer forwarded to the matchers, which
 * checks arguments the public results do not expose. Batch mode ("stream": false) ranks every
 * template per Match, while stream mode reports one smoothed template per snapshot.
 */
#include "passport/tpl_recognizer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/memory_files.h"

namespace {

using zv_test::ErrorOf;

// What the fake matchers were last handed: the rectangle to warp, the known
// quadrangle and type of a match.
vl::rect2<int> g_warped_rect;
// Compared by address only, to show the caller's own quad object was forwarded rather than a copy.
const vl::quad2<double>* g_known_quad = nullptr;
std::string g_known_type;

// A scripted matcher: "scores" are returned one per Match (the last one
// repeats), "doc_type" is its page, "zones" maps names to bands
// [x0, y0, x1, y1, height]; "throw" makes Match throw.
class FakeTplMatcher : public vl::tpl::TplMatcher {
 public:
  // Must equal the key under which SetUpTestSuite registers the prototype and the "type" that
  // every file written by Matcher names.
  std::string Type() const override { return "psp_test_fake"; }

  // The stream tests reach this overload: it writes its own entry of type "fake" into info, which
  // StreamSmoothsOneTemplatePerSnapshot finds as the last entry. The recognizer is expected never
  // to ask for an angle.
  double Match(const RaxImg*, int* angle, vl::ocr::ConfidenceInfo& info,
               const vl::quad2<double>*, const std::string&) override {
    EXPECT_EQ(angle, nullptr);
    const double s = Next();
    info.AddEntry(vl::ocr::ConfidenceEntry("TplMatcher", "fake", s, s));
    return s;
  }
  // The batch tests reach this overload; it records the known quad and type so
  // BatchRanksEveryTemplate can check they arrive unchanged.
  double Match(const RaxImg*, int* angle, const vl::quad2<double>* quad,
               const std::string& type) override {
    EXPECT_EQ(angle, nullptr);
    g_known_quad = quad;
    g_known_type = type;
    return Next();
  }

  std::pair<int, int> GetTemplateSize() const override { return {100, 50}; }
  std::string GetDocType() const override { return doc_type_; }
  std::vector<std::string> GetZoneNames() const override { return {}; }
  std::map<std::string, vl::tpl::ZoneBand> GetZones() const override { return zones_; }
  vl::tpl::ZoneBand GetZoneBand(const std::string& name) const override {
    const auto it = zones_.find(name);
    return it == zones_.end() ? vl::tpl::ZoneBand() : it->second;
  }
  vl::quad2<double> GetDocQuad() const override {
    return vl::quad2<double>({1, 1}, {99, 1}, {99, 49}, {1, 49});
  }
  vl::quad2<double> GetZoneQuad(const std::string& name) const override {
    const auto it = zones_.find(name);
    return it == zones_.end() ? vl::quad2<double>() : vl::tpl::BandToQuad(it->second);
  }
  vl::quad2<double> GetRectQuad(const vl::rect2<int>&) const override { return {}; }
  // The distinct codes 11, 12 and 13 show which warp the recognizer called and that it hands the
  // code back; WarpZone succeeds only for "data".
  int WarpDocument(RaxImg*, const RaxImg*) const override { return 11; }
  int WarpZone(RaxImg*, const std::string& name, const RaxImg*) const override {
    return name == "data" ? 12 : -1;
  }
  int WarpRect(RaxImg*, const vl::rect2<int>& rect, const RaxImg*) const override {
    g_warped_rect = rect;
    return 13;
  }

  // Builds a configured matcher from one template file. Each zone key from GetKeys is paired with
  // the array at the same index, so every array must hold at least five integers.
  std::unique_ptr<vl::tpl::TplMatcher> Create(const vl::yajl::Node& node,
                                              const vl::utils::FilePath&) const override {
    auto made = std::make_unique<FakeTplMatcher>();
    node["scores"].FillVector(made->scores_);
    made->doc_type_ = node["doc_type"].GetString();
    made->throws_ = node["throw"].GetBoolOrDefault(false);
    const vl::yajl::Node zones = node["zones"];
    if (zones.IsObject()) {
      std::vector<std::string> names;
      zones.GetKeys(names);
      for (size_t i = 0; i < names.size(); ++i) {
        std::vector<int> b;
        zones[static_cast<int>(i)].FillVector(b);
        made->zones_[names[i]] = vl::tpl::ZoneBand{b[0], b[1], b[2], b[3], b[4]};
      }
    }
    return made;
  }

 private:
  // Throws before counting when "throw" is set. Otherwise the index is clamped, so with scores
  // [0.5, 0.0] the third and later calls keep returning 0.0.
  double Next() {
    if (throws_) throw std::runtime_error("matcher failed");
    const double s = scores_[std::min(calls_, scores_.size() - 1)];
    ++calls_;
    return s;
  }

  std::vector<double> scores_;
  size_t calls_ = 0;
  std::string doc_type_;
  std::map<std::string, vl::tpl::ZoneBand> zones_;
  bool throws_ = false;
};

// scores is a JSON array literal and type becomes doc_type. The number, data, mrz and photo zones
// are always written and sign only on request; the closing "}}" ends the zones object and then the
// file.
std::string Matcher(const std::string& scores, const std::string& type, bool sign = true) {
  return R"({"type": "psp_test_fake", "scores": )" + scores + R"(, "doc_type": ")" + type +
         R"(", "zones": {"number": [10, 20, 13, 24, 7], "data": [0, 30, 90, 30, 20],
           "mrz": [0, 40, 90, 40, 8], "photo": [5, 5, 25, 5, 30])" +
         (sign ? R"(, "sign": [40, 5, 60, 5, 10])" : "") + "}}";
}

class TplRecognizerTest : public testing::Test {
 protected:
  // The registry is global, so one registration serves every test in the suite.
  static void SetUpTestSuite() {
    vl::tpl::GetTplMatcherRegistry()["psp_test_fake"] = std::make_unique<FakeTplMatcher>();
  }

  // A recogniser over the matcher files a.json, b.json, c.json ... in order.
  std::unique_ptr<psp::TplRecognizer> Make(const std::vector<std::string>& matchers,
                                           const std::string& mode) {
    // Files go to cfg/tpl/<letter>.json, while the config lists "tpl/<letter>.json" relative to
    // the folder root "cfg". mode is a raw JSON member spliced into the object, e.g. "stream":
    // false.
    std::map<std::string, std::string> files;
    std::string paths;
    for (size_t i = 0; i < matchers.size(); ++i) {
      const std::string name = std::string(1, static_cast<char>('a' + i)) + ".json";
      files["cfg/tpl/" + name] = matchers[i];
      paths += (i ? ", \"tpl/" : "\"tpl/") + name + "\"";
    }
    // Kept in the fixture so the folder lives for the whole test; each Make call replaces the
    // previous one.
    folder_ = std::make_unique<zv_test::MemoryFolder>(files, "cfg");
    zv_test::Json node(R"({"tpl_paths": [)" + paths + "], " + mode + "}");
    return std::make_unique<psp::TplRecognizer>(node.Root(), folder_->path);
  }

  std::unique_ptr<zv_test::MemoryFolder> folder_;
  // Zero-initialised image handed to every Match and warp; the fake never reads it.
  RaxImg image_{};
};

TEST_F(TplRecognizerTest, WithoutTemplatesNothingMatches) {
  // A tpl_paths that is not an array yields no templates, unlike a non-string element, which fails
  // configuration in the last test. Match still returns 0 and adds exactly one entry to info.
  for (const char* mode : {R"({"stream": true})", R"({"tpl_paths": 5})", "{}"}) {
    SCOPED_TRACE(mode);
    zv_test::Json node(mode);
    psp::TplRecognizer tpl(node.Root(), zv_test::Files({}));
    tpl.InitSession();
    vl::ocr::ConfidenceInfo info;
    EXPECT_EQ(tpl.Match(&image_, info, nullptr, ""), 0);
    EXPECT_EQ(tpl.GetMatchCount(), 0);
    EXPECT_EQ(info.GetSize(), 1u);
  }
}

TEST_F(TplRecognizerTest, BatchRanksEveryTemplate) {
  auto tpl = Make({Matcher("[0.2]", "a"), Matcher("[0.9]", "b"), Matcher("[0.9]", "c")},
                  R"("stream": false)");
  vl::ocr::ConfidenceInfo info(vl::ocr::ConfidenceEntry("", "", 1.0, 0.5));
  EXPECT_EQ(tpl->Match(&image_, info, nullptr, ""), 0);  // outside a session
  EXPECT_EQ(tpl->GetMatchCount(), 0);

  tpl->InitSession();
  const vl::quad2<double> known({0, 0}, {1, 0}, {1, 1}, {0, 1});
  EXPECT_EQ(tpl->Match(&image_, info, &known, "page3"), 0);
  EXPECT_EQ(g_known_quad, &known);
  EXPECT_EQ(g_known_type, "page3");
  // Scores are ranked in descending order, and the tie between b and c keeps file order.
  ASSERT_EQ(tpl->GetMatchCount(), 3);
  const char* order[] = {"b", "c", "a"};
  const double scores[] = {0.9, 0.9, 0.2};
  for (int i = 0; i < 3; ++i) {
    psp::MatchResult result;
    ASSERT_EQ(tpl->GetMatchResult(result, i), 0);
    EXPECT_EQ(result.type, order[i]);
    EXPECT_EQ(result.score, scores[i]);
  }
  // The recognizer, not the matcher, writes this entry (type ""). Its value is the top score 0.9,
  // and the expected confidence 0.45 equals 0.9 times the 0.5 confidence of the entry info started
  // with.
  ASSERT_EQ(info.GetSize(), 2u);
  EXPECT_EQ(info.GetLastEntry().family, "TplMatcher");
  EXPECT_EQ(info.GetLastEntry().type, "");
  EXPECT_EQ(info.GetLastEntry().value, 0.9);
  EXPECT_DOUBLE_EQ(info.GetLastEntry().confidence, 0.45);

  // A failed lookup resets result: the 7 placed in score comes back as 0.
  psp::MatchResult result;
  result.score = 7;
  EXPECT_EQ(tpl->GetMatchResult(result, 3), -1);
  EXPECT_EQ(result.score, 0.0);
  EXPECT_EQ(tpl->GetMatchResult(result, -1), -1);

  // Ending the session drops the ranked results.
  tpl->TerminateSession();
  EXPECT_EQ(tpl->GetMatchCount(), 0);
}

TEST_F(TplRecognizerTest, StreamSmoothsOneTemplatePerSnapshot) {
  // a: hit, hit, miss, then hit again; b: hit, miss.
  auto tpl = Make({Matcher("[1.0, 1.0, 0.0, 1.0]", "a"), Matcher("[0.5, 0.0]", "b")},
                  R"("stream": true, "alpha": 0.8)");
  // Each template's smoothed score is 0.2 times its previous value plus 0.8 times the new raw
  // score, starting from 0. A snapshot whose raw score is 0 reports no match, and the next
  // snapshot turns to the best remaining template: after b falls to 0.2 × 0.4 = 0.08, a's 0.192 is
  // higher.
  tpl->InitSession();
  struct Step {
    int count;
    const char* type;
    double score;
  };
  const Step steps[] = {
      {1, "a", 0.8},     // a hits: 0.8 * 1.0
      {1, "a", 0.96},    // a again: 0.2 * 0.8 + 0.8
      {0, "", 0.0},      // a misses: 0.192, the next snapshot tries b
      {1, "b", 0.4},     // b hits and is ranked first
      {0, "", 0.0},      // b misses; a (0.192) is next
      {1, "a", 0.8384},  // 0.2 * 0.192 + 0.8
  };
  for (size_t k = 0; k < sizeof(steps) / sizeof(steps[0]); ++k) {
    SCOPED_TRACE(k);
    vl::ocr::ConfidenceInfo info;
    ASSERT_EQ(tpl->Match(&image_, info, nullptr, ""), 0);
    EXPECT_EQ(info.GetLastEntry().type, "fake");  // the matcher writes its own entry
    ASSERT_EQ(tpl->GetMatchCount(), steps[k].count);
    psp::MatchResult result;
    // Preset so the test can see that a failed lookup clears type to "" and a successful one
    // overwrites it.
    result.type = "stale";
    EXPECT_EQ(tpl->GetMatchResult(result, 0), steps[k].count ? 0 : -1);
    EXPECT_EQ(result.type, steps[k].type);
    EXPECT_NEAR(result.score, steps[k].score, 1e-12);
    // Only one template is reported per snapshot, so index 1 always fails.
    EXPECT_EQ(tpl->GetMatchResult(result, 1), -1);
    EXPECT_EQ(result.type, "");
  }
}

TEST_F(TplRecognizerTest, ZonesSizesAndWarps) {
  auto tpl = Make({Matcher("[0.7]", "page2", /*sign=*/false)}, R"("stream": false)");
  tpl->InitSession();
  vl::ocr::ConfidenceInfo info;
  ASSERT_EQ(tpl->Match(&image_, info, nullptr, ""), 0);

  psp::MatchResult result;
  ASSERT_EQ(tpl->GetMatchResult(result, 0), 0);
  // The quadrangles come from the matcher: GetDocQuad for the page, BandToQuad of each band for
  // the zones, and a default quad for sign, which this file omits.
  EXPECT_EQ(result.document_quadrangle, vl::quad2<double>({1, 1}, {99, 1}, {99, 49}, {1, 49}));
  EXPECT_EQ(result.number_quadrangle, vl::tpl::BandToQuad({10, 20, 13, 24, 7}));
  EXPECT_EQ(result.data_quadrangle, vl::tpl::BandToQuad({0, 30, 90, 30, 20}));
  EXPECT_EQ(result.mrz_quadrangle, vl::tpl::BandToQuad({0, 40, 90, 40, 8}));
  EXPECT_EQ(result.photo_quadrangle, vl::tpl::BandToQuad({5, 5, 25, 5, 30}));
  EXPECT_EQ(result.sign_quadrangle, vl::quad2<double>());

  std::pair<int, int> size{-1, -1};
  // The expected (5, 7) matches the band's line length and height: (10, 20) to (13, 24) spans 3 by
  // 4, so it is 5 long, and the height is 7.
  ASSERT_EQ(tpl->GetZoneSize(size, "number", 0), 0);
  EXPECT_EQ(size, std::make_pair(5, 7));
  size = {-1, -1};
  EXPECT_EQ(tpl->GetZoneSize(size, "number", 1), -1);
  // A failed lookup leaves size untouched.
  EXPECT_EQ(size, std::make_pair(-1, -1));

  RaxImg out{};
  // For index 0 the extract calls return the fake's warp codes unchanged; indices beyond the
  // single match give -1.
  EXPECT_EQ(tpl->ExtractDocumentImage(&out, &image_, 0), 11);
  EXPECT_EQ(tpl->ExtractZoneImage(&out, "data", &image_, 0), 12);
  EXPECT_EQ(tpl->ExtractZoneImage(&out, "data", &image_, 1), -1);
  EXPECT_EQ(tpl->ExtractDocumentImage(&out, &image_, 2), -1);
  // The number band starts at (10, 20) with height 7: y0 - 7 / 2 = 17.
  EXPECT_EQ(tpl->GetZoneRegionImage(&out, {1, 2, 30, 8}, "number", &image_, 0), 13);
  // x is the band's x0 of 10 plus the rect's 1, and y is 17 plus 2; width and height pass through.
  EXPECT_EQ(g_warped_rect, (vl::rect2<int>{11, 19, 30, 8}));
  EXPECT_EQ(tpl->GetZoneRegionImage(&out, {1, 2, 30, 8}, "number", &image_, 1), -1);
}

TEST_F(TplRecognizerTest, FailuresOfConfigurationAndMatching) {
  // good.json is valid, while bad.json names a matcher type that was never registered.
  zv_test::MemoryFolder folder({{"cfg/good.json", Matcher("[1]", "a")},
                                {"cfg/bad.json", R"({"type": "no_such_matcher"})"}},
                               "cfg");
  // The configs fail through a missing file, an unknown type, a non-string path, a non-boolean
  // stream and a non-numeric alpha; all surface as the same runtime_error message.
  for (const char* node : {R"({"tpl_paths": ["good.json", "missing.json"]})",
                           R"({"tpl_paths": ["good.json", "bad.json"]})",
                           R"({"tpl_paths": [3]})", R"({"stream": 1})", R"({"alpha": "x"})"}) {
    SCOPED_TRACE(node);
    zv_test::Json settings(node);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { psp::TplRecognizer(settings.Root(), folder.path); }),
              "Failed to configure TplRecognizer");
  }

  std::string throwing = Matcher("[1]", "a");
  // Inserting at index 1, after the opening brace, makes "throw": true the first member.
  throwing.insert(1, R"("throw": true, )");
  for (const char* mode : {R"("stream": false)", R"("stream": true)"}) {
    SCOPED_TRACE(mode);
    auto tpl = Make({throwing}, mode);
    tpl->InitSession();
    vl::ocr::ConfidenceInfo info;
    // A matcher exception turns into a -1 return instead of propagating.
    EXPECT_EQ(tpl->Match(&image_, info, nullptr, ""), -1);
    psp::MatchResult result;
    // Batch mode still ranks its one template; stream mode has no match.
    const bool stream = std::string(mode).find("true") != std::string::npos;
    EXPECT_EQ(tpl->GetMatchResult(result, 0), stream ? -1 : 0);
  }
}

}  // namespace
