// tq-play's NetStreams: a movie whose document class plays KDV files that
// ffmpeg's muxer wrote (Sorenson H.263 320x240 at 30 frames a second with
// MP3) on the local connection, pauses, resumes and seeks the first, and
// traces every status code with the stream's time; the pictures it shows
// (--video-capture-dir) are compared with ffmpeg's decode of the same
// file. Missing, foreign and cut files end with their events. Screen
// video and a sound format change mid-stream play through the same path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movie_writer.h"
#include "net/rtmp/tag_file_peer.h"
#include "play_test_support.h"
#include "standin/host/capture.h"
#include "vm/exec/pc/record.h"

namespace streamdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::vector<uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

double streamPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The three of `count` pictures laid one after another in `pixels` whose
// every 61st byte lies closest to `ours` (the candidates a whole
// comparison then decides between: ffmpeg's test pictures differ all
// over, so the closest whole picture is always among them).
std::vector<size_t> closestPictures(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& pixels,
                                    size_t count) {
  const size_t bytes = ours.size();
  std::vector<std::pair<double, size_t>> ranked;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* theirs = pixels.data() + i * bytes;
    double sum = 0;
    for (size_t b = 0; b < bytes; b += 61) sum += (double(ours[b]) - theirs[b]) * (double(ours[b]) - theirs[b]);
    ranked.push_back({sum, i});
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<size_t> out;
  for (size_t k = 0; k < ranked.size() && k < 3; ++k) out.push_back(ranked[k].second);
  return out;
}

// A captured picture's RGB bytes (its alpha dropped).
std::vector<uint8_t> rgbOf(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return rgb;
}

// ffmpeg's decode of a file's video: every picture in RGB (BT.601 video
// range), in presentation order, one after another.
std::vector<uint8_t> ffmpegRgb(const fs::path& made, const fs::path& rgb) {
  // (Its raw muxer complains of the millisecond times; the pictures are
  // one per packet all the same.)
  const std::string cmd = "ffmpeg -hide_banner -loglevel fatal -y -i '" + made.string() +
                          "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + rgb.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return fileBytes(rgb);
}

// The committed fixtures ffmpeg made (tools/streamfixtures/remake.sh
// remakes them; the tests read them and need no ffmpeg).
fs::path streamFixture(const std::string& name) { return fs::path(TQ_STREAM_FIXTURES) / name; }

