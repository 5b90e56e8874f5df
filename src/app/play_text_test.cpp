// tq-play's text fields against HarfBuzz: the text movie traces the left
// edge and width of every character of a kerned line in the default sans
// face; HarfBuzz shapes the same string with the font fontconfig gives for
// "sans-serif" at the same pixel size. Without HarfBuzz, or where the sans
// face is not DejaVu Sans, the comparison is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "font_writer.h"
#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_gl_compare_support.h"
#include "play_test_support.h"
#include "text_settings_test_support.h"
#include "vm/exec/pc/record.h"

#if defined(TQ_HAVE_HARFBUZZ)
#include <hb.h>
#endif
#if defined(TQ_HAVE_FREETYPE)
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "text_peer_test_support.h"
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

// A traced line of character boxes after its label: "left:width ..." for
// each character, then the text width.
struct TracedBoxes {
  std::vector<int32_t> left, width;
  double textWidth = 0;
};
[[maybe_unused]] TracedBoxes tracedBoxes(const std::string& traced, const std::string& label) {
  TracedBoxes boxes;
  const size_t at = traced.find(label);
  if (at == std::string::npos) return boxes;
  const size_t from = at + label.size();
  std::istringstream items(traced.substr(from, traced.find('\n', at) - from));
  std::string item;
  while (items >> item) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
      boxes.textWidth = std::stod(item);
      break;
    }
    boxes.left.push_back(std::stoi(item.substr(0, colon)));
    boxes.width.push_back(std::stoi(item.substr(colon + 1)));
  }
  return boxes;
}

// Runs a textdoc document class alone for one frame (after the tags
// `define` writes); its trace.
// With a frame to fill, the first frame is captured into it.
std::string tracedDocument(const char* documentClass, const std::function<void(MovieWriter&)>& define = nullptr,
                           GoldenImage* frame = nullptr, const std::string& scenario = "",
                           const std::string& options = "") {
  const fs::path bundle = fs::temp_directory_path() / ("tq-play-doc-" + std::to_string(::getpid()));
  fs::remove_all(bundle);
  fs::create_directories(bundle / "app");
  {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1).fileAttributes(8).doScriptBlock(
        0, "", testing::recordStubOf(textdoc::gen::kRecord));
    if (define) define(w);
    w.symbolClass({{0, documentClass}});
    w.showFrame().end();
    const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
    std::ofstream out(bundle / "app" / "doc.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  const std::string capture = frame ? " --capture-dir " + (bundle / "frames").string() : "";
  std::string played = " --frames 1";
  if (!scenario.empty()) {
    std::ofstream(bundle / "s.txt") << scenario;
    played = " --frames 60 --scenario " + (bundle / "s.txt").string();
  }
  const testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless" + played + capture +
                                                    (options.empty() ? "" : " " + options) + " " +
                                                    (bundle / "app").string() + " app:/doc.qpv");
  if (frame) readGoldenPng((bundle / "frames" / "frame_00000.png").string(), *frame);
  if (std::getenv("TQ_PLAY_KEEP_BUNDLE") == nullptr) fs::remove_all(bundle);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.traced();
}

// Each line in order (a line may repeat later ones' text, so each search
// starts at the last line found).
void expectTracedInOrder(const std::string& traced, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = traced.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << traced;
    at = found;
  }
}

// The text engine's value classes through tq-play: defaults, the checked
// setters and their errors, locking, clones, font metrics and the
// justifiers, as the movie's code sees them.
TEST(PlayTextTest, TextEngineFormatsAndJustifiersCheckTheirValues) {
  const std::string traced = tracedDocument("tq.textdoc.Engine");
  expectTracedInOrder(traced, {
      "trace: defaults 12 0 1 auto on en common useDominantBaseline _serif device horizontalStem true",
      "trace: alpha 1 0",
      "trace: size 0",
      "trace: size -1 caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: kept 0 rotate90 exotic",
      "trace: dominant caught ArgumentError: Error #2008: Parameter dominantBaseline must be one of the accepted values.",
      "trace: kerning caught ArgumentError: Error #2008: Parameter kerning must be one of the accepted values.",
      "trace: null caught TypeError: Error #2007: Parameter digitCase must be non-null.",
      "trace: fd locked caught Error: Error #2185: The FontDescription object is locked and cannot be modified.",
      "trace: format locked caught Error: Error #2184: The ElementFormat object is locked and cannot be modified.",
      "trace: locked alpha caught Error: Error #2184: The ElementFormat object is locked and cannot be modified.",
      "trace: clone false rotate90 0 true true",
      "trace: made caught ArgumentError: Error #2008: Parameter kerning must be one of the accepted values.",
      "trace: metrics sans true true true true true",
      "trace: metrics none true true true true true",
      "trace: weight caught ArgumentError: Error #2008: Parameter fontWeight must be one of the accepted values.",
      "trace: made font Made Face embeddedCFF normal false true false false",
      "trace: made again caught ArgumentError: Error #1508: The value specified for argument fontName is invalid.",
      "trace: made null caught TypeError: Error #2007: Parameter fontData must be non-null.",
      "trace: metrics made true true true true true",
      "trace: tab start 0 ",
      "trace: tab -1 caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: tab align caught ArgumentError: Error #2008: Parameter alignment must be one of the accepted values.",
      "trace: space en unjustified 0.5 1 1.5",
      "trace: space min caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: space clone 2 3",
      "trace: locale caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: for locale true allButLast true unjustified",
      "trace: for e caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: abstract caught ArgumentError: Error #2012: TextJustifier class cannot be instantiated.",
      "trace: east ja allButLast prioritizeLeastAdjustment",
  });
  // The device answers for its own fonts; "" is false before any check.
  EXPECT_NE(traced.find("trace: compatible "), std::string::npos) << traced;
  EXPECT_NE(traced.find(" false false false\n"), std::string::npos) << traced;
}

// Fonts a movie embeds in its CFF table (tag 91), whole and cut short:
// the compatibility queries, the name lists and style fallbacks of
// resolution, and the metrics against FreeType's reading of the same face.
TEST(PlayTextTest, TextEngineMetricsOfAMoviesEmbeddedFontsFollowFreeType) {
#if !defined(TQ_HAVE_FREETYPE)
  GTEST_SKIP() << "FreeType is not installed";
#else
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << "no DejaVu Sans";
  std::ifstream in(kTextDejaVu, std::ios::binary);
  const std::vector<uint8_t> face((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string traced = tracedDocument("tq.textdoc.EngineFonts", [&](MovieWriter& w) {
    moviewriter::TagBody whole;
    whole.u16(1).u8(0x04).string("Movie Face").bytes(face);
    w.tag(91, whole);
    moviewriter::TagBody cut;
    cut.u16(2).u8(0x04).string("Cut Face").bytes(face.data(), 300);
    w.tag(91, cut);
  });
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face ft;
  ASSERT_EQ(FT_New_Face(library, kTextDejaVu, 0, &ft), 0);
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  // The post table as stored (FreeType's face field moves the position by
  // half the thickness).
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST));
  ASSERT_NE(os2, nullptr);
  ASSERT_NE(post, nullptr);
  ASSERT_EQ(ft->units_per_EM, 2048);  // at 2048 pixels the metrics are font units
  std::ostringstream peer;
  peer << -post->underlinePosition << " " << post->underlineThickness << " " << -os2->yStrikeoutPosition;
  FT_Done_Face(ft);
  FT_Done_FreeType(library);
  expectTracedInOrder(traced, {"trace: embedded true false false"});
  const std::string movieFace = "trace: metrics Movie Face normal " + peer.str() + " ";
  const size_t at = traced.find(movieFace);
  ASSERT_NE(at, std::string::npos) << movieFace << "\n" << traced;
  const std::string tail = traced.substr(at + movieFace.size(), traced.find('\n', at) - at - movieFace.size());
  // The style fallback and the name lists reach the same face; the cut one
  // resolves to the placeholder, whose measures differ.
  expectTracedInOrder(traced, {
      "trace: metrics Movie Face bold " + peer.str() + " " + tail,
      "trace: metrics Movie Face, Cut Face normal " + peer.str() + " " + tail,
      "trace: metrics Cut Face,Movie Face normal " + peer.str() + " " + tail,
      "trace: made again caught ArgumentError: Error #1508: The value specified for argument fontName is invalid.",
  });
  EXPECT_EQ(traced.find("trace: metrics Cut Face normal " + peer.str()), std::string::npos) << traced;
#endif
}

// Content element trees through tq-play: the tree operations with their
// refusals made before anything changes, rotations, and a chain 100,000
// groups deep and a group 100,000 wide walked without recursion.
TEST(PlayTextTest, ContentElementTreesKeepTheirRulesAtAnyDepth) {
  const std::string traced = tracedDocument("tq.textdoc.Elements");
  expectTracedInOrder(traced, {
      "trace: abstract caught ArgumentError: Error #2012: ContentElement class cannot be instantiated.",
      "trace: group 3 ab 3 -1 true \xEF\xB7\xAF  15 2 -1",
      "trace: graphic true true true",
      "trace: format locked true",
      "trace: twice caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: self caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: null entry caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: ancestor caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: range caught RangeError: Error #2006: The supplied index is out of bounds.",
      "trace: at caught RangeError: Error #2006: The supplied index is out of bounds.",
      "trace: unchanged ab|null|\xEF\xB7\xAF",
      "trace: group 2 1 caught RangeError: Error #2006: The supplied index is out of bounds.",
      "trace: grouped empty 4 0 one||two|six",
      "trace: ungroup empty 4",
      "trace: grouped one||twosix two|six true one",
      "trace: ungrouped one||two|six 2 true",
      "trace: ungroup text caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: merge group caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: merge 0 1 one one|two|six",
      "trace: merge 1 3 twosix one|twosix",
      "trace: split 0 0 one |one|twosix",
      "trace: split 2 3 |one|two|six",
      "trace: split past caught RangeError: Error #2006: The supplied index is out of bounds.",
      "trace: char past caught RangeError: Error #2006: The supplied index is out of bounds.",
      "trace: replace past caught RangeError: Error #2006: The supplied index is out of bounds.",
      "trace: replace backwards caught RangeError: Error #2006: The supplied index is out of bounds.",
      "trace: replaced hippo",
      "trace: replace new|two|six 2",
      "trace: cleared 0 ",
      "trace: rotated into rotated caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: rotate0 below caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: auto caught ArgumentError: Error #2008: Parameter textRotation must be one of the accepted values.",
      "trace: rotate above caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: rotations rotate90 rotate180 rotate0",
      "trace: deep deep true -1",
      "trace: deep rotated root caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: deep rotated leaf caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: deep leaf rotate90",
      "trace: wide 50001 50000 100000 w",
      "trace: wide twice caught ArgumentError: Error #2004: One of the parameters is invalid.",
  });
}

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
  ASSERT_NE(traced.find("trace: peer "), std::string::npos) << traced;
  const TracedBoxes boxes = tracedBoxes(traced, "trace: peer ");
  const std::vector<int32_t>& left = boxes.left;
  const std::vector<int32_t>& width = boxes.width;
  const double textWidth = boxes.textWidth;
  const std::u16string text = u"AVATAR Wave, To";
  ASSERT_EQ(left.size(), text.size()) << traced;
  std::vector<int32_t> edges = peerEdges(kTextDejaVu, text, 16, true);
  const std::vector<int32_t> plain = peerEdges(kTextDejaVu, text, 16, false);
  // Device text ends each space on the next whole pixel after its rounded
  // advance: the peer's edges moved the same way (in pixels).
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u' ') continue;
    const double x = edges[i] / 64.0, advance = (edges[i + 1] - edges[i]) / 64.0;
    const int32_t shift = int32_t(std::lround(std::ceil(x + std::round(advance)) * 64)) - edges[i + 1];
    for (size_t k = i + 1; k < edges.size(); ++k) edges[k] += shift;
  }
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

