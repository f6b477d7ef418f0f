// Small operations the word-generator correctors of MRZ fields share:
// writing a chosen reading back into a field's variants, recording the
// correction in confidence histories, testing a character against a set and
// reading a word list.
#pragma once

#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"
#include "ocr/wrdgen.h"

namespace zorvekmrz {

// A post-processor that works on a whole collection only: its field and
// string slots leave their arguments as they are.
class CollectionPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  void Postprocess(vl::ocr::OcrField&) override {}
  void Postprocess(vl::ocr::OcrString&, vl::ocr::ConfidenceInfo&) override {}
  void Postprocess(vl::ocr::OcrString&) override {}
};

// Rewrites every cell of the text: variants keep their order and code, each
// confidence becomes (1 - weight) times its old value, the variant that
// choice[i] names (an index into cell i's variants as they stand) gets
// weight added; rectangles, second scores, flag bytes and attributes become
// 0. Returns the mean confidence the chosen variants had before, 0 for a
// text without cells. The caller gives one valid index per cell.
double ApplyVariantChoice(vl::ocr::OcrString& text, const int* choice, double weight);

// One generator run over a row.
struct WrdgenReading {
  int status = 0;           // RunWrdgen's result: 1 accepted, 0 none, negative failed
  std::vector<int> choice;  // per cell, the accepted variant in best-first order
  double chosen_sum = 0.0;  // the accepted variants' confidences, summed over the row
  bool Accepted() const { return status > 0; }
};

// Runs the generator over a best-first sorted copy of the row, wanting one
// reading, with the rule and its user data; depth readings rejected in a row
// end the search. The generator's cells are freed however it ends. A cell
// without variants throws std::runtime_error "Cannot allocate RaxOcrCell";
// a failing generator (an empty row among others) comes back as a negative
// status, for the caller to judge. The choice indexes the sorted order
// (stable), which is the row's own order when its cells are already sorted.
WrdgenReading RunWrdgenOverRow(const vl::ocr::OcrString& row, vl::ocr::WrdgenFilter rule,
                               void* user_data, int depth);

// std::runtime_error "Failed to execute Wrdgen algorithm" for a negative status.
void ThrowIfWrdgenFailed(const WrdgenReading& reading);

// ApplyVariantChoice on every field in turn, each taking the next indices of
// choice, one per cell. Returns the mean old confidence over all chosen
// variants: the sum over the fields divided by joined's cell count (the row
// the fields formed), 0 when joined has no cells. A choice with fewer indices
// than the fields have cells throws std::invalid_argument before any field
// is changed.
double ApplyVariantChoiceToFields(const vl::ocr::OcrString& joined, const std::vector<int>& choice,
                                  const std::vector<vl::ocr::OcrField*>& fields, double weight);

// Appends (family, type, value, current confidence x value) to the history.
void AddScaledConfidenceEntry(vl::ocr::ConfidenceInfo& info, double value,
                              const std::string& family, const std::string& type);
// The same on the history of every field, each scaled by its own confidence.
void AddScaledConfidenceEntryToFields(const std::vector<vl::ocr::OcrField*>& fields, double value,
                                      const std::string& family, const std::string& type);

// Whether some unit of the text equals c as a 16-bit value.
bool ContainsChar(const std::wstring& text, wchar_t c);

// Replaces lines with the lines of a UTF-8 text file read through the path's
// loader, one UTF-16 entry per line-feed-separated line in file order. A
// carriage return before a line feed stays in its entry; a final line feed
// adds no empty entry, an empty line inside the text gives one. The loader's
// and the UTF-8 converter's errors pass through, leaving lines empty or
// partly filled.
void ReadWideLines(std::vector<std::wstring>& lines, const vl::utils::FilePath& file);

}  // namespace zorvekmrz
