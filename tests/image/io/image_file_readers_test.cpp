/*
 * Tests the file readers for TIFF, JPEG, PNG and WebP, plus the whole-file and in-memory byte
 * sources and the packed bit-row helpers. Each reader is used in two steps: a properties call
 * fills an empty descriptor with size, type and channels, and reports format, compression and dpi.
 * The caller then allocates or pads a descriptor, and the read call fills only the part the
 * picture covers. Larger or padded destinations show that pixels outside the picture and bytes in
 * the padding are kept. Refusals pin down which status each layout, descriptor or name produces.
 */
#include "image/io/image_file_readers.h"

#include "tests/image/io/image_fixtures.h"
#include "tests/support/test_image.h"

namespace {

using io_test::TempDir;
using zv_test::IsStatus;
using zv_test::TestImage;

// Properties of a file into a fresh descriptor.
struct Props {
  // Status of the properties call; the descriptor and info are left as that call left them.
  RaxErr rc;
  RaxImg img;
  ImageFileInfo info;
};

Props TiffProps(const std::string& path, int page) {
  // Zero-initialised, because properties calls refuse a descriptor that already holds a buffer.
  Props p{};
  p.rc = GetTiffFileProps(&p.img, &p.info, path.c_str(), page);
  return p;
}

// ---------------------------------------------------------------- TIFF ---

TEST(TiffReader, ElementTypesFromBitsAndSampleFormat) {
  struct Case {
    const char* name;
    uint16_t bits, sampleFormat, samples;
    int type;
  };
  const Case kCases[] = {
      {"u8 grey", 8, SAMPLEFORMAT_UINT, 1, TYP_UINT8},
      {"u8 rgb", 8, SAMPLEFORMAT_UINT, 3, TYP_UINT8},
      {"no sample format tag", 8, 0, 1, TYP_UINT8},
      {"s8", 8, SAMPLEFORMAT_INT, 1, TYP_INT8},
      {"u16 rgb", 16, SAMPLEFORMAT_UINT, 3, TYP_UINT16},
      {"s16", 16, SAMPLEFORMAT_INT, 1, TYP_INT16},
      {"f32", 32, SAMPLEFORMAT_IEEEFP, 1, TYP_REAL32},
      {"s32 2ch", 32, SAMPLEFORMAT_INT, 2, TYP_INT32},
      {"f64", 64, SAMPLEFORMAT_IEEEFP, 1, TYP_REAL64},
      {"u64", 64, SAMPLEFORMAT_UINT, 1, TYP_UINT64},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    io_test::TiffPageSpec page = io_test::TiffPage(7, 5, c.samples, c.bits, c.sampleFormat, 3);
    // One-byte elements hold no exponent, so only wider reals are masked.
    if (c.bits > 8 && c.sampleFormat == SAMPLEFORMAT_IEEEFP) {
      // Finite reals only, so that the comparison below is a byte comparison
      // of ordinary numbers.
      for (size_t i = 0; i < page.data.size(); i += c.bits / 8)
        page.data[i + c.bits / 8 - 1] &= 0x3F;
    }
    const std::string path = dir.File("t.tif");
    io_test::WriteTiff(path, {page});
    Props p = TiffProps(path, 0);
    ASSERT_THAT(p.rc, IsStatus(NO_ERRORS));
    EXPECT_EQ(GetRaxImageType(&p.img), c.type);
    EXPECT_EQ(p.img.width, 7);
    EXPECT_EQ(p.img.height, 5);
    EXPECT_EQ(p.img.channels, c.samples);
    // A properties call fills only the header: no stride and no buffer.
    EXPECT_EQ(p.img.stride, 0);
    EXPECT_EQ(p.img.pScan0, nullptr);
    EXPECT_EQ(p.info.format, IMAGE_FORMAT_TIFF);

    // The padding is filled with 0xCD so that PaddingUntouched can detect a row write that spills
    // over.
    TestImage dst = TestImage::Filled(c.type, 7, 5, c.samples, /*pad=*/5, 0xCD);
    ASSERT_THAT(ReadTiffFile(&dst.img, path.c_str(), 0), IsStatus(NO_ERRORS));
    // The reader must store the page rows byte for byte, so each destination row is compared with
    // the page's packed scanline.
    const size_t line = io_test::TiffScanlineBytes(page);
    for (int y = 0; y < 5; ++y)
      ASSERT_EQ(std::memcmp(dst.Row(y), page.data.data() + y * line, line), 0) << "row " << y;
    EXPECT_TRUE(dst.PaddingUntouched());
  }
}

TEST(TiffReader, PagesAreSelectedByIndex) {
  TempDir dir;
  const std::string path = dir.File("three.tif");
  std::vector<io_test::TiffPageSpec> pages = {io_test::TiffPage(4, 3, 1, 8, SAMPLEFORMAT_UINT, 1),
                                              io_test::TiffPage(6, 2, 3, 8, SAMPLEFORMAT_UINT, 2),
                                              io_test::TiffPage(5, 5, 1, 16, SAMPLEFORMAT_UINT, 3)};
  io_test::WriteTiff(path, pages);

  Props p1 = TiffProps(path, 1);
  ASSERT_THAT(p1.rc, IsStatus(NO_ERRORS));
  EXPECT_EQ(p1.img.width, 6);
  EXPECT_EQ(p1.img.channels, 3);
  Props p2 = TiffProps(path, 2);
  ASSERT_THAT(p2.rc, IsStatus(NO_ERRORS));
  EXPECT_EQ(GetRaxImageType(&p2.img), TYP_UINT16);

  TestImage dst = TestImage::Filled(TYP_UINT16, 5, 5, 1, 3, 0);
  ASSERT_THAT(ReadTiffFile(&dst.img, path.c_str(), 2), IsStatus(NO_ERRORS));
  // Page 2 is 5 pixels of 2 bytes, so row 4 starts at byte 40 and is 10 bytes long.
  EXPECT_EQ(std::memcmp(dst.Row(4), pages[2].data.data() + 4 * 10, 10), 0);

  // There are three pages, so index 3 is past the end, and negative indices are refused too.
  EXPECT_THAT(TiffProps(path, 3).rc, IsStatus(BAD_ARGS));
  EXPECT_THAT(TiffProps(path, -1).rc, IsStatus(BAD_ARGS));
  EXPECT_THAT(ReadTiffFile(&dst.img, path.c_str(), 3), IsStatus(BAD_ARGS));
  // Page 0 into the page-2 descriptor: wrong depth.
  EXPECT_THAT(ReadTiffFile(&dst.img, path.c_str(), 0), IsStatus(BAD_ARGS));
}

// A 13 x 3 one-bit page: its rows do not end on a byte.
io_test::TiffPageSpec OneBitPage(uint16_t photometric) {
  // Rows of 13 bits take 2 bytes each, which leaves 3 unused low bits at the end of each row.
  io_test::TiffPageSpec p;
  p.width = 13;
  p.height = 3;
  p.bits = 1;
  p.photometric = photometric;
  p.data = {0xA5, 0xF8,   // 1010 0101 1111 1(000)
            0x00, 0x08,   // 0000 0000 0000 1(000)
            0xFF, 0xF0};  // all thirteen set
  return p;
}

bool BitOf(const io_test::TiffPageSpec& p, int x, int y) {
  // Rows are 2 bytes wide, MSB first. For x=9, y=0 this reads byte 1, bit 6 from the bottom, which
  // is 1 in 0xF8.
  return (p.data[y * 2 + x / 8] >> (7 - x % 8)) & 1;
}

TEST(TiffReader, OneBitPagesIntoEightBitDescriptors) {
  TempDir dir;
  for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
    SCOPED_TRACE(photometric);
    const io_test::TiffPageSpec page = OneBitPage(photometric);
    const std::string path = dir.File("bits.tif");
    io_test::WriteTiff(path, {page});
    Props p = TiffProps(path, 0);
    ASSERT_THAT(p.rc, IsStatus(NO_ERRORS));
    EXPECT_EQ(GetRaxImageType(&p.img), TYP_UINT1);

    // The one-bit page is expanded into an 8-bit descriptor at the properties size, with padding
    // kept at 0x77.
    TestImage dst = TestImage::Filled(TYP_UINT8, 13, 3, 1, 4, 0x77);
    ASSERT_THAT(ReadTiffFile(&dst.img, path.c_str(), 0), IsStatus(NO_ERRORS));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 13; ++x) {
        // White is a zero bit under Photometric 0 and comes out as 255.
        const bool set = BitOf(page, x, y);
        // White always comes out as 255, so under MINISWHITE a set bit is black and gives 0.
        const int expected =
            (photometric == PHOTOMETRIC_MINISWHITE) ? (set ? 0 : 255) : (set ? 255 : 0);
        ASSERT_EQ(dst.At<uint8_t>(x, y), expected) << x << "," << y;
      }
    EXPECT_TRUE(dst.PaddingUntouched());
  }
}

