// The generic document recogniser as a whole: the engine built once from its
// configuration file, the resources it shares with its sessions (documents,
// template-finder engine, data recogniser, image retriever) and the
// recognition session that follows one stream of snapshots of a document.
//
// Engine configuration file (JSON; paths relative to its folder, through the
// same loader, so a zip bundle works like a folder; other keys ignored):
//   "documents"        string, required   the documents file
//   "tplfinder"        string, required   the template finder's file
//   "data_recognizer"  object, optional   the data recogniser's settings
//   "image_retriever"  object, optional   "photo_detector": string, the photo
//                                          detector's settings file
//
// Session options (strings; on only for exactly "true"), with the engine's
// defaults:
//   "extractFieldImages"    "false"  field images in the result
//   "extractPhoto"          "true"   the image retriever looks for the face of
//                                    a "photo" field (absent also counts as on)
//   "extractTemplateImages" "false"  the best warped picture of each matched
//                                    template in the result
//
// Errors:
//   construction: the loader's, the JSON parser's std::invalid_argument, "node
//     not a string" for a missing "documents", "tplfinder" or
//     "photo_detector", and the errors of the documents file, the template
//     finder, the data recogniser and the image retriever
//   std::runtime_error "Unsupported document type"  a session enabled for a
//     type the documents file does not describe
//   ProcessSnapshot: the template finder's errors unchanged;
//     std::runtime_error "Unsupported workflow type \"" + name + "\"",
//     "Call to uninitialized Data Recognizer workflow", "Call to
//     uninitialized Image Retriever workflow"; std::out_of_range of the
//     document lookups; the errors of the region extractor, the data
//     recogniser and the image retriever unchanged; the call-check errors of
//     the image library and of the image retriever's statuses (a zone with
//     other than one field, a failing photo detector).
//   A failed snapshot keeps what it did before the failure; the session stays
//   usable.
//
// Snapshots: the first group of the template finder's answer that holds
// records gives the matches. A record whose quadrangle cannot carry its
// template (not convex and clockwise) is no match for that frame; a frame
// left without matches is rejected. Matches and field quadrangles are
// reported in snapshot pixels, whatever the region of interest.
//
// Threads: a session holds its recursive mutex for the whole of
// ProcessSnapshot and Reset, also while the template finder, the line
// segmentators and the MRZ engine wait on their parallel tasks. That is safe
// only because none of their tasks takes a session's lock (the MRZ engine
// waits on its own arena under its own lock in the same way). Reporter
// callbacks run inside the lock and must not call back into the session. The
// shared resources have no lock and the image retriever keeps per-session
// state, so the sessions of one engine must not work at the same time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "docrec/data_recognizer.h"
#include "docrec/document_model.h"
#include "docrec/image_retriever.h"
#include "docrec/recognition_result.h"
#include "docrec/recognizer_settings.h"
#include "docrec/roi_extractor.h"
#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "tplfinder/tplfinder.h"

namespace zorvek_internal {

// Everything of an engine that does not change while documents are read.
// Members are declared so that they die in the order image retriever, data
// recogniser, documents, template finder.
struct ZorvekCommonResources {
  // `config` names the engine configuration file, `root` its parsed root.
  ZorvekCommonResources(const vl::utils::FilePath& config, const vl::yajl::Node& root);
  ZorvekCommonResources(const ZorvekCommonResources&) = delete;
  ZorvekCommonResources& operator=(const ZorvekCommonResources&) = delete;

  std::unique_ptr<vl::tplfinder::TplFinderEngineInteface> tplfinder_;
  DocumentCollection documents_;
  std::unique_ptr<DataRecognizer> data_recognizer_;  // null without "data_recognizer"
  std::unique_ptr<ImageRetriever> image_retriever_;  // null without "image_retriever"
};

class ZorvekRecognizerSession {
 public:
  virtual ~ZorvekRecognizerSession() = default;
  // Reads the region `roi` (x, y, width, height) of `snapshot` (still the
  // caller's) and returns a copy of the result accumulated since the last
  // Reset.
  virtual RecognitionResult ProcessSnapshot(const RaxImg* snapshot,
                                            const vl::rect2<int>& roi) = 0;
  // Starts a new stream: the accumulated result and all per-stream state go.
  virtual void Reset() = 0;
};

class ZorvekRecognizerEngine {
 public:
  // Reads the configuration file and builds the shared resources.
  explicit ZorvekRecognizerEngine(const vl::utils::FilePath& config);
  virtual ~ZorvekRecognizerEngine() = default;
  ZorvekRecognizerEngine(const ZorvekRecognizerEngine&) = delete;
  ZorvekRecognizerEngine& operator=(const ZorvekRecognizerEngine&) = delete;

