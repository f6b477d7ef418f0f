// Plain geometric values shared by the whole engine: points, rectangles,
// quadrangles and homogeneous 3-vectors. They carry no invariants: any
// coordinates are allowed, and checks belong to the code that uses them.
#pragma once

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace vl {

namespace detail {

// One coordinate converted to another coordinate type. Floating point to
// integer truncates toward zero; a value that does not fit (NaN included)
// would be undefined behaviour, so it is refused instead.
template <typename To, typename From>
To ConvertCoordinate(From v) {
  if constexpr (std::is_integral<To>::value && std::is_floating_point<From>::value) {
    const From t = std::trunc(v);
    // min() is a power of two and so exact in From; max() rounds to 2^k or
    // stays 2^k - 1, so max() + 1 computed in From is 2^k, the first value
    // that does not fit, in both cases.
    const From lo = static_cast<From>(std::numeric_limits<To>::min());
    const From hi = static_cast<From>(std::numeric_limits<To>::max()) + From(1);
    if (!(t >= lo && t < hi))
      throw std::invalid_argument("Coordinate does not fit the integer type");
    return static_cast<To>(t);
  } else {
    return static_cast<To>(v);
  }
}

}  // namespace detail

// A point of the plane; for pictures x grows to the right and y downwards.
template <typename T>
struct pnt2 {
  T x = T();
  T y = T();

  pnt2() = default;
  pnt2(T x_value, T y_value) : x(x_value), y(y_value) {}
  // Converts the coordinate type; floating point to integer truncates toward
  // zero and throws std::invalid_argument when a coordinate does not fit.
  template <typename U>
  explicit pnt2(const pnt2<U>& other)
      : x(detail::ConvertCoordinate<T>(other.x)), y(detail::ConvertCoordinate<T>(other.y)) {}

  pnt2 operator+(const pnt2& o) const { return pnt2(x + o.x, y + o.y); }
  pnt2 operator-(const pnt2& o) const { return pnt2(x - o.x, y - o.y); }
  bool operator==(const pnt2& o) const { return x == o.x && y == o.y; }
  bool operator!=(const pnt2& o) const { return !(*this == o); }
};

// An axis-parallel rectangle: its top-left corner and its size.
template <typename T>
struct rect2 {
  T x = T();
  T y = T();
  T width = T();
  T height = T();

  rect2() = default;
  rect2(T x_value, T y_value, T width_value, T height_value)
      : x(x_value), y(y_value), width(width_value), height(height_value) {}

  bool operator==(const rect2& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const rect2& o) const { return !(*this == o); }
};

// Four corners in the order top-left, top-right, bottom-right, bottom-left,
// which is clockwise on a picture whose y axis points down.
template <typename T>
struct quad2 {
  pnt2<T> points[4];

  quad2() = default;
  quad2(const pnt2<T>& top_left, const pnt2<T>& top_right, const pnt2<T>& bottom_right,
        const pnt2<T>& bottom_left)
      : points{top_left, top_right, bottom_right, bottom_left} {}
  // Converts the coordinate type corner by corner; a quad2<int> made from a
  // quad2<double> truncates each coordinate toward zero and throws
  // std::invalid_argument when one does not fit an int.
  template <typename U>
  explicit quad2(const quad2<U>& other)
      : points{pnt2<T>(other.points[0]), pnt2<T>(other.points[1]), pnt2<T>(other.points[2]),
               pnt2<T>(other.points[3])} {}

  // Corner i (0 top-left .. 3 bottom-left); i is not checked.
  pnt2<T>& operator[](int i) { return points[i]; }
  const pnt2<T>& operator[](int i) const { return points[i]; }

  bool operator==(const quad2& o) const {
    return points[0] == o.points[0] && points[1] == o.points[1] && points[2] == o.points[2] &&
           points[3] == o.points[3];
  }
  bool operator!=(const quad2& o) const { return !(*this == o); }
};

// Three coordinates (x, y, w): a homogeneous point, or the coefficients
// (a, b, c) of the line a*x + b*y + c = 0.
template <typename T>
struct vec3 {
  T x = T();
  T y = T();
  T w = T();

  vec3() = default;
  vec3(T x_value, T y_value, T w_value) : x(x_value), y(y_value), w(w_value) {}

  bool operator==(const vec3& o) const { return x == o.x && y == o.y && w == o.w; }
  bool operator!=(const vec3& o) const { return !(*this == o); }
};

}  // namespace vl
