// The dyadic recursion of the fast Hough transform over one 45-degree
// family of lines. The lines of a band of rows are assembled from one line
// of its upper half and one of its lower half, shifted; the two halves are
// computed the same way into the other buffer, so levels alternate between
// dst and one scratch image and the last level lands in dst. The recursion
// goes depth first, so every band up to a few hundred kilobytes is finished
// while it is in cache; the levels above, whose bands are too large for it,
// are made line by line (see BandStreamer), the bands below them in a small
// pair of buffers of their own. Every row holds only its band's reach (the
// positions its lines can have values at), from the reach's start. The
// source is loaded converted (and transposed, for lines crossing columns)
// where the conversion keeps every value, and the last level writes each
// line straight to its final row and rotation, so a caller needs no
// flipping or centring pass afterwards.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__SSE2__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
#include <emmintrin.h>
#endif

#include "image/convert/convert_type.h"
#include "image/core/detail/element_types.h"
#include "image/core/detail/vector_level.h"
#include "image/core/layout.h"
#include "image/hough/hough.h"
#include "image/arith/merge.h"
#include "image/hough/detail/combine_kernels.h"
#include "image/hough/detail/fht_quadrant.h"

namespace {

template <class E>
inline E LoadElement(const uint8_t* p) {
  E v;
  std::memcpy(&v, p, sizeof(E));
  return v;
}
template <class E>
inline void StoreElement(uint8_t* p, E v) {
  std::memcpy(p, &v, sizeof(E));
}

// The combining arithmetic of the transform. It is not MergeImage's: means
// are (a + b + 1) / 2 with the quotient truncated toward zero on signed
// types, and the wide means wrap their sum.
template <class E, int Op>
inline E CombineElements(E a, E b) {
  using L = std::numeric_limits<E>;
  if constexpr (Op == BIOP_MIN) {
    return b < a ? b : a;
  } else if constexpr (Op == BIOP_MAX) {
    return a < b ? b : a;
  } else if constexpr (std::is_floating_point_v<E>) {
    if constexpr (Op == BIOP_ADD) return a + b;
    else return (a + b) * E(0.5);
  } else if constexpr (sizeof(E) <= 2) {
    const int32_t s = int32_t{a} + int32_t{b};
    if constexpr (Op == BIOP_ADD)
      return static_cast<E>(std::min<int32_t>(std::max<int32_t>(s, L::min()), L::max()));
    else return static_cast<E>((s + 1) / 2);
  } else {
    using U = std::make_unsigned_t<E>;
    if constexpr (Op == BIOP_ADD) {
      return static_cast<E>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
    } else {
      const E s = static_cast<E>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b) + 1u));
      if constexpr (std::is_signed_v<E>) return static_cast<E>(s / 2);
      else return static_cast<E>(s >> 1);
    }
  }
}

struct Geometry {
  int64_t m;         // positions per row
  int64_t channels;  // elements per position
  int sigma;         // +1 or -1: the lean
  double skew;
  rax::hough::CombineRunFn run;  // the vector form of the rows, or null
  // Loaded positions 0 .. inner - 1 may hold values, the rest are zeros
  // (inner == m: no such knowledge). Then a band of n rows can only have
  // values within inner + n - 1 positions (its reach), and its lines are
  // computed there alone: what a buffer holds beyond a row's reach is stale,
  // and reads there take `zeros` (a row of zeros) instead.
  int64_t inner;
  const uint8_t* zeros;
};

// A cyclic range of positions: len from start, wrapping past m - 1.
struct Reach {
  int64_t start;
  int64_t len;
};

inline int64_t Mod(int64_t v, int64_t m) {
  const int64_t r = v % m;
  return r < 0 ? r + m : r;
}

// s(r) mod M: crossed row r's shift, round(r * skew) half away from zero.
inline int64_t SkewShift(const Geometry& g, int64_t r) {
  const double x = static_cast<double>(r) * g.skew;
  const double rounded = x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
  double rem = std::fmod(rounded, static_cast<double>(g.m));
  if (rem < 0) rem += static_cast<double>(g.m);
  return std::min<int64_t>(static_cast<int64_t>(rem), g.m - 1);
}

inline uint8_t* RowOf(const RaxImg* img, int64_t y) { return img->pScan0 + y * img->stride; }

// The rows of a buffer holding crossed rows first, first + 1, ...
struct Rows {
  uint8_t* base;
  int64_t stride;
  int64_t first;
  uint8_t* At(int64_t y) const { return base + (y - first) * stride; }
};
inline Rows RowsOf(const RaxImg* img) { return Rows{img->pScan0, img->stride, 0}; }

// t[e] = op(u[e], v[e]) for `count` elements: the vector form where there
// is one, the scalar rule for the rest.
template <class E, int Op>
void CombineRun(const Geometry& g, uint8_t* t, const uint8_t* u, const uint8_t* v,
                int64_t count) {
  constexpr int64_t es = sizeof(E);
  const int64_t done = g.run ? g.run(t, u, v, count) : 0;
  for (int64_t e = done; e < count; ++e)
    StoreElement<E>(t + e * es,
                    CombineElements<E, Op>(LoadElement<E>(u + e * es), LoadElement<E>(v + e * es)));
}

