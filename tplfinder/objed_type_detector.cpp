// The template matcher's object-detector type detector.
#include <stdexcept>

#include "tplfinder/detail/classifier_loading.h"
#include "tplfinder/detail/objed_vote.h"
#include "tplfinder/tpl_detectors.h"

namespace vl {
namespace tpl {

namespace {
bool HasPixels(const RaxImg* image) { return image != nullptr && image->pScan0 != nullptr; }
}  // namespace

// Runs after the body, so the pool is destroyed only once no classifier is left to point into it.
ObjedTypeDetector::~ObjedTypeDetector() {
  // The classifiers hold pointers into the pool: they go first.
  classifiers_.clear();
  objed::DestroyImagePool(pool_);
}

std::string ObjedTypeDetector::DetectType(const RaxImg* image, const vl::quad2<double>& quad,
                                          double* score) {
  if (!HasPixels(image)) throw std::invalid_argument("Invalid input image");
  // Stays empty when the quad collapses or no classifier loaded, which gives the type "" and the
  // score 0.
  std::map<std::string, int> counts;
  // Coinciding corners are a document that was not found: nothing to cut.
  if (!vl::tplfinder::detail::CollapsedQuad(quad) && !classifiers_.empty()) {
    std::vector<vl::tplfinder::detail::VotingClassifier> voters;
    for (const vl::tplfinder::TypedClassifier& entry : classifiers_)
      voters.push_back({entry.classifier, &entry.type});
    counts = vl::tplfinder::detail::CountTypeVotes(voters, pool_, /*bind_each=*/false, image,
                                                   quad);
  }
  std::string best_type;
  int best_count = 0;
  // std::map walks names in order and only a strictly larger count replaces the best, so a tie
  // goes to the earlier name: {"a": 5, "b": 5} gives "a".
  for (const auto& count : counts) {
    if (count.second > best_count) {
      best_count = count.second;
      best_type = count.first;
    }
  }
  // The winning count over 25, e.g. 20 votes give 0.8.
  if (score != nullptr) *score = best_count / 25.0;
  return best_type;
}

std::unique_ptr<TypeDetector> ObjedTypeDetector::Create(const vl::yajl::Node& node,
                                                        const vl::utils::FilePath& folder) const {
  try {
    auto made = std::make_unique<ObjedTypeDetector>();
    // The pool exists before any entry is read, so each classifier can be prepared on it; if a
    // later step throws, the destructor of `made` still clears the classifiers before destroying
    // the pool.
    made->pool_ = objed::CreateImagePool();
    const vl::yajl::Node list = node["cl_list"];
    if (!list.IsArray()) throw std::invalid_argument("cl_list");
    const int count = list.GetLength();
    for (int i = 0; i < count; ++i) {
      const vl::yajl::Node entry = list[i];
      const std::string cl = entry["cl"].GetString();
      const std::string type = entry["type"].GetString();
      objed::Classifier* classifier = nullptr;
      try {
        classifier =
            vl::tplfinder::detail::LoadClassifierByExtension(vl::utils::JoinFilePath(folder, cl));
      } catch (const std::exception&) {
        classifier = nullptr;  // an entry that does not load is skipped
      }
      vl::tplfinder::TypedClassifier typed(classifier, type);
      // An entry with a loaded classifier but an empty type is dropped here, and `typed`'s
      // destructor destroys that classifier.
      if (typed.classifier == nullptr || typed.type.empty()) continue;
      // Bound once, here: the detector's pool serves every later call.
      typed.classifier->Prepare(made->pool_);
      made->classifiers_.push_back(std::move(typed));
    }
    return made;
  } catch (const std::exception&) {
    throw std::invalid_argument("Data node does not contain required members");
  }
}

}  // namespace tpl
}  // namespace vl
