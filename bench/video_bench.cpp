// Video paths: YUV 4:2:0 to ARGB of a 1280 x 720 picture beside libswscale
// (the same job: planar 4:2:0 in, 32-bit BGRA out, one thread, video range
// BT.601), and decoding of 300 CIF pictures, Sorenson H.263 from our encoder
// and VP6 from the test-only stream writer, beside libavcodec's decoders of
// the same streams (one thread) when it is installed, and of 300 screen-video
// frames of 1280 x 720 (both versions) from libavcodec's encoders.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
#ifdef TQ_HAVE_AVCODEC
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#endif
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "media/codecs/sorenson_decoder.h"
#include "media/codecs/vp6_decoder.h"
#include "media/codecs/vp6_fixture_streams.h"
#include "media/codecs/sorenson_encoder.h"
#include "media/codecs/yuv_converter.h"
#include "media/video/screen_video.h"
#include "surface/image/bitmap_image.h"

namespace bench_video {

namespace {

struct Picture420 {
  int w, h;
  std::vector<uint8_t> y, u, v;
  Picture420(int w_, int h_) : w(w_), h(h_), y(size_t(w_) * h_), u(size_t(w_) * h_ / 4), v(u.size()) {
    // Smooth gradients, as camera pictures mostly are: few pixels leave
    // 0-255 and take the saturating path.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[size_t(r) * w + c] = uint8_t(30 + (r * 150 / h + c * 40 / w));
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        u[size_t(r) * (w / 2) + c] = uint8_t(100 + c * 50 / w);
        v[size_t(r) * (w / 2) + c] = uint8_t(110 + r * 40 / h);
      }
  }
};

void BM_YuvToArgb_Ours(benchmark::State& state) {
  Picture420 p(1280, 720);
  std::vector<uint32_t> out(size_t(p.w) * p.h);
  tq::YuvConverter* c = tq::yuvConverterCreate(0, false);
  tq::RgbImageDesc t{tq::RgbImageDesc::kArgb32, p.w, p.h, 0, p.w * 4, reinterpret_cast<uint8_t*>(out.data())};
  for (auto _ : state) {
    tq::yuv420ToArgbRows(c, p.w, p.h, p.w, p.w / 2, p.y.data(), p.u.data(), p.v.data(), t);
    benchmark::DoNotOptimize(out.data());
  }
  tq::yuvConverterDestroy(c);
}
BENCHMARK(BM_YuvToArgb_Ours)->Unit(benchmark::kMillisecond);

void BM_YuvToArgb_Swscale(benchmark::State& state) {
  Picture420 p(1280, 720);
  std::vector<uint32_t> out(size_t(p.w) * p.h);
  SwsContext* sws = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGRA,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int srcStride[3] = {p.w, p.w / 2, p.w / 2};
  uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
  const int dstStride[1] = {p.w * 4};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, p.h, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_YuvToArgb_Swscale)->Unit(benchmark::kMillisecond);

// 300 CIF pictures (a key picture every 30) from our encoder, made once.
const std::vector<std::vector<uint8_t>>& cifStream() {
  static const std::vector<std::vector<uint8_t>> pictures = [] {
    std::vector<std::vector<uint8_t>> out;
    const int W = 352, H = 288;
    tq::SorensonEncoder* e = tq::sorensonEncoderCreate(W, H);
    std::vector<uint8_t> px(size_t(W) * H * 4), buf(1 << 20);
    for (int t = 0; t < 300; ++t) {
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          uint8_t* q = &px[(size_t(y) * W + x) * 4];
          const int u = x + 2 * t, v = y + t;
          q[0] = uint8_t((u * 4) ^ (v * 2)), q[1] = ((u / 16 + v / 16) & 1) ? 200 : 40;
          q[2] = uint8_t(v * 3 + t), q[3] = 0;
        }
      tq::RgbImageDesc d{tq::RgbImageDesc::kArgb32, W, H, 0, W * 4, px.data()};
      size_t len = buf.size();
      int32_t sim, type;
      tq::sorensonEncoderEncode(e, d, t % 30 == 0, 0, 60, buf.data(), &len, &sim, 25, &type);
      out.emplace_back(buf.begin(), buf.begin() + ptrdiff_t(len));
    }
    tq::sorensonEncoderDestroy(e);
    return out;
  }();
  return pictures;
}

void BM_SorensonDecode300Cif_Ours(benchmark::State& state) {
  const auto& pics = cifStream();
  tq::sorensonDequantTablesAcquire();
  for (auto _ : state) {
    tq::SorensonDecoder* d = tq::sorensonDecoderCreate(352, 288);
    tq::sorensonDecoderSetOption(d, {tq::kSorensonOptionDeblocking, 1});
    for (const auto& p : pics) tq::sorensonDecoderDecode(d, p.data(), p.size(), nullptr);
    tq::sorensonDecoderDestroy(d);
  }
  tq::sorensonDequantTablesRelease();
}
BENCHMARK(BM_SorensonDecode300Cif_Ours)->Unit(benchmark::kMillisecond);

