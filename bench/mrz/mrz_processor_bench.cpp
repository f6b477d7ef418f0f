// The MRZ processor on the passport specimen read with three variants per
// cell and a few wrong best readings, with the full configuration of real
// post-processors and token integrators: the first frame of a session and
// the tenth (nine integrated before it). Beside it, the plain reader that
// takes the best reading of every cell and checks the five check digits.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "mrz/mrz_processor.h"
#include "mrz/wrdgen_correctors.h"
#include "tests/mrz/mrz_processor_config.h"
#include "tests/mrz/mrz_test_support.h"
#include "tests/support/memory_files.h"

namespace {

using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;

std::unique_ptr<zorvekmrz::MrzProcessor> MakeProcessor() {
  const vl::utils::FilePath folder = zv_test::Files(mrz_test::ProcessorConfiguration(), "");
  const zv_test::Json root(JoinFilePath(folder, "mrz.json").GetTextFileContent());
  return std::make_unique<zorvekmrz::MrzProcessor>(root.Root(), folder);
}

void Frame(zorvekmrz::MrzProcessor& processor, const std::vector<OcrString>& read,
           const MrzSessionSettings& settings) {
  std::vector<OcrString> lines = read;
  OcrFieldCollection fields;
  std::string type;
  processor.Process(lines, fields, type, settings);
  benchmark::DoNotOptimize(lines.data());
}

void BM_MrzProcessorFirstFrame(benchmark::State& state) {
  const auto processor = MakeProcessor();
  const std::vector<OcrString> read = mrz_test::NoisySpecimen(mrz_test::kTd3, 3);
  const MrzSessionSettings settings = mrz_test::AllEnabled();
  for (auto _ : state) {
    state.PauseTiming();
    processor->ResetIntegrators();
    state.ResumeTiming();
    Frame(*processor, read, settings);
  }
}
BENCHMARK(BM_MrzProcessorFirstFrame)->Unit(benchmark::kMicrosecond);

void BM_MrzProcessorTenthFrame(benchmark::State& state) {
  const auto processor = MakeProcessor();
  const std::vector<OcrString> read = mrz_test::NoisySpecimen(mrz_test::kTd3, 3);
  const MrzSessionSettings settings = mrz_test::AllEnabled();
  for (auto _ : state) {
    state.PauseTiming();
    processor->ResetIntegrators();
    for (int frame = 0; frame < 9; ++frame) Frame(*processor, read, settings);
    state.ResumeTiming();
    Frame(*processor, read, settings);
  }
}
BENCHMARK(BM_MrzProcessorTenthFrame)->Unit(benchmark::kMicrosecond);

// A check-digit-only reader: the best reading of every cell, cut into the
// passport's fields by position, and its five check digits compared.
bool CheckDigitsHold(const std::vector<OcrString>& read) {
  const std::vector<uint16_t> line = read[1].ToUtf16();
  if (line.size() != 44) return false;
  auto digit = [&](size_t from, size_t count) {
    return zorvekmrz::ComputeMrzCheckDigit(line.data() + from, count);
  };
  std::vector<uint16_t> composite(line.begin(), line.begin() + 10);
  composite.insert(composite.end(), line.begin() + 13, line.begin() + 20);
  composite.insert(composite.end(), line.begin() + 21, line.begin() + 43);
  return digit(0, 9) == line[9] && digit(13, 6) == line[19] && digit(21, 6) == line[27] &&
         digit(28, 14) == line[42] &&
         zorvekmrz::ComputeMrzCheckDigit(composite.data(), composite.size()) == line[43];
}

void BM_CheckDigitBaseline(benchmark::State& state) {
  const std::vector<OcrString> read = mrz_test::NoisySpecimen(mrz_test::kTd3, 3);
  for (auto _ : state) benchmark::DoNotOptimize(CheckDigitsHold(read));
}
BENCHMARK(BM_CheckDigitBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
