#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/protobuf_message.h"
#include "foundation/text_encoding.h"
#include "ocr/postprocessor.h"
#include "ocr/trigram_dictionary.pb.h"

namespace vl {
namespace ocr {

namespace {

constexpr uint16_t kIe = 0x0415;  // Cyrillic capital IE
constexpr uint16_t kIo = 0x0401;  // Cyrillic capital IO
// Both joined shares carry this, so a letter the recogniser gave 0 keeps a
// defined proportion.
constexpr double kJoinEpsilon = 1e-10;
// Smaller forward messages are not divided out.
constexpr double kTinyMessage = 1e-60;

[[noreturn]] void ThrowBadDictionary(const vl::utils::FilePath& file, const std::string& why) {
  throw std::runtime_error("Failed to load trigram dictionary " + file.String() + ": " + why);
}

// The whole input as one message, its required field present; protobuf's
// own log line is not wanted for a bad file.
bool ParseDictionary(const std::string& bytes, pb::TrigramDictionary& message) {
  return vl::utils::ParseWholeProtobufMessage(bytes.data(), bytes.size(), &message);
}

int FindFirst(const OcrCell& cell, uint16_t code) {
  for (size_t i = 0; i < cell.variants.size(); ++i)
    if (cell.variants[i].code == code) return static_cast<int>(i);
  return -1;
}

// The cell's share of IE and IO, remembered while they count as one letter.
struct Joint {
  bool joined = false;
  double ratio_e = 0.0;
  double ratio_o = 0.0;
};

// Makes IE carry the larger of the two confidences and remembers how they
// stood to it.
Joint JoinIeIo(OcrCell& cell) {
  Joint joint;
  const int ie = FindFirst(cell, kIe);
  const int io = FindFirst(cell, kIo);
  if (ie < 0 || io < 0) return joint;
  const double e = cell.variants[ie].confidence;
  const double o = cell.variants[io].confidence;
  const double m = e > o ? e : o;
  joint.joined = true;
  joint.ratio_o = (o + kJoinEpsilon) / (m + kJoinEpsilon);
  joint.ratio_e = (e + kJoinEpsilon) / (m + kJoinEpsilon);
  cell.variants[ie].confidence = m;
  return joint;
}

// Afterwards variant x of the cell is alphabet letter x. A cell holding
// exactly the alphabet stays as it is; any other is rebuilt from its letters
// of the alphabet (a letter held twice counts with the sum of both),
// normalised, with an empty rectangle.
void RestrictToAlphabet(OcrCell& cell, const std::vector<uint16_t>& alphabet) {
  cell = cell.SortedByCode();
  bool exact = cell.variants.size() == alphabet.size();
  for (size_t x = 0; exact && x < alphabet.size(); ++x)
    exact = cell.variants[x].code == alphabet[x];
  if (exact) return;
  std::vector<OcrCellVariant> rebuilt(alphabet.size());
  std::vector<bool> held(alphabet.size(), false);
  for (size_t x = 0; x < alphabet.size(); ++x) rebuilt[x] = OcrCellVariant{alphabet[x], 0.0, 0.0};
  for (const OcrCellVariant& v : cell.variants) {
    const auto it = std::lower_bound(alphabet.begin(), alphabet.end(), v.code);
    if (it == alphabet.end() || *it != v.code) continue;
    const size_t x = static_cast<size_t>(it - alphabet.begin());
    if (held[x]) {
      rebuilt[x].confidence += v.confidence;
    } else {
      rebuilt[x] = v;
      held[x] = true;
    }
  }
  cell.variants = std::move(rebuilt);
  cell.NormalizeVariants();
  cell.rect = vl::rect2<int>();
}

// Mixes the trigram result into the input's own distribution: every code of
// either cell once, the trigram share scaled by weight and the input's by
// 1 - weight (a code held twice in one cell counts with the sum of both),
// normalised, best first with ties by ascending code.
OcrCell Mix(const OcrCell& trigram, const OcrCell& input, double weight) {
  struct Shares {
    bool in_trigram = false, in_input = false;
    double trigram = 0.0, input = 0.0;
  };
  std::map<uint16_t, Shares> by_code;
  for (const OcrCellVariant& v : trigram.variants) {
    Shares& s = by_code[v.code];
    s.trigram = s.in_trigram ? s.trigram + v.confidence : v.confidence;
    s.in_trigram = true;
  }
  for (const OcrCellVariant& v : input.variants) {
    Shares& s = by_code[v.code];
    s.input = s.in_input ? s.input + v.confidence : v.confidence;
    s.in_input = true;
  }
  OcrCell mixed;
  mixed.variants.reserve(by_code.size());
  for (const auto& entry : by_code) {
    const Shares& s = entry.second;
    double confidence;
    if (s.in_trigram && s.in_input)
      confidence = weight * s.trigram + (1.0 - weight) * s.input;
    else if (s.in_trigram)
      confidence = weight * s.trigram;
    else
      confidence = (1.0 - weight) * s.input;
    mixed.variants.push_back(OcrCellVariant{entry.first, confidence, 0.0});
  }
  mixed.NormalizeVariants();
  mixed.SortVariants();  // stable: equal confidences stay in code order
  return mixed;
}

// Propagates the letter distributions p (n rows of A) through the windows
// of three letters and returns each cell's new, unnormalised distribution.
//
// With F_t(x,y,z) = p_t(x) p_{t+1}(y) p_{t+2}(z) P(x,y,z) for the T = n - 2
// windows, the forward message M_t(y,z) = sum_x F_t(x,y,z) and
// G_t = F_t * M_{t-1} (G_0 = F_0); one window back, B_t(x,y) = sum_z
// G_{t+1}(x,y,z) and H_t = G_t * B_t(y,z) / M_t(y,z) (H_{T-1} = G_{T-1}).
// Cell k < T reads sum_{y,z} H_k; the last two cells read H_{T-1}'s other
// two margins. Every sum adds its terms in (x, y, z) order.
//
// No array of A^3 values is kept: G is recomputed from p and the table
// when window t is finished, with the same operations in the same order, so
// a call needs a few arrays of A^2 whatever the length of the string.
class Propagation {
 public:
  Propagation(const std::vector<double>& p, size_t n, size_t a, const std::vector<double>& table)
      : p_(p), n_(n), a_(a), table_(table), dist_(n * a, 0.0), m_before_(a * a),
        m_prev_(a * a), m_cur_(a * a), back_(a * a), divisor_(a * a), term_(a) {}

