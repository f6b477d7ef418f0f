// The 16-bit saturating fixed-point number of the fixed-point network, and
// the Eigen vector and matrix types the fixed-point layers hold it in.
//
// A value is one signed 16-bit raw integer r standing for r / 2^N; N, the
// number of fractional bits, is 3..13 and one network uses one N throughout.
// Sums and products saturate to the 16-bit range. The operands of a product
// are first shifted within 16 bits (left by ceil((15 - N) / 2), right by
// floor((15 - N) / 2)) without any check: outside its exact range an operand
// wraps, and the product then has no meaning. Models are trained with this
// arithmetic, so it must be reproduced bit for bit, wrap included.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <Eigen/Core>

namespace Eigen {

// The overflow policy of Fixed16: the pre-shifted operands of a product are
// not checked (they wrap); sums and products still saturate. The only policy
// this system instantiates.
struct OverflowCheckIgnore {};

}  // namespace Eigen

namespace fixed16_detail {

// 2^e as a float, exact for the exponents used here (-13..13).
constexpr float Pow2f(int e) {
  float r = 1.0f;
  for (int i = 0; i < e; ++i) r *= 2.0f;
  for (int i = 0; i > e; --i) r *= 0.5f;
  return r;
}

// A single-precision value limited to [-32768, 32767] and truncated toward
// zero; NaN gives 0. The only float-to-raw conversion that truncates.
inline int16_t SaturateTruncate(float t) {
  if (std::isnan(t)) return 0;
  if (t > 32767.0f) t = 32767.0f;
  if (t < -32768.0f) t = -32768.0f;
  return static_cast<int16_t>(static_cast<int32_t>(t));
}

// double to float without the undefined behaviour of an out-of-range
// conversion: values at or past the rounding boundary above FLT_MAX become
// infinite, as IEEE rounding makes them.
inline float NarrowToFloat(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// A 32-bit value limited to the 16-bit range.
inline int16_t Saturate16(int32_t s) {
  if (s >= 32767) return 32767;
  if (s <= -32768) return -32768;
  return static_cast<int16_t>(s);
}

// The low 16 bits of r << shift, read as a signed 16-bit number (the
// unchecked pre-shift of a product operand).
inline int16_t WrapShift(int16_t r, int shift) {
  const uint16_t shifted = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(r)) << shift);
  return static_cast<int16_t>(shifted);
}

}  // namespace fixed16_detail

template <int N, typename OverflowPolicy = Eigen::OverflowCheckIgnore>
class Fixed16 {
  static_assert(N >= 3 && N <= 13, "Fixed16 has 3 to 13 fractional bits");
  static_assert(std::is_same<OverflowPolicy, Eigen::OverflowCheckIgnore>::value,
                "OverflowCheckIgnore is the only overflow policy");

 public:
  static constexpr int kFractionBits = N;
  // Pre-shifts of a product's left and right operands; they add up to 15 - N.
  static constexpr int kLeftShift = (16 - N) / 2;   // ceil((15 - N) / 2)
  static constexpr int kRightShift = (15 - N) / 2;  // floor((15 - N) / 2)
  static constexpr int32_t kOneRaw = int32_t{1} << N;
  // 2^N and 2^-N in single precision, the factors of every conversion.
  static constexpr float kScale = fixed16_detail::Pow2f(N);
  static constexpr float kInverseScale = fixed16_detail::Pow2f(-N);

  constexpr Fixed16() : raw_(0) {}
  // An integer i as i * 2^N, saturated: Eigen builds its zero and its unit
  // factor from the integers 0 and 1.
  constexpr explicit Fixed16(int i)
      : raw_(i >= 32767 / kOneRaw + 1 ? int16_t{32767}
             : i <= -32768 / kOneRaw  ? int16_t{-32768}
                                      : static_cast<int16_t>(i * kOneRaw)) {}
  // Element construction: x * 2^N in single precision, limited to the 16-bit
  // range and truncated toward zero (NaN gives 0). This truncates; the
  // network's input conversion rounds instead.
  explicit Fixed16(float x) : raw_(fixed16_detail::SaturateTruncate(x * kScale)) {}

