#include "media/file/mp4_box_parser.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <cmath>

#include "media/file/byte_source.h"
#include "media/file/mp4_fixture.h"

namespace tq {
namespace {

using namespace mp4test;

struct Parsed {
  PagedMemoryByteSource source;
  Mp4BoxParser parser;
  std::atomic<uint8_t> abort{0};
  explicit Parsed(const Bytes& file) { source.write(file.data(), file.size()); }
  bool parse(int64_t expected = -1) { return parser.parse(&source, &abort, expected, -1); }
  std::vector<Mp4SampleRecord> samples() {
    std::vector<Mp4SampleRecord> out;
    Mp4SampleRecord r;
    while (parser.nextSample(&r) && out.size() < 1000) out.push_back(r);
    return out;
  }
};

// A VP6 track (timescale 1000, 40 ms frames) with three samples in two chunks,
// and an MP3 track (timescale 44100) with two samples.
Bytes twoTrackMoov(uint32_t videoChunk0, uint32_t videoChunk1, uint32_t audioChunk) {
  Bytes video = trak(tkhd(), mdhd(1000, 120),
                     cat({stsd({visualEntry("VP6F", 320, 240)}), pairs("stts", {{3, 40}}),
                          stsc({{1, 2, 1}, {2, 1, 1}}), stsz(0, {100, 200, 300}),
                          list32("stco", {videoChunk0, videoChunk1}), list32("stss", {1, 3})}));
  Bytes audio = trak(tkhd(), mdhd(44100, 2304),
                     cat({stsd({audioEntry(".mp3", 44100, 2)}), pairs("stts", {{2, 1152}}),
                          stsc({{1, 2, 1}}), stsz(50, {}), list32("stco", {audioChunk})}));
  return box("moov", cat({mvhd(1000, 120), video, audio}));
}

TEST(Mp4BoxParser, MoovAfterMediaDataWaitsForItsLastByteAndInterleavesByTime) {
  Bytes mdat = box("mdat", Bytes(1000, 0xAB));
  Bytes ftyp = box("ftyp", W().cc("isom").u32(0).d);
  const uint32_t base = uint32_t(ftyp.size() + 8);
  Bytes file = cat({ftyp, mdat, twoTrackMoov(base, base + 300, base + 600)});
  // Arrival in pieces: "not yet" until the movie box is whole, never invalid.
  Parsed p({});
  size_t fed = 0;
  for (size_t step : {10, 500, 600, 70, 100000}) {
    size_t n = std::min(step, file.size() - fed);
    p.source.seek(0, MediaByteSource::kFromEnd, nullptr);
    p.source.write(file.data() + fed, n);
    fed += n;
    bool ok = p.parse(int64_t(file.size()));
    EXPECT_EQ(ok, fed == file.size()) << fed;
    EXPECT_FALSE(p.parser.structureInvalid()) << fed;
  }
  EXPECT_EQ(p.parser.trackCount(), 2u);
  EXPECT_EQ(p.parser.audioCodec(), 8u);
  EXPECT_EQ(p.parser.sampleCount(), 5);
  EXPECT_EQ(p.parser.moovPosition(), int64_t(ftyp.size() + mdat.size() + 8));
  auto s = p.samples();
  ASSERT_EQ(s.size(), 5u);
  struct Want { uint8_t track; uint32_t time; int64_t offset, size; uint8_t sync; } want[] = {
      {0, 0, base, 100, 1},         {1, 0, base + 600, 50, 0},  {0, 40, base + 100, 200, 0},
      {0, 80, base + 300, 300, 1},  {1, 26, base + 650, 50, 0},
  };
  // Equal times: the lower track first; then by time.
  std::sort(std::begin(want), std::end(want), [](const Want& a, const Want& b) {
    return a.time != b.time ? a.time < b.time : a.track < b.track;
  });
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s[i].track, want[i].track) << i;
    EXPECT_EQ(s[i].time, want[i].time) << i;
    EXPECT_EQ(s[i].offset, want[i].offset) << i;
    EXPECT_EQ(s[i].size, want[i].size) << i;
    EXPECT_EQ(s[i].sync, want[i].sync) << i;
  }
  EXPECT_EQ(s[0].type, Mp4SampleRecord::kVp6);
  EXPECT_EQ(s[1].type, Mp4SampleRecord::kMp3);
  // The sync records got their time and offset.
  EXPECT_EQ(p.parser.track(0).syncSamples[1].time, 80);
  EXPECT_EQ(p.parser.track(0).syncSamples[1].offset, base + 300);
}

