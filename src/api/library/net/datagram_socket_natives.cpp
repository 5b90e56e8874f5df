// DatagramSocket natives: numeric addresses only, the implicit binds of
// connect, send and receive, sends (broadcast destinations through a
// broadcast sender), the "data" events of received datagrams and the
// close routine.
#include <netdb.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "Sockets.native.h"
#include "Net.native.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kDatagramDataEventClass = 498;
constexpr uint32_t kDatagramEventClass = 315;
constexpr uint32_t kDatagramIOErrorEventClass = 321;
constexpr int32_t kDatagramInvalidSocket = 2002;
constexpr int32_t kDatagramBadPort = 2003;
constexpr int32_t kDatagramBadParameter = 2004;
constexpr int32_t kDatagramOutOfBounds = 2006;
constexpr int32_t kDatagramSocketError = 2031;
constexpr int32_t kDatagramTooLong = 3224;
constexpr int32_t kDatagramSendWhileConnected = 3225;

std::string addressText(String* s) { return s ? utf8Text(s) : std::string(); }

// Numeric IPv4 and IPv6 literals only; a NUL never cuts the text short.
const addrinfo* resolveDatagram(AddressInfoList& info, const std::string& host, int32_t port) {
  if (host.empty() || host.find('\0') != std::string::npos) return nullptr;
  return info.lookup(host.c_str(), port, AI_PASSIVE | AI_NUMERICHOST, AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP);
}

// "0.0.0.0", "::" and the like name no peer.
bool onlyZeros(const std::string& host) {
  return host.find_first_not_of("0.:") == std::string::npos;
}

bool broadcastDestination(const std::string& host, int family) {
  if (family == AF_INET6)
    return host.size() >= 3 && std::tolower(uint8_t(host[0])) == 'f' && std::tolower(uint8_t(host[1])) == 'f';
  return host.size() > 4 && host.compare(host.size() - 4, 4, ".255") == 0;
}

// The bytes of `bytes` from offset for length (0: to the end), clamped as
// sends clamp: an offset past the end sends nothing; a length past the end
// is RangeError 2006.
std::vector<uint8_t> datagramBytes(Toplevel* top, ScriptObject* self, pc::ObjectHandle bytes, uint32_t offset,
                                   uint32_t length, bool offsetMayPass) {
  ByteArrayObject* array = bytes.p ? ByteArrayObject::asByteArray(pc::Value::ofObject(bytes.p).word()) : nullptr;
  throwIfNull(self, array, "bytes");
  SharedByteArrayGuard guard(array, top);
  const ByteArray& b = array->bytes();
  const uint32_t size = b.length();
  if (offset > size) {
    if (!offsetMayPass) top->throwRangeError(kDatagramOutOfBounds);
    offset = size;
  }
  const uint32_t after = size - offset;
  if (length == 0) length = after;
  if (length > after) top->throwRangeError(kDatagramOutOfBounds);
  return std::vector<uint8_t>(b.readableData() + offset, b.readableData() + offset + length);
}

}  // namespace

bool DatagramSocketClass::get_isSupported() { return applicationSocketsSupported(core()); }

void DatagramSocketClass::broadcast(pc::ObjectHandle bytes, uint32_t offset, uint32_t length, String* address,
                                    int32_t port) {
  Toplevel* top = toplevel();
  requireApplicationSandbox(top);
  const std::vector<uint8_t> data = datagramBytes(top, this, bytes, offset, length, false);
  if (port < 1 || port > 65535) top->throwRangeError(kDatagramOutOfBounds);
  if (data.empty()) return;
  const std::string host = addressText(address);
  if (host.find('\0') != std::string::npos) top->throwArgumentError(kDatagramBadParameter);
  PlatformDatagramSocket sender;
  const long sent = sender.sendBroadcast(data.data(), data.size(), host, port,
                                         host.find(':') != std::string::npos ? AF_INET6 : AF_INET);
  if (sent < long(data.size())) top->throwIOError(kDatagramSocketError);
}

DatagramSocketObject::~DatagramSocketObject() {
  // Finalized by the collector: the descriptor is closed, no script runs.
  shutdownSocket(false);
}

void DatagramSocketObject::checkSandbox() { requireApplicationSandbox(toplevel()); }

