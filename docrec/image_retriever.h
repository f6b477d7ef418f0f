// The image retriever: the workflow of zones whose workflow is
// "image_retriever", the zones that yield a picture rather than text (the
// holder's photo). For each such zone of a matched snapshot it cuts the
// field's picture out of the zone picture (for a field named "photo" the face
// the photo detector finds, widened by the detector's scale factors; for any
// other name the whole zone picture), measures the zone picture's sharpness
// and keeps, per field name, the sharpest picture since its session began.
//
// One retriever belongs to an engine's shared resources and keeps per-session
// state (the held pictures and the settings of the session that last
// initialised it); it has no lock of its own, so the sessions of one engine
// call it one at a time, each under its own lock.
//
// Configuration: the engine configuration's "image_retriever" object names
// the photo detector's settings file ("photo_detector"); the session option
// "extractPhoto" turns face detection off unless it is absent or exactly
// "true".
//
// Errors:
//   std::runtime_error "Failed to configure ImageRetriever: " + the detector's
//        error text                               construction
//   std::invalid_argument "Bad image region."      a photo box outside the zone
//   std::runtime_error "Failed to create SimpleImage for RaxImg ref"
//                                                  the picture cannot be copied
// computeFocusConfidence throws the call-check errors of its library calls and
//   std::runtime_error "Failed to check image focus: number of accumulated pixels <= 0"
//   std::runtime_error "Failed to check image focus: bad get_line result"
// which ProcessZone turns into kMeasurementFailed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docrec/document_model.h"
#include "docrec/recognition_result.h"
#include "docrec/recognizer_settings.h"
#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "image/core/guarded_rax_img_list.h"
#include "image/core/rax_image.h"
#include "objdetect/vjdetect/photo_detector.h"

namespace zorvek_internal {
namespace utils {
// The temporary images of one snapshot, freed together.
using GuardedRaxImgList = vl::utils::GuardedRaxImgList;
}  // namespace utils

// A sharpness score of a picture, an integer from 0 to 255: the weakest of
// the four gradient directions (horizontal, vertical and both diagonals) in
// the central half of the picture, relative to its intensity spread. The
// channels are averaged first; values are read as 8-bit. A picture narrower
// or lower than 2 pixels has no window and throws.
double computeFocusConfidence(const RaxImg* zone_image);

// The face box `face` scaled about its centre by the factors and clipped to a
// width x height picture: a left or top edge below 1 moves to 0, the size is
// cut at the right and bottom edges. Halves round away from zero.
vl::rect2<int> GetPhotoBox(const vl::rect2<int>& face, double width_scale, double height_scale,
                           int width, int height);

class ImageRetriever {
 public:
  // Statuses of ProcessZone besides 0 and the photo detector's own.
  static constexpr int kNotOneField = -3;        // the zone has no or several fields
  static constexpr int kMeasurementFailed = -4;  // the focus could not be measured

  // Configures the photo detector from its settings file.
  explicit ImageRetriever(const vl::utils::FilePath& photo_detector_settings);
  virtual ~ImageRetriever() = default;
  ImageRetriever(const ImageRetriever&) = delete;
  ImageRetriever& operator=(const ImageRetriever&) = delete;

  // Starts a session: copies the settings, empties the held pictures and
  // forgets their owner. Returns 0.
  int InitializeSession(const RecognizerSessionSettings& settings);
  // Empties the held pictures and forgets their owner; the settings stay.
  // Returns 0.
  int TerminateSession();
  // The session that started the retriever last (an identity only, never
  // dereferenced; null when none claimed it since): only that session's end
  // may empty the pictures.
  void SetSessionOwner(const void* session) { session_ = session; }
  const void* GetSessionOwner() const { return session_; }
  const RecognizerSessionSettings& GetSessionSettings() const { return settings_; }

  // One zone picture of a matched snapshot (the zone's band 0). Returns 0
  // when the picture was kept or the zone needs nothing (a field not of type
  // "image", "extractPhoto" off for "photo", no face found), kNotOneField,
  // a negative status of the photo detector, or kMeasurementFailed (the
  // field's holder then exists but is not updated). Throws the region and
  // copy errors.
  int ProcessZone(const std::unique_ptr<DocumentZone>& zone, const RaxImg* zone_image);

  // Empties `fields`, then appends one record per held picture in name
  // order, with the held record's flags and confidence. A field whose every
  // measurement failed has no picture and is left out.
  void GetImageFields(std::vector<ImageField>& fields) const;

 private:
  std::map<std::string, std::unique_ptr<BestImageHolder>> held_images_;
  passphdet::PhotoDetector photo_detector_;
  RecognizerSessionSettings settings_;
  const void* session_ = nullptr;
};

}  // namespace zorvek_internal
