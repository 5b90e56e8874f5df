// jxrtool: JPEG XR files through the codec.
//   jxrtool info in.jxr                   container and codestream headers
//   jxrtool decode in.jxr out.png|out.pnm  image 0 to pixels (8-bit grey and
//                                          RGB formats; PNG also with alpha)
//   jxrtool decode in.jxr out.tif          image 0 in its own pixel format
//                                          (every format the codec decodes),
//                                          laid out as the library's tools
//                                          write it
//   jxrtool encode in.png|in.pnm out.jxr [settings]
//   jxrtool convert in.png out.pnm         PNG to binary PNM (alpha dropped)
// Encoder settings: -q qp (0 lossless, default), -d internal colour format
// (0 Y, 1 4:2:0, 2 4:2:2, 3 4:4:4; default 3 or 0 for grey), -l overlap
// (0-2, default 1), -f (frequency order), -t columns rows (uniform tiles),
// -H (hard tiles), -s bands (0 all, 1 no flexbits, 2 no highpass, 3 DC
// only), -F trimmed flexbits (0-15), -a (keep the alpha channel as an
// interleaved alpha plane), -A (keep it as a planar alpha codestream). An
// input with an alpha channel needs -a or -A: its alpha is never dropped.
// Exit status 0, 1 on a refused or damaged file, 2 on a usage error.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/library_bridge.h"
#include "bitmap/jpegxr/pixel_formats.h"

