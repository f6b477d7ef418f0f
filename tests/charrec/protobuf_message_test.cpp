// Whole-message parsing of model bytes, through the shared parser and the
// recogniser's create call. The recogniser's message stands in for every
// message read this way; the wire bytes are written by hand.
#include "foundation/protobuf_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "charrec/rax_char_recog.h"
#include "charrec/recognizer.h"
#include "model_builders.h"
#include "tests/support/replaced_new.h"
#include "tests/support/test_image.h"

namespace {

using vl::utils::ParseWholeProtobufMessage;
using zv_test::IsStatus;

using zv_test::LargestRequestDuring;

// Writes base-128 digits, low seven bits first, with the high bit set on every byte except the
// last. For example, 300 becomes 0xAC 0x02.
std::string Varint(uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7F) | 0x80));
  out.push_back(static_cast<char>(v));
  return out;
}
// The field number is shifted left by three and joined with the wire type. The tests use type 0
// for a varint, 2 for length-delimited, 3 for a group start and 4 for a group end. Tag(4, 2) is
// the single byte 0x22.
std::string Tag(int field, int wire_type) { return Varint((uint64_t(field) << 3) | wire_type); }
std::string Delimited(int field, const std::string& payload) {
  // Writes the tag, then the payload's byte count as a varint, then the payload itself.
  return Tag(field, 2) + Varint(payload.size()) + payload;
}
// A field number the message does not know.
constexpr int kUnknown = 100;

// A model the recogniser builds: a 2 x 2 grid of features, two classes.
pb::Recognizer BuildableModel() {
  // Two outputs over four inputs, which matches the four features of a 2 x 2 grid and the two
  // letters of "ab".
  pb::Recognizer m =
      charrec_test::Model({charrec_test::Dense("dense", 2, 4), charrec_test::Neuron("soft", 8)});
  auto* fe = m.mutable_feature_extractor();
  fe->set_grid_size_x(2);
  fe->set_grid_size_y(2);
  // With both sigmas at zero, the features come from the glyph as it is.
  fe->set_presmoothing_sigma_x(0);
  fe->set_presmoothing_sigma_y(0);
  return m;
}

// `levels` unknown groups, each inside the one before.
std::string NestedGroups(int levels) {
  // All start tags come first and all end tags after them, so each group sits inside the one
  // before. With two levels the bytes are start, start, end, end.
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += Tag(kUnknown, 3);
    close += Tag(kUnknown, 4);
  }
  return open + close;
}

// `count` empty unknown length-delimited fields, no two with the same number.
std::string DistinctUnknownFields(int count) {
  std::string out;
  // Field numbers run upward from kUnknown, so no number repeats. Each field is a two-byte tag
  // followed by a zero length.
  for (int i = 0; i < count; ++i) out += Delimited(kUnknown + i, "");
  return out;
}

