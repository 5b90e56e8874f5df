// mediainfo tracks FILE          - tracks, metadata facts and every sample
// mediainfo h263 FILE N OUTDIR   - first N pictures of a raw Sorenson H.263 stream
// mediainfo screen FILE N OUTDIR - first N frames of a raw screen video stream
// mediainfo vp6 FILE N OUTDIR    - first N frames of a raw VP6 stream
// mediainfo vp6a FILE N OUTDIR   - the same for VP6 with alpha
// Raw streams hold frames with 4-byte big-endian lengths (screen video frames
// include their one-byte header, H.263 pictures and VP6 frames do not; a VP6
// frame with alpha is the 3-byte colour length, the colour frame, the alpha
// frame).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "media/codecs/sorenson_decoder.h"
#include "media/codecs/vp6_decoder.h"
#include "media/file/byte_source.h"
#include "media/file/mp4_box_parser.h"
#include "media/video/screen_video.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Inspects media files from the command line: one command lists what the MP4 parser finds, and the
// others decode raw frame streams into numbered PNG files. Every command loads its input whole
// through readAll. The decoding commands then cut it into length-prefixed frames, feed these in
// file order to a decoder that lives across frames, and pass each decoded picture to writePng. A
// frame that is refused is reported on stderr and skipped, while a PNG that cannot be written ends
// the run with status 1.
bool readAll(const char* path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// Reads a length, takes that many bytes and repeats until fewer than four bytes are left. A length
// of zero gives an empty frame, which keeps its place in the list.
std::vector<Bytes> frames(const Bytes& file) {
  std::vector<Bytes> out;
  for (size_t p = 0; p + 4 <= file.size();) {
    // The bytes are widened before the shift; as plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    size_t n = size_t(file[p]) << 24 | size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    p += 4;
    // A length running past the end is cut to what remains: a length of 5 with 3 bytes left gives
    // a 3-byte frame.
    n = std::min(n, file.size() - p);
    out.emplace_back(file.begin() + ptrdiff_t(p), file.begin() + ptrdiff_t(p + n));
    p += n;
  }
  return out;
}

// strideWords counts pixels, not bytes, and may be larger than w when the source rows are padded;
// the output rows are packed.
bool writePng(const std::string& path, const uint32_t* argb, int w, int h, int strideWords) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = argb[size_t(y) * strideWords + x];
      uint8_t* o = &rgba[(size_t(y) * w + x) * 4];
      // Shifting the value makes this independent of the machine's byte order: 0x80FF4020 becomes
      // FF 40 20 80.
      o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = uint8_t(p >> 24);
    }
  // libpng's simplified API needs the structure zeroed and its version set before use.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(w);
  image.height = png_uint_32(h);
  image.format = PNG_FORMAT_RGBA;
  // The row stride of 0 tells libpng that the rows are packed without gaps, as rgba is. The result
  // is nonzero on success.
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// Takes the highest byte first, so 0x61766331 gives "avc1". Bytes outside printable ASCII become
// '?', so the text keeps its four characters and cannot disturb the terminal.
std::string fourCc(uint32_t c) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char ch = char(c >> shift);
    s += (ch >= 32 && ch < 127) ? ch : '?';
  }
  return s;
}