namespace {

using tq::JpegXrCodec;
using tq::JpegXrContainer;

// Converts between JPEG XR files and PNG, PNM or TIFF pictures, and prints JPEG XR headers. The
// commands meet in Pixels, which holds interleaved samples row by row: a reader or the codec's
// collect callback fills it, and a writer or the fetch callback empties it. The codec works in
// blocks of 16 x 16 pixels, so both callbacks translate between blocks and rows and deal with
// blocks that overhang the picture. Container loads and bounds-checks an input before info or
// decode hands its streams to a codec. Commands return the process's exit status.
struct Pixels {
  uint32_t width = 0, height = 0, channels = 0;  // 1 grey, 3 RGB, 4 RGBA
  std::vector<int32_t> samples;
};

// Fails only when the file cannot be opened; an empty file succeeds with an empty vector.
bool readFile(const char* path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

// Uses libpng's simplified API: the first call fills in image.format from the file, then the
// format wanted is written over it and the second call converts to that, 8 bits a sample.
bool readPng(const char* path, Pixels& p, bool keepAlpha, bool* hasAlpha = nullptr) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  // Has to be taken here, before image.format is replaced by the requested format.
  if (hasAlpha) *hasAlpha = image.format & PNG_FORMAT_FLAG_ALPHA;
  // Grey with alpha does not count as grey: it is read as RGBA when alpha is kept, and as RGB
  // otherwise.
  bool grey = !(image.format & PNG_FORMAT_FLAG_COLOR) && !(image.format & PNG_FORMAT_FLAG_ALPHA);
  bool alpha = keepAlpha && (image.format & PNG_FORMAT_FLAG_ALPHA);
  image.format = grey ? PNG_FORMAT_GRAY : alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  p.width = image.width, p.height = image.height, p.channels = grey ? 1 : alpha ? 4 : 3;
  // PNG_IMAGE_SIZE works from image.format, so the buffer can be sized only after the format is
  // chosen.
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  // A transparent background composes onto white.
  png_color white = {255, 255, 255};
  if (!png_image_finish_read(&image, alpha ? nullptr : &white, bytes.data(), 0, nullptr)) return false;
  p.samples.assign(bytes.begin(), bytes.end());
  return true;
}

// Takes binary grey (P5) and RGB (P6) with a maximum of 255. A header with # comments fails the
// sscanf and is refused.
bool readPnm(const std::vector<uint8_t>& b, Pixels& p) {
  unsigned w = 0, h = 0, maxval = 0;
  int consumed = 0;
  char kind = 0;
  // sscanf needs a terminated string and the file bytes have no terminator, so the first 64 bytes
  // are copied into one.
  std::string head(b.begin(), b.begin() + long(std::min<size_t>(b.size(), 64)));
  if (std::sscanf(head.c_str(), "P%c %u %u %u%n", &kind, &w, &h, &maxval, &consumed) != 4) return false;
  if ((kind != '5' && kind != '6') || maxval != 255) return false;
  p.width = w, p.height = h, p.channels = kind == '6' ? 3 : 1;
  // One whitespace byte separates the header from the samples. For "P6 2 1 255" and a newline,
  // consumed is 10, start is 11 and n is 6, so the file needs 17 bytes.
  size_t start = size_t(consumed) + 1, n = size_t(w) * h * p.channels;
  if (w == 0 || h == 0 || b.size() < start + n) return false;
  p.samples.assign(b.begin() + long(start), b.begin() + long(start + n));
  return true;
}

// The ending .pnm selects PNM, which takes 1 or 3 channels; every other name is written as PNG.
bool writeImage(const char* path, const Pixels& p) {
  std::vector<uint8_t> bytes(p.samples.size());
  // Samples are 32-bit and may lie outside a byte, so they are clamped first: 300 becomes 255 and
  // -5 becomes 0, where a bare cast would wrap.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::min(std::max(p.samples[i], 0), 255));
  size_t len = std::strlen(path);
  if (len > 4 && std::strcmp(path + len - 4, ".pnm") == 0) {
    if (p.channels != 1 && p.channels != 3) return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fprintf(f, "P%c\n%u %u\n255\n", p.channels == 1 ? '5' : '6', p.width, p.height);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a failed write.
    // Its result counts because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width, image.height = p.height;
  image.format = p.channels == 1 ? PNG_FORMAT_GRAY : p.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path, 0, bytes.data(), 0, nullptr) != 0;
}

// Image 0's values in the library's layout of its pixel format, as a TIFF
// with the tags the library's decoder tool writes for it.
bool writeTiff(const char* path, int format, const Pixels& p) {
  // format indexes the table unchecked; decode has compared it with the table's size before.
  const tq::JpegXrPixelFormat& f = tq::kJpegXrPixelFormats[format];
  const uint32_t pixelBits = tq::jxr::libraryPixelBits(format);
  if (pixelBits == 0) return false;
  // The same rule as for p.channels in decode, where color format 8 has four channels whatever the
  // table's sample count says.
  const uint32_t samples = f.colorFormat == 8 ? 4 : f.samples;
  // Rows are rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
  const size_t rowBytes = (size_t(p.width) * pixelBits + 7) / 8;
  std::vector<uint8_t> data(rowBytes * p.height);
  // The byte formats stored blue first are written red first, as the
  // library's tool writes TIFF files.
  const bool bgr = format == 1 || format == 11 || format == 17;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      uint8_t* at = &data[y * rowBytes];
      // The packer gets the start of the row and x, not the pixel's own address, since pixels
      // narrower than a byte share one.
      tq::jxr::packLibraryPixel(format, &p.samples[(size_t(y) * p.width + x) * p.channels], x, at);
      // Swaps the first and third byte of the pixel: with 32 bits a pixel and x = 3, bytes 12 and
      // 14.
      if (bgr) std::swap(at[size_t(x) * pixelBits / 8], at[size_t(x) * pixelBits / 8 + 2]);
    }
  std::vector<uint16_t> bits(samples), kinds(samples);
  for (uint32_t i = 0; i < samples; ++i) {
    switch (f.bitDepth) {
      case 0: bits[i] = 1; break;
      case 1: bits[i] = 8; break;
      case 8: bits[i] = 5; break;
      // The 16-bit layout with unequal fields: the middle sample has 6 bits, its neighbours 5.
      case 10: bits[i] = i == 1 ? 6 : 5; break;
      case 9: bits[i] = 10; break;
      case 6: case 7: bits[i] = 32; break;
      default: bits[i] = 16; break;
    }
    // TIFF SampleFormat values: 1 unsigned integer, 2 signed integer, 3 floating point.
    kinds[i] = f.bitDepth == 3 || f.bitDepth == 6 ? 2 : f.bitDepth == 4 || f.bitDepth == 7 ? 3 : 1;
  }
  const bool cmyk = f.colorFormat == 4 || f.colorFormat == 5;
  const uint16_t photometric = f.colorFormat == 0 ? 1 : cmyk ? 5 : 2;
  const bool premultiplied = format == 17 || format == 18 || format == 19;
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  std::vector<Entry> entries;
  std::vector<uint8_t> extra;  // out-of-line values, after the directory
  // The entry count must be known before any entry is made, because out-of-line values are
  // addressed from the directory's end. The 13 are the unconditional entries below; whoever adds
  // one has to raise this number, or the size check further down refuses every file.
  const uint32_t n = 13 + (cmyk ? 1 : 0) + (f.alpha ? 1 : 0);
  // Header 8, entry count 2, 12 bytes an entry and 4 for the next-directory offset: 170 with 13
  // entries.
  const uint32_t extraAt = 8 + 2 + 12 * n + 4;
  // Adds an entry of 16-bit values. One or two fit in the entry's own value field, the first in
  // the low half; more go to extra and the field holds their file offset. For three RGB samples,
  // bits lies at 170 and kinds at 176.
  auto shorts = [&](uint16_t tag, const std::vector<uint16_t>& v) {
    if (v.size() <= 2) {
      entries.push_back({tag, 3, uint32_t(v.size()), uint32_t(v[0]) | (v.size() > 1 ? uint32_t(v[1]) << 16 : 0)});
      return;
    }
    entries.push_back({tag, 3, uint32_t(v.size()), extraAt + uint32_t(extra.size())});
    for (uint16_t s : v) extra.push_back(uint8_t(s)), extra.push_back(uint8_t(s >> 8));
  };
  // TIFF wants directory entries in ascending tag order, so a new tag has to go in at its numeric
  // place.
  entries.push_back({256, 4, 1, p.width});
  entries.push_back({257, 4, 1, p.height});
  shorts(258, bits);
  entries.push_back({259, 3, 1, 1});
  entries.push_back({262, 3, 1, photometric});
  const size_t stripAt = entries.size();
  // The strip offset depends on the final size of extra, so it is 0 here and filled in once all
  // entries exist.
  entries.push_back({273, 4, 1, 0});
  entries.push_back({274, 3, 1, 1});
  entries.push_back({277, 3, 1, samples});
  entries.push_back({278, 4, 1, p.height});
  entries.push_back({279, 4, 1, uint32_t(data.size())});
  entries.push_back({284, 3, 1, 1});
  entries.push_back({296, 3, 1, 1});
  if (cmyk) entries.push_back({332, 3, 1, 1});
  // ExtraSamples: 1 is alpha already multiplied into the colours, 2 is independent alpha.
  if (f.alpha) entries.push_back({338, 3, 1, premultiplied ? 1u : 2u});
  shorts(339, kinds);
  if (entries.size() != n) return false;
  // Padding extra to a multiple of 16 must match the resize below, or the offset would miss the
  // pixels. With 12 bytes of extra after 170, the strip starts at 186.
  entries[stripAt].value = extraAt + uint32_t((extra.size() + 15) & ~size_t(15));
  extra.resize((extra.size() + 15) & ~size_t(15));
  // Little-endian TIFF: the byte order mark II, the number 42, and the directory at offset 8.
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&out](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  auto put32 = [&put16](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(uint32_t(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag), put16(e.type), put32(e.count), put32(e.value);
  }
  // No further directory follows.
  put32(0);
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), data.begin(), data.end());
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && ok;
}

