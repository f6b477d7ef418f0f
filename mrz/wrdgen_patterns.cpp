/*
 * Loads fixed-length MRZ patterns from a dictionary node, keyed by document type and then by
 * country, and matches sequences of 16-bit codes against them. The constructor reads each type's
 * pattern length and each country's list, rejecting duplicates and patterns of the wrong length.
 * Length and Find then answer lookups from the two maps. PatternMatches tests one pattern position
 * by position, and the two helpers apply it to the first pattern of a list or to each pattern in
 * turn.
 */
#include "mrz/detail/wrdgen_patterns.h"

#include <stdexcept>

#include "foundation/text_encoding.h"
#include "mrz/mrz_formats.h"

namespace zorvekmrz {
namespace detail {

PatternTables::PatternTables(const vl::yajl::Node& dictionary_sets) {
  std::vector<std::string> types;
  dictionary_sets.GetKeys(types);
  // Members by position, so a repeated name reaches its own value.
  for (int t = 0; t < static_cast<int>(types.size()); ++t) {
    const std::string& type = types[static_cast<size_t>(t)];
    const vl::yajl::Node set = dictionary_sets[t];
    // The type's flag is the default for each of its countries that has no flag of its own.
    const bool type_flag = set["is_letter_O_forbidden"].GetBool();
    const int32_t length = set["lengthOfPattern"].GetInt();
    if (lengths.count(type) != 0)
      throw std::runtime_error("Mrz_type: " + type + " is already exists");
    lengths[type] = length;

    const vl::yajl::Node countries = set["countries"];
    std::vector<std::string> names;
    countries.GetKeys(names);
    for (int c = 0; c < static_cast<int>(names.size()); ++c) {
      const std::string& country = names[static_cast<size_t>(c)];
      const vl::yajl::Node entry = countries[c];
      const bool flag = entry["isLetterOForbidden"].GetBoolOrDefault(type_flag);
      const vl::yajl::Node list = entry["patterns"];
      std::vector<MrzPattern> read;
      for (int k = 0, n = list.GetLength(); k < n; ++k) {
        const std::string text = list[k].GetString();
        // The length is counted in UTF-8 bytes, before the text is converted to wide characters.
        if (static_cast<int64_t>(text.size()) != length)
          throw std::runtime_error("Illegal size of pattern in " + type + ":" + country);
        read.push_back(MrzPattern{Utf8ToWide(text), flag});
      }
      const auto key = std::make_pair(type, country);
      // The key pairs type with country, so one country may appear under several types but only
      // once under each.
      if (patterns.count(key) != 0)
        throw std::runtime_error("Country: " + country + " in mrz_type: " + type +
                                 " is already exist");
      // A country with an empty pattern list is still stored, so Find returns a non-null empty
      // vector for it.
      patterns[key] = std::move(read);
    }
  }
}

int64_t PatternTables::Length(const std::string& type) const {
  const auto it = lengths.find(type);
  // -1 marks a type that was never loaded.
  return it == lengths.end() ? -1 : it->second;
}

const std::vector<MrzPattern>* PatternTables::Find(const std::string& type,
                                                   const std::string& country) const {
  const auto it = patterns.find(std::make_pair(type, country));
  return it == patterns.end() ? nullptr : &it->second;
}

bool PatternMatches(const MrzPattern& pattern, const uint16_t* codes, size_t n) {
  // A pattern of L bytes that is not ASCII holds fewer units: it fits nothing
  // rather than being read past its end.
  if (pattern.text.size() != n) return false;
  // The letter check covers the whole sequence first, including positions whose pattern character
  // would otherwise accept 'O'.
  if (pattern.letter_o_forbidden)
    for (size_t i = 0; i < n; ++i)
      if (codes[i] == 'O') return false;
  for (size_t i = 0; i < n; ++i) {
    const auto alphabet = MrzPatternAlphabets.find(pattern.text[i]);
    if (alphabet == MrzPatternAlphabets.end()) {
      // A pattern character without an alphabet must equal the code itself.
      if (codes[i] != static_cast<uint16_t>(pattern.text[i])) return false;
    } else {
      bool found = false;
      for (const wchar_t a : alphabet->second)
        if (static_cast<uint16_t>(a) == codes[i]) {
          found = true;
          break;
        }
      if (!found) return false;
    }
  }
  return true;
}

bool TypeWideMatches(const std::vector<MrzPattern>* type_wide, const uint16_t* codes, size_t n) {
  // Only the first pattern of the list is tried; a null or empty list fits nothing.
  return type_wide != nullptr && !type_wide->empty() &&
         PatternMatches(type_wide->front(), codes, n);
}

bool AnyPatternMatches(const std::vector<MrzPattern>& entry, const uint16_t* codes, size_t n) {
  for (const MrzPattern& p : entry)
    if (PatternMatches(p, codes, n)) return true;
  return false;
}

}  // namespace detail
}  // namespace zorvekmrz
