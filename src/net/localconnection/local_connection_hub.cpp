/*
 * Script objects in separate players call each other's methods here through a shared name table
 * and a single message slot. Connecting puts a name in the table and a listener in the hub, while
 * sending only builds an AMF0 message and queues it. Each idle pass of the hub takes a message
 * waiting for one of its listeners, checks permission and calls the method, then tries to post its
 * own oldest queued message and reports the outcome through onStatus. The hub releases the
 * channel's lock before it runs those script handlers. Listeners and queued messages refer to
 * their objects weakly, so either may find its object gone.
 */
#include "net/localconnection/local_connection_hub.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "net/amf/amf_host.h"
#include "net/amf/amf_serializer.h"
#include "net/netconnection/script2_net_connection.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/security/url_check.h"
#include "netbase/security/sandbox.h"
#include "netbase/security/sandbox_policy.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/app_runtime.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::localconnection {

using namespace tq::script2;

namespace {

// The native state of a LocalConnection object.
struct LocalConnectionState {
  // Set when the object is constructed; the destroy callback needs it to find the hub again.
  CorePlayer* player = nullptr;
  bool perUser = false;
  bool locked = false;     // connect, send or close ran: perUser is fixed
  // Stays true after close. The destroy callback then asks the hub to remove a listener that is no
  // longer there, which does nothing.
  bool connected = false;  // a name was registered
};

// The index of a name becomes its method number when the class is defined, so the order here must
// agree with the kLc constants the dispatcher switches on.
const char* const kMethodNames[] = {"connect", "send", "close", "domain"};

// The lengths are compared first because strncasecmp looks at no more than a.size() characters:
// without that test "con" would equal "connect".
bool sameText(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Takes IPv4 and IPv6 text. Brackets around a host, as in "[::1]", are stripped first because
// inet_pton does not accept them.
bool isIpAddress(const std::string& host) {
  uint8_t raw[16];
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return inet_pton(AF_INET, h.c_str(), raw) == 1 || inet_pton(AF_INET6, h.c_str(), raw) == 1;
}

std::string lastTwoLabels(const std::string& host) {
  if (isIpAddress(host)) return host;
  const size_t last = host.rfind('.');
  if (last == std::string::npos || last == 0) return host;
  const size_t before = host.rfind('.', last - 1);
  return before == std::string::npos ? host : host.substr(before + 1);
}

// text() can be null, and a std::string must not be built from a null pointer.
std::string urlText(const ParsedUrl& url) { return url.url.text() ? url.url.text() : ""; }

bool startsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

// Returns null unless the object has the LocalConnection kind and still carries its native peer.
// The kind is tested before the cast because the peer is a bare integer that other native kinds
// could use for their own state.
LocalConnectionState* stateOf(Script2Object* o) {
  if (!o || o->kind() != kScript2LocalConnectionKind || !o->extras() || !o->extras()->nativePeer) return nullptr;
  return reinterpret_cast<LocalConnectionState*>(o->extras()->nativePeer);
}

// --- AMF0 header values ---

void writeString(std::vector<uint8_t>& out, const std::string& s) {
  // Marker 2 carries a 16-bit big-endian length, so 65535 bytes is the longest short string;
  // anything longer takes marker 12 with a 32-bit length. "_r" becomes 2, 0, 2, '_', 'r'.
  if (s.size() < 65536) {
    out.push_back(2);
    out.push_back(uint8_t(s.size() >> 8));
    out.push_back(uint8_t(s.size()));
  } else {
    out.push_back(12);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(s.size() >> shift));
  }
  out.insert(out.end(), s.begin(), s.end());
}

void writeBoolean(std::vector<uint8_t>& out, bool b) {
  out.push_back(1);
  out.push_back(b ? 1 : 0);
}

// Writes nine bytes: marker 0, then the IEEE double with its high byte first. 1.0 gives 0, 3F, F0
// and six zero bytes. Shifting the copied bits makes the result independent of the machine's byte
// order.
void writeNumber(std::vector<uint8_t>& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  out.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(bits >> shift));
}

// Lets the AMF serializer give a class to the objects it creates without knowing about the player;
// the request is passed on to the runtime's host.
class PlayerAmfHost final : public amf::AmfHost {
 public:
  explicit PlayerAmfHost(Script2Runtime& rt) : rt_(rt) {}
  void giveClass(Script2Object* o, const char* className) override { rt_.host().setObjectClass(o, className); }

