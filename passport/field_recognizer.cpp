/*
 * Reads one straightened 8-bit text line. Recognize may invert the line. With a layer applier in
 * use, it runs network layers [layer_from, layer_to) over the whole line, maps the features to 8
 * bits for the segmentator, and rereads every uncertain cell from the feature image; otherwise the
 * OCR engine rereads uncertain cells from the line. LayerApplier::Apply builds one JobLayerApplier
 * per layer and calls Prepare, Run and Release in that order. Prepare sizes the output and
 * computes the window starts and the disjoint kept spans. Run then lets the windows write their
 * kept spans into the shared output image in parallel, and Release hands that image to the next
 * layer.
 */
#include "passport/field_recognizer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "charrec/rax_ocr_cell.h"
#include "foundation/text_encoding.h"
#include "image/pixel/pixel.h"
#include "image/resample/resample.h"

namespace psp {
namespace {

// Compared with each layer's kind in Prepare and RunWindow; any other kind leaves the output size
// at 0 x 0.
enum LayerKind : int32_t { kNeuron = 2, kConvolution = 4, kPooling = 5 };

// Both second readings keep a cell as it is when it has exactly one variant at exactly 1.0.
bool IsCertain(const vl::ocr::OcrCell& cell) {
  return cell.variants.size() == 1 && cell.variants.front().confidence == 1.0;
}

// The planar vector of the rectangle of a TYP_REAL32 image: value (x, y, c)
// at c W H + y W + x. -1 when the rectangle leaves the image or W H C is not
// `expected`.
int PlanarVector(const RaxImg& img, int x0, int y0, int w, int h, int expected,
                 std::vector<float>& out) {
  // Worked index: for w = 2, h = 1, c = 3, value (x = 1, c = 2) lands at 2 * 2 * 1 + 0 + 1 = 5.
  // The size check is done in 64 bits so a large product cannot wrap past `expected`.
  const int c = img.channels;
  if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > img.width || y0 + h > img.height ||
      static_cast<int64_t>(w) * h * c != expected)
    return -1;
  out.assign(static_cast<size_t>(expected), 0.0f);
  for (int y = 0; y < h; ++y) {
    // The row start is offset by the stride before the cast to float, so any bytes between rows
    // are skipped; values within a row are interleaved by channel.
    const float* row = reinterpret_cast<const float*>(img.pScan0 + static_cast<int64_t>(y0 + y) * img.stride);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k)
        out[static_cast<size_t>(k) * w * h + static_cast<size_t>(y) * w + x] = row[(x0 + x) * c + k];
  }
  return 0;
}

// A new TYP_REAL32 image of w x h x c from a planar vector; -1 when the
// sizes disagree.
int FromPlanar(RaxImg& img, const float* data, int size, int w, int h, int c) {
  // The inverse of PlanarVector: the same index formula, read instead of written.
  if (w <= 0 || h <= 0 || c <= 0 || static_cast<int64_t>(w) * h * c != size) return -1;
  const int status = NewRaxImagePrototype(&img, w, h, c, TYP_REAL32);
  if (status < 0) return status;
  for (int y = 0; y < h; ++y) {
    float* row = reinterpret_cast<float*>(img.pScan0 + static_cast<int64_t>(y) * img.stride);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k)
        row[x * c + k] = data[static_cast<size_t>(k) * w * h + static_cast<size_t>(y) * w + x];
  }
  return 0;
}

// An allocated copy of img (a new buffer with its header).
int CopyOf(RaxImg& out, const RaxImg& img) {
  // Reset first, so a failed clone leaves `out` as an empty header.
  out = RaxImg{};
  int status = CloneRaxImagePrototype(&out, &img, AO_ALLOCATE);
  if (status < 0) return status;
  status = CopyRaxImage(&out, &img);
  // On a failed copy the new buffer is freed here, so the caller never has to free after a
  // negative status.
  if (status < 0) FreeRaxImage(&out);
  return status;
}

}  // namespace

