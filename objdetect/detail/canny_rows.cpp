// Scalar row kernels of the edge pass. They are the reference of the SSE2
// rows and finish the columns those leave.
#include "objdetect/detail/image_pool_impl.h"

namespace objed {
namespace detail {

// Central differences give dx and dy; m holds dx*dx + dy*dy, not its root. Only columns start to
// width - 2 are written. Example: mid[x-1] = 10, mid[x+1] = 30, up[x] = down[x] = 5 give m[x] =
// 400.
void CannyGradientRowScalar(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                            int width, float* m, uint8_t* cls, int start) {
  for (int x = start; x < width - 1; ++x) {
    const float dx = static_cast<float>(mid[x + 1]) - static_cast<float>(mid[x - 1]);
    const float dy = static_cast<float>(down[x]) - static_cast<float>(up[x]);
    const float sx = dx * dx;
    const float sy = dy * dy;
    m[x] = sx + sy;
    cls[x] = DirectionClass(dx, dy);
  }
}

void CannyEdgeRowScalar(const float* mUp, const float* m, const float* mDown,
                        const uint8_t* cls, int width, uint8_t* out0, uint8_t* out1,
                        uint8_t* out2, int start) {
  for (int x = start; x < width - 1; ++x) {
    const uint8_t c = cls[x];
    const float v = m[x];
    bool edge = false;
    switch (c) {
      // The test is strict on one side and not on the other, so of two equal neighbours along the
      // direction only the lower-index one is marked.
      case 1: edge = v > m[x - 1] && v >= m[x + 1]; break;
      case 2: edge = v > mUp[x - 1] && v >= mDown[x + 1]; break;
      case 4: edge = v > mUp[x] && v >= mDown[x]; break;
      case 8: edge = v > mUp[x + 1] && v >= mDown[x - 1]; break;
      default: break;
    }
    if (out0) out0[x] = edge ? 255 : 0;
    // Non-edges are 128; a class 1 edge gives 255, a class 4 edge gives 0, and edges of the other
    // classes stay 128.
    if (out1) out1[x] = !edge ? 128 : c == 1 ? 255 : c == 4 ? 0 : 128;
    if (out2) out2[x] = !edge ? 128 : c == 2 ? 255 : c == 8 ? 0 : 128;
  }
}

}  // namespace detail
}  // namespace objed
