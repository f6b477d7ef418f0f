// The word-generator correctors on readings built from the input, each cell
// with 0 to 3 variants. The first byte picks one of two runs:
// - even: a word list, then settings and the cells of a document code, a
//   country field and a date with its check digit, for the list and date
//   correctors. Only "Failed to execute Wrdgen algorithm" and "Cannot
//   allocate RaxOcrCell" (a cell without variants) may escape, every call
//   appends at most one verdict per field and keeps its number of cells;
// - odd: a "dictionary_sets" text up to the first zero byte, then readings
//   of a document number, optional data, a French name and the Russian
//   passport's optional data, for the pattern, name and M3Z correctors.
//   Only std::invalid_argument and std::runtime_error may escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "mrz/wrdgen_correctors.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"

namespace {

// Hands out the input one byte at a time. Every helper below draws from the same object, so the
// order of calls fixes which byte lands where.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end it yields 0, so a short input behaves as if padded with zero bytes.
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool Done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Thirty-nine characters: digits, letters, '<', then carriage return and line feed. Readings use
// only the first 37, while word lists use all 39 and so can hold line breaks.
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<\r\n";

// Serves the word lists from memory. An unknown path throws std::runtime_error naming it, and
// binary reads give the same text.
class Lists : public vl::utils::AbstractFileLoader {
 public:
  explicit Lists(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::string GetTextFileContent(const std::string& path) const override {
    const auto it = files_.find(path);
    if (it == files_.end()) throw std::runtime_error("Failed to load " + path);
    return it->second;
  }
  std::string GetBinaryFileContent(const std::string& path) const override {
    return GetTextFileContent(path);
  }

 private:
  std::map<std::string, std::string> files_;
};

// Each cell costs one byte for its variant count (0 to 3) and two bytes per variant: the
// character, then a confidence of byte/255 in 0..1. A count byte of 4 yields a cell with no
// variants. Example: bytes 2, 10, 255, 3, 0 give a cell with 'A' at confidence 1.0 and '3' at 0.0.
vl::ocr::OcrString Reading(Bytes& in, size_t cells) {
  vl::ocr::OcrString s;
  for (size_t i = 0; i < cells; ++i) {
    vl::ocr::OcrCell cell;
    const int variants = in.Next() % 4;
    for (int v = 0; v < variants; ++v) {
      const uint8_t b = in.Next();
      const uint16_t code = static_cast<uint16_t>(kAlphabet[b % 37]);
      cell.variants.push_back({code, in.Next() / 255.0, 0.0});
    }
    s.push_back(cell);
  }
  return s;
}

// Only these two exact messages count as expected; the caller rethrows any other
// std::runtime_error.
bool Documented(const std::runtime_error& e) {
  const std::string what = e.what();
  return what == "Failed to execute Wrdgen algorithm" || what == "Cannot allocate RaxOcrCell";
}

// Aborts when a field's cell count changed or its confidence info grew by more than one entry. The
// difference is unsigned, so a shrink also aborts: 3 entries before and 2 after wrap to a huge
// value.
void Check(const vl::ocr::OcrField& before, const vl::ocr::OcrField& after) {
  if (after.GetOcrString().cells.size() != before.GetOcrString().cells.size()) std::abort();
  const size_t grown = after.GetConfidenceInfo().GetSize() - before.GetConfidenceInfo().GetSize();
  if (grown > 1) std::abort();
}

// One cell per character, each with a single variant at confidence 1.0, for fields that should
// read without doubt.
vl::ocr::OcrString Word(const char* text) {
  vl::ocr::OcrString s;
  for (const char* c = text; *c != 0; ++c)
    s.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{static_cast<uint16_t>(*c), 1.0, 0.0}));
  return s;
}

