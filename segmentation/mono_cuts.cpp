// The mono attempt: cuts at a fixed pitch on the brightest columns.
#include "segmentation/mono_cuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "foundation/rounding.h"
#include "segmentation/common_line_segmentator.h"
#include "segmentation/line_cutting.h"

namespace vl {
namespace linesgm {
namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;

// These are the codes ClassifyBlankCell returns and the cells carry. A kTilde cell is left for the
// OCR engine and gets confidence 0; the other two codes are final and get confidence 1.
constexpr uint16_t kSpace = 32;
constexpr uint16_t kDot = 46;
constexpr uint16_t kTilde = 126;

}  // namespace

// ---- free pieces ---------------------------------------------------------------

std::pair<std::vector<int32_t>, double> FindCutsForPitch(const std::vector<float>& g, int a,
                                                         int b) {
  // Returned for an empty profile, a pitch below one, b below a, or when no chain of at least two
  // cuts reaches the end columns.
  std::pair<std::vector<int32_t>, double> none{{}, 0.0};
  const int64_t W = static_cast<int64_t>(g.size());
  // A pitch below one column has no layers to step through.
  if (W == 0 || a < 1 || b < a) return none;
  // Cut k starts at column k a at the least, so at most W / a + 1 layers can hold columns: W = 20,
  // a = 4 gives 6 layers, and layer 5 (begin 20) breaks the loop.
  const int64_t layers = (W + a) / a;
  // The first cut lies in columns 0 .. a, cut short when the profile has a or fewer columns.
  const int64_t first_span = std::min<int64_t>(a, W - 1);

  // Layer k holds the columns k a .. min(first_span + k b, W - 1).
  struct Entry {
    float value = -1.0f;
    int32_t previous = -1;
  };
  struct Layer {
    int64_t begin = 0, end = -1;  // columns [begin, end]
    std::vector<Entry> entries;
    // Returns null for columns outside the layer, so the predecessor search may probe past either
    // end.
    const Entry* At(int64_t l) const {
      return l >= begin && l <= end ? &entries[size_t(l - begin)] : nullptr;
    }
  };
  std::vector<Layer> table(static_cast<size_t>(layers));
  table[0].begin = 0;
  table[0].end = first_span;
  table[0].entries.resize(size_t(first_span) + 1);
  // Each start column is a one-cut chain whose sum is its own profile value.
  for (int64_t l = 0; l <= first_span; ++l) table[0].entries[size_t(l)].value = g[size_t(l)];

  bool have_end = false;
  float best_mean = 0.0f;
  int64_t end_layer = -1, end_column = -1;
  for (int64_t k = 1; k < layers; ++k) {
    Layer& layer = table[size_t(k)];
    layer.begin = k * a;
    layer.end = std::min(first_span + k * b, W - 1);
    if (layer.begin > layer.end) break;  // every later layer starts further right
    layer.entries.resize(size_t(layer.end - layer.begin) + 1);
    const Layer& before = table[size_t(k) - 1];
    for (int64_t l = layer.begin; l <= layer.end; ++l) {
      Entry& entry = layer.entries[size_t(l - layer.begin)];
      bool found = false;
      float best = 0.0f;
      // Predecessors are tried from the nearest step a to the farthest step b, and the strict >
      // lets the nearest win a tie. With a = 4, b = 5, column 13 of layer 3 looks at column 9 and
      // then column 8 of layer 2.
      for (int64_t p = l - a; p >= l - b; --p) {
        const Entry* pred = p >= 0 ? before.At(p) : nullptr;
        if (pred == nullptr) continue;
        const float sum = g[size_t(l)] + pred->value;
        if (!found || sum > best) {
          found = true;
          best = sum;
          entry.previous = static_cast<int32_t>(p);
        }
      }
      // Without a predecessor in range, the entry keeps value -1 and previous -1. Previous -1
      // keeps it out of the chain ends below.
      if (found) entry.value = best;
    }
    // Chain ends: the first strictly greatest mean, layer by layer.
    for (int64_t l = std::max(layer.begin, W - b + 1); l <= layer.end; ++l) {
      const Entry& entry = layer.entries[size_t(l - layer.begin)];
      if (entry.previous < 0) continue;  // no chain leads here
      // The divisor k + 1 is the chain's cut count, so chains of different lengths compare by mean
      // value per cut.
      const float mean = entry.value / static_cast<float>(k + 1);
      if (!have_end || mean > best_mean) {
        have_end = true;
        best_mean = mean;
        end_layer = k;
        end_column = l;
      }
    }
  }
  if (!have_end) return none;

  // Walks back from the chosen end through the previous links, filling cuts from the right; layer
  // 0 has no link to follow.
  std::vector<int32_t> cuts(static_cast<size_t>(end_layer) + 1);
  int64_t l = end_column;
  for (int64_t k = end_layer; k >= 0; --k) {
    cuts[size_t(k)] = static_cast<int32_t>(l);
    if (k > 0) l = table[size_t(k)].At(l)->previous;
  }
  // The mean is recomputed in double from the profile at the cuts, not taken from the table's
  // float sums.
  double sum = 0.0;
  for (int32_t c : cuts) sum += g[size_t(c)];
  return {cuts, sum / static_cast<double>(cuts.size())};
}

double MeanCutSpacing(const std::vector<int32_t>& cuts) {
  // Cuts {0, 10, 20} give 20 / 3, about 6.67.
  if (cuts.size() < 2) return 0.0;
  return static_cast<double>(cuts.back() - cuts.front()) / static_cast<double>(cuts.size());
}

uint16_t ClassifyBlankCell(const vl::rect2<int>& rect, const RaxImg* image, int threshold) {
  const int width = std::max(rect.width, 0);
  const int height = std::max(rect.height, 0);
  // A dark pixel sets its column to 0 for good, and a light one sets it to 1 unless it is already
  // 0. So 0 marks an ink column, and a column no line reached stays 255.
  std::vector<float> columns(size_t(width), 255.0f);
  std::vector<float> rows(size_t(height), 255.0f);
  for (int r = 0; r < height; ++r) {
    // A row without a line buffer is skipped; it keeps 255 and counts as blank.
    const uint8_t* line = _GetRaxImageLine(image, rect.y + r, BO_VOID);
    if (line == nullptr) continue;
    bool ink = false;
    for (int c = 0; c < width; ++c) {
      const int x = rect.x + c;
      const bool dark = x >= 0 && x < image->width && line[x] <= threshold;
      ink = ink || dark;
      if (dark)
        columns[size_t(c)] = 0.0f;
      else if (columns[size_t(c)] != 0.0f)
        columns[size_t(c)] = 1.0f;
    }
    rows[size_t(r)] = ink ? 0.0f : 1.0f;
  }
  CloseProfile(columns, 2);
  CloseProfile(rows, 2);
  // first and past bound the indices whose mark is not positive. With none, first is the size and
  // past is 0, so first >= past.
  auto span = [](const std::vector<float>& marks, int& first, int& past) {
    first = static_cast<int>(marks.size());
    past = 0;
    for (size_t i = 0; i < marks.size(); ++i)
      if (!(marks[i] > 0.0f)) {
        first = std::min(first, static_cast<int>(i));
        past = static_cast<int>(i) + 1;
      }
  };
  int i, n, j, e;
  span(columns, i, n);
  span(rows, j, e);
  if (i >= n || j >= e) return kSpace;
  // Width 20, height 30, ink columns 8 .. 11 and first ink row 20 give 4 < 14 and 20 > 15: a dot.
  if (0.7 * width > n - i && j > height - 15) return kDot;
  return kTilde;
}

// ---- the attempt ---------------------------------------------------------------

double CommonLineSegmentator::SearchPitch(MonoCuts& mono, const std::vector<float>& profile,
                                          int lower, int upper, int min_count,
                                          int max_count) const {
  // One candidate per pitch whose cut count passed the limits: its mean cut value and its cuts.
  struct Found {
    double value;
    std::vector<int32_t> cuts;
  };
  std::vector<Found> found;
  // Pitches below one column cannot be stepped (a default font_depth of
  // zero asks for them).
  for (int64_t p = std::max(lower, 1); p <= upper; ++p) {
    // Keeps p + 1, the second step, within int.
    if (p + 1 > std::numeric_limits<int>::max()) break;
    auto [cuts, value] = FindCutsForPitch(profile, static_cast<int>(p), static_cast<int>(p + 1));
    if (static_cast<int64_t>(cuts.size()) < min_count) break;  // larger pitches give fewer
    // A pitch with more than max_count cuts is skipped, but the search goes on, since larger
    // pitches give fewer cuts.
    if (static_cast<int64_t>(cuts.size()) <= max_count) found.push_back({value, std::move(cuts)});
  }
  if (found.empty()) return 0.0;
  // Best value first, compared after rounding to float so near-equal doubles tie. Ties go to the
  // lexicographically smallest cut list, and stable_sort keeps pitch order beyond that.
  std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
    const float vx = static_cast<float>(x.value), vy = static_cast<float>(y.value);
    if (vx != vy) return vx > vy;
    return x.cuts < y.cuts;
  });
  const Found& best = found.front();
  mono.cuts = best.cuts;
  // The stored pitch is the truncated MeanCutSpacing of the winning cuts, not the searched p.
  mono.pitch = static_cast<uint32_t>(MeanCutSpacing(mono.cuts));
  const int64_t W = static_cast<int64_t>(profile.size());
  const int64_t last = mono.cuts.back();
  // Pitch 20, last cut 185 and W = 200 give m = 195. If profile[195] is below 0.1, a cut at 199 is
  // appended.
  const int64_t m = last + mono.pitch / 2;
  // The last character reaches the right edge: close it there.
  if (last + mono.pitch >= W && m < W && profile[size_t(m)] < 0.1 && W - 1 > last)
    mono.cuts.push_back(static_cast<int32_t>(W - 1));
  // Returns the winner's mean cut value; with no qualifying pitch it returns 0 and leaves mono
  // untouched.
  return best.value;
}

