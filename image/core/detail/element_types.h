// The C++ element type behind each TYP_* code, and the one place where the
// image library turns a run-time type code into a template argument.
//
//   RaxErr rc = rax::DispatchNumericElementType(GetRaxImageType(src), [&](auto tag) {
//     using T = typename decltype(tag)::type;
//     return RunKernel<T>(dst, src);
//   });
//
// Dispatch once per call, at the entry, never per pixel.
#pragma once

#include <cstdint>
#include <type_traits>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

namespace rax {

// Storage of one IEEE binary16 element. The library moves these values but
// does no arithmetic on them, so it is a plain 2-byte bit pattern.
struct half_t {
  uint16_t bits;
};
inline bool operator==(half_t a, half_t b) { return a.bits == b.bits; }
inline bool operator!=(half_t a, half_t b) { return a.bits != b.bits; }
static_assert(sizeof(half_t) == 2, "half_t must be two bytes");

template <class T>
struct TypeTag {
  using type = T;
};

// ElementType<TYP_x>: the C++ type of one element (TYP_UINT1 has none).
template <int Typ>
struct ElementTypeOf;
template <> struct ElementTypeOf<TYP_UINT8> { using type = uint8_t; };
template <> struct ElementTypeOf<TYP_INT8> { using type = int8_t; };
template <> struct ElementTypeOf<TYP_UINT16> { using type = uint16_t; };
template <> struct ElementTypeOf<TYP_INT16> { using type = int16_t; };
template <> struct ElementTypeOf<TYP_REAL16> { using type = half_t; };
template <> struct ElementTypeOf<TYP_UINT32> { using type = uint32_t; };
template <> struct ElementTypeOf<TYP_INT32> { using type = int32_t; };
template <> struct ElementTypeOf<TYP_REAL32> { using type = float; };
template <> struct ElementTypeOf<TYP_UINT64> { using type = uint64_t; };
template <> struct ElementTypeOf<TYP_INT64> { using type = int64_t; };
template <> struct ElementTypeOf<TYP_REAL64> { using type = double; };
template <int Typ>
using ElementType = typename ElementTypeOf<Typ>::type;

// TypeCode<T>::value: the TYP_x code of an element type.
template <class T>
struct TypeCode;
template <> struct TypeCode<uint8_t> : std::integral_constant<int, TYP_UINT8> {};
template <> struct TypeCode<int8_t> : std::integral_constant<int, TYP_INT8> {};
template <> struct TypeCode<uint16_t> : std::integral_constant<int, TYP_UINT16> {};
template <> struct TypeCode<int16_t> : std::integral_constant<int, TYP_INT16> {};
template <> struct TypeCode<half_t> : std::integral_constant<int, TYP_REAL16> {};
template <> struct TypeCode<uint32_t> : std::integral_constant<int, TYP_UINT32> {};
template <> struct TypeCode<int32_t> : std::integral_constant<int, TYP_INT32> {};
template <> struct TypeCode<float> : std::integral_constant<int, TYP_REAL32> {};
template <> struct TypeCode<uint64_t> : std::integral_constant<int, TYP_UINT64> {};
template <> struct TypeCode<int64_t> : std::integral_constant<int, TYP_INT64> {};
template <> struct TypeCode<double> : std::integral_constant<int, TYP_REAL64> {};

// Calls f(TypeTag<ElementType<typ>>{}) when typ is one of Typs and returns its
// status; NOT_IMPLEMENTED for any other code. Only the listed types are
// instantiated, so f need not compile for the others.
//   rax::DispatchElementType<TYP_UINT8, TYP_REAL32>(typ, f)
template <int... Typs, class F>
RaxErr DispatchElementType(int typ, F&& f) {
  static_assert(sizeof...(Typs) > 0, "list the served type codes");
  RaxErr rc = NOT_IMPLEMENTED;
  (void)((typ == Typs ? (rc = static_cast<RaxErr>(f(TypeTag<ElementType<Typs>>{})), true)
                      : false) ||
         ...);
  return rc;
}

// Every byte-sized element type, TYP_REAL16 (as half_t) included.
template <class F>
RaxErr DispatchAnyElementType(int typ, F&& f) {
  return DispatchElementType<TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_REAL16,
                             TYP_UINT32, TYP_INT32, TYP_REAL32, TYP_UINT64, TYP_INT64,
                             TYP_REAL64>(typ, static_cast<F&&>(f));
}

// Every type with C++ arithmetic: all but TYP_UINT1 and TYP_REAL16.
template <class F>
RaxErr DispatchNumericElementType(int typ, F&& f) {
  return DispatchElementType<TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_UINT32,
                             TYP_INT32, TYP_REAL32, TYP_UINT64, TYP_INT64, TYP_REAL64>(
      typ, static_cast<F&&>(f));
}

// For operations that only move elements: calls f(TypeTag<U>{}) with the
// unsigned integer U of `size` bytes (1, 2, 4 or 8); NOT_IMPLEMENTED for any
// other size (one-bit images included).
template <class F>
RaxErr DispatchElementSize(int size, F&& f) {
  switch (size) {
    case 1: return static_cast<RaxErr>(f(TypeTag<uint8_t>{}));
    case 2: return static_cast<RaxErr>(f(TypeTag<uint16_t>{}));
    case 4: return static_cast<RaxErr>(f(TypeTag<uint32_t>{}));
    case 8: return static_cast<RaxErr>(f(TypeTag<uint64_t>{}));
    default: return NOT_IMPLEMENTED;
  }
}

}  // namespace rax