TEST(Mp4BoxParser, MoovFirstParsesWithoutReadingWhatFollows) {
  Bytes moov = twoTrackMoov(1, 2, 3);
  // A broken box after the movie box is never looked at.
  Bytes file = cat({moov, W().u32(3).cc("junk").d});
  Parsed p(file);
  EXPECT_TRUE(p.parse());
  EXPECT_EQ(p.parser.moovPosition(), 8);
}

TEST(Mp4BoxParser, TopLevelOutcomes) {
  Bytes moov = twoTrackMoov(1, 2, 3);
  Bytes free8 = box("free", {});
  struct Case {
    const char* name;
    Bytes file;
    int64_t expected;
    bool ok, invalid;
  } cases[] = {
      {"no moov, size known and reached", cat({free8, free8}), 16, false, true},
      {"no moov, size unknown", cat({free8, free8}), -1, false, false},
      {"moov extends past the known size", Bytes(moov.begin(), moov.end() - 4), int64_t(moov.size() - 2), false, true},
      {"moov cut, more to come", Bytes(moov.begin(), moov.end() - 4), int64_t(moov.size()), false, false},
      {"64-bit size of 16", cat({W().u32(1).cc("free").u64(16).d, moov}), -1, true, false},
      {"64-bit size below its header", cat({W().u32(1).cc("free").u64(15).d, moov}), -1, false, true},
      {"negative 64-bit size", cat({W().u32(1).cc("free").u64(~0ull).d, moov}), -1, false, true},
      {"box smaller than its header", cat({W().u32(7).cc("free").d, moov}), -1, false, true},
      {"size 0 runs to the end", cat({moov, W().u32(0).cc("mdat").u32(5).d}), -1, true, false},
      {"tkhd before any trak", cat({box("moov", cat({mvhd(1000, 0), tkhd()}))}), -1, false, true},
      {"stts before any trak", box("moov", pairs("stts", {{1, 1}})), -1, false, true},
      {"stsd with 0 entries", box("moov", trak(tkhd(), mdhd(1000, 1), fullBox("stsd", 0, W().u32(0).d))), -1, false, true},
      {"second stts", box("moov", trak(tkhd(), mdhd(1000, 1), cat({pairs("stts", {{1, 1}}), pairs("stts", {{1, 1}})}))), -1, false, true},
      {"avcC version 2", box("moov", trak(tkhd(), mdhd(1000, 1), stsd({visualEntry("avc1", 16, 16, box("avcC", W().u8(2).u8(0).u8(0).u8(0).d))}))), -1, false, true},
      {"negative co64 offset", box("moov", trak(tkhd(), mdhd(1000, 1), fullBox("co64", 0, W().u32(1).u64(~0ull).d))), -1, false, true},
      {"short asset box", box("moov", fullBox("titl", 0, W().u8(0).d)), -1, false, true},
      {"second pdin", cat({fullBox("pdin", 0, W().u32(1).u32(2).d), fullBox("pdin", 0, {}), moov}), -1, false, true},
  };
  for (const Case& c : cases) {
    Parsed p(c.file);
    EXPECT_EQ(p.parse(c.expected), c.ok) << c.name;
    EXPECT_EQ(p.parser.structureInvalid(), c.invalid) << c.name;
    // An invalid file stays refused.
    if (c.invalid) {
      EXPECT_FALSE(p.parser.parse(&p.source, &p.abort, c.expected, -1)) << c.name;
    }
  }
}

TEST(Mp4BoxParser, DeepNestingIsInvalidInsteadOfExhaustingTheStack) {
  Bytes inner = box("free", {});
  for (int i = 0; i < 5000; ++i) inner = box("udta", inner);
  Parsed p(box("moov", inner));
  EXPECT_FALSE(p.parse());
  EXPECT_TRUE(p.parser.structureInvalid());

  Bytes fine = box("free", {});
  for (int i = 0; i < 30; ++i) fine = box(i % 2 ? "udta" : "meta", i % 2 ? fine : cat({Bytes(4, 0), fine}));
  Parsed q(box("moov", fine));
  EXPECT_TRUE(q.parse());
}

