/*
 * Turns key points into binary descriptors, one bit per configured rectangle test. Configure reads
 * and checks the tests and stores them only when every check passes; Compute refuses to run while
 * patch_size_ is below 1. Compute pads the image by the largest key point size and makes one byte
 * row per key point. Then, in parallel, it cuts a rectified patch for each point
 * (TakeRectifiedPatch) and fills that point's row (ComputeForPatch). ComputeForPatch smooths the
 * patch, spreads each gradient's magnitude over orientation bins (BinGradientOrientations) and
 * reads rectangle sums from integral images of those bins and of the magnitude.
 */
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "foundation/rax_err.h"
#include "foundation/yajl_node.h"
#include "image/convert/convert_type.h"
#include "image/filter/filter.h"
#include "image/arith/merge.h"
#include "image/resample/resample.h"
#include "matching/descriptors.h"
#include "matching/extend_image.h"

namespace features {

// Members change only after every check passes, so a rejected settings node leaves the earlier
// configuration in force.
int RFDDescriptorComputer::Configure(const vl::yajl::Node& settings,
                                     const vl::utils::FilePath& /*path*/) {
  if (settings["type"].GetString() != Type()) return BAD_ARGS;
  const int num_of_orientations = settings["num_of_orientations"].GetInt();
  const int patch_size = settings["patch_size"].GetInt();
  const double patch_sigma = settings["patch_sigma"].GetDouble();
  // Subpixel is the default when "patch_affine_quality" is absent; any text other than "pixel" or
  // "subpixel" is rejected.
  int32_t qty = QO_SUBPIXEL;
  if (settings.HasChild("patch_affine_quality")) {
    const std::string q = settings["patch_affine_quality"].GetString();
    if (q == "pixel")
      qty = QO_PIXEL;
    else if (q == "subpixel")
      qty = QO_SUBPIXEL;
    else
      return BAD_ARGS;
  }
  std::vector<RFDRect> rects;
  const vl::yajl::Node list = settings["rects"];
  // A missing or non-array "rects" leaves no tests, which is accepted; descriptor_bytes_ is then
  // 0.
  if (list.IsArray()) {
    for (int i = 0; i < list.GetLength(); ++i) {
      const vl::yajl::Node r = list[i];
      RFDRect t;
      t.x = r["x"].GetInt();
      t.y = r["y"].GetInt();
      t.width = r["width"].GetInt();
      t.height = r["height"].GetInt();
      t.threshold = r["threshold"].GetDouble();
      t.orientation_index = r["orientation_index"].GetInt();
      rects.push_back(t);
    }
  }
  // Tests that reach outside the patch or name no bin would read outside
  // the integral images; no bins at all would leave nothing to bin into.
  if (num_of_orientations < 1) return BAD_ARGS;
  for (const RFDRect& t : rects) {
    // The sums are widened so a huge x or width cannot wrap. Example: patch_size 32, x 30, width 3
    // gives 33 > 32 and is rejected; x 29 with width 3 fits.
    if (t.width < 1 || t.height < 1 || t.x < 0 || t.y < 0 ||
        static_cast<int64_t>(t.x) + t.width > patch_size ||
        static_cast<int64_t>(t.y) + t.height > patch_size || t.orientation_index < 0 ||
        t.orientation_index >= num_of_orientations)
      return BAD_ARGS;
  }

  num_of_orientations_ = num_of_orientations;
  patch_size_ = patch_size;
  patch_sigma_ = patch_sigma;
  qty_ = qty;
  rects_.swap(rects);
  // Rounds up to whole bytes: 20 tests give (20 + 7) / 8 = 3 bytes, test k landing in byte k / 8.
  descriptor_bytes_ = static_cast<int32_t>((rects_.size() + 7) / 8);
  return NO_ERRORS;
}

RaxErr RFDDescriptorComputer::Compute(const RaxImg* image, const std::vector<KeyPoint>& kp,
                                      RaxImg* descriptors) const {
  if (patch_size_ < 1) return BAD_STATE;
  const int valid = AssureRaxImageIsValid(image);
  if (valid < 0) return static_cast<RaxErr>(valid);
  // Gradients and bins read one value per pixel.
  if (image->channels != 1) return BAD_ARGS;
  // The key point count becomes the descriptor image's height, which is an int.
  if (static_cast<int64_t>(kp.size()) > INT_MAX) return BAD_ARGS;

  // a is the largest key point size; the image gains a border of a pixels on each side and every
  // key point is shifted by a, so a patch around a point at the image edge falls on that border.
  int a = 0;
  for (const KeyPoint& k : kp) a = std::max(a, k.size);
  // Both padded sides must fit in int: a 100 x 80 image with a = 16 becomes 132 x 112.
  if (static_cast<int64_t>(image->width) + 2 * static_cast<int64_t>(a) > INT_MAX ||
      static_cast<int64_t>(image->height) + 2 * static_cast<int64_t>(a) > INT_MAX)
    return BAD_ARGS;
  for (const KeyPoint& k : kp)  // the shifted key points must stay integers
    if (static_cast<int64_t>(k.x) + a > INT_MAX || static_cast<int64_t>(k.y) + a > INT_MAX)
      return BAD_ARGS;

  const int element = GetRaxTypeElementSize(GetRaxImageType(image));
  // One pixel's worth of 255 bytes, handed to ExtendImage as its fill value.
  const std::vector<uint8_t> fill(static_cast<size_t>(std::max(element, 1)) * image->channels, 255);
  RaxImg ext_image{};
  RaxImgGuard ext_guard(&ext_image);
  RaxErr rc = CloneResizedRaxImagePrototype(&ext_image, image, image->width + 2 * a,
                                            image->height + 2 * a, AO_ALLOCATE);
  if (rc < 0) return rc;
  if ((rc = ExtendImage(&ext_image, image, a, a, BO_REPEAT, fill.data())) < 0) return rc;

  // One uint8 row of GetDescriptorSize() bytes per key point, in key point order; the buffer is
  // allocated by the next call.
  if ((rc = NewRaxImagePrototype(descriptors, GetDescriptorSize(), static_cast<int>(kp.size()), 1,
                                 TYP_UINT8, 0, AO_EMPTY)) < 0)
    return rc;
  if ((rc = AllocRaxImage(descriptors, 1)) < 0) return rc;

  const unsigned n = static_cast<unsigned>(kp.size());
  tbb::task_arena arena;
  tbb::affinity_partitioner partitioner;
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<unsigned>(0, n, 1),
        [&](const tbb::blocked_range<unsigned>& range) {
          // Each range owns one patch buffer, reused for all its key points, so workers never
          // share a destination.
          RaxImg patch{};
          RaxImgGuard patch_guard(&patch);
          RAX_CHECK(CloneResizedRaxImagePrototype(&patch, &ext_image, patch_size_, patch_size_));
          for (unsigned parallel_index = range.begin(); parallel_index != range.end();
               ++parallel_index) {
            // A copy moved into bordered coordinates; the caller's key points stay untouched.
            KeyPoint shkp = kp[parallel_index];
            shkp.x += a;
            shkp.y += a;
            RAX_CHECK(TakeRectifiedPatch(&ext_image, shkp, &patch));
            // Row parallel_index belongs to this key point alone, so no two workers write the same
            // row.
            RAX_CHECK(ComputeForPatch(&patch, _GetRaxImageLine(descriptors, parallel_index)));
          }
        },
        partitioner);
  });
  arena.terminate();
  return NO_ERRORS;
}

