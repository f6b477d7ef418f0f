#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/yajl_node.h"
#include "image/core/detail/vector_level.h"
#include "image/filter/detail/filter_common.h"
#include "image/filter/filter.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"
#include "matching/detail/harris_kernels.h"
#include "matching/keypoint_detectors.h"

namespace features {

int HarrisKeyPointExtractor::Configure(const vl::yajl::Node& settings,
                                       const vl::utils::FilePath& /*path*/) {
  if (settings["type"].GetString() != Type()) return -1;
  const int max_keypoints = settings["max_keypoints"].GetInt();
  const double harris_k = settings["harris_k"].GetDoubleOrDefault(harris_k_);
  const double harris_threshold =
      settings["harris_threshold"].GetDoubleOrDefault(harris_threshold_);
  const int num_octaves = settings["num_octaves"].GetIntOrDefault(num_octaves_);
  const double gauss_sigma = settings["gauss_sigma"].GetDoubleOrDefault(gauss_sigma_);
  if (num_octaves < 0) return -1;
  max_keypoints_ = max_keypoints;
  harris_k_ = harris_k;
  harris_threshold_ = harris_threshold;
  num_octaves_ = num_octaves;
  gauss_sigma_ = gauss_sigma;
  return 0;
}

namespace detail {

namespace {

// The largest float not above t (NaN for NaN): a float exceeds t exactly
// when it exceeds this one.
float FloatNotAbove(double t) {
  float f = static_cast<float>(t);
  if (static_cast<double>(f) > t) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

// Rows of grey levels converted a band at a time: one conversion call per
// band instead of per row. Product row j reads rows j - 1 .. j + 1, so the
// last two rows of a band move to the front when the next one is read.
constexpr int kBandRows = 16;

}  // namespace

RaxErr HarrisCorners(const RaxImg* image, int step, double sigma, double k, double threshold,
                     std::vector<KeyPoint>& keypoints, RaxImg* rows, int max_level) {
  const int w = image->width, h = image->height, ch = image->channels;
  const int64_t L = static_cast<int64_t>(w) * ch;
  // GaussFilterImage's refusals, reported after the conversion's as the
  // steps they replace did; sigma 0 leaves the products as they are.
  int r = 0;
  const bool sigma_ok = sigma >= 0 && (sigma == 0 || rax::filter::GaussRadius(sigma, &r));
  const bool smooth = sigma_ok && sigma > 0;
  // The working rows: grey levels, a window of each product (output rows
  // y .. y + kTileRows - 1 read rows y - r .. y + kTileRows - 1 + r), the
  // vertically smoothed rows, the ends of one smoothed row, three response
  // rows and the positions found in a row.
  const int grey_rows = std::min(h, kBandRows + 2);
  const int window =
      smooth ? static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(r) + kTileRows, h)) : 1;
  const int vertical_at = grey_rows, products_at = vertical_at + 3 * kTileRows,
            ends_at = products_at + 3 * window, response_at = ends_at + 3,
            found_at = response_at + 3;
  RaxErr rc = KeepOrAllocateRaxImage(rows, w, found_at + 1, ch, TYP_REAL32);
  if (rc < 0) return rc;
  auto row = [rows](int64_t i) {
    return reinterpret_cast<float*>(rows->pScan0 + i * static_cast<int64_t>(rows->stride));
  };

  int64_t grey_first = 0, grey_end = 0;  // rows of the picture held, from row 0 of `rows`
  auto read_grey = [&](int64_t y) -> RaxErr {
    if (y < grey_end) return NO_ERRORS;
    const int64_t keep = std::min<int64_t>(2, grey_end - grey_first);
    for (int64_t i = 0; i < keep; ++i)
      std::memcpy(row(i), row(grey_end - keep - grey_first + i),
                  static_cast<size_t>(L) * sizeof(float));
    grey_first = grey_end - keep;
    const int64_t end = std::min<int64_t>(h, grey_first + grey_rows);
    RaxImg from{}, to{};
    RaxErr status = GetRaxImageRegion(&from, image, 0, static_cast<int>(grey_end), w,
                                      static_cast<int>(end - grey_end));
    if (status < 0) return status;
    status = GetRaxImageRegion(&to, rows, 0, static_cast<int>(grey_end - grey_first), w,
                               static_cast<int>(end - grey_end));
    if (status < 0) return status;
    // Grey levels scaled to [0, 1] as the conversion to float does.
    status = LinTransformImage(&to, &from, 1.0 / 255.0, 0.0, 0);
    grey_end = end;
    return status;
  };
  auto grey = [&](int64_t y) { return row(y - grey_first); };
  if ((rc = read_grey(0)) < 0) return rc;
  if (!sigma_ok) return BAD_ARGS;

