// How the snapshot pipeline judges a cut MRZ and builds its result record:
// the per-character focus measure and the snapshot's focus score, the
// rectangle and result-field sanity checks, the field acceptance thresholds,
// the YYMMDD date parse with its century pivot, the filling of
// MrzInternalResult from the MRZ fields, and the conversions between the
// character recogniser's cells and OCR strings.
//
// Nothing here keeps state. The checks return a verdict instead of failing;
// the focus functions return RaxErr codes; the result building reports no
// errors of its own (missing fields are skipped).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "foundation/geo/geometry.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "mrz/engine/engine_settings.h"
#include "mrz/engine/mrz_internal_result.h"
#include "mrz/engine/mrz_segmenter.h"
#include "mrz/wrdgen_correctors.h"
#include "ocr/ocr_types.h"

namespace MRZCORE {

// The focus measure of one character. Only `focus` is used by the engine.
struct CharFocusMeasure {
  int32_t contrast = 0;        // 0..255
  int32_t focus = 0;           // 0..255
  int32_t gradient_ratio = 0;  // 0..255
};

// The focus measure of one character rectangle of a one-channel 8-bit image,
// from quantiles of the intensity histogram and of four gradient histograms
// (horizontal, vertical and both diagonals). The rectangle is clipped so
// that every visited pixel has a right, a lower and a lower-right
// neighbour inside the image: W - x0 - 1 columns and H - y0 - 1 rows at most.
// Returns NO_ERRORS with `measure` written; BAD_ARGS for a null image or
// measure, more than one channel or another element type; INTERNAL_ERROR
// when the clipped rectangle holds no pixel, the image has no pixel buffer
// or the rectangle's intensities have no spread (contrast 0). `measure` is
// untouched on failure.
RaxErr ComputeCharFocus(const RaxImg* image, const vl::rect2<int>& rect, CharFocusMeasure* measure);

// The focus of every character rectangle of `segmentation` on the work image
// it was cut from, into `focus_values` (one list per line, one value per
// rectangle), and the snapshot's focus score: the smallest focus value that
// at least trunc(0.3 x characters) characters do not exceed (255 when none).
// Sets `segmentation.focus_score` to it, and `segmentation.ok` to false when
// it is below the rejection settings' "focus_threshold". Returns NO_ERRORS;
// BAD_ARGS for a null image or pixel buffer; the first failing code of
// ComputeCharFocus (then `focus_score` and `ok` keep their values and the
// focus values are partly written).
RaxErr ComputeFocusScore(const RaxImg* image, MrzSegmentationResult& segmentation,
                         std::vector<std::vector<int32_t>>& focus_values,
                         const EngineSettings& settings);

// The rectangle sanity check of a cut with layout `layout_index` of the
// segmentation settings. Fails when:
// - there are not 2 or 3 lines, or two line lengths differ by more than the
//   layout's "garbageTolerance";
// - the text rows of a rectangle of one line overlap (in both directions, by
//   more than 0) those of a rectangle of the next line, a rectangle's text
//   rows being all but the layout's cell margin (realHtCell less htChar
//   times img_zoom, half above, the rest below);
// - for two neighbouring lines, the distances between the top-left corners
//   of their k-th rectangles, scaled by the largest, do not lie on a straight
//   line in k: fewer than two pairs, or a root-mean-square deviation from
//   the least-squares line not strictly below "segm_dev_thresh" (all
//   distances 0 fail as well).
// A layout index outside the settings' layouts fails.
bool CheckMrzRectangles(const std::vector<std::vector<vl::rect2<int>>>& lines,
                        const EngineSettings& settings, uint32_t layout_index);

// True when more of the salient fields (document number, birth date, expiry
// date, document code, sex) are accepted than "salient_fields_threshold",
// the composite check digit did not fail (composite_cd_accepted), the fields
// no check digit covers leave no doubt (unchecked_fields_sure), each name
// field that holds characters is accepted, and so are the document number,
// the issuing state and the nationality when they hold characters.
bool CheckMrzResultFields(const MrzInternalResult& result, const EngineSettings& settings);

// The acceptance threshold of a field: its own entry, else "default", else
// 0.5. A field is accepted only above it, never at it.
double GetFieldRejectThreshold(const std::map<std::string, double>& thresholds,
                               const std::string& name);

// A text field from an MRZ field: text = `text` when not empty, else the
// field's string; confidence = the field's current confidence, accepted when
// strictly above `threshold`; the field's cells (twice) and `cd_string`'s
// cells (twice) as OcrStringToCells gives them; no flags.
MrzInternalField BuildMrzTextField(const vl::ocr::OcrField& field, double threshold,
                                   const std::string& text, const vl::ocr::OcrString& cd_string);

// A date field from a YYMMDD MRZ field. The century: with c = the clock's
// year mod 100 and a pivot of c (`birth_pivot`) or c + 20, YY below the
// pivot is 20YY, else 19YY. Six digits give the date (accepted when
// `check_confidence` is off, else when the confidence is strictly above
// `threshold`), with the field's and `cd_string`'s cells. Six characters
// that are not all digits give a cleared record. Any other length gives a
// cleared record when `check_confidence` is set, else the unknown date
// (-1 -1 -1), accepted, confidence 1.0, no cells. Months and days are not
// range-checked: the MRZ date correctors judged them already.
MrzInternalDateField ParseMrzDate(const vl::ocr::OcrField& field, bool birth_pivot,
                                  double threshold, const vl::ocr::OcrString& cd_string,
                                  bool check_confidence, const zorvekmrz::UtcYearClock& clock);

// Writes into `result` every field that `fields` (the MRZ processor's
// output for type `mrz_type`) supports, each with its threshold from the
// rejection settings; fields it does not support keep their content. Then
// refills the line texts and both line cell lists from `lines`, and sets the
// composite check digit's cell when "cd_composite" holds exactly one
// character, and its verdict: accepted when it agrees with the fields it
// covers and was read as it stands, else above the "composite_check_digit"
// threshold; 1 when the fields hold no such digit.
// Read as it stands: each character is the best reading of its cell in
// `read_lines` (the recogniser's lines before processing), or that
// reading's shape twin (O, D or Q for 0, I for 1, Z for 2, S for 5, G for 6,
// B for 8). A date read so, whose check digit was read so and holds, is
// accepted whatever its confidence. The document number is refused,
// whatever its confidence, when a corrector changed one of its characters
// other than by such a swap, or when a cell of it as read holds a runner-up
// at least half as sure as the best whose check-digit value is the best
// one's modulo ten (C and M, G and Q, 0 and K), or when its check digit
// cannot settle it: a corrector changed two or more of its cells; or it
// swapped one twin back where another twin swap, read at 0.1 or more and at
// least half as surely as the one put in, fits the digit as well; or two or
// more cells as read hold a reading at least half as sure as what stands,
// the layout letting it stand there, whose changes of the weighted sum
// cancel modulo ten. unchecked_fields_sure is 0
// when the type has no composite digit and its optional data, which no
// check digit of its own covers either, holds an O or a 0 read with the
// other among the cell's readings at a share of 0.01 or more, or when
// optional data that check digits do cover hold a character read no surer
// than "unchecked_optional_data" with one whose check-digit value is its own
// modulo ten among the readings at a share of 0.1 or more, or optional
// data under a digit of their own that digit cannot settle, as above.
// Whether the
// type has such digits is taken from its layout, not from `fields`, which
// can keep fields of a type the processor tried before. A name field is
// accepted only when, besides its own confidence, each of its letters was
// read above the "name_letter" threshold (the digit whose shape it shares
// counted in) and no cell of it as read holds another character at least
// half as sure as its best. A name its corrector left out (it could not read
// it as a name) stands as read, unaccepted, in second_name (a CNIS zone's
// given names in first_name), unless the read field holds only fillers. An
// issuing state or a nationality that fits no
// listed code stands as read, unaccepted; so does one the country corrector
// put in place of a letter read above "name_letter", other than its shape
// twin, or in place of a blank (three fillers), when what was read holds
// only letters and fillers (its display form: a blank's text is empty, its
// cells stay); read with another character, the corrected code stands,
// unaccepted.
// The document type name is that of the MRZ type ("MRP"
// "Passport", "M3Z" "Internal_Russian_Passport", "MRVA" "Visa_MRVA", "MRVB"
// "Visa_MRVB", "VISARUS" "Visa_RUS", "TD1" "Travel_Document1", "TD2"
// "Travel_Document2", "CNIS" "CNIS", any other "Unspecified"). For
// "VISARUS" the optional data 2 becomes invitation number + its check digit
// + visa number, at the lower of the two numbers' confidences. `clock`
// decides the century of two-digit years. The rules above that refuse or
// accept a field beyond its threshold are listed together in
// field_acceptance.cpp (kAcceptanceRules).
void BuildMrzInternalResult(MrzInternalResult& result, const vl::ocr::OcrFieldCollection& fields,
                            const std::vector<vl::ocr::OcrString>& lines,
                            const std::vector<vl::ocr::OcrString>& read_lines,
                            const std::string& mrz_type, const EngineSettings& settings,
                            const zorvekmrz::UtcYearClock& clock);

// One line of recogniser cells as an OCR string: per cell one character with
// flag byte 0, rectangle zero and the cell's variants in the cell's order
// (prefinal 0.0). A cell with a negative count, or entries but no array,
// leaves every character of the line without variants.
vl::ocr::OcrString CellsToOcrString(const std::vector<RaxOcrCell>& cells);
vl::ocr::OcrString CellsToOcrString(const OwnedRaxOcrCells& cells);

// One recogniser cell per character, variants stably sorted by descending
// confidence (prefinal dropped); a character without variants gives an empty
// cell. Throws std::runtime_error "Cannot allocate RaxOcrCell" when the
// recogniser's allocation fails.
OwnedRaxOcrCells OcrStringToCells(const vl::ocr::OcrString& line);

}  // namespace MRZCORE
