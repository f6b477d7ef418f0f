/*
 * Implements the reporter that the passport engine calls back during a snapshot, and converts the
 * engine's plain records into the public result. DocumentMatched keeps the best warpable page
 * quadrangle of each type and asks for portrait or signature sizes. ImagesExtracted stores those
 * images, DocumentSegmented stores the zones, and SnapshotProcessed converts the fields and
 * withdraws pages that were not read. After the engine returns, the session calls CurrentResult
 * and GetPageQuadrangles. SetRoiOrigin must come before the callbacks, because Shifted uses the
 * origin to move every quadrangle handed to the host.
 */
#include "engine/adapters/passport_internal2wrap.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "foundation/geo/projective_transform.h"
#include "foundation/rax_err.h"
#include "image/core/layout.h"

namespace vl {
namespace zorvek {
namespace PassportInternal2Wrap {
namespace {

// Zone index used both for the `sizes` array in DocumentMatched and for the `images` array in
// ImagesExtracted, so the two stay in step.
constexpr int kPhotoZone = 4;
constexpr int kSignZone = 5;

// Exactly "true" switches a flag on; any other text switches it off. An
// absent option leaves it as it is (off).
void ReadFlag(const SessionSettings& settings, const char* name, bool& flag) {
  if (settings.HasOption(name)) flag = settings.GetOption(name) == "true";
}

// A page quadrangle the spread warp cannot use (not convex and clockwise,
// or flat) is no page for this frame: the warp would fail the snapshot.
bool CanWarp(const vl::quad2<double>& quad, int width, int height) {
  try {
    const vl::geo::ProjectiveTransform transform(quad, width, height, 0.0, 0.0);
    (void)transform;
    // Only std::runtime_error means "cannot warp"; any other exception from the transform
    // propagates to the engine's caller.
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The engine terminates the type; the bound only guards a record built
// elsewhere.
std::string TypeOf(const PassportMatchResult& match) {
  return std::string(match.type, strnlen(match.type, PassportMatchResult::kTypeSize));
}

vl::quad2<double> Turned(const vl::quad2<double>& quad, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  vl::quad2<double> turned;
  for (int k = 0; k < 4; ++k) {
    const vl::pnt2<double>& p = quad[k];
    // With the image's y axis pointing down, Turned(q, -a) maps a side direction at angle a from
    // QuadrangleAngle, which is (cos a, -sin a), onto (1, 0): x' = cos²a + sin²a = 1 and y' = 0.
    // Turned(q, a) undoes this.
    turned[k] = vl::pnt2<double>(p.x * c + p.y * s, p.y * c - p.x * s);
  }
  return turned;
}

}  // namespace

Reporter::Reporter(ResultReporterInterface* reporter) : reporter_(reporter) {}

Reporter::~Reporter() { result_.Wipe(); }

void Reporter::SetRoiOrigin(double x, double y) {
  roi_x_ = x;
  roi_y_ = y;
}

// Moves engine coordinates into the whole picture. For example, an origin of (100, 50) turns the
// corner (10, 20) into (110, 70).
Quadrangle Reporter::Shifted(const Quadrangle& quad) const {
  Quadrangle shifted = quad;
  for (Point& p : shifted.points) {
    p.x += roi_x_;
    p.y += roi_y_;
  }
  return shifted;
}

// Only matches and zones go; the kept pages, scores and images survive a rejected snapshot.
void Reporter::SnapshotRejected() {
  match_results_.clear();
  segmentation_results_.clear();
  if (reporter_) reporter_->SnapshotRejected();
}

void Reporter::DocumentMatched(const PassportMatchResult& match, PassportSize* sizes) {
  std::vector<MatchResult> matches = ConvertMatchResult(match);
  for (MatchResult& m : matches) m.quadrangle = Shifted(m.quadrangle);
  match_results_ = std::move(matches);
  if (reporter_) reporter_->DocumentMatched(match_results_);

  const std::string type = TypeOf(match);
  // The document quadrangle stays unshifted, in region coordinates, because the spreads are warped
  // from the region image.
  const vl::quad2<double> quad = match.quadrangles[0].ToQuad();
  if (type == "page3") {
    // Until a portrait is held, every warpable page3 match replaces the kept one, even a
    // lower-scoring one. After that, it must beat page3_score_ strictly.
    const bool better = images_.count("photo") == 0 || match.score > page3_score_;
    if (better && CanWarp(quad, kPage3Width, kPage3Height)) {
      page3_score_ = match.score;
      page3_quad_ = quad;
      page3_updated_ = true;
      // The size is written only when the engine passed an array and the option is on; otherwise
      // the engine is asked for nothing.
      if (extract_photo_ && sizes) sizes[kPhotoZone] = PassportSize{240, 320};
    }
  } else if (type == "page2") {
    const bool better = images_.count("signature") == 0 || match.score > page2_score_;
    if (better && CanWarp(quad, kPage2Width, kPage2Height)) {
      page2_score_ = match.score;
      page2_quad_ = quad;
      page2_updated_ = true;
      if (extract_signature_ && sizes) sizes[kSignZone] = PassportSize{310, 110};
    }
  }
}

void Reporter::ImagesExtracted(const PassportImage* images) {
  if (images == nullptr) return;
  // A zone without pixels leaves the earlier image in place. A zone with pixels replaces it with a
  // deep copy.
  if (images[kPhotoZone].data)
    images_["photo"] = ImageField("photo", ConvertImage(images[kPhotoZone]), true, 1.0);
  if (images[kSignZone].data)
    images_["signature"] = ImageField("signature", ConvertImage(images[kSignZone]), true, 1.0);
}

void Reporter::DocumentSegmented(const PassportSegmentationResult& segmentation) {
  SegmentationResult zones = ConvertSegmentationResult(segmentation);
  for (auto& zone : zones) zone.second = Shifted(zone.second);
  // Only the latest segmentation is kept, as a single-entry list.
  segmentation_results_ = {std::move(zones)};
  if (reporter_) reporter_->DocumentSegmented(segmentation_results_);
}

void Reporter::SnapshotProcessed(const PassportResult& result, bool all_accepted, bool) {
  // The result is converted before the old one is wiped, so a throw from ConvertResult (a
  // confidence outside [0, 1]) leaves result_ as it was.
  RecognitionResult converted =
      ConvertResult(result, match_results_, segmentation_results_, images_, all_accepted);
  result_.Wipe();
  result_ = std::move(converted);
  // Withdrawing a page clears its quadrangle and flag but keeps its score. A later match of that
  // page must still beat this score once the signature or portrait is held.
  if (result.authority.text[0] == '\0') {
    page2_quad_ = vl::quad2<double>();
    page2_updated_ = false;
  }
  // Page 3 counts as read when at least one of these six personal fields was accepted.
  const bool page3_read = result.birthdate.accepted || result.birthplace.accepted ||
                          result.name.accepted || result.surname.accepted ||
                          result.patronymic.accepted || result.gender.accepted;
  if (!page3_read) {
    page3_quad_ = vl::quad2<double>();
    page3_updated_ = false;
  }
}

void Reporter::ReadOptions(const SessionSettings& settings) {
  ReadFlag(settings, "extractPhoto", extract_photo_);
  ReadFlag(settings, "extractSignature", extract_signature_);
  ReadFlag(settings, "extractTemplateImages", extract_template_images_);
  ReadFlag(settings, "extractFieldImages", extract_field_images_);
}

// The options and the region origin are left as they are.
void Reporter::Reset() {
  match_results_.clear();
  segmentation_results_.clear();
  result_.Wipe();
  page2_score_ = 0.0;
  page3_score_ = 0.0;
  full_document_quad_ = vl::quad2<double>();
  page2_quad_ = vl::quad2<double>();
  page3_quad_ = vl::quad2<double>();
  page2_updated_ = false;
  page3_updated_ = false;
  // Portrait and signature belong to the document of the stream that ends.
  images_.clear();
}

std::map<std::string, vl::quad2<double>> Reporter::GetPageQuadrangles() {
  std::map<std::string, vl::quad2<double>> quads;
  // A page whose score is 0 or less keeps its updated flag and is not returned until a later call
  // sees it above 0.
  const bool page2_new = page2_updated_ && page2_score_ > 0.0;
  const bool page3_new = page3_updated_ && page3_score_ > 0.0;
  if (page2_new && page3_new) {
    // The two pages of one spread lie at the same angle; pages far from
    // that are no spread.
    const double a2 = QuadrangleAngle(page2_quad_);
    const double a3 = QuadrangleAngle(page3_quad_);
    // For example, a2 = 0.02 and a3 = 0.08 differ by 0.06 ≤ 0.1, so the pages are united at 0.05.
    // A difference of 0.15 gives no "full_document".
    if (std::fabs(a2 - a3) <= 0.1) {
      full_document_quad_ = UniteAtAngle(page2_quad_, page3_quad_, (a2 + a3) / 2.0);
      quads["full_document"] = full_document_quad_;
    }
  }
  if (page2_new) {
    quads["page2"] = page2_quad_;
    // Clearing the flag means the next call returns this page only after DocumentMatched takes a
    // new one.
    page2_updated_ = false;
  }
  if (page3_new) {
    quads["page3"] = page3_quad_;
    page3_updated_ = false;
  }
  return quads;
}

RecognitionResult Reporter::CurrentResult() {
  // The current matches and zones are written into result_ on each call, so a rejected snapshot's
  // empty lists reach the returned copy.
  result_.SetMatchResults(match_results_);
  result_.SetSegmentationResults(segmentation_results_);
  return result_;
}

StringField ConvertField(const PassportField& field, const std::string& name) {
  // The engine terminates its texts; the bound only guards a record built
  // elsewhere.
  const std::string text(field.text, strnlen(field.text, PassportField::kTextSize));
  return StringField(name, text, field.accepted, field.confidence);
}

RecognitionResult ConvertResult(const PassportResult& result,
                                const std::vector<MatchResult>& match_results,
                                const std::vector<SegmentationResult>& segmentation_results,
                                const std::map<std::string, ImageField>& images, bool terminal) {
  const std::pair<const char*, const PassportField*> named[] = {
      {"series", &result.series},         {"number", &result.number},
      {"surname", &result.surname},       {"name", &result.name},
      {"patronymic", &result.patronymic}, {"gender", &result.gender},
      {"birthdate", &result.birthdate},   {"birthplace", &result.birthplace},
      {"authority", &result.authority},   {"issue_date", &result.issue_date},
      {"authority_code", &result.authority_code}, {"mrz_line1", &result.mrz_line1},
      {"mrz_line2", &result.mrz_line2},
  };
  std::map<std::string, StringField> fields;
  for (const auto& entry : named) {
    StringField field = ConvertField(*entry.second, entry.first);
    // A field with empty text is left out of the map rather than stored empty.
    if (!field.GetUtf8Value().empty()) fields.emplace(entry.first, std::move(field));
  }
  return RecognitionResult(fields, images, "rus.passport.national", match_results,
                           segmentation_results, terminal);
}

Quadrangle ConvertQuadrangle(const PassportQuadrangle& quadrangle) {
  const PassportPoint* p = quadrangle.points;
  return Quadrangle(Point(p[0].x, p[0].y), Point(p[1].x, p[1].y), Point(p[2].x, p[2].y),
                    Point(p[3].x, p[3].y));
}

std::vector<MatchResult> ConvertMatchResult(const PassportMatchResult& match) {
  // Only quadrangle 0 is converted, and it is not shifted here; the reporter shifts it.
  return {MatchResult(TypeOf(match), ConvertQuadrangle(match.quadrangles[0]))};
}

SegmentationResult ConvertSegmentationResult(const PassportSegmentationResult& segmentation) {
  const struct {
    const char* name;
    const PassportQuadrangle* quads;
    int count;
  } lists[] = {
      {"surname", segmentation.surname, segmentation.surname_count},
      {"name", segmentation.name, segmentation.name_count},
      {"patronymic", segmentation.patronymic, segmentation.patronymic_count},
      {"gender", segmentation.gender, segmentation.gender_count},
      {"birthdate", segmentation.birthdate, segmentation.birthdate_count},
      {"birthplace", segmentation.birthplace, segmentation.birthplace_count},
      {"authority", segmentation.authority, segmentation.authority_count},
      {"issue_date", segmentation.issue_date, segmentation.issue_date_count},
  };
  SegmentationResult zones;
  for (const auto& list : lists) {
    // A null list is skipped whatever its count says; a count of 0 or less adds nothing.
    if (list.quads == nullptr) continue;
    for (int i = 0; i < list.count; ++i)
      zones[std::string(list.name) + "_" + std::to_string(i)] = ConvertQuadrangle(list.quads[i]);
  }
  return zones;
}

namespace {

// The copy hands its buffer to the public image only once it is filled, so
// a failed copy frees it through the guard.
Image CopyToPublicImage(RaxImg& input_wrap) {
  RaxImg output_wrap = {};
  RaxImgGuard output_guard(&output_wrap);
  RAX_CHECK(CloneRaxImagePrototype(&output_wrap, &input_wrap));
  RAX_CHECK(CopyRaxImage(&output_wrap, &input_wrap));
  Image image(static_cast<uint8_t*>(output_wrap.pScan0), output_wrap.width, output_wrap.height,
              output_wrap.stride, output_wrap.channels, true);
  // Once the Image holds the buffer, emptying the wrapper leaves the guard nothing to free, so the
  // buffer is not freed twice.
  output_wrap = RaxImg{};
  return image;
}

}  // namespace

Image ConvertImage(const PassportImage& passport_image) {
  // The library describes buffers through a writable pointer; the copy only
  // reads this one.
  struct {
    uint8_t* data;
    int width, height, stride, channels;
  } const image = {const_cast<uint8_t*>(passport_image.data), passport_image.width,
                   passport_image.height, passport_image.stride, passport_image.channels};
  RaxImg input_wrap = {};
  RAX_CHECK(WrapAlignedBufferWithRaxImage( &input_wrap, image.data, image.width, image.height, image.channels, TYP_UINT8, image.stride));
  return CopyToPublicImage(input_wrap);
}

Image ConvertImage(const RaxImg* image) {
  RaxImg input_wrap = {};
  // `image` is dereferenced without a check, so it must not be null.
  RAX_CHECK(WrapAlignedBufferWithRaxImage( &input_wrap, image->pScan0, image->width, image->height, image->channels, TYP_UINT8, image->stride));
  return CopyToPublicImage(input_wrap);
}

void ExtractFieldImage(const std::string& name, const vl::rect2<int>& region,
                       const RaxImg* resultImage, ImageField& field) {
  RaxImg fieldImage = {};
  RAX_CHECK(GetRaxImageRegion(&fieldImage, resultImage, region.x, region.y, region.width, region.height));
  RaxImg rotatedFieldImage = {};
  RaxImgGuard rotated_guard(&rotatedFieldImage);
  const RaxImg* pixels = &fieldImage;
  if (name == "number") {
    RAX_CHECK(CloneTransposedRaxImagePrototype(&rotatedFieldImage, &fieldImage));
    // This fills the transposed prototype, whose width and height are the region's swapped.
    RAX_CHECK(RotateRaxImageBy90(&rotatedFieldImage, &fieldImage, -1));
    pixels = &rotatedFieldImage;
  }
  // The product is formed in 64 bits before narrowing. For example, stride 1500 × height 125 =
  // 187500 bytes.
  const uint32_t size =
      static_cast<uint32_t>(static_cast<int64_t>(pixels->stride) * pixels->height);
  const Image image(static_cast<uint8_t*>(pixels->pScan0), size, pixels->width, pixels->height,
                    pixels->stride, pixels->channels);
  // `field` is assigned only here, after every library call has passed, so a throw leaves it
  // untouched.
  field = ImageField(name, image, true, 1.0);
}

double QuadrangleAngle(const vl::quad2<double>& quad) {
  // Corners 0 and 3 form the left side and 1 and 2 the right. For a left middle (0, 10) and a
  // right middle (100, 0): dy = 10 and dx = 100, so the angle is atan2(10, 100) ≈ 0.0997, rising
  // to the right.
  const double dy = (quad[0].y + quad[3].y) / 2.0 - (quad[1].y + quad[2].y) / 2.0;
  const double dx = (quad[1].x + quad[2].x) / 2.0 - (quad[0].x + quad[3].x) / 2.0;
  return std::atan2(dy, dx);
}

vl::quad2<double> UniteAtAngle(const vl::quad2<double>& p, const vl::quad2<double>& q,
                               double angle) {
  const vl::quad2<double> a = Turned(p, -angle);
  const vl::quad2<double> b = Turned(q, -angle);
  // Corners are read as 0 top-left, 1 top-right, 2 bottom-right and 3 bottom-left in the turned
  // frame. Each takes the outer x and y of the two, so page 2 above page 3 gives a quadrangle
  // spanning both.
  const vl::quad2<double> united(
      vl::pnt2<double>(std::fmin(a[0].x, b[0].x), std::fmin(a[0].y, b[0].y)),
      vl::pnt2<double>(std::fmax(a[1].x, b[1].x), std::fmin(a[1].y, b[1].y)),
      vl::pnt2<double>(std::fmax(a[2].x, b[2].x), std::fmax(a[2].y, b[2].y)),
      vl::pnt2<double>(std::fmin(a[3].x, b[3].x), std::fmax(a[3].y, b[3].y)));
  return Turned(united, angle);
}

}  // namespace PassportInternal2Wrap
}  // namespace zorvek
}  // namespace vl
