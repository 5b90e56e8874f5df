/*
 * Runs TagStream over small byte sequences, built by hand or with TagBody, and checks the values
 * read together with the position and the error flag, since a wrong position would spoil whatever
 * is read next. Tables of cases cover the limits of tag headers, encoded numbers and offset
 * tables. A randomised test compares the two ways of reading bit records, and the last test
 * follows the reference counts of MovieDataBuffer when a stream shares a record.
 */
#include "movie/file/tag_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "movie_writer.h"

namespace tq {
namespace {

using moviewriter::TagBody;

// Builds only the header; the caller adds the body. In the short form the length must be below
// 0x3F, because 0x3F marks the long form and a larger value would spill into the code's bits. Code
// 12 with length 0x3E gives the bytes 3E 03.
std::vector<uint8_t> tagHeader(uint16_t code, uint32_t length, bool longForm) {
  std::vector<uint8_t> out;
  uint16_t word = uint16_t(code << 6 | (longForm ? 0x3F : length));
  out.push_back(uint8_t(word));
  out.push_back(uint8_t(word >> 8));
  if (longForm) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(length >> (8 * i)));
  }
  return out;
}

TEST(TagStream, TagHeaderTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t available;
    int result;
    int32_t length;
    int32_t position;  // after the call
  };
  // Appends body filler, so that the buffer really holds the length the header claims, or
  // deliberately fewer bytes.
  auto with = [](std::vector<uint8_t> h, size_t body) {
    h.resize(h.size() + body, 0xAB);
    return h;
  };
  const Case cases[] = {
      {"short 0x3E", with(tagHeader(12, 0x3E, false), 0x3E), 64, 12, 0x3E, 2},
      {"long form below 63", with(tagHeader(9, 3, true), 3), 9, 9, 3, 6},
      {"one byte available", with(tagHeader(1, 0, false), 0), 1, -1, -1, 0},
      {"body incomplete", with(tagHeader(7, 10, false), 10), 11, -1, -1, 0},
      {"long length incomplete", with(tagHeader(7, 10, true), 10), 5, -1, -1, 0},
      {"long length 0x80000000", with(tagHeader(7, 0x80000000u, true), 4), 10, -2, -1, 6},
      // A long length whose end passes 2^31 - 1 must not wrap into
      // "complete".
      {"end past 2^31", with(tagHeader(7, 0x7FFFFFFEu, true), 4), INT32_MAX, -2, -1, 6},
      {"end past the buffer", with(tagHeader(7, 20, false), 4), 6, -2, -1, 2},
      // The caller counts more bytes than the buffer has: corrupt, not the
      // end tag.
      {"buffer shorter than the count", {0x00}, 40, -2, -1, 0},
      {"long length past a short buffer", {0xFF, 0x01, 0x01}, 40, -2, -1, 2},
  };
  for (const Case& c : cases) {
    TagStream s;
    s.init(c.bytes.data(), 0, int32_t(c.bytes.size()));
    // The -1 must survive each call that does not return a tag, because the length is written only
    // on success. The expected positions differ too: an incomplete tag goes back to 0, while a
    // corrupt one stays where parsing stopped, at 2 after the header word or 6 after the long
    // length.
    int32_t length = -1;
    EXPECT_EQ(s.readTagHeader(c.available, &length), c.result) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    EXPECT_EQ(s.position(), c.position) << c.name;
    EXPECT_EQ(s.hasError(), c.result == -2) << c.name;
  }
}

TEST(TagStream, IncompleteTagKeepsItsCodeAndCompletesLater) {
  std::vector<uint8_t> bytes = tagHeader(69, 4, false);
  for (uint8_t b : {8, 0, 0, 0}) bytes.push_back(b);
  TagStream s;
  s.init(bytes.data(), 0, int32_t(bytes.size()));
  // The tag ends at 2 + 4 = 6 and only 4 bytes count as arrived, so the header word is readable
  // but the tag is not complete.
  EXPECT_EQ(s.readTagHeader(4), -1);
  EXPECT_EQ(s.tagCode(), 69);  // the loader asks whether it is the attributes tag
  EXPECT_EQ(s.position(), 0);
  EXPECT_FALSE(s.hasError());
  int32_t length;
  // The same call succeeds without any reset, since the first one restored the position and set no
  // error.
  EXPECT_EQ(s.readTagHeader(6, &length), 69);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(s.readU32(), 8u);
  EXPECT_EQ(s.tagEnd(), 6);
}

