// tq-play's microphone from script: micdoc takes the default microphone
// of a --mic-input file, asks for the permission the scenario answers, and
// traces "sampleData", "activity" and "status". The file is ours: 0.5 s of
// a 16 kHz mono square wave that is never zero, so the frames up to the
// last sample that is not zero are exactly the file's frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace micdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

constexpr int32_t kFileFrames = 8000;

void putLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// 16-bit mono PCM at `rate`, `frames` samples of +-8000 (period 40).
std::string squareWav(uint32_t rate, int32_t frames) {
  std::string data;
  for (int32_t i = 0; i < frames; ++i) putLE(data, uint16_t(int16_t((i / 20) % 2 ? 8000 : -8000)), 2);
  std::string w = "RIFF";
  putLE(w, uint32_t(36 + data.size()), 4);
  w += "WAVEfmt ";
  putLE(w, 16, 4);
  putLE(w, 1, 2);
  putLE(w, 1, 2);
  putLE(w, rate, 4);
  putLE(w, rate * 2, 4);
  putLE(w, 2, 2);
  putLE(w, 16, 2);
  w += "data";
  putLE(w, uint32_t(data.size()), 4);
  return w + data;
}

class PlayMicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own: runs on machines that share /tmp across process
    // namespaces can meet the same process id.
    std::string made = (fs::temp_directory_path() / "tq-play-mic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    root = made;
    app = root / "app";
    fs::create_directories(app);
    // Version 26: the microphone waits for its permission (older content
    // is granted everything).
    MovieWriter w(26);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(micdoc::gen::kRecord));
    w.symbolClass({{0, "tq.micdoc.Doc"}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream(app / "mic.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ofstream(root / "speech.wav", std::ios::binary) << squareWav(16000, kFileFrames);
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(root);
  }
  testing::CommandRun play(const std::string& options, const std::string& scenario,
                           const std::string& movie = "app:/mic.qpv", int frames = 240) {
    std::ofstream(root / "s.txt") << scenario;
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) + " " +
                                   options + " --scenario '" + (root / "s.txt").string() + "' '" + app.string() +
                                   "' '" + movie + "' 2>&1",
                               300);
  }
  fs::path root, app;
};

struct SampleTrace {
  int64_t events = 0, total = 0, heard = 0;
};

// The "sampleData <position> <count> heard <n>" lines.
SampleTrace samplesOf(const std::string& traced) {
  SampleTrace t;
  std::istringstream in(traced);
  for (std::string line; std::getline(in, line);) {
    long long position = 0, count = 0, heard = 0;
    if (std::sscanf(line.c_str(), "trace: sampleData %lld %lld heard %lld", &position, &count, &heard) != 3) continue;
    t.total = position + count;
    t.heard = heard;
    ++t.events;
  }
  return t;
}

// Granted: the file's frames arrive whole as "sampleData" (gain 50 keeps
// each sample), the microphone turns active, and falls silent once the
// file has ended and the 1000 ms timeout has passed.
TEST_F(PlayMicrophoneTest, SampleDataTotalsEqualTheFilesFrames) {
  testing::CommandRun r = play("--mic-input '" + (root / "speech.wav").string() + "'",
                               "at 200 permission microphone granted\n", "app:/mic.qpv?codec=speex&rate=16&silence=5");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  EXPECT_NE(traced.find("trace: supported true 1 iOSMicrophone unknown\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: microphone iOSMicrophone false false null\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: rate caught PermissionError: 'This call requires Microphone permission.' 3800\n"),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("trace: loop-back caught PermissionError"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: permissionStatus granted granted\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: settings speex 16 50 5 1000 0 false\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: soundTransform caught PermissionError: 'This call requires Microphone permission.' "
                        "3800\n"),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("trace: permissionManager microphone unknown true\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: soundTransform null caught TypeError: "), std::string::npos) << traced;
  EXPECT_NE(traced.find("trace: transform 0.5 1 0.25 0.75 0 false enhancedOptions null\n"), std::string::npos) << traced;
  const SampleTrace s = samplesOf(traced);
  EXPECT_GT(s.events, 1);
  EXPECT_EQ(s.heard, kFileFrames) << traced;
  EXPECT_GE(s.total, kFileFrames);
  const size_t active = traced.find("trace: activity true\n");
  const size_t quiet = traced.find("trace: activity false\n");
  EXPECT_NE(active, std::string::npos) << traced;
  EXPECT_NE(quiet, std::string::npos) << traced;
  EXPECT_LT(active, quiet);
}

