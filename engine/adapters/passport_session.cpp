/*
 * Runs one passport session over a stream of snapshots. Each snapshot is wrapped, turned by its
 * orientation, cut to the region and fed to the engine, which calls the Reporter. The session then
 * reads the assembled result back and, when an option asks, builds spread images from the
 * reporter's page quadrangles. The page 2, page 3 and full-document spreads (page 2 above page 3)
 * persist across snapshots until Reset or destruction, and field images are cut from the full
 * spread. The constructor reads options before starting the engine stream, and Reset restarts the
 * stream before forgetting the reporter's state and the spreads.
 */
#include "engine/adapters/passport_session.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/adapters/session_frame.h"
#include "foundation/geo/projective_transform.h"
#include "foundation/rax_err.h"
#include "image/core/layout.h"
#include "image/warp/warp.h"
#include "passport/passport_engine.h"

namespace vl {
namespace zorvek {
namespace {

struct SpreadSize {
  int width;
  int height;
};

constexpr SpreadSize page2_size{PassportInternal2Wrap::kPage2Width,
                                PassportInternal2Wrap::kPage2Height};
constexpr SpreadSize page3_size{PassportInternal2Wrap::kPage3Width,
                                PassportInternal2Wrap::kPage3Height};
// The full spread is 1056 × (743 + 744) = 1056 × 1487.
constexpr SpreadSize full_document_size{PassportInternal2Wrap::kFullDocumentWidth,
                                        PassportInternal2Wrap::kFullDocumentHeight};

// Where the fields lie on the spread image (page 2 above page 3), by the
// name of the image field cut from there.
const std::map<std::string, vl::rect2<int>>& FieldRectangles() {
  // Rectangles are x, y, width, height on the full spread. Each one lies inside 1056 × 1487. Those
  // starting below row 743 ("surname" at 785 and the ones after it) fall on page 3.
  static const std::map<std::string, vl::rect2<int>> rectangles = {
      {"number", {920, 120, 125, 500}},      {"issuer", {35, 115, 930, 215}},
      {"issueDate", {135, 285, 355, 100}},   {"code", {550, 285, 415, 100}},
      {"surname", {365, 785, 590, 150}},     {"name", {365, 895, 590, 100}},
      {"secondName", {365, 955, 590, 100}},  {"gender", {365, 1010, 170, 100}},
      {"birthDate", {615, 1010, 355, 100}},  {"birthPlace", {365, 1065, 590, 220}},
  };
  return rectangles;
}

// Frees a spread image being rebuilt unless it was finished: a half-built
// spread holds undefined pixels and must not be returned later.
class FreedUnlessKept {
 public:
  explicit FreedUnlessKept(RaxImg& image) : image_(image) {}
  FreedUnlessKept(const FreedUnlessKept&) = delete;
  FreedUnlessKept& operator=(const FreedUnlessKept&) = delete;
  ~FreedUnlessKept() {
    if (kept_) return;
    FreeRaxImage(&image_);
    // The image is reset to empty so that later pScan0 checks see no image instead of a freed
    // buffer.
    image_ = RaxImg{};
  }
  void Keep() { kept_ = true; }

 private:
  RaxImg& image_;
  bool kept_ = false;
};

void SetImageField(RecognitionResult& result, const std::string& name, const RaxImg& image) {
  // The field is a deep copy, and it replaces any earlier field of the same name.
  result.GetImageFields()[name] =
      ImageField(name, PassportInternal2Wrap::ConvertImage(&image), true, 1.0);
}

}  // namespace

PassportSession::PassportSession(std::shared_ptr<PassportEngine> engine,
                                 const SessionSettings& settings,
                                 ResultReporterInterface* reporter,
                                 std::unique_ptr<PassportInternal2Wrap::Reporter> internal_reporter,
                                 const std::shared_ptr<SessionsWatcher>& watcher)
    : RecognitionSessionImpl(watcher),
      internal_passport_engine_(std::move(engine)),
      reporter_(reporter),
      internal_reporter_(std::move(internal_reporter)),
      process_watcher_(CreateSessionProcessWatcher(settings)) {
  if (!internal_reporter_)
    throw std::runtime_error(
        "Failed to initialize internal passport session: result reporter is NULL");
  if (!internal_passport_engine_) throw std::logic_error("PassportSession: no passport engine");
  // Options are read before the stream starts, so the first snapshot already sees them.
  internal_reporter_->ReadOptions(settings);
  try {
    StartStream();
  } catch (const PassportException& e) {
    throw std::runtime_error(std::string("Failed to initialize internal passport session: ") +
                             e.GetMessage());
  }
}

PassportSession::~PassportSession() {
  EndLife([this] { internal_passport_engine_->TerminateSession(); });
  FreeSpreadImages();
}

void PassportSession::StartStream() {
  // Any running engine stream is ended first. The engine then holds the reporter pointer, which
  // this session owns and ends in its destructor.
  internal_passport_engine_->TerminateSession();
  internal_passport_engine_->InitSession(internal_reporter_.get());
}

void PassportSession::FreeSpreadImages() {
  FreeRaxImage(&curr_page2_image_);
  FreeRaxImage(&curr_page3_image_);
  FreeRaxImage(&curr_full_document_image_);
  // Reset to empty so that BuildSpreadImages and the pScan0 checks treat the spreads as absent.
  curr_page2_image_ = RaxImg{};
  curr_page3_image_ = RaxImg{};
  curr_full_document_image_ = RaxImg{};
}

RecognitionResult PassportSession::ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width,
                                                   int32_t height, int32_t stride,
                                                   int32_t channels, const Rectangle& roi,
                                                   ImageOrientation orientation) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckActive("ProcessSnapshot for session of type 'passport'");
  const RaxImg input_image = WrapSnapshotBuffer(data, size, width, height, stride, channels);
  if (process_watcher_) process_watcher_->Start();
  const TurnedPicture picture(input_image, orientation);
  const RaxImg rotated_image = picture.Get();

