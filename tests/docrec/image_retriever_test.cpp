/*
 * Tests the focus score of a zone picture, the widening and clipping of a detected face into a
 * photo box, and ImageRetriever, which keeps one image per field across the zones of a session.
 * ReferenceFocus recomputes the score from histograms, and the score must match it exactly. Zones
 * builds zone objects from JSON, and PhotoFiles configures a photo detector from in-memory files.
 * ProcessZone returns a status, GetImageFields reports what is kept, and InitializeSession, with
 * its extractPhoto option, and TerminateSession bound one session.
 */
#include "docrec/image_retriever.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/error_of.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace zorvek_internal {
namespace {

using zv_test::ErrorOf;
using zv_test::TestImage;

// A photo detector whose 10 x 14 window fires where its centre block is
// mostly bright; faces widen by 1.5 x 1.25.
std::map<std::string, std::string> PhotoFiles() {
  // The width_scale and height_scale entries equal the 1.5 and 1.25 factors that the photo test
  // passes to GetPhotoBox itself. face.txt sits beside settings.json under photo/, where the
  // "detector" entry names it.
  return {{"photo/settings.json",
           R"({"settings": {"min_scale": 1.0, "max_scale": 1.5, "step_scale": 0.5, "step_x": 2,
               "step_y": 2, "min_cluster_size": 0, "min_only_cluster_size": 0, "n_skip_frames": 0},
               "scale": {"width_scale": 1.5, "height_scale": 1.25}, "detector": "face.txt"})"},
          {"photo/face.txt",
           "VJDetector cascade w 10 h 14 stages 1\nstage weak 1\n"
           "weak values 5 rects 1  -1 -1 -1 1 1  2 2 6 10 1\n"}};
}

// A file set whose path points at the settings file; each ImageRetriever and PhotoDetector below
// is configured from it.
vl::utils::FilePath PhotoSettings() { return zv_test::Files(PhotoFiles(), "photo/settings.json"); }

// One document "D" whose zones are given as JSON members.
struct Zones {
  // The zones are wrapped in document "D" with no "templates" key, so they land in the implicit
  // template also named "D".
  explicit Zones(const std::string& zones) {
    LoadDocumentCollection(
        collection, zv_test::Files({{"d.json", R"({"D": {"zones": {)" + zones + "}}}"}}, "d.json"));
  }
  // The unique_ptr reference is handed on because ProcessZone takes a zone in that form; an
  // unknown name throws out_of_range.
  const std::unique_ptr<DocumentZone>& operator[](const std::string& name) const {
    return collection.GetDocument("D")->GetTemplate("D")->GetZone(name);
  }
  // Owns every zone, so a Zones object must outlive the calls that use its zones.
  DocumentCollection collection;
};

// The zones cover two image fields, no fields, one string field, one image field named scan, and
// one image field named photo. The photo test shows that a field named photo gets the face crop
// rather than the whole picture.
const char kZones[] = R"(
    "two": {"workflow": "image_retriever", "fields": {"a": {"type": "image"}, "b": {"type": "image"}}},
    "none": {"workflow": "image_retriever"},
    "text": {"workflow": "image_retriever", "fields": {"scan": {}}},
    "scan": {"workflow": "image_retriever", "fields": {"scan": {"type": "image"}}},
    "photo": {"workflow": "image_retriever", "fields": {"photo": {"type": "image"}}})";