// Text blocks broken into lines through tq-play: lines to "complete" on
// the stage, their metrics and atoms, invalidation by an edited element,
// releases, refusals, and empty, NaN-wide, bidi, unpaired and 100,000-unit
// input.
TEST(PlayTextTest, TextBlocksBreakIntoLinesOnTheStage) {
  GoldenImage frame;
  const std::string traced = tracedDocument("tq.textdoc.Lines", nullptr, &frame);
  expectTracedInOrder(traced, {
      "trace: new roman 12 0 null rotate0 true unjustified true",
      "trace: line 0 20 true true true true valid 20 true",
      "trace: line 20 24 true true true true valid 24 true",
      "trace: line 44 21 true true true true valid 21 true",
      "trace: line 65 9 true true true true valid 9 true",
      "trace: block 4 74 complete true true true",
      "trace: at index true true 0 3 2 1 2 true",
      "trace: atom past caught RangeError: Error #2006: The supplied index is out of bounds.",
      "trace: index past caught RangeError: Error #2006: The supplied index is out of bounds.",
      "trace: validity caught ArgumentError: Error #2008: Parameter validity must be one of the accepted values.",
      "trace: tab index caught Error: Error #2181: The TextLine class does not implement this property or method.",
      "trace: context menu caught Error: Error #2181: The TextLine class does not implement this property or method.",
      "trace: width caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: negative caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: other block caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: changed invalid invalid null true",
      "trace: invalid previous caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: released true true true",
      "trace: release again caught ArgumentError: Error #2004: One of the parameters is invalid.",
      "trace: static caught ArgumentError: Error #2008: Parameter validity must be one of the accepted values.",
      "trace: empty text true complete",
      "trace: zero true null",
      "trace: tiny true insufficientWidth",
      "trace: forced true emergency 1",
      "trace: nan true insufficientWidth",
      "trace: recreate zero true insufficientWidth invalid 0",
      "trace: bidi 1 18 complete 18 true -1",
      "trace: bidi order 13 1 9 0",
      "trace: huge true 100000 complete",
      "trace: Error: Error #2192: An unpaired Unicode surrogate was encountered in the input.",
      "trace: surrogate true null",
      "trace: graphic 3 true 1 true true true 2 true",
      "trace: soft hyphen 9 9 8 true true complete",
  });
  // The lines draw: dark glyph pixels in the first line's box (x 10 to
  // 210, below y 20), none right of the 200-pixel width.
  ASSERT_GT(frame.w, 300) << traced;
  int dark = 0, beyond = 0;
  for (int y = 20; y < 40; ++y) {
    for (int x = 0; x < 300; ++x) {
      const bool ink = (rgbAt(frame, x, y) & 0xFF) < 128;
      if (ink && x >= 10 && x < 210) ++dark;
      if (ink && x >= 212) ++beyond;
    }
  }
  EXPECT_GT(dark, 100);
  EXPECT_EQ(beyond, 0);
  // Device glyphs of lines come from the device text painter: a turned
  // line, a format naming no font and a face the device lacks (both in the
  // default face), and the largest size (drawn as outlines: no image of a
  // line that large is made) all show, the same on the GPU stage.
  EXPECT_NE(traced.find("trace: device lines true true true true"), std::string::npos) << traced;
  auto inkIn = [](const GoldenImage& g, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += (rgbAt(g, x, y) & 0xFF) < 128;
    return n;
  };
  EXPECT_GT(inkIn(frame, 312, 15, 336, 80), 60);   // turned: a column
  EXPECT_EQ(inkIn(frame, 336, 15, 356, 80), 0);
  EXPECT_GT(inkIn(frame, 355, 25, 450, 45), 60);   // nameless
  EXPECT_GT(inkIn(frame, 355, 55, 450, 75), 60);   // lacking
  EXPECT_GT(inkIn(frame, 0, 350, 550, 400), 5000);  // the largest size
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "text_lines_device", frame);
  GoldenImage gl;
  tracedDocument("tq.textdoc.Lines", nullptr, &gl, "", "--renderer gl");
  const testing::GlFrameDifference d = testing::compareGlFrame(frame, gl);
  ASSERT_TRUE(d.sameSize);
  EXPECT_LE(d.interiorWorst, 4) << d.worstX << "," << d.worstY;

  // The dumps, traced with "|" for their line breaks.
  auto dumpOf = [&](const std::string& name) {
    const size_t at = traced.find("trace: dump " + name + " ");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 13;
    std::string text = traced.substr(from, traced.find('\n', from) - from);
    std::replace(text.begin(), text.end(), '|', '\n');
    return text;
  };
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  const std::string declaration = "<?xml version='1.0' encoding='UTF-8'?>\n";
  const struct {
    const char* name;
    std::vector<std::string> holds;  // in order
    size_t lines;                   // "<line " elements
  } dumps[] = {
      {"empty", {declaration + "<block>\n</block>\n"}, 0},
      {"two", {declaration + "<block>\n  <line ascent='", "  <elements>\n", "    <glyph isEmbedded='n' fontName='",
               "    </elements>\n", "    <clusters>\n", "cursorOnLeft='n'", "</clusters>\n  </line>\n</block>\n"},
       1},
      {"turned", {declaration + "<line ascent='", "' rotation='90'>\n", " rotation='90' color='#FF000000'/>\n"}, 1},
      {"placeholder", {"<glyph isEmbedded='y' fontName='Builtin-Notdef' isBold='n' isItalic='n' gid='"}, 1},
      {"device", {"<glyph isEmbedded='n' fontName='", "pointSize='16.00000000000'"}, 1},
  };
  for (const auto& d : dumps) {
    const std::string text = dumpOf(d.name);
    size_t at = 0;
    for (const std::string& part : d.holds) {
      const size_t found = text.find(part, at);
      ASSERT_NE(found, std::string::npos) << d.name << " lacks " << part << " after " << at << ":\n" << text;
      at = found;
    }
    EXPECT_EQ(count(text, "<line "), d.lines) << d.name << ":\n" << text;
  }
  EXPECT_NE(traced.find("trace: dump invalid line true\n"), std::string::npos);
}

// Event mirrors through tq-play: the regions lines make (linked across a
// wrap, shared by a mirrored group and its elements, refused by invalid
// lines) and a scripted pointer over a mirrored inline graphic: "mouseOver"
// once on entering, "mouseMove" within, "mouseOut" on leaving, all from the
// line; a mirror whose "mouseOver" takes its own line away ends nothing.
// (The pointer stays where the square and the graphic's region meet: the
// region spans the line's ascent and descent, the square rises above it.)
TEST(PlayTextTest, MirrorRegionsPassPointerEventsToTheirMirrors) {
  const std::string traced = tracedDocument("tq.textdoc.Mirrors", nullptr, nullptr,
                                            "at 100 touch down 0 5 5\n"
                                            "at 200 touch move 0 25 90\n"
                                            "at 300 touch move 0 55 98\n"
                                            "at 400 touch move 0 150 150\n"
                                            "at 500 touch move 0 25 190\n"
                                            "at 600 touch move 0 55 198\n"
                                            "at 700 touch up 0 55 198\n");
  expectTracedInOrder(traced, {
      "trace: wrapped 1 1 true true true true true true true",
      "trace: wrapped bounds 0 true true true true",
      "trace: grouped 4 true true true true true true true true true true",
      "trace: plain true",
      "trace: no regions caught TypeError: Error #1009: Cannot access a property or method of a null object "
      "reference.",
      "trace: after change invalid true true",
      "trace: invalid element caught Error: Error #2160: The TextLine is INVALID and cannot be used to access the "
      "current state of the TextBlock.",
      // The graphic's atom: its width, the line's ascent and descent.
      "trace: graphic region 1 0 -12.15 40 15.95",
      "trace: graphic region 1 0 -12.15 40 15.95",
      "trace: pointer mouseMove true false 3",
      "trace: pointer mouseOver true true 2",
      "trace: pointer mouseMove true false 3",
      "trace: pointer mouseOut true true 2",
      "trace: remover mouseOver",
      "trace: removed true",
  });
  // Entering is told once, leaving once, and the removed line hears no more.
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = traced.find(line); at != std::string::npos; at = traced.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("pointer mouseOver"), 1u) << traced;
  EXPECT_EQ(count("pointer mouseOut"), 1u) << traced;
  EXPECT_EQ(count("remover mouseOver"), 1u) << traced;
}

#if defined(TQ_HAVE_HARFBUZZ) && defined(TQ_HAVE_FREETYPE)
// Device text's space: its advance (1/64 pixel) rounded to the pixel, the
// pen after it on the next whole pixel.
int64_t peerSpaceAdvance(int64_t pen, int64_t advance) {
  const double x = pen / 64.0;
  return std::llround(std::ceil(x + std::round(advance / 64.0)) * 64) - pen;
}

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
    pen += text[info[k].cluster] == ' ' ? peerSpaceAdvance(pen, pos[k].x_advance) : pos[k].x_advance;
  }
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
#endif

#if defined(TQ_HAVE_HARFBUZZ) && defined(TQ_HAVE_FREETYPE)
// A device face's ascent at a pixel size as the fields measure it: the
// OS/2 typographic ascender when the table has lines, else the hhea one,
// rounded to the pixel.
int deviceAscent(const std::string& file, int px) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  int ascent = px;
  if (FT_New_Face(lib, file.c_str(), 0, &face) == 0) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const int units = os2 && os2->sTypoAscender > os2->sTypoDescender ? os2->sTypoAscender : face->ascender;
    ascent = int(std::lround(double(units) * px / face->units_per_EM));
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return ascent;
}

// The figures of one compared picture: levels over the whole picture and
// over the pixels either side inks.
struct Coverage {
  double total = 0;
  int64_t pixels = 0, inked = 0, above8 = 0;
  double inkedTotal = 0, inkOurs = 0, inkPeer = 0;
  int worst = 0;
  void add(int ours, int theirs) {
    const int d = std::abs(ours - theirs);
    total += d;
    ++pixels;
    inkOurs += 255 - ours;
    inkPeer += 255 - theirs;
    if (ours < 250 || theirs < 250) {
      ++inked;
      inkedTotal += d;
      above8 += d > 8;
    }
    worst = std::max(worst, d);
  }
  double mean() const { return pixels ? total / double(pixels) : 0; }
};

// A field as a timeline clip layer masks what lies in its range by its
// glyphs (embedded outlines): the red square below shows only inside the
// "H" (before, a masking field drew nothing and masked nothing: all red).
TEST(PlayTextTest, AnEmbeddedFontFieldAsAClipLayerMasksByItsGlyphs) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, {72}, 20480, "DejaVu Embedded");
  MovieWriter w(14);
  w.frameHeader(0, 100 * 20, 0, 100 * 20, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Unscrolled"}});
  w.tag(75, moviewriter::fontDefinition(1, font));
  MovieWriter::EditText e;
  e.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;  // font, colour, read-only, text, outlines
  e.fontId = 1;
  e.height = 80 * 20;
  e.initialText = "H";
  w.defineEditText(2, 0, 100 * 20, 0, 100 * 20, e);
  w.rectangleShape(3, 0, 100 * 20, 0, 100 * 20, 0xd02020ff);
  MovieWriter::Placement mask;
  mask.depth = 1;
  mask.character = 2;
  mask.clipDepth = 5;
  w.placeObject2(mask);
  MovieWriter::Placement under;
  under.depth = 2;
  under.character = 3;
  w.placeObject2(under);
  w.showFrame().showFrame().end();
  // Where the peer inks the glyph fully the square shows, where it leaves
  // the paper white the square is masked away; in both renderers.
  const int64_t ascent = int64_t(uint16_t(font.ascent)) * 80 * 20 / 20480;
  const std::vector<uint8_t> peer = testing::peerEmbeddedText(kTextDejaVu, "H", 80 * 20, 2, 2 + ascent / 20.0, 100, 100);
  for (const char* renderer : {"software", "gl"}) {
    SCOPED_TRACE(renderer);
    testing::CaptureBundle bundle(std::string("textmask-") + renderer);
    const testing::CapturedRun run =
        bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2, std::string("--renderer ") + renderer);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty()) << run.out;
    const GoldenImage& frame = run.frames.back();
    int inked = 0, clear = 0, wrong = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        const uint8_t p = peer[size_t(y) * 100 + x];
        const uint32_t v = rgbAt(frame, x, y);
        if (p == 0) {
          ++inked;
          wrong += v != 0xd02020u;
        } else if (p == 255) {
          ++clear;
          wrong += v != 0xFFFFFFu;
        }
      }
    EXPECT_GT(inked, 500);
    EXPECT_GT(clear, 5000);
    EXPECT_EQ(wrong, 0);
  }
}

// Every printable ASCII glyph of DejaVu Sans at 12, 16, 24 and 48 px,
// drawn by tq-play both ways and by the peers at the same pixel size and
// origin: the embedded path (the writer's DefineFont3 of the file, filled
// by the stage rasterizer at its factor of 4) against FreeType drawing the
// file's outlines unhinted at the field's pen positions; the device path
// ("_sans" through the device fonts, unhinted grey coverage at whole-pixel
// pens) against HarfBuzz placing and FreeType drawing the same string. A
// misplaced glyph, a wrong baseline or a coverage rule off by a step moves
// the means well past their bounds; the stage's 4 x 4 samples give the
// embedded path coverage in steps of 16 levels, hence its wider bound.
TEST(PlayTextTest, EveryPrintableGlyphAtFourSizesCoversAsThePeersDo) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  const std::string sans = sansFamilyFile();
  const bool deviceHalf = sans.find("DejaVuSans.ttf") != std::string::npos;
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  std::vector<std::string> chunks;
  for (size_t at = 0; at < codes.size(); at += 24) {
    std::string chunk;
    for (size_t k = at; k < std::min(codes.size(), at + 24); ++k) chunk += char(codes[k]);
    chunks.push_back(chunk);
  }
  struct Field {
    int px;
    bool embedded;
    std::string text;
    int x, y, w, h;  // the box, stage pixels
  };
  constexpr int kStageW = 1200, kBoxW = 1160;
  const int sizes[] = {12, 16, 24, 48};
  std::vector<Field> fields;
  int y = 10;
  for (bool embedded : {true, false})
    for (int px : sizes)
      for (const std::string& chunk : chunks) {
        const int h = px + px / 3 + 8;
        fields.push_back(Field{px, embedded, chunk, 20, y, kBoxW, h});
        y += h;
      }
  const int stageH = y + 10;
  // Placed fields are drawn by the script player: a document class that
  // does nothing.
  MovieWriter w(14);
  w.frameHeader(0, kStageW * 20, 0, stageH * 20, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Unscrolled"}});
  w.tag(75, moviewriter::fontDefinition(1, font));
  uint16_t id = 2, depth = 1;
  for (const Field& f : fields) {
    MovieWriter::EditText e;
    if (f.embedded) {
      e.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;  // font, colour, read-only, text, outlines
      e.fontId = 1;
      e.height = uint16_t(f.px * 20);
      e.initialText = f.text;
    } else {
      e.flags = 0x0008 | 0x0080 | 0x0200;  // read-only, text, html
      std::string escaped;
      for (char c : f.text) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
      e.initialText = "<font face='_sans' size='" + std::to_string(f.px) + "'>" + escaped + "</font>";
    }
    w.defineEditText(id, 0, f.w * 20, 0, f.h * 20, e);
    // The normal renderer's coverage is what the peers draw.
    testing::textSettingsTag(w, id, 0);
    MovieWriter::Placement at;
    at.depth = depth++;
    at.character = id++;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, f.x * 20, f.y * 20};
    w.placeObject2(at);
  }
  w.showFrame().showFrame().end();
  testing::CaptureBundle bundle("glyphs");
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.frames.empty()) << run.out;
  const GoldenImage& frame = run.frames.back();
  ASSERT_EQ(frame.w, kStageW);
  ASSERT_EQ(frame.h, stageH);
  if (!deviceHalf) std::printf("sans-serif is %s here, not DejaVu Sans: the device half is skipped\n", sans.c_str());
  for (bool embedded : {true, false}) {
    if (!embedded && !deviceHalf) continue;
    for (int px : sizes) {
      Coverage c;
      for (const Field& f : fields) {
        if (f.embedded != embedded || f.px != px) continue;
        std::vector<uint8_t> peer;
        if (embedded) {
          const int64_t ascent = int64_t(uint16_t(font.ascent)) * px * 20 / 20480;
          peer = testing::peerEmbeddedText(kTextDejaVu, f.text, px * 20, 2, 2 + ascent / 20.0, f.w, f.h);
        } else {
          std::vector<uint32_t> rgb(size_t(f.w) * f.h, 0xFFFFFFu);
          peerLine(kTextDejaVu, f.text, px, 2, 2 + deviceAscent(kTextDejaVu, px), 0x000000u, rgb, f.w, f.h);
          for (uint32_t v : rgb) peer.push_back(uint8_t(((v >> 16 & 255) + (v >> 8 & 255) + (v & 255)) / 3));
          // Device-font text is clipped to the text area (the box less its
          // 2-pixel gutter): tall glyphs reach above the font's ascent.
          for (int yy = 0; yy < f.h; ++yy)
            for (int xx = 0; xx < f.w; ++xx)
              if (yy < 2 || yy >= f.h - 2 || xx < 2 || xx >= f.w - 2) peer[size_t(yy) * f.w + xx] = 255;
        }
        // Up to two pixels past the last column either side inks.
        int right = 0;
        for (int yy = 0; yy < f.h; ++yy)
          for (int xx = 0; xx < f.w; ++xx)
            if (peer[size_t(yy) * f.w + xx] < 255 || rgbAt(frame, f.x + xx, f.y + yy) != 0xFFFFFFu)
              right = std::max(right, xx + 1);
        right = std::min(f.w, right + 2);
        for (int yy = 0; yy < f.h; ++yy)
          for (int xx = 0; xx < right; ++xx) {
            const uint32_t v = rgbAt(frame, f.x + xx, f.y + yy);
            c.add(int(((v >> 16 & 255) + (v >> 8 & 255) + (v & 255)) / 3), peer[size_t(yy) * f.w + xx]);
          }
      }
      std::printf("%s %2d px: mean %.3f levels over %lld pixels; %lld inked: mean %.2f, worst %d, %.1f%% above 8; "
                  "ink ours/peer %.3f\n",
                  embedded ? "embedded" : "device  ", px, c.mean(), (long long)c.pixels, (long long)c.inked,
                  c.inked ? c.inkedTotal / double(c.inked) : 0.0, c.worst,
                  c.inked ? 100.0 * double(c.above8) / double(c.inked) : 0.0, c.inkPeer ? c.inkOurs / c.inkPeer : 0.0);
      ASSERT_GT(c.inked, 94 * px / 2) << "nothing drawn at " << px << " px";
      EXPECT_LE(c.mean(), embedded ? 4.0 : 0.5) << (embedded ? "embedded " : "device ") << px << " px";
      EXPECT_NEAR(c.inkOurs / c.inkPeer, 1.0, 0.05) << (embedded ? "embedded " : "device ") << px << " px";
    }
  }
}

