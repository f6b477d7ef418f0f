// Shared by the template-finder tests: a scripted finder registered at run
// time, readable dumps of results, error texts with their exception kind and
// small zip bundles.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/memory_files.h"
#include "tests/support/zip_bundle.h"
#include "tplfinder/tplfinder.h"

namespace tplfinder_test {

using vl::tplfinder::TplFinderResult;
using vl::tplfinder::TplFinderResults;

// ---- the scripted finder ----------------------------------------------------
// Type "scripted", settings {"name": N}. Every Process of a session or of the
// engine takes the next frame of N's script: its variants are appended to the
// list, or it throws std::runtime_error "N failed"; an exhausted script finds
// nothing (the list is left alone). Every call is logged.
struct Frame {
  TplFinderResults results;
  bool fail = false;
};

struct Script {
  std::map<std::string, std::deque<Frame>> frames;
  std::vector<std::string> log;

  void Clear() {
    frames.clear();
    log.clear();
  }
  void Run(const std::string& name, TplFinderResults& results) {
    std::deque<Frame>& queue = frames[name];
    if (queue.empty()) return;
    const Frame frame = queue.front();
    queue.pop_front();
    if (frame.fail) throw std::runtime_error(name + " failed");
    results.insert(results.end(), frame.results.begin(), frame.results.end());
  }
};

inline Script& TheScript() {
  static Script script;
  return script;
}

class ScriptedSession : public vl::tplfinder::TplFinderSession {
 public:
  explicit ScriptedSession(std::string name) : name_(std::move(name)) {}
  using TplFinderSession::Process;
  void Process(TplFinderResults& results, const RaxImg*, vl::ocr::ConfidenceInfo&) override {
    TheScript().log.push_back(name_ + " process");
    TheScript().Run(name_, results);
  }
  void Reset() override { TheScript().log.push_back(name_ + " reset"); }

 private:
  std::string name_;
};

class ScriptedEngine : public vl::tplfinder::TplFinderEngineInteface {
 public:
  ScriptedEngine() = default;
  explicit ScriptedEngine(std::string name) : name_(std::move(name)) {}
  std::string Type() const override { return "scripted"; }
  std::unique_ptr<vl::tplfinder::TplFinderSession> CreateSession(
      const std::vector<std::string>& names) const override {
    std::string joined;
    for (const std::string& n : names) joined += " " + n;
    TheScript().log.push_back(name_ + " session" + joined);
    return std::make_unique<ScriptedSession>(name_);
  }
  using TplFinderEngineInteface::Process;
  void Process(TplFinderResults& results, const RaxImg*, vl::ocr::ConfidenceInfo&) const override {
    TheScript().log.push_back(name_ + " oneshot");
    TheScript().Run(name_, results);
  }
  std::unique_ptr<TplFinderEngineInteface> Create(const vl::yajl::Node& settings,
                                                  const vl::utils::FilePath&) const override {
    return std::make_unique<ScriptedEngine>(settings["name"].GetString());
  }

 private:
  std::string name_;
};

// Registers the scripted finder and empties its script.
class ScriptedFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vl::tplfinder::GetTplFinderEngineRegistry()["scripted"] = std::make_unique<ScriptedEngine>();
    TheScript().Clear();
  }
  void TearDown() override { TheScript().Clear(); }
};

// ---- records and dumps ------------------------------------------------------
inline TplFinderResult Record(const std::string& doc_type, double type_score, double quad_score,
                              double corner = 0.0) {
  TplFinderResult r;
  r.doc_type = doc_type;
  r.type_score = type_score;
  r.quad_score = quad_score;
  for (int i = 0; i < 4; ++i) r.quad[i] = vl::pnt2<double>(corner + i, corner - i);
  return r;
}

// Every field at full precision, so a dump comparison is an exact one.
inline std::string Describe(const TplFinderResult& r) {
  char text[512];
  std::snprintf(text, sizeof text,
                "%s t=%.17g q=%.17g [%.17g,%.17g %.17g,%.17g %.17g,%.17g %.17g,%.17g]",
                r.doc_type.c_str(), r.type_score, r.quad_score, r.quad[0].x, r.quad[0].y,
                r.quad[1].x, r.quad[1].y, r.quad[2].x, r.quad[2].y, r.quad[3].x, r.quad[3].y);
  return text;
}

inline std::string Describe(const TplFinderResults& results) {
  std::string text;
  for (const auto& variant : results) {
    text += "{";
    for (size_t i = 0; i < variant.size(); ++i) text += (i ? " | " : "") + Describe(variant[i]);
    text += "}\n";
  }
  return text;
}

// ---- errors -----------------------------------------------------------------
// "<kind>: <message>" of what `call` throws, "(no error)" when it returns.
template <class Fn>
std::string ErrorOf(Fn&& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::logic_error& e) {
    return std::string("logic_error: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
  return "(no error)";
}

// ---- bundles ----------------------------------------------------------------
using zv_test::BuildZip;

// A picture descriptor of the given size; finders here read only its size.
inline RaxImg Picture(int width, int height) {
  RaxImg img{};
  img.width = width;
  img.height = height;
  img.channels = 1;
  img.depth = 1;
  img.stride = width;
  return img;
}

}  // namespace tplfinder_test
