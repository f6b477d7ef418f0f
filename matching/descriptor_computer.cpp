/*
 * Builds the configured descriptor computer from a JSON file and supplies the geometry the kinds
 * share. StandardDescriptorComputer parses the file once, picks RFD, RAW or NET by the "type" key,
 * lets that kind configure itself from the same node, and forwards every call to it.
 * PatchTransforms turns each key point into a patch transform, with all key points offset by one
 * common margin. That margin is built into every transform, so the bordered picture from
 * MakeBorderedPicture must be made with the same margin for the coordinates to line up.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "foundation/yajl_node.h"
#include "matching/descriptors.h"
#include "matching/detail/patch_preparation.h"
#include "matching/extend_image.h"

namespace features {

StandardDescriptorComputer::StandardDescriptorComputer(const vl::utils::FilePath& path) {
  const std::string text = path.GetTextFileContent();
  vl::yajl::Document document;
  std::string type;
  // Only parsing and reading "type" are wrapped. Errors from choosing the kind and from Configure
  // below leave the constructor unchanged.
  try {
    document.Parse(text);
    type = document.GetRoot()["descriptor_computer"]["type"].GetString();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to parse FE configuration: ") + e.what());
  }

  // Matching is exact and case-sensitive, so "rfd" throws invalid_argument.
  if (type == "RFD")
    computer_.reset(new RFDDescriptorComputer());
  else if (type == "RAW")
    computer_.reset(new RawDescriptorComputer());
  else if (type == "NET")
    computer_.reset(new NetDescriptorComputer());
  else
    throw std::invalid_argument("Unknown descriptor computer type: " + type);

  // If this throws, computer_ is a fully constructed member, so the kind it holds is destroyed
  // along with it.
  if (computer_->Configure(document.GetRoot()["descriptor_computer"], path) < 0)
    throw std::runtime_error("Failed to configure descriptor computer from JSON: " + type);
}

StandardDescriptorComputer::~StandardDescriptorComputer() = default;

int StandardDescriptorComputer::getDescriptorSize() const { return computer_->GetDescriptorSize(); }

RaxErr StandardDescriptorComputer::computeDescriptors(const RaxImg* image,
                                                      const std::vector<KeyPoint>& kp,
                                                      RaxImg* descriptors) {
  return computer_->Compute(image, kp, descriptors);
}

const char* StandardDescriptorComputer::getType() const { return computer_->Type(); }

std::unique_ptr<DescriptorComputerInterface> CreateDescriptorComputer(
    const vl::utils::FilePath& path) {
  return std::unique_ptr<DescriptorComputerInterface>(new StandardDescriptorComputer(path));
}

std::array<double, 6> RectifyingTransform(const KeyPoint& kp, int p, int margin) {
  // g turns patch pixels into picture pixels. For size 32, p 16 and angle 0: c = 1, n = 0, and the
  // matrix is [2, 0, x - 16; 0, 2, y - 16]. Patch pixel 0 then lands at x - 16 and pixel 16 at x +
  // 16, so the key point sits at the patch's centre.
  const double s = kp.size, g = s / p, c = std::cos(kp.angle), n = std::sin(kp.angle);
  const double x = static_cast<double>(kp.x) + margin, y = static_cast<double>(kp.y) + margin;
  return {g * c, -g * n, (n - c) * (s * 0.5) + x,  //
          g * n, g * c,  y - (n + c) * (s * 0.5)};
}

namespace detail {

RaxErr PatchTransforms(const RaxImg* picture, const std::vector<KeyPoint>& kp, int patch_size,
                       int* margin, std::vector<std::array<double, 6>>* transforms) {
  int a = 0;
  // The margin is the largest key point size, or 0 when kp is empty.
  for (const KeyPoint& k : kp) a = std::max(a, k.size);
  // The bordered picture adds 2 * margin in each direction, and that sum is checked in 64 bits so
  // it cannot overflow int.
  if (static_cast<int64_t>(picture->width) + 2 * static_cast<int64_t>(a) > INT_MAX ||
      static_cast<int64_t>(picture->height) + 2 * static_cast<int64_t>(a) > INT_MAX)
    return BAD_ARGS;
  std::vector<std::array<double, 6>> out;
  out.reserve(kp.size());
  for (const KeyPoint& k : kp) {
    // Any key point outside the picture, or with a size below 1, fails the whole call before
    // *margin and *transforms are touched.
    if (k.x < 0 || k.y < 0 || k.x >= picture->width || k.y >= picture->height || k.size <= 0)
      return BAD_ARGS;
    out.push_back(RectifyingTransform(k, patch_size, a));
  }
  *margin = a;
  // The outputs change only on success.
  transforms->swap(out);
  return NO_ERRORS;
}

RaxErr MakeBorderedPicture(RaxImg* bordered, const RaxImg* picture, int margin, int border,
                           const void* fill) {
  // The new image is 2 * margin wider and taller than the picture.
  const RaxErr rc = CloneResizedRaxImagePrototype(bordered, picture, picture->width + 2 * margin,
                                                  picture->height + 2 * margin, AO_ALLOCATE);
  if (rc < 0) return rc;
  // The picture goes at offset (margin, margin), matching the shift built into
  // RectifyingTransform.
  return ExtendImage(bordered, picture, margin, margin, border, fill);
}

}  // namespace detail
}  // namespace features
