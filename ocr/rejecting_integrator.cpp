/*
 * Each reading is copied, judged by the pre-rejector, and passed to the inner integrator with a
 * weight chosen by the copy's accepted bit. Results are judged by the post-rejector on the way
 * out. Reset, GetCount and Clone delegate to the three parts.
 */
#include "ocr/rejecting_integrator.h"

namespace vl {
namespace ocr {
namespace {

const Registrar<RejectingIntegratorRegistry, CommonRejectingIntegrator>
    kRegisterCommonRejectingIntegrator;

// The weights of a reading the pre-rejector accepted and of one it did not.
constexpr double kAcceptedWeight = 1.0;
constexpr double kRejectedWeight = 0.1;

}  // namespace

void RejectingIntegrator::AddField(const OcrField& field) { AddString(field.text, field.info); }

CommonRejectingIntegrator::CommonRejectingIntegrator(const vl::yajl::Node& settings)
    : internal_integrator_(CreateIntegrator(settings["internal_integrator"])),
      pre_rejector_(CreateRejector(settings["pre_rejector"])),
      post_rejector_(CreateRejector(settings["post_rejector"])) {}

CommonRejectingIntegrator::~CommonRejectingIntegrator() = default;

void CommonRejectingIntegrator::AddString(const OcrString& text, const ConfidenceInfo& info) {
  // The pre-rejector's accepted bit and entry go onto these copies, never onto the caller's text
  // and info.
  OcrString judged = text;
  ConfidenceInfo judged_info = info;
  pre_rejector_->Reject(judged, judged_info);
  // An accepted reading weighs 1.0 and a rejected one 0.1, so ten rejected readings weigh as much
  // in total as one accepted one.
  const double weight = judged.TestFlags(OcrString::accepted) ? kAcceptedWeight : kRejectedWeight;
  internal_integrator_->AddString(judged, judged_info, weight);
}

IntegrationResult CommonRejectingIntegrator::GetResult() const {
  IntegrationResult result = internal_integrator_->GetResult();
  // Only the returned local result is judged, so the integrator's own state never carries the
  // verdict.
  post_rejector_->Reject(result.text, result.info);
  return result;
}

void CommonRejectingIntegrator::Reset() { internal_integrator_->Reset(); }

int32_t CommonRejectingIntegrator::GetCount() const { return internal_integrator_->GetCount(); }

std::unique_ptr<RejectingIntegrator> CommonRejectingIntegrator::Clone() const {
  auto copy = std::make_unique<CommonRejectingIntegrator>();
  copy->internal_integrator_ = internal_integrator_->Clone();
  copy->pre_rejector_ = pre_rejector_->Clone();
  copy->post_rejector_ = post_rejector_->Clone();
  // The copy starts with none of the original's readings.
  copy->Reset();
  return copy;
}

std::unique_ptr<RejectingIntegrator> CommonRejectingIntegrator::Create(
    const vl::yajl::Node& settings) const {
  return std::make_unique<CommonRejectingIntegrator>(settings);
}

}  // namespace ocr
}  // namespace vl
