// The fixed-point 8-bit path of LinTransformImage: the decision with its
// parameters, and the eleven kernels, one per combination of present terms.
#include "image/pixel/detail/fixed8u_kernels.h"
#include "image/pixel/pixel.h"

RaxErr PrepareLinTransformFixed8u(uint8_t* intPart, uint16_t* fraction, int16_t* roundedShift,
                                  int permit, int dstType, int srcType, double scale,
                                  double shift) {
  const float scale1 = static_cast<float>(scale);
  const float shift1 = static_cast<float>(shift);
  const double t = static_cast<double>(shift1) + 0.5;
  if (permit <= 0) return NOT_SUPPORTED;
  if (dstType != TYP_UINT8 || srcType != TYP_UINT8) return NOT_SUPPORTED;
  if (!(scale1 >= 0.0f && scale1 <= 128.0f)) return NOT_SUPPORTED;  // NaN declines too
  if (!(t >= -32768.0 && t <= 32767.0)) return NOT_SUPPORTED;
  if (intPart == nullptr || fraction == nullptr || roundedShift == nullptr) return NOT_SUPPORTED;

  uint32_t i = static_cast<uint32_t>(scale1);
  const float r = (scale1 - static_cast<float>(i)) * 65536.0f;  // exact in single precision
  uint32_t f = static_cast<uint32_t>(static_cast<double>(r) + 0.5);
  if (f >= 65536u) {
    i += 1;
    f = 0;
  }
  // Truncating t rounds half up from -0.5 on; below, it lands up to one unit
  // high (-5 gives -4). The contrast stretch was tuned with this rounding.
  *intPart = static_cast<uint8_t>(i);
  *fraction = static_cast<uint16_t>(f);
  *roundedShift = static_cast<int16_t>(static_cast<int32_t>(t));
  return NO_ERRORS;
}

namespace {

template <int kInt, bool kFrac, bool kShift>
RaxErr Fixed8uKernel(RaxImg* dst, const RaxImg* src, uint8_t i, uint16_t f, int16_t s) {
  using namespace rax::pixel::detail;
  const RaxErr rc = CheckLinFrame(dst, src);
  if (rc != NO_ERRORS) return rc;
  ForEachRowPair(dst, src, [&](uint8_t* d, const uint8_t* row, int64_t n) {
    Fixed8uRow<kInt, kFrac, kShift>(d, row, n, i, f, s);
  });
  return NO_ERRORS;
}

}  // namespace

#define ZV_FIXED8U_DEFINE(name, kInt, kFrac, kShift)                                      \
  RaxErr LinTransformFixed8u_##name(RaxImg* dst, const RaxImg* src, uint8_t intPart,      \
                                    uint16_t fraction, int16_t roundedShift) {            \
    return Fixed8uKernel<kInt, kFrac, kShift>(dst, src, intPart, fraction, roundedShift); \
  }
// The fill has no source term: every element becomes the clamped shift.
ZV_FIXED8U_DEFINE(Fill, 0, false, true)
ZV_FIXED8U_DEFINE(Frac, 0, true, false)
ZV_FIXED8U_DEFINE(FracShift, 0, true, true)
ZV_FIXED8U_DEFINE(One, 1, false, false)
ZV_FIXED8U_DEFINE(OneShift, 1, false, true)
ZV_FIXED8U_DEFINE(OneFrac, 1, true, false)
ZV_FIXED8U_DEFINE(OneFracShift, 1, true, true)
ZV_FIXED8U_DEFINE(Int, 2, false, false)
ZV_FIXED8U_DEFINE(IntShift, 2, false, true)
ZV_FIXED8U_DEFINE(IntFrac, 2, true, false)
ZV_FIXED8U_DEFINE(IntFracShift, 2, true, true)
#undef ZV_FIXED8U_DEFINE
