// Named debug and log channels. No channel is enabled in this build: callers
// test IsEnabled() before building names, drawing or saving, so none of that
// work is done and nothing is written anywhere.
#pragma once

#include <cstdint>
#include <string>

struct RaxImg;

namespace vl {

struct DebugColor {
  uint8_t red = 0, green = 0, blue = 0;
  DebugColor() = default;
  DebugColor(uint8_t, uint8_t, uint8_t) {}  // stored as zeros while channels are inert
};

class DebugChannel {
 public:
  explicit DebugChannel(const char* /*name*/) {}
  bool IsEnabled() const { return false; }

  void DrawRect(RaxImg*, int, int, int, int, DebugColor, int /*line_width*/) const {}
  void DrawSegment(RaxImg*, double, double, double, double, DebugColor, int) const {}
  void CopyPicture(RaxImg*, const RaxImg*) const {}
  void SaveImage(const RaxImg*, const std::string& /*file_name*/) const {}
  std::string GetContext(const std::string& /*key*/) const { return std::string(); }

 private:
  std::string text_;
};

}  // namespace vl