TEST(TiffReader, OneBitPagesIntoOneBitDescriptorsKeepTrailingBits) {
  TempDir dir;
  for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
    SCOPED_TRACE(photometric);
    const io_test::TiffPageSpec page = OneBitPage(photometric);
    const std::string path = dir.File("bits.tif");
    io_test::WriteTiff(path, {page});
    // A random fill makes each row's trailing bits unpredictable, so overwriting them is caught.
    TestImage dst = TestImage::Random(TYP_UINT1, 13, 3, 1, 2);
    ASSERT_THAT(ReadTiffFile(&dst.img, path.c_str(), 0), IsStatus(NO_ERRORS));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 13; ++x)
        ASSERT_EQ(dst.Raw(x, y) != 0, BitOf(page, x, y) != (photometric == PHOTOMETRIC_MINISWHITE))
            << x << "," << y;
    EXPECT_TRUE(dst.PaddingUntouched());  // bits 13..15 of each row kept
  }
}

TEST(TiffReader, LargerDescriptorKeepsExtraRowsAndColumns) {
  TempDir dir;
  const std::string path = dir.File("small.tif");
  const io_test::TiffPageSpec page = io_test::TiffPage(4, 3, 3, 8, SAMPLEFORMAT_UINT, 9);
  io_test::WriteTiff(path, {page});
  TestImage dst = TestImage::Filled(TYP_UINT8, 6, 5, 3, 2, 0xAB);
  ASSERT_THAT(ReadTiffFile(&dst.img, path.c_str(), 0), IsStatus(NO_ERRORS));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) {
        // The page is interleaved with 4 columns of 3 samples. Anything beyond its 4×3 area must
        // keep 0xAB.
        const int expected = (x < 4 && y < 3) ? page.data[(y * 4 + x) * 3 + c] : 0xAB;
        ASSERT_EQ(dst.At<uint8_t>(x, y, c), expected) << x << "," << y << "," << c;
      }
  EXPECT_TRUE(dst.PaddingUntouched());
}

