// Image files nobody here wrote (the system's own PNG, GIF and JPEG files)
// decoded by our whole-file decode beside libpng, giflib and libjpeg; and
// the same pictures encoded by our PNG writer and read back by libpng and
// by Python's zlib (inflate and unfilter in Python). Files that are absent
// are skipped.
#include "bitmap/codecs/image_file_decode.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/png_encoder.h"
#include "surface/image/bitmap_image.h"
#include "bitmap/codecs/encode_test_support.h"

namespace tq {
namespace image_file_decode_test {

const char* const kSystemImages[] = {
    "/usr/share/pixmaps/debian-logo.png",
    "/usr/share/doc/libsamplerate0-dev/SRC.png",
    "/usr/share/doc/python3-pip/html/topics/deps.png",
    "/usr/share/doc/libxslt1-dev/html/processing.gif",
    "/usr/share/doc/libxslt1-dev/html/node.gif",
    "/usr/share/doc/nodejs/thin-white-stripe.jpg",
    "/usr/share/doc/nodejs/full-white-stripe.jpg",
};

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The peers' decodes as straight RGBA.
bool pngPeer(const std::vector<uint8_t>& file, int* w, int* h, std::vector<uint8_t>* rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  *w = int(image.width);
  *h = int(image.height);
  rgba->assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr);
  png_image_free(&image);
  return ok;
}

struct GifBytes {
  const std::vector<uint8_t>* data;
  size_t at;
};
int gifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<GifBytes*>(gif->UserData);
  const size_t k = std::min(size_t(n), s->data->size() - s->at);
  std::memcpy(out, s->data->data() + s->at, k);
  s->at += k;
  return int(k);
}

bool gifPeer(const std::vector<uint8_t>& file, int* w, int* h, std::vector<uint8_t>* rgba) {
  GifBytes s{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&s, gifRead, &error);
  if (!gif) return false;
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    DGifCloseFile(gif, &error);
    return false;
  }
  *w = gif->SWidth;
  *h = gif->SHeight;
  rgba->assign(size_t(*w) * size_t(*h) * 4, 0);
  const SavedImage& first = gif->SavedImages[0];
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &gcb);
  const ColorMapObject* map = first.ImageDesc.ColorMap ? first.ImageDesc.ColorMap : gif->SColorMap;
  const GifImageDesc& d = first.ImageDesc;
  for (int y = 0; y < d.Height; ++y)
    for (int x = 0; x < d.Width; ++x) {
      const int px = d.Left + x, py = d.Top + y;
      if (px >= *w || py >= *h) continue;
      const int index = first.RasterBits[y * d.Width + x];
      if (index == gcb.TransparentColor || !map || index >= map->ColorCount) continue;
      uint8_t* o = &(*rgba)[size_t(py * *w + px) * 4];
      o[0] = map->Colors[index].Red;
      o[1] = map->Colors[index].Green;
      o[2] = map->Colors[index].Blue;
      o[3] = 255;
    }
  DGifCloseFile(gif, &error);
  return true;
}

