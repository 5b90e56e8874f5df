#include "diagnostics/debugger/debug_connection.h"
#include "vm/exec/safepoint/safepoint_lock.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/net/tcp_connection.h"
#include "platform/threads/async_message_target.h"
#include "platform/threads/safe_thread.h"

namespace tq {

// The socket lives on its own target list: the player's servicing pass
// never sees it, only the socket thread and a connecting player poll it.
class DebugSocketOwner : public MessageTargetOwner {
 public:
  AsyncMessageTargetList& asyncTargetList() override { return list_; }
  void enqueueMessage(NetworkASyncMessageImpl* message) override {
    if (message) message->discard();
  }
  void deliverQueuedMessages() override {}
  bool isStopping() const override { return false; }

 private:
  AsyncMessageTargetList list_;
};

class DebugSocket : public PlatformTcpConnection {
 public:
  DebugSocket(MessageTargetOwner* owner, DebugRouting* routing) : PlatformTcpConnection(owner), routing_(routing) {}
  DebugSocket(MessageTargetOwner* owner, DebugRouting* routing, int descriptor)
      : PlatformTcpConnection(owner, descriptor), routing_(routing) {}

  void reportConnected() { onConnectResult(false); }
  // The debugger left too much unread: the connection ends as a broken
  // stream's does.
  void cutOff() {
    closeSocket();
    setState(kClosed, false);
  }
  bool readPaused() const override {
    return bufferedBytes() >= DebugConnection::kReadPauseBytes ||
           routing_->queuedBytes() >= DebugConnection::kReadPauseBytes;
  }

 protected:
  void onConnectResult(bool failed) override {
    auto item = std::make_unique<DebugQueueItem>();
    item->kind = DebugQueueItem::kConnectResult;
    item->failed = failed;
    routing_->deliverToActive(std::move(item));
  }
  void onClosed() override {
    auto item = std::make_unique<DebugQueueItem>();
    item->kind = DebugQueueItem::kClosed;
    routing_->deliverToActive(std::move(item));
  }
  void onData(bool error, const uint8_t* data, long count) override {
    if (!error && count <= 0) return;
    // A read error, or a stream the reassembler refused (a message longer
    // than the cap): the connection ends, the sessions hear it closed and
    // the player runs on.
    if (error || !routing_->receive(data, size_t(count))) {
      closeSocket();
      setState(kClosed, false);
    }
  }

 private:
  DebugRouting* routing_;
};

struct DebugConnection::Link {
  std::recursive_mutex lock;  // the connection lock
  DebugSocketOwner owner;
  DebugRouting routing;
  DebugSocket* socket = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> closeRequested{false};
  std::atomic<bool> running{false};
  std::atomic<bool> cutOff{false};
  std::mutex startLock;
  std::condition_variable started;
  bool startDone = false;
};

struct DebugConnection::StartRecord {
  std::shared_ptr<Link> link;
  int descriptor;
};

DebugConnection::DebugConnection() : link_(std::make_shared<Link>()) {}

DebugConnection::~DebugConnection() {
  close();
  link_->stop.store(true);
  if (thread_) {
    // A thread that does not end in time keeps its own reference to the
    // link; the thread object lets go of it without touching ours.
    thread_->requestStopAndWait(2000);
  }
}

DebugRouting& DebugConnection::routing() {
  return link_->routing;
}

void DebugConnection::socketThreadMain(void* data) {
  std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(data));
  std::shared_ptr<Link> link = record->link;
  const int descriptor = record->descriptor;
  record.reset();
  {
    SafepointAwareLock<std::recursive_mutex> g(link->lock);
    link->socket = descriptor == -1 ? new DebugSocket(&link->owner, &link->routing)
                                    : new DebugSocket(&link->owner, &link->routing, descriptor);
    if (descriptor != -1) link->socket->reportConnected();
  }
  {
    SafepointAwareLock<std::mutex> g(link->startLock);
    link->startDone = true;
  }
  link->started.notify_all();
  while (!link->stop.load() && !link->closeRequested.load()) {
    {
      SafepointAwareLock<std::recursive_mutex> g(link->lock);
      link->socket->poll();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    SafepointAwareLock<std::recursive_mutex> g(link->lock);
    DebugSocket* socket = link->socket;
    link->socket = nullptr;
    socket->close();
    // Quiet: the close was asked for, nobody waits for its report.
    socket->setState(SocketConnection::kClosed, true);
    delete socket;
  }
  link->running.store(false);
}

bool DebugConnection::startSocketThread(int descriptor) {
  {
    SafepointAwareLock<std::recursive_mutex> g(link_->lock);
    // A socket that is being closed does not count: its thread is leaving.
    if (link_->socket && !link_->closeRequested.load()) {
      if (descriptor != -1) ::close(descriptor);
      return true;
    }
  }
  if (!thread_) thread_ = std::make_unique<TSafeThread>(110);
  // A thread still leaving after a close finishes before the next starts.
  for (int i = 0; i < 2000 && link_->running.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (link_->running.load()) {
    if (descriptor != -1) ::close(descriptor);
    return false;
  }
  link_->closeRequested.store(false);
  link_->cutOff.store(false);
  lockSafepointAware(link_->startLock);
  std::unique_lock<std::mutex> wait(link_->startLock, std::adopt_lock);
  link_->startDone = false;
  link_->running.store(true);
  auto* record = new StartRecord{link_, descriptor};
  if (!thread_->start(&DebugConnection::socketThreadMain, record, kThreadPriorityNormal, "Remote debugger socket",
                      nullptr)) {
    delete record;
    link_->running.store(false);
    if (descriptor != -1) ::close(descriptor);
    return false;
  }
  while (!link_->startDone) waitSafepointAware(link_->started, wait);
  wait.unlock();
  SafepointAwareLock<std::recursive_mutex> g(link_->lock);
  return link_->socket != nullptr;
}

void DebugConnection::connectTo(const std::string& host, int port) {
  SafepointAwareLock<std::recursive_mutex> g(link_->lock);
  if (link_->socket) link_->socket->connectToHost(host.c_str(), port, false);
}

void DebugConnection::send(uint32_t sessionId, const std::vector<uint8_t>& message) {
  SafepointAwareLock<std::recursive_mutex> g(link_->lock);
  DebugSocket* socket = link_->socket;
  if (!socket || socket->state() == SocketConnection::kClosed) return;
  if (socket->bufferedBytes() > kCloseBytes) {
    link_->cutOff.store(true);
    socket->cutOff();
    return;
  }
  std::vector<uint8_t> out;
  link_->routing.frameOutgoing(sessionId, message, &out);
  socket->appendBytes(out.data(), out.size());
}

void DebugConnection::flush() {
  SafepointAwareLock<std::recursive_mutex> g(link_->lock);
  if (link_->socket && link_->socket->state() == SocketConnection::kConnected) link_->socket->flush();
}

int DebugConnection::state() const {
  SafepointAwareLock<std::recursive_mutex> g(link_->lock);
  return link_->socket ? link_->socket->state() : 0;
}

bool DebugConnection::cutOff() const { return link_->cutOff.load(); }

bool DebugConnection::hasSocket() const {
  SafepointAwareLock<std::recursive_mutex> g(link_->lock);
  return link_->socket != nullptr;
}

void DebugConnection::poll() {
  SafepointAwareLock<std::recursive_mutex> g(link_->lock);
  if (link_->socket) link_->socket->poll();
}

void DebugConnection::close() {
  SafepointAwareLock<std::recursive_mutex> g(link_->lock);
  if (!link_->socket) return;
  link_->closeRequested.store(true);
  link_->socket->close();
}

}  // namespace tq
