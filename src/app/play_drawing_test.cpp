// tq-play on a movie whose document class draws with every Graphics call
// kind (drawdoc): the traced bounds and errors, the captured frame against
// its committed golden, and against cairo drawing the same scene (the
// rasterization rules agree inside a coverage tolerance at the edges).
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "shape_encoder.h"
#include "play_gl_compare_support.h"
#include "play_test_support.h"

namespace drawdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

constexpr int kWidth = 300, kHeight = 200;

std::vector<uint8_t> drawingMovie() {
  MovieWriter w(14);
  w.frameHeader(0, kWidth * 20, 0, kHeight * 20, 60 << 8, 2).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", testing::recordStubOf(drawdoc::gen::kRecord));
  w.symbolClass({{0, "tq.drawdoc.Doc"}});
  w.showFrame().showFrame().end();
  return w.file(BodyForm::kPlain);
}

// cairo's picture of the scene above y = 100 (the damaged drawing, with
// its saturated coordinates, lies below it).
std::vector<uint32_t> cairoScene() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  auto rgb = [&](uint32_t c, double a = 1) {
    cairo_set_source_rgba(cr, (c >> 16) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, a);
  };
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  // The rectangle and its copy.
  for (double x : {10.0, 200.0}) {
    rgb(0x2040c0);
    cairo_rectangle(cr, x, 10, 60, 40);
    cairo_fill(cr);
  }
  // The circle: the fill at half alpha, then the stroke over it.
  cairo_arc(cr, 110, 30, 20, 0, 2 * M_PI);
  rgb(0xf0c000, 127.0 / 255);
  cairo_fill_preserve(cr);
  rgb(0xc02020);
  cairo_set_line_width(cr, 4);
  cairo_stroke(cr);
  // The rounded rectangle (corner radii 10) and the ellipse.
  rgb(0x20a040);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 60, 90, 10, 0, M_PI / 2);
  cairo_arc(cr, 20, 90, 10, M_PI / 2, M_PI);
  cairo_arc(cr, 20, 70, 10, M_PI, 3 * M_PI / 2);
  cairo_arc(cr, 60, 70, 10, 3 * M_PI / 2, 2 * M_PI);
  cairo_close_path(cr);
  cairo_fill(cr);
  rgb(0x8040c0);
  cairo_save(cr);
  cairo_translate(cr, 95, 75);
  cairo_scale(cr, 15, 10);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  // The curves' stroke.
  rgb(0x000000);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 2);
  cairo_move_to(cr, 120, 60);
  cairo_curve_to(cr, 120 + 2.0 / 3 * 30, 60, 150, 80 - 2.0 / 3 * 20, 150, 80);
  cairo_curve_to(cr, 150, 100, 120, 100, 120, 80);
  cairo_line_to(cr, 130, 70);
  cairo_stroke(cr);
  // The path's triangle and the two triangles.
  rgb(0x00a0a0);
  cairo_move_to(cr, 160, 10);
  cairo_line_to(cr, 190, 10);
  cairo_line_to(cr, 175, 40);
  cairo_fill(cr);
  rgb(0xe08000);
  cairo_rectangle(cr, 160, 60, 30, 30);
  cairo_fill(cr);
  // The gradient box.
  cairo_pattern_t* ramp = cairo_pattern_create_linear(200, 0, 260, 0);
  cairo_pattern_add_color_stop_rgb(ramp, 0, 1, 0, 0);
  cairo_pattern_add_color_stop_rgb(ramp, 1, 0, 0, 1);
  cairo_set_source(cr, ramp);
  cairo_rectangle(cr, 200, 60, 60, 30);
  cairo_fill(cr);
  cairo_pattern_destroy(ramp);
  // The script Bitmap's two halves.
  rgb(0x336699);
  cairo_rectangle(cr, 270, 10, 8, 16);
  cairo_fill(cr);
  rgb(0xcc3300);
  cairo_rectangle(cr, 278, 10, 8, 16);
  cairo_fill(cr);
  // The rectangle drawn again from its data.
  rgb(0x2040c0);
  cairo_rectangle(cr, 100, 110, 60, 40);
  cairo_fill(cr);
  // The textured quad (the bitmap's halves, clamped) and the two lines.
  rgb(0x336699);
  cairo_rectangle(cr, 10, 145, 20, 40);
  cairo_fill(cr);
  rgb(0xcc3300);
  cairo_rectangle(cr, 30, 145, 20, 40);
  cairo_fill(cr);
  cairo_pattern_t* lineRamp = cairo_pattern_create_linear(110, 0, 240, 0);
  cairo_pattern_add_color_stop_rgb(lineRamp, 0, 1, 0, 0);
  cairo_pattern_add_color_stop_rgb(lineRamp, 1, 0, 0, 1);
  cairo_set_source(cr, lineRamp);
  cairo_rectangle(cr, 110, 171, 130, 8);
  cairo_fill(cr);
  cairo_pattern_destroy(lineRamp);
  for (double x = 110; x < 240; x += 8) {
    rgb(int(x - 110) % 16 ? 0xcc3300 : 0x336699);
    cairo_rectangle(cr, x, 187, std::min(8.0, 240 - x), 6);
    cairo_fill(cr);
  }
  // The kept paths: one square sub-path from two calls, filled closed and
  // stroked open; the lone curve stroked only.
  rgb(0x806020);
  cairo_rectangle(cr, 55, 110, 30, 25);
  cairo_fill(cr);
  rgb(0x000000);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 55, 110);
  cairo_line_to(cr, 85, 110);
  cairo_line_to(cr, 85, 135);
  cairo_line_to(cr, 55, 135);
  cairo_move_to(cr, 88, 110);
  cairo_curve_to(cr, 88 + 2.0 / 3 * 7, 110, 95, 110 + 1.0 / 3 * 25, 95, 135);
  cairo_stroke(cr);
  cairo_surface_flush(s);
  if (const char* dump = std::getenv("TQ_DRAWING_PEER_PNG")) cairo_surface_write_to_png(s, dump);
  std::vector<uint32_t> out(size_t(kWidth) * kHeight);
  const uint8_t* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) out[size_t(y) * kWidth + x] = reinterpret_cast<const uint32_t*>(d + y * stride)[x] & 0xffffff;
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

class PlayDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-drawing-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  // Puts movie into the bundle as app/name.
  void put(const std::string& name, const std::vector<uint8_t>& movie) {
    std::ofstream out(bundle / "app" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  // Plays app/name headless for `count` frames, captured into frames/.
  testing::CommandRun playCaptured(const std::string& name, int count) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(count) +
                               " --capture-dir " + (bundle / "frames").string() + " " + (bundle / "app").string() +
                               " 'app:/" + name + "'");
  }
  fs::path bundle;
};

TEST_F(PlayDrawing, ADocumentClassDrawsEveryCallKind) {
  put("draw.qpv", drawingMovie());
  const fs::path frames = bundle / "frames";
  testing::CommandRun r = playCaptured("draw.qpv", 2);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: rect 60 40\n"
            "trace: circle 44 44\n"
            "trace: copy and clear 60 0 0\n"
            // The gradient read back with its stops and its box in pixels.
            "trace: gradient read back 3\n"
            "trace: gradient read back linear 16711680,255 1,1 0,255 0.03662109375 0.018310546875 30 15 pad rgb 0\n"
            "trace: gradient again 3\n"
            "trace: gradient again linear 16711680,255 1,1 0,255 0.03662109375 0.018310546875 30 15 pad rgb 0\n"
            "trace: gradient conic caught ArgumentError: Error #2008: Parameter type must be one of the accepted "
            "values.\n"
            "trace: bitmaps 16 16 0\n"
            // A bitmap fill read back: a new BitmapData on the same pixels
            // (its right half's colour), the matrix in pixels, no repeat,
            // smoothing; drawn again it reads back the same.
            "trace: bitmap fill read back 3\n"
            "trace: bitmap fill read back false 16 13382400 2 0 0 0.5 4 -3 false true\n"
            "trace: bitmap fill again 3\n"
            "trace: bitmap fill again false 16 13382400 2 0 0 0.5 4 -3 false true\n"
            // Under its grid the frame's side is 2 pixels: 3 in is its hole.
            "trace: grid hits true false true\n"
            "trace: read back 3 4\n"
            // A bad index reads back as -1 and still ends the set when redrawn.
            "trace: triangle sets 3\n"
            "trace: triangle sets 0,50,30,50,0,80,30,50,30,80,0,80 1,1,1,0,2,-1 "
            "0,0.5,0.25,0.5,0.5,0.5,1,0,0,1,1,1 negative\n"
            "trace: triangle sets 0,50,30,50,0,80,30,50,30,80,0,80 null null positive\n"
            "trace: triangle sets again 3\n"
            "trace: triangle sets again 0,50,30,50,0,80,30,50,30,80,0,80 1,1,1,0,2,-1 "
            "0,0.5,0.25,0.5,0.5,0.5,1,0,0,1,1,1 negative\n"
            "trace: triangle sets again 0,50,30,50,0,80,30,50,30,80,0,80 null null positive\n"
            // Two calls of one rule read back as one path; the lone curve as drawn.
            "trace: paths 5\n"
            "trace: paths 1,2,2,2 0,0,30,0,30,25,0,25 nonZero\n"
            "trace: paths 1,3 33,0,40,0,40,25 evenOdd\n"
            "trace: paths again 5\n"
            "trace: paths again 1,2,2,2 0,0,30,0,30,25,0,25 nonZero\n"
            "trace: paths again 1,3 33,0,40,0,40,25 evenOdd\n"
            "trace: rect NaN width caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: round rect NaN caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: gradient null type caught TypeError: Error #2007: Parameter type must be non-null.\n"
            "trace: bitmap null caught TypeError: Error #2007: Parameter bitmap must be non-null.\n"
            "trace: path odd data caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: path winding caught ArgumentError: Error #2008: Parameter winding must be one of the accepted "
            "values.\n"
            "trace: triangles 8 values caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: triangles culling caught ArgumentError: Error #2008: Parameter culling must be one of the "
            "accepted values.\n"
            "trace: done 19\n")
      << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((frames / "frame_00000.png").string(), frame)) << r.out;
  ASSERT_EQ(frame.w, kWidth);
  ASSERT_EQ(frame.h, kHeight);
  checkGoldenImage(TQ_DRAWING_GOLDEN_DIR, "drawdoc_frame", frame);
  auto at = [&](int x, int y) {
    const uint8_t* p = &frame.rgba[(size_t(y) * kWidth + x) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  // Inside each drawing: its colour; the cleared drawing left nothing.
  EXPECT_EQ(at(40, 30), 0x2040c0u);   // rectangle
  EXPECT_EQ(at(230, 30), 0x2040c0u);  // its copy
  EXPECT_EQ(at(40, 90), 0x20a040u);   // rounded rectangle
  EXPECT_EQ(at(95, 75), 0x8040c0u);   // ellipse
  EXPECT_EQ(at(175, 20), 0x00a0a0u);  // path
  EXPECT_EQ(at(175, 75), 0xe08000u);  // triangles
  EXPECT_EQ(at(270, 10), 0x336699u);  // the bitmap, pixel for pixel
  EXPECT_EQ(at(277, 25), 0x336699u);
  EXPECT_EQ(at(278, 10), 0xcc3300u);
  EXPECT_EQ(at(285, 25), 0xcc3300u);
  EXPECT_EQ(at(286, 18), 0xffffffu);
  for (int x : {10, 26, 42}) EXPECT_EQ(at(x, 110), 0x336699u) << x;  // the bitmap fill repeats
  for (int x : {18, 34}) EXPECT_EQ(at(x, 129), 0xcc3300u) << x;
  EXPECT_EQ(at(50, 120), 0xffffffu);
  EXPECT_EQ(at(140, 140), 0x2040c0u);  // the rectangle drawn again from its data
  EXPECT_EQ(at(171, 140), 0xffffffu);
  EXPECT_GT(int(at(202, 75) >> 16), 0xf0);  // the gradient: red at its left
  EXPECT_GT(int(at(258, 75) & 255), 0xf0);  // blue at its right
  EXPECT_EQ(at(5, 195), 0xffffffu);   // under the cleared drawing
  EXPECT_EQ(at(110, 10), 0xc02020u);  // the circle's stroke
  // The half-transparent fill over white.
  const uint32_t mid = at(110, 30);
  EXPECT_NEAR(int(mid >> 16), 0xf7, 2);
  EXPECT_NEAR(int((mid >> 8) & 255), 0xdf, 2);
  EXPECT_NEAR(int(mid & 255), 0x7f, 2);

  // cairo's picture: edges differ by coverage rules, the shapes coincide.
  const std::vector<uint32_t> peer = cairoScene();
  // The share of a band's pixels off by more than 48 and by more than 160.
  auto against = [&](int y0, int y1, int x1, int x0 = 0) {
    int loose = 0, far = 0, area = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        ++area;
        const uint32_t a = at(x, y), b = peer[size_t(y) * kWidth + x];
        int worst = 0;
        for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
        loose += worst > 48;
        far += worst > 160;
      }
    EXPECT_LT(double(loose) / area, 0.01) << loose << " in rows " << y0 << ".." << y1;
    EXPECT_LT(double(far) / area, 0.002) << far << " in rows " << y0 << ".." << y1;
  };
  against(0, 98, kWidth);

  // Below: the rectangle drawn again, the textured triangles (the third,
  // culled, leaves white) and the styled lines, against cairo the same way.
  EXPECT_EQ(at(15, 150), 0x336699u);
  EXPECT_EQ(at(45, 180), 0xcc3300u);
  EXPECT_EQ(at(80, 150), 0xffffffu);  // culled
  EXPECT_GT(int(at(112, 175) >> 16), 0xe0);  // the gradient line: red at its left
  EXPECT_GT(int(at(238, 175) & 255), 0xe0);  // blue at its right
  EXPECT_EQ(at(113, 190), 0x336699u);        // the bitmap line repeats the pixels
  EXPECT_EQ(at(123, 190), 0xcc3300u);
  EXPECT_EQ(at(129, 190), 0x336699u);
  against(140, kHeight, 245);

  // The kept paths: the square filled to its closed left side, the lone
  // curve's inside left white.
  EXPECT_EQ(at(70, 122), 0x806020u);
  EXPECT_EQ(at(56, 122), 0x806020u);
  EXPECT_EQ(at(91, 118), 0xffffffu);
  against(104, 140, 98, 52);

  // The scaled bitmap at (266.3, 150.7), 24 x 24: whole pixels from column
  // 267 to 289 and row 151 to 173, nothing part covered around them.
  for (int y : {155, 170}) {
    EXPECT_EQ(at(266, y), 0xffffffu) << y;
    EXPECT_EQ(at(267, y), 0x336699u) << y;
    EXPECT_EQ(at(289, y), 0xcc3300u) << y;
    EXPECT_EQ(at(290, y), 0xffffffu) << y;
  }
  for (int x : {270, 285}) {
    EXPECT_EQ(at(x, 150), 0xffffffu) << x;
    EXPECT_NE(at(x, 151), 0xffffffu) << x;
    EXPECT_NE(at(x, 173), 0xffffffu) << x;
    EXPECT_EQ(at(x, 174), 0xffffffu) << x;
  }

  // The drawing under a scale-9 grid: stretched to 40 x 25, its corner
  // square still 4 x 2 (8 x 5 without the grid).
  EXPECT_EQ(at(257, 107), 0xc0c000u);
  EXPECT_EQ(at(261, 107), 0x208080u);
  EXPECT_EQ(at(257, 109), 0x208080u);
  EXPECT_EQ(at(294, 129), 0x208080u);  // the stretched box reaches (296, 131)
  EXPECT_EQ(at(297, 129), 0xffffffu);
  // The frame under its grid: 2-pixel sides where the hit test said.
  EXPECT_EQ(at(267, 188), 0x404040u);
  EXPECT_EQ(at(269, 188), 0xffffffu);
  EXPECT_EQ(at(295, 188), 0xffffffu);
  EXPECT_EQ(at(296, 188), 0x404040u);
}

