// tq-play's text fields against HarfBuzz: the text movie traces the left
// edge and width of every character of a kerned line in the default sans
// face; HarfBuzz shapes the same string with the font fontconfig gives for
// "sans-serif" at the same pixel size. Without HarfBuzz, or where the sans
// face is not DejaVu Sans, the comparison is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

#if defined(TQ_HAVE_HARFBUZZ)
#include <hb.h>
#endif
#if defined(TQ_HAVE_FREETYPE)
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace textdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::MovieWriter;

const char kTextDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> textMovie() {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Doc"}});
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

std::vector<uint8_t> fieldsMovie() {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "",
                                                                             testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Fields"}});
  // Placed from the timeline: a bordered green field whose font id names
  // no font, and a record cut inside its layout block (a border, no text).
  MovieWriter::EditText placed;
  placed.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0800;
  placed.fontId = 99;
  placed.height = 320;
  placed.rgba = {0, 160, 0, 255};
  placed.initialText = "Placed";
  w.defineEditText(5, 0, 4000, 0, 600, placed);
  moviewriter::TagBody cut;
  cut.u16(6).rect(0, 4000, 0, 600).u16(0x0800 | 0x2000 | 0x0080).u8(1);
  w.tag(37, cut);
  MovieWriter::Placement at;
  at.character = 5;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 7000, 2600};
  w.placeObject2(at);
  at.depth = 2;
  at.character = 6;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 7000, 3600};
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

std::string sansFamilyFile() {
  FILE* p = ::popen("fc-match -f '%{file}' sans-serif 2>/dev/null", "r");
  if (!p) return "";
  char buffer[512] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
  ::pclose(p);
  return std::string(buffer, n);
}

#if defined(TQ_HAVE_HARFBUZZ)
// Left edges (1/64 px, cumulative) of each character as HarfBuzz places it.
std::vector<int32_t> peerEdges(const std::string& file, const std::u16string& text, int px, bool kerning) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  hb_blob_t* blob = hb_blob_create(bytes.data(), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, px * 64, px * 64);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), 0, int(text.size()));
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_feature_t noKern;
  hb_feature_from_string("-kern", -1, &noKern);
  hb_shape(font, buffer, kerning ? nullptr : &noKern, kerning ? 0 : 1);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  std::vector<int32_t> advance(text.size(), 0);
  for (unsigned k = 0; k < n; ++k) advance[info[k].cluster] += pos[k].x_advance;
  std::vector<int32_t> edges;
  int32_t x = 0;
  for (int32_t a : advance) {
    edges.push_back(x);
    x += a;
  }
  edges.push_back(x);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return edges;
}
#endif

TEST(PlayTextTest, CharacterEdgesOfAKernedLineFollowHarfBuzz) {
#if !defined(TQ_HAVE_HARFBUZZ)
  GTEST_SKIP() << "HarfBuzz is not installed";
#else
  const std::string file = sansFamilyFile();
  if (file.find("DejaVuSans.ttf") == std::string::npos || !fs::exists(kTextDejaVu))
    GTEST_SKIP() << "sans-serif is not DejaVu Sans here (" << file << ")";
  const fs::path bundle = fs::temp_directory_path() / ("tq-play-text-" + std::to_string(::getpid()));
  fs::remove_all(bundle);
  fs::create_directories(bundle / "app");
  fs::create_directories(bundle / "frames");
  {
    const std::vector<uint8_t> movie = textMovie();
    std::ofstream out(bundle / "app" / "text.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  const testing::CommandRun r =
      testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --capture-dir " + (bundle / "frames").string() +
                          " --frames 2 " + (bundle / "app").string() + " app:/text.qpv");
  fs::remove_all(bundle);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  const size_t at = traced.find("trace: peer ");
  ASSERT_NE(at, std::string::npos) << traced;
  std::istringstream line(traced.substr(at + 12, traced.find('\n', at) - at - 12));
  std::vector<int32_t> left, width;
  std::string item;
  double textWidth = 0;
  while (line >> item) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
      textWidth = std::stod(item);
      break;
    }
    left.push_back(std::stoi(item.substr(0, colon)));
    width.push_back(std::stoi(item.substr(colon + 1)));
  }
  const std::u16string text = u"AVATAR Wave, To";
  ASSERT_EQ(left.size(), text.size()) << traced;
  const std::vector<int32_t> edges = peerEdges(kTextDejaVu, text, 16, true);
  const std::vector<int32_t> plain = peerEdges(kTextDejaVu, text, 16, false);
  // The field's text starts after its 2-pixel gutter; its positions are
  // whole pixels of the 1/64-pixel sums.
  // The line is one where kerning moves characters by a pixel or more.
  bool kerned = false;
  for (size_t i = 0; i < edges.size(); ++i) kerned = kerned || std::abs(edges[i] - plain[i]) >= 64;
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_NEAR(left[i] - 2, edges[i] / 64.0, 1.0) << "character " << i;
    EXPECT_NEAR(width[i], (edges[i + 1] - edges[i]) / 64.0, 1.0) << "character " << i;
  }
  EXPECT_TRUE(kerned);
  EXPECT_NEAR(textWidth, edges.back() / 64.0, 1.0);
