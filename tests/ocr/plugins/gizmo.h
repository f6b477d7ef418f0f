// A test-only plug-in family. Its two types live in their own .cpp files of a
// static library; a program that includes only this header names none of
// them and still finds both, provided the library is linked whole.
#pragma once

#include <memory>
#include <string>

#include "foundation/yajl_node.h"
#include "ocr/registry.h"

namespace gizmo {

class Gizmo {
 public:
  virtual ~Gizmo() = default;
  virtual std::string Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }
  // The configured value, so a test can tell the object was configured.
  virtual std::string Describe() const = 0;
  virtual std::unique_ptr<Gizmo> Create(const vl::yajl::Node& settings) const = 0;
};

inline constexpr char kGizmoRegistryName[] = "Gizmo";
using GizmoRegistry = vl::ocr::Registry<Gizmo, kGizmoRegistryName, false>;

inline std::unique_ptr<Gizmo> CreateGizmo(const vl::yajl::Node& node) {
  return GizmoRegistry::Create(node);
}

}  // namespace gizmo
