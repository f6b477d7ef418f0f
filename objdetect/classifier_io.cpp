// Readers and writers of rectangles and intervals in JSON and message form.
#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/rounding.h"
#include "objdetect/detail/classifier_support.h"

namespace objed {

// Doubles beyond the float range become infinity of their sign instead of going through an
// out-of-range conversion; for example, 1e39 gives +infinity, while NaN passes through unchanged.
float NarrowToFloat(double v) {
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// A missing key reads as 0, since the JSON library gives 0 for a null value.
vl::rect2<int> ReadRectFromJson(const Json::Value& node) {
  return vl::rect2<int>(node["x"].asInt(), node["y"].asInt(), node["width"].asInt(),
                        node["height"].asInt());
}

vl::rect2<double> ReadRealRectFromJson(const Json::Value& node) {
  return vl::rect2<double>(node["x"].asDouble(), node["y"].asDouble(), node["width"].asDouble(),
                           node["height"].asDouble());
}

Json::Value WriteRectToJson(const vl::rect2<int>& rect) {
  Json::Value node(Json::objectValue);
  node["x"] = rect.x;
  node["y"] = rect.y;
  node["width"] = rect.width;
  node["height"] = rect.height;
  return node;
}

Json::Value WriteRealRectToJson(const vl::rect2<double>& rect) {
  Json::Value node(Json::objectValue);
  node["x"] = rect.x;
  node["y"] = rect.y;
  node["width"] = rect.width;
  node["height"] = rect.height;
  return node;
}

// The message holds doubles, so every int written here reads back unchanged through
// RectFromProtobuf.
pb::objed::Rect RectToProtobuf(const vl::rect2<int>& rect) {
  pb::objed::Rect message;
  message.set_x(rect.x);
  message.set_y(rect.y);
  message.set_width(rect.width);
  message.set_height(rect.height);
  return message;
}

// Integer and real rectangles share this one message type; reading the real form back as an
// integer rectangle rounds each field.
pb::objed::Rect RealRectToProtobuf(const vl::rect2<double>& rect) {
  pb::objed::Rect message;
  message.set_x(rect.x);
  message.set_y(rect.y);
  message.set_width(rect.width);
  message.set_height(rect.height);
  return message;
}

vl::rect2<int> RectFromProtobuf(const pb::objed::Rect& rect) {
  // Halves away from zero; values beyond int32 saturate and NaN gives 0,
  // since a message may hold any double.
  using vl::utils::RoundToInt32;
  return vl::rect2<int>(RoundToInt32(rect.x()), RoundToInt32(rect.y()), RoundToInt32(rect.width()),
                        RoundToInt32(rect.height()));
}

// No rounding here: fractional fields are kept as stored.
vl::rect2<double> RealRectFromProtobuf(const pb::objed::Rect& rect) {
  return vl::rect2<double>(rect.x(), rect.y(), rect.width(), rect.height());
}

// Missing bounds read as 0, and min is not checked against max.
Interval ReadIntervalFromJson(const Json::Value& node) {
  return Interval{node["min"].asInt(), node["max"].asInt()};
}

Json::Value WriteIntervalToJson(const Interval& interval) {
  Json::Value node(Json::objectValue);
  node["min"] = interval.min;
  node["max"] = interval.max;
  return node;
}

pb::objed::Interval IntervalToProtobuf(const Interval& interval) {
  pb::objed::Interval message;
  message.set_min(interval.min);
  message.set_max(interval.max);
  return message;
}

// Bounds are rounded as in RectFromProtobuf, half away from zero with saturation, so a fractional
// stored bound lands on the nearer integer.
Interval IntervalFromProtobuf(const pb::objed::Interval& interval) {
  return Interval{vl::utils::RoundToInt32(interval.min()), vl::utils::RoundToInt32(interval.max())};
}

}  // namespace objed
