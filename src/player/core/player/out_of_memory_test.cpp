// The out-of-memory abort inside a message run. The abort leaves the page
// heap aborting for good, so each case runs in a child process.
#include <unistd.h>

#include "gc/heap/page_heap.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "vm/core/objects/script_core.h"

namespace tq {
namespace {

using testing::PlayerTest;

// Each new blob links to the one before, so whatever keeps the newest alive keeps the whole chain,
// and filling the heap does not depend on garbage piling up.
struct Blob : GCFinalizedObject {
  GCMember<Blob> next;
  char payload[4000];
};

class OomTarget final : public AsyncMessageTarget {
 public:
  using AsyncMessageTarget::AsyncMessageTarget;
};

class WorkMessage final : public NetworkASyncMessageImpl {
 public:
  explicit WorkMessage(std::function<void()> f) : f_(std::move(f)) {}
  void run(AsyncMessageTarget*) override { f_(); }

 private:
  std::function<void()> f_;
};

// The parent sees only the child's exit status and stderr, so a false condition prints itself and
// leaves with 1 where 0 is expected.
#define CHILD_CHECK(cond)                              \
  do {                                                 \
    if (!(cond)) {                                     \
      std::fprintf(stderr, "child check: %s\n", #cond); \
      _exit(1);                                        \
    }                                                  \
  } while (0)

using OutOfMemoryTest = PlayerTest;

// The threadsafe style starts the test binary again for the child, so the fixture is set up afresh
// there and the parent's heap stays out of the abort.
TEST_F(OutOfMemoryTest, AbortInAMessageRunThenOneShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CollectorHeap* heap = processHeap();
        ScriptCore* core = player_->scriptCore();
        void* stackBefore = core->debugCallStack();
        static int marker;
        bool finished = false;
        bool nestedFinished = false;
        auto* t = new OomTarget(player_);
        t->postMessage(new WorkMessage([&] {
          // A nested entry inside the run: the abort lands at the outermost.
          playerEntry(player_, kCallbackEntry, [&] {
            // A known wrong value, so the later comparison with stackBefore tells a restored
            // pointer from one that was never touched.
            core->setDebugCallStack(&marker);  // the run moved the call-stack top
            // The limit is relative to the pages now in use, so the loop meets it after a bounded
            // amount of allocation, whatever the fixture has used.
            heap->config().heapLimit = heap->pagesInUse() + 256;
            Blob* head = nullptr;
            // Nothing in the loop ends it: only the abort leaves it, which is why both finished
            // flags must still be false afterwards.
            for (;;) {
              Blob* b = new (player_->collector()) Blob;
              b->next = head;
              head = b;
            }
            nestedFinished = true;
          });
          finished = true;
        }));
        player_->serviceAsyncMessages(1000);
        CHILD_CHECK(!finished && !nestedFinished);
        CHILD_CHECK(heapIsAborting());
        CHILD_CHECK(core->debugCallStack() == stackBefore);  // restored by the guard
        CHILD_CHECK(player_->openEntries() == 0);
        CHILD_CHECK(player_->abortState() == 1);  // the memory-status listener
        CHILD_CHECK(CorePlayer::isAlive(serial_));
        player_->DoPlay(true);  // blocked: shut down once, deleted
        CHILD_CHECK(!CorePlayer::isAlive(serial_));
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Here the abort comes from a direct entry with no message around it. It stays in force after
// playerEntry returns, so createPlayer must answer null.
TEST_F(OutOfMemoryTest, CreationOnAnAbortingHeapBuildsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CollectorHeap* heap = processHeap();
        playerEntry(player_, kCallbackEntry, [&] {
          heap->config().heapLimit = heap->pagesInUse() + 64;
          Blob* head = nullptr;
          for (;;) {
            Blob* b = new (player_->collector()) Blob;
            b->next = head;
            head = b;
          }
        });
        CHILD_CHECK(heapIsAborting());
        CHILD_CHECK(createPlayer(globals_.get(), nullptr, nullptr, platform_.get()) == nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tq
