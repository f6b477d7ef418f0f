// Builds a name field from the input and runs the name post-processor on it,
// then an alphabet post-processor configured from the rest of the input on
// the name and the parts it produced.
//
// Input: byte 0 picks the issuing state (IND, UTO, an empty one, none) and
// the type (MRP or M3Z); byte 1 the number of cells (0 to 44); per cell one
// byte for its number of variants (0 to 3) and two per variant (a character
// from A-Z, 0-9 and '<', and a confidence). What follows is the alphabet's
// "settings" JSON.
//
// Only configuration errors may be thrown, and only while configuring (the
// node's and the class's own, and the UTF-8 decoder's for malformed texts,
// which the JSON parser lets through); the name field keeps its length and
// the parts never hold more cells than it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <utf8cpp/utf8.h>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "mrz/mrz_field_postprocessors.h"
#include "ocr/postprocessor.h"

namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<";
constexpr size_t kAlphabetSize = sizeof(kAlphabet) - 1;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Rest() const {
    return at_ < size_ ? std::string(reinterpret_cast<const char*>(data_ + at_), size_ - at_)
                       : std::string();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

OcrString Text(const char* ascii) {
  OcrString s;
  for (const char* c = ascii; *c != '\0'; ++c)
    s.push_back(OcrCell(OcrCellVariant{static_cast<uint16_t>(*c), 1.0, 0.0}));
  return s;
}

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t choice = in.Byte();
  const size_t cells = in.Byte() % 45;
  OcrString name;
  for (size_t i = 0; i < cells; ++i) {
    OcrCell cell;
    const int variants = in.Byte() % 4;
    for (int k = 0; k < variants; ++k) {
      const uint16_t code = static_cast<uint8_t>(kAlphabet[in.Byte() % kAlphabetSize]);
      cell.variants.push_back(OcrCellVariant{code, in.Byte() / 255.0, k * 0.5});
    }
    name.push_back(cell);
  }

  OcrFieldCollection fields;
  fields.GetField("name").text = name;
  fields.GetField("mrz_type").text = Text((choice & 4) != 0 ? "M3Z" : "MRP");
  switch (choice & 3) {
    case 0: fields.GetField("issuing_state").text = Text("IND"); break;
    case 1: fields.GetField("issuing_state").text = Text("UTO"); break;
    case 2: fields.GetField("issuing_state").text = OcrString(); break;
    default: break;
  }

  zorvekmrz::NamePostprocessor prototype;
  vl::yajl::Document settings;
  settings.Parse(R"({"data_field_name": "name"})");
  const vl::utils::FilePath nowhere(nullptr, "");
  const auto name_pp = prototype.Create(settings.GetRoot(), nowhere);
  name_pp->Postprocess(fields);

  const size_t n = fields.GetField("name").text.cells.size();
  Check(n == cells);
  if (fields.HasField("first_name")) {
    Check(fields.HasField("second_name") && fields.HasField("formatted_first_name") &&
          fields.HasField("formatted_second_name"));
    Check(fields.GetField("first_name").text.cells.size() +
              fields.GetField("second_name").text.cells.size() <=
          n);
  }

  std::unique_ptr<vl::ocr::Postprocessor> alphabet;
  try {
    vl::yajl::Document alphabet_settings;
    alphabet_settings.Parse(in.Rest());
    alphabet = vl::ocr::PostprocessorRegistry::Instance().at("new_alphabet")->Create(
        alphabet_settings.GetRoot(), nowhere);
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  } catch (const utf8::exception&) {
    return 0;
  }
  alphabet->Postprocess(fields);
  for (const auto& named : fields.GetFields()) {
    const double value = named.second.info.GetLastEntry().value;
    Check(!(value > 1.0));
  }
  return 0;
}