TEST(ParseWholeProtobufMessage, AcceptsExactlyOneCompleteMessage) {
  const std::string base = BuildableModel().SerializeAsString();
  pb::Recognizer no_alphabet = BuildableModel();
  no_alphabet.clear_alphabet();
  // This is protobuf's own nesting limit. The cases below use 64 as the stricter one.
  const int kDefault = google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit();
  struct Case {
    const char* name;
    std::string bytes;
    int limit;
    bool parses;
  };
  // Case notes. A requested limit above protobuf's still fails at kDefault + 1 levels, so
  // protobuf's limit caps the requested one. The name case declares ten bytes inside a four-byte
  // layer, and the bytes that follow the layer must not count toward them. A few thousand distinct
  // unknown fields pass, while 5000 are refused.
  const Case cases[] = {
      {"whole model", base, kDefault, true},
      {"whole model under a stricter limit", base, 64, true},
      {"unknown fields are kept aside", base + Delimited(kUnknown, "xyz"), 64, true},
      {"truncated", base.substr(0, base.size() - 1), kDefault, false},
      {"truncated under a stricter limit", base.substr(0, base.size() - 1), 64, false},
      {"trailing zero byte", base + std::string(1, '\0'), kDefault, false},
      {"trailing zero byte under a stricter limit", base + std::string(1, '\0'), 64, false},
      {"trailing end-group tag", base + Tag(kUnknown, 4), kDefault, false},
      {"a required field missing", no_alphabet.SerializePartialAsString(), kDefault, false},
      {"a required field missing under a stricter limit", no_alphabet.SerializePartialAsString(), 64,
       false},
      {"nesting at the stricter limit", base + NestedGroups(64), 64, true},
      {"nesting past the stricter limit", base + NestedGroups(65), 64, false},
      {"nesting at protobuf's limit", base + NestedGroups(kDefault), kDefault, true},
      {"nesting past protobuf's limit", base + NestedGroups(kDefault + 1), kDefault, false},
      {"a looser limit is protobuf's", base + NestedGroups(kDefault + 1), kDefault + 50, false},
      {"a layer claiming more than the file holds",
       base + Tag(4, 2) + Varint(1000) + Delimited(1, "late") + Tag(2, 0) + Varint(1), kDefault,
       false},
      {"a name reaching past its layer",
       base + Delimited(4, Tag(1, 2) + Varint(10) + "ab") + Delimited(kUnknown, "0123456789"),
       kDefault, false},
      {"a few thousand distinct unknown fields", base + DistinctUnknownFields(3000), 64, true},
      {"too many distinct fields to look up", base + DistinctUnknownFields(5000), 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Recognizer message;
    EXPECT_EQ(ParseWholeProtobufMessage(c.bytes.data(), c.bytes.size(), &message, c.limit),
              c.parses);
    if (c.parses) {
      // An accepted message serializes back to the same bytes, so unknown fields and groups are
      // kept in place and in order.
      EXPECT_EQ(message.SerializePartialAsString(), c.bytes);
    }
  }
  // The size below is far beyond base's real length, so the call can pass only by refusing on the
  // size alone.
  pb::Recognizer message;
  // Refused before a byte is read.
  EXPECT_FALSE(ParseWholeProtobufMessage(base.data(), size_t(INT32_MAX) + 1, &message));
}

// The length check refuses only what protobuf's own parse refuses too.
TEST(ParseWholeProtobufMessage, AgreesWithProtobufOnDamagedBytes) {
  pb::Recognizer model = BuildableModel();
  // The shifter and the set weights_shape width add more field kinds for the mutations below to
  // hit.
  model.mutable_shifter()->set_mode(pb::Recognizer_Shifter_Mode(0));
  auto* shift = model.mutable_shifter()->add_shifts();
  shift->set_x(1);
  shift->set_y(2);
  model.mutable_layers(0)->mutable_weights_shape()->set_width(4);
  // Unknown fields and an unknown group are appended after the known fields, so damage can also
  // land in them.
  const std::string base = model.SerializePartialAsString() + Delimited(kUnknown, "xy") +
                           Tag(kUnknown, 3) + Delimited(kUnknown + 1, "z") + Tag(kUnknown, 4);
  std::mt19937 rng(7);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string bytes = base;
    // Each round makes one to three changes. Every fifth round erases one to three bytes, and
    // std::string::erase stops at the end. Other rounds overwrite a single byte.
    for (int k = 1 + round % 3; k > 0; --k) {
      const size_t at = rng() % bytes.size();
      if (round % 5 == 0)
        bytes.erase(at, 1 + rng() % 3);
      else
        bytes[at] = static_cast<char>(rng());
      // Stops here, because rng() % 0 would be undefined on an empty string.
      if (bytes.empty()) break;
    }
    pb::Recognizer ours, theirs;
    // This is protobuf's own verdict: a partial parse, followed by the required-field check.
    const bool expected = theirs.ParsePartialFromString(bytes) && theirs.IsInitialized();
    ASSERT_EQ(ParseWholeProtobufMessage(bytes.data(), bytes.size(), &ours), expected)
        << "round " << round;
    if (expected) {
      ++accepted;
      EXPECT_EQ(ours.SerializePartialAsString(), theirs.SerializePartialAsString());
    }
  }
  // Requiring more than 100 accepted rounds out of 4000 makes sure the comparison also covers
  // accepted bytes, not only refused ones.
  EXPECT_GT(accepted, 100);
}

