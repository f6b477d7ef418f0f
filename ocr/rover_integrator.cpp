#include "ocr/integrator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "foundation/text_encoding.h"

namespace vl {
namespace ocr {

// The word transition network: per position, the weighted vote of every
// code seen there. Each column holds, for every code, the weighted mean over
// all readings of its normalised confidence at that position, where a reading
// without a character there (also every reading made before the column was
// inserted) votes for the empty symbol with the empty symbol's weight.
class WTN {
 public:
  WTN(uint16_t empty_symbol, double weight_of_empty_symbol)
      : empty_symbol_(empty_symbol), weight_of_empty_symbol_(weight_of_empty_symbol) {}

  uint16_t EmptySymbol() const { return empty_symbol_; }
  double WeightOfEmptySymbol() const { return weight_of_empty_symbol_; }
  int32_t Count() const { return count_; }

  // Aligns s to the reference and adds its votes with weight w.
  void AddStr(const OcrString& s, double w);
  // The consensus: one cell per column, variants by descending weight (equal
  // weights in ascending code order), normalised; it becomes the reference.
  IntegrationResult GetResult();

  void Reset() {
    columns_.clear();
    reference_ = OcrString();
    total_weight_ = 0.0;
    count_ = 0;
  }

 private:
  using Column = std::map<uint16_t, double>;

  OcrCell EmptyCell() const {
    return OcrCell(OcrCellVariant{empty_symbol_, weight_of_empty_symbol_, 0.0});
  }
  Column NewColumn() const { return Column{{empty_symbol_, weight_of_empty_symbol_}}; }
  // The share of a confidence c in a reading of weight w.
  double Share(double c, double w) const {
    const double total = total_weight_ + w;
    // Without weight (w or the new total 0) a reading enters at 0 rather
    // than dividing by zero.
    if (w == 0.0 || total == 0.0) return 0.0;
    return c * w / total;
  }

  std::vector<std::vector<double>> LevenMat(const OcrString& s) const;
  void Vote(const OcrString& s, double w);