// Worked example: length 10, window 4, kernel 3 gives step 2 and starts 0, 2, 4, 6; the last
// window ends exactly at 10. With length 9 the same loop stops at 6, which is lowered to 9 - 4 =
// 5.
std::vector<int> WindowStarts(int length, int window, int kernel) {
  std::vector<int> starts;
  if (length <= 0) return starts;
  const int step = window - 2 * ((kernel - 1) / 2);
  int p = 0;
  starts.push_back(p);
  // A window no wider than its two padding margins would never advance.
  while (step > 0 && starts.back() + window < length && p + step < length) {
    p += step;
    starts.push_back(p);
  }
  // A length shorter than the window makes this start negative (length 3, window 4 gives -1);
  // RunWindow skips such a window.
  starts.back() = std::min(starts.back(), length - window);
  return starts;
}

// For tile 4 and padding 1: a lone window keeps {0, 4}, the first of several {0, 3}, a middle one
// {1, 2}, the last {1, 3}.
KeptSpan TrimWindow(int index, int count, int tile, int padding) {
  if (count == 1) return {0, tile};
  if (index == 0) return {0, tile - padding};
  if (index == count - 1) return {padding, tile - padding};
  return {padding, tile - 2 * padding};
}

// Worked example: image width 10, x = 8, width 1, dx = 1 becomes x = 7, width 3, then 7 + 3 >= 10
// cuts the width to 2. Always returns 0.
int ExpandCellRects(vl::ocr::OcrString& string, const RaxImg& image, int dx, int dy) {
  for (vl::ocr::OcrCell& cell : string.cells) {
    vl::rect2<int>& r = cell.rect;
    r.x -= dx;
    r.y -= dy;
    r.width += 2 * dx;
    r.height += 2 * dy;
    if (r.x < 0) {
      r.width += r.x;
      r.x = 0;
    }
    if (r.y < 0) {
      r.height += r.y;
      r.y = 0;
    }
    if (r.x + r.width >= image.width) r.width = image.width - r.x - 1;
    if (r.y + r.height >= image.height) r.height = image.height - r.y - 1;
    // A rectangle at or past the edge becomes empty, never negative.
    r.width = std::max(r.width, 0);
    r.height = std::max(r.height, 0);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The windows of one layer.

JobLayerApplier::JobLayerApplier(RaxCharRecogSession* session, const RaxRecogMLPLayersInfo& layers,
                                 const RaxImg& prev, int layer)
    : session_(session), layer_(layers.layers[layer]), prev_(prev), index_(layer) {}

// After Release, cur_ is an empty header, so the released buffer is not freed here.
JobLayerApplier::~JobLayerApplier() { FreeRaxImage(&cur_); }

// Output sizes by kind: a neuron layer keeps the size. A convolution adds output minus input
// window (width 100, input 20, output 18 gives 98). Pooling scales by floor(size * output_width /
// input_width), and this single ratio, taken from the widths, is also used for the height.
int JobLayerApplier::Prepare() {
  const int w = prev_.width;
  const int h = prev_.height;
  int out_w = 0, out_h = 0;
  double ratio = 1.0;
  switch (layer_.kind) {
    case kNeuron:
      out_w = w;
      out_h = h;
      break;
    case kConvolution:
      out_w = w + layer_.output_width - layer_.input_width;
      out_h = h + layer_.output_height - layer_.input_height;
      break;
    case kPooling:
      ratio = static_cast<double>(layer_.output_width) / layer_.input_width;
      out_w = static_cast<int>(std::floor(w * ratio));
      out_h = static_cast<int>(std::floor(h * ratio));
      break;
    default:
      break;
  }
  out_w = std::max(out_w, 0);
  out_h = std::max(out_h, 0);
  // At least one channel, even when the layer reports no output maps.
  int status = NewRaxImagePrototype(&cur_, out_w, out_h, std::max(layer_.output_maps, 1), TYP_REAL32);
  if (status < 0) return status;
  // Parts no window reaches (an image smaller than the window) read as 0.
  if (out_w > 0 && out_h > 0) {
    status = ZeroRaxImage(&cur_);
    if (status < 0) return status;
  }
  // Starts are in input coordinates of prev_; the kernel margins come from the filter size.
  columns_ = WindowStarts(w, layer_.input_width, layer_.filter_width);
  rows_ = WindowStarts(h, layer_.input_height, layer_.filter_height);

  // Kept spans in output coordinates, made disjoint: a window moved back to
  // fit keeps only what lies past its neighbour's kept part, so no two
  // windows write one pixel.
  auto spans = [&](const std::vector<int>& starts, int tile, int padding, int limit) {
    std::vector<KeptSpan> kept;
    int previous_end = 0;
    for (size_t n = 0; n < starts.size(); ++n) {
      KeptSpan s = TrimWindow(static_cast<int>(n), static_cast<int>(starts.size()), tile, padding);
      const int origin = layer_.kind == kPooling
                             ? static_cast<int>(std::floor(starts[n] * ratio))
                             : starts[n];
      // Worked example: starts 0, 2, 4, 5 with tile 4 and padding 1. The last window keeps {1, 3}
      // at origin 5, starting at 6, but the previous end is 7, so it shifts by 1 to {2, 2} and
      // ends at 9.
      if (n > 0 && origin + s.offset < previous_end) {
        const int shift = previous_end - (origin + s.offset);
        s.offset += shift;
        s.length -= shift;
      }
      // Clamped to the output size and never negative; an empty span leaves previous_end where it
      // was.
      s.length = std::max(0, std::min(s.length, limit - origin - s.offset));
      if (s.length > 0) previous_end = origin + s.offset + s.length;
      kept.push_back(s);
    }
    return kept;
  };
  kept_columns_ = spans(columns_, layer_.output_width, layer_.padding_x, out_w);
  kept_rows_ = spans(rows_, layer_.output_height, layer_.padding_y, out_h);
  return 0;
}

// Positions run row-fastest: with 3 rows, position 7 is column 2, row 1. Prepare must have run;
// Run never calls this when rows_ is empty, because the count is then 0.
int JobLayerApplier::RunWindow(size_t position) {
  const size_t n = position / rows_.size();
  const size_t m = position % rows_.size();
  const int x0 = columns_[n];
  const int y0 = rows_[m];
  const KeptSpan& kx = kept_columns_[n];
  const KeptSpan& ky = kept_rows_[m];
  if (kx.length <= 0 || ky.length <= 0) return 0;
  // A line narrower or lower than the window has one start before its
  // edge: that window cannot be cut and writes nothing (the output stays 0).
  if (x0 < 0 || y0 < 0) return 0;

  RaxRecogFeaturesVector input{nullptr, 0};
  RaxRecogFeaturesVectorGuard input_guard(&input);
  std::vector<float> planar;
  RaxRecogFeaturesVector view{nullptr, 0};
  const RaxRecogFeaturesVector* source = &view;
  // Network layer 0 takes features extracted from the session's bound image at the window
  // rectangle. Any later layer takes the window cut from prev_, which must hold exactly input_size
  // values.
  if (index_ == 0) {
    const RaxRect rect{x0, y0, layer_.input_width, layer_.input_height};
    const int status = RaxCharRecogSessionExtractAndVectorizeFeatures(&input, &rect, session_);
    if (status < 0) return status;
    source = &input;
  } else {
    const int status = PlanarVector(prev_, x0, y0, layer_.input_width, layer_.input_height,
                                    layer_.input_size, planar);
    if (status < 0) return status;
    view.data = planar.data();
    view.size = static_cast<int32_t>(planar.size());
  }
  RaxRecogFeaturesVector output{nullptr, 0};
  RaxRecogFeaturesVectorGuard output_guard(&output);
  // Only this one layer is applied to the window.
  int status =
      RaxCharRecogSessionApplyLayersToFeaturesVector(&output, source, index_, index_, session_, -1.0);
  if (status < 0) return status;
  RaxImg tile{};
  RaxImgGuard tile_guard(&tile);
  // The output vector must fill exactly one output tile, or the window fails with -1.
  status = FromPlanar(tile, output.data, output.size, layer_.output_width, layer_.output_height,
                      std::max(layer_.output_maps, 1));
  if (status < 0) return status;
  // Pooling maps the input origin to output coordinates with the same floor and width ratio that
  // Prepare used, so the origins agree with the kept spans.
  const int ox = layer_.kind == kPooling
                     ? static_cast<int>(std::floor(static_cast<double>(x0) * layer_.output_width /
                                                   layer_.input_width))
                     : x0;
  const int oy = layer_.kind == kPooling
                     ? static_cast<int>(std::floor(static_cast<double>(y0) * layer_.output_width /
                                                   layer_.input_width))
                     : y0;
  // Only the kept rectangle is copied, at the same offsets past the window's output origin.
  // Because the spans are disjoint, parallel windows never write the same pixel of cur_.
  return CopyRaxImageFragment(&cur_, &tile, ox + kx.offset, oy + ky.offset, kx.offset, ky.offset,
                              kx.length, ky.length);
}

// Isolation keeps a thread waiting in this loop from running unrelated outer tasks. A grain size
// of 1 lets each window become its own task.
int JobLayerApplier::Run() {
  const size_t count = columns_.size() * rows_.size();
  std::atomic<int> failure{0};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, count, 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t k = range.begin(); k != range.end(); ++k) {
            const int status = RunWindow(k);
            if (status < 0) {
              int none = 0;
              // Only a 0 is replaced, so the first recorded failure wins; the result stays 0 when
              // every window succeeds.
              failure.compare_exchange_strong(none, status);
              return;  // the rest of this share is not computed
            }
          }
        },
        tbb::auto_partitioner());
  });
  return failure.load();
}

