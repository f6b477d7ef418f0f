#include "foundation/config_number.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace vl {
namespace yajl {

void FailConfigNumber(const std::string& key, double value) {
  // The shortest text that reads back as the same double: every digit that
  // matters (2147483648 does not become 2.14748e+09 beside a limit of
  // 2147483647) and none that does not (5.2e+112, not 5.2000000000000001e+112).
  // to_chars ignores the locale, which a host program may have set.
  char text[32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  throw std::invalid_argument("invalid " + key + ": " + std::string(text, written.ptr));
}

}  // namespace yajl
}  // namespace vl