// A stage wider than 4,096 pixels: a timeline rectangle whose sides lie
// half way across pixels, from 4,000.5 to 4,200.5 across and 5.5 to 20.5
// down, straddles the 4,096th pixel. Its part-covered top, bottom and side
// pixels are half its colour over the white stage, its inside its colour.
TEST_F(PlayDrawing, ABoxAcrossThe4096thPixelOfAWideStageDrawsItsHalfCoveredEdges) {
  using namespace moviewriter;
  constexpr int kWideW = 4300, kWideH = 30;
  MovieWriter w(14);
  w.frameHeader(0, kWideW * 20, 0, kWideH * 20, 60 << 8, 1).fileAttributes(8);
  w.backgroundColor(0xffffff);
  ShapeStyles st;
  st.fills = {ShapeFill::solid(0xff0000ff)};
  ShapeRecords r(1, 0);
  r.change(std::make_pair(0, 0), 0, 1).line(4000, 0).line(0, 300).line(-4000, 0).line(0, -300).end();
  w.tag(22, shapeDefinition(1, 22, {0, 4000, 0, 300}, st, r));
  MovieWriter::Placement box;
  box.depth = 1;
  box.character = 1;
  box.matrix = TagBody::Matrix{std::nullopt, std::nullopt, 80010, 110};
  w.placeObject2(box).showFrame().end();
  put("wide.qpv", w.file(BodyForm::kPlain));
  testing::CommandRun run = playCaptured("wide.qpv", 1);
  ASSERT_EQ(run.status, 0) << run.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((bundle / "frames" / "frame_00000.png").string(), frame)) << run.out;
  ASSERT_EQ(frame.w, kWideW);
  auto at = [&](int x, int y) {
    const uint8_t* p = frame.rgba.data() + (size_t(y) * size_t(frame.w) + size_t(x)) * 4;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  for (int x : {4001, 4095, 4096, 4100, 4199}) {
    EXPECT_EQ(at(x, 5), 0xff7f7fu) << x;
    EXPECT_EQ(at(x, 12), 0xff0000u) << x;
    EXPECT_EQ(at(x, 20), 0xff7f7fu) << x;
    EXPECT_EQ(at(x, 4), 0xffffffu) << x;
  }
  for (int y : {6, 12, 19}) {
    EXPECT_EQ(at(4000, y), 0xff7f7fu) << y;
    EXPECT_EQ(at(4200, y), 0xff7f7fu) << y;
    EXPECT_EQ(at(4201, y), 0xffffffu) << y;
  }
}

