// tq-play --script2-program sound over a movie served by a loopback HTTP
// server: a linked PCM tone attached to clip "b", panned half left, and an
// MP3 file (made by ffmpeg from a generated sine, loaded beside the movie)
// played once loaded. The audio capture is held against the tone itself
// and against ffmpeg's own decoding of the same MP3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

constexpr int kToneFrames = 13230;  // 0.3 s at 44.1 kHz
constexpr double kToneHz = 440;

std::vector<int16_t> toneSamples() {
  std::vector<int16_t> out(kToneFrames);
  for (int i = 0; i < kToneFrames; ++i) out[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * kToneHz * i / 44100)));
  return out;
}

// Clip "b" (a red square in a sprite) and the tone exported as "tone":
// 16-bit little-endian mono at 44.1 kHz.
std::vector<uint8_t> soundMovie() {
  std::vector<uint8_t> pcm;
  for (int16_t s : toneSamples()) {
    pcm.push_back(uint8_t(s & 0xff));
    pcm.push_back(uint8_t(uint16_t(s) >> 8));
  }
  MovieWriter sprite(8);
  MovieWriter::Placement r;
  r.depth = 1;
  r.character = 1;
  sprite.placeObject2(r).showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  w.backgroundColor(0xffffff);
  w.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
  w.defineSprite(2, sprite);
  w.defineSound(5, 3 << 4 | 3 << 2 | 0x02, kToneFrames, pcm);
  w.exportAssets({{5, "tone"}});
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 2;
  b.name = "b";
  w.placeObject2(b).showFrame();
  return w.file(BodyForm::kPlain);
}

std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Interleaved 16-bit stereo frames of a capture WAV (empty when it is not one).
std::vector<int16_t> wavSamples(const fs::path& p) {
  const std::vector<uint8_t> b = readFile(p);
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" || b[22] != 2 || b[34] != 16) return {};
  std::vector<int16_t> out;
  for (size_t at = 44; at + 2 <= b.size(); at += 2) out.push_back(int16_t(b[at] | b[at + 1] << 8));
  return out;
}

// The signal-to-noise ratio in dB of `got` (stereo frames from `at`)
// against `want` (stereo frames), over whole frames both hold.
double snrDb(const std::vector<int16_t>& got, size_t at, const std::vector<int16_t>& want, size_t skipFrames) {
  double signal = 0, noise = 0;
  for (size_t i = skipFrames * 2; i < want.size() && at * 2 + i < got.size(); ++i) {
    const double w = want[i], g = got[at * 2 + i];
    signal += w * w;
    noise += (g - w) * (g - w);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

// The frame offset in [from, to) where `want` fits `got` best (the least
// squared difference over its first 16,384 samples).
size_t bestOffset(const std::vector<int16_t>& got, const std::vector<int16_t>& want, size_t from, size_t to) {
  size_t best = from;
  double bestError = 1e300;
  for (size_t at = from; at < to; ++at) {
    double error = 0;
    for (size_t i = 0; i < want.size() && i < 16384; ++i) {
      const double g = at * 2 + i < got.size() ? got[at * 2 + i] : 0;
      error += (g - want[i]) * (g - want[i]);
    }
    if (error < bestError) {
      bestError = error;
      best = at;
    }
  }
  return best;
}

// The first frame at or after `from` whose first channel passes 200.
size_t onset(const std::vector<int16_t>& samples, size_t from) {
  while (from * 2 < samples.size() && std::abs(samples[from * 2]) < 200) ++from;
  return from;
}

class PlaySoundProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-sound-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  bool havePeers() { return std::system("python3 -c 'import http.server' 2>/dev/null") == 0 &&
                            std::system("ffmpeg -version >/dev/null 2>&1") == 0; }
  // The movie and `mp3` as tone.mp3, served by a loopback server to the
  // program; the capture goes to `wav`.
  // `server`: the loopback server's script (its first argument the folder).
  testing::CommandRun runProgram(const std::vector<uint8_t>& mp3, const fs::path& wav,
                                 const char* serverScript = testing::kFolderServer) {
    const fs::path app = bundle / "app";
    const std::vector<uint8_t> movie = soundMovie();
    std::ofstream(app / "sound.qpv", std::ios::binary).write(reinterpret_cast<const char*>(movie.data()),
                                                              std::streamsize(movie.size()));
    std::ofstream(app / "tone.mp3", std::ios::binary).write(reinterpret_cast<const char*>(mp3.data()),
                                                             std::streamsize(mp3.size()));
    const fs::path script = bundle / "server.py";
    std::ofstream(script) << serverScript;
    testing::PeerProcess server("python3 '" + script.string() + "' '" + app.string() + "'");
    const std::vector<int> ports = server.ports(1);
    if (ports.empty()) return {};
    const std::string url = "http://127.0.0.1:" + std::to_string(ports[0]) + "/sound.qpv";
    testing::CommandRun r = testing::runCommand(
        std::string(TQ_PLAY_PATH) + " --headless --frames 600 --interval 100 --script2-program sound --capture-dir '" +
            (bundle / "frames").string() + "' --audio-capture '" + wav.string() + "' '" + app.string() + "' '" + url + "'",
        120);
    server.stop();
    return r;
  }
  fs::path bundle;
};

// The lines in order, each whole.
void expectInOrder(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << out;
    at = found + line.size();
  }
}

