/*
 * Checks the recording ring's order, growth and counters, and the log line's text. runAt() marks
 * each run by its offset, so the offsets read back show which runs were kept.
 */
#include "player/core/player/action_executor.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

ActionRun runAt(int32_t offset) {
  ActionRun r;
  r.target = "_level0";
  r.offset = offset;
  return r;
}

// Runs 3 and 4 overwrite 0 and 1, so 2 to 4 remain and two count as dropped.
TEST(RecordingActionExecutor, KeepsOrderAndCountsOverwrittenRunsAsDropped) {
  RecordingActionExecutor rec(3);
  for (int i = 0; i < 5; ++i) rec.run(runAt(i));
  EXPECT_EQ(rec.total(), 5u);
  EXPECT_EQ(rec.dropped(), 2u);
  std::vector<ActionRun> kept = rec.take();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].offset, 2);
  EXPECT_EQ(kept[2].offset, 4);
  EXPECT_EQ(rec.size(), 0u);
  rec.run(runAt(9));  // after a take the ring starts again, counts kept
  ASSERT_EQ(rec.records().size(), 1u);
  EXPECT_EQ(rec.records()[0].offset, 9);
  EXPECT_EQ(rec.total(), 6u);
}

// The ring grows as runs come, across a take, up to its capacity.
TEST(RecordingActionExecutor, GrowsToItsCapacity) {
  RecordingActionExecutor rec(4);
  EXPECT_EQ(rec.capacity(), 4u);
  rec.run(runAt(0));
  rec.run(runAt(1));
  EXPECT_EQ(rec.take().size(), 2u);
  // The take left two empty slots: runs 2 and 3 refill them, 4 and 5 grow the ring to four, and 6
  // overwrites 2, which leaves 3 to 6.
  for (int i = 2; i <= 6; ++i) rec.run(runAt(i));
  std::vector<ActionRun> kept = rec.records();
  ASSERT_EQ(kept.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kept[i].offset, i + 3);
  EXPECT_EQ(rec.dropped(), 1u);
  EXPECT_EQ(rec.total(), 7u);
  EXPECT_EQ(rec.capacity(), 4u);
}

TEST(RecordingActionExecutor, FormatsOneLinePerRun) {
  ActionRun r;
  r.list = ActionSource::kDeferred;
  r.target = "_level0.a";
  r.event = 1;
  r.offset = 40;
  r.length = 7;
  EXPECT_EQ(formatActionRun(r, 2), "deferred _level0.a event 1 offset 40 length 7 scope 2");
  // An empty target prints as "-", so the line keeps its number of fields.
  r.target.clear();
  r.list = ActionSource::kFunctionBody;
  EXPECT_EQ(formatActionRun(r, 0), "function - event 1 offset 40 length 7 scope 0");
}

}  // namespace
}  // namespace tq