double CommonLineSegmentator::BuildCutProfile(MonoCuts& mono, const RaxImg* band_image, double f0,
                                              double f1, int min_count, int max_count) const {
  std::vector<float> profile;
  // With no provider or another type, each column's raw bytes are summed instead.
  const std::string provider = projection_provider_ ? projection_provider_->Type() : std::string();
  if (provider == "absgrad" || provider == "gradient") {
    profile = projection_provider_->Build(band_image, true);
    NormalizeProfile(profile, 0, true);
  } else {
    profile.assign(size_t(std::max(band_image->width, 0)), 0.0f);
    for (int y = 0; y < band_image->height; ++y) {
      const uint8_t* row = band_image->pScan0 + static_cast<int64_t>(y) * band_image->stride;
      for (int x = 0; x < band_image->width; ++x) profile[size_t(x)] += row[x];
    }
    NormalizeProfile(profile, 0.25, false);
  }
  const int H = band_image->height;
  // The pitch range scales with the band height: H = 40, f0 = 0.5, f1 = 1.2 searches pitches 20
  // through 48.
  return SearchPitch(mono, profile, vl::utils::RoundToInt32(H * f0),
                     vl::utils::RoundToInt32(H * f1), min_count, max_count);
}

MonoCuts CommonLineSegmentator::FindMonoCuts(const RaxImg* working_image, double& score,
                                             const LineBand& band) const {
  if (AssureRaxImageIsValid(working_image) != 0)
    throw std::invalid_argument("Invalid filtered image!");
  MonoCuts mono;
  RaxImg band_image{};
  if (GetRaxImageRegion(&band_image, working_image, 0, band.band.top, working_image->width,
                        band.band.bottom - band.band.top) < 0)
    throw std::runtime_error("Failed to get image region!");
  // The search always uses counts 8 and 255; the template counts set below matter only to
  // AcceptMonoCuts.
  score = BuildCutProfile(mono, &band_image, settings_.font_depth[0], settings_.font_depth[1], 8,
                          255);
  mono.positive = score > 0;
  // A template of n characters needs n + 1 cuts, so templates of 7 and 9 characters allow 8 .. 10
  // cuts.
  if (!settings_.line_templates.empty()) {
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = 0;
    for (const std::string& t : settings_.line_templates) {
      lo = std::min<int64_t>(lo, int64_t(t.size()) + 1);
      hi = std::max<int64_t>(hi, int64_t(t.size()) + 1);
    }
    mono.min_count = static_cast<int32_t>(std::min<int64_t>(lo, std::numeric_limits<int32_t>::max()));
    mono.max_count = static_cast<int32_t>(std::min<int64_t>(hi, std::numeric_limits<int32_t>::max()));
  }
  return mono;
}

