#include <algorithm>
#include <climits>
#include <stdexcept>

#include "image/resample/resample.h"
#include "matching/keypoints.h"

namespace features {

ImageScaleSpace::ImageScaleSpace(int num_octaves) : empty_level_() {
  if (num_octaves < 0)
    level_count_ = -1;
  else if (num_octaves == 0)
    level_count_ = 1;
  else
    level_count_ =
        static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(num_octaves), INT_MAX));
}

ImageScaleSpace::~ImageScaleSpace() { FreeLevels(); }

void ImageScaleSpace::FreeLevels() {
  for (RaxImg& level : levels_) FreeRaxImage(&level);
  levels_.clear();
  empty_level_ = RaxImg();
}

const RaxImg* ImageScaleSpace::GetLevel(int i) const {
  if (i < 0 || i >= level_count_) return nullptr;
  if (i < static_cast<int>(levels_.size())) return &levels_[i];
  return &empty_level_;
}

RaxErr ImageScaleSpace::Build(const RaxImg* image) {
  FreeLevels();
  if (level_count_ < 1) return BAD_ARGS;
  const int valid = AssureRaxImageIsValid(image);
  if (valid < 0) return static_cast<RaxErr>(valid);

  RaxImg grey{};
  RaxImgGuard grey_guard(&grey);
  RaxErr rc = CloneDimensionedRaxImagePrototype(&grey, image, 1, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = ReduceImageChannels(&grey, image, OP_AVE);
  if (rc < 0) return rc;

  // Once level 2j has lost a dimension every later level has too (the odd
  // chain is never larger than the even one), so only the levels before it
  // are stored; the rest are answered by one empty prototype. This keeps a
  // pyramid of absurdly many octaves as cheap as the picture allows.
  const int w0 = grey.width, h0 = grey.height;
  int stored = 0;
  for (int64_t k = 0; k < level_count_; k += 2) {
    if ((w0 >> std::min<int64_t>(k / 2, 31)) == 0 || (h0 >> std::min<int64_t>(k / 2, 31)) == 0)
      break;
    stored = static_cast<int>(std::min<int64_t>(k + 2, level_count_));
  }
  if (stored == 0) stored = 1;  // an empty input: level 0 is that empty picture
  levels_.assign(stored, RaxImg());
  if (CloneResizedRaxImagePrototype(&empty_level_, &grey, 0, 0, AO_EMPTY) < 0)
    throw std::runtime_error("Failed to clone resized prototype");

  if (CloneRaxImagePrototype(&levels_[0], &grey, AO_ALLOCATE) < 0)
    throw std::runtime_error("Failed to clone source image prototype");
  if (CopyRaxImage(&levels_[0], &grey) < 0) throw std::runtime_error("Failed to copy source image");

  // An empty level gets no pixels and is not resampled: it simply has none.
  auto make_level = [&](int k, const RaxImg& from, int width, int height, int quality) -> RaxErr {
    if (CloneResizedRaxImagePrototype(&levels_[k], &grey, width, height, AO_ALLOCATE) < 0)
      throw std::runtime_error("Failed to clone resized prototype");
    if (width == 0 || height == 0 || from.width == 0 || from.height == 0) return NO_ERRORS;
    return ScaleImage(&levels_[k], &from, quality);
  };

  if (stored > 1) {
    rc = make_level(1, levels_[0], w0 / 3 * 2, h0 / 3 * 2, QO_SUBPIXEL);
    if (rc < 0) return rc;
  }
  for (int k = 2; k < stored; k += 2) {
    const RaxImg even = levels_[k - 2];
    rc = make_level(k, even, even.width / 2, even.height / 2, QO_PIXEL);
    if (rc < 0) return rc;
    if (k + 1 < stored) {
      const RaxImg odd = levels_[k - 1];
      rc = make_level(k + 1, odd, odd.width / 2, odd.height / 2, QO_PIXEL);
      if (rc < 0) return rc;
    }
  }
  return NO_ERRORS;
}

}  // namespace features
