// The Russian internal passport recogniser: the page template recogniser,
// the series-and-number, page 2, page 3 and MRZ recognisers and the
// session's time watcher, built from "passport.json". A session integrates
// the readings of its snapshots; ProcessSnapshot finds the page, reads it
// with parallel tasks and reports every stage to the session's reporter.
#pragma once

#include <memory>
#include <string>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/process_watcher.h"
#include "image/core/guarded_rax_img_list.h"
#include "image/core/rax_image.h"
#include "mrz/utc_year_clock.h"
#include "passport/mrz_recognizer.h"
#include "passport/number_recognizer.h"
#include "passport/page2_recognizer.h"
#include "passport/page3_recognizer.h"
#include "passport/psp_records.h"
#include "passport/tpl_recognizer.h"

namespace psp {

class PassportRecognizer {
 public:
  // `mrz_clock` decides two-digit MRZ centuries (tests fix it).
  explicit PassportRecognizer(zorvekmrz::UtcYearClock mrz_clock = zorvekmrz::SystemUtcYear);
  virtual ~PassportRecognizer();
  PassportRecognizer(const PassportRecognizer&) = delete;
  PassportRecognizer& operator=(const PassportRecognizer&) = delete;

  // A file-system path: an archive (extension exactly "zip") holding
  // "passport.json", or the configuration file itself. An archive that
  // cannot be opened throws the loader's error.
  int ConfigureFromPath(const std::string& path);
  // Builds every component from the configuration file. 0, or -4 for any
  // failure; the recogniser is then unconfigured.
  int Configure(const vl::utils::FilePath& path);

  int InitSession(ResultReporterInterface* reporter);
  // One picture of the session (8-bit). `quadrangle` (may be null) and a
  // non-empty `doc_type` replace the template matchers' own detection.
  // 0 when processed (matched or not); -1 unconfigured or not 8-bit; a
  // library or template status; -4 when a task or fill step failed.
  int ProcessSnapshot(const RaxImg& image, const vl::quad2<double>* quadrangle,
                      const std::string& doc_type);
  int TerminateSession();

  bool IsConfigured() const;
  const RecognitionResult& GetResult() const { return recog_result_; }

 private:
  // The snapshot as the stages read it, and one match's shared work.
  struct Snapshot;
  struct MatchRun;

  // The colour image (four channels become three), its gray mean and its
  // red channel; new images join `images`. 0 or a library status.
  int PrepareImages(Snapshot& snapshot, const RaxImg& image, vl::utils::GuardedRaxImgList& images);
  // One match: 0 when it scored too low, 1 when processed, or a negative
  // status. Task and fill failures leave as std::runtime_error.
  int ProcessMatch(int doc_index, const Snapshot& snapshot, SegmentationResult& segmentation_result,
                   vl::utils::GuardedRaxImgList& images);
  // The zone images the reporter asks for, cut out and reported.
  int ExtractClientZones(int doc_index, const MatchResult& match_result, const RaxImg& colour_image,
                         vl::utils::GuardedRaxImgList& images);
  // The number, page and (page 3) MRZ tasks in parallel, then their fill
  // steps in that order. 0 or a negative status.
  int ReadMatch(MatchRun& run, bool page2);
  // Cuts the match's `zone` out of `source` into `strip`, `width` pixels
  // wide and as high as the zone scaled alike. 1 when cut; 0, `strip` left
  // empty, for a zone of no width (its task is skipped); or a status.
  int CutStrip(RaxImg& strip, const char* zone, const RaxImg& source, int width, int doc_index);
  int StartNumberTask(MatchRun& run);
  void StartPageTask(MatchRun& run, bool page2);
  int StartMrzTask(MatchRun& run);
  // Tells the reporter how the snapshot ended.
  void ReportSnapshot(bool matched, const SegmentationResult& segmentation_result);
  // Clears what the session read about its holder: the result record, the
  // MRZ reading and the integrators of the number and page recognisers.
  int ForgetReadings();
  // Deletes the components, the last built first.
  void ReleaseComponents();

  zorvekmrz::UtcYearClock mrz_clock_;
  std::unique_ptr<TplRecognizer> tpl_recognizer_;
  std::unique_ptr<NumberRecognizer> number_recognizer_;
  std::unique_ptr<Page2Recognizer> page2_recognizer_;
  std::unique_ptr<Page3Recognizer> page3_recognizer_;
  std::unique_ptr<MrzRecognizer> mrz_recognizer_;
  std::unique_ptr<vl::utils::ProcessWatcher> process_watcher_;
  ResultReporterInterface* reporter_ = nullptr;
  RecognitionResult recog_result_;
};

}  // namespace psp
