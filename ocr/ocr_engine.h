// OCR engines: readers of the image of one character position into an
// OcrCell, created by type name from configuration through the "OcrEngine"
// registry.
//
//   "native"    OcrEngineRaxRectxt: one character-recogniser model, read with
//               the final and the pre-final network layer side by side.
//   "sequence"  OcrEngineSequence: several engines whose answers are pooled.
//
// An engine is immutable once configured: RecognizeCell is const, keeps all
// per-call state local and may run on several threads at once on one engine
// (line segmentators read their cut boxes from parallel tasks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "charrec/rax_char_recog.h"
#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_types.h"
#include "ocr/registry.h"

namespace vl {
namespace ocr {

// Owns a character-recogniser handle and destroys it with the holder. get()
// gives the handle's address, for the create call to fill; the holder
// converts to the handle for every other call. Move-only.
class RaxCharRecognizerHolder {
 public:
  RaxCharRecognizerHolder() = default;
  ~RaxCharRecognizerHolder();
  RaxCharRecognizerHolder(RaxCharRecognizerHolder&& other) noexcept;
  RaxCharRecognizerHolder& operator=(RaxCharRecognizerHolder&& other) noexcept;
  RaxCharRecognizerHolder(const RaxCharRecognizerHolder&) = delete;
  RaxCharRecognizerHolder& operator=(const RaxCharRecognizerHolder&) = delete;

  RaxCharRecognizer** get() { return &handle_; }
  operator RaxCharRecognizer*() const { return handle_; }

 private:
  RaxCharRecognizer* handle_ = nullptr;
};

// The same for a recognition session. A session must not outlive its
// recogniser: declare the session holder after the recogniser's.
class RaxCharRecogSessionHolder {
 public:
  RaxCharRecogSessionHolder() = default;
  ~RaxCharRecogSessionHolder();
  RaxCharRecogSessionHolder(RaxCharRecogSessionHolder&& other) noexcept;
  RaxCharRecogSessionHolder& operator=(RaxCharRecogSessionHolder&& other) noexcept;
  RaxCharRecogSessionHolder(const RaxCharRecogSessionHolder&) = delete;
  RaxCharRecogSessionHolder& operator=(const RaxCharRecogSessionHolder&) = delete;

  RaxCharRecogSession** get() { return &handle_; }
  operator RaxCharRecogSession*() const { return handle_; }

 private:
  RaxCharRecogSession* handle_ = nullptr;
};

// The interface of every OCR engine.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;

  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { ThrowInterfaceTypeCalled(); }

  // Reading a whole string image at once. No engine of this system does it:
  // every one throws std::runtime_error "OcrEngine::RecognizeString is not
  // implemented for <class>"; this default names the registered type.
  virtual OcrString RecognizeString(const RaxImg* image) const;

  // Reads one character image. What images an engine accepts and what its
  // cell holds is the engine's own; failures throw std::runtime_error.
  virtual OcrCell RecognizeCell(const RaxImg* image) const = 0;

  // The registry's create operation: a new engine of this class configured
  // from `settings`; file names in them resolve against `base`.
  virtual std::unique_ptr<OcrEngine> Create(const vl::yajl::Node& settings,
                                            const vl::utils::FilePath& base) const = 0;
};

inline constexpr char kOcrEngineRegistryName[] = "OcrEngine";
using OcrEngineRegistry = Registry<OcrEngine, kOcrEngineRegistryName, /*kCreateTakesBase=*/true>;

// A node {"type": ..., "settings": {...}} into a configured engine; see
// Registry::Create for the errors.
inline std::unique_ptr<OcrEngine> CreateOcrEngine(const vl::yajl::Node& node,
                                                  const vl::utils::FilePath& base) {
  return OcrEngineRegistry::Create(node, base);
}
// The same from a JSON file; names in it resolve next to the file.
inline std::unique_ptr<OcrEngine> CreateOcrEngineFromFile(const vl::utils::FilePath& file) {
  return OcrEngineRegistry::CreateFromFile(file);
}

// "native": one character-recogniser model (a serialised pb::Recognizer).
//
// Settings:
//   "recognizer_path"  string, required: the model file, relative to base
//   "min_width"        int, default 0: narrower cells are enlarged (<= 0: none)
//   "min_height"       int, default 0: the same for the height
//   "autocontrast"     bool, default true: stretch the contrast first
//   "satur_black"      number, default -1: share of pixels clipped to black
//   "satur_white"      number, default -1: share of pixels clipped to white
//   "max_stretch"      number, default -1: limit of the darkening
// The model must have at least two network layers whose last two have the
// class count as their size (a softmax neuron last): the cell's variants
// carry the last layer's output as confidence and the one before as the
// pre-final score.
class OcrEngineRaxRectxt : public OcrEngine {
 public:
  // The prototype's state: the defaults above, no model.
  OcrEngineRaxRectxt() = default;
  // Loads the model. Errors: std::invalid_argument for missing or mistyped
  // settings; the file loader's errors; std::runtime_error for a model the
  // recogniser refuses or one with fewer than two layers. Nothing is left
  // behind on failure.
  OcrEngineRaxRectxt(const vl::yajl::Node& settings, const vl::utils::FilePath& base);

  std::string Type() const override { return "native"; }
  OcrString RecognizeString(const RaxImg* image) const override;

  // Reads a one-channel TYP_UINT8 image: enlarged to the minimum size
  // (nearest neighbour, aspect kept), contrast-stretched, converted to float
  // and recognised as a whole. The cell's rect is (0, 0) and the size of the
  // enlarged image; it holds one variant per class slot whose code is not
  // 0, in the recogniser's class order, neither sorted nor normalised.
  // Failures throw std::runtime_error and leave nothing behind.
  OcrCell RecognizeCell(const RaxImg* image) const override;

  std::unique_ptr<OcrEngine> Create(const vl::yajl::Node& settings,
                                    const vl::utils::FilePath& base) const override;

 private:
  RaxCharRecognizerHolder recognizer_;
  int32_t variant_count_ = 0;
  int32_t min_width_ = 0;
  int32_t min_height_ = 0;
  bool autocontrast_ = true;
  double satur_black_ = -1.0;
  double satur_white_ = -1.0;
  double max_stretch_ = -1.0;
};

// "sequence": several engines read the same image one after another and
// their answers are pooled: confidences of one code are added up, the codes
// keep the order of their first appearance (engine order, then each
// engine's variant order) and the pre-final score of that first variant,
// and the pooled confidences are normalised to sum 1. The cell's rect stays
// all zero.
//
// Settings:
//   "recognizers"  array of engine nodes, required: each created with
//                  CreateOcrEngine and this engine's base
class OcrEngineSequence : public OcrEngine {
 public:
  // The prototype's state: no member engines.
  OcrEngineSequence() = default;
  // A missing "recognizers" throws std::invalid_argument "scalar nodes has
  // no length"; member engines' errors pass through.
  OcrEngineSequence(const vl::yajl::Node& settings, const vl::utils::FilePath& base);

  std::string Type() const override { return "sequence"; }
  OcrString RecognizeString(const RaxImg* image) const override;
  // Concurrent calls are safe when every member engine's are. Members'
  // errors pass through.
  OcrCell RecognizeCell(const RaxImg* image) const override;

  std::unique_ptr<OcrEngine> Create(const vl::yajl::Node& settings,
                                    const vl::utils::FilePath& base) const override;

 private:
  std::vector<std::unique_ptr<OcrEngine>> recognizers_;
};

}  // namespace ocr
}  // namespace vl
