#include "ocr/integrator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace vl {
namespace ocr {
namespace {

const Registrar<IntegratorRegistry, TokenIntegrator> kRegisterTokenIntegrator;

// Descending relevance. A relevance that is not a number (a negative weight
// under a fractional exponent, 0 to a negative power times a zero margin)
// ranks last, so the order stays a strict weak ordering.
double RelevanceKey(double relevance) {
  return std::isnan(relevance) ? -std::numeric_limits<double>::infinity() : relevance;
}

}  // namespace

TokenIntegrator::TokenIntegrator(const vl::yajl::Node& settings)
    : weight_relevance_(settings["weight_relevance"].GetDoubleOrDefault(0.0)),
      tokens_cutoff_(settings["tokens_cutoff"].GetIntOrDefault(10)) {
  const vl::yajl::Node stopper = settings["stopper"];
  if (stopper.IsValid()) stopper_ = CreateStopper(stopper);
}

TokenIntegrator::~TokenIntegrator() = default;

void TokenIntegrator::AddString(const OcrString& text, const ConfidenceInfo& info, double weight) {
  if (text.cells.empty()) return;
  IntegrationToken token;
  token.text = text.SortedByCode().Normalized();
  token.info = info;
  token.weight = weight;
  token.relevance = std::pow(weight, weight_relevance_) * MeanTopMargin(token.text);
  tokens_.push_back(std::move(token));
  IntegrateTokens();
  if (stopper_) stopper_->Push(result_, text, info);
}

void TokenIntegrator::IntegrateTokens() {
  // Stable, so equal relevances keep arrival order and runs repeat exactly.
  std::vector<const IntegrationToken*> sorted;
  sorted.reserve(tokens_.size());
  for (const IntegrationToken& token : tokens_) sorted.push_back(&token);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const IntegrationToken* x, const IntegrationToken* y) {
                     return RelevanceKey(x->relevance) > RelevanceKey(y->relevance);
                   });

  // Groups by length, in ascending length. The cutoff is tested only when a
  // token joins an existing group.
  std::map<size_t, std::vector<const IntegrationToken*>> groups;
  const std::vector<const IntegrationToken*>* chosen = nullptr;
  for (const IntegrationToken* token : sorted) {
    auto it = groups.find(token->text.cells.size());
    if (it == groups.end()) {
      groups.emplace(token->text.cells.size(), std::vector<const IntegrationToken*>{token});
      continue;
    }
    it->second.push_back(token);
    if (tokens_cutoff_ > 0 && it->second.size() == static_cast<size_t>(tokens_cutoff_)) {
      chosen = &it->second;
      break;
    }
  }
  if (chosen == nullptr) {
    for (const auto& group : groups)
      if (chosen == nullptr || group.second.size() > chosen->size()) chosen = &group.second;
  }

  result_ = IntegrationResult();
  double c = 0.0;
  bool first = true;
  for (const IntegrationToken* token : *chosen) {
    const double w = token->weight;
    const double ct = token->info.GetConfidence();
    if (first) {
      result_.text = token->text;
      result_.mean_weight = w;
      result_.count = 1;
      c = ct;
      first = false;
      continue;
    }
    const double summed = result_.count * result_.mean_weight;
    for (size_t i = 0; i < token->text.cells.size(); ++i)
      MergeCellsWeighted(result_.text.cells[i], summed, token->text.cells[i], w);
    // Without weight to share (a + w is 0) c stays, as the cells do.
    if (summed + w != 0.0) c = (ct * w + result_.count * c * result_.mean_weight) / (summed + w);
    result_.mean_weight = (summed + w) / (result_.count + 1);
    result_.count += 1;
  }
  result_.info = ConfidenceInfo(ConfidenceEntry("Integrator", "token", c, c));
}

void TokenIntegrator::Reset() {
  tokens_.clear();
  result_ = IntegrationResult();
  if (stopper_) stopper_->Reset();
}

std::unique_ptr<TokenIntegrator> TokenIntegrator::CloneToken() const {
  auto copy = std::make_unique<TokenIntegrator>();
  copy->weight_relevance_ = weight_relevance_;
  copy->tokens_cutoff_ = tokens_cutoff_;
  if (stopper_) copy->stopper_ = stopper_->Clone();
  copy->Reset();
  return copy;
}

std::unique_ptr<Integrator> TokenIntegrator::Clone() const { return CloneToken(); }

std::unique_ptr<Integrator> TokenIntegrator::Create(const vl::yajl::Node& settings) const {
  return std::make_unique<TokenIntegrator>(settings);
}

}  // namespace ocr
}  // namespace vl