// The settings the query gives: an unknown codec is an "error" event and
// leaves the codec; loop-back keeps the capture running without
// "sampleData" wanted; values out of range are clamped; denied, every
// guarded setting stays refused.
TEST_F(PlayMicrophoneTest, CodecLoopBackAndADeniedPermission) {
  const std::string mic = "--mic-input '" + (root / "speech.wav").string() + "'";
  testing::CommandRun bad = play(mic, "at 200 permission microphone granted\n",
                                 "app:/mic.qpv?codec=opus&rate=8&loopback=1", 60);
  ASSERT_EQ(bad.status, 0) << bad.out;
  EXPECT_NE(bad.traced().find("trace: error The codec string was unknown.\n"), std::string::npos) << bad.traced();
  EXPECT_NE(bad.traced().find("trace: settings nellymoser 8 50 10 2000 0 true\n"), std::string::npos)
      << bad.traced();
  // Out-of-range values from script: a rate past 2^32 and a NaN silence
  // level; G.711 keeps its 8 kHz and NaN counts as level 0.
  testing::CommandRun wild = play(mic, "at 200 permission microphone granted\n",
                                  "app:/mic.qpv?codec=pcmu&rate=99999999999&silence=NaN", 60);
  ASSERT_EQ(wild.status, 0) << wild.out;
  EXPECT_NE(wild.traced().find("trace: settings pcmu 8 50 0 1000 0 false\n"), std::string::npos) << wild.traced();
  EXPECT_NE(wild.traced().find("trace: sampleData 0 "), std::string::npos) << wild.traced();
  testing::CommandRun denied = play(mic, "at 200 permission microphone denied\n", "app:/mic.qpv", 60);
  ASSERT_EQ(denied.status, 0) << denied.out;
  EXPECT_NE(denied.traced().find("trace: permissionStatus denied denied\n"), std::string::npos) << denied.traced();
  EXPECT_EQ(denied.traced().find("trace: settings"), std::string::npos) << denied.traced();
  EXPECT_EQ(denied.traced().find("trace: sampleData"), std::string::npos) << denied.traced();
}

