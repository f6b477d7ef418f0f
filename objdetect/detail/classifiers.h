// The classifier classes. Each is built by the factory through its FromJson
// and FromProtobuf functions, which return null for a description the class
// refuses, and by Clone.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "foundation/geo/geometry.h"
#include "objdetect/classifier.h"
#include "objdetect/detail/classifier_support.h"

namespace objed {

// Accepts a window (+1.0) when the mean of its pixels lies inside an
// interval, bounds included, in each of several processed images; else
// -1.0. Unprepared, or with no entries, it accepts every window.
class MeanClassifier : public Classifier {
 public:
  MeanClassifier(int width, int height) : width_(width), height_(height) {}

  // Null for a width or height of 0 or less with a non-empty list (the mean
  // would divide by the window's area), and for a message with fewer
  // preproc names than intervals.
  static Classifier* FromJson(const Json::Value& node);
  static Classifier* FromProtobuf(const pb::objed::Classifier& message);

  int GetWidth() const override { return width_; }
  int GetHeight() const override { return height_; }
  // Binds one integral image per entry; false only for a null pool.
  bool Prepare(ImagePool* pool) override;
  // False, writing nothing, when a bound integral image has no pixels (a
  // step the pool cannot compute, or no picture yet).
  bool Evaluate(float* score, int x, int y) override;
  bool EvaluateBatch(Candidate* begin, Candidate* end, int mode) override;
  bool EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                      Candidate*& end2, int mode) override;
  Json::Value ToJson() const override;
  pb::objed::Classifier ToProtobuf() const override;
  std::string GetType() const override { return "meanClassifier"; }
  Classifier* Clone() const override;

 private:
  static bool Acceptable(int width, int height, size_t entries) {
    return entries == 0 || (width > 0 && height > 0);
  }
  bool Readable() const;
  float Score(int x, int y) const;

  int32_t width_;
  int32_t height_;
  std::vector<Interval> intervals_;
  std::vector<std::string> preprocs_;
  std::vector<const RaxImg*> images_;
};

// Accepts a window by its place in the picture: the whole window inside an
// object region, and the midpoints of its left, top, right and bottom edges
// inside four border regions, all in fractions of the picture's size and
// bounds included. +1.0 or -1.0; a picture of size 0 gives -1.0.
class RoiClassifier : public Classifier {
 public:
  RoiClassifier(int width, int height) : width_(width), height_(height) {}

  // Null for a message with fewer tags than rectangles.
  static Classifier* FromJson(const Json::Value& node);
  static Classifier* FromProtobuf(const pb::objed::Classifier& message);

  int GetWidth() const override { return width_; }
  int GetHeight() const override { return height_; }
  // Binds the pool's copy of the picture; false for a null pool.
  bool Prepare(ImagePool* pool) override;
  // False, writing nothing, when unprepared.
  bool Evaluate(float* score, int x, int y) override;
  bool EvaluateBatch(Candidate* begin, Candidate* end, int mode) override;
  bool EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                      Candidate*& end2, int mode) override;
  Json::Value ToJson() const override;
  pb::objed::Classifier ToProtobuf() const override;
  std::string GetType() const override { return "roiClassifier"; }
  Classifier* Clone() const override;

 private:
  float Score(int x, int y) const;

  int32_t width_;
  int32_t height_;
  const RaxImg* source_ = nullptr;
  vl::rect2<double> objectRoi_{0.0, 0.0, 1.0, 1.0};
  vl::rect2<double> leftBorderRoi_{0.0, 0.0, 1.0, 1.0};
  vl::rect2<double> topBorderRoi_{0.0, 0.0, 1.0, 1.0};
  vl::rect2<double> rightBorderRoi_{0.0, 0.0, 1.0, 1.0};
  vl::rect2<double> bottomBorderRoi_{0.0, 0.0, 1.0, 1.0};
};

}  // namespace objed
