// The H.264 stage and the decode host's H.264 path against ffmpeg: x264
// streams with B-frames (decoded out of presentation order) written by
// ffmpeg's muxer, and damaged copies of them.
#include "media/video/avc_video_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "media/video/media_decode_host.h"
#include "media/video/test_support.h"

namespace tq {
namespace {

using namespace videotest;

struct Tag {
  uint32_t time;
  Bytes payload;
};

// The video tags with their times, but for an end of sequence (which the
// muxer may add at the end of the file).
std::vector<Tag> timedVideoTags(const Bytes& file) {
  std::vector<Tag> tags;
  for (size_t p = 13; p + 11 <= file.size();) {
    const size_t size = size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    if (p + 11 + size > file.size()) break;
    const uint32_t time =
        uint32_t(file[p + 7]) << 24 | uint32_t(file[p + 4]) << 16 | uint32_t(file[p + 5]) << 8 | file[p + 6];
    if (file[p] == 9 && !(size >= 2 && file[p + 12] == 2))
      tags.push_back({time, Bytes(file.begin() + long(p + 11), file.begin() + long(p + 11 + size))});
    p += 11 + size + 4;
  }
  return tags;
}

bool haveX264() {
  return haveFfmpeg() && std::system("command -v ffprobe >/dev/null 2>&1") == 0 &&
         std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 '") == 0 &&
         !tagFilePeer().muxer.empty();
}

// ffmpeg's x264 file: 160 x 120, `frames` pictures at 30 a second, two
// B-frames between references, a key frame every 10; `x264` adds encoder
// parameters (":name=value...").
std::string makeAvc(const TempDir& d, const std::string& name, int frames, const std::string& x264 = "") {
  const std::string file = d.path + "/" + name + ".kdv";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -frames:v " +
                          std::to_string(frames) +
                          " -c:v libx264 -preset fast -x264-params bframes=2:b-adapt=0" + x264 + " -g 10 -pix_fmt yuv420p -an -f " + tagFilePeer().muxer +
                          " '" + file + "'";
  return std::system(cmd.c_str()) == 0 ? file : "";
}

// ffmpeg's pictures (Y, U, V planes) in presentation order and their times.
void ffmpegPictures(const std::string& file, Bytes* planes, std::vector<uint32_t>* times) {
  const std::string yuv = file + ".yuv";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel fatal -y -i '" + file +
                         "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + yuv + "'")
                            .c_str()),
            0);
  *planes = readFile(yuv);
  FILE* probe = popen(("ffprobe -v error -select_streams v -show_entries frame=pts -of csv=p=0 '" + file + "'").c_str(),
                      "r");
  ASSERT_NE(probe, nullptr);
  char line[64];
  while (std::fgets(line, sizeof line, probe))
    if (line[0] >= '0' && line[0] <= '9') times->push_back(uint32_t(std::stoul(line)));
  pclose(probe);
}

MediaSample* avcSample(const Tag& t) {
  auto* s = new MediaSample(kSampleVideo, t.time, t.payload.data(), uint32_t(t.payload.size()), 5);
  s->frameClass = t.payload.size() >= 2 && t.payload[1] != 1 ? 4 : t.payload[0] >> 4;
  return s;
}

MediaFormat avcFormat() {
  MediaFormat f;
  f.videoCodec = 7;
  return f;
}

struct Stage {
  AvcVideoStage* stage = new AvcVideoStage;
  Stage() { EXPECT_TRUE(stage->open(avcFormat())); }
  ~Stage() { stage->release(); }
  // Pushes the tag, taking every picture it gives; their times.
  std::vector<uint32_t> push(const Tag& t) {
    std::vector<uint32_t> out;
    MediaSample* s = avcSample(t);
    for (int i = 0; i < 64 && !stage->pushSample(s); ++i) takeAll(&out);
    takeAll(&out);
    return out;
  }
  void takeAll(std::vector<uint32_t>* out) {
    DecodedPicture p;
    while (stage->takePicture(&p)) {
      out->push_back(p.timestamp);
      stage->returnPicture(p);
    }
  }
};