 private:
  Script2Runtime& rt_;
};

// The object's security context; an object native code made outside any
// movie's objects belongs to the root movie.
SecurityContext* contextOf(CorePlayer& player, Script2Object* o) {
  if (SecurityContext* c = player.script2ObjectContext(o)) return c;
  return player.rootSecurityContext();
}

// A missing context counts as https, so a receiver without one still treats a plain http sender as
// insecure.
bool contextIsHttps(SecurityContext* c) { return !c || startsWithNoCase(urlText(c->rootUrl()), "https:"); }

std::string localPathOf(SecurityContext* c) {
  const std::string url = c ? urlText(c->rootUrl()) : std::string();
  return startsWithNoCase(url, "file://") ? url.substr(7) : url;
}

// A call refused between content from the local file system and content
// from the network goes to the player's security reports (they reach a
// debugger, when one listens): which side is local picks the message, the
// local party's path or URL and the remote party's URL or domain follow,
// sender first.
void reportCrossSandboxRefusal(CorePlayer& player, bool senderIsLocal, const std::string& senderText,
                               const std::string& receiverText) {
  SecurityContextTable* table = player.securityContexts();
  if (!table) return;
  SecurityReportingScope reporting(table, true);
  reportViolation(table, senderIsLocal ? kReasonLocalOutbound : kReasonLocalInbound, senderText.c_str(), receiverText.c_str());
}

}  // namespace

// Gives the domain that prefixes connection names and identifies a sender. A name from the sandbox
// policy wins, then "localhost" for file content, then the host, whole if exact is set and
// otherwise cut to its last two labels. An empty result means there is no usable domain, and
// callers that need one refuse the call.
std::string domainText(CorePlayer& player, SecurityContext* context, bool exact) {
  if (!context) return std::string();
  if (const SandboxPolicy* policy = context->accessPolicy()) {
    ApplicationIdentity identity;
    std::string id;
    if (AppRuntime* runtime = getAppRuntime()) id = runtime->application().id;
    identity.applicationId = id.c_str();
    GlintString name = policy->localConnectionName(context->sandboxType(), identity);
    if (name.text() && *name.text()) return name.text();
  }
  const ParsedUrl& url = context->rootUrl();
  if (url.kind == kUrlFile) return "localhost";
  const std::string host = url.host.text() ? url.host.text() : "";
  if (host.empty()) return std::string();
  return exact ? host : lastTwoLabels(host);
}

// --- listeners and messages ---

LocalConnectionListener::LocalConnectionListener(CorePlayer& player, Script2Object* object, std::string fullName,
                                                 int32_t sandboxKind)
    : object_(player.collector(), gcGetWeakRef(object)), fullName_(std::move(fullName)), sandboxKind_(sandboxKind) {}

// Null once the object has been collected, so callers must test the result each time.
Script2Object* LocalConnectionListener::getObject() const {
  GCWeakRef* w = object_.get();
  return w ? static_cast<Script2Object*>(w->get()) : nullptr;
}

OutgoingLocalMessage::OutgoingLocalMessage(CorePlayer& player, Script2Object* sender, int32_t versionAtSend,
                                           int32_t senderVersion, int32_t senderSandbox, std::vector<uint8_t> bytes)
    : sender_(player.collector(), gcGetWeakRef(sender)),
      versionAtSend_(versionAtSend),
      senderVersion_(senderVersion),
      senderSandbox_(senderSandbox),
      bytes_(std::move(bytes)) {}

Script2Object* OutgoingLocalMessage::getObject() const {
  GCWeakRef* w = sender_.get();
  return w ? static_cast<Script2Object*>(w->get()) : nullptr;
}

// --- the hub ---

LocalConnectionHub::LocalConnectionHub(CorePlayer& player, bool perUser, std::unique_ptr<LocalConnectionChannel> c)
    : player_(player), perUser_(perUser), channel_(c ? std::move(c) : std::make_unique<LocalConnectionChannel>(perUser)) {}

LocalConnectionHub::~LocalConnectionHub() {
  // The names of this player's listeners leave the shared table.
  if (channel_->lock()) {
    for (auto& l : listeners_) channel_->unregisterName(l->getName(), l->sandboxKind());
    channel_->unlock();
  }
}

