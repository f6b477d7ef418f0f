/*
 * Puts the public MRZ engine in front of the internal recogniser. The loaders read a settings file
 * chosen by its extension, or the fixed member of a zip archive, and turn any foreign failure into
 * MrzException. StreamReporterProxy turns the recogniser's callbacks into calls on the host's
 * reporter, copying rectangles and converting results on the way. MrzEngine owns the recogniser
 * and the proxy: InitSession installs the host's reporter in the proxy under the recogniser's lock
 * and starts the session, Process checks and turns the picture and hands it to the recogniser, and
 * TerminateSession ends the session.
 */
#include "mrz/engine/mrz_engine.h"

#include <exception>
#include <utility>

#include "image/core/layout.h"
#include "image/core/rax_image.h"
#include "mrz/engine/engine_settings.h"
#include "mrz/engine/mrz_internal_result.h"
#include "mrz/engine/recognizer.h"

namespace {

// The member looked up in every archive, whether it is opened from a path or from a buffer.
constexpr char kSettingsInZip[] = "mrzcore_engine.json";

std::unique_ptr<MrzEngineConfig> ConfigOf(const vl::utils::FilePath& settings_file) {
  return std::make_unique<MrzEngineConfig>(
      std::make_unique<MRZCORE::EngineSettings>(settings_file));
}

// `shown` is the path as the caller wrote it, for the message.
std::unique_ptr<MrzEngineConfig> LoadByExtension(const vl::utils::FilePath& path,
                                                 const std::string& shown) {
  const std::string extension = path.GetExtension();
  // The comparison is exact, so "JSON" or "Zip" fails here with the unsupported-extension message
  // before any file is opened.
  if (extension != "json" && extension != "zip")
    throw MrzException("Failed to configure internal settings: unsupported file extension " +
                       shown);
  try {
    if (extension == "json") return ConfigOf(path);
    auto archive = std::make_shared<vl::utils::ZipFileLoader>(path, "");
    return ConfigOf(vl::utils::FilePath(archive, kSettingsInZip));
  } catch (const MrzException&) {
    throw;
  } catch (...) {
    throw MrzException("Failed to read configuration: unknown error");
  }
}

}  // namespace

// Forwards the recogniser's callbacks to the session's client, turning the
// internal result into the public one.
class StreamReporterProxy : public MRZCORE::SessionCallbacks {
 public:
  StreamReporterInterface* Client() const { return client_; }
  void SetClient(StreamReporterInterface* client) { client_ = client; }

  void OnSegmentationResult(const MRZCORE::CharRectLines& lines) override {
    // client_ is not checked here: InitSession sets a non-null reporter before it hands the proxy
    // to the recogniser.
    client_->OnSegmentationResult(Copy(lines));
  }
  void OnResultRectangles(const MRZCORE::CharRectLines& lines) override {
    client_->OnResultRectangles(Copy(lines));
  }
  void OnSnapshotRejected(const std::string& reason) override {
    client_->OnSnapshotRejected(reason);
  }
  void OnSnapshotProcessed() override { client_->OnSnapshotProcessed(); }
  void OnCellsRead(const RaxImg& work, const MRZCORE::CharRectLines& lines,
                   const std::vector<std::string>& best) override {
    // The work image is wrapped as one-channel rows in place, with no copy, so the host may look
    // at it only during the call.
    client_->OnCellsRead(MrzImage::Whole(work.pScan0, work.width, work.height, work.stride, 1),
                         Copy(lines), best);
  }
  void OnResult(const MRZCORE::MrzInternalResult& internal, bool final) override {
    MrzResult result;
    result.FromInternal(internal);
    client_->OnResult(result, final);
  }

 private:
  // A fresh record for the client, copied field by field.
  static std::vector<std::vector<vl::rect2<int>>> Copy(const MRZCORE::CharRectLines& lines) {
    // One output list for each line, so a line without rectangles still keeps its place as an
    // empty list.
    std::vector<std::vector<vl::rect2<int>>> out(lines.size());
    for (size_t l = 0; l < lines.size(); ++l)
      for (const vl::rect2<int>& r : lines[l])
        out[l].emplace_back(r.x, r.y, r.width, r.height);
    return out;
  }

  StreamReporterInterface* client_ = nullptr;
};

MrzEngineConfig::MrzEngineConfig(std::unique_ptr<MRZCORE::EngineSettings> settings)
    : settings_(std::move(settings)) {}

MrzEngineConfig::~MrzEngineConfig() = default;

std::unique_ptr<MrzEngineConfig> LoadMrzEngineConfig(const std::string& path) {
  return LoadByExtension(
      vl::utils::FilePath(std::make_shared<vl::utils::FileLoader>(), path), path);
}

std::unique_ptr<MrzEngineConfig> LoadMrzEngineConfig(const vl::utils::FilePath& path) {
  return LoadByExtension(path, path.String());
}

std::unique_ptr<MrzEngineConfig> LoadMrzEngineConfigFromZipBuffer(const std::string& bytes) {
  try {
    auto archive = std::make_shared<vl::utils::ZipFileLoader>(bytes.data(), bytes.size(), "");
    return ConfigOf(vl::utils::FilePath(archive, kSettingsInZip));
  } catch (const MrzException&) {
    throw;
  } catch (...) {
    throw MrzException("Failed to read configuration from zip buffer: unknown error");
  }
}

