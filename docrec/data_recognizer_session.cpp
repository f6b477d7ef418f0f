// Zone and field reading of a data-recogniser session.
#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "docrec/data_recognizer.h"
#include "docrec/detail/map_lookup.h"
#include "foundation/rax_err.h"
#include "image/core/simple_image.h"
#include "image/resample/resample.h"

namespace zorvek_internal {

namespace {

// One pixel of `img`'s layout with every byte 255.
std::vector<uint8_t> WhitePixel(const RaxImg* img) {
  // Bytes per pixel are rounded up, with at least one: 24 bits give 3 bytes, 1 bit gives (1+7)/8 =
  // 1, and 0 bits still give 1.
  const int bits = GetRaxImagePixelBits(img);
  return std::vector<uint8_t>(static_cast<size_t>(std::max(1, (bits + 7) / 8)), 255);
}

// Only a negative status is a failure; zero and any positive status pass.
void Check(int status, const char* message) {
  if (status < 0) throw std::runtime_error(message);
}

// A field image size from the zoom: halves away from zero, and only a
// positive int is a size (a zoom of 0 or below, NaN or a huge one is not).
int ScaledSize(int size, double zoom) {
  // Example: size 37 at zoom 1.5 gives 55.5, rounded to 56. Size 1 at zoom 0.4 gives 0 and throws.
  // A NaN fails both comparisons and also throws.
  const double scaled = std::round(size * zoom);
  if (!(scaled >= 1.0 && scaled <= static_cast<double>(INT_MAX)))
    throw std::runtime_error("Failed to allocate scaled field image");
  return static_cast<int>(scaled);
}

}  // namespace

// Checks the workflow, then the image, then dispatches on the zone type. An "mrz" zone goes whole
// to ProcessMRZ. A "common" zone is vertically segmented once. Each string field that is not yet
// terminal then gets its quadrangle stored and, when its rectangle has area, is read by
// ProcessField.
void DataRecognizerConcreteSession::ProcessZone(const DocumentZone& zone,
                                                const RaxImg* zone_image,
                                                vl::ocr::ConfidenceInfo& zone_confidence,
                                                const vl::geo::PlaneTransform& transform,
                                                const PostprocessingGroups& groups) {
  if (zone.GetWorkflow() != "data_recognizer")
    throw std::invalid_argument("DataRecognizer workflow : invalid zone passed (with workflow " +
                                zone.GetWorkflow() + ")");
  if (!zone_image || AssureRaxImageIsValid(zone_image) < 0)
    throw std::invalid_argument("zone_image RaxImg is invalid");

  // Read from the zone's own arguments first, then the zone defaults; std::out_of_range if neither
  // has it.
  const std::string& type = GetWorkflowArgument(zone, recognizer_.zone_defaults_, "type");
  if (type == "mrz") {
    ProcessMRZ(zone, zone_image, groups);
    return;
  }
  if (type != "common")
    throw std::invalid_argument("DataRecognizer workflow: unknown zone type " + type);

  const std::string& vs_name = GetWorkflowArgument(zone, recognizer_.zone_defaults_, "vertsgm");
  // A name missing from the table already throws std::out_of_range here; the null test below only
  // catches an entry that holds no segmentator.
  const std::unique_ptr<vsg::VerticalSegmentator>& vs =
      detail::MapLookup(recognizer_.vert_sgm_, vs_name);
  if (!vs) throw std::runtime_error("Vertical segmentator '" + vs_name);
  double c = 0.0;
  vs->Process(*zone_image, c);
  // The entry keeps c itself and the running confidence times c: a zone at 0.9 with c = 0.5 goes
  // on at 0.45.
  zone_confidence.AddEntry(vl::ocr::ConfidenceEntry("VerticalSegmentator", vs->Type(), c,
                                                    zone_confidence.GetConfidence() * c));
  // A zero or negative confidence ends the zone before any field, so no quadrangle or reading is
  // stored for this frame.
  if (c <= 0) return;

  // The zone is turned at most once, by the first non-zero field angle in
  // name order; every later field is cut from the turned copy.
  bool rotated = false;
  RaxImg rotated_zone_image{};
  // The guard frees the rotated copy when the method ends, also on a throw and also when no
  // rotation took place.
  RaxImgGuard rotated_guard(&rotated_zone_image);
  for (const auto& entry : zone.GetFields()) {
    const std::string& name = entry.first;
    const DocumentField& field = *entry.second;
    if (field.GetType() != "string") continue;
    // A field the result already holds as terminal is skipped entirely: its quadrangle is not
    // refreshed and it is not read again.
    if (result_.HasStringField(name) && result_.GetStringField(name).terminal) continue;
    const FieldSegmentation data = vs->GetField(name);
    // Stored before the area test, so even a field with an empty rectangle gets a quadrangle.
    StoreFieldQuadrangle(name, data, zone_image, transform);
    if (data.angle != 0 && !rotated) {
      rotated = true;
      RAX_CHECK(CloneRaxImagePrototype(&rotated_zone_image, zone_image));
      // Corners the rotation uncovers are filled with a white pixel of the zone's own layout.
      const std::vector<uint8_t> white = WhitePixel(zone_image);
      const void* white_pixel = white.data();
      RAX_CHECK_INFO(RotateImage(&rotated_zone_image, zone_image, data.angle, white_pixel, QO_SUBPIXEL),
                     "Failed to rotate zone image");
    }
    vl::ocr::OcrField reading;
    // Each field's history starts from the field's own segmentation confidence as both value and
    // running confidence, not from the zone's history.
    reading.info = vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry(
        "VerticalSegmentator", vs->Type(), data.confidence, data.confidence));
    // The area is taken in 64 bits so the product of two large ints cannot overflow.
    if (static_cast<int64_t>(data.rect.width) * data.rect.height > 0)
      ProcessField(field, rotated ? &rotated_zone_image : zone_image, data, reading, groups);
  }
}

