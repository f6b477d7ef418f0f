// Helpers of the matching tests: configuration files held in memory or in a
// zip bundle, and small synthetic pictures with corners and blobs.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "tests/support/test_image.h"

namespace zv_test {

// Files held in memory, by exact name.
class MemoryLoader : public vl::utils::AbstractFileLoader {
 public:
  explicit MemoryLoader(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::string GetTextFileContent(const std::string& path) const override { return Read(path); }
  std::string GetBinaryFileContent(const std::string& path) const override { return Read(path); }

 private:
  std::string Read(const std::string& path) const {
    const auto it = files_.find(path);
    if (it == files_.end()) throw std::runtime_error("Failed to load " + path);
    return it->second;
  }
  std::map<std::string, std::string> files_;
};

// A path to `name` in a loader that holds the given files.
inline vl::utils::FilePath MemoryPath(const std::string& name,
                                      std::map<std::string, std::string> files) {
  return vl::utils::FilePath(std::make_shared<MemoryLoader>(std::move(files)), name);
}
inline vl::utils::FilePath MemoryFile(const std::string& name, const std::string& text) {
  return MemoryPath(name, {{name, text}});
}

// A zip archive of the given members, written by libzip into memory.
inline std::string BuildZip(const std::map<std::string, std::string>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  zip_source_keep(buffer);
  for (const auto& m : members) {
    zip_source_t* data = zip_source_buffer(archive, m.second.data(), m.second.size(), 0);
    EXPECT_GE(zip_file_add(archive, m.first.c_str(), data, ZIP_FL_ENC_UTF_8), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::string bytes;
  zip_stat_t stat;
  EXPECT_EQ(zip_source_stat(buffer, &stat), 0);
  EXPECT_EQ(zip_source_open(buffer), 0);
  bytes.resize(stat.size);
  EXPECT_EQ(zip_source_read(buffer, &bytes[0], stat.size), static_cast<zip_int64_t>(stat.size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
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
