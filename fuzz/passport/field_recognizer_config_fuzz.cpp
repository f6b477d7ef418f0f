// Takes the input as a field-line recogniser's configuration file, beside a
// fixed tiny character network, and configures a recogniser from it; one
// that configures reads a small line. Configure must answer 0 or -4 and
// throw nothing; the line reading may only raise its documented
// "Failed to bind features image". Anything else, a crash, a hang or a
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "passport/field_recognizer.h"
#include "tests/passport/field_recognizer_test_support.h"
#include "tests/segmentation/scripted_ocr_engine.h"
#include "tests/support/memory_files.h"

namespace {

// Three fixed cells for any line: certain, nearly certain, doubtful.
class FixedCellsSegmentator : public vl::linesgm::LineSegmentator {
 public:
  std::string Type() const override { return "psp_test_cells"; }
  int Process(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo&, const RaxImg*,
              int*) const override {
    result = vl::ocr::OcrString();
    result.push_back(vl::ocr::OcrCell({2, 2, 5, 10}, {{'A', 1.0, 0.0}}));
    result.push_back(vl::ocr::OcrCell({10, 2, 5, 10}, {{'B', 0.999, 0.0}}));
    result.push_back(vl::ocr::OcrCell({36, 2, 9, 10}, {{'C', 0.6, 0.0}, {'D', 0.4, 0.0}}));
    return 0;
  }
  std::unique_ptr<LineSegmentator> Create(const vl::yajl::Node&,
                                          const vl::utils::FilePath&) const override {
    return std::make_unique<FixedCellsSegmentator>();
  }
};
const vl::ocr::Registrar<vl::linesgm::LineSegmentatorRegistry, FixedCellsSegmentator>
    kRegisterFixedCellsSegmentator;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string model = psp_test::Network(16, 8);
  static const bool scripted = [] {
    segm_test::Scripts()["psp_field"] = [](const RaxImg*) { return segm_test::Read('X', 0.5); };
    return true;
  }();
  (void)scripted;
  zv_test::MemoryFolder folder(
      {{"cfg/line.json", std::string(reinterpret_cast<const char*>(data), size)},
       {"cfg/net/model.pb", model}},
      "cfg");
  psp::FieldRecognizer recognizer;
  const int status = recognizer.Configure(folder.path.WithPath("cfg/line.json"));
  if (status != 0 && status != -4) std::abort();
  if (status != 0) return 0;
  std::vector<uint8_t> pixels(40 * 16, 30);
  RaxImg line{};
  WrapSolidBufferWithRaxImage(&line, pixels.data(), 40, 16, 1, TYP_UINT8);
  vl::ocr::OcrString out;
  try {
    recognizer.Recognize(out, line);
  } catch (const std::runtime_error&) {
    // "Failed to bind features image"
  }
  return 0;
}
