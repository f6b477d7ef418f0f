#include "image/filter/detail/gauss_passes.h"

#include <cstdint>
#include <cstring>

#include "image/core/rax_image.h"
#include "image/filter/detail/filter_common.h"
#include "image/filter/detail/gauss_kernels.h"
#include "image/filter/filter.h"

namespace rax {
namespace filter {
namespace {

bool KnownBorder(int border) { return border >= BO_IGNORE && border <= BO_VOID; }

// The checks both bodies share: equal layouts with pixels, a positive sigma,
// a known border, border values where they are read.
bool PassArgumentsOk(const RaxImg* dst, const RaxImg* src, double sigma, int border,
                     const void* border_values) {
  return dst && src && dst->width == src->width && dst->height == src->height &&
         dst->channels == src->channels && dst->depth == src->depth &&
         dst->valueKind == src->valueKind && sigma > 0 && src->channels > 0 && src->width > 0 &&
         src->height > 0 && src->pScan0 && dst->pScan0 && KnownBorder(border) &&
         (border != BO_CONSTANT || border_values);
}

// The kernel of one pass: float or double taps, quantised for the
// fixed-point types. *copy is set when the quantised kernel degenerated and
// the pass must copy its source instead.
template <class T>
class PassKernel {
 public:
  using W = typename GaussTraits<T>::W;
  using F = std::conditional_t<GaussTraits<T>::kWide, double, float>;

  explicit PassKernel(int r)
      : r_(r),
        taps_((2 * static_cast<int64_t>(r) + 1) * static_cast<int64_t>(sizeof(F))),
        weights_(GaussTraits<T>::kFixed
                     ? (2 * static_cast<int64_t>(r) + 1) * static_cast<int64_t>(sizeof(W))
                     : 0) {}

  RaxErr Build(double sigma, bool* copy) {
    *copy = false;
    if (!taps_.ok()) return NO_MEMORY;
    RaxErr rc;
    if constexpr (GaussTraits<T>::kWide)
      rc = MakeGaussKernel64f(taps_.as<double>(), r_, sigma);
    else
      rc = MakeGaussKernel32f(taps_.as<float>(), r_, sigma);
    if (rc < 0) return rc;
    if constexpr (GaussTraits<T>::kFixed) {
      if (!weights_.ok()) return NO_MEMORY;
      if constexpr (sizeof(T) == 1)
        QuantizeGaussKernel8u(weights_.as<uint8_t>(), taps_.as<float>(), r_, 256);
      else
        QuantizeGaussKernel16u(weights_.as<uint16_t>(), taps_.as<float>(), r_, 65536);
      *copy = weights_.as<W>()[r_] == 0;
    }
    return NO_ERRORS;
  }

  const W* weights() const {
    if constexpr (GaussTraits<T>::kFixed)
      return weights_.as<W>();
    else
      return taps_.as<W>();
  }

