// Descriptor computers: one fixed-length row per key point, all rows
// together in one image (row i for key point i).
//
// Kinds, chosen by the "type" of a configuration file whose root object holds
// "descriptor_computer":
//   "RFD"  binary tests on gradient-orientation sums over rectangles of the
//          rectified patch; TYP_UINT8 rows of ceil(tests / 8) bytes, no
//          padding, test k in bit k % 8 (least significant first) of byte
//          k / 8;
//   "RAW"  the rectified patch itself in a configured element type;
//          patch_size^2 pixels per row, rows aligned to 16 bytes;
//   "NET"  a character-recogniser network applied to the rectified patch;
//          TYP_REAL32 rows of the first layer's output count, aligned to 16.
// The patch of a key point is the square of side `size` centred on it and
// turned by its `angle`, resampled to patch_size x patch_size pixels from a
// copy of the picture with a margin as wide as the largest key point.
// Stored template descriptors are compared byte for byte with these rows, so
// every step calls the image library's own kernels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/file_path.h"
#include "image/core/rax_image.h"
#include "matching/keypoints.h"

struct RaxCharRecognizer;

namespace features {

// What the engine sees of a descriptor computer.
class DescriptorComputerInterface {
 public:
  virtual ~DescriptorComputerInterface() = default;
  // RFD and RAW: bytes per row; NET: REAL32 values per row.
  virtual int getDescriptorSize() const = 0;
  // Describes and allocates `descriptors` (zero-initialised by the caller,
  // who frees it afterwards, also after a failure) and fills row i for key
  // point i. Returns 0 or a negative status; failures deep inside a parallel
  // loop are thrown as std::runtime_error.
  virtual RaxErr computeDescriptors(const RaxImg* image, const std::vector<KeyPoint>& kp,
                                    RaxImg* descriptors) = 0;
  // "RFD", "RAW" or "NET".
  virtual const char* getType() const = 0;
};

// A kind of descriptor. Configured once; Compute only reads the configuration
// and may run on several threads at once.
class DescriptorComputerInternalIntefrace {
 public:
  virtual ~DescriptorComputerInternalIntefrace() = default;
  virtual const char* Type() const = 0;
  // Reads the kind's keys from the "descriptor_computer" node; files it names
  // resolve against the folder of `path`. 0, or a negative RaxErr for a
  // rejected value; a missing required key or a value of the wrong JSON kind
  // throws the node's std::invalid_argument, file errors pass as they are.
  virtual int Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& path) = 0;
  virtual int GetDescriptorSize() const = 0;
  virtual RaxErr Compute(const RaxImg* image, const std::vector<KeyPoint>& kp,
                         RaxImg* descriptors) const = 0;
};

// Owns one configured kind chosen by the configuration's "type".
class StandardDescriptorComputer : public DescriptorComputerInterface {
 public:
  // Throws: the file layer's error unchanged; std::runtime_error "Failed to
  // parse FE configuration: " + the parser's or node's message;
  // std::invalid_argument "Unknown descriptor computer type: " + type; the
  // node's and file layer's errors from the kind's keys; std::runtime_error
  // "Failed to configure descriptor computer from JSON: " + type when the
  // kind refuses a value.
  explicit StandardDescriptorComputer(const vl::utils::FilePath& path);
  ~StandardDescriptorComputer() override;

  int getDescriptorSize() const override;
  RaxErr computeDescriptors(const RaxImg* image, const std::vector<KeyPoint>& kp,
                            RaxImg* descriptors) override;
  const char* getType() const override;

 private:
  std::unique_ptr<DescriptorComputerInternalIntefrace> computer_;
};

// The configured computer of a configuration file; every error of the
// construction passes to the caller.
std::unique_ptr<DescriptorComputerInterface> CreateDescriptorComputer(
    const vl::utils::FilePath& path);

// The 2 x 3 matrix (destination pixel to source point, as AffineTransformImage
// takes it) that maps a p x p patch onto the square of side `size` centred
// on the key point, turned by its angle, in a picture bordered by `margin`.
std::array<double, 6> RectifyingTransform(const KeyPoint& kp, int p, int margin);

