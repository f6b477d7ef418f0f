// The composite classifiers: max, linear, additive, cascade, parallel and
// tree. They read no pixels; their children's scores decide.
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "objdetect/detail/classifiers.h"

namespace objed {

namespace {

constexpr float kLowestFloat = -std::numeric_limits<float>::max();

// Moves the records for which `first` holds to the front and returns the
// end of that run. A forward pass: the records keep roughly their order,
// so later stages read the integral images along rows rather than at
// random.
template <class T, class Pred>
T* PartitionForward(T* begin, T* end, Pred first) {
  T* out = begin;
  for (T* r = begin; r != end; ++r) {
    if (!first(*r)) continue;
    if (r != out) std::swap(*out, *r);
    ++out;
  }
  return out;
}

// The records of one batch or block call after a regrouping step: the
// leaving side in front, the staying side after it.
struct Regrouped {
  CandidateBlock* blocksMid;  // [begin, blocksMid) leaving, [blocksMid, blocksEnd) staying
  CandidateBlock* blocksEnd;  // mixed blocks beyond, every flagged lane moved out
  Candidate* candidatesMid;   // [begin2, candidatesMid) leaving, [candidatesMid, candidatesEnd) staying
  Candidate* candidatesEnd;
};

// Regroups blocks and candidates by whether their scores leave (`leaves`):
// candidates are partitioned; blocks fall into mostly leaving (at least
// three flagged leaving lanes), mostly staying and mixed groups; the
// minority lanes of the first two groups and every flagged lane of a mixed
// block become candidates on their side (flags cleared), so that each side
// is one run of blocks and one run of candidates. Leaving lanes are placed
// right after the leaving candidates, the staying candidates moving up to
// make room; staying lanes are appended. The candidate storage after
// `cEnd` must hold the moved lanes (at most four per block).
template <class Leaves>
Regrouped Regroup(CandidateBlock* bBegin, CandidateBlock* bEnd, Candidate* cBegin, Candidate* cEnd,
                  Leaves leaves) {
  Candidate* cMid =
      PartitionForward(cBegin, cEnd, [&](const Candidate& c) { return leaves(c.score); });
  auto lanes = [&](const CandidateBlock& b, bool leaving) {
    int n = 0;
    for (int i = 0; i < 4; ++i)
      if (b.flag[i] && leaves(b.score[i]) == leaving) ++n;
    return n;
  };
  CandidateBlock* b1 =
      PartitionForward(bBegin, bEnd, [&](const CandidateBlock& b) { return lanes(b, true) >= 3; });
  CandidateBlock* b2 =
      PartitionForward(b1, bEnd, [&](const CandidateBlock& b) { return lanes(b, false) >= 3; });

  // Lanes that change sides: leaving lanes of staying and mixed blocks,
  // staying lanes of leaving and mixed blocks.
  int64_t toLeaving = 0;
  for (CandidateBlock* b = b1; b != bEnd; ++b) toLeaving += lanes(*b, true);
  // Open room for them after the leaving candidates: the first staying
  // candidates move to the end (order within a side does not matter).
  const int64_t staying = cEnd - cMid;
  const int64_t moved = std::min(staying, toLeaving);
  std::copy(cMid, cMid + moved, staying >= toLeaving ? cEnd : cMid + toLeaving);
  Candidate* leaveOut = cMid;
  Candidate* stayOut = cEnd + toLeaving;
  for (CandidateBlock* b = bBegin; b != bEnd; ++b) {
    const bool leavingBlock = b < b1;
    const bool stayingBlock = b >= b1 && b < b2;
    for (int i = 0; i < 4; ++i) {
      if (!b->flag[i]) continue;
      const bool l = leaves(b->score[i]);
      // Minority lanes of the two sorted groups, and every lane of a mixed
      // block, change over.
      const bool move = leavingBlock ? !l : stayingBlock ? l : true;
      if (!move) continue;
      Candidate c{static_cast<int16_t>(b->x + i), b->y, b->score[i], 0};
      if (l)
        *leaveOut++ = c;
      else
        *stayOut++ = c;
      b->flag[i] = 0;
    }
  }
  return Regrouped{b1, b2, cMid + toLeaving, stayOut};
}

// The two sides of the composites' decisions, as types so that the
// partitions inline them.
struct ScoreAtMostZero {
  bool operator()(float s) const { return s <= 0.0f; }
};
struct ScoreAboveZero {
  bool operator()(float s) const { return s > 0.0f; }
};

// Stages over a batch: the records that leave after a stage keep its
// score (and, for a cascade, its index in their stage field); the others
// go on to the next stage. A stage still runs when no record is left.
template <class Leaves>
bool RunStages(const std::vector<Classifier*>& stages, Candidate* begin, Candidate* end,
               Leaves leaves, bool writeStage) {
  const int32_t n = static_cast<int32_t>(stages.size());
  if (n == 0) return false;
  if (writeStage)
    for (Candidate* c = begin; c != end; ++c) c->stage = n - 1;
  bool ok = stages[0]->EvaluateBatch(begin, end, SCORE_SET);
  Candidate* active = begin;
  for (int32_t i = 1; i < n; ++i) {
    Candidate* mid =
        PartitionForward(active, end, [&](const Candidate& c) { return leaves(c.score); });
    if (writeStage)
      for (Candidate* c = active; c != mid; ++c) c->stage = i - 1;
    active = mid;
    ok = stages[i]->EvaluateBatch(active, end, SCORE_SET) && ok;
  }
  return ok;
}

// The block form of the same: before each further stage the records are
// regrouped, and the stage sees only the staying runs; the caller's end
// references become the ends of what stayed through the last stage.
template <class Leaves>
bool RunStageBlocks(const std::vector<Classifier*>& stages, CandidateBlock* begin,
                    CandidateBlock*& end, Candidate* begin2, Candidate*& end2, Leaves leaves) {
  const size_t n = stages.size();
  if (n == 0) return false;
  bool ok = stages[0]->EvaluateBlocks(begin, end, begin2, end2, SCORE_SET);
  CandidateBlock* blocks = begin;
  Candidate* candidates = begin2;
  for (size_t i = 1; i < n; ++i) {
    const Regrouped g = Regroup(blocks, end, candidates, end2, leaves);
    blocks = g.blocksMid;
    end = g.blocksEnd;
    candidates = g.candidatesMid;
    end2 = g.candidatesEnd;
    if (blocks == end && candidates == end2) break;
    ok = stages[i]->EvaluateBlocks(blocks, end, candidates, end2, SCORE_SET) && ok;
  }
  return ok;
}

// Scores every record on its own with `set` (the SCORE_SET form) and folds
// the result into its stored score by `mode`. A composite that reorders its
// records cannot fold in place, so this serves every mode but SCORE_SET.
template <class BatchSet>
bool FoldEachCandidate(Candidate* begin, Candidate* end, int mode, BatchSet set) {
  bool ok = true;
  for (Candidate* c = begin; c != end; ++c) {
    Candidate t = *c;
    ok = set(&t, &t + 1) && ok;
    FoldScore(&c->score, t.score, mode);
    c->stage = t.stage;
  }
  return ok;
}

template <class BlocksSet>
bool FoldEachBlock(CandidateBlock* begin, CandidateBlock* end, Candidate* begin2, Candidate* end2,
                   int mode, BlocksSet set) {
  bool ok = true;
  for (CandidateBlock* b = begin; b != end; ++b) {
    CandidateBlock t = *b;
    CandidateBlock* tEnd = &t + 1;
    Candidate moved[4];
    Candidate* movedEnd = moved;
    ok = set(&t, tEnd, moved, movedEnd) && ok;
    for (int i = 0; i < 4; ++i) {
      float s = t.score[i];
      // A lane the composite moved out of its block carries its score as a
      // candidate at the lane's position.
      for (Candidate* c = moved; c != movedEnd; ++c)
        if (c->x == static_cast<int16_t>(b->x + i) && c->y == b->y) s = c->score;
      FoldScore(&b->score[i], s, mode);
    }
  }
  for (Candidate* c = begin2; c != end2; ++c) {
    Candidate t = *c;
    CandidateBlock* none = nullptr;
    CandidateBlock* noneEnd = nullptr;
    Candidate* tEnd = &t + 1;
    ok = set(none, noneEnd, &t, tEnd) && ok;
    FoldScore(&c->score, t.score, mode);
  }
  return ok;
}

// Zero scores: the batch and block result of a max or additive classifier
// without children.
void ZeroScores(CandidateBlock* begin, CandidateBlock* end, Candidate* begin2, Candidate* end2) {
  for (CandidateBlock* b = begin; b != end; ++b) std::fill(b->score, b->score + 4, 0.0f);
  for (Candidate* c = begin2; c != end2; ++c) c->score = 0.0f;
}

// The first child with SCORE_SET, the others with `mode`, over the whole
// ranges; the end references as the children leave them.
bool RunChildrenBlocks(const std::vector<Classifier*>& children, CandidateBlock* begin,
                       CandidateBlock*& end, Candidate* begin2, Candidate*& end2, int mode) {
  if (children.empty()) {
    ZeroScores(begin, end, begin2, end2);
    return true;
  }
  bool ok = true;
  for (size_t i = 0; i < children.size(); ++i)
    ok = children[i]->EvaluateBlocks(begin, end, begin2, end2, i == 0 ? SCORE_SET : mode) && ok;
  return ok;
}

bool RunChildrenBatch(const std::vector<Classifier*>& children, Candidate* begin, Candidate* end,
                      int mode) {
  if (children.empty()) {
    for (Candidate* c = begin; c != end; ++c) c->score = 0.0f;
    return true;
  }
  bool ok = true;
  for (size_t i = 0; i < children.size(); ++i)
    ok = children[i]->EvaluateBatch(begin, end, i == 0 ? SCORE_SET : mode) && ok;
  return ok;
}

bool CanScaleChildren(const std::vector<Classifier*>& children, double factor) {
  if (!(factor >= 1.0)) return false;
  for (const Classifier* c : children)
    if (!c->CanScale(factor)) return false;
  return true;
}

// Scales every child and takes the children's largest window.
void ScaleChildren(const std::vector<Classifier*>& children, double factor, int32_t* width,
                   int32_t* height) {
  int32_t w = 0, h = 0;
  for (Classifier* c : children) {
    c->Scale(factor);
    w = std::max(w, static_cast<int32_t>(c->GetWidth()));
    h = std::max(h, static_cast<int32_t>(c->GetHeight()));
  }
  *width = w;
  *height = h;
}

}  // namespace

// ---------------------------------------------------------------------------
// The list composites' common part.
// ---------------------------------------------------------------------------

ListClassifier::~ListClassifier() {
  for (Classifier*& c : children_) DestroyClassifier(c);
}

void ListClassifier::LoadJson(const Json::Value& node, const JsonOrigin& origin,
                              std::vector<float>* alphas) {
  const Json::Value& list = node["clList"];
  if (!list.isArray()) return;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    Classifier* child = CreateClassifierFromJsonOrPath(list[i], origin);
    if (child == nullptr) continue;  // its weight is skipped with it
    children_.push_back(child);
    if (alphas) alphas->push_back(NarrowToFloat(node["alphaList"][i].asDouble()));
  }
}