// An embedded-font field placed unrotated at one scale across and down is
// drawn from its kept glyph images into its field image; the same field
// scaled a hair more down than across (2.5 parts in 10,000: under a
// fiftieth of a pixel over the box) stays the stage's filled outlines.
// Each pair, side by side, at 12, 24 and 48 px, opaque black and a
// half-transparent red, scales 1 and 1.5, whole-pixel and fractional
// origins, with a border: the two paths cover alike (the outlines' 4 x 4
// samples against exact areas at quarter-pixel pens), so a glyph image
// at the wrong size, phase, place or colour, or one kept across a change
// of any of them, moves the means past their bounds (measured: at most 2.1
// levels, ink within 1.5 %).
TEST(PlayTextTest, EmbeddedFieldsDrawnFromKeptImagesCoverAsTheirOutlines) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  struct Case {
    int px;
    std::array<uint8_t, 4> rgba;
    double scale;
    int tx, ty;  // twips
  };
  const std::array<uint8_t, 4> black{0, 0, 0, 255}, red{200, 30, 10, 128};
  std::vector<Case> cases;
  for (int px : {12, 24, 48})
    for (const auto& rgba : {black, red})
      for (double scale : {1.0, 1.5}) cases.push_back(Case{px, rgba, scale, 0, 0});
  constexpr int kBoxW = 280, kGap = 20, kStageW = 2 * (kBoxW * 3 / 2 + kGap) + 40;
  int y = 10;
  std::vector<int> tops;
  for (size_t k = 0; k < cases.size(); ++k) {
    Case& c = cases[k];
    // Odd cases sit off the pixel grid (7 and 13 twips).
    c.tx = 20 * 20 + (k / 2 % 2 ? 7 : 0);
    c.ty = y * 20 + (k / 2 % 2 ? 13 : 0);
    tops.push_back(y);
    y += int((c.px * 2 + 12) * c.scale) + 10;
  }
  const int stageH = y + 10;
  MovieWriter w(14);
  w.frameHeader(0, kStageW * 20, 0, stageH * 20, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Unscrolled"}});
  w.tag(75, moviewriter::fontDefinition(1, font));
  uint16_t id = 2, depth = 1;
  const int half = kBoxW * 3 / 2 + kGap;
  for (const Case& c : cases) {
    MovieWriter::EditText e;
    e.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100 | 0x0800;  // font, colour, read-only, text, outlines, border
    e.fontId = 1;
    e.height = uint16_t(c.px * 20);
    e.rgba = c.rgba;
    e.initialText = "Kept 42 glyphs: quick brown fox";
    w.defineEditText(id, 0, kBoxW * 20, 0, (c.px * 2 + 12) * 20, e);
    testing::textSettingsTag(w, id, 0);  // the normal renderer's images against its outlines
    for (int outlines = 0; outlines < 2; ++outlines) {
      MovieWriter::Placement at;
      at.depth = depth++;
      at.character = id;
      const int32_t sx = int32_t(std::lround(c.scale * 65536));
      const int32_t sy = outlines ? int32_t(std::lround(c.scale * 65536 * 1.00025)) : sx;
      at.matrix = moviewriter::TagBody::Matrix{std::make_pair(sx, sy), {}, c.tx + outlines * half * 20, c.ty};
      w.placeObject2(at);
    }
    ++id;
  }
  w.showFrame().showFrame().end();
  testing::CaptureBundle bundle("keptimages");
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.frames.empty()) << run.out;
  const GoldenImage& frame = run.frames.back();
  ASSERT_EQ(frame.w, kStageW);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const int x0 = 18, w0 = int(kBoxW * c.scale) + 6, h0 = int((c.px * 2 + 12) * c.scale) + 6;
    double total = 0, inkImages = 0, inkOutlines = 0;
    int worst = 0;
    int64_t pixels = 0;
    for (int yy = tops[k] - 2; yy < tops[k] - 2 + h0; ++yy)
      for (int xx = x0; xx < x0 + w0; ++xx) {
        const uint32_t a = rgbAt(frame, xx, yy), b = rgbAt(frame, xx + half, yy);
        for (int sh : {16, 8, 0}) {
          const int va = int(a >> sh & 255), vb = int(b >> sh & 255);
          total += std::abs(va - vb);
          worst = std::max(worst, std::abs(va - vb));
          inkImages += 255 - va;
          inkOutlines += 255 - vb;
        }
        ++pixels;
      }
    const double mean = total / double(pixels * 3);
    std::printf("%2d px, colour %02x%02x%02x/%02x, scale %.1f, %s: mean %.3f levels, worst %d, ink %.3f\n", c.px,
                c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3], c.scale, k / 2 % 2 ? "off the grid" : "on the grid", mean,
                worst, inkOutlines > 0 ? inkImages / inkOutlines : 0.0);
    ASSERT_GT(inkOutlines, 255.0 * 20 * c.px) << "nothing drawn, case " << k;
    // Exact areas and the stage's samples never agree on every pixel: a
    // pair alike to the last level drew both halves the same way.
    EXPECT_GT(worst, 0) << "both as outlines, case " << k;
    EXPECT_LE(mean, 3.0) << "case " << k;
    EXPECT_NEAR(inkImages / inkOutlines, 1.0, 0.03) << "case " << k;
  }
}

// A static text definition (tag 11) in the writer's DefineFont3 of DejaVu
// Sans: each line's glyph records at 12, 24 and 48 px, pens advancing as
// the peer advances, drawn by tq-play and compared with FreeType drawing
// the file's outlines unhinted at the same positions. A text whose glyph
// fields are wider than 32 bits ends the player's run as damaged; a glyph
// the font does not hold is skipped without advancing.
TEST(PlayTextTest, StaticTextDrawsItsGlyphRecordsAsThePeerDraws) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  const std::string text = "Static_Text-42{qy}";
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  constexpr int kW = 600, kBaseline = 60;
  const int sizes[] = {12, 24, 48};
  // One record (black, pen at x 2 px on the baseline); the stranger is an
  // index past the font's glyphs with a large advance.
  auto staticText = [&](uint16_t id, int px, int glyphBits, bool withStranger) {
    moviewriter::StaticTextRecord r;
    r.x = 2 * 20;
    r.y = int16_t(kBaseline * 20);
    r.height = uint16_t(px * 20);
    r.glyphs = moviewriter::staticGlyphsOf(font, text, px * 20, 20480);
    if (withStranger) r.glyphs.insert(r.glyphs.begin() + 3, {uint32_t(font.glyphs.size() + 5), 5000});
    return moviewriter::staticTextDefinition(id, kW * 20, 80 * 20, r, glyphBits, 16);
  };
  auto movie = [&](int glyphBits, bool withStranger) {
    MovieWriter w(10);
    w.frameHeader(0, kW * 20, 0, int(std::size(sizes)) * 80 * 20, 60 << 8, 2);
    w.tag(75, moviewriter::fontDefinition(1, font));
    uint16_t depth = 1;
    for (int px : sizes) {
      w.tag(11, staticText(uint16_t(1 + depth), px, glyphBits, withStranger));
      // Normal anti-aliasing: the outlines the peer fills (a version-10
      // movie's text is advanced unless it says otherwise).
      testing::textSettingsTag(w, uint16_t(1 + depth), 0);
      MovieWriter::Placement at;
      at.depth = depth;
      at.character = uint16_t(1 + depth);
      at.matrix = moviewriter::TagBody::Matrix{{}, {}, 0, (depth - 1) * 80 * 20};
      w.placeObject2(at);
      ++depth;
    }
    w.showFrame().showFrame().end();
    return w.file(moviewriter::BodyForm::kPlain);
  };
  for (bool withStranger : {false, true}) {
    SCOPED_TRACE(withStranger ? "with a glyph the font lacks" : "plain");
    testing::CaptureBundle bundle("statictext");
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, movie(7, withStranger), 2);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty()) << run.out;
    const GoldenImage& frame = run.frames.back();
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const int px = sizes[k], top = int(k) * 80;
      const std::vector<uint8_t> peer = testing::peerEmbeddedText(kTextDejaVu, text, px * 20, 2, kBaseline, kW, 80);
      Coverage c;
      for (int yy = 0; yy < 80; ++yy)
        for (int xx = 0; xx < kW; ++xx) {
          const uint32_t v = rgbAt(frame, xx, top + yy);
          c.add(int(((v >> 16 & 255) + (v >> 8 & 255) + (v & 255)) / 3), peer[size_t(yy) * kW + xx]);
        }
      std::printf("static text %2d px: mean %.3f levels; %lld inked: mean %.2f, worst %d; ink ours/peer %.3f\n", px,
                  c.mean(), (long long)c.inked, c.inked ? c.inkedTotal / double(c.inked) : 0.0, c.worst,
                  c.inkPeer ? c.inkOurs / c.inkPeer : 0.0);
      ASSERT_GT(c.inkOurs, 0) << "nothing drawn at " << px << " px";
      EXPECT_LE(c.mean(), 4.0) << px << " px";
      EXPECT_NEAR(c.inkOurs / c.inkPeer, 1.0, 0.05) << px << " px";
    }
  }
  // Glyph fields of 33 bits: the records are damaged and the run ends.
  testing::CaptureBundle damaged("statictext-damaged");
  const testing::CapturedRun bad = damaged.play(TQ_PLAY_PATH, movie(33, false), 2);
  EXPECT_NE(bad.out.find("damaged"), std::string::npos) << bad.out;
}

// Alignment zones (tag 73) reach advanced static text and fields: "HHH"
// at 13 px with "pixel" fitting and a vertical zone for the cap height
// of "H" draws otherwise than without one (the zone is fitted to whole
// pixels) with about the same ink, and zone words of exponent 31 play on.
// Fonts lacking zones are the case every other test covers.
TEST(PlayTextTest, AdvancedTextTakesItsFontsAlignmentZones) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  // zoneWord: the Y zone's range word for "H" (0: no tag 73 at all).
  auto movie = [&](uint16_t rangeWord, uint16_t positionWord, bool field) {
    MovieWriter w(10);
    w.frameHeader(0, 200 * 20, 0, 60 * 20, 60 << 8, 2);
    w.tag(75, moviewriter::fontDefinition(1, font));
    if (rangeWord) {
      moviewriter::TagBody z;
      z.u16(1).u8(0);
      for (const moviewriter::FontGlyph& g : font.glyphs) {
        const bool h = g.code == 'H';
        z.u8(2).u16(0).u16(0).u16(h ? positionWord : 0).u16(h ? rangeWord : 0).u8(h ? 2 : 0);
      }
      w.tag(73, z);
    }
    moviewriter::StaticTextRecord r;
    r.x = 10 * 20;
    r.y = int16_t(40 * 20 + 7);  // off the pixel grid
    r.height = uint16_t(13 * 20);
    r.glyphs = moviewriter::staticGlyphsOf(font, "HHH", 13 * 20, 20480);
    if (field) {
      MovieWriter::EditText e;
      e.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;  // font, colour, read-only, text, outlines
      e.fontId = 1;
      e.height = 13 * 20;
      e.rgba = {0, 0, 0, 255};
      e.initialText = "HHH";
      w.defineEditText(2, 0, 150 * 20, 0, 40 * 20, e);
    } else {
      w.tag(11, moviewriter::staticTextDefinition(2, 200 * 20, 60 * 20, r, 7, 16));
    }
    testing::textSettingsTag(w, 2, 1, 1);
    MovieWriter::Placement at;
    at.depth = 1;
    at.character = 2;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 200, 10 * 20 + 7};
    w.placeObject2(at);
    w.showFrame().showFrame().end();
    return w.file(moviewriter::BodyForm::kPlain);
  };
  auto frameOf = [](const std::vector<uint8_t>& m, const char* name) {
    testing::CaptureBundle bundle(name);
    testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, m, 2);
    EXPECT_EQ(run.status, 0) << run.out;
    return run.frames.empty() ? GoldenImage{} : run.frames.back();
  };
  auto inked = [](const GoldenImage& f) {
    int64_t n = 0;
    for (int yy = 0; yy < f.h; ++yy)
      for (int xx = 0; xx < f.w; ++xx) n += (rgbAt(f, xx, yy) & 0xFF) < 128;
    return n;
  };
  for (bool field : {false, true}) {
    SCOPED_TRACE(field ? "field" : "static text");
    // 0.729 em (the cap height): exponent 16, mantissa 746.
    const GoldenImage plain = frameOf(movie(0, 0, field), "zones-none");
    const GoldenImage zoned = frameOf(movie(16 << 10 | 746, 0, field), "zones-cap");
    const GoldenImage hostile = frameOf(movie(0x7FFF, 0xFFFF, field), "zones-hostile");
    ASSERT_FALSE(plain.rgba.empty());
    ASSERT_FALSE(zoned.rgba.empty());
    ASSERT_FALSE(hostile.rgba.empty());
    EXPECT_NE(plain.rgba, zoned.rgba);
    EXPECT_GT(inked(plain), 60);
    EXPECT_NEAR(double(inked(zoned)) / double(inked(plain)), 1.0, 0.25);
  }
}

