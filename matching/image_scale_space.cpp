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
  empty_level_ = RaxImg();
  if (level_count_ < 1) {
    FreeLevels();
    return BAD_ARGS;
  }
  const int valid = AssureRaxImageIsValid(image);
  if (valid < 0) {
    FreeLevels();
    return static_cast<RaxErr>(valid);
  }

  // Once level 2j has lost a dimension every later level has too (the odd
  // chain is never larger than the even one), so only the levels before it
  // are stored; the rest are answered by one empty prototype. This keeps a
  // pyramid of absurdly many octaves as cheap as the picture allows.
  const int w0 = image->width, h0 = image->height;
  int stored = 0;
  for (int64_t k = 0; k < level_count_; k += 2) {
    if ((w0 >> std::min<int64_t>(k / 2, 31)) == 0 || (h0 >> std::min<int64_t>(k / 2, 31)) == 0)
      break;
    stored = static_cast<int>(std::min<int64_t>(k + 2, level_count_));
  }
  if (stored == 0) stored = 1;  // an empty input: level 0 is that empty picture
  // Levels of an earlier picture keep their pixels where the sizes agree.
  for (size_t k = stored; k < levels_.size(); ++k) FreeRaxImage(&levels_[k]);
  levels_.resize(stored, RaxImg());
  const int type = GetRaxImageType(image);

  // Level 0 is the channel mean, formed in place.
  if (KeepOrAllocateRaxImage(&levels_[0], w0, h0, 1, type) < 0)
    throw std::runtime_error("Failed to clone source image prototype");
  if (CloneResizedRaxImagePrototype(&empty_level_, &levels_[0], 0, 0, AO_EMPTY) < 0)
    throw std::runtime_error("Failed to clone resized prototype");
  RaxErr rc = ReduceImageChannels(&levels_[0], image, OP_AVE);
  if (rc < 0) return rc;

  // An empty level gets no pixels and is not resampled: it simply has none.
  auto make_level = [&](int k, const RaxImg& from, int width, int height, int quality) -> RaxErr {
    if (KeepOrAllocateRaxImage(&levels_[k], width, height, 1, type) < 0)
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

DetectorScratch::~DetectorScratch() {
  for (RaxImg& img : images) FreeRaxImage(&img);
}

}  // namespace features
