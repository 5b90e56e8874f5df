#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/objects/script_core.h"

namespace tq {
namespace {

// A core with a fake debugger and a telemetry sink that record what a
// throw tells them.
class ReportingCore final : public ScriptCore {
 public:
  explicit ReportingCore(Collector* c) : ScriptCore(c, 0) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel*, int32_t) override {}
  bool hasDebugger() const override { return debugger; }
  bool reportsCaughtExceptions() const override { return reportCaught; }
  bool debuggerExceptionThrown(Exception*, bool willBeCaught) override {
    asked.push_back(willBeCaught);
    return debuggerKeeps;
  }
  void sendTelemetryMetric(const char* name, const std::string& text) override {
    metrics.push_back(std::string(name) + "=" + text);
  }

  bool debugger = false;
  bool reportCaught = false;
  bool debuggerKeeps = false;
  std::vector<bool> asked;
  std::vector<std::string> metrics;
};

class ScriptThrowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!processHeap()) heapInit(HeapConfig());
    collector_ = std::make_unique<Collector>();
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
    core_ = new ReportingCore(collector_.get());
  }
  void TearDown() override {
    delete core_;
    scope_.reset();
    collector_.reset();
  }
  // Throws a new exception of `value` (flags preset) inside a try frame of
  // the catch action; answers the exception that frame caught.
  Exception* throwIn(int32_t catchAction, Atom value, uint32_t flags = 0) {
    Exception* e = Exception::create(core_, value);
    e->setFlags(flags);
    Exception* caught = nullptr;
    runTryCatch(core_, [&] { core_->throwException(e); }, [&](Exception* x) { caught = x; },
                catchAction);
    return caught;
  }
  Atom str(const char* s) { return core_->newStringUTF8(s)->toAtom(); }

  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
  ReportingCore* core_ = nullptr;
};

// The debugger step: asked once per exception, only when attached, and for
// an exception a handler will catch only when the core reports those; the
// flag keeps the debugger's answer.
TEST_F(ScriptThrowTest, DebuggerIsAskedByTheCatchWalkAndKeepsItsAnswerInTheFlag) {
  struct Row {
    const char* what;
    bool debugger, reportCaught, keeps;
    int32_t catchAction;
    uint32_t presetFlags;
    int asks;          // debugger calls
    bool answerCaught;  // what it was told
    bool flagAfter;
  } rows[] = {
      {"no debugger", false, false, true, TryFrame::kCatchNone, 0, 0, false, false},
      {"caught, not reported", true, false, true, TryFrame::kCatchAll, 0, 0, false, false},
      {"caught, reported", true, true, true, TryFrame::kCatchAll, 0, 1, true, true},
      {"uncaught, kept", true, false, true, TryFrame::kCatchNone, 0, 1, false, true},
      {"uncaught, let go", true, false, false, TryFrame::kCatchNone, 0, 1, false, false},
      {"already seen", true, true, true, TryFrame::kCatchNone, Exception::kDebuggerAsked, 0,
       false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    core_->debugger = r.debugger;
    core_->reportCaught = r.reportCaught;
    core_->debuggerKeeps = r.keeps;
    core_->asked.clear();
    Exception* e = throwIn(r.catchAction, str("oops"), r.presetFlags);
    ASSERT_NE(e, nullptr) << "the innermost try frame catches it";
    EXPECT_EQ(core_->currentException(), e);
    ASSERT_EQ(int(core_->asked.size()), r.asks);
    if (r.asks) {
      EXPECT_EQ(core_->asked[0], r.answerCaught);
    }
    EXPECT_EQ((e->flags() & Exception::kDebuggerAsked) != 0, r.flagAfter);
  }
}

// The telemetry step: the value's text and a line end (no script call is
// active here), under ".as.exception", unless the exception is marked not
// reported or telemetry is off.
TEST_F(ScriptThrowTest, TelemetryGetsTheValueTextUnlessMarked) {
  throwIn(TryFrame::kCatchAll, str("before"));
  EXPECT_TRUE(core_->metrics.empty()) << "telemetry is off";
  int sink = 0;
  core_->setTelemetryHook(&sink);
  throwIn(TryFrame::kCatchAll, str("oops"));
  throwIn(TryFrame::kCatchAll, atomFromInt32(42));
  throwIn(TryFrame::kCatchAll, str("quiet"), Exception::kNotReported);
  EXPECT_EQ(core_->metrics, (std::vector<std::string>{".as.exception=oops\n", ".as.exception=42\n"}));
  core_->setTelemetryHook(nullptr);
}

}  // namespace
}  // namespace tq