TEST(TagStream, ErrorIsStickyUntilReset) {
  std::vector<uint8_t> bytes = {1, 2, 3, 'a', 0, 0x00, 0x00};
  TagStream s;
  s.init(bytes.data(), 0, int32_t(bytes.size()));
  s.skip(6);
  EXPECT_EQ(s.readU16(), 0);  // one byte left
  EXPECT_TRUE(s.hasError());
  // Back on valid data, so the zeros below come from the sticky flag and not from missing bytes.
  s.setPosition(0);
  uint8_t out[4] = {};
  EXPECT_EQ(s.readU8(), 0);
  EXPECT_EQ(s.readU16(), 0);
  EXPECT_EQ(s.readU32(), 0u);
  EXPECT_EQ(s.readBits(8), 0u);
  EXPECT_EQ(s.readBytes(out, 2), 0);
  EXPECT_EQ(s.readString(), nullptr);
  EXPECT_EQ(s.copyString(), nullptr);
  EXPECT_EQ(s.readTagHeader(7), -2);
  MovieDataBuffer* buffer = MovieDataBuffer::create(bytes.data(), int32_t(bytes.size()));
  s.reset(buffer, 3, -1);
  // The stream took its own reference in reset, so the creator's can go at once.
  buffer->release();
  EXPECT_FALSE(s.hasError());
  EXPECT_STREQ(s.readString(), "a");
  // These are the two real zero bytes at the end; only the clear flag tells them from a failed
  // read.
  EXPECT_EQ(s.readU16(), 0);
  EXPECT_FALSE(s.hasError());
}

TEST(TagStream, BoundsHoldAtBothEndsIn64Bits) {
  std::vector<uint8_t> bytes(16, 0x11);
  TagStream s;
  // A stream wraps exactly the bytes it was given; a negative length wraps
  // none instead of claiming 2^31 - 1 readable bytes.
  s.init(bytes.data(), 0, -1);
  EXPECT_EQ(s.bufferLength(), 0);
  EXPECT_EQ(s.readU8(), 0);
  EXPECT_TRUE(s.hasError());

  struct Op {
    const char* name;
    // Given to init as it is, even when negative or near 2^31: init accepts such a position, and
    // the operation must be what fails.
    int32_t start;
    void (*run)(TagStream&);
  };
  const Op ops[] = {
      {"skip past the end", 10, [](TagStream& t) { t.skip(INT32_MAX); }},
      {"skip before the start", 10, [](TagStream& t) { t.skip(-11); }},
      {"read at a negative position", -2, [](TagStream& t) { t.readU32(); }},
      {"read near 2^31", INT32_MAX - 1, [](TagStream& t) { t.readU32(); }},
      {"bits near 2^31", INT32_MAX - 2, [](TagStream& t) { t.readBits(8); }},
      {"bits at a negative position", -8, [](TagStream& t) { t.readBits(8); }},
      {"bytes at a negative position", -4, [](TagStream& t) { uint8_t b[4]; t.readBytes(b, 4); }},
  };
  for (const Op& op : ops) {
    // Wrapping the bytes anew also clears the flag left by the operation before.
    s.init(bytes.data(), op.start, int32_t(bytes.size()));
    op.run(s);
    EXPECT_TRUE(s.hasError()) << op.name;
  }
  s.init(bytes.data(), 10, 16);
  // 10 + 6 lands exactly on the end, which is a legal position; only a read from there would fail.
  s.skip(6);
  EXPECT_FALSE(s.hasError());
  EXPECT_EQ(s.position(), 16);
  s.skip(-16);
  EXPECT_EQ(s.position(), 0);
  // Copies stop at the tag end.
  MovieDataBuffer* buffer = MovieDataBuffer::create(bytes.data(), 16);
  s.reset(buffer, 2, 5);
  buffer->release();
  uint8_t out[16];
  // The tag ends at 5, so 3 bytes are left from position 2, and a short copy is no error.
  EXPECT_EQ(s.readBytes(out, 16), 3);
  EXPECT_FALSE(s.hasError());
  // The stream is now the record's only holder and is given that same record again. This works
  // because attach adds the new reference before it drops the old one.
  s.reset(s.buffer(), 0, 100);
  EXPECT_EQ(s.tagEnd(), 16);  // clamped to the buffer
}

