#include "netbase/socket/server_socket_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace tq {

// What the accept thread shares with the main thread.
struct ServerSocketListener::Loop {
  ServerSocketListener* listener = nullptr;  // alive until the loop marks itself finished
  int descriptor = -1;
  int backlog = 0;
  SocketWakePipe wake;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> failures{0};
};

namespace {

// One accepted descriptor on its way to the main thread. Dropped unrun (a
// closed listener), it closes the descriptor.
class AcceptedConnectionMessage final : public NetworkASyncMessageImpl {
 public:
  explicit AcceptedConnectionMessage(int descriptor) : descriptor_(descriptor) {}
  ~AcceptedConnectionMessage() override {
    if (descriptor_ != -1) ::close(descriptor_);
  }
  void run(AsyncMessageTarget* target) override {
    const int d = descriptor_;
    descriptor_ = -1;
    static_cast<ServerSocketListener*>(target)->onAccepted(d);
  }

 private:
  int descriptor_;
};

// Errors that say the accept may work at once again (the connection went
// away before it was taken, a signal, nothing queued).
bool transientAcceptError(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO;
}

}  // namespace

ServerSocketListener::ServerSocketListener(MessageTargetOwner* player, ServerSocketListenerOwner* owner)
    : AsyncMessageTarget(player), owner_(owner), loop_(std::make_shared<Loop>()) {
  loop_->listener = this;
}

ServerSocketListener::~ServerSocketListener() {
  if (ServerSocketListenerOwner* o = owner_) {
    owner_ = nullptr;
    o->listenerClosedByRuntime();
  }
  loop_->stop.store(true);
  loop_->wake.wake();
  if (!listening_) socket_.close();
}

bool ServerSocketListener::bind(const addrinfo* record) { return socket_.bind(record); }

bool ServerSocketListener::startListening(int backlog) {
  if (listening_ || socket_.descriptor() == -1 || closed()) return false;
  Loop& loop = *loop_;
  loop.descriptor = socket_.descriptor();
  loop.backlog = backlog <= 0 ? 128 : backlog;
  if (::listen(loop.descriptor, loop.backlog) != 0) return false;
  // Non-blocking: a connection that vanished between the wait and the
  // accept must not leave the loop stuck in accept.
  const int flags = ::fcntl(loop.descriptor, F_GETFL, 0);
  if (flags == -1 || ::fcntl(loop.descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  setFinished(false);
  auto* holder = new std::shared_ptr<Loop>(loop_);
  if (!thread_.start(&ServerSocketListener::loopBody, holder, kThreadPriorityTimeCritical, "Server socket",
                     nullptr)) {
    delete holder;
    setFinished(true);
    return false;
  }
  listening_ = true;
  return true;
}

void ServerSocketListener::loopBody(void* holder) {
  std::shared_ptr<Loop> keep = std::move(*static_cast<std::shared_ptr<Loop>*>(holder));
  delete static_cast<std::shared_ptr<Loop>*>(holder);
  Loop& loop = *keep;
  uint32_t backoffMs = 0;
  auto backOff = [&] { backoffMs = backoffMs ? std::min(backoffMs * 2, kMaxBackoffMs) : 10; };
  while (!loop.stop.load()) {
    pollfd waits[2] = {{loop.wake.waitDescriptor(), POLLIN, 0}, {loop.descriptor, POLLIN, 0}};
    // After a failing accept only the wake pipe is watched for a while;
    // then the accept is tried again.
    const int ready = backoffMs ? ::poll(waits, 1, int(backoffMs)) : ::poll(waits, 2, -1);
    if (loop.stop.load()) break;
    if (ready > 0 && (waits[0].revents & POLLIN)) loop.wake.onReadable();
    if (ready < 0 && errno != EINTR) {
      backOff();
      continue;
    }
    if (!backoffMs && (ready <= 0 || !(waits[1].revents & (POLLIN | POLLERR | POLLHUP)))) continue;
    const int accepted = ::accept4(loop.descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted == -1) {
      if (transientAcceptError(errno))
        backoffMs = 0;
      else
        loop.failures.fetch_add(1), backOff();
      continue;
    }
    backoffMs = 0;
    loop.accepted.fetch_add(1);
    // A closed listener frees the message, which closes the descriptor.
    loop.listener->postMessage(new AcceptedConnectionMessage(accepted));
  }
  ::close(loop.descriptor);
  // The last touch of the listener: the target list may free it from now on.
  loop.listener->setFinished(true);
}

void ServerSocketListener::closeListener() {
  owner_ = nullptr;
  close();
}

void ServerSocketListener::onClose() {
  loop_->stop.store(true);
  loop_->wake.wake();
  if (!listening_) socket_.close();
  // The runtime's close (shutdown, a sweep) tells a still attached owner.
  if (ServerSocketListenerOwner* o = owner_) {
    owner_ = nullptr;
    o->listenerClosedByRuntime();
  }
}

void ServerSocketListener::stopWork() {
  loop_->stop.store(true);
  loop_->wake.wake();
}

uint64_t ServerSocketListener::acceptedCount() const { return loop_->accepted.load(); }
uint64_t ServerSocketListener::acceptFailures() const { return loop_->failures.load(); }

void ServerSocketListener::onAccepted(int descriptor) {
  if (ServerSocketListenerOwner* o = owner_) {
    o->acceptedConnection(descriptor);
  } else {
    ::close(descriptor);
  }
}

}  // namespace tq