bool CommonLineSegmentator::AcceptMonoCuts(const MonoCuts& mono) const {
  const int64_t n = static_cast<int64_t>(mono.cuts.size());
  if (!mono.positive || n < mono.min_count || n > mono.max_count) return false;
  if (settings_.line_templates.empty()) return true;
  // With templates the count must match one exactly: those same templates still reject 9 cuts.
  for (const std::string& t : settings_.line_templates)
    if (static_cast<int64_t>(t.size()) + 1 == n) return true;
  return false;
}

int CommonLineSegmentator::RunMonoAttempt(OcrString& result, double& score,
                                          const RaxImg* line_image, const RaxImg* working_image,
                                          const LineBand& band) const {
  const MonoCuts mono = FindMonoCuts(working_image, score, band);
  // A rejected attempt reports score 0 and an empty result with status 0, unlike a failing region.
  if (!AcceptMonoCuts(mono)) {
    score = 0.0;
    result = OcrString();
    return 0;
  }
  const int top = band.band.top;
  const int band_height = band.band.bottom - band.band.top;
  RaxImg band_image{};
  const RaxErr region_rc =
      GetRaxImageRegion(&band_image, working_image, 0, top, working_image->width, band_height);
  if (region_rc < 0) return region_rc;

  const bool classify = !settings_.non_ocr_characters.empty();
  const int threshold = band.threshold;
  struct Cell {
    vl::rect2<int> rect;
    uint16_t code;
  };
  std::vector<Cell> cells;
  // Each pair of neighbouring cuts bounds one band-high cell, so n cuts give n - 1 cells.
  for (size_t i = 0; i + 1 < mono.cuts.size(); ++i) {
    Cell cell{vl::rect2<int>(mono.cuts[i], top, mono.cuts[i + 1] - mono.cuts[i], band_height),
              kTilde};
    // Classification sees the cell before ExtendBoxVertically and TrimBoxVertically change its
    // rect.
    if (classify) cell.code = ClassifyBlankCell(cell.rect, working_image, threshold);
    ExtendBoxVertically(cell.rect, working_image, threshold, !settings_.ascenders.empty(),
                        !settings_.descenders.empty());
    TrimBoxVertically(cell.rect, working_image, band_height, threshold, false);
    cells.push_back(cell);
  }
  if (classify) {
    if (settings_.field_type == FIELD_TYPE_COMMON && !mono.cuts.empty()) {
      const int last = mono.cuts.back();
      const int rest = working_image->width - last;
      // The remainder past the last cut may hold a final character. With pitch 20 it must exceed 6
      // columns to be looked at, and is kept as a dot or when wider than 19 columns. It is neither
      // extended nor trimmed.
      if (rest > 0.3 * mono.pitch) {
        const vl::rect2<int> r(last, top, rest, band_height);
        const uint16_t code = ClassifyBlankCell(r, working_image, threshold);
        if (code == kDot || rest > 0.95 * mono.pitch) cells.push_back(Cell{r, code});
      }
    }
    // As the cells are walked, a space that starts the line or comes
    // before another space goes; the walk steps on after a removal too.
    for (size_t i = 0; i + 1 < cells.size(); ++i)
      if (cells[i].code == kSpace && (cells[i + 1].code == kSpace || i == 0))
        cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(i));
    // A trailing space is dropped as well.
    if (!cells.empty() && cells.back().code == kSpace) cells.pop_back();
  }

  result = OcrString();
  for (const Cell& cell : cells)
    result.push_back(OcrCell(cell.rect, OcrCellVariant{cell.code, cell.code == kTilde ? 0.0 : 1.0,
                                                       0.0}));
  if (ocr_engine_) {
    // Digit fields are read from working_image and others from line_image, at the same rects.
    const RaxImg* source =
        settings_.field_type == FIELD_TYPE_DIGITS ? working_image : line_image;
    int k = 0;
    double product = 1.0;
    for (OcrCell& cell : result.cells) {
      // Only cells still marked kTilde go to RecognizeBox; the others keep their classified code.
      if (cell.variants[0].code != kTilde) continue;
      RaxImg region{};
      const RaxErr rc = GetRaxImageRegion(&region, source, cell.rect.x, cell.rect.y,
                                          cell.rect.width, cell.rect.height);
      // A failing region returns its status with result partly recognized and score unchanged.
      if (rc < 0) return rc;
      RecognizeBox(cell, &region);
      ++k;
      product *= cell.variants[0].confidence;
    }
    // The geometric mean of the recognized confidences scales the score: 0.9 and 0.4 give
    // sqrt(0.36) = 0.6, so 0.45 of the search score.
    if (k > 0) score = std::pow(product, 1.0 / k) * 0.75 * score;
  }
  return 0;
}

}  // namespace linesgm
}  // namespace vl