// The fixture's lines (as ffprobe printed them).
std::vector<std::string> fixtureLines(const std::string& name) {
  std::ifstream in(streamFixture(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// ffprobe's lines of the video stream's entries ("packet=pts,flags").
std::vector<std::string> probeLines(const fs::path& made, const std::string& entries) {
  testing::CommandRun probe = testing::runCommand("ffprobe -v error -select_streams v -show_entries " + entries +
                                                  " -of csv=p=0 '" + made.string() + "'");
  std::vector<std::string> lines;
  std::istringstream in(probe.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// AMF0 values for data tags.
std::vector<uint8_t> amfText(const std::string& text, bool marker = true) {
  std::vector<uint8_t> b;
  if (marker) b.push_back(2);
  b.push_back(uint8_t(text.size() >> 8));
  b.push_back(uint8_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

std::vector<uint8_t> amfNumber(double v) {
  std::vector<uint8_t> b = {0};
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int s = 56; s >= 0; s -= 8) b.push_back(uint8_t(bits >> s));
  return b;
}

// An object of the fields, each an AMF0 value.
std::vector<uint8_t> amfObject(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& fields) {
  std::vector<uint8_t> b = {3};
  for (const auto& [key, value] : fields) {
    const std::vector<uint8_t> k = amfText(key, false);
    b.insert(b.end(), k.begin(), k.end());
    b.insert(b.end(), value.begin(), value.end());
  }
  b.insert(b.end(), {0, 0, 9});
  return b;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// ffmpeg's file with data tags (type 18) put among its tags by time.
std::vector<uint8_t> withDataTags(const std::vector<uint8_t>& file,
                                  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> tags) {
  const size_t start = (size_t(file[5]) << 24 | size_t(file[6]) << 16 | size_t(file[7]) << 8 | file[8]) + 4;
  std::vector<uint8_t> out(file.begin(), file.begin() + long(start));
  size_t next = 0;
  auto emit = [&](uint32_t time, const std::vector<uint8_t>& payload) {
    const uint32_t n = uint32_t(payload.size()), all = n + 11;
    out.insert(out.end(), {18, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(time >> 16), uint8_t(time >> 8),
                           uint8_t(time), uint8_t(time >> 24), 0, 0, 0});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), {uint8_t(all >> 24), uint8_t(all >> 16), uint8_t(all >> 8), uint8_t(all)});
  };
  for (size_t p = start; p + 11 <= file.size();) {
    const size_t size = size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    const uint32_t time = uint32_t(file[p + 4]) << 16 | uint32_t(file[p + 5]) << 8 | file[p + 6] |
                          uint32_t(file[p + 7]) << 24;
    for (; next < tags.size() && tags[next].first < time; ++next) emit(tags[next].first, tags[next].second);
    const size_t end = std::min(file.size(), p + 11 + size + 4);
    out.insert(out.end(), file.begin() + long(p), file.begin() + long(end));
    p = end;
  }
  for (; next < tags.size(); ++next) emit(tags[next].first, tags[next].second);
  return out;
}

class PlayNetStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-netstream-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder.
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  std::vector<uint8_t> movie(const std::string& names, const std::vector<uint8_t>& clip,
                             const std::string& docClass = "tq.streamdoc.Doc") {
    MovieWriter w(14);
    w.frameHeader(0, 6400, 0, 4800, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(streamdoc::gen::kRecord));
    moviewriter::TagBody data;
    data.u16(7).u32(0).bytes(std::vector<uint8_t>(names.begin(), names.end()));
    w.tag(87, data);
    moviewriter::TagBody clipData;
    clipData.u16(8).u32(0).bytes(clip);
    w.tag(87, clipData);
    w.symbolClass({{7, "tq.streamdoc.Names"}, {8, "tq.streamdoc.Clip"}, {0, docClass}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  testing::CommandRun play(int frames, const std::string& extra) {
    return testing::runCommand((env.empty() ? std::string() : "env " + env + " ") + TQ_PLAY_PATH +
                                   " --headless --frames " + std::to_string(frames) + " " +
                                   extra + " " + (bundle / "app").string() + " app:/stream.qpv",
                               300);
  }
  fs::path bundle;
  // Variables of tq-play's environment ("NAME=value ...").
  std::string env;
};

// The three pixels the document traces of its Video drawn into a bitmap
// ("trace: drawn A B C", from `from` on) against the same pixels of a
// captured picture: each channel within one level.
void expectDrawnIs(const std::string& t, size_t from, const fs::path& png) {
  const size_t at = t.find("trace: drawn ", from);
  ASSERT_NE(at, std::string::npos) << t;
  std::istringstream in(t.substr(at + 13));
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_EQ(standin::host::readPng(png.string(), w, h, rgba), "") << png;
  for (const auto& [x, y] : {std::pair{8, 8}, std::pair{160, 120}, std::pair{300, 220}}) {
    uint32_t drawn = 0;
    in >> drawn;
    const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
    for (int c = 0; c < 3; ++c)
      EXPECT_LE(std::abs(int(drawn >> (16 - 8 * c) & 0xFF) - int(p[c])), 1) << png << " " << x << "," << y;
  }
}

// The captured picture of the stream with the latest time.
fs::path lastPicture(const fs::path& shots, char stream) {
  fs::path last;
  uint32_t latest = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(shots)) {
    const std::string name = e.path().filename().string();
    if (name[1] != stream) continue;
    const uint32_t time = uint32_t(std::stoul(name.substr(3)));
    if (last.empty() || time >= latest) last = e.path(), latest = time;
  }
  return last;
}

TEST_F(PlayNetStreamTest, PlaysPausesSeeksAndShowsFfmpegsPictures) {
  // ffmpeg's file (3 s of its test picture, Sorenson H.263 at 30 a second
  // with a key frame every 15, and MP3) under this system's container
  // marker; the rest of the file is ffmpeg's.
  const std::vector<uint8_t> original = fileBytes(streamFixture("clip.kdv"));
  ASSERT_GT(original.size(), 1000u);
  ASSERT_EQ(std::string(original.begin(), original.begin() + 3), "KDV");
  // Beside ffmpeg's own "onMetaData": an early completion, a name the
  // stream keeps to itself, a first value that is no name, a cut name, a
  // cue point, metadata under a name in capitals, XMP data.
  const std::vector<uint8_t> clip = withDataTags(
      original,
      {{200, joined({amfText("onPlayStatus"), amfObject({{"code", amfText("NetStream.Play.Complete")},
                                                         {"level", amfText("status")}})})},
       {400, joined({amfText("play"), amfText("x")})},
       {1900, joined({amfNumber(1), amfText("onCuePoint")})},
       {1950, {2, 0, 0x50, 'o', 'n'}},
       {2000, joined({amfText("onCuePoint"), amfObject({{"name", amfText("two")}, {"time", amfNumber(2)}})})},
       {2100, joined({amfText("ONMETADATA"), amfObject({{"width", amfNumber(999)}})})},
       {2200, joined({amfText("onXMPData"), amfObject({{"data", amfText("<x/>")}})})}});
  writeBytes(bundle / "app" / "clip.kdv", clip);
  writeBytes(bundle / "app" / "cut.kdv",
             std::vector<uint8_t>(original.begin(), original.begin() + long(original.size() / 2)));
  writeBytes(bundle / "app" / "foreign.kdv", {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'g', ' ', 'f', 'i', 'l', 'e'});
  writeBytes(bundle / "app" / "stream.qpv", movie("clip.kdv none.kdv foreign.kdv ../outside.kdv cut.kdv", clip));

  // ffmpeg's decode: every picture in RGB (BT.601 video range), stacked
  // top to bottom in one picture, and each one's time and key flag as
  // ffprobe gave them.
  int stripWidth = 0, stripHeight = 0;
  std::vector<uint8_t> strip;
  ASSERT_EQ(standin::host::readPng(streamFixture("clip_rgb.png").string(), stripWidth, stripHeight, strip), "");
  const std::vector<uint8_t> pixels = rgbOf(strip);
  std::vector<uint32_t> times, keys;
  for (const std::string& line : fixtureLines("clip.packets")) {
    times.push_back(uint32_t(std::stoul(line)));
    if (line.find(",K") != std::string::npos) keys.push_back(times.back());
  }
  const size_t frameBytes = 320 * 240 * 3;
  ASSERT_EQ(times.size(), 90u);
  ASSERT_EQ(stripWidth, 320);
  ASSERT_EQ(size_t(stripHeight), 240 * times.size());
  ASSERT_EQ(pixels.size(), times.size() * frameBytes);

  const fs::path shots = bundle / "shots", frames = bundle / "frames";
  testing::CommandRun r = play(900, "--video-capture-dir " + shots.string() + " --capture-dir " + frames.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  // The errors before anything plays.
  EXPECT_NE(t.find("trace: negative video caught 2006\n"
                   "trace: huge video caught 2006\n"
                   "trace: null connection caught 2007\n"
                   "trace: idle connection caught 2126\n"
                   "trace: peer id caught 2129\n"
                   "trace: no name caught 2001\n"
                   "trace: asfunction caught 2157\n"
                   "trace: append without bytes mode caught 2004\n"
                   "trace: stream 2 0 0\n"
                   "trace: buffer time 2.5\n"
                   // The buffer's other times: a pause keeps 600 s, the
                   // back buffer 3 s at first; set, a negative time is 0
                   // and the catch-up bound is taken (no file played yet);
                   // nothing kept behind, never in-buffer seeking here.
                   "trace: times 600 0 3 0 false 0 0\n"
                   "trace: times 0 30 1.5 0 false 0 0\n"
                   // The play family's options (a new record's names
                   // null, its numbers unset); hardware decoding chosen
                   // before playing; the sound transform in hundredths, a
                   // new object on each read, null ignored; the figures
                   // of an idle local stream and of a record made by hand.
                   "trace: play2 without options caught 2001\n"
                   "trace: preload without options caught 2001\n"
                   "trace: options null null -2 -1 -1 null\n"
                   "trace: hardware true\n"
                   "trace: hardware false\n"
                   "trace: sound 0.25 0.5 1 false false\n"
                   "trace: sound copy 0.25\n"
                   "trace: info 0 null false false\n"
                   "trace: made u r 18 15\n"
                   "trace: currentBytesPerSecond=1 byteCount=2 maxBytesPerSecond=3 audioBytesPerSecond=4 "
                   "audioByteCount=5 videoBytesPerSecond=6 videoByteCount=7 dataBytesPerSecond=8 dataByteCount=9 "
                   "playbackBytesPerSecond=10 droppedFrames=11 audioBufferLength=15 videoBufferLength=16 "
                   "dataBufferLength=17 audioBufferByteLength=12 videoBufferByteLength=13 dataBufferByteLength=14 "
                   "srtt=18 audioLossRate=19 videoLossRate=20 metaData=null xmpData=null uri=u resourceName=r "
                   "isLive=true\n"
                   // A Video of the stage's size before any picture:
                   // deblocking clamped (9 is 7, -1 is 0), smoothing set.
                   "trace: video 320 240 0 0 7 0 true\n"
                   // The first file's embedded data alone (ffmpeg's
                   // metadata), then its play.
                   "trace: preload clip.kdv\n"
                   "trace: meta 320 240 30 0\n"
                   "trace: media data onMetaData 1 0\n"
                   "trace: play status NetStream.Play.Complete status\n"
                   "trace: play clip.kdv\n"),
            std::string::npos)
      << t;
  // The first file: its events in order, paused time standing still, the
  // seek to the key frame at or before 1.1 s (one every half second).
  std::vector<std::string> order = {"trace: play clip.kdv\n",
                                    "trace: status NetStream.Play.Start status 0\n",
                                    "trace: status NetStream.Buffer.Full status 0\n",
                                    "trace: pause ",
                                    "trace: status NetStream.Pause.Notify status ",
                                    "trace: resume ",
                                    "trace: status NetStream.Unpause.Notify status ",
                                    "trace: seek ",
                                    // Told at once (content of version 12 on), with the time.
                                    "trace: status NetStream.SeekStart.Notify status ",
                                    "trace: seek start Start Seeking 1100\n",
                                    "trace: status NetStream.Seek.Notify status ",
                                    "trace: status NetStream.Play.Start status ",
                                    "trace: status NetStream.Buffer.Full status ",
                                    "trace: status NetStream.Buffer.Flush status ",
                                    "trace: status NetStream.Play.Stop status ",
                                    "trace: ended "};
  size_t at = 0;
  for (const std::string& s : order) {
    const size_t found = t.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << " after " << at << "\n" << t;
    at = found + s.size();
  }
  auto number = [&](const std::string& key) {
    const size_t p = t.find(key);
    return p == std::string::npos ? -1 : std::stol(t.substr(p + key.size()));
  };
  const long pausedAt = number("trace: pause "), resumedAt = number("trace: resume "),
             soughtAt = number("trace: seek ");
  EXPECT_EQ(pausedAt, resumedAt);
  EXPECT_GT(soughtAt, pausedAt);
  // The step while paused went nowhere: no step notices.
  EXPECT_EQ(t.find("NetStream.Step."), std::string::npos) << t;
  // The key frame a seek to 1.1 s lands on: the first from the last
  // picture at or before that time on.
  uint32_t before = 0, key = 0;
  for (uint32_t time : times)
    if (time <= 1100) before = time;
  for (auto k = keys.rbegin(); k != keys.rend() && *k >= before; ++k) key = *k;
  EXPECT_GT(key, 1100u);
  // The seek is complete when the key frame it landed on shows, after the
  // buffer's notices of the seek.
  EXPECT_EQ(number("trace: seek complete Seek Complete "), long(key)) << t;
  const size_t completed = t.find("trace: status NetStream.Seek.Complete status ");
  EXPECT_GT(completed, t.find("trace: status NetStream.Buffer.Full status ", t.find("trace: status NetStream.Seek.Notify ")))
      << t;
  EXPECT_LT(completed, t.find("trace: status NetStream.Play.Stop status ")) << t;
  EXPECT_EQ(t.find("trace: status NetStream.Seek.Complete status ", completed + 1), std::string::npos) << t;
  // The size is told once, with the first picture (after the buffer
  // filled); "render" follows each picture shown, and the Video says once
  // per stream it takes that it draws in software (no codec text).
  const size_t firstPlay = t.find("trace: play clip.kdv\n", t.find("trace: play status "));
  const size_t sized = t.find("trace: status NetStream.Video.DimensionChange status ", firstPlay);
  EXPECT_GT(sized, t.find("trace: status NetStream.Buffer.Full status 0\n", firstPlay)) << t;
  EXPECT_LT(sized, t.find("trace: pause ")) << t;
  EXPECT_EQ(t.find("trace: status NetStream.Video.DimensionChange status ", sized + 1),
            t.find("trace: status NetStream.Video.DimensionChange status ", t.find("trace: play cut.kdv\n")))
      << "no other size until the next play\n"
      << t;
  EXPECT_NE(t.find("trace: render false false ", firstPlay), std::string::npos) << t;
  const size_t rendered = t.find("trace: render state software null false\n");
  EXPECT_GT(rendered, firstPlay) << t;
  size_t renderStates = 0;
  for (size_t p = rendered; p != std::string::npos; p = t.find("trace: render state ", p + 1)) ++renderStates;
  // The first stream's first picture, its return to the Video, the
  // appended stream.
  EXPECT_EQ(renderStates, 3u) << t;
  // Every picture once on the steady clock: those due by the seek (a
  // picture is due halfway between the one shown before it and its own
  // time; the frame's pictures come before its script), then every one
  // from the key frame on.
  size_t due = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    if (i == 0 || long(times[i] + times[i - 1]) / 2 <= soughtAt) ++due;
    if (times[i] >= key) ++due;
  }
  const long shown = number("trace: ended ");
  EXPECT_EQ(shown, long(due)) << t;
  EXPECT_EQ(number("trace: renders "), shown) << t;
  // A second Video took the stream and showed its later pictures although
  // the first let go of it meanwhile.
  EXPECT_NE(t.find("trace: taken video moved on false\n"), std::string::npos) << t;
  // The sound's bytes still to decode: its decode thread may have taken
  // all that was fed by the time the buffer reports full (it decodes on
  // while the player runs), so they may be none; the rest is held.
  const std::string playing = "trace: null while playing caught 2004\n"
                              "trace: bytes while playing a file caught 2004\n"
                              "trace: hardware while playing caught 2037\n"
                              // The resource: the URL the name resolved to.
                              "trace: playing info app:/clip.kdv false true true\n"
                              "trace: playing rates true true true true true\n"
                              "trace: playing buffers ";
  const size_t playingAt = t.find(playing);
  ASSERT_NE(playingAt, std::string::npos) << t;
  const std::string buffers = t.substr(playingAt + playing.size(), t.find('\n', playingAt + playing.size()) -
                                                                       (playingAt + playing.size()));
  EXPECT_TRUE(buffers == "true true true true true" || buffers == "false true true true true") << t;
  // Each stream that ended holds nothing more.
  const std::string empty = "trace: ended buffers 0 0 0\n";
  size_t endings = 0, emptied = 0;
  for (size_t p = t.find("trace: ended buffers "); p != std::string::npos; p = t.find("trace: ended buffers ", p + 1)) {
    ++endings;
    emptied += t.compare(p, empty.size(), empty) == 0;
  }
  EXPECT_GT(endings, 0u) << t;
  EXPECT_EQ(emptied, endings) << t;
  EXPECT_NE(t.find(" " + std::to_string(clip.size()) + "\n", t.find("trace: appended ")), std::string::npos) << t;
  EXPECT_NE(t.find("trace: ended " + std::to_string(shown) + " 2 true\ntrace: video shows 320 240\n"),
            std::string::npos)
      << t;
  // On a steady clock at half the stage's rate no picture is passed over;
  // the last sixteen came at 30 a second (the frames without one since
  // let the rate fall a little).
  const long fps = number("trace: ended frames 0 ");
  EXPECT_GE(fps, 25) << t;
  EXPECT_LE(fps, 32) << t;

  // The file's data at its time, through the client and "mediaTypeData":
  // ffmpeg's metadata first; the cue point at 2 s; the metadata in
  // capitals reaches the event and info, not the client; the reserved
  // name and the undecodable tags nothing; the early completion after the
  // stop. The cut file (ffmpeg's alone) ends with a completion of its own.
  const std::vector<std::string> data = {
      "trace: meta 320 240 30 ", "trace: media data onMetaData 1 0\n", "trace: cue two 2 ",
      "trace: media data onCuePoint 1 2\n", "trace: media data ONMETADATA 1 2.1\n",
      "trace: media data onXMPData 1 2.2\n", "trace: status NetStream.Play.Stop status ",
      "trace: ended info 999 [object Object] true true true true\n", "trace: play none.kdv\n",
      "trace: play status NetStream.Play.Complete status\n", "trace: media data onPlayStatus 1 0.2\n",
      "trace: play cut.kdv\n", "trace: meta 320 240 30 ", "trace: status NetStream.Play.Stop status ",
      "trace: ended info 320 null true true true true\n", "trace: play status NetStream.Play.Complete status\n",
      "trace: media data onPlayStatus 1 "};
  for (size_t i = 0, from = 0; i < data.size(); ++i) {
    const size_t found = t.find(data[i], from);
    ASSERT_NE(found, std::string::npos) << data[i] << "\n" << t;
    from = found + data[i].size();
  }
  const long cueAt = number("trace: cue two 2 ");
  EXPECT_GE(cueAt, 2000);
  EXPECT_LT(cueAt, 2100);
  for (const char* never : {"reserved play called", "media data play ", "media data 1 ", "media data onCuePoint 0"})
    EXPECT_EQ(t.find(never), std::string::npos) << never;
  // The appended bytes' seek points, during the appends: each key frame's
  // time and the position of its tag in the file.
  std::string points;
  for (size_t p = 13; p + 12 <= clip.size();) {
    const size_t size = size_t(clip[p + 1]) << 16 | size_t(clip[p + 2]) << 8 | clip[p + 3];
    const uint32_t ms = uint32_t(clip[p + 4]) << 16 | uint32_t(clip[p + 5]) << 8 | clip[p + 6];
    if (clip[p] == 9 && (clip[p + 11] >> 4) == 1) {
      std::ostringstream line;
      line << "trace: seek point " << std::setprecision(15) << double(ms) / 1000.0 << " " << p << "\n";
      points += line.str();
    }
    p += 11 + size + 4;
  }
  EXPECT_EQ(keys.size(), 6u);
  EXPECT_EQ(std::count(points.begin(), points.end(), '\n'), 6);
  EXPECT_NE(t.find(points + "trace: appended "), std::string::npos) << points << t;
  // One completion each: the preload's, the early one held (again for
  // the appended bytes, whose client is the document too), the cut
  // file's own.
  size_t completions = 0;
  for (size_t p = t.find("trace: play status "); p != std::string::npos; p = t.find("trace: play status ", p + 1))
    ++completions;
  EXPECT_EQ(completions, 4u);

  // Each captured picture is ffmpeg's picture of its time; the appended
  // stream's are the file stream's, pixel for pixel.
  std::map<uint32_t, size_t> indexOf;
  for (size_t i = 0; i < times.size(); ++i) indexOf[times[i]] = i;
  std::map<std::string, std::vector<uint8_t>> fileShots;
  size_t captured[2] = {0, 0};
  double worst = 99;
  for (const bool appended : {false, true})
    for (const fs::directory_entry& e : fs::directory_iterator(shots)) {
      const std::string name = e.path().filename().string();
      ASSERT_TRUE(name.rfind("v1_", 0) == 0 || name.rfind("v2_", 0) == 0) << name;
      if ((name[1] == '2') != appended) continue;
      const uint32_t time = uint32_t(std::stoul(name.substr(3)));
      ASSERT_TRUE(indexOf.count(time)) << name;
      int w = 0, h = 0;
      std::vector<uint8_t> rgba;
      ASSERT_EQ(standin::host::readPng(e.path().string(), w, h, rgba), "");
      ASSERT_EQ(w, 320);
      ASSERT_EQ(h, 240);
      ++captured[appended];
      if (appended) {
        EXPECT_EQ(rgba, fileShots[name.substr(3)]) << name;
        continue;
      }
      const std::vector<uint8_t> ours = rgbOf(rgba);
      const size_t i = indexOf[time];
      const std::vector<uint8_t> theirs(pixels.begin() + long(i * frameBytes),
                                        pixels.begin() + long((i + 1) * frameBytes));
      worst = std::min(worst, streamPsnr(ours, theirs));
      fileShots[name.substr(3)] = std::move(rgba);
    }
  EXPECT_EQ(captured[0], times.size());
  EXPECT_EQ(captured[1], times.size());
  EXPECT_GT(worst, 40.0);
  // The Video drawn into a bitmap at each stop is the stream's last
  // picture: the file's, then the appended bytes'.
  expectDrawnIs(t, 0, lastPicture(shots, '1'));
  expectDrawnIs(t, t.find("trace: appended ended "), lastPicture(shots, '2'));

  // The damaged and refused names (through play2), each with its event,
  // then the cut file plays what came whole and stops.
  const std::vector<std::string> after = {
      "trace: play none.kdv\n",        "trace: status NetStream.Play.StreamNotFound error 0\n",
      "trace: play foreign.kdv\n",     "trace: status NetStream.Play.StreamNotFound error 0\n",
      "trace: play ../outside.kdv\n",  "trace: status NetStream.Play.StreamNotFound error 0\n",
      "trace: play cut.kdv\n",         "trace: status NetStream.Play.Start status ",
      "trace: status NetStream.Play.Stop status ",
      // The appended bytes: errors of the mode, every byte taken, the
      // pictures of the file, the stop after the end of the sequence.
      "trace: name while appending caught 2004\n", "trace: unknown action caught 2004\n",
      "trace: preload while appending caught 2004\n",
      "trace: appended ", "trace: appended status NetStream.Play.Start status\n",
      "trace: appended status NetStream.Play.Stop status\n", "trace: appended ended 90\n",
      // The video let go of its picture.
      "trace: cleared 0 0\n", "trace: done\n"};
  for (const std::string& s : after) {
    const size_t found = t.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << t;
    at = found + s.size();
  }
  // The stage's frames: the Video fills the 320 x 240 stage. After clear
  // it shows none of ffmpeg's pictures; from its first picture on, every
  // frame is one of them (painted through the stage
  // pass, not copied), the pictures come in their order except where
  // the first file was sought back, the cut file and the appended bytes
  // start again, and most of the 90 were seen.
  std::vector<fs::path> painted;
  for (const fs::directory_entry& e : fs::directory_iterator(frames)) painted.push_back(e.path());
  std::sort(painted.begin(), painted.end());
  ASSERT_GT(painted.size(), 150u);
  std::vector<int> matched;
  double worstStage = 99;
  for (const fs::path& p : painted) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(standin::host::readPng(p.string(), w, h, rgba), "");
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    const std::vector<uint8_t> ours = rgbOf(rgba);
    int best = -1;
    double bestPsnr = 0;
    for (size_t i : closestPictures(ours, pixels, times.size())) {
      const double q = streamPsnr(ours, std::vector<uint8_t>(pixels.begin() + long(i * frameBytes),
                                                                pixels.begin() + long((i + 1) * frameBytes)));
      if (q > bestPsnr) bestPsnr = q, best = int(i);
    }
    // A picture is a match by far; no picture matches below 20 dB.
    if (bestPsnr < 20) best = -1;
    else worstStage = std::min(worstStage, bestPsnr);
    matched.push_back(best);
  }
  EXPECT_EQ(matched.back(), -1) << painted.back();
  EXPECT_GT(worstStage, 40.0);
  std::set<int> seen;
  size_t backwards = 0, gaps = 0;
  for (size_t i = 1; i < matched.size(); ++i) {
    if (matched[i] >= 0) seen.insert(matched[i]);
    if (matched[i] >= 0 && matched[i - 1] >= 0 && matched[i] < matched[i - 1]) ++backwards;
    if (matched[i] < 0 && matched[i - 1] >= 0) ++gaps;
  }
  EXPECT_GT(seen.size(), 80u);
  // The seek back, the cut file, the appended bytes.
  EXPECT_LE(backwards, 3u);
  EXPECT_EQ(gaps, 1u) << "the picture stays between files until clear";
}

// H.264 through the platform's video decoder: ffmpeg's x264 stream with
// two B-frames between references (decoded out of their presentation
// order) plays through the document (pause, resume, a seek to 1.1 s), a
// copy whose sequence header is damaged shows nothing and stops, the
// first half of the file plays and stops, and the whole file appended
// as bytes plays. Every captured picture is ffmpeg's decode of the
// presentation time it is named by; the appended stream shows each of
// them once.
TEST_F(PlayNetStreamTest, H264PicturesAreFfmpegsInPresentationOrder) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.muxer.empty() || std::system("command -v ffprobe >/dev/null 2>&1") != 0 ||
      std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 '") != 0)
    GTEST_SKIP() << "ffmpeg missing or without its H.264 encoder";
  const fs::path made = bundle / "made.kdv";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 3 "
                          "-c:v libx264 -preset fast -x264-params bframes=2:b-adapt=0 -g 15 -pix_fmt yuv420p -an -f " +
                          peer.muxer + " '" + made.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> clip = fileBytes(made);
  ASSERT_GT(clip.size(), 1000u);
  clip[0] = 'K', clip[1] = 'D', clip[2] = 'V';
  // The copy with a sequence header of the wrong version.
  std::vector<uint8_t> broken = clip;
  const size_t first = (size_t(clip[5]) << 24 | size_t(clip[6]) << 16 | size_t(clip[7]) << 8 | clip[8]) + 4;
  bool damaged = false;
  for (size_t p = first; p + 17 <= broken.size() && !damaged;) {
    const size_t size = size_t(broken[p + 1]) << 16 | size_t(broken[p + 2]) << 8 | broken[p + 3];
    if (broken[p] == 9 && (broken[p + 11] & 0x0F) == 7 && broken[p + 12] == 0) broken[p + 16] = 0, damaged = true;
    p += 11 + size + 4;
  }
  ASSERT_TRUE(damaged);
  writeBytes(bundle / "app" / "clip.kdv", clip);
  writeBytes(bundle / "app" / "broken.kdv", broken);
  writeBytes(bundle / "app" / "cut.kdv", std::vector<uint8_t>(clip.begin(), clip.begin() + long(clip.size() / 2)));
  writeBytes(bundle / "app" / "stream.qpv", movie("clip.kdv broken.kdv cut.kdv", clip));

  // ffmpeg's pictures in presentation order (RGB, BT.601 video range) and
  // their times.
  const std::vector<uint8_t> pixels = ffmpegRgb(made, bundle / "made.rgb");
  std::vector<uint32_t> times;
  for (const std::string& line : probeLines(made, "frame=pts")) times.push_back(uint32_t(std::stoul(line)));
  const size_t frameBytes = 320 * 240 * 3;
  ASSERT_EQ(times.size(), 90u);
  ASSERT_EQ(pixels.size(), times.size() * frameBytes);
  ASSERT_TRUE(std::is_sorted(times.begin(), times.end()));
  // The stream really is out of order: some picture is decoded before an
  // earlier one.
  std::vector<uint32_t> decodeOrder;
  for (const std::string& line : probeLines(made, "packet=pts")) decodeOrder.push_back(uint32_t(std::stoul(line)));
  ASSERT_FALSE(std::is_sorted(decodeOrder.begin(), decodeOrder.end()));

  const fs::path shots = bundle / "shots";
  testing::CommandRun r = play(900, "--video-capture-dir " + shots.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  size_t at = 0;
  for (const char* s :
       {"trace: play clip.kdv\n", "trace: status NetStream.Play.Start status ", "trace: seek ",
        "trace: status NetStream.Seek.Complete status ", "trace: status NetStream.Play.Stop status ",
        "trace: video shows 320 240\n", "trace: play broken.kdv\n", "trace: status NetStream.Play.Stop status ",
        "trace: play cut.kdv\n", "trace: status NetStream.Play.Stop status ",
        "trace: appended status NetStream.Play.Start status\n", "trace: appended status NetStream.Play.Stop status\n",
        "trace: done\n"}) {
    const size_t found = t.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << t;
    at = found + std::strlen(s);
  }
  std::map<uint32_t, size_t> indexOf;
  for (size_t i = 0; i < times.size(); ++i) indexOf[times[i]] = i;
  size_t captured[2] = {0, 0};
  std::set<uint32_t> fileShown;
  double worst = 99;
  for (const fs::directory_entry& e : fs::directory_iterator(shots)) {
    const std::string name = e.path().filename().string();
    ASSERT_TRUE(name.rfind("v1_", 0) == 0 || name.rfind("v2_", 0) == 0) << name;
    const uint32_t time = uint32_t(std::stoul(name.substr(3)));
    ASSERT_TRUE(indexOf.count(time)) << name;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(standin::host::readPng(e.path().string(), w, h, rgba), "");
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    ++captured[name[1] == '2'];
    if (name[1] == '1') fileShown.insert(time);
    const std::vector<uint8_t> ours = rgbOf(rgba);
    const size_t i = indexOf[time];
    worst = std::min(worst, streamPsnr(ours, std::vector<uint8_t>(pixels.begin() + long(i * frameBytes),
                                                                   pixels.begin() + long((i + 1) * frameBytes))));
  }
  // The file stream's seek lands on the first key frame at or after its
  // target: pictures of the group before that key frame (ffprobe's key
  // packets) may never show; every other picture does.
  std::set<uint32_t> keys;
  for (const std::string& line : probeLines(made, "packet=pts,flags"))
    if (line.find(",K") != std::string::npos) keys.insert(uint32_t(std::stoul(line)));
  std::vector<size_t> missing;
  for (size_t i = 0; i < times.size(); ++i)
    if (!fileShown.count(times[i])) missing.push_back(i);
  if (!missing.empty()) {
    ASSERT_LT(missing.back() + 1, times.size());
    EXPECT_TRUE(keys.count(times[missing.back() + 1])) << times[missing.back() + 1];
    for (size_t i = missing.front(); i <= missing.back(); ++i) EXPECT_FALSE(keys.count(times[i])) << times[i];
  }
  EXPECT_EQ(captured[0], times.size() - missing.size());
  EXPECT_EQ(captured[1], times.size());
  EXPECT_GT(worst, 40.0);

  // The codecs are opened on first use: a libavcodec that opens without
  // its entries leaves the clip playing to its end by its clock, with no
  // picture decoded or captured.
  env = "LD_LIBRARY_PATH='" TQ_ENTRYLESS_LIBAV_DIR "'";
  const fs::path noShots = bundle / "unopened";
  const testing::CommandRun unopened = play(900, "--video-capture-dir " + noShots.string());
  ASSERT_EQ(unopened.status, 0) << unopened.out;
  const std::string u = unopened.traced();
  at = 0;
  for (const char* s : {"trace: play clip.kdv\n", "trace: status NetStream.Play.Start status ",
                        "trace: status NetStream.Play.Stop status ", "trace: video shows 0 0\n",
                        "trace: renders 0\n", "trace: play cut.kdv\n", "trace: done\n"}) {
    const size_t found = u.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << u;
    at = found + std::strlen(s);
  }
  EXPECT_TRUE(!fs::exists(noShots) || fs::is_empty(noShots));

  // With useHardwareDecoder false (the document turns it off when the
  // first name starts "software-") no decoder of this system takes H.264:
  // the file plays to its end by its clock and shows nothing, while the
  // appended copy (a stream of its own, the platform's decoder allowed)
  // shows every picture.
  env.clear();
  writeBytes(bundle / "app" / "software-clip.kdv", clip);
  writeBytes(bundle / "app" / "stream.qpv", movie("software-clip.kdv", clip));
  const fs::path softShots = bundle / "software";
  const testing::CommandRun soft = play(900, "--video-capture-dir " + softShots.string());
  ASSERT_EQ(soft.status, 0) << soft.out;
  const std::string v = soft.traced();
  at = 0;
  for (const char* s : {"trace: play software-clip.kdv\n", "trace: status NetStream.Play.Start status ",
                        "trace: status NetStream.Play.Stop status ", "trace: video shows 0 0\n",
                        "trace: renders 0\n", "trace: appended status NetStream.Play.Stop status\n", "trace: done\n"}) {
    const size_t found = v.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << v;
    at = found + std::strlen(s);
  }
  size_t softCaptured[2] = {0, 0};
  for (const fs::directory_entry& e : fs::directory_iterator(softShots))
    ++softCaptured[e.path().filename().string().rfind("v1_", 0) == 0 ? 0 : 1];
  EXPECT_EQ(softCaptured[0], 0u);
  EXPECT_EQ(softCaptured[1], times.size());
}

// MP4 files through the document: ffmpeg's H.264 (two B-frames between
// references) and AAC, its movie box first. The first file's metadata
// comes alone (preloaded), then it plays, pauses, resumes and seeks to
// 1.1 s; a copy with a damaged movie box, a file of pictures nothing here
// decodes (MPEG-4 Visual) and the first 60 % of the file follow, then a
// playlist, which only a platform video player would play: nothing more
// happens. Every captured picture is ffmpeg's decode of its time, and
// every picture showed.
TEST_F(PlayNetStreamTest, Mp4FilesPlayWithTheirEventsAndFfmpegsPictures) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0 ||
      std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 '") != 0)
    GTEST_SKIP() << "ffmpeg missing or without its H.264 encoder";
  const fs::path made = bundle / "made.mp4", other = bundle / "other.mp4";
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi "
      "-i sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -preset fast -x264-params bframes=2:b-adapt=0 "
      "-g 15 -pix_fmt yuv420p -c:a aac -b:a 64k -movflags +faststart '" + made.string() +
      "' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v mpeg4 '" +
      other.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<uint8_t> clip = fileBytes(made);
  ASSERT_GT(clip.size(), 1000u);
  // The movie box's first child claims fewer bytes than its own header.
  std::vector<uint8_t> damaged = clip;
  size_t moov = 0;
  for (size_t p = 0; p + 8 <= damaged.size() && !moov;) {
    if (std::memcmp(&damaged[p + 4], "moov", 4) == 0) moov = p;
    const size_t size = size_t(damaged[p]) << 24 | size_t(damaged[p + 1]) << 16 | size_t(damaged[p + 2]) << 8 |
                        damaged[p + 3];
    if (size < 8) break;
    p += size;
  }
  ASSERT_GT(moov, 0u);
  damaged[moov + 8] = damaged[moov + 9] = damaged[moov + 10] = 0, damaged[moov + 11] = 4;
  writeBytes(bundle / "app" / "clip.mp4", clip);
  writeBytes(bundle / "app" / "damaged.mp4", damaged);
  writeBytes(bundle / "app" / "unplayable.mp4", fileBytes(other));
  writeBytes(bundle / "app" / "cut.mp4", std::vector<uint8_t>(clip.begin(), clip.begin() + long(clip.size() * 6 / 10)));
  const std::string list = "#EXTM3U\n#EXTINF:2,\nclip.mp4\n";
  writeBytes(bundle / "app" / "list.m3u8", std::vector<uint8_t>(list.begin(), list.end()));
  writeBytes(bundle / "app" / "stream.qpv", movie("clip.mp4 damaged.mp4 unplayable.mp4 cut.mp4 list.m3u8", clip));

  // ffmpeg's pictures in presentation order and their times (ms).
  const std::vector<uint8_t> pixels = ffmpegRgb(made, bundle / "made.rgb");
  std::vector<long> times;
  for (const std::string& line : probeLines(made, "frame=pts_time")) times.push_back(std::lround(std::stod(line) * 1000));
  const size_t frameBytes = 320 * 240 * 3;
  ASSERT_EQ(times.size(), 60u);
  ASSERT_EQ(pixels.size(), times.size() * frameBytes);

  const fs::path shots = bundle / "shots";
  testing::CommandRun r = play(480, "--video-capture-dir " + shots.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  size_t at = 0;
  for (const char* s :
       {"trace: preload clip.mp4\n", "trace: meta 320 240 undefined 0\n", "trace: media data onMetaData 1 0\n",
        "trace: play clip.mp4\n", "trace: status NetStream.Play.Start status 0\n",
        "trace: status NetStream.Buffer.Full status ", "trace: pause ", "trace: resume ", "trace: seek ",
        "trace: status NetStream.Seek.Notify status ", "trace: status NetStream.Seek.Complete status ",
        "trace: status NetStream.Play.Stop status ", "trace: ended ", "trace: video shows 320 240\n",
        "trace: play damaged.mp4\n", "trace: status NetStream.Play.FileStructureInvalid status 0\n",
        "trace: play unplayable.mp4\n", "trace: status NetStream.Play.NoSupportedTrackFound status 0\n",
        "trace: play cut.mp4\n", "trace: status NetStream.Play.Start status 0\n",
        "trace: status NetStream.Play.Stop status ", "trace: play list.m3u8\n"}) {
    const size_t found = t.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << t;
    at = found + std::strlen(s);
  }
  EXPECT_EQ(t.find("trace: status ", at), std::string::npos) << "the playlist plays nothing\n" << t;
  EXPECT_EQ(t.find("trace: done"), std::string::npos) << t;

  // The stream's times are ffmpeg's moved by one constant (the edit lists
  // put the first picture after the sound's priming): found from the
  // first picture, which the first play shows.
  std::map<uint32_t, fs::path> captured;
  for (const fs::directory_entry& e : fs::directory_iterator(shots))
    captured[uint32_t(std::stoul(e.path().filename().string().substr(3)))] = e.path();
  ASSERT_FALSE(captured.empty());
  const long shift = long(captured.begin()->first) - times.front();
  EXPECT_GE(shift, 0);
  EXPECT_LT(shift, 200);
  // Every picture showed (the first play before its seek and from its key
  // frame on, the cut copy from its start), each ffmpeg's of its time.
  EXPECT_EQ(captured.size(), times.size());
  double worst = 99;
  for (const auto& [time, path] : captured) {
    // (Both sides round 33 1/3 ms steps to whole milliseconds.)
    const auto i = std::find_if(times.begin(), times.end(),
                                [&](long pts) { return std::abs(long(time) - shift - pts) <= 1; });
    ASSERT_NE(i, times.end()) << path;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(standin::host::readPng(path.string(), w, h, rgba), "");
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    const size_t n = size_t(i - times.begin());
    worst = std::min(worst, streamPsnr(rgbOf(rgba), std::vector<uint8_t>(pixels.begin() + long(n * frameBytes),
                                                                          pixels.begin() + long((n + 1) * frameBytes))));
  }
  EXPECT_GT(worst, 40.0);

  // The same file downloading from a local server as it plays, then one
  // whose movie box comes last (the media folder's 64 x 48 file, whose
  // play starts once it has all come), a name the server lacks, the
  // damaged copy and the playlist.
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "python3 missing";
  const fs::path served = bundle / "served", script = bundle / "server.py";
  fs::create_directories(served);
  writeBytes(served / "clip.mp4", clip);
  writeBytes(served / "late.mp4", fileBytes(TQ_MEDIA_FIXTURES "/av_plain.mp4"));
  writeBytes(served / "damaged.mp4", damaged);
  writeBytes(served / "list.m3u8", std::vector<uint8_t>(list.begin(), list.end()));
  {
    std::ofstream py(script);
    py << R"(import http.server, os, socketserver, sys, threading, time
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = os.path.join(sys.argv[1], self.path.strip("/"))
        if not os.path.isfile(name):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = open(name, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for i in range(0, len(body), 4000):
            self.wfile.write(body[i:i + 4000])
            self.wfile.flush()
            time.sleep(0.005)
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
threading.Thread(target=s.serve_forever, daemon=True).start()
print(s.server_address[1], flush=True)
sys.stdin.read()
)";
  }
  testing::PeerProcess server("python3 '" + script.string() + "' '" + served.string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_EQ(ports.size(), 1u);
  const std::string base = "http://127.0.0.1:" + std::to_string(ports[0]) + "/";
  writeBytes(bundle / "app" / "stream.qpv",
             movie(base + "clip.mp4 " + base + "late.mp4 " + base + "missing.mp4 " + base + "damaged.mp4 " + base +
                       "list.m3u8",
                   clip));
  const testing::CommandRun h = play(1100, "");
  ASSERT_EQ(h.status, 0) << h.out;
  const std::string u = h.traced();
  at = 0;
  for (const std::string& s :
       {// The download's metadata alone first.
        "trace: preload " + base + "clip.mp4\n", std::string("trace: meta 320 240 undefined 0\n"),
        std::string("trace: play status NetStream.Play.Complete status\n"),
        "trace: play " + base + "clip.mp4\n", std::string("trace: status NetStream.Play.Start status 0\n"),
        std::string("trace: status NetStream.Seek.Notify status "),
        std::string("trace: status NetStream.Seek.Complete status "),
        std::string("trace: status NetStream.Play.Stop status "), std::string("trace: ended "),
        "trace: play " + base + "late.mp4\n", std::string("trace: status NetStream.Play.Start status 0\n"),
        std::string("trace: status NetStream.Play.Stop status "), std::string("trace: ended 50 7 true\n"),
        "trace: play " + base + "missing.mp4\n",
        std::string("trace: status NetStream.Play.StreamNotFound error 0\n"),
        // A damaged download is told so; a playlist downloaded plays
        // nothing (only a platform video player would take it).
        "trace: play " + base + "damaged.mp4\n",
        std::string("trace: status NetStream.Play.FileStructureInvalid status 0\n"),
        "trace: play " + base + "list.m3u8\n"}) {
    const size_t found = u.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << u;
    at = found + s.size();
  }
  EXPECT_EQ(u.find("trace: status ", at), std::string::npos) << "the playlist plays nothing\n" << u;
}

// A file whose pictures change codec half way (the codecs folder's
// Sorenson pictures, then its VP6 ones): played straight through (the
// second time: the document pauses and seeks the first), it shows every
// picture of both, each captured once at its time.
// Damaged files on one stream, each ending with its event (an empty one
// starts and stops), then ffmpeg's file after an unknown one: it still plays, every picture at the time
// ffprobe lists.
TEST_F(PlayNetStreamTest, DamagedFilesEndWithTheirEventsAndAGoodOneStillPlaysAfter) {
  const std::vector<uint8_t> clip = fileBytes(streamFixture("clip.kdv"));
  ASSERT_GT(clip.size(), 1000u);
  // The first tag claims the largest size a tag can.
  std::vector<uint8_t> huge = clip;
  const size_t first = (size_t(clip[5]) << 24 | size_t(clip[6]) << 16 | size_t(clip[7]) << 8 | clip[8]) + 4;
  huge[first + 1] = huge[first + 2] = huge[first + 3] = 0xFF;
  // ffmpeg's MP4 file whose first box claims four gigabytes.
  std::vector<uint8_t> hugeMp4 = fileBytes(TQ_MEDIA_FIXTURES "/av_plain.mp4");
  ASSERT_GT(hugeMp4.size(), 1000u);
  hugeMp4[0] = hugeMp4[1] = hugeMp4[2] = hugeMp4[3] = 0xFF;
  writeBytes(bundle / "app" / "empty.kdv", {});
  writeBytes(bundle / "app" / "huge.kdv", huge);
  writeBytes(bundle / "app" / "huge.mp4", hugeMp4);
  writeBytes(bundle / "app" / "unknown.kdv", std::vector<uint8_t>(4096, 0x5A));
  writeBytes(bundle / "app" / "clip.kdv", clip);
  writeBytes(bundle / "app" / "stream.qpv", movie("huge.kdv empty.kdv huge.mp4 unknown.kdv clip.kdv", clip));
  const fs::path shots = bundle / "shots";
  testing::CommandRun r = play(900, "--video-capture-dir " + shots.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  size_t at = 0;
  // (The first name is also preloaded: its completion plays it.)
  for (const char* s :
       {"trace: play huge.kdv\n", "trace: status NetStream.Play.Start status ",
        "trace: status NetStream.Play.Stop status ", "trace: play empty.kdv\n",
        "trace: status NetStream.Play.Start status ", "trace: status NetStream.Play.Stop status ",
        "trace: play huge.mp4\n",
        "trace: status NetStream.Play.FileStructureInvalid status 0\n", "trace: play unknown.kdv\n",
        "trace: status NetStream.Play.StreamNotFound error 0\n", "trace: play clip.kdv\n",
        "trace: status NetStream.Play.Start status ", "trace: seek ", "trace: seek complete Seek Complete ",
        "trace: status NetStream.Play.Stop status ", "trace: done\n"}) {
    const size_t found = t.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << t;
    at = found + std::strlen(s);
  }
  // The good file's pictures are ffprobe's packets: every one before its
  // seek (made on the stream clock, a frame's time from the picture shown)
  // and every one from the key frame the seek landed on.
  const size_t playedAt = t.find("trace: play clip.kdv\n");
  const uint32_t seekAt = uint32_t(std::stoul(t.substr(t.find("trace: seek ", playedAt) + 12)));
  const uint32_t landed =
      uint32_t(std::stoul(t.substr(t.find("trace: seek complete Seek Complete ", playedAt) + 35)));
  std::vector<uint32_t> probed;
  std::set<uint32_t> shown;
  for (const std::string& line : fixtureLines("clip.packets")) probed.push_back(uint32_t(std::stoul(line)));
  ASSERT_EQ(probed.size(), 90u);
  for (const fs::directory_entry& e : fs::directory_iterator(shots)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("v1_", 0) == 0) shown.insert(uint32_t(std::stoul(name.substr(3))));
  }
  for (const uint32_t time : shown) EXPECT_TRUE(std::count(probed.begin(), probed.end(), time)) << time;
  for (const uint32_t time : probed) {
    const bool due = time + 100 < seekAt || time >= landed;
    EXPECT_TRUE(!due || shown.count(time)) << time;
  }
  EXPECT_GT(shown.size(), 60u);
}

// A ByteArray given to play is the whole file, read from memory: after an
// unknown file on the same stream (not found), ffmpeg's file from a
// ByteArray plays with its events and shows every picture at a time
// ffprobe lists.
TEST_F(PlayNetStreamTest, AByteArrayPlaysAsTheFileItHolds) {
  const std::vector<uint8_t> clip = fileBytes(streamFixture("clip.kdv"));
  ASSERT_GT(clip.size(), 1000u);
  writeBytes(bundle / "app" / "clip.kdv", clip);
  writeBytes(bundle / "app" / "unknown.kdv", std::vector<uint8_t>(4096, 0x5A));
  writeBytes(bundle / "app" / "stream.qpv", movie("unknown.kdv bytes:clip", clip));
  const fs::path shots = bundle / "shots";
  testing::CommandRun r = play(700, "--video-capture-dir " + shots.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  size_t at = 0;
  for (const char* s :
       {"trace: play unknown.kdv\n", "trace: status NetStream.Play.StreamNotFound error 0\n",
        "trace: play bytes:clip\n", "trace: status NetStream.Play.Start status 0\n",
        "trace: status NetStream.Buffer.Full status ", "trace: status NetStream.Play.Stop status ",
        "trace: ended 90 2 true\n"}) {
    const size_t found = t.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << t;
    at = found + std::strlen(s);
  }
  std::vector<uint32_t> probed;
  for (const std::string& line : fixtureLines("clip.packets")) probed.push_back(uint32_t(std::stoul(line)));
  ASSERT_EQ(probed.size(), 90u);
  std::set<uint32_t> shown;
  for (const fs::directory_entry& e : fs::directory_iterator(shots)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("v1_", 0) == 0) shown.insert(uint32_t(std::stoul(name.substr(3))));
  }
  EXPECT_EQ(shown, std::set<uint32_t>(probed.begin(), probed.end()));
}

TEST_F(PlayNetStreamTest, ACodecChangeShowsThePicturesOfBoth) {
  std::vector<uint8_t> file = {'K', 'D', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
  auto put = [&](uint32_t v, int bytes) {
    for (int s = 8 * (bytes - 1); s >= 0; s -= 8) file.push_back(uint8_t(v >> s));
  };
  uint32_t t = 0;
  for (const auto& [name, codec] : {std::pair{"sorenson_64x48", 2}, std::pair{"vp6_two_partitions_64x48", 4}}) {
    const std::vector<uint8_t> frames = fileBytes(fs::path(TQ_CODECS_TESTDATA) / (std::string(name) + ".bin"));
    ASSERT_FALSE(frames.empty()) << name;
    for (size_t p = 0; p + 4 <= frames.size(); t += 40) {
      const size_t n =
          size_t(frames[p]) << 24 | size_t(frames[p + 1]) << 16 | size_t(frames[p + 2]) << 8 | frames[p + 3];
      std::vector<uint8_t> m = {uint8_t(((p == 0) ? 0x10 : 0x20) | codec)};
      if (codec == 4) m.push_back(0);
      m.insert(m.end(), frames.begin() + long(p + 4), frames.begin() + long(p + 4 + n));
      p += 4 + n;
      file.push_back(9);
      put(uint32_t(m.size()), 3);
      put(t, 3);
      file.push_back(0);
      put(0, 3);
      file.insert(file.end(), m.begin(), m.end());
      put(uint32_t(11 + m.size()), 4);
    }
  }
  // Thirty Sorenson pictures, then twenty-four VP6 ones.
  ASSERT_EQ(t, 54u * 40);
  writeBytes(bundle / "app" / "change.kdv", file);
  writeBytes(bundle / "app" / "stream.qpv", movie("change.kdv change.kdv", file));
  const fs::path shots = bundle / "shots";
  testing::CommandRun r = play(900, "--video-capture-dir " + shots.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string tr = r.traced();
  const size_t second = tr.find("trace: play change.kdv\n", tr.find("trace: play change.kdv\n") + 1);
  ASSERT_NE(second, std::string::npos) << tr;
  // All shown, the last codec VP6.
  EXPECT_NE(tr.find("trace: ended 54 4 ", second), std::string::npos) << tr;
  // The file's stream and the stream the document appends the same bytes
  // to: each captured every picture's time, no other.
  std::map<std::string, std::set<long>> captured;
  for (const auto& e : fs::directory_iterator(shots)) {
    const std::string n = e.path().filename().string();
    captured[n.substr(0, n.find('_'))].insert(std::stol(n.substr(n.find('_') + 1)));
  }
  std::set<long> times;
  for (long i = 0; i < 54; ++i) times.insert(i * 40);
  EXPECT_EQ(captured.size(), 2u);
  for (const auto& [stream, shown] : captured) EXPECT_EQ(shown, times) << stream;
}

// Screen video, both versions, as ffmpeg's encoders write it: the file
// played (paused and sought by the document) and its bytes appended each
// show every picture once at its time, and each is ffmpeg's own decode
// (the codec is lossless: version 1 pixel for pixel).
TEST_F(PlayNetStreamTest, ScreenVideoShowsFfmpegsPicturesExactly) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.muxer.empty()) GTEST_SKIP() << "no ffmpeg";
  for (const auto& [encoder, codec] : {std::pair{peer.screen, 3}, std::pair{peer.screen2, 6}}) {
    SCOPED_TRACE(codec);
    if (encoder.empty()) continue;
    const fs::path made = bundle / "screen.made";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 1 "
                           "-c:v " + encoder + " -g 5 -f " + peer.muxer + " '" + made.string() + "'")
                              .c_str()),
              0);
    const std::vector<uint8_t> pixels = ffmpegRgb(made, bundle / "screen.rgb");
    const size_t frameBytes = 160 * 120 * 3;
    ASSERT_EQ(pixels.size(), 10 * frameBytes);
    std::vector<uint8_t> file = fileBytes(made);
    file[0] = 'K', file[1] = 'D', file[2] = 'V';
    writeBytes(bundle / "app" / "screen.kdv", file);
    writeBytes(bundle / "app" / "stream.qpv", movie("screen.kdv screen.kdv", file));
    const fs::path shots = bundle / ("shots" + std::to_string(codec));
    testing::CommandRun r = play(600, "--video-capture-dir " + shots.string());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string tr = r.traced();
    EXPECT_NE(tr.find("trace: ended 10 " + std::to_string(codec) + " "), std::string::npos) << tr;
    EXPECT_NE(tr.find("trace: done\n"), std::string::npos) << tr;
    std::map<std::string, std::set<long>> captured;
    for (const auto& e : fs::directory_iterator(shots)) {
      const std::string n = e.path().filename().string();
      const long time = std::stol(n.substr(n.find('_') + 1));
      captured[n.substr(0, n.find('_'))].insert(time);
      int w = 0, h = 0;
      std::vector<uint8_t> rgba;
      ASSERT_EQ(standin::host::readPng(e.path().string(), w, h, rgba), "") << n;
      ASSERT_EQ(w, 160);
      ASSERT_EQ(h, 120);
      ASSERT_EQ(time % 100, 0) << n;
      const std::vector<uint8_t> rgb = rgbOf(rgba);
      const uint8_t* theirs = pixels.data() + size_t(time / 100) * frameBytes;
      int worst = 0;
      for (size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(int(rgb[i]) - int(theirs[i])));
      // Version 2's 15-bit colours widen here by a shift, there by copying
      // the top bits down: the low three bits may differ.
      EXPECT_LE(worst, codec == 3 ? 0 : 7) << n;
    }
    std::set<long> times;
    for (long i = 0; i < 10; ++i) times.insert(i * 100);
    EXPECT_EQ(captured.size(), 2u);
    for (const auto& [stream, shown] : captured) EXPECT_EQ(shown, times) << stream;
  }
}

// A file of sound alone and one of data alone play by their own times: each
// stops once its clock passes the end of ffmpeg's last sound packet or its
// last data message, not as soon as the clock starts.
TEST_F(PlayNetStreamTest, SoundOrDataAlonePlaysToItsEnd) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.muxer.empty() || std::system("command -v ffprobe >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg missing or lists no tag-file muxer";
  const fs::path made = bundle / "sound.made";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=22050 "
                          "-t 2 -c:a libmp3lame -b:a 64k -f " + peer.muxer + " '" + made.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> sound = fileBytes(made);
  ASSERT_GT(sound.size(), 1000u);
  sound[0] = 'K', sound[1] = 'D', sound[2] = 'V';
  // Where ffmpeg says its last sound packet ends (ms).
  testing::CommandRun probe = testing::runCommand("ffprobe -v error -select_streams a -show_entries "
                                                  "packet=pts,duration -of csv=p=0 '" + made.string() + "'");
  long soundEnd = 0;
  std::istringstream lines(probe.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos) soundEnd = std::max(soundEnd, std::stol(line) + std::stol(line.substr(comma + 1)));
  }
  ASSERT_GT(soundEnd, 1900);
  // The header alone (no sound, no pictures), then two cue points.
  const size_t start = (size_t(sound[5]) << 24 | size_t(sound[6]) << 16 | size_t(sound[7]) << 8 | sound[8]) + 4;
  std::vector<uint8_t> header(sound.begin(), sound.begin() + long(start));
  header[4] = 0;
  auto cue = [](const std::string& name, double time) {
    return joined({amfText("onCuePoint"), amfObject({{"name", amfText(name)}, {"time", amfNumber(time)}})});
  };
  writeBytes(bundle / "app" / "data.kdv", withDataTags(header, {{0, cue("zero", 0)}, {1500, cue("late", 1.5)}}));
  writeBytes(bundle / "app" / "sound.kdv", sound);
  writeBytes(bundle / "app" / "stream.qpv", movie("sound.kdv data.kdv", sound));
  // The statistics log on: a playback of sound alone logs its sound's rates.
  std::ofstream(bundle / "app" / "tqs.cfg") << "EnableFileLogging=1\n";
  env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";

  testing::CommandRun r = play(900, "");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  auto number = [&](const std::string& key, size_t from) {
    const size_t p = t.find(key, from);
    return p == std::string::npos ? -1 : std::stol(t.substr(p + key.size()));
  };
  const size_t soundAt = t.find("trace: play sound.kdv\n"), dataAt = t.find("trace: play data.kdv\n");
  ASSERT_NE(soundAt, std::string::npos) << t;
  ASSERT_NE(dataAt, std::string::npos) << t;
  // The sound file, paused for 20 frames on the way, moves to the sound
  // message at or before 1.1 s (one every 26 ms; its events are heard a
  // frame later) and ends with its sound.
  const size_t seekAt = t.find("trace: status NetStream.Seek.Notify status ", soundAt);
  ASSERT_LT(seekAt, dataAt) << t;
  const long restart = number("trace: status NetStream.Play.Start status ", seekAt);
  EXPECT_GT(restart, 1070) << t;
  EXPECT_LE(restart, 1100 + 17) << t;
  const long soundStop = number("trace: status NetStream.Play.Stop status ", soundAt);
  EXPECT_GE(soundStop, soundEnd) << t;
  EXPECT_LT(soundStop, soundEnd + 100) << t;
  EXPECT_LT(t.find("trace: status NetStream.Play.Stop status ", soundAt), dataAt) << t;
  EXPECT_NE(t.find("trace: ended 0 ", soundAt), std::string::npos) << t;
  // Its sound format (MP3), and none for the data file.
  EXPECT_NE(t.find("trace: ended frames 0 0 2\n", soundAt), std::string::npos) << t;
  EXPECT_NE(t.find("trace: ended frames 0 0 0\n", dataAt), std::string::npos) << t;
  // The data file: each cue at its time, the stop after the last.
  const long zeroAt = number("trace: cue zero 0 ", dataAt), lateAt = number("trace: cue late 1.5 ", dataAt);
  EXPECT_GE(zeroAt, 0) << t;
  EXPECT_LT(zeroAt, 100) << t;
  EXPECT_GE(lateAt, 1500) << t;
  EXPECT_LT(lateAt, 1600) << t;
  const long dataStop = number("trace: status NetStream.Play.Stop status ", dataAt);
  EXPECT_GE(dataStop, 1500) << t;
  EXPECT_LT(dataStop, 1600) << t;
  // The sound as appended bytes plays through to its stop too.
  const size_t appendedAt = t.find("trace: appended status NetStream.Play.Start status\n", dataAt);
  EXPECT_LT(appendedAt,
            t.find("trace: appended status NetStream.Play.Stop status\ntrace: appended ended 0\n", appendedAt))
      << t;

  // The statistics lines of the sound file and of the appended sound (the
  // data file decoded nothing): sound messages a second and the sound's
  // bit rate (bytes a second over 128), the appended ones exactly as the
  // file's sound tags give them (every one decoded once).
  uint64_t soundBytes = 0;
  uint32_t messages = 0, first = 0, last = 0;
  for (size_t p = start; p + 11 <= sound.size();) {
    const size_t size = size_t(sound[p + 1]) << 16 | size_t(sound[p + 2]) << 8 | sound[p + 3];
    const uint32_t ms = uint32_t(sound[p + 4]) << 16 | uint32_t(sound[p + 5]) << 8 | sound[p + 6];
    if (sound[p] == 8 && size > 0) {
      if (messages++ == 0) first = ms;
      last = ms;
      soundBytes += size;
    }
    p += 11 + size + 4;
  }
  ASSERT_GT(messages, 50u);
  ASSERT_LT(messages, 256u);
  std::ifstream in(bundle / "data" / "tq" / "Logs" / "playerstats.txt", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> logged;
  for (size_t p = log.find("encodedFPS="); p != std::string::npos; p = log.find("encodedFPS=", p + 1))
    logged.push_back(log.substr(p, log.find("\r\n", p) + 2 - p));
  ASSERT_EQ(logged.size(), 2u) << log;
  const double span = double(last - first);
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "encodedFPS=%f,droppedFrames=0,encodedAudioBitrate=%dk,hardwareDecode=no,render=Video,url=null\r\n",
                std::floor((messages * 1000.0 / span + 0.005) * 100) / 100,
                int(int64_t(double(soundBytes) * 1000.0 / span) >> 7));
  EXPECT_EQ(logged[1], expected);
  const std::string file = logged[0];
  EXPECT_NE(file.find(",droppedFrames=0,encodedAudioBitrate="), std::string::npos) << file;
  EXPECT_NE(file.find("k,hardwareDecode=no,render=Video,url=sound.kdv\r\n"), std::string::npos) << file;
}

// Pictures faster than the stage: a 120 a second file on the 60 a second
// stage shows one picture a frame and passes over the others, which the
// stream counts as dropped; its rate meter reads the stage's rate. With the
// statistics log switched on, each playback writes its line there as it
// ends: the rates, the dropped pictures, the codec, the size its metadata
// gave, the bit rates and what played.
TEST_F(PlayNetStreamTest, FastPicturesAreDroppedAndTheStatisticsLogged) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty()) GTEST_SKIP() << "ffmpeg missing or lists no tag-file encoder";
  const fs::path made = bundle / "fast.made";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=120 -t 2 "
                          "-c:v " + peer.sorenson + " -g 60 -f " + peer.muxer + " '" + made.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> fast = fileBytes(made);
  ASSERT_GT(fast.size(), 1000u);
  fast[0] = 'K', fast[1] = 'D', fast[2] = 'V';
  // The video tags' times and bytes, as the line's rates count them.
  std::vector<uint32_t> times;
  uint64_t videoBytes = 0;
  for (size_t p = 13; p + 11 <= fast.size();) {
    const size_t size = size_t(fast[p + 1]) << 16 | size_t(fast[p + 2]) << 8 | fast[p + 3];
    if (fast[p] == 9) {
      times.push_back(uint32_t(fast[p + 4]) << 16 | uint32_t(fast[p + 5]) << 8 | fast[p + 6]);
      videoBytes += size;
    }
    p += 11 + size + 4;
  }
  ASSERT_EQ(times.size(), 240u);
  const double span = double(times.back() - times.front());
  writeBytes(bundle / "app" / "fast.kdv", fast);
  writeBytes(bundle / "app" / "stream.qpv", movie("fast.kdv", fast));
  std::ofstream(bundle / "app" / "tqs.cfg") << "EnableFileLogging=1\n";
  env = "XDG_DATA_HOME='" + (bundle / "data").string() + "'";

  testing::CommandRun r = play(900, "");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  ASSERT_NE(t.find("trace: done\n"), std::string::npos) << t;
  // The appended bytes neither pause nor seek: every picture is shown or
  // dropped (decoding skips to the key frame due, one each half second),
  // and at the end pictures came at least once a frame.
  auto number = [&](const std::string& key) {
    const size_t p = t.find(key);
    return p == std::string::npos ? -1 : std::stol(t.substr(p + key.size()));
  };
  const long shown = number("trace: appended ended "), dropped = number("trace: appended frames ");
  EXPECT_EQ(shown + dropped, 240) << t;
  EXPECT_GE(dropped, 60) << t;
  EXPECT_LE(dropped, 180) << t;
  const long fps = number("trace: appended frames " + std::to_string(dropped) + " ");
  EXPECT_GE(fps, 55) << t;
  EXPECT_LE(fps, 125) << t;
  // The file (paused and sought on the way: its seek to 1.1 s lands on the
  // key frame at 1.5 s) drops pictures too.
  EXPECT_GT(number("trace: ended frames "), 20) << t;

  std::ifstream in(bundle / "data" / "tq" / "Logs" / "playerstats.txt", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  for (size_t p = log.find("videoStartTime="); p != std::string::npos; p = log.find("videoStartTime=", p + 1))
    lines.push_back(log.substr(p, log.find("\r\n", p) + 2 - p));
  ASSERT_EQ(lines.size(), 2u) << log;
  // The file's line, then the appended bytes'; only the rendering rate
  // depends on the frames the run took (one or two pictures a frame).
  char expected[512];
  std::snprintf(expected, sizeof expected, "videoStartTime=0,encodedFPS=%f,renderingFPS=",
                std::floor((240 * 1000.0 / span + 0.005) * 100) / 100);
  const std::string appended = lines[1];
  ASSERT_EQ(appended.rfind(expected, 0), 0u) << appended;
  const double renderingFps = std::stod(appended.substr(std::strlen(expected)));
  EXPECT_GT(renderingFps, 40) << appended;
  EXPECT_LT(renderingFps, 125) << appended;
  const std::string tail = appended.substr(appended.find(",droppedFrames="));
  std::snprintf(expected, sizeof expected, ",droppedFrames=%ld,codec=sorenson,encodedVideoBitrate=%dk,", dropped,
                int(int64_t(double(videoBytes) * 1000.0 / span) >> 7));
  ASSERT_EQ(tail.rfind(expected, 0), 0u) << appended;
  const long renderedRate = std::stol(tail.substr(tail.find("renderingVideoBitrate=") + 22));
  EXPECT_GT(renderedRate, 0) << appended;
  EXPECT_EQ(tail.substr(tail.find("k,width=")), "k,width=320,height=240,hardwareDecode=no,render=Video,url=null\r\n");
  EXPECT_NE(lines[0].find(",codec=sorenson,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(",width=320,height=240,hardwareDecode=no,render=Video,url=fast.kdv\r\n"),
            std::string::npos)
      << lines[0];
}

// Going to the background holds a playing stream where it is: the time
// the document reads when it pauses the stream (30 of its frames after
// the buffer filled) is the same with a second in the background on the
// way; and a stream the document paused stays paused through a background
// (it resumes at the time it was paused).
TEST_F(PlayNetStreamTest, TheBackgroundHoldsTheStreams) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty()) GTEST_SKIP() << "ffmpeg missing or lists no tag-file encoder";
  const fs::path made = bundle / "made.kdv";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 3 -c:v " +
                          peer.sorenson + " -g 15 -an -f " + peer.muxer + " '" + made.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> clip = fileBytes(made);
  ASSERT_GT(clip.size(), 1000u);
  clip[0] = 'K', clip[1] = 'D', clip[2] = 'V';
  writeBytes(bundle / "app" / "clip.kdv", clip);
  writeBytes(bundle / "app" / "stream.qpv", movie("clip.kdv", clip));
  auto number = [](const std::string& t, const std::string& key) {
    const size_t p = t.find(key);
    return p == std::string::npos ? -1L : std::stol(t.substr(p + key.size()));
  };
  testing::CommandRun plain = play(200, "");
  ASSERT_EQ(plain.status, 0) << plain.out;
  const long pausedAt = number(plain.traced(), "trace: pause ");
  ASSERT_GT(pausedAt, 0) << plain.out;
  struct Case {
    const char* scenario;
    const char* what;
  } cases[] = {
      {"at 150 background\nat 1150 foreground\n", "while playing"},
      {"at 700 background\nat 1700 foreground\n", "while the document has it paused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path scenario = bundle / "scenario.txt";
    std::ofstream(scenario) << c.scenario;
    testing::CommandRun r = play(300, "--scenario " + scenario.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(number(r.traced(), "trace: pause "), pausedAt) << r.out;
    EXPECT_EQ(number(r.traced(), "trace: resume "), pausedAt) << r.out;
  }
}

// The streams' sound reaches the mixer: with --audio-capture, the sound of
// ffmpeg-made files (MP3, ADPCM and AAC at 44.1 kHz stereo) is captured as
// ffmpeg decodes it. The document's appended copy of the file (a stream of
// its own, plain transform) plays whole and last, so the capture's last
// sound is the file's whole decode (the first quarter second, the mixer's
// fade-in, left out); before it, the file's own stream plays from its seek
// to 1.1 s under that stream's sound transform (volume 0.25,
// left-to-right 0.5), and is silent while that stream is paused.
TEST_F(PlayNetStreamTest, StreamSoundIsCapturedAsFfmpegDecodesIt) {
  struct Case {
    std::string codec;
    double minSnr;
  };
  // Each fixture is ffmpeg's file (2 s of 440 Hz left and 660 Hz right)
  // under this system's container marker, beside ffmpeg's s16le decode.
  // (AAC without the encoder's noise substitution: the decoder draws that
  // noise from a state that runs on from the stream's start, so after the
  // seek it would differ from ffmpeg's whole decode, about 70 dB.)
  for (const Case& c : {Case{"mp3", 40}, Case{"adpcm", 90}, Case{"aac", 90}}) {
    const std::vector<uint8_t> sound = fileBytes(streamFixture("sound_" + c.codec + ".kdv"));
    ASSERT_GT(sound.size(), 1000u) << c.codec;
    ASSERT_EQ(std::string(sound.begin(), sound.begin() + 3), "KDV") << c.codec;
    const std::vector<uint8_t> decoded = fileBytes(streamFixture("sound_" + c.codec + ".pcm"));
    // ffmpeg's decode, plain and under the file stream's transform as the
    // mixer scales.
    std::vector<double> ref, turned;
    for (size_t i = 0; i + 3 < decoded.size(); i += 4) {
      const double l = int16_t(decoded[i] | decoded[i + 1] << 8), r = int16_t(decoded[i + 2] | decoded[i + 3] << 8);
      ref.push_back(l);
      ref.push_back(r);
      turned.push_back(std::trunc(l * 100 * 25 / 10000));
      turned.push_back(std::trunc((l * 50 + r * 100) * 25 / 10000));
    }
    const size_t refFrames = ref.size() / 2;
    ASSERT_GT(refFrames, 80000u);
    writeBytes(bundle / "app" / "data.kdv", std::vector<uint8_t>(sound.begin(), sound.begin() + 13));
    writeBytes(bundle / "app" / "sound.kdv", sound);
    writeBytes(bundle / "app" / "stream.qpv", movie("sound.kdv data.kdv", sound));
    const fs::path wav = bundle / "stream.wav";
    testing::CommandRun r = play(900, "--audio-capture '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.traced().find("trace: sound 0.25 0.5 1 false false\n"), std::string::npos) << r.out;
    ASSERT_NE(r.traced().find("trace: appended status NetStream.Play.Stop status\n"), std::string::npos) << r.out;
    // The capture's frames (44.1 kHz stereo, after the 44-byte header).
    const std::vector<uint8_t> w = fileBytes(wav);
    std::vector<int16_t> got;
    for (size_t i = 44; i + 1 < w.size(); i += 2) got.push_back(int16_t(w[i] | w[i + 1] << 8));
    size_t lastLoud = got.size() / 2;
    while (lastLoud > 0 && std::abs(got[lastLoud * 2 - 2]) < 200) --lastLoud;
    ASSERT_GT(lastLoud, refFrames) << c.codec;
    // Of `want` over its frames [from, to) against the capture from frame
    // `at` on.
    auto snr = [&](const std::vector<double>& want, size_t at, size_t from, size_t to) {
      if ((at + to) * 2 > got.size()) return -1e9;
      double signal = 0, noise = 0;
      for (size_t i = from * 2; i < to * 2; ++i) {
        const double d = double(got[at * 2 + i]) - want[i];
        signal += want[i] * want[i];
        noise += d * d;
      }
      return 10 * std::log10(std::max(signal, 1.0) / std::max(noise, 1e-9));
    };
    // Aligned where the file's last sound ends, give or take the decoders'
    // start delays.
    const size_t guess = lastLoud - refFrames;
    std::pair<size_t, double> best{0, -1e9};
    for (size_t at = guess > 8000 ? guess - 8000 : 0; at <= guess + 8000; ++at) {
      const double q = snr(ref, at, 22050, 22050 + 2048);
      if (q > best.second) best = {at, q};
    }
    const double whole = snr(ref, best.first, 11025, refFrames - 4096);
    EXPECT_GT(whole, c.minSnr) << c.codec << " at " << best.first;
    // The file's own stream after its seek, anywhere before the copy.
    std::pair<size_t, double> seeked{0, -1e9};
    const size_t from = 66150, to = refFrames - 4096;  // 1.5 s on
    for (size_t at = 0; at + to < best.first; ++at) {
      const double q = snr(turned, at, from, from + 2048);
      if (q > seeked.second) seeked = {at, q};
    }
    const double turnedSnr = snr(turned, seeked.first, from, to);
    EXPECT_GT(turnedSnr, c.minSnr) << c.codec << " at " << seeked.first;
    std::printf("%s: %.1f dB, under the transform %.1f dB\n", c.codec.c_str(), whole, turnedSnr);
    // The document pauses the file stream for twenty frames (a third of a
    // second): its sound stops with it, not once the sound queued ahead
    // has played, and goes on at the resume. That is the one long silence
    // before the appended copy (the seek's is shorter).
    size_t firstLoud = 0;
    while (firstLoud * 2 + 1 < got.size() && std::abs(got[firstLoud * 2]) < 200) ++firstLoud;
    std::vector<size_t> silences;
    for (size_t f = firstLoud, run = 0; f < best.first && f * 2 + 1 < got.size(); ++f) {
      if (std::abs(got[f * 2]) < 200 && std::abs(got[f * 2 + 1]) < 200) {
        ++run;
      } else {
        if (run >= 11025) silences.push_back(run);
        run = 0;
      }
    }
    ASSERT_EQ(silences.size(), 1u) << c.codec;
    EXPECT_LE(silences[0], 14700u + 4096u) << c.codec << ": the sound takes up again with the stream";
  }
}

// Six seconds of sound appended at once to a stream whose buffer may hold
// at most three: the stream plays 16/15, 32/31 and 64/63 as fast while
// its buffer drains to its most (about 110 ms gained in all), its sound
// through the mixer's time stretcher at its own pitch, and as much less
// sound is heard than with no most. Its traced time keeps to the sound
// heard.
TEST_F(PlayNetStreamTest, AppendedSoundPastTheBuffersMostCatchesUpAtItsPitch) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.muxer.empty()) GTEST_SKIP() << "ffmpeg missing or lists no tag-file muxer";
  const fs::path made = bundle / "sound.made";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100' "
                          "-ac 2 -t 6 -c:a libmp3lame -b:a 128k -f " + peer.muxer + " '" + made.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> sound = fileBytes(made);
  ASSERT_GT(sound.size(), 1000u);
  sound[0] = 'K', sound[1] = 'D', sound[2] = 'V';
  struct Played {
    std::map<int, int> time;  // frame -> stream time (ms)
    size_t first = 0;  // the first captured frame of sound
    std::vector<int16_t> left;
  };
  auto run = [&](const std::string& doc, const char* most) {
    Played p;
    writeBytes(bundle / "app" / "stream.qpv", movie("", sound, doc));
    const fs::path wav = bundle / "stream.wav";
    const testing::CommandRun r = play(480, "--audio-capture '" + wav.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string t = r.traced();
    EXPECT_NE(t.find(std::string("trace: most ") + most + "\n"), std::string::npos) << t;
    std::istringstream lines(t);
    for (std::string line; std::getline(lines, line);) {
      int frame = 0, ms = 0;
      if (std::sscanf(line.c_str(), "trace: time %d %d", &frame, &ms) == 2) p.time[frame] = ms;
    }
    const std::vector<uint8_t> w = fileBytes(wav);
    for (size_t i = 44; i + 3 < w.size(); i += 4) p.left.push_back(int16_t(w[i] | w[i + 1] << 8));
    while (p.first < p.left.size() && std::abs(p.left[p.first]) < 200) ++p.first;
    return p;
  };
  const Played fast = run("tq.streamdoc.CatchUpDoc", "3");
  const Played steady = run("tq.streamdoc.SteadyDoc", "0");
  // From half a second in (when each stream's sound has started: how soon
  // varies by a few tens of milliseconds with the machine's load) to four
  // seconds, when the buffer has drained to its most, the stream gains on
  // the one with no most, which keeps to the clock.
  for (const Played* p : {&fast, &steady}) ASSERT_TRUE(p->time.count(30) && p->time.count(240));
  const int steadyRan = steady.time.at(240) - steady.time.at(30);
  EXPECT_NEAR(steadyRan, 3500, 20);
  const int gained = fast.time.at(240) - fast.time.at(30) - steadyRan;
  EXPECT_GT(gained, 50) << gained;
  EXPECT_LT(gained, 150) << gained;
  // The sound heard is as much shorter: 10 ms windows of it that sound
  // (the capture's starts and ends hold short silences of the mixer's own).
  auto soundingWindows = [](const Played& p) {
    int n = 0;
    for (size_t a = 0; a + 441 <= p.left.size(); a += 441) {
      int peak = 0;
      for (size_t i = a; i < a + 441; ++i) peak = std::max(peak, std::abs(int(p.left[i])));
      n += peak > 1000;
    }
    return n;
  };
  const int shorter = soundingWindows(steady) - soundingWindows(fast);
  EXPECT_GE(shorter, 7);
  EXPECT_LE(shorter, 16);
  // Rising zero crossings over half a second while catching up: 440 Hz,
  // not the 469 Hz of sound simply played faster.
  ASSERT_GT(fast.left.size(), fast.first + 3 * 44100);
  int rising = 0;
  for (size_t i = fast.first + 22050; i < fast.first + 44100; ++i) rising += fast.left[i - 1] < 0 && fast.left[i] >= 0;
  EXPECT_NEAR(rising, 220, 6);
}

// A headless run with --audio-capture is the same on every run, however
// its threads are scheduled: the stream's traced times and every captured
// sample. Three runs of appended sound, the last two with busy threads
// beside them (the mixer's thread then runs late or early against the
// player's).
TEST_F(PlayNetStreamTest, CapturedStreamSoundIsTheSameOnEveryRun) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.muxer.empty()) GTEST_SKIP() << "ffmpeg missing or lists no tag-file muxer";
  const fs::path made = bundle / "sound.made";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100' "
                          "-ac 2 -t 3 -c:a libmp3lame -b:a 128k -f " + peer.muxer + " '" + made.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> sound = fileBytes(made);
  ASSERT_GT(sound.size(), 1000u);
  sound[0] = 'K', sound[1] = 'D', sound[2] = 'V';
  writeBytes(bundle / "app" / "stream.qpv", movie("", sound, "tq.streamdoc.SteadyDoc"));
  struct Run {
    std::string times;
    std::vector<uint8_t> wav;
  };
  auto run = [&](int busy) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < busy; ++i)
      spinners.emplace_back([&stop] {
        volatile uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) n = n + 1;
      });
    const fs::path wav = bundle / "stream.wav";
    const testing::CommandRun r = play(240, "--audio-capture '" + wav.string() + "'");
    stop = true;
    for (std::thread& t : spinners) t.join();
    EXPECT_EQ(r.status, 0) << r.out;
    Run out;
    std::istringstream lines(r.traced());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("trace: time ", 0) == 0) out.times += line + "\n";
    out.wav = fileBytes(wav);
    return out;
  };
  const Run first = run(0);
  ASSERT_NE(first.times.find("trace: time 120 "), std::string::npos) << first.times;
  ASSERT_GT(first.wav.size(), 44u + 4u * 44100u * 3u);
  // Two and eight spinning threads: on a machine of two cores the second
  // run shares them four ways.
  for (int busy : {2, 8}) {
    const Run again = run(busy);
    EXPECT_EQ(again.times, first.times) << busy << " busy threads";
    size_t at = 0;
    while (at < again.wav.size() && at < first.wav.size() && again.wav[at] == first.wav[at]) ++at;
    EXPECT_TRUE(again.wav == first.wav) << busy << " busy threads: the captured sound differs from byte " << at
                                        << " (sizes " << first.wav.size() << ", " << again.wav.size() << ")";
  }
}

