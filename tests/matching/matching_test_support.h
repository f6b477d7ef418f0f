// Helpers of the matching tests: configuration files held in memory or in a
// zip bundle, and small synthetic pictures with corners and blobs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"
#include "tests/support/zip_bundle.h"

namespace zv_test {

// A path to `name` in a loader that holds just that one file.
inline vl::utils::FilePath MemoryFile(const std::string& name, const std::string& text) {
  return Files({{name, text}}, name);
}

// A grey picture of `background` with `count` filled rectangles of random
// size (2..maxSide), place and level, drawn from a fixed seed: corners and
// blobs for every detector.
inline TestImage Scene(int width, int height, int count, uint32_t seed, int pad = 3,
                       int maxSide = 12, uint8_t background = 90) {
  TestImage t = TestImage::Filled(TYP_UINT8, width, height, 1, pad, background);
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    const int w = 2 + static_cast<int>(rng() % (maxSide - 1));
    const int h = 2 + static_cast<int>(rng() % (maxSide - 1));
    const int x0 = static_cast<int>(rng() % width), y0 = static_cast<int>(rng() % height);
    const uint8_t v = static_cast<uint8_t>(rng() % 256);
    for (int y = y0; y < std::min(height, y0 + h); ++y)
      for (int x = x0; x < std::min(width, x0 + w); ++x) t.Set<uint8_t>(x, y, 0, v);
  }
  return t;
}

}  // namespace zv_test
