/*
 * Throws std::runtime_error whose message reads "Engine <name> of type '<type>' is not available",
 * filled from the given engine description.
 */
#include "engine/adapters/detail/engine_unavailable.h"

#include <stdexcept>

namespace vl {
namespace zorvek {
namespace detail {

void ThrowEngineUnavailable(const EngineDescription& description) {
  throw std::runtime_error("Engine " + description.GetName() + " of type '" +
                           description.GetType() + "' is not available");
}

}  // namespace detail
}  // namespace zorvek
}  // namespace vl
