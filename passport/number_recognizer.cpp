/*
 * Reads the ten-character series and number strip and accumulates readings across snapshots.
 * RecognizeNumber takes the green channel and flattens the background. SegmentNumberLine then
 * finds the text row, aligns ten character starts to the fixed layout by dynamic programming over
 * window darkness, aligns each character's top the same way and returns boxes, which the OCR
 * engine reads. The first four cells vote in the series integrator and the remainder, when it has
 * six cells, in the number integrator; the MRZ reading feeds the same integrators through
 * AddSeries and AddNumber. FillRecognitionResult judges the integrated strings and sets done_,
 * after which RecognizeNumber does nothing until InitSession.
 */
#include "passport/number_recognizer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "foundation/config_number.h"
#include "foundation/geo/plane_transform.h"
#include "image/arith/merge.h"
#include "image/core/layout.h"
#include "image/morph/morph.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"

namespace psp {
namespace {

// The first kSeriesLength characters form the series and the remaining kNumberLength form the
// number; FillSegmentationResult splits the boxes at kSeriesLength.
constexpr int kCharacters = 10;
constexpr int kSeriesLength = 4;
constexpr int kNumberLength = 6;
// "##  ##  ######": '#' a character, ' ' the room of one more.
constexpr char kLayout[] = "##  ##  ######";

// The means of the rows (a one-column shrink) or of the columns (a one-row
// shrink) of an 8-bit one-channel image, with the library's box averaging.
int Means(const RaxImg& img, bool of_rows, std::vector<int>& means) {
  RaxImg shrunk{};
  RaxImgGuard guard(&shrunk);
  const int width = of_rows ? 1 : img.width;
  const int height = of_rows ? img.height : 1;
  int status = NewRaxImagePrototype(&shrunk, width, height, 1, TYP_UINT8);
  if (status < 0) return status;
  // Scaling down to one column or one row makes each kept pixel the library's average of a whole
  // row or column, in 0-255 with ink low.
  status = ScaleImage(&shrunk, &img, QO_PIXEL);
  if (status < 0) return status;
  const int n = of_rows ? img.height : img.width;
  means.assign(static_cast<size_t>(n), 0);
  for (int k = 0; k < n; ++k)
    means[static_cast<size_t>(k)] =
        of_rows ? shrunk.pScan0[static_cast<int64_t>(k) * shrunk.stride] : shrunk.pScan0[k];
  return NO_ERRORS;
}

}  // namespace

std::vector<PitchStep> MakeNumberPitchSteps(int width, const NumberSegmentationParams& params) {
  std::vector<PitchStep> steps;
  int blanks = 0;
  for (const char* c = kLayout; *c != '\0'; ++c) {
    if (*c != '#') {
      ++blanks;
      continue;
    }
    // The first character anchors at offset 0, and each later one sits one pitch past the previous
    // character plus one pitch per blank. Example with width 24, gap_width 11 and gap_delta 4:
    // neighbours step 35 with tolerance 4, a double blank gives step 105 with tolerance 12, and
    // the ten starts span 455 columns.
    if (steps.empty())
      steps.push_back(PitchStep{0, 0});
    else
      steps.push_back(
          PitchStep{(blanks + 1) * (width + params.gap_width), (blanks + 1) * params.gap_delta});
    blanks = 0;
  }
  return steps;
}

int FindTextLineCentre(const std::vector<int>& row_means, int h, int* centre) {
  const int rows = static_cast<int>(row_means.size());
  // The window must be taller than one row and shorter than the row list; otherwise -1.
  if (h <= 1 || rows - h <= 0) return -1;
  const double m = (h - 1) * 0.5;
  std::vector<double> weights(static_cast<size_t>(h));
  // Triangular weights peak at the window's middle row and fall to 0.1 at its edges, so a window
  // centred on the ink scores highest. Example: h=5 gives 0.1, 0.6, 1.1, 0.6, 0.1.
  for (int j = 0; j < h; ++j) weights[static_cast<size_t>(j)] = (m - std::fabs(j - m)) / m + 0.1;
  int64_t best = -1;
  int best_top = 0;
  // Tops run from 0 to rows-h-1. The strict > keeps the first of equal scores, and because best
  // starts at -1 the first window is always taken.
  for (int i = 0; i < rows - h; ++i) {
    int64_t score = 0;
    for (int j = 0; j < h; ++j)
      score += static_cast<int64_t>(
          std::floor(weights[static_cast<size_t>(j)] * (255 - row_means[static_cast<size_t>(i + j)]) +
                     0.5));
    if (score > best) {
      best = score;
      best_top = i;
    }
  }
  *centre = best_top + h / 2;
  return 0;
}

int WindowDarkness(const std::vector<int>& column_means, int w, int u,
                   std::vector<int64_t>& darkness) {
  const int width = static_cast<int>(column_means.size());
  // n counts window starts. Entries below u stay 0, so no character is favoured inside the left
  // margin, and the last start leaves u columns on the right. Example: 500 columns, w 24 and u 4
  // give n=473 with scored starts 4..472.
  const int n = width - w - u + 1;
  if (n <= 0 || w <= 0) return -1;
  darkness.assign(static_cast<size_t>(n), 0);
  for (int t = std::max(u, 0); t < n; ++t) {
    int64_t sum = 0;
    for (int x = t; x < t + w; ++x) sum += 255 - column_means[static_cast<size_t>(x)];
    darkness[static_cast<size_t>(t)] = sum;
  }
  return 0;
}

namespace {

// The position in [lo, hi] of the largest value of column `i` of S, the
// first on ties.
int ArgMax(const std::vector<std::vector<int64_t>>& s, int i, int lo, int hi) {
  int best = lo;
  for (int k = lo + 1; k <= hi; ++k)
    if (s[static_cast<size_t>(k)][static_cast<size_t>(i)] >
        s[static_cast<size_t>(best)][static_cast<size_t>(i)])
      best = k;
  return best;
}

// The first position in [from, n) of the largest positive value of column
// `i`, or 0 when none is positive.
int PositiveEnd(const std::vector<std::vector<int64_t>>& s, int i, int from, int n) {
  int end = 0;
  int64_t best = 0;
  for (int j = from; j < n; ++j) {
    const int64_t v = s[static_cast<size_t>(j)][static_cast<size_t>(i)];
    if (v > best) {
      best = v;
      end = j;
    }
  }
  return end;
}

}  // namespace

int64_t AlignCharacterColumns(const std::vector<int64_t>& darkness,
                              const std::vector<PitchStep>& steps, std::vector<int>& positions) {
  const int n = static_cast<int>(darkness.size());
  const int count = static_cast<int>(steps.size());
  positions.assign(static_cast<size_t>(count), 0);
  if (n <= 0 || count == 0) return -1;
  // s[j][i] is the largest summed darkness of characters 0..i with character i starting at column
  // j, and -1 marks a start that was never reached; back[j][i] is the start of character i-1 on
  // that best path.
  std::vector<std::vector<int64_t>> s(static_cast<size_t>(n),
                                      std::vector<int64_t>(static_cast<size_t>(count), -1));
  std::vector<std::vector<int>> back(static_cast<size_t>(n),
                                     std::vector<int>(static_cast<size_t>(count), 0));
  for (int j = 0; j < n; ++j) s[static_cast<size_t>(j)][0] = darkness[static_cast<size_t>(j)];
  int64_t c = 0;
  for (int i = 1; i < count; ++i) {
    const PitchStep& st = steps[static_cast<size_t>(i)];
    // c is character i's nominal offset from the first, the smallest start it can have.
    c += st.step;
    for (int64_t j = c; j < n; ++j) {
      // The previous character must start within tolerance of exactly one step back. Example: step
      // 35 with tolerance 4 looks at starts j-39 to j-31.
      const int lo = static_cast<int>(std::max<int64_t>(j - st.step - st.tolerance, 0));
      const int hi = static_cast<int>(std::min<int64_t>(j - st.step + st.tolerance, n - 1));
      if (lo > hi) continue;
      const int k = ArgMax(s, i - 1, lo, hi);
      s[static_cast<size_t>(j)][static_cast<size_t>(i)] =
          s[static_cast<size_t>(k)][static_cast<size_t>(i - 1)] + darkness[static_cast<size_t>(j)];
      back[static_cast<size_t>(j)][static_cast<size_t>(i)] = k;
    }
  }
  // When the layout is wider than the darkness row, or no last start scores above 0, end is 0, the
  // trace yields zeros and the total is -1 for the ten-step layout; otherwise the best positive
  // last start is traced back.
  const int end = c < n ? PositiveEnd(s, count - 1, static_cast<int>(c), n) : 0;
  int j = end;
  for (int i = count - 1; i >= 0; --i) {
    positions[static_cast<size_t>(i)] = j;
    j = back[static_cast<size_t>(j)][static_cast<size_t>(i)];
  }
  const int64_t total = s[static_cast<size_t>(end)][static_cast<size_t>(count - 1)];
  // Even on -1, positions holds count entries, which SegmentNumberLine relies on when it reads
  // front().
  return total > 0 ? total : -1;
}

int AlignCharacterRows(const std::vector<std::vector<int64_t>>& darkness, int delta,
                       std::vector<int>& rows) {
  const int count = static_cast<int>(darkness.size());
  if (count == 0) return -1;
  const int n = static_cast<int>(darkness.front().size());
  if (n <= 0) return -1;
  rows.assign(static_cast<size_t>(count), 0);
  // This is the same recurrence as for the columns, but each character's top may move at most
  // delta rows from the previous one, and unreached cells start at 0 instead of -1.
  std::vector<std::vector<int64_t>> s(static_cast<size_t>(n),
                                      std::vector<int64_t>(static_cast<size_t>(count), 0));
  std::vector<std::vector<int>> back(static_cast<size_t>(n),
                                     std::vector<int>(static_cast<size_t>(count), 0));
  for (int t = 0; t < n; ++t) s[static_cast<size_t>(t)][0] = darkness[0][static_cast<size_t>(t)];
  for (int i = 1; i < count; ++i) {
    for (int t = 0; t < n; ++t) {
      const int k = ArgMax(s, i - 1, std::max(t - delta, 0), std::min(t + delta, n - 1));
      s[static_cast<size_t>(t)][static_cast<size_t>(i)] =
          s[static_cast<size_t>(k)][static_cast<size_t>(i - 1)] +
          darkness[static_cast<size_t>(i)][static_cast<size_t>(t)];
      back[static_cast<size_t>(t)][static_cast<size_t>(i)] = k;
    }
  }
  // With all scores at zero, the trace starts from top 0; the function still returns 0, so only
  // empty input fails.
  int t = PositiveEnd(s, count - 1, 0, n);
  for (int i = count - 1; i >= 0; --i) {
    rows[static_cast<size_t>(i)] = t;
    t = back[static_cast<size_t>(t)][static_cast<size_t>(i)];
  }
  return 0;
}

std::vector<vl::rect2<int>> MakeCharacterBoxes(const std::vector<int>& x_centres,
                                               const std::vector<int>& y_centres, int a,
                                               int bounded_height) {
  std::vector<vl::rect2<int>> boxes;
  for (size_t i = 0; i < x_centres.size() && i < y_centres.size(); ++i)
    boxes.emplace_back(x_centres[i] - (a + 8) / 2, y_centres[i] - bounded_height / 2, a + 8,
                       bounded_height);
  return boxes;
}

int SegmentNumberLine(const RaxImg& p, const NumberSegmentationParams& params,
                      std::vector<vl::rect2<int>>& boxes) {
  boxes.clear();
  const int width = p.width;
  const int height = p.height;
  RaxImg opened{};
  RaxImgGuard opened_guard(&opened);
  int status = NewRaxImagePrototype(&opened, width, height, 1, TYP_UINT8);
  if (status < 0) return status;
  status = MorphOpenImage(&opened, &p, params.exact_font_width, 3, BO_REPEAT, nullptr);
  if (status < 0) return status;

  // The line: its centre row, then the band of the bounded height around it.
  const int h = params.bounded_font_height;
  std::vector<int> row_means;
  // The row means of the opened strip locate the line; its column and strip means later locate the
  // characters.
  status = Means(opened, /*of_rows=*/true, row_means);
  if (status < 0) return status;
  int centre = 0;
  if (FindTextLineCentre(row_means, h, &centre) < 0) return -1;
  // The band is clamped to the image, so near an edge it is shorter than h.
  const int band_top = std::max(centre - h / 2, 0);
  const int band_bottom = std::min(height, centre - h / 2 + h);
  RaxImg band{};
  status = GetRaxImageRegion(&band, &p, 0, band_top, width, band_bottom - band_top);
  if (status < 0) return status;
  std::vector<int> column_means;
  status = Means(band, /*of_rows=*/false, column_means);
  if (status < 0) return status;

  // The columns: the best of three trial widths.
  const int w = params.exact_font_width;
  // u is half the slack between the bounded and exact widths, rounded up: (32-24+1)/2 = 4 with the
  // defaults.
  const int u = (params.bounded_font_width - w + 1) / 2;
  std::vector<int64_t> darkness;
  if (WindowDarkness(column_means, w, u, darkness) < 0) return -1;
  int best_first = 0;
  int a = w;
  std::vector<int> positions;
  // Widths w-1, w and w+1 are tried, and each one changes the pitch through MakeNumberPitchSteps.
  for (int trial = w - 1; trial <= w + 1; ++trial) {
    std::vector<int> trial_positions;
    // The score is not used. A failed trial leaves all its positions at 0, so it wins only when
    // every trial fails.
    AlignCharacterColumns(darkness, MakeNumberPitchSteps(trial, params), trial_positions);
    // A later trial wins a tie: the first-character position decides.
    if (trial_positions.front() >= best_first) {
      best_first = trial_positions.front();
      a = trial;
      positions = std::move(trial_positions);
    }
  }
  if (positions.empty() || a <= 0) return -1;
  std::vector<int> x_centres;
  for (int pos : positions) x_centres.push_back(pos + a / 2);

  // The rows: each character's strip of the opened image, aligned in turn.
  const int e = params.exact_font_height;
  // Like u, margin is half the height slack rounded up: (52-42+1)/2 = 5 with the defaults.
  const int margin = (params.bounded_font_height - e + 1) / 2;
  const int n = height + 1 - e;
  if (n <= 0) return -1;
  std::vector<std::vector<int64_t>> vertical;
  for (int x : x_centres) {
    const int column = std::max(x - a / 2, 0);
    // A strip that would run past the right edge ends segmentation with -1.
    if (column + a > width) return -1;
    RaxImg strip{};
    status = GetRaxImageRegion(&strip, &opened, column, 0, a, height);
    if (status < 0) return status;
    std::vector<int> means;
    status = Means(strip, /*of_rows=*/true, means);
    if (status < 0) return status;
    std::vector<int64_t> v(static_cast<size_t>(n), 0);
    // Only tops that leave margin rows above and below are scored; the others stay 0. Example:
    // height 60, e 42 and margin 5 give n=19 and scored tops 5 to 13.
    for (int t = std::max(margin, 0); t <= height - margin - e && t < n; ++t) {
      int64_t sum = 0;
      for (int y = t; y < t + e; ++y) sum += 255 - means[static_cast<size_t>(y)];
      v[static_cast<size_t>(t)] = sum;
    }
    vertical.push_back(std::move(v));
  }
  std::vector<int> tops;
  if (AlignCharacterRows(vertical, params.vert_delta, tops) < 0) return -1;
  std::vector<int> y_centres;
  for (int t : tops) y_centres.push_back(t + e / 2);
  boxes = MakeCharacterBoxes(x_centres, y_centres, a, params.bounded_font_height);
  return NO_ERRORS;
}

NumberRecognizer::NumberRecognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder) {
  try {
    // The segmentation adds and multiplies these in int; past the limit a
    // sum of them could overflow, and no number strip is that large.
    const auto measure = [&](const char* key, int default_value) {
      return vl::yajl::ConfigNumberTo<int>(node[key].GetIntOrDefault(default_value), key, 0,
                                           kMaxSegmentationMeasure);
    };
    params_.exact_font_height = measure("segm_exact_font_height", 42);
    params_.bounded_font_height = measure("segm_bounded_font_height", 52);
    params_.exact_font_width = measure("segm_exact_font_width", 24);
    params_.bounded_font_width = measure("segm_bounded_font_width", 32);
    params_.gap_width = measure("segm_gap_width", 11);
    params_.gap_delta = measure("segm_gap_delta", 4);
    params_.vert_delta = measure("segm_vert_delta", 4);
    auto file = [&](const char* key) { return JoinFilePath(folder, node[key].GetString()); };
    auto require = [](bool present, const char* message) {
      if (!present) throw std::runtime_error(message);
    };
    ocr_engine_ = vl::ocr::CreateOcrEngineFromFile(file("ocr_engine"));
    // Every model must load, or the constructor throws.
    require(ocr_engine_ != nullptr, "Cannot load number ocr engine");
    number_line_segmentator_ =
        vl::linesgm::CreateLineSegmentatorFromFile(file("number_line_segmentator"));
    require(number_line_segmentator_ != nullptr, "Cannot configure number segmentator");
    series_integrator_ = vl::ocr::CreateIntegratorFromFile(file("series_integrator"));
    number_integrator_ = vl::ocr::CreateIntegratorFromFile(file("number_integrator"));
    require(series_integrator_ && number_integrator_, "Cannot load number integrator");
    digits_highlighter_ = vl::ocr::CreateHighlighterFromFile(file("digits_highlighter"));
    require(digits_highlighter_ != nullptr, "Cannot load number highlighter");
    series_low_rejector_ = vl::ocr::CreateRejectorFromFile(file("series_low_rejector"));
    number_low_rejector_ = vl::ocr::CreateRejectorFromFile(file("number_low_rejector"));
    series_high_rejector_ = vl::ocr::CreateRejectorFromFile(file("series_high_rejector"));
    number_high_rejector_ = vl::ocr::CreateRejectorFromFile(file("number_high_rejector"));
    require(series_low_rejector_ && number_low_rejector_ && series_high_rejector_ &&
                number_high_rejector_,
            "Cannot load number rejectors");
  } catch (const std::exception&) {
    // A node lookup, a range check or a missing model all surface as this one runtime_error, and
    // the original message is lost.
    throw std::runtime_error("Failed to configure NumberRecognizer");
  }
}

