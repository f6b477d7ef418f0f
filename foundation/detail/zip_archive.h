// A small read-only wrapper over libzip for archives held in memory: the part
// of a ZipArchive/ZipEntry interface that the zip file loader needs.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct zip;

namespace libzippp {

class ZipArchive;

// One member of an archive, as its statistics were when it was looked up. A
// default-constructed entry is null (the member was not found).
class ZipEntry {
 public:
  ZipEntry() = default;
  virtual ~ZipEntry() = default;

  bool IsNull() const { return archive_ == nullptr; }
  const std::string& GetName() const { return name_; }
  uint64_t GetIndex() const { return index_; }
  uint64_t GetSize() const { return size_; }  // uncompressed, as declared by the archive
  uint64_t GetCompressedSize() const { return compressed_size_; }
  uint32_t GetCrc() const { return crc_; }
  uint16_t GetCompressionMethod() const { return compression_method_; }
  uint16_t GetEncryptionMethod() const { return encryption_method_; }
  time_t GetTime() const { return time_; }

 private:
  friend class ZipArchive;

  const ZipArchive* archive_ = nullptr;
  std::string name_;
  uint64_t index_ = 0;
  uint64_t size_ = 0;
  time_t time_ = 0;
  uint16_t compression_method_ = 0;
  uint16_t encryption_method_ = 0;
  uint64_t compressed_size_ = 0;
  uint32_t crc_ = 0;
};

class ZipArchive {
 public:
  enum OpenMode { NOT_OPEN, READ_ONLY };
  enum ReadStatus { READ_OK, READ_FAILED, READ_TOO_LARGE };

  // Members declaring more than this are refused before anything is read.
  static constexpr uint64_t kMaxEntrySize = uint64_t(1) << 30;

  // path is only quoted in messages; every archive here is opened from memory.
  ZipArchive(const std::string& path, const std::string& password);
  virtual ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Copies length bytes of data (exactly that many) and opens them read-only,
  // without a consistency check; sets the password as the default one when it
  // is not empty. False, with the archive closed, when any step fails.
  bool OpenBuffer(const void* data, size_t length);
  // Releases the handle without writing anything back.
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  const std::string& GetPath() const { return path_; }

  // The member whose full name equals name exactly (case-sensitive, folders
  // included); a null entry when there is none or the archive is closed.
  ZipEntry GetEntry(const std::string& name) const;

  // Reads the whole member into out. The buffer grows with the bytes really
  // decompressed, never to the declared size in one step, so a member that
  // declares more than it holds costs no more memory than it holds; it fails
  // (READ_FAILED) when fewer bytes than declared come out, and a declared
  // size above kMaxEntrySize gives READ_TOO_LARGE. out is unchanged on failure.
  ReadStatus ReadEntry(const ZipEntry& entry, std::string& out) const;

 private:
  std::string path_;
  std::vector<unsigned char> bytes_;
  zip* handle_ = nullptr;
  OpenMode mode_ = NOT_OPEN;
  std::string password_;
};

}  // namespace libzippp