// Ownership passes to the caller, who must free the returned image.
RaxImg JobLayerApplier::Release() {
  RaxImg out = cur_;
  cur_ = RaxImg{};
  return out;
}

// ---------------------------------------------------------------------------
// The layer applier.

LayerApplier::~LayerApplier() { RaxRecogFreeFeaturesVector(&layers_info_); }

// Set to false first, so any throw below leaves the applier out of use.
void LayerApplier::Configure(const vl::yajl::Node& node, const vl::utils::FilePath& folder) {
  to_use_ = false;
  if (!node["to_use"].GetBool()) return;
  const vl::utils::FilePath path = JoinFilePath(folder, node["nn_path"].GetString());
  const std::string model = path.GetBinaryFileContent();
  recognizer_ = vl::ocr::RaxCharRecognizerHolder();
  if (RaxCharRecogCreateFromProtobuf(recognizer_.get(), model.data(),
                                     static_cast<int32_t>(model.size())) < 0)
    throw std::runtime_error("Failed to initialize recognizer from path: " + path.GetFileName());
  vl::ocr::RaxCharRecogSessionHolder session;
  // Releases the layer info of an earlier configuration before it is read again.
  RaxRecogFreeFeaturesVector(&layers_info_);
  if (RaxCharRecogCreateSession(recognizer_, session.get()) < 0 ||
      RaxCharRecogSessionGetLayersInfo(&layers_info_, session) < 0)
    throw std::runtime_error("Failed to read layers info from session");
  layer_from_ = node["layer_from"].GetInt();
  layer_to_ = node["layer_to"].GetInt();
  // layer_to may equal the layer count; the next check additionally requires layer_from below it.
  if (layer_from_ < 0 || layer_from_ > layer_to_ || layer_to_ > layers_info_.layers_count)
    throw std::runtime_error("Layer_from or layer_to is out of NN range ");
  // Cells are resized to layer layer_from's input, which must exist; the
  // pooling origins and the cell resize divide by the input sizes.
  if (layer_from_ >= layers_info_.layers_count)
    throw std::runtime_error("Layer_from or layer_to is out of NN range ");
  // Only the layers that Apply runs are checked, because their input sizes are divisors in the
  // pooling ratio.
  for (int i = layer_from_; i < layer_to_; ++i)
    if (layers_info_.layers[i].input_width <= 0 || layers_info_.layers[i].input_height <= 0)
      throw std::runtime_error("Layer_from or layer_to is out of NN range ");
  to_use_ = true;
}

