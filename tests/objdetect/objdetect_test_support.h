// Helpers of the classifier tests: temporary folders, zip bundles built in
// memory, hand-written message bytes and JSON text.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_path.h"
#include "objdetect/classifier.h"
#include "tests/support/zip_bundle.h"

namespace objdetect_test {

// A folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "objdetect_XXXXXX").string();
    path_ = mkdtemp(&pattern[0]) ? pattern : std::string();
    EXPECT_FALSE(path_.empty());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Writes a file below the folder, creating its folders.
  void Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path p = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  vl::utils::FilePath File(const std::string& name) const {
    return vl::utils::FilePath(new vl::utils::FileLoader(), path_ + "/" + name);
  }

 private:
  std::string path_;
};

// Runs in another working directory for its lifetime.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Zip bundles built in memory.
using zv_test::BuildZip;

// Protocol-buffer wire encoding by hand, so tests state the exact bytes.
namespace wire {
inline std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
inline std::string Tag(int field, int wireType) { return Varint((uint64_t(field) << 3) | wireType); }
inline std::string Int(int field, int64_t v) { return Tag(field, 0) + Varint(static_cast<uint64_t>(v)); }
inline std::string Bytes(int field, const std::string& payload) {
  return Tag(field, 2) + Varint(payload.size()) + payload;
}
inline std::string RawDouble(double v) {
  std::string out(8, '\0');
  std::memcpy(&out[0], &v, 8);
  return out;
}
inline std::string Double(int field, double v) { return Tag(field, 1) + RawDouble(v); }
inline std::string PackedDoubles(int field, const std::vector<double>& values) {
  std::string payload;
  for (double v : values) payload += RawDouble(v);
  return Bytes(field, payload);
}
// The fields every classifier message needs.
inline std::string Header(const std::string& type, int width, int height) {
  return Bytes(1, type) + Int(2, width) + Int(3, height);
}
inline std::string Rect(double x, double y, double w, double h) {
  return Double(1, x) + Double(2, y) + Double(3, w) + Double(4, h);
}
inline std::string Interval(double min, double max) { return Double(1, min) + Double(2, max); }
}  // namespace wire

// Parses JSON text written in a test.
inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
  return root;
}

inline std::string JsonText(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, v);
}

// Owns a classifier tree for the length of a test.
struct Owned {
  objed::Classifier* c = nullptr;
  explicit Owned(objed::Classifier* p) : c(p) {}
  ~Owned() { objed::DestroyClassifier(c); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  objed::Classifier* operator->() const { return c; }
  objed::Classifier* get() const { return c; }
};

}  // namespace objdetect_test
