/*
 * Tests that MrzPostprocessorChains, built from a post.json that maps instance names to config
 * files, runs a fixed chain of steps for each MRZ type. A StepRecorder postprocessor logs every
 * call into one shared log, so each type's order of collection-level and field-level steps can be
 * compared with kChains. The "dummy" type is used to count confidence entries on fields decomposed
 * from a TD3 specimen. Further cases cover unknown type strings, a missing instance, a repeated
 * instance name and configuration errors.
 */
#include "mrz/mrz_postprocessor_chains.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mrz/mrz_decomposition.h"
#include "mrz/mrz_formats.h"
#include "mrz_test_support.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

using mrz_test::ErrorOf;
using mrz_test::Line;
using mrz_test::Lines;
using mrz_test::Text;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;
using zorvekmrz::MrzPostprocessorChains;

// Every instance name some chain looks up. Folder writes one config file per name and lists it in
// post.json.
const char* const kInstances[] = {
    "pp_doc_code_mrp",      "pp_doc_code_td",      "pp_doc_code_mrv",      "pp_doc_code_cnis",
    "pp_doc_code_m3z",      "pp_doc_code_visarus", "pp_country",           "pp_alphabet",
    "pp_alphabet_antinum",  "pp_alphabet_m3z",     "pp_alphabet_num_m3z",  "pp_name",
    "pp_nationality",       "pp_doc_number",       "pp_birth_date",        "pp_sex",
    "pp_expiry_date",       "pp_optional_data1",   "pp_optional_data2",    "pp_optional_data2_mrp",
    "pp_optional_data_m3z", "pp_composite_cd",     "pp_lastname_cnis",     "pp_name_cnis",
    "pp_fillers",           "pp_id_visa",          "pp_invitation_number",
};

// Every call it gets, in order: "C <instance>" for a collection, "F <the
// field's text> <instance>" for a field.
std::vector<std::string>& Log() {
  // Function-static, so every recorder built through Create appends to the same log; tests clear
  // it before each run.
  static std::vector<std::string> log;
  return log;
}

// A postprocessor that only logs each call it receives.
class StepRecorder : public Postprocessor {
 public:
  using Postprocessor::Postprocess;
  // RecorderNode's config selects this class by this string.
  std::string Type() const override { return "chain_step_recorder"; }
  void Postprocess(OcrFieldCollection&) override { Log().push_back("C " + name_); }
  void Postprocess(OcrField& field) override {
    Log().push_back("F " + field.text.ToUtf8() + " " + name_);
  }
  // The string-level overload records nothing, so the log shows only collection and field calls.
  void Postprocess(OcrString&, ConfidenceInfo&) override {}
  // The instance name comes from the settings, so each log line tells which configured instance
  // ran. The file path is unused.
  std::unique_ptr<Postprocessor> Create(const vl::yajl::Node& settings,
                                        const vl::utils::FilePath&) const override {
    auto made = std::make_unique<StepRecorder>();
    made->name_ = settings["name"].GetString();
    return made;
  }

 private:
  std::string name_;
};
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, StepRecorder> kRegisterStepRecorder;

// A post-processing folder in memory: "post.json" lists the instances, each
// in its own file "<instance>.json" holding `node(instance)`.
template <class Node>
zv_test::MemoryFolder Folder(const std::vector<std::string>& instances, Node node) {
  // The list is built as JSON object members, with a comma before every member but the first.
  std::map<std::string, std::string> files;
  std::string list;
  for (const std::string& name : instances) {
    list += (list.empty() ? "\"" : ", \"") + name + "\": \"" + name + ".json\"";
    files["cfg/" + name + ".json"] = node(name);
  }
  files["cfg/post.json"] = "{\"ocr_postprocessors\": {" + list + "}}";
  return zv_test::MemoryFolder(files, "cfg");
}

std::string RecorderNode(const std::string& name) {
  return R"({"type": "chain_step_recorder", "settings": {"name": ")" + name + "\"}}";
}

std::string DummyNode(const std::string&) { return R"({"type": "dummy"})"; }

// post.json is read back through the folder's loader, and the folder path is the base for the file
// names it lists.
MrzPostprocessorChains Chains(const zv_test::MemoryFolder& folder) {
  const zv_test::Json post(folder.loader->GetTextFileContent("cfg/post.json"));
  return MrzPostprocessorChains(post.Root(), folder.path);
}

