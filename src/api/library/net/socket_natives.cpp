// Socket natives: connect requests checked here and by the network rules,
// every read and write on the current connection, and the events its
// transport reports (dispatched from the player's frame step).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Sockets.native.h"
#include "Net.native.h"
#include "gc/collector/collector.h"
#include "netbase/policy/network_access.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/context_table.h"
#include "netbase/url/url_rules.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/amf/amf3.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kSocketEventClass = 315;
constexpr uint32_t kSocketProgressEventClass = 324;
constexpr uint32_t kSocketIOErrorEventClass = 321;
constexpr uint32_t kSocketOutputProgressEventClass = 337;
// The event class serves refusals that turn up once a connection exists; the error class below is
// thrown straight at the calling script, as for a bad port.
constexpr uint32_t kSocketSecurityErrorEventClass = 521;
constexpr uint32_t kSocketSecurityErrorClass = 24;  // the builtin library's

constexpr int32_t kInvalidSocket = 2002;
constexpr int32_t kSocketError = 2031;
constexpr int32_t kSandboxViolation = 2048;
constexpr int32_t kBadPort = 2003;
constexpr int32_t kLocalWithFileSockets = 2010;
constexpr int32_t kApplicationOnly = 3205;

String* socketText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

// Adds nothing to the base's own behaviour; checkSocketAccess needs an object to pass.
class SocketAccessHost final : public NetworkAccessHost {};

}  // namespace

// Finalized with a connection only when the collector goes before the
// player's targets: the connection forgets this object and closes.
SocketObject::~SocketObject() {
  // The member is cleared and the connection told to forget its owner before close runs, because
  // close would otherwise report back to an object that is being destroyed.
  if (ScriptSocketConnection* c = connection_) {
    connection_ = nullptr;
    c->forgetOwner();
    c->close();
  }
}

// For a connection that is itself going away: nothing is called on it any more, the pointer and
// the KeepAlive are just let go.
void SocketObject::connectionDestroyed() {
  connection_ = nullptr;
  keep_.reset();
}

