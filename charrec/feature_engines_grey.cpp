// The grey-value feature engines: GV, GVB, GVPN, GVPH, CV and PL.
#include <cmath>
#include <cstring>
#include <new>

#include "charrec/detail/feature_engines.h"
#include "charrec/feature_images.h"
#include "image/core/layout.h"
#include "image/filter/filter.h"
#include "image/arith/merge.h"
#include "image/morph/morph.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"

namespace charrec_detail {
namespace {

// Constants of the aspect-fit preparation. Values live in [0, 1] with 1.0
// as the background.
constexpr double kQuantisation = 255.0;
// This is the share of all pixels, counted down from the bright end without the background bin,
// that sets the clip bin.
constexpr double kBrightShare = 0.4;
// Clipping and compression both happen only when the clip bin is at least this level.
constexpr int kLowestClipLevel = 30;
// With the offset, v * 0.7 + 0.3 maps [0, 1] onto [0.3, 1], so 1.0 stays 1.0.
constexpr double kCompressionGain = 0.7;
constexpr double kCompressionOffset = 0.3;
// This is the target aspect passed to FitImageToAspect.
constexpr double kFitAspect = 43.0 / 31.0;  // 1.3870967741935485
constexpr double kOutputScale = 0.3333333333333333;
// The padding value equals the background value.
constexpr float kFill = 1.0f;

// x counts floats, so these helpers address one-channel images.
float ReadFloat(const RaxImg& img, int x, int y) {
  float v;
  std::memcpy(&v, img.pScan0 + static_cast<int64_t>(y) * img.stride + x * sizeof(float),
              sizeof(float));
  return v;
}

void WriteFloat(const RaxImg& img, int x, int y, float v) {
  std::memcpy(img.pScan0 + static_cast<int64_t>(y) * img.stride + x * sizeof(float), &v,
              sizeof(float));
}

// The histogram bin of a value: trunc(v 255 + 0.5) limited to 0..255 (NaN
// falls in bin 0).
int Bin(float v) {
  // Worked values: 0.5 gives 128.0, bin 128; 1.0 gives 255.5, capped to 255; -0.1 gives -25, bin
  // 0.
  const double q = static_cast<double>(v) * kQuantisation + 0.5;
  if (!(q >= 0.0)) return 0;
  if (q >= 255.0) return 255;
  return static_cast<int>(q);
}

// Contrast clipping and compression, a second smoothing, the fit to 43/31
// and the scaling by 1/3 of a one-channel rectangle R into T. R is copied
// first: an extraction never writes the session's working image.
RaxErr AspectFitPreparation(RaxImg* t, const RaxImg& r, const FeatureSettings& s) {
  RaxImg p{};
  RaxImgGuard p_guard(&p);
  RaxErr rc = CloneRaxImagePrototype(&p, &r, AO_ALLOCATE);
  if (rc < 0) return rc;
  if ((rc = CopyRaxImage(&p, &r)) < 0) return rc;

  int64_t count[256] = {};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) ++count[Bin(ReadFloat(p, x, y))];

  // For a 10x10 rectangle the target is 40 pixels.
  const double target = kBrightShare * (static_cast<double>(p.width) * p.height);
  int k = -1;
  // An empty rectangle gets k=255, so nothing lies above it; there are no pixels to change anyway.
  if (target <= 0.0) {
    k = 255;
  } else {
    int64_t sum = 0;
    // Bin 255 is never summed, so background pixels do not count. For 100 pixels, with 50 in bin
    // 255, 30 in bin 200 and 20 in bin 50, the sum is 30 at bin 200 and 50 at bin 50, so k=50. k
    // stays -1 if the target is never reached.
    for (int bin = 254; bin >= 0; --bin) {
      sum += count[bin];
      if (static_cast<double>(sum) >= target) {
        k = bin;
        break;
      }
    }
  }
  // With k below 30, or -1, the values are neither clipped nor compressed.
  if (k >= kLowestClipLevel) {
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        float v = ReadFloat(p, x, y);
        // Values brighter than the clip bin become background before compression, so they end at
        // 1.0.
        if (Bin(v) > k) v = 1.0f;
        WriteFloat(
            p, x, y,
            static_cast<float>(static_cast<double>(v) * kCompressionGain + kCompressionOffset));
      }
    }
  }
  // The second smoothing uses the same sigmas as the bind and runs whatever their values.
  if ((rc = GaussFilterImage(&p, &p, s.presmoothing_sigma_x, s.presmoothing_sigma_y,
                             BO_SYMMETRIC)) < 0)
    return rc;
  const float fill[1] = {kFill};
  // The fill holds one float, matching the one-channel image.
  if ((rc = FitImageToAspect(t, &p, fill, sizeof(fill), kFitAspect)) < 0) return rc;
  // The scale is 1/3 with no offset, so background 1.0 becomes 1/3.
  return LinTransformImage(t, t, kOutputScale, 0.0, 0);
}

