// "psp_birthplace": corrects the merged birthplace string of passport page 3
// in up to six stages, each switched on by the settings, in this order:
//   1 digits         a cell next to a letter gives its digit variants'
//                    confidence to its other variants;
//   2 word endings   a word ending in ИИ / ОИ gets ИЙ / ОЙ on top;
//   3 common words   region words and abbreviations snapped to their
//                    standard spelling;
//   4 city           a leading settlement prefix and city name matched
//                    against the cities dictionary;
//   5 areas          later words matched against the areas dictionary;
//   6 abbreviations  a space after every dot before a digit or capital.
// Stages 2, 3 and 5 leave the string's variants sorted best first even when
// they change nothing; stage 4 only when it corrects a city.
//
// Settings (every "enabled" and "abbreviation_normalization_enabled" is
// required; the other keys of an enabled stage are required, those of a
// disabled stage are not read; integers must be JSON integers):
//   "digits_postprocessing":      "enabled"
//   "wordendings_postprocessing": "enabled", "substitution_weight"
//   "commonwords_postprocessing": "enabled", "max_input_confidence",
//                                 "substitution_weight"
//   "city_postprocessing":        "enabled", "cities_dictionary" (file,
//       relative to the configuration's folder), "max_prefix_match_length",
//       "min_city_length", "max_city_match_length", "max_city_confidence",
//       "max_city_levenshtein_penalty", "max_overall_levenshtein_penalty",
//       "substitution_weight", "max_states_count"
//   "areas_postprocessing":       "enabled", "areas_dictionary", "start_token",
//       "min_input_length", "max_input_length", "min_output_length",
//       "max_levenshtein_penalty", "substitution_weight", "max_states_count"
//   "abbreviation_normalization_enabled"
//
// The string-and-history overload appends ("Postprocessor",
// "psp_birthplace", 1.0, current confidence) and then corrects the string.
//
// Errors:
//   construction: the typed getters' std::invalid_argument for a missing or
//     mistyped key; the file loader's error for an unreadable dictionary;
//     std::runtime_error for a dictionary that does not load, quoting
//     "cities_dict_->LoadFromString(cities_dict_path.GetTextFileContent())"
//     with extra info "Failed to create BirthPlacePostprocessor: cannot load
//     dictionary from file <path>" (areas: "areas_dict_->LoadFromString(
//     areas_dict_path.GetTextFileContent())", "... cannot load dictrionary
//     from file <path>");
//   Postprocess: std::runtime_error "BirthPlacePostprocessor::Postprocess:
//     bad params state" on the registry's prototype, and
//     "BirthPlacePostprocessor::Postprocess: error on <stage> postprocessing
//     stage" when a stage fails (earlier stages' changes stay).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_dictionary.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"

namespace psp {

struct BirthPlaceParams {
  bool digits_enabled = false;

  bool wordendings_enabled = false;
  double wordendings_substitution_weight = 0.0;

  bool commonwords_enabled = false;
  double commonwords_max_input_confidence = 0.0;
  double commonwords_substitution_weight = 0.0;

  bool city_enabled = false;
  int32_t max_prefix_match_length = 0;
  int32_t min_city_length = 0;
  int32_t max_city_match_length = 0;
  double max_city_confidence = 0.0;
  double max_city_levenshtein_penalty = 0.0;
  double max_overall_levenshtein_penalty = 0.0;
  double city_substitution_weight = 0.0;
  int32_t city_max_states_count = 0;

  bool areas_enabled = false;
  int32_t start_token = 0;
  int32_t min_input_length = 0;
  int32_t max_input_length = 0;
  int32_t min_output_length = 0;
  double max_levenshtein_penalty = 0.0;
  double areas_substitution_weight = 0.0;
  int32_t areas_max_states_count = 0;

  bool abbreviation_normalization_enabled = false;
};

class BirthPlacePostprocessor : public vl::ocr::Postprocessor {
 public:
  // The registry's prototype: no parameters, no dictionaries.
  BirthPlacePostprocessor() = default;
  BirthPlacePostprocessor(const vl::yajl::Node& settings, const vl::utils::FilePath& base);
  ~BirthPlacePostprocessor() override;

  using Postprocessor::Postprocess;
  std::string Type() const override { return "psp_birthplace"; }
  void Postprocess(vl::ocr::OcrString& string, vl::ocr::ConfidenceInfo& info) override;
  void Postprocess(vl::ocr::OcrString& string) override;
  std::unique_ptr<vl::ocr::Postprocessor> Create(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) const override;

 private:
  std::unique_ptr<vl::ocr::OcrDictionary> cities_dict_;
  std::unique_ptr<vl::ocr::OcrDictionary> areas_dict_;
  std::unique_ptr<BirthPlaceParams> params_;
};

// The stages, each on its own. They return 0, BAD_STATE (-7) without
// parameters or dictionary, or the failing status of a dictionary search
// (the string then unchanged).
int PostprocessDigits(vl::ocr::OcrString& s, const BirthPlaceParams* params);
int PostprocessWordEndings(vl::ocr::OcrString& s, const BirthPlaceParams* params);
int PostprocessCommonWords(vl::ocr::OcrString& s, const BirthPlaceParams* params);
int PostprocessCity(vl::ocr::OcrString& s, const BirthPlaceParams* params,
                    const vl::ocr::OcrDictionary* cities);
int PostprocessAreas(vl::ocr::OcrString& s, const BirthPlaceParams* params,
                     const vl::ocr::OcrDictionary* areas);

// The tables of the stages (UTF-8).
struct RegionWord {
  const char* word;
  const char* rival;  // null: none
  int lowest_word_index;
  double highest_cost;
};
struct Abbreviation {
  const char* word;
  int lowest_word_index;
  double highest_cost;
};
struct CityPrefix {
  const char* prefix;
  double highest_cost;
};
extern const char* const kWrongEndings[2];
extern const char* const kRightEndings[2];
extern const RegionWord kRegionWords[7];
extern const Abbreviation kAbbreviations[5];
extern const CityPrefix kCityPrefixes[3];

}  // namespace psp
