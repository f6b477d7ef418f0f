/*
 * Tests FilePath, a path string paired with a shared file loader. It strips trailing separators on
 * construction and in WithPath, drops leading separators from a part before appending it, and
 * splits the parent, file name and extension on either '/' or '\'. Every path derived from one
 * FilePath keeps that same loader. EchoLoader answers each read with the path it was given, so the
 * path-handling tests need no disk. FolderTest writes real files into a temporary folder to test
 * ReadBinaryFile, ReadTextFile and FileLoader.
 */
#include "foundation/file_path.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using vl::utils::AbstractFileLoader;
using vl::utils::FileLoader;
using vl::utils::FilePath;

// Returns what() of a thrown std::runtime_error, or an empty string if the call returns normally;
// other exception types are not caught here.
std::string RuntimeErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return std::string();
}

// Answers every read with the path it was asked for, so tests see which path
// a FilePath hands to its loader.
class EchoLoader : public AbstractFileLoader {
 public:
  std::string GetTextFileContent(const std::string& path) const override { return "T:" + path; }
  std::string GetBinaryFileContent(const std::string& path) const override { return "B:" + path; }
};

FilePath Path(const std::string& text) { return FilePath(new EchoLoader, text); }

// "/" collapses to the empty string because every trailing separator is stripped. A mix such as
// "\\/" is stripped too, while separators inside the path ("a\\b") are kept.
TEST(FilePath, ConstructorsStripTrailingSeparators) {
  const struct { const char* in; const char* out; } kCases[] = {
      {"dir/", "dir"}, {"dir\\", "dir"}, {"a/b//", "a/b"}, {"a/b\\/", "a/b"},
      {"/", ""},       {"", ""},         {"/x", "/x"},     {"a\\b", "a\\b"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Path(c.in).String(), c.out) << c.in;
    EXPECT_EQ(Path("z").WithPath(c.in).String(), c.out) << c.in;
  }
}

// Append is checked to return the object it changed. A leading separator of the part is kept only
// when the base is empty ("" + "/x" gives "/x"); otherwise the join always uses '/'. The part's
// own trailing separators survive, an empty part leaves the base unchanged, and the part "/" gives
// "dir//". JoinFilePath is found by argument-dependent lookup on FilePath.
TEST(FilePath, AppendDropsLeadingSeparatorsOfThePart) {
  const struct { const char* base; const char* part; const char* out; } kCases[] = {
      {"", "x", "x"},          {"", "/x", "/x"},          {"dir", "\\x", "dir/x"},
      {"dir", "//x", "dir/x"}, {"dir", "/\\/x/y", "dir/x/y"}, {"dir", "x/", "dir/x/"},
      {"dir", "", "dir"},      {"dir", "/", "dir//"},     {"a\\b", "c", "a\\b/c"},
  };
  for (const auto& c : kCases) {
    FilePath p = Path(c.base);
    EXPECT_EQ(&p.Append(c.part), &p);
    EXPECT_EQ(p.String(), c.out) << c.base << " + " << c.part;
    EXPECT_EQ(JoinFilePath(Path(c.base), c.part).String(), c.out);
  }
}

// The split happens at the last separator of either kind. Extra separators before the name are
// trimmed from the parent ("a//b" gives parent "a"), and a file directly under "/" gets an empty
// parent.
TEST(FilePath, SplitsOnEitherSeparator) {
  const struct { const char* path; const char* parent; const char* name; } kCases[] = {
      {"config.json", "", "config.json"}, {"a\\b/c.json", "a\\b", "c.json"},
      {"a//b", "a", "b"},                 {"/b", "", "b"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Path(c.path).GetParent().String(), c.parent) << c.path;
    EXPECT_EQ(Path(c.path).GetFileName(), c.name) << c.path;
  }
  // A file at the root resolves relative names from the root.
  EXPECT_EQ(JoinFilePath(Path("config.json").GetParent(), "engine/x.json").String(),
            "engine/x.json");
}

