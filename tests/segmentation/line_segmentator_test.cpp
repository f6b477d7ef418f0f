/*
 * Checks that line segmentators are built by type name through the registry, whether from an
 * inline JSON node, a JSON file naming a type, or a settings-only file. The registered
 * LabelSegmentator reads a text file named relative to where its config sits and answers Process
 * with that text. The Logged* stub components write to the shared Destroyed() log when they are
 * destroyed, and one test uses that log to check the order in which an owned component set is torn
 * down. The last test checks that calling the base class's Type() throws.
 */
#include "segmentation/line_segmentator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/memory_files.h"

namespace {

using zv_test::ErrorOf;
using zv_test::Files;
using zv_test::Json;
using vl::linesgm::BaseLines;
using vl::linesgm::BaseLinesFinder;
using vl::linesgm::CreateLineSegmentator;
using vl::linesgm::CreateLineSegmentatorFromFile;
using vl::linesgm::GetLineSegmentatorRegistry;
using vl::linesgm::ImageProjectionProvider;
using vl::linesgm::LineSegmentator;
using vl::utils::FilePath;
using vl::yajl::Node;

// Function-local static, so one log is shared by all three stub destructors and by every test in
// the process. Any LabelSegmentator built with settings adds three entries when it dies, so a test
// that reads the log must clear it first.
std::vector<std::string>& Destroyed() {
  static std::vector<std::string> log;
  return log;
}

// Stubs whose only real behaviour is logging their own destruction; their Create returns nullptr,
// so none can be built from config.
struct LoggedEngine : vl::ocr::OcrEngine {
  ~LoggedEngine() override { Destroyed().push_back("engine"); }
  vl::ocr::OcrCell RecognizeCell(const RaxImg*) const override { return {}; }
  std::unique_ptr<OcrEngine> Create(const Node&, const FilePath&) const override {
    return nullptr;
  }
};

struct LoggedFinder : BaseLinesFinder {
  ~LoggedFinder() override { Destroyed().push_back("finder"); }
  BaseLines FindBaseLines(const RaxImg*, int, int, ImageProjectionProvider*) const override {
    return {};
  }
  std::unique_ptr<BaseLinesFinder> Create(const Node&, const FilePath&) const override {
    return nullptr;
  }
};

struct LoggedProvider : ImageProjectionProvider {
  ~LoggedProvider() override { Destroyed().push_back("provider"); }
  std::vector<float> Build(const RaxImg*, bool) const override { return {}; }
  std::unique_ptr<ImageProjectionProvider> Create(const Node&, const FilePath&) const override {
    return nullptr;
  }
};

// Reads its "label" and the file its "text" names; answers every line with
// one cell per character of that text and a score of 0.5.
class LabelSegmentator : public LineSegmentator {
 public:
  using LineSegmentator::Create;

  // Prototype constructor, used by the registrar and by the settings-only Create call; it sets no
  // label, no text and no components.
  LabelSegmentator() = default;
  // The "text" name is joined to base and read whole, so "abc.txt" in fields/line.json reads
  // fields/abc.txt.
  LabelSegmentator(const Node& settings, const FilePath& base)
      : label_(settings["label"].GetString()),
        text_(JoinFilePath(base, settings["text"].GetString()).GetTextFileContent()) {
    // The segmentator owns these three; ComponentsGoProviderFinderEngine expects them destroyed as
    // provider, finder, engine.
    ocr_engine_ = std::make_unique<LoggedEngine>();
    base_lines_finder_ = std::make_unique<LoggedFinder>();
    projection_provider_ = std::make_unique<LoggedProvider>();
  }

  std::string Type() const override { return "test_label"; }
  int Process(vl::ocr::OcrString& result, vl::ocr::ConfidenceInfo& confidence, const RaxImg*,
              int*) const override {
    // Clearing first makes the result replace whatever cells the caller passed in rather than add
    // to them.
    result = vl::ocr::OcrString();
    // One cell per byte of text_, each with confidence 1.0: "xy" gives two cells.
    for (char c : text_) result.push_back(vl::ocr::OcrCell({uint16_t(c), 1.0, 0.0}));
    // The new confidence is the current one halved; from a fresh ConfidenceInfo the test expects
    // 0.5.
    confidence.AddEntry(vl::ocr::ConfidenceEntry("LineSegmentator", Type(), 0.5,
                                                 confidence.GetConfidence() * 0.5));
    return 0;
  }
  std::unique_ptr<LineSegmentator> Create(const Node& settings,
                                          const FilePath& base) const override {
    return std::make_unique<LabelSegmentator>(settings, base);
  }

