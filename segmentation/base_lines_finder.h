// Base-line finders: the text band of a line image, its first row and the
// row just past it, found on the row profile of an image projection
// provider. Created by type name through the "BaseLinesFinder" registry:
//
//   "common"    CommonBaseLinesFinder: a window grown greedily from the
//               middle of the profile, with an optional trim of ascenders
//               and descenders.
//   "absgrad"   AbsgradBaseLinesFinder: the densest band of the expected
//               height.
//   "gradient"  GradientBaseLinesFinder: the steepest rise into and fall out
//               of a peak of a profile that mixes the provider's with the
//               rows' variance.
//
// A profile is a std::vector<float> with one value per image row, index 0
// the top row. Every finder returns 0 <= top <= bottom <= height.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/registry.h"
#include "segmentation/projection_provider.h"

namespace vl {
namespace linesgm {

// The text band of a line image: its first row and the row just past it.
struct BaseLines {
  int32_t top = 0;
  int32_t bottom = 0;
};

class BaseLinesFinder {
 public:
  virtual ~BaseLinesFinder() = default;

  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }

  // The band of `image` on the profile that `provider` builds for it.
  // min_height and max_height bound the expected band height; -1 for both
  // means no bounds. Throws std::invalid_argument "Received invalid image!"
  // for an invalid descriptor, then "Received invalid image projection
  // provider!" for a null provider; the provider's errors pass through. A
  // profile of fewer than two rows gives the whole image.
  virtual BaseLines FindBaseLines(const RaxImg* image, int min_height, int max_height,
                                  ImageProjectionProvider* provider) const = 0;

  // A new finder of this class configured from `settings`.
  virtual std::unique_ptr<BaseLinesFinder> Create(const vl::yajl::Node& settings,
                                                  const vl::utils::FilePath& base) const = 0;
  // The same from a JSON file holding the settings object; its folder is
  // the base.
  virtual std::unique_ptr<BaseLinesFinder> Create(const vl::utils::FilePath& settings_file) const;
};

inline constexpr char kBaseLinesFinderRegistryName[] = "BaseLinesFinder";
using BaseLinesFinderRegistry =
    vl::ocr::Registry<BaseLinesFinder, kBaseLinesFinderRegistryName, /*kCreateTakesBase=*/true>;

inline BaseLinesFinderRegistry::Map& GetBaseLinesFinderRegistry() {
  return BaseLinesFinderRegistry::Instance();
}

// A node {"type": ..., "settings": {...}} into a configured finder; unknown
// types throw std::runtime_error "BaseLinesFinder <type> is not registered".
inline std::unique_ptr<BaseLinesFinder> CreateBaseLinesFinder(const vl::yajl::Node& node,
                                                              const vl::utils::FilePath& base) {
  return BaseLinesFinderRegistry::Create(node, base);
}

// Starts with the rows between the fractions k0 and 1 - k0 of the height
// and grows the window by its larger neighbour while that neighbour is
// large enough against the window's mean (k1) and not both neighbours are
// below 0.1. With useAD the band is then trimmed to the first rows, from
// the inner quarters outwards, whose value falls below a tenth of the
// window's mean. The height bounds are not used.
//
// Settings (all required): "k0" number in [0, 0.5], "k1" number, "useAD"
// boolean.
class CommonBaseLinesFinder : public BaseLinesFinder {
 public:
  using BaseLinesFinder::Create;

  // The prototype's state: k0 0.25, k1 4.2, useAD true.
  CommonBaseLinesFinder() = default;
  // Missing or mistyped keys throw std::invalid_argument, and so does a k0
  // outside [0, 0.5]: "k0 must lie in [0, 0.5]".
  explicit CommonBaseLinesFinder(const vl::yajl::Node& settings);

  std::string Type() const override { return "common"; }
  BaseLines FindBaseLines(const RaxImg* image, int min_height, int max_height,
                          ImageProjectionProvider* provider) const override;
  std::unique_ptr<BaseLinesFinder> Create(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath& base) const override;