TEST(TiffReader, RefusedLayoutsAndDescriptors) {
  TempDir dir;
  const std::string path = dir.File("x.tif");

  io_test::TiffPageSpec fourBit = io_test::TiffPage(4, 2, 1, 4, SAMPLEFORMAT_UINT, 1);
  io_test::WriteTiff(path, {fourBit});
  // Four bits per sample is refused already by the properties call.
  EXPECT_THAT(TiffProps(path, 0).rc, IsStatus(NOT_IMPLEMENTED));

  io_test::TiffPageSpec planar = io_test::TiffPage(4, 2, 3, 8, SAMPLEFORMAT_UINT, 1);
  planar.planar = PLANARCONFIG_SEPARATE;
  // Separate planes keep the same 24 sample bytes, 4×2 pixels of 3 samples each.
  planar.data.resize(4 * 2 * 3);
  io_test::WriteTiff(path, {planar});
  EXPECT_THAT(TiffProps(path, 0).rc, IsStatus(NOT_IMPLEMENTED));

  // 24 bits per sample: a depth of 3, which no element type has.
  io_test::TiffPageSpec bits24 = io_test::TiffPage(4, 2, 1, 24, SAMPLEFORMAT_UINT, 1);
  io_test::WriteTiff(path, {bits24});
  Props p24 = TiffProps(path, 0);
  ASSERT_THAT(p24.rc, IsStatus(NO_ERRORS));
  EXPECT_EQ(p24.img.depth, 3);
  // The header can report a depth of 3, but no buffer can be allocated for it.
  EXPECT_THAT(AllocRaxImage(&p24.img, 16), IsStatus(BAD_ARGS));

  // Eight bits with white as zero: reported, not read.
  io_test::TiffPageSpec white = io_test::TiffPage(4, 2, 1, 8, SAMPLEFORMAT_UINT, 1);
  white.photometric = PHOTOMETRIC_MINISWHITE;
  io_test::WriteTiff(path, {white});
  ASSERT_THAT(TiffProps(path, 0).rc, IsStatus(NO_ERRORS));
  TestImage u8 = TestImage::Filled(TYP_UINT8, 4, 2, 1, 0, 0);
  EXPECT_THAT(ReadTiffFile(&u8.img, path.c_str(), 0), IsStatus(NOT_IMPLEMENTED));

  // Descriptors that do not fit an ordinary 8-bit grey page.
  io_test::WriteTiff(path, {io_test::TiffPage(4, 2, 1, 8, SAMPLEFORMAT_UINT, 1)});
  struct Bad {
    const char* name;
    TestImage img;
  };
  // Each descriptor differs from the file's 4×2 one-channel 8-bit unsigned page in exactly one
  // property.
  Bad bad[] = {
      {"three channels", TestImage::Filled(TYP_UINT8, 4, 2, 3, 0, 0)},
      {"narrower", TestImage::Filled(TYP_UINT8, 3, 2, 1, 0, 0)},
      {"lower", TestImage::Filled(TYP_UINT8, 4, 1, 1, 0, 0)},
      {"16 bits", TestImage::Filled(TYP_UINT16, 4, 2, 1, 0, 0)},
      {"signed", TestImage::Filled(TYP_INT8, 4, 2, 1, 0, 0)},
      {"one bit", TestImage::Filled(TYP_UINT1, 4, 2, 1, 0, 0)},
  };
  for (Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_THAT(ReadTiffFile(&b.img.img, path.c_str(), 0), IsStatus(BAD_ARGS));
  }
  // The header matches the page but there is no pixel buffer, so there is nowhere to write.
  RaxImg noBuffer{};
  noBuffer.width = 4;
  noBuffer.height = 2;
  noBuffer.channels = 1;
  noBuffer.depth = 1;
  EXPECT_THAT(ReadTiffFile(&noBuffer, path.c_str(), 0), IsStatus(BAD_ARGS));
  // A properties call on a descriptor that already holds a buffer.
  TestImage held = TestImage::Filled(TYP_UINT8, 4, 2, 1, 0, 0);
  EXPECT_THAT(GetTiffFileProps(&held.img, nullptr, path.c_str(), 0), IsStatus(BAD_ARGS));
  // A null file name is refused as well.
  EXPECT_THAT(GetTiffFileProps(&held.img, nullptr, nullptr, 0), IsStatus(BAD_ARGS));

  // A missing file is a FILE_ERROR, unlike the BAD_ARGS given for descriptor problems.
  EXPECT_THAT(TiffProps(dir.File("missing.tif"), 0).rc, IsStatus(FILE_ERROR));
  // Memory names are not served by the TIFF reader.
  const std::vector<uint8_t> bytes = io_test::ReadBytes(path);
  // The TIFF reader opens names only from the file system, so a memory name is a file it cannot
  // find.
  EXPECT_THAT(TiffProps(io_test::MemName(bytes.data(), bytes.size()), 0).rc, IsStatus(FILE_ERROR));
}