// The same document drawn by the GL renderer: its shapes, gradients,
// bitmaps (the 1:1 one through the renderer's blit), repeating bitmap
// fills and textured triangles as the rasterizer draws them, inside each
// area within the gradients' 3/255.
TEST_F(PlayDrawing, TheGlRendererDrawsEveryCallKindAsTheRasterizer) {
  put("draw.qpv", drawingMovie());
  GoldenImage frames[3];
  const char* options[3] = {"", "--renderer gl", "--renderer gl --gl-samples 0"};
  // In an address-sanitized build the leak checker's own thread-suspending
  // tracer crashes at the exit of these GL runs on one core (signal 11 in
  // the tracer, no leak reported): their leak check is off; the software
  // run keeps it, as do the other GL renderer tests.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string leakCheck = asan ? std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0 " : std::string();
  for (int i = 0; i < 3; ++i) {
    const fs::path dir = bundle / ("frames" + std::to_string(i));
    testing::CommandRun r = testing::runCommand((i ? leakCheck : std::string()) + TQ_PLAY_PATH +
                                                " --headless --frames 2 " + options[i] +
                                                " --capture-dir " + dir.string() + " " + (bundle / "app").string() +
                                                " 'app:/draw.qpv'");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(readGoldenPng((dir / "frame_00000.png").string(), frames[i])) << r.out;
  }
  for (int i = 1; i < 3; ++i) {
    const testing::GlFrameDifference d = testing::compareGlFrame(frames[0], frames[i]);
    ASSERT_TRUE(d.sameSize);
    std::printf("%s: interior worst %d at (%d,%d), %d edge pixels worst %d\n", options[i], d.interiorWorst, d.worstX,
                d.worstY, d.edgePixels, d.edgeWorst);
    EXPECT_LE(d.interiorWorst, 3) << options[i] << " at (" << d.worstX << "," << d.worstY << ")";
  }
}

