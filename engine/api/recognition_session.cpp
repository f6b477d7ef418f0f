/*
 * Supplies default bodies for the processing calls that RecognitionSession declares but does not
 * make pure. Each body ignores its arguments and throws std::runtime_error naming the method, so a
 * class derived directly from RecognitionSession only has to supply the ProcessSnapshot with a
 * region and Reset. The ProcessSnapshot without a region is among these throwing bodies. Such a
 * class therefore gets no whole-picture route to its region overload unless it overrides this
 * overload as well.
 */
#include "engine/api/recognition_session.h"

#include <stdexcept>

namespace vl {
namespace zorvek {

// This throws even though the region overload exists; RecognitionSessionImpl is what routes this
// call to that overload with the whole turned picture.
RecognitionResult RecognitionSession::ProcessSnapshot(uint8_t*, uint32_t, int32_t, int32_t,
                                                      int32_t, int32_t, ImageOrientation) {
  throw std::runtime_error("Calling ProcessSnapshot method of an abstract RecognitionSession");
}

RecognitionResult RecognitionSession::ProcessYUVSnapshot(uint8_t*, uint32_t, int32_t, int32_t,
                                                         ImageOrientation) {
  throw std::runtime_error("Calling ProcessYUVSnapshot method of an abstract RecognitionSession");
}

RecognitionResult RecognitionSession::ProcessYUVSnapshot(uint8_t*, uint32_t, int32_t, int32_t,
                                                         const Rectangle&, ImageOrientation) {
  throw std::runtime_error("Calling ProcessYUVSnapshot method of an abstract RecognitionSession");
}

RecognitionResult RecognitionSession::ProcessImage(const Image&, ImageOrientation) {
  throw std::runtime_error("Calling ProcessImage method of an abstract RecognitionSession");
}

RecognitionResult RecognitionSession::ProcessImage(const Image&, const Rectangle&,
                                                   ImageOrientation) {
  throw std::runtime_error("Calling ProcessImage method of an abstract RecognitionSession");
}

// Both file overloads throw before the name is looked at, so no file is opened here.
RecognitionResult RecognitionSession::ProcessImageFile(const std::string&, ImageOrientation) {
  throw std::runtime_error("Calling ProcessImageFile method of an abstract RecognitionSession");
}

RecognitionResult RecognitionSession::ProcessImageFile(const std::string&, const Rectangle&,
                                                       ImageOrientation) {
  throw std::runtime_error("Calling ProcessImageFile method of an abstract RecognitionSession");
}

}  // namespace zorvek
}  // namespace vl