// Makes the shared table entry and the local listener together, under one lock, or neither of
// them. An object can hold one name at a time, so a second connect without a close fails. The name
// may be held by a LocalConnection that is garbage but not yet destroyed, so a refusal is retried
// after a cheap reap and then after a full collection.
bool LocalConnectionHub::registerListener(Script2Object* object, const std::string& fullName, int32_t sandboxKind) {
  for (auto& l : listeners_)
    if (l->getObject() == object) return false;
  // A channel nobody can lock reaches nobody: the connect fails.
  if (!channel_->lock()) return false;
  bool ok = channel_->registerName(fullName, sandboxKind, sandboxKind, '3');
  if (!ok) {
    // Collected LocalConnections unregister their names as they go.
    player_.collector()->zct().reap(false);
    ok = channel_->registerName(fullName, sandboxKind, sandboxKind, '3');
  }
  if (!ok) {
    player_.collector()->collect();
    player_.collector()->requestCollection();
    ok = channel_->registerName(fullName, sandboxKind, sandboxKind, '3');
  }
  // The newest listener goes to the front, and idle searches from there.
  if (ok) listeners_.insert(listeners_.begin(), std::make_unique<LocalConnectionListener>(player_, object, fullName,
                                                                                          sandboxKind));
  channel_->unlock();
  return ok;
}

// The result is the shared table's answer, not whether a listener was found: the local listener is
// erased even if its name had already left the table. An object that was not connected gives
// false.
bool LocalConnectionHub::removeListener(Script2Object* object) {
  bool removed = false;
  if (!channel_->lock()) return false;
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if ((*it)->getObject() != object) continue;
    removed = channel_->unregisterName((*it)->getName(), (*it)->sandboxKind());
    listeners_.erase(it);
    break;
  }
  channel_->unlock();
  return removed;
}

// Drops listeners whose objects are gone, along with their shared names. Idle and the destroy
// callback call this with the lock already held, so the channel's lock has to nest.
void LocalConnectionHub::purgeDeadListeners() {
  if (!channel_->lock()) return;
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    if ((*it)->getObject()) {
      ++it;
      continue;
    }
    channel_->unregisterName((*it)->getName(), (*it)->sandboxKind());
    it = listeners_.erase(it);
  }
  channel_->unlock();
}

void LocalConnectionHub::queue(std::unique_ptr<OutgoingLocalMessage> message) { pending_.push_back(std::move(message)); }

void LocalConnectionHub::idle() {
  // With no listeners and nothing to send, the pass ends before touching the semaphore that is
  // shared with other players.
  if (idling_ || (listeners_.empty() && pending_.empty())) return;
  idling_ = true;  // a delivered call that sends or connects does not re-enter
  std::vector<uint8_t> taken;
  LocalConnectionListener* target = nullptr;
  if (channel_->lock()) {
    purgeDeadListeners();
    if (channel_->messageLength() > LocalConnectionChannel::kMessageCapacity) {
      // Another writer's length past the slot: never copied.
      channel_->clearMessage();
      ++dropped_;
    }
    // Has to come before the length is read, because expiry empties the slot and also removes the
    // target's registrations from the table.
    channel_->expireMessage();
    // Read afresh because either step above may have cleared the slot; 0 means empty.
    const uint32_t length = channel_->messageLength();
    if (length != 0 && length <= LocalConnectionChannel::kMessageCapacity) {
      std::string name;
      if (channel_->readTargetName(&name, 1024)) {
        // Names compare without case, as they do in the table. When no listener here matches, the
        // message stays in the slot for another player to take or for expiry to clear.
        for (auto& l : listeners_) {
          if (l->getName().size() == name.size() && strncasecmp(l->getName().data(), name.data(), name.size()) == 0) {
            target = l.get();
            break;
          }
        }
      }
      if (target) {
        // The bytes are copied and the slot freed while the lock is held, so no other player can
        // take the same message, and delivery can then run script without blocking the others.
        taken.assign(channel_->messageBytes(), channel_->messageBytes() + length);
        channel_->clearMessage();
      }
    }
    channel_->unlock();
  }
  if (target) {
    // The listener may go while its object runs: keep a copy of what
    // delivery needs.
    deliver(*target, taken);
  }
  if (!pending_.empty()) {
    OutgoingLocalMessage& m = *pending_.front();
    // A result of 0 means the slot was busy or the lock failed. The message then stays at the
    // front and is tried again on the next pass, which keeps messages in the order they were sent.
    // At most one is posted per pass.
    int r = 0;
    if (channel_->lock()) {
      r = channel_->postMessage(m.getBytes(), m.getLength(), m.senderVersion(), m.versionAtSend(), m.senderSandbox());
      channel_->unlock();
    }
    if (r == 1 || r == 2) {
      // Taken off the queue before onStatus runs, because that handler may call send and append to
      // the same queue.
      std::unique_ptr<OutgoingLocalMessage> done = std::move(pending_.front());
      pending_.pop_front();
      reportStatus(*done, r == 1);
    }
  }
  idling_ = false;
}

