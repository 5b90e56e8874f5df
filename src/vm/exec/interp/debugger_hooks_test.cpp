// The debugger's hooks in running bytecode: source tables from a block's
// file and line instructions, breakpoints, the three steps around a call,
// frames with their registers, console traces and the frame cap.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "vm/blockwriter/code_assembler.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/method_env.h"
#include "vm/exec/debug/script_debugger.h"
#include "vm/exec/invoke/typed_entry.h"
#include "vm/exec/manager/exec_test_support.h"
#include "vm/exec/pc/record.h"

namespace tq {
namespace {

namespace dbw = tq::blockwriter;

enum : uint8_t {
  kDbgFile = 0xF1, kDbgLine = 0xF0, kDbgGetLocal1 = 0xD1, kDbgGetLocal2 = 0xD2, kDbgGetLocal3 = 0xD3,
  kDbgSetLocal2 = 0xD6, kDbgSetLocal3 = 0xD7, kDbgPushByte = 0x24, kDbgPushNull = 0x20, kDbgCall = 0x41,
  kDbgAdd = 0xA0, kDbgReturnValue = 0x48, kDbgReturnVoid = 0x47,
};

// callee(x): line 20 y = x + 1; line 21 return y.
std::vector<uint8_t> calleeBody() {
  dbw::CodeAssembler a;
  a.op(kDbgFile, 1).op(kDbgLine, 20).op(kDbgGetLocal1).op(kDbgPushByte).u8(1).op(kDbgAdd).op(kDbgSetLocal2);
  a.op(kDbgLine, 21).op(kDbgGetLocal2).op(kDbgReturnValue);
  return a.finish();
}

// caller(f, x): line 10 r = 5; line 11 r = f(x); line 12 return r.
std::vector<uint8_t> callerBody() {
  dbw::CodeAssembler a;
  a.op(kDbgFile, 1).op(kDbgLine, 10).op(kDbgPushByte).u8(5).op(kDbgSetLocal3);
  a.op(kDbgLine, 11).op(kDbgGetLocal1).op(kDbgPushNull).op(kDbgGetLocal2).op(kDbgCall, 1).op(kDbgSetLocal3);
  a.op(kDbgLine, 12).op(kDbgGetLocal3).op(kDbgReturnValue);
  return a.finish();
}

// A debugger whose stops record where they are and run the test's action.
class RecordingDebugger : public ScriptDebugger {
 public:
  using ScriptDebugger::ScriptDebugger;
  void enterDebugger() override {
    std::unique_ptr<DebugFrameView> f = frameAt(0);
    stops.push_back(f->methodName() + ":" + std::to_string(f->line()) + "@" + f->sourceFile());
    if (onStop) onStop(*this, *f);
  }
  void methodEntered(MethodEnv* env) override { entered.push_back(env->method()->getName()); }
  // The word of mail to read at the next method entry.
  void watchMail(const std::atomic<size_t>* word) { entryMail_ = word; }
  std::vector<std::string> stops;
  std::vector<std::string> entered;
  std::function<void(RecordingDebugger&, DebugFrameView&)> onStop;
};

class DebuggerHooksTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    dbw::BlockWriter w;
    auto& p = w.pool();
    p.string("a.as");  // string 1
    dbw::MethodDesc callee;
    callee.name = p.string("callee");
    callee.paramTypes = {dbw::kNone};
    uint32_t c = w.addMethod(callee);
    dbw::BodyDesc cb(c, calleeBody());
    cb.limits(4, 3, 0, 1);
    w.addBody(cb);
    dbw::MethodDesc caller;
    caller.name = p.string("caller");
    caller.paramTypes = {dbw::kNone, dbw::kNone};
    uint32_t m = w.addMethod(caller);
    dbw::BodyDesc mb(m, callerBody());
    mb.limits(4, 4, 0, 1);
    w.addBody(mb);
    uint32_t init = w.addMethod(dbw::MethodDesc());
    w.addBody(dbw::BodyDesc(init, {kDbgReturnVoid}));
    // listen(file, line, name, arguments): line 30, line 31, returns (a
    // trace listener the tests stop in at line 31).
    dbw::MethodDesc listen;
    listen.name = p.string("listen");
    listen.paramTypes = {dbw::kNone, dbw::kNone, dbw::kNone, dbw::kNone};
    uint32_t l = w.addMethod(listen);
    dbw::CodeAssembler la;
    la.op(kDbgFile, 1).op(kDbgLine, 30).op(kDbgLine, 31).op(kDbgReturnVoid);
    dbw::BodyDesc lb(l, la.finish());
    lb.limits(1, 5, 0, 1);
    w.addBody(lb);
    w.addScript(dbw::ScriptDesc(init));
    block_ = w.finish();
    setUpLibrary(block_, fns_, 4, nullptr);
    debugger_ = std::make_unique<RecordingDebugger>(core_.get(), 0);
    debugger_->attach();
    debugger_->registerBlock(pool_, block_.size());
  }
  void TearDown() override {
    debugger_.reset();
    LibraryTest::TearDown();
  }
  std::string run(Atom x) {
    Atom f = newEnv(0)->newFunction(pool_->methods[0], nullptr, 0)->toAtom();
    Atom argv[] = {kUndefinedAtom, f, x};
    return text(newEnv(1)->invoke(2, argv));
  }
  SourceFileInfo* file() { return debugger_->blockInfoAt(0)->findSource("a.as"); }

