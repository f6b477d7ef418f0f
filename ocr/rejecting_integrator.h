// Rejecting integrators: integrate the readings of one field like an
// integrator, but let a rejector judge every reading before it is integrated
// (a rejected one counts a tenth of an accepted one) and judge the integrated
// result before it is handed out. Created by type name from configuration
// through the "RejectingIntegrator" registry, whose components take no base
// path.
//
//   "common"  CommonRejectingIntegrator: an integrator and two rejectors,
//             each created through its own registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/integrator.h"
#include "ocr/ocr_types.h"
#include "ocr/registry.h"
#include "ocr/rejector.h"

namespace vl {
namespace ocr {

class RejectingIntegrator {
 public:
  virtual ~RejectingIntegrator() = default;

  // The registered type name; the interface's own throws std::logic_error.
  virtual std::string Type() const { ThrowInterfaceTypeCalled(); }

  // Integrates one reading; the caller's text and info are not changed.
  virtual void AddString(const OcrString& text, const ConfidenceInfo& info) = 0;
  // AddString (field.text, field.info).
  virtual void AddField(const OcrField& field);
  // The current integrated reading, judged.
  virtual IntegrationResult GetResult() const = 0;
  // Forgets every reading.
  virtual void Reset() = 0;
  // Readings integrated since the last reset.
  virtual int32_t GetCount() const = 0;
  // An independent copy with the same configuration, in the reset state.
  virtual std::unique_ptr<RejectingIntegrator> Clone() const = 0;
  // The registry's create operation.
  virtual std::unique_ptr<RejectingIntegrator> Create(const vl::yajl::Node& settings) const = 0;
};

inline constexpr char kRejectingIntegratorRegistryName[] = "RejectingIntegrator";
using RejectingIntegratorRegistry =
    Registry<RejectingIntegrator, kRejectingIntegratorRegistryName, /*kCreateTakesBase=*/false>;

// `node` names the type in "type" and configures it with "settings".
inline std::unique_ptr<RejectingIntegrator> CreateRejectingIntegrator(const vl::yajl::Node& node) {
  return RejectingIntegratorRegistry::Create(node);
}
inline std::unique_ptr<RejectingIntegrator> CreateRejectingIntegratorFromFile(
    const vl::utils::FilePath& file) {
  return RejectingIntegratorRegistry::CreateFromFile(file);
}

// A reading's copy goes through the pre-rejector and is integrated with
// weight 1.0 when the copy is accepted, else 0.1. Each GetResult runs the
// post-rejector on a fresh copy of the integrator's result, so asking twice
// gives the same history.
//
// Settings, all required, each a component node ("type", "settings"):
//   "internal_integrator"  an "Integrator"
//   "pre_rejector"         a "Rejector"
//   "post_rejector"        a "Rejector"
class CommonRejectingIntegrator : public RejectingIntegrator {
 public:
  // The registry prototype: no parts; it only serves Create.
  CommonRejectingIntegrator() = default;
  // Creates the three parts in the order above; a missing key throws
  // std::invalid_argument "node not a string", an unknown type the
  // registry's error, and parts made so far are destroyed.
  explicit CommonRejectingIntegrator(const vl::yajl::Node& settings);
  // Destroys the post-rejector, the pre-rejector, then the integrator.
  ~CommonRejectingIntegrator() override;

  std::string Type() const override { return "common"; }
  void AddString(const OcrString& text, const ConfidenceInfo& info) override;
  IntegrationResult GetResult() const override;
  void Reset() override;
  int32_t GetCount() const override;
  std::unique_ptr<RejectingIntegrator> Clone() const override;
  std::unique_ptr<RejectingIntegrator> Create(const vl::yajl::Node& settings) const override;

 private:
  // Declared in this order so that they are destroyed in the reverse one.
  std::unique_ptr<Integrator> internal_integrator_;
  std::unique_ptr<Rejector> pre_rejector_;
  std::unique_ptr<Rejector> post_rejector_;
};

}  // namespace ocr
}  // namespace vl
