// Readings for the integrator and stopper tests: strings built from text
// (one sure variant per character) or from (code, confidence) cells, and the
// best text of a result.
#pragma once

#include <string>
#include <vector>

#include "tests/support/memory_files.h"
#include "ocr/ocr_types.h"
#include "postprocessor_test_support.h"

namespace integration_test {

using zv_test::Cell;
using zv_test::CodeConfidence;
using zv_test::Pairs;
using zv_test::String;

// One cell per character of the ASCII text, each a single variant.
inline vl::ocr::OcrString Text(const std::string& text, double confidence = 1.0) {
  vl::ocr::OcrString s;
  for (char ch : text)
    s.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{static_cast<uint16_t>(ch), confidence, 0}));
  return s;
}

// The best variant of every cell as UTF-8.
inline std::string Best(const vl::ocr::OcrString& s) { return s.ToUtf8(); }

// A history whose current confidence is `confidence`.
inline vl::ocr::ConfidenceInfo History(double confidence) {
  vl::ocr::ConfidenceInfo info;
  info.AddEntry(vl::ocr::ConfidenceEntry("LineSegmentator", "common", confidence, confidence));
  return info;
}

}  // namespace integration_test