// Copies the whole file into the memory source before parsing, then prints the movie, its tracks,
// its tags and finally the samples in the order the parser hands them out.
int tracks(const char* path) {
  Bytes file;
  // The comma operator prints the message and then yields 1 as the return value; the other
  // commands use the same form.
  if (!readAll(path, &file)) return std::fprintf(stderr, "cannot read %s\n", path), 1;
  tq::PagedMemoryByteSource source;
  source.write(file.data(), file.size());
  tq::Mp4BoxParser parser;
  if (!parser.parse(&source, nullptr, int64_t(file.size()), -1)) {
    std::printf("not parsed%s\n", parser.structureInvalid() ? ": structure invalid" : "");
    return 1;
  }
  std::printf("movie: timescale %u duration %lld, moov at %lld, %lld samples\n",
              parser.movieTimescale(), (long long)parser.movieDuration(),
              (long long)parser.moovPosition(), (long long)parser.sampleCount());
  for (uint32_t i = 0; i < parser.trackCount(); ++i) {
    const tq::Mp4Track& t = parser.track(i);
    std::printf("track %u: %s%s%s%s%s timescale %u duration %lld", i, t.selected ? "selected " : "",
                t.isVideo ? "video " : "", t.isAudio ? "audio " : "", t.isText ? "text " : "",
                t.complete() ? "complete" : "incomplete", t.timescale, (long long)t.duration);
    for (const auto& d : t.descriptions) std::printf(" [%s]", fourCc(d.type).c_str());
    if (t.isVideo) std::printf(" %dx%d", t.displayWidth, t.displayHeight);
    std::printf("\n");
  }
  for (uint32_t i = 0; i < parser.tagCount(); ++i) {
    std::printf("tag %s kind %u%s%s\n", fourCc(parser.tag(i).code).c_str(), parser.tag(i).kind,
                parser.tag(i).hasText ? " " : "", parser.tag(i).text.c_str());
  }
  // One record is reused: nextSample fills it for each line and ends the loop by returning false.
  tq::Mp4SampleRecord r;
  while (parser.nextSample(&r)) {
    std::printf("sample track %u type %u time %u comp %d offset %lld size %lld sync %u\n", r.track,
                r.type, r.time, r.composition, (long long)r.offset, (long long)r.size, r.sync);
  }
  return 0;
}

// The count limits the pictures written, not those read. A picture that fails uses up no number,
// so the file names stay consecutive even when input is skipped.
int decodeH263(const char* path, int count, const std::string& dir) {
  Bytes file;
  if (!readAll(path, &file)) return std::fprintf(stderr, "cannot read %s\n", path), 1;
  auto pics = frames(file);
  // The tables are acquired before the first decoder is created and released after both are
  // destroyed; keep that nesting.
  tq::sorensonDequantTablesAcquire();
  tq::SorensonDecoder* d = nullptr;
  tq::SorensonDecoder* probe = tq::sorensonDecoderCreate(16, 16);  // reads headers only
  int written = 0;
  for (size_t i = 0; i < pics.size() && written < count; ++i) {
    int32_t type, w, h;
    const Bytes& p = pics[i];
    // The size has to be known before the decoder and the pixel buffer can be made, so the header
    // is read through the separate probe.
    if (tq::sorensonDecoderPeekHeader(probe, p.data(), p.size(), &type, &w, &h) != 0) {
      std::fprintf(stderr, "picture %zu: no picture header\n", i);
      continue;
    }
    // The decoder is kept while the size stays the same, so it can carry state from picture to
    // picture. A new size replaces it, and the state goes with the old one.
    if (!d || d->width != w || d->height != h) {
      tq::sorensonDecoderDestroy(d);
      d = tq::sorensonDecoderCreate(w, h);
    }
    std::vector<uint32_t> argb(size_t(w) * h);
    tq::RgbImageDesc target{tq::RgbImageDesc::kArgb32, w, h, 0, w * 4, reinterpret_cast<uint8_t*>(argb.data())};
    const int32_t status = tq::sorensonDecoderDecode(d, p.data(), p.size(), &target);
    if (status != 0) {
      std::fprintf(stderr, "picture %zu: status %d\n", i, status);
      // The decoder is kept after a failure, and the next picture goes to the same one.
      continue;
    }
    const std::string out = dir + "/frame" + std::to_string(written) + ".png";
    if (!writePng(out, argb.data(), w, h, w)) return std::fprintf(stderr, "cannot write %s\n", out.c_str()), 1;
    std::printf("%s: type %d %dx%d\n", out.c_str(), type, w, h);
    ++written;
  }
  tq::sorensonDecoderDestroy(d);
  tq::sorensonDecoderDestroy(probe);
  tq::sorensonDequantTablesRelease();
  return 0;
}

