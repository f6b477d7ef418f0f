// The reading of the cut boxes: the best path through the unions of
// consecutive boxes, and the field-type rules of the reading stage.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/rounding.h"
#include "segmentation/common_line_segmentator.h"
#include "segmentation/detail/line_pixels.h"
#include "segmentation/line_cutting.h"

namespace vl {
namespace linesgm {
namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;

// The codes of space, double quote, hyphen and dot can also be assigned from shape alone, with
// confidence 1.0 and without the OCR engine.
constexpr uint16_t kSpace = 32;
constexpr uint16_t kDoubleQuote = 34;
constexpr uint16_t kHyphen = 45;
constexpr uint16_t kDot = 46;
constexpr uint16_t kCapitalI = 73;
constexpr uint16_t kTilde = 126;
constexpr uint16_t kEl = 1051;
constexpr uint16_t kPe = 1055;
constexpr uint16_t kSha = 1064;

// The placeholder reading for unread cells: every lattice node starts with it and RecognizeBox
// falls back to it. Its confidence 0 gives any union that keeps it a cell score of 0 in
// FillLattice.
const OcrCellVariant kTildeVariant{kTilde, 0.0, 0.0};

// The smallest rectangle holding both, with right and bottom edges exclusive: (0, 0, 5, 10) and
// (8, 2, 4, 4) give (0, 0, 12, 10).
vl::rect2<int> Union(const vl::rect2<int>& a, const vl::rect2<int>& b) {
  const int x0 = std::min(a.x, b.x);
  const int y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width);
  const int y1 = std::max(a.y + a.height, b.y + b.height);
  return vl::rect2<int>(x0, y0, x1 - x0, y1 - y0);
}

// A cell without variants reads as code 0 and confidence 0, so it matches none of the codes above
// and scores 0.
uint16_t TopCode(const OcrCell& cell) { return cell.variants.empty() ? 0 : cell.variants[0].code; }
double TopConfidence(const OcrCell& cell) {
  return cell.variants.empty() ? 0.0 : cell.variants[0].confidence;
}

// The codes whose rectangles ReadBoxes leaves as found when they are kept, instead of stretching
// or recentring them.
bool IsGeometric(uint16_t code) {
  return code == kSpace || code == kDot || code == kHyphen || code == kDoubleQuote;
}

// A narrow cell re-centred on 19 columns at most: x = max(centre - 10, 0),
// width up to centre + 10 (limited by `limit`) less one.
void Recentre(vl::rect2<int>& r, int limit) {
  // Example: x 30 and width 8 give centre 34, x 24 and width min(44, limit) - 25, so 19 for a wide
  // image and 15 with limit 40; centre 5 gives x 0 and width 14.
  const int centre = r.x + r.width / 2;
  r.x = std::max(centre - 10, 0);
  r.width = std::min(centre + 10, limit) - r.x - 1;
}

}  // namespace

// ---- shape tests ---------------------------------------------------------------

bool CommonLineSegmentator::IsDot(const vl::rect2<int>& r, int top, int H) const {
  // All eight settings must hold: height and width each between two fractions of H, width between
  // d[4] and d[5] times the height, top more than d[6] H below the band's top, and the box's
  // bottom less than d[7] H above the band's bottom (top + H).
  const std::array<double, 8>& d = settings_.dot_parms;
  const double w = r.width, h = r.height, y = r.y - top;
  return d[0] * H > h && h > d[1] * H && d[2] * H > w && w > d[3] * H && w > d[4] * h &&
         d[5] * h > w && y > d[6] * H && d[7] * H > static_cast<double>(top) + H - r.y - r.height;
}

// Height between a[1] H and a[0] H, width above a[2] H with no upper limit, and the box's top
// between a[3] H and a[4] H below the band's top, all strictly.
bool CommonLineSegmentator::IsDash(const vl::rect2<int>& r, int top, int H) const {
  const std::array<double, 5>& a = settings_.dash_parms;
  const double w = r.width, h = r.height, y = r.y - top;
  return a[0] * H > h && h > a[1] * H && w > a[2] * H && y > a[3] * H && a[4] * H > y;
}