#endif
}

// Straight RGB of a captured pixel.
uint32_t rgbAt(const GoldenImage& g, int x, int y) {
  const uint8_t* p = &g.rgba[(size_t(y) * g.w + x) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

#if defined(TQ_HAVE_HARFBUZZ) && defined(TQ_HAVE_FREETYPE)
// The peer's picture of one line: HarfBuzz places the glyphs (no kerning),
// FreeType draws each unhinted in grey at the pen's whole pixel, laid in
// colour over `rgb` pixels (w x h, RGB words) by real-valued source-over.
void peerLine(const std::string& file, const std::string& text, int px, int x, int baseline, uint32_t colour,
              std::vector<uint32_t>& rgb, int w, int h) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  hb_blob_t* blob = hb_blob_create(bytes.data(), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, px * 64, px * 64);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_feature_t noKern;
  hb_feature_from_string("-kern", -1, &noKern);
  hb_shape(font, buffer, &noKern, 1);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face ft;
  FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &ft);
  FT_Set_Pixel_Sizes(ft, 0, FT_UInt(px));
  int64_t pen = 0;
  for (unsigned k = 0; k < n; ++k) {
    if (FT_Load_Glyph(ft, info[k].codepoint, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
      const FT_Bitmap& b = ft->glyph->bitmap;
      const int ox = x + int((pen + 32) >> 6) + ft->glyph->bitmap_left;
      const int oy = baseline - ft->glyph->bitmap_top;
      for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned c = 0; c < b.width; ++c) {
          const int dx = ox + int(c), dy = oy + int(r);
          if (dx < 0 || dy < 0 || dx >= w || dy >= h) continue;
          const double a = b.buffer[r * unsigned(b.pitch) + c] / 255.0;
          uint32_t& d = rgb[size_t(dy) * w + dx];
          uint32_t out = 0;
          for (int shift = 0; shift < 24; shift += 8) {
            const double v = ((colour >> shift) & 255) * a + ((d >> shift) & 255) * (1 - a);
            out |= uint32_t(std::lround(v)) << shift;
          }
          d = out;
        }
    }
    pen += pos[k].x_advance;
  }
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
#endif

// The fields movie through tq-play's capture: boxes, clipping, scrolling
// and underlines by their pixels, and the glyphs of a line against the
// peer drawing the same string in the same face at the same size.
TEST(PlayTextTest, CapturedFieldsShowTheirBoxesAndTextAsThePeerDrawsIt) {
  const fs::path bundle = fs::temp_directory_path() / ("tq-play-fields-" + std::to_string(::getpid()));
  fs::remove_all(bundle);
  fs::create_directories(bundle / "app");
  fs::create_directories(bundle / "frames");
  {
    const std::vector<uint8_t> movie = fieldsMovie();
    std::ofstream out(bundle / "app" / "fields.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  const testing::CommandRun r =
      testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --capture-dir " + (bundle / "frames").string() +
                          " --frames 2 " + (bundle / "app").string() + " app:/fields.qpv");
  GoldenImage frame;
  for (int i = 1; i >= 0 && frame.w == 0; --i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", i);
    readGoldenPng((bundle / "frames" / name).string(), frame);
  }
  if (std::getenv("TQ_PLAY_KEEP_BUNDLE") == nullptr) fs::remove_all(bundle);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  EXPECT_NE(traced.find("trace: boxed true 255 true 16777164"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: scrolled 4 5 1 2"), std::string::npos) << traced;
  // "scroll": once when the text gave it room to scroll, once when it
  // scrolled; setting the same position again tells nobody.
  int scrolls = 0;
  for (size_t at = traced.find("trace: scroll event scroll"); at != std::string::npos;
       at = traced.find("trace: scroll event scroll", at + 1))
    ++scrolls;
  EXPECT_EQ(scrolls, 2) << traced;
  EXPECT_NE(traced.find("trace: hostile true 4"), std::string::npos) << traced;
  const size_t ascentAt = traced.find("trace: ascent ");
  ASSERT_NE(ascentAt, std::string::npos) << traced;
  const int ascent = std::stoi(traced.substr(ascentAt + 14));
  ASSERT_GT(ascent, 8);
  ASSERT_EQ(frame.w, 550);
  ASSERT_EQ(frame.h, 400);
  // The box: border on both edges (the right and bottom one pixel beyond
  // the width), background inside, stage white outside.
  EXPECT_EQ(rgbAt(frame, 10, 10), 0x0000FFu);
  EXPECT_EQ(rgbAt(frame, 310, 25), 0x0000FFu);
  EXPECT_EQ(rgbAt(frame, 160, 40), 0x0000FFu);
  EXPECT_EQ(rgbAt(frame, 300, 20), 0xFFFFCCu);
  EXPECT_EQ(rgbAt(frame, 311, 25), 0xFFFFFFu);
  EXPECT_EQ(rgbAt(frame, 9, 9), 0xFFFFFFu);
  // Scrolled by three lines, the field shows what the field holding only
  // those lines shows; nothing is drawn below either box.
  int differing = 0, inked = 0;
  for (int y = 60; y < 105; ++y)
    for (int x = 10; x < 211; ++x) {
      differing += rgbAt(frame, x, y) != rgbAt(frame, x + 240, y);
      inked += rgbAt(frame, x, y) != 0xFFFFFFu;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(inked, 40);
  for (int y = 105; y < 128; ++y)
    for (int x = 0; x < 550; ++x) ASSERT_EQ(rgbAt(frame, x, y), 0xFFFFFFu) << x << "," << y;
  // Underlined in red through the tab: one row of pure red from the text's
  // start, past the tab's middle.
  int redRow = -1;
  for (int y = 130; y < 160 && redRow < 0; ++y) {
    bool all = true;
    for (int x = 12; x < 90; ++x) all = all && rgbAt(frame, x, y) == 0xFF0000u;
    if (all) redRow = y;
  }
  EXPECT_GT(redRow, 130 + 2 + ascent) << "no underline below the baseline";
  if (redRow > 0) {
    EXPECT_EQ(rgbAt(frame, 120, redRow), 0xFFFFFFu) << "the underline runs past the text";
  }
  // Cut at the text area's right edge: nothing right of it.
  int inkedCut = 0;
  for (int y = 180; y < 212; ++y) {
    for (int x = 10; x < 68; ++x) inkedCut += rgbAt(frame, x, y) != 0xFFFFFFu;
    for (int x = 68; x < 120; ++x) ASSERT_EQ(rgbAt(frame, x, y), 0xFFFFFFu) << x << "," << y;
  }
  EXPECT_GT(inkedCut, 100);
  // The placed fields: their records' border (with the background it
  // brings) and, for the whole one, its text in its record's colour.
  EXPECT_EQ(rgbAt(frame, 350, 130), 0x000000u);
  EXPECT_EQ(rgbAt(frame, 550 - 1, 130), 0x000000u);
  EXPECT_EQ(rgbAt(frame, 350, 160), 0x000000u);
  EXPECT_EQ(rgbAt(frame, 350, 180), 0x000000u);
  EXPECT_EQ(rgbAt(frame, 450, 210), 0x000000u);
  int green = 0, otherInk = 0;
  for (int y = 131; y < 160; ++y)
    for (int x = 351; x < 549; ++x) {
      const uint32_t c = rgbAt(frame, x, y);
      const int red = int(c >> 16), g = int(c >> 8 & 255), blue = int(c & 255);
      if (c == 0xFFFFFFu) continue;
      // Green over white: green is the largest channel, red and blue equal.
      (g > red && red == blue ? green : otherInk) += 1;
    }
  EXPECT_GT(green, 60);
  EXPECT_EQ(otherInk, 0);
  int cutInk = 0;
  for (int y = 181; y < 210; ++y)
    for (int x = 351; x < 549; ++x) cutInk += rgbAt(frame, x, y) != 0xFFFFFFu;
  EXPECT_EQ(cutInk, 0);
  // Depth order: the square above the cut field covers its text; the
  // field's background above the red square hides it inside the box only.
  EXPECT_EQ(rgbAt(frame, 50, 192), 0x00FF00u);
  EXPECT_EQ(rgbAt(frame, 480, 250), 0xFFFFFFu);
  EXPECT_EQ(rgbAt(frame, 480, 235), 0xFF0000u);
  EXPECT_EQ(rgbAt(frame, 480, 265), 0xFF0000u);
  // The field scaled by 2 across: its 101-pixel box covers 202 pixels.
  EXPECT_EQ(rgbAt(frame, 10, 240), 0x000000u);
  EXPECT_EQ(rgbAt(frame, 211, 240), 0x000000u);
  EXPECT_EQ(rgbAt(frame, 213, 240), 0xFFFFFFu);
  // The rotated one draws nothing.
  int turnedInk = 0;
  for (int y = 230; y < 300; ++y)
    for (int x = 250; x < 420; ++x) turnedInk += rgbAt(frame, x, y) != 0xFFFFFFu;
  EXPECT_EQ(turnedInk, 0);
#if !defined(TQ_HAVE_HARFBUZZ) || !defined(TQ_HAVE_FREETYPE)
  GTEST_SKIP() << "HarfBuzz or FreeType is not installed: the peer half is skipped";
#else
  const std::string file = sansFamilyFile();
  if (file.find("DejaVuSans.ttf") == std::string::npos || !fs::exists(kTextDejaVu))
    GTEST_SKIP() << "sans-serif is not DejaVu Sans here (" << file << "): the peer half is skipped";
  // The box's inside as the peer draws it: background, then the line on
  // the field's baseline (after the gutter and the line's ascent).
  const int w = 299, h = 29;
  std::vector<uint32_t> peer(size_t(w) * h, 0xFFFFCCu);
  peerLine(kTextDejaVu, "Hello, glyphs", 16, 2 - 1, 2 - 1 + ascent, 0x000000u, peer, w, h);
  int64_t total = 0, worst = 0, over8 = 0, glyphPixels = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t ours = rgbAt(frame, 11 + x, 11 + y), theirs = peer[size_t(y) * w + x];
      if (ours == 0xFFFFCCu && theirs == 0xFFFFCCu) continue;
      ++glyphPixels;
      for (int shift = 0; shift < 24; shift += 8) {
        const int64_t d = std::abs(int(ours >> shift & 255) - int(theirs >> shift & 255));
        total += d;
        worst = std::max(worst, d);
        over8 += d > 8;
      }
    }
  ASSERT_GT(glyphPixels, 200);
  // Over the text area, and over the pixels either side inks: curve edges
  // differ by a few tens of levels where the two cut curves into chords at
  // other places; a misplaced glyph or baseline moves these by far more.
  const double areaMean = double(total) / double(int64_t(w) * h * 3);
  const double inkMean = double(total) / double(glyphPixels * 3);
  std::printf("text area %dx%d: mean %.3f; %lld inked pixels: mean %.3f, worst %lld, channels above 8: %lld\n", w, h,
              areaMean, (long long)glyphPixels, inkMean, (long long)worst, (long long)over8);
  EXPECT_LE(areaMean, 0.5);
  EXPECT_LE(inkMean, 4.0);
  EXPECT_LE(worst, 64);
#endif
}

}  // namespace
}  // namespace tq