// The extension is the text after the last dot in the whole path, with case kept. That is why
// "dir.d/file" gives "d/file", and why ".", ".." and "b." give nothing.
TEST(FilePath, Extension) {
  const struct { const char* path; const char* ext; } kCases[] = {
      {"a/b.json", "json"}, {"b.tar.zip", "zip"}, {"b.ZIP", "ZIP"}, {"b", ""},
      {".", ""},            {"..", ""},           {"b.", ""},       {"dir.d/file", "d/file"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Path(c.path).GetExtension(), c.ext) << c.path;
}

// Count of owners: loader plus base makes 2; parent, joined and other add three to make 5; the
// move hands joined's share to moved, so the count stays 5; leaving the block releases the three,
// bringing it back to 2.
TEST(FilePath, DerivedPathsShareTheLoader) {
  auto loader = std::make_shared<const EchoLoader>();
  const FilePath base(loader, "a/b.json");
  EXPECT_EQ(loader.use_count(), 2);
  {
    FilePath parent = base.GetParent();
    FilePath joined = JoinFilePath(parent, "c.bin");
    FilePath other = base.WithPath("z");
    EXPECT_EQ(loader.use_count(), 5);
    EXPECT_EQ(joined.GetBinaryFileContent(), "B:a/c.bin");
    EXPECT_EQ(other.GetTextFileContent(), "T:z");
    FilePath moved = std::move(joined);
    EXPECT_EQ(loader.use_count(), 5);
    EXPECT_EQ(moved.GetTextFileContent(), "T:a/c.bin");
  }
  EXPECT_EQ(loader.use_count(), 2);
}

// A path built with an empty loader throws on either read, and a path derived from it through
// GetParent carries the same empty loader.
TEST(FilePath, ReadingWithoutLoaderThrows) {
  const FilePath p(std::shared_ptr<const AbstractFileLoader>(), "x.json");
  EXPECT_EQ(RuntimeErrorOf([&] { p.GetTextFileContent(); }),
            "Calling GetTextFileContent in FilePath without file loader");
  EXPECT_EQ(RuntimeErrorOf([&] { p.GetBinaryFileContent(); }),
            "Calling GetBinaryFileContent in FilePath without file loader");
  EXPECT_EQ(RuntimeErrorOf([&] { p.GetParent().GetTextFileContent(); }),
            "Calling GetTextFileContent in FilePath without file loader");
}

// mkdtemp rewrites the XXXXXX in pattern in place, so after the call pattern holds the name of the
// folder it created. TearDown removes the files recorded by Write first, then the optional sub
// folder, then the folder itself.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zv_file_path_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir((dir_ + "/sub").c_str());
    rmdir(dir_.c_str());
  }
  // Each path is recorded so TearDown can remove it. Names may contain "sub/" only after the test
  // has created that folder.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(FolderTest, WholeFileReaders) {
  // The length is given explicitly because the bytes contain an embedded '\0', where construction
  // from a C string would stop.
  const std::string bytes("line\r\n\0zero\n", 12);
  const std::string path = Write("data.bin", bytes);
  // out is filled beforehand so the test shows the reader replaces the contents rather than
  // appending to them.
  std::string out = "stale";
  EXPECT_EQ(vl::utils::ReadBinaryFile(path.c_str(), out), NO_ERRORS);
  EXPECT_EQ(out, bytes);
  out = "stale";
  EXPECT_EQ(vl::utils::ReadTextFile(path.c_str(), out), NO_ERRORS);
  EXPECT_EQ(out, bytes);  // no line-end translation on this platform
  Write("empty", "");
  EXPECT_EQ(vl::utils::ReadBinaryFile((dir_ + "/empty").c_str(), out), NO_ERRORS);
  EXPECT_EQ(out, "");

  // Every call below fails: nullptr gives BAD_ARGS, and a missing file or a folder gives
  // FILE_ERROR. Each failure must leave out untouched.
  out = "kept";
  EXPECT_EQ(vl::utils::ReadBinaryFile(nullptr, out), BAD_ARGS);
  EXPECT_EQ(vl::utils::ReadTextFile(nullptr, out), BAD_ARGS);
  EXPECT_EQ(vl::utils::ReadBinaryFile((dir_ + "/missing").c_str(), out), FILE_ERROR);
  EXPECT_EQ(vl::utils::ReadTextFile(dir_.c_str(), out), FILE_ERROR);  // a folder
  EXPECT_EQ(out, "kept");
}

TEST_F(FolderTest, FileLoaderResolvesNamesAgainstTheConfigurationsFolder) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  Write("sub/model.bin", std::string("\x01\x00\x02", 3));
  const std::string config = Write("sub/config.json", "{\"model\": \"model.bin\"}");
  // FileLoader reads from disk. The config's parent is dir_/sub, so model.bin resolves to the file
  // beside the config, and the error for a missing file names the full joined path.
  const FilePath config_path(new FileLoader, config);
  EXPECT_EQ(config_path.GetTextFileContent(), "{\"model\": \"model.bin\"}");
  const FilePath model = JoinFilePath(config_path.GetParent(), "model.bin");
  EXPECT_EQ(model.GetBinaryFileContent(), std::string("\x01\x00\x02", 3));

  const FilePath missing = JoinFilePath(config_path.GetParent(), "nothing.json");
  EXPECT_EQ(RuntimeErrorOf([&] { missing.GetTextFileContent(); }),
            "Failed to load " + dir_ + "/sub/nothing.json");
  EXPECT_EQ(RuntimeErrorOf([&] { missing.GetBinaryFileContent(); }),
            "Failed to load " + dir_ + "/sub/nothing.json");
}

}  // namespace
