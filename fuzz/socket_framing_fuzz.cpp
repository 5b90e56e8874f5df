// The socket message framings on arbitrary bytes in arbitrary chunkings:
// the WebSocket frame reader and the XML socket's zero-byte framing. The
// first two bytes seed the chunk sizes; the rest is the stream.
//
// Rules: a stream cut into chunks gives the same messages (and the same
// stop at the size limit) as the stream in one chunk; a close frame's code
// is its first two payload bytes (1005 when it has fewer); no XML message holds a zero byte and none is
// longer than the limit plus one chunk; a framer that stopped takes
// nothing more; a message's text (the rule both script engines read
// messages by) has no more units than the message has bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "netbase/socket/websocket_protocol.h"
#include "netbase/socket/xml_message_framer.h"
#include "netbase/socket/xml_message_text.h"

using namespace tq;

namespace {

// Chunk lengths from a small generator, 1..64 bytes each.
std::vector<size_t> chunking(uint16_t seed, size_t total) {
  std::vector<size_t> cuts;
  uint32_t x = seed | 1u;
  for (size_t at = 0; at < total;) {
    x = x * 1103515245u + 12345u;
    const size_t n = std::min(total - at, size_t(1 + (x >> 16) % 64));
    cuts.push_back(n);
    at += n;
  }
  return cuts;
}

struct WebSocketRun {
  std::vector<websocket::Message> messages;
  bool tooBig = false;
};

WebSocketRun readWebSocket(const uint8_t* data, const std::vector<size_t>& cuts) {
  WebSocketRun run;
  websocket::FrameReader reader;
  size_t at = 0;
  for (size_t n : cuts) {
    if (reader.feed(data + at, n, run.messages) == websocket::FrameReader::Status::kTooBig) run.tooBig = true;
    at += n;
  }
  return run;
}

struct XmlRun {
  std::vector<std::string> messages;
  bool stopped = false;
};

constexpr size_t kXmlLimit = 256;  // small, so the input can pass it

XmlRun readXml(const uint8_t* data, const std::vector<size_t>& cuts) {
  XmlRun run;
  XmlMessageFramer framer(kXmlLimit);
  size_t at = 0;
  for (size_t n : cuts) {
    if (run.stopped) break;  // the socket is closed at the first refusal
    run.stopped = !framer.feed(data + at, n, [&](const uint8_t* m, size_t len) {
      run.messages.emplace_back(reinterpret_cast<const char*>(m), len);
      // Each message's text by the engines' shared rule: never more units
      // than bytes, UTF-16 only after its mark.
      std::u16string units;
      const bool marked = len >= 2 && ((m[0] == 0xFE && m[1] == 0xFF) || (m[0] == 0xFF && m[1] == 0xFE));
      for (bool codePage : {false, true}) {
        const bool decoded = xmlMessageUnits(m, len, codePage, &units);
        fuzz::check(decoded == (marked || codePage));
        fuzz::check(!decoded || units.size() <= len);
        if (marked) fuzz::check(units.size() == (len - 2) / 2);
      }
    });
    at += n;
  }
  return run;
}

bool sameMessages(const std::vector<websocket::Message>& a, const std::vector<websocket::Message>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].opcode != b[i].opcode || a[i].payload != b[i].payload || a[i].closeCode != b[i].closeCode) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t seed = uint16_t(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  const std::vector<size_t> whole = size ? std::vector<size_t>{size} : std::vector<size_t>{};
  const std::vector<size_t> cuts = chunking(seed, size);

  const WebSocketRun one = readWebSocket(data, whole);
  const WebSocketRun many = readWebSocket(data, cuts);
  fuzz::check(sameMessages(one.messages, many.messages));
  fuzz::check(one.tooBig == many.tooBig);
  for (const websocket::Message& m : one.messages)
    if (m.opcode == websocket::kClose)
      fuzz::check(m.closeCode == (m.payload.size() >= 2 ? (m.payload[0] << 8 | m.payload[1]) : 1005));

  const XmlRun xmlOne = readXml(data, whole);
  const XmlRun xmlMany = readXml(data, cuts);
  for (const XmlRun* run : {&xmlOne, &xmlMany})
    for (const std::string& m : run->messages) {
      fuzz::check(m.find('\0') == std::string::npos);
      fuzz::check(m.size() <= kXmlLimit + size);
    }
  // Without a refusal, both see every message; a refusal may come at a
  // different chunk, but the messages before it agree.
  if (!xmlOne.stopped && !xmlMany.stopped) {
    fuzz::check(xmlOne.messages == xmlMany.messages);
  } else {
    const size_t n = std::min(xmlOne.messages.size(), xmlMany.messages.size());
    for (size_t i = 0; i < n; ++i) fuzz::check(xmlOne.messages[i] == xmlMany.messages[i]);
  }
  return 0;
}
