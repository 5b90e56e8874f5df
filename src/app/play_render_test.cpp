// tq-play's pictures of movies that reach the renderer through paths of
// their own - a scale-9 grid tag, bitmap fills over the movie's lossless and
// JPEG bitmaps, sprites nested eight deep in the frame that places them, a
// first-frame shape tag larger than the local stream's first block - each
// compared exactly with a reviewed golden under testdata/ and with cairo
// drawing the same geometry (the nine cells clipped and mapped one by one,
// the bitmaps as cairo patterns decoded by the stock libjpeg), with the
// mean and the largest channel differences bounded.
// TQ_UPDATE_GOLDENS=1 rewrites the goldens (review them).
#include <cairo.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_test_support.h"
#include "shape_encoder.h"
#include "bitmap/codecs/jpeg_peer_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

// ---- paths in twips, written as shapes and drawn by cairo

struct Seg {
  enum Kind { kMove, kLine, kCurve } kind;
  double x, y, cx = 0, cy = 0;
};
using Path = std::vector<Seg>;

Path rect(double x0, double y0, double x1, double y1) {
  return {{Seg::kMove, x0, y0}, {Seg::kLine, x1, y0}, {Seg::kLine, x1, y1}, {Seg::kLine, x0, y1},
          {Seg::kLine, x0, y0}};
}

// A rectangle with its corners cut at 45 degrees.
Path chamfered(double x0, double y0, double x1, double y1, double r) {
  return {{Seg::kMove, x0 + r, y0}, {Seg::kLine, x1 - r, y0}, {Seg::kLine, x1, y0 + r}, {Seg::kLine, x1, y1 - r},
          {Seg::kLine, x1 - r, y1}, {Seg::kLine, x0 + r, y1}, {Seg::kLine, x0, y1 - r}, {Seg::kLine, x0, y0 + r},
          {Seg::kLine, x0 + r, y0}};
}

