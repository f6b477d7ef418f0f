// Typing, splitting and rebuilding one passport zone (the ICAO TD3
// specimen, three variants per cell), beside a plain split and rebuild that
// cut the same fields with Substr over a fixed table.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "mrz/mrz_decomposition.h"
#include "mrz/mrz_session_settings.h"
#include "mrz/mrz_type_scorer.h"
#include "ocr/ocr_types.h"

namespace {

// Two lines of 44 characters, the full length of a passport zone line, so every field in
// kMrpFields below falls inside them.
const std::vector<std::string> kTd3 = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                                       "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};

// Each cell: the printed character first, then two look-alikes.
std::vector<vl::ocr::OcrString> Specimen() {
  std::vector<vl::ocr::OcrString> lines;
  for (const std::string& text : kTd3) {
    vl::ocr::OcrString line;
    for (const char c : text) {
      vl::ocr::OcrCell cell;
      // Confidences 0.8, 0.15 and 0.05 sum to one; for example 'L' gets L, '0', '<', while '0'
      // gets 0, 'O', '<' and '<' gets <, '0', 'K', so no cell repeats a character among its
      // variants.
      cell.variants.push_back({static_cast<uint16_t>(c), 0.8, 0.0});
      cell.variants.push_back({static_cast<uint16_t>(c == '0' ? 'O' : '0'), 0.15, 0.0});
      cell.variants.push_back({static_cast<uint16_t>(c == '<' ? 'K' : '<'), 0.05, 0.0});
      line.push_back(cell);
    }
    lines.push_back(line);
  }
  return lines;
}

MrzSessionSettings AllTypes() {
  MrzSessionSettings s;
  // Each entry is a pointer to a setter, called on s to switch that document type on, so the
  // scorer weighs all eight types.
  for (auto set : {&MrzSessionSettings::SetMrpEnabled, &MrzSessionSettings::SetTd1Enabled,
                   &MrzSessionSettings::SetTd2Enabled, &MrzSessionSettings::SetMrvaEnabled,
                   &MrzSessionSettings::SetMrvbEnabled, &MrzSessionSettings::SetMrvrusEnabled,
                   &MrzSessionSettings::SetCnisEnabled, &MrzSessionSettings::SetM3zEnabled})
    (s.*set)(true);
  return s;
}

// Where one field sits: the line index, its first column and its number of cells.
struct FieldPlace {
  const char* name;
  unsigned line, start, length;
};
const FieldPlace kMrpFields[] = {
    {"document_code", 0, 0, 2},      {"issuing_state", 0, 2, 3},      {"name", 0, 5, 39},
    {"document_number", 1, 0, 9},    {"cd_document_number", 1, 9, 1}, {"nationality", 1, 10, 3},
    {"date_of_birth", 1, 13, 6},     {"cd_date_of_birth", 1, 19, 1},  {"sex", 1, 20, 1},
    {"date_of_expiry", 1, 21, 6},    {"cd_date_of_expiry", 1, 27, 1}, {"optional_data2", 1, 28, 14},
    {"cd_optional_data2", 1, 42, 1}, {"cd_composite", 1, 43, 1},
};

void BM_ScoreMrzTypes(benchmark::State& state) {
  std::vector<vl::ocr::OcrString> lines = Specimen();
  const MrzSessionSettings settings = AllTypes();
  const zorvekmrz::MrzTypeScorer scorer;
  // Lines of the standard length are cut to themselves: reusing them is fair.
  for (auto _ : state) benchmark::DoNotOptimize(scorer.ScoreMrzTypes(lines, settings));
}
BENCHMARK(BM_ScoreMrzTypes)->Unit(benchmark::kMicrosecond);

void BM_DecomposeMrzLines(benchmark::State& state) {
  const std::vector<vl::ocr::OcrString> lines = Specimen();
  vl::ocr::OcrFieldCollection fields;
  for (auto _ : state) {
    zorvekmrz::DecomposeMrzLines(fields, lines, "MRP");
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_DecomposeMrzLines)->Unit(benchmark::kMicrosecond);

void BM_PlainSubstrDecompose(benchmark::State& state) {
  const std::vector<vl::ocr::OcrString> lines = Specimen();
  vl::ocr::OcrFieldCollection fields;
  for (auto _ : state) {
    // Clearing makes each iteration insert all fourteen fields anew instead of assigning over the
    // previous iteration's entries.
    fields.GetFields().clear();
    for (const FieldPlace& f : kMrpFields) {
      const vl::ocr::OcrString cut = lines[f.line].Substr(f.start, f.length);
      // The one value fills both confidence slots of the entry.
      const double x = zorvekmrz::MeanBestConfidence(cut);
      fields.GetFields()[f.name] = vl::ocr::OcrField(
          cut, vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry("decomposer", "default", x, x)));
    }
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_PlainSubstrDecompose)->Unit(benchmark::kMicrosecond);

void BM_ComposeMrzLines(benchmark::State& state) {
  vl::ocr::OcrFieldCollection fields;
  // The fields are decomposed once before the loop, so only the rebuild is timed.
  zorvekmrz::DecomposeMrzLines(fields, Specimen(), "MRP");
  std::vector<vl::ocr::OcrString> lines;
  for (auto _ : state) {
    zorvekmrz::ComposeMrzLines(lines, fields, "MRP");
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_ComposeMrzLines)->Unit(benchmark::kMicrosecond);

void BM_PlainSubstrCompose(benchmark::State& state) {
  vl::ocr::OcrFieldCollection fields;
  zorvekmrz::DecomposeMrzLines(fields, Specimen(), "MRP");
  std::vector<vl::ocr::OcrString> lines;
  for (auto _ : state) {
    // Resetting to two empty lines keeps the appends below from growing the lines across
    // iterations.
    lines.assign(2, vl::ocr::OcrString());
    for (const FieldPlace& f : kMrpFields) {
      const vl::ocr::OcrString& text = fields.GetFields().at(f.name).GetOcrString();
      vl::ocr::OcrString& line = lines[f.line];
      // Cells and flags are appended side by side so the two arrays stay in step within each
      // rebuilt line.
      line.cells.insert(line.cells.end(), text.cells.begin(), text.cells.end());
      line.flags.insert(line.flags.end(), text.flags.begin(), text.flags.end());
    }
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_PlainSubstrCompose)->Unit(benchmark::kMicrosecond);

}  // namespace
