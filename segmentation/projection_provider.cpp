/*
 * Turns a line image into a per-row profile for the three registered provider types, and holds the
 * Otsu, collapse and morph filters the segmentators share. Each Build checks the image and wraps
 * it in a WorkingImage. That is either the caller's descriptor or an owned transposed copy. Build
 * then reduces p_cur row by row and calls Release, so a failing free is reported before the
 * profile is returned. The Otsu provider counts pixels at or below the level ComputeOtsuLevel
 * picks. The absgrad provider merges the image with itself shifted by one column and hands the
 * difference image to CollapseImage.
 */
#include "segmentation/projection_provider.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "image/stats/statistics.h"
#include "image/stats/threshold.h"
#include "image/core/layout.h"
#include "image/filter/filter.h"
#include "image/arith/merge.h"

namespace vl {
namespace linesgm {
namespace {

// Each object, built at namespace scope during static initialization, ties one provider class to
// ImageProjectionProviderRegistry.
const vl::ocr::Registrar<ImageProjectionProviderRegistry, OtsuImageProjectionProvider>
    kRegisterOtsuImageProjectionProvider;
const vl::ocr::Registrar<ImageProjectionProviderRegistry, AbsgradImageProjectionProvider>
    kRegisterAbsgradImageProjectionProvider;
const vl::ocr::Registrar<ImageProjectionProviderRegistry, GradientImageProjectionProvider>
    kRegisterGradientImageProjectionProvider;

void CheckImage(const RaxImg* image) {
  if (AssureRaxImageIsValid(image) != 0) throw std::invalid_argument("Invalid image argument!");
}

// The image a profile is built on: the caller's descriptor, or a transposed
// copy that this object owns and frees.
class WorkingImage {
 public:
  // Without transpose, p_cur copies only the descriptor; the pixels stay the caller's and are
  // never freed here.
  WorkingImage(const RaxImg* image, bool transpose) : transposed_(transpose) {
    if (!transpose) {
      p_cur = *image;
      return;
    }
    RAX_CHECK(CloneTransposedRaxImagePrototype(&p_cur, image));
    try {
      RAX_CHECK(TransposeRaxImage(&p_cur, image));
    } catch (...) {
      FreeRaxImage(&p_cur);
      throw;
    }
  }
  ~WorkingImage() {
    if (transposed_) FreeRaxImage(&p_cur);
  }
  WorkingImage(const WorkingImage&) = delete;
  WorkingImage& operator=(const WorkingImage&) = delete;

  // Frees the transposed copy, reporting a failure (the destructor cannot).
  void Release() {
    if (!transposed_) return;
    // Cleared before the free, so the destructor does not free again if RAX_CHECK throws.
    transposed_ = false;
    RAX_CHECK(FreeRaxImage(&p_cur));
  }

  RaxImg p_cur{};

 private:
  bool transposed_;
};

}  // namespace

std::unique_ptr<ImageProjectionProvider> ImageProjectionProvider::Create(
    const vl::utils::FilePath& settings_file) const {
  vl::yajl::Document document;
  vl::ocr::detail::ParseConfigurationFile(settings_file, document);
  return Create(document.GetRoot(), settings_file.GetParent());
}

// ---- otsu --------------------------------------------------------------------

std::vector<float> OtsuImageProjectionProvider::Build(const RaxImg* image, bool transpose) const {
  CheckImage(image);
  WorkingImage work(image, transpose);
  const RaxImg& p_cur = work.p_cur;
  // The level is taken from p_cur; transposing keeps the same pixels, so the histogram and level
  // match the untransposed image.
  const int level = ComputeOtsuLevel(&p_cur);
  std::vector<float> profile(static_cast<size_t>(p_cur.height), 0.0f);
  for (int y = 0; y < p_cur.height; ++y) {
    const uint8_t* row = p_cur.pScan0 + static_cast<int64_t>(y) * p_cur.stride;
    int count = 0;
    for (int x = 0; x < p_cur.width; ++x)
      if (row[x] <= level) ++count;
    // With transpose, each entry counts one column of the original image.
    profile[static_cast<size_t>(y)] = static_cast<float>(count);
  }
  work.Release();
  return profile;
}

std::unique_ptr<ImageProjectionProvider> OtsuImageProjectionProvider::Create(
    const vl::yajl::Node&, const vl::utils::FilePath&) const {
  return std::make_unique<OtsuImageProjectionProvider>();
}

// ---- absgrad and gradient ----------------------------------------------------

AbsgradImageProjectionProvider::AbsgradImageProjectionProvider(const vl::yajl::Node& settings)
    : quantile_(settings["quantile"].GetDouble()),
      gauss_sigma_(settings["gauss_sigma"].GetDouble()) {}

std::vector<float> AbsgradImageProjectionProvider::Build(const RaxImg* image,
                                                         bool transpose) const {
  CheckImage(image);
  WorkingImage work(image, transpose);
  const RaxImg& p_cur = work.p_cur;
  // One difference per neighbouring column pair: width 5 gives 4 difference columns per row.
  const int _w = p_cur.width - 1;
  const int _h = p_cur.height;
  RaxImg grad{};
  RaxImgGuard grad_guard(&grad);
  RAX_CHECK(CloneResizedRaxImagePrototype(&grad, &p_cur, _w, _h));
  RaxImg tmp_0{}, tmp_1{};
  // tmp_0 and tmp_1 cover columns 0 .. w - 2 and 1 .. w - 1, so each pixel of grad pairs a pixel
  // with its right neighbour.
  RAX_CHECK(GetRaxImageRegion(&tmp_0, &p_cur, 0, 0, _w, _h));
  RAX_CHECK(GetRaxImageRegion(&tmp_1, &p_cur, 1, 0, _w, _h));
  RAX_CHECK(MergeImage(&grad, &tmp_0, &tmp_1, BIOP_ADF));
  std::vector<float> result;
  // quantile_ sets how many of the largest differences are capped; gauss_sigma_ is not read here.
  RAX_CHECK(CollapseImage(&grad, result, quantile_));
  work.Release();
  return result;
}

std::unique_ptr<ImageProjectionProvider> AbsgradImageProjectionProvider::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<AbsgradImageProjectionProvider>(settings);
}

std::unique_ptr<ImageProjectionProvider> GradientImageProjectionProvider::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  return std::make_unique<GradientImageProjectionProvider>(settings);
}

