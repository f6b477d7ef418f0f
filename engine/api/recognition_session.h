// A recognition session as the host sees it: pictures go in one at a time,
// and each call answers with the session's result after that picture.
#pragma once

#include <cstdint>
#include <string>

#include "engine/api/image.h"
#include "engine/api/recognition_result.h"

namespace vl {
namespace zorvek {

// Sessions are handed to the host as raw owning pointers and deleted through
// the virtual destructor; a session may outlive its engine.
//
// Every processing call turns the picture by the orientation's quarter turns
// first and then applies the region, so the region is given in the
// coordinates of the turned picture; without a region the whole turned
// picture is processed. The result's terminal flag is set once the engine
// declares its reading final or the session's limit has run out. A session
// refuses to process, and to reset, once a newer session of the same engine
// has been spawned. Errors reach the host as exceptions derived from
// std::exception; a failed call returns nothing, and callbacks already made
// stay made.
//
// A class derived directly from this one needs to supply only the
// ProcessSnapshot with a region and Reset: every other processing operation
// here throws std::runtime_error naming itself. The engine's sessions
// replace them all.
class RecognitionSession {
 public:
  virtual ~RecognitionSession() = default;

  // An 8-bit interleaved buffer of `data_length` bytes starting at `data`,
  // rows `stride` bytes apart (0: without gaps). A negative stride (rows
  // stored bottom-up, below `data`) and a picture that reaches past
  // `data_length` are refused before anything is read.
  virtual RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t data_length, int32_t width,
                                            int32_t height, int32_t stride, int32_t channels,
                                            ImageOrientation orientation);
  virtual RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t data_length, int32_t width,
                                            int32_t height, int32_t stride, int32_t channels,
                                            const Rectangle& roi,
                                            ImageOrientation orientation) = 0;

  // A camera frame in the NV21 layout: width x height luma bytes followed by
  // interleaved V and U samples at half resolution.
  virtual RecognitionResult ProcessYUVSnapshot(uint8_t* data, uint32_t data_length,
                                               int32_t width, int32_t height,
                                               ImageOrientation orientation);
  virtual RecognitionResult ProcessYUVSnapshot(uint8_t* data, uint32_t data_length,
                                               int32_t width, int32_t height,
                                               const Rectangle& roi,
                                               ImageOrientation orientation);

  virtual RecognitionResult ProcessImage(const Image& image, ImageOrientation orientation);
  virtual RecognitionResult ProcessImage(const Image& image, const Rectangle& roi,
                                         ImageOrientation orientation);

  // A picture file in one of the formats of the image-file layer.
  virtual RecognitionResult ProcessImageFile(const std::string& image_file,
                                             ImageOrientation orientation);
  virtual RecognitionResult ProcessImageFile(const std::string& image_file,
                                             const Rectangle& roi,
                                             ImageOrientation orientation);

  // Returns the session to its state before the first picture: the result
  // folded over earlier pictures is dropped and its limits start again.
  virtual void Reset() = 0;
};

}  // namespace zorvek
}  // namespace vl
