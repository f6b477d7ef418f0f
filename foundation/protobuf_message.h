// Reading one protobuf message from a buffer that holds it whole: model files,
// classifier files and dictionaries read from bundles.
//
// The parse itself is inline, so the foundation library does not link
// protobuf: only the modules that include this header, which link
// protobuf-lite for their messages anyway.
#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/detail/wire_lengths.h"

namespace vl {
namespace utils {

// The nesting that messages read from a configuration bundle may have below
// the top message: stricter than protobuf's own default of 100.
constexpr int kBundleMessageDepthLimit = 64;

// Parses the `size` bytes at `data` as exactly one message into `message`.
// True only when:
//   - the bytes end where the message ends: nothing cut off, no trailing zero
//     byte or end-group tag after it;
//   - every required field is present (protobuf's own log line for a missing
//     one is not written);
//   - nothing nests deeper than `recursion_limit` levels below the message
//     (sub-messages and groups, unknown ones included). Protobuf's own limit,
//     the default, is also the most this allows.
// A field whose length claims more than the message holding it has is
// refused before the parse, so nothing is reserved for the claim. So is a
// message with more than a few thousand distinct field paths (real files
// have dozens). On false `message` holds nothing or whatever was read, and
// is to be discarded. Inputs above INT_MAX bytes are refused.
inline bool ParseWholeProtobufMessage(const void* data, size_t size,
                                      google::protobuf::MessageLite* message,
                                      int recursion_limit = kBundleMessageDepthLimit) {
  if (size > static_cast<size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(size);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const int limit =
      std::min(recursion_limit, google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit());
  // Protobuf's parser checks a length against the end of the message that
  // holds it, but a sub-message's own end is taken as claimed, not checked
  // against its parent's: a string inside a sub-message claiming more than
  // the file holds gets up to 50 MB reserved before the parse fails (at the
  // top level too, through a CodedInputStream). So every length is checked
  // against its parent first; which fields are sub-messages, the message's
  // own parser answers on tiny probes.
  std::unique_ptr<google::protobuf::MessageLite> probe(message->New());
  const auto parses = [&probe](const std::string& b) { return probe->ParsePartialFromString(b); };
  if (!detail::WireLengthsHold(bytes, size, limit, parses)) {
    message->Clear();
    return false;
  }
  google::protobuf::io::CodedInputStream stream(bytes, n);
  stream.SetTotalBytesLimit(INT_MAX);
  stream.SetRecursionLimit(limit);
  return message->ParsePartialFromCodedStream(&stream) && stream.ConsumedEntireMessage() &&
         stream.CurrentPosition() == n && message->IsInitialized();
}

}  // namespace utils
}  // namespace vl
