/*
 * Drives the detector's C-style interface end to end. A handle from CreateObjectDetector receives
 * classes through AddObjectDetectorClass, each given as a kind word followed by a description.
 * SetupObjectDetector sets the picture scale, cluster overlap, one-class-per-run mode and score
 * smoothing, and rescales the classes. RunObjectDetector scans a picture into a table of records
 * per class name, and GetObjectDetections copies records by name prefix. Expected counts follow
 * from windows placed while x < width - window - 1 and y < height - window - 1, and several tests
 * reach into classes_ and session_ to plant failing detectors or see which classes ran.
 */
#include "objdetect/vjdetect/object_detector.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/resample/resample.h"
#include "objdetect/vjdetect/detail/object_detector_impl.h"
#include "tests/objdetect/vjdetect/vj_reference.h"
#include "tests/support/test_image.h"

namespace {

using zv_test::IsStatus;
using zv_test::TestImage;

// A cascade without stages scores 0 at every window of its 4 x 4 size.
const std::string kEmpty4x4 = "VJDetector c w 4 h 4 s 0";

// Bright and dark bands a few pixels wide, shifting from row to row, with
// noise: edges that the edge cascade finds, also after averaging.
TestImage Bands(int width, int height, int channels, uint32_t seed) {
  // Random only supplies noise. The band index (x + y / 4) / 5 gives stripes 5 pixels wide that
  // shift one column every 4 rows; bright pixels land in 200..239 and dark ones in 20..59.
  TestImage img = TestImage::Random(TYP_UINT8, width, height, channels, 3, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const bool bright = ((x + y / 4) / 5) % 2 == 0;
        const uint8_t noise = img.At<uint8_t>(x, y, c) % 40;
        img.Set<uint8_t>(x, y, c, static_cast<uint8_t>((bright ? 200 : 20) + noise));
      }
  return img;
}

class Detector {
 public:
  // CreateObjectDetector refuses a handle variable that is not null, which is why d_ starts as
  // nullptr.
  Detector() { EXPECT_THAT(CreateObjectDetector(&d_), IsStatus(NO_ERRORS)); }
  ~Detector() {
    // Release is skipped when creation failed; it also nulls d_.
    if (d_) ReleaseObjectDetector(&d_);
  }
  ObjectDetector* get() const { return d_; }

  RaxErr Add(const std::string& text, const char* name, int w = 0, int h = 0, int sx = 1,
             int sy = 1, double threshold = 0.0) {
    // The length is passed with the text, so descriptions need no terminating zero.
    return AddObjectDetectorClass(d_, text.c_str(), static_cast<int32_t>(text.size()), name, w, h,
                                  sx, sy, threshold);
  }
  RaxErr Setup(double sx, double sy, double overlap = 0.0, bool one_class = false,
               double smoothing = 0.0) {
    // The fields are positional: scale_x, scale_y, cluster_overlap, one class per run,
    // score_smoothing.
    const ObjectDetectorOptions o{sx, sy, overlap, one_class, smoothing};
    return SetupObjectDetector(d_, &o);
  }
  RaxErr Run(const TestImage& picture) { return RunObjectDetector(d_, &picture.img); }
  std::vector<ObjectDetection> Records(const char* prefix) const {
    // With a null buffer the call returns the number of matching records. The second call copies
    // all of them from index 0 and returns how many were left uncopied, here 0. A result that is
    // not positive gives an empty list.
    const int32_t n = GetObjectDetections(d_, prefix, nullptr, 0, 0);
    std::vector<ObjectDetection> out(n > 0 ? n : 0);
    if (n > 0) {
      EXPECT_EQ(GetObjectDetections(d_, prefix, out.data(), n, 0), 0);
    }
    return out;
  }
  // The class names that have an entry in the last run's table.
  std::vector<std::string> EntryNames() const {
    std::vector<std::string> names;
    // The expectations below list names sorted, for example a, b, c although c was added first.
    for (const auto& e : d_->session_.detections()) names.push_back(e.first);
    return names;
  }

