#include "net/netconnection/command_value.h"

#include <gtest/gtest.h>

#include "net/amf/amf_stream.h"

namespace tq::netconnection {
namespace {

std::vector<uint8_t> encode(const std::vector<CommandValue>& values) {
  amf::AmfStream out;
  for (const CommandValue& v : values) EXPECT_TRUE(writeAmf0(out, v));
  return std::vector<uint8_t>(out.buffer(), out.buffer() + out.position());
}

CommandValue sample() {
  CommandValue o = CommandValue::object();
  o.set("code", CommandValue::of("NetConnection.Connect.Success"));
  o.set("n", CommandValue::of(2.5));
  o.set("b", CommandValue::of(true));
  o.set("u", CommandValue::undefined());
  o.set("z", CommandValue::null());
  CommandValue a;
  a.kind = CommandValue::kArray;
  a.items = {CommandValue::of(1), CommandValue::of("x")};
  o.set("a", a);
  o.set("long", CommandValue::of(std::string(70000, 'q')));
  return o;
}

TEST(CommandValueTest, RoundTripAndCutsAtEveryByte) {
  const std::vector<CommandValue> values = {CommandValue::of("_result"), CommandValue::of(2), sample()};
  const std::vector<uint8_t> bytes = encode(values);
  std::vector<CommandValue> back;
  ASSERT_TRUE(readAmf0Values(bytes.data(), uint32_t(bytes.size()), 64, &back));
  EXPECT_EQ(back, values);
  // Every cut short of the end fails the value it cuts (never reads past).
  for (size_t n = 0; n + 1 < bytes.size(); n += (n < 200 ? 1 : 997)) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
    std::vector<CommandValue> part;
    const bool ok = readAmf0Values(cut.data(), uint32_t(cut.size()), 64, &part);
    EXPECT_LT(part.size(), 3u) << n;
    if (ok) {
      EXPECT_TRUE(n == 0 || n == 10 || n == 19) << n;  // ends between whole values
    }
  }
}

TEST(CommandValueTest, BoundsOnHostileData) {
  // 65 values are read as 64.
  std::vector<CommandValue> many(65, CommandValue::null());
  const std::vector<uint8_t> bytes = encode(many);
  std::vector<CommandValue> back;
  EXPECT_TRUE(readAmf0Values(bytes.data(), uint32_t(bytes.size()), 64, &back));
  EXPECT_EQ(back.size(), 64u);

  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"unknown marker", {0x0E}},
      {"switch to AMF3 with no value", {0x11}},
      {"strict array count beyond the data", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}},
      {"long string length beyond the data", {0x0C, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}},
      {"reference to nothing", {0x07, 0x00, 0x00}},
      {"object without its end", {0x03, 0x00, 0x01, 'a', 0x05}},
  };
  for (const Row& r : rows) {
    std::vector<CommandValue> out;
    EXPECT_FALSE(readAmf0Values(r.bytes.data(), uint32_t(r.bytes.size()), 64, &out)) << r.what;
  }

  // Nesting past 64 levels fails.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 70; ++i) deep.push_back(0x0A), deep.insert(deep.end(), {0, 0, 0, 1});
  deep.push_back(0x05);
  std::vector<CommandValue> out;
  EXPECT_FALSE(readAmf0Values(deep.data(), uint32_t(deep.size()), 64, &out));

  // A reference reads as a copy of the object it names; one to the array
  // still being read (a cycle) is malformed.
  const std::vector<uint8_t> shared = {0x0A, 0, 0, 0, 2, 0x03, 0x00, 0x00, 0x09, 0x07, 0x00, 0x01};
  out.clear();
  ASSERT_TRUE(readAmf0Values(shared.data(), uint32_t(shared.size()), 64, &out));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].items.size(), 2u);
  EXPECT_EQ(out[0].items[1], CommandValue::object());
  const std::vector<uint8_t> cycle = {0x0A, 0, 0, 0, 1, 0x07, 0x00, 0x00};
  out.clear();
  EXPECT_FALSE(readAmf0Values(cycle.data(), uint32_t(cycle.size()), 64, &out));

  // A name the format cannot carry is refused, nothing written short.
  CommandValue o = CommandValue::object();
  o.set(std::string(65536, 'n'), CommandValue::null());
  amf::AmfStream s;
  EXPECT_FALSE(writeAmf0(s, o));
}

// A message's values are bounded by the memory they take, not only by their
// count: the refused rows became tens to hundreds of megabytes before (and
// again in each copy a caller made).
TEST(CommandValueTest, TheMemoryAMessageMakesIsBounded) {
  auto u29 = [](std::vector<uint8_t>& out, uint32_t v) {
    if (v >= 0x4000) out.push_back(uint8_t(0x80 | (v >> 14)));
    if (v >= 0x80) out.push_back(uint8_t(0x80 | ((v >> 7) & 0x7F)));
    out.push_back(uint8_t(v & 0x7F));
  };
  // An AMF3 array of `objects` objects of one class whose one member name is
  // 60,000 bytes long: the traits are sent once, then each object is three
  // bytes (a traits reference and a null), yet carries the name.
  auto sharedLongName = [&](uint32_t objects) {
    std::vector<uint8_t> b = {0x11, 0x09};
    u29(b, objects << 1 | 1);
    b.push_back(0x01);  // no named members
    b.insert(b.end(), {0x0A, 0x13, 0x01});  // inline traits, one sealed member, no class name
    u29(b, 60000u << 1 | 1);
    b.insert(b.end(), 60000, 'n');
    b.push_back(0x01);
    for (uint32_t i = 1; i < objects; ++i) b.insert(b.end(), {0x0A, 0x01, 0x01});
    return b;
  };
  // A strict array of a million nulls: within the 2^20 values a message may
  // hold, a hundred megabytes in memory.
  std::vector<uint8_t> nulls = {0x0A, 0x00, 0x0F, 0x42, 0x40};
  nulls.insert(nulls.end(), 1000000, 0x05);
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool read;
  } rows[] = {
      {"20 objects sharing a long member name", sharedLongName(20), true},
      {"1,000 objects sharing a long member name", sharedLongName(1000), false},
      {"a million nulls", nulls, false},
  };
  for (const Row& r : rows) {
    std::vector<CommandValue> out;
    EXPECT_EQ(readAmf0Values(r.bytes.data(), uint32_t(r.bytes.size()), 64, &out), r.read) << r.what;
    if (r.read) {
      ASSERT_EQ(out.size(), 1u);
      ASSERT_EQ(out[0].items.size(), 20u);
      EXPECT_EQ(out[0].items[19].members.at(0).first, std::string(60000, 'n'));
    }
  }
  // What a server sends in a large answer (20,000 records of five named
  // fields, 100,000 values) still reads.
  CommandValue records;
  records.kind = CommandValue::kArray;
  for (int i = 0; i < 20000; ++i) {
    CommandValue r = CommandValue::object();
    r.set("id", CommandValue::of(i));
    r.set("name", CommandValue::of("customer " + std::to_string(i)));
    r.set("city", CommandValue::of("Springfield"));
    r.set("balance", CommandValue::of(i * 1.5));
    r.set("active", CommandValue::of(i % 2 == 0));
    records.items.push_back(r);
  }
  const std::vector<uint8_t> bytes = encode({CommandValue::of("_result"), CommandValue::of(3), CommandValue::null(), records});
  std::vector<CommandValue> back;
  ASSERT_TRUE(readAmf0Values(bytes.data(), uint32_t(bytes.size()), 64, &back));
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[3], records);
}

}  // namespace
}  // namespace tq::netconnection
