// Fixtures of the MRZ tests: lines built from text, the ICAO specimen zones,
// session settings with chosen types enabled, and a strict comparison of
// recognised strings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_path.h"
#include "foundation/yajl_node.h"
#include "mrz/mrz_session_settings.h"
#include "ocr/ocr_types.h"

namespace mrz_test {

using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;

// A cell of (code, confidence) variants in the given order.
inline OcrCell Cell(const std::vector<std::pair<char, double>>& variants,
                    vl::rect2<int> rect = vl::rect2<int>()) {
  OcrCell cell;
  cell.rect = rect;
  for (const auto& v : variants)
    cell.variants.push_back(OcrCellVariant{static_cast<uint16_t>(v.first), v.second, 0.0});
  return cell;
}

// One cell per character, each with the single variant (c, confidence).
inline OcrString Line(const std::string& text, double confidence = 1.0) {
  OcrString line;
  for (const char c : text) line.push_back(Cell({{c, confidence}}));
  return line;
}

inline OcrString String(const std::vector<OcrCell>& cells) {
  OcrString s;
  for (const OcrCell& c : cells) s.push_back(c);
  return s;
}

inline std::vector<OcrString> Lines(const std::vector<std::string>& texts) {
  std::vector<OcrString> lines;
  for (const std::string& t : texts) lines.push_back(Line(t));
  return lines;
}

// The text of the best variants.
inline std::string Text(const OcrString& s) { return s.ToUtf8(); }

// The text padded with '<' to the length.
inline std::string Filled(std::string text, size_t length) {
  text.resize(length, '<');
  return text;
}

// ICAO Doc 9303 specimens.
const std::vector<std::string> kTd3 = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                                       "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};
const std::vector<std::string> kTd1 = {"I<UTOD231458907<<<<<<<<<<<<<<<",
                                       "7408122F1204159UTO<<<<<<<<<<<6",
                                       "ERIKSSON<<ANNA<MARIA<<<<<<<<<<"};
const std::vector<std::string> kTd2 = {"I<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<",
                                       "D231458907UTO7408122F1204159<<<<<<<6"};
const std::vector<std::string> kMrva = {Filled("V<UTOERIKSSON<<ANNA<MARIA", 44),
                                        "L8988901C4XXX4009078F96121096ZE184226B<<<<<<"};
const std::vector<std::string> kMrvb = {Filled("V<UTOERIKSSON<<ANNA<MARIA", 36),
                                        "L8988901C4XXX4009078F9612109<<<<<<<<"};

const std::vector<std::string> kAllTypes = {"CNIS", "M3Z", "MRP", "MRVA",
                                            "MRVB", "TD1", "TD2", "VISARUS"};

// Settings with exactly the named types enabled.
inline MrzSessionSettings Enabled(const std::set<std::string>& types) {
  MrzSessionSettings s;
  s.SetMrpEnabled(types.count("MRP") != 0);
  s.SetTd1Enabled(types.count("TD1") != 0);
  s.SetTd2Enabled(types.count("TD2") != 0);
  s.SetMrvaEnabled(types.count("MRVA") != 0);
  s.SetMrvbEnabled(types.count("MRVB") != 0);
  s.SetMrvrusEnabled(types.count("VISARUS") != 0);
  s.SetCnisEnabled(types.count("CNIS") != 0);
  s.SetM3zEnabled(types.count("M3Z") != 0);
  return s;
}

inline MrzSessionSettings AllEnabled() {
  return Enabled(std::set<std::string>(kAllTypes.begin(), kAllTypes.end()));
}

// Cells (rectangle, every variant with all three numbers), flag bytes and
// attributes equal.
inline void ExpectSameString(const OcrString& a, const OcrString& b) {
  ASSERT_EQ(a.cells.size(), b.cells.size());
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.attributes, b.attributes);
  for (size_t i = 0; i < a.cells.size(); ++i) {
    SCOPED_TRACE("cell " + std::to_string(i));
    EXPECT_EQ(a.cells[i].rect, b.cells[i].rect);
    ASSERT_EQ(a.cells[i].variants.size(), b.cells[i].variants.size());
    for (size_t j = 0; j < a.cells[i].variants.size(); ++j) {
      EXPECT_EQ(a.cells[i].variants[j].code, b.cells[i].variants[j].code);
      EXPECT_EQ(a.cells[i].variants[j].confidence, b.cells[i].variants[j].confidence);
      EXPECT_EQ(a.cells[i].variants[j].prefinal, b.cells[i].variants[j].prefinal);
    }
  }
}

// A field whose history holds one entry of confidence c.
inline vl::ocr::OcrField Field(const OcrString& text, double c = 0.8) {
  return vl::ocr::OcrField(
      text, vl::ocr::ConfidenceInfo(vl::ocr::ConfidenceEntry("decomposer", "default", c, c)));
}

// The last verdict a corrector appended.
inline void ExpectLastEntry(const vl::ocr::OcrField& field, const std::string& type, double value,
                            double confidence) {
  const vl::ocr::ConfidenceEntry& e = field.GetConfidenceInfo().GetLastEntry();
  EXPECT_EQ(e.family, "Postprocessor");
  EXPECT_EQ(e.type, type);
  EXPECT_DOUBLE_EQ(e.value, value);
  EXPECT_DOUBLE_EQ(e.confidence, confidence);
}

// The ICAO check digit straight from its definition, for building fixtures.
inline char Icao(const std::string& text) {
  const int weights[3] = {7, 3, 1};
  int sum = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 0;
    sum += value * weights[i % 3];
  }
  return static_cast<char>('0' + sum % 10);
}

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes the bytes as they are (no line-end translation), making the
  // folders the name holds.
  void Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }
  // The folder through the file-system loader.
  vl::utils::FilePath Path() const {
    return vl::utils::FilePath(std::make_shared<vl::utils::FileLoader>(), path_);
  }

 private:
  std::string path_;
};

// A parsed JSON text kept alive with its root.
struct Json {
  explicit Json(const std::string& text) { document.Parse(text); }
  vl::yajl::Node Root() const { return document.GetRoot(); }
  vl::yajl::Document document;
};

// The message of whatever `call` throws as E; "(no error)" when it returns.
template <class E, class Fn>
std::string ErrorOf(Fn&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace mrz_test
