// The refinder: finds a document's quadrangle from the straight lines of its
// edges. This header holds its configuration, the line and side records that
// its line detection fills, the per-side line finder, and the two searches of
// a fast-Hough picture for its strongest line that the MRZ engine shares.
//
// The refinder keeps the status convention of the image library: functions
// return 0 or a negative RaxErr. The only exceptions it raises are the
// invalid-argument error "Bad image region." for a zone outside the picture,
// the JSON parser's error for text that is not JSON, and the file loader's
// errors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "image/core/rax_image.h"

namespace vl {
namespace refinder {

// How the pins of a form are read. Only contours are matched.
enum RefinderFormType : int32_t {
  FT_SET = 0,
  FT_POLYLINE = 1,
  FT_CONTOUR = 2,
};

// A rectangle given as fractions: x and w of a width, y and h of a height. In
// a contour, pin i is where corner i of the document is expected (top-left,
// top-right, bottom-right, bottom-left).
struct RefinderPin {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
};

struct RefinderForm {
  int32_t form_type = FT_SET;
  std::vector<RefinderForm> children;  // never filled by the reader
  std::vector<RefinderPin> pins;
  std::string name;                    // never set by the reader
};

// Every setting of the refinder: a plain value, copied whole by whoever needs
// its own. Fields of a section that the JSON text lacks stay as they are; a
// new configuration has the defaults below, zero and false included for the
// "line_detection" and "selector" fields.
struct Configuration {
  // "general"
  uint8_t variants_per_form = 0;     // most candidates kept per form
  uint8_t variants_per_result = 0;   // most results kept over all forms
  uint16_t scaled_image_width = 320; // the picture's shorter side is reduced to it
  std::vector<RefinderForm> forms;
  std::string details;               // free text, read by nothing
  // "line_detection"
  uint8_t gradient_threshold = 0;    // a row difference must exceed it to mark an edge
  bool vehicle = false;              // the stronger smoothing before edge marking
  bool use_components = false;       // keep only the longer edge chains
  int32_t lines_count = 0;           // lines found per side
  // "selector"
  bool use_bogus_lines = false;
  bool predefined_orientation = false;
  double focal_length = 0.0;
  double corner_threshold = 0.0;
  double ratio_threshold = 0.0;
  double angle_threshold = 0.0;
  std::vector<std::pair<int32_t, int32_t>> expected_size;  // (first, second) = ratio first/second

  // Parses the JSON text and fills the fields of the sections present, key by
  // key. Integers keep their low bits (257 gives 1 in an 8-bit field). Text
  // that is not JSON throws the parser's std::invalid_argument and changes
  // nothing. A missing key or a value of the wrong kind writes "Failed to read
  // refinder config: " and the node's error text (no line end) to stderr and
  // returns BAD_ARGS; the fields read before it keep their new values, while
  // `forms` and `expected_size` are replaced only as whole lists. Returns 0
  // otherwise.
  int ReadFromString(const std::string& text);
  // ReadFromString of the file's whole text, read through the path's loader,
  // whose exceptions pass to the caller.
  int ReadFromFile(const vl::utils::FilePath& path);
};

// The line a*x + b*y = c with a score. Stored lines are normalised
// (a^2 + b^2 = 1); the default line (1, -1, 0) is not.
struct RefinderLine {
  double a = 1.0;
  double b = -1.0;
  double c = 0.0;
  double score = 0.0;

  RefinderLine() = default;
  // The normalised line of the given coefficients.
  RefinderLine(double a_value, double b_value, double c_value, double score_value);

  // a, b and c divided by sqrt(a^2 + b^2). A line with a = b = 0 (which
  // stands for no line at all) is copied unchanged instead of becoming NaN.
  RefinderLine Normalized() const;
  // (c - a*x) / b and (c - b*y) / a; not finite when the line is parallel to
  // the axis asked about.
  double YAt(double x) const;
  double XAt(double y) const;
  // The line through the same points moved by (dx, dy).
  void Shift(double dx, double dy);
  // The line in coordinates multiplied by (sx, sy); not normalised after.
  void Scale(double sx, double sy);
  // The line with x and y exchanged.
  void SwapAxes();
};

// One side of a contour form: its candidate lines, in the order found and in
// the coordinates of the picture searched, its zone in that picture, and the
// edge picture the lines were found in (8-bit, one channel; for a horizontal
// side L wide and as high as the zone, for a vertical one as wide as the zone
// and L high, L the zone's length along the side after resampling). The side
// owns its edge picture, so it moves but does not copy.
struct RefinderSide {
  std::vector<RefinderLine> lines;
  vl::rect2<int> zone;
  RaxImg edge;

  RefinderSide();
  ~RefinderSide();
  RefinderSide(RefinderSide&& other) noexcept;
  RefinderSide& operator=(RefinderSide&& other) noexcept;
  RefinderSide(const RefinderSide&) = delete;
  RefinderSide& operator=(const RefinderSide&) = delete;

  // Frees the edge picture, empties the lines and sets the zone.
  void Reset(const vl::rect2<int>& new_zone);
  // Empties the lines and replaces the edge picture by a copy of `picture`.
  // On failure (its status returned) the side has no edge picture.
  int SetEdge(const RaxImg& picture);
};

class Refinder {
 public:
  // Finds config.lines_count candidate lines of a document's edge in `zone`
  // of `picture` (8-bit, any channel count), strongest first, and stores them
  // in side->lines in the picture's coordinates, with the edge picture in
  // side->edge. A vertical side (right or left) is searched across the zone's
  // width, a horizontal one across its height. `side_margin`, a fraction
  // below 0.5, widens the resampled zone along the side so that the search
  // square of side H (the zone's extent across the side) covers its middle.
  // Each line's score is the share of its H pixels that are full-strength
  // edges. Reads gradient_threshold, vehicle, use_components and lines_count
  // of the configuration. A zone outside the picture throws
  // std::invalid_argument "Bad image region."; a failing image-library call
  // returns its status (BAD_ARGS for a margin that gives no resampling width)
  // and leaves the side as the caller reset it.
  static int FindLines(const RaxImg& picture, const vl::rect2<int>& zone,
                       const Configuration& config, RefinderSide* side, bool vertical,
                       double side_margin);
};

// The two triangle searches of a square fast-Hough picture (TYP_UINT16, one
// channel), whose other cells stand for lines that wrap around the picture.
// Both take the first largest value in row order, answer 0 with column and
// row 0 when no value is above 0, and return the value. A null output, a
// null or invalid picture or another element type or channel count returns
// -1 (BAD_ARGS) with the outputs set to 0 where given.
//
// Over the cells (row i, column j) with j + i < width; writes j and i. This
// is the mirrored transform's line from (0, j) to (n - 1, j + i).
double FindUInt16ImageMaximum(const RaxImg* picture, int* column, int* row);
// Over the cells with j >= i; writes j and -i. This is the plain
// transform's line from (0, j) to (n - 1, j - i).
double FindMaxRowResponse(const RaxImg* picture, int* column, int* row);

}  // namespace refinder
}  // namespace vl
