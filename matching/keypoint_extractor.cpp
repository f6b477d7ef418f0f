#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "foundation/rax_err.h"
#include "foundation/yajl_node.h"
#include "image/filter/filter.h"
#include "matching/keypoint_detectors.h"
#include "matching/keypoints.h"

namespace features {

namespace {

bool ByScoreDescending(const KeyPoint& a, const KeyPoint& b) { return a.score > b.score; }

}  // namespace

// The pyramid and, per level, the smoothed picture and the detector's
// working images, kept from one call to the next.
struct StandardKeyPointExtractor::Workspace {
  struct Level {
    RaxImg smoothed{};
    DetectorScratch scratch;
    ~Level() { FreeRaxImage(&smoothed); }
  };

  explicit Workspace(int num_octaves) : space(num_octaves) {}

  ImageScaleSpace space;
  std::vector<std::unique_ptr<Level>> levels;
};

StandardKeyPointExtractor::StandardKeyPointExtractor(const vl::utils::FilePath& path) {
  const std::string text = path.GetTextFileContent();
  vl::yajl::Document document;
  std::string type;
  try {
    document.Parse(text);
    type = document.GetRoot()["keypoint_extractor"]["type"].GetString();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to parse FE configuration: ") + e.what());
  }

  if (type == "YAPE")
    ke_.reset(new YAPEKeypointExtractor());
  else if (type == "YAPE06")
    ke_.reset(new YAPE06KeypointExtractor());
  else if (type == "HARRIS")
    ke_.reset(new HarrisKeyPointExtractor());
  else
    throw std::invalid_argument("Unknown keypoint extractor type: " + type);

  if (ke_->Configure(document.GetRoot()["keypoint_extractor"], path) < 0)
    throw std::runtime_error("Failed to configure keypoint extractor from JSON: " + type);
}

StandardKeyPointExtractor::~StandardKeyPointExtractor() = default;

const char* StandardKeyPointExtractor::getType() const { return ke_->Type(); }

void StandardKeyPointExtractor::ExtractLevel(Workspace& work, int level,
                                             std::vector<KeyPoint>& out) const {
  const ImageScaleSpace& space = work.space;
  const RaxImg* img = space.GetLevel(level);
  // A level without interior pixels holds no key point (and could not be
  // smoothed or mapped back).
  if (img->width < 3 || img->height < 3) return;
  const float f = static_cast<float>(space.GetLevel(0)->width) / static_cast<float>(img->width);
  const double smooth_sigma = ke_->GetGaussSigma();

  // Error messages name the calls as they read with a fresh smoothed image.
  Workspace::Level& kept = *work.levels[level];
  RaxImg& smoothed_img = kept.smoothed;
  RAX_CHECK_TEXT(
      KeepOrAllocateRaxImage(&smoothed_img, img->width, img->height, 1, GetRaxImageType(img)),
      "CloneRaxImagePrototype(&smoothed_img, img)");
  RAX_CHECK(GaussFilterImage(&smoothed_img, img, smooth_sigma, smooth_sigma, BO_VOID));
  std::vector<KeyPoint> layer_keypoints;
  RAX_CHECK_TEXT(ke_->ExtractWithScratch(&smoothed_img, layer_keypoints, kept.scratch),
                 "ke_->Extract(&smoothed_img, layer_keypoints)");

  // The width ratio scales y as well: stored template key points were made
  // this way, so the height ratio must not be used even where it differs.
  for (KeyPoint& kp : layer_keypoints) {
    kp.x = static_cast<int32_t>(static_cast<float>(kp.x) * f + 0.5f);
    kp.y = static_cast<int32_t>(static_cast<float>(kp.y) * f + 0.5f);
    kp.size = static_cast<int32_t>(static_cast<float>(kp.size) * f + 0.5f);
  }
  out.insert(out.end(), layer_keypoints.begin(), layer_keypoints.end());
}

int StandardKeyPointExtractor::extractKeyPoints(const RaxImg* image,
                                                std::vector<KeyPoint>& keypoints) {
  // The kept workspace serves one call at a time; a call arriving meanwhile
  // from another thread pays for fresh images rather than waiting.
  std::unique_lock<std::mutex> lock(kept_lock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    Workspace own(ke_->GetNumOctaves());
    return ExtractWith(own, image, keypoints);
  }
  if (!kept_) kept_.reset(new Workspace(ke_->GetNumOctaves()));
  return ExtractWith(*kept_, image, keypoints);
}

int StandardKeyPointExtractor::ExtractWith(Workspace& work, const RaxImg* image,
                                           std::vector<KeyPoint>& keypoints) {
  ImageScaleSpace& space = work.space;
  RAX_CHECK(space.Build(image));

  // Only levels that can hold a point take part; they are a prefix of the
  // pyramid apart from a few pixels, so the count stays small whatever the
  // configured number of octaves.
  int levels = 0;
  for (int i = 0; i < space.GetLevelCount(); ++i) {
    const RaxImg* level = space.GetLevel(i);
    if (level->width == 0 || level->height == 0) break;
    levels = i + 1;
  }
  // Grown before the parallel part, which only uses its own level's entry.
  while (static_cast<int>(work.levels.size()) < levels)
    work.levels.emplace_back(new Workspace::Level());

  std::vector<KeyPoint> found;
  // Isolated, so that a thread waiting here takes no unrelated outer task;
  // an arena of its own per call cost more to set up and tear down than a
  // small picture's levels take.
  tbb::this_task_arena::isolate([&] {
    // The join appends the right-hand list, so the result is in level order
    // whatever the splitting, and independent of the number of threads.
    found = tbb::parallel_reduce(
        tbb::blocked_range<int>(0, levels, 1), std::vector<KeyPoint>(),
        [&](const tbb::blocked_range<int>& range, std::vector<KeyPoint> running) {
          for (int i = range.begin(); i != range.end(); ++i) ExtractLevel(work, i, running);
          return running;
        },
        [](std::vector<KeyPoint> left, const std::vector<KeyPoint>& right) {
          left.insert(left.end(), right.begin(), right.end());
          return left;
        });
  });

  const size_t max_keypoints = static_cast<size_t>(std::max(ke_->GetMaxKeyPoints(), 0));
  if (found.size() > max_keypoints) {
    std::stable_sort(found.begin(), found.end(), ByScoreDescending);
    found.resize(max_keypoints);
  }
  keypoints.swap(found);
  return 0;
}

std::unique_ptr<KeyPointExtractorInterface> CreateKeyPointExtractor(
    const vl::utils::FilePath& path) {
  return std::unique_ptr<KeyPointExtractorInterface>(new StandardKeyPointExtractor(path));
}

}  // namespace features