 private:
  double k0_ = 0.25;
  double k1_ = 4.2;
  bool use_ad_ = true;
};

// NormalizeProfile, then FindDensestBand with the height bounds. Its
// settings are not read.
class AbsgradBaseLinesFinder : public BaseLinesFinder {
 public:
  using BaseLinesFinder::Create;

  AbsgradBaseLinesFinder() = default;

  std::string Type() const override { return "absgrad"; }
  BaseLines FindBaseLines(const RaxImg* image, int min_height, int max_height,
                          ImageProjectionProvider* provider) const override;
  std::unique_ptr<BaseLinesFinder> Create(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath& base) const override;
};

// Mixes the provider's profile g and the rows' variance profile r as
// r^e g^(1 - e), e the variance of the normalised r, smooths the result and
// takes the band from SelectBaseLines. With both height bounds given, peaks
// of r of implausible width are flattened first. Reads the image's rows as
// bytes (8-bit images). Its settings are not read.
class GradientBaseLinesFinder : public BaseLinesFinder {
 public:
  using BaseLinesFinder::Create;

  GradientBaseLinesFinder() = default;

  std::string Type() const override { return "gradient"; }
  BaseLines FindBaseLines(const RaxImg* image, int min_height, int max_height,
                          ImageProjectionProvider* provider) const override;
  std::unique_ptr<BaseLinesFinder> Create(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath& base) const override;
};

// Maps v in place onto [0, 1] by its first minimum m and first maximum M:
// (v - m) / r, or (M - v) / r with `invert`, r = M - m but at least
// `min_range` (so a flat profile becomes all zeros). With sigma > 0 the
// result is then smoothed along the profile by a Gaussian of that sigma (void
// border). An empty v is left alone.
void NormalizeProfile(std::vector<float>& v, double sigma, bool invert, double min_range = 0.1);

// The band of the expected height with the largest sum of v: half =
// (max_height - min_height) / 2 (toward zero), a window of w = max_height -
// 2 half rows is slid over v, and the best one widened by half rows on each
// side, shifted (not shrunk) to stay inside v. Without usable bounds (a
// negative one, or w < 1) and for v shorter than two values the band is the
// whole profile {0, n}. Every band is clipped to [0, n].
void FindDensestBand(const std::vector<float>& v, int& top, int& bottom, int min_height,
                     int max_height);

// The walk FindDensestBand makes: a running sum over v[max(0, i - window)]
// .. v[i] for i = 0 .. n - 2 (the last value never enters, so a full window
// holds window + 1 values). Returns i + 1 for the first i whose sum is
// strictly larger than every earlier one (the best starting at -1), and that
// sum through best_sum when it is not null; 0 (best_sum -1) for v shorter
// than two values. window must be at least 0.
int64_t FindDensestWindowEnd(const std::vector<float>& v, int64_t window, float* best_sum);

// One entry per row of an 8-bit image: the variance of the row's first
// `width` bytes (0 for an image without columns). Throws
// std::invalid_argument "Received invalid image!" for an invalid descriptor.
std::vector<float> ComputeRowVarianceProfile(const RaxImg* image);

// Replaces every peak of v between two minima whose width (both minima
// included) lies outside [min_height, max_height] by a ramp from the first
// minimum. Profiles shorter than two values are left alone.
void FlattenImplausiblePeaks(std::vector<float>& v, int min_height, int max_height);

// The band from the steepest rise into a peak to the steepest fall out of
// the same or a later peak, chosen by the total height of that rise and
// fall; extremes are judged against the means of `window` values on each
// side with the margin `tolerance`. top and bottom keep their incoming
// values where no rise or fall is found. Profiles shorter than two values
// and windows below 1 change nothing.
void SelectBaseLines(const std::vector<float>& v, int& top, int& bottom, int window,
                     float tolerance);

}  // namespace linesgm
}  // namespace vl