  std::string label_, text_;
};
const vl::ocr::Registrar<vl::linesgm::LineSegmentatorRegistry, LabelSegmentator> kRegisterLabel;

TEST(LineSegmentator, CreatedByTypeWithNamesResolvedNextToTheirFile) {
  const FilePath files = Files({
      {"fields/line.json",
       R"({"type": "test_label", "settings": {"label": "from file", "text": "abc.txt"}})"},
      {"fields/abc.txt", "abc"},
      {"fields/settings_only.json", R"({"label": "settings only", "text": "abc.txt"})"},
      {"fields/broken.json", R"({"type": "test_label", )"},
      {"top.txt", "xy"},
  });

  Json node(R"({"type": "test_label", "settings": {"label": "node", "text": "top.txt"}})");
  const auto from_node = CreateLineSegmentator(node.Root(), files.WithPath(""));
  const auto from_file = CreateLineSegmentatorFromFile(files.WithPath("fields/line.json"));
  // The inherited Create(FilePath) overload treats the whole file as the settings object, so this
  // file has no "type" key.
  const auto from_settings =
      LabelSegmentator().Create(files.WithPath("fields/settings_only.json"));
  const struct {
    const LineSegmentator* made;
    const char* label;
    const char* text;
  } cases[] = {{from_node.get(), "node", "xy"},
               {from_file.get(), "from file", "abc"},
               {from_settings.get(), "settings only", "abc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(c.made->Type(), "test_label");
    // A reference dynamic_cast throws std::bad_cast if the factory produced any other class.
    const auto& typed = dynamic_cast<const LabelSegmentator&>(*c.made);
    EXPECT_EQ(typed.label_, c.label);
    vl::ocr::OcrString line;
    // A leftover cell that Process must discard.
    line.push_back(vl::ocr::OcrCell());
    vl::ocr::ConfidenceInfo info;
    int bounds[2] = {10, 20};
    EXPECT_EQ(c.made->Process(line, info, nullptr, bounds), 0);
    EXPECT_EQ(line.ToUtf8(), c.text);
    EXPECT_EQ(info.GetConfidence(), 0.5);
  }
  EXPECT_EQ(GetLineSegmentatorRegistry().count("test_label"), 1u);

  // An unknown type name is reported back in the error text as given.
  Json unknown(R"({"type": "commonn", "settings": {}})");
  EXPECT_EQ(ErrorOf([&] { CreateLineSegmentator(unknown.Root(), files); }),
            "LineSegmentator commonn is not registered");
  Json untyped(R"({"settings": {}})");
  // A missing "type" fails when that node is read as a string.
  EXPECT_EQ(ErrorOf([&] { CreateLineSegmentator(untyped.Root(), files); }), "node not a string");
  // A broken file fails in the parser, before any type is looked up.
  EXPECT_THROW(CreateLineSegmentatorFromFile(files.WithPath("fields/broken.json")),
               std::invalid_argument);
  // A missing file is reported with its path relative to the in-memory root.
  EXPECT_EQ(ErrorOf([&] { CreateLineSegmentatorFromFile(files.WithPath("fields/none.json")); }),
            "Failed to load fields/none.json");
}

TEST(LineSegmentator, ComponentsGoProviderFinderEngine) {
  // Earlier tests have already logged destructions.
  Destroyed().clear();
  {
    Json node(R"({"type": "test_label", "settings": {"label": "x", "text": "t"}})");
    // made is destroyed at the end of this scope, which fills the log.
    const auto made = CreateLineSegmentator(node.Root(), Files({{"t", "t"}}));
  }
  EXPECT_EQ(Destroyed(), (std::vector<std::string>{"provider", "finder", "engine"}));
}

TEST(LineSegmentator, InterfaceTypeIsNotAnswered) {
  struct Bare : LineSegmentator {
    int Process(vl::ocr::OcrString&, vl::ocr::ConfidenceInfo&, const RaxImg*,
                int*) const override {
      return 0;
    }
    std::unique_ptr<LineSegmentator> Create(const Node&, const FilePath&) const override {
      return nullptr;
    }
  };
  try {
    // The base Type() throws std::logic_error; its message ends with a space and a newline.
    Bare().Type();
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Attempt to call interface's Type(). \n");
  }
}

}  // namespace
