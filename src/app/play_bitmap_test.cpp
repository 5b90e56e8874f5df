// tq-play's pictures of every kind of bitmap tag, each filling one
// rectangle: lossless formats 3, 4 and 5 (tags 20 and 36), JPEG, PNG and
// GIF files in tag 21, JPEG with an alpha plane (35), the deblocking tag
// (90) and JPEG on the shared tables (6 with 8). Each rectangle of the
// captured frame equals pixman's composite of the peers' decode (stock
// libjpeg, libpng, giflib; lossless pixels as written) over the
// background. A bitmap moved off stage for 340 frames is purged (the
// tracker's counts, --image-memory) and decodes again when it returns,
// with the same picture. Damaged bitmap tags fail their bitmap only.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <pixman.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "bitmap/jpegxr/reference_pictures.h"
#include "media/video/test_support.h"
#include "movie_writer.h"
#include "play_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;
using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint32_t>;  // premultiplied 0xAARRGGBB

constexpr int kSide = 16;  // every bitmap is kSide x kSide

Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((rng() & 0x3F) + (i * 5) % 190);
  return b;
}

struct JpegParts {
  Bytes whole, tables, abbreviated;
};

// The same coefficients three ways: a whole file, a tables-only stream and
// an image without its tables.
JpegParts encodeJpeg(const Bytes& rgb) {
  JpegParts out;
  auto run = [&](int mode, Bytes& into) {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kSide;
    c.image_height = kSide;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (mode == 1) {
      jpeg_write_tables(&c);
    } else {
      if (mode == 2) jpeg_suppress_tables(&c, TRUE);
      jpeg_start_compress(&c, mode == 0 ? TRUE : FALSE);
      while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * kSide * 3]);
        jpeg_write_scanlines(&c, &row, 1);
      }
      jpeg_finish_compress(&c);
    }
    into.assign(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
  };
  run(0, out.whole);
  run(1, out.tables);
  run(2, out.abbreviated);
  return out;
}

Pixels stockJpeg(const Bytes& jpeg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr e{};
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  Pixels out;
  Bytes row(size_t(d.output_width) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (size_t x = 0; x < d.output_width; ++x)
      out.push_back(0xff000000u | uint32_t(row[x * 3]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3 + 2]);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

Bytes pngFile(const Bytes& rgba) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kSide; ++y) png_write_row(png, const_cast<png_bytep>(&rgba[size_t(y) * kSide * 4]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng's reading, premultiplied as the player stores PNG pixels.
Pixels pngPeer(const Bytes& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&image, file.data(), file.size());
  image.format = PNG_FORMAT_RGBA;
  Bytes px(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, px.data(), 0, nullptr);
  png_image_free(&image);
  Pixels out;
  for (size_t i = 0; i < px.size(); i += 4) {
    const uint32_t a = px[i + 3];
    uint32_t c[3] = {px[i], px[i + 1], px[i + 2]};
    for (auto& v : c) v = a == 255 ? v : v * a >> 8;
    out.push_back(a == 0 ? 0 : a << 24 | c[0] << 16 | c[1] << 8 | c[2]);
  }
  return out;
}

// A GIF written and read back by giflib.
Bytes gifFile(uint32_t seed) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int n) {
        auto* o = static_cast<Bytes*>(g->UserData);
        o->insert(o->end(), data, data + n);
        return n;
      },
      &error);
  std::mt19937 rng(seed);
  std::vector<GifColorType> colors(16);
  for (auto& c : colors) c = {GifByteType(rng()), GifByteType(rng()), GifByteType(rng())};
  ColorMapObject* map = GifMakeMapObject(16, colors.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, kSide, kSide, 4, 0, map);
  EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr);
  std::vector<GifPixelType> row(static_cast<size_t>(kSide));
  for (int y = 0; y < kSide; ++y) {
    for (auto& p : row) p = GifPixelType(rng() % 16);
    EGifPutLine(gif, row.data(), kSide);
  }
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
  return out;
}

Pixels gifPeer(const Bytes& file) {
  struct Reader {
    const Bytes* in;
    size_t pos = 0;
  } st{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(
      &st,
      [](GifFileType* g, GifByteType* data, int n) {
        auto* s = static_cast<Reader*>(g->UserData);
        const int k = int(std::min<size_t>(size_t(n), s->in->size() - s->pos));
        std::memcpy(data, s->in->data() + s->pos, size_t(k));
        s->pos += size_t(k);
        return k;
      },
      &error);
  DGifSlurp(gif);
  Pixels out;
  const SavedImage& im = gif->SavedImages[0];
  for (int i = 0; i < kSide * kSide; ++i) {
    const GifColorType c = gif->SColorMap->Colors[im.RasterBits[i]];
    out.push_back(0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue);
  }
  DGifCloseFile(gif, &error);
  return out;
}

// pixman: the bitmap OVER the background, as the expected screen.
Pixels overBackground(const Pixels& src, uint32_t background) {
  Pixels dst(src.size(), 0xFF000000u | background);
  Pixels copy = src;
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, copy.data(), kSide * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, dst.data(), kSide * 4);
  pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide);
  pixman_image_unref(s);
  pixman_image_unref(d);
  return dst;
}

