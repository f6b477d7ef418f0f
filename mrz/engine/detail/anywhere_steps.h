// The stages of the anywhere detector, open to the module and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/geo/geometry.h"
#include "foundation/rax_err.h"
#include "image/core/rax_image.h"
#include "mrz/engine/anywhere_detector.h"

namespace MRZCORE {
namespace detail {

// The thresholds of the search, by stage. Each is named once here; the
// comments below cite them by name.

// Side of the square point map the lines are searched on.
constexpr int kPointMapSize = 200;

// Key points. The search works on kPointBudget of them at most (its spanning
// tree costs the square of their number), spread in cells of a
// kSpreadCellsAcross-th of the picture's width (kMinSpreadCell pixels at
// least): each cell gives its strongest point before any gives its
// second, so dense printed text or JPEG noise cannot crowd a zone's corners
// out. A point weaker than kWeakFraction of the response of the point
// after the kStrongPoints strongest comes after all that are not. A picture
// giving fewer than kFewPoints is searched again with its contrast
// stretched; fewer than kMinPoints give no candidate.
constexpr size_t kPointBudget = 3000;
constexpr int kSpreadCellsAcross = 50;
constexpr int kMinSpreadCell = 8;
constexpr double kWeakFraction = 0.01;
constexpr size_t kStrongPoints = 100;
constexpr size_t kFewPoints = 200;
constexpr size_t kMinPoints = 20;

// Map lines. The strongest kLinePasses lines are looked for: more would
// find a zone's lines among more printed text, but join more of that text
// into the tree's pieces. The band of text about a line reaches as far as
// the map's rows along it hold a kBandFloorShare-th as many points as the
// line (kMaxBandSide rows at most, gaps of kMaxBandGap thin rows crossed:
// the middle of a glyph has fewer corners than its edges); at least
// kMinBandSide rows on each side are erased.
constexpr int kLinePasses = 5;
constexpr int kBandFloorShare = 8;
constexpr int kMinBandSide = 5;
constexpr int kMaxBandSide = 40;
constexpr int kMaxBandGap = 3;

// Page lines. A line spans the picture when kMinSpanPoints or more points
// lie within kSpanRows map rows of it and its outermost ones lie within
// kPageTextMargin of the picture's width of where it leaves the picture
// (the page's margin and the first word's indent at the left, the
// picture's edge at the right). Lines of a page seen at a slant converge:
// those whose rise over the map differs by kMaxRiseApart rows at most are
// parallel (a picture whose one end is a quarter shorter than the other
// turns them 35 rows apart). The lines of a printed page lie above and
// below the document, kPageSpread of the map's height apart at least, in
// a picture less than kPageMaxAspect times as wide as high; a zone cropped
// alone is wider, and its lines lie closer. A map row along the page's
// lines holds page text when it has points in kPageRowCover of its
// kPageBins-ths of the picture's width, and in one of its outer
// kPageSideBins at either end: a document lies off the picture's sides.
constexpr size_t kMinSpanPoints = 20;
constexpr int kSpanRows = 2;
constexpr double kPageTextMargin = 0.06;
constexpr int kMaxRiseApart = kPointMapSize / 5;
constexpr double kPageSpread = 0.4;
constexpr double kPageMaxAspect = 2.5;
constexpr double kPageRowCover = 0.5;
constexpr int kPageBins = 20;
constexpr int kPageSideBins = 2;

// Pieces. A point takes part when less than kLineDistance pixels from one
// of the map's lines (or within the rows of its text). The spanning tree
// is cut after its first edge longer than kMaxJoinLength or than its
// kThresholdEdge-th longest, whichever is shorter; a cluster of fewer than
// kMinPiecePoints is no piece of a text line (the ends of a line, cut off
// at the tree's long edges, may hold only a few corners).
constexpr double kLineDistance = 14.0;
constexpr int kMaxJoinLength = 35;
constexpr size_t kThresholdEdge = 7;
constexpr size_t kMinPiecePoints = 3;
// A piece at least kMinSplitHeight rows high is cut where kMinLineGap rows
// hold no point. A row holding at most a kSparseRow-th of the fullest row's
// points counts as empty (a tenth empties the middle rows of a line of
// large round glyphs, which then falls apart into its top and bottom
// edges). A run of rows less than a kEdgeRunShare-th as high as a gap
// beside it is such an edge, and goes with the run across the gap; one at
// least that high is a line of its own. The top and bottom edges of one
// line of glyphs lie no further apart than kMaxEdgeGapShare times their
// heights together; further, they are two lines.
constexpr int kMinSplitHeight = 16;
constexpr int kMinLineGap = 4;
constexpr int kSparseRow = 20;
constexpr int kEdgeRunShare = 2;
constexpr int kMaxEdgeGapShare = 4;
// A piece's lines may slant from the frame it is cut in by kLevelReach
// (tried in steps of kLevelStep; a zone seen at a keystone slants off the
// page text that gave the strongest line), and must slant by kLevelLeast
// at least for the cut at that slant to be taken: less is the scatter of
// the points of lines already level. A cut into two parts is taken only
// when the sparser holds a kLevelPartShare-th of the other's points or
// more: two lines of a zone hold about as many corners, the top and the
// bottom edge of one line of large glyphs do not.
constexpr double kLevelReach = 0.1;
constexpr double kLevelStep = 0.005;
constexpr double kLevelLeast = 0.01;
constexpr size_t kLevelPartShare = 2;

// Text lines. Pieces of one line overlap vertically by kPieceOverlapPercent
// % of the lower one's height, the lower at least kPieceHeightPercent % as
// high as the other (the fillers' corners are lower than the letters', a
// few stray points lower still), and lie at most kPieceGap heights of the
// higher apart sideways (round glyphs such as 0 and 6 have few corners).
// Lower pieces beside a line at least kFillerLineAspect times as wide as
// high, kFillerOverlapPercent % of their height within its rows and as
// near sideways, join it when two or more of them together cover
// kPieceHeightPercent % of its height: the rows of the tips and ends of a
// run of fillers, which an empty-row cut parts from each other.
constexpr int kPieceOverlapPercent = 50;
constexpr int kPieceHeightPercent = 40;
constexpr int kPieceGap = 4;
constexpr int kFillerLineAspect = 4;
constexpr int kFillerOverlapPercent = 75;

// Zones. Text lines at least kStackAspect times as wide as high,
// overlapping horizontally by kStackOverlapPercent % of the wider one, of
// heights within the factor kStackHeightFactor and at most kMaxStackGap
// heights of the higher apart vertically, stack into one zone (the key
// points of a line cover less than its glyphs' height, and some zones are
// printed with their lines set wide apart). A zone holds kMaxZoneLines
// lines at most: printed text close above a zone can look like more of its
// lines. A zone is less than kMaxZoneAspect times as wide as high, and
// more than kMinStackAspect times when stacked (as low as three lines of
// thirty characters make it) or kMinLineAspect times when a single line;
// a line thinner than that may be one of a zone whose other line was lost
// (FindPartnerLine). A zone spans its document: one no wider than a
// kZoneWidthShare-th of the picture is other printed text.
constexpr int kStackAspect = 8;
constexpr int kStackOverlapPercent = 75;
constexpr int kStackHeightFactor = 2;
constexpr int kMaxStackGap = 2;
constexpr size_t kMaxZoneLines = 3;
constexpr int kMinStackAspect = 2;
constexpr int kMinLineAspect = 6;
constexpr int kMaxZoneAspect = 25;
constexpr double kZoneWidthShare = 3.0;
// A zone must hold more than kMinClusterPoints points, and its slant is
// kMaxSlant radians at most. A zone whose ends differ in height by the
// factor kKeystone or more is warped from its quadrangle: measured on
// renders at a slant, warping from a tenth on reads more than from a fifth
// on, and no less where the ends differ less. The edges of a stack the line
// search joined are fitted in kEdgeBins columns (narrow enough to follow a
// keystone, wide enough to hold corners of a few glyphs of every line) to
// the highest and the lowest kEdgePointShare-th of the points of each
// column holding kEdgeLeast or more, when kEdgeCoverPercent % of the
// columns hold that many: a few glyphs' corners give edges of no slope to
// trust.
constexpr size_t kMinClusterPoints = 20;
constexpr double kMaxSlant = 0.39;
constexpr double kKeystone = 1.1;
constexpr int kEdgeBins = 8;
constexpr size_t kEdgeLeast = 20;
constexpr size_t kEdgePointShare = 10;
constexpr int kEdgeCoverPercent = 75;

// Misfits and missed lines. A zone is never cut off by the picture, a
// page's text running out of it is: a point within kPictureMargin of the
// picture's width of its left or right edge (kMinPictureMargin pixels at
// least) marks a misfit. A zone's lines start at one column, their left
// ends within kMaxStartApart mean line heights, and are equally long,
// within kMaxLengthApart of their length. A line the search missed beside
// a zone (FindThirdLine, FindPartnerLine) is taken from kLineEndSlack
// heights before the zone's start to as far past its end, holds a
// kLinePointShare-th as many points as the zone's sparser line or more,
// and has at most kMaxRunOnPoints points in the kRunOnReach heights beyond
// either end: printed text runs on past a zone. The partner of a lone line
// lies kPartnerNearest to kPartnerFarthest line heights from it, middle
// to middle: from lines set tight to lines set wide apart.
constexpr double kPictureMargin = 0.015;
constexpr int kMinPictureMargin = 2;
constexpr double kMaxStartApart = 0.6;
constexpr double kMaxLengthApart = 0.05;
constexpr double kLineEndSlack = 0.5;
constexpr size_t kLinePointShare = 2;
constexpr double kRunOnReach = 2.0;
constexpr int kMaxRunOnPoints = 2;
constexpr double kPartnerNearest = 1.2;
constexpr double kPartnerFarthest = 3.0;
// Two boxes are lines of one zone (CanMergeCandidates) when their widths
// differ by kMergeLengthApart of the narrower at most, their heights by
// kMergeHeightApart of the lower, and they lie at most kMaxMergeApart
// heights of the higher apart.
constexpr double kMergeLengthApart = 0.02;
constexpr double kMergeHeightApart = 0.5;
constexpr int kMaxMergeApart = 3;

// Regions. A zone is grown by kZoneMargin of its width and of its height
// on every side (a keystoned one's quadrangle alike): the key points lie
// on the glyphs' corners, and a cut through them would clip the glyphs.
// Its region is made kRegionMaxAspect times as wide as high at most, grown
// about its middle: the key points of a zone may cover less than its
// lines' height, or fewer lines than it has. Beside a zone, more than a
// kStrayShare-th of its points in the rows a cut would take in are a line
// of printed text, close when within a kCloseTextShare-th of the zone's
// height: a cut grown toward it would take it in as another line.
constexpr double kZoneMargin = 0.02;
constexpr int kRegionMaxAspect = 6;
constexpr int kStrayShare = 8;
constexpr int kCloseTextShare = 2;

// A line of the point map or of the detection image.
struct MapLine {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A zone candidate with the keys it is ordered by.
struct RankedCandidate {
  ZoneCandidate candidate;
  // The order of trust: 0 for two or three stacked lines, 1 for one line
  // box, 2 for two stacked lines with a third found beside them
  // (FindThirdLine), 3 for lines cut from a taller stack.
  int rank = 1;
  // Within one rank, how unlike a zone it looks (ZoneMisfit): less first.
  int misfit = 0;
};

// One channel (the channel mean) of an 8-bit input at the size the
// key-point search works on: 800 columns for an input narrower than 500
// (enlarged bilinearly), the input's own width up to 800, and 800 beyond
// (box shrunk, in one pass with the channel mean: the bits of
// ReduceImageChannels followed by ScaleImage); the height keeps the aspect,
// rounded half away from zero and at least 1. `out`, and `grey` (the
// input-size channel mean of an enlarged colour input; a temporary when
// null; untouched otherwise), are zero-filled or hold buffers of an earlier
// call, kept when of the right size (see KeepOrAllocateRaxImage); the
// caller frees them. BAD_ARGS for an input that is not 8-bit unsigned or
// has no pixels; otherwise the status of the image calls.
RaxErr PrepareDetectorImage(const RaxImg* input, RaxImg* out, RaxImg* grey = nullptr);

// Whether PrepareDetectorImage takes `input`: 8-bit pixels, valid and not
// empty.
bool DetectorInputValid(const RaxImg* input);

// The width of the detection image PrepareDetectorImage makes of an input
// `input_width` columns wide.
int DetectorImageWidth(int input_width);

// The one-channel 8-bit detection image `in` with its contrast stretched
// into `out` (kept or allocated as PrepareDetectorImage does): the grey
// levels between the darkest and the brightest hundredth of the pixels
// spread towards 0 .. 255 about their middle, by a factor of at most four,
// rounded half away from zero and clamped. A blurred or faded picture
// enlarged to the detection width keeps too little contrast for the
// corners of its glyphs to pass the key-point threshold. BAD_ARGS for an
// input that is not one-channel 8-bit or has no pixels.
RaxErr StretchDetectorContrast(const RaxImg* in, RaxImg* out);

// The strongest line of a 200 x 200 point map from its two fast Hough
// views (TYP_UINT16): `mirrored` holds at row s, column c the sum along
// (0, c) to (199, c + s), `plain` the sum along (0, c) to (199, c - s). The
// mirrored line wins only when strictly stronger. Nothing above 0 in either
// gives (0, 0) to (199, 0). BAD_ARGS for views the searches refuse.
RaxErr FindStrongestLine(const RaxImg* mirrored, const RaxImg* plain, MapLine* line);

// Both fast Hough views of the one-channel 8-bit 200 x 200 `map` into the
// 200 x 200 TYP_UINT16 `mirrored` and `plain` (views may share one image),
// then FindStrongestLine of them. Returns 0 or the failing call's status.
RaxErr FindMapLine(const RaxImg* map, RaxImg* mirrored, RaxImg* plain, MapLine* line);

// The rows a text line covers about a map line: how far above and below it
// the map's points stay dense. The strongest line of a text line often runs
// along its top or bottom edge, where the corners of the glyphs crowd, and
// the text may be many map rows high on a wide, low picture.
struct LineBand {
  // The rows erased with the line: at least kMinBandSide on each side.
  int above = kMinBandSide;
  int below = kMinBandSide;
  // How far the dense rows themselves reach: 0 where none does.
  int text_above = 0;
  int text_below = 0;
};

// The band of points about `line` on the one-channel 8-bit 200 x 200 map:
// the count of set pixels along the line shifted by d rows, followed from
// d = 0 up and down while it stays at least a kBandFloorShare-th of the
// count on the line (gaps of up to kMaxBandGap thin rows are crossed, since
// the middle of a glyph has fewer corners than its edges), never more than
// kMaxBandSide rows; the rows erased are never less than kMinBandSide on
// each side.
LineBand MeasureLineBand(const RaxImg* map, const MapLine& line);

// Whether `line` of the 200 x 200 point map is a line of printed page text
// running across the picture: kMinSpanPoints or more of the `points`
// (pixels of a W x H detection image) lie within kSpanRows map rows of it,
// and the outermost of them lie within kPageTextMargin of W of where the
// line enters and leaves the picture, or of the outermost of all the points where those lie further
// in (a page seen at a slant leaves the picture's corners empty). A zone
// never runs so far unless it is cropped alone.
bool SpansPicture(const MapLine& line, const std::vector<vl::pnt2<int>>& points, int W, int H);

// Two map lines whose rise over the map's width differs by at most
// kMaxRiseApart rows: the lines of a page seen at a slant converge, and
// those above a document and those below it, far apart, differ the most.
bool Parallel(const MapLine& a, const MapLine& b);

// Whether the first lines of the search (`spanning` flags those that
// SpansPicture) show a printed page the document lies on: two or more
// lines that span the picture and run parallel to the first of them, with
// kPageSpread of the map's height or more between the highest and the
// lowest at the map's middle column, in a W x H picture less than
// kPageMaxAspect times as wide as high. A zone cropped alone is wider, and
// a document's own lines never lie so far apart.
bool IsPrintedPage(const std::vector<MapLine>& lines, const std::vector<char>& spanning, int W,
                   int H);

// The `points` (pixels of a W x H detection image) without those of the
// page's text lines. `lines` are page text lines of the 200 x 200 point map;
// each point is judged in map rows taken along the one nearest to it (page
// lines seen at a slant are not parallel). A row holds page text when it and
// its two neighbours together hold points in kPageRowCover or more of the
// kPageBins-ths of the picture's width the row crosses between the outermost
// points, and the row itself holds one in the first or the last
// kPageSideBins of them; the nonempty rows next to it go with it. The points
// keep their order; no lines keep them all.
std::vector<vl::pnt2<int>> WithoutPageText(const std::vector<vl::pnt2<int>>& points,
                                           const std::vector<MapLine>& lines, int W, int H);

// Clears, for each unit step along the line from (x0, y0) while x < x1, the
// pixels of column trunc(x) from band.above rows above the line to
// band.below rows below it, so that the next pass finds another text line.
// `map` is the one-channel 8-bit 200 x 200 point map.
void EraseLineFromMap(RaxImg* map, const MapLine& line, const LineBand& band = LineBand());

// The map row of `line` at column x, rounded half away from zero.
int LineRowAt(const MapLine& line, int x);

// The strongest lines of a point map and the bands of text about them,
// strongest first.
struct MapLines {
  std::vector<MapLine> lines;
  std::vector<LineBand> bands;
};

// The `points` (pixels of a W x H detection image) drawn on the 200 x 200
// point map `map` (one channel, 8 bits; every point's pixel at 255), and
// its kLinePasses strongest lines: each pass erases the band of the line before
// (EraseLineFromMap, MeasureLineBand) and finds the next (FindMapLine).
// `map` and `accumulator` (the 200 x 400 TYP_UINT16 home of both Hough
// views) are kept or allocated as KeepOrAllocateRaxImage does; the caller
// frees them. Returns 0 or the failing image call's status.
RaxErr FindMapLines(const std::vector<vl::pnt2<int>>& points, int W, int H, RaxImg* map,
                    RaxImg* accumulator, MapLines* found);

// The page text lines among the strongest map `lines` of the `points` of a
// W x H detection image, when they show a printed page (IsPrintedPage):
// those spanning the picture (SpansPicture) and parallel to the first of
// them. Empty otherwise.
std::vector<MapLine> PageLines(const std::vector<MapLine>& lines,
                               const std::vector<vl::pnt2<int>>& points, int W, int H);

// A line of the 200 x 200 point map in the pixels of the W x H detection
// image, truncated.
MapLine InDetectionPixels(const MapLine& line, int W, int H);

// The `points` (pixels of a W x H detection image) that take part in the
// search of the map lines `found`: those within the rows of a line's text
// (its band's text_above and text_below) or less than kLineDistance pixels
// from it, in their order.
std::vector<vl::pnt2<int>> PointsNearLines(const std::vector<vl::pnt2<int>>& points,
                                           const MapLines& found, int W, int H);

// The slant of the map line `strongest` in the W x H detection image: the
// frame the pieces of text lines are compared in.
double FrameAngle(const MapLine& strongest, int W, int H);

// The clusters of the points' minimum spanning tree (Prim, first index on
// a tie) cut after its first edge longer than kMaxJoinLength or than the
// kThresholdEdge-th longest edge, whichever is shorter: lists of point
// indices, each in the order its depth-first search met them, the lists in
// the order of their first point. Distances are compared squared, in
// integers. Fewer than kThresholdEdge points give none.
std::vector<std::vector<size_t>> Clusters(const std::vector<vl::pnt2<int>>& points);

// How the pieces of a zone are put together again. The clusters of the
// tree are cut at its longest edges, and on a picture that is mostly zone
// those lie inside the zone: one text line comes in several pieces.
// Pieces (boxes in one common frame) that lie as pieces of one line do
// (kPieceOverlapPercent, kPieceHeightPercent, kPieceGap) form one text
// line, and the lower pieces of a run of fillers beside a line join it
// (kFillerLineAspect, kFillerOverlapPercent). Lines side by side, judged by
// their whole boxes as pieces are, are one line: a stretch whose glyphs'
// middles hold few corners (glare, blur) parts it into rows of tops and
// bottoms, each too low to link the pieces on either side. Text lines
// stack into one zone as the lines of a zone do (kStackAspect,
// kStackOverlapPercent, kStackHeightFactor, kMaxStackGap). A zone holds
// kMaxZoneLines lines at most: a taller stack keeps its lowest
// kMaxZoneLines and the rest stack again on their own.
struct ZoneGroup {
  // The piece indices of each line, top line first; pieces in index order.
  std::vector<std::vector<size_t>> lines;
  // The union of all its pieces.
  vl::rect2<int> box;
  // Its lines are part of a taller stack.
  bool cut = false;
};

// The zones of the pieces, ordered by the top of their box, then by x. A
// piece that joins nothing is a zone of one line of one piece.
std::vector<ZoneGroup> GroupLinePieces(const std::vector<vl::rect2<int>>& pieces);

// The quadrangle of a zone of two or more lines (points in the unturned
// frame, `box` their bounding box in the frame turned by minus `angle`)
// when its ends differ in height by the factor kKeystone or more: false
// otherwise. The
// top and bottom lines each get their own straight fit; the zone's height
// at each end is the distance of those fits there plus the lines' own
// thickness, scaled alike. The quadrangle is grown as a zone and its region
// are: by kZoneMargin of its width at each end, and its height about its
// middle line by the factor 1 + 2 kZoneMargin, or to a kRegionMaxAspect-th
// of its width where that is more.
bool KeystoneQuad(const std::vector<std::vector<vl::pnt2<int>>>& lines, double angle,
                  const vl::rect2<int>& box, vl::quad2<double>* quad);

// The top and bottom edges of a stack of lines that the line search joined
// into one (points in the unturned frame, seen in the frame turned by minus
// `angle`): the box's width in kEdgeBins columns, and in each column holding
// kEdgeLeast points or more the highest and the lowest kEdgePointShare-th of
// them (one at least), as two lines for KeystoneQuad. Empty when fewer than
// kEdgeCoverPercent % of the columns hold that many (a few glyphs' corners
// give edges of no slope to trust).
std::vector<std::vector<vl::pnt2<int>>> EdgeLines(const std::vector<vl::pnt2<int>>& points,
                                                  double angle);

// One slope pooled over the lines of a zone: the least-squares slope of
// lines that share it but each have their own intercept. False when no
// line has two different x values.
bool PooledSlope(const std::vector<std::vector<vl::pnt2<int>>>& lines, double* angle);

// The points cut into parts at every run of at least `min_gap` rows (of the
// frame turned by minus `angle`, rows truncated) that hold none of them, top
// part first, each in the points' order. A row holding at most a
// kSparseRow-th of the fullest row's points counts as empty (faint corners
// between two lines of a blurred picture); such points between parts are
// left out. A part less than a kEdgeRunShare-th as high as a gap beside it
// is the top or bottom edge of a line of glyphs, whose middles hold few
// corners: it stays joined across that gap, the thinnest part against its
// gap first; but not to a part at least a kEdgeRunShare-th as high as the
// gap when a part lower than the gap lies nearer on its other side (the
// other edge of its glyphs), nor across a gap more than kMaxEdgeGapShare
// times as high as the two parts together (two lines of text). One part
// left: the points as they came.
std::vector<std::vector<vl::pnt2<int>>> SplitAtEmptyRows(const std::vector<vl::pnt2<int>>& points,
                                                         double angle, int min_gap);

// The angle within `reach` of `angle` (in steps of kLevelStep, the nearest to
// `angle` on a tie) at which the points' rows (truncated, in the frame
// turned by minus it) are sharpest: the largest sum of the squared counts
// of points per row. Lines of text are level there.
double LevelAngle(const std::vector<vl::pnt2<int>>& points, double angle, double reach);

// A part of a piece of points and the angle it was cut at.
struct LevelledPart {
  std::vector<vl::pnt2<int>> points;
  double angle = 0.0;
};

// The points cut at their empty rows (SplitAtEmptyRows, gaps of kMinLineGap
// rows) in the frame turned by minus `angle`; where that leaves them whole,
// at their LevelAngle within kLevelReach instead, when that parts them,
// differs from `angle` by kLevelLeast or more and, for two parts, gives the
// sparser a kLevelPartShare-th as many points as the other or more (two
// lines of a zone hold about as many corners; the top and the bottom edge of
// one line of large glyphs do not). The lines of a zone seen at a keystone
// slant off the frame of the picture's strongest line, and their rows
// overlap in it. A part at least kMinSplitHeight rows high is cut again the
// same way (from the angle it was cut at), down to `depth` times; parts of
// fewer than kMinPiecePoints points are left out. One part: the points as
// they came.
std::vector<LevelledPart> CutAtEmptyRows(const std::vector<vl::pnt2<int>>& points, double angle,
                                         int depth = 2);

// How many of these marks of printed text other than a zone the lines
// (points of the W-wide detection image, level in the frame turned by minus
// `angle`) carry: a point within kPictureMargin of W (kMinPictureMargin
// pixels at least) of the picture's left or right edge (a zone is never cut
// off by the picture, a page's text running out of it is); for two lines
// or more, left ends further apart than kMaxStartApart mean line heights
// (a zone's lines start at one column) and a width more than 1 +
// kMaxLengthApart times another's (they are equally long).
int ZoneMisfit(const std::vector<std::vector<vl::pnt2<int>>>& lines, double angle, int W);

// The third line of a zone of two `lines` (points of the detection image,
// level in the frame turned by minus `angle`) that the line search missed:
// the `points` within half a mean line height of the row one line pitch
// above the top line or below the bottom one. Such a line starts at the
// zone's column (within kMaxStartApart mean heights, or kLineEndSlack
// heights before it), ends at its end (within kMaxLengthApart of its width),
// holds a kLinePointShare-th as many points as the zone's sparser line or
// more, and has at most kMaxRunOnPoints points from kLineEndSlack to
// kRunOnReach heights beyond either end (printed text runs on past a zone).
// False when no side or both sides hold one; otherwise `line` gets its
// points and `above` tells the side.
bool FindThirdLine(const std::vector<std::vector<vl::pnt2<int>>>& lines, double angle,
                   const std::vector<vl::pnt2<int>>& points, std::vector<vl::pnt2<int>>* line,
                   bool* above);

// The other line of a zone of two whose `line` (points of the detection
// image, level in the frame turned by minus `angle`, h its height) alone
// was found: the `points` within h / 2 of the row, kPartnerNearest h to
// kPartnerFarthest h above or below its middle (in steps of a pixel), that
// holds the most of them within kLineEndSlack h of its ends. Such a line
// starts at its column (within kMaxStartApart h), ends at its end (within
// kMaxLengthApart of its width), holds a kLinePointShare-th as many points
// or more and has at most kMaxRunOnPoints from kLineEndSlack h to
// kRunOnReach h beyond either end (printed text runs on past a zone).
// False when no side or both sides hold one; otherwise `partner` gets its
// points and `above` tells the side.
bool FindPartnerLine(const std::vector<vl::pnt2<int>>& line, double angle,
                     const std::vector<vl::pnt2<int>>& points, std::vector<vl::pnt2<int>>* partner,
                     bool* above);

// The pieces of text lines: the points of each, and its box in the common
// frame, index by index.
struct LinePieces {
  std::vector<std::vector<vl::pnt2<int>>> points;
  std::vector<vl::rect2<int>> boxes;
};

// The pieces of the `near` points: the clusters of their tree (Clusters)
// of kMinPiecePoints points or more, each cut at its empty rows
// (CutAtEmptyRows) when kMinSplitHeight rows high or more in the frame
// turned by minus `frame`. A part's box
// has its height at its own slant, centred where the part lies in the
// frame: a slanted line is no taller than a level one.
LinePieces CutIntoPieces(const std::vector<vl::pnt2<int>>& near, double frame);

// The candidates of the zones of `pieces` (GroupLinePieces) in the order of
// trust (rank, then misfit, then the lowest first). A zone holds more than
// kMinClusterPoints points and is shaped as a zone (less than kMaxZoneAspect
// times as wide as high, and more than kMinLineAspect times for a single
// line or kMinStackAspect times for stacked lines; wider than a
// kZoneWidthShare-th of W either way). A single line too thin alone is
// joined by its partner found among the `whole` points (FindPartnerLine)
// when those are given; a zone of two lines that fits well is given once
// more with the third line found among the `used` points (FindThirdLine),
// ranked 2. Each is shaped by ShapeZone on `points`.
std::vector<RankedCandidate> AssembleZones(const LinePieces& pieces,
                                           const std::vector<vl::pnt2<int>>& used, int W,
                                           const std::vector<vl::pnt2<int>>& points,
                                           const std::vector<vl::pnt2<int>>* whole);

// The candidates in their order without those slanted more than kMaxSlant
// and without a second copy of one (same zone, angle, quadrangle and clear
// zone); the quadrangle of one not keystoned zeroed.
std::vector<ZoneCandidate> DistinctCandidates(const std::vector<RankedCandidate>& ranked);

// The bounding box of the points turned by minus `angle` about the
// origin, coordinates truncated.
vl::rect2<int> TurnedBox(const std::vector<vl::pnt2<int>>& points, double angle);

// A candidate whose angle and zone (the box of its `lines`' points) are
// set, made ready to cut: its quadrangle when keystoned (KeystoneQuad, of
// the edges of a single line, EdgeLines), its zone grown by kZoneMargin on
// every side (rounded), and its clear zone (GrowTowardEmptyRows on `points`).
void ShapeZone(const std::vector<std::vector<vl::pnt2<int>>>& lines,
               const std::vector<vl::pnt2<int>>& points, ZoneCandidate* candidate);

// The least-squares slant of the points and their bounding box in the frame
// turned by minus that slant, as the candidate's angle and zone. False (no
// candidate) when the points' x values are all equal.
bool ComponentBox(const std::vector<vl::pnt2<int>>& points, ZoneCandidate* candidate);

// Two lines of one zone: equally long (kMergeLengthApart), of similar height
// (kMergeHeightApart) and at most kMaxMergeApart line heights apart.
bool CanMergeCandidates(const vl::rect2<int>& p, const vl::rect2<int>& q);

// The smallest rectangle that holds both.
vl::rect2<int> UniteRectangles(const vl::rect2<int>& p, const vl::rect2<int>& q);

// At most `budget` of the key points of a W x H image, spread over it: in
// square cells of a kSpreadCellsAcross-th of W (at least kMinSpreadCell
// pixels), each cell's strongest point comes before any cell's second, and
// so on; points of one such rank by strength (`scores`, larger first),
// equal ones in their order. Points weaker than kWeakFraction of the
// response of the point after the kStrongPoints strongest come after all
// others, ranked alike among themselves. Dense text elsewhere then
// cannot take a zone's share of the budget, nor faint noise the share of
// text. The points are returned in that order.
std::vector<vl::pnt2<int>> SpreadPoints(const std::vector<vl::pnt2<int>>& points,
                                        const std::vector<double>& scores, int W, int H,
                                        size_t budget);

// A box (of the frame turned by minus `angle`) lower than a
// kRegionMaxAspect-th of its width is grown about its middle to that height
// for its region (RegionInInput). When printed text lies close to one side
// of it, this is the box grown to that height (rounded up) on the other side
// instead, stopping short of the text, if the other side is free of text for
// the rows it takes; otherwise the box as it came. Text is where the
// `points` between the box's columns, counted outwards from a side row by
// row, come to more than a kStrayShare-th of those inside the box; it is
// close within a kCloseTextShare-th of the box's height, and no longer close
// where the middle growth stops short of it. A zone at the edge of a
// document lying on a printed page has the page's text that close, and the
// taller cut takes a line of it.
vl::rect2<int> GrowTowardEmptyRows(const vl::rect2<int>& box, double angle,
                                   const std::vector<vl::pnt2<int>>& points);

// A candidate box of the detection image in the pixels of the Wi x Hi input
// (s = Wi / detection width), held inside the input turned by minus `angle`
// (ending one pixel inside its right and bottom edges) and made at most
// kRegionMaxAspect times as wide as high, growing about its middle.
vl::rect2<int> RegionInInput(const vl::rect2<int>& box, double angle, int Wi, int Hi, double s);

}  // namespace detail
}  // namespace MRZCORE
