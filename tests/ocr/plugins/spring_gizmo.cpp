/*
 * Defines the spring gizmo and registers it in GizmoRegistry through a namespace-scope Registrar,
 * which is built during static initialization.
 */
#include "tests/ocr/plugins/gizmo.h"

namespace gizmo {
namespace {

class SpringGizmo : public Gizmo {
 public:
  SpringGizmo() = default;
  explicit SpringGizmo(int turns) : turns_(turns) {}
  std::string Type() const override { return "spring"; }
  std::string Describe() const override { return "spring of " + std::to_string(turns_) + " turns"; }
  std::unique_ptr<Gizmo> Create(const vl::yajl::Node& settings) const override {
    // Turns come from "turns", with 1 passed to GetIntOrDefault, while a default-constructed
    // spring keeps turns_ at 0.
    return std::make_unique<SpringGizmo>(settings["turns"].GetIntOrDefault(1));
  }

 private:
  int turns_ = 0;
};

const vl::ocr::Registrar<GizmoRegistry, SpringGizmo> kRegisterSpringGizmo;

}  // namespace
}  // namespace gizmo
