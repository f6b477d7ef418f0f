// The provider that owns copies of its frames.
#include <memory>

#include "matching/indexing/descriptor_index.h"

namespace indexing {

VectorDescriptorProvider::~VectorDescriptorProvider() {
  // Releases each frame's pixel storage; the RaxImg structs themselves go with their unique_ptrs.
  for (auto& frame : frames_) FreeRaxImage(frame.get());
}

int VectorDescriptorProvider::AddFrame(const RaxImg* descriptors) {
  // The slot is pushed before cloning and stays in place even on failure, so a frame's id is its
  // position.
  frames_.push_back(std::make_unique<RaxImg>());
  RaxImg* frame = frames_.back().get();
  if (CloneRaxImagePrototype(frame, descriptors, AO_ALLOCATE) != NO_ERRORS) {
    *frame = RaxImg{};
    return -1;
  }
  if (CopyRaxImage(frame, descriptors) != NO_ERRORS) {
    FreeRaxImage(frame);
    return -2;
  }
  return static_cast<int>(frames_.size() - 1);
}

const RaxImg* VectorDescriptorProvider::GetFrame(int frame_id) const {
  // Ids outside the stored range, negative ones included, give null.
  if (frame_id < 0 || static_cast<size_t>(frame_id) >= frames_.size()) return nullptr;
  return frames_[static_cast<size_t>(frame_id)].get();
}

void VectorDescriptorProvider::Resize(int count) {
  // Only grows: a count of zero or less, or one no larger than the size, changes nothing, and each
  // added slot is an empty RaxImg.
  while (count > 0 && frames_.size() < static_cast<size_t>(count))
    frames_.push_back(std::make_unique<RaxImg>());
}

}  // namespace indexing
