// Test support: handmade cascades written as descriptions, and a plain
// reference of the integral, the cascade score and the window scan written
// from their definitions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "image/core/rax_image.h"
#include "objdetect/vjdetect/cascade.h"
#include "objdetect/vjdetect/simple_detector.h"

namespace vj_test {

struct RefWeak {
  std::vector<float> values;
  std::vector<VjRect> rects;
};

struct RefCascade {
  int width = 0;
  int height = 0;
  std::vector<std::vector<RefWeak>> stages;

  // The description text, labels chosen freely, tokens split by mixed
  // separators.
  std::string Describe() const {
    std::ostringstream out;
    out.precision(9);
    out << "VJDetector cascade size " << width << " x " << height << " stages " << stages.size()
        << "\n";
    for (const auto& stage : stages) {
      out << "stage weak\t" << stage.size() << "\r\n";
      for (const RefWeak& w : stage) {
        out << " weak values " << w.values.size() << " rects " << w.rects.size() << "\n ";
        for (float v : w.values) out << v << ' ';
        for (const VjRect& r : w.rects)
          out << r.x << ' ' << r.y << ' ' << r.width << ' ' << r.height << ' ' << r.weight << ' ';
        out << "\n";
      }
    }
    return out.str();
  }
};

// A single stage of one weak classifier with two rectangles: the left half
// of a 4 x 4 window weighted +1, the right half -1; its four values make the
// score positive where the left half is clearly brighter than the right.
inline RefCascade EdgeCascade() {
  RefCascade c;
  c.width = 4;
  c.height = 4;
  c.stages = {{RefWeak{{-1.0f, -0.5f, 0.25f, 1.0f}, {{0, 0, 2, 4, 1}, {2, 0, 2, 4, -1}}}}};
  return c;
}

// Per-pixel mean of any 8-bit or float picture, in single precision, the
// channels summed in order.
inline std::vector<std::vector<float>> MeanPicture(const RaxImg& p) {
  std::vector<std::vector<float>> m(p.height, std::vector<float>(p.width));
  const bool real = GetRaxImageType(&p) == TYP_REAL32;
  for (int i = 0; i < p.height; ++i) {
    const uint8_t* row = p.pScan0 + static_cast<int64_t>(i) * p.stride;
    for (int j = 0; j < p.width; ++j) {
      float sum = 0.0f;
      for (int c = 0; c < p.channels; ++c) {
        float v;
        if (real)
          std::memcpy(&v, row + 4 * (j * p.channels + c), 4);
        else
          v = row[j * p.channels + c];
        sum += v;
      }
      m[i][j] = sum / static_cast<float>(p.channels);
    }
  }
  return m;
}

// I(i, j) = I(i - 1, j) + m(i, 0) + ... + m(i, j), all in single precision.
inline std::vector<std::vector<float>> Integral(const std::vector<std::vector<float>>& m) {
  std::vector<std::vector<float>> s(m.size(), std::vector<float>(m.empty() ? 0 : m[0].size()));
  for (size_t i = 0; i < m.size(); ++i) {
    float run = 0.0f;
    for (size_t j = 0; j < m[i].size(); ++j) {
      run += m[i][j];
      s[i][j] = (i ? s[i - 1][j] : 0.0f) + run;
    }
  }
  return s;
}

inline float WeakScore(const RefWeak& w, const std::vector<std::vector<float>>& I, int x, int y) {
  if (w.values.empty()) return 0.0f;
  float acc = 0.0f;
  for (const VjRect& r : w.rects) {
    const int t = y + r.y, b = t + r.height, l = x + r.x, rt = l + r.width;
    float s = I[b][rt] - I[t][rt] - I[b][l] + I[t][l];
    if (s < 0) s = 0;
    acc = acc + (s * static_cast<float>(r.weight)) /
                    (static_cast<float>(r.width) * 255.0f * static_cast<float>(r.height));
  }
  const int n = static_cast<int>(w.values.size());
  double k = std::floor((n - 1) * (static_cast<double>(acc) + 1.0) / 2.0);
  if (k < 0) k = 0;
  if (k > n - 1) k = n - 1;
  return w.values[static_cast<size_t>(k)];
}

inline float CascadeScore(const RefCascade& c, const std::vector<std::vector<float>>& I, int x,
                          int y) {
  float sum = 0.0f;
  for (const auto& stage : c.stages) {
    sum = 0.0f;
    for (const RefWeak& w : stage) sum += WeakScore(w, I, x, y);
    if (sum < 0) return sum;
  }
  return sum;
}

// Every record of a scan of `picture` (already scaled) with cascade `c`
// (already at the scaled window size), reported in the unscaled picture's
// coordinates: x outer, y inner, positions below width - cw - 1 and
// height - ch - 1.
inline std::vector<ObjectDetection> ReferenceScan(const RefCascade& c, const RaxImg& picture,
                                                  int window_w, int window_h, int scaled_w,
                                                  int scaled_h, int step_x, int step_y,
                                                  double threshold) {
  int cw = c.width, ch = c.height;
  for (const auto& stage : c.stages)
    for (const RefWeak& w : stage)
      for (const VjRect& r : w.rects) {
        cw = std::max(cw, r.x + r.width);
        ch = std::max(ch, r.y + r.height);
      }
  const auto I = Integral(MeanPicture(picture));
  const double rx = static_cast<double>(window_w) / scaled_w;
  const double ry = static_cast<double>(window_h) / scaled_h;
  std::vector<ObjectDetection> out;
  for (int x = 0; x < picture.width - cw - 1; x += step_x)
    for (int y = 0; y < picture.height - ch - 1; y += step_y) {
      const double s = CascadeScore(c, I, x, y);
      if (s > threshold)
        out.push_back({static_cast<int>(x * rx), static_cast<int>(y * ry), window_w, window_h,
                       s - threshold, 0});
    }
  return out;
}

}  // namespace vj_test

// Global, where argument-dependent lookup finds them for the global record.
inline bool operator==(const ObjectDetection& a, const ObjectDetection& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.score == b.score && a.cluster == b.cluster;
}

inline std::ostream& operator<<(std::ostream& os, const ObjectDetection& d) {
  return os << "{" << d.x << "," << d.y << " " << d.width << "x" << d.height << " s=" << d.score
            << " c=" << d.cluster << "}";
}

