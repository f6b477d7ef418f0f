/*
 * Finds corner-like points with a ring test and can give each one an orientation. Around every
 * pixel, a discrete circle of radius R (BuildCircle) is walked in opposite pairs through Tester's
 * state machine, comparing against the centre value plus or minus tau. Pixels that finish the walk
 * get a signed score in a zeroed int16 map. FindExtrema keeps scores that dominate their (2R +
 * 1)-square neighbourhood, and Orientation builds a weighted histogram of gradient directions from
 * vote tables the constructor fills from direction tables built once for all instances. Detect
 * runs these three stages in that order, each in parallel inside its own task arena.
 */
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "matching/detail/yape_histogram.h"
#include "matching/keypoint_detectors.h"

namespace features {

namespace {

// Tables are indexed dx + 257 * dy for non-negative differences.
constexpr int kTableSide = 257;  // |dx| and |dy| from 0 to 256
constexpr int kBins = detail::kYapeOrientationBins;

// The direction (in turns, 6 decimals) and the magnitude (x256) of every
// vector (|dx|, |dy|), shared by all cores.
struct DirectionTables {
  // angle holds atan2(dy, dx) in turns, so it lies within [0, 0.25]; magnitude is floor(256 *
  // length), so (3, 4) gives 1280.
  std::vector<float> angle;
  std::vector<int32_t> magnitude;

  DirectionTables() : angle(kTableSide * kTableSide), magnitude(kTableSide * kTableSide) {
    const double two_pi = 2.0 * 3.14159265358979323846;
    for (int dy = 0; dy < kTableSide; ++dy) {
      for (int dx = 0; dx < kTableSide; ++dx) {
        const int i = dx + kTableSide * dy;
        // Rounded half away from zero to 6 decimals, then the float nearest to
        // that decimal: the table was a printed one.
        const double turns = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) / two_pi;
        // Examples: (1, 1) gives 0.125 turns, 125000 millionths, text "0.125000"; (0, 1) gives
        // 250000 millionths; (0, 0) gives 0.
        const long millionths = static_cast<long>(std::floor(turns * 1e6 + 0.5));
        char text[32];
        std::snprintf(text, sizeof text, "%ld.%06ld", millionths / 1000000, millionths % 1000000);
        angle[i] = std::strtof(text, nullptr);
        magnitude[i] = static_cast<int32_t>(
            std::floor(256.0 * std::sqrt(static_cast<double>(dx * dx + dy * dy))));
      }
    }
  }
};

const DirectionTables& Tables() {
  static const DirectionTables tables;  // built once, on first use, thread-safely
  return tables;
}

// int(v + 0.5) for a non-negative square root: half away from zero.
int RoundRoot(double v) { return static_cast<int>(v + 0.5); }

// Walks the circle of radius R octant by octant, each coordinate rounded from sqrt(R * R - t * t),
// starting at (R, 0) with y growing first. R = 1 yields (1, 0), (0, 1), (-1, 0), (0, -1), then (1,
// 0), (0, 1) again. The first two points are appended so that indices j + 1 and j + half + 1 can
// run past the last real point without a modulo, which is why callers use size() - 2 points.
std::vector<std::pair<int, int>> BuildCircle(int R) {
  const int64_t a = static_cast<int64_t>(R) * R;
  auto root = [a](int t) {
    return RoundRoot(std::sqrt(static_cast<double>(a - static_cast<int64_t>(t) * t)));
  };
  std::vector<std::pair<int, int>> c;
  int x = R, y = 0;
  while (y < x) {
    x = root(y);
    c.emplace_back(x, y);
    ++y;
  }
  --x;
  while (x < y && x >= 0) {
    y = root(x);
    c.emplace_back(x, y);
    --x;
  }
  while (-x < y) {
    y = root(x);
    c.emplace_back(x, y);
    --x;
  }
  --y;
  while (y >= 0) {
    x = -root(y);
    c.emplace_back(x, y);
    --y;
  }
  while (y > x) {
    x = -root(y);
    c.emplace_back(x, y);
    --y;
  }
  ++x;
  while (x <= 0) {
    y = -root(x);
    c.emplace_back(x, y);
    ++x;
  }
  while (x < -y) {
    y = -root(x);
    c.emplace_back(x, y);
    ++x;
  }
  ++y;
  while (y < 0) {
    x = root(y);
    c.emplace_back(x, y);
    ++y;
  }
  c.push_back(c[0]);
  c.push_back(c[1]);
  return c;
}

}  // namespace

