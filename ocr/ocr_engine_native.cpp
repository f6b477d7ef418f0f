// The "native" engine: one character-recogniser model per engine, one
// recognition session per cell.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image/stats/statistics.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"
#include "image/warp/image_utils.h"
#include "ocr/auto_contrast.h"
#include "ocr/ocr_engine.h"

namespace vl {
namespace ocr {
namespace {

// A namespace-scope object, so it is built before main runs. The default-constructed prototype it
// registers holds no model; the registry's create operation calls its Create.
const Registrar<OcrEngineRegistry, OcrEngineRaxRectxt> kRegisterOcrEngineRaxRectxt;

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

// The first snprintf, with a null buffer, only measures the %f text. The buffer gets one more byte
// for the terminator. A negative length (a formatting failure) leaves just that byte, so the
// message carries an empty number.
[[noreturn]] void FailInvalidScale(double factor) {
  const int length = std::snprintf(nullptr, 0, "%f", factor);
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1);
  std::snprintf(text.data(), text.size(), "%f", factor);
  throw std::runtime_error(std::string("Calculated image scaling with invalid coef ") +
                           text.data() + "!");
}

// Enlarges `image` into `scaled` (without pixels) so that no side stays
// below its positive minimum; both sides grow by one factor, so the aspect
// ratio is kept. Returns the image to read on: `image` itself when it is
// large enough.
const RaxImg* EnlargeToMinimum(const RaxImg* image, int32_t min_width, int32_t min_height,
                               RaxImg* scaled) {
  // Example: a 10x40 image with minimum 16x32 is narrow but not low. sx = 1.6 and sy = 0.8, so the
  // factor is 1.6, and the image becomes 16x64. Taking the larger factor meets both minima; the
  // other side may overshoot its minimum.
  const bool narrow = min_width > 0 && image->width < min_width;
  const bool low = min_height > 0 && image->height < min_height;
  if (!narrow && !low) return image;
  // An empty side has no factor that brings it to any size.
  if (image->width == 0 || image->height == 0) Fail("Failed to allocate scaled image");
  // A non-positive minimum gives 0, so std::max picks the other side's factor. At least one side
  // is positive here, because narrow or low holds.
  const double sx = min_width > 0 ? static_cast<double>(min_width) / image->width : 0.0;
  const double sy = min_height > 0 ? static_cast<double>(min_height) / image->height : 0.0;
  const double factor = std::max(sx, sy);
  if (!(factor > 0)) FailInvalidScale(factor);
  // Adding 0.5 and truncating rounds the positive product to the nearest integer. This way a side
  // whose exact product is its minimum is not cut to one below it by floating error in the
  // division.
  const double width = std::trunc(image->width * factor + 0.5);
  const double height = std::trunc(image->height * factor + 0.5);
  // The range check runs first so that no double beyond int is cast. The allocation is tried only
  // when both sides fit.
  if (!(width <= INT_MAX && height <= INT_MAX) ||
      CloneResizedRaxImagePrototype(scaled, image, static_cast<int>(width),
                                    static_cast<int>(height), AO_ALLOCATE) < 0)
    Fail("Failed to allocate scaled image");
  if (ScaleImage(scaled, image, QO_PIXEL) < 0) Fail("Failed to scale image");
  return scaled;
}

}  // namespace

OcrEngineRaxRectxt::OcrEngineRaxRectxt(const vl::yajl::Node& settings,
                                       const vl::utils::FilePath& base) {
  const vl::utils::FilePath model_path =
      JoinFilePath(base, settings["recognizer_path"].GetString());
  const std::string recognizer_data = model_path.GetBinaryFileContent();

  // The recogniser is built in a local holder and moved into the member only after creation
  // succeeds. Any later throw from the constructor still destroys the member, so no handle leaks.
  RaxCharRecognizerHolder tmp_recognizer;
  RAX_CHECK_INFO(RaxCharRecogCreateFromProtobuf( tmp_recognizer.get(), recognizer_data.c_str(), recognizer_data.size()),
                 "Failed to initialize recognizer from path: " + model_path.String());
  recognizer_ = std::move(tmp_recognizer);

  // A session only to ask the model about itself.
  RaxCharRecogSessionHolder tmp_session;
  RAX_CHECK_INFO(RaxCharRecogCreateSession(recognizer_, tmp_session.get()),
                 "Failed to create RaxRectxt recognition session");
  // Both handles must be non-null even when the create calls reported success.
  if (!recognizer_ || !tmp_session)
    Fail("Failed to initialize recognizer or its session for some reason");
  // The class count sets the size of the two cells allocated on every RecognizeCell call.
  variant_count_ = RaxCharRecogSessionGetClassCount(tmp_session);
  if (variant_count_ < 0) Fail("Failed to get Raxrectxt session variant count");

  // Every cell is read with the last layer and the one before it, so a
  // one-layer model would be asked for layers 0..-1 on each cell.
  RaxRecogMLPLayersInfo layers{};
  // The guard frees the layers info on every exit, including the throws below.
  RaxRecogMLPLayersInfoGuard layers_guard(&layers);
  if (RaxCharRecogSessionGetLayersInfo(&layers, tmp_session) < 0)
    Fail("Failed to read layers info from session");
  if (layers.layers_count < 2)
    throw std::runtime_error("Recognizer model has " + std::to_string(layers.layers_count) +
                             " network layers; at least two are needed: " + model_path.String());

  // The optional settings are read only after the model has loaded and passed its checks. Their
  // defaults equal the prototype's.
  min_width_ = settings["min_width"].GetIntOrDefault(0);
  min_height_ = settings["min_height"].GetIntOrDefault(0);
  autocontrast_ = settings["autocontrast"].GetBoolOrDefault(true);
  satur_black_ = settings["satur_black"].GetDoubleOrDefault(-1.0);
  satur_white_ = settings["satur_white"].GetDoubleOrDefault(-1.0);
  max_stretch_ = settings["max_stretch"].GetDoubleOrDefault(-1.0);
}

// Fail is [[noreturn]], so the function needs no return statement.
OcrString OcrEngineRaxRectxt::RecognizeString(const RaxImg*) const {
  Fail("OcrEngine::RecognizeString is not implemented for OcrEngineRaxRectxt");
}

OcrCell OcrEngineRaxRectxt::RecognizeCell(const RaxImg* image) const {
  // Everything below relies on a one-channel TYP_UINT8 image: the value bounds are read as
  // uint8_t.
  if (AssureRaxImageFits(image, TYP_UINT8, 1) != 0)
    Fail("Input image for cell recognition is invalid");

  // scaled and its guard last for the whole call, because current may point at scaled until
  // recognition ends.
  RaxImg scaled{};
  RaxImgGuard scaled_guard(&scaled);
  const RaxImg* current = EnlargeToMinimum(image, min_width_, min_height_, &scaled);

  RaxImg contrasted{};
  RaxImgGuard contrasted_guard(&contrasted);
  // The mode depends on which settings are non-negative: all three select the thresholded stretch,
  // black and white alone select AutoContrastImage, and anything else selects a linear min-max
  // stretch.
  if (autocontrast_) {
    if (CloneRaxImagePrototype(&contrasted, current, AO_ALLOCATE) < 0)
      Fail("Failed to allocate contrasted image");
    if (satur_black_ >= 0 && satur_white_ >= 0 && max_stretch_ >= 0) {
      if (AutoContrastImageThresh(&contrasted, current, satur_black_, satur_white_, max_stretch_,
                                  3) < 0)
        Fail("Failed to perform AutoContrastImageThresh");
    } else if (satur_black_ >= 0 && satur_white_ >= 0) {
      if (AutoContrastImage(&contrasted, current, satur_black_, satur_white_, -1, -1) < 0)
        Fail("Failed to perform AutoContrastImage");
    } else {
      // Example: with darkest 40 and brightest 200, the scale is 255/160 = 1.59375 and the offset
      // is -63.75, so 40 maps to 0 and 200 maps to 255.
      uint8_t darkest = 0, brightest = 0;
      if (GetImageValueBounds(&darkest, &brightest, current) < 0)
        Fail("Failed to get image value bounds");
      // A uniform cell has no range to stretch; it goes on unchanged.
      const RaxErr rc =
          darkest == brightest
              ? CopyRaxImage(&contrasted, current)
              : LinTransformImage(&contrasted, current, 255.0 / (brightest - darkest),
                                  -255.0 * darkest / (brightest - darkest));
      if (rc < 0) Fail("Failed to perform LinTransformImage");
    }
    current = &contrasted;
  }

  // Each call makes its own session and holds it locally. Concurrent calls on one engine therefore
  // share only recognizer_, which outlives every such session.
  RaxCharRecogSessionHolder session;
  RAX_CHECK_INFO(RaxCharRecogCreateSession(recognizer_, session.get()),
                 "Failed to create RaxRectxt recognition session");

  RaxImg float_image{};
  RaxImgGuard float_guard(&float_image);
  if (vl::utils::ConvertImageToFloat(&float_image, current) < 0)
    Fail("Failed to convert image to float");
  if (RaxCharRecogSessionBindImage(session, &float_image) < 0) Fail("Failed to bind features image");

  const RaxRect rect{0, 0, current->width, current->height};
  RaxRecogFeaturesVector features{};
  RaxRecogFeaturesVectorGuard features_guard(&features);
  if (RaxCharRecogSessionExtractAndVectorizeFeatures(&features, &rect, session) < 0)
    Fail("Failed extract features vector from image");

  RaxRecogMLPLayersInfo layers{};
  RaxRecogMLPLayersInfoGuard layers_guard(&layers);
  if (RaxCharRecogSessionGetLayersInfo(&layers, session) < 0)
    Fail("Failed to read layers info from session");
  // The layer count is read again from this call's session, and n < 2 is still checked before the
  // layer indices n - 2 and n - 1 are formed.
  const int32_t n = layers.layers_count;

  RaxRecogFeaturesVector prefinal{};
  RaxRecogFeaturesVectorGuard prefinal_guard(&prefinal);
  RaxRecogFeaturesVector final_output{};
  RaxRecogFeaturesVectorGuard final_guard(&final_output);
  // Layers 0..n-2 produce the pre-final vector, and layer n-1 alone maps it to the final output.
  // For n = 3 that means layers 0-1, then layer 2. Short-circuiting runs the second pass only
  // after the first succeeds.
  if (n < 2 ||
      RaxCharRecogSessionApplyLayersToFeaturesVector(&prefinal, &features, 0, n - 2, session,
                                                     -1.0) < 0 ||
      RaxCharRecogSessionApplyLayersToFeaturesVector(&final_output, &prefinal, n - 1, n - 1,
                                                     session, -1.0) < 0)
    Fail("Failed to apply layers on features vector");

  RaxOcrCell final_cell{};
  RaxOcrCellGuard final_cell_guard(&final_cell);
  RaxOcrCell prefinal_cell{};
  RaxOcrCellGuard prefinal_cell_guard(&prefinal_cell);
  // Both cells get the same slot count, because the loop below pairs their slots by index i.
  if (AllocRaxOcrCell(&final_cell, variant_count_) < 0 ||
      AllocRaxOcrCell(&prefinal_cell, variant_count_) < 0)
    Fail("Failed to allocate raxocrcell");
  if (RaxCharRecogSessionFeaturesVectorToOcrCell(&final_cell, &final_output, session) < 0)
    Fail("Failed to convert features vector to RaxOcrCell");
  if (RaxCharRecogSessionFeaturesVectorToOcrCell(&prefinal_cell, &prefinal, session) < 0)
    Fail("Failed to convert prefinal features vector to RaxOcrCell");

  OcrCell cell;
  cell.rect = vl::rect2<int>(0, 0, current->width, current->height);
  cell.variants.reserve(static_cast<size_t>(variant_count_));
  // Slots with code 0 are skipped, so the cell may hold fewer variants than variant_count_; the
  // reserve is only an upper bound.
  for (int32_t i = 0; i < variant_count_; ++i) {
    // A slot that no network output names keeps code 0: no character.
    const RaxOcrCellVariant& v = final_cell.variants[i];
    if (v.code != 0)
      cell.variants.push_back(OcrCellVariant{v.code, v.probability,
                                             prefinal_cell.variants[i].probability});
  }
  return cell;
}

// The prototype's own state is unused; the new engine comes entirely from settings and base.
std::unique_ptr<OcrEngine> OcrEngineRaxRectxt::Create(const vl::yajl::Node& settings,
                                                      const vl::utils::FilePath& base) const {
  return std::make_unique<OcrEngineRaxRectxt>(settings, base);
}

}  // namespace ocr
}  // namespace vl