// The reach of a band of n rows (see Geometry::inner). Lines leaning
// forward read positions ahead, so they reach back before position 0.
inline Reach BandReach(const Geometry& g, int64_t n, bool whole) {
  if (whole || g.inner + n - 1 >= g.m) return Reach{0, g.m};
  return Reach{g.sigma > 0 ? Mod(-(n - 1), g.m) : 0, g.inner + n - 1};
}

// Whether position x is within the reach; *at: where a row of the reach
// holds x; *run: how many positions from x on stay on the same side of the
// reach's bounds (and, for a reach covering every position, before the row
// wraps).
inline bool Within(const Geometry& g, const Reach& r, int64_t x, int64_t* at, int64_t* run) {
  const int64_t d = x >= r.start ? x - r.start : x - r.start + g.m;
  *at = d;
  if (d < r.len) {
    *run = r.len - d;
    return true;
  }
  *run = g.m - d;
  return false;
}

// t[x] = op(u[(x + ou) mod M], v[(x + ov) mod M]) for the positions x of
// `out`. A row holds its band's reach from the reach's start (position x at
// (x - start) mod M), so that a reach wrapping past M - 1 stays one run;
// rows covering every position are plain. Reads beyond a row's reach take
// zeros.
template <class E, int Op>
void CombineRow(const Geometry& g, uint8_t* t, const uint8_t* u, const uint8_t* v, int64_t ou,
                int64_t ov, const Reach& out, const Reach& ru, const Reach& rv) {
  const int64_t pb = g.channels * static_cast<int64_t>(sizeof(E));
  int64_t x = out.start;
  for (int64_t k = 0; k < out.len;) {
    const int64_t uk = x + ou >= g.m ? x + ou - g.m : x + ou;
    const int64_t vk = x + ov >= g.m ? x + ov - g.m : x + ov;
    int64_t atU = 0, atV = 0, runU = 0, runV = 0;
    const bool inU = Within(g, ru, uk, &atU, &runU), inV = Within(g, rv, vk, &atV, &runV);
    const int64_t len = std::min({out.len - k, runU, runV});
    CombineRun<E, Op>(g, t + k * pb, inU ? u + atU * pb : g.zeros, inV ? v + atV * pb : g.zeros,
                      len * g.channels);
    k += len;
    x = x + len >= g.m ? x + len - g.m : x + len;
  }
}

// t[k] = u[(k + ou) mod M]: a row copied with a rotation.
void RotateRowCopy(const Geometry& g, int64_t elementSize, uint8_t* t, const uint8_t* u,
                   int64_t ou) {
  const int64_t pb = g.channels * elementSize;
  std::memcpy(t, u + ou * pb, static_cast<size_t>((g.m - ou) * pb));
  if (ou > 0) std::memcpy(t + (g.m - ou) * pb, u, static_cast<size_t>(ou * pb));
}

// Where line i of the band of n crossed rows from row a reads: line j1 of
// its upper half rotated by ou, line j2 of its lower half rotated by ov.
// The skew rotates each crossed row once, at the last level (levels == 1).
struct LineSource {
  int64_t j1, j2, ou, ov;
};
inline LineSource SourceOf(const Geometry& g, int64_t a, int64_t n, int64_t i, bool skewed) {
  const int64_t d = n / 2;
  LineSource s;
  s.j1 = (n - 1 + i * (2 * d - 2)) / (2 * n - 2);
  s.j2 = (n - 1 + i * (2 * (n - d) - 2)) / (2 * n - 2);
  const int64_t p = Mod(g.sigma > 0 ? i - s.j2 : s.j2 - i, g.m);
  s.ou = 0;
  s.ov = p;
  if (skewed) {
    s.ou = Mod(-SkewShift(g, a + s.j1), g.m);
    s.ov = Mod(p - SkewShift(g, a + d + s.j2), g.m);
  }
  return s;
}

// Line i's row in dst, with its rotation folded into the offsets: rotating
// the finished row right by c reads every position c earlier.
inline int64_t PlaceLine(const Geometry& g, int64_t a, int64_t n, int64_t i,
                         const rax::hough::RowPlacement& placement, LineSource* s) {
  const int64_t row = placement.reversed ? a + n - 1 - i : a + i;
  if (placement.shifts) {
    const int64_t c = placement.shifts[row - a] % g.m;
    s->ou = Mod(s->ou - c, g.m);
    s->ov = Mod(s->ov - c, g.m);
  }
  return row;
}

// The n lines of the band of n crossed rows from row a, its halves' lines
// being in `other`, into rows a .. a + n - 1 of `target` (with a placement,
// the whole family's band only: line i to its placed row and rotation).
template <class E, int Op>
void CombineLines(const Geometry& g, const Rows& target, const Rows& other, int64_t a, int64_t n,
                  bool skewed, const rax::hough::RowPlacement* placement) {
  const int64_t d = n / 2;
  const Reach out = BandReach(g, n, placement != nullptr);
  const Reach ru = BandReach(g, d, false), rv = BandReach(g, n - d, false);
  for (int64_t i = 0; i < n; ++i) {
    LineSource s = SourceOf(g, a, n, i, skewed);
    const int64_t row = placement ? PlaceLine(g, a, n, i, *placement, &s) : a + i;
    CombineRow<E, Op>(g, target.At(row), other.At(a + s.j1), other.At(a + d + s.j2), s.ou, s.ov,
                      out, ru, rv);
  }
}