// Resizes the rectangle R into T by the resize method (grey engines).
RaxErr ResizeGrey(RaxImg* t, const RaxImg& r, const FeatureSettings& s) {
  switch (s.resize_method) {
    case RM_NEAREST:
      return ShrinkImageNearest(t, &r);
    case RM_SCALE:
      return ScaleImage(t, &r, QO_PIXEL);
    case RM_FIT_ASPECT:
      return AspectFitPreparation(t, r, s);
    default:
      return INTERNAL_ERROR;
  }
}

// Subtracts the frame median of a one-channel image from every value.
void SubtractBackground(RaxImg* t, int32_t b) {
  // A negative b makes ComputeFrameMedian use the whole image, so the whole image's median is
  // subtracted.
  if (b == 0) return;
  const float m = ComputeFrameMedian(t, b);
  for (int y = 0; y < t->height; ++y)
    for (int x = 0; x < t->width; ++x) WriteFloat(*t, x, y, ReadFloat(*t, x, y) - m);
}

// The channel mean of the bound image into a new one-channel working image.
RaxErr PrepareGrey(RaxImg* work, const RaxImg* image) {
  // The working image has the bound image's size and one channel, the mean of its channels.
  if (CloneDimensionedRaxImagePrototype(work, image, 1, AO_ALLOCATE) < 0) return INTERNAL_ERROR;
  return ReduceImageChannels(work, image, OP_AVE);
}

RaxErr Presmooth(RaxImg* work, const FeatureSettings& s) {
  if (s.presmoothing_sigma_x > 0 || s.presmoothing_sigma_y > 0)
    return GaussFilterImage(work, work, s.presmoothing_sigma_x, s.presmoothing_sigma_y,
                            BO_SYMMETRIC);
  return NO_ERRORS;
}

// The bind shared by GV, GVB, GVPN and GVPH, and their normalised image.
class GreySession : public FeatureSessionBase {
 public:
  // One working image is shared: the grey mean, presmoothed when a sigma is positive.
  explicit GreySession(const FeatureSettings* s) : FeatureSessionBase(s, 1) {}

 protected:
  RaxErr Prepare(const RaxImg* image) override {
    RaxErr rc = PrepareGrey(&images_[0], image);
    if (rc < 0) return rc;
    return Presmooth(&images_[0], *settings_);
  }

  // dst must already be a width x height, one-channel float image, or BAD_ARGS is returned. It is
  // resized and has the frame median subtracted like an extraction, but without GV's scaling-up of
  // small rectangles.
  RaxErr NormalizedImage(const RaxRect* rect, RaxImg* dst, int32_t width, int32_t height) const {
    if (rect == nullptr || dst == nullptr || dst->pScan0 == nullptr) return BAD_ARGS;
    RaxImg proto{};
    RaxErr rc = NewRaxImagePrototype(&proto, width, height, 1, TYP_REAL32, 0, AO_EMPTY);
    if (rc < 0) return rc;
    if (CompareRaxImagePrototypes(dst, &proto) != 0) return BAD_ARGS;
    RaxImg view{};
    rc = GetRaxImageRegion(&view, &images_[0], rect->x, rect->y, rect->width, rect->height);
    if (rc < 0) return rc;
    if ((rc = ResizeGrey(dst, view, *settings_)) < 0) return rc;
    SubtractBackground(dst, settings_->median_frame_width);
    return NO_ERRORS;
  }
};

}  // namespace

class FeatureComputingEngine_GV::Session : public GreySession {
 public:
  using GreySession::GreySession;
  RaxErr GetNormalizedImage(const RaxRect* rect, RaxImg* dst, int32_t width,
                            int32_t height) const override {
    return NormalizedImage(rect, dst, width, height);
  }

