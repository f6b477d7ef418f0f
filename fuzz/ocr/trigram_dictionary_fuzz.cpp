// Reads arbitrary bytes as a trigram dictionary file and, when the
// post-processor accepts them, re-weighs a fixed five-letter string with IE
// and IO in it. A refused file is an expected outcome; anything else thrown,
// or a result cell holding a code twice, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <utf8cpp/utf8.h>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "ocr/postprocessor.h"
#include "tests/support/memory_files.h"

namespace {

vl::ocr::OcrCell Cell(std::initializer_list<std::pair<uint16_t, double>> variants) {
  vl::ocr::OcrCell cell;
  for (const auto& v : variants) cell.variants.push_back({v.first, v.second, 0.0});
  return cell;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vl::yajl::Document* settings = [] {
    auto* d = new vl::yajl::Document;
    d->Parse(R"({"type": "trigram", "settings": {"dictionary_path": "t.pb",
                 "postptocessing_weight": 0.6}})");
    return d;
  }();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const vl::utils::FilePath base(std::make_shared<zv_test::SameTextLoader>(std::move(bytes)), "d");
  std::unique_ptr<vl::ocr::Postprocessor> trigram;
  try {
    trigram = vl::ocr::CreatePostprocessor(settings->GetRoot(), base);
  } catch (const std::runtime_error&) {
    return 0;  // refused
  } catch (const utf8::exception&) {
    return 0;  // an alphabet that is not UTF-8
  }
  vl::ocr::OcrString s;
  s.push_back(Cell({{0x0415, 0.6}, {0x0401, 0.2}, {0x041A, 0.2}}));
  s.push_back(Cell({{0x0401, 0.7}, {0x0415, 0.3}}));
  s.push_back(Cell({{'a', 0.5}, {0x0415, 0.4}, {'b', 0.1}}));
  s.push_back(Cell({{0x0401, 0.5}, {0x0401, 0.1}, {0x0415, 0.4}}));
  s.push_back(Cell({{'c', 1.0}}));
  trigram->Postprocess(s);
  if (s.cells.size() != 5 || s.flags.size() != 5) abort();
  for (const vl::ocr::OcrCell& cell : s.cells) {
    std::set<uint16_t> codes;
    for (const vl::ocr::OcrCellVariant& v : cell.variants)
      if (!codes.insert(v.code).second) abort();
  }
  return 0;
}
