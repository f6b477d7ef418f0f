// The MRZ post-processor types are found through the registry alone: this
// binary names none of their classes, so only whole-archive linking of the
// module brings their registrations in.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "mrz_processor_config.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

// Creates one post-processor from each instance file of the shared configuration, served from an
// in-memory folder. It checks that the set of types produced equals kTypes, and that each type has
// exactly one registry entry whose Type() matches its key.
TEST(MrzPostprocessorTypes, EveryTypeIsCreatedByName) {
  const std::set<std::string> kTypes = {"composite_cd",
                                        "filler",
                                        "name",
                                        "new_alphabet",
                                        "wrdgen_country",
                                        "wrdgen_date",
                                        "wrdgen_doccode",
                                        "wrdgen_docnumber",
                                        "wrdgen_name_cnis",
                                        "wrdgen_optdata",
                                        "wrdgen_optdata_m3z"};
  std::map<std::string, std::string> files;
  for (const auto& file : mrz_test::ProcessorConfiguration())
    files["cfg/" + file.first] = file.second;
  const zv_test::MemoryFolder folder(files, "cfg");

  std::set<std::string> created;
  for (const auto& instance : mrz_test::ProcessorInstanceFiles()) {
    SCOPED_TRACE(instance.first);
    const auto pp =
        vl::ocr::CreatePostprocessorFromFile(JoinFilePath(folder.path, "post/" + instance.second));
    ASSERT_NE(pp, nullptr);
    // Several instances share a file or a type, so the 27 instances collapse into a set of 11
    // distinct type names.
    created.insert(pp->Type());
  }
  EXPECT_EQ(created, kTypes);
  for (const std::string& type : kTypes) {
    const auto& registry = vl::ocr::PostprocessorRegistry::Instance();
    ASSERT_EQ(registry.count(type), 1u) << type;
    EXPECT_EQ(registry.at(type)->Type(), type);
  }
}

}  // namespace