// A first byte with its top bit clear marks a frame that carries its own size. Other frames have
// none, so w and h live outside the loop and hold the last size read. As with H.263, only written
// frames count towards the limit and the file numbers.
int decodeVp6(const char* path, int count, const std::string& dir, bool alpha) {
  Bytes file;
  if (!readAll(path, &file)) return std::fprintf(stderr, "cannot read %s\n", path), 1;
  auto packets = frames(file);
  tq::Vp6Decoder* colour = tq::vp6DecoderCreate(nullptr);
  tq::Vp6Decoder* alphaDecoder = alpha ? tq::vp6DecoderCreate(nullptr) : nullptr;
  int32_t w = 0, h = 0;
  int written = 0;
  for (size_t i = 0; i < packets.size() && written < count; ++i) {
    const Bytes& p = packets[i];
    const uint8_t* data = p.data();
    size_t size = p.size();
    if (alpha) {
      const size_t n = size >= 3 ? size_t(p[0]) << 16 | size_t(p[1]) << 8 | p[2] : size;
      if (n > size - 3) {
        std::fprintf(stderr, "frame %zu: alpha offset past the end\n", i);
        continue;
      }
      // With the length bytes 00 01 2C, n is 300: the colour frame is bytes 3 to 302 and the alpha
      // frame starts at 303. In a 500-byte packet that leaves 197 bytes of alpha.
      const uint8_t* a = data + 3 + n;
      const size_t an = size - 3 - n;
      // The alpha size starts as the last colour size and is replaced only when the alpha frame
      // carries a size of its own.
      int32_t aw = w, ah = h;
      if (an && !(a[0] & 0x80)) tq::vp6DecoderPeekFrameSize(alphaDecoder, a, an, nullptr, &aw, &ah);
      // The alpha plane is decoded and output without a target image before the colour frame is
      // touched, so it is ready when the colour output below uses the attached decoder.
      if (tq::vp6DecoderDecode(alphaDecoder, a, an) == 0)
        tq::vp6DecoderOutputFrame(alphaDecoder, nullptr, aw, ah, nullptr, nullptr);
      // Narrows the view to the colour frame, so that the code below is the same with and without
      // alpha.
      data += 3;
      size = n;
    }
    if (size && !(data[0] & 0x80) && tq::vp6DecoderPeekFrameSize(colour, data, size, nullptr, &w, &h) != 0) {
      std::fprintf(stderr, "frame %zu: no frame header\n", i);
      continue;
    }
    // For plain VP6 this attaches null, as no alpha decoder was created.
    tq::vp6DecoderAttachAlpha(colour, alphaDecoder);
    // Allocated after the size has been read, so a frame that changes the size gets a buffer to
    // match.
    std::vector<uint32_t> argb(size_t(w) * size_t(h));
    tq::RgbImageDesc target{tq::RgbImageDesc::kArgb32, w, h, 0, w * 4, reinterpret_cast<uint8_t*>(argb.data())};
    int32_t status = tq::vp6DecoderDecode(colour, data, size);
    // Output runs only after a successful decode, and the check below then covers the failure of
    // either step.
    if (status == 0) status = tq::vp6DecoderOutputFrame(colour, &target, w, h, nullptr, nullptr);
    if (status != 0) {
      std::fprintf(stderr, "frame %zu: status %d\n", i, status);
      continue;
    }
    const std::string out = dir + "/frame" + std::to_string(written) + ".png";
    if (!writePng(out, argb.data(), w, h, w)) return std::fprintf(stderr, "cannot write %s\n", out.c_str()), 1;
    std::printf("%s: %s %dx%d\n", out.c_str(), data[0] & 0x80 ? "inter" : "key", w, h);
    ++written;
  }
  tq::vp6DecoderDestroy(colour);
  tq::vp6DecoderDestroy(alphaDecoder);
  return 0;
}