// Rotated key points are resampled through an affine map; the others are cut as an axis-aligned s
// x s window around the point and scaled to patch_size_ x patch_size_.
RaxErr RFDDescriptorComputer::TakeRectifiedPatch(const RaxImg* bordered, const KeyPoint& kp,
                                                 RaxImg* patch) const {
  const int s = kp.size;
  if (std::fabs(kp.angle) > 1e-6) {
    // The rectifying transform in single precision, bordered coordinates
    // already in x and y; a negative angle is not rotated.
    const float g = static_cast<float>(s) / static_cast<float>(patch_size_);
    const float t = static_cast<float>(kp.angle);
    float c = 1.0f, n = 0.0f;
    if (t >= 0.0f) {
      c = static_cast<float>(std::cos(static_cast<double>(t)));
      n = static_cast<float>(std::sin(static_cast<double>(t)));
    }
    const float p = static_cast<float>(patch_size_);
    const float x = static_cast<float>(kp.x), y = static_cast<float>(kp.y);
    const float cg = c * g, ng = n * g;
    // At the patch centre (p/2, p/2) the two rows give exactly (x, y), so the patch centre sits on
    // the key point; the first two columns rotate by the angle and scale by g.
    const double matrix[6] = {cg, -ng, (ng - cg) * p * 0.5f + x,  //
                              ng, cg,  y - (ng + cg) * p * 0.5f};
    const int element = GetRaxTypeElementSize(GetRaxImageType(bordered));
    // Samples falling outside the bordered image take zero.
    const std::vector<uint8_t> zero(static_cast<size_t>(std::max(element, 1)) * bordered->channels,
                                    0);
    return AffineTransformImage(patch, bordered, matrix, zero.data(), qty_);
  }
  // The window starts at the point minus half the size, clamped to 0, and is cut short at the
  // right and bottom edges: width 100, x0 90 and s 16 give w0 = 10.
  const int x0 = std::max(0, kp.x - s / 2), y0 = std::max(0, kp.y - s / 2);
  const int w0 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(bordered->width) - x0, s));
  const int h0 =
      static_cast<int>(std::min<int64_t>(static_cast<int64_t>(bordered->height) - y0, s));
  RaxImg region{};
  const RaxErr rc = GetRaxImageRegion(&region, bordered, x0, y0, w0, h0);
  if (rc < 0) return rc;
  // The region, whatever its size, is resampled to fill the whole patch.
  return ScaleImage(patch, &region, qty_);
}

