// Kept out of the folder's unity batches (CMakeLists.txt): the library's
// headers bring macros and type names of their own.
#include "bitmap/jpegxr/library_bridge.h"

#include <algorithm>
#include <cstring>

#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/memory_stream.h"
#include "bitmap/jpegxr/pixel_formats.h"
#include "gc/fixed/system_malloc.h"

// Last: its min and max macros would break the standard headers.
#include <JXRGlue.h>
#undef min
#undef max

namespace tq {
namespace jxr {
namespace {

// ---------------------------------------------------------------------------
// Streams

// A read stream made of up to three memory streams laid end to end (the
// container prefix, the image codestream, the alpha codestream).
constexpr int kReadAheadAtEnd = 4;

// The library sees only ws and finds its way back through state.pvObj, which points at this
// object; it must therefore stay where it is once initReader has run. The starts ascend, and parts
// beyond count are not looked at.
struct SegmentedReader {
  WMPStream ws;
  JpegXrMemoryStream* parts[3] = {};
  int64_t starts[3] = {};
  int count = 0;
  int64_t position = 0;
  int64_t total = 0;
  // Counts the reads that begin at or past the end. Seeking back does not reset it, so the
  // allowance of four holds for the whole decode.
  int readsAtEnd = 0;
  // Once set it stays set, and codeOf then gives -4 whatever error the library made of the failed
  // read.
  bool overrun = false;
};

SegmentedReader* readerOf(WMPStream* s) { return static_cast<SegmentedReader*>(s->state.pvObj); }

// Nothing to close: the segments belong to the function that set up the reader and go away with
// it.
ERR readerClose(WMPStream**) { return WMP_errSuccess; }
Bool readerEos(WMPStream* s) { return readerOf(s)->position >= readerOf(s)->total; }
ERR readerWrite(WMPStream*, const void*, size_t) { return WMP_errFileIO; }
ERR readerGetPos(WMPStream* s, size_t* pos) {
  *pos = size_t(readerOf(s)->position);
  return WMP_errSuccess;
}
ERR readerSetPos(WMPStream* s, size_t pos) {
  // A position beyond the data is allowed; reading there is not.
  SegmentedReader* r = readerOf(s);
  // With 500 bytes in total, a seek to 900 lands on 500, and the next read counts as one at the
  // end.
  r->position = int64_t(std::min<size_t>(pos, size_t(r->total)));
  return WMP_errSuccess;
}
ERR readerRead(WMPStream* s, void* out, size_t n) {
  SegmentedReader* r = readerOf(s);
  auto* to = static_cast<uint8_t*>(out);
  // The library reads whole packets: the part beyond the data reads as
  // 1-bits, as the codec's own bit reader delivers them. It reads ahead at the end of a whole codestream; more reads from
  // the end than that read-ahead mean the codestream ended before the
  // library was done with it, and the read fails (the library stops).
  if (r->position >= r->total && ++r->readsAtEnd > kReadAheadAtEnd) {
    // The first four reads from the end give 0xFF bytes; the fifth comes here.
    r->overrun = true;
    return WMP_errFileIO;
  }
  // With 10 bytes left and 16 asked for, inside is 10 and the last 6 bytes become 0xFF. Such a
  // read starts within the data, so it does not count against the read-ahead. The position never
  // moves past total.
  size_t inside = size_t(std::min<int64_t>(int64_t(n), std::max<int64_t>(r->total - r->position, 0)));
  std::memset(to + inside, 0xFF, n - inside);
  n = inside;
  while (n > 0) {
    // Searching from the last segment down finds the one that holds the position, and skips an
    // empty image segment whose start equals that of the alpha. A read across a border takes
    // several turns: with a 114-byte prefix, a read at 113 gets one byte from the prefix and goes
    // on in the image.
    int i = r->count - 1;
    while (i > 0 && r->starts[i] > r->position) --i;
    JpegXrMemoryStream* part = r->parts[i];
    part->seek(r->position - r->starts[i], 0);
    size_t got = part->read(to, n);
    // Without this a segment that gives nothing would keep the loop running forever.
    if (got == 0) return WMP_errFileIO;
    to += got;
    n -= got;
    r->position += int64_t(got);
  }
  return WMP_errSuccess;
}

void initReader(SegmentedReader& r) {
  // Only the library's part is cleared; segments and counters keep their initial values until the
  // caller fills them in.
  std::memset(&r.ws, 0, sizeof(r.ws));
  r.ws.state.pvObj = &r;
  r.ws.fMem = TRUE;
  r.ws.Close = readerClose;
  r.ws.EOS = readerEos;
  r.ws.Read = readerRead;
  r.ws.Write = readerWrite;
  r.ws.SetPos = readerSetPos;
  r.ws.GetPos = readerGetPos;
}

// A write stream over a JpegXrMemoryStream with a position of its own (the
// memory stream cannot stand at its end without writing).
struct StreamWriter {
  WMPStream ws;
  JpegXrMemoryStream* out = nullptr;
  int64_t position = 0;
  // Remembers that the memory stream refused a write. The encoder then returns -6 even if the
  // library reports the failure as something else.
  bool failed = false;
};

StreamWriter* writerOf(WMPStream* s) { return static_cast<StreamWriter*>(s->state.pvObj); }

ERR writerClose(WMPStream**) { return WMP_errSuccess; }
Bool writerEos(WMPStream* s) { return writerOf(s)->position >= writerOf(s)->out->size(); }
ERR writerGetPos(WMPStream* s, size_t* pos) {
  *pos = size_t(writerOf(s)->position);
  return WMP_errSuccess;
}
ERR writerSetPos(WMPStream* s, size_t pos) {
  // Only the number moves. A gap past the end is filled when the next write calls placeWriter, so
  // a seek with no write after it leaves the stream as it was.
  writerOf(s)->position = int64_t(pos);
  return WMP_errSuccess;
}
// Moves the memory stream to the writer's position (growing it with zeros).
bool placeWriter(StreamWriter* w) {
  JpegXrMemoryStream& m = *w->out;
  if (w->position < m.size()) return m.seek(w->position, 0) == w->position;
  // At or past the end the stream is brought to the byte before the position and one byte is read
  // to step over it. With 10 bytes and position 15, the seek to 14 grows the stream to 15 bytes
  // and the read leaves it at 15, ready for the write.
  if (w->position > 0) {
    if (m.seek(w->position - 1, 0) != w->position - 1) return false;
    uint8_t byte;
    return m.read(&byte, 1) == 1;
  }
  return true;
}
ERR writerWrite(WMPStream* s, const void* data, size_t n) {
  StreamWriter* w = writerOf(s);
  // A short write counts as a failure too; the position then stays where it was.
  if (!placeWriter(w) || w->out->write(data, n) != n) {
    w->failed = true;
    return WMP_errOutOfMemory;
  }
  w->position += int64_t(n);
  return WMP_errSuccess;
}
ERR writerRead(WMPStream* s, void* data, size_t n) {
  StreamWriter* w = writerOf(s);
  // Unlike the decoder's reader this gives no filler: a range that is not wholly written fails.
  // The size is tested first, so that placeWriter cannot grow the stream on behalf of a read.
  if (w->position + int64_t(n) > w->out->size() || !placeWriter(w)) return WMP_errFileIO;
  if (w->out->read(data, n) != n) return WMP_errFileIO;
  w->position += int64_t(n);
  return WMP_errSuccess;
}

void initWriter(StreamWriter& w, JpegXrMemoryStream* out) {
  std::memset(&w.ws, 0, sizeof(w.ws));
  w.out = out;
  w.ws.state.pvObj = &w;
  w.ws.fMem = TRUE;
  w.ws.Close = writerClose;
  w.ws.EOS = writerEos;
  w.ws.Read = writerRead;
  w.ws.Write = writerWrite;
  w.ws.SetPos = writerSetPos;
  w.ws.GetPos = writerGetPos;
}

// ---------------------------------------------------------------------------
// Pixel layout of a format in the library's buffers

struct Layout {
  // 0 for one-bit formats, whose pixels are found by bit and not by byte.
  uint32_t bytesPerPixel = 0;
  uint32_t channels = 0;  // values a pixel in our buffers
  // The format table's code and not a number of bits: 0 is one bit a pixel, 1 is a byte a sample,
  // and 8, 9 and 10 are pixels packed into one word.
  int bitDepth = 0;
  // The library's buffer holds the first and third channel swapped against ours.
  bool bgr = false;
  bool rgbe = false;
};

// The gate for both directions: a false result means that the bridge cannot move this format's
// pixels, and the callers refuse it before they create a codec. The guid may already be written by
// then.
bool layoutOf(int index, PKPixelFormatGUID* guid, Layout* out) {
  if (index < 0 || index >= kJpegXrPixelFormatCount) return false;
  const JpegXrPixelFormat& f = kJpegXrPixelFormats[index];
  jpegXrPixelFormatGuid(index, reinterpret_cast<uint8_t*>(guid));
  PKPixelInfo info;
  std::memset(&info, 0, sizeof(info));
  info.pGUIDPixFmt = guid;
  if (PixelFormatLookup(&info, LOOKUP_FORWARD) != WMP_errSuccess || info.cbitUnit == 0) return false;
  // Subsampled YUV buffers do not hold whole pixels.
  if (f.colorFormat >= 1 && f.colorFormat <= 3) return false;
  out->bitDepth = f.bitDepth;
  out->rgbe = f.colorFormat == 8;
  out->channels = out->rgbe ? 4 : f.samples;
  out->bgr = (info.grBit & PK_pixfmtBGR) != 0;
  out->bytesPerPixel = info.cbitUnit / 8;
  // The pack and unpack code knows two shapes only, exactly one bit a pixel or a whole number of
  // bytes; any other unit size would make the addresses below wrong.
  if (f.bitDepth == 0 && info.cbitUnit != 1) return false;
  if (f.bitDepth != 0 && (info.cbitUnit % 8 || out->bytesPerPixel == 0)) return false;
  return true;
}

inline uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) {
  store16(p, v);
  store16(p + 2, v >> 16);
}

// One pixel of the library's buffer (x within its row) into our values.
void unpackPixel(const Layout& l, const uint8_t* row, uint32_t x, int32_t* v) {
  const uint8_t* p = row + size_t(x) * l.bytesPerPixel;
  switch (l.bitDepth) {
    case 0:
      // The leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5.
      v[0] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      return;
    case 8: {  // 5-5-5
      uint32_t w = load16(p);
      // The packed formats return before the swap at the end, so the bgr flag has no effect on
      // them. A word of 0x7C00 gives 31, 0, 0.
      v[0] = int32_t(w >> 10 & 31), v[1] = int32_t(w >> 5 & 31), v[2] = int32_t(w & 31);
      return;
    }
    case 10: {  // 5-6-5
      uint32_t w = load16(p);
      v[0] = int32_t(w >> 11 & 31), v[1] = int32_t(w >> 5 & 63), v[2] = int32_t(w & 31);
      return;
    }
    case 9: {  // 10-10-10
      uint32_t w = load32(p);
      v[0] = int32_t(w >> 20 & 1023), v[1] = int32_t(w >> 10 & 1023), v[2] = int32_t(w & 1023);
      return;
    }
    default: break;
  }
  if (l.rgbe) {
    // The four bytes pass through as they are, the shared exponent included; nothing is scaled
    // here.
    for (int c = 0; c < 4; ++c) v[c] = p[c];
    return;
  }
  for (uint32_t c = 0; c < l.channels; ++c) {
    switch (l.bitDepth) {
      case 1: v[c] = p[c]; break;
      case 2: case 4: v[c] = int32_t(load16(p + 2 * c)); break;
      // The one 16-bit case that is sign-extended: 0xFFFF becomes -1 here and 65535 in the case
      // above.
      case 3: v[c] = int16_t(load16(p + 2 * c)); break;
      default: v[c] = int32_t(load32(p + 4 * c)); break;
    }
  }
  if (l.bgr && l.channels >= 3) std::swap(v[0], v[2]);
}

// The inverse of unpackPixel. It works on a copy of the values because the channel swap must not
// reach the caller's macroblock.
void packPixel(const Layout& l, uint8_t* row, uint32_t x, const int32_t* src) {
  uint8_t* p = row + size_t(x) * l.bytesPerPixel;
  int32_t v[16];
  std::memcpy(v, src, sizeof(int32_t) * std::min<uint32_t>(l.channels, 16));
  switch (l.bitDepth) {
    case 0: {
      uint8_t bit = uint8_t(0x80 >> (x & 7));
      // Changes the one bit and keeps the other seven, which belong to neighbouring pixels.
      row[x >> 3] = uint8_t(v[0] & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      return;
    }
    // Each value is masked to its field, so one out of range cannot spill into the next channel:
    // 33 is stored as 1.
    case 8: store16(p, uint32_t(v[0] & 31) << 10 | uint32_t(v[1] & 31) << 5 | uint32_t(v[2] & 31)); return;
    case 10: store16(p, uint32_t(v[0] & 31) << 11 | uint32_t(v[1] & 63) << 5 | uint32_t(v[2] & 31)); return;
    case 9: store32(p, uint32_t(v[0] & 1023) << 20 | uint32_t(v[1] & 1023) << 10 | uint32_t(v[2] & 1023)); return;
    default: break;
  }
  if (l.rgbe) {
    for (int c = 0; c < 4; ++c) p[c] = uint8_t(v[c]);
    return;
  }
  if (l.bgr && l.channels >= 3) std::swap(v[0], v[2]);
  for (uint32_t c = 0; c < l.channels; ++c) {
    switch (l.bitDepth) {
      // Keeps the low bits and does not clamp: 256 is stored as 0, so values must be in range
      // before they come here.
      case 1: p[c] = uint8_t(v[c]); break;
      case 2: case 3: case 4: store16(p + 2 * c, uint32_t(v[c])); break;
      default: store32(p + 4 * c, uint32_t(v[c])); break;
    }
  }
}

// Formats of one byte a sample: a run of pixels moved without the general
// per-pixel switch.
bool byteSamples(const Layout& l) { return l.bitDepth == 1 && !l.rgbe && l.channels >= 1 && l.channels <= 4; }

// The step may be larger than the channel count, as for three channels in four bytes; the extra
// byte is skipped. The swap reads from the source again, so it needs no temporary.
template <uint32_t kChannels, bool kBgr>
void unpackRun(const uint8_t* from, uint32_t step, int32_t* to, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, from += step, to += kChannels) {
    for (uint32_t c = 0; c < kChannels; ++c) to[c] = from[c];
    if constexpr (kBgr) to[0] = from[2], to[2] = from[0];
  }
}

void unpackBytes(const Layout& l, const uint8_t* from, int32_t* to, uint32_t n) {
  uint32_t step = l.bytesPerPixel;
  // Channel count and order form one key: three channels in BGR order give 7. With one or two
  // channels the order makes no difference, as in unpackPixel. The default relies on byteSamples
  // having limited the channels to 1 to 4.
  switch (l.channels * 2 + (l.bgr ? 1 : 0)) {
    case 2: case 3: unpackRun<1, false>(from, step, to, n); break;
    case 4: case 5: unpackRun<2, false>(from, step, to, n); break;
    case 6: unpackRun<3, false>(from, step, to, n); break;
    case 7: unpackRun<3, true>(from, step, to, n); break;
    case 8: unpackRun<4, false>(from, step, to, n); break;
    default: unpackRun<4, true>(from, step, to, n); break;
  }
}

template <uint32_t kChannels>
void packRun(const int32_t* from, uint8_t* to, uint32_t step, bool bgr, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, from += kChannels, to += step) {
    for (uint32_t c = 0; c < kChannels; ++c) to[c] = uint8_t(from[c]);
    if constexpr (kChannels >= 3) {
      // Where the step is larger than the channel count, the spare byte is not written and keeps
      // what the buffer held.
      if (bgr) to[0] = uint8_t(from[2]), to[2] = uint8_t(from[0]);
    }
  }
}

void packBytes(const Layout& l, const int32_t* from, uint8_t* to, uint32_t n) {
  switch (l.channels) {
    case 1: packRun<1>(from, to, l.bytesPerPixel, false, n); break;
    case 2: packRun<2>(from, to, l.bytesPerPixel, false, n); break;
    case 3: packRun<3>(from, to, l.bytesPerPixel, l.bgr, n); break;
    default: packRun<4>(from, to, l.bytesPerPixel, l.bgr, n); break;
  }
}

}  // namespace

