// Test support: JPEG files made by the stock libjpeg, the peer the image
// tests compare our decoders with. Whole files, and the split that movie
// tags use (a tables-only stream, then an abbreviated image without them).
#pragma once

// jpeglib.h uses FILE without declaring it.
#include <cstdio>

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tq::testing {

// `rgb`: w x h pixels, three bytes each, rows top down. `forceBaseline`
// limits the quantizers to 8 bits (it only matters below quality 25).
inline std::vector<uint8_t> peerJpeg(int w, int h, const std::vector<uint8_t>& rgb, int quality = 90,
                                     bool forceBaseline = true) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, forceBaseline ? TRUE : FALSE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * size_t(w) * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// The same picture as a tables-only stream and an abbreviated image.
inline void peerJpegApart(int w, int h, const std::vector<uint8_t>& rgb, int quality, std::vector<uint8_t>& tables,
                          std::vector<uint8_t>& image) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  jpeg_write_tables(&c);
  tables.assign(out, out + size);
  std::free(out);
  out = nullptr;
  size = 0;
  jpeg_mem_dest(&c, &out, &size);
  jpeg_suppress_tables(&c, TRUE);
  jpeg_start_compress(&c, FALSE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * size_t(w) * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  image.assign(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
}

}  // namespace tq::testing
