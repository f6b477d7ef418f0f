#include "mrz/engine/mrz_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tbb/parallel_for.h>

#include "tests/mrz/engine/engine_fixture.h"

namespace {

using mrz_engine_test::DrawTd3Frame;
using mrz_engine_test::EngineFiles;
using mrz_engine_test::EngineOptions;
using mrz_engine_test::Frame;
using mrz_engine_test::ImageOf;
using mrz_engine_test::Recorder;
using mrz_engine_test::Td3Session;
using mrz_engine_test::TempFolder;
using Lines = std::vector<std::vector<vl::rect2<int>>>;

int Year2017() { return 2017; }

// An engine built from the fixture's files loaded through the folder form.
MrzEngine FolderEngine(const EngineOptions& options = {}) {
  TempFolder folder(EngineFiles(options));
  const std::unique_ptr<MrzEngineConfig> config =
      LoadMrzEngineConfig(folder / "mrzcore_engine.json");
  return MrzEngine(*config, Year2017);
}

std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const MrzException& e) {
    return e.GetMessage();
  }
  return "(no error)";
}

// Every field the specimen carries, as the engine must report it.
void ExpectSpecimen(const MrzResult& r) {
  EXPECT_EQ(r.GetLines(), mrz_test::kTd3);
  EXPECT_EQ(r.GetDocType().GetText(), "Passport");
  EXPECT_EQ(r.GetDocTypeCode().GetText(), "P<");
  EXPECT_EQ(r.GetSecondName().GetText(), "ERIKSSON");
  EXPECT_EQ(r.GetFirstName().GetText(), "ANNA MARIA");
  EXPECT_EQ(r.GetGender().GetText(), "F");
  EXPECT_EQ(r.GetNationality().GetText(), "UTO");
  EXPECT_EQ(r.GetCountry().GetText(), "UTO");
  EXPECT_EQ(r.GetNumber().GetText(), "L898902C3");
  EXPECT_EQ(r.GetOptData2().GetText(), "ZE184226B");
  const MrzDate birth = r.GetBirthDate().GetDate();
  EXPECT_EQ(birth.day, 12);
  EXPECT_EQ(birth.month, 8);
  EXPECT_EQ(birth.year, 1974);
  EXPECT_EQ(r.GetExpiryDate().GetText(), "15 4 2012");
  for (const MrzField* f : {&r.GetNumber(), &r.GetGender(), &r.GetDocTypeCode()})
    EXPECT_TRUE(f->IsAccepted()) << f->GetText();
  EXPECT_TRUE(r.ComputeCompositeCheckDigit());
  ASSERT_EQ(r.GetLineChars().size(), 2u);
  EXPECT_EQ(r.GetLineChars()[0].size(), 44u);
}

// Every reported rectangle holds its glyph's centre and centres on it to
// two pixels (cells run from the gap before a glyph to the gap after it).
void ExpectOnGlyphs(const Lines& got, const Lines& glyphs) {
  ASSERT_EQ(got.size(), glyphs.size());
  for (size_t l = 0; l < got.size(); ++l) {
    ASSERT_EQ(got[l].size(), glyphs[l].size()) << "line " << l;
    for (size_t i = 0; i < got[l].size(); ++i) {
      const vl::rect2<int>& r = got[l][i];
      const vl::rect2<int>& g = glyphs[l][i];
      EXPECT_NEAR(r.x + r.width / 2.0, g.x + g.width / 2.0, 2.0) << l << "," << i;
      EXPECT_NEAR(r.y + r.height / 2.0, g.y + g.height / 2.0, 2.0) << l << "," << i;
      EXPECT_LE(r.x, g.x + g.width / 2);
      EXPECT_GE(r.x + r.width, g.x + g.width / 2);
    }
  }
}