  const HarrisRowKernels& kernels = HarrisKernels(max_level);
  std::vector<float> taps(2 * static_cast<size_t>(r) + 1, 1.0f);
  if (smooth && (rc = MakeGaussKernel32f(taps.data(), r, sigma)) < 0) return rc;
  std::vector<const float*> window_rows(3 * (taps.size() + kTileRows - 1));
  std::vector<float> window_taps(taps.size());
  float* vertical[3 * kTileRows];
  for (int i = 0; i < 3 * kTileRows; ++i) vertical[i] = row(vertical_at + i);
  float* ends[3] = {row(ends_at), row(ends_at + 1), row(ends_at + 2)};
  auto product = [&](int i, int64_t j) { return row(products_at + i * window + j % window); };
  auto response = [&](int64_t y) { return row(response_at + y % 3); };
  int32_t* found = reinterpret_cast<int32_t*>(row(found_at));
  const float kf = static_cast<float>(k), above = FloatNotAbove(threshold);
  // The horizontal window of the elements before `head` and from `tail` on
  // passes an end of the row (only the first w elements are scanned).
  const int64_t margin = static_cast<int64_t>(r) * ch;
  const int64_t head = std::min<int64_t>(std::min(margin, L), w);
  const int64_t tail = std::min<int64_t>(std::max(std::min(margin, L), L - margin), w);
  std::vector<RowEnd> row_ends;
  auto add_end = [&](int64_t e) {
    const int64_t x = e / ch;
    RowEnd end{e, static_cast<int>(std::max<int64_t>(0, r - x)),
               static_cast<int>(std::min<int64_t>(2 * r, w - 1 - x + r)), 0.0f};
    for (int t = end.first; t <= end.last; ++t) end.sum = end.sum + taps[t];
    row_ends.push_back(end);
  };
  if (smooth) {
    for (int64_t e = 0; e < head; ++e) add_end(e);
    for (int64_t e = tail; e < w; ++e) add_end(e);
  }

  int64_t next_product = 0;
  for (int64_t y = 0; y < h;) {
    // Rows whose window lies inside the picture go a tile at a time.
    const int tile =
        smooth && 2 * r + 1 >= kTileRows && y >= r && y + kTileRows - 1 + r < h ? kTileRows : 1;
    const int64_t last = std::min<int64_t>(h - 1, y + tile - 1 + (smooth ? r : 0));
    for (; next_product <= last; ++next_product) {
      const int64_t j = next_product;
      if ((rc = read_grey(std::min<int64_t>(h - 1, j + 1))) < 0) return rc;
      const bool inner = j > 0 && j < h - 1;
      const float* f = grey(j);
      kernels.products(inner ? grey(j - 1) : f, f, inner ? grey(j + 1) : f, product(0, j),
                       product(1, j), product(2, j), ch, L, inner);
    }
    if (smooth) {
      // The rows of the window that exist, their taps and the sum of those.
      const int64_t first = std::max<int64_t>(0, y - r);
      const int64_t end = std::min<int64_t>(h, y + tile + r);
      const int span = static_cast<int>(end - first), count = span - tile + 1;
      float sum = 0.0f;
      for (int n = 0; n < count; ++n) {
        window_taps[n] = taps[first - (y - r) + n];
        sum = sum + window_taps[n];
      }
      for (int i = 0; i < 3; ++i)
        for (int n = 0; n < span; ++n) window_rows[i * span + n] = product(i, first + n);
      const ColumnWindow column{window_rows.data(), window_taps.data(), count, tile,
                                count < static_cast<int>(taps.size()), sum};
      kernels.smooth_columns(vertical, column, L);
    }
    for (int t = 0; t < tile; ++t, ++y) {
      float* R = response(y);
      if (smooth) {
        const float* s[3] = {vertical[t], vertical[tile + t], vertical[2 * tile + t]};
        for (const RowEnd& end : row_ends)
          for (int i = 0; i < 3; ++i) ends[i][end.e] = SmoothRowEnd(s[i], end, taps.data(), r, ch);
        kernels.response(R, s, taps.data(), r, ch, kf, head, tail, true);
        kernels.response(R, ends, nullptr, 0, ch, kf, 0, head, false);
        kernels.response(R, ends, nullptr, 0, ch, kf, tail, w, false);
      } else {
        const float* s[3] = {product(0, y), product(1, y), product(2, y)};
        kernels.response(R, s, nullptr, 0, ch, kf, 0, w, false);
      }
      if (y < 2) continue;
      const int64_t peak_row = y - 1;
      const float* mid = response(peak_row);
      const int64_t n = kernels.peaks(response(peak_row - 1), mid, R, above, w, found);
      for (int64_t i = 0; i < n; ++i)
        keypoints.emplace_back(found[i] * step, static_cast<int32_t>(peak_row) * step, step, 0.0,
                               static_cast<double>(mid[found[i]]));
    }
  }
  return NO_ERRORS;
}

}  // namespace detail

