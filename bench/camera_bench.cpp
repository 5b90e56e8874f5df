// Camera frames through the publisher's encoder beside libavcodec's
// Sorenson encoder: 60 pictures of 640 x 480 BGRA (bottom-up, as the
// camera's buffers hold them), 15 fps, the same bitrate. Both sides convert
// from BGRA themselves (ours inside the encoder, libavcodec's through
// libswscale). Ours runs in bandwidth mode at kBandwidth. Counters: bytes a second of output and the luma PSNR of the
// decoded pictures against the converted source.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

#include "media/camera/sorenson_video_encoder.h"
#include "media/codecs/sorenson_core.h"
#include "media/codecs/sorenson_decoder.h"

namespace {

constexpr int W = 640, H = 480, kFrames = 60;
constexpr int kBandwidth = 40000;  // bytes a second
// A clock in milliseconds that moves only when the benchmark moves it, so the encoder's timing
// doesn't depend on how fast the machine runs. It isn't reset between iterations, so a new encoder
// starts at a later time but never sees time go back.
int32_t gNow = 0;
int32_t benchClock() { return gNow; }

// The pictures are built on the first call and kept, so both encoders get identical pixels and no
// timed loop pays for drawing them.
const std::vector<std::vector<uint8_t>>& frames() {
  static const std::vector<std::vector<uint8_t>> all = [] {
    std::vector<std::vector<uint8_t>> out;
    for (int t = 0; t < kFrames; ++t) {
      std::vector<uint8_t> px(size_t(W) * H * 4);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          uint8_t* p = &px[(size_t(y) * W + x) * 4];
          // The rings' centre moves 4 pixels right a picture, from x = 320 to x = 556 at t = 59.
          const double cx = x - 320 - 4 * t, cy = y - 240;
          p[0] = uint8_t(128 + 100 * std::sin((cx * cx + cy * cy) / 4000.0));
          // A checkerboard of 32-pixel cells sliding left 3 pixels a picture, against the rings,
          // so no single motion fits the whole picture.
          p[1] = uint8_t((((x + 3 * t) / 32 + y / 32) & 1) ? 190 : 60);
          // The cast wraps modulo 256: at y = 479, t = 59 the sum is 239 + 59 = 298, stored as 42.
          p[2] = uint8_t(y / 2 + t);
          p[3] = 255;
        }
      out.push_back(std::move(px));
    }
    return out;
  }();
  return all;
}

// The source's luma as BT.601 video range (what both encoders code).
std::vector<uint8_t> lumaOf(const std::vector<uint8_t>& bottomUp) {
  std::vector<uint8_t> y(size_t(W) * H);
  for (int row = 0; row < H; ++row)
    for (int x = 0; x < W; ++x) {
      // Turns the picture over: output row 0 reads stored row 479, since the decoded planes are
      // top-down.
      const uint8_t* p = &bottomUp[(size_t(H - 1 - row) * W + x) * 4];
      // The weights add up to 219, so black gives 16 and white 235.
      y[size_t(row) * W + x] = uint8_t(std::lround(16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255.0));
    }
  return y;
}

// The stride is separate from W because decoded rows may be padded; only the W visible pixels of a
// row count.
double psnr(const uint8_t* a, int stride, const std::vector<uint8_t>& want) {
  double se = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double e = double(a[y * stride + x]) - want[size_t(y) * W + x];
      se += e * e;
    }
  const double mse = se / (W * H);
  // Identical planes would divide by zero, so they score 99. A mean squared error of 1 gives about
  // 48.1 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void BM_Camera640x480Encode_Ours(benchmark::State& state) {
  const auto& pics = frames();
  tq::media::CoreCamera::Settings settings;
  settings.bandwidth = kBandwidth;
  settings.quality = 0;
  settings.keyFrameInterval = 15;
  size_t bytes = 0;
  std::vector<std::vector<uint8_t>> out;
  for (auto _ : state) {
    // A new encoder each iteration codes the sequence from its start. The bytes and pictures are
    // cleared with it, so the counters describe the last iteration only.
    tq::media::SorensonVideoEncoder encoder([] { return uint32_t(gNow); }, &benchClock);
    bytes = 0;
    out.clear();
    for (const auto& p : pics) {
      // 1000 / 15 rounded up: one picture's time at 15 fps.
      gNow += 67;
      tq::media::CameraFrameDescriptor frame{&settings, W, H, 15.0f, p.data(), 4};
      tq::media::MessagePtr m = encoder.encodeFrame(frame, nullptr);
      // The encoder may give no message for a picture; it then adds no bytes.
      if (!m) continue;
      bytes += m->length();
      // The message's first byte is left out of what the decoder gets, though it counts in the
      // bytes.
      out.emplace_back(m->data() + 1, m->data() + m->length());
    }
  }
  // The dequantiser tables are held for the decoder's whole life: acquired before it is created,
  // released after it is destroyed.
  tq::sorensonDequantTablesAcquire();
  tq::SorensonDecoder* d = tq::sorensonDecoderCreate(W, H);
  double sum = 0;
  int n = 0;
  for (size_t i = 0; i < out.size() && i < pics.size(); ++i) {
    // Later pictures may be predicted from this one, so a failed decode ends the average.
    if (tq::sorensonDecoderDecode(d, out[i].data(), out[i].size(), nullptr) != 0) break;
    sum += psnr(d->planes.y, d->lumaStride, lumaOf(pics[i]));
    ++n;
  }
  tq::sorensonDecoderDestroy(d);
  tq::sorensonDequantTablesRelease();
  // 60 pictures at 15 fps last 4 seconds, so 160000 bytes would report 40000.
  state.counters["bytesPerSecond"] = double(bytes) * 15 / kFrames;
  state.counters["lumaPsnr"] = n ? sum / n : 0;
  state.counters["pictures"] = double(out.size());
}
BENCHMARK(BM_Camera640x480Encode_Ours)->Unit(benchmark::kMillisecond);

