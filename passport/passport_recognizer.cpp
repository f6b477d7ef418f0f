/*
 * Reads Russian-passport snapshots with six components built together from one JSON configuration:
 * a process watcher, a template matcher, a number reader, two page readers and an MRZ reader.
 * ProcessSnapshot first derives colour, gray and red views of the frame and lets the template
 * matcher find candidate documents. For each match above the threshold it crops the zone images
 * the client asked for, then reads page2 or page3 matches with parallel TBB tasks whose results
 * are written into recog_result_ serially afterwards. Configure must succeed before any snapshot
 * is read, and InitSession and TerminateSession bracket the reporter's use.
 */
#include "passport/passport_recognizer.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/debug_channel.h"
#include "foundation/rax_err.h"
#include "foundation/yajl_node.h"
#include "image/core/layout.h"
#include "image/resample/resample.h"

namespace psp {

namespace {

// Named channels of the recogniser; none is ever enabled and none prints a
// field's value.
const vl::DebugChannel kRecogChannel("PassportRecog");
const vl::DebugChannel kNumberChannel("PassportRecog::NumberRecognizer");

// A match counts only when its score is strictly above this; a score of exactly 0.5 is ignored.
constexpr double kMatchThreshold = 0.5;
// Strip widths for the number and MRZ readers; each strip's height keeps its zone's aspect ratio
// (see CutStrip).
constexpr int kNumberImageWidth = 727;
constexpr int kMrzImageWidth = 900;

// A size is wanted only when both sides are non-zero: {0, 500} is not wanted, while {-10, 20} is,
// since signs are dropped. The product is taken in 64 bits, so two large sides cannot overflow
// int.
bool Wanted(const ResultReporterInterface::ZoneSize& size) {
  return static_cast<int64_t>(std::abs(size.first)) * std::abs(size.second) > 0;
}

// A page's task and fill calls as their error texts quote them.
struct PageCallTexts {
  const char* recognize;
  const char* fill_result;
  const char* fill_segmentation;
};
// StartPageTask picks one of these two sets, so both pages share a single code path but still
// report their own call names.
constexpr PageCallTexts kPage2Texts = {
    "page2_recognizer_->RecognizeData(gray_image, red_image, tpl_recognizer_.get(), doc_index, "
    "c_info)",
    "page2_recognizer_->FillRecogitionResult(recog_result_)",
    "page2_recognizer_->FillSegmentationResult(segmentation_result, "
    "match_result.data_quadrangle)"};
constexpr PageCallTexts kPage3Texts = {
    "page3_recognizer_->RecognizeData(gray_image, red_image, tpl_recognizer_.get(), doc_index, "
    "c_info)",
    "page3_recognizer_->FillRecogitionResult(recog_result_)",
    "page3_recognizer_->FillSegmentationResult(segmentation_result, "
    "match_result.data_quadrangle)"};

// Stops the started tasks before a failure leaves the match; their
// exceptions no longer matter then.
void Abandon(tbb::task_group& tasks) {
  // The tasks capture the MatchRun by reference, so they must finish before it goes out of scope;
  // waiting after cancel ensures that.
  tasks.cancel();
  try {
    tasks.wait();
  } catch (...) {
  }
}

}  // namespace

// The three views may share the caller's pixels or point at copies owned by the snapshot's image
// list; nothing here owns memory.
struct PassportRecognizer::Snapshot {
  RaxImg colour_image{};
  RaxImg gray_image{};
  RaxImg red_image{};
  vl::ocr::ConfidenceInfo c_info;
};

// What one match's tasks and fill steps share; the strips cut for the number
// and MRZ tasks are freed with it.
struct PassportRecognizer::MatchRun {
  // Holds references to the caller's snapshot, match result and segmentation, so a run must not
  // outlive the ProcessMatch call that creates it.
  MatchRun(int index, const Snapshot& images, const MatchResult& match,
           SegmentationResult& segmentation)
      : doc_index(index), snapshot(images), match_result(match),
        segmentation_result(segmentation) {}