bool IsDoubleQuote(const RaxImg* image, const vl::rect2<int>& r, int top, int H, int threshold) {
  const double h = r.height, w = r.width;
  if (!((0.5 * H > h || h < 19) && h > 0.2 * H && 0.76 * H > w && w > 0.2 * H &&
        0.15 * H > r.y - top))
    return false;
  // Example: h 10 scans rows r.y + 3 to r.y + 6; the first row that shows the pattern returns
  // true.
  for (int row = r.y + static_cast<int>(0.3 * h); row < r.y + 0.7 * h; ++row) {
    // A dark run, a light run from column g, then a dark pixel close to g.
    int state = 0;
    int g = 0;
    for (int x = r.x; x < r.x + r.width; ++x) {
      const bool dark = detail::IsDarkPixel(image, x, row, threshold);
      if (state == 0) {
        if (dark) state = 1;
      } else if (state == 1) {
        if (!dark) {
          state = 2;
          g = x;
        }
      } else if (dark) {
        // With H 40 the dark pixel must lie fewer than 10 columns after g; a farther one starts a
        // new dark run, so the next light run resets g.
        if (0.25 * H > x - g) return true;
        state = 1;
      }
    }
  }
  return false;
}

bool HasHorizontalGap(const RaxImg* image, const vl::rect2<int>& box, int threshold, int run) {
  // Example: height 10 gives first 2 and last 5, so rows y + 2 to y + 7, six rows; with run 6 all
  // six must be blank.
  const int first = box.height / 4;
  const int last = 3 * box.height / 4 - first;
  int blank_rows = 0;
  for (int i = 0; i <= last; ++i) {
    const int row = box.y + first + i;
    const bool blank =
        box.width <= 4 || !detail::RowHasDark(image, row, box.x + 2, box.x + box.width - 2,
                                              threshold);
    // An inked row resets the count, so only consecutive blank rows reach `run`; a run of 0 or
    // less is met at the first row.
    blank_rows = blank ? blank_rows + 1 : 0;
    if (blank_rows >= run) return true;
  }
  return false;
}

// ---- best path -----------------------------------------------------------------

void CommonLineSegmentator::RecognizeBox(OcrCell& cell, const RaxImg* region) const {
  // Without an engine the cell keeps the variants it came with; with one, the engine's reading is
  // normalized and sorted, which makes variants[0] the top reading that the scores use.
  if (ocr_engine_) cell.variants = ocr_engine_->RecognizeCell(region).Normalized().SortedCopy().variants;
  // A reading that is empty, topped by tilde or below 0.1 confidence becomes the placeholder,
  // which scores 0.
  if (cell.variants.empty() || cell.variants[0].code == kTilde || cell.variants[0].confidence < 0.1)
    cell.variants.assign(1, kTildeVariant);
}