  std::vector<uint8_t> block_;
  PrecompiledFn fns_[4] = {nullptr, nullptr, nullptr, nullptr};
  std::unique_ptr<RecordingDebugger> debugger_;
};

TEST_F(DebuggerHooksTest, BlockTablesAndBreakpointLines) {
  debugger_->registerBlock(pool_, block_.size());  // the same pool again: one table
  ASSERT_EQ(debugger_->blockInfoCount(), 1u);
  BlockDebugInfo* block = debugger_->blockInfoAt(0);
  ASSERT_EQ(block->sourceCount(), 1u);
  SourceFileInfo* f = file();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->functions(), (std::vector<uint32_t>{0, 1, 3}));
  for (uint32_t line : {10u, 11u, 12u, 20u, 21u}) EXPECT_TRUE(f->hasCode(line)) << line;
  EXPECT_FALSE(f->setBreakpoint(13));  // no code there
  EXPECT_FALSE(f->setBreakpoint(5000));
  EXPECT_FALSE(f->clearBreakpoint(11));  // never set
  EXPECT_TRUE(f->setBreakpoint(11));
  EXPECT_TRUE(f->clearBreakpoint(11));
  EXPECT_FALSE(f->hasBreakpoint(11));
  const MethodLines* lines = block->findMethodLines(1);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->firstLine, 10);
  EXPECT_EQ(lines->lastLine, 12);
  EXPECT_GT(lines->lowestOffset, 0);
}