NumberRecognizer::~NumberRecognizer() = default;

int NumberRecognizer::InitSession() {
  // Begins a new document: both integrators drop earlier votes and the boxes are cleared, so
  // FillSegmentationResult adds nothing until a strip is segmented.
  series_integrator_->Reset();
  number_integrator_->Reset();
  done_ = false;
  image_width_ = 0;
  image_height_ = 0;
  char_boxes_.clear();
  return 0;
}

int NumberRecognizer::RecognizeNumber(const RaxImg& number_image,
                                      const vl::ocr::ConfidenceInfo& c_info) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Once FillRecognitionResult has marked the fields done, snapshots are ignored until
  // InitSession.
  if (done_) return 0;
  const int width = number_image.width;
  const int height = number_image.height;

  // G: the green channel of a colour strip.
  RaxImg green{};
  RaxImgGuard green_guard(&green);
  RaxImg gray = number_image;
  // Channel 1 of a multi-channel strip is copied into a new one-channel image; a one-channel strip
  // is used as it is.
  if (number_image.channels > 1) {
    int status = NewRaxImagePrototype(&green, width, height, 1, TYP_UINT8);
    if (status < 0) return status;
    const int32_t dst_channel = 0;
    const int32_t src_channel = 1;
    status = CopyRaxImageChannels(&green, &number_image, &dst_channel, &src_channel, 1);
    if (status < 0) return status;
    gray = green;
  }

  // P = 255 - (close(G) - G): the background flattened, dark on light.
  RaxImg closed{};
  RaxImgGuard closed_guard(&closed);
  RaxImg difference{};
  RaxImgGuard difference_guard(&difference);
  RaxImg prepared{};
  RaxImgGuard prepared_guard(&prepared);
  for (RaxImg* img : {&closed, &difference, &prepared}) {
    const int status = NewRaxImagePrototype(img, width, height, 1, TYP_UINT8);
    if (status < 0) return status;
  }
  // Closing fills dark strokes with the surrounding background, so closed minus gray is large only
  // on ink; the linear transform turns that into dark ink on an even light field.
  int status = MorphCloseImage(&closed, &gray, 10, 2, BO_REPEAT, nullptr);
  if (status < 0) return status;
  status = MergeImage(&difference, &closed, &gray, BIOP_SUB);
  if (status < 0) return status;
  status = LinTransformImage(&prepared, &difference, -1.0, 255.0);
  if (status < 0) return status;

  std::vector<vl::rect2<int>> boxes;
  status = SegmentNumberLine(prepared, params_, boxes);
  // A strip too small for the windows reads nothing; the snapshot's other
  // fields must not be thrown away with it.
  if (status == -1) return 0;
  if (status < 0) return status;
  image_width_ = width;
  image_height_ = height;
  // The dimensions and boxes are kept for FillSegmentationResult, which maps them onto the strip's
  // quadrangle.
  char_boxes_ = boxes;

  vl::ocr::OcrString reading;
  for (const vl::rect2<int>& box : boxes) {
    const int x = std::max(box.x, 0);
    const int y = std::max(box.y, 0);
    const int w = std::min(box.width, width - x);
    const int h = std::min(box.height, height - y);
    RaxImg cut{};
    // Cells are cut from the unflattened gray image rather than the prepared one, after clipping
    // each box to the image.
    status = GetRaxImageRegion(&cut, &gray, x, y, w, h);
    if (status < 0) return status;
    vl::ocr::OcrCell cell;
    try {
      cell = ocr_engine_->RecognizeCell(&cut);
      cell.SortVariants();
    } catch (const std::exception&) {
      cell = vl::ocr::OcrCell();
    }
    reading.push_back(cell);
  }

  // Four cells are enough for the series. An accepted string votes with weight 1.0 and a rejected
  // one with 0.1, against 1.3 and 0.3 from the MRZ.
  if (reading.cells.size() >= static_cast<size_t>(kSeriesLength)) {
    vl::ocr::OcrString series = reading.Substr(0, kSeriesLength);
    vl::ocr::ConfidenceInfo info = c_info;
    series_low_rejector_->Reject(series, info);
    AddSeries(series, info, series.TestFlags(vl::ocr::OcrString::accepted) ? 1.0 : 0.1);
  }
  if (reading.cells.size() > static_cast<size_t>(kSeriesLength)) {
    // The rest of the reading after the series is counted by AddNumber only when it has exactly
    // six cells.
    vl::ocr::OcrString number = reading.Substr(kSeriesLength, 0);
    vl::ocr::ConfidenceInfo info = c_info;
    number_low_rejector_->Reject(number, info);
    AddNumber(number, info, number.TestFlags(vl::ocr::OcrString::accepted) ? 1.0 : 0.1);
  }
  return 0;
}

