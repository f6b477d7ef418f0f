/*
 * Tests a loader that reads the members of a ZIP archive held in memory, both directly and through
 * FilePath values that pair a shared pointer to the loader with a path. The fixture builds an
 * archive with the tests/support helpers, hands the bytes to the loader and then wipes its own
 * buffer, so every read must come from the loader's copy. The tests check exact member lookup and
 * the folder that names resolve against. They also cover an archive read from inside another
 * archive, the exact text of each runtime_error thrown, passwords, size fields that claim more
 * than the data holds, and members of several megabytes.
 */
#include "foundation/file_path.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/replaced_new.h"
#include "tests/support/zip_bundle.h"

namespace {

using vl::utils::FilePath;
using vl::utils::ZipFileLoader;

// Runs the call and returns the message of any std::runtime_error it throws. A normal return gives
// an empty string, so tests that expect a throw compare against a nonempty message. Exceptions of
// other types pass through to gtest.
std::string RuntimeErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return std::string();
}

using Member = zv_test::ZipMember;
using zv_test::BuildZip;

// Writes v little-endian into bytes[at] through bytes[at + 3], low byte first, so at + 4 must not
// exceed the string's size. Example: v = 0x01020304 writes 04 03 02 01.
void PutLe32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Rewrites the uncompressed size that the local and central headers of the
// named member declare.
void DeclareSize(std::string& bytes, const std::string& name, uint32_t size) {
  // These are the ZIP local file header and central directory header signatures. In the ZIP layout
  // a local header has its name at offset 30 and its uncompressed size at 22, and a central header
  // has them at 46 and 24. Both copies of the size are rewritten, so a reader that trusts either
  // one sees the new value.
  const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4);
  // Every occurrence of the signature is tried, because the same bytes may also appear inside
  // member data; only a header whose name field starts with name is patched. A name that is a
  // prefix of another member's name patches that member too.
  for (size_t at = bytes.find(local); at != std::string::npos; at = bytes.find(local, at + 1)) {
    if (bytes.compare(at + 30, name.size(), name) == 0) PutLe32(bytes, at + 22, size);
  }
  for (size_t at = bytes.find(central); at != std::string::npos; at = bytes.find(central, at + 1)) {
    if (bytes.compare(at + 46, name.size(), name) == 0) PutLe32(bytes, at + 24, size);
  }
}

// Holds zero bytes and a CR LF pair, so stopping at a zero or translating line ends in text reads
// would change it.
const std::string kModel("\x00\x01\x02\xff\r\n\x00", 7);

class ZipFileLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members mix a folder entry, names that differ only in case (engine/ and Engine/), an
    // empty member and one stored without deflate (the false flag). The lookup and read tests
    // below depend on each of these.
    bytes_ = BuildZip({{"zorvek.json", "{\"engine\": \"engine/config.json\"}"},
                       {"engine/", ""},
                       {"engine/config.json", "{\"model\": \"models/m.bin\"}\r\n"},
                       {"engine/models/m.bin", kModel, false},
                       {"Engine/X.json", "{}"},
                       {"empty.txt", ""}});
    // The empty third argument is the password; the encryption test passes a real one.
    loader_ = std::make_shared<ZipFileLoader>(bytes_.data(), bytes_.size(), "");
    // The loader keeps its own copy: the caller's buffer may go at once.
    std::fill(bytes_.begin(), bytes_.end(), '\0');
  }
  FilePath Path(const std::string& p) const { return FilePath(loader_, p); }

  std::string bytes_;
  std::shared_ptr<ZipFileLoader> loader_;
};

