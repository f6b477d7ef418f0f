// Card numbers read by the card reader beside OpenCV + Tesseract, on the
// same rectified crops. A few hundred cards with fixed seeds: the test
// renderer's blank card with the number drawn in the OCR-B typeface
// (Debian's fonts-ocr-b, through FreeType), flat and embossed, at three
// levels (clean; mild: blur, noise, a light gradient; hard: more of each
// and a perspective view), fictitious numbers in the masks' shapes with a
// valid check digit. Each number zone is cut once through the card's true
// quadrangle; both readers then read that crop in one run, alternating.
//
// Ours: CardCore::RecognizeNumber with template models of the same OCR-B
// glyphs and a fixed-pitch segmentation, then the check-digit correction.
// Baseline: grey crop, Otsu threshold, Tesseract (single line, digits and
// space, one thread, made once). Note: our models are built from the
// glyphs the cards are drawn with, Tesseract's are general: the accuracy
// columns compare a reader trained on this typeface with a general one.
//
// Prints ms per crop, the exact-number rate by style and level, the number
// of Luhn-invalid numbers each returns, and the ratios.
#include <tesseract/baseapi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cardreader/card_char_recog.h"
#include "cardreader/card_core.h"
#include "cardreader/card_postprocess.h"
#include "foundation/rax_err.h"
#include "image/filter/filter.h"
#include "image/warp/image_utils.h"
#include "tests/cardreader/card_bundle.h"
#include "tests/support/glyph_painter.h"

namespace {

// Cards per style and level; CARD_BENCH_CARDS overrides.
int CardsPerCase() {
  const char* value = std::getenv("CARD_BENCH_CARDS");
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 40;
}
const char* const kLevels[3] = {"clean", "mild", "hard"};

constexpr char kOcrB[] = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";

// Characters of a real typeface in the renderer's character cells: the
// glyph stretched over the cell less the renderer's margins (a sixth of
// the width each side, the font's gap above and below), inked as the
// renderer inks its own glyphs (flat: dark ink; embossed: a bright stroke
// with its shadow one pixel down and right), blended by coverage.
class TypefaceInk {
 public:
  explicit TypefaceInk(const card_test::GlyphFont& font) : font_(font), painter_(kOcrB) {}

  void Draw(RaxImg* img, char c, int x0, int y0, bool embossed) {
    if (c == ' ') return;
    const int gap_x = font_.width / 6;
    const int gap_y = static_cast<int>(font_.ver_gap * font_.height);
    zv_test::Canvas cell(font_.width, font_.height, 1);
    painter_.Draw(cell, uint8_t(c), gap_x, gap_y, font_.width - 2 * gap_x,
                  font_.height - 2 * gap_y);
    const auto blend = [img](int x, int y, int level, double share) {
      if (x < 0 || y < 0 || x >= img->width || y >= img->height || share <= 0.0) return;
      uint8_t& v = img->pScan0[int64_t{y} * img->stride + x];
      v = uint8_t(std::lround(v * (1.0 - share) + level * share));
    };
    const auto share = [&cell](int u, int v) {
      if (u < 0 || v < 0 || u >= cell.width || v >= cell.height) return 0.0;
      return (255 - cell.At(u, v, 0)) / 255.0;
    };
    for (int v = 0; v <= font_.height; ++v)
      for (int u = 0; u <= font_.width; ++u) {
        if (!embossed) {
          blend(x0 + u, y0 + v, 40, share(u, v));
        } else {
          blend(x0 + u, y0 + v, 60, share(u - 1, v - 1));
          blend(x0 + u, y0 + v, 250, share(u, v));
        }
      }
  }

  // A model of template cells: one class per character, each the grid
  // values of a blank renderer cell with the character drawn.
  std::string Model(const std::string& alphabet, bool embossed, int cols, int rows) {
    std::vector<std::vector<float>> templates;
    for (char c : alphabet) {
      vl::utils::SimpleImage cell = card_test::RenderGlyphCell(' ', font_, embossed);
      Draw(cell.Get(), c, 0, 0, embossed);
      templates.push_back(card_test::GridValues(*cell.Get(), cols, rows));
    }
    return card_test::TemplateModel(cols, rows, alphabet, templates);
  }

