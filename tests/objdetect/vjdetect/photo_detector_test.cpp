/*
 * Tests the portrait detector that reads a JSON settings file and a cascade text file, from a
 * folder on disk or from a zip bundle in memory. Settings start as a key map, become JSON, and are
 * written with a cascade into a temporary folder; the settings path then goes to Configure. The
 * tests check that Detect and DetectFaces match the lower-level object detector driven by hand.
 * They also check that a failed or repeated Configure leaves the first state whole, and how
 * CollectClusters picks clusters by size.
 */
#include "objdetect/vjdetect/photo_detector.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/error_of.h"
#include "tests/support/test_image.h"
#include "tests/support/zip_bundle.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using vl::utils::FilePath;
using zv_test::BuildZip;
using zv_test::ErrorOf;
using zv_test::IsStatus;
using zv_test::TestImage;

// A 10 x 14 window whose single weak classifier looks at a centre block of
// 6 x 10: the score is 1 where the block's mean is at least half of white.
const char kFaceCascade[] =
    "VJDetector cascade w 10 h 14 stages 1\n"
    "stage weak 1\n"
    "weak values 5 rects 1  -1 -1 -1 1 1  2 2 6 10 1\n";

// Settings as a map of key to JSON value, so a case can drop or change one.
using Settings = std::map<std::string, std::string>;

// Scales 1.0 to 1.5 in steps of 0.5 give exactly two scales, 1 and 1.5, which ExpectedFaces
// mirrors; the detector path is relative to the folder of the settings file.
Settings DefaultSettings() {
  return {{"min_scale", "1.0"},        {"max_scale", "1.5"},
          {"step_scale", "0.5"},       {"step_x", "2"},
          {"step_y", "2"},             {"min_cluster_size", "0"},
          {"min_only_cluster_size", "0"}, {"n_skip_frames", "3"},
          {"width_scale", "1.5"},      {"height_scale", "1.25"},
          {"detector", "\"models/face.txt\""}};
}

// A key missing from the map is left out of the JSON, so a case can test an absent key. Each group
// ends with "unused": 0 so the comma that member() always writes stays valid. Example: a map
// holding only step_x gives {"settings": {"step_x": 2,"unused": 0}, "scale": {"unused": 0},
// "unused": 0}.
std::string SettingsJson(const Settings& s) {
  // Values are pasted in raw, so a string value must carry its own quotes, as the detector entry
  // does.
  auto member = [&](const char* key) {
    const auto it = s.find(key);
    return it == s.end() ? std::string() : "\"" + std::string(key) + "\": " + it->second + ",";
  };
  std::string detection;
  for (const char* key : {"min_scale", "max_scale", "step_scale", "step_x", "step_y",
                          "min_cluster_size", "min_only_cluster_size", "n_skip_frames"})
    detection += member(key);
  std::string scale = member("width_scale") + member("height_scale");
  detection += "\"unused\": 0";
  scale += "\"unused\": 0";
  return "{\"settings\": {" + detection + "}, \"scale\": {" + scale + "}, " + member("detector") +
         "\"unused\": 0}";
}

// A folder under the test's temporary directory, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of pattern.
    std::string pattern = ::testing::TempDir() + "vj_portrait_XXXXXX";
    path_ = mkdtemp(&pattern[0]);
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  void Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path full = std::filesystem::path(path_) / name;
    // Creates portrait and portrait/models before the first write into them.
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes settings and cascade into the folder; the path of the settings.
FilePath WriteBundle(const TempFolder& folder, const Settings& s,
                     const std::string& cascade = kFaceCascade) {
  folder.Write("portrait/settings.json", SettingsJson(s));
  folder.Write("portrait/models/face.txt", cascade);
  return FilePath(std::make_shared<vl::utils::FileLoader>(), folder.path() + "/portrait/settings.json");
}

// A dark page with one bright 40 x 50 block at (30, 20).
TestImage Page(bool with_block) {
  TestImage img = TestImage::Filled(TYP_UINT8, 120, 100, 1, 0, 20);
  // The bright block covers x 30 to 69 and y 20 to 69, the range the bounds checks in the first
  // test rely on.
  if (with_block)
    for (int y = 20; y < 70; ++y)
      for (int x = 30; x < 70; ++x) img.Set<uint8_t>(x, y, 0, 230);
  return img;
}