yape_impl::yape_impl(int radius, int window, bool orientations)
    : radius_(radius), circle_(BuildCircle(radius)) {
  // Without orientations, no weight or vote tables are built and window_ is -1, which Detect
  // rejects if orientations are later requested.
  if (!orientations) {
    window_ = -1;
    return;
  }
  window_ = window;
  bins_ = kBins;

  const int w = window_, half = w / 2;
  weights_.resize(static_cast<size_t>(w) * w);
  // Gaussian weights 300 * exp(-0.02 * r * r), truncated: 300 at the centre and 110 at r * r = 50.
  // The loops cover [-half, half), so an even window fills every cell, and Orientation's index v *
  // w + u matches j + half = v.
  for (int j = -half; j < half; ++j) {
    for (int k = -half; k < half; ++k) {
      const float arg = -0.02f * static_cast<float>(k * k + j * j);
      const float g = 300.0f * static_cast<float>(std::exp(static_cast<double>(arg)));
      weights_[static_cast<size_t>(j + half) * w + (k + half)] = static_cast<uint32_t>(g);
    }
  }

  const DirectionTables& t = Tables();
  // One vote per pair of byte differences, indexed (dy + 255) * 512 + (dx + 255); central
  // differences of bytes lie in [-255, 255], inside the table.
  gradients_.resize(512 * 512);
  for (int dy = -255; dy <= 256; ++dy) {
    for (int dx = -255; dx <= 256; ++dx) {
      const int i = std::abs(dx) + kTableSide * std::abs(dy);
      // The direction is read at (|dx|, |dy|) and scaled by 36, giving a value in [0, 9]; d is its
      // bin and f the position within that bin.
      const float turns = 36.0f * t.angle[i];
      const int d = static_cast<int>(std::floor(turns));
      const float f = turns - static_cast<float>(d);
      const float m = static_cast<float>(t.magnitude[i]);
      GradientVote& v = gradients_[(dy + 255) * 512 + (dx + 255)];
      v.bin1 = d;
      // The magnitude is shared between bin d, whose centre is at f = 0.5, and the neighbour
      // nearer to f: f = 0.75 gives 0.75 m to d and 0.25 m to d + 1. For (1, 1), 36 * 0.125 = 4.5,
      // so d = 4 and f = 0.5, and all of m = 362 goes to bin 4.
      if (f > 0.5f) {
        v.bin2 = (d + 1) % kBins;
        v.weight1 = static_cast<int32_t>((1.0f - (f - 0.5f)) * m);
        v.weight2 = static_cast<int32_t>((f - 0.5f) * m);
      } else {
        v.bin2 = (d - 1 + kBins) % kBins;
        v.weight1 = static_cast<int32_t>((f + 0.5f) * m);
        v.weight2 = static_cast<int32_t>((0.5f - f) * m);
      }
    }
  }
}

yape_impl::~yape_impl() = default;

namespace {

// The walk's states and their transitions, one call per step. Returns the
// next state or -1 to reject. b/d: brighter/darker; values are classified
// brighter first, so a negative tau (where both hold) stays deterministic.
struct Tester {
  // lo and hi are the centre value minus and plus tau.
  int lo, hi;
  bool B(int v) const { return v > hi; }
  bool D(int v) const { return v < lo; }

