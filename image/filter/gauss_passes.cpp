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

// The vertical smoothing of a one-channel image, one output row at a time:
// the kernel and, per row of the extended image, the row it reads.
template <class T>
class ColumnSmoother {
 public:
  using W = typename GaussTraits<T>::W;
  using S = typename GaussTraits<T>::S;

  ColumnSmoother(const RaxImg* src, int r, int border)
      : src_(src),
        r_(r),
        border_(border),
        kernel_(r),
        table_((src->height + 2 * static_cast<int64_t>(r)) *
               static_cast<int64_t>(sizeof(uint8_t*))),
        present_((2 * static_cast<int64_t>(r) + 1) * static_cast<int64_t>(sizeof(uint8_t*))),
        presentWeights_((2 * static_cast<int64_t>(r) + 1) * static_cast<int64_t>(sizeof(W))),
        constantRow_(border == BO_CONSTANT
                         ? static_cast<int64_t>(src->width) * static_cast<int64_t>(sizeof(T))
                         : 16) {}

  // *copy: the kernel degenerated and the rows are to be copied instead.
  RaxErr Init(double sigma, const void* border_values, int n, bool* copy) {
    RaxErr rc = kernel_.Build(sigma, copy);
    if (rc < 0 || *copy) return rc;
    if (!table_.ok() || !present_.ok() || !presentWeights_.ok() || !constantRow_.ok())
      return NO_MEMORY;
    const int64_t W_ = src_->width, H = src_->height, count = H + 2 * static_cast<int64_t>(r_);
    // Row t of the table stands for image row t - r: the row itself, the row
    // the border rule picks, the constant row, or none (BO_VOID).
    uint8_t* constant = constantRow_.as<uint8_t>();
    if (border_ == BO_CONSTANT) {
      const auto* values = static_cast<const uint8_t*>(border_values);
      for (int64_t i = 0; i < W_; ++i) St<T>(constant, i, Ld<T>(values, i % n));
    }
    const uint8_t** rows = table_.as<const uint8_t*>();
    for (int64_t t = 0; t < count; ++t) {
      const int64_t y = BorderSample(t - r_, H, border_);
      rows[t] = y == kSampleConstant ? constant
                : y == kSampleNone   ? nullptr
                                     : src_->pScan0 + y * src_->stride;
    }
    return NO_ERRORS;
  }

  // Output row i (0 <= i < height) into out.
  void Row(uint8_t* out, int64_t i) const {
    const int64_t taps = 2 * static_cast<int64_t>(r_) + 1;
    const W* weights = kernel_.weights();
    const uint8_t* const* rows = table_.as<const uint8_t*>();
    const uint8_t** list = present_.as<const uint8_t*>();
    W* listWeights = presentWeights_.as<W>();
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
    ConvolveColumnRow<T>(out, t, src_->width);
  }

 private:
  const RaxImg* src_;
  int r_;
  int border_;
  PassKernel<T> kernel_;
  Scratch table_;
  Scratch present_;
  Scratch presentWeights_;
  Scratch constantRow_;
};