// Static text with advanced anti-aliasing (its settings tag, or no tag in
// a version-8 movie) drawn from distance fields as a glyph-run fill: each
// line beside the same line asking for normal anti-aliasing inks alike
// but not pixel for pixel; a version-7 movie without a tag draws normal;
// a rotated text and a glyph past the image limit (1,200 px) draw by
// their outlines; damaged records still end the run; both renderers play.
TEST(PlayTextTest, AdvancedStaticTextDrawsFromDistanceFields) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  const std::string text = "Static Text-42{qy}";
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  constexpr int kW = 500, kRow = 80, kBaseline = 60;
  const int sizes[] = {12, 24, 48};
  auto staticText = [&](uint16_t id, int px, int glyphBits, const std::string& t) {
    moviewriter::StaticTextRecord r;
    r.x = 2 * 20;
    r.y = int16_t(kBaseline * 20);
    r.height = uint16_t(px * 20);
    r.glyphs = moviewriter::staticGlyphsOf(font, t, px * 20, 20480);
    return moviewriter::staticTextDefinition(id, kW * 20, kRow * 20, r, glyphBits, 16);
  };
  // Rows: per size, an advanced (tag 74 type 1) line at x 0 and a normal
  // one (type 0) at x kW; then the rotated line.
  auto movie = [&](int version, bool tags, int glyphBits) {
    MovieWriter w(version);
    w.frameHeader(0, 2 * kW * 20, 0, (int(std::size(sizes)) + 2) * kRow * 20, 60 << 8, 2);
    w.tag(75, moviewriter::fontDefinition(1, font));
    uint16_t id = 2, depth = 1;
    for (size_t k = 0; k < std::size(sizes); ++k) {
      for (int normal : {0, 1}) {
        w.tag(11, staticText(id, sizes[k], glyphBits, text));
        if (tags || normal) testing::textSettingsTag(w, id, normal ? 0 : 1, 1);
        MovieWriter::Placement at;
        at.depth = depth++;
        at.character = id++;
        at.matrix = moviewriter::TagBody::Matrix{{}, {}, normal * kW * 20, int32_t(k) * kRow * 20};
        w.placeObject2(at);
      }
    }
    w.tag(11, staticText(id, 24, glyphBits, text));
    testing::textSettingsTag(w, id, 1, 1);
    MovieWriter::Placement turned;
    turned.depth = depth++;
    turned.character = id++;
    turned.matrix = moviewriter::TagBody::Matrix{std::make_pair(63302, 63302), std::make_pair(16962, -16962), 20 * 20,
                                                 int32_t(std::size(sizes)) * kRow * 20};
    w.placeObject2(turned);
    w.showFrame().showFrame().end();
    return w.file(moviewriter::BodyForm::kPlain);
  };
  auto ink = [](const GoldenImage& f, int x0, int y0, int w, int h) {
    double total = 0;
    for (int yy = y0; yy < y0 + h; ++yy)
      for (int xx = x0; xx < x0 + w; ++xx) {
        const uint32_t v = rgbAt(f, xx, yy);
        total += 765 - int((v >> 16 & 255) + (v >> 8 & 255) + (v & 255));
      }
    return total / 3;
  };
  auto sameAsNormal = [&](const GoldenImage& f, size_t k) {
    for (int yy = int(k) * kRow; yy < int(k + 1) * kRow; ++yy)
      for (int xx = 0; xx < kW; ++xx)
        if (rgbAt(f, xx, yy) != rgbAt(f, xx + kW, yy)) return false;
    return true;
  };
  for (const char* renderer : {"software", "gl"}) {
    SCOPED_TRACE(renderer);
    testing::CaptureBundle bundle(std::string("advancedstatic-") + renderer);
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, movie(10, true, 7), 2, std::string("--renderer ") + renderer);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty()) << run.out;
    const GoldenImage& frame = run.frames.back();
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const double advanced = ink(frame, 0, int(k) * kRow, kW, kRow), normal = ink(frame, kW, int(k) * kRow, kW, kRow);
      std::printf("%s static %2d px: ink advanced/normal %.3f\n", renderer, sizes[k], advanced / normal);
      ASSERT_GT(normal, 255.0 * sizes[k]) << sizes[k];
      EXPECT_NEAR(advanced / normal, 1.0, 0.15) << sizes[k] << " px";
      // The software renderer draws the glyph-run fill; the GPU one
      // draws advanced text by its outlines until its glyph atlas comes.
      if (std::string(renderer) == "software") {
        EXPECT_FALSE(sameAsNormal(frame, k)) << sizes[k] << " px";
      }
    }
    EXPECT_GT(ink(frame, 0, int(std::size(sizes)) * kRow, 2 * kW, 2 * kRow), 255.0 * 200) << "the rotated line";
  }
  // Version 7 without a tag: normal, the same as the normal twin.
  {
    testing::CaptureBundle bundle("advancedstatic-v7");
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, movie(7, false, 7), 2);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty());
    for (size_t k = 0; k < std::size(sizes); ++k) EXPECT_TRUE(sameAsNormal(run.frames.back(), k)) << sizes[k] << " px";
  }
  // Version 10 without a tag: advanced.
  {
    testing::CaptureBundle bundle("advancedstatic-v10");
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, movie(10, false, 7), 2);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty());
    EXPECT_FALSE(sameAsNormal(run.frames.back(), 1));
  }
  // Damaged records through the advanced walk end the run as damaged.
  {
    testing::CaptureBundle bundle("advancedstatic-damaged");
    const testing::CapturedRun bad = bundle.play(TQ_PLAY_PATH, movie(10, true, 33), 2);
    EXPECT_NE(bad.out.find("damaged"), std::string::npos) << bad.out;
  }
  // A glyph of 1,200 px: past the image limit, drawn by its outline.
  {
    MovieWriter w(10);
    w.frameHeader(0, 800 * 20, 0, 1000 * 20, 60 << 8, 2);
    w.tag(75, moviewriter::fontDefinition(1, font));
    moviewriter::StaticTextRecord r;
    r.x = 0;
    r.y = int16_t(950 * 20);
    r.height = uint16_t(1200 * 20);
    r.glyphs = moviewriter::staticGlyphsOf(font, "H", 1200 * 20, 20480);
    w.tag(11, moviewriter::staticTextDefinition(2, 800 * 20, 1000 * 20, r, 7, 16));
    testing::textSettingsTag(w, 2, 1, 1);
    MovieWriter::Placement at;
    at.depth = 1;
    at.character = 2;
    w.placeObject2(at);
    w.showFrame().showFrame().end();
    testing::CaptureBundle bundle("advancedstatic-huge");
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty());
    const GoldenImage& f = run.frames.back();
    EXPECT_GT(ink(f, 0, 0, f.w, f.h), 255.0 * 100 * 800) << "the huge glyph";
  }
}
#endif

// Placed fields with the auto-size flag: the left one's box (border and
// background) shrinks from 200 pixels to its text plus the gutter, keeping
// its left edge; without the flag the box stays as defined.
TEST(PlayTextTest, AnAutoSizedPlacedFieldsBoxFollowsItsText) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Unscrolled"}});
  MovieWriter::EditText e;
  e.flags = 0x0004 | 0x0008 | 0x0080 | 0x0800 | 0x4000;  // colour, read-only, text, border, auto-size
  e.height = 320;
  e.initialText = "Sized";
  w.defineEditText(2, 0, 4000, 0, 1200, e);
  e.flags &= uint16_t(~0x4000);
  w.defineEditText(3, 0, 4000, 0, 1200, e);
  MovieWriter::Placement at;
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 1000, 1000};
  w.placeObject2(at);
  at.depth = 2;
  at.character = 3;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 1000, 3000};
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  testing::CaptureBundle bundle("autosize");
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.frames.empty()) << run.out;
  const GoldenImage& frame = run.frames.back();
  ASSERT_EQ(frame.w, 550);
  // The rightmost black pixel of the top border row, and the lowest black
  // pixel of the left border column.
  auto rightEdge = [&](int y) {
    int x = -1;
    for (int k = 0; k < frame.w; ++k)
      if (rgbAt(frame, k, y) == 0) x = k;
    return x;
  };
  auto bottomEdge = [&](int x, int from) {
    int y = -1;
    for (int k = from; k < from + 80; ++k)
      if (rgbAt(frame, x, k) == 0) y = k;
    return y;
  };
  EXPECT_EQ(rgbAt(frame, 50, 50), 0u) << "the box keeps its top left corner";
  const int sizedRight = rightEdge(50), sizedBottom = bottomEdge(50, 50);
  EXPECT_EQ(rightEdge(150), 250) << "without the flag the box stays 200 px wide";
  EXPECT_EQ(bottomEdge(50, 150), 150 + 60);
  // "Sized" at 16 px is about 45 px wide and one 19-px line high.
  EXPECT_GT(sizedRight, 50 + 30);
  EXPECT_LT(sizedRight, 50 + 80);
  EXPECT_GT(sizedBottom, 50 + 14);
  EXPECT_LT(sizedBottom, 50 + 30);
}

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
  // A box sized to nothing reads 0 wide (its 2-pixel gutter is inside it).
  EXPECT_NE(traced.find("trace: hostile true 0"), std::string::npos) << traced;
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

// Font.hasGlyphs of CFF fonts (tag 91) through tq-play against FreeType
// asking the same file for each code unit's glyph (0 is absent): the
// FreeSans OpenType file nobody here wrote, and a copy of it cut to 200
// bytes, which opens as no font and has no glyphs. The strings are the
// CffFonts document's.
TEST(PlayTextTest, CffFontsHaveTheGlyphsFreeTypeFindsInTheirData) {
#if !defined(TQ_HAVE_FREETYPE)
  GTEST_SKIP() << "FreeType is not installed";
#else
  const char kFreeSans[] = "/usr/share/fonts/opentype/freefont/FreeSans.otf";
  if (!fs::exists(kFreeSans)) GTEST_SKIP() << kFreeSans << " is not installed";
  std::ifstream in(kFreeSans, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<std::u16string> strings = {u"", u"Wavy 0123", u"\u0178\u20AC", u"\u03A9\u0416", u"\u4E2D",
                                               u"\u05D0", u"\u2603", u"\uFFFD", u"\t"};
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
  std::string expected = "trace: cff Cut CFF\n";
  for (size_t k = 0; k < strings.size(); ++k) expected += "trace: glyphs " + std::to_string(k) + " false\n";
  expected += "trace: cff Free CFF\n";
  int found = 0;
  for (size_t k = 0; k < strings.size(); ++k) {
    bool all = true;
    for (char16_t unit : strings[k]) all = all && FT_Get_Char_Index(face, FT_ULong(unit)) != 0;
    found += all;
    expected += "trace: glyphs " + std::to_string(k) + (all ? " true\n" : " false\n");
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  ASSERT_GT(found, 2) << "the file has glyphs for some strings";
  ASSERT_LT(found, int(strings.size())) << "and lacks some";

  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.CffFonts"}});
  auto cff = [&](uint16_t id, const char* name, size_t length) {
    moviewriter::TagBody body;
    body.u16(id).u8(0x04).string(name).bytes(bytes.data(), length);  // font data present, regular
    w.tag(91, body);
  };
  cff(5, "Free CFF", bytes.size());
  cff(6, "Cut CFF", 200);
  w.showFrame().showFrame().end();
  testing::CaptureBundle bundle("cff");
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
  ASSERT_EQ(run.status, 0) << run.out;
  testing::CommandRun traced;
  traced.out = run.out;
  EXPECT_EQ(traced.traced(), expected);
#endif
}

// A script-3 movie without a document class and without any script: its
// main timeline is a MovieClip all the same, so what it places gets its
// script objects and its fields draw. An embedded-font field on the root
// and a device-font field inside a placed sprite, each with ink inside its
// box on the captured frame (the box's gutter and border stay white: none
// is asked for). tq-play reports no document class.
TEST(PlayTextTest, PlacedFieldsDrawInAMovieWithoutADocumentClass) {
#if !defined(TQ_HAVE_FREETYPE)
  GTEST_SKIP() << "FreeType is not installed";
#else
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  struct Box {
    const char* what;
    int x, y, w, h;
  };
  const Box embeddedBox{"embedded", 20, 20, 300, 60}, deviceBox{"device", 20, 120, 300, 60};
  MovieWriter w(14);
  w.frameHeader(0, 550 * 20, 0, 400 * 20, 60 << 8, 2).fileAttributes(8);
  w.tag(75, moviewriter::fontDefinition(1, font));
  MovieWriter::EditText embedded;
  embedded.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;  // font, colour, read-only, text, outlines
  embedded.fontId = 1;
  embedded.height = 24 * 20;
  embedded.initialText = "Embedded 42";
  w.defineEditText(2, 0, embeddedBox.w * 20, 0, embeddedBox.h * 20, embedded);
  MovieWriter::EditText device;
  device.flags = 0x0008 | 0x0080 | 0x0200;  // read-only, text, html
  device.initialText = "<font face='_sans' size='24'>Device 42</font>";
  w.defineEditText(3, 0, deviceBox.w * 20, 0, deviceBox.h * 20, device);
  MovieWriter inner(14);
  MovieWriter::Placement at;
  at.character = 3;
  inner.placeObject2(at);
  inner.showFrame();
  w.defineSprite(4, inner);
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, embeddedBox.x * 20, embeddedBox.y * 20};
  w.placeObject2(at);
  at.depth = 2;
  at.character = 4;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, deviceBox.x * 20, deviceBox.y * 20};
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  testing::CaptureBundle bundle("nodocument");
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.frames.empty()) << run.out;
  EXPECT_EQ(run.out.find("document class"), std::string::npos) << run.out;
  const GoldenImage& frame = run.frames.back();
  ASSERT_EQ(frame.w, 550);
  const bool deviceFont = !sansFamilyFile().empty();
  if (!deviceFont) std::printf("no font answers sans-serif here: the device field is skipped\n");
  for (const Box& b : {embeddedBox, deviceBox}) {
    if (&b == &deviceBox && !deviceFont) continue;
    SCOPED_TRACE(b.what);
    int inked = 0, gutterInked = 0;
    for (int y = 0; y < b.h; ++y)
      for (int x = 0; x < b.w; ++x) {
        if (rgbAt(frame, b.x + x, b.y + y) == 0xFFFFFFu) continue;
        ++inked;
        if (x < 1 || y < 1 || x >= b.w - 1 || y >= b.h - 1) ++gutterInked;
      }
    // 11 characters at 24 px ink well over a hundred pixels.
    EXPECT_GT(inked, 150);
    EXPECT_EQ(gutterInked, 0);
  }
  // Nothing outside the two boxes.
  int strays = 0;
  for (int y = 0; y < frame.h; ++y)
    for (int x = 0; x < frame.w; ++x) {
      bool inside = false;
      for (const Box& b : {embeddedBox, deviceBox}) inside |= x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
      strays += !inside && rgbAt(frame, x, y) != 0xFFFFFFu;
    }
  EXPECT_EQ(strays, 0);
