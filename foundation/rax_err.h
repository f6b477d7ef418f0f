// Status codes of the C-style libraries and the check-and-throw convention
// that turns a failed status into an exception in the engine code above them.
#pragma once

#include <cstdint>
#include <string>

// A status: zero is success, every negative value a failure, and a positive
// value is never an error (some functions return a count or a flag).
typedef int32_t RaxErr;

enum : int32_t {
  NO_ERRORS = 0,
  BAD_ARGS = -1,         // an argument the function cannot accept
  NO_MEMORY = -2,        // an allocation failed
  NOT_IMPLEMENTED = -3,  // an element type or combination of types not served
  INTERNAL_ERROR = -4,
  FILE_ERROR = -5,       // a file that cannot be opened, read or decoded
  NOT_SUPPORTED = -6,    // a parameter outside the range served
  BAD_STATE = -7,
  NO_SENSE = -8,
};

// The name of a status code; "UKNOWN_ERROR_CODE" for any value outside the
// table (positive values included).
std::string RaxErrToString(int code);

namespace vl {
namespace detail {

// Builds "Call of [<call>] from [<function>:<line>] failed with error <NAME>"
// (plus ". Extra info: <extra>" when extra is non-null) and throws it as
// std::runtime_error.
[[noreturn]] void ThrowRaxFailure(int code, const char* call, const char* function, int line,
                                  const std::string* extra);

}  // namespace detail
}  // namespace vl

// Runs a library call and throws std::runtime_error when its status is
// negative. The message quotes the call as written, the enclosing function's
// full signature and the source line, so it must be a macro expanded at the
// call site.
#define RAX_CHECK(call)                                                                \
  do {                                                                                 \
    const int rax_check_rc_ = (call);                                                  \
    if (rax_check_rc_ < 0)                                                             \
      ::vl::detail::ThrowRaxFailure(rax_check_rc_, #call, __PRETTY_FUNCTION__, __LINE__, \
                                    nullptr);                                          \
  } while (0)

// As RAX_CHECK, with a detail text appended as ". Extra info: <extra>". The
// detail is evaluated only when the call failed.
#define RAX_CHECK_INFO(call, extra)                                                    \
  do {                                                                                 \
    const int rax_check_rc_ = (call);                                                  \
    if (rax_check_rc_ < 0) {                                                           \
      const std::string rax_check_extra_ = (extra);                                    \
      ::vl::detail::ThrowRaxFailure(rax_check_rc_, #call, __PRETTY_FUNCTION__, __LINE__, \
                                    &rax_check_extra_);                                \
    }                                                                                  \
  } while (0)

// As RAX_CHECK, quoting `text` instead of the call as written: for a call
// whose quoted text is fixed by the engine's error messages (it names the
// call as the original code wrote it, or picks it among several calls that
// share one line), so tests and logs see the same words whatever the code
// around the call looks like. `text` is evaluated only when the call failed.
#define RAX_CHECK_TEXT(call, text)                                                     \
  do {                                                                                 \
    const int rax_check_rc_ = (call);                                                  \
    if (rax_check_rc_ < 0)                                                             \
      ::vl::detail::ThrowRaxFailure(rax_check_rc_, (text), __PRETTY_FUNCTION__, __LINE__, \
                                    nullptr);                                          \
  } while (0)

// RAX_CHECK_TEXT with the ". Extra info: <extra>" of RAX_CHECK_INFO; both
// texts are evaluated only when the call failed.
#define RAX_CHECK_TEXT_INFO(call, text, extra)                                         \
  do {                                                                                 \
    const int rax_check_rc_ = (call);                                                  \
    if (rax_check_rc_ < 0) {                                                           \
      const std::string rax_check_extra_ = (extra);                                    \
      ::vl::detail::ThrowRaxFailure(rax_check_rc_, (text), __PRETTY_FUNCTION__, __LINE__, \
                                    &rax_check_extra_);                                \
    }                                                                                  \
  } while (0)
