/*
 * Tests the passport adapter end to end through RecognitionEngine bundles that each test writes
 * into its own temporary folder. The fixture builds a bundle description, the engine is
 * constructed from the bundle's path, Spawn opens a passport session with chosen options, and
 * Process feeds TestImage buffers to ProcessSnapshot. HostReporter records every callback as a
 * word in host.calls, so the expected strings pin down both the order and the number of reports.
 * WrongPixels and Pixels compare the returned spread images with the block pattern the snapshot
 * was drawn from, or with earlier results. Page state is shared, so SetUp resets it before each
 * test.
 */
#include "engine/adapters/passport_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/adapters/passport_internal2wrap.h"
#include "engine/adapters/recognition_engine.h"
#include "engine/api/sessions_watcher.h"
#include "buffer_cases.h"
#include "host_reporter.h"
#include "image/core/layout.h"
#include "passport/passport_engine.h"
#include "passport_spread.h"
#include "tests/support/error_of.h"
#include "tests/support/zip_bundle.h"

namespace {

using namespace vl::zorvek;
using psp_adapter_test::BlockColour;
using psp_adapter_test::Snapshot;
using zv_test::ErrorOf;
using zv_test::HostReporter;
using zv_test::TestImage;
namespace fs = std::filesystem;

using zv_test::WriteFile;

// Builds a bundle description with a single engine entry "passport" that points at path and
// enables one document type; lazy is written as a bare JSON literal, so
// Description("passport.zip", true) ends with "lazy_config": true}}}.
std::string Description(const std::string& path, bool lazy = false) {
  return R"({"common_options": {}, "engines": {"passport": {"type": "passport_engine", "path": ")" +
         path + R"(", "doctypes": ["rus.passport.national"], "options": {}, "lazy_config": )" +
         (lazy ? "true" : "false") + "}}}";
}

// The default session options; Spawn adds the "passport." prefix to each key before it sets the
// option.
const std::map<std::string, std::string> kSpreadImages = {{"extractTemplateImages", "true"},
                                                          {"extractFieldImages", "true"}};

// Counts the whole buffer, row padding included: a stride of 3000 and a height of 700 give 2100000
// bytes. The result is cast to 32 bits because ProcessSnapshot takes a uint32_t size.
uint32_t SizeOf(const TestImage& picture) {
  return static_cast<uint32_t>(picture.img.stride * picture.img.height);
}

// Without a region the session reads the whole picture, as the orientation test relies on.
RecognitionResult Process(RecognitionSession& session, const TestImage& picture,
                          ImageOrientation orientation = kOrientationUpright) {
  return session.ProcessSnapshot(picture.img.pScan0, SizeOf(picture), picture.width(),
                                 picture.height(), picture.img.stride, picture.channels(),
                                 orientation);
}

// The rectangle comes before the orientation. It is given in the coordinates of the turned picture
// and is clamped to that picture.
RecognitionResult Process(RecognitionSession& session, const TestImage& picture,
                          const Rectangle& roi,
                          ImageOrientation orientation = kOrientationUpright) {
  return session.ProcessSnapshot(picture.img.pScan0, SizeOf(picture), picture.width(),
                                 picture.height(), picture.img.stride, picture.channels(), roi,
                                 orientation);
}

// Built once on first use and shared by every test; the engine rejects it, so it serves as the
// "nothing found" snapshot.
const TestImage& White() {
  static const TestImage white = TestImage::Filled(TYP_UINT8, 1000, 700, 3, 0, 255);
  return white;
}

// Keeps the order in which the result's image map yields the names; tests compare the whole
// vector, so a change in that order fails them.
std::vector<std::string> ImageNames(const RecognitionResult& result) {
  std::vector<std::string> names;
  for (const auto& image : result.GetImageFields()) names.push_back(image.first);
  return names;
}

// at() throws when the name is absent, so a missing field fails the test instead of reading an
// empty image.
const Image& ImageOf(const RecognitionResult& result, const std::string& name) {
  return result.GetImageFields().at(name).image;
}

// Copies only width times channels bytes of each row and skips the stride padding, so images whose
// strides differ still compare equal by content. The 64-bit offset keeps y * stride from
// overflowing int.
std::vector<uint8_t> Pixels(const Image& image) {
  std::vector<uint8_t> out;
  for (int y = 0; y < image.height; ++y)
    out.insert(out.end(), image.data + static_cast<int64_t>(y) * image.stride,
               image.data + static_cast<int64_t>(y) * image.stride + image.width * image.channels);
  return out;
}

// The colour of channel c at (x, y) of the picture processed.
using Colour = std::function<uint8_t(int x, int y, int c)>;