// A file whose sound changes format half way (a second of MP3 at 440 Hz,
// then a second of ADPCM at 660 Hz, both 44.1 kHz stereo), its bytes
// appended to a stream: tq-play's capture holds ffmpeg's decode of each
// part, the ADPCM right after the MP3, each as well as a file of its
// format alone gives (the stream's decoding goes on in the new format).
TEST_F(PlayNetStreamTest, ASoundFormatChangeMidStreamPlaysBothParts) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.muxer.empty() || peer.adpcm.empty()) GTEST_SKIP() << "ffmpeg missing or lists no tag-file muxer";
  std::vector<std::vector<double>> refs;
  std::vector<std::vector<uint8_t>> files;
  for (const auto& [codec, tone] : {std::pair{std::string("libmp3lame -b:a 128k"), "440"}, std::pair{peer.adpcm, "660"}}) {
    const fs::path made = bundle / "part.made", pcm = bundle / "part.pcm";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=" + std::string(tone) +
                           ":sample_rate=44100' -ac 2 -t 1 -c:a " + codec + " -f " + peer.muxer + " '" +
                           made.string() + "' && ffmpeg -hide_banner -loglevel error -y -i '" + made.string() +
                           "' -f s16le -ac 2 -ar 44100 '" + pcm.string() + "'")
                              .c_str()),
              0);
    files.push_back(fileBytes(made));
    const std::vector<uint8_t> decoded = fileBytes(pcm);
    std::vector<double> ref;
    for (size_t i = 0; i + 1 < decoded.size(); i += 2) ref.push_back(int16_t(decoded[i] | decoded[i + 1] << 8));
    refs.push_back(std::move(ref));
  }
  // The MP3 file's tags, then the ADPCM file's sound tags a second later.
  std::vector<uint8_t> change(files[0].begin(), files[0].end());
  change[0] = 'K', change[1] = 'D', change[2] = 'V';
  const std::vector<uint8_t>& second = files[1];
  for (size_t p = 13; p + 11 <= second.size();) {
    const size_t size = size_t(second[p + 1]) << 16 | size_t(second[p + 2]) << 8 | second[p + 3];
    const size_t end = std::min(second.size(), p + 11 + size + 4);
    if (second[p] == 8) {
      std::vector<uint8_t> tag(second.begin() + long(p), second.begin() + long(end));
      const uint32_t time = (uint32_t(tag[4]) << 16 | uint32_t(tag[5]) << 8 | tag[6] | uint32_t(tag[7]) << 24) + 1000;
      tag[4] = uint8_t(time >> 16), tag[5] = uint8_t(time >> 8), tag[6] = uint8_t(time), tag[7] = uint8_t(time >> 24);
      change.insert(change.end(), tag.begin(), tag.end());
    }
    p = end;
  }
  writeBytes(bundle / "app" / "data.kdv", std::vector<uint8_t>(change.begin(), change.begin() + 13));
  writeBytes(bundle / "app" / "change.kdv", change);
  writeBytes(bundle / "app" / "stream.qpv", movie("change.kdv data.kdv", change));
  const fs::path wav = bundle / "stream.wav";
  testing::CommandRun r = play(900, "--audio-capture '" + wav.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(r.traced().find("trace: appended status NetStream.Play.Stop status\n"), std::string::npos) << r.out;
  const std::vector<uint8_t> w = fileBytes(wav);
  std::vector<int16_t> got;
  for (size_t i = 44; i + 1 < w.size(); i += 2) got.push_back(int16_t(w[i] | w[i + 1] << 8));
  // SNR of `want`'s frames [from, to) against the capture from frame `at`.
  auto snr = [&](const std::vector<double>& want, size_t at, size_t from, size_t to) {
    if ((at + to) * 2 > got.size() || to * 2 > want.size()) return -1e9;
    double signal = 0, noise = 0;
    for (size_t i = from * 2; i < to * 2; ++i) {
      const double d = double(got[at * 2 + i]) - want[i];
      signal += want[i] * want[i];
      noise += d * d;
    }
    return 10 * std::log10(std::max(signal, 1.0) / std::max(noise, 1e-9));
  };
  auto align = [&](const std::vector<double>& want, size_t guess) {
    std::pair<size_t, double> best{0, -1e9};
    for (size_t at = guess > 8000 ? guess - 8000 : 0; at <= guess + 8000; ++at) {
      const double q = snr(want, at, 11025, 11025 + 2048);
      if (q > best.second) best = {at, q};
    }
    return best.first;
  };
  // The appended copy ends the capture: its ADPCM where the last sound
  // ends, its MP3 a second before.
  size_t lastLoud = got.size() / 2;
  while (lastLoud > 0 && std::abs(got[lastLoud * 2 - 2]) < 200) --lastLoud;
  const size_t adpcmFrames = refs[1].size() / 2, mp3Frames = refs[0].size() / 2;
  ASSERT_GT(lastLoud, adpcmFrames + mp3Frames);
  const size_t adpcmAt = align(refs[1], lastLoud - adpcmFrames);
  const size_t mp3At = align(refs[0], adpcmAt - 44100);
  const double adpcm = snr(refs[1], adpcmAt, 2048, adpcmFrames - 2048);
  const double mp3 = snr(refs[0], mp3At, 2048, std::min<size_t>(mp3Frames, 44100) - 2048);
  EXPECT_GT(adpcm, 90.0) << "at " << adpcmAt;
  EXPECT_GT(mp3, 40.0) << "at " << mp3At;
  // A second apart, as their messages, within the decoders' delays.
  EXPECT_NEAR(double(adpcmAt) - double(mp3At), 44100.0, 2500.0);
  std::printf("MP3 %.1f dB at %zu, ADPCM %.1f dB at %zu\n", mp3, mp3At, adpcm, adpcmAt);
}