int CommonLineSegmentator::FillLattice(std::vector<LatticeNode>& nodes,
                                       const std::vector<CutBox>& boxes,
                                       const RaxImg* line_image, const RaxImg* working_image,
                                       int threshold, int top, int H) const {
  const int n = static_cast<int>(boxes.size());
  const bool digits = settings_.field_type == FIELD_TYPE_DIGITS;
  const bool name = settings_.field_type == FIELD_TYPE_NAME;
  // One node more than boxes: node 0 is the empty prefix, and its score 1 starts every product.
  nodes.assign(static_cast<size_t>(n) + 1, LatticeNode());
  for (LatticeNode& node : nodes) node.variants.assign(1, kTildeVariant);
  nodes[0].score = 1.0;

  for (int F = 0; F < n; ++F) {
    LatticeNode& next = nodes[size_t(F) + 1];
    vl::rect2<int> candidate;
    // s runs down from F, so the candidate grows one box to the left per step; its qualities come
    // from the union's outer boxes.
    for (int s = F; s >= 0; --s) {
      candidate = s == F ? boxes[size_t(F)].rect : Union(candidate, boxes[size_t(s)].rect);
      const double left_quality = boxes[size_t(s)].left_quality;
      const double right_quality = boxes[size_t(F)].right_quality;
      OcrCell cell(candidate, kTildeVariant);

      int32_t cls = GetWidthClass(candidate.width, H);
      if (cls == WIDTH_TOO_WIDE) {
        // A single box already too wide becomes node F + 1 unread with score 0 and previous F, so
        // the path still passes it; the end of the loop then gives it half of node F's score.
        if (s == F) {
          next.rect = boxes[size_t(F)].rect;
          next.variants.assign(1, kTildeVariant);
          next.score = 0.0;
          next.previous = F;
        }
        break;  // wider unions are not tried
      }

      // Narrow digits are read from a window of at least 19 columns when
      // their neighbours leave room for it.
      if (digits && (cls == WIDTH_NARROW || candidate.width < 19) && candidate.height > 0.7 * H) {
        // In 64 bits, clamped: font_depth times a tall band may pass the int
        // range. A window that fits between the limits fits an int again.
        const int64_t target = std::max<int64_t>(
            19, vl::utils::TruncClamped(settings_.font_depth[0] * H, 0, INT32_MAX - 1) + 1);
        // Example: target 19 and width 9 give half 5 and a window of 19; width 10 gives half 4 and
        // a window of 18. The window is used only when it stays clear of the neighbouring boxes.
        const int64_t half = (target - candidate.width) / 2;
        // The box before the union, or the union's own first box when s is 0, where the limit is
        // column 0 instead.
        const vl::rect2<int>& before = boxes[size_t(s) - (s > 0 ? 1 : 0)].rect;
        const int left_limit = s == 0 ? 0 : before.x + before.width;
        const int right_limit =
            F == n - 1 ? working_image->width : boxes[size_t(F) + 1].rect.x;
        if (candidate.x - half >= left_limit &&
            candidate.x + half + candidate.width <= right_limit) {
          candidate.x = static_cast<int>(candidate.x - half);
          candidate.width = static_cast<int>(candidate.width + 2 * half);
          cls = WIDTH_NORMAL;
        }
        cell.rect = candidate;
      }

      // Low boxes never go to the OCR engine: they are read by shape or keep the placeholder. The
      // sparse test comes first, so a sparse box is a space and never a dot.
      const bool small = 0.5 * H > candidate.height || candidate.height < 19;
      if (small) {
        const bool space = IsNonOcr(kSpace) && IsSparse(working_image, candidate, threshold);
        if (IsNonOcr(kDot) && !space && IsDot(candidate, top, H))
          cell.variants.assign(1, OcrCellVariant{kDot, 1.0, 0.0});
        else if (space)
          cell.variants.assign(1, OcrCellVariant{kSpace, 1.0, 0.0});
        else if (IsNonOcr(kHyphen) && IsDash(candidate, top, H))
          cell.variants.assign(1, OcrCellVariant{kHyphen, 1.0, 0.0});
        else if (IsNonOcr(kDoubleQuote) &&
                 IsDoubleQuote(working_image, candidate, top, H, threshold))
          cell.variants.assign(1, OcrCellVariant{kDoubleQuote, 1.0, 0.0});
      } else if (cls != WIDTH_NARROW) {
        // Digit fields are read from the working image, other fields from the line image; a region
        // that cannot be made ends the whole fill with its status. Narrow candidates that are not
        // low skip recognition and keep the placeholder.
        const RaxImg* source = digits ? working_image : line_image;
        RaxImg region{};
        const RaxErr rc = GetRaxImageRegion(&region, source, candidate.x, candidate.y,
                                            candidate.width, candidate.height);
        if (rc < 0) return rc;
        RecognizeBox(cell, &region);
      }

      const uint16_t code = TopCode(cell);
      // Dividing by the width relative to H makes a wider reading need more confidence to win;
      // hyphens instead gain with width, and dots and quotes ignore it. Example: H 40, width 20,
      // confidence 0.9 and qualities 1 give 0.9 x 2 = 1.8, while a hyphen of that width gives 0.9
      // x 1.0 = 0.9.
      const double ratio =
          static_cast<double>(candidate.width) / H * (name && code == kSha ? 0.82 : 1.0);
      const double factor =
          code == kDot || code == kDoubleQuote ? 1.0 : code == kHyphen ? 2.0 * ratio : 1.0 / ratio;
      const double cell_score = TopConfidence(cell) * factor * left_quality * right_quality;

      const LatticeNode& start = nodes[size_t(s)];
      // The merged node replaces node F + 1 outright with the dot node's score and predecessor,
      // skipping the comparison below; a wider union tried later still replaces it when its path
      // is at least as high.
      if (IsNonOcr(kDot) && s > 1 && !start.variants.empty() && start.variants[0].code == kDot &&
          (code == kEl || code == kPe) &&
          candidate.x - (start.rect.x + start.rect.width) < 2) {
        // A dot right before el or pe is the foot of an el.
        const LatticeNode merged{Union(start.rect, candidate), {OcrCellVariant{kEl, 0.9, 0.0}},
                                 start.score, start.previous};
        next = merged;
        continue;
      }
      const double path = start.score * cell_score;
      if (path >= next.score) {  // ties: the later, wider union
        next.rect = candidate;
        next.variants = cell.variants;
        next.score = path;
        next.previous = s;
      }
    }
    // When no union scored above 0, the node gets half of node F's score, so paths through an
    // unreadable box stay comparable instead of all falling to 0.
    if (next.score == 0.0) next.score = nodes[size_t(F)].score * 0.5;
  }
  return 0;
}

