/*
 * Tests the generic component registry with two families: Shape, whose Create takes a base path,
 * and Gauge, whose Create takes only the settings. Registrar objects at namespace scope register
 * the prototypes. A registry's Create reads "type" from a JSON node, finds that prototype and
 * calls its Create with the "settings" node and, for Shape, the base path. Look copies what each
 * component saw into a Seen record so that the tests can inspect settings and paths. ErrorOf turns
 * an exception into its text, and a memory loader records which files were read, so the tests can
 * see how CreateFromFile resolves paths.
 */
#include "ocr/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/memory_files.h"

namespace {

using vl::ocr::Registrar;
using vl::ocr::Registry;
using vl::utils::AbstractFileLoader;
using vl::utils::FilePath;
using vl::yajl::Document;
using vl::yajl::Node;

using zv_test::MemoryLoader;

// What a created component saw of its configuration.
struct Seen {
  std::string type;
  // Stays false when the configuration has no "settings" key, because the component then gets an
  // invalid node instead of an error.
  bool settings_valid = false;
  std::string label;      // settings "label", when present
  std::string base;       // the base path, for families that take one
  std::string resolved;   // the content of settings "file", read through the base
};

// A family whose components take a base path.
class Shape {
 public:
  virtual ~Shape() = default;
  // Calling the interface's own Type throws; InterfaceTypeIsALogicError checks that this is a
  // std::logic_error, so every concrete component must override it.
  virtual std::string Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }
  virtual std::unique_ptr<Shape> Create(const Node& settings, const FilePath& base) const = 0;
  Seen seen;
};
// The name is a constexpr array so that it can be a template argument. Registry::Name returns it,
// and it begins every "is not registered" message. The third argument, true here and false for
// Gauge, picks the Create overload that takes a base path.
inline constexpr char kShapeName[] = "Shape";
using ShapeRegistry = Registry<Shape, kShapeName, true>;

// A family whose components take the settings only.
class Gauge {
 public:
  virtual ~Gauge() = default;
  virtual std::string Type() const { vl::ocr::ThrowInterfaceTypeCalled(); }
  virtual std::unique_ptr<Gauge> Create(const Node& settings) const = 0;
  Seen seen;
};
inline constexpr char kGaugeName[] = "Gauge";
using GaugeRegistry = Registry<Gauge, kGaugeName, false>;

// A "label" is read only when it is present, so a missing label leaves an empty string instead of
// throwing.
Seen Look(const std::string& type, const Node& settings) {
  Seen seen;
  seen.type = type;
  seen.settings_valid = settings.IsValid();
  if (settings.HasChild("label")) seen.label = settings["label"].GetString();
  return seen;
}

class Circle : public Shape {
 public:
  std::string Type() const override { return "circle"; }
  // Records the base as it was given and reads any settings "file" through JoinFilePath. With base
  // "base/dir" and file "model.pb", the loader is asked for "base/dir/model.pb".
  std::unique_ptr<Shape> Create(const Node& settings, const FilePath& base) const override {
    auto made = std::make_unique<Circle>();
    made->seen = Look(Type(), settings);
    made->seen.base = base.String();
    if (settings.HasChild("file"))
      made->seen.resolved = JoinFilePath(base, settings["file"].GetString()).GetTextFileContent();
    return made;
  }
};

class Failing : public Shape {
 public:
  std::string Type() const override { return "failing"; }
  // Always throws, so the tests can check that a component's own exception reaches the caller
  // unchanged.
  std::unique_ptr<Shape> Create(const Node&, const FilePath&) const override {
    throw std::invalid_argument("bad failing settings");
  }
};

// Counts its prototypes alive, so replacing one shows its destruction.
class Counted : public Gauge {
 public:
  // The constructor raises alive and the destructor lowers it. The default label "first" is the
  // one that Register<Counted>() gives the prototype.
  explicit Counted(std::string label = "first") : label_(std::move(label)) { ++alive; }
  ~Counted() override { --alive; }
  std::string Type() const override { return "counted"; }
  std::unique_ptr<Gauge> Create(const Node& settings) const override {
    auto made = std::make_unique<Counted>(label_);
    made->seen = Look(Type(), settings);
    // Overwrites any label read from the settings with the prototype's label, so the created
    // object shows which prototype made it.
    made->seen.label = label_;
    return made;
  }
  static int alive;

 private:
  std::string label_;
};
// Shared by every test. Counted objects are made only in
// RegisteringANameAgainReplacesThePrototype, so the count starts at zero there.
int Counted::alive = 0;