 protected:
  RaxErr Transform(const RaxRect&, const RaxImg& view, RaxImg* out,
                   std::vector<float>*) const override {
    RaxErr rc;
    // A rectangle smaller than the grid cannot be picked by nearest
    // neighbours; it is scaled up instead.
    if (settings_->resize_method == RM_NEAREST &&
        (view.width < out->width || view.height < out->height))
      rc = ScaleImage(out, &view, QO_PIXEL);
    else
      rc = ResizeGrey(out, view, *settings_);
    if (rc < 0) return rc;
    SubtractBackground(out, settings_->median_frame_width);
    return NO_ERRORS;
  }
};

class FeatureComputingEngine_GVB::Session : public GreySession {
 public:
  using GreySession::GreySession;

 protected:
  RaxErr Transform(const RaxRect&, const RaxImg& view, RaxImg* out,
                   std::vector<float>*) const override {
    // The grid is filled with background, and the rectangle is scaled into a centred strip that
    // keeps its aspect. For a 20x40 view and a 16x16 grid, e = (320 + 20) / 40 = 8, so the strip
    // starts at x=4 and is 8 wide.
    const float fill = kFill;
    RaxErr rc = FillRaxImage(out, &fill, sizeof(fill));
    if (rc < 0) return rc;
    const int64_t gw = out->width, gh = out->height;
    // A rectangle lower than the grid, or one whose strip would be wider than the grid, is
    // refused.
    if (view.height < gh) return NOT_IMPLEMENTED;
    // The rectangle's width at grid height, rounded.
    const int64_t e = (int64_t{view.width} * gh + view.height / 2) / view.height;
    if (e > gw) return NOT_IMPLEMENTED;
    RaxImg target{};
    rc = GetRaxImageRegion(&target, out, static_cast<int>((gw - e) / 2), 0, static_cast<int>(e),
                           static_cast<int>(gh));
    if (rc < 0) return rc;
    return ScaleImage(&target, &view, QO_PIXEL);
  }
};

class FeatureComputingEngine_GVPN::Session : public GreySession {
 public:
  using GreySession::GreySession;
  RaxErr GetNormalizedImage(const RaxRect* rect, RaxImg* dst, int32_t width,
                            int32_t height) const override {
    return NormalizedImage(rect, dst, width, height);
  }

 protected:
  RaxErr Transform(const RaxRect&, const RaxImg& view, RaxImg* out,
                   std::vector<float>* extras) const override {
    // The two extras form the unit vector of the rectangle's width and height. For w=3 and h=4,
    // l=5, giving 0.6 and 0.8. The check on additional_in comes only after the image work.
    RaxErr rc = ResizeGrey(out, view, *settings_);
    if (rc < 0) return rc;
    SubtractBackground(out, settings_->median_frame_width);
    if (settings_->additional_in != 2) return NOT_IMPLEMENTED;
    const int64_t w = view.width, h = view.height;
    const float l =
        static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(w * w + h * h))));
    extras->assign({static_cast<float>(w) / l, static_cast<float>(h) / l});
    return NO_ERRORS;
  }
};

class FeatureComputingEngine_GVPH::Session : public GreySession {
 public:
  using GreySession::GreySession;

 protected:
  RaxErr Transform(const RaxRect&, const RaxImg& view, RaxImg* out,
                   std::vector<float>*) const override {
    // g is one channel at grid size. The dilation minus the erosion gives its edge image d, and
    // the Radon transform of d becomes the second channel beside g.
    RaxImg g{}, e{}, d{}, a{};
    RaxImgGuard g_guard(&g), e_guard(&e), d_guard(&d), a_guard(&a);
    RaxErr rc = CloneDimensionedRaxImagePrototype(&g, out, 1, AO_ALLOCATE);
    if (rc < 0) return rc;
    if ((rc = ResizeGrey(&g, view, *settings_)) < 0) return rc;
    SubtractBackground(&g, settings_->median_frame_width);
    if ((rc = CloneRaxImagePrototype(&e, &g, AO_ALLOCATE)) < 0) return rc;
    if ((rc = CloneRaxImagePrototype(&d, &g, AO_ALLOCATE)) < 0) return rc;
    if ((rc = CloneRaxImagePrototype(&a, &g, AO_ALLOCATE)) < 0) return rc;
    if ((rc = ErodeImage(&e, &g, 1, 1, BO_SYMMETRIC, nullptr)) < 0) return rc;
    if ((rc = DilateImage(&d, &g, 1, 1, BO_SYMMETRIC, nullptr)) < 0) return rc;
    if ((rc = MergeImage(&d, &d, &e, BIOP_SUB)) < 0) return rc;  // morphological gradient
    if ((rc = RadonTransformImage(&a, &d)) < 0) return rc;
    const RaxImg* parts[2] = {&g, &a};
    return MergeRaxImageChannels(out, parts, 2);
  }
};