// Computes in rows a .. a + n - 1 of `target` the n lines of the band of n
// crossed rows that starts at row a, reading `other`; the two exchange
// roles at every level. The loaded source is in target when `levels` is
// even, in other when it is odd.
template <class E, int Op>
RaxErr FHTCombineBand(const Geometry& g, const Rows& target, const Rows& other, int64_t a,
                      int64_t n, int levels, const rax::hough::RowPlacement* placement) {
  if (levels <= 0) return NO_ERRORS;
  if (n <= 0) return INTERNAL_ERROR;
  const bool skewed = g.skew != 0 && levels == 1;
  if (n == 1) {
    const int64_t ou = skewed ? Mod(-SkewShift(g, a), g.m) : 0;
    if (g.inner < g.m && ou == 0) {
      std::memcpy(target.At(a), other.At(a),
                  static_cast<size_t>(g.inner * g.channels * static_cast<int64_t>(sizeof(E))));
    } else {
      RotateRowCopy(g, sizeof(E), target.At(a), other.At(a), ou);
    }
    return NO_ERRORS;
  }
  const int64_t d = n / 2;
  RaxErr rc = FHTCombineBand<E, Op>(g, other, target, a, d, levels - 1, nullptr);
  if (rc < 0) return rc;
  rc = FHTCombineBand<E, Op>(g, other, target, a + d, n - d, levels - 1, nullptr);
  if (rc < 0) return rc;
  CombineLines<E, Op>(g, target, other, a, n, skewed, placement);
  return NO_ERRORS;
}

// The top levels of a family too large for the cache, streamed: instead of
// each level writing all its lines before the next reads them back, every
// band of those levels makes its lines one at a time, in order, into a
// single row, as the band above asks for them. A band's lines are asked for
// in increasing order (j1 and j2 never decrease with i), so the line last
// made is the only one kept. The bands below (the leaves) are computed as
// usual, their lines landing in `stored`; all that goes through memory is
// the leaves' lines read once and the last level written once.
//
// Sums of an 8-bit source into 32-bit integers may be narrow: a band of at
// most kNarrowRows rows sums at most 65535, so its lines are computed in
// 16 bits (their saturating sums never saturate: the values are the same)
// and widened where a wide band reads them, which halves the bytes the
// leaves move.
constexpr int64_t kNarrowRows = 65535 / 255;

struct StreamBand {
  int64_t a = 0, n = 0;
  int levels = 0;
  bool narrow = false;         // lines in 16 bits
  int upper = -1, lower = -1;  // child bands; -1: a leaf, its lines rows of `stored`
  int64_t made = -1;           // the line held in `row`
  int64_t widened = -1;        // the line held in `wide` (narrow bands read by wide ones)
  uint8_t* row = nullptr;
  uint8_t* wide = nullptr;
};

// The geometry of a family's streamed narrow bands, and the leaves' lines
// (in 16 bits where the leaves are narrow).
struct StreamBuffers {
  const Geometry* narrow;
  Rows stored;
};

template <class E, int Op>
class BandStreamer {
 public:
  BandStreamer(const Geometry& g, const StreamBuffers& buffers, std::vector<StreamBand>* bands)
      : g_(g), buffers_(buffers), bands_(*bands) {}

  // Line j of band k, in the band's own width.
  const uint8_t* Line(int k, int64_t j) {
    StreamBand& b = bands_[static_cast<size_t>(k)];
    if (b.upper < 0) return buffers_.stored.At(b.a + j);
    if (b.made == j) return b.row;
    const int64_t d = b.n / 2;
    const Geometry& g = b.narrow ? *buffers_.narrow : g_;
    const LineSource s = SourceOf(g, b.a, b.n, j, g.skew != 0 && b.levels == 1);
    const Reach out = BandReach(g, b.n, false), ru = BandReach(g, d, false),
                rv = BandReach(g, b.n - d, false);
    if (b.narrow) {
      const uint8_t* u = Line(b.upper, s.j1);
      const uint8_t* v = Line(b.lower, s.j2);
      CombineRow<uint16_t, Op>(g, b.row, u, v, s.ou, s.ov, out, ru, rv);
    } else {
      const uint8_t* u = WideLine(b.upper, s.j1);
      const uint8_t* v = WideLine(b.lower, s.j2);
      CombineRow<E, Op>(g, b.row, u, v, s.ou, s.ov, out, ru, rv);
    }
    b.made = j;
    return b.row;
  }

  // Line j of band k in E: a narrow band's line widened over its reach
  // (what lies beyond is never read).
  const uint8_t* WideLine(int k, int64_t j) {
    StreamBand& b = bands_[static_cast<size_t>(k)];
    if (!b.narrow) return Line(k, j);
    if (b.widened == j) return b.wide;
    const uint8_t* narrowLine = Line(k, j);
    WidenSpan(narrowLine, b.wide, BandReach(g_, b.n, false).len);
    b.widened = j;
    return b.wide;
  }

