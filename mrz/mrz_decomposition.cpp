/*
 * Splits recognised MRZ lines into named fields and joins fields back into lines, both driven by
 * the type's layout strings in MrzLayouts, one string per line. A layout is read as runs of one
 * repeated field code: RunEnd finds where a run stops, and each per-line walker handles one run
 * and returns the next run's start until kMrzLineEnd. Decomposition clears the collection only
 * after the type and line count pass, fills it run by run and adds "mrz_type"; composition looks
 * each run's field up by name and appends its cells and flags.
 */
#include "mrz/mrz_decomposition.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/text_encoding.h"
#include "mrz/mrz_formats.h"

namespace zorvekmrz {

namespace {

const std::vector<std::string>& FindLayout(const std::string& type) {
  const auto it = MrzLayouts.find(type);
  if (it == MrzLayouts.end()) throw std::invalid_argument("Bad mrz type: " + type + ".");
  return it->second;
}

// The end of the run that begins at start (checked by the caller).
size_t RunEnd(const std::string& layout, size_t start) {
  // The first position past start holding another code; e.g. layout "AAABB" with start 0 gives 3,
  // and start 3 finds none and gives the layout's size, 5.
  const size_t end = layout.find_first_not_of(layout[start], start);
  return end == std::string::npos ? layout.size() : end;
}

void CheckStart(const std::string& layout, size_t start) {
  // No run begins at the end of the layout or beyond it.
  if (start >= layout.size()) throw std::invalid_argument("Bad position index.");
}

const std::string& FieldName(char code) {
  // Every code of the layouts is a key; at() guards the tables' invariant.
  return MrzFieldNames.at(code);
}

const char kDecomposer[] = "decomposer";
const char kDefault[] = "default";

}  // namespace

// Takes the string by value; e.g. cells with best confidences 0.8 and one without variants give
// (0.8 + 1.0) / 2 = 0.9.
double MeanBestConfidence(vl::ocr::OcrString text) {
  if (text.cells.empty()) return 0.0;
  double sum = 0.0;
  for (const vl::ocr::OcrCell& cell : text.cells) {
    if (cell.variants.empty()) {
      sum += 1.0;
      continue;
    }
    double best = cell.variants.front().confidence;
    for (const vl::ocr::OcrCellVariant& v : cell.variants)
      if (v.confidence > best) best = v.confidence;
    sum += best;
  }
  return sum / static_cast<double>(text.cells.size());
}

size_t DecomposeMrzLine(std::map<std::string, vl::ocr::OcrField>& fields,
                        const vl::ocr::OcrString& line, const std::string& layout, size_t start) {
  // The start is checked before the line's length, so a bad start throws first.
  CheckStart(layout, start);
  const size_t end = RunEnd(layout, start);
  if (line.cells.size() != layout.size()) throw std::invalid_argument("Wrong length of mrz line.");
  // A run that reaches the end of the layout is cut to the end of the line.
  const vl::ocr::OcrString cut = line.Substr(
      static_cast<unsigned>(start), end == layout.size() ? 0u : static_cast<unsigned>(end - start));
  const double x = MeanBestConfidence(cut);
  // A code that forms several runs in one layout keeps only its last run's field, since this
  // assignment replaces the earlier one.
  fields[FieldName(layout[start])] = vl::ocr::OcrField(
      cut, vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry(kDecomposer, kDefault, x, x)));
  return end == layout.size() ? kMrzLineEnd : end;
}

void DecomposeMrzLines(vl::ocr::OcrFieldCollection& fields,
                       const std::vector<vl::ocr::OcrString>& lines, const std::string& type) {
  const std::vector<std::string>& layouts = FindLayout(type);
  if (lines.size() != layouts.size()) throw std::invalid_argument("Wrong number of mrz lines.");
  std::map<std::string, vl::ocr::OcrField>& map = fields.GetFields();
  map.clear();
  // Each line is walked from 0, every walker's return feeding the next call until kMrzLineEnd; a
  // run ending inside the layout returns its end, which begins the next run.
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t start = 0; start != kMrzLineEnd;)
      start = DecomposeMrzLine(map, lines[i], layouts[i], start);

  vl::ocr::OcrString type_text;
  // Each wide unit of the type becomes one cell, narrowed to 16 bits.
  for (const wchar_t unit : Utf8ToWide(type))
    type_text.push_back(
        vl::ocr::OcrCell(vl::rect2<int>(0, 0, 0, 0),
                         vl::ocr::OcrCellVariant{static_cast<uint16_t>(unit), 1.0, 0.0}));
  map["mrz_type"] = vl::ocr::OcrField(type_text, vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry(
                                                     kDecomposer, kDefault, 1.0, 1.0)));
}

size_t ComposeMrzLine(vl::ocr::OcrString& line, const std::string& layout,
                      const vl::ocr::OcrFieldCollection& fields, size_t start) {
  CheckStart(layout, start);
  const size_t end = RunEnd(layout, start);
  const std::string& name = FieldName(layout[start]);
  const auto it = fields.GetFields().find(name);
  if (it == fields.GetFields().end()) throw std::runtime_error("Field is missing: " + name + ".");
  const vl::ocr::OcrString& text = it->second.GetOcrString();
  if (text.cells.size() != end - start) throw std::runtime_error("Wrong field size: " + name + ".");
  // The cells with their own flag bytes: the round trip must keep them, and
  // OcrString's operator+= would write zeros.
  line.cells.insert(line.cells.end(), text.cells.begin(), text.cells.end());
  // Flags are copied only as far as there are cells and padded with zeros beyond; e.g. 3 cells
  // with 1 flag byte copy that byte and add two zeros, so flags stay as long as cells.
  const size_t kept = std::min(text.flags.size(), text.cells.size());
  line.flags.insert(line.flags.end(), text.flags.begin(), text.flags.begin() + kept);
  line.flags.resize(line.flags.size() + text.cells.size() - kept, 0);
  return end == layout.size() ? kMrzLineEnd : end;
}

void ComposeMrzLines(std::vector<vl::ocr::OcrString>& lines,
                     const vl::ocr::OcrFieldCollection& fields, const std::string& type) {
  const std::vector<std::string>& layouts = FindLayout(type);
  lines.resize(layouts.size());
  for (size_t i = 0; i < layouts.size(); ++i) {
    // Each line is emptied first so that a reused vector's old cells are not appended to.
    lines[i] = vl::ocr::OcrString();
    lines[i].cells.reserve(layouts[i].size());
    lines[i].flags.reserve(layouts[i].size());
    for (size_t start = 0; start != kMrzLineEnd;)
      start = ComposeMrzLine(lines[i], layouts[i], fields, start);
  }
}

}  // namespace zorvekmrz