bool DatagramSocketObject::playerRunning() {
  CorePlayer* player = static_cast<PlayerScriptCore*>(core())->player();
  // Also while the content stops (its targets are closed then): no event.
  return player && !player->isStopping() && !player->stopping();
}

void DatagramSocketObject::bindTo(const std::string& host, int32_t port) {
  Toplevel* top = toplevel();
  AddressInfoList info;
  const addrinfo* list = resolveDatagram(info, host, port);
  if (!list) top->throwArgumentError(kDatagramBadParameter);
  CorePlayer* player = static_cast<PlayerScriptCore*>(core())->player();
  if (!player) top->throwIOError(kDatagramInvalidSocket);
  socket_ = new UdpSocket(player, this);
  closePending_ = true;
  if (!socket_->bind(list)) {
    UdpSocket* failed = socket_;
    socket_ = nullptr;
    failed->shutdown();
    top->throwIOError(kDatagramInvalidSocket);
  }
  bound_ = true;
}

void DatagramSocketObject::bind(int32_t localPort, String* localAddress) {
  Toplevel* top = toplevel();
  if (bound_ || closed_ || socket_) top->throwIOError(kDatagramInvalidSocket);
  if (uint32_t(localPort) > 65535) top->throwRangeError(kDatagramBadPort);
  std::string host = addressText(localAddress);
  if (host.empty()) host = "0.0.0.0";
  bindTo(host, localPort);
}

void DatagramSocketObject::connect(String* remoteAddress, int32_t remotePort) {
  Toplevel* top = toplevel();
  connected_ = false;
  if (remotePort < 1 || remotePort > 65535) top->throwRangeError(kDatagramBadPort);
  const std::string host = addressText(remoteAddress);
  if (host.empty() || onlyZeros(host)) top->throwArgumentError(kDatagramBadParameter);
  AddressInfoList info;
  const addrinfo* list = resolveDatagram(info, host, remotePort);
  if (!list) top->throwArgumentError(kDatagramBadParameter);
  // A closed socket stays closed: its implicit bind would open a new one.
  if (closed_) top->throwIOError(kDatagramInvalidSocket);
  if (bound_) {
    if (!socket_ || socket_->localFamily() != list->ai_family) top->throwIOError(kDatagramInvalidSocket);
  } else {
    bindTo(list->ai_family == AF_INET6 ? "::" : "0.0.0.0", 0);
  }
  if (!socket_->connect(list)) top->throwIOError(kDatagramInvalidSocket);
  connected_ = true;
}

void DatagramSocketObject::receive() {
  Toplevel* top = toplevel();
  if (!bound_ && !closed_ && !socket_) bindTo("0.0.0.0", 0);
  if (!socket_ || !bound_) top->throwIOError(kDatagramInvalidSocket);
  if (!socket_->startReceiving()) top->throwIOError(kDatagramInvalidSocket);
}

void DatagramSocketObject::close() {
  if (!socket_) toplevel()->throwIOError(kDatagramInvalidSocket);
  closePending_ = false;
  shutdownSocket(false);
}

void DatagramSocketObject::shutdownSocket(bool dispatch) {
  if (UdpSocket* s = socket_) {
    socket_ = nullptr;
    s->shutdown();  // the target list frees it once its thread has ended
    connected_ = false;
    bound_ = false;
    closed_ = true;
  }
  if (dispatch && closePending_ && playerRunning()) {
    closePending_ = false;
    if (dispatcher()->hasEventListener(internEventType("close"))) {
      Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8("close")->toAtom(), kFalseAtom, kFalseAtom};
      dispatchFromPlayer(kDatagramEventClass, 3, argv);
    }
  }
}

void DatagramSocketObject::udpSocketGone() {
  // The socket has already forgotten this object.
  socket_ = nullptr;
  connected_ = false;
  bound_ = false;
  closed_ = true;
  shutdownSocket(true);
}

