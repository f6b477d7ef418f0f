// The data recogniser: reads the text of document zones whose workflow is
// "data_recognizer". Built once per engine from the "data_recognizer" node
// of the engine configuration; it owns every component that zones and
// fields name and hands out one session per document type of a recognition
// session.
//
// Configuration node, read in this order (the first failure ends it):
//   "zone_defaults", "field_defaults"   optional objects of texts: defaults of
//                                       the zone and field workflow arguments
//   "vert_sgm", "ocr_engines", "line_sgm", "field_integs",
//   "field_postprocessors"              required objects, name -> component
//                                       file (relative to the folder)
//   "field_highlighters", "deshearer"   optional objects of the same form
//   "mrz_recognizer"                    optional: "config_path" (the MRZ engine
//                                       configuration, ".json" or ".zip", relative
//                                       to the folder), "mrz_doctypes" (texts:
//                                       "mrp", "td1", "td2", "mrvrus"; at least
//                                       one of them), "roi_extracting" (bool)
// Each component file is {"type": ..., "settings": {...}}, created through
// its family's registry (vertical and line segmentators, OCR engines,
// rejecting integrators, post-processors, highlighters, deshearers).
//
// Workflow arguments (texts; "own" ones have no default):
//   zone   "type" ("common" or "mrz"), "vertsgm"
//   field  "zoom" (a decimal number), "deshearer", "linesgm", "ocr_engine",
//          "highlighter" (read only when highlighters are configured),
//          "postprocessor", "integrator" (read on the field's first
//          integration of a session), own "length" (every maximal run of
//          digits is one allowed cell count), own "postprocessing_group",
//          own "source" (MRZ fields)
//
// Errors (besides those of the JSON node, the file loader, the registries
// and the components, which pass unchanged):
//   std::out_of_range "invalid map<K, T> key"   an argument in neither the
//        owner nor the defaults; a component, group or post-processor name
//        not configured
//   std::invalid_argument "DataRecognizer workflow : invalid zone passed (with workflow " + w + ")"
//   std::invalid_argument "zone_image RaxImg is invalid"
//   std::invalid_argument "DataRecognizer workflow: unknown zone type " + type
//   std::runtime_error "Vertical segmentator '" + name, "OcrEngine '" + name + "' not found"
//   std::runtime_error "Failed to get field image region", "Failed to get symbol image",
//        "Failed to allocate grayscale field image", "Failed to grayscale field image",
//        "Failed to allocate scaled field image", "Failed to scale field image",
//        "Failed to clone raximg prototype", "Failed to skew image", "Failed to copy image"
//   std::invalid_argument "invalid stod argument", std::out_of_range
//        "stod argument out of range"            a "zoom" that is no number
//   std::runtime_error "DataRecognizer: Calling ProcessMRZ without MRZ engine initialized",
//        "Failed to process MRZ image: " + message, "Bad MRZ source: " + source,
//        "Failed to reset MrzRecognizer: " + message (a session taking the engine)
//   std::runtime_error "Unknown MRZ configuration format (" + path + ")",
//        "Mrz recognizer session configuration: at least one mrz_doctype should be
//        enabled", "Failed to configure MRZ recognizer: " + message
//   the call-check errors of cloning and rotating the zone image.
//
// Threads: the tables are shared by every session without a lock, and a
// vertical segmentator keeps the layout of its last zone, so only one
// session of a recogniser may process zones at a time (the recognition
// session calls in under its own lock, one session of an engine at a time).
// The MRZ engine is the exception: every session's MRZ calls, and the choice
// of the session the engine reports to, run under one lock of the
// recogniser, since a session may end on another thread while one reads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "docrec/document_model.h"
#include "docrec/mrz_stream_reporter.h"
#include "docrec/recognition_result.h"
#include "docrec/recognizer_settings.h"
#include "foundation/file_path.h"
#include "foundation/geo/plane_transform.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "mrz/engine/mrz_engine.h"
#include "mrz/mrz_session_settings.h"
#include "ocr/deshearer.h"
#include "ocr/highlighter.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"
#include "ocr/rejecting_integrator.h"
#include "segmentation/line_segmentator.h"
#include "segmentation/vertical_segmentator.h"