// A regular polygon of n corners around (cx, cy).
Path polygon(double cx, double cy, double r, int n) {
  Path p;
  for (int i = 0; i <= n; ++i) {
    const double a = 2 * M_PI * (i % n) / n;
    p.push_back({i ? Seg::kLine : Seg::kMove, cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

// A shape (tag 83, non-zero) of one fill over the path; the path's points
// are rounded to whole twips as the records hold them.
std::vector<uint8_t> shapeOf(uint16_t id, const Path& path, const ShapeFill& fill, ShapeBounds bounds) {
  ShapeStyles st;
  st.fills = {fill};
  ShapeRecords r(1, 0);
  int32_t x = 0, y = 0;
  for (const Seg& s : path) {
    const int32_t px = int32_t(std::lround(s.x)), py = int32_t(std::lround(s.y));
    if (s.kind == Seg::kMove) {
      r.change(std::make_pair(px, py), 1, -1, -1);
    } else if (s.kind == Seg::kLine) {
      r.line(px - x, py - y);
    } else {
      const int32_t qx = int32_t(std::lround(s.cx)), qy = int32_t(std::lround(s.cy));
      r.curve(qx - x, qy - y, px - qx, py - qy);
    }
    x = px;
    y = py;
  }
  r.end();
  return shapeDefinition(id, 83, bounds, st, r, 4);
}

void cairoPath(cairo_t* cr, const Path& path) {
  double px = 0, py = 0;
  for (const Seg& s : path) {
    const double x = std::round(s.x), y = std::round(s.y);
    if (s.kind == Seg::kMove) {
      cairo_move_to(cr, x, y);
    } else if (s.kind == Seg::kLine) {
      cairo_line_to(cr, x, y);
    } else {
      const double qx = std::round(s.cx), qy = std::round(s.cy);
      cairo_curve_to(cr, px + 2.0 / 3 * (qx - px), py + 2.0 / 3 * (qy - py), x + 2.0 / 3 * (qx - x),
                     y + 2.0 / 3 * (qy - y), x, y);
    }
    px = x;
    py = y;
  }
  cairo_close_path(cr);
}

void cairoColour(cairo_t* cr, uint32_t rgba) {
  cairo_set_source_rgba(cr, (rgba >> 24) / 255.0, ((rgba >> 16) & 255) / 255.0, ((rgba >> 8) & 255) / 255.0,
                        (rgba & 255) / 255.0);
}

// A placement matrix (16.16 scale and rotate parts, twips) as cairo's.
struct Place {
  int32_t a = 65536, b = 0, c = 0, d = 65536, tx = 0, ty = 0;
  TagBody::Matrix tag() const {
    TagBody::Matrix m;
    if (a != 65536 || d != 65536) m.scale = std::make_pair(a, d);
    if (b || c) m.rotate = std::make_pair(b, c);
    m.tx = tx;
    m.ty = ty;
    return m;
  }
  void apply(cairo_t* cr) const {
    cairo_matrix_t m;
    cairo_matrix_init(&m, a / 65536.0, b / 65536.0, c / 65536.0, d / 65536.0, tx, ty);
    cairo_transform(cr, &m);
  }
};

MovieWriter::Placement placement(uint16_t depth, uint16_t character, const Place& m = {}) {
  MovieWriter::Placement p;
  p.depth = depth;
  p.character = character;
  p.matrix = m.tag();
  return p;
}

// A white w x h pixel cairo canvas in twips.
struct Peer {
  int w, h;
  cairo_surface_t* surface;
  cairo_t* cr;
  Peer(int width, int height) : w(width), h(height) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, 1.0 / 20, 1.0 / 20);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  ~Peer() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void fill(const Path& p, uint32_t rgba) {
    cairo_new_path(cr);
    cairoPath(cr, p);
    cairoColour(cr, rgba);
    cairo_fill(cr);
  }
  std::vector<uint8_t> rgba() {
    cairo_surface_flush(surface);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    const uint8_t* d = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t v = reinterpret_cast<const uint32_t*>(d + size_t(y) * stride)[x];
        uint8_t* p = &out[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(v >> 16);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v);
        p[3] = uint8_t(v >> 24);
      }
    return out;
  }
};

struct Difference {
  double mean = 0;         // per channel, over the picture
  int largest = 0;         // channel levels
  double over8 = 0;        // share of pixels with a channel more than 8 off
  double over32 = 0;       // and more than 32
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Difference d;
  if (a.size() != b.size() || a.empty()) {
    d.mean = d.largest = 255;
    return d;
  }
  double sum = 0;
  size_t over8 = 0, over32 = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    int worst = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int v = std::abs(int(a[i + k]) - int(b[i + k]));
      sum += v;
      worst = std::max(worst, v);
    }
    d.largest = std::max(d.largest, worst);
    over8 += worst > 8;
    over32 += worst > 32;
  }
  const double pixels = double(a.size() / 4);
  d.mean = sum / double(a.size());
  d.over8 = double(over8) / pixels;
  d.over32 = double(over32) / pixels;
  return d;
}

// TQ_WRITE_PEER=1 writes cairo's picture and ours to /tmp (to look at).
void writePair(const std::string& name, int w, int h, const std::vector<uint8_t>& ours,
               const std::vector<uint8_t>& theirs) {
  if (!std::getenv("TQ_WRITE_PEER")) return;
  writeGoldenPng("/tmp/" + name + "_ours.png", GoldenImage{w, h, ours});
  writeGoldenPng("/tmp/" + name + "_cairo.png", GoldenImage{w, h, theirs});
}

std::string describe(const Difference& d) {
  char line[160];
  std::snprintf(line, sizeof line, "mean %.3f, largest %d, %.3f %% over 8, %.3f %% over 32", d.mean, d.largest,
                d.over8 * 100, d.over32 * 100);
  return line;
}

// ---- JPEG through the stock library (the encoder and the peer's decoder)

// Decoded by the stock library into an opaque cairo image.
cairo_surface_t* decodeJpegForCairo(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr e{};
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  const int w = int(d.output_width), h = int(d.output_height);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  std::vector<uint8_t> row(size_t(w) * 3);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  while (d.output_scanline < d.output_height) {
    const int y = int(d.output_scanline);
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    auto* dst = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < w; ++x)
      dst[x] = 0xff000000u | uint32_t(row[size_t(x) * 3]) << 16 | uint32_t(row[size_t(x) * 3 + 1]) << 8 |
               row[size_t(x) * 3 + 2];
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  cairo_surface_mark_dirty(s);
  return s;
}

// ---- the driver

