// WebSocket natives: the client's URL and socket, the opening handshake of
// either side, frames in (any chunking, bounded) and out (masked from a
// client), ping answers and the close exchange.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Sockets.native.h"
#include "Net.native.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;
namespace ws = tq::websocket;

namespace {

constexpr uint32_t kWebSocketSocketClass = 403;
constexpr uint32_t kWebSocketSecureSocketClass = 406;
constexpr uint32_t kWebSocketPlainEventClass = 315;
constexpr uint32_t kWebSocketIOErrorEventClass = 321;
constexpr uint32_t kWebSocketDataEventClass = 510;
constexpr int32_t kWebSocketAlreadyConnected = 2082;
constexpr int32_t kWebSocketNotAvailable = 2014;
constexpr int32_t kWebSocketInvalidArgument = 1508;
constexpr int32_t kWebSocketSocketError = 2031;
constexpr int32_t kWebSocketInvalidSocket = 2002;

String* wsText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

SocketObject* socketOf(api::glint_net::Socket h) {
  return h.p ? static_cast<SocketObject*>(static_cast<ScriptObject*>(h.p)) : nullptr;
}

// Host, port (-1 when none is written) and path of a ws/wss URL.
bool splitWebSocketUrl(const std::string& url, std::string& host, int32_t& port, std::string& path) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  size_t at = scheme + 3;
  size_t hostEnd;
  if (at < url.size() && url[at] == '[') {
    hostEnd = url.find(']', at);
    if (hostEnd == std::string::npos) return false;
    ++hostEnd;
  } else {
    hostEnd = url.find_first_of(":/?#", at);
    if (hostEnd == std::string::npos) hostEnd = url.size();
  }
  host = url.substr(at, hostEnd - at);
  if (host.empty()) return false;
  at = hostEnd;
  port = -1;
  if (at < url.size() && url[at] == ':') {
    size_t end = at + 1;
    int64_t value = 0;
    while (end < url.size() && end - at <= 6 && std::isdigit(uint8_t(url[end]))) value = value * 10 + (url[end++] - '0');
    if (end == at + 1 || value > 65535) return false;
    port = int32_t(value);
    at = end;
  }
  path = url.substr(at);
  const size_t fragment = path.find('#');
  if (fragment != std::string::npos) path.resize(fragment);
  if (!path.empty() && path[0] != '/') path = "/" + path;
  // The request line carries the path as it stands: no line breaks.
  return path.find_first_of("\r\n ") == std::string::npos && host.find_first_of("\r\n ") == std::string::npos;
}

}  // namespace

