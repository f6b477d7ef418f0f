/*
 * Implements the steps shared by adapter sessions. A session makes its watcher once from its
 * settings. For each snapshot it then wraps the caller's buffer, turns it into the picture the
 * engine reads and, after the engine has run, calls FinishSnapshot so the time limit is judged
 * last.
 */
#include "engine/adapters/session_frame.h"

#include <sstream>
#include <stdexcept>

#include "engine/api/picture_buffer.h"
#include "foundation/rax_err.h"
#include "image/core/layout.h"

namespace vl {
namespace zorvek {

float ParseSessionTimeout(const std::string& text) {
  std::istringstream stream(text);
  float seconds = 0.0f;
  // A failed extraction stores 0 and an out-of-range one stores the largest float; the caller
  // handles both.
  stream >> seconds;
  return seconds;
}

std::unique_ptr<vl::utils::ProcessWatcher> CreateSessionProcessWatcher(
    const SessionSettings& settings) {
  if (!settings.HasOption("sessionTimeout")) return nullptr;
  const float seconds = ParseSessionTimeout(settings.GetOption("sessionTimeout"));
  // Zero, negative timeouts and text without a leading number all give no watcher.
  if (!(seconds > 0.0f)) return nullptr;
  // Adding 0.5 before truncation rounds to the nearest millisecond: 0.0017 s gives 1.7 + 0.5 =
  // 2.2, so 2 ms.
  const float milliseconds = seconds * 1000.0f + 0.5f;
  vl::utils::ProcessWatcherSettings watcher_settings;
  // 2^63 as a float; anything at or above it (an overflowed extraction
  // gives the largest float) does not convert, and no clock runs that long.
  if (milliseconds < 9223372036854775808.0f)
    watcher_settings.time_limit_ms = static_cast<int64_t>(milliseconds);
  return std::make_unique<vl::utils::ProcessWatcher>(watcher_settings);
}

RaxImg WrapSnapshotBuffer(uint8_t* data, uint32_t size, int32_t width, int32_t height,
                          int32_t stride, int32_t channels) {
  RaxImg input_image = {};
  RAX_CHECK_INFO(WrapAlignedBufferWithRaxImage( &input_image, data, width, height, channels,
                                               TYP_UINT8, stride),
                 "Failed to wrap image buffer: probably bad input data format");
  CheckBufferHoldsPicture(input_image, size, "Failed to wrap image buffer");
  return input_image;
}

TurnedPicture::TurnedPicture(const RaxImg& input_image, ImageOrientation orientation)
    : input_image_(input_image) {
  const int32_t rotations = static_cast<int32_t>(orientation);
  if (rotations < 0 || rotations > 3)
    throw std::invalid_argument("Bad image orientation " + std::to_string(rotations));
  // Orientation 0 reads the caller's buffer directly and allocates nothing.
  if (rotations == 0) return;
  RaxImg rotated_image = {};
  RaxImgGuard rotated_guard(&rotated_image);
  RAX_CHECK_TEXT_INFO(CloneTurnedRaxImagePrototype(&rotated_image, &input_image, rotations),
                      rotations == 2
                          ? "CloneRaxImagePrototype(&rotated_image, &input_image)"
                          : "CloneTransposedRaxImagePrototype(&rotated_image, &input_image)",
                      "Failed to allocate rotated image");
  RAX_CHECK_INFO(RotateRaxImageBy90(&rotated_image, &input_image, rotations),
                 "Failed to rotate input image");
  // The member guard frees it from here on.
  rotated_image_ = rotated_image;
  // Emptied so the local guard, which runs at the end of the constructor, frees nothing that the
  // member now holds.
  rotated_image = RaxImg{};
  turned_ = true;
}

void FinishSnapshot(RecognitionResult& result, const vl::utils::ProcessWatcher* process_watcher,
                    ResultReporterInterface* reporter) {
  if (process_watcher && process_watcher->IsTimeLimitExceeded()) {
    // The limit is checked after the engine ran, so a snapshot that crosses the limit still
    // returns its result, marked terminal.
    result.SetIsTerminal(true);
    if (reporter) reporter->SessionEnded();
  }
  // The reporter hears SessionEnded before it hears the terminal result itself.
  if (reporter) reporter->SnapshotProcessed(result);
}

}  // namespace zorvek
}  // namespace vl