// Reads the boxes along the best lattice path and trims that path to the cells between the first
// and last character-like cells. The result is empty and the score 0 for no boxes, a non-positive
// H or no such cells; otherwise the score is the product of the kept non-space confidences.
int CommonLineSegmentator::ReadBoxes(double& score, OcrString& result,
                                     const std::vector<CutBox>& boxes, const RaxImg* line_image,
                                     const RaxImg* working_image, int threshold, int top,
                                     int H) const {
  result = OcrString();
  score = 0.0;
  if (boxes.empty() || H <= 0) return 0;
  std::vector<LatticeNode> nodes;
  const int rc = FillLattice(nodes, boxes, line_image, working_image, threshold, top, H);
  if (rc < 0) return rc;

  std::vector<OcrCell> path;
  // Walks back from the last node; a node with a negative predecessor steps back one box.
  for (int index = static_cast<int>(boxes.size()); index >= 1;) {
    const LatticeNode& node = nodes[size_t(index)];
    path.push_back(OcrCell(node.rect, node.variants));
    index = node.previous >= 0 ? node.previous : index - 1;
  }
  std::reverse(path.begin(), path.end());

  const int m = static_cast<int>(path.size());
  int e = -1;
  // e is the last cell that is not a space and is either of text height (between 0.6 H and 1.5 H)
  // or a dot, hyphen or quote.
  for (int i = m - 1; i >= 0 && e < 0; --i) {
    const uint16_t code = TopCode(path[size_t(i)]);
    const double h = path[size_t(i)].rect.height;
    if (code != kSpace && ((h > 0.6 * H && h < 1.5 * H) || code == kDot || code == kHyphen ||
                           code == kDoubleQuote))
      e = i;
  }
  if (e < 0) return 0;
  int b = -1;
  // b is the first cell that is not a space, is lower than 1.5 H and is either a quote or taller
  // than 0.5 H, so dots and hyphens cannot start a reading.
  for (int i = 0; i < m && b < 0; ++i) {
    const uint16_t code = TopCode(path[size_t(i)]);
    const double h = path[size_t(i)].rect.height;
    if (code != kSpace && h < 1.5 * H && (code == kDoubleQuote || h > 0.5 * H)) b = i;
  }
  // Nothing between a start and an end: an empty reading, scored 0 like
  // every empty reading.
  if (b < 0 || b > e) return 0;

  score = 1.0;
  for (int i = b; i <= e; ++i) {
    const OcrCell& cell = path[size_t(i)];
    const uint16_t code = TopCode(cell);
    // Of consecutive spaces only the first is kept.
    if (i > b && code == kSpace && TopCode(path[size_t(i) - 1]) == kSpace) continue;
    result.push_back(cell);
    if (code != kSpace) score *= TopConfidence(cell);
    // Shape-read cells (confidence 1.0, or any in digit fields) keep their rectangles; the rest
    // are stretched to the band's rows when lower than half of it and recentred when narrower than
    // 19 columns.
    const bool keep = (settings_.field_type == FIELD_TYPE_DIGITS || TopConfidence(cell) >= 1.0) &&
                      IsGeometric(code);
    if (keep) continue;
    vl::rect2<int>& r = result.cells.back().rect;
    if (0.5 * H > r.height) {
      r.y = top;
      r.height = H;
    }
    if (r.width < 19) Recentre(r, working_image->width);
  }
  return 0;
}

