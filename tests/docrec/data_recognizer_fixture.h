// Components with scripted answers for the data recogniser's tests, and an
// in-memory configuration folder that names them next to the real "dummy"
// and "common" components.
//
// Each scripted component is created with {"type": "test_scripted",
// "settings": {"script": "<name>"}} and reads the script of that name from
// a table the test fills; scripts also log what the component was given.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ocr/deshearer.h"
#include "ocr/postprocessor.h"
#include "ocr/rejecting_integrator.h"
#include "segmentation/line_segmentator.h"
#include "segmentation/vertical_segmentator.h"
#include "tests/segmentation/scripted_ocr_engine.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace docrec_test {

template <class Script>
Script& ScriptOf(const vl::yajl::Node& settings) {
  static std::map<std::string, Script> scripts;
  return scripts[settings["script"].GetString()];
}
template <class Script>
Script& ScriptNamed(const std::string& name) {
  return ScriptOf<Script>(zv_test::Json(R"({"script": ")" + name + "\"}").Root());
}

// The vertical segmentator answers a fixed confidence and fixed fields.
struct VsgScript {
  double confidence = 1.0;
  std::map<std::string, vsg::FieldData> fields;
  int processed = 0;
};

class ScriptedVerticalSegmentator : public vsg::VerticalSegmentator {
 public:
  ScriptedVerticalSegmentator() = default;
  explicit ScriptedVerticalSegmentator(VsgScript* script) : script_(script) {}
  std::string Type() const override { return "test_scripted"; }
  void Process(const RaxImg&, double& confidence) override {
    ++script_->processed;
    confidence = script_->confidence;
  }
  void Clear() override {}
  vsg::FieldData GetField(const std::string& name) const override {
    const auto it = script_->fields.find(name);
    return it == script_->fields.end() ? vsg::FieldData() : it->second;
  }
  std::vector<std::pair<std::string, vsg::FieldData>> GetFields() const override {
    return {script_->fields.begin(), script_->fields.end()};
  }
  std::unique_ptr<vsg::VerticalSegmentator> Create(const vl::yajl::Node& settings) const override {
    return std::make_unique<ScriptedVerticalSegmentator>(&ScriptOf<VsgScript>(settings));
  }

 private:
  VsgScript* script_ = nullptr;
};

// The line segmentator keeps a copy of every line image it is given and
// answers `cells` (default: nothing) with the entry score `score`.
struct LsgScript {
  std::function<vl::ocr::OcrString(const RaxImg&)> cells;
  double score = 1.0;
  std::vector<zv_test::TestImage> seen;
};

class ScriptedLineSegmentator : public vl::linesgm::LineSegmentator {
 public:
  ScriptedLineSegmentator() = default;
  explicit ScriptedLineSegmentator(LsgScript* script) : script_(script) {}
  std::string Type() const override { return "test_scripted"; }
  int Process(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo& confidence,
              const RaxImg* line_image, int*) const override {
    script_->seen.push_back(zv_test::TestImage::CopyOf(*line_image));
    result = script_->cells ? script_->cells(*line_image) : vl::ocr::OcrString();
    confidence.AddEntry(vl::ocr::ConfidenceEntry("LineSegmentator", "test_scripted", script_->score,
                                                 confidence.GetConfidence() * script_->score));
    return 0;
  }
  std::unique_ptr<vl::linesgm::LineSegmentator> Create(
      const vl::yajl::Node& settings, const vl::utils::FilePath&) const override {
    return std::make_unique<ScriptedLineSegmentator>(&ScriptOf<LsgScript>(settings));
  }
  using vl::linesgm::LineSegmentator::Create;

 private:
  LsgScript* script_ = nullptr;
};

// The post-processor appends ("Postprocessor", "test_scripted", value,
// confidence × value); on a collection it adds the field "joined", the
// concatenation of every field's text in name order.
struct PostprocessorScript {
  double value = 1.0;
  int collections = 0;
};

class ScriptedPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  ScriptedPostprocessor() = default;
  explicit ScriptedPostprocessor(PostprocessorScript* script) : script_(script) {}
  std::string Type() const override { return "test_scripted"; }
  void Postprocess(vl::ocr::OcrString&, vl::ocr::ConfidenceInfo& info) override {
    info.AddEntry(vl::ocr::ConfidenceEntry("Postprocessor", "test_scripted", script_->value,
                                           info.GetConfidence() * script_->value));
  }
  void Postprocess(vl::ocr::OcrFieldCollection& fields) override {
    ++script_->collections;
    vl::ocr::OcrField joined;
    for (const auto& f : fields.GetFields()) joined.text += f.second.text;
    joined.text.attributes = vl::ocr::OcrString::accepted;
    fields.GetField("joined") = joined;
  }
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath&) const override {
    return std::make_unique<ScriptedPostprocessor>(&ScriptOf<PostprocessorScript>(settings));
  }

 private:
  PostprocessorScript* script_ = nullptr;
};

// The integrator keeps the last reading and answers it with the scripted
// flags, reals and count.
struct IntegratorScript {
  bool accepted = true;
  bool is_final = false;
  double stop_confidence = 0.0;
  double mean_weight = 1.0;
  int32_t count = 1;
};

class ScriptedIntegrator : public vl::ocr::RejectingIntegrator {
 public:
  ScriptedIntegrator() = default;
  explicit ScriptedIntegrator(IntegratorScript* script) : script_(script) {}
  std::string Type() const override { return "test_scripted"; }
  void AddString(const vl::ocr::OcrString& text, const vl::ocr::ConfidenceInfo& info) override {
    last_ = vl::ocr::OcrField(text, info);
    ++added_;
  }
  vl::ocr::IntegrationResult GetResult() const override {
    vl::ocr::OcrString text = last_.text;
    text.attributes = script_->accepted ? vl::ocr::OcrString::accepted : 0;
    return vl::ocr::IntegrationResult(text, last_.info, script_->is_final,
                                      script_->stop_confidence, script_->mean_weight,
                                      script_->count);
  }
  void Reset() override { added_ = 0; }
  int32_t GetCount() const override { return added_; }
  std::unique_ptr<vl::ocr::RejectingIntegrator> Clone() const override {
    return std::make_unique<ScriptedIntegrator>(*this);
  }
  std::unique_ptr<vl::ocr::RejectingIntegrator> Create(
      const vl::yajl::Node& settings) const override {
    return std::make_unique<ScriptedIntegrator>(&ScriptOf<IntegratorScript>(settings));
  }

 private:
  IntegratorScript* script_ = nullptr;
  vl::ocr::OcrField last_;
  int32_t added_ = 0;
};

// The deshearer answers a fixed measurement.
struct DeshearerScript {
  vl::ocr::tr::LineShearness shear;
};

class ScriptedDeshearer : public vl::ocr::tr::DeshearerEngine {
 public:
  ScriptedDeshearer() = default;
  explicit ScriptedDeshearer(DeshearerScript* script) : script_(script) {}
  std::string Type() const override { return "test_scripted"; }
  std::unique_ptr<vl::ocr::tr::DeshearerEngine> Create(const vl::yajl::Node& settings,
                                                       const vl::utils::FilePath&) const override {
    return std::make_unique<ScriptedDeshearer>(&ScriptOf<DeshearerScript>(settings));
  }

 protected:
  vl::ocr::tr::LineShearness ProcessImpl(const RaxImg&) const override { return script_->shear; }

 private:
  DeshearerScript* script_ = nullptr;
};

// Prototypes whose Create gives nothing: a table entry without an object.
class NullVerticalSegmentator : public ScriptedVerticalSegmentator {
 public:
  std::string Type() const override { return "test_null"; }
  std::unique_ptr<vsg::VerticalSegmentator> Create(const vl::yajl::Node&) const override {
    return nullptr;
  }
};
class NullOcrEngine : public segm_test::ScriptedEngine {
 public:
  std::string Type() const override { return "test_null"; }
  std::unique_ptr<vl::ocr::OcrEngine> Create(const vl::yajl::Node&,
                                             const vl::utils::FilePath&) const override {
    return nullptr;
  }
};