  // The part of the region inside the picture; a region that misses the
  // picture leaves nothing to read.
  const bool upright = orientation == kOrientationUpright;
  // Clipping is done in 64 bits so that x + width cannot overflow. For example, a region (-20, 10,
  // 200, 100) on a 640 × 480 picture becomes 180 × 100 at (0, 10).
  const int64_t left = std::max<int64_t>(roi.x, 0);
  const int64_t top = std::max<int64_t>(roi.y, 0);
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(roi.x) + roi.width,
                                          rotated_image.width);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(roi.y) + roi.height,
                                           rotated_image.height);
  if (right <= left || bottom <= top)
    throw std::invalid_argument(upright ? "Failed to get ROI rectangle in Lanscape orientation"
                                        : "Failed to get ROI rectangle from rotated image");
  const int roi_x = static_cast<int>(left);
  const int roi_y = static_cast<int>(top);
  const int roi_w = static_cast<int>(right - left);
  const int roi_h = static_cast<int>(bottom - top);
  RaxImg roi_image = {};
  if (upright) {
    RAX_CHECK_INFO(GetRaxImageRegion(&roi_image, &input_image, roi_x, roi_y, roi_w, roi_h),
                   "Failed to get ROI rectangle in Lanscape orientation");
  } else {
    RAX_CHECK_INFO(GetRaxImageRegion(&roi_image, &rotated_image, roi_x, roi_y, roi_w, roi_h),
                   "Failed to get ROI rectangle from rotated image");
  }

  // The origin is set before the engine runs, because its callbacks shift quadrangles with it.
  internal_reporter_->SetRoiOrigin(roi_x, roi_y);
  try {
    internal_passport_engine_->ProcessSnapshot(roi_image.pScan0, roi_image.width,
                                                roi_image.height, roi_image.stride,
                                                roi_image.channels, 0, nullptr);
  } catch (const PassportException& e) {
    throw std::runtime_error(std::string("Failed to process snapshot: ") + e.GetMessage());
  }

  // Taken after the engine returns, when every callback of this snapshot has run.
  RecognitionResult result = internal_reporter_->CurrentResult();
  if (internal_reporter_->ExtractTemplateImages() || internal_reporter_->ExtractFieldImages())
    BuildSpreadImages(roi_image, result);
  FinishSnapshot(result, process_watcher_.get(), reporter_);
  return result;
}

