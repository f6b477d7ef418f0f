// "dummy": a finder that finds nothing by itself. It reports a configured
// template name and a quadrangle given as fractions of the picture's size,
// or stamps them onto the records an earlier finder produced (as the second
// finder of a sequence it overrides the type, the quadrangle or both).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tplfinder/tplfinder.h"

namespace vl {
namespace tplfinder {

// What the dummy stamps; engine and sessions each hold a copy.
struct DummyTplFinderSettings {
  bool set_type = false;
  bool set_quad = false;
  std::string doc_type;
  vl::quad2<double> doc_quad;  // corners as fractions of width (x) and height (y)
};

class DummyTplFinderEngineSession : public TplFinderSession {
 public:
  explicit DummyTplFinderEngineSession(const DummyTplFinderSettings& settings)
      : settings_(settings) {}

  using TplFinderSession::Process;
  // An empty list first receives one variant with the template record (zero
  // quadrangle, scores 0, name ""; the configured name with type score 1.0
  // under "set_type"; the configured corners scaled by the picture's size
  // with quadrangle score 1.0 under "set_quad"). Then every record of every
  // variant gets the flagged fields of that record; the other fields stay.
  // A null picture counts as 0 x 0. Never fails.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) override;
  void Reset() override {}

 private:
  DummyTplFinderSettings settings_;
};

class DummyTplFinderEngine : public TplFinderEngineInteface {
 public:
  DummyTplFinderEngine() = default;
  explicit DummyTplFinderEngine(const DummyTplFinderSettings& settings) : settings_(settings) {}

  std::string Type() const override { return "dummy"; }
  // The names are ignored: the configured name is reported whatever they are.
  std::unique_ptr<TplFinderSession> CreateSession(
      const std::vector<std::string>& template_names) const override;
  using TplFinderEngineInteface::Process;
  // Runs a fresh session once.
  void Process(TplFinderResults& results, const RaxImg* image,
               vl::ocr::ConfidenceInfo& confidence) const override;
  // Reads "set_type" and "set_quad" (booleans), then "doc_type" (a string)
  // only under set_type and "doc_quad" (four [x, y] points; further elements
  // ignored) only under set_quad. The node accessors' std::invalid_argument
  // errors pass unchanged. The folder is not used.
  std::unique_ptr<TplFinderEngineInteface> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath& folder) const override;

 private:
  DummyTplFinderSettings settings_;
};

}  // namespace tplfinder
}  // namespace vl
