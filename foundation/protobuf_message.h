// Reading one protobuf message from a buffer that holds it whole: model files,
// classifier files and dictionaries read from bundles.
//
// Header-only, so the foundation library itself does not link protobuf: only
// the modules that include this already link protobuf-lite for their messages.
#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace vl {
namespace utils {

// Parses the `size` bytes at `data` as exactly one message into `message`,
// which is cleared first. True only when:
//   - the bytes end where the message ends: nothing cut off, no trailing zero
//     byte or end-group tag after it;
//   - every required field is present (protobuf's own log line for a missing
//     one is not written);
//   - nothing nests deeper than `recursion_limit` levels below the message
//     (sub-messages and groups, unknown ones included). Protobuf's own limit,
//     the default, is also the most this allows.
// A string, bytes or unknown field whose length claims more than the buffer
// holds is refused without reserving memory for the claim, at the top and
// inside any sub-message that itself fits. Inside a sub-message that also
// claims more than the buffer holds, protobuf's parser still reserves up to
// 50 MB once before refusing: it checks a length against the enclosing
// message's claimed end only, and without the schema that claim cannot be
// checked beforehand. On false `message` holds whatever was read and is to
// be discarded. Inputs above INT_MAX bytes are refused.
inline bool ParseWholeProtobufMessage(
    const void* data, size_t size, google::protobuf::MessageLite* message,
    int recursion_limit = google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit()) {
  if (size > static_cast<size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(size);
  // A parse through a CodedInputStream reserves up to 50 MB for a string or
  // unknown field whose length is merely claimed, whatever limits the stream
  // has: its top level has no end but INT_MAX. The array form's top level
  // ends with the bytes. It takes no recursion limit, though: it applies
  // protobuf's own.
  if (!message->ParsePartialFromArray(data, n) || !message->IsInitialized()) return false;
  if (recursion_limit >= google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit())
    return true;
  // A stricter limit takes a second parse through a stream that honours it.
  // The first proved that every length on the way holds, so this one follows
  // the same fields and reserves nothing beyond the bytes.
  google::protobuf::io::CodedInputStream stream(static_cast<const uint8_t*>(data), n);
  stream.SetRecursionLimit(recursion_limit);
  return message->ParsePartialFromCodedStream(&stream) && stream.ConsumedEntireMessage() &&
         stream.CurrentPosition() == n;
}

}  // namespace utils
}  // namespace vl
