// The quadrangle search over angles and scales, and its coarse-to-fine
// variant for classifiers that can be enlarged.
//
// The ordinary scan reduces each candidate's rotated picture once per scale
// and slides the classifier at its trained size. The coarse-to-fine scan
// leaves the picture alone and enlarges a clone of the classifier instead,
// votes on a coarse grid for the most promising area and scans only that
// area at the full step, in two rounds of scales. Both group the accepted
// windows, score the largest group and turn it into a tilted rectangle.
//
// Threads: the per-scale scans of a chunk or round run in one task arena;
// each works on its own classifier clone and writes only its own scale's
// entries. Merging and grouping run on the calling thread in index order,
// so results do not depend on the number of threads.
#include "tplfinder/detail/objed_quad_scan.h"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/rax_err.h"
#include "foundation/rounding.h"
#include "image/core/layout.h"
#include "image/resample/resample.h"

namespace vl {
namespace tplfinder {
namespace detail {

namespace {

using Rects = std::vector<vl::rect2<int>>;

struct PoolDeleter {
  void operator()(objed::ImagePool* pool) const { objed::DestroyImagePool(pool); }
};
using PoolPtr = std::unique_ptr<objed::ImagePool, PoolDeleter>;
// Clones are plain objects deleted through their virtual destructor.
using ClassifierPtr = std::unique_ptr<objed::Classifier>;

constexpr int kBatchSize = 200;

// trunc(v), or false when it lies outside [lo, hi] (NaN included).
bool TruncFits(double v, int64_t lo, int64_t hi, int64_t* out) {
  const double t = std::trunc(v);
  if (!(t >= static_cast<double>(lo) && t <= static_cast<double>(hi))) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

// A picture size the scans keep in 16 bits; larger ones are refused rather
// than wrapped, which would scan a picture of an unrelated size.
bool FitsInt16(int64_t v) { return v >= 0 && v <= std::numeric_limits<int16_t>::max(); }

int RoundToInt(double v) {
  int64_t out = 0;
  const double r = vl::utils::RoundHalfAwayFromZero(v);
  if (!TruncFits(r, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &out))
    return r > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
  return static_cast<int>(out);
}

bool HasPixels(const RaxImg* image) { return image != nullptr && image->pScan0 != nullptr; }

// The best group of one candidate so far.
struct CandidateState {
  Rects cumulative;
  int32_t best_count = 0;
  double score = 0.0;
  vl::rect2<int> rect;
  // The groups of cumulative[0 .. grouped): the list only grows between
  // regroupings (RestartGroups when it is rebuilt), so the grouping carries
  // on from the new rectangles with the same groups as from scratch.
  objed::RectGrouper grouper;
  size_t grouped = 0;

  void RestartGroups() { grouped = 0; grouper = objed::RectGrouper(); }

  void Regroup(double overlay) {
    if (grouped == 0 || grouped > cumulative.size() || grouper.threshold() != overlay) {
      grouper = objed::RectGrouper(overlay);
      grouped = 0;
    }
    grouper.Add(cumulative.data() + grouped, cumulative.size() - grouped);
    grouped = cumulative.size();
    TakeLargest();
  }

  // The groups' largest becomes the best when it has more members.
  void TakeLargest() {
    const objed::DetectionGroup group = grouper.Largest();
    if (group.count > best_count) {
      score = GroupScore(group.count);
      rect = group.rect;
      best_count = group.count;
    }
  }
};

// ---- the ordinary per-scale scan --------------------------------------------

// The working memory of ScanScale on one thread.
struct ScanBuffers {
  std::vector<uint8_t> picture;
  size_t picture_used = 0;
  std::vector<objed::Candidate> windows;
  bool in_use = false;
  // Marks the buffers taken for the life of a scan. The part of the picture
  // a scan used is wiped when it ends: the thread outlives the engine, and a
  // document's picture must not.
  class Use {
   public:
    explicit Use(ScanBuffers* b) : b_(b) { b_->in_use = true; }
    ~Use() {
      std::fill_n(b_->picture.data(), b_->picture_used, uint8_t{0});
      b_->picture_used = 0;
      b_->in_use = false;
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ScanBuffers* b_;
  };
};

// Windows of the classifier over rotated_image reduced by f, as rectangles
// in rotated_image's own pixels.
void ScanScale(const ObjedQuadDetectorResources& resources, const RaxImg& rotated_image, double f,
               Rects* out) {
  int64_t wd = 0, ht = 0;
  if (!TruncFits(rotated_image.width * f + 0.5, 0, std::numeric_limits<int16_t>::max(), &wd) ||
      !TruncFits(rotated_image.height * f + 0.5, 0, std::numeric_limits<int16_t>::max(), &ht))
    return;
  const int16_t scaled_image_wd = static_cast<int16_t>(wd);
  const int16_t scaled_image_ht = static_cast<int16_t>(ht);

  ClassifierPtr classifier(resources.classifier->Clone());
  const int cw = classifier->GetWidth();
  const int ch = classifier->GetHeight();
  // The window must be strictly smaller than the picture; a negative size
  // (a corrupt file) would place windows outside it.
  if (cw < 0 || ch < 0 || !(cw < scaled_image_wd && ch < scaled_image_ht)) return;
  PoolPtr pool(objed::CreateImagePool());
  classifier->Prepare(pool.get());

  // The reduced picture and the list of windows are kept per thread from
  // scale to scale and call to call: in fresh memory they cost more in page
  // faults than they cost to write, and growing the list would copy it
  // several times over. A scan nested in another on the same thread takes
  // buffers of its own.
  thread_local ScanBuffers kept;
  ScanBuffers own;
  ScanBuffers& buffers = kept.in_use ? own : kept;
  const ScanBuffers::Use use(&buffers);

  RaxImg scaled_rotated_image{};
  RaxImgGuard scaled_guard(&scaled_rotated_image);
  if (rotated_image.depth > 0) {
    const size_t bytes = static_cast<size_t>(scaled_image_wd) * static_cast<size_t>(scaled_image_ht) *
                         static_cast<size_t>(rotated_image.channels) *
                         static_cast<size_t>(rotated_image.depth);
    if (buffers.picture.size() < bytes) buffers.picture.resize(bytes);
    buffers.picture_used = bytes;
    RAX_CHECK(WrapSolidBufferWithRaxImage(&scaled_rotated_image, buffers.picture.data(),
                                          scaled_image_wd, scaled_image_ht, rotated_image.channels,
                                          GetRaxImageType(&rotated_image)));
  } else {
    RAX_CHECK(CloneResizedRaxImagePrototype(&scaled_rotated_image, &rotated_image, scaled_image_wd,
                                            scaled_image_ht));
  }
  RAX_CHECK(ScaleImage(&scaled_rotated_image, &rotated_image, QO_PIXEL));
  pool->SetImage(&scaled_rotated_image);

  const int hw = cw / 2;
  const int hh = ch / 2;
  const int64_t x_span = scaled_image_wd - hw - 1 - hw, y_span = scaled_image_ht - hh - 1 - hh;
  std::vector<objed::Candidate>& windows = buffers.windows;
  windows.clear();
  if (x_span > 0 && y_span > 0 && resources.cl_x_step > 0 && resources.cl_y_step > 0)
    windows.reserve(static_cast<size_t>(((x_span + resources.cl_x_step - 1) / resources.cl_x_step) *
                                        ((y_span + resources.cl_y_step - 1) / resources.cl_y_step)));
  for (int y = hh; y < scaled_image_ht - hh - 1; y += resources.cl_y_step)
    for (int x = hw; x < scaled_image_wd - hw - 1; x += resources.cl_x_step)
      windows.push_back(objed::Candidate{static_cast<int16_t>(x), static_cast<int16_t>(y), 0.0f, 0});
  if (windows.empty()) return;
  classifier->EvaluateBatch(windows.data(), windows.data() + windows.size(), objed::SCORE_SET);
  size_t accepted = 0;
  for (const objed::Candidate& w : windows) accepted += w.score > 0.0f ? 1 : 0;
  out->reserve(out->size() + accepted);
  for (const objed::Candidate& w : windows) {
    if (!(w.score > 0.0f)) continue;
    out->emplace_back(RoundToInt((w.x - hw) / f), RoundToInt((w.y - hh) / f), RoundToInt(cw / f),
                      RoundToInt(ch / f));
  }
}

// ---- the coarse-to-fine per-scale scan --------------------------------------

struct FastScaleInput {
  const ObjedQuadDetectorResources* resources;
  objed::ImagePool* pool;  // holds the rotated picture
  int wr;
  int hr;
};

// Evaluates windows in consecutive batches of kBatchSize, as the enlarged
// classifiers' own batch entry expects them.
void EvaluateInBatches(objed::Classifier* classifier, std::vector<objed::Candidate>* windows) {
  objed::Candidate* data = windows->data();
  const size_t n = windows->size();
  for (size_t b = 0; b < n; b += kBatchSize)
    classifier->EvaluateBatchFast(data + b, data + std::min(n, b + kBatchSize), objed::SCORE_SET);
}

// Scans one scale f: a coarse grid votes for the area to scan, the area is
// scanned at the full step. Writes the scale's mean window value and its
// detections (each repeated by the weight).
void ScanScaleFast(const FastScaleInput& in, double f, double* mean_value, Rects* out) {
  const ObjedQuadDetectorResources& r = *in.resources;
  if (f < 0.01) return;
  ClassifierPtr classifier(r.classifier->Clone());
  // A clone that refuses to grow keeps its size and is scanned as it is.
  classifier->Scale(1.0 / f);
  const int cw = classifier->GetWidth();
  const int ch = classifier->GetHeight();
  if (cw < 0 || ch < 0 || !(cw < in.wr && ch < in.hr)) return;
  classifier->Prepare(in.pool);
  const int hw = cw / 2;
  const int hh = ch / 2;
  const int x_end = in.wr - hw - 1;
  const int y_end = in.hr - hh - 1;

  const int64_t sx = static_cast<int64_t>(r.cl_x_step) * r.fast_scanning_step_multiplier;
  const int64_t sy = static_cast<int64_t>(r.cl_y_step) * r.fast_scanning_step_multiplier;
  const int64_t cols = in.wr / sx + 5;
  const int64_t rows = in.hr / sy + 5;
  const uint32_t weight = DetectionWeight(in.wr, in.hr, r.classifier->GetWidth(),
                                          r.classifier->GetHeight(), cw, ch, r.cl_x_step,
                                          r.cl_y_step);

  // Coarse grid and its votes: each window's value spreads over the 4 x 4
  // cells from its own cell on.
  std::vector<objed::Candidate> windows;
  for (int64_t y = hh; y < y_end; y += sy)
    for (int64_t x = hw; x < x_end; x += sx)
      windows.push_back(objed::Candidate{static_cast<int16_t>(x), static_cast<int16_t>(y), 0.0f, 0});
  EvaluateInBatches(classifier.get(), &windows);
  std::vector<double> votes(static_cast<size_t>(cols * rows), 0.0);
  for (const objed::Candidate& w : windows) {
    const double v = static_cast<double>(w.stage) + (w.score > 0.0f ? w.score : 0.0f);
    const int64_t col0 = (w.x - hw) / sx;
    const int64_t row0 = (w.y - hh) / sy;
    for (int64_t i = row0; i < row0 + 4; ++i)
      for (int64_t j = col0; j < col0 + 4; ++j) votes[static_cast<size_t>(i * cols + j)] += v;
  }
  size_t peak = 0;
  for (size_t i = 1; i < votes.size(); ++i)
    if (votes[i] > votes[peak]) peak = i;
  const int64_t peak_row = static_cast<int64_t>(peak) / cols;
  const int64_t peak_col = static_cast<int64_t>(peak) % cols;

  // The fine region around the peak; its left edge takes 3 % of the height,
  // not of the width, as the trained settings expect.
  const double dsx = static_cast<double>(sx), dsy = static_cast<double>(sy);
  const double wr = in.wr, hr = in.hr;
  const double y0 = std::max<double>(
      hh, std::trunc(dsy * std::max<int64_t>(peak_row - 3, 0) + hh - 0.03 * hr));
  const double y1 = std::trunc(2.0 * dsy + 0.06 * hr + y0);
  const double x0 = std::max<double>(
      hw, std::trunc(dsx * std::max<int64_t>(peak_col - 3, 0) + hw - 0.03 * hr));
  const double x1 = std::trunc(0.06 * wr + x0 + 2.0 * dsx);

  windows.clear();
  for (int64_t y = static_cast<int64_t>(y0); y < y1 && y < y_end; y += r.cl_y_step)
    for (int64_t x = static_cast<int64_t>(x0); x < x1 && x < x_end; x += r.cl_x_step)
      windows.push_back(objed::Candidate{static_cast<int16_t>(x), static_cast<int16_t>(y), 0.0f, 0});
  float sum = 0.0f;
  objed::Candidate* data = windows.data();
  const size_t n = windows.size();
  for (size_t b = 0; b < n; b += kBatchSize) {
    const size_t e = std::min(n, b + kBatchSize);
    classifier->EvaluateBatchFast(data + b, data + e, objed::SCORE_SET);
    for (size_t i = b; i < e; ++i) {
      const objed::Candidate& w = data[i];
      sum += static_cast<float>(w.stage) + w.score;
      if (w.score > 0.0f)
        out->insert(out->end(), weight, vl::rect2<int>(w.x - hw, w.y - hh, cw, ch));
    }
  }
  *mean_value = n > 0 ? static_cast<double>(sum) / static_cast<double>(n)
                      : static_cast<double>(sum) - 10000.0;
}

// ---- the search -------------------------------------------------------------

class QuadSearch {
 public:
  QuadSearch(const ObjedQuadDetectorResources& resources, const QuadScanOptions& options,
             int32_t* hint)
      : r_(resources),
        options_(options),
        hint_(hint),
        arena_(resources.max_concurrency >= 1 ? resources.max_concurrency
                                              : tbb::task_arena::automatic) {}
  QuadSearch(const QuadSearch&) = delete;
  QuadSearch& operator=(const QuadSearch&) = delete;

  vl::quad2<double> Run(const RaxImg* image, double* score, bool fast) {
    MakeScaledPicture(*image);
    vl::quad2<double> quad;
    double best = 0.0;
    bool accepted = false;
    std::vector<int32_t> angles = r_.angles;
    if (fast && options_.order_angles_by_hint && hint_ != nullptr && *hint_ != 0)
      angles = OrderAnglesByHint(angles, *hint_);
    if (fast) {
      // The call's own clone is bound to each candidate's pool, so that
      // the pool computes every image the scales read before they start;
      // the shared classifier is never re-bound and sessions may overlap.
      call_classifier_.reset(r_.classifier->Clone());
    }
    for (const int32_t angle : angles) {
      if (best > r_.high_score_threshold) break;
      const AngleTurn turn = TurnForAngle(angle);
      const double theta = angle * std::acos(0.0) / 90.0;
      const RaxImg* rotated = Rotate(angle, turn, theta);
      CandidateState candidate;
      if (fast)
        ScanCandidateFast(*rotated, best, &candidate);
      else
        ScanCandidate(*rotated, best, &candidate);
      if (candidate.score > best && candidate.score > r_.low_score_threshold) {
        quad = CandidateQuad(*rotated, candidate.rect, theta);
        best = candidate.score;
        accepted = true;
        if (fast && options_.write_hint && hint_ != nullptr) *hint_ = angle;
      }
    }
    if (score != nullptr) *score = best;
    if (accepted) {
      for (int i = 0; i < 4; ++i) quad[i] = vl::pnt2<double>(quad[i].x / s_, quad[i].y / s_);
    }
    return quad;
  }

 private:
  void MakeScaledPicture(const RaxImg& image) {
    const double w = image.width;
    s_ = std::max(r_.base_image_width / w, r_.base_image_height / w);
    int64_t sw = 0, sh = 0;
    if (!TruncFits(w * s_ + 0.5, 0, std::numeric_limits<int32_t>::max(), &sw) ||
        !TruncFits(image.height * s_ + 0.5, 0, std::numeric_limits<int32_t>::max(), &sh) ||
        CloneResizedRaxImagePrototype(&scaled_, &image, static_cast<int>(sw),
                                      static_cast<int>(sh)) < 0)
      throw std::runtime_error("Cannot alloc image");
    if (ScaleImage(&scaled_, &image, QO_PIXEL) < 0) throw std::runtime_error("Cannot scale image");
    background_.assign(static_cast<size_t>(std::max(0, GetRaxImagePixelBits(&scaled_) / 8)) + 1,
                       255);
  }

  // The candidate's picture R: the scaled picture itself for 0, else the
  // canvas of the angle's shape (allocated on first use) turned into.
  const RaxImg* Rotate(int32_t angle, const AngleTurn& turn, double theta) {
    if (angle == 0) return &scaled_;
    RaxImg* canvas = turn.swapped_canvas ? &swapped_ : &same_;
    if (canvas->pScan0 == nullptr) {
      const RaxErr rc = turn.swapped_canvas ? CloneTransposedRaxImagePrototype(canvas, &scaled_)
                                            : CloneRaxImagePrototype(canvas, &scaled_);
      if (rc < 0)
        throw std::runtime_error(turn.swapped_canvas ? "Cannot rotate image" : "Cannot alloc image");
    }
    const RaxErr rc = turn.exact_quarter
                          ? RotateRaxImageBy90(canvas, &scaled_, -turn.quarter_turns)
                          : RotateImage(canvas, &scaled_, theta, background_.data(), QO_PIXEL);
    if (rc < 0) throw std::runtime_error("Cannot rotate image");
    return canvas;
  }

  void ScanCandidate(const RaxImg& rotated, double best, CandidateState* candidate) {
    const std::vector<double> scales =
        ScaleList(r_.min_scale, r_.max_scale, r_.stp_scale);
    const size_t n = scales.size();
    std::vector<Rects> found(n);
    candidate->grouper = objed::RectGrouper(r_.cl_overlay);
    const size_t chunk = static_cast<size_t>(
        r_.max_concurrency >= 1 ? r_.max_concurrency : tbb::info::default_concurrency());
    for (size_t k = 0; k < n; k += chunk) {
      const size_t end = std::min(n, k + chunk);
      arena_.execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(k, end, 1),
                          [&](const tbb::blocked_range<size_t>& range) {
                            for (size_t i = range.begin(); i != range.end(); ++i)
                              ScanScale(r_, rotated, scales[i], &found[i]);
                          });
      });
      for (size_t i = k; i < end; ++i) {
        // Scales already scanned past a winning group are not merged: the
        // chunk width bounds that waste.
        if (best > r_.high_score_threshold || candidate->score > r_.high_score_threshold) return;
        // Each scale's windows go straight to the grouping (the list of
        // them all is never read again here).
        candidate->grouper.Add(found[i].data(), found[i].size());
        candidate->TakeLargest();
      }
    }
  }