// ---- reading stage -------------------------------------------------------------

int CommonLineSegmentator::ReadingStage(double& score, OcrString& result,
                                        std::vector<CutBox>& boxes, const RaxImg* line_image,
                                        const RaxImg* working_image, int threshold, int top,
                                        int H, int band_width) const {
  if (settings_.disable_final_stage) {
    result = OcrString();
    score = 0.0;
    for (const CutBox& box : boxes) {
      const vl::rect2<int>& r = box.rect;
      OcrCellVariant v = kTildeVariant;
      if ((0.4 * H > r.height || r.height < 19) && IsNonOcr(kSpace) &&
          IsSparse(working_image, r, threshold))
        v = OcrCellVariant{kSpace, 1.0, 0.0};
      else if (0.4 * H > r.width && IsNonOcr(kCapitalI) && IsDense(working_image, r, threshold))
        v = OcrCellVariant{kCapitalI, 1.0, 0.0};
      result.push_back(OcrCell(r, v));
    }
    return 0;
  }
  if (settings_.field_type == FIELD_TYPE_GENDER) {
    ReadGender(score, result, boxes, working_image, H, threshold);
    return 0;
  }
  int rc = ReadBoxes(score, result, boxes, line_image, working_image, threshold, top, H);
  if (rc < 0) return rc;
  // When any cell had the boxes fitted to the band's top or bottom, the boxes are read once more
  // and that second reading replaces the first.
  if (AdjustBoxesToBaseLines(boxes, result, top, H)) {
    rc = ReadBoxes(score, result, boxes, line_image, working_image, threshold, top, H);
    if (rc < 0) return rc;
  }
  // Uneven widths among the OCR-read cells void the score but keep the reading.
  if (HasWidthSpread(result, H)) score = 0.0;
  // Digit fields that treat dots as a shape class are cut down to eight digit cells; every other
  // field gets gap spaces and quote cleaning.
  if (settings_.field_type == FIELD_TYPE_DIGITS && IsNonOcr(kDot))
    KeepEightDigits(score, result, working_image, H, band_width, threshold);
  else
    InsertSpacesAndCleanQuotes(result, top, H);
  return 0;
}

bool CommonLineSegmentator::HasAscenderVariant(const OcrCell& cell) const {
  // Only the two best variants are checked.
  for (size_t i = 0; i < cell.variants.size() && i < 2; ++i)
    if (settings_.ascenders.count(cell.variants[i].code)) return true;
  return false;
}

