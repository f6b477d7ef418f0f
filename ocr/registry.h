// Name-keyed registries of pluggable components.
//
// A configuration node names a component by its member "type" and configures
// it with its member "settings". Each component interface has one registry,
// a map from type name to a default-constructed prototype of each concrete
// class; the registry's factory looks the type up and lets the prototype
// build a new, configured object. Prototypes are only ever asked to create.
//
// How a family declares its registry, next to its interface:
//
//   // ocr/ocr_engine.h
//   class OcrEngine {
//    public:
//     virtual ~OcrEngine() = default;
//     // Every concrete class returns its registered type name.
//     virtual std::string Type() const { ThrowInterfaceTypeCalled(); }
//     ...
//     // The registry's create operation: a new engine of the prototype's
//     // class. Families whose registry passes no base take the node only.
//     virtual std::unique_ptr<OcrEngine> Create(const vl::yajl::Node& settings,
//                                               const vl::utils::FilePath& base) const = 0;
//   };
//   inline constexpr char kOcrEngineRegistryName[] = "OcrEngine";
//   using OcrEngineRegistry = Registry<OcrEngine, kOcrEngineRegistryName, /*kCreateTakesBase=*/true>;
//   inline std::unique_ptr<OcrEngine> CreateOcrEngine(const vl::yajl::Node& node,
//                                                     const vl::utils::FilePath& base) {
//     return OcrEngineRegistry::Create(node, base);
//   }
//   inline std::unique_ptr<OcrEngine> CreateOcrEngineFromFile(const vl::utils::FilePath& file) {
//     return OcrEngineRegistry::CreateFromFile(file);
//   }
//
// and how a concrete class registers itself, in its own .cpp file:
//
//   // ocr/ocr_engine_rax_rectxt.cpp
//   namespace {
//   const Registrar<OcrEngineRegistry, OcrEngineRaxRectxt> kRegisterOcrEngineRaxRectxt;
//   }
//
// The registrar runs before main. The library holding it must be linked
// whole (zv_add_module(... WHOLE_ARCHIVE ...)), or the linker drops object
// files that nothing names and their registrations with them. Registries are
// function-local statics, so no order of static initialisation matters.
// Registration happens before other threads exist; afterwards the maps are
// only read and any thread may create.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"

namespace vl {
namespace ocr {

// Throws std::logic_error "Attempt to call interface's Type(). \n": the body
// of every interface's own Type(), which only concrete classes answer.
[[noreturn]] void ThrowInterfaceTypeCalled();

namespace detail {
// Parses a configuration file read through its loader; errors pass through.
void ParseConfigurationFile(const vl::utils::FilePath& file, vl::yajl::Document& document);
[[noreturn]] void ThrowNotRegistered(const std::string& registry_name, const std::string& type);
}  // namespace detail

// The registry of one interface. `kRegistryName` is the registry's name (and
// the family of the confidence entries its components write); with
// `kCreateTakesBase` the prototype's Create receives the base path that
// relative file names in the settings resolve against, and Create(node,
// base) is the factory; without it Create(node).
template <class Interface, const char* kRegistryName, bool kCreateTakesBase>
class Registry {
 public:
  using Map = std::map<std::string, std::unique_ptr<Interface>>;

  // The map of prototypes, created empty on first use.
  static Map& Instance() {
    static Map map;
    return map;
  }

  static std::string Name() { return kRegistryName; }

  // Stores the prototype under the name; an earlier prototype of that name
  // is replaced and destroyed.
  static void Register(const std::string& type, std::unique_ptr<Interface> prototype) {
    Instance()[type] = std::move(prototype);
  }

  // Registers a default-constructed Concrete under the name its Type()
  // returns.
  template <class Concrete>
  static void Register() {
    std::unique_ptr<Interface> prototype = std::make_unique<Concrete>();
    const std::string type = prototype->Type();
    Register(type, std::move(prototype));
  }

  // The factories. The node's "type" must be a string (else
  // std::invalid_argument "node not a string") naming a registered type
  // (else std::runtime_error Name() + " " + type + " is not registered").
  // The node's "settings" reaches the prototype's Create unchecked: when it
  // is absent the component sees an invalid node. The component's own errors
  // pass through unchanged.
  static std::unique_ptr<Interface> Create(const vl::yajl::Node& node,
                                           const vl::utils::FilePath& base) {
    static_assert(kCreateTakesBase, "this registry's components take no base path");
    return Find(node).Create(node["settings"], base);
  }
  static std::unique_ptr<Interface> Create(const vl::yajl::Node& node) {
    static_assert(!kCreateTakesBase, "this registry's components need a base path");
    return Find(node).Create(node["settings"]);
  }

  // Reads and parses a JSON file through its loader and creates from its
  // root; components that take a base get the file's parent folder, so names
  // in the file resolve next to it. Read and parse errors pass through.
  static std::unique_ptr<Interface> CreateFromFile(const vl::utils::FilePath& file) {
    vl::yajl::Document document;
    detail::ParseConfigurationFile(file, document);
    if constexpr (kCreateTakesBase)
      return Create(document.GetRoot(), file.GetParent());
    else
      return Create(document.GetRoot());
  }

 private:
  static const Interface& Find(const vl::yajl::Node& node) {
    const std::string type = node["type"].GetString();
    const Map& map = Instance();
    const auto it = map.find(type);
    if (it == map.end() || !it->second) detail::ThrowNotRegistered(Name(), type);
    return *it->second;
  }
};

// Registers a default-constructed Concrete with Registry when constructed:
// define one as a static object in the concrete class's .cpp file.
template <class Registry, class Concrete>
class Registrar {
 public:
  Registrar() { Registry::template Register<Concrete>(); }
};

}  // namespace ocr
}  // namespace vl
