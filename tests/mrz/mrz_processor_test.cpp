/*
 * These tests run MrzProcessor against an engine folder held in memory. Engine writes the JSON
 * files: each postprocessor instance names a dummy step unless a test supplies its own node, and
 * "mrz_type" and every layout field get a token integrator. Processor parses eng/mrz.json and
 * builds the processor on the folder's path. Two test-only collection steps, FieldEditor and
 * SortProbe, are registered at namespace scope so a configuration node can name them by type.
 * SortProbe writes into a function-local static vector, so a test must clear it before reading it.
 */
#include "mrz/mrz_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mrz/mrz_formats.h"
#include "mrz_test_support.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

using mrz_test::Cell;
using mrz_test::Enabled;
using mrz_test::ErrorOf;
using mrz_test::Line;
using mrz_test::Lines;
using mrz_test::Text;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;
using zorvekmrz::MrzProcessor;

// A collection step that adds a field ("add") or removes one ("remove").
class FieldEditor : public Postprocessor {
 public:
  using Postprocessor::Postprocess;
  // A configuration node selects this step by giving this string as its "type", as Engine's
  // special nodes do.
  std::string Type() const override { return "field_editor"; }
  void Postprocess(OcrFieldCollection& fields) override {
    // GetField also creates a field that is missing (the NotAnMrz test relies on this), so "add"
    // needs no existing field.
    if (!add_.empty()) fields.GetField(add_).text = Line("ADDED");
    if (!remove_.empty()) fields.GetFields().erase(remove_);
  }
  // The per-string pass does nothing, so only the collection pass can change anything.
  void Postprocess(OcrString&, ConfidenceInfo&) override {}
  // Reads the optional "add" and "remove" strings from the node and ignores the file path. A key
  // that is absent leaves its action switched off.
  std::unique_ptr<Postprocessor> Create(const vl::yajl::Node& settings,
                                        const vl::utils::FilePath&) const override {
    auto made = std::make_unique<FieldEditor>();
    if (settings.HasChild("add")) made->add_ = settings["add"].GetString();
    if (settings.HasChild("remove")) made->remove_ = settings["remove"].GetString();
    return made;
  }

 private:
  // An empty name switches off that action.
  std::string add_, remove_;
};
// This namespace-scope object is built before any test runs, so "field_editor" can already be
// found when a processor is constructed.
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, FieldEditor> kRegisterFieldEditor;

// A collection step noting whether every cell it sees is sorted best first.
std::vector<bool>& SortedSeen() {
  // All SortProbe objects and all tests share this vector, so it keeps entries from earlier runs
  // until someone clears it.
  static std::vector<bool> seen;
  return seen;
}
class SortProbe : public Postprocessor {
 public:
  using Postprocessor::Postprocess;
  std::string Type() const override { return "sort_probe"; }
  void Postprocess(OcrFieldCollection& fields) override {
    // A cell with zero or one variant leaves this flag true.
    bool sorted = true;
    for (const auto& named : fields.GetFields())
      for (const OcrCell& cell : named.second.text.cells)
        for (size_t k = 1; k < cell.variants.size(); ++k)
          sorted = sorted && !(cell.variants[k - 1].confidence < cell.variants[k].confidence);
    // Each collection pass adds one entry, so the vector's length is the number of passes.
    SortedSeen().push_back(sorted);
  }
  void Postprocess(OcrString&, ConfidenceInfo&) override {}
  std::unique_ptr<Postprocessor> Create(const vl::yajl::Node&,
                                        const vl::utils::FilePath&) const override {
    return std::make_unique<SortProbe>();
  }
};
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, SortProbe> kRegisterSortProbe;

// These are the instance names post.json maps. The order matters: the ConfigurationErrors test
// expects the dummy file to be read right after post.json, because the first name here has no
// special node.
const char* const kInstances[] = {
    "pp_doc_code_mrp",      "pp_doc_code_td",      "pp_doc_code_mrv",      "pp_doc_code_cnis",
    "pp_doc_code_m3z",      "pp_doc_code_visarus", "pp_country",           "pp_alphabet",
    "pp_alphabet_antinum",  "pp_alphabet_m3z",     "pp_alphabet_num_m3z",  "pp_name",
    "pp_nationality",       "pp_doc_number",       "pp_birth_date",        "pp_sex",
    "pp_expiry_date",       "pp_optional_data1",   "pp_optional_data2",    "pp_optional_data2_mrp",
    "pp_optional_data_m3z", "pp_composite_cd",     "pp_lastname_cnis",     "pp_name_cnis",
    "pp_fillers",           "pp_id_visa",          "pp_invitation_number",
};

