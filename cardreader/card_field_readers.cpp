// The number, expiry date and name readers of the card core.
#include <algorithm>
#include <exception>
#include <utility>

#include "cardreader/card_char_recog.h"
#include "cardreader/card_core.h"
#include "cardreader/card_segmentation.h"
#include "cardreader/pattern_matcher.h"
#include "foundation/debug_channel.h"
#include "foundation/rax_err.h"

namespace vl {
namespace cardreader {
namespace {

// Masks for the number reader. A match's pattern_index indexes this list, and the mask's length,
// spaces included, is the number of cells taken, so "3### ###### ####" takes 16 cells. The list is
// built once, on first use.
const std::vector<std::wstring>& NumberMasks() {
  static const std::vector<std::wstring> masks{L"3### ###### ####", L"3### ###### #####",
                                               L"!### #### #### ####", L"6####### ##########"};
  return masks;
}

// Index 2, the eleven-cell two-date mask, must stay at the index kTwoDateMask names. The
// single-date masks are kDateLength cells long.
const std::vector<std::wstring>& ExpiryMasks() {
  static const std::vector<std::wstring> masks{L"&#/##", L"&#-##", L"&#/##-&#/##"};
  return masks;
}

// RecognizeExpiry compares a match's pattern_index against this index, so reordering ExpiryMasks
// changes which date is kept.
constexpr size_t kTwoDateMask = 2;
constexpr int kDateLength = 5;

// Profiling channels of the readers: timings only, never a field's text.
const vl::DebugChannel kNumberChannel("Core::Number");
const vl::DebugChannel kExpiryChannel("Core::Expiry");
const vl::DebugChannel kNameChannel("Core::Name");

// The expected character height without the font's vertical gaps.
int CharacterHeight(const CardFont& font) {
  // Truncated toward zero: height 40 with ver_gap 0.1 gives (1 - 0.2) * 40 = 32.
  return static_cast<int>((1.0 - 2.0 * font.ver_gap) * font.height);
}

// The boxes of the characters the segmentator cuts from `line`, in line
// coordinates. The segmentator reports failures by exceptions; they fail
// the reader like any failing step.
int SegmentLine(const vl::linesgm::LineSegmentator* segmentator, const RaxImg& line,
                const CardFont& font, std::vector<vl::rect2<int>>& boxes) {
  // Cleared first so that every failing return leaves no boxes behind.
  boxes.clear();
  if (segmentator == nullptr) return INTERNAL_ERROR;
  try {
    vl::ocr::OcrString cut;
    vl::ocr::ConfidenceInfo confidence;
    // For height 40 and ver_gap 0.1 the bounds are {32, 40}.
    int bounds[2] = {CharacterHeight(font), font.height};
    segmentator->Process(cut, confidence, &line, bounds);
    // Only the rectangles are kept; the segmentator's text and confidence are dropped, since every
    // box is read again with the field's recognizer.
    for (const vl::ocr::OcrCell& cell : cut.cells) boxes.push_back(cell.rect);
  } catch (const std::exception&) {
    // Boxes pushed before the throw are dropped too.
    boxes.clear();
    return INTERNAL_ERROR;
  }
  return NO_ERRORS;
}

// Views (not owners) of the cells [begin, end) of a list.
std::vector<RaxOcrCell> Slice(const std::vector<RaxOcrCell>& cells, size_t begin, size_t end) {
  // The cells are copied as structs, so each copy points at the same variant arrays. Callers keep
  // begin <= end <= size.
  return std::vector<RaxOcrCell>(cells.begin() + static_cast<std::ptrdiff_t>(begin),
                                 cells.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<vl::rect2<int>> Slice(const std::vector<vl::rect2<int>>& boxes, size_t begin,
                                  size_t end) {
  return std::vector<vl::rect2<int>>(boxes.begin() + static_cast<std::ptrdiff_t>(begin),
                                     boxes.begin() + static_cast<std::ptrdiff_t>(end));
}

// Cuts, segments and re-reads one line of the zone: boxes in zone
// coordinates, cells one per box.
int ReadLine(const vl::linesgm::LineSegmentator* segmentator, const RaxImg& zone_image,
             const vl::rect2<int>& line, const CardFont& font, const RaxCharRecognizer* recognizer,
             bool fit, std::vector<vl::rect2<int>>& boxes, std::vector<RaxOcrCell>& cells) {
  // The view covers the line's rectangle of the zone image. Segmentation works in the view's
  // coordinates, and the shift below moves the boxes back to zone coordinates before fitting and
  // reading.
  RaxImg view{};
  int rc = GetRaxImageRegion(&view, &zone_image, line.x, line.y, line.width, line.height);
  if (rc < 0) return rc;
  rc = SegmentLine(segmentator, view, font, boxes);
  if (rc < 0) return rc;
  ShiftRects(boxes, vl::pnt2<int>(line.x, line.y));
  // The expiry reader passes false and fits only its winning boxes later; the name reader fits
  // every line.
  if (fit) {
    rc = FitRectsToLine(zone_image, boxes, font.height, font.ver_gap);
    if (rc < 0) return rc;
  }
  return RecognizeCharRects(cells, boxes, zone_image, recognizer, nullptr, 1.0);
}

bool IsNameSeparator(uint16_t code) {
  // The same four codes split words in the name postprocessing.
  return code == ' ' || code == '.' || code == '-' || code == '\'';
}

// A cell counts as a separator when its highest-ranked separator variant reaches this probability,
// even if a letter ranks above it.
constexpr double kSeparatorLevel = 0.04;

}  // namespace

// Takes ownership of the three segmentators. A null one makes its reader fail in SegmentLine.
CardCore::CardCore(std::unique_ptr<vl::linesgm::LineSegmentator> number_segmentator,
                   std::unique_ptr<vl::linesgm::LineSegmentator> expdate_segmentator,
                   std::unique_ptr<vl::linesgm::LineSegmentator> name_segmentator)
    : number_segmentator_(std::move(number_segmentator)),
      expdate_segmentator_(std::move(expdate_segmentator)),
      name_segmentator_(std::move(name_segmentator)) {}

CardCore::~CardCore() = default;

int CardCore::RecognizeNumber(vl::ocr::OcrString& text, std::wstring& pattern,
                              const vl::rect2<int>& zone, const RaxCharRecognizer* recognizer,
                              const RaxImg& zone_image, const CardFont& font) const {
  (void)kNumberChannel;
  std::vector<vl::rect2<int>> boxes;
  // The whole zone image goes to the segmentator as one line, so the boxes are already in zone
  // coordinates.
  int rc = SegmentLine(number_segmentator_.get(), zone_image, font, boxes);
  if (rc < 0) return rc;
  std::vector<RaxOcrCell> cells;
  RaxOcrCellsGuard guard(cells);
  rc = RecognizeCharRects(cells, boxes, zone_image, recognizer, nullptr, 1.0);
  if (rc < 0) return rc;
  PatternMatcher matcher(NumberMasks());
  std::vector<PatternMatch> matches;
  // Only the first match is used. Its start is a cell index into boxes and cells alike, with one
  // cell per box.
  matcher.MatchPattern(cells, matches, 0);
  // No match leaves text and pattern as they were and still succeeds.
  if (matches.empty()) return NO_ERRORS;
  const PatternMatch& best = matches.front();
  pattern = NumberMasks()[static_cast<size_t>(best.pattern_index)];
  const size_t begin = static_cast<size_t>(best.start);
  // One cell per mask character: the mask "!### #### #### ####" matched at start 2 takes cells 2
  // to 20.
  const size_t end = begin + pattern.size();
  std::vector<vl::rect2<int>> number_boxes = Slice(boxes, begin, end);
  // The boxes move from zone to rectified-card coordinates only after slicing.
  ShiftRects(number_boxes, vl::pnt2<int>(zone.x, zone.y));
  BuildOcrString(text, Slice(cells, begin, end), number_boxes);
  return NO_ERRORS;
}

int CardCore::RecognizeExpiry(vl::ocr::OcrString& text, std::wstring& pattern,
                              const vl::rect2<int>& zone, const RaxCharRecognizer* recognizer,
                              const RaxImg& zone_image, const CardFont& font,
                              std::vector<vl::rect2<int>>& text_lines, int& expiry_line) const {
  (void)kExpiryChannel;
  std::vector<vl::rect2<int>> lines;
  int rc = FindTextLines(zone_image, lines, font.width, font.height, font.ver_gap);
  if (rc < 0) return rc;
  // text_lines may already hold lines, so the date's line index is offset by their count. With
  // three lines held and the date on the second new line, expiry_line becomes 4.
  const int first_line = static_cast<int>(text_lines.size());
  // The lines are appended before the count check, so the name reader sees them even when no date
  // is read.
  text_lines.insert(text_lines.end(), lines.begin(), lines.end());
  if (lines.size() < 2) return NO_ERRORS;

  PatternMatcher matcher(ExpiryMasks());
  // mask -1 marks that there is no candidate yet. score starts at 0, so a match must score above 0
  // to be kept.
  struct Candidate {
    std::vector<vl::rect2<int>> boxes;
    int mask = -1;
    int start = -1;
    double score = 0.0;
  } best;
  // The last line is left to the name.
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    std::vector<vl::rect2<int>> boxes;
    std::vector<RaxOcrCell> cells;
    RaxOcrCellsGuard guard(cells);
    rc = ReadLine(expdate_segmentator_.get(), zone_image, lines[k], font, recognizer, false, boxes,
                  cells);
    if (rc < 0) return rc;
    std::vector<PatternMatch> matches;
    // Every match on the line competes with the best so far from all earlier lines, and start is
    // compared across lines too.
    matcher.MatchPattern(cells, matches, 2);
    for (size_t m = 0; m < matches.size(); ++m) {
      double score = matches[m].score;
      // A date further right may win over an earlier, slightly better one.
      if (m > 0 && best.mask >= 0 && matches[m].start > best.start && 1.3 * score > best.score)
        score *= 1.3;
      // Example: with best.score 0.8, a later match scoring 0.7 is raised to 0.91 and wins. One
      // scoring 0.6 would reach only 0.78, so it keeps 0.6 and loses. A tie keeps the earlier
      // match.
      if (score > best.score) {
        const size_t begin = static_cast<size_t>(matches[m].start);
        const size_t length = ExpiryMasks()[static_cast<size_t>(matches[m].pattern_index)].size();
        // The boxes are copied now because the line's own boxes and cells end with this iteration.
        // Only the boxes go on; the cells are read again.
        best.boxes = Slice(boxes, begin, begin + length);
        best.mask = matches[m].pattern_index;
        best.start = matches[m].start;
        best.score = score;
        expiry_line = first_line + static_cast<int>(k);
      }
    }
  }
  // No date: text, pattern and expiry_line stay as they were.
  if (best.mask < 0) return NO_ERRORS;

  // Only the winning boxes are fitted and then read afresh; the cells from the line read are not
  // reused.
  rc = FitRectsToLine(zone_image, best.boxes, font.height, font.ver_gap);
  if (rc < 0) return rc;
  std::vector<RaxOcrCell> cells;
  RaxOcrCellsGuard guard(cells);
  rc = RecognizeCharRects(cells, best.boxes, zone_image, recognizer, nullptr, 1.0);
  if (rc < 0) return rc;
  // pattern is set and the boxes shifted before the length check, so a NOT_IMPLEMENTED return
  // changes pattern but not text.
  pattern = ExpiryMasks()[static_cast<size_t>(best.mask)];
  ShiftRects(best.boxes, vl::pnt2<int>(zone.x, zone.y));
  if (cells.size() < static_cast<size_t>(kDateLength)) return NOT_IMPLEMENTED;
  // Of two dates the second is the expiry date.
  const size_t begin =
      static_cast<size_t>(best.mask) == kTwoDateMask ? cells.size() - kDateLength : 0;
  BuildOcrString(text, Slice(cells, begin, cells.size()), Slice(best.boxes, begin, cells.size()));
  return NO_ERRORS;
}

int CardCore::RecognizeName(vl::ocr::OcrString& text, const vl::rect2<int>& zone,
                            const RaxCharRecognizer* recognizer, const RaxImg& zone_image,
                            const CardFont& font, CardRecognitionContext& context) const {
  (void)kNameChannel;
  std::vector<vl::rect2<int>> found;
  const std::vector<vl::rect2<int>>* lines = &context.text_lines;
  size_t start = static_cast<size_t>(std::max(context.expiry_line + 1, 0));
  if (context.text_lines.empty()) {
    const int rc = FindTextLines(zone_image, found, font.width, font.height, font.ver_gap);
    if (rc < 0) return rc;
    lines = &found;
    start = 1;
  }
  std::vector<vl::rect2<int>> best_boxes;
  // Scores are never negative, so the first qualifying line always replaces -1. A later line must
  // score strictly higher to win.
  double best_score = -1.0;
  for (size_t k = start; k < lines->size(); ++k) {
    std::vector<vl::rect2<int>> boxes;
    std::vector<RaxOcrCell> cells;
    RaxOcrCellsGuard guard(cells);
    int rc = ReadLine(name_segmentator_.get(), zone_image, (*lines)[k], font, recognizer, true,
                      boxes, cells);
    if (rc < 0) return rc;
    int first = -1;
    int last = -1;
    rc = FindNameSpan(cells, first, last);
    if (rc < 0) return rc;
    // last - first >= 5 means at least six cells, e.g. first 1 and last 6.
    if (first < 0 || last - first < 5) continue;
    const size_t begin = static_cast<size_t>(first);
    const size_t end = static_cast<size_t>(last) + 1;
    const double score = ScoreNameCandidate(Slice(cells, begin, end));
    if (score > best_score) {
      best_score = score;
      best_boxes = Slice(boxes, begin, end);
    }
  }
  if (best_boxes.empty()) return NO_ERRORS;
  const std::vector<vl::pnt2<int>> shifts{vl::pnt2<int>(0, 1), vl::pnt2<int>(1, 0)};
  std::vector<RaxOcrCell> cells;
  RaxOcrCellsGuard guard(cells);
  const int rc = RecognizeCharRects(cells, best_boxes, zone_image, recognizer, &shifts, 1.0);
  if (rc < 0) return rc;
  // The boxes are shifted only after reading, since the reading uses zone coordinates.
  ShiftRects(best_boxes, vl::pnt2<int>(zone.x, zone.y));
  BuildOcrString(text, cells, best_boxes);
  return NO_ERRORS;
}

int FindNameSpan(const std::vector<RaxOcrCell>& cells, int& first, int& last) {
  first = -1;
  last = -1;
  const int n = static_cast<int>(cells.size());
  if (n == 0) return NO_ERRORS;
  // A first cell without variants returns BAD_ARGS with first and last still -1. Later cells
  // without variants are treated as letters with separator level 0.
  if (cells.front().count <= 0 || cells.front().variants == nullptr) return BAD_ARGS;

  std::vector<double> separator(static_cast<size_t>(n), 0.0);
  std::vector<bool> letter(static_cast<size_t>(n), true);
  for (int i = 0; i < n; ++i) {
    const RaxOcrCell& cell = cells[static_cast<size_t>(i)];
    // The variants are copied and sorted by probability, highest first. stable_sort keeps equal
    // ones in their recorded order.
    std::vector<RaxOcrCellVariant> sorted(cell.variants, cell.variants + std::max(cell.count, 0));
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RaxOcrCellVariant& a, const RaxOcrCellVariant& b) {
                       return a.probability > b.probability;
                     });
    // Only the highest-ranked separator variant counts. The cell breaks words only when that
    // separator is its top variant.
    for (size_t k = 0; k < sorted.size(); ++k)
      if (IsNameSeparator(sorted[k].code)) {
        separator[static_cast<size_t>(i)] = sorted[k].probability;
        letter[static_cast<size_t>(i)] = k != 0;
        break;
      }
  }

