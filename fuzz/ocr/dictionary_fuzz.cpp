// Arbitrary text as dictionary text, for one dictionary and for a set; what
// loads is looked up and searched with a fixed row. The same text split into
// words is built into a dictionary, and every word built must then be found
// with weight 0, also after reloading the built text. A status is an
// expected outcome, as is utfcpp's exception for text that is not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <utf8cpp/utf8.h>

#include "charrec/rax_ocr_cell.h"
#include "foundation/text_encoding.h"
#include "ocr/ocr_dictionary.h"

namespace {

// A row of three cells over A-Z and two Cyrillic letters, made once and
// kept for the whole run.
std::vector<RaxOcrCell>& Row() {
  static std::vector<RaxOcrCell>* row = [] {
    const std::vector<std::vector<RaxOcrCellVariant>> cells = {
        {{'A', 0.7}, {'B', 0.2}, {0x0415, 0.1}},
        {{'N', 0.5}, {'M', 0.4}, {'N', 0.1}},
        {{0x0401, 0.6}, {'A', 0.3}, {'#', 0.1}}};
    std::vector<RaxOcrCell> made;
    for (const auto& variants : cells) {
      RaxOcrCell cell{nullptr, 0};
      if (AllocRaxOcrCell(&cell, static_cast<int32_t>(variants.size())) != NO_ERRORS) abort();
      for (size_t j = 0; j < variants.size(); ++j) cell.variants[j] = variants[j];
      made.push_back(cell);
    }
    return new std::vector<RaxOcrCell>(std::move(made));
  }();
  return *row;
}

void Exercise(const vl::ocr::OcrDictionary& d) {
  for (const char* word : {"A", "AN", "ANA", "", "#", "0"}) {
    d.GetWordWeight(word);
    d.ContainsWord(Utf8ToWide(word));
  }
  std::vector<std::string> words;
  std::vector<double> costs;
  if (d.CorrectString(words, costs, Row(), 5, 3.0, -1, 300, 1, 0.5, 1, 0.5) != NO_ERRORS) abort();
  if (words.size() != costs.size() || words.size() > 5) abort();
  for (size_t i = 1; i < costs.size(); ++i)
    if (costs[i] < costs[i - 1]) abort();
  if (d.FindNearestWords(words, Row(), 5, 1e-4, 1e-6) != NO_ERRORS) abort();
  for (const std::string& w : words)
    if (w.size() != Row().size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    vl::ocr::OcrDictionary d;
    if (d.LoadInline(text) == NO_ERRORS) Exercise(d);
  } catch (const utf8::exception&) {
  }
  try {
    vl::ocr::OcrDictionarySet set;
    if (set.Load(text) == NO_ERRORS) {
      for (const vl::ocr::OcrDictionary& d : set.Dictionaries()) Exercise(d);
      set.GetMaxWordWeight("AN");
    }
  } catch (const utf8::exception&) {
  }

  std::vector<std::string> words(1);
  for (char c : text) {
    if (c == '\n')
      words.emplace_back();
    else
      words.back().push_back(c);
  }
  vl::ocr::OcrDictionary built;
  try {
    if (built.BuildFromWordList(words, L":#^") != NO_ERRORS) return 0;
  } catch (const utf8::exception&) {
    return 0;  // a word that is not UTF-8
  }
  for (const std::string& w : words) {
    if (w.empty()) continue;
    if (built.GetWordWeight(w) != 0 || !built.ContainsWord(Utf8ToWide(w))) abort();
  }
  try {
    Exercise(built);
    // A label split inside a surrogate pair has no UTF-8 form; anything else
    // must read back as it was built.
    vl::ocr::OcrDictionary reloaded;
    const std::vector<uint16_t> units(built.Text().begin(), built.Text().end());
    if (reloaded.LoadInline(Utf16ToUtf8(units)) != NO_ERRORS) abort();
    for (const std::string& w : words)
      if (!w.empty() && reloaded.GetWordWeight(w) != 0) abort();
  } catch (const utf8::exception&) {
  }
  return 0;
}