std::vector<std::string> AllInstances() {
  return std::vector<std::string>(std::begin(kInstances), std::end(kInstances));
}

// Every field a layout names, its text its own name.
OcrFieldCollection NamedFields() {
  OcrFieldCollection fields;
  // Each field's text is its own name, so a recorder's "F <text>" line names the field it was
  // given.
  for (const auto& code : zorvekmrz::MrzFieldNames)
    fields.GetField(code.second).text = Line(code.second);
  return fields;
}

struct ChainCase {
  const char* type;
  std::vector<std::string> steps;
};

// MRVA and MRVB share one chain.
const std::vector<std::string> kVisaSteps = {
    "F document_code pp_doc_code_mrv",
    "C pp_country",
    "F name pp_alphabet_antinum",
    "C pp_name",
    "C pp_nationality",
    "F cd_document_number pp_alphabet",
    "C pp_doc_number",
    "F cd_date_of_birth pp_alphabet",
    "F date_of_birth pp_alphabet",
    "C pp_birth_date",
    "F sex pp_sex",
    "F cd_date_of_expiry pp_alphabet",
    "F date_of_expiry pp_alphabet",
    "C pp_expiry_date",
    "C pp_optional_data2",
};

// Expected logs per type. Within a chain, the field steps for a group come just before the
// collection step that follows them; for example, both birth-date fields come before
// pp_birth_date.
const ChainCase kChains[] = {
    {"MRP",
     {"F document_code pp_doc_code_mrp", "C pp_country", "F name pp_alphabet_antinum", "C pp_name",
      "C pp_nationality", "F cd_document_number pp_alphabet", "C pp_doc_number",
      "F cd_date_of_birth pp_alphabet", "F date_of_birth pp_alphabet", "C pp_birth_date",
      "F sex pp_sex", "F cd_date_of_expiry pp_alphabet", "F date_of_expiry pp_alphabet",
      "C pp_expiry_date", "F cd_optional_data2 pp_alphabet", "C pp_optional_data2_mrp",
      "F cd_composite pp_alphabet", "C pp_composite_cd"}},
    {"TD1",
     {"F document_code pp_doc_code_td", "C pp_country", "F cd_date_of_birth pp_alphabet",
      "F date_of_birth pp_alphabet", "C pp_birth_date", "F sex pp_sex",
      "F cd_date_of_expiry pp_alphabet", "F date_of_expiry pp_alphabet", "C pp_expiry_date",
      "C pp_nationality", "F cd_document_number pp_alphabet", "C pp_doc_number",
      "F name pp_alphabet_antinum", "C pp_name", "C pp_optional_data1",
      "F cd_composite pp_alphabet", "C pp_composite_cd"}},
    {"TD2",
     {"F document_code pp_doc_code_td", "C pp_country", "F name pp_alphabet_antinum", "C pp_name",
      "C pp_nationality", "F cd_document_number pp_alphabet", "C pp_doc_number",
      "F cd_date_of_birth pp_alphabet", "F date_of_birth pp_alphabet", "C pp_birth_date",
      "F sex pp_sex", "F cd_date_of_expiry pp_alphabet", "F date_of_expiry pp_alphabet",
      "C pp_expiry_date", "F cd_composite pp_alphabet", "C pp_composite_cd"}},
    {"MRVA", kVisaSteps},
    {"MRVB", kVisaSteps},
    {"CNIS",
     {"F document_code pp_doc_code_cnis", "C pp_country", "F last_name pp_alphabet_antinum",
      "C pp_lastname_cnis", "C pp_optional_data1", "F cd_document_number pp_alphabet",
      "C pp_doc_number", "F name pp_alphabet_antinum", "C pp_name_cnis",
      "F cd_date_of_birth pp_alphabet", "F date_of_birth pp_alphabet", "C pp_birth_date",
      "F sex pp_sex", "F cd_composite pp_alphabet", "C pp_composite_cd"}},
    {"M3Z",
     {"F document_code pp_doc_code_m3z",
      "C pp_country",
      "F name pp_alphabet_m3z",
      "C pp_name",
      "C pp_nationality",
      "F cd_document_number pp_alphabet",
      "F document_number pp_alphabet",
      "C pp_doc_number",
      "F cd_date_of_birth pp_alphabet",
      "F date_of_birth pp_alphabet",
      "C pp_birth_date",
      "F sex pp_sex",
      "F last_digit_of_series pp_alphabet_num_m3z",
      "F date_of_issue pp_alphabet_num_m3z",
      "F department_code pp_alphabet_num_m3z",
      "F cd_optional_data2 pp_alphabet",
      "C pp_optional_data_m3z",
      "C pp_fillers",
      "F cd_composite pp_alphabet",
      "C pp_composite_cd"}},
    {"VISARUS",
     {"F document_code pp_doc_code_visarus", "F name pp_alphabet_m3z", "C pp_name",
      "C pp_doc_number", "C pp_nationality", "F cd_date_of_birth pp_alphabet",
      "F date_of_birth pp_alphabet", "C pp_birth_date", "F sex pp_sex", "C pp_id_visa",
      "C pp_invitation_number"}},
};

