// "objed_typer": names the document that an earlier finder located. The
// document is cut out of the picture at the window size of each of its
// object-detection classifiers, every classifier votes on 25 window
// positions around the document's centre, and the template with the most
// votes, accumulated over the frames of a session, is written into the
// first record of the first variant.
//
// Settings: "cl_list", an array of {"cl": classifier file (extension
// exactly "json" or "pb", relative to the configuration's folder), "type":
// the template name it votes for}. An empty array is a typer without
// classifiers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objdetect/classifier.h"
#include "tplfinder/tplfinder.h"

namespace vl {
namespace tplfinder {

// An owned classifier and the template name it votes for.
struct TypedClassifier {
  TypedClassifier() = default;
  TypedClassifier(objed::Classifier* owned, std::string name)
      : classifier(owned), type(std::move(name)) {}
  // Destroys the classifier.
  ~TypedClassifier();
  TypedClassifier(TypedClassifier&& other) noexcept;
  TypedClassifier& operator=(TypedClassifier&& other) noexcept;
  TypedClassifier(const TypedClassifier&) = delete;
  TypedClassifier& operator=(const TypedClassifier&) = delete;

  objed::Classifier* classifier = nullptr;
  std::string type;
};

// The classifiers of a typer engine, shared with its sessions.
struct ObjedTyperResources {
  std::vector<TypedClassifier> classifiers;
};

// A template's tally over the frames of a session: the sum of its frame
// counts and its largest single frame count.
struct TypeScore {
  int power = 0;
  int conf = 0;
};

class ObjedTyperEngineSession : public TplFinderSession {
 public:
  explicit ObjedTyperEngineSession(std::shared_ptr<const ObjedTyperResources> resources)
      : resources_(std::move(resources)) {}

  using TplFinderSession::Process;
  // Types the first record of the first variant: its doc_type becomes the
  // template with the greatest power so far (the first in name order on
  // ties, "" while none has any), its type_score that template's best frame
  // count / 25. Nothing else in the list changes.
  //
  // An empty list, or an empty first variant, is returned as it is: there
  // is nothing to type when no earlier finder found a document. Otherwise
  // std::invalid_argument "Invalid document quad" for a first record whose
  // corners coincide, "Invalid input image" for a missing picture or one
  // without pixels, and the image errors of the vote (std::runtime_error).
  // A failing call changes neither the tally nor the list.
  //
  // The classifiers are cloned for each call, so sessions of one engine may
  // run at the same time.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) override;
  // Empties the tally.
  void Reset() override { type_scores_.clear(); }

  const std::map<std::string, TypeScore>& TypeScores() const { return type_scores_; }

 private:
  std::shared_ptr<const ObjedTyperResources> resources_;
  std::map<std::string, TypeScore> type_scores_;
};

class ObjedTyperEngine : public TplFinderEngineInteface {
 public:
  ObjedTyperEngine() = default;
  explicit ObjedTyperEngine(std::shared_ptr<const ObjedTyperResources> resources)
      : resources_(std::move(resources)) {}

  std::string Type() const override { return "objed_typer"; }
  // The names are ignored; the session starts with an empty tally.
  std::unique_ptr<TplFinderSession> CreateSession(
      const std::vector<std::string>& template_names) const override;
  using TplFinderEngineInteface::Process;
  // Always std::logic_error "Not implemented": the typer needs a session.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) const override;
  // std::invalid_argument "No cl list node" when "cl_list" is absent or not
  // an array; per entry, "cl" is read and loaded (std::runtime_error
  // "Failed to load classifier [<joined path>]"), then "type" is read
  // (std::runtime_error "Failed to load classifier type" when empty). A
  // missing or non-string "cl" or "type" throws the node's error.
  std::unique_ptr<TplFinderEngineInteface> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const override;

 private:
  std::shared_ptr<const ObjedTyperResources> resources_;
};

}  // namespace tplfinder
}  // namespace vl
