#include "image/warp/detail/warp_common.h"

#include <cmath>

bool InvertMatrix3x3(float out[9], const float m[9]) {
  const float det = m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] -
                    m[0] * m[5] * m[7] - m[3] * m[1] * m[8] - m[2] * m[4] * m[6];
  // A NaN determinant passes this test on purpose: the callers' corner and
  // span tests then fail and every pixel is tested on its own.
  if (std::fabs(det) < 1e-6f) return false;
  // One division per element, not a multiplication by 1 / det: the two do
  // not round alike.
  out[0] = (m[8] * m[4] - m[7] * m[5]) / det;
  out[1] = -((m[8] * m[1] - m[2] * m[7]) / det);
  out[2] = (m[1] * m[5] - m[4] * m[2]) / det;
  out[3] = -((m[3] * m[8] - m[6] * m[5]) / det);
  out[4] = (m[8] * m[0] - m[6] * m[2]) / det;
  out[5] = -((m[0] * m[5] - m[2] * m[3]) / det);
  out[6] = (m[3] * m[7] - m[6] * m[4]) / det;
  out[7] = -((m[7] * m[0] - m[6] * m[1]) / det);
  out[8] = (m[4] * m[0] - m[3] * m[1]) / det;
  return true;
}

namespace rax {
namespace warp {

void PrecomputeWarpColumnTerms(float* terms, const float m[9], int count) {
  for (int x = 0; x < count; ++x) {
    const float u = static_cast<float>(x) + 0.5f;
    terms[3 * static_cast<int64_t>(x)] = u * m[0];
    terms[3 * static_cast<int64_t>(x) + 1] = u * m[3];
    terms[3 * static_cast<int64_t>(x) + 2] = u * m[6];
  }
}

void PrecomputeWarpColumnTermsGrouped(float* terms, const float m[9], int count) {
  const int n = count > 0 ? count & ~3 : 0;
  for (int g = 0; g < n; g += 4) {
    float* t = terms + 3 * static_cast<int64_t>(g);
    for (int j = 0; j < 4; ++j) {
      const float u = static_cast<float>(g + j) + 0.5f;
      t[j] = u * m[0];
      t[4 + j] = u * m[3];
      t[8 + j] = u * m[6];
    }
  }
}

void PrecomputeWarpColumnTermsSse(float* terms, const float m[9], int count) {
#if ZV_WARP_HAVE_SSE2
  const int n = count > 0 ? count & ~3 : 0;
  const __m128 m0 = _mm_set1_ps(m[0]), m3 = _mm_set1_ps(m[3]), m6 = _mm_set1_ps(m[6]);
  const __m128 half = _mm_set1_ps(0.5f);
  for (int g = 0; g < n; g += 4) {
    // float(x) + 0.5 lane by lane, as the scalar terms form it.
    const __m128 u = _mm_add_ps(_mm_cvtepi32_ps(_mm_setr_epi32(g, g + 1, g + 2, g + 3)), half);
    float* t = terms + 3 * static_cast<int64_t>(g);
    _mm_storeu_ps(t, _mm_mul_ps(u, m0));
    _mm_storeu_ps(t + 4, _mm_mul_ps(u, m3));
    _mm_storeu_ps(t + 8, _mm_mul_ps(u, m6));
  }
#else
  PrecomputeWarpColumnTermsGrouped(terms, m, count);
#endif
}

namespace {

// Lowest and highest abscissa where the line y = yc meets the edges of a
// quadrilateral; false when it meets none.
bool RowCrossings(const float q[8], float yc, float* lo, float* hi) {
  bool any = false;
  for (int e = 0; e < 4; ++e) {
    const float ax = q[2 * e], ay = q[2 * e + 1];
    const float bx = q[(2 * e + 2) % 8], by = q[(2 * e + 3) % 8];
    // A NaN product counts as no meeting; a horizontal edge never meets.
    if (!((by - yc) * (ay - yc) <= 0.0f) || ay == by) continue;
    const float v = ((yc - ay) / (by - ay)) * (bx - ax) + ax;
    if (!any) {
      *lo = *hi = v;
      any = true;
    } else {
      if (v < *lo) *lo = v;
      if (v > *hi) *hi = v;
    }
  }
  if (!any) *lo = *hi = 0.0f;
  return any;
}

// v + 0.5 truncated toward zero, clamped into [0, width]: a crossing beyond
// either end of the row, however far (or not a number), gives that end.
int ColumnBound(float v, int width) {
  const float t = v + 0.5f;
  if (!(t > 0.0f)) return 0;  // NaN too
  if (t >= static_cast<float>(width)) return width;
  const int r = static_cast<int>(t);
  return r > width ? width : r;
}

}  // namespace

void ComputeWarpRowSpans(int spans[4], float yc, int width, const float outer[8],
                         const float inner[8]) {
  float olo, ohi, ilo, ihi;
  RowCrossings(outer, yc, &olo, &ohi);
  RowCrossings(inner, yc, &ilo, &ihi);
  // Clamping the rounded crossings into [0, width] before the min and max
  // below changes none of the four bounds.
  const int s0 = ColumnBound(olo, width);
  const int s3 = ColumnBound(ohi, width);
  const int i1 = ColumnBound(ilo, width);
  const int i2 = ColumnBound(ihi, width);
  int s1 = (i1 > s0 ? i1 : s0);
  s1 = (s1 + 3) & ~3;
  if (s1 > width) s1 = width;
  int s2 = (i2 < s3 ? i2 : s3) & ~3;
  if (s2 < s1) s2 = s1;
  spans[0] = s0;
  spans[1] = s1;
  spans[2] = s2;
  spans[3] = s3;
}

bool QuadDiagonalsCross(const float q[8]) {
  const float x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3];
  const float x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
  const float D = (y1 - y3) * x0 + (x3 - x1) * y0 + (y3 - y1) * x2 + (x1 - x3) * y2;
  const float t = ((y1 - y3) * x0 + (x3 - x1) * y0 + x1 * y3 - x3 * y1) / D;
  const float s = ((y1 - y2) * x0 + (x2 - x1) * y0 + x1 * y2 - x2 * y1) / D;
  return t >= 0.0f && t <= 1.0f && s >= 0.0f && s <= 1.0f;
}

namespace {

void MapCorner(const float a[9], float u, float v, float* x, float* y) {
  const float d = a[6] * u + a[7] * v + a[8];
  *x = (a[0] * u + a[1] * v + a[2]) / d;
  *y = (a[3] * u + a[4] * v + a[5]) / d;
}

void MapRect(const float a[9], float u0, float v0, float u1, float v1, float q[8]) {
  MapCorner(a, u0, v0, &q[0], &q[1]);
  MapCorner(a, u1, v0, &q[2], &q[3]);
  MapCorner(a, u1, v1, &q[4], &q[5]);
  MapCorner(a, u0, v1, &q[6], &q[7]);
}

}  // namespace

void PlanWarp(WarpPlan* plan, const double* c, int W, int H, int Ws, int Hs) {
  float* m = plan->m;
  for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(c[i]);
  float a[9];
  plan->inverted = InvertMatrix3x3(a, m);
  plan->convex = false;
  for (int i = 0; i < 8; ++i) plan->outer[i] = plan->inner[i] = 0.0f;
  if (plan->inverted) {
    const float ws = static_cast<float>(Ws), hs = static_cast<float>(Hs);
    MapRect(a, -1.0f, -1.0f, ws + 1.0f, hs + 1.0f, plan->outer);
    MapRect(a, 1.0f, 1.0f, ws - 1.0f, hs - 1.0f, plan->inner);
    plan->convex = QuadDiagonalsCross(plan->outer) && QuadDiagonalsCross(plan->inner);
  }
  // The denominator at opposite corners of the destination: when both
  // products are positive it keeps one sign over the whole destination.
  const float w = static_cast<float>(W), h = static_cast<float>(H);
  const float p1 = (w * m[6] + h * m[7] + m[8]) * m[8];
  const float p2 = (w * m[6] + m[8]) * (h * m[7] + m[8]);
  plan->denominator_safe = p1 > 1e-6f && p2 > 1e-6f;  // NaN fails
}

RaxErr ValidateWarpImages(const RaxImg* dst, const RaxImg* src, const double* c) {
  if (!src || !dst || !src->pScan0 || !dst->pScan0 || src->channels != dst->channels ||
      src->width < 1 || dst->width < 1 || src->height < 1 || dst->height < 1 || !c)
    return BAD_ARGS;
  if (src->depth != dst->depth || src->valueKind != dst->valueKind) return NOT_IMPLEMENTED;
  // Descriptors outside the image rules (negative channels, a stride
  // shorter than a row, sizes that overflow) have no row addresses that
  // can be trusted.
  if (AssureRaxImageIsValid(src) != 0 || AssureRaxImageIsValid(dst) != 0) return BAD_ARGS;
  return NO_ERRORS;
}

}  // namespace warp
}  // namespace rax