TEST(MrzPostprocessorChains, EveryTypeRunsItsStepsInOrder) {
  std::vector<std::string> instances = AllInstances();
  // pp_unused is configured but appears in no chain, so the log shows it never runs.
  instances.push_back("pp_unused");  // built, never called
  const zv_test::MemoryFolder folder = Folder(instances, RecorderNode);
  MrzPostprocessorChains chains = Chains(folder);
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(c.type);
    Log().clear();
    OcrFieldCollection fields = NamedFields();
    chains.RunMrzPostprocessorChains(fields, c.type);
    EXPECT_EQ(Log(), c.steps);
    // Two runs do everything twice: the chains remember nothing.
    chains.RunMrzPostprocessorChains(fields, c.type);
    EXPECT_EQ(Log().size(), 2 * c.steps.size());
  }
  // Only exact type names have chains. Unknown, empty, lower-case or padded names run nothing and
  // add no fields.
  for (const char* type : {"NOT_MRZ", "", "mrp", "MRP "}) {
    SCOPED_TRACE(type);
    Log().clear();
    OcrFieldCollection fields;
    chains.RunMrzPostprocessorChains(fields, type);
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(fields.GetFields().empty());
  }
}

// Every dummy call appends one entry: a collection step to every field, a
// field step to its field. The passport specimen's fields after the MRP
// chain hold their decomposition entry, eight collection entries and one
// per field step.
TEST(MrzPostprocessorChains, StepsReachTheDecomposedFields) {
  // The MRP chain has eight collection steps: country, name, nationality, doc_number, birth_date,
  // expiry_date, optional_data2_mrp and composite_cd.
  const zv_test::MemoryFolder folder = Folder(AllInstances(), DummyNode);
  MrzPostprocessorChains chains = Chains(folder);
  OcrFieldCollection fields;
  zorvekmrz::DecomposeMrzLines(fields, Lines(mrz_test::kTd3), "MRP");
  chains.RunMrzPostprocessorChains(fields, "MRP");
  const std::map<std::string, size_t> field_steps = {
      {"document_code", 1},     {"name", 1},           {"cd_document_number", 1},
      {"cd_date_of_birth", 1},  {"date_of_birth", 1},  {"sex", 1},
      {"cd_date_of_expiry", 1}, {"date_of_expiry", 1}, {"cd_optional_data2", 1},
      {"cd_composite", 1}};
  for (const auto& named : fields.GetFields()) {
    SCOPED_TRACE(named.first);
    const auto it = field_steps.find(named.first);
    // For example, sex gets 1 + 8 + 1 = 10 entries and nationality 1 + 8 = 9.
    EXPECT_EQ(named.second.info.GetSize(), 1 + 8 + (it == field_steps.end() ? 0 : it->second));
  }
  EXPECT_EQ(fields.GetField("nationality").info.GetSize(), 9u);
  EXPECT_EQ(fields.GetField("cd_composite").info.GetSize(), 10u);

  // An absent field is created by its step and stays: its fresh record, the
  // field step and the two collection steps after it.
  zorvekmrz::DecomposeMrzLines(fields, Lines(mrz_test::kTd3), "MRP");
  fields.GetFields().erase("cd_optional_data2");
  chains.RunMrzPostprocessorChains(fields, "MRP");
  ASSERT_TRUE(fields.HasField("cd_optional_data2"));
  EXPECT_EQ(Text(fields.GetField("cd_optional_data2").text), "");
  // Its field step is 15th of 18, so only pp_optional_data2_mrp and pp_composite_cd follow it: 1 +
  // 1 + 2 entries.
  EXPECT_EQ(fields.GetField("cd_optional_data2").info.GetSize(), 4u);
}

