// A cache of named images derived from one source picture, shared by the
// window detectors of one run so that each derived image is computed once.
#pragma once

#include <map>
#include <string>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// Fills `derived` from `source`. The derived image belongs to the pool: a
// producer may free and reallocate it when its layout has to change.
typedef RaxErr (*RaxImgProducer)(RaxImg* derived, const RaxImg* source);

// Never throws except std::bad_alloc from its maps. Not copyable: it owns
// the pixels of its derived images and frees them with itself.
class RaxImgPool {
 public:
  RaxImgPool();
  virtual ~RaxImgPool();
  RaxImgPool(const RaxImgPool&) = delete;
  RaxImgPool& operator=(const RaxImgPool&) = delete;

  // Registers `producer` under `name`. A name registered already keeps its
  // first producer (the call still succeeds), so many detectors may ask for
  // the same image and it is computed once. BAD_ARGS for a null producer or
  // a null or empty name.
  RaxErr RegisterImage(RaxImgProducer producer, const char* name);

  // Takes a copy of the source descriptor (the pixels stay the caller's and
  // must outlive every use of the pool) and recomputes every registered
  // image, names in byte order. BAD_ARGS for a null source or one without
  // pixels; INTERNAL_ERROR when a producer fails (images after it are not
  // recomputed).
  RaxErr SetImage(const RaxImg* source);

  // The derived image of that name, or null for a null or empty name or a
  // name that has no derived image yet.
  const RaxImg* GetImage(const char* name) const;
  // The current source descriptor; zero-filled before the first SetImage.
  const RaxImg& GetSourceImage() const { return source_; }

 private:
  std::map<std::string, RaxImgProducer> producers_;
  std::map<std::string, RaxImg> images_;
  RaxImg source_;
};