#endif
}

// A version-5 movie's field holds the movie's bytes: the Windows-1252
// quotation marks, ellipsis, dash, bullet and accented letters of its
// record draw as those characters, pixel for pixel as a version-6 movie's
// field draws the same text written in UTF-8 (they drew as the missing
// glyphs of C1 controls).
TEST(PlayTextTest, AVersionFiveMoviesFieldDrawsItsBytesAsTheirCharacters) {
  if (sansFamilyFile().empty()) GTEST_SKIP() << "no font answers sans-serif here";
  struct Movie {
    int version;
    std::string text;
  } movies[] = {
      {5, "\x93" "Caf\xE9 \x85 na\xEF" "ve\x94 \x97 \xA9 \x95"},
      {6, "\u201CCaf\u00E9 \u2026 na\u00EFve\u201D \u2014 \u00A9 \u2022"},
  };
  std::vector<GoldenImage> frames;
  for (const Movie& m : movies) {
    MovieWriter w(uint8_t(m.version));
    w.frameHeader(0, 320 * 20, 0, 60 * 20, 30 << 8, 2);
    MovieWriter::EditText field;
    field.flags = 0x0008 | 0x0080;  // read-only, text: the default face, a device one
    field.initialText = m.text;
    w.defineEditText(2, 0, 300 * 20, 0, 40 * 20, field);
    MovieWriter::Placement at;
    at.character = 2;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 10 * 20, 10 * 20};
    w.placeObject2(at);
    w.showFrame().showFrame().end();
    testing::CaptureBundle bundle("version" + std::to_string(m.version));
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty()) << run.out;
    frames.push_back(run.frames.back());
  }
  ASSERT_EQ(frames[0].w, frames[1].w);
  ASSERT_EQ(frames[0].h, frames[1].h);
  int inked = 0;
  for (int y = 0; y < frames[0].h; ++y)
    for (int x = 0; x < frames[0].w; ++x) inked += rgbAt(frames[1], x, y) != 0xFFFFFFu;
  EXPECT_GT(inked, 200);
  EXPECT_EQ(frames[0].rgba, frames[1].rgba);
}

// A script-2 movie makes no script object for what it places, yet its
// placed fields draw: each field belongs to its node, made from its record
// when the timeline places it. An embedded-font field on the root and a
// device-font field inside a placed sprite ink inside their boxes; a
// record cut inside its layout block draws its border and background and
// no text. Nothing else is drawn.
TEST(PlayTextTest, AScript2MoviesPlacedFieldsDraw) {
#if !defined(TQ_HAVE_FREETYPE)
  GTEST_SKIP() << "FreeType is not installed";
#else
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  struct Box {
    const char* what;
    int x, y, w, h;
  };
  const Box embeddedBox{"embedded", 20, 20, 300, 60}, deviceBox{"device", 20, 120, 300, 60},
      cutBox{"cut layout", 20, 220, 200, 40};
  MovieWriter w(8);
  w.frameHeader(0, 550 * 20, 0, 400 * 20, 30 << 8, 2);
  w.tag(75, moviewriter::fontDefinition(1, font));
  MovieWriter::EditText embedded;
  embedded.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;  // font, colour, read-only, text, outlines
  embedded.fontId = 1;
  embedded.height = 24 * 20;
  embedded.initialText = "Embedded 42";
  w.defineEditText(2, 0, embeddedBox.w * 20, 0, embeddedBox.h * 20, embedded);
  MovieWriter::EditText device;
  device.flags = 0x0008 | 0x0080 | 0x0200;  // read-only, text, html
  device.initialText = "<font face='_sans' size='24'>Device 42</font>";
  w.defineEditText(3, 0, deviceBox.w * 20, 0, deviceBox.h * 20, device);
  MovieWriter inner(8);
  MovieWriter::Placement at;
  at.character = 3;
  inner.placeObject2(at);
  inner.showFrame();
  w.defineSprite(4, inner);
  // Border, layout and text, cut after the layout's align byte.
  moviewriter::TagBody cutLayout;
  cutLayout.u16(5).rect(0, cutBox.w * 20, 0, cutBox.h * 20).u16(0x0800 | 0x2000 | 0x0080).u8(1);
  w.tag(37, cutLayout);
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, embeddedBox.x * 20, embeddedBox.y * 20};
  w.placeObject2(at);
  at.depth = 2;
  at.character = 4;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, deviceBox.x * 20, deviceBox.y * 20};
  w.placeObject2(at);
  at.depth = 3;
  at.character = 5;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, cutBox.x * 20, cutBox.y * 20};
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  testing::CaptureBundle bundle("script2fields");
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.frames.empty()) << run.out;
  const GoldenImage& frame = run.frames.back();
  ASSERT_EQ(frame.w, 550);
  const bool deviceFont = !sansFamilyFile().empty();
  if (!deviceFont) std::printf("no font answers sans-serif here: the device field is skipped\n");
  for (const Box& b : {embeddedBox, deviceBox}) {
    if (&b == &deviceBox && !deviceFont) continue;
    SCOPED_TRACE(b.what);
    int inked = 0, gutterInked = 0;
    for (int y = 0; y < b.h; ++y)
      for (int x = 0; x < b.w; ++x) {
        if (rgbAt(frame, b.x + x, b.y + y) == 0xFFFFFFu) continue;
        ++inked;
        if (x < 1 || y < 1 || x >= b.w - 1 || y >= b.h - 1) ++gutterInked;
      }
    EXPECT_GT(inked, 150);
    EXPECT_EQ(gutterInked, 0);
  }
  // The cut record's box: black on its four edges (the right and bottom
  // one pixel beyond the width and height), white inside.
  int edgeMisses = 0, insideInked = 0;
  for (int y = 0; y <= cutBox.h; ++y)
    for (int x = 0; x <= cutBox.w; ++x) {
      const bool edge = x == 0 || y == 0 || x == cutBox.w || y == cutBox.h;
      const uint32_t rgb = rgbAt(frame, cutBox.x + x, cutBox.y + y);
      if (edge) edgeMisses += rgb != 0;
      else insideInked += rgb != 0xFFFFFFu;
    }
  EXPECT_EQ(edgeMisses, 0);
  EXPECT_EQ(insideInked, 0);
  int strays = 0;
  for (int y = 0; y < frame.h; ++y)
    for (int x = 0; x < frame.w; ++x) {
      bool inside = x >= cutBox.x && x <= cutBox.x + cutBox.w && y >= cutBox.y && y <= cutBox.y + cutBox.h;
      for (const Box& b : {embeddedBox, deviceBox}) inside |= x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
      strays += !inside && rgbAt(frame, x, y) != 0xFFFFFFu;
    }
  EXPECT_EQ(strays, 0);
#endif
}
// The body of an edit-text tag as the writer makes it (no tag header), for
// tests that damage it.
std::vector<uint8_t> editTextBody(uint16_t id, int w, int h, const MovieWriter::EditText& field) {
  MovieWriter scratch(14);
  scratch.frameHeader(0, 20, 0, 20, 60 << 8, 1);
  scratch.defineEditText(id, 0, w * 20, 0, h * 20, field);
  const std::vector<uint8_t> image = scratch.image();
  const moviewriter::ListedTag t = moviewriter::listTags(image).at(0);
  return {image.begin() + std::ptrdiff_t(t.bodyOffset), image.begin() + std::ptrdiff_t(t.bodyOffset + t.length)};
}

// Damaged field records on the timeline of a script-3 movie without a
// document class, each beside a sane embedded-font field: fonts named by
// an id of nothing, of a shape, of the field itself, by a class that does
// not exist or whose name the record cuts; records cut inside the text,
// after the flags or inside the layout; hostile markup. Each movie plays
// its frames, the sane field still inks its box, the damaged one shows
// the text it could read (a record cut inside its text, markup whose tags
// are nonsense, also inside a placed sprite), and nothing is drawn outside
// the two boxes. A font
// definition cut inside its name (in the second frame) overruns its tag:
// the player stops there with its reason, the first frame shown.
TEST(PlayTextTest, DamagedFieldRecordsInAMovieWithoutADocumentClassPlayOn) {
#if !defined(TQ_HAVE_FREETYPE)
  GTEST_SKIP() << "FreeType is not installed";
#else
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  struct Box {
    int x, y, w, h;
    bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  };
  const Box sane{20, 20, 300, 60}, damaged{20, 120, 300, 60};
  auto field = [](uint16_t flags, const std::string& text) {
    MovieWriter::EditText f;
    f.flags = uint16_t(flags | 0x0008 | 0x0080);  // read-only, text
    f.height = 24 * 20;
    f.initialText = text;
    return f;
  };
  constexpr uint16_t kFont = 0x0001, kColour = 0x0004, kOutlines = 0x0100, kHtml = 0x0200, kLayout = 0x2000,
                     kFontClass = 0x8000;
  auto withFont = [&](uint16_t id) {
    MovieWriter::EditText f = field(kFont | kColour | kOutlines, "Damaged 42");
    f.fontId = id;
    return editTextBody(3, damaged.w, damaged.h, f);
  };
  auto cut = [](std::vector<uint8_t> body, size_t keep) {
    body.resize(keep);
    return body;
  };
  // Character id, bounds (5 + 4 x 14 bits: 8 bytes), then the flags.
  constexpr size_t kFlagsAt = 2 + 8;
  MovieWriter::EditText classed = field(kFontClass | kOutlines, "Classed 42");
  classed.fontClass = "no.such.Font";
  MovieWriter::EditText laid = field(kFont | kLayout | kOutlines, "Laid out 42");
  laid.fontId = 1;
  laid.leftMargin = 200;
  const std::vector<uint8_t> laidBody = editTextBody(3, damaged.w, damaged.h, laid);
  const std::vector<uint8_t> classedBody = editTextBody(3, damaged.w, damaged.h, classed);
  const std::vector<uint8_t> markup =
      editTextBody(3, damaged.w, damaged.h,
                   field(kHtml, "<font face='_sans' size='24' color='#zz'><b><i>Marked 42 &amp; &#xFFFFFFFF; &#0; "
                                "<p align='nowhere'><font face=''><li><li>"));
  // The damaged box's ink: none, or text in the embedded or the device font.
  enum Inks { kNone, kEmbedded, kDevice };
  struct Row {
    const char* what;
    std::vector<uint8_t> body;
    Inks inks = kNone;
    // A font definition (tag 75) of id 5 in the second frame: one cut
    // inside its name overruns its tag, which stops the player there.
    std::vector<uint8_t> font5 = {};
    bool inSprite = false;  // placed inside a sprite at the box, not on the root
  };
  const bool deviceFont = !sansFamilyFile().empty();
  const Row rows[] = {
      {"a font id naming nothing", withFont(77)},
      {"a font id naming a shape", withFont(4)},
      {"a font id naming the field itself", withFont(3)},
      {"a font class naming no class", classedBody},
      {"a font class name the record cuts", cut(classedBody, kFlagsAt + 2 + 4)},
      {"a record cut inside its text", cut(withFont(1), withFont(1).size() - 4), kEmbedded},
      {"a record cut after its flags", cut(withFont(1), kFlagsAt + 2)},
      {"a layout cut short", cut(laidBody, kFlagsAt + 2 + 4 + 3)},
      {"hostile markup", markup, kDevice},
      {"a font whose name its definition cuts", withFont(5), kNone,
       cut(moviewriter::fontDefinition(5, font), 2 + 1 + 1 + 1 + 3)},
      {"hostile markup inside a placed sprite", markup, kDevice, {}, true},
      {"markup of a hostile size", editTextBody(3, damaged.w, damaged.h,
                                                field(kHtml, "<font face='_sans' size='99999999'>x</font>"))},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MovieWriter w(14);
    w.frameHeader(0, 550 * 20, 0, 400 * 20, 60 << 8, 2).fileAttributes(8);
    w.tag(75, moviewriter::fontDefinition(1, font));
    w.rectangleShape(4, 0, 200, 0, 200, 0x2040d0ff);
    MovieWriter::EditText embedded = field(kFont | kColour | kOutlines, "Embedded 42");
    embedded.fontId = 1;
    w.defineEditText(2, 0, sane.w * 20, 0, sane.h * 20, embedded);
    w.tag(37, row.body);
    MovieWriter::Placement at;
    at.character = 2;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, sane.x * 20, sane.y * 20};
    w.placeObject2(at);
    at.depth = 2;
    at.character = 3;
    if (row.inSprite) {
      MovieWriter inner(14);
      at.matrix.reset();
      inner.placeObject2(at).showFrame();
      w.defineSprite(6, inner);
      at.character = 6;
    }
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, damaged.x * 20, damaged.y * 20};
    w.placeObject2(at);
    w.showFrame();
    if (!row.font5.empty()) w.tag(75, row.font5);
    w.showFrame().end();
    testing::CaptureBundle bundle("damagedfield" + std::to_string(n++));
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
    const bool aborts = !row.font5.empty();
    ASSERT_EQ(run.status, aborts ? 3 : 0) << run.out;
    EXPECT_EQ(run.out.find("player aborted") != std::string::npos, aborts) << run.out;
    ASSERT_FALSE(run.frames.empty()) << run.out;
    const GoldenImage& frame = run.frames.back();
    int inked = 0, strays = 0, dinked = 0;
    for (int y = 0; y < frame.h; ++y)
      for (int x = 0; x < frame.w; ++x) {
        if (rgbAt(frame, x, y) == 0xFFFFFFu) continue;
        inked += sane.holds(x, y);
        dinked += damaged.holds(x, y);
        strays += !sane.holds(x, y) && !damaged.holds(x, y);
      }
    EXPECT_GT(inked, 150);
    // What the damaged field could read of its text shows.
    if (row.inks && (row.inks == kEmbedded || deviceFont)) {
      EXPECT_GT(dinked, 100);
    }
    EXPECT_EQ(strays, 0);
  }
