// tq-play's NetStreams: a movie whose document class plays KDV files that
// ffmpeg's muxer wrote (Sorenson H.263 320x240 at 30 frames a second with
// MP3) on the local connection, pauses, resumes and seeks the first, and
// traces every status code with the stream's time; the pictures it shows
// (--video-capture-dir) are compared with ffmpeg's decode of the same
// file. Missing, foreign and cut files end with their events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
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
  std::vector<uint8_t> movie(const std::string& names, const std::vector<uint8_t>& clip) {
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
    w.symbolClass({{7, "tq.streamdoc.Names"}, {8, "tq.streamdoc.Clip"}, {0, "tq.streamdoc.Doc"}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  testing::CommandRun play(int frames, const std::string& extra) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) + " " +
                                   extra + " " + (bundle / "app").string() + " app:/stream.qpv",
                               300);
  }
  fs::path bundle;
};

TEST_F(PlayNetStreamTest, PlaysPausesSeeksAndShowsFfmpegsPictures) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty() || std::system("command -v ffprobe >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg missing or lists no tag-file encoder";
  const fs::path made = bundle / "made.kdv";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi "
                          "-i sine=frequency=440:sample_rate=22050 -t 3 -c:v " +
                          peer.sorenson + " -g 15 -c:a libmp3lame -b:a 64k -f " + peer.muxer + " '" + made.string() +
                          "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> clip = fileBytes(made);
  ASSERT_GT(clip.size(), 1000u);
  // This system's container marker; the rest of the file is ffmpeg's.
  clip[0] = 'K', clip[1] = 'D', clip[2] = 'V';
  writeBytes(bundle / "app" / "clip.kdv", clip);
  writeBytes(bundle / "app" / "cut.kdv", std::vector<uint8_t>(clip.begin(), clip.begin() + long(clip.size() / 2)));
  writeBytes(bundle / "app" / "foreign.kdv", {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'g', ' ', 'f', 'i', 'l', 'e'});
  writeBytes(bundle / "app" / "stream.qpv", movie("clip.kdv none.kdv foreign.kdv ../outside.kdv cut.kdv", clip));

  // ffmpeg's decode: every picture in RGB (BT.601 video range) and its time.
  const fs::path rgb = bundle / "made.rgb";
  // (Its raw muxer complains of the millisecond times; the pictures are
  // one per packet all the same.)
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel fatal -y -i '" + made.string() +
                         "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + rgb.string() + "'")
                            .c_str()),
            0);
  const std::vector<uint8_t> pixels = fileBytes(rgb);
  testing::CommandRun probe = testing::runCommand("ffprobe -v error -select_streams v -show_entries "
                                                  "packet=pts,flags -of csv=p=0 '" + made.string() + "'");
  std::vector<uint32_t> times, keys;
  std::istringstream lines(probe.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    times.push_back(uint32_t(std::stoul(line)));
    if (line.find(",K") != std::string::npos) keys.push_back(times.back());
  }
  const size_t frameBytes = 320 * 240 * 3;
  ASSERT_EQ(pixels.size(), times.size() * frameBytes);
  ASSERT_EQ(times.size(), 90u);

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
  // The key frame a seek to 1.1 s lands on.
  uint32_t key = keys.front();
  for (uint32_t k : keys)
    if (k <= 1100) key = k;
  EXPECT_GT(key, 0u);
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
  EXPECT_NE(t.find("trace: null while playing caught 2004\n"
                   "trace: bytes while playing a file caught 2004\n"
                   "trace: hardware while playing caught 2037\n"
                   "trace: playing info clip.kdv false true true\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(" " + std::to_string(clip.size()) + "\n", t.find("trace: appended ")), std::string::npos) << t;
  EXPECT_NE(t.find("trace: ended " + std::to_string(shown) + " 2 true\ntrace: video shows 320 240\n"),
            std::string::npos)
      << t;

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
      std::vector<uint8_t> ours;
      for (size_t i = 0; i < rgba.size(); i += 4) ours.insert(ours.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
      const size_t i = indexOf[time];
      const std::vector<uint8_t> theirs(pixels.begin() + long(i * frameBytes),
                                        pixels.begin() + long((i + 1) * frameBytes));
      worst = std::min(worst, streamPsnr(ours, theirs));
      fileShots[name.substr(3)] = std::move(rgba);
    }
  EXPECT_EQ(captured[0], times.size());
  EXPECT_EQ(captured[1], times.size());
  EXPECT_GT(worst, 40.0);

  // The damaged and refused names (through play2), each with its event,
  // then the cut file plays what came whole and stops.
  const std::vector<std::string> after = {
      "trace: play none.kdv\n",        "trace: status NetStream.Play.StreamNotFound error 0\n",
      "trace: play foreign.kdv\n",     "trace: status NetStream.Play.FileStructureInvalid error 0\n",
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
    std::vector<uint8_t> ours;
    for (size_t i = 0; i < rgba.size(); i += 4) ours.insert(ours.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    int best = -1;
    double bestPsnr = 0;
    for (size_t i = 0; i < times.size(); ++i) {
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

}  // namespace
}  // namespace tq
