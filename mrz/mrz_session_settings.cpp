/*
 * Backs the settings handle with a heap record that only this file can see. Each getter reads one
 * record field and each setter writes one. The constructors and the copy assignment each allocate
 * a record of their own, and the destructor frees it. Because a copy constructor is declared, no
 * move constructor is generated, so moving a handle copies it. That means record_ is set in every
 * constructor and never emptied, and the accessors dereference it without a check.
 */
#include "mrz/mrz_session_settings.h"

// Fields in record order, with their defaults.
struct MrzSessionSettings::Record {
  // These member initialisers are what a default-constructed handle reports, since make_unique
  // value-initialises a Record and so runs them.
  bool roiFinderEnabled = false;
  bool serverModeEnabled = false;
  bool td1CardFinderEnabled = false;
  // No setter writes this flag, reservedFlag2 or reservedInt, so every handle reports their
  // defaults of true, true and -1.
  bool reservedFlag1 = true;
  bool segmentationCheckEnabled = true;
  bool focusCheckEnabled = true;
  bool countCheckEnabled = true;
  bool reservedFlag2 = true;
  bool parallelLineRecognitionEnabled = true;
  bool lenientSegmentationEnabled = false;
  // The type switches all start off; on a handle where the caller turns none of them on, the
  // scorer answers NOT_MRZ for any lines.
  bool mrpEnabled = false;
  bool td1Enabled = false;
  bool td2Enabled = false;
  bool mrvaEnabled = false;
  bool mrvbEnabled = false;
  bool mrvrusEnabled = false;
  bool cnisEnabled = false;
  bool m3zEnabled = false;
  int32_t reservedInt = -1;
  // Zone geometry: session start derives it and never reads the caller's.
  int32_t zone_subtype = 10;
  int32_t zone_lines_count = 0;
  int32_t zone_line_length = 0;
  int32_t zone_width = 0;
  int32_t zone_height = 0;
};

MrzSessionSettings::MrzSessionSettings() : record_(std::make_unique<Record>()) {}

MrzSessionSettings::MrzSessionSettings(const MrzSessionSettings& other)
    : record_(std::make_unique<Record>(*other.record_)) {}

// The new record is built before the old one is released, so if the allocation throws, this handle
// keeps its previous record. The self check only saves allocating a duplicate, since copying its
// own record before replacing it would give the same values.
MrzSessionSettings& MrzSessionSettings::operator=(const MrzSessionSettings& other) {
  if (this != &other) record_ = std::make_unique<Record>(*other.record_);
  return *this;
}

// This is defaulted here rather than in the header because deleting a Record through unique_ptr
// needs the complete type, which only this file has.
MrzSessionSettings::~MrzSessionSettings() = default;

bool MrzSessionSettings::GetRoiFinderEnabled() const { return record_->roiFinderEnabled; }
bool MrzSessionSettings::GetServerModeEnabled() const { return record_->serverModeEnabled; }
bool MrzSessionSettings::GetTd1CardFinderEnabled() const { return record_->td1CardFinderEnabled; }
bool MrzSessionSettings::GetReservedFlag1() const { return record_->reservedFlag1; }
bool MrzSessionSettings::GetSegmentationCheckEnabled() const {
  return record_->segmentationCheckEnabled;
}
bool MrzSessionSettings::GetFocusCheckEnabled() const { return record_->focusCheckEnabled; }
bool MrzSessionSettings::GetCountCheckEnabled() const { return record_->countCheckEnabled; }
bool MrzSessionSettings::GetReservedFlag2() const { return record_->reservedFlag2; }
bool MrzSessionSettings::GetParallelLineRecognitionEnabled() const {
  return record_->parallelLineRecognitionEnabled;
}
bool MrzSessionSettings::GetLenientSegmentationEnabled() const {
  return record_->lenientSegmentationEnabled;
}
bool MrzSessionSettings::GetMrpEnabled() const { return record_->mrpEnabled; }
bool MrzSessionSettings::GetTd1Enabled() const { return record_->td1Enabled; }
bool MrzSessionSettings::GetTd2Enabled() const { return record_->td2Enabled; }
bool MrzSessionSettings::GetMrvaEnabled() const { return record_->mrvaEnabled; }
bool MrzSessionSettings::GetMrvbEnabled() const { return record_->mrvbEnabled; }
bool MrzSessionSettings::GetMrvrusEnabled() const { return record_->mrvrusEnabled; }
bool MrzSessionSettings::GetCnisEnabled() const { return record_->cnisEnabled; }
bool MrzSessionSettings::GetM3zEnabled() const { return record_->m3zEnabled; }
int32_t MrzSessionSettings::GetReservedInt() const { return record_->reservedInt; }
int32_t MrzSessionSettings::GetZoneSubtype() const { return record_->zone_subtype; }
int32_t MrzSessionSettings::GetZoneLinesCount() const { return record_->zone_lines_count; }
int32_t MrzSessionSettings::GetZoneLineLength() const { return record_->zone_line_length; }
int32_t MrzSessionSettings::GetZoneWidth() const { return record_->zone_width; }
int32_t MrzSessionSettings::GetZoneHeight() const { return record_->zone_height; }

// The five values are stored as given, with no range check, and the getters report them until the
// next call.
void MrzSessionSettings::SetZoneGeometry(int32_t subtype, int32_t lines_count,
                                         int32_t line_length, int32_t width, int32_t height) {
  record_->zone_subtype = subtype;
  record_->zone_lines_count = lines_count;
  record_->zone_line_length = line_length;
  record_->zone_width = width;
  record_->zone_height = height;
}

void MrzSessionSettings::SetRoiFinderEnabled(const bool& value) {
  record_->roiFinderEnabled = value;
}
void MrzSessionSettings::SetServerModeEnabled(const bool& value) {
  record_->serverModeEnabled = value;
}
void MrzSessionSettings::SetTd1CardFinderEnabled(const bool& value) {
  record_->td1CardFinderEnabled = value;
}
void MrzSessionSettings::SetMrpEnabled(const bool& value) { record_->mrpEnabled = value; }
void MrzSessionSettings::SetTd1Enabled(const bool& value) { record_->td1Enabled = value; }
void MrzSessionSettings::SetTd2Enabled(const bool& value) { record_->td2Enabled = value; }
void MrzSessionSettings::SetMrvaEnabled(const bool& value) { record_->mrvaEnabled = value; }
void MrzSessionSettings::SetMrvbEnabled(const bool& value) { record_->mrvbEnabled = value; }
void MrzSessionSettings::SetMrvrusEnabled(const bool& value) { record_->mrvrusEnabled = value; }
void MrzSessionSettings::SetCnisEnabled(const bool& value) { record_->cnisEnabled = value; }
void MrzSessionSettings::SetM3zEnabled(const bool& value) { record_->m3zEnabled = value; }
