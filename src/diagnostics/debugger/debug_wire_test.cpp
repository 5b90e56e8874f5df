// The debugger wire: field encodings byte for byte, forgiving reads of
// short payloads, and the reassembly of messages however reads split them.
#include "diagnostics/debugger/debug_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(DebugWire, FieldsAreLittleEndianTextsZeroEndedLocationsPacked) {
  DebugMessageWriter w;
  w.begin(13);
  w.u8(0x11);
  w.u16(0x2233);
  w.u32(0x44556677);
  w.u64(uint64_t(-2));
  w.f64(1.0);
  w.text("ab");
  w.text(nullptr);
  w.location(3, 700, false);
  w.location(3, 700, true);
  const Bytes& m = w.finish();
  const Bytes want = {
      39, 0, 0, 0,  13, 0, 0, 0,                                  // length, type
      0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44,                   // u8 u16 u32
      0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,             // the id -2
      0, 0, 0, 0, 0, 0, 0xf0, 0x3f,                               // 1.0, low word first
      'a', 'b', 0, 0,                                             // "ab", absent
      3, 0, 0xbc, 0x02,                                           // 3 | 700 << 16
      3, 0, 0, 0, 0xbc, 0x02, 0, 0};                              // wide: two words
  EXPECT_EQ(m, want);

  DebugMessageReader r(m.data() + 8, m.size() - 8, false);
  EXPECT_EQ(r.u8(), 0x11);
  EXPECT_EQ(r.u16(), 0x2233);
  EXPECT_EQ(r.u32(), 0x44556677u);
  EXPECT_EQ(r.u64(), uint64_t(-2));
  EXPECT_EQ(r.f64(), 1.0);
  bool present = false;
  EXPECT_EQ(r.text(&present), "ab");
  EXPECT_TRUE(present);
  EXPECT_EQ(r.text(&present), "");
  EXPECT_FALSE(present);
  uint32_t module = 0, line = 0;
  r.location(&module, &line);
  EXPECT_EQ(module, 3u);
  EXPECT_EQ(line, 700u);
  EXPECT_FALSE(r.isShort());
  EXPECT_EQ(r.remaining(), 8u);
  EXPECT_EQ(debugSessionSwitchMessage(5), (Bytes{4, 0, 0, 0, 62, 0, 0, 0, 5, 0, 0, 0}));
}

TEST(DebugWire, FieldsPastThePayloadReadAsZeroAndMarkItShort) {
  const Bytes payload = {7, 0, 0, 0, 9, 0, 'x'};  // a u32, then three bytes of a u32
  DebugMessageReader r(payload.data(), payload.size());
  EXPECT_EQ(r.u32(), 7u);
  EXPECT_FALSE(r.isShort());
  EXPECT_EQ(r.u32(), 0u);  // only three bytes left
  EXPECT_TRUE(r.isShort());
  EXPECT_EQ(r.text(), "");  // everything after reads as 0 too
  EXPECT_EQ(r.u8(), 0);
  // A text without its zero byte is short.
  const Bytes open = {'a', 'b'};
  DebugMessageReader t(open.data(), open.size());
  bool present = true;
  EXPECT_EQ(t.text(&present), "");
  EXPECT_FALSE(present);
  EXPECT_TRUE(t.isShort());
  DebugMessageReader empty(nullptr, 0, true);
  uint32_t module = 9, line = 9;
  empty.location(&module, &line);
  EXPECT_EQ(module, 0u);
  EXPECT_EQ(line, 0u);
  // A text from an empty payload without a buffer (message type 4 with no
  // body).
  DebugMessageReader none(nullptr, 0);
  EXPECT_EQ(none.text(&present), "");
  EXPECT_FALSE(present);
  EXPECT_TRUE(none.isShort());
}

TEST(DebugWire, MessagesComeOutWholeHoweverTheReadsSplitThem) {
  DebugMessageWriter w;
  Bytes stream;
  for (uint32_t type : {23u, 54u, 1u}) {
    w.begin(type);
    for (uint32_t i = 0; i < type; ++i) w.u8(uint8_t(i));
    const Bytes& m = w.finish();
    stream.insert(stream.end(), m.begin(), m.end());
  }
  struct Split {
    const char* what;
    std::vector<size_t> cuts;  // read sizes; the rest in one read
  } splits[] = {{"one read", {}},
                {"every byte", std::vector<size_t>(stream.size(), 1)},
                {"two messages in one read, then a split one", {31 + 62, 3, 5}},
                {"a header cut", {4, 2}}};
  for (const Split& s : splits) {
    DebugStreamAssembler a;
    std::vector<DebugWireMessage> got;
    auto deliver = [&](DebugWireMessage&& m) { got.push_back(std::move(m)); };
    size_t at = 0;
    for (size_t n : s.cuts) {
      ASSERT_TRUE(a.append(stream.data() + at, n, deliver)) << s.what;
      at += n;
    }
    ASSERT_TRUE(a.append(stream.data() + at, stream.size() - at, deliver)) << s.what;
    ASSERT_EQ(got.size(), 3u) << s.what;
    EXPECT_EQ(got[0].type, 23u);
    EXPECT_EQ(got[1].type, 54u);
    EXPECT_EQ(got[2].type, 1u);
    EXPECT_EQ(got[1].payload.size(), 54u);
    EXPECT_EQ(got[1].payload[53], 53);
    EXPECT_EQ(a.buffered(), 0u) << s.what;
  }
}

TEST(DebugWire, AnAnnouncedHugeMessageBreaksTheStreamWithoutBufferingIt) {
  DebugStreamAssembler a;
  size_t delivered = 0;
  auto deliver = [&](DebugWireMessage&&) { ++delivered; };
  // A zero-length message, then one announcing 4 GB.
  const Bytes bytes = {0, 0, 0, 0, 9, 0, 0, 0, 0xf8, 0xff, 0xff, 0xff, 1, 0, 0, 0, 'x'};
  EXPECT_FALSE(a.append(bytes.data(), bytes.size(), deliver));
  EXPECT_EQ(delivered, 1u);
  EXPECT_TRUE(a.broken());
  EXPECT_EQ(a.buffered(), 0u);
  EXPECT_FALSE(a.append(bytes.data(), 8, deliver));  // nothing more is cut
  EXPECT_EQ(delivered, 1u);
  // The largest allowed length waits for its bytes.
  a.reset();
  uint32_t n = debugwire::kMaxPayloadBytes;
  const Bytes edge = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 2, 0, 0, 0};
  EXPECT_TRUE(a.append(edge.data(), edge.size(), deliver));
  EXPECT_FALSE(a.broken());
}

}  // namespace
}  // namespace tq
