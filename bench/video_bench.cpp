// Video paths: YUV 4:2:0 to ARGB of a 1280 x 720 picture beside libswscale
// (the same job: planar 4:2:0 in, 32-bit BGRA out, one thread, video range
// BT.601), and decoding of 300 CIF pictures, Sorenson H.263 from our encoder
// and VP6 from the test-only stream writer, beside libavcodec's decoders of
// the same streams (one thread) when it is installed.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
#ifdef TQ_HAVE_AVCODEC
#include <libavcodec/avcodec.h>
#endif
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "media/codecs/sorenson_decoder.h"
#include "media/codecs/vp6_decoder.h"
#include "media/codecs/vp6_fixture_streams.h"
#include "media/codecs/sorenson_encoder.h"
#include "media/codecs/yuv_converter.h"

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
// The same frames through libavcodec, one thread, packets made once.
void decodeWithLibavcodec(benchmark::State& state, AVCodecID id, const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<AVPacket*> packets;
  for (const auto& f : frames) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, int(f.size()));
    std::copy(f.begin(), f.end(), p->data);
    packets.push_back(p);
  }
  AVFrame* picture = av_frame_alloc();
  const AVCodec* codec = avcodec_find_decoder(id);
  int64_t pictures = 0;
  for (auto _ : state) {
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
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
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  avcodec_open2(c, codec, nullptr);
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