class PlayRender : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-render-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder (to play the movies by hand).
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }

  // The movie played by tq-play for `frames` frames; the captured frames
  // (a frame that changes nothing is not presented: at least `least`).
  std::vector<GoldenImage> play(const std::vector<uint8_t>& file, int frames, int least = -1) {
    const std::string name = "m" + std::to_string(runs++);
    {
      std::ofstream out(bundle / "app" / (name + ".qpv"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const fs::path dir = bundle / name;
    testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " +
                                                std::to_string(frames) + " --capture-dir " + dir.string() + " " +
                                                (bundle / "app").string() + " 'app:/" + name + ".qpv'");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<GoldenImage> out;
    for (int i = 0; i < frames; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "frame_%05d.png", i);
      GoldenImage g;
      if (!readGoldenPng((dir / file).string(), g)) break;
      out.push_back(std::move(g));
    }
    EXPECT_GE(int(out.size()), least < 0 ? frames : least) << r.out;
    return out;
  }

  fs::path bundle;
  int runs = 0;
};

MovieWriter movieOf(int w, int h, int frames) {
  MovieWriter m(10);
  m.frameHeader(0, w * 20, 0, h * 20, 60 << 8, uint16_t(frames));
  m.backgroundColor(0xffffff);
  return m;
}

// ---- scale-9

// A 100 x 100 pixel panel (frame and face with cut corners, a 12-gon in
// the centre cell, a bar across three cells) in a sprite with a 20 pixel
// grid margin, placed scaled 2.2 x 1.4: the corners keep their size, the
// edges stretch one way, the centre both. Straight edges only: how curves
// are flattened is the shape goldens' business, not the grid's.
TEST_F(PlayRender, AScalingGridTagStretchesASpriteByItsNineCells) {
  struct Part {
    Path path;
    uint32_t rgba;
  };
  const std::vector<Part> parts = {{chamfered(0, 0, 2000, 2000, 300), 0x305080ff},
                                   {chamfered(100, 100, 1900, 1900, 200), 0xe0e8f0ff},
                                   {polygon(1000, 1000, 450, 12), 0xd04030ff},
                                   {rect(150, 950, 1850, 1050), 0x40a040ff}};
  const Place placed{144179, 0, 0, 91750, 200, 200};  // 2.2 x 1.4 at (10, 10) pixels
  auto movie = [&](bool withGrid) {
    MovieWriter m = movieOf(240, 160, 1);
    MovieWriter sprite(10);
    for (size_t i = 0; i < parts.size(); ++i) {
      m.tag(83, shapeOf(uint16_t(1 + i), parts[i].path, ShapeFill::solid(parts[i].rgba), {0, 2000, 0, 2000}));
      sprite.placeObject2(placement(uint16_t(1 + i), uint16_t(1 + i)));
    }
    sprite.showFrame();
    m.defineSprite(10, sprite);
    if (withGrid) {
      TagBody grid;
      grid.u16(10).rect(400, 1600, 400, 1600);
      m.tag(78, grid);
    }
    m.placeObject2(placement(1, 10, placed)).showFrame().end();
    return m.file(BodyForm::kZlib);
  };

  // cairo: each cell clipped to where it lands and mapped onto it.
  Peer peer(240, 160);
  const double sx = placed.a / 65536.0, sy = placed.d / 65536.0;
  const double from[4] = {0, 400, 1600, 2000};
  const double toX[4] = {0, 400, 2000 * sx - 400, 2000 * sx}, toY[4] = {0, 400, 2000 * sy - 400, 2000 * sy};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      cairo_save(peer.cr);
      cairo_translate(peer.cr, placed.tx, placed.ty);
      cairo_rectangle(peer.cr, toX[col], toY[row], toX[col + 1] - toX[col], toY[row + 1] - toY[row]);
      cairo_clip(peer.cr);
      cairo_translate(peer.cr, toX[col], toY[row]);
      cairo_scale(peer.cr, (toX[col + 1] - toX[col]) / (from[col + 1] - from[col]),
                  (toY[row + 1] - toY[row]) / (from[row + 1] - from[row]));
      cairo_translate(peer.cr, -from[col], -from[row]);
      for (const Part& p : parts) peer.fill(p.path, p.rgba);
      cairo_restore(peer.cr);
    }
  const std::vector<uint8_t> want = peer.rgba();

  std::vector<GoldenImage> frames = play(movie(true), 1);
  ASSERT_EQ(frames.size(), 1u);
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "scale9_sprite", frames[0]);
  writePair("scale9_sprite", 240, 160, frames[0].rgba, want);
  const Difference d = compare(frames[0].rgba, want);
  SCOPED_TRACE(describe(d));
  std::printf("%s against cairo: %s\n", "scale-9 sprite", describe(d).c_str());
  EXPECT_LT(d.mean, 1.0);
  // The few pixels past 32 levels lie on shallow edges, where four sample
  // rows a pixel quantize the coverage (also unscaled: up to 34 levels).
  EXPECT_LT(d.over32, 0.005);

  // Without the grid the panel is plainly scaled: far from the nine cells.
  std::vector<GoldenImage> plain = play(movie(false), 1);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_GT(compare(plain[0].rgba, want).over32, 0.05);
}

