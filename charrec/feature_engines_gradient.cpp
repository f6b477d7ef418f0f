// The gradient feature engines: ST and SST (structure tensor, computed once
// per bound image) and SHVL (edge responses, computed per rectangle on the
// rectangle scaled to the normalised size).
#include <new>

#include "charrec/detail/feature_engines.h"
#include "charrec/feature_images.h"
#include "image/core/layout.h"
#include "image/filter/filter.h"
#include "image/resample/resample.h"

namespace charrec_detail {
namespace {

// Crops the three tensor components and shrinks them to the grid.
class TensorSession : public FeatureSessionBase {
 public:
  // Three working images hold the tensor components in the order that Components and Transform
  // use: Jxx, Jxy and Jyy.
  explicit TensorSession(const FeatureSettings* s) : FeatureSessionBase(s, 3) {}

 protected:
  // Each component gets the size of the one-channel image passed in.
  RaxErr AllocateComponents(const RaxImg* like_one_channel) {
    for (int i = 0; i < 3; ++i)
      if (CloneDimensionedRaxImagePrototype(&images_[i], like_one_channel, 1, AO_ALLOCATE) < 0)
        return INTERNAL_ERROR;
    return NO_ERRORS;
  }

  // The pointers refer into images_, so they stay valid only until the next bind or the session's
  // end.
  StructureTensorImages Components() {
    return StructureTensorImages{&images_[0], &images_[1], &images_[2]};
  }

  // The view passed by ComputeFeatures comes from images_[0], the Jxx component. The other two
  // components are cut with the same rectangle, merged into three channels and shrunk to the
  // three-channel grid.
  RaxErr Transform(const RaxRect& rect, const RaxImg& jxx, RaxImg* out,
                   std::vector<float>*) const override {
    RaxImg jxy{}, jyy{};
    RaxErr rc = GetRaxImageRegion(&jxy, &images_[1], rect.x, rect.y, rect.width, rect.height);
    if (rc < 0) return rc;
    rc = GetRaxImageRegion(&jyy, &images_[2], rect.x, rect.y, rect.width, rect.height);
    if (rc < 0) return rc;
    RaxImg m{};
    RaxImgGuard m_guard(&m);
    if (CloneDimensionedRaxImagePrototype(&m, &jxx, 3, AO_ALLOCATE) < 0) return INTERNAL_ERROR;
    const RaxImg* parts[3] = {&jxx, &jxy, &jyy};
    if (MergeRaxImageChannels(&m, parts, 3) < 0) return INTERNAL_ERROR;
    return ShrinkImageNearest(out, &m);
  }
};

}  // namespace

class FeatureComputingEngine_ST::Session : public TensorSession {
 public:
  using TensorSession::TensorSession;

 protected:
  // The channel mean is taken first and then smoothed if asked. Only the tensor components outlive
  // this call; the guard frees the grey image.
  RaxErr Prepare(const RaxImg* image) override {
    RaxImg grey{};
    RaxImgGuard grey_guard(&grey);
    if (CloneDimensionedRaxImagePrototype(&grey, image, 1, AO_ALLOCATE) < 0) return INTERNAL_ERROR;
    RaxErr rc = ReduceImageChannels(&grey, image, OP_AVE);
    if (rc < 0) return rc;
    const FeatureSettings& s = *settings_;
    // Smoothing is skipped only when neither sigma is positive.
    if (s.presmoothing_sigma_x > 0 || s.presmoothing_sigma_y > 0) {
      rc = GaussFilterImage(&grey, &grey, s.presmoothing_sigma_x, s.presmoothing_sigma_y,
                            BO_SYMMETRIC);
      if (rc < 0) return rc;
    }
    if ((rc = AllocateComponents(&grey)) < 0) return rc;
    const StructureTensorImages j = Components();
    return StructureTensorImage1(&j, &grey, s.structure_tensor_sigma_x, s.structure_tensor_sigma_y,
                                 true, BO_SYMMETRIC);
  }
};

class FeatureComputingEngine_SST::Session : public TensorSession {
 public:
  using TensorSession::TensorSession;

