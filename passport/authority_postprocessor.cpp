/*
 * Corrects a passport's issuing authority text and its department code together. Postprocess sorts
 * both strings and reduces the code to six cells. It asks RunWrdgen for up to five all-digit
 * readings of those cells and aligns the authority text with every database name listed under each
 * reading's DDD-DDD form. The cheapest alignment under its limit rewrites both fields; otherwise
 * the authority goes through FixNumberSign, CorrectLeadingPhrase and InsertSpaceAfterDot, and both
 * confidences are scaled down. The database is loaded at construction and only read afterwards,
 * and every completed Postprocess adds one confidence entry to each field.
 */
#include "passport/authority_postprocessor.h"

#include <stdexcept>
#include <utility>

#include "charrec/rax_ocr_cell.h"
#include "foundation/text_encoding.h"
#include "ocr/registry.h"
#include "ocr/wrdgen.h"
#include "passport/text_utils.h"

namespace psp {

// CorrectLeadingPhrase takes a later phrase only for a strictly lower ratio, so among equally
// close phrases the earlier one wins.
const char* const kAuthorityPhrases[kAuthorityPhraseCount] = {
    "МЕЖРАЙОННЫМ",
    "МЕЖРАЙОННЫМ ОТДЕЛЕНИЕМ",
    "МЕЖРАЙОННЫМ ОТДЕЛЕНИЕМ УФМС РОССИИ",
    "МЕЖРАЙОННЫМ ОТДЕЛЕНИЕМ ОФМС РОССИИ",
    "МЕЖРАЙОННЫМ ОТДЕЛОМ УФМС РОССИИ",
    "МЕЖРАЙОННЫМ ОТДЕЛОМ ОФМС РОССИИ",
    "О-НИЕМ ПО Р-НУ",
    "О-НИЕМ ПО РАЙОНУ",
    "ОТДЕЛ ВНУТРЕННИХ ДЕЛ",
    "ОТДЕЛ МИЛИЦИИ",
    "ОТДЕЛ ОФМС РОССИИ",
    "ОТДЕЛ УФМС РОССИИ",
    "ОТДЕЛЕНИЕ",
    "ОТДЕЛЕНИЕ ОФМС РОССИИ",
    "ОТДЕЛЕНИЕ УФМС РОССИИ",
    "ОТДЕЛЕНИЕМ",
    "ОТДЕЛЕНИЕМ МИЛИЦИИ",
    "ОТДЕЛЕНИЕМ МИЛИЦИИ ОВД",
    "ОТДЕЛЕНИЕМ МИЛИЦИИ УВД",
    "ОТДЕЛЕНИЕМ ПО Р-НУ",
    "ОТДЕЛЕНИЕМ ПО РАЙОНУ",
    "ОТДЕЛЕНИЕМ ОФМС РОССИИ",
    "ОТДЕЛЕНИЕМ УФМС РОССИИ",
    "ОТДЕЛОМ ВНУТРЕННИХ ДЕЛ",
    "ОТДЕЛОМ ВНУТРЕННИХ ДЕЛ ГОР.",
    "ОТДЕЛОМ ВНУТРЕННИХ ДЕЛ ГОРОДА",
    "ОТДЕЛОМ МИЛИЦИИ",
    "ОТДЕЛОМ УФМС РОССИИ",
    "ОТДЕЛОМ ОФМС РОССИИ",
    "ОУФМС РОССИИ",
    "ПАСПОРТНО-ВИЗОВОЕ",
    "ПАСПОРТНО-ВИЗОВЫМ",
    "ПАСПОРТНО-ВИЗОВОЕ ОТДЕЛЕНИЕ ОВД",
    "ПАСПОРТНО-ВИЗОВЫМ ОТДЕЛЕНИЕМ ОВД",
    "ПАСПОРТНО-ВИЗОВЫМ УПРАВЛЕНИЕМ",
    "ПАСПОРТНЫЙ СТОЛ",
    "ПАСПОРТНЫМ СТОЛОМ",
    "ТЕРРИТОРИАЛЬНЫМ",
    "ТЕРРИТОРИАЛЬНЫМ ОТДЕЛЕНИЕМ",
    "ТЕРРИТОРИАЛЬНЫМ ОТДЕЛОМ МИЛИЦИИ",
    "ТЕРРИТОРИАЛЬНЫМ ПУНКТОМ УФМС РОССИИ",
    "ТЕРРИТОРИАЛЬНЫМ ПУНКТОМ ОФМС РОССИИ",
    "ТП УФМС РОССИИ",
    "ТП ОФМС РОССИИ",
    "УПРАВЛЕНИЕ ВНУТРЕННИХ ДЕЛ",
    "УПРАВЛЕНИЕМ ВНУТРЕННИХ ДЕЛ",
    "ЦЕНТРАЛЬНЫМ",
};

namespace {

constexpr char kFamily[] = "Postprocessor";
constexpr char kType[] = "psp_authority";
constexpr int kCodeDigits = 6;
// kMaxCandidates and kCodeDigits size the index buffers handed to RunWrdgen; kCandidateDepth is
// its allowance of rejected readings in a row.
constexpr int kMaxCandidates = 5;
constexpr int kCandidateDepth = 16;
// The most probable code reading may match a name at alignment cost below kFirstLimit, later
// readings only below kLaterLimit.
constexpr double kFirstLimit = 7.5;
constexpr double kLaterLimit = 5.5;
// kPopupWeight is the x of PopupAuthorityCode; kNoMatchScale scales confidences when no name
// matches; kPhraseShare is what ReplaceWithPhrase gives the phrase's character.
constexpr double kPopupWeight = 0.9;
constexpr double kNoMatchScale = 0.8;
constexpr double kPhraseShare = 0.7;
// A cell without variants reads as this: no digit, no separator, no letter
// of any phrase.
constexpr uint16_t kNoReading = 0xFFFD;

[[noreturn]] void ThrowTakesTwoFields() {
  throw std::runtime_error("psp::AuthorityPostprocessor: takes 2 fields");
}

// Gives the best variant only once the cell is sorted, which Postprocess does first.
uint16_t FirstCode(const vl::ocr::OcrCell& cell) {
  return cell.variants.empty() ? kNoReading : cell.variants.front().code;
}

bool IsDigit(uint16_t code) { return code >= '0' && code <= '9'; }

// One wchar_t per cell, so positions in the result are cell positions of the string.
std::wstring FirstCodes(const vl::ocr::OcrString& s) {
  std::wstring text;
  for (const vl::ocr::OcrCell& cell : s.cells) text += static_cast<wchar_t>(FirstCode(cell));
  return text;
}

// Each UTF-16 unit becomes one wchar_t.
std::wstring ToWide(const char* utf8) {
  const std::vector<uint16_t> units = Utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

// The text fixes of the authority when the code tells nothing.
void NormaliseAuthority(vl::ocr::OcrString& authority) {
  // An empty authority is left as it is.
  if (authority.cells.empty()) return;
  FixNumberSign(authority);
  CorrectLeadingPhrase(authority);
  InsertSpaceAfterDot(authority);
}

}  // namespace

// An unknown code gets a reference to the empty none_ member, which lives as long as the database.
const std::vector<std::wstring>& AuthorityCodesDatabase::GetNames(const std::string& code) const {
  const auto it = codes.find(code);
  return it == codes.end() ? none_ : it->second;
}

AuthorityPostprocessor::AuthorityPostprocessor(const vl::yajl::Node& settings,
                                               const vl::utils::FilePath& /*base*/) {
  // codes_database_ stays null unless enabled, and Postprocess checks that before anything else.
  if (settings["enabled"].GetBoolOrDefault(false))
    codes_database_ = LoadCodesDatabase(settings["codes_database"]);
}

std::unique_ptr<AuthorityCodesDatabase> AuthorityPostprocessor::LoadCodesDatabase(
    const vl::yajl::Node& node) {
  auto database = std::make_unique<AuthorityCodesDatabase>();
  std::vector<std::string> codes;
  // The i-th member value is taken by position to go with the i-th key; that value's member names
  // become the code's names in wide text.
  node.GetKeys(codes);
  for (size_t i = 0; i < codes.size(); ++i) {
    std::vector<std::string> names;
    node[static_cast<int>(i)].GetKeys(names);
    std::vector<std::wstring> wide;
    for (const std::string& name : names) wide.push_back(ToWide(name.c_str()));
    database->codes[codes[i]] = std::move(wide);
  }
  return database;
}

std::unique_ptr<vl::ocr::Postprocessor> AuthorityPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  // The registered prototype builds a configured instance from the settings.
  return std::make_unique<AuthorityPostprocessor>(settings, base);
}

// No single string or field holds both the authority and the code, so these overloads always
// throw.
void AuthorityPostprocessor::Postprocess(vl::ocr::OcrField&) { ThrowTakesTwoFields(); }
void AuthorityPostprocessor::Postprocess(vl::ocr::OcrString&, vl::ocr::ConfidenceInfo&) {
  ThrowTakesTwoFields();
}
void AuthorityPostprocessor::Postprocess(vl::ocr::OcrString&) { ThrowTakesTwoFields(); }

void AuthorityPostprocessor::Postprocess(vl::ocr::OcrFieldCollection& fields) {
  if (!codes_database_)
    throw std::runtime_error(
        "psp::AuthorityPostprocessor::Postprocess: db not initialized - bad state");
  if (!fields.HasField("authority"))
    throw std::invalid_argument(
        "psp::AuthorityPostprocessor::Postprocess: input fields collection does not contain "
        "authority field");
  if (!fields.HasField("authority_code"))
    throw std::invalid_argument(
        "psp::AuthorityPostprocessor::Postprocess: input fields collection does not contain "
        "authority_code field");

  vl::ocr::OcrField& authority_field = fields.GetField("authority");
  vl::ocr::OcrField& code_field = fields.GetField("authority_code");
  vl::ocr::OcrString& authority = authority_field.text;
  vl::ocr::OcrString& code = code_field.text;
  // Both entries start with value 1.0 and the fields' confidences before any change; each path
  // below adjusts them.
  vl::ocr::ConfidenceEntry authority_entry(kFamily, kType, 1.0,
                                           authority_field.info.GetConfidence());
  vl::ocr::ConfidenceEntry code_entry(kFamily, kType, 1.0, code_field.info.GetConfidence());

  // Sorting is required: RunWrdgen expects variants in descending probability, and FirstCode reads
  // the front variant.
  authority.SortVariants();
  code.SortVariants();

  const size_t code_length = code.cells.size();
  // Any other length cannot be a DDD-DDD code, so the code entry gets value and confidence 0.
  if (code_length != 6 && code_length != 7) {
    NormaliseAuthority(authority);
    code_entry.value = 0.0;
    code_entry.confidence = 0.0;
    authority_entry.value = kNoMatchScale;
    authority_entry.confidence *= kNoMatchScale;
    code_field.info.AddEntry(code_entry);
    authority_field.info.AddEntry(authority_entry);
    return;
  }
  if (code_length == 7) {
    // The fourth cell stands where the printed hyphen is, whatever it reads.
    vl::ocr::OcrString digits;
    // Keeps cells 0-2 and 4-6; since code refers to the field's text, the field now holds the six
    // digit cells.
    for (size_t i : {0, 1, 2, 4, 5, 6}) digits.push_back(code.cells[i]);
    code = std::move(digits);
  }

  // best_cost falls below kFirstLimit only when some alignment was kept, since each kept one is
  // under its own limit and no limit exceeds kFirstLimit.
  double best_cost = 1e100;
  std::wstring best_digits;
  vl::ocr::OcrStringAlignment best_alignment;
  // A cell without variants has no recognition cell: such a code gets no
  // candidate and takes the no-match path.
  if (!code.HasEmptyChar()) {
    std::vector<RaxOcrCell> row = code.ToRaxOcrCells();
    RaxOcrCellsGuard guard(row);
    // Each results[k] points at one row of indices, the buffer RunWrdgen fills for candidate k.
    int indices[kMaxCandidates][kCodeDigits] = {};
    int* results[kMaxCandidates];
    for (int k = 0; k < kMaxCandidates; ++k) results[k] = indices[k];
    int found = vl::ocr::RunWrdgen(row.data(), IsSixDigitCode, results, kCodeDigits,
                                   kMaxCandidates, kCandidateDepth, nullptr, nullptr);
    // A negative status counts as no candidates and leads to the no-match path.
    if (found < 0) found = 0;
    for (int k = 0; k < found; ++k) {
      uint16_t codes[kCodeDigits];
      if (vl::ocr::GetRaxOcrCellsCodes(codes, row.data(), indices[k], kCodeDigits) < 0)
        throw std::runtime_error(
            "psp::AuthorityPostprocessor::Postprocess: failed to run wrdgen algorithm");
      const std::wstring digits(codes, codes + kCodeDigits);
      // E.g. codes 7, 7, 0, 0, 0, 1 form the key "770-001".
      const std::string code_text = Utf16ToUtf8({codes, codes + 3}) + "-" +
                                    Utf16ToUtf8({codes + 3, codes + kCodeDigits});
      const double limit = k == 0 ? kFirstLimit : kLaterLimit;
      for (const std::wstring& name : codes_database_->GetNames(code_text)) {
        vl::ocr::OcrStringAlignment alignment;
        vl::ocr::AlignOcrString(alignment, authority, name, 0.9, 1.0, 0.2, 1.0, 0.2);
        // Strict comparisons keep the earlier reading, then the earlier name, on equal cost.
        if (alignment.cost < limit && alignment.cost < best_cost) {
          best_cost = alignment.cost;
          best_digits = digits;
          best_alignment = std::move(alignment);
        }
      }
    }
  }

  if (best_cost < kFirstLimit) {
    // best_digits has six characters and code six cells here, so the size check in
    // PopupAuthorityCode passes.
    if (PopupAuthorityCode(code, best_digits, kPopupWeight) < 0)
      throw std::runtime_error(
          "psp::AuthorityPostprocessor::Postprocess: failed to perform popup authority code");
    // The authority takes the aligned string; its flags are reset to one zero per cell and its
    // attributes cleared.
    authority = std::move(best_alignment.aligned);
    authority.flags.assign(authority.cells.size(), 0);
    authority.attributes = 0;
    InsertSpaceAfterDot(authority);
    authority_field.info.AddEntry(authority_entry);
    code_field.info.AddEntry(code_entry);
    return;
  }

  NormaliseAuthority(authority);
  code_entry.value = kNoMatchScale;
  code_entry.confidence *= kNoMatchScale;
  authority_entry.value = kNoMatchScale;
  authority_entry.confidence *= kNoMatchScale;
  code_field.info.AddEntry(code_entry);
  authority_field.info.AddEntry(authority_entry);
}

bool IsSixDigitCode(const uint16_t* codes, int count, void* /*unused*/) {
  if (codes == nullptr || count != kCodeDigits) return false;
  for (int i = 0; i < count; ++i)
    if (!IsDigit(codes[i])) return false;
  return true;
}

int PopupAuthorityCode(vl::ocr::OcrString& code, const std::wstring& digits, double x) {
  // Checked before any change, so -1 leaves code untouched.
  if (code.cells.size() != digits.size()) return -1;
  for (size_t i = 0; i < code.cells.size(); ++i) {
    vl::ocr::OcrCell& cell = code.cells[i];
    const uint16_t digit = static_cast<uint16_t>(digits[i]);
    bool held = false;
    for (vl::ocr::OcrCellVariant& v : cell.variants) {
      // With x = 0.9, variants 3 at 0.6 and 8 at 0.4 with digit 8 become 3 at 0.06 and 8 at 0.94.
      v.confidence *= 1.0 - x;
      if (v.code == digit) {
        v.confidence += x;
        held = true;
      }
    }
    // A missing digit is appended at confidence x before the stable sort.
    if (!held) cell.variants.push_back(vl::ocr::OcrCellVariant{digit, x, 0.0});
    cell = cell.SortedCopy();
  }
  return 0;
}

void FixNumberSign(vl::ocr::OcrString& text) {
  std::vector<OcrStringSpan> spans;
  SplitOcrString(spans, text, L" .,;:\"'");
  for (size_t i = 0; i < spans.size(); ++i) {
    const std::wstring word = FirstCodes(spans[i].sub);
    const size_t len = word.size();
    // A word of one to four cells whose cells after the first are all digits qualifies; a lone
    // non-digit does not.
    if (len < 1 || len > 4) continue;
    size_t digits = 0;
    for (size_t j = 1; j < len; ++j) digits += IsDigit(static_cast<uint16_t>(word[j])) ? 1 : 0;
    if (digits != len - 1) continue;
    const bool first_digit = IsDigit(static_cast<uint16_t>(word[0]));
    if (!first_digit && len == 1) continue;

    // Kind 1 (all digits): the sign is the single-cell word before; kind 2:
    // the sign is the word's own first cell.
    OcrStringSpan* target = nullptr;
    if (!first_digit) {
      target = &spans[i];
    } else if (i > 0 && spans[i - 1].len == 1) {
      target = &spans[i - 1];
    }
    // The first qualifying word ends the search on every path, changed or not.
    if (target == nullptr) return;
    vl::ocr::OcrCell& cell = target->sub.cells.front();
    if (cell.variants.size() < 2) return;
    // A cell whose best variant leads the second by 0.9 or more is left as read.
    if (cell.variants[0].confidence - cell.variants[1].confidence >= 0.9) return;
    // Example: H 0.6 and M 0.3 become H 0.12 and M 0.06, with N at 0.8 on top after sorting.
    for (vl::ocr::OcrCellVariant& v : cell.variants) v.confidence *= 0.2;
    cell.variants.push_back(vl::ocr::OcrCellVariant{u'N', 0.8, 0.0});
    cell.SortVariants();
    target->WriteBack();
    return;
  }
}

void CorrectLeadingPhrase(vl::ocr::OcrString& text) {
  std::vector<OcrStringSpan> spans;
  SplitOcrString(spans, text, L" ");
  // A short leading word holding a digit is set aside, so the phrase is matched from the next
  // word, where start then points.
  if (!spans.empty() && spans.front().len < 5) {
    const std::wstring first = FirstCodes(spans.front().sub);
    bool has_digit = false;
    for (wchar_t c : first) has_digit = has_digit || IsDigit(static_cast<uint16_t>(c));
    if (has_digit) spans.erase(spans.begin());
  }
  if (spans.empty()) return;

  std::vector<std::wstring> words;
  for (const OcrStringSpan& span : spans) words.push_back(FirstCodes(span.sub));
  const uint32_t start = spans.front().pos;

  double best_ratio = 1e9;
  std::wstring best_phrase;
  size_t best_length = 0;
  for (const char* utf8 : kAuthorityPhrases) {
    const std::wstring phrase = ToWide(utf8);
    double lowest = 1e10;
    size_t length = 0;
    std::wstring prefix;
    // Padding with one space per skipped cell keeps prefix offsets equal to cell offsets from
    // start, so length counts cells of the text.
    for (size_t j = 0; j < spans.size(); ++j) {
      while (start + prefix.size() < spans[j].pos) prefix += L' ';
      prefix += words[j];
      // Example: a 20-character phrase accepts a prefix at edit distance 2 (ratio 0.1) but not 3.
      const double ratio = static_cast<double>(LevenshteinDistance(prefix, phrase)) /
                           static_cast<double>(phrase.size());
      // A later, longer prefix wins a tie.
      if (ratio <= 0.1 && ratio <= lowest) {
        lowest = ratio;
        length = prefix.size();
      }
    }
    // A phrase with no prefix within 0.1 keeps lowest at 1e10, which never beats the starting 1e9,
    // so best_phrase stays empty when nothing matched.
    if (lowest < best_ratio) {
      best_ratio = lowest;
      best_phrase = phrase;
      best_length = length;
    }
  }
  // An exact match (ratio 0) needs no replacement.
  if (best_phrase.empty() || best_ratio <= 0.0) return;
  OcrStringSpan span(&text, start, static_cast<uint32_t>(best_length));
  ReplaceWithPhrase(span.sub, best_phrase);
  span.WriteBack();
}

void ReplaceWithPhrase(vl::ocr::OcrString& sub, const std::wstring& phrase) {
  if (sub.cells.empty()) return;
  const std::set<uint16_t> codes = sub.GetCodeSet();
  // std::set iterates in code order, which fixes the order of variants before sorting.
  const size_t n = codes.size();
  if (n < 2) return;
  // Example: four codes give each code other than the phrase's character (1 - 0.7)/3 = 0.1.
  const double other = (1.0 - kPhraseShare) / static_cast<double>(n - 1);
  vl::ocr::OcrString replaced;
  for (wchar_t ch : phrase) {
    const uint16_t c = static_cast<uint16_t>(ch);
    vl::ocr::OcrCell cell;
    for (uint16_t code : codes)
      cell.variants.push_back(vl::ocr::OcrCellVariant{code, code == c ? kPhraseShare : other, 0.0});
    // The phrase's character always comes out on top, also when the
    // replaced cells never held it.
    if (codes.count(c) == 0) cell.variants.push_back(vl::ocr::OcrCellVariant{c, kPhraseShare, 0.0});
    cell.SortVariants();
    replaced.push_back(cell);
  }
  sub = std::move(replaced);
}

namespace {
// Registers the postprocessor with the registry during static initialisation; the registered
// prototype is default-constructed, holds no database, and is used through Create.
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, AuthorityPostprocessor>
    kRegisterAuthorityPostprocessor;
}  // namespace

}  // namespace psp
