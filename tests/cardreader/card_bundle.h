// A complete card reader configuration built in code for the tests (and
// the card adapter's tests): "card_config.json", the selector file, tiny
// models, three highlighter models, a refinder configuration for a card's
// aspect, segmentator files naming the test pitch segmentator and two
// one-word dictionaries. Available as a name -> bytes map, an in-memory
// folder, a zip archive and a folder on disk.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "charrec/highlight.pb.h"
#include "tests/cardreader/card_renderer.h"
#include "tests/cardreader/pitch_segmentator.h"
#include "tests/cardreader/template_models.h"
#include "tests/support/memory_files.h"
#include "tests/support/zip_bundle.h"

namespace card_test {

// The fonts and zones of the bundle's one form, on an 856 x 540 card.
const GlyphFont kBundleLarge{20, 30, 0.1};
const GlyphFont kBundleSmall{20, 34, 0.1};
constexpr int kNumberZone[4] = {60, 250, 440, 30};
constexpr int kSmallZone[4] = {60, 330, 400, 110};

// The three lines the bundle's form reads, placed in its zones: the number
// in the large font, the expiry and the name below it in the small one.
inline std::vector<TextItem> CardLines(const std::string& number, const std::string& expiry,
                                       const std::string& name) {
  TextItem n;
  n.text = number;
  n.x = kNumberZone[0];
  n.y = kNumberZone[1];
  n.font = kBundleLarge;
  TextItem e;
  e.text = expiry;
  e.x = kSmallZone[0];
  e.y = kSmallZone[1] + 4;
  e.font = kBundleSmall;
  TextItem h = e;
  h.text = name;
  h.y = kSmallZone[1] + 38;
  return {n, e, h};
}

inline std::string GoodCardConfig() {
  return R"({
  "highlight_settings": {"number": "hl_number.pb", "expdate": "hl_expdate.pb", "name": "hl_name.pb"},
  "dictionaries": {"name_dict": "names.dic", "surname_dict": "surnames.dic"},
  "refinder_config": "refinder.json",
  "acceptance_required": {"number": true, "expdate": false, "name": false},
  "selector_config": "selector.json",
  "geometry": {"card_width": 856, "card_height": 540, "cardscale_param": 1.0},
  "forms": {
    "indent": {
      "field_positions": {"number": [60, 250, 440, 30], "small_text": [60, 330, 400, 110]},
      "fonts": {"large": {"width": 20, "height": 30, "ver_gap": 0.1},
                "small": {"width": 20, "height": 34, "ver_gap": 0.1}},
      "recognizers": {"number": "number.pb", "expiry": "expiry.pb", "name": "name.pb"}
    }
  },
  "segmentators": {"number_line_segmentator": "seg_number.json",
                   "expdate_line_segmentator": "seg_expdate.json",
                   "name_line_segmentator": "seg_name.json"}
})";
}

inline std::string HighlightModel(double threshold) {
  pb::Highlight h;
  h.add_kinds(pb::BEST_PROBABILITY);
  h.add_exponents(1.0);
  h.add_coefficients(1.0);
  h.set_bias(0.0);
  h.set_threshold(threshold);
  return h.SerializeAsString();
}

// Every file of the bundle but "card_config.json", by name.
inline std::map<std::string, std::string> BundleFiles() {
  const std::string segmentator = R"({"type": "card_test_pitch", "settings": {"pitch": 20}})";
  return {
      {"selector.json", R"({"reg_zone": [60, 450, 400, 40], "reg_font": [34, 20, 0.1], )"
                        R"("indemb_selector": "kind.pb", "type_selector": "type.pb"})"},
      {"type.pb", ConstantModel("012345", {0.01f, 0.01f, 0.01f, 0.01f, 0.95f, 0.01f})},
      {"kind.pb", ConstantModel("ab", {0.5f, 0.5f})},
      {"number.pb", GlyphModel("0123456789 ", kBundleLarge, false)},
      {"expiry.pb", GlyphModel("0123456789/- ", kBundleSmall, false)},
      {"name.pb", GlyphModel("ABCDEIKLMNOPRSTV .-", kBundleSmall, false)},
      {"hl_number.pb", HighlightModel(0.5)},
      {"hl_expdate.pb", HighlightModel(0.5)},
      {"hl_name.pb", HighlightModel(0.5)},
      // One contour whose pins are the picture's quadrants, cards of 856:540.
      {"refinder.json", R"({
    "general": {"variants_per_form": 4, "variants_per_result": 4, "scaled_image_width": 320,
                "details": "", "forms": [{"form_type": "contour", "pins": [
                  [0, 0, 0.5, 0.5], [0.5, 0, 0.5, 0.5], [0.5, 0.5, 0.5, 0.5], [0, 0.5, 0.5, 0.5]]}]},
    "line_detection": {"gradient_threshold": 10, "vehicle": false, "use_components": false,
                       "lines_count": 3},
    "selector": {"angle_threshold": 0, "corner_threshold": 0, "ratio_threshold": 0.2,
                 "focal_length": 1.0, "expected_size": [[856, 540]]}})"},
      {"seg_number.json", segmentator},
      {"seg_expdate.json", segmentator},
      {"seg_name.json", segmentator},
      {"names.dic", "L:#2JOHN5##"},
      {"surnames.dic", "L:#2SMITH7##"},
  };
}

// The bundle under `folder` ("" for the root), with the given
// "card_config.json" and any file replaced by `changes`.
inline std::map<std::string, std::string> Bundle(
    const std::string& folder, const std::string& config = GoodCardConfig(),
    const std::map<std::string, std::string>& changes = {}) {
  std::map<std::string, std::string> files = BundleFiles();
  files["card_config.json"] = config;
  for (const auto& change : changes) files[change.first] = change.second;
  std::map<std::string, std::string> out;
  for (const auto& f : files) out[folder.empty() ? f.first : folder + "/" + f.first] = f.second;
  return out;
}

// An in-memory bundle in "card/"; `path` names its "card_config.json".
struct MemoryBundle {
  explicit MemoryBundle(const std::string& config = GoodCardConfig(),
                        const std::map<std::string, std::string>& changes = {})
      : folder(Bundle("card", config, changes), "card"),
        path(vl::utils::JoinFilePath(folder.path, "card_config.json")) {}
  zv_test::MemoryFolder folder;
  vl::utils::FilePath path;
};

inline std::string ZipBundle(const std::string& config = GoodCardConfig()) {
  return zv_test::BuildZip(Bundle("", config));
}

// A fresh folder under the system's temporary folder holding `files`;
// removed (files first) when the object goes.
class DiskFolder {
 public:
  explicit DiskFolder(const std::map<std::string, std::string>& files) {
    std::string pattern = "/tmp/card_bundle_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    for (const auto& f : files) {
      std::ofstream out(path_ + "/" + f.first, std::ios::binary);
      out << f.second;
      names_.push_back(f.first);
    }
  }
  ~DiskFolder() {
    for (const std::string& n : names_) std::remove((path_ + "/" + n).c_str());
    std::remove(path_.c_str());
  }
  DiskFolder(const DiskFolder&) = delete;
  DiskFolder& operator=(const DiskFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> names_;
};

}  // namespace card_test