 private:
  int r_;
  Scratch taps_;
  Scratch weights_;
};

// Horizontal pass, dst sharing no byte with src.
template <class T>
RaxErr GaussFilterRowsBody(RaxImg* dst, const RaxImg* src, double sigma, int border,
                           const void* border_values) {
  if (!PassArgumentsOk(dst, src, sigma, border, border_values)) return BAD_ARGS;
  int r = 0;
  if (!GaussRadius(sigma, &r)) return BAD_ARGS;
  PassKernel<T> kernel(r);
  bool copy = false;
  RaxErr rc = kernel.Build(sigma, &copy);
  if (rc < 0) return rc;
  if (copy) return CopyRaxImage(dst, src);
  const auto* values = static_cast<const uint8_t*>(border_values);
  for (int64_t y = 0; y < src->height; ++y)
    GaussConvolveRow<T>(dst->pScan0 + y * dst->stride, src->pScan0 + y * src->stride,
                        kernel.weights(), src->width, r, src->channels, border, values);
  return NO_ERRORS;
}

// Vertical pass, dst sharing no byte with src.
template <class T>
RaxErr GaussFilterColumnsBody(RaxImg* dst, const RaxImg* src, double sigma, int border,
                              const void* border_values, int n) {
  using W = typename GaussTraits<T>::W;
  using S = typename GaussTraits<T>::S;
  if (!PassArgumentsOk(dst, src, sigma, border, border_values) || src->channels != 1 ||
      (border == BO_CONSTANT && n < 1))
    return BAD_ARGS;
  int r = 0;
  if (!GaussRadius(sigma, &r)) return BAD_ARGS;
  PassKernel<T> kernel(r);
  bool copy = false;
  RaxErr rc = kernel.Build(sigma, &copy);
  if (rc < 0) return rc;
  if (copy) return CopyRaxImage(dst, src);

  const int64_t W_ = src->width, H = src->height, taps = 2 * static_cast<int64_t>(r) + 1;
  const int64_t count = H + 2 * static_cast<int64_t>(r);
  Scratch table(count * static_cast<int64_t>(sizeof(uint8_t*)));
  Scratch present(taps * static_cast<int64_t>(sizeof(uint8_t*)));
  Scratch presentWeights(taps * static_cast<int64_t>(sizeof(W)));
  Scratch constantRow(border == BO_CONSTANT ? W_ * static_cast<int64_t>(sizeof(T)) : 16);
  if (!table.ok() || !present.ok() || !presentWeights.ok() || !constantRow.ok()) return NO_MEMORY;

  // Row t of the table stands for image row t - r: the row itself, the row
  // the border rule picks, the constant row, or none (BO_VOID).
  uint8_t* constant = constantRow.as<uint8_t>();
  if (border == BO_CONSTANT) {
    const auto* values = static_cast<const uint8_t*>(border_values);
    for (int64_t i = 0; i < W_; ++i) St<T>(constant, i, Ld<T>(values, i % n));
  }
  const uint8_t** rows = table.as<const uint8_t*>();
  for (int64_t t = 0; t < count; ++t) {
    const int64_t y = BorderSample(t - r, H, border);
    rows[t] = y == kSampleConstant ? constant
              : y == kSampleNone   ? nullptr
                                   : src->pScan0 + y * src->stride;
  }

  const W* weights = kernel.weights();
  const uint8_t** list = present.as<const uint8_t*>();
  W* listWeights = presentWeights.as<W>();
  for (int64_t i = 0; i < H; ++i) {
    ColumnTaps<T> t{list, listWeights, 0, false, S(0)};
    bool missing = false;
    for (int64_t k = 0; k < taps; ++k) {
      const uint8_t* row = rows[i + k];
      if (!row) {
        missing = true;
        continue;
      }
      t.sum = static_cast<S>(t.sum + static_cast<S>(weights[k]));
      // A zero integer weight adds nothing; real taps are all applied (a zero
      // tap still turns an infinite sample into NaN).
      if (GaussTraits<T>::kFixed && weights[k] == 0) continue;
      list[t.count] = row;
      listWeights[t.count] = weights[k];
      ++t.count;
    }
    if constexpr (GaussTraits<T>::kFixed)
      t.full = t.sum % GaussTraits<T>::kTotal == 0;
    else
      t.full = !missing;
    ConvolveColumnRow<T>(dst->pScan0 + i * dst->stride, t, W_);
  }
  return NO_ERRORS;
}

bool SameLayout(const RaxImg* dst, const RaxImg* src) {
  return dst->width == src->width && dst->height == src->height && dst->channels == src->channels &&
         dst->depth == src->depth && dst->valueKind == src->valueKind;
}

bool HasPixels(const RaxImg* img) {
  return img->width > 0 && img->height > 0 && img->channels > 0 && img->pScan0;
}

}  // namespace

template <class T>
RaxErr GaussFilterRows(RaxImg* dst, const RaxImg* src, double sigma, int border,
                       const void* border_values) {
  if constexpr (!kHasRowPass<T>) {
    (void)dst, (void)src, (void)sigma, (void)border, (void)border_values;
    return BAD_ARGS;
  } else {
    if (!dst || !src || !SameLayout(dst, src) || !HasPixels(src) || !HasPixels(dst))
      return BAD_ARGS;
    int code = 0;
    RaxErr rc = CheckRaxImageOverlap(&code, dst, src);
    if (rc < 0) return rc;
    if (code == OVERLAP_NONE) return GaussFilterRowsBody<T>(dst, src, sigma, border, border_values);

    // The source is read from a copy. Under BO_IGNORE the r pixels beyond
    // each end of every row are read too, so they are copied along.
    int r = 0;
    if (!GaussRadius(sigma, &r)) return BAD_ARGS;
    const int margin = border == BO_IGNORE ? r : 0;
    const int64_t wideWidth = static_cast<int64_t>(src->width) + 2 * static_cast<int64_t>(margin);
    if (wideWidth > INT32_MAX) return BAD_ARGS;
    RaxImg wide{}, copy{}, inner{};
    RaxImgGuard guard(&copy);
    rc = GetRaxImageRegion(&wide, src, -margin, 0, static_cast<int>(wideWidth), src->height,
                           RO_IGNORE_BOUNDS);
    if (rc < 0) return rc;
    rc = CloneRaxImagePrototype(&copy, &wide, AO_ALLOCATE);
    if (rc < 0) return rc;
    rc = CopyRaxImage(&copy, &wide);
    if (rc < 0) return rc;
    rc = GetRaxImageRegion(&inner, &copy, margin, 0, src->width, src->height);
    if (rc < 0) return rc;
    return GaussFilterRowsBody<T>(dst, &inner, sigma, border, border_values);
  }
}

template <class T>
RaxErr GaussFilterColumns(RaxImg* dst, const RaxImg* src, double sigma, int border,
                          const void* border_values, int n) {
  if (!dst || !src || !SameLayout(dst, src) || !HasPixels(src) || !HasPixels(dst)) return BAD_ARGS;
  int code = 0;
  RaxErr rc = CheckRaxImageOverlap(&code, dst, src);
  if (rc < 0) return rc;
  if (code == OVERLAP_NONE)
    return GaussFilterColumnsBody<T>(dst, src, sigma, border, border_values, n);
  // Output rows would overwrite source rows still to be read: form the
  // result apart and copy it.
  RaxImg tmp{};
  RaxImgGuard guard(&tmp);
  rc = CloneRaxImagePrototype(&tmp, src, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = GaussFilterColumnsBody<T>(&tmp, src, sigma, border, border_values, n);
  if (rc < 0) return rc;
  return CopyRaxImage(dst, &tmp);
}

namespace {

// Rows in order, each read whole into the buffer before it is written: safe
// for dst equal to `from` and for overlaps that are safe first to last.
template <class T>
RaxErr GaussFilterRowsByColumnKernelBody(RaxImg* dst, const RaxImg* from, int C, double sigma,
                                         int border, const void* border_values) {
  using W = typename GaussTraits<T>::W;
  using S = typename GaussTraits<T>::S;
  if (!PassArgumentsOk(dst, from, sigma, border, border_values) || from->channels != 1 || C < 1 ||
      from->width % C != 0)
    return BAD_ARGS;
  int r = 0;
  if (!GaussRadius(sigma, &r)) return BAD_ARGS;
  PassKernel<T> kernel(r);
  bool copy = false;
  RaxErr rc = kernel.Build(sigma, &copy);
  if (rc < 0) return rc;
  if (copy) return CopyRaxImage(dst, from);

  const int64_t L = from->width, pixels = L / C, m = static_cast<int64_t>(r) * C;
  const int64_t taps = 2 * static_cast<int64_t>(r) + 1;
  constexpr int64_t sz = sizeof(T);
  Scratch buffer((L + 2 * m) * sz);
  Scratch pointers(2 * taps * static_cast<int64_t>(sizeof(uint8_t*)));
  Scratch listWeights(2 * taps * static_cast<int64_t>(sizeof(W)));
  if (!buffer.ok() || !pointers.ok() || !listWeights.ok()) return NO_MEMORY;
  uint8_t* buf = buffer.as<uint8_t>();
  std::memset(buf, 0, static_cast<size_t>((L + 2 * m) * sz));
  const auto* values = static_cast<const uint8_t*>(border_values);
  const W* weights = kernel.weights();

  // The taps of a whole window: element e of the output reads buffer
  // elements e + k * C, the buffer holding the row after m border elements.
  const uint8_t** list = pointers.as<const uint8_t*>();
  W* listW = listWeights.as<W>();
  ColumnTaps<T> whole{list, listW, 0, true, S(0)};
  for (int64_t k = 0; k < taps; ++k) {
    whole.sum = static_cast<S>(whole.sum + static_cast<S>(weights[k]));
    if (GaussTraits<T>::kFixed && weights[k] == 0) continue;
    list[whole.count] = buf + k * C * sz;
    listW[whole.count] = weights[k];
    ++whole.count;
  }
  const uint8_t** edgeList = list + taps;
  W* edgeW = listW + taps;

  for (int64_t y = 0; y < from->height; ++y) {
    const uint8_t* in = from->pScan0 + y * from->stride;
    uint8_t* out = dst->pScan0 + y * dst->stride;
    std::memcpy(buf + m * sz, in, static_cast<size_t>(L * sz));
    if (border == BO_IGNORE) {
      std::memcpy(buf, in - m * sz, static_cast<size_t>(m * sz));
      std::memcpy(buf + (m + L) * sz, in + L * sz, static_cast<size_t>(m * sz));
    } else if (border != BO_VOID) {
      for (int64_t p = 1; p <= r; ++p) {
        const int64_t left = BorderSample(-p, pixels, border);
        const int64_t right = BorderSample(pixels - 1 + p, pixels, border);
        for (int64_t c = 0; c < C; ++c) {
          const uint8_t* lv =
              left == kSampleConstant ? values + c * sz : buf + (m + left * C + c) * sz;
          const uint8_t* rv =
              right == kSampleConstant ? values + c * sz : buf + (m + right * C + c) * sz;
          std::memcpy(buf + (m - p * C + c) * sz, lv, sz);
          std::memcpy(buf + (m + L + (p - 1) * C + c) * sz, rv, sz);
        }
      }
    }
    ConvolveColumnRow<T>(out, whole, L);
    if (border != BO_VOID) continue;
    // BO_VOID: the ends again, with only the taps present (the margins of
    // the buffer hold zeros for the pass above).
    const int64_t head = m < L ? m : L;
    const auto edge = [&](int64_t e) {
      const int64_t x = e / C, c = e % C;
      ColumnTaps<T> t{edgeList, edgeW, 0, true, S(0)};
      bool missing = false;
      for (int64_t k = 0; k < taps; ++k) {
        const int64_t i = x - r + k;
        if (i < 0 || i >= pixels) {
          missing = true;
          continue;
        }
        t.sum = static_cast<S>(t.sum + static_cast<S>(weights[k]));
        if (GaussTraits<T>::kFixed && weights[k] == 0) continue;
        edgeList[t.count] = buf + (m + i * C + c) * sz;
        edgeW[t.count] = weights[k];
        ++t.count;
      }
      if constexpr (GaussTraits<T>::kFixed)
        t.full = t.sum % GaussTraits<T>::kTotal == 0;
      else
        t.full = !missing;
      ConvolveColumnRowScalar<T>(out + e * sz, t, 0, 1);
    };
    for (int64_t e = 0; e < head; ++e) edge(e);
    for (int64_t e = head > L - m ? head : L - m; e < L; ++e) edge(e);
  }
  return NO_ERRORS;
}

}  // namespace

template <class T>
RaxErr GaussFilterRowsByColumnKernel(RaxImg* dst, const RaxImg* from, int C, double sigma,
                                     int border, const void* border_values) {
  if (!dst || !from || !SameLayout(dst, from) || !HasPixels(from) || !HasPixels(dst))
    return BAD_ARGS;
  int r = 0;
  if (!GaussRadius(sigma, &r)) return BAD_ARGS;
  // What the rows read: under BO_IGNORE also C * r elements beyond each end.
  const int64_t margin = border == BO_IGNORE ? static_cast<int64_t>(r) * C : 0;
  const int64_t wideWidth = from->width + 2 * margin;
  if (wideWidth > INT32_MAX) return BAD_ARGS;
  RaxImg wide{};
  RaxErr rc = GetRaxImageRegion(&wide, from, static_cast<int>(-margin), 0,
                                static_cast<int>(wideWidth), from->height, RO_IGNORE_BOUNDS);
  if (rc < 0) return rc;
  int code = 0;
  rc = CheckRaxImageOverlap(&code, dst, &wide);
  if (rc < 0) return rc;
  if (code != OVERLAP_NEEDS_COPY)
    return GaussFilterRowsByColumnKernelBody<T>(dst, from, C, sigma, border, border_values);
  RaxImg copy{}, inner{};
  RaxImgGuard guard(&copy);
  rc = CloneRaxImagePrototype(&copy, &wide, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = CopyRaxImage(&copy, &wide);
  if (rc < 0) return rc;
  rc = GetRaxImageRegion(&inner, &copy, static_cast<int>(margin), 0, from->width, from->height);
  if (rc < 0) return rc;
  return GaussFilterRowsByColumnKernelBody<T>(dst, &inner, C, sigma, border, border_values);
}

#define ZV_GAUSS_COLUMNS(T) \
  template RaxErr GaussFilterColumns<T>(RaxImg*, const RaxImg*, double, int, const void*, int);
ZV_GAUSS_COLUMNS(uint8_t)
ZV_GAUSS_COLUMNS(int8_t)
ZV_GAUSS_COLUMNS(uint16_t)
ZV_GAUSS_COLUMNS(int16_t)
ZV_GAUSS_COLUMNS(uint32_t)
ZV_GAUSS_COLUMNS(int32_t)
ZV_GAUSS_COLUMNS(float)
ZV_GAUSS_COLUMNS(uint64_t)
ZV_GAUSS_COLUMNS(int64_t)
ZV_GAUSS_COLUMNS(double)
#undef ZV_GAUSS_COLUMNS

#define ZV_GAUSS_ROWS_BY_COLUMNS(T)                                                          \
  template RaxErr GaussFilterRowsByColumnKernel<T>(RaxImg*, const RaxImg*, int, double, int, \
                                                   const void*);
ZV_GAUSS_ROWS_BY_COLUMNS(uint8_t)
ZV_GAUSS_ROWS_BY_COLUMNS(int8_t)
ZV_GAUSS_ROWS_BY_COLUMNS(uint16_t)
ZV_GAUSS_ROWS_BY_COLUMNS(int16_t)
ZV_GAUSS_ROWS_BY_COLUMNS(uint32_t)
ZV_GAUSS_ROWS_BY_COLUMNS(int32_t)
ZV_GAUSS_ROWS_BY_COLUMNS(float)
ZV_GAUSS_ROWS_BY_COLUMNS(uint64_t)
ZV_GAUSS_ROWS_BY_COLUMNS(int64_t)
ZV_GAUSS_ROWS_BY_COLUMNS(double)
#undef ZV_GAUSS_ROWS_BY_COLUMNS

#define ZV_GAUSS_ROWS(T) \
  template RaxErr GaussFilterRows<T>(RaxImg*, const RaxImg*, double, int, const void*);
ZV_GAUSS_ROWS(uint8_t)
ZV_GAUSS_ROWS(int8_t)
ZV_GAUSS_ROWS(uint16_t)
ZV_GAUSS_ROWS(int16_t)
ZV_GAUSS_ROWS(uint32_t)
ZV_GAUSS_ROWS(int32_t)
ZV_GAUSS_ROWS(float)
ZV_GAUSS_ROWS(uint64_t)
ZV_GAUSS_ROWS(int64_t)
ZV_GAUSS_ROWS(double)
#undef ZV_GAUSS_ROWS

}  // namespace filter
}  // namespace rax