// Enhanced, then plain again: each switch pauses every microphone made
// before it. The first object and the enhanced one each hear
// "Microphone.Unavailable" once, the first one's "sampleData" stops (its
// device is let go: it does not get the whole file), and the plain one
// taken last is a new object of the same microphone.
TEST_F(PlayMicrophoneTest, SwitchingToTheEnhancedMicrophoneAndBackPausesEveryMicrophone) {
  testing::CommandRun r = play("--mic-input '" + (root / "speech.wav").string() + "'",
                               "at 200 permission microphone granted\n", "app:/mic.qpv?enhanced=1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  EXPECT_NE(traced.find("trace: enhanced true false iOSMicrophone\n"), std::string::npos) << traced;
  size_t unavailable = 0;
  for (size_t at = traced.find("trace: status Microphone.Unavailable\n"); at != std::string::npos;
       at = traced.find("trace: status Microphone.Unavailable\n", at + 1))
    ++unavailable;
  EXPECT_EQ(unavailable, 2u) << traced;
  EXPECT_LT(samplesOf(traced).total, kFileFrames) << traced;
}

// What an audio capture heard of the file: its loud 10 ms blocks (the
// buffering pauses left out), their peak, and their best normalised
// cross-correlation with the file's square wave (+-8000, 20 samples a half
// period) resampled to 44.1 kHz, within one 48 ms packet of lag.
struct HeardBack {
  double loudFrames = 0, peak = 0, correlation = 0;
};

HeardBack heardBack(const fs::path& capture) {
  HeardBack h;
  std::ifstream in(capture, std::ios::binary);
  const std::string wav((std::istreambuf_iterator<char>(in)), {});
  if (wav.size() <= 44) return h;
  std::vector<double> left;
  for (size_t at = 44; at + 4 <= wav.size(); at += 4)
    left.push_back(double(int16_t(uint16_t(uint8_t(wav[at]) | uint8_t(wav[at + 1]) << 8))));
  std::vector<double> loud;
  for (size_t k = 0; k + 441 <= left.size(); k += 441) {
    double level = 0;
    for (size_t j = k; j < k + 441; ++j) level += std::abs(left[j]);
    if (level / 441 < 500) continue;
    for (size_t j = k; j < k + 441; ++j) h.peak = std::max(h.peak, std::abs(left[j]));
    loud.insert(loud.end(), left.begin() + long(k), left.begin() + long(k + 441));
  }
  h.loudFrames = double(loud.size());
  std::vector<double> file(static_cast<size_t>(kFileFrames * 44100.0 / 16000));
  for (size_t j = 0; j < file.size(); ++j) file[j] = (size_t(double(j) * 16000 / 44100) / 20) % 2 ? 8000 : -8000;
  if (loud.size() < 2200 + 2117) return h;
  const size_t n = std::min(loud.size() - 2117, file.size());
  for (size_t lag = 0; lag < 2117; ++lag) {
    double dot = 0, a = 0, b = 0;
    for (size_t j = 0; j < n; ++j) {
      dot += loud[j + lag] * file[j];
      a += loud[j + lag] * loud[j + lag];
      b += file[j] * file[j];
    }
    if (a > 0) h.correlation = std::max(h.correlation, dot / std::sqrt(a * b));
  }
  return h;
}

// Loop-back: what the microphone hears plays back through a stream output
// of its own, governed by the microphone's sound transform (micdoc sets
// volume 0.5), and lands in the audio capture. The capture's sound (its
// loud 10 ms blocks, the buffering pauses left out) matches the file
// resampled to 44.1 kHz: about as long, at half the level, and a
// normalised cross-correlation above 0.8 within one 48 ms packet of lag.
TEST_F(PlayMicrophoneTest, LoopBackPlaysTheFileIntoTheAudioCapture) {
  const fs::path out = root / "out.wav";
  testing::CommandRun r = play("--mic-input '" + (root / "speech.wav").string() + "' --audio-capture '" +
                                   out.string() + "'",
                               "at 200 permission microphone granted\n",
                               "app:/mic.qpv?codec=nellymoser&rate=16&loopback=1");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(r.traced().find("trace: settings nellymoser 16 50 10 2000 0 true\n"), std::string::npos) << r.traced();
  const HeardBack heard = heardBack(out);
  EXPECT_NEAR(heard.loudFrames, kFileFrames * 44100.0 / 16000, kFileFrames * 44100.0 / 16000 * 0.2);
  EXPECT_GT(heard.peak, 3000);
  EXPECT_LT(heard.peak, 8000);
  EXPECT_GT(heard.correlation, 0.8);
}

// The speech codecs heard in loop-back: Speex at 16 kHz, G.711 mu-law and
// A-law at 8 kHz go through the stream output's jitter buffer and are
// decoded on its thread; the capture holds the file about as long, at half
// the level, correlated with it. Speex is a voice codec (its waveform is
// not the square wave's, and its denoiser takes down a steady tone): its
// bounds are wider. Two runs of a codec hear the same.
TEST_F(PlayMicrophoneTest, SpeechCodecsAreHeardInLoopBack) {
  struct Case {
    const char* codec;
    int rate;
    double length, correlation;  // the share of the file's length heard, within
  };
  for (const Case& c : {Case{"speex", 16, 0.3, 0.4}, Case{"pcmu", 8, 0.05, 0.9}, Case{"pcma", 8, 0.05, 0.9}}) {
    SCOPED_TRACE(c.codec);
    HeardBack runs[2];
    for (HeardBack& heard : runs) {
      const fs::path out = root / (std::string(c.codec) + ".wav");
      testing::CommandRun r = play("--mic-input '" + (root / "speech.wav").string() + "' --audio-capture '" +
                                       out.string() + "'",
                                   "at 200 permission microphone granted\n",
                                   "app:/mic.qpv?codec=" + std::string(c.codec) + "&rate=16&loopback=1");
      ASSERT_EQ(r.status, 0) << r.out;
      ASSERT_NE(r.traced().find("trace: settings " + std::string(c.codec) + " " + std::to_string(c.rate) + " "),
                std::string::npos)
          << r.traced();
      heard = heardBack(out);
    }
    for (const HeardBack& heard : runs) {
      EXPECT_NEAR(heard.loudFrames, kFileFrames * 44100.0 / 16000, kFileFrames * 44100.0 / 16000 * c.length);
      EXPECT_GT(heard.peak, 2000);
      EXPECT_LT(heard.peak, 9000);
      EXPECT_GT(heard.correlation, c.correlation);
    }
    EXPECT_EQ(runs[0].loudFrames, runs[1].loudFrames);
    EXPECT_EQ(runs[0].peak, runs[1].peak);
  }
  // With "Convert8kAnd16kAudio" in the bundle's configuration the speech
  // is transcoded to PCM (11,025 Hz for G.711, 22,050 Hz for Speex) and
  // heard as ordinary sound, as long. A 160-sample G.711 packet becomes
  // 220 samples, not 220.5: the sound runs 0.23 % fast and drifts off the
  // square wave's phase over the file, so its correlation is lower.
  std::ofstream(app / "tqs.cfg") << "Convert8kAnd16kAudio=1\n";
  for (const auto& [codec, correlation] : {std::pair{"pcmu", 0.4}, std::pair{"speex", 0.85}}) {
    SCOPED_TRACE(std::string("transcoded ") + codec);
    const fs::path out = root / "transcoded.wav";
    testing::CommandRun r = play("--mic-input '" + (root / "speech.wav").string() + "' --audio-capture '" +
                                     out.string() + "'",
                                 "at 200 permission microphone granted\n",
                                 "app:/mic.qpv?codec=" + std::string(codec) + "&loopback=1");
    ASSERT_EQ(r.status, 0) << r.out;
    const HeardBack heard = heardBack(out);
    EXPECT_NEAR(heard.loudFrames, kFileFrames * 44100.0 / 16000, kFileFrames * 44100.0 / 16000 * 0.05);
    EXPECT_GT(heard.peak, 2000);
    EXPECT_LT(heard.peak, 9000);
    EXPECT_GT(heard.correlation, correlation);
  }
  fs::remove(app / "tqs.cfg");
  // Damaged files: cut inside its samples (the data chunk claims more),
  // and a lying data size past the end; both through Speex.
  std::string cut = squareWav(16000, 8000).substr(0, 44 + 4000);
  std::string lying = squareWav(16000, 2000);
  lying[40] = char(0xFF), lying[41] = char(0xFF), lying[42] = char(0xFF), lying[43] = char(0x7F);
  for (const auto& [name, bytes] : {std::pair{"cut", cut}, std::pair{"lying", lying}}) {
    SCOPED_TRACE(name);
    const fs::path in = root / (std::string(name) + ".wav"), out = root / (std::string(name) + "-out.wav");
    std::ofstream(in, std::ios::binary) << bytes;
    testing::CommandRun r =
        play("--mic-input '" + in.string() + "' --audio-capture '" + out.string() + "'",
             "at 200 permission microphone granted\n", "app:/mic.qpv?codec=speex&loopback=1", 120);
    ASSERT_EQ(r.status, 0) << r.out;
    // What the file holds (2000 frames) is heard, and no more.
    EXPECT_NEAR(heardBack(out).loudFrames, 2000 * 44100.0 / 16000, 2000 * 44100.0 / 16000 * 0.5);
  }
}

// Without --mic-input the device has no microphone; a damaged file is
// refused before anything plays.
TEST_F(PlayMicrophoneTest, NoMicrophoneWithoutAFileAndADamagedFileRefused) {
  testing::CommandRun none = play("", "at 200 permission microphone granted\n", "app:/mic.qpv", 10);
  ASSERT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(none.traced(), "trace: supported true 0  unknown\ntrace: microphone null null\n") << none.out;
  std::string cut = squareWav(16000, 100).substr(0, 30);
  std::ofstream(root / "cut.wav", std::ios::binary) << cut;
  testing::CommandRun damaged =
      play("--mic-input '" + (root / "cut.wav").string() + "'", "at 200 permission microphone granted\n");
  EXPECT_EQ(damaged.status, 2) << damaged.out;
  EXPECT_EQ(damaged.traced(), "") << damaged.out;
  EXPECT_NE(damaged.out.find("tq-play: microphone file '" + (root / "cut.wav").string() + "'"), std::string::npos)
      << damaged.out;
}

// --- The script-2 class through --script2-program microphone -----------------

// A movie of `version` whose level 0 holds clip "b" (a sprite with a square).
void writeScript2Movie(const fs::path& to, int version = 10) {
  MovieWriter sprite(version);
  MovieWriter::Placement r;
  r.depth = 1;
  r.character = 1;
  sprite.placeObject2(r).showFrame();
  MovieWriter w(version);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  w.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
  w.defineSprite(2, sprite);
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 2;
  b.name = "b";
  w.placeObject2(b).showFrame();
  const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
  std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

testing::CommandRun playScript2(const fs::path& app, const std::string& options, int frames = 240) {
  return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) +
                                 " --interval 100 --script2-program microphone --capture-dir '" +
                                 (app.parent_path() / "frames").string() + "' " + options + " '" + app.string() +
                                 "' app:/s2.qpv 2>&1",
                             300);
}

