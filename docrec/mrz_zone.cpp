// MRZ zones of a data-recogniser session: the zone goes whole to the MRZ
// engine, and each field of the zone takes one field of the engine's latest
// result.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "docrec/data_recognizer.h"
#include "docrec/detail/map_lookup.h"

namespace zorvek_internal {

namespace {

// A cell with an empty rectangle and one variant holding the character; the cast through uint8_t
// keeps bytes above 127 from sign-extending.
vl::ocr::OcrCell SureCell(char c) {
  return vl::ocr::OcrCell(vl::rect2<int>(), vl::ocr::OcrCellVariant{uint16_t(uint8_t(c)), 1.0, 0.0});
}

// The last decimal digit, kept in 0..9 even for negative values by adding 10 before the final
// modulo.
char Digit(int32_t value) { return static_cast<char>('0' + ((value % 10) + 10) % 10); }

void AppendChars(vl::ocr::OcrString& text, const std::vector<MrzOcrChar>& chars,
                 bool fillers_to_spaces) {
  for (const MrzOcrChar& c : chars) text.push_back(vl::ocr::MrzOcrCharToOcrCell(c, fillers_to_spaces));
}

}  // namespace

// Ends any engine session and starts one that reports to this session's reporter; this session is
// marked as the engine's client only after both calls succeed.
void DataRecognizerConcreteSession::RestartMrzSession() {
  // Called with the recogniser's MRZ lock held.
  try {
    recognizer_.mrz_engine_->TerminateSession();
    recognizer_.mrz_engine_->InitSession(&mrz_reporter_, nullptr,
                                         recognizer_.mrz_session_settings_.get());
  } catch (const MrzException& e) {
    // The engine's session is over whoever held it: no session is its
    // client now, and the next one to read an MRZ zone starts it again.
    recognizer_.mrz_client_ = nullptr;
    throw std::runtime_error("Failed to reset MrzRecognizer: " + e.GetMessage());
  }
  // Cleared after the restart so that no result of an earlier engine session is read as this
  // one's.
  mrz_reporter_.Clear();
  recognizer_.mrz_client_ = this;
}

void DataRecognizerConcreteSession::ProcessMRZ(const DocumentZone& zone, const RaxImg* zone_image,
                                               const PostprocessingGroups& groups) {
  if (!recognizer_.mrz_engine_)
    throw std::runtime_error("DataRecognizer: Calling ProcessMRZ without MRZ engine initialized");
  {
    // The lock serialises every session's use of the shared engine and the client pointer.
    std::lock_guard<std::mutex> lock(recognizer_.mrz_mutex_);
    // A newer session took the engine: take it back, or this zone's reading
    // would go to that session's reporter.
    if (recognizer_.mrz_client_ != this) RestartMrzSession();
    MrzImage image;
    image.data = zone_image->pScan0;
    // Computed in 64 bits and capped at INT32_MAX, so a large stride times height cannot overflow
    // the 32-bit size.
    image.size = static_cast<int32_t>(
        std::min<int64_t>(INT32_MAX, int64_t{zone_image->stride} * zone_image->height));
    image.width = zone_image->width;
    image.height = zone_image->height;
    image.stride = zone_image->stride;
    image.channels = zone_image->channels;
    image.roi = vl::rect2<int>(0, 0, zone_image->width, zone_image->height);
    image.orientation = 0;
    try {
      recognizer_.mrz_engine_->Process(image);
    } catch (const MrzException& e) {
      throw std::runtime_error("Failed to process MRZ image: " + e.GetMessage());
    }
  }
  // Runs after the lock is released; it reads only this session's own reporter.
  MapMrzResult(zone, groups);
}

void DataRecognizerConcreteSession::MapMrzResult(const DocumentZone& zone,
                                                 const PostprocessingGroups& groups) {
  // Before the engine's first result the zone's fields keep whatever they held.
  if (!mrz_reporter_.HasResult()) return;
  const MrzResult result = mrz_reporter_.GetResult();
  const bool is_final = mrz_reporter_.IsFinal();
  const int count = mrz_reporter_.ResultCount();
  // The text "null" marks that no text source was chosen; the date branch or the line branch below
  // then decides.
  const MrzField null_text("null", false, 0.0);
  const MrzDateField no_date;

  for (const auto& entry : zone.GetFields()) {
    const std::string& name = entry.first;
    const DocumentField& field = *entry.second;
    const std::string& source = field.GetArgument("source");
    const MrzField* text = &null_text;
    const MrzDateField* date = &no_date;
    bool fillers_to_spaces = false;
    // Name sources turn fillers into spaces; every other source keeps them. An unknown source
    // throws before anything is stored.
    if (source == "FirstName") {
      text = &result.first_name;
      fillers_to_spaces = true;
    } else if (source == "SecondName") {
      text = &result.second_name;
      fillers_to_spaces = true;
    } else if (source == "DocNum") {
      text = &result.number_formatted;
    } else if (source == "Gender") {
      text = &result.gender;
    } else if (source == "OptData1") {
      text = &result.opt_data_1;
    } else if (source == "OptData2") {
      text = &result.opt_data_2;
    } else if (source == "DocTypeCode") {
      text = &result.doc_type_code;
    } else if (source == "Nationality") {
      text = &result.nationality;
    } else if (source == "Country") {
      text = &result.country;
    } else if (source == "Birthdate") {
      date = &result.birth_date;
    } else if (source == "Expidate") {
      date = &result.expiry_date;
    } else if (source != "MrzLines") {
      throw std::runtime_error("Bad MRZ source: " + source);
    }

    // Metadata shared by every field of this result: a final result gets stop confidence 1.0,
    // otherwise 0.0.
    vl::ocr::IntegrationResult r;
    r.is_final = is_final;
    r.stop_confidence = is_final ? 1.0 : 0.0;
    r.mean_weight = 1.0;
    r.count = count;
    // Copied before the text is filled, so the formatted date carries the same flags and count.
    vl::ocr::IntegrationResult formatted = r;
    bool has_formatted = false;

    if (text->text != "null") {
      AppendChars(r.text, text->chars, fillers_to_spaces);
      r.text.attributes = text->accepted ? vl::ocr::OcrString::accepted : 0;
      r.info = vl::ocr::ConfidenceInfo(
          vl::ocr::ConfidenceEntry("mrzocr", "default", text->confidence, text->confidence));
    } else if (date->day < 1 && date->month < 1 && date->year < 0) {
      // No date (or the lines themselves): every character of every line.
      for (const std::vector<MrzOcrChar>& line : result.line_chars) AppendChars(r.text, line, false);
      // The lines count as accepted only when the number, birth date and both names are accepted.
      const bool accepted = result.number.accepted && result.birth_date.accepted &&
                            result.first_name.accepted && result.second_name.accepted;
      r.text.attributes = accepted ? vl::ocr::OcrString::accepted : 0;
      r.info = vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry("mrzocr", "default", 1.0, 1.0));
    } else {
      AppendChars(r.text, date->chars, false);
      r.text.attributes = date->accepted ? vl::ocr::OcrString::accepted : 0;
      r.info = vl::ocr::ConfidenceInfo(
          vl::ocr::ConfidenceEntry("mrzocr", "default", date->confidence, date->confidence));
      // YYMMDD as DD.MM.YYYY; a shorter date has no formatted form.
      if (r.text.cells.size() >= 6) {
        // Reorders YYMMDD as DD.MM. followed by two century digits taken from the year, then YY.
        // Example: "870315" with year 1987 gives "15.03.1987".
        formatted.text = r.text.Substr(4, 2) + SureCell('.') + r.text.Substr(2, 2) +
                         SureCell('.') + SureCell(Digit(date->year / 1000)) +
                         SureCell(Digit(date->year / 100)) + r.text.Substr(0, 2);
        formatted.text.attributes = r.text.attributes;
        formatted.info = r.info;
        has_formatted = true;
      }
    }
    mrz_fields_[name] = r;
    // The formatted date is stored as a separate field, named after this one with "_formatted"
    // appended.
    if (has_formatted && formatted.count >= 1) mrz_fields_[name + "_formatted"] = formatted;
    // The group runs after this field is stored, so it sees the new reading.
    if (field.HasArgument("postprocessing_group")) ApplyPostprocessingGroup(field, groups);
  }
}

}  // namespace zorvek_internal