#endif
}

// Markup set into fields placed from records starts from each record,
// whatever default format script gave the field: its font, size and
// colour (a font id naming no font keeps the face script set), 12-point
// black "Times New Roman" without a font, and the record's layout (a
// record cut after its align byte gives margins of 0). A field script
// made starts from its default format.
#if defined(TQ_HAVE_HARFBUZZ) && defined(TQ_HAVE_FREETYPE)
// A face fontconfig gives for a description: its file and index.
struct PeerFace {
  std::string file;
  int index = 0;
};

PeerFace describedFace(const std::string& description) {
  PeerFace face;
  FILE* p = ::popen(("fc-match -f '%{file}|%{index}' '" + description + "' 2>/dev/null").c_str(), "r");
  if (!p) return face;
  char buffer[512] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
  ::pclose(p);
  const std::string answer(buffer, n);
  const size_t bar = answer.find('|');
  if (bar == std::string::npos) return face;
  face.file = answer.substr(0, bar);
  face.index = std::atoi(answer.c_str() + bar + 1);
  return face;
}

// One line as the peer sets it: each character in the first face of the
// chain that maps it, runs of one face shaped by HarfBuzz (no kerning),
// then drawn by FreeType unhinted in grey at whole-pixel pens as the
// fields draw. Per UTF-16 unit the advance (1/64 px) HarfBuzz gives the
// cluster it starts; `glyphs` gets every glyph id.
struct PeerLine {
  std::vector<int32_t> clusterAdvance;  // by unit: the cluster's advance at its first unit, else 0
  std::vector<bool> clusterStart;
  std::vector<uint32_t> glyphs;
  int64_t width = 0;
  bool covered = true;  // every character found in some face of the chain
};

PeerLine peerScriptLine(const std::vector<PeerFace>& chain, const std::u16string& text, int px, int x, int baseline,
                        std::vector<uint8_t>* grey, int w, int h) {
  PeerLine out;
  out.clusterAdvance.assign(text.size(), 0);
  out.clusterStart.assign(text.size(), false);
  FT_Library lib;
  FT_Init_FreeType(&lib);
  std::vector<std::string> bytes(chain.size());
  std::vector<FT_Face> faces(chain.size(), nullptr);
  for (size_t k = 0; k < chain.size(); ++k) {
    std::ifstream in(chain[k].file, std::ios::binary);
    bytes[k].assign((std::istreambuf_iterator<char>(in)), {});
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes[k].data()), FT_Long(bytes[k].size()),
                           chain[k].index, &faces[k]))
      faces[k] = nullptr;
    else
      FT_Set_Pixel_Sizes(faces[k], 0, FT_UInt(px));
  }
  std::vector<int> faceOf(text.size(), -1);
  for (size_t i = 0; i < text.size(); ++i) {
    for (size_t k = 0; k < faces.size() && faceOf[i] < 0; ++k)
      if (faces[k] && FT_Get_Char_Index(faces[k], text[i])) faceOf[i] = int(k);
    out.covered = out.covered && faceOf[i] >= 0;
  }
  int64_t pen = 0;
  for (size_t start = 0; start < text.size() && out.covered;) {
    size_t end = start;
    while (end < text.size() && faceOf[end] == faceOf[start]) ++end;
    const std::string& data = bytes[size_t(faceOf[start])];
    hb_blob_t* blob = hb_blob_create(data.data(), unsigned(data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, unsigned(chain[size_t(faceOf[start])].index));
    hb_font_t* font = hb_font_create(face);
    hb_font_set_scale(font, px * 64, px * 64);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), unsigned(start),
                        int(end - start));
    hb_buffer_guess_segment_properties(buffer);
    hb_feature_t noKern;
    hb_feature_from_string("-kern", -1, &noKern);
    hb_shape(font, buffer, &noKern, 1);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
    FT_Face ft = faces[size_t(faceOf[start])];
    for (unsigned g = 0; g < n; ++g) {
      if (text[info[g].cluster] == u' ') pos[g].x_advance = hb_position_t(peerSpaceAdvance(pen, pos[g].x_advance));
      out.glyphs.push_back(info[g].codepoint);
      out.clusterAdvance[info[g].cluster] += pos[g].x_advance;
      out.clusterStart[info[g].cluster] = true;
      if (grey && FT_Load_Glyph(ft, info[g].codepoint, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
        const FT_Bitmap& b = ft->glyph->bitmap;
        const int ox = x + int((pen + pos[g].x_offset + 32) >> 6) + ft->glyph->bitmap_left;
        const int oy = baseline - int((pos[g].y_offset + 32) >> 6) - ft->glyph->bitmap_top;
        for (unsigned r = 0; r < b.rows; ++r)
          for (unsigned c = 0; c < b.width; ++c) {
            const int dx = ox + int(c), dy = oy + int(r);
            if (dx < 0 || dy < 0 || dx >= w || dy >= h) continue;
            const double a = b.buffer[r * unsigned(b.pitch) + c] / 255.0;
            uint8_t& d = (*grey)[size_t(dy) * w + dx];
            d = uint8_t(std::lround(d * (1 - a)));
          }
      }
      pen += pos[g].x_advance;
    }
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    start = end;
  }
  out.width = pen;
  for (FT_Face f : faces)
    if (f) FT_Done_Face(f);
  FT_Done_FreeType(lib);
  return out;
}
#endif

// The Scripts document through tq-play, played once for the tests below.
const testing::CapturedRun& scriptsRun() {
  static const testing::CapturedRun run = [] {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
    w.symbolClass({{0, "tq.textdoc.Scripts"}});
    w.showFrame().showFrame().end();
    testing::CaptureBundle bundle("scripts");
    return bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
  }();
  return run;
}

// Japanese, Thai and Devanagari in fields whose face ("_sans", DejaVu
// Sans here) has none of their letters: the fields take each from the
// fallback fonts. HarfBuzz shapes the same strings in the face the
// fallback chain gives each character (the field's own face first): it
// finds a glyph for every one (no glyph 0), its cluster advances are the
// characters' boxes as tq-play traces them, and FreeType drawing those
// glyphs gives the captured frame's pixels. Without the fallback table
// every letter was its face's missing glyph: one box width per letter,
// empty boxes drawn.
TEST(PlayTextTest, LettersTheFieldsFaceLacksComeFromTheFallbackFonts) {
#if !defined(TQ_HAVE_HARFBUZZ) || !defined(TQ_HAVE_FREETYPE)
  GTEST_SKIP() << "HarfBuzz or FreeType is not installed";
#else
  const std::string file = sansFamilyFile();
  if (file.find("DejaVuSans.ttf") == std::string::npos) GTEST_SKIP() << "sans-serif is not DejaVu Sans here";
  const testing::CapturedRun& run = scriptsRun();
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.frames.empty()) << run.out;
  const GoldenImage& frame = run.frames.back();
  const std::string traced = run.traced();
  const PeerFace own{kTextDejaVu, 0};
  const struct {
    const char* name;
    std::u16string text;
    std::vector<std::string> chain;  // the default fallback lists for these blocks, in order
  } lines[] = {
      {"ja", u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059\u3002",
       {"serif", "sans-serif:lang=zh-tw", "sans-serif:lang=zh-cn", "sans-serif:lang=ja", "sans-serif"}},
      {"th", u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A \u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22",
       {"sans-serif:lang=th", "sans-serif"}},
      {"hi", u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0939\u093F\u0928\u094D\u0926\u0940", {"sans-serif:lang=hi"}},
  };
  int row = 0;
  for (const auto& l : lines) {
    SCOPED_TRACE(l.name);
    std::vector<PeerFace> chain{own};
    for (const std::string& d : l.chain) chain.push_back(describedFace(d));
    // The field's text box: 2-pixel gutter, the line's ascent from the
    // field's own face (the fallback faces do not move the baseline).
    const int top = 10 + 60 * row++, left = 10;
    const int boxW = 520, boxH = 50;
    std::vector<uint8_t> grey(size_t(boxW) * boxH, 255);
    const PeerLine peer = peerScriptLine(chain, l.text, 24, 2, 2 + deviceAscent(kTextDejaVu, 24), &grey, boxW, boxH);
    if (!peer.covered) GTEST_SKIP() << "no installed font maps every " << l.name << " letter";
    for (uint32_t g : peer.glyphs) EXPECT_NE(g, 0u);
    const std::string label = std::string("trace: script ") + l.name + " ";
    ASSERT_NE(traced.find(label), std::string::npos) << traced;
    const TracedBoxes boxes = tracedBoxes(traced, label);
    const std::vector<int32_t>& boxLeft = boxes.left;
    const std::vector<int32_t>& boxWidth = boxes.width;
    const double textWidth = boxes.textWidth;
    ASSERT_EQ(boxLeft.size(), l.text.size()) << traced;
    // Per HarfBuzz cluster: the widths of its characters' boxes (each
    // rounded to the pixel) add up to the cluster's advance.
    for (size_t i = 0; i < l.text.size();) {
      size_t end = i + 1;
      while (end < l.text.size() && !peer.clusterStart[end]) ++end;
      int ours = 0;
      for (size_t k = i; k < end; ++k) ours += boxWidth[k];
      EXPECT_NEAR(ours, peer.clusterAdvance[i] / 64.0, double(end - i)) << "cluster at " << i;
      i = end;
    }
    EXPECT_NEAR(textWidth, peer.width / 64.0, 1.0);
    // The frame's box against the peer's drawing of the same glyphs.
    double total = 0, inkOurs = 0, inkPeer = 0;
    int64_t inked = 0;
    for (int y = 0; y < boxH; ++y)
      for (int x = 0; x < boxW; ++x) {
        const uint8_t* p = &frame.rgba[(size_t(top + y) * frame.w + left + x) * 4];
        const int ours = (p[0] + p[1] + p[2]) / 3, theirs = grey[size_t(y) * boxW + x];
        if (ours > 250 && theirs > 250) continue;
        ++inked;
        total += std::abs(ours - theirs);
        inkOurs += 255 - ours;
        inkPeer += 255 - theirs;
      }
    ASSERT_GT(inkPeer, 0);
    std::printf("%s: %lld inked pixels, mean difference %.2f, ink ours/peer %.3f\n", l.name, (long long)inked,
                inked ? total / double(inked) : 0.0, inkOurs / inkPeer);
    EXPECT_NEAR(inkOurs / inkPeer, 1.0, 0.1);
    EXPECT_LE(total / double(inked), 24.0);
  }
#endif
}

// htmlText's no-break spaces by name and by number are U+00A0 (the named
// reference used to give the byte A0, read as U+FFFD and drawn as the
// replacement glyph).
TEST(PlayTextTest, MarkupNoBreakSpacesAreU00A0ByNameAsByNumber) {
  const testing::CapturedRun& run = scriptsRun();
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string traced = run.traced();
  EXPECT_NE(traced.find("trace: nbsp 97 160 98 160 99 160 100\n"), std::string::npos) << traced;
}

// A megabyte of wrapped text edited by script in its middle (a key, a
// delete, a line end typed into a wrapped line, a paragraph end deleted):
// the edits reflow only their paragraphs, and every line's offset and
// length are those a field given the whole edited text has.
TEST(PlayTextTest, EditsInAMegabyteFieldLeaveTheLinesTheWholeTextGets) {
  const testing::CapturedRun& run = scriptsRun();
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string traced = run.traced();
  const size_t editedAt = traced.find("trace: edited ");
  ASSERT_NE(editedAt, std::string::npos) << traced;
  std::istringstream edited(traced.substr(editedAt + 14, traced.find('\n', editedAt) - editedAt - 14));
  int64_t editedLength = 0, editedLines = 0;
  std::string editedSame;
  edited >> editedLength >> editedLines >> editedSame;
  EXPECT_GE(editedLength, 1 << 20);
  EXPECT_GT(editedLines, 10000);
  EXPECT_EQ(editedSame, "true");
}