TEST(TiffReader, CompressionAndResolution) {
  struct Case {
    const char* name;
    uint16_t bits, compression, unit;
    float xRes, yRes;
    int code;
    float xDpi, yDpi;
  };
  // The compression codes are the reader's own, and both deflate tags map to 2. Centimetres are
  // scaled by 2.54, so 100 and 50 become 254 and 127. With no unit, or no tags, the dpi is 0.
  const Case kCases[] = {
      {"none, inch", 8, COMPRESSION_NONE, RESUNIT_INCH, 300.f, 200.f, 0, 300.f, 200.f},
      {"lzw, cm", 8, COMPRESSION_LZW, RESUNIT_CENTIMETER, 100.f, 50.f, 1, 254.f, 127.f},
      {"deflate 32946, no unit", 8, COMPRESSION_DEFLATE, RESUNIT_NONE, 72.f, 72.f, 2, 0.f, 0.f},
      {"deflate 8, inch", 8, COMPRESSION_ADOBE_DEFLATE, RESUNIT_INCH, 96.f, 96.f, 2, 96.f, 96.f},
      {"packbits, no tags", 8, COMPRESSION_PACKBITS, 0, 0.f, 0.f, 3, 0.f, 0.f},
      {"fax3", 1, COMPRESSION_CCITTFAX3, RESUNIT_INCH, 204.f, 196.f, 6, 204.f, 196.f},
      {"fax4", 1, COMPRESSION_CCITTFAX4, RESUNIT_INCH, 300.f, 300.f, 7, 300.f, 300.f},
      {"modified huffman", 1, COMPRESSION_CCITTRLE, 0, 0.f, 0.f, 5, 0.f, 0.f},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    io_test::TiffPageSpec page = io_test::TiffPage(16, 4, 1, c.bits, SAMPLEFORMAT_UINT, 5);
    // One-bit pages are written with zero as white.
    if (c.bits == 1) page.photometric = PHOTOMETRIC_MINISWHITE;
    page.compression = c.compression;
    page.resolutionUnit = c.unit;
    page.xResolution = c.xRes;
    page.yResolution = c.yRes;
    const std::string path = dir.File("c.tif");
    io_test::WriteTiff(path, {page});
    Props p = TiffProps(path, 0);
    ASSERT_THAT(p.rc, IsStatus(NO_ERRORS));
    EXPECT_EQ(p.info.compression, c.code);
    EXPECT_FLOAT_EQ(p.info.xDpi, c.xDpi);
    EXPECT_FLOAT_EQ(p.info.yDpi, c.yDpi);
    // Compressed pages decode to the samples that were written.
    TestImage dst = TestImage::Filled(c.bits == 1 ? TYP_UINT1 : TYP_UINT8, 16, 4, 1, 1, 0);
    ASSERT_THAT(ReadTiffFile(&dst.img, path.c_str(), 0), IsStatus(NO_ERRORS));
    const size_t line = io_test::TiffScanlineBytes(page);
    for (int y = 0; y < 4; ++y)
      for (size_t i = 0; i < line; ++i) {
        const uint8_t expected =
            c.bits == 1 ? static_cast<uint8_t>(~page.data[y * line + i]) : page.data[y * line + i];
        ASSERT_EQ(dst.Row(y)[i], expected) << y << "," << i;
      }
  }
}

// ---------------------------------------------------------------- JPEG ---

TEST(JpegReader, GreyAndColourFilesFromDiskAndMemory) {
  struct Case {
    const char* name;
    int components, unit, xDensity, yDensity;
    float xDpi, yDpi;
  };
  // Density unit 1 is per inch and 2 per centimetre, so 100 and 50 become 254 and 127. Unit 0
  // gives only an aspect ratio and reports 0 dpi.
  const Case kCases[] = {
      {"grey, dpi", 1, 1, 300, 200, 300.f, 200.f},
      {"rgb, dots per cm", 3, 2, 100, 50, 254.f, 127.f},
      {"rgb, aspect only", 3, 0, 1, 1, 0.f, 0.f},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    io_test::JpegSpec spec;
    spec.width = 19;
    spec.height = 11;
    spec.components = c.components;
    spec.densityUnit = c.unit;
    spec.xDensity = c.xDensity;
    spec.yDensity = c.yDensity;
    spec.pixels = io_test::SmoothPixels(spec.width, spec.height, c.components);
    const std::vector<uint8_t> bytes = io_test::EncodeJpeg(spec);
    int w = 0, h = 0, comps = 0;
    // An independent decode of the same bytes is the exact oracle; the source pixels only bound
    // the loss.
    const std::vector<uint8_t> expected = io_test::DecodeJpegForTest(bytes, &w, &h, &comps);
    const std::string path = dir.File("p.jpg");
    io_test::WriteBytes(path, bytes);

    // The same bytes are read both from disk and from a memory name, and must give the same
    // result.
    for (const std::string& name : {path, io_test::MemName(bytes.data(), bytes.size())}) {
      SCOPED_TRACE(name);
      Props p{};
      ASSERT_THAT(GetJpegFileProps(&p.img, &p.info, name.c_str()), IsStatus(NO_ERRORS));
      EXPECT_EQ(GetRaxImageType(&p.img), TYP_UINT8);
      EXPECT_EQ(p.img.width, 19);
      EXPECT_EQ(p.img.height, 11);
      EXPECT_EQ(p.img.channels, c.components);
      EXPECT_EQ(p.info.format, IMAGE_FORMAT_JPEG);
      EXPECT_EQ(p.info.compression, 0);
      EXPECT_FLOAT_EQ(p.info.xDpi, c.xDpi);
      EXPECT_FLOAT_EQ(p.info.yDpi, c.yDpi);

      // The descriptor is one pixel wider and taller than the picture, so the reader must stop at
      // the picture's edges.
      TestImage dst = TestImage::Filled(TYP_UINT8, 20, 12, c.components, 3, 0x5A);
      ASSERT_THAT(ReadJpegFile(&dst.img, name.c_str()), IsStatus(NO_ERRORS));
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
          for (int k = 0; k < c.components; ++k) {
            const int got = dst.At<uint8_t>(x, y, k);
            if (x < 19 && y < 11) {
              ASSERT_EQ(got, expected[(size_t(y) * 19 + x) * comps + k]) << x << "," << y;
              // JPEG is lossy, so the source pixels are only checked to within 12.
              ASSERT_NEAR(got, spec.pixels[(size_t(y) * 19 + x) * comps + k], 12);
            } else {
              ASSERT_EQ(got, 0x5A) << x << "," << y;  // outside the picture: kept
            }
          }
      EXPECT_TRUE(dst.PaddingUntouched());
    }
  }
}