class Dial : public Gauge {
 public:
  std::string Type() const override { return "dial"; }
  std::unique_ptr<Gauge> Create(const Node& settings) const override {
    auto made = std::make_unique<Dial>();
    made->seen = Look(Type(), settings);
    return made;
  }
};

// These run before main. Counted is left out, so RegisteringANameAgainReplacesThePrototype
// registers it itself and then erases it.
const Registrar<ShapeRegistry, Circle> kRegisterCircle;
const Registrar<ShapeRegistry, Failing> kRegisterFailing;
const Registrar<GaugeRegistry, Dial> kRegisterDial;

// Returns what() of the expected exception type. Any other std::exception comes back with a prefix
// so that the mismatch shows in the failed comparison, and a call that does not throw gives "(no
// error)".
template <class Exception>
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong exception type: ") + e.what();
  }
  return "(no error)";
}

// Maps each path to its content. The pointer is shared because FilePath keeps the loader and the
// tests read its asked list afterwards.
std::shared_ptr<MemoryLoader> Loader(std::map<std::string, std::string> files) {
  return std::make_shared<MemoryLoader>(std::move(files));
}

TEST(Registry, CreatesFromTypeAndSettings) {
  EXPECT_EQ(ShapeRegistry::Name(), "Shape");
  EXPECT_EQ(GaugeRegistry::Name(), "Gauge");
  Document doc;
  doc.Parse(R"({"type": "circle", "settings": {"label": "r5", "file": "model.pb"}})");
  const auto loader = Loader({{"base/dir/model.pb", "weights"}});
  const std::unique_ptr<Shape> shape =
      ShapeRegistry::Create(doc.GetRoot(), FilePath(loader, "base/dir"));
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->Type(), "circle");
  EXPECT_TRUE(shape->seen.settings_valid);
  EXPECT_EQ(shape->seen.label, "r5");
  EXPECT_EQ(shape->seen.base, "base/dir");  // handed on unchanged
  EXPECT_EQ(shape->seen.resolved, "weights");

  // Objects are independent of each other and of the prototype.
  doc.Parse(R"({"type": "circle", "settings": {"label": "r6"}})");
  // A second object, made with an empty base, must share no state with the first object or with
  // the prototype.
  const std::unique_ptr<Shape> other = ShapeRegistry::Create(doc.GetRoot(), FilePath(loader, ""));
  EXPECT_NE(other.get(), shape.get());
  EXPECT_EQ(other->seen.label, "r6");
  EXPECT_EQ(shape->seen.label, "r5");
  // Instance() maps type names to prototypes. The prototype's empty label shows that Create filled
  // in new objects and left the prototype alone.
  EXPECT_EQ(ShapeRegistry::Instance().at("circle")->seen.label, "");
}

TEST(Registry, AbsentSettingsReachTheComponentAsAnInvalidNode) {
  Document doc;
  doc.Parse(R"({"type": "dial"})");
  const std::unique_ptr<Gauge> gauge = GaugeRegistry::Create(doc.GetRoot());
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(gauge->seen.type, "dial");
  // A missing "settings" key is not an error; the component gets an invalid node.
  EXPECT_FALSE(gauge->seen.settings_valid);
}

// A missing, numeric or null type, or a root that is not an object, all fail while reading "type"
// with std::invalid_argument. An unknown name gives std::runtime_error naming the family. Names
// are case-sensitive, a name registered only in the Gauge family is unknown to Shape, and an empty
// type leaves two spaces in the message.
TEST(Registry, ErrorTexts) {
  const struct Case {
    const char* json;
    bool invalid_argument;
    const char* message;
  } kCases[] = {
      {R"({"settings": {}})", true, "node not a string"},
      {R"({"type": 5})", true, "node not a string"},
      {R"({"type": null})", true, "node not a string"},
      {R"(["circle"])", true, "node not a string"},
      {R"({"type": "Circle"})", false, "Shape Circle is not registered"},
      {R"({"type": "dial"})", false, "Shape dial is not registered"},  // another registry's
      {R"({"type": ""})", false, "Shape  is not registered"},
  };
  const FilePath base(Loader({}), "x");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    Document doc;
    doc.Parse(c.json);
    // The lambda takes doc by reference; doc lives for the whole loop body, so it outlives the
    // call.
    auto create = [&] { ShapeRegistry::Create(doc.GetRoot(), base); };
    if (c.invalid_argument)
      EXPECT_EQ(ErrorOf<std::invalid_argument>(create), c.message);
    else
      EXPECT_EQ(ErrorOf<std::runtime_error>(create), c.message);
  }
  // The component's own errors pass through unchanged.
  Document doc;
  doc.Parse(R"({"type": "failing", "settings": {}})");
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { ShapeRegistry::Create(doc.GetRoot(), base); }),
            "bad failing settings");
  // Without "settings" too: the prototype's create is reached either way.
  doc.Parse(R"({"type": "failing"})");
  // Failing throws even without settings, which shows that the prototype's Create is reached
  // whether or not "settings" is present.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { ShapeRegistry::Create(doc.GetRoot(), base); }),
            "bad failing settings");
}

