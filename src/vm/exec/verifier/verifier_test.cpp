/*
 * Runs the verifier over a table of hand-assembled bytecode bodies and compares each outcome: the
 * error number, its class, a piece of the message, or the printed trace. The fixture builds the
 * whole table into one block before each test, one method per entry in table order, so an entry's
 * position is also its method index. The tests walk the table or look an entry up by name, then
 * use that index both for the environment and for the method to verify. Trace tests read the
 * console text, which a failing body fills by itself and a good one only with verbose output
 * switched on.
 */
#include "vm/exec/verifier/verifier.h"

#include <sys/resource.h>

#include <string>
#include <vector>

#include "vm/core/model/method_env.h"
#include "vm/exec/manager/exec_test_support.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;
using Bytes = std::vector<uint8_t>;

// A hostile or well-formed body and what verifying it gives.
struct Case {
  // Also becomes the method's name, so it shows in the trace header, and is the key the trace and
  // limit tests search by. Keep it unique: a search stops at the first match.
  const char* what;
  Bytes code;
  // A frame takes locals + (maxScope - initScope) + stack slots. The defaults give 1 + 1 + 2 = 4;
  // a stack of 70000 alone is above kMaxFrameSlots (65536).
  uint32_t stack = 2, locals = 1, initScope = 0, maxScope = 1;
  int32_t error = 0;              // 0: verifies
  // Null leaves the text unchecked; not looked at when error is 0.
  const char* message = nullptr;  // a part of the message, with its arguments
  uint8_t flags = 0;
  // Byte offsets from, to and target: {0, 8, 8} covers the loop at 0 and lands on the pop at 8.
  std::vector<bw::ExceptionDesc> handlers = {};
  // Counted without the receiver, which holds register 0. One parameter needs register 1, so a
  // body with a single local is refused with 1107.
  int params = 0;
};

// Names every case may use: a public name, a runtime name, "NoSuchType".
struct Names {
  // Pool indices. str99 names no entry: it is an index past the end of the string pool.
  uint32_t x, late, missing, str99;
};

// getlocal0, convert_i, lookupswitch with 10^5 cases, all to the returnvoid
// after the table.
Bytes manyCases() {
  // Must stay within 2^14 and 2^21 - 1, or the count no longer takes exactly the three bytes
  // written below.
  const uint32_t n = 100000;
  Bytes code = {0xD0, 0x73, 0x1B};
  // For n = 100000 this is 9 + 300003 = 300012, the offset of the final returnvoid.
  uint32_t tableEnd = 3 + 3 + 3 + 3 * (n + 1);  // default, u30 count (3 bytes), cases
  // Low byte first: 300010 (0x0493EA) becomes EA 93 04.
  auto s24 = [&](uint32_t v) { code.insert(code.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); };
  // lookupswitch offsets count from its own opcode, here at 2, while a jump's count from the next
  // instruction. Hence 300012 - 2 = 300010.
  s24(tableEnd - 2);
  // The count in groups of seven bits, lowest first, the top bit set while more follow: 100000
  // gives A0 8D 06.
  code.insert(code.end(), {uint8_t(0x80 | (n & 0x7F)), uint8_t(0x80 | ((n >> 7) & 0x7F)), uint8_t(n >> 14)});
  // The encoded count is one less than the number of cases, so n + 1 entries are written.
  for (uint32_t i = 0; i <= n; ++i) s24(tableEnd - 2);
  code.push_back(0x47);
  return code;
}