 private:
  // Both rows are aligned to their elements (see FHTStreamedBands).
  void WidenSpan(const uint8_t* from, uint8_t* to, int64_t positions) {
    const uint16_t* f = reinterpret_cast<const uint16_t*>(from);
    E* t = reinterpret_cast<E*>(to);
    for (int64_t e = 0; e < positions * g_.channels; ++e) t[e] = static_cast<E>(f[e]);
  }

  const Geometry& g_;
  const StreamBuffers& buffers_;
  std::vector<StreamBand>& bands_;
};

// Positions loaded at a time into as many rows, when loading by columns:
// each source row is read once for the group, the rows written stay in
// cache.
constexpr int64_t kLoadGroup = 16;

void LoadRowsByCast(const RaxImg* target, const RaxImg* src, bool byRows, bool vectors,
                    bool zeroTail, int64_t first, int64_t last, int64_t tFirst);

// The source of a streamed family, loaded a leaf at a time into the leaf's
// own buffer just before the leaf is computed: by a cast from src, or
// copied from `preloaded` (src converted whole beforehand, in dst's type).
struct LeafLoad {
  const RaxImg* src;
  const RaxImg* preloaded;
  bool byRows, vectors, zeroTail;
};

// Splits band k `depth` more times, appending its descendants.
void SplitBand(std::vector<StreamBand>* bands, int k, int depth) {
  if (depth == 0) return;
  const StreamBand b = (*bands)[static_cast<size_t>(k)];
  const int64_t d = b.n / 2;
  StreamBand upper, lower;
  upper.a = b.a;
  upper.n = d;
  lower.a = b.a + d;
  lower.n = b.n - d;
  upper.levels = lower.levels = b.levels - 1;
  bands->push_back(upper);
  const int u = static_cast<int>(bands->size()) - 1;
  bands->push_back(lower);
  const int l = u + 1;
  (*bands)[static_cast<size_t>(k)].upper = u;
  (*bands)[static_cast<size_t>(k)].lower = l;
  SplitBand(bands, u, depth - 1);
  SplitBand(bands, l, depth - 1);
}

// The rows of the largest band after `depth` splits of n.
int64_t LargestLeaf(int64_t n, int depth) {
  for (int i = 0; i < depth; ++i) n -= n / 2;
  return n;
}

// A 16-bit view of an image's rows (the same rows and strides).
RaxImg NarrowView(const RaxImg& img) {
  RaxImg view = img;
  view.depth = 2;
  view.valueKind = 0;
  return view;
}

// A leaf of the streamed levels, n rows from row a over `levels` levels:
// its halves made in x (theirs in y, and so on, the source loaded where the
// bottom level reads it), its own lines into `stored`.
template <class E, int Op>
RaxErr FHTLeaf(const Geometry& g, const Rows& stored, const Rows& x, const Rows& y, int64_t a,
               int64_t n, int levels) {
  if (n == 1) return FHTCombineBand<E, Op>(g, stored, x, a, 1, levels, nullptr);
  const int64_t d = n / 2;
  RaxErr rc = FHTCombineBand<E, Op>(g, x, y, a, d, levels - 1, nullptr);
  if (rc >= 0) rc = FHTCombineBand<E, Op>(g, x, y, a + d, n - d, levels - 1, nullptr);
  if (rc >= 0) CombineLines<E, Op>(g, stored, x, a, n, g.skew != 0 && levels == 1, nullptr);
  return rc;
}

