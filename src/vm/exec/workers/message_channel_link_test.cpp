// The channel link between two workers' threads: the three queue limits of
// a send, closing with messages queued, blocking receives woken by a send,
// a close or the receiver's termination, a sender terminated while it waits
// for room, a failing item maker, and 10^5 messages in order between two
// threads with every item deleted.
#include "vm/exec/workers/message_channel_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vm/exec/workers/test_support.h"

namespace tq::testing {
namespace {

std::atomic<int32_t> liveItems{0};

struct NumberItem final : ChannelItem {
  explicit NumberItem(int32_t n) : n(n) { liveItems.fetch_add(1); }
  ~NumberItem() override { liveItems.fetch_sub(1); }
  Atom materialize(Toplevel*) override { return atomFromInt32(n); }
  int32_t n;
};

struct RecordingListener final : ChannelLinkListener {
  void stateChanged(int32_t state) override { states.push_back(state); }
  void messageAvailable() override { ++messages; }
  std::vector<int32_t> states;  // under the link's monitor
  int32_t messages = 0;
};

class ChannelLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    group_ = new TestAggregate();
    sender_ = group_->newIsolate(nullptr);
    receiver_ = group_->newIsolate(nullptr);
    link_ = new MessageChannelLink(MessageChannelLink::nextId(), sender_->id(), receiver_->id());
    link_->addListener(&listener_);
  }
  void TearDown() override {
    link_->removeListener(&listener_);
    link_.reset();
    EXPECT_EQ(liveItems.load(), 0);
    group_->isolateFinished(sender_.get());
    group_->isolateFinished(receiver_.get());
    sender_.reset();
    receiver_.reset();
    group_->shutdown();
    group_->awaitIsolates();
    group_.reset();
  }
  MessageChannelLink::SendResult send(int32_t n, int32_t limit = -1) {
    return link_->send(sender_.get(), limit, [n] { return new NumberItem(n); });
  }
  // The number of the oldest message, -1 for an undefined one, -2 for none.
  int32_t take(bool block = false, MessageChannelLink::ReceiveResult* result = nullptr) {
    ChannelItem* item = nullptr;
    MessageChannelLink::ReceiveResult r = link_->receive(receiver_.get(), block, &item);
    if (result) *result = r;
    if (r != MessageChannelLink::kReceived) return -2;
    int32_t n = item ? static_cast<NumberItem*>(item)->n : -1;
    delete item;
    return n;
  }

  SharedRef<Aggregate> group_;
  SharedRef<Isolate> sender_, receiver_;
  SharedRef<MessageChannelLink> link_;
  RecordingListener listener_;
};

TEST_F(ChannelLinkTest, TheThreeQueueLimitsOfASend) {
  // Negative: never waits.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(send(i), MessageChannelLink::kSent);
  EXPECT_EQ(listener_.messages, 3);
  // 2: waits while two or more are queued, until the receiver takes one.
  std::atomic<bool> returned{false};
  std::thread limited([&] {
    EXPECT_EQ(send(3, 2), MessageChannelLink::kSent);
    returned.store(true);
  });
  waitUntil([&] { return sender_->currentWaitMonitor() != nullptr; });
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(take(), 0);
  EXPECT_EQ(take(), 1);  // one queued now: room for the waiting send
  limited.join();
  EXPECT_EQ(link_->queuedCount(), 2);
  // 0: returns once the receiver has taken everything, its own included.
  returned.store(false);
  std::thread draining([&] {
    EXPECT_EQ(send(4, 0), MessageChannelLink::kSent);
    returned.store(true);
  });
  waitUntil([&] { return link_->queuedCount() == 3 && sender_->currentWaitMonitor() != nullptr; });
  EXPECT_EQ(take(), 2);
  EXPECT_EQ(take(), 3);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(take(), 4);
  draining.join();
  EXPECT_TRUE(returned.load());
  // An undefined message is a message.
  EXPECT_EQ(link_->send(sender_.get(), -1, [] { return static_cast<ChannelItem*>(nullptr); }),
            MessageChannelLink::kSent);
  EXPECT_TRUE(link_->messageAvailable());
  EXPECT_EQ(take(), -1);
  EXPECT_FALSE(link_->messageAvailable());
}

