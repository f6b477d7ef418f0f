// The data recogniser's client of the MRZ engine: keeps the engine's latest
// result of the session, its final flag and how many results came since the
// session (re)started the engine's MRZ session.
#pragma once

#include "mrz/engine/mrz_engine.h"
#include "mrz/engine/mrz_result.h"

namespace zorvek_internal {

class MrzStreamReporter : public StreamReporterInterface {
 public:
  // A snapshot without a result keeps the held one: a rejected frame reports
  // OnSnapshotProcessed then OnSnapshotRejected, and the last result stays
  // the reading of the zone until a new one arrives.
  void OnSnapshotProcessed() override {}
  void OnResult(const MrzResult& result, bool final) override {
    result_ = result;
    ++result_count_;
    has_result_ = true;
    final_ = final;
  }

  // Back to the state of a fresh session: no result, not final, count 0.
  void Clear() {
    result_ = MrzResult();
    has_result_ = false;
    final_ = false;
    result_count_ = 0;
  }

  bool HasResult() const { return has_result_; }
  bool IsFinal() const { return final_; }
  int ResultCount() const { return result_count_; }
  const MrzResult& GetResult() const { return result_; }

 private:
  MrzResult result_;
  bool has_result_ = false;
  bool final_ = false;
  int result_count_ = 0;
};

}  // namespace zorvek_internal
