/*
 * Checks raw-patch settings and fills descriptor rows with affinely resampled patches, one row per
 * keypoint. Configure looks names up in code tables, works out the row size in bytes and builds a
 * one-pixel fill pattern, and stores all of these only once every check has passed. Compute needs
 * a configured computer. It gets one affine transform per keypoint and a margin, allocates the
 * rows, pads the picture by that margin and passes the work to ComputeDescriptors. That method
 * fills the rows in parallel, and the same fill pattern serves both the padding and the
 * resampling.
 */
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "foundation/rax_err.h"
#include "foundation/yajl_node.h"
#include "image/resample/resample.h"
#include "matching/descriptors.h"
#include "matching/detail/patch_preparation.h"

namespace features {

namespace {

struct NamedCode {
  const char* name;
  int32_t code;
};

const NamedCode kPatchTypes[] = {
    {"uint1", TYP_UINT1},   {"uint8", TYP_UINT8},   {"int8", TYP_INT8},     {"uint16", TYP_UINT16},
    {"int16", TYP_INT16},   {"real16", TYP_REAL16}, {"uint32", TYP_UINT32}, {"int32", TYP_INT32},
    {"real32", TYP_REAL32}, {"uint64", TYP_UINT64}, {"int64", TYP_INT64},   {"real64", TYP_REAL64},
};
const NamedCode kBorderOptions[] = {
    {"ignore", BO_IGNORE}, {"repeat", BO_REPEAT},     {"symmetric", BO_SYMMETRIC},
    {"cyclic", BO_CYCLIC}, {"constant", BO_CONSTANT},
};
const NamedCode kQualities[] = {{"subpixel", QO_SUBPIXEL}, {"pixel", QO_PIXEL}};

// Compares names exactly and in table order. When no entry matches, `code` is left unchanged and
// false comes back, which Configure turns into BAD_ARGS.
template <size_t N>
bool Lookup(const NamedCode (&table)[N], const std::string& name, int32_t* code) {
  for (const NamedCode& e : table)
    if (name == e.name) {
      *code = e.code;
      return true;
    }
  return false;
}

// Truncation toward zero as the x86 conversion does it: a value that does
// not fit (or NaN) becomes the most negative integer of the width.
int64_t Truncate64(double v) {
  // The bounds are exclusive, so values that truncate to a representable integer pass. For
  // example, -2147483648.9 gives -2147483648 in Truncate32, while 3e9 gives INT32_MIN.
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(v);
}
int32_t Truncate32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}
uint64_t TruncateU64(double v) {
  if (v >= 9223372036854775808.0 && v < 18446744073709551616.0) return static_cast<uint64_t>(v);
  return static_cast<uint64_t>(Truncate64(v));
}

template <typename T>
void Repeat(std::vector<uint8_t>& out, T value, int count) {
  // Exactly `count` copies, laid out in native byte order.
  out.resize(sizeof(T) * count);
  for (int c = 0; c < count; ++c) std::memcpy(out.data() + sizeof(T) * c, &value, sizeof(T));
}

// One pixel of `type` with `fill` in every channel; NOT_IMPLEMENTED for the
// half-precision type.
RaxErr FillPattern(int32_t type, int channels, double fill, std::vector<uint8_t>& out) {
  switch (type) {
    case TYP_UINT1: {
      // Packs one bit per channel, low bit first. Any nonzero fill sets every channel bit, so 10
      // channels with fill 0.5 give the bytes 0xFF, 0x03.
      out.assign((channels + 7) / 8, 0);
      if (fill != 0.0)
        for (int c = 0; c < channels; ++c) out[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
      return NO_ERRORS;
    }
    case TYP_UINT8:
    case TYP_INT8:
      // Only the low byte of the 32-bit truncation is kept, so 300 becomes 44 and -1 becomes 255,
      // for signed and unsigned alike.
      Repeat(out, static_cast<uint8_t>(static_cast<uint32_t>(Truncate32(fill)) & 0xFFu), channels);
      return NO_ERRORS;
    case TYP_UINT16:
    case TYP_INT16:
      Repeat(out, static_cast<uint16_t>(static_cast<uint32_t>(Truncate32(fill)) & 0xFFFFu),
             channels);
      return NO_ERRORS;
    case TYP_INT32:
      Repeat(out, Truncate32(fill), channels);
      return NO_ERRORS;
    case TYP_UINT32:
      // Goes through the 64-bit truncation so that fills up to 4294967295 keep all their bits.
      Repeat(out, static_cast<uint32_t>(Truncate64(fill)), channels);
      return NO_ERRORS;
    case TYP_INT64:
      Repeat(out, Truncate64(fill), channels);
      return NO_ERRORS;
    case TYP_UINT64:
      Repeat(out, TruncateU64(fill), channels);
      return NO_ERRORS;
    case TYP_REAL32:
      Repeat(out, static_cast<float>(fill), channels);
      return NO_ERRORS;
    case TYP_REAL64:
      Repeat(out, fill, channels);
      return NO_ERRORS;
    // Covers real16 and any code not listed, which makes Configure fail.
    default:
      return NOT_IMPLEMENTED;
  }
}

}  // namespace

int RawDescriptorComputer::Configure(const vl::yajl::Node& settings,
                                     const vl::utils::FilePath& /*path*/) {
  if (settings["type"].GetString() != Type()) return BAD_ARGS;
  const int patch_size = settings["patch_size"].GetInt();
  if (patch_size <= 0) return BAD_ARGS;
  // Defaults that apply when the optional keys are absent.
  int32_t qty = QO_PIXEL, type = TYP_UINT8, border = BO_REPEAT;
  if (settings.HasChild("patch_affine_quality") &&
      !Lookup(kQualities, settings["patch_affine_quality"].GetString(), &qty))
    return BAD_ARGS;
  if (settings.HasChild("raw_patch_type") &&
      !Lookup(kPatchTypes, settings["raw_patch_type"].GetString(), &type))
    return BAD_ARGS;
  const int channels = settings["raw_patch_num_of_channels"].GetIntOrDefault(1);
  if (channels <= 0) return BAD_ARGS;

  // A row of patch_size^2 pixels must be describable by the image library:
  // its bits fit in 32 bits.
  const int64_t element_bits = type == TYP_UINT1 ? 1 : 8 * GetRaxTypeElementSize(type);
  // Computed in 64 bits so the product cannot overflow. For example, patch 32, 3 channels and
  // uint8 give 32*32*3*8 = 24576 bits, that is 3072 bytes.
  const int64_t row_bits = static_cast<int64_t>(patch_size) * patch_size * channels * element_bits;
  if (row_bits > UINT32_MAX) return BAD_ARGS;
  // Rounds up to whole bytes: a single-channel uint1 patch of size 3 has 9 bits and takes 2 bytes.
  const int32_t feature_size_bytes = static_cast<int32_t>((row_bits + 7) / 8);

  // Optional, but when it is given it must agree with the derived size.
  if (settings.HasChild("feature_size_bytes") &&
      settings["feature_size_bytes"].GetInt() != feature_size_bytes)
    return BAD_ARGS;
  if (settings.HasChild("raw_patch_border_option") &&
      !Lookup(kBorderOptions, settings["raw_patch_border_option"].GetString(), &border))
    return BAD_ARGS;
  const double fill = settings["raw_patch_outliers_fill_value"].GetDoubleOrDefault(0.0);
  std::vector<uint8_t> pattern;
  const RaxErr rc = FillPattern(type, channels, fill, pattern);
  if (rc < 0) return rc;

  // Reached only after every check, so a failed Configure leaves the previous configuration whole.
  patch_size_ = patch_size;
  qty_ = qty;
  patch_type_ = type;
  num_of_channels_ = channels;
  border_option_ = border;
  fill_value_ = fill;
  feature_size_bytes_ = feature_size_bytes;
  fill_value_sp_.swap(pattern);
  return NO_ERRORS;
}

RaxErr RawDescriptorComputer::Compute(const RaxImg* image, const std::vector<KeyPoint>& kp,
                                      RaxImg* descriptors) const {
  // A patch size of zero or less means Configure has never succeeded.
  if (patch_size_ <= 0) return BAD_STATE;
  const int valid = AssureRaxImageIsValid(image);
  if (valid < 0) return static_cast<RaxErr>(valid);
  const int fits = AssureRaxImageFits(image, patch_type_, num_of_channels_);
  if (fits < 0) return static_cast<RaxErr>(fits);
  // A positive answer means the image is valid but its type or channel count differs from the
  // configured ones.
  if (fits > 0) return BAD_ARGS;
  // With no keypoints, `descriptors` is left untouched.
  if (kp.empty()) return NO_ERRORS;

  int margin = 0;
  std::vector<std::array<double, 6>> transforms;
  RaxErr rc = detail::PatchTransforms(image, kp, patch_size_, &margin, &transforms);
  if (rc < 0) return rc;
  if (static_cast<int64_t>(kp.size()) > INT_MAX) return BAD_ARGS;

  // One row per keypoint, each row holding patch_size_^2 pixels.
  rc = NewRaxImagePrototype(descriptors, patch_size_ * patch_size_, static_cast<int>(kp.size()),
                            num_of_channels_, patch_type_, 0, AO_ALLOCATE);
  if (rc < 0) return rc;
  RaxImg bordered{};
  // Releases the padded picture on every return path after this point.
  RaxImgGuard bordered_guard(&bordered);
  // Pads by the margin that PatchTransforms reported, using border_option_ and, for the constant
  // option, the fill pattern.
  rc = detail::MakeBorderedPicture(&bordered, image, margin, border_option_, fill_value_sp_.data());
  if (rc < 0) return rc;
  return ComputeDescriptors(descriptors, &bordered, transforms);
}

RaxErr RawDescriptorComputer::ComputeDescriptors(
    RaxImg* descriptors, const RaxImg* image,
    const std::vector<std::array<double, 6>>& transforms) const {
  int rc;
  if ((rc = AssureRaxImageIsValid(descriptors)) < 0) return rc;
  if ((rc = AssureRaxImageIsValid(image)) < 0) return rc;
  const int n = static_cast<int>(transforms.size());
  // The descriptor image must have exactly n rows of patch_size_^2 pixels with the configured type
  // and channels. A positive mismatch code becomes BAD_ARGS.
  if ((rc = AssureRaxImageFits(descriptors, patch_type_, num_of_channels_,
                               patch_size_ * patch_size_, n)) != 0)
    return rc < 0 ? rc : BAD_ARGS;
  if ((rc = AssureRaxImageFits(image, patch_type_, num_of_channels_)) != 0)
    return rc < 0 ? rc : BAD_ARGS;

  tbb::task_arena arena;
  tbb::affinity_partitioner partitioner;
  arena.execute([&] {
    // A grain of 1 lets every keypoint be split off on its own. The affinity partitioner is reused
    // only within this call.
    tbb::parallel_for(
        tbb::blocked_range<int>(0, n, 1),
        [&](const tbb::blocked_range<int>& range) {
          // One patch buffer per sub-range, without row padding, so that the
          // patch is one block copied into the row through a one-row view.
          RaxImg kpt_desc{};
          RaxImgGuard kpt_guard(&kpt_desc);
          RAX_CHECK(CloneResizedRaxImagePrototype(&kpt_desc, descriptors, patch_size_, patch_size_,
                                                  AO_EMPTY));
          RAX_CHECK(AllocRaxImage(&kpt_desc, 1));
          RaxImg unrol_kpt_desc{};
          RAX_CHECK(UnrollSolidRaxImage(&unrol_kpt_desc, &kpt_desc));
          RaxImg descriptors_line{};
          // Each keypoint writes only its own row kpt_i, so concurrent sub-ranges never write to
          // the same memory.
          for (int kpt_i = range.begin(); kpt_i != range.end(); ++kpt_i) {
            const double* c_mat = transforms[kpt_i].data();
            // Pixels that fall outside the image take the fill pattern.
            RAX_CHECK(AffineTransformImage(&kpt_desc, image, c_mat, fill_value_sp_.data(), qty_));
            // With RO_REUSE_CONTAINER the same view is repointed at row kpt_i on each pass.
            RAX_CHECK(GetRaxImageRegion(&descriptors_line, descriptors, 0, kpt_i,
                                        descriptors->width, 1, RO_REUSE_CONTAINER));
            RAX_CHECK(CopyRaxImage(&descriptors_line, &unrol_kpt_desc));
          }
        },
        partitioner);
  });
  // Releases the arena's threads before returning.
  arena.terminate();
  return NO_ERRORS;
}

}  // namespace features