// Branch targets are the next instruction's offset plus the operand. In "stack depths 1 and 2" the
// iftrue at 5 ends at 9 and saves depth 2 at 9 + 5 = 14; the pop at 9 leaves one value, and the
// jump at 10 reaches 14 with depth 1, hence "1 != 2". In "branch into an instruction" the target 7
// + 1 = 8 is the operand 02 of the pushbyte at 7. That byte also decodes as a nop, so both paths
// make sense alone and only the overlap is wrong.
std::vector<Case> cases(const Names& n) {
  // A single byte is a complete u30 only below 128, so the pool indices used here must stay under
  // that.
  auto u8 = [](uint32_t v) { return uint8_t(v); };
  // Several entries work as pairs. A backward jump to 0 fails when a nop stands there and verifies
  // when a label does. The operand 80 80 80 80 04 is 2^30: getlocal refuses it, pushshort accepts
  // it.
  return {
      {"empty body", {}, 2, 1, 0, 1, 1020, "fall off the end"},
      {"undefined opcode", {0xFF}, 2, 1, 0, 1, 1011, "illegal opcode 255 at offset 0"},
      {"float4 opcode", {0x02, 0x0A, 0x47}, 2, 1, 0, 1, 1011, "illegal opcode 10 at offset 1"},
      {"internal opcode", {0x33, 0x47}, 2, 1, 0, 1, 1011, "illegal opcode 51"},
      {"cut-off operand", {0x24}, 2, 1, 0, 1, 1012, "exceeded code size"},
      {"dxns without flag", {0x06, 0x01, 0x47}, 2, 1, 0, 1, 1015, nullptr},
      {"scope overflow", {0xD0, 0x30, 0x47}, 2, 1, 0, 0, 1017, nullptr},
      {"scope underflow", {0x1D, 0x47}, 2, 1, 0, 1, 1018, nullptr},
      {"getscopeobject out of range", {0x65, 0x00, 0x47}, 2, 1, 0, 1, 1019, "Getscopeobject 0"},
      {"falls off the end", {0x24, 0x01, 0x29}, 2, 1, 0, 1, 1020, nullptr},
      {"branch past the end", {0x10, 0x10, 0x00, 0x00}, 2, 1, 0, 1, 1021, nullptr},
      {"backward branch to no block", {0x02, 0x10, 0xFB, 0xFF, 0xFF}, 2, 1, 0, 1, 1021, nullptr},
      // iftrue lands on the operand of a pushbyte the other path runs.
      {"branch into an instruction",
       {0x24, 0x09, 0x26, 0x11, 0x01, 0x00, 0x00, 0x24, 0x02, 0x48}, 3, 1, 0, 1, 1021, nullptr},
      {"stack overflow", {0x24, 0x01, 0x24, 0x02, 0x47}, 1, 1, 0, 1, 1023, nullptr},
      {"stack underflow", {0x29, 0x47}, 2, 1, 0, 1, 1024, nullptr},
      {"bad register", {0x62, 0x05, 0x47}, 2, 1, 0, 1, 1025, "register 5"},
      {"hasnext2 bad register", {0x32, 0x00, 0x07, 0x47}, 2, 1, 0, 1, 1025, "register 7"},
      {"bad method index", {0x40, 0x63, 0x47}, 2, 1, 0, 1, 1027, "Method_info 99 exceeds"},
      // Depth 2 saved at the target first, then a path arrives with 1.
      {"stack depths 1 and 2",
       {0x24, 0x01, 0x24, 0x02, 0x26, 0x11, 0x05, 0x00, 0x00, 0x29, 0x10, 0x00, 0x00, 0x00, 0x47},
       3, 1, 0, 1, 1030, "1 != 2"},
      {"scope depths",
       {0x26, 0x11, 0x06, 0x00, 0x00, 0xD0, 0x30, 0x10, 0x00, 0x00, 0x00, 0x47}, 2, 1, 0, 1, 1031,
       "1 != 0"},
      {"string index", {0x2C, u8(n.str99), 0x47}, 2, 1, 0, 1, 1032, "Cpool index 99 is out of range"},
      {"multiname index 0", {0x66, 0x00, 0x47}, 2, 1, 0, 1, 1032, "Cpool index 0"},
      {"unknown type", {0xD0, 0x80, u8(n.missing), 0x48}, 2, 1, 0, 1, 1014, "NoSuchType"},
      {"super without base", {0xD0, 0x45, u8(n.x), 0x00, 0x48}, 2, 1, 0, 1, 1035, nullptr},
      {"slot on Object", {0xD0, 0x6C, 0x01, 0x48}, 2, 1, 0, 1, 1051, "access to Object"},
      {"slot on *", {0xD0, 0x82, 0x6C, 0x01, 0x48}, 2, 1, 0, 1, 1051, "access to *"},
      {"handler target past the end", {0x47}, 2, 1, 0, 1, 1054, nullptr, 0, {{0, 1, 1}}},
      {"handler range reversed", {0x02, 0x02, 0x47}, 2, 1, 0, 1, 1054, nullptr, 0, {{1, 0, 2}}},
      {"lookupswitch on a Boolean", {0x26, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 2, 1, 0,
       1, 1058, "Boolean must be int"},
      {"hasnext2 index not int", {0x32, 0x00, 0x01, 0x47}, 2, 2, 0, 1, 1058, "must be int"},
      {"newobject name not String", {0x24, 0x01, 0x24, 0x02, 0x55, 0x01, 0x48}, 2, 1, 0, 1, 1058,
       "int must be String"},
      {"class index", {0x20, 0x58, 0x09, 0x48}, 2, 1, 0, 1, 1060, "ClassInfo 9 exceeds"},
      {"with against plain scope",
       {0x26, 0x11, 0x06, 0x00, 0x00, 0xD0, 0x1C, 0x10, 0x02, 0x00, 0x00, 0xD0, 0x30, 0x1D, 0x47},
       2, 1, 0, 1, 1068, "cannot be reconciled"},
      {"callmethod 0", {0xD0, 0x43, 0x00, 0x00, 0x48}, 2, 1, 0, 1, 1072, nullptr},
      {"callmethod on a typed receiver", {0xD0, 0x43, 0x01, 0x00, 0x48}, 2, 1, 0, 1, 1051, "Object"},
      {"callmethod on *", {0xD0, 0x82, 0x43, 0x01, 0x00, 0x48}, 2, 1, 0, 1, 1107, nullptr},
      {"getlex runtime name", {0x60, u8(n.late), 0x48}, 2, 1, 0, 1, 1078, "96"},
      {"u30 with bit 30", {0x62, 0x80, 0x80, 0x80, 0x80, 0x04, 0x47}, 2, 1, 0, 1, 1107, nullptr},
      {"huge frame", {0x47}, 0x3FFFFFFF, 1, 0, 1, 1107, nullptr},
      {"frame above our limit", {0x47}, 70000, 1, 0, 1, 1107, nullptr},
      {"parameters not below locals", {0x47}, 2, 1, 0, 1, 1107, nullptr, 0, {}, 1},
      {"2^30 cases", {0xD0, 0x73, 0x1B, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}, 2, 1, 0, 1,
       1012, nullptr},
      {"newactivation without flag", {0x57, 0x48}, 2, 1, 0, 1, 1113, nullptr},
      {"newcatch past the table", {0x5A, 0x00, 0x48}, 2, 1, 0, 1, 1113, nullptr},
      {"hasnext2 same register", {0x32, 0x00, 0x00, 0x47}, 2, 1, 0, 1, 1124, nullptr},
      {"setglobalslot without global", {0x24, 0x01, 0x6F, 0x01, 0x47}, 2, 1, 0, 1, 1051, nullptr},
      // Bodies that verify.
      {"label at 0 takes a backward jump", {0x09, 0x10, 0xFB, 0xFF, 0xFF}, 2, 1, 0, 1, 0},
      {"loop with handler", {0x09, 0x24, 0x01, 0x29, 0x10, 0xF8, 0xFF, 0xFF, 0x29, 0x47}, 2, 1, 0, 1,
       0, nullptr, 0, {{0, 8, 8}}},
      {"lookupswitch to default and cases",
       {0xD0, 0x73, 0x1B, 0x0B, 0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x47, 0x47}, 2,
       1, 0, 1, 0},
      {"10^5 cases", manyCases(), 2, 1, 0, 1, 0},
      {"pushshort with bit 30", {0x25, 0x80, 0x80, 0x80, 0x80, 0x04, 0x48}, 2, 1, 0, 1, 0},
      {"rest parameter is a local", {0x62, 0x01, 0x48}, 2, 2, 0, 1, 0, nullptr, 0x04},
      {"forward branch", {0x26, 0x12, 0x02, 0x00, 0x00, 0x02, 0x02, 0x47}, 2, 1, 0, 1, 0},
      // Trace bodies: String~ meets null; int meets Number; a forward edge
      // into a verified block re-queues it; handler edges; a deep stack.
      {"string with null",
       {0x26, 0x11, 0x06, 0x00, 0x00, 0x2C, 0x01, 0x10, 0x01, 0x00, 0x00, 0x20, 0x48}, 2, 1, 0, 1, 0},
      {"int with Number",
       {0x26, 0x11, 0x06, 0x00, 0x00, 0x24, 0x01, 0x10, 0x02, 0x00, 0x00, 0x2F, 0x01, 0x48}, 2, 1, 0, 1,
       0},
      {"re-queue",
       {0x10, 0x10, 0x00, 0x00, 0x09, 0x10, 0x0F, 0x00, 0x00, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
        0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x10, 0xE8, 0xFF, 0xFF},
       2, 1, 0, 1, 0},
      {"no throwing instruction", {0x24, 0x01, 0x29, 0x47, 0x29, 0x47}, 2, 1, 0, 1, 0, nullptr, 0,
       {{0, 3, 4}}},
      {"throwing instruction", {0xD0, 0x70, 0x29, 0x47, 0x29, 0x47}, 2, 1, 0, 1, 0, nullptr, 0,
       {{0, 3, 4}}},
      {"deep stack",
       {0x24, 1, 0x24, 2, 0x24, 3, 0x24, 4, 0x24, 5, 0x24, 6, 0x24, 7, 0x24, 8, 0x24, 9, 0x24, 10,
        0x24, 11, 0x24, 12, 0x24, 13, 0x24, 14, 0x24, 15, 0x24, 16, 0x24, 17, 0x24, 18, 0x24, 19,
        0x24, 20, 0x24, 21, 0x47},
       21, 1, 0, 1, 0},
  };
}

// Everything is public because traceOf, a free function, reads the list, the console and the core
// through a reference to the fixture.
class VerifierTest : public testing::LibraryTest {
 public:
  // The pool entries come first since the case bytes embed their indices. Some cases use literal
  // indices, such as 2F 01 for the first double, so the order of additions matters too.
  void SetUp() override {
    bw::BlockWriter w;
    auto& p = w.pool();
    names_.x = p.publicName("x");
    names_.late = p.rtqnameLate();
    names_.missing = p.publicName("NoSuchType");
    // Each case adds a string and a method, and "bad method index" also uses 99 (0x63). Both cases
    // fail as expected only while those tables stay too short to contain index 99.
    names_.str99 = 99;
    p.string("s");
    p.doubleConstant(1.5);
    list_ = cases(names_);
    std::vector<PrecompiledFn> fns;
    for (const Case& c : list_) {
      bw::MethodDesc d;
      d.name = p.string(c.what);
      d.flags = c.flags;
      for (int i = 0; i < c.params; ++i) d.paramTypes.push_back(bw::kNone);
      uint32_t m = w.addMethod(d);
      bw::BodyDesc b(m, c.code);
      b.limits(c.stack, c.locals, c.initScope, c.maxScope);
      for (const auto& h : c.handlers) b.exception(h);
      w.addBody(b);
      // One null per method, keeping this array parallel to the method list.
      fns.push_back(nullptr);
    }
    // Added after the cases so that it does not shift their method indices.
    uint32_t init = w.addMethod(bw::MethodDesc());
    w.addBody(bw::BodyDesc(init, {0x47}));
    w.addScript(bw::ScriptDesc(init));
    fns.push_back(nullptr);
    block_ = w.finish();
    // Kept in a member so that the array handed to setUpLibrary outlives this function.
    fns_ = fns;
    setUpLibrary(block_, fns_.data(), uint32_t(fns_.size()), nullptr);
  }

  Names names_;
  // Position i here is method i of the block.
  std::vector<Case> list_;
  Bytes block_;
  std::vector<PrecompiledFn> fns_;
};

TEST_F(VerifierTest, EachBodyGivesItsErrorAndArguments) {
  for (size_t i = 0; i < list_.size(); ++i) {
    const Case& c = list_[i];
    SCOPED_TRACE(c.what);
    FunctionEnv* env = newEnv(uint32_t(i));
    std::pair<int32_t, std::string> got;
    std::string message;
    // A failing body is verified twice: raised takes the number and class of the first failure,
    // then the second call fails outside it so that raisedMessage gets the text. A body that
    // verifies runs once and leaves the message empty.
    message = raisedMessage([&] {
      got = raised([&] { exec::verifyMethod(pool_->methods[uint32_t(i)], env); });
      if (got.first) exec::verifyMethod(pool_->methods[uint32_t(i)], env);
    });
    EXPECT_EQ(got.first, c.error) << message;
    if (c.error) {
      // For 1014 the class is left open and only number and message count.
      EXPECT_TRUE(got.second == "VerifyError" || c.error == 1014) << got.second;
      if (c.message) {
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
      }
    }
  }
}

// Hostile limits are refused before anything is allocated: the process's
// peak stays where it was (a 2^30-slot frame alone would be 8 GB).
TEST_F(VerifierTest, HostileLimitsAllocateNothing) {
  // A high-water mark that never falls, so memory freed again before the second reading still
  // counts.
  auto peakKb = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return long(u.ru_maxrss);
  };
  // Read after SetUp, so building the library is not part of the difference.
  long before = peakKb();
  // The last body encodes a count of 2^30 - 1 in an 11-byte body, so the table cannot fit and the
  // error is 1012.
  for (const char* what : {"huge frame", "frame above our limit", "2^30 cases"}) {
    size_t i = 0;
    while (std::string(list_[i].what) != what) ++i;
    FunctionEnv* env = newEnv(uint32_t(i));
    EXPECT_EQ(raised([&] { exec::verifyMethod(pool_->methods[uint32_t(i)], env); }).second, "VerifyError");
  }
  EXPECT_LT(peakKb() - before, 64 * 1024);
}

