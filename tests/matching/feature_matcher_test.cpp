/*
 * Tests the feature matcher: loading its resources from a bundle, the failures of that loading,
 * its geometry helpers, and whole matching sessions. A bundle is a map from path to contents that
 * holds matcher.json, the key-point extractor and descriptor computer configurations, template
 * lists, and for each frame a descriptor file with a companion ".txt" of key points.
 * ForBothLoaders writes a bundle to a temporary folder and into a zip, then runs the same checks
 * against each loader. The session tests paste synthetic cards into flat pictures. Their frames
 * are described up front with the same extractor and computer the bundle configures, so stored and
 * computed descriptors can agree.
 */
#include "matching/feature_matcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/resample/resample.h"
#include "tests/matching/matching_test_support.h"
#include "tests/support/test_image.h"

namespace {

using features::KeyPoint;
using vl::matcher::FeatureMatcherResources;
using vl::matcher::MatcherResult;
using Files = std::map<std::string, std::string>;
using zv_test::TestImage;
using Quad = vl::quad2<double>;
using Point = vl::pnt2<double>;

// The fourth key-point column counts quarter turns, and the loaded angle is that count times this
// value.
constexpr double kHalfPi = 1.5707963267948966;

// ---------------------------------------------------------------------------
// Bundles: a configuration, the two feature-component files and the
// template lists, all below "fm/".

const char kYape[] =
    "{\"keypoint_extractor\": {\"type\": \"YAPE\", \"max_keypoints\": 500, "
    "\"compute_orientation\": false, \"yape_keypoint_size\": 16}}";

// An RFD computer of `tests` random tests over a 16 x 16 patch.
std::string RfdConfig(int tests) {
  // A fixed seed yields the same rectangles on every call. AddCardFrames and the loaded bundle
  // therefore describe patches with identical tests.
  std::mt19937 rng(77);
  std::string rects;
  for (int i = 0; i < tests; ++i) {
    // Width and height fall in 2..8, and x in 0..16 - w, so each rectangle fits inside the 16 x 16
    // patch.
    const int w = 2 + static_cast<int>(rng() % 7), h = 2 + static_cast<int>(rng() % 7);
    const int x = static_cast<int>(rng() % (17 - w)), y = static_cast<int>(rng() % (17 - h));
    // Thresholds fall in [0.15, 0.35) in steps of 0.0002.
    const double t = 0.15 + 0.2 * static_cast<double>(rng() % 1000) / 1000.0;
    rects += (i ? ", " : "") + std::string("{\"x\": ") + std::to_string(x) +
             ", \"y\": " + std::to_string(y) + ", \"width\": " + std::to_string(w) +
             ", \"height\": " + std::to_string(h) +
             ", \"orientation_index\": " + std::to_string(static_cast<int>(rng() % 4)) +
             ", \"threshold\": " + std::to_string(t) + "}";
  }
  // One test per descriptor bit: Bundle passes the same count here and as descriptor_size.
  return "{\"descriptor_computer\": {\"type\": \"RFD\", \"num_of_orientations\": 4, "
         "\"patch_size\": 16, \"patch_sigma\": 1.0, \"rects\": [" +
         rects + "]}}";
}

// The configuration: defaults for every key, replaced by `keys`; an empty
// value leaves the key out.
std::string MatcherConfig(const Files& keys, int descriptor_bits) {
  // The kp and dc paths resolve against matcher.json's folder, which is where Bundle places
  // fe/kp.json and fe/dc.json.
  Files all = {
      {"keypoint_extractor_config", "\"fe/kp.json\""},
      {"descriptor_computer_config", "\"fe/dc.json\""},
      {"indexing", "{\"descriptor_size\": " + std::to_string(descriptor_bits) +
                       ", \"number_of_trees\": 2, \"number_of_branches\": 8, "
                       "\"max_leaf_size\": 32, \"descriptor_type\": \"uint1\"}"},
      {"hamming_distance", "30"},
      {"templates", "[]"},
      {"ransac",
       "{\"iterations\": 300, \"variants\": 3, \"threshold\": 2.0, \"min_dist\": 100, "
       "\"max_diff\": 0.3, \"sim_threshold\": 5}"},
      {"scale_width", "640"},
      {"verification_attempts", "4"},
      {"max_edges", "200"},
  };
  // Given keys replace the defaults and may add keys that have no default, such as
  // euclidean_distance or anywhere_mode.
  for (const auto& k : keys) all[k.first] = k.second;
  std::string text = "{";
  for (const auto& k : all) {
    // An empty value drops the key, which is how tests make a key missing.
    if (k.second.empty()) continue;
    // A comma precedes every entry after the opening brace. The std::map writes the keys in sorted
    // order.
    text += (text.size() > 1 ? ", \"" : "\"") + k.first + "\": " + k.second;
  }
  return text + "}";
}

std::string Template(const std::string& type, int w, int h, const std::string& list,
                     const std::string& extra = "") {
  // `extra` is pasted in raw, so it must start with ", ".
  return "{\"type\": \"" + type + "\", \"size\": [" + std::to_string(w) + ", " + std::to_string(h) +
         "], \"list\": \"" + list + "\"" + extra + "}";
}

// Files of a bundle with the given configuration keys and extra files.
Files Bundle(const Files& keys, Files extra, int descriptor_bits = 16) {
  // The configuration always replaces any caller file of that name.
  extra["fm/matcher.json"] = MatcherConfig(keys, descriptor_bits);
  // emplace keeps a caller's own kp.json or dc.json, which lets tests swap in a bad computer type
  // or a HARRIS extractor.
  extra.emplace("fm/fe/kp.json", kYape);
  extra.emplace("fm/fe/dc.json", RfdConfig(descriptor_bits));
  return extra;
}

// A folder on disk, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X's in place. On failure the path is left empty and the test fails.
    std::string pattern = (std::filesystem::temp_directory_path() / "fm_XXXXXX").string();
    path_ = mkdtemp(&pattern[0]) ? pattern : std::string();
    EXPECT_FALSE(path_.empty());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  void Write(const Files& files) const {
    for (const auto& f : files) {
      const std::filesystem::path p = std::filesystem::path(path_) / f.first;
      // Nested names such as fm/lists/d/a0.bin need their folders first.
      std::filesystem::create_directories(p.parent_path());
      // Binary mode writes CRLF pairs and raw bytes exactly as given.
      std::ofstream(p, std::ios::binary) << f.second;
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Loads the bundle from a folder and from a zip archive and hands each
// outcome to `check` with the prefix that resolved paths carry.
void ForBothLoaders(
    const Files& files,
    const std::function<void(const std::function<std::shared_ptr<const FeatureMatcherResources>()>&,
                             const std::string& prefix)>& check) {
  {
    SCOPED_TRACE("folder");
    TempFolder folder;
    folder.Write(files);
    const vl::utils::FilePath root(new vl::utils::FileLoader(), folder.path());
    // Each check receives a loader rather than a result, so it can capture stderr or catch
    // exceptions around the call itself.
    check(
        [&] {
          return vl::matcher::CreateFeatureMatcherResources(
              vl::utils::JoinFilePath(root, "fm/matcher.json"));
        },
        folder.path() + "/");
  }
  {
    SCOPED_TRACE("zip");
    const std::string zip = zv_test::BuildZip(files);
    auto loader = std::make_shared<vl::utils::ZipFileLoader>(zip.data(), zip.size(), "");
    check(
        [&] {
          return vl::matcher::CreateFeatureMatcherResources(
              vl::utils::FilePath(loader, "fm/matcher.json"));
        },
        "");
  }
}

// ---------------------------------------------------------------------------
// Loading.

TEST(FeatureMatcherResources, LoadsTemplatesListsAndKeyPoints) {
  // Template "A": a list with CRLF lines, a 4-character line that names
  // nothing, 5-character lines that do, and no final line break; five frames, so frame 4 starts its
  // second source. Template "B": one frame whose key-point file ends on a
  // malformed number.
  const Files files = Bundle(
      {{"hamming_distance", "60"},
       {"euclidean_distance", "1.5"},
       {"templates", "[" + Template("A", 640, 400, "lists/a.lst", ", \"sources\": \"src/s.txt\"") +
                         ", " + Template("B", 30, 20, "lists/b.lst") + "]"}},
      {{"fm/lists/a.lst", "a.bi\r\nd/a0.bin\r\nx.bin\r\nd/a0.bin\nd/a0.bin\nx.bin"},
       {"fm/lists/b.lst", "d/b0.bin\n"},
       {"fm/lists/d/a0.bin", std::string("\x01\x02\x03\x04\x05\x06", 6)},
       {"fm/lists/d/a0.bin.txt", "1 2 8 0\n3 4 9 1\n5 6 10 2"},  // last point: no line break
       {"fm/lists/x.bin", std::string("\xff\xfe", 2)},
       {"fm/lists/x.bin.txt", "7 8 16 3\n"},
       {"fm/lists/d/b0.bin", std::string("\x10\x20\x30\x40", 4)},
       {"fm/lists/d/b0.bin.txt", "-1 +2 3 0 \n4 5 x 1\n"},
       {"fm/src/s.txt", "s.png\nsx.png\r\nsource.png"}});

  // All assertions run once for the folder and once for the zip.
  ForBothLoaders(files, [](const auto& load, const std::string& prefix) {
    // Even with malformed lines in the bundle, a successful load prints nothing.
    testing::internal::CaptureStderr();
    const auto res = load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(res->distance_threshold_, 60.0);  // the Hamming key wins
    EXPECT_EQ(res->ransac_sim_threshold_, 5.0);
    EXPECT_FALSE(res->anywhere_mode_);
    EXPECT_EQ(res->descriptor_type_, TYP_UINT1);
    EXPECT_EQ(res->descriptor_size_, 16);
    // Template A has five frames from two sources, so four frames per source makes frame 4 the
    // first of the second source.
    EXPECT_EQ(res->frames_per_source_, 4);
    EXPECT_STREQ(res->keypoint_extractor_->getType(), "YAPE");
    EXPECT_STREQ(res->descriptor_computer_->getType(), "RFD");

    ASSERT_EQ(res->templates_.size(), 2u);
    EXPECT_EQ(res->templates_[0].width, 640);
    EXPECT_EQ(res->templates_[0].height, 400);
    EXPECT_EQ(res->templates_[0].type, "A");
    // Of the three source lines only the last two are expected: the CR is gone, and they resolve
    // against the sources file's folder fm/src/.
    EXPECT_EQ(res->templates_[0].sources,
              (std::vector<std::string>{prefix + "fm/src/sx.png", prefix + "fm/src/source.png"}));
    EXPECT_TRUE(res->templates_[1].sources.empty());
    // A's list gives five frames (d/a0.bin, x.bin, d/a0.bin, d/a0.bin, x.bin) because "a.bi" names
    // nothing. B's list gives one.
    EXPECT_EQ(res->template_frame_counts_, (std::vector<int>{5, 1}));
    EXPECT_EQ(res->index_->GetFramesCount(), 6);
    // Each frame contributes one descriptor row per key point read. a0 gives 2 because its
    // unterminated third line is not read, x.bin gives 1, and b0 gives 1 because the "x" on its
    // second line stops it.
    EXPECT_EQ(res->index_->GetDescriptorsCount(), 2 + 1 + 2 + 2 + 1 + 1);

    // Key points and rows of the frames.
    ASSERT_EQ(res->frame_key_points_.size(), 6u);
    const auto& k0 = res->frame_key_points_[0];
    ASSERT_EQ(k0.size(), 2u);
    EXPECT_EQ(k0[1].x, 3);
    EXPECT_EQ(k0[1].y, 4);
    EXPECT_EQ(k0[1].size, 9);
    // Column four of "3 4 9 1" is one quarter turn. The score is always zero.
    EXPECT_EQ(k0[1].angle, kHalfPi);
    EXPECT_EQ(k0[1].score, 0.0);
    // Frame 1 is x.bin, whose line ends in 3 quarter turns.
    EXPECT_EQ(res->frame_key_points_[1][0].angle, 3 * kHalfPi);
    ASSERT_EQ(res->frame_key_points_[5].size(), 1u);
    // Signed numbers such as "-1" and "+2" parse.
    EXPECT_EQ(res->frame_key_points_[5][0].x, -1);
    EXPECT_EQ(res->frame_key_points_[5][0].y, 2);
    const RaxImg* f0 = res->descriptor_provider_.GetFrame(0);
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(f0->width, 2);
    EXPECT_EQ(f0->height, 2);  // the third row of the file is not used
    // With 16-bit descriptors each row holds 2 bytes, so row 1, byte 1 is the file's fourth byte,
    // 4.
    EXPECT_EQ(f0->pScan0[f0->stride + 1], 4);
    // Frame 5 is B's b0.bin, whose second byte is 0x20.
    EXPECT_EQ(res->descriptor_provider_.GetFrame(5)->pScan0[1], 0x20);

    // Frames to templates and sources.
    const struct {
      int frame;
      unsigned template_index;
      int source;
    } frames[] = {{0, 0, 0}, {3, 0, 0}, {4, 0, 1}, {5, 1, 0}, {6, 0, 1}, {-1, 0, 0}};
    for (const auto& f : frames) {
      EXPECT_EQ(res->GetTemplateIndex(f.frame), f.template_index) << f.frame;
      EXPECT_EQ(res->GetSourceIndex(f.frame), f.source) << f.frame;
    }
  });
}

// The distance comes from whichever metric key is present. Without sim_threshold in ransac the
// threshold reads 0, and anywhere_mode defaults to false.
TEST(FeatureMatcherResources, DistanceAndOptionalKeys) {
  const struct {
    const char* name;
    Files keys;
    double distance;
    double sim_threshold;
    bool anywhere;
  } cases[] = {
      {"hamming", {{"hamming_distance", "60"}}, 60.0, 5.0, false},
      {"euclidean integer",
       {{"hamming_distance", ""}, {"euclidean_distance", "7"}},
       7.0,
       5.0,
       false},
      {"euclidean fraction",
       {{"hamming_distance", ""}, {"euclidean_distance", "2.5"}},
       2.5,
       5.0,
       false},
      {"no sim_threshold, anywhere",
       {{"ransac",
         "{\"iterations\": 1, \"variants\": 1, \"threshold\": 1, \"min_dist\": 1, \"max_diff\": "
         "1}"},
        {"anywhere_mode", "true"}},
       30.0,
       0.0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForBothLoaders(Bundle(c.keys, {}), [&](const auto& load, const std::string&) {
      const auto res = load();
      EXPECT_EQ(res->distance_threshold_, c.distance);
      EXPECT_EQ(res->ransac_sim_threshold_, c.sim_threshold);
      EXPECT_EQ(res->anywhere_mode_, c.anywhere);
    });
  }
  // "real32" loads while there is no template to read.
  ForBothLoaders(
      Bundle({{"indexing",
               "{\"descriptor_size\": 4, \"number_of_trees\": 1, \"number_of_branches\": 2, "
               "\"max_leaf_size\": 8, \"descriptor_type\": \"real32\"}"}},
             {}),
      [](const auto& load, const std::string&) {
        // A real32 descriptor type is accepted as long as no frame has to be read.
        const auto res = load();
        EXPECT_EQ(res->descriptor_type_, TYP_REAL32);
        EXPECT_EQ(res->index_->GetFramesCount(), 0);
      });
}

TEST(FeatureMatcherResources, EveryFailurePrintsOneLineAndThrows) {
  // One frame with two key points and 4 bytes, two 16-bit rows, is a valid template. The cases
  // below each break one part of it.
  const std::string one_frame = "[" + Template("A", 10, 10, "a.lst") + "]";
  const Files frame = {{"fm/a.lst", "frame.bin\n"},
                       {"fm/frame.bin", "\x01\x02\x03\x04"},
                       {"fm/frame.bin.txt", "1 1 4 0\n2 2 4 0\n"}};
  // uint8 is not an accepted descriptor type name.
  const std::string bad_type =
      "{\"descriptor_size\": 16, \"number_of_trees\": 2, \"number_of_branches\": 8, "
      "\"max_leaf_size\": 32, \"descriptor_type\": \"uint8\"}";
  const struct {
    const char* name;
    Files keys;
    Files extra;
    std::string message;
  } cases[] = {
      {"unknown type", {{"indexing", bad_type}}, {}, "Unknown descriptor type: uint8"},
      // The components are made before the type is looked at.
      {"unknown type, bad computer",
       {{"indexing", bad_type}},
       {{"fm/fe/dc.json", "{\"descriptor_computer\": {\"type\": \"XYZ\"}}"}},
       "Unknown descriptor computer type: XYZ"},
      {"no distance",
       {{"hamming_distance", ""}},
       {},
       "Metric distance should be declared: hamming or euclidean.\n"},
      {"fractional hamming", {{"hamming_distance", "2.5"}}, {}, "node not an int"},
      {"index parameters",
       {{"indexing",
         "{\"descriptor_size\": 16, \"number_of_trees\": 2, \"number_of_branches\": 1, "
         "\"max_leaf_size\": 32, \"descriptor_type\": \"uint1\"}"}},
       {},
       "Cannot build index.\n"},
      {"real32 with a template",
       {{"indexing",
         "{\"descriptor_size\": 4, \"number_of_trees\": 1, \"number_of_branches\": 2, "
         "\"max_leaf_size\": 8, \"descriptor_type\": \"real32\"}"},
        {"templates", one_frame}},
       frame,
       "Cannot load descriptors from list.\n"},
      {"descriptor file too short",
       {{"templates", one_frame}},
       {{"fm/a.lst", "frame.bin\n"},
        {"fm/frame.bin", "\x01\x02\x03"},
        {"fm/frame.bin.txt", "1 1 4 0\n2 2 4 0\n"}},
       "Cannot load descriptors from list.\n"},
      {"missing descriptor file",
       {{"templates", one_frame}},
       {{"fm/a.lst", "frame.bin\n"}},
       "Failed to load "},
      {"size with one element",
       {{"templates", "[{\"type\": \"A\", \"size\": [10], \"list\": \"a.lst\"}]"}},
       frame,
       "incorrect index"},
      // The template's corners lie at width - 1 and height - 1.
      {"template of no width",
       {{"templates", "[" + Template("A", 0, 10, "a.lst") + "]"}},
       frame,
       "invalid size: 0"},
      {"template of the most negative height",
       {{"templates", "[" + Template("A", 10, INT_MIN, "a.lst") + "]"}},
       frame,
       "invalid size: -2147483648"},
      {"no templates", {{"templates", ""}}, {}, "scalar nodes has no length"},
      {"no ransac", {{"ransac", ""}}, {}, "node not an int"},
      {"anywhere_mode text", {{"anywhere_mode", "\"yes\""}}, {}, "node not a boolean"},
      {"max_edges 3", {{"max_edges", "3"}}, {}, "\"max_edges\" must be at least 4"},
      {"scale_width 0", {{"scale_width", "0"}}, {}, "\"scale_width\" must be at least 1"},
      {"not JSON", {{"templates", "["}}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForBothLoaders(Bundle(c.keys, c.extra), [&](const auto& load, const std::string&) {
      // Every failure is expected to print exactly one line to stderr before throwing.
      testing::internal::CaptureStderr();
      std::string message;
      bool runtime_error = false;
      try {
        load();
      } catch (const std::runtime_error& e) {
        runtime_error = true;
        message = e.what();
      } catch (const std::exception& e) {
        message = e.what();
      }
      const std::string printed = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(runtime_error);
      // "Failed to load " is followed by a path that differs between loaders, and the JSON
      // parser's text is not fixed. Both are compared as prefixes, and an empty prefix only
      // requires some message.
      if (c.message == "Failed to load " || c.message.empty())
        EXPECT_EQ(message.compare(0, c.message.size(), c.message), 0) << message;
      else
        EXPECT_EQ(message, c.message);
      EXPECT_FALSE(message.empty());
      // The printed line repeats the exception message exactly.
      EXPECT_EQ(printed, "Feature Matcher configuration error: " + message + "\n");
    });
  }
}

// ---------------------------------------------------------------------------
// Geometry helpers.

TEST(GetDenseKeyPointRect, TrimsSparseMargins) {
  // Each key point has size 8. `repeat` stacks copies of the list so a cluster can outweigh
  // outliers.
  auto points = [](std::vector<std::pair<int, int>> xy, int repeat = 1) {
    std::vector<KeyPoint> kp;
    for (int r = 0; r < repeat; ++r)
      for (const auto& p : xy) kp.emplace_back(p.first, p.second, 8, 0.0, 0.0);
    return kp;
  };
  // 100 points at one spot plus two outliers at (5,5) make 102 points.
  std::vector<KeyPoint> cluster_and_outliers = points({{50, 25}}, 100);
  for (const KeyPoint& k : points({{5, 5}, {5, 5}})) cluster_and_outliers.push_back(k);
  const struct {
    const char* name;
    std::vector<KeyPoint> kp;
    int w, h;
    vl::rect2<int> want;
  } cases[] = {
      // Windows of 10 columns and 5 rows around one point.
      {"one point", points({{50, 25}}), 100, 50, {39, 19, 21, 11}},
      // A point one row below the image counts on its last row.
      {"point below", points({{50, 50}}), 100, 50, {39, 43, 21, 6}},
      {"point right of the image", points({{105, 25}}), 100, 50, {88, 19, 11, 11}},
      // 102 points allow 2 in a margin window: the outliers are trimmed.
      {"outliers within the limit", cluster_and_outliers, 100, 50, {39, 19, 21, 11}},
      // 3 points allow none: the outliers hold the edges.
      {"outliers over the limit", points({{5, 5}, {5, 5}, {50, 25}}), 100, 50, {0, 0, 60, 30}},
      {"no points", {}, 100, 50, {0, 0, 100, 50}},
      {"narrow image", points({{4, 25}}), 9, 50, {0, 0, 9, 50}},
      {"empty image", points({{0, 0}}), 0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vl::matcher::GetDenseKeyPointRect(c.kp, c.w, c.h), c.want);
  }
}

TEST(ScaleRect, TruncatesEachField) {
  // Each field is multiplied and truncated: 39 * 2.5 = 97.5 becomes 97 and 11 * 2.5 = 27.5 becomes
  // 27. In the next line -3 * 0.5 = -1.5 becomes -1, toward zero.
  EXPECT_EQ(vl::matcher::ScaleRect({39, 19, 21, 11}, 2.5), vl::rect2<int>(97, 47, 52, 27));
  EXPECT_EQ(vl::matcher::ScaleRect({-3, 3, 3, 1}, 0.5), vl::rect2<int>(-1, 1, 1, 0));
  // 2^30 * 4 does not fit an int, and the call throws instead of wrapping.
  EXPECT_THROW(vl::matcher::ScaleRect({1 << 30, 0, 1, 1}, 4.0), std::invalid_argument);
}

TEST(HammingDistance, CountsDifferingBitsOfWholeBytes) {
  std::mt19937 rng(3);
  std::vector<uint8_t> a(64), b(64);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  // Offsets 1 and 3 start at unaligned addresses, and lengths 0..40 cover both partial and whole
  // blocks of any width.
  for (int offset : {0, 1, 3})
    for (int bytes = 0; bytes <= 40; ++bytes) {
      int want = 0;
      for (int i = 0; i < bytes; ++i)
        for (int bit = 0; bit < 8; ++bit) want += ((a[offset + i] ^ b[offset + i]) >> bit) & 1;
      EXPECT_EQ(vl::matcher::HammingDistance(&a[offset], &b[offset], bytes), want)
          << offset << " " << bytes;
    }
  // A negative length counts nothing.
  EXPECT_EQ(vl::matcher::HammingDistance(a.data(), b.data(), -4), 0);
}

// ---------------------------------------------------------------------------
// Sessions over templates made in the test.

// A textured card: random rectangles on grey.
TestImage Card(uint32_t seed) { return zv_test::Scene(160, 100, 90, seed, 0, 18, 128); }

// A flat picture with `card` pasted at (x0, y0).
TestImage Paste(const TestImage& card, int w, int h, int x0, int y0) {
  // A flat background of 70 leaves only the card textured. Callers must keep the card inside the
  // picture, since Set gets no bounds check here.
  TestImage picture = TestImage::Filled(TYP_UINT8, w, h, 1, 5, 70);
  for (int y = 0; y < card.height(); ++y)
    for (int x = 0; x < card.width(); ++x)
      picture.Set<uint8_t>(x0 + x, y0 + y, 0, card.At<uint8_t>(x, y));
  return picture;
}

constexpr int kBits = 256;

// The four frames of a card (quarter turns 0..3), described by the
// project's own extractor and computer, written under fm/<name>/ with their
// list "fm/<name>.lst".
void AddCardFrames(Files& files, const std::string& name, const TestImage& card) {
  // The same kYape and RfdConfig(kBits) texts the bundle loads, so the stored descriptors match
  // the ones a session computes.
  auto fe = features::CreateKeyPointExtractor(zv_test::MemoryFile("kp.json", kYape));
  auto dc = features::CreateDescriptorComputer(zv_test::MemoryFile("dc.json", RfdConfig(kBits)));
  std::vector<KeyPoint> kp;
  ASSERT_EQ(fe->extractKeyPoints(&card.img, kp), 0);
  // More than 20 key points are required on each card.
  ASSERT_GT(kp.size(), 20u);
  std::string list;
  for (int q = 0; q < 4; ++q) {
    std::vector<KeyPoint> turned = kp;
    // Every key point of frame q gets q quarter turns. The same q goes into the fourth column of
    // the .txt file, so the loader restores that angle.
    for (KeyPoint& k : turned) k.angle = q * kHalfPi;
    RaxImg rows{};
    // The guard releases the descriptor rows when each iteration ends.
    RaxImgGuard guard(&rows);
    ASSERT_EQ(dc->computeDescriptors(&card.img, turned, &rows), 0);
    ASSERT_EQ(rows.width, kBits / 8);
    std::string bytes, points;
    for (int i = 0; i < rows.height; ++i) {
      // Rows are copied without stride padding. The offset is computed in 64 bits, and row i is
      // paired with key point i.
      bytes.append(reinterpret_cast<const char*>(rows.pScan0 + int64_t{i} * rows.stride),
                   kBits / 8);
      const KeyPoint& k = kp[static_cast<size_t>(i)];
      points += std::to_string(k.x) + " " + std::to_string(k.y) + " " + std::to_string(k.size) +
                " " + std::to_string(q) + "\n";
    }
    // List entries resolve against fm/, so the list names frames as "<name>/f<q>.bin".
    const std::string frame = name + "/f" + std::to_string(q) + ".bin";
    files["fm/" + frame] = bytes;
    files["fm/" + frame + ".txt"] = points;
    list += frame + "\n";
  }
  files["fm/" + name + ".lst"] = list;
}

// Cards A and B, each 160 x 100 with four quarter-turn frames, so A holds global frames 0..3 and B
// holds 4..7.
struct CardBundle {
  TestImage a = Card(11), b = Card(12);
  Files frames;
  CardBundle() {
    AddCardFrames(frames, "cardA", a);
    AddCardFrames(frames, "cardB", b);
  }
  std::shared_ptr<const FeatureMatcherResources> Load(Files keys) const {
    // emplace lets a caller's templates, such as "[]", replace the two cards.
    keys.emplace("templates", "[" + Template("A", 160, 100, "cardA.lst") + ", " +
                                  Template("B", 160, 100, "cardB.lst") + "]");
    return vl::matcher::CreateFeatureMatcherResources(
        zv_test::Files(Bundle(keys, frames, kBits), "fm/matcher.json"));
  }
};

const CardBundle& Cards() {
  // Built on first use and shared by every test, which keeps the descriptor computation from
  // repeating.
  static const CardBundle bundle;
  return bundle;
}

void ExpectQuadNear(const Quad& got, const Quad& want, double tolerance) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tolerance) << "corner " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tolerance) << "corner " << i;
  }
}

Quad Rect(double x, double y, double w, double h) {
  // Corners run clockwise from the top-left.
  return Quad(Point(x, y), Point(x + w, y), Point(x + w, y + h), Point(x, y + h));
}

TEST(FeatureMatcherSession, FindsThePastedCard) {
  // Both pastes fit: A covers x 120..279, and B covers y 150..249 inside a height of 300.
  const auto res = Cards().Load({});
  const TestImage picture = Paste(Cards().a, 400, 300, 120, 80);
  const TestImage picture_b = Paste(Cards().b, 400, 300, 37, 150);
  for (const std::vector<std::string>& types :
       {std::vector<std::string>{}, std::vector<std::string>{"A", "C"}}) {
    // "C" names no template, so both filters still find card A.
    auto session = vl::matcher::CreateFeatureMatcherSession(res, types);
    const MatcherResult r = session->Match(&picture.img, {});
    EXPECT_EQ(r.type, "A");
    // The found corners lie at width - 1 and height - 1 past the origin, so 159 x 99 for the 160 x
    // 100 card.
    ExpectQuadNear(r.quad, Rect(120, 80, 159, 99), 1.0);
    EXPECT_GT(r.score, 0.5);
  }
  auto session = vl::matcher::CreateFeatureMatcherSession(res, {});
  const MatcherResult r = session->Match(&picture_b.img, {});
  EXPECT_EQ(r.type, "B");
  ExpectQuadNear(r.quad, Rect(37, 150, 159, 99), 1.0);
  // Matching leaves the picture's row padding untouched.
  EXPECT_TRUE(picture.PaddingUntouched());
}

TEST(FeatureMatcherSession, UnknownWithoutCandidates) {
  const TestImage picture = Paste(Cards().a, 400, 300, 120, 80);
  // The unknown answer spans the whole 400 x 300 picture, not width - 1.
  const Quad whole = Rect(0, 0, 400, 300);
  const struct {
    const char* name;
    Files keys;
    std::vector<std::string> types;
  } cases[] = {
      {"type filter", {}, {"C"}},
      {"no attempts", {{"verification_attempts", "0"}}, {}},
      {"negative attempts", {{"verification_attempts", "-2"}}, {}},
      {"empty index", {{"templates", "[]"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = vl::matcher::CreateFeatureMatcherSession(Cards().Load(c.keys), c.types);
    // Reference quads change nothing once there is no candidate frame.
    for (const std::vector<Quad>& quads :
         {std::vector<Quad>{}, std::vector<Quad>{Rect(1, 2, 50, 60)}}) {
      const MatcherResult r = session->Match(&picture.img, quads);
      EXPECT_EQ(r.type, "unknown");
      EXPECT_EQ(r.quad, whole);
      EXPECT_EQ(r.score, 0.0);
    }
  }
}

// With one attempt the most-voted frame is the only candidate, and on a
// picture without key points only the reference corners are paired: the
// answer names the candidate's template, and its frame's quarter turn shows
// in how the corners pair up.
TEST(FeatureMatcherSession, VotesCarryOverUntilReset) {
  // The reference square is a uniform scaling of neither the upright nor the
  // turned 160 x 100 card: the samples must allow that.
  const auto res = Cards().Load(
      {{"verification_attempts", "1"},
       {"ransac",
        "{\"iterations\": 300, \"variants\": 3, \"threshold\": 2.0, \"min_dist\": 100, "
        "\"max_diff\": 1.0}"}});
  // A picture full of card A's key points, and a blank picture with none.
  const TestImage card_picture = Paste(Cards().a, 400, 300, 120, 80);
  const TestImage blank = TestImage::Filled(TYP_UINT8, 400, 300, 1, 0, 70);
  const Quad ref = Rect(50, 40, 200, 200);
  // Frame 7 (card B, three quarter turns) pairs corner k with C[(k + 3) % 4].
  const Quad turned3(ref[1], ref[2], ref[3], ref[0]);

  auto session = vl::matcher::CreateFeatureMatcherSession(res, {});
  // On the blank picture only the reference square's corners can be paired.
  MatcherResult r = session->Match(&blank.img, {ref});
  EXPECT_EQ(r.type, "B");  // no votes: the highest frame id first
  ExpectQuadNear(r.quad, turned3, 1e-6);
  EXPECT_DOUBLE_EQ(r.score, 0.1);

  // This match leaves votes for card A in the session.
  r = session->Match(&card_picture.img, {});
  EXPECT_EQ(r.type, "A");
  // A fifth of the card's votes remains for the blank picture: card A's
  // upright frame goes first.
  r = session->Match(&blank.img, {ref});
  EXPECT_EQ(r.type, "A");
  ExpectQuadNear(r.quad, ref, 1e-6);

  // Reset clears the carried votes, so the blank picture gets the first answer again.
  session->Reset();
  r = session->Match(&blank.img, {ref});
  EXPECT_EQ(r.type, "B");
  ExpectQuadNear(r.quad, turned3, 1e-6);
}

// Frames without key points: only the reference corners are paired, so the
// answer shows which template corner each reference corner went to.
TEST(FeatureMatcherSession, QuarterTurnOfTheFramePairsTheCorners) {
  // Empty descriptor and key-point files make frames without key points.
  Files frames = {{"fm/e.bin", ""}, {"fm/e.bin.txt", ""}};
  const Quad ref = Rect(50, 40, 200, 200);
  const struct {
    const char* name;
    std::string templates;
    std::string type;
    Quad want;
  } cases[] = {
      {"frame 0", "[" + Template("R", 100, 100, "one.lst") + "]", "R", ref},
      // Frame 1 pairs the reference's top-left corner with the template's
      // top-right one, and so on around.
      {"frame 1", "[" + Template("R", 100, 100, "two.lst") + "]", "R",
       Quad(ref[3], ref[0], ref[1], ref[2])},
      // A one-frame template before: R's second frame has global id 2 and
      // still turns by one quarter.
      {"after a short list",
       "[" + Template("S", 100, 100, "one.lst") + ", " + Template("R", 100, 100, "two.lst") + "]",
       "R", Quad(ref[3], ref[0], ref[1], ref[2])},
  };
  frames["fm/one.lst"] = "e.bin\n";
  // two.lst lists the same empty frame twice, so R's second frame carries one quarter turn.
  frames["fm/two.lst"] = "e.bin\ne.bin\n";
  const TestImage blank = TestImage::Filled(TYP_UINT8, 300, 300, 1, 0, 70);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = vl::matcher::CreateFeatureMatcherResources(zv_test::Files(
        Bundle({{"templates", c.templates}, {"verification_attempts", "1"}}, frames, kBits),
        "fm/matcher.json"));
    const MatcherResult r =
        vl::matcher::CreateFeatureMatcherSession(res, {})->Match(&blank.img, {ref});
    // The template is always R, and which corner a reference corner goes to shows the turn.
    EXPECT_EQ(r.type, c.type);
    ExpectQuadNear(r.quad, c.want, 1e-6);
    EXPECT_DOUBLE_EQ(r.score, 0.1);
  }
}

TEST(FeatureMatcherSession, AnywhereModeCutsTheDenseRegion) {
  const int x0 = 700, y0 = 500;
  const TestImage picture = Paste(Cards().a, 1200, 900, x0, y0);
  // 1200 wide shrinks to 480, a ratio of 2.5, so 900 rows become 360.
  const auto res = Cards().Load({{"anywhere_mode", "true"}, {"scale_width", "480"}});

  std::vector<KeyPoint> base_kp;
  RaxImg processed{};
  RaxImgGuard guard(&processed);
  // Fills the key points and working image that the region is derived from.
  const vl::rect2<int> roi = vl::matcher::GetRoiAnywhere(base_kp, &processed, &picture.img, res);
  EXPECT_EQ(processed.width, 480);
  EXPECT_EQ(processed.height, 360);
  // Fewer than 240 key points are found on the working image.
  EXPECT_LT(2 * base_kp.size(), 480u);
  // The region holds the card and is no wider than the working width, so
  // it is searched at full resolution.
  EXPECT_LE(roi.x, x0);
  EXPECT_LE(roi.y, y0);
  EXPECT_GE(roi.x + roi.width, x0 + 160);
  EXPECT_GE(roi.y + roi.height, y0 + 100);
  EXPECT_LE(roi.width, 480);
  // A positive x means the sparse left margin was cut.
  EXPECT_GT(roi.x, 0);

  const MatcherResult r =
      vl::matcher::CreateFeatureMatcherSession(res, {})->Match(&picture.img, {});
  EXPECT_EQ(r.type, "A");
  ExpectQuadNear(r.quad, Rect(x0, y0, 159, 99), 1.0);
  EXPECT_GT(r.score, 0.5);
}

TEST(PreprocessImage, ChannelMeanShrunkToTheWorkingWidth) {
  const auto res = vl::matcher::CreateFeatureMatcherResources(
      zv_test::Files(Bundle({{"scale_width", "100"}}, {}), "fm/matcher.json"));
  // Heights scale by the width ratio and round: 200 * 100 / 300 = 66.67 gives 67.
  const struct {
    int w, h, channels;
    int want_w, want_h;
  } cases[] = {
      {300, 200, 3, 100, 67},  // 66.67
      {200, 5, 3, 100, 3},     // 2.5: halves away from zero
      {80, 60, 3, 80, 60},     // never enlarged
      {100, 7, 1, 100, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TestImage src = TestImage::Filled(TYP_UINT8, c.w, c.h, c.channels, 3, 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int ch = 0; ch < c.channels; ++ch)
          src.Set<uint8_t>(x, y, ch, static_cast<uint8_t>(c.channels == 1 ? 60 : 30 * (ch + 1)));
    RaxImg out{};
    RaxImgGuard guard(&out);
    ASSERT_EQ(vl::matcher::PreprocessImage(&out, &src.img, res), NO_ERRORS);
    EXPECT_EQ(out.width, c.want_w);
    EXPECT_EQ(out.height, c.want_h);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(GetRaxImageType(&out), TYP_UINT8);
    int off_mean = 0;
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) off_mean += out.pScan0[y * out.stride + x] != 60;
    EXPECT_EQ(off_mean, 0);
  }
  RaxImg out{};
  const TestImage empty = TestImage::Filled(TYP_UINT8, 0, 4, 1, 0, 0);
  // A zero-width picture, a null picture and null resources are each refused with BAD_ARGS.
  EXPECT_EQ(vl::matcher::PreprocessImage(&out, &empty.img, res), BAD_ARGS);
  EXPECT_EQ(vl::matcher::PreprocessImage(&out, nullptr, res), BAD_ARGS);
  EXPECT_EQ(vl::matcher::PreprocessImage(&out, &empty.img, nullptr), BAD_ARGS);
}

TEST(FeatureMatcherSession, ImageStepFailuresQuoteTheCall) {
  // One-bit pictures cannot be shrunk to the working width.
  const TestImage bits = TestImage::Random(TYP_UINT1, 700, 10, 1);
  const struct {
    const char* name;
    Files keys;
    std::string call;
  } cases[] = {
      {"whole picture", {}, "PreprocessImage(&gray_image, &reg, resources_)"},
      {"anywhere", {{"anywhere_mode", "true"}}, "PreprocessImage(processed_image, src, resources)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = vl::matcher::CreateFeatureMatcherSession(Cards().Load(c.keys), {});
    try {
      session->Match(&bits.img, {});
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      const std::string m = e.what();
      // The message must start with the quoted call. Each mode reaches PreprocessImage from a
      // different call.
      EXPECT_EQ(m.rfind("Call of [" + c.call + "] from [", 0), 0u) << m;
      EXPECT_NE(m.find("failed with error NOT_IMPLEMENTED. Extra info: Failed to preprocess "
                       "image in FeatureMatcherSession::Match"),
                std::string::npos)
          << m;
    }
  }
  auto session = vl::matcher::CreateFeatureMatcherSession(Cards().Load({}), {});
  // A null picture throws instead of returning a status.
  EXPECT_THROW(session->Match(nullptr, {}), std::invalid_argument);
}

// An 8 x 8 working image has no margins to trim, so the dense region is
// the whole working image; brought back by the width ratio 12.5 its 8 rows
// would be 100, past the picture's 95.
TEST(FeatureMatcherSession, AnywhereRegionStaysInsideThePicture) {
  // The working width is 8, and HARRIS keeps at most 3 key points.
  const auto res = vl::matcher::CreateFeatureMatcherResources(zv_test::Files(
      Bundle({{"scale_width", "8"}, {"anywhere_mode", "true"}},
             {{"fm/fe/kp.json",
               "{\"keypoint_extractor\": {\"type\": \"HARRIS\", \"max_keypoints\": 3, "
               "\"gauss_sigma\": 0.5, \"harris_threshold\": 0.000001}}"}}),
      "fm/matcher.json"));
  const TestImage picture = zv_test::Scene(100, 95, 30, 5, 0, 30, 90);
  std::vector<KeyPoint> kp;
  RaxImg processed{};
  RaxImgGuard guard(&processed);
  // 95 * 8 / 100 = 7.6 rounds to 8 working rows. The region is clamped to the picture's 95 rows.
  EXPECT_EQ(vl::matcher::GetRoiAnywhere(kp, &processed, &picture.img, res),
            vl::rect2<int>(0, 0, 100, 95));
  EXPECT_EQ(processed.height, 8);
  ASSERT_FALSE(kp.empty());
  // Few key points, but the region is the whole picture: nothing is cut.
  const MatcherResult r =
      vl::matcher::CreateFeatureMatcherSession(res, {})->Match(&picture.img, {});
  // With only a few key points on the whole picture, no card is reported.
  EXPECT_EQ(r.type, "unknown");
}

}  // namespace