// Each pixel's gradient magnitude is split linearly between the two bins next to its direction;
// only those two of the pixel's N interleaved floats are written, so the output must be zeroed
// beforehand.
void RFDDescriptorComputer::BinGradientOrientations(const RaxImg* gx, const RaxImg* gy,
                                                    RaxImg* orientations) const {
  const int N = num_of_orientations_;
  const float fN = static_cast<float>(N);
  for (int y = 0; y < gx->height; ++y) {
    const float* dx =
        reinterpret_cast<const float*>(gx->pScan0 + static_cast<ptrdiff_t>(y) * gx->stride);
    const float* dy =
        reinterpret_cast<const float*>(gy->pScan0 + static_cast<ptrdiff_t>(y) * gy->stride);
    float* out = reinterpret_cast<float*>(orientations->pScan0 +
                                          static_cast<ptrdiff_t>(y) * orientations->stride);
    for (int x = 0; x < gx->width; ++x) {
      const float sq = dy[x] * dy[x] + dx[x] * dx[x];
      const float m = static_cast<float>(std::sqrt(static_cast<double>(sq)));
      const float angle =
          static_cast<float>(std::atan2(static_cast<double>(dy[x]), static_cast<double>(dx[x])));
      // Maps atan2's range [-pi, pi] to [0, N]. With N = 8: angle 0 gives o = 4, all of m in bin
      // 4; angle pi/8 gives o = 4.5, half of m in bin 4 and half in bin 5.
      float o = (angle + 3.1415927f) * fN / 6.2831855f;
      if (std::isnan(o)) o = 0.0f;  // a NaN sample votes into bin 0 rather than nowhere
      // o reaching N (angle pi) wraps to bin 0, so b stays inside the pixel's N slots.
      if (static_cast<int>(o) == N) o -= fN;
      const int b = static_cast<int>(o);
      const float r = o - static_cast<float>(b);
      float* pixel = out + static_cast<ptrdiff_t>(x) * N;
      pixel[b] = (1.0f - r) * m;
      pixel[(b + 1) % N] = r * m;  // with one bin, this assignment wins
    }
  }
}

