// The common base of every session the engine hands out: it turns each
// public way of feeding a picture into one call of the concrete session's
// ProcessSnapshot with a region, and it carries the active flag that lets
// only the newest session of an engine work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/api/image.h"
#include "engine/api/recognition_result.h"
#include "engine/api/recognition_session.h"
#include "engine/api/sessions_watcher.h"

struct RaxImg;

namespace vl {
namespace utils {
class ProcessWatcher;
}  // namespace utils

namespace zorvek {

// A concrete session overrides the ProcessSnapshot that takes a region and
// Reset (write `using RecognitionSessionImpl::ProcessSnapshot;` beside the
// override so the other overload stays visible). ProcessSnapshot takes
// mutex_ for the whole call and calls CheckActive first; Reset runs its own
// steps through ResetFrame, which does both.
//
// The base neither turns nor crops: it passes the region and the
// orientation on unchanged. Without a region it passes the whole picture as
// it is after the orientation's quarter turns: (0, 0, width, height), with
// width and height exchanged for orientations 1 and 3.
//
// A concrete session's destructor calls EndLife as its first statement, so
// the session has left the watcher before any of its members goes (see
// EndLife for the order inside).
class RecognitionSessionImpl : public RecognitionSession {
 public:
  // Active from the start; registers with the watcher (which the engine has
  // just used to deactivate every earlier session). Throws
  // std::invalid_argument for a null watcher.
  explicit RecognitionSessionImpl(const std::shared_ptr<SessionsWatcher>& watcher);
  RecognitionSessionImpl(const RecognitionSessionImpl&) = delete;
  RecognitionSessionImpl& operator=(const RecognitionSessionImpl&) = delete;
  // Unregisters (if the concrete destructor's EndLife has not already done
  // so); the share of the watcher goes last, so a session may outlive its
  // engine.
  ~RecognitionSessionImpl() override;

  RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t data_length, int32_t width,
                                    int32_t height, int32_t stride, int32_t channels,
                                    ImageOrientation orientation) override;
  using RecognitionSession::ProcessSnapshot;

  // NV21: width x height luma bytes, then (width / 2) x (height / 2) V, U
  // pairs in rows of width bytes. Throws std::invalid_argument "Bad input
  // YUV data format" for an odd width or height or a data length other than
  // width * height * 3 / 2, before anything else; the frame is converted to
  // RGB in one temporary picture, freed before returning.
  RecognitionResult ProcessYUVSnapshot(uint8_t* data, uint32_t data_length, int32_t width,
                                       int32_t height, ImageOrientation orientation) override;
  RecognitionResult ProcessYUVSnapshot(uint8_t* data, uint32_t data_length, int32_t width,
                                       int32_t height, const Rectangle& roi,
                                       ImageOrientation orientation) override;

  // Hands the caller's pixels on without copying them. An image the library
  // cannot describe raises the check-and-throw error of the wrapping call.
  RecognitionResult ProcessImage(const Image& image, ImageOrientation orientation) override;
  RecognitionResult ProcessImage(const Image& image, const Rectangle& roi,
                                 ImageOrientation orientation) override;

  // Loads a picture file (or the first entry of an image list) into one
  // temporary picture. The argument is always a file path: names starting
  // with "mem://" or "dev://" are refused with std::invalid_argument. Only
  // 8-bit pictures are handed on; a 1-bit, 16-bit, 32-bit or real picture
  // raises std::runtime_error saying so. A file that cannot be loaded raises
  // the check-and-throw error with the extra information "Failed to load
  // image from file " + path.
  RecognitionResult ProcessImageFile(const std::string& image_file,
                                     ImageOrientation orientation) override;
  RecognitionResult ProcessImageFile(const std::string& image_file, const Rectangle& roi,
                                     ImageOrientation orientation) override;

  // Set or clear the active flag under the session's mutex.
  virtual void Activate();
  virtual void Deactivate();

 protected:
  // Throws std::runtime_error "Called method of inactive session (" +
  // description + ")" when the flag is clear. Call with mutex_ held.
  void CheckActive(const std::string& description) const;
  // The Reset frame, under mutex_ for the whole call: CheckActive("Reset
  // for session of type '" + session_type + "'"), the time limit restarted
  // when there is one (the next snapshot starts its clock), then the
  // session's own steps. Their exceptions pass on after the mutex is
  // released.
  void ResetFrame(const char* session_type, vl::utils::ProcessWatcher* process_watcher,
                  const std::function<void()>& own_steps);

  // The end of a concrete session's life. First, under mutex_, and only if
  // the session is still active, `end_stream` ends the stream the session
  // shares with its engine, so nothing read in it outlives the session; its
  // exceptions are swallowed (a destructor reports nothing, and the next
  // session restarts the stream anyway). Then the session leaves the
  // watcher, outside mutex_, because the watcher's mutex comes first in the
  // lock order.
  //
  // That order is the safe one. While the session is registered, a spawn
  // deactivates it (taking its mutex) before it builds the newer session,
  // so a flag found set under the mutex means that no newer session owns
  // the stream yet: the stream ended is this session's own. Were the
  // session to leave the watcher first, a spawn could pass it by, its flag
  // would stay set, and `end_stream` would end the newer session's stream.
  // Leaving the watcher before any member of the concrete session goes
  // keeps a spawn from deactivating a half-destroyed object.
  template <typename EndStream>
  void EndLife(EndStream&& end_stream) noexcept;
  // For a session that shares no stream with its engine: only leaves the
  // watcher.
  void EndLife() noexcept { Unregister(); }

 private:
  // Leaves the watcher's set; calling it again does nothing.
  void Unregister();

  bool active_;
  std::shared_ptr<SessionsWatcher> watcher_;

 protected:
  // Guards the active flag and, in the concrete sessions, all processing.
  // Declared after the watcher's share, so it goes before it.
  std::mutex mutex_;

 private:
  // Refuses pictures other than 8-bit ones, then calls the ProcessSnapshot
  // with a region; a null roi means the whole turned picture.
  RecognitionResult ProcessLoadedImage(const ::RaxImg& image, const std::string& image_file,
                                       const Rectangle* roi, ImageOrientation orientation);
};

template <typename EndStream>
void RecognitionSessionImpl::EndLife(EndStream&& end_stream) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_) {
      try {
        end_stream();
      } catch (...) {
      }
    }
  }
  Unregister();
}

}  // namespace zorvek
}  // namespace vl