// 0 means that the bridge does not support the format, so a caller can use this as a test before
// packing.
uint32_t libraryPixelBits(int pixelFormat) {
  PKPixelFormatGUID guid;
  Layout layout;
  if (!layoutOf(pixelFormat, &guid, &layout)) return 0;
  return layout.bitDepth == 0 ? 1 : layout.bytesPerPixel * 8;
}

// Looks up the layout on every call and leaves the row untouched for an unsupported format. For
// one-bit formats x picks the bit within the row.
void packLibraryPixel(int pixelFormat, const int32_t* values, uint32_t x, uint8_t* row) {
  PKPixelFormatGUID guid;
  Layout layout;
  if (layoutOf(pixelFormat, &guid, &layout)) packPixel(layout, row, x, values);
}

namespace {

// For failures only: success without an overrun would also come out as -5. The overrun is tested
// first because the library may turn a failed read into any error of its own.
int32_t codeOf(ERR err, bool overrun) {
  if (overrun) return -4;
  if (err == WMP_errOutOfMemory) return -6;
  return -5;
}

// The one-image container the library reads: header, one IFD, the GUID;
// the codestreams follow it at `prefixSize` (alpha right after the image).
constexpr uint32_t kMaxPrefix = 8 + 2 + 12 * 7 + 4 + 16;

// Returns where the codestreams start, which is also the prefix's size: 90 bytes without alpha (5
// entries) and 114 with it (7 entries). The offsets written here must match the segment starts
// that decodeWithLibrary sets up.
uint32_t makePrefix(uint8_t* out, int format, uint32_t width, uint32_t height, uint64_t imageLength,
                    uint64_t alphaLength) {
  uint32_t n = alphaLength ? 7 : 5;
  uint32_t guidAt = 8 + 2 + 12 * n + 4, dataAt = guidAt + 16;
  uint8_t* p = out;
  p[0] = 'I', p[1] = 'I', p[2] = 0xBC, p[3] = 0x01;
  store32(p + 4, 8);
  p += 8;
  store16(p, uint16_t(n));
  p += 2;
  // One 12-byte directory entry. A value of up to four bytes stands in the entry itself; the
  // 16-byte GUID does not fit, so its entry holds an offset.
  auto entry = [&p](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    store16(p, tag);
    store16(p + 2, type);
    store32(p + 4, count);
    store32(p + 8, value);
    p += 12;
  };
  entry(JpegXrContainer::kTagPixelFormat, 1, 16, guidAt);
  entry(JpegXrContainer::kTagWidth, 4, 1, width);
  entry(JpegXrContainer::kTagHeight, 4, 1, height);
  entry(JpegXrContainer::kTagImageOffset, 4, 1, dataAt);
  entry(JpegXrContainer::kTagImageByteCount, 4, 1, uint32_t(imageLength));
  if (alphaLength) {
    entry(JpegXrContainer::kTagAlphaOffset, 4, 1, uint32_t(dataAt + imageLength));
    entry(JpegXrContainer::kTagAlphaByteCount, 4, 1, uint32_t(alphaLength));
  }
  // A next-directory offset of 0 ends the chain, so the library finds a single image.
  store32(p, 0);
  p += 4;
  jpegXrPixelFormatGuid(format, p);
  return dataAt;
}

// Buffers of the bridge from the may-fail allocator, freed on every path.
struct Block {
  void* p = nullptr;
  ~Block() { systemFree(p); }
  // To be called once per Block: a second call would lose the first buffer.
  bool get(size_t bytes) {
    p = systemMallocRetry(bytes, kSystemZero | kSystemMayFail);
    return p != nullptr;
  }
};

struct DecoderHandle {
  PKImageDecode* d = nullptr;
  ~DecoderHandle() {
    if (d) PKImageDecode_Release(&d);
  }
};

struct EncoderHandle {
  PKImageEncode* e = nullptr;
  ~EncoderHandle() {
    if (e) e->Release(&e);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Decoding

int32_t decodeWithLibrary(const LibraryDecodeRequest& q) {
  PKPixelFormatGUID guid;
  Layout layout;
  if (!layoutOf(q.pixelFormat, &guid, &layout)) return -5;
  // The prefix stores offsets and lengths in 32 bits, so prefix, image and alpha together must
  // stay below 4 GiB. The image is tested first, which keeps the subtraction in the second test
  // from wrapping.
  if (q.imageLength > 0xFFFFFFFFu - kMaxPrefix || q.alphaLength > 0xFFFFFFFFu - kMaxPrefix - q.imageLength)
    return -5;

  uint8_t prefix[kMaxPrefix];
  uint32_t prefixSize = makePrefix(prefix, q.pixelFormat, q.width, q.height, q.imageLength, q.alphaLength);
  JpegXrMemoryStream prefixStream(prefix, prefixSize);
  JpegXrMemoryStream imageStream(q.image, q.imageLength);
  JpegXrMemoryStream alphaStream(q.alpha, q.alphaLength);
  SegmentedReader reader;
  initReader(reader);
  reader.parts[0] = &prefixStream;
  reader.parts[1] = &imageStream;
  reader.starts[1] = prefixSize;
  reader.count = 2;
  // The prefix and the total go by alphaLength alone, so a null alpha must come with a length of
  // 0.
  if (q.alpha && q.alphaLength) {
    reader.parts[2] = &alphaStream;
    reader.starts[2] = int64_t(prefixSize + q.imageLength);
    reader.count = 3;
  }
  reader.total = int64_t(prefixSize + q.imageLength + q.alphaLength);

  // Declared after the reader and its segments, so it is released before the streams it points to
  // are gone.
  DecoderHandle dec;
  ERR err = PKImageDecode_Create_WMP(&dec.d);
  if (err != WMP_errSuccess) return codeOf(err, false);
  err = dec.d->Initialize(dec.d, &reader.ws);
  if (err != WMP_errSuccess) return codeOf(err, reader.overrun);
  // Keeps the library from closing a stream that lives in this function.
  dec.d->fStreamOwner = FALSE;
  // Image and alpha (an interleaved alpha plane is skipped otherwise).
  if (kJpegXrPixelFormats[q.pixelFormat].alpha) dec.d->WMP.wmiSCP.uAlphaMode = 2;
  // The band buffer and all copy bounds come from the requested size; a decoder that found another
  // size would not match them.
  if (dec.d->uWidth != q.width || dec.d->uHeight != q.height) return -5;

  // Region: image rows of the macroblock rows asked for.
  auto imageRow = [&q](uint64_t paddedRow) -> uint32_t {
    // With a top margin of 4 and a height of 40, padded rows 0, 16 and 48 map to image rows 0, 12
    // and 40.
    return uint32_t(std::clamp<int64_t>(int64_t(paddedRow) - q.marginTop, 0, q.height));
  };
  uint32_t top = imageRow(uint64_t(q.firstRow) * 16), bottom = imageRow(uint64_t(q.endRow) * 16);
  // A request that covers all image rows leaves the library's own region alone.
  if (top > 0 || bottom < q.height) {
    dec.d->WMP.wmiI.cROILeftX = 0;
    dec.d->WMP.wmiI.cROIWidth = q.width;
    dec.d->WMP.wmiI.cROITopY = top;
    dec.d->WMP.wmiI.cROIHeight = bottom - top;
  }

  uint64_t stride = layout.bitDepth == 0 ? (uint64_t(q.width) + 7) / 8 : uint64_t(q.width) * layout.bytesPerPixel;
  // Lines are rounded up to four bytes: 17 pixels of 3 bytes take 51 and get 52.
  stride = (stride + 3) & ~uint64_t(3);
  Block band, macroblock;
  if (!band.get(size_t(stride * 16)) || !macroblock.get(sizeof(int32_t) * 256 * layout.channels)) return -6;
  auto* bandBytes = static_cast<uint8_t*>(band.p);
  auto* mb = static_cast<int32_t*>(macroblock.p);
  uint32_t columns = q.paddedWidth / 16;
  int32_t px[16];
  bool fast = byteSamples(layout);

  for (uint32_t r = q.firstRow; r < q.endRow; ++r) {
    uint32_t y0 = imageRow(uint64_t(r) * 16), y1 = imageRow(uint64_t(r) * 16 + 16);
    // A macroblock row that lies wholly in the padding has no image lines: nothing is decoded for
    // it, and its macroblocks go out as zeros.
    if (y1 > y0) {
      // With a region the rectangle is relative to its top.
      PKRect rect = {0, int32_t(y0 - top), int32_t(q.width), int32_t(y1 - y0)};
      err = dec.d->Copy(dec.d, &rect, bandBytes, uint32_t(stride));
      // The overrun is tested even when Copy reports success, so a band made up from filler is not
      // delivered.
      if (err != WMP_errSuccess || reader.overrun) return codeOf(err, reader.overrun);
    }
    for (uint32_t c = 0; c < columns; ++c) {
      // Image columns [x0, x1) and rows [j0, j1) of this macroblock.
      int64_t left = int64_t(c) * 16 - q.marginLeft, topRow = int64_t(r) * 16 - q.marginTop;
      // With a left margin of 4, column 0 has left = -4 and its pixels are 4 to 15. With no margin
      // and a width of 20, column 1 has left = 16 and its pixels are 0 to 3.
      uint32_t i0 = uint32_t(std::clamp<int64_t>(-left, 0, 16)), i1 = uint32_t(std::clamp<int64_t>(q.width - left, 0, 16));
      uint32_t j0 = uint32_t(std::clamp<int64_t>(y0 - topRow, 0, 16)), j1 = uint32_t(std::clamp<int64_t>(y1 - topRow, 0, 16));
      // The buffer is reused, so a macroblock with padding is cleared first; otherwise the padding
      // would show pixels of the one before it.
      if (i0 != 0 || i1 != 16 || j0 != 0 || j1 != 16) std::memset(mb, 0, sizeof(int32_t) * 256 * layout.channels);
      for (uint32_t j = j0; j < j1; ++j) {
        const uint8_t* row = bandBytes + size_t(topRow + j - y0) * stride;
        int32_t* out = mb + size_t(j) * 16 * layout.channels;
        if (fast && !q.planar) {
          unpackBytes(layout, row + size_t(left + i0) * layout.bytesPerPixel, out + i0 * layout.channels, i1 - i0);
          continue;
        }
        for (uint32_t i = i0; i < i1; ++i) {
          uint32_t k = j * 16 + i;
          uint32_t x = uint32_t(left + i);
          if (!q.planar) {
            unpackPixel(layout, row, x, mb + size_t(k) * layout.channels);
          } else {
            unpackPixel(layout, row, x, px);
            for (uint32_t ch = 0; ch < layout.channels; ++ch) mb[ch * 256 + k] = px[ch];
          }
        }
      }
      // The buffer is overwritten for the next macroblock, so the receiver must copy what it
      // keeps. If a later row fails, the macroblocks already delivered are not taken back.
      q.deliver(q.context, c, r, mb);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Encoding

int32_t encodeWithLibrary(const LibraryEncodeRequest& q, JpegXrMemoryStream& out, uint64_t* imageBytes,
                          JpegXrMemoryStream* alphaOut) {
  PKPixelFormatGUID guid;
  Layout layout;
  if (!layoutOf(q.pixelFormat, &guid, &layout)) return -5;
  // A format with alpha is coded with an interleaved alpha plane or with a
  // planar alpha codestream the caller takes; never with the alpha dropped.
  const bool planarAlpha = kJpegXrPixelFormats[q.pixelFormat].alpha && !q.interleavedAlpha;
  // alphaOut must be given exactly when the alpha is planar; a missing or a needless one is
  // refused.
  if (planarAlpha != (alphaOut != nullptr)) return -5;
  // The tile sizes below go into arrays of MAX_TILES entries in the library's parameters.
  if (q.tileColumns < 1 || q.tileColumns > MAX_TILES || q.tileRows < 1 || q.tileRows > MAX_TILES) return -5;

  CWMIStrCodecParam p;
  std::memset(&p, 0, sizeof(p));
  p.cfColorFormat = COLORFORMAT(q.internalFormat);
  p.olOverlap = OVERLAP(q.overlap);
  p.bfBitstreamFormat = q.frequencyOrder ? FREQUENCY : SPATIAL;
  p.sbSubband = SUBBAND(q.bands);
  p.uiTrimFlexBits = uint8_t(q.trimFlexbits);
  p.bUseHardTileBoundaries = q.hardTiling ? TRUE : FALSE;
  p.bProgressiveMode = q.frequencyOrder ? TRUE : FALSE;
  p.uAlphaMode = kJpegXrPixelFormats[q.pixelFormat].alpha ? (q.interleavedAlpha ? 3 : 2) : 0;
  p.bdBitDepth = BD_LONG;
  // The library counts the boundaries between tiles, so one tile is 0.
  p.cNumOfSliceMinus1V = q.tileColumns - 1;
  p.cNumOfSliceMinus1H = q.tileRows - 1;
  // Without a list of widths the entries stay at the zeros from the memset.
  for (uint32_t i = 0; i < q.tileColumns && q.columnWidths; ++i) p.uiTileX[i] = q.columnWidths[i];
  for (uint32_t i = 0; i < q.tileRows && q.rowHeights; ++i) p.uiTileY[i] = q.rowHeights[i];
  // The first index of qp is the channel, the second the band: DC, lowpass, highpass.
  p.uiDefaultQPIndex = q.qp[0][0];
  p.uiDefaultQPIndexYLP = q.qp[0][1];
  p.uiDefaultQPIndexYHP = q.qp[0][2];
  p.uiDefaultQPIndexU = q.qp[1][0];
  p.uiDefaultQPIndexULP = q.qp[1][1];
  p.uiDefaultQPIndexUHP = q.qp[1][2];
  p.uiDefaultQPIndexV = q.qp[2][0];
  p.uiDefaultQPIndexVLP = q.qp[2][1];
  p.uiDefaultQPIndexVHP = q.qp[2][2];
  p.uiDefaultQPIndexAlpha = q.alphaQp;

  JpegXrMemoryStream file;  // the library's container
  StreamWriter writer;
  initWriter(writer, &file);
  // Scratch space for the library while it codes a planar alpha; the finished alpha is read from
  // file and not from here.
  JpegXrMemoryStream alphaTemp;
  StreamWriter alphaWriter;
  initWriter(alphaWriter, &alphaTemp);

  uint64_t stride = layout.bitDepth == 0 ? (uint64_t(q.width) + 7) / 8 : uint64_t(q.width) * layout.bytesPerPixel;
  stride = (stride + 3) & ~uint64_t(3);
  Block band, macroblock;
  if (!band.get(size_t(stride * 16)) || !macroblock.get(sizeof(int32_t) * 256 * layout.channels)) return -6;
  auto* bandBytes = static_cast<uint8_t*>(band.p);
  auto* mb = static_cast<int32_t*>(macroblock.p);

  EncoderHandle enc;
  ERR err = PKImageEncode_Create_WMP(&enc.e);
  if (err != WMP_errSuccess) return codeOf(err, false);
  err = enc.e->Initialize(enc.e, &writer.ws, &p, sizeof(p));
  if (err == WMP_errSuccess) err = enc.e->SetPixelFormat(enc.e, guid);
  if (err == WMP_errSuccess) err = enc.e->SetSize(enc.e, int32_t(q.width), int32_t(q.height));
  // The resolution goes into the container only, and the container is dropped at the end, so the
  // value does not reach the caller.
  if (err == WMP_errSuccess) err = enc.e->SetResolution(enc.e, 96.0f, 96.0f);
  if (err == WMP_errSuccess) err = enc.e->WritePixelsBandedBegin(enc.e, &alphaWriter.ws);
  // The setup calls form a chain in which the first error skips the rest. A failed write counts as
  // out of memory before the library's own code is looked at.
  if (err != WMP_errSuccess) return writer.failed ? -6 : codeOf(err, false);

  uint32_t columns = q.paddedWidth / 16, rows = q.paddedHeight / 16;
  bool fast = byteSamples(layout);
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t y0 = r * 16;
    // Macroblock rows wholly below the image are neither fetched nor coded.
    if (y0 >= q.height) break;
    uint32_t lines = std::min<uint32_t>(16, q.height - y0);
    for (uint32_t c = 0; c < columns; ++c) {
      q.fetch(q.context, c, r, mb);
      // A width of 20 gives 16 pixels in column 0, 4 in column 1 and 0 in any further one; the
      // inner min keeps the unsigned subtraction from wrapping.
      uint32_t n = std::min<uint32_t>(16, q.width - std::min(q.width, c * 16));
      for (uint32_t j = 0; j < lines; ++j) {
        uint8_t* row = bandBytes + size_t(j) * stride;
        const int32_t* in = mb + size_t(j) * 16 * layout.channels;
        if (fast) {
          packBytes(layout, in, row + size_t(c) * 16 * layout.bytesPerPixel, n);
          continue;
        }
        for (uint32_t i = 0; i < n; ++i) packPixel(layout, row, c * 16 + i, in + size_t(i) * layout.channels);
      }
    }
    // The library takes a band that is not a multiple of 16 lines only as the last one: a height
    // of 40 goes in as 16, 16 and 8.
    bool last = y0 + lines >= q.height;
    err = enc.e->WritePixelsBanded(enc.e, lines, bandBytes, uint32_t(stride), last ? TRUE : FALSE);
    if (err != WMP_errSuccess) return writer.failed ? -6 : codeOf(err, false);
  }
  err = enc.e->WritePixelsBandedEnd(enc.e);
  if (err != WMP_errSuccess) return writer.failed || alphaWriter.failed ? -6 : codeOf(err, false);
  // Catches a failed write that the library did not pass on as an error.
  if (writer.failed || file.failed()) return -6;

  // The codestream out of the library's container.
  JpegXrContainer parsed;
  if (parsed.parse(file.data(), size_t(file.size())) != 0 || parsed.imageCount() < 1) return -5;
  uint64_t at = parsed.imageOffset(0), count = parsed.imageByteCount(0);
  // The library's offsets are checked against the real size before any byte is copied; the sum is
  // in 64 bits and cannot wrap.
  if (parsed.error() || at + count > uint64_t(file.size())) return -5;
  if (out.write(file.data() + at, size_t(count)) != count) return -6;
  *imageBytes = count;
  if (planarAlpha) {
    // The library writes the file's size as the planar alpha byte count:
    // its alpha codestream is what lies between its offset and the end.
    uint64_t alphaAt = parsed.alphaOffset(0), alphaCount = parsed.alphaByteCount(0);
    // The alpha must start after the image's codestream and inside the file. By now the image is
    // already in out, so a failure from here on leaves it there.
    if (parsed.error() || alphaAt < at + count || alphaAt >= uint64_t(file.size())) return -5;
    // In a file of 1000 bytes with the alpha at 900, a stated count of 1000 is cut to 100.
    alphaCount = std::min<uint64_t>(alphaCount, uint64_t(file.size()) - alphaAt);
    if (alphaCount == 0) return -5;
    if (alphaOut->write(file.data() + alphaAt, size_t(alphaCount)) != alphaCount) return -6;
  }
  return 0;
}

}  // namespace jxr
}  // namespace tq
