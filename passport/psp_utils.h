// Helpers of the passport recogniser: joining the lines of a field printed
// on several lines, and the list of a snapshot's temporary images.
#pragma once

#include <vector>

#include "image/core/guarded_rax_img_list.h"
#include "ocr/ocr_types.h"

namespace psp {
namespace utils {

// Appends the lines, in reading order, to `out` (not cleared first), with a
// separator cell between two lines unless the earlier one ends in a hyphen
// or the later one starts with a space (each judged by its cell's first
// variant, as stored). A line that is empty or holds a cell without
// variants is left out and gets no separator, but its codes still count for
// the separator's alphabet. The separator has a zero rectangle and one
// variant per code of all lines in code order: space at 1.0, every other
// code at 0. The test also applies before the first line when `out` already
// holds cells. Appended cells get flag byte 0; `out`'s attributes stay.
// Returns 0.
int MergeOcrStrings(vl::ocr::OcrString& out, const std::vector<vl::ocr::OcrString>& lines);

using GuardedRaxImgList = vl::utils::GuardedRaxImgList;

}  // namespace utils
}  // namespace psp