bool jpegPeer(const std::vector<uint8_t>& file, int* w, int* h, std::vector<uint8_t>* rgba) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *w = int(d.output_width);
  *h = int(d.output_height);
  std::vector<uint8_t> row(size_t(*w) * 3);
  rgba->assign(size_t(*w) * size_t(*h) * 4, 255);
  while (d.output_scanline < d.output_height) {
    const size_t y = d.output_scanline;
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (int x = 0; x < *w; ++x) std::memcpy(&(*rgba)[(y * size_t(*w) + size_t(x)) * 4], &row[size_t(x) * 3], 3);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// Ours as premultiplied words, every format expanded.
bool ours(const std::vector<uint8_t>& file, ImageFileKind kind, int* w, int* h, std::vector<uint32_t>* px) {
  FixedImageDecodeHost host(8192, 8192, 13);
  BitmapImage image;
  bool fatal = false;
  if (!decodeImageFile(kind, file.data(), file.size(), &image, &host, false, &fatal)) return false;
  *w = image.width();
  *h = image.height();
  px->assign(size_t(*w) * size_t(*h), 0);
  for (int y = 0; y < *h; ++y) {
    const uint8_t* row = image.bits() + int64_t(y) * image.rowBytes();
    for (int x = 0; x < *w; ++x) {
      uint32_t v;
      if (image.format() == BitmapImage::kIndexed8) {
        const ColorTable* t = image.colorTable();
        v = row[x] < t->count ? t->entries[row[x]] : 0;
      } else {
        std::memcpy(&v, row + 4 * x, 4);
      }
      (*px)[size_t(y * *w + x)] = v;
    }
  }
  return true;
}

TEST(ImageFileDecode, SystemImagesDecodeAsThePeersPremultiplied) {
  int checked = 0;
  for (const char* path : kSystemImages) {
    const std::vector<uint8_t> file = readFile(path);
    if (file.empty()) continue;
    const ImageFileKind kind = imageFileKind(file.data(), file.size());
    ASSERT_NE(kind, ImageFileKind::kNone) << path;
    int w = 0, h = 0, pw = 0, ph = 0;
    std::vector<uint32_t> mine;
    std::vector<uint8_t> peer;
    ASSERT_TRUE(ours(file, kind, &w, &h, &mine)) << path;
    const bool peerOk = kind == ImageFileKind::kPng ? pngPeer(file, &pw, &ph, &peer)
                        : kind == ImageFileKind::kGif ? gifPeer(file, &pw, &ph, &peer)
                                                      : jpegPeer(file, &pw, &ph, &peer);
    ASSERT_TRUE(peerOk) << path;
    ASSERT_EQ(w, pw) << path;
    ASSERT_EQ(h, ph) << path;
    // The decoders premultiply by c * a >> 8 (PNG) or have alpha 0 or 255.
    // JPEG: the same library, one unit for its upsampling choice.
    const int tolerance = kind == ImageFileKind::kJpeg ? 1 : 0;
    int worst = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      const uint8_t* p = &peer[i * 4];
      const uint32_t a = p[3];
      const uint32_t want[4] = {a, p[0] * a >> 8, p[1] * a >> 8, p[2] * a >> 8};
      const uint32_t got[4] = {mine[i] >> 24, (mine[i] >> 16) & 255, (mine[i] >> 8) & 255, mine[i] & 255};
      for (int k = 0; k < 4; ++k) {
        const uint32_t expect = a == 255 ? (k == 0 ? 255 : p[k - 1]) : want[k];
        worst = std::max(worst, std::abs(int(got[k]) - int(expect)));
      }
    }
    EXPECT_LE(worst, tolerance) << path;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no system images on this machine";
}

// Python inflates the IDAT data with its zlib, undoes each row's filter and
// writes the rows; the result must be the straight pixels we wrote.
const char kPythonUnfilter[] = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
at, idat, ihdr = 8, b'', None
while at < len(data):
    n, = struct.unpack('>I', data[at:at + 4]); kind = data[at + 4:at + 8]
    body = data[at + 8:at + 8 + n]
    if zlib.crc32(kind + body) != struct.unpack('>I', data[at + 8 + n:at + 12 + n])[0]: sys.exit(3)
    if kind == b'IHDR': ihdr = body
    if kind == b'IDAT': idat += body
    at += 12 + n
w, h, depth, ctype = struct.unpack('>IIBB', ihdr[:10])
bpp = 4 if ctype == 6 else 3
raw = zlib.decompress(idat)
out, prev, stride = bytearray(), bytearray(w * bpp), w * bpp
for y in range(h):
    f = raw[y * (stride + 1)]; line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0; b = prev[i]; c = prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))) & 255
    out += line; prev = line
open(sys.argv[2], 'wb').write(bytes([bpp]) + out)
)PY";

TEST(ImageFileDecode, SystemImagesThroughOurPngWriterReadBackByLibpngAndPython) {
  int checked = 0;
  // A folder of its own: two build trees' runs of this test may overlap.
  std::string pattern = ::testing::TempDir() + "/tq_png_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  const std::string script = dir + "/tq_png_unfilter.py", png = dir + "/tq_png_out.png", raw = dir + "/tq_png_rows.bin";
  std::ofstream(script) << kPythonUnfilter;
  const bool havePython = std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0;
  for (const char* path : kSystemImages) {
    const std::vector<uint8_t> file = readFile(path);
    if (file.empty()) continue;
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(ours(file, imageFileKind(file.data(), file.size()), &w, &h, &px)) << path;
    testing::MemorySink sink;
    EncodeSource s{reinterpret_cast<const uint8_t*>(px.data()), int64_t(w) * 4, w, h, true};
    ASSERT_TRUE(encodePng(s, &sink, false)) << path;
    // The straight pixels we meant to write.
    std::vector<uint8_t> want(px.size() * 4);
    bool anyTranslucent = false;
    for (size_t i = 0; i < px.size(); ++i) {
      const uint32_t p = px[i], a = p >> 24;
      anyTranslucent |= a != 255;
      for (int k = 0; k < 3; ++k) {
        const uint32_t c = (p >> (16 - 8 * k)) & 255;
        want[i * 4 + size_t(k)] = uint8_t(a == 0 || a == 255 ? c : std::min<uint32_t>(255, c * 256 / a));
      }
      want[i * 4 + 3] = uint8_t(a);
    }
    int pw = 0, ph = 0;
    std::vector<uint8_t> back;
    ASSERT_TRUE(pngPeer(sink.data, &pw, &ph, &back)) << path;
    EXPECT_EQ(back, want) << path;
    // Python unfilters a byte at a time: the smaller pictures only.
    if (havePython && px.size() <= 60000) {
      { std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(sink.data.data()), std::streamsize(sink.data.size())); }
      ASSERT_EQ(std::system(("python3 " + script + " " + png + " " + raw).c_str()), 0) << path;
      const std::vector<uint8_t> rows = readFile(raw.c_str());
      ASSERT_FALSE(rows.empty());
      const int bpp = rows[0];
      EXPECT_EQ(bpp, anyTranslucent ? 4 : 3) << path;
      bool same = rows.size() == 1 + px.size() * size_t(bpp);
      for (size_t i = 0; same && i < px.size(); ++i)
        same = std::memcmp(&rows[1 + i * size_t(bpp)], &want[i * 4], size_t(bpp)) == 0;
      EXPECT_TRUE(same) << path;
    }
    ++checked;
  }
  std::remove(script.c_str());
  std::remove(png.c_str());
  std::remove(raw.c_str());
  rmdir(dir.c_str());
  if (checked == 0) GTEST_SKIP() << "no system images on this machine";
}

