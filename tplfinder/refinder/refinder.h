// The refinder: finds a document's quadrangle from the straight lines of its
// edges. This header holds its configuration, the line and side records that
// its line detection fills, the per-side line finder, the quadrangle
// selection over the lines of the four sides, the run over the configured
// forms with its entry points for the engines, and the two searches of a
// fast-Hough picture for its strongest line that the MRZ engine shares.
//
// The refinder keeps the status convention of the image library: functions
// return 0 or a negative RaxErr. The only exceptions it raises are the
// invalid-argument error "Bad image region." for a zone outside the picture,
// the runtime error "Can't convert refinder result to FindQuadResult" of
// GetRefinderQuadrangle, the JSON parser's error for text that is not JSON,
// and the file loader's errors.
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

// A corner candidate: where a line of one side meets a line of the next.
// A top-left corner's first line is a top-side line and its second a
// left-side line; a bottom-right corner's are a bottom and a right line.
struct RefinderCorner {
  vl::pnt2<double> point;
  RefinderLine first;
  RefinderLine second;
  double score = 0.0;  // the mean of the two lines' scores
};

// A quadrangle candidate in the searched picture.
struct RefinderQuad {
  vl::pnt2<double> corners[4];  // top-left, top-right, bottom-right, bottom-left
  double score = 0.0;
  double aspect_ratio = 0.0;
};

// Pairs the lines of the four sides into quadrangles and ranks them. Sides
// are numbered 0 top, 1 right, 2 bottom, 3 left.
struct QuadSelector {
  std::vector<RefinderQuad> candidates;
  bool use_bogus_lines = false;
  bool predefined_orientation = false;
  double focal_length = 0.0;
  double corner_threshold = 0.0;  // carried, read by no step
  double ratio_threshold = 0.0;
  double angle_threshold = 0.0;   // carried, read by no step
  std::vector<std::pair<int32_t, int32_t>> expected_size;

  QuadSelector() = default;
  // The selector fields of the configuration.
  explicit QuadSelector(const Configuration& config);

  // Replaces the candidates by every quadrangle of a top-left corner (a top
  // and a left line) and a bottom-right corner (a bottom and a right line),
  // ranked: the mean line score less a penalty for lines that run on past
  // the corners, then the aspect-ratio step. With use_bogus_lines each side
  // first gets a border line (AddBorderLines). `sides` holds the four sides
  // with their lines and edge pictures, in the coordinates of a picture
  // width x height. NOT_IMPLEMENTED (-3) with fewer than four sides.
  int Select(std::vector<RefinderSide>& sides, int width, int height);

  // Appends to each side the picture's border line on that side (y = 0,
  // x = width - 1, y = height - 1, x = 0) scoring 0.2 times the side's first
  // line's score, or 0.2 when the side has no line.
  static void AddBorderLines(std::vector<RefinderSide>& sides, int width, int height);

  // Appends a candidate (aspect ratio 1.0) for every top-left corner (outer
  // loop) and bottom-right corner (inner loop), scored (A + B) / 2 - 0.25 *
  // (sum of the eight extensions) / 2040, and sorts the candidates by score,
  // highest first, stably.
  void BuildQuadCandidates(const std::vector<RefinderSide>& sides,
                           const std::vector<RefinderCorner>& top_left,
                           const std::vector<RefinderCorner>& bottom_right);

  // Sets every candidate's aspect ratio (EstimateAspectRatio, turned to 1 or
  // more unless predefined_orientation) and, when ratio_threshold is below F,
  // the smallest distance to an expected ratio (1e10 without any), lowers
  // its score by k = max(1, 20 F): a score >= 0 is divided by k, a negative
  // one multiplied by it. Then sorts by score, highest first, stably.
  void ApplyAspectRatios(int width, int height);
};

// Where two lines a x + b y = c meet; (0, 0) for lines parallel to within
// 1e-12 of their determinant.
vl::pnt2<double> IntersectLines(const RefinderLine& first, const RefinderLine& second);

// The mean edge strength of `line` beyond `corner`, over 15 pixels of the
// searched picture in `direction` (-1 or +1) along the side, in a band of
// three pixels across, read from the side's edge picture (line and corner
// mapped into it). 0 for a line that stops at the corner, 255 for one that
// runs on at full strength. -1 when the edge picture is empty, not one
// channel of TYP_UINT8 or TYP_REAL32 (whose bytes are read), or the walk has
// no step.
double MeasureLineExtension(const RefinderSide& side, const RefinderLine& line,
                            const vl::pnt2<double>& corner, bool vertical, int direction);

