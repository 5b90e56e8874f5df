// The host's microphone: WAV files against ffmpeg's own decode, damaged
// files, and the input queue and voice-processing unit on the host clock.

#include "standin/audiotoolbox/microphone_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "standin/audiotoolbox/audio_queue.h"
#include "standin/audiotoolbox/audio_unit.h"
#include "standin/host/host_clock.h"

namespace tq::standin::audiotoolbox {
namespace {

// Checks the clip parser and renderer on byte vectors and files, then runs the input queue and the
// voice unit against a virtual clock. The parser tests build small WAV files in memory, patch them
// by byte offset and compare frame counts or samples; one compares with ffmpeg's decode when that
// program is installed. The device tests share a fixture that resets the clock and the
// process-wide source, and feeds in a one-second ramp. Their callbacks run on other threads and
// collect samples under a lock, while the test thread advances the clock in steps and waits for
// them to catch up.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Exit status 0 needs both a shell that finds the program and a program that runs; the output is
// discarded to keep the test log short.
bool haveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

std::string scratchDir() {
  // The process id keeps test processes running at the same time out of each other's files.
  const std::string dir = std::filesystem::temp_directory_path() / ("tq_mic_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// A WAV file of 16-bit PCM made here, for cutting and lying.
std::vector<uint8_t> smallWav(uint16_t channels, uint32_t rate, uint32_t frames, uint16_t bits = 16,
                              uint16_t tag = 1) {
  std::vector<uint8_t> w;
  // Bytes are pushed lowest first, whatever the host's order: 16000 becomes 80 3E 00 00 in hex.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    w.push_back(uint8_t(v));
    w.push_back(uint8_t(v >> 8));
  };
  // The division drops a remainder, so 12-bit files get one byte per sample and a frame size that
  // agrees with it. The parser then refuses them for their bit depth, not for a mismatch.
  const uint32_t block = channels * (bits / 8);
  const uint32_t data = block * frames;
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  // The 36 counts everything between this field and the samples: WAVE (4), the fmt chunk with its
  // header (24) and the data header (8). Samples therefore start at byte 44, and the tests patch
  // the fmt size at 16, the frame size at 32 and the data size at 40.
  put32(36 + data);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(16);
  put16(tag);
  put16(channels);
  put32(rate);
  put32(rate * block);
  put16(uint16_t(block));
  put16(bits);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  put32(data);
  // A fixed byte pattern (3, 10, 17 and so on, wrapping at 256); tests that care about sample
  // values write their own over it.
  for (uint32_t i = 0; i < data; ++i) w.push_back(uint8_t(i * 7 + 3));
  return w;
}

std::unique_ptr<WavClip> parse(const std::vector<uint8_t>& bytes, std::string* why) {
  return WavClip::parse(bytes.data(), bytes.size(), why);
}

// ffmpeg writes each sample format (its extensible header for more than two
// channels or wide samples) and decodes its own file to 16-bit: our reading
// must give the same samples (8 channels: folded as documented, from
// ffmpeg's own eight).
TEST(WavClip, MatchesFfmpegDecodeOfItsOwnFiles) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  struct Case {
    const char* codec;
    int channels;
    int rate;
  };
  // Between them the codecs reach each branch of the sample conversion: four integer widths, float
  // and double. The last case has enough channels to be folded.
  const Case cases[] = {{"pcm_u8", 1, 8000},    {"pcm_s16le", 2, 44100}, {"pcm_s24le", 1, 16000},
                        {"pcm_s32le", 2, 22050}, {"pcm_f32le", 1, 48000}, {"pcm_f64le", 2, 11025},
                        {"pcm_s16le", 8, 16000}};
  const std::string dir = scratchDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " x" + std::to_string(c.channels));
    const std::string wav = dir + "/in.wav", raw = dir + "/out.raw";
    // The two expressions are the left and right channels, which -ac turns into the wanted count.
    // The first can reach 1.2, beyond full scale, so clipping is compared too in the stereo float
    // case.
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i \"aevalsrc=0.9*sin(2*PI*440*t)+0.3*sin(2*PI*97*t)|"
                            "0.7*sin(2*PI*660*t):s=" + std::to_string(c.rate) + ":d=0.4\" -ac " +
                            std::to_string(c.channels) + " -c:a " + c.codec + " " + wav +
                            " && ffmpeg -loglevel error -y -i " + wav + " -f s16le -c:a pcm_s16le " + raw;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string why;
    std::unique_ptr<WavClip> clip = WavClip::open(wav, &why);
    ASSERT_TRUE(clip) << why;
    const std::vector<uint8_t> bytes = readFile(raw);
    std::vector<int16_t> peer(bytes.size() / 2);
    std::memcpy(peer.data(), bytes.data(), peer.size() * 2);
    EXPECT_EQ(clip->sampleRate(), c.rate);
    EXPECT_EQ(clip->fileChannels(), c.channels);
    // Fatal on a mismatch, because the loop below indexes the peer's samples by the clip's frame
    // count.
    ASSERT_EQ(clip->frames(), int64_t(peer.size()) / c.channels);
    // Only the largest difference is kept, so a bad conversion gives one failure per codec instead
    // of thousands.
    int32_t worst = 0;
    for (int64_t i = 0; i < clip->frames(); ++i) {
      for (int side = 0; side < clip->channels(); ++side) {
        int32_t expected = 0;
        if (c.channels <= 2) {
          expected = peer[size_t(i * c.channels + side)];
        } else {
          int32_t sum = 0, n = 0;
          // Side 0 averages channels 0, 2, 4 and 6, side 1 the odd ones. The integer division
          // truncates as the parser's does, so the results can be compared exactly.
          for (int ch = side; ch < c.channels; ch += 2, ++n) sum += peer[size_t(i * c.channels + ch)];
          expected = sum / n;
        }
        worst = std::max(worst, std::abs(expected - clip->samples()[size_t(i * clip->channels() + side)]));
      }
    }
    EXPECT_EQ(worst, 0);
  }
  std::filesystem::remove_all(dir);
}

