// The card core's configuration and the per-frame reading of its fields.
#include "cardreader/card_core.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

#include "cardreader/card_char_recog.h"
#include "foundation/config_number.h"
#include "foundation/geo/projective_transform.h"
#include "foundation/rax_err.h"
#include "foundation/rounding.h"
#include "image/warp/image_utils.h"

namespace vl {
namespace cardreader {
namespace {

// Positions and measures on the rectified card are held to this: the
// readers add zone origins, box offsets and multiples of the font sizes in
// int, and no card is drawn that large.
constexpr int kMaxCardMeasure = 1 << 16;

// Expects an array of exactly four numbers, x, y, width and height. The origins may lie within
// plus or minus 65536, and the sizes from 0 to 65536. key names the field in ConfigNumberTo's
// checks.
int ReadRect(const vl::yajl::Node& node, const std::string& key, vl::rect2<int>& rect) {
  std::vector<int> values;
  node.FillVector(values);
  if (values.size() != 4) return BAD_ARGS;
  using vl::yajl::ConfigNumberTo;
  rect = vl::rect2<int>(ConfigNumberTo<int>(values[0], key, -kMaxCardMeasure, kMaxCardMeasure),
                        ConfigNumberTo<int>(values[1], key, -kMaxCardMeasure, kMaxCardMeasure),
                        ConfigNumberTo<int>(values[2], key, 0, kMaxCardMeasure),
                        ConfigNumberTo<int>(values[3], key, 0, kMaxCardMeasure));
  return NO_ERRORS;
}

// The gap is a share of the height on each side: the readers cast the
// height less both gaps, and a multiple of the height, to int.
CardFont ReadFont(const vl::yajl::Node& node) {
  CardFont font;
  font.width = vl::yajl::ConfigNumberTo<int>(node["width"].GetInt(), "width", 0, kMaxCardMeasure);
  font.height =
      vl::yajl::ConfigNumberTo<int>(node["height"].GetInt(), "height", 0, kMaxCardMeasure);
  // ver_gap at most 0.5 means the two gaps together never exceed the height, so the height less
  // both gaps stays at least zero.
  font.ver_gap = vl::yajl::ConfigRealIn(node["ver_gap"].GetDouble(), "ver_gap", 0.0, 0.5);
  return font;
}

// A zone of the rectified card, cut from the picture; the caller's guard
// frees it.
int CutZone(RaxImg& zone, const RaxImg& picture, const vl::rect2<int>& rect,
            const double coeffs[9]) {
  // Wide enough for one element of any type: the picture has one channel.
  const uint64_t background = 0;
  // Pixels of the rectified zone that fall outside the picture take the zero background.
  return vl::utils::WarpImageRegion(&zone, rect, &picture, coeffs, QO_SUBPIXEL, &background);
}

// The field's bounding rectangle mapped into the picture, each corner
// truncated. A crossed card quadrangle can send it out of the int range.
int MapQuad(vl::quad2<int>& quad, const vl::geo::ProjectiveTransform& transform,
            const vl::ocr::OcrString& text) {
  const vl::rect2<int> box = text.GetBoundingRect();
  // TransformRect signals a projection it cannot make with invalid_argument, which is reported as
  // INTERNAL_ERROR rather than thrown on.
  try {
    quad = vl::quad2<int>(
        transform.TransformRect(vl::rect2<double>(box.x, box.y, box.width, box.height)));
  } catch (const std::invalid_argument&) {
    return INTERNAL_ERROR;
  }
  return NO_ERRORS;
}

}  // namespace

// Reads the field rectangles, then both fonts, then the three recognisers. The keys and holders
// arrays pair up by index. A failure partway leaves the earlier members loaded and the name unset,
// and the name is set only after everything loaded.
int CardFontSet::Load(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                      const std::string& key) {
  const vl::yajl::Node positions = node["field_positions"];
  int rc = ReadRect(positions["number"], "number", number_rect);
  if (rc < 0) return rc;
  rc = ReadRect(positions["small_text"], "small_text", small_text_rect);
  if (rc < 0) return rc;
  large_font = ReadFont(node["fonts"]["large"]);
  small_font = ReadFont(node["fonts"]["small"]);
  const vl::yajl::Node recognizers = node["recognizers"];
  const char* const keys[3] = {"number", "expiry", "name"};
  vl::ocr::RaxCharRecognizerHolder* const holders[3] = {&number_recognizer, &expiry_recognizer,
                                                        &name_recognizer};
  for (int k = 0; k < 3; ++k) {
    // Model files are resolved against the folder of the configuration file.
    rc = LoadCharRecognizer(*holders[k],
                            vl::utils::JoinFilePath(folder, recognizers[keys[k]].GetString()));
    if (rc < 0) return rc;
  }
  name = key;
  return NO_ERRORS;
}

// Every exception raised while parsing or reading values or files becomes INTERNAL_ERROR. Because
// forms_ is cleared before loading, a failure leaves only the forms loaded before it.
int CardCore::Configure(const vl::utils::FilePath& file) {
  try {
    vl::yajl::Document document;
    document.Parse(file.GetTextFileContent());
    const vl::yajl::Node root = document.GetRoot();
    const vl::utils::FilePath folder = file.GetParent();

    const vl::yajl::Node geometry = root["geometry"];
    card_width_ = geometry["card_width"].GetInt();
    card_height_ = geometry["card_height"].GetInt();
    cardscale_param_ = geometry["cardscale_param"].GetDouble();
    // Example: a card_width of 856 with cardscale_param 0.5 gives a scaled width of 428.
    scaled_width_ = vl::utils::RoundToInt32(card_width_ * cardscale_param_);
    scaled_height_ = vl::utils::RoundToInt32(card_height_ * cardscale_param_);

    const vl::yajl::Node forms = root["forms"];
    std::vector<std::string> keys;
    forms.GetKeys(keys);
    forms_.clear();
    // forms_ keeps the order GetKeys gives, and that order decides which form FindFontSet falls
    // back to.
    for (const std::string& key : keys) {
      forms_.push_back(std::make_unique<CardFontSet>());
      const int rc = forms_.back()->Load(forms[key], folder, key);
      if (rc < 0) return rc;
    }

    const vl::yajl::Node segmentators = root["segmentators"];
    const auto create = [&](const char* key) {
      return vl::linesgm::CreateLineSegmentatorFromFile(
          vl::utils::JoinFilePath(folder, segmentators[key].GetString()));
    };
    number_segmentator_ = create("number_line_segmentator");
    expdate_segmentator_ = create("expdate_line_segmentator");
    name_segmentator_ = create("name_line_segmentator");
    return NO_ERRORS;
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
}

// An unknown name falls back to the first form, so nullptr comes back only when no form is
// configured.
const CardFontSet* CardCore::FindFontSet(const std::string& name) const {
  for (const auto& form : forms_)
    if (form->name == name) return form.get();
  return forms_.empty() ? nullptr : forms_.front().get();
}

int CardCore::Process(const RaxImg& picture, const CardSettings& settings, CardResult& result,
                      CardRecognitionContext& context) const {
  // Embossed cards use the form keyed "embossed"; all other cards use "indent".
  const CardFontSet* form = FindFontSet(result.embossed ? "embossed" : "indent");
  // A configuration with no forms has nothing to read a card with.
  if (form == nullptr) return BAD_STATE;
  const int rc = RecognizeFields(picture, settings, result, *form, context);
  // Positive statuses from the readers are reported as NO_ERRORS.
  return rc < 0 ? rc : NO_ERRORS;
}

int CardCore::RecognizeFields(const RaxImg& picture, const CardSettings& settings,
                              CardResult& result, const CardFontSet& form,
                              CardRecognitionContext& context) const {
  // Only a one-channel picture with pixels and valueKind 0 is read.
  if (AssureRaxImageIsValid(&picture) != 0 || picture.pScan0 == nullptr || picture.channels != 1 ||
      picture.valueKind != 0 || picture.width < 1 || picture.height < 1)
    return BAD_ARGS;
  // Built from the same coefficients that cut the zones, so it maps rectified coordinates back
  // into the picture.
  const vl::geo::ProjectiveTransform transform(context.warp_coeffs);

  // Each field cuts its own zone, freed by the guard at the end of its block. The first failure
  // returns at once, leaving earlier fields filled and later ones untouched.
  if (settings.recog_number) {
    RaxImg zone{};
    RaxImgGuard guard(&zone);
    int rc = CutZone(zone, picture, form.number_rect, context.warp_coeffs);
    if (rc < 0) return rc;
    rc = RecognizeNumber(result.number, result.number_pattern, form.number_rect,
                         form.number_recognizer, zone, form.large_font);
    if (rc < 0) return rc;
    rc = MapQuad(result.number_quad, transform, result.number);
    if (rc < 0) return rc;
  }
  if (settings.recog_expiry_date) {
    RaxImg zone{};
    RaxImgGuard guard(&zone);
    int rc = CutZone(zone, picture, form.small_text_rect, context.warp_coeffs);
    if (rc < 0) return rc;
    rc = RecognizeExpiry(result.expiry, result.expiry_pattern, form.small_text_rect,
                         form.expiry_recognizer, zone, form.small_font, context.text_lines,
                         context.expiry_line);
    if (rc < 0) return rc;
    rc = MapQuad(result.expiry_quad, transform, result.expiry);
    if (rc < 0) return rc;
  }
  if (settings.recog_name) {
    RaxImg zone{};
    RaxImgGuard guard(&zone);
    // The name cuts the same small_text_rect again, and it receives the whole context after the
    // expiry has been read with context.text_lines and context.expiry_line.
    int rc = CutZone(zone, picture, form.small_text_rect, context.warp_coeffs);
    if (rc < 0) return rc;
    rc = RecognizeName(result.name, form.small_text_rect, form.name_recognizer, zone,
                       form.small_font, context);
    if (rc < 0) return rc;
    rc = MapQuad(result.name_quad, transform, result.name);
    if (rc < 0) return rc;
  }
  return NO_ERRORS;
}

}  // namespace cardreader
}  // namespace vl
