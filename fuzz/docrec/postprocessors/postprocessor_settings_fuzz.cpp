// Creates a field post-processor of the document recogniser from settings
// given by the input, through the registry, with an in-memory folder for the
// files that settings name, and runs what it creates.
//
// Input: byte 0 picks the type (modulo the list below); the bytes after it,
// up to the first zero byte, are the "settings" JSON text; the bytes after
// that build a text: per cell a variant count (0 to 3, so cells without
// variants occur) and per variant a code and a confidence, codes mostly
// among the characters the post-processors look for.
//
// Nested post-processors and licence-plate patterns come from the settings
// text itself. When creation succeeds, the string form runs on a fixed text whose cells
// hold two variants each and on the built text, the text-only form on the
// built text, and the collection form on fields named as the seeds' aliases
// name them. Only configuration and data errors may escape:
// std::invalid_argument, std::out_of_range, std::runtime_error, and the
// text layer's utf8::exception for settings that are no valid UTF-16.
#include <utf8cpp/utf8.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/yajl_node.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;

const char* const kTypes[] = {
    "date",
    "drvlic_date",
    "drvlic_name",
    "drvlicrus_number",
    "gbr_drivelic_bplace_and_bdate",
    "licence_plate",
    "mykad_number",
    "rus_passport_biometric_authority",
    "rus_passport_biometric_birth_place",
    "rus_passport_biometric_gender",
    "rus_passport_biometric_number",
    "rus_passport_biometric_surname",
    "snils_number",
    "vin",
};

// Files that drvlic_name settings may name.
vl::utils::FilePath Folder() {
  return zv_test::Files({{"cfg/dummy.json", R"({"type": "dummy"})"},
                         {"cfg/date.json", R"({"type": "date", "settings": {}})"},
                         {"cfg/name.json",
                          R"({"type": "drvlic_name", "settings": {"name_postprocessor":
                              "dummy.json", "patronymic_postprocessor": "date.json",
                              "field_name": "f", "name_field_alias": "a",
                              "patronymic_field_alias": "b"}})"}},
                        "cfg");
}

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return pos_ < size_; }
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

uint16_t Code(uint8_t b) {
  // Digits, separators, the letters the rules name (Latin, Cyrillic series
  // letters, look-alikes) and the digit impostors '/' and ':'.
  static const uint16_t kCodes[] = {
      '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ' ', '.', '-', '/', ':',
      'A', 'D', 'F', 'H', 'I', 'M', 'O', 'P', 'Q', 'Z', 0x041E, 0x0410, 0x0412,
      0x0415, 0x041A, 0x041C, 0x0416, 0x0420, 0x0423, 0x0422, 0x041B, 0x0425};
  const size_t n = sizeof(kCodes) / sizeof(kCodes[0]);
  if (b < 0xF0) return kCodes[b % n];
  return static_cast<uint16_t>(b * 257u);
}

OcrString BuiltText(Bytes& in) {
  OcrString text;
  while (in.More() && text.cells.size() < 64) {
    OcrCell cell;
    const int variants = in.Next() % 4;
    for (int v = 0; v < variants; ++v) {
      const uint16_t code = Code(in.Next());
      cell.variants.push_back(OcrCellVariant{code, in.Next() / 255.0, 0.0});
    }
    text.push_back(cell);
  }
  return text;
}

OcrString TwoVariantText() {
  const std::u16string a = u"12.03.1985 АВ 7";
  const std::u16string b = u"17-08-1935 ОВ Р";
  OcrString text;
  for (size_t i = 0; i < a.size(); ++i)
    text.push_back(OcrCell(vl::rect2<int>(1, 1, 4, 8),
                           {OcrCellVariant{static_cast<uint16_t>(a[i]), 0.7, 0.0},
                            OcrCellVariant{static_cast<uint16_t>(b[i]), 0.3, 0.0}}));
  text.attributes = OcrString::accepted;
  return text;
}

void Run(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  size_t end = 1;
  while (end < size && data[end] != 0) ++end;
  const std::string settings(reinterpret_cast<const char*>(data + 1), end - 1);
  Bytes rest(data + end, size - end);

  std::unique_ptr<vl::ocr::Postprocessor> made;
  {
    vl::yajl::Document document;
    document.Parse("{\"type\": \"" + type + "\", \"settings\": " +
                   (settings.empty() ? std::string("{}") : settings) + "}");
    made = vl::ocr::CreatePostprocessor(document.GetRoot(), Folder());
  }

  OcrString fixed = TwoVariantText();
  ConfidenceInfo info;
  made->Postprocess(fixed, info);

  const OcrString built = BuiltText(rest);
  OcrString text = built;
  ConfidenceInfo text_info;
  made->Postprocess(text, text_info);
  OcrString bare = built;
  made->Postprocess(bare);

  OcrFieldCollection fields;
  for (const char* name : {"f", "a", "b", "mrz", "field_name"})
    fields.GetField(name) = vl::ocr::OcrField(built, ConfidenceInfo());
  made->Postprocess(fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Run(data, size);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  } catch (const std::runtime_error&) {
  } catch (const utf8::exception&) {
  }
  return 0;
}
