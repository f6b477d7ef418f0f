// The guard that the public interface puts between a caller's buffer and
// the image library: a buffer comes with its size, and nothing may read
// outside it. The Image constructor and the sessions' snapshot frame both
// describe a caller's buffer and check it here.
#pragma once

#include <cstdint>
#include <string>

struct RaxImg;

namespace vl {
namespace zorvek {

// Checks `picture`, the library's description of a caller's buffer of
// `size` bytes that starts at `picture.pScan0`, before anything reads it.
// Throws std::invalid_argument, its text starting with `context` + ": ":
// - "bad input data format: negative stride <stride>" for a negative
//   stride: the library would read the rows below row 0's address, before
//   the buffer the size describes;
// - "buffer of <size> bytes is smaller than the <n> bytes the picture spans"
//   when (height - 1) * stride + one row of pixels exceeds `size`.
// A description the library itself refuses (a stride shorter than a row of
// several, an invalid header) and a picture without pixels pass: the
// library's own error is the one reported when it is used.
void CheckBufferHoldsPicture(const ::RaxImg& picture, uint32_t size, const char* context);

// The cause CheckBufferHoldsPicture would throw for, without the context
// ("bad input data format: negative stride -288", "buffer of ..."), or the
// empty text when it would pass: for a caller that reports refusals in its
// own words and error type.
std::string PictureBufferFault(const ::RaxImg& picture, uint32_t size);

}  // namespace zorvek
}  // namespace vl
