// The feature matcher on a 1280 x 960 picture against 20 templates (80
// frames of 256-bit RFD rows from YAPE points), stage by stage on one
// thread: working image, key points, descriptors, index search, and the
// whole Match (its remainder is the pairing and verification of the
// best-voted frames). Then the pairing of one frame alone, 500 x 500 Hamming
// distances of 32-byte rows, beside cv::BFMatcher(NORM_HAMMING).match on the
// same rows. Items are distances for the pairing cases.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "matching/feature_matcher.h"
#include "tests/support/memory_files.h"

#ifdef ZV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

namespace {

using features::KeyPoint;

constexpr int kWidth = 1280, kHeight = 960;
constexpr int kTemplates = 20;
constexpr int kCardWidth = 400, kCardHeight = 250;  // in working pixels
constexpr int kBits = 256;

// Shared by the template frames and the matcher, so stored and query points come from the same
// extractor.
const char kExtractor[] =
    "{\"keypoint_extractor\": {\"type\": \"YAPE\", \"max_keypoints\": 500, "
    "\"compute_orientation\": false, \"yape_keypoint_size\": 16}}";

// Builds 256 rectangle tests, one per descriptor bit, from a fixed seed. Width and height lie in
// 2..8 and x in 0..16-w, so each rectangle fits the 16-pixel patch. The threshold lies in
// 0.15..0.3498, and the orientation index 0..3 covers the 4 orientations.
std::string RfdConfig() {
  std::mt19937 rng(77);
  std::string rects;
  for (int i = 0; i < kBits; ++i) {
    const int w = 2 + static_cast<int>(rng() % 7), h = 2 + static_cast<int>(rng() % 7);
    const int x = static_cast<int>(rng() % (17 - w)), y = static_cast<int>(rng() % (17 - h));
    const double t = 0.15 + 0.2 * static_cast<double>(rng() % 1000) / 1000.0;
    rects += (i ? ", " : "") + std::string("{\"x\": ") + std::to_string(x) +
             ", \"y\": " + std::to_string(y) + ", \"width\": " + std::to_string(w) +
             ", \"height\": " + std::to_string(h) +
             ", \"orientation_index\": " + std::to_string(static_cast<int>(rng() % 4)) +
             ", \"threshold\": " + std::to_string(t) + "}";
  }
  return "{\"descriptor_computer\": {\"type\": \"RFD\", \"num_of_orientations\": 4, "
         "\"patch_size\": 16, \"patch_sigma\": 1.0, \"rects\": [" +
         rects + "]}}";
}

// Random rectangles on a grey ground.
std::vector<uint8_t> Texture(int w, int h, int count, uint32_t seed, uint8_t ground) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h, ground);
  std::mt19937 rng(seed);
  // Each rectangle is 2..19 pixels a side with a value 0..255, clipped at the right and bottom
  // edges; the seed makes the texture repeatable.
  for (int i = 0; i < count; ++i) {
    const int bw = 2 + static_cast<int>(rng() % 18), bh = 2 + static_cast<int>(rng() % 18);
    const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
    const uint8_t v = static_cast<uint8_t>(rng() % 256);
    for (int y = y0; y < std::min(h, y0 + bh); ++y)
      for (int x = x0; x < std::min(w, x0 + bw); ++x) px[static_cast<size_t>(y) * w + x] = v;
  }
  return px;
}

// Builds in memory the matcher configuration, its templates and a picture containing template 7,
// then precomputes the inputs of the stage cases.
struct Setup {
  std::shared_ptr<const vl::matcher::FeatureMatcherResources> resources;
  std::vector<uint8_t> picture_pixels;
  RaxImg picture{};
  // The working image, its key points and descriptor rows, made once for
  // the stage cases.
  RaxImg working{};
  std::vector<KeyPoint> kp;
  RaxImg descriptors{};