// A file cut at every byte is refused while its header is cut and holds the
// whole frames present after; lying sizes and bad fields are refused or cut
// to what is there, never read past.
TEST(WavClip, DamagedFilesAreRefusedOrCutToWhatIsThere) {
  // 44 header bytes and 50 frames of 4 bytes, 244 in all.
  const std::vector<uint8_t> good = smallWav(2, 16000, 50);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::string why;
    std::unique_ptr<WavClip> clip = WavClip::parse(good.data(), cut, &why);
    // The first acceptable length is 48: a full header and one whole frame. Lengths 44 to 47 reach
    // the data chunk but hold no whole frame; 51 still gives one frame and 52 gives two.
    if (cut < 44 + 4) {
      EXPECT_FALSE(clip) << cut;
      EXPECT_FALSE(why.empty());
    } else {
      ASSERT_TRUE(clip) << cut << " " << why;
      EXPECT_EQ(clip->frames(), int64_t((cut - 44) / 4)) << cut;
    }
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool accepted;
    int64_t frames;
  };
  // The file is taken by value, so each patch starts from an undamaged copy. The patch overwrites
  // bytes and never lengthens the file.
  auto with = [&](std::vector<uint8_t> w, size_t at, std::vector<uint8_t> patch) {
    std::copy(patch.begin(), patch.end(), w.begin() + long(at));
    return w;
  };
  std::vector<uint8_t> junkFirst = good;
  // An odd-sized chunk (with its pad byte) before "fmt " is skipped.
  junkFirst.insert(junkFirst.begin() + 12, {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0});
  // Splits the file at byte 36, where the data chunk begins, and puts the 24-byte fmt chunk (12 to
  // 35) after the samples. Both chunks are whole; only their order is wrong.
  std::vector<uint8_t> dataFirst(good.begin(), good.begin() + 12);
  dataFirst.insert(dataFirst.end(), good.begin() + 36, good.end());
  dataFirst.insert(dataFirst.end(), good.begin() + 12, good.begin() + 36);
  // The accepted rows that lie about a size must still give 50 frames: a claim of 0x1000 bytes,
  // for instance, is cut to the 200 present. In the refused rows built by smallWav one field is
  // out of range and the rest of the header agrees with it.
  const Case cases[] = {
      {"good", good, true, 50},
      {"data size 0xFFFFFFFF", with(good, 40, {0xFF, 0xFF, 0xFF, 0xFF}), true, 50},
      {"data size past the end", with(good, 40, {0x00, 0x10, 0x00, 0x00}), true, 50},
      {"RIFF size lying", with(good, 4, {0x01, 0x00, 0x00, 0x00}), true, 50},
      {"junk chunk first", junkFirst, true, 50},
      {"fmt size past the end", with(good, 16, {0xFF, 0xFF, 0xFF, 0x7F}), false, 0},
      {"fmt size 8", with(good, 16, {0x08, 0, 0, 0}), false, 0},
      {"data before fmt", dataFirst, false, 0},
      {"0 channels", smallWav(0, 16000, 10), false, 0},
      {"9 channels", smallWav(9, 16000, 10), false, 0},
      {"8 channels", smallWav(8, 16000, 10), true, 10},
      {"1 Hz", smallWav(1, 1, 10), false, 0},
      {"10^6 Hz", smallWav(1, 1000000, 10), false, 0},
      {"12-bit", smallWav(1, 16000, 10, 12), false, 0},
      {"16-bit float", smallWav(1, 16000, 10, 16, 3), false, 0},
      {"ADPCM tag", smallWav(1, 16000, 10, 16, 2), false, 0},
      {"frame size lying", with(good, 32, {0x03, 0x00}), false, 0},
      {"no data", std::vector<uint8_t>(good.begin(), good.begin() + 36), false, 0},
      {"data chunk empty", with(std::vector<uint8_t>(good.begin(), good.begin() + 44), 40, {0, 0, 0, 0}), false, 0},
      {"not RIFF", with(good, 0, {'R', 'I', 'F', 'X'}), false, 0},
  };
  for (const Case& c : cases) {
    std::string why;
    std::unique_ptr<WavClip> clip = parse(c.bytes, &why);
    // Not fatal, so one bad row does not hide the rows after it.
    EXPECT_EQ(bool(clip), c.accepted) << c.name << ": " << why;
    if (clip) {
      EXPECT_EQ(clip->frames(), c.frames) << c.name;
    } else {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
}

TEST(WavClip, RendersAnyRateAndChannelsFromTheExactPosition) {
  std::vector<uint8_t> w = smallWav(2, 8000, 4);
  // Frames (L, R): (0, 100), (1000, 300), (-2000, 500), (4000, 700).
  const int16_t s[8] = {0, 100, 1000, 300, -2000, 500, 4000, 700};
  // Replaces the byte pattern with known samples; 44 is where the sample data starts.
  std::memcpy(w.data() + 44, s, sizeof s);
  std::string why;
  std::unique_ptr<WavClip> clip = parse(w, &why);
  ASSERT_TRUE(clip) << why;
  std::vector<int16_t> out(16);
  clip->render(0, 4, 8000, 2, out.data());
  // At the clip's own rate the remainder is always zero, so the samples must come back unchanged.
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8), std::vector<int16_t>(s, s + 8));
  // Twice the rate: the midpoints between frames; after the last frame the
  // line runs down to silence, then silence.
  clip->render(0, 8, 16000, 1, out.data());
  // Output frame 1 lies halfway between clip frames 0 and 1: left 500, right 200, mean 350. Output
  // frame 7 lies halfway between the last frame and silence: left 2000, right 350, mean 1175.
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8),
            (std::vector<int16_t>{50, 350, 650, -50, -750, 800, 2350, 1175}));
  // Both frames lie before the clip, and the buffer still holds the last result, so zeros show
  // that silence is really written.
  clip->render(-2, 2, 8000, 2, out.data());
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4), (std::vector<int16_t>{0, 0, 0, 0}));
  // Starts exactly at the frame count, the first position past the end; at the clip's own rate
  // there is no slope left to hear.
  clip->render(4, 3, 8000, 2, out.data());
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 6), (std::vector<int16_t>(6, 0)));
  // A mono file duplicated into two channels.
  std::vector<uint8_t> m = smallWav(1, 8000, 2);
  // The two extremes of the range, to show that duplication neither scales nor clips.
  const int16_t ms[2] = {-32768, 32767};
  std::memcpy(m.data() + 44, ms, sizeof ms);
  std::unique_ptr<WavClip> mono = parse(m, &why);
  ASSERT_TRUE(mono);
  mono->render(0, 2, 8000, 2, out.data());
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4), (std::vector<int16_t>{-32768, -32768, 32767, 32767}));
}

