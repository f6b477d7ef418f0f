// The "sequence" engine: member engines pooled into one cell.
#include <cstdint>
#include <map>
#include <stdexcept>

#include "ocr/ocr_engine.h"

namespace vl {
namespace ocr {
namespace {

const Registrar<OcrEngineRegistry, OcrEngineSequence> kRegisterOcrEngineSequence;

}  // namespace

// Each element of settings["recognizers"] becomes a member engine built against the same base
// path; their order sets the order in which codes first appear in a pooled cell.
OcrEngineSequence::OcrEngineSequence(const vl::yajl::Node& settings,
                                     const vl::utils::FilePath& base) {
  const vl::yajl::Node recognizers = settings["recognizers"];
  for (int i = 0; i < recognizers.GetLength(); ++i)
    recognizers_.push_back(CreateOcrEngine(recognizers[i], base));
}

// Always throws: this engine only pools cells.
OcrString OcrEngineSequence::RecognizeString(const RaxImg*) const {
  throw std::runtime_error("OcrEngine::RecognizeString is not implemented for OcrEngineSequence");
}

// Same-code variants merge by summing confidences, each code keeping its first variant's position
// and prefinal; e.g. {a 0.6, b 0.4} then {b 0.8, c 0.2} pool to a 0.6, b 1.2, c 0.2, which
// normalize by 2.0 to 0.3, 0.6, 0.1. The rect stays default.
OcrCell OcrEngineSequence::RecognizeCell(const RaxImg* image) const {
  OcrCell pooled;
  std::map<uint16_t, size_t> position;  // code -> its variant in `pooled`
  for (const std::unique_ptr<OcrEngine>& engine : recognizers_) {
    const OcrCell cell = engine->RecognizeCell(image);
    for (const OcrCellVariant& v : cell.variants) {
      const auto found = position.find(v.code);
      if (found == position.end()) {
        position.emplace(v.code, pooled.variants.size());
        pooled.variants.push_back(v);
      } else {
        pooled.variants[found->second].confidence += v.confidence;
      }
    }
  }
  return pooled.NormalizeVariants();
}

std::unique_ptr<OcrEngine> OcrEngineSequence::Create(const vl::yajl::Node& settings,
                                                     const vl::utils::FilePath& base) const {
  return std::make_unique<OcrEngineSequence>(settings, base);
}

}  // namespace ocr
}  // namespace vl