class PlayBitmaps : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-bitmaps-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  // Put before every tq-play command line (environment settings).
  std::string envPrefix;
  // Plays an image file as the root for two steps: the exit status and the
  // first captured frame, if any.
  std::pair<int, std::vector<GoldenImage>> playRootFile(const std::string& file, const Bytes& bytes,
                                                        std::string* out) {
    {
      std::ofstream f(bundle / "app" / file, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const fs::path dir = bundle / (file + ".frames");
    testing::CommandRun r = testing::runCommand(envPrefix + TQ_PLAY_PATH + " --headless --frames 2 --capture-dir " +
                                                dir.string() + " " + (bundle / "app").string() + " 'app:/" + file +
                                                "'");
    *out = r.out;
    std::vector<GoldenImage> frames;
    GoldenImage g;
    if (readGoldenPng((dir / "frame_00000.png").string(), g)) frames.push_back(std::move(g));
    return std::make_pair(r.status, frames);
  }
  // Plays the movie for `steps` steps; the captured frames and the output.
  std::vector<GoldenImage> play(const Bytes& file, int steps, std::string* output, const std::string& extra = "") {
    const std::string name = "m" + std::to_string(runs++);
    {
      std::ofstream out(bundle / "app" / (name + ".qpv"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const fs::path dir = bundle / name;
    testing::CommandRun r = testing::runCommand(envPrefix + TQ_PLAY_PATH + " --headless " + extra + " --frames " +
                                                std::to_string(steps) + " --capture-dir " + dir.string() + " " +
                                                (bundle / "app").string() + " 'app:/" + name + ".qpv'");
    EXPECT_EQ(r.status, 0) << r.out;
    if (output) *output = r.out;
    std::vector<GoldenImage> frames;
    for (int i = 0;; ++i) {
      char f[32];
      std::snprintf(f, sizeof f, "frame_%05d.png", i);
      GoldenImage g;
      if (!readGoldenPng((dir / f).string(), g)) break;
      frames.push_back(std::move(g));
    }
    return frames;
  }
  // The rectangle of the frame at (x, y) pixels as 0xFFRRGGBB.
  static Pixels cell(const GoldenImage& g, int x0, int y0) {
    Pixels out;
    for (int y = y0; y < y0 + kSide; ++y)
      for (int x = x0; x < x0 + kSide; ++x) {
        const uint8_t* p = &g.rgba[(size_t(y) * g.w + x) * 4];
        out.push_back(0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
      }
    return out;
  }
  static int maxDifference(const Pixels& a, const Pixels& b) {
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      for (int s = 0; s < 24; s += 8)
        worst = std::max(worst, std::abs(int((a[i] >> s) & 0xFF) - int((b[i] >> s) & 0xFF)));
    return worst;
  }

  fs::path bundle;
  int runs = 0;
};

constexpr uint32_t kBackground = 0xFFFFFF;

TEST_F(PlayBitmaps, EveryTagKindDrawsItsPeersDecode) {
  struct Kind {
    const char* name;
    Pixels peer;  // premultiplied
  };
  std::vector<Kind> kinds;
  MovieWriter w(10);
  w.frameHeader(0, 200 * 20, 0, 60 * 20, 24 << 8, 1);
  w.backgroundColor(kBackground);

  // Lossless 32-bit, opaque and with alpha (the writer premultiplies).
  Pixels argb(kSide * kSide);
  {
    Bytes n = noise(argb.size() * 4, 1);
    for (size_t i = 0; i < argb.size(); ++i)
      argb[i] = uint32_t(n[4 * i] | 0x80) << 24 | uint32_t(n[4 * i + 1]) << 16 | uint32_t(n[4 * i + 2]) << 8 | n[4 * i + 3];
  }
  w.losslessBitmap(1, kSide, kSide, argb, false);
  Pixels opaque;
  for (uint32_t p : argb) opaque.push_back(p | 0xFF000000u);
  kinds.push_back({"tag 20 format 5", opaque});
  w.losslessBitmap(2, kSide, kSide, argb, true);
  Pixels premultiplied;
  for (uint32_t p : argb) {
    const uint32_t a = p >> 24;
    auto ch = [&](int s) { return ((p >> s) & 0xFF) * a / 255; };
    premultiplied.push_back(a << 24 | ch(16) << 16 | ch(8) << 8 | ch(0));
  }
  kinds.push_back({"tag 36 format 5", premultiplied});
  // Colour-mapped and 15-bit.
  {
    Pixels colors = {0xFF102030, 0xFFF0E0D0, 0xFF00FF00, 0xFF808080};
    Bytes indices(kSide * kSide);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t((i * 7 + i / kSide) % 4);
    w.losslessIndexedBitmap(3, kSide, kSide, colors, indices, false);
    Pixels peer;
    for (uint8_t i : indices) peer.push_back(colors[i]);
    kinds.push_back({"tag 20 format 3", peer});
    w.lossless15Bitmap(4, kSide, kSide, opaque);
    Pixels p15;
    auto expand = [](uint32_t v) { return v ? 8 * v + 7 : 0; };
    for (uint32_t p : opaque)
      p15.push_back(0xFF000000u | expand((p >> 19) & 31) << 16 | expand((p >> 11) & 31) << 8 | expand((p >> 3) & 31));
    kinds.push_back({"tag 20 format 4", p15});
  }
  // Image files in tag 21.
  const Bytes rgb = noise(kSide * kSide * 3, 2);
  const JpegParts jpeg = encodeJpeg(rgb);
  w.imageFile(5, jpeg.whole);
  kinds.push_back({"tag 21 JPEG", stockJpeg(jpeg.whole)});
  Bytes rgba = noise(kSide * kSide * 4, 3);
  const Bytes png = pngFile(rgba);
  w.imageFile(6, png);
  kinds.push_back({"tag 21 PNG", pngPeer(png)});
  const Bytes gif = gifFile(4);
  w.imageFile(7, gif);
  kinds.push_back({"tag 21 GIF", gifPeer(gif)});
  // JPEG with an alpha plane (35), deblocking tag without a plane (90), and
  // the shared tables (8 + 6).
  Bytes plane(kSide * kSide);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(64 + i % 192);
  w.imageFileWithAlpha(8, jpeg.whole, plane);
  Pixels capped;
  const Pixels base = stockJpeg(jpeg.whole);
  for (size_t i = 0; i < base.size(); ++i) {
    const uint32_t a = plane[i], p = base[i];
    capped.push_back(a << 24 | std::min((p >> 16) & 0xFF, a) << 16 | std::min((p >> 8) & 0xFF, a) << 8 |
                     std::min(p & 0xFF, a));
  }
  kinds.push_back({"tag 35 JPEG and alpha", capped});
  w.imageFileDeblocked(9, jpeg.whole, 0);
  kinds.push_back({"tag 90 JPEG", base});
  w.jpegTables(jpeg.tables);
  w.jpegWithTables(10, jpeg.abbreviated);
  kinds.push_back({"tag 6 on the shared tables", base});

  for (size_t k = 0; k < kinds.size(); ++k) {
    const int x = 4 + int(k % 8) * 24, y = 4 + int(k / 8) * 24;
    w.bitmapRectangleShape(uint16_t(101 + k), x * 20, (x + kSide) * 20, y * 20, (y + kSide) * 20, uint16_t(1 + k));
    MovieWriter::Placement p;
    p.depth = uint16_t(1 + k);
    p.character = uint16_t(101 + k);
    w.placeObject2(p);
  }
  w.showFrame().end();
  std::string out;
  const std::vector<GoldenImage> frames = play(w.file(BodyForm::kPlain), 3, &out, "--image-memory");
  ASSERT_FALSE(frames.empty()) << out;
  EXPECT_EQ(out.find("aborted"), std::string::npos) << out;
  for (size_t k = 0; k < kinds.size(); ++k) {
    const int x = 4 + int(k % 8) * 24, y = 4 + int(k / 8) * 24;
    const Pixels want = overBackground(kinds[k].peer, kBackground);
    const Pixels got = cell(frames.back(), x, y);
    // Opaque bitmaps land exactly; blending rounds by at most one step. The
    // last row and column are left out: the generic sampler (formats 3 and
    // 4) may take them from the neighbouring row at the shape's edge.
    int worst = 0;
    for (int py = 0; py < kSide - 1; ++py)
      for (int px = 0; px < kSide - 1; ++px) {
        const size_t i = size_t(py) * kSide + size_t(px);
        worst = std::max(worst, maxDifference({got[i]}, {want[i]}));
      }
    // 15-bit pixels: the decode's rows and the image's 8v + 7 fetch are
    // exact (bitmap/decode and surface/image tests); on screen some 5-bit
    // values land one step (8) lower through the fill painter's own path.
    EXPECT_LE(worst, std::string(kinds[k].name) == "tag 20 format 4" ? 8 : 1) << kinds[k].name;
  }
  // Every decoded bitmap registered with the player's tracker.
  EXPECT_NE(out.find("in 10 resources"), std::string::npos) << out;
}

TEST_F(PlayBitmaps, ABitmapOffStageIsPurgedAndDrawsTheSameWhenItReturns) {
  MovieWriter w(10);
  w.frameHeader(0, 40 * 20, 0, 40 * 20, 60 << 8, 400);
  w.backgroundColor(kBackground);
  Pixels argb(kSide * kSide);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0x80000000u | uint32_t(i * 2654435761u >> 8 & 0xFFFFFF);
  w.losslessBitmap(1, kSide, kSide, argb, true);
  w.bitmapRectangleShape(2, 4 * 20, (4 + kSide) * 20, 4 * 20, (4 + kSide) * 20, 1);
  MovieWriter::Placement place;
  place.character = 2;
  w.placeObject2(place);
  auto moveTo = [&](int32_t tx) {
    MovieWriter::Placement m;
    m.move = true;
    TagBody::Matrix at;
    at.tx = tx;
    m.matrix = at;
    w.placeObject2(m);
  };
  for (int frame = 1; frame <= 400; ++frame) {
    if (frame == 10) moveTo(-100000);  // far off stage
    if (frame == 351) moveTo(0);
    w.showFrame();
  }
  w.end();
  std::string out;
  // 395 steps: the movie does not loop back to its first frame.
  const std::vector<GoldenImage> frames = play(w.file(BodyForm::kPlain), 395, &out, "--image-memory");
  ASSERT_EQ(frames.size(), 3u) << out;  // on stage, off, on again
  // Decoded for the first frame, purged while off stage, decoded again.
  EXPECT_NE(out.find("1024 bytes in 1 resources, 0 purged"), std::string::npos) << out;
  EXPECT_NE(out.find("0 bytes in 0 resources, 1 purged"), std::string::npos) << out;
  EXPECT_NE(out.find("1024 bytes in 1 resources, 1 purged"), std::string::npos) << out;
  // The picture after the return equals the one before it left.
  EXPECT_EQ(frames.back().rgba, frames.front().rgba);
  EXPECT_NE(frames[1].rgba, frames.front().rgba);
}

// A video stored in the movie (tags 60 and 61: ffmpeg's Sorenson H.263
// frames, a key frame every 10) placed at ratios that go on one frame,
// skip ahead, jump past a key frame, go back and wrap around: every
// captured frame is ffmpeg's decode of the frame its ratio names (above
// 35 dB, and nearer it than any other of ffmpeg's pictures). A second
// video whose stored frames are all damaged (cut or noise) draws nothing
// and harms nothing.
TEST_F(PlayBitmaps, StoredVideoShowsTheFrameItsRatioNamesAsFfmpegDecodesIt) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty()) GTEST_SKIP() << "ffmpeg missing or lists no tag-file encoder";
  constexpr int kW = 160, kH = 120, kCount = 24;
  const fs::path made = bundle / "made.kdv";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -frames:v " +
                          std::to_string(kCount) + " -c:v " + peer.sorenson + " -g 10 -an -f " + peer.muxer + " '" +
                          made.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<videotest::Bytes> tags = videotest::videoTags(videotest::readFile(made.string()));
  ASSERT_EQ(tags.size(), size_t(kCount));
  const fs::path rgb = bundle / "made.rgb";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel fatal -y -i '" + made.string() +
                         "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + rgb.string() + "'")
                            .c_str()),
            0);
  const videotest::Bytes decoded = videotest::readFile(rgb.string());
  const size_t frameBytes = size_t(kW) * kH * 3;
  ASSERT_EQ(decoded.size(), frameBytes * kCount);

  MovieWriter w(10);
  w.frameHeader(0, kW * 2 * 20, 0, kH * 20, 60 << 8, 1);
  w.backgroundColor(kBackground);
  auto define = [&](uint16_t id) {
    Bytes b = {uint8_t(id), uint8_t(id >> 8), uint8_t(kCount), 0, uint8_t(kW), 0, uint8_t(kH), 0, 0, 2};
    w.tag(60, b);
  };
  define(1);
  define(2);
  for (int f = 0; f < kCount; ++f) {
    // The stored frame is the codec's packet without the stream message's
    // first byte.
    Bytes good = {1, 0, uint8_t(f), 0};
    good.insert(good.end(), tags[size_t(f)].begin() + 1, tags[size_t(f)].end());
    w.tag(61, good);
    Bytes bad = {2, 0, uint8_t(f), 0};
    const Bytes junk = noise(f % 3 == 0 ? 1 : f % 3 == 1 ? 3 : 200, uint32_t(f));
    bad.insert(bad.end(), junk.begin(), junk.end());
    w.tag(61, bad);
  }
  const std::vector<uint16_t> ratios = {0, 1, 2, 5, 13, 12, 27, 4};
  for (size_t i = 0; i < ratios.size(); ++i) {
    MovieWriter::Placement p;
    p.ratio = ratios[i];
    if (i == 0) {
      p.character = 1;
      MovieWriter::Placement second;
      second.depth = 2;
      second.character = 2;
      TagBody::Matrix at;
      at.tx = kW * 20;
      second.matrix = at;
      w.placeObject2(p);
      w.placeObject2(second);
    } else {
      p.move = true;
      w.placeObject2(p);
    }
    w.showFrame();
  }
  w.showFrame().end();
  std::string out;
  const std::vector<GoldenImage> frames = play(w.file(BodyForm::kPlain), int(ratios.size()) + 1, &out);
  ASSERT_EQ(frames.size(), ratios.size()) << out;
  auto psnr = [&](const GoldenImage& g, int frame) {
    double sum = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          const double d = double(g.rgba[(size_t(y) * g.w + x) * 4 + c]) -
                           double(decoded[size_t(frame) * frameBytes + (size_t(y) * kW + x) * 3 + c]);
          sum += d * d;
        }
    const double mse = sum / (double(kW) * kH * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    const GoldenImage& g = frames[i];
    ASSERT_EQ(g.w, kW * 2);
    ASSERT_EQ(g.h, kH);
    const int expected = ratios[i] % kCount;
    const double own = psnr(g, expected);
    EXPECT_GT(own, 35.0) << "step " << i << " ratio " << ratios[i];
    for (int other = 0; other < kCount; ++other)
      if (other != expected) {
        EXPECT_GT(own, psnr(g, other)) << "step " << i << " nearer frame " << other;
      }
    // The damaged video's half stays the background.
    int worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = kW; x < 2 * kW; ++x) {
        const uint8_t* px = &g.rgba[(size_t(y) * g.w + x) * 4];
        worst = std::max({worst, 255 - int(px[0]), 255 - int(px[1]), 255 - int(px[2])});
      }
    EXPECT_EQ(worst, 0) << "step " << i;
  }
}

