// The image pool: the per-picture cache of derived images over which a tree
// of classifiers is evaluated.
//
// A classifier asks the pool once, when it is bound to it, for the images it
// reads, and keeps the pointers. Every picture handed to SetImage is copied
// in and every image requested so far is recomputed in place, in buffers
// that persist, so the pointers stay valid for the pool's lifetime and an
// image that many classifiers share is computed once per picture.
//
// Names of processed images are chains of steps separated by "|", applied
// from left to right starting from the picture ("gray|canny0"). The step of
// a name is the text after its last "|", its base the text before; when
// either is empty the step applies to the picture itself. A step is known by
// the word it begins with; the rest is read as a decimal number N the way
// atoi reads it. Every step produces one channel of TYP_UINT8 of its input's
// size:
//   "gray"        the input when it has one channel, else the mean of its
//                 channels
//   "saturation"  maximum minus minimum of the channels; one channel copied
//   "channel"     channel N of the input
//   "gradient"    N = 0 the central-difference gradient magnitude / sqrt(2);
//                 N = 1, 2 orientation maps around 128; other N: 128
//   "canny"       N = 0 edge mask, N = 1, 2 orientation maps of the edges;
//                 edges are ridges of the squared gradient magnitude across
//                 its direction, with no threshold; other N: nothing
//   "rawCanny"    direction class (1, 2, 4, 8) at ridge pixels, else 0
//   "filter"      255 where the input equals N, else 0
//   "noSalt"      255 where the input is 255 and has a non-zero neighbour
// All steps but the first three read a one-channel 8-bit input; given
// anything else they compute nothing. A step that begins with no known word
// computes nothing, and its image stays empty.
//
// A pool serves one thread at a time and has no lock. SetImage must not run
// while a classifier bound to the pool evaluates.
#pragma once

#include <string>
#include <vector>

#include "image/core/rax_image.h"

namespace objed {

class ImagePool {
 public:
  virtual ~ImagePool() = default;

  // Copies the picture (only read; the caller may free it afterwards) and
  // refreshes every requested image and integral image. A null picture or
  // one without pixels computes nothing: every entry keeps its content.
  // Always true.
  virtual bool SetImage(const RaxImg* image) = 0;
  // The integral image of the processed image GetImage gives for the same
  // name: (w + 1) x (h + 1), the processed image's channels, TYP_INT32, first
  // row and column 0, sums that wrap. Empty while the processed image is.
  virtual const RaxImg* GetIntegralImage(const std::string& name) = 0;
  // The processed image of that name. The first request creates the entry
  // (and those of its bases) and computes it from the current picture.
  // The pointer never changes and stays valid until the pool is destroyed;
  // what it describes changes with every SetImage.
  virtual const RaxImg* GetImage(const std::string& name) = 0;
  // The pool's copy of the current picture; empty before the first picture.
  virtual const RaxImg* GetSourceImage() = 0;
  // Names of the processed images (bases included) and of the integral
  // images requested so far, in byte-wise lexicographic order.
  virtual std::vector<std::string> GetImageNames() const = 0;
  virtual std::vector<std::string> GetIntegralImageNames() const = 0;
};

// A new empty pool, owned by the caller.
ImagePool* CreateImagePool();
// Destroys the pool and nulls the caller's pointer; null is ignored.
void DestroyImagePool(ImagePool*& pool);

}  // namespace objed
