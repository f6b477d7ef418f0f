/*
 * Gives OwnedRaxOcrCell its ownership rules: Adopt takes over an existing array and CopyOf
 * allocates a fresh one. Copy construction and copy assignment go through CopyOf, moves empty
 * their source, and the destructor frees the held array through Release. FormatMrzDate turns three
 * integers into text.
 */
#include "mrz/engine/mrz_internal_result.h"

#include <new>
#include <utility>

namespace MRZCORE {

OwnedRaxOcrCell OwnedRaxOcrCell::Adopt(const RaxOcrCell& cell) {
  OwnedRaxOcrCell owned;
  owned.cell_ = cell;
  return owned;
}

OwnedRaxOcrCell OwnedRaxOcrCell::CopyOf(const RaxOcrCell& cell) {
  OwnedRaxOcrCell owned;
  // A count of zero or less, or no array, returns the empty cell without allocating, so copying an
  // empty cell cannot throw.
  if (cell.count <= 0 || cell.variants == nullptr) return owned;
  RaxOcrCell copy = {nullptr, 0};
  if (AllocRaxOcrCell(&copy, cell.count) != NO_ERRORS) throw std::bad_alloc();
  for (int32_t i = 0; i < cell.count; ++i) copy.variants[i] = cell.variants[i];
  owned.cell_ = copy;
  return owned;
}

OwnedRaxOcrCell::OwnedRaxOcrCell(const OwnedRaxOcrCell& other)
    : OwnedRaxOcrCell(CopyOf(other.cell_)) {}

OwnedRaxOcrCell::OwnedRaxOcrCell(OwnedRaxOcrCell&& other) noexcept : cell_(other.cell_) {
  // Emptying the source keeps its destructor from freeing the array this cell now holds.
  other.cell_ = RaxOcrCell{nullptr, 0};
}

OwnedRaxOcrCell& OwnedRaxOcrCell::operator=(const OwnedRaxOcrCell& other) {
  // The copy is made first and then moved in, so if CopyOf throws std::bad_alloc this cell keeps
  // its old array.
  if (this != &other) *this = CopyOf(other.cell_);
  return *this;
}

OwnedRaxOcrCell& OwnedRaxOcrCell::operator=(OwnedRaxOcrCell&& other) noexcept {
  if (this != &other) {
    Release();
    cell_ = other.cell_;
    other.cell_ = RaxOcrCell{nullptr, 0};
  }
  return *this;
}

OwnedRaxOcrCell::~OwnedRaxOcrCell() { Release(); }

void OwnedRaxOcrCell::Release() {
  if (cell_.variants != nullptr) FreeRaxOcrCell(&cell_);
  cell_ = RaxOcrCell{nullptr, 0};
}

std::string FormatMrzDate(int32_t day, int32_t month, int32_t year) {
  return std::to_string(day) + " " + std::to_string(month) + " " + std::to_string(year);
}

}  // namespace MRZCORE