// Compares a spread image with the region it was warped from: the matchers
// outline (0, 0) to (1000, 700) of the region at (ox, oy), of which rw x rh
// lies in the picture; beyond it the spread is white. Nearest neighbour
// takes pixel (X, Y) from the region at ((X + 0.5) * 1000 / W,
// (Y + 0.5) * 700 / H); samples within a pixel of a colour edge are skipped,
// since the warp computes positions in single precision.
int WrongPixels(const Image& image, int ox, int oy, int rw, int rh, const Colour& colour) {
  int wrong = 0;
  int compared = 0;
  // Keeps a sample coordinate only when it is more than a pixel from the region's far edge and
  // more than a pixel from any multiple of 10. For example, 25.3 passes, 30.4 (remainder 0.4) is
  // skipped, and 89.5 against an edge at 90 is skipped too.
  const auto clear = [](double v, int edge) {
    return std::fabs(v - edge) > 1.0 && std::fmod(v, 10.0) > 1.0 && std::fmod(v, 10.0) < 9.0;
  };
  // Samples every 7th row and every 5th column so that the comparison stays cheap on pictures
  // around 1000 pixels wide.
  for (int y = 0; y < image.height; y += 7) {
    // The centre of output row y mapped into page units: for a height of 743, row 0 gives 0.5 *
    // 700 / 743, about 0.47.
    const double sy = (y + 0.5) * psp_adapter_test::kPageHeight / image.height;
    // The edge test runs in picture coordinates (sy + oy against oy + rh), because the white
    // border starts where the clamped region ends.
    if (!clear(sy + oy, oy + rh)) continue;
    for (int x = 0; x < image.width; x += 5) {
      const double sx = (x + 0.5) * psp_adapter_test::kPageWidth / image.width;
      if (!clear(sx + ox, ox + rw)) continue;
      // The comparison is relative to the region: only the rw by rh part lies in the picture, and
      // samples past it must be pure white (255).
      const bool inside = sx < rw && sy < rh;
      for (int c = 0; c < image.channels; ++c) {
        const uint8_t expected =
            inside ? colour(ox + static_cast<int>(sx), oy + static_cast<int>(sy), c) : 255;
        wrong += image.data[static_cast<int64_t>(y) * image.stride + x * image.channels + c] !=
                 expected;
        ++compared;
      }
    }
  }
  // Guards against sampling so sparse that a count of zero wrong pixels would prove nothing.
  EXPECT_GT(compared, 1000);
  return wrong;
}

// By default the whole 1000 by 700 page at the origin is compared with BlockColour.
int WrongPixels(const Image& image, int ox = 0, int oy = 0, int rw = 1000, int rh = 700) {
  return WrongPixels(image, ox, oy, rw, rh, BlockColour);
}

// Expects the corners in the order top-left, top-right, bottom-right, bottom-left of a 1000 by 700
// box: x = 50, y = 40 gives (50,40), (1050,40), (1050,740), (50,740). Exact equality holds because
// every shift is a whole number.
void ExpectQuad(const Quadrangle& got, double x, double y) {
  const double xs[4] = {x, x + 1000, x + 1000, x};
  const double ys[4] = {y, y, y + 700, y + 700};
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(got.points[k].x, xs[k]) << "corner " << k;
    EXPECT_DOUBLE_EQ(got.points[k].y, ys[k]) << "corner " << k;
  }
}