bool ListClassifier::LoadMessage(const pb::objed::Classifier& message,
                                 std::vector<float>* alphas) {
  if (alphas && message.values_size() < message.children_size()) return false;
  for (int i = 0; i < message.children_size(); ++i) {
    Classifier* child = CreateClassifierFromProtobuf(message.children(i));
    if (child == nullptr) continue;
    children_.push_back(child);
    if (alphas) alphas->push_back(NarrowToFloat(message.values(i)));
  }
  return true;
}

void ListClassifier::CloneChildrenInto(ListClassifier* copy) const {
  for (const Classifier* c : children_) copy->children_.push_back(c->Clone());
}

bool ListClassifier::Prepare(ImagePool* pool) {
  bool ok = true;
  for (Classifier* c : children_) ok = c->Prepare(pool) && ok;
  return ok;
}

Json::Value ListClassifier::ToJson() const {
  Json::Value node(Json::objectValue);
  node["type"] = GetType();
  node["width"] = width_;
  node["height"] = height_;
  // Appending turns a null value into an array, so an empty list is null.
  Json::Value list;
  for (const Classifier* c : children_) list.append(c->ToJson());
  node["clList"] = std::move(list);
  if (const std::vector<float>* weights = Weights()) {
    Json::Value alphas;
    for (float a : *weights) alphas.append(static_cast<double>(a));
    node["alphaList"] = std::move(alphas);
  }
  return node;
}

