// Recognised lines built from the input: typing them with every type
// enabled must either leave them untouched ("NOT_MRZ") or cut them so that
// splitting into fields and rebuilding gives the cut lines back, flag bytes
// included. Any exception is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mrz/mrz_decomposition.h"
#include "mrz/mrz_session_settings.h"
#include "mrz/mrz_type_scorer.h"
#include "ocr/ocr_types.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next byte, 0 once the input is used up.
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Mostly MRZ characters, now and then anything.
uint16_t Code(uint8_t b) {
  static const char kMrz[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
  if (b < 0xF0) return static_cast<uint16_t>(kMrz[b % (sizeof(kMrz) - 1)]);
  return static_cast<uint16_t>(b * 257u);
}

bool Same(const vl::ocr::OcrString& a, const vl::ocr::OcrString& b) {
  if (a.cells.size() != b.cells.size() || a.flags != b.flags || a.attributes != b.attributes)
    return false;
  for (size_t i = 0; i < a.cells.size(); ++i) {
    const vl::ocr::OcrCell& x = a.cells[i];
    const vl::ocr::OcrCell& y = b.cells[i];
    if (!(x.rect == y.rect) || x.variants.size() != y.variants.size()) return false;
    for (size_t j = 0; j < x.variants.size(); ++j)
      if (x.variants[j].code != y.variants[j].code ||
          x.variants[j].confidence != y.variants[j].confidence)
        return false;
  }
  return true;
}

MrzSessionSettings AllTypes() {
  MrzSessionSettings s;
  for (auto set : {&MrzSessionSettings::SetMrpEnabled, &MrzSessionSettings::SetTd1Enabled,
                   &MrzSessionSettings::SetTd2Enabled, &MrzSessionSettings::SetMrvaEnabled,
                   &MrzSessionSettings::SetMrvbEnabled, &MrzSessionSettings::SetMrvrusEnabled,
                   &MrzSessionSettings::SetCnisEnabled, &MrzSessionSettings::SetM3zEnabled})
    (s.*set)(true);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  std::vector<vl::ocr::OcrString> lines(in.Next() % 4);
  for (vl::ocr::OcrString& line : lines) {
    const size_t length = 28 + in.Next() % 20;  // 28..47: around every standard length
    for (size_t p = 0; p < length; ++p) {
      vl::ocr::OcrCell cell;
      cell.rect.x = static_cast<int>(p);
      const int variants = in.Next() % 4;
      for (int v = 0; v < variants; ++v) {
        const uint16_t code = Code(in.Next());
        cell.variants.push_back({code, in.Next() / 255.0, 0.0});
      }
      line.push_back(cell);
      line.flags.back() = in.Next() & 3;
    }
  }

  static const zorvekmrz::MrzTypeScorer scorer;
  static const MrzSessionSettings settings = AllTypes();
  const std::vector<vl::ocr::OcrString> before = lines;
  const std::map<std::string, double> result = scorer.ScoreMrzTypes(lines, settings);
  if (result.empty()) std::abort();
  if (result.count("NOT_MRZ") != 0) {
    if (result.size() != 1 || lines.size() != before.size()) std::abort();
    for (size_t i = 0; i < lines.size(); ++i)
      if (!Same(lines[i], before[i])) std::abort();
    return 0;
  }

  // The reported type with the highest probability.
  std::string type = result.begin()->first;
  for (const auto& r : result)
    if (r.second > result.at(type)) type = r.first;
  vl::ocr::OcrFieldCollection fields;
  zorvekmrz::DecomposeMrzLines(fields, lines, type);
  std::vector<vl::ocr::OcrString> rebuilt;
  zorvekmrz::ComposeMrzLines(rebuilt, fields, type);
  if (rebuilt.size() != lines.size()) std::abort();
  for (size_t i = 0; i < lines.size(); ++i)
    if (!Same(rebuilt[i], lines[i])) std::abort();
  return 0;
}
