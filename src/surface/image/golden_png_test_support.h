// Golden images for tests: pixel buffers written to and compared with PNG
// files (8-bit RGBA, libpng). TQ_UPDATE_GOLDENS=1 writes the files instead
// of comparing (look at every rewritten image before committing it). Test
// programs that include this link libpng.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "surface/image/pixel_buffer.h"

namespace tq {

struct GoldenImage {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

// libpng reports errors by a jump to its own handler; nothing of ours lies
// between the jump and its target, so no destructor is skipped.
inline bool writeGoldenPng(const std::string& path, const GoldenImage& img) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, uint32_t(img.w), uint32_t(img.h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.h; ++y) png_write_row(png, img.rgba.data() + size_t(y) * img.w * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

inline bool readGoldenPng(const std::string& path, GoldenImage& img) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  img.w = int(png_get_image_width(png, info));
  img.h = int(png_get_image_height(png, info));
  bool ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGBA && png_get_bit_depth(png, info) == 8;
  if (ok) {
    img.rgba.resize(size_t(img.w) * img.h * 4);
    for (int y = 0; y < img.h; ++y) png_read_row(png, img.rgba.data() + size_t(y) * img.w * 4, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return ok;
}

// A 32-bit buffer's words as (R, G, B, A) bytes, premultiplied as stored;
// opaque formats get alpha 255. Any buffer with pixel32(x, y) will do.
template <class Buffer>
GoldenImage goldenFromBuffer32(const Buffer& b) {
  GoldenImage img;
  img.w = b.width();
  img.h = b.height();
  img.rgba.resize(size_t(img.w) * img.h * 4);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * img.w + x) * 4];
      uint32_t v = b.pixel32(x, y);
      p[0] = uint8_t(v >> 16);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v);
      p[3] = b.format() == PixelBuffer::k32BitAlpha ? uint8_t(v >> 24) : 255;
    }
  return img;
}

// Compares the image with dir/name.png byte for byte (or writes it).
inline void checkGoldenImage(const std::string& dir, const std::string& name, const GoldenImage& got) {
  std::string path = dir + "/" + name + ".png";
  const char* update = std::getenv("TQ_UPDATE_GOLDENS");
  if (update && *update == '1') {
    ASSERT_TRUE(writeGoldenPng(path, got)) << path;
    return;
  }
  GoldenImage want;
  ASSERT_TRUE(readGoldenPng(path, want)) << "missing golden " << path << " (TQ_UPDATE_GOLDENS=1 writes it)";
  ASSERT_EQ(want.w, got.w) << name;
  ASSERT_EQ(want.h, got.h) << name;
  size_t differing = 0;
  for (size_t i = 0; i < got.rgba.size(); ++i) differing += got.rgba[i] != want.rgba[i];
  EXPECT_EQ(differing, 0u) << name << ": " << differing << " bytes differ";
}

}  // namespace tq