  std::vector<double> Run() {
    const size_t windows = n_ - 2;
    for (size_t t = 0; t < windows; ++t) {
      Forward(t);
      if (t > 0) Finish(t - 1);
      std::swap(m_before_, m_prev_);
      std::swap(m_prev_, m_cur_);
    }
    FinishLast(windows - 1);
    return std::move(dist_);
  }

 private:
  // term_[z] = G_t(x, y, z) for all z; incoming is M_{t-1}(x, y), unused
  // for t = 0.
  void WindowRow(size_t t, size_t x, size_t y, double incoming) {
    const double* p2 = &p_[(t + 2) * a_];
    const double* weights = &table_[(x * a_ + y) * a_];
    const double pxy = p_[t * a_ + x] * p_[(t + 1) * a_ + y];
    if (t == 0) {
      for (size_t z = 0; z < a_; ++z) term_[z] = pxy * p2[z] * weights[z];
    } else {
      for (size_t z = 0; z < a_; ++z) term_[z] = pxy * p2[z] * weights[z] * incoming;
    }
  }

  // M_t, and B_{t-1} = the z sums of G_t.
  void Forward(size_t t) {
    const double* p2 = &p_[(t + 2) * a_];
    std::fill(m_cur_.begin(), m_cur_.end(), 0.0);
    for (size_t x = 0; x < a_; ++x) {
      for (size_t y = 0; y < a_; ++y) {
        const double pxy = p_[t * a_ + x] * p_[(t + 1) * a_ + y];
        const double* weights = &table_[(x * a_ + y) * a_];
        double* m = &m_cur_[y * a_];
        for (size_t z = 0; z < a_; ++z) m[z] += pxy * p2[z] * weights[z];
        if (t == 0) continue;
        WindowRow(t, x, y, m_prev_[x * a_ + y]);
        double sum = 0.0;
        for (size_t z = 0; z < a_; ++z) sum += term_[z];
        back_[x * a_ + y] = sum;
      }
    }
  }

  // Cell k from H_k = G_k * B_k / M_k, once B_k is known. Here m_prev_ is
  // M_k and m_before_ is M_{k-1}.
  void Finish(size_t k) {
    for (size_t yz = 0; yz < a_ * a_; ++yz)
      divisor_[yz] = std::fabs(m_prev_[yz]) < kTinyMessage ? 1.0 : m_prev_[yz];
    double* out = &dist_[k * a_];
    for (size_t x = 0; x < a_; ++x) {
      double sum = 0.0;
      for (size_t y = 0; y < a_; ++y) {
        WindowRow(k, x, y, k == 0 ? 0.0 : m_before_[x * a_ + y]);
        const double* b = &back_[y * a_];
        const double* d = &divisor_[y * a_];
        for (size_t z = 0; z < a_; ++z) term_[z] = term_[z] * b[z] / d[z];
        for (size_t z = 0; z < a_; ++z) sum += term_[z];
      }
      out[x] = sum;
    }
  }

