// Finders made of other finders, of any registered type:
//   "multi_sequence"    runs two nested finders on the same list, the second
//                       working on what the first found, then ranks it;
//   "multi_combination" runs one or more nested finders apart and merges the
//                       first variant of each into one variant;
//   "multi_choice"      runs one nested finder per frame, learning over the
//                       frames of a stream which one finds something.
//
// Settings of all three: "finders", an array of nested finders in order. The
// sequence and the combination take file names (strings, resolved against
// the folder of the file these settings stand in) or inline configurations
// (objects, whose names resolve against that same folder); their creation
// errors are wrapped with "Failed to create tplfinder: ". The choice takes
// file names only and passes nested errors unchanged.
//
// The nested engines live in a resources record that the engine and all its
// sessions share, so sessions outlive their engine. A registered prototype
// has no resources: it only answers Type and Create.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tplfinder/tplfinder.h"

namespace vl {
namespace tplfinder {

// The nested engines of a composition finder, in the order of "finders".
struct NestedTplFinderResources {
  std::vector<std::unique_ptr<TplFinderEngineInteface>> engines;
};
using NestedTplFinderSessions = std::vector<std::unique_ptr<TplFinderSession>>;

using MultiSequenceResources = NestedTplFinderResources;
using MultiCombinationResources = NestedTplFinderResources;
using MultiChoiceResources = NestedTplFinderResources;

// A session of a composition finder: one nested session per nested engine,
// in order, each given the same names (std::logic_error for an unconfigured
// prototype's null resources); Reset resets them all.
class NestedTplFinderSession : public TplFinderSession {
 public:
  void Reset() override;

 protected:
  NestedTplFinderSession(std::shared_ptr<const NestedTplFinderResources> resources,
                         const std::vector<std::string>& template_names);

  std::shared_ptr<const NestedTplFinderResources> resources_;
  NestedTplFinderSessions sessions_;
};

// An engine of a composition finder, sessions of type Session: it holds the
// shared resources (none for a registered prototype) and gives every
// session the same names.
template <class Session>
class NestedTplFinderEngine : public TplFinderEngineInteface {
 public:
  NestedTplFinderEngine() = default;
  explicit NestedTplFinderEngine(std::shared_ptr<const NestedTplFinderResources> resources)
      : resources_(std::move(resources)) {}

  std::unique_ptr<TplFinderSession> CreateSession(
      const std::vector<std::string>& template_names) const override {
    return std::make_unique<Session>(resources_, template_names);
  }

 protected:
  std::shared_ptr<const NestedTplFinderResources> resources_;
};

class MultiSequenceSession : public NestedTplFinderSession {
 public:
  MultiSequenceSession(std::shared_ptr<const MultiSequenceResources> resources,
                       const std::vector<std::string>& template_names)
      : NestedTplFinderSession(std::move(resources), template_names) {}
  using TplFinderSession::Process;
  // The first nested session processes the list as it is (not cleared), the
  // second the same list; then the variants are ranked. Nested errors pass
  // and leave the list as the nested finders left it.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) override;
};

class MultiSequenceEngine : public NestedTplFinderEngine<MultiSequenceSession> {
 public:
  using NestedTplFinderEngine::NestedTplFinderEngine;

  std::string Type() const override { return "multi_sequence"; }
  using TplFinderEngineInteface::Process;
  // Throws std::runtime_error "Not implemented": a sequence runs in sessions.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) const override;
  // Exactly two finders, else "Unsupported count of tplfinders".
  std::unique_ptr<TplFinderEngineInteface> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const override;
};

class MultiCombinationSession : public NestedTplFinderSession {
 public:
  MultiCombinationSession(std::shared_ptr<const MultiCombinationResources> resources,
                          const std::vector<std::string>& template_names)
      : NestedTplFinderSession(std::move(resources), template_names) {}
  using TplFinderSession::Process;
  // Clears the list, gives each nested session a fresh list and collects the
  // records of its first variant (a nested result without variants adds
  // none); the result is always exactly one variant, possibly empty. A nested
  // error leaves the list empty.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) override;
};

class MultiCombinationEngine : public NestedTplFinderEngine<MultiCombinationSession> {
 public:
  using NestedTplFinderEngine::NestedTplFinderEngine;

  std::string Type() const override { return "multi_combination"; }
  using TplFinderEngineInteface::Process;
  // Throws std::runtime_error "Not implemented".
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) const override;
  // One or more finders.
  std::unique_ptr<TplFinderEngineInteface> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const override;
};

class MultiChoiceEngineSession : public NestedTplFinderSession {
 public:
  MultiChoiceEngineSession(std::shared_ptr<const MultiChoiceResources> resources,
                           const std::vector<std::string>& template_names);
  using TplFinderSession::Process;
  // Refuses a non-empty list (std::invalid_argument "Result vector is not
  // empty"). Runs the nested finder at the cursor on a fresh list. When it
  // finds nothing, its score keeps (1 - 0.8) of its weight, the cursor moves
  // to the next entry and the list stays empty. Otherwise its score becomes
  // 0.8 * the first variant's score + (1 - 0.8) * the old score, the entries
  // are re-sorted (score high first, then position), the cursor returns to
  // the leader and the list receives that first variant alone. A nested
  // error changes nothing.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) override;
  // Returns the cursor to the first entry and resets the nested sessions;
  // the learned scores stay.
  void Reset() override;

  // (position in "finders", score), kept sorted from the first success on.
  const std::vector<std::pair<unsigned, double>>& template_scores() const {
    return template_scores_;
  }
  size_t cursor() const { return cursor_; }

 private:
  std::vector<std::pair<unsigned, double>> template_scores_;
  size_t cursor_ = 0;
};

class MultiChoiceEngine : public NestedTplFinderEngine<MultiChoiceEngineSession> {
 public:
  using NestedTplFinderEngine::NestedTplFinderEngine;

  std::string Type() const override { return "multi_choice"; }
  using TplFinderEngineInteface::Process;
  // Appends, per nested engine in order, the best variant of its own one-shot
  // result (an empty variant when it found nothing); no scores are kept. The
  // list is not examined first; on an error it is left as it was.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) const override;
  // File names only: another element fails with "node not a string".
  std::unique_ptr<TplFinderEngineInteface> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const override;
};

}  // namespace tplfinder
}  // namespace vl