// The focus score written directly from its definition, on an 8-bit picture
// of any channel count.
double ReferenceFocus(const TestImage& picture) {
  // The test's own form of the focus score. It builds five histograms over a window near the
  // centre: grey level, doubled horizontal and vertical differences, and both diagonal differences
  // scaled by 10/7. The score divides the smallest 95th-percentile gradient by the spread between
  // the 90th and 10th percentiles of grey.
  const int w = picture.width(), h = picture.height(), ch = picture.img.channels;
  auto grey = [&](int x, int y) {
    int sum = 0;
    for (int c = 0; c < ch; ++c) sum += picture.At<uint8_t>(x, y, c);
    // For three channels, a sum of 4 gives (8 + 3) / 6 = 1 and a sum of 5 gives 13 / 6 = 2, so
    // 1.33 rounds down and 1.67 up.
    return (2 * sum + ch) / (2 * ch);  // the mean, halves up
  };
  const int x0 = w / 4, y0 = h / 4;
  // The window starts a quarter in and spans at most half the size, cut so that x + 1 and y + 1
  // stay inside. For width 2: x0 0, nx min(1, 1) = 1. For width 1: nx min(0, 0) = 0, so no pixel
  // is counted.
  const int nx = std::min(w / 2, w - x0 - 1), ny = std::min(h / 2, h - y0 - 1);
  std::array<std::array<long, 256>, 5> hist{};
  long n = 0;
  for (int y = y0; y < y0 + ny; ++y) {
    for (int x = x0; x < x0 + nx; ++x, ++n) {
      const int a = grey(x, y), b = grey(x + 1, y), c = grey(x, y + 1), d = grey(x + 1, y + 1);
      ++hist[0][a];
      ++hist[1][std::min(255, 2 * std::abs(a - b))];
      ++hist[2][std::min(255, 2 * std::abs(a - c))];
      // Diagonal differences are scaled by 10/7 with rounding, then capped at 255 like the doubled
      // ones: a difference of 200 gives 2003 / 7 = 286, so 255.
      ++hist[3][std::min(255, (10 * std::abs(a - d) + 3) / 7)];
      ++hist[4][std::min(255, (10 * std::abs(b - c) + 3) / 7)];
    }
  }
  // Reached when the picture is one pixel wide or tall, the same sizes at which
  // computeFocusConfidence throws in the next test.
  if (n <= 0) throw std::runtime_error("no window");
  // Returns the first level whose running count reaches t, or 256 if none does. A target of 0
  // always returns 0, which is why the 2 x 2 case has a contrast of 200 - 0.
  auto percentile = [](const std::array<long, 256>& hh, long t) {
    long s = 0;
    for (int i = 0; i < 256; ++i)
      if ((s += hh[i]) >= t) return i;
    return 256;
  };
  const int contrast = percentile(hist[0], static_cast<long>(0.9 * n + 0.5)) -
                       percentile(hist[0], static_cast<long>(0.1 * n + 0.5));
  // Targets round to the nearest count, so with n = 1 the 95th and 90th percentiles both need one
  // sample and the 10th needs none.
  const long t95 = static_cast<long>(0.95 * n + 0.5);
  int g = 256;
  for (int k = 1; k < 5; ++k) g = std::min(g, percentile(hist[k], t95));
  // A contrast of 0 becomes 1, so flat pictures avoid dividing by zero and score 0 through g = 0.
  const int k = std::max(contrast, 1);
  // In the 2 x 2 case, g = 60 and k = 200 give (12000 + 100) / 200 = 60; any result above 255 is
  // capped.
  return std::min(255, (200 * g + k / 2) / k);
}