// The aspect ratio (top side over right side) of the parallelogram in front
// of a camera of focal length focal_length * width, centred on the picture,
// that projects onto the quadrangle; exactly width / height for a rectangle.
// 0 when no such parallelogram exists (a corner behind the camera, or
// corners on one line).
double EstimateAspectRatio(const vl::pnt2<double> corners[4], int width, int height,
                           double focal_length);

// The answers of the refinder: a shape of the form's type with its vertices.
struct RefinderVertex {
  int32_t reserved[3] = {0, 0, 0};  // set to zero, read by nothing
  int32_t x = 0;
  int32_t y = 0;
  std::string name;
};

struct RefinderShape {
  int32_t form_type = FT_SET;
  std::vector<RefinderShape> children;
  std::vector<RefinderVertex> vertices;
  std::string name;
};

struct RefinderResult {
  int32_t form_index = 0;  // the form's index in the configuration
  RefinderShape shape;
  double score = 0.0;
  double aspect_ratio = 0.0;
};

// One quadrangle found, in the pixels of the caller's picture.
struct FindQuadResult {
  vl::pnt2<int32_t> corners[4];  // top-left, top-right, bottom-right, bottom-left
  double score = 0.0;
  double aspect_ratio = 0.0;
};

class Refinder {
 public:
  // Keeps a copy of the configuration. Returns 0.
  int Init(const Configuration& config);
  const Configuration& configuration() const { return config_; }

  // Reduces `picture` (8-bit, one or three channels) so that its shorter side
  // is at most scaled_image_width, matches every form in order and answers
  // the best variants_per_result results over all of them, score highest
  // first (equal scores: earlier form, then the form's own order), with
  // their vertices in the picture's pixels. Without forms the list is empty.
  // BAD_ARGS for a null argument; a negative status of the reduction or of
  // a form's Match ends the run (the results of earlier forms stay).
  int Run(std::vector<RefinderResult>* results, const RaxImg* picture) const;

  // Looks for one form in the (reduced) picture and answers up to
  // config.variants_per_form contour shapes, best first, with vertices
  // truncated toward zero (and held to the int32 range). Clears the results
  // first; NOT_IMPLEMENTED (-3) unless the form is a contour of four pins
  // without children; a negative status of the line search ends it with no
  // results.
  static int Match(std::vector<RefinderResult>* results, const RaxImg& picture,
                   const RefinderForm& form, const Configuration& config);

  // `reduced` (without pixels on entry) becomes `picture` resampled so that
  // its shorter side (the width when equal) is scaled_image_width, each side
  // divided by the same factor and rounded half away from zero; an exact
  // copy when the shorter side is not longer than that. The image library's
  // status on failure (a width of 0 cannot be reached), `reduced` empty.
  static int PrepareImage(RaxImg* reduced, const RaxImg& picture, const Configuration& config);

  // A copy of the shape (children too) with every vertex multiplied by
  // `factor` and rounded half away from zero, held to the int32 range.
  static RefinderShape ScaleResultToPicture(const RefinderShape& shape, double factor);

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

 private:
  Configuration config_;
};

// The result's four contour vertices, score and aspect ratio in *out;
// NOT_IMPLEMENTED (-3), *out untouched, for a shape that is not a contour of
// exactly four vertices.
int ResultToFindQuadResult(const RefinderResult& result, FindQuadResult* out);

// The entry points of the engines. Each runs a refinder of its own, with its
// own copy of the configuration, on `frame`; a negative status (BAD_ARGS for
// a null frame) is returned with the outputs untouched.
//
// Every result, best first. Throws std::runtime_error "Can't convert refinder
// result to FindQuadResult" when a result is not a four-vertex contour.
int GetRefinderQuadrangle(const RaxImg* frame, const Configuration& config,
                          std::vector<FindQuadResult>& result);
// The best result only; NO_SENSE (-8) when there is none, the conversion's
// NOT_IMPLEMENTED when it will not convert.
int GetRefinderBestQuadrangle(const RaxImg* frame, const Configuration& config,
                              FindQuadResult& result);
// The best result's corners and score, and whether the score is above
// 0.165. Statuses as GetRefinderBestQuadrangle.
int GetRefinderQuadrangleAndScore(const RaxImg* frame, const Configuration& config,
                                  vl::pnt2<int32_t> (&corners)[4], double& score, bool& found);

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
