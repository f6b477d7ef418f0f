/*
 * Holds one source descriptor and a map of derived images, each filled by the producer registered
 * under the same name. SetImage reruns every producer on the new source; GetImage hands out
 * pointers into the map. The pool owns the derived pixels and clears and frees them in its
 * destructor.
 */
#include "objdetect/vjdetect/rax_img_pool.h"

RaxImgPool::RaxImgPool() : source_() {}

RaxImgPool::~RaxImgPool() {
  // Derived images hold what the picture showed: cleared before they go.
  for (auto& entry : images_) {
    if (entry.second.pScan0) {
      ZeroRaxImage(&entry.second);
      FreeRaxImage(&entry.second);
    }
  }
}

RaxErr RaxImgPool::RegisterImage(RaxImgProducer producer, const char* name) {
  if (!producer || !name || !*name) return BAD_ARGS;
  producers_.emplace(name, producer);  // keeps the first producer of a name
  return NO_ERRORS;
}

RaxErr RaxImgPool::SetImage(const RaxImg* source) {
  if (!source || !source->pScan0) return BAD_ARGS;
  source_ = *source;
  for (const auto& entry : producers_) {
    if (entry.first.empty() || !entry.second) return INTERNAL_ERROR;
    // emplace leaves an existing entry alone, so a producer receives its previous derived image
    // and may reuse that buffer.
    RaxImg& derived = images_.emplace(entry.first, RaxImg()).first->second;
    if (entry.second(&derived, &source_) < 0) return INTERNAL_ERROR;
  }
  return NO_ERRORS;
}

const RaxImg* RaxImgPool::GetImage(const char* name) const {
  if (!name || !*name) return nullptr;
  const auto it = images_.find(name);
  return it == images_.end() ? nullptr : &it->second;
}
