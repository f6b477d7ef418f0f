// Trigram re-weighing of a ten-letter name over the 33 Cyrillic capitals,
// the passport's case, against the plain reference that keeps every
// intermediate array whole. Read the two as a ratio.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/postprocessor.h"
#include "ocr/trigram_dictionary.pb.h"
#include "tests/ocr/ocr_reference.h"
#include "tests/support/memory_files.h"

namespace {

// Same value as the weight in the settings below, so the reference and the postprocessor weigh
// trigrams equally.
constexpr double kWeight = 0.5;

struct Fixture {
  // 33 codes in increasing order: 0x0401, then 0x0410 to 0x042F.
  std::vector<uint16_t> alphabet;  // Ё and А to Я
  std::vector<double> table;
  std::vector<vl::ocr::OcrCell> name;
  std::unique_ptr<vl::ocr::Postprocessor> trigram;

  Fixture() {
    alphabet.push_back(0x0401);
    for (uint16_t u = 0x0410; u <= 0x042F; ++u) alphabet.push_back(u);
    const size_t a = alphabet.size();
    std::mt19937 rng(33);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // a^3 = 35,937 entries. Trigrams that are never chosen stay 0.
    table.assign(a * a * a, 0.0);
    pb::TrigramDictionary message;
    std::string letters;
    // Two-byte UTF-8 suits every code from 0x80 to 0x7FF. For example, 0x0410 gives 0xD0 followed
    // by 0x90.
    for (uint16_t u : alphabet) {
      letters += static_cast<char>(0xC0 | (u >> 6));
      letters += static_cast<char>(0x80 | (u & 0x3F));
    }
    message.set_alphabet(letters);
    // About a third of the trigrams occur in names.
    for (size_t c = 0; c < table.size(); ++c) {
      if (rng() % 3 != 0) continue;
      const size_t x = c % a, y = c / a % a, z = c / a / a;
      table[(x * a + y) * a + z] = unit(rng);
      message.add_codes(static_cast<int32_t>(c));
      message.add_weights(table[(x * a + y) * a + z]);
    }
    // Ten cells of five variants, IE and IO among them.
    for (int k = 0; k < 10; ++k) {
      vl::ocr::OcrCell cell;
      for (int j = 0; j < 5; ++j)
        cell.variants.push_back({alphabet[rng() % a], unit(rng), 0.0});
      if (k == 3) cell.variants.push_back({0x0415, 0.3, 0.0});
      if (k == 3) cell.variants.push_back({0x0401, 0.1, 0.0});
      // Sorting follows normalising, so the variant order reflects the normalised values.
      cell.NormalizeVariants();
      cell.SortVariants();
      name.push_back(cell);
    }
    // The dictionary bytes come from the in-memory loader rather than from disk.
    const vl::utils::FilePath base(
        std::make_shared<zv_test::SameTextLoader>(message.SerializeAsString()), "");
    vl::yajl::Document settings;
    settings.Parse(R"({"type": "trigram", "settings": {"dictionary_path": "t.pb",
                       "postptocessing_weight": 0.5}})");
    trigram = vl::ocr::CreatePostprocessor(settings.GetRoot(), base);
  }
};

const Fixture& GetFixture() {
  static const Fixture fixture;
  return fixture;
}

void BM_TrigramPostprocess(benchmark::State& state) {
  const Fixture& f = GetFixture();
  vl::ocr::OcrString input;
  for (const vl::ocr::OcrCell& cell : f.name) input.push_back(cell);
  for (auto _ : state) {
    // The copy is inside the timed loop, so each pass starts from the same unprocessed cells and
    // its cost counts in the time.
    vl::ocr::OcrString s = input;
    f.trigram->Postprocess(s);
    benchmark::DoNotOptimize(s.cells.data());
  }
}
BENCHMARK(BM_TrigramPostprocess)->Unit(benchmark::kMicrosecond);

void BM_TrigramPlainReference(benchmark::State& state) {
  const Fixture& f = GetFixture();
  for (auto _ : state) {
    // The reference works from the same cells, alphabet and dense table, with no protobuf step.
    std::vector<vl::ocr::OcrCell> out = zv_test::TrigramReference(f.name, f.alphabet, f.table,
                                                                  kWeight);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TrigramPlainReference)->Unit(benchmark::kMicrosecond);

}  // namespace