// Calls onStatus on the sender with an object whose level is "status" or "error". "status" means
// the message reached the slot with a receiver registered, not that the receiver allowed or ran
// the call. If the sender has been collected, the report is dropped.
void LocalConnectionHub::reportStatus(OutgoingLocalMessage& m, bool delivered) {
  Script2Object* o = m.getObject();
  if (!o) return;
  Script2Runtime& rt = player_.script2();
  Script2Value hold = Script2Value::fromObject(rt, o);
  Script2Value info = Script2Value::newObject(rt);
  rt.host().setObjectClass(info.object(), "Object");
  info.object()->setStringMemberByName("level", delivered ? "status" : "error");
  // The handler runs in the sender's own security context rather than whichever one was current
  // during the idle pass.
  std::optional<SecurityContextScope> scope;
  if (SecurityContextTable* table = player_.securityContexts()) scope.emplace(table, contextOf(player_, o));
  netconnection::callScript2Method(player_, o, "onStatus", &info, 1);
}

// Parses the header, decides whether the receiver accepts this sender, and only then decodes the
// arguments and calls the method. A refusal or a malformed message ends quietly here; the sender
// hears nothing of it, since its status was settled when the message was posted.
void LocalConnectionHub::deliver(LocalConnectionListener& listener, const std::vector<uint8_t>& message) {
  Script2Object* o = listener.getObject();
  if (!o) return;
  LocalMessageHeader h;
  if (!parseMessageHeader(message.data(), uint32_t(message.size()), &h)) return;
  Script2Runtime& rt = player_.script2();
  // Keeps the receiver referenced while its handlers run, as they may drop the script's last
  // reference to it.
  Script2Value hold = Script2Value::fromObject(rt, o);
  SecurityContext* receiver = contextOf(player_, o);
  std::optional<SecurityContextScope> scope;
  if (SecurityContextTable* table = player_.securityContexts()) scope.emplace(table, receiver);
  // The permission check.
  const bool receiverExact = !receiver || receiver->usesExactDomain();
  std::string domain = h.domain;
  const char* ask = "allowDomain";
  bool insecure = false;
  bool exactCase = false;
  if (h.exact || receiverExact) {
    exactCase = true;
    // The call is insecure when an https receiver hears from a sender that is not https, except
    // for "localhost" senders to receivers of version 7 or below. Take an http sender of version 8
    // and an https receiver with exact domains: allowInsecureDomain is looked up, and if the
    // receiver lacks it the call is refused.
    if (!contextIsHttps(receiver) || h.https || (receiver && receiver->version <= 7 && h.domain == "localhost")) {
      ask = "allowDomain";
    } else {
      ask = receiverExact ? "allowInsecureDomain" : "allowDomain";
      insecure = true;
    }
  } else if (h.version >= 7 && h.domain != "localhost") {
    domain = lastTwoLabels(h.domain);
  }
  const int32_t mine = receiver ? receiver->sandboxType() : kSandboxLocalTrusted;
  Script2Value fn;
  Script2Object* owner = nullptr;
  // A member of that name that is not a function counts as absent, and the default rules below
  // apply.
  const bool exists = getMemberByName(rt, o, ask, &fn, 0, &owner) && fn.isObject() && fn.object()->isFunction();
  bool allowed = false;
  if (exists) {
    Script2Value arg = nativeText(rt, domain.c_str());
    Script2Value answer;
    netconnection::callScript2Method(player_, o, ask, &arg, 1, &answer);
    allowed = toBoolean(rt, answer);
    // A handler's yes does not override the sandbox split for senders of version 8 and up:
    // local-with-file content cannot exchange calls with remote or local-with-network content in
    // either direction. Only the pairs of local-with-file and remote are also reported.
    if (allowed && h.version >= 8) {
      const int32_t s = h.sandbox;
      if ((s == kSandboxLocalWithFile && (mine == kSandboxLocalWithNetwork || mine == kSandboxRemote)) ||
          (s == kSandboxLocalWithNetwork && mine == kSandboxLocalWithFile) ||
          (s == kSandboxRemote && mine == kSandboxLocalWithFile))
        allowed = false;
      if (s == kSandboxLocalWithFile && mine == kSandboxRemote)
        reportCrossSandboxRefusal(player_, true, h.path, receiver ? urlText(receiver->rootUrl()) : std::string());
      else if (s == kSandboxRemote && mine == kSandboxLocalWithFile)
        reportCrossSandboxRefusal(player_, false, h.domain, localPathOf(receiver));
    }
  } else {
    // With no handler the first rule that matches decides, and no match means refusal. Senders
    // below version 8 are treated as remote unless their domain is "localhost", which is accepted
    // outright. The insecure test precedes the trusted one, so even a local-trusted sender is
    // refused when its call is insecure.
    int32_t senderSandbox = h.sandbox;
    if (h.version < 8 && h.domain == "localhost") {
      allowed = true;
    } else {
      if (h.version < 8) senderSandbox = kSandboxRemote;
      if (insecure) {
        allowed = false;
      } else if (h.version == 6 && exactCase) {
        allowed = false;
      } else if (h.version >= 8 && senderSandbox == kSandboxLocalTrusted) {
        allowed = true;
      } else if (senderSandbox == mine) {
        if (mine != kSandboxRemote) {
          allowed = true;
        } else {
          const std::string own = domainText(player_, receiver, exactCase);
          allowed = own.size() == h.domain.size() && strncasecmp(own.data(), h.domain.data(), own.size()) == 0;
        }
      }
    }
  }
  // The permission handler was script and could have changed the object, so its native state is
  // looked up again before the method is called.
  if (!allowed || !stateOf(o)) return;
  // The arguments, in message order (last to first), back into call order.
  PlayerAmfHost amfHost(rt);
  amf::AmfSerializer s(message.data() + h.end, uint32_t(message.size() - h.end), rt, amfHost, true);
  std::vector<Script2Value> values;
  // The serializer starts at h.end, so its position is measured from there and the limit is the
  // size less the header.
  while (s.stream().position() < int64_t(message.size() - h.end)) {
    Script2Value v;
    s.serialize(v, true);
    // One argument that cannot be decoded drops the whole call; the method is never run with a
    // partial list.
    if (s.stream().error()) return;
    values.push_back(v);
  }
  std::reverse(values.begin(), values.end());
  netconnection::callScript2Method(player_, o, h.method.c_str(), values.data(), uint32_t(values.size()));
}

