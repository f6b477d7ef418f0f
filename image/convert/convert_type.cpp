// ConvertImageType: the entry, the table of routines by (destination type,
// source type), and the frame every routine runs.
#include "image/convert/convert_type.h"

#include <array>
#include <cstdint>
#include <utility>

#include "image/convert/detail/convert_kernels.h"
#include "image/core/detail/element_types.h"

namespace rax {
namespace convert {
namespace detail {
namespace {

// Converts n elements of a row (or of a whole gap-free image).
using RowFn = void (*)(uint8_t* dst, const uint8_t* src, int64_t n);

constexpr int kTypeCount = TYP_REAL64 + 1;

// No routine for TYP_UINT1 (refused at the entry) nor for equal types
// (handed to CopyRaxImage by the frame).
template <int D, int S>
constexpr RowFn RoutineOf() {
  if constexpr (D == TYP_UINT1 || S == TYP_UINT1 || D == S)
    return nullptr;
  else
    return &RowRoutine<ElementType<D>, ElementType<S>>::Convert;
}

template <int D, size_t... S>
constexpr std::array<RowFn, kTypeCount> RoutinesInto(std::index_sequence<S...>) {
  return {RoutineOf<D, static_cast<int>(S)>()...};
}

template <size_t... D>
constexpr std::array<std::array<RowFn, kTypeCount>, kTypeCount> AllRoutines(
    std::index_sequence<D...>) {
  return {RoutinesInto<static_cast<int>(D)>(std::make_index_sequence<kTypeCount>{})...};
}

constexpr auto kRoutines = AllRoutines(std::make_index_sequence<kTypeCount>{});

bool GapFree(const RaxImg& img, int64_t row_bytes) {
  return img.height <= 1 || static_cast<int64_t>(img.stride) == row_bytes;
}

// The frame of every routine: checks in a fixed order, nothing written
// before the walk, then the rows (or one run when neither image has gaps).
RaxErr RunConversion(RaxImg* dst, const RaxImg* src, RowFn row) {
  if (AssureRaxImageIsValid(dst) != 0) return BAD_ARGS;
  if (AssureRaxImageIsValid(src) != 0) return BAD_ARGS;
  if (GetRaxImageType(dst) == GetRaxImageType(src)) return CopyRaxImage(dst, src);
  if (dst->width != src->width || dst->height != src->height ||
      dst->channels != src->channels || dst->memorySpace != src->memorySpace)
    return BAD_ARGS;
  if (dst->memorySpace != 0) return NOT_IMPLEMENTED;
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return INTERNAL_ERROR;
  if (row == nullptr) return INTERNAL_ERROR;  // every pair of different types has one

  const int64_t n = static_cast<int64_t>(dst->width) * dst->channels;
  const int64_t dst_row_bytes = n * dst->depth;
  const int64_t src_row_bytes = n * src->depth;
  if (GapFree(*dst, dst_row_bytes) && GapFree(*src, src_row_bytes)) {
    row(dst->pScan0, src->pScan0, n * dst->height);
    return NO_ERRORS;
  }
  for (int64_t y = 0; y < dst->height; ++y)
    row(dst->pScan0 + y * dst->stride, src->pScan0 + y * src->stride, n);
  return NO_ERRORS;
}

}  // namespace
}  // namespace detail
}  // namespace convert
}  // namespace rax

RaxErr ConvertImageType(RaxImg* dst, const RaxImg* src) {
  if (dst == nullptr) return BAD_ARGS;
  const int dst_type = GetRaxImageType(dst);
  if (dst_type < 0) return BAD_ARGS;
  if (dst_type == TYP_UINT1) return NOT_IMPLEMENTED;
  if (src == nullptr) return BAD_ARGS;
  const int src_type = GetRaxImageType(src);
  if (src_type < 0) return BAD_ARGS;
  if (src_type == TYP_UINT1) return NOT_IMPLEMENTED;
  using namespace rax::convert::detail;
  return RunConversion(dst, src, kRoutines[dst_type][src_type]);
}
