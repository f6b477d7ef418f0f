/*
 * Turns each snapshot into an updated RecognitionResult by cropping it to the region of interest
 * and reducing it to three channels. The template finder's first non-empty group of records
 * becomes the matches. Each match's zones go either to a per-document-type data-recogniser session
 * or to the shared image retriever, while per-template best pictures and per-type zone counters
 * build up over the stream. After every snapshot the result's fields are cleared and rebuilt from
 * those accumulators, using the data-recogniser session of the type with the most zones.
 * ProcessSnapshot and Reset run under the session's recursive mutex, and Reset must run before the
 * first snapshot, which the constructor ensures.
 */
#include "docrec/recognizer_engine.h"

#include <algorithm>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "foundation/rax_err.h"
#include "image/core/layout.h"
#include "image/core/simple_image.h"

namespace zorvek_internal {
namespace {

// Below this a zone's reading counts as failed and its next band is tried.
constexpr double kNoConfidence = 1e-8;

}  // namespace

// ---------------------------------------------------------------------------
// Resources and engine.

ZorvekCommonResources::ZorvekCommonResources(const vl::utils::FilePath& config,
                                             const vl::yajl::Node& root) {
  // Every path in the configuration is joined to the configuration file's own folder, so relative
  // names resolve next to it.
  const vl::utils::FilePath folder = config.GetParent();
  LoadDocumentCollection(documents_, vl::utils::JoinFilePath(folder, root["documents"].GetString()));
  tplfinder_ = vl::tplfinder::CreateTplFinderEngine(
      vl::utils::JoinFilePath(folder, root["tplfinder"].GetString()));
  // Both workflows are optional; a missing key leaves the pointer null, and a zone that needs that
  // workflow then throws in ProcessDataZone or ProcessImageZone.
  if (root.HasChild("data_recognizer"))
    data_recognizer_ = std::make_unique<DataRecognizer>(root["data_recognizer"], folder);
  if (root.HasChild("image_retriever")) {
    image_retriever_ = std::make_unique<ImageRetriever>(vl::utils::JoinFilePath(
        folder, root["image_retriever"]["photo_detector"].GetString()));
  }
}

ZorvekRecognizerEngine::ZorvekRecognizerEngine(const vl::utils::FilePath& config) {
  vl::yajl::Document json;
  json.Parse(config.GetTextFileContent());
  resources_ = std::make_shared<ZorvekCommonResources>(config, json.GetRoot());
  // By default a session enables every type the documents file describes.
  default_settings_.enabled_document_types = resources_->documents_.GetDocumentTypes();
  default_settings_.options = {{"extractFieldImages", "false"},
                               {"extractPhoto", "true"},
                               {"extractTemplateImages", "false"}};
}

std::unique_ptr<ZorvekRecognizerSession> ZorvekRecognizerEngine::CreateSession(
    const RecognizerSessionSettings& settings, ResultReporterInterface* reporter) const {
  return std::make_unique<ZorvekRecognizerConcreteSession>(settings, reporter, resources_);
}

// ---------------------------------------------------------------------------
// Session.

// One accepted record of the template finder with what the snapshot needs of
// it. Quadrangles are those of the cropped picture.
struct ZorvekRecognizerConcreteSession::Match {
  // Points into the finder's results local to ProcessSnapshot, so a Match is valid only during
  // that call; `tpl` likewise points at a template owned by `document`.
  const FindQuadResult* found;
  std::string document_type;
  const Document* document;
  const std::unique_ptr<DocumentTemplate>* tpl;
  std::unique_ptr<RoiExtractor> extractor;
  double score;
};

ZorvekRecognizerConcreteSession::ZorvekRecognizerConcreteSession(
    const RecognizerSessionSettings& settings, ResultReporterInterface* reporter,
    std::shared_ptr<ZorvekCommonResources> resources)
    : settings_(settings), reporter_(reporter), resources_(std::move(resources)) {
  // std::binary_search below needs this list sorted; the engine header states GetDocumentTypes
  // returns key order.
  const std::vector<std::string> known = resources_->documents_.GetDocumentTypes();
  std::vector<std::string> template_names;
  for (const std::string& type : settings_.enabled_document_types) {
    if (!std::binary_search(known.begin(), known.end(), type))
      throw std::runtime_error("Unsupported document type");
    const std::vector<std::string> names =
        resources_->documents_.GetDocument(type)->GetTemplateNames();
    template_names.insert(template_names.end(), names.begin(), names.end());
  }
  tplfinder_session_ = resources_->tplfinder_->CreateSession(template_names);
  // Reset creates the first result and restarts the shared image retriever for this session, so
  // ProcessSnapshot never sees a null result_.
  Reset();
}

ZorvekRecognizerConcreteSession::~ZorvekRecognizerConcreteSession() {
  std::unique_lock<std::recursive_mutex> lock(critical_section_);
  ImageRetriever* retriever = resources_->image_retriever_.get();
  // Reset marks the retriever with its latest owner, so a session created later has taken it over
  // and this one leaves it running.
  if (retriever && retriever->GetSessionOwner() == this) retriever->TerminateSession();
}

void ZorvekRecognizerConcreteSession::Reset() {
  std::unique_lock<std::recursive_mutex> lock(critical_section_);
  result_ = std::make_unique<RecognitionResult>();
  if (tplfinder_session_) tplfinder_session_->Reset();
  data_recognizer_sessions_.clear();
  zone_counters_.clear();
  template_images_.clear();
  if (resources_->image_retriever_) {
    // Terminating before initialising drops whatever the previous owner left in the retriever.
    RAX_CHECK(resources_->image_retriever_->TerminateSession());
    RAX_CHECK(resources_->image_retriever_->InitializeSession(settings_));
    resources_->image_retriever_->SetSessionOwner(this);
  }
}

RecognitionResult ZorvekRecognizerConcreteSession::ProcessSnapshot(const RaxImg* snapshot,
                                                                   const vl::rect2<int>& roi) {
  std::unique_lock<std::recursive_mutex> lock(critical_section_);
  utils::GuardedRaxImgList raximg_gc;

  RaxImg cropped_image = RaxImg();
  RAX_CHECK(GetRaxImageRegion( &cropped_image, snapshot, roi.x, roi.y, roi.width, roi.height));
  RaxImg rgb_image = cropped_image;
  // A picture with other than 4 channels is used as cropped; only a 4-channel crop gets a new
  // 3-channel image, freed by raximg_gc.
  if (cropped_image.channels == 4) {
    // The fourth channel is dropped and the order kept, so a 3- and a
    // 4-channel copy of one picture read alike.
    rgb_image = RaxImg();
    RAX_CHECK(CloneDimensionedRaxImagePrototype( &rgb_image, &cropped_image, 3));
    RAX_CHECK(raximg_gc.PushRaxImg(rgb_image));
    const int32_t ch_dst[3] = {0, 1, 2};
    const int32_t ch_src[3] = {0, 1, 2};
    RAX_CHECK(CopyRaxImageChannels( &rgb_image, &cropped_image, ch_dst, ch_src, 3));
  }

  vl::tplfinder::TplFinderResults found;
  tplfinder_session_->Process(found, &rgb_image);

  // The first group that holds anything gives the matches. A match whose
  // quadrangle cannot carry a template (not convex and clockwise) is no
  // match for this frame.
  std::vector<Match> matches;
  // The break at the end stops after the first non-empty group, even when all its records are
  // skipped below; later groups are never tried and the frame is then rejected.
  for (const std::vector<FindQuadResult>& group : found) {
    if (group.empty()) continue;
    for (const FindQuadResult& record : group) {
      Match match;
      match.found = &record;
      match.document_type = resources_->documents_.GetDocumentType(record.doc_type);
      match.document = resources_->documents_.GetDocument(match.document_type).get();
      match.tpl = &match.document->GetTemplate(record.doc_type);
      // For example, a type score of 0.9 and a quad score of 0.5 give 0.45; this product also
      // ranks the template pictures kept by KeepTemplateImage.
      match.score = record.type_score * record.quad_score;
      try {
        match.extractor =
            std::make_unique<RoiExtractor>(*match.tpl, record, rgb_image.width, rgb_image.height);
      } catch (const std::runtime_error& e) {
        // Only the collinear-points error skips the record; any other runtime_error from
        // RoiExtractor propagates out of ProcessSnapshot.
        if (std::string(e.what()) != "3 points lie on one line") throw;
        continue;
      }
      matches.push_back(std::move(match));
    }
    break;
  }
  if (matches.empty()) {
    if (reporter_) reporter_->SnapshotRejected();
    // A rejected frame still returns the accumulated result, unchanged.
    return *result_;
  }

  // The finder saw the cropped picture; reported quadrangles are in
  // snapshot pixels.
  const vl::pnt2<double> offset(roi.x, roi.y);
  std::vector<MatchResult> match_results;
  for (const Match& match : matches) {
    MatchResult m;
    m.score = match.score;
    m.template_type = match.found->doc_type;
    // For example, a corner at (10, 20) in the crop with roi.x = 100 and roi.y = 50 is reported as
    // (110, 70).
    for (int i = 0; i < 4; ++i) {
      m.quadrangle[i] = vl::pnt2<double>(match.found->quad[i].x + offset.x,
                                         match.found->quad[i].y + offset.y);
    }
    match_results.push_back(m);
  }
  result_->SetMatchResults(match_results);
  if (reporter_) reporter_->DocumentMatched(match_results);

  const std::string& first_type = matches.front().document_type;
  // The type is set only when every match names the same non-empty type; with types "a" and "b"
  // the result keeps whatever type an earlier snapshot set.
  bool one_type = !first_type.empty();
  for (const Match& match : matches) one_type = one_type && match.document_type == first_type;
  if (one_type) result_->SetDocumentType(first_type);

  std::vector<SegmentationResult> segmentations;
  for (const Match& match : matches) {
    segmentations.emplace_back();
    ProcessMatch(match, &rgb_image, offset, segmentations.back());
  }
  result_->SetSegmentationResults(segmentations);
  if (reporter_) reporter_->DocumentSegmented(segmentations);

  // Fields are rebuilt from the stream's accumulators, so fields of a type that is no longer the
  // best drop out of the result.
  result_->ClearFields();
  // Retrieved images go in first, so a data-recogniser image field of the same name, copied at
  // 342, overwrites them.
  FillRetrievedImages();
  std::vector<std::string> expected_fields;
  const std::string best_type = BestDocumentType();
  const auto session = data_recognizer_sessions_.find(best_type);
  // Zones read this snapshot for other types still add their quadrangles to the segmentation, but
  // only the best type's session supplies fields and expected names.
  if (!best_type.empty() && session != data_recognizer_sessions_.end()) {
    FillDataRecognizerFields(*session->second);
    expected_fields = resources_->documents_.GetDocument(best_type)->GetExpectedFields();
    result_->SetDocumentType(best_type);
  }
  if (settings_.IsOptionSet("extractTemplateImages")) {
    // Looked up by the result's current type, which may come from an earlier snapshot; if no type
    // has ever been set, the lookup is by the empty name.
    const auto images = template_images_.find(result_->GetDocumentType());
    if (images != template_images_.end()) {
      // Each picture is stored as an image field named after its template.
      for (const auto& held : images->second) result_->SetImageField(held.first, held.second->Get());
    }
  }

  // With no best type, expected_fields stays empty but no string fields exist after ClearFields,
  // so the result is not terminal.
  const bool terminal = IsTerminal(expected_fields);
  result_->SetIsTerminal(terminal);
  if (reporter_) reporter_->SnapshotProcessed(*result_, terminal, terminal);
  // Returns a copy; later snapshots do not change what the caller holds.
  return *result_;
}

void ZorvekRecognizerConcreteSession::ProcessMatch(const Match& match, const RaxImg* rgb_image,
                                                   const vl::pnt2<double>& offset,
                                                   SegmentationResult& segmentation) {
  // The template picture is kept for every match, before its zones are read.
  if (settings_.IsOptionSet("extractTemplateImages")) KeepTemplateImage(match, rgb_image);
  const std::unique_ptr<DocumentTemplate>& tpl = *match.tpl;
  for (const std::string& zone_name : tpl->GetZoneNames()) {
    const std::vector<ImageSize> zone_sizes = match.extractor->ZoneSizes(zone_name);
    // A zone for which the extractor gives no band sizes is skipped for this match.
    if (zone_sizes.empty()) continue;
    const std::unique_ptr<DocumentZone>& zone = tpl->GetZone(zone_name);
    const std::string& workflow = zone->GetWorkflow();
    if (workflow == "data_recognizer") {
      ProcessDataZone(match, zone_name, *zone, zone_sizes, rgb_image, offset, segmentation);
    } else if (workflow == "image_retriever") {
      ProcessImageZone(match, zone_name, zone, zone_sizes, rgb_image);
    } else {
      // Zones already processed for this snapshot keep their effects when this throws.
      throw std::runtime_error("Unsupported workflow type \"" + workflow + "\"");
    }
  }
}

void ZorvekRecognizerConcreteSession::KeepTemplateImage(const Match& match,
                                                        const RaxImg* rgb_image) {
  std::map<std::string, std::unique_ptr<BestImageHolder>>& holders =
      template_images_[match.document_type];
  const std::unique_ptr<DocumentTemplate>& tpl = *match.tpl;
  if (tpl->GetSize().width <= 0 || tpl->GetSize().height <= 0) return;
  std::unique_ptr<BestImageHolder>& holder = holders[match.found->doc_type];
  if (!holder) holder = std::make_unique<BestImageHolder>();
  RaxImg tpl_image = RaxImg();
  RaxImgGuard tpl_image_guard(&tpl_image);
  // The buffer is shaped like the snapshot but sized to the template; FullImage then fills it from
  // the matched quadrangle.
  RAX_CHECK_TEXT(CloneResizedRaxImagePrototype(&tpl_image, rgb_image, tpl->GetSize().width,
                                               tpl->GetSize().height),
                 "CloneResizedRaxImagePrototype( &tpl_image, &rgb_image, tpl->GetSize().width, "
                 "tpl->GetSize().height)");
  match.extractor->FullImage(&tpl_image, rgb_image);
  ImageField record(match.found->doc_type, vl::utils::SimpleImage(tpl_image));
  record.accepted = true;
  record.terminal = true;
  record.confidence = match.score;
  // Equal scores replace, so of equally scored frames the latest picture is held.
  holder->Update(record, match.score);
}

void ZorvekRecognizerConcreteSession::ProcessDataZone(const Match& match,
                                                      const std::string& zone_name,
                                                      const DocumentZone& zone,
                                                      const std::vector<ImageSize>& zone_sizes,
                                                      const RaxImg* rgb_image,
                                                      const vl::pnt2<double>& offset,
                                                      SegmentationResult& segmentation) {
  if (!resources_->data_recognizer_)
    throw std::runtime_error("Call to uninitialized Data Recognizer workflow");
  RaxImg zone_image = RaxImg();
  RaxImgGuard zone_image_guard(&zone_image);
  RAX_CHECK_TEXT(CloneResizedRaxImagePrototype(&zone_image, rgb_image, zone_sizes[0].width,
                                               zone_sizes[0].height),
                 "CloneResizedRaxImagePrototype( &zone_image, &rgb_image, zone_sizes[0].width, "
                 "zone_sizes[0].height)");
  // Band 0 is always read first; further bands are tried only on failure.
  match.extractor->ZoneImage(&zone_image, zone_name, rgb_image, 0);
  const vl::geo::ProjectiveTransform transform =
      match.extractor->BandTransform(&zone_image, zone_name, rgb_image, 0);

  std::unique_ptr<DataRecognizerConcreteSession>& session =
      data_recognizer_sessions_[match.document_type];
  // The first data zone of a type in the stream creates its session and starts its counter, which
  // then counts every data zone read for that type.
  if (!session) {
    session = resources_->data_recognizer_->CreateSession(settings_);
    zone_counters_[match.document_type] = 0;
  }
  ++zone_counters_[match.document_type];

  const PostprocessingGroups& groups = match.document->GetPostprocessingGroups();
  vl::ocr::ConfidenceInfo confidence;
  session->ProcessZone(zone, &zone_image, confidence, transform, groups);
  // For example, with three bands and a band-0 confidence of 0, band 1 is read; if its confidence
  // is at least kNoConfidence, band 2 is not tried.
  for (size_t band_index = 1;
       confidence.GetConfidence() < kNoConfidence && band_index < zone_sizes.size(); ++band_index) {
    // The confidence is replaced before each retry, so the loop ends after this band unless
    // ProcessZone leaves a value below kNoConfidence.
    confidence = vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry("", "", 0.8, 0.8));
    RaxImg fallback_zone_image = RaxImg();
    RaxImgGuard fallback_guard(&fallback_zone_image);
    RAX_CHECK_TEXT(CloneResizedRaxImagePrototype(&fallback_zone_image, rgb_image,
                                                 zone_sizes[band_index].width,
                                                 zone_sizes[band_index].height),
                   "CloneResizedRaxImagePrototype(&fallback_zone_image, &rgb_image, "
                   "zone_sizes[band_index].width, zone_sizes[band_index].height)");
    const int band = static_cast<int>(band_index);
    match.extractor->ZoneImage(&fallback_zone_image, zone_name, rgb_image, band);
    const vl::geo::ProjectiveTransform band_transform =
        match.extractor->BandTransform(&fallback_zone_image, zone_name, rgb_image, band);
    session->ProcessZone(zone, &fallback_zone_image, confidence, band_transform, groups);
  }
  // This adds the quadrangles of everything the session holds, not just this zone; emplace keeps
  // the first quadrangle of each name.
  AppendSegmentation(segmentation, *session, offset);
}