namespace zorvek_internal {

// What the vertical segmentator reports for one field: the angle the zone
// was turned by, the confidence and the rectangle in the turned zone; all
// zero for a name it does not know.
using FieldSegmentation = vsg::FieldData;
using PostprocessingGroups = Document::GroupMap;

// The owner's own workflow argument of the key, else the defaults' entry;
// std::out_of_range "invalid map<K, T> key" when neither has it.
const std::string& GetWorkflowArgument(const DocumentZone& zone, const ArgumentMap& defaults,
                                       const std::string& key);
const std::string& GetWorkflowArgument(const DocumentField& field, const ArgumentMap& defaults,
                                       const std::string& key);

// The cell counts that a "length" argument allows: every maximal run of the
// digits 0-9, read as a whole number ("8,9", "8 or 9" and "8-9" all allow 8
// and 9). A run too long for an int is held at INT_MAX.
std::vector<int> ParseAllowedLengths(const std::string& text);

// The leading decimal number of a "zoom" text in the C locale, whatever the
// program's locale: leading blanks skipped, trailing text ignored.
// std::invalid_argument "invalid stod argument" without a number,
// std::out_of_range "stod argument out of range" beyond a double.
double ParseZoom(const std::string& text);

class DataRecognizerSession {
 public:
  // Reads one zone of a matched template: `zone_image` was cut from the
  // picture, `zone_confidence` is the zone's history (appended to),
  // `transform` maps zone-image to picture coordinates, `groups` are the
  // document's post-processing groups.
  virtual void ProcessZone(const DocumentZone& zone, const RaxImg* zone_image,
                           vl::ocr::ConfidenceInfo& zone_confidence,
                           const vl::geo::PlaneTransform& transform,
                           const PostprocessingGroups& groups) = 0;
  virtual ~DataRecognizerSession() = default;
  // The session's fields, field images and field quadrangles, assembled
  // anew; its document type, matches and terminal flag stay empty.
  virtual RecognitionResult GetResult() = 0;
};

class DataRecognizerConcreteSession;

class DataRecognizer {
 public:
  template <class T>
  using Table = std::map<std::string, std::unique_ptr<T>>;

  // `folder` is the folder of the configuration file; component files are
  // joined to it. Throws on any failure, leaving nothing behind.
  DataRecognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder);
  virtual ~DataRecognizer();
  DataRecognizer(const DataRecognizer&) = delete;
  DataRecognizer& operator=(const DataRecognizer&) = delete;

  // A new session bound to this recogniser, which must outlive it.
  std::unique_ptr<DataRecognizerConcreteSession> CreateSession(
      const RecognizerSessionSettings& settings);

  const ArgumentMap& ZoneDefaults() const { return zone_defaults_; }
  const ArgumentMap& FieldDefaults() const { return field_defaults_; }
  const Table<vsg::VerticalSegmentator>& VerticalSegmentators() const { return vert_sgm_; }
  const Table<vl::ocr::OcrEngine>& OcrEngines() const { return ocr_engines_; }
  const Table<vl::linesgm::LineSegmentator>& LineSegmentators() const { return line_sgm_; }
  const Table<vl::ocr::Postprocessor>& Postprocessors() const { return field_postprocessors_; }
  const Table<vl::ocr::RejectingIntegrator>& Integrators() const { return field_integs_; }
  const Table<vl::ocr::Highlighter>& Highlighters() const { return field_highlighters_; }
  const Table<vl::ocr::tr::DeshearerEngine>& Deshearers() const { return deshearers_; }
  bool HasMrzEngine() const { return mrz_engine_ != nullptr; }

 private:
  friend class DataRecognizerConcreteSession;