TEST_F(PlayBitmaps, DamagedBitmapTagsFailTheirBitmapOnly) {
  MovieWriter w(10);
  w.frameHeader(0, 100 * 20, 0, 40 * 20, 24 << 8, 1);
  w.backgroundColor(kBackground);
  // Negative alpha offset, unknown lossless format, cut zlib, not a JPEG,
  // and a header claiming 65535 x 65535.
  w.tag(35, Bytes{1, 0, 0, 0, 0, 0x80, 0xff, 0xd8, 0xff, 0xd9});
  w.tag(20, Bytes{2, 0, 7, 4, 0, 4, 0, 0x78, 0x9c, 0x01});
  w.tag(36, Bytes{3, 0, 5, 4, 0, 4, 0, 0x78, 0x9c, 0x63, 0x60});
  w.tag(21, Bytes{4, 0, 0xff, 0xd8, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  w.tag(20, Bytes{5, 0, 5, 0xff, 0xff, 0xff, 0xff, 0x78, 0x9c, 0x63, 0x60, 0, 0, 0, 1, 0, 1});
  Pixels good(kSide * kSide, 0xFF2040C0u);
  w.losslessBitmap(6, kSide, kSide, good, false);
  for (int k = 0; k < 6; ++k) {
    const int x = 2 + 16 * k;
    w.bitmapRectangleShape(uint16_t(101 + k), x * 20, (x + 12) * 20, 2 * 20, 14 * 20, uint16_t(1 + k));
    MovieWriter::Placement p;
    p.depth = uint16_t(1 + k);
    p.character = uint16_t(101 + k);
    w.placeObject2(p);
  }
  w.showFrame().end();
  std::string out;
  const std::vector<GoldenImage> frames = play(w.file(BodyForm::kPlain), 3, &out);
  ASSERT_FALSE(frames.empty()) << out;
  EXPECT_EQ(out.find("aborted"), std::string::npos) << out;
  // The good bitmap after the damaged ones still draws.
  const uint8_t* p = &frames.back().rgba[(size_t(8) * frames.back().w + 2 + 16 * 5 + 6) * 4];
  EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], 0x2040C0u);
}