TEST(JpegReader, RefusalsAndBrokenData) {
  io_test::JpegSpec spec;
  spec.components = 3;
  spec.pixels = io_test::SmoothPixels(spec.width, spec.height, 3);
  const std::vector<uint8_t> bytes = io_test::EncodeJpeg(spec);
  const std::string name = io_test::MemName(bytes.data(), bytes.size());

  // The stream is 16×8 with three components. The one-channel, narrower and 16-bit descriptors are
  // each refused.
  TestImage grey = TestImage::Filled(TYP_UINT8, 16, 8, 1, 0, 0);
  EXPECT_THAT(ReadJpegFile(&grey.img, name.c_str()), IsStatus(BAD_ARGS));
  TestImage narrow = TestImage::Filled(TYP_UINT8, 15, 8, 3, 0, 0);
  EXPECT_THAT(ReadJpegFile(&narrow.img, name.c_str()), IsStatus(BAD_ARGS));
  TestImage wide16 = TestImage::Filled(TYP_UINT16, 16, 8, 3, 0, 0);
  EXPECT_THAT(ReadJpegFile(&wide16.img, name.c_str()), IsStatus(BAD_ARGS));
  // The properties call refuses a descriptor that already holds a buffer.
  EXPECT_THAT(GetJpegFileProps(&grey.img, nullptr, name.c_str()), IsStatus(BAD_ARGS));

  RaxImg img{};
  EXPECT_THAT(GetJpegFileProps(&img, nullptr, "/nonexistent/x.jpg"), IsStatus(FILE_ERROR));
  EXPECT_THAT(GetJpegFileProps(&img, nullptr, "dev://0x1234"), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(GetJpegFileProps(&img, nullptr, "mem://garbage"), IsStatus(BAD_ARGS));
  EXPECT_THAT(GetJpegFileProps(&img, nullptr, io_test::MemName(bytes.data(), 0).c_str()),
              IsStatus(BAD_ARGS));
  // A header cut short and a stream that is no JPEG are decoder errors.
  EXPECT_THAT(GetJpegFileProps(&img, nullptr, io_test::MemName(bytes.data(), 40).c_str()),
              IsStatus(FILE_ERROR));
  // The data starts with the JPEG start marker so that decoding begins, then runs into bytes that
  // are no valid segment.
  const std::vector<uint8_t> junk = {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A,
                                     0xBC, 0xDE, 0xF0, 0x00, 0x11, 0x22, 0x33};
  EXPECT_THAT(GetJpegFileProps(&img, nullptr, io_test::MemName(junk.data(), junk.size()).c_str()),
              IsStatus(FILE_ERROR));
  EXPECT_EQ(img.width, 0);  // a failed run leaves the header alone

  // Truncated anywhere: a status, never a crash or a read past the buffer.
  for (size_t cut = 1; cut < bytes.size(); cut += 7) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
    const std::string partName = io_test::MemName(part.data(), part.size());
    RaxImg p{};
    const RaxErr rc = GetJpegFileProps(&p, nullptr, partName.c_str());
    if (rc != NO_ERRORS) {
      EXPECT_THAT(rc, IsStatus(FILE_ERROR)) << cut;
      continue;
    }
    // Whatever size the cut header declares is allocated with padding, so that a decode of partial
    // data is checked too.
    TestImage dst = TestImage::Filled(TYP_UINT8, p.width, p.height, p.channels, 2, 0);
    const RaxErr rr = ReadJpegFile(&dst.img, partName.c_str());
    EXPECT_TRUE(rr == NO_ERRORS || rr == FILE_ERROR) << cut << " " << rr;
    EXPECT_TRUE(dst.PaddingUntouched());
  }
}

// A few hundred bytes that declare a huge progressive picture must not make
// the decoder buffer gigabytes of coefficients: the size is refused from the
// header, before the decoder starts.
TEST(JpegReader, HugeProgressiveHeaderIsRefusedQuickly) {
  io_test::JpegSpec spec;
  spec.progressive = true;
  spec.pixels = io_test::SmoothPixels(spec.width, spec.height, 1);
  std::vector<uint8_t> bytes = io_test::EncodeJpeg(spec);
  const std::string name = io_test::MemName(bytes.data(), bytes.size());
  RaxImg img{};
  ASSERT_THAT(GetJpegFileProps(&img, nullptr, name.c_str()), IsStatus(NO_ERRORS));
  TestImage dst = TestImage::Filled(TYP_UINT8, 16, 8, 1, 0, 0);
  ASSERT_THAT(ReadJpegFile(&dst.img, name.c_str()), IsStatus(NO_ERRORS));

  // The loop keeps the last SOF2 marker found. The bound leaves room for the width bytes at sof+7
  // and sof+8, and sof cannot be 0 because the stream starts with another marker.
  size_t sof = 0;
  for (size_t i = 0; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) sof = i;
  ASSERT_NE(sof, 0u);
  for (size_t at : {sof + 5, sof + 7}) {  // height, then width: 60000 each
    // 0xEA60 is 234×256+96 = 60000, big-endian as JPEG stores it.
    bytes[at] = 0xEA;
    bytes[at + 1] = 0x60;
  }
  // The descriptor is reset because the earlier successful call filled it.
  img = RaxImg{};
  EXPECT_THAT(GetJpegFileProps(&img, nullptr, name.c_str()), IsStatus(NOT_SUPPORTED));
  EXPECT_EQ(img.width, 60000);  // what it declared, and nothing allocated
  EXPECT_EQ(img.pScan0, nullptr);
}