// An engine folder in memory: every instance a dummy unless `special`
// gives it a node, and a token integrator for every layout field.
zv_test::MemoryFolder Engine(const std::map<std::string, std::string>& special = {}) {
  std::map<std::string, std::string> files;
  std::string list;
  for (const char* name : kInstances) {
    const auto it = special.find(name);
    // A name given in `special` gets its own file, e.g. "pp_country.json". Every other name points
    // to the shared dummy.json.
    const std::string file = it == special.end() ? "dummy.json" : std::string(name) + ".json";
    if (it != special.end()) files["eng/pp/" + file] = it->second;
    // Each entry becomes a JSON member such as "pp_country": "dummy.json", with a comma before
    // every entry except the first.
    list += std::string(list.empty() ? "" : ", ") + "\"" + name + "\": \"" + file + "\"";
  }
  files["eng/pp/dummy.json"] = R"({"type": "dummy"})";
  // The file names in this list are relative to eng/pp, the folder that holds post.json.
  files["eng/pp/post.json"] = "{\"ocr_postprocessors\": {" + list + "}}";
  std::string integrators = "\"mrz_type\": \"token.json\"";
  for (const auto& code : zorvekmrz::MrzFieldNames)
    integrators += ", \"" + code.second + "\": \"token.json\"";
  files["eng/int/integr.json"] = "{\"integrators\": {" + integrators + "}}";
  files["eng/int/token.json"] = R"({"type": "token"})";
  // The integrator path starts with a slash, yet the ConfigurationErrors test expects
  // eng/int/integr.json to be read, so it still resolves under "eng".
  files["eng/mrz.json"] =
      R"({"mrzpostprocessor": "pp/post.json", "mrzintegrator": "/int/integr.json"})";
  return zv_test::MemoryFolder(files, "eng");
}

// The loader reads eng/mrz.json first, which is why it is asked[0] in the ConfigurationErrors
// test.
std::unique_ptr<MrzProcessor> Processor(const zv_test::MemoryFolder& folder) {
  const zv_test::Json root(folder.loader->GetTextFileContent("eng/mrz.json"));
  return std::make_unique<MrzProcessor>(root.Root(), folder.path);
}

std::vector<std::string> Texts(const std::vector<OcrString>& lines) {
  std::vector<std::string> texts;
  for (const OcrString& line : lines) texts.push_back(Text(line));
  return texts;
}

TEST(MrzProcessor, FieldsTheChainAddsAreDerivedAgainAfterIntegration) {
  const auto processor = Processor(
      Engine({{"pp_name", R"({"type": "field_editor", "settings": {"add": "first_name"}})"}}));
  std::vector<OcrString> lines = Lines(mrz_test::kTd3);
  OcrFieldCollection fields;
  std::string type;
  // Integrated, "first_name" would find no integrator and fail.
  processor->Process(lines, fields, type, Enabled({"MRP", "TD2"}));
  EXPECT_EQ(type, "MRP");
  EXPECT_EQ(Text(fields.GetField("first_name").text), "ADDED");
  // "name" holds the 39 characters of the TD3 first line that follow "P<UTO" (44 minus 5).
  EXPECT_EQ(Text(fields.GetField("name").text), "ERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<");
  // The input lines come back as they went in.
  EXPECT_EQ(Texts(lines), mrz_test::kTd3);
}

TEST(MrzProcessor, AFieldTheChainRemovesFailsTheFrame) {
  // Removed after the chain's own "sex" step, which would have made it anew.
  const auto processor = Processor(
      Engine({{"pp_composite_cd", R"({"type": "field_editor", "settings": {"remove": "sex"}})"}}));
  std::vector<OcrString> lines = Lines(mrz_test::kTd3);
  OcrFieldCollection fields;
  std::string type;
  // The processor throws instead of returning fields with one missing.
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { processor->Process(lines, fields, type, Enabled({"MRP"})); }),
            "Have no such field sex");
}

TEST(MrzProcessor, TheSessionsTypeDecidesTheResult) {
  const auto processor = Processor(Engine());
  const MrzSessionSettings settings = Enabled({"TD1", "TD2"});
  // Three TD2 frames build up the session's history before a TD1 frame arrives.
  for (int frame = 0; frame < 3; ++frame) {
    std::vector<OcrString> lines = Lines(mrz_test::kTd2);
    OcrFieldCollection fields;
    std::string type;
    processor->Process(lines, fields, type, settings);
    EXPECT_EQ(type, "TD2");
  }
  std::vector<OcrString> lines = Lines(mrz_test::kTd1);
  OcrFieldCollection fields;
  std::string type;
  processor->Process(lines, fields, type, settings);
  // The earlier TD2 frames outweigh the single TD1 frame.
  EXPECT_EQ(type, "TD2");
  // The TD1 frame's lines are replaced with the integrated TD2 text.
  EXPECT_EQ(Texts(lines), mrz_test::kTd2);
  // The token integrator's one entry, then the seven collection steps of
  // the TD2 chain (TD1's has eight).
  EXPECT_EQ(fields.GetField("nationality").info.GetSize(), 8u);
  EXPECT_EQ(Text(fields.GetField("mrz_type").text), "TD2");

  // After a reset the next frame stands alone.
  processor->ResetIntegrators();
  lines = Lines(mrz_test::kTd1);
  processor->Process(lines, fields, type, settings);
  // With the history cleared, the TD1 frame decides the type alone and its lines stay as they
  // were.
  EXPECT_EQ(type, "TD1");
  EXPECT_EQ(Texts(lines), mrz_test::kTd1);
}

