// A complete MRZ processor configuration for every type, made of the real
// post-processor classes and token integrators, and the passport specimen as
// a recogniser might read it. Shared by the processor's end-to-end test, its
// benchmark and its fuzz target, so all three run the same configuration.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mrz/mrz_formats.h"
#include "ocr/ocr_types.h"

namespace mrz_test {

// Every instance name the chains use and the file that configures it.
inline const std::vector<std::pair<std::string, std::string>>& ProcessorInstanceFiles() {
  // A function-local static, built on the first call and returned by reference. The six
  // pp_doc_code_* instances, and several others, share one settings file, so each file appears
  // once per instance that names it.
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"pp_doc_code_mrp", "doc_code.json"},
      {"pp_doc_code_td", "doc_code.json"},
      {"pp_doc_code_mrv", "doc_code.json"},
      {"pp_doc_code_cnis", "doc_code.json"},
      {"pp_doc_code_m3z", "doc_code.json"},
      {"pp_doc_code_visarus", "doc_code.json"},
      {"pp_country", "country.json"},
      {"pp_nationality", "nationality.json"},
      {"pp_alphabet", "digits.json"},
      {"pp_alphabet_antinum", "letters.json"},
      {"pp_alphabet_m3z", "letters.json"},
      {"pp_alphabet_num_m3z", "digits.json"},
      {"pp_name", "name.json"},
      {"pp_doc_number", "doc_number.json"},
      {"pp_birth_date", "birth_date.json"},
      {"pp_expiry_date", "expiry_date.json"},
      {"pp_sex", "sex.json"},
      {"pp_optional_data1", "optional_data1.json"},
      {"pp_optional_data2", "optional_data2.json"},
      {"pp_optional_data2_mrp", "optional_data2_mrp.json"},
      {"pp_optional_data_m3z", "optional_data_m3z.json"},
      {"pp_composite_cd", "composite.json"},
      {"pp_lastname_cnis", "last_name_cnis.json"},
      {"pp_name_cnis", "name_cnis.json"},
      {"pp_fillers", "fillers.json"},
      {"pp_id_visa", "id_visa.json"},
      {"pp_invitation_number", "invitation_number.json"},
  };
  return files;
}

