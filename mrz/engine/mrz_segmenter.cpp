#include "mrz/engine/mrz_segmenter.h"

#include <algorithm>
#include <vector>

#include "foundation/rounding.h"
#include "image/morph/morph.h"
#include "image/resample/resample.h"
#include "mrz/engine/detail/mrz_segmentation_steps.h"

namespace MRZCORE {
namespace {

// The session flag that enables a layout's subtype; codes without one (8
// and any other) are never tried.
bool SubtypeEnabled(int32_t subtype, const MrzSessionSettings& session) {
  switch (subtype) {
    case 1:
      return session.GetMrpEnabled();
    case 2:
      return session.GetM3zEnabled();
    case 3:
      return session.GetMrvaEnabled();
    case 4:
      return session.GetMrvbEnabled();
    case 5:
      return session.GetMrvrusEnabled();
    case 6:
      return session.GetTd1Enabled();
    case 7:
      return session.GetTd2Enabled();
    case 9:
      return session.GetCnisEnabled();
    default:
      return false;
  }
}

// Layouts that cut a zone alike: every number the cut uses is equal.
bool SameGeometry(const MrzSegmentLayout& a, const MrzSegmentLayout& b) {
  return a.nLines == b.nLines && a.nGaps == b.nGaps && a.htChar == b.htChar &&
         a.wdChar == b.wdChar && a.wdGap == b.wdGap && a.realHtCell == b.realHtCell &&
         a.gapLine == b.gapLine && a.gapDelta == b.gapDelta &&
         a.garbageTolerance == b.garbageTolerance && a.standard_width == b.standard_width;
}

// The darkness of each pixel of the opened working image below the
// brightest pixel of its row within a character pitch or so (the widest
// layout's): a text line keeps its darkness, since its characters stand
// apart, while a dark region wider than that (the table or background beyond
// a document's edge, when the zone's box reaches past it) gives none. Such a
// region would otherwise draw a line's path onto itself, above all where the
// zone's lines lie further apart than the layout expects. Darkness is stored
// as 255 minus it, as in the opened image.
RaxErr DarkLinesMap(RaxImg* map, const RaxImg* quarter, const RaxImg* opened,
                    const SegmentationSettings& settings) {
  int widest = 1;
  for (const MrzSegmentLayout& layout : settings.doc_types)
    widest = std::max(widest, layout.wdChar + layout.wdGap);
  RaxErr status = CloneRaxImagePrototype(map, quarter);
  if (status == NO_ERRORS) status = MorphCloseImage(map, quarter, widest, 0, BO_REPEAT, nullptr);
  if (status != NO_ERRORS) return status;
  for (int y = 0; y < map->height; ++y) {
    const uint8_t* o = opened->pScan0 + static_cast<int64_t>(y) * opened->stride;
    uint8_t* m = map->pScan0 + static_cast<int64_t>(y) * map->stride;
    for (int x = 0; x < map->width; ++x)
      m[x] = static_cast<uint8_t>(255 - std::max(m[x] - o[x], 0));
  }
  return NO_ERRORS;
}

}  // namespace

int MrzSegmenter::Configure(const SegmentationSettings& settings) {
  settings_ = settings;
  return 0;
}

RaxErr MrzSegmenter::Segment(const RaxImg* zone, MrzSegmentationResult& result,
                             const MrzSessionSettings& session, size_t first_layout) const {
  if (!zone || !zone->pScan0 || AssureRaxImageIsValid(zone) != 0 ||
      AssureRaxImageFits(zone, TYP_UINT8, 1) != 0)
    return BAD_ARGS;
  if (settings_.doc_types.empty()) return BAD_STATE;
  const int zoom = settings_.img_zoom;

  // The working image: half size by box means, then half again by minima,
  // so that thin dark strokes survive the reduction.
  RaxImg half{}, quarter{}, opened{};
  RaxImgGuard half_guard(&half), quarter_guard(&quarter), opened_guard(&opened);
  RaxErr status = NewRaxImagePrototype(&half, zone->width / 2, zone->height / 2, 1, TYP_UINT8);
  if (status == NO_ERRORS) status = ScaleImage(&half, zone, QO_PIXEL);
  if (status == NO_ERRORS)
    status = NewRaxImagePrototype(&quarter, half.width / 2, half.height / 2, 1, TYP_UINT8);
  if (status == NO_ERRORS) status = detail::DownscaleByMinimum(&quarter, &half);
  if (status != NO_ERRORS) return status;
  FreeRaxImage(&half);
  // The opening fills the bright gaps between characters, so that each text
  // line becomes one dark band.
  const int radius = vl::utils::TruncToInt32(
      (static_cast<double>(settings_.wd_char) + settings_.wd_gap) * 0.5 + 0.5);
  status = CloneRaxImagePrototype(&opened, &quarter);
  if (status == NO_ERRORS)
    status = MorphOpenImage(&opened, &quarter, radius, 0, BO_REPEAT, nullptr);
  if (status != NO_ERRORS) return status;
  // Line paths follow the darkness of characters only, not of any wide
  // dark region.
  RaxImg lines_map{};
  RaxImgGuard lines_map_guard(&lines_map);
  status = DarkLinesMap(&lines_map, &quarter, &opened, settings_);
  if (status != NO_ERRORS) return status;

  for (size_t index = first_layout; index < settings_.doc_types.size(); ++index) {
    const MrzSegmentLayout& layout = settings_.doc_types[index];
    if (!SubtypeEnabled(layout.subtype, session)) continue;
    if (layout.standard_width != session.GetZoneWidth()) continue;
    if (!detail::LayoutIsUsable(settings_, layout)) continue;
    // Types that share a geometry (a visa and a passport line) each need a
    // layout of their own so that either can be read alone; with both
    // enabled the later one would only repeat the earlier one's cut, which
    // this call or the caller's previous one has tried already.
    bool repeated = false;
    for (size_t earlier = 0; earlier < index && !repeated; ++earlier) {
      const MrzSegmentLayout& e = settings_.doc_types[earlier];
      repeated = SubtypeEnabled(e.subtype, session) && SameGeometry(e, layout);
    }
    if (repeated) continue;

    result.ok = true;
    std::vector<std::vector<int>> paths;
    if (!detail::FindLines(&lines_map, settings_, layout, paths, result.ok)) result.ok = false;
    if (!result.ok) continue;

    const int margin = layout.realHtCell - layout.htChar * zoom;
    const int above = static_cast<int>(margin * 0.5);
    const int below = margin - above;

    std::vector<std::vector<int>> gaps(paths.size());
    for (size_t p = 0; p < paths.size(); ++p) {
      const std::vector<int> profile =
          detail::BandProfile(&quarter, paths[p], layout.htChar, settings_.q_err);
      gaps[p] = detail::FindGaps(profile, layout, settings_.thresh_gap, result.ok);
    }
    if (!result.ok) continue;
    const int64_t most = int64_t{layout.nGaps} + layout.garbageTolerance;
    if (std::any_of(gaps.begin(), gaps.end(),
                    [most](const std::vector<int>& g) { return int64_t(g.size()) > most; })) {
      result.ok = false;
      continue;
    }

    result.layout_index = static_cast<uint32_t>(index);
    result.lines_count = static_cast<uint32_t>(layout.nLines);
    result.min_line_chars = layout.nGaps - 1;
    std::vector<std::vector<vl::rect2<int>>> raw(paths.size());
    for (size_t p = 0; p < paths.size(); ++p)
      raw[p] = detail::RawCells(gaps[p], paths[p], zoom, layout.htChar, above, below, zone->height);
    detail::FilterCells(zone, raw, layout.nGaps - 1, result.lines, result.ok);
    // Extra cells are mostly one glyph cut in two; a line cut longer than
    // its characters would otherwise be read shifted from there on.
    detail::MergeSplitCells(layout.nGaps - 1, result.lines);
    bool fits = result.ok && result.lines.size() == static_cast<size_t>(layout.nLines);
    for (const std::vector<vl::rect2<int>>& line : result.lines)
      if (static_cast<int64_t>(line.size()) < result.min_line_chars) fits = false;
    if (!fits) {
      result.ok = false;
      continue;
    }

    // The cells found on the working image are placed on the zone image
    // itself, opened so that each character is one dark block.
    RaxImg zone_opened{};
    RaxImgGuard zone_opened_guard(&zone_opened);
    status = CloneRaxImagePrototype(&zone_opened, zone);
    if (status == NO_ERRORS)
      status = MorphOpenImage(&zone_opened, zone, (layout.wdChar + layout.wdGap) * zoom, 3,
                              BO_REPEAT, nullptr);
    if (status != NO_ERRORS) return status;
    return detail::RefineCellsVertically(&zone_opened, layout.htChar * zoom, layout.realHtCell,
                                         result.lines);
  }
  return NO_ERRORS;
}

}  // namespace MRZCORE