TEST(MrzEngine, ReadsTheDrawnSpecimenFromFolderAndZip) {
  const Frame frame = DrawTd3Frame();
  const std::string zip = mrz_engine_test::EngineZip();
  TempFolder folder({{"engine.zip", zip}});
  struct Form {
    const char* name;
    std::function<std::unique_ptr<MrzEngineConfig>()> load;
  };
  const Form forms[] = {
      {"zip file", [&] { return LoadMrzEngineConfig(folder / "engine.zip"); }},
      {"zip buffer", [&] { return LoadMrzEngineConfigFromZipBuffer(zip); }},
      {"zip named inside a bundle",
       [&] {
         // The settings archive is itself a member of an outer archive.
         const std::string outer = zv_test::BuildZip({{"engines/mrz.zip", zip}});
         auto bundle = std::make_shared<vl::utils::ZipFileLoader>(outer.data(), outer.size(), "");
         return LoadMrzEngineConfig(vl::utils::FilePath(bundle, "engines/mrz.zip"));
       }},
  };
  std::unique_ptr<MrzEngine> folder_engine(new MrzEngine(FolderEngine()));
  std::vector<std::pair<std::string, std::unique_ptr<MrzEngine>>> engines;
  engines.emplace_back("folder", std::move(folder_engine));
  for (const Form& form : forms) {
    std::unique_ptr<MrzEngineConfig> config = form.load();
    engines.emplace_back(form.name, std::make_unique<MrzEngine>(*config, Year2017));
    config.reset();  // the engine keeps what it needs
  }
  for (auto& named : engines) {
    SCOPED_TRACE(named.first);
    MrzEngine& engine = *named.second;
    Recorder recorder;
    double aspect = 0.0;
    const MrzSessionSettings session = Td3Session();
    engine.InitSession(&recorder, &aspect, &session);
    EXPECT_DOUBLE_EQ(aspect, 1344.0 / 140.0);
    engine.Process(ImageOf(frame.image, frame.zone));
    EXPECT_EQ(recorder.log,
              (std::vector<std::string>{"segmentation", "rectangles", "result final"}));
    ASSERT_EQ(recorder.results.size(), 1u);
    ExpectSpecimen(recorder.results[0]);
    // The region lies far from 0, 0: rectangles come in frame coordinates.
    ExpectOnGlyphs(recorder.segmentations.at(0), frame.glyphs);
    EXPECT_EQ(recorder.result_rectangles.at(0), recorder.segmentations.at(0));
    EXPECT_EQ(engine.TerminateSession(), 0);
  }
}

// What OnCellsRead hands over, copied while the work image is valid: its
// size and channels, the cells, the characters read in them and the
// darkest grey of each cell.
class CellRecorder : public Recorder {
 public:
  void OnCellsRead(const MrzImage& work, const Lines& lines,
                   const std::vector<std::string>& best) override {
    channels = work.channels;
    width = work.width;
    height = work.height;
    cells = lines;
    read = best;
    darkest.clear();
    for (const auto& line : lines)
      for (const vl::rect2<int>& r : line) {
        int low = 255;
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, work.height); ++y)
          for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, work.width); ++x)
            low = std::min<int>(low, work.data[y * work.stride + x]);
        darkest.push_back(low);
      }
    ++calls;
  }
  int calls = 0, channels = 0, width = 0, height = 0;
  Lines cells;
  std::vector<std::string> read;
  std::vector<int> darkest;
};

TEST(MrzEngine, ReportsTheCellsItReadInTheWorkImage) {
  const Frame frame = DrawTd3Frame();
  MrzEngine engine = FolderEngine();
  CellRecorder recorder;
  const MrzSessionSettings session = Td3Session();
  engine.InitSession(&recorder, nullptr, &session);
  engine.Process(ImageOf(frame.image, frame.zone));
  ASSERT_EQ(recorder.results.size(), 1u);
  ASSERT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.channels, 1);
  // The clean specimen reads as it stands before any correction.
  EXPECT_EQ(recorder.read, mrz_test::kTd3);
  ASSERT_EQ(recorder.cells.size(), 2u);
  for (size_t l = 0; l < 2; ++l) {
    ASSERT_EQ(recorder.cells[l].size(), 44u);
    for (const vl::rect2<int>& r : recorder.cells[l]) {
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.x + r.width, recorder.width);
      EXPECT_LE(r.y + r.height, recorder.height);
    }
  }
  // In the work image's coordinates every cell holds ink; the frame's
  // coordinates would fall outside it.
  for (size_t i = 0; i < recorder.darkest.size(); ++i) EXPECT_LT(recorder.darkest[i], 128) << i;
  EXPECT_NE(recorder.cells, recorder.segmentations.at(0));
  EXPECT_EQ(engine.TerminateSession(), 0);
}

