// FreeType drawing text as a field in an embedded font lays it out: the
// peer the embedded-font capture tests compare tq-play's frames with.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace tq::testing {

// FreeType's grey coverage of the string from the font file at `twips`
// (a whole number of pixels), pen positions in twips as the field advances
// (each glyph's advance scaled from 20,480 units and truncated), the
// origin at (x, baseline) in pixels (fractions kept: the outline is moved
// before it is drawn). Black on white, as 8-bit levels in a w x h picture.
inline std::vector<uint8_t> peerEmbeddedText(const std::string& fontFile, const std::string& text, int32_t twips,
                                             double x, double baseline, int w, int h) {
  std::vector<uint8_t> grey(size_t(w) * h, 255);
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  if (FT_New_Face(lib, fontFile.c_str(), 0, &face)) {
    FT_Done_FreeType(lib);
    return grey;
  }
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(twips / 20));
  const double scale = 20480.0 / face->units_per_EM;
  int64_t pen = 0;  // twips
  for (unsigned char c : text) {
    const FT_UInt gi = FT_Get_Char_Index(face, c);
    FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    const int64_t advance = std::lround(face->glyph->metrics.horiAdvance * scale);
    FT_Load_Glyph(face, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    const double ox = x + pen / 20.0, oy = baseline;
    const double fx = ox - std::floor(ox), fy = oy - std::floor(oy);
    FT_Outline_Translate(&face->glyph->outline, FT_Pos(std::lround(fx * 64)), FT_Pos(-std::lround(fy * 64)));
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& b = face->glyph->bitmap;
      const int left = int(std::floor(ox)) + face->glyph->bitmap_left;
      const int top = int(std::floor(oy)) - face->glyph->bitmap_top;
      for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned k = 0; k < b.width; ++k) {
          const int px = left + int(k), py = top + int(r);
          if (px < 0 || py < 0 || px >= w || py >= h) continue;
          const int cover = b.buffer[r * unsigned(b.pitch) + k];
          uint8_t& d = grey[size_t(py) * w + px];
          d = uint8_t(std::lround(d * (255 - cover) / 255.0));
        }
    }
    pen += int64_t(twips) * advance / 20480;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return grey;
}

}  // namespace tq::testing