inline const vl::ocr::Registrar<vsg::VerticalSegmentatorRegistry, ScriptedVerticalSegmentator>
    kRegisterScriptedVsg;
inline const vl::ocr::Registrar<vsg::VerticalSegmentatorRegistry, NullVerticalSegmentator>
    kRegisterNullVsg;
inline const vl::ocr::Registrar<vl::ocr::OcrEngineRegistry, NullOcrEngine> kRegisterNullOcr;
inline const vl::ocr::Registrar<vl::ocr::tr::DeshearerEngineRegistry, ScriptedDeshearer>
    kRegisterScriptedDeshearer;
inline const vl::ocr::Registrar<vl::linesgm::LineSegmentatorRegistry, ScriptedLineSegmentator>
    kRegisterScriptedLsg;
inline const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, ScriptedPostprocessor>
    kRegisterScriptedPostprocessor;
inline const vl::ocr::Registrar<vl::ocr::RejectingIntegratorRegistry, ScriptedIntegrator>
    kRegisterScriptedIntegrator;

// The OCR engine's script "ocr": a cell image 4 pixels wide reads as
// nothing, any other as X (0.9) or Y (0.1).
inline segm_test::Variants ReadCell(const RaxImg* region) {
  if (region->width == 4) return {};
  return {{uint16_t('Y'), 0.1, 0.0}, {uint16_t('X'), 0.9, 0.0}};
}
inline const bool kOcrScriptSet = (segm_test::Scripts()["ocr"] = ReadCell, true);

inline std::string Scripted(const std::string& script) {
  return R"({"type": "test_scripted", "settings": {"script": ")" + script + R"("}})";
}

// The component files of folder "cfg": scripted ones named after their
// script, and the real "dummy" post-processor, highlighter and deshearer and
// a "common" rejecting integrator whose token integrator stops at the
// first reading.
inline std::map<std::string, std::string> ComponentFiles() {
  return {
      {"cfg/vsg.json", Scripted("zone")},
      {"cfg/lsg.json", Scripted("line")},
      {"cfg/ocr.json", Scripted("ocr")},
      {"cfg/pp.json", Scripted("pp")},
      {"cfg/ia.json", Scripted("ia")},
      {"cfg/ib.json", Scripted("ib")},
      {"cfg/bad.zip", "not a zip archive"},
      {"cfg/null.json", R"({"type": "test_null", "settings": {}})"},
      {"cfg/desh.json", Scripted("desh")},
      {"cfg/dummy_pp.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/dummy_hl.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/dummy_desh.json", R"({"type": "dummy", "settings": {}})"},
      {"cfg/common_integ.json", R"({"type": "common", "settings": {
          "internal_integrator": {"type": "token", "settings": {"stopper": {"type": "dummy", "settings": {}}}},
          "pre_rejector": {"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}},
          "post_rejector": {"type": "common", "settings": {"bad_chars_count": 1, "relative_confidence_threshold": 0.5}}}})"},
  };
}

// A "data_recognizer" node over ComponentFiles(): defaults name the scripted
// segmentators and engine, the real dummy highlighter, deshearer and
// post-processor, and the common integrator.
inline std::string RecognizerNode(const std::string& extra = "") {
  return R"({"zone_defaults": {"type": "common", "vertsgm": "v"},
    "field_defaults": {"zoom": "1", "deshearer": "d", "linesgm": "l", "ocr_engine": "o",
                       "highlighter": "h", "postprocessor": "p", "integrator": "i"},
    "vert_sgm": {"v": "vsg.json", "n": "null.json"},
    "ocr_engines": {"o": "ocr.json", "n": "null.json"}, "line_sgm": {"l": "lsg.json"},
    "field_integs": {"i": "common_integ.json", "ia": "ia.json", "ib": "ib.json"},
    "field_postprocessors": {"p": "dummy_pp.json", "s": "pp.json"},
    "field_highlighters": {"h": "dummy_hl.json"}, "deshearer": {"d": "dummy_desh.json", "s": "desh.json"})" +
         extra + "}";
}

}  // namespace docrec_test