// Where a run stops for a breakpoint and the steps taken at each stop.
TEST_F(DebuggerHooksTest, BreakpointsAndSteps) {
  enum Step { kNone, kInto, kOver, kOut };
  struct Case {
    uint32_t breakpoint;
    std::vector<Step> steps;  // one per stop, kNone past the end
    std::vector<std::string> stops;
  };
  const std::vector<Case> cases = {
      // A frame's first line never stops; plain running never stops at
      // the line a callee returns to.
      {10, {}, {}},
      {20, {}, {}},
      {21, {}, {"callee:21@a.as"}},
      {12, {}, {"caller:12@a.as"}},
      // Into the call (its first line excluded), then back out to the line
      // of the call, announced again as a first line.
      {11, {kInto, kInto}, {"caller:11@a.as", "callee:21@a.as", "caller:11@a.as"}},
      {11, {kOver}, {"caller:11@a.as", "caller:12@a.as"}},
      {21, {kOut}, {"callee:21@a.as", "caller:11@a.as"}},
      {21, {kOver, kOver}, {"callee:21@a.as", "caller:11@a.as", "caller:12@a.as"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breakpoint);
    ASSERT_TRUE(file()->setBreakpoint(c.breakpoint));
    debugger_->stops.clear();
    size_t n = 0;
    debugger_->onStop = [&](RecordingDebugger& d, DebugFrameView&) {
      Step s = n < c.steps.size() ? c.steps[n] : kNone;
      ++n;
      if (s == kInto) d.stepInto();
      if (s == kOver) d.stepOver();
      if (s == kOut) d.stepOut();
    };
    EXPECT_EQ(run(atomFromInt32(1)), "2");
    EXPECT_EQ(debugger_->stops, c.stops);
    EXPECT_FALSE(debugger_->stepping());
    file()->clearBreakpoint(c.breakpoint);
  }
}

// A step from a frame whose caller has no line (called straight from
// native code, as the runtime's dispatchers call listeners) cannot stop at
// that caller: once the frame returns, the step stops at the next line
// reached anywhere, the first line of a frame aside, whichever step it was.
TEST_F(DebuggerHooksTest, AStepOutOfAFrameWithoutACallerLineStopsAtTheNextLine) {
  enum Step { kInto, kOver, kOut };
  for (Step step : {kInto, kOver, kOut}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(file()->setBreakpoint(21));
    debugger_->stops.clear();
    bool stepped = false;
    debugger_->onStop = [&](RecordingDebugger& d, DebugFrameView&) {
      if (stepped) return;
      stepped = true;
      file()->clearBreakpoint(21);
      if (step == kInto) d.stepInto();
      if (step == kOver) d.stepOver();
      if (step == kOut) d.stepOut();
    };
    Atom argv[] = {kUndefinedAtom, atomFromInt32(4)};
    EXPECT_EQ(text(newEnv(0)->invoke(1, argv)), "5");
    EXPECT_TRUE(debugger_->stepping());
    EXPECT_EQ(run(atomFromInt32(1)), "2");
    EXPECT_EQ(debugger_->stops, (std::vector<std::string>{"callee:21@a.as", "caller:11@a.as"}));
    EXPECT_FALSE(debugger_->stepping());
  }
}

// At a stop the frames show both activations with their registers; writes
// change what the code goes on with, out-of-range ones are refused.
TEST_F(DebuggerHooksTest, FramesReadAndWriteRegisters) {
  ASSERT_TRUE(file()->setBreakpoint(21));
  bool stopped = false;
  debugger_->onStop = [&](RecordingDebugger& d, DebugFrameView& inner) {
    stopped = true;
    ASSERT_EQ(d.frameCount(), 2);
    EXPECT_EQ(inner.argumentCount(), 1);
    EXPECT_EQ(inner.localCount(), 1);
    Atom v = 0;
    ASSERT_TRUE(inner.argument(0, &v));
    EXPECT_EQ(text(v), "40");
    ASSERT_TRUE(inner.local(0, &v));
    EXPECT_EQ(text(v), "41");
    EXPECT_FALSE(inner.argument(1, &v));
    EXPECT_FALSE(inner.local(-1, &v));
    EXPECT_FALSE(inner.setLocal(1, atomFromInt32(0)));
    EXPECT_TRUE(inner.setLocal(0, atomFromInt32(99)));  // y: the returned value
    std::unique_ptr<DebugFrameView> outer = d.frameAt(1);
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->methodName(), "caller");
    EXPECT_EQ(outer->line(), 11);
    EXPECT_EQ(outer->argumentCount(), 2);
    ASSERT_TRUE(outer->local(0, &v));
    EXPECT_EQ(text(v), "5");
    EXPECT_EQ(d.frameAt(2), nullptr);
    EXPECT_EQ(d.frameAt(-1), nullptr);
  };
  EXPECT_EQ(run(atomFromInt32(40)), "99");
  EXPECT_TRUE(stopped);
  EXPECT_EQ(core_->debugCallStack(), nullptr);  // both entries gone
}

// Called through its typed entry while a debugger is attached, a method
// runs behind the debugger's call wrapper: the interpreter takes over the
// wrapper's entry (one frame per call, with its registers), not a second.
TEST_F(DebuggerHooksTest, TheWrappersEntryIsTheActivationsFrame) {
  core_->debuggerAttached = true;  // the entries are installed with the wrapper
  ASSERT_TRUE(file()->setBreakpoint(21));
  int32_t frames = 0;
  Atom x = 0;
  debugger_->onStop = [&](RecordingDebugger& d, DebugFrameView& inner) {
    frames = d.frameCount();
    inner.argument(0, &x);
  };
  Atom f = newEnv(0)->newFunction(pool_->methods[0], nullptr, 0)->toAtom();
  uint64_t args[2] = {typed::fromPointer(nullptr), uint64_t(atomFromInt32(6))};
  EXPECT_EQ(text(Atom(newEnv(0)->callTyped(1, args))), "7");
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(text(x), "6");
  Atom argv[] = {kUndefinedAtom, f, atomFromInt32(2)};
  EXPECT_EQ(text(newEnv(1)->invoke(2, argv)), "3");
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(core_->debugCallStack(), nullptr);
}

