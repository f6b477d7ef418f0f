/*
 * Tests the card reader's character recognition: loading a recognizer from a model file, reading
 * each rectangle of an image into one cell of class probabilities, averaging shifted copies of a
 * rectangle, and appending such cells to an OcrString. A ten-digit template model on a 4 x 2 grid
 * and a 100 x 20 picture with digit 3's template drawn at x = 40 give every rectangle a distinct
 * and predictable reading. Read wraps RecognizeCharRects so that each call frees its cells and
 * returns plain probability vectors that can be compared with ==.
 */
#include "cardreader/card_char_recog.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "charrec/rax_ocr_cell.h"
#include "foundation/rax_err.h"
#include "image/warp/image_utils.h"
#include "tests/cardreader/template_models.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_image.h"

namespace {

using vl::cardreader::BuildOcrString;
using vl::cardreader::LoadCharRecognizer;
using vl::cardreader::RecognizeCharRects;
using zv_test::IsStatus;
using zv_test::TestImage;
using Rect = vl::rect2<int>;
using Shift = vl::pnt2<int>;

constexpr int kCols = 4;
constexpr int kRows = 2;

// Ten digit templates on a 4 x 2 grid, all different.
std::vector<std::vector<float>> DigitTemplates() {
  std::vector<std::vector<float>> t;
  for (int d = 0; d < 10; ++d) {
    std::vector<float> v;
    // Template values are ((d * 7 + k * 3) % 10) / 9, all in [0, 1]. For digit 3 this gives 1/9 at
    // k = 0 and 4/9 at k = 1.
    for (int k = 0; k < kCols * kRows; ++k) v.push_back(float((d * 7 + k * 3) % 10) / 9.0f);
    t.push_back(v);
  }
  return t;
}

std::string DigitModel() {
  return card_test::TemplateModel(kCols, kRows, "0123456789", DigitTemplates());
}

struct Recognizer {
  Recognizer() {
    // The folder exists only while the constructor runs; the holder keeps the loaded recognizer.
    // Throwing stops a test rather than letting it run with an empty holder.
    const zv_test::MemoryFolder folder({{"m/digits.pb", DigitModel()}}, "m");
    const int rc = LoadCharRecognizer(holder, vl::utils::JoinFilePath(folder.path, "digits.pb"));
    if (rc != NO_ERRORS) throw std::runtime_error("test model did not load");
  }
  vl::ocr::RaxCharRecognizerHolder holder;
};

// A 100 x 20 picture whose columns all differ, with digit 3's template drawn
// into (40, 0, 8, 20) as 2 x 10 blocks.
TestImage Picture() {
  TestImage image = TestImage::Filled(TYP_UINT8, 100, 20, 1, 7, 0);
  // The value (x * 37 + y * 11) % 256 gives neighbouring columns different values, so a rectangle
  // moved by one pixel reads differently.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) image.Set<uint8_t>(x, y, 0, uint8_t((x * 37 + y * 11) % 256));
  const std::vector<float> three = DigitTemplates()[3];
  // Each template value covers a block 2 columns wide and 10 rows high. The pixel at x = 5, y = 12
  // takes value (12 / 10) * 4 + 5 / 2 = 6, and adding 0.5 rounds it to the nearest byte.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 8; ++x)
      image.Set<uint8_t>(40 + x, y, 0,
                         uint8_t(three[size_t((y / 10) * kCols + x / 2)] * 255.0f + 0.5f));
  return image;
}

// Probabilities of every cell, in class order.
std::vector<std::vector<double>> Probabilities(const std::vector<RaxOcrCell>& cells) {
  std::vector<std::vector<double>> out;
  for (const RaxOcrCell& c : cells) {
    std::vector<double> p;
    for (int k = 0; k < c.count; ++k) p.push_back(c.variants[k].probability);
    out.push_back(p);
  }
  return out;
}

// Reads and frees at once: the probabilities and the status.
std::vector<std::vector<double>> Read(const RaxImg& image, const RaxCharRecognizer* recognizer,
                                      const std::vector<Rect>& rects,
                                      const std::vector<Shift>* shifts = nullptr,
                                      int* status = nullptr) {
  std::vector<RaxOcrCell> cells;
  // The guard frees the cells' variant storage when Read returns, including after a failed
  // expectation.
  RaxOcrCellsGuard guard(cells);
  const int rc = RecognizeCharRects(cells, rects, image, recognizer, shifts, 1.0);
  if (status != nullptr) *status = rc;
  // A failing call must leave no cells; a successful one must leave exactly one per rectangle.
  EXPECT_EQ(cells.size(), rc == NO_ERRORS ? rects.size() : 0u);
  return Probabilities(cells);
}

TEST(RecognizeCharRects, ReadsEveryRectangleInClassOrder) {
  const Recognizer model;
  const TestImage image = Picture();
  const std::vector<Rect> rects{Rect(40, 0, 8, 20), Rect(0, 0, 10, 20), Rect(70, 5, 12, 10)};
  std::vector<RaxOcrCell> cells;
  RaxOcrCellsGuard guard(cells);
  ASSERT_THAT(RecognizeCharRects(cells, rects, image.img, model.holder, nullptr, 1.0),
              IsStatus(NO_ERRORS));
  ASSERT_EQ(cells.size(), 3u);
  for (const RaxOcrCell& cell : cells) {
    ASSERT_EQ(cell.count, 10);
    double sum = 0;
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(cell.variants[k].code, '0' + k);  // not sorted
      sum += cell.variants[k].probability;
    }
    // The probabilities of each cell must sum to 1.
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
  // The drawn template wins its rectangle.
  int best = 0;
  for (int k = 1; k < 10; ++k)
    if (cells[0].variants[k].probability > cells[0].variants[best].probability) best = k;
  EXPECT_EQ(best, 3);
  // The two rectangles away from the drawn digit must still read differently from each other.
  EXPECT_NE(Probabilities(cells)[1], Probabilities(cells)[2]);
}

TEST(RecognizeCharRects, AveragesShiftedCopiesKeptInsideTheImage) {
  const Recognizer model;
  const TestImage image = Picture();
  const auto at = [&](int x, int y, int w, int h) {
    return Read(image.img, model.holder, {Rect(x, y, w, h)})[0];
  };
  const std::vector<double> at0 = at(0, 0, 10, 20);
  const std::vector<double> at1 = at(1, 0, 10, 20);
  // If a one-pixel move changed nothing, the averaging check below would prove nothing.
  ASSERT_NE(at0, at1);

  // (-1, 0) stays at x = 0, (1, 0) goes to x = 1: the mean of both.
  const std::vector<Shift> sideways{Shift(-1, 0), Shift(1, 0)};
  const std::vector<double> mean =
      Read(image.img, model.holder, {Rect(0, 0, 10, 20)}, &sideways)[0];
  ASSERT_EQ(mean.size(), 10u);
  for (size_t k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(mean[k], (at0[k] + at1[k]) / 2) << k;

  // Past the right edge: moved left until it fits, with (0, 0) listed.
  const std::vector<Shift> none{Shift(0, 0)};
  // The rectangle spans x from 95 to 105 on a 100-wide image, so it is moved 5 to the left and
  // reads the same as x = 90.
  EXPECT_EQ(Read(image.img, model.holder, {Rect(95, 0, 10, 20)}, &none)[0], at(90, 0, 10, 20));
  // Unshifted it cannot be read: zero probabilities, still status 0.
  int status = -99;
  EXPECT_EQ(Read(image.img, model.holder, {Rect(95, 0, 10, 20)}, nullptr, &status)[0],
            std::vector<double>(10, 0.0));
  EXPECT_THAT(status, IsStatus(NO_ERRORS));
  // The same below the bottom edge, and the unshifted copy is not added
  // unless listed: one shift reads only the moved rectangle.
  const std::vector<Shift> down{Shift(3, 4)};
  // Shifted by (3, 4), the rectangle spans y from 6 to 24 on a 20-high image, so it is moved up by
  // 4 and reads the same as the rectangle at (13, 2).
  EXPECT_EQ(Read(image.img, model.holder, {Rect(10, 2, 10, 18)}, &down)[0], at(13, 2, 10, 18));
}

TEST(RecognizeCharRects, GivesTheSameCellsOnAnyNumberOfThreads) {
  const Recognizer model;
  const TestImage image = Picture();
  std::vector<Rect> rects;
  // Positions, offsets and widths vary: at x = 93 the width is 6 + 2 = 8, reaching x = 101, so the
  // clamping of shifted copies is also exercised.
  for (int x = 0; x < 96; x += 3) rects.emplace_back(x, x % 5, 6 + x % 7, 12);
  const std::vector<Shift> shifts{Shift(-1, 0), Shift(0, 0), Shift(1, 0), Shift(0, 1)};
  std::vector<std::vector<double>> one, four;
  // Arenas of 1 and 4 threads cap how many threads can process the rectangles.
  tbb::task_arena(1).execute([&] { one = Read(image.img, model.holder, rects, &shifts); });
  tbb::task_arena(4).execute([&] { four = Read(image.img, model.holder, rects, &shifts); });
  ASSERT_EQ(one.size(), rects.size());
  EXPECT_EQ(one, four);  // bit for bit
}

TEST(RecognizeCharRects, ReadsARealImageAsItIs) {
  const Recognizer model;
  const TestImage image = Picture();
  RaxImg real{};
  RaxImgGuard guard(&real);
  // A float copy of the same pixels must give exactly the same probabilities as the 8-bit
  // original.
  ASSERT_THAT(vl::utils::ConvertImageToFloat(&real, &image.img), IsStatus(NO_ERRORS));
  const std::vector<Rect> rects{Rect(40, 0, 8, 20), Rect(3, 1, 9, 17)};
  EXPECT_EQ(Read(real, model.holder, rects), Read(image.img, model.holder, rects));
}

TEST(RecognizeCharRects, HandlesNoRectanglesAndRefusesBadInput) {
  const Recognizer model;
  const TestImage image = Picture();
  int status = -99;
  // No rectangles means no cells and still NO_ERRORS.
  EXPECT_TRUE(Read(image.img, model.holder, {}, nullptr, &status).empty());
  EXPECT_THAT(status, IsStatus(NO_ERRORS));

  const TestImage wide = TestImage::Filled(TYP_UINT16, 20, 20, 1, 0, 1);
  const RaxImg empty{};
  struct Case {
    const char* name;
    const RaxImg* image;
    const RaxCharRecognizer* recognizer;
  };
  const Case cases[] = {
      {"16-bit image", &wide.img, model.holder},
      {"no pixels", &empty, model.holder},
      {"no recogniser", &image.img, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad input gives BAD_ARGS, and Read's own check confirms that no cells are kept.
    Read(*c.image, c.recognizer, {Rect(0, 0, 5, 5)}, nullptr, &status);
    EXPECT_THAT(status, IsStatus(BAD_ARGS));
  }
}

TEST(LoadCharRecognizer, ReplacesTheModelOnlyOnSuccess) {
  const zv_test::MemoryFolder folder(
      {{"m/digits.pb", DigitModel()}, {"m/broken.pb", "not a model"}}, "m");
  vl::ocr::RaxCharRecognizerHolder holder;
  ASSERT_THAT(LoadCharRecognizer(holder, vl::utils::JoinFilePath(folder.path, "digits.pb")),
              IsStatus(NO_ERRORS));
  // The holder converts to the recognizer pointer it holds.
  const RaxCharRecognizer* first = holder;
  ASSERT_NE(first, nullptr);
  // A second load replaces the first model (the sanitizer sees any leak).
  ASSERT_THAT(LoadCharRecognizer(holder, vl::utils::JoinFilePath(folder.path, "digits.pb")),
              IsStatus(NO_ERRORS));
  const RaxCharRecognizer* second = holder;
  ASSERT_NE(second, nullptr);
  // A model that will not parse returns BAD_ARGS, while a missing file throws. In both cases the
  // holder keeps the second model.
  EXPECT_THAT(LoadCharRecognizer(holder, vl::utils::JoinFilePath(folder.path, "broken.pb")),
              IsStatus(BAD_ARGS));
  EXPECT_EQ(static_cast<const RaxCharRecognizer*>(holder), second);
  EXPECT_THROW(LoadCharRecognizer(holder, vl::utils::JoinFilePath(folder.path, "missing.pb")),
               std::runtime_error);
  EXPECT_EQ(static_cast<const RaxCharRecognizer*>(holder), second);
}

TEST(BuildOcrString, AppendsOneCellPerReadingInClassOrder) {
  std::vector<RaxOcrCell> cells(2);
  RaxOcrCellsGuard guard(cells);
  ASSERT_THAT(AllocRaxOcrCell(&cells[0], 2), IsStatus(NO_ERRORS));
  ASSERT_THAT(AllocRaxOcrCell(&cells[1], 1), IsStatus(NO_ERRORS));
  cells[0].variants[0] = {'A', 0.25};
  cells[0].variants[1] = {'B', 0.75};
  cells[1].variants[0] = {'7', 1.0};
  vl::ocr::OcrString text;
  // The string already holds one cell with flag 9, which shows that BuildOcrString appends cells
  // instead of replacing them.
  text.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{'x', 0.5, 0.5}));
  text.flags[0] = 9;
  const std::vector<Rect> rects{Rect(1, 2, 3, 4), Rect(5, 6, 7, 8), Rect(9, 9, 9, 9)};
  // Two cells are appended and the count is returned. The third rectangle has no cell, so it is
  // ignored.
  EXPECT_EQ(BuildOcrString(text, cells, rects), 2);
  ASSERT_EQ(text.cells.size(), 3u);
  EXPECT_EQ(text.flags, (std::vector<uint8_t>{9, 0, 0}));
  EXPECT_EQ(text.cells[1].rect, Rect(1, 2, 3, 4));
  EXPECT_EQ(text.cells[2].rect, Rect(5, 6, 7, 8));
  ASSERT_EQ(text.cells[1].variants.size(), 2u);
  EXPECT_EQ(text.cells[1].variants[0].code, 'A');  // the weaker one stays first
  EXPECT_EQ(text.cells[1].variants[0].confidence, 0.25);
  EXPECT_EQ(text.cells[1].variants[1].code, 'B');
  // Variants built from cells have a prefinal value of 0.
  EXPECT_EQ(text.cells[1].variants[1].prefinal, 0.0);
  ASSERT_EQ(text.cells[2].variants.size(), 1u);
  EXPECT_EQ(text.cells[2].variants[0].code, '7');
}

}  // namespace