bool CommonLineSegmentator::HasDescenderVariant(const OcrCell& cell) const {
  for (size_t i = 0; i < cell.variants.size() && i < 2; ++i)
    if (settings_.descenders.count(cell.variants[i].code)) return true;
  return false;
}

// A read cell (not the first) reaching more than 3 rows above the band's top with no ascender
// among its two best variants moves the tops of the boxes within its columns to the band's top,
// keeping their bottoms: y 5, height 20, top 8 give y 8, height 17. One reaching more than 3 rows
// below the band's bottom with no descender cuts their bottoms to the band's bottom. Returns true
// when either case occurs, even if no box lies within.
bool CommonLineSegmentator::AdjustBoxesToBaseLines(std::vector<CutBox>& boxes,
                                                   const OcrString& result, int top,
                                                   int H) const {
  bool changed = false;
  for (size_t i = 0; i < result.cells.size(); ++i) {
    const OcrCell& cell = result.cells[i];
    const vl::rect2<int>& c = cell.rect;
    auto within = [&](const vl::rect2<int>& b) {
      return b.x >= c.x && b.x + b.width <= c.x + c.width;
    };
    if (top - c.y > 3 && i > 0 && !HasAscenderVariant(cell)) {
      for (CutBox& box : boxes)
        if (within(box.rect)) {
          box.rect.height += box.rect.y - top;
          box.rect.y = top;
        }
      changed = true;
    }
    if (c.y + c.height - top - H > 3 && !HasDescenderVariant(cell)) {
      for (CutBox& box : boxes)
        if (within(box.rect)) box.rect.height = std::max(box.rect.y, top + H) - box.rect.y;
      changed = true;
    }
  }
  return changed;
}

bool CommonLineSegmentator::HasWidthSpread(const OcrString& result, int H) const {
  // Only cells read by OCR are measured, those with more than one variant or a top confidence
  // below 1. Example: H 40 and widths 10, 10, 40 give mean 20, and 40 - 20 = 20 > 16 is a spread.
  int count = 0;
  double sum = 0.0;
  int largest = 0;
  int smallest = 1000;
  for (const OcrCell& cell : result.cells) {
    if (cell.variants.empty()) continue;
    if (!(cell.variants.size() > 1 || cell.variants[0].confidence < 1.0)) continue;
    ++count;
    sum += cell.rect.width;
    largest = std::max(largest, cell.rect.width);
    smallest = std::min(smallest, cell.rect.width);
  }
  if (count == 0) return false;
  const double mean = sum / count;
  return largest - mean > 0.4 * H || mean - smallest > 0.4 * H;
}

void CommonLineSegmentator::KeepEightDigits(double& score, OcrString& result,
                                            const RaxImg* image, int H, int band_width,
                                            int threshold) const {
  // Keeps digit-sized cells (taller than 0.65 H, wider than 0.2 H, not sparse) in order; when
  // exactly eight are kept, one lower than 0.8 H ends the scan, but taller ones are still added,
  // and any count other than eight sets the score to 0. The score is the product of the kept
  // confidences.
  score = 1.0;
  OcrString digits;
  for (const OcrCell& cell : result.cells) {
    const vl::rect2<int>& r = cell.rect;
    if (!(r.height > 0.65 * H && r.width > 0.2 * H)) continue;
    if (IsSparse(image, r, threshold)) continue;
    if (digits.cells.size() == 8 && r.height < 0.8 * H) break;
    OcrCell kept = cell;
    if (kept.rect.width < 19) {
      const int centre = kept.rect.x + kept.rect.width / 2;
      kept.rect.x = centre >= 11 ? centre - 10 : 0;
      kept.rect.width = std::min(centre + 10, band_width) - kept.rect.x - 1;
    }
    digits.push_back(kept);
    score *= TopConfidence(kept);
  }
  result = digits;
  if (result.cells.size() != 8) score = 0.0;
}