pb::objed::Classifier ListClassifier::ToProtobuf() const {
  pb::objed::Classifier message;
  message.set_type(GetType());
  message.set_width(width_);
  message.set_height(height_);
  for (const Classifier* c : children_) *message.add_children() = c->ToProtobuf();
  if (const std::vector<float>* weights = Weights())
    for (float a : *weights) message.add_values(a);
  return message;
}

bool ListClassifier::EvaluateBatch(Candidate* begin, Candidate* end, int mode) {
  if (!HasBatchForms()) return false;
  if (mode == SCORE_SET || (mode != SCORE_ADD && mode != SCORE_MAX)) return BatchSet(begin, end);
  return FoldEachCandidate(begin, end, mode,
                           [this](Candidate* b, Candidate* e) { return BatchSet(b, e); });
}

bool ListClassifier::EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end,
                                    Candidate* begin2, Candidate*& end2, int mode) {
  if (!HasBatchForms()) return false;
  if (mode == SCORE_SET || (mode != SCORE_ADD && mode != SCORE_MAX))
    return BlocksSet(begin, end, begin2, end2);
  return FoldEachBlock(begin, end, begin2, end2, mode,
                       [this](CandidateBlock* b, CandidateBlock*& e, Candidate* b2,
                              Candidate*& e2) { return BlocksSet(b, e, b2, e2); });
}

