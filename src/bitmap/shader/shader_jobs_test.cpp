// Shader jobs: slices over workers equal one run over the whole image,
// the manager's queue, waiting, cancelling and stopping.
#include "bitmap/shader/shader_jobs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "bitmap/shader/shader_interpreter.h"

namespace tq {
namespace {

// out = ((x + 0.5) / 64, (y + 0.5) / 64, 0, 1) at each pixel centre.
ShaderProgram* rampProgram(int outputs = 4) {
  std::vector<ShaderInstruction> ins;
  ins.push_back({kOpHeader, 0, 0, 0, 0, outputs, 6, 0});
  auto op = [&](uint8_t code, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0, uint8_t mask = 0) {
    ins.push_back({code, 0, mask, 0, a, b, c, d});
  };
  op(kOpConstant, 4, 0, 0, int32_t(std::bit_cast<uint32_t>(1.0f / 64)));
  op(kOpConstant, 2, 0, 0, 0);
  op(kOpConstant, 3, 0, 0, int32_t(std::bit_cast<uint32_t>(1.0f)));
  op(kOpCoordX, 5);
  op(kOpMultiply, 0, 5, 4);
  op(kOpCoordY, 5);
  op(kOpMultiply, 1, 5, 4);
  op(kOpOutput, 0, 0, 0, 0, 15);
  op(kOpAdvance, 0);
  ins[0].a = int32_t(ins.size());
  return ShaderProgram::create(ins.data(), int32_t(ins.size()));
}

ShaderJobHandle floatJob(int32_t w, int32_t h) {
  auto job = std::make_shared<ShaderJobWork>();
  ShaderProgram* p = rampProgram();
  job->setProgram(p);
  p->release();
  EXPECT_TRUE(job->prepareResult(ShaderJobWork::kNumbersTarget, w, h));
  return job;
}

float at(const ShaderJobWork& job, int x, int y, int c) {
  float v;
  std::memcpy(&v, job.result + int64_t(y) * job.rowBytes + (int64_t(x) * job.channels + c) * 4, 4);
  return v;
}

void expectRamp(const ShaderJobWork& job) {
  for (int y = 0; y < job.height; ++y)
    for (int x = 0; x < job.width; ++x) {
      ASSERT_EQ(at(job, x, y, 0), (float(x) + 0.5f) / 64) << x << "," << y;
      ASSERT_EQ(at(job, x, y, 1), (float(y) + 0.5f) / 64) << x << "," << y;
      ASSERT_EQ(at(job, x, y, 3), 1.0f);
    }
}

TEST(ShaderJobs, ResultSizesAndLimits) {
  ShaderProgram* p = rampProgram(3);
  ShaderJobWork job;
  job.setProgram(p);
  p->release();
  struct Case {
    ShaderJobWork::Target target;
    int32_t w, h, bitmapRow;
    bool ok;
    int32_t rowBytes;
  } cases[] = {
      {ShaderJobWork::kBytesTarget, 5, 2, 0, true, 64},  // 3 x 5 x 4 = 60, padded to 16
      {ShaderJobWork::kNumbersTarget, 1, 1, 0, true, 16},
      {ShaderJobWork::kBytesTarget, 0, 4, 0, false, 0},
      {ShaderJobWork::kBytesTarget, 8192, 1, 0, false, 0},
      {ShaderJobWork::kBytesTarget, 1, 8192, 0, false, 0},
      {ShaderJobWork::kBitmapTarget, 10, 3, 40, true, 40},
      {ShaderJobWork::kBitmapTarget, 10, 3, 0, false, 0},
      {ShaderJobWork::kBitmapTarget, 10, 3, 36, false, 0},  // a row shorter than its pixels
  };
  for (const Case& c : cases) {
    EXPECT_EQ(job.prepareResult(c.target, c.w, c.h, c.bitmapRow), c.ok) << c.w << "x" << c.h;
    if (c.ok) {
      EXPECT_EQ(job.rowBytes, c.rowBytes);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(job.result) % 16, 0u);
    } else {
      EXPECT_EQ(job.result, nullptr);
    }
  }
}

TEST(ShaderJobs, SlicesOfAnyWorkerCountEqualTheWholeImage) {
  struct Size {
    int32_t w, h;
  } sizes[] = {{5, 7}, {1, 1}, {64, 3}, {1, 9}, {9, 1}, {13, 16}};
  for (int workers : {1, 3, 4, 16})
    for (const Size& s : sizes) {
      ShaderJobHandle job = floatJob(s.w, s.h);
      for (int k = 0; k < workers; ++k) processShaderJobSlice(*job, k, workers);
      EXPECT_EQ(job->done.load(), workers == 32 ? ~0u : (1u << workers) - 1);
      EXPECT_EQ(job->progress.load(), s.h) << workers;
      expectRamp(*job);
    }
}

TEST(ShaderJobs, AManagerWorkerAloneFinishesAJobOfAnyWorkerCount) {
  // A worker woken late must not hold the job back: whoever runs first
  // takes every row left, and the job counts as finished with the other
  // workers' bits still clear. Those who come later find nothing to do.
  struct Size {
    int32_t w, h;
  } sizes[] = {{5, 7}, {1, 1}, {64, 300}, {9, 1}, {3, 129}};
  for (int workers : {1, 4, 16})
    for (const Size& s : sizes) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << s.w << "x" << s.h);
      ShaderJobHandle job = floatJob(s.w, s.h);
      runShaderJobShare(*job, workers - 1, workers);
      EXPECT_TRUE(job->allRowsDone());
      EXPECT_EQ(job->done.load(), 1u << (workers - 1));
      EXPECT_EQ(job->progress.load(), s.h);
      expectRamp(*job);
      runShaderJobShare(*job, 0, workers);
      EXPECT_EQ(job->progress.load(), s.h);
      EXPECT_EQ(job->rowsDone.load(), s.h);
    }
  // A cancelled job's rows are done without being computed.
  ShaderJobHandle job = floatJob(8, 40);
  job->cancel.store(1);
  runShaderJobShare(*job, 0, 4);
  EXPECT_TRUE(job->allRowsDone());
  EXPECT_EQ(job->progress.load(), 0);
}

