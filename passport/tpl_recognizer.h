// Which passport page a snapshot shows and where: a list of template
// matchers, one per template file, run on the snapshot and ranked by score;
// the best match's page type, document and zone quadrangles, and warps of
// the document, of a zone or of a rectangle of a zone's band.
//
// Configuration (the "tpl_recognizer" node of "passport.json"):
//   "tpl_paths"  array of matcher files, relative to the folder; absent or
//                not an array: no matchers (nothing ever matches)
//   "stream"     boolean, default false
//   "alpha"      number, default 0.8: the newest score's weight in stream mode
// Every failure, a file whose matcher cannot be created included, throws
// std::runtime_error "Failed to configure TplRecognizer".
//
// Batch mode tries every matcher on every snapshot and reports all of them,
// best first (higher score, then lower matcher index; stable), adding
// ("TplMatcher", "", best, confidence * best) to the snapshot's history.
// Stream mode tries one matcher per snapshot, smoothing its score as
// (1 - alpha) * old + alpha * new: a hit makes it the current match, re-ranks
// and starts the next snapshot at the best; a miss moves on to the next one.
//
// Match, InitSession and TerminateSession run outside the parallel part of a
// snapshot; the getters only read the matchers' last results, so the page
// recognisers' line tasks may call them together.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_types.h"
#include "passport/psp_records.h"
#include "tplfinder/tpl_matcher.h"

namespace psp {

struct TplRankingEntry {
  int matcher = 0;  // index into the matchers
  double score = 0.0;
};

class TplRecognizer {
 public:
  TplRecognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder);
  virtual ~TplRecognizer();
  TplRecognizer(const TplRecognizer&) = delete;
  TplRecognizer& operator=(const TplRecognizer&) = delete;

  // Forgets the current match and ranks every matcher at score 0. Returns 0.
  int InitSession();
  // Forgets the current match and the ranking. Returns 0.
  int TerminateSession();

  // Matches the snapshot's gray image. A known quadrangle (non-null) or
  // document type (non-empty) goes unchanged to every matcher. Outside a
  // session (or without matchers) returns 0 and changes nothing; -1 when a
  // matcher throws (the current match is then already forgotten).
  int Match(const RaxImg* image, vl::ocr::ConfidenceInfo& c_info,
            const vl::quad2<double>* quadrangle, const std::string& doc_type);

  // Stream mode: 1 with a current match, else 0. Batch mode: every ranked
  // matcher, also those that scored 0.
  int GetMatchCount() const;

  // Valid indices: stream mode only 0, and only with a current match; batch
  // mode 0 to GetMatchCount() - 1. Every getter returns -1 for another
  // index and leaves its output alone, except GetMatchResult, which resets
  // `result` first.
  int GetMatchResult(MatchResult& result, int i) const;
  // Warps into `out`, allocated by the caller at the size wanted; the
  // matcher's status passes through.
  int ExtractDocumentImage(RaxImg* out, const RaxImg* image, int i) const;
  int ExtractZoneImage(RaxImg* out, const std::string& zone, const RaxImg* image, int i) const;
  // The template rectangle {x0 + rect.x, y0 + rect.y - height / 2,
  // rect.width, rect.height} of the zone's band (first end point, height).
  int GetZoneRegionImage(RaxImg* out, const vl::rect2<int>& rect, const std::string& zone,
                         const RaxImg* image, int i) const;
  // The zone band's size {rounded length, height}.
  int GetZoneSize(std::pair<int, int>& size, const std::string& zone, int i) const;

 private:
  // The matcher answering for index i and its score; null for a bad index.
  const vl::tpl::TplMatcher* Answering(int i, double* score) const;
  void Forget();
  void Rank();

  bool stream_ = false;
  double alpha_ = 0.8;
  std::vector<std::unique_ptr<vl::tpl::TplMatcher>> matchers_;
  std::vector<TplRankingEntry> ranking_;
  const vl::tpl::TplMatcher* current_ = nullptr;
  int next_ = 0;
  double current_score_ = 0.0;
};

}  // namespace psp
