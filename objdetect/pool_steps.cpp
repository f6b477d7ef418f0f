// The preprocessing steps of the image pool: grey, saturation, channel,
// equality masks, isolated-point removal, gradient maps and edge maps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/core/layout.h"
#include "image/resample/resample.h"
#include "objdetect/detail/image_pool_impl.h"

namespace objed {
namespace detail {

namespace {

// Computes the start of row y in 64-bit arithmetic, so that y times stride cannot overflow int on
// large images.
inline uint8_t* Row(const RaxImg& img, int y) {
  return img.pScan0 + static_cast<int64_t>(y) * img.stride;
}

bool IsGray8(const RaxImg& img) {
  return GetRaxImageType(&img) == TYP_UINT8 && img.channels == 1;
}

// Writes only `width` bytes per row, so any padding between rows (stride beyond width) is left
// untouched.
void Fill(const RaxImg& img, uint8_t value) {
  for (int y = 0; y < img.height; ++y) std::memset(Row(img, y), value, img.width);
}

// Writes `value` into the first and last rows and columns.
void FillBorder(const RaxImg& img, uint8_t value) {
  // Callers only reach this with width and height of at least 3; with one row, the first and last
  // rows would be the same row.
  const int w = img.width;
  const int h = img.height;
  std::memset(Row(img, 0), value, w);
  std::memset(Row(img, h - 1), value, w);
  for (int y = 1; y < h - 1; ++y) {
    Row(img, y)[0] = value;
    Row(img, y)[w - 1] = value;
  }
}

// Builds a mask that is 255 where the pixel equals `value` and 0 elsewhere. For example, with
// value 7, a pixel of 7 becomes 255 and a pixel of 8 becomes 0.
void FilterStep(const RaxImg& in, const RaxImg& out, int value) {
  // No byte can equal a value outside 0..255, so the whole mask is 0.
  if (value < 0 || value > 255) {
    Fill(out, 0);
    return;
  }
  const uint8_t v = static_cast<uint8_t>(value);
  for (int y = 0; y < in.height; ++y) {
    const uint8_t* s = Row(in, y);
    uint8_t* d = Row(out, y);
    for (int x = 0; x < in.width; ++x) d[x] = s[x] == v ? 255 : 0;
  }
}

// Keeps the white pixels that have a non-zero neighbour. The first and last
// rows and columns are 0.
void NoSaltStep(const RaxImg& in, const RaxImg& out) {
  const int w = in.width;
  const int h = in.height;
  // An image narrower or shorter than 3 has no interior pixel with eight neighbours.
  if (w < 3 || h < 3) {
    Fill(out, 0);
    return;
  }
  FillBorder(out, 0);
  for (int y = 1; y < h - 1; ++y) {
    const uint8_t* a = Row(in, y - 1);
    const uint8_t* b = Row(in, y);
    const uint8_t* c = Row(in, y + 1);
    uint8_t* d = Row(out, y);
    for (int x = 1; x < w - 1; ++x) {
      // The centre pixel is left out of the sum, so a white pixel whose eight neighbours are all 0
      // is removed. The largest sum is 8 * 255 = 2040.
      const int sum = a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x + 1] + c[x - 1] + c[x] + c[x + 1];
      // Only pixels exactly 255 can survive; any other input value becomes 0.
      d[x] = b[x] == 255 && sum > 0 ? 255 : 0;
    }
  }
}

// The central differences of an interior pixel.
struct Differences {
  int dx;
  int dy;
};
inline Differences CentralDifferences(const RaxImg& in, int x, int y) {
  // dx is the right neighbour minus the left one, and dy is the pixel below minus the pixel above.
  // Each lies in -255..255.
  return Differences{Row(in, y)[x + 1] - Row(in, y)[x - 1], Row(in, y + 1)[x] - Row(in, y - 1)[x]};
}

// The magnitude in single precision: the root of |dx|^2 + |dy|^2, both
// terms exact.
inline float Magnitude(const Differences& d) {
  // The largest sum, 2 * 255^2 = 130050, fits in int and is below 2^24, so the conversion to float
  // is exact.
  return std::sqrt(static_cast<float>(d.dx * d.dx + d.dy * d.dy));
}

// With n 0, writes the truncated scaled magnitude. With n 1 or 2, writes 128 plus or minus half of
// it, depending on the pixel's direction class.
void GradientStep(const RaxImg& in, const RaxImg& out, int n) {
  const int w = in.width;
  const int h = in.height;
  // A mode outside 0..2 gives a flat neutral map of 128.
  if (n < 0 || n > 2) {
    Fill(out, 128);
    return;
  }
  // The magnitude over sqrt(2), scaled the way a single-precision linear
  // transform scales it, then truncated.
  const float scale = static_cast<float>(1.0 / std::sqrt(2.0));
  // The border matches the map's neutral value: 0 for magnitude, 128 for the signed maps.
  const uint8_t border = n == 0 ? 0 : 128;
  if (w < 3 || h < 3) {
    Fill(out, border);
    return;
  }
  FillBorder(out, border);
  for (int y = 1; y < h - 1; ++y) {
    uint8_t* d = Row(out, y);
    for (int x = 1; x < w - 1; ++x) {
      const Differences g = CentralDifferences(in, x, y);
      const float scaled = Magnitude(g) * scale + 0.0f;
      // Example: dx = 3, dy = 4 gives magnitude 5, and 5 * 0.7071 = 3.54 truncates to 3. The
      // steepest gradient, about 360.6, scales to about 255, so the clamp keeps v within 0..255.
      const int v = scaled >= 255.0f ? 255 : static_cast<int>(scaled);
      if (n == 0) {
        d[x] = static_cast<uint8_t>(v);
        continue;
      }
      // Halving keeps u in 0..127, so 128 + u is at most 255 and 128 - u is at least 1. For
      // example, v = 3 gives 129 or 127.
      const int u = v >> 1;
      const uint8_t cls =
          DirectionClass(static_cast<float>(g.dx), static_cast<float>(g.dy));
      // Mode 1 reacts to classes 1 and 4, and mode 2 to classes 2 and 8. A pixel of any other
      // class stays at 128.
      const uint8_t up = n == 1 ? 1 : 2;
      const uint8_t down = n == 1 ? 4 : 8;
      d[x] = static_cast<uint8_t>(cls == up ? 128 + u : cls == down ? 128 - u : 128);
    }
  }
}

// The direction class at every ridge pixel of the magnitude: strictly
// greater than both neighbours across its class.
void RawCannyStep(const RaxImg& in, const RaxImg& out, StepScratch* scratch) {
  // Works in two passes. First it stores the magnitude of every interior pixel in the scratch
  // buffer. Then it keeps a pixel only if its magnitude beats both neighbours along its direction
  // class.
  const int w = in.width;
  const int h = in.height;
  Fill(out, 0);
  if (w < 3 || h < 3) return;
  std::vector<float>& c = scratch->reals;
  // The buffer is reused across calls, so it is resized and zeroed each time. The border
  // magnitudes stay 0, which is what the comparisons read at the edge.
  c.assign(static_cast<size_t>(w) * h, 0.0f);
  auto at = [&](int x, int y) -> float& { return c[static_cast<size_t>(y) * w + x]; };
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) at(x, y) = Magnitude(CentralDifferences(in, x, y));
  for (int y = 1; y < h - 1; ++y) {
    uint8_t* d = Row(out, y);
    for (int x = 1; x < w - 1; ++x) {
      const Differences g = CentralDifferences(in, x, y);
      const uint8_t cls = DirectionClass(static_cast<float>(g.dx), static_cast<float>(g.dy));
      const float v = at(x, y);
      bool ridge = false;
      // The comparisons are strict, so on a plateau, where a neighbour has the same magnitude, no
      // ridge is marked.
      switch (cls) {
        case 1: ridge = v > at(x - 1, y) && v > at(x + 1, y); break;
        case 2: ridge = v > at(x - 1, y - 1) && v > at(x + 1, y + 1); break;
        case 4: ridge = v > at(x, y - 1) && v > at(x, y + 1); break;
        case 8: ridge = v > at(x + 1, y - 1) && v > at(x - 1, y + 1); break;
        default: break;
      }
      // The output holds the class code (1, 2, 4 or 8), not the magnitude.
      d[x] = ridge ? cls : 0;
    }
  }
}

}  // namespace

