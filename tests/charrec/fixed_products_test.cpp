// The vector kernel of the fixed-point layers against the scalar Fixed16
// arithmetic: bit for bit, at every N, for output counts around the vector
// block widths, with operands that wrap in the pre-shift and sums that
// saturate and come back.
#include "charrec/detail/fixed_products.h"

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "charrec/fixed16.h"
#include "charrec/fixed_layers.h"
#include "model_builders.h"

namespace {

using namespace PerceptronFixed16;
using detail::FixedKernel;
using Msg = pb::Recognizer_NeuralNetworkLayer;

// Output counts on both sides of 8, 16, 32 and 64, so full blocks and leftover tails both occur.
constexpr int64_t kOutputCounts[] = {1, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 63, 64, 65, 100};

// Raw values: a quarter at or near the bounds (they wrap when pre-shifted
// and saturate the products), the rest over the whole range or small.
int16_t RandomRaw(std::mt19937& rng) {
  static const int16_t kEdges[] = {-32768, -32767, -16384, -16383, -1, 0, 1, 16383, 16384, 32767};
  // One draw in eight takes an edge value, three in eight span the whole int16 range, and the
  // other four stay within ±1024.
  const uint32_t pick = rng() % 8;
  if (pick == 0) return kEdges[rng() % (sizeof(kEdges) / sizeof(kEdges[0]))];
  if (pick < 4) return static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
  return static_cast<int16_t>(static_cast<int32_t>(rng() % 2049) - 1024);
}

// Only the vector kernels this build and machine offer; empty when none is available.
std::vector<FixedKernel> VectorKernels() {
  std::vector<FixedKernel> kernels;
  for (FixedKernel k : {FixedKernel::kSse2, FixedKernel::kAvx2})
    if (detail::FixedKernelAvailable(k)) kernels.push_back(k);
  return kernels;
}

// The scalar oracle: Fixed16's own multiply-add, inner index ascending.
template <int N>
int16_t ReferenceSum(const std::vector<int16_t>& w, int64_t o, int64_t length, int64_t output_step,
                     int64_t inner_step, const int16_t* x) {
  // Sums saturate as they are added, so the order of additions changes the result; the kernel must
  // reproduce this ascending order bit for bit.
  Scalar<N> sum;
  for (int64_t k = 0; k < length; ++k)
    sum = MultiplyAdd(Scalar<N>::FromRaw(w[o * output_step + k * inner_step]), Scalar<N>::FromRaw(x[k]), sum);
  return sum.raw();
}

template <int N>
void CheckKernelsAtWidth(std::mt19937& rng, int64_t* saturated, int64_t* inside) {
  for (FixedKernel kernel : VectorKernels()) {
    for (int64_t outputs : kOutputCounts) {
      // Length 0 checks that an empty product gives the default sum.
      for (int64_t length : {0, 1, 5, 37}) {
        SCOPED_TRACE(testing::Message() << "N " << N << " kernel " << static_cast<int>(kernel)
                                        << " outputs " << outputs << " length " << length);
        // Both storage orders the layers use: column-major (fully
        // connected) and row-major (convolution).
        for (bool row_major : {false, true}) {
          // Row-major keeps output o's weights contiguous at w[o * length + k]; column-major puts
          // them at w[o + k * outputs], so with 3 outputs, o 1 and k 1 is w[4].
          const int64_t output_step = row_major ? length : 1;
          const int64_t inner_step = row_major ? 1 : outputs;
          std::vector<int16_t> w(static_cast<size_t>(outputs * length));
          for (int16_t& v : w) v = RandomRaw(rng);
          std::vector<int16_t> x(static_cast<size_t>(length) + 1);
          for (int16_t& v : x) v = RandomRaw(rng);
          detail::FixedPanel panel;
          // The panel is packed with N's left shift and multiplied with N's right shift, the same
          // pair Scalar<N> uses.
          detail::PackFixedPanel(&panel, kernel, w.data(), outputs, length, output_step, inner_step,
                                 Scalar<N>::kLeftShift);
          ASSERT_EQ(panel.kernel, kernel);
          // One guard value past the end catches a write beyond the outputs.
          std::vector<int16_t> sums(static_cast<size_t>(outputs) + 1, 12345);
          detail::FixedPanelProducts(panel, x.data(), Scalar<N>::kRightShift, sums.data());
          // Each output is compared with the oracle and tallied as saturated when it sits at an
          // int16 bound, or as inside otherwise.
          for (int64_t o = 0; o < outputs; ++o) {
            const int16_t expected = ReferenceSum<N>(w, o, length, output_step, inner_step, x.data());
            ASSERT_EQ(sums[o], expected) << "output " << o;
            (expected == 32767 || expected == -32768 ? *saturated : *inside) += 1;
          }
          ASSERT_EQ(sums[outputs], 12345);
        }
      }
    }
  }
}

template <int... Ns>
void CheckKernels(std::integer_sequence<int, Ns...>) {
  // One engine shared across all widths, so each width gets different but reproducible operands.
  std::mt19937 rng(19);
  int64_t saturated = 0, inside = 0;
  (CheckKernelsAtWidth<Ns + 3>(rng, &saturated, &inside), ...);
  // Widths 3 to 13 have run by now; with no vector kernel the loops did nothing and both counters
  // are 0, so the test is skipped before the count checks.
  if (VectorKernels().empty()) GTEST_SKIP() << "no vector kernel in this build";
  // The random operands exercise both the saturated and the exact range.
  EXPECT_GT(saturated, 1000);
  EXPECT_GT(inside, 1000);
}

TEST(FixedProducts, VectorKernelsMatchScalarArithmetic) { CheckKernels(std::make_integer_sequence<int, 11>{}); }

// Asking for kNone packs nothing: the panel keeps kNone and holds no words.
TEST(FixedProducts, UnavailableKernelLeavesThePanelScalar) {
  const int16_t w[2] = {1, 2};
  detail::FixedPanel panel;
  detail::PackFixedPanel(&panel, FixedKernel::kNone, w, 1, 2, 2, 1, 3);
  EXPECT_EQ(panel.kernel, FixedKernel::kNone);
  EXPECT_TRUE(panel.words.empty());
#if defined(ZV_SCALAR_ONLY)
  // Under ZV_SCALAR_ONLY even 64 outputs get no vector kernel, and a request for SSE2 falls back
  // to kNone.
  EXPECT_EQ(detail::BestFixedKernel(64), FixedKernel::kNone);
  detail::PackFixedPanel(&panel, FixedKernel::kSse2, w, 1, 2, 2, 1, 3);
  EXPECT_EQ(panel.kernel, FixedKernel::kNone);
#endif
}

// ---------------------------------------------------------------------------
// The layers' Forward (the vector kernel where available, the scalar loops
// otherwise) against a scalar reference over the layers' stored weights.

// Raw values as the float the loader turns back into exactly that raw value;
// the bounds themselves are left out (the loader reports them).
template <int N>
std::vector<float> RandomParameters(std::mt19937& rng, size_t n) {
  std::vector<float> v(n);
  for (float& f : v) {
    int16_t r = RandomRaw(rng);
    if (r == 32767 || r == -32768) r = 0;
    f = static_cast<float>(r) * Scalar<N>::kInverseScale;
  }
  return v;
}

template <int N>
Vector<N> RandomVector(std::mt19937& rng, int64_t n) {
  Vector<N> v(n);
  // Inputs use FromRaw directly, so unlike the parameters they may hold the int16 bounds.
  for (int64_t i = 0; i < n; ++i) v[i] = Scalar<N>::FromRaw(RandomRaw(rng));
  return v;
}

template <int N>
void CheckFullyConnected(std::mt19937& rng) {
  for (int64_t rows : kOutputCounts) {
    // 23 is prime, so no power-of-two block divides the inner length evenly.
    const int cols = 23;
    SCOPED_TRACE(testing::Message() << "N " << N << " rows " << rows);
    const Msg msg = charrec_test::FullyConnected("fc", static_cast<int>(rows), cols,
                                                 RandomParameters<N>(rng, size_t(rows) * cols),
                                                 RandomParameters<N>(rng, size_t(rows)));
    LayerFullyConnected<N> layer;
    ASSERT_EQ(layer.Init(msg, ""), 0);
    const Vector<N> input = RandomVector<N>(rng, cols);
    // Forward replaces v in place with rows outputs; input stays untouched for the reference.
    Vector<N> v = input;
    ASSERT_EQ(layer.Forward(&v, -1.0), 0);
    ASSERT_EQ(v.size(), rows);
    for (int64_t o = 0; o < rows; ++o) {
      Scalar<N> sum;
      // Reference: weights(o, j) times input[j] in ascending j from a default sum, then the bias
      // added with Scalar's own addition.
      for (int j = 0; j < cols; ++j) sum = MultiplyAdd(layer.weights(o, j), input[j], sum);
      ASSERT_EQ(v[o].raw(), (sum + layer.biases[o]).raw()) << "output " << o;
    }
  }
}

template <int N>
void CheckConvolution(std::mt19937& rng) {
  for (int64_t filters : {1, 4, 9, 17}) {
    // Even filter counts also exercise two groups; 1 and 9 use a single group.
    const int groups = filters % 2 == 0 ? 2 : 1;
    const int channels = 2, side = 5, filter = 3, stride = 2, padding = 1;
    SCOPED_TRACE(testing::Message() << "N " << N << " filters " << filters);
    Msg l;
    l.set_name("conv");
    l.set_type(pb::Recognizer_NeuralNetworkLayer_Type_CONVOLUTION);
    l.set_channels(channels);
    l.set_filters(static_cast<int>(filters));
    if (groups != 1) l.set_groups(groups);
    charrec_test::SetSize(l.mutable_padding(), padding, padding);
    charrec_test::SetSize(l.mutable_stride(), stride, stride);
    charrec_test::SetSize(l.mutable_input_size(), side, side);
    charrec_test::SetSize(l.mutable_filter_size(), filter, filter);
    // Kernel columns per weight row are 2 * 3 * 3 / groups, so 18 with one group and 9 with two;
    // weights_shape has groups * filters rows.
    const int k_length = channels * filter * filter / groups;
    charrec_test::SetSize(l.mutable_weights_shape(), static_cast<int>(groups * filters), k_length);
    for (float w : RandomParameters<N>(rng, size_t(k_length) * groups * filters)) l.add_weights(w);
    for (float b : RandomParameters<N>(rng, size_t(groups * filters))) l.add_biases(b);
    LayerConvolution<N> layer;
    ASSERT_EQ(layer.Init(l, ""), 0);
    const Vector<N> input = RandomVector<N>(rng, layer.InputSize());
    Vector<N> v = input;
    ASSERT_EQ(layer.Forward(&v, -1.0), 0);
    ASSERT_EQ(v.size(), layer.OutputSize());
    // The reference takes the output size from the layer itself; with these settings the usual
    // formula gives (5 + 2 - 3) / 2 + 1 = 3 per side.
    const int64_t out_w = layer.output_width, out_h = layer.output_height;
    // Every map reads all filter * filter * channels = 18 kernel columns, whatever groups is.
    for (int64_t o = 0; o < layer.output_maps; ++o)
      for (int64_t oy = 0; oy < out_h; ++oy)
        for (int64_t ox = 0; ox < out_w; ++ox) {
          // Kernel columns run filter row, filter column, channel.
          Scalar<N> sum;
          int64_t j = 0;
          for (int fy = 0; fy < filter; ++fy)
            for (int fx = 0; fx < filter; ++fx)
              for (int c = 0; c < channels; ++c, ++j) {
                // Position in the unpadded input: at oy 0 and fy 0, y = 0 * 2 + 0 - 1 = -1, which
                // is outside, so that term multiplies a default Scalar.
                const int64_t y = oy * stride + fy - padding, x = ox * stride + fx - padding;
                const bool inside = y >= 0 && y < side && x >= 0 && x < side;
                // The input is channel-major: plane c, then row y, then column x.
                const Scalar<N> in = inside ? input[(c * side + y) * side + x] : Scalar<N>();
                sum = MultiplyAdd(layer.kernel(o, j), in, sum);
              }
          // The output is map-major: at o 1, oy 2, ox 0 with 3x3 maps, the index is (1 * 3 + 2) *
          // 3 + 0 = 15.
          const int64_t index = (o * out_h + oy) * out_w + ox;
          ASSERT_EQ(v[index].raw(), (sum + layer.channel_biases[o]).raw())
              << "channel " << o << " at " << ox << "," << oy;
        }
  }
}

template <int... Ns>
void CheckLayers(std::integer_sequence<int, Ns...>) {
  // One engine for all cases: the fully connected checks run for every N from 3 to 13, then the
  // convolution checks, each continuing the same random stream.
  std::mt19937 rng(1913);
  (CheckFullyConnected<Ns + 3>(rng), ...);
  (CheckConvolution<Ns + 3>(rng), ...);
}

TEST(FixedProducts, LayersMatchScalarReference) { CheckLayers(std::make_integer_sequence<int, 11>{}); }

}  // namespace
