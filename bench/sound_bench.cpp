// Sound: one minute of each codec decoded, mixing 8 and 32 channels of
// 22.05 kHz mono into 44.1 kHz stereo blocks, and stretching one minute at
// hint 16. Peers: bare libmad and libspeex (the wrappers' own libraries),
// ffmpeg's decoders of the same codecs through libavcodec when it is
// installed, and SDL2's audio stream conversion plus SDL_MixAudioFormat.
// Each benchmark's time is for one minute of audio.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <mad.h>
#include <speex/speex.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sound/codecs/g711.h"
#include "sound/codecs/mp3.h"
#include "sound/codecs/nellymoser.h"
#include "sound/codecs/sound_decoder.h"
#include "sound/codecs/time_stretcher.h"
#include "sound/mixer/sound_mixer.h"
#include "sound/natives/pcm_import.h"
#include "sound/natives/sound_extractor.h"

#ifdef TQ_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif
#ifdef TQ_HAVE_SWRESAMPLE
extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>

namespace bench_sound {
}
#endif

namespace {

using namespace tq;

// Binary mode keeps the bytes as stored, and stream buffer iterators copy them without the
// whitespace skipping of formatted reads.
std::vector<uint8_t> fixture(const char* name) {
  std::ifstream in(std::string(TQ_SOUND_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The two sines peak at 6000 and 2000, so a sum stays within 8000 and fits 16 bits without
// clipping. The second is fixed at 0.37 radians a sample, so its pitch follows the rate: about 471
// Hz at 8 kHz and 2.6 kHz at 44.1 kHz.
std::vector<int16_t> tone(int rate, int count) {
  std::vector<int16_t> out(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    out[size_t(i)] = int16_t(6000 * std::sin(i * 2 * 3.14159 * 440 / rate) + 2000 * std::sin(i * 0.37));
  return out;
}

// ---- ADPCM: packets of 1024 frames at 22050 Hz mono.
struct AdpcmMinute {
  // A minute is 1,323,000 frames, which takes 1292 packets: 1291 hold 1,321,984 frames and fall
  // short. The fixture's packets are repeated in order to reach that count.
  std::vector<std::vector<uint8_t>> packets;
  AdpcmMinute() {
    std::vector<uint8_t> all = fixture("adpcm_mono.packets");
    std::vector<std::vector<uint8_t>> one;
    // Each record is a 4-byte header and its payload. The header's first two bytes are the payload
    // length, low byte first, and the other two are stepped over: 10 02 means 0x0210, so 528 bytes
    // follow and the next record starts 532 bytes on.
    for (size_t p = 0; p + 4 <= all.size();) {
      size_t n = all[p] | all[p + 1] << 8;
      one.emplace_back(all.begin() + long(p + 4), all.begin() + long(p + 4 + n));
      p += 4 + n;
    }
    while (packets.size() * 1024 < 22050 * 60) packets.push_back(one[packets.size() % one.size()]);
  }
};

void BM_DecodeAdpcm(benchmark::State& state) {
  AdpcmMinute minute;
  std::vector<int16_t> out(1024);
  AdpcmSoundDecoder decoder;
  SoundData sound;
  // In the format words built here the second argument is 2 for 22.05 kHz sounds and 3 for 44.1
  // kHz ones, and the last is true just for the stereo MP3.
  sound.format = soundFormatWord(kCodecAdpcm, 2, true, false);
  for (auto _ : state) {
    for (auto& p : minute.packets) {
      sound.data = p.data();
      sound.dataLength = int32_t(p.size());
      // The one decoder is opened again for each packet, so the time includes the cost of open as
      // well as of decode. The sound points into the packet's bytes, so minute has to outlive the
      // loop.
      decoder.open(&sound, true, false);
      benchmark::DoNotOptimize(decoder.decode(out.data(), 1024));
    }
  }
}
BENCHMARK(BM_DecodeAdpcm)->Unit(benchmark::kMillisecond);

// ---- G.711: 160-byte packets, 8 kHz.
void BM_DecodeG711(benchmark::State& state) {
  std::vector<int16_t> pcm = tone(8000, 8000 * 60);
  std::vector<uint8_t> bytes(pcm.size());
  // Encoding happens ahead of the timed loop, one A-law byte per sample.
  for (size_t i = 0; i < pcm.size(); ++i) bytes[i] = alawEncode(pcm[i]);
  G711SoundDecoder decoder;
  SoundData sound;
  sound.format = soundFormatWord(kCodecAlaw, 0, true, false);
  std::vector<int16_t> out(160);
  for (auto _ : state) {
    // The 480,000 bytes divide exactly into 3000 packets of 160, so the fixed dataLength never
    // reaches past the end.
    for (size_t at = 0; at < bytes.size(); at += 160) {
      sound.data = bytes.data() + at;
      sound.dataLength = 160;
      decoder.open(&sound, true, false);
      benchmark::DoNotOptimize(decoder.decode(out.data(), 160));
    }
  }
}
BENCHMARK(BM_DecodeG711)->Unit(benchmark::kMillisecond);

// ---- Nellymoser: 64-byte blocks at 16 kHz.
std::vector<uint8_t> nellyMinute() {
  std::vector<uint8_t> blocks = fixture("nelly_ffmpeg.blocks");
  std::vector<uint8_t> out;
  while (out.size() < size_t(16000 * 60 / 4)) out.insert(out.end(), blocks.begin(), blocks.end());
  // Cuts the last copy of the fixture short. A 64-byte block holds 256 samples, or 4 per byte, so
  // a minute at 16 kHz is 240,000 bytes, which is 3750 whole blocks.
  out.resize(16000 * 60 / 4);
  return out;
}

void BM_DecodeNellymoser(benchmark::State& state) {
  std::vector<uint8_t> blocks = nellyMinute();
  NellymoserSoundDecoder decoder;
  SoundData sound;
  sound.format = soundFormatWord(kCodecNellymoser16k, 0, true, false);
  sound.data = blocks.data();
  sound.dataLength = int32_t(blocks.size());
  std::vector<int16_t> out(256 * 16);
  for (auto _ : state) {
    decoder.open(&sound, true, false);
    // Sixteen blocks are asked for per call. 3750 / 16 rounds down to 234 calls, leaving the last
    // 6 blocks undecoded; the ffmpeg arm packs its blocks by the same rule and gets 234 packets,
    // so both do equal work.
    for (size_t i = 0; i < blocks.size() / 64 / 16; ++i) benchmark::DoNotOptimize(decoder.decode(out.data(), 256 * 16));
  }
}
BENCHMARK(BM_DecodeNellymoser)->Unit(benchmark::kMillisecond);

// ---- MP3: the 44.1 kHz joint-stereo fixture repeated to a minute.
std::vector<uint8_t> mp3Minute() {
  std::vector<uint8_t> file = fixture("mp3_44k_joint.mp3");
  std::vector<uint8_t> out;
  Mp3FrameInfo info;
  double seconds = 0;
  // Whole frames only, so the repeats join cleanly.
  std::vector<uint8_t> frames;
  for (size_t at = 0; at + 4 <= file.size();) {
    if (mp3ParseFrameHeader(file.data() + at, &info) && at + size_t(info.frameBits / 8) <= file.size()) {
      frames.insert(frames.end(), file.begin() + long(at), file.begin() + long(at + size_t(info.frameBits / 8)));
      at += size_t(info.frameBits / 8);
    } else {
      // No header here, or a frame cut off by the end of the file: move one byte on and look
      // again. This steps over tags and other bytes between frames.
      ++at;
    }
  }
  // Playing time of one copy, with the frame count worked out from the size left in info and 1152
  // samples per frame. With 41,700 bytes and 417-byte frames that is 100 frames or 2.61 s, so 23
  // copies are needed to pass 60 s.
  double perCopy = double(frames.size()) / (info.frameBits / 8) * 1152 / 44100;
  while (seconds < 60) {
    out.insert(out.end(), frames.begin(), frames.end());
    seconds += perCopy;
  }
  return out;
}

void BM_DecodeMp3(benchmark::State& state) {
  std::vector<uint8_t> data = mp3Minute();
  Mp3SoundDecoder decoder;
  SoundData sound;
  sound.format = soundFormatWord(kCodecMp3, 3, true, true);
  sound.data = data.data();
  sound.dataLength = int32_t(data.size());
  std::vector<int16_t> out(2 * 4096);
  for (auto _ : state) {
    // Opening again at the top of every iteration starts the data over, since the loop below runs
    // until decode returns no more frames. A call asks for 4096 stereo frames, hence the 8192
    // samples in out.
    decoder.open(&sound, true, false);
    while (decoder.decode(out.data(), 4096) > 0) {
    }
  }
}
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond);

void BM_DecodeMp3BareLibmad(benchmark::State& state) {
  std::vector<uint8_t> data = mp3Minute();
  std::vector<int16_t> out(2 * 1152);
  for (auto _ : state) {
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    // The whole minute is handed over at once, so there is no refill step, and MAD_ERROR_BUFLEN
    // below means the end of the data.
    mad_stream_buffer(&stream, data.data(), data.size());
    for (;;) {
      if (mad_frame_decode(&frame, &stream) == -1) {
        if (stream.error == MAD_ERROR_BUFLEN || !MAD_RECOVERABLE(stream.error)) break;
        // A recoverable error, such as lost sync, costs just that frame; libmad looks for the next
        // one on the following call.
        continue;
      }
      mad_synth_frame(&synth, &frame);
      for (unsigned i = 0; i < synth.pcm.length; ++i)
        for (int c = 0; c < 2; ++c) {
          // libmad's fixed point has 28 fraction bits and a 16-bit sample has 15, so 13 are
          // dropped, after adding half a step to round. 0.5 is 0x08000000 and becomes 16384; 1.0
          // would become 32768 and is clipped to 32767. The 64-bit type keeps the addition from
          // overflowing.
          int64_t v = (int64_t(synth.pcm.samples[c][i]) + 0x1000) >> 13;
          out[2 * i + unsigned(c)] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
      benchmark::DoNotOptimize(out.data());
    }
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
  }
}
BENCHMARK(BM_DecodeMp3BareLibmad)->Unit(benchmark::kMillisecond);

// `extract` of the minute: float stereo frames at 44.1 kHz through the
// extractor (its decoder, the conversion, a run of floats per call as the
// native writes them into the byte array), beside bare libmad above.
void BM_ExtractMp3(benchmark::State& state) {
  std::vector<uint8_t> data = mp3Minute();
  SoundData sound;
  sound.format = soundFormatWord(kCodecMp3, 3, true, true);
  sound.data = data.data();
  sound.dataLength = int32_t(data.size());
  // The largest int32 value, so the count is no tight bound on the sound; the real length is not
  // worked out here.
  sound.sampleCount = 0x7FFFFFFF;
  sound.dataComplete = true;
  std::vector<float> out;
  // Room for 62 seconds of stereo floats. clear() keeps the capacity, so the appends below don't
  // reallocate while the output stays within that.
  out.reserve(size_t(44100) * 2 * 62);
  for (auto _ : state) {
    out.clear();
    tq::sound::SoundExtractor extractor;
    // Asks for 70 seconds of frames, more than the minute aimed for by mp3Minute. The callback's
    // count is in floats, not frames, as it is added straight to the pointer.
    int64_t n = extractor.extract(sound, 44100.0 * 70, 0.0,
                                  [&out](const float* p, int32_t count) { out.insert(out.end(), p, p + count); });
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ExtractMp3)->Unit(benchmark::kMillisecond);

// ---- Speex: one wideband frame per packet.
std::vector<std::vector<char>> speexMinute() {
  std::vector<int16_t> pcm = tone(16000, 16000 * 60);
  void* encoder = speex_encoder_init(&speex_wb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<std::vector<char>> packets;
  // A wideband frame is 320 samples, 20 ms at 16 kHz, so the minute gives 3000 packets. Resetting
  // the bits before each encode keeps earlier frames out of the packet.
  for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
    speex_bits_reset(&bits);
    speex_encode_int(encoder, pcm.data() + at, &bits);
    std::vector<char> p(size_t(speex_bits_nbytes(&bits)));
    speex_bits_write(&bits, p.data(), int(p.size()));
    packets.push_back(std::move(p));
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
  return packets;
}

void BM_DecodeSpeex(benchmark::State& state) {
  auto packets = speexMinute();
  SpeexSoundDecoder decoder;
  SoundData sound;
  sound.format = soundFormatWord(kCodecSpeex, 0, true, false);
  std::vector<int16_t> out(320);
  for (auto _ : state) {
    for (auto& p : packets) {
      sound.data = reinterpret_cast<const uint8_t*>(p.data());
      sound.dataLength = int32_t(p.size());
      decoder.open(&sound, true, false);
      benchmark::DoNotOptimize(decoder.decode(out.data(), 320));
    }
  }
}
BENCHMARK(BM_DecodeSpeex)->Unit(benchmark::kMillisecond);

void BM_DecodeSpeexBareLibspeex(benchmark::State& state) {
  auto packets = speexMinute();
  void* decoder = speex_decoder_init(&speex_wb_mode);
  // Turns on libspeex's perceptual enhancement, which adds work to each decoded frame.
  int enhance = 1;
  speex_decoder_ctl(decoder, SPEEX_SET_ENH, &enhance);
  SpeexBits bits;
  speex_bits_init(&bits);
  int16_t out[320];
  for (auto _ : state) {
    for (auto& p : packets) {
      // Replaces the contents of bits with this packet, so one SpeexBits serves the whole run. The
      // decoder state, by contrast, carries on from packet to packet and between iterations.
      speex_bits_read_from(&bits, p.data(), int(p.size()));
      speex_decode_int(decoder, &bits, out);
      benchmark::DoNotOptimize(out);
    }
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(decoder);
}
BENCHMARK(BM_DecodeSpeexBareLibspeex)->Unit(benchmark::kMillisecond);

#ifdef TQ_HAVE_AVCODEC
// ffmpeg's decoder of the same codec over the same packets.
void ffmpegDecode(benchmark::State& state, AVCodecID id, int rate, const std::vector<std::vector<uint8_t>>& packets,
                  int formatByte) {
  const AVCodec* codec = avcodec_find_decoder(id);
  // A libavcodec build can lack a given decoder. Returning here comes before any allocation, so
  // there is nothing to free.
  if (!codec) {
    state.SkipWithError("no decoder");
    return;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // Rate and channel layout must be set before avcodec_open2: raw A-law bytes, for one, carry
  // neither.
  context->sample_rate = rate;
  av_channel_layout_default(&context->ch_layout, 1);
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    for (auto& p : packets) {
      // The cast just satisfies the field's type; a decoder doesn't write to the packet. No buffer
      // reference is attached, so the vectors keep ownership of the bytes and av_packet_free
      // leaves them alone.
      packet->data = const_cast<uint8_t*>(p.data());
      packet->size = int(p.size());
      // One packet may yield several frames or none, so frames are drained until the call reports
      // that it needs more input. Undrained output could make a later send be refused.
      avcodec_send_packet(context, packet);
      while (avcodec_receive_frame(context, frame) == 0) benchmark::DoNotOptimize(frame->data[0]);
    }
  }
  (void)formatByte;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

void BM_DecodeG711Ffmpeg(benchmark::State& state) {
  std::vector<int16_t> pcm = tone(8000, 8000 * 60);
  std::vector<std::vector<uint8_t>> packets;
  for (size_t at = 0; at < pcm.size(); at += 160) {
    std::vector<uint8_t> p(160);
    for (size_t i = 0; i < 160; ++i) p[i] = alawEncode(pcm[at + i]);
    packets.push_back(std::move(p));
  }
  ffmpegDecode(state, AV_CODEC_ID_PCM_ALAW, 8000, packets, 0);
}
BENCHMARK(BM_DecodeG711Ffmpeg)->Unit(benchmark::kMillisecond);

void BM_DecodeNellymoserFfmpeg(benchmark::State& state) {
  std::vector<uint8_t> blocks = nellyMinute();
  std::vector<std::vector<uint8_t>> packets;
  // Sixteen blocks to a packet, matching the 16 blocks per decode call of BM_DecodeNellymoser.
  for (size_t at = 0; at + 64 * 16 <= blocks.size(); at += 64 * 16)
    packets.emplace_back(blocks.begin() + long(at), blocks.begin() + long(at + 64 * 16));
  ffmpegDecode(state, AV_CODEC_ID_NELLYMOSER, 16000, packets, 0);
}
BENCHMARK(BM_DecodeNellymoserFfmpeg)->Unit(benchmark::kMillisecond);

void BM_DecodeMp3Ffmpeg(benchmark::State& state) {
  std::vector<uint8_t> data = mp3Minute();
  std::vector<std::vector<uint8_t>> packets;
  Mp3FrameInfo info;
  for (size_t at = 0; at + 4 <= data.size();) {
    if (!mp3ParseFrameHeader(data.data() + at, &info)) {
      ++at;
      continue;
    }
    size_t n = size_t(info.frameBits / 8);
    // One frame per packet, because no FFmpeg parser is used to find the frame limits. The min
    // keeps the range inside data if a header claims more bytes than are left.
    packets.emplace_back(data.begin() + long(at), data.begin() + long(std::min(at + n, data.size())));
    at += n;
  }
  ffmpegDecode(state, AV_CODEC_ID_MP3, 44100, packets, 0);
}
BENCHMARK(BM_DecodeMp3Ffmpeg)->Unit(benchmark::kMillisecond);
#endif

// ---- Mixing: a minute of 1024-frame blocks.
class BenchOutput : public SoundMixer {
 public:
  // init and shutdown are called from this class, not the base, because virtual calls made in a
  // base constructor or destructor would not reach the overrides below.
  BenchOutput() { init(); }
  ~BenchOutput() override { shutdown(); }
  void setUseSpeakerphoneForVoice(bool) override {}
  bool useSpeakerphoneForVoice() const override { return false; }
  void applyPlaybackMode() override {}
  // An assignment, not a comparison: it records the state and returns true. closeOutput stores
  // false and negates it, so it reports success too.
  bool openOutput(uint32_t) override { return open = true; }
  bool closeOutput() override { return !(open = false); }
  // The 4096 bytes are 1024 frames of 16-bit stereo, the block size kBlocksPerMinute is built on.
  void queryOutputFormat(uint32_t* format, int32_t* count, int32_t* bytes) override {
    *format = (*format & 0xFFF0) | 0xF;
    *count = 8;
    *bytes = 4096;
  }
  void disposeOutput() override {}
  bool isOutputOpen() const override { return open; }
  // With no device to play the buffer, it is reported as queued at once, so the mixer never waits
  // for real time.
  void submitBuffer(MixerBufferDescriptor& d) override { bufferQueued(d.index, 0); }
  bool open = false;
};

struct Player : SoundCompletionTarget {
  void queueSoundCompletion(MixerChannel* c) override { c->release(); }
};

// Rounds down from 2583.98 to 2583 blocks, or 59.98 seconds.
constexpr int kBlocksPerMinute = 44100 * 60 / 1024;

void BM_Mix(benchmark::State& state) {
  const int channels = int(state.range(0));
  BenchOutput mixer;
  Player player;
  MixerChannelSource source;
  // 70 seconds of sound outlast one iteration's blocks. Channels are not rewound between
  // iterations, so loopsLeft is set high to keep them playing through long runs.
  std::vector<int16_t> pcm = tone(22050, 22050 * 70);
  SoundData sound;
  sound.format = soundFormatWord(kCodecPcmLittleEndian, 2, true, false);
  sound.data = reinterpret_cast<const uint8_t*>(pcm.data());
  sound.dataLength = int32_t(pcm.size() * 2);
  sound.sampleCount = uint32_t(pcm.size());
  std::vector<MixerChannel*> list;
  for (int i = 0; i < channels; ++i) {
    auto* c = new MixerChannel(&player, nullptr);
    // A reference held for list, given back at the end of the function. Player gives up a separate
    // one when a completion is queued, so the pointers in list stay valid until then.
    c->retain();
    c->source = &source;
    c->sound = &sound;
    c->loopsLeft = 1000;
    c->setTransform(60, 100, 0, 0, 100);
    mixer.addChannel(c, 10);
    list.push_back(c);
  }
  for (auto _ : state) {
    // Taken once per iteration and held over all the blocks, so the cost of locking is not counted
    // per block.
    MutexLocker lock(mixer.soundLock());
    for (int b = 0; b < kBlocksPerMinute; ++b) mixer.fillBuffer(0, false);
  }
  // The channels point at source, sound and, through it, pcm, which are destroyed before mixer
  // because they are declared after it. Stopping the channels here ends their use while that data
  // still exists.
  mixer.stopAllChannels();
  for (MixerChannel* c : list) c->release();
}
BENCHMARK(BM_Mix)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// The peer: each channel converted by an SDL audio stream (22.05 kHz mono
// to 44.1 kHz stereo) and summed with SDL_MixAudioFormat at 60 % volume.
void BM_MixSdlPeer(benchmark::State& state) {
  const int channels = int(state.range(0));
  std::vector<int16_t> pcm = tone(22050, 22050 * 70);
  std::vector<SDL_AudioStream*> streams;
  for (int i = 0; i < channels; ++i)
    streams.push_back(SDL_NewAudioStream(AUDIO_S16LSB, 1, 22050, AUDIO_S16LSB, 2, 44100));
  std::vector<uint8_t> block(4096), converted(4096);
  for (auto _ : state) {
    size_t at = 0;
    for (int b = 0; b < kBlocksPerMinute; ++b) {
      // SDL_MixAudioFormat adds to what the block already holds, so it must start as silence.
      std::memset(block.data(), 0, block.size());
      for (SDL_AudioStream* s : streams) {
        // 512 mono samples at 22.05 kHz match one block: doubled in rate and in channels they are
        // 1024 stereo frames, or 4096 bytes. 2583 blocks read 1,322,496 samples, within the
        // 1,543,500 of pcm.
        SDL_AudioStreamPut(s, pcm.data() + at, 512 * 2);
        int got = SDL_AudioStreamGet(s, converted.data(), 4096);
        // A stream may give back less than a full block while its resampler holds samples, so just
        // the bytes received are mixed. The maximum volume is 128, and integer division makes 60 %
        // of it 76.
        if (got > 0) SDL_MixAudioFormat(block.data(), converted.data(), AUDIO_S16LSB, Uint32(got), SDL_MIX_MAXVOLUME * 6 / 10);
      }
      at += 512;
      benchmark::DoNotOptimize(block.data());
    }
  }
  for (SDL_AudioStream* s : streams) SDL_FreeAudioStream(s);
}
BENCHMARK(BM_MixSdlPeer)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// ---- Stretching one minute of 44.1 kHz mono at hint 16.
void BM_StretchHint16(benchmark::State& state) {
  std::vector<int16_t> pcm = tone(44100, 44100 * 60);
  std::vector<int16_t> block(8192);
  const uint32_t format = soundFormatWord(kCodecPcm, 3, true, false);
  for (auto _ : state) {
    // Made anew for each iteration, so every minute starts from the same state, while the blocks
    // within it pass through one stretcher in sequence.
    AudioTimeStretcher stretcher;
    for (size_t at = 0; at + 4096 <= pcm.size(); at += 4096) {
      // process works on a buffer it may write to, with a limit of 16,384 bytes, so the input is
      // copied in afresh and pcm stays unchanged for the next iteration. The buffer is twice the
      // size of the input to leave room for longer output.
      std::memcpy(block.data(), pcm.data() + at, 4096 * 2);
      benchmark::DoNotOptimize(stretcher.process(block.data(), 4096, 16, 8192 * 2, format));
    }
  }
}
BENCHMARK(BM_StretchHint16)->Unit(benchmark::kMillisecond);

// ---- The PCM import: one minute of 22,050 Hz mono 16-bit samples (a
// byte array's big-endian shorts) to 44.1 kHz 16-bit stereo.
std::vector<uint8_t> shortsOfAMinute() {
  std::vector<int16_t> pcm = tone(22050, 22050 * 60);
  std::vector<uint8_t> bytes;
  bytes.reserve(pcm.size() * 2);
  // High byte first: 300 is 0x012C and is stored as 01 2C; -2 is 0xFFFE and is stored as FF FE.
  for (int16_t v : pcm) {
    bytes.push_back(uint8_t(uint16_t(v) >> 8));
    bytes.push_back(uint8_t(v));
  }
  return bytes;
}

// Both import benchmarks run through here and differ just in the function passed, so input,
// arguments and output size are the same for the two.
void loadPcm22k(benchmark::State& state,
                void (*convert)(const uint8_t*, const sound::PcmImportArgs&, int16_t*, int64_t)) {
  const std::vector<uint8_t> in = shortsOfAMinute();
  sound::PcmImportArgs args;
  args.samples = uint32_t(in.size() / 2);
  args.sampleRate = 22050;
  args.bytesAvailable = in.size();
  // The check supplies the number of output frames, which sizes the buffer at two samples per
  // frame and is passed on to convert.
  const sound::PcmImportCheck check = sound::checkPcmImport(args);
  std::vector<int16_t> out(size_t(check.frames) * 2);
  for (auto _ : state) {
    convert(in.data(), args, out.data(), check.frames);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_LoadPcm22k(benchmark::State& state) { loadPcm22k(state, sound::convertPcmImport); }
BENCHMARK(BM_LoadPcm22k)->Unit(benchmark::kMillisecond);

// The same minute one frame and one tap at a time (the definition the
// eight-lane filter matches bit for bit).
void BM_LoadPcm22kScalar(benchmark::State& state) { loadPcm22k(state, sound::convertPcmImportScalar); }
BENCHMARK(BM_LoadPcm22kScalar)->Unit(benchmark::kMillisecond);

#ifdef TQ_HAVE_SWRESAMPLE
// The peer reads native shorts, so the byte swap of the array's order is
// done in the same loop for it.
void BM_LoadPcm22kSwrPeer(benchmark::State& state) {
  const std::vector<uint8_t> in = shortsOfAMinute();
  const int inFrames = int(in.size() / 2);
  std::vector<int16_t> native(static_cast<size_t>(inFrames));
  // Twice the rate and twice the channels make 4 output samples per input frame; the extra 4096
  // are slack.
  std::vector<int16_t> out(size_t(inFrames) * 4 + 4096);
  for (auto _ : state) {
    // Joins the two bytes high first, and the cast restores the sign: FF FE gives 65534, which
    // becomes -2.
    for (int i = 0; i < inFrames; ++i) native[size_t(i)] = int16_t(in[size_t(2 * i)] << 8 | in[size_t(2 * i + 1)]);
    AVChannelLayout mono, stereo;
    av_channel_layout_default(&mono, 1);
    av_channel_layout_default(&stereo, 2);
    // A null pointer makes swr_alloc_set_opts2 allocate a context. It is built and freed inside
    // the loop, so the time includes setting up the resampler and no delayed samples pass from one
    // iteration to the next.
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 44100, &mono, AV_SAMPLE_FMT_S16, 22050, 0, nullptr);
    swr_init(swr);
    // Interleaved 16-bit audio lives in a single plane, so one pointer each way is enough even for
    // stereo.
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(native.data())};
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
    // swr_convert counts samples per channel, so the output room is half the number of values in
    // out.
    int got = swr_convert(swr, dst, int(out.size() / 2), src, inFrames);
    benchmark::DoNotOptimize(got);
    swr_free(&swr);
  }
}
BENCHMARK(BM_LoadPcm22kSwrPeer)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

}  // namespace bench_sound
