// The classifier classes. Each is built by the factory through its FromJson
// and FromProtobuf functions, which return null for a description the class
// refuses, and by Clone.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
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

// ---------------------------------------------------------------------------
// Haar-like features: sums of one, two or three rectangles (offsets from the
// window's centre) of the integral image of one processed image. The
// decision is a stump (value0 when a threshold test holds, else value1) or
// a piecewise table: the feature mapped onto 0..255 reads bin
// (v * n) >> 8 of n bins. The six classes are one template.
// ---------------------------------------------------------------------------
enum class HaarKind { kStump, kPiecewise };

// Exact unsigned 32-bit division by a fixed divisor: a multiplier and a
// shift-and-flags byte (the layout of libdivide's divider).
struct HaarDivider {
  uint32_t magic;
  uint8_t more;
};

template <int N, HaarKind K>
class HaarClassifier : public Classifier {
 public:
  // A fresh object: no image, every divider the one for 1, area 0.
  HaarClassifier(int width, int height);

  // Null for an empty bins list, and for a message with fewer values (two
  // for a stump), rectangles or preproc names than the class reads.
  static Classifier* FromJson(const Json::Value& node);
  static Classifier* FromProtobuf(const pb::objed::Classifier& message);

  // Only growing is possible: factor >= 1.
  bool CanScale(double factor) const override;
  // Scales rectangles and window, truncating toward zero; the window stays
  // odd and grows until it holds every rectangle. False, nothing changed,
  // when the factor is refused or a scaled value does not fit an int32.
  bool Scale(double factor) override;
  int GetWidth() const override { return width_; }
  int GetHeight() const override { return height_; }
  // Rebuilds the divisors and binds the integral image of preproc; false
  // for a null pool.
  bool Prepare(ImagePool* pool) override;
  // The evaluation forms answer false, writing nothing, while the bound
  // integral image has no pixels (unprepared, no picture yet, or a step the
  // pool cannot compute). Every corner read must lie inside the image.
  bool Evaluate(float* score, int x, int y) override;
  bool EvaluateBatch(Candidate* begin, Candidate* end, int mode) override;
  // The two-rectangle normalised table takes its bin in integers here:
  // n * S0 / (S0 + S1 + 1), which can differ by one bin from Evaluate.
  bool EvaluateBatchFast(Candidate* begin, Candidate* end, int mode) override;
  // All four lanes of every block (flags are not read), four lanes at a
  // time; the same scores as Evaluate.
  bool EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                      Candidate*& end2, int mode) override;
  Json::Value ToJson() const override;
  pb::objed::Classifier ToProtobuf() const override;
  std::string GetType() const override;
  Classifier* Clone() const override;

 private:
  static constexpr bool kStump = K == HaarKind::kStump;

  void UpdateDividers();
  bool Readable() const;
  float Score(int x, int y) const;
  void ScoreLanes(int x, int y, float out[4]) const;

  const RaxImg* image_ = nullptr;
  int32_t width_;
  int32_t height_;
  std::string preproc_;
  vl::rect2<int> rects_[N];
  uint32_t areas_[N];
  HaarDivider dividers_[N];
  float value0_ = 0.0f;  // stumps
  float value1_ = 0.0f;
  int32_t threshold_ = 0;
  bool normalize_ = false;  // two and three rectangles
  std::vector<float> bins_;  // piecewise
};

using Haar1StumpClassifier = HaarClassifier<1, HaarKind::kStump>;
using Haar2StumpClassifier = HaarClassifier<2, HaarKind::kStump>;
using Haar3StumpClassifier = HaarClassifier<3, HaarKind::kStump>;
using Haar1PwClassifier = HaarClassifier<1, HaarKind::kPiecewise>;
using Haar2PwClassifier = HaarClassifier<2, HaarKind::kPiecewise>;
using Haar3PwClassifier = HaarClassifier<3, HaarKind::kPiecewise>;

// ---------------------------------------------------------------------------
// Composites: they read no pixels and combine their children's scores.
// Children are owned and destroyed with DestroyClassifier. Batch and block
// forms with SCORE_SET build the score in place (cascades, parallels and
// trees reorder the records); with another mode each record is scored on
// its own and folded into its stored score.
// ---------------------------------------------------------------------------

