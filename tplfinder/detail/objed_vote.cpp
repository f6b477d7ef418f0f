/*
 * Counts, per document type, how many of 25 window positions its classifiers accept on a crop of
 * the quadrangle. CountTypeVotes walks the classifiers in order and keeps one Crop, rebuilding it
 * only when the window size changes; each rebuilt crop is handed to the pool. Crop's destructor
 * frees the image, so a throw mid-vote still releases it.
 */
#include "tplfinder/detail/objed_vote.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/geo/projective_transform.h"
#include "image/warp/warp.h"

namespace vl {
namespace tplfinder {
namespace detail {

namespace {

// The crop of the current window size; freed when the vote ends, however
// it ends.
class Crop {
 public:
  Crop() = default;
  Crop(const Crop&) = delete;
  Crop& operator=(const Crop&) = delete;
  ~Crop() { FreeRaxImage(&image_); }

  // Cuts `quad` of `picture` into a white (w + 5) x (h + 5) image, the
  // document at (2, 2), and hands it to the pool.
  void Rebuild(int w, int h, const RaxImg* picture, const vl::quad2<double>& quad,
               objed::ImagePool* pool) {
    // The previous crop is freed before cloning, and region_ is reset before it is taken again
    // from the new image.
    if (FreeRaxImage(&image_) < 0) throw std::runtime_error("Cannot free image");
    region_ = RaxImg{};
    if (CloneResizedRaxImagePrototype(&image_, picture, w + 5, h + 5) < 0)
      throw std::runtime_error("Cannot clone image");
    // Bytes per pixel from the bit depth, at least 1. For example, 24 bits gives a three-byte
    // white of 255, 255, 255.
    const int pixel_bytes = std::max(1, GetRaxImagePixelBits(&image_) / 8);
    const std::vector<uint8_t> white(static_cast<size_t>(pixel_bytes), 255);
    if (FillRaxImage(&image_, white.data(), pixel_bytes) < 0)
      throw std::runtime_error("Cannot fill image with white");
    // Placing the region at (2, 2) leaves white borders of 2 pixels on the left and top and 3 on
    // the right and bottom. For w = 20, columns 0-1 and 22-24 stay white.
    if (GetRaxImageRegion(&region_, &image_, 2, 2, w, h) < 0)
      throw std::runtime_error("Cannot get region");
    // Maps the quadrangle onto the w x h region.
    const vl::geo::ProjectiveTransform transform(quad, w, h, 0.0, 0.0);
    if (ProjectiveTransformImage(&region_, picture, transform.coeffs, white.data(), QO_SUBPIXEL) <
        0)
      throw std::runtime_error("Cannot transform image");
    pool->SetImage(&image_);
    width_ = w;
    height_ = h;
  }

  bool SameSize(int w, int h) const { return w == width_ && h == height_; }

  // Freeing here lets a failure to free surface as an exception; the destructor still runs
  // afterwards on every path.
  void Free() {
    if (FreeRaxImage(&image_) < 0) throw std::runtime_error("Cannot free image");
  }

 private:
  RaxImg image_{};
  RaxImg region_{};
  int width_ = 0;  // the region's size, 0 x 0 before the first crop
  int height_ = 0;
};

int CountVotes(objed::Classifier* classifier, int w, int h) {
  int votes = 0;
  // 5 x 5 positions starting at the window's centre. For example, w = 24 and h = 32 give x =
  // 12..16 and y = 16..20.
  for (int y = h / 2; y <= h / 2 + 4; ++y)
    for (int x = w / 2; x <= w / 2 + 4; ++x) {
      float score = 0.0f;
      if (classifier->Evaluate(&score, x, y) && score > 0.0f) ++votes;
    }
  return votes;
}

}  // namespace

std::map<std::string, int> CountTypeVotes(const std::vector<VotingClassifier>& classifiers,
                                          objed::ImagePool* pool, bool bind_each,
                                          const RaxImg* image, const vl::quad2<double>& quad) {
  std::map<std::string, int> counts;
  Crop crop;
  for (const VotingClassifier& entry : classifiers) {
    if (bind_each) entry.classifier->Prepare(pool);
    const int w = entry.classifier->GetWidth();
    const int h = entry.classifier->GetHeight();
    // Consecutive classifiers of the same size share one crop and one pool image.
    if (!crop.SameSize(w, h)) crop.Rebuild(w, h, image, quad, pool);
    const int votes = CountVotes(entry.classifier, w, h);
    // operator[] inserts 0, so a type whose classifiers never accept still appears. Taking the max
    // keeps the best classifier of each type.
    int& count = counts[*entry.type];
    count = std::max(count, votes);
  }
  crop.Free();
  return counts;
}

}  // namespace detail
}  // namespace tplfinder
}  // namespace vl
