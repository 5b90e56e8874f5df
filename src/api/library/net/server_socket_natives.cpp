// ServerSocket natives: binding a numeric local address, the accept loop
// started by listen, each accepted connection handed to script as a new
// Socket in a "connect" event, and the close routine.
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Sockets.native.h"
#include "Net.native.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kServerSocketClassSocket = 403;
constexpr uint32_t kServerSocketConnectEventClass = 505;
constexpr uint32_t kServerSocketEventClass = 315;
constexpr uint32_t kServerSocketSecurityErrorClass = 24;  // the builtin library's
constexpr int32_t kServerInvalidSocket = 2002;
constexpr int32_t kServerBadPort = 2003;
constexpr int32_t kServerBadParameter = 2004;
constexpr int32_t kServerOutOfBounds = 2006;
constexpr int32_t kServerApplicationOnly = 3205;
// Movies of this format version and below have no server sockets.
constexpr int kServerSocketsFromVersion = 31;

}  // namespace

bool applicationSocketsSupported(ScriptCore* core) {
  CorePlayer* player = static_cast<PlayerScriptCore*>(core)->player();
  return player && player->getRootMovieVersion() >= kServerSocketsFromVersion;
}

SecurityContext* requireApplicationSandbox(Toplevel* toplevel) {
  SecurityContext* context = currentSecurityContext(toplevel);
  const int32_t kind = context ? context->sandboxType() : -1;
  if (kind != kSandboxApplication && kind != kSandboxRuntime)
    toplevel->throwError(kServerSocketSecurityErrorClass, kServerApplicationOnly, {});
  return context;
}

bool ServerSocketClass::get_isSupported() { return applicationSocketsSupported(core()); }

ServerSocketObject::~ServerSocketObject() {
  // Finalized by the collector: the descriptor is closed, no script runs.
  closeListener(false);
}

bool ServerSocketObject::gcTrace(Collector* c, size_t cursor) {
  context_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void ServerSocketObject::checkSandbox() {
  SecurityContext* context = requireApplicationSandbox(toplevel());
  context_.set(core()->collector(), this, context);
}

bool ServerSocketObject::playerRunning() {
  CorePlayer* player = static_cast<PlayerScriptCore*>(core())->player();
  // Also while the content stops (its targets are closed then): no event.
  return player && !player->isStopping() && !player->stopping();
}

void ServerSocketObject::internalBind(int32_t localPort, String* localAddress) {
  Toplevel* top = toplevel();
  if (bound_ || closed_ || listener_) top->throwIOError(kServerInvalidSocket);
  if (uint32_t(localPort) > 65535) top->throwRangeError(kServerBadPort);
  std::string host = localAddress ? utf8Text(localAddress) : std::string();
  if (host.empty()) host = "0.0.0.0";
  // Numeric addresses only: no name is looked up, and a NUL never cuts the
  // text short of what the script gave.
  AddressInfoList info;
  const addrinfo* record =
      host.find('\0') == std::string::npos
          ? info.lookup(host.c_str(), localPort, AI_PASSIVE | AI_NUMERICHOST, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP)
          : nullptr;
  if (!record) top->throwArgumentError(kServerBadParameter);
  CorePlayer* player = static_cast<PlayerScriptCore*>(core())->player();
  if (!player) top->throwIOError(kServerInvalidSocket);
  listener_ = new ServerSocketListener(player, this);
  closeEventPending_ = true;
  if (!listener_->bind(record)) {
    ServerSocketListener* failed = listener_;
    listener_ = nullptr;
    failed->closeListener();
    top->throwIOError(kServerInvalidSocket);
  }
  bound_ = true;
}

void ServerSocketObject::internalListen(int32_t backlog) {
  Toplevel* top = toplevel();
  if (!bound_ || !listener_) top->throwIOError(kServerInvalidSocket);
  if (backlog < 0) top->throwRangeError(kServerOutOfBounds);
  if (listening_) return;  // the loop runs already
  if (!listener_->startListening(backlog)) top->throwIOError(kServerInvalidSocket);
  listening_ = true;
}

void ServerSocketObject::internalClose() {
  if (!listener_) toplevel()->throwIOError(kServerInvalidSocket);
  // The script's own close owes no "close" event.
  closeEventPending_ = false;
  closeListener(false);
}

void ServerSocketObject::closeListener(bool dispatch) {
  if (ServerSocketListener* l = listener_) {
    listener_ = nullptr;
    l->closeListener();  // the target list frees it once its loop has ended
    if (dispatch && playerRunning()) dispatchCloseEvent();
  }
  listening_ = false;
  bound_ = false;
  closed_ = true;
  closeEventPending_ = false;
}

void ServerSocketObject::listenerClosedByRuntime() {
  // The listener has already forgotten this object.
  listener_ = nullptr;
  if (playerRunning()) dispatchCloseEvent();
  listening_ = false;
  bound_ = false;
  closed_ = true;
  closeEventPending_ = false;
}

void ServerSocketObject::dispatchCloseEvent() {
  if (!closeEventPending_) return;
  closeEventPending_ = false;
  if (!dispatcher()->hasEventListener(internEventType("close"))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8("close")->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(kServerSocketEventClass, 3, argv);
}

String* ServerSocketObject::get_localAddress() {
  GlintString text;
  if (!listener_ || !listener_->localAddress(text) || !text.text()) return nullptr;
  return core()->newStringUTF8(text.text(), int32_t(std::strlen(text.text())));
}

int32_t ServerSocketObject::get_localPort() { return listener_ ? listener_->localPort() : 0; }

void ServerSocketObject::acceptedConnection(int descriptor) {
  // Nobody to hand it to: the connection is closed rather than kept open
  // by a socket nothing can reach.
  if (!playerRunning() || !dispatcher()->hasEventListener(internEventType("connect"))) {
    ::close(descriptor);
    return;
  }
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Atom made = kNullObjectAtom;
  {
    PlayerScriptCore::TimeoutGuard guard(core);
    TryFrame frame;
    frame.beginTry(core);
    try {
      Atom argv[1] = {kNullObjectAtom};
      made = core->apiClass(toplevel(), kServerSocketClassSocket)->construct(0, argv);
      frame.endTry();
    } catch (const ScriptException& x) {
      core->reportCaughtError(frame, x);
      ::close(descriptor);
      return;
    }
  }
  auto* socket = static_cast<SocketObject*>(atomPointer(made));
  socket->adoptAccepted(descriptor, context_.get());
  Atom argv[5] = {kNullObjectAtom, core->internStringUTF8("connect")->toAtom(), kFalseAtom, kFalseAtom, made};
  dispatchFromPlayer(kServerSocketConnectEventClass, 4, argv);
}

}  // namespace api::natives