  Setup() {
    // Files are kept in memory keyed by path; configs inside matcher.json are named relative to
    // fm/, e.g. fe/kp.json.
    std::map<std::string, std::string> files;
    files["fm/fe/kp.json"] = kExtractor;
    files["fm/fe/dc.json"] = RfdConfig();
    const vl::utils::FilePath kp_path = zv_test::Files(files, "fm/fe/kp.json");
    auto fe = features::CreateKeyPointExtractor(kp_path);
    auto dc = features::CreateDescriptorComputer(kp_path.WithPath("fm/fe/dc.json"));

    std::vector<std::vector<uint8_t>> cards;
    std::string templates;
    for (int t = 0; t < kTemplates; ++t) {
      // Seed 100 + t makes each of the 20 cards a different texture of 600 rectangles on grey 128.
      cards.push_back(Texture(kCardWidth, kCardHeight, 600, 100 + t, 128));
      RaxImg card{};
      WrapSolidBufferWithRaxImage(&card, cards.back().data(), kCardWidth, kCardHeight, 1,
                                  TYP_UINT8);
      std::vector<KeyPoint> points;
      // Points are found once per card and shared by its four frames.
      fe->extractKeyPoints(&card, points);
      std::string list;
      for (int q = 0; q < 4; ++q) {
        std::vector<KeyPoint> turned = points;
        // Frame q sets every angle to q quarter turns (0, 90, 180, 270 degrees), giving 4 frames
        // per template and 80 in all; positions stay the same.
        for (KeyPoint& k : turned) k.angle = q * 1.5707963267948966;
        RaxImg rows{};
        RaxImgGuard guard(&rows);
        // A negative return means failure and aborts setup.
        if (dc->computeDescriptors(&card, turned, &rows) < 0)
          throw std::runtime_error("descriptors");
        std::string bytes, text;
        for (int i = 0; i < rows.height; ++i) {
          // Rows are copied one by one at their stride, keeping only the first 32 bytes (256 bits)
          // of each, so the .bin file holds packed 32-byte rows.
          bytes.append(reinterpret_cast<const char*>(rows.pScan0 + int64_t{i} * rows.stride),
                       kBits / 8);
          // Line i of the .txt file holds x, y and size of point i, plus the frame's quarter-turn
          // index q.
          const KeyPoint& k = points[static_cast<size_t>(i)];
          text += std::to_string(k.x) + " " + std::to_string(k.y) + " " +
                  std::to_string(k.size) + " " + std::to_string(q) + "\n";
        }
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(q) + ".bin";
        files["fm/f/" + name] = bytes;
        files["fm/f/" + name + ".txt"] = text;
        list += name + "\n";
      }
      // The list names the template's four .bin files, one per line.
      files["fm/f/t" + std::to_string(t) + ".lst"] = list;
      // Each template entry gives its type T<t>, its card size of 400 x 250 and its list path
      // relative to fm/.
      templates += (t ? ", " : "") + std::string("{\"type\": \"T") + std::to_string(t) +
                   "\", \"size\": [" + std::to_string(kCardWidth) + ", " +
                   std::to_string(kCardHeight) + "], \"list\": \"f/t" + std::to_string(t) +
                   ".lst\"}";
    }
    // The index is described as 256 one-bit values, which agrees with kBits and the 32-byte rows
    // written above.
    files["fm/matcher.json"] =
        "{\"keypoint_extractor_config\": \"fe/kp.json\", \"descriptor_computer_config\": "
        "\"fe/dc.json\", \"indexing\": {\"descriptor_size\": 256, \"number_of_trees\": 4, "
        "\"number_of_branches\": 32, \"max_leaf_size\": 128, \"descriptor_type\": \"uint1\"}, "
        "\"hamming_distance\": 30, \"templates\": [" +
        templates +
        "], \"ransac\": {\"iterations\": 300, \"variants\": 3, \"threshold\": 2.0, "
        "\"min_dist\": 100, \"max_diff\": 0.3, \"sim_threshold\": 5}, \"scale_width\": 640, "
        "\"verification_attempts\": 4, \"max_edges\": 200}";
    resources = vl::matcher::CreateFeatureMatcherResources(
        zv_test::Files(files, "fm/matcher.json"));

    // Template 7 doubled by pixel repetition onto a textured page, so the
    // working image holds it at its own scale.
    picture_pixels = Texture(kWidth, kHeight, 1500, 9, 180);
    // The doubled card is 800 x 500 pixels, placed at x 260..1059 and y 200..699 inside the 1280 x
    // 960 page. With scale_width 640, the page is halved and the card returns to 400 x 250.
    const std::vector<uint8_t>& card = cards[7];
    for (int y = 0; y < 2 * kCardHeight; ++y)
      for (int x = 0; x < 2 * kCardWidth; ++x)
        picture_pixels[static_cast<size_t>(y + 200) * kWidth + x + 260] =
            card[static_cast<size_t>(y / 2) * kCardWidth + x / 2];
    WrapSolidBufferWithRaxImage(&picture, picture_pixels.data(), kWidth, kHeight, 1, TYP_UINT8);

    // Uses one thread while building the stage inputs; the guard ends with the constructor.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    // Each stage feeds the next: working image, then its key points, then their descriptors. Any
    // negative return throws, so a broken setup fails at once instead of timing empty inputs.
    if (vl::matcher::PreprocessImage(&working, &picture, resources) < 0 ||
        resources->keypoint_extractor_->extractKeyPoints(&working, kp) < 0 ||
        resources->descriptor_computer_->computeDescriptors(&working, kp, &descriptors) < 0)
      throw std::runtime_error("working image");
  }
};

const Setup& TheSetup() {
  static const Setup setup;
  return setup;
}

// Times the making of the working image from the full picture, with a fresh output each iteration.
void BM_Preprocess(benchmark::State& state) {
  const Setup& s = TheSetup();
  for (auto _ : state) {
    RaxImg out{};
    RaxImgGuard guard(&out);
    vl::matcher::PreprocessImage(&out, &s.picture, s.resources);
    benchmark::DoNotOptimize(out.pScan0);
  }
}

void BM_KeyPoints(benchmark::State& state) {
  const Setup& s = TheSetup();
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  std::vector<KeyPoint> kp;
  for (auto _ : state) {
    // kp is reused across iterations; the points counter reports the count from the last call.
    s.resources->keypoint_extractor_->extractKeyPoints(&s.working, kp);
    benchmark::DoNotOptimize(kp.data());
  }
  state.counters["points"] = static_cast<double>(kp.size());
}

