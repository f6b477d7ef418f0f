// Image projection providers: a line image into a row profile (one float per
// image row, or per column after a transpose) that is large where the row
// holds ink. Base-line finders read these profiles to find the text band.
// Created by type name through the "ImageProjectionProvider" registry:
//
//   "otsu"      OtsuImageProjectionProvider: dark pixels (at or below the
//               image's Otsu level) per row.
//   "absgrad"   AbsgradImageProjectionProvider and
//   "gradient"  GradientImageProjectionProvider: sums of the absolute
//               horizontal differences per row, clipped near a quantile.
//               The two behave identically.
//
// Also the filters the line segmentators share: ComputeOtsuLevel,
// CollapseImage and MorphFilter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/rax_err.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/registry.h"

namespace vl {
namespace linesgm {

class ImageProjectionProvider {
 public:
  virtual ~ImageProjectionProvider() = default;

  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }

  // The profile of `image`: one entry per row (index 0 the top row), or per
  // column when `transpose` is set. An invalid descriptor throws
  // std::invalid_argument "Invalid image argument!"; failed image-library
  // calls throw std::runtime_error quoting the call.
  virtual std::vector<float> Build(const RaxImg* image, bool transpose) const = 0;

  // A new provider of this class configured from `settings`.
  virtual std::unique_ptr<ImageProjectionProvider> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& base) const = 0;
  // The same from a JSON file holding the settings object; its folder is
  // the base.
  virtual std::unique_ptr<ImageProjectionProvider> Create(
      const vl::utils::FilePath& settings_file) const;
};

inline constexpr char kImageProjectionProviderRegistryName[] = "ImageProjectionProvider";
using ImageProjectionProviderRegistry =
    vl::ocr::Registry<ImageProjectionProvider, kImageProjectionProviderRegistryName,
                      /*kCreateTakesBase=*/true>;

inline ImageProjectionProviderRegistry::Map& GetImageProjectionProviderRegistry() {
  return ImageProjectionProviderRegistry::Instance();
}

// A node {"type": ..., "settings": {...}} into a configured provider;
// unknown types throw std::runtime_error
// "ImageProjectionProvider <type> is not registered".
inline std::unique_ptr<ImageProjectionProvider> CreateImageProjectionProvider(
    const vl::yajl::Node& node, const vl::utils::FilePath& base) {
  return ImageProjectionProviderRegistry::Create(node, base);
}

// Counts, per row, the first `width` bytes at or below the Otsu level of the
// image (so it serves one-channel 8-bit images; others fail in
// ComputeOtsuLevel). Its settings are not read.
class OtsuImageProjectionProvider : public ImageProjectionProvider {
 public:
  using ImageProjectionProvider::Create;

  OtsuImageProjectionProvider() = default;

  std::string Type() const override { return "otsu"; }
  std::vector<float> Build(const RaxImg* image, bool transpose) const override;
  std::unique_ptr<ImageProjectionProvider> Create(const vl::yajl::Node& settings,
                                                  const vl::utils::FilePath& base) const override;
};

// The clipped row sums of |p(x, y) - p(x + 1, y)| (CollapseImage with
// `quantile`), for unsigned 8-bit images of any channel count; other types
// fail with the check of CollapseImage.
//
// Settings (both required): "quantile" number, "gauss_sigma" number (kept,
// not used by the profile).
class AbsgradImageProjectionProvider : public ImageProjectionProvider {
 public:
  using ImageProjectionProvider::Create;

  // The prototype's state: quantile 0.95, gauss_sigma 0.
  AbsgradImageProjectionProvider() = default;
  // Missing or mistyped keys throw std::invalid_argument.
  explicit AbsgradImageProjectionProvider(const vl::yajl::Node& settings);

  std::string Type() const override { return "absgrad"; }
  std::vector<float> Build(const RaxImg* image, bool transpose) const override;
  std::unique_ptr<ImageProjectionProvider> Create(const vl::yajl::Node& settings,
                                                  const vl::utils::FilePath& base) const override;

  double quantile() const { return quantile_; }
  double gauss_sigma() const { return gauss_sigma_; }

 private:
  double quantile_ = 0.95;
  double gauss_sigma_ = 0.0;
};

// The absgrad provider under its second name.
class GradientImageProjectionProvider : public AbsgradImageProjectionProvider {
 public:
  using AbsgradImageProjectionProvider::AbsgradImageProjectionProvider;
  using ImageProjectionProvider::Create;

  std::string Type() const override { return "gradient"; }
  std::unique_ptr<ImageProjectionProvider> Create(const vl::yajl::Node& settings,
                                                  const vl::utils::FilePath& base) const override;
};

// The Otsu threshold of a one-channel 8-bit image over the levels 0..255.
// Throws std::invalid_argument "Received invalid image!" for an invalid
// descriptor, std::runtime_error "Failed to compute image histogram!" for
// another element type or channel count ("Failed to wrap scalar vector with
// image!", "Failed to compute Otsu level!" for failures of the library).
int ComputeOtsuLevel(const RaxImg* image);

// result = one float per row: the sum over the row's width x channels bytes
// of min(level, byte), where level clips the largest values so that about
// the share 1 - quantile of all bytes lies above it (quantile 1 or more:
// no clipping). Serves unsigned images of 1-byte channels; BAD_ARGS, with
// result untouched, for anything else or an invalid descriptor. Never
// throws but for allocation.
int CollapseImage(const RaxImg* image, std::vector<float>& result, double quantile);

// Gaussian blur (sigma 0.5 both ways, symmetric border) of src into dst,
// then AutoContrastImage of dst in place saturating the given shares of
// dark and bright pixels. dst must have src's size, channels and type, with
// pixels. Returns the first failing status of the two, or NO_ERRORS.
int MorphFilter(RaxImg* dst, const RaxImg* src, double black_fraction, double white_fraction);

}  // namespace linesgm
}  // namespace vl