// ----------------------------------------------------------------- PNG ---

struct PngResult {
  RaxErr propsRc;
  RaxImg img;
  ImageFileInfo info;
};

PngResult PngPropsOf(const std::vector<uint8_t>& bytes) {
  PngResult r{};
  // 77 is a marker value: the properties call must reset the reserved field to 0.
  r.info.reserved = 77;
  const std::string name = io_test::MemName(bytes.data(), bytes.size());
  r.propsRc = GetPngFileProps(&r.img, &r.info, name.c_str());
  return r;
}

TEST(PngReader, PaletteGreyAlphaAndSixteenBitFiles) {
  const std::vector<png_color> palette = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}, {1, 2, 3}};

  struct Case {
    const char* name;
    io_test::PngSpec spec;
    int channels;
    // Expected 8-bit samples, row by row.
    std::vector<uint8_t> pixels;
  };
  std::vector<Case> cases;
  {
    // Palettes expand to three 8-bit channels.
    Case c{"palette, 2 bits", {}, 3, {}};
    c.spec.width = 3;
    c.spec.height = 2;
    c.spec.bitDepth = 2;
    c.spec.colorType = PNG_COLOR_TYPE_PALETTE;
    c.spec.palette = palette;
    // 0x1B is 00 01 10 11 at 2 bits each, so indices 0 1 2 and 2 unused bits. 0xE4 is 11 10 01 00,
    // so indices 3 2 1.
    c.spec.rows = {0x1B, 0xE4};  // indices 0 1 2 | 3 2 1
    c.pixels = {0, 0, 0, 255, 0, 0, 10, 200, 30, 1, 2, 3, 10, 200, 30, 255, 0, 0};
    cases.push_back(c);
  }
  {
    Case c{"palette with transparency", {}, 4, {}};
    c.spec.width = 2;
    c.spec.height = 1;
    c.spec.colorType = PNG_COLOR_TYPE_PALETTE;
    c.spec.palette = palette;
    // Only indices 0 and 1 have alpha entries, so index 1 gives 128 and index 3 gives opaque 255.
    // Any transparency adds a fourth channel.
    c.spec.paletteAlpha = {0, 128};
    c.spec.rows = {1, 3};
    c.pixels = {255, 0, 0, 128, 1, 2, 3, 255};
    cases.push_back(c);
  }
  {
    Case c{"grey alpha: alpha stripped", {}, 1, {}};
    c.spec.width = 3;
    c.spec.height = 1;
    c.spec.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    c.spec.rows = {10, 255, 20, 0, 30, 128};
    c.pixels = {10, 20, 30};
    cases.push_back(c);
  }
  {
    Case c{"16-bit rgba: 3 channels of 8 bits", {}, 3, {}};
    c.spec.width = 2;
    c.spec.height = 1;
    c.spec.bitDepth = 16;
    c.spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    c.spec.rows = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xFF, 0xFF,
                   0x80, 0x00, 0x7F, 0xFF, 0xFE, 0x01, 0x00, 0x00};
    // 16-bit samples keep their high byte (0x1234 gives 0x12), and alpha is dropped to leave three
    // channels.
    c.pixels = {0x12, 0xAB, 0x00, 0x80, 0x7F, 0xFE};
    cases.push_back(c);
  }
  {
    Case c{"1-bit grey, interlaced", {}, 1, {}};
    c.spec.width = 10;
    c.spec.height = 3;
    c.spec.bitDepth = 1;
    c.spec.interlaced = true;
    // 10 pixels take 2 bytes per row. 0xA0 0x40 is 1010 0000 01, which reads as 255 0 255 0 0 0 0
    // 0 0 255.
    c.spec.rows = {0xA0, 0x40, 0xFF, 0xC0, 0x00, 0x00};
    c.pixels = {255, 0,   255, 0,   0,   0, 0, 0, 0, 255, 255, 255, 255, 255, 255,
                255, 255, 255, 255, 255, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = io_test::EncodePng(c.spec);
    PngResult r = PngPropsOf(bytes);
    ASSERT_THAT(r.propsRc, IsStatus(NO_ERRORS));
    EXPECT_EQ(GetRaxImageType(&r.img), TYP_UINT8);
    EXPECT_EQ(r.img.width, static_cast<int>(c.spec.width));
    EXPECT_EQ(r.img.height, static_cast<int>(c.spec.height));
    EXPECT_EQ(r.img.channels, c.channels);
    EXPECT_EQ(r.info.format, IMAGE_FORMAT_PNG);
    EXPECT_EQ(r.info.compression, 0);
    EXPECT_EQ(r.info.reserved, 0);
    EXPECT_EQ(r.info.xDpi, 0.f);

    const int w = static_cast<int>(c.spec.width), h = static_cast<int>(c.spec.height);
    // One extra column and row, filled with 0xEE, must stay untouched.
    TestImage dst = TestImage::Filled(TYP_UINT8, w + 1, h + 1, c.channels, 3, 0xEE);
    const std::string name = io_test::MemName(bytes.data(), bytes.size());
    ASSERT_THAT(ReadPngFile(&dst.img, name.c_str()), IsStatus(NO_ERRORS));
    for (int y = 0; y <= h; ++y)
      for (int x = 0; x <= w; ++x)
        for (int k = 0; k < c.channels; ++k) {
          const int expected =
              (x < w && y < h) ? c.pixels[(size_t(y) * w + x) * c.channels + k] : 0xEE;
          ASSERT_EQ(dst.At<uint8_t>(x, y, k), expected) << x << "," << y << "," << k;
        }
    EXPECT_TRUE(dst.PaddingUntouched());
  }
}

