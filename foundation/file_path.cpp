/*
 * Builds and splits paths tied to a file loader, and reads files through that loader. The
 * constructors strip trailing separators and Append joins parts with one '/'. The parent and file
 * name are cut at the last '/' or '\', and every derived path keeps the same loader.
 */
#include "foundation/file_path.h"

#include <stdexcept>
#include <utility>

namespace vl {
namespace utils {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// For example, "a/b//" becomes "a/b", and "/" becomes empty.
std::string StripTrailingSeparators(std::string path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
  return path;
}

}  // namespace

FilePath::FilePath(AbstractFileLoader* loader, const std::string& path)
    : loader_(loader), path_(StripTrailingSeparators(path)) {}

FilePath::FilePath(std::shared_ptr<const AbstractFileLoader> loader, const std::string& path)
    : loader_(std::move(loader)), path_(StripTrailingSeparators(path)) {}

FilePath& FilePath::Append(const std::string& part) {
  if (part.empty()) return *this;
  // An empty path takes the part unchanged, leading separators included, so "" plus "/x" gives
  // "/x".
  if (path_.empty()) {
    path_ = part;
    return *this;
  }
  // Leading separators of the part are skipped, so "dir" plus "/x" gives "dir/x" and not "dir//x".
  size_t first = 0;
  while (first < part.size() && IsSeparator(part[first])) ++first;
  // A part made only of separators is kept whole: 'dir' + '/' gives 'dir//'.
  if (first == part.size()) first = 0;
  path_ += '/';
  // Trailing separators of the part are kept, because only the constructors strip them.
  path_.append(part, first, std::string::npos);
  return *this;
}

FilePath JoinFilePath(const FilePath& base, const std::string& part) {
  FilePath joined(base);
  joined.Append(part);
  return joined;
}

FilePath FilePath::GetParent() const {
  const size_t last = path_.find_last_of("/\\");
  // Without a separator the parent is empty. "a/b" gives "a", and "/a" gives an empty path.
  return FilePath(loader_, last == std::string::npos ? std::string() : path_.substr(0, last));
}

FilePath FilePath::WithPath(const std::string& path) const { return FilePath(loader_, path); }

std::string FilePath::GetFileName() const {
  const size_t last = path_.find_last_of("/\\");
  return last == std::string::npos ? path_ : path_.substr(last + 1);
}

std::string FilePath::GetExtension() const {
  // "." and ".." have no extension. Otherwise the extension is the text after the last dot, so
  // "x.tar.gz" gives "gz", and a path with no dot gives an empty string.
  if (path_ == "." || path_ == "..") return std::string();
  const size_t dot = path_.rfind('.');
  return dot == std::string::npos ? std::string() : path_.substr(dot + 1);
}

std::string FilePath::GetTextFileContent() const {
  // A FilePath built without a loader throws here instead of dereferencing it.
  if (!loader_) throw std::runtime_error("Calling GetTextFileContent in FilePath without file loader");
  return loader_->GetTextFileContent(path_);
}

std::string FilePath::GetBinaryFileContent() const {
  if (!loader_)
    throw std::runtime_error("Calling GetBinaryFileContent in FilePath without file loader");
  return loader_->GetBinaryFileContent(path_);
}

}  // namespace utils
}  // namespace vl
