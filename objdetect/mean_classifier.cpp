// The mean classifier: the window's mean in each of several processed
// images must lie inside its interval.
#include <memory>
#include <utility>

#include "objdetect/detail/classifiers.h"

namespace objed {

// Each meanList entry pairs one interval with the name of the processed image whose integral it
// tests; the entries keep the list's order. If Acceptable refuses the sizes or the entry count,
// null is returned and the unique_ptr frees the half-built classifier.
Classifier* MeanClassifier::FromJson(const Json::Value& node) {
  auto made = std::make_unique<MeanClassifier>(node["width"].asInt(), node["height"].asInt());
  const Json::Value& list = node["meanList"];
  if (list.isArray()) {
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      made->intervals_.push_back(ReadIntervalFromJson(list[i]));
      made->preprocs_.push_back(list[i]["preproc"].asString());
    }
  }
  if (!Acceptable(made->width_, made->height_, made->intervals_.size())) return nullptr;
  return made.release();
}

Classifier* MeanClassifier::FromProtobuf(const pb::objed::Classifier& message) {
  // Refusing fewer preproc names than intervals keeps preproc(i) valid in the loop below; extra
  // names are ignored.
  if (message.preproc_size() < message.intervals_size()) return nullptr;
  if (!Acceptable(message.width(), message.height(), message.intervals_size())) return nullptr;
  auto made = std::make_unique<MeanClassifier>(message.width(), message.height());
  for (int i = 0; i < message.intervals_size(); ++i) {
    made->intervals_.push_back(IntervalFromProtobuf(message.intervals(i)));
    made->preprocs_.push_back(message.preproc(i));
  }
  return made.release();
}

// Any earlier binding is dropped first, so a null pool leaves no images and returns false. Each
// pointer the pool gives stays valid for the pool's lifetime and is refreshed by every SetImage.
bool MeanClassifier::Prepare(ImagePool* pool) {
  images_.clear();
  if (pool == nullptr) return false;
  for (const std::string& name : preprocs_) images_.push_back(pool->GetIntegralImage(name));
  return true;
}

// An integral without pixels means its processed image could not be computed for this picture, so
// evaluation is refused rather than reading sums of the wrong size.
bool MeanClassifier::Readable() const {
  for (const RaxImg* image : images_)
    if (image->pScan0 == nullptr || image->width < 1 || image->height < 1) return false;
  return true;
}

float MeanClassifier::Score(int x, int y) const {
  // Centres the window on (x, y): width 5 gives left = x - 2, and width 4 gives left = x - 2.
  const int64_t left = static_cast<int64_t>(x) - width_ / 2;
  const int64_t top = static_cast<int64_t>(y) - height_ / 2;
  // The area is positive whenever there are entries (the loaders refuse
  // anything else); in 64 bits it cannot overflow, and the quotient of a
  // 32-bit sum by it is the signed truncating mean.
  const int64_t area = static_cast<int64_t>(width_) * height_;
  for (size_t i = 0; i < images_.size(); ++i) {
    const int32_t sum = static_cast<int32_t>(RectSum(images_[i], left, top, width_, height_));
    // For example, a 4 x 2 window has area 8, so a sum of 1000 gives a mean of 125, and a sum of
    // -7 truncates to 0.
    const int64_t mean = sum / area;
    if (mean < intervals_[i].min || mean > intervals_[i].max) return -1.0f;
  }
  return 1.0f;
}

bool MeanClassifier::Evaluate(float* score, int x, int y) {
  if (!Readable()) return false;
  *score = Score(x, y);
  return true;
}

bool MeanClassifier::EvaluateBatch(Candidate* begin, Candidate* end, int mode) {
  if (!Readable()) return false;
  for (Candidate* c = begin; c != end; ++c) FoldScore(&c->score, Score(c->x, c->y), mode);
  return true;
}

bool MeanClassifier::EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end,
                                    Candidate* begin2, Candidate*& end2, int mode) {
  if (!Readable()) return false;
  // Each block holds four horizontal neighbours, (x, y) through (x + 3, y). The loose candidates
  // in begin2..end2 are scored afterwards.
  for (CandidateBlock* b = begin; b != end; ++b)
    for (int i = 0; i < 4; ++i) FoldScore(&b->score[i], Score(b->x + i, b->y), mode);
  return EvaluateBatch(begin2, end2, mode);
}

Json::Value MeanClassifier::ToJson() const {
  Json::Value node(Json::objectValue);
  node["type"] = GetType();
  node["width"] = width_;
  node["height"] = height_;
  Json::Value list(Json::arrayValue);
  for (size_t i = 0; i < intervals_.size(); ++i) {
    Json::Value entry = WriteIntervalToJson(intervals_[i]);
    entry["preproc"] = preprocs_[i];
    list.append(std::move(entry));
  }
  node["meanList"] = std::move(list);
  return node;
}

pb::objed::Classifier MeanClassifier::ToProtobuf() const {
  pb::objed::Classifier message;
  message.set_type(GetType());
  message.set_width(width_);
  message.set_height(height_);
  for (size_t i = 0; i < intervals_.size(); ++i) {
    // Names and intervals are written at the same index, which keeps the pairing FromProtobuf
    // expects.
    message.add_preproc(preprocs_[i]);
    *message.add_intervals() = IntervalToProtobuf(intervals_[i]);
  }
  return message;
}

// Only the configuration is copied, not the bound images. The clone reads nothing from any pool
// until Prepare binds it.
Classifier* MeanClassifier::Clone() const {
  auto copy = new MeanClassifier(width_, height_);
  copy->intervals_ = intervals_;
  copy->preprocs_ = preprocs_;
  return copy;
}

}  // namespace objed
