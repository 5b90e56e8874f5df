// The tags an MP4 file becomes: what a seek restates before its key frame
// (the configurations of ffmpeg's H.264 + AAC file at the key frame's
// time; a text track's current sample), and the data messages' types for
// either script engine.
#include "media/stream/mp4_tag_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media/file/mp4_fixture.h"

namespace tq::stream {
namespace mp4tags {

using Bytes = std::vector<uint8_t>;

struct Tag {
  uint8_t type;
  uint32_t time;
  Bytes payload;
};

struct Source {
  std::FILE* file = std::tmpfile();
  int64_t size = 0;
  std::unique_ptr<Mp4TagSource> tags;
  Source(const Bytes& bytes, bool newerScript) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    size = int64_t(bytes.size());
    tags = std::make_unique<Mp4TagSource>(file, newerScript);
  }
  explicit Source(const char* fixture) {
    std::FILE* in = std::fopen((std::string(TQ_MEDIA_FIXTURES) + "/" + fixture).c_str(), "rb");
    Bytes b;
    for (int c; in && (c = std::fgetc(in)) != EOF;) b.push_back(uint8_t(c));
    if (in) std::fclose(in);
    *this = Source(b, true);
  }
  Source& operator=(Source&& o) {
    std::swap(file, o.file);
    size = o.size;
    tags = std::move(o.tags);
    return *this;
  }
  ~Source() {
    tags.reset();
    if (file) std::fclose(file);
  }
  // Every tag up to `count`, checked for the form of a file's tag.
  std::vector<Tag> read(size_t count = 100000) {
    std::vector<Tag> out;
    Bytes t;
    while (out.size() < count && tags->next(&t, size, false) == Mp4TagSource::Next::kTag) {
      const uint32_t length = uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
      EXPECT_EQ(t.size(), 11 + length + 4);
      const uint32_t back = uint32_t(t[11 + length]) << 24 | uint32_t(t[12 + length]) << 16 |
                            uint32_t(t[13 + length]) << 8 | t[14 + length];
      EXPECT_EQ(back, 11 + length);
      out.push_back({t[0], uint32_t(t[4]) << 16 | uint32_t(t[5]) << 8 | t[6] | uint32_t(t[7]) << 24,
                     Bytes(t.begin() + 11, t.begin() + 11 + length)});
    }
    return out;
  }
};

// The data message's handler name (after the leading 0 of type 15).
std::string handler(const Tag& t) {
  const size_t at = t.type == 15 ? 1 : 0;
  if (t.payload.size() < at + 3 || t.payload[at] != 2) return "";
  const size_t n = size_t(t.payload[at + 1]) << 8 | t.payload[at + 2];
  return std::string(t.payload.begin() + long(at + 3), t.payload.begin() + long(std::min(t.payload.size(), at + 3 + n)));
}

TEST(Mp4TagSourceTest, ASeekRestatesTheConfigurationsAtItsKeyFrame) {
  Source s("av_plain.mp4");
  ASSERT_EQ(s.tags->open(s.size), Mp4TagSource::Open::kReady);
  const std::vector<Tag> all = s.read();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(handler(all[0]), "onMetaData");
  // The configurations come once, ahead of the first picture and sound.
  auto isAvcConfig = [](const Tag& t) { return t.type == 9 && t.payload.size() > 5 && t.payload[0] == 0x17 && t.payload[1] == 0; };
  auto isAacConfig = [](const Tag& t) { return t.type == 8 && t.payload.size() > 2 && t.payload[0] == 0xAF && t.payload[1] == 0; };
  EXPECT_EQ(std::count_if(all.begin(), all.end(), isAvcConfig), 1);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), isAacConfig), 1);
  // One end of sequence, last.
  EXPECT_EQ(all.back().type, 9);
  EXPECT_EQ(all.back().payload, (Bytes{0x17, 2, 0, 0, 0}));

  uint32_t landing = 0;
  ASSERT_TRUE(s.tags->seek(1100, &landing));
  const std::vector<Tag> after = s.read();
  size_t key = 0;
  while (key < after.size() && !(after[key].type == 9 && after[key].payload[0] == 0x17 && after[key].payload[1] == 1))
    ++key;
  ASSERT_GE(key, 2u);
  ASSERT_LT(key, after.size());
  EXPECT_EQ(after[key].time, landing);
  EXPECT_LE(landing, 1100u);
  EXPECT_GT(landing, 800u);
  EXPECT_TRUE(isAvcConfig(after[key - 2]));
  EXPECT_TRUE(isAacConfig(after[key - 1]));
  EXPECT_EQ(after[key - 2].time, landing);
  EXPECT_EQ(after[key - 1].time, landing);
  // Nothing before the landing but sound of its own time; no metadata again.
  for (size_t i = 0; i < key; ++i) EXPECT_EQ(after[i].time, landing) << i;
  for (const Tag& t : after) EXPECT_NE(handler(t), "onMetaData");
  // A time past the last sample is refused and changes nothing.
  EXPECT_FALSE(s.tags->seek(5000, &landing));
  EXPECT_TRUE(s.read().empty());
}