// libjpeg's own view of a cut file: it warns of the premature end (its
// source makes up the missing end-of-image marker) instead of failing.
bool jpegPeerWarnsOfTheEnd(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.emit_message = [](j_common_ptr c, int level) {
    if (level < 0) ++c->err->num_warnings;
  };
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  std::vector<uint8_t> row(size_t(d.output_width) * size_t(d.output_components));
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  const bool warned = err.num_warnings > 0;
  jpeg_destroy_decompress(&d);
  return warned;
}

// Whole files nobody here wrote are complete (with bytes after their end
// too, a progressive JPEG and one with restart markers from jpegtran);
// each cut inside its picture is not, and the peers agree it is damaged:
// libpng and giflib refuse it, libjpeg warns of its premature end.
TEST(ImageFileDecode, CutFilesAreToldFromWholeOnesAsThePeersTellThem) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const char* path : kSystemImages) files.push_back({path, readFile(path)});
  files.push_back({"progressive", readFile("/usr/share/doc/imagemagick-6-common/html/images/wizard.jpg")});
  const std::string restarts = "/tmp/tq-image-complete-" + std::to_string(getpid()) + ".jpg";
  if (std::system(("jpegtran -restart 1 /usr/share/doc/nodejs/full-white-stripe.jpg > " + restarts + " 2>/dev/null")
                      .c_str()) == 0)
    files.push_back({"restart markers", readFile(restarts.c_str())});
  std::remove(restarts.c_str());
  int checked = 0;
  for (const auto& [name, file] : files) {
    if (file.size() < 64) continue;
    SCOPED_TRACE(name);
    const ImageFileKind kind = imageFileKind(file.data(), file.size());
    ASSERT_NE(kind, ImageFileKind::kNone);
    std::string why;
    EXPECT_TRUE(imageFileComplete(kind, file.data(), file.size(), &why)) << why;
    std::vector<uint8_t> trailing = file;
    trailing.insert(trailing.end(), {0, 1, 2, 3});
    EXPECT_TRUE(imageFileComplete(kind, trailing.data(), trailing.size(), &why)) << why;
    // Where each kind's picture is not yet whole: before a PNG's end chunk
    // (more image data could follow), inside a JPEG's end marker, before a
    // GIF image's last sub-block ends (its trailer, cut, is not needed).
    std::vector<size_t> cuts = {20, file.size() / 4, file.size() / 2};
    if (kind == ImageFileKind::kPng) cuts.push_back(file.size() - 12);
    if (kind == ImageFileKind::kJpeg) cuts.insert(cuts.end(), {file.size() - 2, file.size() - 1});
    if (kind == ImageFileKind::kGif) {
      cuts.push_back(file.size() - 2);
      EXPECT_TRUE(imageFileComplete(kind, file.data(), file.size() - 1, &why)) << why;
    }
    for (size_t n : cuts) {
      SCOPED_TRACE(n);
      const std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
      why.clear();
      EXPECT_FALSE(imageFileComplete(kind, cut.data(), cut.size(), &why));
      EXPECT_FALSE(why.empty());
      int w = 0, h = 0;
      std::vector<uint8_t> rgba;
      // libpng inflates: a file cut just after its last IDAT chunk ends
      // its stream, which the chunk walk cannot see (stricter there).
      if (kind == ImageFileKind::kPng) {
        if (n != file.size() - 12) {
          EXPECT_FALSE(pngPeer(cut, &w, &h, &rgba));
        }
      } else if (kind == ImageFileKind::kGif) {
        EXPECT_FALSE(gifPeer(cut, &w, &h, &rgba));
      } else if (n > file.size() / 4) {
        EXPECT_TRUE(jpegPeerWarnsOfTheEnd(cut));
      }
    }
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no system images on this machine";
  // Made-up damage: a chunk length past the end, a segment length below 2,
  // a GIF of no image.
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0x7F, 0xFF, 0xFF, 0xFF, 'I', 'H', 'D', 'R', 0, 0, 0, 0};
  EXPECT_FALSE(imageFileComplete(ImageFileKind::kPng, png, sizeof png, nullptr));
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9};
  EXPECT_FALSE(imageFileComplete(ImageFileKind::kJpeg, jpeg, sizeof jpeg, nullptr));
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  EXPECT_FALSE(imageFileComplete(ImageFileKind::kGif, gif, sizeof gif, nullptr));
}

}  // namespace image_file_decode_test
}  // namespace tq