TEST(PlayTextTest, MarkupSetIntoPlacedFieldsStartsFromTheirRecords) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Restarting"}});
  w.tag(75, moviewriter::fontDefinition(1, moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded")));
  constexpr uint16_t kFont = 0x0001, kColour = 0x0004, kText = 0x0080, kOutlines = 0x0100, kHtml = 0x0200,
                     kLayout = 0x2000;
  MovieWriter::EditText embedded;
  embedded.flags = kFont | kColour | kText | kOutlines | kHtml;
  embedded.fontId = 1;
  embedded.height = 400;
  embedded.rgba = {0xC0, 0, 0, 255};
  embedded.initialText = "start";
  MovieWriter::EditText unnamed;
  unnamed.flags = kFont | kColour | kText | kHtml | kLayout;
  unnamed.fontId = 77;
  unnamed.height = 300;
  unnamed.rgba = {0, 0xA0, 0, 255};
  unnamed.align = 2;
  unnamed.leftMargin = 100;
  unnamed.initialText = "start";
  MovieWriter::EditText plain;
  plain.flags = kText | kHtml;
  plain.initialText = "start";
  w.defineEditText(2, 0, 4000, 0, 600, embedded);
  w.defineEditText(3, 0, 4000, 0, 600, unnamed);
  w.defineEditText(4, 0, 4000, 0, 600, plain);
  moviewriter::TagBody cut;
  cut.u16(5).rect(0, 4000, 0, 600).u16(kHtml | kLayout).u8(1);
  w.tag(37, cut);
  for (uint16_t k = 0; k < 4; ++k) {
    MovieWriter::Placement at;
    at.depth = uint16_t(k + 1);
    at.character = uint16_t(k + 2);
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 200, 200 + 700 * k};
    w.placeObject2(at);
  }
  w.showFrame().showFrame().end();
  testing::CaptureBundle bundle("restarting");
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.traced(),
            "trace: placed DejaVu Embedded 20 12582912 true false true left 0\n"
            "trace: placed _serif 15 40960 true false true center 5\n"
            "trace: placed Times New Roman 12 0 true false false left 0\n"
            "trace: placed Times New Roman 12 0 true false false right 0\n"
            "trace: made _serif 30 255 true false true left 0\n")
      << run.out;
  ASSERT_FALSE(run.frames.empty()) << run.out;
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Advanced anti-aliasing through tq-play: DefineFont3 fields of DejaVu
// Sans (Latin and Cyrillic) at 8, 12, 24 and 48 px whose text settings
// tags ask for the advanced renderer, beside the same text asking for the
// normal one; thickness +-200, "subpixel" fitting, light text on a dark
// ground, a rotated field (drawn by its outlines) and damaged settings
// tags (one cut to its first byte, one whose floats are NaN and 1e30).
// On both renderers: advanced text inks about as much as normal text but
// not pixel for pixel alike, a thicker setting inks more and a thinner
// less, light text takes its own (bolder) rows, and the damaged tags draw
// as the defaults do.
TEST(PlayTextTest, AdvancedFieldsDrawFromDistanceFieldsWithTheirSettings) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
  for (uint16_t c = 0x410; c < 0x450; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  enum Look { kAdvanced, kNormal, kThick, kThin, kSubpixel, kLight, kCut, kHostile, kLooks };
  const char* names[] = {"advanced", "normal", "thick", "thin", "subpixel", "light", "cut", "hostile"};
  const int sizes[] = {8, 12, 24, 48};
  constexpr int kBoxW = 300;
  struct Field {
    int px, look, x, y, h;
  };
  std::vector<Field> fields;
  int y = 10;
  for (int px : sizes) {
    const int h = px * 3 / 2 + 8;
    for (int look = 0; look < kLooks; ++look)
      fields.push_back(Field{px, look, 20 + (look % 4) * (kBoxW + 20), y + (look / 4) * (h + 6), h});
    y += 2 * (h + 6) + 6;
  }
  const int stageW = 20 + 4 * (kBoxW + 20), stageH = y + 120;
  MovieWriter w(14);
  w.frameHeader(0, stageW * 20, 0, stageH * 20, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Unscrolled"}});
  w.tag(75, moviewriter::fontDefinition(1, font));
  w.rectangleShape(2, 0, kBoxW * 20, 0, 2000, 0x101010ff);  // the dark ground
  uint16_t id = 10, depth = 1;
  for (const Field& f : fields) {
    MovieWriter::EditText e;
    e.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;  // font, colour, read-only, text, outlines
    e.fontId = 1;
    e.height = uint16_t(f.px * 20);
    e.rgba = f.look == kLight ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{0, 0, 0, 255};
    e.initialText = "Quick Жук 42 fox";
    w.defineEditText(id, 0, kBoxW * 20, 0, f.h * 20, e);
    switch (f.look) {
      case kNormal: testing::textSettingsTag(w, id, 0); break;
      case kThick: testing::textSettingsTag(w, id, 1, 1, 200); break;
      case kThin: testing::textSettingsTag(w, id, 1, 1, -200); break;
      case kSubpixel: testing::textSettingsTag(w, id, 1, 2); break;
      case kCut: {
        moviewriter::TagBody t;
        t.u16(id).u8(1 << 6 | 1 << 3);  // the floats cut off: 0
        w.tag(74, t);
        break;
      }
      case kHostile: testing::textSettingsTag(w, id, 1, 1, std::nanf(""), 1e30f); break;
      default: testing::textSettingsTag(w, id, 1, 1); break;
    }
    MovieWriter::Placement at;
    if (f.look == kLight) {
      at.depth = depth++;
      at.character = 2;
      at.matrix = moviewriter::TagBody::Matrix{std::make_pair(65536, int32_t(65536 * f.h / 100.0)), {}, f.x * 20,
                                               f.y * 20};
      w.placeObject2(at);
    }
    at.depth = depth++;
    at.character = id++;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, f.x * 20, f.y * 20};
    w.placeObject2(at);
  }
  // A rotated advanced field: its outlines, so it shows.
  MovieWriter::EditText r;
  r.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;
  r.fontId = 1;
  r.height = 480;
  r.rgba = {0, 0, 0, 255};
  r.initialText = "Rotated";
  w.defineEditText(id, 0, 4000, 0, 800, r);
  testing::textSettingsTag(w, id, 1, 1);
  MovieWriter::Placement at;
  at.depth = depth++;
  at.character = id;
  at.matrix = moviewriter::TagBody::Matrix{std::make_pair(56756, 56756), std::make_pair(32768, -32768), 400,
                                           (stageH - 110) * 20};
  w.placeObject2(at);
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);

  for (const char* renderer : {"software", "gl"}) {
    SCOPED_TRACE(renderer);
    testing::CaptureBundle bundle(std::string("advanced-") + renderer);
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, movie, 2, std::string("--renderer ") + renderer);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty()) << run.out;
    const GoldenImage& frame = run.frames.back();
    ASSERT_EQ(frame.w, stageW);
    // Ink: darkness on the white stage, lightness over the dark ground.
    auto ink = [&](const Field& f) {
      double sum = 0;
      for (int yy = f.y; yy < f.y + f.h; ++yy)
        for (int xx = f.x; xx < f.x + kBoxW; ++xx) {
          const uint32_t v = rgbAt(frame, xx, yy);
          const double l = ((v >> 16 & 255) + (v >> 8 & 255) + (v & 255)) / 3.0;
          sum += f.look == kLight ? std::max(0.0, l - 16) : 255 - l;
        }
      return sum / 255;
    };
    auto differing = [&](const Field& a, const Field& b) {
      int n = 0;
      for (int yy = 0; yy < a.h; ++yy)
        for (int xx = 0; xx < kBoxW; ++xx) n += rgbAt(frame, a.x + xx, a.y + yy) != rgbAt(frame, b.x + xx, b.y + yy);
      return n;
    };
    for (size_t k = 0; k < fields.size(); k += kLooks) {
      const int px = fields[k].px;
      SCOPED_TRACE(::testing::Message() << px << " px");
      double inks[kLooks];
      for (int look = 0; look < kLooks; ++look) inks[look] = ink(fields[k + size_t(look)]);
      std::printf("%s %2d px ink:", renderer, px);
      for (int look = 0; look < kLooks; ++look) std::printf(" %s %.1f", names[look], inks[look]);
      std::printf("\n");
      ASSERT_GT(inks[kNormal], 2.0 * px) << "nothing drawn";
      EXPECT_NEAR(inks[kAdvanced] / inks[kNormal], 1.0, 0.3);
      EXPECT_GT(differing(fields[k + kAdvanced], fields[k + kNormal]), 10);
      EXPECT_GT(inks[kThick], inks[kAdvanced] * 1.02);
      EXPECT_LT(inks[kThin], inks[kAdvanced] * 0.98);
      // The writer's font has no alignment zones: nothing for either
      // fitting to snap, so both draw alike.
      EXPECT_EQ(differing(fields[k + kSubpixel], fields[k + kAdvanced]), 0);
      // Light text takes the light rows, bolder at small sizes.
      EXPECT_GT(inks[kLight], inks[kAdvanced] * 0.85);
      EXPECT_LT(inks[kLight], inks[kAdvanced] * (px <= 12 ? 2.0 : 1.2));
      // Cut floats are 0; NaN thickness counts as 0 and 1e30 sharpness
      // as the most there is.
      EXPECT_EQ(differing(fields[k + kCut], fields[k + kAdvanced]), 0);
      EXPECT_NEAR(inks[kHostile] / inks[kAdvanced], 1.0, 0.3);
    }
    double rotatedInk = 0;
    for (int yy = stageH - 115; yy < stageH; ++yy)
      for (int xx = 0; xx < 300; ++xx) rotatedInk += 255 - ((rgbAt(frame, xx, yy) >> 8) & 255);
    EXPECT_GT(rotatedInk / 255, 60) << "the rotated field draws";
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A script table through tq-play: the document installs a heavy dark
// stroke modulation table for "DejaVu Tabled" (the same DejaVu glyphs as
// "DejaVu Embedded" under another name) and turns the field named
// "normal" to the normal renderer. The field in "DejaVu Tabled" inks more
// than the same text in the other font; only it changes. The field script
// turned normal reads back "normal" and draws as one whose settings tag
// asks for the normal renderer.
TEST(PlayTextTest, AScriptTableChangesOnlyTheFieldsOfItsFont) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
  MovieWriter w(14);
  w.frameHeader(0, 8000, 0, 6000, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Tabled"}});
  w.tag(75, moviewriter::fontDefinition(1, moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded")));
  w.tag(75, moviewriter::fontDefinition(2, moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Tabled")));
  const struct {
    const char* name;
    uint16_t font;
    int settings;  // the tag's renderer type, -1 without a tag
  } fields[] = {{"plain", 1, -1}, {"tabled", 2, -1}, {"normal", 1, -1}, {"reference", 1, 0}};
  uint16_t id = 10;
  for (size_t k = 0; k < std::size(fields); ++k) {
    MovieWriter::EditText e;
    e.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;
    e.fontId = fields[k].font;
    e.height = 360;
    e.rgba = {0, 0, 0, 255};
    e.initialText = "Tables 0123 per font";
    w.defineEditText(id, 0, 6000, 0, 600, e);
    if (fields[k].settings >= 0) testing::textSettingsTag(w, id, fields[k].settings);
    MovieWriter::Placement at;
    at.depth = uint16_t(k + 1);
    at.character = id++;
    at.name = fields[k].name;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, int32_t(400 + 1200 * k)};
    w.placeObject2(at);
  }
  w.showFrame().showFrame().end();
  testing::CaptureBundle bundle("tabled");
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.traced(),
            "trace: field plain advanced advanced\n"
            "trace: field tabled advanced advanced\n"
            "trace: field normal advanced normal\n"
            "trace: field reference normal normal\n");
  ASSERT_FALSE(run.frames.empty()) << run.out;
  const GoldenImage& frame = run.frames.back();
  auto ink = [&](size_t k) {
    double sum = 0;
    for (int y = 20 + 60 * int(k); y < 50 + 60 * int(k); ++y)
      for (int x = 20; x < 320; ++x) sum += 255 - (rgbAt(frame, x, y) & 255);
    return sum / 255;
  };
  auto same = [&](size_t a, size_t b) {
    for (int y = 0; y < 30; ++y)
      for (int x = 20; x < 320; ++x)
        if (rgbAt(frame, x, 20 + 60 * int(a) + y) != rgbAt(frame, x, 20 + 60 * int(b) + y)) return false;
    return true;
  };
  std::printf("ink: plain %.1f tabled %.1f normal %.1f reference %.1f\n", ink(0), ink(1), ink(2), ink(3));
  ASSERT_GT(ink(0), 50);
  EXPECT_GT(ink(1), ink(0) * 1.15);
  EXPECT_TRUE(same(2, 3)) << "script's normal draws as the tag's";
  EXPECT_FALSE(same(0, 2)) << "advanced and normal differ";
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Advanced fields in DejaVu Sans (Latin and Cyrillic) against reviewed
// goldens, one per renderer: dark text at 8, 12, 24 and 48 px, light text
// on a dark ground at 12 and 24 px, thickness +200 and -200 at 12 px (all
// with "pixel" fitting), "subpixel" fitting at 12 px and a field turned
// by -4 degrees. TQ_UPDATE_GOLDENS=1 rewrites testdata/advanced_text_*.png
// (review them).
TEST(PlayTextTest, AdvancedFieldsDrawAsTheirGoldenFrames) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
  for (uint16_t c = 0x410; c < 0x450; ++c) codes.push_back(c);
  MovieWriter w(14);
  w.frameHeader(0, 420 * 20, 0, 380 * 20, 60 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Unscrolled"}});
  w.tag(75, moviewriter::fontDefinition(1, moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded")));
  w.rectangleShape(2, 0, 400 * 20, 0, 70 * 20, 0x202830ff);
  const struct {
    int px;
    bool light;
    float thickness;
    int y;
    int gridFit = 1;
    double degrees = 0;
  } fields[] = {{8, false, 0, 4},       {12, false, 0, 20},     {24, false, 0, 40},      {48, false, 0, 76},
                {12, true, 0, 146},     {24, true, 0, 166},     {12, false, 200, 226},   {12, false, -200, 246},
                {12, false, 0, 272, 2}, {12, false, 0, 340, 1, -4}};
  uint16_t id = 10, depth = 1;
  MovieWriter::Placement ground;
  ground.depth = depth++;
  ground.character = 2;
  ground.matrix = moviewriter::TagBody::Matrix{{}, {}, 200, 140 * 20};
  w.placeObject2(ground);
  for (const auto& f : fields) {
    MovieWriter::EditText e;
    e.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;
    e.fontId = 1;
    e.height = uint16_t(f.px * 20);
    e.rgba = f.light ? std::array<uint8_t, 4>{240, 240, 240, 255} : std::array<uint8_t, 4>{16, 16, 16, 255};
    e.initialText = "Advanced text: Жук 0123 quick";
    w.defineEditText(id, 0, 400 * 20, 0, (f.px * 3 / 2 + 6) * 20, e);
    testing::textSettingsTag(w, id, 1, f.gridFit, f.thickness);
    MovieWriter::Placement at;
    at.depth = depth++;
    at.character = id++;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 200, f.y * 20};
    if (f.degrees != 0) {
      const double r = f.degrees * 3.14159265358979 / 180;
      const int32_t c = int32_t(std::lround(std::cos(r) * 65536)), sn = int32_t(std::lround(std::sin(r) * 65536));
      at.matrix->scale = std::pair<int32_t, int32_t>{c, c};
      at.matrix->rotate = std::pair<int32_t, int32_t>{sn, -sn};
    }
    w.placeObject2(at);
  }
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  for (const char* renderer : {"software", "gl"}) {
    SCOPED_TRACE(renderer);
    testing::CaptureBundle bundle(std::string("advancedgolden-") + renderer);
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, movie, 2, std::string("--renderer ") + renderer);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty()) << run.out;
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, std::string("advanced_text_") + renderer, run.frames.back());
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Advanced fields over damaged glyph shapes: a shape cut to its first
// byte, one of noise bytes, one whose coordinates run far out (a line of
// 2^20 twips). The player plays on or stops with its damaged-font reason
// (status 3), never crashes, and a field's intact glyphs still draw.
TEST(PlayTextTest, AdvancedFieldsOverDamagedGlyphsPlayOnOrStopCleanly) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition sound = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  auto glyphOf = [](moviewriter::FontDefinition& f, char16_t code) -> moviewriter::FontGlyph& {
    for (moviewriter::FontGlyph& g : f.glyphs)
      if (g.code == code) return g;
    return f.glyphs.front();
  };
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& shape);
  };
  const Case cases[] = {
      {"cut to one byte", [](std::vector<uint8_t>& s) { s.resize(1); }},
      {"noise", [](std::vector<uint8_t>& s) {
         uint32_t x = 12345;
         for (uint8_t& b : s) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
       }},
      {"far out", [](std::vector<uint8_t>& s) {
         // A straight edge of 2^20 twips across (20 bits a coordinate),
         // then the end record: one fill bit, no line bits.
         s = {0x10, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    moviewriter::FontDefinition font = sound;
    c.damage(glyphOf(font, u'W').shape);
    MovieWriter w(14);
    w.frameHeader(0, 8000, 0, 2000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(textdoc::gen::kRecord));
    w.symbolClass({{0, "tq.textdoc.Unscrolled"}});
    w.tag(75, moviewriter::fontDefinition(1, font));
    MovieWriter::EditText e;
    e.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0100;
    e.fontId = 1;
    e.height = 480;
    e.rgba = {0, 0, 0, 255};
    e.initialText = "Intact W glyphs";
    w.defineEditText(10, 0, 7000, 0, 800, e);
    testing::textSettingsTag(w, 10, 1, 1);
    MovieWriter::Placement at;
    at.character = 10;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 400, 400};
    w.placeObject2(at);
    w.showFrame().showFrame().end();
    testing::CaptureBundle bundle("advanceddamaged");
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, w.file(moviewriter::BodyForm::kPlain), 2);
    std::printf("%s: status %d\n", c.what, run.status);
    ASSERT_TRUE(run.status == 0 || run.status == 3) << run.status << "\n" << run.out;
    if (run.status == 3) {
      EXPECT_NE(run.out.find("player aborted"), std::string::npos) << run.out;
      continue;
    }
    ASSERT_FALSE(run.frames.empty()) << run.out;
    double ink = 0;
    for (int y = 20; y < 60; ++y)
      for (int x = 20; x < 380; ++x) ink += 255 - (rgbAt(run.frames.back(), x, y) & 255);
    EXPECT_GT(ink / 255, 100) << "the intact glyphs draw";
  }
}

// Static text in an embedded DejaVu Sans (Latin and Cyrillic) beside a
// device field in "_sans", "_serif" and "_typewriter" whose lines hold a
// Han and an Arabic character the faces lack (drawn through fallback):
// the GPU's frame agrees with the software one away from the outlines,
// both ink every line, and a damaged static text record ends both runs as
// damaged. Face names of 10^4 characters or of invalid UTF-8 (an
// unpaired surrogate's bytes) draw in the default face.
TEST(PlayTextTest, StaticAndDeviceTextOnTheGpuAgreeWithTheSoftwareFrame) {
  if (!fs::exists(kTextDejaVu)) GTEST_SKIP() << kTextDejaVu << " is not installed";
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
  for (uint16_t c = 0x410; c < 0x450; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kTextDejaVu, codes, 20480, "DejaVu Embedded");
  auto utf8 = [](const std::u16string& t) {
    std::string out;
    for (char16_t c : t) {
      if (c < 0x80) {
        out += char(c);
      } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
      } else {
        out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
      }
    }
    return out;
  };
  auto movie = [&](int glyphBits, const std::string& faces = "", int textType = 0) {
    MovieWriter w(10);
    w.frameHeader(0, 400 * 20, 0, 200 * 20, 30 << 8, 2);
    w.tag(75, moviewriter::fontDefinition(1, font));
    moviewriter::StaticTextRecord r;
    r.x = 4 * 20;
    r.y = int16_t(30 * 20);
    r.height = uint16_t(24 * 20);
    // The writer's helper maps bytes: the Cyrillic glyphs by code here.
    for (char16_t c : std::u16string(u"Static \u0422\u0435\u043a\u0441\u0442"))
      for (size_t i = 0; i < font.glyphs.size(); ++i)
        if (font.glyphs[i].code == c) {
          r.glyphs.push_back({uint32_t(i), int32_t(int64_t(24 * 20) * font.glyphs[i].advance / 20480)});
          break;
        }
    w.tag(11, moviewriter::staticTextDefinition(2, 400 * 20, 40 * 20, r, glyphBits, 16));
    testing::textSettingsTag(w, 2, textType);
    MovieWriter::EditText device;
    device.flags = 0x0008 | 0x0020 | 0x0080 | 0x0200;  // read-only, multiline, text, html
    device.initialText = "<font face='_sans' size='20'>Sans " + utf8(u"\u6f22 \u0639") +
                         "</font><br><font face='_serif' size='20'>Serif " + utf8(u"\u6f22 \u0639") +
                         "</font><br><font face='_typewriter' size='20'>Mono " + utf8(u"\u6f22 \u0639") + "</font>";
    if (!faces.empty()) {
      // Hostile face names: the lines still draw, in the default face.
      device.initialText = "<font face='" + faces + "' size='20'>Long " + utf8(u"\u6f22 \u0639") +
                           "</font><br><font face='A\xC3\x28\xED\xA0\x80' size='20'>Bad " + utf8(u"\u6f22 \u0639") +
                           "</font><br><font face='_sans' size='20'>Sans " + utf8(u"\u6f22 \u0639") + "</font>";
    }
    w.defineEditText(3, 0, 300 * 20, 0, 110 * 20, device);
    MovieWriter::Placement at;
    at.depth = 1;
    at.character = 2;
    w.placeObject2(at);
    at.depth = 2;
    at.character = 3;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 4 * 20, 60 * 20};
    w.placeObject2(at);
    w.showFrame().showFrame().end();
    return w.file(moviewriter::BodyForm::kPlain);
  };
  auto inkIn = [](const GoldenImage& f, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) n += rgbAt(f, x, y) != 0xFFFFFFu;
    return n;
  };
  GoldenImage frames[2];
  const char* renderers[] = {"software", "gl"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(renderers[k]);
    testing::CaptureBundle bundle(std::string("gputext-") + renderers[k]);
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, movie(8), 2, std::string("--renderer ") + renderers[k]);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty()) << run.out;
    frames[k] = run.frames.back();
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, std::string("static_device_text_") + renderers[k], frames[k]);
    EXPECT_GT(inkIn(frames[k], 0, 0, 400, 40), 300) << "the static text";
    if (k == 1) {
      // The field's three lines, one font each, come from device text
      // textures: each text drawn into its run's bitmap once, however
      // many frames show it, and a quad a line every frame.
      long long quads = 0, renders = 0;
      int caches = 0;
      const size_t at = run.out.find("gl device text: ");
      ASSERT_NE(at, std::string::npos) << run.out;
      ASSERT_EQ(std::sscanf(run.out.c_str() + at, "gl device text: %lld quads, %lld renders, %d caches", &quads,
                            &renders, &caches),
                3);
      EXPECT_EQ(renders, 3);
      EXPECT_EQ(caches, 3);
      EXPECT_GE(quads, 3 * int64_t(run.frames.size()));
    }
    for (int line = 0; line < 3; ++line) {
      // The Han and Arabic characters after each line's word (at least 60
      // pixels in).
      EXPECT_GT(inkIn(frames[k], 4 + 60, 60 + line * 24, 240, 24), 40) << "line " << line;
    }
    testing::CaptureBundle damaged(std::string("gputext-damaged-") + renderers[k]);
    const testing::CapturedRun bad = damaged.play(TQ_PLAY_PATH, movie(33), 2, std::string("--renderer ") + renderers[k]);
    EXPECT_NE(bad.out.find("damaged"), std::string::npos) << bad.out;
    testing::CaptureBundle names(std::string("gputext-names-") + renderers[k]);
    const testing::CapturedRun named =
        names.play(TQ_PLAY_PATH, movie(8, std::string(10000, 'q')), 2, std::string("--renderer ") + renderers[k]);
    ASSERT_EQ(named.status, 0) << named.out;
    ASSERT_FALSE(named.frames.empty()) << named.out;
    for (int line = 0; line < 3; ++line)
      EXPECT_GT(inkIn(named.frames.back(), 4 + 40, 60 + line * 24, 240, 24), 40) << "hostile names, line " << line;
  }
  const testing::GlFrameDifference d = testing::compareGlFrame(frames[0], frames[1]);
  ASSERT_TRUE(d.sameSize);
  std::printf("static and device text: interior worst %d at (%d,%d), %d edge pixels worst %d\n", d.interiorWorst,
              d.worstX, d.worstY, d.edgePixels, d.edgeWorst);
  EXPECT_LE(d.interiorWorst, 3) << "at (" << d.worstX << "," << d.worstY << ")";
  // Advanced static text: its glyph images composited in software, drawn
  // from the glyph atlas on the GPU.
  GoldenImage advanced[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(renderers[k]);
    testing::CaptureBundle bundle(std::string("gputext-advanced-") + renderers[k]);
    const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, movie(8, "", 1), 2, std::string("--renderer ") + renderers[k]);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.frames.empty()) << run.out;
    advanced[k] = run.frames.back();
    EXPECT_GT(inkIn(advanced[k], 0, 0, 400, 40), 300) << "the static text";
    if (k == 1) {
      long long draws = 0, uploads = 0;
      const size_t at = run.out.find("gl glyph atlas: ");
      ASSERT_NE(at, std::string::npos) << run.out;
      ASSERT_EQ(std::sscanf(run.out.c_str() + at, "gl glyph atlas: %lld draws, %lld uploads", &draws, &uploads), 2);
      EXPECT_GT(draws, 0);
      // "Static Текст": nine distinct glyphs with ink at most, each
      // uploaded once however many frames drew them.
      EXPECT_GT(uploads, 0);
      EXPECT_LE(uploads, 11);
    }
  }
  const testing::GlFrameDifference a = testing::compareGlFrame(advanced[0], advanced[1]);
  ASSERT_TRUE(a.sameSize);
  std::printf("advanced static text: interior worst %d at (%d,%d), %d edge pixels worst %d\n", a.interiorWorst,
              a.worstX, a.worstY, a.edgePixels, a.edgeWorst);
  EXPECT_LE(a.interiorWorst, 3) << "at (" << a.worstX << "," << a.worstY << ")";
}

}  // namespace
}  // namespace tq


