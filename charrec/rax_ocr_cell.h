// The recogniser's answer for one character: its variants, one per class
// slot, each a UTF-16 code unit with a probability. Plain C records; the
// variant array is allocated and released only by the functions below.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/rax_err.h"

extern "C" {

struct RaxOcrCellVariant {
  uint16_t code;
  double probability;
};

struct RaxOcrCell {
  RaxOcrCellVariant* variants;
  int32_t count;
};

// Allocates `count` zeroed variants (code 0, probability 0.0) into the cell
// and sets its count. A pointer already in the cell is overwritten, not
// released. BAD_ARGS for a null cell or count <= 0; NO_MEMORY (variants
// null) when the allocation fails.
RaxErr AllocRaxOcrCell(RaxOcrCell* cell, int32_t count);

// Releases the variant array. The cell's fields keep their values, so the
// caller zeroes or discards the record. BAD_ARGS for a null cell.
RaxErr FreeRaxOcrCell(const RaxOcrCell* cell);

}  // extern "C"

// Frees the cell's variant array when it leaves scope and leaves the record
// zeroed. Declare a zero-filled cell, then the guard, then fill the cell.
class RaxOcrCellGuard {
 public:
  explicit RaxOcrCellGuard(RaxOcrCell* cell) : cell_(cell) {}
  virtual ~RaxOcrCellGuard();
  RaxOcrCellGuard(const RaxOcrCellGuard&) = delete;
  RaxOcrCellGuard& operator=(const RaxOcrCellGuard&) = delete;

 private:
  RaxOcrCell* cell_;
};

// Frees every cell's variant array when it leaves scope and empties the
// list, whatever way the scope ends: for lists made by
// OcrString::ToRaxOcrCells or filled by a recogniser.
class RaxOcrCellsGuard {
 public:
  explicit RaxOcrCellsGuard(std::vector<RaxOcrCell>& cells) : cells_(cells) {}
  ~RaxOcrCellsGuard() {
    for (const RaxOcrCell& cell : cells_) FreeRaxOcrCell(&cell);
    cells_.clear();
  }
  RaxOcrCellsGuard(const RaxOcrCellsGuard&) = delete;
  RaxOcrCellsGuard& operator=(const RaxOcrCellsGuard&) = delete;

 private:
  std::vector<RaxOcrCell>& cells_;
};