TEST(PngReader, GreyWithTransparencyReportsTwoChannelsThatCannotBeRead) {
  io_test::PngSpec spec;
  spec.width = 2;
  spec.height = 1;
  // A transparent grey value makes the properties report two channels. Reading two channels is not
  // supported.
  spec.greyTransparent = 7;
  spec.rows = {7, 9};
  const std::vector<uint8_t> bytes = io_test::EncodePng(spec);
  PngResult r = PngPropsOf(bytes);
  ASSERT_THAT(r.propsRc, IsStatus(NO_ERRORS));
  EXPECT_EQ(r.img.channels, 2);
  TestImage two = TestImage::Filled(TYP_UINT8, 2, 1, 2, 0, 0);
  const std::string name = io_test::MemName(bytes.data(), bytes.size());
  EXPECT_THAT(ReadPngFile(&two.img, name.c_str()), IsStatus(NOT_SUPPORTED));
}

TEST(PngReader, ResolutionFromPixelsPerMetre) {
  TempDir dir;
  io_test::PngSpec spec;
  spec.rows = io_test::PatternBytes(15, 4);
  // 11811 and 7874 pixels per metre are about 299.9994 and 199.9996 dpi. The reader must produce
  // exactly 300 and 200.
  spec.xPixelsPerMetre = 11811;
  spec.yPixelsPerMetre = 7874;
  const std::string path = dir.File("dpi.png");
  io_test::WriteBytes(path, io_test::EncodePng(spec));
  Props p{};
  ASSERT_THAT(GetPngFileProps(&p.img, &p.info, path.c_str()), IsStatus(NO_ERRORS));
  EXPECT_EQ(p.info.xDpi, 300.f);
  EXPECT_EQ(p.info.yDpi, 200.f);
  TestImage dst = TestImage::Filled(TYP_UINT8, 5, 3, 1, 1, 0);
  ASSERT_THAT(ReadPngFile(&dst.img, path.c_str()), IsStatus(NO_ERRORS));
  // With 5 columns, element (4,2) is byte 2×5+4 = 14.
  EXPECT_EQ(dst.At<uint8_t>(4, 2), spec.rows[14]);
}

TEST(PngReader, RefusalsAndTruncation) {
  io_test::PngSpec spec;
  spec.width = 40;
  spec.height = 30;
  spec.colorType = PNG_COLOR_TYPE_RGB;
  // Noise keeps the compressed stream long, so cutting the file in half lands inside the pixel
  // data.
  spec.rows = io_test::PatternBytes(40 * 30 * 3, 8);  // noise: compresses badly
  const std::vector<uint8_t> bytes = io_test::EncodePng(spec);
  const std::string name = io_test::MemName(bytes.data(), bytes.size());

  TestImage grey = TestImage::Filled(TYP_UINT8, 40, 30, 1, 0, 0);
  EXPECT_THAT(ReadPngFile(&grey.img, name.c_str()), IsStatus(BAD_ARGS));
  TestImage narrow = TestImage::Filled(TYP_UINT8, 39, 30, 3, 0, 0);
  EXPECT_THAT(ReadPngFile(&narrow.img, name.c_str()), IsStatus(BAD_ARGS));
  TestImage u16 = TestImage::Filled(TYP_UINT16, 40, 30, 3, 0, 0);
  // A 16-bit destination is not implemented, while a two-channel one is not supported. These
  // differ from the BAD_ARGS given for a shape mismatch.
  EXPECT_THAT(ReadPngFile(&u16.img, name.c_str()), IsStatus(NOT_IMPLEMENTED));
  TestImage two = TestImage::Filled(TYP_UINT8, 40, 30, 2, 0, 0);
  EXPECT_THAT(ReadPngFile(&two.img, name.c_str()), IsStatus(NOT_SUPPORTED));

  RaxImg img{};
  EXPECT_THAT(GetPngFileProps(&img, nullptr, "/nonexistent/x.png"), IsStatus(BAD_ARGS));
  EXPECT_THAT(GetPngFileProps(&img, nullptr, "dev://0x10"), IsStatus(BAD_ARGS));
  EXPECT_THAT(GetPngFileProps(&img, nullptr, "mem://nothing"), IsStatus(BAD_ARGS));
  std::vector<uint8_t> notPng = bytes;
  // Changing byte 1 breaks the PNG signature, and the decoder's failure comes back as
  // INTERNAL_ERROR.
  notPng[1] = 'Q';
  EXPECT_THAT(
      GetPngFileProps(&img, nullptr, io_test::MemName(notPng.data(), notPng.size()).c_str()),
      IsStatus(INTERNAL_ERROR));

  // Cut inside the header: the properties fail; cut inside the pixel data:
  // the properties are read and the pixels fail.
  EXPECT_THAT(GetPngFileProps(&img, nullptr, io_test::MemName(bytes.data(), 20).c_str()),
              IsStatus(INTERNAL_ERROR));
  const std::string half = io_test::MemName(bytes.data(), bytes.size() / 2);
  ASSERT_THAT(GetPngFileProps(&img, nullptr, half.c_str()), IsStatus(NO_ERRORS));
  TestImage dst = TestImage::Filled(TYP_UINT8, 40, 30, 3, 4, 0);
  EXPECT_THAT(ReadPngFile(&dst.img, half.c_str()), IsStatus(INTERNAL_ERROR));
  EXPECT_TRUE(dst.PaddingUntouched());
}

