/*
 * Tests the image-file layer: how names are sorted into plain, memory and device schemes; how a
 * format is picked from extension or leading bytes; how text files and list entries are read; and
 * how the loaders route a name to a device, a list or a decoder. Each test writes its inputs into
 * a TempDir and checks the returned status and the RaxImg descriptor. Several list and loader
 * tests rely on the format checks holding: leading bytes are tried before the extension, and a
 * list is resolved against its own folder.
 */
#include "image/io/image_file.h"

#include <functional>
#include <string>
#include <utility>

#include "tests/image/io/image_fixtures.h"
#include "tests/support/test_image.h"

namespace {

using io_test::TempDir;
using zv_test::IsStatus;
using zv_test::TestImage;

TEST(ImageNames, SchemesAndMemoryNames) {
  EXPECT_EQ(GetImageNameScheme("a/b.png"), IMAGE_NAME_PLAIN);
  EXPECT_EQ(GetImageNameScheme("mem://0x10.5."), IMAGE_NAME_MEMORY);
  EXPECT_EQ(GetImageNameScheme("dev://0x10"), IMAGE_NAME_DEVICE);
  EXPECT_EQ(GetImageNameScheme("MEM://0x10.5."), IMAGE_NAME_PLAIN);
  EXPECT_EQ(GetImageNameScheme(nullptr), IMAGE_NAME_PLAIN);

  // The array only supplies a real address that the parsed result can be compared against; its
  // contents never matter.
  const uint8_t data[3] = {};
  const void* address = nullptr;
  size_t count = 0;
  ASSERT_THAT(ParseMemImageName(io_test::MemName(data, 3).c_str(), &address, &count),
              IsStatus(NO_ERRORS));
  EXPECT_EQ(address, data);
  EXPECT_EQ(count, 3u);
  // Each bad name removes one piece of the address-dot-count-dot shape, or uses the device prefix,
  // which the memory parser refuses even when the rest is well formed.
  for (const char* bad : {"mem://", "mem://0x10", "mem://0x10.", "dev://0x10.5.", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ParseMemImageName(bad, &address, &count), IsStatus(BAD_ARGS));
  }
  EXPECT_THAT(ParseMemImageName(nullptr, &address, &count), IsStatus(BAD_ARGS));
}

TEST(ImageNames, FormatByExtension) {
  struct Case {
    const char* name;
    int format;
  };
  // Only lower-case extensions after the last dot count. "a.png.bak" and "scan.TIF" are unknown, a
  // dot in a folder name gives nothing, and a memory name never has an extension; .lst and .txt
  // both mean a list.
  const Case kCases[] = {
      {"a.jpg", IMAGE_FORMAT_JPEG},         {"a.jpeg", IMAGE_FORMAT_JPEG},
      {"a.tif", IMAGE_FORMAT_TIFF},         {"a.tiff", IMAGE_FORMAT_TIFF},
      {"a.png", IMAGE_FORMAT_PNG},          {"a.webp", IMAGE_FORMAT_WEBP},
      {"a.lst", IMAGE_FORMAT_LIST},         {"a.txt", IMAGE_FORMAT_LIST},
      {"scan.TIF", IMAGE_FORMAT_UNKNOWN},  // case-sensitive
      {"a.png.bak", IMAGE_FORMAT_UNKNOWN},  {"noext", IMAGE_FORMAT_UNKNOWN},
      {"dir.d/file", IMAGE_FORMAT_UNKNOWN}, {"mem://0x1.10.", IMAGE_FORMAT_UNKNOWN},
  };
  for (const Case& c : kCases) EXPECT_EQ(GetImageFormatByExtension(c.name), c.format) << c.name;
  // A null name is expected to give -1 rather than one of the format codes above.
  EXPECT_EQ(GetImageFormatByExtension(nullptr), -1);
}

TEST(ImageNames, FormatByMagicFromFilesAndMemory) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int format;
  };
  // Signatures are padded to 12 bytes because the "eleven bytes" case shows a valid TIFF start is
  // still unknown when the source is shorter than that; the RIFF check needs all 12 bytes to reach
  // "WEBP" at offset 8.
  auto padded = [](std::vector<uint8_t> v) {
    v.resize(12, 0);
    return v;
  };
  const Case kCases[] = {
      {"little-endian tiff", padded({'I', 'I', 42, 0}), IMAGE_FORMAT_TIFF},
      {"big-endian tiff", padded({'M', 'M', 0, 42}), IMAGE_FORMAT_UNKNOWN},
      {"jpeg", padded({0xFF, 0xD8, 0xFF}), IMAGE_FORMAT_JPEG},
      {"png", padded({0x89, 0x50, 0x4E, 0x47}), IMAGE_FORMAT_PNG},
      {"webp", {'R', 'I', 'F', 'F', 9, 9, 9, 9, 'W', 'E', 'B', 'P'}, IMAGE_FORMAT_WEBP},
      {"riff, not webp",
       {'R', 'I', 'F', 'F', 9, 9, 9, 9, 'W', 'A', 'V', 'E'},
       IMAGE_FORMAT_UNKNOWN},
      {"eleven bytes", {'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0, 0}, IMAGE_FORMAT_UNKNOWN},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One path is rewritten for every case, and the same bytes are also checked through a memory
    // name, so file and memory sources must agree.
    const std::string path = dir.File("m.bin");
    io_test::WriteBytes(path, c.bytes);
    EXPECT_EQ(GetImageFormatByMagic(path.c_str()), c.format);
    EXPECT_EQ(GetImageFormatByMagic(io_test::MemName(c.bytes.data(), c.bytes.size()).c_str()),
              c.format);
  }
  // A missing file, an unparsable memory name and any device name all give unknown, so detection
  // never fails with an error.
  EXPECT_EQ(GetImageFormatByMagic(dir.File("missing").c_str()), IMAGE_FORMAT_UNKNOWN);
  EXPECT_EQ(GetImageFormatByMagic("mem://broken"), IMAGE_FORMAT_UNKNOWN);
  EXPECT_EQ(GetImageFormatByMagic("dev://0x1"), IMAGE_FORMAT_UNKNOWN);
  EXPECT_EQ(GetImageFormatByMagic(nullptr), -1);
}

// A zero byte within the first limit bytes marks a file as binary, while CR, tab and ';' lines do
// not; an empty file counts as text.
TEST(ImageNames, TextFileTest) {
  TempDir dir;
  io_test::WriteText(dir.File("list.lst"), "; comment\r\n\ta.png\r\nb.jpg\n");
  io_test::WriteText(dir.File("empty"), "");
  io_test::WriteBytes(dir.File("bin"), {'a', 'b', 0, 'c'});
  EXPECT_TRUE(LooksLikeTextFile(dir.File("list.lst").c_str(), 1024));
  EXPECT_TRUE(LooksLikeTextFile(dir.File("empty").c_str(), 1024));
  EXPECT_FALSE(LooksLikeTextFile(dir.File("bin").c_str(), 1024));
  // With a limit of 2, only 'a' and 'b' are read, so the zero at offset 2 is never seen.
  EXPECT_TRUE(LooksLikeTextFile(dir.File("bin").c_str(), 2));  // the zero lies beyond the limit
  // A missing file, a folder, an empty or null name and a negative limit all give false.
  EXPECT_FALSE(LooksLikeTextFile(dir.File("missing").c_str(), 1024));
  EXPECT_FALSE(LooksLikeTextFile(dir.path().c_str(), 1024));
  EXPECT_FALSE(LooksLikeTextFile("", 1024));
  EXPECT_FALSE(LooksLikeTextFile(nullptr, 1024));
  EXPECT_FALSE(LooksLikeTextFile(dir.File("list.lst").c_str(), -1));
}

// The index counts only real entries: ';' comments and blank lines are skipped, and whitespace and
// CR are trimmed. "#end" closes the list, so index 2, which would be "three.tif", is BAD_ARGS, as
// is a negative index.
TEST(ImageLists, EntriesCommentsAndEnd) {
  TempDir dir;
  const std::string list = dir.File("list.lst");
  io_test::WriteText(list, "; a comment\n\n   one.png  \r\ntwo.jpg\n#end\nthree.tif\n");
  char buffer[64];
  ASSERT_THAT(ReadImageListEntry(buffer, sizeof buffer, list.c_str(), 0), IsStatus(NO_ERRORS));
  EXPECT_STREQ(buffer, "one.png");
  ASSERT_THAT(ReadImageListEntry(buffer, sizeof buffer, list.c_str(), 1), IsStatus(NO_ERRORS));
  EXPECT_STREQ(buffer, "two.jpg");
  EXPECT_THAT(ReadImageListEntry(buffer, sizeof buffer, list.c_str(), 2), IsStatus(BAD_ARGS));
  EXPECT_THAT(ReadImageListEntry(buffer, sizeof buffer, list.c_str(), -1), IsStatus(BAD_ARGS));

  // "#stop" ends the list too, but only as the whole (trimmed) line; the last
  // entry needs no line feed.
  io_test::WriteText(list, "#stopper\n #stop \nx");
  // "#stopper" is an ordinary entry because it is not exactly "#stop". " #stop " trims to "#stop"
  // and ends the list, so "x" can never be reached.
  ASSERT_THAT(ReadImageListEntry(buffer, sizeof buffer, list.c_str(), 0), IsStatus(NO_ERRORS));
  EXPECT_STREQ(buffer, "#stopper");
  EXPECT_THAT(ReadImageListEntry(buffer, sizeof buffer, list.c_str(), 1), IsStatus(BAD_ARGS));
  io_test::WriteText(list, "a\nlast");
  ASSERT_THAT(ReadImageListEntry(buffer, sizeof buffer, list.c_str(), 1), IsStatus(NO_ERRORS));
  EXPECT_STREQ(buffer, "last");

  // An entry as long as the buffer fills it without a terminating zero.
  io_test::WriteText(list, "abcdefgh\n");
  char small[8];
  ASSERT_THAT(ReadImageListEntry(small, sizeof small, list.c_str(), 0), IsStatus(NO_ERRORS));
  // The comparison uses a length of 8 because no zero follows the copied entry.
  EXPECT_EQ(std::string(small, 8), "abcdefgh");

  // A missing list file gives FILE_ERROR, while null or empty arguments and a zero size give
  // BAD_ARGS.
  EXPECT_THAT(ReadImageListEntry(buffer, sizeof buffer, dir.File("none.lst").c_str(), 0),
              IsStatus(FILE_ERROR));
  EXPECT_THAT(ReadImageListEntry(nullptr, 8, list.c_str(), 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(ReadImageListEntry(buffer, 0, list.c_str(), 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(ReadImageListEntry(buffer, 8, "", 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(ReadImageListEntry(buffer, 8, nullptr, 0), IsStatus(BAD_ARGS));
}

// A small grey PNG whose pixels say which file it is.
std::vector<uint8_t> MarkedPng(uint8_t mark, uint32_t width = 3) {
  // Every pixel holds the mark at one byte per pixel; for example, width 3 and height 2 give six
  // bytes all equal to the mark.
  io_test::PngSpec spec;
  spec.width = width;
  spec.height = 2;
  spec.rows.assign(width * 2, mark);
  return io_test::EncodePng(spec);
}

// JPEG bytes under a .png name show that the leading bytes win over the extension.
TEST(ImageFiles, FormatIsDecidedByBytesThenByExtension) {
  TempDir dir;
  // JPEG bytes under a .png name are read as JPEG.
  io_test::JpegSpec jpeg;
  jpeg.components = 3;
  jpeg.pixels = io_test::SmoothPixels(jpeg.width, jpeg.height, 3);
  io_test::WriteBytes(dir.File("photo.png"), io_test::EncodeJpeg(jpeg));
  ImageFileInfo info{};
  RaxImg img{};
  ASSERT_THAT(GetImageFilePropsEx(&img, &info, dir.File("photo.png").c_str(), 0),
              IsStatus(NO_ERRORS));
  EXPECT_EQ(info.format, IMAGE_FORMAT_JPEG);
  EXPECT_EQ(img.channels, 3);

  // A little-endian TIFF under an upper-case extension: the bytes decide.
  io_test::WriteTiff(dir.File("scan.TIF"), {io_test::TiffPage(5, 4, 1, 8, SAMPLEFORMAT_UINT, 1)});
  img = RaxImg{};
  ASSERT_THAT(GetImageFilePropsEx(&img, &info, dir.File("scan.TIF").c_str(), 0),
              IsStatus(NO_ERRORS));
  EXPECT_EQ(info.format, IMAGE_FORMAT_TIFF);
  img = RaxImg{};
  // A missing file with a TIFF extension still fails with FILE_ERROR.
  EXPECT_THAT(GetImageFileProps(&img, dir.File("missing.TIF").c_str(), 0), IsStatus(FILE_ERROR));

  // A big-endian TIFF is not known by its bytes; its extension makes it TIFF.
  const io_test::TiffPageSpec page = io_test::TiffPage(5, 4, 1, 8, SAMPLEFORMAT_UINT, 2);
  io_test::WriteTiff(dir.File("big.tif"), {page}, "wb");
  io_test::WriteTiff(dir.File("big.dat"), {page}, "wb");
  img = RaxImg{};
  ASSERT_THAT(GetImageFileProps(&img, dir.File("big.tif").c_str(), 0), IsStatus(NO_ERRORS));
  TestImage dst = TestImage::Filled(TYP_UINT8, 5, 4, 1, 2, 0);
  ASSERT_THAT(ReadImageFile(&dst.img, dir.File("big.tif").c_str(), 0), IsStatus(NO_ERRORS));
  // Row 3 of a 5-wide, one-byte-per-pixel page starts at offset 3*5 = 15 in the page data, and the
  // loaded row must match it.
  EXPECT_EQ(std::memcmp(dst.Row(3), page.data.data() + 15, 5), 0);
  img = RaxImg{};
  // The same bytes under .dat have neither a known signature nor a known extension, so they are
  // refused.
  EXPECT_THAT(GetImageFileProps(&img, dir.File("big.dat").c_str(), 0), IsStatus(FILE_ERROR));

  // A memory name is never a list and has no extension.
  const uint8_t ten[10] = {'o', 'n', 'e', '.', 'p', 'n', 'g', '\n', 0, 0};
  img = RaxImg{};
  EXPECT_THAT(GetImageFileProps(&img, io_test::MemName(ten, 10).c_str(), 0), IsStatus(FILE_ERROR));
  EXPECT_THAT(GetImageFileProps(&img, nullptr, 0), IsStatus(BAD_ARGS));
  EXPECT_THAT(ReadImageFile(&img, nullptr, 0), IsStatus(BAD_ARGS));

  // A WEBP file is recognised and refused.
  io_test::WriteBytes(dir.File("w.bin"), {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'E', 'B', 'P'});
  // WEBP is recognised by its RIFF signature but is not implemented.
  EXPECT_THAT(GetImageFileProps(&img, dir.File("w.bin").c_str(), 0), IsStatus(NOT_IMPLEMENTED));
}

TEST(ImageFiles, ListEntriesResolveAgainstTheListFolder) {
  TempDir dir;
  // The nested folder lets the test check that entries resolve against the list's own folder and
  // not the working directory.
  ASSERT_EQ(std::system(("mkdir -p '" + dir.File("a/b") + "'").c_str()), 0);
  io_test::WriteBytes(dir.File("a/b/one.png"), MarkedPng(11, 3));
  io_test::WriteBytes(dir.File("a/b/two.png"), MarkedPng(22, 4));
  io_test::WriteText(dir.File("a/b/list.lst"), ";c\n\n   one.png  \ntwo.png\n#end\n");
  // A text file without list extension is a list too, by its contents.
  io_test::WriteText(dir.File("a/b/plain"), "two.png");

  const std::string list = dir.File("a/b/list.lst");
  RaxImg img{};
  // Index 1 selects two.png, the 4-wide picture; the comment, blank line and padding are skipped
  // the same way as in ReadImageListEntry.
  ASSERT_THAT(GetImageFileProps(&img, list.c_str(), 1), IsStatus(NO_ERRORS));
  EXPECT_EQ(img.width, 4);
  img = RaxImg{};
  // "plain" has no list extension, no image signature and passes the text check, so it is read as
  // a one-entry list.
  ASSERT_THAT(GetImageFileProps(&img, dir.File("a/b/plain").c_str(), 0), IsStatus(NO_ERRORS));
  EXPECT_EQ(img.width, 4);
  img = RaxImg{};
  // Index 2 lies past "#end".
  EXPECT_THAT(GetImageFileProps(&img, list.c_str(), 2), IsStatus(BAD_ARGS));

  TestImage dst = TestImage::Filled(TYP_UINT8, 3, 2, 1, 1, 0);
  ASSERT_THAT(ReadImageFile(&dst.img, list.c_str(), 0), IsStatus(NO_ERRORS));
  // The pixel carries mark 11, which proves that entry 0, one.png, was decoded into dst.
  EXPECT_EQ(dst.At<uint8_t>(2, 1), 11);

  // A list in another folder naming a list: the inner list resolves against
  // its own folder; an absolute entry is still joined to the list's folder.
  io_test::WriteText(dir.File("outer.txt"), "a/b/list.lst\n" + dir.File("a/b/one.png") + "\n");
  img = RaxImg{};
  ASSERT_THAT(GetImageFileProps(&img, dir.File("outer.txt").c_str(), 0), IsStatus(NO_ERRORS));
  EXPECT_EQ(img.width, 3);
  img = RaxImg{};
  EXPECT_THAT(GetImageFileProps(&img, dir.File("outer.txt").c_str(), 1), IsStatus(BAD_ARGS));
  // (dir + "/" + dir + "/a/b/one.png" does not exist: the PNG reader refuses it.)
}

TEST(ImageFiles, ListWithoutFolderResolvesAgainstDot) {
  TempDir dir;
  io_test::WriteBytes(dir.File("x.png"), MarkedPng(5));
  io_test::WriteText(dir.File("list.txt"), "x.png\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The list name has no folder part, so the working directory is switched to check resolution
  // against ".".
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  RaxImg img{};
  const RaxErr rc = vl::utils::LoadImage(&img, "list.txt");
  // Results are copied and the image freed before the directory is restored, and assertions come
  // after chdir back, because a failing ASSERT returns early and would leave later tests in the
  // temp folder.
  const int width = img.width;
  // A -1 stands in when there are no pixels, so a failed load shows as a mismatch instead of a
  // null read.
  const int pixel = img.pScan0 ? img.pScan0[0] : -1;
  FreeRaxImage(&img);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_THAT(rc, IsStatus(NO_ERRORS));
  EXPECT_EQ(width, 3);
  EXPECT_EQ(pixel, 5);
}

TEST(ImageFiles, ListsThatNameThemselvesEndInAnError) {
  TempDir dir;
  io_test::WriteText(dir.File("self.lst"), "self.lst\n");
  io_test::WriteText(dir.File("ping.lst"), "pong.lst\n");
  io_test::WriteText(dir.File("pong.lst"), "ping.lst\n");
  // A list naming itself, and two lists naming each other, must both end in BAD_ARGS from both the
  // property and the pixel path, not recurse without end.
  for (const char* name : {"self.lst", "ping.lst"}) {
    SCOPED_TRACE(name);
    RaxImg img{};
    EXPECT_THAT(GetImageFileProps(&img, dir.File(name).c_str(), 0), IsStatus(BAD_ARGS));
    TestImage dst = TestImage::Filled(TYP_UINT8, 3, 2, 1, 0, 0);
    EXPECT_THAT(ReadImageFile(&dst.img, dir.File(name).c_str(), 0), IsStatus(BAD_ARGS));
  }
  // A chain of a few lists is fine.
  io_test::WriteBytes(dir.File("leaf.png"), MarkedPng(1));
  std::string previous = "leaf.png";
  // Builds chain4.lst naming chain3.lst and so on down to chain0.lst, which names leaf.png, so
  // previous ends as "chain4.lst" and five nested lists are accepted.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "chain" + std::to_string(i) + ".lst";
    io_test::WriteText(dir.File(name), previous + "\n");
    previous = name;
  }
  RaxImg img{};
  EXPECT_THAT(GetImageFileProps(&img, dir.File(previous).c_str(), 0), IsStatus(NO_ERRORS));

  // An entry too long for the entry buffer is refused, not cut.
  io_test::WriteText(dir.File("long.lst"), std::string(5000, 'x') + "\n");
  img = RaxImg{};
  EXPECT_THAT(GetImageFileProps(&img, dir.File("long.lst").c_str(), 0), IsStatus(BAD_ARGS));
}

class FakeDevice : public ImageDevice {
 public:
  RaxErr Read(RaxImg* image) override {
    ++reads;
    image->pScan0[0] = 42;
    return readStatus;
  }
  RaxErr GetProps(RaxImg* image, ImageFileInfo* info) override {
    ++props;
    lastInfo = info;
    image->width = 1;
    image->height = 1;
    image->channels = 1;
    image->depth = 1;
    return 3;  // positive statuses pass unchanged too
  }
  int reads = 0, props = 0;
  RaxErr readStatus = NO_ERRORS;
  ImageFileInfo* lastInfo = nullptr;
};

TEST(ImageFiles, DeviceNamesGoToTheDevice) {
  FakeDevice device;
  char name[64];
  // The pointer is cast to the base before printing so the name carries the address of the
  // ImageDevice subobject.
  std::snprintf(name, sizeof name, "dev://%p",
                static_cast<void*>(static_cast<ImageDevice*>(&device)));
  RaxImg img{};
  ImageFileInfo info{};
  // Index 5 does not matter to the device; its status 3 and the info pointer pass through
  // unchanged.
  EXPECT_EQ(GetImageFilePropsEx(&img, &info, name, 5), 3);
  EXPECT_EQ(device.lastInfo, &info);
  EXPECT_EQ(img.width, 1);
  TestImage dst = TestImage::Filled(TYP_UINT8, 1, 1, 1, 0, 0);
  device.readStatus = NOT_SUPPORTED;
  // The device's failure status comes back as is, its pixel write remains, and Read ran exactly
  // once.
  EXPECT_THAT(ReadImageFile(&dst.img, name, 0), IsStatus(NOT_SUPPORTED));
  EXPECT_EQ(dst.At<uint8_t>(0, 0), 42);
  EXPECT_EQ(device.reads, 1);

  // A zero or unparsable device name is an INTERNAL_ERROR, not BAD_ARGS.
  EXPECT_THAT(GetImageFileProps(&img, "dev://0", 0), IsStatus(INTERNAL_ERROR));
  EXPECT_THAT(ReadImageFile(&dst.img, "dev://junk", 0), IsStatus(INTERNAL_ERROR));
}

TEST(LoadImage, FirstPageAndFreesOnFailure) {
  TempDir dir;
  const std::vector<io_test::TiffPageSpec> pages = {
      io_test::TiffPage(6, 3, 1, 8, SAMPLEFORMAT_UINT, 1),
      io_test::TiffPage(2, 2, 3, 8, SAMPLEFORMAT_UINT, 2),
      io_test::TiffPage(9, 9, 1, 8, SAMPLEFORMAT_UINT, 3)};
  io_test::WriteTiff(dir.File("three.tif"), pages);
  RaxImg img{};
  ASSERT_THAT(vl::utils::LoadImage(&img, dir.File("three.tif").c_str()), IsStatus(NO_ERRORS));
  EXPECT_EQ(img.width, 6);
  EXPECT_EQ(img.height, 3);
  // Rows are padded to a multiple of 16, so each row is compared at y*stride against y*6 in the
  // tightly packed page.
  EXPECT_EQ(img.stride % 16, 0);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(img.pScan0 + y * img.stride, pages[0].data.data() + y * 6, 6), 0);
  EXPECT_THAT(FreeRaxImage(&img), IsStatus(NO_ERRORS));

  // Properties pass, pixels fail: the descriptor is released again.
  std::vector<uint8_t> png = MarkedPng(9, 64);
  // Cutting 20 bytes off a 64-wide PNG keeps the header readable but breaks the pixel data.
  png.resize(png.size() - 20);
  io_test::WriteBytes(dir.File("cut.png"), png);
  img = RaxImg{};
  const RaxErr rc = vl::utils::LoadImage(&img, dir.File("cut.png").c_str());
  // Frees only if the load unexpectedly succeeds, so the check below cannot leak.
  if (rc == NO_ERRORS) FreeRaxImage(&img);
  EXPECT_THAT(rc, IsStatus(INTERNAL_ERROR));
  EXPECT_EQ(img.pScan0, nullptr);

  EXPECT_THAT(vl::utils::LoadImage(nullptr, "x.png"), IsStatus(BAD_ARGS));
  EXPECT_THAT(vl::utils::LoadImage(&img, nullptr), IsStatus(BAD_ARGS));
  // A missing file with an unknown extension is FILE_ERROR, and null arguments are BAD_ARGS.
  EXPECT_THAT(vl::utils::LoadImage(&img, dir.File("none.bmp").c_str()), IsStatus(FILE_ERROR));
}

// A header may declare any size: the loader refuses more than
// kMaxImageFilePixels before allocating, tells the declared size, and takes
// a picture of exactly that many.
TEST(LoadImage, PicturesDeclaringTooManyPixelsAreRefusedBeforeAllocation) {
  TempDir dir;
  struct Size {
    uint16_t width, height;
    bool accepted;
  };
  // The limit is 16384*16384 = 268,435,456 pixels; one more row gives 268,451,840 and must be
  // refused.
  const Size sizes[] = {
      {16384, 16384, true},    // exactly the limit
      {16384, 16385, false},   // one row more
      {32768, 32768, false},
      {65500, 65500, false},   // the most a JPEG may declare
  };
  using Writer = std::function<void(const std::string&, const Size&)>;
  // Each writer builds a file of its format from only the declared width and height.
  const std::pair<const char*, Writer> formats[] = {
      {"png", [](const std::string& path, const Size& s) {
         io_test::WriteBytes(path, io_test::PngDeclaring(s.width, s.height));
       }},
      {"jpg", [](const std::string& path, const Size& s) {
         io_test::WriteBytes(path, io_test::JpegDeclaring(s.width, s.height));
       }},
      {"tif", [](const std::string& path, const Size& s) {
         io_test::WriteTiffDeclaring(path, s.width, s.height);
       }},
  };
  for (const auto& format : formats)
    for (const Size& s : sizes) {
      const std::string path = dir.File(std::to_string(s.width) + "x" +
                                        std::to_string(s.height) + "." + format.first);
      SCOPED_TRACE(path);
      format.second(path, s);
      RaxImg img{};
      const RaxErr rc = GetImageFileProps(&img, path.c_str(), 0);
      // Accepted or refused, the descriptor holds the declared size.
      EXPECT_EQ(img.width, s.width);
      EXPECT_EQ(img.height, s.height);
      // Accepted sizes skip the loaders, so no picture of about 268 million pixels is allocated.
      if (s.accepted) {
        EXPECT_THAT(rc, IsStatus(NO_ERRORS));
        EXPECT_EQ(img.channels, 1);
        continue;
      }
      EXPECT_THAT(rc, IsStatus(NOT_SUPPORTED));
      EXPECT_EQ(img.pScan0, nullptr);

      // LoadImage refuses the same file without pixels but keeps the declared width it read.
      img = RaxImg{};
      EXPECT_THAT(vl::utils::LoadImage(&img, path.c_str()), IsStatus(NOT_SUPPORTED));
      EXPECT_EQ(img.pScan0, nullptr);
      EXPECT_EQ(img.width, s.width);
      // The pixel side refuses it too, and leaves the caller's descriptor as
      // it was.
      TestImage dst = TestImage::Filled(TYP_UINT8, 4, 4, 1, 0, 7);
      EXPECT_THAT(ReadImageFile(&dst.img, path.c_str(), 0), IsStatus(NOT_SUPPORTED));
      EXPECT_EQ(dst.width(), 4);
      EXPECT_EQ(dst.At<uint8_t>(3, 3), 7);
    }
}

}  // namespace