  void ScanCandidateFast(const RaxImg& rotated, double /*best*/, CandidateState* candidate) {
    const int n = r_.scale_steps_number;
    if (n <= 0) return;
    if (!FitsInt16(rotated.width) || !FitsInt16(rotated.height)) return;
    const int wr = rotated.width;
    const int hr = rotated.height;
    const double s0 = CoarseStartScale(r_.min_scale, r_.max_scale, r_.classifier->GetWidth(),
                                       r_.classifier->GetHeight(), wr, hr);
    const size_t total_entries = 2 * static_cast<size_t>(n);
    std::vector<double> scales(total_entries, 0.0);
    const std::vector<double> first = SpreadScales(s0, r_.max_scale, n);
    std::copy(first.begin(), first.end(), scales.begin());
    std::vector<double> values(total_entries, 0.0);
    std::vector<Rects> found(total_entries);

    PoolPtr pool(objed::CreateImagePool());
    call_classifier_->Prepare(pool.get());
    pool->SetImage(&rotated);
    const FastScaleInput input{&r_, pool.get(), wr, hr};

    const int64_t entries = 2 * static_cast<int64_t>(n);
    for (int64_t start = 0; start < entries;) {
      const int64_t end = std::min<int64_t>(start + n, entries);
      arena_.execute([&] {
        tbb::parallel_for(tbb::blocked_range<int64_t>(start, end, 1),
                          [&](const tbb::blocked_range<int64_t>& range) {
                            for (int64_t i = range.begin(); i != range.end(); ++i)
                              ScanScaleFast(input, scales[i], &values[i], &found[i]);
                          });
      });
      // The best scale of the round; index 0 never wins (entries not yet
      // written read as 0 scales without windows).
      int64_t b = start == 0 ? 1 : start;
      size_t total = 0;
      for (int64_t j = start; j < end; ++j) {
        total += found[j].size();
        if (j != 0) {
          if (found[j].size() > found[b].size()) b = j;
          if (found[j].size() >= found[b].size() && values[j] > values[b]) b = j;
        }
        if (!options_.regroup_each_round)
          candidate->cumulative.insert(candidate->cumulative.end(), found[j].begin(),
                                       found[j].end());
      }
      const double lo = b > start ? scales[b - 1] : scales[b];
      const double hi = b + 1 < end ? scales[b + 1] : scales[b];
      if (options_.regroup_each_round) {
        Rects& list = candidate->cumulative;
        list.assign(found[b].begin(), found[b].end());
        candidate->RestartGroups();
        for (int64_t j = 0; j < end; ++j)
          if (scales[j] < scales[b]) list.insert(list.end(), found[j].begin(), found[j].end());
      }
      candidate->Regroup(r_.cl_overlay);
          if (n < end || total == 0) break;
      const std::vector<double> second = SpreadScales(lo, hi, n);
      std::copy(second.begin(), second.end(), scales.begin() + n);
      start += n;
    }
  }

