// Characters drawn at test time with FreeType from the DejaVu fonts
// (fonts-dejavu-core), for the tests that read printed lines: each glyph is
// rendered, then scaled to fill the box it is given, dark on a light image.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv_test {

inline constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// An 8-bit image of `channels` interleaved channels, row after row.
struct Canvas {
  Canvas(int width_value, int height_value, int channels_value, uint8_t background = 255)
      : width(width_value),
        height(height_value),
        channels(channels_value),
        pixels(static_cast<size_t>(width_value) * height_value * channels_value, background) {}

  uint8_t& At(int x, int y, int c) {
    return pixels[(static_cast<size_t>(y) * width + x) * channels + c];
  }
  int stride() const { return width * channels; }

  int width, height, channels;
  std::vector<uint8_t> pixels;
};

class GlyphPainter {
 public:
  explicit GlyphPainter(const char* font = kDejaVuSans) {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Face(library_, font, 0, &face_) != 0) {
      FT_Done_FreeType(library_);
      throw std::runtime_error(std::string("cannot open font ") + font);
    }
  }
  ~GlyphPainter() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  GlyphPainter(const GlyphPainter&) = delete;
  GlyphPainter& operator=(const GlyphPainter&) = delete;

  // Draws the character's inked part stretched over the box (x, y, w, h):
  // every channel of a covered pixel darkens to 255 - coverage (never
  // lighter than it was). Nothing outside the box is touched.
  void Draw(Canvas& canvas, uint32_t code, int x, int y, int w, int h) {
    if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(h * 2)) != 0 ||
        FT_Load_Char(face_, code, FT_LOAD_RENDER) != 0)
      throw std::runtime_error("cannot render glyph");
    const FT_Bitmap& bitmap = face_->glyph->bitmap;
    const int bw = static_cast<int>(bitmap.width);
    const int bh = static_cast<int>(bitmap.rows);
    if (bw == 0 || bh == 0) return;
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        // Nearest source pixel of the stretched bitmap.
        const int sx = std::min(bw - 1, (2 * i + 1) * bw / (2 * w));
        const int sy = std::min(bh - 1, (2 * j + 1) * bh / (2 * h));
        const uint8_t coverage = bitmap.buffer[sy * bitmap.pitch + sx];
        const int px = x + i;
        const int py = y + j;
        if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height) continue;
        for (int c = 0; c < canvas.channels; ++c) {
          uint8_t& v = canvas.At(px, py, c);
          v = std::min<uint8_t>(v, static_cast<uint8_t>(255 - coverage));
        }
      }
    }
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace zv_test