// The session is bound to the original `in`, which network layer 0 extracts from; the copy `cur`
// is the first prev. When layer_from equals layer_to, `out` is simply that copy.
int LayerApplier::Apply(RaxImg& out, const RaxImg& in) const {
  RaxImg cur{};
  int status = CopyOf(cur, in);
  if (status < 0) return status;
  RaxImgGuard cur_guard(&cur);
  vl::ocr::RaxCharRecogSessionHolder session;
  status = RaxCharRecogCreateSession(recognizer_, session.get());
  if (status < 0) return status;
  if (RaxCharRecogSessionBindImage(session, &in) < 0)
    throw std::runtime_error("Failed to bind features image");
  for (int i = layer_from_; i < layer_to_; ++i) {
    JobLayerApplier job(session, layers_info_, cur, i);
    status = job.Prepare();
    if (status < 0) return status;
    status = job.Run();
    if (status < 0) return status;
    RaxImg next = job.Release();
    // The job still refers to cur as its prev, but its destructor touches only its own released
    // output, so freeing here is in order.
    FreeRaxImage(&cur);
    cur = next;
  }
  out = cur;
  // Cleared so the guard does not free what `out` now owns.
  cur = RaxImg{};
  return 0;
}

int LayerApplier::RecognizeCell(vl::ocr::OcrCell& out, const RaxImg& features,
                                const vl::rect2<int>& rect) const {
  // Must be a valid index; Configure guarantees layer_from is below the layer count.
  const RaxRecogMLPLayerInfo& first = layers_info_.layers[layer_from_];
  RaxImg region{};
  int status = GetRaxImageRegion(&region, &features, rect.x, rect.y, rect.width, rect.height);
  if (status < 0) return status;
  RaxImg resized{};
  RaxImgGuard resized_guard(&resized);
  // The cell is resized to the first applied layer's input size and keeps the channel count of the
  // feature image.
  status = NewRaxImagePrototype(&resized, first.input_width, first.input_height, features.channels,
                                TYP_REAL32);
  if (status < 0) return status;
  status = ScaleImage(&resized, &region, QO_PIXEL);
  if (status < 0) return status;

  vl::ocr::RaxCharRecogSessionHolder session;
  status = RaxCharRecogCreateSession(recognizer_, session.get());
  if (status < 0) return status;
  RaxRecogFeaturesVector input{nullptr, 0};
  RaxRecogFeaturesVectorGuard input_guard(&input);
  std::vector<float> planar;
  RaxRecogFeaturesVector view{nullptr, 0};
  const RaxRecogFeaturesVector* source = &view;
  // With layer_to at 0 no layers ran in Apply, so the whole network runs from features extracted
  // from the resized cell.
  if (layer_to_ == 0) {
    if (RaxCharRecogSessionBindImage(session, &resized) < 0)
      throw std::runtime_error("Failed to bind features image");
    const RaxRect whole{0, 0, resized.width, resized.height};
    status = RaxCharRecogSessionExtractAndVectorizeFeatures(&input, &whole, session);
    if (status < 0) return status;
    source = &input;
  } else if (PlanarVector(resized, 0, 0, resized.width, resized.height, first.input_size,
                          planar) == 0) {
    view.data = planar.data();
    view.size = static_cast<int32_t>(planar.size());
  }
  // A failed step leaves every slot at code 0 and confidence 0.
  RaxRecogFeaturesVector output{nullptr, 0};
  RaxRecogFeaturesVectorGuard output_guard(&output);
  const int32_t classes = RaxCharRecogSessionGetClassCount(session);
  RaxOcrCell cell{nullptr, 0};
  RaxOcrCellGuard cell_guard(&cell);
  if (classes > 0 && AllocRaxOcrCell(&cell, classes) == NO_ERRORS && source->data != nullptr &&
      RaxCharRecogSessionApplyLayersToFeaturesVector(&output, source, layer_to_,
                                                     layers_info_.layers_count - 1, session,
                                                     -1.0) == NO_ERRORS)
    RaxCharRecogSessionFeaturesVectorToOcrCell(&cell, &output, session);
  // The rectangle stored is the one passed in, not the resized one; each class probability becomes
  // the variant's confidence.
  out = vl::ocr::OcrCell();
  out.rect = rect;
  for (int32_t i = 0; i < cell.count; ++i)
    out.variants.push_back(
        vl::ocr::OcrCellVariant{cell.variants[i].code, cell.variants[i].probability, 0.0});
  return 0;
}

