// The confirmation of a reading from a neighbouring cut of its zone.
//
// A reading that passed every check can still be wrong: two misreads can
// cancel under a check digit (an O read as a 0 at weights 7 and 3), and a
// misread whose look-alike weighs the same (0 and U, 8 and S) leaves the
// digit true. Such readings are unsteady: the same zone cut a fraction of a
// character away, resampled at another phase and cut into cells anew, reads
// the doubtful glyphs otherwise, while a right reading comes back the same.
// So the fields that hold a cell read unsurely are read again from the
// zone's cut moved by a quarter of a character pitch, and the reading is
// accepted only when the neighbour's, with those cells read anew, passes the
// same checks and says the same. The other cells are not read again: the
// second reading costs the cut and segmentation of the neighbour and the
// cells at stake, not the search again.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mrz/engine/detail/recognizer_steps.h"
#include "mrz/engine/mrz_checks.h"
#include "mrz/engine/zone_line_recognition.h"
#include "mrz/mrz_formats.h"

namespace MRZCORE {
namespace {

// A cell read below this share leaves its field to be confirmed. Right
// readings of clean print stand at 0.95 and above; a misreading that passes
// the checks leaves a cell under it in the misread field or in the check
// digit that let it pass, and the digit read anew then disagrees.
constexpr double kSureShare = 0.9;

// The neighbouring cut lies this share of a character pitch to the right
// of and below the first (then as far to the left and above, when the first
// neighbour does not cut into the same cells): far enough that the glyphs
// are resampled at another phase and cut into cells anew, near enough that
// the zone and its lines are the same.
constexpr double kNeighbourPitchShare = 0.25;

// Cells that the confirmation never reads again: the names have rules of
// their own (and no check digit), fillers carry nothing, and the zone's
// first letter is read by a search of its own (RecognizeFirstLetter).
bool NeverAtStake(char field, size_t line, size_t index) {
  return field == 'N' || field == 'L' || field == '<' || (line == 0 && index == 0);
}

// Hears nothing: a neighbour's reading is compared, never reported.
class Unheard : public SessionCallbacks {
 public:
  void OnSegmentationResult(const CharRectLines&) override {}
  void OnResultRectangles(const CharRectLines&) override {}
  void OnSnapshotRejected(const std::string&) override {}
  void OnSnapshotProcessed() override {}
  void OnResult(const MrzInternalResult&, bool) override {}
};

}  // namespace

struct Recognizer::Confirmation {
  // The lines as the confirmed reading read them.
  const std::vector<vl::ocr::OcrString>& first;
  // Per line and cell: the cell is read again in the neighbour.
  std::vector<std::vector<bool>> at_stake;
  // The neighbour was cut into the first's lines and cells and read.
  bool read = false;
};

int Recognizer::ConfirmReading(const Attempt& attempt, const std::string& type,
                               const std::vector<vl::ocr::OcrString>& read_lines, bool* holds) {
  *holds = true;
  // The card finder's zone is cut from the card's own frame: there is no
  // neighbour to cut.
  if (attempt.card || attempt.searched == nullptr) return NO_ERRORS;
  const auto layout = zorvekmrz::MrzLayouts.find(type);
  if (layout == zorvekmrz::MrzLayouts.end() || layout->second.size() != read_lines.size())
    return NO_ERRORS;
  const std::vector<std::string>& fields = layout->second;

  // The fields holding a cell read unsurely, then all of their cells.
  std::string unsure;
  size_t longest = 0;
  for (size_t l = 0; l < read_lines.size(); ++l) {
    longest = std::max(longest, read_lines[l].cells.size());
    for (size_t i = 0; i < read_lines[l].cells.size() && i < fields[l].size(); ++i) {
      const vl::ocr::OcrCell& cell = read_lines[l].cells[i];
      const char field = fields[l][i];
      if (!NeverAtStake(field, l, i) &&
          (cell.variants.empty() || cell.variants.front().confidence < kSureShare) &&
          unsure.find(field) == std::string::npos)
        unsure += field;
    }
  }
  if (unsure.empty()) return NO_ERRORS;
  Confirmation confirmation{read_lines, std::vector<std::vector<bool>>(read_lines.size()), false};
  for (size_t l = 0; l < read_lines.size(); ++l)
    for (size_t i = 0; i < read_lines[l].cells.size(); ++i)
      confirmation.at_stake[l].push_back(i < fields[l].size() && !NeverAtStake(fields[l][i], l, i) &&
                                         unsure.find(fields[l][i]) != std::string::npos);

  const double pitch = static_cast<double>(attempt.cut.zone.width) / static_cast<double>(longest);
  const int step = std::max(1, static_cast<int>(std::lround(pitch * kNeighbourPitchShare)));
  const std::vector<std::string> first_lines = result_.lines;
  const SavedReading before(*this);
  SessionCallbacks* const callbacks = callbacks_;
  Unheard unheard;
  callbacks_ = &unheard;
  confirming_ = &confirmation;
  int rc = NO_ERRORS;
  bool refused = false;  // a neighbour read into the same cells failed the checks
  for (const int d : {step, -step}) {
    ZoneCut moved = attempt.cut;
    moved.zone.x += d;
    moved.zone.y += d;
    moved.clear_zone.x += d;
    moved.clear_zone.y += d;
    for (vl::pnt2<double>& p : moved.quad.points) {
      p.x += d;
      p.y += d;
    }
    Attempt neighbour;
    neighbour.frame = attempt.searched_frame;
    rc = PrepareAttempt(neighbour, attempt.searched, moved, nullptr);
    if (rc < 0) break;
    const PassOutcome outcome = RunPass(neighbour, attempt.frame.second_pass ? 1 : 0, nullptr);
    if ((rc = outcome.status) < 0) break;
    // A neighbour read into the same cells that says otherwise shows the
    // reading unsteady. One that fails the checks leaves it in doubt, and
    // the other side must then say the same; one that did not cut into the
    // same cells was not read and says nothing, and the other side is cut.
    if (confirmation.read) {
      confirmation.read = false;
      if (outcome.decided) {
        *holds = result_.lines == first_lines;
        break;
      }
      *holds = false;
      if (refused) break;
      refused = true;
    }
  }
  confirming_ = nullptr;
  callbacks_ = callbacks;
  before.Restore();
  transform_ = attempt.frame.transform_;
  return rc;
}

int Recognizer::ReadCellsAtStake(const Attempt& attempt, const MrzSegmentationResult& seg,
                                 const std::vector<std::vector<double>>& weights,
                                 std::vector<vl::ocr::OcrString>& lines) {
  Confirmation& c = *confirming_;
  bool same_cells = seg.lines.size() == c.first.size();
  for (size_t l = 0; same_cells && l < c.first.size(); ++l)
    same_cells = seg.lines[l].size() == c.first[l].cells.size();
  // Cells that do not line up with the first reading's cannot be compared
  // cell by cell: nothing is read.
  if (!same_cells) return NO_ERRORS;
  CharRectLines rects(c.first.size());
  std::vector<std::vector<double>> at_stake_weights(c.first.size());
  for (size_t l = 0; l < c.first.size(); ++l)
    for (size_t i = 0; i < c.first[l].cells.size(); ++i)
      if (c.at_stake[l][i]) {
        rects[l].push_back(seg.lines[l][i]);
        at_stake_weights[l].push_back(weights[l][i]);
      }
  std::vector<std::vector<RaxOcrCell>> cells;
  detail::CellLinesOwner cells_owner(cells);
  const RaxErr rc = RecognizeZoneLines(&attempt.work, rects, at_stake_weights, cells,
                                       recognizers_, settings_, attempt.settings);
  if (rc < 0) return rc;
  lines = c.first;
  for (size_t l = 0; l < c.first.size(); ++l) {
    const vl::ocr::OcrString again = CellsToOcrString(cells[l]).SortVariants();
    for (size_t i = 0, k = 0; i < c.first[l].cells.size(); ++i)
      if (c.at_stake[l][i]) lines[l].cells[i] = again.cells[k++];
  }
  c.read = true;
  return NO_ERRORS;
}

}  // namespace MRZCORE