// The host on a steady clock gives every picture of ffmpeg's decode once,
// in presentation order, byte for byte; the ones held back for reordering
// come out at the end of the input.
TEST(AvcVideoStageTest, TheHostShowsFfmpegsPicturesInPresentationOrder) {
  if (!haveX264()) GTEST_SKIP() << "ffmpeg missing or without its H.264 encoder";
  TempDir d;
  const std::string file = makeAvc(d, "avc", 30);
  ASSERT_FALSE(file.empty());
  Bytes planes;
  std::vector<uint32_t> times;
  ffmpegPictures(file, &planes, &times);
  ASSERT_EQ(times.size(), 30u);
  const size_t pictureSize = 160 * 120 * 3 / 2;
  ASSERT_EQ(planes.size(), times.size() * pictureSize);
  const std::vector<Tag> tags = timedVideoTags(readFile(file));
  ASSERT_EQ(tags.size(), 31u) << "the sequence header and 30 pictures";
  std::vector<uint32_t> decodeOrder;
  for (const Tag& t : tags)
    if (t.payload[1] == 1)
      decodeOrder.push_back(t.time + (uint32_t(t.payload[2]) << 16 | uint32_t(t.payload[3]) << 8 | t.payload[4]));
  ASSERT_FALSE(std::is_sorted(decodeOrder.begin(), decodeOrder.end())) << "no B-frames";

  auto* host = new MediaDecodeHost;
  host->setBufferLimit(0);
  ASSERT_TRUE(host->open(avcFormat()));
  EXPECT_TRUE(host->videoRunning());
  for (const Tag& t : tags) ASSERT_TRUE(host->pushSample(avcSample(t)));
  host->inputEnded();
  std::vector<uint32_t> shown;
  for (uint32_t now = 0; now <= 1200; now += 10) {
    host->waitIdle();
    DecodedPicture p;
    if (!host->takePicture(now, &p, false)) continue;
    const size_t frame = shown.size();
    shown.push_back(p.timestamp);
    const YuvFrame f = static_cast<YuvPicture*>(p.handle)->frame();
    ASSERT_EQ(f.width, 160);
    ASSERT_EQ(f.height, 120);
    if (frame < times.size()) {
      const uint8_t* y = planes.data() + frame * pictureSize;
      EXPECT_EQ(std::memcmp(f.y, y, 160 * 120), 0) << "picture " << frame;
      EXPECT_EQ(std::memcmp(f.u, y + 160 * 120, 80 * 60), 0) << "picture " << frame;
      EXPECT_EQ(std::memcmp(f.v, y + 160 * 120 + 80 * 60, 80 * 60), 0) << "picture " << frame;
    }
    host->returnPicture(p);
  }
  EXPECT_EQ(shown, times);
  EXPECT_EQ(host->droppedPictures(), 0u);
  host->waitIdle();
  EXPECT_TRUE(host->videoEndReached());
  host->release();
}