// VP6 pictures (key frames at 0 and 1200 ms), subtitles at 0, 1000 and
// 2000 ms, a data track's sample at 0.
Bytes textFile() {
  using namespace mp4test;
  const Bytes ftyp = box("ftyp", W().cc("isom").u32(0).d);
  Bytes media;
  std::vector<uint32_t> offsets;
  const uint32_t base = uint32_t(ftyp.size() + 8);
  auto add = [&](const Bytes& b) {
    offsets.push_back(base + uint32_t(media.size()));
    media.insert(media.end(), b.begin(), b.end());
  };
  for (int i = 0; i < 4; ++i) add({uint8_t(0x10 + i), 1, 2, 3});
  for (const char* text : {"one", "two", "three"}) add(W().u16(std::strlen(text)).str(text).d);
  const Bytes cue = W().u8(2).u16(5).str("onCue").u8(2).u16(1).str("x").d;
  add(cue);
  const Bytes video = trak(tkhd(), mdhd(1000, 2400),
                           cat({stsd({visualEntry("VP6F", 64, 48)}), pairs("stts", {{4, 600}}), stsc({{1, 1, 1}}),
                                stsz(4, {}), list32("stco", {offsets[0], offsets[1], offsets[2], offsets[3]}),
                                list32("stss", {1, 3})}));
  const Bytes text = trak(tkhd(), mdhd(1000, 3000),
                          cat({stsd({plainEntry("text")}), pairs("stts", {{3, 1000}}), stsc({{1, 1, 1}}),
                               stsz(0, {5, 5, 7}), list32("stco", {offsets[4], offsets[5], offsets[6]})}));
  const Bytes data = trak(tkhd(), mdhd(1000, 1000),
                          cat({stsd({plainEntry("amf0")}), pairs("stts", {{1, 1000}}), stsc({{1, 1, 1}}),
                               stsz(uint32_t(cue.size()), {}), list32("stco", {offsets[7]})}));
  return cat({ftyp, box("mdat", media), box("moov", cat({mvhd(1000, 3000), video, text, data}))});
}

TEST(Mp4TagSourceTest, TextAndDataSamplesAreDataMessagesAndASeekRestatesTheSubtitle) {
  for (const bool newer : {false, true}) {
    Source s(textFile(), newer);
    ASSERT_EQ(s.tags->open(s.size), Mp4TagSource::Open::kReady) << newer;
    const std::vector<Tag> all = s.read();
    std::vector<std::string> seen;
    for (const Tag& t : all) {
      if (t.type == 9) {
        seen.push_back("video " + std::to_string(t.time));
        // VP6 with the frame type, and the adjustment byte of 64 x 48.
        EXPECT_EQ(t.payload[0] & 0x0F, 4);
        EXPECT_EQ(t.payload[1], uint8_t(~(64u << 4 | (48u & 0xF))));
        continue;
      }
      // The script engine decides the subtitles' and metadata's type; the
      // data track's sample keeps its own.
      const bool sample = handler(t) == "onCue";
      EXPECT_EQ(t.type, sample ? 18 : newer ? 15 : 18) << handler(t);
      if (t.type == 15) {
        EXPECT_EQ(t.payload[0], 0);
      }
      seen.push_back(handler(t) + " " + std::to_string(t.time));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"onMetaData 0", "video 0", "onTextData 0", "onCue 0", "video 600",
                                              "onTextData 1000", "video 1200", "video 1800", "onTextData 2000"}))
        << newer;
    uint32_t landing = 0;
    ASSERT_TRUE(s.tags->seek(1500, &landing));
    EXPECT_EQ(landing, 1200u);
    const std::vector<Tag> after = s.read(2);
    ASSERT_EQ(after.size(), 2u);
    // The subtitle shown at the landing, at its time, then the key frame.
    EXPECT_EQ(handler(after[0]), "onTextData");
    EXPECT_EQ(after[0].time, 1200u);
    EXPECT_EQ(after[1].type, 9);
    EXPECT_EQ(after[1].payload[0], 0x14);
  }
}

}  // namespace mp4tags
}  // namespace tq::stream
