// The region classifier: a window passes by its place in the picture.
#include "objdetect/detail/classifiers.h"

namespace objed {

namespace {

// The index k ties each key and tag to the same region, in the same order used by every reader and
// writer below.
const char* const kRegionKeys[5] = {"objectRoi", "leftBorderRoi", "topBorderRoi",
                                    "rightBorderRoi", "bottomBorderRoi"};
const char* const kRegionTags[5] = {"o", "l", "t", "r", "b"};

// All four edges count as inside.
inline bool Holds(const vl::rect2<double>& r, double x, double y) {
  return r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height;
}

}  // namespace

// A region missing from the node keeps the value the constructor gave it.
Classifier* RoiClassifier::FromJson(const Json::Value& node) {
  auto made = std::make_unique<RoiClassifier>(node["width"].asInt(), node["height"].asInt());
  vl::rect2<double>* regions[5] = {&made->objectRoi_, &made->leftBorderRoi_,
                                   &made->topBorderRoi_, &made->rightBorderRoi_,
                                   &made->bottomBorderRoi_};
  for (int k = 0; k < 5; ++k)
    if (node.isMember(kRegionKeys[k])) *regions[k] = ReadRealRectFromJson(node[kRegionKeys[k]]);
  return made.release();
}

Classifier* RoiClassifier::FromProtobuf(const pb::objed::Classifier& message) {
  // Every rectangle needs a tag. Extra tags are ignored, a rectangle with an unknown tag is
  // dropped, and for a repeated tag the last rectangle wins.
  if (message.tags_size() < message.rects_size()) return nullptr;
  auto made = std::make_unique<RoiClassifier>(message.width(), message.height());
  vl::rect2<double>* regions[5] = {&made->objectRoi_, &made->leftBorderRoi_,
                                   &made->topBorderRoi_, &made->rightBorderRoi_,
                                   &made->bottomBorderRoi_};
  for (int i = 0; i < message.rects_size(); ++i) {
    for (int k = 0; k < 5; ++k) {
      if (message.tags(i) == kRegionTags[k]) *regions[k] = RealRectFromProtobuf(message.rects(i));
    }
  }
  return made.release();
}

// Caches the pool's source image. Every evaluation method returns false until this has succeeded.
bool RoiClassifier::Prepare(ImagePool* pool) {
  source_ = pool != nullptr ? pool->GetSourceImage() : nullptr;
  return source_ != nullptr;
}

float RoiClassifier::Score(int x, int y) const {
  const int W = source_->width;
  const int H = source_->height;
  // Without a picture every fraction would be infinite or undefined.
  if (W <= 0 || H <= 0) return -1.0f;
  const double x0 = static_cast<double>(static_cast<int64_t>(x) - width_ / 2) / W;
  const double y0 = static_cast<double>(static_cast<int64_t>(y) - height_ / 2) / H;
  const double rw = static_cast<double>(width_) / W;
  const double rh = static_cast<double>(height_) / H;
  const double x1 = x0 + rw;
  const double y1 = y0 + rh;
  const double cx = rw * 0.5 + x0;
  const double cy = rh * 0.5 + y0;
  const vl::rect2<double>& o = objectRoi_;
  // The whole window must lie inside the object region, and each edge's midpoint must lie in that
  // edge's border region.
  const bool inside = x0 >= o.x && y0 >= o.y && x1 <= o.x + o.width && y1 <= o.y + o.height;
  const bool pass = inside && Holds(leftBorderRoi_, x0, cy) && Holds(topBorderRoi_, cx, y0) &&
                    Holds(rightBorderRoi_, x1, cy) && Holds(bottomBorderRoi_, cx, y1);
  return pass ? 1.0f : -1.0f;
}

bool RoiClassifier::Evaluate(float* score, int x, int y) {
  if (source_ == nullptr) return false;
  *score = Score(x, y);
  return true;
}

bool RoiClassifier::EvaluateBatch(Candidate* begin, Candidate* end, int mode) {
  if (source_ == nullptr) return false;
  for (Candidate* c = begin; c != end; ++c) FoldScore(&c->score, Score(c->x, c->y), mode);
  return true;
}

bool RoiClassifier::EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end,
                                   Candidate* begin2, Candidate*& end2, int mode) {
  if (source_ == nullptr) return false;
  for (CandidateBlock* b = begin; b != end; ++b)
    for (int i = 0; i < 4; ++i) FoldScore(&b->score[i], Score(b->x + i, b->y), mode);
  return EvaluateBatch(begin2, end2, mode);
}

Json::Value RoiClassifier::ToJson() const {
  Json::Value node(Json::objectValue);
  node["type"] = GetType();
  node["width"] = width_;
  node["height"] = height_;
  const vl::rect2<double>* regions[5] = {&objectRoi_, &leftBorderRoi_, &topBorderRoi_,
                                         &rightBorderRoi_, &bottomBorderRoi_};
  // All five regions are always written, so reading the node back restores every one.
  for (int k = 0; k < 5; ++k) node[kRegionKeys[k]] = WriteRealRectToJson(*regions[k]);
  return node;
}

pb::objed::Classifier RoiClassifier::ToProtobuf() const {
  pb::objed::Classifier message;
  message.set_type(GetType());
  message.set_width(width_);
  message.set_height(height_);
  const vl::rect2<double>* regions[5] = {&objectRoi_, &leftBorderRoi_, &topBorderRoi_,
                                         &rightBorderRoi_, &bottomBorderRoi_};
  for (int k = 0; k < 5; ++k) {
    *message.add_rects() = RealRectToProtobuf(*regions[k]);
    message.add_tags(kRegionTags[k]);
  }
  return message;
}

// The cached source image is not copied, so a clone must be prepared before it can evaluate.
Classifier* RoiClassifier::Clone() const {
  auto copy = new RoiClassifier(width_, height_);
  copy->objectRoi_ = objectRoi_;
  copy->leftBorderRoi_ = leftBorderRoi_;
  copy->topBorderRoi_ = topBorderRoi_;
  copy->rightBorderRoi_ = rightBorderRoi_;
  copy->bottomBorderRoi_ = bottomBorderRoi_;
  return copy;
}

}  // namespace objed