 private:
  card_test::GlyphFont font_;
  zv_test::GlyphPainter painter_;
};

std::string FictitiousNumber(std::mt19937& rng) {
  std::uniform_int_distribution<int> digit(0, 9);
  const bool amex = rng() % 4 == 0;
  std::string digits = amex ? "3" : std::string(1, char('2' + rng() % 5));
  const size_t length = amex ? 15 : 16;
  while (digits.size() + 1 < length) digits += char('0' + digit(rng));
  // The check digit that makes the number valid.
  for (char check = '0'; check <= '9'; ++check) {
    std::vector<uint16_t> codes(digits.begin(), digits.end());
    codes.push_back(uint16_t(check));
    if (vl::cardreader::IsLuhnValid(codes.data(), int(codes.size()))) {
      digits += check;
      break;
    }
  }
  const std::vector<int> groups = amex ? std::vector<int>{4, 6, 5} : std::vector<int>{4, 4, 4, 4};
  std::string text;
  size_t at = 0;
  for (int g : groups) {
    if (!text.empty()) text += ' ';
    text += digits.substr(at, size_t(g));
    at += size_t(g);
  }
  return text;
}

// The picture of one card and the quadrangle it was placed by.
struct Shot {
  vl::utils::SimpleImage picture;
  vl::quad2<double> quad;
};

Shot Photograph(TypefaceInk& ink, const std::string& number, bool embossed, int level,
                std::mt19937& rng) {
  vl::utils::SimpleImage card = card_test::RenderFlatCard({});
  for (size_t i = 0; i < number.size(); ++i)
    ink.Draw(card.Get(), number[i],
             card_test::kNumberZone[0] + int(i) * card_test::kBundleLarge.width,
             card_test::kNumberZone[1], embossed);
  std::uniform_real_distribution<double> jitter(-1.0, 1.0);
  const double tilt = level == 2 ? 40.0 : 4.0;
  const vl::quad2<double> quad(vl::pnt2<double>(60 + tilt * jitter(rng), 40 + tilt * jitter(rng)),
                               vl::pnt2<double>(930 + tilt * jitter(rng), 50 + tilt * jitter(rng)),
                               vl::pnt2<double>(920 + tilt * jitter(rng), 600 + tilt * jitter(rng)),
                               vl::pnt2<double>(70 + tilt * jitter(rng), 590 + tilt * jitter(rng)));
  Shot shot{card_test::PlaceCard(card, quad, 1000, 660), quad};
  if (level > 0) {
    RaxImg* img = shot.picture.Get();
    GaussFilterImage(img, img, level == 1 ? 0.8 : 1.5, level == 1 ? 0.8 : 1.5, BO_SYMMETRIC);
    std::normal_distribution<double> noise(0.0, level == 1 ? 6.0 : 14.0);
    const double light = level == 1 ? 20.0 : 45.0;
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) {
        uint8_t& v = img->pScan0[int64_t{y} * img->stride + x];
        const double shade = light * (double(x) / img->width - 0.5);
        v = uint8_t(std::min(255.0, std::max(0.0, v + shade + noise(rng))));
      }
  }
  return shot;
}

struct Tally {
  int cards = 0;
  int exact = 0;
  int luhn_invalid = 0;
  double ms = 0.0;
};

// Whether the reader answered a number at all (blank cells read as spaces).
bool HasDigits(const std::string& text) {
  return text.find_first_not_of(' ') != std::string::npos;
}

bool LuhnValidText(const std::string& text) {
  std::vector<uint16_t> codes;
  for (char c : text)
    if (c != ' ') codes.push_back(uint16_t(c));
  return !codes.empty() && vl::cardreader::IsLuhnValid(codes.data(), int(codes.size()));
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

}  // namespace