// Fills any of the three maps whose pointer is non-null and skips null ones. The border values
// match GradientStep's borders for modes 0, 1 and 2.
void ComputeCannyMaps(const RaxImg& input, RaxImg* const out[3], StepScratch* scratch) {
  const int w = input.width;
  const int h = input.height;
  static const uint8_t kBorder[3] = {0, 128, 128};
  if (w < 3 || h < 3) {
    for (int n = 0; n < 3; ++n)
      if (out[n]) Fill(*out[n], kBorder[n]);
    return;
  }
  for (int n = 0; n < 3; ++n)
    if (out[n]) FillBorder(*out[n], kBorder[n]);

  // Three rows of squared magnitudes and classes, row r in slot r % 3; the
  // magnitude is 0 on the border.
  scratch->reals.assign(static_cast<size_t>(3) * w, 0.0f);
  // Only three rows are ever held, so scratch memory grows with width and not with image size.
  scratch->bytes.assign(static_cast<size_t>(3) * w, 0);
  float* m[3];
  uint8_t* cls[3];
  for (int k = 0; k < 3; ++k) {
    m[k] = scratch->reals.data() + static_cast<size_t>(k) * w;
    cls[k] = scratch->bytes.data() + static_cast<size_t>(k) * w;
  }
  // Fills slot r % 3 with row r's values and classes. The first and last rows stay 0.
  auto gradientRow = [&](int r) {
    float* mr = m[r % 3];
    if (r == 0 || r == h - 1) {
      std::fill(mr, mr + w, 0.0f);
      return;
    }
    mr[0] = 0.0f;
    mr[w - 1] = 0.0f;
    const uint8_t* up = Row(input, r - 1);
    const uint8_t* mid = Row(input, r);
    const uint8_t* down = Row(input, r + 1);
    // The SSE2 routine handles a leading run of the row and returns how many pixels it did. The
    // scalar routine continues from `done`, so together they cover every column.
    const int done = CannyGradientRowSse2(up, mid, down, w, mr, cls[r % 3]);
    CannyGradientRowScalar(up, mid, down, w, mr, cls[r % 3], done);
  };
  // Rows 0 and 1 are computed up front. Each pass then adds row y + 1, so rows y - 1, y and y + 1
  // sit in the three slots. At y = 2, row 3 overwrites row 0's slot, which is no longer needed.
  gradientRow(0);
  gradientRow(1);
  for (int y = 1; y < h - 1; ++y) {
    gradientRow(y + 1);
    uint8_t* o[3];
    // A map the caller did not ask for is passed as a null row and is not written.
    for (int n = 0; n < 3; ++n) o[n] = out[n] ? Row(*out[n], y) : nullptr;
    const float* mUp = m[(y - 1) % 3];
    const float* mMid = m[y % 3];
    const float* mDown = m[(y + 1) % 3];
    const int done = CannyEdgeRowSse2(mUp, mMid, mDown, cls[y % 3], w, o[0], o[1], o[2]);
    CannyEdgeRowScalar(mUp, mMid, mDown, cls[y % 3], w, o[0], o[1], o[2], done);
  }
}

