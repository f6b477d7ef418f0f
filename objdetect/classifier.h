// Sliding-window classifiers over an image pool, their loaders and the
// grouping of detections.
//
// A classifier is a tree: leaves compute features over images of a pool
// (objdetect/image_pool.h), inner nodes combine their children's scores. A
// score greater than 0 means "object". Trees are loaded from JSON or from a
// serialised pb.objed.Classifier message, cloned per task, bound to a pool
// with Prepare and evaluated at window centres.
//
// Usual order: load; per task Clone (and Scale the clone when scaling
// classifiers instead of pictures); CreateImagePool; Prepare; SetImage;
// evaluate; destroy the pool and the clone; finally DestroyClassifier.
//
// No locks and no shared mutable state: one object serves one thread at a
// time. A loaded tree may be shared between threads only through CanScale,
// GetWidth, GetHeight and Clone.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "image/core/detail/vector_level.h"
#include "objdetect/image_pool.h"
#include "objdetect/proto/classifier.pb.h"

namespace objed {

// How a batch operation folds a window's new score s into its stored score t.
enum : int {
  SCORE_ADD = 0,  // t = t + s
  SCORE_MAX = 1,  // t = s when s > t
  SCORE_SET = 2,  // t = s (so does every other value)
};

// One window of a batch. Callers create score and stage as 0.
struct Candidate {
  int16_t x;      // window centre, column
  int16_t y;      // window centre, row
  float score;    // accumulated score
  int32_t stage;  // written by cascades: the stage that rejected the window,
                  // or the last stage
};

// Four horizontally adjacent windows: centres (x + i, y) for lanes i = 0..3.
// A lane takes part while its flag is nonzero.
struct CandidateBlock {
  int16_t x;
  int16_t y;
  float score[4];
  uint8_t flag[4];
};

class Classifier {
 public:
  virtual ~Classifier() = default;

  // Whether Scale(factor) would succeed. Default: false.
  virtual bool CanScale(double factor) const;
  // Rescales the window and every feature in place. False leaves the
  // classifier unchanged. Default: false.
  virtual bool Scale(double factor);
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  // Binds the classifier and its descendants to the pool, which must outlive
  // every evaluation. False when any request failed (every child is still
  // asked).
  virtual bool Prepare(ImagePool* pool) = 0;
  // Scores the window centred at (x, y) of the pool's picture. True when a
  // score was written; false writes nothing. The window must lie inside the
  // picture: positions are not checked.
  virtual bool Evaluate(float* score, int x, int y) = 0;
  // Scores every candidate of [begin, end) and folds the score into it by
  // mode. Composites may reorder the range; each record carries its own
  // position. Default: false, range untouched.
  virtual bool EvaluateBatch(Candidate* begin, Candidate* end, int mode);
  // The entry of the scanning mode that scales classifiers; a class may use
  // its own arithmetic here. Default: EvaluateBatch.
  virtual bool EvaluateBatchFast(Candidate* begin, Candidate* end, int mode);
  // Scores the flagged lanes of each block, then the single candidates.
  // Composites may move lanes out of blocks into candidates (clearing their
  // flags) and move both end references towards the begins; afterwards
  // every lane flagged on entry is found exactly once in [begin, end) or
  // [begin2, end2), with its score. The candidate storage after end2 must
  // hold four more candidates per block. Leaves score all four lanes
  // whatever their flags, so every lane must be a window inside the
  // picture. Default: false, nothing changed.
  virtual bool EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                              Candidate*& end2, int mode);
  // An object with "type", "width", "height" and the class's own keys.
  virtual Json::Value ToJson() const = 0;
  virtual pb::objed::Classifier ToProtobuf() const = 0;
  // One of the fourteen type names ("maxClassifier", ..., "roiClassifier").
  virtual std::string GetType() const = 0;
  // A deep copy owned by the caller; it must be prepared before use.
  virtual Classifier* Clone() const = 0;
};

// One result of GroupRects.
struct DetectionGroup {
  vl::rect2<int> rect;
  int32_t count;  // rectangles merged into it
};

// Reads a JSON classifier tree through the path's loader (comments allowed;
// a document that does not parse completely yields the tree read so far).
// Child files named by composites resolve against the folder of the file
// that names them, through the same loader. Null when the file cannot be
// read or parsed or no classifier can be built from its root. A key of the
// wrong kind (a string "width") lets the JSON library's exception pass.
Classifier* LoadClassifierFromJson(const vl::utils::FilePath& path);
// Reads one serialised pb.objed.Classifier (at most 64 nested levels below
// the root, input consumed to its end, every required field present). Null
// when it cannot be read or parsed or its root cannot be built.
Classifier* LoadClassifierFromProtobuf(const vl::utils::FilePath& path);
// Destroys a tree and nulls the pointer. Null is ignored; an object whose
// type is none of the fourteen names is left untouched.
void DestroyClassifier(Classifier*& classifier);

// Merges overlapping detections. A threshold of 1.0 or more returns every
// rectangle as its own group. Otherwise each rectangle, in input order,
// joins the newest group whose current rectangle it overlaps by more than
// threshold times the larger of the two areas, or starts a new group; a
// group's rectangle is the truncated mean of its members' corners. Groups
// come in order of creation and never merge with each other.
std::vector<DetectionGroup> GroupRects(const std::vector<vl::rect2<int>>& rects,
                                       double threshold);

// GroupRects carried on as a list grows: the rectangles added so far, in
// any number of steps, leave exactly the groups GroupRects gives for the
// whole list at once (each rectangle only ever meets the groups made before
// it), at the cost of the new rectangles alone.
class RectGrouper {
 public:
  // vectorLevel bounds the vector width of the search (the tests hold each
  // width to the scalar rule).
  explicit RectGrouper(double threshold = 0.0, int vectorLevel = rax::kVectorAvx512)
      : threshold_(threshold), vectorLevel_(vectorLevel) {}
  double threshold() const { return threshold_; }
  // Groups `count` more rectangles, after those added before.
  void Add(const vl::rect2<int>* rects, size_t count);
  std::vector<DetectionGroup> Groups() const;
  // The group of greatest count, the first among equals; an empty rectangle
  // with count 0 when there is none.
  DetectionGroup Largest() const;

 private:
  struct Group {
    vl::rect2<int> rect;
    int32_t count;
    // Sums of the members' left-top and right-bottom corners, in 64 bits.
    int64_t left, top, right, bottom;
  };
  // The newest group that accepts r (an index of groups_), or -1.
  int64_t NewestAccepting(const vl::rect2<int>& r) const;
  void SetColumns(size_t g);

  double threshold_;
  int vectorLevel_;
  std::vector<Group> groups_;
  // The groups' rectangles as columns for the vector search: left, top,
  // right, bottom and area of each.
  std::vector<int64_t> left_, top_, right_, bottom_, area_;
};

}  // namespace objed
