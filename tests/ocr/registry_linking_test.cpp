// Names nothing but the factory: the registered types are found only if the
// static library that holds them was linked whole.
#include "tests/ocr/plugins/gizmo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RegistryLinking, TypesInAStaticLibraryRegisterThemselves) {
  const auto& map = gizmo::GizmoRegistry::Instance();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, "lever");
  EXPECT_EQ(map.rbegin()->first, "spring");

  const struct {
    const char* json;
    const char* type;
    const char* description;
  } kCases[] = {
      {R"({"type": "spring", "settings": {"turns": 12}})", "spring", "spring of 12 turns"},
      {R"({"type": "lever", "settings": {"length": 2.5}})", "lever", "lever of 2.500000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    vl::yajl::Document doc;
    doc.Parse(c.json);
    const std::unique_ptr<gizmo::Gizmo> made = gizmo::CreateGizmo(doc.GetRoot());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Type(), c.type);
    EXPECT_EQ(made->Describe(), c.description);
  }
}

}  // namespace