TEST(MrzProcessor, NotAnMrzChangesNothing) {
  const auto processor = Processor(Engine());
  std::vector<OcrString> lines = Lines({"HELLO WORLD", "NOTHING HERE"});
  OcrFieldCollection fields;
  fields.GetField("kept").text = Line("X");
  std::string type = "before";
  processor->Process(lines, fields, type, mrz_test::AllEnabled());
  // The earlier value "before" is overwritten, even though nothing else changes.
  EXPECT_EQ(type, "NOT_MRZ");
  EXPECT_EQ(Texts(lines), std::vector<std::string>({"HELLO WORLD", "NOTHING HERE"}));
  ASSERT_EQ(fields.GetFields().size(), 1u);
  // The existing field still has a single history entry, so no step touched it.
  EXPECT_EQ(fields.GetField("kept").info.GetSize(), 1u);
}

TEST(MrzProcessor, TheSecondRunSeesSortedCells) {
  const auto processor = Processor(Engine({{"pp_country", R"({"type": "sort_probe"})"}}));
  // Every cell holds a weak wrong reading before the right one.
  std::vector<OcrString> lines;
  for (const std::string& text : mrz_test::kTd3) {
    OcrString line;
    // The wrong reading is 'K' where the right character is '<', and '<' everywhere else. Its
    // confidence of 0.1 comes before 0.9, so no cell starts out sorted.
    for (const char c : text) line.push_back(Cell({{c == '<' ? 'K' : '<', 0.1}, {c, 0.9}}));
    lines.push_back(line);
  }
  OcrFieldCollection fields;
  std::string type;
  SortedSeen().clear();
  processor->Process(lines, fields, type, Enabled({"MRP"}));
  // The chain runs twice on this frame: the first pass sees the cells as they arrived, the second
  // sees them sorted best first.
  EXPECT_EQ(SortedSeen(), std::vector<bool>({false, true}));
  EXPECT_EQ(Texts(lines), mrz_test::kTd3);
}

TEST(MrzProcessor, ConfigurationErrors) {
  const zv_test::MemoryFolder folder = Engine();
  struct Case {
    const char* root;
    const char* error;
  };
  // Each root lacks one of the two keys or gives it a type other than string, and the constructor
  // throws std::invalid_argument.
  const Case invalid[] = {
      {R"({"mrzintegrator": "int/integr.json"})", "node not a string"},
      {R"({"mrzpostprocessor": "pp/post.json"})", "node not a string"},
      {R"({"mrzpostprocessor": "pp/post.json", "mrzintegrator": 3})", "node not a string"},
      {R"({"mrzpostprocessor": ["pp/post.json"], "mrzintegrator": "int/integr.json"})",
       "node not a string"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.root);
    const zv_test::Json root(c.root);
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { MrzProcessor p(root.Root(), folder.path); }),
              c.error);
  }
  const zv_test::Json missing(R"({"mrzpostprocessor": "pp/none.json", "mrzintegrator": "x"})");
  // The missing name is joined to the folder ("eng"), and the failure is a std::runtime_error.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { MrzProcessor p(missing.Root(), folder.path); }),
            "Failed to load eng/pp/none.json");
  // Files are read through the folder's loader, next to the file naming them.
  folder.loader->asked.clear();
  Processor(folder);
  const std::vector<std::string>& asked = folder.loader->asked;
  // asked[0] is eng/mrz.json, read by Processor itself. post.json comes next, then the dummy that
  // the first instance names.
  ASSERT_GE(asked.size(), 4u);
  EXPECT_EQ(asked[1], "eng/pp/post.json");
  EXPECT_EQ(asked[2], "eng/pp/dummy.json");
  EXPECT_NE(std::find(asked.begin(), asked.end(), "eng/int/integr.json"), asked.end());
  // The token integrator file is the last thing read.
  EXPECT_EQ(asked.back(), "eng/int/token.json");
}

}  // namespace
