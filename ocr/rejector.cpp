/*
 * Implements the common rejector. It counts doubtful characters, taking them from highlighter
 * flags when a Highlighter entry is present and its marks are wanted, and otherwise from the
 * margin between each cell's two best variants. It turns that count into a score, sets the
 * accepted bit when the score is above 0.5, and appends one Rejector entry.
 */
#include "ocr/rejector.h"

#include <vector>

namespace vl {
namespace ocr {
namespace {

const Registrar<RejectorRegistry, CommonRejector> kRegisterCommonRejector;

const char kHighlighterFamily[] = "Highlighter";

}  // namespace

void Rejector::Reject(OcrString& text) {
  // The verdict entry goes into this local history and is lost on return.
  ConfidenceInfo discarded;
  Reject(text, discarded);
}

CommonRejector::CommonRejector(const vl::yajl::Node& settings)
    : bad_chars_count_(settings["bad_chars_count"].GetInt()),
      relative_confidence_threshold_(settings["relative_confidence_threshold"].GetDouble()) {
  // Optional: when it is absent the providers stay empty, and the base becomes the current
  // confidence.
  const vl::yajl::Node providers = settings["confidence_providers"];
  if (providers.IsValid()) {
    std::vector<std::string> names;
    providers.FillVector(names);
    confidence_providers_.insert(names.begin(), names.end());
  }
}

double CommonRejector::Score(size_t doubtful, size_t cells) const {
  // No count of bad characters to measure against: nothing is good enough.
  if (cells == 0 || bad_chars_count_ <= 0) return 0.0;
  const double score =
      1.0 - static_cast<double>(doubtful) / (2.0 * static_cast<double>(bad_chars_count_));
  return score > 0.0 ? score : 0.0;
}

double CommonRejector::MarginScore(const OcrString& text) const {
  size_t doubtful = 0;
  for (const OcrCell& cell : text.cells) {
    if (cell.variants.size() < 2) continue;
    const OcrCell sorted = cell.SortedCopy();
    const double c1 = sorted.variants[0].confidence;
    const double c2 = sorted.variants[1].confidence;
    // A best confidence of 0 gives no margin to measure.
    if (c1 == 0.0) continue;
    // Example: c1 0.6 and c2 0.4 give a relative margin of 0.33, so under a threshold of 0.5 the
    // cell is doubtful.
    if ((c1 - c2) / c1 < relative_confidence_threshold_) ++doubtful;
  }
  return Score(doubtful, text.cells.size());
}

double CommonRejector::HighlightScore(const OcrString& text) const {
  size_t doubtful = 0;
  for (uint8_t flag : text.flags)
    if (flag != 0) ++doubtful;
  return Score(doubtful, text.cells.size());
}

void CommonRejector::Reject(OcrString& text, ConfidenceInfo& info) {
  const bool marks_wanted =
      confidence_providers_.empty() || confidence_providers_.count(kHighlighterFamily) != 0;
  bool highlighted = false;
  // Searches from the newest entry; one Highlighter entry anywhere in the history is enough.
  for (size_t i = info.GetSize(); i-- > 0;) {
    if (info.GetEntry(i).family == kHighlighterFamily) {
      highlighted = true;
      break;
    }
  }
  double score = -1.0;
  if (marks_wanted && highlighted) score = HighlightScore(text);
  // A negative score means the highlighter path was not taken, since HighlightScore never returns
  // below 0.
  if (score < 0.0) score = MarginScore(text);

  double base = 1.0;
  if (confidence_providers_.empty()) {
    base = info.GetConfidence();
  } else {
    for (const ConfidenceEntry& entry : info.history)
      if (confidence_providers_.count(entry.family) != 0) base *= entry.GetValue();
  }

  if (score > 0.5)
    text.attributes |= OcrString::accepted;
  else
    text.attributes &= ~OcrString::accepted;
  // The entry's value is the score, and its confidence is the base scaled by that score.
  info.AddEntry(ConfidenceEntry("Rejector", "common", score, base * score));
}

std::unique_ptr<Rejector> CommonRejector::Clone() const {
  return std::make_unique<CommonRejector>(*this);
}

std::unique_ptr<Rejector> CommonRejector::Create(const vl::yajl::Node& settings) const {
  return std::make_unique<CommonRejector>(settings);
}

}  // namespace ocr
}  // namespace vl
