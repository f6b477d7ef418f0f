// The machine-readable zone of page 3 for the passport recogniser: an MRZ
// engine of its own, reading the M3Z type only, fed with the zone image of
// every page-3 snapshot. Its newest reading votes in the number, page 2 and
// page 3 integrators next to the printed fields, and its two lines go into
// the passport result.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "mrz/engine/mrz_engine.h"
#include "mrz/engine/mrz_result.h"
#include "mrz/utc_year_clock.h"
#include "ocr/ocr_types.h"
#include "passport/psp_records.h"

namespace psp {

class NumberRecognizer;
class Page2Recognizer;
class Page3Recognizer;

// Keeps the engine's newest result. A result is accepted when both names,
// the document number and the birth date are accepted and the composite
// check digit holds (a line of the wrong shape for that check counts as
// not confirmed).
class MrzStreamReporter : public StreamReporterInterface {
 public:
  MrzStreamReporter() = default;
  ~MrzStreamReporter() override = default;

  void OnResult(const MrzResult& result, bool final) override;

  const MrzResult& GetResult() const { return mrz_result_; }
  bool IsAccepted() const { return accepted_; }
  // How many results arrived since the reporter was made.
  uint64_t GetResultCount() const { return result_count_; }
  // Forgets the stored reading (a passport holder's personal data).
  void Forget();

 private:
  MrzResult mrz_result_;
  bool accepted_ = false;
  uint64_t result_count_ = 0;
};

// The MRZ character as a cell of its digit variants, code = the digit.
vl::ocr::OcrCell MrzDigitCell(const MrzOcrChar& mrz_char);
// The MRZ character as a cell of Cyrillic letters and spaces ('<' is a
// space); variants that name neither are dropped.
vl::ocr::OcrCell MrzLetterCell(const MrzOcrChar& mrz_char);
// The gender character: 'F' as code '0', 'M' as code '1', ordered by code.
vl::ocr::OcrCell MrzGenderCell(const MrzOcrChar& mrz_char);
// Eight cells day, month, year from a YYMMDD record and its full year (the
// two leading year digits certain); empty unless the record has six
// characters.
vl::ocr::OcrString MrzDateCells(const MrzDateField& date);

// The region of interest in an MRZ zone image of width w, height h and zone
// aspect `ratio`, placed on the two text lines found in `zone` when there
// are exactly two. A ratio of 0 or less gives the whole image. Returns 0 or
// an image library status (a failed labelling keeps the default region).
int FindMrzRegion(const RaxImg& zone, double ratio, vl::rect2<int>& region);

// Adds a two-line reading to the recognisers given (each may be null) whose
// fields are not done. A record of unexpected shape skips its own target.
// 0, or the first negative status of a target.
int IntegrateMrzReading(const MrzResult& reading, NumberRecognizer* number, Page2Recognizer* page2,
                        Page3Recognizer* page3);

class MrzRecognizer {
 public:
  // `node` is the "mrz_recognizer" node, `folder` the passport
  // configuration's folder. Throws what loading the MRZ configuration or
  // building the engine throws (MrzException for a refused configuration),
  // and the node's error for a missing "config_path".
  MrzRecognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                zorvekmrz::UtcYearClock clock = zorvekmrz::SystemUtcYear);
  virtual ~MrzRecognizer();
  MrzRecognizer(const MrzRecognizer&) = delete;
  MrzRecognizer& operator=(const MrzRecognizer&) = delete;

  // Starts an M3Z-only stream and forgets the previous reading. 0 or -4.
  int StartSession();
  // Reads the one-channel 8-bit zone image. 0, -4 for an engine error, or an
  // image library status.
  int RecognizeMrz(const RaxImg& mrz_image);
  // Adds the newest reading, once, to the recognisers given (each may be
  // null) whose fields are not done. A record of unexpected shape skips
  // its target only. 0, or a negative status of a target.
  int IntegrateMrzResult(NumberRecognizer* number, Page2Recognizer* page2, Page3Recognizer* page3);
  // Writes mrz_line1 and mrz_line2 (default fields without a reading).
  int FillRecognitionResult(RecognitionResult& result);
  // Ends the stream and forgets the reading. 0 or -4.
  int TerminateSession();

  double GetZoneRatio() const { return mrz_zone_ratio_; }
  bool IntegratesResult() const { return integrate_result_; }

 private:
  std::recursive_mutex critical_section_;
  std::unique_ptr<MrzEngine> mrz_engine_;
  std::unique_ptr<MrzStreamReporter> stream_reporter_;
  double mrz_zone_ratio_ = 0.0;
  bool integrate_result_ = true;
  // The reporter's result count at the last integration.
  uint64_t integrated_count_ = 0;
};

}  // namespace psp
