/*
 * Checks the charrec convolution, pooling and response normalisation layers against direct loops
 * written in the test. Messages come from the model builders; each test runs Init, then Forward in
 * place on a planar vector (map by map, row by row), and compares the values, the output sizes
 * and, where given, the Describe words. Refusals are checked by Init returning -1 and by the text
 * captured from stderr.
 */
#include "charrec/layers.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model_builders.h"

namespace {

using charrec_test::ConvMessage;
using charrec_test::ConvShape;
using charrec_test::Layer;
using charrec_test::PoolMessage;
using charrec_test::SetSize;
using Perceptron::Vector;

// Direct grouped convolution over the planar layout.
std::vector<float> ReferenceConv(const ConvShape& s, const std::vector<float>& w,
                                 const std::vector<float>& b, const std::vector<float>& in,
                                 int out_w, int out_h) {
  // M output maps in all; each group reads maps / groups input maps, so output m belongs to group
  // m / filters.
  const int M = s.groups * s.filters;
  const int per_group = s.maps / s.groups;
  std::vector<float> out(size_t(M) * out_w * out_h);
  for (int m = 0; m < M; ++m) {
    const int group = m / s.filters;
    for (int i = 0; i < out_h; ++i)
      for (int j = 0; j < out_w; ++j) {
        // Accumulates in double from the bias; taps that land in the padding are skipped, which
        // equals zero padding.
        double acc = b[m];
        for (int cl = 0; cl < per_group; ++cl)
          for (int fy = 0; fy < s.fh; ++fy)
            for (int fx = 0; fx < s.fw; ++fx) {
              const int y = i * s.stride_y + fy - s.pad_y;
              const int x = j * s.stride_x + fx - s.pad_x;
              if (y < 0 || y >= s.in_h || x < 0 || x >= s.in_w) continue;
              const int c = group * per_group + cl;
              // Weights form a matrix of per_group * fh * fw rows by M columns stored row by row,
              // so one row holds the same tap for every output map.
              const int row = cl * s.fh * s.fw + fy * s.fw + fx;
              acc += double(w[size_t(row) * M + m]) * in[(size_t(c) * s.in_h + y) * s.in_w + x];
            }
        out[(size_t(m) * out_h + i) * out_w + j] = float(acc);
      }
  }
  return out;
}

std::vector<float> Random(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

TEST(LayerConvolution, MatchesDirectGroupedConvolution) {
  const ConvShape cases[] = {
      {1, 3, 1, 6, 5, 3, 3, 0, 0, 1, 1},
      {3, 2, 1, 7, 6, 3, 2, 1, 0, 2, 1},
      {4, 5, 2, 5, 4, 3, 3, 1, 1, 1, 1},   // groups: maps 0-1 feed outputs 0-4, 2-3 feed 5-9
      {6, 1, 3, 6, 6, 2, 2, 1, 1, 2, 2},
  };
  std::mt19937 rng(7);
  for (const ConvShape& s : cases) {
    SCOPED_TRACE(testing::Message() << s.maps << " maps, " << s.groups << " groups");
    const int M = s.groups * s.filters;
    // fh * fw * maps / groups rows times M columns: 4 maps in 2 groups with 3 x 3 filters and 5
    // filters each give 18 rows by 10 columns.
    const std::vector<float> w = Random(size_t(s.fh) * s.fw * s.maps / s.groups * M, rng);
    const std::vector<float> b = Random(M, rng);
    Perceptron::LayerConvolution conv;
    ASSERT_EQ(conv.Init(ConvMessage(s, w, b), ""), 0);
    // The expected size is (in + 2 * pad - filter + 1) / stride, with integer division.
    const int out_w = (s.in_w + 2 * s.pad_x - s.fw + 1) / s.stride_x;
    const int out_h = (s.in_h + 2 * s.pad_y - s.fh + 1) / s.stride_y;
    ASSERT_EQ(conv.output_width, out_w);
    ASSERT_EQ(conv.output_height, out_h);
    ASSERT_EQ(conv.InputSize(), s.maps * s.in_w * s.in_h);
    ASSERT_EQ(conv.OutputSize(), M * out_w * out_h);

    const std::vector<float> in = Random(size_t(conv.InputSize()), rng);
    Vector v = Eigen::Map<const Vector>(in.data(), Eigen::Index(in.size()));
    ASSERT_EQ(conv.Forward(&v, -1), 0);
    const std::vector<float> expect = ReferenceConv(s, w, b, in, out_w, out_h);
    ASSERT_EQ(v.size(), Eigen::Index(expect.size()));
    for (size_t k = 0; k < expect.size(); ++k) EXPECT_NEAR(v[Eigen::Index(k)], expect[k], 1e-5) << k;

    int32_t d[Perceptron::kDescriptionWords];
    conv.Describe(d);
    // Describe writes twelve words: input, output, padding, filter and stride sizes, each as width
    // then height, then the input and output map counts.
    EXPECT_THAT(d, testing::ElementsAre(s.in_w, s.in_h, out_w, out_h, s.pad_x, s.pad_y, s.fw, s.fh,
                                        s.stride_x, s.stride_y, s.maps, M));
  }
}

TEST(LayerConvolution, GroupSeesOnlyItsOwnMaps) {
  // 4 maps of 3 x 3 in 2 groups of 5 filters, padded by 1 so each output map is 3 x 3 too: input
  // maps 2 and 3 are elements 18 to 35, and output maps 0 to 4 are the first 45 of 90 values.
  const ConvShape s{4, 5, 2, 3, 3, 3, 3, 1, 1, 1, 1};
  std::mt19937 rng(3);
  const std::vector<float> w = Random(size_t(18) * 10, rng);
  Perceptron::LayerConvolution conv;
  ASSERT_EQ(conv.Init(ConvMessage(s, w, std::vector<float>(10, 0.0f)), ""), 0);
  Vector a = Eigen::Map<const Vector>(Random(36, rng).data(), 36);
  Vector b = a;
  b.segment(18, 18).setConstant(9.0f);  // maps 2 and 3 changed
  ASSERT_EQ(conv.Forward(&a, -1), 0);
  ASSERT_EQ(conv.Forward(&b, -1), 0);
  EXPECT_EQ(a.head(45), b.head(45));   // output maps 0-4
  EXPECT_NE(a.tail(45), b.tail(45));   // output maps 5-9
}

TEST(LayerConvolution, OutputWidthRule) {
  struct Case { int in, pad, filter, stride, out; };
  // 28 - 5 + 1 = 24; (6 - 2 + 1) / 2 = 2; (7 - 2 + 1) / 2 = 3.
  for (const Case& c : {Case{28, 0, 5, 1, 24}, Case{6, 0, 2, 2, 2}, Case{7, 0, 2, 2, 3}}) {
    const ConvShape s{1, 1, 1, c.in, 1, c.filter, 1, c.pad, 0, c.stride, 1};
    Perceptron::LayerConvolution conv;
    ASSERT_EQ(conv.Init(ConvMessage(s, std::vector<float>(c.filter, 1.0f), {0.0f}), ""), 0);
    EXPECT_EQ(conv.output_width, c.out) << c.in << " " << c.filter << " " << c.stride;
  }
}

TEST(LayerConvolution, InitRefusals) {
  const ConvShape good{3, 2, 1, 5, 5, 3, 3, 0, 0, 1, 1};
  // 3 maps of 3 x 3 filters make 27 weight rows, each holding 2 filters.
  const std::vector<float> w27x2(54, 0.1f);
  const std::vector<float> b2 = {0, 0};
  struct Case { const char* name; Layer layer; const char* stderr_text; };
  std::vector<Case> cases;
  Layer l = ConvMessage(good, w27x2, b2);
  // The shape is given columns first; truncating to 52 keeps the weight count equal to the shape,
  // so only the row count is off.
  SetSize(l.mutable_weights_shape(), 2, 26);
  l.mutable_weights()->Truncate(52);
  cases.push_back({"26 rows", l, "Wrong filter size\n"});
  l = ConvMessage(good, w27x2, b2);
  SetSize(l.mutable_weights_shape(), 3, 27);
  // 27 more weights make 81 for the 3 x 27 shape, leaving only the column count off.
  for (int k = 0; k < 27; ++k) l.add_weights(0.1f);
  cases.push_back({"3 columns", l, "Wrong filter count\n"});
  l = ConvMessage(good, w27x2, b2);
  SetSize(l.mutable_stride(), 0, 1);
  cases.push_back({"stride 0", l, "Wrong stride\n"});
  // The remaining refusals return -1 without printing anything on stderr.
  l = ConvMessage(good, w27x2, b2);
  l.set_groups(0);
  cases.push_back({"groups 0", l, ""});
  l = ConvMessage(good, w27x2, b2);
  l.set_groups(2);  // does not divide 3 maps
  cases.push_back({"groups 2 of 3 maps", l, ""});
  l = ConvMessage(good, w27x2, {0.0f});
  cases.push_back({"one bias for two maps", l, ""});
  l = ConvMessage(good, w27x2, b2);
  l.mutable_weights()->Truncate(50);
  cases.push_back({"too few weights", l, ""});
  l = ConvMessage(good, w27x2, b2);
  l.clear_filter_size();
  cases.push_back({"no filter size", l, ""});
  l = ConvMessage(good, w27x2, b2);
  SetSize(l.mutable_input_size(), 2, 5);
  cases.push_back({"filter wider than input", l, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    Perceptron::LayerConvolution conv;
    EXPECT_EQ(conv.Init(c.layer, ""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
  }
  Perceptron::LayerConvolution conv;
  // The unchanged message still initialises, so each refusal above comes from its single change.
  EXPECT_EQ(conv.Init(ConvMessage(good, w27x2, b2), ""), 0);
}

// --- pooling ---

TEST(LayerPooling, EachKindMatchesWindowReference) {
  // Kinds 0, 1 and 2 are average, maximum and minimum. The expected sizes agree with ceil((in + 2
  // * pad - window) / stride) + 1: 5 cells, window 2, stride 2 give ceil(1.5) + 1 = 3.
  struct Case { int maps, in_w, in_h, win_w, win_h, pad, stride, out_w, out_h; };
  const Case cases[] = {
      {1, 5, 5, 2, 2, 0, 2, 3, 3},  // the last window has one column
      {2, 6, 5, 3, 3, 1, 2, 4, 3},  // the last window sticks out past the padding
      {3, 4, 7, 3, 2, 0, 1, 2, 6},
      {1, 9, 9, 5, 5, 2, 3, 4, 4},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " in " << c.in_w << "x" << c.in_h);
      Perceptron::LayerPooling pool;
      ASSERT_EQ(pool.Init(PoolMessage(kind, c.maps, c.in_w, c.in_h, c.win_w, c.win_h, c.pad, c.stride), ""), 0);
      ASSERT_EQ(pool.output_width, c.out_w);
      ASSERT_EQ(pool.output_height, c.out_h);
      const std::vector<float> in = Random(size_t(c.maps) * c.in_w * c.in_h, rng);
      Vector v = Eigen::Map<const Vector>(in.data(), Eigen::Index(in.size()));
      ASSERT_EQ(pool.Forward(&v, -1), 0);
      ASSERT_EQ(v.size(), c.maps * c.out_w * c.out_h);
      for (int m = 0; m < c.maps; ++m)
        for (int i = 0; i < c.out_h; ++i)
          for (int j = 0; j < c.out_w; ++j) {
            float sum = 0, mx = -1e30f, mn = 1e30f;
            // A window starts pad cells before i * stride; cells outside the input are skipped.
            for (int y = i * c.stride - c.pad; y < i * c.stride - c.pad + c.win_h; ++y)
              for (int x = j * c.stride - c.pad; x < j * c.stride - c.pad + c.win_w; ++x) {
                if (y < 0 || y >= c.in_h || x < 0 || x >= c.in_w) continue;
                const float val = in[(size_t(m) * c.in_h + y) * c.in_w + x];
                sum += val;
                mx = std::max(mx, val);
                mn = std::min(mn, val);
              }
            const float got = v[(m * c.out_h + i) * c.out_w + j];
            // The average always divides by the full window area, even when part of the window
            // lies outside the input.
            const float expect = kind == 0 ? sum / float(c.win_w * c.win_h) : kind == 1 ? mx : mn;
            // Minimum included for every window size, 3 x 3 among them.
            EXPECT_NEAR(got, expect, kind == 0 ? 1e-6 : 0.0);
          }
    }
  }
}

TEST(LayerPooling, AverageOverClippedWindowDividesByFullArea) {
  Perceptron::LayerPooling pool;
  // One map of 5 x 1, window 2 x 1, no padding, stride 2: windows {1, 2}, {3, 4} and {8} give 1.5,
  // 3.5 and 8 / 2 = 4.
  ASSERT_EQ(pool.Init(PoolMessage(0, 1, 5, 1, 2, 1, 0, 2), ""), 0);
  Vector v = charrec_test::Vec({1, 2, 3, 4, 8});
  ASSERT_EQ(pool.Forward(&v, -1), 0);
  EXPECT_EQ(v, charrec_test::Vec({1.5f, 3.5f, 4.0f}));
  int32_t d[Perceptron::kDescriptionWords];
  pool.Describe(d);
  // Pooling leaves the filter-size words at 0; stride 2 fills both stride words and the single map
  // both map counts.
  EXPECT_THAT(d, testing::ElementsAre(5, 1, 3, 1, 0, 0, 0, 0, 2, 2, 1, 1));
}

TEST(LayerPooling, InitRefusals) {
  testing::internal::CaptureStderr();
  Perceptron::LayerPooling pool;
  // Stride 0 is refused with a printed message; a missing pooling field and a zero-wide window are
  // refused as well.
  EXPECT_EQ(pool.Init(PoolMessage(1, 1, 4, 4, 2, 2, 0, 0), ""), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrong stride\n");
  Layer l = PoolMessage(1, 1, 4, 4, 2, 2, 0, 1);
  l.clear_pooling();
  EXPECT_EQ(pool.Init(l, ""), -1);
  EXPECT_EQ(pool.Init(PoolMessage(1, 1, 4, 4, 0, 2, 0, 1), ""), -1);  // empty window
}

// --- response normalisation ---

Layer NormMessage(int type, int maps, int w, int h, int win_w, int win_h, std::vector<float> biases) {
  // Builds a normalisation message of the given type whose two biases, as the tests below use
  // them, are the scale and the exponent.
  Layer l;
  l.set_name("norm");
  l.set_type(static_cast<pb::Recognizer_NeuralNetworkLayer_Type>(type));
  l.set_channels(maps);
  SetSize(l.mutable_input_size(), w, h);
  SetSize(l.mutable_window_size(), win_w, win_h);
  for (float b : biases) l.add_biases(b);
  return l;
}

TEST(LayerResponseNormalization, CornerSumsFourSquaresOverAreaNine) {
  Perceptron::LayerResponseNormalization norm;
  ASSERT_EQ(norm.Init(NormMessage(4, 2, 3, 3, 3, 3, {0.9f, 0.75f}), ""), 0);
  EXPECT_EQ(norm.Kind(), Perceptron::kKindResponseNormalization);
  EXPECT_EQ(norm.InputSize(), 18);
  std::mt19937 rng(5);
  const std::vector<float> in = Random(18, rng);
  Vector v = Eigen::Map<const Vector>(in.data(), 18);
  ASSERT_EQ(norm.Forward(&v, -1), 0);
  for (int m = 0; m < 2; ++m)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        float s = 0;
        for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, 2); ++yy)
          for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, 2); ++xx) {
            const float q = in[m * 9 + yy * 3 + xx];
            s += q * q;
          }
        // Each value is divided by (0.9 * sum of squares / 9 + 1)^0.75, the window clipped to the
        // map but the sum always divided by the full area 9, so a corner sums four squares.
        const double d = std::pow(double(s) * double(0.9f) / 9 + 1.0, double(0.75f));
        EXPECT_EQ(v[m * 9 + y * 3 + x], float(double(in[m * 9 + y * 3 + x]) / d));
      }
  // A third bias makes Init fail.
  EXPECT_EQ(norm.Init(NormMessage(4, 2, 3, 3, 3, 3, {0.9f, 0.75f, 1.0f}), ""), -1);
}

