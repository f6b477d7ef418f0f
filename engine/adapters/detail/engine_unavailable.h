// The answer of an adapter whose recognition engine is not part of this
// build yet.
#pragma once

#include "engine/api/engine_description.h"

namespace vl {
namespace zorvek {
namespace detail {

// Throws std::runtime_error "Engine <name> of type '<type>' is not available".
[[noreturn]] void ThrowEngineUnavailable(const EngineDescription& description);

}  // namespace detail
}  // namespace zorvek
}  // namespace vl