// A stream's sound keeps to its pictures: a file of noise (ADPCM, which
// the stream decodes exactly as ffmpeg does) with pictures, played with
// --audio-capture and --video-capture-dir. tq-play prints the capture's
// frame heard as each picture showed; where stretches of ffmpeg's decode
// lie in the capture must agree with that, within a player frame, at
// several times of the appended copy's run (no pause, no seek; pictures
// from 200 ms on, once its sound is heard) and of the file's own stream
// after its seek (under its transform). Before, the pictures ran about
// 125 ms ahead of their sound: the depth of the output's queue. In a
// file whose sound starts 200 ms after its pictures, every picture from
// the first keeps to where the sound lies.
TEST_F(PlayNetStreamTest, StreamSoundKeepsToThePictures) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty() || peer.adpcm.empty()) GTEST_SKIP() << "ffmpeg missing or lists no tag-file encoder";
  for (const int64_t soundStart : {0, 200}) {
    SCOPED_TRACE("sound from " + std::to_string(soundStart) + " ms");
    const fs::path made = bundle / "noise.made", pcm = bundle / "noise.pcm";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 " +
                            std::string(soundStart ? "-itsoffset 0.2 " : "") +
                            "-f lavfi -i 'anoisesrc=sample_rate=44100:amplitude=0.5:seed=7' -t 3 -ac 2 -c:v " +
                            peer.sorenson + " -g 15 -c:a " + peer.adpcm + " -f " + peer.muxer + " '" +
                            made.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + made.string() +
                           "' -map 0:a -f s16le -ac 2 -ar 44100 '" + pcm.string() + "'")
                              .c_str()),
              0);
    std::vector<uint8_t> clip = fileBytes(made);
    ASSERT_GT(clip.size(), 1000u);
    clip[0] = 'K', clip[1] = 'D', clip[2] = 'V';
    const std::vector<uint8_t> decoded = fileBytes(pcm);
    std::vector<double> ref, turned;
    for (size_t i = 0; i + 3 < decoded.size(); i += 4) {
      const double l = int16_t(decoded[i] | decoded[i + 1] << 8), r = int16_t(decoded[i + 2] | decoded[i + 3] << 8);
      ref.push_back(l);
      ref.push_back(r);
      turned.push_back(std::trunc(l * 100 * 25 / 10000));
      turned.push_back(std::trunc((l * 50 + r * 100) * 25 / 10000));
    }
    ASSERT_GT(ref.size() / 2, 120000u);
    writeBytes(bundle / "app" / "data.kdv", std::vector<uint8_t>(clip.begin(), clip.begin() + 13));
    writeBytes(bundle / "app" / "noise.kdv", clip);
    writeBytes(bundle / "app" / "stream.qpv", movie("noise.kdv data.kdv", clip));
    const fs::path wav = bundle / "noise.wav", shots = bundle / "shots";
    fs::remove_all(shots);
    testing::CommandRun r =
        play(900, "--audio-capture '" + wav.string() + "' --video-capture-dir '" + shots.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.traced().find("trace: appended status NetStream.Play.Stop status\n"), std::string::npos) << r.out;
    const std::vector<uint8_t> w = fileBytes(wav);
    std::vector<int16_t> got;
    for (size_t i = 44; i + 1 < w.size(); i += 2) got.push_back(int16_t(w[i] | w[i + 1] << 8));
    // Each stream's pictures: (stream time in ms, capture frame as it showed).
    std::map<int, std::vector<std::pair<int64_t, int64_t>>> shown;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
      int stream = 0;
      long long time = 0, frame = 0;
      if (std::sscanf(line.c_str(), "picture v%d_%lld at sound frame %lld", &stream, &time, &frame) == 3)
        shown[stream].push_back({time, frame});
    }
    ASSERT_GE(shown.size(), 2u) << r.out;
    // Where a picture of time t shows, less t in capture frames: the
    // smallest over the pictures from `from` ms on (a picture shows on the
    // first frame its time is due).
    auto pictureLead = [&](int stream, int64_t from) {
      int64_t lead = INT64_MAX;
      for (const auto& [t, f] : shown[stream])
        if (t >= from) lead = std::min(lead, f - t * 441 / 10);
      return lead;
    };
    // Where ffmpeg's 2048 frames from `at` ms lie in the capture, less the
    // time, searched `around` that lead; SNR above 80 dB or none.
    auto soundLead = [&](const std::vector<double>& want, int64_t at, int64_t around) -> int64_t {
      // (ffmpeg's decode starts with the sound.)
      const int64_t from = (at - soundStart) * 441 / 10;
      for (int64_t d = -22050; d <= 22050; ++d) {
        const int64_t pos = from + around + d;
        if (pos < 0 || size_t(pos + 2048) * 2 > got.size()) continue;
        double signal = 0, noise = 0;
        for (int64_t i = 0; i < 4096; ++i) {
          const double e = double(got[size_t(pos) * 2 + size_t(i)]) - want[size_t(from) * 2 + size_t(i)];
          signal += want[size_t(from) * 2 + size_t(i)] * want[size_t(from) * 2 + size_t(i)];
          noise += e * e;
          if (noise > signal * 1e-6 && i > 64) break;
        }
        if (10 * std::log10(std::max(signal, 1.0) / std::max(noise, 1e-9)) > 80)
        return around + d - soundStart * 441 / 10;
      }
      return INT64_MIN;
    };
    struct Check {
      int stream;
      const std::vector<double>* want;
      int64_t from;
      std::vector<int64_t> at;
    };
    const int appended = shown.rbegin()->first;
    // (Sound from the start: the pictures from 200 ms on, once it is heard.)
    const int64_t firstKept = soundStart ? 0 : 200;
    for (const Check& c :
         {Check{appended, &ref, firstKept, {300, 1000, 1700, 2400}}, Check{1, &turned, 1600, {1700, 2400}}}) {
      const int64_t lead = pictureLead(c.stream, c.from);
      ASSERT_NE(lead, INT64_MAX) << c.stream;
      for (int64_t at : c.at) {
        const int64_t heard = soundLead(*c.want, at, lead);
        ASSERT_NE(heard, INT64_MIN) << "stream " << c.stream << ": no sound of " << at << " ms near its picture";
        std::printf("stream %d at %lld ms: sound %+.1f ms from its picture\n", c.stream, (long long)at,
                    double(heard - lead) / 44.1);
        // The picture shows on the first frame its time is due: its sound
        // starts within that frame.
        EXPECT_GE(heard - lead, -735) << "stream " << c.stream << " at " << at << " ms: the sound is early";
        EXPECT_LE(heard - lead, 735) << "stream " << c.stream << " at " << at << " ms: the sound is late";
      }
    }
  }
}

