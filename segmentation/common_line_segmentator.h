// The "common" line segmentator: cuts a text line into character cells by
// column profiles and ink components, and reads the cells through its OCR
// engine. Every line gets up to three independent attempts, each with its
// own score, and the best one is kept:
//
//   main        split the text band at bright gaps (and, in a second pass,
//               by ink components and ink-depth valleys), correct the cuts,
//               fit the boxes to their ink and read the best grouping of the
//               boxes with the OCR engine;
//   mono        assume a fixed character pitch and place the cuts on the
//               brightest columns;
//   end-to-end  an embedded "endtoend" segmentator.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "segmentation/base_lines_finder.h"
#include "segmentation/end_to_end_line_segmentator.h"
#include "segmentation/line_cutting.h"
#include "segmentation/line_segmentator.h"
#include "segmentation/mono_cuts.h"
#include "segmentation/projection_provider.h"

namespace vl {
namespace linesgm {

// "field_type" codes: they select the special rules of the reading.
enum : int32_t {
  FIELD_TYPE_OTHER = 0,
  FIELD_TYPE_COMMON = 1,  // "common": the mono attempt may add a last cell
  FIELD_TYPE_GENDER = 2,  // "gender": one cell, no horizontal correction
  FIELD_TYPE_DIGITS = 3,  // "digits": read from the filtered image, narrow
                          // digits widened, only spaces inserted, eight digits
  FIELD_TYPE_NAME = 4,    // "name": wider width tolerance, sha and margins
};

// Width classes of a piece of the band.
enum : int32_t {
  WIDTH_NARROW = 1,
  WIDTH_NORMAL = 2,
  WIDTH_WIDE = 4,
  WIDTH_TOO_WIDE = 8,
};

// The settings of a common segmentator, with their defaults.
struct CommonLineSettings {
  // Smallest and largest character width, as fractions of the band height.
  std::array<double, 2> font_depth{{0.0, 0.0}};
  // [0] smallest gap that becomes a space, [1] largest gap joined in a
  // gender field, as fractions of the band height.
  std::array<double, 2> space_depth{{0.5, 2.0}};
  int32_t max_height = -1;  // handed to the base-line finder; -1: no bound
  int32_t min_height = -1;
  int32_t padding_x = 0;  // added left and right of every output cell
  int32_t padding_y = 0;  // added above and below
  std::array<double, 8> dot_parms{};   // bounds of the geometric dot test
  std::array<double, 5> dash_parms{};  // bounds of the geometric dash test
  bool morph_filter = true;            // MorphFilter the line first
  std::array<double, 2> saturate_bw{{0.025, 0.25}};  // its black and white shares
  std::set<uint16_t> descenders;  // UTF-16 units whose ink goes below the band
  std::set<uint16_t> ascenders;   // ... above it
  // Characters the segmentator may produce from geometry alone: space,
  // '.', '-', '"' and 'I' are the ones it tests for.
  std::set<uint16_t> non_ocr_characters;
  std::vector<std::string> line_templates;  // UTF-8; only byte lengths count
  bool serif = true;                        // kept, not used
  int32_t field_type = FIELD_TYPE_OTHER;
  bool try_mono = true;
  bool try_common = true;
  bool for_net = false;              // always run the second cutting pass
  bool disable_second_pass = false;  // never, unless for_net
  bool disable_final_stage = false;  // geometric placeholders instead of reading
  bool try_endtoend = false;         // needs "endtoend_segm"
};

// One node of the reading lattice: node k holds the last cell of the best
// reading of boxes 0 .. k - 1, the path's score and the node it continues
// (-1: none, the node before).
struct LatticeNode {
  vl::rect2<int> rect;
  std::vector<vl::ocr::OcrCellVariant> variants;
  double score = 0.0;
  int32_t previous = -1;
};

// What every attempt of one line shares: the Otsu level of the working
// image (0 unless the projection provider is "otsu"; only the mono attempt
// reads it) and the text band.
struct LineBand {
  int32_t threshold = 0;
  BaseLines band;
};

// Settings (all optional; keys read in this order):
//   "font_depth", "space_depth"     [2 numbers]
//   "max_height", "min_height", "padding_x", "padding_y"   int
//   "dot_parms" [8 numbers], "dash_parms" [5 numbers]
//   "morph_filter"                  bool
//   "saturate_bw"                   [2 numbers]
//   "descenders", "ascenders", "non_ocr_characters"   string (UTF-8)
//   "line_templates"                [strings]
//   "serif"                         bool
//   "ocr_engine", "base_lines_finder", "projection_provider"
//                                   {"type", "settings"}; defaults: no
//                                   engine, a "common" finder, "otsu"
//   "field_type"                    "common", "gender", "digits", "name"
//                                   (exactly; other text: none)
//   "try_mono", "try_common", "for_net", "disable_second_pass",
//   "disable_final_stage", "try_endtoend"   bool
//   "endtoend_segm"                 {"settings": {...}}, read only with
//                                   "try_endtoend" true
// Number lists of another length or form, and integers, booleans, strings
// and template lists of another JSON type are skipped silently; a list of
// the right length with an element that is not a number, a template that is
// not a string, and "field_type" or a flag of the wrong type throw the
// configuration node's std::invalid_argument. A "font_depth" element outside
// [0, 64] throws std::invalid_argument "invalid font_depth: <value>", and
// the settings stay as they were. "try_endtoend" without
// "endtoend_segm"."settings" throws std::runtime_error "failed to load
// endtoend_line_segmentator config". Component errors pass through.
class CommonLineSegmentator : public LineSegmentator {
 public:
  // The registry's prototype: default settings, a "common" finder, no
  // engine, no provider, no end-to-end segmentator.
  CommonLineSegmentator();
  CommonLineSegmentator(const vl::yajl::Node& settings, const vl::utils::FilePath& base);
  // From a JSON file holding the settings object; names resolve next to it.
  explicit CommonLineSegmentator(const vl::utils::FilePath& settings_file);
  ~CommonLineSegmentator() override;