// ---------------------------------------------------------------------------
// The field-line recogniser.

FieldRecognizer::FieldRecognizer() : layer_applier_(std::make_unique<LayerApplier>()) {}

FieldRecognizer::~FieldRecognizer() = default;

// Every exception, including the layer applier's, becomes INTERNAL_ERROR. A failure after the
// segmentator and engine are created still leaves them replaced.
int FieldRecognizer::Configure(const vl::utils::FilePath& file) {
  try {
    const vl::utils::FilePath folder = file.GetParent();
    vl::yajl::Document document;
    document.Parse(file.GetTextFileContent());
    const vl::yajl::Node root = document.GetRoot();
    line_segmentator_ = vl::linesgm::CreateLineSegmentator(root["linesgm"], folder);
    ocr_engine_ = vl::ocr::CreateOcrEngine(root["ocrengine"], folder);
    if (!line_segmentator_ || !ocr_engine_) return INTERNAL_ERROR;
    if (root.HasChild("layer_applier")) layer_applier_->Configure(root["layer_applier"], folder);
    invert_image_ = root["invert_image"].GetBoolOrDefault(false);
    if (root.HasChild("lang_model")) {
      const vl::yajl::Node model = root["lang_model"];
      allowed_syms_ = AnsiToUtf16(model["allowed_syms"].GetString());
      // Only a type of exactly "words" sets the words model.
      words_model_ = model["type"].GetString() == "words";
    } else {
      allowed_syms_.clear();
      words_model_ = false;
    }
    if (root.HasChild("font_parameters")) {
      const vl::yajl::Node font = root["font_parameters"];
      std::vector<int> heights;
      std::vector<double> depths;
      font["height"].FillVector(heights);
      font["depth"].FillVector(depths);
      // Only the first two values of each list are used; further entries are ignored.
      if (heights.size() < 2 || depths.size() < 2)
        throw std::invalid_argument("font_parameters need two heights and two depths");
      font_heights_[0] = heights[0];
      font_heights_[1] = heights[1];
      font_depths_[0] = depths[0];
      font_depths_[1] = depths[1];
    }
    return 0;
  } catch (...) {
    return INTERNAL_ERROR;
  }
}