class PassportAdapterTest : public ::testing::Test {
 protected:
  // ResetPages runs first so that page content changed by an earlier test cannot leak into this
  // one.
  void SetUp() override {
    psp_adapter_test::ResetPages();
    // The folder is named after the test, so tests never share files; remove_all first clears
    // whatever a run that aborted earlier left behind.
    dir_ = fs::current_path() /
           ("passportadapter_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A folder bundle naming "passport.json" in a folder, or an archive.
  std::string FolderBundle(bool zip, bool lazy = false) {
    // With zip set, every spread file goes into a single passport.zip; otherwise the files are
    // written loose under passport/.
    const auto files = psp_adapter_test::SpreadFiles();
    if (zip) {
      WriteFile(dir_ / "passport.zip", zv_test::BuildZip(files));
    } else {
      for (const auto& f : files) WriteFile(dir_ / "passport" / f.first, f.second);
    }
    // The description names the passport files by relative path, and these tests expect it to
    // resolve beside bundle.json.
    WriteFile(dir_ / "bundle.json",
              Description(zip ? "passport.zip" : "passport/passport.json", lazy));
    return (dir_ / "bundle.json").string();
  }

  // A zipped bundle holding the passport archive, or its plain files (read
  // through the bundle's own loader).
  std::string ZippedBundle(bool nested_zip) {
    // Each key is a path inside the outer archive, and zorvek.json holds the description. With
    // nested_zip the passport files sit in an archive inside the archive.
    const auto files = psp_adapter_test::SpreadFiles();
    std::map<std::string, std::string> members;
    if (nested_zip) {
      members["passport/passport.zip"] = zv_test::BuildZip(files);
      members["zorvek.json"] = Description("passport/passport.zip");
    } else {
      for (const auto& f : files) members["passport/" + f.first] = f.second;
      members["zorvek.json"] = Description("passport/passport.json");
    }
    const fs::path path = dir_ / (nested_zip ? "nested.zip" : "plain.zip");
    WriteFile(path, zv_test::BuildZip(members));
    return path.string();
  }

  static std::unique_ptr<RecognitionSession> Spawn(
      RecognitionEngine& engine, ResultReporterInterface* reporter,
      const std::map<std::string, std::string>& options = kSpreadImages) {
    // The settings object is released when Spawn returns, after the session has been spawned from
    // it.
    const std::unique_ptr<SessionSettings> settings(engine.CreateSessionSettings());
    settings->AddEnabledDocumentTypes("rus.passport.national");
    // Each option key is prefixed, so {"sessionTimeout", "0.0004"} becomes
    // "passport.sessionTimeout".
    for (const auto& option : options)
      settings->GetOptions()["passport." + option.first] = option.second;
    // reporter may be nullptr; several tests spawn without a host.
    return std::unique_ptr<RecognitionSession>(engine.SpawnSession(*settings, reporter));
  }

  fs::path dir_;
};

TEST_F(PassportAdapterTest, ReadsASpreadFromEveryBundleForm) {
  // The four forms are loose files in a folder, an archive in a folder, a zipped bundle with a
  // nested archive, and a zipped bundle with loose files.
  const std::string bundles[] = {FolderBundle(false), FolderBundle(true), ZippedBundle(true),
                                 ZippedBundle(false)};
  for (const std::string& bundle : bundles) {
    SCOPED_TRACE(bundle);
    // A fresh engine for each bundle, so that no form can borrow state from another.
    RecognitionEngine engine(bundle);
    HostReporter host;
    const auto session = Spawn(engine, &host);
    const TestImage picture = Snapshot(1000, 700, 3);
    const RecognitionResult result = Process(*session, picture);

    // One "matched" per page (page2 and page3), then one segmentation report and the final result;
    // each word is followed by a space.
    EXPECT_EQ(host.calls, "matched matched segmented processed ");
    EXPECT_EQ(result.GetDocumentType(), "rus.passport.national");
    EXPECT_FALSE(result.IsTerminal());
    EXPECT_EQ(result.StringFieldNames(),
              (std::vector<std::string>{"authority", "number", "series", "surname"}));
    EXPECT_EQ(result.GetStringField("authority").GetUtf8Value(), "ОВД");
    EXPECT_EQ(result.GetStringField("surname").GetUtf8Value(), "ИВАНОВ");
    EXPECT_EQ(result.GetStringField("number").GetUtf8Value(), "??????");
    ASSERT_EQ(host.matches.size(), 2u);
    EXPECT_EQ(host.matches[0][0].template_type, "page2");
    EXPECT_EQ(host.matches[1][0].template_type, "page3");
    // The host sees every match, but the result keeps only the match of the last page found.
    ASSERT_EQ(result.GetMatchResults().size(), 1u);  // the last match
    EXPECT_EQ(result.GetMatchResults()[0].template_type, "page3");

    EXPECT_EQ(ImageNames(result),
              (std::vector<std::string>{"birthDate", "birthPlace", "code", "full_document",
                                        "gender", "issueDate", "issuer", "name", "number",
                                        "page2", "page3", "secondName", "surname"}));
    struct Size {
      const char* name;
      int width, height;
    };
    // The full_document height of 1487 is the page2 height of 743 plus the page3 height of 744,
    // since the spread stacks the two pages.
    const Size sizes[] = {{"page2", 1056, 743},       {"page3", 1056, 744},
                          {"full_document", 1056, 1487}, {"number", 500, 125},
                          {"issuer", 930, 215},       {"birthPlace", 590, 220}};
    for (const Size& s : sizes) {
      SCOPED_TRACE(s.name);
      const ImageField& field = result.GetImageFields().at(s.name);
      EXPECT_TRUE(field.accepted);
      EXPECT_DOUBLE_EQ(field.confidence, 1.0);
      EXPECT_EQ(field.image.width, s.width);
      EXPECT_EQ(field.image.height, s.height);
      EXPECT_EQ(field.image.channels, 3);
    }
    // Both pages at the same angle: the whole spread is warped at once
    // over the composite of the two pages.
    EXPECT_EQ(WrongPixels(ImageOf(result, "page2")), 0);
    EXPECT_EQ(WrongPixels(ImageOf(result, "page3")), 0);
    EXPECT_EQ(WrongPixels(ImageOf(result, "full_document")), 0);
    // Field images are cut from the spread image.
    const Image& spread = ImageOf(result, "full_document");
    const Image& issuer = ImageOf(result, "issuer");
    int wrong = 0;
    // Compares each issuer row with the spread starting at row 115 and byte 35 * 3 (pixel column
    // 35 at 3 bytes per pixel); 930 * 3 bytes is the full width of the issuer image.
    for (int y = 0; y < 215; ++y)
      for (int x = 0; x < 930 * 3; ++x)
        wrong += issuer.data[static_cast<int64_t>(y) * issuer.stride + x] !=
                 spread.data[static_cast<int64_t>(115 + y) * spread.stride + 35 * 3 + x];
    EXPECT_EQ(wrong, 0);
  }
}

// The passport engine's drawn spread read through the public interface from
// a zipped bundle: it lies at (40, 30) of a larger white picture and the
// region given is its own rectangle. The MRZ and a printed line on each page
// are read, the MRZ fills the fields only it carries, the pages and the
// zones of their lines reach the host in picture coordinates, and the
// spread and field images come back.
TEST_F(PassportAdapterTest, ReadsADrawnSpreadInPictureCoordinates) {
  psp_test::DrawnSpread spread;
  std::map<std::string, std::string> members = {
      {"zorvek.json", Description("passport/passport.json")}};
  // Drops a four-character prefix from each file name so that the files land under passport/,
  // where the description points.
  for (const auto& f : spread.Use()) members["passport/" + f.first.substr(4)] = f.second;
  WriteFile(dir_ / "spread.zip", zv_test::BuildZip(members));

  constexpr int kLeft = 40, kTop = 30;
  // A one-channel 800 by 1200 picture; the drawn spread is copied in one byte per pixel at (kLeft,
  // kTop).
  TestImage picture = TestImage::Filled(TYP_UINT8, 800, 1200, 1, 0, 255);
  const RaxImg drawn = spread.Image();
  for (int y = 0; y < drawn.height; ++y)
    for (int x = 0; x < drawn.width; ++x)
      picture.img.pScan0[static_cast<int64_t>(y + kTop) * picture.img.stride + x + kLeft] =
          drawn.pScan0[static_cast<int64_t>(y) * drawn.stride + x];

  RecognitionEngine engine((dir_ / "spread.zip").string());
  HostReporter host;
  std::map<std::string, std::string> options = kSpreadImages;
  options["extractPhoto"] = "true";
  options["extractSignature"] = "true";
  const auto session = Spawn(engine, &host, options);
  // The region is exactly the drawn spread's rectangle, so every coordinate reported should be
  // shifted by (40, 30).
  const RecognitionResult result =
      Process(*session, picture, Rectangle{kLeft, kTop, drawn.width, drawn.height});

  // Unlike the block snapshot, this read is terminal, and the final report is marked as such.
  EXPECT_EQ(host.calls, "matched matched segmented processed(terminal) ");
  EXPECT_TRUE(result.IsTerminal());
  const std::map<std::string, std::string> expected = {
      {"mrz_line1", psp_test::SpecimenM3z()[0]}, {"mrz_line2", psp_test::SpecimenM3z()[1]},
      {"authority", "УФМС"},                      {"birthplace", "УФА"},
      {"series", "4508"},                         {"number", "123456"},
      {"surname", "ПЕТРОВА"},                     {"name", "АННА"},
      {"patronymic", "СЕРГЕЕВНА"},                {"gender", "ЖЕН."},
      {"birthdate", "05.03.1984"},                {"issue_date", "01.10.2016"},
      {"authority_code", "770-015"}};
  for (const auto& field : expected) {
    SCOPED_TRACE(field.first);
    ASSERT_NO_THROW(result.GetStringField(field.first));
    EXPECT_EQ(result.GetStringField(field.first).GetUtf8Value(), field.second);
  }

  // Page 2 is the upper part of the spread, page 3 the lower, each shifted
  // by the region's origin.
  ASSERT_EQ(host.matches.size(), 2u);
  // Page 2 runs from the top to kPage3Top and page 3 from kPage3Top to kHeight, both in spread
  // coordinates.
  const struct {
    const char* type;
    int top, bottom;
  } pages[] = {{"page2", 0, psp_test::DrawnSpread::kPage3Top},
               {"page3", psp_test::DrawnSpread::kPage3Top, psp_test::DrawnSpread::kHeight}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(pages[i].type);
    ASSERT_EQ(host.matches[i].size(), 1u);
    const MatchResult& match = host.matches[i][0];
    EXPECT_EQ(match.template_type, pages[i].type);
    // Only corners 0 (top-left) and 2 (bottom-right) are checked; together they fix the page's
    // rectangle.
    EXPECT_DOUBLE_EQ(match.quadrangle.points[0].x, kLeft);
    EXPECT_DOUBLE_EQ(match.quadrangle.points[0].y, kTop + pages[i].top);
    EXPECT_DOUBLE_EQ(match.quadrangle.points[2].x, kLeft + psp_test::DrawnSpread::kWidth);
    EXPECT_DOUBLE_EQ(match.quadrangle.points[2].y, kTop + pages[i].bottom);
  }
  // The printed lines' zones lie where they were drawn in the picture.
  ASSERT_EQ(host.segmentations.size(), 1u);
  ASSERT_EQ(host.segmentations[0].size(), 1u);
  const SegmentationResult& zones = host.segmentations[0][0];
  // Each line names the result key, the page zone its record lies in, and which page's zone map
  // holds that zone.
  const struct {
    const char* name;
    const char* zone;
    const vsg::FieldData& record;
    const std::map<std::string, vl::rect2<int>>& page_zones;
  } lines[] = {{"authority_0", "data", spread.records.at("authority0"), spread.page2_zones},
               {"birthplace_0", "data", spread.records.at("birthplace0"), spread.page3_zones}};
  for (const auto& line : lines) {
    SCOPED_TRACE(line.name);
    ASSERT_EQ(zones.count(line.name), 1u);
    const vl::rect2<int>& zone = line.page_zones.at(line.zone);
    const Quadrangle& quad = zones.at(line.name);
    // A line's picture position is the region origin plus the zone offset plus the record's offset
    // within the zone; a tolerance of 2 pixels allows for the matcher's rounding.
    const double x = kLeft + zone.x + line.record.rect.x;
    const double y = kTop + zone.y + line.record.rect.y;
    EXPECT_NEAR(quad.points[0].x, x, 2.0);
    EXPECT_NEAR(quad.points[0].y, y, 2.0);
    EXPECT_NEAR(quad.points[2].x, x + line.record.rect.width, 2.0);
    EXPECT_NEAR(quad.points[2].y, y + line.record.rect.height, 2.0);
  }

  const std::vector<std::string> images = ImageNames(result);
  for (const char* name : {"page2", "page3", "full_document", "photo", "signature", "issuer",
                           "birthPlace"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(images.begin(), images.end(), name), images.end());
  }
}

// Matches and zones reach the host in the coordinates of the (turned)
// picture; the region is the part of the given rectangle inside it.
TEST_F(PassportAdapterTest, RegionsAreClampedAndQuadranglesInPictureCoordinates) {
  RecognitionEngine engine(FolderBundle(true));
  HostReporter host;
  // Only template images are requested, which is enough to check page2's pixels.
  const auto session = Spawn(engine, &host, {{"extractTemplateImages", "true"}});
  const TestImage picture = Snapshot(1000, 700, 3, -1);
  struct Case {
    const char* name;
    Rectangle roi;
    int ox, oy, rw, rh;  // the region read
  };
  // The region is clamped to the 1000 by 700 picture: (-10, 0, 100, 700) keeps x from 0 to 90,
  // giving a width of 90, and (990, 600, 100, 300) keeps only 10 by 100.
  const Case cases[] = {
      {"inside", Rectangle(50, 40, 900, 600), 50, 40, 900, 600},
      {"left of the picture", Rectangle(-10, 0, 100, 700), 0, 0, 90, 700},
      {"above it", Rectangle(0, -20, 1000, 120), 0, 0, 1000, 100},
      {"past the right and bottom", Rectangle(990, 600, 100, 300), 990, 600, 10, 100},
      {"around it", Rectangle(-5000, -5000, 20000, 20000), 0, 0, 1000, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reporter is reset for each case, so exactly two matches are expected every time.
    host = HostReporter();
    const RecognitionResult result = Process(*session, picture, c.roi);
    ASSERT_EQ(host.matches.size(), 2u);
    // The quadrangle always spans a full 1000 by 700 page from the clamped origin, not the size of
    // the region.
    ExpectQuad(host.matches[0][0].quadrangle, c.ox, c.oy);
    ExpectQuad(result.GetMatchResults().at(0).quadrangle, c.ox, c.oy);
    EXPECT_EQ(WrongPixels(ImageOf(result, "page2"), c.ox, c.oy, c.rw, c.rh, BlockColour), 0);
  }
}

TEST_F(PassportAdapterTest, RefusedInputs) {
  RecognitionEngine engine(FolderBundle(true));
  HostReporter host;
  const auto session = Spawn(engine, &host);
  const TestImage picture = Snapshot(1000, 700, 3);
  struct Case {
    const char* name;
    Rectangle roi;
    ImageOrientation orientation;
    const char* message;
  };
  // Messages are compared verbatim, spelling included.
  const char kUpright[] = "Failed to get ROI rectangle in Lanscape orientation";
  const char kTurned[] = "Failed to get ROI rectangle from rotated image";
  // x = 1000 starts at the right edge and (-100, 0, 100, 700) ends at x = 0, so no pixel is left
  // in either. After a quarter turn the picture is 700 by 1000, so y = 1000 lies below it.
  const Case cases[] = {
      {"right of the picture", Rectangle(1000, 0, 50, 50), kOrientationUpright, kUpright},
      {"ending at its left edge", Rectangle(-100, 0, 100, 700), kOrientationUpright, kUpright},
      {"no width", Rectangle(10, 10, 0, 700), kOrientationUpright, kUpright},
      {"negative height", Rectangle(10, 10, 100, -5), kOrientationUpright, kUpright},
      {"below the turned picture", Rectangle(0, 1000, 10, 10), kOrientationQuarterTurn, kTurned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { Process(*session, picture, c.roi, c.orientation); }),
              c.message);
  }
  // A buffer shorter than the picture is not read.
  const std::string short_buffer = ErrorOf<std::invalid_argument>([&] {
    // One byte fewer than stride times height must be refused before anything is read.
    session->ProcessSnapshot(picture.img.pScan0, SizeOf(picture) - 1, 1000, 700,
                             picture.img.stride, 3, kOrientationUpright);
  });
  // rfind with position 0 returns 0 only when the message starts with that prefix.
  EXPECT_EQ(short_buffer.rfind("Failed to wrap image buffer: ", 0), 0u) << short_buffer;
  // All of the refusals happen before the engine runs, so the host hears nothing.
  EXPECT_EQ(host.calls, "");  // the engine never saw any of them
}

TEST_F(PassportAdapterTest, SnapshotBufferIsReadOnlyWithinItsSize) {
  RecognitionEngine engine(FolderBundle(true));
  const auto session = Spawn(engine, nullptr);
  // The buffer bounds check lives in the shared helper; this test only supplies a session.
  zv_test::ExpectSnapshotBufferBounded(*session);
}

// Orientations 1 to 3 read the picture turned clockwise, the default region
// covering all of it.
TEST_F(PassportAdapterTest, OrientationsReadTheTurnedPicture) {
  RecognitionEngine engine(FolderBundle(true));
  const auto session = Spawn(engine, nullptr, {{"extractTemplateImages", "true"}});
  const TestImage upright = Snapshot(1000, 700, 3);
  const std::vector<uint8_t> expected = Pixels(ImageOf(Process(*session, upright), "page2"));
  for (int turns : {1, 2, 3}) {
    SCOPED_TRACE(turns);
    // Odd turn counts swap the dimensions to 700 by 1000; a half turn keeps 1000 by 700.
    TestImage input = turns == 2 ? TestImage::Filled(TYP_UINT8, 1000, 700, 3, 2, 0)
                                 : TestImage::Filled(TYP_UINT8, 700, 1000, 3, 2, 0);
    // Turns the upright picture by -turns quarter turns, so that the session's own turning by
    // turns restores it; 0 means success.
    ASSERT_EQ(RotateRaxImageBy90(&input.img, &upright.img, -turns), 0);
    const RecognitionResult result = Process(*session, input, static_cast<ImageOrientation>(turns));
    ExpectQuad(result.GetMatchResults().at(0).quadrangle, 0, 0);
    // The page read from the turned input must match the upright result byte for byte.
    EXPECT_EQ(Pixels(ImageOf(result, "page2")), expected);
  }
}

// Four channels are taken as BGRA: the spreads are RGB. Other channel counts
// stay as they are, on a white background.
TEST_F(PassportAdapterTest, SpreadChannels) {
  RecognitionEngine engine(FolderBundle(true));
  const auto session = Spawn(engine, nullptr, {{"extractTemplateImages", "true"}});
  const TestImage bgra = Snapshot(1000, 700, 4);
  const Image bgra_page = ImageOf(Process(*session, bgra), "page2");
  EXPECT_EQ(bgra_page.channels, 3);
  // The input is taken as BGRA, so output channel c holds block channel 2 - c, and the alpha
  // channel is dropped, leaving 3 channels.
  EXPECT_EQ(WrongPixels(bgra_page, 0, 0, 1000, 700,
                        [](int x, int y, int c) { return BlockColour(x, y, 2 - c); }),
            0);

  const TestImage gray = Snapshot(1000, 700, 1);
  // Gray stays one channel; with an 800 by 500 region everything past it in page2 must be white.
  const RecognitionResult result = Process(*session, gray, Rectangle(0, 0, 800, 500));
  for (const char* name : {"page2", "page3", "full_document"})
    EXPECT_EQ(ImageOf(result, name).channels, 1) << name;
  EXPECT_EQ(WrongPixels(ImageOf(result, "page2"), 0, 0, 800, 500, BlockColour), 0);
}

TEST_F(PassportAdapterTest, SpreadImagesPersistUntilReset) {
  RecognitionEngine engine(FolderBundle(false));
  HostReporter host;
  const auto session = Spawn(engine, &host);

  // Nothing matched yet: no spread, so no field images, and no error.
  RecognitionResult result = Process(*session, White());
  // A rejected snapshot still ends with a "processed" report.
  EXPECT_EQ(host.calls, "rejected processed ");
  EXPECT_TRUE(result.GetImageFields().empty());
  EXPECT_EQ(result.GetDocumentType(), "");

  const RecognitionResult matched = Process(*session, Snapshot(1000, 700, 3));
  // The 13 images of a full read, as listed in the first test.
  ASSERT_EQ(matched.GetImageFields().size(), 13u);

  // A miss returns the spread and the fields again, without matches.
  host = HostReporter();
  result = Process(*session, White());
  EXPECT_EQ(host.calls, "rejected processed ");
  EXPECT_TRUE(result.GetMatchResults().empty());
  EXPECT_EQ(result.GetStringField("surname").GetUtf8Value(), "ИВАНОВ");
  ASSERT_EQ(ImageNames(result), ImageNames(matched));
  for (const auto& image : matched.GetImageFields())
    EXPECT_EQ(Pixels(ImageOf(result, image.first)), Pixels(image.second.image)) << image.first;

  // A page found later replaces its own part only.
  const TestImage page2_only = Snapshot(1000, 700, 3, 200);
  // Only page 2 is found here, so page2 is rebuilt from this picture: its 10 by 10 top-left corner
  // takes the value 200 and the rest keeps the block colours.
  result = Process(*session, page2_only, Rectangle(0, 0, 900, 700));
  EXPECT_EQ(WrongPixels(ImageOf(result, "page2"), 0, 0, 900, 700,
                        [](int x, int y, int c) {
                          return x < 10 && y < 10 ? 200 : BlockColour(x, y, c);
                        }),
            0);
  // page3 keeps the pixels from the earlier full match.
  EXPECT_EQ(Pixels(ImageOf(result, "page3")), Pixels(ImageOf(matched, "page3")));

  // Reset drops the stored spread and fields, so the next miss returns nothing.
  session->Reset();
  host = HostReporter();
  result = Process(*session, White());
  EXPECT_EQ(host.calls, "rejected processed ");
  EXPECT_TRUE(result.GetImageFields().empty());
  EXPECT_TRUE(result.GetStringFields().empty());
}

TEST_F(PassportAdapterTest, PortraitAndSignatureBelongToOneStream) {
  RecognitionEngine engine(FolderBundle(true));
  // Without the template and field image options, only the photo and signature images come back.
  const auto session =
      Spawn(engine, nullptr, {{"extractPhoto", "true"}, {"extractSignature", "true"}});
  RecognitionResult result = Process(*session, Snapshot(1000, 700, 3));
  EXPECT_EQ(ImageNames(result), (std::vector<std::string>{"photo", "signature"}));
  EXPECT_EQ(ImageOf(result, "photo").width, 240);
  EXPECT_EQ(ImageOf(result, "photo").height, 320);
  EXPECT_EQ(ImageOf(result, "signature").width, 310);
  EXPECT_EQ(ImageOf(result, "signature").height, 110);

  // After Reset a document showing only page 2 has no portrait.
  session->Reset();
  // After Reset the session keeps no portrait from the earlier snapshot, and this snapshot yields
  // only the signature.
  result = Process(*session, Snapshot(1000, 700, 3, 200));
  EXPECT_EQ(ImageNames(result), (std::vector<std::string>{"signature"}));
}

TEST_F(PassportAdapterTest, OnlyTheNewestSessionWorks) {
  RecognitionEngine engine(FolderBundle(true));
  HostReporter first_host, second_host;
  auto first = Spawn(engine, &first_host);
  // Spawning a second session makes the first one inactive; its calls throw rather than run.
  const auto second = Spawn(engine, &second_host);
  const TestImage picture = Snapshot(1000, 700, 3);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Process(*first, picture); }),
            "Called method of inactive session (ProcessSnapshot for session of type 'passport')");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { first->Reset(); }),
            "Called method of inactive session (Reset for session of type 'passport')");
  // The older session leaves the engine's stream to the newer one.
  first.reset();
  Process(*second, picture);
  EXPECT_EQ(first_host.calls, "");
  EXPECT_EQ(second_host.calls, "matched matched segmented processed ");
}

