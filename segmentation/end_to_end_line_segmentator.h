// The "endtoend" line segmentator: cuts a text line where neural networks
// predict character boundaries. A convolutional network reads the line's
// text band (widened by a margin) and yields one boundary score per step
// along the line; up to two recurrent networks may refine that sequence by
// reading short windows of it. The peaks of the smoothed scores become cut
// columns, and every gap between two consecutive cuts one cell carrying the
// placeholder '~' (126) at confidence 0: this segmentator recognises
// nothing itself. Its score for a line is the mean height of the peaks.
//
// The networks are character-recogniser models (serialised pb::Recognizer
// messages) run through the recogniser's C interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "segmentation/base_lines_finder.h"
#include "segmentation/line_segmentator.h"
#include "segmentation/projection_provider.h"

namespace vl {
namespace linesgm {

// Settings (keys read in this order; the first failing key ends the
// configuration with the configuration node's std::invalid_argument, the
// file loader's error or a recogniser check failure):
//   "vertical_expansion_wing"  int, required: rows added above and below the
//                              base lines before the networks read the line
//   "filter_threshold"         number, required: normalised and smoothed
//                              scores below it become 0
//   "blur_sigma"               number, required: sigma of the smoothing
//   "autocontrast"             bool, required: stretch the band to 0..255
//   "base_lines_finder"        {"type", "settings"}, optional: default a
//                              "common" finder (0.25, 4.2, true)
//   "projection_provider"      {"type", "settings"}, optional: default "otsu"
//   "convnet_path"             string, required: the convolutional model,
//                              relative to the settings' folder
//   "rnn", "post_rnn"          objects, required: {"enabled": bool} and, only
//                              when enabled, "path" (string) and
//                              "window_size" (int, at least 1, else
//                              std::invalid_argument "window_size must be
//                              positive")
//   "morph_filter"             bool, default true (other types ignored):
//                              blur and stretch the line before the base
//                              lines are sought
//   "saturate_bw"              [black, white], default [0.025, 0.25]; used
//                              only when it is an array of two numbers
//
// Every operation below is const and keeps its data in the call, so one
// configured segmentator serves concurrent calls.
class EndToEndLineSegmentator : public LineSegmentator {
 public:
  // A recurrent refinement net: the model (empty when disabled) and the
  // length of the score windows it reads.
  struct RecurrentSegmentNet {
    vl::ocr::RaxCharRecognizerHolder handle;
    int32_t window_size = 0;
  };

  using LineSegmentator::Create;

  // The registry's prototype: no networks, no finder, no provider. Its
  // operations that need the networks throw std::runtime_error "convnet is
  // not initialized".
  EndToEndLineSegmentator();
  // A configured segmentator (see the settings above); file names resolve
  // against `base`. Nothing is left behind on failure.
  EndToEndLineSegmentator(const vl::yajl::Node& settings, const vl::utils::FilePath& base);
  ~EndToEndLineSegmentator() override;

  std::string Type() const override { return "endtoend"; }

  // Finds the base lines (ignoring `height_bounds`, the finder is asked
  // without bounds) and runs ProcessWithBaseLines. Returns 0; failures are
  // exceptions: an invalid line image gives std::runtime_error from the
  // morphological filter when it is on, else the finder's
  // std::invalid_argument; failed library and network calls give
  // std::runtime_error quoting the call. On an exception `confidence` may
  // already have its entry.
  int Process(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo& confidence,
              const RaxImg* line_image, int* height_bounds) const override;

  std::unique_ptr<LineSegmentator> Create(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath& base) const override;

  // The segmentation for given base lines: crop (which widens `base_lines`
  // in place), optional contrast stretch, networks, cuts, cells. Appends
  // the entry ("LineSegmentator", "endtoend", mean peak height, previous
  // confidence x that mean) before the cells are written. `line_image`
  // must outlive the call (the crop is a view of it).
  void ProcessWithBaseLines(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo& confidence,
                            const RaxImg* line_image, BaseLines& base_lines) const;

  // The finder's band of the line (after the morphological filter when it
  // is on), without height bounds.
  void GetBaseLines(BaseLines& base_lines, const RaxImg* line_image) const;