void BM_Descriptors(benchmark::State& state) {
  const Setup& s = TheSetup();
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  for (auto _ : state) {
    RaxImg d{};
    RaxImgGuard guard(&d);
    // Uses the points precomputed in Setup, so only descriptor computation is timed.
    s.resources->descriptor_computer_->computeDescriptors(&s.working, s.kp, &d);
    benchmark::DoNotOptimize(d.pScan0);
  }
}

void BM_RadiusSearch(benchmark::State& state) {
  const Setup& s = TheSetup();
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  std::vector<std::vector<int>> hits;
  for (auto _ : state) {
    // Searches the precomputed descriptor rows with the resources' own distance threshold and 256
    // checks; hits receives the results and is reused.
    s.resources->index_->RadiusSearch(hits, &s.descriptors, s.resources->distance_threshold_,
                                      256);
    benchmark::DoNotOptimize(hits.data());
  }
}

void BM_Match(benchmark::State& state) {
  const Setup& s = TheSetup();
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  auto session = vl::matcher::CreateFeatureMatcherSession(s.resources, {});
  vl::matcher::MatcherResult r;
  for (auto _ : state) {
    // One session serves all iterations, and Reset before each Match makes every call start from
    // the same state.
    session->Reset();
    r = session->Match(&s.picture, {});
    benchmark::DoNotOptimize(r);
  }
  // The picture holds template 7, so any other type in the last result marks the case as failed
  // instead of reporting a time for a wrong match.
  if (r.type != "T7") state.SkipWithError(("matched " + r.type).c_str());
  state.counters["score"] = r.score;
}

BENCHMARK(BM_Preprocess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Descriptors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RadiusSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Match)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Pairing one frame: 500 query rows against 500 stored rows.

constexpr int kRows = 500, kRowBytes = kBits / 8;

struct Rows {
  std::vector<uint8_t> query, stored;
  // Both sets are 500 rows of 32 bytes, filled with random bytes from seed 21.
  Rows() : query(kRows * kRowBytes), stored(kRows * kRowBytes) {
    std::mt19937 rng(21);
    for (auto& b : query) b = static_cast<uint8_t>(rng());
    // After this fill, every tenth stored row j becomes query row (j * 7) % 500 with one bit
    // flipped in byte 3, at Hamming distance 1; e.g. j = 80 copies query row 60. Two random
    // 256-bit rows differ in about 128 bits, so nearly all edges within 30 come from these 50
    // rows.
    for (auto& b : stored) b = static_cast<uint8_t>(rng());
    // A tenth of the stored rows are near copies of query rows.
    for (int j = 0; j < kRows; j += 10)
      for (int i = 0; i < kRowBytes; ++i)
        stored[j * kRowBytes + i] = query[((j * 7) % kRows) * kRowBytes + i] ^ (i == 3 ? 1 : 0);
  }
};

const Rows& TheRows() {
  static const Rows rows;
  return rows;
}

// As the session pairs a frame: every stored row against every query row,
// keeping the pairs within the radius.
void BM_PairFrame(benchmark::State& state) {
  const Rows& r = TheRows();
  std::vector<vl::matcher::Edge> edges;
  for (auto _ : state) {
    edges.clear();
    // Stored row j is the outer loop and query row k the inner one: 500 x 500 = 250,000 distances
    // per iteration, matching the items count.
    for (int j = 0; j < kRows; ++j)
      for (int k = 0; k < kRows; ++k) {
        const int d = vl::matcher::HammingDistance(&r.query[k * kRowBytes],
                                                   &r.stored[j * kRowBytes], kRowBytes);
        // Edge holds the stored index, the query index and the distance; 30 is the same value as
        // hamming_distance in matcher.json.
        if (d <= 30) edges.push_back(vl::matcher::Edge{j, k, static_cast<double>(d)});
      }
    benchmark::DoNotOptimize(edges.data());
  }
  state.counters["edges"] = static_cast<double>(edges.size());
  state.SetItemsProcessed(state.iterations() * kRows * kRows);
}
BENCHMARK(BM_PairFrame)->Unit(benchmark::kMicrosecond);

#ifdef ZV_HAVE_OPENCV
void BM_PairFrame_BFMatcher_OpenCV(benchmark::State& state) {
  const Rows& r = TheRows();
  cv::setNumThreads(1);
  const cv::Mat query(kRows, kRowBytes, CV_8UC1, const_cast<uint8_t*>(r.query.data()));
  const cv::Mat stored(kRows, kRowBytes, CV_8UC1, const_cast<uint8_t*>(r.stored.data()));
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<cv::DMatch> matches;
  for (auto _ : state) {
    // match keeps only the nearest stored row for each query row, but still computes all 250,000
    // distances, so the work is comparable with BM_PairFrame.
    matcher.match(query, stored, matches);
    benchmark::DoNotOptimize(matches.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows * kRows);
}
BENCHMARK(BM_PairFrame_BFMatcher_OpenCV)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