// A field read unsurely is read again from a neighbouring cut of the zone
// before the reading is accepted. A steady reading comes back the same and
// is accepted as it stands, and the neighbour's reading is never reported:
// one reading's cells, one result.
TEST(MrzEngine, AnUnsureFieldThatReadsTheSameFromANeighbouringCutIsAccepted) {
  const Frame frame = DrawTd3Frame();
  // The number's first 8 (line 1, position 1) with its three left-hand dots
  // half inked: between an 8 and a B, read as an 8 well under 0.9.
  zv_test::TestImage picture = frame.image;
  const vl::rect2<int>& eight = frame.glyphs[1][1];
  for (const int row : {0, 3, 6})
    for (int y = 0; y < mrz_engine_test::kGlyphScale; ++y)
      for (int x = 0; x < mrz_engine_test::kGlyphScale; ++x)
        for (int c = 0; c < 3; ++c)
          picture.Set<uint8_t>(eight.x + x, eight.y + row * mrz_engine_test::kGlyphScale + y, c,
                               static_cast<uint8_t>((mrz_engine_test::kPaper + mrz_engine_test::kInk) / 2 + 4));
  MrzEngine engine = FolderEngine();
  CellRecorder recorder;
  const MrzSessionSettings session = Td3Session();
  engine.InitSession(&recorder, nullptr, &session);
  // The zone is the region: its neighbouring cuts reach past the region's
  // edge, which the cut fills.
  engine.Process(ImageOf(picture, frame.zone));
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"segmentation", "rectangles", "result final"}));
  EXPECT_EQ(recorder.calls, 1);
  ASSERT_EQ(recorder.results.size(), 1u);
  ExpectSpecimen(recorder.results[0]);
  const MrzField& number = recorder.results[0].GetNumber();
  ASSERT_GE(number.GetChars().size(), 2u);
  ASSERT_FALSE(number.GetChars()[1].GetVariants().empty());
  EXPECT_EQ(number.GetChars()[1].GetVariants()[0].GetChar(), '8');
  EXPECT_LT(number.GetChars()[1].GetVariants()[0].GetConfidence(), 0.9);
  EXPECT_TRUE(number.IsAccepted());
  EXPECT_EQ(engine.TerminateSession(), 0);
}

TEST(MrzEngine, FinalFlagCountsResultsSinceSessionStart) {
  MrzEngine engine = FolderEngine([] {
    EngineOptions o;
    o.integrations_count = 3;
    return o;
  }());
  const Frame frame = DrawTd3Frame();
  const Frame blank = DrawTd3Frame({});
  const MrzSessionSettings session = Td3Session();
  Recorder recorder;
  engine.InitSession(&recorder, nullptr, &session);
  for (const Frame* f : {&frame, &frame, &blank, &frame, &frame})
    engine.Process(ImageOf(f->image, f->zone));
  std::vector<std::string> finals;
  for (const std::string& e : recorder.log)
    if (e.rfind("result", 0) == 0 || e.rfind("rejected", 0) == 0) finals.push_back(e);
  // The rejected blank frame does not count.
  EXPECT_EQ(finals, (std::vector<std::string>{"result", "result",
                                               "rejected: rejected at segmentation phase",
                                               "result final", "result final"}));
  // A new session counts from zero again.
  Recorder again;
  engine.InitSession(&again, nullptr, &session);
  engine.Process(ImageOf(frame.image, frame.zone));
  EXPECT_EQ(again.log.back(), "result");

  // With a count of 1 the very first result is final.
  MrzEngine once = FolderEngine();
  Recorder first;
  once.InitSession(&first, nullptr, &session);
  once.Process(ImageOf(frame.image, frame.zone));
  EXPECT_EQ(first.log.back(), "result final");
}

