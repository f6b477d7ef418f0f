// Fixtures of the field post-processor tests: texts built from UTF-8 (one
// certain cell per character) or from per-cell variant tables, creation by
// type name from JSON, a fixed calendar clock, and the last verdict of a
// history in one comparable value.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "docrec/postprocessors/field_postprocessor.h"
#include "foundation/text_encoding.h"
#include "ocr/postprocessor.h"
#include "tests/ocr/postprocessor_test_support.h"
#include "tests/support/memory_files.h"

namespace zv_test {

// One cell per UTF-16 unit of the text, each a single variant of
// confidence 1.0 (a "certain" cell), with a nonzero rectangle so that a
// rewrite shows in it.
inline vl::ocr::OcrString Text(const std::string& utf8) {
  vl::ocr::OcrString text;
  for (const uint16_t unit : Utf8ToUtf16(utf8))
    text.push_back(Cell({{unit, 1.0}}, vl::rect2<int>(1, 2, 3, 4)));
  return text;
}

// The text's cells, with cell `index` replaced by the given variants.
inline vl::ocr::OcrString TextWith(const std::string& utf8, size_t index,
                                   const std::vector<CodeConfidence>& variants) {
  vl::ocr::OcrString text = Text(utf8);
  text.cells[index] = Cell(variants, vl::rect2<int>(1, 2, 3, 4));
  return text;
}

// The best reading as UTF-8.
inline std::string Best(const vl::ocr::OcrString& text) { return text.ToUtf8(); }

// The last entry of a history, compared as a whole.
struct Verdict {
  std::string family, type;
  double value, confidence;
  bool operator==(const Verdict& o) const {
    return family == o.family && type == o.type && value == o.value &&
           confidence == o.confidence;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Verdict& v) {
  return os << "(" << v.family << ", " << v.type << ", " << v.value << ", " << v.confidence
            << ")";
}
inline Verdict Last(const vl::ocr::ConfidenceInfo& info) {
  const vl::ocr::ConfidenceEntry& e = info.GetLastEntry();
  return Verdict{e.family, e.type, e.value, e.confidence};
}
inline Verdict Accepted(const std::string& type, double confidence = 1.0) {
  return Verdict{"Postprocessor", type, 1.0, confidence};
}
inline Verdict Rejected(const std::string& type) { return Verdict{"Postprocessor", type, 0.0, 0.0}; }

inline bool IsAccepted(const vl::ocr::OcrString& text) {
  return (text.attributes & vl::ocr::OcrString::accepted) != 0;
}

// Creates {"type": type, "settings": settings} through the registry, with
// an empty in-memory folder as base unless one is given.
inline std::unique_ptr<vl::ocr::Postprocessor> Make(
    const std::string& type, const std::string& settings,
    const vl::utils::FilePath& base = Files({})) {
  Json node("{\"type\": \"" + type + "\", \"settings\": " + settings + "}");
  return vl::ocr::CreatePostprocessor(node.Root(), base);
}

// "test_verdict", a nested post-processor for the classes that own others:
// appends ("Postprocessor", "test_verdict", 1.0, "confidence") and sets
// the acceptance bit when "accept" is true; the text is left as it is.
class VerdictPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  std::string Type() const override { return "test_verdict"; }
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override {
    info.AddEntry(vl::ocr::ConfidenceEntry("Postprocessor", Type(), 1.0, confidence_));
    if (accept_) text.attributes |= vl::ocr::OcrString::accepted;
  }
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath&) const override {
    auto made = std::make_unique<VerdictPostprocessor>();
    made->confidence_ = settings["confidence"].GetDoubleOrDefault(1.0);
    made->accept_ = settings["accept"].GetBoolOrDefault(false);
    return made;
  }

 private:
  double confidence_ = 1.0;
  bool accept_ = false;
};
inline const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, VerdictPostprocessor>
    kRegisterVerdictPostprocessor;

// The JSON of a nested "test_verdict".
inline std::string VerdictJson(double confidence, bool accept = false) {
  return R"({"type": "test_verdict", "settings": {"confidence": )" + std::to_string(confidence) +
         R"(, "accept": )" + (accept ? "true" : "false") + "}}";
}

// Fixes Today() for the life of the object.
class FixedToday {
 public:
  FixedToday(int day, int month, int year) {
    const zorvek_internal::DayMonthYear today{day, month, year};
    zorvek_internal::SetTodayProvider([today] { return today; });
  }
  ~FixedToday() { zorvek_internal::SetTodayProvider(nullptr); }
  FixedToday(const FixedToday&) = delete;
  FixedToday& operator=(const FixedToday&) = delete;
};

}  // namespace zv_test
