// The worker natives through a movie's toplevel, where the end-to-end
// movies cannot reach: a send whose wait is ended by the sender's
// termination.
#include <gtest/gtest.h>

#include <chrono>

#include "api/movies/test_support.h"
#include "player/core/runtime/app_runtime.h"
#include "player/script/player_isolate.h"
#include <regex>
#include <string>

#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/workers/aggregate.h"
#include <thread>
#include "vm/exec/workers/diagnostic_log.h"
#include "vm/core/objects/diagnostics_hooks.h"

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace workerdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

constexpr uint32_t kWorkerClass = 419;
constexpr uint32_t kWorkerDomainClass = 25;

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

// With telemetry on, each send and receive is a span over the whole call;
// without it none is opened.
TEST_F(WorkerClassesTest, SendAndReceiveAreTelemetrySpans) {
  testing::TelemetrySpanRecorder spans;
  Atom self = current();
  Atom channel = call(self, "createMessageChannel", {self});
  call(channel, "send", {atomFromInt32(1)});
  EXPECT_TRUE(spans.events().empty());
  spans.on(core());
  call(channel, "send", {atomFromInt32(2)});
  EXPECT_EQ(atomGetInt(call(channel, "receive")), 1);
  spans.off(core());
  EXPECT_EQ(atomGetInt(call(channel, "receive")), 2);
  const std::vector<std::string> expected = {"+.player.message.send", "-.player.message.send",
                                             "+.player.message.receive", "-.player.message.receive"};
  EXPECT_EQ(spans.events(), expected);
}

// Workers need a runtime that accepts movies above version 48: below it
// both getters say so and createWorker answers null before it looks at
// its arguments (a null byte array would otherwise raise 2007).
TEST_F(WorkerClassesTest, WorkersNeedARuntimeAcceptingMoviesAboveVersion48) {
  AppRuntime runtime;
  player_->setRuntime(&runtime);
  const struct {
    int highest;
    bool supported;
  } cases[] = {{48, false}, {49, true}, {51, true}};
  for (const auto& c : cases) {
    runtime.setMaxMovieVersion(c.highest);
    Atom workerClass = core()->apiClass(top(), kWorkerClass)->toAtom();
    Atom domainClass = core()->apiClass(top(), kWorkerDomainClass)->toAtom();
    const Atom expected = c.supported ? kTrueAtom : kFalseAtom;
    EXPECT_EQ(get(workerClass, "isSupported"), expected) << c.highest;
    EXPECT_EQ(get(domainClass, "isSupported"), expected) << c.highest;
    Atom domain = get(domainClass, "current");
    Atom made = kUndefinedAtom;
    const int32_t error = raised([&] { made = call(domain, "createWorker", {kNullObjectAtom, kFalseAtom}); });
    EXPECT_EQ(error, c.supported ? 2007 : 0) << c.highest;
    if (!c.supported) {
      EXPECT_TRUE(atomIsNull(made)) << c.highest;
    }
  }
  player_->setRuntime(nullptr);
}

// The worker lines of the diagnostic log, addresses shown as "P".
class RecordingWorkerLog final : public DiagnosticLog {
 public:
  void write(int32_t level, const char* line) override {
    text += std::to_string(level) + " " + std::regex_replace(line, std::regex("0x[0-9a-f]+|\\(nil\\)"), "P") + "\n";
  }
  std::string text;
};