TEST(MrzEngine, EachCheckRejectsWithItsReason) {
  // Two lines of the zone's shape that no MRZ type accepts.
  const std::vector<std::string> digits = {std::string(44, '7'), std::string(44, '3')};
  struct Case {
    const char* name;
    std::function<void(EngineOptions&)> change;
    std::vector<std::string> lines;
    std::string reason;
  };
  const Case cases[] = {
      {"blank zone", [](EngineOptions&) {}, {}, "rejected at segmentation phase"},
      {"blank zone, second pass", [](EngineOptions& o) { o.do_second_pass = true; }, {},
       "rejected at segmentation phase"},
      {"focus below the threshold", [](EngineOptions& o) { o.focus_threshold = 256; },
       mrz_test::kTd3, "rejected by focus score threshold"},
      {"irregular rectangles", [](EngineOptions& o) { o.segm_dev_thresh = 0.0; }, mrz_test::kTd3,
       "rejected by rectangles sanity check"},
      {"no MRZ type", [](EngineOptions&) {}, digits,
       "rejected in postprocessing phase: unknown mrz type"},
      {"too few accepted fields", [](EngineOptions& o) { o.salient_fields_threshold = 5; },
       mrz_test::kTd3, "rejected by result field sanity check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineOptions options;
    c.change(options);
    MrzEngine engine = FolderEngine(options);
    const Frame frame = DrawTd3Frame(c.lines);
    Recorder recorder;
    const MrzSessionSettings session = Td3Session();
    engine.InitSession(&recorder, nullptr, &session);
    engine.Process(ImageOf(frame.image, frame.zone));
    ASSERT_GE(recorder.log.size(), 2u);
    EXPECT_EQ(recorder.log[recorder.log.size() - 2], "processed");
    EXPECT_EQ(recorder.log.back(), "rejected: " + c.reason);
    EXPECT_TRUE(recorder.results.empty());
  }
  // With the second pass on, the better of the two cuts still reads.
  EngineOptions second;
  second.do_second_pass = true;
  MrzEngine engine = FolderEngine(second);
  const Frame frame = DrawTd3Frame();
  Recorder recorder;
  const MrzSessionSettings session = Td3Session();
  engine.InitSession(&recorder, nullptr, &session);
  engine.Process(ImageOf(frame.image, frame.zone));
  ASSERT_EQ(recorder.results.size(), 1u);
  ExpectSpecimen(recorder.results[0]);
  ExpectOnGlyphs(recorder.segmentations.at(0), frame.glyphs);
}

TEST(MrzEngine, ACutRejectedByTheChecksTriesTheNextLayout) {
  // A passport layout for a print half as high comes first: its cells cut
  // the glyphs short, that reading is rejected, and the layout after it
  // reads the zone.
  EngineOptions options;
  options.leading_layouts =
      R"({"nLines": 2, "nGaps": 45, "htChar": 4, "wdChar": 5, "wdGap": 2, "realHtCell": 20,
          "gapLine": 12, "gapDelta": 2, "garbageTolerance": 3, "standard_width": )" +
      std::to_string(mrz_engine_test::kTd3ZoneWidth) +
      R"(, "lambda1": 0, "lambda2": 0, "name": "INOPASSPORT"})";
  MrzEngine engine = FolderEngine(options);
  const Frame frame = DrawTd3Frame();
  const MrzSessionSettings session = Td3Session();
  Recorder recorder;
  engine.InitSession(&recorder, nullptr, &session);
  engine.Process(ImageOf(frame.image, frame.zone));
  ASSERT_EQ(recorder.segmentations.size(), 2u);
  EXPECT_NE(recorder.segmentations[0], recorder.segmentations[1]);
  EXPECT_EQ(recorder.log.back(), "result final");
  ASSERT_EQ(recorder.results.size(), 1u);
  ExpectSpecimen(recorder.results[0]);
  ExpectOnGlyphs(recorder.segmentations[1], frame.glyphs);

  // A layout that repeats an earlier one's geometry for another enabled
  // type is not cut again after the first cut's rejection; with its own
  // type alone it is the one that cuts.
  EngineOptions twins;
  twins.extra_subtypes = {
      {"MRV_A", "2, 44, " + std::to_string(mrz_engine_test::kTd3ZoneWidth) + ", 140"}};
  MrzEngine twin_engine = FolderEngine(twins);
  const Frame digits = DrawTd3Frame({std::string(44, '7'), std::string(44, '3')});
  MrzSessionSettings both = Td3Session();
  const bool on = true;
  both.SetMrvaEnabled(on);
  MrzSessionSettings visa;
  visa.SetMrvaEnabled(on);
  for (const MrzSessionSettings* s : {&both, &visa}) {
    Recorder twin;
    twin_engine.InitSession(&twin, nullptr, s);
    twin_engine.Process(ImageOf(digits.image, digits.zone));
    EXPECT_EQ(twin.segmentations.size(), 1u);
    EXPECT_EQ(twin.log.back(), "rejected: rejected in postprocessing phase: unknown mrz type");
  }
}

