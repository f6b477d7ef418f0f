// Checked conversion of configuration numbers to integers.
//
// A bundle is outside input: a host can load one it did not build, and a
// hand-edited value is easy to get wrong. A double outside an integer type's
// range makes a bare cast undefined, so every number that a loader turns into
// a size, a count, an index or a pixel measure goes through here first.
//
// Every refusal is std::invalid_argument("invalid <key>: <value>"), the
// wording the loaders use for a bad setting, so the message names what to fix.
// The value is written in its shortest form that reads back as the same
// double ("5.2e+112", "2147483648"), whatever the locale.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

namespace vl {
namespace yajl {

// How a fractional value becomes whole: the loaders keep the rounding their
// settings always had.
enum class ConfigRounding {
  kTruncate,          // toward zero, as a cast does
  kHalfAwayFromZero,  // 2.5 -> 3, -2.5 -> -3
};

// Throws std::invalid_argument("invalid <key>: <value>").
[[noreturn]] void FailConfigNumber(const std::string& key, double value);

// Converts a configuration number to the integer type T after rounding it as
// asked. Refuses NaN, the infinities and every value whose rounded form lies
// outside [lo, hi] (by default the whole range of T). The bounds are checked
// on the rounded value, so 0.5 truncated passes a lower bound of 0.
template <typename T>
T ConfigNumberTo(double value, const std::string& key,
                 T lo = std::numeric_limits<T>::lowest(), T hi = std::numeric_limits<T>::max(),
                 ConfigRounding rounding = ConfigRounding::kTruncate) {
  static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value,
                "ConfigNumberTo makes integers");
  if (!std::isfinite(value)) FailConfigNumber(key, value);
  double whole = std::trunc(value);
  if (rounding == ConfigRounding::kHalfAwayFromZero && std::fabs(value - whole) >= 0.5)
    whole += std::copysign(1.0, value);
  // T's range first, against powers of two that doubles hold exactly: the
  // limits of 64-bit types (and bounds near them) do not convert to double
  // exactly, so lo and hi are compared only once the value is a T.
  const double past = std::ldexp(1.0, std::numeric_limits<T>::digits);
  const double least = std::is_signed<T>::value ? -past : 0.0;
  if (!(whole >= least && whole < past)) FailConfigNumber(key, value);
  const T converted = static_cast<T>(whole);
  if (converted < lo || converted > hi) FailConfigNumber(key, value);
  return converted;
}

// A real setting that is later multiplied by a picture measure and cast (a
// font depth times a line height): checked once, at load, against the bounds
// that keep the product in range for any picture the engine accepts, rather
// than on every call. Refuses NaN, the infinities and values outside
// [lo, hi]; returns the value unchanged.
inline double ConfigRealIn(double value, const std::string& key, double lo, double hi) {
  if (!(value >= lo && value <= hi)) FailConfigNumber(key, value);
  return value;
}

}  // namespace yajl
}  // namespace vl