// ---------------------------------------------------------------------------
// Max, linear, additive.
// ---------------------------------------------------------------------------

Classifier* MaxClassifier::FromJson(const Json::Value& node, const JsonOrigin& origin) {
  return MakeFromJson<MaxClassifier>(node, origin);
}

Classifier* MaxClassifier::FromProtobuf(const pb::objed::Classifier& message) {
  return MakeFromProtobuf<MaxClassifier>(message);
}

bool MaxClassifier::Evaluate(float* score, int x, int y) {
  // The children write into one score that is not reset between them.
  float child = 0.0f;
  float result = kLowestFloat;
  bool ok = true;
  for (Classifier* c : children_) {
    ok = c->Evaluate(&child, x, y) && ok;
    if (child > result) result = child;  // NaN is passed over
  }
  *score = result;
  return ok;
}

bool MaxClassifier::BatchSet(Candidate* begin, Candidate* end) {
  return RunChildrenBatch(children_, begin, end, SCORE_MAX);
}

bool MaxClassifier::BlocksSet(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                              Candidate*& end2) {
  return RunChildrenBlocks(children_, begin, end, begin2, end2, SCORE_MAX);
}

Classifier* MaxClassifier::Clone() const { return CloneAs<MaxClassifier>(); }

Classifier* LinearClassifier::FromJson(const Json::Value& node, const JsonOrigin& origin) {
  auto made = std::make_unique<LinearClassifier>(node["width"].asInt(), node["height"].asInt());
  made->LoadJson(node, origin, &made->alphas_);
  return made.release();
}

Classifier* LinearClassifier::FromProtobuf(const pb::objed::Classifier& message) {
  auto made = std::make_unique<LinearClassifier>(message.width(), message.height());
  if (!made->LoadMessage(message, &made->alphas_)) return nullptr;
  return made.release();
}

bool LinearClassifier::Evaluate(float* score, int x, int y) {
  float child = 0.0f;
  float result = 0.0f;
  bool ok = true;
  for (size_t i = 0; i < children_.size(); ++i) {
    ok = children_[i]->Evaluate(&child, x, y) && ok;
    const float weighted = alphas_[i] * child;
    result = result + weighted;
  }
  *score = result;
  return ok;
}