bool endsWith(const char* text, const char* tail) {
  size_t a = std::strlen(text), b = std::strlen(tail);
  return a >= b && std::strcmp(text + a - b, tail) == 0;
}

const char* errorText(int32_t e) {
  switch (e) {
    case -1: return "structure not as expected";
    case -2: return "bad signature";
    case -4: return "read past the end of the data";
    case -5: return "invalid or unsupported";
    case -6: return "out of memory";
    default: return "failed";
  }
}

// An input file with its parsed container. The file's bytes stay here because info and decode pass
// codecs pointers into them.
struct Container {
  std::vector<uint8_t> file;
  JpegXrContainer c;
  bool load(const char* path) {
    if (!readFile(path, file)) {
      std::fprintf(stderr, "jxrtool: cannot read %s\n", path);
      return false;
    }
    if (c.parse(file.data(), file.size()) != 0 || c.imageCount() < 1) {
      // Parsing can succeed with no image in the file; error() is then 0 and -5 is reported in its
      // place.
      std::fprintf(stderr, "jxrtool: container: %s\n", errorText(c.error() ? c.error() : -5));
      return false;
    }
    // Summed in 64 bits: an offset near 4 GiB plus a byte count would wrap in 32 bits and pass the
    // bounds check.
    uint64_t end = uint64_t(c.imageOffset(0)) + c.imageByteCount(0);
    if (c.error() || end > file.size() || c.alphaOffset(0) >= file.size()) {
      std::fprintf(stderr, "jxrtool: container: image data outside the file\n");
      return false;
    }
    // The reference encoder writes the file's size as the planar alpha
    // byte count: the alpha codestream ends at the end of the file at most.
    alphaBytes = c.alphaOffset(0) ? std::min<uint64_t>(c.alphaByteCount(0), file.size() - c.alphaOffset(0)) : 0;
    return true;
  }
  uint64_t alphaBytes = 0;
};

