// Budgeted best-bin-first search of one query over the clustering forest.
#include <algorithm>
#include <limits>

#include "matching/indexing/detail/descriptor_index_impl.h"

namespace indexing {
namespace {

// Both heaps are min-heaps on the distance alone: std::push_heap and
// std::pop_heap with "greater" move a popped hole to the child with the
// smaller distance, the right one when the two are equal. Comparing whole
// items instead would change which of equal candidates comes out first.
// A function object, not a function pointer, so the heap steps inline it.
struct Farther {
  template <typename Item>
  bool operator()(const Item& a, const Item& b) const {
    return a.distance > b.distance;
  }
};

// Room reserved in each heap before a search: enough for the usual budgets
// without sizing a vector from an unlimited one.
constexpr uint32_t kHeapReserve = 512;

}  // namespace

TreeNode::~TreeNode() {
  std::vector<std::unique_ptr<TreeNode>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<TreeNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }
}

TreeTraverser::TreeTraverser(DistanceFunction distance, const uint8_t* query, int query_index,
                             int descriptor_size, int max_checks)
    : distance_(distance),
      query_(query),
      query_index_(query_index),
      descriptor_size_(descriptor_size),
      max_checks_(static_cast<uint32_t>(max_checks)) {
  branch_heap_.reserve(std::min(max_checks_, kHeapReserve));
  result_heap_.reserve(std::min(max_checks_, kHeapReserve));
}

RaxErr TreeTraverser::Traverse(const std::vector<std::unique_ptr<TreeNode>>& roots,
                               int num_of_trees) {
  if (!distance_ || !query_ || num_of_trees < 0 ||
      static_cast<size_t>(num_of_trees) > roots.size())
    return BAD_ARGS;
  for (int t = 0; t < num_of_trees; ++t)
    if (!roots[static_cast<size_t>(t)]) return BAD_STATE;

  for (int t = 0; t < num_of_trees && checks_ < max_checks_; ++t)
    Descend(roots[static_cast<size_t>(t)].get());
  while (checks_ < max_checks_ && !branch_heap_.empty()) {
    std::pop_heap(branch_heap_.begin(), branch_heap_.end(), Farther());
    const TreeNode* node = branch_heap_.back().node;
    branch_heap_.pop_back();
    Descend(node);
  }
  return NO_ERRORS;
}

void TreeTraverser::Descend(const TreeNode* node) {
  while (!node->children.empty()) {
    const auto& children = node->children;
    const auto& centres = node->child_centres;
    ++checks_;
    size_t best = 0;
    double best_distance = distance_(centres[0], query_, descriptor_size_);
    // Children beyond the budget are neither measured nor queued.
    const size_t n = std::min<size_t>(children.size(), max_checks_ - checks_);
    for (size_t i = 1; i < n; ++i) {
      ++checks_;
      const double d = distance_(centres[i], query_, descriptor_size_);
      if (d < best_distance) {
        branch_heap_.push_back({best_distance, children[best].get()});
        best = i;
        best_distance = d;
      } else {
        branch_heap_.push_back({d, children[i].get()});
      }
      std::push_heap(branch_heap_.begin(), branch_heap_.end(), Farther());
    }
    if (checks_ >= max_checks_) return;
    node = children[best].get();
  }
  const uint32_t published = node->points_count.load(std::memory_order_acquire);
  const uint32_t m = std::min(published, max_checks_ - checks_);
  for (uint32_t i = 0; i < m; ++i) {
    ++checks_;
    const DescriptorEntry& entry = node->points[i];
    result_heap_.push_back({distance_(entry.descriptor, query_, descriptor_size_), entry});
    std::push_heap(result_heap_.begin(), result_heap_.end(), Farther());
  }
}

RaxErr TreeTraverser::DumpNeighboursFrames(std::vector<int>& out, int count, double radius) {
  const size_t limit = count < 0 ? result_heap_.size() : static_cast<size_t>(count);
  const double max_distance = radius < 0 ? std::numeric_limits<double>::infinity() : radius;
  out.clear();
  out.reserve(std::min(limit, result_heap_.size()));
  for (size_t taken = 0; taken < limit && !result_heap_.empty(); ++taken) {
    if (result_heap_.front().distance > max_distance) break;
    out.push_back(result_heap_.front().entry.frame_id);
    std::pop_heap(result_heap_.begin(), result_heap_.end(), Farther());
    result_heap_.pop_back();
  }
  // Frame ids are never negative, so their order as signed and as unsigned
  // numbers is the same.
  std::stable_sort(out.begin(), out.end(), [](int a, int b) {
    return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return NO_ERRORS;
}

}  // namespace indexing