// The clock, the source and the test controls are process-wide, so each test starts by resetting
// them. The microphone is left unset: a test chooses when to install clip_.
class MicrophoneInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::hostClock().reset(host::ClockMode::Virtual);
    resetMicrophoneInput();
    AudioQueueTestControls::reset();
    AudioUnitTestControls::reset();
    std::vector<uint8_t> w = smallWav(1, 16000, 16000);  // one second
    for (size_t i = 0; i < 16000; ++i) {
      // A ramp from -16000 to 15984 in steps of 16, starting again every 2,000 frames.
      // Neighbouring samples differ, so a lost, repeated or shifted frame shows up in an exact
      // comparison.
      const int16_t v = int16_t(int32_t(i % 2000) * 16 - 16000);
      std::memcpy(w.data() + 44 + 2 * i, &v, 2);
    }
    std::string why;
    clip_ = parse(w, &why);
    ASSERT_TRUE(clip_) << why;
  }
  void TearDown() override { resetMicrophoneInput(); }

  // Moves the virtual clock in steps, letting the inputs' threads take each.
  void runClockTo(int64_t micros, const std::function<bool()>& settled) {
    host::HostClock& clock = host::hostClock();
    // Steps of 10 ms are shorter than the pieces the tests wait for (20 and 62.5 ms), so the clock
    // does not jump over several deadlines at once.
    for (int64_t t = clock.nowMicros() + 10000; t <= micros; t += 10000) {
      clock.advanceTo(t);
      // The limit is at least a second of real time per step. If the condition is never met the
      // clock still moves on, and the test's own assertions report the failure instead of a hang.
      for (int spin = 0; spin < 20000 && !settled(); ++spin) std::this_thread::sleep_for(std::chrono::microseconds(50));
      while (clock.busyCount() > 0) std::this_thread::yield();
    }
  }

  std::shared_ptr<WavClip> clip_;
};

