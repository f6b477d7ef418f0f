// What every word-generator corrector does around its own format rule:
// running the generator over a row of cells, writing an accepted reading
// into the fields and recording the verdict, rejecting, storing a display
// field, and the word lists of the list-based correctors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "mrz/mrz_postprocessor_helpers.h"
#include "ocr/ocr_types.h"
#include "ocr/wrdgen.h"

namespace zorvekmrz {
namespace detail {

// The family of every corrector's confidence entries.
extern const char kPostprocessorFamily[];

// The generator run and its failure check live with the other shared
// correction helpers; the correctors keep calling them by these names.
using zorvekmrz::RunWrdgenOverRow;
using zorvekmrz::ThrowIfWrdgenFailed;
using zorvekmrz::WrdgenReading;

// The rejection verdict (family, type, 0.0, 0.0): the confidence becomes 0.
void AddRejectionEntry(vl::ocr::ConfidenceInfo& info, const std::string& type);
void AddRejectionEntry(const std::vector<vl::ocr::OcrField*>& fields, const std::string& type);

// Writes an accepted reading into one string with the weight and appends
// (family, type, x, c x), x the chosen variants' mean confidence before.
void ApplyReading(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info,
                  const WrdgenReading& reading, double weight, const std::string& type);
// The same for fields whose cells formed the row, in row order; every field
// gets the entry with the mean over the whole row.
void ApplyReading(const std::vector<vl::ocr::OcrField*>& fields, const vl::ocr::OcrString& row,
                  const WrdgenReading& reading, double weight, const std::string& type);

// Stores MakeMrzDisplayString of the field with a copy of its history under
// "formatted_" + name, replacing a field of that name.
void StoreDisplayField(vl::ocr::OcrFieldCollection& fields, const std::string& name);

// The text of a field's best variants as UTF-8, for comparing with names
// and building messages; units that make no valid UTF-16 give '?' instead
// of an error.
std::string FieldText(const vl::ocr::OcrString& text);

// The cell a display form puts where a word break or separator goes:
// rect 0, one variant of the code at confidence 1.0.
vl::ocr::OcrCell SeparatorCell(uint16_t code);

// The main, rare and additional lists of the country and document-code
// correctors, read from their settings: "main_list_path", "rare_list_path",
// "use_additional_lists" (an int) and, when that is nonzero,
// "additional_lists" (an object whose member values are paths, in document
// order). Paths resolve against the folder. The rare list is kept but never
// consulted.
struct WordLists {
  WordLists() = default;
  WordLists(const vl::yajl::Node& settings, const vl::utils::FilePath& folder);

  // Whether the n codes equal the first n units of an entry of the main list
  // or of an additional list; shorter entries never match.
  bool Matches(const uint16_t* codes, int n) const;

  std::vector<std::wstring> main;
  std::vector<std::wstring> rare;
  std::vector<std::vector<std::wstring>> additional;
};

}  // namespace detail
}  // namespace zorvekmrz
