// WEBP files are recognised by the format detection but not decoded here;
// the readers exist so that such a file gives a clear NOT_IMPLEMENTED rather
// than an unknown-format error.
#include "image/io/image_file_readers.h"

namespace {

RaxErr TouchWebpSource(const char* name) {
  switch (GetImageNameScheme(name)) {
    case IMAGE_NAME_PLAIN: {
      std::vector<uint8_t> bytes;
      const RaxErr rc = ReadWholeFile(name, bytes);
      if (rc < 0) return rc;
      break;
    }
    case IMAGE_NAME_MEMORY: {
      const void* address = nullptr;
      size_t count = 0;
      const RaxErr rc = ParseMemImageName(name, &address, &count);
      if (rc < 0) return rc;
      break;
    }
    default:
      break;
  }
  return NOT_IMPLEMENTED;
}

}  // namespace

RaxErr GetWebpFileProps(RaxImg* image, ImageFileInfo* /*info*/, const char* name) {
  if (!image || !name || image->pScan0) return BAD_ARGS;
  return TouchWebpSource(name);
}

RaxErr ReadWebpFile(RaxImg* image, const char* name) {
  if (!image || !name || !image->pScan0) return BAD_ARGS;
  if (GetRaxImageType(image) != TYP_UINT8 || image->channels != 3) return NOT_IMPLEMENTED;
  return TouchWebpSource(name);
}