int NumberRecognizer::AddSeries(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                                double weight) {
  // Strings of any other length are dropped while 0 is still returned, so only full-length strings
  // reach the integrator from either path.
  if (text.cells.size() == static_cast<size_t>(kSeriesLength))
    series_integrator_->AddString(text, info, weight);
  return 0;
}

int NumberRecognizer::AddNumber(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info,
                                double weight) {
  if (text.cells.size() == static_cast<size_t>(kNumberLength))
    number_integrator_->AddString(text, info, weight);
  return 0;
}

int NumberRecognizer::FillRecognitionResult(RecognitionResult& result) {
  auto fill = [](vl::ocr::Integrator& integrator, vl::ocr::Rejector& rejector,
                 StringField& field) {
    // The high rejector judges a copy; the stored value is the integrated text, unchanged by
    // rejection.
    const vl::ocr::IntegrationResult integrated = integrator.GetResult();
    field.value = integrated.text.ToUtf8();
    vl::ocr::OcrString judged = integrated.text;
    vl::ocr::ConfidenceInfo info = integrated.info;
    rejector.Reject(judged, info);
    field.accepted = judged.TestFlags(vl::ocr::OcrString::accepted);
    field.confidence = info.GetConfidence();
    return integrated.is_final;
  };
  const bool series_final = fill(*series_integrator_, *series_high_rejector_, result.series);
  const bool number_final = fill(*number_integrator_, *number_high_rejector_, result.number);
  // done_ needs both fields to be final and accepted; after that, RecognizeNumber stops reading
  // snapshots.
  done_ = series_final && number_final && result.series.accepted && result.number.accepted;
  return 0;
}

