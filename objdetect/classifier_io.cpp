// Readers and writers of rectangles and intervals in JSON and message form.
#include <cmath>
#include <cstdint>
#include <limits>

#include "objdetect/detail/classifier_support.h"

namespace objed {

int32_t RoundHalfAwayFromZero(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::trunc(v >= 0.0 ? v + 0.5 : v - 0.5);
  // Both bounds are exact in a double.
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

float NarrowToFloat(double v) {
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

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

pb::objed::Rect RectToProtobuf(const vl::rect2<int>& rect) {
  pb::objed::Rect message;
  message.set_x(rect.x);
  message.set_y(rect.y);
  message.set_width(rect.width);
  message.set_height(rect.height);
  return message;
}

pb::objed::Rect RealRectToProtobuf(const vl::rect2<double>& rect) {
  pb::objed::Rect message;
  message.set_x(rect.x);
  message.set_y(rect.y);
  message.set_width(rect.width);
  message.set_height(rect.height);
  return message;
}

vl::rect2<int> RectFromProtobuf(const pb::objed::Rect& rect) {
  return vl::rect2<int>(RoundHalfAwayFromZero(rect.x()), RoundHalfAwayFromZero(rect.y()),
                        RoundHalfAwayFromZero(rect.width()), RoundHalfAwayFromZero(rect.height()));
}

vl::rect2<double> RealRectFromProtobuf(const pb::objed::Rect& rect) {
  return vl::rect2<double>(rect.x(), rect.y(), rect.width(), rect.height());
}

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

Interval IntervalFromProtobuf(const pb::objed::Interval& interval) {
  return Interval{RoundHalfAwayFromZero(interval.min()), RoundHalfAwayFromZero(interval.max())};
}

}  // namespace objed