// Closing with two queued: closing, both still delivered, closed after the
// second; sends are refused from the close on.
TEST_F(ChannelLinkTest, ClosingWithMessagesQueuedDeliversThemThenCloses) {
  send(1);
  send(2);
  link_->close();
  EXPECT_EQ(link_->state(), MessageChannelLink::kClosing);
  EXPECT_EQ(send(3), MessageChannelLink::kNotOpen);
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(link_->state(), MessageChannelLink::kClosing);
  EXPECT_EQ(take(), 2);
  EXPECT_EQ(link_->state(), MessageChannelLink::kClosed);
  EXPECT_EQ(listener_.states, (std::vector<int32_t>{1, 2}));
  MessageChannelLink::ReceiveResult r;
  EXPECT_EQ(take(false, &r), -2);
  EXPECT_EQ(r, MessageChannelLink::kEmpty);
  EXPECT_EQ(take(true, &r), -2);
  EXPECT_EQ(r, MessageChannelLink::kStopped);
  // Closing again changes nothing.
  link_->close();
  EXPECT_EQ(listener_.states.size(), 2u);
}

TEST_F(ChannelLinkTest, ABlockedReceiveWakesOnASendACloseOrItsTermination) {
  int32_t got = 0;
  std::thread byMessage([&] { got = take(true); });
  waitUntil([&] { return receiver_->currentWaitMonitor() != nullptr; });
  send(7);
  byMessage.join();
  EXPECT_EQ(got, 7);

  MessageChannelLink::ReceiveResult r = MessageChannelLink::kReceived;
  std::thread byInterrupt([&] { take(true, &r); });
  waitUntil([&] { return receiver_->currentWaitMonitor() != nullptr; });
  receiver_->interrupt();
  receiver_->wakeWaits();
  byInterrupt.join();
  EXPECT_EQ(r, MessageChannelLink::kReceiveInterrupted);
}

TEST_F(ChannelLinkTest, ABlockedReceiveEndsWhenTheLinkCloses) {
  MessageChannelLink::ReceiveResult r = MessageChannelLink::kReceived;
  std::thread blocked([&] { take(true, &r); });
  waitUntil([&] { return receiver_->currentWaitMonitor() != nullptr; });
  link_->close();
  blocked.join();
  EXPECT_EQ(r, MessageChannelLink::kStopped);
  EXPECT_EQ(link_->state(), MessageChannelLink::kClosed);
}

// A close while a sender waits for room ends the wait as not open.
TEST_F(ChannelLinkTest, ASenderWaitingForRoomEndsWhenTheLinkCloses) {
  send(1);
  MessageChannelLink::SendResult r = MessageChannelLink::kSent;
  std::thread waiting([&] { r = send(2, 1); });
  waitUntil([&] { return sender_->currentWaitMonitor() != nullptr; });
  link_->close();
  waiting.join();
  EXPECT_EQ(r, MessageChannelLink::kNotOpen);
  EXPECT_EQ(link_->queuedCount(), 1);
  EXPECT_EQ(take(), 1);
}

// A sender terminated while it waits for room queues nothing.
TEST_F(ChannelLinkTest, ATerminatedSenderQueuesNothing) {
  send(1);
  MessageChannelLink::SendResult r = MessageChannelLink::kSent;
  std::thread waiting([&] { r = send(2, 1); });
  waitUntil([&] { return sender_->currentWaitMonitor() != nullptr; });
  sender_->interrupt();
  sender_->wakeWaits();
  waiting.join();
  EXPECT_EQ(r, MessageChannelLink::kInterrupted);
  EXPECT_EQ(link_->queuedCount(), 1);
  EXPECT_EQ(take(), 1);
}

// An item maker that throws (an encoding error in script) leaves nothing
// queued and the monitor free for the next caller.
TEST_F(ChannelLinkTest, AFailingItemMakerQueuesNothing) {
  EXPECT_THROW(link_->send(sender_.get(), -1, []() -> ChannelItem* { throw std::runtime_error("encoding"); }),
               std::runtime_error);
  EXPECT_EQ(listener_.messages, 0);
  std::thread other([&] { EXPECT_FALSE(link_->messageAvailable()); });
  other.join();
  EXPECT_EQ(send(5), MessageChannelLink::kSent);
  EXPECT_EQ(take(), 5);
}

// Ordered delivery between two threads with a bounded queue; every item
// made is deleted (checked in TearDown).
TEST_F(ChannelLinkTest, ManyMessagesBetweenTwoThreadsArriveInOrder) {
  constexpr int32_t kCount = 100000;
  std::thread producer([&] {
    for (int32_t i = 0; i < kCount; ++i) ASSERT_EQ(send(i, 16), MessageChannelLink::kSent);
    link_->close();
  });
  int32_t expected = 0;
  bool inOrder = true;
  for (;;) {
    MessageChannelLink::ReceiveResult r;
    int32_t n = take(true, &r);
    if (r != MessageChannelLink::kReceived) break;
    inOrder = inOrder && n == expected;
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(expected, kCount);
  EXPECT_EQ(link_->state(), MessageChannelLink::kClosed);
}

}  // namespace
}  // namespace tq::testing
