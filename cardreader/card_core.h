// The card recogniser core: the fonts and forms of a card, and the readers
// that turn a rectified zone image into the card number, the expiry date
// and the holder's name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cardreader/card_result.h"
#include "charrec/rax_char_recog.h"
#include "charrec/rax_ocr_cell.h"
#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "foundation/yajl_node.h"
#include "image/core/rax_image.h"
#include "ocr/ocr_engine.h"
#include "ocr/ocr_types.h"
#include "segmentation/line_segmentator.h"

namespace vl {
namespace cardreader {

// One font of a card: the character cell in pixels of the rectified card
// and the share of its height that is vertical gap on each side (at most a
// half).
struct CardFont {
  int height = 0;
  int width = 0;
  double ver_gap = 0.0;
};

// What one frame's field readers share: the small-text zone's text lines
// (zone coordinates) found while reading the expiry date, the index of the
// expiry date's line among them, and the projective coefficients that map
// the rectified card into the picture.
struct CardRecognitionContext {
  std::vector<vl::rect2<int>> text_lines;
  int expiry_line = 0;
  double warp_coeffs[9] = {};
};

// One form: where the fields stand on the rectified card of one kind of
// card ("embossed" or "indent"), its two fonts and its three recognisers.
struct CardFontSet {
  std::string name;
  vl::rect2<int> number_rect;
  vl::rect2<int> small_text_rect;
  CardFont large_font;
  CardFont small_font;
  vl::ocr::RaxCharRecognizerHolder number_recognizer;
  vl::ocr::RaxCharRecognizerHolder expiry_recognizer;
  vl::ocr::RaxCharRecognizerHolder name_recognizer;

  // Reads one entry of "forms" (key `key`):
  //   "field_positions": {"number": [x, y, w, h], "small_text": [x, y, w, h]}
  //   "fonts": {"large": {"width", "height", "ver_gap"}, "small": {...}}
  //   "recognizers": {"number", "expiry", "name"}: model files relative to
  //   `folder`, loaded in that order.
  // Positions lie in [-65536, 65536], sizes and font measures in
  // [0, 65536], "ver_gap" in [0, 0.5].
  // BAD_ARGS for a position that is not exactly four integers; the first
  // failing model load's status. Missing or mistyped keys and unreadable
  // files throw, and so does a number outside its range
  // (std::invalid_argument "invalid <key>: <value>").
  int Load(const vl::yajl::Node& node, const vl::utils::FilePath& folder, const std::string& key);
};

// The first cell (after at most three leading separators) and the last cell
// of the name on a line of readings; both -1 when there is no span (no
// cells). Separators are space, '.', '-' and apostrophe, counted when their
// best probability in a cell reaches 0.04. The span ends before the first
// run of two separator cells from its sixth cell on, and a last word shorter
// than two cells is dropped when there are at least three words. Returns 0;
// -1 (first and last -1) when the first cell has no variants.
int FindNameSpan(const std::vector<RaxOcrCell>& cells, int& first, int& last);

// The mean over the cells of (best probability - the sum of the others), or
// 0 when that is negative, there are no cells or the first has no variants.
double ScoreNameCandidate(const std::vector<RaxOcrCell>& cells);

// The card's geometry, its forms and the field readers; configured from
// "card_config.json" and called once per frame.
class CardCore {
 public:
  CardCore() = default;
  CardCore(std::unique_ptr<vl::linesgm::LineSegmentator> number_segmentator,
           std::unique_ptr<vl::linesgm::LineSegmentator> expdate_segmentator,
           std::unique_ptr<vl::linesgm::LineSegmentator> name_segmentator);
  virtual ~CardCore();
  CardCore(const CardCore&) = delete;
  CardCore& operator=(const CardCore&) = delete;

  // Reads "geometry" ("card_width", "card_height" integers,
  // "cardscale_param" number), "forms" (an object, one CardFontSet per key
  // in file order; may be empty) and "segmentators"
  // ("number_line_segmentator", "expdate_line_segmentator",
  // "name_line_segmentator": segmentator files {"type", "settings"}), all
  // relative to the file's folder. Replaces any earlier configuration.
  // Returns 0; a form's negative status; -4 for any exception (unreadable
  // file, bad JSON, missing or mistyped key, a form's number outside its
  // range, unknown segmentator).
  int Configure(const vl::utils::FilePath& file);