  // Every document type of the documents file (key order) and the three
  // default options. A host copies them and changes the copy.
  const RecognizerSessionSettings& GetDefaultSettings() const { return default_settings_; }

  // A new session sharing the engine's resources, which it keeps alive
  // after the engine is gone. `reporter` may be null; it is not owned and
  // must outlive the session. Creating a session restarts the shared image
  // retriever for it.
  std::unique_ptr<ZorvekRecognizerSession> CreateSession(const RecognizerSessionSettings& settings,
                                                         ResultReporterInterface* reporter) const;

  // The shared resources, for hosts and tests that inspect them.
  const std::shared_ptr<ZorvekCommonResources>& GetResources() const { return resources_; }

 private:
  RecognizerSessionSettings default_settings_;
  std::shared_ptr<ZorvekCommonResources> resources_;
};

class ZorvekRecognizerConcreteSession : public ZorvekRecognizerSession {
 public:
  // Builds the template-finder session for the templates of the enabled
  // types (a type enabled twice names its templates twice), then resets.
  ZorvekRecognizerConcreteSession(const RecognizerSessionSettings& settings,
                                  ResultReporterInterface* reporter,
                                  std::shared_ptr<ZorvekCommonResources> resources);
  // Empties the image retriever when this session was the last to start it,
  // so the pictures it kept do not outlive it.
  ~ZorvekRecognizerConcreteSession() override;

  RecognitionResult ProcessSnapshot(const RaxImg* snapshot, const vl::rect2<int>& roi) override;
  void Reset() override;

  // Adds every field quadrangle of the data-recogniser session's result,
  // moved by `offset` (from the cropped picture to the snapshot), to
  // `segmentation`; a name already there keeps its first quadrangle.
  static void AppendSegmentation(SegmentationResult& segmentation,
                                 DataRecognizerConcreteSession& session,
                                 const vl::pnt2<double>& offset);
  // The image retriever's pictures into the result's image fields.
  void FillRetrievedImages();
  // The string and image fields of the session's result into the result.
  void FillDataRecognizerFields(DataRecognizerConcreteSession& session);
  // Every expected name present as a string or image field, at least one
  // string field, and every string field terminal.
  bool IsTerminal(const std::vector<std::string>& expected_fields) const;

 private:
  struct Match;

  void ProcessMatch(const Match& match, const RaxImg* rgb_image,
                    const vl::pnt2<double>& offset, SegmentationResult& segmentation);
  void ProcessDataZone(const Match& match, const std::string& zone_name, const DocumentZone& zone,
                       const std::vector<ImageSize>& zone_sizes, const RaxImg* rgb_image,
                       const vl::pnt2<double>& offset, SegmentationResult& segmentation);
  void ProcessImageZone(const Match& match, const std::string& zone_name,
                        const std::unique_ptr<DocumentZone>& zone,
                        const std::vector<ImageSize>& zone_sizes, const RaxImg* rgb_image);
  void KeepTemplateImage(const Match& match, const RaxImg* rgb_image);
  // The document type with the most data-recogniser zones, the first in
  // name order on a tie; "" when there is none or every count is 0.
  std::string BestDocumentType() const;

  std::recursive_mutex critical_section_;
  RecognizerSessionSettings settings_;
  ResultReporterInterface* reporter_;
  // Held before everything that refers into it (the data-recogniser sessions
  // refer to the data recogniser), so it dies last.
  std::shared_ptr<ZorvekCommonResources> resources_;
  std::unique_ptr<RecognitionResult> result_;
  std::unique_ptr<vl::tplfinder::TplFinderSession> tplfinder_session_;
  std::map<std::string, std::unique_ptr<DataRecognizerConcreteSession>> data_recognizer_sessions_;
  std::map<std::string, int> zone_counters_;
  std::map<std::string, std::map<std::string, std::unique_ptr<BestImageHolder>>> template_images_;
};

}  // namespace zorvek_internal
