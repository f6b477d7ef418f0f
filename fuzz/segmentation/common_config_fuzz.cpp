// The input is the settings object of a "common" line segmentator, created
// through the registry's prototype with a folder that holds no file. It
// must build the segmentator or throw std::invalid_argument (syntax,
// mistyped keys and list elements, a font depth outside its range),
// std::runtime_error (unknown component types, unreadable files,
// "try_endtoend" without its settings) or the UTF-8 decoder's error for
// character sets it cannot decode. A segmentator that builds then reads a
// small drawn line: it returns cells inside the line image or throws one of
// the same documented exceptions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <utf8cpp/utf8.h>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "segmentation/common_line_segmentator.h"

namespace {

class NoFiles : public vl::utils::AbstractFileLoader {
 public:
  std::string GetTextFileContent(const std::string& path) const override {
    throw std::runtime_error("Failed to load " + path);
  }
  std::string GetBinaryFileContent(const std::string& path) const override {
    throw std::runtime_error("Failed to load " + path);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto loader = std::make_shared<NoFiles>();
  static const vl::linesgm::LineSegmentator& prototype =
      *vl::linesgm::GetLineSegmentatorRegistry().at("common");
  const vl::utils::FilePath base(loader, "config");
  try {
    vl::yajl::Document document;
    document.Parse(std::string(reinterpret_cast<const char*>(data), size));
    const std::unique_ptr<vl::linesgm::LineSegmentator> made =
        prototype.Create(document.GetRoot(), base);
    const auto& common = dynamic_cast<const vl::linesgm::CommonLineSegmentator&>(*made);
    // What a configured instance always has.
    if (common.base_lines_finder() == nullptr || common.projection_provider() == nullptr)
      __builtin_trap();
    if (common.settings().try_endtoend && common.endtoend_segmentator() == nullptr)
      __builtin_trap();

    // Six glyphs at a pitch of 12 over rows 5..24 of a 76 x 30 line.
    constexpr int kWidth = 76, kHeight = 30;
    std::vector<uint8_t> pixels(kWidth * kHeight, 230);
    for (int y = 5; y < 25; ++y)
      for (int x = 3; x < 73; ++x)
        if ((x - 3) % 12 < 9 && (y < 8 || (x - 3) % 12 < 3)) pixels[y * kWidth + x] = 30;
    RaxImg line{};
    WrapSolidBufferWithRaxImage(&line, pixels.data(), kWidth, kHeight, 1, TYP_UINT8);
    vl::ocr::OcrString result;
    vl::ocr::ConfidenceInfo confidence;
    made->Process(result, confidence, &line, nullptr);
    if (confidence.GetSize() != 2 || result.flags.size() != result.cells.size()) __builtin_trap();
    for (const vl::ocr::OcrCell& cell : result.cells) {
      const vl::rect2<int>& r = cell.rect;
      if (r.x < 0 || r.y < 0 || int64_t{r.x} + r.width > kWidth ||
          int64_t{r.y} + r.height > kHeight)
        __builtin_trap();
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  } catch (const utf8::exception&) {
  }
  return 0;
}
