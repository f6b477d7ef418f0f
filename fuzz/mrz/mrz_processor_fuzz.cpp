// The MRZ processor with the full configuration of real post-processors and
// token integrators, served from memory, fed lines built from the input with
// every type enabled; the integration is reset every few inputs.
//
// Input: byte 0 picks the lines' origin: random lines as long as the
// standard ones or a little longer (the low bits give their number), or one
// of the specimens, each cell of which the bytes may replace or extend with
// variants. Cells take one to three variants (sometimes none), codes mostly
// MRZ characters.
//
// Only the documented failures of a frame may escape: std::invalid_argument
// and std::runtime_error (missing or misshapen fields, word generators
// refusing cells without variants).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mrz/mrz_processor.h"
#include "tests/mrz/mrz_processor_config.h"
#include "tests/mrz/mrz_test_support.h"
#include "tests/support/memory_files.h"

namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Mostly MRZ characters, now and then anything.
uint16_t Code(uint8_t b) {
  static const char kMrz[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
  if (b < 0xF0) return static_cast<uint16_t>(kMrz[b % (sizeof(kMrz) - 1)]);
  return static_cast<uint16_t>(b * 257u);
}

OcrCell RandomCell(Bytes& in) {
  OcrCell cell;
  const int variants = in.Next() % 4;
  for (int v = 0; v < variants; ++v) {
    const uint16_t code = Code(in.Next());
    cell.variants.push_back({code, in.Next() / 255.0, 0.0});
  }
  return cell;
}

std::vector<OcrString> RandomLines(Bytes& in, int count) {
  std::vector<OcrString> lines(static_cast<size_t>(count));
  for (OcrString& line : lines) {
    const uint8_t pick = in.Next();
    const size_t length = (pick % 3 == 0 ? 30 : pick % 3 == 1 ? 36 : 44) + (pick / 3) % 3;
    for (size_t p = 0; p < length; ++p) line.push_back(RandomCell(in));
  }
  return lines;
}

// A specimen read cleanly, each cell then kept, given an extra variant, or
// replaced, as the bytes say.
std::vector<OcrString> SpecimenLines(Bytes& in, const std::vector<std::string>& texts) {
  std::vector<OcrString> lines = mrz_test::NoisySpecimen(texts, 2);
  for (OcrString& line : lines)
    for (OcrCell& cell : line.cells) {
      const uint8_t what = in.Next();
      if (what < 0xC0) continue;
      if (what < 0xF0) {
        cell.variants.push_back({Code(in.Next()), in.Next() / 255.0, 0.0});
      } else {
        cell = RandomCell(in);
      }
    }
  return lines;
}

zorvekmrz::MrzProcessor& Processor() {
  static const std::unique_ptr<zorvekmrz::MrzProcessor> processor = [] {
    const vl::utils::FilePath folder = zv_test::Files(mrz_test::ProcessorConfiguration(), "");
    const zv_test::Json root(JoinFilePath(folder, "mrz.json").GetTextFileContent());
    return std::make_unique<zorvekmrz::MrzProcessor>(root.Root(), folder);
  }();
  return *processor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const MrzSessionSettings settings = mrz_test::AllEnabled();
  static int inputs = 0;
  zorvekmrz::MrzProcessor& processor = Processor();
  if (++inputs % 4 == 0) processor.ResetIntegrators();

  Bytes in(data, size);
  const uint8_t origin = in.Next();
  const std::vector<std::vector<std::string>> specimens = {
      mrz_test::kTd3, mrz_test::kTd1, mrz_test::kTd2, mrz_test::kMrva, mrz_test::kMrvb};
  std::vector<OcrString> lines = origin < 0x80
                                     ? RandomLines(in, origin % 4)
                                     : SpecimenLines(in, specimens[origin % specimens.size()]);
  OcrFieldCollection fields;
  std::string type;
  try {
    processor.Process(lines, fields, type, settings);
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