// Written by the queue's callback and read by the test thread, hence the lock; a test keeps it
// alive until its queue is gone.
struct Heard {
  std::mutex lock;
  std::vector<int16_t> samples;
  std::vector<double> stamps;
  int32_t callbacks = 0;
  bool disposeOnThird = false;
};

void inputCallback(void* user, AudioQueueRef q, AudioQueueBufferRef b, const AudioTimeStamp* t, uint32_t packets,
                   const void*) {
  auto* h = static_cast<Heard*>(user);
  bool dispose = false;
  {
    std::lock_guard<std::mutex> lock(h->lock);
    const auto* s = static_cast<const int16_t*>(b->mAudioData);
    // One packet is one mono 16-bit frame, so the byte count must be twice the packet count.
    EXPECT_EQ(b->mAudioDataByteSize, packets * 2);
    h->samples.insert(h->samples.end(), s, s + b->mAudioDataByteSize / 2);
    h->stamps.push_back(t->mSampleTime);
    // The counter is raised here only when disposal is wanted, and on the next line otherwise, so
    // each callback counts once.
    dispose = h->disposeOnThird && ++h->callbacks == 3;
    if (!h->disposeOnThird) ++h->callbacks;
  }
  // Both queue calls are made after the lock is released, so the queue never runs with it held. A
  // disposed queue gets no buffer back, hence the early return.
  if (dispose) {
    EXPECT_EQ(AudioQueueDispose(q, true), noErr);
    return;
  }
  // Giving the buffer back keeps the queue supplied; three buffers serve the whole 1.2 seconds.
  AudioQueueEnqueueBuffer(q, b);
}

