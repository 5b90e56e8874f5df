/*
 * Pins the protocol functions to exact bytes and texts, and feeds the two incremental readers
 * input cut in different ways. Frames come from encodeFrame, with the first byte patched where a
 * test needs FIN clear or another opcode, and go back through FrameReader. Header sizes worked out
 * by hand and two headers given as raw bytes cover what a round trip alone would not show. The
 * handshake tests build on the accept value that the first test pins.
 */
#include "netbase/socket/websocket_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq::websocket {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// encodeFrame writes its frames with FIN set, so byte 0 is overwritten with `firstByte`: 0x01
// gives a text frame with FIN clear, 0x80 a final continuation. The fixed key keeps a masked
// stream the same on every run.
std::vector<uint8_t> frame(int firstByte, const std::string& payload, bool mask) {
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::vector<uint8_t> f = encodeFrame(firstByte & 0x0F, reinterpret_cast<const uint8_t*>(payload.data()),
                                       payload.size(), mask, key);
  f[0] = uint8_t(firstByte);
  return f;
}

TEST(WebSocketProtocol, TheAcceptValueOfTheProtocolsExample) {
  EXPECT_EQ(acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Sixteen bytes make five groups of three and one left over, so 6 * 4 = 24 characters with
  // padding; the bytes are random, so only the length can be compared.
  uint8_t key[16];
  randomBytes(key, sizeof key);
  EXPECT_EQ(base64(key, sizeof key).size(), 24u);
}

// The length forms at their edges, masked and not; the reader takes each
// back whole.
TEST(WebSocketProtocol, LengthFormsRoundTrip) {
  // Up to 125 the length sits in the second byte; 126 to 65535 use marker 126 and two more bytes,
  // larger ones marker 127 and eight. The headers are thus 2, 2 + 2 = 4 and 2 + 8 = 10 bytes, and
  // the rows sit on both sides of each switch.
  struct Row {
    size_t length;
    size_t header;  // bytes before the payload, unmasked
  } rows[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
  for (const Row& row : rows) {
    for (bool mask : {false, true}) {
      std::vector<uint8_t> payload(row.length);
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
      const uint8_t key[4] = {1, 2, 3, 4};
      const std::vector<uint8_t> f = encodeFrame(kBinary, payload.data(), payload.size(), mask, key);
      // A mask adds its four key bytes: 126 bytes masked make 4 + 4 + 126 = 134.
      EXPECT_EQ(f.size(), row.header + (mask ? 4 : 0) + row.length) << row.length;
      EXPECT_EQ(f[0], 0x82);
      EXPECT_EQ((f[1] & 0x80) != 0, mask);
      FrameReader reader;
      std::vector<Message> out;
      EXPECT_EQ(reader.feed(f.data(), f.size(), out), FrameReader::Status::kOk);
      ASSERT_EQ(out.size(), 1u) << row.length;
      EXPECT_EQ(out[0].opcode, kBinary);
      EXPECT_EQ(out[0].payload, payload);
    }
  }
}

// A stream of messages read at every split point, and a byte at a time,
// gives the same messages as in one piece: headers cut anywhere are kept,
// a ping between fragments is answered on its own and never joins the
// text, and a close without a code reads as 1005.
TEST(WebSocketProtocol, AnyChunkingGivesTheSameMessages) {
  std::vector<uint8_t> stream;
  auto add = [&](const std::vector<uint8_t>& f) { stream.insert(stream.end(), f.begin(), f.end()); };
  add(frame(0x81, "hello", true));
  add(frame(0x01, "frag", true));   // text, FIN clear
  add(frame(0x89, "ping!", true));  // a ping between the fragments
  add(frame(0x00, "men", false));   // continuation
  add(frame(0x80, "ted", true));    // final continuation
  // 300 needs the two-byte length form, so the split loop also cuts inside an extended length.
  add(frame(0x82, std::string(300, 'b'), false));
  add(frame(0x88, "", true));                            // close without a code
  // 03 E9 is 0x3E9 = 1001. The literal is in two pieces because `b` and `e` are hex digits and
  // would join the E9 escape; 5 counts two code bytes and three letters.
  add(frame(0x88, std::string("\x03\xe9" "bye", 5), false));  // 1001 "bye"
  add(frame(0x83, "reserved", false));                   // an opcode nobody handles
  // Flattens messages to opcode:closeCode:payload, so one comparison covers count, order and
  // content; a payload over 20 bytes is shown by its length alone.
  auto describe = [](const std::vector<Message>& messages) {
    std::string s;
    for (const Message& m : messages)
      s += std::to_string(m.opcode) + ":" + std::to_string(m.closeCode) + ":" +
           (m.payload.size() > 20 ? std::to_string(m.payload.size()) : text(m.payload)) + "|";
    return s;
  };
  // The joined text comes after the ping because it is reported when its final fragment ends, and
  // a close keeps its two code bytes in the payload.
  const std::string expected =
      "1:0:hello|9:0:ping!|1:0:fragmented|2:0:300|8:1005:|8:1001:" + std::string("\x03\xe9", 2) + "bye|3:0:reserved|";
  {
    FrameReader reader;
    std::vector<Message> out;
    reader.feed(stream.data(), stream.size(), out);
    EXPECT_EQ(describe(out), expected);
  }
  for (size_t split = 1; split < stream.size(); ++split) {
    FrameReader reader;
    std::vector<Message> out;
    reader.feed(stream.data(), split, out);
    reader.feed(stream.data() + split, stream.size() - split, out);
    ASSERT_EQ(describe(out), expected) << "split at " << split;
  }
  FrameReader reader;
  std::vector<Message> out;
  for (uint8_t b : stream) reader.feed(&b, 1, out);
  EXPECT_EQ(describe(out), expected);
}

// Lengths beyond the message limit stop the reader before any payload is
// kept: one frame of 2^63 bytes, a frame just over, fragments that join
// past it.
TEST(WebSocketProtocol, OversizedFramesAndMessagesStopTheReader) {
  // Headers with no payload behind them, so the verdict must come from the length alone: 0x7F is
  // marker 127 without the mask bit, then eight length bytes, highest first. The second length is
  // 0x01000001 = 16777217, one above the limit of 16777216.
  std::vector<uint8_t> huge = {0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> over = {0x82, 0x7F, 0, 0, 0, 0, 0x01, 0, 0, 1};
  for (const auto& f : {huge, over}) {
    FrameReader reader;
    std::vector<Message> out;
    EXPECT_EQ(reader.feed(f.data(), f.size(), out), FrameReader::Status::kTooBig);
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(out.empty());
  }
  FrameReader reader;
  std::vector<Message> out;
  // Each half is 8388609 bytes and allowed on its own; joined they make 16777218, two over the
  // limit, so only a check on the running total stops them.
  std::vector<uint8_t> half(size_t(kMaxMessage / 2 + 1), 'x');
  const uint8_t key[4] = {};
  std::vector<uint8_t> first = encodeFrame(kText, half.data(), half.size(), false, key);
  first[0] = 0x01;  // FIN clear
  EXPECT_EQ(reader.feed(first.data(), first.size(), out), FrameReader::Status::kOk);
  std::vector<uint8_t> second = encodeFrame(kContinuation, half.data(), half.size(), false, key);
  EXPECT_EQ(reader.feed(second.data(), second.size(), out), FrameReader::Status::kTooBig);
  EXPECT_TRUE(out.empty());
  // The limit itself is allowed.
  FrameReader exact;
  std::vector<uint8_t> most(size_t(kMaxMessage), 'y');
  std::vector<uint8_t> f = encodeFrame(kBinary, most.data(), most.size(), false, key);
  EXPECT_EQ(exact.feed(f.data(), f.size(), out), FrameReader::Status::kOk);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload.size(), size_t(kMaxMessage));
}

TEST(WebSocketProtocol, HandshakeTextsAreCutAtTheirBlankLineAndBounded) {
  const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::vector<uint8_t> withFrame = bytes(request + "\x81\x00");
  HandshakeBuffer buffer;
  // The first call ends inside the request line. The second must take the 27 - 5 = 22 bytes that
  // finish the request and leave what follows for the frames.
  EXPECT_EQ(buffer.take(withFrame.data(), 5), 5u);
  EXPECT_FALSE(buffer.complete());
  EXPECT_EQ(buffer.take(withFrame.data() + 5, withFrame.size() - 5), request.size() - 5);
  EXPECT_TRUE(buffer.complete());
  EXPECT_EQ(buffer.text(), request);
  // A peer that never ends its text.
  HandshakeBuffer endless;
  const std::vector<uint8_t> line(1000, 'a');
  size_t taken = 0;
  // The total stops at 16384: sixteen full calls and 384 bytes of the next. The bound of 40 ends
  // the loop even if no overflow is reported.
  for (int i = 0; i < 40 && !endless.overflowed(); ++i) taken += endless.take(line.data(), line.size());
  EXPECT_TRUE(endless.overflowed());
  EXPECT_FALSE(endless.complete());
  EXPECT_EQ(taken, kMaxHandshake);
}

TEST(WebSocketProtocol, TheClientsRequest) {
  // An empty path becomes `/`, the port text brings its own colon, and an empty protocol list
  // leaves that header line out, as the second call shows.
  EXPECT_EQ(clientRequest("", "example.org", ":8080", "KEY", {"chat", "v2"}),
            "GET / HTTP/1.1\r\nHost: example.org:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: chat, v2\r\n\r\n");
  EXPECT_EQ(clientRequest("/a?b", "h", "", "K", {}),
            "GET /a?b HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: K\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

TEST(WebSocketProtocol, ServerAnswersTheClientAccepts) {
  const std::string accept = acceptFor("dGhlIHNhbXBsZSBub25jZQ==");
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\n";
  const std::string good = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n";
  // In order: a plain acceptance; the same with other letter case and extra spaces; a status other
  // than 101; a Connection value that is a list, refused although it names Upgrade; an accept
  // value of the right length (28) but wrong content; none at all. The last three cover protocols:
  // an offered one is returned, one not offered is refused, and with nothing offered the server's
  // choice is taken.
  struct Row {
    std::string answer;
    std::vector<std::string> offered;
    bool ok;
    std::string chosen;
  } rows[] = {
      {head + good + "\r\n", {}, true, ""},
      {"http/1.1 101 switching protocols\r\nUPGRADE: WebSocket\r\nconnection: upgrade\r\nSec-WebSocket-Accept:   " +
           accept + "\r\n\r\n",
       {},
       true,
       ""},
      {"HTTP/1.1 200 OK\r\n" + good + "\r\n", {}, false, ""},
      {head + "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
       {},
       false,
       ""},
      {head + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + std::string(28, 'A') +
           "\r\n\r\n",
       {},
       false,
       ""},
      {head + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n", {}, false, ""},
      {head + good + "Sec-WebSocket-Protocol: chat\r\n\r\n", {"v2", "chat"}, true, "chat"},
      {head + good + "Sec-WebSocket-Protocol: other\r\n\r\n", {"v2", "chat"}, false, ""},
      {head + good + "Sec-WebSocket-Protocol: any\r\n\r\n", {}, true, "any"},
  };
  for (const Row& row : rows) {
    std::string chosen;
    EXPECT_EQ(checkServerResponse(row.answer, accept, row.offered, chosen), row.ok) << row.answer;
    if (row.ok) {
      EXPECT_EQ(chosen, row.chosen) << row.answer;
    }
  }
}

TEST(WebSocketProtocol, TheServerEndpointAnswersUpgradesOnly) {
  const std::string request =
      "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  EXPECT_EQ(serverResponse(request, ""),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  EXPECT_NE(serverResponse(request, "chat").find("\r\nSec-WebSocket-Protocol: chat\r\n\r\n"), std::string::npos);
  // Three refusals: no upgrade headers, an upgrade without a key, and upgrade headers with a key
  // after a malformed request line.
  EXPECT_EQ(serverResponse("GET / HTTP/1.1\r\nHost: a\r\n\r\n", ""), "");
  EXPECT_EQ(serverResponse("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", ""), "");
  EXPECT_EQ(serverResponse("garbage\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n\r\n", ""),
            "");
}

}  // namespace
}  // namespace tq::websocket
