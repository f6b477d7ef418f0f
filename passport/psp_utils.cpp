#include "passport/psp_utils.h"

#include <cstdint>
#include <set>

namespace psp {
namespace utils {
namespace {

constexpr uint16_t kSpace = 32;
constexpr uint16_t kHyphen = 45;

// The code of the cell's first variant as stored (not the best one), or
// none for a cell without variants.
bool FirstCodeIs(const vl::ocr::OcrCell& cell, uint16_t code) {
  return !cell.variants.empty() && cell.variants.front().code == code;
}

}  // namespace

int MergeOcrStrings(vl::ocr::OcrString& out, const std::vector<vl::ocr::OcrString>& lines) {
  std::set<uint16_t> alphabet;
  for (const vl::ocr::OcrString& line : lines) {
    const std::set<uint16_t> codes = line.GetCodeSet();
    alphabet.insert(codes.begin(), codes.end());
  }
  vl::ocr::OcrCell separator(vl::rect2<int>(), vl::ocr::OcrCellVariant{kSpace, 1.0, 0.0});
  separator.ExpandToAlphabet(alphabet);

  for (const vl::ocr::OcrString& line : lines) {
    if (line.HasEmptyChar()) continue;
    if (!out.cells.empty() && !FirstCodeIs(out.cells.back(), kHyphen) &&
        !FirstCodeIs(line.cells.front(), kSpace))
      out.push_back(separator);
    out += line;
  }
  return 0;
}

}  // namespace utils
}  // namespace psp