bool SocketObject::gcTrace(Collector* c, size_t cursor) {
  // The stored context has to be traced here or the collector could free it while the socket still
  // uses it for access checks and error texts.
  context_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

Toplevel* SocketObject::socketToplevel() const {
  return const_cast<SocketObject*>(this)->toplevel();
}

// The gate for reads and writes: IOError 2002 without a connection. The reference holds only as
// long as this connection does, so code that may run script in between has to compare connection_
// again before using it.
ScriptSocketConnection& SocketObject::live() {
  if (!connection_) toplevel()->throwIOError(kInvalidSocket);
  return *connection_;
}

// Does nothing without a connection, so it can be called more than once. The KeepAlive is not
// touched here; connectionReleased and connectionDestroyed let it go.
void SocketObject::dropConnection() {
  if (ScriptSocketConnection* c = connection_) c->close();  // clears connection_
  connection_ = nullptr;
}

void SocketObject::connectionReleased(bool failed) {
  // Records whether this connection ended in failure; openConnection and adoptAccepted reset it
  // for the next one.
  failedBeforeClose_ = failed;
  connection_ = nullptr;
  // Released last: this may be the only thing holding the object.
  std::unique_ptr<KeepAlive> keep = std::move(keep_);
}

void SocketObject::internalConnect(String* host, int32_t port) {
  Toplevel* top = toplevel();
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  std::string hostText = host ? utf8Text(host) : std::string();
  // Everything from the first question mark is cut off the host. "server?TCP_NODELAY" connects to
  // "server" with nagle_ off; any other suffix is cut as well but changes no setting.
  if (const size_t q = hostText.find('?'); host && q != std::string::npos) {
    if (hostText.compare(q, std::string::npos, "?TCP_NODELAY") == 0) nagle_ = false;
    hostText.resize(q);
  }
  // SecurityError 2000 without running code.
  SecurityContext* context = currentSecurityContext(top);
  if (!context) top->throwIOError(kInvalidSocket);
  // Kept for later: checkSocketAccess and securityErrorText use this stored context, as the script
  // that called connect may no longer be running by then.
  context_.set(core->collector(), this, context);
  // The old connection goes before the port and the sandbox are checked, so a refused request also
  // leaves the socket unconnected.
  dropConnection();
  const std::string contextUrl = context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  // The cast lets one comparison cover both ends: -1 becomes 4294967295 and is refused, while 0 to
  // 65535 pass.
  if (uint32_t(port) >= 65536) top->throwError(kSocketSecurityErrorClass, kBadPort, {});
  // Stored without the suffix; a null host leaves the earlier value in place.
  if (host) host_ = hostText;
  // Without a host the target is the domain of the context's root URL, the place the content came
  // from. If that has no domain either, the text stays empty and goes on to openConnection as it
  // is.
  if (hostText.empty()) {
    GlintString domain = urlDomainText(contextUrl.c_str(), true);
    hostText = domain.text() ? domain.text() : "";
  }
  // Local content with file access may not use sockets at all, so this is thrown at the caller at
  // once and no connection is made.
  if (context->sandboxType() == kSandboxLocalWithFile)
    top->throwError(kSocketSecurityErrorClass, kLocalWithFileSockets, {});
  openConnection(hostText, port);
}

// Makes a connection, gives it this socket's settings and starts it. The order matters:
// endianness, encoding and time limit have to be in place before connect begins.
void SocketObject::openConnection(const std::string& host, int32_t port) {
  dropConnection();
  failedBeforeClose_ = false;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  CorePlayer* player = core->player();
  if (!player) toplevel()->throwIOError(kInvalidSocket);
  // The step that differs by kind of socket; SecureSocketObject has its own makeConnection for
  // TLS, and the rest of this method is shared.
  connection_ = makeConnection(player);
  // The connection has its own endian and objectEncoding. The object's copies outlive it, so
  // values set before connecting or on an earlier connection carry over.
  connection_->endian = endian_;
  connection_->objectEncoding = objectEncoding_;
  // Roots the socket while it has a connection, so its events still arrive when script holds no
  // reference to it.
  keep_ = std::make_unique<KeepAlive>(core->collector(), this);
  // Kept in the form "server:80" for the text of a timeout error, which is built long after the
  // arguments are gone.
  target_ = host + ":" + std::to_string(port);
  // The player's configuration is only gathered here; the verdict is left to the connection.
  SocketGate gate;
  const PlayerConfiguration& config = player->globals()->config();
  gate.disableSockets = config.disableSockets;
  for (const std::string& h : config.enableSocketsTo) gate.enabledHosts.push_back(h);
  ScriptSocketConnection* c = connection_;
  // Read once, at this point: set_timeout only stores its value, so a change made later applies
  // from the next connect.
  c->setTimeLimit(timeout_);
  c->connect(host, port, 0, gate, nagle_);
}

// Takes over a descriptor that ServerSocketObject::acceptedConnection received, together with that
// server's context. From here the descriptor is this method's to close or pass on. A null context
// leaves the stored one as it was.
void SocketObject::adoptAccepted(int descriptor, SecurityContext* context) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  CorePlayer* player = core->player();
  dropConnection();
  failedBeforeClose_ = false;
  // Without a player no connection can own the descriptor, so it is closed here; otherwise it
  // would stay open for good.
  if (!player) {
    ::close(descriptor);
    return;
  }
  if (context) context_.set(core->collector(), this, context);
  // openConnection passes nagle_ to connect, but an accepted socket is connected already, so the
  // option is set on the descriptor directly.
  if (!nagle_) {
    const int one = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  connection_ = ScriptSocketConnection::createAccepted(player, this, descriptor);
  connection_->endian = endian_;
  connection_->objectEncoding = objectEncoding_;
  keep_ = std::make_unique<KeepAlive>(core->collector(), this);
  // The peer takes the place of the host and port a connect would have had; if its address cannot
  // be read, target_ keeps its old text.
  GlintString peer;
  int peerPort = 0;
  if (connection_->transport() && connection_->transport()->peerAddress(peer, peerPort) && peer.text())
    target_ = std::string(peer.text()) + ":" + std::to_string(peerPort);
}

// A copy of what has arrived, which stays unread until consumeUnread drops it. A caller can look
// at the bytes, use some and leave the rest. Without a connection it is empty rather than an
// error.
std::vector<uint8_t> SocketObject::peekUnread() {
  std::vector<uint8_t> bytes;
  if (!connection_) return bytes;
  bytes.resize(connection_->available());
  if (!bytes.empty()) connection_->peek(bytes.data(), uint32_t(bytes.size()));
  return bytes;
}

// The count should not exceed what peekUnread returned. Zero or a missing connection does nothing.
void SocketObject::consumeUnread(uint32_t count) {
  if (connection_ && count) connection_->consume(count);
}

// Flushes even when the count is 0, so an empty call pushes out what was written before. Without a
// connection it throws, as live does.
void SocketObject::sendRaw(const uint8_t* data, size_t count) {
  ScriptSocketConnection& c = live();
  if (count) c.write(data, uint32_t(count));
  if (SocketConnectionTransport* t = c.transport()) t->flush();
}

void SocketObject::closeIfOpen() {
  // These are the two conditions under which close throws, tested beforehand. During an object
  // read or write the socket therefore just stays open.
  if (connection_ && objectIoDepth_ == 0) close();
}

ScriptSocketConnection* SocketObject::makeConnection(CorePlayer* player) {
  return ScriptSocketConnection::create(player, this);
}

// The policy URL names the host and port the check asks about.
void SocketObject::checkSocketAccess(const std::string& policyUrl, const std::string& host, int32_t port,
                                     AccessDone done) {
  // The context is the one stored by internalConnect or adoptAccepted, not that of whichever
  // script is running now.
  SecurityContext* context = context_.get();
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  CorePlayer* player = core->player();
  const std::string requester =
      context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  SocketAccessHost accessHost;
  NetworkAccessCheck::Request access;
  access.requestingUrl = requester;
  access.targetUrl = policyUrl;
  // A refusal names the host and port as the script gave them.
  access.reportTarget = host + ":" + std::to_string(port);
  // The caller hears only yes or no; the check object itself is not passed on.
  auto check = NetworkAccessCheck::make(core->collector(), context, std::move(access),
                                        [done = std::move(done)](NetworkAccessCheck&, bool allowed) { done(allowed); });
  NetworkAccessCheck::evaluate(check, player ? player->policyFiles() : nullptr, accessHost);
}

void SocketObject::close() {
  // A nonzero depth means readObject or writeObject is under way and a value's own code may be
  // calling close. Closing then would pull the connection from under the codec, so it is refused
  // with the same error as a socket without a connection.
  if (!connection_ || objectIoDepth_ != 0) toplevel()->throwIOError(kInvalidSocket);
  ScriptSocketConnection* c = connection_;
  // Silent: no "close" event; a connect in progress ends as a failed one.
  if (SocketConnectionTransport* t = c->transport()) t->setState(SocketConnection::kClosed, true);
  // Tested again because the state change can have released the connection already, through
  // connectionReleased, which clears the member.
  if (connection_) connection_->close();
}

void SocketObject::flush() {
  if (SocketConnectionTransport* t = live().transport()) t->flush();
}

// Answers false without a connection, whereas bytesAvailable and bytesPending go through live and
// throw.
bool SocketObject::get_connected() { return connection_ && connection_->connected(); }

uint32_t SocketObject::get_bytesAvailable() { return live().available(); }

uint32_t SocketObject::get_bytesPending() {
  SocketConnectionTransport* t = live().transport();
  // A closed transport has nothing left to send, whatever its buffer still holds.
  if (!t || t->state() == SocketConnection::kClosed) return 0;
  const uint64_t n = t->bufferedBytes();
  // Capped instead of wrapped: 4294967296 buffered bytes would otherwise be reported as 0.
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

void SocketObject::set_objectEncoding(uint32_t version) {
  // Checked before anything is stored, so a refused version leaves both the socket and its
  // connection unchanged.
  throwIfNotEither(this, version, 0, 3, "objectEncoding");
  objectEncoding_ = version;
  if (connection_) connection_->objectEncoding = version;
}

String* SocketObject::get_endian() {
  return socketText(core(), endianName(endian_));
}

void SocketObject::set_endian(String* type) {
  // Stored on the socket and on the running connection; openConnection copies the socket's value
  // into the next one.
  endian_ = endianByName(this, type, "endian");
  if (connection_) connection_->endian = endian_;
}

void SocketObject::set_timeout(uint32_t value) {
  // Values under the floor are raised, not refused: 100 becomes 250, and 0 does too.
  timeout_ = value < 250 ? 250 : value;
}

// Judges the script that is asking, through the current context rather than the stored one. No
// context gives -1, which matches neither sandbox and is refused.
void SocketObject::checkAddressQuery() {
  SecurityContext* context = currentSecurityContext(toplevel());
  const int32_t kind = context ? context->sandboxType() : -1;
  if (kind != kSandboxApplication && kind != kSandboxRuntime)
    toplevel()->throwError(kSocketSecurityErrorClass, kApplicationOnly, {});
}

String* SocketObject::get_localAddress() {
  // Runs before the connection is looked at, so a caller outside the permitted sandboxes gets the
  // error even on an unconnected socket, not null.
  checkAddressQuery();
  GlintString text;
  int port = 0;
  if (!connection_ || !connection_->transport() || !connection_->transport()->localAddress(text, port) ||
      !text.text())
    return nullptr;
  return socketText(core(), text.text());
}

String* SocketObject::get_remoteAddress() {
  checkAddressQuery();
  GlintString text;
  int port = 0;
  if (!connection_ || !connection_->transport() || !connection_->transport()->peerAddress(text, port) ||
      !text.text())
    return nullptr;
  return socketText(core(), text.text());
}

int32_t SocketObject::get_localPort() {
  checkAddressQuery();
  return connection_ && connection_->transport() ? connection_->transport()->localPort() : 0;
}

int32_t SocketObject::get_remotePort() {
  checkAddressQuery();
  return connection_ && connection_->transport() ? connection_->transport()->peerPort() : 0;
}

// --- reads and writes ----------------------------------------------------------------

bool SocketObject::readBoolean() { return live().readBoolean(); }
// The narrowing cast brings back the sign: byte 0xFF is read as 255 and becomes -1. readShort does
// the same with 16 bits, so 0xFFFE becomes -2.
int32_t SocketObject::readByte() { return int8_t(live().readUnsignedByte()); }
uint32_t SocketObject::readUnsignedByte() { return live().readUnsignedByte(); }
int32_t SocketObject::readShort() { return int16_t(live().readUnsignedShort()); }
uint32_t SocketObject::readUnsignedShort() { return live().readUnsignedShort(); }
int32_t SocketObject::readInt() { return int32_t(live().readUnsignedInt()); }
uint32_t SocketObject::readUnsignedInt() { return live().readUnsignedInt(); }
double SocketObject::readFloat() { return live().readFloat(); }
double SocketObject::readDouble() { return live().readDouble(); }
String* SocketObject::readMultiByte(uint32_t length, String* charSet) {
  // Arguments are checked before the connection, so a null charSet on a closed socket reports the
  // argument. readBytes and writeBytes go the other way round.
  throwIfNull(this, charSet, "charSet");
  return live().readMultiByte(length, charSet);
}
String* SocketObject::readUTF() { return live().readUTF(); }
String* SocketObject::readUTFBytes(uint32_t length) { return live().readUTFBytes(length); }

void SocketObject::readBytes(pc::ObjectHandle bytes, uint32_t offset, uint32_t length) {
  ScriptSocketConnection& c = live();
  ByteArrayObject* target = ByteArrayObject::asByteArray(pc::Value::ofObject(bytes.p).word());
  // An object that is not a byte array has become null by now and is reported like a missing
  // argument.
  throwIfNull(this, target, "bytes");
  c.readBytes(target->bytes(), offset, length);
}

namespace {
// The object reads and writes count themselves on every way out, so an
// AMF error inside one never leaves close refused for good.
struct SocketObjectIo {
  // A depth and not a flag, because reading one object can run script that reads another from the
  // same socket. Only when the outermost has ended is it back to 0 and close allowed.
  explicit SocketObjectIo(int32_t& depth) : depth_(depth) { ++depth_; }
  ~SocketObjectIo() { --depth_; }
  int32_t& depth_;
};
}  // namespace

// The unread bytes as a data input of one object read: only what the
// value took is consumed, so a value that has not arrived whole stays
// for a later read.
class SocketPeekInput final : public DataInput {
 public:
  // Copies all unread bytes once; what arrives during decoding is left for the next read.
  // Endianness and encoding come from the connection, so the value is read with the settings
  // script chose.
  SocketPeekInput(ScriptSocketConnection& c, Toplevel* top) : top_(top) {
    bytes_.resize(c.available());
    if (!bytes_.empty()) c.peek(bytes_.data(), uint32_t(bytes_.size()));
    endian = c.endian;
    objectEncoding = c.objectEncoding;
  }
  Toplevel* toplevel() const override { return top_; }
  uint32_t available() override { return uint32_t(bytes_.size() - at_); }
  void read(void* buffer, uint32_t count) override {
    // Must come before the copy: it is what stops a read beyond the bytes at hand. It also keeps
    // at_ from passing the size, so the subtraction in available cannot wrap.
    checkAvailable(count);
    if (count) std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
  }
  uint32_t taken() const { return uint32_t(at_); }

 private:
  Toplevel* top_;
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

pc::Value SocketObject::readObject() {
  ScriptSocketConnection& c = live();
  SocketObjectIo io(objectIoDepth_);
  // The older encoding reads through this socket itself, without the peeked copy used below.
  if (c.objectEncoding < 3) return pc::Value::fromWord(toplevel()->readObject(c.objectEncoding, this));
  SocketPeekInput in(c, toplevel());
  Amf3ObjectInput decoder(toplevel(), in);
  // If the value is incomplete this throws and the consume below is skipped. With 10 of 40 bytes
  // arrived, all 10 stay unread, and a later call starts again at the first.
  const Atom value = decoder.amfReadValue();
  // The value's reading may have run script that closed the socket.
  if (connection_ == &c) c.consume(in.taken());
  return pc::Value::fromWord(value);
}

void SocketObject::writeBoolean(bool value) { live().writeBoolean(value); }
void SocketObject::writeByte(int32_t value) { live().writeByte(value); }
void SocketObject::writeShort(int32_t value) { live().writeShort(value); }
// Signed and unsigned share one 32-bit write: -1 and 4294967295 send the same four bytes.
void SocketObject::writeInt(int32_t value) { live().writeInt(uint32_t(value)); }
void SocketObject::writeUnsignedInt(uint32_t value) { live().writeInt(value); }
// Script numbers are doubles; the cast rounds to single precision, so 0.1 does not read back
// exactly.
void SocketObject::writeFloat(double value) { live().writeFloat(float(value)); }
void SocketObject::writeDouble(double value) { live().writeDouble(value); }
void SocketObject::writeMultiByte(String* value, String* charSet) {
  throwIfNull(this, value, "value");
  throwIfNull(this, charSet, "charSet");
  live().writeMultiByte(value, charSet);
}
void SocketObject::writeUTF(String* value) {
  throwIfNull(this, value, "value");
  live().writeUTF(value);
}
void SocketObject::writeUTFBytes(String* value) {
  throwIfNull(this, value, "value");
  live().writeUTFBytes(value);
}
void SocketObject::writeBytes(pc::ObjectHandle bytes, uint32_t offset, uint32_t length) {
  // Fetched first, so a socket without a connection throws before the byte array is looked at.
  ScriptSocketConnection& c = live();
  ByteArrayObject* source = ByteArrayObject::asByteArray(pc::Value::ofObject(bytes.p).word());
  throwIfNull(this, source, "bytes");
  c.writeBytes(source->bytes(), offset, length);
}
void SocketObject::writeObject(pc::Value object) {
  ScriptSocketConnection& c = live();
  // Counted as in readObject: encoding a value can run its own script, which must not close the
  // socket halfway.
  SocketObjectIo io(objectIoDepth_);
  if (c.objectEncoding < 3) return toplevel()->writeObject(c.objectEncoding, this, Atom(object.word()));
  // Encoded whole first: what a failed encoding wrote is not sent.
  struct Gathered final : DataOutput {
    explicit Gathered(Toplevel* t) : top(t) {}
    Toplevel* toplevel() const override { return top; }
    void write(const void* buffer, uint32_t count) override {
      // Collects the encoder's pieces in order; nothing reaches the connection from here.
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
    }
    Toplevel* top;
    std::vector<uint8_t> bytes;
  } gathered(toplevel());
  {
    Amf3ObjectOutput encoder(toplevel(), gathered);
    encoder.amfWriteValue(Atom(object.word()));
    // Pushes what the encoder still holds into gathered, which has to be complete before its bytes
    // are sent.
    encoder.flush();
  }
  // The connection is compared again because script run by the encoding may have replaced it; the
  // bytes are then dropped, not sent to another peer.
  if (connection_ == &c && !gathered.bytes.empty()) c.write(gathered.bytes.data(), uint32_t(gathered.bytes.size()));
}

// --- events --------------------------------------------------------------------------

ScriptObject* SocketObject::dispatchMade(uint32_t classNumber, int32_t argc, Atom* argv) {
  // Hands back the event object after its handlers ran, which is how untrustedChain learns whether
  // it was prevented.
  return dispatchFromPlayer(classNumber, argc, argv);
}

// The id goes to script as the event's last argument, the text just before it. The text is traced
// when nobody listens, so an unhandled failure still leaves a message.
void SocketObject::dispatchErrorEvent(uint32_t classNumber, const char* type, int32_t id, const std::string& text) {
  // Without listeners the player reports the error (the event's text).
  if (!dispatcher()->hasEventListener(internEventType(type))) {
    static_cast<PlayerScriptCore*>(core())->traceText(scriptLoadErrorText(2044, type, nullptr) + " text=" + text + creationStackText(this));
    return;
  }
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom,
                  socketText(core(), text)->toAtom(), atomFromDouble(core()->collector(), double(id))};
  dispatchMade(classNumber, 5, argv);
}

std::string SocketObject::securityErrorText(const std::string& target) const {
  // Uses the stored context, since these events come from the player's frame step and not from a
  // script call that would have a context of its own.
  SecurityContext* context = context_.get();
  const char* root = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  return scriptLoadErrorText(kSandboxViolation, root, target.c_str());
}

void SocketObject::dispatchGateRefusal(const std::string& target) {
  // Only reports the refusal; unlike the timeout below, it leaves the connection alone.
  dispatchErrorEvent(kSocketSecurityErrorEventClass, "securityError", kSandboxViolation, securityErrorText(target));
}

void SocketObject::dispatchTimeout() {
  // The text is built and the connection dropped before the event goes out, so a handler finds the
  // socket unconnected and may call connect again.
  const std::string text = securityErrorText(target_);
  dropConnection();
  dispatchErrorEvent(kSocketSecurityErrorEventClass, "securityError", kSandboxViolation, text);
}

void SocketObject::dispatchConnect() {
  if (!dispatcher()->hasEventListener(internEventType("connect"))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8("connect")->toAtom(), kFalseAtom, kFalseAtom};
  dispatchMade(kSocketEventClass, 3, argv);
}

void SocketObject::dispatchSocketData(long length) {
  if (!dispatcher()->hasEventListener(internEventType("socketData"))) return;
  // The two numbers are the bytes received and the total; a stream has no known total, so that is
  // 0.
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("socketData")->toAtom(), kFalseAtom, kFalseAtom,
                  atomFromDouble(core()->collector(), double(length)), atomFromDouble(core()->collector(), 0)};
  dispatchMade(kSocketProgressEventClass, 5, argv);
}

void SocketObject::dispatchOutputProgress(uint64_t pending, uint64_t total) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  CorePlayer* player = core->player();
  // Movies of version 12 and below do not get this event at all; 13 is the first that does.
  if (!player || player->governingMovieVersion() <= 12) return;
  if (!dispatcher()->hasEventListener(internEventType("outputProgress"))) return;
  Atom argv[6] = {kNullObjectAtom, core->internStringUTF8("outputProgress")->toAtom(), kFalseAtom, kFalseAtom,
                  atomFromDouble(core->collector(), double(pending)), atomFromDouble(core->collector(), double(total))};
  dispatchMade(kSocketOutputProgressEventClass, 5, argv);
}

void SocketObject::dispatchClose() {
  // The connection is still there while handlers run, so they can read what is left unread. It is
  // dropped afterwards whether or not anyone listened.
  if (dispatcher()->hasEventListener(internEventType("close"))) {
    Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8("close")->toAtom(), kFalseAtom, kFalseAtom};
    dispatchMade(kSocketEventClass, 3, argv);
  }
  dropConnection();
}

void SocketObject::dispatchSocketError() {
  // The error text carries no address, hence the two nulls. As with a close, the connection is
  // dropped after the event.
  dispatchErrorEvent(kSocketIOErrorEventClass, "ioError", kSocketError,
                     scriptLoadErrorText(kSocketError, nullptr, nullptr));
  dropConnection();
}

}  // namespace api::natives