// A player has one hub for per-user connections and one for global ones, made on first use and
// then owned by the player. With create false the result may be null, which keeps the destruction
// of an object from building a hub.
LocalConnectionHub* hubOf(CorePlayer& player, bool perUser, bool create) {
  auto* hub = dynamic_cast<LocalConnectionHub*>(player.localConnectionTransport(perUser));
  if (hub || !create) return hub;
  auto made = std::make_unique<LocalConnectionHub>(player, perUser);
  hub = made.get();
  player.setLocalConnectionTransport(perUser, std::move(made));
  return hub;
}

// --- the natives ---

namespace {

// Clears the peer first, so stateOf gives null for this object from then on, and frees the state
// last because the hub lookup reads it.
void onDestroyed(Script2Object* o, uintptr_t peer) {
  auto* state = reinterpret_cast<LocalConnectionState*>(peer);
  o->setNativePeer(0);
  if (state->connected && state->player)
    if (LocalConnectionHub* hub = hubOf(*state->player, state->perUser, false)) {
      hub->channel().lock();
      // The weak reference may or may not still give the object at this point. If it does, this
      // call finds the listener; if not, the purge that follows removes it as dead. One lock
      // around both keeps other players out in between.
      hub->removeListener(o);
      hub->purgeDeadListeners();
      hub->channel().unlock();
    }
  delete state;
}

void connect(NativeCallRecord* r, CorePlayer& player, Script2Object* self, LocalConnectionState& state) {
  Script2Runtime& rt = *r->rt;
  // Set before any check, so each early return below answers false.
  r->result = Script2Value::fromBoolean(false);
  if (r->argc < 1 || player.networkingMode() == 2) return;
  const Script2Value& a = r->arg(0);
  if (a.kind() != kKindString && a.kind() != kKindName) return;
  const std::string name = toText(rt, a);
  // A colon separates domain and name in the full name, so a script cannot supply its own and
  // claim a name under another domain.
  if (name.empty() || name.find(':') != std::string::npos) return;
  SecurityContext* context = contextOf(player, self);
  std::string fullName = name;
  if (name[0] != '_') {
    const std::string domain = domainText(player, context, false);
    if (domain.empty()) return;
    fullName = domain + ":" + name;
  }
  LocalConnectionHub* hub = hubOf(player, state.perUser, true);
  if (!hub) {
    r->result = Script2Value();
    return;
  }
  // Set before registering, so even a connect that fails on a taken name fixes isPerUser.
  state.locked = true;
  const int32_t sandbox = context ? context->sandboxType() : kSandboxLocalTrusted;
  if (!hub->registerListener(self, fullName, sandbox)) return;
  state.connected = true;
  r->result = Script2Value::fromBoolean(true);
}

// Returns true once the message is queued; whether a receiver was there comes later through
// onStatus. Unlike connect, this needs a security context, since the header is filled from it.
void send(NativeCallRecord* r, CorePlayer& player, Script2Object* self, LocalConnectionState& state) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::fromBoolean(false);
  if (r->argc < 2 || player.networkingMode() == 2) return;
  auto text = [&](const Script2Value& v, std::string* out) {
    if (v.kind() != kKindString && v.kind() != kKindName) return false;
    *out = toText(rt, v);
    return true;
  };
  std::string name;
  std::string method;
  if (!text(r->arg(0), &name) || !text(r->arg(1), &method)) return;
  // These methods belong to the object or are its callbacks, so a remote caller must not be able
  // to invoke them. The comparison ignores case, and "ONSTATUS" is refused too.
  for (const char* reserved : {"connect", "send", "close", "domain", "allowDomain", "allowInsecureDomain", "onStatus"})
    if (sameText(method, reserved)) return;
  SecurityContext* context = contextOf(player, self);
  const std::string senderDomain = domainText(player, context, false);
  if (name.empty() || method.empty() || senderDomain.empty()) return;
  // A name that already has a domain, or starts with an underscore, is used as given; "chat" sent
  // from example.com becomes "example.com:chat".
  const std::string fullName =
      name.find(':') != std::string::npos || name[0] == '_' ? name : senderDomain + ":" + name;
  LocalConnectionHub* hub = hubOf(player, state.perUser, true);
  if (!hub || !context) {
    r->result = Script2Value();
    return;
  }
  state.locked = true;
  const int32_t sandbox = context->sandboxType();
  // The receiver's registered version decides which header fields follow, and 0 means nobody is
  // registered yet. It travels with the queued message so that posting can detect a receiver whose
  // version has changed since the header was laid out.
  const int v = hub->channel().receiverVersion(fullName, sandbox);
  std::vector<uint8_t> bytes;
  writeString(bytes, fullName);
  writeString(bytes, v < 2 ? senderDomain : domainText(player, context, true));
  if (v > 1) {
    writeBoolean(bytes, context->usesExactDomain());
    writeBoolean(bytes, contextIsHttps(context));
  }
  if (v > 2) {
    writeNumber(bytes, sandbox);
    writeNumber(bytes, context->version);
    if (sandbox == kSandboxLocalWithFile) writeString(bytes, localPathOf(context));
  }
  if (v > 3) writeNumber(bytes, 0);
  writeString(bytes, method);
  PlayerAmfHost host(rt);
  amf::AmfSerializer s(rt, host, false);
  // Arguments are written last to first, and deliver reverses them again. Indexes 0 and 1 are the
  // connection and method names, so f(a, b) writes b, then a.
  for (int32_t i = r->argc - 1; i >= 2; --i) {
    Script2Value arg = r->arg(i);
    s.serialize(arg, true);
    if (s.stream().error()) return;
    // Checked after each argument so that a long list stops early instead of being serialized in
    // full.
    if (uint64_t(bytes.size()) + uint64_t(s.stream().position()) > LocalConnectionChannel::kMessageCapacity) return;
  }
  bytes.insert(bytes.end(), s.stream().buffer(), s.stream().buffer() + s.stream().position());
  // Still needed after the loop, which does not run when there are no arguments: long names alone
  // can exceed the slot.
  if (bytes.size() > LocalConnectionChannel::kMessageCapacity) return;
  hub->queue(std::make_unique<OutgoingLocalMessage>(player, self, v, context->version, sandbox, std::move(bytes)));
  r->result = Script2Value::fromBoolean(true);
}

}  // namespace