// The newest session ends the engine's stream when it goes, so the engine
// no longer reports to it (a report would reach freed memory).
TEST_F(PassportAdapterTest, ActiveSessionEndsTheStreamWhenDestroyed) {
  auto engine = std::make_shared<PassportEngine>();
  const std::string zip = zv_test::BuildZip(psp_adapter_test::SpreadFiles());
  engine->ConfigureFromZip(zip.data(), static_cast<int>(zip.size()));
  const auto watcher = std::make_shared<SessionsWatcher>();
  HostReporter host;
  // The session is built directly, without a RecognitionEngine, so the test keeps a handle on the
  // PassportEngine after the session is gone.
  auto session = std::make_unique<PassportSession>(
      engine, SessionSettingsImpl(), &host,
      std::make_unique<PassportInternal2Wrap::Reporter>(&host), watcher);
  const TestImage picture = Snapshot(1000, 700, 3);
  Process(*session, picture);
  EXPECT_EQ(host.calls, "matched matched segmented processed ");
  session.reset();
  host = HostReporter();
  // The engine is called directly once its session has been destroyed; whether it throws or
  // returns, the destroyed host must receive no calls.
  try {
    engine->ProcessSnapshot(picture.img.pScan0, 1000, 700, picture.img.stride, 3, 0, nullptr);
  } catch (const PassportException&) {
    // An engine without a stream may refuse the snapshot; it must not report.
  }
  EXPECT_EQ(host.calls, "");
}