  std::string Type() const override { return "common"; }
  int Process(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo& confidence,
              const RaxImg* line_image, int* height_bounds) const override;
  std::unique_ptr<LineSegmentator> Create(const vl::yajl::Node& settings,
                                          const vl::utils::FilePath& base) const override;
  std::unique_ptr<LineSegmentator> Create(
      const vl::utils::FilePath& settings_file) const override;

  // Back to the defaults: no engine, a new default "common" finder; the
  // provider and the end-to-end segmentator stay.
  void ResetSettings();
  // Reads the settings (see above) over the current ones.
  void Configure(const vl::yajl::Node& settings, const vl::utils::FilePath& base);

  const CommonLineSettings& settings() const { return settings_; }
  const vl::ocr::OcrEngine* ocr_engine() const { return ocr_engine_.get(); }
  const BaseLinesFinder* base_lines_finder() const { return base_lines_finder_.get(); }
  const ImageProjectionProvider* projection_provider() const {
    return projection_provider_.get();
  }
  const EndToEndLineSegmentator* endtoend_segmentator() const { return endtoend_.get(); }

  // ---- cutting (band: the text rows of the working image, H its height) ----

  // The width class of a piece `width` columns wide in a band H rows high,
  // with f0, f1 = "font_depth" and k = 1.7 for names, else 1.5: narrow when
  // f0 H > width, else too wide when width > k f1 H, else wide when
  // width > f1 H, else normal.
  int32_t GetWidthClass(int width, int H) const;

  // The first pass: `segments` becomes SplitAtGaps of the whole band width.
  void SplitByColumnMinima(std::vector<CutSegment>& segments, const RaxImg* band,
                           int threshold) const;
  // Splits a segment at its bright column gaps: within its inner columns
  // (a margin of trunc(0.1 H) on each side) the brightest column minimum c
  // must be above 60 and less than 90 below the threshold; the runs of
  // columns at or below min(threshold, c) - 1 become the pieces, and the
  // wide and too wide ones are split again. Pieces come out left to right;
  // the result may be empty when no column reaches the level.
  std::vector<CutSegment> SplitAtGaps(const CutSegment& segment, const RaxImg* band,
                                      const ColumnMinima& minima, int threshold) const;
  // The second pass: five sweeps over the list; every segment wider than
  // 0.3 H is replaced by its ink components (sweep 0) or its valleys of
  // mode r - 1 (sweep r), when that gives any piece.
  void SplitWideSegments(std::vector<CutSegment>& segments, const RaxImg* band,
                         int threshold) const;

  // Joins slivers, turns wide gaps into space segments (when the space is a
  // non-OCR character), shares the other gaps between neighbours, moves
  // every cut up to two columns onto a brighter column and sets every
  // segment's qualities from the column brightness; segments of no width
  // are removed. "digits" only gets its spaces. A space is inserted at most
  // once per segment, so small bands cannot insert spaces forever.
  void CorrectHorizontalCuts(std::vector<CutSegment>& segments, const RaxImg* band) const;

