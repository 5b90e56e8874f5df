// The virtual machine's debugger behind a debug session, against a peer of
// the test's own: scripts announced, a breakpoint set by script id, a halt
// with its location and call stack, a step over out of the callee, continue.
#include "diagnostics/debugger/player_debugger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "diagnostics/debugger/test_support.h"
#include "vm/blockwriter/code_assembler.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/method_env.h"
#include "vm/exec/manager/exec_test_support.h"
#include "vm/exec/reader/abc_reader.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"

namespace tq {
namespace {

namespace pbw = tq::blockwriter;
using namespace debugtest;

class PlainHost : public DebugPlayerHost {
 public:
  DebuggerSettings debuggerSettings() const override { return settings; }
  DebuggerSettings settings;
};

// The answer to 26: "name=type:value" per record (objects by type only,
// nonzero flags after a "!"). Without the header: the records of 30.
std::string frameRecords(const PeerMessage& m, bool header = true) {
  const std::vector<uint8_t>& b = m.payload;
  size_t at = 0;
  auto u = [&](int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | (at + size_t(i) < b.size() ? b[at + size_t(i)] : 0);
    at += size_t(n);
    return v;
  };
  auto text = [&] {
    std::string s;
    while (at < b.size() && b[at]) s.push_back(char(b[at++]));
    ++at;
    return s;
  };
  std::string out;
  if (header) {
    out = std::to_string(int32_t(u(4)));
    if (at >= b.size()) return out;
    u(4);
  }
  while (at < b.size()) {
    u(8);
    std::string name = text();
    uint64_t type = u(2);
    uint64_t flags = u(4);
    if (!out.empty() || header) out += " ";
    out += name + "=" + std::to_string(type);
    if (flags) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "!%llx", static_cast<unsigned long long>(flags));
      out += buf;
    }
    if (type == 0 || type == 2) out += ":" + text();
    if (type == 1) out += ":" + std::to_string(u(1));
    if (type == 3 || type == 18) {  // an object, a namespace
      u(8), u(4), u(2), u(2);
      text();
    }
  }
  return out;
}

// callee(x): line 20 y = x + 1; line 21 return y.
// caller(f, x): line 10 r = 5; line 11 r = f(x); line 12 return r.
std::vector<uint8_t> haltBlock() {
  pbw::BlockWriter w;
  auto& p = w.pool();
  p.string("a.as");  // 1
  p.string("x");     // 2
  p.string("y");     // 3
  pbw::CodeAssembler c;
  // Register names: debug kind 1, name, register, 0.
  c.op(0xEF).u8(1).u30(2).u8(1).u30(0).op(0xEF).u8(1).u30(3).u8(2).u30(0);
  c.op(0xF1, 1).op(0xF0, 20).op(0xD1).op(0x24).u8(1).op(0xA0).op(0xD6).op(0xF0, 21).op(0xD2).op(0x48);
  pbw::CodeAssembler m;
  m.op(0xF1, 1).op(0xF0, 10).op(0x24).u8(5).op(0xD7).op(0xF0, 11).op(0xD1).op(0x20).op(0xD2).op(0x41, 1);
  m.op(0xD7).op(0xF0, 12).op(0xD3).op(0x48);
  pbw::MethodDesc callee;
  callee.name = p.string("callee");
  callee.paramTypes = {pbw::kNone};
  pbw::BodyDesc cb(w.addMethod(callee), c.finish());
  cb.limits(4, 3, 0, 1);
  w.addBody(cb);
  pbw::MethodDesc caller;
  caller.name = p.string("caller");
  caller.paramTypes = {pbw::kNone, pbw::kNone};
  pbw::BodyDesc mb(w.addMethod(caller), m.finish());
  mb.limits(4, 4, 0, 1);
  w.addBody(mb);
  uint32_t init = w.addMethod(pbw::MethodDesc());
  w.addBody(pbw::BodyDesc(init, {0x47}));
  w.addScript(pbw::ScriptDesc(init));
  return w.finish();
}

class PlayerDebuggerTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    block_ = haltBlock();
    setUpLibrary(block_, fns_, 3, nullptr);
    host_.settings.machine = "127.0.0.1";
    host_.settings.connectPort = server_.port();
    session_.attach(group_);
    session_.setPassword("pw");
    peer_.adopt(server_.accept());
    ASSERT_TRUE(peer_.until(15, [&] { session_.pollFrame(); }));
  }
  void TearDown() override {
    debugger_.reset();
    LibraryTest::TearDown();
  }
  std::string run() {
    Atom f = newEnv(0)->newFunction(pool_->methods[0], nullptr, 0)->toAtom();
    Atom argv[] = {kUndefinedAtom, f, atomFromInt32(1)};
    return text(newEnv(1)->invoke(2, argv));
  }

  std::vector<uint8_t> block_;
  PrecompiledFn fns_[3] = {nullptr, nullptr, nullptr};
  PeerServer server_;
  PlainHost host_;
  std::shared_ptr<DebugSessionGroup> group_ = std::make_shared<DebugSessionGroup>();
  DebugSession session_{&host_};
  Peer peer_;
  std::unique_ptr<PlayerDebugger> debugger_;
};

TEST_F(PlayerDebuggerTest, HaltsAtABreakpointStepsOutOfTheCalleeAndContinues) {
  debugger_ = std::make_unique<PlayerDebugger>(core_.get(), &session_);
  debugger_->attach();
  debugger_->registerBlock(pool_, block_.size());
  auto script = peer_.until(14, [&] { session_.pollFrame(); });
  ASSERT_TRUE(script);
  const uint32_t id = script->word(0);
  EXPECT_GT(id, 0u);
  EXPECT_EQ(script->texts(8).at(0), "a.as");

  // A line without code is refused (count 0 with notify_on_failure on).
  ASSERT_TRUE(peer_.send(28, PayloadBuilder().text("notify_on_failure").text("true")));
  ASSERT_TRUE(peer_.until(32, [&] { session_.pollFrame(); }));
  ASSERT_TRUE(peer_.send(17, PayloadBuilder().u32(1).u32(id | 13u << 16)));
  auto refused = peer_.until(19, [&] { session_.pollFrame(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->word(0), 0u);
  ASSERT_TRUE(peer_.send(17, PayloadBuilder().u32(1).u32(id | 21u << 16)));
  auto set = peer_.until(19, [&] { session_.pollFrame(); });
  ASSERT_TRUE(set);
  EXPECT_EQ(set->word(0), 1u);
  EXPECT_EQ(set->word(4), id | 21u << 16);

  // The peer answers each halt from its own thread while the script is
  // halted on this one: step over at the callee's line (it returns, so the
  // caller's line stops), then continue.
  // At the first halt it also asks for the variables of both frames and
  // of a depth past the stack.
  std::vector<PeerMessage> seen;
  std::vector<std::string> variables;
  std::thread tool([&] {
    bool first = true;
    for (uint32_t answer : {20u, 15u}) {
      for (;;) {
        auto m = peer_.next();
        if (!m) return;
        seen.push_back(*m);
        if (m->type == 17) break;
      }
      for (uint32_t depth : {0u, 1u, 2u}) {
        if (!first) break;
        peer_.send(26, PayloadBuilder().u32(depth));
        auto answer31 = peer_.until(31);
        if (!answer31) return;
        variables.push_back(frameRecords(*answer31));
      }
      first = false;
      peer_.send(answer);
    }
  });
  EXPECT_EQ(run(), "2");
  tool.join();
  std::vector<std::string> halts;
  for (size_t i = 0; i < seen.size(); ++i) {
    const PeerMessage& m = seen[i];
    if (m.type == 16) {
      halts.push_back("16:" + std::to_string(m.word(0) >> 16));
      EXPECT_EQ(m.word(0) & 0xFFFF, id);
      EXPECT_EQ(m.word(4), 1u);  // this id of a virtual machine frame
    }
    if (m.type == 27) {
      // location, count, then per frame: location, this id (8), name.
      uint32_t count = m.word(4);
      std::string frames = std::to_string(count);
      size_t at = 8;
      for (uint32_t f = 0; f < count && at < m.payload.size(); ++f) {
        uint32_t loc = m.word(at);
        std::string name = m.texts(at + 12).at(0);
        frames += " " + name + ":" + std::to_string(loc >> 16);
        at += 12 + name.size() + 1;
      }
      halts.push_back("27:" + frames);
    }
    if (m.type == 17) halts.push_back("17");
  }
  EXPECT_EQ(halts, (std::vector<std::string>{"16:21", "27:2 callee:21 caller:11", "17", "16:11",
                                             "27:1 caller:11", "17"}));
  EXPECT_EQ(variables, (std::vector<std::string>{
                           // The callee's receiver: the global object a null one stands for.
                           // Each frame's scope chain: the global object it captured.
                           "0 frame=2:0 this=3 y=0:2 $arguments=0:1 x=0:1 $scopechain=0:0 0=3",
                           "1 frame=2:1 0 (unnamed local variable)=0:5 $arguments=0:2 undefined=3 undefined=0:1 "
                           "$scopechain=0:0 0=3",
                           "-1"}));
  EXPECT_FALSE(debugger_->halted());
}

// A suspend (16) sent while the script runs halts it at its next method
// entry (before its first line); a continue lets it run to its end and
// the next entries run on.
TEST_F(PlayerDebuggerTest, ASuspendHaltsAtTheNextMethodEntry) {
  debugger_ = std::make_unique<PlayerDebugger>(core_.get(), &session_);
  debugger_->attach();
  debugger_->registerBlock(pool_, block_.size());
  ASSERT_TRUE(peer_.until(14, [&] { session_.pollFrame(); }));
  ASSERT_TRUE(peer_.send(16));
  ASSERT_TRUE(peer_.send(35));
  // Read in order: the suspend was taken before the reason's answer.
  auto why = peer_.until(40, [&] { session_.pollFrame(); });
  ASSERT_TRUE(why);
  EXPECT_EQ(why->word(0) & 0xFFFF, uint32_t(DebugSession::kSuspend));
  std::vector<uint32_t> types;
  std::thread tool([&] {
    for (;;) {
      auto m = peer_.next();
      if (!m) return;
      types.push_back(m->type);
      if (m->type == 17) {
        peer_.send(15);
        return;
      }
    }
  });
  EXPECT_EQ(run(), "2");
  tool.join();
  EXPECT_EQ(types, (std::vector<uint32_t>{16, 27, 17}));
  EXPECT_FALSE(session_.stopRequested());
  EXPECT_FALSE(debugger_->halted());
}

// Without a connected debugger a breakpoint stops nothing.
TEST_F(PlayerDebuggerTest, ABreakpointWithoutADebuggerRunsOn) {
  debugger_ = std::make_unique<PlayerDebugger>(core_.get(), &session_);
  debugger_->attach();
  debugger_->registerBlock(pool_, block_.size());
  auto script = peer_.until(14, [&] { session_.pollFrame(); });
  ASSERT_TRUE(script);
  ASSERT_TRUE(debugger_->setLineBreakpoint(script->word(0), 21));
  session_.disconnect(false, false);
  EXPECT_EQ(run(), "2");
}

// The debugger's switch (51, answered by 56 with the new state): while off
// a breakpoint stops nothing and a throw is not reported; turned on again
// the same breakpoint halts.
TEST_F(PlayerDebuggerTest, TheDebuggersSwitchTurnsItsHaltsOffAndOn) {
  debugger_ = std::make_unique<PlayerDebugger>(core_.get(), &session_);
  debugger_->attach();
  debugger_->registerBlock(pool_, block_.size());
  auto script = peer_.until(14, [&] { session_.pollFrame(); });
  ASSERT_TRUE(script);
  ASSERT_TRUE(debugger_->setLineBreakpoint(script->word(0), 21));
  // Runs the script while the peer's thread continues every halt; the
  // types the peer saw meanwhile (a trace ends the list).
  auto runSeen = [&](std::vector<uint32_t>* seen) {
    std::thread tool([&] {
      while (auto m = peer_.next()) {
        if (m->type == 5) return;
        seen->push_back(m->type);
        if (m->type == 17) peer_.send(15);
      }
    });
    const std::string result = run();
    session_.sendTrace("done");
    tool.join();
    return result;
  };
  for (uint8_t on : {0, 1}) {
    SCOPED_TRACE(int(on));
    ASSERT_TRUE(peer_.send(51, PayloadBuilder().u8(on)));
    auto answer = peer_.until(56, [&] { session_.pollFrame(); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, std::vector<uint8_t>{on});
    EXPECT_EQ(debugger_->enabled(), on == 1);
    std::vector<uint32_t> seen;
    EXPECT_EQ(runSeen(&seen), "2");
    EXPECT_EQ(seen, on ? (std::vector<uint32_t>{16, 27, 17}) : std::vector<uint32_t>{});
    Exception* e = Exception::create(core_.get(), core_->internStringUTF8("boom")->toAtom());
    CallStackEntry frame(core_.get(), name("[pseudo]"));
    EXPECT_EQ(debugger_->filterException(e, true), on == 1);
  }
}

// A thrown exception goes to the debugger as a fault (36): its text, the
// will-be-caught flag and a record of the value; with no script running
// the debugger does not take it.
TEST_F(PlayerDebuggerTest, AThrownExceptionIsReportedAsAFault) {
  debugger_ = std::make_unique<PlayerDebugger>(core_.get(), &session_);
  debugger_->attach();
  Exception* e = Exception::create(core_.get(), core_->internStringUTF8("boom")->toAtom());
  EXPECT_FALSE(debugger_->filterException(e, false));  // no script running
  CallStackEntry frame(core_.get(), name("[pseudo]"));
  EXPECT_TRUE(debugger_->filterException(e, true));
  auto fault = peer_.until(36, [&] { session_.pollFrame(); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->word(0), 0u);
  EXPECT_EQ(fault->texts(4).at(0), "boom");
  // The value follows: flag, then will-be-caught and the record (parent 0,
  // empty name, string type 2, the text).
  const size_t at = 4 + 5;
  ASSERT_GT(fault->payload.size(), at + 2);
  EXPECT_EQ(fault->payload[at], 1);      // a value follows
  EXPECT_EQ(fault->payload[at + 1], 1);  // will be caught
}

// At a halt the debugger reads the receiver (25 by id 0, "this"), assigns
// and reads its members by the id it was given, assigns a local, and a
// word it made up names nothing; the assigned local is what the script
// returns, and the ids name nothing once the halt is over.
TEST_F(PlayerDebuggerTest, MembersAndLocalsAreReadAndAssignedAtAHalt) {
  debugger_ = std::make_unique<PlayerDebugger>(core_.get(), &session_);
  debugger_->attach();
  debugger_->registerBlock(pool_, block_.size());
  auto script = peer_.until(14, [&] { session_.pollFrame(); });
  ASSERT_TRUE(script);
  ASSERT_TRUE(peer_.send(24, PayloadBuilder().u32(0)));  // squelch off: assignments are reported
  ASSERT_TRUE(peer_.until(29, [&] { session_.pollFrame(); }));
  // The time limits of the getters and setters it runs: set, then read.
  ASSERT_TRUE(peer_.send(28, PayloadBuilder().text("getter_timeout").text("250")));
  ASSERT_TRUE(peer_.until(32, [&] { session_.pollFrame(); }));  // a set is answered too
  for (const char* option : {"getter_timeout", "setter_timeout"}) {
    ASSERT_TRUE(peer_.send(27, PayloadBuilder().text(option)));
    auto answer = peer_.until(32, [&] { session_.pollFrame(); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->texts(0).at(1), std::string(option) == "getter_timeout" ? "250" : "5000");
  }
  EXPECT_EQ(debugger_->evaluationTimeout(false), 250);
  ASSERT_TRUE(debugger_->setLineBreakpoint(script->word(0), 21));

  uint64_t self = 0;
  std::vector<std::string> answers;
  std::thread tool([&] {
    for (;;) {
      auto m = peer_.next();
      if (!m) return;
      if (m->type == 17) break;
    }
    // A record's object id: parent (8), name, type (2), flags (4), id.
    peer_.send(25, PayloadBuilder().u64(0).text("this").u32(0));
    auto receiver = peer_.until(30);
    if (!receiver) return;
    answers.push_back(frameRecords(*receiver, false));
    for (int i = 7; i >= 0; --i) self = self << 8 | receiver->payload.at(8 + 5 + 2 + 4 + size_t(i));
    auto ask = [&](uint32_t type, uint64_t id, const std::string& name, uint32_t flags) {
      peer_.send(type, PayloadBuilder().u64(id).text(name).u32(flags));
      auto a = peer_.until(30);
      answers.push_back(a ? frameRecords(*a, false) : "none");
    };
    auto assign = [&](uint64_t id, const std::string& name, const std::string& type, const std::string& v) {
      peer_.send(11, PayloadBuilder().u64(id).text(name).text(type).text(v));
      auto n = peer_.next();
      // The report: parent, name, then type 0 and the double, or 10 as text.
      std::string report = n ? std::to_string(n->type) : "none";
      if (n && n->type == 28 && n->payload.size() >= 8 + name.size() + 1 + 6 + 8) {
        double d;
        std::memcpy(&d, n->payload.data() + 8 + name.size() + 1 + 6, 8);
        report += ":" + std::to_string(n->payload[8 + name.size() + 1]) + ":" + std::to_string(int(d));
      }
      answers.push_back(report);
    };
    assign(self, "z", "Number", "7");
    ask(34, self, "z", 0);  // read: 7
    ask(25, self, "z", 0);  // a plain get runs no lookup: undefined
    ask(25, self, "", 2);   // the object itself, then its own dynamic members
    ask(34, self + 8, "z", 0);  // a word never sent: undefined
    assign(0, "y", "string", "undefined");  // leaves y as it is, still reported
    assign(0, "y", "number", "41");
    assign(0, "nothere", "number", "1");  // no such local: nothing assigned
    // The host's SETVARIABLE command reaches the halted frame's local as 11
    // does (handed over from this thread, served by the halt).
    session_.postPlayerCommand("<SetVariable Object=\"0\" NAME=\"y\" VALUE=\"42\" TYPE=\"number\"/>");
    {
      auto n = peer_.until(28);
      std::string report = n ? "28" : "none";
      if (n && n->payload.size() >= 8 + 2 + 6 + 8) {
        double d;
        std::memcpy(&d, n->payload.data() + 8 + 2 + 6, 8);
        report += ":" + std::to_string(n->payload[8 + 2]) + ":" + std::to_string(int(d));
      }
      answers.push_back(report);
    }
    // Operators (answer 57: the tag, then one record). A right-hand side
    // that is no class throws: the answer says so by its flag.
    const std::string selfText = std::to_string(self);
    struct Op {
      uint8_t op;
      std::string leftType, left, rightType, right;
    } ops[] = {{2, "string", "z", "object", selfText}, {2, "string", "nothere", "object", selfText},
               {0, "object", selfText, "number", "5"}, {3, "number", "5", "object", selfText},
               {1, "number", "5", "object", std::to_string(self + 8)}, {7, "number", "1", "number", "1"}};
    uint32_t tag = 100;
    for (const Op& o : ops) {
      peer_.send(52, PayloadBuilder().u32(tag).u8(o.op).text(o.leftType).text(o.left).text(o.rightType).text(o.right));
      auto a = peer_.until(57);
      if (!a || a->word(0) != tag++) {
        answers.push_back("bad tag");
        continue;
      }
      PeerMessage rest = *a;
      rest.payload.erase(rest.payload.begin(), rest.payload.begin() + 4);
      const std::string record = frameRecords(rest, false);
      answers.push_back(record.find("!40000") != std::string::npos ? "threw" : record);
    }
    peer_.send(15);
  });
  EXPECT_EQ(run(), "42");
  tool.join();
  ASSERT_NE(self, 0u);
  EXPECT_EQ(answers, (std::vector<std::string>{"this=3", "28:0:7", "z=0:7", "z=6", "=3 z=0!20000:7", "z=6", "10",
                                               "28:0:41", "28:0:1", "28:0:42",
                                               // in, in, is, as, instanceof with a made-up word, no operator
                                               "=1:1", "=1:0", "threw", "threw", "threw", "=6"}));
  EXPECT_FALSE(debugger_->exposed(self));  // the halt is over
}

// A listing of an object's children goes on up its prototype chain: a
// prototype's dynamic members follow the object's own (read only, 0x4),
// a name the object or a nearer prototype has is written once, the
// prototypes' "constructor" never, and their functions only while methods
// are asked for. A namespace the debugger was shown answers its "uri"
// and "prefix", and nothing else.
TEST_F(PlayerDebuggerTest, AListingGoesUpThePrototypeChain) {
  debugger_ = std::make_unique<PlayerDebugger>(core_.get(), &session_);
  debugger_->attach();
  debugger_->registerBlock(pool_, block_.size());
  auto script = peer_.until(14, [&] { session_.pollFrame(); });
  ASSERT_TRUE(script);
  ASSERT_TRUE(debugger_->setLineBreakpoint(script->word(0), 12));  // in caller, after the call

  ClassClosure* objects = top()->objectClass();
  GCRootRC<ScriptObject> self(c(), objects->constructNoArgsChecked());
  ScriptObject* near = objects->constructNoArgsChecked();
  ScriptObject* far = objects->constructNoArgsChecked();
  self.get()->setDelegate(near);
  near->setDelegate(far);
  self.get()->setAtomProperty(str("own"), atomFromInt32(1));
  near->setAtomProperty(str("own"), atomFromInt32(2));       // hidden by the object's
  near->setAtomProperty(str("nearer"), atomFromInt32(3));
  far->setAtomProperty(str("nearer"), atomFromInt32(4));     // hidden by the nearer prototype's
  far->setAtomProperty(str("farther"), atomFromInt32(5));
  far->setAtomProperty(str("constructor"), atomFromInt32(6));
  far->setAtomProperty(str("fn"), newEnv(0)->newFunction(pool_->methods[0], nullptr, 0)->toAtom());
  GCRootRC<Namespace> ns(c(), core_->newNamespaceFromPrefixUri(str("p"), str("http://example.org/n"),
                                                                Namespace::kNamespace));
  self.get()->setAtomProperty(str("zns"), ns.get()->toAtom());

  std::vector<std::string> answers;
  std::thread tool([&] {
    for (;;) {
      auto m = peer_.next();
      if (!m) return;
      if (m->type == 17) break;
    }
    uint64_t selfId = 0;
    for (uint32_t flags : {2u, 6u}) {
      peer_.send(25, PayloadBuilder().u64(0).text("this").u32(flags));
      auto a = peer_.until(30);
      if (a && a->payload.size() >= 8 + 5 + 2 + 4 + 8)
        for (int i = 7; i >= 0; --i) selfId = selfId << 8 | a->payload[8 + 5 + 2 + 4 + size_t(i)];
      answers.push_back(a ? frameRecords(*a, false) : "none");
    }
    // A namespace the debugger was shown answers its "uri" and "prefix".
    peer_.send(34, PayloadBuilder().u64(selfId).text("zns").u32(0));
    auto held = peer_.until(30);
    uint64_t nsId = 0;
    if (held && held->payload.size() >= 8 + 4 + 2 + 4 + 8 && held->payload[8 + 4] == 18)
      for (int i = 7; i >= 0; --i) nsId = nsId << 8 | held->payload[8 + 4 + 2 + 4 + size_t(i)];
    answers.push_back(nsId == uint64_t(ns.get()->toAtom()) ? "namespace" : "no namespace");
    for (const char* member : {"uri", "prefix", "other"}) {
      peer_.send(25, PayloadBuilder().u64(nsId).text(member).u32(0));
      auto a = peer_.until(30);
      answers.push_back(a ? frameRecords(*a, false) : "none");
    }
    peer_.send(15);
  });
  Atom f = newEnv(0)->newFunction(pool_->methods[0], nullptr, 0)->toAtom();
  Atom argv[] = {self.get()->toAtom(), f, atomFromInt32(1)};
  EXPECT_EQ(text(newEnv(1)->invoke(2, argv)), "2");
  tool.join();
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "this=3 own=0!20000:1 zns=18!20000 nearer=0!4:3 farther=0!4:5 fn=3!4",
                         "this=3 own=0!20000:1 zns=18!20000 nearer=0!4:3 farther=0!4:5",
                         "namespace",
                         "uri=2:http://example.org/n",
                         "prefix=2:p",
                         "other=6",
                     }));
}

// A listing of an instance ends with the statics of the classes its class
// was defined inside (its own class's, then its base's: flag 0x200000, a
// class's constant "length" left out), and a static is read by its name
// from the instance. A member of a user namespace is read as
// "<uri>::<name>"; a namespace word the debugger was never shown names
// nothing. A primitive value's children are its builtin class's: its
// prototype's members. A namespace's children are its uri and prefix.
TEST_F(PlayerDebuggerTest, AListingEndsWithTheEnclosingStaticsAndPrimitivesHaveChildren) {
  namespace bw = tq::blockwriter;
  bw::BlockWriter w;
  auto& p = w.pool();
  auto method = [&] {
    const uint32_t m = w.addMethod(bw::MethodDesc());
    w.addBody(bw::BodyDesc(m, {0x47}));
    return m;
  };
  bw::ClassDesc base(p.publicName("Base"), method(), method());
  base.extends(p.publicName("Object"));
  base.classTrait(bw::Trait::slot(p.publicName("count"), 0));
  base.classTrait(bw::Trait::constant(p.publicName("length"), 0));
  w.addClass(base);
  bw::ClassDesc derived(p.publicName("Derived"), method(), method());
  derived.extends(p.publicName("Base"));
  derived.instanceTrait(bw::Trait::slot(p.publicName("own"), 0));
  derived.instanceTrait(bw::Trait::slot(p.qname(p.ns(bw::NamespaceKind::Namespace, "http://example.org/ns"), "hidden"), 0));
  derived.classTrait(bw::Trait::slot(p.publicName("tag"), 0));
  w.addClass(derived);
  w.addScript(bw::ScriptDesc(method()));
  const std::vector<uint8_t> bytes = w.finish();
  pc::AotAbcInfo record;
  PrecompiledFn fns[8] = {};
  record.block = bytes.data();
  record.blockLength = bytes.size();
  record.functions = fns;
  record.methodCount = 7;
  AbcLoadContext ctx = AbcLoadContext::forRecord(record, true);
  ConstantPool* classes = readBlock(env_.get(), bytes, &raiser_, &ctx);
  classes->hookContext = &record;
  GCRoot<AbcEnv> env(c(), AbcEnv::create(classes, domainEnv_->get()));
  ScopeChain* b = top()->builtinScope();
  GCRoot<ScopeChain> scope(c(), ScopeChain::create(b->vtable(), env.get(), b->shape(), b, top()->publicNamespace()));
  GCRootRC<ClassClosure> baseClass(c(), top()->newClass(classes->instanceTraits[0], top()->objectClass(), scope.get()));
  GCRootRC<ClassClosure> derivedClass(c(), top()->newClass(classes->instanceTraits[1], baseClass.get(), scope.get()));
  Atom none[1] = {kNullObjectAtom};
  GCRootRC<ScriptObject> self(c(), static_cast<ScriptObject*>(atomPointer(derivedClass.get()->construct(0, none))));
  top()->setPublicProperty(self.get()->toAtom(), "own", atomFromInt32(1));
  top()->setPublicProperty(derivedClass.get()->toAtom(), "tag", atomFromInt32(2));
  top()->setPublicProperty(baseClass.get()->toAtom(), "count", atomFromInt32(3));
  GCRootRC<Namespace> userNs(c(), core_->internNamespace(core_->newNamespaceForUri(name("http://example.org/ns"),
                                                                                   Namespace::kNamespace)));
  {
    const Binding hidden = top()->getBinding(self.get()->traits(), Multiname(userNs.get(), name("hidden")));
    ASSERT_EQ(bindingKind(hidden), BindingKind::Var);
    self.get()->setSlotAtom(bindingIndex(hidden), atomFromInt32(4));
  }
  // The int class's prototype gains a member every int shows.
  ScriptObject* intPrototype = top()->toPrototype(atomFromInt32(2));
  ASSERT_TRUE(intPrototype);
  intPrototype->setAtomProperty(str("marked"), atomFromInt32(9));
  GCRootRC<Namespace> shown(c(), core_->newNamespaceFromPrefixUri(str("q"), str("http://example.org/q"),
                                                                   Namespace::kNamespace));
  self.get()->setAtomProperty(str("zns"), shown.get()->toAtom());

  debugger_ = std::make_unique<PlayerDebugger>(core_.get(), &session_);
  debugger_->attach();
  debugger_->registerBlock(pool_, block_.size());
  auto script = peer_.until(14, [&] { session_.pollFrame(); });
  ASSERT_TRUE(script);
  ASSERT_TRUE(debugger_->setLineBreakpoint(script->word(0), 12));  // in caller
  char hiddenName[96];
  std::snprintf(hiddenName, sizeof hiddenName, "http://example.org/ns@%llx::hidden",
                static_cast<unsigned long long>(userNs.get()->toAtom()));
  std::vector<std::string> answers;
  std::thread tool([&] {
    for (;;) {
      auto m = peer_.next();
      if (!m) return;
      if (m->type == 17) break;
    }
    auto idOf = [](const PeerMessage& a, size_t nameLength) {
      uint64_t id = 0;
      if (a.payload.size() >= 8 + nameLength + 1 + 2 + 4 + 8)
        for (int i = 7; i >= 0; --i) id = id << 8 | a.payload[8 + nameLength + 1 + 2 + 4 + size_t(i)];
      return id;
    };
    peer_.send(25, PayloadBuilder().u64(0).text("this").u32(6));
    auto listed = peer_.until(30);
    answers.push_back(listed ? frameRecords(*listed, false) : "none");
    const uint64_t selfId = listed ? idOf(*listed, 4) : 0;
    auto ask = [&](uint64_t id, const std::string& name, uint32_t flags) {
      peer_.send(34, PayloadBuilder().u64(id).text(name).u32(flags));
      auto a = peer_.until(30);
      answers.push_back(a ? frameRecords(*a, false) : "none");
      return a;
    };
    ask(selfId, "tag", 0);                           // a static of its class
    ask(selfId, "count", 0);                         // of its base class
    ask(selfId, "http://example.org/ns::hidden", 0);  // "uri::name"
    ask(selfId, "http://example.org/ns@8::hidden", 0);  // a word never shown
    ask(selfId, "own", 6);  // an int's children: its class's prototype's members
    // A namespace's children.
    auto held = ask(selfId, "zns", 0);
    const uint64_t nsId = held ? idOf(*held, 3) : 0;
    peer_.send(25, PayloadBuilder().u64(nsId).text("").u32(2));
    auto a = peer_.until(30);
    answers.push_back(a ? frameRecords(*a, false) : "none");
    peer_.send(15);
  });
  Atom f = newEnv(0)->newFunction(pool_->methods[0], nullptr, 0)->toAtom();
  Atom argv[] = {self.get()->toAtom(), f, atomFromInt32(1)};
  EXPECT_EQ(text(newEnv(1)->invoke(2, argv)), "2");
  tool.join();
  const std::string hidden = std::string(hiddenName);
  ASSERT_EQ(answers.size(), 8u);
  EXPECT_EQ(answers[0], "this=3 own=0:1 " + hidden + "=0!2000000:4 zns=18!20000 tag=0!200000:2 count=0!200000:3");
  EXPECT_EQ(answers[1], "tag=0:2");
  EXPECT_EQ(answers[2], "count=0:3");
  EXPECT_EQ(answers[3], "http://example.org/ns::hidden=0:4");
  EXPECT_EQ(answers[4], "http://example.org/ns@8::hidden=6");
  EXPECT_EQ(answers[5], "own=0:1 marked=0!4:9");
  EXPECT_EQ(answers[6], "zns=18");
  EXPECT_EQ(answers[7], "=18 uri=2:http://example.org/q prefix=2:q");
}

// Words and typed texts from the debugger: a word is used only when it is
// a value written during the halt.
TEST_F(PlayerDebuggerTest, TheDebuggersTextsBecomeValues) {
  struct Word {
    const char* text;
    uint32_t radix;
    Atom expected;
  } words[] = {{"16", 10, kUndefinedAtom},  {"0x1A9", 10, Atom(425)}, {"1f", 10, Atom(25)},
               {"0X1a9", 16, Atom(425)},    {"0x", 10, kUndefinedAtom}, {"", 10, kUndefinedAtom},
               {"12g", 16, kUndefinedAtom}, {"-5", 10, kUndefinedAtom},
               {"1111111111111111111111111111111111111111111111111111111111111111", 2, Atom(~uint64_t(0))},
               {"11111111111111111111111111111111111111111111111111111111111111111", 2, kUndefinedAtom}};
  for (const Word& w : words) EXPECT_EQ(parseValueWord(w.text, w.radix), w.expected) << w.text;

  debugger_ = std::make_unique<PlayerDebugger>(core_.get(), &session_);
  struct Typed {
    const char* text;
    const char* type;
    std::string expected;  // the value's text
  } typed[] = {{"Infinity", "number", "Infinity"}, {"-Infinity", "NUMBER", "-Infinity"}, {"2.5", "number", "2.5"},
               {"2.5x", "number", "NaN"},          {"", "number", "NaN"},               {"true", "Boolean", "true"},
               {"TRUE", "boolean", "false"},       {"abc", "string", "abc"},            {"abc", "null", "null"},
               {"abc", "xml", "undefined"}};
  for (const Typed& t : typed)
    EXPECT_EQ(text(debugger_->valueFromText(t.text, t.type)), t.expected) << t.text << " " << t.type;
  // An object's word that was never written is no value.
  Atom global = newEnv(0)->newFunction(pool_->methods[0], nullptr, 0)->toAtom();
  EXPECT_EQ(debugger_->valueFromText(std::to_string(uint64_t(global)), "object"), kUndefinedAtom);
  EXPECT_FALSE(debugger_->exposed(uint64_t(global)));
}

}  // namespace
}  // namespace tq