AudioStreamBasicDescription mono16(double rate) {
  AudioStreamBasicDescription d;
  d.mSampleRate = rate;
  d.mFormatID = kAudioFormatLinearPCM;
  d.mFormatFlags = kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
  // For PCM a packet is one frame, and a mono 16-bit frame is 2 bytes. Tests that change the
  // channels must change these two as well.
  d.mBytesPerPacket = d.mBytesPerFrame = 2;
  d.mFramesPerPacket = 1;
  d.mChannelsPerFrame = 1;
  d.mBitsPerChannel = 16;
  return d;
}

// 640-byte buffers at 16 kHz: each is handed back once the clock passed its
// 320 frames, holding the file's frames in order with nothing lost while
// buffers are enqueued again, then silence after the file's end.
TEST_F(MicrophoneInputTest, InputQueueFillsBuffersAsTheClockPasses) {
  Heard heard;
  AudioStreamBasicDescription format = mono16(16000);
  AudioQueueRef q = nullptr;
  ASSERT_EQ(AudioQueueNewInput(&format, inputCallback, &heard, nullptr, nullptr, 0, &q),
            kAudioQueueErr_InvalidDevice);  // no microphone yet
  setMicrophoneInputClip(clip_);
  // Bits per channel now disagree with the 2-byte frame, and the format is refused although a
  // microphone is present.
  format.mBitsPerChannel = 8;
  EXPECT_EQ(AudioQueueNewInput(&format, inputCallback, &heard, nullptr, nullptr, 0, &q),
            kAudioFormatUnsupportedDataFormatError);
  format = mono16(1000000);
  EXPECT_EQ(AudioQueueNewInput(&format, inputCallback, &heard, nullptr, nullptr, 0, &q),
            kAudioFormatUnsupportedDataFormatError);
  format = mono16(16000);
  ASSERT_EQ(AudioQueueNewInput(&format, inputCallback, &heard, nullptr, nullptr, 0, &q), noErr);
  AudioStreamBasicDescription back;
  uint32_t size = sizeof back;
  ASSERT_EQ(AudioQueueGetProperty(q, kAudioQueueProperty_StreamDescription, &back, &size), noErr);
  EXPECT_EQ(back.mSampleRate, 16000);
  EXPECT_EQ(back.mBytesPerFrame, 2u);
  // 640 bytes are 320 frames, or 20 ms at 16,000 Hz. All three are queued before the start, so
  // capture has somewhere to write from its first frame.
  for (int i = 0; i < 3; ++i) {
    AudioQueueBufferRef b = nullptr;
    ASSERT_EQ(AudioQueueAllocateBuffer(q, 640, &b), noErr);
    ASSERT_EQ(AudioQueueEnqueueBuffer(q, b), noErr);
  }
  ASSERT_EQ(AudioQueueStart(q, nullptr), noErr);
  // 1.2 s: the file's second and 0.2 s of silence (60 buffers of 20 ms).
  runClockTo(1200000, [&] {
    std::lock_guard<std::mutex> lock(heard.lock);
    // Allows the callbacks to lag by one buffer: at 60,000 microseconds two are enough, since the
    // third is only just due.
    return int64_t(heard.callbacks) * 20000 >= host::hostClock().nowMicros() - 20000;
  });
  // Stopped before the lock is taken, because a callback still running needs that lock to finish.
  ASSERT_EQ(AudioQueueStop(q, true), noErr);
  std::lock_guard<std::mutex> lock(heard.lock);
  // One fewer than the 60 that fit, to match the lag allowed while the clock runs.
  ASSERT_GE(heard.callbacks, 59);
  ASSERT_EQ(heard.samples.size(), size_t(heard.callbacks) * 320);
  // Stamps count frames from the queue's start, so 0, 320, 640 and so on prove that no piece was
  // skipped or delivered twice.
  for (size_t i = 0; i < heard.stamps.size(); ++i) ASSERT_EQ(heard.stamps[i], double(i * 320));
  // The queue runs at the clip's own rate, so no interpolation takes place and the first second
  // must match exactly.
  EXPECT_EQ(std::vector<int16_t>(heard.samples.begin(), heard.samples.begin() + 16000), clip_->samples());
  // With 59 buffers, 18,880 samples were heard, and the 2,880 after the clip's end must be zero.
  EXPECT_EQ(std::vector<int16_t>(heard.samples.begin() + 16000, heard.samples.end()),
            std::vector<int16_t>(heard.samples.size() - 16000, 0));
  int64_t frames = 0;
  ASSERT_EQ(AudioQueueGetCurrentTime(q, &frames), noErr);
  EXPECT_GE(frames, int64_t(heard.samples.size()));
  EXPECT_EQ(AudioQueueDispose(q, true), noErr);
}

