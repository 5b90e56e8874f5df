#include "net/xmlsocket/script2_xml_socket.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "net/netconnection/script2_net_connection.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/context_table.h"
#include "netbase/socket/script_socket_connection.h"
#include "netbase/socket/xml_message_framer.h"
#include "netbase/socket/xml_message_text.h"
#include "netbase/url/url_rules.h"
#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/utf.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::xmlsocket {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2String;
using script2::Script2Value;

namespace {

class XmlSocketAccessHost final : public NetworkAccessHost {};

void onObjectDestroyed(Script2Object* o, uintptr_t peer);

// A clip's movie context, else the context current when the object was made.
SecurityContext* objectContext(CorePlayer& player, Script2Object* o) {
  if (SecurityContext* c = player.script2ObjectContext(o)) return c;
  return static_cast<SecurityContext*>(o->securityContext());
}

// The connection of one script-2 XMLSocket object: the player's TCP
// connection, the framing of what it receives, and the outcome of its
// connect, told once.
class XmlSocketConnection final : public SocketConnectionOwner {
 public:
  XmlSocketConnection(CorePlayer* player, Script2Object* o)
      : player_(player), object_(player->collector(), gcGetWeakRef(o)) {}
  ~XmlSocketConnection() override { closeSocket(true); }

  Script2Object* object() const {
    GCWeakRef* w = object_.get();
    return w ? static_cast<Script2Object*>(w->get()) : nullptr;
  }

  // The gate, then the access check and the connect; the outcome comes
  // through the callbacks below.
  void start(const std::string& host, int32_t port, uint32_t timeoutMs) {
    socket_ = ScriptSocketConnection::create(player_, this);
    pending_ = true;
    socket_->setTimeLimit(timeoutMs);
    const SocketGate gate = socketGate();
    if (!gate.allows(host)) {
      // Told when the time-out ends, like every refusal.
      failureNoted_ = true;
      return;
    }
    socket_->connect(host, port, 0, gate, true);
  }

  // Each text's bytes, then one zero byte. While connecting to an
  // address the bytes wait in the transport's queue and go once the
  // connection is made; while connecting by name they are dropped.
  void send(const std::vector<std::string>& texts) {
    SocketConnectionTransport* t = socket_ ? socket_->transport() : nullptr;
    if (!t || t->state() <= SocketConnection::kConnectingByName) return;
    for (const std::string& text : texts) socket_->write(text.data(), uint32_t(text.size()));
    const uint8_t zero = 0;
    socket_->write(&zero, 1);
    t->flush();
  }

  // Silent: no "onClose"; a connect under way ends unreported.
  void closeSocket(bool silent) {
    ScriptSocketConnection* c = socket_;
    if (!c) return;
    socket_ = nullptr;
    if (silent) c->forgetOwner();
    if (SocketConnectionTransport* t = c->transport(); t && silent) t->setState(SocketConnection::kClosed, true);
    c->close();
  }

  // The object stops naming this connection; it is freed now, or when the
  // callback running on it returns.
  void detach() {
    closeSocket(true);
    if (Script2Object* o = object())
      if (o->extras() && o->extras()->nativePeer == reinterpret_cast<uintptr_t>(this)) {
        o->setNativeDestroyCallback(nullptr);
        o->setNativePeer(0);
      }
    detached_ = true;
    if (depth_ == 0) delete this;
  }

  // The object went: nothing is told any more.
  void objectGone() {
    closeSocket(true);
    detached_ = true;
    if (depth_ == 0) delete this;
  }

  // --- SocketConnectionOwner ---
  Toplevel* socketToplevel() const override { return nullptr; }

  void checkSocketAccess(const std::string& policyUrl, const std::string& host, int32_t port,
                         AccessDone done) override {
    checkSocketAccessAddressed(policyUrl, host, port, 0,
                               [done = std::move(done)](const AccessAnswer& answer) { done(answer.allowed); });
  }

  void checkSocketAccessAddressed(const std::string& policyUrl, const std::string& host, int32_t port,
                                  int32_t attempt, AddressedAccessDone done) override {
    Script2Object* o = object();
    SecurityContext* context = o ? objectContext(*player_, o) : nullptr;
    if (!context) return done(AccessAnswer());
    NetworkAccessCheck::Request access;
    access.requestingUrl = context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
    access.targetUrl = policyUrl;
    access.reportTarget = host + ":" + std::to_string(port);
    // Below port 1024, or for content held to its exact domain, policy
    // files alone decide.
    access.mode = (context->usesExactDomain() || port < 1024) ? 1 : 2;
    access.addressAttempt = attempt;
    XmlSocketAccessHost accessHost;
    auto check = NetworkAccessCheck::make(player_->collector(), context, std::move(access),
                                          [done = std::move(done)](NetworkAccessCheck& c, bool allowed) {
                                            AccessAnswer answer;
                                            answer.allowed = allowed;
                                            if (allowed) {
                                              answer.address = c.address();
                                              answer.addressState = c.addressState();
                                            }
                                            done(answer);
                                          });
    NetworkAccessCheck::evaluate(check, player_->policyFiles(), accessHost);
  }

