/*
 * Supplies the helpers that the wrdgen correctors share: the MRZ check digit, the current UTC
 * year, display strings, rejection and confidence entries, and the word lists that some correctors
 * match against. Each corrector builds a row and gets a WrdgenReading from the variant search. It
 * then calls either AddRejectionEntry, or ApplyReading followed, for most of them, by a helper
 * that writes a "formatted_" field. A cell counts as a filler when its best variant is '<'.
 */
#include "mrz/detail/wrdgen_frame.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "foundation/text_encoding.h"
#include "mrz/mrz_formats.h"
#include "mrz/mrz_postprocessor_helpers.h"
#include "mrz/wrdgen_correctors.h"

namespace zorvekmrz {

namespace {

const uint16_t kFiller = '<';

bool IsFillerCell(const vl::ocr::OcrCell& cell) {
  // A cell with no variants is never a filler, so trimming keeps it and display strings include
  // it.
  return !cell.variants.empty() && vl::ocr::BestVariant(cell).code == kFiller;
}

std::vector<std::wstring> ReadList(const vl::utils::FilePath& folder, const std::string& path) {
  std::vector<std::wstring> list;
  ReadWideLines(list, JoinFilePath(folder, path));
  return list;
}

bool ListMatches(const std::vector<std::wstring>& list, const uint16_t* codes, int n) {
  const size_t length = static_cast<size_t>(n);
  for (const std::wstring& entry : list) {
    // An entry shorter than the candidate is skipped. Otherwise only the entry's first n
    // characters are compared, so a candidate matches any entry that begins with it.
    if (entry.size() < length) continue;
    bool equal = true;
    for (size_t i = 0; i < length && equal; ++i)
      equal = static_cast<uint16_t>(entry[i]) == codes[i];
    if (equal) return true;
  }
  return false;
}

}  // namespace

int SystemUtcYear() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r gives the calendar year in UTC, so the result does not depend on the local time zone.
  gmtime_r(&now, &utc);
  return utc.tm_year + 1900;
}

uint16_t ComputeMrzCheckDigit(const uint16_t* codes, size_t n) {
  static const int kWeights[3] = {7, 3, 1};
  int sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int value = MrzCharValue(codes[i]);
    // Any character without an MRZ value ends the computation with kNoMrzCheckDigit.
    if (value < 0) return kNoMrzCheckDigit;
    // The sum is reduced modulo 10 at each step. Example: values 1, 2, 3 with weights 7, 3, 1 give
    // 7 + 6 + 3 = 16, so the check digit is '6'.
    sum = (sum + value * kWeights[i % 3]) % 10;
  }
  return static_cast<uint16_t>('0' + sum);
}

bool MrzShapeTwins(uint16_t a, uint16_t b) {
  static constexpr uint16_t kTwins[][2] = {{'O', '0'}, {'D', '0'}, {'Q', '0'}, {'I', '1'},
                                            {'Z', '2'}, {'S', '5'}, {'G', '6'}, {'B', '8'}};
  // Pairs match in either order, so ('0', 'O') and ('O', '0') are both twins, and '0' has three
  // twins.
  for (const auto& twins : kTwins)
    if ((a == twins[0] && b == twins[1]) || (a == twins[1] && b == twins[0])) return true;
  return false;
}

vl::ocr::OcrString MakeMrzDisplayString(const vl::ocr::OcrString& text) {
  const std::vector<vl::ocr::OcrCell>& cells = text.cells;
  size_t begin = 0;
  size_t end = cells.size();
  while (begin < end && IsFillerCell(cells[begin])) ++begin;
  while (end > begin && IsFillerCell(cells[end - 1])) --end;
  vl::ocr::OcrString display;
  // Each inner filler cell becomes its own space, so "AB<<CD<" displays as "AB  CD" with two
  // spaces, and the leading and trailing fillers are dropped.
  for (size_t i = begin; i < end; ++i) {
    if (IsFillerCell(cells[i]))
      display.push_back(detail::SeparatorCell(' '));
    else
      display.push_back(cells[i]);
  }
  return display;
}

namespace detail {

const char kPostprocessorFamily[] = "Postprocessor";

std::string FieldText(const vl::ocr::OcrString& text) {
  const std::vector<uint16_t> codes = text.ToUtf16();
  // If the codes do not convert to UTF-8, the text falls back to one character per code, with '?'
  // for anything outside ASCII.
  try {
    return Utf16ToUtf8(codes);
  } catch (const std::exception&) {
    std::string ascii;
    for (const uint16_t c : codes) ascii += c < 0x80 ? static_cast<char>(c) : '?';
    return ascii;
  }
}

vl::ocr::OcrCell SeparatorCell(uint16_t code) {
  return vl::ocr::OcrCell(vl::rect2<int>(0, 0, 0, 0), vl::ocr::OcrCellVariant{code, 1.0, 0.0});
}

void AddRejectionEntry(vl::ocr::ConfidenceInfo& info, const std::string& type) {
  info.AddEntry(vl::ocr::ConfidenceEntry(kPostprocessorFamily, type, 0.0, 0.0));
}

void AddRejectionEntry(const std::vector<vl::ocr::OcrField*>& fields, const std::string& type) {
  for (vl::ocr::OcrField* field : fields) AddRejectionEntry(field->GetConfidenceInfo(), type);
}

void ApplyReading(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info,
                  const WrdgenReading& reading, double weight, const std::string& type) {
  // The chosen variant indices are read through a raw pointer, so reading.choice must cover every
  // cell of text.
  const double x = ApplyVariantChoice(text, reading.choice.data(), weight);
  AddScaledConfidenceEntry(info, x, kPostprocessorFamily, type);
}

void ApplyReading(const std::vector<vl::ocr::OcrField*>& fields, const vl::ocr::OcrString& row,
                  const WrdgenReading& reading, double weight, const std::string& type) {
  const double x = ApplyVariantChoiceToFields(row, reading.choice, fields, weight);
  AddScaledConfidenceEntryToFields(fields, x, kPostprocessorFamily, type);
}

void StoreDisplayField(vl::ocr::OcrFieldCollection& fields, const std::string& name) {
  const vl::ocr::OcrField& field = fields.GetField(name);
  vl::ocr::OcrField display(MakeMrzDisplayString(field.GetOcrString()), field.GetConfidenceInfo());
  // The "formatted_" field is replaced if it exists and created empty first if it does not.
  fields.GetField("formatted_" + name) = std::move(display);
}

WordLists::WordLists(const vl::yajl::Node& settings, const vl::utils::FilePath& folder) {
  main = ReadList(folder, settings["main_list_path"].GetString());
  rare = ReadList(folder, settings["rare_list_path"].GetString());
  if (settings["use_additional_lists"].GetInt() != 0) {
    const vl::yajl::Node lists = settings["additional_lists"];
    std::vector<std::string> keys;
    lists.GetKeys(keys);  // refuses anything but an object
    // By position, not by name: a repeated member name still names its own list.
    for (int i = 0; i < static_cast<int>(keys.size()); ++i)
      additional.push_back(ReadList(folder, lists[i].GetString()));
  }
}

bool WordLists::Matches(const uint16_t* codes, int n) const {
  // The main list is tried first, then each additional list in order. The first match ends the
  // search.
  if (ListMatches(main, codes, n)) return true;
  for (const std::vector<std::wstring>& list : additional)
    if (ListMatches(list, codes, n)) return true;
  return false;
}

}  // namespace detail
}  // namespace zorvekmrz