// The list composites' common part: window, ordered children, loading,
// preparing, writing and the folding of batch results.
class ListClassifier : public Classifier {
 public:
  ~ListClassifier() override;
  int GetWidth() const override { return width_; }
  int GetHeight() const override { return height_; }
  // Every child, in order, without stopping at a failure.
  bool Prepare(ImagePool* pool) override;
  Json::Value ToJson() const override;
  pb::objed::Classifier ToProtobuf() const override;
  bool EvaluateBatch(Candidate* begin, Candidate* end, int mode) override;
  bool EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                      Candidate*& end2, int mode) override;

  const std::vector<Classifier*>& children() const { return children_; }

 protected:
  ListClassifier(int width, int height) : width_(width), height_(height) {}
  // Children of "clList" (inline or files) and, with alphas, their weights
  // from "alphaList"; a child that cannot be built is skipped with its
  // weight.
  void LoadJson(const Json::Value& node, const JsonOrigin& origin, std::vector<float>* alphas);
  // False when alphas are asked for and the message has fewer values than
  // children.
  bool LoadMessage(const pb::objed::Classifier& message, std::vector<float>* alphas);
  void CloneChildrenInto(ListClassifier* copy) const;
  // The factories and copy of a list class without weights of its own.
  template <class List>
  static Classifier* MakeFromJson(const Json::Value& node, const JsonOrigin& origin) {
    auto made = std::make_unique<List>(node["width"].asInt(), node["height"].asInt());
    made->LoadJson(node, origin, nullptr);
    return made.release();
  }
  template <class List>
  static Classifier* MakeFromProtobuf(const pb::objed::Classifier& message) {
    auto made = std::make_unique<List>(message.width(), message.height());
    made->LoadMessage(message, nullptr);
    return made.release();
  }
  template <class List>
  Classifier* CloneAs() const {
    auto copy = new List(width_, height_);
    CloneChildrenInto(copy);
    return copy;
  }
  // Weights to write, if any.
  virtual const std::vector<float>* Weights() const { return nullptr; }
  // Whether the class has its own batch and block forms.
  virtual bool HasBatchForms() const { return true; }
  // The SCORE_SET forms.
  virtual bool BatchSet(Candidate* begin, Candidate* end) = 0;
  virtual bool BlocksSet(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                         Candidate*& end2) = 0;

  int32_t width_;
  int32_t height_;
  std::vector<Classifier*> children_;
};

// The largest child score.
class MaxClassifier : public ListClassifier {
 public:
  MaxClassifier(int width, int height) : ListClassifier(width, height) {}
  static Classifier* FromJson(const Json::Value& node, const JsonOrigin& origin);
  static Classifier* FromProtobuf(const pb::objed::Classifier& message);
  bool Evaluate(float* score, int x, int y) override;
  std::string GetType() const override { return "maxClassifier"; }
  Classifier* Clone() const override;

 protected:
  bool BatchSet(Candidate* begin, Candidate* end) override;
  bool BlocksSet(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                 Candidate*& end2) override;
};

// The weighted sum of the children's scores, one window at a time only.
class LinearClassifier : public ListClassifier {
 public:
  LinearClassifier(int width, int height) : ListClassifier(width, height) {}
  // Null for a message with fewer values than children.
  static Classifier* FromJson(const Json::Value& node, const JsonOrigin& origin);
  static Classifier* FromProtobuf(const pb::objed::Classifier& message);
  bool Evaluate(float* score, int x, int y) override;
  std::string GetType() const override { return "linearClassifier"; }
  Classifier* Clone() const override;

 protected:
  const std::vector<float>* Weights() const override { return &alphas_; }
  bool HasBatchForms() const override { return false; }
  bool BatchSet(Candidate*, Candidate*) override { return false; }
  bool BlocksSet(CandidateBlock*, CandidateBlock*&, Candidate*, Candidate*&) override {
    return false;
  }

 private:
  std::vector<float> alphas_;
};