// The container's fields are printed before the codestream is read, so a damaged codestream still
// shows them, though the exit status is 1.
int info(const char* path) {
  Container k;
  if (!k.load(path)) return 1;
  int format = k.c.pixelFormat(0);
  std::printf("images %d\npixel format %d\nwidth %u\nheight %u\nimage offset %u\nimage bytes %u\n",
              k.c.imageCount(), format, k.c.imageWidth(0), k.c.imageHeight(0), k.c.imageOffset(0),
              k.c.imageByteCount(0));
  if (k.c.alphaOffset(0))
    std::printf("alpha offset %u\nalpha bytes %llu\n", k.c.alphaOffset(0), (unsigned long long)k.alphaBytes);
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  int32_t r = codec->readHeaders(k.file.data() + k.c.imageOffset(0), k.c.imageByteCount(0), false);
  if (r == 0) {
    std::printf("padded %u x %u\ninternal colour format %u\nchannels %u\nbit depth %u\n", codec->paddedWidth(),
                codec->paddedHeight(), codec->internalColorFormat(), codec->channelCount(),
                codec->outputBitDepth());
    std::printf("overlap %u\nfrequency order %d\nbands present %u\nalpha plane %d\ntiles %u x %u\n",
                codec->overlapMode(), codec->frequencyMode() ? 1 : 0, codec->bandsPresent(),
                codec->hasAlphaPlane() ? 1 : 0, codec->tileColumns(), codec->tileRows());
    std::printf("profile %u\nlevel %u\nindex entries %u\n", codec->profile(), codec->level(),
                codec->indexEntryCount());
  }
  JpegXrCodec::destroy(codec);
  if (r != 0) {
    std::fprintf(stderr, "jxrtool: codestream header: %s\n", errorText(r));
    return 1;
  }
  return 0;
}

// Set by decode before the codec runs and read in collect, whose user data pointer is already
// taken by the Pixels.
bool planarDelivery = false;  // CMYK direct: 256 values of each channel in turn

// Copies one decoded 16 x 16 block into the picture. Nothing is resized here, so samples must
// already have its full size.
void collect(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* p = static_cast<Pixels*>(codec->userData());
  for (int32_t j = 0; j < 16; ++j)
    for (int32_t i = 0; i < 16; ++i) {
      int64_t x = int64_t(column) * 16 + i, y = int64_t(row) * 16 + j;
      // Blocks at the right and bottom edges overhang: with a width of 20, column 1 covers x 16 to
      // 31 and only 16 to 19 are kept.
      if (x >= p->width || y >= p->height) continue;
      int32_t* to = &p->samples[(size_t(y) * p->width + size_t(x)) * p->channels];
      if (planarDelivery) {
        // Pixel i = 3, j = 1 is number 19 in its block; its channel 2 is at 2 * 256 + 19 = 531
        // here, but at 19 * channels + 2 in the interleaved layout below.
        for (uint32_t c = 0; c < p->channels; ++c) to[c] = buffer[c * 256 + uint32_t(j * 16 + i)];
        continue;
      }
      std::memcpy(to, buffer + (j * 16 + i) * p->channels, sizeof(int32_t) * p->channels);
    }
}

