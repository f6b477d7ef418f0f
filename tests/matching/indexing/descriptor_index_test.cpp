#include "matching/indexing/descriptor_index.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "matching/indexing/detail/descriptor_index_impl.h"
#include "tests/support/test_image.h"

namespace indexing {

// Reaches the implementation, so tests can look at the trees.
struct DescriptorIndexTestAccess {
  static const DescriptorIndexImpl& Impl(const DescriptorIndex& index) { return *index.impl_; }
  static DescriptorIndexImpl& Mutable(DescriptorIndex& index) { return *index.impl_; }
};

}  // namespace indexing

namespace {

using namespace indexing;
using zv_test::IsStatus;
using zv_test::TestImage;
using FrameLists = std::vector<std::vector<int>>;

constexpr int kUnlimited = -1;  // a budget read as unsigned

int Bytes(int bits) { return (bits + 7) / 8; }

uint32_t ReferenceHamming(const uint8_t* a, const uint8_t* b, int bits) {
  uint32_t n = 0;
  for (int i = 0; i < bits; ++i) {
    const int shift = 7 - i % 8;
    n += ((a[i / 8] >> shift) & 1) != ((b[i / 8] >> shift) & 1);
  }
  return n;
}

// Descriptor rows as a u8 image (one row per descriptor), with padding after
// each row so that row steps are taken from the stride.
TestImage Rows(const std::vector<std::vector<uint8_t>>& rows, int bytes, int pad = 5) {
  TestImage t = TestImage::Filled(TYP_UINT8, bytes, static_cast<int>(rows.size()), 1, pad, 0);
  for (size_t r = 0; r < rows.size(); ++r)
    for (int x = 0; x < bytes; ++x) t.Set<uint8_t>(x, static_cast<int>(r), 0, rows[r][x]);
  return t;
}

std::vector<uint8_t> RandomRow(std::mt19937& gen, int bytes) {
  std::vector<uint8_t> row(static_cast<size_t>(bytes));
  for (auto& b : row) b = static_cast<uint8_t>(gen());
  return row;
}

// A provider with `frame_sizes.size()` frames of random descriptors (a size
// of 0 gives a frame without rows), plus the rows themselves for reference.
struct Frames {
  VectorDescriptorProvider provider;
  std::vector<std::vector<std::vector<uint8_t>>> rows;  // [frame][row]
  int bits = 0;
  int total = 0;

  Frames(int descriptor_bits, const std::vector<int>& frame_sizes, uint32_t seed)
      : bits(descriptor_bits) {
    std::mt19937 gen(seed);
    for (int n : frame_sizes) {
      std::vector<std::vector<uint8_t>> frame;
      for (int i = 0; i < n; ++i) frame.push_back(RandomRow(gen, Bytes(bits)));
      Add(frame);
    }
  }
  void Add(const std::vector<std::vector<uint8_t>>& frame) {
    const TestImage img = Rows(frame, Bytes(bits));
    EXPECT_EQ(provider.AddFrame(&img.img), static_cast<int>(rows.size()));
    rows.push_back(frame);
    total += static_cast<int>(frame.size());
  }
  int count() const { return static_cast<int>(rows.size()); }

