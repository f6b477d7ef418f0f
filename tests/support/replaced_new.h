// Replacement global allocation functions for tests that watch allocations:
// the n-th allocation can be made to fail, and the largest single request is
// recorded, so a test can drive each allocation inside a call to throw
// std::bad_alloc, or tell that a claimed length was not reserved without
// timing anything. Replacement allocation functions are program-wide:
// include this header in exactly one source file of a test binary.
#ifndef ZV_TESTS_SUPPORT_REPLACED_NEW_H_
#define ZV_TESTS_SUPPORT_REPLACED_NEW_H_

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

namespace zv_test {

// Allocations still allowed before one fails; negative: none fails.
inline long g_allocations_allowed = -1;
// The largest request since it was last cleared.
inline std::atomic<std::size_t> g_largest_request{0};

inline void* AllocateOrFail(std::size_t n) {
  std::size_t seen = g_largest_request.load();
  while (n > seen && !g_largest_request.compare_exchange_weak(seen, n)) {
  }
  if (g_allocations_allowed == 0) throw std::bad_alloc();
  if (g_allocations_allowed > 0) --g_allocations_allowed;
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

// The largest single request made while f runs.
template <typename F>
std::size_t LargestRequestDuring(F&& f) {
  g_largest_request = 0;
  f();
  return g_largest_request.load();
}

// Runs call with 0, 1, 2, ... allocations allowed until it returns `ok`;
// every earlier attempt must return `failed`, after which after_failure
// checks what the failure left. Returns the number of failures seen.
template <typename Result, typename Call, typename After>
int FailEachAllocation(Result ok, Result failed, Call call, After after_failure) {
  int failures = 0;
  for (long allowed = 0; allowed < 10000; ++allowed) {
    g_allocations_allowed = allowed;
    const Result rc = call();
    g_allocations_allowed = -1;
    if (rc == ok) return failures;
    EXPECT_EQ(rc, failed) << "with " << allowed << " allocations allowed";
    after_failure();
    ++failures;
  }
  ADD_FAILURE() << "never succeeded";
  return failures;
}

}  // namespace zv_test

// All kept out of line: inlined next to a `new` expression or a container's
// deallocation, the malloc() and free() look to the compiler like a mismatch
// with the built-in operators.
__attribute__((noinline)) void* operator new(std::size_t n) { return zv_test::AllocateOrFail(n); }
__attribute__((noinline)) void* operator new[](std::size_t n) {
  return zv_test::AllocateOrFail(n);
}
__attribute__((noinline)) void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return zv_test::AllocateOrFail(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
__attribute__((noinline)) void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

#endif  // ZV_TESTS_SUPPORT_REPLACED_NEW_H_
