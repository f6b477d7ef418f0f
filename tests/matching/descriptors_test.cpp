/*
 * Tests the descriptor computers that the factory builds from a JSON configuration held in an
 * in-memory file set: RAW patches, NET rows from a one-layer identity network, and RFD bit
 * strings. Each call fills a descriptor image with one row per key point. The tests check patch
 * contents against formulas, statuses and exception texts for bad input, and the rule that a
 * refused call leaves the descriptors empty. They also check that rows are identical across
 * threads and TBB parallelism limits. Computer and Net wrap the factory, Descriptors frees
 * results, and RowBytes reads a row without its padding.
 */
#include "matching/descriptors.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "charrec/recognizer.pb.h"
#include "foundation/yajl_node.h"
#include "image/resample/resample.h"
#include "image/warp/image_utils.h"
#include "tests/matching/matching_test_support.h"
#include "tests/support/test_image.h"

namespace {

using features::KeyPoint;
using zv_test::IsStatus;
using zv_test::TestImage;

// Wraps the members in the object the factory reads under "descriptor_computer".
std::string Config(const std::string& members) {
  return "{\"descriptor_computer\": {" + members + "}}";
}

// The configuration is stored as fe/dc.json next to any extra files. The factory throws on bad
// configuration, so this helper throws too.
std::unique_ptr<features::DescriptorComputerInterface> Computer(
    const std::string& members, std::map<std::string, std::string> more = {}) {
  more["fe/dc.json"] = Config(members);
  return features::CreateDescriptorComputer(zv_test::Files(more, "fe/dc.json"));
}

// A descriptor image that frees itself.
struct Descriptors {
  // img is declared before guard, so it exists when the guard takes its address.
  RaxImg img{};
  RaxImgGuard guard{&img};
};

// Picture with distinct values: v(x, y) = x + 16 y (mod 256).
TestImage Ramp(int w, int h, int pad = 3) {
  // Values wrap through the uint8_t cast: (5, 4) holds 5 + 64 = 69, and (16, 0) holds 16, the same
  // as (0, 1).
  TestImage t = TestImage::Filled(TYP_UINT8, w, h, 1, pad, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t.Set<uint8_t>(x, y, 0, static_cast<uint8_t>(x + 16 * y));
  return t;
}

// Only GetRaxImageLineSize bytes are taken, so stride padding never enters a comparison.
std::vector<uint8_t> RowBytes(const RaxImg& img, int row) {
  const int line = GetRaxImageLineSize(&img);
  const uint8_t* p = img.pScan0 + static_cast<int64_t>(row) * img.stride;
  return std::vector<uint8_t>(p, p + line);
}

// ---------------------------------------------------------------------------
// The rectifying transform.

TEST(RectifyingTransform, CentreAndScale) {
  // Angles 3.0 and -1.2 are compared after std::remainder, which brings them into the range atan2
  // returns.
  for (double angle : {0.0, 0.3, -1.2, 3.0}) {
    SCOPED_TRACE(angle);
    const KeyPoint kp(10, 7, 24, angle, 0);
    const auto m = features::RectifyingTransform(kp, 8, 30);
    // Patch centre (4, 4) lands on the key point in the bordered picture.
    EXPECT_NEAR(m[0] * 4 + m[1] * 4 + m[2], 40.0, 1e-9);
    EXPECT_NEAR(m[3] * 4 + m[4] * 4 + m[5], 37.0, 1e-9);
    // One patch pixel spans size / patch pixels, turned by the angle.
    EXPECT_NEAR(std::hypot(m[0], m[3]), 3.0, 1e-12);
    EXPECT_NEAR(std::atan2(m[3], m[0]), std::remainder(angle, 2 * M_PI), 1e-12);
  }
}

// ---------------------------------------------------------------------------
// RAW.

TEST(RawDescriptor, PatchOfFourIsTheFourByFourAroundThePoint) {
  const TestImage img = Ramp(12, 9);
  // A 4 x 4 patch of one uint8 channel gives 16 bytes.
  auto dc = Computer("\"type\": \"RAW\", \"patch_size\": 4");
  EXPECT_EQ(dc->getDescriptorSize(), 16);
  EXPECT_STREQ(dc->getType(), "RAW");
  // For (0, 0) of size 4, the step is 1 and the columns are floor(-1.5..1.5) = -2, -1, 0, 1, which
  // clamp to 0, 0, 0, 1. For (11, 8) of size 2, the step is 0.5 and the columns 10.25..11.75 give
  // 10, 10, 11, 11.
  const std::vector<KeyPoint> kps = {{5, 4, 4, 0, 0}, {0, 0, 4, 0, 0}, {11, 8, 2, 0, 0}};
  Descriptors d;
  ASSERT_RAX_OK(dc->computeDescriptors(&img.img, kps, &d.img));
  ASSERT_EQ(d.img.width, 16);
  ASSERT_EQ(d.img.height, 3);
  // Rows are padded to 16-byte multiples.
  EXPECT_EQ(d.img.stride % 16, 0);
  auto clamp = [](int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
  for (int i = 0; i < 3; ++i) {
    const KeyPoint& k = kps[i];
    std::vector<uint8_t> expected;
    const double g = k.size / 4.0;
    for (int v = 0; v < 4; ++v)
      for (int u = 0; u < 4; ++u) {
        // The source pixel under each patch pixel's centre, repeated borders.
        const int sx = static_cast<int>(std::floor(k.x - k.size / 2.0 + (u + 0.5) * g));
        const int sy = static_cast<int>(std::floor(k.y - k.size / 2.0 + (v + 0.5) * g));
        expected.push_back(img.At<uint8_t>(clamp(sx, 12), clamp(sy, 9)));
      }
    EXPECT_EQ(RowBytes(d.img, i), expected) << "key point " << i;
  }
}

// 8 x 8 x 3 uint8 gives 192; 8 x 8 real32 gives 256; 25 one-bit pixels round up to 4 bytes; 4 x 4
// x 2 int64 gives 256.
TEST(RawDescriptor, SizesAndConfiguration) {
  struct Case {
    const char* members;
    int size;
  } const cases[] = {
      {"\"patch_size\": 8, \"raw_patch_num_of_channels\": 3", 192},
      {"\"patch_size\": 8, \"raw_patch_type\": \"real32\", \"feature_size_bytes\": 256", 256},
      {"\"patch_size\": 5, \"raw_patch_type\": \"uint1\", \"feature_size_bytes\": 4", 4},
      {"\"patch_size\": 4, \"raw_patch_type\": \"int64\", \"raw_patch_num_of_channels\": 2", 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    EXPECT_EQ(Computer(std::string("\"type\": \"RAW\", ") + c.members)->getDescriptorSize(),
              c.size);
  }
}

// A refusal leaves the descriptors empty. One key point at the width refuses the whole call, even
// when the one before it is valid.
TEST(RawDescriptor, StatusesOfCompute) {
  const TestImage grey = Ramp(10, 8);
  const TestImage wide = TestImage::Random(TYP_UINT16, 10, 8, 1);
  RaxImg broken = grey.img;
  broken.depth = 3;
  struct Case {
    const char* name;
    const char* members;
    const RaxImg* img;
    std::vector<KeyPoint> kps;
    int status;
  } const cases[] = {
      {"ignore border",
       "\"raw_patch_border_option\": \"ignore\"",
       &grey.img,
       {{2, 2, 4, 0, 0}},
       NOT_IMPLEMENTED},
      {"type mismatch", "", &wide.img, {{2, 2, 4, 0, 0}}, BAD_ARGS},
      {"channel mismatch",
       "\"raw_patch_num_of_channels\": 2",
       &grey.img,
       {{2, 2, 4, 0, 0}},
       BAD_ARGS},
      {"invalid picture", "", &broken, {{2, 2, 4, 0, 0}}, BAD_ARGS},
      {"x at width", "", &grey.img, {{1, 1, 4, 0, 0}, {10, 2, 4, 0, 0}}, BAD_ARGS},
      {"y at height", "", &grey.img, {{1, 8, 4, 0, 0}}, BAD_ARGS},
      {"negative x", "", &grey.img, {{-1, 2, 4, 0, 0}}, BAD_ARGS},
      {"size 0", "", &grey.img, {{3, 3, 0, 0, 0}}, BAD_ARGS},
      {"no key points", "", &grey.img, {}, NO_ERRORS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dc = Computer(std::string("\"type\": \"RAW\", \"patch_size\": 4") +
                       (*c.members ? ", " : "") + c.members);
    Descriptors d;
    EXPECT_THAT(dc->computeDescriptors(c.img, c.kps, &d.img), IsStatus(c.status));
    // The "ignore border" case is not bound by the untouched check.
    if (c.status != NOT_IMPLEMENTED) {
      EXPECT_EQ(d.img.pScan0, nullptr);  // descriptors untouched
      EXPECT_EQ(d.img.width, 0);
    }
  }
  // Not configured; descriptors already holding a buffer.
  features::RawDescriptorComputer bare;
  Descriptors d;
  EXPECT_THAT(bare.Compute(&grey.img, {{2, 2, 4, 0, 0}}, &d.img), IsStatus(BAD_STATE));
  // A destination that already holds pixels is refused.
  TestImage held = TestImage::Filled(TYP_UINT8, 16, 1, 1, 0, 0);
  EXPECT_THAT(Computer("\"type\": \"RAW\", \"patch_size\": 4")
                  ->computeDescriptors(&grey.img, {{2, 2, 4, 0, 0}}, &held.img),
              IsStatus(BAD_ARGS));
}

// The fill pattern shows where a patch reads the constant margin: the key
// point at (0, 0) of size 4 samples two columns and rows outside.
TEST(RawDescriptor, FillPatternPerType) {
  // The expected element is the fill converted to the element type: truncated, then kept in the
  // type's bits. 300.7 gives 300, which is 44 after subtracting 256; -2.5 gives -2, whose 16-bit
  // pattern is 0xFFFE.
  struct Case {
    const char* type;
    int code;
    double fill;
    uint64_t bits;  // one element of the fill pattern
  } const cases[] = {
      {"uint8", TYP_UINT8, 300.7, 44},
      {"int8", TYP_INT8, -2.5, 0xFE},
      {"uint16", TYP_UINT16, -2.5, 0xFFFE},
      {"int16", TYP_INT16, 70000.9, 70000 & 0xFFFF},
      {"int32", TYP_INT32, -7.9, 0xFFFFFFF9},
      {"uint32", TYP_UINT32, 4000000000.5, 4000000000u},
      {"int64", TYP_INT64, -3.2, 0xFFFFFFFFFFFFFFFDull},
      {"uint64", TYP_UINT64, 12345.6, 12345},
      {"real32", TYP_REAL32, 0.1, 0x3DCCCCCD},  // 0.1f
      {"real64", TYP_REAL64, 0.1, 0x3FB999999999999Aull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    char members[256];
    std::snprintf(members, sizeof members,
                  "\"type\": \"RAW\", \"patch_size\": 4, \"raw_patch_type\": \"%s\", "
                  "\"raw_patch_num_of_channels\": 2, \"raw_patch_border_option\": \"constant\", "
                  "\"raw_patch_outliers_fill_value\": %.17g",
                  c.type, c.fill);
    auto dc = Computer(members);
    const TestImage img = TestImage::Random(c.code, 6, 6, 2, 1, 4);
    Descriptors d;
    // Only row 0 is checked; the second key point must still be accepted.
    ASSERT_RAX_OK(dc->computeDescriptors(&img.img, {{0, 0, 4, 0, 0}, {3, 3, 4, 0, 0}}, &d.img));
    for (int p = 0; p < 16; ++p) {
      // The patch around (0, 0) of size 4 covers source columns and rows -2..1, so u < 2 or v < 2
      // reads the margin, and the rest reads (u - 2, v - 2).
      const int u = p % 4, v = p / 4;
      const bool outside = u < 2 || v < 2;
      for (int ch = 0; ch < 2; ++ch) {
        const uint64_t got = TestImage::RawElement(d.img, p, 0, ch);
        if (outside)
          EXPECT_EQ(got, c.bits) << "patch pixel " << p;
        else
          EXPECT_EQ(got, img.Raw(u - 2, v - 2, ch)) << "patch pixel " << p;
      }
    }
  }
  // One-bit patches configure with their packed pattern but cannot be warped:
  // with whole bytes per pixel the border is made, and the warp refuses.
  for (int channels : {9, 8}) {
    // The try accepts either outcome, and the check inside each branch pins which channel count
    // takes it: 9 channels return a negative status, 8 throw.
    SCOPED_TRACE(channels);
    auto bits = Computer(
        "\"type\": \"RAW\", \"patch_size\": 5, \"raw_patch_type\": \"uint1\", "
        "\"raw_patch_outliers_fill_value\": 1, \"raw_patch_num_of_channels\": " +
        std::to_string(channels));
    EXPECT_EQ(bits->getDescriptorSize(), (25 * channels + 7) / 8);
    const TestImage one = TestImage::Random(TYP_UINT1, 16, 4, channels, 1, 1);
    Descriptors d;
    try {
      const RaxErr rc = bits->computeDescriptors(&one.img, {{3, 2, 2, 0, 0}}, &d.img);
      EXPECT_EQ(channels, 9) << "whole-byte pixels reach the warp";
      EXPECT_LT(rc, 0);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(channels, 8);
      EXPECT_NE(std::string(e.what()).find("Call of [AffineTransformImage(&kpt_desc, image, c_mat, "
                                           "fill_value_sp_.data(), qty_)]"),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("NOT_IMPLEMENTED"), std::string::npos);
    }
  }
}

// std::invalid_argument derives from logic_error, not runtime_error, so the two catch clauses
// never overlap. Missing or mistyped members arrive as invalid_argument, and failed configuration
// as runtime_error.
TEST(DescriptorComputerFactory, ErrorTexts) {
  struct Case {
    const char* name;
    std::string text;
    bool invalid_argument;
    std::string message;
  } const cases[] = {
      {"no object", "{\"x\": 1}", false, "Failed to parse FE configuration: node not a string"},
      {"lower case", Config("\"type\": \"raw\""), true, "Unknown descriptor computer type: raw"},
      {"real16", Config("\"type\": \"RAW\", \"patch_size\": 4, \"raw_patch_type\": \"real16\""),
       false, "Failed to configure descriptor computer from JSON: RAW"},
      {"raw size mismatch",
       Config("\"type\": \"RAW\", \"patch_size\": 4, \"feature_size_bytes\": 17"), false,
       "Failed to configure descriptor computer from JSON: RAW"},
      {"raw patch 0", Config("\"type\": \"RAW\", \"patch_size\": 0"), false,
       "Failed to configure descriptor computer from JSON: RAW"},
      {"raw channels 0",
       Config("\"type\": \"RAW\", \"patch_size\": 2, \"raw_patch_num_of_channels\": 0"), false,
       "Failed to configure descriptor computer from JSON: RAW"},
      {"raw quality",
       Config("\"type\": \"RAW\", \"patch_size\": 2, \"patch_affine_quality\": \"Pixel\""), false,
       "Failed to configure descriptor computer from JSON: RAW"},
      {"raw border",
       Config("\"type\": \"RAW\", \"patch_size\": 2, \"raw_patch_border_option\": \"void\""), false,
       "Failed to configure descriptor computer from JSON: RAW"},
      {"raw type name",
       Config("\"type\": \"RAW\", \"patch_size\": 2, \"raw_patch_type\": \"float\""), false,
       "Failed to configure descriptor computer from JSON: RAW"},
      {"raw no patch", Config("\"type\": \"RAW\""), true, "node not an int"},
      {"raw fill text",
       Config("\"type\": \"RAW\", \"patch_size\": 2, \"raw_patch_outliers_fill_value\": \"0\""),
       true, "node not a double"},
      {"rfd orientations 0",
       Config(
           "\"type\": \"RFD\", \"num_of_orientations\": 0, \"patch_size\": 8, \"patch_sigma\": 1"),
       false, "Failed to configure descriptor computer from JSON: RFD"},
      {"rfd test outside",
       Config(
           "\"type\": \"RFD\", \"num_of_orientations\": 4, \"patch_size\": 8, \"patch_sigma\": 1, "
           "\"rects\": [{\"x\": 4, \"y\": 0, \"width\": 5, \"height\": 2, \"orientation_index\": "
           "0, \"threshold\": 0}]"),
       false, "Failed to configure descriptor computer from JSON: RFD"},
      {"rfd empty test",
       Config(
           "\"type\": \"RFD\", \"num_of_orientations\": 4, \"patch_size\": 8, \"patch_sigma\": 1, "
           "\"rects\": [{\"x\": 0, \"y\": 0, \"width\": 0, \"height\": 2, \"orientation_index\": "
           "0, \"threshold\": 0}]"),
       false, "Failed to configure descriptor computer from JSON: RFD"},
      {"rfd bin",
       Config(
           "\"type\": \"RFD\", \"num_of_orientations\": 4, \"patch_size\": 8, \"patch_sigma\": 1, "
           "\"rects\": [{\"x\": 0, \"y\": 0, \"width\": 2, \"height\": 2, \"orientation_index\": "
           "4, \"threshold\": 0}]"),
       false, "Failed to configure descriptor computer from JSON: RFD"},
      {"rfd quality",
       Config(
           "\"type\": \"RFD\", \"num_of_orientations\": 4, \"patch_size\": 8, \"patch_sigma\": 1, "
           "\"patch_affine_quality\": \"bilinear\""),
       false, "Failed to configure descriptor computer from JSON: RFD"},
      {"rfd no sigma", Config("\"type\": \"RFD\", \"num_of_orientations\": 4, \"patch_size\": 8"),
       true, "node not a double"},
      {"rfd threshold text",
       Config(
           "\"type\": \"RFD\", \"num_of_orientations\": 4, \"patch_size\": 8, \"patch_sigma\": 1, "
           "\"rects\": [{\"x\": 0, \"y\": 0, \"width\": 2, \"height\": 2, \"orientation_index\": "
           "0, \"threshold\": \"a\"}]"),
       true, "node not a double"},
      {"rfd no height",
       Config(
           "\"type\": \"RFD\", \"num_of_orientations\": 4, \"patch_size\": 8, \"patch_sigma\": 1, "
           "\"rects\": [{\"x\": 0, \"y\": 0, \"width\": 2, \"orientation_index\": 0, "
           "\"threshold\": 1}]"),
       true, "node not an int"},
      {"net no path", Config("\"type\": \"NET\", \"patch_size\": 8"), true, "node not a string"},
      {"net missing file",
       Config("\"type\": \"NET\", \"patch_size\": 8, \"network_path\": \"none.pb\""), false,
       "Failed to load fe/none.pb"},
      {"net bad model",
       Config("\"type\": \"NET\", \"patch_size\": 8, \"network_path\": \"junk.pb\""), false,
       "Failed to configure descriptor computer from JSON: NET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // fe/junk.pb does not hold a valid model; only "net bad model" refers to it.
      features::CreateDescriptorComputer(zv_test::Files(
          {{"fe/dc.json", c.text}, {"fe/junk.pb", "\x08\x01junk"}}, "fe/dc.json"));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.invalid_argument) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.invalid_argument) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // An empty file set reports the configuration file it could not load.
  try {
    features::CreateDescriptorComputer(zv_test::Files({}, "dc.json"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to load dc.json");
  }
  try {
    // A truncated document; rfind with position 0 tests only that the message starts with this
    // prefix.
    features::CreateDescriptorComputer(zv_test::MemoryFile("dc.json", "{"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to parse FE configuration: ", 0), 0u) << e.what();
  }
}

// ---------------------------------------------------------------------------
// NET, with a one-layer network built here: grey values of the patch on an
// 8 x 8 grid (64 features) through a 64 x 64 identity, so a row is the
// patch itself.

std::string IdentityNetwork(int last_outputs = 64) {
  // Grey values on an 8 x 8 grid give 64 features, and unsmoothed identity layers pass them
  // through unchanged.
  pb::Recognizer m;
  auto* fe = m.mutable_feature_extractor();
  fe->set_type(pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV);
  fe->set_grid_size_x(8);
  fe->set_grid_size_y(8);
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  // The recogniser wants one character per output of the last layer.
  std::string alphabet;
  for (int i = 0; i < last_outputs; ++i) alphabet += static_cast<char>('0' + i);
  m.set_alphabet(alphabet);
  // Weights are added row by row, with rows outputs of cols inputs. A second layer with fewer rows
  // keeps only the first outputs.
  auto add_dense = [&](int rows, int cols) {
    auto* l = m.add_layers();
    l->set_name("dense" + std::to_string(m.layers_size()));
    l->set_type(pb::Recognizer_NeuralNetworkLayer_Type_FULLY_CONNECTED);
    l->mutable_weights_shape()->set_width(cols);
    l->mutable_weights_shape()->set_height(rows);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) l->add_weights(r == c ? 1.0f : 0.0f);
      l->add_biases(0.0f);
    }
  };
  add_dense(64, 64);
  if (last_outputs != 64) add_dense(last_outputs, 64);
  return m.SerializeAsString();
}

// The network path is resolved from the configuration's folder, so "models/id.pb" is read from
// fe/models/id.pb.
std::unique_ptr<features::DescriptorComputerInterface> Net(const std::string& extra = "",
                                                           int last_outputs = 64) {
  return Computer(
      "\"type\": \"NET\", \"patch_size\": 8, \"network_path\": \"models/id.pb\"" + extra,
      {{"fe/models/id.pb", IdentityNetwork(last_outputs)}});
}

// A size of 64 is accepted and 256 refused, so the size must equal the network's 64 outputs. A
// last layer of 10 outputs is refused as well.
TEST(NetDescriptor, ConfigurationChecksTheNetwork) {
  EXPECT_EQ(Net(", \"feature_size_bytes\": 64")->getDescriptorSize(), 64);
  EXPECT_STREQ(Net()->getType(), "NET");
  struct Case {
    const char* name;
    std::string extra;
    int last;
    std::string message;
  } const cases[] = {
      {"bytes not values", ", \"feature_size_bytes\": 256", 64,
       "Failed to configure descriptor computer from JSON: NET"},
      {"short last layer", "", 10, "Failed to configure descriptor computer from JSON: NET"},
      {"fractional fill", ", \"raw_patch_outliers_fill_value\": 0.5", 64, "node not an int"},
      {"quality", ", \"patch_affine_quality\": \"best\"", 64,
       "Failed to configure descriptor computer from JSON: NET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Net(c.extra, c.last);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(NetDescriptor, RowsAreTheFloatPatch) {
  const TestImage grey = zv_test::Scene(40, 30, 30, 12);
  RaxImg scaled{};
  RaxImgGuard scaled_guard(&scaled);
  // ConvertImageToFloat gives the scaled float picture; unscaled keeps grey values 0..255 as
  // floats.
  ASSERT_RAX_OK(vl::utils::ConvertImageToFloat(&scaled, &grey.img));
  TestImage unscaled = TestImage::Filled(TYP_REAL32, 40, 30, 1, 2, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) unscaled.Set<float>(x, y, 0, grey.At<uint8_t>(x, y));
  // The last key point sits on the picture's final pixel with a negative angle, so the patch
  // reaches past two edges.
  const std::vector<KeyPoint> kps = {{5, 5, 8, 0, 0}, {20, 15, 16, 0.7, 0}, {39, 29, 5, -2.0, 0}};

  auto net = Net();
  Descriptors from8, from32, raw32, big;
  ASSERT_RAX_OK(net->computeDescriptors(&grey.img, kps, &from8.img));
  ASSERT_RAX_OK(net->computeDescriptors(&scaled, kps, &from32.img));
  ASSERT_RAX_OK(net->computeDescriptors(&unscaled.img, kps, &big.img));
  ASSERT_EQ(from8.img.width, 64);
  ASSERT_EQ(from8.img.height, 3);
  EXPECT_EQ(from8.img.stride % 16, 0);
  EXPECT_TRUE(zv_test::SamePixels(from8.img, from32.img));  // 8-bit input is divided by 255

  // The identity network returns the patch that RAW cuts from the float picture.
  auto raw = Computer("\"type\": \"RAW\", \"patch_size\": 8, \"raw_patch_type\": \"real32\"");
  ASSERT_RAX_OK(raw->computeDescriptors(&scaled, kps, &raw32.img));
  // With the identity network, NET rows must equal the real32 RAW patches of the same scaled
  // picture.
  EXPECT_TRUE(zv_test::SamePixels(from8.img, raw32.img));
  // A float picture is taken as it is.
  int differing = 0;
  for (int i = 0; i < 64; ++i) {
    float a, b;
    // Row 1 starts one stride after pScan0.
    std::memcpy(&a, big.img.pScan0 + big.img.stride + 4 * i, 4);
    std::memcpy(&b, from8.img.pScan0 + from8.img.stride + 4 * i, 4);
    EXPECT_NEAR(a, b * 255.0f, 1e-3f * std::max(1.0f, a));
    differing += a != b;
  }
  // At least one value must differ, which shows the float picture was not divided by 255 a second
  // time.
  EXPECT_GT(differing, 0);

  const TestImage rgb = TestImage::Random(TYP_UINT8, 10, 10, 3);
  Descriptors d;
  EXPECT_THAT(net->computeDescriptors(&rgb.img, kps, &d.img), IsStatus(BAD_ARGS));
  // x = 40 equals the picture width and is refused; an empty key point list succeeds and allocates
  // nothing.
  EXPECT_THAT(net->computeDescriptors(&grey.img, {{40, 3, 4, 0, 0}}, &d.img), IsStatus(BAD_ARGS));
  EXPECT_THAT(net->computeDescriptors(&grey.img, {}, &d.img), IsStatus(NO_ERRORS));
  EXPECT_EQ(d.img.pScan0, nullptr);
}

TEST(NetDescriptor, ConcurrentCallsAgree) {
  const TestImage grey = zv_test::Scene(64, 48, 40, 5);
  std::vector<KeyPoint> kps;
  for (int i = 0; i < 20; ++i) kps.emplace_back(3 * i, 2 * i, 6 + i % 5, 0.3 * i, 0);
  auto net = Net();
  Descriptors reference;
  ASSERT_RAX_OK(net->computeDescriptors(&grey.img, kps, &reference.img));
  std::vector<Descriptors> results(4);
  // Starts at -100, so a thread that never stored its status fails the check.
  std::vector<RaxErr> codes(4, -100);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back(
        [&, t] { codes[t] = net->computeDescriptors(&grey.img, kps, &results[t].img); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_RAX_OK(codes[t]);
    EXPECT_TRUE(zv_test::SamePixels(results[t].img, reference.img));
  }
}

// ---------------------------------------------------------------------------
// RFD.

std::string RfdMembers(int patch, int bins, double sigma, const std::string& rects,
                       const char* quality = "subpixel") {
  // std::to_string prints sigma with six decimals, which is exact enough for the values used here.
  return "\"type\": \"RFD\", \"num_of_orientations\": " + std::to_string(bins) +
         ", \"patch_size\": " + std::to_string(patch) +
         ", \"patch_sigma\": " + std::to_string(sigma) + ", \"patch_affine_quality\": \"" +
         quality + "\", \"rects\": [" + rects + "]";
}

std::string Rect(int x, int y, int w, int h, int bin, double threshold) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "{\"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d, \"orientation_index\": %d, "
                "\"threshold\": %.9g}",
                x, y, w, h, bin, threshold);
  return buf;
}

// A flat picture has zero gradients, so every share is 0 and a bit is set only when 0 > threshold.
// {-1, 0, -0.5, 0, 0, 0, 0, -2} sets bits 0, 2 and 7: 1 + 4 + 128 = 0x85.
TEST(RfdDescriptor, BitsOfFlatPatchesFollowTheThresholdSign) {
  const TestImage flat = TestImage::Filled(TYP_UINT8, 30, 20, 1, 0, 77);
  const std::vector<KeyPoint> kps = {{10, 10, 12, 0, 0}, {3, 4, 8, 0.5, 0}};
  struct Case {
    std::vector<double> thresholds;
    std::vector<uint8_t> row;
  } const cases[] = {
      {{1, 1, 1, 1, 1, 1, 1, 1, -1}, {0x00, 0x01}},  // bit 8: lowest bit of byte 1
      {{-1, -1, -1, -1, -1, -1, -1, -1, -1}, {0xFF, 0x01}},
      {{-1, 0, -0.5, 0, 0, 0, 0, -2}, {0x85}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::string rects;
    // Rectangles 3 x 4 at x 0..3, y 1 stay inside the 8 x 8 patch; bit k goes to byte k / 8.
    for (size_t k = 0; k < c.thresholds.size(); ++k)
      rects += (k ? ", " : "") +
               Rect(static_cast<int>(k % 4), 1, 3, 4, static_cast<int>(k % 4), c.thresholds[k]);
    auto rfd = Computer(RfdMembers(8, 4, 1.0, rects));
    EXPECT_EQ(rfd->getDescriptorSize(), static_cast<int>(c.row.size()));
    Descriptors d;
    ASSERT_RAX_OK(rfd->computeDescriptors(&flat.img, kps, &d.img));
    EXPECT_EQ(d.img.width, static_cast<int>(c.row.size()));
    EXPECT_EQ(d.img.height, 2);
    // With no tests the size is 0: the height still counts the key points, but no buffer is made.
    if (c.row.empty()) {
      EXPECT_EQ(d.img.pScan0, nullptr);
      continue;
    }
    // RFD rows are not padded, unlike RAW and NET rows.
    EXPECT_EQ(d.img.stride, d.img.width);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(RowBytes(d.img, i), c.row);
  }
}

// The bits of one patch from the formulas: gradients by central differences
// (zero on the outer columns and rows), each magnitude split between its two
// nearest bins, sums over columns x + 1 .. x + width - 1 and rows y + 1 ..
// y + height - 1, share against the threshold. In double precision; tests
// whose share lies too near the threshold are not compared.
TEST(RfdDescriptor, ComputeForPatchMatchesReference) {
  // Forty tests fill five bytes. row starts at 0xAA, but only the 40 test bits are read.
  const int P = 16, N = 6;
  std::mt19937 rng(3);
  std::string rects;
  struct T {
    int x, y, w, h, bin;
    double threshold;
  };
  std::vector<T> tests;
  for (int k = 0; k < 40; ++k) {
    T t;
    t.w = 1 + rng() % 8;
    t.h = 1 + rng() % 8;
    // x ranges over 0..P - w, so every rectangle fits inside the patch.
    t.x = rng() % (P - t.w + 1);
    t.y = rng() % (P - t.h + 1);
    t.bin = rng() % N;
    // Thresholds fall in [-0.05, 0.45).
    t.threshold = (rng() % 1000) / 1000.0 * 0.5 - 0.05;
    tests.push_back(t);
    rects += (k ? ", " : "") + Rect(t.x, t.y, t.w, t.h, t.bin, t.threshold);
  }
  vl::yajl::Document doc;
  doc.Parse(Config(RfdMembers(P, N, 0.0, rects)));
  features::RFDDescriptorComputer rfd;
  // Configure returns 0 on success; this configuration refers to no files.
  ASSERT_EQ(rfd.Configure(doc.GetRoot()["descriptor_computer"], zv_test::MemoryFile("x", "")), 0);

  const TestImage patch = zv_test::Scene(P, P, 12, 9, 2, 6);
  std::vector<uint8_t> row(5, 0xAA);
  ASSERT_RAX_OK(rfd.ComputeForPatch(&patch.img, row.data()));

  auto I = [&](int x, int y) { return static_cast<double>(patch.At<uint8_t>(x, y)); };
  std::vector<double> mag(P * P, 0.0), bins(P * P * N, 0.0);
  for (int y = 0; y < P; ++y)
    for (int x = 0; x < P; ++x) {
      const double gx = (x == 0 || x == P - 1) ? 0 : I(x + 1, y) - I(x - 1, y);
      const double gy = (y == 0 || y == P - 1) ? 0 : I(x, y + 1) - I(x, y - 1);
      const double m = std::sqrt(gx * gx + gy * gy);
      // o runs over [0, N]: atan2 = π gives N, which folds to bin 0. For example, gx = 1, gy = 0
      // gives o = 3, so the whole magnitude goes to bin 3.
      double o = (std::atan2(gy, gx) + M_PI) * N / (2 * M_PI);
      if (static_cast<int>(o) == N) o -= N;
      const int b = static_cast<int>(o);
      const double r = o - b;
      mag[y * P + x] = m;
      bins[(y * P + x) * N + b] = (1 - r) * m;
      bins[(y * P + x) * N + (b + 1) % N] = r * m;
    }
  int compared = 0, set = 0;
  for (size_t k = 0; k < tests.size(); ++k) {
    const T& t = tests[k];
    double A = 0, B = 0;
    // The sums start one past the rectangle's corner, so a width or height of 1 sums nothing and
    // gives v = 0.
    for (int y = t.y + 1; y < t.y + t.h; ++y)
      for (int x = t.x + 1; x < t.x + t.w; ++x) {
        A += mag[y * P + x];
        B += bins[(y * P + x) * N + t.bin];
      }
    // The share is divided by the magnitude only when A exceeds 1, and is otherwise B as it
    // stands.
    const double v = A > 1.0 ? B / A : B;
    // Shares this close to the threshold could land on either side in the computer's own
    // precision.
    if (std::fabs(v - t.threshold) < 1e-4) continue;
    ++compared;
    const bool bit = (row[k / 8] >> (k % 8)) & 1;
    set += bit;
    EXPECT_EQ(bit, v > t.threshold) << "test " << k << " v " << v;
  }
  // These bounds make sure enough tests were compared and that both bit values occur.
  EXPECT_GT(compared, 30);
  EXPECT_GT(set, 3);
  EXPECT_LT(set, compared - 3);
}

// For g = (3, 4), the magnitude is 5 and o = 0.648 per bin. With 4 bins, o = 2.59, so bin 2 gets
// 2.05 and bin 3 gets 2.95. With one bin, only r * m = 3.24 is stored.
TEST(RfdDescriptor, OneBinTakesTheSecondShare) {
  vl::yajl::Document doc;
  for (int bins : {1, 4}) {
    SCOPED_TRACE(bins);
    doc.Parse(Config(RfdMembers(4, bins, 1.0, "")));
    features::RFDDescriptorComputer rfd;
    ASSERT_EQ(rfd.Configure(doc.GetRoot()["descriptor_computer"], zv_test::MemoryFile("x", "")), 0);
    const float g[4][2] = {{3, 4}, {-1, 0.5f}, {0, -2}, {-5, -1e-3f}};
    TestImage gx = TestImage::Filled(TYP_REAL32, 4, 1, 1, 1, 0);
    TestImage gy = TestImage::Filled(TYP_REAL32, 4, 1, 1, 1, 0);
    for (int i = 0; i < 4; ++i) {
      gx.Set<float>(i, 0, 0, g[i][0]);
      gy.Set<float>(i, 0, 0, g[i][1]);
    }
    // One channel per bin; padding must stay untouched.
    TestImage out = TestImage::Filled(TYP_REAL32, 4, 1, bins, 1, 0);
    rfd.BinGradientOrientations(&gx.img, &gy.img, &out.img);
    for (int i = 0; i < 4; ++i) {
      const double m = std::hypot(g[i][0], g[i][1]);
      double o = (std::atan2(g[i][1], g[i][0]) + M_PI) * bins / (2 * M_PI);
      const int b = static_cast<int>(o) % bins;
      const double r = o - std::floor(o);
      std::vector<double> expected(bins, 0.0);
      expected[b] = (1 - r) * m;
      expected[(b + 1) % bins] = r * m;  // overwrites the first share when there is one bin
      for (int c = 0; c < bins; ++c) EXPECT_NEAR(out.At<float>(i, 0, c), expected[c], 1e-4) << i;
    }
    EXPECT_TRUE(out.PaddingUntouched());
  }
}

TEST(RfdDescriptor, CropForZeroAngleWarpForNegative) {
  vl::yajl::Document doc;
  doc.Parse(Config(RfdMembers(8, 4, 1.0, "")));
  features::RFDDescriptorComputer rfd;
  ASSERT_EQ(rfd.Configure(doc.GetRoot()["descriptor_computer"], zv_test::MemoryFile("x", "")), 0);
  const TestImage pic = zv_test::Scene(48, 40, 40, 2, 1, 5);

  // Angle 0: the 16 x 16 square at (x - 8, y - 8), box-averaged to 8 x 8.
  TestImage crop = TestImage::Filled(TYP_UINT8, 8, 8, 1, 2, 0);
  ASSERT_RAX_OK(rfd.TakeRectifiedPatch(&pic.img, KeyPoint(20, 17, 16, 0.0, 0), &crop.img));
  TestImage box = TestImage::Filled(TYP_UINT8, 8, 8, 1, 0, 0);
  const TestImage region = pic.View(12, 9, 16, 16);
  ASSERT_RAX_OK(ScaleImage(&box.img, &region.img, QO_SUBPIXEL));
  EXPECT_TRUE(zv_test::SamePixels(crop, box));

  // A negative angle: the same square, sampled by the warp without rotation.
  TestImage warped = TestImage::Filled(TYP_UINT8, 8, 8, 1, 2, 0);
  ASSERT_RAX_OK(rfd.TakeRectifiedPatch(&pic.img, KeyPoint(20, 17, 16, -0.4, 0), &warped.img));
  // Maps patch pixels to the picture with scale 16 / 8 = 2 and offset key point minus half the
  // size; the rotation is absent.
  const double m[6] = {2, 0, 20 - 8, 0, 2, 17 - 8};
  TestImage reference = TestImage::Filled(TYP_UINT8, 8, 8, 1, 0, 0);
  const uint8_t zero = 0;
  ASSERT_RAX_OK(AffineTransformImage(&reference.img, &pic.img, m, &zero, QO_SUBPIXEL));
  EXPECT_TRUE(zv_test::SamePixels(warped, reference));
  EXPECT_FALSE(zv_test::SamePixels(warped, crop));
  // Near the top-left corner the crop is clipped to the picture.
  TestImage clipped = TestImage::Filled(TYP_UINT8, 8, 8, 1, 0, 0);
  // The square would start at (2 - 8, 3 - 8) = (-6, -5). It is moved to (0, 0) and keeps its 16 x
  // 16 size.
  ASSERT_RAX_OK(rfd.TakeRectifiedPatch(&pic.img, KeyPoint(2, 3, 16, 0.0, 0), &clipped.img));
  const TestImage corner = pic.View(0, 0, 16, 16);
  ASSERT_RAX_OK(ScaleImage(&box.img, &corner.img, QO_SUBPIXEL));
  EXPECT_TRUE(zv_test::SamePixels(clipped, box));
}

TEST(RfdDescriptor, StatusesAndLoopErrors) {
  const TestImage grey = zv_test::Scene(30, 30, 10, 1);
  const TestImage rgb = TestImage::Random(TYP_UINT8, 30, 30, 3);
  // patch_size 0 passes configuration but is refused with BAD_STATE when computing.
  auto unsized = Computer(
      "\"type\": \"RFD\", \"num_of_orientations\": 4, \"patch_size\": 0, \"patch_sigma\": 1");
  Descriptors d;
  EXPECT_THAT(unsized->computeDescriptors(&grey.img, {{2, 2, 4, 0, 0}}, &d.img),
              IsStatus(BAD_STATE));
  auto rfd = Computer(RfdMembers(8, 4, 1.0, Rect(0, 0, 4, 4, 1, 0.1)));
  EXPECT_THAT(rfd->computeDescriptors(&rgb.img, {{2, 2, 4, 0, 0}}, &d.img), IsStatus(BAD_ARGS));
  TestImage held = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 0);
  EXPECT_THAT(rfd->computeDescriptors(&grey.img, {{2, 2, 4, 0, 0}}, &held.img), IsStatus(BAD_ARGS));
  // A key point far outside the picture has no square to crop.
  try {
    // Unlike RAW, which returns BAD_ARGS for a key point outside, RFD throws from its
    // per-key-point step, and the text names the failing call and its status.
    rfd->computeDescriptors(&grey.img, {{2, 2, 4, 0, 0}, {500, 3, 4, 0, 0}}, &d.img);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Call of [TakeRectifiedPatch(&ext_image, shkp, &patch)]"),
              std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("failed with error BAD_ARGS"), std::string::npos);
  }
}

// Each tbb::global_control limits parallelism only while it exists, so the braces end one limit
// before the next begins. Rows must not depend on how key points are split between threads.
TEST(Descriptors, SameRowsAtEveryThreadCount) {
  const TestImage pic = zv_test::Scene(160, 120, 80, 4);
  std::vector<KeyPoint> kps;
  std::mt19937 rng(1);
  for (int i = 0; i < 60; ++i)
    kps.emplace_back(rng() % 160, rng() % 120, 8 + rng() % 24,
                     i % 3 == 0 ? 0.0 : (rng() % 628) / 100.0 - 3.14, 0);
  std::string rects;
  for (int k = 0; k < 50; ++k)
    rects +=
        (k ? ", " : "") + Rect(k % 10, k % 7, 3 + k % 5, 2 + k % 6, k % 8, 0.05 + 0.01 * (k % 9));
  // Every third key point has angle 0, so RFD runs both its crop and its warp paths. RAW uses the
  // symmetric border.
  const std::string configs[] = {
      RfdMembers(16, 8, 1.2, rects),
      "\"type\": \"RAW\", \"patch_size\": 8, \"patch_affine_quality\": \"subpixel\", "
      "\"raw_patch_border_option\": \"symmetric\"",
  };
  for (const std::string& members : configs) {
    SCOPED_TRACE(members.substr(0, 40));
    auto dc = Computer(members);
    Descriptors one, eight;
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      ASSERT_RAX_OK(dc->computeDescriptors(&pic.img, kps, &one.img));
    }
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
      ASSERT_RAX_OK(dc->computeDescriptors(&pic.img, kps, &eight.img));
    }
    EXPECT_TRUE(zv_test::SamePixels(one.img, eight.img));
    int nonzero = 0;
    for (int i = 0; i < one.img.height; ++i)
      for (uint8_t b : RowBytes(one.img, i)) nonzero += b != 0;
    // More non-zero bytes than rows, so all-zero output cannot pass.
    EXPECT_GT(nonzero, one.img.height);  // the rows say something
  }
}

}  // namespace
