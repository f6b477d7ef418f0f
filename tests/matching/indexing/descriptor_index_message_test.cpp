#include "matching/indexing/descriptor_index.pb.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "matching/indexing/descriptor_index.h"

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// The defaults of the scalar fields; those of the tree parameters are the
// index's own defaults.
TEST(DescriptorIndexMessage, Defaults) {
  const pb::DescriptorIndex m;
  EXPECT_EQ(m.tree_data_size(), 0);
  EXPECT_EQ(m.number_of_branches(), 32);
  EXPECT_EQ(m.number_of_trees(), 4);
  EXPECT_EQ(m.descriptor_bytes(), 32);
  EXPECT_EQ(m.max_leaf_size(), 128);
  EXPECT_EQ(m.descriptor_type(), TYP_UINT1);
  EXPECT_EQ(m.distance_type(), indexing::DIST_HAMMING);
  EXPECT_EQ(m.search_radius(), 2.0);
  EXPECT_EQ(m.frames_count(), 0);
  EXPECT_EQ(m.descriptors_count(), 0);
  EXPECT_EQ(m.format_version(), 1);
  EXPECT_EQ(m.SerializeAsString(), "");
}

// Field 1 is packed and written first; only set fields are written, in
// number order; a negative int32 takes ten bytes.
TEST(DescriptorIndexMessage, WireLayout) {
  pb::DescriptorIndex m;
  m.set_format_version(1);  // set to its default: still written
  m.set_search_radius(0.5);
  m.add_tree_data(1);
  m.add_tree_data(-1);
  m.set_number_of_trees(7);
  const std::string want =
      Bytes({0x0A, 11, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,  //
             0x18, 7,                                                                    //
             0x41, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F,                                         //
             0x58, 1});
  EXPECT_EQ(m.SerializeAsString(), want);
}

// Parsing accepts field 1 unpacked as well and skips unknown fields.
TEST(DescriptorIndexMessage, ParsesUnpackedTreeDataAndSkipsUnknownFields) {
  pb::DescriptorIndex m;
  ASSERT_TRUE(m.ParseFromString(Bytes({0x08, 5, 0xA0, 0x01, 9, 0x08, 6, 0x10, 3})));
  ASSERT_EQ(m.tree_data_size(), 2);
  EXPECT_EQ(m.tree_data(0), 5);
  EXPECT_EQ(m.tree_data(1), 6);
  EXPECT_EQ(m.number_of_branches(), 3);
  EXPECT_FALSE(m.has_number_of_trees());
}

}  // namespace