// Vertical pass, dst sharing no byte with src.
template <class T>
RaxErr GaussFilterColumnsBody(RaxImg* dst, const RaxImg* src, double sigma, int border,
                              const void* border_values, int n) {
  if (!PassArgumentsOk(dst, src, sigma, border, border_values) || src->channels != 1 ||
      (border == BO_CONSTANT && n < 1))
    return BAD_ARGS;
  int r = 0;
  if (!GaussRadius(sigma, &r)) return BAD_ARGS;
  ColumnSmoother<T> columns(src, r, border);
  bool copy = false;
  RaxErr rc = columns.Init(sigma, border_values, n, &copy);
  if (rc < 0) return rc;
  if (copy) return CopyRaxImage(dst, src);
  for (int64_t i = 0; i < src->height; ++i) columns.Row(dst->pScan0 + i * dst->stride, i);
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

// The horizontal smoothing with the column kernel, one row at a time: each
// row is read whole into a buffer, between its border elements, before the
// output row is written, so the output may be the row itself.
template <class T>
class RowSmoother {
 public:
  using W = typename GaussTraits<T>::W;
  using S = typename GaussTraits<T>::S;
  static constexpr int64_t sz = sizeof(T);

  // L elements a row, pixels C elements apart.
  RowSmoother(int64_t L, int C, int r, int border)
      : L_(L),
        C_(C),
        r_(r),
        m_(static_cast<int64_t>(r) * C),
        border_(border),
        kernel_(r),
        buffer_((L + 2 * m_) * sz),
        pointers_(2 * (2 * static_cast<int64_t>(r) + 1) * static_cast<int64_t>(sizeof(uint8_t*))),
        listWeights_(2 * (2 * static_cast<int64_t>(r) + 1) * static_cast<int64_t>(sizeof(W))) {}

  // *copy: the kernel degenerated and the rows are to be copied instead.
  RaxErr Init(double sigma, const void* border_values, bool* copy) {
    RaxErr rc = kernel_.Build(sigma, copy);
    if (rc < 0 || *copy) return rc;
    if (!buffer_.ok() || !pointers_.ok() || !listWeights_.ok()) return NO_MEMORY;
    values_ = static_cast<const uint8_t*>(border_values);
    uint8_t* buf = buffer_.as<uint8_t>();
    std::memset(buf, 0, static_cast<size_t>((L_ + 2 * m_) * sz));
    // The taps of a whole window: element e of the output reads buffer
    // elements e + k * C, the buffer holding the row after m border elements.
    const int64_t taps = 2 * static_cast<int64_t>(r_) + 1;
    const W* weights = kernel_.weights();
    const uint8_t** list = pointers_.as<const uint8_t*>();
    W* listW = listWeights_.as<W>();
    whole_ = ColumnTaps<T>{list, listW, 0, true, S(0)};
    for (int64_t k = 0; k < taps; ++k) {
      whole_.sum = static_cast<S>(whole_.sum + static_cast<S>(weights[k]));
      if (GaussTraits<T>::kFixed && weights[k] == 0) continue;
      list[whole_.count] = buf + k * C_ * sz;
      listW[whole_.count] = weights[k];
      ++whole_.count;
    }
    return NO_ERRORS;
  }

  // Where a row may be formed in place of being copied in.
  uint8_t* Centre() const { return buffer_.as<uint8_t>() + m_ * sz; }

  // One output row from the L elements at `in` (under BO_IGNORE also the m
  // elements beyond each end).
  void Row(uint8_t* out, const uint8_t* in) const {
    const int64_t L = L_, C = C_, r = r_, m = m_, pixels = L / C;
    const int border = border_;
    uint8_t* buf = buffer_.as<uint8_t>();
    if (in != buf + m * sz) std::memcpy(buf + m * sz, in, static_cast<size_t>(L * sz));
    if (border == BO_IGNORE) {
      std::memcpy(buf, in - m * sz, static_cast<size_t>(m * sz));
      std::memcpy(buf + (m + L) * sz, in + L * sz, static_cast<size_t>(m * sz));
    } else if (border != BO_VOID) {
      for (int64_t p = 1; p <= r; ++p) {
        const int64_t left = BorderSample(-p, pixels, border);
        const int64_t right = BorderSample(pixels - 1 + p, pixels, border);
        for (int64_t c = 0; c < C; ++c) {
          const uint8_t* lv =
              left == kSampleConstant ? values_ + c * sz : buf + (m + left * C + c) * sz;
          const uint8_t* rv =
              right == kSampleConstant ? values_ + c * sz : buf + (m + right * C + c) * sz;
          std::memcpy(buf + (m - p * C + c) * sz, lv, sz);
          std::memcpy(buf + (m + L + (p - 1) * C + c) * sz, rv, sz);
        }
      }
    }
    ConvolveColumnRow<T>(out, whole_, L);
    if (border != BO_VOID) return;
    // BO_VOID: the ends again, with only the taps present (the margins of
    // the buffer hold zeros for the pass above).
    const int64_t taps = 2 * r + 1;
    const W* weights = kernel_.weights();
    const uint8_t** edgeList = pointers_.as<const uint8_t*>() + taps;
    W* edgeW = listWeights_.as<W>() + taps;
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

 private:
  int64_t L_;
  int C_;
  int r_;
  int64_t m_;
  int border_;
  PassKernel<T> kernel_;
  Scratch buffer_;
  Scratch pointers_;
  Scratch listWeights_;
  const uint8_t* values_ = nullptr;
  ColumnTaps<T> whole_{nullptr, nullptr, 0, true, S(0)};
};

// Rows in order: safe for dst equal to `from` and for overlaps that are safe
// first to last.
template <class T>
RaxErr GaussFilterRowsByColumnKernelBody(RaxImg* dst, const RaxImg* from, int C, double sigma,
                                         int border, const void* border_values) {
  if (!PassArgumentsOk(dst, from, sigma, border, border_values) || from->channels != 1 || C < 1 ||
      from->width % C != 0)
    return BAD_ARGS;
  int r = 0;
  if (!GaussRadius(sigma, &r)) return BAD_ARGS;
  RowSmoother<T> rows(from->width, C, r, border);
  bool copy = false;
  RaxErr rc = rows.Init(sigma, border_values, &copy);
  if (rc < 0) return rc;
  if (copy) return CopyRaxImage(dst, from);
  for (int64_t y = 0; y < from->height; ++y)
    rows.Row(dst->pScan0 + y * dst->stride, from->pScan0 + y * from->stride);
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

template <class T>
RaxErr GaussFilterSeparable(RaxImg* dst, const RaxImg* src, int C, double sigma_x, double sigma_y,
                            int border, const void* border_values) {
  if (!dst || !src || !SameLayout(dst, src) || !HasPixels(src) || !HasPixels(dst) ||
      border == BO_IGNORE)
    return BAD_ARGS;
  int code = 0;
  RaxErr rc = CheckRaxImageOverlap(&code, dst, src);
  if (rc < 0) return rc;
  if (code != OVERLAP_NONE) {
    // Output rows would overwrite source rows still to be read.
    rc = GaussFilterColumns<T>(dst, src, sigma_y, border, border_values, C);
    if (rc < 0) return rc;
    return GaussFilterRowsByColumnKernel<T>(dst, dst, C, sigma_x, border, border_values);
  }
  if (!PassArgumentsOk(dst, src, sigma_y, border, border_values) || !(sigma_x > 0) ||
      src->channels != 1 || C < 1 || src->width % C != 0)
    return BAD_ARGS;
  int rx = 0, ry = 0;
  if (!GaussRadius(sigma_x, &rx) || !GaussRadius(sigma_y, &ry)) return BAD_ARGS;
  ColumnSmoother<T> columns(src, ry, border);
  RowSmoother<T> rows(src->width, C, rx, border);
  bool copyY = false, copyX = false;
  rc = columns.Init(sigma_y, border_values, C, &copyY);
  if (rc < 0) return rc;
  rc = rows.Init(sigma_x, border_values, &copyX);
  if (rc < 0) return rc;
  if (copyY && copyX) return CopyRaxImage(dst, src);
  // Each row of the vertical smoothing is formed straight in the buffer of
  // the horizontal one, so the intermediate image is never stored.
  const int64_t rowBytes = src->width * static_cast<int64_t>(sizeof(T));
  for (int64_t i = 0; i < src->height; ++i) {
    uint8_t* out = dst->pScan0 + i * dst->stride;
    // The one source row this output row reads for the first time is
    // fetched a row ahead.
    if (i + ry + 1 < src->height) {
      const uint8_t* next = src->pScan0 + (i + ry + 1) * src->stride;
      for (int64_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(next + b);
    }
    if (copyY) {
      rows.Row(out, src->pScan0 + i * src->stride);
    } else if (copyX) {
      columns.Row(out, i);
    } else {
      columns.Row(rows.Centre(), i);
      rows.Row(out, rows.Centre());
    }
  }
  return NO_ERRORS;
}

#define ZV_GAUSS_SEPARABLE(T)                                                               \
  template RaxErr GaussFilterSeparable<T>(RaxImg*, const RaxImg*, int, double, double, int, \
                                          const void*);
ZV_GAUSS_SEPARABLE(uint8_t)
ZV_GAUSS_SEPARABLE(int8_t)
ZV_GAUSS_SEPARABLE(uint16_t)
ZV_GAUSS_SEPARABLE(int16_t)
ZV_GAUSS_SEPARABLE(uint32_t)
ZV_GAUSS_SEPARABLE(int32_t)
ZV_GAUSS_SEPARABLE(float)
ZV_GAUSS_SEPARABLE(uint64_t)
ZV_GAUSS_SEPARABLE(int64_t)
ZV_GAUSS_SEPARABLE(double)
#undef ZV_GAUSS_SEPARABLE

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