TEST_F(PlaySoundProgram, ALinkedToneAndALoadedMp3PlayThroughTheMixer) {
  if (!havePeers()) GTEST_SKIP() << "no python3 or ffmpeg";
  // The MP3: a second of a 660 Hz sine, encoded and decoded by ffmpeg.
  const fs::path mp3 = bundle / "tone.mp3", reference = bundle / "reference.raw";
  // ffmpeg writes the metadata as an ID3v2.4 tag before the frames.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=660:sample_rate=44100:duration=1 -ac 2 "
                         "-b:a 192k -metadata title='A Sine Tone' -metadata artist='T\xc3\xb6ne Maker' "
                         "-metadata album=Loopback '" + mp3.string() + "'").c_str()),
            0);
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + mp3.string() + "' -f s16le -ac 2 -ar 44100 '" +
                         reference.string() + "'").c_str()),
            0);
  // The tags as ffprobe reads them from the same file.
  const fs::path tags = bundle / "tags.txt";
  ASSERT_EQ(std::system(("ffprobe -v error -show_entries format_tags=title,artist,album,encoder -of "
                         "default=noprint_wrappers=1 '" + mp3.string() + "' > '" + tags.string() + "'").c_str()),
            0);
  std::string probed;
  {
    std::ifstream in(tags);
    std::map<std::string, std::string> byName;
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && line.rfind("TAG:", 0) == 0) byName[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    ASSERT_EQ(byName.size(), 4u);
    probed = "id3 songname=" + byName["title"] + " artist=" + byName["artist"] + " album=" + byName["album"] +
             " TSSE=" + byName["encoder"] + "\n";
  }
  // The file's length as ffprobe reads it: its sound, not counting the
  // encoder's leading Info frame, which plays as one silent frame here.
  const fs::path probedDuration = bundle / "duration.txt";
  ASSERT_EQ(std::system(("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + mp3.string() +
                         "' > '" + probedDuration.string() + "'").c_str()),
            0);
  double probedMs = 0;
  std::ifstream(probedDuration) >> probedMs;
  probedMs *= 1000;
  ASSERT_GT(probedMs, 900);
  std::vector<int16_t> want;
  {
    const std::vector<uint8_t> raw = readFile(reference);
    for (size_t i = 0; i + 1 < raw.size(); i += 2) want.push_back(int16_t(raw[i] | raw[i + 1] << 8));
  }
  ASSERT_GT(want.size(), 80000u);
  const fs::path wav = bundle / "sound.wav";
  testing::CommandRun r = runProgram(readFile(mp3), wav);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = {
      "script-2 program sound step 1: pan 50 volume 100 ll=50 lr=0 rl=0 rr=100 duration 300\n",
      "script-2 program sound step 2: other receivers undefined/undefined undefined/undefined undefined/undefined "
      "undefined/undefined undefined/undefined, missing linkage duration undefined\n",
      "script-2 program sound heard: onLoad false\n",
      "script-2 program sound step 2: refused loads asked\n",
      "script-2 program sound step 3: loading tone.mp3\n",
  };
  expectInOrder(r.out, lines);
  // The tone, started a step before, is under way (how far depends on how
  // the frames fell, not asked).
  const size_t position = r.out.find("script-2 program sound step 2: tone position ");
  ASSERT_NE(position, std::string::npos) << r.out;
  const int ms = std::atoi(r.out.c_str() + position + std::strlen("script-2 program sound step 2: tone position "));
  EXPECT_GT(ms, 0) << r.out;
  EXPECT_LE(ms, 300) << r.out;
  // The event sound's onLoad(true) started it; the stream's came when all
  // of it was there; a missing file's says false. Each told its duration.
  expectInOrder(r.out, {"script-2 program sound heard: onLoad true duration ",
                        ": tone.mp3 loaded 25", "streaming tone.mp3\n",
                        "script-2 program sound heard: onLoad true duration ", ": the stream loaded ",
                        "stream stopped", "loading missing.mp3\n", "script-2 program sound heard: onLoad false\n",
                        ": missing.mp3 not loaded: "});
  for (const char* what : {": tone.mp3 loaded ", ": the stream loaded "}) {
    const size_t at = r.out.find(what);
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t d = r.out.find(" duration ", at);
    ASSERT_NE(d, std::string::npos) << r.out;
    const double ms = std::atof(r.out.c_str() + d + 10);
    EXPECT_GE(ms, probedMs - 1) << what;
    EXPECT_LE(ms, probedMs + 1152 * 1000.0 / 44100 + 1) << what;
  }
  // Half way through its play the stream is under way (how far is not
  // asked), never past its duration, with all its bytes; the seek back to
  // the start reads 0.
  {
    const char* playing = ": stream playing position ";
    const size_t at = r.out.find(playing);
    ASSERT_NE(at, std::string::npos) << r.out;
    int pos = -1, dur = -1;
    long loaded = -1, total = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + std::strlen(playing), "%d duration %d bytes %ld/%ld", &pos, &dur,
                          &loaded, &total),
              4)
        << r.out;
    EXPECT_GT(pos, 0) << r.out;
    EXPECT_LE(pos, dur) << r.out;
    EXPECT_GE(dur, probedMs - 1);
    EXPECT_EQ(loaded, long(fs::file_size(mp3))) << r.out;
    EXPECT_EQ(total, loaded) << r.out;
    EXPECT_NE(r.out.find(": stream stopped, bytes " + std::to_string(loaded) + " position 0\n"), std::string::npos)
        << r.out;
  }
  // Each load's end told its object's onID3 once, with the tags readable
  // (the stream's gathered from its first pieces).
  auto count = [&](const std::string& line) {
    int n = 0;
    for (size_t at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(probed), 2) << probed << r.out;
  EXPECT_EQ(count("script-2 program sound heard: onID3 songname=A Sine Tone\n"), 2) << r.out;
  EXPECT_NE(r.out.find("script-2 program sound: done\n"), std::string::npos) << r.out;

  const std::vector<int16_t> got = wavSamples(wav);
  ASSERT_FALSE(got.empty()) << r.out;
  const size_t frames = got.size() / 2;
  // The tone: the right channel is the tone as defined, the left half of it.
  size_t first = 0;
  while (first < frames && std::abs(got[first * 2 + 1]) < 200) ++first;
  ASSERT_LT(first + kToneFrames, frames);
  std::vector<int16_t> tone;
  for (int16_t s : toneSamples()) {
    tone.push_back(int16_t(s / 2));
    tone.push_back(s);
  }
  const size_t toneAt = bestOffset(got, tone, first > 64 ? first - 64 : 0, first + 64);
  EXPECT_GT(snrDb(got, toneAt, tone, 0), 40);
  // writePan(50): the left output carries half the left source, the right
  // all of the right.
  double left = 0, right = 0;
  for (size_t i = toneAt; i < toneAt + kToneFrames; ++i) {
    left += double(got[i * 2]) * got[i * 2];
    right += double(got[i * 2 + 1]) * got[i * 2 + 1];
  }
  EXPECT_NEAR(std::sqrt(left / right), 0.5, 0.01);
  // The MP3, well after the tone: where ffmpeg's decoding fits best, near
  // where both begin.
  const size_t next = onset(got, toneAt + kToneFrames + 100), wantOnset = onset(want, 0);
  ASSERT_LT(next, frames) << "the MP3 never played";
  ASSERT_GE(next, wantOnset);
  const size_t guess = next - wantOnset;
  const size_t mp3At = bestOffset(got, want, guess > 64 ? guess - 64 : 0, guess + 64);
  // The decoders' first frame may differ (priming): judged past it.
  EXPECT_GT(snrDb(got, mp3At, want, 2048), 40);
  // The same file streamed: it plays as its frames come, where ffmpeg's
  // decoding fits best after the event sound, as well.
  const size_t streamOnset = onset(got, mp3At + want.size() / 2 + 100);
  ASSERT_LT(streamOnset, frames) << "the stream never played";
  const size_t streamGuess = streamOnset - wantOnset;
  const size_t streamAt = bestOffset(got, want, streamGuess > 64 ? streamGuess - 64 : 0, streamGuess + 64);
  EXPECT_GT(snrDb(got, streamAt, want, 2048), 40);
  // Each once, at its own transform; the start with a huge offset and
  // loops after the event sound sounds nothing, nor does the stream's seek
  // back with its stop (what follows each is its decoder's padding, a
  // sample step or two).
  auto loudest = [&](size_t from, size_t to) {
    int most = 0;
    for (size_t i = from * 2; i < to * 2 && i < got.size(); ++i) most = std::max(most, std::abs(int(got[i])));
    return most;
  };
  // (The decoders' first frame may differ: the gap is judged before it.)
  EXPECT_LE(loudest(mp3At + want.size() / 2 + 64, streamAt - 2048), 4);
  EXPECT_LE(loudest(streamAt + want.size() / 2 + 64, frames), 4);
}