// The stage alone: what the session holds back comes out at an end of
// sequence, at a new sequence header and at the end of the input; a
// repeated header keeps the session; a restart drops what is held and
// shows nothing before its time; pictures before a header, damaged
// headers and damaged pictures give nothing and break nothing.
// Each picture carries the colour description of the stream's sequence
// parameters: the matrix the YUV converter knows, any other as BT.601, and
// the range flag.
TEST(AvcVideoStageTest, PicturesCarryTheStreamsColourDescription) {
  if (!haveX264()) GTEST_SKIP() << "ffmpeg missing or without its H.264 encoder";
  const struct {
    const char* params;
    int32_t matrix;
    bool fullRange;
  } cases[] = {
      {"", 0, false},
      {":colormatrix=bt709", 1, false},
      {":colormatrix=bt709:fullrange=on", 1, true},
      {":colormatrix=smpte240m", 2, false},
      {":colormatrix=fcc:fullrange=on", 3, true},
      {":colormatrix=bt470bg", 0, false},
      {":colormatrix=smpte170m:fullrange=on", 0, true},
  };
  TempDir d;
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = makeAvc(d, "colour" + std::to_string(n++), 4, c.params);
    ASSERT_FALSE(file.empty()) << c.params;
    Stage s;
    int pictures = 0;
    Tag end{0, Bytes{0x17, 2, 0, 0, 0}};
    std::vector<Tag> tags = timedVideoTags(readFile(file));
    tags.push_back(end);
    for (const Tag& t : tags) {
      MediaSample* sample = avcSample(t);
      for (int i = 0; i < 64; ++i) {
        const bool taken = s.stage->pushSample(sample);
        DecodedPicture p;
        while (s.stage->takePicture(&p)) {
          const auto* picture = static_cast<const YuvPicture*>(p.handle);
          EXPECT_EQ(picture->matrix, c.matrix) << c.params;
          EXPECT_EQ(picture->fullRange, c.fullRange) << c.params;
          const YuvFrame f = picture->frame();
          EXPECT_EQ(f.matrix, c.matrix) << c.params;
          EXPECT_EQ(f.fullRange, c.fullRange) << c.params;
          ++pictures;
          s.stage->returnPicture(p);
        }
        if (taken) break;
      }
    }
    EXPECT_EQ(pictures, 4) << c.params;
  }
}