Classifier* LinearClassifier::Clone() const {
  auto copy = new LinearClassifier(width_, height_);
  CloneChildrenInto(copy);
  copy->alphas_ = alphas_;
  return copy;
}

Classifier* AdditiveClassifier::FromJson(const Json::Value& node, const JsonOrigin& origin) {
  return MakeFromJson<AdditiveClassifier>(node, origin);
}

Classifier* AdditiveClassifier::FromProtobuf(const pb::objed::Classifier& message) {
  return MakeFromProtobuf<AdditiveClassifier>(message);
}

bool AdditiveClassifier::CanScale(double factor) const {
  return CanScaleChildren(children_, factor);
}

bool AdditiveClassifier::Scale(double factor) {
  if (children_.empty() || !CanScale(factor)) return false;
  ScaleChildren(children_, factor, &width_, &height_);
  return true;
}

bool AdditiveClassifier::Evaluate(float* score, int x, int y) {
  float child = 0.0f;
  float result = 0.0f;
  bool ok = true;
  for (Classifier* c : children_) {
    ok = c->Evaluate(&child, x, y) && ok;
    result = result + child;
  }
  *score = result;
  return ok;
}

bool AdditiveClassifier::BatchSet(Candidate* begin, Candidate* end) {
  return RunChildrenBatch(children_, begin, end, SCORE_ADD);
}

bool AdditiveClassifier::BlocksSet(CandidateBlock* begin, CandidateBlock*& end,
                                   Candidate* begin2, Candidate*& end2) {
  return RunChildrenBlocks(children_, begin, end, begin2, end2, SCORE_ADD);
}

Classifier* AdditiveClassifier::Clone() const { return CloneAs<AdditiveClassifier>(); }

// ---------------------------------------------------------------------------
// Cascade and parallel.
// ---------------------------------------------------------------------------

Classifier* CascadeClassifier::FromJson(const Json::Value& node, const JsonOrigin& origin) {
  return MakeFromJson<CascadeClassifier>(node, origin);
}

Classifier* CascadeClassifier::FromProtobuf(const pb::objed::Classifier& message) {
  return MakeFromProtobuf<CascadeClassifier>(message);
}

bool CascadeClassifier::CanScale(double factor) const {
  return CanScaleChildren(children_, factor);
}

bool CascadeClassifier::Scale(double factor) {
  if (!CanScale(factor)) return false;
  ScaleChildren(children_, factor, &width_, &height_);
  return true;
}

bool CascadeClassifier::Evaluate(float* score, int x, int y) {
  const size_t n = children_.size();
  if (n == 0) return false;
  if (n == 1) return children_[0]->Evaluate(score, x, y);
  if (n <= 5) {
    bool ok = false;
    for (Classifier* c : children_) {
      ok = c->Evaluate(score, x, y);
      if (!ok || *score <= 0.0f) break;
    }
    return ok;
  }
  // Longer cascades go on while the score stays positive, whatever a
  // stage's status.
  *score = 0.000001f;
  bool ok = true;
  for (size_t i = 0; i < n && *score > 0.0f; ++i) ok = children_[i]->Evaluate(score, x, y) && ok;
  return ok;
}

bool CascadeClassifier::BatchSet(Candidate* begin, Candidate* end) {
  return RunStages(children_, begin, end, ScoreAtMostZero(), true);
}

bool CascadeClassifier::BlocksSet(CandidateBlock* begin, CandidateBlock*& end,
                                  Candidate* begin2, Candidate*& end2) {
  return RunStageBlocks(children_, begin, end, begin2, end2, ScoreAtMostZero());
}

Classifier* CascadeClassifier::Clone() const { return CloneAs<CascadeClassifier>(); }

Classifier* ParallelClassifier::FromJson(const Json::Value& node, const JsonOrigin& origin) {
  return MakeFromJson<ParallelClassifier>(node, origin);
}

Classifier* ParallelClassifier::FromProtobuf(const pb::objed::Classifier& message) {
  return MakeFromProtobuf<ParallelClassifier>(message);
}