  uint16_t empty_symbol_ = 64;
  double weight_of_empty_symbol_ = 1.0;
  std::vector<Column> columns_;
  OcrString reference_;
  double total_weight_ = 0.0;
  int32_t count_ = 0;
};

namespace {

const Registrar<IntegratorRegistry, RoverIntegrator> kRegisterRoverIntegrator;

constexpr uint16_t kSpace = 0x20;

// Half the L1 distance of the two normalised cells over the union of their
// codes: 0 for equal distributions, 1 for disjoint ones.
double CellDistance(const OcrCell& a_in, const OcrCell& b_in) {
  const OcrCell a = a_in.Normalized();
  const OcrCell b = b_in.Normalized();
  auto find = [](const OcrCell& cell, uint16_t code) {
    return std::find_if(cell.variants.begin(), cell.variants.end(),
                        [code](const OcrCellVariant& v) { return v.code == code; });
  };
  double sum = 0.0;
  for (const OcrCellVariant& va : a.variants) {
    const auto it = find(b, va.code);
    sum += it == b.variants.end() ? va.confidence : std::fabs(va.confidence - it->confidence);
  }
  for (const OcrCellVariant& vb : b.variants)
    if (find(a, vb.code) == a.variants.end()) sum += vb.confidence;
  return sum / 2.0;
}

void InsertCell(OcrString& s, size_t index, const OcrCell& cell) {
  s.cells.insert(s.cells.begin() + static_cast<std::ptrdiff_t>(index), cell);
  s.flags.insert(s.flags.begin() + static_cast<std::ptrdiff_t>(index), uint8_t{0});
}

}  // namespace

std::vector<std::vector<double>> WTN::LevenMat(const OcrString& s) const {
  std::vector<std::vector<double>> m;
  if (reference_.HasEmptyChar() || s.HasEmptyChar()) return m;
  const size_t rows = reference_.cells.size() + 1;
  const size_t cols = s.cells.size() + 1;
  const double g = weight_of_empty_symbol_;
  m.assign(rows, std::vector<double>(cols, 0.0));
  for (size_t i = 1; i < rows; ++i) m[i][0] = static_cast<double>(i) * g;
  for (size_t j = 1; j < cols; ++j) m[0][j] = static_cast<double>(j) * g;
  for (size_t i = 1; i < rows; ++i) {
    for (size_t j = 1; j < cols; ++j) {
      const double substitute =
          m[i - 1][j - 1] + std::min(CellDistance(reference_.cells[i - 1], s.cells[j - 1]), 1.0);
      m[i][j] = std::min({m[i - 1][j] + g, m[i][j - 1] + g, substitute});
    }
  }
  return m;
}

void WTN::Vote(const OcrString& s, double w) {
  const double total = total_weight_ + w;
  // Readings of weight 0 onto a total of 0 leave the votes as they are.
  const double keep = total == 0.0 ? 1.0 : total_weight_ / total;
  for (size_t i = 0; i < columns_.size(); ++i) {
    Column& column = columns_[i];
    for (auto& entry : column) entry.second *= keep;
    for (const OcrCellVariant& v : s.cells[i].variants) {
      const auto it = column.find(v.code);
      if (it == column.end())
        column.emplace(v.code, Share(v.confidence, w));
      else if (w != 0.0)
        it->second += Share(v.confidence, w);
    }
  }
}

void WTN::AddStr(const OcrString& s, double w) {
  // Every position must hold a character: a cell without variants votes for
  // the empty symbol where it stands, and a reading without cells is one gap.
  // Left variantless, such a cell would put a column without votes into the
  // consensus, and every later reading would fail to align.
  OcrString sp = s;
  for (OcrCell& cell : sp.cells)
    if (cell.variants.empty()) cell = EmptyCell();
  if (sp.cells.empty()) sp.push_back(EmptyCell());
  sp.flags.resize(sp.cells.size(), 0);

  if (count_ == 0) {
    columns_.assign(sp.cells.size(), Column());
    for (size_t i = 0; i < sp.cells.size(); ++i) {
      for (const OcrCellVariant& v : sp.cells[i].variants) {
        const auto it = columns_[i].find(v.code);
        if (it == columns_[i].end()) {
          columns_[i].emplace(v.code, Share(v.confidence, w));
        } else if (w != 0.0 && total_weight_ + w != 0.0) {
          it->second = (v.confidence * w + total_weight_ * it->second) / (total_weight_ + w);
        }
      }
    }
    reference_ = sp;
    count_ = 1;
    total_weight_ += w;
    return;
  }

  const std::vector<std::vector<double>> m = LevenMat(sp);
  if (m.empty())
    throw std::runtime_error(
        "Error in WTN AddStr: levenMat was not build (0 rows) for unknown reason");
  if (m.back().empty())
    throw std::runtime_error(
        "Error in WTN AddStr: levenMat was not build (last row is empty) for unknown reason");

  size_t t = m.size() - 1;
  size_t u = m.back().size() - 1;
  while (t > 0 || u > 0) {
    if (t == 0) {
      InsertCell(reference_, 0, EmptyCell());
      columns_.insert(columns_.begin(), NewColumn());
      --u;
    } else if (u == 0) {
      InsertCell(sp, 0, EmptyCell());
      --t;
    } else if (m[t][u - 1] >= m[t - 1][u - 1] && m[t - 1][u] >= m[t - 1][u - 1]) {
      --t;
      --u;
    } else if (m[t][u - 1] < m[t - 1][u]) {
      // The reading has a character that the network lacks.
      InsertCell(reference_, t, EmptyCell());
      columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(t), NewColumn());
      --u;
    } else {
      // The network has a character that the reading lacks (ties included).
      InsertCell(sp, u, EmptyCell());
      --t;
    }
  }