// A KTF texture container embedded as an image (tag 21) draws as the sheet
// of its encodings: the DXT1 column (solid red) at the left, the PVRTC
// column beside it, the absent ETC1 column and the space under level 0
// empty. A cut container fails its bitmap only (drawn as an empty image).
TEST_F(PlayBitmaps, AnEmbeddedTextureContainerDrawsAsASheetOfItsEncodings) {
  MovieWriter w(10);
  w.frameHeader(0, 80 * 20, 0, 40 * 20, 24 << 8, 1);
  w.backgroundColor(kBackground);
  const Bytes ktf = testing::ktfTestContainer(Bytes(4 * 8, 0x11));
  w.imageFile(1, ktf);
  w.imageFile(2, Bytes(ktf.begin(), ktf.end() - 12));
  for (int k = 0; k < 2; ++k) {
    const int x = 4 + 40 * k;
    w.bitmapRectangleShape(uint16_t(101 + k), x * 20, (x + 24) * 20, 4 * 20, 16 * 20, uint16_t(1 + k));
    MovieWriter::Placement p;
    p.depth = uint16_t(1 + k);
    p.character = uint16_t(101 + k);
    w.placeObject2(p);
  }
  w.showFrame().end();
  std::string out;
  const std::vector<GoldenImage> frames = play(w.file(BodyForm::kPlain), 3, &out);
  ASSERT_FALSE(frames.empty()) << out;
  EXPECT_EQ(out.find("aborted"), std::string::npos) << out;
  const GoldenImage& g = frames.back();
  auto at = [&](int x, int y) {
    const uint8_t* p = &g.rgba[(size_t(y) * g.w + x) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) ASSERT_EQ(at(x, y), 0xFF0000u) << x << "," << y;
  EXPECT_NE(at(14, 6), 0xFF0000u);  // PVRTC
  EXPECT_NE(at(14, 6), kBackground);
  EXPECT_NE(at(6, 14), 0xFF0000u);  // under level 0
  EXPECT_NE(at(22, 6), 0xFF0000u);  // no ETC1
  // The cut container has no image: its fill paints the empty image's
  // opaque red over the whole rectangle.
  EXPECT_EQ(at(54, 6), 0xFF0000u);
  EXPECT_EQ(at(46, 14), 0xFF0000u);
}

// A KTF container played as the root (or loaded) shows as an image of its
// texture's size: the generated movie's frame is level 0 of the first
// encoding, here the solid red DXT1 blocks. A container cut short fails
// the root's load with a cause.
TEST_F(PlayBitmaps, ALoadedTextureContainerShowsItsTextureAtItsSize) {
  const Bytes ktf = testing::ktfTestContainer(Bytes(4 * 8, 0x11));
  const Bytes cut(ktf.begin(), ktf.end() - 12);
  std::string out;
  auto [status, frames] = playRootFile("tex.ktf", ktf, &out);
  EXPECT_EQ(status, 0) << out;
  ASSERT_EQ(frames.size(), 1u) << out;
  const GoldenImage& g = frames[0];
  ASSERT_EQ(g.w, 8);
  ASSERT_EQ(g.h, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* p = &g.rgba[(size_t(y) * 8 + size_t(x)) * 4];
      ASSERT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], 0xFF0000u) << x << "," << y;
    }
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  auto [cutStatus, cutFrames] = playRootFile("cut.ktf", cut, &out);
  EXPECT_NE(out.find("a KTF texture whose header cannot be read"), std::string::npos) << out;
  EXPECT_EQ(cutStatus, 1) << out;
  EXPECT_TRUE(cutFrames.empty());
}

