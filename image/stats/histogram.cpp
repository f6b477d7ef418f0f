#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "image/stats/statistics.h"

namespace {

// Rows must hold `width` bytes: a stride shorter than that would make the
// scan read another row's bytes, or memory before the image when negative.
bool RowsCoverWidth(const RaxImg* src) {
  if (src->width < 0 || src->height < 0) return false;
  return src->height <= 1 || std::abs(static_cast<int64_t>(src->stride)) >= src->width;
}

// Pages count pairs of neighbouring bytes: one increment for two bytes, and
// the increment, not the load, is what limits the count. Two tables take
// alternate pairs, so a run of equal bytes (white paper) does not chain
// every increment on one counter. Each pair adds to both its bytes' bins
// when the tables are folded.
constexpr int64_t kPairMinPixels = int64_t(1) << 20;
constexpr int kPairBins = 65536;

// The pair tables of this thread, kept between calls: a fresh half megabyte
// per call would cost more in first-touch page faults than the pairs save.
// Null when it cannot be had.
uint32_t* PairTables() {
  thread_local std::unique_ptr<uint32_t[]> tables;
  if (!tables) tables.reset(new (std::nothrow) uint32_t[2 * kPairBins]);
  return tables.get();
}

// Bytes [0, n) of a row: whole 8-byte words as pairs, the rest into `counts`.
void AddPairs(const uint8_t* s, int64_t n, uint32_t* even, uint32_t* odd, uint32_t counts[256]) {
  int64_t x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t a;
    std::memcpy(&a, s + x, 8);
    ++even[a & 0xFFFF];
    ++odd[(a >> 16) & 0xFFFF];
    ++even[(a >> 32) & 0xFFFF];
    ++odd[a >> 48];
  }
  for (; x < n; ++x) ++counts[s[x]];
}

// Counts bytes into four interleaved tables and sums them: consecutive equal
// values would otherwise wait on each other's increment. Bytes are fetched
// eight at a time and split by shifts.
void AddBytes(const uint8_t* s, int64_t n, uint32_t part[4][256]) {
  int64_t x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t a;
    std::memcpy(&a, s + x, 8);
    ++part[0][a & 255];
    ++part[1][(a >> 8) & 255];
    ++part[2][(a >> 16) & 255];
    ++part[3][(a >> 24) & 255];
    ++part[0][(a >> 32) & 255];
    ++part[1][(a >> 40) & 255];
    ++part[2][(a >> 48) & 255];
    ++part[3][a >> 56];
  }
  for (; x < n; ++x) ++part[0][s[x]];
}

// Small images (OCR cells) take one table: clearing four would cost more
// than the stalls they avoid. Solid images are one long row.
void CountBytes(const RaxImg* src, uint32_t counts[256]) {
  const int w = src->width;
  const int64_t pixels = static_cast<int64_t>(w) * src->height;
  for (int v = 0; v < 256; ++v) counts[v] = 0;
  if (pixels < 4096) {
    for (int y = 0; y < src->height; ++y) {
      const uint8_t* s = src->pScan0 + static_cast<int64_t>(y) * src->stride;
      for (int x = 0; x < w; ++x) ++counts[s[x]];
    }
    return;
  }
  const bool solid = src->stride == w;
  const int64_t n = solid ? pixels : w;
  const int rows = solid ? 1 : src->height;
  const auto row = [src](int y) { return src->pScan0 + static_cast<int64_t>(y) * src->stride; };

  uint32_t* pairs = pixels >= kPairMinPixels ? PairTables() : nullptr;
  if (pairs) {
    uint32_t* even = pairs;
    uint32_t* odd = pairs + kPairBins;
    std::memset(pairs, 0, 2 * kPairBins * sizeof(uint32_t));
    for (int y = 0; y < rows; ++y) AddPairs(row(y), n, even, odd, counts);
    // Pair i holds byte i & 255 first and i >> 8 second; a table row is one
    // second byte, so its sum is kept in a register.
    uint32_t first[256] = {};
    for (int b = 0; b < 256; ++b) {
      const uint32_t* e = even + b * 256;
      const uint32_t* o = odd + b * 256;
      uint32_t second = 0;
      for (int a = 0; a < 256; ++a) {
        const uint32_t c = e[a] + o[a];
        first[a] += c;
        second += c;
      }
      counts[b] += second;
    }
    for (int v = 0; v < 256; ++v) counts[v] += first[v];
    return;
  }
  uint32_t part[4][256] = {};
  for (int y = 0; y < rows; ++y) AddBytes(row(y), n, part);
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