void BM_Camera640x480Encode_Libavcodec(benchmark::State& state) {
  const auto& pics = frames();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLV1);
  if (!codec) {
    state.SkipWithError("no flv encoder");
    return;
  }
  size_t bytes = 0;
  std::vector<std::vector<uint8_t>> out;
  for (auto _ : state) {
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = W, c->height = H;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Timestamps count pictures in this base: pts 30 is 2 seconds.
    c->time_base = {1, 15};
    c->framerate = {15, 1};
    c->gop_size = 15;
    c->bit_rate = state.range(0);
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
    SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_BGRA, W, H, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P, f->width = W, f->height = H;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    bytes = 0;
    out.clear();
    int64_t pts = 0;
    // Takes packets until the encoder wants more input or has ended. The extra byte matches the
    // one counted in our messages, and the data is copied out because the unref releases it.
    auto drain = [&] {
      while (avcodec_receive_packet(c, pkt) == 0) {
        bytes += size_t(pkt->size) + 1;
        out.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
      }
    };
    for (const auto& p : pics) {
      // The encoder may still hold a reference to the last picture's buffer; this gives the frame
      // its own before it is overwritten.
      av_frame_make_writable(f);
      // Bottom-up rows: start at the last row with a negative stride.
      const uint8_t* src[1] = {p.data() + size_t(H - 1) * W * 4};
      const int srcStride[1] = {-W * 4};
      sws_scale(sws, src, srcStride, 0, H, f->data, f->linesize);
      f->pts = pts++;
      avcodec_send_frame(c, f);
      drain();
    }
    // A null frame marks the end of input, so packets the encoder still holds come out in the last
    // drain.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    sws_freeContext(sws);
    avcodec_free_context(&c);
  }
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_FLV1);
  AVCodecContext* d = avcodec_alloc_context3(dec);
  d->thread_count = 1;
  avcodec_open2(d, dec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  double sum = 0;
  int n = 0;
  for (size_t i = 0; i < out.size() && i < pics.size(); ++i) {
    // libavcodec needs padding after the input bytes, which av_new_packet allocates and the vector
    // lacks.
    av_new_packet(pkt, int(out[i].size()));
    std::copy(out[i].begin(), out[i].end(), pkt->data);
    avcodec_send_packet(d, pkt);
    av_packet_unref(pkt);
    if (avcodec_receive_frame(d, pic) != 0) continue;
    // The source is picked by pictures received, not packets sent, as a packet may yield no
    // picture at once.
    sum += psnr(pic->data[0], pic->linesize[0], lumaOf(pics[size_t(n)]));
    ++n;
  }
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&d);
  state.counters["bytesPerSecond"] = double(bytes) * 15 / kFrames;
  state.counters["lumaPsnr"] = n ? sum / n : 0;
  state.counters["pictures"] = double(out.size());
}
// The argument: libavcodec's bitrate target (bits a second); its output
// overshoots the target, so the second is chosen to match our bytes.
BENCHMARK(BM_Camera640x480Encode_Libavcodec)->Arg(kBandwidth * 8)->Arg(470000)->Unit(benchmark::kMillisecond);

}  // namespace