// Values are listed row by row at y * width + x, so the vector must hold width * height entries.
TestImage Grey(int width, int height, std::vector<uint8_t> values) {
  TestImage img = TestImage::Filled(TYP_UINT8, width, height, 1, 3, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.Set<uint8_t>(x, y, 0, values[y * width + x]);
  return img;
}

// Columns from width / 2 onward are 220 and the rest 20. Every row is then the same, the
// vertical-difference histogram is all zeros, and the minimum g is 0.
TestImage VerticalEdge(int width, int height) {
  TestImage img = TestImage::Filled(TYP_UINT8, width, height, 1, 0, 20);
  for (int y = 0; y < height; ++y)
    for (int x = width / 2; x < width; ++x) img.Set<uint8_t>(x, y, 0, 220);
  return img;
}

TEST(FocusConfidence, MatchesDirectReference) {
  struct Case {
    const char* name;
    TestImage picture;
    double expected;  // < 0: only the reference decides
  };
  const Case kCases[] = {
      {"flat grey", TestImage::Filled(TYP_UINT8, 16, 12, 1, 0, 90), 0.0},
      {"a vertical edge only: no vertical gradient", VerticalEdge(20, 20), 0.0},
      // The window is pixel (0, 0): horizontal 60, vertical 160, diagonal
      // 255, anti-diagonal 157; contrast 200 - 0.
      {"2 x 2", Grey(2, 2, {200, 230, 120, 0}), 60.0},
      {"random grey, stride above the row", TestImage::Random(TYP_UINT8, 23, 17, 1, 5, 3), -1},
      {"random colour: channels averaged", TestImage::Random(TYP_UINT8, 31, 9, 3, 2, 4), -1},
      {"random four channels", TestImage::Random(TYP_UINT8, 8, 40, 4, 0, 5), -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The scorer takes a pointer to the raw image held inside the test picture.
    const double score = computeFocusConfidence(&c.picture.img);
    // The two scores are compared with EXPECT_EQ, so the reference must reproduce every integer
    // rounding step, not just come close.
    EXPECT_EQ(score, ReferenceFocus(c.picture));
    if (c.expected >= 0) {
      EXPECT_EQ(score, c.expected);
    }
  }
  // A sharp texture scores above its blurred copy.
  TestImage sharp = TestImage::Filled(TYP_UINT8, 40, 40, 1, 0, 0);
  TestImage blurred = TestImage::Filled(TYP_UINT8, 40, 40, 1, 0, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // A checkerboard of 2 x 2 cells between 250 and 5, against a blurred copy that only ramps
      // through 128, 131, 134 and 137.
      sharp.Set<uint8_t>(x, y, 0, ((x / 2 + y / 2) % 2) ? 250 : 5);
      blurred.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(128 + ((x + y) % 4) * 3));
    }
  EXPECT_GT(computeFocusConfidence(&sharp.img), computeFocusConfidence(&blurred.img));
}

TEST(FocusConfidence, PicturesWithoutWindowAndInvalidOnesThrow) {
  const std::string empty = "Failed to check image focus: number of accumulated pixels <= 0";
  // Each size leaves nx or ny at 0, so no pixel pair is accumulated.
  for (auto size : {std::make_pair(1, 1), std::make_pair(1, 30), std::make_pair(30, 1)}) {
    const TestImage picture = TestImage::Filled(TYP_UINT8, size.first, size.second, 1, 0, 9);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { computeFocusConfidence(&picture.img); }), empty);
  }
  RaxImg invalid = RaxImg();
  invalid.width = -3;
  // A negative width fails the size check before any pixel is read, and the message names that
  // check.
  EXPECT_NE(ErrorOf<std::runtime_error>([&] { computeFocusConfidence(&invalid); })
                .find("AssureRaxImageFits(zone_image, TYP_UINT8)"),
            std::string::npos);
}