// ---- bitmap fills

// Premultiplied like the movie writer's tag 36 pixels.
cairo_surface_t* premultipliedSurface(int w, int h, const std::vector<uint32_t>& argb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = argb[size_t(y) * w + x], a = p >> 24;
      auto ch = [&](int shift) { return ((p >> shift) & 0xFF) * a / 255; };
      reinterpret_cast<uint32_t*>(data + size_t(y) * stride)[x] = a << 24 | ch(16) << 16 | ch(8) << 8 | ch(0);
    }
  cairo_surface_mark_dirty(s);
  return s;
}

ShapeFill bitmapFill(uint8_t type, uint16_t id, const Place& m) {
  ShapeFill f;
  f.type = type;
  f.bitmapId = id;
  f.matrix = m.tag();
  return f;
}

// cairo fills the path with the image under the fill matrix; its sample
// positions move by (du, dv) image pixels.
void peerBitmapFill(Peer& peer, const Path& path, cairo_surface_t* image, const Place& m, cairo_extend_t extend,
                    cairo_filter_t filter, double du = 0, double dv = 0) {
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
  cairo_matrix_t fill;
  cairo_matrix_init(&fill, m.a / 65536.0, m.b / 65536.0, m.c / 65536.0, m.d / 65536.0, m.tx, m.ty);
  cairo_matrix_invert(&fill);
  fill.x0 += du;
  fill.y0 += dv;
  cairo_pattern_set_matrix(pattern, &fill);
  cairo_pattern_set_extend(pattern, extend);
  cairo_pattern_set_filter(pattern, filter);
  cairo_new_path(peer.cr);
  cairoPath(peer.cr, path);
  cairo_set_source(peer.cr, pattern);
  cairo_fill(peer.cr);
  cairo_pattern_destroy(pattern);
}