TEST_F(WorkerClassesTest, ChannelsAndWorkersLogTheirLifeAndRequests) {
  RecordingWorkerLog log;
  installDiagnosticLog(&log);
  Atom self = current();
  Atom channel = call(self, "createMessageChannel", {self});
  call(channel, "close");
  EXPECT_EQ(raised([&] { call(self, "terminate"); }), 3732);
  installDiagnosticLog(nullptr);
  // The current worker's object is made at its first read.
  EXPECT_EQ(log.text,
            "1024 Worker\tP\tCreated\n"
            "1024 MessageChannel\tP\tCreated\n"
            "1024 Worker\tP\tCreated MessageChannel\tP\n"
            "1024 MessageChannel\tP\tInitializing link\tP\n"
            "1024 MessageChannel\tP\tClose request\tP\n"
            "1024 MessageChannel\tP\tLink close request\t0\n"
            "1024 MessageChannel\tP\tLink state change\t2\n"
            "1024 MessageChannel\tP\tState change\t2\n"
            "1024 Worker\tP\tTermination\n");
}

// A worker's System.exit ends that worker (the call does not return);
// it used to return and leave the worker running.
TEST_F(WorkerClassesTest, SystemExitInAWorkerEndsThatWorker) {
  registerMovieRecord(&workerdoc::gen::kRecord);
  AppRuntime runtime;
  runtime.setMaxMovieVersion(51);
  player_->setRuntime(&runtime);
  moviewriter::MovieWriter w(14);
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), workerdoc::gen::kRecord.digest.bytes, workerdoc::gen::kRecord.digest.bytes + 20);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", stub);
  w.symbolClass({{0, "tq.workerdoc.Quitter"}}).showFrame().end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  ByteArrayObject* bytes = byteArrayClassOf(top())->constructNoArgs();
  for (uint8_t b : movie) bytes->writeByte(b);
  Atom domain = get(core()->apiClass(top(), kWorkerDomainClass)->toAtom(), "current");
  Atom worker = call(domain, "createWorker", {bytes->toAtom(), kFalseAtom});
  call(worker, "start");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (text(get(worker, "state")) != "terminated" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(text(get(worker, "state")), "terminated");
  EXPECT_EQ(call(worker, "terminate"), kFalseAtom);  // nothing left to end
  player_->setRuntime(nullptr);
}

// A worker terminated as soon as it reads "running" (its movie's classes
// are still being set up then) or while it answers messages ends, and the
// process goes on: the termination's unwinding once left the worker's
// thread and ended the process.
TEST_F(WorkerClassesTest, ATerminationWhileTheWorkersCodeRunsEndsOnlyTheWorker) {
  registerMovieRecord(&workerdoc::gen::kRecord);
  AppRuntime runtime;
  runtime.setMaxMovieVersion(51);
  player_->setRuntime(&runtime);
  moviewriter::MovieWriter w(14);
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), workerdoc::gen::kRecord.digest.bytes, workerdoc::gen::kRecord.digest.bytes + 20);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", stub);
  w.symbolClass({{0, "tq.workerdoc.Relay"}}).showFrame().end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  auto stateOf = [&](Atom worker) { return text(get(worker, "state")); };
  Atom domain = get(core()->apiClass(top(), kWorkerDomainClass)->toAtom(), "current");
  for (int round = 0; round < 10; ++round) {
    for (bool answering : {false, true}) {
      ByteArrayObject* bytes = byteArrayClassOf(top())->constructNoArgs();
      for (uint8_t b : movie) bytes->writeByte(b);
      Atom worker = call(domain, "createWorker", {bytes->toAtom(), kFalseAtom});
      Atom in = kNullObjectAtom;
      if (answering) {
        in = call(current(), "createMessageChannel", {worker});
        call(worker, "setSharedProperty", {str("in"), in});
        call(worker, "setSharedProperty", {str("out"), call(worker, "createMessageChannel", {current()})});
      }
      call(worker, "start");
      while (stateOf(worker) == "new") std::this_thread::yield();
      if (answering)
        for (int32_t i = 0; i < 50; ++i) call(in, "send", {atomFromInt32(i)});
      EXPECT_EQ(call(worker, "terminate"), kTrueAtom) << round << answering;
      while (stateOf(worker) != "terminated") std::this_thread::yield();
    }
  }
  player_->setRuntime(nullptr);
}

}  // namespace
}  // namespace tq