// A movie whose document class reads its timeline shapes back: a shape of
// a solid and a gradient fill sharing a side, a closed mitred stroke and
// an open stroke along a curve (at 10, 10), a sprite (at 10, 110)
// holding a translucent curved shape at half scale under a colour
// transform, a rectangle of a repeated image (at 10, 75) and a morph
// half way (at 80, 75). Taller than the other movies: below them (at
// 10, 205 and 10, 255) the script draws the read-back image again.
constexpr int kShapesHeight = 360;

std::vector<uint8_t> shapeReadMovie() {
  using namespace moviewriter;
  MovieWriter w(14);
  w.frameHeader(0, kWidth * 20, 0, kShapesHeight * 20, 60 << 8, 1).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", testing::recordStubOf(drawdoc::gen::kRecord));
  w.symbolClass({{0, "tq.drawdoc.ShapeReadDoc"}});
  ShapeStyles st;
  ShapeFill ramp;
  ramp.type = 0x10;
  ramp.matrix.scale = std::make_pair(2000, 2000);
  ramp.matrix.tx = 1500;
  ramp.matrix.ty = 500;
  ramp.stops = {{0, 0xff0000ff}, {255, 0x0000ffff}};
  st.fills = {ShapeFill::solid(0xd02020ff), ramp};
  // Miter joints (0x20), square caps at both ends (0x280).
  st.lines = {ShapeLine{60, 0x101010ff, 0x2a0, 0x200, {}}, ShapeLine{40, 0x20a040ff, 0, 0x300, {}}};
  ShapeRecords r(2, 2);
  r.change(std::make_pair(0, 0), 0, 1, 1).line(1000, 0);
  r.change(std::nullopt, 2, 1).line(0, 1000);
  r.change(std::nullopt, 0, 1).line(-1000, 0).line(0, -1000);
  r.change(std::make_pair(1000, 0), 2, 0, 2).line(1000, 0).curve(400, 500, -400, 500).line(-1000, 0).end();
  w.tag(83, shapeDefinition(1, 83, {-60, 2460, -60, 1060}, st, r));
  ShapeStyles st2;
  st2.fills = {ShapeFill::solid(0x2060c080)};
  st2.lines = {ShapeLine{80, 0x000000ff, 0, 0x300, {}}};
  ShapeRecords r2(1, 1);
  r2.change(std::make_pair(0, 0), 0, 1, 1).line(2000, 0).curve(0, 1400, -2000, 0).line(0, -1400).end();
  w.tag(32, shapeDefinition(2, 32, {-40, 2040, -40, 1440}, st2, r2));
  MovieWriter sprite(14);
  MovieWriter::Placement inner;
  inner.depth = 1;
  inner.character = 2;
  inner.matrix = TagBody::Matrix{std::make_pair(0x8000, 0x8000), std::nullopt, 200, 200};
  // Its red halved and green raised: taken into the colours read back.
  inner.colorTransform = TagBody::ColorTransform{std::array<int32_t, 4>{128, 256, 256, 256},
                                                 std::array<int32_t, 4>{0, 40, 0, 0}};
  sprite.placeObject2(inner).showFrame();
  w.defineSprite(3, sprite);
  MovieWriter::Placement a;
  a.depth = 1;
  a.character = 1;
  a.matrix = TagBody::Matrix{std::nullopt, std::nullopt, 200, 200};
  MovieWriter::Placement b;
  b.depth = 2;
  b.character = 3;
  b.matrix = TagBody::Matrix{std::nullopt, std::nullopt, 200, 2200};
  // An 8 x 8 image of two halves repeated over a 40 x 25 pixel rectangle.
  std::vector<uint32_t> pixels(64);
  for (int i = 0; i < 64; ++i) pixels[i] = i % 8 < 4 ? 0xff336699u : 0xffcc3300u;
  w.losslessBitmap(4, 8, 8, pixels, false);
  ShapeStyles st3;
  ShapeFill tiles;
  tiles.type = 0x42;  // repeated, not smoothed
  tiles.bitmapId = 4;
  tiles.matrix.scale = std::make_pair(20 << 16, 20 << 16);
  st3.fills = {tiles};
  ShapeRecords r3(1, 0);
  r3.change(std::make_pair(0, 0), 0, 1).line(800, 0).line(0, 500).line(-800, 0).line(0, -500).end();
  w.tag(22, shapeDefinition(5, 22, {0, 800, 0, 500}, st3, r3));
  MovieWriter::Placement c;
  c.depth = 3;
  c.character = 5;
  c.matrix = TagBody::Matrix{std::nullopt, std::nullopt, 200, 1500};
  // A morph half way from a red 40 x 25 to a blue 60 x 40 rectangle.
  MorphStyles ms;
  ms.fills = {{ShapeFill::solid(0xff0000ff), ShapeFill::solid(0x0000ffff)}};
  ShapeRecords from(1, 0), to(0, 0);
  from.change(std::make_pair(0, 0), 0, 1).line(800, 0).line(0, 500).line(-800, 0).line(0, -500).end();
  to.change(std::make_pair(0, 0)).line(1200, 0).line(0, 800).line(-1200, 0).line(0, -800).end();
  w.tag(46, morphDefinition(6, 46, {0, 800, 0, 500}, {0, 1200, 0, 800}, ms, from, to));
  // Inside a sprite: script reaches a morph only through its parent.
  MovieWriter morphSprite(14);
  MovieWriter::Placement at;
  at.depth = 1;
  at.character = 6;
  at.ratio = 32768;
  morphSprite.placeObject2(at).showFrame();
  w.defineSprite(7, morphSprite);
  MovieWriter::Placement m;
  m.depth = 4;
  m.character = 7;
  m.matrix = TagBody::Matrix{std::nullopt, std::nullopt, 1600, 1500};
  w.placeObject2(a).placeObject2(b).placeObject2(c).placeObject2(m).showFrame().end();
  return w.file(BodyForm::kPlain);
}

