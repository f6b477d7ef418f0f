/*
 * Keeps the registered session pointers under one mutex, so registering, unregistering and
 * deactivating never overlap. DeactivateAll calls Deactivate on each session while holding that
 * mutex.
 */
#include "engine/api/sessions_watcher.h"

#include "engine/api/recognition_session_impl.h"

namespace vl {
namespace zorvek {

void SessionsWatcher::DeactivateAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (RecognitionSessionImpl* session : sessions_) session->Deactivate();
}

void SessionsWatcher::Register(RecognitionSessionImpl* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.insert(session);
}

void SessionsWatcher::Unregister(RecognitionSessionImpl* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(session);
}

}  // namespace zorvek
}  // namespace vl