  // Removes low boxes (at most half the band height) from the front unless
  // '"' is a non-OCR character ("name": a narrow box whose upper third is
  // not sparse stops the removal), and boxes from the back while none of
  // these holds: '.' is a non-OCR character outside "digits", '"' is one,
  // the field is a name, the last box is taller than 0.4 H.
  void DropMarginalBoxes(std::vector<CutBox>& boxes, const RaxImg* image, int H,
                         int threshold) const;

  // ---- reading (top: the first band row; H: the band height) ----

  // The best reading of the boxes: every union of consecutive boxes up to
  // the first too wide one is a candidate cell, read by the OCR engine
  // (from the working image for "digits", else the line image) or, when it
  // is small, recognised from its shape; the path of the best product of
  // cell scores is taken, trimmed of spaces and junk at both ends, and its
  // cells refitted to the band. `score` becomes the product of the read
  // confidences (0 for an empty result). Returns 0, or the negative status
  // of a candidate region the image library refuses.
  int ReadBoxes(double& score, vl::ocr::OcrString& result, const std::vector<CutBox>& boxes,
                const RaxImg* line_image, const RaxImg* working_image, int threshold, int top,
                int H) const;
  // The lattice of ReadBoxes: `nodes` gets boxes.size() + 1 entries.
  int FillLattice(std::vector<LatticeNode>& nodes, const std::vector<CutBox>& boxes,
                  const RaxImg* line_image, const RaxImg* working_image, int threshold, int top,
                  int H) const;
  // The cell's variants become the engine's reading of `region`, normalised
  // and sorted best first; without an engine they stay. No variant, a tilde
  // first or a first confidence below 0.1 give one tilde at 0. The rect is
  // not touched.
  void RecognizeBox(vl::ocr::OcrCell& cell, const RaxImg* region) const;
  // The geometric dot and dash tests with "dot_parms" and "dash_parms"
  // (strict comparisons).
  bool IsDot(const vl::rect2<int>& rect, int top, int H) const;
  bool IsDash(const vl::rect2<int>& rect, int top, int H) const;

  // The end of a cutting pass: geometric placeholders with
  // "disable_final_stage", one cell for "gender", otherwise ReadBoxes (once
  // more when AdjustBoxesToBaseLines moved boxes), a score of 0 for
  // scattered widths, then KeepEightDigits ("digits" with '.' non-OCR) or
  // InsertSpacesAndCleanQuotes. Returns 0 or ReadBoxes' negative status.
  int ReadingStage(double& score, vl::ocr::OcrString& result, std::vector<CutBox>& boxes,
                   const RaxImg* line_image, const RaxImg* working_image, int threshold, int top,
                   int H, int band_width) const;
  // Cuts back the boxes under cells that overshoot the band by more than 3
  // rows without an ascender (above, not for the first cell) or a descender
  // (below) among their first two variants. True when some cell overshot,
  // whether or not a box lay under it.
  bool AdjustBoxesToBaseLines(std::vector<CutBox>& boxes, const vl::ocr::OcrString& result,
                              int top, int H) const;
  bool HasAscenderVariant(const vl::ocr::OcrCell& cell) const;
  bool HasDescenderVariant(const vl::ocr::OcrCell& cell) const;
  // Over the engine-read cells (more than one variant, or a first
  // confidence below 1): whether the widest or the narrowest lies more than
  // 0.4 H from their mean width.
  bool HasWidthSpread(const vl::ocr::OcrString& result, int H) const;
  // The first eight tall, not sparse cells (a ninth lower than 0.8 H ends
  // the scan), narrow ones widened to 19 columns; score 1 times their
  // confidences, 0 unless there are exactly eight.
  void KeepEightDigits(double& score, vl::ocr::OcrString& result, const RaxImg* image, int H,
                       int band_width, int threshold) const;
  // Spaces into gaps wider than 0.4 H (space non-OCR), no spaces just
  // inside a pair of double quotes, no second dot in a row.
  void InsertSpacesAndCleanQuotes(vl::ocr::OcrString& result, int top, int H) const;
  // One cell over the middle tall box joined with its neighbours while the
  // gaps stay below "space_depth"[1] H; score 1 for a plausible width, else
  // 0.1. No tall box: result and score stay.
  void ReadGender(double& score, vl::ocr::OcrString& result, const std::vector<CutBox>& boxes,
                  const RaxImg* image, int H, int threshold) const;