  void LoadMrzRecognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder);

  ArgumentMap zone_defaults_;
  ArgumentMap field_defaults_;
  Table<vsg::VerticalSegmentator> vert_sgm_;
  Table<vl::ocr::OcrEngine> ocr_engines_;
  Table<vl::linesgm::LineSegmentator> line_sgm_;
  Table<vl::ocr::Postprocessor> field_postprocessors_;
  Table<vl::ocr::RejectingIntegrator> field_integs_;  // prototypes, cloned per session
  Table<vl::ocr::Highlighter> field_highlighters_;
  Table<vl::ocr::tr::DeshearerEngine> deshearers_;
  std::unique_ptr<MrzEngine> mrz_engine_;
  std::unique_ptr<MrzSessionSettings> mrz_session_settings_;
  // Guards every call into the MRZ engine and mrz_client_, the session
  // whose reporter the engine's MRZ session reports to (null: none). No MRZ
  // task takes it; the engine's reporter callbacks run under it.
  std::mutex mrz_mutex_;
  DataRecognizerConcreteSession* mrz_client_ = nullptr;
};

// The per-document-type reading state of one recognition session: the
// field integrators, best field images, field quadrangles and group and MRZ
// outputs accumulated over its frames.
class DataRecognizerConcreteSession : public DataRecognizerSession {
 public:
  DataRecognizerConcreteSession(const RecognizerSessionSettings& settings,
                                DataRecognizer& recognizer);
  ~DataRecognizerConcreteSession() override;

  void ProcessZone(const DocumentZone& zone, const RaxImg* zone_image,
                   vl::ocr::ConfidenceInfo& zone_confidence,
                   const vl::geo::PlaneTransform& transform,
                   const PostprocessingGroups& groups) override;
  RecognitionResult GetResult() override;

  // One text field cut from `image` (the zone image or its turned copy) at
  // the segmentation's rectangle, into `reading`, whose history holds the
  // field's first entry.
  void ProcessField(const DocumentField& field, const RaxImg* image,
                    const FieldSegmentation& data, vl::ocr::OcrField& reading,
                    const PostprocessingGroups& groups);
  // The field rectangle turned back by the segmentation angle about the
  // zone's centre, then through the zone transform, stored under the name.
  void StoreFieldQuadrangle(const std::string& name, const FieldSegmentation& data,
                            const RaxImg* zone_image, const vl::geo::PlaneTransform& transform);
  // Runs the group the field names over the integrated results of its
  // inputs once all of them have been read.
  void ApplyPostprocessingGroup(const DocumentField& field, const PostprocessingGroups& groups);
  // The MRZ zone: the engine reads the zone image, then MapMrzResult.
  // A session that is not the engine's client restarts the engine's MRZ
  // session with its own reporter first.
  void ProcessMRZ(const DocumentZone& zone, const RaxImg* zone_image,
                  const PostprocessingGroups& groups);
  // Maps the reporter's held result into the MRZ fields of every field of
  // the zone, by each field's own "source" (nothing before a first result).
  void MapMrzResult(const DocumentZone& zone, const PostprocessingGroups& groups);
  MrzStreamReporter& GetMrzReporter() { return mrz_reporter_; }

  const std::map<std::string, vl::quad2<double>>& FieldQuadrangles() const { return field_quads_; }
  const std::map<std::string, vl::ocr::IntegrationResult>& GroupFields() const {
    return group_fields_;
  }
  const std::map<std::string, vl::ocr::IntegrationResult>& MrzFields() const {
    return mrz_fields_;
  }

 private:
  std::map<std::string, std::unique_ptr<vl::ocr::RejectingIntegrator>> integrators_;
  std::map<std::string, std::unique_ptr<BestImageHolder>> field_images_;
  RecognitionResult result_;
  std::map<std::string, vl::ocr::IntegrationResult> group_fields_;
  std::map<std::string, vl::quad2<double>> field_quads_;
  RecognizerSessionSettings settings_;
  MrzStreamReporter mrz_reporter_;
  std::map<std::string, vl::ocr::IntegrationResult> mrz_fields_;
  DataRecognizer& recognizer_;

  // With the recogniser's MRZ lock held: the engine's MRZ session restarted
  // for this session's reporter, which is cleared.
  void RestartMrzSession();
};

}  // namespace zorvek_internal
