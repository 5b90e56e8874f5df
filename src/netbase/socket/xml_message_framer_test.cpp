#include "netbase/socket/xml_message_framer.h"
#include "netbase/socket/xml_message_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

std::vector<std::string> frameInChunks(const std::string& stream, const std::vector<size_t>& cuts,
                                       size_t limit = XmlMessageFramer::kMessageLimit, bool* ok = nullptr) {
  XmlMessageFramer framer(limit);
  std::vector<std::string> out;
  size_t at = 0;
  bool good = true;
  auto take = [&](size_t end) {
    const auto* p = reinterpret_cast<const uint8_t*>(stream.data()) + at;
    good = framer.feed(p, end - at, [&](const uint8_t* m, size_t n) { out.emplace_back(reinterpret_cast<const char*>(m), n); }) && good;
    at = end;
  };
  for (size_t c : cuts) take(c);
  take(stream.size());
  if (ok) *ok = good;
  return out;
}

// Two messages in one chunk, a byte-order mark, an empty message and a
// message cut at every byte give the same messages whatever the chunking.
TEST(XmlMessageFramer, EveryChunkingGivesTheSameMessages) {
  const std::string stream = std::string("a\0b\0", 4) + "\xEF\xBB\xBF<x/>" + std::string("\0\0", 2) +
                             "<m>long message</m>" + std::string("\0", 1) + "tail";
  const std::vector<std::string> whole = frameInChunks(stream, {});
  const std::vector<std::string> expected = {"a", "b", "\xEF\xBB\xBF<x/>", "", "<m>long message</m>"};
  ASSERT_EQ(whole, expected);
  for (size_t cut = 0; cut <= stream.size(); ++cut) EXPECT_EQ(frameInChunks(stream, {cut}), expected) << cut;
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(frameInChunks(stream, everyByte), expected);
}

// An unfinished message past the limit ends the stream; one exactly at it
// is kept and completes.
TEST(XmlMessageFramer, AnUnfinishedMessageBeyondTheLimitStopsTheStream) {
  struct Case {
    std::string stream;
    std::vector<size_t> cuts;
    bool ok;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {std::string("ok\0", 3) + std::string(8, 'x') + std::string("\0", 1), {}, true, {"ok", "xxxxxxxx"}},
      {std::string("ok\0", 3) + std::string(9, 'x'), {}, false, {"ok"}},
      // Ended in the chunk that passes the limit: whole, so delivered.
      {std::string(5, 'x') + std::string(4, 'y') + std::string("\0", 1), {5}, true, {"xxxxxyyyy"}},
      {std::string(8, 'x'), {4, 6}, true, {}},
      {std::string(9, 'x'), {4, 8}, false, {}},
  };
  for (const Case& c : cases) {
    bool ok = true;
    EXPECT_EQ(frameInChunks(c.stream, c.cuts, 8, &ok), c.messages) << c.stream;
    EXPECT_EQ(ok, c.ok) << c.stream;
  }
}

TEST(XmlMessageText, ByteOrderMarksNameUtf16AndTheCodePageSwitchTheRest) {
  const struct {
    std::string bytes;
    bool useCodePage;
    bool decoded;
    std::u16string text;
  } rows[] = {
      {"\xFE\xFF\x4E\x2D", false, true, u"\u4E2D"},
      {"\xFF\xFE\x2D\x4E", false, true, u"\u4E2D"},
      {"\xFF\xFE", false, true, u""},                // the mark alone: an empty text
      {"\xFE\xFF\x4E\x2D\x41", false, true, u"\u4E2D"},  // an odd last byte is dropped
      {"\xFE", false, false, u""},
      {"plain", false, false, u""},
      {"A\xE9", true, true, u"A\u00C8"},  // byte E9 of the system code page (Mac Roman)
  };
  for (const auto& row : rows) {
    std::u16string out = u"stale";
    EXPECT_EQ(xmlMessageUnits(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size(), row.useCodePage,
                              &out),
              row.decoded)
        << row.bytes;
    if (row.decoded) {
      EXPECT_EQ(out, row.text) << row.bytes;
    }
  }
}

}  // namespace
}  // namespace tq