namespace {

// The working images of one octave in a detector scratch: the reduced
// picture of the later octaves and the working rows.
enum HarrisImage { kResized, kRows };

// The Harris corners of one octave, appended to `keypoints`. The images
// live in `scratch`: fresh images on every call cost a round of page faults
// each, which dominated the whole detector on large pictures.
RaxErr HarrisOctave(const RaxImg* image, int d, double sigma, double k, double threshold,
                    std::vector<KeyPoint>& keypoints, DetectorScratch& scratch) {
  // The first octave keeps the picture's size, where resampling is a copy.
  const RaxImg* octave = image;
  if (d > 1) {
    RaxImg& resized = scratch.images[kResized];
    RaxErr rc = KeepOrAllocateRaxImage(&resized, image->width / d, image->height / d,
                                       image->channels, GetRaxImageType(image));
    if (rc < 0) return rc;
    if ((rc = ScaleImage(&resized, image, QO_PIXEL)) < 0) return rc;
    octave = &resized;
  }
  return detail::HarrisCorners(octave, d, sigma, k, threshold, keypoints, &scratch.images[kRows],
                               rax::kVectorAvx512);
}

}  // namespace

int HarrisKeyPointExtractor::Extract(const RaxImg* image, std::vector<KeyPoint>& keypoints) const {
  DetectorScratch scratch;
  return ExtractWithScratch(image, keypoints, scratch);
}

int HarrisKeyPointExtractor::ExtractWithScratch(const RaxImg* image,
                                                std::vector<KeyPoint>& keypoints,
                                                DetectorScratch& scratch) const {
  if (max_keypoints_ < 1) return NO_SENSE;
  keypoints.clear();
  if (!image) return BAD_ARGS;
  for (int o = 0; o < num_octaves_; ++o) {
    // An octave under 3 x 3 pixels has no interior, and every later one is
    // smaller still (this also keeps the step 2^o from overflowing).
    if (o > 30 || (image->width >> o) < 3 || (image->height >> o) < 3) break;
    const int d = 1 << o;
    const RaxErr rc = HarrisOctave(image, d, gauss_sigma_, harris_k_, harris_threshold_, keypoints, scratch);
    if (rc < 0) {
      keypoints.clear();
      return rc;
    }
  }
  // Stable, so equal responses keep their scan order.
  std::stable_sort(keypoints.begin(), keypoints.end(),
                   [](const KeyPoint& a, const KeyPoint& b) { return a.score > b.score; });
  if (keypoints.size() > static_cast<size_t>(max_keypoints_)) keypoints.resize(max_keypoints_);
  return 0;
}

}  // namespace features