TEST(MrzEngine, OrientationTurnsThePictureBeforeTheRegionApplies) {
  MrzEngine engine = FolderEngine();
  const Frame frame = DrawTd3Frame();
  const MrzSessionSettings session = Td3Session();
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    // Turned back by k quarter turns, the frame is upright again, and the
    // region and every rectangle are in the upright frame's coordinates.
    const zv_test::TestImage turned = mrz_engine_test::Turned(frame.image, 4 - k);
    Recorder recorder;
    engine.InitSession(&recorder, nullptr, &session);
    engine.Process(ImageOf(turned, frame.zone, k));
    ASSERT_EQ(recorder.results.size(), 1u);
    ExpectSpecimen(recorder.results[0]);
    ExpectOnGlyphs(recorder.result_rectangles.at(0), frame.glyphs);
  }
}

TEST(MrzEngine, ServerModeReportsRectanglesInFrameCoordinates) {
  EngineOptions options;
  options.server_mode = true;
  MrzEngine engine = FolderEngine(options);
  MrzSessionSettings session = Td3Session();
  const bool on = true;
  session.SetServerModeEnabled(on);

  // The region is twice the zone's height: the region itself, turned or
  // not, cuts the zone in half; the third half-height sub-window is the
  // zone.
  {
    const Frame frame = DrawTd3Frame();
    Recorder recorder;
    engine.InitSession(&recorder, nullptr, &session);
    const vl::rect2<int> roi(frame.zone.x, frame.zone.y - frame.zone.height, frame.zone.width,
                             2 * frame.zone.height);
    engine.Process(ImageOf(frame.image, roi));
    ASSERT_EQ(recorder.results.size(), 1u);
    EXPECT_EQ(recorder.log.back(), "result final");
    ExpectSpecimen(recorder.results[0]);
    ExpectOnGlyphs(recorder.result_rectangles.at(0), frame.glyphs);
  }
  // An upside-down zone reads in the second pass; its rectangles land on
  // the turned glyphs, the first line's at the foot of the zone.
  {
    const Frame frame = DrawTd3Frame(mrz_test::kTd3, /*upside_down=*/true);
    Recorder recorder;
    engine.InitSession(&recorder, nullptr, &session);
    engine.Process(ImageOf(frame.image, frame.zone));
    ASSERT_EQ(recorder.results.size(), 1u);
    ExpectSpecimen(recorder.results[0]);
    ExpectOnGlyphs(recorder.result_rectangles.at(0), frame.glyphs);
  }
}

TEST(MrzEngine, CallsOutsideASessionFailWithoutCallbacks) {
  MrzEngine engine = FolderEngine();
  const Frame frame = DrawTd3Frame();
  Recorder recorder;
  const std::string failed = "Failed to perform MRZ recognition: non-zero error code";
  EXPECT_EQ(MessageOf([&] { engine.Process(ImageOf(frame.image, frame.zone)); }), failed);
  const MrzSessionSettings session = Td3Session();
  engine.InitSession(&recorder, nullptr, &session);
  EXPECT_EQ(engine.TerminateSession(), 0);
  EXPECT_EQ(MessageOf([&] { engine.Process(ImageOf(frame.image, frame.zone)); }), failed);
  EXPECT_TRUE(recorder.log.empty());
}

