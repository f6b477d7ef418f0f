// The list and date correctors on readings built from the input: the first
// part of the input is a word list, the rest gives the settings and the
// cells of a document code, a country field and a date with its check digit,
// each cell with 0 to 3 variants. Only the documented failures may escape:
// "Failed to execute Wrdgen algorithm" and "Cannot allocate RaxOcrCell" (a
// cell without variants). Every call appends at most one verdict per field
// and never changes a field's number of cells.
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

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool Done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<\r\n";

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

bool Documented(const std::runtime_error& e) {
  const std::string what = e.what();
  return what == "Failed to execute Wrdgen algorithm" || what == "Cannot allocate RaxOcrCell";
}

void Check(const vl::ocr::OcrField& before, const vl::ocr::OcrField& after) {
  if (after.GetOcrString().cells.size() != before.GetOcrString().cells.size()) std::abort();
  const size_t grown = after.GetConfidenceInfo().GetSize() - before.GetConfidenceInfo().GetSize();
  if (grown > 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  std::string list;
  for (size_t n = in.Next() % 64; n > 0; --n)
    list += kAlphabet[in.Next() % (sizeof(kAlphabet) - 1)];
  auto loader = std::make_shared<Lists>(
      std::map<std::string, std::string>{{"cfg/main.txt", list},
                                         {"cfg/rare.txt", "UTO\n"},
                                         {"cfg/more.txt", list.substr(list.size() / 2)}});
  const vl::utils::FilePath folder(loader, "cfg");

  const int depth = in.Next() % 40 - 2;
  const double weight = in.Next() / 255.0;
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
  const bool birth = in.Next() % 2 == 0;
  const std::string date_name = birth ? "date_of_birth" : "date_of_expiry";
  date_cfg.Parse(
      "{\"type\": \"wrdgen_date\", \"settings\": {\"wrdgen_depth\": " + std::to_string(depth) +
      ", \"substitution_weight\": " + std::to_string(weight) + ", \"date_field_name\": \"" +
      date_name + "\", \"cd_field_name\": \"cd_" + date_name + "\", \"year_zero_delta\": 0}}");
  const std::unique_ptr<vl::ocr::Postprocessor> correctors[] = {
      vl::ocr::CreatePostprocessor(doccode_cfg.GetRoot(), folder),
      vl::ocr::CreatePostprocessor(country_cfg.GetRoot(), folder),
      vl::ocr::CreatePostprocessor(date_cfg.GetRoot(), folder),
  };

  static const char* const kTypes[] = {"MRP", "TD1", "VISARUS", "CNIS"};
  vl::ocr::OcrFieldCollection fields;
  vl::ocr::OcrString type;
  for (const char c : std::string(kTypes[in.Next() % 4]))
    type.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{static_cast<uint16_t>(c), 1.0, 0.0}));
  fields.GetField("mrz_type").GetOcrString() = type;
  fields.GetField("document_code").GetOcrString() = Reading(in, in.Next() % 4);
  if (in.Next() % 4 == 0) {
    vl::ocr::OcrString irn;
    for (const char c : std::string("IRN"))
      irn.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{static_cast<uint16_t>(c), 1.0, 0.0}));
    fields.GetField("issuing_state").GetOcrString() = irn;
  } else {
    fields.GetField("issuing_state").GetOcrString() = Reading(in, 2 + in.Next() % 3);
  }
  fields.GetField(date_name).GetOcrString() = Reading(in, 5 + in.Next() % 3);
  fields.GetField("cd_" + date_name).GetOcrString() = Reading(in, in.Next() % 3);

  for (const auto& corrector : correctors) {
    const vl::ocr::OcrFieldCollection before = fields;
    try {
      corrector->Postprocess(fields);
      corrector->Postprocess(fields.GetField("document_code"));
    } catch (const std::runtime_error& e) {
      if (!Documented(e)) throw;
    }
    for (const auto& f : before.GetFields()) Check(f.second, fields.GetField(f.first));
  }
  return 0;
}