// Two 90 x 90 pixel squares: a 12 x 8 lossless bitmap with translucent
// pixels as a clipped, unsmoothed fill six times enlarged (its edge pixels
// carried on past it), and a 16 x 16 JPEG as a repeating smoothed fill
// turned 30 degrees and 2.5 times enlarged. A third square names a bitmap
// whose data is damaged: it shows the missing-character colour; a fourth
// shows the JPEG again as tag 6 over the movie's shared tables (tag 8),
// pixel for pixel.
TEST_F(PlayRender, BitmapFillsPaintTheMoviesLosslessAndJpegBitmaps) {
  std::vector<uint32_t> argb(12 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      const uint32_t a = (x + y) % 5 == 0 ? 0x80 : 0xff;
      argb[size_t(y) * 12 + x] = a << 24 | uint32_t(x * 21) << 16 | uint32_t(y * 32) << 8 | uint32_t((x ^ y) * 17);
    }
  std::vector<uint8_t> rgb(16 * 16 * 3);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = &rgb[(size_t(y) * 16 + x) * 3];
      p[0] = uint8_t(x * 16);
      p[1] = uint8_t(y * 16);
      p[2] = uint8_t(x < 8 ? 230 : 40);
    }
  const std::vector<uint8_t> jpeg = testing::peerJpeg(16, 16, rgb, 92);
  std::vector<uint8_t> tables, abbreviated;
  testing::peerJpegApart(16, 16, rgb, 92, tables, abbreviated);
  const Path left = rect(100, 100, 1900, 1900), right = rect(2100, 100, 3900, 1900), third = rect(4100, 100, 4500, 500);
  const Place nearestMatrix{120 << 16, 0, 0, 120 << 16, 300, 300};
  const double a = 30 * M_PI / 180;
  const int32_t cs = int32_t(std::lround(50 * std::cos(a) * 65536)), sn = int32_t(std::lround(50 * std::sin(a) * 65536));
  const Place smoothMatrix{cs, sn, -sn, cs, 3000, 1000};

  MovieWriter m = movieOf(230, 100, 1);
  m.losslessBitmap(1, 12, 8, argb, true);
  TagBody jpegTag;
  jpegTag.u16(2).bytes(jpeg);
  m.tag(21, jpegTag);
  TagBody broken;
  broken.u16(3).u8(5).u16(12).u16(8).bytes(std::vector<uint8_t>{0x78, 0x9c, 0xff, 0xff, 0xff});
  m.tag(36, broken);
  m.tag(8, tables);
  TagBody tablesImage;
  tablesImage.u16(4).bytes(abbreviated);
  m.tag(6, tablesImage);
  m.tag(83, shapeOf(10, left, bitmapFill(0x43, 1, nearestMatrix), {100, 1900, 100, 1900}));
  m.tag(83, shapeOf(11, right, bitmapFill(0x40, 2, smoothMatrix), {2100, 3900, 100, 1900}));
  m.tag(83, shapeOf(12, third, bitmapFill(0x41, 3, nearestMatrix), {4100, 4500, 100, 500}));
  const Path fourth = rect(4100, 600, 4420, 920);
  m.tag(83, shapeOf(13, fourth, bitmapFill(0x43, 4, {20 << 16, 0, 0, 20 << 16, 4100, 600}), {4100, 4420, 600, 920}));
  m.placeObject2(placement(1, 10)).placeObject2(placement(2, 11)).placeObject2(placement(3, 12));
  m.placeObject2(placement(4, 13)).showFrame().end();

  std::vector<GoldenImage> frames = play(m.file(BodyForm::kZlib), 1);
  ASSERT_EQ(frames.size(), 1u);
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "bitmap_fills", frames[0]);

  // Each square against cairo drawing it alone on white.
  auto crop = [](const std::vector<uint8_t>& px, int w, int x0, int y0, int x1, int y1) {
    std::vector<uint8_t> out;
    for (int y = y0; y < y1; ++y)
      out.insert(out.end(), px.begin() + (size_t(y) * w + x0) * 4, px.begin() + (size_t(y) * w + x1) * 4);
    return out;
  };
  {
    Peer peer(230, 100);
    cairo_surface_t* image = premultipliedSurface(12, 8, argb);
    peerBitmapFill(peer, left, image, nearestMatrix, CAIRO_EXTEND_PAD, CAIRO_FILTER_NEAREST);
    cairo_surface_destroy(image);
    const Difference d = compare(crop(frames[0].rgba, 230, 0, 0, 100, 100), crop(peer.rgba(), 230, 0, 0, 100, 100));
    SCOPED_TRACE("lossless, clipped nearest: " + describe(d));
    std::printf("%s against cairo: %s\n", "lossless clipped nearest fill", describe(d).c_str());
    EXPECT_LT(d.over8, 0.01);
  }
  {
    // A smoothed sample of a pixel is taken where the player's centring
    // rule puts it (movies of version 8 and later): the pixel's corner
    // mapped into the image, moved by the negative steps and by half the
    // step lengths less half an image pixel. cairo samples the image at the
    // pixel's centre mapped (texel centres at half pixels); for a turned
    // matrix the two differ by a fraction of an image pixel, so cairo's
    // positions are moved by the difference: both then sample the same
    // points, bilinearly, and must agree.
    const double ia = std::cos(a) / 2.5, ib = -std::sin(a) / 2.5, ic = std::sin(a) / 2.5, id = std::cos(a) / 2.5;
    const double ruleU = std::min({ia, ic, 0.0}) - (1 - std::hypot(ia, ic)) / 2;
    const double ruleV = std::min({ib, id, 0.0}) - (1 - std::hypot(ib, id)) / 2;
    const double du = ruleU - ((ia + ic) / 2 - 0.5), dv = ruleV - ((ib + id) / 2 - 0.5);
    for (int centred = 0; centred < 2; ++centred) {
      Peer peer(230, 100);
      cairo_surface_t* image = decodeJpegForCairo(jpeg);
      peerBitmapFill(peer, right, image, smoothMatrix, CAIRO_EXTEND_REPEAT, CAIRO_FILTER_BILINEAR,
                     centred ? 0 : du, centred ? 0 : dv);
      cairo_surface_destroy(image);
      const Difference d =
          compare(crop(frames[0].rgba, 230, 100, 0, 200, 100), crop(peer.rgba(), 230, 100, 0, 200, 100));
      SCOPED_TRACE(std::string("JPEG, repeated smoothed rotated") + (centred ? ", cairo's centres: " : ": ") +
                   describe(d));
      std::printf("smoothed JPEG fill against cairo%s: %s\n", centred ? " sampling at pixel centres" : "",
                  describe(d).c_str());
      if (centred) {
        // The rule alone keeps these apart: bounded, not equal.
        EXPECT_LT(d.mean, 2.0);
        EXPECT_EQ(d.over32, 0.0);
      } else {
        writePair("bitmap_fills", 230, 100, frames[0].rgba, peer.rgba());
        EXPECT_LT(d.over8, 0.01);
        EXPECT_LT(d.mean, 1.0);
      }
    }
  }
  {
    cairo_surface_t* image = decodeJpegForCairo(jpeg);
    const uint8_t* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    int off = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint32_t want = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride)[x];
        const uint8_t* got = &frames[0].rgba[(size_t(30 + y) * 230 + 205 + x) * 4];
        off += got[0] != uint8_t(want >> 16) || got[1] != uint8_t(want >> 8) || got[2] != uint8_t(want);
      }
    cairo_surface_destroy(image);
    EXPECT_EQ(off, 0) << "pixels of the tag 6 bitmap unlike the stock decode";
  }
  const uint8_t* red = &frames[0].rgba[(size_t(15) * 230 + 215) * 4];
  EXPECT_EQ(red[0], 255);
  EXPECT_EQ(red[1], 0);
  EXPECT_EQ(red[2], 0);
}