// Serves the constructor, the methods and the isPerUser property, told apart by the method number.
// Construction is handled first because the other operations need the state it creates.
void script2LocalConnectionDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  if (!player) return;
  const uint32_t op = uint32_t(r->method);
  if (op == kLcConstruct) {
    const Script2Value& target = r->construct ? r->self : r->arg(0);
    Script2Object* o = target.isObject() ? target.object() : nullptr;
    // Only a plain object with no native peer or destroy callback is taken over; replacing either
    // would leak or orphan the state of its previous owner. Constructing twice on the same object
    // therefore does nothing.
    if (!o || o->kind() != kObjectPlain || o->isFunction() ||
        (o->extras() && (o->extras()->nativePeer || o->extras()->destroyCallback)))
      return;
    auto* state = new LocalConnectionState;
    state->player = player;
    o->setKind(kScript2LocalConnectionKind);
    o->setNativePeer(reinterpret_cast<uintptr_t>(state));
    // From here the object owns the state, and this callback is what frees it.
    o->setNativeDestroyCallback(&onDestroyed);
    return;
  }
  Script2Object* self = r->self.isObject() ? r->self.object() : nullptr;
  LocalConnectionState* state = stateOf(self);
  if (!state) {
    // Called on an object that is not a LocalConnection, the methods and the getter answer false,
    // while the setter leaves the result alone.
    if (op <= kLcGetIsPerUser) r->result = Script2Value::fromBoolean(false);
    return;
  }
  Script2Value hold = Script2Value::fromObject(rt, self);
  switch (op) {
    case kLcConnect:
      connect(r, *player, self, *state);
      return;
    case kLcSend:
      send(r, *player, self, *state);
      return;
    // Close fixes isPerUser as well, even if the object was never connected, in which case it
    // returns false.
    case kLcClose: {
      LocalConnectionHub* hub = hubOf(*player, state->perUser, true);
      state->locked = true;
      r->result = Script2Value::fromBoolean(hub && hub->removeListener(self));
      return;
    }
    case kLcDomain: {
      SecurityContext* context = contextOf(*player, self);
      r->result = nativeText(rt, domainText(*player, context, context && context->usesExactDomain()).c_str());
      return;
    }
    case kLcGetIsPerUser:
      r->result = Script2Value::fromBoolean(state->perUser);
      return;
    case kLcSetIsPerUser: {
      if (r->argc < 1) return;
      const bool value = toBoolean(rt, r->arg(0));
      // Setting the current value again is accepted silently, even after the flag is fixed; only a
      // real change draws the warning.
      if (value == state->perUser) return;
      if (state->locked) {
        rt.host().reportWarning("Warning 102: LocalConnection.isPerUser cannot change once connect, send or "
                                "close has run.\n");
        return;
      }
      state->perUser = value;
      return;
    }
    default:
      return;
  }
}