// Why the codec refuses a stream before decoding it, when the reason is
// one of the library's own limits (its decoder tool fails on the same
// streams): appended to the decode error.
const char* refusalReason(Container& k, int format) {
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  // The codec that failed is already destroyed, so the headers are read again with a new one. If
  // even they fail, the decode error stands alone.
  int32_t r = codec->readHeaders(k.file.data() + k.c.imageOffset(0), k.c.imageByteCount(0), false);
  const uint32_t internal = codec->internalColorFormat();
  JpegXrCodec::destroy(codec);
  if (r != 0) return "";
  const tq::JpegXrPixelFormat& f = tq::kJpegXrPixelFormats[format];
  if (internal == 0 && f.colorFormat == 7 && (f.bitDepth == 8 || f.bitDepth == 9 || f.bitDepth == 10))
    return " (a Y-only image in a packed 5-5-5, 5-6-5 or 10-bit RGB format: the library cannot write it, its "
           "decoder stops asserting that the output is RGB)";
  // Compares the internal colour format with the one the file declares. Internal 3 (4:4:4) can
  // give color format 7, 8 or 3; with color format 5 it does not fit, and the second message is
  // returned.
  const bool fits = internal == 0   ? f.colorFormat == 0 || f.colorFormat == 7 || f.colorFormat == 8
                    : internal <= 3 ? f.colorFormat == 7 || f.colorFormat == 8 || f.colorFormat == internal
                    : internal == 4 ? f.colorFormat == 4 || f.colorFormat == 5
                                    : f.colorFormat == internal;
  if (!fits)
    return " (the image's planes cannot give its pixel format's channels, say CMYK out of YUV: the library "
           "refuses such streams too)";
  return "";
}

// Refuses whatever it can from the container's header before it allocates samples or decodes. The
// output file is opened only after decoding has succeeded, so a damaged input leaves an existing
// output as it was.
int decode(const char* in, const char* out) {
  Container k;
  if (!k.load(in)) return 1;
  int format = k.c.pixelFormat(0);
  if (format >= tq::kJpegXrPixelFormatCount) {
    std::fprintf(stderr, "jxrtool: pixel format unknown\n");
    return 1;
  }
  const tq::JpegXrPixelFormat& f = tq::kJpegXrPixelFormats[format];
  const bool tiff = endsWith(out, ".tif") || endsWith(out, ".tiff");
  // PNG and PNM need 8-bit samples in grey or RGB order, and PNM has no place for a fourth sample.
  // Other formats have to go to TIFF.
  bool picture = f.bitDepth == 1 && (f.colorFormat == 0 || f.colorFormat == 7) && (f.samples != 4 || !endsWith(out, ".pnm"));
  if (!tiff && !picture) {
    std::fprintf(stderr, "jxrtool: pixel format %d has no 8-bit grey or RGB picture (a .tif output holds it)\n", format);
    return 1;
  }
  if (tiff && tq::jxr::libraryPixelBits(format) == 0) {
    std::fprintf(stderr, "jxrtool: pixel format %d (subsampled YUV) has no whole pixels\n", format);
    return 1;
  }
  Pixels p;
  // channels is also the stride collect uses inside the codec's blocks, so it has to agree with
  // what the codec delivers for this format.
  p.width = k.c.imageWidth(0), p.height = k.c.imageHeight(0), p.channels = f.colorFormat == 8 ? 4 : f.samples;
  planarDelivery = f.colorFormat == 5;
  // The pixel limit is the codec's: checked from the header before this.
  if (uint64_t(p.width) * p.height > uint64_t(4096) * 4096) {
    std::fprintf(stderr, "jxrtool: image too large\n");
    return 1;
  }
  // Starts at zero, so a block that is never delivered stays 0.
  p.samples.assign(size_t(p.width) * p.height * p.channels, 0);
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  codec->setUserData(&p)->setOutputCallback(collect);
  codec->setExpectedImage(format, p.width, p.height, k.c.alphaOffset(0) != 0, false);
  // Passes the byte count load has cut to the file's end, not the one the container states.
  if (k.c.alphaOffset(0)) codec->setAlphaCodestream(k.file.data() + k.c.alphaOffset(0), size_t(k.alphaBytes));
  int32_t r = codec->decode(k.file.data() + k.c.imageOffset(0), k.c.imageByteCount(0), false);
  JpegXrCodec::destroy(codec);
  if (r != 0) {
    std::fprintf(stderr, "jxrtool: decode: %s%s\n", errorText(r), refusalReason(k, format));
    return 1;
  }
  if (!(tiff ? writeTiff(out, format, p) : writeImage(out, p))) {
    std::fprintf(stderr, "jxrtool: cannot write %s\n", out);
    return 1;
  }
  return 0;
}