// What the default settings ask of the detector library, done by hand: one
// "face" detector per scale 1 and 1.5 (windows 21 x 28 and 32 x 42), half
// the picture's size, overlap 0.5; then each cluster's bounding box.
std::vector<vl::rect2<int>> ExpectedFaces(const TestImage& page) {
  ObjectDetector* ref = nullptr;
  EXPECT_THAT(CreateObjectDetector(&ref), IsStatus(NO_ERRORS));
  // sizeof counts the terminating NUL, which the length passed to the library leaves out.
  const int32_t length = static_cast<int32_t>(sizeof kFaceCascade - 1);
  EXPECT_THAT(AddObjectDetectorClass(ref, kFaceCascade, length, "face", 21, 28, 2, 2, 0.0),
              IsStatus(NO_ERRORS));
  // The second class is the first one at scale 1.5: 21 x 1.5 = 31.5 rounds to 32, and 28 x 1.5 =
  // 42.
  EXPECT_THAT(AddObjectDetectorClass(ref, kFaceCascade, length, "face", 32, 42, 2, 2, 0.0),
              IsStatus(NO_ERRORS));
  const ObjectDetectorOptions options{0.5, 0.5, 0.5, false, 0.5};
  EXPECT_THAT(SetupObjectDetector(ref, &options), IsStatus(NO_ERRORS));
  EXPECT_THAT(RunObjectDetector(ref, &page.img), IsStatus(NO_ERRORS));
  // With a null buffer the call returns the number of detections; the second call fills the buffer
  // and returns 0.
  const int32_t count = GetObjectDetections(ref, "face", nullptr, 0, 0);
  std::vector<ObjectDetection> records(count);
  EXPECT_EQ(GetObjectDetections(ref, "face", records.data(), count, 0), 0);
  ReleaseObjectDetector(&ref);
  std::vector<vl::rect2<int>> boxes;
  for (const ObjectDetection& r : records) {
    // Records come grouped by cluster index 0, 1, 2 and so on. A record whose index equals the
    // number of boxes so far starts a new box; any other widens the last box. Example:
    // {30,20,21,28} then {32,22,21,28} gives right 53 and bottom 50, so the box becomes
    // {30,20,23,30}.
    if (static_cast<size_t>(r.cluster) == boxes.size()) {
      boxes.push_back({r.x, r.y, r.width, r.height});
      continue;
    }
    vl::rect2<int>& b = boxes.back();
    const int right = std::max(b.x + b.width, r.x + r.width);
    const int bottom = std::max(b.y + b.height, r.y + r.height);
    b.x = std::min(b.x, r.x);
    b.y = std::min(b.y, r.y);
    b.width = right - b.x;
    b.height = bottom - b.y;
  }
  return boxes;
}

TEST(PhotoDetector, FindsTheBlockFromAFolderAndFromAZipBundle) {
  TempFolder folder;
  passphdet::PhotoDetector from_folder;
  from_folder.Configure(WriteBundle(folder, DefaultSettings()));
  EXPECT_EQ(from_folder.GetWidthScale(), 1.5);
  EXPECT_EQ(from_folder.GetHeightScale(), 1.25);

  const std::string zip = BuildZip({{"portrait/settings.json", SettingsJson(DefaultSettings())},
                                    {"portrait/models/face.txt", kFaceCascade}});
  // The loader reads from the in-memory archive, so paths are relative to its root.
  auto loader = std::make_shared<vl::utils::ZipFileLoader>(zip.data(), zip.size(), "");
  passphdet::PhotoDetector from_zip;
  from_zip.Configure(FilePath(loader, "portrait/settings.json"));

  const TestImage page = Page(true);
  // The placeholder rectangle in a shows that Detect appends to the vector rather than clearing
  // it.
  std::vector<vl::rect2<int>> a{{1, 2, 3, 4}}, b;
  ASSERT_THAT(from_folder.Detect(a, &page.img), IsStatus(NO_ERRORS));
  ASSERT_THAT(from_zip.Detect(b, &page.img), IsStatus(NO_ERRORS));
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[0], (vl::rect2<int>{1, 2, 3, 4}));  // appended after what was there
  a.erase(a.begin());
  EXPECT_EQ(a, b);
  // Folder and zip configurations must give the same faces, and both must equal the hand-driven
  // reference.
  EXPECT_EQ(a, ExpectedFaces(page));
  for (const vl::rect2<int>& r : a) {
    SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
    // Every face window holds part of the block and lies in the page.
    EXPECT_LT(r.x, 70);
    EXPECT_GT(r.x + r.width, 30);
    EXPECT_LT(r.y, 70);
    EXPECT_GT(r.y + r.height, 20);
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.width, 120);
    EXPECT_GE(r.width, 21);
  }

  // The clusters behind the rectangles count their detections.
  std::vector<passphdet::FaceCluster> clusters;
  ASSERT_THAT(from_folder.DetectFaces(clusters, &page.img), IsStatus(NO_ERRORS));
  // DetectFaces reports the same clusters as Detect, in the same order, each with its detection
  // count.
  ASSERT_EQ(clusters.size(), a.size());
  for (size_t i = 0; i < clusters.size(); ++i) {
    EXPECT_GT(clusters[i].count, 0);
    EXPECT_EQ(clusters[i].rect, a[i]);
  }

  std::vector<vl::rect2<int>> none;
  const TestImage blank = Page(false);
  // The blank page scores no window, so nothing is appended; the 16-bit picture and the null
  // picture both fail without appending.
  EXPECT_THAT(from_folder.Detect(none, &blank.img), IsStatus(NO_ERRORS));
  EXPECT_TRUE(none.empty());
  const TestImage wide = TestImage::Random(TYP_UINT16, 60, 60, 1);
  EXPECT_THAT(from_folder.Detect(none, &wide.img), IsStatus(INTERNAL_ERROR));
  EXPECT_THAT(from_folder.Detect(none, nullptr), IsStatus(BAD_ARGS));
  EXPECT_TRUE(none.empty());
}