TEST(TagStream, BitRecordsFromWriterBytes) {
  TagBody body;
  body.rect(-20, 11000, 0, 8000)
      .matrix({{{0x18000, -0x10000}}, {{0x4000, -0x4000}}, -300, 25})
      .matrix({})
      .colorTransform({{{128, 256, 512, 64}}, {{-10, 20, 30, -255}}}, true)
      .colorTransform({{{128, 256, 512, 64}}, std::nullopt}, false)
      .colorTransform({}, true)
      .u8(0x5A);
  const std::vector<uint8_t>& b = body.data();
  TagStream s;
  s.init(b.data(), 0, int32_t(b.size()));
  SRECT r;
  s.readRect(r);
  EXPECT_EQ(r, (SRECT{-20, 11000, 0, 8000}));
  MATRIX m;
  s.readMatrix(m);
  // The record stores the writer's first pair ahead of the second, but the first pair belongs in
  // the first and fourth values of MATRIX and the second pair between them.
  EXPECT_EQ(m, (MATRIX{0x18000, 0x4000, -0x4000, -0x10000, -300, 25, 0}));
  s.readMatrix(m);  // both flags clear: 5 bits of width and the two zeros
  EXPECT_EQ(m, (MATRIX{0x10000, 0, 0, 0x10000, 0, 0, 0}));
  TagColorTransform t;
  s.readColorTransform(t, true);
  EXPECT_EQ(t.flags, 3);
  EXPECT_EQ(t.redMultiplier, 128);
  EXPECT_EQ(t.blueMultiplier, 512);
  EXPECT_EQ(t.alphaMultiplier, 64);
  EXPECT_EQ(t.redOffset, -10);
  EXPECT_EQ(t.alphaOffset, -255);
  s.readColorTransform(t, false);
  EXPECT_EQ(t.flags, 1);
  EXPECT_EQ(t.greenMultiplier, 256);
  // No alpha is stored without withAlpha, so the default of 256 must appear. As t still held 64
  // from the record before, this also shows that the whole output is replaced.
  EXPECT_EQ(t.alphaMultiplier, 256);
  EXPECT_EQ(t.blueOffset, 0);
  s.readColorTransform(t, true);
  EXPECT_EQ(t.flags, 0);
  EXPECT_EQ(t.redMultiplier, 256);
  EXPECT_EQ(t.alphaMultiplier, 256);
  EXPECT_EQ(t.greenOffset, 0);
  // Unused refill bytes were given back: the next byte is the marker.
  EXPECT_EQ(s.readU8(), 0x5A);
  EXPECT_FALSE(s.hasError());
}

