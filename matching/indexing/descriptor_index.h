// An approximate index over descriptor frames: for each query descriptor,
// which stored frames hold a descriptor within a given distance of it.
//
// A frame is an image whose rows are descriptors (one descriptor per row);
// a provider owns the frames and the index only points into them, so the
// provider must outlive the index and must not change frames the index has
// seen. The index is a forest of hierarchical clustering trees searched
// best-bin-first under a budget of distance evaluations per query.
//
// Like the image library, the index reports through RaxErr statuses and
// does not throw, with two exceptions: allocation failures leave as
// std::bad_alloc, and a failed step inside the parallel search leaves
// RadiusSearch as the std::runtime_error of RAX_CHECK.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

namespace indexing {

// Distance types. With TYP_UINT1 descriptors both count differing bits; with
// TYP_REAL32 or TYP_REAL64 descriptors DIST_HAMMING is the sum of absolute
// differences and DIST_EUCLIDEAN the square root of the sum of squares.
enum : int32_t {
  DIST_HAMMING = 1,
  DIST_EUCLIDEAN = 2,
};

// The source of frames. Frame ids count from 0 in the order frames were
// added.
class DescriptorProviderInterface {
 public:
  virtual ~DescriptorProviderInterface() = default;
  // The frame's image, owned by the provider; null for an id that names no
  // frame.
  virtual const RaxImg* GetFrame(int frame_id) const = 0;
  // Grows the set to at least `count` frames by appending empty images;
  // never shrinks.
  virtual void Resize(int count) = 0;
};

// A provider that owns copies of the images handed to it.
class VectorDescriptorProvider : public DescriptorProviderInterface {
 public:
  VectorDescriptorProvider() = default;
  ~VectorDescriptorProvider() override;
  VectorDescriptorProvider(const VectorDescriptorProvider&) = delete;
  VectorDescriptorProvider& operator=(const VectorDescriptorProvider&) = delete;

  // Appends a copy of `descriptors` (any element type; rows get a buffer of
  // their own, aligned to 16 bytes) and returns its frame id. -1 when the
  // image cannot be cloned (null or invalid), -2 when its pixels cannot be
  // copied; the appended entry then stays in the set as an empty image, so
  // later ids keep counting from it.
  int AddFrame(const RaxImg* descriptors);
  const RaxImg* GetFrame(int frame_id) const override;
  void Resize(int count) override;

 private:
  std::vector<std::unique_ptr<RaxImg>> frames_;
};

// The bits that differ between two packed binary descriptors of `bits` bits
// (only the most significant bits of a partial last byte count; 0 for a
// non-positive count). Uses the processor's population-count instruction
// when it has one, a byte table otherwise, with the same result. The one
// Hamming count of the engine: the index's searches and the feature
// matcher's frame pairing both go through it.
uint32_t CountDifferingBits(const uint8_t* a, const uint8_t* b, int bits);

class DescriptorIndexImpl;

class DescriptorIndex {
 public:
  // Binds the index to its provider (not owned). The index is unconfigured
  // until Configure or Build succeeds; before that IndexFrame and
  // RadiusSearch answer BAD_STATE.
  explicit DescriptorIndex(DescriptorProviderInterface* provider);
  ~DescriptorIndex();
  DescriptorIndex(const DescriptorIndex&) = delete;
  DescriptorIndex& operator=(const DescriptorIndex&) = delete;

  // Sets the parameters and starts an empty forest: zeroes the frame and
  // descriptor counts, reseeds the generator with 1337 and makes every root
  // an empty leaf. `descriptor_size` counts bits for TYP_UINT1 and elements
  // otherwise. BAD_ARGS when the leaf size is below the branch count (as
  // unsigned numbers), fewer than 2 branches, a negative count or size, or a
  // row that does not fit 32 bits; NOT_SUPPORTED for a descriptor type and
  // distance type without a distance. A failure changes nothing.
  RaxErr Configure(int branches, int trees, int max_leaf, int descriptor_size,
                   int descriptor_type, int distance_type);

  // Inserts every row of the provider's frame into every tree (leaves grow
  // past the leaf size until the next build) and counts the frame and its
  // rows. BAD_ARGS, frame not counted, when the frame does not exist or its
  // rows differ in length from the descriptor row; a negative status of the
  // row-size query is returned as it is.
  RaxErr IndexFrame(int frame_id);

  // Configures with the parameters of `settings_source` (which may be this
  // index), then builds the forest over the provider's frames 0 ..
  // frames - 1, which must hold exactly `descriptors` rows together. The
  // configuration's status on its failure; BAD_ARGS for negative counts;
  // BAD_STATE when a frame is missing, has rows of another length, or the
  // row total differs from `descriptors` (the trees are then left as empty
  // leaves).
  RaxErr Build(const DescriptorIndex& settings_source, int frames, int descriptors);

  int GetFramesCount() const;
  int GetDescriptorsCount() const;

  // For every row of `queries`, out_frame_ids[row] receives the ascending,
  // duplicate-free ids of the frames that own a descriptor within `radius`
  // (inclusive; a negative radius means no limit) among those the search
  // examined, at most `max_checks` distance evaluations per query (read as
  // unsigned, so a negative budget is unlimited). Queries run in parallel;
  // the result does not depend on the threads. With no frames indexed the
  // outer list is emptied. BAD_ARGS, output untouched, for a null image or
  // rows of another length than the descriptor row; BAD_STATE before
  // configuration.
  RaxErr RadiusSearch(std::vector<std::vector<int>>& out_frame_ids, const RaxImg* queries,
                      double radius, int max_checks) const;

 private:
  friend struct DescriptorIndexTestAccess;
  std::unique_ptr<DescriptorIndexImpl> impl_;
};

}  // namespace indexing
