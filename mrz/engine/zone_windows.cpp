#include "mrz/engine/zone_windows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "foundation/rounding.h"
#include "image/core/layout.h"
#include "image/resample/resample.h"
#include "image/warp/image_utils.h"
#include "mrz/engine/engine_settings.h"
#include "tplfinder/refinder/refinder.h"

namespace MRZCORE {
namespace {

using vl::rect2;
using vl::utils::RoundHalfAwayFromZero;
using vl::utils::RoundToInt32;
using vl::utils::TruncToInt32;

// Half away from zero; a value outside the int32 range, or NaN, becomes
// INT32_MIN (what a hardware conversion gives), not the nearest bound.
int32_t RoundOrMin(double v) {
  const double r = RoundHalfAwayFromZero(v);
  if (!(r >= static_cast<double>(INT32_MIN) && r <= static_cast<double>(INT32_MAX)))
    return INT32_MIN;
  return static_cast<int32_t>(r);
}

// The angle in radians the windows are turned by, one formula for turning
// and for mapping back.
double DegreesToRadians(double degrees) { return degrees * std::acos(-1.0) / 180.0; }

// One pixel of `bytes_per_pixel` bytes all equal to `value`, laid out as
// the library's background argument expects.
std::vector<uint8_t> BackgroundPixel(const RaxImg& like, uint8_t value) {
  const int depth = like.depth > 0 ? like.depth : 1;
  return std::vector<uint8_t>(static_cast<size_t>(std::max(like.channels, 1)) * depth, value);
}

// What a zone cut shows where it reaches past the window: the window's own
// paper, the median of each channel over the pixels of its four borders.
// A zone cropped tightly (margins under two character widths) is cut with
// room around it, and a fill of another grey there stands beside the
// glyphs as a dark band or a bright one, which the segmenter takes for
// part of a line or the zone's end; the paper continued reads as a picture
// padded with its own background does. Elements are 8-bit.
std::vector<uint8_t> PaperPixel(const RaxImg& window) {
  const int channels = std::max(window.channels, 1);
  if (window.depth != 1 || window.width <= 0 || window.height <= 0 || !window.pScan0)
    return BackgroundPixel(window, 128);
  std::vector<uint8_t> pixel(static_cast<size_t>(channels));
  std::vector<int64_t> histogram(256);
  const auto at = [&](int x, int y, int c) {
    return window.pScan0[static_cast<int64_t>(y) * window.stride + int64_t{x} * channels + c];
  };
  for (int c = 0; c < channels; ++c) {
    std::fill(histogram.begin(), histogram.end(), 0);
    int64_t count = 0;
    for (int x = 0; x < window.width; ++x) {
      ++histogram[at(x, 0, c)];
      ++histogram[at(x, window.height - 1, c)];
      count += 2;
    }
    for (int y = 1; y + 1 < window.height; ++y) {
      ++histogram[at(0, y, c)];
      ++histogram[at(window.width - 1, y, c)];
      count += 2;
    }
    pixel[static_cast<size_t>(c)] = static_cast<uint8_t>(HistogramMedian(histogram.data(), count));
  }
  return pixel;
}

// Offsets of one direction of a sub-window: the centre, then left and right
// of it by growing steps, held inside [0, room].
std::vector<int> WindowOffsets(int centre, int steps, int room) {
  std::vector<int> offsets{centre};
  if (steps > 1) {
    const double step = static_cast<double>(centre) / (steps - 1);
    for (int i = 1; i < steps; ++i) {
      offsets.push_back(std::max(0, RoundToInt32(centre - i * step)));
      offsets.push_back(std::min(room, RoundToInt32(centre + i * step)));
    }
  }
  return offsets;
}

// A zone cut less than half as wide as the work image is cut and enlarged
// with bilinear interpolation: nearest neighbour makes each pixel of a
// small picture's zone a block of two or three, whose steps break the
// glyphs' strokes for the segmenter and the character model. Larger zones
// keep the nearest neighbour.
int ZoneCutQuality(int cut_width, int zone_width) {
  return 2 * int64_t{cut_width} < int64_t{zone_width} ? QO_SUBPIXEL : QO_PIXEL;
}

}  // namespace

std::vector<rect2<int>> BuildCandidateWindows(const rect2<int>& roi,
                                              const ServerModeSettings& server_mode,
                                              bool server_mode_enabled) {
  std::vector<rect2<int>> windows{roi};
  if (!server_mode_enabled) return windows;
  for (const MrzSubwindow& sub : server_mode.subwindows) {
    const int w = RoundToInt32(roi.width * sub.width_ratio);
    const int h = RoundToInt32(roi.height * sub.height_ratio);
    const std::vector<int> xs = WindowOffsets((roi.width - w) / 2, sub.x_steps, roi.width - w);
    const std::vector<int> ys = WindowOffsets((roi.height - h) / 2, sub.y_steps, roi.height - h);
    for (int ox : xs)
      for (int oy : ys) windows.emplace_back(roi.x + ox, roi.y + oy, w, h);
  }
  return windows;
}

void RotatedCanvasSize(int window_width, int window_height, double alpha_degrees, int* width,
                       int* height) {
  double t = alpha_degrees;
  while (t > 179.9999999) t -= 180.0;
  while (t > 90.0000001) t -= 90.0;
  t = DegreesToRadians(t);
  // |cos| and |sin| size negative angles too; in [0, 90] they change nothing.
  const double c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
  *width = TruncToInt32(c * window_width + s * window_height);
  *height = TruncToInt32(s * window_width + c * window_height);
}

RaxErr RotateWindow(RaxImg* canvas, const RaxImg* window, double alpha_degrees) {
  if (!canvas || !window) return BAD_ARGS;
  int width = 0, height = 0;
  RotatedCanvasSize(window->width, window->height, alpha_degrees, &width, &height);
  // The window's own channels: a grey window gives a grey canvas.
  RaxErr rc = CloneResizedRaxImagePrototype(canvas, window, width, height, AO_ALLOCATE);
  if (rc < 0) return rc;
  const std::vector<uint8_t> white = BackgroundPixel(*window, 255);
  rc = RotateImage(canvas, window, DegreesToRadians(alpha_degrees), white.data(), QO_SUBPIXEL);
  if (rc < 0) FreeRaxImage(canvas);
  return rc;
}

rect2<int> FitZoneAspect(const rect2<int>& rect, const MrzSessionSettings& attempt,
                         double tolerance) {
  const double c =
      static_cast<double>(attempt.GetZoneWidth()) / static_cast<double>(attempt.GetZoneHeight());
  const double aspect = static_cast<double>(rect.width) / static_cast<double>(rect.height);
  if (!(std::fabs(aspect - c) / c > tolerance)) return rect;
  rect2<int> out;
  out.width = std::min(RoundOrMin(rect.height * c), rect.width);
  out.height = RoundOrMin(out.width / c);
  out.x = RoundOrMin((static_cast<double>(rect.width) - out.width) * 0.5 + rect.x);
  out.y = RoundOrMin((static_cast<double>(rect.height) - out.height) * 0.5 + rect.y);
  return out;
}

int HistogramMedian(const int64_t counts[256], int64_t total) {
  int64_t seen = 0;
  int v = 0;
  while (v < 255 && 2 * (seen + counts[v]) < total) seen += counts[v++];
  return v;
}

RaxErr MarkFreeInk(RaxImg* ink, const RaxImg* picture, int mark) {
  if (!ink || !picture || (picture->channels != 3 && picture->channels != 4) ||
      GetRaxImageType(picture) != TYP_UINT8 || mark < 1 || mark > 255)
    return BAD_ARGS;
  RaxErr rc = CloneDimensionedRaxImagePrototype(ink, picture, 1, AO_ALLOCATE);
  if (rc < 0) return rc;
  const int channels = picture->channels;
  for (int y = 0; y < picture->height; ++y) {
    const uint8_t* p = picture->pScan0 + static_cast<int64_t>(y) * picture->stride;
    uint8_t* q = ink->pScan0 + static_cast<int64_t>(y) * ink->stride;
    for (int x = 0; x < picture->width; ++x, p += channels) {
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      q[x] = static_cast<uint8_t>(Saturated(hi, lo) ? std::min(255, hi * 255 / mark) : hi);
    }
  }
  return NO_ERRORS;
}

RaxErr ConvertZoneToGray(RaxImg* grey, const RaxImg* src, int width, int height,
                         int32_t grayscaling_method, int quality) {
  if (!grey || !src) return BAD_ARGS;
  const int channels = src->channels;
  if (channels != 1 && channels != 3 && channels != 4) return BAD_ARGS;
  if (channels != 1 && grayscaling_method != kGrayscaleGreen &&
      grayscaling_method != kGrayscaleAverage)
    return BAD_ARGS;

  // The one-channel picture at the source's size; a grey source is read
  // directly.
  RaxImg single{};
  RaxImgGuard single_guard(&single);
  const RaxImg* plane = src;
  RaxErr rc = NO_ERRORS;
  if (channels != 1) {
    rc = CloneDimensionedRaxImagePrototype(&single, src, 1, AO_ALLOCATE);
    if (rc < 0) return rc;
    if (grayscaling_method == kGrayscaleGreen) {
      const int32_t to = 0, from = 1;
      rc = CopyRaxImageChannels(&single, src, &to, &from, 1);
    } else if (channels == 3) {
      rc = ReduceImageChannels(&single, src, OP_AVE);
    } else {
      // The fourth channel takes no part in the mean.
      RaxImg rgb{};
      RaxImgGuard rgb_guard(&rgb);
      rc = CloneDimensionedRaxImagePrototype(&rgb, src, 3, AO_ALLOCATE);
      if (rc < 0) return rc;
      const int32_t first_three[3] = {0, 1, 2};
      rc = CopyRaxImageChannels(&rgb, src, first_three, first_three, 3);
      if (rc < 0) return rc;
      rc = ReduceImageChannels(&single, &rgb, OP_AVE);
    }
    if (rc < 0) return rc;
    plane = &single;
  }
  rc = CloneResizedRaxImagePrototype(grey, plane, width, height, AO_ALLOCATE);
  if (rc < 0) return rc;
  rc = ScaleImage(grey, plane, quality);
  if (rc < 0) FreeRaxImage(grey);
  return rc;
}

RaxErr ExtractZone(RaxImg* work, const RaxImg* window, const rect2<int>& zone, double angle,
                   const MrzSessionSettings& attempt, int32_t grayscaling_method,
                   vl::geo::ProjectiveTransform& transform) {
  if (!work || !window) return BAD_ARGS;
  RaxImg cut{};
  RaxImgGuard cut_guard(&cut);
  RaxErr rc = CloneResizedRaxImagePrototype(&cut, window, zone.width, zone.height, AO_ALLOCATE);
  if (rc < 0) return rc;
  const double c = std::cos(angle), s = std::sin(angle);
  const double x = zone.x, y = zone.y;
  // Destination to source: the zone's pixel (u, v) shows the window at the
  // rotation of (x + u, y + v) about the window's origin.
  const double coeffs[6] = {c, -s, x * c - y * s, s, c, x * s + y * c};
  const std::vector<uint8_t> paper = PaperPixel(*window);
  const int quality = ZoneCutQuality(cut.width, attempt.GetZoneWidth());
  rc = AffineTransformImage(&cut, window, coeffs, paper.data(), quality);
  if (rc < 0) return rc;
  rc = ConvertZoneToGray(work, &cut, attempt.GetZoneWidth(), attempt.GetZoneHeight(),
                         grayscaling_method, quality);
  if (rc < 0) return rc;
  const double rotation[9] = {c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0};
  transform = vl::geo::ProjectiveTransform(rotation);
  return NO_ERRORS;
}

RaxErr ExtractZoneQuad(RaxImg* work, const RaxImg* window, const vl::quad2<double>& quad,
                       const MrzSessionSettings& attempt, int32_t grayscaling_method,
                       rect2<int>& zone, vl::geo::ProjectiveTransform& transform) {
  if (!work || !window) return BAD_ARGS;
  const auto side = [&](int a, int b) {
    return std::hypot(quad.points[a].x - quad.points[b].x, quad.points[a].y - quad.points[b].y);
  };
  const double width = (side(0, 1) + side(3, 2)) / 2, height = (side(0, 3) + side(1, 2)) / 2;
  if (!(width >= 1 && height >= 1 && width < INT32_MAX && height < INT32_MAX)) return NO_SENSE;
  const rect2<int> frame(0, 0, RoundToInt32(width), RoundToInt32(height));
  vl::geo::ProjectiveTransform map;
  try {
    map = vl::geo::ComputeRectToQuadTransform(quad, frame.width, frame.height, 0.0, 0.0);
  } catch (const std::exception&) {
    return NO_SENSE;  // no zone to warp: the caller cuts the turned rectangle instead
  }
  RaxImg cut{};
  RaxImgGuard cut_guard(&cut);
  const std::vector<uint8_t> paper = PaperPixel(*window);
  const int quality = ZoneCutQuality(frame.width, attempt.GetZoneWidth());
  RaxErr rc = vl::utils::WarpImageRegion(&cut, frame, window, map.coeffs, quality, paper.data());
  if (rc < 0) return rc;
  rc = ConvertZoneToGray(work, &cut, attempt.GetZoneWidth(), attempt.GetZoneHeight(),
                         grayscaling_method, quality);
  if (rc < 0) return rc;
  zone = frame;
  transform = map;
  return NO_ERRORS;
}

RaxErr ExtractAroundZone(RaxImg* wide, const RaxImg* window, const rect2<int>& zone,
                         const vl::geo::ProjectiveTransform& transform, double share,
                         const MrzSessionSettings& attempt, int32_t grayscaling_method) {
  if (!wide || !window) return BAD_ARGS;
  const rect2<int> around = WidenZoneRect(zone, share);
  RaxImg cut{};
  RaxImgGuard cut_guard(&cut);
  const std::vector<uint8_t> white = BackgroundPixel(*window, 255);
  const int quality = ZoneCutQuality(around.width, attempt.GetZoneWidth());
  RaxErr rc =
      vl::utils::WarpImageRegion(&cut, around, window, transform.coeffs, quality, white.data());
  if (rc < 0) return rc;
  return ConvertZoneToGray(wide, &cut, attempt.GetZoneWidth(), attempt.GetZoneHeight(),
                           grayscaling_method, quality);
}

rect2<int> WidenZoneRect(const rect2<int>& zone, double share) {
  const int dw = RoundToInt32(share * zone.width), dh = RoundToInt32(share * zone.height);
  return rect2<int>(zone.x - dw, zone.y - dh, zone.width + 2 * dw, zone.height + 2 * dh);
}

bool ZoneRunsOn(const RaxImg& grey, const std::vector<std::vector<rect2<int>>>& lines,
                double reach, double share) {
  if (grey.pScan0 == nullptr || AssureRaxImageFits(&grey, TYP_UINT8, 1) != 0) return false;
  if (lines.size() < 2) return false;
  const int W = grey.width, H = grey.height;
  const auto at = [&](int x, int y) {
    return grey.pScan0[static_cast<int64_t>(y) * grey.stride + x];
  };
  // Each line's rows (the cells' median top and bottom), read span and pitch.
  struct Line {
    int top, bottom, left, right;
    double pitch;
  };
  std::vector<Line> rows;
  std::vector<uint8_t> span;
  for (const auto& cells : lines) {
    if (cells.size() < 2) return false;
    std::vector<int> tops, bottoms;
    for (const rect2<int>& c : cells) tops.push_back(c.y), bottoms.push_back(c.y + c.height);
    std::nth_element(tops.begin(), tops.begin() + tops.size() / 2, tops.end());
    std::nth_element(bottoms.begin(), bottoms.begin() + bottoms.size() / 2, bottoms.end());
    Line l{std::max(0, tops[tops.size() / 2]), std::min(H, bottoms[bottoms.size() / 2]),
           std::max(0, cells.front().x), std::min(W, cells.back().x + cells.back().width), 0.0};
    l.pitch = (cells.back().x + cells.back().width / 2.0 - cells.front().x -
               cells.front().width / 2.0) / static_cast<double>(cells.size() - 1);
    if (l.bottom - l.top < 4 || l.right - l.left < 4 || l.pitch < 2) return false;
    // Lines without clear rows between them (a slant the cut did not
    // level) leave a page edge and a line's characters alike.
    if (!rows.empty() && l.top - rows.back().bottom < 4) return false;
    for (int y = l.top; y < l.bottom; ++y)
      for (int x = l.left; x < l.right; ++x) span.push_back(at(x, y));
    rows.push_back(l);
  }
  // Paper and ink of the read spans.
  const auto level = [&](double q) {
    auto it = span.begin() + static_cast<std::ptrdiff_t>(q * (span.size() - 1));
    std::nth_element(span.begin(), it, span.end());
    return static_cast<int>(*it);
  };
  const int ink = level(0.05), paper = level(0.9);
  if (paper - ink < 24) return false;
  const int dark = (paper + ink) / 2;
  // Dark columns of rows [y0, y1) in [x0, x1): a column is dark with at
  // least `least` dark pixels.
  const auto dark_columns = [&](int x0, int x1, int y0, int y1, int least) {
    int n = 0;
    for (int x = x0; x < x1; ++x) {
      int d = 0;
      for (int y = y0; y < y1; ++y) d += at(x, y) < dark;
      n += d >= least;
    }
    return n;
  };
  std::vector<double> own;  // each line's share of dark columns in its read span
  for (const Line& l : rows) {
    const int least = std::max(2, (l.bottom - l.top) / 8);
    own.push_back(dark_columns(l.left, l.right, l.top, l.bottom, least) /
                  static_cast<double>(l.right - l.left));
    if (own.back() < 0.1) return false;  // no characters to compare with
  }
  const auto side_runs_on = [&](bool right) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const Line& l = rows[i];
      const double off = l.pitch / 3, far = l.pitch * reach;
      const int x0 = RoundToInt32(right ? l.right + off : l.left - off - far);
      const int x1 = RoundToInt32(right ? l.right + off + far : l.left - off);
      if (x0 < 0 || x1 > W || x1 - x0 < 2) return false;
      const int least = std::max(2, (l.bottom - l.top) / 8);
      if (dark_columns(x0, x1, l.top, l.bottom, least) < share * own[i] * (x1 - x0)) return false;
      if (i + 1 < rows.size()) {
        // The rows between this line and the next, off the glyphs' blur.
        const int gap = rows[i + 1].top - l.bottom;
        const int g0 = l.bottom + gap / 4, g1 = rows[i + 1].top - gap / 4;
        if (dark_columns(x0, x1, g0, g1, (g1 - g0 + 1) / 2) > 0.2 * (x1 - x0)) return false;
      }
    }
    return true;
  };
  return side_runs_on(true) || side_runs_on(false);
}