  const int doc_index;
  const Snapshot& snapshot;
  const MatchResult& match_result;
  SegmentationResult& segmentation_result;
  RaxImg number_image{};
  RaxImgGuard number_guard{&number_image};
  RaxImg mrz_image{};
  RaxImgGuard mrz_guard{&mrz_image};
  // Tasks are started by the Start*Task methods and waited in ReadMatch; fill_steps run only after
  // every task has succeeded, in the order they were pushed.
  tbb::task_group tasks;
  std::vector<std::function<void()>> fill_steps;
};

// The clock is kept for the MRZ reader, which each Configure builds anew.
PassportRecognizer::PassportRecognizer(zorvekmrz::UtcYearClock mrz_clock)
    : mrz_clock_(std::move(mrz_clock)) {}

PassportRecognizer::~PassportRecognizer() {
  // Runs while the components still exist, because it restarts their sessions.
  ForgetReadings();
  ReleaseComponents();
}

// Leaves IsConfigured false; used after a failed Configure and on destruction.
void PassportRecognizer::ReleaseComponents() {
  process_watcher_.reset();
  mrz_recognizer_.reset();
  page3_recognizer_.reset();
  page2_recognizer_.reset();
  number_recognizer_.reset();
  tpl_recognizer_.reset();
}

// All six must exist. Because Configure sets them all or releases them all, they are normally
// either all present or all absent.
bool PassportRecognizer::IsConfigured() const {
  return tpl_recognizer_ && number_recognizer_ && page2_recognizer_ && page3_recognizer_ &&
         mrz_recognizer_ && process_watcher_;
}

// A path whose extension is "zip" is opened as an archive and its "passport.json" entry is read;
// any other path is read as the configuration itself.
int PassportRecognizer::ConfigureFromPath(const std::string& path) {
  const vl::utils::FilePath file(std::make_shared<vl::utils::FileLoader>(), path);
  if (file.GetExtension() == "zip") {
    const vl::utils::FilePath inner(std::make_shared<vl::utils::ZipFileLoader>(file, ""),
                                    "passport.json");
    return Configure(inner);
  }
  return Configure(file);
}

int PassportRecognizer::Configure(const vl::utils::FilePath& path) {
  try {
    // Each component receives its own section of the JSON together with this folder.
    const vl::utils::FilePath folder = path.GetParent();
    vl::yajl::Document document;
    document.Parse(path.GetTextFileContent());
    const vl::yajl::Node root = document.GetRoot();
    // Built aside and kept only when all succeed: a failed configuration
    // leaves the recogniser unconfigured rather than half rebuilt.
    auto watcher = std::make_unique<vl::utils::ProcessWatcher>(root["engine"]);
    auto tpl = std::make_unique<TplRecognizer>(root["tpl_recognizer"], folder);
    auto number = std::make_unique<NumberRecognizer>(root["number_recognizer"], folder);
    auto page2 = std::make_unique<Page2Recognizer>(root["page2_recognizer"], folder);
    auto page3 = std::make_unique<Page3Recognizer>(root["page3_recognizer"], folder);
    auto mrz = std::make_unique<MrzRecognizer>(root["mrz_recognizer"], folder, mrz_clock_);
    const vl::yajl::Node loggers = root["debug"]["loggers"];
    if (loggers.IsArray())
      for (int i = 0; i < loggers.GetLength(); ++i) loggers[i].GetString();  // none is enabled
    process_watcher_ = std::move(watcher);
    tpl_recognizer_ = std::move(tpl);
    number_recognizer_ = std::move(number);
    page2_recognizer_ = std::move(page2);
    page3_recognizer_ = std::move(page3);
    mrz_recognizer_ = std::move(mrz);
    return NO_ERRORS;
  } catch (...) {
    ReleaseComponents();
    return INTERNAL_ERROR;
  }
}

// Clears the readings and restarts the number and page sessions, but not the template or MRZ
// sessions. Every call is made even after a failure, and the first negative code wins: page2
// returning -3 and then page3 returning -5 gives -3.
int PassportRecognizer::ForgetReadings() {
  recog_result_ = RecognitionResult();
  int status = NO_ERRORS;
  auto keep_first = [&status](int rc) {
    if (status >= 0 && rc < 0) status = rc;
  };
  if (number_recognizer_) keep_first(number_recognizer_->InitSession());
  if (page2_recognizer_) keep_first(page2_recognizer_->InitSession());
  if (page3_recognizer_) keep_first(page3_recognizer_->InitSession());
  return status;
}

// The reporter may be null; every report checks for that. Components start in a fixed order, and
// the first failure returns at once, leaving later components unstarted.
int PassportRecognizer::InitSession(ResultReporterInterface* reporter) {
  reporter_ = reporter;
  recog_result_ = RecognitionResult();
  if (process_watcher_) process_watcher_->Reset();
  int status = NO_ERRORS;
  if (tpl_recognizer_ && (status = tpl_recognizer_->InitSession()) < 0) return status;
  if (number_recognizer_ && (status = number_recognizer_->InitSession()) < 0) return status;
  if (page2_recognizer_ && (status = page2_recognizer_->InitSession()) < 0) return status;
  if (page3_recognizer_ && (status = page3_recognizer_->InitSession()) < 0) return status;
  if (mrz_recognizer_ && (status = mrz_recognizer_->StartSession()) < 0) return status;
  return NO_ERRORS;
}

int PassportRecognizer::TerminateSession() {
  // Cleared first, so no callback can reach the client after termination.
  reporter_ = nullptr;
  if (process_watcher_) process_watcher_->Reset();
  const int forgotten = ForgetReadings();
  int status = NO_ERRORS;
  // A template error takes precedence over an MRZ error, and either takes precedence over a
  // ForgetReadings error; when the template fails, the MRZ session is not terminated.
  if (tpl_recognizer_ && (status = tpl_recognizer_->TerminateSession()) < 0) return status;
  if (mrz_recognizer_ && (status = mrz_recognizer_->TerminateSession()) < 0) return status;
  return forgotten < 0 ? forgotten : NO_ERRORS;
}

// A 4-channel input becomes a 3-channel copy with its first three channels reversed and the fourth
// dropped. Gray is the channel average and red is channel 0 of the colour view. Each copy joins
// `images` right after it is cloned, so it is freed even when a later step fails.
int PassportRecognizer::PrepareImages(Snapshot& snapshot, const RaxImg& image,
                                      vl::utils::GuardedRaxImgList& images) {
  snapshot.colour_image = image;
  if (image.channels == 4) {
    RaxImg copy = {};
    int status = CloneDimensionedRaxImagePrototype(&copy, &image, 3);
    if (status != NO_ERRORS) return status;
    images.Add(copy);
    const int32_t dst[3] = {0, 1, 2}, src[3] = {2, 1, 0};
    status = CopyRaxImageChannels(&copy, &image, dst, src, 3);
    if (status != NO_ERRORS) return status;
    snapshot.colour_image = copy;
  }
  const RaxImg& colour_image = snapshot.colour_image;
  snapshot.gray_image = colour_image;
  snapshot.red_image = colour_image;
  // With one channel (or none) there is nothing to derive, and all three views share the colour
  // image.
  if (colour_image.channels <= 1) return NO_ERRORS;
  RaxImg gray = {};
  int status = CloneDimensionedRaxImagePrototype(&gray, &colour_image, 1);
  if (status != NO_ERRORS) return status;
  images.Add(gray);
  status = ReduceImageChannels(&gray, &colour_image, OP_AVE);
  if (status != NO_ERRORS) return status;
  RaxImg red = {};
  status = CloneDimensionedRaxImagePrototype(&red, &colour_image, 1);
  if (status != NO_ERRORS) return status;
  images.Add(red);
  // For a 4-channel input this is the input's channel 2, because of the swap above.
  const int32_t channel = 0;
  status = CopyRaxImageChannels(&red, &colour_image, &channel, &channel, 1);
  if (status != NO_ERRORS) return status;
  snapshot.gray_image = gray;
  snapshot.red_image = red;
  return NO_ERRORS;
}

int PassportRecognizer::ProcessSnapshot(const RaxImg& image, const vl::quad2<double>* quadrangle,
                                        const std::string& doc_type) {
  // An unconfigured recogniser or a non-uint8 image is refused before the watcher starts.
  if (!IsConfigured() || GetRaxImageType(&image) != TYP_UINT8) return BAD_ARGS;
  process_watcher_->Start();
  // Frames are counted with 0 here, then with 1 or 2 in ReportSnapshot according to whether
  // anything matched.
  process_watcher_->CountFrame(0);

  vl::utils::GuardedRaxImgList images;
  Snapshot snapshot;
  int status = PrepareImages(snapshot, image, images);
  if (status != NO_ERRORS) return status;
  status = tpl_recognizer_->Match(&snapshot.gray_image, snapshot.c_info, quadrangle, doc_type);
  if (status < 0) return status;

  // One segmentation is shared by all matches of this snapshot; each match's fill steps add to it.
  SegmentationResult segmentation_result;
  bool matched = false;
  try {
    const int count = tpl_recognizer_->GetMatchCount();
    // A negative status from any match ends the snapshot without a report, even if earlier matches
    // have already filled recog_result_. Any match above the threshold makes the snapshot matched.
    for (int i = 0; i < count; ++i) {
      status = ProcessMatch(i, snapshot, segmentation_result, images);
      if (status < 0) return status;
      matched = matched || status > 0;
    }
  } catch (const std::exception&) {
    return INTERNAL_ERROR;
  }
  ReportSnapshot(matched, segmentation_result);
  return NO_ERRORS;
}

void PassportRecognizer::ReportSnapshot(bool matched,
                                        const SegmentationResult& segmentation_result) {
  // The time limit is checked at report time. all_accepted covers the eleven listed fields and
  // stops at the first field that is not accepted.
  const bool time_limit = process_watcher_->IsTimeLimitExceeded();
  const Field* fields[] = {&recog_result_.series,     &recog_result_.number,
                           &recog_result_.surname,    &recog_result_.name,
                           &recog_result_.patronymic, &recog_result_.gender,
                           &recog_result_.birthdate,  &recog_result_.birthplace,
                           &recog_result_.authority,  &recog_result_.issue_date,
                           &recog_result_.authority_code};
  bool all_accepted = true;
  for (const Field* f : fields) all_accepted = all_accepted && f->IsAccepted();

  if (!matched) {
    process_watcher_->CountFrame(1);
    if (reporter_ != nullptr) {
      reporter_->SnapshotRejected();
      // An unmatched frame delivers the accumulated result only once the time limit has passed,
      // and then always with time_limit_reached true.
      if (time_limit) reporter_->SnapshotProcessed(recog_result_, all_accepted, true);
    }
  } else {
    process_watcher_->CountFrame(2);
    if (reporter_ != nullptr) {
      reporter_->DocumentSegmented(segmentation_result);
      reporter_->SnapshotProcessed(recog_result_, all_accepted, time_limit);
    }
  }
}

// Returns a negative error, 0 when the score is not above the threshold (a NaN score also lands
// here), or 1. Matches of any other type still have their zones extracted and still count as
// matched, but are not read.
int PassportRecognizer::ProcessMatch(int doc_index, const Snapshot& snapshot,
                                     SegmentationResult& segmentation_result,
                                     vl::utils::GuardedRaxImgList& images) {
  MatchResult match_result;
  int status = tpl_recognizer_->GetMatchResult(match_result, doc_index);
  if (status < 0) return status;
  if (!(match_result.score > kMatchThreshold)) return 0;
  status = ExtractClientZones(doc_index, match_result, snapshot.colour_image, images);
  if (status < 0) return status;
  const bool page2 = match_result.type == "page2";
  if (!page2 && match_result.type != "page3") return 1;
  MatchRun run(doc_index, snapshot, match_result, segmentation_result);
  status = ReadMatch(run, page2);
  return status < 0 ? status : 1;
}

// Asks the client for sizes through DocumentMatched and crops each wanted zone at exactly that
// size. ImagesExtracted is called even when nothing was wanted, with all images empty, but it is
// skipped if any crop fails. The crops live in `images` until ProcessSnapshot returns.
int PassportRecognizer::ExtractClientZones(int doc_index, const MatchResult& match_result,
                                           const RaxImg& colour_image,
                                           vl::utils::GuardedRaxImgList& images) {
  std::array<ResultReporterInterface::ZoneSize, kZoneCount> sizes;
  sizes.fill({0, 0});
  if (reporter_ != nullptr) reporter_->DocumentMatched(match_result, sizes);

  // The client's zone images, each only when asked for.
  std::array<RaxImg, kZoneCount> zone_images;
  for (RaxImg& z : zone_images) z = RaxImg{};
  const bool page2 = match_result.type == "page2", page3 = match_result.type == "page3";
  const std::pair<int, const char*> zones[] = {{kZoneDocument, nullptr}, {kZoneData, "data"},
                                               {kZoneNumber, "number"},  {kZoneMrz, "mrz"},
                                               {kZonePhoto, "photo"},    {kZoneSign, "sign"}};
  for (const auto& zone : zones) {
    const size_t z = static_cast<size_t>(zone.first);
    if (!Wanted(sizes[z])) continue;
    // The MRZ and photo zones are cut only for page3, the signature only for page2; the document,
    // data and number zones are cut for any type.
    if ((zone.first == kZoneMrz || zone.first == kZonePhoto) && !page3) continue;
    if (zone.first == kZoneSign && !page2) continue;
    RaxImg& out = zone_images[z];
    int status = CloneResizedRaxImagePrototype(&out, &colour_image, sizes[z].first, sizes[z].second);
    if (status != NO_ERRORS) {
      out = RaxImg{};
      return status;
    }
    images.Add(out);
    status = zone.second == nullptr
                 ? tpl_recognizer_->ExtractDocumentImage(&out, &colour_image, doc_index)
                 : tpl_recognizer_->ExtractZoneImage(&out, zone.second, &colour_image, doc_index);
    if (status < 0) return status;
  }
  if (reporter_ != nullptr) reporter_->ImagesExtracted(zone_images);
  return NO_ERRORS;
}

int PassportRecognizer::ReadMatch(MatchRun& run, bool page2) {
  int status = NO_ERRORS;
  // Isolation stops this thread from picking up unrelated outer tasks while it waits. Tasks start
  // in the order number, page, MRZ; a failed cut means the later tasks are not started, and any
  // already-started tasks are abandoned.
  tbb::this_task_arena::isolate([&] {
    status = StartNumberTask(run);
    if (status >= 0) StartPageTask(run, page2);
    if (status >= 0 && !page2) status = StartMrzTask(run);
    if (status < 0) {
      Abandon(run.tasks);
      return;
    }
    try {
      // A task's exception is rethrown here after cancelling the others, then propagates out of
      // ReadMatch before any fill step runs.
      run.tasks.wait();
    } catch (...) {
      Abandon(run.tasks);
      throw;
    }
  });
  if (status < 0) return status;
  // Fill steps run on this thread once all tasks have finished, so recog_result_ is never written
  // concurrently.
  for (const auto& step : run.fill_steps) step();
  return NO_ERRORS;
}

int PassportRecognizer::CutStrip(RaxImg& strip, const char* zone, const RaxImg& source, int width,
                                 int doc_index) {
  std::pair<int, int> size(0, 0);
  int status = tpl_recognizer_->GetZoneSize(size, zone, doc_index);
  if (status < 0) return status;
  // A zone of no width has no strip to scale: its task is skipped.
  if (size.first == 0) return 0;
  // The height keeps the zone's aspect ratio, truncated: a 300×60 number zone at width 727 gives
  // 60×727/300 = 145 (from 145.4).
  status = CloneResizedRaxImagePrototype(&strip, &source, width, size.second * width / size.first);
  if (status == NO_ERRORS)
    status = tpl_recognizer_->ExtractZoneImage(&strip, zone, &source, doc_index);
  return status < 0 ? status : 1;
}

// Cuts the number strip from the colour view. Its fill step writes the number fields and that
// zone's segmentation, relative to number_quadrangle.
int PassportRecognizer::StartNumberTask(MatchRun& run) {
  const int cut = CutStrip(run.number_image, "number", run.snapshot.colour_image,
                           kNumberImageWidth, run.doc_index);
  if (cut <= 0) return cut;
  // Capturing run by reference is valid because ReadMatch waits for or abandons every task before
  // returning.
  run.tasks.run([this, &run] {
    RAX_CHECK_TEXT(number_recognizer_->RecognizeNumber(run.number_image, run.snapshot.c_info),
                   "number_recognizer_->RecognizeNumber(number_image, c_info)");
  });
  run.fill_steps.push_back([this, &run] {
    RAX_CHECK_TEXT(number_recognizer_->FillRecognitionResult(recog_result_),
                   "number_recognizer_->FillRecognitionResult(recog_result_)");
    RAX_CHECK_TEXT(number_recognizer_->FillSegmentationResult(run.segmentation_result,
                                                              run.match_result.number_quadrangle),
                   "number_recognizer_->FillSegmentationResult(segmentation_result, "
                   "match_result.number_quadrangle)");
  });
  return NO_ERRORS;
}

void PassportRecognizer::StartPageTask(MatchRun& run, bool page2) {
  // The cast gives both branches the PageReader type. The page reads from the gray and red views
  // with the template matcher's help.
  PageReader& page = page2 ? static_cast<PageReader&>(*page2_recognizer_) : *page3_recognizer_;
  const PageCallTexts& texts = page2 ? kPage2Texts : kPage3Texts;
  run.tasks.run([this, &run, &page, &texts] {
    const Snapshot& s = run.snapshot;
    RAX_CHECK_TEXT(
        page.RecognizeData(s.gray_image, s.red_image, *tpl_recognizer_, run.doc_index, s.c_info),
        texts.recognize);
  });
  run.fill_steps.push_back([this, &run, &page, &texts] {
    RAX_CHECK_TEXT(page.FillRecogitionResult(recog_result_), texts.fill_result);
    RAX_CHECK_TEXT(
        page.FillSegmentationResult(run.segmentation_result, run.match_result.data_quadrangle),
        texts.fill_segmentation);
  });
}

// Only page3 matches reach this. The MRZ strip is cut from the gray view, not the colour one.
int PassportRecognizer::StartMrzTask(MatchRun& run) {
  const int cut = CutStrip(run.mrz_image, "mrz", run.snapshot.gray_image, kMrzImageWidth,
                           run.doc_index);
  if (cut <= 0) return cut;
  run.tasks.run([this, &run] {
    RAX_CHECK_TEXT(mrz_recognizer_->RecognizeMrz(run.mrz_image),
                   "mrz_recognizer_->RecognizeMrz(mrz_image)");
  });
  // Pushed last, so it runs after the number and page fills. After integrating the MRZ with the
  // other readers, it refills recog_result_ from all four, page2 included even though this match
  // is a page3.
  run.fill_steps.push_back([this] {
    RAX_CHECK_TEXT(mrz_recognizer_->IntegrateMrzResult(number_recognizer_.get(),
                                                       page2_recognizer_.get(),
                                                       page3_recognizer_.get()),
                   "mrz_recognizer_->IntegrateMrzResult(number_recognizer_.get(), "
                   "page2_recognizer_.get(), page3_recognizer_.get())");
    RAX_CHECK_TEXT(number_recognizer_->FillRecognitionResult(recog_result_),
                   "number_recognizer_->FillRecognitionResult(recog_result_)");
    RAX_CHECK_TEXT(page2_recognizer_->FillRecogitionResult(recog_result_),
                   "page2_recognizer_->FillRecogitionResult(recog_result_)");
    RAX_CHECK_TEXT(page3_recognizer_->FillRecogitionResult(recog_result_),
                   "page3_recognizer_->FillRecogitionResult(recog_result_)");
    RAX_CHECK_TEXT(mrz_recognizer_->FillRecognitionResult(recog_result_),
                   "mrz_recognizer_->FillRecognitionResult(recog_result_)");
  });
  return NO_ERRORS;
}

}  // namespace psp
