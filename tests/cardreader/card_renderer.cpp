/*
 * Draws synthetic card images from a built-in 5 x 7 bitmap font. RenderFlatCard fills a card with
 * textured paper and then draws each TextItem, one character cell after another. RenderGlyphCell
 * reuses it with a card the size of one cell. PlaceCard computes the picture-to-card projective
 * map once, samples the card at each picture pixel through it, and fills pixels that land off the
 * card with a darker texture. The glyph map is a function-local static shared by drawing and
 * RenderableCharacters.
 */
#include "tests/cardreader/card_renderer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "image/core/rax_image.h"

namespace card_test {
namespace {

using Bitmap = std::array<const char*, 7>;

// Each glyph has seven rows of five characters, with '#' as ink. The map is ordered by character,
// which fixes the order of RenderableCharacters.
const std::map<char, Bitmap>& Glyphs() {
  static const std::map<char, Bitmap> glyphs{
      {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
      {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
      {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
      {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
      {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
      {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
      {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
      {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
      {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
      {'/', {"....#", "...#.", "...#.", "..#..", ".#...", ".#...", "#...."}},
      {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
      {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
      {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
      {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
      {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
      {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
      {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
      {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
      {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
      {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
      {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
      {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
  };
  return glyphs;
}

// Images here have one byte per pixel and stride bytes per row. The 64-bit product keeps y *
// stride from overflowing int.
uint8_t* Pixel(RaxImg* img, int x, int y) { return img->pScan0 + int64_t{y} * img->stride + x; }

// A fine deterministic texture around `level`.
uint8_t Textured(int level, int x, int y, int amplitude) {
  // The noise depends only on the coordinates, so renders repeat exactly between runs. It ranges
  // from -3 to 3.
  const int noise = static_cast<int>((uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u) % 7u) - 3;
  // The scaling keeps the offset within plus or minus amplitude. With amplitude 4 and noise -3,
  // the offset is -3 * 4 / 3 = -4.
  const int v = level + noise * amplitude / 3;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

vl::utils::SimpleImage NewImage(int width, int height) {
  RaxImg proto{};
  // A negative status from the allocator is turned into an exception.
  if (NewRaxImagePrototype(&proto, width, height, 1, TYP_UINT8) < 0)
    throw std::runtime_error("cannot allocate a card image");
  vl::utils::SimpleImage image(proto);
  FreeRaxImage(&proto);
  return image;
}

// Draws one glyph into the cell at (x0, y0), clipped to the image.
void DrawGlyph(RaxImg* img, char c, int x0, int y0, const GlyphFont& font, bool embossed, int ink) {
  const auto it = Glyphs().find(c);
  // Characters without a glyph, the space included, leave the cell as paper.
  if (it == Glyphs().end()) return;
  // With the default 20 x 30 font, gap_y = 3 and gap_x = 3, so the glyph area is 14 x 24.
  const int gap_y = static_cast<int>(font.ver_gap * font.height);
  const int gap_x = font.width / 6;
  const int gw = font.width - 2 * gap_x;
  const int gh = font.height - 2 * gap_y;
  // A font too small for a glyph area draws nothing.
  if (gw < 1 || gh < 1) return;
  const auto on = [&](int u, int v) {
    if (u < 0 || v < 0 || u >= gw || v >= gh) return false;
    // Cell coordinates scale down to bitmap ones. In a 14 x 24 area, u = 13 maps to column 65 / 14
    // = 4 and v = 23 maps to row 161 / 24 = 6.
    return it->second[size_t(v * 7 / gh)][u * 5 / gw] == '#';
  };
  const auto put = [&](int x, int y, uint8_t value) {
    if (x >= 0 && y >= 0 && x < img->width && y < img->height) *Pixel(img, x, y) = value;
  };
  // The loops run one past the glyph area so the shadow of the last column and row, tested as on(u
  // - 1, v - 1), still gets drawn. on() is false there.
  for (int v = 0; v <= gh; ++v)
    for (int u = 0; u <= gw; ++u) {
      const int x = x0 + gap_x + u;
      const int y = y0 + gap_y + v;
      if (!embossed) {
        if (on(u, v)) put(x, y, static_cast<uint8_t>(ink));
      } else if (on(u, v)) {
        put(x, y, 250);
      } else if (on(u - 1, v - 1)) {
        put(x, y, 60);  // the stroke's shadow, one pixel down and right
      }
    }
}

// Solves the 3 x 3 system that maps the card rectangle onto the
// quadrangle, then inverts it: picture point -> card point.
std::array<double, 9> PictureToCard(const vl::quad2<double>& q, double w, double h) {
  // Rectangle -> quadrangle (square-to-quad of Heckbert, scaled).
  const double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y;
  const double x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;
  // sx and sy are zero for a parallelogram, which makes g and hh zero and leaves the map affine.
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  const double den = dx1 * dy2 - dx2 * dy1;
  const double g = (sx * dy2 - dx2 * sy) / den;
  const double hh = (dx1 * sy - sx * dy1) / den;
  // Unit square -> quad.
  double m[9] = {
      x1 - x0 + g * x1, x3 - x0 + hh * x3, x0, y1 - y0 + g * y1, y3 - y0 + hh * y3, y0, g, hh, 1.0};
  // Card (u, v) -> unit square (u / w, v / h).
  for (int r = 0; r < 3; ++r) {
    // Scaling the first two columns composes the map with card (u, v) to unit square (u / w, v /
    // h).
    m[r * 3 + 0] /= w;
    m[r * 3 + 1] /= h;
  }
  // Inverse by the adjugate.
  std::array<double, 9> inv{};
  // The adjugate is not divided by the determinant. The scale cancels when PlaceCard divides by d
  // in homogeneous coordinates.
  inv[0] = m[4] * m[8] - m[5] * m[7];
  inv[1] = m[2] * m[7] - m[1] * m[8];
  inv[2] = m[1] * m[5] - m[2] * m[4];
  inv[3] = m[5] * m[6] - m[3] * m[8];
  inv[4] = m[0] * m[8] - m[2] * m[6];
  inv[5] = m[2] * m[3] - m[0] * m[5];
  inv[6] = m[3] * m[7] - m[4] * m[6];
  inv[7] = m[1] * m[6] - m[0] * m[7];
  inv[8] = m[0] * m[4] - m[1] * m[3];
  return inv;
}

}  // namespace

const std::string& RenderableCharacters() {
  // The string is built once from the glyph keys, so the space is not in it.
  static const std::string chars = [] {
    std::string s;
    for (const auto& g : Glyphs()) s += g.first;
    return s;
  }();
  return chars;
}

vl::utils::SimpleImage RenderFlatCard(const std::vector<TextItem>& items, int width, int height) {
  vl::utils::SimpleImage card = NewImage(width, height);
  RaxImg* img = card.Get();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) *Pixel(img, x, y) = Textured(kCardPaper, x, y, 4);
  for (const TextItem& item : items)
    for (size_t k = 0; k < item.text.size(); ++k)
      DrawGlyph(img, item.text[k], item.x + int(k) * item.font.width, item.y, item.font,
                item.embossed, item.ink);
  return card;
}

vl::utils::SimpleImage RenderGlyphCell(char c, const GlyphFont& font, bool embossed, int ink) {
  TextItem item;
  item.text = std::string(1, c);
  item.font = font;
  item.embossed = embossed;
  item.ink = ink;
  // The item's default position of (0, 0) puts the cell exactly on this one-cell card.
  return RenderFlatCard({item}, font.width, font.height);
}

vl::utils::SimpleImage PlaceCard(const vl::utils::SimpleImage& card, const vl::quad2<double>& quad,
                                 int picture_width, int picture_height) {
  vl::utils::SimpleImage picture = NewImage(picture_width, picture_height);
  RaxImg* img = picture.Get();
  const RaxImg* src = card.Get();
  const std::array<double, 9> m = PictureToCard(quad, src->width, src->height);
  for (int y = 0; y < picture_height; ++y)
    for (int x = 0; x < picture_width; ++x) {
      // Pixel centres are mapped, not pixel corners.
      const double px = x + 0.5, py = y + 0.5;
      const double d = m[6] * px + m[7] * py + m[8];
      const double u = (m[0] * px + m[1] * py + m[2]) / d;
      const double v = (m[3] * px + m[4] * py + m[5]) / d;
      // floor, unlike truncation, sends values just below 0 to -1, which makes them fall outside
      // the card.
      const int cu = static_cast<int>(std::floor(u));
      const int cv = static_cast<int>(std::floor(v));
      if (cu >= 0 && cv >= 0 && cu < src->width && cv < src->height)
        *Pixel(img, x, y) = src->pScan0[int64_t{cv} * src->stride + cu];
      else
        *Pixel(img, x, y) = Textured(70, x, y, 30);
    }
  return picture;
}

}  // namespace card_test
