// Running out of memory inside each class that searches: every allocation
// of a call is made to fail in turn (and all after it), and the call must
// fail with std::bad_alloc or a std::runtime_error and leak nothing (the
// recognition cells of the generator included), until it succeeds.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "field_test_support.h"
#include "tests/support/replaced_new.h"

namespace {

using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrString;

struct Case {
  const char* type;
  const char* settings;
  const char* text;
};

TEST(AllocationFailure, EachSearchingClassFailsCleanly) {
  zv_test::FixedToday today(15, 6, 2024);
  const Case kCases[] = {
      {"date", "{}", "12.03.1985"},
      {"drvlic_date", "{}", "15061990"},
      {"drvlicrus_number", R"({"substitution_weight": 0.8, "wrdgen_depth": 10, "type": 1})",
       "1234567890"},
      {"licence_plate",
       R"({"substitution_weight": 0.8, "wrdgen_depth": 10, "patterns": [{"length": 2,
           "pattern": "99", "alphabets": {"9": ["1", "2"]}}]})",
       "12"},
      {"vin", R"({"substitution_weight": 0.8, "wrdgen_depth": 10})", "1HGCM82633A004352"},
      {"snils_number", R"({"substitution_weight": 0.8, "wrdgen_depth": 10})", "11223344595"},
      {"mykad_number", R"({"wrdgen_depth": 10, "substitution_weight": 0.8})", "900101-14-5678"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    const auto made = zv_test::Make(c.type, c.settings);
    int failures = 0;
    bool succeeded = false;
    for (long allowed = 0; allowed < 10000 && !succeeded; ++allowed) {
      OcrString text = zv_test::Text(c.text);
      ConfidenceInfo info;
      zv_test::g_allocations_allowed = allowed;
      try {
        made->Postprocess(text, info);
        succeeded = true;
      } catch (const std::bad_alloc&) {
        ++failures;
      } catch (const std::runtime_error&) {
        ++failures;  // "Cannot allocate RaxOcrCell", or the generator's own
      }
      zv_test::g_allocations_allowed = -1;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
