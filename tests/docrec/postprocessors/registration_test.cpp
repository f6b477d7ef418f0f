// Names no post-processor class: every type must be found by the factories
// alone, which only a whole-archive link of the module guarantees.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ocr/deshearer.h"
#include "ocr/ocr_engine.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

using zv_test::Json;
using zv_test::MemoryFolder;

// Minimal settings that configure each of the fourteen types of the family.
const std::map<std::string, std::string>& Settings() {
  // Keys are post-processor type names and values are the JSON text of each one's "settings"
  // object. Because this is a std::map, the loop below visits the types in alphabetical order.
  // Nested post-processors are given either inline as {"type": "dummy"} or by the path
  // "dummy.json".
  static const std::map<std::string, std::string> settings = {
      {"date", "{}"},
      {"drvlic_date", "{}"},
      {"drvlic_name",
       R"({"name_postprocessor": "dummy.json", "patronymic_postprocessor": "dummy.json",
           "field_name": "f", "name_field_alias": "n", "patronymic_field_alias": "p"})"},
      {"drvlicrus_number", R"({"substitution_weight": 0.8, "wrdgen_depth": 10, "type": 3})"},
      {"gbr_drivelic_bplace_and_bdate",
       R"({"birth_date_postprocessor": {"type": "dummy"},
           "birth_place_postprocessor": {"type": "dummy"}, "field_name": "f",
           "birth_date_alias": "d", "birth_place_alias": "p"})"},
      {"licence_plate", R"({"substitution_weight": 0.8, "wrdgen_depth": 10, "patterns": []})"},
      {"mykad_number", R"({"wrdgen_depth": 10, "substitution_weight": 0.8})"},
      {"rus_passport_biometric_authority",
       R"({"letters_postprocessor": {"type": "dummy"}, "digits_postprocessor": {"type": "dummy"}})"},
      {"rus_passport_biometric_birth_place", "{}"},
      {"rus_passport_biometric_gender",
       R"({"field_name_alias": "g", "field_name_mrz_alias": "m", "substitution_weight": 0.8})"},
      {"rus_passport_biometric_number",
       R"({"field_name_alias": "n", "field_name_mrz_alias": "m", "substitution_weight": 0.8,
           "alphabet_postprocessor": {"type": "dummy"}})"},
      {"rus_passport_biometric_surname",
       R"({"field_name": "s", "multisequence_surname_postprocessor": {"type": "dummy"}})"},
      {"snils_number", R"({"substitution_weight": 0.8, "wrdgen_depth": 10})"},
      {"vin", R"({"substitution_weight": 0.8, "wrdgen_depth": 10})"},
  };
  // Every call returns the same function-local static map, so it is built only once.
  return settings;
}

TEST(FieldPostprocessorRegistration, EveryTypeCreatesByName) {
  // The only file that any settings refer to by path is cfg/dummy.json, which drvlic_name uses.
  // folder.path is the base against which that relative name is resolved.
  MemoryFolder folder({{"cfg/dummy.json", R"({"type": "dummy"})"}}, "cfg");
  // Checking the size up front means that a dropped entry fails the test instead of silently
  // shortening the loop.
  ASSERT_EQ(Settings().size(), 14u);
  for (const auto& type : Settings()) {
    SCOPED_TRACE(type.first);
    // For "vin" this builds {"type": "vin", "settings": {"substitution_weight": 0.8,
    // "wrdgen_depth": 10}}.
    Json node(R"({"type": ")" + type.first + R"(", "settings": )" + type.second + "}");
    const std::unique_ptr<vl::ocr::Postprocessor> made =
        vl::ocr::CreatePostprocessor(node.Root(), folder.path);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Type(), type.first);
    // The registry must hold exactly one prototype under the name, and that prototype must report
    // the same type.
    ASSERT_EQ(vl::ocr::PostprocessorRegistry::Instance().count(type.first), 1u);
    EXPECT_EQ(vl::ocr::PostprocessorRegistry::Instance().at(type.first)->Type(), type.first);
  }
}

TEST(FieldPostprocessorRegistration, EnginesOfTheFamilyTableResolve) {
  // The deshearer engines "common" and "dummy" and the OCR engine "sequence" must also be found
  // through their registries by name.
  for (const char* type : {"common", "dummy"}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(vl::ocr::tr::DeshearerEngineRegistry::Instance().count(type), 1u);
    EXPECT_EQ(vl::ocr::tr::DeshearerEngineRegistry::Instance().at(type)->Type(), type);
  }
  ASSERT_EQ(vl::ocr::OcrEngineRegistry::Instance().count("sequence"), 1u);
  EXPECT_EQ(vl::ocr::OcrEngineRegistry::Instance().at("sequence")->Type(), "sequence");
}

TEST(FieldPostprocessorRegistration, UnknownTypeIsRefused) {
  // "drvlic_dates" differs from the registered "drvlic_date" only by its trailing s. The factory
  // throws a runtime_error with this exact message rather than returning null.
  Json node(R"({"type": "drvlic_dates"})");
  EXPECT_EQ(zv_test::ErrorOf<std::runtime_error>(
                [&] { vl::ocr::CreatePostprocessor(node.Root(), zv_test::Files({})); }),
            "Postprocessor drvlic_dates is not registered");
}

}  // namespace
