/*
 * Splits a text line image into character cells with neural nets. Configure reads the settings and
 * loads the convolutional net plus up to two optional recurrent nets; it must run before any
 * processing, which otherwise throws from RequireConvNet. Process first finds base lines, on a
 * morphologically filtered copy when that is enabled. ProcessWithBaseLines then crops the line to
 * that band widened by a wing, can stretch its contrast, and runs the nets to get one score
 * sequence. Peaks in the normalised, blurred and thresholded scores become cut columns, and each
 * pair of neighbouring cuts becomes one cell.
 */
#include "segmentation/end_to_end_line_segmentator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "charrec/rax_char_recog.h"
#include "foundation/rax_err.h"
#include "image/stats/statistics.h"
#include "image/filter/filter.h"
#include "image/pixel/pixel.h"
#include "image/warp/image_utils.h"

namespace vl {
namespace linesgm {
namespace {

// A namespace-scope object, so it is constructed during static initialisation, before any caller
// can use the registry.
const vl::ocr::Registrar<LineSegmentatorRegistry, EndToEndLineSegmentator>
    kRegisterEndToEndLineSegmentator;

// Every emitted cell carries this character code with zero scores, so the result marks cell
// positions only and holds no recognised characters.
constexpr uint16_t kTilde = 126;

// The segmentation nets run without rescaling their softmax.
inline RaxErr RaxCharRecogSessionApplyLayersToFeaturesVector(
    RaxRecogFeaturesVector* output, const RaxRecogFeaturesVector* input, int32_t first,
    int32_t last, RaxCharRecogSession* session) {
  // The unqualified five-argument calls in the net runners below resolve to this wrapper, which
  // forwards them to the global function with the last argument fixed.
  return ::RaxCharRecogSessionApplyLayersToFeaturesVector(output, input, first, last, session,
                                                          -1.0);
}

// The whole content of a model file named relative to `base`.
std::string ReadModel(const vl::utils::FilePath& base, const std::string& name) {
  return JoinFilePath(base, name).GetBinaryFileContent();
}

}  // namespace

// Registers the class explicitly through the registry, for callers that do not rely on the
// registrar object above.
void RegisterEndToEndLineSegmentator() {
  LineSegmentatorRegistry::Register<EndToEndLineSegmentator>();
}

EndToEndLineSegmentator::EndToEndLineSegmentator() = default;

EndToEndLineSegmentator::EndToEndLineSegmentator(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) {
  // Any exception from Configure, such as a missing model file or a bad window size, leaves the
  // object unconstructed.
  Configure(settings, base);
}

// Members go in reverse order: post-net, recurrent net, convolutional net,
// then the base's components.
EndToEndLineSegmentator::~EndToEndLineSegmentator() = default;

// Builds a fresh instance from the given settings; nothing configured on this object is carried
// over.
std::unique_ptr<LineSegmentator> EndToEndLineSegmentator::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  return std::make_unique<EndToEndLineSegmentator>(settings, base);
}

void EndToEndLineSegmentator::Configure(const vl::yajl::Node& settings,
                                        const vl::utils::FilePath& base) {
  // These four keys are read unconditionally, whereas the finder and the provider below fall back
  // to default types when their nodes are absent.
  vertical_expansion_wing_ = settings["vertical_expansion_wing"].GetInt();
  filter_threshold_ = settings["filter_threshold"].GetDouble();
  blur_sigma_ = settings["blur_sigma"].GetDouble();
  autocontrast_ = settings["autocontrast"].GetBool();

  if (settings.HasChild("base_lines_finder"))
    base_lines_finder_ = CreateBaseLinesFinder(settings["base_lines_finder"], base);
  else
    base_lines_finder_ = std::make_unique<CommonBaseLinesFinder>();
  if (settings.HasChild("projection_provider"))
    projection_provider_ = CreateImageProjectionProvider(settings["projection_provider"], base);
  else
    projection_provider_ = std::make_unique<OtsuImageProjectionProvider>();

  // The convolutional model is required, but each recurrent model is loaded only when its node
  // says it is enabled.
  const std::string convnet_protobuf_str =
      ReadModel(base, settings["convnet_path"].GetString());
  RAX_CHECK(RaxCharRecogCreateFromProtobuf(convnet_handle_.get(), convnet_protobuf_str.c_str(),
                                           convnet_protobuf_str.length()));
  ConfigureRecurrentNet(rnn_, settings["rnn"], base);
  ConfigureRecurrentNet(post_rnn_, settings["post_rnn"], base);

  const vl::yajl::Node morph_filter = settings["morph_filter"];
  // Defaults to true when the key is absent or not a boolean, so base lines are searched on a
  // filtered image unless this is explicitly false.
  morph_filter_ = morph_filter.IsBool() ? morph_filter.GetBool() : true;

  const vl::yajl::Node saturate_bw = settings["saturate_bw"];
  // Accepts exactly two numbers, which become the two bounds handed to MorphFilter in
  // GetBaseLines; any other shape falls back to the defaults.
  if (saturate_bw.IsArray() && saturate_bw.GetLength() == 2)
    saturate_bw_ = {saturate_bw[0].GetDouble(), saturate_bw[1].GetDouble()};
  else
    saturate_bw_ = {0.025, 0.25};
}

void EndToEndLineSegmentator::ConfigureRecurrentNet(RecurrentSegmentNet& net,
                                                    const vl::yajl::Node& settings,
                                                    const vl::utils::FilePath& base) {
  // A disabled net keeps an empty handle, which RunNeuralNets reads as the signal to skip that
  // stage.
  if (!settings["enabled"].GetBool()) return;
  const std::string rnn_protobuf_str = ReadModel(base, settings["path"].GetString());
  const int32_t window_size = settings["window_size"].GetInt();
  // A window below one value would size the net's input as zero or negative.
  if (window_size < 1) throw std::invalid_argument("window_size must be positive");
  RAX_CHECK(RaxCharRecogCreateFromProtobuf(net.handle.get(), rnn_protobuf_str.c_str(),
                                           rnn_protobuf_str.length()));
  // The window size is stored only after the model has been created, so a failed load never leaves
  // a size without a net.
  net.window_size = window_size;
}

void EndToEndLineSegmentator::RequireConvNet() const {
  // Guards the public entry points, because a default-constructed object has no convolutional net
  // until Configure runs.
  if (!convnet_handle_) throw std::runtime_error("convnet is not initialized");
}

// ---- networks ------------------------------------------------------------------

void EndToEndLineSegmentator::RunConvNet(std::vector<float>& outputs, const RaxImg* image) const {
  RequireConvNet();
  vl::ocr::RaxCharRecogSessionHolder session;
  // A fresh session per call leaves no session state on the object, which is what lets this method
  // be const.
  RAX_CHECK(RaxCharRecogCreateSession(convnet_handle_, session.get()));

  RaxImg float_image{};
  RaxImgGuard float_image_guard(&float_image);
  // The net reads float pixels, so the 8-bit line is converted before the image is bound to the
  // session.
  RAX_CHECK(vl::utils::ConvertImageToFloat(&float_image, image));
  RAX_CHECK(RaxCharRecogSessionBindImage(session, &float_image));

  RaxRecogFeaturesVector input_features{};
  RaxRecogFeaturesVectorGuard input_guard(&input_features);
  const RaxRect whole_image{0, 0, float_image.width, float_image.height};
  const RaxRect* image_rect = &whole_image;
  RAX_CHECK(RaxCharRecogSessionExtractAndVectorizeFeatures( &input_features, image_rect, session));

  RaxRecogMLPLayersInfo layers_info{};
  RaxRecogMLPLayersInfoGuard layers_guard(&layers_info);
  RAX_CHECK(RaxCharRecogSessionGetLayersInfo(&layers_info, session));

  RaxRecogFeaturesVector output_features{};
  RaxRecogFeaturesVectorGuard output_guard(&output_features);
  // Applies every layer, from index 0 to layers_count - 1, to the features of the whole image.
  RAX_CHECK(RaxCharRecogSessionApplyLayersToFeaturesVector(&output_features, &input_features, 0, layers_info.layers_count - 1, session));
  outputs.assign(output_features.data, output_features.data + output_features.size);
}

void EndToEndLineSegmentator::RunRecurrentNet(const RecurrentSegmentNet& rnn,
                                              std::vector<float>& output,
                                              const std::vector<float>& input) const {
  if (!rnn.handle) throw std::runtime_error("recurrent net is not initialized");
  const size_t n = input.size();
  // Window c holds input[c, c + w), and windows stop while c + w < n; for example n = 5 and w = 2
  // gives three windows [0,1], [1,2] and [2,3], six floats, and input[4] is never inside any
  // window.
  const size_t w = static_cast<size_t>(rnn.window_size);
  output.clear();
  // Fewer scores than one window and a step: no window, nothing to refine.
  if (w < 1 || n <= w) return;

  std::vector<float> windows;
  windows.reserve((n - w) * w);
  for (size_t c = 0; c + w < n; ++c)
    windows.insert(windows.end(), input.begin() + c, input.begin() + c + w);

  vl::ocr::RaxCharRecogSessionHolder session;
  RAX_CHECK(RaxCharRecogCreateSession(rnn.handle, session.get()));
  RaxRecogMLPLayersInfo layers_info{};
  RaxRecogMLPLayersInfoGuard layers_guard(&layers_info);
  RAX_CHECK(RaxCharRecogSessionGetLayersInfo(&layers_info, session));

  // The windows stay ours: the record only points at them.
  RaxRecogFeaturesVector rnn_input_features{windows.data(), static_cast<int32_t>(windows.size())};
  RaxRecogFeaturesVector rnn_output{};
  RaxRecogFeaturesVectorGuard output_guard(&rnn_output);
  RAX_CHECK(RaxCharRecogSessionApplyLayersToFeaturesVector(&rnn_output, &rnn_input_features, 0, layers_info.layers_count - 1, session));
  // The length of the output is whatever the net yields for the packed windows; it need not match
  // the number of input scores.
  output.assign(rnn_output.data, rnn_output.data + rnn_output.size);
}

void EndToEndLineSegmentator::RunNeuralNets(std::vector<float>& outputs,
                                            const RaxImg* image) const {
  RunConvNet(outputs, image);
  if (rnn_.handle) {
    // A copy is needed because RunRecurrentNet clears its output first; passing outputs as both
    // arguments would erase the input before windowing.
    const std::vector<float> input = outputs;
    RunRecurrentNet(rnn_, outputs, input);
  }
  if (post_rnn_.handle) {
    const std::vector<float> input = outputs;
    RunRecurrentNet(post_rnn_, outputs, input);
  }
}

// ---- one line ------------------------------------------------------------------

int EndToEndLineSegmentator::Process(vl::ocr::OcrString& result,
                                     vl::ocr::ConfidenceInfo& confidence,
                                     const RaxImg* line_image, int* /*height_bounds*/) const {
  BaseLines base_lines;
  // The height-bounds argument is ignored, and the method always returns 0.
  GetBaseLines(base_lines, line_image);
  ProcessWithBaseLines(result, confidence, line_image, base_lines);
  return 0;
}

void EndToEndLineSegmentator::ProcessWithBaseLines(vl::ocr::OcrString& result,
                                                   vl::ocr::ConfidenceInfo& confidence,
                                                   const RaxImg* line_image,
                                                   BaseLines& base_lines) const {
  RequireConvNet();
  RaxImg cropped{};
  // Also rewrites base_lines to the widened, clamped band, so FillOcrString places its cells in
  // the cropped band's coordinates.
  GetCroppedImageRegion(&cropped, base_lines, line_image);
  RaxImg contrasted{};
  RaxImgGuard contrasted_guard(&contrasted);
  const RaxImg* work = &cropped;
  if (autocontrast_) {
    AutocontrastImageRange(&contrasted, &cropped);
    work = &contrasted;
  }
  std::vector<float> outputs;
  RunNeuralNets(outputs, work);
  std::vector<int> cuts;
  // Cut columns come out on the width of the work image, which is the width of the original line.
  FilterAndResizeNeuralNetOutputs(cuts, outputs, work, confidence);
  FillOcrString(result, confidence, cuts, base_lines);
}

void EndToEndLineSegmentator::GetBaseLines(BaseLines& base_lines,
                                           const RaxImg* line_image) const {
  RequireConvNet();
  const RaxImg* original_image = line_image;
  RaxImg filtered_img{};
  RaxImgGuard filtered_guard(&filtered_img);
  const RaxImg* searched = original_image;
  // The filtered copy is used only for the base-line search; the nets later see the unfiltered
  // line.
  if (morph_filter_) {
    RaxImg* filtered_image = &filtered_img;
    RAX_CHECK(CloneRaxImagePrototype(&filtered_img, original_image));
    RAX_CHECK(MorphFilter(filtered_image, original_image, saturate_bw_[0], saturate_bw_[1]));
    searched = filtered_image;
  }
  base_lines = base_lines_finder_->FindBaseLines(searched, -1, -1, projection_provider_.get());
}

void EndToEndLineSegmentator::GetCroppedImageRegion(RaxImg* cropped_image, BaseLines& base_lines,
                                                    const RaxImg* original_image) const {
  // In 64 bits: a wing near the int range must not overflow the sums.
  const int64_t H = original_image->height;
  const int64_t wing = vertical_expansion_wing_;
  const int64_t top64 = std::max<int64_t>(0, base_lines.top - wing);
  const int64_t bottom64 = std::min<int64_t>(H, base_lines.bottom + wing);
  // The second pair of clamps keeps top at most H and bottom at least 0 even when the base lines
  // lie outside the image.
  const int top = static_cast<int>(std::min<int64_t>(top64, H));
  const int bottom = static_cast<int>(std::max<int64_t>(bottom64, 0));
  base_lines = {top, bottom};
  const int height = bottom - top;
  RAX_CHECK(GetRaxImageRegion(cropped_image, original_image, 0, top, original_image->width, height));
}

void EndToEndLineSegmentator::AutocontrastImageRange(RaxImg* output, const RaxImg* image) const {
  RAX_CHECK(CloneRaxImagePrototype(output, image));
  // The bounds are written in the image's own element type; room for the
  // widest, of which the first byte is the 8-bit value of a line image.
  alignas(8) unsigned char min_bytes[8] = {};
  alignas(8) unsigned char max_bytes[8] = {};
  RAX_CHECK(GetImageValueBounds(min_bytes, max_bytes, image));
  // Only the first byte is read, which matches the 8-bit line images this path receives.
  const uint8_t minval = min_bytes[0];
  const uint8_t maxval = max_bytes[0];
  // A flat image has no range to stretch: it stays as it is.
  if (maxval == minval) {
    RAX_CHECK(CopyRaxImage(output, image));
    return;
  }
  // This maps v to 255 * (v - min) / (max - min); with min 50 and max 200 the gain is 1.7 and the
  // offset -85, so 50 becomes 0, 125 becomes 127.5 and 200 becomes 255.
  RAX_CHECK(LinTransformImage(output, image, 255.0 / (maxval - minval), -255.0 * minval / (maxval - minval)));
}

void EndToEndLineSegmentator::FilterAndResizeNeuralNetOutputs(
    std::vector<int>& cuts, const std::vector<float>& outputs, const RaxImg* image,
    vl::ocr::ConfidenceInfo& confidence) const {
  cuts.clear();
  const int n = static_cast<int>(outputs.size());
  const int W = image->width;
  float peak_sum = 0.0f;
  const auto largest = std::max_element(outputs.begin(), outputs.end());
  // Without a positive largest score there is nothing to normalise by and
  // no peak to find.
  if (n > 0 && *largest > 0.0f) {
    // Scores are divided by the largest one so that filter_threshold_ is compared against values
    // in a scale where the top score is 1.
    std::vector<float> filtered(outputs);
    const float top_score = *largest;
    for (float& v : filtered) v /= top_score;

    RaxImg filtered_wrap{};
    // Wraps the vector as a one-row float image, so the Gaussian blur runs in place on the scores.
    RAX_CHECK(WrapSolidBufferWithRaxImage(&filtered_wrap, filtered.data(), filtered.size(), 1, 1, TYP_REAL32));
    RAX_CHECK(GaussFilterImage(&filtered_wrap, &filtered_wrap, blur_sigma_, blur_sigma_, BO_SYMMETRIC));
    for (float& v : filtered)
      if (static_cast<double>(v) < filter_threshold_) v = 0.0f;

    const double scale = static_cast<double>(W) / n;
    // Each rise is climbed to its top, and start records where the plateau begins; the plateau is
    // then walked to its end, and the for loop's increment resumes after it, so one peak gives at
    // most one cut.
    for (int i = 1; i < n; ++i) {
      if (!(filtered[i] > filtered[i - 1])) continue;
      while (i < n - 1 && filtered[i + 1] > filtered[i]) ++i;
      const int start = i;
      peak_sum += filtered[i];
      while (i < n - 1 && filtered[i + 1] == filtered[i]) ++i;
      // A peak that runs into the last score has no right flank: no cut.
      if (i == n - 1) continue;
      // The middle of the plateau is scaled to image columns and rounded half up; for example n =
      // 10, W = 100 and a plateau at 3..4 give 3.5 * 10 + 0.5 = 35.5, which truncates to column
      // 35.
      double cut = std::trunc((start + i) * 0.5 * scale + 0.5);
      cut = std::max(0.0, std::min(cut, static_cast<double>(W - 1)));
      cuts.push_back(static_cast<int>(cut));
    }
  }
  // No cut means no peak height to average: the score is 0, not a division
  // by zero.
  const double mean = cuts.empty() ? 0.0 : static_cast<double>(peak_sum) / cuts.size();
  // Records the mean peak height, together with that mean multiplied by the confidence accumulated
  // so far.
  confidence.AddEntry(vl::ocr::ConfidenceEntry("LineSegmentator", "endtoend", mean,
                                               confidence.GetConfidence() * mean));
}

void EndToEndLineSegmentator::FillOcrString(vl::ocr::OcrString& result,
                                            vl::ocr::ConfidenceInfo& /*confidence*/,
                                            const std::vector<int>& cuts,
                                            const BaseLines& base_lines) const {
  result = vl::ocr::OcrString();
  // n cuts yield n - 1 cells, each spanning two neighbouring cuts across the full band; fewer than
  // two cuts give an empty result.
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const vl::rect2<int> rect(cuts[i], base_lines.top, cuts[i + 1] - cuts[i],
                              base_lines.bottom - base_lines.top);
    result.push_back(vl::ocr::OcrCell(rect, vl::ocr::OcrCellVariant{kTilde, 0.0, 0.0}));
  }
}

}  // namespace linesgm
}  // namespace vl