void PassportSession::BuildSpreadImages(const RaxImg& roi_image, RecognitionResult& result) {
  // The spreads are kept in RGB order: a four-channel input is taken as
  // BGRA, its first three channels reversed and the fourth dropped.
  RaxImg rgb_roi_image_converted = {};
  RaxImgGuard converted_guard(&rgb_roi_image_converted);
  const RaxImg* rgb_roi_image_ptr = &roi_image;
  if (roi_image.channels == 4) {
    // Source channel 0 goes to destination channel 2, channel 1 stays in place and channel 2 goes
    // to channel 0.
    const int32_t ch_dst[3] = {2, 1, 0};
    const int32_t ch_src[3] = {0, 1, 2};
    RAX_CHECK(CloneDimensionedRaxImagePrototype(&rgb_roi_image_converted, &roi_image, 3));
    RAX_CHECK(CopyRaxImageChannels(&rgb_roi_image_converted, &roi_image, ch_dst, ch_src, 3));
    rgb_roi_image_ptr = &rgb_roi_image_converted;
  }
  // White in every channel, whatever their number.
  const std::vector<uint8_t> white(std::max(4, rgb_roi_image_ptr->channels), 255);
  const uint8_t* bgpixel = white.data();

  const std::map<std::string, vl::quad2<double>> quads =
      internal_reporter_->GetPageQuadrangles();
  const auto page2 = quads.find("page2");
  const auto page3 = quads.find("page3");
  const auto full_document = quads.find("full_document");
  // The spread is (re)started on white when there is none yet, or when the
  // input changed its channel count since it was built.
  const auto ensure_full_document = [&] {
    // An existing spread with the same channel count is reused, so pages from earlier snapshots
    // remain in it.
    if (curr_full_document_image_.pScan0 != nullptr &&
        curr_full_document_image_.channels == rgb_roi_image_ptr->channels)
      return;
    FreeRaxImage(&curr_full_document_image_);
    curr_full_document_image_ = RaxImg{};
    FreedUnlessKept building(curr_full_document_image_);
    RAX_CHECK(CloneResizedRaxImagePrototype( &curr_full_document_image_, rgb_roi_image_ptr, full_document_size.width, full_document_size.height));
    RAX_CHECK(FillRaxImage(&curr_full_document_image_, bgpixel));
    building.Keep();
  };

  if (page2 != quads.end()) {
    FreeRaxImage(&curr_page2_image_);
    curr_page2_image_ = RaxImg{};
    FreedUnlessKept building(curr_page2_image_);
    RAX_CHECK(CloneResizedRaxImagePrototype(&curr_page2_image_, rgb_roi_image_ptr, page2_size.width, page2_size.height));
    const vl::geo::ProjectiveTransform projective_transform(page2->second, page2_size.width,
                                                            page2_size.height, 0.0, 0.0);
    RAX_CHECK(ProjectiveTransformImage(&curr_page2_image_, rgb_roi_image_ptr, projective_transform.coeffs, bgpixel, QO_PIXEL));
    building.Keep();
    ensure_full_document();
    // Page 2 is pasted at the top-left of the full spread.
    RAX_CHECK(CopyRaxImageFragment(&curr_full_document_image_, &curr_page2_image_, 0, 0, 0, 0, page2_size.width, page2_size.height));
  }
  if (page3 != quads.end()) {
    FreeRaxImage(&curr_page3_image_);
    curr_page3_image_ = RaxImg{};
    FreedUnlessKept building(curr_page3_image_);
    RAX_CHECK(CloneResizedRaxImagePrototype(&curr_page3_image_, rgb_roi_image_ptr, page3_size.width, page3_size.height));
    const vl::geo::ProjectiveTransform projective_transform(page3->second, page3_size.width,
                                                            page3_size.height, 0.0, 0.0);
    RAX_CHECK(ProjectiveTransformImage(&curr_page3_image_, rgb_roi_image_ptr, projective_transform.coeffs, bgpixel, QO_PIXEL));
    building.Keep();
    ensure_full_document();
    // Page 3 is pasted below page 2, starting at row 743.
    RAX_CHECK(CopyRaxImageFragment( &curr_full_document_image_, &curr_page3_image_, 0, page2_size.height, 0, 0, page3_size.width, page3_size.height));
  }
  // The full-document warp comes last and overwrites the pasted pages across the whole spread.
  if (full_document != quads.end()) {
    ensure_full_document();
    const vl::geo::ProjectiveTransform projective_transform(
        full_document->second, full_document_size.width, full_document_size.height, 0.0, 0.0);
    RAX_CHECK(ProjectiveTransformImage( &curr_full_document_image_, rgb_roi_image_ptr, projective_transform.coeffs, bgpixel, QO_PIXEL));
  }

  // Spreads built in earlier snapshots are returned too, not only those rebuilt now.
  if (internal_reporter_->ExtractTemplateImages()) {
    if (curr_page2_image_.pScan0 != nullptr) SetImageField(result, "page2", curr_page2_image_);
    if (curr_page3_image_.pScan0 != nullptr) SetImageField(result, "page3", curr_page3_image_);
    if (curr_full_document_image_.pScan0 != nullptr)
      SetImageField(result, "full_document", curr_full_document_image_);
  }
  // Field images come only from the full spread, so they need an existing spread even when no page
  // is new.
  if (internal_reporter_->ExtractFieldImages() && curr_full_document_image_.pScan0 != nullptr) {
    for (const auto& entry : FieldRectangles()) {
      ImageField field;
      PassportInternal2Wrap::ExtractFieldImage(entry.first, entry.second,
                                               &curr_full_document_image_, field);
      result.GetImageFields()[entry.first] = field;
    }
  }
}

void PassportSession::Reset() {
  // If StartStream throws, the reporter and the spreads keep their state, because their reset
  // comes after it.
  ResetFrame("passport", process_watcher_.get(), [this] {
    try {
      StartStream();
    } catch (const PassportException& e) {
      throw std::runtime_error(std::string("Failed to reset internal passport session: ") +
                               e.GetMessage());
    }
    internal_reporter_->Reset();
    FreeSpreadImages();
  });
}

}  // namespace zorvek
}  // namespace vl
