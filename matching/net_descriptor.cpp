/*
 * Computes key-point descriptors with a neural network held by the character recogniser library.
 * Configure loads the network from a file beside the configuration file, reads the patch settings
 * and takes the row length from the first layer's output. Compute turns the picture into
 * one-channel float, gets one affine map per key point, pads the picture, and ComputeDescriptors
 * warps each patch, runs it through the layers and writes row i of a float image holding one row
 * per key point. Configure must succeed before Compute; each call opens a recogniser session of
 * its own.
 */
#include <climits>
#include <cstring>
#include <string>

#include "charrec/rax_char_recog.h"
#include "foundation/yajl_node.h"
#include "image/resample/resample.h"
#include "image/warp/image_utils.h"
#include "matching/descriptors.h"
#include "matching/detail/patch_preparation.h"

namespace features {

namespace {

// A session of the shared recogniser, destroyed with the scope.
struct SessionGuard {
  RaxCharRecogSession* session = nullptr;
  ~SessionGuard() {
    if (session) RaxCharRecogDestroySession(&session);
  }
};

}  // namespace

NetDescriptorComputer::~NetDescriptorComputer() {
  if (recognizer_) RaxCharRecogDestroy(&recognizer_);
}

int NetDescriptorComputer::Configure(const vl::yajl::Node& settings,
                                     const vl::utils::FilePath& path) {
  // Refused before anything is loaded when "type" names another descriptor.
  if (settings["type"].GetString() != Type()) return BAD_ARGS;
  const int patch_size = settings["patch_size"].GetInt();
  if (patch_size <= 0) return BAD_ARGS;
  const std::string network_path = settings["network_path"].GetString();

  // The network path is joined to the parent folder of the configuration file.
  const std::string bytes = JoinFilePath(path.GetParent(), network_path).GetBinaryFileContent();
  // The recogniser takes a 32-bit length, so larger files are refused.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return BAD_ARGS;
  // From here on a failure keeps the earlier patch settings, which are written only after every
  // check passes, while the earlier recogniser is already destroyed.
  if (recognizer_) RaxCharRecogDestroy(&recognizer_);
  RaxErr rc = RaxCharRecogCreateFromProtobuf(&recognizer_, bytes.data(),
                                             static_cast<int32_t>(bytes.size()));
  if (rc < 0) return rc;
  // The layers are read through a session of their own; Compute opens one per
  // call, so the recogniser itself stays read-only and shareable.
  SessionGuard session;
  if ((rc = RaxCharRecogCreateSession(recognizer_, &session.session)) < 0) return rc;
  RaxRecogMLPLayersInfo layers_info{};
  RaxRecogMLPLayersInfoGuard layers_guard(&layers_info);
  if ((rc = RaxCharRecogSessionGetLayersInfo(&layers_info, session.session)) < 0) return rc;
  if (layers_info.layers_count < 1) return BAD_ARGS;
  const int32_t feature_size = layers_info.layers[0].output_size;
  // Rows are filled from the last layer's output: it must hold a whole row.
  if (feature_size < 1 ||
      layers_info.layers[layers_info.layers_count - 1].output_size < feature_size)
    return BAD_ARGS;

  // Pixel quality when the key is absent; strings other than "subpixel" and "pixel" are refused.
  int32_t qty = QO_PIXEL;
  if (settings.HasChild("patch_affine_quality")) {
    const std::string q = settings["patch_affine_quality"].GetString();
    if (q == "subpixel")
      qty = QO_SUBPIXEL;
    else if (q == "pixel")
      qty = QO_PIXEL;
    else
      return BAD_ARGS;
  }
  // An optional cross-check: when given, it must equal the size read from the network.
  if (settings.HasChild("feature_size_bytes") &&
      settings["feature_size_bytes"].GetInt() != feature_size)
    return BAD_ARGS;
  const int fill = settings["raw_patch_outliers_fill_value"].GetIntOrDefault(0);

  patch_size_ = patch_size;
  qty_ = qty;
  border_option_ = BO_REPEAT;
  fill_value_ = fill;
  feature_size_ = feature_size;
  // The fill is kept as the bytes of one float, the form passed to the border and warp calls for a
  // float picture: a fill of 255 is stored as 255.0f.
  const float fill32 = static_cast<float>(fill_value_);
  fill_value_sp_.resize(sizeof fill32);
  std::memcpy(fill_value_sp_.data(), &fill32, sizeof fill32);
  return NO_ERRORS;
}

RaxErr NetDescriptorComputer::Compute(const RaxImg* image, const std::vector<KeyPoint>& kp,
                                      RaxImg* descriptors) const {
  // Refused while no patch size or recogniser is set, that is before a successful Configure.
  if (patch_size_ <= 0 || !recognizer_) return BAD_STATE;
  const int valid = AssureRaxImageIsValid(image);
  if (valid < 0) return static_cast<RaxErr>(valid);

  RaxImg picture{};
  RaxImgGuard picture_guard(&picture);
  RaxErr rc;
  if (GetRaxImageType(image) == TYP_REAL32) {
    if ((rc = CloneRaxImagePrototype(&picture, image, AO_ALLOCATE)) < 0) return rc;
    if ((rc = CopyRaxImage(&picture, image)) < 0) return rc;
  } else if ((rc = vl::utils::ConvertImageToFloat(&picture, image)) < 0) {
    return rc;
  }
  // The picture must be one-channel float; a positive result (the picture does not fit) becomes
  // BAD_ARGS.
  const int fits = AssureRaxImageFits(&picture, TYP_REAL32, 1);
  if (fits < 0) return static_cast<RaxErr>(fits);
  if (fits > 0) return BAD_ARGS;
  // With no key points, success is returned and descriptors is left untouched.
  if (kp.empty()) return NO_ERRORS;

  int margin = 0;
  std::vector<std::array<double, 6>> transforms;
  // One six-coefficient affine map per key point, plus the margin the padded picture needs.
  if ((rc = detail::PatchTransforms(&picture, kp, patch_size_, &margin, &transforms)) < 0)
    return rc;
  if (static_cast<int64_t>(kp.size()) > INT_MAX) return BAD_ARGS;
  if ((rc = NewRaxImagePrototype(descriptors, feature_size_, static_cast<int>(kp.size()), 1,
                                 TYP_REAL32, 0, AO_ALLOCATE)) < 0)
    return rc;
  RaxImg bordered{};
  RaxImgGuard bordered_guard(&bordered);
  // Pads by margin, repeating edge pixels; the transforms are applied to this padded picture.
  if ((rc = detail::MakeBorderedPicture(&bordered, &picture, margin, border_option_,
                                        fill_value_sp_.data())) < 0)
    return rc;
  return ComputeDescriptors(descriptors, &bordered, transforms);
}

RaxErr NetDescriptorComputer::ComputeDescriptors(
    RaxImg* descriptors, const RaxImg* bordered,
    const std::vector<std::array<double, 6>>& transforms) const {
  int rc;
  if ((rc = AssureRaxImageIsValid(descriptors)) < 0) return rc;
  if ((rc = AssureRaxImageIsValid(bordered)) < 0) return rc;
  const int n = static_cast<int>(transforms.size());
  // The output must be exactly feature_size_ by n one-channel floats; a positive (mismatch) result
  // becomes BAD_ARGS.
  if ((rc = AssureRaxImageFits(descriptors, TYP_REAL32, 1, feature_size_, n)) != 0)
    return rc < 0 ? rc : BAD_ARGS;
  if ((rc = AssureRaxImageFits(bordered, TYP_REAL32, 1)) != 0) return rc < 0 ? rc : BAD_ARGS;

  RaxImg patch{};
  RaxImgGuard patch_guard(&patch);
  if ((rc = CloneResizedRaxImagePrototype(&patch, descriptors, patch_size_, patch_size_,
                                          AO_EMPTY)) < 0)
    return rc;
  if ((rc = AllocRaxImage(&patch, 1)) < 0) return rc;

  // A session of this call's own: the recogniser is shared read-only, the
  // session holds the bound patch and the network's working buffers.
  SessionGuard session;
  if ((rc = RaxCharRecogCreateSession(recognizer_, &session.session)) < 0) return rc;
  RaxRecogMLPLayersInfo layers_info{};
  RaxRecogMLPLayersInfoGuard layers_guard(&layers_info);
  if ((rc = RaxCharRecogSessionGetLayersInfo(&layers_info, session.session)) < 0) return rc;

  const RaxRect rect{0, 0, patch_size_, patch_size_};
  // A view container reused each pass (RO_REUSE_CONTAINER) onto row i of descriptors, so the copy
  // at the loop's end writes straight into the output.
  RaxImg row{};
  for (int i = 0; i < n; ++i) {
    if ((rc = AffineTransformImage(&patch, bordered, transforms[i].data(), fill_value_sp_.data(),
                                   qty_)) < 0)
      return rc;
    if ((rc = GetRaxImageRegion(&row, descriptors, 0, i, descriptors->width, 1,
                                RO_REUSE_CONTAINER)) < 0)
      return rc;
    if ((rc = RaxCharRecogSessionBindImage(session.session, &patch)) < 0) return rc;
    RaxRecogFeaturesVector input{}, output{};
    RaxRecogFeaturesVectorGuard input_guard(&input), output_guard(&output);
    if ((rc = RaxCharRecogSessionExtractAndVectorizeFeatures(&input, &rect, session.session)) < 0)
      return rc;
    // Runs layers 0 to the last, so output holds the last layer's output.
    if ((rc = RaxCharRecogSessionApplyLayersToFeaturesVector(
             &output, &input, 0, layers_info.layers_count - 1, session.session, -1.0)) < 0)
      return rc;
    // Only the first feature_size_ values fill the row; extra outputs are ignored.
    if (output.size < feature_size_) return INTERNAL_ERROR;
    RaxImg values{};
    if ((rc = WrapSolidBufferWithRaxImage(&values, output.data, feature_size_, 1, 1, TYP_REAL32)) <
        0)
      return rc;
    if ((rc = CopyRaxImage(&row, &values)) < 0) return rc;
  }
  return NO_ERRORS;
}

}  // namespace features