void DatagramSocketObject::send(pc::ObjectHandle bytes, uint32_t offset, uint32_t length, String* address,
                                int32_t port) {
  Toplevel* top = toplevel();
  const std::vector<uint8_t> data = datagramBytes(top, this, bytes, offset, length, true);
  if (connected_) {
    if (address || port != 0) top->throwError(builtin_classes::kIllegalOperationError, kDatagramSendWhileConnected);
    if (data.empty()) return;
    const UdpSocket::SendResult r = socket_->send(data.data(), data.size(), nullptr);
    if (r == UdpSocket::kTooLong) socket_->postTooLong();
    else if (r != UdpSocket::kSent) top->throwIOError(kDatagramSocketError);
    return;
  }
  const std::string host = addressText(address);
  if (host.empty()) top->throwArgumentError(kDatagramBadParameter);
  if (port < 1 || port > 65535) top->throwRangeError(kDatagramBadPort);
  AddressInfoList info;
  const addrinfo* list = resolveDatagram(info, host, port);
  if (!list) top->throwArgumentError(kDatagramBadParameter);
  if (data.empty()) return;
  if (closed_) top->throwIOError(kDatagramInvalidSocket);
  if (!bound_) bindTo(list->ai_family == AF_INET6 ? "::" : "0.0.0.0", 0);
  if (!socket_) top->throwIOError(kDatagramInvalidSocket);
  if (broadcastDestination(host, list->ai_family)) {
    PlatformDatagramSocket sender;
    if (sender.sendBroadcast(data.data(), data.size(), host, port, list->ai_family) < 1)
      top->throwIOError(kDatagramInvalidSocket);
    return;
  }
  const UdpSocket::SendResult r = socket_->send(data.data(), data.size(), list);
  if (r == UdpSocket::kTooLong) socket_->postTooLong();
  else if (r != UdpSocket::kSent) top->throwIOError(kDatagramInvalidSocket);
}

String* DatagramSocketObject::get_localAddress() {
  GlintString text;
  int port = 0, family = 0;
  if (!socket_ || !socket_->localAddress(text, port, family) || !text.text()) return nullptr;
  return core()->newStringUTF8(text.text(), int32_t(std::strlen(text.text())));
}

int32_t DatagramSocketObject::get_localPort() {
  GlintString text;
  int port = 0, family = 0;
  return socket_ && socket_->localAddress(text, port, family) ? port : 0;
}

String* DatagramSocketObject::get_remoteAddress() {
  GlintString text;
  int port = 0;
  if (!socket_ || !connected_ || !socket_->peerAddress(text, port) || !text.text()) return nullptr;
  return core()->newStringUTF8(text.text(), int32_t(std::strlen(text.text())));
}

int32_t DatagramSocketObject::get_remotePort() {
  GlintString text;
  int port = 0;
  return socket_ && connected_ && socket_->peerAddress(text, port) ? port : 0;
}

void DatagramSocketObject::datagramArrived(const Datagram& d) {
  if (!playerRunning() || !dispatcher()->hasEventListener(internEventType("data"))) return;
  Toplevel* t = toplevel();
  ScriptCore* c = core();
  Atom none[1] = {kNullObjectAtom};
  auto* array = static_cast<ByteArrayObject*>(atomPointer(t->builtinClass(ByteArrayObject::kClassNumber)->construct(0, none)));
  if (!d.bytes.empty()) array->bytes().write(d.bytes.data(), uint32_t(d.bytes.size()));
  array->bytes().setPosition(0);
  Atom argv[9] = {kNullObjectAtom,
                  c->internStringUTF8("data")->toAtom(),
                  kFalseAtom,
                  kFalseAtom,
                  c->newStringUTF8(d.sourceAddress.data(), int32_t(d.sourceAddress.size()))->toAtom(),
                  atomFromDouble(c->collector(), double(d.sourcePort)),
                  c->newStringUTF8(d.destinationAddress.data(), int32_t(d.destinationAddress.size()))->toAtom(),
                  atomFromDouble(c->collector(), double(d.destinationPort)),
                  array->toAtom()};
  dispatchFromPlayer(kDatagramDataEventClass, 8, argv);
}

void DatagramSocketObject::datagramTooLong() {
  if (!playerRunning()) return;
  const char* type = "ioError";
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  const std::string text = scriptLoadErrorText(kDatagramTooLong, nullptr, nullptr);
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom,
                  core()->newStringUTF8(text.data(), int32_t(text.size()))->toAtom(),
                  atomFromDouble(core()->collector(), double(kDatagramTooLong))};
  dispatchFromPlayer(kDatagramIOErrorEventClass, 5, argv);
}

}  // namespace api::natives