// The whole family with its top `streamed` levels streamed (see
// BandStreamer), the last level into dst. With `narrow` (a Geometry of
// 16-bit sums), the leaves and every band of at most kNarrowRows rows are
// narrow.
template <class E, int Op>
RaxErr FHTStreamedBands(const Geometry& g, const Geometry* narrow, const RaxImg* dst, int64_t n,
                        int levels, int streamed, const rax::hough::RowPlacement& placement,
                        const LeafLoad& load) {
  std::vector<StreamBand> bands(1);
  bands[0].n = n;
  bands[0].levels = levels;
  SplitBand(&bands, 0, streamed);
  for (size_t k = 1; k < bands.size(); ++k) bands[k].narrow = narrow && bands[k].n <= kNarrowRows;
  // One row for each band between the leaves and the top, and one for the
  // widened lines of each narrow band that a wide band reads; 64-byte
  // aligned.
  auto widens = [&](const StreamBand& b) {
    return b.upper >= 0 && !b.narrow && bands[static_cast<size_t>(b.upper)].narrow;
  };
  int rowsNeeded = 0;
  for (size_t k = 0; k < bands.size(); ++k)
    rowsNeeded += (k > 0 && bands[k].upper >= 0 ? 1 : 0) + (widens(bands[k]) ? 2 : 0);
  const int64_t rowBytes = g.m * g.channels * static_cast<int64_t>(sizeof(E));
  const int64_t pitch = (rowBytes + 63) / 64 * 64;
  std::vector<uint8_t> rows(static_cast<size_t>(pitch * rowsNeeded + 64));
  uint8_t* next = rows.data() + (64 - reinterpret_cast<uintptr_t>(rows.data()) % 64) % 64;
  auto take = [&]() {
    uint8_t* r = next;
    next += pitch;
    return r;
  };
  for (size_t k = 0; k < bands.size(); ++k) {
    StreamBand& b = bands[k];
    if (k > 0 && b.upper >= 0) b.row = take();
    if (widens(b)) {
      bands[static_cast<size_t>(b.upper)].wide = take();
      bands[static_cast<size_t>(b.lower)].wide = take();
    }
  }
  // Each leaf is made in a pair of buffers of its own rows, reused leaf
  // after leaf so that they stay in cache (a leaf's rows from its first
  // crossed row, each as wide as its reach); only its own lines leave it,
  // into `stored`, one row per line of the family, as wide as a leaf's
  // reach. Leaves are narrow all or none.
  const Geometry& lg = narrow ? *narrow : g;
  const int64_t es = narrow ? 2 : static_cast<int64_t>(sizeof(E));
  int64_t leafRows = 0;
  for (const StreamBand& b : bands)
    if (b.upper < 0) leafRows = std::max(leafRows, b.n);
  const int64_t leafPitch = (BandReach(g, leafRows, false).len * g.channels * es + 63) / 64 * 64;
  // Rows are loaded in whole groups from a leaf's first row.
  const int64_t pairRows = (leafRows + kLoadGroup - 1) / kLoadGroup * kLoadGroup;
  std::unique_ptr<uint8_t[]> leafMemory(
      new uint8_t[static_cast<size_t>(leafPitch * (n + 2 * pairRows) + 64)]);
  uint8_t* const pairA =
      leafMemory.get() + (64 - reinterpret_cast<uintptr_t>(leafMemory.get()) % 64) % 64;
  uint8_t* const pairB = pairA + leafPitch * pairRows;
  const Rows stored{pairB + leafPitch * pairRows, leafPitch, 0};
  RaxImg pairView = narrow ? NarrowView(*dst) : *dst;
  pairView.stride = static_cast<int32_t>(leafPitch);
  pairView.height = static_cast<int32_t>(pairRows);
  const int64_t loadBytes = g.inner * g.channels * es;
  for (const StreamBand& b : bands) {
    if (b.upper >= 0) continue;
    // The bottom level of a leaf's halves reads x after an even number of
    // levels below the leaf's own, else y.
    const Rows x{pairA, leafPitch, b.a}, y{pairB, leafPitch, b.a};
    const Rows& source = (b.levels - 1) % 2 == 0 ? x : y;
    if (load.preloaded) {
      for (int64_t r = b.a; r < b.a + b.n; ++r)
        std::memcpy(source.At(r), RowOf(load.preloaded, r), static_cast<size_t>(loadBytes));
    } else {
      pairView.pScan0 = source.base;
      const int64_t last = std::min(n, b.a + pairRows);
      LoadRowsByCast(&pairView, load.src, load.byRows, load.vectors, load.zeroTail, b.a, last, b.a);
    }
    const RaxErr rc = narrow ? FHTLeaf<uint16_t, Op>(lg, stored, x, y, b.a, b.n, b.levels)
                             : FHTLeaf<E, Op>(lg, stored, x, y, b.a, b.n, b.levels);
    if (rc < 0) return rc;
  }
  const StreamBuffers buffers{narrow ? narrow : &g, stored};
  BandStreamer<E, Op> streamer(g, buffers, &bands);
  const StreamBand& top = bands[0];
  const int64_t d = n / 2;
  const Reach out = BandReach(g, n, true);
  const Reach ru = BandReach(g, d, false), rv = BandReach(g, n - d, false);
  for (int64_t i = 0; i < n; ++i) {
    LineSource s = SourceOf(g, 0, n, i, g.skew != 0 && levels == 1);
    const int64_t row = PlaceLine(g, 0, n, i, placement, &s);
    const uint8_t* u = streamer.WideLine(top.upper, s.j1);
    const uint8_t* v = streamer.WideLine(top.lower, s.j2);
    CombineRow<E, Op>(g, RowOf(dst, row), u, v, s.ou, s.ov, out, ru, rv);
  }
  return NO_ERRORS;
}

// The family's levels (`load`: the source still to load, leaf by leaf).
template <class E, int Op>
RaxErr CombineFamily(const Geometry& g, const Geometry* narrow, const RaxImg* dst,
                     const RaxImg* scratch, int64_t n, int levels, int streamed,
                     const rax::hough::RowPlacement& placement, const LeafLoad* load) {
  if (streamed > 0)
    return FHTStreamedBands<E, Op>(g, narrow, dst, n, levels, streamed, placement, *load);
  return FHTCombineBand<E, Op>(g, RowsOf(dst), RowsOf(scratch), 0, n, levels, &placement);
}

// `narrow`: the narrow geometry where sums stream narrow (see kNarrowRows).
template <class E>
RaxErr CombineForOp(int op, const Geometry& g, const Geometry* narrow, const RaxImg* dst,
                    const RaxImg* scratch, int64_t n, int levels, int streamed,
                    const rax::hough::RowPlacement& placement, const LeafLoad* load) {
  switch (op) {
    case BIOP_MIN:
      return CombineFamily<E, BIOP_MIN>(g, nullptr, dst, scratch, n, levels, streamed, placement,
                                        load);
    case BIOP_MAX:
      return CombineFamily<E, BIOP_MAX>(g, nullptr, dst, scratch, n, levels, streamed, placement,
                                        load);
    case BIOP_ADD:
      return CombineFamily<E, BIOP_ADD>(g, narrow, dst, scratch, n, levels, streamed, placement,
                                        load);
    case BIOP_AVE:
      return CombineFamily<E, BIOP_AVE>(g, nullptr, dst, scratch, n, levels, streamed, placement,
                                        load);
    default: return NOT_IMPLEMENTED;
  }
}