// Builds a new string: a space cell spanning the band's rows fills each gap wider than 0.4 H
// between two cells that are neither spaces nor dots, and the second of two consecutive dots is
// dropped. Example: H 40, a cell ending at column 50 and the next starting at 70 give the space
// (50, top, 20, 40).
void CommonLineSegmentator::InsertSpacesAndCleanQuotes(OcrString& result, int top, int H) const {
  const std::vector<OcrCell>& cells = result.cells;
  const size_t n = cells.size();
  int quotes = 0;
  OcrString cleaned;
  for (size_t j = 0; j < n; ++j) {
    const uint16_t cc = TopCode(cells[j]);
    const uint16_t pc = j > 0 ? TopCode(cells[j - 1]) : 0;
    const bool last = j + 1 == n;
    const bool quote_next = !last && TopCode(cells[j + 1]) == kDoubleQuote;
    if (IsNonOcr(kSpace) && j > 0 && pc != kSpace && pc != kDot && cc != kSpace && cc != kDot) {
      const vl::rect2<int>& p = cells[j - 1].rect;
      const int gap = cells[j].rect.x - (p.x + p.width);
      // Here `quotes` counts the quotes before cell j; while exactly one is open, no space goes in
      // after a quote or before a cell that a quote follows.
      if (gap > 0.4 * H && (quotes != 1 || (pc != kDoubleQuote && (last || !quote_next))))
        cleaned.push_back(OcrCell(vl::rect2<int>(p.x + p.width, top, gap, H),
                                  OcrCellVariant{kSpace, 1.0, 0.0}));
    }
    if (cc == kDoubleQuote) ++quotes;
    // While one quote is open, a read space right after that quote, before the next quote or at
    // the end is dropped.
    const bool space_at_quote =
        cc == kSpace && quotes == 1 && (pc == kDoubleQuote || last || quote_next);
    const bool second_dot = j > 0 && pc == kDot && cc == kDot;
    if (!space_at_quote && !second_dot) cleaned.push_back(cells[j]);
  }
  result = cleaned;
}

void CommonLineSegmentator::ReadGender(double& score, OcrString& result,
                                       const std::vector<CutBox>& boxes, const RaxImg* image,
                                       int H, int threshold) const {
  // Joins the tall boxes (above 0.68 H, with no six consecutive blank middle rows) around the
  // middle one into one cell of code 0. Without a tall box, score and result are left as passed
  // in.
  std::vector<vl::rect2<int>> tall;
  for (const CutBox& box : boxes)
    if (box.rect.height > 0.68 * H && !HasHorizontalGap(image, box.rect, threshold, 6))
      tall.push_back(box.rect);
  if (tall.empty()) return;
  const double reach = settings_.space_depth[1] * H;
  const size_t middle = tall.size() / 2;
  vl::rect2<int> joined = tall[middle];
  // Boxes join while their gap to the joined rectangle is below space_depth[1] H, first rightward,
  // then leftward; the first wider gap stops that side.
  for (size_t k = middle + 1; k < tall.size(); ++k) {
    if (!(tall[k].x - (joined.x + joined.width) < reach)) break;
    joined = Union(joined, tall[k]);
  }
  for (size_t k = middle; k-- > 0;) {
    if (!(joined.x - (tall[k].x + tall[k].width) < reach)) break;
    joined = Union(joined, tall[k]);
  }
  // The score tests only the shape: 1 when the joined width is between 1.25 and 5.4 times its
  // height, otherwise 0.1.
  score = 1.25 * joined.height < joined.width && joined.width < 5.4 * joined.height ? 1.0 : 0.1;
  result = OcrString();
  result.push_back(OcrCell(joined, OcrCellVariant{0, 0.0, 0.0}));
}

}  // namespace linesgm
}  // namespace vl