// The files of the configuration, by path: "mrz.json" at the top names
// "post/post.json" and "int/integr.json"; the instance files and their word
// lists lie in "post/", the integrator files in "int/".
inline std::map<std::string, std::string> ProcessorConfiguration() {
  std::map<std::string, std::string> files;
  // The top file only points to the post-processor list and the integrator list, both given as
  // paths under the configuration folder.
  files["mrz.json"] =
      R"({"mrzpostprocessor": "post/post.json", "mrzintegrator": "int/integr.json"})";

  std::string list;
  // Joins "name": "file" members with a separator only before the second and later entries, so no
  // trailing comma appears. The first two give "pp_doc_code_mrp": "doc_code.json",\n
  // "pp_doc_code_td": "doc_code.json".
  for (const auto& instance : ProcessorInstanceFiles())
    list += std::string(list.empty() ? "" : ",\n    ") + "\"" + instance.first + "\": \"" +
            instance.second + "\"";
  files["post/post.json"] = "{\"ocr_postprocessors\": {\n    " + list + "}}";

  // A settings fragment with no braces, spliced between other members of each word-list instance's
  // settings object. Additional lists are turned off.
  const std::string lists =
      R"("wrdgen_depth": 100, "substitution_weight": 0.5, "rare_substitution_weight": 0.5,
         "rare_list_path": "lists/rare.txt", "use_additional_lists": 0)";
  // One word per line with a final line feed; entries differ in length, for example the
  // one-character "V".
  files["post/lists/doc_codes.txt"] = "P<\nPN\nI<\nID\nIR\nA<\nC<\nV<\nVB\nV\n";
  files["post/lists/countries.txt"] = "UTO\nD<<\nFRA\nRUS\nIND\nIRN\nXXX\n";
  // The rare list exists so its path resolves, but it is empty and adds no words.
  files["post/lists/rare.txt"] = "";
  files["post/doc_code.json"] = R"({"type": "wrdgen_doccode", "settings": {)" + lists +
                                R"(, "main_list_path": "lists/doc_codes.txt"}})";
  files["post/country.json"] =
      R"({"type": "wrdgen_country", "settings": {"data_field_name": "issuing_state", )" + lists +
      R"(, "main_list_path": "lists/countries.txt"}})";
  files["post/nationality.json"] =
      R"({"type": "wrdgen_country", "settings": {"data_field_name": "nationality", )" + lists +
      R"(, "main_list_path": "lists/countries.txt"}})";

  // The digits alphabet allows only the characters in mask_str. The matchs map turns a letter read
  // in a digit field into its digit, such as 'O' → '0', while the letters file maps the other way
  // and sex allows only M, F and '<'.
  files["post/digits.json"] =
      R"({"type": "new_alphabet", "settings": {"type_app": "const_alph",
          "mask_str": "0123456789<", "sum_alph_confidence": 0.8,
          "matchs": {"O": "0", "D": "0", "I": "1", "Z": "2", "S": "5", "B": "8", "K": "<"}}})";
  files["post/letters.json"] =
      R"({"type": "new_alphabet", "settings": {"type_app": "const_alph",
          "mask_str": "ABCDEFGHIJKLMNOPQRSTUVWXYZ<", "sum_alph_confidence": 0.8,
          "matchs": {"0": "O", "1": "I", "2": "Z", "5": "S", "8": "B"}}})";
  files["post/sex.json"] =
      R"({"type": "new_alphabet", "settings": {"type_app": "const_alph", "mask_str": "MF<",
          "sum_alph_confidence": 0.8, "matchs": {"H": "M", "E": "F"}}})";
  files["post/name.json"] = R"({"type": "name", "settings": {"data_field_name": "name"}})";

  // Numbers of every type: the type-wide pattern is the unused number.
  const std::map<std::string, int> number_lengths = {{"MRP", 9},  {"TD1", 9},     {"TD2", 9},
                                                     {"MRVA", 9}, {"MRVB", 9},    {"CNIS", 12},
                                                     {"M3Z", 9},  {"VISARUS", 12}};
  // Builds dictionary_sets with, for each type, one pattern of that many '<' under the country key
  // "". For example {"MRP", 9} gives "MRP": {..., "lengthOfPattern": 9, "countries": {"":
  // {"patterns": ["<<<<<<<<<"]}}}.
  auto unused = [](const std::map<std::string, int>& lengths) {
    std::string sets;
    for (const auto& type : lengths)
      sets += std::string(sets.empty() ? "" : ", ") + "\"" + type.first +
              "\": {\"is_letter_O_forbidden\": false, \"lengthOfPattern\": " +
              std::to_string(type.second) + ", \"countries\": {\"\": {\"patterns\": [\"" +
              std::string(static_cast<size_t>(type.second), '<') + "\"]}}}";
    return "{" + sets + "}";
  };
  // Same shape as unused, but each pattern is that many '*' characters instead of '<'.
  auto free_text = [](const std::map<std::string, int>& lengths) {
    std::string sets;
    for (const auto& type : lengths)
      sets += std::string(sets.empty() ? "" : ", ") + "\"" + type.first +
              "\": {\"is_letter_O_forbidden\": false, \"lengthOfPattern\": " +
              std::to_string(type.second) + ", \"countries\": {\"\": {\"patterns\": [\"" +
              std::string(static_cast<size_t>(type.second), '*') + "\"]}}}";
    return "{" + sets + "}";
  };
  // Number instances take the document type from the mrz_type field and the country from
  // issuing_state.
  const std::string numbers =
      R"("type_field_name": "mrz_type", "country_field_name": "issuing_state",
         "wrdgen_depth": 100, "substitution_weight": 0.5, "rare_substitution_weight": 0.5)";
  files["post/doc_number.json"] =
      R"({"type": "wrdgen_docnumber", "settings": {"data_field_name": "document_number",
          "cd_field_name": "cd_document_number", )" +
      numbers + ", \"dictionary_sets\": " + unused(number_lengths) + "}}";
  // These sets cover one type each: MRP optional data at length 14, and the two VISARUS fields at
  // 9, not the 12 that number_lengths gives VISARUS.
  files["post/optional_data2_mrp.json"] =
      R"({"type": "wrdgen_docnumber", "settings": {"data_field_name": "optional_data2",
          "cd_field_name": "cd_optional_data2", )" +
      numbers + ", \"dictionary_sets\": " + unused({{"MRP", 14}}) + "}}";
  files["post/id_visa.json"] =
      R"({"type": "wrdgen_docnumber", "settings": {"data_field_name": "id_visa",
          "cd_field_name": "cd_id_visa", )" +
      numbers + ", \"dictionary_sets\": " + unused({{"VISARUS", 9}}) + "}}";
  files["post/invitation_number.json"] =
      R"({"type": "wrdgen_docnumber", "settings": {"data_field_name": "invitation_number",
          "cd_field_name": "cd_invitation_number", )" +
      numbers + ", \"dictionary_sets\": " + unused({{"VISARUS", 9}}) + "}}";
  // Optional data 1 is set up only for TD1 (15) and CNIS (6); optional data 2 below only for MRVA
  // (16) and MRVB (8).
  files["post/optional_data1.json"] =
      R"({"type": "wrdgen_optdata", "settings": {"data_field_name": "optional_data1", )" + numbers +
      ", \"dictionary_sets\": " + free_text({{"TD1", 15}, {"CNIS", 6}}) + "}}";
  files["post/optional_data2.json"] =
      R"({"type": "wrdgen_optdata", "settings": {"data_field_name": "optional_data2", )" + numbers +
      ", \"dictionary_sets\": " + free_text({{"MRVA", 16}, {"MRVB", 8}}) + "}}";

  // The date fragment is shared by the birth and expiry instances, which differ only in their
  // field names.
  const std::string date =
      R"("wrdgen_depth": 100, "substitution_weight": 0.5, "year_zero_delta": 0)";
  files["post/birth_date.json"] =
      R"({"type": "wrdgen_date", "settings": {"date_field_name": "date_of_birth",
          "cd_field_name": "cd_date_of_birth", )" +
      date + "}}";
  files["post/expiry_date.json"] =
      R"({"type": "wrdgen_date", "settings": {"date_field_name": "date_of_expiry",
          "cd_field_name": "cd_date_of_expiry", )" +
      date + "}}";
  // The M3Z optional data instance names four separate fields, the series digit, issue date,
  // department code and check digit, rather than one data field.
  files["post/optional_data_m3z.json"] =
      R"({"type": "wrdgen_optdata_m3z", "settings": {"wrdgen_depth": 100,
          "substitution_weight": 0.5, "rare_substitution_weight": 0.5,
          "last_series_digit_field_name": "last_digit_of_series",
          "issue_date_field_name": "date_of_issue", "department_code_field_name": "department_code",
          "cd_field_name": "cd_optional_data2", "year_zero_delta": 0}})";
  files["post/last_name_cnis.json"] =
      R"({"type": "wrdgen_name_cnis", "settings": {"data_field_name": "last_name",
          "is_monosyllabic": false, "wrdgen_depth": 100, "substitution_weight": 0.5}})";
  files["post/name_cnis.json"] =
      R"({"type": "wrdgen_name_cnis", "settings": {"data_field_name": "name",
          "is_monosyllabic": false, "wrdgen_depth": 100, "substitution_weight": 0.5}})";
  files["post/fillers.json"] =
      R"({"type": "filler", "settings": {"fields_list": {"filler": 7, "filler_optdata2": 1}}})";
  // Lists, per type, the ordered fields that composite_cd checks, with cd_composite as its own
  // field. MRVA, MRVB and VISARUS have no entry.
  files["post/composite.json"] =
      R"({"type": "composite_cd", "settings": {"data_field_name": "cd_composite",
          "type_field_name": "mrz_type", "substitution_weight": 0.5, "fields_list": {
        "MRP": {"fields": ["document_number", "cd_document_number", "date_of_birth",
                           "cd_date_of_birth", "date_of_expiry", "cd_date_of_expiry",
                           "optional_data2", "cd_optional_data2"]},
        "TD1": {"fields": ["document_number", "cd_document_number", "optional_data1",
                           "date_of_birth", "cd_date_of_birth", "date_of_expiry",
                           "cd_date_of_expiry", "optional_data2"]},
        "TD2": {"fields": ["document_number", "cd_document_number", "date_of_birth",
                           "cd_date_of_birth", "date_of_expiry", "cd_date_of_expiry",
                           "optional_data2"]},
        "CNIS": {"fields": ["document_code", "issuing_state", "last_name", "optional_data1",
                            "document_number", "cd_document_number", "name", "date_of_birth",
                            "cd_date_of_birth", "sex"]},
        "M3Z": {"fields": ["document_number", "cd_document_number", "date_of_birth",
                           "cd_date_of_birth", "filler", "last_digit_of_series",
                           "date_of_issue", "department_code", "filler_optdata2",
                           "cd_optional_data2"]}}}})";

  // One token integrator per field: mrz_type first, then the .second of each MrzFieldNames entry
  // as key, all sharing token.json.
  std::string integrators = "\"mrz_type\": \"token.json\"";
  for (const auto& code : zorvekmrz::MrzFieldNames)
    integrators += ",\n    \"" + code.second + "\": \"token.json\"";
  files["int/integr.json"] = "{\"integrators\": {\n    " + integrators + "}}";
  files["int/token.json"] = R"({"type": "token", "settings": {"tokens_cutoff": 10}})";
  return files;
}

