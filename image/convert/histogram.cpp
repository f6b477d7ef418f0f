#include <cstdlib>
#include <cstring>

#include "image/convert/statistics.h"

namespace {

// Rows must hold `width` bytes: a stride shorter than that would make the
// scan read another row's bytes, or memory before the image when negative.
bool RowsCoverWidth(const RaxImg* src) {
  if (src->width < 0 || src->height < 0) return false;
  return src->height <= 1 || std::abs(static_cast<int64_t>(src->stride)) >= src->width;
}

// Counts bytes into four interleaved tables and sums them: consecutive equal
// values would otherwise wait on each other's increment.
// Small images (OCR cells) take one table: clearing four would cost more
// than the stalls they avoid.
void CountBytes(const RaxImg* src, uint32_t counts[256]) {
  const int w = src->width;
  if (static_cast<int64_t>(w) * src->height < 4096) {
    for (int v = 0; v < 256; ++v) counts[v] = 0;
    for (int y = 0; y < src->height; ++y) {
      const uint8_t* s = src->pScan0 + static_cast<int64_t>(y) * src->stride;
      for (int x = 0; x < w; ++x) ++counts[s[x]];
    }
    return;
  }
  uint32_t part[4][256] = {};
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* s = src->pScan0 + static_cast<int64_t>(y) * src->stride;
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      ++part[0][s[x]];
      ++part[1][s[x + 1]];
      ++part[2][s[x + 2]];
      ++part[3][s[x + 3]];
    }
    for (; x < w; ++x) ++part[0][s[x]];
  }
  for (int v = 0; v < 256; ++v) counts[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

}  // namespace

RaxErr ComputeHistogramImage(RaxImg* hist, const uint8_t* window, const RaxImg* src) {
  if (!hist || !hist->pScan0 || hist->width <= 0 || hist->height != 1 || hist->channels != 1)
    return BAD_ARGS;
  if (!src || !src->pScan0 || src->channels != 1) return BAD_ARGS;
  if (GetRaxImageType(hist) != TYP_UINT32 || GetRaxImageType(src) != TYP_UINT8)
    return NOT_IMPLEMENTED;
  if (!window) return BAD_ARGS;
  const int lo = window[0], hi = window[1];
  if (lo >= hi) return BAD_ARGS;
  // Every value lands in one of hi - lo + 1 bins: a narrower histogram would
  // be written past its end.
  if (hist->width < hi - lo + 1) return BAD_ARGS;
  if (!RowsCoverWidth(src)) return BAD_ARGS;
  if (ZeroRaxImage(hist) < 0) return INTERNAL_ERROR;

  uint32_t counts[256];
  CountBytes(src, counts);
  // Values outside the window fall into its end bins.
  uint32_t bins[256] = {};
  for (int v = 0; v < 256; ++v) bins[(v > hi ? hi : v < lo ? lo : v) - lo] += counts[v];
  std::memcpy(hist->pScan0, bins, static_cast<size_t>(hi - lo + 1) * sizeof(uint32_t));
  return NO_ERRORS;
}

RaxErr ComputeHistogram(int32_t* bins, int count, const RaxImg* src) {
  if (!bins || count <= 0) return BAD_ARGS;
  if (!src || !src->pScan0 || src->channels != 1) return BAD_ARGS;
  if (GetRaxImageType(src) != TYP_UINT8) return NOT_IMPLEMENTED;
  if (!RowsCoverWidth(src)) return BAD_ARGS;

  uint32_t counts[256];
  CountBytes(src, counts);
  for (int v = 0; v < count; ++v) bins[v] = v < 256 ? static_cast<int32_t>(counts[v]) : 0;
  return NO_ERRORS;
}
