// The shared part of the feature engines: the interfaces, the factory with
// its settings readers, margins, vectorisation, the frame median and the
// skeletons of binding and computing.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "charrec/detail/feature_engines.h"
#include "charrec/features.h"
#include "image/hough/hough.h"

FeatureComputingSessionInterface::~FeatureComputingSessionInterface() = default;
FeatureComputingEngineInterface::~FeatureComputingEngineInterface() = default;

// Sessions that offer no normalised image refuse with NOT_IMPLEMENTED; only the GV and GVPN
// sessions override this.
RaxErr FeatureComputingSessionInterface::GetNormalizedImage(const RaxRect*, RaxImg*, int32_t,
                                                            int32_t) const {
  return NOT_IMPLEMENTED;
}

namespace charrec_detail {
namespace {

using Message = pb::Recognizer_FeatureExtractor;

// The library's diagnostic printer: formats nothing and prints nothing, so a
// refused model costs no output.
void Diagnostic(const char* /*format*/, ...) {}

// The diagnostic prints nothing, so the field name is dropped. The BAD_ARGS passes up through
// ReadSettings, and the factory turns it into a null engine.
RaxErr Missing(const char* field) {
  Diagnostic("Error: %s", field);
  return BAD_ARGS;
}

// Copies a field the kind needs, or names it and refuses the settings.
#define ZV_REQUIRE(field)                         \
  do {                                            \
    if (!m.has_##field()) return Missing(#field); \
    s->field = m.field();                         \
  } while (0)
// Copies a field the kind reads when it is present.
#define ZV_OPTIONAL(field)                     \
  do {                                         \
    if (m.has_##field()) s->field = m.field(); \
  } while (0)

// Both grid sizes are required here. Whether they are positive is checked later, by the factory.
RaxErr ReadGrid(const Message& m, FeatureSettings* s) {
  ZV_REQUIRE(grid_size_x);
  ZV_REQUIRE(grid_size_y);
  return NO_ERRORS;
}

// The grid is read before the sigmas, so a missing grid size stops reading before any sigma is
// copied.
RaxErr ReadPresmoothing(const Message& m, FeatureSettings* s) {
  RaxErr rc = ReadGrid(m, s);
  if (rc < 0) return rc;
  ZV_REQUIRE(presmoothing_sigma_x);
  ZV_REQUIRE(presmoothing_sigma_y);
  return NO_ERRORS;
}

// The method is range-checked whether it came from the message or kept its earlier value, so no
// value outside RM_NEAREST..RM_FIT_ASPECT reaches ResizeGrey.
RaxErr ReadResizeMethod(const Message& m, FeatureSettings* s) {
  ZV_OPTIONAL(resize_method);
  if (s->resize_method < RM_NEAREST || s->resize_method > RM_FIT_ASPECT) return BAD_ARGS;
  return NO_ERRORS;
}

// An absent name keeps the preset: the factory presets ARO_315_135 for GVPH. A present name must
// match one entry exactly, or the settings are refused.
RaxErr ReadAngleRange(const Message& m, FeatureSettings* s) {
  if (!m.has_angle_range()) return NO_ERRORS;
  struct Name {
    const char* text;
    int32_t code;
  };
  static const Name kNames[] = {
      {"ARO_0_45", ARO_0_45},       {"ARO_45_90", ARO_45_90},     {"ARO_90_135", ARO_90_135},
      {"ARO_315_0", ARO_315_0},     {"ARO_315_45", ARO_315_45},   {"ARO_45_135", ARO_45_135},
      {"ARO_315_135", ARO_315_135}, {"ARO_CTR_HOR", ARO_CTR_HOR}, {"ARO_CTR_VER", ARO_CTR_VER},
  };
  for (const Name& n : kNames) {
    if (m.angle_range() == n.text) {
      s->angle_range = n.code;
      return NO_ERRORS;
    }
  }
  return BAD_ARGS;
}

// Reads the kind's required fields in order, then its optional ones.
RaxErr ReadSettings(int type, const Message& m, FeatureSettings* s) {
  RaxErr rc = NO_ERRORS;
  switch (type) {
    case pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GV:
    case pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_CV:
    case pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GVPH:
      if ((rc = ReadPresmoothing(m, s)) < 0) return rc;
      ZV_OPTIONAL(median_frame_width);
      if ((rc = ReadResizeMethod(m, s)) < 0) return rc;
      // Only GVPH reads angle_range; GV and CV ignore it even when it is present.
      if (type == pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GVPH &&
          (rc = ReadAngleRange(m, s)) < 0)
        return rc;
      // The plain fit of the colour engine gets aspect 0, so every
      // extraction would fail: refuse the combination here instead.
      if (type == pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_CV &&
          s->resize_method == RM_FIT_ASPECT)
        return BAD_ARGS;
      return NO_ERRORS;
    // GVB reads no frame width, and its Transform subtracts no frame median.
    case pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GVB:
      if ((rc = ReadPresmoothing(m, s)) < 0) return rc;
      return ReadResizeMethod(m, s);
    // additional_in is required, but the GVPN session accepts only the value 2; any other value
    // fails each extraction, not here.
    case pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_GVPN:
      if ((rc = ReadPresmoothing(m, s)) < 0) return rc;
      ZV_REQUIRE(additional_in);
      ZV_REQUIRE(layer_to_add);
      ZV_OPTIONAL(median_frame_width);
      return ReadResizeMethod(m, s);
    // PL reads no presmoothing; its two sigmas feed the difference-of-Gaussians applied at bind
    // time.
    case pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_PL:
      if ((rc = ReadGrid(m, s)) < 0) return rc;
      ZV_REQUIRE(minuend_sigma);
      ZV_REQUIRE(subtrahend_sigma);
      return NO_ERRORS;
    // The normalised size is what each SHVL rectangle is scaled to before the gradient is taken.
    case pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_SHVL:
      if ((rc = ReadGrid(m, s)) < 0) return rc;
      ZV_REQUIRE(along_edge_smoothing_sigma);
      ZV_REQUIRE(across_edge_smoothing_sigma);
      ZV_REQUIRE(normalized_width);
      ZV_REQUIRE(normalized_height);
      return NO_ERRORS;
    case pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_ST:
    case pb::Recognizer_FeatureExtractor_Type_FeatureComputingEngine_SST:
      if ((rc = ReadPresmoothing(m, s)) < 0) return rc;
      ZV_REQUIRE(structure_tensor_sigma_x);
      ZV_REQUIRE(structure_tensor_sigma_y);
      return NO_ERRORS;
    // A type with no case here refuses the settings.
    default:
      return BAD_ARGS;
  }
}

#undef ZV_REQUIRE
#undef ZV_OPTIONAL

// trunc(3 sigma + 0.5), held within what a rectangle can take.
int64_t Margin(double sigma) {
  // Worked values: sigma 1.5 gives 5.0, a margin of 5; sigma 0.1 gives 0.8, truncated to 0; sigma
  // -0.2 gives -0.1, which passes the test and also truncates to 0.
  const double m = 3.0 * sigma + 0.5;
  if (!(m > -1.0)) return 0;  // negative or NaN: no margin
  // Large or infinite sigmas are capped before the cast, so the conversion to int64 always has a
  // value in range.
  if (m >= 1073741824.0) return 1073741824;
  return static_cast<int64_t>(m);
}

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

}  // namespace

// Each rectangle is widened by the margin on every side. With sigma 1.5 (margin 5), x=10 and
// width=20 become x=5 and width=30. Saturate keeps each field within int32.
RaxRect* FeatureEngineBase::GetRequiredInputRect(RaxRect* out, const RaxRect* in) const {
  const int64_t mx = Margin(MarginSigmaX());
  const int64_t my = Margin(MarginSigmaY());
  out->x = Saturate(int64_t{in->x} - mx);
  out->y = Saturate(int64_t{in->y} - my);
  out->width = Saturate(int64_t{in->width} + 2 * mx);
  out->height = Saturate(int64_t{in->height} + 2 * my);
  return out;
}

// The prototype describes the grid size and the channel count; it is made with AO_EMPTY and holds
// no pixels.
RaxImg* FeatureEngineBase::GetFeaturesPrototype(RaxImg* out) const {
  *out = settings.features_prototype;
  return out;
}

// The larger of the two sigmas decides the horizontal margin.
double FeatureComputingEngine_PL::MarginSigmaX() const {
  return std::max(settings.minuend_sigma, settings.subtrahend_sigma);
}

double FeatureComputingEngine_SHVL::MarginSigmaX() const {
  return std::max(settings.along_edge_smoothing_sigma, settings.across_edge_smoothing_sigma);
}

// The settings are held by pointer, and CreateSession passes &settings, so an engine must outlive
// every session it creates.
FeatureSessionBase::FeatureSessionBase(const FeatureSettings* settings, int image_count)
    : settings_(settings), image_count_(image_count) {}

// Every working image made by Prepare is released here.
FeatureSessionBase::~FeatureSessionBase() {
  for (RaxImg& img : images_) FreeRaxImage(&img);
}

// Only 32-bit float images are accepted. The previous bind's images are freed before Prepare runs,
// so a failing Prepare never falls back to the earlier image.
RaxErr FeatureSessionBase::BindImage(const RaxImg* image) {
  if (image == nullptr || image->pScan0 == nullptr || GetRaxImageType(image) != TYP_REAL32 ||
      AssureRaxImageIsValid(image) != 0)
    return BAD_ARGS;
  for (RaxImg& img : images_) FreeRaxImage(&img);
  return Prepare(image);
}

// A grid-sized output is allocated from the prototype, and a view of the rectangle is taken on
// images_[0]. Transform fills the output and may add extra values, and the result is then
// vectorised. The method is const, so an extraction builds only local images.
RaxErr FeatureSessionBase::ComputeFeatures(const RaxRect* rect, std::vector<float>* features,
                                           int32_t layout) const {
  if (rect == nullptr || features == nullptr) return BAD_ARGS;
  RaxImg out{}, view{};
  RaxImgGuard out_guard(&out);
  // The guard on out frees it on every return below, including the error returns.
  if (CloneRetypedRaxImagePrototype(&out, &settings_->features_prototype, TYP_REAL32, AO_ALLOCATE) <
      0)
    return INTERNAL_ERROR;
  RaxErr rc = GetRaxImageRegion(&view, &images_[0], rect->x, rect->y, rect->width, rect->height);
  // ViewFailure lets a session choose the error for a rectangle it cannot view; SHVL reports
  // INTERNAL_ERROR.
  if (rc < 0) return ViewFailure(rc);
  std::vector<float> extras;
  if ((rc = Transform(*rect, view, &out, &extras)) < 0) return rc;
  // Extras are appended after the image values; no extras pointer is passed when Transform added
  // none.
  rc = VectorizeRaxImage(&out, features, layout, extras.empty() ? nullptr : &extras);
  // Positive results from vectorising are reported as NO_ERRORS.
  return rc < 0 ? rc : NO_ERRORS;
}

}  // namespace charrec_detail

std::unique_ptr<FeatureComputingEngineInterface> CreateFeatureComputingEngine(
    const pb::Recognizer_FeatureExtractor& message) {
  using namespace charrec_detail;
  const int type = message.type();
  std::unique_ptr<FeatureEngineBase> engine;
  int channels = 1;
  // The channel count is the number of feature planes per grid cell. ST, SST and CV produce three
  // planes, SHVL and GVPH two, and the rest one.
  switch (type) {
    case 0:
      engine.reset(new (std::nothrow) FeatureComputingEngine_ST);
      channels = 3;
      break;
    case 1:
      engine.reset(new (std::nothrow) FeatureComputingEngine_GV);
      break;
    case 2:
      engine.reset(new (std::nothrow) FeatureComputingEngine_GVB);
      break;
    case 3:
      engine.reset(new (std::nothrow) FeatureComputingEngine_PL);
      break;
    case 4:
      engine.reset(new (std::nothrow) FeatureComputingEngine_SST);
      channels = 3;
      break;
    case 5:
      engine.reset(new (std::nothrow) FeatureComputingEngine_SHVL);
      channels = 2;
      break;
    case 6:
      engine.reset(new (std::nothrow) FeatureComputingEngine_CV);
      channels = 3;
      break;
    case 7:
      engine.reset(new (std::nothrow) FeatureComputingEngine_GVPN);
      break;
    case 8:
      engine.reset(new (std::nothrow) FeatureComputingEngine_GVPH);
      channels = 2;
      // The preset is set before ReadSettings runs, so a GVPH message without angle_range keeps
      // ARO_315_135.
      if (engine) engine->settings.angle_range = ARO_315_135;
      break;
    default:
      return nullptr;
  }
  // The nothrow new leaves the pointer null when allocation fails.
  if (!engine) return nullptr;
  FeatureSettings* s = &engine->settings;
  // Any nonzero result from ReadSettings refuses the message, and the partly built engine is
  // destroyed.
  if (ReadSettings(type, message, s) != 0) return nullptr;
  // A grid without cells can never feed a network; refuse it here rather
  // than fail every extraction.
  if (s->grid_size_x <= 0 || s->grid_size_y <= 0) return nullptr;
  // Each ComputeFeatures later clones this prototype for its output.
  if (NewRaxImagePrototype(&s->features_prototype, s->grid_size_x, s->grid_size_y, channels,
                           TYP_REAL32, 0, AO_EMPTY) < 0)
    return nullptr;
  return engine;
}

// The interleaved layout keeps the image's own order: per row, each pixel's channels together. The
// planar layout writes each channel as one whole plane. For w=2, h=1, c=3, value k goes to (k%3)*2
// + k/3, so k=0..5 land at 0, 2, 4, 1, 3, 5.
RaxErr VectorizeRaxImage(const RaxImg* image, std::vector<float>* features, int32_t layout,
                         const std::vector<float>* extras) {
  if (image == nullptr || image->pScan0 == nullptr || features == nullptr) return BAD_ARGS;
  if (GetRaxImageType(image) != TYP_REAL32) return NOT_IMPLEMENTED;
  const int64_t w = image->width, h = image->height, c = image->channels;
  const int64_t n = w * h * c;
  const int64_t row = w * c;
  features->resize(static_cast<size_t>(n) + (extras ? extras->size() : 0));
  float* out = features->data();
  if (layout == FEATURES_LAYOUT_INTERLEAVED) {
    for (int64_t y = 0; y < h; ++y)
      std::memcpy(out + y * row, image->pScan0 + y * image->stride,
                  static_cast<size_t>(row) * sizeof(float));
  } else if (layout == FEATURES_LAYOUT_PLANAR) {
    int64_t k = 0;
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* line = image->pScan0 + y * image->stride;
      for (int64_t i = 0; i < row; ++i, ++k) {
        float v;
        // memcpy reads the float from the raw bytes without assuming alignment.
        std::memcpy(&v, line + i * sizeof(float), sizeof(float));
        out[(k % c) * w * h + k / c] = v;
      }
    }
  } else {
    return NOT_IMPLEMENTED;
  }
  if (extras) std::copy(extras->begin(), extras->end(), out + n);
  return NO_ERRORS;
}

// One float is read per column, which suits the one-channel images its callers pass. The frame is
// the top and bottom b rows plus the left and right b columns of the rows between them.
float ComputeFrameMedian(const RaxImg* image, int32_t b) {
  if (image == nullptr || image->pScan0 == nullptr) return 0.0f;
  const int w = image->width, h = image->height;
  std::vector<float> values;
  auto take = [&](int y, int x0, int x1) {
    const uint8_t* line = image->pScan0 + static_cast<int64_t>(y) * image->stride;
    for (int x = x0; x < x1; ++x) {
      float v;
      std::memcpy(&v, line + static_cast<int64_t>(x) * sizeof(float), sizeof(float));
      values.push_back(v);
    }
  };
  // The frame is used only when b < w/2 and b < h/2 in integer division. For w=h=10 and b=2 it
  // holds 20 + 6*4 + 20 = 64 values. For w=5 and b=2 the test fails, so the whole image is used.
  // With b=0 the frame is empty, and the median returns 0.
  if (b >= 0 && b < w / 2 && b < h / 2) {
    for (int y = 0; y < b; ++y) take(y, 0, w);
    for (int y = b; y < h - b; ++y) {
      take(y, 0, b);
      take(y, w - b, w);
    }
    for (int y = h - b; y < h; ++y) take(y, 0, w);
  } else {
    for (int y = 0; y < h; ++y) take(y, 0, w);
  }
  if (values.empty()) return 0.0f;
  // NaN sorts last, so the order stays strict and weak.
  std::sort(values.begin(), values.end(), [](float a, float c) {
    if (std::isnan(a)) return false;
    if (std::isnan(c)) return true;
    return a < c;
  });
  // The upper median; a single value is its own median.
  const size_t index = std::min((values.size() + 1) / 2, values.size() - 1);
  return values[index];
}
