#include "cardreader/card_char_recog.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "foundation/rax_err.h"
#include "image/warp/image_utils.h"

namespace vl {
namespace cardreader {
namespace {

// The body of the parallel loop: item i reads rectangle i / set_count of set
// i % set_count into its own cell of the table. Items write disjoint cells
// and statuses; the bound session takes concurrent readings.
struct RecogCtx {
  const std::vector<std::vector<vl::rect2<int>>>& sets;
  std::vector<RaxOcrCell>& table;  // set-major: table[set * rect_count + rect]
  RaxCharRecogSession* session;
  int class_count;
  std::vector<int>& statuses;
  double scale;
  std::atomic<int>& done;

  void operator()(const tbb::blocked_range<size_t>& items) const {
    const size_t set_count = sets.size();
    const size_t rect_count = sets.front().size();
    for (size_t i = items.begin(); i != items.end(); ++i) {
      const size_t set = i % set_count;
      const size_t rect = i / set_count;
      const vl::rect2<int>& r = sets[set][rect];
      // The recogniser writes the cell only when the whole reading worked,
      // so a failing rectangle keeps its zeroed variants.
      statuses[i] = RaxCharRecogSessionRecognizeRect(
          &table[set * rect_count + rect], RaxRect{r.x, r.y, r.width, r.height}, session, scale);
      done.fetch_add(1);
    }
  }
};

int ClampShift(int origin, int shift, int size, int limit) {
  return std::max(std::min(origin + shift, limit - size), 0);
}

}  // namespace

int LoadCharRecognizer(vl::ocr::RaxCharRecognizerHolder& recognizer,
                       const vl::utils::FilePath& file) {
  const std::string bytes = file.GetBinaryFileContent();
  // The create call counts bytes in 32 bits.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return BAD_ARGS;
  // The create call overwrites a handle without destroying it, and a
  // failed load must leave the earlier model in place.
  vl::ocr::RaxCharRecognizerHolder fresh;
  const int rc =
      RaxCharRecogCreateFromProtobuf(fresh.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
  if (rc < 0) return rc;
  recognizer = std::move(fresh);
  return rc;
}

int RecognizeCharRects(std::vector<RaxOcrCell>& cells, const std::vector<vl::rect2<int>>& rects,
                       const RaxImg& image, const RaxCharRecognizer* recognizer,
                       const std::vector<vl::pnt2<int>>* shifts, double scale) {
  cells.clear();
  if (recognizer == nullptr || AssureRaxImageIsEmpty(&image) != 1) return BAD_ARGS;
  const int type = GetRaxImageType(&image);
  if (type != TYP_UINT8 && type != TYP_REAL32) return BAD_ARGS;

  RaxImg real{};
  RaxImgGuard real_guard(&real);
  const RaxImg* bound = &image;
  if (type == TYP_UINT8) {
    const int rc = vl::utils::ConvertImageToFloat(&real, &image);
    if (rc < 0) return rc;
    bound = &real;
  }
  vl::ocr::RaxCharRecogSessionHolder session;
  int rc = RaxCharRecogCreateSession(recognizer, session.get());
  if (rc < 0) return rc;
  // Binding prepares the session's own working images; the real image is
  // not needed afterwards.
  rc = RaxCharRecogSessionBindImage(session, bound);
  if (rc < 0) return rc;
  if (rects.empty()) return NO_ERRORS;

  std::vector<std::vector<vl::rect2<int>>> sets;
  const bool shifted = shifts != nullptr && !shifts->empty();
  if (!shifted) {
    sets.push_back(rects);
  } else {
    for (const vl::pnt2<int>& shift : *shifts) {
      std::vector<vl::rect2<int>> set = rects;
      for (vl::rect2<int>& r : set) {
        r.x = ClampShift(r.x, shift.x, r.width, image.width);
        r.y = ClampShift(r.y, shift.y, r.height, image.height);
      }
      sets.push_back(std::move(set));
    }
  }

  const int class_count = RaxCharRecogSessionGetClassCount(session);
  const size_t items = sets.size() * rects.size();
  std::vector<RaxOcrCell> table;
  RaxOcrCellsGuard table_guard(table);
  table.reserve(items);
  for (size_t i = 0; i < items; ++i) {
    RaxOcrCell cell{};
    rc = AllocRaxOcrCell(&cell, class_count);
    if (rc < 0) return rc;
    table.push_back(cell);
  }

  std::vector<int> statuses(items, NO_ERRORS);
  std::atomic<int> done{0};
  const RecogCtx ctx{sets, table, session, class_count, statuses, scale, done};
  // Isolated: a caller inside another parallel loop does not pick up that
  // loop's tasks while it waits here.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, items, 1), ctx, tbb::auto_partitioner());
  });

  // The sets are joined per rectangle in set order after the loop, so the
  // sums do not depend on which thread read what first.
  std::vector<RaxOcrCell> out;
  RaxOcrCellsGuard out_guard(out);
  out.reserve(rects.size());
  for (size_t r = 0; r < rects.size(); ++r) {
    RaxOcrCell cell{};
    rc = AllocRaxOcrCell(&cell, class_count);
    if (rc < 0) return rc;
    out.push_back(cell);
    const RaxOcrCell& first = table[r];
    std::copy(first.variants, first.variants + class_count, cell.variants);
    for (size_t s = 1; s < sets.size(); ++s) {
      const RaxOcrCell& other = table[s * rects.size() + r];
      for (int k = 0; k < class_count; ++k)
        cell.variants[k].probability += other.variants[k].probability;
    }
    if (shifted)
      for (int k = 0; k < class_count; ++k)
        cell.variants[k].probability /= static_cast<double>(shifts->size());
  }
  cells.swap(out);
  return NO_ERRORS;
}

int BuildOcrString(vl::ocr::OcrString& text, const std::vector<RaxOcrCell>& cells,
                   const std::vector<vl::rect2<int>>& rects) {
  for (size_t i = 0; i < cells.size(); ++i) {
    std::vector<vl::ocr::OcrCellVariant> variants;
    variants.reserve(static_cast<size_t>(std::max(cells[i].count, 0)));
    for (int32_t k = 0; k < cells[i].count; ++k)
      variants.push_back({cells[i].variants[k].code, cells[i].variants[k].probability, 0.0});
    text.push_back(vl::ocr::OcrCell(rects[i], std::move(variants)));
  }
  return static_cast<int>(cells.size());
}

}  // namespace cardreader
}  // namespace vl
