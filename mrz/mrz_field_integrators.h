// Integration of MRZ fields over the frames of a session, per MRZ type: the
// frames read as one type feed that type's integrators, and the result comes
// from the type whose frames scored highest in sum.
//
// No lock: the MRZ engine calls this only under its own lock, one session at
// a time. The integrated readings are the session's state; Reset and the
// destructor drop them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/integrator.h"
#include "ocr/ocr_types.h"

namespace zorvekmrz {

class MrzFieldIntegrators {
 public:
  // root: the integration file's root, whose "integrators" maps field names
  // to integrator files relative to folder, created through the
  // "Integrator" registry in file order (a name given twice keeps its later
  // file). The configuration node's, the loader's and the registry's errors
  // pass through.
  MrzFieldIntegrators(const vl::yajl::Node& root, const vl::utils::FilePath& folder);

  // Feeds one frame of the type: the type's set (a clone of every
  // configured integrator) is made on its first frame since the reset, the
  // score is added to the type's sum, then every field is fed in name order
  // with weight 1.0. A field without an integrator of its name throws
  // std::runtime_error "Have no such field integrator" + name; the set, the
  // score and the fields before it stay.
  void AddFields(const vl::ocr::OcrFieldCollection& fields, const std::string& type, double score);

  // Replaces the collection with the results of every integrator of the
  // type with the highest sum (the first name among equal sums), also those
  // never fed, and writes the integrated "mrz_type" text into type ("" when
  // there is no such integrator). Before any frame since the reset it throws
  // std::runtime_error "Have no  filed's integrators", collection untouched.
  void Integrate(vl::ocr::OcrFieldCollection& fields, std::string& type);

  // Forgets every frame; the configured integrators stay.
  void Reset();

  // The frames fed since the reset (a frame whose feeding threw counts).
  size_t FrameCount() const { return frames_.size(); }

  // Keeps only the first `frames` frames fed since the reset, as if the
  // later ones had never come: integrators keep no undo of their own, so the
  // kept frames are fed again, in their order, into fresh clones, which
  // rebuilds every sum and reading exactly. No effect when no more frames
  // were fed; errors of the feeding pass through as in AddFields.
  void KeepFirstFrames(size_t frames);

 private:
  using IntegratorSet = std::map<std::string, std::unique_ptr<vl::ocr::Integrator>>;
  struct Frame {
    vl::ocr::OcrFieldCollection fields;
    std::string type;
    double score;
  };

  void Feed(const Frame& frame);

  IntegratorSet prototypes_;
  std::map<std::string, IntegratorSet> type_integrators_;
  std::map<std::string, double> type_scores_;
  // Every frame fed since the reset: readings of the session like the
  // integrators' own, dropped with them.
  std::vector<Frame> frames_;
};

}  // namespace zorvekmrz