// Read back, the timeline's shapes come out as fills, strokes and paths
// in pixels (the sprite's child under its matrix, only when recursing),
// and drawn again 150 pixels to the right they paint what the timeline
// painted; so do script drawings whose fills paths alone would not give
// (lone segments, a sub-path whose line changes).
TEST_F(PlayDrawing, TimelineShapesReadBackAsDataThatRedrawsThem) {
  put("shapes.qpv", shapeReadMovie());
  const fs::path frames = bundle / "frames";
  testing::CommandRun r = playCaptured("shapes.qpv", 2);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: placed true true\n"
            "trace: shape 12\n"
            "trace: shape solid 13639712 1\n"
            "trace: shape path 1,2,2,2,2 0,0,50,0,50,50,0,50,0,0 evenOdd\n"
            "trace: shape end fill\n"
            "trace: shape gradient linear 16711680,255 0,255 0.030517578125 75 25\n"
            "trace: shape path 1,2,2,3,2 50,0,50,50,100,50,120,25,100,0,50,0 evenOdd\n"
            "trace: shape end fill\n"
            "trace: shape stroke 3 square miter 2 1052688\n"
            "trace: shape path 1,2,2,2,2 0,0,50,0,50,50,0,50,0,0 evenOdd\n"
            "trace: shape stroke NaN\n"
            "trace: shape stroke 2 round round 3 2138176\n"
            "trace: shape path 1,2,3,2 50,0,100,0,120,25,100,50,50,50 evenOdd\n"
            "trace: shape stroke NaN\n"
            "trace: holder alone 0\n"
            "trace: holder 6\n"
            "trace: holder solid 1083584 0.5019607843137255\n"
            "trace: holder path 1,2,3,2 10,10,60,10,60,45,10,45,10,10 evenOdd\n"
            "trace: holder end fill\n"
            "trace: holder stroke 2 round round 3 10240\n"
            "trace: holder path 1,2,3,2 10,10,60,10,60,45,10,45,10,10 evenOdd\n"
            "trace: holder stroke NaN\n"
            "trace: tiled 3\n"
            "trace: tiled bitmap 8 8 false 1 0 0 true false\n"
            "trace: tiled path 1,2,2,2,2 0,0,40,0,40,25,0,25,0,0 evenOdd\n"
            "trace: tiled end fill\n"
            "trace: morph 3\n"
            "trace: morph solid 8323200 1\n"
            "trace: morph path 1,2,2,2,2 0,0,50,0,50,32.5,0,32.5,0,0 evenOdd\n"
            "trace: morph end fill\n"
            "trace: lone 11\n"
            "trace: lone stroke 2 round round 3 0\n"
            "trace: lone solid 8413216 1\n"
            "trace: lone stroke NaN\n"
            "trace: lone path 1,3,2 0,0,40,0,40,30,0,0 evenOdd\n"
            "trace: lone stroke 2 round round 3 0\n"
            "trace: lone path 1,3 0,0,40,0,40,30 evenOdd\n"
            "trace: lone end fill\n"
            "trace: lone stroke NaN\n"
            "trace: lone solid 2130112 1\n"
            "trace: lone path 1,6,2 60,0,100,0,100,30,60,30,60,0 evenOdd\n"
            "trace: lone end fill\n"
            "trace: split 9\n"
            "trace: split solid 4235424 1\n"
            "trace: split stroke 2 round round 3 12591136\n"
            "trace: split path 1,2 0,0,50,0 evenOdd\n"
            "trace: split stroke 2 round round 3 2105536\n"
            "trace: split path 2,2 50,30,0,30 evenOdd\n"
            // The whole sub-path filled with lines off, with the part the
            // path above fills again (even-odd: they cancel).
            "trace: split stroke NaN\n"
            "trace: split path 1,2,2,2,2,1,2,2 0,0,50,0,50,30,0,30,0,0,50,0,50,30,0,30 evenOdd\n"
            "trace: split stroke 2 round round 3 2105536\n"
            "trace: split end fill\n"
            "trace: disposed 3 0\n"
            // The next frame, the bitmap only a shown drawing held is let
            // go with the drawing (after the render data naming it).
            "trace: cleared 0\n")
      << r.out;
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((frames / "frame_00000.png").string(), frame)) << r.out;
  auto at = [&](int x, int y) {
    const uint8_t* p = &frame.rgba[(size_t(y) * kWidth + x) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  // Each copy is the same geometry 150 px to the right, but curves step in
  // floats from their absolute position: an edge pixel may differ by one
  // of its 16 samples (one of the cubic's does), never by more. (Below
  // 300 the skewed sets are drawn, not read back: a pixel whose centre
  // lies on a texel border there may take either texel.)
  ASSERT_EQ(frame.w, kWidth);
  ASSERT_EQ(frame.h, kShapesHeight);
  int inked = 0, differing = 0, worst = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 150; ++x) {
      const uint32_t a = at(x, y), b = at(x + 150, y);
      inked += a != 0xffffffu;
      differing += a != b;
      for (int c = 0; c < 24; c += 8)
        worst = std::max(worst, std::abs(int((a >> c) & 255) - int((b >> c) & 255)));
    }
  EXPECT_GT(inked, 4000);
  EXPECT_LE(differing, 2);
  EXPECT_LE(worst, 16);
  EXPECT_EQ(at(30, 30), 0xd02020u);   // the solid fill
  EXPECT_EQ(at(180, 30), 0xd02020u);  // and drawn again
  // The read-back image (its BitmapData never read, so still sharing the
  // timeline's image) paints where it was drawn again: as a fill, as a
  // line's paint and on textured triangles, the second quad's turned.
  for (int dx : {0, 150}) {
    EXPECT_EQ(at(dx + 11, 80), 0x336699u) << dx;
    EXPECT_EQ(at(dx + 15, 80), 0xcc3300u) << dx;
    EXPECT_EQ(at(dx + 12, 206), 0x336699u) << dx;
    EXPECT_EQ(at(dx + 16, 206), 0xcc3300u) << dx;
    EXPECT_EQ(at(dx + 80, 221), 0x336699u) << dx;
    EXPECT_EQ(at(dx + 95, 221), 0xcc3300u) << dx;
    EXPECT_EQ(at(dx + 126, 213), 0x336699u) << dx;
    EXPECT_EQ(at(dx + 126, 229), 0xcc3300u) << dx;
    EXPECT_EQ(at(dx + 50, 225), 0x336699u) << dx;  // the Bitmap
    EXPECT_EQ(at(dx + 57, 232), 0xcc3300u) << dx;
    EXPECT_EQ(at(dx + 58, 232), 0xffffffu) << dx;
    // The square given t at its corners: u and v mapped affinely.
    EXPECT_EQ(at(dx + 18, 275), 0x336699u) << dx;
    EXPECT_EQ(at(dx + 34, 275), 0xcc3300u) << dx;
    EXPECT_EQ(at(dx + 46, 275), 0xcc3300u) << dx;
    // The mirrored set: the triangle kept in its own coordinates, the
    // upper left on the stage.
    EXPECT_NE(at(dx + 20, 222), 0xffffffu) << dx;
    EXPECT_EQ(at(dx + 40, 244), 0xffffffu) << dx;
    // The squares with corners at or behind the eye, beside it, likewise.
    for (int left : {60, 105}) {
      EXPECT_EQ(at(dx + left + 5, 270), 0x336699u) << dx << " " << left;
      EXPECT_EQ(at(dx + left + 25, 270), 0xcc3300u) << dx << " " << left;
    }
    EXPECT_EQ(at(dx + 141, 241), 0x208040u) << dx;  // shown until cleared
  }
  GoldenImage next;
  ASSERT_TRUE(readGoldenPng((frames / "frame_00001.png").string(), next)) << r.out;
  EXPECT_EQ(next.rgba[(size_t(241) * kWidth + 141) * 4 + 1], 0xff);  // cleared: the stage's white
}