TEST(AvcVideoStageTest, SequencesRestartsAndDamagedInput) {
  if (!haveX264()) GTEST_SKIP() << "ffmpeg missing or without its H.264 encoder";
  TempDir d;
  const std::string file = makeAvc(d, "edges", 20);
  ASSERT_FALSE(file.empty());
  Bytes planes;
  std::vector<uint32_t> times;
  ffmpegPictures(file, &planes, &times);
  ASSERT_EQ(times.size(), 20u);
  const std::vector<Tag> tags = timedVideoTags(readFile(file));
  ASSERT_EQ(tags.size(), 21u);
  const Tag& header = tags[0];
  ASSERT_EQ(header.payload[1], 0);
  const Tag endOfSequence{tags.back().time, Bytes{0x17, 2, 0, 0, 0}};

  auto playAll = [&](Stage& s, const std::vector<Tag>& list) {
    std::vector<uint32_t> out;
    for (const Tag& t : list) {
      const std::vector<uint32_t> got = s.push(t);
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  };
  {
    // Held back until the end of the sequence, then all in order.
    Stage s;
    std::vector<uint32_t> out = playAll(s, tags);
    EXPECT_LT(out.size(), times.size()) << "nothing held back for reordering";
    const std::vector<uint32_t> rest = s.push(endOfSequence);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, times);
    EXPECT_EQ(s.stage->failedPictures(), 0u);
  }
  {
    // The same header again keeps the session (nothing drained early); the
    // end of the input drains.
    Stage s;
    std::vector<Tag> list(tags.begin(), tags.begin() + 11);
    list.push_back(header);
    list.insert(list.end(), tags.begin() + 11, tags.end());
    std::vector<uint32_t> out = playAll(s, list);
    EXPECT_LT(out.size(), times.size());
    s.stage->inputEnded();
    s.takeAll(&out);
    EXPECT_EQ(out, times);
  }
  {
    // A second sequence (the same stream again, 1000 ms later) after a
    // header: the first one's held pictures come out before it starts.
    Stage s;
    std::vector<Tag> list = tags;
    for (const Tag& t : tags) list.push_back({t.time + 1000, t.payload});
    list.push_back({endOfSequence.time + 1000, endOfSequence.payload});
    // A different header (another compatibility byte) opens a new session.
    list[tags.size()].payload[5 + 2] ^= 0x04;
    const std::vector<uint32_t> out = playAll(s, list);
    std::vector<uint32_t> expected = times;
    for (uint32_t t : times) expected.push_back(t + 1000);
    EXPECT_EQ(out, expected);
  }
  {
    // A restart in the middle: held pictures dropped, and from the next
    // key frame on only pictures at or after the restart time.
    Stage s;
    playAll(s, std::vector<Tag>(tags.begin(), tags.begin() + 8));
    size_t key = 8;
    while (key < tags.size() && (tags[key].payload[0] >> 4) != 1) ++key;
    ASSERT_LT(key, tags.size());
    const uint32_t restartAt = tags[key].time + 100;
    s.stage->restart(restartAt);
    std::vector<Tag> after(tags.begin() + long(key), tags.end());
    after.push_back(endOfSequence);
    const std::vector<uint32_t> out = playAll(s, after);
    std::vector<uint32_t> expected;
    for (uint32_t t : times)
      if (t >= restartAt) expected.push_back(t);
    EXPECT_EQ(out, expected);
  }
  // Damaged input, each in a fresh stage: nothing shows, nothing breaks,
  // and a good header and stream after it still play.
  struct Damage {
    const char* what;
    Bytes payload;
  };
  Bytes wrongVersion = header.payload, longSet = header.payload, lengthSize3 = header.payload,
        noSets = {0x17, 0, 0, 0, 0, 1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0};
  wrongVersion[5] = 0;
  longSet[5 + 6] = 0xFF;  // the first sequence parameter set's length
  lengthSize3[5 + 4] = 0xFE;
  const Damage damages[] = {{"wrong version", wrongVersion},
                            {"set past the end", longSet},
                            {"length size 3", lengthSize3},
                            {"no sequence parameter set", noSets},
                            {"cut header", Bytes(header.payload.begin(), header.payload.begin() + 8)}};
  for (const Damage& dmg : damages) {
    SCOPED_TRACE(dmg.what);
    Stage s;
    std::vector<Tag> list = {{0, dmg.payload}};
    list.insert(list.end(), tags.begin() + 1, tags.end());
    list.push_back(endOfSequence);
    EXPECT_TRUE(playAll(s, list).empty());
    // A good header after it: the stream plays from its next key frame.
    std::vector<Tag> again = {header};
    again.insert(again.end(), tags.begin() + 1, tags.end());
    again.push_back(endOfSequence);
    EXPECT_EQ(playAll(s, again), times);
  }
  {
    // Pictures before any header are dropped; NAL lengths past the end of
    // a picture and junk pictures are refused without output.
    Stage s;
    EXPECT_TRUE(playAll(s, std::vector<Tag>(tags.begin() + 1, tags.end())).empty());
    std::vector<Tag> list = {header};
    Tag lying = tags[1];
    lying.payload[5] = 0x7F;
    Tag junk{tags[2].time, Bytes{0x27, 1, 0, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF}};
    Tag empty{tags[2].time, Bytes{0x27, 1, 0, 0, 0}};
    list.insert(list.end(), {lying, junk, empty, {0, Bytes{0x57, 1}}, {0, Bytes{7}}});
    list.insert(list.end(), tags.begin() + 1, tags.end());
    list.push_back(endOfSequence);
    const std::vector<uint32_t> out = playAll(s, list);
    EXPECT_EQ(out, times);
  }
  {
    // A picture past the decoder's size limit (8192 x 1184) is refused
    // before its storage is made.
    const std::string big = d.path + "/big.kdv";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=size=8192x1184:rate=30 "
                           "-frames:v 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -an -f " +
                           tagFilePeer().muxer + " '" + big + "'")
                              .c_str()),
              0);
    Stage s;
    std::vector<Tag> list = timedVideoTags(readFile(big));
    ASSERT_EQ(list.size(), 3u);
    list.push_back({100, endOfSequence.payload});
    EXPECT_TRUE(playAll(s, list).empty());
  }
}

}  // namespace
}  // namespace tq
