/*
 * Holds the fixed post-processing sequence of every MRZ type and runs it over a field collection.
 * The constructor creates each named instance from its configuration file into instances_.
 * RunMrzPostprocessorChains finds the type's chain through FindChain and hands each step, in list
 * order, either one field fetched by name or the whole collection to the named instance. Every
 * step sees the changes of the steps before it, so a field step that filters a check-digit field
 * lets the next collection step read the filtered cells. Chains name instances only, so one
 * instance may serve several steps and types.
 */
#include "mrz/mrz_postprocessor_chains.h"

#include <string>
#include <vector>

namespace zorvekmrz {

namespace {

// A field step hands one field to the instance; a collection step (no
// field) hands it the whole collection.
struct ChainStep {
  const char* field;  // null for a collection step
  const char* instance;
};

using Chain = std::vector<ChainStep>;

// The single-field "pp_alphabet" steps on check-digit and date fields run just before the
// collection step for that field. "pp_composite_cd" comes last, so the composite check sees every
// other correction of the chain already applied.
const Chain kMrpChain = {
    {"document_code", "pp_doc_code_mrp"},
    {nullptr, "pp_country"},
    {"name", "pp_alphabet_antinum"},
    {nullptr, "pp_name"},
    {nullptr, "pp_nationality"},
    {"cd_document_number", "pp_alphabet"},
    {nullptr, "pp_doc_number"},
    {"cd_date_of_birth", "pp_alphabet"},
    {"date_of_birth", "pp_alphabet"},
    {nullptr, "pp_birth_date"},
    {"sex", "pp_sex"},
    {"cd_date_of_expiry", "pp_alphabet"},
    {"date_of_expiry", "pp_alphabet"},
    {nullptr, "pp_expiry_date"},
    {"cd_optional_data2", "pp_alphabet"},
    {nullptr, "pp_optional_data2_mrp"},
    {"cd_composite", "pp_alphabet"},
    {nullptr, "pp_composite_cd"},
};

// The dates come before the document number and the name here.
const Chain kTd1Chain = {
    {"document_code", "pp_doc_code_td"},
    {nullptr, "pp_country"},
    {"cd_date_of_birth", "pp_alphabet"},
    {"date_of_birth", "pp_alphabet"},
    {nullptr, "pp_birth_date"},
    {"sex", "pp_sex"},
    {"cd_date_of_expiry", "pp_alphabet"},
    {"date_of_expiry", "pp_alphabet"},
    {nullptr, "pp_expiry_date"},
    {nullptr, "pp_nationality"},
    {"cd_document_number", "pp_alphabet"},
    {nullptr, "pp_doc_number"},
    {"name", "pp_alphabet_antinum"},
    {nullptr, "pp_name"},
    {nullptr, "pp_optional_data1"},
    {"cd_composite", "pp_alphabet"},
    {nullptr, "pp_composite_cd"},
};

// This is the MRP order without the optional-data-2 steps, since the TD2 layout has no 'K' field.
const Chain kTd2Chain = {
    {"document_code", "pp_doc_code_td"},
    {nullptr, "pp_country"},
    {"name", "pp_alphabet_antinum"},
    {nullptr, "pp_name"},
    {nullptr, "pp_nationality"},
    {"cd_document_number", "pp_alphabet"},
    {nullptr, "pp_doc_number"},
    {"cd_date_of_birth", "pp_alphabet"},
    {"date_of_birth", "pp_alphabet"},
    {nullptr, "pp_birth_date"},
    {"sex", "pp_sex"},
    {"cd_date_of_expiry", "pp_alphabet"},
    {"date_of_expiry", "pp_alphabet"},
    {nullptr, "pp_expiry_date"},
    {"cd_composite", "pp_alphabet"},
    {nullptr, "pp_composite_cd"},
};

// Both visa layouts: no composite check digit.
const Chain kMrvChain = {
    {"document_code", "pp_doc_code_mrv"},
    {nullptr, "pp_country"},
    {"name", "pp_alphabet_antinum"},
    {nullptr, "pp_name"},
    {nullptr, "pp_nationality"},
    {"cd_document_number", "pp_alphabet"},
    {nullptr, "pp_doc_number"},
    {"cd_date_of_birth", "pp_alphabet"},
    {"date_of_birth", "pp_alphabet"},
    {nullptr, "pp_birth_date"},
    {"sex", "pp_sex"},
    {"cd_date_of_expiry", "pp_alphabet"},
    {"date_of_expiry", "pp_alphabet"},
    {nullptr, "pp_expiry_date"},
    {nullptr, "pp_optional_data2"},
};

// Both name fields take "pp_alphabet_antinum" before their CNIS-specific collection steps. There
// are no expiry steps, because the CNIS layout has no 'V' or 'J' run.
const Chain kCnisChain = {
    {"document_code", "pp_doc_code_cnis"},
    {nullptr, "pp_country"},
    {"last_name", "pp_alphabet_antinum"},
    {nullptr, "pp_lastname_cnis"},
    {nullptr, "pp_optional_data1"},
    {"cd_document_number", "pp_alphabet"},
    {nullptr, "pp_doc_number"},
    {"name", "pp_alphabet_antinum"},
    {nullptr, "pp_name_cnis"},
    {"cd_date_of_birth", "pp_alphabet"},
    {"date_of_birth", "pp_alphabet"},
    {nullptr, "pp_birth_date"},
    {"sex", "pp_sex"},
    {"cd_composite", "pp_alphabet"},
    {nullptr, "pp_composite_cd"},
};

// Adds single-field filtering of document_number and of the three second-line fields only M3Z has
// ('X', 'I' and 'R'). It also runs "pp_fillers" on the collection before the composite check
// digit.
const Chain kM3zChain = {
    {"document_code", "pp_doc_code_m3z"},
    {nullptr, "pp_country"},
    {"name", "pp_alphabet_m3z"},
    {nullptr, "pp_name"},
    {nullptr, "pp_nationality"},
    {"cd_document_number", "pp_alphabet"},
    {"document_number", "pp_alphabet"},
    {nullptr, "pp_doc_number"},
    {"cd_date_of_birth", "pp_alphabet"},
    {"date_of_birth", "pp_alphabet"},
    {nullptr, "pp_birth_date"},
    {"sex", "pp_sex"},
    {"last_digit_of_series", "pp_alphabet_num_m3z"},
    {"date_of_issue", "pp_alphabet_num_m3z"},
    {"department_code", "pp_alphabet_num_m3z"},
    {"cd_optional_data2", "pp_alphabet"},
    {nullptr, "pp_optional_data_m3z"},
    {nullptr, "pp_fillers"},
    {"cd_composite", "pp_alphabet"},
    {nullptr, "pp_composite_cd"},
};

// No country step and no composite check digit.
const Chain kVisarusChain = {
    {"document_code", "pp_doc_code_visarus"},
    {"name", "pp_alphabet_m3z"},
    {nullptr, "pp_name"},
    {nullptr, "pp_doc_number"},
    {nullptr, "pp_nationality"},
    {"cd_date_of_birth", "pp_alphabet"},
    {"date_of_birth", "pp_alphabet"},
    {nullptr, "pp_birth_date"},
    {"sex", "pp_sex"},
    {nullptr, "pp_id_visa"},
    {nullptr, "pp_invitation_number"},
};

// The chain of a type, or null for a name that is no MRZ type.
const Chain* FindChain(const std::string& type) {
  // A function-local static, built once on the first call. MRVA and MRVB share kMrvChain.
  static const std::map<std::string, const Chain*> kChains = {
      {"MRP", &kMrpChain},  {"TD1", &kTd1Chain},   {"TD2", &kTd2Chain}, {"MRVA", &kMrvChain},
      {"MRVB", &kMrvChain}, {"CNIS", &kCnisChain}, {"M3Z", &kM3zChain}, {"VISARUS", &kVisarusChain},
  };
  const auto it = kChains.find(type);
  return it == kChains.end() ? nullptr : it->second;
}

}  // namespace

MrzPostprocessorChains::MrzPostprocessorChains(const vl::yajl::Node& root,
                                               const vl::utils::FilePath& folder) {
  // Keys and members are read in the same file order, so names[i] and list[i] describe the same
  // entry.
  const vl::yajl::Node list = root["ocr_postprocessors"];
  std::vector<std::string> names;
  list.GetKeys(names);
  for (size_t i = 0; i < names.size(); ++i) {
    // By index: a repeated name takes its own member's file.
    const std::string file = list[static_cast<int>(i)].GetString();
    // Assigning into the map destroys the instance that an earlier entry of the same name created.
    instances_[names[i]] = vl::ocr::CreatePostprocessorFromFile(JoinFilePath(folder, file));
  }
}

void MrzPostprocessorChains::RunMrzPostprocessorChains(vl::ocr::OcrFieldCollection& fields,
                                                       const std::string& type) {
  const Chain* chain = FindChain(type);
  // An unknown type leaves the collection untouched.
  if (chain == nullptr) return;
  for (const ChainStep& step : *chain) {
    // The step kind picks the Postprocess overload. An instance derived from
    // CollectionPostprocessor ignores the field overload, so placing one on a field step would
    // change nothing.
    if (step.field != nullptr) {
      vl::ocr::OcrField& field = fields.GetField(step.field);
      // Uses at rather than operator[], so a name missing from the configuration throws instead of
      // calling through a null pointer.
      instances_.at(step.instance)->Postprocess(field);
    } else {
      instances_.at(step.instance)->Postprocess(fields);
    }
  }
}

}  // namespace zorvekmrz
