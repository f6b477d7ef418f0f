// The reader of one straightened text line of a passport page: a line
// segmentator cuts and reads the characters, then every character that is
// not certain (one variant at exactly 1.0) is read again, by an OCR engine
// or, with a layer applier, by the last layers of a character network whose
// first layers ran once over the whole line.
//
// Configuration file (names relative to its folder):
//   "linesgm"          {"type", "settings"}, required: the line segmentator
//   "ocrengine"        {"type", "settings"}, required: the second reader
//   "layer_applier"    optional: "to_use" (bool, required); when true also
//                      "nn_path" (a character-recogniser model file),
//                      "layer_from" and "layer_to" (ints, 0 <= from <= to <=
//                      the model's layer count, from below the count: cells
//                      are resized to layer from's input)
//   "invert_image"     bool, default false
//   "lang_model"       optional: "allowed_syms" (string, system code page)
//                      and "type" (string), both required
//   "font_parameters"  optional: "height" [2 ints] and "depth" [2 numbers]
// Configure reports every failure as -4 and throws nothing; a failing layer
// applier stays out of use.
//
// Recognize keeps nothing between calls. The layer applier runs each layer
// over the line in windows, in parallel, inside the calling task's arena
// (isolated); the windows write disjoint pixels, so results do not depend on
// the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "charrec/rax_char_recog.h"
#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "segmentation/line_segmentator.h"

namespace psp {

// The start columns (or rows) of the windows that cover `length` pixels with
// windows `window` wide for a kernel `kernel` wide: steps of window - 2 *
// ((kernel - 1) / 2), the last start lowered to length - window when that is
// smaller. Empty for a length of 0 or less.
std::vector<int> WindowStarts(int length, int window, int kernel);

// The part of a tile `tile` long that window `index` of `count` keeps along
// one axis, padding `padding`: the outer edges keep the layer's own padding.
struct KeptSpan {
  int offset = 0;
  int length = 0;
};
KeptSpan TrimWindow(int index, int count, int tile, int padding);

// Widens every cell rectangle by dx, dy on each side, clamped to the image:
// a negative corner moves to 0 (shortening), and a rectangle reaching the
// right or bottom edge ends one pixel before it. Never negative sizes.
// Returns 0.
int ExpandCellRects(vl::ocr::OcrString& string, const RaxImg& image, int dx, int dy);

class LayerApplier {
 public:
  LayerApplier() = default;
  ~LayerApplier();
  LayerApplier(const LayerApplier&) = delete;
  LayerApplier& operator=(const LayerApplier&) = delete;

  // Reads the "layer_applier" node; throws std::runtime_error
  // "Failed to initialize recognizer from path: <file name>",
  // "Failed to read layers info from session" or
  // "Layer_from or layer_to is out of NN range "; the typed getters' errors
  // for missing keys. In use only after full success.
  void Configure(const vl::yajl::Node& node, const vl::utils::FilePath& folder);
  bool InUse() const { return to_use_; }

  // Layers [layer_from, layer_to) over the whole TYP_REAL32 image `in`; the
  // result is allocated into `out` (freed by the caller). Throws
  // std::runtime_error "Failed to bind features image" when the network
  // refuses `in`; a failing image call's status otherwise.
  int Apply(RaxImg& out, const RaxImg& in) const;

  // One character from the feature image: `rect` resized to layer
  // layer_from's input, then layers [layer_to, last]. Returns 0 or the
  // status of a failed feature extraction (out untouched).
  int RecognizeCell(vl::ocr::OcrCell& out, const RaxImg& features,
                    const vl::rect2<int>& rect) const;

 private:
  friend class JobLayerApplier;
  bool to_use_ = false;
  int32_t layer_from_ = 0;
  int32_t layer_to_ = 0;
  vl::ocr::RaxCharRecognizerHolder recognizer_;
  RaxRecogMLPLayersInfo layers_info_{nullptr, 0};
};

// The windows of one layer over a whole image and the body of their
// parallel loop.
class JobLayerApplier {
 public:
  JobLayerApplier(RaxCharRecogSession* session, const RaxRecogMLPLayersInfo& layers,
                  const RaxImg& prev, int layer);
  ~JobLayerApplier();
  JobLayerApplier(const JobLayerApplier&) = delete;
  JobLayerApplier& operator=(const JobLayerApplier&) = delete;

  // Allocates the output; a failing allocation's status.
  int Prepare();
  // Every window, in parallel; the first failing window's status (the
  // others still run).
  int Run();
  // Takes the output away from the job.
  RaxImg Release();

  // Windows n of the columns and m of the rows, one at a time.
  int RunWindow(size_t position);

 private:
  RaxCharRecogSession* session_;
  const RaxRecogMLPLayerInfo& layer_;
  const RaxImg& prev_;
  int index_;
  RaxImg cur_{};
  std::vector<int> columns_;
  std::vector<int> rows_;
  std::vector<KeptSpan> kept_columns_;
  std::vector<KeptSpan> kept_rows_;
};

class FieldRecognizer {
 public:
  FieldRecognizer();
  ~FieldRecognizer();
  FieldRecognizer(const FieldRecognizer&) = delete;
  FieldRecognizer& operator=(const FieldRecognizer&) = delete;

  // 0, or -4 for any failure; never throws.
  int Configure(const vl::utils::FilePath& file);
  // Reads the 8-bit line into out (replaced). Returns 0; only "Failed to
  // bind features image" passes as an exception.
  int Recognize(vl::ocr::OcrString& out, const RaxImg& line);

  bool InvertImage() const { return invert_image_; }
  const std::vector<uint16_t>& AllowedSymbols() const { return allowed_syms_; }
  bool WordsModel() const { return words_model_; }
  const LayerApplier& Applier() const { return *layer_applier_; }

 private:
  int SecondReadingWithEngine(vl::ocr::OcrString& string, const RaxImg& src) const;
  int SecondReadingWithApplier(vl::ocr::OcrString& string, const RaxImg& features) const;

  bool invert_image_ = false;
  std::unique_ptr<vl::linesgm::LineSegmentator> line_segmentator_;
  std::unique_ptr<vl::ocr::OcrEngine> ocr_engine_;
  std::vector<uint16_t> allowed_syms_;
  bool words_model_ = false;
  int32_t font_heights_[2] = {0, 0};
  double font_depths_[2] = {0.0, 0.0};
  std::unique_ptr<LayerApplier> layer_applier_;
};

}  // namespace psp