TEST(ShaderJobs, OneRowOnFourWorkersIsTheLastWorkers) {
  ShaderJobHandle job = floatJob(6, 1);
  for (int k = 0; k < 3; ++k) processShaderJobSlice(*job, k, 4);
  EXPECT_EQ(job->progress.load(), 0);
  EXPECT_EQ(job->done.load(), 7u);
  EXPECT_EQ(at(*job, 0, 0, 3), 0.0f);  // nothing computed yet
  processShaderJobSlice(*job, 3, 4);
  EXPECT_EQ(job->progress.load(), 1);
  expectRamp(*job);
}

TEST(ShaderJobs, ManagerRunsQueuedJobsOnItsWorkers) {
  ShaderJobManager m(4);
  std::vector<ShaderJobHandle> jobs = {floatJob(33, 17), floatJob(1, 1), floatJob(8, 40)};
  for (auto& j : jobs) m.enqueue(j);
  int delivered = 0;
  m.waitForAll([&](ShaderJobWork& job, bool notify) {
    EXPECT_FALSE(notify);
    expectRamp(job);
    ++delivered;
  });
  EXPECT_EQ(delivered, 3);
  EXPECT_EQ(m.queuedJobs(), 0u);
  for (auto& j : jobs) {
    EXPECT_EQ(j->finished.load(), 1);
    EXPECT_EQ(j->result, nullptr);  // freed once delivered
    EXPECT_EQ(j->progress.load(), j->height);
  }
  // Per frame: a job finishes through service, with notification. Its hold
  // goes once its rows are done, before any delivery: a main thread
  // waiting for the hold to go before its next frame is never stuck.
  ShaderJobHandle later = floatJob(20, 20);
  auto hold = std::make_shared<int>(0);
  std::weak_ptr<int> held = hold;
  later->hold = std::move(hold);
  m.enqueue(later);
  for (int waits = 0; !held.expired() && waits < 60000; ++waits) TSafeThread::sleep(1);
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(later->finished.load(), 0);
  bool notified = false;
  while (!later->finished.load()) {
    m.service([&](ShaderJobWork& job, bool notify) {
      expectRamp(job);
      notified = notify;
    });
    if (!later->finished.load()) TSafeThread::sleep(1);
  }
  EXPECT_TRUE(notified);
}

TEST(ShaderJobs, CancelledJobsDeliverNothing) {
  ShaderJobManager m(2);
  ShaderJobHandle job = floatJob(16, 16);
  job->cancel.store(1);
  m.enqueue(job);
  ShaderJobHandle next = floatJob(4, 4);
  m.enqueue(next);
  std::vector<ShaderJobWork*> delivered;
  m.waitForAll([&](ShaderJobWork& j, bool) { delivered.push_back(&j); });
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], next.get());
  EXPECT_EQ(job->progress.load(), job->height);
  EXPECT_EQ(job->result, nullptr);
}

TEST(ShaderJobs, StopAllCancelsQueuedAndRunningJobs) {
  // A large job and one behind it: stopping cancels both (the running slices
  // end at their next row) and ends the threads; nothing is delivered.
  ShaderJobHandle big = floatJob(2048, 2048), small = floatJob(4, 4);
  std::vector<std::weak_ptr<int>> holds;
  auto holdOn = [&](ShaderJobWork& job) {
    auto hold = std::make_shared<int>(0);
    holds.push_back(hold);
    job.hold = std::move(hold);
  };
  holdOn(*big);
  holdOn(*small);
  {
    ShaderJobManager m(4);
    m.enqueue(big);
    m.enqueue(small);
    m.stopAll();
    EXPECT_EQ(m.queuedJobs(), 0u);
    EXPECT_EQ(big->cancel.load(), 1);
    EXPECT_EQ(small->cancel.load(), 1);
    int delivered = 0;
    m.service([&](ShaderJobWork&, bool) { ++delivered; });
    EXPECT_EQ(delivered, 0);
    // Stopped for good: a later job ends cancelled at once.
    ShaderJobHandle again = floatJob(3, 3);
    holdOn(*again);
    m.enqueue(again);
    // Nothing holds on for a job that will never run.
    for (const auto& h : holds) EXPECT_TRUE(h.expired());
    EXPECT_EQ(again->cancel.load(), 1);
    EXPECT_EQ(again->finished.load(), 1);
    m.waitForAll([&](ShaderJobWork&, bool) { ++delivered; });
    EXPECT_EQ(delivered, 0);
  }
  EXPECT_EQ(big->finished.load(), 0);
}

}  // namespace
}  // namespace tq
