// Against files nobody here wrote: ffmpeg's muxer writes the container at
// test time (Sorenson video with MP3, with ADPCM, and video alone), and
// ffprobe lists its packets. Fed through appendBytes in random chunks, the
// queued messages are ffprobe's packets one for one: kind, time, size (the
// payload carries the one flags byte ffprobe strips), and a seek point at
// every key frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "media/stream/test_support.h"
#include "media/video/test_support.h"

namespace tq::stream {
namespace {

using testing::FakeStream;

// One packet cut down to what ffprobe and the reader both know. `kind` is 0 for sound and 1 for
// pictures, and it doubles as the index into `got` and `want` and as the queue number given to
// `pop`.
struct Packet {
  int kind;
  uint32_t time;
  uint32_t size;
  bool key;
  bool operator==(const Packet& o) const {
    return kind == o.kind && time == o.time && size == o.size && key == o.key;
  }
};

// gtest prints a mismatch through this, for example 1@500:812K for a key picture at 500 ms.
std::ostream& operator<<(std::ostream& os, const Packet& p) {
  return os << p.kind << "@" << p.time << ":" << p.size << (p.key ? "K" : "");
}

// Runs ffprobe into a CSV beside the media file and parses it line by line. A failing command
// gives an empty list, which the caller's packet count check turns into a test failure.
std::vector<Packet> probe(const std::string& file) {
  const std::string out = file + ".csv";
  const std::string cmd = "ffprobe -v error -show_entries packet=codec_type,pts,size,flags -of csv=p=0 '" + file +
                          "' > '" + out + "'";
  std::vector<Packet> packets;
  if (std::system(cmd.c_str()) != 0) return packets;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string type, pts, size, flags;
    std::getline(ss, type, ',');
    std::getline(ss, pts, ',');
    std::getline(ss, size, ',');
    std::getline(ss, flags, ',');
    // Whatever is not video counts as sound. `stoul` throws on a field that is no number, so a
    // packet without a time fails the test instead of passing as 0.
    packets.push_back({type == "video" ? 1 : 0, uint32_t(std::stoul(pts)), uint32_t(std::stoul(size)),
                       !flags.empty() && flags[0] == 'K'});
  }
  return packets;
}

TEST(KdvFfmpegTest, AppendedChunksGiveFfprobesPackets) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg missing";
  // `mkdtemp` replaces the X's in place, so this has to be a writable array, not a pointer to a
  // literal.
  char dirTemplate[] = "/tmp/tq-kdv-ffmpeg-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  struct Case {
    const char* name;
    const char* audio;
  };
  const videotest::TagFilePeer& peer = videotest::tagFilePeer();
  if (peer.sorenson.empty() || peer.adpcm.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file encoders";
  // Has to outlive `cases`, which keeps only the pointer from its `c_str()`.
  const std::string adpcm = "-c:a " + peer.adpcm;
  const Case cases[] = {{"mp3", "-c:a libmp3lame -b:a 64k"}, {"adpcm", adpcm.c_str()}, {"video only", nullptr}};
  // The fixed seed cuts the files at the same chunk sizes for the same input, so a failure can be
  // repeated.
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const std::string file = dir + "/" + std::string(c.name).substr(0, 3) + ".kdv";
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30";
    if (c.audio) cmd += " -f lavfi -i sine=frequency=440:sample_rate=22050";
    // Two seconds at 30 frames a second are about 60 pictures, enough to pass the count check
    // below even without sound. A key frame at least every 15 frames gives several seek points to
    // compare.
    cmd += " -t 2 -c:v " + peer.sorenson + " -g 15";
    cmd += c.audio ? std::string(" ") + c.audio : std::string(" -an");
    cmd += " -f " + peer.muxer + " '" + file + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<Packet> packets = probe(file);
    ASSERT_GT(packets.size(), 50u) << c.name;

    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 13 bytes are the 9-byte file header and the 4-byte size field after it, so anything longer
    // has tag data.
    ASSERT_GT(bytes.size(), 13u);
    // This system's container marker; the rest of the file is ffmpeg's.
    bytes[0] = 'K', bytes[1] = 'D', bytes[2] = 'V';

    FakeStream s;
    s.buffer.setBufferTime(60000);
    AppendedBytesReader r(s);
    for (size_t at = 0; at < bytes.size();) {
      // Chunks run from 1 to 3000 bytes, the last one cut to what is left, so the cuts can fall
      // inside tag headers as well as payloads.
      const size_t n = std::min<size_t>(1 + rng() % 3000, bytes.size() - at);
      // Each chunk is a vector of its own, gone after this pass of the loop: bytes of an
      // unfinished tag must be kept by the reader itself.
      std::vector<uint8_t> chunk(bytes.begin() + long(at), bytes.begin() + long(at + n));
      r.feed(chunk.data(), uint32_t(n));
      at += n;
    }
    EXPECT_FALSE(r.stopped());
    EXPECT_EQ(r.queue().ownedLength(), 0u) << "the file ends on a tag";

    std::vector<Packet> got[2], want[2];
    // The kinds are compared separately, each in its own order; how sound and pictures interleave
    // is not checked.
    for (const Packet& p : packets) want[p.kind].push_back(p);
    for (int k = 0; k < 2; ++k)
      while (MediaMessage* m = s.buffer.pop(k)) {
        // ffprobe flags every packet of these sound codecs as key, so sound is key here too.
        const bool key = k == 1 ? videoFrameType(m) == kFrameKey : true;
        got[k].push_back({k, m->timestamp(), m->length() - 1, key});
        m->release();
      }
    for (int k = 0; k < 2; ++k) EXPECT_EQ(got[k], want[k]) << c.name << " kind " << k;
    // The loop above emptied queues 0 and 1 only, so queue 2 still holds what was fed.
    EXPECT_EQ(s.buffer.queuedCount(2), 1u) << "the metadata tag";
    std::vector<double> keyTimes;
    for (const Packet& p : want[1])
      if (p.key) keyTimes.push_back(p.time / 1000.0);
    std::vector<double> points;
    for (auto& p : s.seekPoints) points.push_back(p.seconds);
    // The doubles are compared exactly, so a seek point has to equal its key frame's milliseconds
    // divided by 1000.0, in the same order and with no extras.
    EXPECT_EQ(points, keyTimes) << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tq::stream