// A queue disposed of from its own callback ends there: no callback after,
// nothing freed under the thread.
TEST_F(MicrophoneInputTest, InputQueueDisposedFromItsCallback) {
  setMicrophoneInputClip(clip_);
  Heard heard;
  heard.disposeOnThird = true;
  // Half the clip's rate, so the sound is converted here; this test checks only how much arrives,
  // not its values.
  AudioStreamBasicDescription format = mono16(8000);
  AudioQueueRef q = nullptr;
  ASSERT_EQ(AudioQueueNewInput(&format, inputCallback, &heard, nullptr, nullptr, 0, &q), noErr);
  for (int i = 0; i < 2; ++i) {
    AudioQueueBufferRef b = nullptr;
    // At 8,000 Hz that is 62.5 ms, so the third buffer is full at 187.5 ms, well before the clock
    // stops at 600 ms.
    ASSERT_EQ(AudioQueueAllocateBuffer(q, 1000, &b), noErr);  // 500 frames
    ASSERT_EQ(AudioQueueEnqueueBuffer(q, b), noErr);
  }
  ASSERT_EQ(AudioQueueStart(q, nullptr), noErr);
  runClockTo(600000, [&] {
    std::lock_guard<std::mutex> lock(heard.lock);
    // After the third callback the count stands still. Without the first condition, each later
    // step would wait out its full limit.
    return heard.callbacks == 3 || int64_t(heard.callbacks) * 62500 >= host::hostClock().nowMicros() - 62500;
  });
  EXPECT_EQ(AudioQueueTestControls::liveQueues(), 0);
  std::lock_guard<std::mutex> lock(heard.lock);
  // The clock ran on for several more buffer lengths after disposal, so a count still at 3 shows
  // that no late callback came. Three buffers of 500 frames make the 1,500 samples.
  EXPECT_EQ(heard.callbacks, 3);
  EXPECT_EQ(heard.samples.size(), 1500u);
}

// The callback needs the unit itself to pull its input, so the handle travels with the results. It
// is set before the unit starts; the lock covers the fields written during callbacks.
struct UnitHeard {
  AudioUnit unit = nullptr;
  std::mutex lock;
  std::vector<int16_t> samples;
  OSStatus lastRender = 0;
};

// Being called only announces that input is ready; the samples come from the AudioUnitRender call
// made here, into a buffer this function owns.
OSStatus unitInput(void* ref, uint32_t* flags, const void* stamp, uint32_t bus, uint32_t frames, AudioBufferList*) {
  auto* h = static_cast<UnitHeard*>(ref);
  // Two samples per frame, matching the stereo client format the test sets.
  std::vector<int16_t> data(frames * 2);
  AudioBufferList list;
  list.mBuffers[0].mNumberChannels = 2;
  list.mBuffers[0].mDataByteSize = uint32_t(data.size() * 2);
  list.mBuffers[0].mData = data.data();
  const OSStatus status =
      AudioUnitRender(h->unit, flags, static_cast<const AudioTimeStamp*>(stamp), bus, frames, &list);
  std::lock_guard<std::mutex> lock(h->lock);
  h->lastRender = status;
  // Uses the byte size left in the list after the render, not the size asked for, and keeps
  // nothing from a failed render.
  if (status == noErr) h->samples.insert(h->samples.end(), data.begin(), data.begin() + list.mBuffers[0].mDataByteSize / 2);
  return status;
}