TEST_F(PassportAdapterTest, SessionErrors) {
  const auto watcher = std::make_shared<SessionsWatcher>();
  const auto unconfigured = std::make_shared<PassportEngine>();
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              // A null internal reporter is refused at construction.
              PassportSession session(unconfigured, SessionSettingsImpl(), nullptr, nullptr,
                                      watcher);
            }),
            "Failed to initialize internal passport session: result reporter is NULL");

  // The engine's own failure, rewrapped; the session stays usable.
  PassportSession session(unconfigured, SessionSettingsImpl(), nullptr,
                          std::make_unique<PassportInternal2Wrap::Reporter>(nullptr), watcher);
  const TestImage picture = Snapshot(100, 70, 3);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Process(session, picture); }),
            "Failed to process snapshot: Failed to process snapshot");
  // Reset leaves the session usable, and the same failure repeats.
  session.Reset();
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Process(session, picture); }),
            "Failed to process snapshot: Failed to process snapshot");
}

TEST_F(PassportAdapterTest, ConfigurationFailures) {
  const std::string files_zip = zv_test::BuildZip(psp_adapter_test::SpreadFiles());
  struct Case {
    const char* name;
    std::string path;
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"broken passport.json", "passport.json", "{not json",
       "PassportException thrown during configuration: Failed to configure PassportEngine"},
      {"an archive that is no archive", "passport.zip", "not a zip",
       "PassportException thrown during configuration: Failed to open archive from buffer"},
      // Only a lower-case "zip" is read as an archive: this is taken for
      // the configuration file itself.
      {"upper-case ZIP", "passport.ZIP", files_zip,
       "PassportException thrown during configuration: Failed to configure PassportEngine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / c.path, c.content);
    WriteFile(dir_ / "bundle.json", Description(c.path));
    // Each case rewrites bundle.json, so only the current case's file is configured.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { RecognitionEngine((dir_ / "bundle.json").string()); }),
              c.message);
  }
}

