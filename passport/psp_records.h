// The records through which the passport recogniser's components hand over
// their results: the field family (a string, a date, a gender, a department
// code), the thirteen fields of a passport, the quadrangle lists of one
// snapshot, one template match, and the recogniser's callbacks.
//
// All records are plain values: public members, copied and moved freely.
// Zone order, wherever six zones are listed (match quadrangles, zone-image
// size requests, zone images): document, number, data, mrz, photo, sign.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"

namespace psp {

// The zones of a matched page, by index.
enum Zone : int {
  kZoneDocument = 0,
  kZoneNumber = 1,
  kZoneData = 2,
  kZoneMrz = 3,
  kZonePhoto = 4,
  kZoneSign = 5,
};
constexpr int kZoneCount = 6;

// A field's verdict and confidence; the value lives in the subtypes.
struct Field {
  virtual ~Field() = default;

  virtual bool IsAccepted() const { return accepted; }
  virtual double GetConfidence() const { return confidence; }
  // The value as UTF-8 text; empty for an unknown value.
  virtual std::string ToString() const = 0;

  bool accepted = false;
  double confidence = 0.0;

 protected:
  Field() = default;
  Field(const Field&) = default;
  Field(Field&&) = default;
  Field& operator=(const Field&) = default;
  Field& operator=(Field&&) = default;
};

struct StringField : Field {
  StringField() = default;
  std::string ToString() const override { return value; }

  std::string value;  // UTF-8
};

struct DateField : Field {
  DateField() = default;
  DateField(int day_value, int month_value, int year_value)
      : day(day_value), month(month_value), year(year_value) {}
  // "DD.MM.YYYY" when day, month and year are all positive, else empty.
  std::string ToString() const override;

  int day = 0;
  int month = 0;
  int year = 0;
};

struct GenderField : Field {
  GenderField() = default;
  explicit GenderField(int gender_value) : gender(gender_value) {}
  // "МУЖ." for 1, "ЖЕН." for 2, else empty.
  std::string ToString() const override;

  int gender = 0;  // 1 male, 2 female, 0 unknown
};

// The issuing department's code, printed as two groups of three digits.
struct CodeField : Field {
  CodeField() = default;
  CodeField(int first, int second) : first_part(first), second_part(second) {}
  // "%03d-%03d" when either part is positive, else empty.
  std::string ToString() const override;

  int first_part = 0;
  int second_part = 0;
};

// The fields of a passport in their fixed order; each component's fill step
// overwrites its own members.
struct RecognitionResult {
  StringField series;
  StringField number;
  StringField surname;
  StringField name;
  StringField patronymic;
  GenderField gender;
  DateField birthdate;
  StringField birthplace;
  StringField authority;
  DateField issue_date;
  CodeField authority_code;
  StringField mrz_line1;
  StringField mrz_line2;
};

// The quadrangles of one snapshot, in the processed image's coordinates, by
// list index. Lists 0 to 8 (the field lines) are the ones clients see.
struct SegmentationResult {
  enum List : int {
    kSurnameLine = 0,
    kNameLine = 1,
    kPatronymicLine = 2,
    kGenderLine = 3,
    kBirthdateLine = 4,
    kBirthplaceLine = 5,
    kAuthorityLine = 6,
    kIssueDateLine = 7,
    kAuthorityCodeLine = 8,
    kSeriesChars = 9,
    kNumberChars = 10,
    kSurnameChars = 11,
    kNameChars = 12,
    kPatronymicChars = 13,
    kGenderChars = 14,
    kBirthdateChars = 15,
    kBirthplaceChars = 16,
    kAuthorityChars = 17,
    kIssueDateChars = 18,
    kAuthorityCodeChars = 19,
  };
  static constexpr int kListCount = 20;
  // The lists that leave the engine.
  static constexpr int kClientListCount = 9;

  std::array<std::vector<vl::quad2<double>>, kListCount> lists;
};

// One template match: its score, the page type ("page2", "page3") and the
// six zone quadrangles in zone order.
struct MatchResult {
  double score = 0.0;
  std::string type;
  vl::quad2<double> document_quadrangle;
  vl::quad2<double> number_quadrangle;
  vl::quad2<double> data_quadrangle;
  vl::quad2<double> mrz_quadrangle;
  vl::quad2<double> photo_quadrangle;
  vl::quad2<double> sign_quadrangle;
};

// The passport recogniser's callbacks, all made on the thread that processes
// the snapshot.
class ResultReporterInterface {
 public:
  // (width, height) of one zone image.
  using ZoneSize = std::pair<int, int>;

  // No template matched the snapshot well enough.
  virtual void SnapshotRejected() = 0;
  // A page matched. `sizes` (zone order) are all zero on entry; the callee
  // writes the size of each zone image it wants cut out.
  virtual void DocumentMatched(const MatchResult& match,
                               std::array<ZoneSize, kZoneCount>& sizes) = 0;
  // The zone images asked for, in zone order; one not asked for has no buffer.
  virtual void ImagesExtracted(const std::array<RaxImg, kZoneCount>& images) = 0;
  virtual void DocumentSegmented(const SegmentationResult& segmentation) = 0;
  // The session's fields after the snapshot; whether fields 0 to 10 are all
  // accepted; whether the session's time limit is reached.
  virtual void SnapshotProcessed(const RecognitionResult& result, bool all_accepted,
                                 bool time_limit_reached) = 0;
  virtual ~ResultReporterInterface() = default;
};

}  // namespace psp