// Console traces by level (the elapsed-time prefix left out).
TEST_F(DebuggerHooksTest, ConsoleTraceLevels) {
  auto traced = [&](int32_t level) {
    size_t from = consoleText().size();
    debugger_->setConsoleLevel(level);
    run(atomFromInt32(7));
    debugger_->setConsoleLevel(0);
    std::string out, all = consoleText().substr(from);
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      std::string line = all.substr(at, end - at);
      out += line.substr(line.find(' ') + 1) + "|";
      at = end + 1;
    }
    return out;
  };
  EXPECT_EQ(traced(1), "VMINF: MTHD caller ()|VMINF: MTHD callee ()|");
  std::string two = traced(2);
  EXPECT_NE(two.find(",7)|VMINF: MTHD callee (7)|"), std::string::npos) << two;
  EXPECT_EQ(traced(3),
            "VMINF: MTHD caller ()|VMINF: LINE    11\t\t a.as|VMINF: MTHD callee ()|VMINF: LINE    21\t\t a.as|"
            "VMINF: LINE    12\t\t a.as|");
}

// The trace listener (listen, stopped at its line 31 to read what it got)
// hears method entries from level 1 and new lines from level 3, with the
// file (none yet at an entry), the line (0 for an entry) and the method's
// name; it never hears its own run, and the traced code runs on as before.
TEST_F(DebuggerHooksTest, TheTraceListenerHearsEntriesAndLinesByItsLevel) {
  ASSERT_TRUE(file()->setBreakpoint(31));
  debugger_->setTraceListener(newEnv(3)->newFunction(pool_->methods[3], nullptr, 0)->toAtom());
  std::vector<std::string> heard;
  debugger_->onStop = [&](RecordingDebugger&, DebugFrameView& f) {
    std::string call;
    for (int32_t i = 0; i < f.argumentCount(); ++i) {
      Atom v = kUndefinedAtom;
      f.argument(i, &v);
      call += (i ? "," : "") + text(v);
    }
    heard.push_back(call);
  };
  // At level 2 the entries carry their arguments' texts; the function the
  // caller is given has none in this bare world (its conversion throws, so
  // its text stays empty and the call goes on).
  const struct {
    int32_t level;
    std::vector<std::string> heard;
  } cases[] = {
      {0, {}},
      {1, {",0,caller,", ",0,callee,"}},
      {2, {",0,caller,,1", ",0,callee,1"}},
      {3, {",0,caller,", "a.as,11,caller,", ",0,callee,", "a.as,21,callee,", "a.as,12,caller,"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    debugger_->setListenerLevel(c.level);
    heard.clear();
    EXPECT_EQ(run(atomFromInt32(1)), "2");
    EXPECT_EQ(heard, c.heard);
  }
  debugger_->setTraceListener(kNullObjectAtom);
  file()->clearBreakpoint(31);
}

// However deep the stack, at most 500 frames are counted; frames past
// that are still reachable one by one.
TEST_F(DebuggerHooksTest, FrameCountStopsAtFiveHundred) {
  std::vector<std::unique_ptr<CallStackEntry>> entries;
  for (int i = 0; i < 600; ++i) entries.push_back(std::make_unique<CallStackEntry>(core_.get(), name("[pseudo]")));
  EXPECT_EQ(debugger_->frameCount(), 500);
  ASSERT_TRUE(debugger_->frameAt(599));
  EXPECT_EQ(debugger_->frameAt(599)->methodName(), "[pseudo]");
  EXPECT_EQ(debugger_->frameAt(600), nullptr);
  while (!entries.empty()) entries.pop_back();
}

// pre(x) = x + 1, written in C++: its record places its body in "pre.cpp",
// defined at line 30, first statement at 31, last line 33.
// It notes the line its frame is at and whether the frame names a file.
std::string preSaw;
uint64_t preBody(MethodEnv* env, int32_t, uint64_t* a) {
  if (auto* e = static_cast<CallStackEntry*>(env->core()->debugCallStack()))
    preSaw = std::to_string(e->line()) + (e->sourceFile() ? " with file" : " without file");
  return uint64_t(atomFromInt32(int32_t(atomGetInt(Atom(a[1]))) + 1));
}

// The caller's block with a precompiled callee; the record's line table
// also holds records that do not fit the block, which are passed over.
class PrecompiledLinesTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    dbw::BlockWriter w;
    auto& p = w.pool();
    p.string("a.as");                      // 1
    const uint32_t preFile = p.string("pre.cpp");
    const uint32_t badFile = p.string("bad.cpp");
    dbw::MethodDesc pre;
    pre.name = p.string("pre");
    pre.paramTypes = {dbw::kNone};
    w.addMethod(pre);
    dbw::MethodDesc caller;
    caller.name = p.string("caller");
    caller.paramTypes = {dbw::kNone, dbw::kNone};
    uint32_t m = w.addMethod(caller);
    dbw::BodyDesc mb(m, callerBody());
    mb.limits(4, 4, 0, 1);
    w.addBody(mb);
    uint32_t init = w.addMethod(dbw::MethodDesc());
    w.addBody(dbw::BodyDesc(init, {kDbgReturnVoid}));
    w.addScript(dbw::ScriptDesc(init));
    block_ = w.finish();
    lines_ = {{0, preFile, 30, 31, 33},
              {7, badFile, 1, 2, 3},        // no such method
              {0, 0, 1, 2, 3},              // no file
              {0, 5000, 1, 2, 3},           // past the strings
              {0, badFile, 30, 29, 33},     // body before its definition
              {1, badFile, 1, 2, 3}};       // a bytecode method keeps its own lines
    table_ = {lines_.data(), uint32_t(lines_.size())};
    if (!lineless_) record_.debugInfo = &table_;
    setUpLibrary(block_, fns_, 3, nullptr);
    core_->debuggerAttached = true;  // precompiled entries go through the wrapper
    debugger_ = std::make_unique<RecordingDebugger>(core_.get(), 0);
    debugger_->attach();
    debugger_->registerBlock(pool_, block_.size());
  }
  void TearDown() override {
    debugger_.reset();
    LibraryTest::TearDown();
  }
  std::string run(Atom x) {
    Atom f = newEnv(0)->newFunction(pool_->methods[0], nullptr, 0)->toAtom();
    Atom argv[] = {kUndefinedAtom, f, x};
    return text(newEnv(1)->invoke(2, argv));
  }
  SourceFileInfo* source(const char* name) { return debugger_->blockInfoAt(0)->findSource(name); }

  std::vector<uint8_t> block_;
  PrecompiledFn fns_[3] = {preBody, nullptr, nullptr};
  bool lineless_ = false;  // the record without its line table
  std::vector<pc::DebugLineRecord> lines_;
  pc::DebugLineTable table_{};
  std::unique_ptr<RecordingDebugger> debugger_;
};

