/*
 * Produces the pool's "vjintegral" image: a one-channel float image of the source's size. Its
 * element (i, j) is the sum of the per-pixel channel means over rows 0..i and columns 0..j.
 * ComputeVjIntegral reshapes the derived image only when its layout differs from that prototype.
 * IntegrateMean then fills it row by row from a running row sum plus the row already written
 * above.
 */
#include <cstring>

#include "objdetect/vjdetect/cascade.h"

namespace {

template <typename T>
inline float Element(const uint8_t* row, int64_t i) {
  // memcpy reads the element from raw row bytes without relying on their alignment.
  T v;
  std::memcpy(&v, row + i * static_cast<int64_t>(sizeof(T)), sizeof v);
  return static_cast<float>(v);
}

// The sums stay in single precision on purpose: trained cascades were
// tuned on integrals rounded this way, so widening them would move scores
// on large pictures.
template <typename T>
void IntegrateMean(RaxImg* dst, const RaxImg* src) {
  const int width = src->width;
  const int n = src->channels;
  const float count = static_cast<float>(n);
  const uint8_t* prev = nullptr;  // the row of zeros above the first row
  for (int i = 0; i < src->height; ++i) {
    const uint8_t* in = src->pScan0 + static_cast<int64_t>(i) * src->stride;
    uint8_t* out = dst->pScan0 + static_cast<int64_t>(i) * dst->stride;
    float run = 0.0f;
    for (int j = 0; j < width; ++j) {
      float m;
      if (n == 1) {
        m = Element<T>(in, j);
      } else {
        float sum = 0.0f;
        for (int c = 0; c < n; ++c) sum += Element<T>(in, static_cast<int64_t>(j) * n + c);
        m = sum / count;
      }
      run += m;
      float above = 0.0f;
      if (prev) std::memcpy(&above, prev + static_cast<int64_t>(j) * 4, sizeof above);
      // Each output is the total above plus this row's running sum. A 2x2 picture 1 2 / 3 4 gives
      // 1 3 / 4 10.
      const float v = above + run;
      std::memcpy(out + static_cast<int64_t>(j) * 4, &v, sizeof v);
    }
    prev = out;
  }
}

}  // namespace

RaxErr ComputeVjIntegral(RaxImg* derived, const RaxImg* source) {
  if (!derived || !source || !source->pScan0) return BAD_ARGS;
  if (AssureRaxImageIsValid(source) != 0) return BAD_ARGS;

  RaxImg wanted = RaxImg();
  RaxErr rc = NewRaxImagePrototype(&wanted, source->width, source->height, 1, TYP_REAL32, 0,
                                   AO_EMPTY);
  if (rc < 0) return rc;
  // Reallocating only on a layout change lets repeated SetImage calls with same-sized pictures
  // reuse the buffer; a fresh buffer is zero-filled before use.
  if (CompareRaxImagePrototypes(derived, &wanted) != 0) {
    FreeRaxImage(derived);
    *derived = RaxImg();
    rc = CloneRaxImagePrototype(derived, &wanted, AO_ALLOCATE);
    if (rc < 0) return rc;
    if (derived->pScan0) {
      const float zero = 0.0f;
      rc = FillRaxImage(derived, &zero, sizeof zero);
      if (rc < 0) return rc;
    }
  }

  const int type = GetRaxImageType(source);
  if (type != TYP_UINT8 && type != TYP_REAL32) return NOT_IMPLEMENTED;
  if (!derived->pScan0 || source->width <= 0 || source->height <= 0 || source->channels <= 0 ||
      derived->channels != 1 || derived->width != source->width ||
      derived->height != source->height)
    return BAD_ARGS;
  if (type == TYP_UINT8)
    IntegrateMean<uint8_t>(derived, source);
  else
    IntegrateMean<float>(derived, source);
  return NO_ERRORS;
}