TEST(TagStream, BitsColoursAndStrings) {
  std::vector<uint8_t> bytes = {0b10110000, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01};
  TagStream s;
  s.init(bytes.data(), 0, int32_t(bytes.size()));
  // A single set bit is its own sign bit, so as a signed field it reads as -1.
  EXPECT_EQ(s.readSignedBits(1), -1);
  EXPECT_EQ(s.readSignedBits(1), 0);
  EXPECT_EQ(s.readBits(2), 3u);
  // Widths of 0 or less give 0 and use up no bits.
  EXPECT_EQ(s.readBits(0), 0u);
  EXPECT_EQ(s.readSignedBits(-3), 0);
  // setPosition does not touch the bit store, and 28 bits of the first word are still pending;
  // without this call they would form the start of the 32-bit read.
  s.clearBits();
  s.setPosition(4);
  EXPECT_EQ(uint32_t(s.readSignedBits(32)), 0x80000001u);
  // Pending bits form the high part across a refill.
  s.init(bytes.data(), 0, int32_t(bytes.size()));
  s.readBits(4);
  // The 28 pending bits are 0x0FFFFFF and the next word starts with the four bits 1000, which
  // together make 0x0FFFFFF8.
  EXPECT_EQ(s.readBits(32), 0x0FFFFFF8u);

  std::vector<uint8_t> colours = {1, 2, 3, 10, 20, 30, 40, 'h', 'i', 0, 'n', 'o'};
  s.init(colours.data(), 0, int32_t(colours.size()));
  EXPECT_EQ(s.readColor(false), 0xFF010203u);
  EXPECT_EQ(s.readColor(true), 0x280A141Eu);
  EXPECT_STREQ(s.copyString().get(), "hi");
  EXPECT_EQ(s.readString(), nullptr);  // no NUL before the end
  EXPECT_TRUE(s.hasError());
  // Only 'n' and 'o' remain from position 10, so red and green are read and blue is the first to
  // fail. Alpha is not read at all and stays 255.
  s.init(colours.data(), 10, int32_t(colours.size()));
  TagColorChannels ch;
  s.readColorChannels(ch, false);
  EXPECT_EQ(ch.red, 'n');
  EXPECT_EQ(ch.green, 'o');
  EXPECT_EQ(ch.blue, 0);  // short data reads as 0
  EXPECT_EQ(ch.alpha, 255);
  EXPECT_TRUE(s.hasError());
}

TEST(TagStream, RecordsInsideTheirTag) {
  TagBody body;
  body.matrix({{{0x10000, 0x10000}}, std::nullopt, 1000, 1000});
  std::vector<uint8_t> b = body.data();
  MovieDataBuffer* buffer = MovieDataBuffer::create(b.data(), int32_t(b.size()));
  TagStream s;
  // 0x10000 needs 18 bits as a signed field, so the first pair alone takes 1 + 5 + 36 = 42 bits
  // and passes the 2-byte tag, although the buffer holds the whole record.
  s.reset(buffer, 0, 2);  // the tag ends inside the matrix
  MATRIX m;
  s.readMatrixInTag(m);
  EXPECT_TRUE(s.hasError());
  s.reset(buffer, 0, -1);
  s.readMatrixInTag(m);
  EXPECT_FALSE(s.hasError());
  EXPECT_EQ(m.tx, 1000);
  // One byte past the end is rejected before any bits are read.
  s.reset(buffer, int32_t(b.size()) + 1, -1);
  TagColorTransform t;
  s.readColorTransformInTag(t, true);
  EXPECT_TRUE(s.hasError());
  buffer->release();
}

// Records well inside the buffer are read straight from the bytes, those
// near its end through the bit reader: the same bytes give the same values,
// position, error flag and following bits either way (random records, with
// tag ends before, inside and after them).
TEST(TagStream, BitRecordsReadTheSameFarFromAndNearTheEnd) {
  // The fixed seed makes every run see the same records, so a failing round can be repeated.
  std::mt19937 random(7);
  // The longest record, a matrix of 203 bits, takes 26 bytes. With 39 bytes the slow path is
  // taken, yet the record and the reads after it still fit, so the padding never changes the
  // expected values.
  constexpr int32_t kNear = 39;  // under the fast readers' room
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes(kNear);
    for (uint8_t& b : bytes) b = uint8_t(random());
    if (round % 3 == 0) bytes[0] |= 0xC0;  // matrices with both optional parts
    std::vector<uint8_t> padded = bytes;
    padded.resize(kNear + 64, uint8_t(random()));
    const int32_t tagEnd = int32_t(random() % 32);
    const int kind = round % 5;
    struct Read {
      SRECT rect{};
      MATRIX matrix{};
      TagColorTransform cx;
      int32_t position = 0;
      bool error = false;
      uint32_t after[3] = {};
    };
    auto read = [&](const std::vector<uint8_t>& data) {
      MovieDataBuffer* buffer = MovieDataBuffer::create(data.data(), int32_t(data.size()));
      TagStream s;
      s.reset(buffer, 0, tagEnd);
      Read r;
      switch (kind) {
        case 0: s.readRect(r.rect); break;
        case 1: s.readMatrix(r.matrix); break;
        case 2: s.readMatrixInTag(r.matrix); break;
        // Alternating by round gives each kind both settings of alpha, since the kinds repeat
        // every 5 rounds and alpha every 2.
        case 3: s.readColorTransform(r.cx, round % 2 == 0); break;
        default: s.readColorTransformInTag(r.cx, round % 2 == 0); break;
      }
      r.position = s.position();
      r.error = s.hasError();
      // The unread bits of the last byte, then a refill, then a byte.
      r.after[0] = s.readBits(3);
      r.after[1] = s.readBits(13);
      r.after[2] = s.readU8();
      buffer->release();
      return r;
    };
    const Read near = read(bytes), far = read(padded);
    SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind);
    EXPECT_EQ(near.rect, far.rect);
    EXPECT_EQ(near.matrix, far.matrix);
    // The struct holds only 16-bit fields and so has no padding, which makes a byte comparison
    // exact.
    EXPECT_EQ(std::memcmp(&near.cx, &far.cx, sizeof near.cx), 0);
    EXPECT_EQ(near.position, far.position);
    EXPECT_EQ(near.error, far.error);
    EXPECT_EQ(near.after[0], far.after[0]);
    EXPECT_EQ(near.after[1], far.after[1]);
    EXPECT_EQ(near.after[2], far.after[2]);
  }
}

