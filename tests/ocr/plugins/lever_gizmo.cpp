/*
 * Defines the lever gizmo and registers it in GizmoRegistry through the namespace-scope Registrar
 * below, which is built during static initialization; Create makes a new lever from the settings'
 * "length", read as a double.
 */
#include "tests/ocr/plugins/gizmo.h"

namespace gizmo {
namespace {

class LeverGizmo : public Gizmo {
 public:
  LeverGizmo() = default;
  explicit LeverGizmo(double length) : length_(length) {}
  std::string Type() const override { return "lever"; }
  std::string Describe() const override { return "lever of " + std::to_string(length_); }
  std::unique_ptr<Gizmo> Create(const vl::yajl::Node& settings) const override {
    return std::make_unique<LeverGizmo>(settings["length"].GetDouble());
  }

 private:
  double length_ = 0.0;
};

const vl::ocr::Registrar<GizmoRegistry, LeverGizmo> kRegisterLeverGizmo;

}  // namespace
}  // namespace gizmo
