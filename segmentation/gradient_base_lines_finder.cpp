// The "gradient" base-line finder and its helpers.
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "segmentation/base_lines_finder.h"
#include "segmentation/detail/profiles.h"

namespace vl {
namespace linesgm {
namespace {

const vl::ocr::Registrar<BaseLinesFinderRegistry, GradientBaseLinesFinder>
    kRegisterGradientBaseLinesFinder;

struct Extreme {
  int index;
  int kind;  // +1 maximum, -1 minimum
};

constexpr int kMaximum = 1;
constexpr int kMinimum = -1;

// Classifies index 0 by the first step: a profile that does not fall from it (v[1] >= v[0]) starts
// at a minimum, else at a maximum. Needs at least two values.
Extreme FirstEnd(const std::vector<float>& v) { return {0, v[1] >= v[0] ? kMinimum : kMaximum}; }

// Classifies the last index the same way from the other side: a minimum unless the profile rises
// into it.
Extreme LastEnd(const std::vector<float>& v) {
  const int n = static_cast<int>(v.size());
  return {n - 1, v[static_cast<size_t>(n - 2)] >= v[static_cast<size_t>(n - 1)] ? kMinimum
                                                                                : kMaximum};
}

// The c in [a, b) with the largest positive step v[c] - v[c + 1] (a drop)
// or v[c + 1] - v[c] (a rise), the first on ties; none when no step of that
// sign lies in the range.
std::optional<int> Steepest(const std::vector<float>& v, int a, int b, bool rise) {
  // Because best starts at 0 and the comparison is strict, only strictly positive steps count and
  // the first of equal steps wins. v[c + 1] is read, so b must not exceed size - 1.
  std::optional<int> found;
  float best = 0.0f;
  for (int c = a; c < b; ++c) {
    const float here = v[static_cast<size_t>(c)], next = v[static_cast<size_t>(c + 1)];
    const float step = rise ? next - here : here - next;
    if (step > best) {
      best = step;
      found = c;
    }
  }
  return found;
}

}  // namespace

// Each entry is the population variance of one row's byte values, E[x^2] - mean^2. Example: the
// row [0, 255] has mean 127.5 and variance 32512.5 - 16256.25 = 16256.25. A uniform row gives 0.
std::vector<float> ComputeRowVarianceProfile(const RaxImg* image) {
  if (AssureRaxImageIsValid(image) != 0) throw std::invalid_argument("Received invalid image!");
  std::vector<float> profile(static_cast<size_t>(image->height), 0.0f);
  const int w = image->width;
  if (w == 0) return profile;  // no values, no spread
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* row = image->pScan0 + static_cast<int64_t>(y) * image->stride;
    // 32-bit sums, unsigned so that rows beyond 33025 bytes wrap instead of
    // overflowing.
    uint32_t s1 = 0, s2 = 0;
    for (int x = 0; x < w; ++x) {
      s1 += row[x];
      s2 += static_cast<uint32_t>(row[x]) * row[x];
    }
    const double mean = static_cast<double>(s1) / w;
    profile[static_cast<size_t>(y)] = static_cast<float>(static_cast<double>(s2) / w - mean * mean);
  }
  return profile;
}

// Interior extrema count only at the first index of a flat top or bottom, and both ends are added.
// Every minimum-maximum-minimum triple whose inclusive span lies outside [min_height, max_height]
// is flattened. The extrema are found once, so a later triple that shares a minimum with a
// flattened one reads the ramped value.
void FlattenImplausiblePeaks(std::vector<float>& v, int min_height, int max_height) {
  const int n = static_cast<int>(v.size());
  if (n < 2) return;
  std::vector<Extreme> e{FirstEnd(v)};
  for (int i = 1; i <= n - 2; ++i) {
    const float prev = v[static_cast<size_t>(i - 1)], c = v[static_cast<size_t>(i)],
                next = v[static_cast<size_t>(i + 1)];
    if (c > prev && c >= next)
      e.push_back({i, kMaximum});
    else if (c < prev && c <= next)
      e.push_back({i, kMinimum});
  }
  e.push_back(LastEnd(v));
  const int m = static_cast<int>(e.size());
  for (int k = 0; k + 2 < m; ++k) {
    if (e[k + 1].kind != kMaximum || e[k].kind != kMinimum || e[k + 2].kind != kMinimum) continue;
    const int lo = e[k].index, hi = e[k + 2].index;
    const int width = hi - lo + 1;
    if (width >= min_height && width <= max_height) continue;
    // Rows after lo become a straight ramp, each the one before plus step. Example: lo = 2, hi =
    // 5, v[2] = 0 and v[5] = 0.4 give width 4 and step 0.1, so rows 3 and 4 become 0.1 and 0.2.
    const float step = (v[static_cast<size_t>(hi)] - v[static_cast<size_t>(lo)]) /
                       static_cast<float>(width);
    for (int q = lo + 1; q <= hi; ++q) v[static_cast<size_t>(q)] = v[static_cast<size_t>(q - 1)] + step;
  }
}

// With window s, a point is a maximum when it exceeds the mean of the s values before it by more
// than the tolerance and the mean of the s values after it by at least the tolerance. Minima are
// found the same way in reverse. Where no matching step exists, top or bottom keeps its incoming
// value.
void SelectBaseLines(const std::vector<float>& v, int& top, int& bottom, int window,
                     float tolerance) {
  const int n = static_cast<int>(v.size());
  if (n < 2 || window < 1) return;
  const int s = window;
  const float x = tolerance;
  const auto at = [&](int i) { return v[static_cast<size_t>(i)]; };

  std::vector<Extreme> e{FirstEnd(v)};
  for (int i = s; i <= n - s - 2; ++i) {
    float before = 0.0f, after = 0.0f;
    for (int j = i - s; j < i; ++j) before += at(j);
    for (int j = i + 1; j <= i + s; ++j) after += at(j);
    before /= static_cast<float>(s);
    after /= static_cast<float>(s);
    const float c = at(i);
    if (c > before + x && c >= after + x)
      e.push_back({i, kMaximum});
    else if (before > c + x && after >= c + x)
      e.push_back({i, kMinimum});
  }
  e.push_back(LastEnd(v));
  const int m = static_cast<int>(e.size());

  const auto drop = [&](int a, int b) { return Steepest(v, a, b, false); };
  const auto rise = [&](int a, int b) { return Steepest(v, a, b, true); };

  // Only the two ends were found. Equal kinds take every row. A leading maximum keeps row 0 as
  // top, with the steepest drop as bottom. A leading minimum keeps the last row as bottom, with
  // the steepest rise as top.
  if (m < 3) {
    if (e[0].kind == e[1].kind) {
      top = 0;
      bottom = n - 1;
    } else if (e[0].kind == kMaximum) {
      top = e[0].index;
      if (const auto d = drop(0, n - 2)) bottom = *d;
    } else {
      bottom = n - 1;
      if (const auto r = rise(0, n - 2)) top = *r;
    }
    return;
  }
  if (m == 3 && e[0].kind == kMaximum && e[2].kind == kMaximum) {
    const int i0 = e[0].index, i1 = e[1].index, i2 = e[2].index;
    if (e[1].kind == kMaximum) {
      top = i0;
      bottom = i2;
    } else if (at(i0) - at(i1) > at(i2) - at(i1)) {
      top = i0;
      if (const auto d = drop(i0, i1 - 1)) bottom = *d;
    } else {
      bottom = i2;
      if (const auto r = rise(i1, i2 - 1)) top = *r;
    }
    return;
  }
  // A span from maximum e[k] to a maximum 0, 2, 4, ... extrema later scores both peak heights
  // minus the extrema just outside it. The first best score wins. Example: a lone peak of 0.9
  // between minima 0.1 and 0.2 scores 0.9 + 0.9 - 0.1 - 0.2 = 1.5.
  float best = -10.0f;
  for (int k = 1; k <= m - 1; ++k) {
    if (e[k].kind != kMaximum) continue;
    const int up = rise(e[k - 1].index, e[k].index).value_or(e[k - 1].index);
    for (int t = 0; k + 2 * t + 1 <= m - 1; ++t) {
      const Extreme& peak = e[k + 2 * t];
      if (peak.kind != kMaximum) continue;
      const Extreme& after = e[k + 2 * t + 1];
      const int down = drop(peak.index, after.index).value_or(after.index);
      const float score = at(peak.index) + at(e[k].index) - at(e[k - 1].index) - at(after.index);
      if (score > best) {
        best = score;
        top = up;
        bottom = down;
      }
    }
  }
}

BaseLines GradientBaseLinesFinder::FindBaseLines(const RaxImg* image, int min_height,
                                                 int max_height,
                                                 ImageProjectionProvider* provider) const {
  std::vector<float> g = detail::BuildRowProfile(image, provider);
  std::vector<float> r = ComputeRowVarianceProfile(image);
  const int n = static_cast<int>(r.size());
  if (g.size() != r.size())
    throw std::runtime_error("Projection profile has " + std::to_string(g.size()) +
                             " entries for an image of " + std::to_string(n) + " rows");
  if (n < 2) return BaseLines{0, n};

  NormalizeProfile(g, 0, false);
  NormalizeProfile(r, 0, false);
  if (min_height != -1 && max_height != -1) {
    FlattenImplausiblePeaks(r, min_height, max_height);
    NormalizeProfile(r, 0, false);
  }
  // The more the variance profile varies, the more it weighs.
  float sum = 0.0f, sum_sq = 0.0f;
  for (float x : r) {
    sum += x;
    sum_sq += x * x;
  }
  const float count = static_cast<float>(n);
  const float e = sum_sq / count - (sum / count) * (sum / count);
  const float rest = 1.0f - e;
  for (int j = 0; j < n; ++j) {
    const size_t k = static_cast<size_t>(j);
    g[k] = static_cast<float>(std::pow(static_cast<double>(r[k]), static_cast<double>(e))) *
           static_cast<float>(std::pow(static_cast<double>(g[k]), static_cast<double>(rest)));
  }
  NormalizeProfile(g, 8.0, false);
  BaseLines lines;
  SelectBaseLines(g, lines.top, lines.bottom, 1, 0.0f);
  return lines;
}

std::unique_ptr<BaseLinesFinder> GradientBaseLinesFinder::Create(const vl::yajl::Node&,
                                                                 const vl::utils::FilePath&) const {
  return std::make_unique<GradientBaseLinesFinder>();
}

}  // namespace linesgm
}  // namespace vl