TEST(MrzEngine, SessionGeometryFollowsTheEnabledTypes) {
  EngineOptions options;
  options.extra_subtypes = {{"TD_2", "2, 36, 1200, 140"}, {"NATIPASSPORT", "2, 44, 1400, 150"}};
  MrzEngine engine = FolderEngine(options);
  Recorder recorder;
  struct Case {
    const char* name;
    std::function<void(MrzSessionSettings&)> enable;
    double aspect;  // 0: the start fails
  };
  const bool on = true;
  const Case cases[] = {
      {"TD1 alone", [&](MrzSessionSettings& s) { s.SetTd1Enabled(on); }, 960.0 / 188.0},
      {"MRP and TD2 share a height: the wider width",
       [&](MrzSessionSettings& s) {
         s.SetTd2Enabled(on);
         s.SetMrpEnabled(on);
       },
       1344.0 / 140.0},
      {"MRP and TD1 heights differ", [&](MrzSessionSettings& s) {
         s.SetMrpEnabled(on);
         s.SetTd1Enabled(on);
       },
       0.0},
      {"a type without its subtype", [&](MrzSessionSettings& s) { s.SetCnisEnabled(on); }, 0.0},
      {"M3Z and MRP heights differ",
       [&](MrzSessionSettings& s) {
         s.SetM3zEnabled(on);
         s.SetMrpEnabled(on);
       },
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrzSessionSettings s;
    c.enable(s);
    double aspect = -1.0;
    if (c.aspect == 0.0) {
      EXPECT_EQ(MessageOf([&] { engine.InitSession(&recorder, &aspect, &s); }),
                "Could not initialize session");
      EXPECT_EQ(aspect, -1.0);
    } else {
      engine.InitSession(&recorder, &aspect, &s);
      EXPECT_DOUBLE_EQ(aspect, c.aspect);
    }
  }
}

// A refused start keeps the running session's reporter, so no callback of
// a later snapshot reaches the refused one. The refused type selection itself
// stays in force (the session's settings are copied before they are
// judged), so that snapshot fails until a start succeeds.
TEST(MrzEngine, RefusedStartKeepsTheRunningReporter) {
  MrzEngine engine = FolderEngine();
  const Frame frame = DrawTd3Frame();
  Recorder first, second;
  const MrzSessionSettings session = Td3Session();
  engine.InitSession(&first, nullptr, &session);
  engine.Process(ImageOf(frame.image, frame.zone));
  const size_t before = first.log.size();
  const MrzSessionSettings none;
  EXPECT_EQ(MessageOf([&] { engine.InitSession(&second, nullptr, &none); }),
            "Could not initialize session");
  EXPECT_EQ(MessageOf([&] { engine.Process(ImageOf(frame.image, frame.zone)); }),
            "Failed to perform MRZ recognition: non-zero error code");
  EXPECT_TRUE(second.log.empty());
  EXPECT_EQ(first.log.size(), before);
  engine.InitSession(&second, nullptr, &session);
  engine.Process(ImageOf(frame.image, frame.zone));
  EXPECT_EQ(second.log.back(), "result final");
  EXPECT_EQ(first.log.size(), before);
}

// Throws what it is given from OnResult.
class Thrower : public StreamReporterInterface {
 public:
  explicit Thrower(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  void OnResult(const MrzResult&, bool) override { thrower_(); }

 private:
  std::function<void()> thrower_;
};

TEST(MrzEngine, EveryFacadeErrorText) {
  TempFolder folder([] {
    std::map<std::string, std::string> files = EngineFiles();
    files["broken.json"] = "{ not json";
    return files;
  }());
  TempFolder zip_folder({{"no_settings.zip", zv_test::BuildZip({{"other.json", "{}"}})},
                         {"engine.zip", mrz_engine_test::EngineZip()}});
  MrzEngine engine = FolderEngine();
  MrzEngine moved = FolderEngine();
  MrzEngine taken(std::move(moved));
  const Frame frame = DrawTd3Frame();
  const MrzSessionSettings session = Td3Session();
  Recorder recorder;
  MrzSessionSettings server = Td3Session();
  const bool on = true;
  server.SetServerModeEnabled(on);
  std::vector<uint8_t> pixels(100 * 300, 128);
  auto small = [&](int width, int stride, int size, int orientation) {
    MrzImage m;
    m.data = pixels.data();
    m.width = width;
    m.height = 10;
    m.channels = 3;
    m.stride = stride;
    m.size = size;
    m.roi = vl::rect2<int>(0, 0, 5, 5);
    m.orientation = orientation;
    return m;
  };
  auto in_session = [&](StreamReporterInterface* reporter, MrzImage image) {
    engine.InitSession(reporter, nullptr, &session);
    engine.Process(image);
  };
  Thrower standard([] { throw std::runtime_error("boom"); });
  Thrower other([] { throw 42; });
  Thrower own([] { throw MrzException("the client's own"); });
  const MrzImage whole = ImageOf(frame.image, frame.zone);
  const std::string bad_image = "Failed to process image.";

  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const std::string upper = folder / "mrzcore_engine.JSON";
  const Case cases[] = {
      {"upper-case extension", [&] { LoadMrzEngineConfig(upper); },
       "Failed to configure internal settings: unsupported file extension " + upper},
      {"no extension", [&] { LoadMrzEngineConfig(folder.path()); },
       "Failed to configure internal settings: unsupported file extension " + folder.path()},
      {"missing file", [&] { LoadMrzEngineConfig(folder / "absent.json"); },
       "Failed to read configuration: unknown error"},
      {"zip without settings", [&] { LoadMrzEngineConfig(zip_folder / "no_settings.zip"); },
       "Failed to read configuration: unknown error"},
      {"settings that are no JSON", [&] { LoadMrzEngineConfig(folder / "broken.json"); },
       "Failed to read configuration: unknown error"},
      {"zip buffer that is no zip", [&] { LoadMrzEngineConfigFromZipBuffer("PK not a zip"); },
       "Failed to read configuration from zip buffer: unknown error"},
      {"zip buffer without settings",
       [&] { LoadMrzEngineConfigFromZipBuffer(zv_test::BuildZip({{"a.json", "{}"}})); },
       "Failed to read configuration from zip buffer: unknown error"},
      {"start on a moved-from engine", [&] { moved.InitSession(&recorder, nullptr, &session); },
       "Internal error: m_reporterProxy is NULL"},
      {"no type enabled",
       [&] {
         const MrzSessionSettings none;
         engine.InitSession(&recorder, nullptr, &none);
       },
       "Could not initialize session"},
      {"no settings at all", [&] { engine.InitSession(&recorder, nullptr, nullptr); },
       "Could not initialize session"},
      {"no reporter", [&] { engine.InitSession(nullptr, nullptr, &session); },
       "Could not initialize session"},
      {"server mode without its section", [&] { engine.InitSession(&recorder, nullptr, &server); },
       "Could not initialize session"},
      {"process on a moved-from engine", [&] { moved.Process(whole); },
       "Recognizer is not initialized."},
      {"stride below the row", [&] { in_session(&recorder, small(100, 299, 2990, 0)); }, bad_image},
      {"buffer below height x stride",
       [&] { in_session(&recorder, small(100, 300, 2999, 0)); }, bad_image},
      {"negative width", [&] { in_session(&recorder, small(-1, 300, 3000, 0)); }, bad_image},
      {"negative stride", [&] { in_session(&recorder, small(10, -30, 3000, 0)); }, bad_image},
      {"height x stride beyond 32 bits",
       [&] {
         MrzImage m = small(100, 300, 3000, 0);
         m.height = 14316558;  // x 300 wraps to 104 in 32 bits
         in_session(&recorder, m);
       },
       bad_image},
      {"orientation 4", [&] { in_session(&recorder, small(100, 300, 3000, 4)); }, bad_image},
      {"an empty picture cannot turn", [&] { in_session(&recorder, small(0, 0, 0, 1)); },
       "Failed to rotate image"},
      {"region beyond the picture",
       [&] {
         MrzImage m = whole;
         m.roi.width = mrz_engine_test::kFrameWidth;
         in_session(&recorder, m);
       },
       "Failed to perform MRZ recognition: non-zero error code"},
      {"a callback's standard exception", [&] { in_session(&standard, whole); },
       "Failed to perform MRZ recognition: (standard-derived) exception caught: boom"},
      {"a callback's other exception", [&] { in_session(&other, whole); },
       "Failed to perform MRZ recognition: unknown exception caught"},
      {"a callback's MrzException passes", [&] { in_session(&own, whole); },
       "the client's own"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.call), c.message) << c.name;

  // Stride 300 with exactly 300 x height bytes passes the check.
  EXPECT_EQ(MessageOf([&] { in_session(&recorder, small(100, 300, 3000, 0)); }), "(no error)");
  // The engine stays usable after a failed snapshot.
  Recorder after;
  EXPECT_EQ(MessageOf([&] { in_session(&after, whole); }), "(no error)");
  EXPECT_EQ(after.log.back(), "result final");

  // Model files are read when the engine is built; their errors pass as
  // they are.
  std::map<std::string, std::string> files = EngineFiles();
  files.erase("glyphs.pb");
  TempFolder no_model(files);
  const std::unique_ptr<MrzEngineConfig> config =
      LoadMrzEngineConfig(no_model / "mrzcore_engine.json");
  EXPECT_THROW(MrzEngine broken(*config), std::runtime_error);
}

// Runs `body` and fails the test (instead of hanging it) when it does not
// finish within the limit.
void WithWatchdog(const std::function<void()>& body) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::minutes(5), [&] { return done; })) {
      ADD_FAILURE() << "deadlock: the engine did not finish";
      std::abort();
    }
  });
  body();
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
}