int FieldRecognizer::Recognize(vl::ocr::OcrString& out, const RaxImg& line) {
  // Replaced first, so each early return yields an empty string with status 0.
  out = vl::ocr::OcrString();
  if (!line_segmentator_ || !ocr_engine_) return 0;
  RaxImg inverted{};
  RaxImgGuard inverted_guard(&inverted);
  const RaxImg* src = &line;
  // The inverted line is 255 - v.
  if (invert_image_) {
    if (CloneRaxImagePrototype(&inverted, &line, AO_ALLOCATE) < 0 ||
        LinTransformImage(&inverted, &line, -1.0, 255.0) < 0)
      return 0;
    src = &inverted;
  }

  RaxImg f{}, features{}, shown{}, gray{};
  RaxImgGuard f_guard(&f), features_guard(&features), shown_guard(&shown), gray_guard(&gray);
  const RaxImg* segmentation_input = src;
  const bool applier = layer_applier_->InUse();
  if (applier) {
    // Scales the 8-bit line to 0..1 floats before the layers run.
    if (NewRaxImagePrototype(&f, src->width, src->height, src->channels, TYP_REAL32) < 0 ||
        LinTransformImage(&f, src, 1.0 / 255.0, 0.0) < 0)
      return 0;
    if (layer_applier_->Apply(features, f) < 0) return 0;
    // A feature value x is shown as 127.5 - 127.5 x, saturated.
    RaxImg scaled{};
    RaxImgGuard scaled_guard(&scaled);
    // For example, a feature value of 1 is shown as 0 and a value of -1 as 255.
    if (NewRaxImagePrototype(&scaled, features.width, features.height, features.channels,
                             TYP_UINT8) < 0 ||
        LinTransformImage(&scaled, &features, 127.5, 127.5) < 0 ||
        CloneRaxImagePrototype(&shown, &scaled, AO_ALLOCATE) < 0 ||
        LinTransformImage(&shown, &scaled, -1.0, 255.0) < 0)
      return 0;
    segmentation_input = &shown;
  }
  // The segmentator gets one channel: the average of all channels, in the input's own pixel type.
  if (NewRaxImagePrototype(&gray, segmentation_input->width, segmentation_input->height, 1,
                           GetRaxImageType(segmentation_input)) < 0 ||
      ReduceImageChannels(&gray, segmentation_input, OP_AVE) < 0)
    return 0;
  vl::ocr::ConfidenceInfo dropped;
  // The confidence info is dropped.
  line_segmentator_->Process(out, dropped, &gray, nullptr);
  // The return status of the second reading is not checked; a region failure in the engine path
  // leaves the first reading in place.
  if (applier)
    SecondReadingWithApplier(out, features);
  else
    SecondReadingWithEngine(out, *src);
  return 0;
}

