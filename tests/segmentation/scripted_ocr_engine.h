// An OCR engine for the line segmentator tests: its readings come from a
// script that the test registers under a name and names in the engine's
// settings ({"type": "test_scripted", "settings": {"script": "<name>"}}).
// A script sees the region it is asked to read; Located() turns a script of
// positions into one of regions, by finding where a view lies in the image
// it was cut from. The script is copied into the engine when the engine is
// created, so concurrent readings touch no shared table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/geo/geometry.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"

namespace segm_test {

using Variants = std::vector<vl::ocr::OcrCellVariant>;
using Script = std::function<Variants(const RaxImg* region)>;

inline std::map<std::string, Script>& Scripts() {
  static std::map<std::string, Script> scripts;
  return scripts;
}

// The rectangle of `image` that the view `region` shows (one byte per
// pixel); {-1, -1, w, h} when it is not a view of `image`.
inline vl::rect2<int> Locate(const RaxImg& image, const RaxImg* region) {
  const int64_t offset = region->pScan0 - image.pScan0;
  const int64_t size = static_cast<int64_t>(image.height) * image.stride;
  if (region->stride != image.stride || offset < 0 || offset >= size)
    return vl::rect2<int>(-1, -1, region->width, region->height);
  return vl::rect2<int>(static_cast<int>(offset % image.stride),
                        static_cast<int>(offset / image.stride), region->width, region->height);
}

// A script that answers by the position of the region in `image`.
inline Script Located(const RaxImg& image, std::function<Variants(const vl::rect2<int>&)> by_rect) {
  return [image, by_rect](const RaxImg* region) { return by_rect(Locate(image, region)); };
}

// One reading: a single variant when `confidence` is 1, else the code at
// `confidence` and 'Z' with the rest (so normalising changes nothing).
inline Variants Read(uint16_t code, double confidence = 1.0) {
  if (confidence >= 1.0) return {{code, 1.0, 0.0}};
  return {{code, confidence, 0.0}, {uint16_t('Z'), 1.0 - confidence, 0.0}};
}

class ScriptedEngine : public vl::ocr::OcrEngine {
 public:
  ScriptedEngine() = default;
  explicit ScriptedEngine(Script script) : script_(std::move(script)) {}

  std::string Type() const override { return "test_scripted"; }
  vl::ocr::OcrCell RecognizeCell(const RaxImg* image) const override {
    vl::ocr::OcrCell cell;
    if (script_) cell.variants = script_(image);
    return cell;
  }
  std::unique_ptr<OcrEngine> Create(const vl::yajl::Node& settings,
                                    const vl::utils::FilePath&) const override {
    return std::make_unique<ScriptedEngine>(Scripts().at(settings["script"].GetString()));
  }

 private:
  Script script_;
};

inline const vl::ocr::Registrar<vl::ocr::OcrEngineRegistry, ScriptedEngine>
    kRegisterScriptedEngine;

// The "ocr_engine" setting that creates an engine over the named script.
inline std::string EngineSetting(const std::string& script) {
  return R"("ocr_engine": {"type": "test_scripted", "settings": {"script": ")" + script + R"("}})";
}

}  // namespace segm_test
