/*
 * Implements the shared steps of the word-generator correctors. These are running the generator
 * over a sorted row, rejecting a failed run, writing an accepted choice back into one field or a
 * row of fields, and recording the outcome as scaled confidence entries. RunWrdgenOverRow's choice
 * indexes a best-first sorted copy, while ApplyVariantChoice reads indices against the cells as
 * they stand. The two therefore agree only for cells already sorted best first.
 */
#include "mrz/mrz_postprocessor_helpers.h"

#include <cstdint>
#include <stdexcept>

#include "foundation/text_encoding.h"

namespace zorvekmrz {

double ApplyVariantChoice(vl::ocr::OcrString& text, const int* choice, double weight) {
  // Returning early avoids dividing by the cell count at the end; the flags and attributes are
  // still reset to match a text with no cells.
  if (text.cells.empty()) {
    text.flags.clear();
    text.attributes = 0;
    return 0.0;
  }
  double sum = 0.0;
  std::vector<vl::ocr::OcrCell> cells;
  cells.reserve(text.cells.size());
  for (size_t i = 0; i < text.cells.size(); ++i) {
    const vl::ocr::OcrCell& old = text.cells[i];
    vl::ocr::OcrCell cell;
    cell.rect = vl::rect2<int>(0, 0, 0, 0);
    cell.variants.reserve(old.variants.size());
    for (const vl::ocr::OcrCellVariant& v : old.variants)
      cell.variants.push_back(vl::ocr::OcrCellVariant{v.code, v.confidence * (1.0 - weight), 0.0});
    const size_t chosen = static_cast<size_t>(choice[i]);
    // Read from the old cell, so the returned mean reports confidence before the rewrite.
    sum += old.variants[chosen].confidence;
    cell.variants[chosen].confidence += weight;
    cells.push_back(std::move(cell));
  }
  text.cells = std::move(cells);
  text.flags.assign(text.cells.size(), 0);
  text.attributes = 0;
  return sum / static_cast<double>(text.cells.size());
}

WrdgenReading RunWrdgenOverRow(const vl::ocr::OcrString& row, vl::ocr::WrdgenFilter rule,
                               void* user_data, int depth) {
  const vl::ocr::OcrString sorted = row.Sorted();
  WrdgenReading reading;
  // One index per cell of the sorted copy, all 0 until the generator writes its reading.
  reading.choice.assign(sorted.cells.size(), 0);
  // Freed on every way out, a rule that throws included.
  struct Cells {
    std::vector<RaxOcrCell> list;
    ~Cells() {
      for (const RaxOcrCell& cell : list) FreeRaxOcrCell(&cell);
    }
  } cells{sorted.ToRaxOcrCells()};
  // The generator takes an array of result rows. Only one row is asked for, and it points into
  // reading.choice.
  int* results[1] = {reading.choice.data()};
  reading.status =
      vl::ocr::RunWrdgen(cells.list.data(), rule, results, static_cast<int>(cells.list.size()), 1,
                         depth, user_data, nullptr);
  // The sum is only gathered for an accepted reading, whose choice indexes the sorted cells.
  if (reading.Accepted())
    for (size_t i = 0; i < sorted.cells.size(); ++i)
      reading.chosen_sum +=
          sorted.cells[i].variants[static_cast<size_t>(reading.choice[i])].confidence;
  return reading;
}

void ThrowIfWrdgenFailed(const WrdgenReading& reading) {
  if (reading.status < 0) throw std::runtime_error("Failed to execute Wrdgen algorithm");
}

double ApplyVariantChoiceToFields(const vl::ocr::OcrString& joined, const std::vector<int>& choice,
                                  const std::vector<vl::ocr::OcrField*>& fields, double weight) {
  size_t needed = 0;
  for (const vl::ocr::OcrField* field : fields) needed += field->GetOcrString().cells.size();
  // Checked before any field is touched, so a short choice changes nothing.
  if (choice.size() < needed)
    throw std::invalid_argument("Variant choice is shorter than the fields it rewrites.");
  double sum = 0.0;
  size_t offset = 0;
  for (vl::ocr::OcrField* field : fields) {
    const size_t n = field->GetOcrString().cells.size();
    // Each mean times its cell count gives back that field's sum. Example: fields of 2 and 3 cells
    // with means 0.5 and 0.8 give 1.0 + 2.4 = 3.4, which over a 5-cell joined row is 0.68.
    sum += ApplyVariantChoice(field->GetOcrString(), choice.data() + offset, weight) *
           static_cast<double>(n);
    offset += n;
  }
  if (joined.cells.empty()) return 0.0;
  return sum / static_cast<double>(joined.cells.size());
}

void AddScaledConfidenceEntry(vl::ocr::ConfidenceInfo& info, double value,
                              const std::string& family, const std::string& type) {
  // The current confidence is read while the entry is built, before it is added. Example: a value
  // of 0.5 on a confidence of 0.8 records 0.4.
  info.AddEntry(vl::ocr::ConfidenceEntry(family, type, value, info.GetConfidence() * value));
}

void AddScaledConfidenceEntryToFields(const std::vector<vl::ocr::OcrField*>& fields, double value,
                                      const std::string& family, const std::string& type) {
  for (vl::ocr::OcrField* field : fields)
    AddScaledConfidenceEntry(field->GetConfidenceInfo(), value, family, type);
}

bool ContainsChar(const std::wstring& text, wchar_t c) {
  for (const wchar_t t : text)
    if (static_cast<uint16_t>(t) == static_cast<uint16_t>(c)) return true;
  return false;
}

void ReadWideLines(std::vector<std::wstring>& lines, const vl::utils::FilePath& file) {
  lines.clear();
  const std::string text = file.GetTextFileContent();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(Utf8ToWide(text.substr(start, end - start)));
    // Skips the line feed. After a final line feed, start equals the size, so the loop ends
    // without adding an empty entry.
    start = end + 1;
  }
}

}  // namespace zorvekmrz
