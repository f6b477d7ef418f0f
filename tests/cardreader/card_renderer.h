// Synthetic bank cards for the card reader's tests and benchmarks (no
// GoogleTest here): a light, finely textured card with lines of text in
// glyphs of this renderer's own 5 x 7 font, flat (dark ink) or embossed (a
// bright stroke with a one-pixel dark shadow), and the card placed by a
// quadrangle on a darker textured background.
#pragma once

#include <string>
#include <vector>

#include "foundation/geo/geometry.h"
#include "image/core/simple_image.h"

namespace card_test {

// Cell size of one character in pixels of the flat card, and the share of
// the height left empty above and below the glyph.
struct GlyphFont {
  int width = 20;
  int height = 30;
  double ver_gap = 0.1;
};

struct TextItem {
  std::string text;  // characters of RenderableCharacters(); others stay blank
  int x = 0;         // the first cell's top-left corner on the card
  int y = 0;
  GlyphFont font;
  bool embossed = false;
  int ink = 40;  // flat ink level (embossed strokes are 250 over a 60 shadow)
};

// The characters the renderer draws: digits, '/', '-', '.', and the
// capitals A B C D E I K L M N O P R S T V; the space is a blank cell.
const std::string& RenderableCharacters();

constexpr int kCardPaper = 190;

// A one-channel 8-bit card of the given size with the items drawn.
vl::utils::SimpleImage RenderFlatCard(const std::vector<TextItem>& items, int width = 856,
                                      int height = 540);

// One character cell (font.width x font.height) of paper with the
// character drawn as RenderFlatCard draws it.
vl::utils::SimpleImage RenderGlyphCell(char c, const GlyphFont& font, bool embossed, int ink = 40);

// A picture_width x picture_height one-channel 8-bit picture of a darker
// textured background with `card` mapped onto `quad` (corners of the card
// top-left, top-right, bottom-right, bottom-left; nearest-neighbour
// sampling). Parts of the quadrangle outside the picture are cut off.
vl::utils::SimpleImage PlaceCard(const vl::utils::SimpleImage& card, const vl::quad2<double>& quad,
                                 int picture_width, int picture_height);

}  // namespace card_test