// How many top levels to stream (see BandStreamer): while a band's lines
// (at their reach) outgrow the budget, its level is streamed, so that the
// leaves are computed within the cache. Every band keeps at least two rows
// and one level below the streamed ones.
int StreamedLevels(int64_t n, int levels, int64_t inner, int64_t m, int64_t positionBytes) {
  constexpr int64_t kBandBudget = 192 * 1024;
  int streamed = 0;
  for (int64_t band = n; streamed + 1 < levels && band / 2 >= 2; band /= 2) {
    const int64_t reach = std::min(m, inner + band - 1);
    if (band * reach * positionBytes <= kBandBudget) break;
    ++streamed;
  }
  return streamed;
}

// Whether every value of S is exactly a value of D, so that a plain cast is
// the conversion.
template <class D, class S>
constexpr bool kKeepsValues =
    std::is_floating_point_v<D>
        ? (std::is_floating_point_v<S> ? sizeof(D) >= sizeof(S)
                                       : std::numeric_limits<S>::digits <=
                                             std::numeric_limits<D>::digits)
        : (std::is_integral_v<S> &&
           (std::is_signed_v<S> ? std::is_signed_v<D> && sizeof(D) >= sizeof(S)
                                : (std::is_signed_v<D> ? sizeof(D) > sizeof(S)
                                                       : sizeof(D) >= sizeof(S))));

#if defined(__SSE2__) && !(defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY)
// 16 positions of 16 loaded rows from a one-channel 8-bit source loaded by
// columns: rows p .. p + 15 of src, columns r .. r + 15, transposed and
// widened with zeros to D (2 or 4 bytes), into target rows from r - tFirst.
// Each round interleaves register j with register j + 8 byte by byte, which
// rotates the eight bits (register, byte) by one place; four rounds swap
// them.
template <class D>
void LoadBlock16(const RaxImg* target, const RaxImg* src, int64_t r, int64_t p, int64_t tFirst) {
  __m128i x[16], y[16];
  for (int i = 0; i < 16; ++i)
    x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(RowOf(src, p + i) + r));
  for (int round = 0; round < 4; ++round) {
    for (int j = 0; j < 8; ++j) {
      y[2 * j] = _mm_unpacklo_epi8(x[j], x[j + 8]);
      y[2 * j + 1] = _mm_unpackhi_epi8(x[j], x[j + 8]);
    }
    for (int i = 0; i < 16; ++i) x[i] = y[i];
  }
  const __m128i zero = _mm_setzero_si128();
  for (int j = 0; j < 16; ++j) {
    uint8_t* t = RowOf(target, r - tFirst + j) + p * static_cast<int64_t>(sizeof(D));
    const __m128i lo = _mm_unpacklo_epi8(x[j], zero), hi = _mm_unpackhi_epi8(x[j], zero);
    if constexpr (sizeof(D) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), hi);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_unpacklo_epi16(lo, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), _mm_unpackhi_epi16(lo, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 32), _mm_unpacklo_epi16(hi, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 48), _mm_unpackhi_epi16(hi, zero));
    }
  }
}
constexpr bool kBlockLoads = true;
#else
template <class D>
void LoadBlock16(const RaxImg*, const RaxImg*, int64_t, int64_t, int64_t) {}
constexpr bool kBlockLoads = false;
#endif

// Loads crossed rows first .. last - 1 of src into target (crossed row r
// into its row r - tFirst), converted by a cast, zeros beyond src unless
// zeroTail is false. Loading by columns of a one-channel 8-bit source into
// 16- or 32-bit integers goes by transposed 16 x 16 blocks where `vectors`
// allows.
template <class D, class S>
void LoadCast(const RaxImg* target, const RaxImg* src, bool byRows, bool vectors, bool zeroTail,
              int64_t first, int64_t last, int64_t tFirst) {
  const int64_t ch = target->channels, m = target->width, n = last;
  const int64_t inner = byRows ? src->width : src->height;  // positions from src
  constexpr bool kBlockPair = std::is_same_v<S, uint8_t> && std::is_integral_v<D> &&
                              (sizeof(D) == 2 || sizeof(D) == 4);
  const bool blocks = kBlockLoads && kBlockPair && vectors && !byRows && ch == 1;
  for (int64_t r0 = first; r0 < n; r0 += byRows ? 1 : kLoadGroup) {
    const int64_t rows = byRows ? 1 : std::min(kLoadGroup, n - r0);
    if (byRows) {
      uint8_t* t = RowOf(target, r0 - tFirst);
      const uint8_t* s = RowOf(src, r0);
      for (int64_t e = 0; e < inner * ch; ++e)
        StoreElement<D>(t + e * sizeof(D), static_cast<D>(LoadElement<S>(s + e * sizeof(S))));
    } else {
      // target(r, p) = src(r, p) transposed: column r of source row p.
      int64_t p = 0;
      if (blocks && rows == kLoadGroup)
        for (; p + 16 <= inner; p += 16) LoadBlock16<D>(target, src, r0, p, tFirst);
      for (; p < inner; ++p) {
        const uint8_t* s = RowOf(src, p) + r0 * ch * static_cast<int64_t>(sizeof(S));
        for (int64_t r = 0; r < rows; ++r) {
          uint8_t* t = RowOf(target, r0 - tFirst + r) + p * ch * static_cast<int64_t>(sizeof(D));
          for (int64_t e = 0; e < ch; ++e)
            StoreElement<D>(t + e * sizeof(D),
                            static_cast<D>(LoadElement<S>(s + (r * ch + e) * sizeof(S))));
        }
      }
    }
    for (int64_t r = 0; r < rows && zeroTail; ++r)
      std::memset(RowOf(target, r0 - tFirst + r) + inner * ch * static_cast<int64_t>(sizeof(D)), 0,
                  static_cast<size_t>((m - inner) * ch * static_cast<int64_t>(sizeof(D))));
  }
}