// Damaged MP3 data through the same program, loaded as an event sound and
// then streamed: bytes that hold no frame load nothing to play (each load
// fails and its onLoad hears false), a file cut inside a frame plays what
// it holds both ways; either way the tone plays as before and the run ends
// without a fault.
TEST_F(PlaySoundProgram, DamagedMp3DataPlaysWhatItHolds) {
  if (!havePeers()) GTEST_SKIP() << "no python3 or ffmpeg";
  const fs::path mp3 = bundle / "whole.mp3";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=660:sample_rate=44100:duration=1 -ac 2 "
                         "-b:a 192k '" + mp3.string() + "'").c_str()),
            0);
  std::vector<uint8_t> cut = readFile(mp3);
  ASSERT_GT(cut.size(), 10000u);
  cut.resize(cut.size() / 2 + 77);
  std::vector<uint8_t> noise(20000);
  uint32_t x = 12345;
  for (uint8_t& b : noise) {
    x = x * 1103515245 + 12345;
    b = uint8_t(x >> 16);
    if (b == 0xFF) b = 0xFE;  // no frame sync anywhere
  }
  // ffmpeg's ID3v2 tag before the frames, claiming 2^28 - 1 bytes (no tag
  // is read, the frames play), or with its frames overwritten by noise.
  std::vector<uint8_t> huge = readFile(mp3), garbled = readFile(mp3);
  ASSERT_TRUE(huge.size() > 10 && huge[0] == 'I' && huge[1] == 'D' && huge[2] == '3');
  for (int i = 6; i < 10; ++i) huge[size_t(i)] = 0x7F;
  const size_t tagEnd = 10 + (size_t(garbled[6]) << 21 | size_t(garbled[7]) << 14 | size_t(garbled[8]) << 7 | garbled[9]);
  ASSERT_LT(tagEnd, garbled.size());
  for (size_t i = 10, k = 0; i < tagEnd; ++i, ++k) garbled[i] = uint8_t(0x80 + (k * 37) % 0x7F);
  // What holds no MP3 is reported as the load's error (tq-play's status 1).
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool plays;
    const char* error;
  };
  const Case cases[] = {{"noise", noise, false, "tone.mp3: unknown content kind\n"},
                        {"cut", cut, true, nullptr},
                        {"a huge tag size", huge, true, nullptr},
                        {"garbled tag frames", garbled, true, nullptr},
                        {"empty", {}, false, "tone.mp3: no data\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = bundle / (std::string(c.name) + ".wav");
    testing::CommandRun r = runProgram(c.bytes, wav);
    EXPECT_EQ(r.status, c.error ? 1 : 0) << r.out;
    if (c.error) {
      EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("Error:") != std::string::npos, c.error != nullptr) << r.out;
    EXPECT_NE(r.out.find("script-2 program sound: done\n"), std::string::npos) << r.out;
    for (const char* what : {": tone.mp3 ", ": the stream "}) {
      EXPECT_EQ(r.out.find(std::string(what) + "loaded ") != std::string::npos, c.plays) << what << r.out;
      EXPECT_EQ(r.out.find(std::string(what) + "not loaded: ") != std::string::npos, !c.plays) << what << r.out;
    }
    EXPECT_NE(r.out.find(": missing.mp3 not loaded: "), std::string::npos) << r.out;
    // A stream that plays tells a position within what it holds.
    const size_t playing = r.out.find(": stream playing position ");
    EXPECT_EQ(playing != std::string::npos, c.plays) << r.out;
    if (playing != std::string::npos) {
      int pos = -1, dur = -1;
      ASSERT_EQ(std::sscanf(r.out.c_str() + playing + 26, "%d duration %d", &pos, &dur), 2) << r.out;
      EXPECT_GT(pos, 0) << r.out;
      EXPECT_LE(pos, dur) << r.out;
    }
    // The refused URL and the missing file hear false; each damaged load
    // hears true when it made a sound, else false.
    auto count = [&](const std::string& line) {
      int n = 0;
      for (size_t at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("heard: onLoad true duration "), c.plays ? 2 : 0) << r.out;
    EXPECT_EQ(count("heard: onLoad false\n"), c.plays ? 2 : 4) << r.out;
    EXPECT_EQ(r.out.find(": id3 ") != std::string::npos, c.plays) << r.out;
    // A whole tag is announced (the cut file keeps its tag; the garbled
    // one's frames give no title); a tag claiming more than the file is not.
    const std::string name = c.name;
    EXPECT_EQ(r.out.find("heard: onID3") != std::string::npos, name == "cut" || name == "garbled tag frames")
        << r.out;
    const std::vector<int16_t> got = wavSamples(wav);
    ASSERT_FALSE(got.empty()) << r.out;
    const size_t tone = onset(got, 0);
    ASSERT_LT(tone * 2, got.size());
    const size_t after = onset(got, tone + kToneFrames + 100);
    EXPECT_EQ(after * 2 < got.size(), c.plays);
    // The stream starts about 1.9 s in (its phase follows 1.5 s of the
    // event sound's); the event sound was over well before.
    EXPECT_EQ(onset(got, 44100 * 17 / 10) * 2 < got.size(), c.plays);
  }
}

// A server that announces the whole MP3 and closes the connection after
// half of it: the event-sound load fails (nothing to play, onLoad false);
// the stream plays the frames that came, ends there, and hears false too.
constexpr char kCuttingServer[] = R"(import http.server, os, socketserver, sys, threading
FOLDER = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = os.path.join(FOLDER, self.path.lstrip("/"))
        if not os.path.isfile(name):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(name, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if name.endswith(".mp3"):
            body = body[:len(body) // 2]
            self.close_connection = True
        self.wfile.write(body)
        self.wfile.flush()
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
threading.Thread(target=s.serve_forever, daemon=True).start()
print(s.server_address[1], flush=True)
sys.stdin.read()
)";

TEST_F(PlaySoundProgram, AStreamCutByTheServerPlaysWhatCame) {
  if (!havePeers()) GTEST_SKIP() << "no python3 or ffmpeg";
  const fs::path mp3 = bundle / "whole.mp3";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=660:sample_rate=44100:duration=1 -ac 2 "
                         "-b:a 192k '" + mp3.string() + "'").c_str()),
            0);
  const fs::path wav = bundle / "cut.wav";
  testing::CommandRun r = runProgram(readFile(mp3), wav, kCuttingServer);
  EXPECT_NE(r.out.find("script-2 program sound: done\n"), std::string::npos) << r.out;
  expectInOrder(r.out, {"loading tone.mp3\n", "heard: onLoad false\n", ": tone.mp3 not loaded: ",
                        "streaming tone.mp3\n", "heard: onLoad false\n", ": the stream not loaded: ",
                        "loading missing.mp3\n", "heard: onLoad false\n"});
  const std::vector<int16_t> got = wavSamples(wav);
  ASSERT_FALSE(got.empty()) << r.out;
  // The tone, then the stream's first frames (the failed event load played
  // nothing), until the program, told the load failed, stops it a step on.
  const size_t tone = onset(got, 0);
  ASSERT_LT(tone * 2, got.size());
  const size_t stream = onset(got, tone + kToneFrames + 100);
  ASSERT_LT(stream * 2, got.size()) << "the stream's first half never played";
  size_t last = stream;
  for (size_t i = stream; i * 2 < got.size(); ++i)
    if (std::abs(got[i * 2]) >= 200) last = i;
  EXPECT_GT(last - stream, size_t(44100 / 40));
}

}  // namespace
}  // namespace tq
