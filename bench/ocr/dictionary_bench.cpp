// Dictionary correction of a twelve-cell row against 20,000 words, beside the
// same weighted edit cost computed for every word of the list; and the
// word-candidate generator over nine cells rejecting a thousand readings.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "charrec/rax_ocr_cell.h"
#include "foundation/text_encoding.h"
#include "ocr/ocr_dictionary.h"
#include "ocr/wrdgen.h"
#include "tests/ocr/ocr_reference.h"

namespace {

// Recogniser cells of `width` variants each, most probable first; freed at
// exit with the process.
std::vector<RaxOcrCell> MakeRow(const std::vector<std::string>& letters,
                                const std::vector<double>& probabilities) {
  std::vector<RaxOcrCell> row;
  for (const std::string& cell_letters : letters) {
    RaxOcrCell cell{nullptr, 0};
    AllocRaxOcrCell(&cell, static_cast<int32_t>(cell_letters.size()));
    // probabilities is indexed by the same j as the letters, so it must hold at least one entry
    // per letter of the longest cell; both callers pass exactly one per letter (three for the
    // word's cells, four for "ABCD").
    for (size_t j = 0; j < cell_letters.size(); ++j)
      cell.variants[j] = RaxOcrCellVariant{static_cast<uint16_t>(cell_letters[j]),
                                           probabilities[j]};
    row.push_back(cell);
  }
  return row;
}

struct Words {
  std::vector<std::string> list;
  std::vector<std::wstring> wide;
  vl::ocr::OcrDictionary dictionary;
  std::vector<RaxOcrCell> row;  // a word of the list, two letters misread

  // Words are 5 to 14 capitals long (5 + rng() % 10), drawn until there are 20,000.
  Words() {
    std::mt19937 rng(20000);
    while (list.size() < 20000) {
      std::string w(5 + rng() % 10, 'A');
      for (char& c : w) c = static_cast<char>('A' + rng() % 26);
      list.push_back(w);
    }
    // Sorting and removing duplicates can leave slightly fewer than 20,000 words, so the list size
    // is not fixed at exactly that count.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // wide keeps the order of list, so an index found in wide names the same word in list.
    for (const std::string& w : list) wide.push_back(Utf8ToWide(w));
    dictionary.BuildFromWordList(list, L":#^");
    // Loops until a 12-letter word is drawn, so the list must hold at least one; with lengths
    // spread over 5 to 14 about a tenth do.
    std::string target;
    do target = list[rng() % list.size()];
    while (target.size() != 12);
    std::vector<std::string> cells;
    // Each cell offers the true letter plus two other distinct letters.
    for (size_t i = 0; i < target.size(); ++i) {
      // Three distinct letters, the word's own first but in two cells.
      std::string letters(1, target[i]);
      while (letters.size() < 3) {
        const char c = static_cast<char>('A' + rng() % 26);
        if (letters.find(c) == std::string::npos) letters.push_back(c);
      }
      // In cells 4 and 9 the true letter moves to second place, so a wrong letter leads at 0.7 and
      // the true one follows at 0.2. For example "KQB" becomes "QKB".
      if (i == 4 || i == 9) std::swap(letters[0], letters[1]);
      cells.push_back(letters);
    }
    row = MakeRow(cells, {0.7, 0.2, 0.1});
  }
};

// The static is built on the first call, before any timed loop, and is shared by both dictionary
// benchmarks.
const Words& GetWords() {
  static const Words words;
  return words;
}

// All four penalties are 1, as are the last four arguments to CorrectString, so the two benchmarks
// weigh edits alike.
const zv_test::EditPenalties kPenalties{1, 1, 1, 1};

void BM_CorrectString(benchmark::State& state) {
  const Words& w = GetWords();
  const int max_states = static_cast<int>(state.range(0));
  std::vector<std::string> found;
  std::vector<double> costs;
  for (auto _ : state) {
    w.dictionary.CorrectString(found, costs, w.row, 1, 3.0, 0, max_states, 1, 1, 1, 1);
    benchmark::DoNotOptimize(costs.data());
  }
  // The label shows the best word and its cost from the last iteration, so the three max_states
  // caps can be checked for the same answer.
  state.SetLabel(found.empty() ? "none" : found[0] + " " + std::to_string(costs[0]));
}
BENCHMARK(BM_CorrectString)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_EditCostOfEveryWord(benchmark::State& state) {
  const Words& w = GetWords();
  double best = 0;
  size_t at = 0;
  for (auto _ : state) {
    // Reset on each pass so that any real cost beats it. The strict < keeps the first of equal
    // costs, which is the alphabetically first word since list is sorted.
    best = 1e300;
    for (size_t i = 0; i < w.wide.size(); ++i) {
      const double cost = zv_test::WeightedEditCost(w.row, w.wide[i], kPenalties);
      if (cost < best) {
        best = cost;
        at = i;
      }
    }
    benchmark::DoNotOptimize(best);
  }
  state.SetLabel(w.list[at] + " " + std::to_string(best));
}
BENCHMARK(BM_EditCostOfEveryWord)->Unit(benchmark::kMicrosecond);

// Returns false for every reading offered, so no reading is ever accepted and each call does all
// of its work.
bool RejectAll(const uint16_t*, int, void*) { return false; }

void BM_RunWrdgenRejectAll(benchmark::State& state) {
  // Nine cells of four variants give 4^9 = 262,144 possible readings, far more than a thousand.
  // The static row is built once and reused.
  static const std::vector<RaxOcrCell> row =
      MakeRow(std::vector<std::string>(9, "ABCD"), {0.6, 0.25, 0.1, 0.05});
  // A single results pointer, aimed at an int buffer with one slot per cell.
  std::vector<int> result(row.size());
  int* results[] = {result.data()};
  for (auto _ : state) {
    const int found = vl::ocr::RunWrdgen(row.data(), RejectAll, results,
                                         static_cast<int>(row.size()), 1, 1000, nullptr, nullptr);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RunWrdgenRejectAll)->Unit(benchmark::kMicrosecond);

}  // namespace
