// AVX2 form of the integer row selection of the extremum filters, chosen at
// run time: 32 bytes per step instead of 16. Integer extrema do not depend
// on the order of selection, so the result equals the narrower forms.
#include "image/morph/detail/extremum_kernels.h"
#include "image/core/detail/vector_level.h"

#ifdef ZV_MORPH_SSE2
#include <immintrin.h>

namespace rax {
namespace morph {

namespace {

// Chooses the compare by element type, since signed and unsigned bytes or words order differently.
// The final branch serves the one remaining type the macro below instantiates, uint32_t.
template <class T, bool kMax>
__attribute__((target("avx2"), always_inline)) inline __m256i Select(__m256i a, __m256i b) {
  if constexpr (std::is_same_v<T, int8_t>)
    return kMax ? _mm256_max_epi8(a, b) : _mm256_min_epi8(a, b);
  else if constexpr (std::is_same_v<T, uint8_t>)
    return kMax ? _mm256_max_epu8(a, b) : _mm256_min_epu8(a, b);
  else if constexpr (std::is_same_v<T, int16_t>)
    return kMax ? _mm256_max_epi16(a, b) : _mm256_min_epi16(a, b);
  else if constexpr (std::is_same_v<T, uint16_t>)
    return kMax ? _mm256_max_epu16(a, b) : _mm256_min_epu16(a, b);
  else if constexpr (std::is_same_v<T, int32_t>)
    return kMax ? _mm256_max_epi32(a, b) : _mm256_min_epi32(a, b);
  else
    return kMax ? _mm256_max_epu32(a, b) : _mm256_min_epu32(a, b);
}

// Unaligned loads and stores, so rows addressed as bytes need no 32-byte alignment.
__attribute__((target("avx2"), always_inline)) inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"), always_inline)) inline void Store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Returns the count of leading elements done, a multiple of kStep; the caller's narrower code
// finishes the rest. For example, with uint16_t, kStep is 16, so for len 40 it returns 32 and the
// caller handles the last 8.
template <class T, bool kMax>
__attribute__((target("avx2"))) int64_t LinesAvx2(uint8_t* out, const uint8_t* const* rows,
                                                  int count, int64_t len) {
  // Elements per 32-byte step: 32 for 8-bit types, 16 for 16-bit and 8 for 32-bit.
  constexpr int64_t kStep = 32 / static_cast<int64_t>(sizeof(T));
  constexpr int64_t sz = static_cast<int64_t>(sizeof(T));
  int64_t x = 0;
  // Two and three rows are unrolled so the common small counts skip the inner loop.
  if (count == 2) {
    for (; x + kStep <= len; x += kStep)
      Store(out + x * sz, Select<T, kMax>(Load(rows[0] + x * sz), Load(rows[1] + x * sz)));
    return x;
  }
  if (count == 3) {
    const uint8_t *a = rows[0], *b = rows[1], *c = rows[2];
    for (; x + kStep <= len; x += kStep)
      Store(out + x * sz, Select<T, kMax>(Select<T, kMax>(Load(a + x * sz), Load(b + x * sz)),
                                          Load(c + x * sz)));
    return x;
  }
  // Every row of a step is loaded before the store, so out may be rows[0] or lie before the other
  // rows, as in the in-place doubling.
  for (; x + kStep <= len; x += kStep) {
    __m256i acc = Load(rows[0] + x * sz);
    for (int k = 1; k < count; ++k) acc = Select<T, kMax>(acc, Load(rows[k] + x * sz));
    Store(out + x * sz, acc);
  }
  return x;
}

// The same steps as WindowGroup in the header, 32 bytes at a time.
template <class T, bool kMax, int G>
__attribute__((target("avx2"))) int64_t GroupAvx2(uint8_t* const* out, const uint8_t* const* rows,
                                                  int r, int64_t len) {
  constexpr int64_t kStep = 32 / static_cast<int64_t>(sizeof(T));
  constexpr int64_t sz = static_cast<int64_t>(sizeof(T));
  int64_t x = 0;
  // top[g] holds rows g .. 2r and bottom holds rows 2r + 1 .. 2r + g, so together they form window
  // g. For G = 3, r = 2: out0 = rows 0..4, out1 = top[1] (rows 1..4) with row 5, out2 = top[2]
  // (rows 2..4) with rows 5..6.
  for (; x + kStep <= len; x += kStep) {
    const int64_t o = x * sz;
    // G is a template constant, so this array has a fixed size and can stay in registers.
    __m256i top[G];
    top[G - 1] = Load(rows[G - 1] + o);
    for (int k = G; k <= 2 * r; ++k) top[G - 1] = Select<T, kMax>(top[G - 1], Load(rows[k] + o));
    for (int g = G - 2; g >= 0; --g) top[g] = Select<T, kMax>(top[g + 1], Load(rows[g] + o));
    Store(out[0] + o, top[0]);
    if constexpr (G > 1) {
      __m256i bottom = Load(rows[2 * r + 1] + o);
      Store(out[1] + o, Select<T, kMax>(top[1], bottom));
      for (int g = 2; g < G; ++g) {
        bottom = Select<T, kMax>(bottom, Load(rows[2 * r + g] + o));
        Store(out[g] + o, Select<T, kMax>(top[g], bottom));
      }
    }
  }
  return x;
}

}  // namespace

// Consulted on every PickLines and WindowGroup call before this code is entered.
bool ExtremumAvx2Available() { return rax::MachineVectorLevel() >= rax::kVectorAvx2; }

template <class T, class Op>
int64_t PickLinesAvx2(uint8_t* out, const uint8_t* const* rows, int count, int64_t len) {
  // MaxOp maps to the max form; any other Op gives the min form.
  return LinesAvx2<T, std::is_same_v<Op, MaxOp>>(out, rows, count, len);
}

template <class T, class Op>
int64_t WindowGroupAvx2(uint8_t* const* out, const uint8_t* const* rows, int G, int r,
                        int64_t len) {
  constexpr bool kMax = std::is_same_v<Op, MaxOp>;
  // Turns the run-time group size into the template constant. The default case serves G = 8, the
  // largest group the header asks for.
  switch (G) {
    case 1: return GroupAvx2<T, kMax, 1>(out, rows, r, len);
    case 2: return GroupAvx2<T, kMax, 2>(out, rows, r, len);
    case 3: return GroupAvx2<T, kMax, 3>(out, rows, r, len);
    case 4: return GroupAvx2<T, kMax, 4>(out, rows, r, len);
    case 5: return GroupAvx2<T, kMax, 5>(out, rows, r, len);
    case 6: return GroupAvx2<T, kMax, 6>(out, rows, r, len);
    case 7: return GroupAvx2<T, kMax, 7>(out, rows, r, len);
    default: return GroupAvx2<T, kMax, 8>(out, rows, r, len);
  }
}

// Explicit instantiations for the six integer types. The header calls these only when the element
// size is at most 4 bytes, so no other types are needed.
#define ZV_MORPH_AVX2_LINES(T)                                                              \
  template int64_t PickLinesAvx2<T, MinOp>(uint8_t*, const uint8_t* const*, int, int64_t);   \
  template int64_t PickLinesAvx2<T, MaxOp>(uint8_t*, const uint8_t* const*, int, int64_t);   \
  template int64_t WindowGroupAvx2<T, MinOp>(uint8_t* const*, const uint8_t* const*, int, int, \
                                             int64_t);                                      \
  template int64_t WindowGroupAvx2<T, MaxOp>(uint8_t* const*, const uint8_t* const*, int, int, \
                                             int64_t);
ZV_MORPH_AVX2_LINES(int8_t)
ZV_MORPH_AVX2_LINES(uint8_t)
ZV_MORPH_AVX2_LINES(int16_t)
ZV_MORPH_AVX2_LINES(uint16_t)
ZV_MORPH_AVX2_LINES(int32_t)
ZV_MORPH_AVX2_LINES(uint32_t)
#undef ZV_MORPH_AVX2_LINES

}  // namespace morph
}  // namespace rax
#endif
