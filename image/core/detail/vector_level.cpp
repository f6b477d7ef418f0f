/*
 * Reports the widest vector level this processor offers. Scalar-only builds and non-x86 targets
 * give kVectorNone; x86 builds probe the processor once and keep the answer.
 */
#include "image/core/detail/vector_level.h"

namespace rax {

int MachineVectorLevel() {
#if defined(ZV_SCALAR_ONLY) && ZV_SCALAR_ONLY
  return kVectorNone;
#elif defined(__x86_64__) || defined(__SSE2__)
  // The static is initialised once, on the first call, even when threads race; later calls return
  // the stored level.
  static const int level = [] {
    __builtin_cpu_init();
    // All four AVX-512 subsets must be present. A processor with only some of them falls back to
    // AVX2 or SSE2.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
      return static_cast<int>(kVectorAvx512);
    if (__builtin_cpu_supports("avx2")) return static_cast<int>(kVectorAvx2);
    return static_cast<int>(kVectorSse2);
  }();
  return level;
#else
  return kVectorNone;
#endif
}

}  // namespace rax