namespace tq {
namespace {

// A device field moved by whole pixels and tinted by a colour transform
// in later frames, and one moved by half a pixel: on the GPU its lines
// come from the textures drawn for them in the first frame (a text is
// drawn into its run's bitmap once; the tint and the move only change the
// quads), and every frame agrees with the software one.
TEST(PlayTextTest, DeviceTextTexturesOutliveMovesAndTints) {
  const std::string threeLines =
      "<font face='_sans' size='18' color='#203080'>First line</font><br>"
      "<font face='_sans' size='18' color='#802030'>Second line</font><br>"
      "<font face='_serif' size='18'>Third line</font>";
  // Eighteen lines of one font: their textures stay within the run's
  // budget, so none is drawn again in a later frame.
  std::string manyLines;
  for (int i = 0; i < 18; ++i) manyLines += "<font face='_sans' size='10'>Line number " + std::to_string(i) + "</font><br>";
  auto movie = [](int32_t secondX, const std::string& text) {
    MovieWriter w(10);
    w.frameHeader(0, 300 * 20, 0, 260 * 20, 30 << 8, 3);
    MovieWriter::EditText device;
    device.flags = 0x0008 | 0x0020 | 0x0080 | 0x0200;  // read-only, multiline, text, html
    device.initialText = text;
    w.defineEditText(3, 0, 240 * 20, 0, 230 * 20, device);
    MovieWriter::Placement at;
    at.depth = 1;
    at.character = 3;
    at.matrix = moviewriter::TagBody::Matrix{{}, {}, 10 * 20, 10 * 20};
    w.placeObject2(at);
    w.showFrame();
    MovieWriter::Placement moved;
    moved.depth = 1;
    moved.move = true;
    moved.matrix = moviewriter::TagBody::Matrix{{}, {}, secondX, 20 * 20};
    moved.colorTransform = moviewriter::TagBody::ColorTransform{std::array<int32_t, 4>{128, 256, 256, 256},
                                                                std::array<int32_t, 4>{80, 0, 0, 0}};
    w.placeObject2(moved);
    w.showFrame().showFrame().end();
    return w.file(moviewriter::BodyForm::kPlain);
  };
  struct Case {
    const char* what;
    int32_t secondX;  // twips
    const std::string& text;
    int caches, renders;
  };
  const Case cases[] = {{"whole pixels", 30 * 20, threeLines, 2, 3},
                        {"half a pixel", 30 * 20 + 10, threeLines, 2, 3},
                        {"many lines", 30 * 20, manyLines, 1, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<GoldenImage> frames[2];
    const char* renderers[] = {"software", "gl"};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(renderers[k]);
      testing::CaptureBundle bundle(std::string("devicetint-") + renderers[k]);
      const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, movie(c.secondX, c.text), 3, std::string("--renderer ") + renderers[k]);
      ASSERT_EQ(run.status, 0) << run.out;
      // The third frame shows what the second did: a capture is written
      // for each frame that changed.
      ASSERT_GE(run.frames.size(), 2u) << run.out;
      frames[k] = run.frames;
      if (k == 1) {
        long long quads = 0, renders = 0;
        int caches = 0;
        const size_t at = run.out.find("gl device text: ");
        ASSERT_NE(at, std::string::npos) << run.out;
        ASSERT_EQ(std::sscanf(run.out.c_str() + at, "gl device text: %lld quads, %lld renders, %d caches", &quads,
                              &renders, &caches),
                  3);
        // A run a font (lines of one font share it), a render a text.
        EXPECT_EQ(caches, c.caches);
        EXPECT_EQ(renders, c.renders);
        EXPECT_GE(quads, 3 * int64_t(run.frames.size()));
      }
    }
    ASSERT_EQ(frames[0].size(), frames[1].size());
    for (size_t i = 0; i < frames[0].size(); ++i) {
      const testing::GlFrameDifference d = testing::compareGlFrame(frames[0][i], frames[1][i]);
      ASSERT_TRUE(d.sameSize);
      std::printf("%s, frame %zu: interior worst %d at (%d,%d), %d edge pixels worst %d\n", c.what, i, d.interiorWorst,
                  d.worstX, d.worstY, d.edgePixels, d.edgeWorst);
      EXPECT_LE(d.interiorWorst, 3) << "frame " << i << " at (" << d.worstX << "," << d.worstY << ")";
    }
  }
}

}  // namespace
}  // namespace tq