  Vote(sp, w);
  count_ += 1;
  total_weight_ += w;
}

IntegrationResult WTN::GetResult() {
  OcrString consensus;
  for (const Column& column : columns_) {
    std::vector<OcrCellVariant> variants;
    variants.reserve(column.size());
    for (const auto& entry : column)
      variants.push_back(OcrCellVariant{entry.first, entry.second, 0.0});
    OcrCell cell(vl::rect2<int>(), std::move(variants));
    cell.NormalizeVariants();
    cell.SortVariants();
    consensus.push_back(cell);
  }
  reference_ = consensus;
  IntegrationResult result;
  result.text = std::move(consensus);
  result.mean_weight = count_ == 0 ? 0.0 : total_weight_ / count_;
  result.count = count_;
  return result;
}

RoverIntegrator::RoverIntegrator() : RoverIntegrator(64, 1.0) {}

RoverIntegrator::RoverIntegrator(uint16_t empty_symbol, double weight_of_empty_symbol)
    : network_(std::make_unique<WTN>(empty_symbol, weight_of_empty_symbol)) {}

RoverIntegrator::RoverIntegrator(const vl::yajl::Node& settings) {
  const vl::yajl::Node wtn = settings["WTN"];
  const double weight = wtn["weightOfEmptySymb"].GetDouble();
  const uint16_t symbol = ::Utf8ToUtf16(wtn["empty_symbol"].GetString()).at(0);
  network_ = std::make_unique<WTN>(symbol, weight);
  const vl::yajl::Node stopper = settings["stopper"];
  if (stopper.IsValid()) stopper_ = CreateStopper(stopper);
}

RoverIntegrator::~RoverIntegrator() = default;

namespace {

// Drops what the consensus holds only as gaps: positions the empty symbol
// wins, and the leading and trailing ones won by a space. Kept cells lose
// the empty symbol's vote and are renormalised.
OcrString Trim(const OcrString& text, uint16_t empty_symbol) {
  const OcrString sorted = text.Sorted();
  const int n = static_cast<int>(sorted.cells.size());
  auto meaningful = [&](int i) {
    const OcrCell& cell = sorted.cells[static_cast<size_t>(i)];
    return !cell.variants.empty() && cell.variants.front().code != empty_symbol &&
           cell.variants.front().code != kSpace;
  };
  int first = 0;
  while (first < n && !meaningful(first)) ++first;
  int last = n - 1;
  while (last >= 0 && !meaningful(last)) --last;
  if (first == n) {
    first = 0;
    last = n - 1;
  }
  OcrString trimmed;
  for (int i = first; i <= last; ++i) {
    const OcrCell& cell = sorted.cells[static_cast<size_t>(i)];
    if (cell.variants.empty() || cell.variants.front().code == empty_symbol) continue;
    std::vector<OcrCellVariant> kept;
    for (const OcrCellVariant& v : cell.variants)
      if (v.code != empty_symbol) kept.push_back(v);
    OcrCell out(vl::rect2<int>(), std::move(kept));
    out.NormalizeVariants();
    trimmed.push_back(out);
  }
  return trimmed;
}

}  // namespace

void RoverIntegrator::AddString(const OcrString& text, const ConfidenceInfo& info, double weight) {
  network_->AddStr(text.Normalized(), weight);
  result_ = network_->GetResult();
  result_.text = Trim(result_.text, network_->EmptySymbol());
  if (stopper_) stopper_->Push(result_, text, info);
}

void RoverIntegrator::Reset() {
  result_ = IntegrationResult();
  network_->Reset();
  if (stopper_) stopper_->Reset();
}

int32_t RoverIntegrator::GetCount() const { return network_->Count(); }

std::unique_ptr<Integrator> RoverIntegrator::Clone() const {
  std::unique_ptr<RoverIntegrator> copy(
      new RoverIntegrator(network_->EmptySymbol(), network_->WeightOfEmptySymbol()));
  if (stopper_) copy->stopper_ = stopper_->Clone();
  copy->Reset();
  return copy;
}

std::unique_ptr<Integrator> RoverIntegrator::Create(const vl::yajl::Node& settings) const {
  return std::make_unique<RoverIntegrator>(settings);
}

}  // namespace ocr
}  // namespace vl
