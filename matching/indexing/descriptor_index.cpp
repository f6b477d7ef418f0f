// The descriptor index: configuration, incremental insertion, forest
// building and the parallel radius search.
#include "matching/indexing/descriptor_index.h"

#include <algorithm>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "matching/indexing/detail/descriptor_index_impl.h"

namespace indexing {
namespace {

// Defaults that Clear restores: 32 branches, 4 trees, leaves of up to 128 points, 256-bit packed
// descriptors compared by Hamming distance.
constexpr int kDefaultBranches = 32;
constexpr int kDefaultTrees = 4;
constexpr int kDefaultMaxLeaf = 128;
constexpr int kDefaultDescriptorSize = 256;
// Configure reseeds random_engine_ with this value, so builds over the same frames draw the same
// centres after every configuration.
constexpr uint64_t kBuildSeed = 1337;

// Bytes of one descriptor row: packed bits round up to whole bytes for TYP_UINT1 (256 bits give 32
// bytes, 250 bits also 32), otherwise elements times element size (128 TYP_REAL32 elements give
// 512).
int64_t RowBytes(int descriptor_type, int descriptor_size) {
  if (descriptor_type == TYP_UINT1) return (int64_t{descriptor_size} + 7) / 8;
  return int64_t{descriptor_size} * GetRaxTypeElementSize(descriptor_type);
}

// The first row of a frame with rows, or null when its rows cannot be read.
const uint8_t* FirstRow(const RaxImg* frame) { return _GetRaxImageLine(frame, 0, BO_VOID); }

// Work shared by every node of one tree's build: the points with their
// branch assignments, a scratch copy for the stable regrouping by branch,
// and the centre flags.
struct BuildScratch {
  // Entries of the tree being built; each node's build regroups its range in place by branch, so
  // every child owns a contiguous sub-range.
  std::vector<DescriptorEntry> points;
  // Target of the counting sort, copied back over the same range of `points`.
  std::vector<DescriptorEntry> sorted;
  // Branch of each point of the current range; the value `branches` marks a point not yet
  // assigned.
  std::vector<uint32_t> assignment;
  // Marks positions already drawn as centres of the current node; cleared again before the node's
  // children are built.
  std::vector<uint8_t> is_centre;
};

// A node still to be built and the half-open range [begin, end) of BuildScratch::points it covers.
struct BuildTask {
  TreeNode* node;
  size_t begin;
  size_t end;
};

}  // namespace

DescriptorIndexImpl::DescriptorIndexImpl(DescriptorProviderInterface* provider)
    : provider_(provider) {}

DescriptorIndexImpl::~DescriptorIndexImpl() {
  // Clear reconfigures with the defaults, which rebuilds every root as an empty leaf; the roots
  // are then released.
  Clear();
  tree_roots_.clear();
}

void DescriptorIndexImpl::Clear() {
  tree_roots_.clear();
  // The defaults pass every check of Configure, whose BuildForest runs with zero frames and
  // descriptors and so only creates empty roots.
  Configure(kDefaultBranches, kDefaultTrees, kDefaultMaxLeaf, kDefaultDescriptorSize, TYP_UINT1,
            DIST_HAMMING);
}

int64_t DescriptorIndexImpl::RowSize() const { return RowBytes(descriptor_type_, descriptor_size_); }

RaxErr DescriptorIndexImpl::Configure(int branches, int trees, int max_leaf, int descriptor_size,
                                      int descriptor_type, int distance_type) {
  // Compared as unsigned: 32 branches with a leaf size of 16 fail here, a negative branch count
  // becomes huge and fails here, and a negative leaf size becomes huge, passes, and is caught
  // below.
  if (static_cast<uint32_t>(max_leaf) < static_cast<uint32_t>(branches)) return BAD_ARGS;
  // One branch would split an oversized leaf into itself forever, and a
  // negative count would be read as a huge unsigned one.
  if (branches < 2 || trees < 0 || max_leaf < 0 || descriptor_size < 0) return BAD_ARGS;
  const DistanceFunction distance = SelectDistance(descriptor_type, distance_type);
  if (!distance) return NOT_SUPPORTED;
  // Bounded because row lengths are compared against the int that GetRaxImageLineSize returns.
  if (RowBytes(descriptor_type, descriptor_size) > std::numeric_limits<int32_t>::max())
    return BAD_ARGS;

  distance_ = distance;
  descriptor_type_ = descriptor_type;
  distance_type_ = distance_type;
  descriptor_size_ = descriptor_size;
  num_of_branches_ = branches;
  num_of_trees_ = trees;
  max_leaf_size_ = max_leaf;
  // With both counts zeroed, BuildForest fills nothing and leaves each of the `trees` roots a
  // fresh empty leaf.
  frames_count_.exchange(0);
  descriptors_count_.exchange(0);
  indexed_descriptors_count_ = 0;
  random_engine_.seed(kBuildSeed);
  return BuildForest();
}

RaxErr DescriptorIndexImpl::IndexFrame(int frame_id) {
  if (!distance_) return BAD_STATE;
  const RaxImg* frame = provider_ ? provider_->GetFrame(frame_id) : nullptr;
  if (!frame) return BAD_ARGS;
  const uint8_t* row = nullptr;
  if (frame->height > 0) {
    // A frame without rows skips the length checks and is counted as a frame holding no
    // descriptors.
    const int line = GetRaxImageLineSize(frame);
    if (line < 0) return line;
    if (line != RowSize()) return BAD_ARGS;
    row = FirstRow(frame);
    if (!row) return BAD_ARGS;
  }
  frames_count_.fetch_add(1);
  for (int32_t r = 0; r < frame->height; ++r) {
    const DescriptorEntry entry{row + int64_t{r} * frame->stride, frame_id, r};
    for (int t = 0; t < num_of_trees_; ++t) {
      TreeNode* node = tree_roots_[static_cast<size_t>(t)].get();
      // Greedy descent: at each inner node the child whose centre is nearest; the `c == 0` test
      // picks child 0 even when its distance is not below infinity, and ties keep the lower index.
      while (!node->children.empty()) {
        size_t best = 0;
        double best_distance = std::numeric_limits<double>::infinity();
        for (size_t c = 0; c < node->children.size(); ++c) {
          const double d = distance_(entry.descriptor, node->child_centres[c], descriptor_size_);
          if (c == 0 || d < best_distance) {
            best = c;
            best_distance = d;
          }
        }
        node = node->children[best].get();
      }
      // Inserted leaves are not split; they can exceed max_leaf_size_ until the next BuildForest.
      node->points.push_back(entry);
      // Release order: a reader that loads this count with acquire order also sees the entry
      // pushed before it.
      node->points_count.fetch_add(1, std::memory_order_release);
    }
    descriptors_count_.fetch_add(1);
  }
  return NO_ERRORS;
}

RaxErr DescriptorIndexImpl::Build(const DescriptorIndexImpl& settings_source, int frames,
                                  int descriptors) {
  if (frames < 0 || descriptors < 0) return BAD_ARGS;
  // Copied first: the source may be this index.
  const int branches = settings_source.num_of_branches_, trees = settings_source.num_of_trees_,
            max_leaf = settings_source.max_leaf_size_, size = settings_source.descriptor_size_,
            type = settings_source.descriptor_type_, distance = settings_source.distance_type_;
  // Configure zeroes the counts and builds empty roots, so a failure after this point leaves at
  // least empty trees.
  const RaxErr rc = Configure(branches, trees, max_leaf, size, type, distance);
  if (rc != NO_ERRORS) return rc;
  // The caller's counts replace the zeroes; BuildForest sizes its arrays from them and checks the
  // provider's rows against them.
  frames_count_.exchange(frames);
  descriptors_count_.exchange(descriptors);
  return BuildForest();
}

RaxErr DescriptorIndexImpl::BuildForest() {
  const uint32_t branches = static_cast<uint32_t>(num_of_branches_);
  const uint32_t max_leaf = static_cast<uint32_t>(max_leaf_size_);
  const int32_t frames = frames_count_.load();
  const size_t total = static_cast<size_t>(std::max(0, descriptors_count_.load()));
  const int64_t row_size = RowSize();

  tree_roots_.resize(static_cast<size_t>(num_of_trees_));
  BuildScratch s;
  s.points.resize(total);
  s.sorted.resize(total);
  s.assignment.resize(total);
  s.is_centre.assign(total, 0);

  // Each tree refills from the provider because the previous tree's build regrouped s.points.
  for (int t = 0; t < num_of_trees_; ++t) {
    // Refill from the provider: every tree is built over the points in frame
    // and row order. The count the caller gave sized the array, so a frame
    // set with more or fewer rows is refused rather than overrun or left
    // with empty entries.
    size_t filled = 0;
    for (int32_t f = 0; f < frames; ++f) {
      const RaxImg* frame = provider_ ? provider_->GetFrame(f) : nullptr;
      if (!frame) return BAD_STATE;
      if (frame->height <= 0) continue;
      const uint8_t* row = FirstRow(frame);
      if (GetRaxImageLineSize(frame) != row_size || !row) return BAD_STATE;
      // Checked before copying, so a frame set with more rows than `total` is refused before it
      // writes past the array.
      if (static_cast<size_t>(frame->height) > total - filled) return BAD_STATE;
      for (int32_t r = 0; r < frame->height; ++r)
        s.points[filled++] = {row + int64_t{r} * frame->stride, f, r};
    }
    if (filled != total) return BAD_STATE;

    tree_roots_[static_cast<size_t>(t)] = std::make_unique<TreeNode>();
    if (total == 0) continue;

    // Depth first, children in branch order, exactly as a recursive build
    // would go: the generator's draws depend on this order.
    std::vector<BuildTask> stack{{tree_roots_[static_cast<size_t>(t)].get(), 0, total}};
    // An explicit stack instead of recursion, so deep trees do not grow the call stack.
    while (!stack.empty()) {
      const BuildTask task = stack.back();
      stack.pop_back();
      TreeNode* node = task.node;
      const size_t count = task.end - task.begin;
      if (branches > max_leaf) return BAD_STATE;
      // A range of at most max_leaf points becomes a leaf holding copies of its entries.
      if (count <= max_leaf) {
        node->ClearChildren();
        node->points.clear();
        node->points.grow_by(s.points.begin() + static_cast<std::ptrdiff_t>(task.begin),
                             s.points.begin() + static_cast<std::ptrdiff_t>(task.end));
        node->points_count.store(static_cast<uint32_t>(count), std::memory_order_release);
        continue;
      }
      if (count < branches) return BAD_ARGS;

      // Centres: uniform draws over the range, a repeated draw drawn again.
      std::vector<DescriptorEntry> centres;
      std::vector<size_t> centre_pos;
      centres.reserve(branches);
      centre_pos.reserve(branches);
      // Terminates because count exceeds max_leaf, which is at least branches, so enough distinct
      // positions exist; with count 200 and 32 branches each draw picks among 200 and repeats are
      // rejected.
      while (centres.size() < branches) {
        const size_t k = static_cast<size_t>(random_engine_() % static_cast<uint64_t>(count));
        if (s.is_centre[task.begin + k]) continue;
        s.is_centre[task.begin + k] = 1;
        centres.push_back(s.points[task.begin + k]);
        centre_pos.push_back(task.begin + k);
      }

      // Assignment: strictly closer wins; equal distances go to the smaller
      // branch, equal sizes to the lower index, so identical descriptors
      // spread evenly instead of piling into one branch.
      std::vector<uint32_t> sizes(branches, 1);
      for (size_t i = task.begin; i < task.end; ++i) s.assignment[i] = branches;
      // Centres go to their own branch, so the loop below skips them and a centre never lands in
      // another branch.
      for (uint32_t b = 0; b < branches; ++b) s.assignment[centre_pos[b]] = b;
      for (size_t i = task.begin; i < task.end; ++i) {
        if (s.assignment[i] != branches) continue;
        const uint8_t* p = s.points[i].descriptor;
        uint32_t best = 0;
        double best_distance = distance_(p, centres[0].descriptor, descriptor_size_);
        for (uint32_t b = 1; b < branches; ++b) {
          const double d = distance_(p, centres[b].descriptor, descriptor_size_);
          // With two identical points at distance 0 from both centres and sizes {1, 1}, the first
          // stays in branch 0 (sizes[0] > sizes[1] is false), giving {2, 1}; the second then goes
          // to branch 1.
          if (d < best_distance || (d == best_distance && sizes[best] > sizes[b])) {
            best = b;
            best_distance = d;
          }
        }
        s.assignment[i] = best;
        ++sizes[best];
      }
      // Cleared so the children's draws start from no marks.
      for (size_t pos : centre_pos) s.is_centre[pos] = 0;

      // Stable regrouping by branch (a counting sort keeps the order within
      // each branch).
      std::vector<size_t> offset(branches + 1, 0);
      // Prefix sums of the sizes: sizes {3, 5} give offsets {0, 3, 8}, the start of each branch
      // within the range.
      for (uint32_t b = 0; b < branches; ++b) offset[b + 1] = offset[b] + sizes[b];
      {
        std::vector<size_t> next(offset.begin(), offset.end() - 1);
        for (size_t i = task.begin; i < task.end; ++i)
          s.sorted[task.begin + next[s.assignment[i]]++] = s.points[i];
        std::copy(s.sorted.begin() + static_cast<std::ptrdiff_t>(task.begin),
                  s.sorted.begin() + static_cast<std::ptrdiff_t>(task.end),
                  s.points.begin() + static_cast<std::ptrdiff_t>(task.begin));
      }

      node->ClearChildren();
      node->children.reserve(branches);
      node->child_centres.reserve(branches);
      for (uint32_t b = 0; b < branches; ++b) node->AddChild(centres[b]);
      node->points.clear();
      node->points_count.store(0, std::memory_order_release);
      // Pushed in reverse so branch 0 is popped first, keeping the depth-first branch order the
      // generator's draws depend on.
      for (uint32_t b = branches; b-- > 0;)
        stack.push_back({node->children[b].get(), task.begin + offset[b],
                         task.begin + offset[b + 1]});
    }
  }
  // Only set once every tree is built; an early return keeps the previous value.
  indexed_descriptors_count_ = static_cast<int32_t>(total);
  return NO_ERRORS;
}

RaxErr DescriptorIndexImpl::RadiusSearch(std::vector<std::vector<int>>& out_frame_ids,
                                         const RaxImg* queries, double radius,
                                         int max_checks) const {
  if (!queries) return BAD_ARGS;
  if (!distance_) return BAD_STATE;
  const uint8_t* first_row = nullptr;
  if (queries->height > 0) {
    const int line = GetRaxImageLineSize(queries);
    if (line < 0) return line;
    if (line != RowSize()) return BAD_ARGS;
    first_row = FirstRow(queries);
    if (!first_row) return BAD_ARGS;
  }
  // With no frames the output is emptied even when queries has rows.
  if (frames_count_.load() == 0) {
    out_frame_ids.clear();
    return NO_ERRORS;
  }
  const uint32_t rows = static_cast<uint32_t>(std::max(0, queries->height));
  // Sized before the parallel loop so each worker writes only its own slots and no vector
  // reallocates under it.
  out_frame_ids.resize(rows);
  if (rows == 0) return NO_ERRORS;
  const int64_t stride = queries->stride;

  tbb::task_arena arena;
  arena.execute([&] {
    tbb::affinity_partitioner partitioner;
    tbb::parallel_for(
        tbb::blocked_range<uint32_t>(0, rows, 1),
        [&](const tbb::blocked_range<uint32_t>& range) {
          // Each range computes its own first row from its start index, so ranges need no shared
          // cursor.
          const uint8_t* row = first_row + int64_t{range.begin()} * stride;
          for (uint32_t parallel_index = range.begin(); parallel_index != range.end();
               ++parallel_index) {
            TreeTraverser traverser(distance_, row, static_cast<int>(parallel_index),
                                    descriptor_size_, max_checks);
            // RAX_CHECK turns a failed traversal or dump into the std::runtime_error described in
            // the header.
            RAX_CHECK(traverser.Traverse(tree_roots_, num_of_trees_));
            RAX_CHECK(traverser.DumpNeighboursFrames(out_frame_ids[parallel_index], -1, radius));
            // The pointer advances only between rows of the range, so no address past the last row
            // is formed.
            if (parallel_index + 1 != range.end()) row += stride;
          }
        },
        partitioner);
  });
  return NO_ERRORS;
}

// ---------------------------------------------------------------------------

DescriptorIndex::DescriptorIndex(DescriptorProviderInterface* provider)
    : impl_(std::make_unique<DescriptorIndexImpl>(provider)) {}

DescriptorIndex::~DescriptorIndex() = default;

RaxErr DescriptorIndex::Configure(int branches, int trees, int max_leaf, int descriptor_size,
                                  int descriptor_type, int distance_type) {
  return impl_->Configure(branches, trees, max_leaf, descriptor_size, descriptor_type,
                          distance_type);
}

RaxErr DescriptorIndex::IndexFrame(int frame_id) { return impl_->IndexFrame(frame_id); }

RaxErr DescriptorIndex::Build(const DescriptorIndex& settings_source, int frames,
                              int descriptors) {
  // Passes the other index's implementation, which may be this one; DescriptorIndexImpl::Build
  // copies the settings before reconfiguring.
  return impl_->Build(*settings_source.impl_, frames, descriptors);
}

// Atomic loads of the counters that Configure, Build and IndexFrame update.
int DescriptorIndex::GetFramesCount() const { return impl_->frames_count_.load(); }
int DescriptorIndex::GetDescriptorsCount() const { return impl_->descriptors_count_.load(); }

RaxErr DescriptorIndex::RadiusSearch(std::vector<std::vector<int>>& out_frame_ids,
                                     const RaxImg* queries, double radius,
                                     int max_checks) const {
  return impl_->RadiusSearch(out_frame_ids, queries, radius, max_checks);
}

}  // namespace indexing
