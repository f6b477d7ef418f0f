// The text of what a call throws, for tests that compare error messages.
#pragma once

#include <exception>
#include <string>

namespace zv_test {

// The message of what `call` throws as E; "(no error)" when it returns.
// Anything else it throws passes on, so a wrong exception type fails the test.
template <class E = std::exception, class Fn>
std::string ErrorOf(Fn&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace zv_test
