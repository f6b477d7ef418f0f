// Dispatch of the two-call reading protocol by name scheme and format, image
// lists and device objects.
#include "image/io/image_file.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "image/io/image_file_readers.h"

namespace {

// Lists may name lists; a list that names itself (or a cycle of lists)
// would otherwise recurse until the stack runs out.
constexpr int kMaxListDepth = 16;
// Entries are read into a buffer of this size, so up to 4095 characters are
// served; a longer entry is refused rather than cut.
constexpr int kListEntryBuffer = 4096;
// How much of an unrecognised file the text test looks at.
constexpr int kTextProbeBytes = 1024;

// The format of a name that is not a device name, as both sides decide it.
int DecideFormat(const char* name) {
  // Magic bytes come first, and a memory name is never probed as a text file because it is no
  // path. A plain file of unknown magic that reads as text is a list whatever its extension; a
  // binary or unopenable one falls back to the extension.
  const int byMagic = GetImageFormatByMagic(name);
  if (byMagic != IMAGE_FORMAT_UNKNOWN) return byMagic;
  if (GetImageNameScheme(name) == IMAGE_NAME_MEMORY || !LooksLikeTextFile(name, kTextProbeBytes))
    return GetImageFormatByExtension(name);
  return IMAGE_FORMAT_LIST;
}

ImageDevice* ParseDeviceName(const char* name) {
  void* p = nullptr;
  // The text after the prefix is read as %p reads it. A name that does not match gives null, as
  // does a null address, and both callers then answer INTERNAL_ERROR.
  if (std::sscanf(name, "dev://%p", &p) != 1) return nullptr;
  return static_cast<ImageDevice*>(p);
}

bool IsTrimmed(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The list's folder (up to its last "/" or "\", or "." without one), "/"
// and the entry, joined whatever the entry holds.
std::string JoinListEntryPath(const char* listName, const char* entry) {
  const char* slash = std::strrchr(listName, '/');
  const char* backslash = std::strrchr(listName, '\\');
  const char* cut = slash > backslash ? slash : backslash;
  // Example: list data/set.lst with entry a.tif gives data/a.tif, and list set.lst gives ./a.tif.
  std::string path = cut ? std::string(listName, cut) : std::string(".");
  path += '/';
  path += entry;
  return path;
}

RaxErr ReadListEntryText(char* buffer, const char* listName, int index) {
  const RaxErr rc = ReadImageListEntry(buffer, kListEntryBuffer, listName, index);
  if (rc < 0) return rc;
  // ReadImageListEntry zero-fills the buffer, then copies at most its size, so the last byte is
  // non-zero only for an entry of 4096 or more characters. A 4095-character entry still ends in a
  // zero.
  if (buffer[kListEntryBuffer - 1] != '\0') return BAD_ARGS;  // too long to be terminated
  return NO_ERRORS;
}

// These are declared ahead because list entries recurse back into the two dispatchers.
RaxErr PropsAt(RaxImg* image, ImageFileInfo* info, const char* name, int index, int depth);
RaxErr ReadAt(RaxImg* image, const char* name, int index, int depth);

RaxErr GetListEntryProps(RaxImg* image, ImageFileInfo* info, const char* listName, int index,
                         int depth) {
  // depth counts the lists followed from the caller's name, starting at 0, so at most 16 lists are
  // followed. Each level holds a 4096-byte entry on the stack.
  if (depth >= kMaxListDepth) return BAD_ARGS;
  char entry[kListEntryBuffer];
  const RaxErr rc = ReadListEntryText(entry, listName, index);
  if (rc < 0) return rc;
  const std::string path = JoinListEntryPath(listName, entry);
  // The caller's index has already chosen the entry, so the entry itself is read at index 0: its
  // first page, or its first entry if it is a list.
  return PropsAt(image, info, path.c_str(), 0, depth + 1);
}

RaxErr ReadListEntry(RaxImg* image, const char* listName, int index, int depth) {
  if (depth >= kMaxListDepth) return BAD_ARGS;
  char entry[kListEntryBuffer];
  const RaxErr rc = ReadListEntryText(entry, listName, index);
  if (rc < 0) return rc;
  const std::string path = JoinListEntryPath(listName, entry);
  return ReadAt(image, path.c_str(), 0, depth + 1);
}

RaxErr PropsAt(RaxImg* image, ImageFileInfo* info, const char* name, int index, int depth) {
  if (!name || !image) return BAD_ARGS;
  // Device names are served before format detection, which reports no format for them.
  if (GetImageNameScheme(name) == IMAGE_NAME_DEVICE) return GetDeviceImageProps(image, info, name);
  switch (DecideFormat(name)) {
    case IMAGE_FORMAT_TIFF: return GetTiffFileProps(image, info, name, index);
    case IMAGE_FORMAT_JPEG: return GetJpegFileProps(image, info, name);
    case IMAGE_FORMAT_PNG: return GetPngFileProps(image, info, name);
    case IMAGE_FORMAT_WEBP: return GetWebpFileProps(image, info, name);
    case IMAGE_FORMAT_LIST: return GetListEntryProps(image, info, name, index, depth);
    // A name that no magic, text test or extension recognises ends here.
    default: return FILE_ERROR;
  }
}

RaxErr ReadAt(RaxImg* image, const char* name, int index, int depth) {
  if (!name || !image) return BAD_ARGS;
  if (GetImageNameScheme(name) == IMAGE_NAME_DEVICE) return ReadDeviceImage(image, name);
  switch (DecideFormat(name)) {
    case IMAGE_FORMAT_TIFF: return ReadTiffFile(image, name, index);
    case IMAGE_FORMAT_JPEG: return ReadJpegFile(image, name);
    case IMAGE_FORMAT_PNG: return ReadPngFile(image, name);
    case IMAGE_FORMAT_WEBP: return ReadWebpFile(image, name);
    case IMAGE_FORMAT_LIST: return ReadListEntry(image, name, index, depth);
    default: return FILE_ERROR;
  }
}

}  // namespace

RaxErr GetImageFilePropsEx(RaxImg* image, ImageFileInfo* info, const char* name, int index) {
  // The std::string values built for lists can throw bad_alloc, and turning that into NO_MEMORY
  // keeps this entry point from throwing.
  try {
    return PropsAt(image, info, name, index, 0);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

RaxErr GetImageFileProps(RaxImg* image, const char* name, int index) {
  return GetImageFilePropsEx(image, nullptr, name, index);
}

RaxErr ReadImageFile(RaxImg* image, const char* name, int index) {
  try {
    return ReadAt(image, name, index, 0);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

RaxErr ReadImageListEntry(char* buffer, int bufferSize, const char* listName, int index) {
  if (!buffer || bufferSize <= 0 || !listName || !*listName) return BAD_ARGS;
  FILE* f = std::fopen(listName, "r");
  if (!f) return FILE_ERROR;
  // A negative index never equals the counter, which starts at 0, so it also ends with this
  // status.
  RaxErr rc = BAD_ARGS;  // the list ends before the entry
  try {
    std::string line;
    int number = 0;
    bool more = true;
    while (more) {
      line.clear();
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
      // A last line without a line feed is still handled, because more turns false only after that
      // line is processed.
      more = c != EOF;
      size_t first = 0, end = line.size();
      while (first < end && IsTrimmed(static_cast<unsigned char>(line[first]))) ++first;
      while (end > first && IsTrimmed(static_cast<unsigned char>(line[end - 1]))) --end;
      // Blank and comment lines are not counted as entries.
      if (first == end || line[first] == ';') continue;
      const size_t length = end - first;
      // A marker ends the list only when it is the whole trimmed line, so "#stop now" counts as an
      // entry.
      if ((length == 5 && line.compare(first, 5, "#stop") == 0) ||
          (length == 4 && line.compare(first, 4, "#end") == 0))
        break;
      // number counts only entries, so index 2 is the third remaining line after skipped ones.
      if (number++ == index) {
        // Zero-filling first leaves the copy terminated whenever it is shorter than the buffer.
        // The copy starts at the trimmed text.
        std::memset(buffer, 0, static_cast<size_t>(bufferSize));
        std::memcpy(buffer, line.data() + first,
                    length < static_cast<size_t>(bufferSize) ? length
                                                             : static_cast<size_t>(bufferSize));
        rc = NO_ERRORS;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    rc = NO_MEMORY;
  }
  std::fclose(f);
  return rc;
}

RaxErr GetDeviceImageProps(RaxImg* image, ImageFileInfo* info, const char* name) {
  if (!name) return BAD_ARGS;
  ImageDevice* device = ParseDeviceName(name);
  if (!device) return INTERNAL_ERROR;
  // The device's own status is passed on unchanged.
  return device->GetProps(image, info);
}

RaxErr ReadDeviceImage(RaxImg* image, const char* name) {
  if (!name) return BAD_ARGS;
  ImageDevice* device = ParseDeviceName(name);
  if (!device) return INTERNAL_ERROR;
  return device->Read(image);
}

namespace vl {
namespace utils {

RaxErr LoadImage(RaxImg* image, const char* name) {
  if (!image || !name) return BAD_ARGS;
  // A negative status at any step stops the sequence. A refused properties call has allocated
  // nothing, and for an oversized picture it leaves the declared size in the descriptor.
  RaxErr rc = GetImageFileProps(image, name, 0);
  if (rc < 0) return rc;
  // 16 is the row alignment in bytes.
  rc = AllocRaxImage(image, 16);
  if (rc < 0) return rc;
  rc = ReadImageFile(image, name, 0);
  // Only a failed read frees the descriptor, because only then has it been allocated here.
  if (rc < 0) FreeRaxImage(image);
  return rc;
}

}  // namespace utils
}  // namespace vl
