#include "charrec/highlighter_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "charrec/highlight.pb.h"
#include "foundation/protobuf_message.h"

namespace {

// Wire value of pb::HighlightFeature -> stored code.
constexpr int32_t kStoredCode[6] = {
    HighlighterModel::kBest,           HighlighterModel::kSecond,
    HighlighterModel::kEntropy,        HighlighterModel::kTopFiveEntropy,
    HighlighterModel::kProduct,        HighlighterModel::kDifference,
};

// Entropy of the first k sorted confidences. A share of 0 or below adds
// nothing; confidences that sum to 0 give NaN shares, and so a NaN entropy.
double Entropy(const std::vector<double>& p, size_t k) {
  k = std::min(k, p.size());
  double s = 0.0;
  for (size_t i = 0; i < k; ++i) s += p[i];
  double e = 0.0;
  for (size_t i = 0; i < k; ++i) {
    const double q = p[i] / s;
    if (q <= 0.0) continue;
    e -= q * std::log(q);
  }
  return e;
}

}  // namespace

int32_t HighlighterModel::Configure(const void* data, int32_t size) {
  if (!data && size != 0) return -1;
  if (size < 0) return -1;
  pb::Highlight message;
  if (!vl::utils::ParseWholeProtobufMessage(data, static_cast<size_t>(size), &message)) return -1;
  bias = message.bias();
  threshold = message.threshold();
  const int n = message.kinds_size();
  if (n == 0 || message.exponents_size() != n || message.coefficients_size() != n) return -1;

  // A second Configure replaces the former terms.
  delete[] coefficients;
  delete[] exponents;
  delete[] kinds;
  coefficients = new double[n];
  exponents = new double[n];
  kinds = new int32_t[n];
  term_count = n;
  for (int i = 0; i < n; ++i) {
    kinds[i] = kStoredCode[message.kinds(i)];
    exponents[i] = message.exponents(i);
    coefficients[i] = message.coefficients(i);
  }
  return 0;
}

double HighlighterModel::Score(const RaxOcrCell& cell) const {
  std::vector<double> p;
  if (cell.variants && cell.count > 0) {
    p.reserve(cell.count);
    for (int32_t i = 0; i < cell.count; ++i) p.push_back(cell.variants[i].probability);
  }
  // Descending, NaNs last: a plain greater-than is no ordering once a NaN
  // is among the values.
  std::sort(p.begin(), p.end(), [](double a, double b) {
    return a > b || (!std::isnan(a) && std::isnan(b));
  });
  const double c0 = p.empty() ? 0.0 : p[0];
  const double c1 = p.size() < 2 ? 0.0 : p[1];

  double sum = 0.0;
  for (int32_t i = 0; i < term_count; ++i) {
    double f = 0.0;
    switch (kinds[i]) {
      case kBest: f = c0; break;
      case kSecond: f = c1; break;
      case kDifference: f = c0 - c1; break;
      case kEntropy: f = Entropy(p, p.size()); break;
      case kProduct: f = c1 * c0; break;
      case kTopFiveEntropy: f = Entropy(p, 5); break;
      default: break;
    }
    sum += std::pow(f, exponents[i]) * coefficients[i];
  }
  return bias + sum;
}

void HighlighterModel::Clear() {
  delete[] coefficients;
  delete[] exponents;
  delete[] kinds;
  coefficients = exponents = nullptr;
  kinds = nullptr;
  term_count = 0;
  bias = 0.0;
  threshold = 0.0;
}