TEST_F(ZipFileLoaderTest, ConfigurationNamesResolveAgainstTheirOwnFolder) {
  const FilePath bundle = Path("zorvek.json");
  // The bundle's parent is the archive root, so joining gives the configuration name unchanged.
  // The model name then resolves against engine/, the configuration's own folder.
  EXPECT_EQ(bundle.GetTextFileContent(), "{\"engine\": \"engine/config.json\"}");
  const FilePath config = JoinFilePath(bundle.GetParent(), "engine/config.json");
  EXPECT_EQ(config.String(), "engine/config.json");
  const FilePath model = JoinFilePath(config.GetParent(), "models/m.bin");
  EXPECT_EQ(model.String(), "engine/models/m.bin");
  EXPECT_EQ(model.GetBinaryFileContent(), kModel);
  // Text and binary reads give the same bytes: no line-end translation.
  EXPECT_EQ(model.GetTextFileContent(), kModel);
  EXPECT_EQ(config.GetTextFileContent(), config.GetBinaryFileContent());
  EXPECT_EQ(Path("empty.txt").GetTextFileContent(), "");
}

TEST_F(ZipFileLoaderTest, MemberNamesMatchExactly) {
  // Each name differs from a real member by case, by a leading slash or by a missing folder, or
  // matches nothing at all. Both read forms must throw the same message, which ends with a space
  // after the word archive.
  for (const char* name : {"engine/x.json", "X.json", "engine/models/M.bin", "/zorvek.json",
                           "models/m.bin", "nothing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RuntimeErrorOf([&] { Path(name).GetTextFileContent(); }),
              std::string("Failed to load ") + name + " from archive ");
    EXPECT_EQ(RuntimeErrorOf([&] { Path(name).GetBinaryFileContent(); }),
              std::string("Failed to load ") + name + " from archive ");
  }
  EXPECT_EQ(Path("Engine/X.json").GetTextFileContent(), "{}");
  // A zero byte inside a name must not cut it short onto another member.
  EXPECT_NE(RuntimeErrorOf([&] { loader_->GetTextFileContent(std::string("zorvek.json\0x", 13)); }),
            "");
}

TEST_F(ZipFileLoaderTest, ArchiveInsideAnArchive) {
  const std::string inner = BuildZip({{"inner/passport.json", "{\"inner\": true}"}});
  const std::string outer = BuildZip({{"bundles/inner.zip", inner, false}, {"note.txt", "x"}});
  // root reads the outer buffer. nested is a second loader built from the bytes of
  // bundles/inner.zip read through root, and its FilePath starts at inner, so joined names get
  // that prefix.
  const FilePath root(std::make_shared<ZipFileLoader>(outer.data(), outer.size(), ""), "");
  const FilePath nested(
      std::make_shared<ZipFileLoader>(JoinFilePath(root, "bundles/inner.zip"), ""), "inner");
  EXPECT_EQ(JoinFilePath(nested, "passport.json").GetTextFileContent(), "{\"inner\": true}");
  EXPECT_EQ(RuntimeErrorOf([&] { JoinFilePath(nested, "x.json").GetTextFileContent(); }),
            "Failed to load inner/x.json from archive ");
  // The outer loader's error passes unchanged; bytes that are no archive name the path.
  EXPECT_EQ(RuntimeErrorOf([&] { ZipFileLoader(JoinFilePath(root, "bundles/none.zip"), ""); }),
            "Failed to load bundles/none.zip from archive ");
  EXPECT_EQ(RuntimeErrorOf([&] { ZipFileLoader(JoinFilePath(root, "note.txt"), ""); }),
            "Failed to open archive from filepath (uri note.txt)");
  EXPECT_EQ(RuntimeErrorOf([&] {
              // With a null loader, the failure comes when the constructor tries to read the
              // archive bytes, and FilePath's own message passes through.
              ZipFileLoader(FilePath(std::shared_ptr<const vl::utils::AbstractFileLoader>(), "a.zip"), "");
            }),
            "Calling GetBinaryFileContent in FilePath without file loader");
}

TEST(ZipFileLoader, RefusesBytesThatAreNoArchive) {
  const std::string good = BuildZip({{"a.txt", "a"}});
  // A signature followed by text, bytes with no signature, and a valid archive missing its last 10
  // bytes all fail at construction with one message.
  for (const std::string& bytes : {std::string("PK\x03\x04") + " not a zip", std::string(100, 'x'),
                                   good.substr(0, good.size() - 10)}) {
    EXPECT_EQ(RuntimeErrorOf([&] { ZipFileLoader(bytes.data(), bytes.size(), ""); }),
              "Failed to open archive from buffer");
  }
  // A null pointer fails the same way even with a nonzero size.
  EXPECT_EQ(RuntimeErrorOf([&] { ZipFileLoader(nullptr, 10, ""); }),
            "Failed to open archive from buffer");
}

