// The MRZ engine: the one door through which hosts read machine-readable
// zones. A host loads a configuration (LoadMrzEngineConfig or
// LoadMrzEngineConfigFromZipBuffer), builds one MrzEngine from it, starts a
// session with its StreamReporterInterface, feeds pictures with Process and
// ends the session with TerminateSession. Answers come only through the
// reporter, on the calling thread, before Process returns.
//
// Every failure that leaves this interface is an MrzException.
//
// Rectangles handed to the reporter are in the coordinates of the picture
// Process searched, after its orientation turn: the frame in which the
// region of interest is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "mrz/engine/mrz_exception.h"
#include "mrz/engine/mrz_result.h"
#include "mrz/mrz_session_settings.h"
#include "mrz/utc_year_clock.h"

namespace MRZCORE {
class EngineSettings;
class Recognizer;
}  // namespace MRZCORE

// One picture for Process. The pixels are read in place during the call and
// never kept.
struct MrzImage {
  const uint8_t* data = nullptr;  // row 0, 8-bit interleaved samples
  int32_t size = 0;               // bytes readable at data
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;    // bytes per row
  int32_t channels = 0;  // 1, 3 or 4
  // The region to search, in the coordinates of the picture after the turn.
  vl::rect2<int> roi;
  int32_t orientation = 0;  // clockwise quarter turns applied first, 0 to 3

  // Rows of `stride` bytes, unturned, the whole picture as region.
  static MrzImage Whole(const uint8_t* data, int32_t width, int32_t height, int32_t stride,
                        int32_t channels) {
    MrzImage image;
    image.data = data;
    image.size = stride * height;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.channels = channels;
    image.roi = vl::rect2<int>(0, 0, width, height);
    return image;
  }
};

// The host's callbacks. Only OnResult must be implemented. `lines` holds per
// MRZ line its character rectangles from left to right.
class StreamReporterInterface {
 public:
  virtual ~StreamReporterInterface() = default;
  // The cut of the zone, for every attempt that found at least one line.
  virtual void OnSegmentationResult(const std::vector<std::vector<vl::rect2<int>>>& lines) {
    (void)lines;
  }
  // The cut behind the result that follows (or behind a result rejected
  // after it was built).
  virtual void OnResultRectangles(const std::vector<std::vector<vl::rect2<int>>>& lines) {
    (void)lines;
  }
  // Every reading attempt: the grey zone image the cells were cut from
  // (one channel, valid only during the call), the cells in its
  // coordinates, not the picture's, and per line the likeliest character
  // of each cell before any correction. For harvesting training cells.
  virtual void OnCellsRead(const MrzImage& work,
                           const std::vector<std::vector<vl::rect2<int>>>& lines,
                           const std::vector<std::string>& best) {
    (void)work;
    (void)lines;
    (void)best;
  }
  // Comes right after OnSnapshotProcessed when a snapshot is rejected.
  virtual void OnSnapshotRejected(const std::string& reason) { (void)reason; }
  virtual void OnSnapshotProcessed() {}
  // `result` is valid only during the call; `final` turns true once the
  // session has given "integrations_count" results and stays true.
  virtual void OnResult(const MrzResult& result, bool final) = 0;
};

// A loaded configuration. The engine copies what it needs, so the holder may
// go as soon as the engine is built.
class MrzEngineConfig {
 public:
  explicit MrzEngineConfig(std::unique_ptr<MRZCORE::EngineSettings> settings);
  ~MrzEngineConfig();
  MrzEngineConfig(const MrzEngineConfig&) = delete;
  MrzEngineConfig& operator=(const MrzEngineConfig&) = delete;

  const MRZCORE::EngineSettings& Settings() const { return *settings_; }

 private:
  std::unique_ptr<MRZCORE::EngineSettings> settings_;
};

// Loads by the path's extension, compared exactly: "json" names the settings
// file itself (read from the file system); "zip" an archive whose member
// "mrzcore_engine.json" is the settings file. Files the settings name
// resolve next to the settings file. Throws MrzException
// "Failed to configure internal settings: unsupported file extension " +
// path for another extension, "Failed to read configuration: unknown error"
// for any other failure.
std::unique_ptr<MrzEngineConfig> LoadMrzEngineConfig(const std::string& path);
// The same through the path's own loader, so a configuration inside a
// bundle archive loads as well.
std::unique_ptr<MrzEngineConfig> LoadMrzEngineConfig(const vl::utils::FilePath& path);
// `bytes` is a whole zip archive holding "mrzcore_engine.json". Throws
// MrzException "Failed to read configuration from zip buffer: unknown error".
std::unique_ptr<MrzEngineConfig> LoadMrzEngineConfigFromZipBuffer(const std::string& bytes);

class StreamReporterProxy;

class MrzEngine {
 public:
  // Loads the models and the MRZ post-processor the settings name. Their
  // errors pass as thrown (std::runtime_error, std::invalid_argument).
  explicit MrzEngine(const MrzEngineConfig& config);
  // With the UTC year clock that decides two-digit centuries, for tests.
  MrzEngine(const MrzEngineConfig& config, zorvekmrz::UtcYearClock clock);
  ~MrzEngine();
  MrzEngine(const MrzEngine&) = delete;
  MrzEngine& operator=(const MrzEngine&) = delete;
  // A moved-from engine has no recogniser: every call on it throws.
  MrzEngine(MrzEngine&&) noexcept;
  MrzEngine& operator=(MrzEngine&&) noexcept;

  // Starts a session (ending any running one) reporting to `reporter`.
  // `settings` null means all defaults (which enable no MRZ type and so
  // fail); its zone geometry is never read. `zone_aspect_out` (may be null)
  // receives the standard zone's width over its height. Throws MrzException
  // "Could not initialize session" (a null reporter included; the earlier
  // session's reporter then stays).
  void InitSession(StreamReporterInterface* reporter, double* zone_aspect_out,
                   const MrzSessionSettings* settings);

  // Reads one picture of the session. Throws MrzException: "Failed to
  // process image." for a buffer smaller than height x stride, a row wider
  // than the stride, a negative size or an orientation outside 0 to 3;
  // "Failed to allocate rotated image" and "Failed to rotate image" when the
  // turned copy cannot be made; "Failed to perform MRZ recognition: non-zero
  // error code" outside a session, for a region outside the picture or a
  // failed step; "... (standard-derived) exception caught: " + what() and
  // "... unknown exception caught" for what a step or a callback throws (an
  // MrzException passes unchanged).
  void Process(MrzImage image);

  // Ends the session; Process fails until the next InitSession. Returns 0.
  int TerminateSession();

 private:
  std::unique_ptr<MRZCORE::Recognizer> recognizer_;
  std::unique_ptr<StreamReporterProxy> reporter_proxy_;
};