 private:
  ObjectDetector* d_ = nullptr;
};

TEST(ObjectDetector, RecordsMatchTheReferenceScan) {
  const vj_test::RefCascade edge = vj_test::EdgeCascade();
  const std::string text = edge.Describe();
  TestImage picture = Bands(41, 23, 1, 11);
  struct Case {
    const char* name;
    double scale;
    int window, step_x, step_y;
  };
  const Case kCases[] = {
      {"scale 1", 1.0, 0, 1, 1},
      {"scale 1, steps 3 and 2", 1.0, 4, 3, 2},
      {"scale 0.5, doubled window", 0.5, 8, 2, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Detector d;
    ASSERT_THAT(d.Add(text, "edge", c.window, c.window, c.step_x, c.step_y, 0.0),
                IsStatus(NO_ERRORS));
    // Overlap 1 lets no record join another, so each record forms its own cluster, numbered in
    // record order as the expected list sets below.
    ASSERT_THAT(d.Setup(c.scale, c.scale, 1.0), IsStatus(NO_ERRORS));  // one cluster per record
    ASSERT_THAT(d.Run(picture), IsStatus(NO_ERRORS));

    // The reference scans the picture as the detector's scaling makes it.
    TestImage scaled = TestImage::Filled(TYP_UINT8, static_cast<int>(41 * c.scale + 0.5),
                                         static_cast<int>(23 * c.scale + 0.5), 1, 0, 0);
    ASSERT_THAT(ScaleImage(&scaled.img, &picture.img, QO_PIXEL), IsStatus(NO_ERRORS));
    // Window 0 falls back to the cascade's size of 4. Sizes round as trunc(v × scale + 0.5): at
    // 0.5 the picture becomes 21 × 12, the window of 8 becomes 4, and a step of 2 becomes
    // trunc(1.5) = 1, never below 1.
    const int window = std::max(c.window, 4);
    const int scaled_window = static_cast<int>(window * c.scale + 0.5);
    const int step_x = std::max(1, static_cast<int>(c.step_x * c.scale + 0.5));
    const int step_y = std::max(1, static_cast<int>(c.step_y * c.scale + 0.5));
    std::vector<ObjectDetection> expected = vj_test::ReferenceScan(
        edge, scaled.img, window, window, scaled_window, scaled_window, step_x, step_y, 0.0);
    // An empty reference would let the comparison pass on two empty lists.
    ASSERT_FALSE(expected.empty());
    for (size_t i = 0; i < expected.size(); ++i) expected[i].cluster = static_cast<int>(i);
    EXPECT_EQ(d.Records("edge"), expected);
  }
}

TEST(ObjectDetector, ScanBoundsLeaveOnePixelBeyondTheWindow) {
  Detector d;
  // An empty cascade scores 0 everywhere, so with threshold -0.5 every window is a record of score
  // 0 - (-0.5) = 0.5.
  ASSERT_THAT(d.Add(kEmpty4x4, "empty", 0, 0, 1, 1, -0.5), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Run(TestImage::Random(TYP_UINT8, 10, 8, 1)), IsStatus(NO_ERRORS));
  const auto records = d.Records("empty");
  ASSERT_EQ(records.size(), 15u);  // x < 10 - 4 - 1, y < 8 - 4 - 1
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    // Column by column, all joined into cluster 0 at the default overlap 0.
    EXPECT_EQ(records[i], (ObjectDetection{static_cast<int>(i / 3), static_cast<int>(i % 3), 4, 4,
                                           0.5, 0}));
  }
  // Each of these pictures is 5 pixels on one side, and 5 - 4 - 1 = 0 leaves no position along it.
  for (const auto& size : {std::make_pair(5, 20), std::make_pair(20, 5)}) {
    ASSERT_THAT(d.Run(TestImage::Random(TYP_UINT8, size.first, size.second, 1)),
                IsStatus(NO_ERRORS));
    EXPECT_TRUE(d.Records("empty").empty()) << size.first << "x" << size.second;
  }
}

TEST(ObjectDetector, ThreeChannelsAreScannedThroughTheirMean) {
  TestImage rgb = Bands(30, 17, 3, 5);
  TestImage mean = TestImage::Filled(TYP_REAL32, 30, 17, 1, 0, 0);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 30; ++x) {
      float s = 0.0f;
      for (int c = 0; c < 3; ++c) s += rgb.At<uint8_t>(x, y, c);
      mean.Set<float>(x, y, 0, s / 3.0f);
    }
  const std::string text = vj_test::EdgeCascade().Describe();
  Detector a, b;
  ASSERT_THAT(a.Add(text, "edge"), IsStatus(NO_ERRORS));
  ASSERT_THAT(b.Add(text, "edge"), IsStatus(NO_ERRORS));
  ASSERT_THAT(a.Run(rgb), IsStatus(NO_ERRORS));
  ASSERT_THAT(b.Run(mean), IsStatus(NO_ERRORS));
  // A non-empty list keeps the equality below from passing on two empty results.
  EXPECT_FALSE(a.Records("edge").empty());
  EXPECT_EQ(a.Records("edge"), b.Records("edge"));
}