TEST_F(PrecompiledLinesTest, TheRecordsLinesMakeThePrecompiledBodyASourceFile) {
  EXPECT_FALSE(source("bad.cpp"));
  SourceFileInfo* pre = source("pre.cpp");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->functions(), (std::vector<uint32_t>{0}));
  // Only the first statement takes a breakpoint.
  EXPECT_FALSE(pre->setBreakpoint(30));
  EXPECT_FALSE(pre->setBreakpoint(32));
  EXPECT_TRUE(pre->setBreakpoint(31));
  pre->clearBreakpoint(31);
  const MethodLines* lines = debugger_->blockInfoAt(0)->findMethodLines(0);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->firstLine, 30);
  EXPECT_EQ(lines->lastLine, 33);
  EXPECT_EQ(debugger_->blockInfoAt(0)->findMethodLines(1)->firstLine, 10);
}

// Breakpoints and steps across the precompiled frame, with its file and
// line in every frame listing; without any breakpoint or step the frame
// still names its place.
TEST_F(PrecompiledLinesTest, BreakpointsAndStepsReachThePrecompiledBody) {
  enum Step { kNone, kInto, kOver, kOut };
  struct Case {
    const char* file;
    uint32_t breakpoint;
    std::vector<Step> steps;
    std::vector<std::string> stops;
  };
  const std::vector<Case> cases = {
      {"pre.cpp", 31, {}, {"pre:31@pre.cpp"}},
      {"a.as", 11, {kInto, kInto}, {"caller:11@a.as", "pre:31@pre.cpp", "caller:11@a.as"}},
      {"a.as", 11, {kOver}, {"caller:11@a.as", "caller:12@a.as"}},
      {"pre.cpp", 31, {kOut}, {"pre:31@pre.cpp", "caller:11@a.as"}},
      {"pre.cpp", 31, {kOver, kOver}, {"pre:31@pre.cpp", "caller:11@a.as", "caller:12@a.as"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ":" + std::to_string(c.breakpoint));
    ASSERT_TRUE(source(c.file)->setBreakpoint(c.breakpoint));
    debugger_->stops.clear();
    size_t n = 0;
    std::string outer;
    debugger_->onStop = [&](RecordingDebugger& d, DebugFrameView& inner) {
      if (inner.methodName() == "pre" && d.frameAt(1)) {
        // The caller's line, and the argument the precompiled frame was
        // given (read only; it has no locals).
        Atom x = 0;
        outer = d.frameAt(1)->methodName() + ":" + std::to_string(d.frameAt(1)->line()) + " x=" +
                (inner.argument(0, &x) ? text(x) : "none") + " locals=" + std::to_string(inner.localCount()) +
                (inner.setArgument(0, atomFromInt32(9)) ? " written" : "");
      }
      Step s = n < c.steps.size() ? c.steps[n] : kNone;
      ++n;
      if (s == kInto) d.stepInto();
      if (s == kOver) d.stepOver();
      if (s == kOut) d.stepOut();
    };
    EXPECT_EQ(run(atomFromInt32(1)), "2");
    EXPECT_EQ(debugger_->stops, c.stops);
    const bool inPre = std::any_of(c.stops.begin(), c.stops.end(), [](const std::string& s) { return s.rfind("pre:", 0) == 0; });
    EXPECT_EQ(outer, inPre ? "caller:11 x=1 locals=0" : "");
    EXPECT_FALSE(debugger_->stepping());
    source(c.file)->clearBreakpoint(c.breakpoint);
  }
  // No breakpoint anywhere: the body's frame still shows where it is.
  debugger_->stops.clear();
  preSaw.clear();
  EXPECT_EQ(run(atomFromInt32(4)), "5");
  EXPECT_TRUE(debugger_->stops.empty());
  EXPECT_EQ(preSaw, "31 with file");
  EXPECT_EQ(core_->debugCallStack(), nullptr);
}

// The same block read without the record's line table: the precompiled
// body is no place to stop (as the runtime's libraries are).
class LinelessPrecompiledTest : public PrecompiledLinesTest {
 public:
  LinelessPrecompiledTest() { lineless_ = true; }
};

// Its call links its frame (the body sees itself at line 0, and is
// counted) but reaches the debugger only while entries are traced or mail
// waits for the next entry; breakpoints and steps elsewhere go on as
// before, the step from the caller's line stopping at its next line.
TEST_F(LinelessPrecompiledTest, ItsEntryReachesTheDebuggerOnlyWhenSomethingWaits) {
  std::atomic<size_t> mail{0};
  debugger_->watchMail(&mail);
  struct Case {
    int32_t console;
    size_t mail;
    uint32_t breakpoint;  // on a.as, 0 for none
    bool stepInto;
    std::vector<std::string> entered, stops;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, false, {"caller"}, {}},
      {0, 0, 12, false, {"caller"}, {"caller:12@a.as"}},
      {0, 0, 11, true, {"caller"}, {"caller:11@a.as", "caller:12@a.as"}},
      {1, 0, 0, false, {"caller", "pre"}, {}},
      {0, 1, 0, false, {"caller", "pre"}, {}},
  };
  MethodEnv* pre = newEnv(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered.size() * 100 + c.breakpoint);
    debugger_->setConsoleLevel(c.console);
    mail.store(c.mail);
    if (c.breakpoint) {
      ASSERT_TRUE(source("a.as")->setBreakpoint(c.breakpoint));
    }
    debugger_->onStop = [&](RecordingDebugger& d, DebugFrameView&) {
      if (c.stepInto && d.stops.size() == 1) d.stepInto();
    };
    debugger_->entered.clear();
    debugger_->stops.clear();
    preSaw.clear();
    const uint32_t calls = pre->invocationCount();
    EXPECT_EQ(run(atomFromInt32(1)), "2");
    EXPECT_EQ(debugger_->entered, c.entered);
    EXPECT_EQ(debugger_->stops, c.stops);
    EXPECT_EQ(preSaw, "0 without file");
    EXPECT_EQ(pre->invocationCount(), calls + 1);
    EXPECT_EQ(core_->debugCallStack(), nullptr);
    if (c.breakpoint) source("a.as")->clearBreakpoint(c.breakpoint);
  }
  debugger_->watchMail(nullptr);
}