  void dispatchGateRefusal(const std::string&) override { failureNoted_ = true; }

  // The policy server's remembered address did not take the connect: a
  // new connection asks again as a retry and goes by name, once.
  void retryConnectByName(const std::string& host, int32_t port, const SocketAddress& failed) override {
    Held held(this);
    if (!pending_) return;
    closeSocket(true);
    socket_ = ScriptSocketConnection::create(player_, this);
    socket_->setTimeLimit(remainingMs());
    socket_->connect(host, port, PolicyFileManager::kAddressRetry, socketGate(), true, failed);
  }

  void dispatchConnect() override {
    Held held(this);
    report(true);
  }

  void dispatchSocketData(long) override {
    Held held(this);
    ScriptSocketConnection* c = socket_;
    if (!c) return;
    std::vector<uint8_t> bytes(size_t(c->unreadBytes()));
    if (!bytes.empty()) c->peek(bytes.data(), uint32_t(bytes.size()));
    c->consume(uint32_t(bytes.size()));
    const bool whole = framer_.feed(bytes.data(), bytes.size(), [&](const uint8_t* message, size_t length) {
      if (!detached_ && socket_) deliver(message, length);
    });
    if (!whole && !detached_ && socket_) {
      // A message that never ends: the connection goes, the object hears it.
      closeSocket(true);
      call("onClose", nullptr, 0);
    }
  }

  void dispatchClose() override {
    Held held(this);
    // The connection lets go of this object now: it outlives it on the
    // player's target list, and must not call back into it once it goes.
    closeSocket(true);
    call("onClose", nullptr, 0);
  }

  void dispatchOutputProgress(uint64_t, uint64_t) override {}

  void dispatchSocketError() override {
    Held held(this);
    if (pending_) {
      // Told when the time-out ends. The failed transport goes; an idle
      // one of the player's counts the rest of the time-out on its clock.
      failureNoted_ = true;
      closeSocket(true);
      socket_ = ScriptSocketConnection::create(player_, this);
      socket_->setTimeLimit(remainingMs());
      return;
    }
    closeSocket(true);
    call("onClose", nullptr, 0);
  }

  void dispatchTimeout() override {
    Held held(this);
    if (!pending_) return;
    closeSocket(true);
    report(false);
  }

  void connectionReleased(bool) override { socket_ = nullptr; }
  void connectionDestroyed() override { socket_ = nullptr; }

 private:
  // Keeps the connection while a callback runs on it.
  struct Held {
    explicit Held(XmlSocketConnection* c) : c(c) { ++c->depth_; }
    ~Held() {
      if (--c->depth_ == 0 && c->detached_) delete c;
    }
    XmlSocketConnection* c;
  };

  SocketGate socketGate() const {
    SocketGate gate;
    const PlayerConfiguration& config = player_->globals()->config();
    gate.disableSockets = config.disableSockets;
    for (const std::string& h : config.enableSocketsTo) gate.enabledHosts.push_back(h);
    return gate;
  }

  uint32_t remainingMs() const {
    const int32_t now = player_->clockMilliseconds();
    const int64_t left = int64_t(deadline_) - int64_t(now);
    return left > 0 ? uint32_t(left) : 0;
  }

  void report(bool success) {
    if (!pending_) return;
    pending_ = false;
    Script2Value arg = Script2Value::fromBoolean(success);
    call("onConnect", &arg, 1);
  }

  void deliver(const uint8_t* bytes, size_t length) {
    Script2Runtime& rt = player_->script2();
    const int version = rt.host().governingVersion();
    Script2Value text;
    std::u16string units;
    if (version >= 6 && xmlMessageUnits(bytes, length, player_->useCodePage(), &units)) {
      text = Script2Value::fromStringObject(
          Script2String::fromUtf16WithLength(rt, units.data(), uint32_t(units.size()), version));
    } else {
      // UTF-8 from version 6; below it the movie's own text as it came.
      const std::string raw(reinterpret_cast<const char*>(bytes), length);  // no zero byte inside
      text = Script2Value::fromCString(rt, raw.c_str(), version);
    }
    call("onData", &text, 1);
  }

