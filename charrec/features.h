// Feature engines of the character recogniser: each turns a rectangle of a
// real-valued character image into the fixed-length float vector that the
// network reads. An engine is made once from the model's feature-extractor
// message and is read-only afterwards; a session holds the working images
// prepared from one bound image and computes the features of any number of
// its rectangles.
//
// Statuses: NO_ERRORS; BAD_ARGS (null or empty image, wrong element type at
// bind, rectangle outside the image, a rectangle the resize cannot take);
// NOT_IMPLEMENTED (a layout other than 0 and 1, GetNormalizedImage of the
// kinds without it, the kind-specific cases); INTERNAL_ERROR (working-image
// allocation failed). Image-library statuses pass through. Nothing is
// thrown but std::bad_alloc from the features sequence.
//
// Threads: BindImage needs the session to itself; after it, ComputeFeatures
// and GetNormalizedImage may run at once on one session, each working in
// images of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "charrec/rax_char_recog.h"
#include "charrec/recognizer.pb.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

// How a rectangle is brought to the grid size.
enum : int32_t {
  RM_NEAREST = 0,     // ShrinkImageNearest
  RM_SCALE = 1,       // ScaleImage with QO_PIXEL
  RM_FIT_ASPECT = 2,  // contrast clipping, smoothing, fit to 43/31, scaling by 1/3
};

// Vector layouts of VectorizeRaxImage and ComputeFeatures.
enum : int32_t {
  FEATURES_LAYOUT_INTERLEAVED = 0,  // value (x, y, c) at (y W + x) C + c
  FEATURES_LAYOUT_PLANAR = 1,       // value (x, y, c) at c W H + y W + x
};

class FeatureComputingSessionInterface {
 public:
  FeatureComputingSessionInterface() = default;
  virtual ~FeatureComputingSessionInterface();
  FeatureComputingSessionInterface(const FeatureComputingSessionInterface&) = delete;
  FeatureComputingSessionInterface& operator=(const FeatureComputingSessionInterface&) = delete;

  // Prepares the working images from a TYP_REAL32 image; the session keeps
  // no reference to it. BAD_ARGS for a null image, one without pixels or of
  // another type (the earlier working images then stay). INTERNAL_ERROR
  // when a working image cannot be allocated; a library status otherwise (a
  // failed bind may leave the working images partly prepared).
  virtual RaxErr BindImage(const RaxImg* image) = 0;
  // Resizes `features` and fills it with the features of the rectangle of
  // the bound image in `layout` (FEATURES_LAYOUT_...). BAD_ARGS for a
  // non-empty rectangle outside the bound image or without a bound image.
  // After a failure `features` may be partly written.
  virtual RaxErr ComputeFeatures(const RaxRect* rect, std::vector<float>* features,
                                 int32_t layout) const = 0;
  // The size-normalised grey image of the rectangle, written into dst (a
  // one-channel TYP_REAL32 image of width x height with pixels). Served by
  // the GV and GVPN kinds; the others return NOT_IMPLEMENTED.
  virtual RaxErr GetNormalizedImage(const RaxRect* rect, RaxImg* dst, int32_t width,
                                    int32_t height) const;
};

class FeatureComputingEngineInterface {
 public:
  FeatureComputingEngineInterface() = default;
  virtual ~FeatureComputingEngineInterface();
  FeatureComputingEngineInterface(const FeatureComputingEngineInterface&) = delete;
  FeatureComputingEngineInterface& operator=(const FeatureComputingEngineInterface&) = delete;

  // The input rectangle grown by the kind's smoothing margins
  // m = trunc(3 sigma + 0.5) on each side; returns `out`.
  virtual RaxRect* GetRequiredInputRect(RaxRect* out, const RaxRect* in) const = 0;
  // A descriptor without pixels: grid width, grid height, the kind's
  // channel count, TYP_REAL32. Returns `out`.
  virtual RaxImg* GetFeaturesPrototype(RaxImg* out) const = 0;
  // A new session with no bound image; null when memory runs out.
  virtual std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const = 0;
};

// The engine of the message's `type` (0..8) with its settings read and
// checked; null for another type or settings the kind refuses.
std::unique_ptr<FeatureComputingEngineInterface> CreateFeatureComputingEngine(
    const pb::Recognizer_FeatureExtractor& message);

// Resizes `features` to W H C + the number of extra values and writes the
// pixels of a TYP_REAL32 image in `layout`, then the extra values (`extras`
// may be null). BAD_ARGS for a null image or one without pixels;
// NOT_IMPLEMENTED for another element type, or for a layout other than 0
// and 1 (after the resize).
RaxErr VectorizeRaxImage(const RaxImg* image, std::vector<float>* features, int32_t layout,
                         const std::vector<float>* extras);

// The background level of a one-channel TYP_REAL32 image: with
// 0 <= b < w / 2 and b < h / 2 the values of the frame b pixels wide
// (first b rows, then the first and last b values of each middle row, then
// the last b rows), else all values; sorted ascending, the value at index
// (n + 1) / 2, or the last one when that index is past the end (a single
// value). An image without values gives 0.
float ComputeFrameMedian(const RaxImg* image, int32_t b);