// src with zeros up to `cols` columns and `rows` rows, in its own type.
RaxErr PadSource(RaxImg* out, const RaxImg* src, int64_t cols, int64_t rows) {
  RaxErr rc = NewRaxImagePrototype(out, static_cast<int>(cols), static_cast<int>(rows),
                                   src->channels, GetRaxImageType(src), src->memorySpace,
                                   AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = ZeroRaxImage(out);
  if (rc < 0) return rc;
  RaxImg body{};
  rc = GetRaxImageRegion(&body, out, 0, 0, src->width, src->height);
  if (rc < 0) return rc;
  return CopyRaxImage(&body, src);
}

// Whether a source of srcType loads into dstType by a cast (LoadCast),
// which may load any rows at any time.
bool LoadsByCast(int srcType, int dstType) {
  bool cast = false;
  rax::DispatchElementType<TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16>(srcType, [&](auto stag) {
    using S = typename decltype(stag)::type;
    return rax::DispatchNumericElementType(dstType, [&](auto dtag) {
      using D = typename decltype(dtag)::type;
      cast = kKeepsValues<D, S>;
      return NO_ERRORS;
    });
  });
  return cast;
}

// Crossed rows first .. last - 1 loaded by LoadCast, where LoadsByCast.
void LoadRowsByCast(const RaxImg* target, const RaxImg* src, bool byRows, bool vectors,
                    bool zeroTail, int64_t first, int64_t last, int64_t tFirst) {
  rax::DispatchElementType<TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16>(
      GetRaxImageType(src), [&](auto stag) {
        using S = typename decltype(stag)::type;
        return rax::DispatchNumericElementType(GetRaxImageType(target), [&](auto dtag) {
          using D = typename decltype(dtag)::type;
          if constexpr (kKeepsValues<D, S>)
            LoadCast<D, S>(target, src, byRows, vectors, zeroTail, first, last, tFirst);
          return NO_ERRORS;
        });
      });
}

// Loads src (zeros beyond it, which a cast may leave out when told) into
// target: a cast where it keeps every value, ConvertImageType otherwise.
RaxErr LoadSource(const RaxImg* target, const RaxImg* src, bool byRows, bool vectors,
                  bool zeroTail) {
  const int dstType = GetRaxImageType(target), srcType = GetRaxImageType(src);
  RaxErr rc = NO_ERRORS;
  if (LoadsByCast(srcType, dstType)) {
    LoadRowsByCast(target, src, byRows, vectors, zeroTail, 0, target->height, 0);
    return NO_ERRORS;
  }

  const int64_t m = target->width, n = target->height;
  RaxImg padded{};
  RaxImgGuard paddedGuard(&padded);
  const bool full = byRows ? src->width == m : src->height == m;
  if (!full) {
    rc = PadSource(&padded, src, byRows ? m : n, byRows ? n : m);
    if (rc < 0) return rc;
    src = &padded;
  }
  RaxImg view = *target;
  if (byRows) return ConvertImageType(&view, src);
  if (srcType == dstType) return TransposeRaxImage(&view, src);
  RaxImg converted{};
  RaxImgGuard convertedGuard(&converted);
  rc = NewRaxImagePrototype(&converted, src->width, src->height, src->channels, dstType,
                            src->memorySpace, AO_ALLOCATE);
  if (rc >= 0) rc = ConvertImageType(&converted, src);
  if (rc >= 0) rc = TransposeRaxImage(&view, &converted);
  return rc;
}

// Rotates row 0 of img right by c positions (the one-line family).
RaxErr RotateFirstRow(const RaxImg* img, int64_t c) {
  const int64_t m = img->width;
  const int64_t pb = static_cast<int64_t>(img->channels) * img->depth;
  c %= m;
  if (c == 0) return NO_ERRORS;
  std::vector<uint8_t> buffer(static_cast<size_t>(m * pb));
  std::memcpy(buffer.data(), img->pScan0 + (m - c) * pb, static_cast<size_t>(c * pb));
  std::memcpy(buffer.data() + c * pb, img->pScan0, static_cast<size_t>((m - c) * pb));
  std::memcpy(img->pScan0, buffer.data(), buffer.size());
  return NO_ERRORS;
}

}  // namespace

