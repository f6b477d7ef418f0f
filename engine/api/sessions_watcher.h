// The set of live sessions of one internal engine, through which a new
// session's spawn makes every earlier one inactive.
#pragma once

#include <mutex>
#include <unordered_set>

namespace vl {
namespace zorvek {

class RecognitionSessionImpl;

// Shared (std::shared_ptr) between an internal engine and every session it
// spawned; it lives until the last of them lets it go. It does not own the
// sessions: each registers itself when built and unregisters when destroyed.
//
// Lock order: an engine's spawn mutex, then this watcher's mutex, then a
// session's mutex. DeactivateAll holds the watcher's mutex while it takes
// each session's mutex in turn, so it waits for a session that is processing
// a picture.
class SessionsWatcher {
 public:
  SessionsWatcher() = default;
  SessionsWatcher(const SessionsWatcher&) = delete;
  SessionsWatcher& operator=(const SessionsWatcher&) = delete;
  virtual ~SessionsWatcher() = default;

  // Clears the active flag of every registered session.
  virtual void DeactivateAll();
  // Adds the session; a second registration of the same pointer keeps one
  // entry.
  virtual void Register(RecognitionSessionImpl* session);
  // Removes the session; a pointer that is not registered changes nothing.
  // Once it returns, no DeactivateAll is or will be inside that session.
  virtual void Unregister(RecognitionSessionImpl* session);

 private:
  std::mutex mutex_;
  std::unordered_set<RecognitionSessionImpl*> sessions_;
};

}  // namespace zorvek
}  // namespace vl
