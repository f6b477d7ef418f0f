// What the document recogniser's field post-processors share.
//
// Each post-processor corrects and checks the recognised text of one field,
// or of a group of fields, and records its verdict in the field's confidence
// history and acceptance bit (bit 0 of OcrString::attributes). All of them
// are vl::ocr::Postprocessor classes, registered in the "Postprocessor"
// registry from their own .cpp files and created by type name
// (vl::ocr::CreatePostprocessor). A configured object keeps no state between
// calls.
//
// Conventions of the family:
// - An accepting verdict appends ("Postprocessor", type, 1.0, current
//   confidence); a rejecting one ("Postprocessor", type, 0.0, 0.0).
// - A text rebuilt from a candidate chosen by the word-candidate generator
//   has attribute word 0 (its acceptance is cleared), flag bytes 0, cells
//   with rectangle 0 and second scores 0; every variant keeps (1 - w) of its
//   confidence and the chosen one gets w added, without re-sorting.
// - Inserted separator cells hold one variant (code, 1.0, 0.0), rectangle 0.
// - "First variant" means the first variant as stored. A cell without
//   variants is never read: it is no digit, no separator and no letter.
//
// Classes whose logic works on a whole field collection get their string
// form from OneFieldPostprocessor: the text and its history are wrapped into
// a collection of one field under the class's field name, the collection
// form runs, and that field is copied back; fields it added are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "mrz/mrz_postprocessor_helpers.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"
#include "ocr/wrdgen.h"

namespace zorvek_internal {

// A calendar date; dates order by year, then month, then day.
struct DayMonthYear {
  int32_t day = 0;
  int32_t month = 0;
  int32_t year = 0;
};

bool operator==(const DayMonthYear& a, const DayMonthYear& b);
bool operator!=(const DayMonthYear& a, const DayMonthYear& b);
bool operator<(const DayMonthYear& a, const DayMonthYear& b);
bool operator>(const DayMonthYear& a, const DayMonthYear& b);
bool operator<=(const DayMonthYear& a, const DayMonthYear& b);
bool operator>=(const DayMonthYear& a, const DayMonthYear& b);

// Today's date in local time, from the process-wide calendar clock
// (vl::utils::Today): the post-processors that judge dates read it here, so
// a test or a host that fixes the clock fixes their verdicts.
DayMonthYear Today();
// Installs a provider of today's date in the process-wide calendar clock; an
// empty function restores the system clock. Set it before the components
// that read it are created or called, not while another thread reads it.
void SetTodayProvider(std::function<DayMonthYear()> provider);

// True for a Gregorian date: 1 <= month <= 12 and 1 <= day <= the month's
// length (February 29 days in years divisible by 400, or by 4 and not 100).
bool IsValidDate(const DayMonthYear& date);

// The family's verdicts, appended to the history.
void AddAcceptedEntry(vl::ocr::ConfidenceInfo& info, const std::string& type);
void AddRejectedEntry(vl::ocr::ConfidenceInfo& info, const std::string& type);

// A separator cell: rectangle 0 and the single variant (code, 1.0, 0.0).
vl::ocr::OcrCell SeparatorCell(uint16_t code);

// The cells of the text with a separator cell inserted before each given
// cell index (ascending; an index equal to the cell count appends), with
// flag bytes 0 and attribute word 0.
struct SeparatorAt {
  size_t before;
  uint16_t code;
};
vl::ocr::OcrString WithSeparators(const vl::ocr::OcrString& text,
                                  std::initializer_list<SeparatorAt> separators);

// Tests on a cell's first stored variant; false for a cell without variants.
bool FirstVariantIs(const vl::ocr::OcrCell& cell, uint16_t code);
bool FirstVariantIsDigit(const vl::ocr::OcrCell& cell);
// Exactly one variant, and it is the code (a "certain" character).
bool IsCertain(const vl::ocr::OcrCell& cell, uint16_t code);

inline bool IsDigitCode(uint16_t code) { return code >= '0' && code <= '9'; }

// The family's candidate search: the generator runs over a best-first
// sorted copy of the row (stable, so the choice indexes the row itself when
// its cells are already sorted) wanting one candidate, with the filter, its
// context and the depth, and its recognition cells are freed on every path.
// A negative generator result throws std::runtime_error
// error_prefix + "Wrdgen error: [" + result + "]". A cell without variants
// throws std::runtime_error "Cannot allocate RaxOcrCell" before any search.
zorvekmrz::WrdgenReading SearchCandidate(const vl::ocr::OcrString& row,
                                         vl::ocr::WrdgenFilter filter, void* context, int depth,
                                         const std::string& error_prefix = "");

// Rewrites the text with the accepted candidate and the substitution weight
// (see the conventions above). The reading must be accepted and index row
// cells of the same count as the text.
void RewriteWithCandidate(vl::ocr::OcrString& text, const zorvekmrz::WrdgenReading& reading,
                          double substitution_weight);

// Base of the classes whose logic lives in their collection form: the string
// form is the one-field wrapper under FieldName().
class OneFieldPostprocessor : public vl::ocr::Postprocessor {
 public:
  using vl::ocr::Postprocessor::Postprocess;
  void Postprocess(vl::ocr::OcrString& text, vl::ocr::ConfidenceInfo& info) override;

 protected:
  // The name the wrapped field gets.
  virtual std::string FieldName() const = 0;
};

}  // namespace zorvek_internal
