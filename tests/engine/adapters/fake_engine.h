// A test-only adapter and session for the engine tests: the adapter reads
// its configuration file through its path when initialised, and its session
// runs the common snapshot frame and records what the internal engine would
// have seen.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/adapters/internal_recognition_engine.h"
#include "engine/adapters/recognition_engine_impl.h"
#include "engine/adapters/session_frame.h"
#include "engine/api/recognition_session_impl.h"

namespace zv_test {

using namespace vl::zorvek;

// What the fake sessions saw: one entry per snapshot.
struct Snapshot {
  int width = 0, height = 0, channels = 0;  // of the turned picture
  Rectangle roi{0, 0, 0, 0};
  std::vector<uint8_t> region;  // the region's pixels, row by row
};

// Shared by the fake adapters of one test: their initialisations and the
// snapshots of their sessions.
struct FakeWorld {
  std::map<std::string, int> init_calls;       // by engine name
  std::map<std::string, std::string> configs;  // the configuration text read
  // Read through operator[] in FakeEngine, so an engine name never set counts as false and gains a
  // false entry. fail_spawn works the same way.
  std::map<std::string, bool> fail_init;       // InitializeEngine throws
  std::map<std::string, bool> fail_spawn;      // the session factory throws
  std::map<std::string, std::map<std::string, std::string>> session_options;
  // Filled by every FakeSession of the test, in the order their snapshots passed the region check.
  std::vector<Snapshot> snapshots;
  // Counts FakeEngine constructions, whether or not the engines are later initialised.
  int engines_created = 0;
};

class FakeSession : public RecognitionSessionImpl {
 public:
  // The process watcher is built from the settings and may be null, so each use below checks it
  // first. world must outlive the session.
  FakeSession(const SessionSettings& settings, ResultReporterInterface* reporter,
              const std::shared_ptr<SessionsWatcher>& watcher, FakeWorld* world)
      : RecognitionSessionImpl(watcher),
        reporter_(reporter),
        process_watcher_(CreateSessionProcessWatcher(settings)),
        world_(world) {}
  // Ends the session through the base class while the watcher and reporter pointers are still
  // valid.
  ~FakeSession() override { EndLife(); }

  using RecognitionSessionImpl::ProcessSnapshot;
  RecognitionResult ProcessSnapshot(uint8_t* data, uint32_t size, int32_t width, int32_t height,
                                    int32_t stride, int32_t channels, const Rectangle& roi,
                                    ImageOrientation orientation) override {
    // The lock serialises this call with Reset. The activity check runs under it, so a session
    // that a newer spawn deactivated refuses the snapshot.
    std::lock_guard<std::mutex> lock(mutex_);
    CheckActive("ProcessSnapshot for session of type 'fake'");
    const RaxImg input_image = WrapSnapshotBuffer(data, size, width, height, stride, channels);
    if (process_watcher_) process_watcher_->Start();
    // The sizes recorded below are those after turning. A 1920 x 1080 frame given a quarter turn
    // would be recorded as 1080 x 1920, and the region is checked against that size.
    const TurnedPicture turned(input_image, orientation);
    const RaxImg& picture = turned.Get();
    Snapshot snapshot;
    snapshot.width = picture.width;
    snapshot.height = picture.height;
    snapshot.channels = picture.channels;
    snapshot.roi = roi;
    // A region outside the turned picture throws before anything is recorded, so snapshots holds
    // only regions that fit. Example: x 1910 with width 20 on a 1920-wide picture ends at 1930 and
    // is refused.
    if (roi.x < 0 || roi.y < 0 || roi.width < 0 || roi.height < 0 ||
        roi.x + roi.width > picture.width || roi.y + roi.height > picture.height)
      throw std::invalid_argument("region outside the picture");
    for (int y = roi.y; y < roi.y + roi.height; ++y) {
      // The row offset is computed in 64 bits so that y times stride cannot overflow int on large
      // pictures.
      const uint8_t* row = picture.pScan0 + static_cast<int64_t>(y) * picture.stride;
      // Copies roi.width * channels bytes per row and drops the padding. A 20-pixel-wide region of
      // a 3-channel picture adds 60 bytes per row.
      snapshot.region.insert(snapshot.region.end(), row + roi.x * picture.channels,
                             row + (roi.x + roi.width) * picture.channels);
    }
    world_->snapshots.push_back(snapshot);
    RecognitionResult result;
    // The result stays default-constructed; the common finishing step receives it with the watcher
    // and the reporter.
    FinishSnapshot(result, process_watcher_.get(), reporter_);
    return result;
  }

  // Resets only the process watcher; the snapshots already recorded in the world stay.
  void Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckActive("Reset for session of type 'fake'");
    if (process_watcher_) process_watcher_->Reset();
  }

  const vl::utils::ProcessWatcher* GetProcessWatcher() const { return process_watcher_.get(); }

 private:
  ResultReporterInterface* reporter_;
  std::unique_ptr<vl::utils::ProcessWatcher> process_watcher_;
  FakeWorld* world_;
};

class FakeEngine : public InternalRecognitionEngine {
 public:
  FakeEngine(const EngineDescription& description, FakeWorld* world)
      : InternalRecognitionEngine(description), world_(world) {
    ++world_->engines_created;
  }

  bool IsInitialized() const override { return initialized_; }
  // The call is counted before the failure check, so a failing init still shows in init_calls. The
  // configuration text is stored only when init goes through.
  void InitializeEngine() override {
    ++world_->init_calls[GetName()];
    if (world_->fail_init[GetName()]) throw std::runtime_error("fake init failed: " + GetName());
    world_->configs[GetName()] = GetDescription().GetPath().GetTextFileContent();
    // Set last, so if reading the configuration throws, IsInitialized stays false.
    initialized_ = true;
  }
  using InternalRecognitionEngine::SpawnSession;

 protected:
  std::unique_ptr<RecognitionSession> SpawnSession(
      const SessionSettings& settings, ResultReporterInterface* reporter,
      const std::shared_ptr<SessionsWatcher>& watcher) override {
    // Throws before recording options, so session_options holds only engines whose spawn went
    // through.
    if (world_->fail_spawn[GetName()]) throw std::runtime_error("fake spawn failed");
    world_->session_options[GetName()] = settings.GetOptions();
    return std::make_unique<FakeSession>(settings, reporter, watcher, world_);
  }

 private:
  FakeWorld* world_;
  bool initialized_ = false;
};

// The lambda copies only the world pointer, so the FakeWorld must outlive every engine the factory
// makes.
inline RecognitionEngineImpl::EngineFactory FakeFactory(FakeWorld* world) {
  return
      [world](const EngineDescription& description) -> std::unique_ptr<InternalRecognitionEngine> {
        return std::make_unique<FakeEngine>(description, world);
      };
}

}  // namespace zv_test