TEST(ClusterDetections, JoinsTheFirstClusterItOverlapsEnough) {
  struct Case {
    const char* name;
    double overlap;
    std::vector<ObjectDetection> in;
    std::vector<int> clusters;  // of the input records, in input order
  };
  // Every input record is a score-1 rectangle; the score is overwritten below with the input
  // index.
  auto R = [](int x, int y, int w, int h) { return ObjectDetection{x, y, w, h, 1.0, 0}; };
  // With t 0.5, R(2, 0) overlaps R(0, 0) by 2 × 4 = 8 of its 16 cells, exactly half, so it starts
  // cluster 1; R(1, 0) overlaps cluster 0 by 12 cells and joins it. A cluster's rectangle grows to
  // cover its members. In the last case R(3, 0) joins and the cluster spans x 0..7, so R(6, 0)
  // then overlaps that span though not R(0, 0).
  const Case kCases[] = {
      {"t 0: any positive area joins",
       0.0,
       {R(0, 0, 4, 4), R(3, 3, 4, 4), R(7, 0, 2, 2), R(20, 20, 1, 1)},
       {0, 0, 1, 2}},  // the third only touches the grown cluster's edge
      {"t 1: nobody joins", 1.0, {R(0, 0, 4, 4), R(0, 0, 4, 4), R(1, 1, 2, 2)}, {0, 1, 2}},
      {"t 0.5: exactly half does not join, more does",
       0.5,
       {R(0, 0, 4, 4), R(2, 0, 4, 4), R(1, 0, 4, 4)},
       {0, 1, 0}},
      {"overlapping two clusters joins the older",
       0.0,
       {R(0, 0, 4, 4), R(10, 0, 4, 4), R(3, 0, 8, 4)},
       {0, 1, 0}},
      {"tested against the grown rectangle",
       0.0,
       {R(0, 0, 4, 4), R(3, 0, 4, 4), R(6, 0, 4, 4)},
       {0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ObjectDetection> records = c.in;
    // Input indexes used as scores let the comparison catch any reordering within a cluster.
    for (size_t i = 0; i < records.size(); ++i) records[i].score = static_cast<double>(i);
    ClusterDetections(records, c.overlap);
    // Sorted by cluster, detection order kept within a cluster.
    std::vector<ObjectDetection> expected = c.in;
    for (size_t i = 0; i < expected.size(); ++i) {
      expected[i].score = static_cast<double>(i);
      expected[i].cluster = c.clusters[i];
    }
    // stable_sort gives the order ClusterDetections must produce: by cluster, with input order
    // kept inside each.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const ObjectDetection& a, const ObjectDetection& b) {
                       return a.cluster < b.cluster;
                     });
    EXPECT_EQ(records, expected);
  }
}

