// The caller's buffer at the public snapshot call, accepted or refused, for
// a session of any adapter. Each buffer is allocated at exactly its size, so
// under the address sanitizer a read outside it, before or after, fails the
// test; a refusal must come before anything is read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/api/recognition_session.h"
#include "tests/support/error_of.h"

namespace zv_test {

struct BufferCase {
  const char* name;
  int width, height, stride, channels;
  uint32_t size;
  bool accepted;
};

// A 96 x 64 RGB picture, rows without gaps unless said otherwise. Every
// session takes stride 0 for rows without gaps, and a buffer that ends at
// the last row's last pixel, short of that row's padding.
inline const BufferCase kBufferCases[] = {
    {"exact size", 96, 64, 288, 3, 64 * 288, true},
    {"stride 0", 96, 64, 0, 3, 64 * 288, true},
    {"padded rows, the last one without its padding", 96, 64, 300, 3, 63 * 300 + 288, true},
    {"padded rows, one byte short", 96, 64, 300, 3, 63 * 300 + 287, false},
    {"one byte short", 96, 64, 288, 3, 64 * 288 - 1, false},
    // A host's own buffer starting at the data pointer, its size honest: the
    // rows of a negative stride would lie before it.
    {"negative stride", 96, 64, -288, 3, 64 * 288, false},
    {"stride shorter than a row", 96, 64, 200, 3, 64 * 288, false},
};

// Feeds every case to `session` in the four orientations: the accepted ones
// return, the refused ones throw.
inline void ExpectSnapshotBufferBounded(vl::zorvek::RecognitionSession& session) {
  for (const BufferCase& c : kBufferCases)
    for (int turns = 0; turns < 4; ++turns) {
      SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(turns));
      const auto buffer = std::make_unique<uint8_t[]>(c.size);
      for (uint32_t i = 0; i < c.size; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
      const std::string error = ErrorOf([&] {
        session.ProcessSnapshot(buffer.get(), c.size, c.width, c.height, c.stride, c.channels,
                                static_cast<vl::zorvek::ImageOrientation>(turns));
      });
      if (c.accepted)
        EXPECT_EQ(error, "(no error)");
      else
        EXPECT_NE(error, "(no error)");
    }
}

}  // namespace zv_test
