// Shared by the tests of the object-detector finders and detectors: mean,
// Haar and cascade classifier files written into a temporary folder,
// pictures of a bright document on a dark ground, and error texts with
// their exception kind.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/file_path.h"
#include "foundation/geo/geometry.h"
#include "tests/objdetect/objdetect_test_support.h"
#include "tests/support/test_image.h"
#include "tplfinder/tplfinder.h"

namespace objed_fixtures {

using objdetect_test::TempDir;
using vl::tplfinder::TplFinderResults;
using zv_test::TestImage;

// "<kind>: <message>" of what `call` throws, "(no error)" when it returns.
template <class Fn>
std::string ErrorOf(Fn&& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::logic_error& e) {
    return std::string("logic_error: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
  return "(no error)";
}

// Every field of every record, at full precision.
inline std::string Describe(const TplFinderResults& results) {
  std::string text;
  char line[512];
  for (const auto& variant : results) {
    text += "{";
    for (const auto& r : variant) {
      std::snprintf(line, sizeof line, "%s t=%.17g q=%.17g [%.17g,%.17g %.17g,%.17g %.17g,%.17g %.17g,%.17g] ",
                    r.doc_type.c_str(), r.type_score, r.quad_score, r.quad[0].x, r.quad[0].y,
                    r.quad[1].x, r.quad[1].y, r.quad[2].x, r.quad[2].y, r.quad[3].x, r.quad[3].y);
      text += line;
    }
    text += "}\n";
  }
  return text;
}

// A mean classifier without entries accepts every window it can place.
inline const char kEverywhere[] = R"({"type": "meanClassifier", "width": 9, "height": 9, "meanList": []})";
// Accepts windows whose grey mean is bright (document) or dark (background).
inline const char kBright[] = R"({"type": "meanClassifier", "width": 21, "height": 15,
  "meanList": [{"min": 170, "max": 255, "preproc": "gray"}]})";
inline const char kDark[] = R"({"type": "meanClassifier", "width": 9, "height": 9,
  "meanList": [{"min": 0, "max": 60, "preproc": "gray"}]})";
// A Haar stump that can be enlarged: the window's grey mean above 150.
inline const char kBrightHaar[] = R"({"type": "haar1StumpClassifier", "width": 13, "height": 9,
  "preproc": "gray", "rect": {"x": -6, "y": -4, "width": 12, "height": 8},
  "threshold": 150, "values": [1.0, -1.0]})";

// A cascade of Haar stumps that can be enlarged and wants a document that
// fills the window but for a dark margin: a bright inside, then dark strips
// along the four edges. Windows rejected late carry a higher stage.
inline std::string Stump(int x, int y, int w, int h, bool bright) {
  char text[256];
  std::snprintf(text, sizeof text, R"({"type": "haar1StumpClassifier", "width": 19,
      "height": 15, "preproc": "gray", "rect": {"x": %d, "y": %d, "width": %d, "height": %d},
      "threshold": %d, "values": [%s]})",
                x, y, w, h, bright ? 200 : 100, bright ? "1.0, -1.0" : "-1.0, 1.0");
  return text;
}
inline std::string FramedCascade() {
  return R"({"type": "cascadeClassifier", "width": 19, "height": 15, "clList": [)" +
         Stump(-6, -4, 12, 8, true) + ", " + Stump(-9, -7, 18, 2, false) + ", " +
         Stump(-9, 5, 18, 2, false) + ", " + Stump(-9, -7, 2, 14, false) + ", " +
         Stump(7, -7, 2, 14, false) + "]}";
}

class ClassifierFolder {
 public:
  ClassifierFolder() {
    dir_.Write("everywhere.json", kEverywhere);
    dir_.Write("bright.json", kBright);
    dir_.Write("dark.json", kDark);
    dir_.Write("bright_haar.json", kBrightHaar);
    dir_.Write("framed.json", FramedCascade());
  }
  void Write(const std::string& name, const std::string& content) { dir_.Write(name, content); }
  vl::utils::FilePath File(const std::string& name) const { return dir_.File(name); }
  // Writes a finder file with these settings and creates the engine from it.
  std::unique_ptr<vl::tplfinder::TplFinderEngineInteface> Engine(const std::string& settings) {
    dir_.Write("finder.json", R"({"type": "objed_quad_detector", "settings": )" + settings + "}");
    return vl::tplfinder::CreateTplFinderEngine(dir_.File("finder.json"));
  }
  vl::utils::FilePath Folder() const {
    return vl::utils::FilePath(new vl::utils::FileLoader(), dir_.path());
  }

 private:
  TempDir dir_;
};

// A dark picture with a bright axis-parallel document.
inline TestImage DocumentPicture(int width, int height, int channels, const vl::rect2<int>& doc) {
  TestImage t = TestImage::Filled(TYP_UINT8, width, height, channels, 5, 30);
  for (int y = doc.y; y < doc.y + doc.height; ++y)
    for (int x = doc.x; x < doc.x + doc.width; ++x)
      for (int c = 0; c < channels; ++c) t.Set<uint8_t>(x, y, c, 220);
  return t;
}

inline void ExpectNearQuad(const vl::quad2<double>& expected, const vl::quad2<double>& actual,
                    double tolerance) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(expected[i].x, actual[i].x, tolerance) << "corner " << i;
    EXPECT_NEAR(expected[i].y, actual[i].y, tolerance) << "corner " << i;
  }
}

}  // namespace objed_fixtures