  // Queries: near copies of stored rows (a few bits flipped) and random rows.
  std::vector<std::vector<uint8_t>> Queries(int n, uint32_t seed) const {
    std::mt19937 gen(seed);
    std::vector<std::vector<uint8_t>> q;
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> row = RandomRow(gen, Bytes(bits));
      const size_t f = gen() % rows.size();
      if (i % 3 != 0 && !rows[f].empty()) {
        row = rows[f][gen() % rows[f].size()];
        for (int k = 0; k < static_cast<int>(gen() % 12); ++k) {
          const int bit = static_cast<int>(gen() % static_cast<uint32_t>(bits));
          row[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
      }
      q.push_back(row);
    }
    return q;
  }

  // Every frame that holds a descriptor within `radius` of the query.
  std::vector<int> BruteForce(const std::vector<uint8_t>& query, double radius) const {
    std::vector<int> ids;
    for (int f = 0; f < count(); ++f)
      for (const auto& row : rows[f])
        if (radius < 0 || ReferenceHamming(row.data(), query.data(), bits) <= radius) {
          ids.push_back(f);
          break;
        }
    return ids;
  }
};

RaxErr BuildOver(DescriptorIndex& index, Frames& frames, int branches, int trees, int leaf) {
  DescriptorIndex settings(&frames.provider);
  const RaxErr rc = settings.Configure(branches, trees, leaf, frames.bits, TYP_UINT1, DIST_HAMMING);
  if (rc != NO_ERRORS) return rc;
  return index.Build(settings, frames.count(), frames.total);
}

// With an unlimited budget the search visits every node, so it must find
// exactly what a brute-force scan finds, whatever the tree shape; built in
// one pass and grown frame by frame alike.
TEST(DescriptorIndex, UnlimitedBudgetEqualsBruteForce) {
  struct Case {
    const char* name;
    int bits, branches, trees, leaf;
    double radius;
  };
  const Case cases[] = {
      {"256 bits, 2 branches, leaf 2", 256, 2, 1, 2, 40},
      {"256 bits, 4 branches, 3 trees", 256, 4, 3, 5, 60},
      {"256 bits, 32 branches (wider than some nodes)", 256, 32, 2, 32, 60},
      {"250 bits, radius 0", 250, 3, 2, 4, 0},
      {"70 bits, negative radius", 70, 5, 1, 7, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames frames(c.bits, {7, 0, 30, 1, 45, 12, 0, 20}, 11);
    const auto queries = frames.Queries(40, 5);
    const TestImage q = Rows(queries, Bytes(c.bits), 3);

    DescriptorIndex built(&frames.provider);
    ASSERT_RAX_OK(BuildOver(built, frames, c.branches, c.trees, c.leaf));
    DescriptorIndex grown(&frames.provider);
    ASSERT_RAX_OK(grown.Configure(c.branches, c.trees, c.leaf, c.bits, TYP_UINT1, DIST_HAMMING));
    for (int f = 0; f < frames.count(); ++f) ASSERT_RAX_OK(grown.IndexFrame(f));
    EXPECT_EQ(grown.GetFramesCount(), frames.count());
    EXPECT_EQ(grown.GetDescriptorsCount(), frames.total);

    for (const DescriptorIndex* index : {&built, &grown}) {
      FrameLists out;
      ASSERT_RAX_OK(index->RadiusSearch(out, &q.img, c.radius, kUnlimited));
      ASSERT_EQ(out.size(), queries.size());
      for (size_t k = 0; k < queries.size(); ++k)
        EXPECT_EQ(out[k], frames.BruteForce(queries[k], c.radius)) << "query " << k;
    }
  }
}

// Frames indexed one by one into a forest that already has inner nodes go
// down to the nearest leaf and are found like the built ones.
TEST(DescriptorIndex, FramesIndexedAfterABuildAreFound) {
  Frames frames(256, {40, 25, 33}, 3);
  DescriptorIndex index(&frames.provider);
  ASSERT_RAX_OK(BuildOver(index, frames, 3, 2, 4));
  frames.Add(Frames(256, {17}, 77).rows[0]);
  frames.Add({});
  ASSERT_RAX_OK(index.IndexFrame(3));
  ASSERT_RAX_OK(index.IndexFrame(4));
  EXPECT_EQ(index.GetFramesCount(), 5);
  EXPECT_EQ(index.GetDescriptorsCount(), 40 + 25 + 33 + 17);

  const auto queries = frames.Queries(30, 8);
  const TestImage q = Rows(queries, 32);
  FrameLists out;
  ASSERT_RAX_OK(index.RadiusSearch(out, &q.img, 50, kUnlimited));
  for (size_t k = 0; k < queries.size(); ++k)
    EXPECT_EQ(out[k], frames.BruteForce(queries[k], 50)) << "query " << k;
}

// Under a budget each list holds only true hits, a budget of 0 finds
// nothing, and the parallel search gives what one traverser per query gives
// on its own, whatever the number of threads.
TEST(DescriptorIndex, BudgetBoundsTheSearchAndParallelEqualsSequential) {
  Frames frames(256, {50, 60, 70, 80}, 21);
  DescriptorIndex index(&frames.provider);
  ASSERT_RAX_OK(BuildOver(index, frames, 4, 2, 8));
  const auto queries = frames.Queries(64, 9);
  const TestImage q = Rows(queries, 32);
  const DescriptorIndexImpl& impl = DescriptorIndexTestAccess::Impl(index);

  for (int budget : {0, 1, 5, 16, 64}) {
    SCOPED_TRACE(::testing::Message() << "budget " << budget);
    FrameLists out;
    ASSERT_RAX_OK(index.RadiusSearch(out, &q.img, 70, budget));
    FrameLists single;
    tbb::task_arena one(1);
    one.execute([&] { EXPECT_RAX_OK(index.RadiusSearch(single, &q.img, 70, budget)); });
    EXPECT_EQ(single, out);
    for (size_t k = 0; k < queries.size(); ++k) {
      if (budget == 0) {
        EXPECT_TRUE(out[k].empty());
      }
      const std::vector<int> all = frames.BruteForce(queries[k], 70);
      EXPECT_TRUE(std::includes(all.begin(), all.end(), out[k].begin(), out[k].end()));
      TreeTraverser traverser(impl.distance_, queries[k].data(), static_cast<int>(k), 256, budget);
      ASSERT_RAX_OK(traverser.Traverse(impl.tree_roots_, impl.num_of_trees_));
      EXPECT_LE(traverser.checks(), static_cast<uint32_t>(budget));
      std::vector<int> alone;
      ASSERT_RAX_OK(traverser.DumpNeighboursFrames(alone, -1, 70));
      EXPECT_EQ(out[k], alone) << "query " << k;
    }
  }
}

bool SameTree(const TreeNode& a, const TreeNode& b) {
  if (a.centre.descriptor != b.centre.descriptor || a.children.size() != b.children.size() ||
      a.points_count.load() != b.points_count.load())
    return false;
  for (uint32_t i = 0; i < a.points_count.load(); ++i)
    if (a.points[i].descriptor != b.points[i].descriptor ||
        a.points[i].frame_id != b.points[i].frame_id || a.points[i].row != b.points[i].row)
      return false;
  for (size_t i = 0; i < a.children.size(); ++i)
    if (!SameTree(*a.children[i], *b.children[i])) return false;
  return true;
}

// The generator restarts from the same seed at every configuration, so the
// same frames and parameters give the same forest, and so the same answers
// under a small budget, which depend on the tree shape.
TEST(DescriptorIndex, BuildsAreReproducible) {
  Frames frames(256, {100, 0, 150, 120}, 4);
  DescriptorIndex a(&frames.provider), b(&frames.provider);
  ASSERT_RAX_OK(BuildOver(a, frames, 5, 3, 10));
  ASSERT_RAX_OK(BuildOver(b, frames, 5, 3, 10));
  const auto& ta = DescriptorIndexTestAccess::Impl(a).tree_roots_;
  const auto& tb = DescriptorIndexTestAccess::Impl(b).tree_roots_;
  ASSERT_EQ(ta.size(), 3u);
  ASSERT_EQ(tb.size(), 3u);
  for (size_t t = 0; t < 3; ++t) EXPECT_TRUE(SameTree(*ta[t], *tb[t])) << "tree " << t;
  // The trees of one forest differ from each other (the draws go on).
  EXPECT_FALSE(SameTree(*ta[0], *ta[1]));
  // Rebuilding in place (the index as its own settings source) gives the
  // same forest again.
  ASSERT_RAX_OK(a.Build(a, frames.count(), frames.total));
  EXPECT_TRUE(SameTree(*DescriptorIndexTestAccess::Impl(a).tree_roots_[2], *tb[2]));

  const TestImage q = Rows(frames.Queries(50, 2), 32);
  FrameLists ra, rb;
  ASSERT_RAX_OK(a.RadiusSearch(ra, &q.img, 60, 12));
  ASSERT_RAX_OK(b.RadiusSearch(rb, &q.img, 60, 12));
  EXPECT_EQ(ra, rb);
}

// Walks a tree and checks its shape: leaves hold at most `leaf` points, a
// node with children holds none, and the subtrees of one node differ in size
// by at most one. Returns the number of points below the node.
size_t CheckBalancedTree(const TreeNode& node, uint32_t leaf) {
  if (node.children.empty()) {
    EXPECT_LE(node.points_count.load(), leaf);
    return node.points_count.load();
  }
  EXPECT_EQ(node.points_count.load(), 0u);
  std::vector<size_t> sizes;
  for (const auto& child : node.children) sizes.push_back(CheckBalancedTree(*child, leaf));
  const auto [lo, hi] = std::minmax_element(sizes.begin(), sizes.end());
  EXPECT_LE(*hi - *lo, 1u);
  size_t total = 0;
  for (size_t s : sizes) total += s;
  return total;
}

// Identical descriptors are all at distance 0 from every centre: ties go to
// the smallest branch, so they spread evenly and the splitting ends.
TEST(DescriptorIndex, IdenticalDescriptorsSpreadEvenly) {
  std::vector<std::vector<uint8_t>> same(203, std::vector<uint8_t>(32, 0xA5));
  Frames frames(256, {}, 1);
  frames.Add(same);
  frames.Add(same);
  DescriptorIndex index(&frames.provider);
  ASSERT_RAX_OK(BuildOver(index, frames, 3, 2, 5));
  for (const auto& root : DescriptorIndexTestAccess::Impl(index).tree_roots_) {
    ASSERT_FALSE(root->children.empty());
    EXPECT_EQ(CheckBalancedTree(*root, 5), 406u);
  }
  const TestImage q = Rows({same[0]}, 32);
  FrameLists out;
  ASSERT_RAX_OK(index.RadiusSearch(out, &q.img, 0, kUnlimited));
  EXPECT_EQ(out, (FrameLists{{0, 1}}));
}

// A hand-made tree: the root's children have centres at Hamming distances
// 5, 1 and 3 from the query; each child is a leaf. The budget decides which
// centres are measured and which leaf entries are reached.
TEST(TreeTraverser, SpendsTheBudgetBestBinFirst) {
  static const uint8_t query = 0x00;
  static const uint8_t centres[3] = {0x1F, 0x01, 0x07};
  static const uint8_t entries[4] = {0xFF, 0x03, 0x02, 0x0F};
  auto root = std::make_unique<TreeNode>();
  const int leaf_frames[3][2] = {{10, -1}, {11, 12}, {13, -1}};
  int e = 0;
  for (int c = 0; c < 3; ++c) {
    TreeNode* child = root->AddChild(DescriptorEntry{&centres[c], 0, 0});
    for (int f : leaf_frames[c]) {
      if (f < 0) continue;
      child->points.push_back({&entries[e++], f, 0});
      child->points_count.fetch_add(1);
    }
  }
  std::vector<std::unique_ptr<TreeNode>> roots;
  roots.push_back(std::move(root));

  struct Case {
    int budget;
    std::vector<int> want;
    uint32_t checks;
  };
  const Case cases[] = {
      {0, {}, 0},
      {1, {}, 1},                // only the first centre is measured
      {3, {11}, 3},              // two centres, then one entry of the best leaf
      {4, {11}, 4},              // all three centres, one entry
      {5, {11, 12}, 5},          // the best leaf whole
      {6, {11, 12, 13}, 6},      // then the nearer queued branch
      {100, {10, 11, 12, 13}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "budget " << c.budget);
    TreeTraverser traverser(HammingDistance, &query, 0, 8, c.budget);
    ASSERT_RAX_OK(traverser.Traverse(roots, 1));
    EXPECT_EQ(traverser.checks(), c.checks);
    std::vector<int> out{42};
    ASSERT_RAX_OK(traverser.DumpNeighboursFrames(out, -1, -1));
    EXPECT_EQ(out, c.want);
  }
}

// The candidates come out nearest first: a count keeps the nearest ones, a
// radius stops at the first farther one, and repeated frames are merged.
TEST(TreeTraverser, DumpsNearestCandidatesAsSortedUniqueFrames) {
  static const uint8_t query = 0x00;
  static const uint8_t rows[5] = {0x0F, 0x07, 0x03, 0x01, 0x00};  // distances 4..0
  const int frame_of_row[5] = {1, 2, 3, 3, 4};
  auto leaf = std::make_unique<TreeNode>();
  for (int r = 0; r < 5; ++r) leaf->points.push_back({&rows[r], frame_of_row[r], r});
  leaf->points_count = 5;
  std::vector<std::unique_ptr<TreeNode>> roots;
  roots.push_back(std::move(leaf));

  struct Case {
    int count;
    double radius;
    std::vector<int> want;
  };
  const Case cases[] = {
      {-1, -1, {1, 2, 3, 4}}, {2, -1, {3, 4}}, {3, -1, {3, 4}}, {4, -1, {2, 3, 4}},
      {-1, 2, {3, 4}},        {-1, 0, {4}},    {-1, 3.5, {2, 3, 4}}, {0, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "count " << c.count << " radius " << c.radius);
    TreeTraverser traverser(HammingDistance, &query, 0, 8, -1);
    ASSERT_RAX_OK(traverser.Traverse(roots, 1));
    std::vector<int> out{7, 7};
    ASSERT_RAX_OK(traverser.DumpNeighboursFrames(out, c.count, c.radius));
    EXPECT_EQ(out, c.want);
  }
}

TEST(TreeTraverser, RefusesMissingTreesAndQueries) {
  static const uint8_t query = 0;
  std::vector<std::unique_ptr<TreeNode>> roots;
  roots.push_back(std::make_unique<TreeNode>());
  roots.push_back(nullptr);
  EXPECT_THAT(TreeTraverser(HammingDistance, &query, 0, 8, 5).Traverse(roots, 3),
              IsStatus(BAD_ARGS));
  EXPECT_THAT(TreeTraverser(HammingDistance, &query, 0, 8, 5).Traverse(roots, -1),
              IsStatus(BAD_ARGS));
  EXPECT_THAT(TreeTraverser(HammingDistance, nullptr, 0, 8, 5).Traverse(roots, 1),
              IsStatus(BAD_ARGS));
  EXPECT_THAT(TreeTraverser(nullptr, &query, 0, 8, 5).Traverse(roots, 1), IsStatus(BAD_ARGS));
  EXPECT_THAT(TreeTraverser(HammingDistance, &query, 0, 8, 5).Traverse(roots, 2),
              IsStatus(BAD_STATE));
  EXPECT_RAX_OK(TreeTraverser(HammingDistance, &query, 0, 8, 5).Traverse(roots, 1));
}

TEST(DescriptorIndex, SearchWithoutFramesOrRows) {
  Frames frames(256, {}, 1);
  DescriptorIndex index(&frames.provider);
  ASSERT_RAX_OK(index.Configure(4, 2, 8, 256, TYP_UINT1, DIST_HAMMING));
  const TestImage q = Rows(frames.Queries(0, 1), 32);
  const TestImage q3 = Rows({std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2)}, 32);

  // No frames: the outer list is emptied, not filled with empty lists.
  FrameLists out{{1}, {2}, {3}};
  ASSERT_RAX_OK(index.RadiusSearch(out, &q3.img, 10, 256));
  EXPECT_TRUE(out.empty());

  // A frame without rows is counted and adds nothing; a query image
  // without rows gives an empty outer list.
  frames.Add({});
  ASSERT_RAX_OK(index.IndexFrame(0));
  EXPECT_EQ(index.GetFramesCount(), 1);
  EXPECT_EQ(index.GetDescriptorsCount(), 0);
  out = {{1}};
  ASSERT_RAX_OK(index.RadiusSearch(out, &q.img, 10, 256));
  EXPECT_TRUE(out.empty());
  ASSERT_RAX_OK(index.RadiusSearch(out, &q3.img, -1, 256));
  EXPECT_EQ(out, (FrameLists{{}, {}}));
}

TEST(DescriptorIndex, ConfigureRefusalsChangeNothing) {
  Frames frames(256, {20, 30}, 6);
  DescriptorIndex index(&frames.provider);
  ASSERT_RAX_OK(index.Configure(4, 2, 8, 256, TYP_UINT1, DIST_HAMMING));
  ASSERT_RAX_OK(index.IndexFrame(0));
  ASSERT_RAX_OK(index.IndexFrame(1));
  const TestImage q = Rows(frames.Queries(10, 3), 32);
  FrameLists before;
  ASSERT_RAX_OK(index.RadiusSearch(before, &q.img, 60, kUnlimited));

  struct Case {
    const char* name;
    int branches, trees, leaf, size, type, distance;
    RaxErr want;
  };
  const Case cases[] = {
      {"leaf below branches", 8, 2, 7, 256, TYP_UINT1, DIST_HAMMING, BAD_ARGS},
      {"negative branches (huge unsigned)", -2, 2, 8, 256, TYP_UINT1, DIST_HAMMING, BAD_ARGS},
      {"one branch", 1, 2, 8, 256, TYP_UINT1, DIST_HAMMING, BAD_ARGS},
      {"no branches", 0, 2, 8, 256, TYP_UINT1, DIST_HAMMING, BAD_ARGS},
      {"negative trees", 4, -1, 8, 256, TYP_UINT1, DIST_HAMMING, BAD_ARGS},
      {"negative leaf", 4, 2, -1, 256, TYP_UINT1, DIST_HAMMING, BAD_ARGS},
      {"negative size", 4, 2, 8, -256, TYP_UINT1, DIST_HAMMING, BAD_ARGS},
      {"row beyond 32 bits", 4, 2, 8, 1 << 30, TYP_REAL64, DIST_HAMMING, BAD_ARGS},
      {"real32 with distance 3", 4, 2, 8, 16, TYP_REAL32, 3, NOT_SUPPORTED},
      {"uint8 descriptors", 4, 2, 8, 32, TYP_UINT8, DIST_HAMMING, NOT_SUPPORTED},
      {"leaf check first", 8, 2, 7, 16, TYP_REAL32, 3, BAD_ARGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(index.Configure(c.branches, c.trees, c.leaf, c.size, c.type, c.distance),
                IsStatus(c.want));
    EXPECT_EQ(index.GetFramesCount(), 2);
    EXPECT_EQ(index.GetDescriptorsCount(), 50);
    FrameLists after;
    ASSERT_RAX_OK(index.RadiusSearch(after, &q.img, 60, kUnlimited));
    EXPECT_EQ(after, before);
  }
  // A successful configuration starts again from nothing.
  ASSERT_RAX_OK(index.Configure(2, 1, 2, 16, TYP_REAL32, DIST_EUCLIDEAN));
  EXPECT_EQ(index.GetFramesCount(), 0);
  EXPECT_EQ(index.GetDescriptorsCount(), 0);
}

TEST(DescriptorIndex, FrameAndQueryRefusals) {
  Frames frames(256, {5}, 6);
  frames.Add({});
  // A frame of 31-byte rows, and one whose rows cannot be read.
  const TestImage narrow = Rows({std::vector<uint8_t>(31, 0)}, 31);
  ASSERT_EQ(frames.provider.AddFrame(&narrow.img), 2);
  DescriptorIndex index(&frames.provider);

  // Before configuration nothing is served.
  const TestImage q = Rows({std::vector<uint8_t>(32, 0)}, 32);
  FrameLists out{{9}};
  EXPECT_THAT(index.IndexFrame(0), IsStatus(BAD_STATE));
  EXPECT_THAT(index.RadiusSearch(out, &q.img, 1, 10), IsStatus(BAD_STATE));

  ASSERT_RAX_OK(index.Configure(4, 2, 8, 256, TYP_UINT1, DIST_HAMMING));
  EXPECT_THAT(index.IndexFrame(2), IsStatus(BAD_ARGS));  // row length differs
  EXPECT_THAT(index.IndexFrame(3), IsStatus(BAD_ARGS));  // no such frame
  EXPECT_THAT(index.IndexFrame(-1), IsStatus(BAD_ARGS));
  EXPECT_EQ(index.GetFramesCount(), 0);
  EXPECT_EQ(index.GetDescriptorsCount(), 0);
  ASSERT_RAX_OK(index.IndexFrame(0));

  // Queries of the wrong row length or none at all leave the output alone.
  const TestImage wide = Rows({std::vector<uint8_t>(33, 0)}, 33);
  RaxImg broken = q.img;
  broken.depth = 3;  // no such element size
  out = {{9}};
  EXPECT_THAT(index.RadiusSearch(out, &narrow.img, 1, 10), IsStatus(BAD_ARGS));
  EXPECT_THAT(index.RadiusSearch(out, &wide.img, 1, 10), IsStatus(BAD_ARGS));
  EXPECT_THAT(index.RadiusSearch(out, nullptr, 1, 10), IsStatus(BAD_ARGS));
  EXPECT_THAT(index.RadiusSearch(out, &broken, 1, 10), IsStatus(BAD_ARGS));
  EXPECT_EQ(out, (FrameLists{{9}}));
}

TEST(DescriptorIndex, BuildRefusals) {
  Frames frames(256, {10, 12}, 6);
  const TestImage narrow = Rows({std::vector<uint8_t>(31, 0)}, 31);
  DescriptorIndex settings(&frames.provider);
  ASSERT_RAX_OK(settings.Configure(3, 2, 4, 256, TYP_UINT1, DIST_HAMMING));
  const TestImage q = Rows({frames.rows[0][0]}, 32);

  struct Case {
    const char* name;
    int frames, descriptors;
    RaxErr want;
  };
  const Case cases[] = {
      {"negative frames", -1, 0, BAD_ARGS},
      {"negative descriptors", 2, -1, BAD_ARGS},
      {"fewer descriptors than rows", 2, 21, BAD_STATE},
      {"more descriptors than rows", 2, 23, BAD_STATE},
      {"more frames than the provider has", 3, 22, BAD_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DescriptorIndex index(&frames.provider);
    EXPECT_THAT(index.Build(settings, c.frames, c.descriptors), IsStatus(c.want));
  }
  // A frame of another row length among the frames: the forest stays empty
  // leaves, so nothing is found.
  ASSERT_EQ(frames.provider.AddFrame(&narrow.img), 2);
  DescriptorIndex index(&frames.provider);
  EXPECT_THAT(index.Build(settings, 3, 23), IsStatus(BAD_STATE));
  FrameLists out;
  ASSERT_RAX_OK(index.RadiusSearch(out, &q.img, -1, kUnlimited));
  EXPECT_EQ(out, (FrameLists{{}}));
  // Without it the same index builds and finds the frame.
  ASSERT_RAX_OK(index.Build(settings, 2, 22));
  ASSERT_RAX_OK(index.RadiusSearch(out, &q.img, 0, kUnlimited));
  EXPECT_EQ(out, (FrameLists{{0}}));
}

// A step that fails inside the parallel search leaves RadiusSearch as the
// check-and-throw error quoting the failed call. A search over a forest with
// a root missing is the one way to make a traversal fail.
TEST(DescriptorIndex, FailedTraversalThrowsFromTheParallelSearch) {
  Frames frames(256, {10}, 6);
  DescriptorIndex index(&frames.provider);
  ASSERT_RAX_OK(BuildOver(index, frames, 3, 2, 4));
  DescriptorIndexTestAccess::Mutable(index).tree_roots_[1].reset();
  const TestImage q = Rows(frames.Queries(20, 1), 32);
  FrameLists out;
  try {
    index.RadiusSearch(out, &q.img, 10, 256);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("Call of [traverser.Traverse(tree_roots_, num_of_trees_)] from [", 0), 0u)
        << what;
    EXPECT_NE(what.find("indexing::DescriptorIndexImpl::RadiusSearch"), std::string::npos) << what;
    EXPECT_NE(what.find("failed with error BAD_STATE"), std::string::npos) << what;
  }
}

TEST(VectorDescriptorProvider, OwnsCopiesAndKeepsFailedSlots) {
  VectorDescriptorProvider provider;
  TestImage src = Rows({{1, 2, 3}, {4, 5, 6}}, 3, 4);
  ASSERT_EQ(provider.AddFrame(&src.img), 0);
  src.Set<uint8_t>(0, 0, 0, 99);  // the provider holds its own copy
  const RaxImg* f0 = provider.GetFrame(0);
  ASSERT_NE(f0, nullptr);
  EXPECT_EQ(f0->width, 3);
  EXPECT_EQ(f0->height, 2);
  EXPECT_EQ(f0->pScan0[0], 1);
  EXPECT_EQ(f0->pScan0[f0->stride + 2], 6);

  RaxImg unreadable = src.img;
  unreadable.pScan0 = nullptr;  // a header that clones but cannot be copied
  EXPECT_EQ(provider.AddFrame(nullptr), -1);
  EXPECT_EQ(provider.AddFrame(&unreadable), -2);
  ASSERT_EQ(provider.AddFrame(&src.img), 3);  // the failed slots stay
  ASSERT_NE(provider.GetFrame(1), nullptr);
  EXPECT_EQ(provider.GetFrame(1)->pScan0, nullptr);
  EXPECT_EQ(provider.GetFrame(4), nullptr);
  EXPECT_EQ(provider.GetFrame(-1), nullptr);

  provider.Resize(6);
  ASSERT_NE(provider.GetFrame(5), nullptr);
  EXPECT_EQ(provider.GetFrame(5)->height, 0);
  provider.Resize(2);  // never shrinks
  EXPECT_NE(provider.GetFrame(5), nullptr);
  EXPECT_EQ(provider.GetFrame(6), nullptr);
}

// Real-valued descriptors: sum of absolute differences under DIST_HAMMING,
// Euclidean distance under DIST_EUCLIDEAN, both against a direct scan.
TEST(DescriptorIndex, RealDescriptorsEqualBruteForce) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const int size = 6;
  std::vector<std::vector<float>> stored;
  VectorDescriptorProvider provider;
  for (int f = 0; f < 5; ++f) {
    TestImage img = TestImage::Filled(TYP_REAL32, size, 9, 1, 4, 0);
    for (int r = 0; r < 9; ++r) {
      std::vector<float> row(size);
      for (int i = 0; i < size; ++i) img.Set<float>(i, r, 0, row[i] = value(gen));
      stored.push_back(row);
    }
    ASSERT_EQ(provider.AddFrame(&img.img), f);
  }
  TestImage q = TestImage::Filled(TYP_REAL32, size, 12, 1, 0, 0);
  std::vector<std::vector<float>> queries;
  for (int r = 0; r < 12; ++r) {
    std::vector<float> row = stored[static_cast<size_t>(gen() % stored.size())];
    for (auto& v : row) v += value(gen) * 0.2f;
    for (int i = 0; i < size; ++i) q.Set<float>(i, r, 0, row[i]);
    queries.push_back(row);
  }
  for (int distance : {DIST_HAMMING, DIST_EUCLIDEAN}) {
    SCOPED_TRACE(distance);
    const double radius = distance == DIST_HAMMING ? 0.8 : 0.4;
    DescriptorIndex settings(&provider), index(&provider);
    ASSERT_RAX_OK(settings.Configure(3, 2, 4, size, TYP_REAL32, distance));
    ASSERT_RAX_OK(index.Build(settings, 5, 45));
    FrameLists out;
    ASSERT_RAX_OK(index.RadiusSearch(out, &q.img, radius, kUnlimited));
    for (size_t k = 0; k < queries.size(); ++k) {
      std::set<int> want;
      for (size_t s = 0; s < stored.size(); ++s) {
        double acc = 0;
        for (int i = 0; i < size; ++i) {
          const double d = static_cast<double>(stored[s][i]) - queries[k][i];
          acc += distance == DIST_HAMMING ? std::fabs(d) : d * d;
        }
        if ((distance == DIST_HAMMING ? acc : std::sqrt(acc)) <= radius)
          want.insert(static_cast<int>(s / 9));
      }
      EXPECT_EQ(out[k], std::vector<int>(want.begin(), want.end())) << "query " << k;
    }
  }
}

}  // namespace
