/*
 * Turns status codes into names and failed checks into exceptions: RaxErrToString maps each known
 * code to its enumerator name, and ThrowRaxFailure, reached through the check macros, builds its
 * message from the quoted call, its location and that name.
 */
#include "foundation/rax_err.h"

#include <sstream>
#include <stdexcept>

std::string RaxErrToString(int code) {
  switch (code) {
    case NO_ERRORS: return "NO_ERRORS";
    case BAD_ARGS: return "BAD_ARGS";
    case NO_MEMORY: return "NO_MEMORY";
    case NOT_IMPLEMENTED: return "NOT_IMPLEMENTED";
    case INTERNAL_ERROR: return "INTERNAL_ERROR";
    case FILE_ERROR: return "FILE_ERROR";
    case NOT_SUPPORTED: return "NOT_SUPPORTED";
    case BAD_STATE: return "BAD_STATE";
    case NO_SENSE: return "NO_SENSE";
    // Positive values land here too, since only zero and the negative codes have names.
    default: return "UKNOWN_ERROR_CODE";
  }
}

namespace vl {
namespace detail {

void ThrowRaxFailure(int code, const char* call, const char* function, int line,
                     const std::string* extra) {
  std::ostringstream message;
  message << "Call of [" << call << "] "
          << "from [" << function << ":" << line << "] "
          << "failed with error " << RaxErrToString(code);
  if (extra) message << ". " << "Extra info: " << *extra;
  throw std::runtime_error(message.str());
}

}  // namespace detail
}  // namespace vl
