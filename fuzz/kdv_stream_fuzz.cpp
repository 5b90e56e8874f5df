// Fuzzes the stream playback core on hostile KDV bytes: appendBytes in
// chunks the input chooses (with the reset and end-of-sequence actions in
// between) through the appended-bytes reader into the play buffer, and the
// queued video messages on into a media decode host that decodes them on
// its thread while a fake clock takes the pictures due; the sound messages
// into a second host (opened for the first one's format) whose audio
// thread decodes them while the PCM is read, restarted at each resetSeek.
// Never a crash, a leak or a hang; memory stays within the buffered tags,
// one picture and the PCM ring.
//
// Input: a chunk header byte (low 6 bits: chunk length / 4 ... 0 = 1 byte;
// top bits: 0 plain, 1 resetBegin first, 2 resetSeek first, 3 endSequence
// after), then the chunk, repeated. The first byte picks the host's codec.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "media/stream/kdv_tag_reader.h"
#include "media/stream/play_buffer.h"
#include "media/video/audio_stage.h"
#include "media/video/media_decode_host.h"

namespace {

struct FuzzStream : tq::stream::PlayBufferHost, tq::stream::AppendedBytesHost {
  tq::stream::StreamCoreState state;
  tq::stream::PlayBuffer buffer;
  uint32_t now = 0;
  FuzzStream() {
    buffer.attach(this);
    buffer.setBufferTime(1000);
  }
  tq::stream::StreamCoreState& coreState() override { return state; }
  uint32_t nowMs() override { return now; }
  void postStatus(const std::string&, const std::string&, const std::string&) override {}
  tq::stream::PlayBuffer& playBuffer() override { return buffer; }
  uint32_t streamId() override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;

  // Sorenson, VP6, VP6 with alpha, H.264 (through the platform decoder's
  // stand-in), screen video 1 and 2, none.
  static const int32_t kCodecs[7] = {2, 4, 5, 7, 3, 6, tq::kNoMediaCodec};
  FuzzStream s;
  tq::stream::AppendedBytesReader reader(s);
  auto* host = new tq::MediaDecodeHost;
  host->setBufferLimit(0);
  tq::MediaFormat format;
  format.videoCodec = kCodecs[data[0] % 7];
  tq::fuzz::check(host->open(format));
  tq::MediaDecodeHost* sound = nullptr;
  uint8_t pcm[4096];
  auto readSound = [&] {
    if (!sound) return;
    sound->waitIdle();
    uint32_t length = 0, time = 0;
    tq::PcmFormat f;
    for (int i = 0; i < 64 && sound->readPcm(pcm, sizeof pcm, &length, &time, &f); ++i) {
      tq::fuzz::check(length <= sizeof pcm && f.channels >= 1 && f.channels <= 2);
      sound->waitIdle();
    }
  };
  size_t p = 1;
  while (p < size) {
    const uint8_t h = data[p++];
    const size_t n = std::min<size_t>(size - p, (h & 0x3F) == 0 ? 1 : size_t(h & 0x3F) * 4);
    const int action = h >> 6;
    if (action == 1) reader.resetForAction(true);
    if (action == 2) reader.resetForAction(false);
    if (action == 2 && sound) sound->restart(s.now);
    s.buffer.clearInputEnded();
    std::vector<uint8_t> chunk(data + p, data + p + n);
    reader.feed(chunk.data(), uint32_t(n));
    p += n;
    if (action == 3) reader.endSequence();
    // Feed the video that is queued; drop the rest.
    for (int k = 0; k < tq::stream::PlayBuffer::kKinds; ++k)
      while (tq::stream::MediaMessage* m = s.buffer.pop(k)) {
        if (k == 1 && m->length() > 0) {
          auto* sample = new tq::MediaSample(tq::kSampleVideo, m->timestamp(), m->data(), m->length());
          if (!host->pushSample(sample)) sample->release();
        }
        if (k == 0 && m->length() > 0 && !sound && tq::AudioStage::decodes(m->data()[0])) {
          sound = new tq::MediaDecodeHost;
          sound->setBufferLimit(0);
          tq::MediaFormat f;
          f.audioFormat = m->data()[0];
          tq::fuzz::check(sound->open(f));
        }
        if (k == 0 && sound) {
          auto* sample = new tq::MediaSample(tq::kSampleAudio, m->timestamp(), m->data(), m->length());
          if (!sound->pushSample(sample)) sample->release();
        }
        m->release();
      }
    s.now += 40;
    host->waitIdle();
    tq::DecodedPicture picture;
    if (host->takePicture(s.now, &picture, false)) host->returnPicture(picture);
    s.buffer.reportStatus();
    readSound();
  }
  if (sound) {
    sound->inputEnded();
    readSound();
    sound->stop();
    sound->release();
  }
  host->stop();
  host->release();
  return 0;
}