// The voice-processing unit's input: every 20 ms of the client format (here
// 16 kHz stereo, the file duplicated) the input callback renders bus 1;
// rendering outside the callback is refused.
TEST_F(MicrophoneInputTest, VoiceUnitInputCallbackRendersTheMicrophone) {
  setMicrophoneInputClip(clip_);
  AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_VoiceProcessingIO,
                              kAudioUnitManufacturer_Apple};
  AudioComponent component = AudioComponentFindNextComponent(nullptr, &d);
  ASSERT_TRUE(component);
  UnitHeard heard;
  ASSERT_EQ(AudioComponentInstanceNew(component, &heard.unit), noErr);
  AudioStreamBasicDescription hardware;
  uint32_t size = sizeof hardware;
  ASSERT_EQ(AudioUnitGetProperty(heard.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &hardware, &size),
            noErr);
  // Read before the client format is set: bus 1's input scope is the hardware side, which keeps
  // its own rate whatever the client asks for on the output scope.
  EXPECT_EQ(hardware.mSampleRate, 44100);
  AudioStreamBasicDescription client = mono16(16000);
  client.mChannelsPerFrame = 2;
  // Two 16-bit channels make 4 bytes per frame; leaving the mono values would make the format
  // contradict itself.
  client.mBytesPerFrame = client.mBytesPerPacket = 4;
  ASSERT_EQ(AudioUnitSetProperty(heard.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &client,
                                 sizeof client),
            noErr);
  AURenderCallbackStruct callback{unitInput, &heard};
  ASSERT_EQ(AudioUnitSetProperty(heard.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                                 &callback, sizeof callback),
            noErr);
  // 128 bytes are twice what 16 stereo frames need, so the refusal below comes from where the call
  // is made and not from a short buffer.
  std::vector<int16_t> scratch(64);
  AudioBufferList list;
  list.mBuffers[0].mDataByteSize = 128;
  list.mBuffers[0].mData = scratch.data();
  EXPECT_EQ(AudioUnitRender(heard.unit, nullptr, nullptr, 1, 16, &list), kAudioUnitErr_CannotDoInCurrentContext);
  ASSERT_EQ(AudioUnitInitialize(heard.unit), noErr);
  ASSERT_EQ(AudioOutputUnitStart(heard.unit), noErr);
  runClockTo(400000, [&] {
    std::lock_guard<std::mutex> lock(heard.lock);
    // Samples are halved to frames and turned into microseconds: 320 frames are 20,000. As with
    // the queue, one piece may still be under way.
    return int64_t(heard.samples.size() / 2) * 1000000 / 16000 >= host::hostClock().nowMicros() - 20000;
  });
  ASSERT_EQ(AudioOutputUnitStop(heard.unit), noErr);
  std::lock_guard<std::mutex> lock(heard.lock);
  EXPECT_EQ(heard.lastRender, noErr);
  // 19 of the 20 pieces that fit into 400 ms, each of 320 stereo frames.
  ASSERT_GE(heard.samples.size(), size_t(2 * 320 * 19));
  // The client rate equals the clip's, so each frame must equal the clip's sample on both sides.
  // 400 ms is at most 6,400 frames, well inside the 16,000 of the clip, so the index stays in
  // range.
  for (size_t i = 0; i < heard.samples.size() / 2; ++i) {
    ASSERT_EQ(heard.samples[2 * i], clip_->samples()[i]) << i;
    ASSERT_EQ(heard.samples[2 * i + 1], clip_->samples()[i]) << i;
  }
  EXPECT_EQ(AudioComponentInstanceDispose(heard.unit), noErr);
}

}  // namespace
}  // namespace tq::standin::audiotoolbox