MrzEngine::MrzEngine(const MrzEngineConfig& config)
    : MrzEngine(config, zorvekmrz::SystemUtcYear) {}

MrzEngine::MrzEngine(const MrzEngineConfig& config, zorvekmrz::UtcYearClock clock)
    : recognizer_(std::make_unique<MRZCORE::Recognizer>(config.Settings(), std::move(clock))),
      reporter_proxy_(std::make_unique<StreamReporterProxy>()) {}

// The recogniser goes first, so it cannot outlive the proxy it reports through.
MrzEngine::~MrzEngine() {
  recognizer_.reset();
  reporter_proxy_.reset();
}

// The moved-from engine keeps null pointers, which InitSession, Process and TerminateSession
// detect before they throw.
MrzEngine::MrzEngine(MrzEngine&&) noexcept = default;
MrzEngine& MrzEngine::operator=(MrzEngine&&) noexcept = default;

void MrzEngine::InitSession(StreamReporterInterface* reporter, double* zone_aspect_out,
                            const MrzSessionSettings* settings) {
  if (!reporter_proxy_) throw MrzException("Internal error: m_reporterProxy is NULL");
  if (!recognizer_ || reporter == nullptr) throw MrzException("Could not initialize session");

  MrzSessionSettings record;
  if (settings != nullptr) record = *settings;
  // The caller's zone geometry is overwritten here, so none of it ever reaches the recogniser.
  record.SetZoneGeometry(MRZCORE::kNoDocSubtype, 0, 0, 0, 0);

  // The client switches under the recogniser's lock, so a Process running on
  // another thread never sees it change, and a refused start keeps the old.
  double aspect = 0.0;
  bool started = false;
  {
    MRZCORE::Recognizer::Lock lock(*recognizer_);
    StreamReporterInterface* const previous = reporter_proxy_->Client();
    reporter_proxy_->SetClient(reporter);
    try {
      // Only a return of 0 counts as started; any other code or any exception counts as refused.
      started = recognizer_->InitializeSession(record, &aspect, reporter_proxy_.get()) == 0;
    } catch (...) {
      started = false;
    }
    if (!started) reporter_proxy_->SetClient(previous);
  }
  if (!started) throw MrzException("Could not initialize session");
  // aspect is written out only after a successful start, so a failed call leaves the caller's
  // value untouched.
  if (zone_aspect_out != nullptr) *zone_aspect_out = aspect;
}

void MrzEngine::Process(MrzImage image) {
  if (!recognizer_) throw MrzException("Recognizer is not initialized.");
  const MrzImage& m = image;
  // The products are taken in 64 bits so they cannot overflow. Example: width 640 with 3 channels
  // needs a stride of at least 1920, and 480 rows then need a size of at least 921600 bytes.
  if (m.width < 0 || m.height < 0 || m.stride < 0 || m.channels < 0 || m.size < 0 ||
      int64_t(m.size) < int64_t(m.height) * m.stride ||
      int64_t(m.width) * m.channels > int64_t(m.stride) || m.orientation < 0 ||
      m.orientation > 3)
    throw MrzException("Failed to process image.");

  RaxImg picture{};
  picture.width = m.width;
  picture.height = m.height;
  picture.stride = m.stride;
  picture.channels = m.channels;
  picture.depth = 1;
  picture.valueKind = 0;
  // Only read: the recogniser takes the descriptor as const.
  picture.pScan0 = const_cast<uint8_t*>(m.data);

  RaxImg turned{};
  RaxImgGuard turned_guard(&turned);
  const RaxImg* searched = &picture;
  // The region of interest is given in the frame after the turn, so the turned copy is searched
  // whole together with m.roi unchanged.
  if (m.orientation != 0) {
    if (CloneTurnedRaxImagePrototype(&turned, &picture, m.orientation) < 0)
      throw MrzException("Failed to allocate rotated image");
    if (RotateRaxImageBy90(&turned, &picture, m.orientation) < 0)
      throw MrzException("Failed to rotate image");
    searched = &turned;
  }

  int rc = 0;
  try {
    // The recogniser reports synchronously, so exceptions thrown by the host's callbacks also land
    // in these handlers.
    rc = recognizer_->ProcessSnapshot(searched, m.roi);
  } catch (const MrzException&) {
    throw;
  } catch (const std::exception& e) {
    throw MrzException(
        std::string("Failed to perform MRZ recognition: (standard-derived) exception caught: ") +
        e.what());
  } catch (...) {
    throw MrzException("Failed to perform MRZ recognition: unknown exception caught");
  }
  // Only negative codes fail; a positive return counts as success.
  if (rc < 0) throw MrzException("Failed to perform MRZ recognition: non-zero error code");
}

int MrzEngine::TerminateSession() {
  try {
    // The MrzException thrown here is passed on unchanged by the first handler, so only other
    // exceptions are replaced with the same message.
    if (!recognizer_ || recognizer_->TerminateSession() != 0)
      throw MrzException("Could not terminate session");
  } catch (const MrzException&) {
    throw;
  } catch (...) {
    throw MrzException("Could not terminate session");
  }
  return 0;
}