  // A is circle point k, and Bp, Bv and Bn are the points just before, at and just after its
  // opposite.
  int Step(int state, int A, int Bp, int Bv, int Bn) const {
    const bool ab = B(A), ad = !ab && D(A);
    auto split_bd = [&](int if_b, int if_d) { return B(Bn) ? if_b : D(Bn) ? if_d : -1; };
    auto split_db = [&](int if_d, int if_b) { return D(Bn) ? if_d : B(Bn) ? if_b : -1; };
    switch (state) {
      case 0:
        if (ab) return !D(Bn) ? 0 : -1;
        if (ad) return (!B(Bp) && !B(Bv) && !B(Bn)) ? 8 : -1;
        return (B(Bp) && B(Bv)) ? split_bd(3, 6) : -1;
      case 1:
        if (ab) return (!D(Bp) && !D(Bv) && !D(Bn)) ? 9 : -1;
        if (ad) return !B(Bn) ? 1 : -1;
        return (D(Bp) && D(Bv)) ? split_db(2, 7) : -1;
      case 2:
        if (ab) return -1;
        if (ad) return !B(Bn) ? 4 : -1;
        return split_bd(7, 2);
      case 3:
        if (ab) return !D(Bn) ? 5 : -1;
        if (ad) return -1;
        return split_bd(3, 6);
      case 4:
        if (ab) return -1;
        if (ad) return !B(Bn) ? 1 : -1;
        return D(Bv) ? split_db(2, 7) : -1;
      case 5:
        if (ab) return !D(Bn) ? 0 : -1;
        if (ad) return -1;
        return B(Bv) ? split_bd(3, 6) : -1;
      case 6:
        if (ab || ad) return -1;
        return split_db(2, 7);
      case 7:
        if (ab || ad) return -1;
        return split_bd(3, 6);
      case 8:
        if (ab) return (!D(Bv) && !D(Bn)) ? 9 : -1;
        if (ad) return !B(Bn) ? 1 : -1;
        return -1;
      case 9:
        if (ab) return !D(Bn) ? 0 : -1;
        if (ad) return (!B(Bv) && !B(Bn)) ? 8 : -1;
        return -1;
      default:
        return -1;
    }
  }

  // The state the walk starts in, or -1.
  int Start(int A0, int Bm, int B0, int B1) const {
    // A0 is the east point; Bm, B0 and B1 are the points before, at and after the west one.
    if (B(A0)) return (!D(Bm) && !D(B0) && !D(B1)) ? 0 : -1;
    if (D(A0)) return (!B(Bm) && !B(B0) && !B(B1)) ? 1 : -1;
    if (!B(Bm) && !D(Bm)) return -1;
    if (B(Bm)) {
      if (B(B0)) return B(B1) ? 3 : D(B1) ? 6 : -1;
      if (D(B0)) return B(B1) ? 7 : D(B1) ? 2 : -1;
      return -1;
    }
    if (B(B0)) return B(B1) ? 3 : D(B1) ? 6 : -1;
    return B(B1) ? 7 : D(B1) ? 2 : -1;
  }
};

// Runs body in a fresh task arena and shuts the arena down before returning.
template <typename Body>
void InArena(Body&& body) {
  tbb::task_arena arena;
  arena.execute(body);
  arena.terminate();
}

}  // namespace

// Scores pixels x in [R + 1, W - R - 3] of rows [y0, y1); callers pass disjoint rows, so parallel
// calls never write the same cell. Pixels rejected by the walk keep the 0 the map was created
// with.
void yape_impl::ScoreRows(const RaxImg* image, const ptrdiff_t* offsets, int16_t* scores, int y0,
                          int y1) const {
  const int W = image->width, R = radius_;
  const int N = static_cast<int>(circle_.size()) - 2, half = N / 2;
  // Values are bytes, so a threshold beyond +-512 classifies exactly as the
  // clamped one does; clamping keeps c +- tau inside int.
  const int tau = std::min(std::max(tau_, -512), 512);
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = image->pScan0 + static_cast<ptrdiff_t>(y) * image->stride;
    int16_t* out = scores + static_cast<ptrdiff_t>(y) * W;
    for (int x = R + 1; x <= W - R - 3; ++x) {
      const uint8_t* p = row + x;
      const int c = *p;
      const Tester t{c - tau, c + tau};
      auto I = [&](int j) { return static_cast<int>(p[offsets[j]]); };
      const int east = I(0), west = I(half);
      // A pixel whose east and west points both lie strictly between lo and hi is not scored.
      if (t.lo < east && east < t.hi && t.lo < west && west < t.hi) continue;
      int state = t.Start(east, I(half - 1), west, I(half + 1));
      int s = 0;
      // Each step adds points k and k + half; over k = 1..half that covers indices 1..N, index N
      // being the repeated east point, so a finished walk has summed the whole circle once.
      for (int k = 1; k <= half && state >= 0; ++k) {
        const int A = I(k), Bv = I(k + half);
        state = t.Step(state, A, I(k + half - 1), Bv, I(k + half + 1));
        s -= A + Bv;
      }
      if (state < 0) continue;
      // The score is N * c minus the circle's sum, positive for a centre brighter than its ring:
      // with N = 4, c = 100 and a ring of 50, 50, 60, 40 it is 200. Only the low 16 bits are kept.
      out[x] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(s + N * c)));
    }
  }
}

