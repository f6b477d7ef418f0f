// Template finders: pluggable components that look at one picture and say
// which document templates they see in it and where.
//
// A finder is an engine built once from a configuration node ({"type": name,
// "settings": {...}}) and only read afterwards. An engine hands out sessions;
// a session processes the frames of one stream, one at a time, and may carry
// state from frame to frame. Sessions keep what they need by copy or by
// shared ownership, so a session stays valid after its engine is destroyed.
//
// Finders that combine others ("multi_sequence", "multi_combination",
// "multi_choice") make a whole finder a tree of engines described by one
// configuration file and the files it names; names always resolve against
// the folder of the file in which they stand.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_types.h"

namespace vl {
namespace tplfinder {

// One template found in a picture.
struct TplFinderResult {
  vl::quad2<double> quad;  // the template's corners in the processed picture, in pixels
  double quad_score = 0.0;
  std::string doc_type;    // the template's name; "" when the finder does not tell
  double type_score = 0.0;
};

// A finder's result: a list of variants (alternative readings of the frame),
// each the list of templates found under that reading. An empty outer list
// means nothing was found.
using TplFinderResults = std::vector<std::vector<TplFinderResult>>;

// The largest type_score * quad_score of the records, starting from -1.0: a
// record replaces the running maximum only when strictly greater, so an empty
// variant (or one whose records all score below -1) scores -1.0.
double VariantScore(const std::vector<TplFinderResult>& variant);

// Orders whole variants by VariantScore, highest first; equal scores keep
// their relative order. Records inside a variant are never reordered.
void RankVariants(TplFinderResults& results);

// Per-stream state of a finder. One thread at a time.
class TplFinderSession {
 public:
  virtual ~TplFinderSession() = default;

  // The three-argument form with a fresh confidence record.
  void Process(TplFinderResults& results, const RaxImg* image);
  // Processes one frame. `results` is both input and output: what a finder
  // does with records already present is its own. On an exception the list
  // may be partly changed.
  virtual void Process(TplFinderResults& results, const RaxImg* image,
                       vl::ocr::ConfidenceInfo& confidence) = 0;
  // Forgets what the session learned from earlier frames.
  virtual void Reset() = 0;
};

// The engine of a finder type ("Inteface" is the system's own spelling).
class TplFinderEngineInteface {
 public:
  virtual ~TplFinderEngineInteface() = default;

  // The registered type name; the interface itself throws std::logic_error
  // "Attempt to call interface's Type(). \n".
  virtual std::string Type() const;

  // A new session, owned by the caller. What the names (templates the caller
  // wants reported) mean is each finder's own.
  virtual std::unique_ptr<TplFinderSession> CreateSession(
      const std::vector<std::string>& template_names) const = 0;

  // The three-argument form with a fresh confidence record.
  void Process(TplFinderResults& results, const RaxImg* image) const;
  // The one-shot operation: one picture without a session that the caller
  // keeps.
  virtual void Process(TplFinderResults& results, const RaxImg* image,
                       vl::ocr::ConfidenceInfo& confidence) const = 0;

  // A new engine of this type configured from `settings` (an invalid node
  // when the configuration has none); file names in the settings resolve
  // against `folder`. Copies what it keeps: the settings' document may die
  // on return. The registered prototype stays unconfigured.
  virtual std::unique_ptr<TplFinderEngineInteface> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const = 0;
};

// Type name -> prototype engine. Created on first use with every finder type
// of this module registered (RegisterTplFinderEngines), so registration does
// not depend on static objects that a linker may drop. Open to types added at
// run time; storing under a present name replaces the earlier prototype.
// Written before other threads use it, only read afterwards.
using TplFinderEngineRegistry = std::map<std::string, std::unique_ptr<TplFinderEngineInteface>>;
TplFinderEngineRegistry& GetTplFinderEngineRegistry();

// Stores a default prototype of every finder type of this module in the
// registry, replacing prototypes of the same names.
void RegisterTplFinderEngines();

// Reads the JSON file through its loader and creates the engine from its
// root, with the file's folder for the names inside. The loader's and the
// parser's errors pass through.
std::unique_ptr<TplFinderEngineInteface> CreateTplFinderEngine(const vl::utils::FilePath& file);

// Creates the engine that node's "type" names (std::invalid_argument "node
// not a string" when it is missing or not a string; std::runtime_error
// "TplFinderEngineInteface <type> is not registered" when unknown), configured
// from its "settings" and `folder`. Nested finders reach this function once
// per level; past 16 levels (finder files that name each other in a cycle)
// it throws std::runtime_error "Tplfinder configuration is nested too
// deeply". Errors of the type's own Create pass through.
std::unique_ptr<TplFinderEngineInteface> CreateTplFinderEngineFromNode(
    const vl::yajl::Node& node, const vl::utils::FilePath& folder);

}  // namespace tplfinder
}  // namespace vl