TEST(Registry, InterfaceTypeIsALogicError) {
  const Circle circle;
  EXPECT_EQ(ErrorOf<std::logic_error>([&] { circle.Shape::Type(); }),
            "Attempt to call interface's Type(). \n");
  const Dial dial;
  EXPECT_EQ(ErrorOf<std::logic_error>([&] { dial.Gauge::Type(); }),
            "Attempt to call interface's Type(). \n");
}

TEST(Registry, RegisteringANameAgainReplacesThePrototype) {
  // Registers a default-built prototype under the name its Type() returns. Registering "counted"
  // again must destroy the old prototype: alive stays at 1 and the registry size does not change.
  GaugeRegistry::Register<Counted>();
  EXPECT_EQ(Counted::alive, 1);
  const size_t size = GaugeRegistry::Instance().size();
  GaugeRegistry::Register("counted", std::make_unique<Counted>("second"));
  EXPECT_EQ(Counted::alive, 1);  // the first prototype is destroyed
  EXPECT_EQ(GaugeRegistry::Instance().size(), size);

  Document doc;
  doc.Parse(R"({"type": "counted", "settings": {}})");
  const std::unique_ptr<Gauge> gauge = GaugeRegistry::Create(doc.GetRoot());
  EXPECT_EQ(gauge->seen.label, "second");

  // Erasing destroys the "second" prototype. The remaining alive count of 1 is the gauge made from
  // the JSON, which dies at the end of the test. Erasing also restores the Gauge registry for the
  // other tests.
  GaugeRegistry::Instance().erase("counted");
  EXPECT_EQ(Counted::alive, 1);  // only the created object is left
}

// For Shape the base is the config file's directory, "ocr", so "model.pb" resolves to
// "ocr/model.pb", and the loader reads the files in that order. Gauge gets no base, so its "file"
// setting is never read and only the config file is asked for.
TEST(Registry, FromFileResolvesAgainstTheFileOnlyForBaseFamilies) {
  const auto loader = Loader({
      {"ocr/engine.json", R"({"type": "circle", "settings": {"file": "model.pb"}})"},
      {"ocr/model.pb", "model bytes"},
      {"cfg/gauge.json", R"({"type": "dial", "settings": {"file": "model.pb"}})"},
  });
  const std::unique_ptr<Shape> shape = ShapeRegistry::CreateFromFile(FilePath(loader, "ocr/engine.json"));
  EXPECT_EQ(shape->seen.base, "ocr");
  EXPECT_EQ(shape->seen.resolved, "model bytes");
  EXPECT_EQ(loader->asked, (std::vector<std::string>{"ocr/engine.json", "ocr/model.pb"}));

  loader->asked.clear();
  const std::unique_ptr<Gauge> gauge = GaugeRegistry::CreateFromFile(FilePath(loader, "cfg/gauge.json"));
  EXPECT_EQ(gauge->seen.type, "dial");
  EXPECT_TRUE(gauge->seen.settings_valid);
  EXPECT_EQ(loader->asked, (std::vector<std::string>{"cfg/gauge.json"}));
}

TEST(Registry, FromFileErrorsPassThrough) {
  const auto loader = Loader({
      {"broken.json", R"({"type": "circle", )"},
      {"untyped.json", R"({"settings": {}})"},
      {"unknown.json", R"({"type": "square"})"},
  });
  // Each returned lambda holds loader by reference and the path pointer by value. String literals
  // last for the whole program, so the pointer stays valid.
  auto from = [&](const char* path) {
    return [&loader, path] { ShapeRegistry::CreateFromFile(FilePath(loader, path)); };
  };
  // A missing file gives std::runtime_error and a broken JSON text gives std::invalid_argument.
  // After a successful parse, the errors match the node-based Create.
  EXPECT_EQ(ErrorOf<std::runtime_error>(from("absent.json")), "Failed to load absent.json");
  EXPECT_NE(ErrorOf<std::invalid_argument>(from("broken.json")).find("parse error"),
            std::string::npos);
  EXPECT_EQ(ErrorOf<std::invalid_argument>(from("untyped.json")), "node not a string");
  EXPECT_EQ(ErrorOf<std::runtime_error>(from("unknown.json")), "Shape square is not registered");
}

}  // namespace
