// What the classifier classes share inside the module: creation by type
// name, the origin of a JSON node (for child files), message parsing, the
// rectangle and interval readers and writers, score folding and integral
// image reads.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "objdetect/classifier.h"
#include "objdetect/proto/classifier.pb.h"
#include "objdetect/proto/objedutils.pb.h"

namespace objed {

// Where a JSON node was read: the folder its child file names resolve
// against, how many child files were opened on the way to it, and the
// budget of child files left to the whole load. The budget is shared by
// copies, so a file that names another twice at every level cannot make a
// load open exponentially many files.
struct JsonOrigin {
  // A fresh load from a file in `folder`: depth 0, the whole budget.
  explicit JsonOrigin(const vl::utils::FilePath& folder);
  JsonOrigin(const vl::utils::FilePath& folder, int depth, std::shared_ptr<int> files_left)
      : folder(folder), depth(depth), files_left(std::move(files_left)) {}

  vl::utils::FilePath folder;
  int depth;
  std::shared_ptr<int> files_left;
};

// Child files nested deeper than this give null, so a file that names
// itself ends.
constexpr int kMaxChildFileDepth = 64;
// Child files that one load may open in all.
constexpr int kMaxChildFiles = 1024;

// Null for an empty node (null, [] or {}), a node that is not an object, a
// missing "type" or an unknown type name; otherwise the class of that type
// built from the node. Wrongly typed keys throw the JSON library's errors.
Classifier* CreateClassifierFromJson(const Json::Value& node, const JsonOrigin& origin);
// A string node names a JSON file, resolved against origin.folder through
// its loader; anything else is created inline.
Classifier* CreateClassifierFromJsonOrPath(const Json::Value& node, const JsonOrigin& origin);
// Reads and parses the file `name` relative to origin.folder; null when the
// depth or the budget is used up or the file cannot be read or parsed. A
// file whose whole content is a string names a further file.
Classifier* LoadClassifierFromJsonFile(const std::string& name, const JsonOrigin& origin);
// The class of the message's type built from it; null for an unknown type
// or a message the class refuses.
Classifier* CreateClassifierFromProtobuf(const pb::objed::Classifier& message);

// Parses JSON text with comments allowed. A document that does not parse
// completely leaves the tree read so far in root. Throws (std::exception)
// only when the parser gives up, e.g. on nesting beyond its limit.
void ParseJsonText(const std::string& text, Json::Value* root);
// Parses one whole message: at most the bundle's nesting limit
// (vl::utils::kBundleMessageDepthLimit), input consumed to its end, every
// required field present.
bool ParseClassifierMessage(const std::string& bytes, pb::objed::Classifier* message);

// True for the fourteen type names.
bool IsClassifierTypeName(const std::string& type);

// A closed range of integers.
struct Interval {
  int32_t min;
  int32_t max;
};

vl::rect2<int> ReadRectFromJson(const Json::Value& node);
vl::rect2<double> ReadRealRectFromJson(const Json::Value& node);
Json::Value WriteRectToJson(const vl::rect2<int>& rect);
Json::Value WriteRealRectToJson(const vl::rect2<double>& rect);
pb::objed::Rect RectToProtobuf(const vl::rect2<int>& rect);
pb::objed::Rect RealRectToProtobuf(const vl::rect2<double>& rect);
vl::rect2<int> RectFromProtobuf(const pb::objed::Rect& rect);
vl::rect2<double> RealRectFromProtobuf(const pb::objed::Rect& rect);
Interval ReadIntervalFromJson(const Json::Value& node);
Json::Value WriteIntervalToJson(const Interval& interval);
pb::objed::Interval IntervalToProtobuf(const Interval& interval);
Interval IntervalFromProtobuf(const pb::objed::Interval& interval);

// A double narrowed to float; magnitudes beyond the float range become
// infinities (a plain conversion would be undefined there).
float NarrowToFloat(double v);

// Folds a new score s into a stored score by the combine mode.
inline void FoldScore(float* stored, float s, int mode) {
  if (mode == SCORE_ADD)
    *stored += s;
  else if (mode == SCORE_MAX) {
    if (s > *stored) *stored = s;
  } else {
    *stored = s;
  }
}

// Element (u, v) of a one-channel 32-bit integral image, as unsigned so
// that sums of corners wrap.
inline uint32_t IntegralAt(const RaxImg* img, int64_t u, int64_t v) {
  return reinterpret_cast<const uint32_t*>(img->pScan0 + v * img->stride)[u];
}

// The sum of the rectangle (x, y, w, h) from the integral image, wrapping.
inline uint32_t RectSum(const RaxImg* img, int64_t x, int64_t y, int64_t w, int64_t h) {
  return IntegralAt(img, x, y) - IntegralAt(img, x, y + h) - IntegralAt(img, x + w, y) +
         IntegralAt(img, x + w, y + h);
}

}  // namespace objed