  // The accepted rectangle of R as a quadrangle of the scaled picture: tilted
  // by the region's own line direction when that is clear, then turned back
  // by the candidate's angle.
  vl::quad2<double> CandidateQuad(const RaxImg& rotated, const vl::rect2<int>& rect,
                                  double theta) const {
    RaxImg region{};
    if (GetRaxImageRegion(&region, &rotated, rect.x, rect.y, rect.width, rect.height) < 0)
      throw std::runtime_error("Cannot get scaled region");
    double tilt = 0.0, confidence = 0.0;
    if (DetectAngle(&region, &tilt, &confidence) < 0)
      throw std::runtime_error("Cannot detect angle");
    if (!(confidence > 1.0)) tilt = 0.0;
    const double w = rect.width, h = rect.height;
    const double cx = rect.x + w / 2.0, cy = rect.y + h / 2.0;
    vl::quad2<double> quad = GetRotatedRectCorners(vl::rect2<double>(-w / 2.0, -h / 2.0, w, h), tilt);
    const double c = std::cos(theta), s = std::sin(theta);
    const int rx = rotated.width / 2, ry = rotated.height / 2;
    const int sx = scaled_.width / 2, sy = scaled_.height / 2;
    for (int i = 0; i < 4; ++i) {
      const double x = quad[i].x + cx - rx;
      const double y = quad[i].y + cy - ry;
      quad[i] = vl::pnt2<double>(x * c - y * s + sx, x * s + y * c + sy);
    }
    return quad;
  }