// Streams over http play as they download (the loader's stream feed
// consumer): a local server serves ffmpeg's file whole, slowly (small
// pieces with pauses), cut inside a tag, not at all (404) and as text.
// The whole file plays every picture, each ffmpeg's of its time, with the
// play's events in order; the slow one the same; the cut one the pictures
// whose tags came whole, then stops; the missing and foreign ones are not
// found. The first name's embedded data is preloaded from a download of
// its own, which stops once the data is read.
TEST_F(PlayNetStreamTest, HttpStreamsPlayAsTheyDownloadAndEndWithTheirEvents) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty() || std::system("command -v ffprobe >/dev/null 2>&1") != 0 ||
      std::system("python3 -c 'import http.server' 2>/dev/null") != 0)
    GTEST_SKIP() << "ffmpeg or python3 missing, or no tag-file encoder";
  const fs::path made = bundle / "made.kdv";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi "
                          "-i sine=frequency=440:sample_rate=22050 -t 3 -c:v " +
                          peer.sorenson + " -g 15 -c:a libmp3lame -b:a 64k -f " + peer.muxer + " '" + made.string() +
                          "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> clip = fileBytes(made);
  ASSERT_GT(clip.size(), 1000u);
  clip[0] = 'K', clip[1] = 'D', clip[2] = 'V';
  const fs::path served = bundle / "served";
  fs::create_directories(served);
  writeBytes(served / "clip.kdv", clip);
  writeBytes(served / "foreign.kdv", {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'g', ' ', 'f', 'i', 'l', 'e'});
  // The cut: halfway into the video tag that crosses the file's middle;
  // the pictures before it came whole.
  size_t cut = 0, wholeBeforeCut = 0;
  for (size_t p = 13; p + 11 <= clip.size();) {
    const size_t size = size_t(clip[p + 1]) << 16 | size_t(clip[p + 2]) << 8 | clip[p + 3];
    if (clip[p] == 9 && p + 11 + size > clip.size() / 2) {
      cut = p + 11 + size / 2;
      break;
    }
    if (clip[p] == 9) ++wholeBeforeCut;
    p += 11 + size + 4;
  }
  ASSERT_GT(wholeBeforeCut, 10u);

  const fs::path script = bundle / "server.py";
  {
    std::ofstream py(script);
    py << R"(import http.server, os, socketserver, sys, time
FOLDER = sys.argv[1]
CUT = int(sys.argv[2])
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        parts = self.path.strip("/").split("/")
        name = os.path.join(FOLDER, parts[-1])
        if not os.path.isfile(name):
            body = b"no such file"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(name, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if parts[0] == "cut":
            self.wfile.write(body[:CUT])
            self.wfile.flush()
            self.close_connection = True
            return
        step = 3000 if parts[0] == "slow" else len(body)
        for i in range(0, len(body), step):
            self.wfile.write(body[i:i + step])
            self.wfile.flush()
            if parts[0] == "slow":
                time.sleep(0.01)
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
import threading
threading.Thread(target=s.serve_forever, daemon=True).start()
print(s.server_address[1], flush=True)
sys.stdin.read()
)";
  }
  testing::PeerProcess server("python3 '" + script.string() + "' '" + served.string() + "' " + std::to_string(cut));
  const std::vector<int> ports = server.ports(1);
  ASSERT_EQ(ports.size(), 1u);
  const std::string base = "http://127.0.0.1:" + std::to_string(ports[0]) + "/";
  const std::string whole = base + "clip.kdv", slow = base + "slow/clip.kdv", missing = base + "missing.kdv",
                    foreign = base + "foreign.kdv", cutUrl = base + "cut/clip.kdv";
  // The first name's embedded data is preloaded from its download; the
  // second plays the same file again.
  const std::string again = base + "again/clip.kdv";
  writeBytes(bundle / "app" / "stream.qpv",
             movie(whole + " " + again + " " + missing + " " + foreign + " " + cutUrl + " " + slow, clip));

  const std::vector<uint8_t> pixels = ffmpegRgb(made, bundle / "made.rgb");
  std::vector<uint32_t> times;
  for (const std::string& line : probeLines(made, "packet=pts")) times.push_back(uint32_t(std::stoul(line)));
  const size_t frameBytes = 320 * 240 * 3;
  ASSERT_EQ(times.size(), 90u);
  ASSERT_EQ(pixels.size(), times.size() * frameBytes);

  const fs::path shots = bundle / "shots";
  testing::CommandRun r = play(1900, "--video-capture-dir " + shots.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string t = r.traced();
  const std::string n = std::to_string(times.size()), c = std::to_string(wholeBeforeCut);
  // Each download's start is told at its time 0, however its bytes came.
  const std::vector<std::string> order = {
      // The metadata alone, then the preload's end.
      "trace: preload " + whole + "\n", "trace: meta 320 240 30 0\n",
      "trace: play status NetStream.Play.Complete status\n",
      // Played, paused, sought and played to its end.
      "trace: play " + whole + "\n", "trace: status NetStream.Play.Start status 0\n",
      "trace: status NetStream.Buffer.Full status ", "trace: status NetStream.Seek.Notify status ",
      "trace: status NetStream.Buffer.Flush status ", "trace: status NetStream.Play.Stop status ",
      "trace: ended ", "trace: play " + again + "\n", "trace: status NetStream.Play.Start status 0\n",
      "trace: status NetStream.Play.Stop status ", "trace: ended " + n + " 2 true\n",
      "trace: play " + missing + "\n", "trace: status NetStream.Play.StreamNotFound error 0\n",
      "trace: play " + foreign + "\n", "trace: status NetStream.Play.StreamNotFound error 0\n",
      // What came whole, and fewer bytes than the server announced.
      "trace: play " + cutUrl + "\n", "trace: status NetStream.Play.Start status 0\n",
      "trace: status NetStream.Buffer.Full status ", "trace: status NetStream.Buffer.Flush status ",
      "trace: status NetStream.Play.Stop status ", "trace: ended " + c + " 2 false\n",
      // Every picture, all of the bytes.
      "trace: play " + slow + "\n", "trace: status NetStream.Play.Start status 0\n",
      "trace: status NetStream.Buffer.Full status ", "trace: status NetStream.Buffer.Flush status ",
      "trace: status NetStream.Play.Stop status ", "trace: ended " + n + " 2 true\n",
      "trace: appended ended " + n + "\n", "trace: done\n"};
  size_t at = 0;
  for (const std::string& s : order) {
    const size_t found = t.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << " after " << at << "\n" << t;
    at = found + s.size();
  }
  // One not-found each, nothing else failing.
  size_t notFound = 0;
  for (size_t p = t.find("NetStream.Play.StreamNotFound"); p != std::string::npos;
       p = t.find("NetStream.Play.StreamNotFound", p + 1))
    ++notFound;
  EXPECT_EQ(notFound, 2u) << t;
  EXPECT_EQ(t.find("FileStructureInvalid"), std::string::npos) << t;

  // The downloads' pictures (the slow one shown last) are ffmpeg's.
  std::map<uint32_t, size_t> indexOf;
  for (size_t i = 0; i < times.size(); ++i) indexOf[times[i]] = i;
  size_t captured = 0;
  double worst = 99;
  for (const fs::directory_entry& e : fs::directory_iterator(shots)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("v1_", 0) != 0) continue;
    const uint32_t time = uint32_t(std::stoul(name.substr(3)));
    ASSERT_TRUE(indexOf.count(time)) << name;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_EQ(standin::host::readPng(e.path().string(), w, h, rgba), "");
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    ++captured;
    const size_t i = indexOf[time];
    worst = std::min(worst, streamPsnr(rgbOf(rgba), std::vector<uint8_t>(pixels.begin() + long(i * frameBytes),
                                                                        pixels.begin() + long((i + 1) * frameBytes))));
  }
  EXPECT_EQ(captured, times.size());
  EXPECT_GT(worst, 40.0);

  // The same document from the server: its names are URLs beside it there,
  // and downloaded; an application file is not content from the network may
  // read (the play is the caller's SecurityError, and nothing plays).
  writeBytes(served / "stream.qpv", movie("clip.kdv missing.kdv app:/clip.kdv", clip));
  writeBytes(bundle / "app" / "clip.kdv", clip);
  const fs::path remoteShots = bundle / "remote-shots";
  const testing::CommandRun remote = testing::runCommand(std::string(TQ_PLAY_PATH) +
                                                             " --headless --frames 900 --video-capture-dir " +
                                                             remoteShots.string() + " " + (bundle / "app").string() +
                                                             " '" + base + "stream.qpv'",
                                                         300);
  ASSERT_EQ(remote.status, 0) << remote.out;
  const std::string rt = remote.traced();
  at = 0;
  for (const std::string& s :
       {std::string("trace: play clip.kdv\n"), std::string("trace: status NetStream.Play.Start status 0\n"),
        std::string("trace: status NetStream.Buffer.Full status "), std::string("trace: status NetStream.Play.Stop status "),
        std::string("trace: ended "), std::string("trace: play missing.kdv\n"),
        std::string("trace: status NetStream.Play.StreamNotFound error 0\n"), std::string("trace: play app:/clip.kdv\n")}) {
    const size_t found = rt.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << " after " << at << "\n" << remote.out;
    at = found + s.size();
  }
  EXPECT_NE(remote.out.find("SecurityError: Error #2148", at), std::string::npos) << remote.out;
  EXPECT_EQ(rt.find("trace: status", at), std::string::npos) << remote.out;
  // Pictures of the file, each at one of its times.
  size_t remoteCaptured = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(remoteShots)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("v1_", 0) != 0) continue;
    EXPECT_TRUE(indexOf.count(uint32_t(std::stoul(name.substr(3))))) << name;
    ++remoteCaptured;
  }
  EXPECT_GT(remoteCaptured, 30u);

  // Nor does it preload the file's data: nothing is read, nothing told.
  writeBytes(served / "stream.qpv", movie("app:/clip.kdv", clip));
  const testing::CommandRun preload = testing::runCommand(
      std::string(TQ_PLAY_PATH) + " --headless --frames 120 " + (bundle / "app").string() + " '" + base + "stream.qpv'",
      300);
  ASSERT_EQ(preload.status, 0) << preload.out;
  const std::string pt = preload.traced();
  const size_t preloaded = pt.find("trace: preload app:/clip.kdv\n");
  ASSERT_NE(preloaded, std::string::npos) << preload.out;
  EXPECT_EQ(pt.find("trace: status", preloaded), std::string::npos) << preload.out;
  EXPECT_EQ(pt.find("trace: play", preloaded), std::string::npos) << preload.out;
  EXPECT_EQ(preload.out.find("Error #"), std::string::npos) << preload.out;
}

}  // namespace

}  // namespace tq