  // The last window is its own H and also gives the last two cells. After
  // the rotation m_before_ holds M_{k-1}.
  void FinishLast(size_t k) {
    double* first = &dist_[k * a_];
    double* second = &dist_[(n_ - 2) * a_];
    double* third = &dist_[(n_ - 1) * a_];
    for (size_t x = 0; x < a_; ++x) {
      double sum = 0.0;
      for (size_t y = 0; y < a_; ++y) {
        WindowRow(k, x, y, k == 0 ? 0.0 : m_before_[x * a_ + y]);
        for (size_t z = 0; z < a_; ++z) {
          sum += term_[z];
          second[y] += term_[z];
          third[z] += term_[z];
        }
      }
      first[x] = sum;
    }
  }

  const std::vector<double>& p_;
  const size_t n_, a_;
  const std::vector<double>& table_;
  std::vector<double> dist_;
  std::vector<double> m_before_, m_prev_, m_cur_;  // M_{t-2}, M_{t-1}, M_t
  std::vector<double> back_;                       // B_{t-1}
  std::vector<double> divisor_;
  std::vector<double> term_;  // one row of z
};

}  // namespace

void TrigramPostprocessor::Postprocess(OcrString& string, ConfidenceInfo&) {
  const size_t n = string.cells.size();
  if (n <= 2) return;
  const std::vector<uint16_t> alphabet(alphabet_.begin(), alphabet_.end());
  const size_t a = alphabet.size();

  std::vector<OcrCell> work(string.cells);
  std::vector<Joint> joints(n);
  for (size_t k = 0; k < n; ++k) joints[k] = JoinIeIo(work[k]);
  for (OcrCell& cell : work) RestrictToAlphabet(cell, alphabet);

  std::vector<double> p(n * a);
  for (size_t k = 0; k < n; ++k)
    for (size_t x = 0; x < a; ++x) p[k * a + x] = work[k].variants[x].confidence;
  if (a > 0) {
    const std::vector<double> dist = Propagation(p, n, a, table_).Run();
    for (size_t k = 0; k < n; ++k) {
      for (size_t x = 0; x < a; ++x) work[k].variants[x].confidence = dist[k * a + x];
      work[k].NormalizeVariants();
    }
  }

  for (size_t k = 0; k < n; ++k) {
    if (!joints[k].joined) continue;
    // An alphabet without IE left nothing to split.
    const int ie = FindFirst(work[k], kIe);
    if (ie < 0) continue;
    const double c = work[k].variants[ie].confidence;
    work[k].variants[ie].confidence = joints[k].ratio_e * c;
    work[k].variants.push_back(OcrCellVariant{kIo, joints[k].ratio_o * c, 0.0});
  }
  for (OcrCell& cell : work) cell.NormalizeVariants();

  OcrString result;
  result.cells.reserve(n);
  for (size_t k = 0; k < n; ++k) result.cells.push_back(Mix(work[k], string.cells[k], weight_));
  result.flags.assign(n, 0);
  string = std::move(result);
}

std::unique_ptr<Postprocessor> TrigramPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  auto made = std::make_unique<TrigramPostprocessor>();
  const vl::utils::FilePath file = JoinFilePath(base, settings["dictionary_path"].GetString());
  pb::TrigramDictionary message;
  if (!ParseDictionary(file.GetBinaryFileContent(), message))
    ThrowBadDictionary(file, "not a trigram dictionary message");
  if (message.weights_size() < message.codes_size())
    ThrowBadDictionary(file, "fewer weights than codes");
  for (int32_t code : message.codes())
    if (code < 0) ThrowBadDictionary(file, "negative trigram code");

  const std::vector<uint16_t> units = Utf8ToUtf16(message.alphabet());
  made->alphabet_.insert(units.begin(), units.end());
  const size_t a = made->alphabet_.size();
  if (a == 0 && message.codes_size() > 0) ThrowBadDictionary(file, "codes without an alphabet");
  if (a > kMaxAlphabetSize)
    ThrowBadDictionary(file, "an alphabet of more than " + std::to_string(kMaxAlphabetSize) +
                                 " letters");
  made->table_.assign(a * a * a, 0.0);
  for (int i = 0; i < message.codes_size(); ++i) {
    const size_t code = static_cast<size_t>(message.codes(i));
    const size_t x = code % a, y = code / a % a, z = code / a / a % a;
    made->table_[(x * a + y) * a + z] = message.weights(i);  // a later duplicate wins
  }
  made->weight_ = settings["postptocessing_weight"].GetDouble();
  return made;
}

namespace {
const Registrar<PostprocessorRegistry, TrigramPostprocessor> kRegisterTrigramPostprocessor;
}  // namespace

}  // namespace ocr
}  // namespace vl