TEST(ParseWholeProtobufMessage, LengthsBeyondTheBytesAreRefusedUnreserved) {
  const pb::Recognizer model = BuildableModel();
  const std::string base = model.SerializeAsString();
  // 40 << 20 is 40 MiB, well past any byte count here.
  const uint32_t kClaim = 40u << 20;
  // Holds a layer's name and its field 2, so the fields appended after it sit inside an otherwise
  // ordinary layer.
  const std::string layer_head = Delimited(1, "late") + Tag(2, 0) + Varint(1);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"unknown field", base + Tag(kUnknown, 2) + Varint(kClaim) + "abc"},
      {"the alphabet", base + Tag(3, 2) + Varint(kClaim) + "abc"},
      {"half-precision weights inside a whole layer",
       base + Delimited(4, layer_head + Tag(16, 2) + Varint(kClaim) + "abcd")},
      {"packed weights inside a whole layer",
       base + Delimited(4, layer_head + Tag(13, 2) + Varint(kClaim) + "abcd")},
      {"unknown field inside an unknown group",
       base + Tag(kUnknown, 3) + Tag(kUnknown + 1, 2) + Varint(kClaim) + "abc"},
      // Protobuf takes a sub-message's claimed end as it stands: what is
      // inside reserves up to that end.
      {"a layer longer than the file, its name nearly as long",
       base + Tag(4, 2) + Varint(kClaim) + Tag(1, 2) + Varint(kClaim - 8) + "abc"},
      {"a size longer than its layer, an unknown field in it nearly as long",
       base + Delimited(4, layer_head + Tag(5, 2) + Varint(kClaim) + Tag(kUnknown, 2) +
                               Varint(kClaim - 8) + "abc")},
  };
  // The model itself builds, so only the claimed length can refuse it.
  RaxCharRecognizer* handle = nullptr;
  // The unmodified bytes must build, so any refusal below comes from the appended claim.
  ASSERT_THAT(RaxCharRecogCreateFromProtobuf(&handle, base.data(), int32_t(base.size())),
              IsStatus(NO_ERRORS));
  ASSERT_THAT(RaxCharRecogDestroy(&handle), IsStatus(NO_ERRORS));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int limit : {google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit(), 64}) {
      pb::Recognizer message;
      bool parsed = true;
      // The largest request seen must stay under 1 MiB, far below the 40 MiB claimed, so the claim
      // is refused without being reserved.
      const size_t largest = LargestRequestDuring([&] {
        parsed = ParseWholeProtobufMessage(c.bytes.data(), c.bytes.size(), &message, limit);
      });
      EXPECT_FALSE(parsed);
      EXPECT_LT(largest, size_t(1) << 20) << "limit " << limit;
    }
    RaxErr status = NO_ERRORS;
    const size_t largest = LargestRequestDuring([&] {
      // The create call must refuse as well, leave the handle null, and also avoid reserving the
      // claimed size.
      status = RaxCharRecogCreateFromProtobuf(&handle, c.bytes.data(), int32_t(c.bytes.size()));
    });
    EXPECT_THAT(status, IsStatus(BAD_ARGS));
    EXPECT_EQ(handle, nullptr);
    EXPECT_LT(largest, size_t(1) << 20);
  }
}


// Models come from configuration bundles: they may nest 64 levels below the
// top message, not protobuf's own 100.
TEST(ParseWholeProtobufMessage, ModelsNestAsDeepAsTheBundleAllows) {
  const std::string base = BuildableModel().SerializeAsString();
  // Tries the deepest nesting that is allowed and one level more.
  for (int depth : {vl::utils::kBundleMessageDepthLimit, vl::utils::kBundleMessageDepthLimit + 1}) {
    SCOPED_TRACE(depth);
    const std::string bytes = base + NestedGroups(depth);
    RaxCharRecognizer* handle = nullptr;
    // Only the deeper case fails, and on failure no handle is returned.
    const bool within = depth <= vl::utils::kBundleMessageDepthLimit;
    EXPECT_THAT(RaxCharRecogCreateFromProtobuf(&handle, bytes.data(), int32_t(bytes.size())),
                IsStatus(within ? NO_ERRORS : BAD_ARGS));
    EXPECT_EQ(handle != nullptr, within);
    if (handle) {
      EXPECT_THAT(RaxCharRecogDestroy(&handle), IsStatus(NO_ERRORS));
    }
  }
}

}  // namespace