// "RAW": keys "patch_size" (required, > 0), "patch_affine_quality" ("pixel" |
// "subpixel"), "raw_patch_type" ("uint1" ... "real64"; "real16" refused with
// NOT_IMPLEMENTED), "raw_patch_num_of_channels" (> 0), "feature_size_bytes"
// (must equal the computed size), "raw_patch_border_option" ("ignore",
// "repeat", "symmetric", "cyclic", "constant") and
// "raw_patch_outliers_fill_value" (a number). The picture must have the
// patch type and channel count. One-bit patches configure but cannot be
// warped, so their Compute fails.
class RawDescriptorComputer : public DescriptorComputerInternalIntefrace {
 public:
  const char* Type() const override { return "RAW"; }
  int Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& path) override;
  int GetDescriptorSize() const override { return feature_size_bytes_; }
  RaxErr Compute(const RaxImg* image, const std::vector<KeyPoint>& kp,
                 RaxImg* descriptors) const override;

 private:
  RaxErr ComputeDescriptors(RaxImg* descriptors, const RaxImg* bordered,
                            const std::vector<std::array<double, 6>>& transforms) const;

  int32_t patch_size_ = 0;
  int32_t qty_ = QO_PIXEL;
  int32_t patch_type_ = TYP_UINT8;
  int32_t num_of_channels_ = 1;
  int32_t border_option_ = BO_REPEAT;
  double fill_value_ = 0.0;
  int32_t feature_size_bytes_ = 0;
  std::vector<uint8_t> fill_value_sp_;
};

// "NET": keys "patch_size" (required, > 0), "network_path" (required, a
// pb::Recognizer file beside the configuration), "patch_affine_quality",
// "feature_size_bytes" (must equal the first layer's output count) and
// "raw_patch_outliers_fill_value" (an integer). A network whose last layer
// gives fewer values than its first layer's output count is refused
// (BAD_ARGS). The picture must have one channel; 8-bit and other non-float
// pictures are scaled by 1/255, REAL32 ones taken as they are. The loaded
// recogniser is shared read-only; every Compute opens a session of its own,
// so one computer may serve several threads.
class NetDescriptorComputer : public DescriptorComputerInternalIntefrace {
 public:
  NetDescriptorComputer() = default;
  ~NetDescriptorComputer() override;
  NetDescriptorComputer(const NetDescriptorComputer&) = delete;
  NetDescriptorComputer& operator=(const NetDescriptorComputer&) = delete;

  const char* Type() const override { return "NET"; }
  int Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& path) override;
  int GetDescriptorSize() const override { return feature_size_; }
  RaxErr Compute(const RaxImg* image, const std::vector<KeyPoint>& kp,
                 RaxImg* descriptors) const override;

 private:
  RaxErr ComputeDescriptors(RaxImg* descriptors, const RaxImg* bordered,
                            const std::vector<std::array<double, 6>>& transforms) const;

  int32_t patch_size_ = 0;
  int32_t qty_ = QO_PIXEL;
  int32_t border_option_ = BO_REPEAT;
  double fill_value_ = 0.0;
  int32_t feature_size_ = 0;
  std::vector<uint8_t> fill_value_sp_;
  RaxCharRecognizer* recognizer_ = nullptr;
};

// One RFD test: a rectangle of the patch, the orientation bin it asks about
// and the threshold of the bin's share of the gradient magnitude.
struct RFDRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  double threshold;
  int32_t orientation_index;
};

// "RFD": keys "num_of_orientations" (required, >= 1), "patch_size"
// (required), "patch_sigma" (required), "patch_affine_quality" (default
// "subpixel") and "rects" (an array of {"x", "y", "width", "height",
// "orientation_index", "threshold"}; anything else counts as absent). A
// test must lie inside the patch, be at least 1 x 1 and name an existing
// bin (else BAD_ARGS). A patch size below 1 configures only without tests,
// and Compute then answers BAD_STATE. The picture must have one channel.
class RFDDescriptorComputer : public DescriptorComputerInternalIntefrace {
 public:
  const char* Type() const override { return "RFD"; }
  int Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& path) override;
  int GetDescriptorSize() const override { return descriptor_bytes_; }
  RaxErr Compute(const RaxImg* image, const std::vector<KeyPoint>& kp,
                 RaxImg* descriptors) const override;

  // The patch of a key point given in the coordinates of the bordered
  // picture: warped when |angle| > 1e-6 (no rotation for a negative angle),
  // otherwise the square of side `size` at (x - size / 2, y - size / 2)
  // cropped and scaled.
  RaxErr TakeRectifiedPatch(const RaxImg* bordered, const KeyPoint& kp, RaxImg* patch) const;
  // The test bits of one patch into `row` (GetDescriptorSize() bytes; not
  // touched when there are no tests).
  RaxErr ComputeForPatch(const RaxImg* patch, uint8_t* row) const;
  // Spreads each gradient's magnitude over its two nearest of the
  // orientation image's channels.
  void BinGradientOrientations(const RaxImg* gx, const RaxImg* gy, RaxImg* orientations) const;

 private:
  int32_t num_of_orientations_ = 0;
  int32_t patch_size_ = 0;
  double patch_sigma_ = 0.0;
  int32_t descriptor_bytes_ = 0;
  int32_t qty_ = QO_SUBPIXEL;
  std::vector<RFDRect> rects_;
};

}  // namespace features
