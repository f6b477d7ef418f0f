// The image pool's implementation and its preprocessing steps, shared
// inside the module and with its tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/core/rax_image.h"
#include "objdetect/image_pool.h"

namespace objed {

// One cached image. `view` is what the pool hands out: its address never
// changes, and it describes the region (0, 0, width, height) of `buffer`,
// which owns the pixels and is reused while it is large enough.
class ImagePoolItem {
 public:
  ImagePoolItem() : view(), buffer() {}
  virtual ~ImagePoolItem();
  ImagePoolItem(const ImagePoolItem&) = delete;
  ImagePoolItem& operator=(const ImagePoolItem&) = delete;

  // Makes the view a width x height image of `channels` elements of `type`,
  // reallocating the buffer only when it is narrower, lower, or of another
  // type or channel count. A new buffer starts zeroed, so a step never
  // leaves uninitialised memory behind. False (view empty) when the
  // allocation fails.
  bool Reserve(int width, int height, int channels, int type);
  // An empty view (no pixels); the buffer stays for later pictures.
  void Clear() { view = RaxImg(); }

  RaxImg view;
  RaxImg buffer;
};

namespace detail {
// Working rows of the gradient passes; the pool keeps them across pictures
// so a scan allocates them once.
struct StepScratch {
  std::vector<float> reals;
  std::vector<uint8_t> bytes;
};
}  // namespace detail

class ImagePoolImpl : public ImagePool {
 public:
  ImagePoolImpl() = default;
  ~ImagePoolImpl() override = default;

  bool SetImage(const RaxImg* image) override;
  const RaxImg* GetIntegralImage(const std::string& name) override;
  const RaxImg* GetImage(const std::string& name) override;
  const RaxImg* GetSourceImage() override { return &source_.view; }
  std::vector<std::string> GetImageNames() const override;
  std::vector<std::string> GetIntegralImageNames() const override;

 private:
  using ItemMap = std::map<std::string, std::unique_ptr<ImagePoolItem>>;

  // Creates the entry of `name` (and of its bases, shortest first, without
  // recursion) and computes it.
  ImagePoolItem* EnsureImage(const std::string& name);
  void ComputeIntegral(ImagePoolItem* item, const RaxImg& image);

  ImagePoolItem source_;
  ItemMap images_;
  ItemMap integrals_;
  // Scratch of the gradient passes, kept across pictures.
  detail::StepScratch scratch_;
};

namespace detail {

// A step name split at its last "|": the step (the whole name when there is
// no "|") and the base before it.
struct StepName {
  std::string base;
  std::string step;
  // True when the step applies to the image named by the base rather than
  // to the picture.
  bool Chained() const { return !base.empty() && !step.empty(); }
};
StepName SplitStepName(const std::string& name);

// The step's word and number.
enum class StepKind { kNone, kGray, kSaturation, kChannel, kGradient, kCanny, kRawCanny,
                      kFilter, kNoSalt };
struct StepWord {
  StepKind kind;
  int number;  // the rest of the step read like atoi (out-of-range values
               // clamp to the int range)
};
StepWord ParseStep(const std::string& step);

// True when the image has pixels to read.
bool HasPixels(const RaxImg& img);

// Computes one step from `input` into `item`. A step that cannot be computed
// from this input (unknown word, "canny" with N outside 0..2, a wrong input
// type, a channel that does not exist, a failed library call) leaves the
// item empty, so nothing stale of another size is ever read; so does an
// input without pixels.
void ComputeStep(const StepWord& word, const RaxImg& input, ImagePoolItem* item,
                 StepScratch* scratch);

// The edge maps of one 8-bit one-channel image in one gradient pass: out[n]
// receives "canny<n>" when non-null (n = 0, 1, 2). Every non-null out must
// have the input's size, one channel and TYP_UINT8.
void ComputeCannyMaps(const RaxImg& input, RaxImg* const out[3], StepScratch* scratch);

// Row kernels of the edge pass, exposed for the tests that hold the vector
// forms to the scalar ones bit for bit. Columns 1 .. width - 2 are interior.
//
// Gradient: for interior columns x from `start` on, m[x] = dx^2 + dy^2 in
// single precision (dx = mid[x+1] - mid[x-1], dy = down[x] - up[x]) and
// cls[x] = the direction class 1, 2, 4, 8 or 0.
void CannyGradientRowScalar(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                            int width, float* m, uint8_t* cls, int start);
// Edges: for interior columns x from `start` on, whether m[x] is a ridge
// across its class's neighbours in mUp/m/mDown, written into the non-null
// rows out0/out1/out2 as the three maps.
void CannyEdgeRowScalar(const float* mUp, const float* m, const float* mDown,
                        const uint8_t* cls, int width, uint8_t* out0, uint8_t* out1,
                        uint8_t* out2, int start);
// SSE2 forms: four columns per step from column 1; they return the first
// column they did not do (1 when there is no vector path).
int CannyGradientRowSse2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int width,
                         float* m, uint8_t* cls);
int CannyEdgeRowSse2(const float* mUp, const float* m, const float* mDown, const uint8_t* cls,
                     int width, uint8_t* out0, uint8_t* out1, uint8_t* out2);

// The direction class threshold: tan(pi / 8) in single precision.
constexpr float kTanPi8 = 0.41421357f;

// The direction class of a gradient: 1 near horizontal, 4 near vertical, 2
// and 8 the diagonals by the sign of dx * dy, 0 when none holds.
inline uint8_t DirectionClass(float dx, float dy) {
  const float adx = dx < 0.0f ? -dx : dx;
  const float ady = dy < 0.0f ? -dy : dy;
  if (ady < kTanPi8 * adx) return 1;
  if (adx < kTanPi8 * ady) return 4;
  const float p = dx * dy;
  if (p > 0.0f) return 2;
  if (p < 0.0f) return 8;
  return 0;
}

}  // namespace detail
}  // namespace objed