// The passport specimen read with two or three variants per cell: the
// right character best, then a usual confusion; a few cells read wrong
// first ('O' for '0', 'K' for '<', 'Z' for '2'), the right one second. `variants` is 2
// or 3.
inline std::vector<vl::ocr::OcrString> NoisySpecimen(const std::vector<std::string>& lines,
                                                     int variants = 3) {
  // (line, position) -> the wrong best reading. The optional data's fillers
  // are left alone: 'K' for '<' adds 20 times a weight, which no check digit
  // can see.
  const std::map<std::pair<size_t, size_t>, char> wrong = {
      {{0, 30}, 'K'},  // inside the name's trailing fillers
      {{1, 5}, 'O'},   // the document number's 0
      {{1, 15}, 'O'},  // the date of birth's 0
      {{1, 34}, 'Z'},  // the optional data's 2
  };
  // Picks the second-best reading from fixed look-alike swaps. Any other capital letter becomes
  // '<' and any other character becomes '8', so 'A' → '<' and '7' → '8'.
  auto confusion = [](char c) -> char {
    switch (c) {
      case '0':
        return 'O';
      case 'O':
        return '0';
      case '<':
        return 'K';
      case '1':
        return 'I';
      case '8':
        return 'B';
      case 'B':
        return '8';
      case '5':
        return 'S';
      default:
        return c >= 'A' && c <= 'Z' ? '<' : '8';
    }
  };
  std::vector<vl::ocr::OcrString> read;
  // Builds one cell per character. Normally the right character gets 0.85 and its confusion 0.1;
  // at a listed position the wrong character leads with 0.55 and the right one follows with 0.4.
  for (size_t l = 0; l < lines.size(); ++l) {
    vl::ocr::OcrString line;
    for (size_t p = 0; p < lines[l].size(); ++p) {
      const char right = lines[l][p];
      const auto it = wrong.find({l, p});
      std::vector<vl::ocr::OcrCellVariant> cell;
      if (it == wrong.end()) {
        cell.push_back({static_cast<uint16_t>(right), 0.85, 0.0});
        cell.push_back({static_cast<uint16_t>(confusion(right)), 0.1, 0.0});
      } else {
        cell.push_back({static_cast<uint16_t>(it->second), 0.55, 0.0});
        cell.push_back({static_cast<uint16_t>(right), 0.4, 0.0});
      }
      // The third variant 'X' at 0.05 makes both kinds of cell sum to 1.0; with two variants they
      // sum to 0.95.
      if (variants > 2) cell.push_back({'X', 0.05, 0.0});
      line.push_back(vl::ocr::OcrCell(vl::rect2<int>(static_cast<int>(p) * 10, 0, 10, 20), cell));
    }
    read.push_back(line);
  }
  // Returns one OcrString per input line, each with as many cells as that line has characters.
  return read;
}

}  // namespace mrz_test