TEST(Mp4BoxParser, TableCountsTheBoxCannotHoldAreInvalidBeforeAllocating) {
  for (const char* type : {"stts", "stsc", "stco", "co64", "ctts", "stss"}) {
    Bytes table = fullBox(type, 0, W().u32(1398101).u32(1).u32(1).d);
    Parsed p(box("moov", trak(tkhd(), mdhd(1000, 1), table)));
    EXPECT_FALSE(p.parse()) << type;
    EXPECT_TRUE(p.parser.structureInvalid()) << type;
  }
  Parsed d(box("moov", trak(tkhd(), mdhd(1000, 1), fullBox("stsd", 0, W().u32(149796).u32(0).d))));
  EXPECT_FALSE(d.parse());
  EXPECT_TRUE(d.parser.structureInvalid());
  // stsz cuts its count to what the box holds.
  Parsed z(box("moov", trak(tkhd(), mdhd(1000, 1), fullBox("stsz", 0, W().u32(0).u32(4000000).u32(9).d))));
  EXPECT_TRUE(z.parse());
  EXPECT_EQ(z.parser.track(0).sizes.size(), 1u);
}

TEST(Mp4BoxParser, TrackLimitAndIncompleteTracks) {
  Bytes traks;
  for (int i = 0; i < 65; ++i) traks = cat({traks, box("trak", {})});
  Parsed p(box("moov", traks));
  EXPECT_FALSE(p.parse());
  EXPECT_FALSE(p.parser.structureInvalid());
  EXPECT_FALSE(p.parse());

  // mdhd duration 0, or a sample size of 16 MiB: never played.
  for (int variant = 0; variant < 2; ++variant) {
    Bytes t = trak(tkhd(), mdhd(1000, variant ? 10 : 0),
                   cat({stsd({visualEntry("VP6F", 16, 16)}), pairs("stts", {{1, 1}}), stsc({{1, 1, 1}}),
                        stsz(variant ? 16777216 : 5, {}), list32("stco", {0})}));
    Parsed q(box("moov", cat({mvhd(1000, 1), t})));
    ASSERT_TRUE(q.parse()) << variant;
    EXPECT_FALSE(q.parser.track(0).complete()) << variant;
    EXPECT_TRUE(q.samples().empty());
  }
}

TEST(Mp4BoxParser, AvcConfigurationKeyFramesAndOneEndOfSequence) {
  Bytes entries = stsd({visualEntry("avc1", 640, 480, avcC(77, 31)), visualEntry("avc1", 640, 480, avcC(100, 40))});
  Bytes tables = cat({entries, pairs("stts", {{4, 10}}), pairs("ctts", {{1, 20}, {3, -10}}),
                      stsc({{1, 2, 1}, {2, 2, 2}}), stsz(0, {1, 2, 3, 4}), list32("stco", {100, 200})});
  Bytes second = trak(tkhd(), mdhd(1000, 40), cat({stsd({visualEntry("avc1", 8, 8, avcC())}),
                      pairs("stts", {{1, 10}}), stsc({{1, 1, 1}}), stsz(9, {}), list32("stco", {300})}));
  Parsed p(box("moov", cat({mvhd(1000, 40),
                            trak(tkhd({0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x40000000}), mdhd(1000, 40), tables),
                            second})));
  ASSERT_TRUE(p.parse());
  EXPECT_TRUE(p.parser.hasAvc());
  EXPECT_TRUE(p.parser.track(0).selected);
  EXPECT_FALSE(p.parser.track(1).selected);  // only the first AVC track plays
  EXPECT_EQ(p.parser.track(0).displayWidth, 320);
  EXPECT_EQ(p.parser.track(0).displayHeight, 240);
  EXPECT_EQ(p.parser.track(0).avcProfile, 100);  // the last avcC read
  EXPECT_EQ(p.parser.sampleCount(), 6);
  auto s = p.samples();
  ASSERT_EQ(s.size(), 7u);
  const uint8_t types[] = {6, 5, 5, 6, 5, 5, 7};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(s[i].type, types[i]) << i;
  EXPECT_EQ(s[0].sync, 1);
  EXPECT_EQ(s[1].sync, 1);  // the first AVC sample without stss
  EXPECT_EQ(s[2].sync, 0);
  EXPECT_EQ(s[1].composition, 20);
  EXPECT_EQ(s[2].composition, -10);
  EXPECT_EQ(s[3].time, 20u);
  EXPECT_EQ(s[4].offset, 200);
  EXPECT_EQ(s[6].time, 40u);
  EXPECT_EQ(s[6].size, 0);
}

