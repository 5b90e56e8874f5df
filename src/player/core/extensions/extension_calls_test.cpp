#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "player/core/extensions/extension_calls.h"

namespace tq {
namespace {

class CountingHandle final : public ExtensionContextHandle {
 public:
  ~CountingHandle() override { close(); }
  bool postStatus(const char*, const char*) override {
    posts.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::atomic<int> posts{0};
};

// Numbers are never reused, a closed handle is never found again, and a
// handle found is used only under the set's lock: posting threads race a
// thread that makes and destroys handles without touching a dead one.
TEST(ExtensionContextHandles, PostsRaceDisposalWithoutReachingADeadHandle) {
  const size_t before = ExtensionContextHandles::liveCount();
  auto live = std::make_unique<CountingHandle>();
  const TQExtContext kept = live->token();
  std::atomic<TQExtContext> churning{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      while (!stop.load()) {
        ExtensionContextHandles::withLive(kept, [](ExtensionContextHandle& h) { h.postStatus("c", "l"); });
        if (!ExtensionContextHandles::withLive(churning.load(),
                                               [](ExtensionContextHandle& h) { h.postStatus("c", "l"); }))
          refused.fetch_add(1, std::memory_order_relaxed);
      }
    });
  TQExtContext last = nullptr;
  // At least 20,000 handles, and on until the posters have both posted and
  // been refused: on loaded cores they may not run before the first 20,000.
  for (int i = 0; i < 20000 || ((live->posts.load() == 0 || refused.load() == 0) && i < 20000000); ++i) {
    auto h = std::make_unique<CountingHandle>();
    EXPECT_NE(h->token(), last);
    last = h->token();
    churning.store(h->token());
    if (i % 2) h->close();
  }
  stop.store(true);
  for (auto& t : posters) t.join();
  EXPECT_GT(live->posts.load(), 0);
  EXPECT_GT(refused.load(), 0);
  EXPECT_FALSE(ExtensionContextHandles::withLive(last, [](ExtensionContextHandle&) {}));
  EXPECT_FALSE(live->closed());
  live->close();
  live->close();
  EXPECT_TRUE(live->closed());
  EXPECT_FALSE(ExtensionContextHandles::withLive(kept, [](ExtensionContextHandle&) {}));
  live.reset();
  EXPECT_EQ(ExtensionContextHandles::liveCount(), before);
}

// Each thread has its own stack: a number in a call on one thread is not
// found from another; the stack grows past its first 128 entries and goes
// with its last.
TEST(ExtensionCallStack, CallsAreFoundOnlyOnTheirThread) {
  CountingHandle a, b;
  ExtensionCallStack::push(&a);
  ExtensionCallStack::push(&b);
  EXPECT_EQ(ExtensionCallStack::find(a.token()), &a);
  EXPECT_EQ(ExtensionCallStack::innermost(), &b);
  std::thread([&] {
    EXPECT_EQ(ExtensionCallStack::find(a.token()), nullptr);
    EXPECT_EQ(ExtensionCallStack::depth(), 0u);
  }).join();
  for (int i = 0; i < 300; ++i) ExtensionCallStack::push(&a);
  EXPECT_EQ(ExtensionCallStack::depth(), 302u);
  for (int i = 0; i < 302; ++i) ExtensionCallStack::pop();
  EXPECT_EQ(ExtensionCallStack::depth(), 0u);
  EXPECT_EQ(ExtensionCallStack::find(a.token()), nullptr);
  ExtensionCallStack::pop();  // an empty stack stays empty
  EXPECT_EQ(ExtensionCallStack::innermost(), nullptr);
}

}  // namespace
}  // namespace tq
