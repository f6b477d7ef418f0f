/*
 * Bridges the MRZ engine to the public session API. A session checks each caller snapshot and
 * turns it into an MrzImage (DescribeSnapshot), then feeds it to the shared engine. During that
 * call the engine's callbacks land in the per-session Reporter, which converts MrzResult values
 * into RecognitionResult fields and keeps the newest one together with the current zone match.
 * After Process returns, the session reads that stored result and finishes the frame. Settings are
 * translated once at construction, and the engine's stream is restarted (StartStream) when a
 * session is built and on Reset.
 */
#include "engine/adapters/mrzcore_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include "engine/adapters/session_frame.h"
#include "engine/api/picture_buffer.h"
#include "image/core/rax_image.h"

namespace vl {
namespace zorvek {
namespace MrzcoreInternal2Wrap {
namespace {

// The fixed table is scanned linearly. For example, "Visa_MRVA" gives "mrva", while an unlisted or
// differently cased text such as "passport" falls back to "mrz".
std::string ShortTypeName(const std::string& document_type) {
  static const std::pair<const char*, const char*> kShortNames[] = {
      {"Passport", "mrp"},         {"Internal_Russian_Passport", "m3z"},
      {"Visa_MRVA", "mrva"},       {"Visa_MRVB", "mrvb"},
      {"Visa_RUS", "mrvrus"},      {"Travel_Document1", "td1"},
      {"Travel_Document2", "td2"}, {"CNIS", "cnis"},
  };
  for (const auto& entry : kShortNames)
    if (document_type == entry.first) return entry.second;
  return "mrz";
}

}  // namespace

Reporter::Reporter(ResultReporterInterface* reporter) : reporter_(reporter) {}

void Reporter::OnSegmentationResult(const std::vector<std::vector<vl::rect2<int>>>& lines) {
  // The matches are cleared first, so a zone from an earlier snapshot never lingers when this one
  // yields no rectangles.
  match_results_.clear();
  bool any_rectangle = false;
  for (const auto& line : lines) any_rectangle = any_rectangle || !line.empty();
  // Without a rectangle the outline would run from (1000000000, 1000000000)
  // to (0, 0): no zone was found, so none is reported.
  if (!any_rectangle) return;
  // Only exactly three lines select the three-line name. Any other count, one or four included,
  // selects the two-line name.
  match_results_.emplace_back(lines.size() == 3 ? "mrz_3_lines" : "mrz_2_lines",
                              GetCharRectanglesQuadrangle(lines));
  if (reporter_) reporter_->DocumentMatched(match_results_);
}

void Reporter::OnResultRectangles(const std::vector<std::vector<vl::rect2<int>>>&) {}

void Reporter::OnSnapshotRejected(const std::string&) {}

// Both lists are emptied but result_ is kept, so CurrentResult after a rejected snapshot returns
// the previous fields without matches.
void Reporter::OnSnapshotProcessed() {
  match_results_.clear();
  segmentation_results_.clear();
  if (reporter_) reporter_->SnapshotRejected();
}

void Reporter::OnResult(const MrzResult& result, bool final) {
  result_ = ConvertMrzResult(result, match_results_, segmentation_results_, final);
}

void Reporter::Reset() {
  match_results_.clear();
  segmentation_results_.clear();
  result_ = RecognitionResult();
}

RecognitionResult Reporter::CurrentResult() {
  // Matches and segmentation are written into the stored result on every read. The returned value
  // therefore shows the latest snapshot's zone even when its fields come from an earlier result.
  result_.SetMatchResults(match_results_);
  result_.SetSegmentationResults(segmentation_results_);
  return result_;
}

std::vector<OcrChar> ConvertMrzOcrChars(const std::vector<MrzOcrChar>& chars,
                                        bool fillers_to_spaces) {
  std::vector<OcrChar> converted;
  converted.reserve(chars.size());
  for (const MrzOcrChar& mrz_char : chars) {
    // Confidences are normalised per character. Variants with 0.6 and 0.2 sum to 0.8 and become
    // 0.75 and 0.25.
    double sum = 0.0;
    for (const MrzOcrCharVariant& variant : mrz_char.GetVariants()) sum += variant.GetConfidence();
    // The test is written as a negation so that a NaN sum is rejected as well as zero or a
    // negative one. A character with no variants has a sum of 0 and throws too.
    if (!(sum > 0.0)) throw std::runtime_error("Bad sum of MrzOcrCharVariants confidences");
    std::vector<OcrCharVariant> variants;
    variants.reserve(mrz_char.GetVariants().size());
    for (const MrzOcrCharVariant& variant : mrz_char.GetVariants()) {
      // The char goes through unsigned char, so a byte above 127 keeps its value as a code instead
      // of sign-extending where char is signed.
      uint16_t code = static_cast<unsigned char>(variant.GetChar());
      if (fillers_to_spaces && code == '<') code = ' ';
      variants.emplace_back(code, variant.GetConfidence() / sum);
    }
    converted.emplace_back(variants, mrz_char.GetFirstFlag(), mrz_char.GetSecondFlag());
  }
  return converted;
}

StringField ConvertMrzField(const std::string& name, const MrzField& field,
                            bool fillers_to_spaces) {
  return StringField(name, ConvertMrzOcrChars(field.GetChars(), fillers_to_spaces),
                     field.IsAccepted(), field.GetConfidence());
}

StringField ConvertMrzDate(const std::string& name, const MrzDateField& date) {
  const MrzDate value = date.GetDate();
  if (value.day < 0 || value.month < 0 || value.year < 0)
    return StringField(name, std::string(), false, date.GetConfidence());
  char text[48];
  // For example, day 7, month 3 and year 1985 print "07.03.1985". The buffer is large enough for
  // three full int values and the separators.
  std::snprintf(text, sizeof(text), "%02d.%02d.%04d", value.day, value.month, value.year);
  return StringField(name, std::string(text), date.IsAccepted(), date.GetConfidence());
}

RecognitionResult ConvertMrzResult(const MrzResult& result,
                                   const std::vector<MatchResult>& match_results,
                                   const std::vector<SegmentationResult>& segmentation_results,
                                   bool final) {
  // The short name decides both the document type of the result and which optional fields are
  // added below.
  const std::string short_name = ShortTypeName(result.GetDocType().GetText());
  std::map<std::string, StringField> fields;
  // The map keeps one field per name, and the field added last under a name wins.
  const auto add = [&fields](StringField field) {
    const std::string name = field.name;
    fields[name] = std::move(field);
  };

  const std::vector<std::vector<MrzOcrChar>>& lines = result.GetLineChars();
  for (size_t i = 0; i < lines.size(); ++i) {
    char name[32];
    // Lines are numbered from 1, so the first line becomes "mrz_line_1".
    std::snprintf(name, sizeof(name), "mrz_line_%d", static_cast<int>(i + 1));
    add(StringField(name, ConvertMrzOcrChars(lines[i], false), true,
                    result.GetNumber().GetConfidence()));
  }

  add(ConvertMrzField("doc_type_code", result.GetDocTypeCode(), false));
  // Only the two name fields turn '<' fillers into spaces; every other field keeps them as read.
  add(ConvertMrzField("first_name", result.GetFirstName(), true));
  add(ConvertMrzField("second_name", result.GetSecondName(), true));
  add(ConvertMrzField("gender", result.GetGender(), false));
  add(ConvertMrzField("nationality", result.GetNationality(), false));
  add(ConvertMrzField("country", result.GetCountry(), false));
  add(ConvertMrzField("number", result.GetNumber(), false));
  add(ConvertMrzField("number_formatted", result.GetNumberFormatted(), false));
  add(ConvertMrzField("birth_date", result.GetBirthDate(), false));
  add(ConvertMrzDate("birth_date_formatted", result.GetBirthDate()));
  add(ConvertMrzField("opt_data_1", result.GetOptData1(), false));
  add(ConvertMrzField("opt_data_2", result.GetOptData2(), false));
  // The "m3z" type adds department and issue-date fields, and together with "cnis" it skips the
  // expiry fields below. Every other short name, the fallback "mrz" included, gets the expiry
  // fields.
  if (short_name == "m3z") {
    add(ConvertMrzField("department_code", result.GetDepartmentCode(), false));
    add(ConvertMrzField("issue_date", result.GetIssueDate(), false));
    add(ConvertMrzDate("issue_date_formatted", result.GetIssueDate()));
  }
  if (short_name != "cnis" && short_name != "m3z") {
    add(ConvertMrzField("expiry_date", result.GetExpiryDate(), false));
    add(ConvertMrzDate("expiry_date_formatted", result.GetExpiryDate()));
  }
  // The empty braces leave the image fields empty. The document type is "mrz." plus the short
  // name, for example "mrz.td1".
  return RecognitionResult(fields, {}, "mrz." + short_name, match_results, segmentation_results,
                           final);
}

Quadrangle GetCharRectanglesQuadrangle(const std::vector<std::vector<vl::rect2<int>>>& lines) {
  // The minima start at a large value and the maxima at 0, so the first rectangle sets all four.
  // The maxima are the last covered pixel: x 10 with width 5 gives max_x 14.
  int min_x = 1000000000, min_y = 1000000000, max_x = 0, max_y = 0;
  for (const auto& line : lines)
    for (const vl::rect2<int>& r : line) {
      min_x = std::min(min_x, r.x);
      min_y = std::min(min_y, r.y);
      max_x = std::max(max_x, r.x + r.width - 1);
      max_y = std::max(max_y, r.y + r.height - 1);
    }
  return Quadrangle(Point(min_x, min_y), Point(max_x, min_y), Point(max_x, max_y),
                    Point(min_x, max_y));
}

}  // namespace MrzcoreInternal2Wrap

namespace {

// Exactly "true" switches an option on; any other text, "True" and "1"
// included, switches it off. Absent options keep the default (off).
void ReadFlag(const SessionSettings& settings, const char* name,
              void (MrzSessionSettings::*set)(const bool&), MrzSessionSettings& target) {
  if (!settings.HasOption(name)) return;
  const bool on = settings.GetOption(name) == "true";
  (target.*set)(on);
}

// The engine's own words for a picture it cannot describe and for one its
// recogniser refuses; the session names the cause after them.
constexpr char kImageRefused[] = "Failed to process snapshot: Failed to process image.";
constexpr char kRecognitionRefused[] =
    "Failed to process snapshot: Failed to perform MRZ recognition: non-zero error code";
// The engine takes byte counts as int32_t, so every size passed to it is capped at this bound.
constexpr int64_t kMaxEngineBytes = std::numeric_limits<int32_t>::max();

// The message reads "<refusal> (<cause>)", for example the image refusal followed by " (null
// data)".
[[noreturn]] void Refuse(const char* refusal, const std::string& cause) {
  throw std::runtime_error(std::string(refusal) + " (" + cause + ")");
}

std::string Shape(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The caller's snapshot checked and described for the engine, which wants
// height x stride readable bytes and a stride of at least one row. Rows
// without gaps (stride 0) and a single row get the row's length as stride.
// A buffer that ends at its last pixel, short of the last row's padding, is
// copied into `compact` with rows without gaps: that is rare, and the engine
// is never told of bytes the caller did not give. Throws std::runtime_error
// naming the cause.
MrzImage DescribeSnapshot(const uint8_t* data, uint32_t size, int32_t width, int32_t height,
                          int32_t stride, int32_t channels, const Rectangle& roi, int32_t turns,
                          std::vector<uint8_t>& compact) {
  const std::string shape =
      Shape(width, height) + " pixels with " + std::to_string(channels) + " channels";
  if (width < 0 || height < 0 || channels < 0)
    Refuse(kImageRefused, "bad input data format: a picture of " + shape);
  // Only the stride is set before this first check, so the fault text for a negative stride is
  // built from a picture whose other fields are zero.
  RaxImg picture = {};
  picture.stride = stride;
  if (stride < 0) Refuse(kImageRefused, PictureBufferFault(picture, size));
  // Zero sizes are tested only after negative ones, so zeros get the recognition refusal while
  // negatives get the image refusal.
  if (width == 0 || height == 0 || channels == 0)
    Refuse(kRecognitionRefused, "empty picture of " + shape);
  if (channels != 1 && channels != 3 && channels != 4)
    Refuse(kRecognitionRefused,
           std::to_string(channels) + " channels, where the MRZ engine reads 1, 3 or 4");
  // The row length is computed in 64 bits: a width of 2,000,000,000 with 4 channels gives
  // 8,000,000,000 bytes, which would overflow int32_t.
  const int64_t row = static_cast<int64_t>(width) * channels;
  if (row > kMaxEngineBytes)
    Refuse(kImageRefused, "bad input data format: a row of " + std::to_string(row) +
                              " bytes is longer than 32-bit sizes allow");
  // With width 100 and 3 channels the row is 300 bytes. Stride 0 or a single row uses 300;
  // otherwise the given stride is used and must be at least 300.
  const int32_t rows_apart = stride == 0 || height == 1 ? static_cast<int32_t>(row) : stride;
  if (rows_apart < row)
    Refuse(kImageRefused, "bad input data format: stride " + std::to_string(stride) +
                              " is shorter than a row of " + std::to_string(row) + " bytes");
  if (data == nullptr) Refuse(kImageRefused, "null data");
  picture.width = width;
  picture.height = height;
  picture.stride = rows_apart;
  picture.channels = channels;
  picture.depth = 1;
  picture.pScan0 = const_cast<uint8_t*>(data);
  // With the final layout filled in, PictureBufferFault checks the buffer against it, and any
  // non-empty text becomes the refusal's cause.
  const std::string fault = PictureBufferFault(picture, size);
  if (!fault.empty()) Refuse(kImageRefused, fault);

  // The region lies in the picture as turned.
  const int64_t turned_width = turns % 2 ? height : width;
  const int64_t turned_height = turns % 2 ? width : height;
  // The end coordinates are summed in 64 bits, so a region near the int32_t limit cannot wrap
  // around and pass the check.
  if (roi.width <= 0 || roi.height <= 0 || roi.x < 0 || roi.y < 0 ||
      static_cast<int64_t>(roi.x) + roi.width > turned_width ||
      static_cast<int64_t>(roi.y) + roi.height > turned_height)
    Refuse(kRecognitionRefused, "region of " + Shape(roi.width, roi.height) + " pixels at (" +
                                    std::to_string(roi.x) + ", " + std::to_string(roi.y) +
                                    ") is not inside the " + Shape(turned_width, turned_height) +
                                    (turns % 2 ? " turned picture" : " picture"));

  MrzImage image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.roi = vl::rect2<int>(roi.x, roi.y, roi.width, roi.height);
  image.orientation = turns;
  // The readable bytes are the caller's size, capped at the engine's 32-bit limit.
  const int64_t readable = std::min<int64_t>(size, kMaxEngineBytes);
  // The buffer goes over as is when every row, padding included, fits in the readable bytes. For
  // example, height 480 with stride 2048 needs 983,040 bytes.
  if (static_cast<int64_t>(height) * rows_apart <= readable) {
    image.data = data;
    image.size = static_cast<int32_t>(readable);
    image.stride = rows_apart;
    return image;
  }
  // Otherwise the last row's padding is missing, so the rows are repacked without gaps: height 480
  // with a row of 1,920 bytes needs 921,600 bytes.
  const int64_t compact_size = height * row;
  if (compact_size > kMaxEngineBytes)
    Refuse(kImageRefused, "a picture of " + std::to_string(compact_size) +
                              " bytes is more than the MRZ engine reads");
  compact.resize(static_cast<size_t>(compact_size));
  // Each copy reads only the row's pixel bytes from its stride offset, so padding the caller did
  // not supply is never read.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(compact.data() + y * row, data + static_cast<int64_t>(y) * rows_apart,
                static_cast<size_t>(row));
  // The image now points into the caller's `compact`, which must stay alive until the engine has
  // processed it.
  image.data = compact.data();
  image.size = static_cast<int32_t>(compact_size);
  image.stride = static_cast<int32_t>(row);
  return image;
}

MrzSessionSettings ReadMrzSessionSettings(const SessionSettings& settings) {
  static const std::pair<const char*, void (MrzSessionSettings::*)(const bool&)> kTypes[] = {
      {"mrz.mrp", &MrzSessionSettings::SetMrpEnabled},
      {"mrz.td1", &MrzSessionSettings::SetTd1Enabled},
      {"mrz.td2", &MrzSessionSettings::SetTd2Enabled},
      {"mrz.mrva", &MrzSessionSettings::SetMrvaEnabled},
      {"mrz.mrvb", &MrzSessionSettings::SetMrvbEnabled},
      {"mrz.mrvrus", &MrzSessionSettings::SetMrvrusEnabled},
      {"mrz.cnis", &MrzSessionSettings::SetCnisEnabled},
      {"mrz.m3z", &MrzSessionSettings::SetM3zEnabled},
  };
  MrzSessionSettings mrz_settings;
  const bool on = true;
  // Enabled types can only switch a setting on. MRZ types that are not named keep whatever the
  // freshly built settings object holds.
  for (const std::string& type : settings.GetEnabledDocumentTypes())
    for (const auto& entry : kTypes)
      if (type == entry.first) (mrz_settings.*entry.second)(on);
  ReadFlag(settings, "roiFinderEnabled", &MrzSessionSettings::SetRoiFinderEnabled, mrz_settings);
  ReadFlag(settings, "td1CardFinderEnabled", &MrzSessionSettings::SetTd1CardFinderEnabled,
           mrz_settings);
  ReadFlag(settings, "serverModeEnabled", &MrzSessionSettings::SetServerModeEnabled, mrz_settings);
  return mrz_settings;
}

}  // namespace

MrzcoreSession::MrzcoreSession(std::shared_ptr<MrzEngine> engine, const SessionSettings& settings,
                               ResultReporterInterface* reporter,
                               std::unique_ptr<MrzcoreInternal2Wrap::Reporter> internal_reporter,
                               const std::shared_ptr<SessionsWatcher>& watcher)
    : RecognitionSessionImpl(watcher),
      mrz_session_settings_(ReadMrzSessionSettings(settings)),
      internal_mrzcore_engine_(std::move(engine)),
      reporter_(reporter),
      internal_reporter_(std::move(internal_reporter)),
      process_watcher_(CreateSessionProcessWatcher(settings)) {
  // These checks run after the members are built. The engine check comes before StartStream, so a
  // null engine is never dereferenced.
  if (!internal_reporter_)
    throw std::runtime_error(
        "Failed to initialize internal mrzcore session: result reporter is NULL");
  if (!internal_mrzcore_engine_) throw std::logic_error("MrzcoreSession: no MRZ engine");
  try {
    StartStream();
  } catch (const MrzException& e) {
    throw std::runtime_error("Failed to initialize internal mrzcore session: " + e.GetMessage());
  }
}

MrzcoreSession::~MrzcoreSession() {
  // The termination goes through EndLife instead of running directly, so the frame decides whether
  // it runs for this session.
  EndLife([this] { internal_mrzcore_engine_->TerminateSession(); });
}

void MrzcoreSession::StartStream() {
  // Terminating first ends any stream still bound to another session's Reporter, so the engine's
  // callbacks now reach this session's Reporter.
  internal_mrzcore_engine_->TerminateSession();
  internal_mrzcore_engine_->InitSession(internal_reporter_.get(), nullptr, &mrz_session_settings_);
}

RecognitionResult MrzcoreSession::ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width,
                                                  int32_t height, int32_t stride, int32_t channels,
                                                  const Rectangle& roi,
                                                  ImageOrientation orientation) {
  // The session mutex also covers the Reporter callbacks that the engine makes during Process.
  std::lock_guard<std::mutex> lock(mutex_);
  CheckActive("ProcessSnapshot for session of type 'mrzcore'");
  const int32_t turns = static_cast<int32_t>(orientation);
  std::vector<uint8_t> compact;
  const MrzImage image = DescribeSnapshot(data, size, width, height, stride, channels, roi,
                                          turns >= 0 && turns <= 2 ? turns : 3, compact);
  // The process watcher exists only when the settings produced one. It starts only after the
  // snapshot has passed every check.
  if (process_watcher_) process_watcher_->Start();
  try {
    internal_mrzcore_engine_->Process(image);
  } catch (const MrzException& e) {
    throw std::runtime_error("Failed to process snapshot: " + e.GetMessage());
  }

  // The result is read after Process returns, once the engine's callbacks for this snapshot have
  // updated the Reporter.
  RecognitionResult result = internal_reporter_->CurrentResult();
  FinishSnapshot(result, process_watcher_.get(), reporter_);
  return result;
}

void MrzcoreSession::Reset() {
  // StartStream runs before the Reporter is cleared, so if the engine refuses the new stream, the
  // Reporter keeps its old result and matches.
  ResetFrame("mrzcore", process_watcher_.get(), [this] {
    try {
      StartStream();
    } catch (const MrzException& e) {
      throw std::runtime_error("Failed to reset internal mrzcore session: " + e.GetMessage());
    }
    internal_reporter_->Reset();
  });
}

}  // namespace zorvek
}  // namespace vl