// Sends each call's callbacks to the log of the task that made the call:
// callbacks run on the calling thread.
class PerTaskRecorder : public StreamReporterInterface {
 public:
  explicit PerTaskRecorder(size_t tasks) : logs(tasks) {}
  static thread_local int current;
  void OnSegmentationResult(const Lines& lines) override {
    Log("segmentation " + std::to_string(lines.size()));
  }
  void OnResultRectangles(const Lines&) override { Log("rectangles"); }
  void OnSnapshotRejected(const std::string& reason) override { Log("rejected: " + reason); }
  void OnSnapshotProcessed() override { Log("processed"); }
  void OnResult(const MrzResult& result, bool final) override {
    Log(result.GetLines().empty() ? "no lines" : result.GetLines()[1]);
    Log(final ? "final" : "not final");
  }
  std::vector<std::vector<std::string>> logs;

 private:
  void Log(const std::string& event) { logs.at(static_cast<size_t>(current)).push_back(event); }
};
thread_local int PerTaskRecorder::current = 0;

TEST(MrzEngine, ConcurrentCallsFromOuterParallelTasks) {
  // The detector reads its key-point settings at each session start.
  TempFolder folder(EngineFiles());
  MrzEngine engine(*LoadMrzEngineConfig(folder / "mrzcore_engine.json"), Year2017);
  const Frame frame = DrawTd3Frame();
  constexpr int kTasks = 8;
  // With the region finder the detector's extractor waits on its arena; without
  // it the line reader waits on its own. Both under the engine's lock.
  for (bool finder : {true, false}) {
    SCOPED_TRACE(finder ? "region finder" : "reading");
    const MrzSessionSettings session = Td3Session(finder);
    ASSERT_TRUE(session.GetParallelLineRecognitionEnabled());
    const vl::rect2<int> roi =
        finder ? vl::rect2<int>(0, 0, mrz_engine_test::kFrameWidth, mrz_engine_test::kFrameHeight)
               : frame.zone;

    PerTaskRecorder serial(1);
    engine.InitSession(&serial, nullptr, &session);
    PerTaskRecorder::current = 0;
    engine.Process(ImageOf(frame.image, roi));
    ASSERT_FALSE(serial.logs[0].empty());

    PerTaskRecorder parallel(kTasks);
    engine.InitSession(&parallel, nullptr, &session);
    std::atomic<int> failures{0};
    WithWatchdog([&] {
      tbb::parallel_for(0, kTasks, [&](int task) {
        PerTaskRecorder::current = task;
        try {
          engine.Process(ImageOf(frame.image, roi));
        } catch (const MrzException&) {
          ++failures;
        }
      });
    });
    EXPECT_EQ(failures.load(), 0);
    for (int task = 0; task < kTasks; ++task)
      EXPECT_EQ(parallel.logs[task], serial.logs[0]) << task;
  }
}

}  // namespace
