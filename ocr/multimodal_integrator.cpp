#include "ocr/integrator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

namespace vl {
namespace ocr {
namespace {

const Registrar<IntegratorRegistry, MultimodalIntegrator> kRegisterMultimodalIntegrator;

enum ClassDistanceType : int32_t { kOnlyLength = 0, kLengthAndL1 = 1 };
enum ClassChoiceType : int32_t {
  kOnlyConfidence = 0,
  kSizeThenConfidence = 1,
  kSizeThresholdedThenConfidence = 2,
};

// Readings nearer to a class than this join it; two normalised cells without
// a common code are exactly this far apart.
constexpr double kJoinDistance = 2.0;

int32_t ParseDistanceType(const std::string& name) {
  if (name == "only_length") return kOnlyLength;
  if (name == "length_and_l1") return kLengthAndL1;
  throw std::invalid_argument("unsupported class distance type: " + name);
}

int32_t ParseChoiceType(const std::string& name) {
  if (name == "only_confidence") return kOnlyConfidence;
  if (name == "size_then_confidence") return kSizeThenConfidence;
  if (name == "size_thresholded_then_confidence") return kSizeThresholdedThenConfidence;
  throw std::invalid_argument("unsupported class choice type: " + name);
}

void SortByCode(OcrCell& cell) {
  std::stable_sort(
      cell.variants.begin(), cell.variants.end(),
      [](const OcrCellVariant& x, const OcrCellVariant& y) { return x.code < y.code; });
}

// trunc(count x threshold + 0.5) as an unsigned count. Thresholds that make
// this negative or not a number give 0, ones beyond the range the largest
// count, where a plain conversion would be undefined.
uint32_t LargeClassLimit(uint32_t count, double threshold) {
  const double limit = static_cast<double>(count) * threshold + 0.5;
  if (!(limit > 0.0)) return 0;
  if (limit >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(limit);
}

}  // namespace

double ClassDistance(const OcrString& s, const OcrString& r, int32_t type) {
  constexpr double kFar = std::numeric_limits<double>::max();
  if (s.cells.size() != r.cells.size()) return kFar;
  if (type == kOnlyLength) return 0.0;
  double largest = 0.0;
  for (size_t i = 0; i < s.cells.size(); ++i) {
    OcrCell a = s.cells[i];
    OcrCell b = r.cells[i];
    const std::set<uint16_t> codes_a = a.GetCodeSet();
    const std::set<uint16_t> codes_b = b.GetCodeSet();
    // Cells that agree in their codes but not in their counts (a repeated
    // code) are expanded too, which keeps one variant per code, so the pairs
    // below never run past the shorter cell.
    if (codes_a != codes_b || a.variants.size() != b.variants.size()) {
      a.ExpandToAlphabet(codes_b);
      b.ExpandToAlphabet(codes_a);
    }
    SortByCode(a);
    SortByCode(b);
    double sum = 0.0;
    for (size_t k = 0; k < a.variants.size(); ++k)
      sum += std::fabs(a.variants[k].confidence - b.variants[k].confidence);
    largest = std::max(largest, sum);
  }
  return largest;
}

MultimodalIntegrator::MultimodalIntegrator()
    : class_prototype_(std::make_unique<TokenIntegrator>()) {}

MultimodalIntegrator::MultimodalIntegrator(const vl::yajl::Node& settings) {
  const std::string integrator_type = settings["class_integrator_type"].GetString();
  if (integrator_type != "token")
    throw std::invalid_argument("unsupported class integrator type: " + integrator_type);
  class_integrator_type_ = 0;
  // An absent node gives the token integrator's defaults.
  class_prototype_ = std::make_unique<TokenIntegrator>(settings["class_integrator_settings"]);
  class_distance_type_ = ParseDistanceType(settings["class_distance_type"].GetString());
  class_choice_type_ = ParseChoiceType(settings["class_choice_type"].GetString());
  if (class_choice_type_ == kSizeThresholdedThenConfidence)
    class_size_threshold_ = settings["class_size_threshold"].GetDouble();
}

MultimodalIntegrator::~MultimodalIntegrator() = default;

void MultimodalIntegrator::AddString(const OcrString& text, const ConfidenceInfo& info,
                                     double weight) {
  const OcrString s = text.SortedByCode().Normalized();
  if (s.cells.empty()) return;

  double best = std::numeric_limits<double>::max();
  size_t chosen = 0;
  for (size_t i = 0; i < classes_.size(); ++i) {
    const double d = ClassDistance(s, classes_[i]->GetResult().text, class_distance_type_);
    if (d < best) {
      best = d;
      chosen = i;
    }
  }
  if (best < kJoinDistance) {
    classes_[chosen]->AddString(s, info, weight);
  } else {
    std::unique_ptr<Integrator> added = class_prototype_->Clone();
    added->AddString(s, info, weight);
    classes_.push_back(std::move(added));
  }
  ++count_;
}

bool MultimodalIntegrator::IsBetterClass(const ClassKey& a, const ClassKey& b) const {
  switch (class_choice_type_) {
    case kSizeThenConfidence:
      return a.size > b.size || (a.size == b.size && a.confidence > b.confidence);
    case kSizeThresholdedThenConfidence: {
      const uint32_t limit = LargeClassLimit(count_, class_size_threshold_);
      const bool large_a = a.size >= limit;
      const bool large_b = b.size >= limit;
      if (large_a != large_b) return large_a;
      return a.confidence > b.confidence;
    }
    default:
      return a.confidence > b.confidence;
  }
}

IntegrationResult MultimodalIntegrator::GetResult() const {
  if (classes_.empty()) return IntegrationResult();
  // The first class is the starting answer, not an empty key: a class always
  // answers, also when no class has a margin above 0.
  IntegrationResult answer = classes_.front()->GetResult();
  ClassKey best{static_cast<uint32_t>(classes_.front()->GetCount()), MeanTopMargin(answer.text)};
  for (size_t i = 1; i < classes_.size(); ++i) {
    IntegrationResult r = classes_[i]->GetResult();
    const ClassKey k{static_cast<uint32_t>(classes_[i]->GetCount()), MeanTopMargin(r.text)};
    if (IsBetterClass(k, best)) {
      answer = std::move(r);
      best = k;
    }
  }
  return answer;
}

void MultimodalIntegrator::Reset() {
  classes_.clear();
  count_ = 0;
}

std::unique_ptr<Integrator> MultimodalIntegrator::Clone() const {
  auto copy = std::make_unique<MultimodalIntegrator>();
  copy->class_integrator_type_ = class_integrator_type_;
  copy->class_distance_type_ = class_distance_type_;
  copy->class_choice_type_ = class_choice_type_;
  copy->class_size_threshold_ = class_size_threshold_;
  copy->class_prototype_ = class_prototype_->CloneToken();
  // A copy starts without readings, so the classes are not copied at all.
  copy->Reset();
  return copy;
}

std::unique_ptr<Integrator> MultimodalIntegrator::Create(const vl::yajl::Node& settings) const {
  return std::make_unique<MultimodalIntegrator>(settings);
}

}  // namespace ocr
}  // namespace vl