TEST(TagStream, EncodedNumbersAtTheirLimits) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t value;
    bool error;
    int32_t consumed;
  };
  // Each byte adds 7 bits, low group first, so 80 01 is 1 << 7 = 128. Four bytes of FF fill 28
  // bits, and the fifth adds only its low 4, which is why 0F and FF give the same value there.
  const Case cases[] = {
      {{0x05}, 5, false, 1},
      {{0x80, 0x01}, 128, false, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFFu, false, 5},
      // A fifth byte with its continuation bit set ends the number anyway.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0xFFFFFFFFu, false, 5},
      {{0x80}, 0, true, 1},
      {{}, 0, true, 0},
  };
  for (const Case& c : cases) {
    TagStream s;
    s.init(c.bytes.data(), 0, int32_t(c.bytes.size()));
    EXPECT_EQ(s.readEncodedU32(), c.value) << c.bytes.size();
    EXPECT_EQ(s.hasError(), c.error) << c.bytes.size();
    // The position is compared only after success; a number cut short leaves the cursor behind the
    // bytes it did read.
    if (!c.error) {
      EXPECT_EQ(s.position(), c.consumed);
    }
  }
}

TEST(TagStream, SoundInfoKeepsEightEnvelopePoints) {
  TagBody b;
  // The low nibble F announces all four optional parts, and the high nibble A is the sync flags.
  // The last byte is the count of ten envelope points.
  b.u8(0xAF).u32(100).u32(900).u16(3).u8(10);
  for (int i = 0; i < 10; ++i) b.u32(uint32_t(i * 1000)).u16(uint16_t(i)).u16(uint16_t(100 + i));
  b.u8(0x77);  // the next field
  const std::vector<uint8_t>& d = b.data();
  TagStream s;
  s.init(d.data(), 0, int32_t(d.size()));
  SoundInfo info;
  s.readSoundInfo(&info);
  EXPECT_FALSE(s.hasError());
  // The 80 stands for all ten points of 8 bytes, not just the eight that are kept; otherwise the
  // next field would be read from inside the envelope.
  EXPECT_EQ(s.position(), 1 + 4 + 4 + 2 + 1 + 80);
  EXPECT_EQ(info.syncFlags, 0xA);
  EXPECT_EQ(info.inPoint, 100u);
  EXPECT_EQ(info.outPoint, 900u);
  EXPECT_EQ(info.loopCount, 3);
  EXPECT_EQ(info.envelopeCount, 8);
  EXPECT_EQ(info.envelope[7].position, 7000u);
  EXPECT_EQ(info.envelope[7].rightLevel, 107);
  // Skipped without an object: the same bytes.
  TagStream t;
  t.init(d.data(), 0, int32_t(d.size()));
  t.readSoundInfo(nullptr);
  EXPECT_EQ(t.position(), s.position());
  EXPECT_EQ(t.readU8(), 0x77);
  // A record cut short sets the error flag.
  TagStream cut;
  // The fields before the envelope take 12 bytes, so 20 bytes hold one whole point and the second
  // one fails.
  cut.init(d.data(), 0, 20);
  SoundInfo partial;
  cut.readSoundInfo(&partial);
  EXPECT_TRUE(cut.hasError());
}