// A failure found without tracing prints the whole trace once, from the
// re-run; with tracing on the trace shows merges and the frame cut.
TEST_F(VerifierTest, FailurePrintsTheTracedRerun) {
  size_t i = 0;
  while (std::string(list_[i].what) != "stack depths 1 and 2") ++i;
  FunctionEnv* env = newEnv(uint32_t(i));
  EXPECT_EQ(raised([&] { exec::verifyMethod(pool_->methods[uint32_t(i)], env); }).first, 1030);
  std::string out = consoleText();
  // Position 0 means the untraced first run printed nothing. The word "typecheck" itself starts at
  // 1, so the last check, searching from 5, can only find a second trace.
  EXPECT_EQ(out.find("\ntypecheck stack depths 1 and 2\n"), 0u) << out;
  EXPECT_NE(out.find("MERGE FIRST B14:"), std::string::npos) << out;
  EXPECT_NE(out.find("MERGE CURRENT 10:"), std::string::npos) << out;
  // Printed once: the re-run's own failure is swallowed.
  EXPECT_EQ(out.find("typecheck", 5), std::string::npos) << out;
}

// The name must be in the list: the search has no end test.
size_t indexOf(const std::vector<Case>& list, const char* what) {
  size_t i = 0;
  while (std::string(list[i].what) != what) ++i;
  return i;
}

