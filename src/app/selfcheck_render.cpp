// Self-check of the pixel floor and the software rasterizer: a colour
// transform, the premultiply round trip and a bilinear sample; then a star
// and a translucent square painted, anti-aliased, into a 32-bit buffer. When
// TQ_SELFCHECK_PNG names a path, the frame is also written there as a PNG,
// which is the headless way to look at what the renderer drew.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/selfcheck.h"
#include "surface/image/bitmap_image.h"
#include "surface/image/premultiply.h"
#include "render/pixels/color_transform.h"
#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"

namespace tq::selfcheck {
namespace {

constexpr int kFrameSize = 64;
constexpr int kFactor = 4;  // sub-pixels per pixel along each axis
constexpr uint32_t kBackground = 0xFFF0E8D0u;
constexpr uint32_t kStarColor = 0xFF2040A0u;

// A closed polygon (pixel coordinates) as a linked edge list of one fill.
std::vector<RasterEdge> polygon(const std::vector<std::pair<double, double>>& points, FillSource* fill,
                                uint8_t rule) {
  std::vector<RasterEdge> edges;
  auto sub = [](double v) { return int32_t(std::lround(v * kFactor)); };
  for (size_t i = 0; i < points.size(); ++i) {
    auto [ax, ay] = points[i];
    auto [bx, by] = points[(i + 1) % points.size()];
    RasterEdge e;
    e.setLine(sub(ax), sub(ay), sub(bx), sub(by));
    if (e.y1 == e.y2) continue;  // horizontal edges cross no scan line
    e.rule = rule;
    e.fill0 = fill;
    edges.push_back(e);
  }
  for (size_t i = 0; i + 1 < edges.size(); ++i) edges[i].next = &edges[i + 1];
  return edges;
}

// The buffer's premultiplied words as straight RGBA rows.
bool writePng(const char* path, const MemoryPixelBuffer& frame) {
  std::vector<uint8_t> rgba(size_t(frame.width()) * frame.height() * 4);
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      uint32_t v = unpremultiplyColor(frame.pixel32(x, y));
      uint8_t* p = &rgba[(size_t(y) * frame.width() + x) * 4];
      p[0] = uint8_t(v >> 16);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v);
      p[3] = uint8_t(v >> 24);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(frame.width());
  image.height = uint32_t(frame.height());
  image.format = PNG_FORMAT_RGBA;
  bool ok = png_image_write_to_file(&image, path, 0, rgba.data(), 0, nullptr) != 0;
  if (!ok) std::printf("  PNG: %s\n", image.message);
  png_image_free(&image);
  return ok;
}

}  // namespace

void pixelFloor() {
  section("pixels");
  ColorTransformRecord half;
  half.alphaMultiplier = 128;
  half.redOffset = 300;  // saturates instead of wrapping
  half.blueMultiplier = -256;
  half.classify();
  uint32_t transformed = applyColorTransform(half, 0xFF204080u);
  std::printf("  0xFF204080 through the transform: 0x%08X\n", transformed);
  check(half.kind == ColorTransformRecord::kBoth && transformed == 0x7FFF4000u,
        "a colour transform halves alpha, saturates red and clamps a negative blue");

  // Straight -> premultiplied -> straight loses at most one step per channel
  // for alphas of one half and above.
  int worst = 0;
  for (uint32_t alpha : {0x80u, 0xC0u, 0xFFu}) {
    for (uint32_t straight : {0x00FF8040u, 0x00123456u, 0x00FEDCBAu, 0x00010203u}) {
      uint32_t premultiplied = (multiplyColorChannels(0xFF000000u | straight, alpha) & 0x00FFFFFFu) | alpha << 24;
      uint32_t back = unpremultiplyColor(premultiplied);
      for (int shift = 0; shift < 32; shift += 8) {
        worst = std::max(worst, std::abs(int((back >> shift) & 0xFF) - int(((alpha << 24 | straight) >> shift) & 0xFF)));
      }
    }
  }
  std::printf("  premultiply round trip: largest channel error %d\n", worst);
  check(worst <= 1, "premultiplied colours come back to within one step");

  // Black, blue / green, red: the centre is an even quarter of each, the
  // middle of the top row half black, half blue.
  BitmapImage image;
  image.create(BitmapImage::kArgb32, 2, 2, nullptr, false, false);
  const uint32_t corners[4] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
  for (int i = 0; i < 4; ++i) {
    std::memcpy(image.bits() + (i / 2) * image.rowBytes() + 4 * (i % 2), &corners[i], 4);
  }
  image.lockBits(false);
  SampleSteps unit;
  ExpandedPixel centre = image.sample(0x8000, 0x8000, unit);
  ExpandedPixel top = image.sample(0x8000, 0, unit);
  image.unlockBits();
  std::printf("  bilinear centre (%d, %d, %d, %d), top middle (%d, %d, %d, %d) as r, g, b, a\n", centre.red,
              centre.green, centre.blue, centre.alpha, top.red, top.green, top.blue, top.alpha);
  check(centre == ExpandedPixel{63, 63, 63, 255} && top.blue == 127 && top.red == 0 && top.alpha == 255,
        "bilinear samples weigh the four neighbours");
}

