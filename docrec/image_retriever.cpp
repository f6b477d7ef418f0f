/*
 * Measures picture sharpness and keeps the sharpest picture per image field of a session.
 * ProcessZone accepts only single-field zones of type "image", cuts a photo box around the first
 * detected face or takes the whole zone, scores the zone with computeFocusConfidence and hands
 * picture and score to the field's BestImageHolder. The score compares gradient percentiles in the
 * picture's central half with its intensity spread. InitializeSession and TerminateSession both
 * empty the held pictures, and GetImageFields reads the holders that got at least one update.
 */
#include "docrec/image_retriever.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "docrec/roi_extractor.h"
#include "foundation/rax_err.h"
#include "image/core/simple_image.h"
#include "image/resample/resample.h"

namespace zorvek_internal {
namespace {

using Histogram = std::array<int64_t, 256>;

// The smallest index whose running sum reaches `threshold`; 256 when none.
int Percentile(const Histogram& histogram, int64_t threshold) {
  // Example: counts 2, 3, 5 in bins 0, 1, 2 with threshold 4 give running sums 2 and 5, so bin 1.
  int64_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += histogram[i];
    if (sum >= threshold) return i;
  }
  return 256;
}

// Scales a pixel difference into a histogram bin, rounded and capped at 255: factor 14 doubles the
// difference of neighbours, factor 10 weights the diagonals, which lie farther apart, by about
// 1.43. Example: a difference of 10 gives (140 + 3) / 7 = 20 with factor 14 and (100 + 3) / 7 = 14
// with factor 10.
int Bucket(int numerator_factor, int a, int b) {
  return std::min(255, (numerator_factor * std::abs(a - b) + 3) / 7);
}

}  // namespace

double computeFocusConfidence(const RaxImg* zone_image) {
  RAX_CHECK(AssureRaxImageFits(zone_image, TYP_UINT8));
  RaxImg image = RaxImg();
  RaxImgGuard image_guard(&image);
  // A one-channel clone receives the channel average; the guard frees it on every exit, throws
  // included.
  RAX_CHECK(CloneDimensionedRaxImagePrototype(&image, zone_image, 1));
  RAX_CHECK(ReduceImageChannels(&image, zone_image, OP_AVE));

  const int width = image.width;
  const int height = image.height;
  // x + 1 and y + 1 stay inside the picture for every window pixel.
  const int x0 = std::max(width / 4, 0);
  const int y0 = std::max(height / 4, 0);
  const int nx = std::min(std::max(width / 2, 0), width - x0 - 1);
  const int ny = std::min(std::max(height / 2, 0), height - y0 - 1);

  Histogram intensity{}, horizontal{}, vertical{}, diagonal{}, anti_diagonal{};
  int64_t count = 0;
  // Checked before any row is read, since y + 1 would fall outside a picture of height 1.
  if (ny <= 0)
    throw std::runtime_error("Failed to check image focus: number of accumulated pixels <= 0");
  for (int y = y0; y < y0 + ny; ++y) {
    const uint8_t* row = _GetRaxImageLine(&image, y, BO_VOID);
    const uint8_t* next = _GetRaxImageLine(&image, y + 1, BO_VOID);
    if (!row || !next)
      throw std::runtime_error("Failed to check image focus: bad get_line result");
    count += nx;
    for (int x = x0; x < x0 + nx; ++x) {
      const int a = row[x], b = row[x + 1], c = next[x], d = next[x + 1];
      ++intensity[a];
      ++horizontal[Bucket(14, a, b)];
      ++vertical[Bucket(14, a, c)];
      ++diagonal[Bucket(10, a, d)];
      ++anti_diagonal[Bucket(10, b, c)];
    }
  }
  if (count <= 0)
    throw std::runtime_error("Failed to check image focus: number of accumulated pixels <= 0");

  // Rounds share × count to the nearest pixel count: with 100 pixels, 0.9 gives 90.
  const auto threshold = [count](double share) {
    return static_cast<int64_t>(share * static_cast<double>(count) + 0.5);
  };
  // Intensity spread between the 10th and 90th percentiles.
  const int contrast =
      Percentile(intensity, threshold(0.9)) - Percentile(intensity, threshold(0.1));
  const int64_t t95 = threshold(0.95);
  // The weakest of the four directions decides, so blur along any one direction lowers the score.
  const int g = std::min({Percentile(horizontal, t95), Percentile(vertical, t95),
                          Percentile(diagonal, t95), Percentile(anti_diagonal, t95)});
  // At least 1, so a flat picture does not divide by zero.
  const int k = std::max(contrast, 1);
  // Example: g = 20 and contrast 50 give (4000 + 25) / 50 = 80; the result never exceeds 255.
  return static_cast<double>(std::min(255, (200 * g + k / 2) / k));
}