void installScript2LocalConnection() { setFamilyDispatcher(kScript2LocalConnectionClass, &script2LocalConnectionDispatch); }

// Builds the constructor, fills its prototype and publishes the class on the global object last,
// so a failure on the way leaves no half-made class visible to scripts.
void defineScript2LocalConnectionClass(Script2Runtime& rt, Script2Object* global) {
  if (!global) return;
  Script2Value ctor;
  makeNativeFunction(rt, kScript2LocalConnectionClass, kLcConstruct, true, &ctor);
  if (!ctor.isObject()) return;
  Script2Member* pm = ctor.object()->findMemberByCString("prototype");
  Script2Value proto = pm ? Script2Value::fromWord(pm->value.word()) : Script2Value();
  if (!proto.isObject()) return;
  for (uint32_t i = 0; i < sizeof(kMethodNames) / sizeof(kMethodNames[0]); ++i) {
    Script2Value fn;
    makeNativeFunction(rt, kScript2LocalConnectionClass, i, false, &fn);
    proto.object()->setMemberByName(kMethodNames[i], fn);
  }
  // The property calls the dispatcher directly with its own getter and setter numbers, so
  // isPerUser is not in the list of method names.
  proto.object()->addNativeProperty("isPerUser", &script2LocalConnectionDispatch, kLcGetIsPerUser, kLcSetIsPerUser,
                                    kAttrDontEnum);
  global->setMemberByName("LocalConnection", ctor);
}

}  // namespace tq::localconnection