// A file that cannot be read leaves the adapter without an engine, so a
// lazy entry tries again at its next spawn.
TEST_F(PassportAdapterTest, UnreadableConfigurationIsRetried) {
  WriteFile(dir_ / "bundle.json", Description("passport.zip", /*lazy=*/true));
  // Construction succeeds although passport.zip is missing, because the entry is lazy.
  RecognitionEngine engine((dir_ / "bundle.json").string());
  // Comparing with "(no error)" checks that Spawn did throw; the message must come from the file
  // read, not from the passport engine.
  const std::string missing = ErrorOf([&] { Spawn(engine, nullptr); });
  EXPECT_NE(missing, "(no error)");
  EXPECT_EQ(missing.find("PassportException"), std::string::npos) << missing;

  // Once the archive exists, the next spawn configures the engine and reads the spread.
  WriteFile(dir_ / "passport.zip", zv_test::BuildZip(psp_adapter_test::SpreadFiles()));
  HostReporter host;
  const auto session = Spawn(engine, &host);
  const RecognitionResult result = Process(*session, Snapshot(1000, 700, 3));
  EXPECT_EQ(result.GetStringField("authority").GetUtf8Value(), "ОВД");
}

TEST_F(PassportAdapterTest, TimeLimitEndsTheSession) {
  RecognitionEngine engine(FolderBundle(true));
  HostReporter host;
  const auto session = Spawn(engine, &host, {{"sessionTimeout", "0.0004"}});
  const TestImage picture = Snapshot(1000, 700, 3);
  // The sleep outlasts the 0.0004 limit, so the time limit has passed before the first snapshot.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  RecognitionResult result = Process(*session, picture);
  EXPECT_TRUE(result.IsTerminal());
  // The end is reported after segmentation and before the final report, which is marked terminal.
  EXPECT_EQ(host.calls, "matched matched segmented ended processed(terminal) ");

  host = HostReporter();
  // Even a rejected snapshot after the limit returns a terminal result and reports the end again.
  result = Process(*session, White());
  EXPECT_TRUE(result.IsTerminal());
  EXPECT_EQ(host.calls, "rejected ended processed(terminal) ");
}

}  // namespace