TEST(PhotoBox, ScalesAboutTheCentreAndClips) {
  struct Case {
    const char* name;
    vl::rect2<int> face;
    double sx, sy;
    vl::rect2<int> box;
  };
  // The new size is the old one times the factor, moved by half the difference, with halves
  // rounded away from zero. For the rounding case the width is 15 and (10 - 15) / 2 = -2.5 becomes
  // -3, giving x 47. The height is 13 and -1.5 becomes -2, giving y 48. At the right edge, x 355
  // plus width 90 passes 400, so the width is cut to 45.
  const Case kCases[] = {
      {"inside", {100, 80, 60, 80}, 1.5, 1.25, {85, 70, 90, 100}},
      {"left and top below 1 go to 0", {10, 10, 60, 80}, 1.5, 1.25, {0, 0, 90, 100}},
      {"an edge at exactly 1 stays", {16, 11, 60, 80}, 1.5, 1.25, {1, 1, 90, 100}},
      {"cut at the right and bottom edges", {370, 260, 60, 80}, 1.5, 1.25, {355, 250, 45, 50}},
      {"halves round away from zero", {50, 50, 10, 10}, 1.5, 1.3, {47, 48, 15, 13}},
      {"a factor below 1 shrinks", {50, 50, 20, 20}, 0.5, 1.0, {55, 50, 10, 20}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The last two arguments are the picture's width and height, against which the right and
    // bottom edges are cut.
    EXPECT_EQ(GetPhotoBox(c.face, c.sx, c.sy, 400, 300), c.box);
  }
}

// A dark zone picture with one bright 40 x 50 block at (30, 20), which the
// detector takes for a face.
TestImage PortraitZone() {
  TestImage img = TestImage::Filled(TYP_UINT8, 120, 100, 1, 0, 20);
  for (int y = 20; y < 70; ++y)
    for (int x = 30; x < 70; ++x) img.Set<uint8_t>(x, y, 0, 230);
  return img;
}

std::map<std::string, ImageField> Fields(const ImageRetriever& retriever) {
  // Starting with one entry shows that GetImageFields empties the list before filling it.
  std::vector<ImageField> list = {ImageField()};  // emptied first
  retriever.GetImageFields(list);
  std::map<std::string, ImageField> by_name;
  for (const ImageField& f : list) by_name.emplace(f.name, f);
  // Equal sizes mean no field name was reported twice.
  EXPECT_EQ(by_name.size(), list.size());
  return by_name;
}

TEST(ImageRetriever, ZoneStatusesAndWhatIsKept) {
  const Zones zones(kZones);
  ImageRetriever retriever(PhotoSettings());
  EXPECT_EQ(retriever.InitializeSession(RecognizerSessionSettings()), 0);
  const TestImage page = TestImage::Random(TYP_UINT8, 30, 20, 3, 0, 9);

  // A zone must hold exactly one field; two fields or none give kNotOneField.
  EXPECT_EQ(retriever.ProcessZone(zones["two"], &page.img), ImageRetriever::kNotOneField);
  EXPECT_EQ(retriever.ProcessZone(zones["none"], &page.img), ImageRetriever::kNotOneField);
  // A field without an image type is accepted with status 0, but nothing is kept for it.
  EXPECT_EQ(retriever.ProcessZone(zones["text"], &page.img), 0);
  EXPECT_TRUE(Fields(retriever).empty());

  // A field not named "photo" keeps the whole zone picture, with the
  // record's flags and confidence.
  EXPECT_EQ(retriever.ProcessZone(zones["scan"], &page.img), 0);
  const auto kept = Fields(retriever);
  ASSERT_EQ(kept.size(), 1u);
  const ImageField& scan = kept.at("scan");
  EXPECT_TRUE(scan.accepted);
  EXPECT_TRUE(scan.terminal);
  EXPECT_EQ(scan.confidence, 1.0);
  EXPECT_TRUE(zv_test::SamePixels(*scan.image.Get(), page.img));

  // Ending the session drops every kept field.
  EXPECT_EQ(retriever.TerminateSession(), 0);
  EXPECT_TRUE(Fields(retriever).empty());
}

TEST(ImageRetriever, KeepsTheSharpestPictureAndTheLaterOnATie) {
  const Zones zones(kZones);
  ImageRetriever retriever(PhotoSettings());
  retriever.InitializeSession(RecognizerSessionSettings());
  TestImage sharp = TestImage::Filled(TYP_UINT8, 24, 24, 1, 0, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) sharp.Set<uint8_t>(x, y, 0, ((x / 2 + y / 2) % 2) ? 250 : 5);
  // A score above 0 makes the sharp picture strictly better than the flat ones, whose score is 0,
  // so the replacement and the tie cases stay distinct.
  ASSERT_GT(computeFocusConfidence(&sharp.img), 0.0);
  const TestImage flat_a = TestImage::Filled(TYP_UINT8, 24, 24, 1, 0, 40);
  const TestImage flat_b = TestImage::Filled(TYP_UINT8, 24, 24, 1, 0, 80);

  // Flat pictures score 0: the second replaces the first; the sharp one
  // then stays against a later flat one.
  for (const TestImage* picture : {&flat_a, &flat_b})
    ASSERT_EQ(retriever.ProcessZone(zones["scan"], &picture->img), 0);
  EXPECT_TRUE(zv_test::SamePixels(*Fields(retriever).at("scan").image.Get(), flat_b.img));
  // The cast gives both pointers the same type, const TestImage*, which the braced list needs to
  // deduce its element type.
  for (const TestImage* picture : {static_cast<const TestImage*>(&sharp), &flat_a})
    ASSERT_EQ(retriever.ProcessZone(zones["scan"], &picture->img), 0);
  EXPECT_TRUE(zv_test::SamePixels(*Fields(retriever).at("scan").image.Get(), sharp.img));

  // A picture that cannot be measured changes nothing and says so.
  const TestImage dot = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 7);
  // The 1 x 1 picture has no focus window, so scoring throws; the call returns kMeasurementFailed
  // and the sharp picture stays kept.
  EXPECT_EQ(retriever.ProcessZone(zones["scan"], &dot.img), ImageRetriever::kMeasurementFailed);
  EXPECT_TRUE(zv_test::SamePixels(*Fields(retriever).at("scan").image.Get(), sharp.img));
}