  static constexpr Fixed16 FromRaw(int16_t raw) {
    Fixed16 f;
    f.raw_ = raw;
    return f;
  }

  constexpr int16_t raw() const { return raw_; }
  // raw * 2^-N, exact.
  float ToFloat() const { return static_cast<float>(raw_) * kInverseScale; }
  explicit operator float() const { return ToFloat(); }

  // Saturating sum: a running sum that saturates stays saturated until terms
  // of the other sign bring it back.
  Fixed16& operator+=(Fixed16 b) {
    raw_ = fixed16_detail::Saturate16(int32_t{raw_} + int32_t{b.raw_});
    return *this;
  }
  friend Fixed16 operator+(Fixed16 a, Fixed16 b) { return a += b; }

  // The product; `a` is the left operand. Each operand is pre-shifted within
  // 16 bits (wrapping outside its exact range), the 32-bit product is
  // rounded to the nearest raw value with halves upward, then saturated.
  friend Fixed16 operator*(Fixed16 a, Fixed16 b) {
    const int32_t left = fixed16_detail::WrapShift(a.raw_, kLeftShift);
    const int32_t right = fixed16_detail::WrapShift(b.raw_, kRightShift);
    // Arithmetic shift: floor division by 2^15.
    const int32_t p = (left * right + 16384) >> 15;
    return FromRaw(fixed16_detail::Saturate16(p));
  }
  Fixed16& operator*=(Fixed16 b) { return *this = *this * b; }

  friend bool operator==(Fixed16 a, Fixed16 b) { return a.raw_ == b.raw_; }
  friend bool operator!=(Fixed16 a, Fixed16 b) { return a.raw_ != b.raw_; }
  friend bool operator<(Fixed16 a, Fixed16 b) { return a.raw_ < b.raw_; }
  friend bool operator>(Fixed16 a, Fixed16 b) { return a.raw_ > b.raw_; }
  friend bool operator<=(Fixed16 a, Fixed16 b) { return a.raw_ <= b.raw_; }
  friend bool operator>=(Fixed16 a, Fixed16 b) { return a.raw_ >= b.raw_; }

 private:
  int16_t raw_;
};

// The step with which products accumulate: (a * b) + c, each step
// saturated. There is no wider accumulator.
template <int N, typename P>
inline Fixed16<N, P> MultiplyAdd(Fixed16<N, P> a, Fixed16<N, P> b, Fixed16<N, P> c) {
  return (a * b) + c;
}

// The layers' buffers are reinterpreted as 16-bit images by the image
// library, so the scalar must be exactly its raw value.
static_assert(sizeof(Fixed16<8>) == 2 && std::is_standard_layout<Fixed16<8>>::value &&
                  std::is_trivially_copyable<Fixed16<8>>::value,
              "Fixed16 must be a plain 16-bit value");

namespace Eigen {

template <int N, typename P>
struct NumTraits<Fixed16<N, P>> : GenericNumTraits<Fixed16<N, P>> {
  using Real = Fixed16<N, P>;
  using NonInteger = Fixed16<N, P>;
  using Literal = Fixed16<N, P>;
  using Nested = Fixed16<N, P>;
  enum {
    IsComplex = 0,
    IsInteger = 0,
    IsSigned = 1,
    RequireInitialization = 0,
    ReadCost = 1,
    AddCost = 2,
    MulCost = 4,
  };
  static Real epsilon() { return Real::FromRaw(1); }
  static Real dummy_precision() { return Real::FromRaw(1); }
  static Real highest() { return Real::FromRaw(32767); }
  static Real lowest() { return Real::FromRaw(-32768); }
  static int digits10() { return 4; }
};

}  // namespace Eigen

namespace PerceptronFixed16 {

// The running vector between layers and the layers' parameter matrices.
// Eigen's heap storage is 16-byte aligned; the scalar is not vectorised.
template <int N>
using Scalar = Fixed16<N, Eigen::OverflowCheckIgnore>;
template <int N>
using Vector = Eigen::Matrix<Scalar<N>, Eigen::Dynamic, 1>;
template <int N>
using Matrix = Eigen::Matrix<Scalar<N>, Eigen::Dynamic, Eigen::Dynamic>;

}  // namespace PerceptronFixed16
