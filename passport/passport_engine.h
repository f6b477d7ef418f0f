// The passport engine's public face: every failure leaves as a
// PassportException, and results leave through plain records (fixed text
// buffers, plain arrays and points), never through an internal type.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"
#include "passport/psp_records.h"

namespace psp {
class PassportRecognizer;
}  // namespace psp

struct PassportPoint {
  double x = 0.0;
  double y = 0.0;
};

// Top-left, top-right, bottom-right, bottom-left.
struct PassportQuadrangle {
  PassportQuadrangle() = default;
  explicit PassportQuadrangle(const vl::quad2<double>& q);
  vl::quad2<double> ToQuad() const;
  PassportPoint& operator[](int i) { return points[i]; }
  const PassportPoint& operator[](int i) const { return points[i]; }

  PassportPoint points[4];
};

struct PassportSize {
  int width = 0;
  int height = 0;
};

// A view of an 8-bit image, valid only during the callback that gets it.
struct PassportImage {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int channels = 0;
};

// Not a std::exception. Each copy owns its text.
class PassportException {
 public:
  explicit PassportException(const char* message);
  PassportException(const PassportException& other);
  PassportException& operator=(const PassportException& other);
  virtual ~PassportException();

  const char* GetMessage() const { return message; }

 private:
  char* message = nullptr;
  int length = 0;  // bytes including the terminator
};

struct PassportField {
  static constexpr int kTextSize = 2048;
  PassportField();
  virtual ~PassportField() = default;

  bool accepted;
  double confidence;
  char text[kTextSize];

 protected:
  PassportField(bool accepted_value, double confidence_value, const std::string& text_value);
};

struct PassportStringField : PassportField {
  PassportStringField() = default;
  PassportStringField(const std::string& value, bool accepted_value, double confidence_value);
};

struct PassportDateField : PassportField {
  PassportDateField() = default;
  PassportDateField(int day_value, int month_value, int year_value, bool accepted_value,
                    double confidence_value);
  int day = 0;
  int month = 0;
  int year = 0;
};

struct PassportGenderField : PassportField {
  PassportGenderField() = default;
  PassportGenderField(int gender_value, bool accepted_value, double confidence_value);
  int gender = 0;  // 1 male, 2 female
};

struct PassportCodeField : PassportField {
  PassportCodeField() = default;
  PassportCodeField(int first, int second, bool accepted_value, double confidence_value);
  int first_part = 0;
  int second_part = 0;
};

struct PassportResult {
  PassportStringField series;
  PassportStringField number;
  PassportStringField surname;
  PassportStringField name;
  PassportStringField patronymic;
  PassportGenderField gender;
  PassportDateField birthdate;
  PassportStringField birthplace;
  PassportStringField authority;
  PassportDateField issue_date;
  PassportCodeField authority_code;
  PassportStringField mrz_line1;
  PassportStringField mrz_line2;
};

struct PassportMatchResult {
  static constexpr int kTypeSize = 256;
  double score = 0.0;
  char type[kTypeSize] = {};
  PassportQuadrangle quadrangles[psp::kZoneCount];  // zone order
};

// The field quadrangles of one snapshot, valid only during the callback.
struct PassportSegmentationResult {
  PassportSegmentationResult() = default;
  virtual ~PassportSegmentationResult();
  PassportSegmentationResult(const PassportSegmentationResult&) = delete;
  PassportSegmentationResult& operator=(const PassportSegmentationResult&) = delete;

  PassportQuadrangle* surname = nullptr;
  int surname_count = 0;
  PassportQuadrangle* name = nullptr;
  int name_count = 0;
  PassportQuadrangle* patronymic = nullptr;
  int patronymic_count = 0;
  PassportQuadrangle* gender = nullptr;
  int gender_count = 0;
  PassportQuadrangle* birthdate = nullptr;
  int birthdate_count = 0;
  PassportQuadrangle* birthplace = nullptr;
  int birthplace_count = 0;
  PassportQuadrangle* authority = nullptr;
  int authority_count = 0;
  PassportQuadrangle* issue_date = nullptr;
  int issue_date_count = 0;
  PassportQuadrangle* authority_code = nullptr;
  int authority_code_count = 0;
};

class PassportResultReporterInterface {
 public:
  virtual void SnapshotRejected() {}
  // The client may write into `sizes` (zone order, all zero on entry) the
  // size of each zone image it wants; zero width or height means none.
  virtual void DocumentMatched(const PassportMatchResult& match, PassportSize* sizes) {
    (void)match;
    (void)sizes;
  }
  virtual void ImagesExtracted(const PassportImage* images) { (void)images; }
  virtual void DocumentSegmented(const PassportSegmentationResult& segmentation) {
    (void)segmentation;
  }
  virtual void SnapshotProcessed(const PassportResult& result, bool all_accepted,
                                 bool time_limit_reached) = 0;
  virtual ~PassportResultReporterInterface() = default;
};

// A view of an image; throws "Can't wrap non-uint8 images" for an image
// with pixels that are not 8-bit unsigned.
PassportImage WrapPassportImage(const RaxImg& image);

// Converts the recogniser's records for the client.
class ProxyResultReporter : public psp::ResultReporterInterface {
 public:
  void SetTarget(PassportResultReporterInterface* target) { target_ = target; }

  void SnapshotRejected() override;
  void DocumentMatched(const psp::MatchResult& match,
                       std::array<ZoneSize, psp::kZoneCount>& sizes) override;
  void ImagesExtracted(const std::array<RaxImg, psp::kZoneCount>& images) override;
  void DocumentSegmented(const psp::SegmentationResult& segmentation) override;
  void SnapshotProcessed(const psp::RecognitionResult& result, bool all_accepted,
                         bool time_limit_reached) override;

 private:
  PassportResultReporterInterface* target_ = nullptr;
};

class PassportEngine {
 public:
  PassportEngine();
  // With the UTC year clock that decides two-digit MRZ centuries, for tests.
  explicit PassportEngine(std::function<int()> mrz_year_clock);
  virtual ~PassportEngine();
  PassportEngine(const PassportEngine&) = delete;
  PassportEngine& operator=(const PassportEngine&) = delete;

  // A zip archive holding "passport.json", or the configuration file.
  void Configure(const char* path);
  void ConfigureFromZip(const void* data, int size);
  // The configuration file through the path's own loader.
  void ConfigureFromFilePath(const vl::utils::FilePath& path);

  int InitSession(PassportResultReporterInterface* reporter);
  // `stride` 0 means width x channels; `orientation` quarter turns, 0 to 3;
  // `quadrangle` (may be null) in the coordinates after the turn.
  void ProcessSnapshot(const uint8_t* data, int width, int height, int stride, int channels,
                       int orientation, const PassportQuadrangle* quadrangle);
  int TerminateSession();

 private:
  std::unique_ptr<psp::PassportRecognizer> recognizer_;
  std::unique_ptr<ProxyResultReporter> reporter_;
};