// Scans row y for scores of magnitude 5 or more that have at least three non-zero neighbours among
// the eight and that no score in the (2R + 1)-square window exceeds (for positive v) or undercuts
// (for negative v); ties do not disqualify. A kept point stores |v|.
void yape_impl::FindExtrema(const RaxImg* image, const int16_t* scores, int y,
                            std::vector<xyso>& out) const {
  const int W = image->width, R = radius_;
  auto S = [&](int xx, int yy) {
    return static_cast<int>(scores[static_cast<ptrdiff_t>(yy) * W + xx]);
  };
  int x = R + 1;
  while (x < W - R - 2) {
    const int v = S(x, y);
    if (std::abs(v) < 5) {
      // A weak score skips two pixels, so the pixel right after it is not examined.
      x += 2;
      continue;
    }
    int nonzero = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx != 0 || dy != 0) && S(x + dx, y + dy) != 0) ++nonzero;
    if (nonzero < 3) {
      ++x;
      continue;
    }
    bool extremum = true;
    for (int yy = y - R; yy <= y + R && extremum; ++yy)
      for (int xx = x - R; xx <= x + R; ++xx) {
        const int s = S(xx, yy);
        if (v >= 1 ? s > v : s < v) {
          extremum = false;
          break;
        }
      }
    if (!extremum) {
      ++x;
      continue;
    }
    out.push_back(xyso{x, y, std::abs(v), 0.0f});
    // After a kept point, the next R - 1 pixels are skipped.
    x += R;
  }
}

// Sums Gaussian-weighted votes from central differences at window positions 1..w - 2 around (x,
// y). The reads span x - a to x + a - 1, and likewise in y, which stays inside the image because
// of Detect's border filter.
float yape_impl::Orientation(const RaxImg* image, int x, int y) const {
  const int w = window_, a = w / 2;
  uint32_t hist[kBins] = {};
  auto I = [&](int xx, int yy) {
    return static_cast<int>(image->pScan0[static_cast<ptrdiff_t>(yy) * image->stride + xx]);
  };
  for (int v = 1; v <= w - 2; ++v) {
    const int py = y - a + v;
    for (int u = 1; u <= w - 2; ++u) {
      const int px = x - a + u;
      const int dx = I(px + 1, py) - I(px - 1, py);
      const int dy = I(px, py + 1) - I(px, py - 1);
      const GradientVote& g = gradients_[(dy + 255) * 512 + (dx + 255)];
      const uint32_t weight = weights_[static_cast<size_t>(v) * w + u];
      hist[g.bin1] += static_cast<uint32_t>(g.weight1) * weight;
      hist[g.bin2] += static_cast<uint32_t>(g.weight2) * weight;
    }
  }
  return detail::YapeHistogramOrientation(hist);
}