TEST(LayerResponseNormalizationAcrossMaps, WindowClipsAtFirstAndLastMap) {
  std::mt19937 rng(9);
  const std::vector<float> in = Random(3 * 4, rng);
  for (int window : {5, 1}) {
    Perceptron::LayerResponseNormalizationAcrossMaps norm;
    // Type 6 with a window of 5 or 1 maps and width 0: the window runs across maps at one pixel
    // position.
    ASSERT_EQ(norm.Init(NormMessage(6, 3, 2, 2, 0, window, {2.0f, 0.5f}), ""), 0);
    Vector v = Eigen::Map<const Vector>(in.data(), 12);
    ASSERT_EQ(norm.Forward(&v, -1), 0);
    const int half = window / 2;
    for (int k = 0; k < 3; ++k)
      for (int p = 0; p < 4; ++p) {
        float s = 0;
        for (int kk = std::max(k - half, 0); kk <= std::min(k + half, 2); ++kk) s += in[kk * 4 + p] * in[kk * 4 + p];
        // The sum covers maps k - window / 2 to k + window / 2, clipped to 0..2, but is divided by
        // the full window: with window 1 each value is divided by sqrt(2 * v^2 + 1).
        const double d = std::pow(double(s) * 2.0 / window + 1.0, 0.5);
        EXPECT_EQ(v[k * 4 + p], float(double(in[k * 4 + p]) / d)) << window << " " << k;
      }
  }
}

}  // namespace
