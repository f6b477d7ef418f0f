// Takes the input as the "settings" of a passport post-processor and creates
// both kinds from it, the issuing-authority one and the birthplace one, with
// small fixed dictionaries in memory; each that configures corrects fixed
// readings (sure and doubtful cells, a cell without variants, codes of
// several lengths). Refused settings and the documented run-time errors are
// expected outcomes; any other exception, a crash, a hang or a sanitizer
// report is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/text_encoding.h"
#include "foundation/yajl_node.h"
#include "ocr/ocr_dictionary.h"
#include "ocr/ocr_types.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;

std::string DictionaryText(const std::vector<std::string>& words) {
  vl::ocr::OcrDictionary dictionary;
  dictionary.BuildFromWordList(words, L":#^");
  const std::wstring& text = dictionary.Text();
  return Utf16ToUtf8(std::vector<uint16_t>(text.begin(), text.end()));
}

const zv_test::MemoryFolder& Folder() {
  static const zv_test::MemoryFolder folder(
      {{"cfg/cities.txt", DictionaryText({"МОСКВА", "ВЕЛИКИЕ", "ВЕЛИКИЕ ЛУКИ", "УФА"})},
       {"cfg/areas.txt", DictionaryText({"ТВЕРСКОЙ", "ЮГ", "ЮЖНЫЙ БУТОВО"})},
       {"cfg/broken.txt", "G:#"}},
      "cfg");
  return folder;
}

// A string of the UTF-8 text, every cell sure except those marked '@',
// which read 0 or О with little between them.
OcrString Reading(const std::string& utf8) {
  OcrString s;
  for (uint16_t code : Utf8ToUtf16(utf8)) {
    if (code == '@')
      s.push_back(OcrCell(vl::rect2<int>(), {{'0', 0.55, 0.0}, {0x041E, 0.45, 0.0}}));
    else
      s.push_back(OcrCell(OcrCellVariant{code, 0.9, 0.0}));
  }
  return s;
}

std::vector<OcrString> Readings() {
  std::vector<OcrString> readings = {
      Reading(""),
      Reading("Г.М@СКВА Р-Н ТВЕРСК@И Д.5"),
      Reading("ГОРОДМОСКВА ЮЖНЫИ БУТОВО 0БЛАСТИ"),
      Reading("ОТДЕЛОМ УФМС Р@ССИИ ПО Г.МОСКВЕ"),
      Reading("1 ОВД Н 12 С.3ЕЛЕНОЕ"),
  };
  OcrString holed = Reading("Г. МО СКВА ЮГ");
  holed.cells[4].variants.clear();
  readings.push_back(holed);
  return readings;
}

void Authority(const vl::yajl::Node& node, const std::vector<OcrString>& readings) {
  std::unique_ptr<vl::ocr::Postprocessor> pp;
  try {
    pp = vl::ocr::PostprocessorRegistry::Instance().at("psp_authority")->Create(node, Folder().path);
  } catch (const std::exception&) {
    return;  // refused settings
  }
  const std::vector<std::string> codes = {"770-015", "77@015", "123456", "12345", ""};
  for (const OcrString& authority : readings) {
    for (const std::string& code : codes) {
      vl::ocr::OcrFieldCollection fields;
      fields.GetField("authority").text = authority;
      fields.GetField("authority_code").text = Reading(code);
      try {
        pp->Postprocess(fields);
      } catch (const std::runtime_error&) {
        // not enabled
      }
    }
  }
}

void BirthPlace(const vl::yajl::Node& node, const std::vector<OcrString>& readings) {
  std::unique_ptr<vl::ocr::Postprocessor> pp;
  try {
    pp = vl::ocr::PostprocessorRegistry::Instance().at("psp_birthplace")->Create(node, Folder().path);
  } catch (const std::exception&) {
    return;  // refused settings or a dictionary that does not load
  }
  for (const OcrString& reading : readings) {
    OcrString s = reading;
    vl::ocr::ConfidenceInfo info;
    try {
      pp->Postprocess(s, info);
    } catch (const std::runtime_error&) {
      // a stage whose dictionary search refuses its settings
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vl::yajl::Document doc;
  try {
    doc.Parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  static const std::vector<OcrString> readings = Readings();
  Authority(doc.GetRoot(), readings);
  BirthPlace(doc.GetRoot(), readings);
  return 0;
}
