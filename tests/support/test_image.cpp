/*
 * Builds and inspects test images on a shared, canary-filled buffer. Make lays out the buffer with
 * guard bytes and per-row padding, and marks bit by bit which bytes are canary. Random, Filled and
 * CopyOf then write the pixels through SetRaw. View and Flipped only rewrite the descriptor and
 * keep sharing the buffer. RawElement and SetRawElement read one-bit elements most significant bit
 * first and wider elements as byte copies. SamePixels compares element by element through
 * RawElement, so stride and padding never enter a comparison, while PaddingUntouched checks the
 * whole buffer against its canary mask.
 */
#include "tests/support/test_image.h"

#include <cstdio>
#include <random>
#include <sstream>

namespace zv_test {
namespace {

constexpr int kGuard = 16;          // canary bytes before row 0 and after the last row
constexpr uint8_t kCanary = 0xA5;

// Bytes per element. 0 marks the one-bit layout and a negative result an unknown type, which Make
// rejects.
int TypeDepth(int type) { return GetRaxTypeElementSize(type); }

// Clamped at 0 so a failing line-size query cannot make the buffer size negative.
int64_t LineBytes(const RaxImg& img) {
  const int l = GetRaxImageLineSize(&img);
  return l < 0 ? 0 : l;
}

// Random bits for one element that are a finite value of its type.
uint64_t RandomElement(int type, std::mt19937_64& rng) {
  switch (type) {
    case TYP_UINT1:
      return rng() & 1u;
    case TYP_REAL16: {
      uint16_t h = static_cast<uint16_t>(rng());
      // In a half-precision pattern an all-ones exponent field (mask 0x7C00) is Inf or NaN.
      // Clearing bit 0x4000 leaves a finite value: 0x7C01 becomes 0x3C01.
      if ((h & 0x7C00u) == 0x7C00u) h = static_cast<uint16_t>(h & ~0x4000u);  // not Inf/NaN
      return h;
    }
    case TYP_REAL32: {
      // Reals are drawn from [-1000, 1000) and handed on as bit patterns, so SetRaw stores them
      // like integers.
      std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
      const float f = d(rng);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      return bits;
    }
    case TYP_REAL64: {
      std::uniform_real_distribution<double> d(-1000.0, 1000.0);
      const double f = d(rng);
      uint64_t bits;
      std::memcpy(&bits, &f, 8);
      return bits;
    }
    default: {
      const int depth = TypeDepth(type);
      const uint64_t v = rng();
      // Keeps only the low depth bytes: a two-byte type masks with 0xFFFF. Eight bytes or more
      // take all 64 bits, which keeps the shift below 64.
      return depth >= 8 ? v : (v & ((uint64_t{1} << (8 * depth)) - 1));
    }
  }
}

}  // namespace

TestImage TestImage::Make(int type, int width, int height, int channels, int pad) {
  // Clamped so the stride is never shorter than the line.
  if (pad < 0) pad = 0;
  TestImage t;
  t.img = RaxImg{};
  RaxImg header{};
  header.width = width;
  header.height = height;
  header.channels = channels;
  const int depth = TypeDepth(type);
  // On a bad type or size the result has a zeroed descriptor and no buffer; every builder checks
  // buf_ and stops there.
  if (depth < 0 || width < 0 || height < 0 || channels < 0) {
    ADD_FAILURE() << "TestImage: bad type or size";
    return t;
  }
  header.depth = depth;
  // 1 for the signed integer types, 2 for the real types, 0 for the rest.
  header.valueKind = (type == TYP_INT8 || type == TYP_INT16 || type == TYP_INT32 ||
                      type == TYP_INT64)
                         ? 1
                         : (type == TYP_REAL16 || type == TYP_REAL32 || type == TYP_REAL64) ? 2
                                                                                           : 0;
  const int64_t line = LineBytes(header);
  const int64_t stride = line + pad;
  const int64_t size = 2 * kGuard + stride * height;
  t.buf_ = std::make_shared<Buffer>();
  Buffer& b = *t.buf_;
  // Every byte starts as canary with all its bits protected. expected keeps the canary values the
  // bytes are later checked against.
  b.bytes.assign(static_cast<size_t>(size), kCanary);
  b.canary_mask.assign(static_cast<size_t>(size), 0xFF);
  b.expected.assign(static_cast<size_t>(size), kCanary);
  header.stride = static_cast<int32_t>(stride);
  header.pScan0 = b.bytes.data() + kGuard;
  const int64_t row_bits = int64_t{width} * channels * (depth == 0 ? 1 : 8 * depth);
  for (int y = 0; y < height; ++y) {
    const size_t at = static_cast<size_t>(kGuard + stride * y);
    for (int64_t i = 0; i < row_bits / 8; ++i) b.canary_mask[at + i] = 0;
    // Only the pixel bits of a row are freed. For one-bit width 10 with one channel, byte 0 is
    // cleared from the mask and byte 1 gets 0xFF >> 2 = 0x3F. This frees its two top bits (pixels
    // 8 and 9) and keeps the low six as canary.
    if (row_bits % 8) b.canary_mask[at + row_bits / 8] = static_cast<uint8_t>(0xFFu >> (row_bits % 8));
  }
  t.img = header;
  return t;
}

TestImage TestImage::Random(int type, int width, int height, int channels, int pad,
                            uint32_t seed) {
  TestImage t = Make(type, width, height, channels, pad);
  if (!t.buf_) return t;
  // Seed 0 still gives a generator seed of 1. Elements are drawn row, pixel, channel in turn, so
  // the same type, size and seed give the same pixels whatever the pad.
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) t.SetRaw(x, y, c, RandomElement(type, rng));
  return t;
}