void ZorvekRecognizerConcreteSession::ProcessImageZone(const Match& match,
                                                       const std::string& zone_name,
                                                       const std::unique_ptr<DocumentZone>& zone,
                                                       const std::vector<ImageSize>& zone_sizes,
                                                       const RaxImg* rgb_image) {
  if (!resources_->image_retriever_)
    throw std::runtime_error("Call to uninitialized Image Retriever workflow");
  RaxImg rgb_zone_image = RaxImg();
  RaxImgGuard rgb_zone_image_guard(&rgb_zone_image);
  RAX_CHECK_TEXT(CloneResizedRaxImagePrototype(&rgb_zone_image, rgb_image, zone_sizes[0].width,
                                               zone_sizes[0].height),
                 "CloneResizedRaxImagePrototype( &rgb_zone_image, &rgb_image, zone_sizes[0].width, "
                 "zone_sizes[0].height)");
  match.extractor->ZoneImage(&rgb_zone_image, zone_name, rgb_image, 0);
  // Only this workflow's call uses the zone's unique_ptr rather than the zone itself.
  const int status = resources_->image_retriever_->ProcessZone(zone, &rgb_zone_image);
  // A failed measurement and a picture too small for the photo detector to
  // scale (it answers BAD_ARGS) only mean that nothing was kept this time.
  if (status != ImageRetriever::kMeasurementFailed && status != BAD_ARGS)
    RAX_CHECK_TEXT(status, "resources_->image_retriever_->ProcessZone(zone, rgb_zone_image)");
}