  // `cropped_image` (an empty descriptor) becomes a view of the rows
  // [max(0, top - wing), min(height, bottom + wing)) of `original_image`
  // over its full width, and `base_lines` those widened rows.
  void GetCroppedImageRegion(RaxImg* cropped_image, BaseLines& base_lines,
                             const RaxImg* original_image) const;

  // `output` (an empty descriptor) becomes a new image like `image` whose
  // smallest value (read as a byte) maps to 0 and largest to 255. A flat
  // image is copied unchanged. The caller frees `output`, also after a
  // failure.
  void AutocontrastImageRange(RaxImg* output, const RaxImg* image) const;

  // Scores into cut columns of `image`: divided by their largest value,
  // smoothed, values below the threshold zeroed, and every peak that is not
  // at either end of the sequence placed at its plateau's middle, scaled to
  // the image width. Appends the confidence entry (its value the mean peak
  // height, 0 when there is no cut; outputs that are empty or whose largest
  // value is not positive give no cut).
  void FilterAndResizeNeuralNetOutputs(std::vector<int>& cuts, const std::vector<float>& outputs,
                                       const RaxImg* image,
                                       vl::ocr::ConfidenceInfo& confidence) const;

  // `result` becomes one cell per gap between consecutive cuts, spanning the
  // base lines vertically, each with the single variant {'~', 0, 0}, flag 0
  // and attributes 0. Fewer than two cuts give an empty string.
  void FillOcrString(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo& confidence,
                     const std::vector<int>& cuts, const BaseLines& base_lines) const;

  // The convolutional net over the whole of `image` (8-bit values scaled by
  // 1/255): its outputs, in order.
  void RunConvNet(std::vector<float>& outputs, const RaxImg* image) const;
  // A recurrent net over the windows input[c, c + w) for c = 0 .. n - w - 1
  // (the window starting at n - w is left out), concatenated. With n <= w
  // there is no window: `output` becomes empty and no net runs. Throws
  // std::runtime_error "recurrent net is not initialized" for an empty net.
  void RunRecurrentNet(const RecurrentSegmentNet& rnn, std::vector<float>& output,
                       const std::vector<float>& input) const;
  // The convolutional net, then each loaded recurrent net on the result.
  void RunNeuralNets(std::vector<float>& outputs, const RaxImg* image) const;

  // Read access to the configuration.
  int32_t vertical_expansion_wing() const { return vertical_expansion_wing_; }
  double filter_threshold() const { return filter_threshold_; }
  double blur_sigma() const { return blur_sigma_; }
  bool autocontrast() const { return autocontrast_; }
  bool morph_filter() const { return morph_filter_; }
  const std::vector<double>& saturate_bw() const { return saturate_bw_; }
  const RecurrentSegmentNet& rnn() const { return rnn_; }
  const RecurrentSegmentNet& post_rnn() const { return post_rnn_; }
  const BaseLinesFinder* base_lines_finder() const { return base_lines_finder_.get(); }
  const ImageProjectionProvider* projection_provider() const {
    return projection_provider_.get();
  }

 private:
  void Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& base);
  static void ConfigureRecurrentNet(RecurrentSegmentNet& net, const vl::yajl::Node& settings,
                                    const vl::utils::FilePath& base);
  // Throws "convnet is not initialized" on the prototype.
  void RequireConvNet() const;

  int32_t vertical_expansion_wing_ = 0;
  double filter_threshold_ = 0.0;
  double blur_sigma_ = 0.0;
  bool autocontrast_ = false;
  // Declared in this order so that the recurrent nets go before the
  // convolutional one, the post-net first.
  vl::ocr::RaxCharRecognizerHolder convnet_handle_;
  RecurrentSegmentNet rnn_;
  RecurrentSegmentNet post_rnn_;
  bool morph_filter_ = true;
  std::vector<double> saturate_bw_;
};

// Registers the prototype under "endtoend" (done at start-up; a second call
// replaces the prototype).
void RegisterEndToEndLineSegmentator();

}  // namespace linesgm
}  // namespace vl