  // ---- the line frame ----

  // Steps of Process made reachable: the Otsu level of the working image
  // when the projection provider is "otsu" (else 0) and the finder's band
  // for the height bounds (null: "min_height", "max_height"), clipped to
  // the image's rows.
  LineBand FindLineBand(const RaxImg* working_image, const int* height_bounds) const;
  // The attempt whose score is strictly greatest, starting from index 0
  // at -1: ties go to main, then mono, then end-to-end.
  static size_t ChooseAttempt(const std::array<double, 3>& scores);
  // Every cell grows to cover the band's rows.
  static void ExtendToBaseLines(vl::ocr::OcrString& result, const BaseLines& band);
  // Every cell grows by "padding_x" left and right and "padding_y" above
  // and below, within an image of width x height; nothing without padding.
  void ApplyPadding(vl::ocr::OcrString& result, int width, int height) const;

  // The main attempt: Otsu level of the band, a first cutting pass and,
  // with "for_net" or when it scored 0 (unless "disable_second_pass"), a
  // second one on the pieces the first left. An empty band scores 0.
  // Returns 0 or the negative status of a region the library refuses.
  int RunMainAttempt(vl::ocr::OcrString& result, double& score, const RaxImg* line_image,
                     const RaxImg* working_image, const LineBand& band) const;
  // One cutting pass (0: split at gaps; 1: split wide pieces), correction,
  // boxes fitted to their ink, marginal boxes dropped, reading stage.
  int CutAndRead(int pass, double& score, vl::ocr::OcrString& result,
                 std::vector<CutSegment>& segments, const RaxImg* band_image,
                 const RaxImg* line_image, const RaxImg* working_image, int threshold,
                 int top) const;
  // The embedded end-to-end segmentator on the line image with `band`
  // (which it widens); the score is its own entry's value.
  void RunEndToEndAttempt(vl::ocr::OcrString& result, double& score, const RaxImg* line_image,
                          BaseLines& band) const;

  // ---- the mono attempt ----

  // Fixed-pitch cells over the band: blanks and dots classified from their
  // shape when non-OCR characters are configured, the rest read by the
  // engine. score: the pitch search's value, times 0.75 and the geometric
  // mean of the read confidences when the engine read any; 0 with an empty
  // result when the cuts are not accepted. Returns 0 or the negative status
  // of a region the library refuses.
  int RunMonoAttempt(vl::ocr::OcrString& result, double& score, const RaxImg* line_image,
                     const RaxImg* working_image, const LineBand& band) const;
  // The cuts of the band: std::invalid_argument "Invalid filtered image!"
  // for an invalid image, std::runtime_error "Failed to get image region!"
  // for a band outside it. `score` becomes the search's value; the counts
  // come from the line templates when there are any.
  MonoCuts FindMonoCuts(const RaxImg* working_image, double& score, const LineBand& band) const;
  // The gap profile of the band (the provider's column profile, inverted,
  // for "absgrad" and "gradient"; otherwise the column sums, smoothed) and
  // the pitch search between round(H f0) and round(H f1).
  double BuildCutProfile(MonoCuts& mono, const RaxImg* band_image, double f0, double f1,
                         int min_count, int max_count) const;
  // Tries the pitches lower .. upper (below 1 skipped) until one gives
  // fewer than min_count cuts; of those with at most max_count cuts the
  // best value wins (ties: the smaller cut list). The pitch is the mean
  // spacing, and a cut at W - 1 is added when the last character runs into
  // the right edge. Returns the winner's value, 0 (and `mono` untouched)
  // when none.
  double SearchPitch(MonoCuts& mono, const std::vector<float>& profile, int lower, int upper,
                     int min_count, int max_count) const;
  // Positive, within the counts, and fitting a template when there are any.
  bool AcceptMonoCuts(const MonoCuts& mono) const;

 private:
  bool IsNonOcr(uint16_t code) const { return settings_.non_ocr_characters.count(code) != 0; }

  CommonLineSettings settings_;
  std::unique_ptr<EndToEndLineSegmentator> endtoend_;
};

// Registers the prototype under "common" (done at start-up; a second call
// replaces the prototype).
void RegisterCommonLineSegmentator();

}  // namespace linesgm
}  // namespace vl