// An image file played as the root: the player wraps it in a generated
// one-frame movie whose stage is the image's size, and the captured frame
// is the peers' decode over the stage colour. A file whose header lies
// about its size, or that is cut inside its header, fails the root's load
// with a cause and the player still exits in order.
TEST_F(PlayBitmaps, AnImageFileIsTheRootsFrame) {
  const Bytes rgb = noise(kSide * kSide * 3, 12);
  const Bytes jpeg = encodeJpeg(rgb).whole;
  Bytes rgba = noise(kSide * kSide * 4, 13);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = uint8_t(128 + rgba[i] % 128);
  const Bytes png = pngFile(rgba);
  const Bytes gif = gifFile(14);
  struct Case {
    const char* file;
    const Bytes* bytes;
    Pixels peer;
  } cases[] = {
      {"pic.png", &png, pngPeer(png)},
      {"pic.gif", &gif, gifPeer(gif)},
      {"pic.jpg", &jpeg, stockJpeg(jpeg)},
  };
  for (const Case& k : cases) {
    std::string out;
    auto [status, frames] = playRootFile(k.file, *k.bytes, &out);
    EXPECT_EQ(status, 0) << k.file << out;
    ASSERT_EQ(frames.size(), 1u) << k.file << out;
    EXPECT_EQ(frames[0].w, kSide) << k.file;
    EXPECT_EQ(frames[0].h, kSide) << k.file;
    EXPECT_LE(maxDifference(cell(frames[0], 0, 0), overBackground(k.peer, kBackground)), 1) << k.file;
  }
  // A PNG header of 2^31 - 1 x 1 pixels, and a PNG cut inside its header.
  Bytes lying = png;
  lying[16] = 0x7F;
  lying[17] = lying[18] = lying[19] = 0xFF;
  lying[20] = lying[21] = lying[22] = 0;
  lying[23] = 1;
  const uint32_t crc = uint32_t(crc32(0, lying.data() + 12, 17));
  for (int i = 0; i < 4; ++i) lying[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
  const Bytes cut(png.begin(), png.begin() + 20);
  struct Bad {
    const char* file;
    const Bytes* bytes;
    const char* cause;
  } bad[] = {
      {"huge.png", &lying, "a PNG image of 2147483647 x 1 pixels, beyond the bitmap limit"},
      {"cut.png", &cut, "a PNG image whose header cannot be read"},
  };
  for (const Bad& b : bad) {
    std::string out;
    auto [status, frames] = playRootFile(b.file, *b.bytes, &out);
    EXPECT_NE(out.find(b.cause), std::string::npos) << b.file << out;
    EXPECT_EQ(status, 1) << b.file << out;  // the root's load failed
    EXPECT_TRUE(frames.empty()) << b.file;
  }
}

// JPEG XR files the reference encoder wrote, played as the root: the frame
// is the image's size and shows the reference decoder's pixels over the
// stage colour. A file cut inside its directory fails the root's load; one
// whose codestream is damaged loads but shows none of its pixels.
TEST_F(PlayBitmaps, AJpegXrFileIsTheRootsFrame) {
  const std::string data = TQ_JXR_TESTDATA;
  for (const char* name : {"rgb100x40_q8_444_spatial_o1", "bgra20x17_interleaved", "grey40x24_q12"}) {
    SCOPED_TRACE(name);
    const bool bgra = std::string(name).rfind("bgra", 0) == 0;
    const testing::ReferencePicture want =
        testing::readReferencePicture(data + "/expected/" + name + (bgra ? ".bmp" : ".pnm"));
    ASSERT_GT(want.width, 0);
    std::ifstream f(data + "/" + name + ".jxr", std::ios::binary);
    const Bytes jxr{std::istreambuf_iterator<char>(f), {}};
    std::string out;
    auto [status, frames] = playRootFile(std::string(name) + ".jxr", jxr, &out);
    EXPECT_EQ(status, 0) << out;
    ASSERT_EQ(frames.size(), 1u) << out;
    const GoldenImage& g = frames[0];
    ASSERT_EQ(g.w, want.width);
    ASSERT_EQ(g.h, want.height);
    int worst = 0;
    for (int32_t i = 0; i < want.width * want.height; ++i) {
      const uint32_t p = want.argb[size_t(i)], a = p >> 24;
      for (int c = 0; c < 3; ++c) {
        const int src = int((p >> (16 - 8 * c)) & 0xFF);
        const int expected = src + int((255 - a) * ((kBackground >> (16 - 8 * c)) & 0xFF) + 127) / 255;
        worst = std::max(worst, std::abs(int(g.rgba[size_t(i) * 4 + size_t(c)]) - expected));
      }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  }
  std::ifstream f(data + "/rgb100x40_tiled2x2.jxr", std::ios::binary);
  const Bytes good{std::istreambuf_iterator<char>(f), {}};
  ASSERT_GT(good.size(), 200u);
  std::string out;
  auto [cutStatus, cutFrames] = playRootFile("cut.jxr", Bytes(good.begin(), good.begin() + 40), &out);
  EXPECT_NE(out.find("a JPEG XR image whose header cannot be read"), std::string::npos) << out;
  EXPECT_EQ(cutStatus, 1) << out;
  EXPECT_TRUE(cutFrames.empty());
  Bytes damaged = good;
  std::fill(damaged.end() - long(damaged.size() / 2), damaged.end(), 0);
  auto [damagedStatus, damagedFrames] = playRootFile("damaged.jxr", damaged, &out);
  EXPECT_EQ(damagedStatus, 0) << out;
  ASSERT_EQ(damagedFrames.size(), 1u) << out;
  ASSERT_EQ(damagedFrames[0].w, 100);
  // One colour over the whole frame: no decoded pixel reached it.
  const std::vector<uint8_t>& d = damagedFrames[0].rgba;
  for (size_t i = 4; i < d.size(); i += 4) ASSERT_TRUE(std::equal(d.begin(), d.begin() + 4, d.begin() + long(i))) << i / 4;
}


// A one-strip little-endian TIFF of w x h pixels (kind 1 unsigned, 3 float),
// the reference encoder's input.
Bytes tiffFile(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, uint16_t kind, uint16_t photometric,
               const Bytes& data, bool alpha) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  std::vector<Entry> e = {{256, 4, 1, w},       {257, 4, 1, h},
                          {258, 3, samples, 0}, {259, 3, 1, 1},
                          {262, 3, 1, photometric}, {273, 4, 1, 0},
                          {277, 3, 1, samples}, {278, 4, 1, h},
                          {279, 4, 1, uint32_t(data.size())}, {284, 3, 1, 1}};
  if (photometric == 5) e.push_back({332, 3, 1, 1});
  if (alpha) e.push_back({338, 3, 1, 2});
  e.push_back({339, 3, samples, 0});
  const uint32_t arrays = 8 + 2 + 12 * uint32_t(e.size()) + 4, dataAt = arrays + 4 * samples;
  for (Entry& x : e) {
    if (x.tag == 258) x.value = samples > 2 ? arrays : uint32_t(bits) | (samples == 2 ? uint32_t(bits) << 16 : 0);
    if (x.tag == 339) x.value = samples > 2 ? arrays + 2 * samples : uint32_t(kind) | (samples == 2 ? uint32_t(kind) << 16 : 0);
    if (x.tag == 273) x.value = dataAt;
  }
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&out](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  auto put32 = [&put16](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(uint32_t(e.size()));
  for (const Entry& x : e) put16(x.tag), put16(x.type), put32(x.count), put32(x.value);
  put32(0);
  for (int i = 0; i < samples; ++i) put16(bits);
  for (int i = 0; i < samples; ++i) put16(kind);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The pixel data of a one-strip TIFF (the reference decoder's output).
Bytes tiffStrip(const Bytes& b) {
  auto u16 = [&b](size_t at) { return uint32_t(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 8) return {};
  const size_t ifd = u32(4);
  uint32_t offset = 0, count = 0;
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t at = ifd + 2 + 12 * i;
    if (u16(at) == 273) offset = u32(at + 8);
    if (u16(at) == 279) count = u32(at + 8);
  }
  if (size_t(offset) + count > b.size()) return {};
  return Bytes(b.begin() + offset, b.begin() + offset + count);
}

// JPEG XR files of the reference encoder's packed, wide, shared-exponent,
// CMYK, black-and-white and Y-only formats (written at test time from
// generated pictures), played as the root: the frame is the reference
// decoder's samples of each (in the stream's own format) through the
// image rules - 16-bit samples keep their high byte, packed ones are
// widened by bit replication, RGBE is linear light (mantissa x 2^(e - 136))
// sRGB-encoded, CMYK gives 255 - C - K premultiplied by its alpha, one bit
// is 0 or 255, a Y-only picture is grey. Integer formats exactly; the
// colours also lie near the picture they were made from.
TEST_F(PlayBitmaps, EveryJpegXrFormatShowsTheReferenceDecodersSamples) {
  if (std::system("command -v JxrEncApp >/dev/null 2>&1 && command -v JxrDecApp >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "JxrEncApp and JxrDecApp (libjxr-tools) not installed";
  constexpr uint32_t kW = 37, kH = 21;
  std::mt19937 random(142);
  auto wave = [&](uint32_t i, uint32_t top) {
    return uint32_t((uint64_t((i * 37) % 101) * top) / 100 + random() % (top / 16 + 1)) % (top + 1);
  };
  Bytes rgb8, rgb16, grey16, rgbf, cmyka, bits;
  std::vector<uint32_t> source;  // the picture's 8-bit RGB, for the near check
  for (uint32_t i = 0; i < kW * kH; ++i) {
    uint32_t px = 0;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = wave(i * 3 + uint32_t(c), 65535);
      rgb16.push_back(uint8_t(v)), rgb16.push_back(uint8_t(v >> 8));
      rgb8.push_back(uint8_t(v >> 8));
      px = px << 8 | v >> 8;
      float f = float(v) / 65535.0f * 1.25f;
      uint8_t word[4];
      std::memcpy(word, &f, 4);
      rgbf.insert(rgbf.end(), word, word + 4);
    }
    source.push_back(px);
    const uint32_t g = wave(i, 65535);
    grey16.push_back(uint8_t(g)), grey16.push_back(uint8_t(g >> 8));
    for (int c = 0; c < 5; ++c) cmyka.push_back(uint8_t(c == 3 ? wave(i, 60) : c == 4 ? 255 - wave(i + 7, 200) : wave(i * 5 + uint32_t(c), 255)));
  }
  for (uint32_t i = 0; i < (kW + 7) / 8 * kH; ++i) bits.push_back(uint8_t(random()));
  struct Case {
    const char* name;
    Bytes input;  // TIFF
    const char* settings;  // JxrEncApp's -c and the rest
    int kind;     // how the reference's samples become pixels (below)
    int near;     // largest distance from the source picture (0: not compared)
  };
  const Case cases[] = {
      {"Y-only 24bppRGB", tiffFile(kW, kH, 3, 8, 1, 2, rgb8, false), "-c 9 -d 0 -q 4", 0, 0},
      {"48bppRGB", tiffFile(kW, kH, 3, 16, 1, 2, rgb16, false), "-c 10 -q 6", 1, 12},
      {"16bppGray", tiffFile(kW, kH, 1, 16, 1, 1, grey16, false), "-c 3", 2, 0},
      {"16bppBGR555", tiffFile(kW, kH, 3, 8, 1, 2, rgb8, false), "-c 29", 3, 8},
      {"16bppBGR565", tiffFile(kW, kH, 3, 8, 1, 2, rgb8, false), "-c 30 -q 3", 4, 16},
      {"32bppBGR101010", tiffFile(kW, kH, 3, 16, 1, 2, rgb16, false), "-c 31", 5, 2},
      {"32bppRGBE", tiffFile(kW, kH, 3, 32, 3, 2, rgbf, false), "-c 16", 6, 0},
      {"40bppCMYKA, planar alpha", tiffFile(kW, kH, 5, 8, 1, 5, cmyka, true), "-c 32 -a 2", 7, 0},
      {"40bppCMYKA, interleaved alpha", tiffFile(kW, kH, 5, 8, 1, 5, cmyka, true), "-c 32 -a 3 -q 2", 7, 0},
      {"1bppBlackWhite", tiffFile(kW, kH, 1, 1, 1, 1, bits, false), "-c 1", 8, 0},
  };
  const fs::path work = bundle / "formats";
  fs::create_directories(work);
  auto srgb = [](double linear) {
    const double e = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return uint32_t(std::clamp(std::lround(e * 255), 0L, 255L));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = (work / "in.tif").string(), jxr = (work / "x.jxr").string(),
                      back = (work / "back.tif").string();
    {
      std::ofstream f(in, std::ios::binary);
      f.write(reinterpret_cast<const char*>(c.input.data()), std::streamsize(c.input.size()));
    }
    fs::remove(jxr);
    fs::remove(back);
    const std::string number = std::string(c.settings).substr(3, std::string(c.settings).find(' ', 3) - 3);
    ASSERT_EQ(std::system(("JxrEncApp -i " + in + " -o " + jxr + " " + c.settings + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("JxrDecApp -i " + jxr + " -o " + back + " -c " + number + " >/dev/null 2>&1").c_str()), 0);
    std::ifstream bf(back, std::ios::binary);
    const Bytes strip = tiffStrip(Bytes(std::istreambuf_iterator<char>(bf), {}));
    std::ifstream jf(jxr, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(jf), {}};
    std::string out;
    auto [status, frames] = playRootFile("f.jxr", file, &out);
    EXPECT_EQ(status, 0) << out;
    ASSERT_EQ(frames.size(), 1u) << out;
    const GoldenImage& g = frames[0];
    ASSERT_EQ(g.w, int(kW));
    ASSERT_EQ(g.h, int(kH));
    int worst = 0, farthest = 0;
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const uint8_t* s;
      uint32_t r = 0, gr = 0, b = 0, a = 255;
      auto u16 = [&strip](size_t at) { return uint32_t(strip[at] | strip[at + 1] << 8); };
      switch (c.kind) {
        case 0: s = &strip[i * 3], r = s[0], gr = s[1], b = s[2]; break;
        case 1: r = u16(i * 6) >> 8, gr = u16(i * 6 + 2) >> 8, b = u16(i * 6 + 4) >> 8; break;
        case 2: r = gr = b = u16(i * 2) >> 8; break;
        case 3: {
          const uint32_t w = u16(i * 2);
          auto five = [](uint32_t v) { return v << 3 | v >> 2; };
          r = five(w >> 10 & 31), gr = five(w >> 5 & 31), b = five(w & 31);
          break;
        }
        case 4: {
          const uint32_t w = u16(i * 2);
          r = (w >> 11 & 31) << 3 | (w >> 11 & 31) >> 2, gr = (w >> 5 & 63) << 2 | (w >> 5 & 63) >> 4;
          b = (w & 31) << 3 | (w & 31) >> 2;
          break;
        }
        case 5: {
          const uint32_t w = u16(i * 4) | u16(i * 4 + 2) << 16;
          r = (w >> 20 & 1023) >> 2, gr = (w >> 10 & 1023) >> 2, b = (w & 1023) >> 2;
          break;
        }
        case 6: {
          s = &strip[i * 4];
          auto v = [&](int k) { return s[3] ? srgb(std::ldexp(double(s[k]), int(s[3]) - 136)) : 0u; };
          r = v(0), gr = v(1), b = v(2);
          break;
        }
        case 7: {
          s = &strip[i * 5];
          auto v = [&](int k) { return uint32_t(std::max(0, 255 - int(s[k]) - int(s[3]))); };
          a = s[4];
          r = (v(0) * a + 127) / 255, gr = (v(1) * a + 127) / 255, b = (v(2) * a + 127) / 255;
          break;
        }
        default: {
          const uint32_t x = i % kW, y = i / kW;
          r = gr = b = strip[y * ((kW + 7) / 8) + x / 8] >> (7 - x % 8) & 1 ? 255 : 0;
          break;
        }
      }
      const uint32_t want[3] = {r, gr, b};
      for (int k = 0; k < 3; ++k) {
        // Over the white stage: premultiplied colour plus the rest of white.
        const int expected = int(want[k]) + int(255 - a);
        worst = std::max(worst, std::abs(int(g.rgba[size_t(i) * 4 + size_t(k)]) - expected));
        if (c.near)
          farthest = std::max(farthest, std::abs(int(g.rgba[size_t(i) * 4 + size_t(k)]) - int(source[i] >> (16 - 8 * k) & 0xFF)));
      }
    }
    // RGBE's float rule and CMYK's compositing over the stage round once.
    EXPECT_LE(worst, c.kind == 6 || c.kind == 7 ? 1 : 0);
    EXPECT_LE(farthest, c.near);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  }
}

// Textures whose JPEG XR colour images are damaged, played as the root and
// embedded in a movie: a stream that crashes the JPEG XR library (its
// decoder process dies), bytes flipped inside each colour image's
// codestream, and a codestream cut short. The player lives on and ends in
// order: the damaged texture fails (or shows garbage), and in the movie the
// good texture beside it still draws. In a sanitizer build a report of the
// player's own ends it with status 86 (the decoder process, started with an
// empty environment, may report the library's crash and die: that is the
// failed decode).
TEST_F(PlayBitmaps, ADamagedJpegXrStreamInATextureFailsThatTextureOnly) {
  envPrefix = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86\" "
              "UBSAN_OPTIONS=\"${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=86\" ";
  auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  const Bytes good = read(std::string(TQ_KTF_TESTDATA) + "/rgb_coded.ktf");
  ASSERT_GT(good.size(), 1000u);
  std::vector<size_t> images;  // where each JPEG XR container starts
  for (size_t i = 0; i + 4 <= good.size(); ++i)
    if (good[i] == 'I' && good[i + 1] == 'I' && good[i + 2] == 0xBC && good[i + 3] == 0x01) images.push_back(i);
  ASSERT_GE(images.size(), 4u);
  std::vector<std::pair<std::string, Bytes>> damaged;
  {
    // The library's crash inside a format-0 (JPEG XR pixels) texture.
    const Bytes fault = read(std::string(TQ_JXR_LIBRARY_FAULTS) + "/jpegxr_highpass_run_segv");
    ASSERT_GT(fault.size(), 1u);
    Bytes body = {0, 7, 6, 1};
    const size_t n = fault.size() - 1;
    for (int i = 2; i >= 0; --i) body.push_back(uint8_t(n >> (8 * i)));
    body.insert(body.end(), fault.begin() + 1, fault.end());
    Bytes ktf = {'K', 'T', 'F'};
    for (int i = 2; i >= 0; --i) ktf.push_back(uint8_t(body.size() >> (8 * i)));
    ktf.insert(ktf.end(), body.begin(), body.end());
    damaged.emplace_back("library crash", ktf);
  }
  for (size_t k = 0; k < images.size(); k += 3) {
    const size_t start = images[k], end = k + 1 < images.size() ? images[k + 1] : good.size();
    Bytes flipped = good;
    for (size_t i = start + (end - start) / 2; i < std::min(end, start + (end - start) / 2 + 24); ++i) flipped[i] ^= 0xA5;
    damaged.emplace_back("bytes flipped in image " + std::to_string(k), flipped);
    Bytes zeroed = good;
    std::fill(zeroed.begin() + long(start + 120), zeroed.begin() + long(end), 0);
    damaged.emplace_back("codestream of image " + std::to_string(k) + " zeroed", zeroed);
  }
  std::string out;
  auto [goodStatus, goodFrames] = playRootFile("good.ktf", good, &out);
  ASSERT_EQ(goodStatus, 0) << out;
  ASSERT_EQ(goodFrames.size(), 1u) << out;
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    auto [status, frames] = playRootFile("bad.ktf", bytes, &out);
    // 0: shown (garbage pixels at worst), 1: the root's load failed; never a
    // signal, never a sanitizer report of the player's.
    EXPECT_TRUE(status == 0 || status == 1) << status << out;
    if (status == 0) {
      EXPECT_EQ(frames.size(), 1u) << out;
    }
  }
  // Embedded beside a good texture: the damaged one fails its bitmap, the
  // good one draws its level 0 as it does alone (coded containers need a
  // movie of version 30 or later).
  MovieWriter w(30);
  w.frameHeader(0, 120 * 20, 0, 40 * 20, 24 << 8, 1);
  w.backgroundColor(kBackground);
  w.imageFile(1, good);
  w.imageFile(2, damaged.front().second);
  w.imageFile(3, damaged[1].second);
  for (int k = 0; k < 3; ++k) {
    const int x = 4 + 40 * k;
    w.bitmapRectangleShape(uint16_t(101 + k), x * 20, (x + 16) * 20, 4 * 20, 12 * 20, uint16_t(1 + k));
    MovieWriter::Placement p;
    p.depth = uint16_t(1 + k);
    p.character = uint16_t(101 + k);
    w.placeObject2(p);
  }
  w.showFrame().end();
  const std::vector<GoldenImage> frames = play(w.file(BodyForm::kPlain), 3, &out);  // status 0, checked
  ASSERT_FALSE(frames.empty()) << out;
  EXPECT_EQ(out.find("aborted"), std::string::npos) << out;
  const GoldenImage& g = frames.back();
  const GoldenImage& alone = goodFrames[0];
  // The good texture's sheet starts with level 0 of its first encoding:
  // the same pixels as the texture played alone.
  int worst = 0;
  for (int y = 0; y < 8 && y < alone.h; ++y)
    for (int x = 0; x < 16 && x < alone.w; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(g.rgba[(size_t(4 + y) * g.w + size_t(4 + x)) * 4 + size_t(c)]) -
                                         int(alone.rgba[(size_t(y) * alone.w + size_t(x)) * 4 + size_t(c)])));
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace tq
