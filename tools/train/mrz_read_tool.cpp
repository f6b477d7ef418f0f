// Reads pictures through the MRZ engine with a bundle's engine archive, as
// the program does (every MRZ type of the bundle, the zone finder on, the
// whole upright picture as region), and prints what it read. The accuracy
// runs of tools/train/ and the tuning of the bundle's zone geometry use it.
//
//   zv_mrz_read_tool [-v] [--types <list>] <mrzcore.zip> <picture>...
//       one line per picture: name, the segmented cells per line, the
//       document type ('+' accepted, '-' not) and the MRZ lines separated
//       by spaces, or "rejected: <reason>" / "no result", then the
//       milliseconds Process took on the clock and in processor time (all
//       threads; pin the tool to one core to read it as one core's time),
//       tab-separated. -v: each result preceded
//       by its fields' confidences ('*': accepted). --types: a comma list
//       of td3, td1, td2, mrva, mrvb, cnis, or "all" for every one of them
//       the bundle supports (default td3,td1,td2, as the program).
//       --cells: each result preceded by the cells of its lines read
//       below 0.99, with their readings of 0.005 and more (the best
//       always), best first.
//   zv_mrz_read_tool --detect <adetector.json> <picture>...
//       the zones the anywhere detector finds (x y width height angle)
//   zv_mrz_read_tool --harvest <cells.bin> [--agree F] [--shifts]
//                    [--slice K/N] <mrzcore.zip> <manifest.tsv>...
//       reads the pictures of measuring-set manifests (every type of the
//       bundle) and writes the cells the engine handed the recogniser,
//       labelled with the manifest's truth, as a cells file of
//       zv_mrz_charset_tool. Of a picture's reading attempts the one kept
//       has the truth's line lengths and agrees with it best, on at least
//       F (default 0.7) of every line's characters; none kept otherwise.
//       --shifts adds each cell moved one pixel left and right, as the
//       reader's oscillation reads it (written right after it: unmoved,
//       left, right); --slice reads every N-th picture
//       from the K-th (0-based), for parallel runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_path.h"
#include "image/core/rax_image.h"
#include "image/io/image_file.h"
#include "mrz/engine/anywhere_detector.h"
#include "mrz/engine/engine_settings.h"
#include "mrz/engine/mrz_engine.h"
#include "mrz/mrz_session_settings.h"

