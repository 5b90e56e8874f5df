// Makes the VP6 comparison fixtures by hand (not part of the build): streams
// from the test-only writer, decoded by libavcodec's VP6 decoder as the
// outside reference. Writes <dir>/<name>.bin (4-byte big-endian lengths, then
// frames; VP6 with alpha: the 3-byte offset form) and <name>.yuv (the
// outside decoder's planes, alpha after V for alpha streams; for hashed
// streams <name>.hash, 8 big-endian bytes of vp6PictureHash per frame), and reports
// whether our decoder agrees.
//   g++ -std=c++20 -O1 -I src tools/vp6fixtures/make_vp6_fixtures.cpp \
//     <the media/codecs sources> \
//     $(pkg-config --cflags --libs libavcodec libavutil)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/codecs/vp6_decoder.h"
#include "media/codecs/vp6_fixture_streams.h"

using namespace tq;
using Bytes = std::vector<uint8_t>;

// Holds one libavcodec decoder context and the frame it reuses for each picture. Pictures in a VP6
// stream predict from earlier ones, so one object must see a single stream's frames in order.
struct Outside {
  AVCodecContext* c = nullptr;
  AVFrame* f = av_frame_alloc();
  explicit Outside(bool alpha) {
    const AVCodec* codec = avcodec_find_decoder(alpha ? AV_CODEC_ID_VP6A : AV_CODEC_ID_VP6F);
    c = avcodec_alloc_context3(codec);
    // With one thread the decoder does no frame threading, which would delay output; decode()
    // relies on getting each picture right after its packet.
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
  }
  ~Outside() {
    av_frame_free(&f);
    avcodec_free_context(&c);
  }
  // Appends the picture's planes; false when no picture came out.
  bool decode(const Bytes& frame, int w, int h, bool alpha, Bytes& out) {
    AVPacket* p = av_packet_alloc();
    // av_new_packet allocates the zeroed padding behind the data that libavcodec's bitstream
    // readers need, so the frame is copied rather than pointed to.
    av_new_packet(p, int(frame.size()));
    std::memcpy(p->data, frame.data(), frame.size());
    int r = avcodec_send_packet(c, p);
    av_packet_free(&p);
    if (r < 0) return false;
    if (avcodec_receive_frame(c, f) < 0) return false;
    // The checks all come before the first insert, so a false return leaves `out` as it was.
    if (f->width != w || f->height != h) return false;
    for (int plane = 0; plane < (alpha ? 4 : 3); ++plane) {
      const int pw = plane == 1 || plane == 2 ? w / 2 : w, ph = plane == 1 || plane == 2 ? h / 2 : h;
      // Copied row by row because linesize may exceed the visible width; the result is tightly
      // packed, with chroma at half size both ways.
      for (int y = 0; y < ph; ++y) out.insert(out.end(), f->data[plane] + y * f->linesize[plane], f->data[plane] + y * f->linesize[plane] + pw);
    }
    return true;
  }
};