namespace rax {
namespace hough {

RaxErr TransformQuadrant(const RaxImg* dst, const RaxImg* src, int op, bool byRows,
                         bool direction, double skew, const RowPlacement& placement,
                         int maxLevel, const RaxImg* scratchArea, int streamedLevels) {
  if (dst->depth == 0) return NOT_IMPLEMENTED;
  RaxImg owned{}, scratch{};
  RaxImgGuard ownedGuard(&owned);
  RaxErr rc = NO_ERRORS;
  if (scratchArea) {
    rc = GetRaxImageRegion(&scratch, scratchArea, 0, 0, dst->width, dst->height);
  } else {
    rc = CloneRaxImagePrototype(&owned, dst, AO_EMPTY);
    if (rc >= 0) rc = AllocRaxImage(&owned, 64);
    scratch = owned;
  }
  if (rc < 0) return rc;

  const int64_t n = dst->height;
  int levels = 0;
  while ((int64_t{1} << levels) < n) ++levels;
  const int64_t m = dst->width;
  const int64_t inner = byRows ? src->width : src->height;
  int streamed = streamedLevels >= 0
                     ? streamedLevels
                     : StreamedLevels(n, levels, inner, m, dst->channels * int64_t{dst->depth});
  while (streamed > 0 && (streamed >= levels || (n >> streamed) < 1)) --streamed;
  const int dstType = GetRaxImageType(dst);
  // Sums of an 8-bit source into 32-bit integers stream with narrow leaves
  // (see kNarrowRows), loaded in 16 bits.
  const bool narrow = streamed > 0 && op == BIOP_ADD && GetRaxImageType(src) == TYP_UINT8 &&
                      (dstType == TYP_INT32 || dstType == TYP_UINT32) &&
                      LargestLeaf(n, streamed) <= kNarrowRows;
  // Every op keeps zeros combined with zeros, so the lines of a band are
  // zeros beyond its reach: with several levels over a source that stops
  // short, each level computes the reach alone and reads zeros beyond it
  // (the loaded rows included).
  const bool reach = skew == 0 && inner < m && levels >= 2;
  const bool vectors = UsableVectorLevel(maxLevel) >= kVectorSse2;
  // Loading into the buffer of the last level's source makes the last
  // level write dst, with no final copy. Streamed levels load their leaves
  // one at a time, by a cast where it keeps every value, else from the
  // source converted whole into scratch.
  const bool byLeaves =
      streamed > 0 && LoadsByCast(GetRaxImageType(src), narrow ? TYP_UINT16 : dstType);
  if (!byLeaves) {
    rc = LoadSource(streamed > 0 || levels % 2 == 1 ? &scratch : dst, src, byRows, vectors,
                    !reach);
    if (rc < 0) return rc;
  }
  const LeafLoad leafLoad{src, byLeaves ? nullptr : &scratch, byRows, vectors, !reach};

  Geometry g;
  g.m = m;
  g.channels = dst->channels;
  g.sigma = (byRows != direction) ? +1 : -1;
  g.skew = skew;
  g.run = rax::hough::CombineRunFor(dstType, op, UsableVectorLevel(maxLevel));
  g.inner = reach ? inner : m;
  std::vector<uint8_t> zeros(reach ? static_cast<size_t>(m * g.channels * dst->depth) : 0);
  g.zeros = zeros.data();
  Geometry narrowGeometry = g;
  narrowGeometry.run = rax::hough::CombineRunFor(TYP_UINT16, op, UsableVectorLevel(maxLevel));
  if (dstType == TYP_REAL16) return NOT_IMPLEMENTED;
  if (op != BIOP_ADD && op != BIOP_MIN && op != BIOP_MAX && op != BIOP_AVE)
    return NOT_IMPLEMENTED;
  if (levels == 0) return placement.shifts ? RotateFirstRow(dst, placement.shifts[0]) : NO_ERRORS;
  return rax::DispatchNumericElementType(dstType, [&](auto tag) {
    using E = typename decltype(tag)::type;
    return CombineForOp<E>(op, g, narrow ? &narrowGeometry : nullptr, dst, &scratch, n, levels,
                           streamed, placement, &leafLoad);
  });
}

RaxErr FastHoughTransformQuadrantAt(RaxImg* dst, const RaxImg* src, int op, bool byRows,
                                    bool direction, double skew, int maxLevel,
                                    int streamedLevels) {
  if (!dst || !src || !dst->pScan0 || !src->pScan0) return BAD_ARGS;
  if (dst->width <= 0 || dst->height <= 0) return BAD_ARGS;
  if (byRows ? (src->width != dst->width || src->height != dst->height)
             : (src->width != dst->height || src->height != dst->width))
    return BAD_ARGS;
  if (src->channels != dst->channels || src->depth < 0 || dst->depth < 0 || dst->channels < 1)
    return BAD_ARGS;
  if (!std::isfinite(skew)) return BAD_ARGS;
  return TransformQuadrant(dst, src, op, byRows, direction, skew, RowPlacement{}, maxLevel,
                           nullptr, streamedLevels);
}

}  // namespace hough
}  // namespace rax

RaxErr FastHoughTransformQuadrant(RaxImg* dst, const RaxImg* src, int op, bool byRows,
                                  bool direction, double skew) {
  return rax::hough::FastHoughTransformQuadrantAt(dst, src, op, byRows, direction, skew,
                                                  rax::kVectorAvx512);
}