// ---- first frames of nested sprites

// Eight sprites, each placing a square and the next sprite (0.8 times its
// size, moved in by 8 pixels): the frame that places the outermost shows
// all eight squares.
TEST_F(PlayRender, SpritesNestedEightDeepShowInTheFrameThatPlacesThem) {
  const int levels = 8;
  const uint32_t colours[levels] = {0x203060ff, 0x3050a0ff, 0x4080c0ff, 0x40a080ff,
                                    0x80c040ff, 0xc0c040ff, 0xe08030ff, 0xd03030ff};
  const Place inner{52429, 0, 0, 52429, 160, 160}, outer{65536, 0, 0, 65536, 100, 100};
  MovieWriter m = movieOf(100, 100, 2);
  for (int k = 0; k < levels; ++k) m.tag(83, shapeOf(uint16_t(1 + k), rect(0, 0, 1600, 1600), ShapeFill::solid(colours[k]), {0, 1600, 0, 1600}));
  for (int k = levels - 1; k >= 0; --k) {
    MovieWriter sprite(10);
    sprite.placeObject2(placement(1, uint16_t(1 + k)));
    if (k + 1 < levels) sprite.placeObject2(placement(2, uint16_t(20 + k + 1), inner));
    sprite.showFrame();
    m.defineSprite(uint16_t(20 + k), sprite);
  }
  m.placeObject2(placement(1, 20, outer)).showFrame().showFrame().end();

  Peer peer(100, 100);
  outer.apply(peer.cr);
  for (int k = 0; k < levels; ++k) {
    peer.fill(rect(0, 0, 1600, 1600), colours[k]);
    inner.apply(peer.cr);
  }
  std::vector<GoldenImage> frames = play(m.file(BodyForm::kZlib), 1);
  ASSERT_EQ(frames.size(), 1u);
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "nested_sprites_8", frames[0]);
  const Difference d = compare(frames[0].rgba, peer.rgba());
  SCOPED_TRACE(describe(d));
  std::printf("%s against cairo: %s\n", "8-deep sprites", describe(d).c_str());
  EXPECT_LT(d.mean, 1.0);
  EXPECT_LT(d.over32, 0.005);  // shallow edges of the small squares, as for the grid
}

