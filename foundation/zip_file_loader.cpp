/*
 * Loads archive members into strings. Both constructors open the whole archive from memory, the
 * file-path one after reading the file fully. A failure to open throws, so archive_ is never null
 * once construction returns. The two getters differ only in the word their errors use. ReadMember
 * looks up the entry and reads it, throwing for an absent, oversized or unreadable member.
 */
#include "foundation/detail/zip_archive.h"
#include "foundation/file_path.h"

#include <stdexcept>

namespace vl {
namespace utils {
namespace {

std::unique_ptr<libzippp::ZipArchive> OpenArchive(const void* data, size_t length,
                                                  const std::string& password) {
  // Every archive is held in memory, so its path stays empty.
  auto archive = std::make_unique<libzippp::ZipArchive>(std::string(), password);
  // A buffer the library refuses yields null, which each constructor turns into its own exception.
  if (!archive->OpenBuffer(data, length)) return nullptr;
  return archive;
}

}  // namespace

ZipFileLoader::ZipFileLoader(const FilePath& archive, const std::string& password) {
  const std::string bytes = archive.GetBinaryFileContent();
  archive_ = OpenArchive(bytes.data(), bytes.size(), password);
  if (!archive_)
    throw std::runtime_error("Failed to open archive from filepath (uri " + archive.String() + ")");
}

ZipFileLoader::ZipFileLoader(const void* data, size_t length, const std::string& password) {
  // A null buffer is only acceptable when it is empty.
  if (data || length == 0) archive_ = OpenArchive(data, length, password);
  if (!archive_) throw std::runtime_error("Failed to open archive from buffer");
}

ZipFileLoader::~ZipFileLoader() = default;

std::string ZipFileLoader::GetTextFileContent(const std::string& path) const {
  return ReadMember(path, "text");
}

std::string ZipFileLoader::GetBinaryFileContent(const std::string& path) const {
  return ReadMember(path, "binary");
}

std::string ZipFileLoader::ReadMember(const std::string& name, const char* kind) const {
  const libzippp::ZipEntry entry = archive_->GetEntry(name);
  // The archive path in this message is always empty, because OpenArchive gives every archive an
  // empty path.
  if (entry.IsNull())
    throw std::runtime_error("Failed to load " + name + " from archive " + archive_->GetPath());
  std::string content;
  // Every outcome except READ_OK throws; READ_FAILED falls through to the generic message after
  // the switch.
  switch (archive_->ReadEntry(entry, content)) {
    case libzippp::ZipArchive::READ_OK:
      return content;
    case libzippp::ZipArchive::READ_TOO_LARGE:
      throw std::runtime_error(std::string("Failed to load ") + kind + " data from " + name +
                               " (member larger than " +
                               std::to_string(libzippp::ZipArchive::kMaxEntrySize) + " bytes)");
    case libzippp::ZipArchive::READ_FAILED:
      break;
  }
  throw std::runtime_error(std::string("Failed to load ") + kind + " data from " + name +
                           " (internal ptr is null)");
}

}  // namespace utils
}  // namespace vl