// The verifier's trace of one body.
std::string traceOf(VerifierTest& t, const char* what) {
  // Give it a body that verifies, as nothing here catches a raise.
  size_t i = indexOf(t.list_, what);
  FunctionEnv* env = t.newEnv(uint32_t(i));
  // Drops the text of earlier calls, since one test may trace several bodies.
  t.console_.clear();
  t.core_->config().verbose = kVerboseVerify;
  exec::verifyMethod(t.pool_->methods[uint32_t(i)], env);
  t.core_->config().verbose = 0;
  return t.consoleText();
}

// The whole trace of a small merge, byte for byte: pass 1 with the handler
// of the first edge, the merge of String~ with null, and pass 2.
TEST_F(VerifierTest, TraceGolden) {
  // Frames print as [locals] {scopes} (stack), and ~ marks a type known not to be null. Block 12
  // first gets String~ from the jump at 7, then null falls in from 11, so the merged entry loses
  // its ~. Pass 2 starts from that merged frame and prints no merges.
  EXPECT_EQ(traceOf(*this, "string with null"),
            "\ntypecheck string with null\n"
            "  outer-scope = [global]\n"
            "                       [Object~] {} ()\n"
            "  0:pushtrue\n"
            "                       [Object~] {} (Boolean)\n"
            "  1:iftrue 11\n"
            "------------------------------------\n"
            "MERGE FIRST B11:       [Object~] {} ()\n"
            "------------------------------------\n"
            "                       [Object~] {} ()\n"
            "  5:pushstring \"\"\n"
            "                       [Object~] {} (String~)\n"
            "  7:jump 12\n"
            "------------------------------------\n"
            "MERGE FIRST B12:       [Object~] {} (String~)\n"
            "------------------------------------\n"
            "B11:                   [Object~] {} ()\n"
            "  11:pushnull\n"
            "                       [Object~] {} (null)\n"
            "------------------------------------\n"
            "MERGE CURRENT 12:      [Object~] {} (null)\n"
            "MERGE TARGET B12:      [Object~] {} (String~)\n"
            "AFTER MERGE B12:       [Object~] {} (String)\n"
            "------------------------------------\n"
            "B12:                   [Object~] {} (String)\n"
            "  12:returnvalue\n"
            "\nverify string with null\n"
            "  outer-scope = [global]\n"
            "                       [Object~] {} ()\n"
            "  0:pushtrue\n"
            "                       [Object~] {} (Boolean)\n"
            "  1:iftrue 11\n"
            "                       [Object~] {} ()\n"
            "  5:pushstring \"\"\n"
            "                       [Object~] {} (String~)\n"
            "  7:jump 12\n"
            "B11:                   [Object~] {} ()\n"
            "  11:pushnull\n"
            "                       [Object~] {} (null)\n"
            "B12:                   [Object~] {} (String)\n"
            "  12:returnvalue\n");
}