TEST(TagStream, OffsetTablesInsideTheirTag) {
  // Writes the offsets at the start of the data and pads with zeros to the tag length. With the
  // table at position 0, an offset is valid when it is below that length.
  auto table = [](std::vector<uint32_t> offsets, bool wide, size_t tagLength) {
    TagBody b;
    for (uint32_t o : offsets) wide ? b.u32(o) : b.u16(uint16_t(o));
    std::vector<uint8_t> d = b.data();
    d.resize(tagLength, 0);
    return d;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t count;
    uint32_t flags;
    int32_t tagEnd;  // -1: the data's end
    bool valid;
  };
  // 0x9000 must be read as unsigned, since as a signed 16-bit number it would be negative. 0x100
  // is the first offset past the data. A tag end of 3 cuts through the 4-byte table, and the huge
  // count would wrap to a size of 0 in 32 bits.
  const Case cases[] = {
      {"two narrow", table({4, 10}, false, 0x100), 2, 0, -1, true},
      {"0x9000 in 0x100 bytes", table({4, 0x9000}, false, 0x100), 2, 0, -1, false},
      {"offset at the end", table({4, 0x100}, false, 0x100), 2, 0, -1, false},
      {"wide", table({8, 0xF0}, true, 0x100), 2, 8, -1, true},
      {"wide negative", table({8, 0x80000000u}, true, 0x100), 2, 8, -1, false},
      {"table past the tag", table({4, 10}, false, 0x100), 2, 0, 3, false},
      {"count 0", table({}, false, 4), 0, 0, -1, true},
      {"huge count", table({4}, false, 0x100), 0x80000000u, 0, -1, false},
  };
  for (const Case& c : cases) {
    TagStream s;
    s.init(c.bytes.data(), 0, int32_t(c.bytes.size()));
    // reset is given the record the stream already holds, just to move the tag end.
    if (c.tagEnd >= 0) s.reset(s.buffer(), 0, c.tagEnd);
    EXPECT_EQ(s.checkOffsetTable(c.count, c.flags), c.valid) << c.name;
    EXPECT_EQ(s.hasError(), !c.valid) << c.name;
    EXPECT_EQ(s.position(), 0) << c.name;
  }
  // With no buffer attached even an empty table is refused.
  TagStream none;
  EXPECT_FALSE(none.checkOffsetTable(0, 0));
}

TEST(MovieDataBuffer, SharedRecordsReleaseOwnedBytesOnce) {
  // Static, so that the lambda below can count without a capture.
  static int released;
  released = 0;  // a repeated run starts from nothing
  uint8_t* bytes = new uint8_t[8]();
  MovieDataBuffer* slot = nullptr;
  MovieDataBuffer::wrapOwned(&slot, bytes, 8,
                             [](void*, uint8_t* data, int32_t) {
                               ++released;
                               delete[] data;
                             },
                             nullptr);
  ASSERT_TRUE(slot && slot->owned());
  {
    TagStream reader;
    reader.reset(slot, 0, -1);
    // One share belongs to slot and one to the reader.
    EXPECT_EQ(slot->shares(), 2u);
    MovieDataBuffer::wrap(&slot, nullptr, -1);  // a negative length does nothing
    EXPECT_EQ(reader.buffer(), slot);
    // slot moves on to another record here, which leaves the reader as the last holder of the
    // owned one.
    MovieDataBuffer::wrap(&slot, nullptr, 0);
    EXPECT_EQ(released, 0);  // the reader still holds the owned record
  }
  // The reader's destructor dropped the last reference at the end of the block, and the release
  // function ran exactly once.
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(slot->owned());
  slot->release();
}

}  // namespace
}  // namespace tq