// The sum of the children's scores.
class AdditiveClassifier : public ListClassifier {
 public:
  AdditiveClassifier(int width, int height) : ListClassifier(width, height) {}
  static Classifier* FromJson(const Json::Value& node, const JsonOrigin& origin);
  static Classifier* FromProtobuf(const pb::objed::Classifier& message);
  // Factor >= 1 and every child can scale.
  bool CanScale(double factor) const override;
  // Scales every child; the window becomes the children's largest. False
  // without children.
  bool Scale(double factor) override;
  bool Evaluate(float* score, int x, int y) override;
  std::string GetType() const override { return "additiveClassifier"; }
  Classifier* Clone() const override;

 protected:
  bool BatchSet(Candidate* begin, Candidate* end) override;
  bool BlocksSet(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                 Candidate*& end2) override;
};

// Stages that stop at the first rejection (score 0 or less). The batch form
// writes into each record's stage field the stage that rejected it, or the
// last stage.
class CascadeClassifier : public ListClassifier {
 public:
  CascadeClassifier(int width, int height) : ListClassifier(width, height) {}
  static Classifier* FromJson(const Json::Value& node, const JsonOrigin& origin);
  static Classifier* FromProtobuf(const pb::objed::Classifier& message);
  bool CanScale(double factor) const override;
  bool Scale(double factor) override;
  bool Evaluate(float* score, int x, int y) override;
  std::string GetType() const override { return "cascadeClassifier"; }
  Classifier* Clone() const override;

 protected:
  bool BatchSet(Candidate* begin, Candidate* end) override;
  bool BlocksSet(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                 Candidate*& end2) override;
};

// Alternatives that stop at the first acceptance (score above 0).
class ParallelClassifier : public ListClassifier {
 public:
  ParallelClassifier(int width, int height) : ListClassifier(width, height) {}
  static Classifier* FromJson(const Json::Value& node, const JsonOrigin& origin);
  static Classifier* FromProtobuf(const pb::objed::Classifier& message);
  bool Evaluate(float* score, int x, int y) override;
  std::string GetType() const override { return "parallelClassifier"; }
  Classifier* Clone() const override;

 protected:
  bool BatchSet(Candidate* begin, Candidate* end) override;
  bool BlocksSet(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                 Candidate*& end2) override;
};

// A binary decision tree: the central classifier's score routes a window
// to the right subtree (above 0) or the left one (0 or less, or NaN); a
// missing subtree leaves the central result.
class TreeClassifier : public Classifier {
 public:
  TreeClassifier(int width, int height) : width_(width), height_(height) {}
  ~TreeClassifier() override;
  // Null for a node without central classifier, and for a message with
  // fewer tags than children. Subtrees are read as tree nodes whatever
  // their type says.
  static TreeClassifier* FromJson(const Json::Value& node, const JsonOrigin& origin);
  static TreeClassifier* FromProtobuf(const pb::objed::Classifier& message);
  static Classifier* CreateFromJson(const Json::Value& node, const JsonOrigin& origin) {
    return FromJson(node, origin);
  }
  static Classifier* CreateFromProtobuf(const pb::objed::Classifier& message) {
    return FromProtobuf(message);
  }

  int GetWidth() const override { return width_; }
  int GetHeight() const override { return height_; }
  bool Prepare(ImagePool* pool) override;
  bool Evaluate(float* score, int x, int y) override;
  bool EvaluateBatch(Candidate* begin, Candidate* end, int mode) override;
  bool EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                      Candidate*& end2, int mode) override;
  Json::Value ToJson() const override;
  pb::objed::Classifier ToProtobuf() const override;
  std::string GetType() const override { return "treeClassifier"; }
  Classifier* Clone() const override;

  const Classifier* central() const { return central_; }
  const TreeClassifier* left() const { return left_; }
  const TreeClassifier* right() const { return right_; }

 private:
  bool BatchSet(Candidate* begin, Candidate* end);
  bool BlocksSet(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                 Candidate*& end2);

  int32_t width_;
  int32_t height_;
  Classifier* central_ = nullptr;
  TreeClassifier* left_ = nullptr;
  TreeClassifier* right_ = nullptr;
};

}  // namespace objed