// The lines the program printed (its step and activity lines).
std::string programLines(const std::string& out) {
  std::istringstream in(out);
  std::string lines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("script-2 program microphone", 0) == 0) lines += line + "\n";
  return lines;
}

// Microphone.get gives one object per device and default flag, with the
// defaults of a new device; the methods clamp (numbers wrap to 32 bits
// first: 1e300 and -2.5 are rates below 5), ignore a codec that is not a
// string or not known, and the properties are read-only. Attached to a
// clip the file is heard ("activity true"), falls silent after its end
// and the 500 ms timeout ("activity false"); detached from the clip while
// a copy of it holds it, the capture runs on (level 0), and once the copy
// is removed it has stopped (level -1). NaN, infinities and 2^53 are
// clamped (2^53 wraps to a timeout of 0). Two runs print the same.
TEST_F(PlayMicrophoneTest, Script2MicrophoneHeardThroughAClip) {
  writeScript2Movie(app / "s2.qpv");
  const std::string mic = "--mic-input '" + (root / "speech.wav").string() + "'";
  testing::CommandRun r = playScript2(app, mic + " --audio-capture '" + (root / "s2.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string lines = programLines(r.out);
  const std::string expected =
      "script-2 program microphone step 1: names length=1 first=iOSMicrophone get=object get(5)=null get(-2.5)=null\n"
      "script-2 program microphone step 1: same object twice=true get(0) another=true of the class=true "
      "activityLevel=-1\n"
      "script-2 program microphone step 1: defaults index=0 name=iOSMicrophone rate=8 codec=nellymoser gain=50 "
      "silenceLevel=10 silenceTimeout=2000 framesPerPacket=2 encodeQuality=6 useEchoSuppression=false "
      "muted=false\n"
      "script-2 program microphone step 1: rate 9,1e300,-2.5=11,5,5 codec 42,opus then SPEEX=nellymoser,speex@16 "
      "gain \"nonsense\",1000=0,100 silence (5,500),(250),(5,-5)=5/500,100/2000,5/0\n"
      "script-2 program microphone step 1: settings index=0 name=iOSMicrophone rate=16 codec=speex gain=50 "
      "silenceLevel=5 silenceTimeout=500 framesPerPacket=8 encodeQuality=0 useEchoSuppression=true muted=false\n"
      "script-2 program microphone step 1: on a plain object rate=undefined rate after=16\n"
      "script-2 program microphone activity true\n"
      "script-2 program microphone activity false\n";
  EXPECT_EQ(lines.substr(0, expected.size()), expected) << r.out;
  EXPECT_NE(lines.find(": b detached activityLevel=0, the copy removed activityLevel=-1\n"), std::string::npos)
      << r.out;
  EXPECT_NE(lines.find(": local stream attachAudio mic,object,none time=0 activityLevel=-1\n"), std::string::npos)
      << r.out;
  EXPECT_NE(lines.find(": gain NaN,2^53=0,100 silence (-Infinity,2^53)=0/0 framesPerPacket NaN=1 encodeQuality "
                       "Infinity=0 pcmu rate -Infinity=8\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("script-2 program microphone: done"), std::string::npos) << r.out;
  // Both clips heard the file back (Nellymoser at 16 kHz), summed in the capture.
  const HeardBack heard = heardBack(root / "s2.wav");
  EXPECT_NEAR(heard.loudFrames, kFileFrames * 44100.0 / 16000, kFileFrames * 44100.0 / 16000 * 0.3);
  EXPECT_GT(heard.peak, 3000);
  EXPECT_GT(heard.correlation, 0.8);
  testing::CommandRun again = playScript2(app, mic);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(programLines(again.out), lines);
  // Content of version 9 and below has no framesPerPacket or encodeQuality.
  writeScript2Movie(app / "s2.qpv", 9);
  testing::CommandRun older = playScript2(app, mic, 30);
  ASSERT_EQ(older.status, 0) << older.out;
  EXPECT_NE(programLines(older.out).find(" silenceTimeout=2000 framesPerPacket=undefined encodeQuality=undefined "
                                         "useEchoSuppression=false muted=false\n"),
            std::string::npos)
      << older.out;
}

// Without --mic-input there is no microphone: no names and get answers
// null. A damaged file is refused before the program runs.
TEST_F(PlayMicrophoneTest, Script2MicrophoneAbsentAndADamagedFile) {
  writeScript2Movie(app / "s2.qpv");
  testing::CommandRun none = playScript2(app, "", 30);
  ASSERT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(programLines(none.out),
            "script-2 program microphone step 1: names length=0 first=undefined get=null get(5)=null get(-2.5)=null\n"
            "script-2 program microphone: done\n")
      << none.out;
  // Cut inside its header, and a format of no channels.
  std::ofstream(root / "cut.wav", std::ios::binary) << squareWav(16000, 100).substr(0, 30);
  std::string mono = squareWav(16000, 100);
  mono[22] = 0;
  std::ofstream(root / "none.wav", std::ios::binary) << mono;
  for (const char* file : {"cut.wav", "none.wav"}) {
    testing::CommandRun damaged = playScript2(app, "--mic-input '" + (root / file).string() + "'", 30);
    EXPECT_EQ(damaged.status, 2) << file << ": " << damaged.out;
    EXPECT_EQ(programLines(damaged.out), "") << damaged.out;
    EXPECT_NE(damaged.out.find("tq-play: microphone file '" + (root / file).string() + "'"), std::string::npos)
        << damaged.out;
  }
}

}  // namespace
}  // namespace tq
