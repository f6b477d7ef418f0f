// The nine feature engines and their sessions, shared by the factory and
// the per-kind computations. Not part of the module's public interface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "charrec/features.h"

namespace charrec_detail {

// The settings of every kind in one record; a kind reads only its own
// fields (the others stay 0). Filled once by the factory, never changed.
struct FeatureSettings {
  int32_t grid_size_x = 0;
  int32_t grid_size_y = 0;
  double presmoothing_sigma_x = 0;
  double presmoothing_sigma_y = 0;
  double structure_tensor_sigma_x = 0;
  double structure_tensor_sigma_y = 0;
  double minuend_sigma = 0;
  double subtrahend_sigma = 0;
  double along_edge_smoothing_sigma = 0;
  double across_edge_smoothing_sigma = 0;
  int32_t normalized_width = 0;
  int32_t normalized_height = 0;
  int32_t additional_in = 0;
  int32_t layer_to_add = 0;
  int32_t median_frame_width = 0;
  int32_t resize_method = RM_NEAREST;
  int32_t angle_range = 0;
  RaxImg features_prototype{};  // grid W x H x C, TYP_REAL32, no pixels
};

// What every kind shares: the settings, the margins and the prototype.
class FeatureEngineBase : public FeatureComputingEngineInterface {
 public:
  RaxRect* GetRequiredInputRect(RaxRect* out, const RaxRect* in) const override;
  RaxImg* GetFeaturesPrototype(RaxImg* out) const override;

  FeatureSettings settings;

 protected:
  // The sigmas the margins come from.
  virtual double MarginSigmaX() const = 0;
  virtual double MarginSigmaY() const = 0;
};

// A session: the settings of its engine (not owned) and its working images
// (owned, empty until the first bind).
class FeatureSessionBase : public FeatureComputingSessionInterface {
 public:
  FeatureSessionBase(const FeatureSettings* settings, int image_count);
  ~FeatureSessionBase() override;

  // The shared checks, the release of the old working images, then Prepare.
  RaxErr BindImage(const RaxImg* image) final;
  // The shared skeleton: allocate the output, view the rectangle in the
  // first working image, Transform, vectorise.
  RaxErr ComputeFeatures(const RaxRect* rect, std::vector<float>* features,
                         int32_t layout) const override;

 protected:
  // Fills the working images from a checked TYP_REAL32 image.
  virtual RaxErr Prepare(const RaxImg* image) = 0;
  // Turns the rectangle `view` of the first working image into `out` (the
  // allocated output) and may set extra values.
  virtual RaxErr Transform(const RaxRect& rect, const RaxImg& view, RaxImg* out,
                           std::vector<float>* extras) const = 0;
  // The status a failed rectangle view turns into.
  virtual RaxErr ViewFailure(RaxErr rc) const { return rc; }

  const FeatureSettings* settings_;
  RaxImg images_[3] = {};
  int image_count_;
};

// Grey-value kinds.
class FeatureComputingEngine_GV : public FeatureEngineBase {
 public:
  class Session;
  std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const override;

 protected:
  double MarginSigmaX() const override { return settings.presmoothing_sigma_x; }
  double MarginSigmaY() const override { return settings.presmoothing_sigma_y; }
};
class FeatureComputingEngine_GVB : public FeatureComputingEngine_GV {
 public:
  class Session;
  std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const override;
};
class FeatureComputingEngine_GVPN : public FeatureComputingEngine_GV {
 public:
  class Session;
  std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const override;
};
class FeatureComputingEngine_GVPH : public FeatureComputingEngine_GV {
 public:
  class Session;
  std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const override;
};
class FeatureComputingEngine_CV : public FeatureComputingEngine_GV {
 public:
  class Session;
  std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const override;
};
class FeatureComputingEngine_PL : public FeatureEngineBase {
 public:
  class Session;
  std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const override;

 protected:
  double MarginSigmaX() const override;
  double MarginSigmaY() const override { return MarginSigmaX(); }
};

// Gradient kinds.
class FeatureComputingEngine_ST : public FeatureEngineBase {
 public:
  class Session;
  std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const override;

 protected:
  double MarginSigmaX() const override { return settings.structure_tensor_sigma_x; }
  double MarginSigmaY() const override { return settings.structure_tensor_sigma_y; }
};
class FeatureComputingEngine_SST : public FeatureComputingEngine_ST {
 public:
  class Session;
  std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const override;
};
class FeatureComputingEngine_SHVL : public FeatureEngineBase {
 public:
  class Session;
  std::unique_ptr<FeatureComputingSessionInterface> CreateSession() const override;

 protected:
  double MarginSigmaX() const override;
  double MarginSigmaY() const override { return MarginSigmaX(); }
};

}  // namespace charrec_detail
