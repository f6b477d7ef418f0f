/*
 * Puts a client-facing engine over the passport recogniser, with flat result structs and
 * PassportException in place of statuses and standard exceptions. The Configure variants load the
 * configuration, and a negative status or a caught exception becomes a PassportException.
 * InitSession points the proxy reporter at the client's reporter before the recogniser's session
 * starts, and TerminateSession detaches it first. ProcessSnapshot checks and wraps the caller's
 * buffer, turning it first for a nonzero orientation. ProxyResultReporter turns each recogniser
 * callback into the client's structs and does nothing while no target is set.
 */
#include "passport/passport_engine.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/rax_err.h"
#include "image/core/layout.h"
#include "passport/passport_recognizer.h"

namespace {

// Copies `text` into a buffer of `size` bytes, cut at the last whole UTF-8
// character that fits, and terminates it.
void CopyText(char* buffer, size_t size, const std::string& text) {
  // A text shorter than `size` is copied whole. Otherwise, with size 5 and the 5-byte "abc" plus a
  // two-byte character, n starts at 4, which is a continuation byte, so it backs off to 3 and
  // "abc" is kept. `size` must be at least 1, because size - 1 is the last index written.
  size_t n = text.size();
  if (n >= size) {
    n = size - 1;
    // Back off continuation bytes to the start of the character cut in two.
    size_t start = n;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    n = start;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Raises the message as a PassportException, so that every failure path below throws the type the
// client catches.
[[noreturn]] void Fail(const char* message) { throw PassportException(message); }

// An empty list gives a null array and a count of 0. Any array that is allocated belongs to the
// PassportSegmentationResult and is freed with delete[] in its destructor.
void FillArray(PassportQuadrangle*& array, int& count, const std::vector<vl::quad2<double>>& list) {
  count = static_cast<int>(list.size());
  array = list.empty() ? nullptr : new PassportQuadrangle[list.size()];
  for (size_t i = 0; i < list.size(); ++i) array[i] = PassportQuadrangle(list[i]);
}

}  // namespace

PassportQuadrangle::PassportQuadrangle(const vl::quad2<double>& q) {
  for (int i = 0; i < 4; ++i) points[i] = PassportPoint{q[i].x, q[i].y};
}

vl::quad2<double> PassportQuadrangle::ToQuad() const {
  vl::quad2<double> q;
  for (int i = 0; i < 4; ++i) {
    q[i].x = points[i].x;
    q[i].y = points[i].y;
  }
  return q;
}

// A null text becomes an empty message. `length` counts the terminating byte, so "abc" gives
// length 4, and operator= copies exactly that many bytes.
PassportException::PassportException(const char* text) {
  const size_t n = text != nullptr ? std::strlen(text) : 0;
  message = new char[n + 1];
  if (n > 0) std::memcpy(message, text, n);
  message[n] = '\0';
  length = static_cast<int>(n + 1);
}

PassportException::PassportException(const PassportException& other)
    : PassportException(other.message) {}

PassportException& PassportException::operator=(const PassportException& other) {
  if (this != &other) {
    const size_t n = static_cast<size_t>(other.length);
    // The copy is allocated before the old message is freed, so a throwing new[] leaves this
    // object as it was.
    char* copy = new char[n];
    std::memcpy(copy, other.message, n);
    delete[] message;
    message = copy;
    length = other.length;
  }
  return *this;
}

PassportException::~PassportException() { delete[] message; }

// The default field is unaccepted, with confidence 0 and an empty text.
PassportField::PassportField() : accepted(false), confidence(0.0) { text[0] = '\0'; }

PassportField::PassportField(bool accepted_value, double confidence_value,
                             const std::string& text_value)
    : accepted(accepted_value), confidence(confidence_value) {
  // The text is cut to the field's fixed buffer without splitting a UTF-8 character.
  CopyText(text, sizeof(text), text_value);
}

PassportStringField::PassportStringField(const std::string& value, bool accepted_value,
                                         double confidence_value)
    : PassportField(accepted_value, confidence_value, value) {}

PassportDateField::PassportDateField(int day_value, int month_value, int year_value,
                                     bool accepted_value, double confidence_value)
    : PassportField(accepted_value, confidence_value,
                    psp::DateField(day_value, month_value, year_value).ToString()),
      day(day_value),
      month(month_value),
      year(year_value) {}

PassportGenderField::PassportGenderField(int gender_value, bool accepted_value,
                                         double confidence_value)
    : PassportField(accepted_value, confidence_value, psp::GenderField(gender_value).ToString()),
      gender(gender_value) {}

PassportCodeField::PassportCodeField(int first, int second, bool accepted_value,
                                     double confidence_value)
    : PassportField(accepted_value, confidence_value, psp::CodeField(first, second).ToString()),
      first_part(first),
      second_part(second) {}

PassportSegmentationResult::~PassportSegmentationResult() {
  // delete[] on a null pointer does nothing, so a list that FillArray left empty needs no check
  // here.
  for (PassportQuadrangle* a : {surname, name, patronymic, gender, birthdate, birthplace, authority,
                                issue_date, authority_code})
    delete[] a;
}

PassportImage WrapPassportImage(const RaxImg& image) {
  PassportImage view;
  // An image with no pixels gives a default view. Any other image must have depth 1 and valueKind
  // 0, or the call throws.
  if (image.pScan0 == nullptr) return view;
  if (image.depth != 1 || image.valueKind != 0) Fail("Can't wrap non-uint8 images");
  view.data = image.pScan0;
  view.width = image.width;
  view.height = image.height;
  view.stride = image.stride;
  view.channels = image.channels;
  return view;
}

void ProxyResultReporter::SnapshotRejected() {
  if (target_ != nullptr) target_->SnapshotRejected();
}

void ProxyResultReporter::DocumentMatched(const psp::MatchResult& match,
                                          std::array<ZoneSize, psp::kZoneCount>& sizes) {
  // With no target, `sizes` is left as the caller passed it.
  if (target_ == nullptr) return;
  PassportMatchResult out;
  out.score = match.score;
  CopyText(out.type, sizeof(out.type), match.type);
  // The position of each quadrangle in this table decides its slot in out.quadrangles, in the same
  // order as the zone index z used for `requested` and `sizes`.
  const vl::quad2<double>* quads[psp::kZoneCount] = {
      &match.document_quadrangle, &match.number_quadrangle, &match.data_quadrangle,
      &match.mrz_quadrangle,      &match.photo_quadrangle,  &match.sign_quadrangle};
  for (int z = 0; z < psp::kZoneCount; ++z) out.quadrangles[z] = PassportQuadrangle(*quads[z]);
  PassportSize requested[psp::kZoneCount];
  // The client fills one requested width and height per zone, and they are copied back into
  // `sizes`.
  target_->DocumentMatched(out, requested);
  for (int z = 0; z < psp::kZoneCount; ++z)
    sizes[static_cast<size_t>(z)] = ZoneSize(requested[z].width, requested[z].height);
}

void ProxyResultReporter::ImagesExtracted(const std::array<RaxImg, psp::kZoneCount>& images) {
  if (target_ == nullptr) return;
  PassportImage views[psp::kZoneCount];
  for (int z = 0; z < psp::kZoneCount; ++z) views[z] = WrapPassportImage(images[static_cast<size_t>(z)]);
  target_->ImagesExtracted(views);
}

void ProxyResultReporter::DocumentSegmented(const psp::SegmentationResult& segmentation) {
  if (target_ == nullptr) return;
  PassportSegmentationResult out;
  // List i of the segmentation goes to the i-th array and the i-th count, so these two tables must
  // stay in the same order as each other.
  PassportQuadrangle** arrays[psp::SegmentationResult::kClientListCount] = {
      &out.surname,   &out.name,      &out.patronymic, &out.gender,        &out.birthdate,
      &out.birthplace, &out.authority, &out.issue_date, &out.authority_code};
  int* counts[psp::SegmentationResult::kClientListCount] = {
      &out.surname_count,    &out.name_count,      &out.patronymic_count,
      &out.gender_count,     &out.birthdate_count, &out.birthplace_count,
      &out.authority_count,  &out.issue_date_count, &out.authority_code_count};
  for (int i = 0; i < psp::SegmentationResult::kClientListCount; ++i)
    FillArray(*arrays[i], *counts[i], segmentation.lists[static_cast<size_t>(i)]);
  target_->DocumentSegmented(out);
}

void ProxyResultReporter::SnapshotProcessed(const psp::RecognitionResult& r, bool all_accepted,
                                            bool time_limit_reached) {
  if (target_ == nullptr) return;
  // The string, date, gender and code fields each carry their accepted flag and confidence. Their
  // text comes from the psp field's ToString.
  auto text = [](const psp::StringField& f) {
    return PassportStringField(f.ToString(), f.IsAccepted(), f.GetConfidence());
  };
  auto date = [](const psp::DateField& f) {
    return PassportDateField(f.day, f.month, f.year, f.IsAccepted(), f.GetConfidence());
  };
  PassportResult out;
  out.series = text(r.series);
  out.number = text(r.number);
  out.surname = text(r.surname);
  out.name = text(r.name);
  out.patronymic = text(r.patronymic);
  out.gender = PassportGenderField(r.gender.gender, r.gender.IsAccepted(), r.gender.GetConfidence());
  out.birthdate = date(r.birthdate);
  out.birthplace = text(r.birthplace);
  out.authority = text(r.authority);
  out.issue_date = date(r.issue_date);
  out.authority_code =
      PassportCodeField(r.authority_code.first_part, r.authority_code.second_part,
                        r.authority_code.IsAccepted(), r.authority_code.GetConfidence());
  out.mrz_line1 = text(r.mrz_line1);
  out.mrz_line2 = text(r.mrz_line2);
  target_->SnapshotProcessed(out, all_accepted, time_limit_reached);
}

PassportEngine::PassportEngine()
    : recognizer_(std::make_unique<psp::PassportRecognizer>()),
      reporter_(std::make_unique<ProxyResultReporter>()) {}

PassportEngine::PassportEngine(std::function<int()> mrz_year_clock)
    : recognizer_(std::make_unique<psp::PassportRecognizer>(std::move(mrz_year_clock))),
      reporter_(std::make_unique<ProxyResultReporter>()) {}

PassportEngine::~PassportEngine() {
  // The recogniser gets reporter_.get() in InitSession, so it is destroyed first, while that
  // pointer still refers to a live reporter.
  recognizer_.reset();
  reporter_.reset();
}

void PassportEngine::Configure(const char* path) {
  int status = INTERNAL_ERROR;
  try {
    // A null path is read as an empty string. A PassportException passes through unchanged, and
    // any other std::exception is rewrapped with its own text.
    status = recognizer_->ConfigureFromPath(path != nullptr ? path : "");
  } catch (const PassportException&) {
    throw;
  } catch (const std::exception& e) {
    throw PassportException(e.what());  // the loader's own text
  }
  // A negative status with no exception gets the generic configuration message.
  if (status < 0) Fail("Failed to configure PassportEngine");
}

void PassportEngine::ConfigureFromZip(const void* data, int size) {
  int status = INTERNAL_ERROR;
  try {
    // Null data or a negative size goes through the same catch as a loader failure, and so reaches
    // the client as a PassportException.
    if (data == nullptr || size < 0) throw std::runtime_error("Failed to open archive from buffer");
    // The configuration is read from the archive's "passport.json" entry.
    const vl::utils::FilePath inner(
        std::make_shared<vl::utils::ZipFileLoader>(data, static_cast<size_t>(size), ""),
        "passport.json");
    status = recognizer_->Configure(inner);
  } catch (const std::exception& e) {
    throw PassportException(e.what());
  }
  if (status < 0) Fail("Failed to configure PassportEngine");
}

void PassportEngine::ConfigureFromFilePath(const vl::utils::FilePath& path) {
  // This variant has no try block, so exceptions from Configure reach the caller as they were
  // thrown.
  if (recognizer_->Configure(path) < 0) Fail("Failed to configure PassportEngine");
}

int PassportEngine::InitSession(PassportResultReporterInterface* reporter) {
  // The target is set before the session starts, so callbacks made during InitSession already
  // reach the client's reporter.
  reporter_->SetTarget(reporter);
  const int status = recognizer_->InitSession(reporter_.get());
  if (status < 0) Fail("Failed to initialize session");
  return status;
}

void PassportEngine::ProcessSnapshot(const uint8_t* data, int width, int height, int stride,
                                     int channels, int orientation,
                                     const PassportQuadrangle* quadrangle) {
  // orientation must lie in 0..3. Zero channels and negative sizes are refused before any size
  // arithmetic.
  if (data == nullptr || width < 0 || height < 0 || channels <= 0 || orientation < 0 ||
      orientation > 3)
    Fail("Bad input data format");
  // The row size is computed in 64 bits so that width * channels cannot overflow int. A stride of
  // 0 means packed rows: width 640 with 3 channels gives 1920, and an explicit stride of 1900
  // would be refused.
  const int64_t line = static_cast<int64_t>(width) * channels;
  const int64_t used_stride = stride == 0 ? line : stride;
  // The stride must fit the int that the wrap call takes, and height * stride is bounded as well.
  if (used_stride < line || used_stride > INT32_MAX ||
      static_cast<int64_t>(height) * used_stride > INT64_MAX / 2)
    Fail("Bad input data format");
  RaxImg image = {};
  if (WrapAlignedBufferWithRaxImage(&image, const_cast<uint8_t*>(data), width, height, channels,
                                    TYP_UINT8, static_cast<int>(used_stride)) != NO_ERRORS)
    Fail("Bad input data format");
  vl::quad2<double> quad;
  const vl::quad2<double>* quad_ptr = nullptr;
  // The quadrangle is optional, and a null pointer is passed on as null.
  if (quadrangle != nullptr) {
    quad = quadrangle->ToQuad();
    quad_ptr = &quad;
  }
  // Orientation 0 processes the wrapped buffer directly, with no copy made here.
  if (orientation == 0) {
    if (recognizer_->ProcessSnapshot(image, quad_ptr, std::string()) < 0)
      Fail("Failed to process snapshot");
    return;
  }
  RaxImg turned = {};
  RaxImgGuard guard(&turned);
  // The prototype is made from `image` with the same orientation that RotateRaxImageBy90 then uses
  // to fill it.
  if (CloneTurnedRaxImagePrototype(&turned, &image, orientation) != NO_ERRORS)
    Fail("Failed to allocate rotated image");
  if (RotateRaxImageBy90(&turned, &image, orientation) != NO_ERRORS) Fail("Failed to rotate image");
  // The quadrangle is passed as the caller gave it, not turned with the image.
  if (recognizer_->ProcessSnapshot(turned, quad_ptr, std::string()) < 0)
    Fail("Failed to process rotated snapshot");
}

int PassportEngine::TerminateSession() {
  // The target is cleared first, so callbacks made during termination return early in the proxy.
  reporter_->SetTarget(nullptr);
  const int status = recognizer_->TerminateSession();
  if (status < 0) Fail("Failed to terminate session");
  return status;
}