// The benchmark's stream: 300 CIF frames with every feature (checked, not
// written, with the argument "cif").
vp6fixture::Stream cifStream() {
  // 22 by 18 macroblocks of 16 pixels make the 352 x 288 CIF picture.
  vp6test::StreamOptions o;
  o.rows = 18;
  o.columns = 22;
  o.profile = 3;
  o.filterMode = 2;
  o.varianceThreshold = 8;
  o.maxVectorLength = 3;
  o.selector = 8;
  o.updates = true;
  return vp6fixture::colourStream("cif", o, 300, 30, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 24, true);
}

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  // The word takes the place of the output directory and selects the check-only run.
  const bool cif = dir == "cif";
  int failures = 0;
  for (const vp6fixture::Stream& s : cif ? std::vector<vp6fixture::Stream>{cifStream()} : vp6fixture::allStreams()) {
    Bytes file, want, ours, hashes;
    // Fresh decoders for each stream, so no reference picture carries over from the one before.
    Outside outside(s.alpha);
    Vp6Decoder* colour = vp6DecoderCreate(nullptr);
    Vp6Decoder* alpha = s.alpha ? vp6DecoderCreate(nullptr) : nullptr;
    int frameNo = 0;
    int firstBad = -1;
    for (const Bytes& f : s.frames) {
      // Big-endian length: a 300-byte frame is preceded by 00 00 01 2C.
      for (int i = 3; i >= 0; --i) file.push_back(uint8_t(f.size() >> (8 * i)));
      file.insert(file.end(), f.begin(), f.end());
      const size_t before = want.size();
      if (!outside.decode(f, s.width, s.height, s.alpha, want)) {
        std::printf("%s: outside decoder gave no picture for frame %d\n", s.name.c_str(), frameNo);
        ++failures;
        break;
      }
      const uint8_t* colourData = f.data();
      size_t colourSize = f.size();
      if (s.alpha) {
        // The offset counts the colour bytes after the 3-byte field: 00 01 00 means 256 of them,
        // with the alpha data starting at byte 259.
        const size_t n = size_t(f[0]) << 16 | size_t(f[1]) << 8 | f[2];
        colourData = f.data() + 3;
        colourSize = n;
        // The alpha picture is decoded and output before the colour decoder runs, since the fourth
        // plane is read from the colour decoder below.
        vp6DecoderDecode(alpha, f.data() + 3 + n, f.size() - 3 - n);
        vp6DecoderOutputFrame(alpha, nullptr, s.width, s.height, nullptr, nullptr);
      }
      vp6DecoderAttachAlpha(colour, alpha);
      vp6DecoderDecode(colour, colourData, colourSize);
      vp6DecoderOutputFrame(colour, nullptr, s.width, s.height, nullptr, nullptr);
      Bytes mine;
      for (int plane = 0; plane < (s.alpha ? 4 : 3); ++plane) {
        const uint8_t* base = plane == 0 ? colour->planes.y : plane == 1 ? colour->planes.u : plane == 2 ? colour->planes.v : colour->planes.alpha;
        const int stride = plane == 0 ? colour->lumaStride : plane == 3 ? colour->alphaStride : colour->chromaStride;
        const int pw = plane == 1 || plane == 2 ? s.width / 2 : s.width, ph = plane == 1 || plane == 2 ? s.height / 2 : s.height;
        // Packed in the same plane order and sizes as Outside::decode, so both buffers compare
        // byte by byte; a missing plane counts as zeros.
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x) mine.push_back(base ? base[y * stride + x] : 0);
      }
      if (s.hashed) {
        // Offsets into this frame's packed planes: at 352 x 288, U starts at 101376 and V at
        // 126720. Alpha is not hashed.
        const uint8_t* planes[3] = {want.data() + before, want.data() + before + size_t(s.width * s.height),
                                    want.data() + before + size_t(s.width * s.height * 5 / 4)};
        const int strides[3] = {s.width, s.width / 2, s.width / 2};
        const uint64_t h = vp6fixture::vp6PictureHash(planes, strides, s.width, s.height);
        for (int i = 7; i >= 0; --i) hashes.push_back(uint8_t(h >> (8 * i)));
      }
      // Only a stream's first differing frame is listed, at most 12 bytes of it. The printed index
      // runs through all planes, so at 352 x 288 byte 101376 is the first of U.
      if (firstBad < 0 && !std::equal(mine.begin(), mine.end(), want.begin() + ptrdiff_t(before))) {
        firstBad = frameNo;
        int shown = 0;
        for (size_t i = 0; i < mine.size() && shown < 12; ++i)
          if (mine[i] != want[before + i]) {
            std::printf("  frame %d byte %zu (plane offset) ours %d outside %d\n", frameNo, i, mine[i], want[before + i]);
            ++shown;
          }
      }
      ++frameNo;
    }
    vp6DecoderDestroy(colour);
    vp6DecoderDestroy(alpha);
    std::printf("%s: %d frames, %s\n", s.name.c_str(), frameNo, firstBad < 0 ? "identical" : ("first mismatch at frame " + std::to_string(firstBad)).c_str());
    if (firstBad >= 0) ++failures;
    if (cif) continue;
    FILE* o = std::fopen((dir + "/" + s.name + ".bin").c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), o);
    std::fclose(o);
    // The reference comes from the outside decoder alone, so a mismatch in ours does not alter the
    // files.
    const Bytes& reference = s.hashed ? hashes : want;
    o = std::fopen((dir + "/" + s.name + (s.hashed ? ".hash" : ".yuv")).c_str(), "wb");
    std::fwrite(reference.data(), 1, reference.size(), o);
    std::fclose(o);
  }
  return failures ? 1 : 0;
}