// ---------------------------------------------------------------- WEBP ---

TEST(WebpReader, RecognisedButNeverDecoded) {
  TempDir dir;
  const std::string path = dir.File("a.webp");
  // A bare RIFF/WEBP header is enough to be recognised and refused as not implemented.
  io_test::WriteBytes(path, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'});
  RaxImg img{};
  EXPECT_THAT(GetWebpFileProps(&img, nullptr, path.c_str()), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(GetWebpFileProps(&img, nullptr, dir.File("missing.webp").c_str()),
              IsStatus(FILE_ERROR));
  EXPECT_THAT(GetWebpFileProps(&img, nullptr, "mem://junk"), IsStatus(BAD_ARGS));
  EXPECT_THAT(GetWebpFileProps(nullptr, nullptr, path.c_str()), IsStatus(BAD_ARGS));
  TestImage rgb = TestImage::Filled(TYP_UINT8, 2, 2, 3, 0, 0);
  EXPECT_THAT(ReadWebpFile(&rgb.img, path.c_str()), IsStatus(NOT_IMPLEMENTED));
  EXPECT_THAT(ReadWebpFile(&rgb.img, dir.File("missing.webp").c_str()), IsStatus(FILE_ERROR));
  TestImage grey = TestImage::Filled(TYP_UINT8, 2, 2, 1, 0, 0);
  // A one-channel descriptor is refused as NOT_IMPLEMENTED even when the file is missing. A
  // three-channel one reaches the file and gets FILE_ERROR.
  EXPECT_THAT(ReadWebpFile(&grey.img, dir.File("missing.webp").c_str()), IsStatus(NOT_IMPLEMENTED));
}

TEST(ReadWholeFile, ReadsEveryByteAndRefusesFolders) {
  TempDir dir;
  const std::vector<uint8_t> data = io_test::PatternBytes(5000, 1);
  io_test::WriteBytes(dir.File("d.bin"), data);
  // The vector starts non-empty, so the read must replace its contents rather than append.
  std::vector<uint8_t> got = {1, 2, 3};
  ASSERT_THAT(ReadWholeFile(dir.File("d.bin").c_str(), got), IsStatus(NO_ERRORS));
  EXPECT_EQ(got, data);
  EXPECT_THAT(ReadWholeFile(dir.File("none").c_str(), got), IsStatus(FILE_ERROR));
  // A folder exists but is not a file, so it is a FILE_ERROR as well.
  EXPECT_THAT(ReadWholeFile(dir.path().c_str(), got), IsStatus(FILE_ERROR));
  EXPECT_THAT(ReadWholeFile(nullptr, got), IsStatus(BAD_ARGS));
}

// ---------------------------------------------------------- byte sources ---

TEST(FileInMemory, NeverReadsPastItsBytes) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  FileInMemory source(io_test::MemName(data, 5).c_str());
  ASSERT_TRUE(source.IsOpen());
  uint8_t out[8] = {};
  EXPECT_EQ(source.Read(out, 3), 3u);
  // Only 2 bytes remain, so a request for 8 returns 2, and a further read returns 0.
  EXPECT_EQ(source.Read(out + 3, 8), 2u);
  EXPECT_EQ(source.Read(out, 1), 0u);
  EXPECT_EQ(std::memcmp(out, data, 5), 0);
  // A memory name whose pointer part cannot be used leaves the source closed.
  EXPECT_FALSE(FileInMemory("mem://x").IsOpen());
  EXPECT_FALSE(FileInFileSystem("/nonexistent/file").IsOpen());
}

// ------------------------------------------------------------- bit rows ---

// Bit i of a packed row, most significant bit first.
bool Bit(const std::vector<uint8_t>& row, int i) { return (row[i / 8] >> (7 - i % 8)) & 1; }

TEST(BitRows, CopyAndExpandMatchBitByBitReference) {
  // The source has 6 bytes, which is 48 bits, so every n tried fits. The destination has 7 bytes,
  // so bits beyond n can be checked for being kept.
  const std::vector<uint8_t> src = io_test::PatternBytes(6, 21);
  for (int n : {0, 1, 7, 8, 9, 15, 16, 23, 41, 48}) {
    for (bool invert : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " invert " << invert);
      std::vector<uint8_t> dst = io_test::PatternBytes(7, 99);
      const std::vector<uint8_t> before = dst;
      CopyBitRow(dst.data(), src.data(), n, invert);
      for (int i = 0; i < 56; ++i)
        ASSERT_EQ(Bit(dst, i), i < n ? Bit(src, i) != invert : Bit(before, i)) << i;

      std::vector<uint8_t> bytes(50, 0x11);
      ExpandBitRow(bytes.data(), src.data(), n, invert);
      for (int i = 0; i < 50; ++i)
        ASSERT_EQ(bytes[i], i < n ? ((Bit(src, i) != invert) ? 255 : 0) : 0x11) << i;
    }
  }
}

}  // namespace
