// The passport engine's answers in the public vocabulary: the reporter that
// a passport session binds to the engine, and the conversions of its plain
// records (fields, quadrangles, matches, zones, images) into the public
// result of document type "rus.passport.national".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/api/image.h"
#include "engine/api/recognition_result.h"
#include "engine/api/result_reporter_interface.h"
#include "engine/api/session_settings.h"
#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "passport/passport_engine.h"

namespace vl {
namespace zorvek {
namespace PassportInternal2Wrap {

// Sizes of the spread images the session builds from the page quadrangles.
constexpr int kPage2Width = 1056;
constexpr int kPage2Height = 743;
constexpr int kPage3Width = 1056;
constexpr int kPage3Height = 744;
constexpr int kFullDocumentWidth = 1056;
constexpr int kFullDocumentHeight = kPage2Height + kPage3Height;

// Receives the passport engine's callbacks for one session: forwards the
// stages to the host, keeps the page quadrangles for the spread images,
// collects portrait and signature, and assembles the result. Used only on
// the session's thread, inside its ProcessSnapshot; not copyable.
//
// Quadrangles handed to the host (the matches and the zones, also inside
// the result) are moved by the region origin (SetRoiOrigin) into the
// coordinates of the whole (turned) picture; the page quadrangles kept for
// the spread images stay in the coordinates of the region the engine read.
class Reporter : public PassportResultReporterInterface {
 public:
  // `reporter` is the host's, may be null, not owned.
  explicit Reporter(ResultReporterInterface* reporter);
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  ~Reporter() override;

  // The matches and zones go; the host hears SnapshotRejected.
  void SnapshotRejected() override;
  // The host hears the match first. A "page3" ("page2") match whose page
  // quadrangle can be warped is taken when no portrait (signature) is held
  // or it scores strictly higher than the page taken before; then the
  // portrait 240 x 320 (signature 310 x 110) is requested when the option
  // asks for it. No other zone image is ever requested.
  void DocumentMatched(const PassportMatchResult& match, PassportSize* sizes) override;
  // Keeps the portrait (zone 4) and the signature (zone 5) that came with
  // pixels, as deep copies, accepted, confidence 1.0.
  void ImagesExtracted(const PassportImage* images) override;
  void DocumentSegmented(const PassportSegmentationResult& segmentation) override;
  // Converts the result (terminal = `all_accepted`); the host hears nothing
  // here. Page 2 without an authority and page 3 without any accepted
  // personal field are withdrawn from this snapshot's spread images.
  void SnapshotProcessed(const PassportResult& result, bool all_accepted,
                         bool time_limit_reached) override;

  // The options "extractPhoto", "extractSignature", "extractTemplateImages"
  // and "extractFieldImages": on only for exactly "true".
  void ReadOptions(const SessionSettings& settings);
  // Forgets everything of the stream (matches, zones, result, pages,
  // portrait and signature); keeps the options.
  void Reset();
  // The page quadrangles new since the last call: "page2", "page3" and,
  // when both pages came together at nearly the same angle, their union
  // "full_document". A page whose score is not above 0 stays pending.
  std::map<std::string, vl::quad2<double>> GetPageQuadrangles();
  // Where the region the engine reads lies in the turned picture.
  void SetRoiOrigin(double x, double y);

  // The last result with this snapshot's matches and zones.
  RecognitionResult CurrentResult();
  bool ExtractTemplateImages() const { return extract_template_images_; }
  bool ExtractFieldImages() const { return extract_field_images_; }

 private:
  Quadrangle Shifted(const Quadrangle& quad) const;

  ResultReporterInterface* reporter_;
  std::vector<MatchResult> match_results_;
  std::vector<SegmentationResult> segmentation_results_;
  RecognitionResult result_;
  double page3_score_ = 0.0;
  double page2_score_ = 0.0;
  vl::quad2<double> full_document_quad_;
  vl::quad2<double> page2_quad_;
  vl::quad2<double> page3_quad_;
  bool page2_updated_ = false;
  bool page3_updated_ = false;
  std::map<std::string, ImageField> images_;
  bool extract_photo_ = false;
  bool extract_signature_ = false;
  bool extract_template_images_ = false;
  bool extract_field_images_ = false;
  double roi_x_ = 0.0;
  double roi_y_ = 0.0;
};

// The thirteen fields under "series", "number", "surname", "name",
// "patronymic", "gender", "birthdate", "birthplace", "authority",
// "issue_date", "authority_code", "mrz_line1", "mrz_line2", each only when
// its text is not empty; the image map as given; document type
// "rus.passport.national"; the matches and zones as given. A confidence
// outside [0, 1] throws the public field's std::invalid_argument.
RecognitionResult ConvertResult(const PassportResult& result,
                                const std::vector<MatchResult>& match_results,
                                const std::vector<SegmentationResult>& segmentation_results,
                                const std::map<std::string, ImageField>& images, bool terminal);

// The field's text, acceptance and confidence under `name`.
StringField ConvertField(const PassportField& field, const std::string& name);

Quadrangle ConvertQuadrangle(const PassportQuadrangle& quadrangle);

// One match: the match's type and its document quadrangle (zone 0).
std::vector<MatchResult> ConvertMatchResult(const PassportMatchResult& match);

// The quadrangles of the first eight lists under "<list>_<i>" (surname,
// name, patronymic, gender, birthdate, birthplace, authority, issue_date);
// the authority code's list is not converted.
SegmentationResult ConvertSegmentationResult(const PassportSegmentationResult& segmentation);

// An owning deep copy of an 8-bit image. Library failures raise the
// check-and-throw error of the call.
Image ConvertImage(const PassportImage& image);
Image ConvertImage(const RaxImg* image);

// `field` becomes the image field `name`: the pixels of `region` of
// `resultImage` copied, turned a quarter turn anticlockwise for "number"
// (the series and number printed upright on the page's margin), accepted,
// confidence 1.0. Library failures (a region outside the image among them)
// raise the check-and-throw error of the call; `field` is then unchanged.
void ExtractFieldImage(const std::string& name, const vl::rect2<int>& region,
                       const RaxImg* resultImage, ImageField& field);

// The direction from the middle of the left side to the middle of the
// right side, in radians, the vertical axis counted upwards.
double QuadrangleAngle(const vl::quad2<double>& quad);

// The corner-wise union of two quadrangles in a frame turned by `angle`:
// both turned by -angle, each corner the outermost of the two, the union
// turned back.
vl::quad2<double> UniteAtAngle(const vl::quad2<double>& p, const vl::quad2<double>& q,
                               double angle);

}  // namespace PassportInternal2Wrap
}  // namespace zorvek
}  // namespace vl
