// The steps that every adapter session runs around a snapshot: the session
// time limit read from the "sessionTimeout" option, the caller's buffer
// described as an image, the picture turned by the orientation, and the
// report at the end of a snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/api/image.h"
#include "engine/api/recognition_result.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"
#include "foundation/process_watcher.h"
#include "image/core/rax_image.h"

namespace vl {
namespace zorvek {

// The number at the start of the text, read as a formatted stream
// extraction into a float that starts at 0: text that does not begin with a
// number gives 0, anything after the number is ignored ("2.5s" gives 2.5).
float ParseSessionTimeout(const std::string& text);

// The process watcher of a new session: null without the option
// "sessionTimeout" or when its number is not above 0; otherwise a watcher
// whose time limit is timeout * 1000 + 0.5 milliseconds, computed in single
// precision and truncated (2.5 gives 2500, 0.0004 gives 0), without frame
// limits. A limit too large for 64 bits means no limit.
std::unique_ptr<vl::utils::ProcessWatcher> CreateSessionProcessWatcher(
    const SessionSettings& settings);

// Describes the caller's 8-bit buffer as an image without copying it. Throws
// the check-and-throw error "Failed to wrap image buffer: probably bad input
// data format" when the library refuses the description, and
// std::invalid_argument "Failed to wrap image buffer: ..." for a negative
// stride or a picture that reaches beyond `size` bytes (CheckBufferHoldsPicture:
// the buffer is never read outside the `size` bytes at `data`).
RaxImg WrapSnapshotBuffer(uint8_t* data, uint32_t size, int32_t width, int32_t height,
                          int32_t stride, int32_t channels);

// The picture a session works on: the input itself for orientation 0, or a
// copy turned clockwise by 1, 2 or 3 quarter turns (width and height
// exchanged for 1 and 3), freed with this object. Regions of interest are
// read in this picture. Allocation and turning failures raise the
// check-and-throw errors "Failed to allocate rotated image" and "Failed to
// rotate input image"; an orientation outside 0..3 throws
// std::invalid_argument. The input must outlive this object.
class TurnedPicture {
 public:
  TurnedPicture(const RaxImg& input_image, ImageOrientation orientation);
  TurnedPicture(const TurnedPicture&) = delete;
  TurnedPicture& operator=(const TurnedPicture&) = delete;

  const RaxImg& Get() const { return turned_ ? rotated_image_ : input_image_; }

 private:
  RaxImg input_image_;
  RaxImg rotated_image_ = {};
  RaxImgGuard rotated_guard_{&rotated_image_};
  bool turned_ = false;
};

// The end of a snapshot: when the session's time limit has run out the
// result becomes terminal and the reporter (when given) hears SessionEnded;
// then the reporter hears SnapshotProcessed with the result.
void FinishSnapshot(RecognitionResult& result, const vl::utils::ProcessWatcher* process_watcher,
                    ResultReporterInterface* reporter);

}  // namespace zorvek
}  // namespace vl