double TextLineSlope(const RaxImg& work, double reach) {
  if (work.pScan0 == nullptr || AssureRaxImageFits(&work, TYP_UINT8, 1) != 0) return 0.0;
  const int w = work.width / 4, h = work.height / 4;
  if (w < 8 || h < 4) return 0.0;
  std::vector<double> dark(static_cast<size_t>(w) * h, 0.0);
  double mean = 0.0;
  for (int y = 0; y < 4 * h; ++y) {
    const uint8_t* row = work.pScan0 + static_cast<int64_t>(y) * work.stride;
    double* d = &dark[static_cast<size_t>(y / 4) * w];
    for (int x = 0; x < 4 * w; ++x) d[x / 4] += 255 - row[x];
  }
  for (double v : dark) mean += v;
  mean /= static_cast<double>(dark.size());
  // About the mean, paper adds nothing wherever the shear moves it: only
  // the ink's rows decide.
  // Column by column: a column's pixels all move by the same shear.
  std::vector<double> columns(dark.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      columns[static_cast<size_t>(x) * h + y] = dark[static_cast<size_t>(y) * w + x] - mean;
  constexpr double kStep = 0.005;
  const int steps = static_cast<int>(reach / kStep);
  double best = 0.0, sharpest = -1.0;
  std::vector<double> rows;
  for (int k = 0; k <= 2 * steps; ++k) {
    const double a = kStep * (k % 2 == 1 ? (k + 1) / 2 : -(k / 2));
    const double t = std::tan(a);
    const int lift = static_cast<int>(std::ceil(std::fabs(t) * w)) + 1;
    rows.assign(static_cast<size_t>(h) + 2 * lift + 2, 0.0);
    for (int x = 0; x < w; ++x) {
      // Each pixel shared between the two rows its sheared position falls
      // between: row y of the column lands on y + shift.
      const double shift = lift - x * t;
      const int r0 = static_cast<int>(std::floor(shift));
      const double f = shift - r0;
      const double* column = &columns[static_cast<size_t>(x) * h];
      double* to = &rows[static_cast<size_t>(r0)];
      for (int y = 0; y < h; ++y) {
        to[y] += column[y] * (1.0 - f);
        to[y + 1] += column[y] * f;
      }
    }
    double sharp = 0.0;
    for (double v : rows) sharp += v * v;
    if (sharp > sharpest) sharpest = sharp, best = a;
  }
  return best;
}

rect2<int> TurnZoneRect(const rect2<int>& zone, double angle, double turned) {
  // The centre in the window (ExtractZone's rotation about the window's
  // origin), then back into the frame turned by `turned`.
  const double cx = zone.x + 0.5 * zone.width, cy = zone.y + 0.5 * zone.height;
  const double c = std::cos(angle), s = std::sin(angle);
  const double px = c * cx - s * cy, py = s * cx + c * cy;
  const double ct = std::cos(turned), st = std::sin(turned);
  const double qx = ct * px + st * py, qy = -st * px + ct * py;
  return rect2<int>(RoundToInt32(qx - 0.5 * zone.width), RoundToInt32(qy - 0.5 * zone.height),
                    zone.width, zone.height);
}

vl::quad2<double> WidenZoneQuad(const vl::quad2<double>& quad, double share) {
  vl::quad2<double> out;
  for (int i = 0; i < 4; ++i) {
    // Corners 0 and 1 share the top side, 2 and 3 the bottom; 0 and 3 the
    // left side, 1 and 2 the right.
    const vl::pnt2<double>& p = quad.points[i];
    const vl::pnt2<double>& along = quad.points[i ^ 1];
    const vl::pnt2<double>& across = quad.points[3 - i];
    out.points[i] = vl::pnt2<double>(p.x + share * (p.x - along.x) + share * (p.x - across.x),
                                     p.y + share * (p.y - along.y) + share * (p.y - across.y));
  }
  return out;
}

vl::quad2<double> LongerSideZoneQuad(const vl::quad2<double>& quad) {
  const auto length = [&](int a, int b) {
    return std::hypot(quad[a].x - quad[b].x, quad[a].y - quad[b].y);
  };
  const double left = length(0, 3), right = length(1, 2);
  const double longer = std::max(left, right);
  if (!(longer > 0)) return quad;
  const double share = (left + right) / (2 * longer);
  vl::quad2<double> out;
  for (int top : {0, 1}) {
    // Corner `top` and the corner below it (3 - top) share a side.
    const vl::pnt2<double>& a = quad[top];
    const vl::pnt2<double>& b = quad[3 - top];
    const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    out[top] = vl::pnt2<double>(mx + share * (a.x - mx), my + share * (a.y - my));
    out[3 - top] = vl::pnt2<double>(mx + share * (b.x - mx), my + share * (b.y - my));
  }
  return out;
}

bool MapCardOntoCorners(const vl::pnt2<int32_t> (&corners)[4], int width, int height,
                        vl::geo::ProjectiveTransform& out) {
  const vl::quad2<double> quad(
      vl::pnt2<double>(corners[0].x, corners[0].y), vl::pnt2<double>(corners[1].x, corners[1].y),
      vl::pnt2<double>(corners[2].x, corners[2].y), vl::pnt2<double>(corners[3].x, corners[3].y));
  try {
    out = vl::geo::ComputeRectToQuadTransform(quad, width, height, 0.0, 0.0);
  } catch (const std::runtime_error&) {
    // "3 points lie on one line": the snapshot goes on without a card.
    return false;
  }
  return true;
}

RaxErr RunMrzTd1CardFinder(const RaxImg* window, const EngineSettings& settings,
                           const MrzSegmenter& segmenter, const MrzSessionSettings& attempt,
                           Td1CardFind& out) {
  out = Td1CardFind();
  if (!window) return BAD_ARGS;

  vl::pnt2<int32_t> corners[4];
  double score = 0.0;
  bool outlined = false;
  RaxErr rc = vl::refinder::GetRefinderQuadrangleAndScore(window, settings.refinder_settings,
                                                          corners, score, outlined);
  if (rc == NO_SENSE) return NO_ERRORS;  // nothing outlined: no card
  if (rc < 0) return rc;
  if (!outlined) return NO_ERRORS;  // score at most 0.165

  const StandardSize& size = settings.standard_size;
  if (size.width < 1 || size.height < 1) return BAD_ARGS;
  vl::geo::ProjectiveTransform card;
  if (!MapCardOntoCorners(corners, size.width, size.height, card)) return NO_ERRORS;

  const auto td1 = settings.supported_docsubtypes.find(DocSubtypeCode("TD_1"));
  if (td1 == settings.supported_docsubtypes.end()) return BAD_ARGS;
  const DocSubtypeSettings& geometry = td1->second;
  MrzSessionSettings local = attempt;
  local.SetZoneGeometry(geometry.code, geometry.lines_count, geometry.line_length,
                        geometry.standard_width, geometry.standard_height);

  // White beyond the window's edge, as for a turned window: a card may reach
  // past it, and no result may depend on leftover memory.
  const StandardZone& z = settings.standard_zone;
  RaxImg cut{};
  RaxImgGuard cut_guard(&cut);
  const std::vector<uint8_t> white = BackgroundPixel(*window, 255);
  rc = vl::utils::WarpImageRegion(&cut, rect2<int>(z.x, z.y, z.width, z.height), window,
                                  card.coeffs, QO_PIXEL, white.data());
  if (rc < 0) return rc;
  RaxImg grey{};
  RaxImgGuard grey_guard(&grey);
  rc = ConvertZoneToGray(&grey, &cut, geometry.standard_width, geometry.standard_height,
                         settings.preprocessing_settings.grayscaling_method);
  if (rc < 0) return rc;
  rc = segmenter.Segment(&grey, out.segmentation, local);
  if (rc < 0) return rc;
  if (!out.segmentation.ok) return NO_ERRORS;

  out.found = true;
  out.zone = vl::utils::SimpleImage(grey);
  out.transform = card;
  out.settings = local;
  return NO_ERRORS;
}

int ConvertZoneRect(const rect2<int>& rect, const rect2<int>& zone, int work_width,
                    int work_height, const vl::geo::ProjectiveTransform* transform,
                    rect2<int>& out) {
  if (work_width == 0 || work_height == 0) return INTERNAL_ERROR;
  const double d = static_cast<double>(rect.x) * zone.width / work_width + zone.x;
  const double e = static_cast<double>(rect.y) * zone.height / work_height + zone.y;
  const double f = static_cast<double>(rect.width) * zone.width / work_width;
  const double g = static_cast<double>(rect.height) * zone.height / work_height;
  if (!transform) {
    out = rect2<int>(TruncToInt32(d + 0.5), TruncToInt32(e + 0.5), TruncToInt32(f + 0.5),
                     TruncToInt32(g + 0.5));
    return NO_ERRORS;
  }
  const vl::pnt2<double> p1 =
      transform->TransformPoint(vl::pnt2<double>(std::trunc(d), std::trunc(e)));
  const vl::pnt2<double> p2 =
      transform->TransformPoint(vl::pnt2<double>(std::trunc(d + f), std::trunc(e + g)));
  out = rect2<int>(TruncToInt32(p1.x + 0.5), TruncToInt32(p1.y + 0.5),
                   TruncToInt32(p2.x + 0.5 - p1.x), TruncToInt32(p2.y + 0.5 - p1.y));
  return NO_ERRORS;
}

int MapZoneRectToPicture(const rect2<int>& work_rect, const ZoneFrame& frame, rect2<int>& out) {
  rect2<int> r = work_rect;
  if (frame.second_pass) {
    // The work image of pass 2 was turned by a half turn.
    r.x = frame.work_width - work_rect.x - work_rect.width;
    r.y = frame.work_height - work_rect.y - work_rect.height;
  }
  rect2<int> window_rect;
  const int rc = ConvertZoneRect(r, frame.zone, frame.work_width, frame.work_height,
                                 &frame.transform_, window_rect);
  if (rc < 0) return rc;
  if (frame.turn_degrees != 0.0) {
    double k[6];
    ComputeRotationCoeffs(k, DegreesToRadians(frame.turn_degrees), frame.window_width,
                          frame.window_height, frame.canvas_width, frame.canvas_height);
    const double x1 = window_rect.x, y1 = window_rect.y;
    const double x2 = x1 + window_rect.width, y2 = y1 + window_rect.height;
    const int32_t ax = RoundToInt32(k[0] * x1 + k[1] * y1 + k[2]);
    const int32_t ay = RoundToInt32(k[3] * x1 + k[4] * y1 + k[5]);
    const int32_t bx = RoundToInt32(k[0] * x2 + k[1] * y2 + k[2]);
    const int32_t by = RoundToInt32(k[3] * x2 + k[4] * y2 + k[5]);
    window_rect = rect2<int>(std::min(ax, bx), std::min(ay, by),
                             TruncToInt32(std::fabs(static_cast<double>(bx) - ax)),
                             TruncToInt32(std::fabs(static_cast<double>(by) - ay)));
  }
  out = rect2<int>(TruncToInt32(static_cast<double>(window_rect.x) + frame.window_origin.x),
                   TruncToInt32(static_cast<double>(window_rect.y) + frame.window_origin.y),
                   window_rect.width, window_rect.height);
  return NO_ERRORS;
}

}  // namespace MRZCORE