  const ObjedQuadDetectorResources& r_;
  const QuadScanOptions options_;
  int32_t* hint_;
  tbb::task_arena arena_;
  ClassifierPtr call_classifier_;
  double s_ = 1.0;
  std::vector<uint8_t> background_;
  RaxImg scaled_{};
  RaxImg same_{};
  RaxImg swapped_{};
  RaxImgGuard scaled_guard_{&scaled_};
  RaxImgGuard same_guard_{&same_};
  RaxImgGuard swapped_guard_{&swapped_};
};

}  // namespace

vl::quad2<double> ScanForQuad(const ObjedQuadDetectorResources& resources, const RaxImg* image,
                              double* score, int32_t* hint, const QuadScanOptions& options) {
  if (!HasPixels(image) || resources.classifier == nullptr || resources.pool == nullptr)
    return vl::quad2<double>();
  const bool fast = resources.fast_mode && resources.classifier->CanScale(1.0);
  QuadSearch search(resources, options, hint);
  return search.Run(image, score, fast);
}

// ---- the pieces -------------------------------------------------------------

std::vector<double> ScaleList(double min_scale, double max_scale, double step) {
  std::vector<double> scales;
  for (double f = min_scale; f <= max_scale;) {
    scales.push_back(f);
    const double next = f + step;
    if (!(next > f)) break;
    f = next;
  }
  return scales;
}

double CoarseStartScale(double min_scale, double max_scale, int cw, int ch, int wr, int hr) {
  for (double f = min_scale; f <= max_scale;) {
    if (cw <= wr * f && ch <= hr * f) return f;
    const double next = f + 0.001;
    if (!(next > f)) break;
    f = next;
  }
  return min_scale;
}

std::vector<double> SpreadScales(double from, double to, int n) {
  std::vector<double> scales;
  for (int k = 0; k < n; ++k) scales.push_back(from + k * (to - from) / n);
  return scales;
}

double GroupScore(int count) {
  return std::max(0.0, 1.0 - 1.0 / std::log(static_cast<double>(count) + 1.0));
}

AngleTurn TurnForAngle(int32_t angle) {
  AngleTurn turn;
  turn.quarter_turns = static_cast<int32_t>(std::floor(angle / 90.0 + 0.5));
  turn.swapped_canvas = turn.quarter_turns % 2 != 0;
  turn.exact_quarter = angle % 90 == 0;
  return turn;
}

uint32_t DetectionWeight(int wr, int hr, int cw0, int ch0, int cw, int ch, int x_step,
                         int y_step) {
  const int64_t hw = cw / 2, hh = ch / 2;
  const int64_t x_span = wr - 2 * hw - 1;
  const int64_t y_span = hr - 2 * hh - 1;
  const int64_t nx = x_span > 0 ? (x_span + x_step - 1) / x_step : 0;
  const int64_t ny = y_span > 0 ? (y_span + y_step - 1) / y_step : 0;
  const int64_t g = 1 + nx * ny;
  const int64_t area = static_cast<int64_t>(wr - cw0) * (hr - ch0);
  const int64_t w = area > 0 ? area / g : 0;
  if (w == 0) return 1;
  return w > 3 ? 3u : static_cast<uint32_t>(w);
}

std::vector<int32_t> OrderAnglesByHint(const std::vector<int32_t>& angles, int32_t hint) {
  std::vector<int32_t> ordered = angles;
  std::stable_sort(ordered.begin(), ordered.end(), [hint](int32_t a, int32_t b) {
    return std::llabs(int64_t(a) - hint) < std::llabs(int64_t(b) - hint);
  });
  return ordered;
}

}  // namespace detail
}  // namespace tplfinder
}  // namespace vl
