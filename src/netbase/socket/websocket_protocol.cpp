/*
 * Builds and parses the WebSocket handshake and frames as plain byte work, without touching a
 * socket. A client sends clientRequest, gathers the reply in HandshakeBuffer and checks it against
 * acceptFor of its key; a server answers a gathered request with serverResponse. After that
 * FrameReader turns incoming bytes into whole messages, keeping its state between calls so that
 * input may be cut at any byte, and encodeFrame writes outgoing frames.
 */
#include "netbase/socket/websocket_protocol.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>

namespace tq::websocket {

namespace {

// Fixed by the WebSocket protocol: both ends must append exactly this text to the key, or their
// accept values differ.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool equalsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  // The uint8_t casts keep bytes from 0x80 up from reaching tolower as negative numbers, for which
  // it is undefined.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

bool startsIgnoringCase(const std::string& a, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return a.size() >= n && equalsIgnoringCase(a.substr(0, n), prefix);
}

// The value after "Name:" and its spaces, without the line's CR LF.
std::string headerValue(const std::string& line, size_t nameLength) {
  size_t at = nameLength;
  while (at < line.size() && line[at] == ' ') ++at;
  size_t end = line.size();
  while (end > at && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return line.substr(at, end - at);
}

}  // namespace

void randomBytes(uint8_t* out, size_t count) {
  if (RAND_bytes(out, int(count)) == 1) return;
  std::random_device device;
  for (size_t i = 0; i < count; ++i) out[i] = uint8_t(device());
}

std::string base64(const uint8_t* data, size_t count) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 20 bytes give 4 * 7 + 1 = 29, and the resize leaves 28.
  std::string out(4 * ((count + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(count));
  out.resize(size_t(n));
  return out;
}

std::string acceptFor(const std::string& key) {
  const std::string text = key + kGuid;
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64(digest, sizeof digest);
}

std::vector<uint8_t> encodeFrame(int opcode, const uint8_t* payload, size_t count, bool mask, const uint8_t key[4]) {
  std::vector<uint8_t> frame;
  frame.reserve(count + 14);
  frame.push_back(uint8_t(0x80 | opcode));
  const uint8_t maskBit = mask ? 0x80 : 0;
  // The length takes the shortest of three forms: 5 fits in the second byte, 300 becomes 126,
  // 0x01, 0x2C, and 70000 becomes 127 and eight bytes, highest first.
  if (count < 126) {
    frame.push_back(uint8_t(maskBit | count));
  } else if (count <= 0xFFFF) {
    frame.push_back(uint8_t(maskBit | 126));
    frame.push_back(uint8_t(count >> 8));
    frame.push_back(uint8_t(count));
  } else {
    frame.push_back(uint8_t(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(uint8_t(uint64_t(count) >> shift));
  }
  if (!mask) {
    frame.insert(frame.end(), payload, payload + count);
    return frame;
  }
  frame.insert(frame.end(), key, key + 4);
  for (size_t i = 0; i < count; ++i) frame.push_back(uint8_t(payload[i] ^ key[i & 3]));
  return frame;
}

FrameReader::Status FrameReader::feed(const uint8_t* data, size_t count, std::vector<Message>& out) {
  // After a refused length the reader cannot tell where the next frame begins, so failure is final
  // and later input is not looked at.
  if (failed_) return Status::kTooBig;
  size_t at = 0;
  while (at < count) {
    if (!inFrame_) {
      // The header may arrive a byte at a time: it is kept until whole.
      header_.push_back(data[at++]);
      if (header_.size() < 2) continue;
      const uint8_t code = header_[1] & 0x7F;
      const size_t extended = code == 126 ? 2 : code == 127 ? 8 : 0;
      const bool masked = (header_[1] & 0x80) != 0;
      // A masked frame of 300 bytes has code 126, so its header is whole at 2 + 2 + 4 = 8 bytes.
      const size_t needed = 2 + extended + (masked ? 4 : 0);
      if (header_.size() < needed) continue;
      uint64_t length = code;
      if (extended) {
        length = 0;
        for (size_t i = 0; i < extended; ++i) length = (length << 8) | header_[2 + i];
      }
      fin_ = (header_[0] & 0x80) != 0;
      opcode_ = header_[0] & 0x0F;
      masked_ = masked;
      if (masked) std::memcpy(key_, &header_[2 + extended], 4);
      header_.clear();
      // Control frames may come between fragments and never join them, so only data frames are
      // measured against the open message. Testing length alone first keeps a huge claimed size
      // from wrapping the sum.
      const bool control = opcode_ >= 8;
      // Limits before any byte of the payload is kept: the frame, and the
      // message it joins.
      if (length > kMaxMessage || (!control && fragmented_ && fragments_.size() + length > kMaxMessage)) {
        failed_ = true;
        return Status::kTooBig;
      }
      inFrame_ = true;
      remaining_ = length;
      offset_ = 0;
      payload_.clear();
      payload_.reserve(size_t(length));
      // No payload byte will follow to finish an empty frame, so it is finished here.
      if (remaining_ == 0) finishFrame(out);
      continue;
    }
    // Takes only what this frame still lacks; the rest begins the next header. offset_ runs on
    // across calls, so if a read ended after 5 payload bytes, the next one uses key_[5 & 3], which
    // is key_[1].
    const size_t take = size_t(std::min<uint64_t>(remaining_, count - at));
    for (size_t i = 0; i < take; ++i, ++offset_)
      payload_.push_back(masked_ ? uint8_t(data[at + i] ^ key_[offset_ & 3]) : data[at + i]);
    at += take;
    remaining_ -= take;
    if (remaining_ == 0) finishFrame(out);
  }
  return Status::kOk;
}

// fin_ and opcode_ describe the frame just read, fragmented_ and fragmentOpcode_ the message still
// open, so a control frame amid fragments leaves that message untouched.
void FrameReader::finishFrame(std::vector<Message>& out) {
  inFrame_ = false;
  if (opcode_ >= 8) {
    // A control frame stands alone, also between a message's fragments.
    Message m;
    m.opcode = opcode_;
    m.payload = std::move(payload_);
    // The first two payload bytes are the code, high byte first: 0x03 0xE8 gives 1000. They stay
    // in the payload too.
    if (opcode_ == kClose)
      m.closeCode = m.payload.size() >= 2 ? (int(m.payload[0]) << 8) | m.payload[1] : kNoStatusCode;
    out.push_back(std::move(m));
    payload_.clear();
    return;
  }
  if (fragmented_) {
    // Whatever its opcode, a data frame continues the open message.
    fragments_.insert(fragments_.end(), payload_.begin(), payload_.end());
    payload_.clear();
    if (!fin_) return;
    fragmented_ = false;
    Message m;
    m.opcode = fragmentOpcode_;
    m.payload = std::move(fragments_);
    fragments_.clear();
    out.push_back(std::move(m));
    return;
  }
  if (!fin_) {
    fragmented_ = true;
    // The finished message is reported under its first frame's opcode; those of later fragments
    // are not used.
    fragmentOpcode_ = opcode_;
    fragments_ = std::move(payload_);
    payload_.clear();
    return;
  }
  Message m;
  m.opcode = opcode_;
  m.payload = std::move(payload_);
  payload_.clear();
  out.push_back(std::move(m));
}

// Returns how many bytes it used: any after the blank line stay with the caller, as they belong to
// what follows the handshake. The ending is tested before the limit, so a handshake that ends
// exactly at kMaxHandshake is complete.
size_t HandshakeBuffer::take(const uint8_t* data, size_t count) {
  size_t taken = 0;
  while (taken < count && !complete_ && !overflowed_) {
    text_.push_back(char(data[taken++]));
    if (text_.size() >= 4 && text_.compare(text_.size() - 4, 4, "\r\n\r\n") == 0)
      complete_ = true;
    else if (text_.size() >= kMaxHandshake)
      overflowed_ = true;
  }
  return taken;
}

std::string clientRequest(const std::string& path, const std::string& host, const std::string& portText,
                          const std::string& key, const std::vector<std::string>& protocols) {
  std::string protocolLine;
  for (size_t i = 0; i < protocols.size(); ++i) protocolLine += (i ? ", " : "") + protocols[i];
  if (!protocolLine.empty()) protocolLine = "Sec-WebSocket-Protocol: " + protocolLine + "\r\n";
  // portText follows host with nothing between, so it must bring its own colon, as in ":8080", or
  // be empty.
  return "GET " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\nHost: " + host + portText +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
         "\r\nSec-WebSocket-Version: 13\r\n" + protocolLine + "\r\n";
}

bool checkServerResponse(const std::string& text, const std::string& expectedAccept,
                         const std::vector<std::string>& offered, std::string& chosen) {
  static const char kStatus[] = "HTTP/1.1 101 Switching Protocols\r\n";
  const size_t statusLength = sizeof kStatus - 1;
  if (!startsIgnoringCase(text, kStatus)) return false;
  bool upgrade = false, connection = false, accept = false;
  for (size_t at = statusLength; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    // Lines keep their CR LF here, so the sizes 20 and 21 tested below include those two bytes.
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    at = end == std::string::npos ? text.size() : end + 2;
    if (line == "\r\n") break;
    if (line.size() == 20 && equalsIgnoringCase(line, "Upgrade: websocket\r\n")) upgrade = true;
    if (line.size() == 21 && equalsIgnoringCase(line, "Connection: Upgrade\r\n")) connection = true;
    if (line.size() > 21 && startsIgnoringCase(line, "Sec-WebSocket-Accept:")) {
      const std::string value = headerValue(line, 21);
      // Base64 of a 20-byte SHA-1 digest is 28 characters long; whatever follows them in the value
      // is ignored.
      if (value.size() >= 28 && value.compare(0, 28, expectedAccept) == 0) accept = true;
    }
    if (line.size() >= 24 && startsIgnoringCase(line, "Sec-WebSocket-Protocol:")) {
      const std::string value = headerValue(line, 23);
      if (offered.empty()) {
        chosen = value;
      } else if (std::find(offered.begin(), offered.end(), value) != offered.end()) {
        chosen = value;
      } else {
        return false;
      }
    }
  }
  return upgrade && connection && accept;
}

std::string serverResponse(const std::string& request, const std::string& protocol) {
  const size_t http = request.find("HTTP");
  if (http == std::string::npos) return {};
  const size_t lineEnd = request.find("\r\n", http);
  // The request's own version is echoed in the reply: "GET / HTTP/1.1" yields "HTTP/1.1".
  const std::string version = request.substr(http, lineEnd == std::string::npos ? std::string::npos : lineEnd - http);
  bool connection = false, upgrade = false;
  std::string key;
  for (size_t at = 0; at < request.size();) {
    const size_t end = request.find("\r\n", at);
    const std::string line = request.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? request.size() : end + 2;
    if (equalsIgnoringCase(line, "Connection: Upgrade")) connection = true;
    if (equalsIgnoringCase(line, "Upgrade: websocket")) upgrade = true;
    if (startsIgnoringCase(line, "sec-websocket-key:")) key = headerValue(line, 18);
  }
  // An empty result tells the caller that the request lacked an upgrade header or a key.
  if (!connection || !upgrade || key.empty()) return {};
  std::string response = version + " 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Accept: " + acceptFor(key);
  if (!protocol.empty()) response += "\r\nSec-WebSocket-Protocol: " + protocol;
  return response + "\r\n\r\n";
}

}  // namespace tq::websocket
