// The temporary images of one snapshot, released together: a recogniser
// pushes every image it allocates for the snapshot and the list frees them
// when it goes out of scope, on every path out, an exception's included.
#pragma once

#include <cstddef>
#include <vector>

#include "image/core/rax_image.h"

namespace vl {
namespace utils {

class GuardedRaxImgList {
 public:
  GuardedRaxImgList() = default;
  // Frees the held images in the order they were added (FreeRaxImage). A
  // buffer held by several descriptors is freed once, through the first.
  virtual ~GuardedRaxImgList();
  // Copies would free one buffer twice.
  GuardedRaxImgList(const GuardedRaxImgList&) = delete;
  GuardedRaxImgList& operator=(const GuardedRaxImgList&) = delete;

  // Keeps a copy of the descriptor; from now on the list owns its buffer
  // (views and wrapped buffers are only forgotten, as FreeRaxImage does with
  // them). Returns 0.
  int Add(const RaxImg& img);
  // The generic recogniser's name for Add.
  int PushRaxImg(const RaxImg& img) { return Add(img); }

  size_t size() const { return images_.size(); }
  // The i-th added descriptor; i below size().
  const RaxImg& operator[](size_t i) const { return images_[i]; }

 private:
  std::vector<RaxImg> images_;
};

}  // namespace utils
}  // namespace vl