void ZorvekRecognizerConcreteSession::AppendSegmentation(SegmentationResult& segmentation,
                                                         DataRecognizerConcreteSession& session,
                                                         const vl::pnt2<double>& offset) {
  // The session's whole accumulated result is copied each time, once per data zone of the
  // snapshot.
  const RecognitionResult result = session.GetResult();
  for (const SegmentationResult& found : result.GetSegmentationResults()) {
    for (const auto& field : found) {
      vl::quad2<double> quad = field.second;
      // Same crop-to-snapshot shift as the match quadrangles in ProcessSnapshot.
      for (int i = 0; i < 4; ++i) quad[i] = vl::pnt2<double>(quad[i].x + offset.x, quad[i].y + offset.y);
      segmentation.emplace(field.first, quad);
    }
  }
}

void ZorvekRecognizerConcreteSession::FillRetrievedImages() {
  if (!resources_->image_retriever_) return;
  std::vector<ImageField> fields;
  resources_->image_retriever_->GetImageFields(fields);
  // Keyed by the record's own name, which SetImageField copies without checking.
  for (const ImageField& field : fields) result_->SetImageField(field.name, field);
}

void ZorvekRecognizerConcreteSession::FillDataRecognizerFields(
    DataRecognizerConcreteSession& session) {
  const RecognitionResult found = session.GetResult();
  // String fields come only from the data recogniser, so they decide IsTerminal.
  for (const auto& field : found.GetStringFields()) result_->SetStringField(field.first, field.second);
  for (const auto& field : found.GetImageFields()) result_->SetImageField(field.first, field.second);
}

bool ZorvekRecognizerConcreteSession::IsTerminal(
    const std::vector<std::string>& expected_fields) const {
  for (const std::string& name : expected_fields) {
    // An expected name counts as present if it exists as either a string field or an image field.
    if (!result_->HasStringField(name) && !result_->HasImageField(name)) return false;
  }
  const RecognitionResult::StringFieldMap& fields = result_->GetStringFields();
  // Checked after the expected names, so an empty expected list alone never makes the result
  // terminal.
  if (fields.empty()) return false;
  for (const auto& field : fields) {
    if (!field.second.terminal) return false;
  }
  return true;
}

std::string ZorvekRecognizerConcreteSession::BestDocumentType() const {
  std::string best;
  int best_count = 0;
  for (const auto& counter : zone_counters_) {
    // The strict comparison keeps the first type in key order on a tie: with {"a": 2, "b": 2} the
    // answer is "a".
    if (counter.second > best_count) {
      best = counter.first;
      best_count = counter.second;
    }
  }
  return best;
}

}  // namespace zorvek_internal