int FieldRecognizer::SecondReadingWithEngine(vl::ocr::OcrString& string, const RaxImg& src) const {
  // Every rectangle is widened first, so cells kept unchanged also carry the widened rectangle.
  ExpandCellRects(string, src, 1, 1);
  vl::ocr::OcrString read;
  for (const vl::ocr::OcrCell& cell : string.cells) {
    // An empty rectangle has nothing to read again: the first reading stays.
    if (IsCertain(cell) || cell.rect.width <= 0 || cell.rect.height <= 0) {
      read.push_back(cell);
      continue;
    }
    RaxImg region{};
    const int status = GetRaxImageRegion(&region, &src, cell.rect.x, cell.rect.y, cell.rect.width,
                                         cell.rect.height);
    if (status < 0) return status;
    vl::ocr::OcrCell again = ocr_engine_->RecognizeCell(&region);
    again.rect = cell.rect;
    read.push_back(again);
  }
  // The string is replaced only after every cell is done.
  string = std::move(read);
  return 0;
}

int FieldRecognizer::SecondReadingWithApplier(vl::ocr::OcrString& string,
                                              const RaxImg& features) const {
  vl::ocr::OcrString read;
  for (const vl::ocr::OcrCell& cell : string.cells) {
    if (IsCertain(cell) || cell.rect.width <= 0 || cell.rect.height <= 0) {
      read.push_back(cell);
      continue;
    }
    vl::ocr::OcrCell again;
    // RecognizeCell's status is not checked; when it fails early, `again` stays
    // default-constructed and is still pushed.
    layer_applier_->RecognizeCell(again, features, cell.rect);
    read.push_back(again);
  }
  string = std::move(read);
  return 0;
}

}  // namespace psp