  // Leading separator cells are skipped, but at most three. With five leading separators first is
  // 3; with two cells that are both separators first is n - 1 = 1.
  int lead = 0;
  while (lead < n && separator[static_cast<size_t>(lead)] >= kSeparatorLevel) ++lead;
  first = std::min({lead, 3, n - 1});

  last = std::min(first + 5, n - 1);
  int run = 0;
  // The scan starts at first + 5 and moves last to each non-separator cell, so single separators
  // inside stay in the span and last never lands on one. With first 0, letters through cell 7 and
  // separators at 8 and 9, the run completes at i = 9 and last becomes 7.
  for (int i = last; i < n; ++i) {
    if (separator[static_cast<size_t>(i)] < kSeparatorLevel) {
      last = i;
      run = 0;
    } else if (++run == 2) {
      last = i - 2;
      break;
    }
  }

  // Words: runs of letters between first and last, split at every other
  // cell; each word is [begin, end).
  std::vector<std::pair<int, int>> words;
  // A cell whose top variant is a separator closes a word. Adjacent ones leave empty words, which
  // count toward the three.
  int begin = first;
  for (int i = first; i <= last; ++i)
    if (!letter[static_cast<size_t>(i)]) {
      words.emplace_back(begin, i);
      begin = i + 1;
    }
  words.emplace_back(begin, last + 1);
  // Example: for words JOHN, A, SMITH and B, the word B has one cell, so last moves to the final
  // cell of SMITH and the separator before B is dropped too.
  if (words.size() >= 3 && words.back().second - words.back().first < 2)
    last = words[words.size() - 2].second - 1;
  return NO_ERRORS;
}

double ScoreNameCandidate(const std::vector<RaxOcrCell>& cells) {
  if (cells.empty() || cells.front().count <= 0 || cells.front().variants == nullptr) return 0.0;
  double sum = 0.0;
  for (const RaxOcrCell& cell : cells) {
    // Cells without variants add nothing but still count in the mean's divisor.
    if (cell.count <= 0) continue;
    // The maximum is taken without relying on variant order: probabilities 0.7, 0.2 and 0.1 add
    // 0.7 - 0.3 = 0.4.
    double best = cell.variants[0].probability;
    double total = 0.0;
    for (int32_t k = 0; k < cell.count; ++k) {
      best = std::max(best, cell.variants[k].probability);
      total += cell.variants[k].probability;
    }
    sum += best - (total - best);
  }
  const double mean = sum / static_cast<double>(cells.size());
  return mean < 0.0 ? 0.0 : mean;
}

}  // namespace cardreader
}  // namespace vl
