/*
 * Tests the windowed layer applier by comparing it with one run of the same network over a whole
 * image. WindowStarts and TrimWindow are checked on their own: where each window starts, and which
 * part of each window's output is kept. A LayerApplier is then configured from an in-memory model
 * folder and a JSON node. Its Apply output is compared bit for bit with WholeImagePass, and
 * RecognizeCell reads two-class cells from that output. A refused configuration leaves InUse
 * false.
 */
#include "passport/field_recognizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/passport/field_recognizer_test_support.h"
#include "tests/support/memory_files.h"

namespace {

using zv_test::ErrorOf;

// With kernel 3 a window loses one padding column on each side, so starts step by 16 - 2 = 14. The
// last start is pulled back to length - window, so for 95 the run 0..70 ends with 79 rather than
// 84. An image of 17 gets a second start at 1.
TEST(WindowStarts, StepsByTheWindowLessItsPadding) {
  struct Case {
    int length, window, kernel;
    std::vector<int> starts;
  };
  const Case cases[] = {
      {100, 16, 3, {0, 14, 28, 42, 56, 70, 84}},
      {95, 16, 3, {0, 14, 28, 42, 56, 70, 79}},
      {16, 16, 3, {0}},
      {17, 16, 3, {0, 1}},
      {10, 16, 3, {-6}},  // narrower than the window: one start before the image
      {0, 16, 3, {}},
      {40, 16, 0, {0, 16, 24}},  // no kernel: windows abut
      {40, 2, 5, {0}},           // a window no wider than its padding never advances
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.window << " " << c.kernel);
    EXPECT_EQ(psp::WindowStarts(c.length, c.window, c.kernel), c.starts);
  }
}

TEST(TrimWindow, OuterEdgesKeepTheirPadding) {
  struct Case {
    int index, count;
    int offset, length;
  };
  const Case cases[] = {{0, 3, 0, 15}, {1, 3, 1, 14}, {2, 3, 1, 15}, {0, 1, 0, 16}};
  for (const Case& c : cases) {
    const psp::KeptSpan kept = psp::TrimWindow(c.index, c.count, 16, 1);
    EXPECT_EQ(kept.offset, c.offset) << c.index << "/" << c.count;
    EXPECT_EQ(kept.length, c.length) << c.index << "/" << c.count;
  }
}

// A TYP_REAL32 one-channel image of random values in [0, 1).
struct Features {
  // The seed comes from the size alone, so each w x h gets the same values on every run and in
  // both passes the test compares.
  Features(int w, int h) : values(static_cast<size_t>(w) * h) {
    std::mt19937 rng(static_cast<uint32_t>(w * 131 + h));
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (float& v : values) v = d(rng);
    img = RaxImg{};
    WrapSolidBufferWithRaxImage(&img, values.data(), w, h, 1, TYP_REAL32);
  }
  std::vector<float> values;
  RaxImg img;
};

// The convolution run once over the whole image by a network whose input is
// the whole image.
std::vector<float> WholeImagePass(const Features& f) {
  // The network is built for exactly this image's size, so one pass covers the image with no
  // windows, and its output is the reference.
  const std::string model = psp_test::Network(f.img.width, f.img.height);
  vl::ocr::RaxCharRecognizerHolder recognizer;
  EXPECT_EQ(RaxCharRecogCreateFromProtobuf(recognizer.get(), model.data(),
                                           static_cast<int32_t>(model.size())),
            NO_ERRORS);
  vl::ocr::RaxCharRecogSessionHolder session;
  EXPECT_EQ(RaxCharRecogCreateSession(recognizer, session.get()), NO_ERRORS);
  std::vector<float> input = f.values;  // one channel: interleaved is planar
  RaxRecogFeaturesVector in{input.data(), static_cast<int32_t>(input.size())};
  RaxRecogFeaturesVector out{nullptr, 0};
  RaxRecogFeaturesVectorGuard guard(&out);
  // The guard frees out when the function returns, after its data has been copied into the
  // returned vector.
  EXPECT_EQ(RaxCharRecogSessionApplyLayersToFeaturesVector(&out, &in, 1, 1, session, -1.0),
            NO_ERRORS);
  return std::vector<float>(out.data, out.data + out.size);
}

class LayerApplierTest : public testing::Test {
 protected:
  // An applier over the 16 x 8 network with the given node.
  void Configure(psp::LayerApplier& applier, const std::string& node, int layers = 4) {
    // The folder's root is "cfg", so the node's "net/model.pb" names the 16 x 8 network written
    // under it.
    zv_test::MemoryFolder folder({{"cfg/net/model.pb", psp_test::Network(16, 8, layers)}}, "cfg");
    zv_test::Json json(node);
    applier.Configure(json.Root(), folder.path);
  }
};