void RunListCorrectors(Bytes& in) {
  std::string list;
  // The list is 0..63 characters drawn from all 39, so '\r' and '\n' split it into several words,
  // or it stays empty.
  for (size_t n = in.Next() % 64; n > 0; --n)
    list += kAlphabet[in.Next() % (sizeof(kAlphabet) - 1)];
  // The keys carry the folder name "cfg". "more.txt" holds the list from its middle on, and is
  // empty when the list is.
  auto loader = std::make_shared<Lists>(
      std::map<std::string, std::string>{{"cfg/main.txt", list},
                                         {"cfg/rare.txt", "UTO\n"},
                                         {"cfg/more.txt", list.substr(list.size() / 2)}});
  const vl::utils::FilePath folder(loader, "cfg");

  // A byte modulo 40 minus 2 gives depths -2..37, so zero and negative depths are reached too;
  // byte 1 gives -1.
  const int depth = in.Next() % 40 - 2;
  const double weight = in.Next() / 255.0;
  // std::to_string prints the weight with six decimals, so byte 255 gives 1.000000.
  // use_additional_lists is written as 0 or 1.
  const std::string common = "\"wrdgen_depth\": " + std::to_string(depth) +
                             ", \"substitution_weight\": " + std::to_string(weight) +
                             ", \"rare_substitution_weight\": 0.5, \"main_list_path\": "
                             "\"main.txt\", \"rare_list_path\": \"rare.txt\", "
                             "\"use_additional_lists\": " +
                             std::to_string(in.Next() % 2) +
                             ", \"additional_lists\": {\"x\": \"more.txt\"}";
  vl::yajl::Document country_cfg, doccode_cfg, date_cfg;
  country_cfg.Parse("{\"type\": \"wrdgen_country\", \"settings\": {" + common +
                    ", \"data_field_name\": \"issuing_state\"}}");
  doccode_cfg.Parse("{\"type\": \"wrdgen_doccode\", \"settings\": {" + common + "}}");
  // One byte picks which date is corrected; its check-digit field takes the same name with "cd_"
  // in front.
  const bool birth = in.Next() % 2 == 0;
  const std::string date_name = birth ? "date_of_birth" : "date_of_expiry";
  date_cfg.Parse(
      "{\"type\": \"wrdgen_date\", \"settings\": {\"wrdgen_depth\": " + std::to_string(depth) +
      ", \"substitution_weight\": " + std::to_string(weight) + ", \"date_field_name\": \"" +
      date_name + "\", \"cd_field_name\": \"cd_" + date_name + "\", \"year_zero_delta\": 0}}");
  // The correctors are created before any field exists, and an exception thrown here is not caught
  // in this function.
  const std::unique_ptr<vl::ocr::Postprocessor> correctors[] = {
      vl::ocr::CreatePostprocessor(doccode_cfg.GetRoot(), folder),
      vl::ocr::CreatePostprocessor(country_cfg.GetRoot(), folder),
      vl::ocr::CreatePostprocessor(date_cfg.GetRoot(), folder),
  };

  static const char* const kTypes[] = {"MRP", "TD1", "VISARUS", "CNIS"};
  vl::ocr::OcrFieldCollection fields;
  // The remaining bytes build the fields in this fixed order: type, document code (0..3 cells,
  // possibly none), issuing state, date (5..7 cells), check digit (0..2 cells).
  fields.GetField("mrz_type").GetOcrString() = Word(kTypes[in.Next() % 4]);
  fields.GetField("document_code").GetOcrString() = Reading(in, in.Next() % 4);
  // One time in four the state is the exact word "IRN"; otherwise it is 2..4 random cells.
  if (in.Next() % 4 == 0)
    fields.GetField("issuing_state").GetOcrString() = Word("IRN");
  else
    fields.GetField("issuing_state").GetOcrString() = Reading(in, 2 + in.Next() % 3);
  fields.GetField(date_name).GetOcrString() = Reading(in, 5 + in.Next() % 3);
  fields.GetField("cd_" + date_name).GetOcrString() = Reading(in, in.Next() % 3);

  // The correctors run in turn on the same collection, so each one sees what the previous one
  // left.
  for (const auto& corrector : correctors) {
    // The snapshot is taken per corrector, so the check below measures both calls of this
    // corrector together.
    const vl::ocr::OcrFieldCollection before = fields;
    try {
      corrector->Postprocess(fields);
      // The second call takes the single field rather than the whole collection.
      corrector->Postprocess(fields.GetField("document_code"));
    } catch (const std::runtime_error& e) {
      if (!Documented(e)) throw;
    }
    // This runs even after a swallowed exception, so a failed call must still keep every cell
    // count and add at most one entry.
    for (const auto& f : before.GetFields()) Check(f.second, fields.GetField(f.first));
  }
}