TEST(PhotoDetector, DetectBeforeConfigureIsABadState) {
  passphdet::PhotoDetector d;
  const TestImage page = Page(true);
  std::vector<vl::rect2<int>> faces;
  // Without Configure, Detect reports BAD_STATE and leaves the output empty.
  EXPECT_THAT(d.Detect(faces, &page.img), IsStatus(BAD_STATE));
  EXPECT_TRUE(faces.empty());
}

TEST(PhotoDetector, ConfigurationFailures) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    std::string cascade;
    bool invalid_argument;  // else std::runtime_error
    std::vector<std::string> message_parts;
  };
  const std::string face = kFaceCascade;
  // Validation of keys, types and steps throws std::invalid_argument. Failures of library calls or
  // file loading throw std::runtime_error, whose message names the call and the status. A step of
  // 1e-300 is refused because 1.0 + 1e-300 equals 1.0 in a double, so the scale would never
  // advance.
  const Case kCases[] = {
      {"missing key", [](Settings& s) { s.erase("n_skip_frames"); }, face, true, {"not an int"}},
      {"real for an integer", [](Settings& s) { s["step_x"] = "2.5"; }, face, true, {"not an int"}},
      {"missing detector", [](Settings& s) { s.erase("detector"); }, face, true, {"not a string"}},
      {"step 0", [](Settings& s) { s["step_scale"] = "0"; }, face, true, {"step_scale"}},
      {"negative step", [](Settings& s) { s["step_scale"] = "-0.5"; }, face, true, {"step_scale"}},
      {"step too small to advance", [](Settings& s) { s["step_scale"] = "1e-300"; }, face, true,
       {"step_scale"}},
      // The caller turns face size times these into pixels.
      {"negative width scale", [](Settings& s) { s["width_scale"] = "-1e300"; }, face, true,
       {"invalid width_scale: -1e+300"}},
      {"huge height scale", [](Settings& s) { s["height_scale"] = "2.1e49"; }, face, true,
       {"invalid height_scale: 2.1e+49"}},
      {"halved window below the cascade", [](Settings& s) { s["min_scale"] = "0.5"; }, face, false,
       {"SetupObjectDetector(det_impl, &options)", "INTERNAL_ERROR"}},
      {"description of an unknown kind", [](Settings&) {}, "HaarCascade 1 2 3", false,
       {"AddObjectDetectorClass(", "INTERNAL_ERROR"}},
      {"detector file absent", [](Settings& s) { s["detector"] = "\"models/none.txt\""; }, face,
       false, {"Failed to load"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Settings s = DefaultSettings();
    c.change(s);
    const FilePath path = WriteBundle(folder, s, c.cascade);
    passphdet::PhotoDetector d;
    std::string message;
    // The inner catch records the message and rethrows it for EXPECT_THROW. std::invalid_argument
    // does not derive from std::runtime_error, so an exception of the wrong kind escapes the inner
    // catch and fails the expectation.
    if (c.invalid_argument)
      EXPECT_THROW(
          try { d.Configure(path); } catch (const std::invalid_argument& e) {
            message = e.what();
            throw;
          },
          std::invalid_argument);
    else
      EXPECT_THROW(
          try { d.Configure(path); } catch (const std::runtime_error& e) {
            message = e.what();
            throw;
          },
          std::runtime_error);
    for (const std::string& part : c.message_parts) EXPECT_THAT(message, HasSubstr(part));
    // A failed configuration leaves the detector unconfigured.
    std::vector<vl::rect2<int>> faces;
    const TestImage page = Page(true);
    // Every failed case must leave Detect reporting BAD_STATE.
    EXPECT_THAT(d.Detect(faces, &page.img), IsStatus(BAD_STATE));
  }
}

TEST(PhotoDetector, ConfiguresOnlyOnceAndAcceptsAnEmptyScaleRange) {
  TempFolder folder;
  Settings empty = DefaultSettings();
  empty["min_scale"] = "2.0";
  empty["max_scale"] = "1.0";
  empty["step_scale"] = "0";  // never used: the range is empty
  passphdet::PhotoDetector d;
  d.Configure(WriteBundle(folder, empty));
  const TestImage page = Page(true);
  std::vector<vl::rect2<int>> faces;
  // With min_scale above max_scale no scale is scanned, so Detect succeeds with no faces.
  EXPECT_THAT(d.Detect(faces, &page.img), IsStatus(NO_ERRORS));
  EXPECT_TRUE(faces.empty());

  // A second Configure fails at CreateObjectDetector with BAD_ARGS. Its settings file overwrites
  // the first one in the same folder, yet the next Detect still finds nothing, so the empty-range
  // configuration is still in use.
  EXPECT_THAT(ErrorOf([&] { d.Configure(WriteBundle(folder, DefaultSettings())); }),
              AllOf(HasSubstr("CreateObjectDetector(&det_impl)"), HasSubstr("BAD_ARGS")));
  // The first configuration is kept whole.
  EXPECT_THAT(d.Detect(faces, &page.img), IsStatus(NO_ERRORS));
  EXPECT_TRUE(faces.empty());
  EXPECT_EQ(d.GetWidthScale(), 1.5);
}

TEST(PhotoDetector, CollectClustersReportsLargeClustersAndALoneLastOne) {
  struct Case {
    const char* name;
    int min_cluster, min_lone;
    std::vector<int> sizes;     // detections per cluster, in cluster order
    std::vector<int> reported;  // sizes of the reported clusters
  };
  // Every case expects the clusters with more detections than min_cluster. When none qualifies,
  // the last cluster is expected if it has more than min_lone. Example: sizes {2,3} with min 3
  // give no large cluster, and the last cluster's 3 exceeds 2, so {3} is reported.
  const Case kCases[] = {
      {"one detection, above the minimum", 0, 5, {1}, {1}},
      {"one detection, above the lone minimum", 1, 0, {1}, {1}},
      {"one detection, too few for either", 1, 1, {1}, {}},
      {"2 then 3, min 3, lone 2", 3, 2, {2, 3}, {3}},
      {"3 then 2, min 3, lone 1", 3, 1, {3, 2}, {2}},
      {"3 then 2, min 2, lone 1", 2, 1, {3, 2}, {3}},
      {"nothing", 0, 0, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Settings s = DefaultSettings();
    s["min_cluster_size"] = std::to_string(c.min_cluster);
    s["min_only_cluster_size"] = std::to_string(c.min_lone);
    passphdet::PhotoDetector d;
    d.Configure(WriteBundle(folder, s));
    std::vector<ObjectDetection> records;
    // Cluster k's detection i sits at x = 100k + i and y = 2i with size 10 x 20. Three detections
    // therefore span {100k, 0, 12, 24}, and x / 100 recovers k.
    for (size_t k = 0; k < c.sizes.size(); ++k)
      for (int i = 0; i < c.sizes[k]; ++i)
        records.push_back(ObjectDetection{100 * static_cast<int>(k) + i, 2 * i, 10, 20, 1.0,
                                          static_cast<int>(k)});
    std::vector<passphdet::FaceCluster> clusters;
    // A return of 0 means the call succeeded.
    EXPECT_EQ(d.CollectClusters(clusters, records.data(), static_cast<int>(records.size())), 0);
    std::vector<int> reported;
    for (const auto& f : clusters) {
      reported.push_back(f.count);
      // The bounding box of the cluster's windows.
      const int k = f.rect.x / 100;
      EXPECT_EQ(f.rect, (vl::rect2<int>{100 * k, 0, f.count - 1 + 10, 2 * (f.count - 1) + 20}));
    }
    EXPECT_EQ(reported, c.reported);
  }
}

}  // namespace