void yape_impl::Detect(const RaxImg* image, std::vector<xyso>& points, bool orientations) const {
  if (orientations && window_ < 0)
    throw std::invalid_argument(
        "YAPE extractor: _compute_orientation is true, but orientation computation is not "
        "initialized");
  points.clear();
  const int W = image->width, H = image->height, R = radius_;
  const int y0 = R + 1, y1 = H - R - 2;  // scored and searched rows [y0, y1)
  // Images too small for any scored row or column give no points.
  if (y1 <= y0 || W - R - 2 <= R + 1) return;

  // Circle point j as a byte offset from the centre pixel.
  std::vector<ptrdiff_t> offsets(circle_.size());
  for (size_t j = 0; j < circle_.size(); ++j)
    offsets[j] = static_cast<ptrdiff_t>(circle_[j].second) * image->stride + circle_[j].first;
  // Zero-filled, so unscored pixels and rows outside [y0, y1) read as 0 in FindExtrema's windows.
  std::vector<int16_t> scores(static_cast<size_t>(W) * H, 0);
  InArena([&] {
    tbb::parallel_for(tbb::blocked_range<int>(y0, y1, 1), [&](const tbb::blocked_range<int>& r) {
      ScoreRows(image, offsets.data(), scores.data(), r.begin(), r.end());
    });
  });

  InArena([&] {
    // Each range appends its rows' points in order, and each join puts the right range after the
    // left, so points come out in row-major order, which ToKeyPoints' stable sort keeps for ties.
    points = tbb::parallel_reduce(
        tbb::blocked_range<int>(y0, y1, 1), std::vector<xyso>(),
        [&](const tbb::blocked_range<int>& r, std::vector<xyso> running) {
          for (int y = r.begin(); y != r.end(); ++y) FindExtrema(image, scores.data(), y, running);
          return running;
        },
        [](std::vector<xyso> left, const std::vector<xyso>& right) {
          left.insert(left.end(), right.begin(), right.end());
          return left;
        });
  });

  if (!orientations) return;
  const int a = window_ / 2;
  // Points whose orientation window would leave the image are dropped, and only when orientations
  // are requested: with W 640 and a 16, x from 16 to 622 stays.
  points.erase(std::remove_if(points.begin(), points.end(),
                              [&](const xyso& p) {
                                return p.x < a || p.y < a || p.x + a + 1 >= W || p.y + a + 1 >= H;
                              }),
               points.end());
  InArena([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, points.size(), 1),
                      [&](const tbb::blocked_range<size_t>& r) {
                        for (size_t i = r.begin(); i != r.end(); ++i)
                          points[i].orientation = Orientation(image, points[i].x, points[i].y);
                      });
  });
}

namespace detail {

// Smooths the circular histogram with weights 1, 4, 6, 4, 1 over 16, takes the last highest bin
// and refines it with a parabola through it and its neighbours. Example L = 4, M = 10, R = 8: the
// denominator is -8 and delta is 0.25, so the angle is (peak + 0.25) bins of 360 / kBins degrees,
// wrapped to [0, 360) and returned in radians.
float YapeHistogramOrientation(const uint32_t (&hist)[kYapeOrientationBins]) {
  constexpr int kBins = kYapeOrientationBins;
  uint32_t smooth[kBins];
  for (int i = 0; i < kBins; ++i) {
    auto h = [&](int j) { return hist[(j + kBins) % kBins]; };
    smooth[i] = (6u * h(i) + 4u * (h(i - 1) + h(i + 1)) + h(i - 2) + h(i + 2)) >> 4;
  }
  int peak = 0;
  for (int i = 1; i < kBins; ++i)
    if (smooth[i] >= smooth[peak]) peak = i;  // the last maximal bin
  const float L = static_cast<float>(smooth[(peak + kBins - 1) % kBins]);
  const float M = static_cast<float>(smooth[peak]);
  const float Rn = static_cast<float>(smooth[(peak + 1) % kBins]);
  const float denominator = L - 2.0f * M + Rn;
  // A flat top (peak equal to both neighbours) has no parabola: no offset.
  const float delta = denominator == 0.0f ? 0.0f : -0.5f * (Rn - L) / denominator;
  float degrees = (360.0f / kBins) * (static_cast<float>(peak) + delta);
  if (degrees < 0.0f) degrees += 360.0f;
  if (degrees >= 360.0f) degrees -= 360.0f;
  return degrees * 0.017453292f;
}

}  // namespace detail
}  // namespace features
