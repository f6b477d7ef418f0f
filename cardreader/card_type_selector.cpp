/*
 * Decides a card's type class, whether it lies turned by half a turn and, for the printed classes,
 * its font kind. Configure reads the registration zone, the font measures and two recogniser
 * models and keeps them as shared state. Select warps the picture onto the rectified card and
 * builds a 2 x 129 feature image through BuildTypeFeatures, which fills it with
 * StripeProfileFeatures and RegistrationZoneFeatures. It reads that image with the type model and,
 * for classes '2' and '3', asks SelectFontKind to read the zone's characters with the font-kind
 * model.
 */
#include "cardreader/card_type_selector.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "cardreader/card_char_recog.h"
#include "cardreader/card_segmentation.h"
#include "charrec/rax_ocr_cell.h"
#include "foundation/config_number.h"
#include "foundation/rax_err.h"
#include "foundation/rounding.h"
#include "foundation/yajl_node.h"
#include "image/arith/merge.h"
#include "image/core/layout.h"
#include "image/morph/morph.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"
#include "image/stats/statistics.h"
#include "image/warp/image_utils.h"

namespace vl {
namespace cardreader {
namespace {

// Rows left out at the top and at the bottom of each image before its stripe profiles are taken;
// the "- 10" in BuildTypeFeatures is these two margins together.
constexpr int kFeatureMargin = 5;

// Most probable variant first; the sort is stable, so variants of equal probability keep their
// class order.
void SortByProbability(RaxOcrCell& cell) {
  std::stable_sort(cell.variants, cell.variants + cell.count,
                   [](const RaxOcrCellVariant& a, const RaxOcrCellVariant& b) {
                     return a.probability > b.probability;
                   });
}

}  // namespace

int CardTypeSelector::Configure(const vl::utils::FilePath& file) {
  try {
    vl::yajl::Document document;
    document.Parse(file.GetTextFileContent());
    const vl::yajl::Node root = document.GetRoot();
    std::vector<int> zone;
    root["reg_zone"].FillVector(zone);
    std::vector<double> font;
    root["reg_font"].FillVector(font);
    const std::string font_kind_file = root["indemb_selector"].GetString();
    const std::string type_file = root["type_selector"].GetString();
    // Too few values fail before any range check; values beyond the fourth zone value or the third
    // font value are ignored.
    if (zone.size() < 4 || font.size() < 3) return INTERNAL_ERROR;
    // Checked before any model is read, so a bad value changes nothing. The
    // zone must lie on the rectified card: its turned place is the card's
    // size less it. Neither font measure can exceed the card, and the margin
    // is a share of the band's height on each side.
    const auto across = [](double v, const char* key) {
      // A value outside [0, card width] throws, and the handler below turns that into
      // INTERNAL_ERROR.
      return vl::yajl::ConfigNumberTo<int>(v, key, 0, kRectifiedCardWidth);
    };
    const auto down = [](double v, const char* key) {
      return vl::yajl::ConfigNumberTo<int>(v, key, 0, kRectifiedCardHeight);
    };
    const vl::rect2<int> read_zone(across(zone[0], "reg_zone"), down(zone[1], "reg_zone"),
                                   across(zone[2], "reg_zone"), down(zone[3], "reg_zone"));
    const int font_height = down(font[0], "reg_font");
    const int font_width = across(font[1], "reg_font");
    // The margin stays a real number; only the zone and the two font measures become ints.
    const double margin = vl::yajl::ConfigRealIn(font[2], "reg_font", 0.0, 0.5);
    const vl::utils::FilePath folder = file.GetParent();
    // Both files are read before either model changes, so a missing file
    // leaves the selector as it was.
    vl::ocr::RaxCharRecognizerHolder font_kind;
    vl::ocr::RaxCharRecognizerHolder type;
    // This load's status is dropped, so only the type model's status reaches the caller.
    LoadCharRecognizer(font_kind, vl::utils::JoinFilePath(folder, font_kind_file));
    const int rc = LoadCharRecognizer(type, vl::utils::JoinFilePath(folder, type_file));
    // Both holders are replaced even when rc is negative, and only after every value and file
    // above was read without an exception.
    font_kind_model_ = std::move(font_kind);
    type_model_ = std::move(type);
    reg_zone_ = read_zone;
    reg_font_height_ = font_height;
    reg_font_width_ = font_width;
    reg_margin_ = margin;
    return rc;
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
}

int CardTypeSelector::Select(CardTypeSelection& out, const RaxImg& picture, const double coeffs[9],
                             RaxImg* preview) const {
  // Only a one-channel 8-bit picture with pixels and non-null coefficients is accepted.
  if (coeffs == nullptr || AssureRaxImageFits(&picture, TYP_UINT8, 1) != 0 ||
      picture.pScan0 == nullptr)
    return BAD_ARGS;
  RaxImg card{};
  RaxImgGuard card_guard(&card);
  const uint8_t background = 0;
  // Samples the picture at the 856 x 540 card through coeffs; card pixels that map outside the
  // picture take the value in background.
  int rc = vl::utils::WarpImageRegion(
      &card, vl::rect2<int>(0, 0, kRectifiedCardWidth, kRectifiedCardHeight), &picture, coeffs,
      QO_PIXEL, &background);
  if (rc < 0) return rc;
  // A preview that is given but fails to scale ends the selection with that status.
  if (preview != nullptr && preview->channels == 1 && preview->pScan0 != nullptr) {
    rc = ScaleImage(preview, &card, QO_PIXEL);
    if (rc < 0) return rc;
  }
  RaxImg features{};
  RaxImgGuard features_guard(&features);
  rc = BuildTypeFeatures(features, card, reg_zone_, reg_font_height_, reg_font_width_, reg_margin_);
  if (rc < 0) return rc;
  std::vector<RaxOcrCell> cells;
  RaxOcrCellsGuard cells_guard(cells);
  // One rectangle over the whole feature image, so the first cell holds the type model's reading
  // of the whole card.
  rc = RecognizeCharRects(cells, {vl::rect2<int>(0, 0, features.width, features.height)}, features,
                          type_model_, nullptr, 1.0);
  if (rc < 0) return rc;
  RaxOcrCell& cell = cells.front();
  if (cell.count < 1) return INTERNAL_ERROR;
  SortByProbability(cell);
  // A close runner-up means the printed classes "2" and "3" get the benefit
  // of the doubt.
  if (cell.count >= 2 && cell.variants[0].probability > 0 &&
      cell.variants[1].probability / cell.variants[0].probability > 0.1) {
    for (int32_t k = 0; k < cell.count; ++k)
      if (cell.variants[k].code != '2' && cell.variants[k].code != '3')
        cell.variants[k].probability *= 0.01;
    SortByProbability(cell);
  }
  CardTypeSelection selection;
  const uint16_t c = cell.variants[0].code;
  // Classes pair up as upright and turned: 0/1, 2/3 and 4/5, so the odd codes mean turned.
  selection.turned = c == '1' || c == '3' || c == '5';
  switch (c) {
    case '0':
    case '1':
      selection.kind = 2;
      break;
    case '4':
    case '5':
      selection.kind = 3;
      break;
    case '2':
    case '3':
      // Only the printed classes need the font kind; a failure here returns before out is touched.
      rc = SelectFontKind(card, selection.kind, selection.turned);
      if (rc < 0) return rc;
      break;
    default:
      return INTERNAL_ERROR;
  }
  // The only write to out, reached only when every step succeeded.
  out = selection;
  return NO_ERRORS;
}

int CardTypeSelector::SelectFontKind(const RaxImg& card, int& kind, bool turned) const {
  // The holder yields a null recogniser when no font-kind model is loaded.
  if (static_cast<const RaxCharRecognizer*>(font_kind_model_) == nullptr) return BAD_STATE;
  vl::rect2<int> zone = reg_zone_;
  if (turned) {
    // Mirrors the zone through the card's centre. For example, x 100 and width 300 on a card 856
    // wide give x 456.
    zone.x = card.width - zone.x - zone.width;
    zone.y = card.height - zone.y - zone.height;
  }
  RaxImg view{};
  // view refers to card's pixels and has no guard; cut is the copy this function owns and frees.
  int rc = GetRaxImageRegion(&view, &card, zone.x, zone.y, zone.width, zone.height);
  if (rc < 0) return rc;
  RaxImg cut{};
  RaxImgGuard cut_guard(&cut);
  rc = CloneRaxImagePrototype(&cut, &view);
  if (rc < 0) return rc;
  // Two quarter turns bring turned text upright. A half turn keeps the size, so the prototype
  // taken from view fits either branch.
  rc = turned ? RotateRaxImageBy90(&cut, &view, 2) : CopyRaxImage(&cut, &view);
  if (rc < 0) return rc;
  int top = 0;
  int bottom = 0;
  // Finds the rows [top, bottom) of the text band for the font height and margin.
  rc = FindTextBand(cut, reg_font_height_, reg_margin_, top, bottom, nullptr);
  if (rc < 0) return rc;
  std::vector<vl::rect2<int>> rects;
  // Characters are cut within the band only, with widths one pixel either side of the font width.
  rc = SegmentCharacters(cut, rects, vl::rect2<int>(0, top, cut.width, bottom - top),
                         reg_font_width_ - 1, reg_font_width_ + 1, 1.0, nullptr);
  if (rc < 0) return rc;
  std::vector<RaxOcrCell> cells;
  RaxOcrCellsGuard cells_guard(cells);
  rc = RecognizeCharRects(cells, rects, cut, font_kind_model_, nullptr, 1.0);
  if (rc < 0) return rc;
  double a = 0.0;
  double b = 0.0;
  // Any cell with fewer than two variants fails the whole decision. With no cells at all, a and b
  // stay 0 and kind becomes 1.
  for (const RaxOcrCell& cell : cells) {
    if (cell.count < 2) return INTERNAL_ERROR;
    a += cell.variants[0].probability;  // class order, not sorted
    b += cell.variants[1].probability;
  }
  // Example: a = 0.6 and b = 0.8 give 0.75 * 0.8 = 0.6, and a >= 0.6, so the kind is 1.
  kind = a >= 0.75 * b ? 1 : 0;
  return NO_ERRORS;
}

int BuildTypeFeatures(RaxImg& features, const RaxImg& card, const vl::rect2<int>& zone,
                      int font_height, int font_width, double margin) {
  RaxImg small{};
  RaxImgGuard small_guard(&small);
  // Half size: small is 428 x 270, and its transpose below is 270 x 428.
  int rc = vl::utils::ResizeImage(&small, &card, kRectifiedCardWidth / 2, kRectifiedCardHeight / 2);
  if (rc < 0) return rc;
  RaxImg turned{};
  RaxImgGuard turned_guard(&turned);
  rc = CloneTransposedRaxImagePrototype(&turned, &small);
  if (rc < 0) return rc;
  rc = TransposeRaxImage(&turned, &small);
  if (rc < 0) return rc;

  // For the card sizes this is e = (270 - 10) * 0.25 = 65 and f = (428 - 10) * 0.15 = 62.7 → 62,
  // so out is 65 + 62 + 2 = 129 rows.
  const int e = static_cast<int>((small.height - 10) * 0.25);
  const int f = static_cast<int>((turned.height - 10) * 0.15);
  RaxImg out{};
  RaxImgGuard out_guard(&out);
  rc = NewRaxImagePrototype(&out, 2, e + f + 2, 1, TYP_REAL32);
  if (rc < 0) return rc;
  RaxImg block{};
  // block is a view of rows 0 .. e - 1 of out, so the profiles are written straight into out.
  rc = GetRaxImageRegion(&block, &out, 0, 0, 2, e);
  if (rc < 0) return rc;
  rc = StripeProfileFeatures(small, block, kFeatureMargin, kFeatureMargin);
  if (rc < 0) return rc;
  // Cleared so that the next call sets up a fresh view for rows e .. e + f - 1.
  block = RaxImg{};
  rc = GetRaxImageRegion(&block, &out, 0, e, 2, f);
  if (rc < 0) return rc;
  rc = StripeProfileFeatures(turned, block, kFeatureMargin, kFeatureMargin);
  if (rc < 0) return rc;

  // The zone and the font measures are given for the full card, so they are halved (truncated) to
  // fit small.
  const vl::rect2<int> half(static_cast<int>(zone.x * 0.5), static_cast<int>(zone.y * 0.5),
                            static_cast<int>(zone.width * 0.5),
                            static_cast<int>(zone.height * 0.5));
  // Mirrors the halved zone through small's centre: the place the zone takes when the card lies
  // turned.
  const vl::rect2<int> half_turned(small.width - half.x - half.width,
                                   small.height - half.y - half.height, half.width, half.height);
  const int h = static_cast<int>(font_height * 0.5);
  const int w = static_cast<int>(font_width * 0.5);
  // Row e + f of out. The offset is computed in 64 bits, and the two values fill the row's two
  // columns.
  float* row = reinterpret_cast<float*>(out.pScan0 + int64_t{e + f} * out.stride);
  rc = RegistrationZoneFeatures(small, half, h, w, margin, row);
  if (rc < 0) return rc;
  row = reinterpret_cast<float*>(out.pScan0 + int64_t{e + f + 1} * out.stride);
  rc = RegistrationZoneFeatures(small, half_turned, h, w, margin, row);
  if (rc < 0) return rc;
  // The caller takes ownership; out is emptied so its guard leaves the pixels alone.
  features = out;
  out = RaxImg{};  // handed over to the caller
  return NO_ERRORS;
}

int StripeProfileFeatures(const RaxImg& image, RaxImg& block, int top_margin, int bottom_margin) {
  // With a margin of 5 on the 270-row image this is 260 rows.
  const int rows = image.height - top_margin - bottom_margin;
  if (AssureRaxImageFits(&image, TYP_UINT8) != 0 || image.width < 3 || rows < 1) return BAD_ARGS;
  RaxImg left{};
  RaxImg right{};
  // Two views one column narrower, offset by one column, so the merge pairs each pixel with its
  // right neighbour.
  int rc = GetRaxImageRegion(&left, &image, 0, 0, image.width - 1, image.height);
  if (rc < 0) return rc;
  rc = GetRaxImageRegion(&right, &image, 1, 0, image.width - 1, image.height);
  if (rc < 0) return rc;
  RaxImg gradient{};
  RaxImgGuard gradient_guard(&gradient);
  rc = CloneRaxImagePrototype(&gradient, &left);
  if (rc < 0) return rc;
  rc = MergeImage(&gradient, &left, &right, BIOP_ADF);
  if (rc < 0) return rc;
  rc = MorphOpenImage(&gradient, &gradient, 0, 1, BO_VOID, nullptr);
  if (rc < 0) return rc;

  // Splits the gradient's width - 1 columns into two stripes. For width 428: (427) / 2 = 213.5
  // rounds to 214, giving columns 0..213 and 214..426.
  const int bounds[3] = {
      0, static_cast<int>(vl::utils::RoundHalfAwayFromZero((image.width - 1) / 2.0)),
      image.width - 1};
  // Interleaved two-column layout: row r's left stripe value sits at r * 2 and its right at r * 2
  // + 1.
  std::vector<float> columns(size_t(rows) * 2);
  for (int s = 0; s < 2; ++s) {
    RaxImg stripe{};
    rc = GetRaxImageRegion(&stripe, &gradient, bounds[s], top_margin, bounds[s + 1] - bounds[s],
                           rows);
    if (rc < 0) return rc;
    std::vector<float> profile;
    // One sum per row of the stripe, copied into column s below.
    rc = ProfileSums(stripe, profile, false, 1.0);
    if (rc < 0) return rc;
    for (int r = 0; r < rows; ++r) columns[size_t(r) * 2 + size_t(s)] = profile[size_t(r)];
  }
  RaxImg profiles{};
  rc = WrapSolidBufferWithRaxImage(&profiles, columns.data(), 2, rows, 1, TYP_REAL32);
  if (rc < 0) return rc;
  // Resamples the rows into block's height, for example 260 profile rows into block's 65 rows.
  rc = ScaleImage(&block, &profiles, QO_PIXEL);
  if (rc < 0) return rc;
  float low = 0.0f;
  float high = 0.0f;
  rc = GetImageValueBounds(&low, &high, &block);
  if (rc < 0) return rc;
  // A span under 1 is treated as 1, so flat profiles are only shifted, not blown up. Example: low
  // 2 and high 10 give scale 1/8 and offset -0.25, so 10 maps to 1.
  const double range = high - low > 1.0f ? static_cast<double>(high - low) : 1.0;
  return LinTransformImage(&block, &block, 1.0 / range, -static_cast<double>(low) / range);
}

int RegistrationZoneFeatures(const RaxImg& image, const vl::rect2<int>& zone, int font_height,
                             int font_width, double margin, float values[2]) {
  RaxImg view{};
  int rc = GetRaxImageRegion(&view, &image, zone.x, zone.y, zone.width, zone.height);
  if (rc < 0) return rc;
  int top = 0;
  int bottom = 0;
  double contrast = 0.0;
  // Besides the band rows, this yields the band's contrast, which becomes the first value.
  rc = FindTextBand(view, font_height, margin, top, bottom, &contrast);
  if (rc < 0) return rc;
  std::vector<vl::rect2<int>> rects;
  double score = 0.0;
  // The segmentation's score becomes the second value; the rectangles themselves are not used.
  rc = SegmentCharacters(view, rects, vl::rect2<int>(0, top, view.width, bottom - top),
                         font_width - 1, font_width + 1, 1.0, &score);
  if (rc < 0) return rc;
  // values is written only after both steps succeed.
  values[0] = static_cast<float>(contrast);
  values[1] = static_cast<float>(score);
  return NO_ERRORS;
}

}  // namespace cardreader
}  // namespace vl