// ---- shared filters ------------------------------------------------------------

int ComputeOtsuLevel(const RaxImg* image) {
  if (AssureRaxImageIsValid(image) != 0) throw std::invalid_argument("Received invalid image!");
  // The histogram is written into this stack buffer through the descriptor that wraps it.
  uint32_t counts[256] = {};
  RaxImg histogram{};
  if (WrapLineBufferWithRaxImage(&histogram, counts, 256, 1, TYP_UINT32) < 0)
    throw std::runtime_error("Failed to wrap scalar vector with image!");
  const uint8_t range[2] = {0, 255};
  if (ComputeHistogramImage(&histogram, range, image) < 0)
    throw std::runtime_error("Failed to compute image histogram!");
  OtsuThresholdResult otsu{};
  if (ComputeOtsuThreshold(&otsu, &histogram, 0, 255) < 0)
    throw std::runtime_error("Failed to compute Otsu level!");
  return otsu.threshold;
}

int CollapseImage(const RaxImg* image, std::vector<float>& result, double quantile) {
  if (AssureRaxImageIsValid(image) != 0 || image->valueKind != 0 || image->depth != 1)
    return BAD_ARGS;
  const int64_t row_bytes = int64_t{image->width} * image->channels;
  const auto row = [&](int y) { return image->pScan0 + static_cast<int64_t>(y) * image->stride; };

  // Four interleaved tables, so that runs of equal bytes do not wait on
  // one counter.
  int64_t tables[4][256] = {};
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* r = row(y);
    int64_t x = 0;
    for (; x + 4 <= row_bytes; x += 4) {
      ++tables[0][r[x]];
      ++tables[1][r[x + 1]];
      ++tables[2][r[x + 2]];
      ++tables[3][r[x + 3]];
    }
    for (; x < row_bytes; ++x) ++tables[0][r[x]];
  }
  int64_t hist[256];
  for (int v = 0; v < 256; ++v) hist[v] = tables[0][v] + tables[1][v] + tables[2][v] + tables[3][v];

  // The number of values allowed above the clip level; a quantile of 1 or
  // more (or NaN) allows none to be clipped.
  const double allowed = (1.0 - quantile) * image->width * image->channels * image->height;
  // Clamped below the int64 limit before conversion; a negative or NaN share gives 0 and skips the
  // clip search.
  const int64_t a = allowed > 0 ? static_cast<int64_t>(std::min(allowed, 9.0e18)) : 0;
  int level = 255;
  if (a > 0) {
    int64_t count = 0;
    // Walks down from 255 until at least a bytes lie at or above v, then sets level v - 1. Width
    // 100, one channel, 10 rows and quantile 0.95 give a = 50. If 30 bytes are 255 and 25 are 254,
    // the walk stops at 254 and caps at 253. If the total never reaches a, level ends at 0.
    for (int v = 255; v >= 1; --v) {
      count += hist[v];
      level = v - 1;
      if (count >= a) break;
    }
  }

  result.assign(static_cast<size_t>(image->height), 0.0f);
  // A byte equal to the level passes unchanged; only larger ones are capped.
  const uint8_t clip = static_cast<uint8_t>(level);
  // While a row's total stays below 2^24 every partial float sum of bytes is
  // an exact integer, so summing in integers (which vectorises) gives the
  // same floats as adding one byte after another in single precision.
  const bool exact = row_bytes * 255 < (int64_t{1} << 24);
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* r = row(y);
    if (exact) {
      uint32_t sum = 0;
      for (int64_t x = 0; x < row_bytes; ++x) sum += std::min(clip, r[x]);
      result[static_cast<size_t>(y)] = static_cast<float>(sum);
    } else {
      float sum = 0.0f;
      for (int64_t x = 0; x < row_bytes; ++x) sum += static_cast<float>(std::min(clip, r[x]));
      result[static_cast<size_t>(y)] = sum;
    }
  }
  return NO_ERRORS;
}

int MorphFilter(RaxImg* dst, const RaxImg* src, double black_fraction, double white_fraction) {
  // The contrast step reads the blurred dst, so the two steps must run in this order.
  RaxErr rc = GaussFilterImage(dst, src, 0.5, 0.5, BO_SYMMETRIC);
  if (rc < 0) return rc;
  rc = AutoContrastImage(dst, dst, black_fraction, white_fraction, -1, -1);
  if (rc < 0) return rc;
  return NO_ERRORS;
}

}  // namespace linesgm
}  // namespace vl
