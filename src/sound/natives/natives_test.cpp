/*
 * Builds small inputs in memory for the ID3 reader, the sound transform, the spectrum, the PCM
 * import and the sound extractor, and compares the results with values worked out by hand. The
 * helpers nest: `text` makes a frame body, `frame` puts a header before it, `tag` joins frames
 * behind a tag header, and `value` looks up one property of the result. One ID3 test reads MP3
 * files from the TQ_SOUND_NATIVES_FIXTURES directory instead. The PCM import keeps a process-wide
 * flag for version 21, so the test that raises it resets it before and after. The vector filter is
 * checked against the scalar loop on repeatable pseudo-random input.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "sound/natives/id3_tag_reader.h"
#include "sound/natives/mixer_spectrum.h"
#include "sound/natives/pcm_import.h"
#include "sound/natives/sound_extractor.h"
#include "sound/natives/sound_transform.h"

namespace tq::sound {
namespace {

using Bytes = std::vector<uint8_t>;

// A literal passed here becomes a std::string first and so ends at its first NUL. Bytes with a NUL
// inside need an explicit length, as the TXXX body below does with its 7.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Most significant byte first: 258 is written as 00 00 01 02.
void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
// Seven bits per byte, high group first, with the top bit of each byte clear: 300 = 2 * 128 + 44
// is written as 00 00 02 2C. Bits above the lowest 28 are dropped.
void putSyncSafe(Bytes& b, uint32_t v) {
  for (int s = 21; s >= 0; s -= 7) b.push_back(uint8_t((v >> s) & 0x7F));
}

// A frame of version 3 (32-bit size) or 4 (7-bit groups).
Bytes frame(int version, const char* id, const Bytes& body, uint16_t flags = 0) {
  // Exactly four characters are taken from `id`; the literal's NUL is not copied.
  Bytes f(id, id + 4);
  // The size counts the body alone, without the ten bytes of frame header.
  if (version == 4)
    putSyncSafe(f, uint32_t(body.size()));
  else
    put32(f, uint32_t(body.size()));
  // High byte first, so 0x0080 sets a bit in the second flag byte and leaves the first one 0.
  f.push_back(uint8_t(flags >> 8));
  f.push_back(uint8_t(flags));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// `flags` is only written into the header and changes nothing in the frames: a caller that sets
// the unsynchronisation bit must pass bytes that already have the extra zeros.
Bytes tag(int version, uint8_t flags, const std::vector<Bytes>& frames, size_t padding = 0) {
  Bytes body;
  for (const Bytes& f : frames) body.insert(body.end(), f.begin(), f.end());
  // The zero padding is part of the size in the header, while the ten header bytes are not. A TIT2
  // frame with the text "x" is 10 + 2 bytes, so the size field says 12 and the whole tag has 22
  // bytes.
  body.resize(body.size() + padding, 0);
  Bytes t = {'I', 'D', '3', uint8_t(version), 0, flags};
  putSyncSafe(t, uint32_t(body.size()));
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

// No terminator is added, so the decoder has to stop at the end of the frame unless the payload
// brings its own NUL.
Bytes text(uint8_t encoding, const Bytes& payload) {
  Bytes b = {encoding};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A file that can't be opened gives an empty vector and no error here, so the caller has to check
// the size.
Bytes readFixture(const char* name) {
  std::ifstream in(std::string(TQ_SOUND_NATIVES_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// "<unset>" keeps a missing property apart from one that is present but empty.
std::string value(const Id3Properties& p, const char* name) {
  const std::string* v = p.find(name);
  return v ? *v : std::string("<unset>");
}

TEST(Id3Header, ValidityAndCompleteness) {
  struct Case {
    const char* what;
    Bytes data;
    int32_t expected;
  };
  Bytes ok = tag(3, 0, {frame(3, "TIT2", text(0, bytesOf("x")))});
  // One byte short of the size in the header: the header is valid but the tag isn't complete,
  // which is result 0 and not -1.
  Bytes cut(ok.begin(), ok.end() - 1);
  Bytes v5 = ok;
  // Byte 3 of the tag is the major version and byte 5 the flags; the variants below each change
  // one of the two.
  v5[3] = 5;
  Bytes flag20 = ok;
  flag20[5] = 0x20;
  Bytes footer = ok;
  footer[5] = 0x10;
  Bytes v22 = ok;
  v22[3] = 2;
  // The expected result is the whole length, header included, for a complete tag, 0 when more
  // bytes are needed, and -1 when the data can't be read as a tag.
  const Case cases[] = {
      {"complete", ok, int32_t(ok.size())},
      {"one byte short", cut, 0},
      {"fewer than 10 bytes", Bytes(ok.begin(), ok.begin() + 9), -1},
      {"no magic", bytesOf("ID4\3\0\0\0\0\0\0"), -1},
      {"major 5", v5, -1},
      {"flag 0x20", flag20, -1},
      {"footer flag is known", footer, int32_t(ok.size())},
      {"2.2 recognised", v22, int32_t(ok.size())},
  };
  for (const Case& c : cases) {
    Id3TagReader r;
    EXPECT_EQ(r.readHeader(c.data.data(), int32_t(c.data.size())), c.expected) << c.what;
  }
  // 2.2: the size is known, no frame is read.
  Id3TagReader r;
  ASSERT_GT(r.readHeader(v22.data(), int32_t(v22.size())), 0);
  char id[5];
  const char* t;
  EXPECT_EQ(r.nextTextFrame(id, &t), 0);
}

TEST(Id3Header, ExtendedHeaderIsSkipped) {
  for (int version : {3, 4}) {
    Bytes ext;
    // Both versions get the same layout: a four-byte size of 6, then the six bytes it counts. A
    // value below 128 has the same bytes in either size encoding.
    if (version == 4) putSyncSafe(ext, 6); else put32(ext, 6);
    // 0xAA is no letter of a frame id, so a reader that took the filler for a frame would not
    // arrive at TIT2.
    ext.resize(ext.size() + 6, 0xAA);
    Bytes f = frame(version, "TIT2", text(0, bytesOf("after")));
    Bytes frames = ext;
    frames.insert(frames.end(), f.begin(), f.end());
    Bytes t = {'I', 'D', '3', uint8_t(version), 0, 0x40};
    putSyncSafe(t, uint32_t(frames.size()));
    t.insert(t.end(), frames.begin(), frames.end());
    Id3TagReader r;
    ASSERT_GT(r.readHeader(t.data(), int32_t(t.size())), 0);
    // Four id characters and the NUL that EXPECT_STREQ relies on.
    char id[5];
    const char* s;
    ASSERT_EQ(r.nextTextFrame(id, &s), 1) << version;
    EXPECT_STREQ(id, "TIT2");
    EXPECT_STREQ(s, "after");
  }
}

TEST(Id3Text, EncodingsDecodeToTheSameString) {
  // "Zoë €" plus U+1F600 as a surrogate pair.
  const std::string want = "Zo\xC3\xAB \xE2\x82\xAC\xF0\x9F\x98\x80";
  struct Case {
    int encoding;
    Bytes in;
  };
  // The euro sign is the single unit 20AC. U+1F600 less 0x10000 is 0xF600, whose upper ten bits
  // give D83D and lower ten DE00. The little-endian row stores each unit's low byte first.
  const Case cases[] = {
      {1, {0xFF, 0xFE, 'Z', 0, 'o', 0, 0xEB, 0, ' ', 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}},
      {1, {0xFE, 0xFF, 0, 'Z', 0, 'o', 0, 0xEB, 0, ' ', 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00}},
      {1, {0, 'Z', 0, 'o', 0, 0xEB, 0, ' ', 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00}},  // no mark: big-endian
      {2, {0, 'Z', 0, 'o', 0, 0xEB, 0, ' ', 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00}},
      {3, bytesOf(want)},
  };
  for (const Case& c : cases) {
    Id3TagReader r;
    // decodeText is given no output size, so the buffer must be large enough beforehand. A
    // two-byte unit needs at most three bytes of UTF-8, which six per input byte plus 2 covers
    // with the NUL.
    std::vector<char> out(c.in.size() * 6 + 2);
    const uint8_t* end = r.decodeText(out.data(), c.in.data(), c.in.data() + c.in.size(), c.encoding);
    EXPECT_EQ(std::string(out.data()), want) << c.encoding;
    // Without a NUL in the input, the returned pointer is the end of the input.
    EXPECT_EQ(end, c.in.data() + c.in.size());
  }
  // ISO-8859-1 bytes are code points.
  Bytes latin = {'Z', 'o', 0xEB, 0, 'x'};
  Id3TagReader r;
  char out[40];
  const uint8_t* end = r.decodeText(out, latin.data(), latin.data() + latin.size(), 0);
  EXPECT_STREQ(out, "Zo\xC3\xAB");
  EXPECT_EQ(end, latin.data() + 4) << "stops after the NUL, where a second string begins";
}

TEST(Id3Text, BrokenSurrogatesAndOddBytes) {
  struct Case {
    const char* what;
    Bytes in;
    std::string want;
  };
  // An unpaired high surrogate takes the next unit with it: D83D 0061 0062 leaves only "b". A lone
  // low surrogate is kept as a three-byte sequence, DC00 becoming ED B0 80, so the output isn't
  // strictly valid UTF-8.
  const Case cases[] = {
      {"high then letter drops both", {0xD8, 0x3D, 0, 'a', 0, 'b'}, "b"},
      {"lone low is encoded", {0xDC, 0x00, 0, 'a'}, "\xED\xB0\x80" "a"},
      {"high at the end is dropped", {0, 'a', 0xD8, 0x3D}, "a"},
      {"odd trailing byte ignored", {0, 'a', 0}, "a"},
      {"NUL unit ends", {0, 'a', 0, 0, 0, 'b'}, "a"},
  };
  for (const Case& c : cases) {
    Id3TagReader r;
    std::vector<char> out(c.in.size() * 6 + 2);
    // Encoding 2 is big-endian without a byte order mark, so the first unit is already text.
    r.decodeText(out.data(), c.in.data(), c.in.data() + c.in.size(), 2);
    EXPECT_EQ(std::string(out.data()), c.want) << c.what;
  }
}

TEST(Id3Properties, FramesMapToPropertiesAndComments) {
  // A COMM body is the encoding byte, three letters of language, a description ended by NUL, then
  // the text. `comm1` is thus 00 "eng" 00 "a".
  Bytes comm1 = text(0, bytesOf("eng"));
  comm1.push_back(0);  // empty description
  comm1.push_back('a');
  Bytes comm2 = text(0, bytesOf("engdesc"));
  comm2.push_back(0);
  comm2.push_back('b');
  // In WXXX the description is UTF-16 and ends with a two-byte NUL, but the address after it is
  // single bytes whatever the encoding byte says. The zero padding at the end must add no
  // property.
  Bytes t = tag(3, 0,
                {frame(3, "TIT2", text(0, bytesOf("Caf\xE9"))), frame(3, "TPE1", text(3, bytesOf("Ann"))),
                 frame(3, "COMM", comm1), frame(3, "APIC", bytesOf("ignored")), frame(3, "COMM", comm2),
                 frame(3, "TXXX", text(0, bytesOf(std::string("key\0val", 7)))), frame(3, "WOAR", bytesOf("http://x/")),
                 frame(3, "WXXX", text(1, Bytes{0xFF, 0xFE, 'd', 0, 0, 0, 'u', 'r', 'l'})),
                 frame(3, "TALB", text(9, bytesOf("bad encoding")))},
                16);
  // The last argument says whether the data is complete. A tag at the start is read without
  // waiting for that.
  Id3Properties p = readId3Properties(2, t.data(), int64_t(t.size()), false);
  // One frame sets two properties, the readable name and its own frame id.
  EXPECT_EQ(value(p, "songName"), "Caf\xC3\xA9");
  EXPECT_EQ(value(p, "TIT2"), "Caf\xC3\xA9");
  EXPECT_EQ(value(p, "artist"), "Ann");
  // With several comments the last one is the plain `comment` value, while the array keeps them
  // all in file order.
  EXPECT_EQ(value(p, "comment"), "b");
  EXPECT_TRUE(p.hasComments);
  EXPECT_EQ(p.comments, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.find("COMM"), nullptr) << "COMM is the array, not a plain property";
  // The description "key" before the NUL is dropped and only the text after it is kept.
  EXPECT_EQ(value(p, "TXXX"), "val");
  EXPECT_EQ(value(p, "WOAR"), "http://x/");
  EXPECT_EQ(value(p, "WXXX"), "url");
  EXPECT_EQ(p.find("album"), nullptr) << "an encoding above 3 skips the frame";
  EXPECT_EQ(p.find("APIC"), nullptr);
  // Codec 10 passes the MP3 test (bit 3 ignored); other codecs read nothing.
  EXPECT_EQ(value(readId3Properties(10, t.data(), int64_t(t.size()), false), "artist"), "Ann");
  EXPECT_TRUE(readId3Properties(3, t.data(), int64_t(t.size()), false).values.empty());
  EXPECT_TRUE(readId3Properties(2, nullptr, 0, true).values.empty()) << "an embedded sound has no tags";
}

TEST(Id3Properties, Version1Block) {
  // The filler has no "ID3" at its start, so the properties can come only from the last 128 bytes.
  Bytes file(300, 0xFF);
  Bytes block(128, 0);
  std::memcpy(block.data(), "TAG", 3);
  // Eight bytes with two spaces and a tab at the end, which must be trimmed to "Title".
  std::memcpy(&block[3], "Title  \t", 8);
  std::memcpy(&block[33], "Artist", 6);
  std::memcpy(&block[63], "Album", 5);
  std::memcpy(&block[93], "1999", 4);
  // Fills bytes 97 to 124, the 28 bytes of comment that are left when a track number is stored.
  std::memset(&block[97], 'c', 28);
  // A zero at byte 125 marks byte 126 as the track number and not as comment text.
  block[125] = 0;
  block[126] = 7;
  // The genre comes back as the decimal number of this byte, even at the top of its range.
  block[127] = 255;
  file.insert(file.end(), block.begin(), block.end());
  Id3Properties p = readId3Properties(2, file.data(), int64_t(file.size()), true);
  EXPECT_EQ(value(p, "songName"), "Title");
  EXPECT_EQ(value(p, "artist"), "Artist");
  EXPECT_EQ(value(p, "album"), "Album");
  EXPECT_EQ(value(p, "year"), "1999");
  EXPECT_EQ(value(p, "comment"), std::string(28, 'c'));
  EXPECT_EQ(value(p, "track"), "7");
  EXPECT_EQ(value(p, "genre"), "255");
  EXPECT_TRUE(readId3Properties(2, file.data(), int64_t(file.size()), false).values.empty())
      << "ID3v1 waits for the whole file";
  // Byte 125 set: a 30-byte comment and no track.
  file[file.size() - 3] = 'x';
  // `size - 3` and `size - 2` are bytes 125 and 126 of the block; the genre in byte 127 stays as
  // it was.
  file[file.size() - 2] = 'y';
  p = readId3Properties(2, file.data(), int64_t(file.size()), true);
  EXPECT_EQ(value(p, "comment"), std::string(28, 'c') + "xy");
  EXPECT_EQ(p.find("track"), nullptr);
}

TEST(Id3Frames, FlagsUnsynchronisationAndCompression) {
  // Version 4 frame-level unsynchronisation: FF 00 reads as FF.
  {
    // The frame size is 5 because it counts the inserted 00 too. Decoding sees 00 'a' FF 'b', and
    // FF as ISO-8859-1 becomes C3 BF.
    Bytes body = {0, 'a', 0xFF, 0x00, 'b'};
    Bytes t = tag(4, 0, {frame(4, "TIT2", body, 0x0002)});
    Id3Properties p = readId3Properties(2, t.data(), int64_t(t.size()), false);
    // The literal is split because a hex escape takes all hex digits that follow, and "b" is one.
    EXPECT_EQ(value(p, "TIT2"), "a\xC3\xBF" "b");
  }
  // Tag-level unsynchronisation in version 3 applies to the frame headers too.
  {
    Bytes body = {0, 0xFF, 0x00, 'z'};
    Bytes t = tag(3, 0x80, {frame(3, "TIT2", body)});
    Id3Properties p = readId3Properties(2, t.data(), int64_t(t.size()), false);
    EXPECT_EQ(value(p, "TIT2"), "\xC3\xBFz");
  }
  // Compressed frames (version 3: 4-byte length in the frame) inflate to the
  // stated length; a length that differs stops the frame list.
  auto compressed = [](const Bytes& plain, uint32_t stated) {
    // `n` goes in as the room available and comes back as the length used. The vector is cut to it
    // before the copy, so no unused bytes end up in the frame.
    uLongf n = compressBound(plain.size());
    Bytes z(n);
    compress(z.data(), &n, plain.data(), plain.size());
    z.resize(n);
    Bytes body;
    // Comes before the zlib data and gives the length after inflating, not the stored length.
    put32(body, stated);
    body.insert(body.end(), z.begin(), z.end());
    return body;
  };
  Bytes plain = text(0, bytesOf("squeezed"));
  // The plain body is 9 bytes, so this tries 9, 10 and 8, and then a huge length that must fail
  // just like a wrong small one.
  for (uint32_t stated : {uint32_t(plain.size()), uint32_t(plain.size() + 1), uint32_t(plain.size() - 1),
                          0x7FFFFFFFu}) {
    Bytes t = tag(3, 0,
                  {frame(3, "TPE1", text(0, bytesOf("before"))), frame(3, "TIT2", compressed(plain, stated), 0x0080),
                   frame(3, "TALB", text(0, bytesOf("after")))});
    Id3Properties p = readId3Properties(2, t.data(), int64_t(t.size()), false);
    // Frames read before the bad one keep their values.
    EXPECT_EQ(value(p, "artist"), "before");
    if (stated == plain.size()) {
      EXPECT_EQ(value(p, "songName"), "squeezed");
      EXPECT_EQ(value(p, "album"), "after");
    } else {
      EXPECT_EQ(p.find("songName"), nullptr) << stated;
      EXPECT_EQ(p.find("album"), nullptr) << "a failed inflate ends the list: " << stated;
    }
  }
  // Unknown flags and encryption skip the frame; the walk goes on.
  {
    // 0x0001 is the unknown flag and 0x0040 marks encryption. The sizes of these frames are still
    // good, so the walk can step over them to TALB, unlike after a failed inflate.
    Bytes t = tag(3, 0,
                  {frame(3, "TIT2", text(0, bytesOf("odd")), 0x0001), frame(3, "TPE1", Bytes{0, 'k', 'e'}, 0x0040),
                   frame(3, "TALB", text(0, bytesOf("kept")))});
    Id3Properties p = readId3Properties(2, t.data(), int64_t(t.size()), false);
    EXPECT_EQ(p.find("songName"), nullptr);
    EXPECT_EQ(p.find("artist"), nullptr);
    EXPECT_EQ(value(p, "album"), "kept");
  }
}

TEST(Id3Frames, LyingSizesEndCleanly) {
  Bytes good = frame(3, "TIT2", text(0, bytesOf("ok")));
  Bytes liar = frame(3, "TPE1", text(0, bytesOf("x")));
  // Byte 4 is the top byte of the size, which turns from 2 into 0x7F000002.
  liar[4] = 0x7F;  // size far beyond the tag
  Bytes t = tag(3, 0, {good, liar});
  Id3Properties p = readId3Properties(2, t.data(), int64_t(t.size()), false);
  EXPECT_EQ(value(p, "songName"), "ok");
  EXPECT_EQ(p.find("artist"), nullptr);
  // Every cut of a tag either is incomplete or reads inside its bytes.
  Bytes full = tag(4, 0x80, {frame(4, "TIT2", Bytes{1, 0xFF, 0xFE, 'a', 0}), frame(4, "COMM", Bytes{0, 'e'})});
  for (size_t n = 0; n <= full.size(); ++n) {
    // A separate vector of just `n` bytes puts a read past the cut outside the allocation, where a
    // memory checker can see it.
    Bytes cut(full.begin(), full.begin() + n);
    Id3TagReader r;
    int32_t size = r.readHeader(cut.data(), int32_t(cut.size()));
    if (size > 0) {
      char id[5];
      const char* s;
      // The loop needs no body: it only has to end, having walked the frames, among them a COMM
      // too short for its language code.
      while (r.nextTextFrame(id, &s) == 1) {
      }
    }
    EXPECT_EQ(size > 0, n == full.size()) << n;
  }
}

// Files written by ffmpeg's muxer; the values are what ffprobe reports.
TEST(Id3Properties, AgreesWithTheMuxersTags) {
  Bytes v23 = readFixture("tagged_v23.mp3");
  // Also stops the test here when the fixture is missing, since that reads as an empty vector.
  ASSERT_GT(v23.size(), 128u);
  Id3Properties p = readId3Properties(2, v23.data(), int64_t(v23.size()), true);
  EXPECT_EQ(value(p, "songName"), "\xC3\x9c" "ber Song");
  EXPECT_EQ(value(p, "artist"), "Test Artist");
  EXPECT_EQ(value(p, "album"), "\xC3\x9cn\xC3\xAF" "code Album");
  EXPECT_EQ(value(p, "track"), "7");
  EXPECT_EQ(value(p, "genre"), "Rock") << "ID3v2 overwrites the v1 genre number";
  EXPECT_EQ(value(p, "TXXX"), "first note");
  EXPECT_EQ(value(p, "TSSE"), "Lavf59.27.100");
  // Starting 400 bytes in skips the ID3v2 header at the front, so the values come from the block
  // at the end, where the genre is still a number.
  Id3Properties v1Only = readId3Properties(2, v23.data() + 400, int64_t(v23.size()) - 400, true);
  EXPECT_EQ(value(v1Only, "genre"), "17");
  EXPECT_EQ(value(v1Only, "comment"), "first note");

  Bytes v24 = readFixture("tagged_v24.mp3");
  p = readId3Properties(2, v24.data(), int64_t(v24.size()), true);
  EXPECT_EQ(value(p, "songName"), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E title");
  EXPECT_EQ(value(p, "artist"), "Four");
}

TEST(Id3Text, TrimTrailingSpaces) {
  // An array and not a pointer to a literal, because the trimming writes into the string.
  char a[] = "abc \t\r\n ";
  trimTrailingSpaces(a);
  EXPECT_STREQ(a, "abc");
  // Nothing but blanks gives an empty string; blanks between other characters stay, as the last
  // case shows.
  char b[] = " \t";
  trimTrailingSpaces(b);
  EXPECT_STREQ(b, "");
  char c[] = "a b";
  trimTrailingSpaces(c);
  EXPECT_STREQ(c, "a b");
}

TEST(SoundTransformValues, PanAndRecords) {
  SoundTransformValues plain = makeSoundTransform();
  EXPECT_EQ(soundTransformToRecord(plain), SoundTransformRecord{});
  EXPECT_EQ(plain.pan(), 0);

  // The expected gains follow sqrt(1 - pan) on the left and sqrt(1 + pan) on the right: a pan of
  // -1 gives sqrt(2) and 0. The volume has no part in them.
  SoundTransformValues half = makeSoundTransform(0.5, -1);
  EXPECT_DOUBLE_EQ(half.leftToLeft, std::sqrt(2.0));
  EXPECT_EQ(half.rightToRight, 0);
  EXPECT_DOUBLE_EQ(half.pan(), -1);

  SoundTransformValues cross = plain;
  cross.leftToRight = 0.1;
  EXPECT_EQ(cross.pan(), 0);

  // A pan of 2 stores NaN; its record holds 0 there, not an undefined cast.
  SoundTransformValues wide = makeSoundTransform(1, 2);
  EXPECT_TRUE(std::isnan(wide.leftToLeft));
  EXPECT_DOUBLE_EQ(wide.rightToRight, std::sqrt(3.0));
  EXPECT_TRUE(std::isnan(wide.pan()));
  SoundTransformRecord r = soundTransformToRecord(wide);
  EXPECT_EQ(r.leftToLeft, 0);
  // sqrt(3) * 100 is 173.2, cut to 173.
  EXPECT_EQ(r.rightToRight, 173);

  struct Case {
    double volume;
    int32_t percent;
  };
  // Percentages are cut toward zero, so 50.5 gives 50 and -1.9 gives -1. Values beyond 32 bits
  // stop at the nearest limit, infinity included, and NaN gives 0.
  const Case cases[] = {{0.505, 50},   {-0.019, -1}, {1e300, INT32_MAX}, {-1e300, INT32_MIN},
                        {std::numeric_limits<double>::infinity(), INT32_MAX}, {std::nan(""), 0}};
  for (const Case& c : cases) {
    SoundTransformValues t = plain;
    t.volume = c.volume;
    EXPECT_EQ(soundTransformToRecord(t).volume, c.percent) << c.volume;
  }
  SoundTransformRecord odd{37, 12, -5, 250, 0};
  SoundTransformValues back = soundTransformFromRecord(odd);
  EXPECT_DOUBLE_EQ(back.volume, 0.37);
  EXPECT_DOUBLE_EQ(back.rightToLeft, -0.05);
  EXPECT_DOUBLE_EQ(back.leftToRight, 2.5);
  // The round trip must return the same integers although 0.37 and 0.12 have no exact double.
  EXPECT_EQ(soundTransformToRecord(back), odd);
}

TEST(SoundMixerModes, NamesByApiLevel) {
  EXPECT_STREQ(playbackModeName(0), "media");
  EXPECT_STREQ(playbackModeName(1), "voice");
  EXPECT_STREQ(playbackModeName(2), "ambient");
  EXPECT_EQ(playbackModeName(3), nullptr);
  // "ambient" is known from level 23 on, while the other two names are accepted even at level 0.
  // Names are matched with their case.
  EXPECT_EQ(playbackModeOfName("ambient", 23), 2);
  EXPECT_EQ(playbackModeOfName("ambient", 22), std::nullopt);
  EXPECT_EQ(playbackModeOfName("MEDIA", 30), std::nullopt);
  EXPECT_EQ(playbackModeOfName("media", 0), 0);
  EXPECT_EQ(playbackModeOfName("voice", 0), 1);
}

TEST(MixerSpectrum, SampleIndicesByStretch) {
  int16_t left[512], right[512];
  for (int i = 0; i < 512; ++i) {
    // Each sample holds its own index, so an output times 32768 tells which sample was picked. The
    // right channel is negated to show up any mix of the two sides.
    left[i] = int16_t(i);
    right[i] = int16_t(-i);
  }
  struct Case {
    int32_t stretch;
    std::vector<int> first;
  };
  // Stretch 0 takes every second sample, 1 and 2 take each one, 3 takes each twice and 5 each four
  // times.
  const Case cases[] = {{0, {0, 2, 4, 6}}, {1, {0, 1, 2, 3}}, {2, {0, 1, 2, 3}}, {3, {0, 0, 1, 1}}, {5, {0, 0, 0, 0, 1}}};
  for (const Case& c : cases) {
    float out[512];
    computeSpectrumValues(left, right, false, c.stretch, out);
    for (size_t j = 0; j < c.first.size(); ++j) {
      EXPECT_FLOAT_EQ(out[j], c.first[j] / 32768.0f) << c.stretch << " " << j;
      EXPECT_FLOAT_EQ(out[256 + j], -c.first[j] / 32768.0f);
    }
  }
  float out[512];
  computeSpectrumValues(left, right, false, 0, out);
  // The last output reads sample 2 * 255 = 510, still inside the 512 captured.
  EXPECT_FLOAT_EQ(out[255], 510 / 32768.0f);
}

TEST(MixerSpectrum, FftOfSilenceAndOfASine) {
  int16_t zero[512] = {};
  float out[512];
  computeSpectrumValues(zero, zero, true, 0, out);
  // Silence must give exactly 0 and not the minus infinity that a bare logarithm of 0 would.
  for (float v : out) EXPECT_EQ(v, 0);
  // A full-scale sine at bin 64 of the 2048-point transform: the real part
  // peaks there; small bins give 0, never a negative logarithm.
  int16_t sine[512];
  // Bin 64 of 2048 has a period of 32 samples, so the 512 frames hold 16 whole periods. A cosine
  // puts the energy in the real part.
  for (int i = 0; i < 512; ++i) sine[i] = int16_t(std::lround(32767 * std::cos(2 * M_PI * 64 * i / 2048.0)));
  // With stretch 1 output j is bin j, which is why the peak is looked for at index 64.
  computeSpectrumValues(sine, zero, true, 1, out);
  float peak = 0;
  int at = -1;
  for (int j = 0; j < 256; ++j) {
    EXPECT_GE(out[j], 0);
    if (out[j] > peak) peak = out[j], at = j;
  }
  EXPECT_EQ(at, 64);
  EXPECT_NEAR(peak, 0.25 * std::log(256.0), 0.01);  // |re| = 512 / 2
  // The right channel was silent, so nothing of the left one may leak into the second half.
  for (int j = 256; j < 512; ++j) EXPECT_EQ(out[j], 0);
}

// This is the byte order that PcmImportArgs has by default; FrameCountsAndDelay relies on it and
// leaves `bigEndian` alone.
Bytes shortsBigEndian(const std::vector<int16_t>& s) {
  Bytes b;
  for (int16_t v : s) {
    b.push_back(uint8_t(uint16_t(v) >> 8));
    b.push_back(uint8_t(v));
  }
  return b;
}

TEST(PcmImport, ChecksInOrder) {
  // The flag that lowers the size limit is shared by the whole process and never goes back by
  // itself, so the order of tests would matter without this.
  resetPcmImportLimitForTesting();
  struct Case {
    const char* what;
    PcmImportArgs args;
    int32_t error;
    bool skip;
  };
  // 100 mono shorts take exactly the 200 bytes available, so any change that needs more input has
  // to fail.
  PcmImportArgs base;
  base.samples = 100;
  base.bytesAvailable = 200;
  // Edits a copy, so each case differs from the fitting arguments only by what its lambda sets.
  auto with = [&](auto f) {
    PcmImportArgs a = base;
    f(a);
    return a;
  };
  // A rate must be above 1, not equal to it, and NaN fails because the check is a negated
  // comparison. The huge case is skipped by the size limit, which comes before the byte check;
  // otherwise its 200 bytes would give 2084.
  const Case cases[] = {
      {"mono shorts fit", base, 0, false},
      {"rate 1", with([](auto& a) { a.sampleRate = 1; }), 2084, false},
      {"rate 96000.5", with([](auto& a) { a.sampleRate = 96000.5; }), 2084, false},
      {"rate NaN", with([](auto& a) { a.sampleRate = std::nan(""); }), 2084, false},
      {"zero samples", with([](auto& a) { a.samples = 0; }), 2084, false},
      {"stereo shorts need 400", with([](auto& a) { a.stereo = true; }), 2084, false},
      // Four bytes per float sample, counted before anything is freed.
      {"floats need 400", with([](auto& a) { a.format = PcmSampleFormat::kFloat; }), 2084, false},
      {"floats that fit", with([](auto& a) { a.format = PcmSampleFormat::kFloat; a.bytesAvailable = 400; }), 0, false},
      {"huge from version 20", with([](auto& a) { a.samples = 0xFFFFFFFF; a.rootVersion = 20; }), 0, true},
  };
  for (const Case& c : cases) {
    PcmImportCheck r = checkPcmImport(c.args);
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.skip, c.skip) << c.what;
  }
  // 80 million samples at 44100 Hz: loaded from version 20 content until
  // version-21 content has called, refused (3767) from version 21.
  PcmImportArgs big = with([](auto& a) { a.samples = 80000000; a.bytesAvailable = 160000000; a.rootVersion = 20; });
  // 80,000,000 frames of 4 bytes make 320,000,000. That is under the first limit, 0x1FFFFFFF =
  // 536,870,911, but over the later one, 317,520,000.
  EXPECT_EQ(checkPcmImport(big).error, 0);
  EXPECT_EQ(checkPcmImport(big).frames, 80000000);
  // The flag is raised before the limit is chosen, so this very call is already held to the lower
  // one.
  big.rootVersion = 21;
  EXPECT_EQ(checkPcmImport(big).error, 3767);
  big.rootVersion = 20;
  // The same arguments that loaded above are now skipped without an error, because the flag
  // outlives the version-21 call.
  EXPECT_TRUE(checkPcmImport(big).skip);
  resetPcmImportLimitForTesting();
}

TEST(PcmImport, FrameCountsAndDelay) {
  struct Case {
    double rate;
    uint32_t samples;
    int64_t frames;
  };
  // Frames are samples * 44100 / rate, rounded down: 9600 samples at 96000 Hz give 4410.
  const Case cases[] = {{44100, 1, 1}, {22050, 1000, 2000}, {96000, 9600, 4410}, {11025, 10, 40}};
  for (const Case& c : cases) {
    PcmImportArgs a;
    a.samples = c.samples;
    a.sampleRate = c.rate;
    a.bytesAvailable = 1u << 20;
    EXPECT_EQ(checkPcmImport(a).frames, c.frames) << c.rate;
  }
  // One sample at 44100 Hz: the history delay makes the frame silent; the
  // output lags the input by the 31 frames of the history.
  std::vector<int16_t> ramp(64);
  for (int i = 0; i < 64; ++i) ramp[i] = int16_t(100 * (i + 1));
  Bytes in = shortsBigEndian(ramp);
  PcmImportArgs a;
  a.samples = 64;
  a.bytesAvailable = in.size();
  // Filled with -1 so that a frame that was never written can't pass for silence.
  std::vector<int16_t> out(2 * 64, -1);
  convertPcmImport(in.data(), a, out.data(), 64);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2 * 30], 0);
  // Output frame f holds input frame f - 31: frame 31 is the first sample, 100, and frame 63 is
  // sample 32, which is 3300.
  EXPECT_EQ(out[2 * 31], 100);
  EXPECT_EQ(out[2 * 31 + 1], 100) << "mono is spread to both sides";
  EXPECT_EQ(out[2 * 63], 3300);
}

TEST(PcmImport, InterpolatedRatesKeepLevelAndStereo) {
  // Constant stereo input at 22050 Hz (stereo float, little-endian): after the
  // filter has filled, the output holds the same levels on each side.
  const uint32_t n = 400;
  Bytes in;
  for (uint32_t i = 0; i < n; ++i) {
    for (float v : {0.5f, -0.25f}) {
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      in.insert(in.end(), b, b + 4);
    }
  }
  PcmImportArgs a;
  a.samples = n;
  a.format = PcmSampleFormat::kFloat;
  a.stereo = true;
  a.sampleRate = 22050;
  // Has to match the memcpy above, which stores the floats in the host's order, little-endian
  // here.
  a.bigEndian = false;
  a.bytesAvailable = in.size();
  PcmImportCheck c = checkPcmImport(a);
  ASSERT_EQ(c.error, 0);
  ASSERT_EQ(c.frames, 800);
  std::vector<int16_t> out(size_t(2 * c.frames));
  convertPcmImport(in.data(), a, out.data(), c.frames);
  // At 22050 Hz the 32-frame history takes about 64 output frames to fill, so the check starts
  // after that, and it stops well before the 400 input frames run out.
  for (int64_t f = 100; f < 700; ++f) {
    // 0.5 * 32767 is 16383.5 and -0.25 * 32767 is -8191.75; the margin of 2 leaves room for
    // rounding in the filter sums.
    EXPECT_NEAR(out[2 * f], 16384, 2) << f;
    EXPECT_NEAR(out[2 * f + 1], -8192, 2) << f;
  }
  // Every table row sums to 1 and the extra row repeats row 0.
  for (double rate : {8000.0, 22050.0, 88200.0}) {
    std::vector<float> t = buildPcmImportTable(rate);
    int phases = pcmImportPhases(rate);
    ASSERT_EQ(t.size(), size_t(phases + 1) * 32);
    for (int r = 0; r < phases; ++r) {
      float sum = 0;
      for (int i = 0; i < 32; ++i) sum += t[size_t(r) * 32 + i];
      EXPECT_NEAR(sum, 1, 1e-5);
    }
    // The extra row is really used: the position within a step is rounded to the nearest row, so
    // one just short of the next input frame gives row `phases`, past the last regular one.
    EXPECT_EQ(0, std::memcmp(&t[0], &t[size_t(phases) * 32], 32 * sizeof(float)));
  }
  // The rate is rounded to a whole number before it is classed, so 44100.2 counts as 44100.
  EXPECT_EQ(pcmImportPhases(44100.2), 1);
  EXPECT_EQ(pcmImportPhases(11025), 4);
  EXPECT_EQ(pcmImportPhases(48000), 64);
}

TEST(PcmImport, LoudInputClamps) {
  Bytes in;
  for (int i = 0; i < 64; ++i) {
    // 4.0 * 32767 is 131068, far outside 16 bits. The left side can only exceed the upper limit
    // and the right only the lower.
    for (float v : {4.0f, -4.0f}) {
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      in.insert(in.end(), b, b + 4);
    }
  }
  PcmImportArgs a;
  a.samples = 64;
  a.format = PcmSampleFormat::kFloat;
  a.stereo = true;
  a.bigEndian = false;
  a.bytesAvailable = in.size();
  // 44101 Hz goes through the table (44100 would copy the samples).
  a.sampleRate = 44101;
  PcmImportCheck c = checkPcmImport(a);
  // 64 * 44100 / 44101 is 63.998, rounded down.
  ASSERT_EQ(c.frames, 63);
  std::vector<int16_t> out(size_t(2 * c.frames));
  convertPcmImport(in.data(), a, out.data(), c.frames);
  // Extremes are collected over all frames because the first outputs still contain the silent
  // history and may not reach the limits.
  int16_t maxL = 0, minR = 0;
  for (int f = 0; f < c.frames; ++f) {
    maxL = std::max(maxL, out[2 * f]);
    minR = std::min(minR, out[2 * f + 1]);
  }
  EXPECT_EQ(maxL, 32767);
  EXPECT_EQ(minR, -32768);
}

// The blocked, eight-frames-at-once filter against the one-frame scalar
// loop: every output bit-identical, over the table's rate classes (1, 4 and
// 64 phases; rates below and above 44100, where windows of eight frames are
// near or far apart), both formats, mono and stereo, both byte orders, on
// random bytes (floats include NaN, infinities, denormals and huge values)
// and with frames asked past the input's end (the silent tail). The float
// sums before rounding are compared too.
TEST(PcmImport, BlockedFilterMatchesTheScalarLoopBitForBit) {
  // A fixed seed makes a failure repeatable. It must not be 0, since shifts and exclusive-ors
  // would then produce nothing but zeros.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // 44099.5 and 44100.4 both round to 44100, so unless a later trial shifts them they take the
  // copying path and the sums below are not compared.
  const double rates[] = {1.5, 7.25, 3000, 8000, 11025, 16000, 22050, 32000, 44099.5, 44100.4, 44101,
                          48000, 64000, 88200, 95999.9, 96000};
  for (double rate : rates) {
    for (int trial = 0; trial < 8; ++trial) {
      PcmImportArgs a;
      // Trials 6 and 7 add up to 142.7 Hz, mostly a fraction, which reaches the branch that keeps
      // its accumulator in doubles; whole rates use integers.
      a.sampleRate = rate + (trial >= 6 ? double(next() % 1000) / 7 : 0.0);
      // A rate above 96000 would be refused with 2084.
      if (a.sampleRate > 96000) a.sampleRate = 96000;
      // The three low bits of `trial` pick format, channels and byte order, so eight trials cover
      // all the combinations.
      a.format = trial % 2 ? PcmSampleFormat::kFloat : PcmSampleFormat::kShort;
      a.stereo = (trial >> 1) % 2;
      a.bigEndian = (trial >> 2) % 2;
      // Low rates get few samples because the output grows so much: at 1.5 Hz one sample makes
      // 29,400 frames, so 40 of them already make 1,176,000.
      a.samples = uint32_t(1 + next() % (rate < 100 ? 40 : 3000));
      const uint64_t bytes = pcmImportInputBytes(a.samples, a.format, a.stereo);
      Bytes in(bytes);
      const bool wild = trial == 3;  // raw random bit patterns as floats
      for (size_t i = 0; i < in.size(); i += a.format == PcmSampleFormat::kFloat ? 4 : 2) {
        if (a.format == PcmSampleFormat::kFloat && !wild) {
          // Values run from -1.2 to 1.2, a little over full scale, so clamping is exercised too.
          float v = float(int64_t(next() % 2400001) - 1200000) / 1000000.0f;
          uint8_t b[4];
          std::memcpy(b, &v, 4);
          for (int k = 0; k < 4; ++k) in[i + size_t(k)] = a.bigEndian ? b[3 - k] : b[k];
        } else {
          const uint64_t v = next();
          for (size_t k = 0; k < (a.format == PcmSampleFormat::kFloat ? 4u : 2u); ++k) in[i + k] = uint8_t(v >> (8 * k));
        }
      }
      a.bytesAvailable = bytes;
      const PcmImportCheck c = checkPcmImport(a);
      ASSERT_EQ(c.error, 0) << a.sampleRate;
      const int64_t frames = c.frames + 37;
      // The two fills differ, so a frame that neither conversion writes still shows up as a
      // mismatch.
      std::vector<int16_t> fast(size_t(2 * frames), 7), slow(size_t(2 * frames), 9);
      convertPcmImport(in.data(), a, fast.data(), frames);
      convertPcmImportScalar(in.data(), a, slow.data(), frames);
      ASSERT_EQ(fast, slow) << "rate " << a.sampleRate << " trial " << trial << " samples " << a.samples;
      // The sums before rounding, bit for bit: rounding to 16 bits would
      // hide most one-ulp differences in the order of the adds.
      if (std::lround(a.sampleRate) == 44100) continue;  // copied, not filtered
      std::vector<float> lanes(size_t(2 * frames), 1), single(size_t(2 * frames), 2);
      // The last argument asks for the vector filter. On a CPU without AVX2 both calls use the
      // scalar one and the comparison shows nothing new.
      pcmImportSumsForTesting(in.data(), a, lanes.data(), frames, true);
      pcmImportSumsForTesting(in.data(), a, single.data(), frames, false);
      // Bits equal, or both NaN: a NaN's payload depends on which operand
      // the compiler put first, and every NaN becomes 0.
      size_t differ = 0;
      for (size_t i = 0; i < lanes.size(); ++i) {
        uint32_t x, y;
        // Comparing bit patterns also tells 0 from -0, which a float comparison would call equal.
        std::memcpy(&x, &lanes[i], 4);
        std::memcpy(&y, &single[i], 4);
        if (x != y && !(std::isnan(lanes[i]) && std::isnan(single[i]))) ++differ;
      }
      ASSERT_EQ(differ, 0u) << "rate " << a.sampleRate << " trial " << trial;
    }
  }
}

// A 22,050 Hz 16-bit mono ramp (codec 3, little-endian): sample k is k.
struct RampSound {
  explicit RampSound(int frames) {
    for (int k = 0; k < frames; ++k) {
      // Low byte first, to match the little-endian codec. Samples are signed 16-bit, so the ramp
      // rises only up to 32767.
      bytes.push_back(uint8_t(k));
      bytes.push_back(uint8_t(k >> 8));
    }
    data.format = soundFormatWord(kCodecPcmLittleEndian, 2, true, false);
    // Points into this object's own `bytes`: the buffer must outlive the use of `data`, and a copy
    // of the struct would still refer to the original's buffer.
    data.data = bytes.data();
    data.dataLength = int32_t(bytes.size());
    data.sampleCount = uint32_t(frames);
    data.dataComplete = true;
  }
  std::vector<uint8_t> bytes;
  SoundData data;
};

TEST(SoundExtractor, LowerRatesRepeatFramesAndCallsContinueOrRestart) {
  RampSound ramp(10000);
  SoundExtractor x;
  std::vector<float> out;
  // `n` counts floats, not frames: a stereo frame adds two.
  auto write = [&](const float* p, int32_t n) { out.insert(out.end(), p, p + n); };
  EXPECT_EQ(x.extract(ramp.data, 4410, 0, write), 4410);
  ASSERT_EQ(out.size(), 8820u) << "4410 stereo frames";
  for (size_t f : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4409)}) {
    // Each 22,050 Hz frame is written twice, so output frame 4409 comes from input frame 2204. The
    // mono value goes to both sides.
    EXPECT_FLOAT_EQ(out[2 * f], float(f / 2) / 32768) << f;
    EXPECT_FLOAT_EQ(out[2 * f + 1], out[2 * f]);
  }
  // The position counts the sound's own frames, half of the 4410 that were written.
  EXPECT_EQ(x.position(), 2205);
  out.clear();
  EXPECT_EQ(x.extract(ramp.data, 4, -1, write), 4);
  EXPECT_FLOAT_EQ(out[0], 2205.0f / 32768) << "a negative start continues";
  out.clear();
  EXPECT_EQ(x.extract(ramp.data, 2, 0, write), 2);
  EXPECT_FLOAT_EQ(out[0], 0) << "start 0 restarts";
  out.clear();
  // The start is in the sound's own frames too, while the length is in output frames: the first
  // value is sample 100, not 50.
  EXPECT_EQ(x.extract(ramp.data, 2, 100, write), 2);
  EXPECT_FLOAT_EQ(out[0], 100.0f / 32768);
  // The end of the data ends the extraction.
  out.clear();
  // Ten input frames are left from 9990 on, which make 20 output frames however large the request.
  EXPECT_EQ(x.extract(ramp.data, 1e12, 9990, write), 20);
  // Nothing to extract: no data, a length of 0, an unknown codec.
  SoundExtractor y;
  SoundData empty;
  EXPECT_EQ(y.extract(empty, 100, 0, write), 0);
  EXPECT_EQ(y.extract(ramp.data, 0, 0, write), 0);
  // A NaN length is treated like 0.
  EXPECT_EQ(y.extract(ramp.data, std::nan(""), 0, write), 0);
  SoundData unknown = ramp.data;
  unknown.format = soundFormatWord(9, 3, true, true);
  EXPECT_EQ(y.extract(unknown, 100, 0, write), 0);
}

TEST(SoundExtractor, EightBitStereoCentresOnZero) {
  std::vector<uint8_t> bytes = {0x80, 0x00, 0xFF, 0x80};
  SoundData s;
  s.format = soundFormatWord(kCodecPcmLittleEndian, 3, false, true);
  s.data = bytes.data();
  s.dataLength = 4;
  s.sampleCount = 2;
  s.dataComplete = true;
  SoundExtractor x;
  std::vector<float> out;
  // Asks for ten frames and gets the two that exist; at this rate no frame is repeated.
  EXPECT_EQ(x.extract(s, 10, 0, [&](const float* p, int32_t n) { out.insert(out.end(), p, p + n); }), 2);
  // Each byte is (b - 128) / 128: 0x00 gives -1 and 0xFF gives 127 / 128. These are exact in a
  // float, so plain equality works.
  EXPECT_EQ(out, (std::vector<float>{0.0f, -1.0f, 127.0f / 128, 0.0f}));
}

}  // namespace
}  // namespace tq::sound