// ---- nested translations

// A chain of 100 sprites, each placed 2 twips (a tenth of a pixel) right of
// its parent, holds a 20 x 20 pixel square: the translations add up to 10
// pixels before they are rounded, so the square covers x = 10..29 exactly,
// where its bounds and localToGlobal put it (rounding at every level drew
// it at 0).
TEST_F(PlayRender, NestedSubPixelStepsAddUpBeforeTheyRound) {
  const int levels = 100;
  MovieWriter m = movieOf(60, 30, 1);
  m.tag(83, shapeOf(1, rect(0, 0, 400, 400), ShapeFill::solid(0x2050c0ff), {0, 400, 0, 400}));
  const Place step{65536, 0, 0, 65536, 2, 0};
  for (int k = levels - 1; k >= 0; --k) {
    MovieWriter sprite(10);
    sprite.placeObject2(k + 1 < levels ? placement(1, uint16_t(20 + k + 1), step) : placement(1, 1));
    sprite.showFrame();
    m.defineSprite(uint16_t(20 + k), sprite);
  }
  m.placeObject2(placement(1, 20, step)).showFrame().end();
  std::vector<GoldenImage> frames = play(m.file(BodyForm::kZlib), 1);
  ASSERT_EQ(frames.size(), 1u);
  const GoldenImage& f = frames[0];
  auto red = [&](int x, int y) { return int(f.rgba[(size_t(y) * size_t(f.w) + size_t(x)) * 4]); };
  for (int y : {0, 10, 19}) {
    EXPECT_EQ(red(9, y), 0xff) << y;    // the background left of the square
    EXPECT_EQ(red(10, y), 0x20) << y;   // its first column, whole
    EXPECT_EQ(red(29, y), 0x20) << y;   // its last
    EXPECT_EQ(red(30, y), 0xff) << y;
  }
}

// ---- a large first-frame shape

// A wavy disc of 20,000 edges with wide delta fields: a shape tag of about
// 72 KB, more than the local stream's first block. Plain and compressed,
// it shows in frame 0 and stays.
TEST_F(PlayRender, AFirstFrameShapeLargerThanTheFirstBlockShowsInFrameZero) {
  const int n = 20000;
  ShapeStyles st;
  st.fills = {ShapeFill::solid(0x2070b0ff)};
  ShapeRecords records(1, 0);
  Path path;
  int32_t px = 0, py = 0;
  for (int i = 0; i <= n; ++i) {
    const double t = 2 * M_PI * (i % n) / n, r = 1500 + 250 * std::sin(12 * t);
    const int32_t x = int32_t(std::lround(2000 + r * std::cos(t))), y = int32_t(std::lround(2000 + r * std::sin(t)));
    if (i == 0) records.change(std::make_pair(x, y), 1, -1, -1);
    else records.line(x - px, y - py, 17);
    path.push_back({i == 0 ? Seg::kMove : Seg::kLine, double(x), double(y)});
    px = x;
    py = y;
  }
  records.end();
  const std::vector<uint8_t> body = shapeDefinition(1, 83, {200, 3800, 200, 3800}, st, records, 4);
  ASSERT_GT(body.size(), 65536u + 4096);
  MovieWriter m = movieOf(200, 200, 2);
  m.tag(83, body).placeObject2(placement(1, 1)).showFrame().showFrame().end();

  Peer peer(200, 200);
  peer.fill(path, 0x2070b0ff);
  const std::vector<uint8_t> want = peer.rgba();
  for (BodyForm form : {BodyForm::kPlain, BodyForm::kZlib}) {
    SCOPED_TRACE(form == BodyForm::kPlain ? "plain" : "zlib");
    std::vector<GoldenImage> frames = play(m.file(form), 2, 1);
    ASSERT_FALSE(frames.empty());
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "large_first_shape", frames[0]);
    const Difference d = compare(frames[0].rgba, want);
    SCOPED_TRACE(describe(d));
    std::printf("%s against cairo: %s\n", "large first-frame shape", describe(d).c_str());
    EXPECT_LT(d.mean, 1.0);
    EXPECT_EQ(frames.back().rgba, frames[0].rgba);
  }
}