TEST(Mp4BoxParser, AacConfigurationFromTheElementaryStreamDescriptor) {
  struct Case {
    Bytes config;
    double rate;
    uint32_t channels;
    bool selected;
  } cases[] = {
      {{0x12, 0x10}, 44100, 2, true},                  // LC, index 4, 2 channels
      {{0x16, 0x88}, 0, 1, true},                      // index 13: rate 0
      {{0x17, 0x80, 0x01, 0xF4, 0x08}, 1000, 1, true}, // index 15: explicit 24-bit rate
      {{0x1A, 0x10}, 0, 0, false},                     // object type 3: not played
  };
  for (const Case& c : cases) {
    Bytes t = trak(tkhd(), mdhd(44100, 1024),
                   cat({stsd({audioEntry("mp4a", 0, 0, esds(c.config))}), pairs("stts", {{1, 1024}}),
                        stsc({{1, 1, 1}}), stsz(10, {}), list32("stco", {0})}));
    Parsed p(box("moov", cat({mvhd(1000, 1), t})));
    ASSERT_TRUE(p.parse());
    const Mp4SampleDescription& d = p.parser.track(0).descriptions[0];
    EXPECT_EQ(p.parser.track(0).selected, c.selected) << int(c.config[0]);
    if (!c.selected) continue;
    EXPECT_EQ(d.sampleRate, c.rate);
    EXPECT_EQ(d.channelCount, c.channels);
    EXPECT_EQ(p.parser.audioCodec(), 10u);
    EXPECT_EQ(p.parser.sampleCount(), 2);
    auto s = p.samples();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, Mp4SampleRecord::kAacConfig);
    EXPECT_EQ(s[0].size, int64_t(c.config.size()));
    EXPECT_EQ(s[1].type, Mp4SampleRecord::kAac);
  }
}

TEST(Mp4BoxParser, HugeMatricesAndTimesSaturateInsteadOfWrapping) {
  Bytes t = trak(tkhd({0x7FFFFFFF, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0, 0x40000000}), mdhd(1, 0xFFFFFFFF),
                 cat({stsd({visualEntry("VP6F", 65535, 65535)}), pairs("stts", {{2, 0x7FFFFFFF}}),
                      stsc({{1, 2, 1}}), stsz(1, {}), list32("stco", {0})}));
  Parsed p(box("moov", cat({mvhd(1, 1), t})));
  ASSERT_TRUE(p.parse());
  EXPECT_EQ(p.parser.track(0).displayWidth, INT32_MAX);
  auto s = p.samples();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].time, UINT32_MAX);
}

