// The kernels of the extremum filters, one template per element type and
// operation. Rows are addressed as bytes and elements moved with memcpy, so
// rows of views need not be aligned for their element type; the compiler
// turns these into plain (vector) loads and stores.
#pragma once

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