// Swallows std::invalid_argument and std::runtime_error; any other exception leaves the fuzzer.
template <class Fn>
void Tolerate(Fn&& call) {
  try {
    call();
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
}

void RunPatternCorrectors(Bytes& in) {
  std::string sets;
  // Bytes up to the first zero, or to the end of input, become the raw JSON value of
  // "dictionary_sets", so the input writes part of the configuration itself.
  for (uint8_t b = in.Next(); b != 0; b = in.Next()) sets += static_cast<char>(b);
  const int depth = in.Next() % 40 - 2;
  const std::string common =
      "\"type_field_name\": \"mrz_type\", \"country_field_name\": "
      "\"issuing_state\", \"wrdgen_depth\": " +
      std::to_string(depth) + ", \"substitution_weight\": 0.5, \"rare_substitution_weight\": 0.1";
  std::vector<std::unique_ptr<vl::ocr::Postprocessor>> correctors;
  // There is no loader, since these configurations name no files.
  const vl::utils::FilePath nowhere(std::shared_ptr<vl::utils::AbstractFileLoader>(), "");
  // Bytes are drawn here in order: is_monosyllabic, then year_zero_delta as a signed byte, so 200
  // gives -56.
  const std::string configs[] = {
      "{\"type\": \"wrdgen_docnumber\", \"settings\": {\"data_field_name\": "
      "\"document_number\", \"cd_field_name\": \"cd_document_number\", " +
          common + ", \"dictionary_sets\": " + sets + "}}",
      "{\"type\": \"wrdgen_optdata\", \"settings\": {\"data_field_name\": "
      "\"optional_data1\", " +
          common + ", \"dictionary_sets\": " + sets + "}}",
      "{\"type\": \"wrdgen_name_cnis\", \"settings\": {\"data_field_name\": \"name\", "
      "\"is_monosyllabic\": " +
          std::string(in.Next() % 2 ? "true" : "false") +
          ", \"wrdgen_depth\": " + std::to_string(depth) + ", \"substitution_weight\": 0.5}}",
      "{\"type\": \"wrdgen_optdata_m3z\", \"settings\": {\"wrdgen_depth\": " +
          std::to_string(depth) +
          ", \"substitution_weight\": 0.5, \"rare_substitution_weight\": 0.1, "
          "\"last_series_digit_field_name\": \"last_digit_of_series\", "
          "\"issue_date_field_name\": \"date_of_issue\", \"department_code_field_name\": "
          "\"department_code\", \"cd_field_name\": \"cd_optional_data2\", "
          "\"year_zero_delta\": " +
          std::to_string(static_cast<int8_t>(in.Next())) + "}}",
  };
  // A configuration that fails to parse or to create is skipped, which leaves fewer correctors.
  for (const std::string& config : configs)
    Tolerate([&] {
      vl::yajl::Document document;
      document.Parse(config);
      correctors.push_back(vl::ocr::CreatePostprocessor(document.GetRoot(), nowhere));
    });

  static const char* const kTypes[] = {"TD1", "TD2", "MRP", "VISARUS", "CNIS", "M3Z"};
  static const char* const kCountries[] = {"UTO", "RUS", "FRA", "D<<"};
  vl::ocr::OcrFieldCollection fields;
  // One time in four no issuing state is set at all; otherwise it is one of four fixed words,
  // including "D<<".
  fields.GetField("mrz_type").GetOcrString() = Word(kTypes[in.Next() % 6]);
  if (in.Next() % 4 != 0)
    fields.GetField("issuing_state").GetOcrString() = Word(kCountries[in.Next() % 4]);
  // Lengths: document number 7..13, optional data 5..16 each, name 0..15. cd_optional_data2 is a
  // single cell that may lack variants.
  fields.GetField("document_number").GetOcrString() = Reading(in, 7 + in.Next() % 7);
  fields.GetField("cd_document_number").GetOcrString() = Reading(in, in.Next() % 3);
  fields.GetField("optional_data1").GetOcrString() = Reading(in, 5 + in.Next() % 12);
  fields.GetField("optional_data2").GetOcrString() = Reading(in, 5 + in.Next() % 12);
  fields.GetField("name").GetOcrString() = Reading(in, in.Next() % 16);
  fields.GetField("last_digit_of_series").GetOcrString() = Reading(in, 1 + in.Next() % 2);
  fields.GetField("date_of_issue").GetOcrString() = Reading(in, 5 + in.Next() % 2);
  fields.GetField("department_code").GetOcrString() = Reading(in, 5 + in.Next() % 2);
  fields.GetField("cd_optional_data2").GetOcrString() = Reading(in, 1);
  // Failures are tolerated here, and no invariant is checked on this branch.
  for (const auto& corrector : correctors) Tolerate([&] { corrector->Postprocess(fields); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  // An empty input reads 0 here and so takes the even branch.
  if (in.Next() % 2 == 0)
    RunListCorrectors(in);
  else
    RunPatternCorrectors(in);
  return 0;
}
