// The pattern tables of the document-number and optional-data correctors:
// per MRZ type the field length, per (type, country) the patterns a reading
// may take, written with the pattern alphabets of mrz_formats.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/yajl_node.h"

namespace zorvekmrz {
namespace detail {

struct MrzPattern {
  std::wstring text;  // UTF-16 units, the type's length
  bool letter_o_forbidden = false;
};

// Read from "dictionary_sets": an object of types, each with
// "is_letter_O_forbidden" (boolean), "lengthOfPattern" (int, the length L in
// bytes of the ASCII patterns) and "countries", an object of country codes
// (the empty name for the type-wide entry), each with an optional
// "isLetterOForbidden" (the type's flag when absent) and "patterns" (an
// array of strings of L bytes). Throws std::runtime_error
//   "Mrz_type: " + type + " is already exists"
//   "Illegal size of pattern in " + type + ":" + country
//   "Country: " + country + " in mrz_type: " + type + " is already exist"
// and the node getters' std::invalid_argument for missing or mistyped keys.
struct PatternTables {
  PatternTables() = default;
  explicit PatternTables(const vl::yajl::Node& dictionary_sets);

  // The length of the type's field, or -1 when the type is not listed.
  int64_t Length(const std::string& type) const;
  // The patterns of (type, country), or null without an entry; the empty
  // country is the type-wide entry.
  const std::vector<MrzPattern>* Find(const std::string& type, const std::string& country) const;

  std::map<std::string, int32_t> lengths;
  std::map<std::pair<std::string, std::string>, std::vector<MrzPattern>> patterns;
};

// Whether the n codes fit the pattern: no letter O when the flag is set,
// and at every position a character of the pattern character's alphabet, or
// that very character when it has none. A pattern of another length never
// fits.
bool PatternMatches(const MrzPattern& pattern, const uint16_t* codes, size_t n);

// Whether the type-wide entry exists and its first pattern fits; an entry
// without patterns fits nothing.
bool TypeWideMatches(const std::vector<MrzPattern>* type_wide, const uint16_t* codes, size_t n);

// Whether some pattern of the entry fits.
bool AnyPatternMatches(const std::vector<MrzPattern>& entry, const uint16_t* codes, size_t n);

}  // namespace detail
}  // namespace zorvekmrz