// Supplies the screen decoder with its bitmap. The bitmap is created again only when the size
// changes, so frames of one size are given the same bitmap with the earlier pixels still in it.
// The pointer returned is to a member, so it is good only as long as this object lives.
class Target : public tq::VideoFrameTarget {
 public:
  tq::BitmapImage bitmap;
  tq::BitmapImage* prepareFrameTarget(int32_t w, int32_t h, bool, bool) override {
    if (bitmap.width() != w || bitmap.height() != h) bitmap.create(tq::BitmapImage::kArgb32, w, h, nullptr, false, true);
    return &bitmap;
  }
};

int decodeScreen(const char* path, int count, const std::string& dir) {
  Bytes file;
  if (!readAll(path, &file)) return std::fprintf(stderr, "cannot read %s\n", path), 1;
  auto packets = frames(file);
  // The low four bits of the first frame's first byte choose the decoder variant for the whole
  // stream: 0x16 & 15 is 6 and selects 1, while other values, or a stream without frames, select
  // 0.
  tq::ScreenVideoDecoder decoder(packets.empty() || (packets[0][0] & 15) != 6 ? 0 : 1);
  Target target;
  int written = 0;
  for (size_t i = 0; i < packets.size() && written < count; ++i) {
    if (!decoder.decodeFrame(&target, packets[i].data(), packets[i].size())) {
      std::fprintf(stderr, "frame %zu refused\n", i);
      continue;
    }
    const std::string out = dir + "/frame" + std::to_string(written) + ".png";
    tq::BitmapImage& b = target.bitmap;
    // rowBytes is in bytes and writePng wants pixels of four bytes, hence the division; a row of
    // 1280 bytes is a stride of 320.
    if (!writePng(out, reinterpret_cast<const uint32_t*>(b.bits()), b.width(), b.height(), b.rowBytes() / 4)) {
      return std::fprintf(stderr, "cannot write %s\n", out.c_str()), 1;
    }
    std::printf("%s: %dx%d\n", out.c_str(), b.width(), b.height());
    ++written;
  }
  return 0;
}

const char kUsage[] =
    "usage: mediainfo tracks FILE\n"
    "       mediainfo h263 FILE N OUTDIR\n"
    "       mediainfo screen FILE N OUTDIR\n"
    "       mediainfo vp6 FILE N OUTDIR\n"
    "       mediainfo vp6a FILE N OUTDIR\n";

// Returns 2 for a wrong command line; the commands themselves return 1 when a file fails.
int refuse(const std::string& why) {
  std::fprintf(stderr, "mediainfo: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return refuse("missing the command");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // This covers all arguments before any command runs, so a file name that starts with '-' is
  // refused too, though a lone "-" passes. Help is recognised only as the first argument, above.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1]) return refuse(std::string("unknown option '") + argv[i] + "'");
  if (command == "tracks") {
    if (argc != 3) return refuse("tracks wants FILE");
    return tracks(argv[2]);
  }
  // The four decoding commands take the same arguments, so one check of the count and of N serves
  // them all.
  const bool decoding = command == "h263" || command == "screen" || command == "vp6" || command == "vp6a";
  if (!decoding) return refuse("unknown command '" + command + "'");
  if (argc != 5) return refuse(command + " wants FILE N OUTDIR");
  const std::string n = argv[3];
  // Nine digits at most keep the value within int, as 999999999 is below 2147483647. Zero is
  // accepted and writes no pictures.
  if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
    return refuse(command + ": N wants a whole number, got '" + n + "'");
  const int count = std::atoi(n.c_str());
  if (command == "h263") return decodeH263(argv[2], count, argv[4]);
  if (command == "screen") return decodeScreen(argv[2], count, argv[4]);
  // Only vp6 and vp6a can reach this line, and they differ just in the alpha flag.
  return decodeVp6(argv[2], count, argv[4], command == "vp6a");
}
