// The kernels of the extremum filters, one template per element type and
// operation. Rows are addressed as bytes and elements moved with memcpy, so
// rows of views need not be aligned for their element type; the compiler
// turns these into plain (vector) loads and stores.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "image/core/detail/kernel_memory.h"
#include "image/core/rax_image.h"

#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
#define ZV_MORPH_SSE2 1
#include <emmintrin.h>
#endif

namespace rax {
namespace morph {

// pick(running, next): the running value when it is strictly better, else
// the next one. For reals this fixes the outcome of unordered pairs (NaN,
// +0 against -0): the second operand wins.
struct MinOp {
  template <class T>
  static T Pick(T a, T b) { return a < b ? a : b; }
  template <class T>
  static T Neutral() {
    if constexpr (std::is_floating_point_v<T>) return std::numeric_limits<T>::infinity();
    else return std::numeric_limits<T>::max();
  }
};
struct MaxOp {
  template <class T>
  static T Pick(T a, T b) { return a > b ? a : b; }
  template <class T>
  static T Neutral() {
    if constexpr (std::is_floating_point_v<T>) return -std::numeric_limits<T>::infinity();
    else return std::numeric_limits<T>::lowest();
  }
};

// Outside pixel position p of a line of n pixels under a border code that
// extends the image (REPEAT, SYMMETRIC, CYCLIC).
inline int64_t BorderIndex(int64_t p, int64_t n, int border) {
  switch (border) {
    case BO_REPEAT: return p < 0 ? 0 : p >= n ? n - 1 : p;
    case BO_SYMMETRIC: {
      int64_t m = p % (2 * n);
      if (m < 0) m += 2 * n;
      return m < 2 * n - 1 - m ? m : 2 * n - 1 - m;
    }
    default: {  // BO_CYCLIC
      int64_t m = p % n;
      return m < 0 ? m + n : m;
    }
  }
}

// Vector selection for the two types the direct kernels see most: 16 bytes
// or 4 floats per step. _mm_min_ps(a, b) is exactly "a < b ? a : b" and
// _mm_max_ps(a, b) "a > b ? a : b", the scalar pick with its operand order,
// so the vector groups select as the one-element code does, NaN and signed
// zeros included.
template <class T, class Op>
struct Simd {
  static constexpr bool kHas = false;
};
#ifdef ZV_MORPH_SSE2
struct SimdU8 {
  static constexpr bool kHas = true;
  static constexpr int N = 16;
  using V = __m128i;
  static V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};
struct SimdF32 {
  static constexpr bool kHas = true;
  static constexpr int N = 4;
  using V = __m128;
  static V Load(const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
  static void Store(uint8_t* p, V v) { _mm_storeu_ps(reinterpret_cast<float*>(p), v); }
};
template <>
struct Simd<uint8_t, MinOp> : SimdU8 {
  static V Pick(V a, V b) { return _mm_min_epu8(a, b); }
};
template <>
struct Simd<uint8_t, MaxOp> : SimdU8 {
  static V Pick(V a, V b) { return _mm_max_epu8(a, b); }
};
template <>
struct Simd<float, MinOp> : SimdF32 {
  static V Pick(V a, V b) { return _mm_min_ps(a, b); }
};
template <>
struct Simd<float, MaxOp> : SimdF32 {
  static V Pick(V a, V b) { return _mm_max_ps(a, b); }
};
#endif

// Elements combined per step by the direct kernels: 64 bytes, so the
// running values of a step stay in vector registers across the window.
template <class T>
constexpr int kRun = 64 / static_cast<int>(sizeof(T));

// The rx pixels beyond each end of a row of W pixels held at s + rx * C,
// taken as the border mode says.
template <class T>
void FillRowMargins(T* s, int64_t W, int rx, int C, int border, T neutral, const T* values) {
  const int64_t e = static_cast<int64_t>(rx) * C;
  const auto margin = [&](T* at, int64_t p) {
    if (border == BO_CONSTANT || border == BO_VOID) {
      for (int c = 0; c < C; ++c) at[c] = border == BO_VOID ? neutral : values[c];
    } else {
      const T* from = s + e + BorderIndex(p, W, border) * C;
      for (int c = 0; c < C; ++c) at[c] = from[c];
    }
  };
  for (int64_t p = -rx; p < 0; ++p) margin(s + (p + rx) * C, p);
  for (int64_t p = W; p < W + rx; ++p) margin(s + e + p * C, p);
}

// ---------------------------------------------------------------------------
// Direct horizontal kernel: rows of an unrolled image (length W * C), window
// of 2 rx + 1 pixels stepping by C elements. dst may be src: each row is
// copied whole into the scratch row before its output is written.
// ---------------------------------------------------------------------------
// kVector false forces the one-element code, the twin that the vector
// groups must equal bit for bit.
template <class T, class Op, bool kVector = true>
RaxErr FilterRowsDirect(RaxImg* dst, const RaxImg* src, int rx, int border, T neutral,
                        const T* values, int C) {
  if (dst->width != src->width || dst->height != src->height ||
      dst->channels != src->channels || GetRaxImageType(dst) != GetRaxImageType(src))
    return BAD_ARGS;
  const int64_t len = dst->width;
  if (len == 0) return BAD_ARGS;
  if (border == BO_CONSTANT && !values) return BAD_ARGS;
  const int64_t e = static_cast<int64_t>(rx) * C;
  Scratch scratch((len + 2 * e) * static_cast<int64_t>(sizeof(T)));
  if (!scratch.ok()) return NO_MEMORY;
  T* s = scratch.as<T>();
  const int64_t W = len / C;

  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* in = src->pScan0 + static_cast<int64_t>(y) * src->stride;
    std::memcpy(s + e, in, static_cast<size_t>(len) * sizeof(T));
    FillRowMargins(s, W, rx, C, border, neutral, values);

    uint8_t* out = dst->pScan0 + static_cast<int64_t>(y) * dst->stride;
    constexpr int V = kRun<T>;
    int64_t k = 0;
    if constexpr (kVector && Simd<T, Op>::kHas) {
      using S = Simd<T, Op>;
      const uint8_t* sb = reinterpret_cast<const uint8_t*>(s);
      constexpr int64_t sz = static_cast<int64_t>(sizeof(T));
      for (; k + S::N <= len; k += S::N) {
        auto acc = S::Load(sb + k * sz);
        for (int64_t i = C; i <= 2 * e; i += C) acc = S::Pick(acc, S::Load(sb + (k + i) * sz));
        S::Store(out + k * sz, acc);
      }
    }
    for (; k + V <= len; k += V) {
      T acc[V];
      for (int t = 0; t < V; ++t) acc[t] = s[k + t];
      for (int64_t i = C; i <= 2 * e; i += C)
        for (int t = 0; t < V; ++t) acc[t] = Op::Pick(acc[t], s[k + i + t]);
      std::memcpy(out + k * static_cast<int64_t>(sizeof(T)), acc, sizeof(acc));
    }
    for (; k < len; ++k) {
      T acc = s[k];
      for (int64_t i = C; i <= 2 * e; i += C) acc = Op::Pick(acc, s[k + i]);
      St<T>(out, k, acc);
    }
  }
  return NO_ERRORS;
}

// ---------------------------------------------------------------------------
// Direct column kernel: one-channel images that share no memory, window of
// 2r + 1 rows through a table of row addresses; output rows in pairs that
// share 2r rows of their windows.
// ---------------------------------------------------------------------------
template <class T, class Op, bool kVector = true>
RaxErr FilterColumnsDirect(RaxImg* dst, const RaxImg* src, int r, int border, const T* values,
                           int n) {
  const int64_t W = src->width, H = src->height;
  Scratch borderRow(W * static_cast<int64_t>(sizeof(T)));
  Scratch table((H + 2 * r) * static_cast<int64_t>(sizeof(uint8_t*)));
  if (!borderRow.ok() || !table.ok()) return NO_MEMORY;
  T* constant = borderRow.as<T>();
  int rowBorder = border;
  if (border == BO_VOID) {
    for (int64_t x = 0; x < W; ++x) constant[x] = Op::template Neutral<T>();
    rowBorder = BO_CONSTANT;
  } else if (border == BO_CONSTANT) {
    for (int64_t x = 0; x < W; ++x) constant[x] = values[x % n];
  }
  const uint8_t** rows = table.as<const uint8_t*>();
  for (int64_t i = 0; i < H + 2 * r; ++i)
    rows[i] = _GetRaxImageLine(src, static_cast<int>(i - r), rowBorder,
                               reinterpret_cast<uint8_t*>(constant));

  constexpr int V = kRun<T>;
  constexpr int64_t sz = static_cast<int64_t>(sizeof(T));
  for (int64_t j = 0; j < H; j += 2) {
    uint8_t* out0 = dst->pScan0 + j * dst->stride;
    if (j + 1 < H) {
      // The pair shares entries j + 1 .. j + 2r; each adds one row of its own.
      uint8_t* out1 = out0 + dst->stride;
      int64_t x = 0;
      if constexpr (kVector && Simd<T, Op>::kHas) {
        using S = Simd<T, Op>;
        for (; x + S::N <= W; x += S::N) {
          auto acc = S::Load(rows[j + 1] + x * sz);
          for (int64_t k = j + 2; k <= j + 2 * r; ++k) acc = S::Pick(acc, S::Load(rows[k] + x * sz));
          S::Store(out0 + x * sz, S::Pick(acc, S::Load(rows[j] + x * sz)));
          S::Store(out1 + x * sz, S::Pick(acc, S::Load(rows[j + 2 * r + 1] + x * sz)));
        }
      }
      for (; x + V <= W; x += V) {
        T acc[V];
        for (int t = 0; t < V; ++t) acc[t] = Ld<T>(rows[j + 1] + x * sz, t);
        for (int64_t k = j + 2; k <= j + 2 * r; ++k)
          for (int t = 0; t < V; ++t) acc[t] = Op::Pick(acc[t], Ld<T>(rows[k] + x * sz, t));
        for (int t = 0; t < V; ++t) {
          St<T>(out0 + x * sz, t, Op::Pick(acc[t], Ld<T>(rows[j] + x * sz, t)));
          St<T>(out1 + x * sz, t, Op::Pick(acc[t], Ld<T>(rows[j + 2 * r + 1] + x * sz, t)));
        }
      }
      for (; x < W; ++x) {
        T acc = Ld<T>(rows[j + 1], x);
        for (int64_t k = j + 2; k <= j + 2 * r; ++k) acc = Op::Pick(acc, Ld<T>(rows[k], x));
        St<T>(out0, x, Op::Pick(acc, Ld<T>(rows[j], x)));
        St<T>(out1, x, Op::Pick(acc, Ld<T>(rows[j + 2 * r + 1], x)));
      }
    } else {
      int64_t x = 0;
      if constexpr (kVector && Simd<T, Op>::kHas) {
        using S = Simd<T, Op>;
        for (; x + S::N <= W; x += S::N) {
          auto acc = S::Load(rows[j] + x * sz);
          for (int64_t k = j + 1; k <= j + 2 * r; ++k) acc = S::Pick(acc, S::Load(rows[k] + x * sz));
          S::Store(out0 + x * sz, acc);
        }
      }
      for (; x + V <= W; x += V) {
        T acc[V];
        for (int t = 0; t < V; ++t) acc[t] = Ld<T>(rows[j] + x * sz, t);
        for (int64_t k = j + 1; k <= j + 2 * r; ++k)
          for (int t = 0; t < V; ++t) acc[t] = Op::Pick(acc[t], Ld<T>(rows[k] + x * sz, t));
        std::memcpy(out0 + x * sz, acc, sizeof(acc));
      }
      for (; x < W; ++x) {
        T acc = Ld<T>(rows[j], x);
        for (int64_t k = j + 1; k <= j + 2 * r; ++k) acc = Op::Pick(acc, Ld<T>(rows[k], x));
        St<T>(out0, x, acc);
      }
    }
  }
  return NO_ERRORS;
}

// ---------------------------------------------------------------------------
// Long windows: block-wise prefix and suffix extrema over tables of rows
// (blocks of 2r rows), three selections per element whatever the radius.
// ---------------------------------------------------------------------------

// out = pick(a, b) element by element, except that the first `swapped`
// elements take the operands the other way round. Single-precision rows have
// always been combined four at a time over their first 4 * floor(W / 4)
// elements with the operands in that order, which decides unordered pairs
// (NaN, signed zeros); every other type ignores the order.
template <class T, class Op, bool kVector = true>
void PickRows(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t len, int64_t swapped) {
  int64_t x = 0;
  if constexpr (std::is_same_v<T, float>) {
    if constexpr (kVector && Simd<T, Op>::kHas) {
      using S = Simd<T, Op>;
      for (; x + S::N <= swapped; x += S::N)
        S::Store(out + 4 * x, S::Pick(S::Load(b + 4 * x), S::Load(a + 4 * x)));
    }
    for (; x < swapped; ++x) St<T>(out, x, Op::Pick(Ld<T>(b, x), Ld<T>(a, x)));
  }
  if constexpr (kVector && Simd<T, Op>::kHas) {
    using S = Simd<T, Op>;
    constexpr int64_t sz = static_cast<int64_t>(sizeof(T));
    for (; x + S::N <= len; x += S::N)
      S::Store(out + sz * x, S::Pick(S::Load(a + sz * x), S::Load(b + sz * x)));
  }
  for (; x < len; ++x) St<T>(out, x, Op::Pick(Ld<T>(a, x), Ld<T>(b, x)));
}

template <class T>
inline void CopyRow(uint8_t* out, const uint8_t* in, int64_t len) {
  if (out != in) std::memmove(out, in, static_cast<size_t>(len) * sizeof(T));
}

// out[i] = extremum of in[max(0, i - r) .. min(N - 1, i + r)] over rows of
// `len` elements, the first `swapped` of them with the operands exchanged
// (see PickRows). Every input row is read before the first output row is
// written, so output rows may be input rows.
template <class T, class Op, bool kVector = true>
RaxErr PrefixSuffixRows(uint8_t* const* out, const uint8_t* const* in, uint8_t* const* prefix,
                        uint8_t* const* suffix, int len, int N, int r, int swapped) {
  if (!out || !in || !prefix || !suffix || len < 0 || N < 0 || r <= 0) return BAD_ARGS;
  const int64_t L = 2 * static_cast<int64_t>(r);
  for (int64_t b = 0; b < N; b += L) {
    const int64_t e = (N < b + L ? N : b + L) - 1;
    CopyRow<T>(prefix[b], in[b], len);
    for (int64_t j = b + 1; j <= e; ++j)
      PickRows<T, Op, kVector>(prefix[j], in[j], prefix[j - 1], len, swapped);
    CopyRow<T>(suffix[e], in[e], len);
    for (int64_t j = e - 1; j >= b; --j)
      PickRows<T, Op, kVector>(suffix[j], in[j], suffix[j + 1], len, swapped);
  }
  if (N <= L) {
    const int64_t t = N - r > 0 ? N - r : 0;
    const int64_t s = N < r ? N : r;
    for (int64_t i = 0; i < t; ++i) CopyRow<T>(out[i], prefix[i + r], len);
    for (int64_t i = t; i < s; ++i) CopyRow<T>(out[i], suffix[0], len);
    for (int64_t i = s; i < N; ++i) CopyRow<T>(out[i], suffix[i - r], len);
    return NO_ERRORS;
  }
  const int64_t pad = (L - N % L) % L;
  const int64_t m = N < N + pad - r ? N : N + pad - r;
  for (int64_t i = 0; i < r; ++i) CopyRow<T>(out[i], prefix[i + r], len);
  for (int64_t i = r; i < N - r; ++i)
    PickRows<T, Op, kVector>(out[i], suffix[i - r], prefix[i + r], len, swapped);
  for (int64_t i = N - r; i < m; ++i)
    PickRows<T, Op, kVector>(out[i], suffix[i - r], prefix[N - 1], len, swapped);
  for (int64_t i = m; i < N; ++i) CopyRow<T>(out[i], suffix[i - r], len);
  return NO_ERRORS;
}

// ---------------------------------------------------------------------------
// Both passes at once for integer elements, whose extremum does not depend
// on the order of selection, so any exact scheme gives the same bits. Each
// output row is filtered vertically into a scratch row, then horizontally
// from that row while it is still in cache, and written once: the image is
// read and written a single time and no image-sized scratch is touched.
//
// Vertically, windows of up to kFusedGroupRows rows each side are combined
// for groups of output rows at once (WindowGroup); longer ones by
// block-wise suffix and running prefix extrema (blocks of 2 ry rows), three
// selections per element whatever the radius, with only the suffix rows of
// one block kept. Horizontally the window of w = 2 rx + 1 pixels is covered
// by doubling: after each level a scratch element holds the extremum of a
// span of p pixels starting at it (p doubling per level), and ceil(w / p)
// spans, the last one overlapping, then cover the window.
// ---------------------------------------------------------------------------
constexpr int kFusedGroupRows = 12;
constexpr int kMaxGroup = 8;
constexpr int kMaxTaps = 16;  // spans in the final horizontal combination

#ifdef ZV_MORPH_SSE2
bool ExtremumAvx2Available();
// The leading elements that it has done, a multiple of 32 bytes.
template <class T, class Op>
int64_t PickLinesAvx2(uint8_t* out, const uint8_t* const* rows, int count, int64_t len);
template <class T, class Op>
int64_t WindowGroupAvx2(uint8_t* const* out, const uint8_t* const* rows, int G, int r,
                        int64_t len);
#endif

// out = extremum of rows[0 .. count - 1] element by element, integer
// elements only (count >= 1). Each group of elements is read from every row
// before it is written, so out may be rows[0], and the other rows may start
// after out within the same buffer (the doubling steps run in place).
template <class T, class Op, bool kVector = true>
void PickLines(uint8_t* out, const uint8_t* const* rows, int count, int64_t len) {
  constexpr int64_t sz = static_cast<int64_t>(sizeof(T));
  int64_t x = 0;
#ifdef ZV_MORPH_SSE2
  if constexpr (kVector && sizeof(T) <= 4)
    if (ExtremumAvx2Available()) x = PickLinesAvx2<T, Op>(out, rows, count, len);
#endif
  if constexpr (kVector && Simd<T, Op>::kHas) {
    using S = Simd<T, Op>;
    for (; x + S::N <= len; x += S::N) {
      auto acc = S::Load(rows[0] + x * sz);
      for (int k = 1; k < count; ++k) acc = S::Pick(acc, S::Load(rows[k] + x * sz));
      S::Store(out + x * sz, acc);
    }
  }
  for (; x < len; ++x) {
    T acc = Ld<T>(rows[0], x);
    for (int k = 1; k < count; ++k) acc = Op::Pick(acc, Ld<T>(rows[k], x));
    St<T>(out, x, acc);
  }
}

template <class T, class Op, bool kVector = true>
void PickTwo(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t len) {
  const uint8_t* rows[2] = {a, b};
  PickLines<T, Op, kVector>(out, rows, 2, len);
}

// out[g] = extremum of rows[g .. g + 2r] for g < G, integer elements,
// 1 <= G <= min(kMaxGroup, 2r + 1); out rows share no memory with the
// inputs. The G windows share rows G - 1 .. 2r (the core); suffixes of the
// rows above the core and a running prefix of the rows below it complete
// each window: about 2r + 2G selections for G rows instead of 2r G.
template <class T, class Op, bool kVector = true>
void WindowGroup(uint8_t* const* out, const uint8_t* const* rows, int G, int r, int64_t len) {
  constexpr int64_t sz = static_cast<int64_t>(sizeof(T));
  int64_t x = 0;
  const auto steps = [&](auto load, auto pick, auto store, int64_t n) {
    for (; x + n <= len; x += n) {
      const int64_t o = x * sz;
      decltype(load(rows[0])) top[kMaxGroup];
      top[G - 1] = load(rows[G - 1] + o);
      for (int k = G; k <= 2 * r; ++k) top[G - 1] = pick(top[G - 1], load(rows[k] + o));
      for (int g = G - 2; g >= 0; --g) top[g] = pick(top[g + 1], load(rows[g] + o));
      store(out[0] + o, top[0]);
      if (G > 1) {
        auto bottom = load(rows[2 * r + 1] + o);
        store(out[1] + o, pick(top[1], bottom));
        for (int g = 2; g < G; ++g) {
          bottom = pick(bottom, load(rows[2 * r + g] + o));
          store(out[g] + o, pick(top[g], bottom));
        }
      }
    }
  };
#ifdef ZV_MORPH_SSE2
  if constexpr (kVector && sizeof(T) <= 4)
    if (ExtremumAvx2Available()) x = WindowGroupAvx2<T, Op>(out, rows, G, r, len);
#endif
  if constexpr (kVector && Simd<T, Op>::kHas) {
    using S = Simd<T, Op>;
    steps([](const uint8_t* p) { return S::Load(p); },
          [](typename S::V a, typename S::V b) { return S::Pick(a, b); },
          [](uint8_t* p, typename S::V v) { S::Store(p, v); }, S::N);
  }
  steps([](const uint8_t* p) { return Ld<T>(p, 0); }, [](T a, T b) { return Op::Pick(a, b); },
        [](uint8_t* p, T v) { St<T>(p, 0, v); }, 1);
}

// The doubling span p for a window of w pixels: levels cost about two
// loads, a selection and a store per element each, the final combination
// of ceil(w / p) spans a load and a selection per span; p = 1 combines the
// window directly.
inline int64_t DoublingSpan(int64_t w) {
  int64_t best = 1, bestCost = w <= kMaxTaps ? 2 * w : INT64_MAX;
  int levels = 0;
  for (int64_t p = 2; p <= w; p *= 2) {
    ++levels;
    const int64_t taps = (w + p - 1) / p;
    if (taps > kMaxTaps) continue;
    const int64_t cost = 4 * levels + 2 * taps;
    if (cost < bestCost) best = p, bestCost = cost;
  }
  return best;
}

// Whether the scratch of FilterRectIntegers stays within a few megabytes:
// beyond that (very long windows, very wide rows) its fresh pages would cost
// more than the transposed route saves.
inline bool FusedScratchFits(int64_t len, int rx, int ry, int C, int64_t size, bool inPlace) {
  constexpr int64_t kLimit = int64_t(4) << 20;
  const int64_t e = static_cast<int64_t>(rx) * C;
  if (e > kLimit || ry > kLimit || len > kLimit) return false;
  const int64_t lineBytes = kMaxGroup * (len + 2 * e) * size;
  const int64_t blockBytes = ry > kFusedGroupRows ? 2 * static_cast<int64_t>(ry) * len * size : 0;
  const int64_t delayBytes = inPlace ? (ry + kMaxGroup) * len * size : 0;
  return lineBytes + blockBytes + delayBytes <= kLimit;
}

// dst and src: unrolled views (rows of len = W * C elements, C channels) of
// equal shape, either sharing no memory or the very same image (inPlace);
// rx + ry > 0; border one of BO_REPEAT .. BO_VOID, not BO_CYCLIC in place
// unless ry >= H; values present under BO_CONSTANT.
//
// In place, output row y waits in a ring of delayed rows until every window
// that reads source row y has been computed: under those borders the last
// window to read row s is that of row s + ry (or the last row).
template <class T, class Op, bool kVector = true>
RaxErr FilterRectIntegers(RaxImg* dst, const RaxImg* src, int rx, int ry, int border,
                          const T* values, int C, bool inPlace = false) {
  static_assert(std::is_integral_v<T>, "the order of selection matters for reals");
  constexpr int64_t sz = static_cast<int64_t>(sizeof(T));
  const int64_t len = src->width, H = src->height, W = len / C;
  const int64_t e = static_cast<int64_t>(rx) * C;
  const int64_t L = 2 * static_cast<int64_t>(ry);
  const int64_t N = H + L;
  if (H + ry > INT32_MAX) return NO_MEMORY;  // row numbers beyond the edges must fit an int
  const int64_t lineLen = len + 2 * e;
  const T neutral = Op::template Neutral<T>();
  const bool blocks = ry > kFusedGroupRows;
  const int group = blocks || ry == 0 ? 1 : 2 * ry + 1 < kMaxGroup ? 2 * ry + 1 : kMaxGroup;
  Scratch table(N * static_cast<int64_t>(sizeof(uint8_t*)));
  Scratch constantRow(ry > 0 ? len * sz : 0);
  Scratch lines(rx > 0 ? group * lineLen * sz : 0);
  Scratch suffixRows(blocks ? (L - 1) * len * sz : 0);
  Scratch runningRow(blocks ? len * sz : 0);
  const int64_t delay = static_cast<int64_t>(ry) + group;
  Scratch delayed(inPlace ? delay * len * sz : 0);
  if (!table.ok() || !constantRow.ok() || !lines.ok() || !suffixRows.ok() || !runningRow.ok() ||
      !delayed.ok())
    return NO_MEMORY;

  int rowBorder = border;
  if (ry > 0 && border == BO_VOID) {
    for (int64_t x = 0; x < len; ++x) constantRow.as<T>()[x] = neutral;
    rowBorder = BO_CONSTANT;
  } else if (ry > 0 && border == BO_CONSTANT) {
    for (int64_t x = 0; x < len; ++x) constantRow.as<T>()[x] = values[x % C];
  }
  const uint8_t** in = table.as<const uint8_t*>();
  for (int64_t i = 0; i < N; ++i)
    in[i] = _GetRaxImageLine(src, static_cast<int>(i - ry), rowBorder, constantRow.as<uint8_t>());

  const int64_t w = 2 * static_cast<int64_t>(rx) + 1;
  const int64_t span = DoublingSpan(w);
  const auto rowOut = [&](int64_t y) {
    return inPlace ? delayed.as<uint8_t>() + (y % delay) * len * sz : dst->pScan0 + y * dst->stride;
  };
  int64_t flushed = 0;
  // Rows before `done` are computed; those that no later window reads go out.
  const auto flush = [&](int64_t done) {
    for (; inPlace && flushed < done && flushed + ry < done; ++flushed)
      std::memcpy(dst->pScan0 + flushed * dst->stride, rowOut(flushed),
                  static_cast<size_t>(len * sz));
  };
  // Scratch line g holds the vertical result of the g-th row of a group
  // between its margins.
  const auto line = [&](int64_t g) { return lines.as<uint8_t>() + g * lineLen * sz; };
  const auto target = [&](int64_t y, int64_t g) { return rx > 0 ? line(g) + e * sz : rowOut(y); };
  const auto horizontal = [&](int64_t y, int64_t g) {
    if (rx == 0) return;
    uint8_t* sb = line(g);
    T* s = reinterpret_cast<T*>(sb);
    if (C == 1 && border != BO_SYMMETRIC && border != BO_CYCLIC) {
      // One value on each side: the edge pixel, the border value or the neutral one.
      const T outside = border == BO_VOID ? neutral : border == BO_CONSTANT ? values[0] : T();
      std::fill(s, s + e, border == BO_REPEAT ? s[e] : outside);
      std::fill(s + e + len, s + lineLen, border == BO_REPEAT ? s[e + len - 1] : outside);
    } else {
      FillRowMargins(s, W, rx, C, border, neutral, values);
    }
    for (int64_t p = 1; p < span; p *= 2)
      PickTwo<T, Op, kVector>(sb, sb, sb + p * C * sz, lineLen - (2 * p - 1) * C);
    const uint8_t* taps[kMaxTaps];
    int count = 0;
    for (int64_t at = 0; at + span < w; at += span) taps[count++] = sb + at * C * sz;
    taps[count++] = sb + (w - span) * C * sz;
    PickLines<T, Op, kVector>(rowOut(y), taps, count, len);
  };

  if (ry == 0) {
    for (int64_t y = 0; y < H; ++y) {
      std::memcpy(target(y, 0), in[y], static_cast<size_t>(len * sz));
      horizontal(y, 0);
      flush(y + 1);
    }
  } else if (!blocks) {
    for (int64_t y = 0; y < H; y += group) {
      const int G = H - y < group ? static_cast<int>(H - y) : group;
      uint8_t* out[kMaxGroup];
      for (int g = 0; g < G; ++g) out[g] = target(y + g, g);
      WindowGroup<T, Op, kVector>(out, in + y, G, ry, len);
      for (int g = 0; g < G; ++g) horizontal(y + g, g);
      flush(y + G);
    }
  } else {
    // The window of row a is entries a .. a + L: the suffix of a's block from
    // a on, and the prefix of the next block up to a + L.
    uint8_t* suf = suffixRows.as<uint8_t>();
    uint8_t* running = runningRow.as<uint8_t>();
    for (int64_t b = 0; b < H; b += L) {
      const uint8_t* next = in[b + L - 1];
      for (int64_t q = L - 2; q >= 0; --q) {
        PickTwo<T, Op, kVector>(suf + q * len * sz, in[b + q], next, len);
        next = suf + q * len * sz;
      }
      const uint8_t* prefix = in[b + L];
      for (int64_t q = 0; q < L && b + q < H; ++q) {
        if (q > 0) {
          PickTwo<T, Op, kVector>(running, prefix, in[b + L + q], len);
          prefix = running;
        }
        const uint8_t* suffix = q == L - 1 ? in[b + L - 1] : suf + q * len * sz;
        PickTwo<T, Op, kVector>(target(b + q, 0), suffix, prefix, len);
        horizontal(b + q, 0);
        flush(b + q + 1);
      }
    }
  }
  flush(H + ry);
  return NO_ERRORS;
}

// The long-window column pass: dst and src one-channel images of equal
// shape (they may share memory in any way), radius r >= 1. The columns are
// filtered in strips of 256 bytes, so the prefix and suffix rows of a strip
// stay in cache; strips are independent and give the same result as whole
// rows.
template <class T, class Op>
RaxErr FilterColumnsLong(RaxImg* dst, const RaxImg* src, int r, int border, const T* values,
                         int n) {
  const int64_t W = src->width, H = src->height;
  const int64_t rows = H + 2 * static_cast<int64_t>(r);
  if (rows > INT32_MAX) return NO_MEMORY;
  const int count = static_cast<int>(rows);
  constexpr int64_t kStrip = 256 / sizeof(T);
  const int64_t stripW = W < kStrip ? W : kStrip;
  Scratch tables(6 * rows * static_cast<int64_t>(sizeof(uint8_t*)));
  Scratch constantRow(W * static_cast<int64_t>(sizeof(T)));
  Scratch discardRow(stripW * static_cast<int64_t>(sizeof(T)));
  if (!tables.ok() || !constantRow.ok() || !discardRow.ok()) return NO_MEMORY;

  RaxImg pre{}, suf{};
  RaxImgGuard preGuard(&pre), sufGuard(&suf);
  RaxErr rc = CloneResizedRaxImagePrototype(&pre, src, static_cast<int>(stripW), count,
                                            AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = CloneRaxImagePrototype(&suf, &pre, AO_ALLOCATE);
  if (rc < 0) return rc;

  T* constant = constantRow.as<T>();
  if (border == BO_CONSTANT)
    for (int64_t x = 0; x < W; ++x) constant[x] = values[x % n];
  uint8_t** inRows = tables.as<uint8_t*>();
  uint8_t** outRows = inRows + rows;
  uint8_t** preT = outRows + rows;
  uint8_t** sufT = preT + rows;
  uint8_t** inT = sufT + rows;
  uint8_t** outT = inT + rows;
  for (int64_t i = 0; i < rows; ++i) {
    const int y = static_cast<int>(i - r);
    inRows[i] = _GetRaxImageLine(src, y, border, reinterpret_cast<uint8_t*>(constant));
    outRows[i] = y >= 0 && y < H ? dst->pScan0 + static_cast<int64_t>(y) * dst->stride : nullptr;
    preT[i] = pre.pScan0 + i * pre.stride;
    sufT[i] = suf.pScan0 + i * suf.stride;
  }
  // Without rows beyond the edges (BO_VOID) the sequence is the image alone.
  const int64_t first = border == BO_VOID ? r : 0;
  const int N = border == BO_VOID ? static_cast<int>(H) : count;
  const int64_t swapped = W & ~int64_t(3);
  for (int64_t x0 = 0; x0 < W; x0 += stripW) {
    const int64_t w = W - x0 < stripW ? W - x0 : stripW;
    const int64_t offset = x0 * static_cast<int64_t>(sizeof(T));
    for (int64_t i = first; i < first + N; ++i) {
      inT[i] = inRows[i] ? inRows[i] + offset : nullptr;
      outT[i] = outRows[i] ? outRows[i] + offset : discardRow.as<uint8_t>();
    }
    const int64_t sw = swapped - x0 < 0 ? 0 : swapped - x0 < w ? swapped - x0 : w;
    rc = PrefixSuffixRows<T, Op>(outT + first, inT + first, preT, sufT, static_cast<int>(w), N,
                                 r, static_cast<int>(sw));
    if (rc < 0) return rc;
  }
  return NO_ERRORS;
}

}  // namespace morph
}  // namespace rax