TestImage TestImage::Filled(int type, int width, int height, int channels, int pad,
                            uint8_t value) {
  TestImage t = Make(type, width, height, channels, pad);
  if (!t.buf_) return t;
  // The byte is repeated in all eight bytes and SetRaw keeps depth of them, so 0x12 on a two-byte
  // type stores 0x1212. One-bit images take only the low bit, so 0xFE fills with 0.
  const uint64_t bits = type == TYP_UINT1 ? (value & 1u) : value * 0x0101010101010101ull;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) t.SetRaw(x, y, c, bits);
  return t;
}

TestImage TestImage::Like(const TestImage& other, int pad, uint32_t seed) {
  return Random(other.type(), other.width(), other.height(), other.channels(), pad, seed);
}

TestImage TestImage::CopyOf(const RaxImg& src, int pad) {
  const int type = GetRaxImageType(&src);
  // An invalid source type makes Make fail, and that empty image is returned.
  TestImage t = Make(type, src.width, src.height, src.channels, pad);
  if (!t.buf_) return t;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x)
      for (int c = 0; c < src.channels; ++c) t.SetRaw(x, y, c, RawElement(src, x, y, c));
  return t;
}

TestImage TestImage::View(int x, int y, int width, int height) const {
  TestImage v = *this;
  const int bits = GetRaxImagePixelBits(&img);
  if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > img.width ||
      y + height > img.height || (int64_t{x} * bits) % 8 != 0) {
    ADD_FAILURE() << "TestImage::View outside the image or not on a byte";
    return v;
  }
  // The stride stays the parent's, so the view's rows step over the parent's full rows and the
  // padding beside them.
  v.img.pScan0 = Row(y) + int64_t{x} * bits / 8;
  v.img.width = width;
  v.img.height = height;
  return v;
}

TestImage TestImage::Flipped() const {
  TestImage v = *this;
  // Flipping twice puts pScan0 back at the first row and restores the stride's sign. A zero-height
  // image keeps its pScan0.
  if (img.height > 0) v.img.pScan0 = Row(img.height - 1);
  v.img.stride = -img.stride;
  return v;
}

uint8_t* TestImage::ElementAddress(int x, int y, int c) const {
  // Whole-byte offset, channels times depth bytes per pixel; At and Set address elements through
  // here.
  return Row(y) + (int64_t{x} * img.channels + c) * img.depth;
}

uint64_t TestImage::RawElement(const RaxImg& img, int x, int y, int c) {
  const uint8_t* row = img.pScan0 + int64_t{y} * img.stride;
  if (img.depth == 0) {
    const int64_t bit = int64_t{x} * img.channels + c;
    // Bits run most significant first: x 10 in a one-channel row reads byte 1, shifted right by 5.
    return (row[bit / 8] >> (7 - bit % 8)) & 1u;
  }
  uint64_t v = 0;
  std::memcpy(&v, row + (int64_t{x} * img.channels + c) * img.depth, img.depth);
  return v;  // little-endian host: the low bytes hold the element
}

void TestImage::SetRawElement(const RaxImg& img, int x, int y, int c, uint64_t bits) {
  uint8_t* row = img.pScan0 + int64_t{y} * img.stride;
  if (img.depth == 0) {
    const int64_t bit = int64_t{x} * img.channels + c;
    const uint8_t m = static_cast<uint8_t>(0x80u >> (bit % 8));
    // Only this element's bit changes, so canary bits sharing the last byte of a row keep their
    // values.
    row[bit / 8] = static_cast<uint8_t>((bits & 1u) ? (row[bit / 8] | m) : (row[bit / 8] & ~m));
    return;
  }
  std::memcpy(row + (int64_t{x} * img.channels + c) * img.depth, &bits, img.depth);
}

bool TestImage::PaddingUntouched() const {
  if (!buf_) return true;
  const Buffer& b = *buf_;
  for (size_t i = 0; i < b.bytes.size(); ++i)
    if ((b.bytes[i] ^ b.expected[i]) & b.canary_mask[i]) return false;
  return true;
}

std::string Describe(const RaxImg& img) {
  std::ostringstream os;
  os << "type " << GetRaxImageType(&img) << ", " << img.width << "x" << img.height << "x"
     << img.channels << ", stride " << img.stride;
  return os.str();
}

void PrintTo(const TestImage& t, std::ostream* os) { *os << "TestImage(" << Describe(t.img) << ")"; }

::testing::AssertionResult SamePixels(const RaxImg& a, const RaxImg& b) {
  // A negative type in a fails even when b's matches, so two invalid descriptors never compare
  // equal.
  if (GetRaxImageType(&a) < 0 || GetRaxImageType(&a) != GetRaxImageType(&b) ||
      a.width != b.width || a.height != b.height || a.channels != b.channels)
    return ::testing::AssertionFailure()
           << "headers differ: " << Describe(a) << " vs " << Describe(b);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < a.channels; ++c) {
        // Raw bit patterns are compared, so real 0.0 and -0.0 differ.
        const uint64_t va = TestImage::RawElement(a, x, y, c);
        const uint64_t vb = TestImage::RawElement(b, x, y, c);
        if (va != vb) {
          char buf[96];
          std::snprintf(buf, sizeof buf, "0x%llx vs 0x%llx", static_cast<unsigned long long>(va),
                        static_cast<unsigned long long>(vb));
          return ::testing::AssertionFailure()
                 << "first difference at x " << x << ", y " << y << ", channel " << c << ": "
                 << buf << " (" << Describe(a) << ")";
        }
      }
  return ::testing::AssertionSuccess();
}

}  // namespace zv_test
