// Both passport post-processors are found by name through the registry
// alone: this binary names neither class, so only the whole-archive link of
// the passport library keeps their registrations.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/text_encoding.h"
#include "ocr/postprocessor.h"
#include "tests/ocr/postprocessor_test_support.h"
#include "tests/support/memory_files.h"

namespace {

TEST(PassportPostprocessors, CreatedFromFilesByName) {
  // The in-memory folder holds both configurations under "cfg". Each file's "type" string is the
  // name the registry resolves. For birthplace, only word endings and abbreviation normalization
  // are turned on.
  zv_test::MemoryFolder folder(
      {{"cfg/authority.json",
        R"({"type": "psp_authority", "settings": {"enabled": true,
            "codes_database": {"770-015": {"ТП УФМС РОССИИ": 0}}}})"},
       {"cfg/birthplace.json",
        R"({"type": "psp_birthplace", "settings": {
            "digits_postprocessing": {"enabled": false},
            "wordendings_postprocessing": {"enabled": true, "substitution_weight": 0.9},
            "commonwords_postprocessing": {"enabled": false},
            "city_postprocessing": {"enabled": false},
            "areas_postprocessing": {"enabled": false},
            "abbreviation_normalization_enabled": true}})"}},
      "cfg");

  auto authority = vl::ocr::CreatePostprocessorFromFile(folder.path.WithPath("cfg/authority.json"));
  ASSERT_NE(authority, nullptr);
  EXPECT_EQ(authority->Type(), "psp_authority");
  vl::ocr::OcrFieldCollection fields;
  fields.GetField("authority").text = zv_test::String({});
  fields.GetField("authority_code").text = zv_test::String({});
  // The last word is misspelled with the digit zero in place of "О". The test expects it to be
  // matched against the database entry for code 770-015, which restores the listed name, while the
  // code loses its hyphen.
  for (uint16_t c : Utf8ToUtf16("ТП УФМС Р0ССИИ"))
    fields.GetField("authority").text.push_back(zv_test::Cell({{c, 0.9}}));
  for (char c : std::string("770-015"))
    fields.GetField("authority_code").text.push_back(zv_test::Cell({{uint16_t(c), 0.9}}));
  authority->Postprocess(fields);
  EXPECT_EQ(fields.GetField("authority").text.ToUtf8(), "ТП УФМС РОССИИ");
  EXPECT_EQ(fields.GetField("authority_code").text.ToUtf8(), "770015");

  auto birthplace =
      vl::ocr::CreatePostprocessorFromFile(folder.path.WithPath("cfg/birthplace.json"));
  ASSERT_NE(birthplace, nullptr);
  EXPECT_EQ(birthplace->Type(), "psp_birthplace");
  vl::ocr::OcrString place;
  // "С.ЮЖНОИ" checks two steps at once: a space is inserted after the dot, and the final "И"
  // becomes "Й".
  for (uint16_t c : Utf8ToUtf16("С.ЮЖНОИ")) place.push_back(zv_test::Cell({{c, 1.0}}));
  birthplace->Postprocess(place);
  EXPECT_EQ(place.ToUtf8(), "С. ЮЖНОЙ");
}

}  // namespace
