// Recogniser cells built in code for the card reader tests.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "charrec/rax_ocr_cell.h"

namespace card_test {

using Variants = std::vector<std::pair<wchar_t, double>>;

// Owns a list of recogniser cells, each with the given variants in order;
// a cell given no variants gets none (null array, count 0).
class Cells {
 public:
  explicit Cells(const std::vector<Variants>& cells) {
    for (const Variants& v : cells) {
      RaxOcrCell cell{};
      if (!v.empty()) {
        if (AllocRaxOcrCell(&cell, static_cast<int32_t>(v.size())) < 0)
          throw std::runtime_error("cell allocation failed");
        for (size_t k = 0; k < v.size(); ++k)
          cell.variants[k] = {static_cast<uint16_t>(v[k].first), v[k].second};
      }
      list.push_back(cell);
    }
  }
  ~Cells() {
    for (const RaxOcrCell& c : list)
      if (c.variants != nullptr) FreeRaxOcrCell(&c);
  }
  Cells(const Cells&) = delete;
  Cells& operator=(const Cells&) = delete;

  std::vector<RaxOcrCell> list;
};

// One cell per character of `text`: the character at `p`, then 'x' at
// 1 - p (a code no mask character but 'x' itself fits).
inline std::vector<Variants> Line(const std::wstring& text, double p = 0.9) {
  std::vector<Variants> cells;
  for (wchar_t c : text) cells.push_back({{c, p}, {L'x', 1.0 - p}});
  return cells;
}

}  // namespace card_test