// Without a debugger, a core whose host asked for source positions keeps
// each call's file and line from its file and line instructions: a trace
// taken by a throw names them, innermost first.
class PositionRecordsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    dbw::BlockWriter w;
    auto& p = w.pool();
    p.string("b.as");  // string 1
    // thrower(x): line 30 throw 7.
    dbw::CodeAssembler t;
    t.op(kDbgFile, 1).op(kDbgLine, 30).op(kDbgPushByte).u8(7).op(0x03);
    dbw::MethodDesc thrower;
    thrower.name = p.string("thrower");
    thrower.paramTypes = {dbw::kNone};
    dbw::BodyDesc tb(w.addMethod(thrower), t.finish());
    tb.limits(2, 2, 0, 1);
    w.addBody(tb);
    dbw::MethodDesc caller;
    caller.name = p.string("caller");
    caller.paramTypes = {dbw::kNone, dbw::kNone};
    dbw::BodyDesc mb(w.addMethod(caller), callerBody());
    mb.limits(4, 4, 0, 1);
    w.addBody(mb);
    uint32_t init = w.addMethod(dbw::MethodDesc());
    w.addBody(dbw::BodyDesc(init, {kDbgReturnVoid}));
    // listen(file, line, name, arguments): line 30, line 31, returns (a
    // trace listener the tests stop in at line 31).
    dbw::MethodDesc listen;
    listen.name = p.string("listen");
    listen.paramTypes = {dbw::kNone, dbw::kNone, dbw::kNone, dbw::kNone};
    uint32_t l = w.addMethod(listen);
    dbw::CodeAssembler la;
    la.op(kDbgFile, 1).op(kDbgLine, 30).op(kDbgLine, 31).op(kDbgReturnVoid);
    dbw::BodyDesc lb(l, la.finish());
    lb.limits(1, 5, 0, 1);
    w.addBody(lb);
    w.addScript(dbw::ScriptDesc(init));
    block_ = w.finish();
    setUpLibrary(block_, fns_, 4, nullptr);
  }
  // The file:line of each element of the trace the throw carries.
  std::vector<std::string> thrownTrace() {
    Atom f = newEnv(0)->newFunction(pool_->methods[0], nullptr, 0)->toAtom();
    Atom argv[] = {kUndefinedAtom, f, atomFromInt32(1)};
    std::vector<std::string> out;
    try {
      newEnv(1)->invoke(2, argv);
      out.push_back("returned");
    } catch (const ScriptException& e) {
      StackTrace* trace = e.exception->stackTrace();
      for (int32_t i = 0; trace && i < trace->count(); ++i) {
        const StackTrace::Element& el = trace->at(i);
        out.push_back((el.file ? text(el.file->toAtom()) : std::string("-")) + ":" + std::to_string(el.line));
      }
    }
    return out;
  }
  std::vector<uint8_t> block_;
  PrecompiledFn fns_[4] = {nullptr, nullptr, nullptr, nullptr};
};

TEST_F(PositionRecordsTest, AThrowsTraceNamesEachCallsFileAndLine) {
  EXPECT_EQ(thrownTrace(), (std::vector<std::string>{"-:0", "-:0"}));
  core_->initPositionRecords();
  EXPECT_EQ(thrownTrace(), (std::vector<std::string>{"b.as:30", "b.as:11"}));
  // Records of calls that returned give way to the new ones.
  EXPECT_EQ(thrownTrace(), (std::vector<std::string>{"b.as:30", "b.as:11"}));
}

}  // namespace
}  // namespace tq
