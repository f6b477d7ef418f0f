// The one error type that crosses the MRZ engine's public interface.
#pragma once

#include <string>
#include <utility>

// Every failure the engine reports to its callers carries one message and
// nothing else. It deliberately has no base class and no virtual functions:
// a handler for std::exception does not catch it, so callers cannot mistake
// an engine failure for one of their own. Thrown by value, caught by
// reference; callers read the message and rethrow their own error with a
// prefix of their choosing.
class MrzException {
 public:
  explicit MrzException(std::string message) : message_(std::move(message)) {}

  const std::string& GetMessage() const { return message_; }

 private:
  std::string message_;
};