TEST(ImageRetriever, FieldWhoseMeasurementsAllFailedIsNotReported) {
  const Zones zones(kZones);
  ImageRetriever retriever(PhotoSettings());
  retriever.InitializeSession(RecognizerSessionSettings());
  const TestImage line = TestImage::Filled(TYP_UINT8, 30, 1, 1, 0, 7);
  EXPECT_EQ(retriever.ProcessZone(zones["scan"], &line.img), ImageRetriever::kMeasurementFailed);
  // Failures alone leave no entry, so a field appears only after one successful measurement.
  EXPECT_TRUE(Fields(retriever).empty());
}

TEST(ImageRetriever, PhotoIsTheWidenedFaceUnlessSwitchedOff) {
  const Zones zones(kZones);
  const TestImage zone = PortraitZone();
  passphdet::PhotoDetector detector;
  detector.Configure(PhotoSettings());
  std::vector<vl::rect2<int>> faces;
  // The detector is run directly on the zone so that the expected crop comes from the same face
  // that the retriever finds.
  ASSERT_EQ(detector.Detect(faces, &zone.img), 0);
  ASSERT_FALSE(faces.empty());
  const vl::rect2<int> box = GetPhotoBox(faces.front(), 1.5, 1.25, zone.width(), zone.height());

  struct Case {
    const char* name;
    const char* option;  // null: absent
    bool kept;
  };
  const Case kCases[] = {
      {"absent counts as on", nullptr, true},
      {"exactly true", "true", true},
      {"false", "false", false},
      {"another letter case", "True", false},
      {"empty", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ImageRetriever retriever(PhotoSettings());
    RecognizerSessionSettings settings;
    // The option is set only when the case gives one, so the first case exercises a missing key.
    if (c.option) settings.options["extractPhoto"] = c.option;
    retriever.InitializeSession(settings);
    // Turning the option off still returns 0; it only stops the photo from being kept.
    EXPECT_EQ(retriever.ProcessZone(zones["photo"], &zone.img), 0);
    const auto fields = Fields(retriever);
    ASSERT_EQ(fields.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      // The kept photo must be the zone cut to the widened and clipped face box.
      EXPECT_TRUE(zv_test::SamePixels(*fields.at("photo").image.Get(),
                                      zone.View(box.x, box.y, box.width, box.height).img));
    }
  }

  // A page without a face keeps nothing.
  ImageRetriever retriever(PhotoSettings());
  retriever.InitializeSession(RecognizerSessionSettings());
  const TestImage dark = TestImage::Filled(TYP_UINT8, 120, 100, 1, 0, 20);
  // No face still counts as success, but nothing is kept.
  EXPECT_EQ(retriever.ProcessZone(zones["photo"], &dark.img), 0);
  EXPECT_TRUE(Fields(retriever).empty());
}

TEST(ImageRetriever, SessionOwnerAndSettings) {
  ImageRetriever retriever(PhotoSettings());
  int a = 0;
  RecognizerSessionSettings settings;
  settings.options["extractPhoto"] = "false";
  retriever.InitializeSession(settings);
  // Initializing a session leaves the owner null; SetSessionOwner stores the pointer, and ending
  // the session clears it.
  EXPECT_EQ(retriever.GetSessionOwner(), nullptr);
  retriever.SetSessionOwner(&a);
  EXPECT_EQ(retriever.GetSessionOwner(), &a);
  retriever.TerminateSession();
  EXPECT_EQ(retriever.GetSessionOwner(), nullptr);
  // The session settings still hold the extractPhoto option after the session ends.
  EXPECT_EQ(retriever.GetSessionSettings().options.at("extractPhoto"), "false");
}

TEST(ImageRetriever, ConfigurationErrorsAreWrapped) {
  std::map<std::string, std::string> files = PhotoFiles();
  files["photo/settings.json"] = "{\"settings\": {}}";
  // rfind with position 0 only checks that the message starts with the prefix; the detail after it
  // comes from the settings reader.
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { ImageRetriever r(zv_test::Files(files, "photo/settings.json")); })
                .rfind("Failed to configure ImageRetriever: ", 0),
            0u);
  // A missing settings file gives the loader's own message behind the same prefix.
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { ImageRetriever r(zv_test::Files(PhotoFiles(), "photo/none.json")); }),
            "Failed to configure ImageRetriever: Failed to load photo/none.json");
}

}  // namespace
}  // namespace zorvek_internal