bool ParallelClassifier::Evaluate(float* score, int x, int y) {
  const size_t n = children_.size();
  if (n == 0) return false;
  if (n == 1) return children_[0]->Evaluate(score, x, y);
  if (n <= 5) {
    bool ok = false;
    for (Classifier* c : children_) {
      ok = c->Evaluate(score, x, y);
      if (!ok || *score > 0.0f) break;
    }
    return ok;
  }
  *score = -0.000001f;
  bool ok = true;
  for (size_t i = 0; i < n && *score <= 0.0f; ++i) ok = children_[i]->Evaluate(score, x, y) && ok;
  return ok;
}

bool ParallelClassifier::BatchSet(Candidate* begin, Candidate* end) {
  return RunStages(children_, begin, end, ScoreAboveZero(), false);
}

bool ParallelClassifier::BlocksSet(CandidateBlock* begin, CandidateBlock*& end,
                                   Candidate* begin2, Candidate*& end2) {
  return RunStageBlocks(children_, begin, end, begin2, end2, ScoreAboveZero());
}

Classifier* ParallelClassifier::Clone() const { return CloneAs<ParallelClassifier>(); }

// ---------------------------------------------------------------------------
// Tree.
// ---------------------------------------------------------------------------

TreeClassifier::~TreeClassifier() {
  Classifier* right = right_;
  Classifier* left = left_;
  DestroyClassifier(central_);
  DestroyClassifier(right);
  DestroyClassifier(left);
}

TreeClassifier* TreeClassifier::FromJson(const Json::Value& node, const JsonOrigin& origin) {
  auto made = std::make_unique<TreeClassifier>(node["width"].asInt(), node["height"].asInt());
  made->central_ = CreateClassifierFromJsonOrPath(node["centralCl"], origin);
  if (made->central_ == nullptr) return nullptr;
  const Json::Value& left = node["leftCl"];
  if (!left.isNull()) made->left_ = FromJson(left, origin);
  const Json::Value& right = node["rightCl"];
  if (!right.isNull()) made->right_ = FromJson(right, origin);
  return made.release();
}

TreeClassifier* TreeClassifier::FromProtobuf(const pb::objed::Classifier& message) {
  if (message.tags_size() < message.children_size()) return nullptr;
  auto made = std::make_unique<TreeClassifier>(message.width(), message.height());
  for (int i = 0; i < message.children_size(); ++i) {
    const std::string& tag = message.tags(i);
    // A later child with the same tag replaces an earlier one.
    if (tag == "c") {
      Classifier* central = CreateClassifierFromProtobuf(message.children(i));
      DestroyClassifier(made->central_);
      made->central_ = central;
    } else if (tag == "l" || tag == "r") {
      TreeClassifier* subtree = FromProtobuf(message.children(i));
      TreeClassifier*& slot = tag == "l" ? made->left_ : made->right_;
      Classifier* replaced = slot;
      DestroyClassifier(replaced);
      slot = subtree;
    }
  }
  if (made->central_ == nullptr) return nullptr;
  return made.release();
}

bool TreeClassifier::Prepare(ImagePool* pool) {
  bool ok = central_->Prepare(pool);
  if (left_) ok = left_->Prepare(pool) && ok;
  if (right_) ok = right_->Prepare(pool) && ok;
  return ok;
}

bool TreeClassifier::Evaluate(float* score, int x, int y) {
  if (!central_->Evaluate(score, x, y)) return false;
  if (*score > 0.0f) {
    if (right_) return right_->Evaluate(score, x, y);
  } else if (left_) {
    // 0 or less, and NaN, go left.
    return left_->Evaluate(score, x, y);
  }
  return true;
}

bool TreeClassifier::BatchSet(Candidate* begin, Candidate* end) {
  bool ok = central_->EvaluateBatch(begin, end, SCORE_SET);
  Candidate* mid =
      PartitionForward(begin, end, [](const Candidate& c) { return ScoreAtMostZero()(c.score); });
  if (left_) ok = left_->EvaluateBatch(begin, mid, SCORE_SET) && ok;
  if (right_) ok = right_->EvaluateBatch(mid, end, SCORE_SET) && ok;
  return ok;
}

