// Character reading with the card reader's own recogniser models: loading a
// model, reading a list of character rectangles in parallel (optionally
// averaged over shifted copies of each rectangle) and turning the readings
// into an OcrString.
//
// Readings travel as std::vector<RaxOcrCell>, one cell per rectangle with
// one variant per class of the model in the model's class order (not
// sorted); the caller frees them, normally through RaxOcrCellsGuard.
#pragma once

#include <vector>

#include "charrec/rax_char_recog.h"
#include "charrec/rax_ocr_cell.h"
#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"

namespace vl {
namespace cardreader {

// Creates a recogniser from the serialised model in `file`. On success the
// holder's earlier model (if any) is destroyed and replaced; on failure the
// holder keeps it. Returns the create call's status, BAD_ARGS (-1) for a
// file of 2 GiB or more (the create call takes a 32-bit size). A file that
// cannot be read throws as FilePath::GetBinaryFileContent does.
int LoadCharRecognizer(vl::ocr::RaxCharRecognizerHolder& recognizer,
                       const vl::utils::FilePath& file);

// Reads every rectangle of `image` (8-bit unsigned, taken as value / 255,
// or 32-bit real as it is) with `recognizer`, in parallel. Without `shifts`
// each rectangle is read once; with them once per shift, the rectangle
// moved by the shift and then pushed back inside the image, and the cell is
// the mean over the shifts. `scale` is handed to the recogniser's softmax.
// `cells` is replaced by one cell per rectangle, in order (the earlier
// contents are not freed: pass an empty list). A rectangle the recogniser
// cannot read keeps zero probabilities. Returns 0; BAD_ARGS for an image
// without pixels, of another element type, or a null recogniser; the
// recogniser's status when the session cannot be made or bound (cells left
// empty). Results do not depend on the number of threads.
int RecognizeCharRects(std::vector<RaxOcrCell>& cells, const std::vector<vl::rect2<int>>& rects,
                       const RaxImg& image, const RaxCharRecognizer* recognizer,
                       const std::vector<vl::pnt2<int>>* shifts, double scale);

// Appends one OcrCell per recogniser cell to `text`: the rectangle of the
// same index, one variant per cell variant in the cell's order {code,
// probability, prefinal 0}, flag byte 0. rects must hold at least as many
// rectangles as there are cells. Returns the number of cells appended.
int BuildOcrString(vl::ocr::OcrString& text, const std::vector<RaxOcrCell>& cells,
                   const std::vector<vl::rect2<int>>& rects);

}  // namespace cardreader
}  // namespace vl