 protected:
  // Unlike ST, the full multi-channel image is kept. It is smoothed into the copy, or copied
  // plainly when both sigmas are non-positive.
  RaxErr Prepare(const RaxImg* image) override {
    RaxImg copy{};
    RaxImgGuard copy_guard(&copy);
    if (CloneRaxImagePrototype(&copy, image, AO_ALLOCATE) < 0) return INTERNAL_ERROR;
    const FeatureSettings& s = *settings_;
    RaxErr rc;
    if (s.presmoothing_sigma_x > 0 || s.presmoothing_sigma_y > 0) {
      rc = GaussFilterImage(&copy, image, s.presmoothing_sigma_x, s.presmoothing_sigma_y,
                            BO_SYMMETRIC);
      if (rc < 0) return rc;
    } else if (CopyRaxImage(&copy, image) < 0) {
      return INTERNAL_ERROR;
    }
    if ((rc = AllocateComponents(&copy)) < 0) return rc;
    const StructureTensorImages j = Components();
    // Only the first channel enters the tensor.
    return StructureTensorImage(&j, &copy, s.structure_tensor_sigma_x, s.structure_tensor_sigma_y,
                                true, BO_SYMMETRIC);
  }
};

// Only a plain copy of the bound image is kept; all filtering happens per rectangle, so SHVL's
// bind is cheap but each extraction does the full work.
class FeatureComputingEngine_SHVL::Session : public FeatureSessionBase {
 public:
  explicit Session(const FeatureSettings* s) : FeatureSessionBase(s, 1) {}

 protected:
  RaxErr Prepare(const RaxImg* image) override {
    if (CloneRaxImagePrototype(&images_[0], image, AO_ALLOCATE) < 0) return INTERNAL_ERROR;
    if (CopyRaxImage(&images_[0], image) < 0) return INTERNAL_ERROR;
    return NO_ERRORS;
  }

  // Any failure to view the rectangle is reported as INTERNAL_ERROR.
  RaxErr ViewFailure(RaxErr) const override { return INTERNAL_ERROR; }

  RaxErr Transform(const RaxRect&, const RaxImg& view, RaxImg* out,
                   std::vector<float>*) const override {
    const FeatureSettings& s = *settings_;
    RaxImg scaled{}, v{}, h{}, m{};
    RaxImgGuard scaled_guard(&scaled), v_guard(&v), h_guard(&h), m_guard(&m);
    // The rectangle is first scaled to the normalised size, so the gradient sigmas act on a
    // fixed-size image whatever the rectangle's size.
    if (CloneResizedRaxImagePrototype(&scaled, &view, s.normalized_width, s.normalized_height,
                                      AO_ALLOCATE) < 0 ||
        ScaleImage(&scaled, &view, QO_PIXEL) < 0)
      return INTERNAL_ERROR;
    if (CloneDimensionedRaxImagePrototype(&v, &scaled, 1, AO_ALLOCATE) < 0 ||
        CloneDimensionedRaxImagePrototype(&h, &scaled, 1, AO_ALLOCATE) < 0)
      return INTERNAL_ERROR;
    if (SmoothedGradientImage(&v, &h, &scaled, s.along_edge_smoothing_sigma,
                              s.across_edge_smoothing_sigma) < 0)
      return INTERNAL_ERROR;
    // The two gradient images become the two channels that the factory's prototype expects for
    // SHVL.
    if (CloneDimensionedRaxImagePrototype(&m, &scaled, 2, AO_ALLOCATE) < 0) return INTERNAL_ERROR;
    const RaxImg* parts[2] = {&v, &h};
    RaxErr rc = MergeRaxImageChannels(&m, parts, 2);
    if (rc < 0) return rc;
    // A failed shrink is reported as INTERNAL_ERROR, not with the shrink's own code.
    if (ShrinkImageNearest(out, &m) < 0) return INTERNAL_ERROR;
    return NO_ERRORS;
  }
};

// The nothrow new makes a failed allocation a null session rather than an exception.
#define ZV_CREATE_SESSION(Engine)                                                     \
  std::unique_ptr<FeatureComputingSessionInterface> Engine::CreateSession() const {   \
    return std::unique_ptr<FeatureComputingSessionInterface>(new (std::nothrow)       \
                                                                 Session(&settings)); \
  }
ZV_CREATE_SESSION(FeatureComputingEngine_ST)
ZV_CREATE_SESSION(FeatureComputingEngine_SST)
ZV_CREATE_SESSION(FeatureComputingEngine_SHVL)
#undef ZV_CREATE_SESSION

}  // namespace charrec_detail
