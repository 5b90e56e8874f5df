// The worker natives through a movie's toplevel, where the end-to-end
// movies cannot reach: a send whose wait is ended by the sender's
// termination.
#include <gtest/gtest.h>

#include "api/movies/test_support.h"
#include "player/script/player_isolate.h"
#include "vm/exec/workers/aggregate.h"

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

constexpr uint32_t kWorkerClass = 419;

class WorkerClassesTest : public testing::MovieToplevelTest {
 protected:
  void SetUp() override { startMovie(testdoc::gen::kRecord, "tq.testdoc.Doc"); }
  Atom current() { return get(core()->apiClass(top(), kWorkerClass)->toAtom(), "current"); }
};

TEST_F(WorkerClassesTest, ASendWhoseWaitTheTerminationEndsThrowsAndQueuesNothing) {
  Atom self = current();
  Atom channel = call(self, "createMessageChannel", {self});
  call(channel, "send", {atomFromInt32(1), atomFromInt32(1)});
  EXPECT_EQ(get(channel, "messageAvailable"), kTrueAtom);
  // The worker is being ended: a send that must wait for room is not
  // reported as sent (the termination unwinds, uncatchable by script).
  isolateOfCore(core())->interrupt();
  EXPECT_EQ(raised([&] { call(channel, "send", {atomFromInt32(2), atomFromInt32(1)}); }), -1);
  // Only the first message is queued.
  EXPECT_EQ(atomGetInt(call(channel, "receive")), 1);
  EXPECT_TRUE(atomIsUndefined(call(channel, "receive")));
}

}  // namespace
}  // namespace tq