vl::rect2<int> GetPhotoBox(const vl::rect2<int>& face, double width_scale, double height_scale,
                           int width, int height) {
  // Widens the face equally on both sides: x 100, width 50 and scale 1.4 move the left edge by 10
  // to 90.
  int x0 = face.x - RoundToInt((width_scale - 1.0) * 0.5 * face.width);
  if (x0 < 1) x0 = 0;
  int y0 = face.y - RoundToInt((height_scale - 1.0) * 0.5 * face.height);
  if (y0 < 1) y0 = 0;
  const int box_width = std::min(RoundToInt(face.width * width_scale), width - x0);
  const int box_height = std::min(RoundToInt(face.height * height_scale), height - y0);
  return vl::rect2<int>(x0, y0, box_width, box_height);
}

// Detector configuration errors are rethrown with the retriever's prefix so the caller sees which
// component failed.
ImageRetriever::ImageRetriever(const vl::utils::FilePath& photo_detector_settings) {
  try {
    photo_detector_.Configure(photo_detector_settings);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to configure ImageRetriever: ") + e.what());
  }
}

int ImageRetriever::InitializeSession(const RecognizerSessionSettings& settings) {
  settings_ = settings;
  held_images_.clear();
  session_ = nullptr;
  return 0;
}

int ImageRetriever::TerminateSession() {
  held_images_.clear();
  session_ = nullptr;
  return 0;
}

int ImageRetriever::ProcessZone(const std::unique_ptr<DocumentZone>& zone,
                                const RaxImg* zone_image) {
  const std::vector<std::string> names = zone->GetFieldNames();
  if (names.size() != 1) return kNotOneField;
  const std::string& name = names.front();
  if (zone->GetField(name)->GetType() != "image") return 0;

  vl::rect2<int> box(0, 0, zone_image->width, zone_image->height);
  if (name == "photo") {
    // Face detection is skipped only when the option is present and not set; an absent option
    // means extract.
    if (settings_.HasOption("extractPhoto") && !settings_.IsOptionSet("extractPhoto")) return 0;
    std::vector<vl::rect2<int>> faces;
    const int rc = photo_detector_.Detect(faces, zone_image);
    if (rc < 0) return rc;
    if (faces.empty()) return 0;
    // Only the first face found is used.
    box = GetPhotoBox(faces.front(), photo_detector_.GetWidthScale(),
                      photo_detector_.GetHeightScale(), zone_image->width, zone_image->height);
  }

  // The holder is created before the measurement, so a field whose measurement fails still has a
  // holder with no update.
  std::unique_ptr<BestImageHolder>& holder = held_images_[name];
  if (!holder) holder = std::make_unique<BestImageHolder>();

  // Region extraction and the copy may throw; these errors leave the try below uncaught.
  ImageField record(name, vl::utils::SimpleImage(vl::utils::GetRaxImageRegionOrThrow(*zone_image, box)));
  record.accepted = true;
  record.terminal = true;
  record.confidence = 1.0;
  try {
    // The whole zone is measured, not the box: a face box is too small a
    // sample of the page's sharpness.
    const double score = computeFocusConfidence(zone_image);
    holder->Update(record, score);
  } catch (const std::exception&) {
    return kMeasurementFailed;
  }
  return 0;
}

void ImageRetriever::GetImageFields(std::vector<ImageField>& fields) const {
  fields.clear();
  for (const auto& held : held_images_) {
    // Holders without any update have no picture to give.
    if (held.second->GetUpdateCount() == 0.0) continue;
    const ImageField record = held.second->Get();
    fields.emplace_back(held.first, record.image);
    fields.back().accepted = record.accepted;
    fields.back().terminal = record.terminal;
    fields.back().confidence = record.confidence;
  }
}

}  // namespace zorvek_internal
