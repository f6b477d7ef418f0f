// The bank-card reader: its configuration ("card_config.json" with the
// files it names) and the state of one stream of frames.
//
// Keys of "card_config.json" read here (all required):
//   "highlight_settings": {"number", "expdate", "name"}  highlighter models
//   "dictionaries": {"name_dict", "surname_dict"}         dictionary texts
//   "refinder_config"   refinder configuration file
//   "acceptance_required": {"number", "expdate", "name"}  booleans
//   "selector_config"   the type selector's file
// plus "geometry", "forms" and "segmentators", which the card core reads.
// File names resolve against the folder of "card_config.json" (inside the
// archive when configured from one).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cardreader/card_core.h"
#include "cardreader/card_result.h"
#include "cardreader/card_type_selector.h"
#include "charrec/highlighter_model.h"
#include "foundation/file_path.h"
#include "ocr/integrator.h"
#include "ocr/ocr_dictionary.h"
#include "tplfinder/refinder/refinder.h"

namespace vl {
namespace cardreader {

class IndentCardSession {
 public:
  IndentCardSession() = default;
  virtual ~IndentCardSession();
  IndentCardSession(const IndentCardSession&) = delete;
  IndentCardSession& operator=(const IndentCardSession&) = delete;

  // Configures from the file `path` on disk, or from "card_config.json"
  // inside it when its extension is exactly "zip" (case-sensitive, empty
  // password). The archive's errors are exceptions and reach the caller.
  int Configure(const std::string& path);
  // Configures from "card_config.json" inside the zip archive of `size`
  // bytes at `data` (copied). "Failed to open archive from buffer" reaches
  // the caller as an exception.
  int ConfigureFromZip(const unsigned char* data, size_t size);
  // Reads the configuration: Reset, the refinder settings (its status when
  // negative), the acceptance flags, the selector (its status), the three
  // highlighter models (number, expdate, name; -1 for bad data or a file
  // of 2 GiB or more), the dictionaries (given names first; -1 unless each
  // text holds exactly one dictionary of kind "L" or "F"), the core (its
  // status). -4 for any exception (unreadable file, bad JSON, missing or
  // mistyped key, throwing component). An object configures once: after a
  // successful configuration every further one returns -7 (BAD_STATE) at
  // once and changes nothing; a failed one may be retried.
  int ConfigureFromFilePath(const vl::utils::FilePath& file);

  // One frame: reads the card in the rectangle `roi` of `picture` (a view,
  // BAD_ARGS unless wholly inside) and reports its quadrangles in the
  // picture's coordinates. The frame clears `result`, finds the card (the
  // refinder's status, NO_SENSE without a quadrangle, at once), decides its
  // kind, reads the fields, judges them, integrates the last four frames,
  // flags, weighs, judges the integrated fields again, corrects them on
  // request and decides acceptance. The stream (frame counter, patterns,
  // history, integrators, last result) changes only once the fields are
  // read; a failing frame returns its status with the stream as it was.
  // Exceptions of the components become INTERNAL_ERROR.
  int ProcessImageWithRoi(const RaxImg& picture, const CardSettings& settings, CardResult& result,
                          vl::rect2<int> roi);

  // Forgets the stream: frame counter 0, best patterns empty, integrators
  // reset, the last result cleared (CardResult::Clear) and the history
  // wiped and emptied. The configuration stays.
  void Reset();

  bool configured() const { return configured_; }
  const CardCore& core() const { return core_; }
  const CardResult& last_result() const { return last_result_; }
  const std::vector<CardResult>& history() const { return history_; }
  unsigned int frame_count() const { return frame_count_; }

 protected:
  // Adds the frame to the ring of the last four and the integrators.
  void UpdateHistory(const CardResult& result);

  unsigned int frame_count_ = 0;
  CardResult last_result_;
  CardCore core_;
  vl::refinder::Configuration refinder_config_;
  CardTypeSelector selector_;
  std::string refinder_config_text_;
  std::vector<CardResult> history_;
  unsigned int history_capacity_ = 4;
  vl::ocr::TokenIntegrator number_integrator_;
  vl::ocr::TokenIntegrator expiry_integrator_;
  vl::ocr::TokenIntegrator name_integrator_;
  ScoredPattern best_number_pattern_;
  ScoredPattern best_expiry_pattern_;
  HighlighterModel expdate_highlighter_;
  HighlighterModel number_highlighter_;
  HighlighterModel name_highlighter_;
  vl::ocr::OcrDictionarySet name_dict_;
  vl::ocr::OcrDictionarySet surname_dict_;
  bool number_required_ = false;
  bool expdate_required_ = false;
  bool name_required_ = false;

 private:
  int ProcessFrame(const RaxImg& picture, const CardSettings& settings, CardResult& result);
  void WipeStream();

  bool configured_ = false;
};

}  // namespace cardreader
}  // namespace vl