TEST_F(VerifierTest, MergesRequeuesEdgesAndTheStackCut) {
  std::string t = traceOf(*this, "int with Number");
  // The jump at 7 brings an int to 13, the fall-through from 11 a Number; the merged type is
  // Object, still not null.
  EXPECT_NE(t.find("AFTER MERGE B13:       [Object~] {} (Object~)"), std::string::npos) << t;
  t = traceOf(*this, "re-queue");
  // The entry jump goes to 20, and that block runs through the jump at 24 back to the label at 4.
  // From there a jump targets 24, inside the block already verified, so block 20 is queued again
  // and 24 becomes a block of its own.
  EXPECT_NE(t.find("RE-QUEUE B20:"), std::string::npos) << t;
  EXPECT_NE(t.find("MERGE FIRST B24:"), std::string::npos) << t;
  // Exception edges only from instructions that can throw.
  t = traceOf(*this, "no throwing instruction");
  // pushbyte and pop cannot raise, so the handler target 4 never receives a frame.
  EXPECT_EQ(t.find("MERGE FIRST B4:"), std::string::npos) << t;
  t = traceOf(*this, "throwing instruction");
  // Here convert_s at 1 can run script, so the handler at 4 does receive one.
  EXPECT_NE(t.find("MERGE FIRST B4:"), std::string::npos) << t;
  EXPECT_NE(t.find(") E\n"), std::string::npos) << t;
  // 21 live entries: the first is cut, the frame index of entry 1 shown.
  t = traceOf(*this, "deep stack");
  // One local and one scope slot put the stack's base at frame index 2, so entry 1 is index 3.
  EXPECT_NE(t.find("(...3: int int int int int int int int int int int int int int int int int int int int)"),
            std::string::npos)
      << t;
}

}  // namespace
}  // namespace tq
