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
//   zv_mrz_read_tool --detect <adetector.json> <picture>...
//       the zones the anywhere detector finds (x y width height angle)
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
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
  }
  std::string text, rejected, segmentation, fields;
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

int Read(const std::string& archive, const std::string& types,
         const std::vector<std::string>& pictures, bool verbose) {
  std::ifstream in(archive, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto config = LoadMrzEngineConfigFromZipBuffer(bytes.str());
  MrzEngine engine(*config);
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
  for (const std::string& name : pictures) {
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
    MrzImage image;
    image.data = img.pScan0;
    image.size = img.stride * img.height;
    image.width = img.width;
    image.height = img.height;
    image.stride = img.stride;
    image.channels = img.channels;
    image.roi = vl::rect2<int>(0, 0, img.width, img.height);
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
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
    std::printf("%s\t[%s]\t%s\t%.2f\t%.2f\n", name.c_str(), printer.segmentation.c_str(),
                !printer.text.empty()       ? printer.text.c_str()
                : !printer.rejected.empty() ? ("rejected: " + printer.rejected).c_str()
                                            : "no result",
                ms, cpu_ms);
  }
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
    for (size_t i = 0; i < found.regions.size(); ++i) {
      const auto& r = found.regions[i];
      std::printf("  %d %d %d %d  angle %.4f  aspect %.2f\n", r.x, r.y, r.width, r.height,
                  found.angles[i], r.height ? double(r.width) / r.height : 0.0);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 4 && std::string(argv[1]) == "--detect")
      return Detect(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    int a = 1;
    bool verbose = false;
    std::string types = "td3,td1,td2";
    for (; a < argc; ++a) {
      const std::string arg = argv[a];
      if (arg == "-v") {
        verbose = true;
      } else if (arg == "--types" && a + 1 < argc) {
        types = argv[++a];
      } else {
        break;
      }
    }
    if (argc - a >= 2)
      return Read(argv[a], types, std::vector<std::string>(argv + a + 1, argv + argc), verbose);
    std::fprintf(stderr,
                 "usage: %s [-v] [--types td3,td1,td2,mrva,mrvb,cnis|all] <mrzcore.zip> <picture>...\n"
                 "       %s --detect <adetector.json> <picture>...\n",
                 argv[0], argv[0]);
    return 2;
  } catch (const MrzException& e) {  // not a std::exception
    std::fprintf(stderr, "%s\n", e.GetMessage().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