void DataRecognizerConcreteSession::StoreFieldQuadrangle(const std::string& name,
                                                         const FieldSegmentation& data,
                                                         const RaxImg* zone_image,
                                                         const vl::geo::PlaneTransform& transform) {
  // Rotation about the zone image's centre by the segmentation angle: a 200x100 zone turns about
  // (100, 50).
  const vl::geo::RotationTransform back(
      data.angle, vl::pnt2<double>(zone_image->width * 0.5, zone_image->height * 0.5));
  const double x0 = data.rect.x, y0 = data.rect.y;
  const double x1 = x0 + data.rect.width, y1 = y0 + data.rect.height;
  // Corners in order: top-left, top-right, bottom-right, bottom-left of the rectangle.
  const vl::quad2<double> in_zone = back.TransformQuad(vl::quad2<double>(
      vl::pnt2<double>(x0, y0), vl::pnt2<double>(x1, y0), vl::pnt2<double>(x1, y1),
      vl::pnt2<double>(x0, y1)));
  // Overwritten on every frame, so the last frame's quadrangle is the one kept.
  field_quads_[name] = transform.TransformQuad(in_zone);
}

// Runs the pipeline: region, grayscale, zoom, deshear, line segmentation, length check, cell
// re-reading, highlight and post-processing. A reading whose last confidence entry is below 1e-8
// stops there. Any other reading updates the best image, feeds the field's integrator and may
// trigger its post-processing group.
void DataRecognizerConcreteSession::ProcessField(const DocumentField& field, const RaxImg* image,
                                                 const FieldSegmentation& data,
                                                 vl::ocr::OcrField& reading,
                                                 const PostprocessingGroups& groups) {
  const ArgumentMap& defaults = recognizer_.field_defaults_;
  const vl::rect2<int>& r = data.rect;

  RaxImg region{};
  Check(GetRaxImageRegion(&region, image, r.x, r.y, r.width, r.height),
        "Failed to get field image region");

  RaxImg gray{};
  RaxImgGuard gray_guard(&gray);
  // One channel of the region's size, filled by averaging the region's channels.
  Check(CloneDimensionedRaxImagePrototype(&gray, &region, 1),
        "Failed to allocate grayscale field image");
  Check(ReduceImageChannels(&gray, &region, OP_AVE), "Failed to grayscale field image");

  // The zoom text is parsed on every call: "1.5" scales by 1.5, while "abc" throws
  // std::invalid_argument.
  const double zoom = ParseZoom(GetWorkflowArgument(field, defaults, "zoom"));
  const int scaled_width = ScaledSize(gray.width, zoom);
  const int scaled_height = ScaledSize(gray.height, zoom);
  RaxImg scaled{};
  RaxImgGuard scaled_guard(&scaled);
  Check(CloneResizedRaxImagePrototype(&scaled, &gray, scaled_width, scaled_height),
        "Failed to allocate scaled field image");
  Check(ScaleImage(&scaled, &gray, QO_SUBPIXEL), "Failed to scale field image");

  const std::unique_ptr<vl::ocr::tr::DeshearerEngine>& deshearer =
      detail::MapLookup(recognizer_.deshearers_, GetWorkflowArgument(field, defaults, "deshearer"));
  const vl::ocr::tr::LineShearness shear = deshearer->Process(scaled);
  // Only shear type 1 is straightened. The image is sheared into tmp and copied back so that every
  // later step sees the corrected image.
  if (shear.type == 1) {
    RaxImg tmp{};
    RaxImgGuard tmp_guard(&tmp);
    Check(CloneRaxImagePrototype(&tmp, &scaled), "Failed to clone raximg prototype");
    const std::vector<uint8_t> white = WhitePixel(&scaled);
    // The measured value itself is the shear factor, not its tangent.
    Check(ShearImage(&tmp, &scaled, -shear.skew, 0, white.data(), QO_PIXEL),
          "Failed to skew image");
    Check(CopyRaxImage(&scaled, &tmp), "Failed to copy image");
  }

  const std::unique_ptr<vl::linesgm::LineSegmentator>& linesgm =
      detail::MapLookup(recognizer_.line_sgm_, GetWorkflowArgument(field, defaults, "linesgm"));
  // Line segmentation fills the reading's cells and appends to its history.
  linesgm->Process(reading.text, reading.info, &scaled, nullptr);

  // Example: "8,9" allows 8 or 9 cells. Ten cells record an entry of 0 with running confidence 0
  // and empty the text, so the cell loop below reads nothing.
  if (field.HasArgument("length")) {
    const std::vector<int> allowed = ParseAllowedLengths(field.GetArgument("length"));
    const bool matched = std::find(allowed.begin(), allowed.end(),
                                   static_cast<int64_t>(reading.text.cells.size())) !=
                         allowed.end();
    reading.info.AddEntry(vl::ocr::ConfidenceEntry("length_rejection", "default",
                                                   matched ? 1.0 : 0.0,
                                                   matched ? reading.info.GetConfidence() : 0.0));
    if (!matched) reading.text = vl::ocr::OcrString();
  }

  const std::string& engine_name = GetWorkflowArgument(field, defaults, "ocr_engine");
  const std::unique_ptr<vl::ocr::OcrEngine>& engine =
      detail::MapLookup(recognizer_.ocr_engines_, engine_name);
  if (!engine) throw std::runtime_error("OcrEngine '" + engine_name + "' not found");
  vl::ocr::OcrString reread;
  // Each cell is cut from the scaled image at its rectangle and, unless certain, read again by the
  // engine. The segmentator's rectangle is restored, and a cell left with no variants is dropped:
  // five cells with one empty give four.
  for (const vl::ocr::OcrCell& cell : reading.text.cells) {
    RaxImg sub{};
    Check(GetRaxImageRegion(&sub, &scaled, cell.rect.x, cell.rect.y, cell.rect.width,
                            cell.rect.height),
          "Failed to get symbol image");
    // A cell the segmentator is sure of keeps its reading.
    vl::ocr::OcrCell next = cell.variants.size() == 1 && cell.variants[0].confidence == 1.0
                                ? cell
                                : engine->RecognizeCell(&sub);
    next.rect = cell.rect;
    if (next.variants.empty()) continue;
    next.SortVariants();
    reread.push_back(next);
  }
  reading.text = reread;

  // The "highlighter" argument is looked up only when highlighters are configured, so without them
  // a missing argument cannot throw.
  if (!recognizer_.field_highlighters_.empty()) {
    detail::MapLookup(recognizer_.field_highlighters_,
                      GetWorkflowArgument(field, defaults, "highlighter"))
        ->Highlight(reading.text, reading.info);
  }
  // A value of 1.0 leaves the running confidence unchanged.
  reading.info.AddEntry(
      vl::ocr::ConfidenceEntry("OcrEngine", engine->Type(), 1.0, reading.info.GetConfidence()));

  detail::MapLookup(recognizer_.field_postprocessors_,
                    GetWorkflowArgument(field, defaults, "postprocessor"))
      ->Postprocess(reading.text, reading.info);
  // Nothing below this threshold reaches the field image, the integrator or the group.
  if (reading.info.GetLastEntry().value < 1e-8) return;

  const std::string& name = field.GetName();
  // One holder per field name, updated with the reading's running confidence.
  if (settings_.IsOptionSet("extractFieldImages")) {
    std::unique_ptr<BestImageHolder>& holder = field_images_[name];
    if (!holder) holder = std::make_unique<BestImageHolder>();
    holder->Update(ImageField(name + "_image", vl::utils::SimpleImage(scaled)),
                   reading.info.GetConfidence());
  }

  // operator[] inserts an empty entry on a field's first accepted reading; the integrator is then
  // cloned from the configured prototype.
  std::unique_ptr<vl::ocr::RejectingIntegrator>& integrator = integrators_[name];
  if (!integrator) {
    try {
      integrator = detail::MapLookup(recognizer_.field_integs_,
                                     GetWorkflowArgument(field, defaults, "integrator"))
                       ->Clone();
    } catch (...) {
      integrators_.erase(name);  // no empty entry: readiness tests look for names
      throw;
    }
  }
  integrator->AddField(reading);

  // Tried after every accepted reading of a field that names a group; ApplyPostprocessingGroup
  // decides whether its inputs are all ready.
  if (field.HasArgument("postprocessing_group")) ApplyPostprocessingGroup(field, groups);
}

}  // namespace zorvek_internal
