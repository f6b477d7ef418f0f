/*
 * A list of template matchers plus a ranking of their indices with scores. InitSession must seed
 * the ranking, since Match does nothing on an empty one. Match scores every matcher (batch) or the
 * one at the `next_` cursor (stream). Every getter resolves its index through Answering, which
 * reads the ranking in batch mode and the single current matcher in stream mode.
 */
#include "passport/tpl_recognizer.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace psp {

TplRecognizer::TplRecognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder) {
  // Any std::exception from node access or matcher creation is folded into one message, so callers
  // see a single error whatever failed.
  try {
    stream_ = node["stream"].GetBoolOrDefault(false);
    alpha_ = node["alpha"].GetDoubleOrDefault(0.8);
    const vl::yajl::Node paths = node["tpl_paths"];
    if (paths.IsArray()) {
      for (int i = 0; i < paths.GetLength(); ++i) {
        std::unique_ptr<vl::tpl::TplMatcher> matcher =
            vl::tpl::CreateTplMatcher(JoinFilePath(folder, paths[i].GetString()));
        // A bundle whose template cannot be read would never match that
        // page; refuse it rather than report a working configuration.
        if (!matcher) throw std::runtime_error("template matcher not created");
        matchers_.push_back(std::move(matcher));
      }
    }
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to configure TplRecognizer");
  }
}

TplRecognizer::~TplRecognizer() = default;

void TplRecognizer::Forget() {
  current_ = nullptr;
  current_score_ = 0.0;
  next_ = 0;
}

void TplRecognizer::Rank() {
  std::stable_sort(ranking_.begin(), ranking_.end(),
                   [](const TplRankingEntry& a, const TplRankingEntry& b) {
                     if (a.score != b.score) return a.score > b.score;
                     return a.matcher < b.matcher;
                   });
}

int TplRecognizer::InitSession() {
  Forget();
  ranking_.clear();
  for (size_t i = 0; i < matchers_.size(); ++i)
    ranking_.push_back(TplRankingEntry{static_cast<int>(i), 0.0});
  return 0;
}

int TplRecognizer::TerminateSession() {
  Forget();
  ranking_.clear();
  return 0;
}

int TplRecognizer::Match(const RaxImg* image, vl::ocr::ConfidenceInfo& c_info,
                         const vl::quad2<double>* quadrangle, const std::string& doc_type) {
  // An empty ranking means no session is open; the previous match is left as it was.
  if (ranking_.empty()) return 0;
  current_ = nullptr;
  current_score_ = 0.0;
  try {
    if (!stream_) {
      for (TplRankingEntry& entry : ranking_)
        entry.score = matchers_[entry.matcher]->Match(image, nullptr, quadrangle, doc_type);
      Rank();
      const TplRankingEntry& best = ranking_.front();
      current_ = matchers_[best.matcher].get();
      current_score_ = best.score;
      next_ = 0;
      // The entry's confidence is the history's current confidence times the best score, e.g. 0.9
      // * 0.5 gives 0.45.
      c_info.AddEntry(vl::ocr::ConfidenceEntry("TplMatcher", "", best.score,
                                               c_info.GetConfidence() * best.score));
      return 0;
    }
    TplRankingEntry& entry = ranking_[static_cast<size_t>(next_)];
    vl::tpl::TplMatcher* matcher = matchers_[entry.matcher].get();
    const double s = matcher->Match(image, nullptr, c_info, quadrangle, doc_type);
    // Exponential smoothing: with alpha 0.8, an old score of 0.5 and a new one of 1.0 give 0.2 *
    // 0.5 + 0.8 * 1.0 = 0.9.
    entry.score = (1.0 - alpha_) * entry.score + alpha_ * s;
    // Only a raw score of exactly 0 is a miss; any other raw score makes this matcher current with
    // its smoothed score, however low that is.
    if (s != 0.0) {
      current_ = matcher;
      current_score_ = entry.score;
      // Re-ranking moves entries, so `entry` must not be used after this; the current match
      // already holds the matcher pointer.
      Rank();
      next_ = 0;
    } else {
      // A miss tries the next ranked matcher on the next snapshot, wrapping round: with three
      // matchers the cursor goes 0, 1, 2, 0.
      next_ = (next_ + 1) % static_cast<int>(ranking_.size());
    }
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

int TplRecognizer::GetMatchCount() const {
  // Match clears the current matcher first, so stream mode reports one match only when the latest
  // Match call hit.
  if (stream_) return current_ != nullptr ? 1 : 0;
  return static_cast<int>(ranking_.size());
}

const vl::tpl::TplMatcher* TplRecognizer::Answering(int i, double* score) const {
  if (stream_) {
    if (i != 0 || current_ == nullptr) return nullptr;
    if (score != nullptr) *score = current_score_;
    return current_;
  }
  if (i < 0 || static_cast<size_t>(i) >= ranking_.size()) return nullptr;
  const TplRankingEntry& entry = ranking_[static_cast<size_t>(i)];
  if (score != nullptr) *score = entry.score;
  return matchers_[entry.matcher].get();
}

int TplRecognizer::GetMatchResult(MatchResult& result, int i) const {
  result = MatchResult();
  double score = 0.0;
  const vl::tpl::TplMatcher* matcher = Answering(i, &score);
  if (matcher == nullptr) return -1;
  result.score = score;
  result.type = matcher->GetDocType();
  result.document_quadrangle = matcher->GetDocQuad();
  result.number_quadrangle = matcher->GetZoneQuad("number");
  result.data_quadrangle = matcher->GetZoneQuad("data");
  result.mrz_quadrangle = matcher->GetZoneQuad("mrz");
  result.photo_quadrangle = matcher->GetZoneQuad("photo");
  result.sign_quadrangle = matcher->GetZoneQuad("sign");
  return 0;
}

int TplRecognizer::ExtractDocumentImage(RaxImg* out, const RaxImg* image, int i) const {
  const vl::tpl::TplMatcher* matcher = Answering(i, nullptr);
  if (matcher == nullptr) return -1;
  return matcher->WarpDocument(out, image);
}

int TplRecognizer::ExtractZoneImage(RaxImg* out, const std::string& zone, const RaxImg* image,
                                    int i) const {
  const vl::tpl::TplMatcher* matcher = Answering(i, nullptr);
  if (matcher == nullptr) return -1;
  return matcher->WarpZone(out, zone, image);
}

int TplRecognizer::GetZoneRegionImage(RaxImg* out, const vl::rect2<int>& rect,
                                      const std::string& zone, const RaxImg* image,
                                      int i) const {
  const vl::tpl::TplMatcher* matcher = Answering(i, nullptr);
  if (matcher == nullptr) return -1;
  const vl::tpl::ZoneBand band = matcher->GetZoneBand(zone);
  // rect.y counts from half the band's height above its first end point: rect.y 0 with band height
  // 40 starts the region at y0 - 20.
  const vl::rect2<int> region(band.x0 + rect.x, band.y0 + rect.y - band.height / 2, rect.width,
                              rect.height);
  return matcher->WarpRect(out, region, image);
}

int TplRecognizer::GetZoneSize(std::pair<int, int>& size, const std::string& zone, int i) const {
  const vl::tpl::TplMatcher* matcher = Answering(i, nullptr);
  if (matcher == nullptr) return -1;
  size = vl::tpl::GetBandSize(matcher->GetZoneBand(zone));
  return 0;
}

}  // namespace psp
