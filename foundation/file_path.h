// Paths bound to a file loader, and the two loaders: the file system and a zip
// archive held in memory.
//
// No configuration or model file is opened by a bare name. A component reads
// its configuration through a FilePath, takes GetParent() of it and resolves
// every name the configuration holds with JoinFilePath, so the same code reads
// from a folder or from inside a bundle archive.
#pragma once

#include <memory>
#include <string>

#include "foundation/rax_err.h"

namespace libzippp {
class ZipArchive;
}

namespace vl {
namespace utils {

// Reads whole files. Immutable after construction; both reads are const.
// Failures throw std::runtime_error.
class AbstractFileLoader {
 public:
  virtual ~AbstractFileLoader() = default;
  virtual std::string GetTextFileContent(const std::string& path) const = 0;
  virtual std::string GetBinaryFileContent(const std::string& path) const = 0;
};

// A path text and a shared loader (possibly null). Copies share the loader.
// The path uses "/" when joining; "/" and "\" both split.
class FilePath {
 public:
  // Takes ownership of loader (freed with the last copy, or at once if taking
  // ownership fails). Trailing "/" and "\" are stripped: "a/b//" -> "a/b",
  // "/" -> "".
  FilePath(AbstractFileLoader* loader, const std::string& path);
  FilePath(std::shared_ptr<const AbstractFileLoader> loader, const std::string& path);

  // Joins a relative part in place: an empty part changes nothing; an empty
  // path takes the part as it is; otherwise the part's leading separators
  // are dropped (unless it holds nothing else) and "/" + part is appended.
  // Trailing separators of the part are kept.
  FilePath& Append(const std::string& part);

  // Same loader, the directory part (before the last separator; "" without
  // one), trailing separators stripped.
  FilePath GetParent() const;
  // Same loader, another path (stripped like the constructors).
  FilePath WithPath(const std::string& path) const;
  // The text after the last separator, or the whole path.
  std::string GetFileName() const;
  // The text after the last "." of the path; "" without a dot and for "." and
  // "..". Case is kept.
  std::string GetExtension() const;

  // The loader's reads of this path. Without a loader they throw
  // std::runtime_error "Calling GetTextFileContent in FilePath without file
  // loader" (resp. GetBinaryFileContent); otherwise the loader's errors pass.
  std::string GetTextFileContent() const;
  std::string GetBinaryFileContent() const;

  // The path text, as error messages quote it.
  const std::string& String() const { return path_; }

 private:
  std::shared_ptr<const AbstractFileLoader> loader_;
  std::string path_;
};

// A copy of base with part appended (FilePath::Append); same loader. Callers
// write it unqualified: argument-dependent lookup finds it here.
FilePath JoinFilePath(const FilePath& base, const std::string& part);

// Reads the file system; relative paths resolve against the working
// directory. A file that cannot be opened throws "Failed to load " + path.
class FileLoader : public AbstractFileLoader {
 public:
  FileLoader() = default;
  std::string GetTextFileContent(const std::string& path) const override;
  std::string GetBinaryFileContent(const std::string& path) const override;
};

// Reads the members of a zip archive held whole in memory, by their exact,
// case-sensitive full names ("engine/x.json"). Each read decompresses anew;
// text and binary reads return the same bytes. Reads must come from one
// thread at a time. Errors (std::runtime_error):
//   absent member:      "Failed to load " + name + " from archive "
//   unreadable member:  "Failed to load binary data from " + name + " (internal ptr is null)"
//                       ("text data" for a text read)
//   oversized member:   "Failed to load binary data from " + name + " (member larger than
//                       1073741824 bytes)"
class ZipFileLoader : public AbstractFileLoader {
 public:
  // Reads the archive's bytes through archive's loader (its errors pass
  // unchanged); a bad archive or refused password throws "Failed to open
  // archive from filepath (uri " + archive path + ")". An archive inside an
  // archive opens this way through the outer loader.
  ZipFileLoader(const FilePath& archive, const std::string& password);
  // Copies the caller's bytes, so the caller may free them on return. Failure
  // throws "Failed to open archive from buffer".
  ZipFileLoader(const void* data, size_t length, const std::string& password);
  ~ZipFileLoader() override;

  std::string GetTextFileContent(const std::string& path) const override;
  std::string GetBinaryFileContent(const std::string& path) const override;

 private:
  std::string ReadMember(const std::string& name, const char* kind) const;

  std::unique_ptr<libzippp::ZipArchive> archive_;
};

// Whole-file readers. They never throw: BAD_ARGS for a null path, FILE_ERROR
// when the file cannot be opened (a folder counts as such); otherwise the
// whole file replaces out and the result is NO_ERRORS. A read error after
// opening is not reported: whatever was read is returned. Text mode applies
// the platform's line-end translation (none on Linux).
RaxErr ReadBinaryFile(const char* path, std::string& out);
RaxErr ReadTextFile(const char* path, std::string& out);

}  // namespace utils
}  // namespace vl