TEST(ZipFileLoader, PasswordOpensEncryptedMembers) {
  // The test runs only where libzip can write AES-256 members. The fourth Member field is the
  // password used to build the member.
  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "libzip without AES";
  Member secret{"secret.txt", "hidden text", true, "pw"};
  const std::string bytes = BuildZip({secret});
  ZipFileLoader with(bytes.data(), bytes.size(), "pw");
  EXPECT_EQ(with.GetTextFileContent("secret.txt"), "hidden text");
  // Opening with no password or a wrong one succeeds; the failure comes only at read time, with
  // the null internal pointer message for either read form.
  ZipFileLoader without(bytes.data(), bytes.size(), "");
  EXPECT_EQ(RuntimeErrorOf([&] { without.GetTextFileContent("secret.txt"); }),
            "Failed to load text data from secret.txt (internal ptr is null)");
  ZipFileLoader wrong(bytes.data(), bytes.size(), "nope");
  EXPECT_EQ(RuntimeErrorOf([&] { wrong.GetBinaryFileContent("secret.txt"); }),
            "Failed to load binary data from secret.txt (internal ptr is null)");
}

// A crafted archive that declares far more than it holds must give an error
// without allocating the declared size.
TEST(ZipFileLoader, DeclaredSizesAreNotTrusted) {
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    std::string bytes = BuildZip({{"big.bin", std::string(3000, 'a'), deflate},
                                  {"huge.bin", "tiny", deflate},
                                  {"ok.txt", "fine"}});
    // 900 << 20 is 943718400 bytes, under the 1073741824 limit named in the errors. The loader
    // therefore gets as far as reading, and the read must fail on the short data instead of
    // allocating the declared size.
    DeclareSize(bytes, "big.bin", 900u << 20);        // below the limit, far above the data
    DeclareSize(bytes, "huge.bin", 0xFFFFFFF0u);      // above the 1 GiB limit
    ZipFileLoader loader(bytes.data(), bytes.size(), "");

    // The counter is reset just before the big.bin reads, so the bound checked after them covers
    // only their requests. The bound, 4 << 20, is 4 MiB, far below the declared 900 MiB.
    zv_test::g_largest_request = 0;
    EXPECT_EQ(RuntimeErrorOf([&] { loader.GetBinaryFileContent("big.bin"); }),
              "Failed to load binary data from big.bin (internal ptr is null)");
    EXPECT_EQ(RuntimeErrorOf([&] { loader.GetTextFileContent("big.bin"); }),
              "Failed to load text data from big.bin (internal ptr is null)");
    EXPECT_LT(zv_test::g_largest_request.load(), size_t(4) << 20);
    EXPECT_EQ(RuntimeErrorOf([&] { loader.GetBinaryFileContent("huge.bin"); }),
              "Failed to load binary data from huge.bin (member larger than 1073741824 bytes)");
    EXPECT_EQ(RuntimeErrorOf([&] { loader.GetTextFileContent("huge.bin"); }),
              "Failed to load text data from huge.bin (member larger than 1073741824 bytes)");
    // A failed read leaves the loader usable.
    EXPECT_EQ(loader.GetTextFileContent("ok.txt"), "fine");
  }
}

TEST(ZipFileLoader, ReadsMembersLargerThanOneChunk) {
  // This is 3 MiB of varied bytes, stored once deflated and once not. A read that drops, repeats
  // or reorders part of a large member fails the comparison.
  std::string data(3u << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string bytes = BuildZip({{"m.bin", data}, {"s.bin", data, false}});
  ZipFileLoader loader(bytes.data(), bytes.size(), "");
  EXPECT_EQ(loader.GetBinaryFileContent("m.bin"), data);
  EXPECT_EQ(loader.GetTextFileContent("s.bin"), data);
}

}  // namespace