  // The first form named `name`, else the first form; null without forms.
  const CardFontSet* FindFontSet(const std::string& name) const;

  // Reads the fields of the card that context.warp_coeffs map into
  // `picture` with the "embossed" form when result.embossed is set, else
  // the "indent" one. 0 on success (any non-negative status); BAD_STATE
  // without forms; RecognizeFields' failure otherwise.
  int Process(const RaxImg& picture, const CardSettings& settings, CardResult& result,
              CardRecognitionContext& context) const;

  // For each field the settings ask for: cuts its zone of the rectified
  // card out of `picture` (bilinear, pixels outside the picture 0), reads
  // it and sets the field's quadrangle to its characters' bounding
  // rectangle mapped into the picture. A field not asked for keeps its
  // string and quadrangle. BAD_ARGS for a picture that is not one-channel
  // unsigned with pixels; -4 when a quadrangle leaves the int range; the
  // cut's or the reader's status otherwise (fields read before stay).
  int RecognizeFields(const RaxImg& picture, const CardSettings& settings, CardResult& result,
                      const CardFontSet& form, CardRecognitionContext& context) const;

  const std::vector<std::unique_ptr<CardFontSet>>& forms() const { return forms_; }
  int scaled_width() const { return scaled_width_; }
  int scaled_height() const { return scaled_height_; }

  // The field readers. Each cuts its lines into boxes with its line
  // segmentator (given the character height without and with its vertical
  // gaps), re-reads the boxes with `recognizer` on `zone_image` and appends
  // the field to `text` with boxes in rectified-card coordinates (the
  // zone's origin added). They return 0 also when nothing fits (text left
  // as it was); -4 when the segmentator throws or is missing; the status of
  // any failing view, line search, box fit or reading otherwise.

  // The whole zone is one line; the best window over the number masks is
  // the number and `pattern` its mask.
  int RecognizeNumber(vl::ocr::OcrString& text, std::wstring& pattern, const vl::rect2<int>& zone,
                      const RaxCharRecognizer* recognizer, const RaxImg& zone_image,
                      const CardFont& font) const;

  // Appends the zone's text lines to text_lines and reads a date on every
  // line but the last; the best date (a later, non-first match gaining a
  // factor 1.3 when that lets it win) is re-read after its boxes are fitted
  // to the line, and expiry_line is set to its line. Nothing is read for
  // fewer than two lines. For the two-date mask only the second date enters
  // `text`, while `pattern` keeps the two-date mask. -3 when the date has
  // fewer than five cells.
  int RecognizeExpiry(vl::ocr::OcrString& text, std::wstring& pattern, const vl::rect2<int>& zone,
                      const RaxCharRecognizer* recognizer, const RaxImg& zone_image,
                      const CardFont& font, std::vector<vl::rect2<int>>& text_lines,
                      int& expiry_line) const;

  // Reads the lines below the expiry date (or, when the context holds no
  // lines, the zone's lines from the second on), keeps the clearest name
  // span of at least six cells and re-reads it averaged over boxes shifted
  // one pixel down and one pixel right.
  int RecognizeName(vl::ocr::OcrString& text, const vl::rect2<int>& zone,
                    const RaxCharRecognizer* recognizer, const RaxImg& zone_image,
                    const CardFont& font, CardRecognitionContext& context) const;

 private:
  std::unique_ptr<vl::linesgm::LineSegmentator> number_segmentator_;
  std::unique_ptr<vl::linesgm::LineSegmentator> expdate_segmentator_;
  std::unique_ptr<vl::linesgm::LineSegmentator> name_segmentator_;
  std::vector<std::unique_ptr<CardFontSet>> forms_;
  int card_width_ = 0;
  int card_height_ = 0;
  int scaled_width_ = 0;
  int scaled_height_ = 0;
  double cardscale_param_ = 0.0;
};

}  // namespace cardreader
}  // namespace vl