// 300 CIF VP6 frames (a key frame every 30; every mode, four-vector mode,
// golden refreshes, bicubic prediction chosen per block, the loop filter on
// every other frame), made once.
const std::vector<std::vector<uint8_t>>& vp6CifStream() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    tq::vp6test::StreamOptions o;
    o.rows = 18;
    o.columns = 22;
    o.profile = 3;
    o.filterMode = 2;
    o.varianceThreshold = 8;
    o.maxVectorLength = 3;
    o.selector = 8;
    o.updates = true;
    return tq::vp6fixture::makeFrames(o, 300, 30, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 24, true);
  }();
  return frames;
}

void BM_Vp6Decode300Cif_Ours(benchmark::State& state) {
  const auto& frames = vp6CifStream();
  for (auto _ : state) {
    tq::Vp6Decoder* d = tq::vp6DecoderCreate(nullptr);
    for (const auto& f : frames) {
      tq::vp6DecoderDecode(d, f.data(), f.size());
      tq::vp6DecoderOutputFrame(d, nullptr, 352, 288, nullptr, nullptr);
    }
    tq::vp6DecoderDestroy(d);
  }
}
BENCHMARK(BM_Vp6Decode300Cif_Ours)->Unit(benchmark::kMillisecond);

#ifdef TQ_HAVE_AVCODEC
// libavcodec's decoder on one thread, the same job as ours.
AVCodecContext* openPeerDecoder(const AVCodec* codec) {
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  avcodec_open2(c, codec, nullptr);
  return c;
}

// The same frames through libavcodec, one thread, packets made once.
void decodeWithLibavcodec(benchmark::State& state, AVCodecID id, const std::vector<std::vector<uint8_t>>& frames,
                          const std::vector<bool>* keys = nullptr) {
  std::vector<AVPacket*> packets;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, int(f.size()));
    std::copy(f.begin(), f.end(), p->data);
    if (keys && (*keys)[i]) p->flags |= AV_PKT_FLAG_KEY;
    packets.push_back(p);
  }
  AVFrame* picture = av_frame_alloc();
  const AVCodec* codec = avcodec_find_decoder(id);
  int64_t pictures = 0;
  for (auto _ : state) {
    AVCodecContext* c = openPeerDecoder(codec);
    pictures = 0;
    for (AVPacket* p : packets) {
      avcodec_send_packet(c, p);
      while (avcodec_receive_frame(c, picture) == 0) {
        benchmark::DoNotOptimize(picture->data[0]);
        ++pictures;
      }
    }
    avcodec_free_context(&c);
  }
  // The pictures the peer handed out per pass (300 when it decoded them all).
  state.counters["pictures"] = double(pictures);
  av_frame_free(&picture);
  for (AVPacket* p : packets) av_packet_free(&p);
}

// libavcodec's ids of screen video versions 1 and 2 (its codec ids never
// change between releases).
constexpr AVCodecID kScreenVideo1 = AVCodecID(86), kScreenVideo2 = AVCodecID(131);

// 300 screen-video frames of 1280 x 720 from libavcodec's encoders (version
// 1 or 2, a key frame every 30): a still desktop-like picture with a window
// moving across it and a changing counter strip, so most inter frames carry
// a few changed blocks. Packets as the decoders take them; ours gets the
// frame-type and codec byte a stream message starts with.
struct ScreenStream {
  std::vector<std::vector<uint8_t>> packets;  // without the leading byte
  std::vector<bool> keys;
};