bool TreeClassifier::BlocksSet(CandidateBlock* begin, CandidateBlock*& end, Candidate* begin2,
                               Candidate*& end2) {
  bool ok = central_->EvaluateBlocks(begin, end, begin2, end2, SCORE_SET);
  const Regrouped g = Regroup(begin, end, begin2, end2, ScoreAtMostZero());
  // The right side first: its candidates are last, so what it appends
  // overwrites nothing.
  CandidateBlock* rightEnd = g.blocksEnd;
  Candidate* rightCandidatesEnd = g.candidatesEnd;
  if (right_ && (g.blocksMid != rightEnd || g.candidatesMid != rightCandidatesEnd))
    ok = right_->EvaluateBlocks(g.blocksMid, rightEnd, g.candidatesMid, rightCandidatesEnd,
                                SCORE_SET) &&
         ok;
  // Then the left side, its candidates rotated behind the right side's so
  // that it may append as well; rotated back afterwards.
  const int64_t rightCount = rightCandidatesEnd - g.candidatesMid;
  std::rotate(begin2, g.candidatesMid, rightCandidatesEnd);
  Candidate* leftBegin = begin2 + rightCount;
  Candidate* leftEnd = rightCandidatesEnd;
  CandidateBlock* leftBlocksEnd = g.blocksMid;
  if (left_ && (begin != leftBlocksEnd || leftBegin != leftEnd))
    ok = left_->EvaluateBlocks(begin, leftBlocksEnd, leftBegin, leftEnd, SCORE_SET) && ok;
  std::rotate(begin2, leftBegin, leftEnd);
  end2 = leftEnd;
  // The left side's blocks, then the right side's.
  end = std::copy(g.blocksMid, rightEnd, leftBlocksEnd);
  return ok;
}

bool TreeClassifier::EvaluateBatch(Candidate* begin, Candidate* end, int mode) {
  if (mode == SCORE_SET || (mode != SCORE_ADD && mode != SCORE_MAX)) return BatchSet(begin, end);
  return FoldEachCandidate(begin, end, mode,
                           [this](Candidate* b, Candidate* e) { return BatchSet(b, e); });
}

bool TreeClassifier::EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end,
                                    Candidate* begin2, Candidate*& end2, int mode) {
  if (mode == SCORE_SET || (mode != SCORE_ADD && mode != SCORE_MAX))
    return BlocksSet(begin, end, begin2, end2);
  return FoldEachBlock(begin, end, begin2, end2, mode,
                       [this](CandidateBlock* b, CandidateBlock*& e, Candidate* b2,
                              Candidate*& e2) { return BlocksSet(b, e, b2, e2); });
}

Json::Value TreeClassifier::ToJson() const {
  Json::Value node(Json::objectValue);
  node["type"] = GetType();
  node["width"] = width_;
  node["height"] = height_;
  node["centralCl"] = central_->ToJson();
  node["leftCl"] = left_ ? left_->ToJson() : Json::Value();
  node["rightCl"] = right_ ? right_->ToJson() : Json::Value();
  return node;
}

pb::objed::Classifier TreeClassifier::ToProtobuf() const {
  pb::objed::Classifier message;
  message.set_type(GetType());
  message.set_width(width_);
  message.set_height(height_);
  *message.add_children() = central_->ToProtobuf();
  message.add_tags("c");
  if (left_) {
    *message.add_children() = left_->ToProtobuf();
    message.add_tags("l");
  }
  if (right_) {
    *message.add_children() = right_->ToProtobuf();
    message.add_tags("r");
  }
  return message;
}

Classifier* TreeClassifier::Clone() const {
  auto copy = new TreeClassifier(width_, height_);
  copy->central_ = central_->Clone();
  if (left_) copy->left_ = static_cast<TreeClassifier*>(left_->Clone());
  if (right_) copy->right_ = static_cast<TreeClassifier*>(right_->Clone());
  return copy;
}

}  // namespace objed