void ComputeStep(const StepWord& word, const RaxImg& input, ImagePoolItem* item,
                 StepScratch* scratch) {
  // An input without pixels leaves the item cleared, not holding a stale result.
  if (!HasPixels(input)) {
    item->Clear();
    return;
  }
  const int w = input.width;
  const int h = input.height;
  bool ok = false;
  switch (word.kind) {
    case StepKind::kGray:
      ok = item->Reserve(w, h, 1, TYP_UINT8) &&
           (input.channels == 1 ? CopyRaxImage(&item->view, &input)
                                : ReduceImageChannels(&item->view, &input, OP_AVE)) == NO_ERRORS;
      break;
    case StepKind::kSaturation:
      ok = item->Reserve(w, h, 1, TYP_UINT8) &&
           ReduceImageChannels(&item->view, &input, OP_ADF) == NO_ERRORS;
      break;
    case StepKind::kChannel: {
      // A channel index outside the input's channels leaves ok false, so the item is cleared.
      if (word.number < 0 || word.number >= input.channels) break;
      const int32_t dst = 0;
      const int32_t src = word.number;
      ok = item->Reserve(w, h, 1, TYP_UINT8) &&
           CopyRaxImageChannels(&item->view, &input, &dst, &src, 1) == NO_ERRORS;
      break;
    }
    case StepKind::kGradient:
    case StepKind::kCanny:
    case StepKind::kRawCanny:
    case StepKind::kFilter:
    case StepKind::kNoSalt: {
      // These read a one-channel 8-bit input; any other is a configuration
      // error that computes nothing.
      if (!IsGray8(input)) break;
      // The Canny mode picks which of the three maps to fill. It is checked here because it later
      // indexes `maps`.
      if (word.kind == StepKind::kCanny && (word.number < 0 || word.number > 2)) break;
      if (!item->Reserve(w, h, 1, TYP_UINT8)) break;
      // The step functions below report no failure. Bad parameters give constant fallback images
      // instead, such as 0 for the filter or 128 for the gradient.
      ok = true;
      const RaxImg& out = item->view;
      switch (word.kind) {
        case StepKind::kGradient: GradientStep(input, out, word.number); break;
        case StepKind::kRawCanny: RawCannyStep(input, out, scratch); break;
        case StepKind::kFilter: FilterStep(input, out, word.number); break;
        case StepKind::kNoSalt: NoSaltStep(input, out); break;
        default: {
          RaxImg* maps[3] = {nullptr, nullptr, nullptr};
          // Only the requested map is filled; the other two pointers stay null and are skipped.
          maps[word.number] = &item->view;
          ComputeCannyMaps(input, maps, scratch);
          break;
        }
      }
      break;
    }
    case StepKind::kNone:
      break;
  }
  // Every failed path ends here, so the item never keeps a partly written result.
  if (!ok) item->Clear();
}

}  // namespace detail
}  // namespace objed