// The reverse of collect: fills one block for the encoder from the interleaved samples.
void fetch(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  const auto* p = static_cast<const Pixels*>(codec->userData());
  for (int32_t j = 0; j < 16; ++j)
    for (int32_t i = 0; i < 16; ++i) {
      // Past the edge the last column or row is repeated: with a width of 20, x 20 to 31 read
      // column 19. Width and height must be at least 1, or the subtraction would wrap.
      uint32_t x = std::min<uint32_t>(uint32_t(column) * 16 + uint32_t(i), p->width - 1);
      uint32_t y = std::min<uint32_t>(uint32_t(row) * 16 + uint32_t(j), p->height - 1);
      std::memcpy(buffer + (j * 16 + i) * p->channels, &p->samples[(size_t(y) * p->width + x) * p->channels],
                  sizeof(int32_t) * p->channels);
    }
}

// Returns the usage status, so callers can end with return usage().
int usage() {
  std::fprintf(stderr,
               "usage: jxrtool info in.jxr | decode in.jxr out.png|out.pnm | convert in.png out.pnm |\n"
               "       encode in.png|in.pnm out.jxr [-q qp] [-d format] [-l overlap] [-f] [-t cols rows] [-H]\n"
               "                                    [-s bands] [-F trim] [-a | -A]\n"
               "decode writes .png/.pnm (8-bit grey and RGB formats) or .tif (every format, its own samples);\n"
               "an input with alpha needs -a (interleaved alpha plane) or -A (planar alpha codestream)\n");
  return 2;
}

// Accepts a decimal number only if it fills the whole text and lies in low to high: "12x" and ""
// are refused. strtol saturates on overflow, so huge numbers fail the range test. On false, out is
// unchanged.
bool number(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!text[0] || *end || v < low || v > high) return false;
  *out = int(v);
  return true;
}