int main() {
  setenv("OMP_THREAD_LIMIT", "1", 1);
  const vl::rect2<int> zone(card_test::kNumberZone[0], card_test::kNumberZone[1],
                            card_test::kNumberZone[2], card_test::kNumberZone[3]);
  const vl::cardreader::CardFont font{card_test::kBundleLarge.height, card_test::kBundleLarge.width,
                                      card_test::kBundleLarge.ver_gap};
  vl::cardreader::CardCore core(std::make_unique<card_test::PitchSegmentator>(20, 0, false),
                                nullptr, nullptr);
  TypefaceInk ink(card_test::kBundleLarge);
  std::map<bool, vl::ocr::RaxCharRecognizerHolder> models;
  for (bool embossed : {false, true}) {
    const zv_test::MemoryFolder folder(
        {{"m/number.pb", ink.Model("0123456789 ", embossed, 8, 12)}}, "m");
    if (vl::cardreader::LoadCharRecognizer(models[embossed],
                                           vl::utils::JoinFilePath(folder.path, "number.pb")) < 0)
      throw std::runtime_error("model");
  }
  tesseract::TessBaseAPI tess;
  if (tess.Init(nullptr, "eng") != 0) {
    std::fprintf(stderr, "Tesseract did not start\n");
    return 1;
  }
  tess.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  tess.SetVariable("tessedit_char_whitelist", "0123456789 ");

  std::mt19937 rng(20261214);
  std::map<std::string, Tally> ours, theirs;
  for (bool embossed : {false, true})
    for (int level = 0; level < 3; ++level)
      for (int k = 0; k < CardsPerCase(); ++k) {
        const std::string number = FictitiousNumber(rng);
        const Shot shot = Photograph(ink, number, embossed, level, rng);
        double coeffs[9];
        vl::utils::ComputeRectToQuadCoeffs(coeffs, shot.quad, 856, 540);
        RaxImg crop{};
        RaxImgGuard guard(&crop);
        const uint8_t black = 0;
        if (vl::utils::WarpImageRegion(&crop, zone, shot.picture.Get(), coeffs, QO_SUBPIXEL,
                                       &black) < 0)
          throw std::runtime_error("crop");
        const std::string key = std::string(embossed ? "embossed " : "flat     ") + kLevels[level];

        auto t0 = std::chrono::steady_clock::now();
        vl::ocr::OcrString text;
        std::wstring pattern;
        core.RecognizeNumber(text, pattern, zone, models[embossed], crop, font);
        vl::cardreader::PostprocessCardField(text, vl::cardreader::kCardNumber, &pattern, nullptr);
        const std::string read = text.ToUtf8();
        auto t1 = std::chrono::steady_clock::now();
        Tally& a = ours[key];
        ++a.cards;
        a.exact += read == number;
        a.luhn_invalid += HasDigits(read) && !LuhnValidText(read);
        a.ms += std::chrono::duration<double, std::milli>(t1 - t0).count();

        t0 = std::chrono::steady_clock::now();
        cv::Mat grey(crop.height, crop.width, CV_8UC1, crop.pScan0, size_t(crop.stride));
        // Tesseract wants characters some 30 pixels high and a margin.
        cv::Mat large, binary;
        cv::resize(grey, large, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
        cv::threshold(large, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        cv::copyMakeBorder(binary, binary, 16, 16, 16, 16, cv::BORDER_CONSTANT, cv::Scalar(255));
        tess.SetImage(binary.data, binary.cols, binary.rows, 1, int(binary.step));
        tess.SetSourceResolution(300);
        char* raw = tess.GetUTF8Text();
        const std::string other = Trim(raw != nullptr ? raw : "");
        delete[] raw;
        t1 = std::chrono::steady_clock::now();
        Tally& b = theirs[key];
        ++b.cards;
        b.exact += other == number;
        b.luhn_invalid += HasDigits(other) && !LuhnValidText(other);
        b.ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (std::getenv("CARD_BENCH_SHOW") != nullptr)
          std::printf("%s: [%s] ours [%s] tesseract [%s]\n", key.c_str(), number.c_str(),
                      read.c_str(), other.c_str());
      }
  tess.End();

  std::printf("%-16s %6s | %9s %7s %6s | %9s %7s %6s | %8s\n", "style level", "cards", "ours ms",
              "exact", "luhn!", "tess ms", "exact", "luhn!", "ms ratio");
  Tally sum_a, sum_b;
  for (const auto& entry : ours) {
    const Tally& a = entry.second;
    const Tally& b = theirs[entry.first];
    std::printf("%-16s %6d | %9.3f %6.1f%% %6d | %9.3f %6.1f%% %6d | %8.2f\n", entry.first.c_str(),
                a.cards, a.ms / a.cards, 100.0 * a.exact / a.cards, a.luhn_invalid, b.ms / b.cards,
                100.0 * b.exact / b.cards, b.luhn_invalid, (b.ms / b.cards) / (a.ms / a.cards));
    sum_a.cards += a.cards, sum_a.exact += a.exact, sum_a.luhn_invalid += a.luhn_invalid,
        sum_a.ms += a.ms;
    sum_b.cards += b.cards, sum_b.exact += b.exact, sum_b.luhn_invalid += b.luhn_invalid,
        sum_b.ms += b.ms;
  }
  std::printf("%-16s %6d | %9.3f %6.1f%% %6d | %9.3f %6.1f%% %6d | %8.2f\n", "all", sum_a.cards,
              sum_a.ms / sum_a.cards, 100.0 * sum_a.exact / sum_a.cards, sum_a.luhn_invalid,
              sum_b.ms / sum_b.cards, 100.0 * sum_b.exact / sum_b.cards, sum_b.luhn_invalid,
              (sum_b.ms / sum_b.cards) / (sum_a.ms / sum_a.cards));
  return 0;
}