// The same read-back document drawn by the GL renderer: what it draws
// again (the shared image as a fill, a line's paint, on textured
// triangles and in a Bitmap) as the rasterizer draws it; triangles given
// t at their corners in perspective.
TEST_F(PlayDrawing, TheGlRendererDrawsTheReadBackShapesAsTheRasterizer) {
  put("shapes.qpv", shapeReadMovie());
  GoldenImage frames[2];
  const char* options[2] = {"", "--renderer gl"};
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string leakCheck = asan ? std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0 " : std::string();
  for (int i = 0; i < 2; ++i) {
    const fs::path dir = bundle / ("frames" + std::to_string(i));
    testing::CommandRun r = testing::runCommand((i ? leakCheck : std::string()) + TQ_PLAY_PATH +
                                                " --headless --frames 1 " + options[i] + " --capture-dir " +
                                                dir.string() + " " + (bundle / "app").string() + " 'app:/shapes.qpv'");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(readGoldenPng((dir / "frame_00000.png").string(), frames[i])) << r.out;
  }
  // Above the square given t at its corners, the renderers agree.
  GoldenImage above[2];
  for (int i = 0; i < 2; ++i) {
    above[i] = frames[i];
    above[i].h = 250;
    above[i].rgba.resize(size_t(above[i].w) * 250 * 4);
  }
  const testing::GlFrameDifference d = testing::compareGlFrame(above[0], above[1]);
  ASSERT_TRUE(d.sameSize);
  EXPECT_LE(d.interiorWorst, 3) << "at (" << d.worstX << "," << d.worstY << ")";
  auto at = [&](int x, int y) {
    const uint8_t* p = &frames[1].rgba[(size_t(y) * size_t(frames[1].w) + size_t(x)) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  // The square in perspective: across its middle row u is (s / 4) /
  // (1 - s + s / 4) at the share s of its width, so the image's left
  // half reaches s = 0.8 (the affine map's only s = 0.5).
  for (int dx : {0, 150}) {
    EXPECT_EQ(at(dx + 18, 275), 0x336699u) << dx;  // s 0.2: u 0.06
    EXPECT_EQ(at(dx + 34, 275), 0x336699u) << dx;  // s 0.6: u 0.27
    EXPECT_EQ(at(dx + 46, 275), 0xcc3300u) << dx;  // s 0.9: u 0.69
  }
  // Beside it, squares whose corners lie at or behind the eye (t 0 at
  // every corner, t -1 at one) cannot be read in perspective: drawn as the
  // rasterizer draws them, u and v mapped alone (t 0 divided 0 by 0).
  for (int dx : {0, 150}) {
    GoldenImage squares[2];
    for (int i = 0; i < 2; ++i) {
      squares[i].w = 80;
      squares[i].h = 40;
      for (int y = 252; y < 292; ++y) {
        const uint8_t* row = &frames[i].rgba[(size_t(y) * size_t(frames[i].w) + size_t(dx + 58)) * 4];
        squares[i].rgba.insert(squares[i].rgba.end(), row, row + 80 * 4);
      }
    }
    const testing::GlFrameDifference s = testing::compareGlFrame(squares[0], squares[1]);
    ASSERT_TRUE(s.sameSize);
    EXPECT_LE(s.interiorWorst, 3) << dx << " at (" << s.worstX << "," << s.worstY << ")";
    for (int left : {60, 105}) {
      EXPECT_EQ(at(dx + left + 5, 270), 0x336699u) << dx << " " << left;
      EXPECT_EQ(at(dx + left + 25, 270), 0xcc3300u) << dx << " " << left;
    }
  }
  for (int dx : {0, 150}) {
    // The mirrored set: the triangle its culling keeps in its own
    // coordinates, the upper left on the stage (its texels too, above).
    EXPECT_NE(at(dx + 20, 222), 0xffffffu) << dx;
    EXPECT_EQ(at(dx + 40, 244), 0xffffffu) << dx;
    EXPECT_EQ(at(dx + 11, 80), 0x336699u) << dx;
    EXPECT_EQ(at(dx + 16, 206), 0xcc3300u) << dx;
    EXPECT_EQ(at(dx + 80, 221), 0x336699u) << dx;
    EXPECT_EQ(at(dx + 126, 229), 0xcc3300u) << dx;
    EXPECT_EQ(at(dx + 50, 225), 0x336699u) << dx;  // the Bitmap, through the renderer's blit
    EXPECT_EQ(at(dx + 57, 232), 0xcc3300u) << dx;
  }
  // The skewed set of distinct texels: inside it (away from its sides,
  // texel borders included) the GPU's mesh takes the rasterizer's texels.
  auto rgbOf = [&](int i, int x, int y) {
    const uint8_t* p = &frames[i].rgba[(size_t(y) * size_t(frames[i].w) + size_t(x)) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  int inside = 0, differing = 0, worst = 0;
  for (int y = 301; y + 1 < kShapesHeight; ++y)
    for (int x = 1; x + 1 < kWidth; ++x) {
      bool interior = true;
      for (int dy = -1; dy <= 1 && interior; ++dy)
        for (int dx = -1; dx <= 1 && interior; ++dx) interior = rgbOf(0, x + dx, y + dy) != 0xffffffu;
      if (!interior) continue;
      ++inside;
      const uint32_t a = rgbOf(0, x, y), b = rgbOf(1, x, y);
      int d = 0;
      for (int c = 0; c < 24; c += 8) d = std::max(d, std::abs(int((a >> c) & 255) - int((b >> c) & 255)));
      worst = std::max(worst, d);
      differing += d > 3;
    }
  // Each triangle reads u and v through its fill's mapping at the point
  // the rasterizer samples, so every one takes the rasterizer's texel (read
  // as the script gave them at GL's pixel centres, some 3.5 % took the
  // neighbouring texel at texel borders).
  std::printf("[ measured ] skewed set: %d of %d inside pixels differ by more than 3, worst %d\n", differing, inside,
              worst);
  EXPECT_GT(inside, 4000);
  EXPECT_EQ(differing, 0);
  EXPECT_LE(worst, 3);
}

}  // namespace
}  // namespace tq