  void call(const char* name, const Script2Value* args, uint32_t argc) {
    Script2Object* o = object();
    if (!o || player_->closing()) return;
    Script2Runtime& rt = player_->script2();
    Script2Value hold = Script2Value::fromObject(rt, o);
    std::optional<SecurityContextScope> scope;
    if (SecurityContextTable* table = player_->securityContexts())
      scope.emplace(table, objectContext(*player_, o));
    netconnection::callScript2Method(*player_, o, name, args, argc);
  }

 public:
  int32_t deadline_ = 0;

 private:
  CorePlayer* player_;
  GCRoot<GCWeakRef> object_;
  ScriptSocketConnection* socket_ = nullptr;
  XmlMessageFramer framer_;
  bool pending_ = false;
  bool failureNoted_ = false;
  bool detached_ = false;
  int depth_ = 0;
};

XmlSocketConnection* connectionOf(Script2Object* o) {
  if (!o || !o->extras() || o->extras()->destroyCallback != &onObjectDestroyed) return nullptr;
  return reinterpret_cast<XmlSocketConnection*>(o->extras()->nativePeer);
}

void onObjectDestroyed(Script2Object*, uintptr_t peer) {
  if (peer) reinterpret_cast<XmlSocketConnection*>(peer)->objectGone();
}

CorePlayer* playerOf(Script2Runtime& rt) { return dynamic_cast<CorePlayer*>(&rt.host()); }

void connect(NativeCallRecord* r, CorePlayer& player, Script2Object* self) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::fromBoolean(false);
  if (r->argc != 2) return;
  script2::script2ConvertObjectToString(rt, r->args[0]);
  script2::script2ConvertObjectToNumber(rt, r->args[1]);
  if (XmlSocketConnection* old = connectionOf(self)) old->detach();
  const int32_t port = script2::script2ToInt32(rt, r->args[1]);
  if (port >= 65536) return;
  const Script2Value& hostArg = r->args[0];
  std::string host;
  if (!hostArg.isUndefined() && hostArg.unwrapped() != script2::kWordNull) host = script2::toText(rt, hostArg);
  if (!script2::isPlainObject(self)) return;
  SecurityContext* context = objectContext(player, self);
  const char* contextUrl = context ? context->rootUrl().url.text() : nullptr;
  if (!contextUrl) return;
  if (host.empty()) {
    GlintString domain = urlDomainText(contextUrl, true);
    host = domain.text() ? domain.text() : "";
  }
  if (player.checkUrlAccess(("http://" + host).c_str(), context, 1) != 1) return;
  Script2Value timeout;
  Script2Object* owner = nullptr;
  const bool present = script2::getMemberByName(rt, self, "timeout", &timeout, 0, &owner) && !timeout.isUndefined();
  const uint32_t limit = connectTimeoutMs(present, present ? script2::script2ToInt32(rt, timeout) : 0);
  auto* c = new XmlSocketConnection(&player, self);
  c->deadline_ = int32_t(uint32_t(player.clockMilliseconds()) + limit);
  self->setNativePeer(reinterpret_cast<uintptr_t>(c));
  self->setNativeDestroyCallback(&onObjectDestroyed);
  c->start(host, port, limit);
  r->result = Script2Value::fromBoolean(true);
}

}  // namespace

uint32_t connectTimeoutMs(bool present, int32_t value) {
  if (!present) return 20000;
  const uint32_t ms = uint32_t(value);
  if (ms > 600000) return 600000;
  return ms <= 250 ? 250 : ms;
}

void xmlSocketNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  CorePlayer* player = playerOf(rt);
  Script2Object* self = r->self.object();
  if (!player || !self) return;
  switch (r->method) {
    case 0:
      connect(r, *player, self);
      return;
    case 1: {
      XmlSocketConnection* c = connectionOf(self);
      if (!c) return;
      const bool toCodePage = rt.host().governingVersion() >= 6 && player->useCodePage();
      std::vector<std::string> texts;
      for (int32_t i = 0; i < r->argc; ++i) {
        std::string text = script2::toText(rt, r->args[i]);
        if (toCodePage) {
          char* converted = utf8ToCodePageBytes(text.c_str(), kEncodingNative, false);
          if (!converted) break;
          text = converted;
          nativeFree(converted);
        }
        texts.push_back(std::move(text));
      }
      c->send(texts);
      return;
    }
    case 2:
      if (XmlSocketConnection* c = connectionOf(self)) c->detach();
      return;
    default: return;
  }
}

void installScript2XmlSocket() { script2::setFamilyDispatcher(kScript2XmlSocketClass, &xmlSocketNativeDispatch); }

}  // namespace tq::xmlsocket