namespace {

class Printer : public StreamReporterInterface {
 public:
  void OnSegmentationResult(const std::vector<std::vector<vl::rect2<int>>>& lines) override {
    segmentation = "";
    for (const auto& line : lines) segmentation += std::to_string(line.size()) + " ";
  }
  void OnSnapshotRejected(const std::string& reason) override { rejected = reason; }
  void OnResult(const MrzResult& result, bool) override {
    text = result.GetDocType().GetText() + (result.GetDocType().IsAccepted() ? "+" : "-");
    for (const std::string& line : result.GetLines()) text += " " + line;
    // Each field's confidence, '*' marking the accepted ones.
    fields = "";
    const std::pair<const char*, const MrzField*> named[] = {
        {"code", &result.GetDocTypeCode()}, {"state", &result.GetCountry()},
        {"number", &result.GetNumber()},    {"nationality", &result.GetNationality()},
        {"birth", &result.GetBirthDate()},  {"sex", &result.GetGender()},
        {"expiry", &result.GetExpiryDate()}, {"name", &result.GetFirstName()},
        {"opt1", &result.GetOptData1()},    {"opt2", &result.GetOptData2()}};
    char buffer[64];
    for (const auto& f : named) {
      std::snprintf(buffer, sizeof(buffer), " %s=%.3f%s", f.first, f.second->GetConfidence(),
                    f.second->IsAccepted() ? "*" : "");
      fields += buffer;
    }
    // Each line's cells whose best reading is not all but certain, with the
    // readings behind it: position, then character:share best first.
    cells = "";
    const std::vector<std::vector<MrzOcrChar>>& line_chars = result.GetLineChars();
    for (size_t l = 0; l < line_chars.size(); ++l) {
      cells += "  line " + std::to_string(l) + ":";
      for (size_t i = 0; i < line_chars[l].size(); ++i) {
        const std::vector<MrzOcrCharVariant>& variants = line_chars[l][i].GetVariants();
        if (!variants.empty() && variants[0].GetConfidence() >= kSureCell) continue;
        cells += " " + std::to_string(i) + "=";
        for (size_t k = 0; k < variants.size() && (k == 0 || variants[k].GetConfidence() >= kShown);
             ++k) {
          std::snprintf(buffer, sizeof(buffer), "%s%c:%.2f", k ? "/" : "", variants[k].GetChar(),
                        variants[k].GetConfidence());
          cells += buffer;
        }
      }
      cells += "\n";
    }
  }
  // The share from which --cells leaves a cell out, and the share from which
  // it prints a reading behind the best.
  static constexpr double kSureCell = 0.99;
  static constexpr double kShown = 0.005;
  std::string text, rejected, segmentation, fields, cells;
};

using TypeSetter = void (MrzSessionSettings::*)(const bool&);
const std::pair<const char*, TypeSetter> kTypes[] = {
    {"td3", &MrzSessionSettings::SetMrpEnabled},   {"td1", &MrzSessionSettings::SetTd1Enabled},
    {"td2", &MrzSessionSettings::SetTd2Enabled},   {"mrva", &MrzSessionSettings::SetMrvaEnabled},
    {"mrvb", &MrzSessionSettings::SetMrvbEnabled}, {"cnis", &MrzSessionSettings::SetCnisEnabled}};

// Whether a session with the given types starts on this engine (a bundle
// that does not list a type refuses it).
bool Starts(MrzEngine& engine, const MrzSessionSettings& settings) {
  Printer printer;
  try {
    engine.InitSession(&printer, nullptr, &settings);
  } catch (...) {  // MrzException is not a std::exception
    return false;
  }
  engine.TerminateSession();
  return true;
}

std::unique_ptr<MrzEngine> LoadEngine(const std::string& archive) {
  std::ifstream in(archive, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto config = LoadMrzEngineConfigFromZipBuffer(bytes.str());
  return std::make_unique<MrzEngine>(*config);
}

// The session settings with the listed types (or "all" the bundle starts)
// and the zone finder on.
MrzSessionSettings SessionSettings(MrzEngine& engine, const std::string& types) {
  MrzSessionSettings settings;
  const bool on = true;
  settings.SetRoiFinderEnabled(on);
  const std::string list = "," + types + ",";
  for (const auto& t : kTypes) {
    if (types == "all") {
      MrzSessionSettings alone;
      (alone.*t.second)(on);
      if (!Starts(engine, alone)) continue;
    } else if (list.find("," + std::string(t.first) + ",") == std::string::npos) {
      continue;
    }
    (settings.*t.second)(on);
    std::fprintf(stderr, "type %s on\n", t.first);
  }
  return settings;
}

// The picture as the engine takes it, the whole of it as region.
MrzImage ImageOf(const RaxImg& img) {
  return MrzImage::Whole(img.pScan0, img.width, img.height, img.stride, img.channels);
}

int Read(const std::string& archive, const std::string& types,
         const std::vector<std::string>& pictures, bool verbose, bool show_cells) {
  std::unique_ptr<MrzEngine> owner = LoadEngine(archive);
  MrzEngine& engine = *owner;
  const MrzSessionSettings settings = SessionSettings(engine, types);
  for (const std::string& name : pictures) {
    // A picture's time counts its decoding, as a host that reads files
    // pays for it.
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    RaxImg img{};
    if (vl::utils::LoadImage(&img, name.c_str()) < 0) {
      std::printf("%s: cannot read\n", name.c_str());
      continue;
    }
    RaxImgGuard guard(&img);
    Printer printer;
    try {
      engine.InitSession(&printer, nullptr, &settings);
    } catch (const MrzException& e) {
      // The types that start one by one may not start together (zone
      // geometries that differ): no picture would read.
      std::fprintf(stderr, "the session does not start: %s\n", e.GetMessage().c_str());
      return 1;
    }
    const MrzImage image = ImageOf(img);
    try {
      engine.Process(image);
    } catch (const MrzException& e) {
      printer.rejected = "error: " + e.GetMessage();
    } catch (const std::exception& e) {
      printer.rejected = std::string("error: ") + e.what();
    } catch (...) {
      printer.rejected = "error";
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    engine.TerminateSession();
    if (verbose && !printer.fields.empty()) std::printf("%s\n", printer.fields.c_str());
    if (show_cells) std::printf("%s", printer.cells.c_str());
    std::printf("%s\t[%s]\t%s\t%.2f\t%.2f\n", name.c_str(), printer.segmentation.c_str(),
                !printer.text.empty()       ? printer.text.c_str()
                : !printer.rejected.empty() ? ("rejected: " + printer.rejected).c_str()
                                            : "no result",
                ms, cpu_ms);
  }
  return 0;
}

// Slot order of the character model; the cells file stores a cell's class
// as its index here.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<";

// One grey cell cut from a work image.
struct CutCell {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// A reading attempt: its cells per line and what the model read in them.
struct Attempt {
  std::vector<std::vector<std::vector<CutCell>>> cells;  // line, cell, shift
  std::vector<std::string> best;
};

class Harvester : public StreamReporterInterface {
 public:
  explicit Harvester(bool shifts) : shifts_(shifts) {}
  void OnCellsRead(const MrzImage& work, const std::vector<std::vector<vl::rect2<int>>>& lines,
                   const std::vector<std::string>& best) override {
    Attempt attempt;
    attempt.best = best;
    for (const auto& line : lines) {
      attempt.cells.emplace_back();
      for (const vl::rect2<int>& r : line) {
        std::vector<CutCell> cuts{Cut(work, r, 0)};
        if (shifts_) {
          cuts.push_back(Cut(work, r, -1));
          cuts.push_back(Cut(work, r, 1));
        }
        attempt.cells.back().push_back(std::move(cuts));
      }
    }
    attempts.push_back(std::move(attempt));
  }
  void OnResult(const MrzResult&, bool) override {}
  std::vector<Attempt> attempts;

 private:
  // The rectangle moved by dx within the image, as the oscillated readings
  // move it; clipped to the image.
  static CutCell Cut(const MrzImage& work, const vl::rect2<int>& r, int dx) {
    const int x0 = std::clamp(r.x + dx, 0, std::max(work.width - r.width, 0));
    const int x1 = std::min(x0 + r.width, work.width);
    const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.height, work.height);
    CutCell c;
    c.width = std::max(x1 - x0, 0);
    c.height = std::max(y1 - y0, 0);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = work.data + static_cast<std::ptrdiff_t>(y) * work.stride;
      c.pixels.insert(c.pixels.end(), row + x0, row + x1);
    }
    return c;
  }
  bool shifts_;
};

// The attempt whose lines have the truth's lengths and agree with it best,
// on at least `agree` of every line; -1 when none does.
int BestAttempt(const std::vector<Attempt>& attempts, const std::vector<std::string>& truth,
                double agree) {
  int chosen = -1;
  double chosen_score = -1.0;
  for (size_t a = 0; a < attempts.size(); ++a) {
    const std::vector<std::string>& best = attempts[a].best;
    if (best.size() != truth.size()) continue;
    double score = 0.0;
    bool fits = true;
    for (size_t l = 0; l < truth.size() && fits; ++l) {
      if (best[l].size() != truth[l].size()) {
        fits = false;
        break;
      }
      size_t same = 0;
      for (size_t i = 0; i < truth[l].size(); ++i) same += best[l][i] == truth[l][i];
      const double part = static_cast<double>(same) / static_cast<double>(truth[l].size());
      fits = part >= agree;
      score += part;
    }
    if (fits && score > chosen_score) {
      chosen = static_cast<int>(a);
      chosen_score = score;
    }
  }
  return chosen;
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

int Harvest(const std::string& out_path, double agree, bool shifts, int slice, int slices,
            const std::string& archive, const std::vector<std::string>& manifests) {
  std::unique_ptr<MrzEngine> owner = LoadEngine(archive);
  MrzEngine& engine = *owner;
  const MrzSessionSettings settings = SessionSettings(engine, "all");
  std::ofstream out(out_path, std::ios::binary);
  if (!out) throw std::runtime_error("cannot write " + out_path);
  uint32_t count = 0;
  out.write("ZVC1", 4);
  out.write(reinterpret_cast<const char*>(&count), 4);  // rewritten at the end
  size_t index = 0, pictures = 0, kept = 0, misread = 0;
  for (const std::string& manifest : manifests) {
    const std::string folder = manifest.substr(0, manifest.find_last_of('/') + 1);
    std::ifstream rows(manifest);
    std::string row;
    while (std::getline(rows, row)) {
      const std::vector<std::string> parts = Split(row, '\t');
      if (parts.size() < 3 || index++ % static_cast<size_t>(slices) != static_cast<size_t>(slice))
        continue;
      const std::vector<std::string> truth = Split(parts[2], '|');
      RaxImg img{};
      if (vl::utils::LoadImage(&img, (folder + parts[0]).c_str()) < 0) {
        std::fprintf(stderr, "%s: cannot read\n", parts[0].c_str());
        continue;
      }
      RaxImgGuard guard(&img);
      ++pictures;
      Harvester harvester(shifts);
      engine.InitSession(&harvester, nullptr, &settings);
      try {
        engine.Process(ImageOf(img));
      } catch (const MrzException& e) {
        std::fprintf(stderr, "%s: %s\n", parts[0].c_str(), e.GetMessage().c_str());
      }
      engine.TerminateSession();
      const int a = BestAttempt(harvester.attempts, truth, agree);
      if (a < 0) continue;
      ++kept;
      const Attempt& attempt = harvester.attempts[static_cast<size_t>(a)];
      for (size_t l = 0; l < truth.size(); ++l)
        for (size_t i = 0; i < truth[l].size(); ++i) {
          const char* slot = std::strchr(kAlphabet, truth[l][i]);
          if (slot == nullptr || truth[l][i] == '\0') continue;
          misread += attempt.best[l][i] != truth[l][i];
          // A cell's cuts are written all or none: training on the mean of
          // the shifted readings takes them three by three.
          const std::vector<CutCell>& cuts = attempt.cells[l][i];
          if (std::any_of(cuts.begin(), cuts.end(), [](const CutCell& c) {
                return c.width <= 0 || c.height <= 0 || c.width > 0xFFFF || c.height > 0xFFFF;
              }))
            continue;
          for (const CutCell& c : cuts) {
            const uint16_t size[2] = {static_cast<uint16_t>(c.width),
                                      static_cast<uint16_t>(c.height)};
            const uint8_t label = static_cast<uint8_t>(slot - kAlphabet);
            out.write(reinterpret_cast<const char*>(size), 4);
            out.write(reinterpret_cast<const char*>(&label), 1);
            out.write(reinterpret_cast<const char*>(c.pixels.data()),
                      static_cast<std::streamsize>(c.pixels.size()));
            ++count;
          }
        }
    }
  }
  out.seekp(4);
  out.write(reinterpret_cast<const char*>(&count), 4);
  if (!out) throw std::runtime_error("cannot write " + out_path);
  std::printf("%zu of %zu pictures harvested, %u cells, %zu characters misread by the model\n",
              kept, pictures, count, misread);
  return 0;
}

int Detect(const std::string& settings_file, const std::vector<std::string>& pictures) {
  MRZCORE::ADetectorSettings settings;
  const vl::utils::FilePath path(std::make_shared<vl::utils::FileLoader>(), settings_file);
  if (settings.ReadFromFile(path) < 0) {
    std::fprintf(stderr, "cannot read %s\n", settings_file.c_str());
    return 1;
  }
  MRZCORE::AnywhereMrzDetector detector;
  detector.Configure(settings);
  for (const std::string& name : pictures) {
    RaxImg img{};
    if (vl::utils::LoadImage(&img, name.c_str()) < 0) continue;
    RaxImgGuard guard(&img);
    MRZCORE::AnywhereDetection found;
    const RaxErr rc = detector.Detect(&img, found);
    std::printf("%s (%dx%d) status %d, %zu key points\n", name.c_str(), img.width, img.height, rc,
                found.key_points.size());
    for (const MRZCORE::ZoneCandidate& c : found.candidates) {
      const vl::rect2<int>& r = c.zone;
      std::printf("  %d %d %d %d  angle %.4f  aspect %.2f\n", r.x, r.y, r.width, r.height,
                  c.angle, r.height ? double(r.width) / r.height : 0.0);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 4 && std::string(argv[1]) == "--detect")
      return Detect(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc >= 5 && std::string(argv[1]) == "--harvest") {
      int h = 3, slice = 0, slices = 1;
      double agree = 0.7;
      bool shifts = false;
      for (; h < argc; ++h) {
        const std::string arg = argv[h];
        if (arg == "--agree" && h + 1 < argc) {
          agree = std::stod(argv[++h]);
        } else if (arg == "--shifts") {
          shifts = true;
        } else if (arg == "--slice" && h + 1 < argc) {
          if (std::sscanf(argv[++h], "%d/%d", &slice, &slices) != 2 || slices < 1 || slice < 0 ||
              slice >= slices)
            throw std::runtime_error("--slice takes K/N with 0 <= K < N");
        } else {
          break;
        }
      }
      if (argc - h >= 2)
        return Harvest(argv[2], agree, shifts, slice, slices, argv[h],
                       std::vector<std::string>(argv + h + 1, argv + argc));
    }
    int a = 1;
    bool verbose = false, show_cells = false;
    std::string types = "td3,td1,td2";
    for (; a < argc; ++a) {
      const std::string arg = argv[a];
      if (arg == "-v") {
        verbose = true;
      } else if (arg == "--cells") {
        show_cells = true;
      } else if (arg == "--types" && a + 1 < argc) {
        types = argv[++a];
      } else {
        break;
      }
    }
    if (argc - a >= 2)
      return Read(argv[a], types, std::vector<std::string>(argv + a + 1, argv + argc), verbose,
                  show_cells);
    std::fprintf(stderr,
                 "usage: %s [-v] [--cells] [--types td3,td1,td2,mrva,mrvb,cnis|all] <mrzcore.zip> "
                 "<picture>...\n"
                 "       %s --detect <adetector.json> <picture>...\n"
                 "       %s --harvest <cells.bin> [--agree F] [--shifts] [--slice K/N] "
                 "<mrzcore.zip> "
                 "<manifest.tsv>...\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  } catch (const MrzException& e) {  // not a std::exception
    std::fprintf(stderr, "%s\n", e.GetMessage().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
