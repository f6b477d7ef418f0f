// The widest vector instructions a kernel may use on this processor. Kernels
// take the level as an upper bound, so the tests can hold each narrower path
// to the scalar twin on the same machine; builds that ask for the scalar
// kernels alone report kVectorNone.
#pragma once

namespace rax {

enum VectorLevel : int {
  kVectorNone = -1,  // scalar kernels only
  kVectorSse2 = 0,   // the x86-64 baseline
  kVectorAvx2 = 1,
  kVectorAvx512 = 2,  // AVX-512 F, BW, DQ and VL: whole 512-bit integer and float lanes
};

// Decided once from the processor (and the operating system's support for
// its registers).
int MachineVectorLevel();

// The level a kernel runs at when a caller allows at most `allowed`.
inline int UsableVectorLevel(int allowed) {
  const int machine = MachineVectorLevel();
  return allowed < machine ? allowed : machine;
}

}  // namespace rax
