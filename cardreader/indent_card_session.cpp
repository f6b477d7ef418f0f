/*
 * Holds one configured bank-card reader and the state of one stream of frames.
 * ConfigureFromFilePath loads the refinder settings, the type selector, the highlighters, the
 * dictionaries and the core in turn. ProcessImageWithRoi cuts the region of interest and hands it
 * to ProcessFrame, which locates the card and settles its type and orientation. ProcessFrame then
 * runs the core, folds the frame into a ring of recent results and their integrators, and
 * post-processes the integrated fields. The frame counter, ring, integrators, best patterns and
 * last result form the stream; Reset and WipeStream clear it.
 */
#include "cardreader/indent_card_session.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "cardreader/card_acceptance.h"
#include "cardreader/card_postprocess.h"
#include "foundation/rax_err.h"
#include "foundation/yajl_node.h"
#include "image/resample/resample.h"
#include "image/warp/image_utils.h"

namespace vl {
namespace cardreader {
namespace {

// The configuration's name inside an archive, whether opened from disk or from memory.
constexpr char kConfigName[] = "card_config.json";

// A dictionary the name correction can use: one weighted word list. Other
// kinds weigh every word 0, and several dictionaries cannot be searched
// for the nearest words, so either would configure a correction that never
// acts.
bool IsUsableDictionary(const vl::ocr::OcrDictionarySet& set) {
  if (set.Dictionaries().size() != 1) return false;
  const std::wstring& text = set.Dictionaries().front().Text();
  // The text's first character marks the dictionary's kind; an empty text is rejected.
  return !text.empty() && (text[0] == L'L' || text[0] == L'F');
}

}  // namespace

// The stream's results are cleared on destruction.
IndentCardSession::~IndentCardSession() { WipeStream(); }

int IndentCardSession::Configure(const std::string& path) {
  const vl::utils::FilePath file(std::make_shared<vl::utils::FileLoader>(), path);
  // Only the exact lowercase extension selects the archive path.
  if (file.GetExtension() == "zip") {
    // Outside the configuration's handler: a bad archive reaches the caller.
    auto archive = std::make_shared<vl::utils::ZipFileLoader>(file, "");
    return ConfigureFromFilePath(vl::utils::FilePath(archive, kConfigName));
  }
  return ConfigureFromFilePath(file);
}

int IndentCardSession::ConfigureFromZip(const unsigned char* data, size_t size) {
  auto archive = std::make_shared<vl::utils::ZipFileLoader>(data, size, "");
  return ConfigureFromFilePath(vl::utils::FilePath(archive, kConfigName));
}

int IndentCardSession::ConfigureFromFilePath(const vl::utils::FilePath& file) {
  // A loaded configuration is never half-replaced by a second one.
  if (configured_) return BAD_STATE;
  // Runs before parsing, so even a configuration that fails clears the stream and zeroes the frame
  // counter.
  Reset();
  try {
    vl::yajl::Document document;
    document.Parse(file.GetTextFileContent());
    const vl::yajl::Node root = document.GetRoot();
    const vl::utils::FilePath folder = file.GetParent();
    const auto path = [&](const vl::yajl::Node& node) {
      return vl::utils::JoinFilePath(folder, node.GetString());
    };

    const vl::yajl::Node highlight = root["highlight_settings"];
    const vl::utils::FilePath number_model = path(highlight["number"]);
    const vl::utils::FilePath expdate_model = path(highlight["expdate"]);
    const vl::utils::FilePath name_model = path(highlight["name"]);
    const vl::yajl::Node dictionaries = root["dictionaries"];
    const vl::utils::FilePath name_dict = path(dictionaries["name_dict"]);
    const vl::utils::FilePath surname_dict = path(dictionaries["surname_dict"]);

    // Assigned as soon as it is read and parsed. A later failing step leaves these members already
    // replaced while configured_ stays false.
    refinder_config_text_ = path(root["refinder_config"]).GetTextFileContent();
    vl::refinder::Configuration refinder;
    int rc = refinder.ReadFromString(refinder_config_text_);
    if (rc < 0) return rc;
    refinder_config_ = refinder;

    const vl::yajl::Node required = root["acceptance_required"];
    // A missing or non-boolean value throws and becomes INTERNAL_ERROR.
    number_required_ = required["number"].GetBool();
    expdate_required_ = required["expdate"].GetBool();
    name_required_ = required["name"].GetBool();

    rc = selector_.Configure(path(root["selector_config"]));
    if (rc < 0) return rc;

    // Loaded in the order number, expdate, name; the first failure stops the loop with the later
    // models untouched.
    const std::pair<HighlighterModel*, const vl::utils::FilePath*> highlighters[3] = {
        {&number_highlighter_, &number_model},
        {&expdate_highlighter_, &expdate_model},
        {&name_highlighter_, &name_model}};
    for (const auto& h : highlighters) {
      // The whole model file is read into memory before its size is checked.
      const std::string bytes = h.second->GetBinaryFileContent();
      // The model counts bytes in 32 bits.
      rc = bytes.size() > static_cast<size_t>(INT32_MAX)
               ? BAD_ARGS
               : h.first->Configure(bytes.data(), static_cast<int32_t>(bytes.size()));
      if (rc < 0) return rc;
    }

    vl::ocr::OcrDictionarySet names;
    vl::ocr::OcrDictionarySet surnames;
    rc = names.Load(name_dict.GetTextFileContent());
    if (rc < 0) return rc;
    rc = surnames.Load(surname_dict.GetTextFileContent());
    if (rc < 0) return rc;
    // Both dictionaries load before either is checked, and the members change only when both pass.
    if (!IsUsableDictionary(names) || !IsUsableDictionary(surnames)) return BAD_ARGS;
    name_dict_ = std::move(names);
    surname_dict_ = std::move(surnames);

    // The core reads its own keys from the same configuration file.
    rc = core_.Configure(file);
    if (rc < 0) return rc;
    // Set only here, so any earlier return leaves the object open to another attempt.
    configured_ = true;
    return NO_ERRORS;
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
}

namespace {

// The coefficients map the core's scaled card rectangle onto the found quadrangle, the direction
// Select expects.
int WarpCoefficients(double coeffs[9], const vl::quad2<int>& quad, const CardCore& core) {
  return vl::utils::ComputeRectToQuadCoeffs(coeffs, vl::quad2<double>(quad), core.scaled_width(),
                                            core.scaled_height());
}

// Moves every corner by the region's offset, back into the full picture's coordinates.
void ShiftQuad(vl::quad2<int>& quad, int dx, int dy) {
  for (int k = 0; k < 4; ++k) {
    quad[k].x += dx;
    quad[k].y += dy;
  }
}

}  // namespace

int IndentCardSession::ProcessImageWithRoi(const RaxImg& picture, const CardSettings& settings,
                                           CardResult& result, vl::rect2<int> roi) {
  RaxImg view{};
  // Fails when the region is not wholly inside the picture.
  int rc = GetRaxImageRegion(&view, &picture, roi.x, roi.y, roi.width, roi.height);
  if (rc < 0) return rc;
  try {
    rc = ProcessFrame(view, settings, result);
  } catch (const std::exception&) {
    rc = INTERNAL_ERROR;
  }
  if (rc < 0) return rc;
  // Applied only on success; a failing frame leaves result's quadrangles in the region's
  // coordinates.
  for (vl::quad2<int>* quad :
       {&result.card_quad, &result.number_quad, &result.expiry_quad, &result.name_quad})
    ShiftQuad(*quad, roi.x, roi.y);
  return NO_ERRORS;
}

int IndentCardSession::ProcessFrame(const RaxImg& picture, const CardSettings& settings,
                                    CardResult& result) {
  // Cleared first, so a frame that fails early returns with result emptied.
  result.Clear();
  vl::pnt2<int32_t> corners[4];
  int rc = vl::refinder::GetRefinderQuadrangleAndScore(&picture, refinder_config_, corners,
                                                       result.card_score, result.card_found);
  if (rc < 0) return rc;
  result.card_quad = vl::quad2<int>(corners[0], corners[1], corners[2], corners[3]);
  CardRecognitionContext context;
  // A degenerate quadrangle maps no card: the frame ends before anything
  // reads from undefined coefficients.
  rc = WarpCoefficients(context.warp_coeffs, result.card_quad, core_);
  if (rc < 0) return rc;

  RaxImg grey_image{};
  RaxImgGuard grey_guard(&grey_image);
  const RaxImg* grey = &picture;
  // Pictures of two or more channels are averaged into one, and grey_image owns the result; a
  // one-channel picture is used as is.
  if (picture.channels >= 2) {
    rc = CloneDimensionedRaxImagePrototype(&grey_image, &picture, 1);
    if (rc < 0) return rc;
    rc = ReduceImageChannels(&grey_image, &picture, OP_AVE);
    if (rc < 0) return rc;
    grey = &grey_image;
  }

  // A failed selection leaves the default: not turned, printed form.
  CardTypeSelection selection;
  // The status is ignored, and the default selection stands when this fails.
  selector_.Select(selection, *grey, context.warp_coeffs, nullptr);
  result.embossed = selection.kind == 0;
  if (selection.turned) {
    // The quadrangle is turned and the coefficients are recomputed, so the core reads the card
    // upright.
    TurnQuadHalfway(result.card_quad);
    rc = WarpCoefficients(context.warp_coeffs, result.card_quad, core_);
    if (rc < 0) return rc;
  }
  // A found card starts from fresh confidences; otherwise they are halved.
  if (result.card_found)
    result.ResetConfidences();
  else
    result.ScaleConfidences(0.5);

  rc = core_.Process(*grey, settings, result, context);
  if (rc < 0) return rc;

  EvaluateCardAcceptance(result);
  // Counted before UpdateHistory, which uses frame_count_ - 1 as the ring index.
  ++frame_count_;
  result.number.SortVariantsByCode();
  // Keeps the pattern of highest confidence seen. An empty best is always replaced, and on equal
  // confidence the earlier pattern stays.
  if (best_number_pattern_.pattern.empty() ||
      result.number_confidence > best_number_pattern_.confidence)
    best_number_pattern_ = {result.number_confidence, result.number_pattern};
  if (best_expiry_pattern_.pattern.empty() ||
      result.expiry_confidence > best_expiry_pattern_.confidence)
    best_expiry_pattern_ = {result.expiry_confidence, result.expiry_pattern};
  UpdateHistory(result);

  // From here on, result carries the integrated texts rather than this frame's readings.
  result.number = number_integrator_.GetResult().text;
  result.expiry = expiry_integrator_.GetResult().text;
  result.name = name_integrator_.GetResult().text;
  result.number.NormalizeVariants();
  result.expiry.NormalizeVariants();
  result.name.NormalizeVariants();
  result.number_pattern = best_number_pattern_.pattern;
  result.expiry_pattern = best_expiry_pattern_.pattern;
  HighlightCardFields(settings, result, expdate_highlighter_, number_highlighter_,
                      name_highlighter_);
  ApplyCardPatterns(result);
  // Judged again, now on the integrated and highlighted fields.
  EvaluateCardAcceptance(result);
  if (settings.postprocess_number)
    PostprocessCardField(result.number, kCardNumber, &result.number_pattern, nullptr);
  if (settings.postprocess_expiry_date)
    PostprocessCardField(result.expiry, kCardExpiry, &result.expiry_pattern, nullptr);
  if (settings.postprocess_name) {
    const DictionaryPair dictionaries{&name_dict_, &surname_dict_};
    PostprocessCardField(result.name, kCardName, nullptr, &dictionaries);
  }
  DecideCardAcceptance(result, number_required_, expdate_required_, name_required_);
  // Stored only at the end of a successful frame.
  last_result_ = result;
  return NO_ERRORS;
}

void IndentCardSession::UpdateHistory(const CardResult& result) {
  const auto add = [this](const CardResult& r) {
    number_integrator_.AddString(r.number, r.number_confidence);
    expiry_integrator_.AddString(r.expiry, r.expiry_confidence);
    name_integrator_.AddString(r.name, r.name_confidence);
  };
  // Until the ring holds history_capacity_ entries, a frame is appended and added to the
  // integrators without a rebuild.
  if (history_.size() < history_capacity_) {
    history_.push_back(result);
    add(result);
    return;
  }
  // Overwrites the oldest slot. For example, frame 5 with capacity 4 writes slot (5 - 1) % 4 = 0,
  // the first frame's.
  CardResult& oldest = history_[(frame_count_ - 1) % history_capacity_];
  oldest.Clear();
  oldest = result;
  // The integrators are reset and fed every stored frame again, so they cover only the ring's
  // frames, in storage order.
  number_integrator_.Reset();
  expiry_integrator_.Reset();
  name_integrator_.Reset();
  for (const CardResult& r : history_) add(r);
}

void IndentCardSession::WipeStream() {
  last_result_.Clear();
  // Each entry is cleared before the vector is emptied.
  for (CardResult& entry : history_) entry.Clear();
  history_.clear();
  number_integrator_.Reset();
  expiry_integrator_.Reset();
  name_integrator_.Reset();
  best_number_pattern_ = ScoredPattern();
  best_expiry_pattern_ = ScoredPattern();
}

// Unlike WipeStream alone, this also zeroes the counter that indexes the ring.
void IndentCardSession::Reset() {
  frame_count_ = 0;
  WipeStream();
}

}  // namespace cardreader
}  // namespace vl
