#include <algorithm>
#include <vector>

#include "mrz/mrz_formats.h"
#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

namespace {

const uint16_t kFiller = '<';

bool IsFillerCell(const vl::ocr::OcrCell& cell) {
  if (cell.variants.empty()) return false;
  const vl::ocr::OcrCellVariant* best = &cell.variants.front();
  for (const vl::ocr::OcrCellVariant& v : cell.variants)
    if (v.confidence > best->confidence) best = &v;
  return best->code == kFiller;
}

}  // namespace

uint16_t ComputeMrzCheckDigit(const uint16_t* codes, size_t n) {
  static const int kWeights[3] = {7, 3, 1};
  int sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += std::max(MrzCharValue(codes[i]), 0) * kWeights[i % 3];
    sum %= 10;
  }
  return static_cast<uint16_t>('0' + sum);
}

vl::ocr::OcrString MakeMrzDisplayString(const vl::ocr::OcrString& text) {
  const std::vector<vl::ocr::OcrCell>& cells = text.cells;
  size_t begin = 0;
  size_t end = cells.size();
  while (begin < end && IsFillerCell(cells[begin])) ++begin;
  while (end > begin && IsFillerCell(cells[end - 1])) --end;
  vl::ocr::OcrString display;
  for (size_t i = begin; i < end; ++i) {
    if (IsFillerCell(cells[i]))
      display.push_back(
          vl::ocr::OcrCell(vl::rect2<int>(0, 0, 0, 0), vl::ocr::OcrCellVariant{' ', 1.0, 0.0}));
    else
      display.push_back(cells[i]);
  }
  return display;
}

}  // namespace zorvekmrz
