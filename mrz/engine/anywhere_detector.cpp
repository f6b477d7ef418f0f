#include "mrz/engine/anywhere_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/rounding.h"
#include "image/hough/hough.h"
#include "image/resample/resample.h"
#include "matching/keypoints.h"
#include "mrz/engine/detail/anywhere_steps.h"
#include "tplfinder/refinder/refinder.h"

namespace MRZCORE {
namespace detail {

using vl::utils::RoundHalfAwayFromZero;
using vl::utils::RoundToInt32;
using vl::utils::TruncToInt32;

RaxErr PrepareDetectorImage(const RaxImg* input, RaxImg* out) {
  if (!input || !input->pScan0 || AssureRaxImageIsValid(input) != 0 ||
      AssureRaxImageFits(input, TYP_UINT8) != 0 || input->width <= 0 || input->height <= 0 ||
      input->channels <= 0)
    return BAD_ARGS;
  RaxImg grey{};
  RaxImgGuard grey_guard(&grey);
  RaxErr status = CloneDimensionedRaxImagePrototype(&grey, input, 1);
  if (status == NO_ERRORS) status = ReduceImageChannels(&grey, input, OP_AVE);
  if (status != NO_ERRORS) return status;
  const int width = std::min(input->width, 800);
  const int height =
      std::max(1, RoundToInt32(static_cast<double>(input->height) * width / input->width));
  status = NewRaxImagePrototype(out, width, height, 1, TYP_UINT8);
  if (status == NO_ERRORS) status = ScaleImage(out, &grey, QO_SUBPIXEL);
  return status;
}

RaxErr FindStrongestLine(const RaxImg* mirrored, const RaxImg* plain, MapLine* line) {
  int lc = 0, lr = 0, uc = 0, ur = 0;
  // The plain search writes the row negated: its line rises by -lr rows.
  const double lv = vl::refinder::FindMaxRowResponse(plain, &lc, &lr);
  const double uv = vl::refinder::FindUInt16ImageMaximum(mirrored, &uc, &ur);
  if (lv < 0 || uv < 0) return BAD_ARGS;
  const int last = kPointMapSize - 1;
  *line = lv < uv ? MapLine{0, uc, last, uc + ur} : MapLine{0, lc, last, lc + lr};
  return NO_ERRORS;
}

RaxErr FindMapLine(const RaxImg* map, RaxImg* mirrored, RaxImg* plain, MapLine* line) {
  // Lines cross the map's columns (not transposed); the mirrored view holds
  // the lines that descend to the right, the plain one those that rise.
  RaxErr status = FastHoughTransformQuadrant(mirrored, map, 3, false, true, 0.0);
  if (status == NO_ERRORS) status = FastHoughTransformQuadrant(plain, map, 3, false, false, 0.0);
  if (status == NO_ERRORS) status = FindStrongestLine(mirrored, plain, line);
  return status;
}

void EraseLineFromMap(RaxImg* map, const MapLine& line) {
  const double dx = line.x1 - line.x0, dy = line.y1 - line.y0;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (!(length > 0)) return;
  const double ux = dx / length, uy = dy / length;
  const int last = kPointMapSize - 1;
  double x = line.x0, y = line.y0;
  while (x < line.x1) {
    const int column = static_cast<int>(x);
    const int top = std::max(0, static_cast<int>(RoundHalfAwayFromZero(y - 5)));
    const int bottom = std::min(static_cast<int>(RoundHalfAwayFromZero(y + 5)), last);
    if (column >= 0 && column <= last)
      for (int row = top; row <= bottom; ++row)
        map->pScan0[static_cast<int64_t>(row) * map->stride + column] = 0;
    x += ux;
    y += uy;
  }
}

bool ComponentBox(const std::vector<vl::pnt2<int>>& points, Candidate* candidate) {
  // Integer sums are exact; the slant is computed once from them.
  int64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const vl::pnt2<int>& p : points) {
    sx += p.x, sy += p.y;
    sxx += int64_t{p.x} * p.x, sxy += int64_t{p.x} * p.y;
  }
  const int64_t m = static_cast<int64_t>(points.size());
  const int64_t denominator = m * sxx - sx * sx;
  if (points.empty() || denominator == 0) return false;
  const double a =
      std::atan(static_cast<double>(m * sxy - sx * sy) / static_cast<double>(denominator));
  const double c = std::cos(a), s = std::sin(a);
  int min_x = std::numeric_limits<int>::max(), min_y = min_x;
  int max_x = std::numeric_limits<int>::min(), max_y = max_x;
  for (const vl::pnt2<int>& p : points) {
    const int x = TruncToInt32(p.x * c + p.y * s);
    const int y = TruncToInt32(p.y * c - p.x * s);
    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  }
  candidate->box = vl::rect2<int>(min_x, min_y, max_x - min_x + 1, max_y - min_y + 1);
  candidate->angle = a;
  return true;
}

bool CanMergeCandidates(const vl::rect2<int>& p, const vl::rect2<int>& q) {
  return std::abs(p.width - q.width) <= 0.02 * std::min(p.width, q.width) &&
         std::abs(p.height - q.height) <= 0.5 * std::min(p.height, q.height) &&
         std::abs(p.y - q.y) <= 2 * std::max(1.5 * p.height, 1.5 * q.height);
}

vl::rect2<int> UniteRectangles(const vl::rect2<int>& p, const vl::rect2<int>& q) {
  const int x = std::min(p.x, q.x), y = std::min(p.y, q.y);
  const int right = std::max(p.x + p.width, q.x + q.width);
  const int bottom = std::max(p.y + p.height, q.y + q.height);
  return vl::rect2<int>(x, y, right - x, bottom - y);
}

namespace {

// Points are joined in clusters only when near one of the strongest lines.
constexpr double kLineDistance = 14.0;
// A cluster must hold more points than this to be a zone line.
constexpr size_t kMinClusterPoints = 20;
// The longest tree edge that still joins two points of one cluster.
constexpr double kMaxJoinLength = 35.0;

struct TreeRecord {
  int32_t node = -1;
  int32_t parent = -1;
  double length = std::numeric_limits<double>::max();
};

double Distance(const vl::pnt2<int>& a, const vl::pnt2<int>& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Prim's minimum spanning tree with the distances computed when needed, so
// that dense key points cost memory linear in their number.
std::vector<TreeRecord> SpanningTree(const std::vector<vl::pnt2<int>>& points) {
  const size_t n = points.size();
  std::vector<TreeRecord> records(n);
  std::vector<char> visited(n, 0);
  records[0] = TreeRecord{0, -1, 0.0};
  for (size_t round = 0; round < n; ++round) {
    size_t h = n;
    for (size_t i = 0; i < n; ++i)
      if (!visited[i] && (h == n || records[i].length < records[h].length)) h = i;
    visited[h] = 1;
    for (size_t i = 0; i < n; ++i) {
      if (visited[i]) continue;
      const double d = Distance(points[i], points[h]);
      if (records[i].length > d)
        records[i] = TreeRecord{static_cast<int32_t>(i), static_cast<int32_t>(h), d};
    }
  }
  return records;
}

// The clusters of the tree cut at its long edges, each a list of point
// indices, in the order of their first point.
std::vector<std::vector<size_t>> Clusters(const std::vector<vl::pnt2<int>>& points) {
  const size_t n = points.size();
  std::vector<TreeRecord> records = SpanningTree(points);
  std::stable_sort(records.begin(), records.end(),
                   [](const TreeRecord& a, const TreeRecord& b) { return a.length < b.length; });
  const double t = std::min(kMaxJoinLength, records[n - 7].length);
  std::vector<std::vector<size_t>> adjacent(n);
  for (size_t k = 1; k < n; ++k) {
    const TreeRecord& r = records[k];
    if (r.node >= 0 && r.parent >= 0) {
      adjacent[r.node].push_back(static_cast<size_t>(r.parent));
      adjacent[r.parent].push_back(static_cast<size_t>(r.node));
    }
    if (r.length > t) break;
  }
  std::vector<std::vector<size_t>> clusters;
  std::vector<char> seen(n, 0);
  std::vector<size_t> stack;
  for (size_t start = 0; start < n; ++start) {
    if (seen[start]) continue;
    std::vector<size_t> cluster;
    seen[start] = 1;
    stack.assign(1, start);
    while (!stack.empty()) {
      const size_t v = stack.back();
      stack.pop_back();
      cluster.push_back(v);
      for (size_t u : adjacent[v])
        if (!seen[u]) seen[u] = 1, stack.push_back(u);
    }
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

bool Acceptable(const vl::rect2<int>& box, int W) {
  if (box.height <= 0) return false;
  const double ratio = static_cast<double>(box.width) / box.height;
  return ratio > 6 && ratio < 25 && 3.0 * box.width > W;
}

vl::rect2<int> Grown(const vl::rect2<int>& box) {
  const int dw = RoundToInt32(0.02 * box.width), dh = RoundToInt32(0.02 * box.height);
  return vl::rect2<int>(box.x - dw, box.y - dh, box.width + 2 * dw, box.height + 2 * dh);
}

}  // namespace
}  // namespace detail

using detail::Candidate;
using detail::MapLine;

AnywhereMrzDetector::AnywhereMrzDetector() = default;
AnywhereMrzDetector::~AnywhereMrzDetector() = default;

int AnywhereMrzDetector::Configure(const ADetectorSettings& settings) {
  std::unique_ptr<features::KeyPointExtractorInterface> extractor =
      features::CreateKeyPointExtractor(settings.features_config_path);
  extractor_ = std::move(extractor);
  settings_ = settings;
  return 0;
}

RaxErr AnywhereMrzDetector::FindCandidates(const std::vector<vl::pnt2<int>>& points, int W, int H,
                                           std::vector<vl::rect2<int>>& regions,
                                           std::vector<double>& angles) {
  if (W <= 0 || H <= 0) return BAD_ARGS;
  regions.clear();
  angles.clear();
  if (points.size() < 20) return NO_ERRORS;
  const int size = detail::kPointMapSize;

  // The points on a coarse square map, where the fast Hough transform finds
  // the strongest lines whatever the picture's size.
  RaxImg map{}, accumulator{};
  RaxImgGuard map_guard(&map), accumulator_guard(&accumulator);
  const uint8_t zero = 0;
  RaxErr status = NewRaxImagePrototype(&map, size, size, 1, TYP_UINT8);
  if (status == NO_ERRORS) status = FillRaxImage(&map, &zero);
  if (status != NO_ERRORS) return status;
  for (const vl::pnt2<int>& p : points) {
    const int column = std::min(vl::utils::RoundToInt32(p.x * double(size) / W), size - 1);
    const int row = std::min(vl::utils::RoundToInt32(p.y * double(size) / H), size - 1);
    if (column >= 0 && row >= 0) map.pScan0[int64_t{row} * map.stride + column] = 255;
  }
  // One 16-bit image holds both views; a line of 200 points of 255 sums to
  // 51 000, so the sums never saturate.
  RaxImg mirrored{}, plain{};
  status = NewRaxImagePrototype(&accumulator, size, 2 * size, 1, TYP_UINT16);
  if (status == NO_ERRORS) status = GetRaxImageRegion(&mirrored, &accumulator, 0, 0, size, size);
  if (status == NO_ERRORS) status = GetRaxImageRegion(&plain, &accumulator, 0, size, size, size);
  if (status != NO_ERRORS) return status;

  // Five strongest lines, each pass blanking the band of the one before.
  std::vector<MapLine> lines;
  MapLine found;
  for (int pass = 0; pass < 5; ++pass) {
    if (pass > 0) detail::EraseLineFromMap(&map, found);
    status = detail::FindMapLine(&map, &mirrored, &plain, &found);
    if (status != NO_ERRORS) return status;
    lines.push_back(MapLine{static_cast<int32_t>(int64_t{W} * found.x0 / size),
                            static_cast<int32_t>(int64_t{found.y0} * H / size),
                            static_cast<int32_t>(int64_t{W} * found.x1 / size),
                            static_cast<int32_t>(int64_t{found.y1} * H / size)});
  }

  std::vector<vl::pnt2<int>> near;
  for (const vl::pnt2<int>& p : points)
    for (const MapLine& l : lines) {
      const double dx = double(l.x0) - l.x1, dy = double(l.y0) - l.y1;
      const double length = std::sqrt(dx * dx + dy * dy);
      if (!(length > 0)) continue;
      const double cross = (double(l.y0) - p.y) * dx - dy * (double(l.x0) - p.x);
      if (std::fabs(cross) / length < detail::kLineDistance) {
        near.push_back(p);
        break;
      }
    }
  // Too few points for a cluster that could go on (and for the threshold
  // read at the seventh longest edge).
  if (near.size() <= detail::kMinClusterPoints) return NO_ERRORS;

  std::vector<Candidate> candidates;
  for (const std::vector<size_t>& cluster : detail::Clusters(near)) {
    if (cluster.size() <= detail::kMinClusterPoints) continue;
    std::vector<vl::pnt2<int>> members;
    for (size_t k : cluster) members.push_back(near[k]);
    Candidate c;
    if (detail::ComponentBox(members, &c)) candidates.push_back(c);
  }

  // A line box of a zone may pass alone; two that do not may pass together.
  std::vector<Candidate> accepted;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& ci = candidates[i];
    if (detail::Acceptable(ci.box, W)) {
      accepted.push_back(Candidate{detail::Grown(ci.box), ci.angle});
      continue;
    }
    for (size_t j = i + 1; j < candidates.size(); ++j) {
      const Candidate& cj = candidates[j];
      if (!detail::CanMergeCandidates(ci.box, cj.box)) continue;
      const vl::rect2<int> united = detail::UniteRectangles(ci.box, cj.box);
      if (detail::Acceptable(united, W))
        accepted.push_back(Candidate{detail::Grown(united), (ci.angle + cj.angle) / 2});
    }
  }
  std::stable_sort(accepted.begin(), accepted.end(),
                   [](const Candidate& a, const Candidate& b) { return a.box.y > b.box.y; });
  for (const Candidate& c : accepted) {
    if (std::fabs(c.angle) > 0.39) continue;
    regions.push_back(c.box);
    angles.push_back(c.angle);
  }
  return NO_ERRORS;
}

namespace detail {

vl::rect2<int> RegionInInput(const vl::rect2<int>& box, double a, int Wi, int Hi, double s) {
  using vl::utils::TruncToInt32;
  const double c = std::cos(a), n = std::sin(a);
  const int turned_width = std::max(TruncToInt32(Wi * c), TruncToInt32(Wi * c - Hi * n)) -
                           std::min(TruncToInt32(-Hi * n), 0);
  const int turned_height = std::max(TruncToInt32(Hi * c), TruncToInt32(Hi * c + Wi * n)) -
                            std::min(TruncToInt32(Wi * n), 0);
  int x = TruncToInt32(box.x * s), y = TruncToInt32(box.y * s);
  int width = TruncToInt32(box.width * s), height = TruncToInt32(box.height * s);
  if (x + width >= turned_width) width = turned_width - x - 1;
  if (y < 0) height += y, y = 0;
  if (y + height >= turned_height) height = turned_height - y - 1;
  if (width > 6 * height) {
    const double d = width / 6.0 - height;
    y = TruncToInt32(y - d / 2);
    height = TruncToInt32(height + d);
  }
  if (y < 0) y = 0;
  if (y + height > turned_height) y = turned_height - height;
  return vl::rect2<int>(x, y, width, height);
}

}  // namespace detail

RaxErr AnywhereMrzDetector::Detect(const RaxImg* image, AnywhereDetection& detection) {
  if (!extractor_) return BAD_STATE;
  RaxImg reduced{};
  RaxImgGuard reduced_guard(&reduced);
  RaxErr status = detail::PrepareDetectorImage(image, &reduced);
  if (status != NO_ERRORS) return status;

  std::vector<features::KeyPoint> found;
  const int extracted = extractor_->extractKeyPoints(&reduced, found);
  if (extracted < 0) return static_cast<RaxErr>(extracted);
  std::vector<vl::pnt2<int>> points;
  points.reserve(found.size());
  for (const features::KeyPoint& k : found) points.emplace_back(k.x, k.y);

  std::vector<vl::rect2<int>> boxes;
  std::vector<double> angles;
  status = FindCandidates(points, reduced.width, reduced.height, boxes, angles);
  if (status != NO_ERRORS) return status;

  const double s = static_cast<double>(image->width) / reduced.width;
  AnywhereDetection output;
  for (size_t k = 0; k < boxes.size(); ++k)
    output.regions.push_back(
        detail::RegionInInput(boxes[k], angles[k], image->width, image->height, s));
  output.angles = std::move(angles);
  output.key_points = std::move(points);
  last_ = output;
  detection = std::move(output);
  return NO_ERRORS;
}

}  // namespace MRZCORE