TEST(GetObjectDetections, CopiesMatchingClassesInNameOrder) {
  Detector d;
  // Windows of 4, 5 and 6 on an 8 x 7 picture: 3 x 2, 2 x 1 and 1 x 0 positions.
  ASSERT_THAT(d.Add(kEmpty4x4, "face", 4, 4, 1, 1, -1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Add(kEmpty4x4, "fac", 5, 5, 1, 1, -1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Add(kEmpty4x4, "fa", 4, 4, 1, 1, -1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Add(kEmpty4x4, "gate", 4, 4, 1, 1, -1.0), IsStatus(NO_ERRORS));
  // Overlap 1 keeps every record in its own cluster, so cluster numbers count records within each
  // class.
  ASSERT_THAT(d.Setup(1.0, 1.0, 1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Run(TestImage::Random(TYP_UINT8, 8, 7, 1)), IsStatus(NO_ERRORS));
  ObjectDetector* h = d.get();

  const auto fac = d.Records("fac");
  const auto face = d.Records("face");
  // The prefix "fac" matches "fac" and "face" but not "fa"; matching classes come one after
  // another in name order.
  ASSERT_EQ(fac.size(), 2u + 6u);  // "fac" (windows of 5) then "face"
  ASSERT_EQ(face.size(), 6u);
  EXPECT_EQ(fac[0].width, 5);
  EXPECT_EQ(fac[1].cluster, 1);
  EXPECT_EQ(fac[2].cluster, 0);  // cluster indexes start again in "face"
  EXPECT_EQ(std::vector<ObjectDetection>(fac.begin() + 2, fac.end()), face);
  // "f" matches "fa" (6), "fac" (2) and "face" (6), but not "gate".
  EXPECT_EQ(d.Records("f").size(), 6u + 2u + 6u);
  EXPECT_TRUE(d.Records("faces").empty());  // a name shorter than the prefix
  EXPECT_TRUE(d.Records("\xc3").empty());

  struct Case {
    const char* name;
    bool buffer;
    int capacity, first;
    int expected;
    int copied_from;  // index into fac of the first copied record, -1 for none
    int copied;
  };
  // The return value is the match count minus the records copied. Copying 3 from index 2 leaves 8
  // - 3 = 5, and capacity 50 from index 6 copies the last 2 and leaves 6. A first index that is
  // negative or equal to the count is refused, but it is ignored when no copy is asked for.
  const Case kCases[] = {
      {"no buffer gives the count", false, 5, 0, 8, -1, 0},
      {"capacity 0 gives the count", true, 0, 3, 8, -1, 0},
      {"negative capacity gives the count", true, -2, 99, 8, -1, 0},
      {"first equal to the count", true, 4, 8, BAD_ARGS, -1, 0},
      {"negative first", true, 4, -1, BAD_ARGS, -1, 0},
      {"partial copy returns what was not copied", true, 3, 2, 5, 2, 3},
      {"capacity beyond the rest", true, 50, 6, 6, 6, 2},
      {"the usual whole copy", true, 8, 0, 0, 0, 8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every slot starts as -9s, so slots left untouched are recognisable.
    std::vector<ObjectDetection> buffer(50, ObjectDetection{-9, -9, -9, -9, -9.0, -9});
    EXPECT_EQ(GetObjectDetections(h, "fac", c.buffer ? buffer.data() : nullptr, c.capacity,
                                  c.first),
              c.expected);
    for (int i = 0; i < c.copied; ++i) EXPECT_EQ(buffer[i], fac[c.copied_from + i]);
    EXPECT_EQ(buffer[c.copied].x, -9);  // nothing beyond
  }
  // A buffer query when nothing matches has no valid first index.
  ObjectDetection one;
  // With no matches the count is 0, so first 0 already equals the count.
  EXPECT_EQ(GetObjectDetections(h, "zzz", &one, 1, 0), BAD_ARGS);
  // A null handle, a null prefix and an empty prefix are all refused.
  EXPECT_EQ(GetObjectDetections(nullptr, "f", nullptr, 0, 0), BAD_ARGS);
  EXPECT_EQ(GetObjectDetections(h, nullptr, nullptr, 0, 0), BAD_ARGS);
  EXPECT_EQ(GetObjectDetections(h, "", nullptr, 0, 0), BAD_ARGS);
}

// Detections of a window of 8 (4 at half scale) with no stages on a 20 x 20
// picture: 11 x 11 at scale 1, 5 x 5 at scale 0.5.
size_t CountAtScale(Detector& d, const char* name) {
  EXPECT_THAT(d.Run(TestImage::Random(TYP_UINT8, 20, 20, 1)), IsStatus(NO_ERRORS));
  // At scale 1 there are 20 - 8 - 1 = 11 positions per axis; on the 10 × 10 half picture there are
  // 10 - 4 - 1 = 5.
  return d.Records(name).size();
}

TEST(SetupObjectDetector, RefusesOptionsOutOfRangeAndKeepsTheOldOnes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Detector d;
  ASSERT_THAT(d.Add(kEmpty4x4, "a", 8, 8, 1, 1, -1.0), IsStatus(NO_ERRORS));
  EXPECT_EQ(CountAtScale(d, "a"), 121u);
  ASSERT_THAT(d.Setup(0.5, 0.5), IsStatus(NO_ERRORS));
  EXPECT_EQ(CountAtScale(d, "a"), 25u);
  // Refused options: a scale of 0, below 0, above 1 or NaN on either axis; an overlap outside 0..1
  // or NaN; a negative smoothing; and smoothing 2 with one class per run.
  const ObjectDetectorOptions kBad[] = {
      {0.0, 0.5, 0, false, 0},  {1.5, 0.5, 0, false, 0},  {-1, 0.5, 0, false, 0},
      {nan, 0.5, 0, false, 0},  {0.5, 0.0, 0, false, 0},  {0.5, 1.01, 0, false, 0},
      {1, 1, -0.1, false, 0},   {1, 1, 1.1, false, 0},    {1, 1, nan, false, 0},
      {1, 1, 0, false, -0.1},   {1, 1, 0, true, 2.0},
  };
  for (const ObjectDetectorOptions& o : kBad) {
    SCOPED_TRACE(::testing::Message() << o.scale_x << " " << o.scale_y << " "
                                      << o.cluster_overlap << " " << o.score_smoothing);
    EXPECT_THAT(SetupObjectDetector(d.get(), &o), IsStatus(BAD_ARGS));
    // Still 25 after every refusal shows the earlier half scale stays in force.
    EXPECT_EQ(CountAtScale(d, "a"), 25u);
  }
  EXPECT_THAT(SetupObjectDetector(nullptr, nullptr), IsStatus(BAD_ARGS));
  // A null pointer restores the defaults and rescales every detector to 1.
  ASSERT_THAT(SetupObjectDetector(d.get(), nullptr), IsStatus(NO_ERRORS));
  EXPECT_EQ(CountAtScale(d, "a"), 121u);
}

TEST(SetupObjectDetector, ARefusedScaleLeavesTheOptionsStoredAndPartlyApplied) {
  Detector d;
  ASSERT_THAT(d.Add(kEmpty4x4, "a", 8, 8, 1, 1, -1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Add(kEmpty4x4, "b", 4, 4, 1, 1, -1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Add(kEmpty4x4, "c", 8, 8, 1, 1, -1.0), IsStatus(NO_ERRORS));
  // "b" cannot halve its window below the cascade; "a" before it can.
  EXPECT_THAT(d.Setup(0.5, 0.5), IsStatus(INTERNAL_ERROR));
  ASSERT_THAT(d.Run(TestImage::Random(TYP_UINT8, 20, 20, 1)), IsStatus(NO_ERRORS));
  // The picture was halved: "a" scans it at its halved window, "b" and "c"
  // still at their full windows.
  EXPECT_EQ(d.Records("a").size(), 25u);
  EXPECT_EQ(d.Records("a").back().x, 8);  // (10 - 4 - 2) x 8 / 4
  // "b" scans the halved 10 × 10 picture at window 4, so it also has 5 × 5 records, but its
  // positions lack the factor 2 that "a" gets.
  EXPECT_EQ(d.Records("b").size(), 25u);
  EXPECT_EQ(d.Records("b").back().x, 4);
  // "c" at window 8 on the 10 × 10 picture has 10 - 8 - 1 = 1 position per axis.
  EXPECT_EQ(d.Records("c").size(), 1u);
  // A class added now gets the stored scale, which its window cannot take.
  EXPECT_THAT(d.Add(kEmpty4x4, "d", 4, 4, 1, 1, -1.0), IsStatus(BAD_ARGS));
  ASSERT_THAT(d.Run(TestImage::Random(TYP_UINT8, 20, 20, 1)), IsStatus(NO_ERRORS));
  // The refused "d" was not added, so it has no entry.
  EXPECT_EQ(d.EntryNames(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ObjectDetector, ScheduleRunsOneClassPerRun) {
  TestImage picture = TestImage::Random(TYP_UINT8, 12, 12, 1);
  struct Case {
    const char* name;
    double b_threshold;  // "b" finds everything below 0, nothing at 1
    std::vector<std::string> runs;
  };
  const Case kCases[] = {
      {"nothing found: name order, then sorted and again", 1.0, {"a", "b", "c", "a"}},
      {"a find sends the schedule back to the best class", -1.0, {"a", "b", "b", "b"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Detector d;
    ASSERT_THAT(d.Add(kEmpty4x4, "c", 0, 0, 1, 1, 1.0), IsStatus(NO_ERRORS));
    ASSERT_THAT(d.Add(kEmpty4x4, "a", 0, 0, 1, 1, 1.0), IsStatus(NO_ERRORS));
    ASSERT_THAT(d.Add(kEmpty4x4, "b", 0, 0, 1, 1, c.b_threshold), IsStatus(NO_ERRORS));
    // One class per run with score smoothing 0.5: each Run below executes a single class, whose
    // name is the only entry.
    ASSERT_THAT(d.Setup(1.0, 1.0, 0.0, true, 0.5), IsStatus(NO_ERRORS));
    for (size_t i = 0; i < c.runs.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_THAT(d.Run(picture), IsStatus(NO_ERRORS));
      EXPECT_EQ(d.EntryNames(), std::vector<std::string>{c.runs[i]});
    }
    // An addition restarts the schedule with the first class in name order.
    ASSERT_THAT(d.Add(kEmpty4x4, "d", 0, 0, 1, 1, 1.0), IsStatus(NO_ERRORS));
    ASSERT_THAT(d.Run(picture), IsStatus(NO_ERRORS));
    EXPECT_EQ(d.EntryNames(), std::vector<std::string>{"a"});
    // Every class gets an entry, also an empty one, when all run.
    ASSERT_THAT(d.Setup(1.0, 1.0), IsStatus(NO_ERRORS));
    ASSERT_THAT(d.Run(picture), IsStatus(NO_ERRORS));
    EXPECT_EQ(d.EntryNames(), (std::vector<std::string>{"a", "b", "c", "d"}));
  }
}

// Appends one record, then fails.
class FailingDetector : public ISimpleDetector {
 public:
  // Init, RegisterImages and SetScale succeed without doing anything, so the class can be placed
  // directly into classes_.
  RaxErr Init(DescriptionTokenizer*, int32_t, int32_t, int32_t, int32_t, double) override {
    return NO_ERRORS;
  }
  // The record is pushed before the failure, so the test can see that what a failing detector
  // gathered is kept.
  RaxErr Detect(std::vector<ObjectDetection>& records, RaxImgPool*) override {
    records.push_back(ObjectDetection{1, 2, 3, 4, 5.0, 0});
    return NOT_SUPPORTED;
  }
  RaxErr RegisterImages(RaxImgPool*) override { return NO_ERRORS; }
  RaxErr SetScale(double, double) override { return NO_ERRORS; }
};

TEST(RunObjectDetector, FailuresAndTheRecordsTheyLeave) {
  Detector d;
  ASSERT_THAT(d.Add(kEmpty4x4, "a", 0, 0, 1, 1, -1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Setup(1.0, 1.0, 1.0), IsStatus(NO_ERRORS));
  TestImage picture = TestImage::Random(TYP_UINT8, 9, 8, 1);
  ASSERT_THAT(d.Run(picture), IsStatus(NO_ERRORS));
  const auto before = d.Records("a");
  // Window 4 on 9 × 8 gives x < 4 and y < 3, so 4 × 3 records.
  ASSERT_EQ(before.size(), 4u * 3u);

  // Failures before the detectors run keep the last run's records.
  EXPECT_THAT(d.Run(TestImage::Random(TYP_UINT16, 9, 8, 1)), IsStatus(INTERNAL_ERROR));
  EXPECT_EQ(d.Records("a"), before);
  ASSERT_THAT(d.Setup(0.5, 0.5, 1.0), IsStatus(INTERNAL_ERROR));  // the window cannot halve
  // Even after the refused setup, a run that fails early leaves the first run's records.
  EXPECT_THAT(d.Run(TestImage::Random(TYP_UINT1, 16, 8, 1)), IsStatus(NOT_IMPLEMENTED));
  EXPECT_EQ(d.Records("a"), before);
  ASSERT_THAT(d.Setup(1.0, 1.0, 1.0), IsStatus(NO_ERRORS));
  EXPECT_THAT(RunObjectDetector(nullptr, &picture.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(RunObjectDetector(d.get(), nullptr), IsStatus(BAD_ARGS));
  RaxImg no_pixels = picture.img;
  no_pixels.pScan0 = nullptr;
  EXPECT_THAT(RunObjectDetector(d.get(), &no_pixels), IsStatus(BAD_ARGS));

  // A detector that fails stops the run: what was gathered stays, unclustered.
  ObjectDetector* h = d.get();
  // The failing detectors are planted straight into the class table as classes "b" and "c".
  h->classes_["b"].emplace_back(new FailingDetector());
  h->classes_["c"].emplace_back(new FailingDetector());
  // "a" runs, then "b" fails: its NOT_SUPPORTED comes back as INTERNAL_ERROR, and "c" never runs,
  // so it gets no entry.
  EXPECT_THAT(d.Run(picture), IsStatus(INTERNAL_ERROR));
  EXPECT_EQ(d.EntryNames(), (std::vector<std::string>{"a", "b"}));
  const auto partial = d.Records("a");
  ASSERT_EQ(partial.size(), before.size());
  // Overlap 1 would have given twelve distinct clusters, so all 0 shows clustering was skipped.
  for (const ObjectDetection& r : partial) EXPECT_EQ(r.cluster, 0);
  // The one record the failing detector pushed is kept.
  EXPECT_EQ(d.Records("b").size(), 1u);
}

// A picture that scales to no pixels cannot be scanned: the run fails
// before any detector and the last records stay.
TEST(RunObjectDetector, PicturesThatScaleToNothingAreRefused) {
  Detector d;
  ASSERT_THAT(d.Add(kEmpty4x4, "a", 16, 16, 1, 1, -1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Add("RandomDetector w 2 h 2 x 1 y 1", "r", 0, 0, 0, 0, -2.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Setup(0.25, 0.25), IsStatus(NO_ERRORS));
  // The 40 × 40 picture scales to 10 × 10, where the window of 16 becomes 4 and has 5 × 5
  // positions.
  ASSERT_THAT(d.Run(TestImage::Random(TYP_UINT8, 40, 40, 1)), IsStatus(NO_ERRORS));
  const auto before_a = d.Records("a");
  ASSERT_EQ(before_a.size(), 25u);
  // At 0.25 a side of 1 becomes trunc(0.75) = 0 and a side of 9 becomes trunc(2.75) = 2, so each
  // picture loses a whole dimension.
  for (const auto& size : {std::make_pair(1, 1), std::make_pair(1, 40), std::make_pair(9, 1)}) {
    SCOPED_TRACE(::testing::Message() << size.first << "x" << size.second);
    EXPECT_THAT(d.Run(TestImage::Random(TYP_UINT8, size.first, size.second, 1)),
                IsStatus(BAD_ARGS));
    EXPECT_EQ(d.Records("a"), before_a);
  }
}

TEST(RunObjectDetector, WithoutClassesKeepsThePreviousRecords) {
  Detector empty;
  // With no classes a run succeeds and leaves nothing to count.
  EXPECT_THAT(empty.Run(TestImage::Random(TYP_UINT8, 9, 8, 1)), IsStatus(NO_ERRORS));
  EXPECT_EQ(GetObjectDetections(empty.get(), "a", nullptr, 0, 0), 0);

  Detector d;
  ASSERT_THAT(d.Add(kEmpty4x4, "a", 0, 0, 1, 1, -1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Run(TestImage::Random(TYP_UINT8, 9, 8, 1)), IsStatus(NO_ERRORS));
  const auto before = d.Records("a");
  ASSERT_FALSE(before.empty());
  // Emptying the class table leaves the run nothing to execute, so the records stay.
  d.get()->classes_.clear();
  EXPECT_THAT(d.Run(TestImage::Random(TYP_UINT8, 30, 30, 1)), IsStatus(NO_ERRORS));
  EXPECT_EQ(d.Records("a"), before);
}

TEST(AddObjectDetectorClass, ErrorsLeaveTheClassTableAsItWas) {
  Detector d;
  ObjectDetector* h = d.get();
  const char* text = kEmpty4x4.c_str();
  const int32_t n = static_cast<int32_t>(kEmpty4x4.size());
  EXPECT_THAT(AddObjectDetectorClass(nullptr, text, n, "a", 0, 0, 1, 1, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(AddObjectDetectorClass(h, nullptr, n, "a", 0, 0, 1, 1, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(AddObjectDetectorClass(h, text, 0, "a", 0, 0, 1, 1, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(AddObjectDetectorClass(h, text, -5, "a", 0, 0, 1, 1, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(AddObjectDetectorClass(h, text, n, nullptr, 0, 0, 1, 1, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(AddObjectDetectorClass(h, text, n, "", 0, 0, 1, 1, 0), IsStatus(BAD_ARGS));

  struct Case {
    const char* name;
    std::string text;
    RaxErr expected;
  };
  // The kind must be the exact, case-sensitive word at the first byte, followed by a separator.
  // Each failing cascade here reports INTERNAL_ERROR, while a RandomDetector with no description
  // reports FILE_ERROR.
  const Case kCases[] = {
      {"unknown kind", "HaarDetector c w 4 h 4 s 0", INTERNAL_ERROR},
      {"kind not at the first byte", " VJDetector c w 4 h 4 s 0", INTERNAL_ERROR},
      {"kind is case-sensitive", "vjdetector c w 4 h 4 s 0", INTERNAL_ERROR},
      {"kind glued to more text", "VJDetectorX c w 4 h 4 s 0", INTERNAL_ERROR},
      {"cascade without text", "VJDetector", INTERNAL_ERROR},
      {"random detector without text", "RandomDetector\n", FILE_ERROR},
      {"cascade of width 0", "VJDetector c w 0 h 4 s 0", INTERNAL_ERROR},
      {"negative offset", "VJDetector c w 4 h 4 s 1 st k 1 w v 1 r 1 1 0 -2 2 2 1",
       INTERNAL_ERROR},
      {"count beyond the text", "VJDetector c w 4 h 4 s 99", INTERNAL_ERROR},
      {"negative count", "VJDetector c w 4 h 4 s 1 st k 1 w v -3 r 0", INTERNAL_ERROR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(d.Add(c.text, "a"), IsStatus(c.expected));
  }
  // A valid class added after the failures is still accepted.
  EXPECT_THAT(d.Add("RandomDetector w 2 h 2 x 1 y 1", "r", 0, 0, 0, 0, -2.0),
              IsStatus(NO_ERRORS));
  // None of the failed additions left a class named "a" behind.
  EXPECT_TRUE(h->classes_.count("a") == 0);
  ASSERT_THAT(d.Run(TestImage::Random(TYP_UINT8, 6, 6, 1)), IsStatus(NO_ERRORS));
  EXPECT_EQ(d.EntryNames(), std::vector<std::string>{"r"});
}

TEST(AddObjectDetectorClass, ReadsNoFurtherThanTheLengthOrTheZeroByte) {
  Detector d;
  // No terminating zero anywhere: reading past the length would be caught.
  const std::string full = kEmpty4x4;
  // The copy has no terminating zero, so parsing must stop at the given length.
  std::unique_ptr<char[]> exact(new char[full.size()]);
  std::memcpy(exact.get(), full.data(), full.size());
  EXPECT_THAT(AddObjectDetectorClass(d.get(), exact.get(), static_cast<int32_t>(full.size()), "a",
                                     0, 0, 1, 1, 0),
              IsStatus(NO_ERRORS));
  // Cut before the height: it reads as 0 and the cascade has no height.
  const int32_t cut = static_cast<int32_t>(full.find(" h 4") + 2);
  EXPECT_THAT(AddObjectDetectorClass(d.get(), exact.get(), cut, "b", 0, 0, 1, 1, 0),
              IsStatus(INTERNAL_ERROR));
  // A zero byte before the length ends the text: what follows is never read.
  const std::string with_zero = full + std::string("\0 st k 1 w v 1 r 0 1", 20);
  EXPECT_THAT(d.Add(with_zero, "c", 0, 0, 1, 1, -1.0), IsStatus(NO_ERRORS));
  ASSERT_THAT(d.Run(TestImage::Random(TYP_UINT8, 7, 7, 1)), IsStatus(NO_ERRORS));
  // 7 - 4 - 1 = 2 positions per axis give 4 records.
  ASSERT_EQ(d.Records("c").size(), 4u);
  EXPECT_EQ(d.Records("c")[0].score, 1.0);  // no stages: score 0 - (-1)
}

TEST(ObjectDetectorHandle, CreateAndReleaseCheckTheHandleVariable) {
  ObjectDetector* h = nullptr;
  EXPECT_THAT(CreateObjectDetector(nullptr), IsStatus(BAD_ARGS));
  ASSERT_THAT(CreateObjectDetector(&h), IsStatus(NO_ERRORS));
  ObjectDetector* const first = h;
  // A second Create on a filled variable is refused and leaves the handle as it was.
  EXPECT_THAT(CreateObjectDetector(&h), IsStatus(BAD_ARGS));
  EXPECT_EQ(h, first);
  EXPECT_THAT(ReleaseObjectDetector(&h), IsStatus(NO_ERRORS));
  EXPECT_EQ(h, nullptr);
  // The first Release nulled the variable, so a second Release sees null and is refused.
  EXPECT_THAT(ReleaseObjectDetector(&h), IsStatus(BAD_ARGS));
  EXPECT_THAT(ReleaseObjectDetector(nullptr), IsStatus(BAD_ARGS));
}

}  // namespace
