/*
 * Builds the "objed_typer" engine from a list of classifier files with template names, and types
 * the document of each frame in a session. Create loads every entry into an ObjedTyperResources,
 * which the engine and each of its sessions share through a shared_ptr. A session's Process clones
 * each classifier, votes on the first record's quad with a fresh image pool, adds the vote counts
 * to a tally kept for each template, and writes the leading template into that record.
 * TypedClassifier owns its classifier pointer and is move-only; a move leaves the source null.
 */
#include "tplfinder/objed_typer.h"

#include <stdexcept>
#include <utility>

#include "tplfinder/detail/classifier_loading.h"
#include "tplfinder/detail/objed_vote.h"

namespace vl {
namespace tplfinder {

namespace {

// Lets a unique_ptr destroy the per-call pool on every exit, including when the vote throws.
struct PoolDeleter {
  void operator()(objed::ImagePool* pool) const { objed::DestroyImagePool(pool); }
};

bool HasPixels(const RaxImg* image) { return image != nullptr && image->pScan0 != nullptr; }

}  // namespace

TypedClassifier::~TypedClassifier() { objed::DestroyClassifier(classifier); }

TypedClassifier::TypedClassifier(TypedClassifier&& other) noexcept
    : classifier(other.classifier), type(std::move(other.type)) {
  // Nulling the source keeps two destructors from destroying the same classifier.
  other.classifier = nullptr;
}

TypedClassifier& TypedClassifier::operator=(TypedClassifier&& other) noexcept {
  // Without this check, a self-move would destroy the classifier and then keep the dangling
  // pointer.
  if (this != &other) {
    objed::DestroyClassifier(classifier);
    classifier = other.classifier;
    other.classifier = nullptr;
    type = std::move(other.type);
  }
  return *this;
}

void ObjedTyperEngineSession::Process(TplFinderResults& results, const RaxImg* image,
                                      vl::ocr::ConfidenceInfo& /*confidence*/) {
  // The checks run in this order, so an empty list returns quietly, and a collapsed quad is
  // reported even when the image is missing too.
  if (results.empty() || results[0].empty()) return;
  TplFinderResult& record = results[0][0];
  if (detail::CollapsedQuad(record.quad)) throw std::invalid_argument("Invalid document quad");
  if (!HasPixels(image)) throw std::invalid_argument("Invalid input image");

  // Clones bound to this call's pool: the shared classifiers stay unbound,
  // so the engine's sessions do not disturb each other.
  std::vector<std::unique_ptr<objed::Classifier>> clones;
  std::vector<detail::VotingClassifier> voters;
  if (resources_) {
    for (const TypedClassifier& entry : resources_->classifiers) {
      // Each clone sits on the heap behind a unique_ptr, so the raw pointers in voters stay valid
      // when clones reallocates; &entry.type points into resources_, which this session keeps
      // alive.
      clones.emplace_back(entry.classifier->Clone());
      voters.push_back({clones.back().get(), &entry.type});
    }
  }
  std::unique_ptr<objed::ImagePool, PoolDeleter> pool(objed::CreateImagePool());
  const std::map<std::string, int> counts =
      detail::CountTypeVotes(voters, pool.get(), /*bind_each=*/true, image, record.quad);

  // The tally changes only after the vote has returned. A new template starts at power = conf =
  // count; otherwise power adds up and conf keeps the maximum, e.g. frame counts 10 and then 7
  // give power 17 and conf 10.
  for (const auto& count : counts) {
    const auto found = type_scores_.find(count.first);
    if (found == type_scores_.end()) {
      type_scores_[count.first] = TypeScore{count.second, count.second};
    } else {
      found->second.power += count.second;
      if (count.second > found->second.conf) found->second.conf = count.second;
    }
  }
  int best_power = 0;
  int best_conf = 0;
  std::string best_type;
  // Strict > in name order: ties keep the earlier name, and a tally that is empty or all zero
  // leaves "" with conf 0.
  for (const auto& score : type_scores_) {
    if (score.second.power > best_power) {
      best_power = score.second.power;
      best_type = score.first;
      best_conf = score.second.conf;
    }
  }
  record.doc_type = best_type;
  // The leader's best single frame, not its sum: a conf of 20 gives 0.8.
  record.type_score = best_conf / 25.0;
}

std::unique_ptr<TplFinderSession> ObjedTyperEngine::CreateSession(
    const std::vector<std::string>& /*template_names*/) const {
  return std::make_unique<ObjedTyperEngineSession>(resources_);
}

void ObjedTyperEngine::Process(TplFinderResults& /*results*/, const RaxImg* /*image*/,
                               vl::ocr::ConfidenceInfo& /*confidence*/) const {
  throw std::logic_error("Not implemented");
}

std::unique_ptr<TplFinderEngineInteface> ObjedTyperEngine::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const {
  const vl::yajl::Node list = settings["cl_list"];
  if (!list.IsArray()) throw std::invalid_argument("No cl list node");
  auto resources = std::make_shared<ObjedTyperResources>();
  const int count = list.GetLength();
  for (int i = 0; i < count; ++i) {
    const vl::yajl::Node entry = list[i];
    const vl::utils::FilePath path = JoinFilePath(folder, entry["cl"].GetString());
    // The type starts empty, so `typed` owns the classifier before "type" is read; if that read
    // throws, the loaded classifier is still destroyed.
    TypedClassifier typed(detail::LoadClassifierByExtension(path), "");
    if (typed.classifier == nullptr)
      throw std::runtime_error("Failed to load classifier [" + path.String() + "]");
    typed.type = entry["type"].GetString();
    if (typed.type.empty()) throw std::runtime_error("Failed to load classifier type");
    // One bad entry aborts the whole engine, where ObjedTypeDetector::Create skips it.
    resources->classifiers.push_back(std::move(typed));
  }
  return std::make_unique<ObjedTyperEngine>(std::move(resources));
}

}  // namespace tplfinder
}  // namespace vl