TEST(Mp4BoxParser, MetadataTagsChaptersAndAbort) {
  Bytes name = box("\xA9nam", box("data", W().u32(1).u32(0).str("Song").d));
  Bytes track = box("trkn", box("data", W().u32(0).u32(0).u16(0).u16(3).u16(9).u16(0).d));
  Bytes covers = box("covr", cat({box("data", W().u32(13).u32(0).u8(0xFF).u8(0xD8).d),
                                  box("data", W().u32(14).u32(0).u8(0x89).d)}));
  Bytes ilst = box("ilst", cat({name, track, covers}));
  Bytes meta = fullBox("meta", 0, cat({box("hdlr", Bytes(20, 0)), ilst}));
  Bytes titl = fullBox("titl", 0, W().u16(0x15C7).str("Title").u8(0).d);
  Bytes chpl = fullBox("chpl", 0, W().u8(2).u64(0).u8(3).str("One").u64(50000).u8(3).str("Two").d);
  Bytes trk = trak(tkhd(), mdhd(1000, 10), chpl);
  Bytes file = box("moov", cat({mvhd(1000, 10), trk, box("udta", cat({meta, titl}))}));
  Parsed p(file);
  ASSERT_TRUE(p.parse());
  ASSERT_EQ(p.parser.tagCount(), 5u);
  EXPECT_EQ(p.parser.tag(0).code, 0xA96E616Du);
  EXPECT_EQ(p.parser.tag(0).text, "Song");
  EXPECT_EQ(p.parser.tag(1).valueCount, 2u);
  EXPECT_EQ(p.parser.tag(1).values[0], 3u);
  EXPECT_EQ(p.parser.tag(2).kind, 13u);
  EXPECT_EQ(p.parser.tag(3).image.size(), 1u);
  EXPECT_EQ(p.parser.tag(4).language, 0x15C7);
  EXPECT_EQ(p.parser.tag(4).text, "Title");
  ASSERT_EQ(p.parser.chapters().size(), 2u);
  EXPECT_EQ(p.parser.chapters()[1].title, "Two");
  EXPECT_EQ(p.parser.chapters()[1].start, 50000);

  p.abort = 1;
  EXPECT_FALSE(p.parse());
  EXPECT_FALSE(p.parser.structureInvalid());
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

using namespace mp4test;

TEST(Mp4BoxParser, ATrackWhoseTablesRunOutEndsOnlyItself) {
  // Track 0 claims four samples in its chunks but its time table covers two.
  Bytes shortTrack = trak(tkhd(), mdhd(1000, 100),
                          cat({stsd({visualEntry("VP6F", 16, 16)}), pairs("stts", {{1, 10}, {1, 10}}),
                               stsc({{1, 4, 1}}), stsz(5, {}), list32("stco", {0})}));
  Bytes audio = trak(tkhd(), mdhd(1000, 100),
                     cat({stsd({audioEntry(".mp3", 44100, 2)}), pairs("stts", {{5, 20}}), stsc({{1, 5, 1}}),
                          stsz(7, {}), list32("stco", {500})}));
  PagedMemoryByteSource source;
  Bytes file = box("moov", cat({mvhd(1000, 100), shortTrack, audio}));
  source.write(file.data(), file.size());
  Mp4BoxParser parser;
  ASSERT_TRUE(parser.parse(&source, nullptr, -1, -1));
  int perTrack[2] = {0, 0};
  Mp4SampleRecord r;
  while (parser.nextSample(&r)) ++perTrack[r.track];
  EXPECT_EQ(perTrack[0], 2);
  EXPECT_EQ(perTrack[1], 5);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

using namespace mp4test;

Bytes readMediaFixture(const std::string& name) {
  std::ifstream in(std::string(TQ_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One row of `ffprobe -show_entries packet=stream_index,pts,dts,size,pos,flags`.
struct PeerPacket {
  uint32_t stream;
  int64_t pts, dts, size, pos;
  bool key;
};

std::vector<PeerPacket> readPeerPackets(const std::string& name) {
  std::ifstream in(std::string(TQ_MEDIA_FIXTURES) + "/" + name);
  std::vector<PeerPacket> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    PeerPacket p{};
    char flags[8] = {};
    if (std::sscanf(line.c_str(), "%u,%" SCNd64 ",%" SCNd64 ",%" SCNd64 ",%" SCNd64 ",%7s", &p.stream, &p.pts,
                    &p.dts, &p.size, &p.pos, flags) != 6) {
      ADD_FAILURE() << line;
      continue;
    }
    p.key = flags[0] == 'K';
    out.push_back(p);
  }
  return out;
}

// ffmpeg's H.264 (B-frames) + AAC file, plain and fragmented two ways: every
// sample the peer lists comes out with its offset, size and key-frame flag,
// and with its decoding and presentation times, which are the peer's plus
// one constant for the whole file (in the plain file the peer starts the
// presentation at 0 by the edit lists; the parser keeps times non-negative
// by delaying every track as much as the one that starts first). One
// constant for all tracks means no skew between video and audio.
TEST(Mp4BoxParser, FfmpegFilesGiveTheSamplesFfprobeLists) {
  struct Case {
    const char* name;
    int64_t delayMs;  // the constant
  } cases[] = {{"av_plain", 80}, {"av_frag", 0}, {"av_frag_empty_moov", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = readMediaFixture(std::string(c.name) + ".mp4");
    const std::vector<PeerPacket> peer = readPeerPackets(std::string(c.name) + ".packets");
    ASSERT_FALSE(file.empty());
    ASSERT_GT(peer.size(), 100u);
    Parsed p(file);
    ASSERT_TRUE(p.parse(int64_t(file.size())));
    ASSERT_EQ(p.parser.trackCount(), 2u);
    std::vector<Mp4SampleRecord> ours[2];
    for (const Mp4SampleRecord& r : p.samples()) {
      if (r.type == Mp4SampleRecord::kAvc || r.type == Mp4SampleRecord::kAac) ours[r.track].push_back(r);
    }
    for (uint32_t track = 0; track < 2; ++track) {
      SCOPED_TRACE(track);
      std::vector<PeerPacket> theirs;
      for (const PeerPacket& q : peer)
        if (q.stream == track) theirs.push_back(q);
      ASSERT_EQ(ours[track].size(), theirs.size());
      const double ticks = p.parser.track(track).timescale / 1000.0;
      size_t wrong = 0;
      for (size_t i = 0; i < theirs.size(); ++i) {
        const Mp4SampleRecord& r = ours[track][i];
        const PeerPacket& q = theirs[i];
        const int64_t dts = int64_t(r.time) - c.delayMs, pts = dts + r.composition;
        const bool ok = r.offset == q.pos && r.size == q.size &&
                        std::llabs(dts - std::llround(q.dts / ticks)) <= 1 &&
                        std::llabs(pts - std::llround(q.pts / ticks)) <= 1 &&
                        (track != 0 || (r.sync == 1) == q.key);
        if (!ok && wrong++ < 3) {
          ADD_FAILURE() << "sample " << i << ": offset " << r.offset << "/" << q.pos << " size " << r.size << "/"
                        << q.size << " dts " << dts << "/" << q.dts / ticks << " pts " << pts << "/"
                        << q.pts / ticks << " sync " << int(r.sync) << "/" << q.key;
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

using namespace mp4test;

Bytes tkhdWithId(uint32_t id) {
  W w;
  w.u32(0).u32(0).u32(id).u32(0).u32(0).zeros(16);
  for (int32_t v : {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}) w.u32(uint32_t(v));
  return fullBox("tkhd", 0, w.u32(0).u32(0).d);
}

// A movie box with one VP6 track (id 1, timescale 1000) whose tables are
// empty, extended by trex (40 ms, description 1).
Bytes emptyMoov(bool extends) {
  Bytes track = trak(tkhdWithId(1), mdhd(1000, 0),
                     cat({stsd({visualEntry("VP6F", 16, 16)}), pairs("stts", {}), stsc({}), stsz(0, {}),
                          list32("stco", {})}));
  Bytes mvex = box("mvex", fullBox("trex", 0, W().u32(1).u32(1).u32(40).u32(0).u32(0x10000).d));
  return box("moov", cat({mvhd(1000, 0), track, extends ? mvex : Bytes{}}));
}

// A fragment of `sizes.size()` samples of track `id`, the data right after
// the fragment box (default-base-is-moof); the first sample is a sync sample.
Bytes fragment(uint32_t id, uint64_t decodeTime, std::initializer_list<uint32_t> sizes, uint32_t claimed = 0) {
  W run;
  run.u32(claimed ? claimed : uint32_t(sizes.size())).u32(0).u32(0);  // count, data offset, first flags
  for (uint32_t s : sizes) run.u32(s);
  Bytes traf = box("traf", cat({fullBox("tfhd", 0, W().u32(id).d), fullBox("tfdt", 1, W().u64(decodeTime).d),
                                fullBox("trun", 0, run.d)}));
  // Flags: tfhd 0x20000 (base is the fragment), trun 0x205 (offset, first flags, sizes).
  traf[8 + 8 + 1] = 0x02;
  const size_t trunAt = traf.size() - (8 + 4 + run.d.size());
  traf[trunAt + 8 + 2] = 0x02, traf[trunAt + 8 + 3] = 0x05;
  Bytes moof = box("moof", cat({fullBox("mfhd", 0, W().u32(1).d), traf}));
  // The data offset: from the fragment's start to the byte after it and an
  // 8-byte media data header.
  const uint32_t offset = uint32_t(moof.size() + 8);
  const size_t at = moof.size() - run.d.size() + 4;
  for (int k = 0; k < 4; ++k) moof[at + size_t(k)] = uint8_t(offset >> (24 - 8 * k));
  uint32_t total = 0;
  for (uint32_t s : sizes) total += s;
  return cat({moof, box("mdat", Bytes(total, 0x11))});
}

TEST(Mp4BoxParser, FragmentsJoinTheSampleWalkOrAreAClearError) {
  const Bytes moov = emptyMoov(true);
  const Bytes first = fragment(1, 0, {10, 20, 30});
  const Bytes second = fragment(1, 200, {40, 50});  // 80 ms after the first fragment's end
  const Bytes file = cat({moov, first, second});
  {
    // While the file arrives: "not yet", also at a box boundary before the end.
    Parsed p({});
    for (size_t fed : {moov.size() + first.size(), file.size() - 3, file.size()}) {
      p.source.seek(0, MediaByteSource::kFromStart, nullptr);
      p.source.write(file.data(), fed);
      EXPECT_EQ(p.parse(int64_t(file.size())), fed == file.size()) << fed;
      EXPECT_FALSE(p.parser.structureInvalid()) << fed;
    }
    auto s = p.samples();
    ASSERT_EQ(s.size(), 5u);
    const int64_t data1 = int64_t(moov.size() + first.size() - 60), data2 = int64_t(file.size() - 90);
    const int64_t offsets[5] = {data1, data1 + 10, data1 + 30, data2, data2 + 40};
    const uint32_t times[5] = {0, 40, 80, 200, 240};  // the gap lengthens the third sample
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(s[i].offset, offsets[i]) << i;
      EXPECT_EQ(s[i].size, int64_t(10 * (i + 1))) << i;
      EXPECT_EQ(s[i].time, times[i]) << i;
      EXPECT_EQ(s[i].sync, i == 0 || i == 3 ? 1 : 0) << i;
    }
    EXPECT_EQ(p.parser.track(0).duration, 280);
  }
  // With the size unknown: "not yet" while a trailing box is not whole, and
  // also at a box boundary, until the random access box closes the file.
  for (const Bytes& partial : {Bytes(file.begin(), file.end() - 3), file}) {
    Parsed p(partial);
    EXPECT_FALSE(p.parse());
    EXPECT_FALSE(p.parser.structureInvalid());
  }
  {
    Parsed p(cat({file, box("mfra", Bytes(8, 0))}));
    EXPECT_TRUE(p.parse());
    EXPECT_EQ(p.samples().size(), 5u);
  }
  const struct {
    const char* what;
    Bytes file;
  } damaged[] = {
      {"fragment of a track nothing extends", cat({moov, fragment(7, 0, {10})})},
      {"run longer than its box", cat({moov, fragment(1, 0, {10, 20}, 1000)})},
      {"empty tables without fragments", emptyMoov(false)},
      {"fragment before the movie box", cat({first, moov})},
  };
  for (const auto& d : damaged) {
    Parsed p(d.file);
    EXPECT_FALSE(p.parse(int64_t(d.file.size()))) << d.what;
    EXPECT_TRUE(p.parser.structureInvalid()) << d.what;
  }
}

// A fragment whose run gives only a count: every sample takes the track
// fragment's default size, the data right after the fragment box.
Bytes defaultRun(uint32_t id, uint32_t count, uint32_t size, size_t dataBytes) {
  // tfhd 0x20010: the base is the fragment, a default size; trun 0x1: a data offset.
  const Bytes traf = box("traf", cat({box("tfhd", W().u32(0x20010).u32(id).u32(size).d),
                                      box("trun", W().u32(0x1).u32(count).u32(0).d)}));
  Bytes moof = box("moof", cat({fullBox("mfhd", 0, W().u32(1).d), traf}));
  const uint32_t offset = uint32_t(moof.size() + 8);
  for (int k = 0; k < 4; ++k) moof[moof.size() - 4 + size_t(k)] = uint8_t(offset >> (24 - 8 * k));
  return cat({moof, box("mdat", Bytes(dataBytes, 0x22))});
}

// A few bytes may declare millions of samples (a run's count with a default
// size, a movie-box chunk of constant-size samples): samples whose bytes
// cannot be in the file are damage, found before the tables are expanded.
TEST(Mp4BoxParser, FragmentSamplesTheFileCannotHoldAreAClearError) {
  const Bytes moov = emptyMoov(true);
  // A movie box with one chunk of 100,000 one-byte samples, extended by trex.
  const Bytes fullMoov = box(
      "moov", cat({mvhd(1000, 0),
                   trak(tkhdWithId(1), mdhd(1000, 4000000),
                        cat({stsd({visualEntry("VP6F", 16, 16)}), pairs("stts", {{100000, 40}}),
                             stsc({{1, 100000, 1}}), stsz(1, {}), list32("stco", {0})})),
                   box("mvex", fullBox("trex", 0, W().u32(1).u32(1).u32(40).u32(0).u32(0).d))}));
  Bytes ownSizes = fragment(1, 0, {10, 20});
  ownSizes[ownSizes.size() - 8 - 30 - 4] = 0x7F;  // the second size becomes 2 GB
  const struct {
    const char* what;
    Bytes file;
  } damaged[] = {
      {"default sizes past the end", cat({moov, defaultRun(1, 1000, 100, 100)})},
      {"sizes of its own past the end", cat({moov, ownSizes})},
      {"more empty samples than bytes", cat({moov, defaultRun(1, 1000000, 0, 0)})},
      {"joined movie-box samples", cat({fullMoov, defaultRun(1, 1, 1, 1)})},
  };
  for (const auto& d : damaged) {
    Parsed p(d.file);
    EXPECT_FALSE(p.parse(int64_t(d.file.size()))) << d.what;
    EXPECT_TRUE(p.parser.structureInvalid()) << d.what;
    // With the size unknown the bytes might still come: "not yet".
    Parsed q(d.file);
    EXPECT_FALSE(q.parse()) << d.what;
    EXPECT_FALSE(q.parser.structureInvalid()) << d.what;
  }
  // Runs whose data ends exactly at the end of the file, and empty samples
  // fewer than its bytes, still play; with the size unknown, also once the
  // data arrives after its fragment.
  for (const auto& [count, size] : {std::pair<uint32_t, uint32_t>{3, 10}, {2, 0}}) {
    const Bytes run = defaultRun(1, count, size, count * size);
    const Bytes file = cat({moov, run});
    Parsed p(file);
    ASSERT_TRUE(p.parse(int64_t(file.size()))) << count;
    const auto s = p.samples();
    ASSERT_EQ(s.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(s[i].offset, int64_t(file.size() - count * size + i * size)) << i;
      EXPECT_EQ(s[i].size, int64_t(size)) << i;
    }
    const Bytes closed = cat({file, box("mfra", Bytes(8, 0))});
    Parsed early(Bytes(closed.begin(), closed.begin() + int64_t(file.size() - count * size - 8)));
    EXPECT_FALSE(early.parse());
    EXPECT_FALSE(early.parser.structureInvalid());
    Parsed whole(closed);
    EXPECT_TRUE(whole.parse()) << count;
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

using namespace mp4test;

Bytes editList(std::initializer_list<std::array<int64_t, 3>> edits) {  // duration, media time, rate
  W w;
  w.u32(uint32_t(edits.size()));
  for (auto e : edits) w.u32(uint32_t(e[0])).u32(uint32_t(int32_t(e[1]))).u32(uint32_t(e[2]));
  return box("edts", fullBox("elst", 0, w.d));
}

// Edit lists place each track on the presentation timeline: empty edits
// delay it, the first edit's media time brings it forward; times stay
// non-negative by delaying every track as much as the earliest one needs;
// edits of another rate are not applied.
TEST(Mp4BoxParser, EditListsPlaceTheTracksOnOneTimeline) {
  struct Case {
    const char* what;
    Bytes videoEdits, audioEdits;
    uint32_t videoStart, audioStart;
  } cases[] = {
      {"none", {}, {}, 0, 0},
      {"video starts 80 ms into its media", editList({{120, 80, 0x10000}}), {}, 0, 80},
      {"audio after 500 ms of nothing", {}, editList({{500, -1, 0x10000}, {52, 0, 0x10000}}), 0, 500},
      {"both forward", editList({{120, 80, 0x10000}}), editList({{52, 1024, 0x10000}}), 0, 57},
      {"another rate", editList({{120, 80, 0x20000}}), {}, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes video = trak(cat({tkhd(), c.videoEdits}), mdhd(1000, 120),
                       cat({stsd({visualEntry("VP6F", 16, 16)}), pairs("stts", {{3, 40}}), stsc({{1, 3, 1}}),
                            stsz(10, {}), list32("stco", {100})}));
    Bytes audio = trak(cat({tkhd(), c.audioEdits}), mdhd(44100, 2304),
                       cat({stsd({audioEntry(".mp3", 44100, 2)}), pairs("stts", {{2, 1152}}), stsc({{1, 2, 1}}),
                            stsz(50, {}), list32("stco", {200})}));
    Parsed p(box("moov", cat({mvhd(1000, 120), video, audio})));
    ASSERT_TRUE(p.parse()) << c.what;
    uint32_t first[2] = {UINT32_MAX, UINT32_MAX}, second[2] = {0, 0};
    for (const Mp4SampleRecord& r : p.samples()) {
      if (first[r.track] == UINT32_MAX) {
        first[r.track] = r.time;
      } else if (second[r.track] == 0) {
        second[r.track] = r.time;
      }
    }
    EXPECT_EQ(first[0], c.videoStart) << c.what;
    EXPECT_EQ(second[0], c.videoStart + 40) << c.what;
    EXPECT_EQ(first[1], c.audioStart) << c.what;
    EXPECT_EQ(second[1], c.audioStart + 26) << c.what;
  }
}

}  // namespace
}  // namespace tq
