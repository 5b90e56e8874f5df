#include "player/core/player/frame_handler_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace tq {
namespace {

class CountingHandler final : public FrameHandler {
 public:
  explicit CountingHandler(bool answer = false) : answer(answer) {}
  bool onFrame() override {
    ++frames;
    if (during) during();
    return answer;
  }
  void notify() override { ++notified; }
  void release() override { ++released; }
  bool answer;
  int frames = 0, notified = 0, released = 0;
  std::function<void()> during;
};

TEST(FrameHandlerList, PassesCallEveryHandlerOnceAndAnswerWhetherAnyWorked) {
  FrameHandlerList list;
  EXPECT_FALSE(list.run());
  CountingHandler idle, busy(true), last;
  list.add(&idle);
  list.add(&busy);
  list.add(&last);
  EXPECT_TRUE(list.run());
  EXPECT_EQ(idle.frames + busy.frames + last.frames, 3);
  list.remove(&busy);
  EXPECT_FALSE(list.run());
  EXPECT_EQ(last.frames, 2);
  list.notifyAll();
  list.releaseAll();
  EXPECT_EQ(idle.notified + last.notified + idle.released + last.released, 4);
  EXPECT_EQ(busy.notified, 0);
}

TEST(FrameHandlerList, RemovingTakesEveryCopyAndIgnoresStrangers) {
  FrameHandlerList list;
  CountingHandler twice, stranger;
  list.add(&twice);
  list.add(&twice);
  list.run();
  EXPECT_EQ(twice.frames, 2);
  list.remove(&stranger);
  EXPECT_EQ(list.size(), 2u);
  list.remove(&twice);
  EXPECT_EQ(list.size(), 0u);
  list.run();
  EXPECT_EQ(twice.frames, 2);
}

// A removal during a pass never makes the pass skip a later handler, and
// a removed handler is not called after its removal; one added during a
// pass waits for the next.
TEST(FrameHandlerList, ChangesDuringAPassSkipNobody) {
  FrameHandlerList list;
  CountingHandler first, second, third, added;
  first.during = [&] { list.remove(&first); };  // itself: no wait
  second.during = [&] {
    list.remove(&third);
    list.add(&added);
  };
  list.add(&first);
  list.add(&second);
  list.add(&third);
  list.run();
  EXPECT_EQ(first.frames, 1);
  EXPECT_EQ(second.frames, 1);
  EXPECT_EQ(third.frames, 0);
  EXPECT_EQ(added.frames, 0);
  second.during = nullptr;
  list.run();
  EXPECT_EQ(second.frames, 2);
  EXPECT_EQ(added.frames, 1);
  // notify and release may remove handlers under the recursive lock.
  CountingHandler leaving;
  list.add(&leaving);
  struct Leaver final : FrameHandler {
    FrameHandlerList* l;
    bool onFrame() override { return false; }
    void notify() override { l->remove(this); }
  } leaver;
  leaver.l = &list;
  list.add(&leaver);
  list.notifyAll();
  EXPECT_EQ(list.size(), 3u);
}

// Another thread removing the handler whose call is running returns only
// after that call; removing any other handler does not wait for it.
TEST(FrameHandlerList, ARemovalFromAnotherThreadWaitsOnlyForTheRunningHandler) {
  FrameHandlerList list;
  CountingHandler running, other;
  std::atomic<bool> removing{false}, removed{false}, otherRemoved{false}, removedEarly{false};
  running.during = [&] {
    // The other handler's removal finishes while this call still runs.
    std::thread t([&] {
      list.remove(&other);
      otherRemoved = true;
    });
    t.join();
    removing = true;
    for (int i = 0; i < 20000 && !removed; ++i) std::this_thread::yield();
    removedEarly = removed.load();
  };
  list.add(&running);
  list.add(&other);
  std::thread remover([&] {
    while (!removing) std::this_thread::yield();
    list.remove(&running);
    removed = true;
  });
  list.run();
  remover.join();
  EXPECT_TRUE(otherRemoved);
  EXPECT_FALSE(removedEarly);
  EXPECT_TRUE(removed);
  EXPECT_EQ(other.frames, 0);
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace tq