// ---- edges longer than an edge record holds

// A strip 4,000 pixels wide (sides of 80,000 twips, past the 65,535 an edge
// record's deltas hold: the writer sends each side as two edges) and a
// sliver under it between a straight edge as long and a curve whose control
// lies 80,000 twips along (sent as halves of halves), drawn on a stage as
// wide: both show whole, as cairo draws them.
TEST_F(PlayRender, ShapesWithEdgesLongerThanARecordHoldsDrawWhole) {
  const Path lens = {
      {Seg::kMove, 1000, 1000}, {Seg::kCurve, 81000, 1000, 81000, 2600}, {Seg::kLine, 1000, 1000}};
  MovieWriter m = movieOf(4100, 120, 1);
  m.rectangleShape(1, 1000, 81000, 200, 600, 0x2060c0ff);
  m.tag(83, shapeOf(2, lens, ShapeFill::solid(0xc04020ff), {1000, 81000, 1000, 1800}));
  m.placeObject2(placement(1, 1)).placeObject2(placement(2, 2)).showFrame().end();

  Peer peer(4100, 120);
  peer.fill(rect(1000, 200, 81000, 600), 0x2060c0ff);
  peer.fill(lens, 0xc04020ff);
  std::vector<GoldenImage> frames = play(m.file(BodyForm::kZlib), 1);
  ASSERT_EQ(frames.size(), 1u);
  const std::vector<uint8_t>& px = frames[0].rgba;
  ASSERT_EQ(px.size(), size_t(4100) * 120 * 4);
  auto at = [&](int x, int y) {
    const uint8_t* p = &px[(size_t(y) * 4100 + size_t(x)) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  // Both ends of the strip, and the sliver below its curve's deepest point
  // and near its far end.
  EXPECT_EQ(at(52, 20), 0x2060c0u);
  EXPECT_EQ(at(4047, 20), 0x2060c0u);
  EXPECT_EQ(at(3050, 85), 0xc04020u);
  EXPECT_EQ(at(4040, 52), 0xc04020u);
  const Difference d = compare(px, peer.rgba());
  SCOPED_TRACE(describe(d));
  EXPECT_LT(d.mean, 0.5);
  EXPECT_LT(d.over32, 0.005);
}

// ---- the largest scales a placement holds

// A 1-pixel square scaled by the largest factor a placement's matrix record
// holds (31 signed bits of 16.16: just under 16384) reaches past every
// coordinate range the edges have below version 13 (they are split and
// clamped to 16 bits there) and past 2^18 sub-pixels: placed at the corner
// and centred on the stage, it covers the whole frame at both versions.
TEST_F(PlayRender, ASquareScaledByTheLargestPlacementFactorCoversTheFrame) {
  constexpr int32_t kLargest = 0x3fffffff;
  const Place corner{kLargest, 0, 0, kLargest, 0, 0};
  // Centred: its middle (10 twips of the square) on the stage's middle.
  const int32_t half = int32_t((int64_t(10) * kLargest) >> 16);
  const Place centred{kLargest, 0, 0, kLargest, 1000 - half, 1000 - half};
  for (int version : {10, 13}) {
    for (const Place& at : {corner, centred}) {
      SCOPED_TRACE("version " + std::to_string(version) + (at.tx ? " centred" : " corner"));
      MovieWriter m(static_cast<uint8_t>(version));
      m.frameHeader(0, 2000, 0, 2000, 60 << 8, 1);
      m.backgroundColor(0xffffff);
      m.tag(83, shapeOf(1, rect(0, 0, 20, 20), ShapeFill::solid(0xd03030ff), {0, 20, 0, 20}));
      m.placeObject2(placement(1, 1, at)).showFrame().end();
      std::vector<GoldenImage> frames = play(m.file(BodyForm::kZlib), 1);
      ASSERT_EQ(frames.size(), 1u);
      const std::vector<uint8_t>& px = frames[0].rgba;
      size_t off = 0;
      for (size_t i = 0; i + 3 < px.size(); i += 4)
        if (px[i] != 0xd0 || px[i + 1] != 0x30 || px[i + 2] != 0x30) ++off;
      EXPECT_EQ(off, 0u) << "pixels not covered";
    }
  }
}

}  // namespace
}  // namespace tq