TEST(MrzPostprocessorChains, MissingInstanceStopsTheChainAtItsStep) {
  // Without pp_alphabet, step 6 of the MRP chain, "F cd_document_number pp_alphabet", cannot find
  // its instance.
  std::vector<std::string> instances;
  for (const std::string& name : AllInstances())
    if (name != "pp_alphabet") instances.push_back(name);
  const zv_test::MemoryFolder folder = Folder(instances, DummyNode);
  MrzPostprocessorChains chains = Chains(folder);
  OcrFieldCollection fields;
  zorvekmrz::DecomposeMrzLines(fields, Lines(mrz_test::kTd3), "MRP");
  // Erasing the field forces step 6 to create it, which shows that creation happens before the
  // failed lookup.
  fields.GetFields().erase("cd_document_number");
  EXPECT_THROW(chains.RunMrzPostprocessorChains(fields, "MRP"), std::out_of_range);
  // Steps 1 to 5 ran (three collection steps); step 6 created its field
  // before the lookup failed.
  EXPECT_EQ(fields.GetField("nationality").info.GetSize(), 4u);
  EXPECT_EQ(fields.GetField("document_code").info.GetSize(), 5u);
  EXPECT_EQ(fields.GetField("name").info.GetSize(), 5u);
  EXPECT_TRUE(fields.HasField("cd_document_number"));
  // Only the fresh record: no step touched it before the throw.
  EXPECT_EQ(fields.GetField("cd_document_number").info.GetSize(), 1u);
  EXPECT_EQ(fields.GetField("date_of_birth").info.GetSize(), 4u);
}

TEST(MrzPostprocessorChains, Configuration) {
  {
    SCOPED_TRACE("a repeated name keeps its later file");
    // Every instance is listed with a trailing comma, so pp_id_visa can be appended again as the
    // last member.
    std::map<std::string, std::string> files;
    std::string list;
    for (const std::string& name : AllInstances()) {
      files["cfg/" + name + ".json"] = RecorderNode(name);
      list += "\"" + name + "\": \"" + name + ".json\", ";
    }
    files["cfg/sub/later.json"] = RecorderNode("later");
    const zv_test::MemoryFolder with_later(files, "cfg");
    // The repeated pp_id_visa points at "/sub/later.json", which resolves to cfg/sub/later.json
    // under the folder.
    const zv_test::Json post("{\"ocr_postprocessors\": {" + list +
                             "\"pp_id_visa\": \"/sub/later.json\"}}");
    MrzPostprocessorChains chains(post.Root(), with_later.path);
    Log().clear();
    OcrFieldCollection fields = NamedFields();
    chains.RunMrzPostprocessorChains(fields, "VISARUS");
    ASSERT_EQ(Log().size(), 11u);
    // pp_id_visa is step 10 of VISARUS's 11, so index 9 shows the later file's recorder ran.
    EXPECT_EQ(Log()[9], "C later");
  }
  // d.json is a usable dummy; x.json names an unregistered type.
  const zv_test::MemoryFolder files(
      {{"cfg/d.json", R"({"type": "dummy"})"}, {"cfg/x.json", R"({"type": "nope"})"}}, "cfg");
  struct Case {
    const char* post;
    const char* error;
  };
  // Malformed JSON throws std::invalid_argument: a missing or non-object "ocr_postprocessors"
  // entry, or a file name that is not a string.
  const Case invalid[] = {
      {"{}", "non-object nodes has no key-childs"},
      {R"({"ocr_postprocessors": ["d.json"]})", "non-object nodes has no key-childs"},
      {R"({"ocr_postprocessors": {"pp_sex": 1}})", "node not a string"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.post);
    const zv_test::Json post(c.post);
    EXPECT_EQ(ErrorOf<std::invalid_argument>(
                  [&] { MrzPostprocessorChains chains(post.Root(), files.path); }),
              c.error);
  }
  // Well-formed entries are refused with std::runtime_error for an unregistered type or a missing
  // file, and the message carries the joined path.
  const Case refused[] = {
      {R"({"ocr_postprocessors": {"pp_sex": "x.json"}})", "Postprocessor nope is not registered"},
      {R"({"ocr_postprocessors": {"pp_sex": "none.json"}})", "Failed to load cfg/none.json"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.post);
    const zv_test::Json post(c.post);
    EXPECT_EQ(ErrorOf<std::runtime_error>(
                  [&] { MrzPostprocessorChains chains(post.Root(), files.path); }),
              c.error);
  }
}

}  // namespace