const ScreenStream& screenStream(AVCodecID id) {
  static ScreenStream streams[2];
  ScreenStream& s = streams[id == kScreenVideo2 ? 1 : 0];
  if (!s.packets.empty()) return s;
  const int W = 1280, H = 720;
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) return s;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = W, c->height = H;
  c->pix_fmt = AV_PIX_FMT_BGR24;
  c->time_base = {1, 25};
  c->gop_size = 30;
  c->thread_count = 1;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return s;
  }
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_BGR24, f->width = W, f->height = H;
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  for (int t = 0; t < 300; ++t) {
    av_frame_make_writable(f);
    for (int y = 0; y < H; ++y) {
      uint8_t* row = f->data[0] + ptrdiff_t(y) * f->linesize[0];
      for (int x = 0; x < W; ++x) {
        uint8_t b = uint8_t(180 + y / 24), g = uint8_t(140 + x / 40), r = uint8_t(90);
        const int wx = 100 + 3 * t, wy = 80 + t;
        if (x >= wx && x < wx + 400 && y >= wy && y < wy + 300) {
          b = g = r = ((x - wx) / 8 + (y - wy) / 12) % 7 == 0 ? 40 : 235;  // text-like lines
        }
        if (y >= 690 && x < 200) b = g = r = uint8_t((x / 10 + t) % 2 ? 250 : 20);
        row[x * 3] = b, row[x * 3 + 1] = g, row[x * 3 + 2] = r;
      }
    }
    f->pts = t;
    f->pict_type = t % 30 == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    avcodec_send_frame(c, f);
    while (avcodec_receive_packet(c, p) == 0) {
      s.packets.emplace_back(p->data, p->data + p->size);
      s.keys.push_back((p->flags & AV_PKT_FLAG_KEY) != 0);
      av_packet_unref(p);
    }
  }
  avcodec_send_frame(c, nullptr);
  while (avcodec_receive_packet(c, p) == 0) {
    s.packets.emplace_back(p->data, p->data + p->size);
    s.keys.push_back((p->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(p);
  }
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return s;
}

class BenchFrameTarget : public tq::VideoFrameTarget {
 public:
  tq::BitmapImage bitmap;
  tq::BitmapImage* prepareFrameTarget(int32_t w, int32_t h, bool, bool) override {
    if (bitmap.width() != w || bitmap.height() != h) bitmap.create(tq::BitmapImage::kArgb32, w, h, nullptr, false, true);
    return &bitmap;
  }
};

// The decoder's own job, as libavcodec's (which hands out its 24-bit
// picture): every message decoded into the block grid. "Drawn" also copies
// the whole grid into the 32-bit frame bitmap after each message, as a shown
// frame is (a conversion libavcodec's decoder does not do).
void screenOurs(benchmark::State& state, AVCodecID id, bool drawn) {
  const ScreenStream& s = screenStream(id);
  if (s.packets.empty()) return state.SkipWithError("no encoder in this libavcodec");
  const int codecId = id == kScreenVideo2 ? 6 : 3;
  std::vector<std::vector<uint8_t>> messages;
  for (size_t i = 0; i < s.packets.size(); ++i) {
    std::vector<uint8_t> m{uint8_t((s.keys[i] ? 0x10 : 0x20) | codecId)};
    m.insert(m.end(), s.packets[i].begin(), s.packets[i].end());
    messages.push_back(std::move(m));
  }
  int64_t decoded = 0;
  for (auto _ : state) {
    tq::ScreenVideoDecoder d(codecId == 6 ? 1 : 0);
    BenchFrameTarget target;
    decoded = 0;
    for (const auto& m : messages) decoded += d.decodeMessage(&target, m.data(), m.size(), !drawn);
    benchmark::DoNotOptimize(target.bitmap.bits());
  }
  state.counters["pictures"] = double(decoded);
}

void BM_ScreenVideo1Decode300At720p_Ours(benchmark::State& state) { screenOurs(state, kScreenVideo1, false); }
BENCHMARK(BM_ScreenVideo1Decode300At720p_Ours)->Unit(benchmark::kMillisecond);
void BM_ScreenVideo2Decode300At720p_Ours(benchmark::State& state) { screenOurs(state, kScreenVideo2, false); }
BENCHMARK(BM_ScreenVideo2Decode300At720p_Ours)->Unit(benchmark::kMillisecond);
void BM_ScreenVideo1Decode300At720p_OursDrawn(benchmark::State& state) {
  screenOurs(state, kScreenVideo1, true);
}
BENCHMARK(BM_ScreenVideo1Decode300At720p_OursDrawn)->Unit(benchmark::kMillisecond);
void BM_ScreenVideo2Decode300At720p_OursDrawn(benchmark::State& state) {
  screenOurs(state, kScreenVideo2, true);
}
BENCHMARK(BM_ScreenVideo2Decode300At720p_OursDrawn)->Unit(benchmark::kMillisecond);

// Pictures of ours (drawn) and libavcodec's that differ in any pixel, and
// those differing by more than the low three bits of a channel: a 15-bit
// colour of version 2 becomes 8 bits by a shift here, by copying its top
// bits into the low ones there.
std::pair<int, int> differingScreenPictures(AVCodecID id, const ScreenStream& s) {
  const int codecId = id == kScreenVideo2 ? 6 : 3;
  tq::ScreenVideoDecoder ours(codecId == 6 ? 1 : 0);
  BenchFrameTarget target;
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* c = openPeerDecoder(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  int differing = 0, beyond = 0;
  for (size_t i = 0; i < s.packets.size(); ++i) {
    std::vector<uint8_t> m{uint8_t((s.keys[i] ? 0x10 : 0x20) | codecId)};
    m.insert(m.end(), s.packets[i].begin(), s.packets[i].end());
    const bool decoded = ours.decodeFrame(&target, m.data(), m.size()) == 1;
    av_new_packet(packet, int(s.packets[i].size()));
    std::copy(s.packets[i].begin(), s.packets[i].end(), packet->data);
    if (s.keys[i]) packet->flags |= AV_PKT_FLAG_KEY;
    avcodec_send_packet(c, packet);
    av_packet_unref(packet);
    if (!decoded || avcodec_receive_frame(c, picture) != 0) {
      ++differing, ++beyond;
      continue;
    }
    bool same = true, close = true;
    for (int y = 0; y < c->height && close; ++y) {
      const uint8_t* theirs = picture->data[0] + ptrdiff_t(y) * picture->linesize[0];
      const uint8_t* row = target.bitmap.bits() + y * target.bitmap.rowBytes();
      for (int x = 0; x < c->width && close; ++x)
        for (int k = 0; k < 3; ++k) {
          const int e = int(row[x * 4 + k]) - theirs[x * 3 + k];
          same = same && e == 0;
          close = close && e >= -7 && e <= 7;
        }
    }
    differing += !same;
    beyond += !close;
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  return {differing, beyond};
}

void screenLibavcodec(benchmark::State& state, AVCodecID id) {
  const ScreenStream& s = screenStream(id);
  if (s.packets.empty()) return state.SkipWithError("no encoder in this libavcodec");
  decodeWithLibavcodec(state, id, s.packets, &s.keys);
  const auto [differing, beyond] = differingScreenPictures(id, s);
  state.counters["differing"] = differing;
  state.counters["differingBeyondLowBits"] = beyond;
}
void BM_ScreenVideo1Decode300At720p_Libavcodec(benchmark::State& state) {
  screenLibavcodec(state, kScreenVideo1);
}
BENCHMARK(BM_ScreenVideo1Decode300At720p_Libavcodec)->Unit(benchmark::kMillisecond);
void BM_ScreenVideo2Decode300At720p_Libavcodec(benchmark::State& state) {
  screenLibavcodec(state, kScreenVideo2);
}
BENCHMARK(BM_ScreenVideo2Decode300At720p_Libavcodec)->Unit(benchmark::kMillisecond);

void BM_Vp6Decode300Cif_Libavcodec(benchmark::State& state) {
  decodeWithLibavcodec(state, AV_CODEC_ID_VP6F, vp6CifStream());
}
BENCHMARK(BM_Vp6Decode300Cif_Libavcodec)->Unit(benchmark::kMillisecond);

// How far our pictures are from libavcodec's over the whole stream (the
// two inverse transforms round differently; the gap must stay small and not
// grow): the lowest picture PSNR and the largest sample difference.
void compareSorensonWithLibavcodec(benchmark::State& state) {
  const auto& pics = cifStream();
  const int W = 352, H = 288;
  tq::sorensonDequantTablesAcquire();
  tq::SorensonDecoder* ours = tq::sorensonDecoderCreate(W, H);
  tq::sorensonDecoderSetOption(ours, {tq::kSorensonOptionDeblocking, 1});
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_FLV1);
  AVCodecContext* c = openPeerDecoder(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  double lowest = 99;
  int worst = 0, compared = 0;
  for (const auto& p : pics) {
    if (tq::sorensonDecoderDecode(ours, p.data(), p.size(), nullptr) != 0) break;
    av_new_packet(packet, int(p.size()));
    std::copy(p.begin(), p.end(), packet->data);
    avcodec_send_packet(c, packet);
    av_packet_unref(packet);
    if (avcodec_receive_frame(c, picture) != 0) break;
    double se = 0;
    auto plane = [&](const uint8_t* a, int as, const uint8_t* b, int bs, int w, int h) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int e = int(a[y * as + x]) - b[y * bs + x];
          se += e * e;
          worst = std::max(worst, e < 0 ? -e : e);
        }
    };
    plane(ours->planes.y, ours->lumaStride, picture->data[0], picture->linesize[0], W, H);
    plane(ours->planes.u, ours->chromaStride, picture->data[1], picture->linesize[1], W / 2, H / 2);
    plane(ours->planes.v, ours->chromaStride, picture->data[2], picture->linesize[2], W / 2, H / 2);
    const double mse = se / (W * H * 1.5);
    lowest = std::min(lowest, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
    ++compared;
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  tq::sorensonDecoderDestroy(ours);
  tq::sorensonDequantTablesRelease();
  state.counters["compared"] = compared;
  state.counters["lowestPsnr"] = lowest;
  state.counters["worstDiff"] = worst;
}

void BM_SorensonDecode300Cif_Libavcodec(benchmark::State& state) {
  decodeWithLibavcodec(state, AV_CODEC_ID_FLV1, cifStream());
  compareSorensonWithLibavcodec(state);
}
BENCHMARK(BM_SorensonDecode300Cif_Libavcodec)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

}  // namespace bench_video
