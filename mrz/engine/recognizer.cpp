// The recogniser's session: construction from the engine settings, the
// session's start and end, and each snapshot handed to the zone search
// (zone_search.cpp) window by window and angle by angle.
#include "mrz/engine/recognizer.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/yajl_node.h"
#include "mrz/engine/zone_windows.h"
#include "mrz/mrz_processor.h"

namespace MRZCORE {

std::recursive_mutex& Recognizer::Lock::Checked(std::recursive_mutex& mutex) {
  // A line task that got here would wait for the lock its own waiting
  // owner holds: stop before taking it instead of hanging.
  if (InsideZoneLineTask()) std::terminate();
  return mutex;
}

Recognizer::Lock::Lock(Recognizer& recognizer) : guard_(Checked(recognizer.mutex_)) {}

Recognizer::Recognizer(const EngineSettings& settings, zorvekmrz::UtcYearClock clock)
    : settings_(settings), clock_(std::move(clock)) {
  Lock lock(*this);
  segmenter_.Configure(settings_.segmentation_settings);
  ZoneRecogConfigureRecognizer(recognizers_[0], settings_.recognition_settings.recognizer_path);
  if (settings_.recognition_settings.should_use_aux_recognizer)
    ZoneRecogConfigureRecognizer(recognizers_[1],
                                 settings_.recognition_settings.auxiliary_recognizer_path);
  const vl::utils::FilePath& path = settings_.nimbcontexts_settings_path;
  vl::yajl::Document document;
  document.Parse(path.GetTextFileContent());
  processor_ = std::make_unique<zorvekmrz::MrzProcessor>(document.GetRoot(), path.GetParent());
}

Recognizer::~Recognizer() = default;

int Recognizer::DeriveZoneGeometry(MrzSessionSettings& s) const {
  // The types in the order that decides the subtype, line count and length.
  const std::pair<bool, int32_t> types[] = {
      {s.GetMrpEnabled(), 1},  {s.GetTd1Enabled(), 6},    {s.GetTd2Enabled(), 7},
      {s.GetMrvaEnabled(), 3}, {s.GetMrvrusEnabled(), 5}, {s.GetMrvbEnabled(), 4},
      {s.GetCnisEnabled(), 9}, {s.GetM3zEnabled(), 2}};
  bool any = false;
  for (const auto& t : types) any = any || t.first;
  if (!any) return BAD_ARGS;
  for (const auto& t : types) {
    if (!t.first) continue;
    const auto it = settings_.supported_docsubtypes.find(t.second);
    if (it == settings_.supported_docsubtypes.end()) return BAD_ARGS;
    const DocSubtypeSettings& sub = it->second;
    if (s.GetZoneHeight() == 0) {
      s.SetZoneGeometry(sub.code, sub.lines_count, sub.line_length, sub.standard_width,
                        sub.standard_height);
    } else {
      if (sub.standard_height != s.GetZoneHeight()) return BAD_ARGS;
      if (sub.standard_width > s.GetZoneWidth())
        s.SetZoneGeometry(s.GetZoneSubtype(), s.GetZoneLinesCount(), s.GetZoneLineLength(),
                          sub.standard_width, s.GetZoneHeight());
    }
  }
  if (s.GetServerModeEnabled() && !settings_.server_mode_settings.configured) return BAD_ARGS;
  return NO_ERRORS;
}

int Recognizer::InitializeSession(const MrzSessionSettings& settings, double* aspect,
                                  SessionCallbacks* callbacks) {
  Lock lock(*this);
  session_settings_ = settings;
  int rc = DeriveZoneGeometry(session_settings_);
  if (rc < 0) return rc;
  // The engine's settings never change after construction, so the detector
  // is configured once, by the first session that searches for zones. A
  // fresh key-point extractor for every session would read its file again
  // and drop its working images, whose fresh pages cost every picture's
  // first search about a tenth of its time.
  if (session_settings_.GetRoiFinderEnabled() && !detector_configured_) {
    rc = anywhere_detector_.Configure(settings_.adetector_settings);
    if (rc < 0) return rc;
    detector_configured_ = true;
  }
  callbacks_ = callbacks;
  integration_count_ = 0;
  if (aspect != nullptr)
    *aspect = static_cast<double>(session_settings_.GetZoneWidth()) /
              session_settings_.GetZoneHeight();
  processor_->ResetIntegrators();
  result_ = MrzInternalResult();
  return NO_ERRORS;
}

int Recognizer::TerminateSession() {
  Lock lock(*this);
  processor_->ResetIntegrators();
  callbacks_ = nullptr;
  result_ = MrzInternalResult();
  return NO_ERRORS;
}

int Recognizer::ProcessSnapshot(const RaxImg* image, const vl::rect2<int>& roi) {
  Lock lock(*this);
  if (callbacks_ == nullptr) return BAD_STATE;
  if (image == nullptr || image->pScan0 == nullptr || roi.x < 0 || roi.width <= 0 ||
      int64_t(roi.x) + roi.width > image->width || roi.y < 0 || roi.height <= 0 ||
      int64_t(roi.y) + roi.height > image->height)
    return BAD_ARGS;

  const bool server = session_settings_.GetServerModeEnabled();
  const std::vector<vl::rect2<int>> windows =
      BuildCandidateWindows(roi, settings_.server_mode_settings, server);
  const size_t angles = server ? settings_.server_mode_settings.alphas.size() : 0;
  for (size_t w = 0; w < windows.size(); ++w)
    for (size_t k = 0; k <= angles; ++k) {
      bool decided = false;
      const int rc =
          RunWindowAndAngle(image, windows[w], w + 1 == windows.size(), k, k == angles, &decided);
      if (rc < 0 || decided) return rc;
    }
  return INTERNAL_ERROR;
}

}  // namespace MRZCORE
