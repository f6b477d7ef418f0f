// Fixtures shared by the post-processor and dictionary tests: cells built
// from (code, confidence) lists (files in memory and JSON texts come from the
// shared test support).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "tests/support/memory_files.h"

namespace zv_test {

struct CodeConfidence {
  uint16_t code;
  double confidence;
};

inline vl::ocr::OcrCell Cell(const std::vector<CodeConfidence>& variants,
                             vl::rect2<int> rect = vl::rect2<int>()) {
  vl::ocr::OcrCell cell;
  cell.rect = rect;
  for (const CodeConfidence& v : variants)
    cell.variants.push_back(vl::ocr::OcrCellVariant{v.code, v.confidence, 0.0});
  return cell;
}

inline vl::ocr::OcrString String(const std::vector<vl::ocr::OcrCell>& cells) {
  vl::ocr::OcrString string;
  for (const vl::ocr::OcrCell& cell : cells) string.push_back(cell);
  return string;
}

// The variants' codes and confidences, for comparing cells in one line.
inline std::vector<std::pair<uint16_t, double>> Pairs(const vl::ocr::OcrCell& cell) {
  std::vector<std::pair<uint16_t, double>> pairs;
  for (const vl::ocr::OcrCellVariant& v : cell.variants) pairs.emplace_back(v.code, v.confidence);
  return pairs;
}

// Recogniser cells that free themselves: a row for the dictionary searches
// and the word-candidate generator.
class RaxRow {
 public:
  explicit RaxRow(const std::vector<std::vector<CodeConfidence>>& cells) {
    for (const auto& variants : cells) {
      RaxOcrCell cell{nullptr, 0};
      if (!variants.empty()) {
        if (AllocRaxOcrCell(&cell, static_cast<int32_t>(variants.size())) != NO_ERRORS)
          throw std::bad_alloc();
        for (size_t j = 0; j < variants.size(); ++j)
          cell.variants[j] = RaxOcrCellVariant{variants[j].code, variants[j].confidence};
      }
      cells_.push_back(cell);
    }
  }
  ~RaxRow() {
    for (const RaxOcrCell& cell : cells_)
      if (cell.variants != nullptr) FreeRaxOcrCell(&cell);
  }
  RaxRow(const RaxRow&) = delete;
  RaxRow& operator=(const RaxRow&) = delete;

  std::vector<RaxOcrCell>& cells() { return cells_; }
  RaxOcrCell* data() { return cells_.data(); }
  int size() const { return static_cast<int>(cells_.size()); }

 private:
  std::vector<RaxOcrCell> cells_;
};

}  // namespace zv_test
