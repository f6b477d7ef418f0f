// The processing of one line by the common line segmentator.
#include <stdexcept>

#include "segmentation/common_line_segmentator.h"

namespace vl {
namespace linesgm {

int CommonLineSegmentator::Process(vl::ocr::OcrString&, vl::ocr::ConfidenceInfo&, const RaxImg*,
                                   int*) const {
  throw std::logic_error("CommonLineSegmentator::Process: the reading of lines is not built yet");
}

}  // namespace linesgm
}  // namespace vl
