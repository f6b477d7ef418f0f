/*
 * Turns every public way of feeding a picture into one call of the concrete session's
 * ProcessSnapshot with a region. YUV frames are converted into a temporary RGB picture, Image
 * values and loaded files are wrapped in library descriptors, and a call without a region gets the
 * whole picture after the orientation's quarter turns. The byte length passed on is always derived
 * from height times the descriptor's stride. The active flag is guarded by mutex_: Activate and
 * Deactivate change it, and ResetFrame checks it before running the session's own reset steps.
 */
#include "engine/api/recognition_session_impl.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "foundation/process_watcher.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "image/io/image_file.h"
#include "image/pixel/pixel.h"

namespace vl {
namespace zorvek {
namespace {

// The whole picture as the concrete session sees it after turning it.
Rectangle FullRegion(int32_t width, int32_t height, ImageOrientation orientation) {
  // Quarter and three-quarter turns exchange the sides, so a 640 x 480 picture at a quarter turn
  // gives the region (0, 0, 480, 640).
  if (orientation == kOrientationQuarterTurn || orientation == kOrientationThreeQuarterTurns)
    return Rectangle(0, 0, height, width);
  return Rectangle(0, 0, width, height);
}

// Bytes spanned by `height` rows `stride` apart, capped rather than wrapped
// beyond 32 bits. A negative stride counts with its magnitude here; the
// sessions refuse it anyway.
uint32_t ByteCount(int32_t height, int32_t stride) {
  // Widening to 64 bits before multiplying keeps 70000 rows of 70000 bytes (4.9e9) from wrapping;
  // such a product is capped at 4294967295 two lines below.
  const int64_t bytes = static_cast<int64_t>(height) * std::llabs(static_cast<int64_t>(stride));
  // A negative height makes the product negative, and zero is returned, so the session sees a
  // buffer with no bytes.
  if (bytes < 0) return 0;
  if (bytes > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(bytes);
}

std::string DescribeElements(const RaxImg& image) {
  // Depth counts bytes per element, with 0 standing for 1-bit; depth 2 with value kind 0, for
  // example, reads "16-bit unsigned".
  if (image.depth == 0) return "1-bit";
  const char* kind = image.valueKind == 2 ? "real" : image.valueKind == 1 ? "signed" : "unsigned";
  return std::to_string(image.depth * 8) + "-bit " + kind;
}

// "mem://" and "dev://" names turn text into a pointer; a host's file name
// must never reach that code.
void RefuseInternalImageName(const std::string& image_file) {
  if (GetImageNameScheme(image_file.c_str()) != IMAGE_NAME_PLAIN)
    throw std::invalid_argument("Failed to load image from file " + image_file +
                                ": memory and device image names are not accepted");
}

// The detail of a failed load: "Failed to load image from file " and the
// name, and why when the loader refused the size the file declares (its
// header then holds that size, and no pixels).
std::string LoadFailure(const RaxImg& image, const std::string& image_file) {
  std::string text = "Failed to load image from file " + image_file;
  // The product is taken in 64 bits so that a huge declared size cannot overflow before it is
  // compared with kMaxImageFilePixels.
  const int64_t pixels = static_cast<int64_t>(image.width) * image.height;
  // A null pixel pointer together with an oversized declared size marks a header that was read but
  // whose pixels were refused; every other failure gets only the file name.
  if (image.pScan0 == nullptr && pixels > kMaxImageFilePixels)
    text += ": it declares " + std::to_string(image.width) + " x " +
            std::to_string(image.height) + " pixels, more than the " +
            std::to_string(kMaxImageFilePixels) + " a picture file may hold";
  return text;
}

}  // namespace

// The watcher is null-checked before Register dereferences it. Registering makes this session one
// that the next spawn can deactivate.
RecognitionSessionImpl::RecognitionSessionImpl(const std::shared_ptr<SessionsWatcher>& watcher)
    : active_(true), watcher_(watcher) {
  if (!watcher_) throw std::invalid_argument("RecognitionSessionImpl: null sessions watcher");
  watcher_->Register(this);
}

// Unregister does nothing when called a second time, so this call adds nothing after a concrete
// destructor's EndLife.
RecognitionSessionImpl::~RecognitionSessionImpl() { Unregister(); }

void RecognitionSessionImpl::Unregister() { watcher_->Unregister(this); }

void RecognitionSessionImpl::Activate() {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = true;
}

void RecognitionSessionImpl::Deactivate() {
  // Concrete sessions hold mutex_ for a whole ProcessSnapshot, so a spawn's Deactivate waits until
  // any picture in progress is finished.
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
}

void RecognitionSessionImpl::ResetFrame(const char* session_type,
                                        vl::utils::ProcessWatcher* process_watcher,
                                        const std::function<void()>& own_steps) {
  // The lock covers the check, the timer reset and own_steps, so a Deactivate cannot fall between
  // the check and the reset. An exception from own_steps releases mutex_ through the guard as it
  // leaves.
  std::lock_guard<std::mutex> lock(mutex_);
  CheckActive(std::string("Reset for session of type '") + session_type + "'");
  // A null process_watcher means there is no time limit, and then only own_steps run.
  if (process_watcher) process_watcher->Reset();
  own_steps();
}

void RecognitionSessionImpl::CheckActive(const std::string& description) const {
  // active_ is read here without locking; the caller must hold mutex_.
  if (!active_)
    throw std::runtime_error("Called method of inactive session (" + description + ")");
}

RecognitionResult RecognitionSessionImpl::ProcessSnapshot(uint8_t* data, uint32_t data_length,
                                                          int32_t width, int32_t height,
                                                          int32_t stride, int32_t channels,
                                                          ImageOrientation orientation) {
  // This overload only supplies the region; the region overload is the concrete session's
  // override, so every route ends there.
  return ProcessSnapshot(data, data_length, width, height, stride, channels,
                         FullRegion(width, height, orientation), orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessYUVSnapshot(uint8_t* data,
                                                             uint32_t data_length,
                                                             int32_t width, int32_t height,
                                                             ImageOrientation orientation) {
  return ProcessYUVSnapshot(data, data_length, width, height,
                            FullRegion(width, height, orientation), orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessYUVSnapshot(uint8_t* data,
                                                             uint32_t data_length,
                                                             int32_t width, int32_t height,
                                                             const Rectangle& roi,
                                                             ImageOrientation orientation) {
  // NV21 needs width * height * 3 / 2 bytes, and the comparison is doubled in 64 bits so nothing
  // is rounded. For example, 640 x 480 needs 460800 bytes, and 460800 * 2 equals 640 * 480 * 3.
  if (width % 2 != 0 || height % 2 != 0 ||
      static_cast<int64_t>(data_length) * 2 != static_cast<int64_t>(width) * height * 3)
    throw std::invalid_argument("Bad input YUV data format");
  // Sides the sizes above cannot catch: a frame without pixels (the
  // conversion would fail as if it were the library's fault) or with a
  // negative side.
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("Bad input YUV data format: a frame of " +
                                std::to_string(width) + " x " + std::to_string(height) +
                                " pixels");

  // Both descriptors only wrap the caller's buffer (luma plane, then chroma plane), so neither has
  // a guard.
  RaxImg image_0 = {};
  RaxImg image_1 = {};
  RAX_CHECK(WrapAlignedBufferWithRaxImage(&image_0, data, width, height, 1, TYP_UINT8, width));
  // Chroma starts width * height bytes in, computed in 64 bits. Its rows are width bytes apart,
  // holding width / 2 V, U pairs; 640 x 480 gives an offset of 307200 and 320 x 240 pairs.
  RAX_CHECK(WrapAlignedBufferWithRaxImage(&image_1, data + static_cast<int64_t>(width) * height,
                                          width / 2, height / 2, 2, TYP_UINT8, width));

  RaxImg image_rgb = {};
  // The guard is attached before allocation, so the temporary RGB picture is tied to this scope
  // whether conversion or processing fails.
  RaxImgGuard rgb_guard(&image_rgb);
  RAX_CHECK_INFO(NewRaxImagePrototype(&image_rgb, width, height, 3, TYP_UINT8),
                 "Failed to allocate RGB image");
  RAX_CHECK_INFO(YUV2RGB(&image_rgb, &image_0, &image_1), "Failed to convert YUV image to RGB");

  // The RGB picture keeps the frame's width and height, so roi and orientation pass unchanged. The
  // byte length comes from the allocated picture's own stride, not width * 3.
  return ProcessSnapshot(image_rgb.pScan0, ByteCount(image_rgb.height, image_rgb.stride),
                         width, height, image_rgb.stride, 3, roi, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImage(const Image& image,
                                                       ImageOrientation orientation) {
  return ProcessImage(image, FullRegion(image.width, image.height, orientation), orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImage(const Image& image, const Rectangle& roi,
                                                       ImageOrientation orientation) {
  // Only a descriptor over the caller's pixels is built, always declared as 8-bit unsigned
  // whatever the Image holds.
  RaxImg wrapped_image = {};
  RAX_CHECK(WrapAlignedBufferWithRaxImage( &wrapped_image, image.data, image.width,
                                          image.height, image.channels, TYP_UINT8,
                                          image.stride));
  // The descriptor's stride: an image whose rows have no gaps may give 0.
  return ProcessSnapshot(wrapped_image.pScan0, ByteCount(image.height, wrapped_image.stride),
                         image.width, image.height, wrapped_image.stride, image.channels, roi,
                         orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImageFile(const std::string& image_file,
                                                           ImageOrientation orientation) {
  // The name is refused before the guard and the load are set up, so LoadImage never sees an
  // internal name.
  RefuseInternalImageName(image_file);
  RaxImg image = {};
  RaxImgGuard image_guard(&image);
  RAX_CHECK_INFO(vl::utils::LoadImage(&image, image_file.c_str()),
                 LoadFailure(image, image_file));
  return ProcessLoadedImage(image, image_file, nullptr, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImageFile(const std::string& image_file,
                                                           const Rectangle& roi,
                                                           ImageOrientation orientation) {
  // This matches the overload above except that the caller's region is passed on by address
  // instead of null.
  RefuseInternalImageName(image_file);
  RaxImg image = {};
  RaxImgGuard image_guard(&image);
  RAX_CHECK_INFO(vl::utils::LoadImage(&image, image_file.c_str()),
                 LoadFailure(image, image_file));
  return ProcessLoadedImage(image, image_file, &roi, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessLoadedImage(const RaxImg& image,
                                                             const std::string& image_file,
                                                             const Rectangle* roi,
                                                             ImageOrientation orientation) {
  // The sessions read 8-bit interleaved buffers only; any other element
  // type would be misread byte by byte.
  if (GetRaxImageType(&image) != TYP_UINT8)
    throw std::runtime_error("Failed to load image from file " + image_file +
                             ": only 8-bit unsigned pictures can be processed, the file holds " +
                             DescribeElements(image) + " samples");
  // A null roi gives the whole turned picture from the loaded size; a 1200 x 800 file at three
  // quarter turns gives (0, 0, 800, 1200).
  const Rectangle region = roi ? *roi : FullRegion(image.width, image.height, orientation);
  // Stride and channels come from the loaded descriptor, so gray and colour files reach
  // ProcessSnapshot as the loader laid them out.
  return ProcessSnapshot(image.pScan0, ByteCount(image.height, image.stride), image.width,
                         image.height, image.stride, image.channels, region, orientation);
}

}  // namespace zorvek
}  // namespace vl