bool WebSocketObject::gcTrace(Collector* c, size_t cursor) {
  socket_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

api::glint_net::Socket WebSocketObject::_openClient(String* url, String* protocols) {
  Toplevel* top = toplevel();
  throwIfNull(this, url, "url");
  if (socket_.get()) top->throwIllegalOperationError(kWebSocketAlreadyConnected);
  url_ = utf8Text(url);
  offered_.clear();
  if (protocols) {
    const std::string names = utf8Text(protocols);
    for (size_t at = 0; at <= names.size();) {
      const size_t end = std::min(names.find('\n', at), names.size());
      if (end > at) offered_.push_back(names.substr(at, end - at));
      at = end + 1;
    }
  }
  const bool secure = url_.find("wss://") != std::string::npos;
  // The forbidden-protocol refusal goes through the shared check layer.
  int32_t port = -1;
  if ((!secure && url_.find("ws://") == std::string::npos) || !splitWebSocketUrl(url_, host_, port, path_))
    throwSecurityViolation(top, ViolationKind::kForbiddenProtocol, nullptr, nullptr, url_.c_str());
  secure_ = secure;
  const int32_t defaultPort = secure ? 443 : 80;
  port_ = uint32_t(port == -1 ? defaultPort : port);
  Atom argv[1] = {kNullObjectAtom};
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Atom made = core->apiClass(top, secure ? kWebSocketSecureSocketClass : kWebSocketSocketClass)->construct(0, argv);
  auto* s = static_cast<SocketObject*>(atomPointer(made));
  socket_ = s;
  return pc::handleOf<api::glint_net::Socket>(static_cast<ScriptObject*>(s));
}

String* WebSocketObject::get__clientHost() {
  // An IPv6 host connects without its brackets.
  std::string h = host_;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return wsText(core(), h);
}

String* WebSocketObject::get_protocol() { return hasProtocol_ ? wsText(core(), protocol_) : nullptr; }

void WebSocketObject::set_protocol(String* value) {
  if (open_) toplevel()->throwArgumentError(kWebSocketNotAvailable);
  hasProtocol_ = value != nullptr;
  protocol_ = value ? utf8Text(value) : std::string();
}

void WebSocketObject::_setupServer(api::glint_net::Socket socket) {
  SocketObject* s = socketOf(socket);
  throwIfNull(this, s, "socket");
  socket_ = s;
  server_ = true;
}

void WebSocketObject::sendFrame(int opcode, const uint8_t* data, size_t count) {
  SocketObject* s = socket();
  if (!s) toplevel()->throwIOError(kWebSocketInvalidSocket);
  uint8_t key[4] = {};
  if (!server_) ws::randomBytes(key, sizeof key);
  const std::vector<uint8_t> frame = ws::encodeFrame(opcode, data, count, !server_, key);
  s->sendRaw(frame.data(), frame.size());
}

void WebSocketObject::sendMessage(uint32_t format, pc::Value data) {
  std::vector<uint8_t> payload;
  if (data.isString()) {
    const std::string text = utf8Text(data.string());
    payload.assign(text.begin(), text.end());
  } else if (ByteArrayObject* array = ByteArrayObject::asByteArray(data.word())) {
    SharedByteArrayGuard guard(array, toplevel());
    const ByteArray& b = array->bytes();
    payload.assign(b.readableData(), b.readableData() + b.length());
  } else {
    toplevel()->throwArgumentError(kWebSocketInvalidArgument, {core()->internStringUTF8("data")});
  }
  sendFrame(int(format & 0x7F), payload.data(), payload.size());
}

void WebSocketObject::close(uint32_t code) {
  sentCloseCode_ = int32_t(code);
  const uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
  sendFrame(ws::kClose, payload, sizeof payload);
}

void WebSocketObject::dispatchPlain(const char* type) {
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(kWebSocketPlainEventClass, 3, argv);
}

void WebSocketObject::onClientConnect(api::glint_events::Event) {
  SocketObject* s = socket();
  if (!s) return;
  uint8_t keyBytes[16];
  ws::randomBytes(keyBytes, sizeof keyBytes);
  const std::string key = ws::base64(keyBytes, sizeof keyBytes);
  expectedAccept_ = ws::acceptFor(key);
  const uint32_t defaultPort = secure_ ? 443 : 80;
  const std::string portText = port_ != defaultPort ? ":" + std::to_string(port_) : std::string();
  const std::string request = ws::clientRequest(path_, host_, portText, key, offered_);
  s->sendRaw(reinterpret_cast<const uint8_t*>(request.data()), request.size());
}

bool WebSocketObject::readHandshake() {
  SocketObject* s = socket();
  if (!s) return false;
  const std::vector<uint8_t> bytes = s->peekUnread();
  // Bytes after the blank line stay for the frame reader.
  s->consumeUnread(uint32_t(handshake_.take(bytes.data(), bytes.size())));
  return handshake_.complete();
}

void WebSocketObject::failClientHandshake() {
  if (!dispatcher()->hasEventListener(internEventType("ioError"))) return;
  const std::string text = scriptLoadErrorText(kWebSocketSocketError, nullptr, nullptr) + " URL: " + url_ +
                           " - websocket handshake failure";
  Atom argv[6] = {kNullObjectAtom,
                  core()->internStringUTF8("ioError")->toAtom(),
                  kFalseAtom,
                  kFalseAtom,
                  wsText(core(), text)->toAtom(),
                  atomFromDouble(core()->collector(), double(kWebSocketSocketError))};
  dispatchFromPlayer(kWebSocketIOErrorEventClass, 5, argv);
}

void WebSocketObject::onClientData(api::glint_events::ProgressEvent) {
  if (open_) return readFrames();
  if (!readHandshake()) {
    // A server that never ends its answer is refused, not buffered.
    if (handshake_.overflowed() && socket()) {
      socket()->closeIfOpen();
      failClientHandshake();
    }
    return;
  }
  std::string chosen;
  if (!ws::checkServerResponse(handshake_.text(), expectedAccept_, offered_, chosen)) return failClientHandshake();
  open_ = true;
  if (!chosen.empty()) {
    protocol_ = chosen;
    hasProtocol_ = true;
  }
  dispatchPlain("connect");
  readFrames();
}

void WebSocketObject::onData(api::glint_events::ProgressEvent) {
  if (open_) return readFrames();
  SocketObject* s = socket();
  if (!s) return;
  const bool whole = readHandshake();
  if (!whole && !handshake_.overflowed()) return;
  const std::string response = whole ? ws::serverResponse(handshake_.text(), hasProtocol_ ? protocol_ : "") : "";
  if (response.empty()) {
    s->closeIfOpen();
    dispatchPlain("close");
    return;
  }
  open_ = true;
  s->sendRaw(reinterpret_cast<const uint8_t*>(response.data()), response.size());
  readFrames();
}

void WebSocketObject::readFrames() {
  SocketObject* s = socket();
  if (!s) return;
  const std::vector<uint8_t> bytes = s->peekUnread();
  s->consumeUnread(uint32_t(bytes.size()));
  std::vector<ws::Message> messages;
  const ws::FrameReader::Status status = reader_.feed(bytes.data(), bytes.size(), messages);
  for (ws::Message& m : messages) {
    if (socket() != s) return;  // a handler let go of the socket
    handle(m);
  }
  if (status == ws::FrameReader::Status::kTooBig && socket() == s) {
    // Beyond the message limit: the peer hears 1009 and the socket closes.
    const uint8_t payload[2] = {uint8_t(ws::kMessageTooBig >> 8), uint8_t(ws::kMessageTooBig & 0xFF)};
    if (s->get_connected()) sendFrame(ws::kClose, payload, sizeof payload);
    closeReason_ = ws::kMessageTooBig;
    s->closeIfOpen();
    dispatchPlain("close");
  }
}

void WebSocketObject::handle(ws::Message& m) {
  SocketObject* s = socket();
  switch (m.opcode) {
    case ws::kText:
    case ws::kBinary: {
      if (!dispatcher()->hasEventListener(internEventType("websocketData"))) return;
      Toplevel* t = toplevel();
      Atom none[1] = {kNullObjectAtom};
      auto* array =
          static_cast<ByteArrayObject*>(atomPointer(t->builtinClass(ByteArrayObject::kClassNumber)->construct(0, none)));
      if (!m.payload.empty()) array->bytes().write(m.payload.data(), uint32_t(m.payload.size()));
      array->bytes().setPosition(0);
      Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8("websocketData")->toAtom(),
                      atomFromDouble(core()->collector(), double(m.opcode)), array->toAtom()};
      dispatchFromPlayer(kWebSocketDataEventClass, 3, argv);
      return;
    }
    case ws::kClose: {
      closeReason_ = m.closeCode;
      const bool answer = m.closeCode != sentCloseCode_;
      if (answer && s->get_connected()) sendFrame(ws::kClose, m.payload.data(), m.payload.size());
      s->closeIfOpen();
      if (answer) dispatchPlain("close");
      return;
    }
    case ws::kPing:
      if (s->get_connected()) sendFrame(ws::kPong, m.payload.data(), m.payload.size());
      return;
    default:
      return;
  }
}

}  // namespace api::natives
