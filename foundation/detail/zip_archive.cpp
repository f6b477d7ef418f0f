/*
 * Opens a zip held in memory through libzip, looks members up by exact name and reads them whole.
 * OpenBuffer copies the bytes into bytes_ and wraps them in a libzip source that does not own
 * them. GetEntry records a member's statistics in a ZipEntry that points back at this archive, and
 * ReadEntry accepts only entries that point here. Close discards the handle; it runs before every
 * open and in the destructor.
 */
#include "foundation/detail/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <new>

namespace libzippp {

ZipArchive::ZipArchive(const std::string& path, const std::string& password)
    : path_(path), password_(password) {}

ZipArchive::~ZipArchive() { Close(); }

bool ZipArchive::OpenBuffer(const void* data, size_t length) {
  // Closing first releases the previous handle before bytes_, which that handle reads, is
  // replaced.
  Close();
  try {
    bytes_.assign(static_cast<const unsigned char*>(data),
                  static_cast<const unsigned char*>(data) + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  zip_error_t error;
  zip_error_init(&error);
  // The source does not own the bytes: they live as long as this object.
  zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
  if (source) {
    handle_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    // Until an open succeeds the source still belongs to this code and is freed here; once it
    // succeeds the archive owns it.
    if (!handle_) zip_source_free(source);
  }
  zip_error_fini(&error);
  if (!handle_) return false;
  mode_ = READ_ONLY;
  // A password that cannot be set closes the archive again, so it is never left open without it.
  if (!password_.empty() && zip_set_default_password(handle_, password_.c_str()) != 0) {
    Close();
    return false;
  }
  return true;
}

void ZipArchive::Close() {
  if (handle_) zip_discard(handle_);  // frees the source as well
  handle_ = nullptr;
  mode_ = NOT_OPEN;
}

ZipEntry ZipArchive::GetEntry(const std::string& name) const {
  ZipEntry entry;
  // A name with a zero byte would be cut short and match another member.
  if (!handle_ || name.find('\0') != std::string::npos) return entry;
  // Flags of 0 ask for an exact, case-sensitive match on the full name.
  const zip_int64_t index = zip_name_locate(handle_, name.c_str(), 0);
  if (index < 0) return entry;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // Without a known size the read loop has no target, so such a member gives a null entry.
  if (zip_stat_index(handle_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE))
    return entry;
  entry.archive_ = this;
  // The archive's own spelling of the name is preferred when libzip reports one.
  entry.name_ = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : name;
  entry.index_ = static_cast<uint64_t>(index);
  entry.size_ = stat.size;
  if (stat.valid & ZIP_STAT_MTIME) entry.time_ = stat.mtime;
  if (stat.valid & ZIP_STAT_COMP_METHOD) entry.compression_method_ = stat.comp_method;
  if (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) entry.encryption_method_ = stat.encryption_method;
  if (stat.valid & ZIP_STAT_COMP_SIZE) entry.compressed_size_ = stat.comp_size;
  if (stat.valid & ZIP_STAT_CRC) entry.crc_ = stat.crc;
  return entry;
}

ZipArchive::ReadStatus ZipArchive::ReadEntry(const ZipEntry& entry, std::string& out) const {
  // A null entry, or one from another archive, has a different archive_ and is refused, since
  // indices only mean something within their own archive.
  if (!handle_ || entry.archive_ != this) return READ_FAILED;
  const uint64_t declared = entry.size_;
  if (declared > kMaxEntrySize) return READ_TOO_LARGE;
  zip_file_t* file = zip_fopen_index(handle_, entry.index_, 0);
  if (!file) return READ_FAILED;

  // Grow by at most one chunk beyond what has really been decompressed.
  const uint64_t kChunk = uint64_t(1) << 20;
  std::string data;
  uint64_t done = 0;
  bool ok = true;
  try {
    while (done < declared) {
      const uint64_t want = std::min(declared - done, kChunk);
      // The buffer grows by at most one chunk per pass. For example, a declared 2.5 MiB is read in
      // passes of 1, 1 and 0.5 MiB.
      data.resize(static_cast<size_t>(done + want));
      const zip_int64_t got = zip_fread(file, &data[static_cast<size_t>(done)], want);
      // A read of zero bytes or an error stops the loop; the short count is caught below.
      if (got <= 0) break;
      done += static_cast<uint64_t>(got);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  zip_fclose(file);
  // The file is closed in every case. Any shortfall from the declared size is a failure.
  if (!ok || done != declared) return READ_FAILED;
  data.resize(static_cast<size_t>(done));
  // out receives the data only here, on success; on every failure it is left as it was.
  out.swap(data);
  return READ_OK;
}

}  // namespace libzippp