int encode(int argc, char** argv) {
  const char* in = argv[2];
  const char* out = argv[3];
  // -1 marks an internal format that was not given; it is chosen below, once the input's channels
  // are known.
  int qp = 0, internal = -1, overlap = 1, frequency = 0, columns = 1, rows = 1, hard = 0, bands = 0, trim = 0;
  bool alpha = false, planar = false;
  for (int i = 4; i < argc; ++i) {
    std::string o = argv[i];
    bool more = i + 1 < argc;
    if (o == "-q" && more) {
      if (!number(argv[++i], 0, 255, &qp)) return usage();
    } else if (o == "-d" && more) {
      if (!number(argv[++i], 0, 3, &internal)) return usage();
    } else if (o == "-l" && more) {
      if (!number(argv[++i], 0, 2, &overlap)) return usage();
    } else if (o == "-f") {
      frequency = 1;
    } else if (o == "-t" && i + 2 < argc) {
      // -t takes two values, so both must exist before either is read, and i then skips them
      // together.
      if (!number(argv[i + 1], 1, 4096, &columns) || !number(argv[i + 2], 1, 4096, &rows)) return usage();
      i += 2;
    } else if (o == "-H") {
      hard = 1;
    } else if (o == "-s" && more) {
      if (!number(argv[++i], 0, 3, &bands)) return usage();
    } else if (o == "-F" && more) {
      if (!number(argv[++i], 0, 15, &trim)) return usage();
    } else if (o == "-a" && !planar) {
      // -a and -A exclude each other: each refuses to follow the other, in either order. -A sets
      // both flags, as alpha is what makes readPng keep the fourth channel.
      alpha = true;
    } else if (o == "-A" && !alpha) {
      alpha = planar = true;
    } else {
      return usage();
    }
  }
  Pixels p;
  std::vector<uint8_t> bytes;
  if (!readFile(in, bytes)) {
    std::fprintf(stderr, "jxrtool: cannot read %s\n", in);
    return 1;
  }
  // The input type is decided by the PNG signature, not by the file name; the length test keeps
  // shorter files from being read past their end.
  bool png = bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
  bool inputAlpha = false;
  if (!(png ? readPng(in, p, alpha, &inputAlpha) : readPnm(bytes, p))) {
    std::fprintf(stderr, "jxrtool: %s is not a readable PNG or binary PNM\n", in);
    return 1;
  }
  // Without -a or -A, readPng has by now composed the picture onto white, so this check is what
  // keeps the alpha from vanishing silently.
  if (inputAlpha && !alpha) {
    std::fprintf(stderr,
                 "jxrtool: %s has an alpha channel: -a keeps it as an interleaved alpha plane, -A as a planar "
                 "alpha codestream\n",
                 in);
    return 1;
  }
  // The alpha options do nothing for an input without alpha: it has 1 or 3 channels and is encoded
  // as if they were not given.
  if (p.channels != 4) planar = false;
  bool grey = p.channels == 1;
  if (internal < 0) internal = grey ? 0 : 3;
  // Refuses both mismatches, colour with -d 0 and grey with -d 1 to 3.
  if (grey != (internal == 0)) {
    std::fprintf(stderr, "jxrtool: -d 0 is for grey pictures only\n");
    return 1;
  }
  int format = grey ? 48 : p.channels == 4 ? 11 : 0;  // 8bppGray, 32bppBGRA, 24bppRGB
  JpegXrContainer container;
  container.beginFile();
  container.addImage();
  container.setPixelFormat(format);
  container.setImageSize(p.width, p.height);
  // The two kinds of alpha are switched in different places: a planar one here in the container,
  // an interleaved one by setAlphaPlane on the codec. At most one is on.
  container.setSeparateAlpha(planar);
  uint8_t margins[5] = {};
  JpegXrCodec* codec = JpegXrCodec::createEncoder(p.width, p.height, margins);
  if (!codec) {
    std::fprintf(stderr, "jxrtool: cannot make an encoder\n");
    return 1;
  }
  codec->setInternalColorFormat(internal, grey ? 1 : 3)->setExternalColorFormat(grey ? 0 : 7);
  codec->setOutputBitDepth(1)->setBandsPresent(bands)->setTrimFlexbits(trim)->setOverlapMode(overlap);
  codec->setHardTiling(hard)->setFrequencyMode(frequency)->setAlphaPlane(p.channels == 4 && !planar ? 1 : 0);
  codec->setTileColumns(columns)->setTileRows(rows);
  // The codec gets pointers into these vectors, so they are declared in the function's scope and
  // outlive it. A single column or row sets none.
  std::vector<uint32_t> widths(2 * size_t(columns)), heights(2 * size_t(rows));
  if (columns > 1) codec->setTileColumnWidths(widths.data());
  if (rows > 1) codec->setTileRowHeights(heights.data());
  // Quantizer 0 selects the lossless mode instead of being passed on as a step.
  if (qp)
    codec->setUniformQuantizer(qp);
  else
    codec->setLossless();
  // The directory is written before encode, which gets the same container, and finishFile comes
  // last; the settings above must be complete by now.
  container.writeIfd();
  codec->setInputCallback(fetch)->setUserData(&p);
  int32_t r = codec->encode(&container);
  JpegXrCodec::destroy(codec);
  if (r != 0) {
    std::fprintf(stderr, "jxrtool: encode: %s\n", errorText(r));
    return 1;
  }
  container.finishFile();
  // Opened only after encoding has succeeded, so a refused input does not truncate an existing
  // file.
  FILE* f = std::fopen(out, "wb");
  size_t n = size_t(container.stream().size());
  // f is tested first, so a failed open never reaches fwrite.
  bool ok = f && container.error() == 0 && std::fwrite(container.stream().data(), 1, n, f) == n;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "jxrtool: cannot write %s\n", out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Every command needs at least one argument, and argv[1] is read next.
  if (argc < 3) return usage();
  std::string command = argv[1];
  if (command == "info" && argc == 3) return info(argv[2]);
  if (command == "decode" && argc == 4) return decode(argv[2], argv[3]);
  // encode reads argv[2] and argv[3] without a check, so the count is tested here; its options
  // start at argv[4].
  if (command == "encode" && argc >= 4) return encode(argc, argv);
  if (command == "convert" && argc == 4) {
    Pixels p;
    // Unlike encode, convert accepts an input with alpha: keepAlpha is false, so transparent parts
    // are composed onto white.
    if (!readPng(argv[2], p, false)) {
      std::fprintf(stderr, "jxrtool: %s is not a readable PNG\n", argv[2]);
      return 1;
    }
    return writeImage(argv[3], p) ? 0 : 1;
  }
  return usage();
}
