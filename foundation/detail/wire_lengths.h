// The length check behind ParseWholeProtobufMessage, kept free of protobuf
// itself: it walks the wire format and learns which fields hold sub-messages
// from the caller's parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vl {
namespace utils {
namespace detail {

// True when every field of the message in the `size` bytes at `data`, and of
// each sub-message down to `recursion_limit` levels, ends within the message
// that holds it, and the wire format is well formed as far as that shows.
// `parses` parses bytes as the top message and says whether that succeeded;
// it answers which fields hold sub-messages. False also when more than a few
// thousand distinct field paths would have to be looked up.
bool WireLengthsHold(const uint8_t* data, size_t size, int recursion_limit,
                     const std::function<bool(const std::string&)>& parses);

}  // namespace detail
}  // namespace utils
}  // namespace vl
