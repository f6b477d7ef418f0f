// Fixtures of the result and check tests: recogniser cells built from
// (code, probability) lists and read back, the message of an MrzException,
// and a fixed clock. Engine settings come from mrz_engine_fixtures.h.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "mrz/engine/mrz_exception.h"
#include "mrz/engine/mrz_internal_result.h"
#include "ocr/ocr_types.h"

namespace mrz_engine_test {

// A recogniser cell owning (code, probability) entries in the given order;
// no entries give an empty cell.
inline MRZCORE::OwnedRaxOcrCell Cell(const std::vector<std::pair<uint16_t, double>>& variants) {
  if (variants.empty()) return MRZCORE::OwnedRaxOcrCell();
  RaxOcrCell cell = {nullptr, 0};
  if (AllocRaxOcrCell(&cell, static_cast<int32_t>(variants.size())) != NO_ERRORS)
    throw std::bad_alloc();
  for (size_t i = 0; i < variants.size(); ++i)
    cell.variants[i] = RaxOcrCellVariant{variants[i].first, variants[i].second};
  return MRZCORE::OwnedRaxOcrCell::Adopt(cell);
}

// One single-variant cell per character.
inline MRZCORE::OwnedRaxOcrCells Cells(const std::string& text, double probability = 0.9) {
  MRZCORE::OwnedRaxOcrCells cells;
  for (const char c : text) cells.push_back(Cell({{static_cast<unsigned char>(c), probability}}));
  return cells;
}

// The (code, probability) entries of a cell, for comparisons.
inline std::vector<std::pair<uint16_t, double>> Entries(const MRZCORE::OwnedRaxOcrCell& cell) {
  std::vector<std::pair<uint16_t, double>> entries;
  for (int32_t i = 0; i < cell.Count(); ++i)
    entries.emplace_back(cell.Variant(i).code, cell.Variant(i).probability);
  return entries;
}

// The best codes of a list of cells as text.
inline std::string Text(const MRZCORE::OwnedRaxOcrCells& cells) {
  std::string text;
  for (const MRZCORE::OwnedRaxOcrCell& cell : cells)
    text += cell.Count() > 0 ? static_cast<char>(cell.Variant(0).code) : '?';
  return text;
}

// The message of the MrzException that `call` throws; "(no error)" when it
// returns. Other exceptions pass and fail the test.
template <class Fn>
std::string MrzErrorOf(Fn&& call) {
  try {
    call();
  } catch (const MrzException& e) {
    return e.GetMessage();
  }
  return "(no error)";
}

inline int Year2017() { return 2017; }

}  // namespace mrz_engine_test
