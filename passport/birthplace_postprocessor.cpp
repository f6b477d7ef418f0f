/*
 * Corrects a recognized birthplace string in up to five status-returning stages plus a final
 * dot-spacing step, each switched on by the settings. The constructor reads each stage's settings
 * and loads the cities and areas dictionaries only for the stages that are on. Postprocess passes
 * the same OcrString through the stages in a fixed order, with the owned parameters and
 * dictionaries as pointers, and turns a negative status into an exception. The word-based stages
 * split a sorted copy into space-separated spans and change the spans. They put the spans back
 * into the copy and then replace the input with it. The constant tables below decide which words,
 * endings and prefixes those stages try.
 */
#include "passport/birthplace_postprocessor.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "foundation/rax_err.h"
#include "foundation/text_encoding.h"
#include "ocr/registry.h"
#include "passport/text_utils.h"

namespace psp {

// Paired by index: a word whose first-variant text ends in kWrongEndings[i] gets kRightEndings[i]
// boosted in its last two cells. PostprocessWordEndings always writes exactly two cells, so each
// entry must stay two letters long.
const char* const kWrongEndings[2] = {"ИИ", "ОИ"};
const char* const kRightEndings[2] = {"ИЙ", "ОЙ"};

// Rows for words without a trailing dot, tried in this order; the first row that passes wins. For
// example, a word at span index 2 or later aligning to "ОБЛАСТИ" at cost 2.0 or less is replaced
// only if it does not align more cheaply to its rival "ОБЛАСТЬ". A null rival skips that
// comparison.
const RegionWord kRegionWords[7] = {
    {"ОБЛАСТИ", "ОБЛАСТЬ", 2, 2.0}, {"РАЙОНА", "РАЙОН", 2, 1.9}, {"ГОРОД", nullptr, 0, 1.2},
    {"КРАЯ", "КРАЙ", 2, 1.1},       {"Р-НА", "Р-Н", 2, 1.1},     {"РЕСП", nullptr, 0, 1.1},
    {"ОБЛ", nullptr, 1, 0.9},
};

// Rows for words ending in a dot; they are matched against the letters before the dot only.
const Abbreviation kAbbreviations[5] = {
    {"РЕСП", 0, 1.3}, {"ГОР", 0, 1.2}, {"ОБЛ", 1, 1.2}, {"ПОС", 0, 1.2}, {"ДЕР", 0, 1.2},
};

// Tried in this order; the first prefix whose cheapest leading alignment is within its cost is
// taken. Only index 0 is never written joined to the city.
const CityPrefix kCityPrefixes[3] = {{"ГОРОД", 1.3}, {"ГОР.", 1.0}, {"Г.", 0.5}};

namespace {

constexpr char kFamily[] = "Postprocessor";
constexpr char kType[] = "psp_birthplace";
// A cell without variants reads as this: neither a digit nor a separator.
constexpr uint16_t kNoReading = 0xFFFD;

using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;
using vl::ocr::OcrStringAlignment;

// Each UTF-16 unit becomes one wchar_t, so for these Cyrillic tables size() counts letters. The
// length checks in the stages rely on this.
std::wstring ToWide(const char* utf8) {
  const std::vector<uint16_t> units = Utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

bool IsDigit(uint16_t code) { return code >= '0' && code <= '9'; }

// The reading of a cell whose variants are sorted: its first variant.
uint16_t FirstCode(const OcrCell& cell) {
  return cell.variants.empty() ? kNoReading : cell.variants.front().code;
}

// The reading of a cell whose variants may be in any order: the highest
// confidence, the earliest of equals.
uint16_t BestCode(const OcrCell& cell) {
  return cell.variants.empty() ? kNoReading : vl::ocr::BestVariant(cell).code;
}

// Meant for sorted strings, where the first variant is the best one; an empty cell contributes
// kNoReading.
std::wstring FirstCodes(const OcrString& s) {
  std::wstring text;
  for (const OcrCell& cell : s.cells) text += static_cast<wchar_t>(FirstCode(cell));
  return text;
}

bool EndsWith(const std::wstring& word, const std::wstring& ending) {
  return word.size() >= ending.size() &&
         word.compare(word.size() - ending.size(), ending.size(), ending) == 0;
}

// The cells [start, start + length) of s; empty for length 0 (Substr would
// read 0 as "to the end").
OcrString Piece(const OcrString& s, size_t start, size_t length) {
  if (length == 0) return OcrString();
  return s.Substr(static_cast<unsigned>(start), static_cast<unsigned>(length));
}

// The cells of s from start to its end; empty when start is at or past it.
OcrString Rest(const OcrString& s, size_t start) {
  if (start >= s.cells.size()) return OcrString();
  return s.Substr(static_cast<unsigned>(start), 0);
}

void Align(OcrStringAlignment& result, const OcrString& source, const std::wstring& target,
           double substitution_weight) {
  vl::ocr::AlignOcrString(result, source, target, substitution_weight, 1.0, 1.0, 1.0, 1.0);
}

// Reads the dictionary file named by the key and loads it into dict; a text
// that does not load fails with the call text and the extra info given.
std::unique_ptr<vl::ocr::OcrDictionary> LoadDictionary(const vl::utils::FilePath& path,
                                                       const char* call,
                                                       const char* what_failed) {
  auto dict = std::make_unique<vl::ocr::OcrDictionary>();
  RAX_CHECK_TEXT_INFO(
      dict->LoadInline(path.GetTextFileContent()), call,
      std::string("Failed to create BirthPlacePostprocessor: ") + what_failed + path.String());
  return dict;
}

}  // namespace

// Each stage's "enabled" flag is read first, and its other keys only when it is on. A disabled
// city or areas stage therefore leaves its dictionary null, and Postprocess never calls that
// stage.
BirthPlacePostprocessor::BirthPlacePostprocessor(const vl::yajl::Node& settings,
                                                 const vl::utils::FilePath& base) {
  auto params = std::make_unique<BirthPlaceParams>();
  BirthPlaceParams& p = *params;

  p.digits_enabled = settings["digits_postprocessing"]["enabled"].GetBool();

  const vl::yajl::Node endings = settings["wordendings_postprocessing"];
  p.wordendings_enabled = endings["enabled"].GetBool();
  if (p.wordendings_enabled)
    p.wordendings_substitution_weight = endings["substitution_weight"].GetDouble();

  const vl::yajl::Node common = settings["commonwords_postprocessing"];
  p.commonwords_enabled = common["enabled"].GetBool();
  if (p.commonwords_enabled) {
    p.commonwords_max_input_confidence = common["max_input_confidence"].GetDouble();
    p.commonwords_substitution_weight = common["substitution_weight"].GetDouble();
  }

  const vl::yajl::Node city = settings["city_postprocessing"];
  p.city_enabled = city["enabled"].GetBool();
  if (p.city_enabled) {
    const vl::utils::FilePath cities_dict_path =
        JoinFilePath(base, city["cities_dictionary"].GetString());
    cities_dict_ = LoadDictionary(
        cities_dict_path, "cities_dict_->LoadFromString(cities_dict_path.GetTextFileContent())",
        "cannot load dictionary from file ");
    p.max_prefix_match_length = city["max_prefix_match_length"].GetInt();
    p.min_city_length = city["min_city_length"].GetInt();
    p.max_city_match_length = city["max_city_match_length"].GetInt();
    p.max_city_confidence = city["max_city_confidence"].GetDouble();
    p.max_city_levenshtein_penalty = city["max_city_levenshtein_penalty"].GetDouble();
    p.max_overall_levenshtein_penalty = city["max_overall_levenshtein_penalty"].GetDouble();
    p.city_substitution_weight = city["substitution_weight"].GetDouble();
    p.city_max_states_count = city["max_states_count"].GetInt();
  }

  const vl::yajl::Node areas = settings["areas_postprocessing"];
  p.areas_enabled = areas["enabled"].GetBool();
  if (p.areas_enabled) {
    const vl::utils::FilePath areas_dict_path =
        JoinFilePath(base, areas["areas_dictionary"].GetString());
    areas_dict_ = LoadDictionary(
        areas_dict_path, "areas_dict_->LoadFromString(areas_dict_path.GetTextFileContent())",
        "cannot load dictrionary from file ");
    p.start_token = areas["start_token"].GetInt();
    p.min_input_length = areas["min_input_length"].GetInt();
    p.max_input_length = areas["max_input_length"].GetInt();
    p.min_output_length = areas["min_output_length"].GetInt();
    p.max_levenshtein_penalty = areas["max_levenshtein_penalty"].GetDouble();
    p.areas_substitution_weight = areas["substitution_weight"].GetDouble();
    p.areas_max_states_count = areas["max_states_count"].GetInt();
  }

  p.abbreviation_normalization_enabled = settings["abbreviation_normalization_enabled"].GetBool();
  // Set only after every key has been read and every dictionary loaded; the default-constructed
  // prototype keeps params_ null, which Postprocess rejects.
  params_ = std::move(params);
}

BirthPlacePostprocessor::~BirthPlacePostprocessor() {
  params_.reset();
  areas_dict_.reset();
  cities_dict_.reset();
}

// Builds a new configured instance; nothing of this object's own state is used.
std::unique_ptr<vl::ocr::Postprocessor> BirthPlacePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  return std::make_unique<BirthPlacePostprocessor>(settings, base);
}

void BirthPlacePostprocessor::Postprocess(OcrString& string, vl::ocr::ConfidenceInfo& info) {
  // The entry records the confidence as it is before the stages run; the stages do not change
  // info.
  info.AddEntry(vl::ocr::ConfidenceEntry(kFamily, kType, 1.0, info.GetConfidence()));
  Postprocess(string);
}

void BirthPlacePostprocessor::Postprocess(OcrString& s) {
  if (!params_)
    throw std::runtime_error("BirthPlacePostprocessor::Postprocess: bad params state");
  // An empty string returns before any stage runs.
  if (s.cells.empty()) return;
  const BirthPlaceParams* p = params_.get();
  auto check = [](int status, const char* stage) {
    if (status < 0)
      throw std::runtime_error(std::string("BirthPlacePostprocessor::Postprocess: error on ") +
                               stage + " postprocessing stage");
  };
  // A stage that fails throws here, after the earlier stages have already changed s.
  if (p->digits_enabled) check(PostprocessDigits(s, p), "digits");
  if (p->wordendings_enabled) check(PostprocessWordEndings(s, p), "words ending");
  if (p->commonwords_enabled) check(PostprocessCommonWords(s, p), "common words");
  if (p->city_enabled) check(PostprocessCity(s, p, cities_dict_.get()), "city");
  if (p->areas_enabled) check(PostprocessAreas(s, p, areas_dict_.get()), "areas");
  // Not status-returning, so it is not checked; it runs last, after any replacements.
  if (p->abbreviation_normalization_enabled) InsertSpaceAfterDot(s);
}

// Cells are classed as letters by their best variant, where anything other than a digit, space,
// dot or dash counts. Each cell beside a letter then moves its digit variants' confidence in equal
// shares to its other variants. Example: '0' 0.6, 'О' 0.3, 'Q' 0.1 gives mass 0.6 and two others,
// so 'О' gets 0.6, 'Q' 0.4 and '0' 0. In a cell with only digit variants, all of them are set to
// zero.
int PostprocessDigits(OcrString& s, const BirthPlaceParams* params) {
  if (params == nullptr) return BAD_STATE;
  const size_t n = s.cells.size();
  // Classed before any change, so a cell that turns into a letter here does not mark its own
  // neighbours.
  std::vector<bool> is_letter(n);
  for (size_t k = 0; k < n; ++k) {
    const uint16_t c = BestCode(s.cells[k]);
    is_letter[k] = !IsDigit(c) && c != ' ' && c != '.' && c != '-';
  }
  std::vector<bool> next_to_letter(n, false);
  for (size_t k = 0; k < n; ++k) {
    if (!is_letter[k]) continue;
    if (k > 0) next_to_letter[k - 1] = true;
    if (k + 1 < n) next_to_letter[k + 1] = true;
  }
  for (size_t k = 0; k < n; ++k) {
    if (!next_to_letter[k]) continue;
    OcrCell& cell = s.cells[k];
    double digit_mass = 0.0;
    size_t others = 0;
    for (OcrCellVariant& v : cell.variants) {
      if (IsDigit(v.code)) {
        digit_mass += v.confidence;
        v.confidence = 0.0;
      } else {
        ++others;
      }
    }
    if (others > 0)
      for (OcrCellVariant& v : cell.variants)
        if (!IsDigit(v.code)) v.confidence += digit_mass / static_cast<double>(others);
    cell.NormalizeVariants();
  }
  return NO_ERRORS;
}

// Works on a sorted copy so that FirstCodes reads each cell's best variant. A word equal to the
// ending itself, such as "ИИ" alone, is left as it is.
int PostprocessWordEndings(OcrString& s, const BirthPlaceParams* params) {
  if (params == nullptr) return BAD_STATE;
  const double w = params->wordendings_substitution_weight;
  OcrString t = s.Sorted();
  std::vector<OcrStringSpan> spans;
  SplitOcrString(spans, t, L" ");
  for (OcrStringSpan& span : spans) {
    const std::wstring word = FirstCodes(span.sub);
    for (int pair = 0; pair < 2; ++pair) {
      const std::wstring wrong = ToWide(kWrongEndings[pair]);
      const std::wstring right = ToWide(kRightEndings[pair]);
      if (word.size() <= wrong.size() || !EndsWith(word, wrong)) continue;
      for (size_t i = 0; i < 2; ++i) {
        // The last two cells of the span; the word is longer than two letters here, so span.len -
        // 2 is valid.
        OcrCell& cell = span.sub.cells[span.len - 2 + i];
        const uint16_t code = static_cast<uint16_t>(right[i]);
        OcrCellVariant* last = nullptr;
        for (OcrCellVariant& v : cell.variants) {
          // Every variant is scaled by 1 - w, and then w goes to the right letter, found or
          // appended. Example: w 0.5, 'И' 0.8 and 'Й' 0.2 become 0.4 and 0.6.
          v.confidence *= 1.0 - w;
          if (v.code == code) last = &v;
        }
        if (last != nullptr)
          last->confidence += w;
        else
          cell.variants.push_back(OcrCellVariant{code, w, 0.0});
      }
      // Copies the changed span back into t, which replaces s at the end.
      span.WriteBack();
    }
  }
  s = std::move(t);
  return NO_ERRORS;
}

// Skips words shorter than two cells and words whose mean margin exceeds
// commonwords_max_input_confidence. A trailing dot selects the abbreviation table. A row applies
// only if the word's index is at least lowest_word_index and its length is within two of the row
// word. Its alignment must also cost no more than highest_cost and no more than the rival's. The
// aligned text replaces the span, but is written back only after all words are checked.
int PostprocessCommonWords(OcrString& s, const BirthPlaceParams* params) {
  if (params == nullptr) return BAD_STATE;
  const double w = params->commonwords_substitution_weight;
  OcrString t = s.Sorted();
  std::vector<OcrStringSpan> spans;
  SplitOcrString(spans, t, L" ");
  std::vector<OcrStringSpan*> recorded;
  for (size_t index = 0; index < spans.size(); ++index) {
    OcrStringSpan& span = spans[index];
    if (span.len < 2) continue;
    const bool abbreviation = FirstCode(span.sub.cells.back()) == '.';
    if (abbreviation) {
      // The dot stays where it is; only the letters before it are matched.
      --span.len;
      // Removing the dot from the span also shortens the part written back, so the dot cell in t
      // is kept.
      span.sub.cells.pop_back();
      span.sub.flags.pop_back();
    }
    if (vl::ocr::GetOcrStringMeanMargin(span.sub) > params->commonwords_max_input_confidence)
      continue;

    struct Row {
      const char* word;
      const char* rival;
      int lowest_word_index;
      double highest_cost;
    };
    std::vector<Row> rows;
    if (abbreviation) {
      for (const Abbreviation& a : kAbbreviations)
        rows.push_back({a.word, nullptr, a.lowest_word_index, a.highest_cost});
    } else {
      for (const RegionWord& r : kRegionWords)
        rows.push_back({r.word, r.rival, r.lowest_word_index, r.highest_cost});
    }
    for (const Row& row : rows) {
      const std::wstring word = ToWide(row.word);
      const long difference = static_cast<long>(span.len) - static_cast<long>(word.size());
      if (static_cast<long>(index) < row.lowest_word_index || difference > 2 || difference < -2)
        continue;
      OcrStringAlignment alignment;
      Align(alignment, span.sub, word, w);
      if (alignment.cost > row.highest_cost) continue;
      if (row.rival != nullptr) {
        OcrStringAlignment rival;
        Align(rival, span.sub, ToWide(row.rival), w);
        if (rival.cost < alignment.cost) continue;
      }
      span.sub = std::move(alignment.aligned);
      recorded.push_back(&span);
      break;
    }
  }
  // Recorded spans are in word order, and each write changes t's length by (new cells - len).
  // Later positions are therefore moved by the running total. Example: a 4-cell span at 10
  // replaced by 7 cells moves the next span from 20 to 23.
  long shift = 0;
  for (OcrStringSpan* span : recorded) {
    span->pos = static_cast<uint32_t>(static_cast<long>(span->pos) + shift);
    span->WriteBack();
    shift += static_cast<long>(span->sub.cells.size()) - static_cast<long>(span->len);
  }
  s = std::move(t);
  return NO_ERRORS;
}

// First finds a settlement prefix at the start of the sorted copy, then gathers the text after it
// across spaces. At each word end it looks up a city name. The longest name found, cheaper on
// equal length, is aligned together with the prefix over the covered cells. It replaces them only
// if the overall cost stays within max_overall_levenshtein_penalty.
int PostprocessCity(OcrString& s, const BirthPlaceParams* params,
                    const vl::ocr::OcrDictionary* cities) {
  if (params == nullptr || cities == nullptr) return BAD_STATE;
  const double w = params->city_substitution_weight;
  const OcrString t = s.Sorted();
  const size_t n = t.cells.size();

  // The settlement prefix: the first whose best start aligns well enough.
  int prefix_index = -1;
  size_t prefix_length = 0;
  // A negative or zero max_prefix_match_length tries no length, so no prefix is accepted and s is
  // left untouched.
  const size_t longest =
      std::min(n, static_cast<size_t>(std::max<int32_t>(0, params->max_prefix_match_length)));
  for (int i = 0; i < 3 && prefix_index < 0; ++i) {
    const std::wstring prefix = ToWide(kCityPrefixes[i].prefix);
    double lowest = std::numeric_limits<double>::infinity();
    size_t lowest_length = 0;
    for (size_t length = 1; length <= longest; ++length) {
      OcrStringAlignment alignment;
      Align(alignment, Piece(t, 0, length), prefix, w);
      // Strict less-than keeps the shortest length among equal costs.
      if (alignment.cost < lowest) {
        lowest = alignment.cost;
        lowest_length = length;
      }
    }
    if (lowest_length > 0 && lowest <= kCityPrefixes[i].highest_cost) {
      prefix_index = i;
      prefix_length = lowest_length;
    }
  }
  // Returns unchanged when no prefix matched or when the prefix covers the whole string.
  if (prefix_index < 0 || prefix_length >= n) return NO_ERRORS;

  // Gather the text after the prefix, across spaces, trying each word end.
  std::vector<RaxOcrCell> row;
  RaxOcrCellsGuard guard(row);
  row.reserve(n);
  std::wstring gathered;
  size_t skipped = 0;
  std::wstring city;
  double city_cost = 0.0;
  size_t city_gathered = 0;
  const size_t most = static_cast<size_t>(std::max<int32_t>(0, params->max_city_match_length));
  for (size_t j = prefix_length; j < n; ++j) {
    // Checked before adding a character, so gathered can reach most + 1; with most 3, the fourth
    // character is added and the loop stops on the next cell.
    if (gathered.size() > most) break;
    const OcrCell& cell = t.cells[j];
    const uint16_t c = FirstCode(cell);
    // Only separators directly after the prefix are skipped; later spaces become part of gathered,
    // so a city name can span several words.
    if (gathered.empty() && (c == ' ' || c == '.' || c == '-')) {
      ++skipped;
      continue;
    }
    // A cell without variants has no recognition cell: no name runs past it.
    if (cell.variants.empty()) break;
    RaxOcrCell rax{nullptr, 0};
    const int allocated = AllocRaxOcrCell(&rax, static_cast<int32_t>(cell.variants.size()));
    if (allocated < 0) return allocated;
    for (size_t v = 0; v < cell.variants.size(); ++v)
      rax.variants[v] = RaxOcrCellVariant{cell.variants[v].code, cell.variants[v].confidence};
    row.push_back(rax);
    gathered += static_cast<wchar_t>(c);

    // Only a following space or the string's end counts as a word end; a dash or dot inside a name
    // does not.
    const bool word_end = j + 1 == n || FirstCode(t.cells[j + 1]) == ' ';
    if (!word_end) continue;
    std::wstring candidate;
    double cost = 0.0;
    // An exact dictionary word is taken at cost 0. Otherwise the dictionary corrects the whole row
    // gathered so far, and only its first result is used.
    if (cities->ContainsWord(gathered)) {
      candidate = gathered;
    } else if (vl::ocr::GetOcrStringMeanMargin(Piece(t, prefix_length, gathered.size())) <=
               params->max_city_confidence) {
      std::vector<std::string> words;
      std::vector<double> costs;
      const int status = cities->CorrectString(
          words, costs, row, 1, params->max_city_levenshtein_penalty, 0,
          params->city_max_states_count, 1.0, 1.0, 1.0, 1.0);
      if (status < 0) return status;
      if (!words.empty()) {
        candidate = Utf8ToWide(words.front());
        cost = costs.front();
      }
    }
    if (candidate.empty() ||
        candidate.size() < static_cast<size_t>(std::max<int32_t>(0, params->min_city_length)))
      continue;
    // Longer beats cheaper. Example: two 5-letter names at cost 0.4 then 0.2 give the second; a
    // later 7-letter name replaces it at any cost.
    if (candidate.size() > city.size() || (candidate.size() == city.size() && cost < city_cost)) {
      city = candidate;
      city_cost = cost;
      city_gathered = gathered.size();
    }
  }
  if (city.empty()) return NO_ERRORS;

  // Covers the prefix cells, the skipped separators and every gathered cell up to the chosen word
  // end.
  const size_t total = prefix_length + skipped + city_gathered;
  const std::wstring prefix = ToWide(kCityPrefixes[prefix_index].prefix);
  const OcrString head = Piece(t, 0, total);
  OcrStringAlignment kept;
  Align(kept, head, prefix + L" " + city, w);
  // "ГОРОД" always keeps its space; the abbreviations may stand without.
  if (prefix_index > 0) {
    OcrStringAlignment joined;
    Align(joined, head, prefix + city, w);
    if (joined.cost < kept.cost) kept = std::move(joined);
  }
  if (kept.cost <= params->max_overall_levenshtein_penalty)
    s = kept.aligned + Rest(s, total);
  return NO_ERRORS;
}

// Starts at the start_token-th word and tries pieces that begin at a word start and end at a space
// or at the string's end. These pieces may span several words. Each piece is corrected with the
// areas dictionary, and the lowest-penalty result of at least min_output_length letters is aligned
// in place.
int PostprocessAreas(OcrString& s, const BirthPlaceParams* params,
                     const vl::ocr::OcrDictionary* areas) {
  if (params == nullptr || areas == nullptr) return BAD_STATE;
  OcrString t = s.Sorted();
  std::vector<OcrStringSpan> spans;
  SplitOcrString(spans, t, L" ");
  // With too few words or a negative start_token, s only becomes its sorted copy.
  if (params->start_token < 0 || spans.size() <= static_cast<size_t>(params->start_token)) {
    s = std::move(t);
    return NO_ERRORS;
  }
  // At least 1, so an empty piece is never searched.
  const size_t shortest = static_cast<size_t>(std::max<int32_t>(1, params->min_input_length));
  const size_t longest = static_cast<size_t>(std::max<int32_t>(0, params->max_input_length));
  const size_t min_output = static_cast<size_t>(std::max<int32_t>(0, params->min_output_length));
  size_t p = spans[static_cast<size_t>(params->start_token)].pos;
  spans.clear();  // t changes below; the spans would point at stale cells
  while (p < t.cells.size()) {
    const size_t n = t.cells.size();
    const bool word_start =
        FirstCode(t.cells[p]) != ' ' && (p == 0 || FirstCode(t.cells[p - 1]) == ' ');
    if (!word_start) {
      ++p;
      continue;
    }
    std::wstring best_word;
    double best_penalty = std::numeric_limits<double>::infinity();
    size_t best_length = 0;
    for (size_t l = shortest; p + l <= n && l <= longest; ++l) {
      if (p + l != n && FirstCode(t.cells[p + l]) != ' ') continue;
      const OcrString piece = Piece(t, p, l);
      // A cell without variants has no recognition cell: the piece is not
      // searched.
      if (piece.HasEmptyChar()) continue;
      std::vector<RaxOcrCell> row = piece.ToRaxOcrCells();
      RaxOcrCellsGuard guard(row);
      std::vector<std::string> words;
      std::vector<double> costs;
      const int status =
          areas->CorrectString(words, costs, row, 1, params->max_levenshtein_penalty, 0,
                               params->areas_max_states_count, 1.0, 1.0, 1.0, 1.0);
      if (status < 0) return status;
      if (words.empty()) continue;
      const std::wstring word = Utf8ToWide(words.front());
      // Strict less-than keeps the shortest piece among equal penalties.
      if (word.size() >= min_output && costs.front() < best_penalty) {
        best_word = word;
        best_penalty = costs.front();
        best_length = l;
      }
    }
    if (best_length == 0) {
      ++p;
      continue;
    }
    OcrStringAlignment alignment;
    Align(alignment, Piece(t, p, best_length), best_word, params->areas_substitution_weight);
    const size_t replaced = alignment.aligned.cells.size();
    t = Piece(t, 0, p) + alignment.aligned + Rest(t, p + best_length);
    // Resumes past the replaced cells and the cell after them. Example: a piece at 5 aligned to 10
    // cells fills 5 to 14, and the search resumes at 16.
    p += replaced + 1;
  }
  s = std::move(t);
  return NO_ERRORS;
}

namespace {
// A static object that registers BirthPlacePostprocessor with the postprocessor registry under its
// Type() name.
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, BirthPlacePostprocessor>
    kRegisterBirthPlacePostprocessor;
}  // namespace

}  // namespace psp