void softwareRaster() {
  section("software rasterizer");
  TestRasterHost host;
  MemoryPixelBuffer frame(&host, kFrameSize, kFrameSize, PixelBuffer::k32BitAlpha);
  Rasterizer r(&host);
  r.attach(&frame, nullptr, kFactor);
  r.setQualityFlags(1);
  r.reset();
  r.addBackground(kBackground & 0xFF, (kBackground >> 8) & 0xFF, (kBackground >> 16) & 0xFF, false, nullptr,
                  0);

  // A five-pointed star drawn in one stroke: the non-zero rule fills its
  // pentagon too.
  FillSource star;
  star.setSolid(nullptr, (kStarColor >> 16) & 0xFF, (kStarColor >> 8) & 0xFF, kStarColor & 0xFF, 0xFF);
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 5; ++i) {
    double a = -M_PI / 2 + i * 4 * M_PI / 5;
    points.push_back({32 + 28 * std::cos(a), 34 + 28 * std::sin(a)});
  }
  std::vector<RasterEdge> starEdges = polygon(points, &star, kRuleNonZero);
  star.prepare(&r);
  bool added = r.addShape(starEdges.data(), &star, nullptr, nullptr);

  // Half-transparent red over the top-left corner, above the star.
  FillSource square;
  square.setSolid(nullptr, 0xFF, 0, 0, 0x80);
  std::vector<RasterEdge> squareEdges = polygon({{2, 2}, {18, 2}, {18, 18}, {2, 18}}, &square, kRuleEvenOdd);
  square.prepare(&r);
  added = r.addShape(squareEdges.data(), &square, nullptr, nullptr) && added;
  r.flush();
  check(added, "a star and a square were added as edge lists");

  struct Probe {
    int x, y;
    uint32_t want;
    const char* where;
  } probes[] = {
      {32, 34, kStarColor, "the centre (inside the pentagon)"},
      {32, 10, kStarColor, "the top point"},
      {60, 60, kBackground, "a corner outside every shape"},
      {32, 60, kBackground, "between the two lower points"},
      // Source plus destination times (256 - alpha) / 256, per channel.
      {10, 10, 0xFFF87468u, "the square (half red over the background)"},
  };
  for (const Probe& p : probes) {
    uint32_t got = frame.pixel32(p.x, p.y);
    char line[128];
    std::snprintf(line, sizeof line, "(%d, %d) %s: 0x%08X", p.x, p.y, p.where, got);
    check(got == p.want, line);
  }
  // Along the top point's left edge some pixel is only partly covered.
  bool blended = false;
  for (int x = 20; x < 32 && !blended; ++x) {
    uint32_t v = frame.pixel32(x, 20);
    blended = v != kBackground && v != kStarColor && (v >> 24) == 0xFF;
  }
  check(blended, "edges are anti-aliased");
  check(host.aborts == 0, "the pass finished without an abort");

  if (const char* path = std::getenv("TQ_SELFCHECK_PNG")) {
    check(writePng(path, frame), "the frame was written as PNG");
    std::printf("  frame written to %s\n", path);
  }
}

}  // namespace tq::selfcheck
