#include "image/core/guarded_rax_img_list.h"

namespace vl {
namespace utils {

GuardedRaxImgList::~GuardedRaxImgList() {
  // A caller may push one buffer under two descriptors (the same image kept
  // for two purposes); only the first reaches FreeRaxImage, the later ones
  // are dropped. The lists hold a handful of images, so the scan costs
  // nothing and allocates nothing in a destructor.
  for (size_t i = 0; i < images_.size(); ++i) {
    uint8_t* buffer = images_[i].pScan0;
    if (buffer == nullptr) continue;
    for (size_t j = i + 1; j < images_.size(); ++j)
      if (images_[j].pScan0 == buffer) images_[j].pScan0 = nullptr;
    FreeRaxImage(&images_[i]);
  }
}

int GuardedRaxImgList::Add(const RaxImg& img) {
  images_.push_back(img);
  return 0;
}

}  // namespace utils
}  // namespace vl