// Smooths the patch, converts it to 32-bit float, takes x and y derivatives, bins them by
// direction and builds integral images of the bins and of the magnitude; each test then compares
// its bin's share of the gradient in its rectangle with its threshold.
RaxErr RFDDescriptorComputer::ComputeForPatch(const RaxImg* patch, uint8_t* row) const {
  RaxImg smoothed{}, f{}, orient{}, gx{}, gy{}, orient_sum{}, magnitude{}, magnitude_sum{};
  RaxImgGuard g0(&smoothed), g1(&f), g2(&orient), g3(&gx), g4(&gy), g5(&orient_sum), g6(&magnitude),
      g7(&magnitude_sum);
  RaxErr rc;
// Returns the first negative status; the guards above release whatever was already allocated.
#define RFD_STEP(call) \
  if ((rc = (call)) < 0) return rc
  RFD_STEP(CloneRaxImagePrototype(&smoothed, patch));
  RFD_STEP(GaussFilterImage(&smoothed, patch, patch_sigma_, patch_sigma_, BO_VOID, nullptr));
  RFD_STEP(CloneRetypedRaxImagePrototype(&f, &smoothed, TYP_REAL32));
  RFD_STEP(ConvertImageType(&f, &smoothed));
  RFD_STEP(CloneDimensionedRaxImagePrototype(&orient, &f, num_of_orientations_));
  // BinGradientOrientations writes just two bins per pixel and relies on this zeroing for the
  // rest.
  RFD_STEP(ZeroRaxImage(&orient));
  RFD_STEP(CloneRaxImagePrototype(&gx, &f));
  RFD_STEP(CloneRaxImagePrototype(&gy, &f));
  RFD_STEP(DifferentiateImage(&gx, &gy, &f, 1, BO_VOID, nullptr));
  BinGradientOrientations(&gx, &gy, &orient);
  RFD_STEP(CloneRaxImagePrototype(&orient_sum, &orient));
  RFD_STEP(IntegrateImage(&orient_sum, &orient, SO_BOTH));
  RFD_STEP(CloneRaxImagePrototype(&magnitude, &gx));
  RFD_STEP(MergeImage(&magnitude, &gx, &gy, BIOP_MAG));
  RFD_STEP(CloneRaxImagePrototype(&magnitude_sum, &magnitude));
  RFD_STEP(IntegrateImage(&magnitude_sum, &magnitude, SO_BOTH));
#undef RFD_STEP

  // Without tests the row has no bytes (and the descriptor image no buffer).
  if (rects_.empty()) return NO_ERRORS;
  // Bits are only OR-ed in below, so the row must start at zero.
  std::memset(row, 0, static_cast<size_t>(GetDescriptorSize()));
  const int N = num_of_orientations_;
  // Bin number bin of the orientation integral at (x, y), with N floats per pixel.
  auto O = [&](int x, int y, int bin) {
    return reinterpret_cast<const float*>(
        orient_sum.pScan0 +
        static_cast<ptrdiff_t>(y) * orient_sum.stride)[static_cast<ptrdiff_t>(x) * N + bin];
  };
  auto M = [&](int x, int y) {
    return reinterpret_cast<const float*>(magnitude_sum.pScan0 +
                                          static_cast<ptrdiff_t>(y) * magnitude_sum.stride)[x];
  };
  for (size_t k = 0; k < rects_.size(); ++k) {
    const RFDRect& t = rects_[k];
    // u and l are the rectangle's last column and row: x 2, y 3, width 4 and height 2 give u = 5
    // and l = 4, and the four corner reads combine the integrals between (x, y) and (u, l).
    const int u = t.x + t.width - 1, l = t.y + t.height - 1, b = t.orientation_index;
    const float B = O(t.x, t.y, b) - O(u, t.y, b) - O(t.x, l, b) + O(u, l, b);
    const float A = M(t.x, t.y) - M(u, t.y) - M(t.x, l) + M(u, l);
    // Dividing by the magnitude sum only when it is above 1 keeps near-flat rectangles from
    // inflating the ratio; with A at 0.5 the raw bin sum B is compared instead.
    const float v = A > 1.0f ? B / A : B;
    // Test k sets bit k % 8 of byte k / 8: test 10 sets bit 2 of byte 1.
    if (static_cast<double>(v) > t.threshold) row[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
  }
  return NO_ERRORS;
}

}  // namespace features