int NumberRecognizer::FillSegmentationResult(SegmentationResult& segmentation,
                                             const vl::quad2<double>& number_quadrangle) const {
  // Without boxes there is nothing to map, and a zero quadrangle has no
  // projective transform.
  if (char_boxes_.empty()) return 0;
  // The strip's corner pixels (0,0), (w-1,0), (w-1,h-1), (0,h-1) map in that order onto quadrangle
  // corners 0 to 3, so each box given in strip pixels becomes a quadrangle in the quadrangle's
  // frame.
  const double right = image_width_ - 1;
  const double bottom = image_height_ - 1;
  const std::vector<vl::pnt2<double>> from = {{0, 0}, {right, 0}, {right, bottom}, {0, bottom}};
  const std::vector<vl::pnt2<double>> to = {number_quadrangle[0], number_quadrangle[1],
                                            number_quadrangle[2], number_quadrangle[3]};
  const std::unique_ptr<vl::geo::PlaneTransform> transform(
      vl::geo::CreatePlaneTransform("projective", from, to));
  // At most ten boxes are mapped; the first four go to the series list and the rest to the number
  // list.
  const size_t count = std::min<size_t>(char_boxes_.size(), kCharacters);
  for (size_t i = 0; i < count; ++i) {
    const vl::rect2<int>& b = char_boxes_[i];
    const vl::quad2<double> quad = transform->TransformRect(vl::rect2<double>(b.x, b.y, b.width, b.height));
    segmentation.lists[i < static_cast<size_t>(kSeriesLength) ? SegmentationResult::kSeriesChars
                                                              : SegmentationResult::kNumberChars]
        .push_back(quad);
  }
  return 0;
}

}  // namespace psp
