// The record a host hands to the MRZ engine when it starts a session: which
// MRZ types to look for, which zone finders to run, which checks to apply,
// and the zone geometry that session start derives for itself.
#pragma once

#include <cstdint>
#include <memory>

// A handle that owns one settings record. Copying a handle copies the
// record, so two handles never share one: a setter on one leaves the other
// as it was. A new record has every MRZ type and every finder off, the
// checks and parallel line reading on, and the geometry at its defaults.
class MrzSessionSettings {
 public:
  MrzSessionSettings();
  MrzSessionSettings(const MrzSessionSettings& other);
  MrzSessionSettings& operator=(const MrzSessionSettings& other);
  ~MrzSessionSettings();

  bool GetRoiFinderEnabled() const;
  bool GetServerModeEnabled() const;
  bool GetTd1CardFinderEnabled() const;
  bool GetReservedFlag1() const;  // read by no step
  bool GetSegmentationCheckEnabled() const;
  bool GetFocusCheckEnabled() const;
  bool GetCountCheckEnabled() const;
  bool GetReservedFlag2() const;  // read by no step
  bool GetParallelLineRecognitionEnabled() const;
  bool GetLenientSegmentationEnabled() const;
  bool GetMrpEnabled() const;
  bool GetTd1Enabled() const;
  bool GetTd2Enabled() const;
  bool GetMrvaEnabled() const;
  bool GetMrvbEnabled() const;
  bool GetMrvrusEnabled() const;  // the type "VISARUS"
  bool GetCnisEnabled() const;
  bool GetM3zEnabled() const;
  int32_t GetReservedInt() const;  // read by no step

  // Zone geometry of the running session: the MRZ subtype code, its line
  // count and length, and the standard zone size the zone image is scaled
  // to. Session start and the TD1 card finder derive it and write all five
  // at once; a caller's values are never read (the facade resets them to
  // 10, 0, 0, 0, 0).
  int32_t GetZoneSubtype() const;
  int32_t GetZoneLinesCount() const;
  int32_t GetZoneLineLength() const;
  int32_t GetZoneWidth() const;
  int32_t GetZoneHeight() const;
  void SetZoneGeometry(int32_t subtype, int32_t lines_count, int32_t line_length, int32_t width,
                       int32_t height);

  // The only fields a caller can change.
  void SetRoiFinderEnabled(const bool& value);
  void SetServerModeEnabled(const bool& value);
  void SetTd1CardFinderEnabled(const bool& value);
  void SetMrpEnabled(const bool& value);
  void SetTd1Enabled(const bool& value);
  void SetTd2Enabled(const bool& value);
  void SetMrvaEnabled(const bool& value);
  void SetMrvbEnabled(const bool& value);
  void SetMrvrusEnabled(const bool& value);
  void SetCnisEnabled(const bool& value);
  void SetM3zEnabled(const bool& value);

 private:
  struct Record;
  std::unique_ptr<Record> record_;
};