TEST_F(LayerApplierTest, WindowsEqualOneWholeImagePassBitForBit) {
  psp::LayerApplier applier;
  Configure(applier, R"({"to_use": true, "nn_path": "net/model.pb", "layer_from": 1,
                         "layer_to": 2})");
  ASSERT_TRUE(applier.InUse());
  // Widths and heights around the window (16 x 8) and its step (14 x 6).
  for (int w : {16, 17, 29, 30, 31, 44, 45, 50}) {
    for (int h : {8, 9, 14, 15, 20}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      Features f(w, h);
      RaxImg out{};
      // The output keeps the input's width, height and single channel.
      ASSERT_EQ(applier.Apply(out, f.img), 0);
      RaxImgGuard guard(&out);
      ASSERT_EQ(out.width, w);
      ASSERT_EQ(out.height, h);
      ASSERT_EQ(out.channels, 1);
      const std::vector<float> expected = WholeImagePass(f);
      ASSERT_EQ(expected.size(), static_cast<size_t>(w) * h);
      int differing = 0;
      for (int y = 0; y < h; ++y) {
        const float* row = reinterpret_cast<const float*>(out.pScan0 + y * out.stride);
        // memcmp compares bit patterns, so any difference in one float, even in its last bit,
        // marks the row; each differing row adds one.
        differing += std::memcmp(row, expected.data() + static_cast<size_t>(y) * w,
                                 sizeof(float) * w) != 0;
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

// A 10-wide image is narrower than the 16-wide window, yet Apply still succeeds: the result keeps
// the input's size and holds only zeros.
TEST_F(LayerApplierTest, ImagesSmallerThanTheWindowGiveZeros) {
  psp::LayerApplier applier;
  Configure(applier, R"({"to_use": true, "nn_path": "net/model.pb", "layer_from": 1,
                         "layer_to": 2})");
  Features f(10, 8);
  RaxImg out{};
  ASSERT_EQ(applier.Apply(out, f.img), 0);
  RaxImgGuard guard(&out);
  ASSERT_EQ(out.width, 10);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      EXPECT_EQ(reinterpret_cast<const float*>(out.pScan0 + y * out.stride)[x], 0.0f);

  // A default RaxImg has nothing to bind, and Apply throws rather than returning an error code.
  RaxImg empty{};
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { applier.Apply(out, empty); }),
            "Failed to bind features image");
}

TEST_F(LayerApplierTest, RecognizesACellFromTheFeatures) {
  psp::LayerApplier applier;
  Configure(applier, R"({"to_use": true, "nn_path": "net/model.pb", "layer_from": 1,
                         "layer_to": 2})");
  Features f(40, 8);
  RaxImg features{};
  ASSERT_EQ(applier.Apply(features, f.img), 0);
  RaxImgGuard guard(&features);
  vl::ocr::OcrCell cell;
  // The rectangle is copied into cell.rect, and one variant per class comes back in the order of
  // the classes "ab".
  ASSERT_EQ(applier.RecognizeCell(cell, features, {5, 0, 12, 8}), 0);
  EXPECT_EQ(cell.rect, (vl::rect2<int>{5, 0, 12, 8}));
  ASSERT_EQ(cell.variants.size(), 2u);
  EXPECT_EQ(cell.variants[0].code, 'a');
  EXPECT_EQ(cell.variants[1].code, 'b');
  EXPECT_GT(cell.variants[0].confidence + cell.variants[1].confidence, 0.0);

  // A cell outside the features cannot be cut: the cell stays as it was.
  vl::ocr::OcrCell outside;
  // 35 + 12 = 47 passes the right edge of the 40-wide features, so the cut fails with a negative
  // code.
  EXPECT_LT(applier.RecognizeCell(outside, features, {35, 0, 12, 8}), 0);
  EXPECT_TRUE(outside.variants.empty());
}

// The 6-layer network has indices 0..5. layer_to may be 6 but not 7, layer_from may be neither
// negative nor past layer_to, and from = to is allowed except at 6.
TEST_F(LayerApplierTest, LayerRangeAndModelErrors) {
  struct Case {
    int from, to;
    bool accepted;
  };
  const Case cases[] = {{0, 6, true},   {3, 3, true},   {2, 1, false},
                        {-1, 3, false}, {0, 7, false},
                        {6, 6, false}};  // no layer left whose input a cell could fill
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ", " << c.to);
    psp::LayerApplier applier;
    const std::string node = R"({"to_use": true, "nn_path": "net/model.pb", "layer_from": )" +
                             std::to_string(c.from) + R"(, "layer_to": )" +
                             std::to_string(c.to) + "}";
    const std::string error = ErrorOf<std::runtime_error>([&] { Configure(applier, node, 6); });
    // ErrorOf gives "(no error)" when nothing was thrown. The refusal's text ends in a space, and
    // it must match exactly.
    EXPECT_EQ(error, c.accepted ? "(no error)" : "Layer_from or layer_to is out of NN range ");
    EXPECT_EQ(applier.InUse(), c.accepted);
  }

  psp::LayerApplier off;
  Configure(off, R"({"to_use": false})");
  EXPECT_FALSE(off.InUse());

  psp::LayerApplier broken;
  zv_test::MemoryFolder folder({{"cfg/net/bad.pb", "not a model"}}, "cfg");
  zv_test::Json node(R"({"to_use": true, "nn_path": "net/bad.pb", "layer_from": 0,
                         "layer_to": 1})");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { broken.Configure(node.Root(), folder.path); }),
            "Failed to initialize recognizer from path: bad.pb");
  EXPECT_FALSE(broken.InUse());
}

}  // namespace