class FeatureComputingEngine_CV::Session : public FeatureSessionBase {
 public:
  explicit Session(const FeatureSettings* s) : FeatureSessionBase(s, 1) {}

 protected:
  // The bound image is copied into a three-channel working image by a unit linear transform, then
  // presmoothed. The frame median is later taken per channel, not on a grey mean.
  RaxErr Prepare(const RaxImg* image) override {
    if (CloneDimensionedRaxImagePrototype(&images_[0], image, 3, AO_ALLOCATE) < 0)
      return INTERNAL_ERROR;
    RaxErr rc = LinTransformImage(&images_[0], image, 1.0, 0.0, 0);
    if (rc < 0) return rc;
    return Presmooth(&images_[0], *settings_);
  }

  RaxErr Transform(const RaxRect&, const RaxImg& view, RaxImg* out,
                   std::vector<float>*) const override {
    RaxErr rc;
    switch (settings_->resize_method) {
      case RM_NEAREST:
        rc = ShrinkImageNearest(out, &view);
        break;
      case RM_SCALE:
        rc = ScaleImage(out, &view, QO_PIXEL);
        break;
      // Refused when the engine is made: the plain fit gets aspect 0.
      default:
        return INTERNAL_ERROR;
    }
    if (rc < 0) return rc;
    // Each channel is split out, its own frame median is subtracted, and the channels are merged
    // back into out. When b is 0 the channels are left as they are.
    const int32_t b = settings_->median_frame_width;
    if (b == 0) return NO_ERRORS;
    RaxImg planes[3] = {};
    RaxImgGuard g0(&planes[0]), g1(&planes[1]), g2(&planes[2]);
    RaxImg* split[3] = {&planes[0], &planes[1], &planes[2]};
    for (RaxImg* p : split)
      if ((rc = CloneDimensionedRaxImagePrototype(p, out, 1, AO_ALLOCATE)) < 0) return rc;
    if ((rc = SplitRaxImageChannels(split, out, 3)) < 0) return rc;
    for (RaxImg* p : split) {
      const float m = ComputeFrameMedian(p, b);
      if ((rc = LinTransformImage(p, p, 1.0, -static_cast<double>(m), 0)) < 0) return rc;
    }
    const RaxImg* merged[3] = {&planes[0], &planes[1], &planes[2]};
    return MergeRaxImageChannels(out, merged, 3);
  }
};

class FeatureComputingEngine_PL::Session : public FeatureSessionBase {
 public:
  explicit Session(const FeatureSettings* s) : FeatureSessionBase(s, 1) {}

 protected:
  // The difference-of-Gaussians runs once per bind over the whole grey image, so each extraction
  // only picks grid values by nearest neighbour.
  RaxErr Prepare(const RaxImg* image) override {
    RaxErr rc = PrepareGrey(&images_[0], image);
    if (rc < 0) return rc;
    return DoGFilterImage(&images_[0], &images_[0], settings_->minuend_sigma,
                          settings_->subtrahend_sigma, BO_SYMMETRIC);
  }

  RaxErr Transform(const RaxRect&, const RaxImg& view, RaxImg* out,
                   std::vector<float>*) const override {
    return ShrinkImageNearest(out, &view);
  }
};

// The nothrow new makes a failed allocation a null session.
#define ZV_CREATE_SESSION(Engine)                                                     \
  std::unique_ptr<FeatureComputingSessionInterface> Engine::CreateSession() const {   \
    return std::unique_ptr<FeatureComputingSessionInterface>(new (std::nothrow)       \
                                                                 Session(&settings)); \
  }
ZV_CREATE_SESSION(FeatureComputingEngine_GV)
ZV_CREATE_SESSION(FeatureComputingEngine_GVB)
ZV_CREATE_SESSION(FeatureComputingEngine_GVPN)
ZV_CREATE_SESSION(FeatureComputingEngine_GVPH)
ZV_CREATE_SESSION(FeatureComputingEngine_CV)
ZV_CREATE_SESSION(FeatureComputingEngine_PL)
#undef ZV_CREATE_SESSION

}  // namespace charrec_detail
