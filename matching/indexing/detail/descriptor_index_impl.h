// Inside the descriptor index: stored entries, tree nodes, the distance
// functions, the per-query traverser and the implementation behind
// indexing::DescriptorIndex. Shared by the module's sources and its tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <tbb/concurrent_vector.h>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "matching/indexing/descriptor_index.h"

namespace indexing {

// A distance between two descriptor rows of `size` bits (TYP_UINT1) or
// elements (real types).
using DistanceFunction = double (*)(const uint8_t* a, const uint8_t* b, int size);

// One stored descriptor: a pointer to its row inside the provider's frame
// (never a copy), its frame and its row in that frame.
struct DescriptorEntry {
  const uint8_t* descriptor = nullptr;
  int32_t frame_id = 0;
  int32_t row = 0;
};

// A node of a clustering tree. A node with children keeps no points. Leaf
// points may be appended while other threads read: an entry is appended
// first and published afterwards by raising points_count, and readers look
// at no more than points_count entries.
struct TreeNode {
  TreeNode() = default;
  explicit TreeNode(const DescriptorEntry& c) : centre(c) {}
  // Releases the subtree without recursion, so degenerate deep trees cannot
  // exhaust the stack.
  ~TreeNode();
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  // Appends a child formed around `c`; children are added only this way, so
  // child_centres stays in step with them.
  TreeNode* AddChild(const DescriptorEntry& c) {
    children.push_back(std::make_unique<TreeNode>(c));
    child_centres.push_back(c.descriptor);
    return children.back().get();
  }
  void ClearChildren() {
    children.clear();
    child_centres.clear();
  }

  DescriptorEntry centre;  // the descriptor the branch formed around (roots: none)
  std::vector<std::unique_ptr<TreeNode>> children;
  // The children's centre rows side by side, so a search measures them
  // without visiting each child node.
  std::vector<const uint8_t*> child_centres;
  tbb::concurrent_vector<DescriptorEntry> points;
  std::atomic<uint32_t> points_count{0};
};

// ---------------------------------------------------------------------------
// Distances. Bits of a binary descriptor are packed eight to a byte; when the
// size is not a multiple of 8 only the most significant bits of the last byte
// (as many as the size exceeds the whole bytes) count.

// Differing bits; uses the population-count instruction when the processor
// has it, a byte table otherwise (the same result either way).
double HammingDistance(const uint8_t* a, const uint8_t* b, int bits);
// The two paths of HammingDistance, for tests. The instruction path may be
// called only when HasPopcnt() is true.
uint32_t HammingDistanceTable(const uint8_t* a, const uint8_t* b, int bits);
uint32_t HammingDistancePopcnt(const uint8_t* a, const uint8_t* b, int bits);
// Whether the processor has the population-count instruction (probed once,
// before main; always false in a scalar-only build).
bool HasPopcnt();

// Sum of absolute differences and Euclidean distance over `size` elements,
// each converted to double and accumulated in element order.
double SadDistanceReal32(const uint8_t* a, const uint8_t* b, int size);
double SadDistanceReal64(const uint8_t* a, const uint8_t* b, int size);
double EuclideanDistanceReal32(const uint8_t* a, const uint8_t* b, int size);
double EuclideanDistanceReal64(const uint8_t* a, const uint8_t* b, int size);

// The distance for a pair of descriptor type and distance type; null when
// the pair has none.
DistanceFunction SelectDistance(int descriptor_type, int distance_type);

// ---------------------------------------------------------------------------

// The search state of one query: created per query, never shared.
class TreeTraverser {
 public:
  // `max_checks` is the budget of distance evaluations, read as unsigned.
  TreeTraverser(DistanceFunction distance, const uint8_t* query, int query_index,
                int descriptor_size, int max_checks);

  // Best-bin-first search over the first `num_of_trees` roots: descends each
  // tree once, then keeps descending from the closest queued branch while
  // the budget lasts. BAD_ARGS for a missing distance or query, or more
  // trees than roots; BAD_STATE for a null root.
  RaxErr Traverse(const std::vector<std::unique_ptr<TreeNode>>& roots, int num_of_trees);

  // Replaces `out` with the ascending, duplicate-free frame ids of the
  // closest collected candidates: at most `count` of them (negative: all),
  // stopping at the first farther than `radius` (negative: no limit).
  RaxErr DumpNeighboursFrames(std::vector<int>& out, int count, double radius);

  uint32_t checks() const { return checks_; }
  int query_index() const { return query_index_; }

 private:
  struct BranchItem {
    double distance;
    const TreeNode* node;
  };
  struct ResultItem {
    double distance;
    DescriptorEntry entry;
  };

  void Descend(const TreeNode* node);

  std::vector<BranchItem> branch_heap_;
  std::vector<ResultItem> result_heap_;
  DistanceFunction distance_;
  const uint8_t* query_;
  int query_index_;
  int descriptor_size_;
  uint32_t max_checks_;
  uint32_t checks_ = 0;
};

// ---------------------------------------------------------------------------

class DescriptorIndexImpl {
 public:
  explicit DescriptorIndexImpl(DescriptorProviderInterface* provider);
  ~DescriptorIndexImpl();

  RaxErr Configure(int branches, int trees, int max_leaf, int descriptor_size,
                   int descriptor_type, int distance_type);
  RaxErr IndexFrame(int frame_id);
  RaxErr Build(const DescriptorIndexImpl& settings_source, int frames, int descriptors);
  RaxErr RadiusSearch(std::vector<std::vector<int>>& out_frame_ids, const RaxImg* queries,
                      double radius, int max_checks) const;
  // Frees the forest and configures the default parameters: 32 branches,
  // 4 trees, leaves of at most 128, 256-bit TYP_UINT1 descriptors, Hamming.
  void Clear();

  // Bytes of one descriptor row under the current parameters.
  int64_t RowSize() const;

  int32_t descriptor_type_ = TYP_UINT1;
  int32_t distance_type_ = DIST_HAMMING;
  int32_t descriptor_size_ = 256;
  int32_t num_of_branches_ = 32;
  int32_t num_of_trees_ = 4;
  int32_t max_leaf_size_ = 128;
  std::atomic<int32_t> frames_count_{0};
  std::atomic<int32_t> descriptors_count_{0};
  int32_t indexed_descriptors_count_ = 0;
  std::mt19937_64 random_engine_;  // default seed 5489
  DescriptorProviderInterface* provider_;
  DistanceFunction distance_ = nullptr;  // null until configured
  std::vector<std::unique_ptr<TreeNode>> tree_roots_;

 private:
  RaxErr BuildForest();
};

}  // namespace indexing
