// The connection's bounds against a debugger that stops reading, over a
// socket pair whose far end the test holds: past kReadPauseBytes of the
// player's output unread, the debugger's requests are left in the kernel;
// they arrive once it reads again; past kCloseBytes unread the connection
// ends and the session's queue hears it closed.
#include "diagnostics/debugger/debug_connection.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "diagnostics/debugger/test_support.h"

namespace tq {
namespace {

using debugtest::frame;

// Waits up to 5 s for an item of the kind; the messages before it are
// counted into *messages.
bool waitForItem(DebugMessageQueue& q, DebugQueueItem::Kind kind, int* messages = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    while (std::unique_ptr<DebugQueueItem> item = q.pop()) {
      if (item->kind == kind) return true;
      if (item->kind == DebugQueueItem::kMessage && messages) ++*messages;
    }
    q.waitForItem(10);
  }
  return false;
}

// Reads what the far end gets until `want` bytes came, or nothing came for
// 200 ms once they did (at most 10 s).
size_t drain(int fd, size_t want = 0) {
  size_t total = 0;
  std::vector<uint8_t> chunk(1 << 16);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) != 1) {
      if (total >= want || std::chrono::steady_clock::now() > end) return total;
      continue;
    }
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) return total;
    total += size_t(n);
  }
}

TEST(DebugConnection, ADebuggerThatStopsReadingIsHeldBackThenCutOff) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  DebugConnection connection;
  DebugMessageQueue queue;
  const uint32_t id = connection.routing().registerSession(&queue);
  ASSERT_TRUE(connection.startSocketThread(fds[0]));
  ASSERT_TRUE(waitForItem(queue, DebugQueueItem::kConnectResult));
  const std::vector<uint8_t> piece(256 << 10, 7);
  // The far end reads nothing: 2 MB of output is more than the kernel
  // holds, so over 1 MB waits in the connection.
  for (int i = 0; i < 8; ++i) connection.send(id, piece);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<uint8_t> request = frame(35);
  ASSERT_EQ(::send(fds[1], request.data(), request.size(), 0), ssize_t(request.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int messages = 0;
  while (std::unique_ptr<DebugQueueItem> item = queue.pop()) messages += item->kind == DebugQueueItem::kMessage;
  EXPECT_EQ(messages, 0) << "a request was read while the output waited";
  // It reads: the output goes, and its request is read then.
  EXPECT_GE(drain(fds[1], 8 * piece.size()), 8 * piece.size());
  EXPECT_TRUE(waitForItem(queue, DebugQueueItem::kMessage));
  EXPECT_EQ(connection.state(), DebugConnection::kConnected);
  // It stops reading again: the send that finds more than 4 MB waiting
  // ends the connection, and nothing after it is queued.
  EXPECT_FALSE(connection.cutOff());
  for (int i = 0; i < 24; ++i) connection.send(id, piece);
  EXPECT_EQ(connection.state(), DebugConnection::kClosed);
  EXPECT_TRUE(connection.cutOff());  // the sessions leave its requests unanswered
  EXPECT_TRUE(waitForItem(queue, DebugQueueItem::kClosed));
  // What waited unsent is dropped with the connection, not delivered.
  EXPECT_LT(drain(fds[1]), DebugConnection::kCloseBytes);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tq
