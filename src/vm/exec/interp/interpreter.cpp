/*
 * Runs the bytecode of a method body directly, over one block of value words that holds its
 * locals, its scope stack and its operand stack. interpreterInvoker picks one of four wrappers for
 * a method; the wrapper checks and coerces the arguments, then interpretMethod lays out the frame,
 * fills the locals and calls run, the dispatch loop. interpreterTypedEntry reaches the same
 * wrappers from raw argument words. When a script exception leaves run, interpretMethod uses the
 * address saved at each step to find a catch handler, resets the scopes and operand stack, and
 * enters run again at the handler. The Activation carries the state these parts share.
 */
#include "vm/exec/interp/interpreter.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "gc/collector/enter_scope.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/errors/debugger_hooks.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/runtime_helpers.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/slot_site_table.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/invoke/native_invoker.h"
#include "vm/exec/reader/instruction_text.h"
#include "vm/exec/support/aot_support.h"
#include "vm/exec/verifier/verifier.h"

namespace tq::exec {

namespace {

// Loaded again at every backward branch, so a hook set while a loop runs is picked up by that
// loop. Relaxed order covers the pointer only: data the hook reads must be published to other
// threads some other way.
std::atomic<BackwardBranchHook> backwardBranchHook{nullptr};
// Loaded once per activation, in interpretMethod, so a change affects only the calls that start
// after it.
std::atomic<FrameCheckHook> frameCheckHook{nullptr};

// Frames up to this many value words (with the fixed part, 4000 bytes) live
// on the machine stack.
constexpr int64_t kInlineSlots = 440;

// Reads an unsigned integer of one to five bytes, seven bits each, low bits first, and leaves p
// just past it. The bytes AC 02 give 0x2C + (2 << 7) = 300. No end is tested, so p must stand at a
// complete operand.
inline uint32_t readU30(const uint8_t*& p) {
  uint32_t v = p[0];
  if (!(v & 0x80)) [[likely]] {
    ++p;
    return v;
  }
  v &= 0x7F;
  // Four more bytes at most, with shifts 7, 14, 21 and 28. The loop leaves p on the last byte it
  // used, whether it breaks or runs out, so one increment below finishes both cases.
  for (int shift = 7; shift < 35; shift += 7) {
    uint8_t b = *++p;
    v |= uint32_t(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  ++p;
  return v;
}
// The low two bytes are unsigned and only the third carries the sign: FE FF FF is 65534 - 65536 =
// -2. Multiplying rather than shifting avoids a left shift of a negative number.
inline int32_t readS24(const uint8_t*& p) {
  int32_t v = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8)) + int32_t(int8_t(p[2])) * 65536;
  p += 3;
  return v;
}

// ToInt32 and ToNumber with the int and double words inline.
inline int32_t toInt32(Atom a) {
  // An int word can be wider than 32 bits. Keeping its low 32 bits is the wrap that ToInt32 asks
  // for: 4294967297 gives 1.
  if (atomIsInteger(a)) return int32_t(uint32_t(uint64_t(atomGetInt(a))));
  return atomToInt32(a);
}
inline double toNumber(Atom a) {
  if (atomIsInteger(a)) return double(atomGetInt(a));
  if (atomIsDouble(a)) return atomDoubleValue(a);
  return atomToNumber(a);
}

// True only when both operands are int words within 32 bits. Callers rely on it to add, subtract
// or multiply in int64_t without overflow.
inline bool bothInt32(Atom a, Atom b) {
  return atomIsInteger(a) && atomIsInteger(b) && atomIntFitsInt32(a) && atomIntFitsInt32(b);
}
// Exact only once atomIntFitsInt32 has held for the word; a wider one silently loses its high
// bits.
inline int32_t intOf(Atom a) { return int32_t(atomGetInt(a)); }

// The state of one running method, shared by interpretMethod, run and the helpers. run works on
// its own copies of the instruction and stack pointers, so pc and sp here are current only where
// run writes them back or a catch sets them. The scope fields are kept current in place.
struct Activation {
  MethodEnv* env;
  MethodInfo* m;
  ScriptCore* core;
  Toplevel* top;
  ConstantPool* pool;
  CallFrameLink* link;
  BodyLayout body;
  // locals, scopes and stackBase point into one block, in that order: localCount words, then
  // maxScope words, then the operand stack.
  Atom* locals;
  Atom* scopes;
  Atom* stackBase;
  // Points at the top value, not past it. An empty stack is stackBase - 1, so the depth is sp -
  // stackBase + 1.
  Atom* sp;
  int32_t pc = 0;
  // The instruction running, for a catch: its address, kept as it is so a
  // step stores one register and computes no offset; while the interrupt
  // poll of a backward branch runs, an address below the code's start
  // (code - 1 - the loop header's offset), so one store says both.
  uintptr_t saved = 0;
  // Undoes either form of saved. With code at 1000 and a loop header at offset 20, the poll stores
  // 1000 - 1 - 20 = 979, which is below 1000 and so decodes as 1000 - 1 - 979 = 20. An ordinary
  // step at the same offset stores 1020.
  int32_t savedPc() const {
    uintptr_t c = reinterpret_cast<uintptr_t>(body.code);
    return int32_t(saved >= c ? saved - c : c - 1 - saved);
  }
  // The extra 1 in the stored form keeps a loop header at offset 0 apart from the first
  // instruction: it stores code - 1, still below code.
  bool savedAtBranch() const { return saved < reinterpret_cast<uintptr_t>(body.code); }
  int32_t scopeDepth = 0;
  // Index in scopes of the outermost scope pushed by opcode 0x1C, or -1 when there is none. Name
  // lookup and new closures receive it along with the scopes.
  int32_t withBase = -1;
  // Scope 0 of the outer chain when there is one, else the first scope this method pushes.
  Atom global = kNullObjectAtom;
  bool trace = false;
  bool slow = false;  // tracing or frame checks: looked at once per step
  // Set together with frameCheck or not at all, so checkFrame may call the hook whenever this is
  // not null.
  const FrameRecorder* frames = nullptr;
  FrameCheckHook frameCheck = nullptr;
  // Built-in methods skip the interrupt poll at backward branches.
  bool builtin = false;
  bool floatVersion = false;
  // The activation's call-stack entry while a debugger is attached.
  CallStackEntry* debugEntry = nullptr;

  // Used at entry and again for each catch, because a handler starts with an empty scope stack and
  // pushes what it needs itself. All maxScope entries are cleared, not just the used ones, as the
  // slots hold no defined value at entry and stale scopes after a throw.
  void resetScopes() {
    for (int32_t i = 0; i < body.maxScope; ++i) scopes[i] = kNullObjectAtom;
    scopeDepth = 0;
    withBase = -1;
    ScopeChain* outer = env->scope();
    global = outer && outer->size() > 0 ? outer->getScope(0) : kNullObjectAtom;
  }
};

// Ends the method with VerifyError 1107. Being noreturn, it lets callers use a pointer or index
// after the test without a further branch.
[[noreturn]] void corrupt(Activation& a) { a.top->throwVerifyError(1107); }

// Stops null and undefined only. Numbers, strings and other primitives pass, so code that needs a
// real object tests atomIsObject as well.
void nullCheck(Activation& a, Atom v) {
  if (atomIsNull(v) || atomIsUndefined(v)) aotThrowNullOrUndefined(a.env, v);
}

// The object whose traits have slot `slot` (from 1); a null value is
// TypeError 1009/1010, anything else without that slot VerifyError 1107.
ScriptObject* slotHolder(Activation& a, Atom v, uint32_t slot) {
  // The null test comes first so that a null receiver is reported as a TypeError; only other
  // non-objects count as a corrupt body.
  nullCheck(a, v);
  if (!atomIsObject(v)) corrupt(a);
  auto* o = static_cast<ScriptObject*>(atomPointer(v));
  Traits* t = o->traits();
  TraitsBindings* b = t ? t->fetchBindings(a.top->raiser()) : nullptr;
  // Slots are numbered from 1 in the bytecode, so 0 is refused along with numbers past slotCount.
  // Callers then pass slot - 1 to the object.
  if (!b || slot == 0 || slot > b->slotCount()) corrupt(a);
  return o;
}

// Completes a name with run-time parts from the values at `top` (the name
// on top, the namespace below it); answers how many it took.
int32_t completeRuntimeName(Activation& a, Multiname* m, const Atom* top) {
  // Changes *m in place, so callers hand in their own copy of the pool's name. Both tests read *m,
  // and the second one sees the name as the first step rebuilt it.
  int32_t used = 0;
  if (m->isRuntimeName()) {
    Multiname out;
    aotMakeRuntimeMultiname(a.core, *m, top[0], &out);
    *m = out;
    ++used;
  }
  if (m->isRuntimeNamespace()) {
    // With a run-time name as well, used is 1 and the namespace is top[-1]; without one it is
    // top[0].
    Namespace* ns = a.env->internNamespace(top[-used]);
    m->setNamespace(ns);
    // The name now has exactly one known namespace. Clearing the run-time and set flags makes
    // later lookups treat it as an ordinary qualified name.
    m->setFlags((m->flags() & ~uint32_t(Multiname::kRuntimeNamespace | Multiname::kNamespaceSet)) |
                Multiname::kQualified);
    ++used;
  }
  return used;
}

// The number of operands, 0 to 2, that the name takes from the stack. Ask before
// completeRuntimeName, which clears the flags counted here.
int32_t runtimeCount(const Multiname& m) {
  return (m.isRuntimeName() ? 1 : 0) + (m.isRuntimeNamespace() ? 1 : 0);
}

// Boxes a Number result. Integral results become int words so that later operations on them take
// the inline int paths.
inline Atom number(Activation& a, double d) {
  // Integral values in int range are int words (as the collector's boxing
  // would answer), without the call.
  if (d >= -2147483648.0 && d <= 2147483647.0) {
    // The range test has to come first, since converting an out-of-range double to int32_t is
    // undefined. NaN fails both comparisons and is boxed as a double.
    int32_t i = int32_t(d);
    // 3.0 becomes the int 3, while 2.5 truncates to 2, differs and stays a double. Negative zero
    // equals 0 but has the sign bit set, so it stays a double too; an int word would lose the
    // sign.
    if (double(i) == d && (i != 0 || !std::signbit(d))) return atomFromInt32(i);
  }
  return aotDoubleToAtom(a.core, d);
}

// lessThan as true, false or undefined (NaN), ints inline.
inline Atom lessThan(Atom x, Atom y) {
  if (bothInt32(x, y)) return atomFromBool(intOf(x) < intOf(y));
  return atomLessThan(x, y);
}

// Checks a range of domain memory and answers its machine address. Callers convert the value to be
// stored beforehand and use the address at once, so no script code runs between the check and the
// access.
uint8_t* domainAddress(Activation& a, Atom addrValue, uint32_t size) {
  // Converted before the memory size is read, because converting an object may run script.
  int32_t addr = atomToInt32(addrValue);
  DomainEnv* d = a.env->abcEnv()->domainEnv();
  uint32_t limit = d ? d->memorySize() : 0;
  // The sum is taken in 64 bits so that a large address cannot wrap. With 1024 bytes of memory and
  // size 4, address 1020 passes and 1021 throws. Without a domain environment the limit is 0 and
  // each access throws, so d is never read as null.
  if (addr < 0 || uint64_t(uint32_t(addr)) + size > limit) throwDomainMemoryRangeError(a.env);
  return d->memoryBase() + addr;
}

// Reads a.pc and a.sp, so run must have written them back first, as its slow step does.
void traceStep(Activation& a, const uint8_t* ip) {
  TextPrinter& out = a.core->console();
  std::string s(26, ' ');
  auto text = [&](Atom v) { return utf8Text(a.top->valueText(v)); };
  s += '[';
  for (int32_t i = 0; i < a.body.localCount; ++i) s += (i ? " " : "") + text(a.locals[i]);
  s += "] {";
  for (int32_t i = 0; i < a.scopeDepth; ++i) s += (i ? " " : "") + text(a.scopes[i]);
  s += "} (";
  int32_t depth = int32_t(a.sp - a.stackBase + 1);
  // Shows the top 21 values at most. At depth 30 first is 9, so the line begins with "...9: " and
  // lists values 9 to 29.
  int32_t first = depth >= 22 ? depth - 21 : 0;
  if (first) s += "..." + std::to_string(first) + ": ";
  for (int32_t i = first; i < depth; ++i) s += (i > first ? " " : "") + text(a.stackBase[i]);
  s += ")\n  " + std::to_string(a.pc) + ":";
  out.write(s);
  formatInstruction(out, ip, a.body.code + a.body.codeLength, *ip, a.pc, a.pool);
  out.writeChar('\n');
}

// The catch variable's name of handler i (0: none), read from the table.
uint32_t handlerNameIndex(Activation& a, uint32_t i) {
  const uint8_t* p = a.body.exceptions;
  const uint8_t* end = a.pool->abcEnd();
  auto u30 = [&]() {
    uint32_t x = 0;
    p += decodeU30(p, end, &x);
    return x;
  };
  uint32_t count = u30();
  if (i >= count) corrupt(a);
  // With this version word an entry has four fields; otherwise a fifth, the name index, follows
  // them. Reading the wrong number would put every later entry out of step.
  bool named = a.pool->versionWord() != 0x2E000F;
  uint32_t result = 0;
  // Entries vary in length, so entry i is reached only by decoding all those before it.
  for (uint32_t k = 0; k <= i; ++k) {
    for (int f = 0; f < 4; ++f) u30();
    result = named ? u30() : 0;
  }
  return result;
}

// The run-time frame at a block start against the verifier's.
void checkFrame(Activation& a) {
  // The recorder knows block starts only; at other offsets there is nothing to compare.
  const FrameRecorder::Block* b = a.frames->blockAt(a.pc);
  if (!b) return;
  int32_t stackDepth = int32_t(a.sp - a.stackBase) + 1;
  // When the shapes differ, entries cannot be paired up, so -1 is reported in place of an entry
  // index and the comparison stops.
  if (b->scopeDepth != a.scopeDepth || b->stackDepth != stackDepth || b->localCount != a.body.localCount) {
    a.frameCheck(a.m, a.pc, -1);
    return;
  }
  // Recorded entries form one run of locals, scopes and stack values, and i, counted through all
  // three, is what the hook receives. With 3 locals and 1 scope, entry 3 is scopes[0] and entry 4
  // is stackBase[0].
  int32_t n = b->localCount + b->scopeDepth + b->stackDepth;
  for (int32_t i = 0; i < n; ++i) {
    Atom v = i < b->localCount ? a.locals[i]
             : i < b->localCount + b->scopeDepth ? a.scopes[i - b->localCount]
                                                 : a.stackBase[i - b->localCount - b->scopeDepth];
    const FrameRecorder::Fact& f = b->entries[size_t(i)];
    if (!valueFitsStaticType(v, a.frames->type(f.type), f.isNull, f.notNull)) a.frameCheck(a.m, a.pc, i);
  }
}

// Tracing and frame checks, out of the dispatch loop's way.
[[gnu::noinline, gnu::cold]] void slowStep(Activation& a, const uint8_t* ip) {
  if (a.frames) checkFrame(a);
  if (a.trace) traceStep(a, ip);
}

// Executes from a.pc with the stack at a.sp until a return opcode, and lets exceptions pass to
// interpretMethod. It does not check stack depth, register numbers or branch targets as it goes;
// it depends on the verifier for them.
Atom run(Activation& a) {
  const uint8_t* code = a.body.code;
  const uint8_t* ip = code + a.pc;
  // The stack pointer lives in a register; only the slow step reads the
  // activation's copy (a catch resets it).
  Atom* sp = a.sp;
  Atom* locals = a.locals;
  MethodEnv* env = a.env;
  ScriptCore* core = a.core;
  CallFrameLink* link = a.link;
  ConstantPool* pool = a.pool;
  // The block environment whose slot sites this method's late-bound reads
  // and writes of compile-time names use (its pool is the one read here).
  AbcEnv* sites = env->abcEnv();
  // Site entries are looked up by name index, and the same index means another name in another
  // pool. A null sites turns off the shortcuts below.
  if (sites && sites->pool() != pool) sites = nullptr;
  // Scratch space, filled again by each handler that reads a name. Handlers with run-time parts
  // complete a copy, mn.
  AbcName name;
  // Moves ip to base + offset. For ordinary jumps base is the end of the instruction: a jump
  // ending at offset 14 with offset -8 lands on 6. For the switch it is the switch's own start.
  auto branch = [&](const uint8_t* next, int64_t offset, int64_t base) {
    int64_t target = base + offset;
    // Offset 0 is a step forward for an ordinary jump, but for the switch it means the switch
    // itself, which is a loop. The second half of the test catches that case.
    if (offset < 0 || (base != next - code && offset <= 0)) {
      // A backward branch: the position is the loop header's.
      a.saved = reinterpret_cast<uintptr_t>(code) - 1 - uintptr_t(target);
      // The hook and the poll run after the saved address is set, so an exception from the poll is
      // matched against the handlers that cover the loop header, not those that cover the jump.
      if (BackwardBranchHook hook = backwardBranchHook.load(std::memory_order_relaxed)) hook(env);
      if (!a.builtin) core->pollInterrupt(env);
    }
    ip = code + target;
  };
  // Threaded dispatch: every handler ends by fetching and jumping to the
  // next one itself (TQ_NEXT), so each has its own indirect jump for the
  // branch predictor to learn, instead of all sharing the switch's. The
  // switch stays as the way in and as the list of handlers.
  static const void* const kHandlers[256] = {
      &&op_default, &&op_01, &&op_02, &&op_03, &&op_04, &&op_05, &&op_06, &&op_07,
      &&op_08, &&op_09, &&op_default, &&op_default, &&op_0C, &&op_0D, &&op_0E, &&op_0F,
      &&op_10, &&op_11, &&op_12, &&op_13, &&op_14, &&op_15, &&op_16, &&op_17,
      &&op_18, &&op_19, &&op_1A, &&op_1B, &&op_1C, &&op_1D, &&op_1E, &&op_1F,
      &&op_20, &&op_21, &&op_22, &&op_23, &&op_24, &&op_25, &&op_26, &&op_27,
      &&op_28, &&op_29, &&op_2A, &&op_2B, &&op_2C, &&op_2D, &&op_2E, &&op_2F,
      &&op_30, &&op_31, &&op_32, &&op_default, &&op_default, &&op_35, &&op_36, &&op_37,
      &&op_38, &&op_39, &&op_3A, &&op_3B, &&op_3C, &&op_3D, &&op_3E, &&op_default,
      &&op_40, &&op_41, &&op_42, &&op_43, &&op_44, &&op_45, &&op_46, &&op_47,
      &&op_48, &&op_49, &&op_4A, &&op_default, &&op_4C, &&op_default, &&op_4E, &&op_4F,
      &&op_50, &&op_51, &&op_52, &&op_53, &&op_default, &&op_55, &&op_56, &&op_57,
      &&op_58, &&op_59, &&op_5A, &&op_default, &&op_default, &&op_5D, &&op_5E, &&op_5F,
      &&op_60, &&op_61, &&op_62, &&op_63, &&op_64, &&op_65, &&op_66, &&op_67,
      &&op_68, &&op_default, &&op_6A, &&op_default, &&op_6C, &&op_6D, &&op_6E, &&op_6F,
      &&op_70, &&op_71, &&op_72, &&op_73, &&op_74, &&op_75, &&op_76, &&op_77,
      &&op_78, &&op_79, &&op_7A, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default,
      &&op_80, &&op_81, &&op_82, &&op_83, &&op_84, &&op_85, &&op_86, &&op_87,
      &&op_88, &&op_89, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default,
      &&op_90, &&op_91, &&op_92, &&op_93, &&op_94, &&op_95, &&op_96, &&op_97,
      &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default,
      &&op_A0, &&op_A1, &&op_A2, &&op_A3, &&op_A4, &&op_A5, &&op_A6, &&op_A7,
      &&op_A8, &&op_A9, &&op_AA, &&op_AB, &&op_AC, &&op_AD, &&op_AE, &&op_AF,
      &&op_B0, &&op_B1, &&op_B2, &&op_B3, &&op_B4, &&op_default, &&op_default, &&op_default,
      &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default,
      &&op_C0, &&op_C1, &&op_C2, &&op_C3, &&op_C4, &&op_C5, &&op_C6, &&op_C7,
      &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default,
      &&op_D0, &&op_D1, &&op_D2, &&op_D3, &&op_D4, &&op_D5, &&op_D6, &&op_D7,
      &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default,
      &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default,
      &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_EF,
      &&op_F0, &&op_F1, &&op_F2, &&op_F3, &&op_default, &&op_default, &&op_default, &&op_default,
      &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default, &&op_default
  };
  // The offset a catch reads is saved at every instruction, not only at
  // those that can throw: only those can throw, so it is the same offset,
  // and one store is cheaper than a table test.
#define TQ_STEP_START() a.saved = reinterpret_cast<uintptr_t>(ip)
// Saves the address before ip moves past the opcode. A handler therefore starts with ip at its
// operands and its own opcode in ip[-1], and one that serves several opcodes must copy ip[-1]
// before it reads an operand.
#define TQ_NEXT()             \
  do {                        \
    TQ_STEP_START();          \
    goto* handlers[*ip++];    \
  } while (0)
  // Tracing and frame checks go through a table whose every entry is the
  // slow step, which then runs the instruction's own handler.
  static const void* const kSlowHandlers[256] = {
#define TQ_SLOW8 &&op_slow, &&op_slow, &&op_slow, &&op_slow, &&op_slow, &&op_slow, &&op_slow, &&op_slow
#define TQ_SLOW64 TQ_SLOW8, TQ_SLOW8, TQ_SLOW8, TQ_SLOW8, TQ_SLOW8, TQ_SLOW8, TQ_SLOW8, TQ_SLOW8
      TQ_SLOW64, TQ_SLOW64, TQ_SLOW64, TQ_SLOW64
#undef TQ_SLOW64
#undef TQ_SLOW8
  };
  // Chosen once per run. Shortcuts that swallow a following instruction test for kHandlers, so
  // that tracing and frame checks see each instruction by itself.
  const void* const* handlers = a.slow ? kSlowHandlers : kHandlers;
// Stores a result where sp stands, or, if the next opcode is 0xD4 to 0xD7, straight into local 0
// to 3, and pops. The unsigned subtraction makes one test of the range: 0xD6 gives 2, while
// opcodes below 0xD4 wrap to large numbers. V is evaluated before ip moves. The bytecode is
// unchanged, so a branch to the swallowed instruction still runs it alone.
#define TQ_PUT(V)                                                \
  do {                                                           \
    Atom v_ = (V);                                               \
    if (uint8_t(*ip - 0xD4) < 4 && handlers == kHandlers) {      \
      locals[*ip++ - 0xD4] = v_;                                 \
      --sp;                                                      \
    } else {                                                     \
      *sp = v_;                                                  \
    }                                                            \
  } while (0)
  for (;;) {
    TQ_STEP_START();
    uint8_t first = *ip++;
    if (a.slow) [[unlikely]] {
    op_slow:
      // ip is already past the opcode, so the instruction's own offset is one less.
      a.pc = int32_t(ip - 1 - code);
      a.sp = sp;
      slowStep(a, ip - 1);
      // Goes through kHandlers by name. Using handlers here would jump back to this slow step
      // forever.
      goto* kHandlers[ip[-1]];
    }
    switch (first) {
      case 0x01: op_01: case 0x02: op_02: case 0xF3: op_F3:
        TQ_NEXT();
      case 0x09: op_09:  // label: a loop's head, its own dispatch jump
        TQ_NEXT();
      case 0xF2: op_F2:
        readU30(ip);
        TQ_NEXT();
      case 0xF0: op_F0: {  // debugline: one pointer test without a debugger
        uint32_t line = readU30(ip);
        if (DebuggerHooks* hooks = a.core->debuggerHooks()) [[unlikely]] {
          // With an entry of its own and no wish for every line, storing the number is enough and
          // the hook call is saved.
          if (a.debugEntry && !hooks->wantsEveryLine()) {
            a.debugEntry->setLine(int32_t(line));
          } else {
            a.pc = int32_t(ip - code);
            a.sp = sp;
            hooks->debugLine(int32_t(line));
          }
        } else if (a.core->positionRecordsOn()) [[unlikely]] {
          // Without a debugger, a host that asked for source positions in
          // stack traces has the line kept for this call.
          a.core->setSourceLine(int32_t(line));
        }
        TQ_NEXT();
      }
      case 0xF1: op_F1: {  // debugfile
        uint32_t index = readU30(ip);
        if (DebuggerHooks* hooks = a.core->debuggerHooks()) [[unlikely]] {
          // The index is tested against the pool before the lookup, and a null string is ignored,
          // so a bad debug operand does no more than leave the file name as it was.
          if (index < a.pool->stringCount())
            if (String* name = a.pool->internedString(index)) hooks->debugFile(name);
        } else if (a.core->positionRecordsOn()) [[unlikely]] {
          if (index < a.pool->stringCount())
            if (String* name = a.pool->internedString(index)) a.core->setSourceFile(name);
        }
        TQ_NEXT();
      }
      case 0xEF: op_EF:
        // The operands are unused, but two of them vary in length and have to be decoded to find
        // the next instruction.
        ip += 1;
        readU30(ip);
        ip += 1;
        readU30(ip);
        TQ_NEXT();
      // --- control -------------------------------------------------------------
      case 0x03: op_03:
        aotThrow(link, *sp);
      case 0x47: op_47:
        return kUndefinedAtom;
      case 0x48: op_48: {
        Atom v = *sp;
        // The coercion happens while the method is still running, so an error it throws can be
        // caught by the method's own handlers. Without a declared return type the value goes back
        // as it is.
        const MethodSignature* sig = a.m->getSignature(a.top->raiser());
        if (Traits* rt = sig->returnType) v = a.top->coerce(v, rt);
        return v;
      }
      case 0x10: op_10: {
        int32_t off = readS24(ip);
        branch(ip, off, ip - code);
        TQ_NEXT();
      }
      case 0x11: op_11: case 0x12: op_12: {
        const uint8_t op = ip[-1];
        int32_t off = readS24(ip);
        bool t = atomToBoolean(*sp--);
        // 0x11 jumps on true and 0x12 on false, so one comparison serves both.
        if (t == (op == 0x11)) branch(ip, off, ip - code);
        TQ_NEXT();
      }
      // Conditional branches, one handler each (the test is a constant).
#define TQ_IF(HEX, TAKE)                 \
  case 0x##HEX: op_##HEX: {              \
    int32_t off = readS24(ip);           \
    Atom y = *sp--, x = *sp--;           \
    if (TAKE) branch(ip, off, ip - code); \
    TQ_NEXT();                           \
  }
      // lessThan may answer undefined for NaN, and the atom compared with decides where that goes.
      // The negated forms test for "not the wanted answer" and so jump on NaN; the plain forms
      // below them do not. x <= y is written as y < x being false.
      TQ_IF(0C, lessThan(x, y) != kTrueAtom)   // ifnlt
      TQ_IF(0D, lessThan(y, x) != kFalseAtom)  // ifnle
      TQ_IF(0E, lessThan(y, x) != kTrueAtom)   // ifngt
      TQ_IF(0F, lessThan(x, y) != kFalseAtom)  // ifnge
      TQ_IF(13, atomEquals(core, x, y) == kTrueAtom)
      TQ_IF(14, atomEquals(core, x, y) != kTrueAtom)
      TQ_IF(15, lessThan(x, y) == kTrueAtom)
      TQ_IF(16, lessThan(y, x) == kFalseAtom)
      TQ_IF(17, lessThan(y, x) == kTrueAtom)
      TQ_IF(18, lessThan(x, y) == kFalseAtom)
      TQ_IF(19, atomStrictEquals(x, y) == kTrueAtom)
      TQ_IF(1A, atomStrictEquals(x, y) != kTrueAtom)
#undef TQ_IF
      case 0x1B: op_1B: {  // lookupswitch: offsets from the instruction itself
        // Kept before the operands are read, as the switch's offsets count from its opcode.
        const uint8_t* base = ip - 1;
        int32_t defaultOff = readS24(ip);
        uint32_t cases = readU30(ip);
        Atom v = *sp--;
        // The verifier typed it int; anything else takes the default.
        int64_t i = atomIsInteger(v) ? atomGetInt(v) : -1;
        int32_t off = defaultOff;
        // The operand is the number of cases less one, so the table has cases + 1 entries. With
        // cases = 2, indexes 0 to 2 are valid and index 2 is read at ip + 6. Other values keep the
        // default offset.
        if (i >= 0 && i <= int64_t(cases)) {
          const uint8_t* c = ip + 3 * i;
          // Reads through c, leaving ip alone, because branch sets ip itself.
          off = readS24(c);
        }
        branch(ip, off, base - code);
        TQ_NEXT();
      }
      // --- locals --------------------------------------------------------------
      case 0x08: op_08: locals[readU30(ip)] = kUndefinedAtom; TQ_NEXT();
      case 0x62: op_62: *++sp = locals[readU30(ip)]; TQ_NEXT();
      // One handler per register, so each has its own dispatch jump.
      case 0xD0: op_D0: *++sp = locals[0]; TQ_NEXT();
      case 0xD1: op_D1: *++sp = locals[1]; TQ_NEXT();
      case 0xD2: op_D2: *++sp = locals[2]; TQ_NEXT();
      case 0xD3: op_D3: *++sp = locals[3]; TQ_NEXT();
      case 0x63: op_63: locals[readU30(ip)] = *sp--; TQ_NEXT();
      case 0xD4: op_D4: locals[0] = *sp--; TQ_NEXT();
      case 0xD5: op_D5: locals[1] = *sp--; TQ_NEXT();
      case 0xD6: op_D6: locals[2] = *sp--; TQ_NEXT();
      case 0xD7: op_D7: locals[3] = *sp--; TQ_NEXT();
      case 0x92: op_92: case 0x94: op_94: {
        const uint8_t op = ip[-1];
        uint32_t r = readU30(ip);
        locals[r] = core->atomIncrement(locals[r], op == 0x92 ? 1 : -1);
        TQ_NEXT();
      }
// Unsigned arithmetic gives the wrap of an int register without signed overflow: 2147483647 + 1
// becomes -2147483648. Values that are not int words are converted by the core.
#define TQ_INCLOCAL_I(HEX, DELTA)                                                                              \
  case 0x##HEX: op_##HEX: {                                                                                    \
    uint32_t r = readU30(ip);                                                                                  \
    Atom v = locals[r];                                                                                        \
    locals[r] = atomIsInteger(v) ? atomFromInt32(int32_t(uint32_t(uint64_t(atomGetInt(v))) + uint32_t(DELTA))) \
                                 : core->atomIncrementInt(v, DELTA);                                           \
    TQ_NEXT();                                                                                                 \
  }
      TQ_INCLOCAL_I(C2, 1)
      TQ_INCLOCAL_I(C3, -1)
#undef TQ_INCLOCAL_I
      case 0x32: op_32: {  // hasnext2: the locals change only after everything that can throw
        uint32_t objReg = readU30(ip), idxReg = readU30(ip);
        Atom obj = locals[objReg];
        Atom iv = locals[idxReg];
        // An index register that does not hold an int word counts as 0. The call below works on
        // the copies obj and index, not on the registers.
        int32_t index = atomIsInteger(iv) ? intOf(iv) : 0;
        bool more = env->hasnext2(&obj, &index);
        locals[objReg] = obj;
        locals[idxReg] = atomFromInt32(index);
        *++sp = atomFromBool(more);
        TQ_NEXT();
      }
      // --- pushes --------------------------------------------------------------
      case 0x20: op_20: *++sp = kNullObjectAtom; TQ_NEXT();
      case 0x21: op_21: *++sp = kUndefinedAtom; TQ_NEXT();
      case 0x24: op_24: {
        int32_t k = int8_t(*ip++);
        // A byte constant followed by multiply is done in one step, without pushing the constant.
        // The opcode test comes first for a reason: only a following multiply guarantees that
        // there is a value below to look at.
        if (*ip == 0xA2 && handlers == kHandlers && atomIsInteger(*sp) && atomIntFitsInt32(*sp)) {
          int64_t p = int64_t(intOf(*sp)) * k;
          // The product must be an exact int32 and not a negative zero. 7 times -3 stores -21 at
          // once; 0 times -3 is -0, which the sign bit of 0 | -3 reveals, so the constant is
          // pushed and the multiply handler produces the double.
          if (p >= INT32_MIN && p <= INT32_MAX && (p != 0 || (intOf(*sp) | k) >= 0)) {
            ++ip;
            *sp = atomFromInt32(int32_t(p));
            TQ_NEXT();
          }
        }
        *++sp = atomFromInt32(k);
        TQ_NEXT();
      }
      // Sign-extends from bit 29: 0x3FFFFFFF shifted left by two is 0xFFFFFFFC, and shifting back
      // gives -1.
      case 0x25: op_25: *++sp = atomFromInt32(int32_t(readU30(ip) << 2) >> 2); TQ_NEXT();
      case 0x26: op_26: *++sp = kTrueAtom; TQ_NEXT();
      case 0x27: op_27: *++sp = kFalseAtom; TQ_NEXT();
      case 0x28: op_28: *++sp = number(a, std::numeric_limits<double>::quiet_NaN()); TQ_NEXT();
      case 0x2C: op_2C: *++sp = pool->internedString(readU30(ip))->toAtom(); TQ_NEXT();
      case 0x2D: op_2D: *++sp = atomFromInt32(pool->ints[readU30(ip)]); TQ_NEXT();
      case 0x2E: op_2E: *++sp = atomFromUint32(pool->uints[readU30(ip)]); TQ_NEXT();
      case 0x2F: op_2F: *++sp = number(a, pool->doubles[readU30(ip)]); TQ_NEXT();
      case 0x22: op_22: *++sp = number(a, double(pool->floats[readU30(ip)])); TQ_NEXT();
      case 0x31: op_31: *++sp = pool->namespaceAt(readU30(ip))->toAtom(); TQ_NEXT();
      case 0x29: op_29: --sp; TQ_NEXT();
      case 0x2A: op_2A: sp[1] = sp[0]; ++sp; TQ_NEXT();
      case 0x2B: op_2B: std::swap(sp[0], sp[-1]); TQ_NEXT();
      // --- scopes --------------------------------------------------------------
      case 0x30: op_30: case 0x1C: op_1C: {
        const uint8_t op = ip[-1];
        Atom v = *sp--;
        nullCheck(a, v);
        // Only a method without an outer scope chain gets here with no global; its first scope
        // then takes that part.
        if (a.scopeDepth == 0 && (atomIsNull(a.global) || atomIsUndefined(a.global))) a.global = v;
        // Only the first such push sets the base, so nested ones leave it at the outermost.
        if (op == 0x1C && a.withBase < 0) a.withBase = a.scopeDepth;
        a.scopes[a.scopeDepth++] = v;
        TQ_NEXT();
      }
      case 0x1D: op_1D:
        a.scopes[--a.scopeDepth] = kNullObjectAtom;
        // The base is dropped once its own scope is gone: with base 1, popping from depth 2 to 1
        // clears it, while popping from 3 to 2 keeps it.
        if (a.withBase >= a.scopeDepth) a.withBase = -1;
        // A global taken from the outer chain outlives this method's scopes; one taken from the
        // first push goes with that push.
        if (a.scopeDepth == 0 && !(env->scope() && env->scope()->size() > 0)) a.global = kNullObjectAtom;
        TQ_NEXT();
      case 0x65: op_65: {
        uint8_t i = *ip;
        readU30(ip);
        *++sp = a.scopes[i];
        TQ_NEXT();
      }
      case 0x67: op_67: {
        uint32_t i = readU30(ip);
        ScopeChain* outer = env->scope();
        if (!outer || i >= uint32_t(outer->size())) corrupt(a);
        *++sp = outer->getScope(int32_t(i));
        TQ_NEXT();
      }
      case 0x64: op_64: *++sp = a.global; TQ_NEXT();
      case 0x6E: op_6E: {
        uint32_t slot = readU30(ip);
        *++sp = slotHolder(a, a.global, slot)->getSlotAtom(slot - 1);
        TQ_NEXT();
      }
      case 0x6F: op_6F: {
        uint32_t slot = readU30(ip);
        slotHolder(a, a.global, slot)->setSlotAtom(slot - 1, *sp--);
        TQ_NEXT();
      }
      case 0x6C: op_6C: {
        uint32_t slot = readU30(ip);
        *sp = slotHolder(a, *sp, slot)->getSlotAtom(slot - 1);
        TQ_NEXT();
      }
      case 0x6D: op_6D: {
        uint32_t slot = readU30(ip);
        Atom v = *sp--;
        slotHolder(a, *sp--, slot)->setSlotAtom(slot - 1, v);
        TQ_NEXT();
      }
      // --- enumeration ---------------------------------------------------------
      case 0x1F: op_1F: case 0x1E: op_1E: case 0x23: op_23: {
        const uint8_t op = ip[-1];
        Atom iv = *sp--;
        int32_t index = atomIsInteger(iv) ? intOf(iv) : 0;
        Atom obj = *sp;
        if (op == 0x1F) *sp = atomFromInt32(env->hasnext(obj, index));
        else if (op == 0x1E) *sp = aotNextName(link, obj, index);
        else *sp = aotNextValue(link, obj, index);
        TQ_NEXT();
      }
      // --- domain memory -------------------------------------------------------
      case 0x35: op_35: *sp = atomFromInt32(int32_t(domain_memory::load8(domainAddress(a, *sp, 1)))); TQ_NEXT();
      case 0x36: op_36: *sp = atomFromInt32(int32_t(domain_memory::load16(domainAddress(a, *sp, 2)))); TQ_NEXT();
      case 0x37: op_37: *sp = atomFromInt32(domain_memory::load32(domainAddress(a, *sp, 4))); TQ_NEXT();
      // Float loads go through number, so a stored 2.0 comes back as the int word 2.
      case 0x38: op_38: *sp = number(a, domain_memory::loadFloat32(domainAddress(a, *sp, 4))); TQ_NEXT();
      case 0x39: op_39: *sp = number(a, domain_memory::loadFloat64(domainAddress(a, *sp, 8))); TQ_NEXT();
      case 0x3A: op_3A: case 0x3B: op_3B: case 0x3C: op_3C: {
        const uint8_t op = ip[-1];
        // The value converts before the address is read.
        int32_t v = atomToInt32(sp[-1]);
        // The size checked has to match the width stored below: 1, 2 or 4 bytes.
        uint8_t* p = domainAddress(a, sp[0], op == 0x3A ? 1 : op == 0x3B ? 2 : 4);
        if (op == 0x3A) domain_memory::store8(p, v);
        else if (op == 0x3B) domain_memory::store16(p, v);
        else domain_memory::store32(p, v);
        sp -= 2;
        TQ_NEXT();
      }
      case 0x3D: op_3D: case 0x3E: op_3E: {
        const uint8_t op = ip[-1];
        double v = atomToNumber(sp[-1]);
        uint8_t* p = domainAddress(a, sp[0], op == 0x3D ? 4 : 8);
        if (op == 0x3D) domain_memory::storeFloat32(p, v);
        else domain_memory::storeFloat64(p, v);
        sp -= 2;
        TQ_NEXT();
      }
      // Extends bit 0 as a sign: 3 gives -1 and 2 gives 0.
      case 0x50: op_50: *sp = atomFromInt32((atomToInt32(*sp) & 1) ? -1 : 0); TQ_NEXT();
      case 0x51: op_51: *sp = atomFromInt32(int8_t(atomToInt32(*sp))); TQ_NEXT();
      case 0x52: op_52: *sp = atomFromInt32(int16_t(atomToInt32(*sp))); TQ_NEXT();
      // --- conversions ---------------------------------------------------------
      case 0x73: op_73: case 0x83: op_83:
        // Words already in int32 range stay untouched; wider int words go through the conversion
        // so that they wrap.
        if (!(atomIsInteger(*sp) && atomIntFitsInt32(*sp))) *sp = atomFromInt32(atomToInt32(*sp));
        TQ_NEXT();
      case 0x74: op_74: case 0x88: op_88: *sp = atomFromUint32(aotToUint32(link, *sp)); TQ_NEXT();
      case 0x75: op_75: case 0x84: op_84: case 0x79: op_79:
        if (!atomIsInteger(*sp) && !atomIsDouble(*sp)) *sp = core->atomToNumberAtom(*sp);
        TQ_NEXT();
      case 0x76: op_76: case 0x81: op_81: *sp = atomBooleanOf(*sp); TQ_NEXT();
      case 0x85: op_85: {
        // A null result is pushed as the null of string type, not as the null object.
        String* s = aotCoerceToString(link, *sp);
        *sp = s ? s->toAtom() : kNullStringAtom;
        TQ_NEXT();
      }
      case 0x70: op_70: *sp = core->atomToString(*sp)->toAtom(); TQ_NEXT();
      case 0x89: op_89: *sp = aotCoerceToObject(link, *sp); TQ_NEXT();
      // Values on this stack are already untyped words, so there is nothing to convert.
      case 0x82: op_82: TQ_NEXT();
      case 0x77: op_77: nullCheck(a, *sp); TQ_NEXT();
      case 0x78: op_78: env->checkFilter(*sp); TQ_NEXT();
      case 0x71: op_71: case 0x72: op_72: *sp = aotEscapeXmlElement(link, *sp)->toAtom(); TQ_NEXT();
      case 0x95: op_95: *sp = core->atomTypeOf(*sp)->toAtom(); TQ_NEXT();
      case 0x96: op_96: *sp = atomFromBool(!atomToBoolean(*sp)); TQ_NEXT();
      case 0x7A: op_7A:
        if (!atomIsInteger(*sp) && !atomIsDouble(*sp)) *sp = core->atomToNumberAtom(*sp);
        TQ_NEXT();
      // --- arithmetic ----------------------------------------------------------
      case 0x90: op_90:
        // Zero is left out because its negation is -0, which only a double can hold. Negating in
        // 64 bits keeps -2147483648 from overflowing: the result is 2147483648.
        if (atomIsInteger(*sp) && atomIntFitsInt32(*sp) && intOf(*sp) != 0)
          *sp = atomFromInt64(-int64_t(intOf(*sp)));
        else
          *sp = number(a, -atomToNumber(*sp));
        TQ_NEXT();
      case 0x91: op_91: *sp = core->atomIncrement(*sp, 1); TQ_NEXT();
      case 0x93: op_93: *sp = core->atomIncrement(*sp, -1); TQ_NEXT();
      case 0xC0: op_C0: *sp = core->atomIncrementInt(*sp, 1); TQ_NEXT();
      case 0xC1: op_C1: *sp = core->atomIncrementInt(*sp, -1); TQ_NEXT();
      // Integer negation wraps, so -2147483648 gives itself.
      case 0xC4: op_C4: *sp = atomFromInt32(int32_t(0u - uint32_t(atomToInt32(*sp)))); TQ_NEXT();
      case 0x97: op_97: *sp = atomFromInt32(~atomToInt32(*sp)); TQ_NEXT();
      case 0xA0: op_A0: {
        Atom y = *sp--;
        Atom x = *sp;
        // Int words are added exactly in 64 bits. Other operands go to the core, since this opcode
        // also joins strings.
        if (bothInt32(x, y)) {
          int64_t sum = int64_t(intOf(x)) + intOf(y);
          // Recognizes add, push byte, bitwise or, the usual way to write an int sum, and does all
          // three at once. The sum is exact, so its low 32 bits are what ToInt32 would give:
          // 2147483647 + 1 | 0 becomes -2147483648. The byte constant is ip[-2] once ip has moved
          // by 3.
          if (ip[0] == 0x24 && ip[2] == 0xA9 && handlers == kHandlers) {
            ip += 3;
            TQ_PUT(atomFromInt32(int32_t(uint32_t(uint64_t(sum))) | int8_t(ip[-2])));
            TQ_NEXT();
          }
          *sp = atomFromInt64(sum);
        } else *sp = a.floatVersion ? addWithFloat(core, x, y) : addWithoutFloat(core, x, y);
        TQ_NEXT();
      }
      case 0xA1: op_A1: {
        Atom y = *sp--;
        Atom x = *sp;
        if (bothInt32(x, y)) {
          *sp = atomFromInt64(int64_t(intOf(x)) - intOf(y));
        } else {
          // A statement of its own, because C++ does not set the order in which the two sides of
          // an operator are evaluated, and each conversion may call a script's valueOf. The left
          // operand must go first here and in the handlers below.
          double dx = toNumber(x);
          *sp = number(a, dx - toNumber(y));
        }
        TQ_NEXT();
      }
      case 0xA2: op_A2: {  // the Number product
        Atom y = *sp--;
        Atom x = *sp;
        // Two int32 words whose exact product is an int32 other than -0 (a
        // zero with a negative factor): the word the Number product gives.
        if (bothInt32(x, y)) {
          // 65536 times 65536 is outside int32 and goes on to the double product. 0 times -5 has a
          // negative operand, so it goes there as well and yields -0.
          int64_t p = int64_t(intOf(x)) * intOf(y);
          if (p >= INT32_MIN && p <= INT32_MAX && (p != 0 || (intOf(x) | intOf(y)) >= 0)) {
            *sp = atomFromInt32(int32_t(p));
            TQ_NEXT();
          }
        }
        double dx = toNumber(x);
        *sp = number(a, dx * toNumber(y));
        TQ_NEXT();
      }
      case 0xA3: op_A3: {
        Atom y = *sp--;
        // Division is always done on doubles: 7 / 2 gives 3.5, and 6 / 2 comes back from number as
        // the int word 3.
        double dx = toNumber(*sp);
        *sp = number(a, dx / toNumber(y));
        TQ_NEXT();
      }
      case 0xA4: op_A4: {
        Atom y = *sp--;
        // fmod gives the result the sign of the left operand, so -5 % 5 is -0, which number keeps
        // as a double.
        double dx = toNumber(*sp);
        *sp = number(a, std::fmod(dx, toNumber(y)));
        TQ_NEXT();
      }
      // Integer operators, one handler each; ToInt32 of the left operand
      // first, as the order of valueOf calls requires.
#define TQ_INT_OP(HEX, RESULT)          \
  case 0x##HEX: op_##HEX: {             \
    Atom y = *sp--;                     \
    int32_t x = toInt32(*sp);           \
    int32_t yi = toInt32(y);            \
    uint32_t ux = uint32_t(x), uy = uint32_t(yi); \
    (void)ux;                           \
    (void)uy;                           \
    TQ_PUT(RESULT);                     \
    TQ_NEXT();                          \
  }
      // Shift counts use their low five bits, so a shift by 33 is a shift by 1. Left shifts, sums
      // and products are computed unsigned to wrap without overflow: 65536 times 65536 is 0. The
      // unsigned right shift of -1 by 0 gives 4294967295.
      TQ_INT_OP(A5, atomFromInt32(int32_t(ux << (uy & 31))))
      TQ_INT_OP(A6, atomFromInt32(x >> (uy & 31)))
      TQ_INT_OP(A7, atomFromUint32(ux >> (uy & 31)))
      TQ_INT_OP(A8, atomFromInt32(x & yi))
      TQ_INT_OP(A9, atomFromInt32(x | yi))
      TQ_INT_OP(AA, atomFromInt32(x ^ yi))
      TQ_INT_OP(C5, atomFromInt32(int32_t(ux + uy)))
      TQ_INT_OP(C6, atomFromInt32(int32_t(ux - uy)))
      TQ_INT_OP(C7, atomFromInt32(int32_t(ux * uy)))
#undef TQ_INT_OP
      case 0xAB: op_AB: { Atom y = *sp--; *sp = atomEquals(core, *sp, y); TQ_NEXT(); }
      case 0xAC: op_AC: { Atom y = *sp--; *sp = atomStrictEquals(*sp, y); TQ_NEXT(); }
      // Each of the four orderings compares with a definite true or false, so an undefined answer,
      // from NaN, makes the result false. Writing x <= y as the plain negation of y < x would make
      // it true.
      case 0xAD: op_AD: { Atom y = *sp--; *sp = atomFromBool(lessThan(*sp, y) == kTrueAtom); TQ_NEXT(); }
      case 0xAE: op_AE: { Atom y = *sp--; *sp = atomFromBool(lessThan(y, *sp) == kFalseAtom); TQ_NEXT(); }
      case 0xAF: op_AF: { Atom y = *sp--; *sp = atomFromBool(lessThan(y, *sp) == kTrueAtom); TQ_NEXT(); }
      case 0xB0: op_B0: { Atom y = *sp--; *sp = atomFromBool(lessThan(*sp, y) == kFalseAtom); TQ_NEXT(); }
      case 0xB1: op_B1: { Atom y = *sp--; *sp = atomFromBool(aotInstanceOf(link, *sp, y)); TQ_NEXT(); }
      case 0xB3: op_B3: { Atom y = *sp--; *sp = atomFromBool(aotIsTypeLate(link, *sp, y)); TQ_NEXT(); }
      case 0x87: op_87: { Atom y = *sp--; *sp = aotAsTypeLate(link, *sp, y); TQ_NEXT(); }
      case 0xB4: op_B4: { Atom y = *sp--; *sp = atomFromBool(aotIn(link, *sp, y)); TQ_NEXT(); }
      // --- types ---------------------------------------------------------------
      case 0xB2: op_B2: case 0x80: op_80: case 0x86: op_86: {
        const uint8_t op = ip[-1];
        // A null type accepts everything: the test answers true, and the coercion and the "as"
        // form leave the value as it is.
        Traits* t = pool->typeForName(readU30(ip), a.top->raiser(), true);
        if (op == 0xB2) *sp = atomFromBool(!t || atomIsType(*sp, t));
        else if (op == 0x80) *sp = t ? a.top->coerce(*sp, t) : *sp;
        else if (t && !atomIsType(*sp, t)) *sp = kNullObjectAtom;
        TQ_NEXT();
      }
      // --- objects -------------------------------------------------------------
      case 0x55: op_55: {
        uint32_t n = readU30(ip);
        // The operands are n pairs of name and value, 2n words. With n = 2 they start at sp - 3.
        // With n = 0 first is sp + 1, so the result is simply pushed.
        Atom* first = sp - 2 * int64_t(n) + 1;
        Atom r = aotNewObject(link, int32_t(2 * n), first)->toAtom();
        sp = first;
        *sp = r;
        TQ_NEXT();
      }
      case 0x56: op_56: {
        uint32_t n = readU30(ip);
        sp -= n;
        Atom r = aotNewArray(link, int32_t(n), sp + 1)->toAtom();
        *++sp = r;
        TQ_NEXT();
      }
      case 0x40: op_40: {
        uint32_t i = readU30(ip);
        Atom f = aotNewFunction(env, i, a.scopes, a.withBase, a.scopeDepth, a.scopes)->toAtom();
        *++sp = f;
        TQ_NEXT();
      }
      case 0x58: op_58: {
        uint32_t i = readU30(ip);
        *sp = aotNewClass(env, i, a.scopes, *sp, a.withBase, a.scopeDepth, a.scopes)->toAtom();
        TQ_NEXT();
      }
      case 0x57: op_57: {
        // A method marked as needing one whose body declared no activation
        // type gets none: null, never a read through null.
        ScriptObject* act = aotNewActivation(env);
        *++sp = act ? act->toAtom() : kNullObjectAtom;
        TQ_NEXT();
      }
      case 0x5A: op_5A: {
        uint32_t i = readU30(ip);
        AotHandlerEntry entry;
        // Each handler entry describes at most one variable, so the name index is all that the
        // catch scope's traits are built from here.
        entry.nameIndex = int32_t(handlerNameIndex(a, i));
        *++sp = aotNewCatch(link, aotNewCatchTraits(env, &entry))->toAtom();
        TQ_NEXT();
      }
      case 0x53: op_53: {
        uint32_t n = readU30(ip);
        sp -= n;
        *sp = applyTypeArguments(env, *sp, int32_t(n), sp + 1);
        TQ_NEXT();
      }
      // --- calls ---------------------------------------------------------------
      case 0x41: op_41: {  // call: function, receiver, args
        uint32_t n = readU30(ip);
        // The stack holds the function, the receiver, then n arguments. With n = 2 the receiver is
        // sp - 2 and the function lies just below it, where the result will go.
        Atom* recv = sp - n;
        Atom fn = recv[-1];
        Atom r = aotCallValue(link, fn, int32_t(n) + 1, recv);
        sp = recv - 1;
        *sp = r;
        TQ_NEXT();
      }
      case 0x42: op_42: {  // construct: constructor, args
        uint32_t n = readU30(ip);
        Atom* ctor = sp - n;
        nullCheck(a, *ctor);
        // The constructor lies in the receiver's place, so the words from ctor on already form the
        // argument vector. The count passed to the aot call helpers includes that word.
        Atom r = aotConstruct(link, *ctor, int32_t(n) + 1, ctor);
        sp = ctor;
        *sp = r;
        TQ_NEXT();
      }
      case 0x44: op_44: {  // callstatic
        uint32_t i = readU30(ip), n = readU30(ip);
        Atom* recv = sp - n;
        nullCheck(a, *recv);
        MethodEnv* callee = env->abcEnv()->methodEnv(i);
        if (!callee) corrupt(a);
        // invoke takes the count without the receiver, unlike the aot helpers, which take n + 1.
        // In both cases the vector begins at the receiver.
        Atom r = callee->invoke(int32_t(n), recv);
        sp = recv;
        *sp = r;
        TQ_NEXT();
      }
      case 0x43: op_43: corrupt(a);
      case 0x46: op_46: case 0x4C: op_4C: case 0x4F: op_4F: case 0x4A: op_4A: case 0x45: op_45: case 0x4E: op_4E: {
        const uint8_t op = ip[-1];
        uint32_t idx = readU30(ip), n = readU30(ip);
        // As with the slot sites, only a compile-time name fills an entry,
        // so a hit has the receiver right below the arguments, not null.
        if ((op == 0x46 || op == 0x4F) && sites) {
          // Nothing of the name is on the stack here, so the receiver is directly under the
          // arguments and the vector can be used in place.
          Atom* recv = sp - n;
          if (MethodEnv* callee = callSiteMethod(sites->callSites(), idx, *recv)) {
            Atom r = callee->invoke(int32_t(n), recv);
            sp = recv - 1;
            if (op == 0x46) *++sp = r;
            TQ_NEXT();
          }
        }
        pool->multinameAt(idx, &name);
        Multiname mn = name;
        Atom* args = sp - n + 1;
        // Counted before the name is completed. The position of the receiver and the final drop
        // both depend on it.
        int32_t rt = runtimeCount(mn);
        // With n = 2 and a run-time name the stack is object, name, a1, a2: args is sp - 1 and
        // recv is args - 2, the object.
        Atom* recv = args - 1 - rt;
        if (rt) {
          completeRuntimeName(a, &mn, args - 1);
          // The callee needs the receiver next to its arguments, so it is copied over the
          // uppermost name operand. That is possible only now, when completeRuntimeName has read
          // the operand.
          args[-1] = *recv;
          recv = args - 1;
        }
        nullCheck(a, *recv);
        Atom r;
        if (op == 0x4A) {
          // The property is read first and its value then replaces the receiver, because
          // aotConstruct expects the constructor in that word.
          Atom ctor = aotGetPropertyLate(link, &mn, *recv);
          nullCheck(a, ctor);
          *recv = ctor;
          r = aotConstruct(link, ctor, int32_t(n) + 1, recv);
        } else if (op == 0x45 || op == 0x4E) {
          r = env->callSuper(*recv, mn, int32_t(n), recv);
        } else if (op == 0x4C) {
          r = aotCallPropLex(link, &mn, int32_t(n) + 1, recv);
        } else if (rt == 0 && sites && (op == 0x46 || op == 0x4F)) {
          r = a.top->callPropertyAtSite(sites, idx, *recv, mn, int32_t(n), recv);
        } else {
          r = aotCallPropertyLate(link, &mn, int32_t(n) + 1, recv);
        }
        // Drop the receiver, the name operands and the arguments.
        sp = args - 1 - rt - 1;
        // 0x4F and 0x4E are the forms without a result; they leave the stack one word lower.
        if (op != 0x4F && op != 0x4E) *++sp = r;
        TQ_NEXT();
      }
      case 0x49: op_49: {  // constructsuper
        uint32_t n = readU30(ip);
        Atom* recv = sp - n;
        nullCheck(a, *recv);
        Traits* declarer = a.m->declarer();
        if (!declarer || !atomIsObject(*recv)) corrupt(a);
        // Walks up from the object's own table to that of the class declaring this method, and
        // only then takes the base. If C extends B extends A, B's constructor running on a C
        // object must call A's; the base of the object's own table would be B again.
        DispatchTable* vt = static_cast<ScriptObject*>(atomPointer(*recv))->vtable();
        while (vt && vt->traits() != declarer) vt = vt->base();
        if (!vt) a.top->throwTypeError(1034, {a.top->valueText(*recv), a.top->className(declarer)});
        // A class with no base, or a base without an initializer, has nothing to run; the operands
        // are dropped all the same.
        if (DispatchTable* base = vt->base())
          if (MethodEnv* init = base->init()) init->invoke(int32_t(n), recv);
        sp = recv - 1;
        TQ_NEXT();
      }
      // --- properties ----------------------------------------------------------
      case 0x66: op_66: case 0x59: op_59: case 0x6A: op_6A: case 0x04: op_04: {
        const uint8_t op = ip[-1];
        uint32_t index = readU30(ip);
        // A site's entry is filled only by a compile-time name, so a hit
        // leaves the receiver alone on the stack.
        if (op == 0x66 && sites && slotSiteRead(sites->slotSites(), index, *sp, sp)) TQ_NEXT();
        pool->multinameAt(index, &name);
        Multiname mn = name;
        int32_t rt = runtimeCount(mn);
        Atom* obj = sp - rt;
        Atom r;
        // A single run-time name that is a non-negative int on an object, such as a[3], is read by
        // index without building a name from it. Testing rt == 1 together with isRuntimeName rules
        // out names that also need a namespace.
        if (op == 0x66 && rt == 1 && mn.isRuntimeName() && atomIsInteger(*sp) && atomGetInt(*sp) >= 0 &&
            atomIsObject(*obj)) {
          r = env->getPropertyByIndex(*obj, double(atomGetInt(*sp)));
        } else {
          completeRuntimeName(a, &mn, sp);
          // Deletion and descendant lookup pass the object on without a null check here; the plain
          // and super reads make it first.
          if (op == 0x6A) {
            r = env->deleteProperty(*obj, mn);
          } else if (op == 0x59) {
            r = env->getDescendants(*obj, mn);
          } else {
            nullCheck(a, *obj);
            if (op == 0x04) r = env->getSuper(*obj, mn);
            else if (rt == 0 && sites) r = a.top->getPropertyAtSite(sites, index, *obj, mn);
            else r = aotGetPropertyLate(link, &mn, *obj);
          }
        }
        sp = obj;
        *sp = r;
        TQ_NEXT();
      }
      case 0x61: op_61: case 0x68: op_68: case 0x05: op_05: {
        const uint8_t op = ip[-1];
        uint32_t index = readU30(ip);
        // On a hit the object and the value are the only operands, so both are popped.
        if (op == 0x61 && sites && slotSiteWrite(sites->slotSites(), index, sp[-1], *sp)) {
          sp -= 2;
          TQ_NEXT();
        }
        pool->multinameAt(index, &name);
        Multiname mn = name;
        // The value lies above the name operands. Popping it first leaves sp on the name, where
        // completeRuntimeName expects it.
        Atom v = *sp--;
        int32_t rt = runtimeCount(mn);
        Atom* obj = sp - rt;
        if (op == 0x61 && rt == 1 && mn.isRuntimeName() && atomIsInteger(*sp) && atomGetInt(*sp) >= 0 &&
            atomIsObject(*obj)) {
          env->setPropertyByIndex(*obj, double(atomGetInt(*sp)), v);
        } else {
          completeRuntimeName(a, &mn, sp);
          nullCheck(a, *obj);
          if (op == 0x05) env->setSuper(*obj, mn, v);
          else if (op == 0x68) aotInitProperty(link, &mn, *obj, v);
          else if (rt == 0 && sites) a.top->setPropertyAtSite(sites, index, *obj, mn, v);
          else aotSetPropertyLate(link, &mn, *obj, v);
        }
        sp = obj - 1;
        TQ_NEXT();
      }
      case 0x5D: op_5D: case 0x5E: op_5E: case 0x60: op_60: {
        const uint8_t op = ip[-1];
        pool->multinameAt(readU30(ip), &name);
        Multiname mn = name;
        int32_t rt = runtimeCount(mn);
        completeRuntimeName(a, &mn, sp);
        sp -= rt;
        // 0x5D and 0x60 ask for a strict search, 0x5E does not. 0x60 then replaces the object
        // found with the value of the property.
        Atom found = env->findProperty(a.scopes, a.scopeDepth, mn, op != 0x5E, a.withBase);
        if (op == 0x60) found = aotGetPropertyLate(link, &mn, found);
        *++sp = found;
        TQ_NEXT();
      }
      case 0x5F: op_5F: {
        pool->multinameAt(readU30(ip), &name);
        ScriptObject* global = env->finddef(name);
        *++sp = global ? global->toAtom() : kNullObjectAtom;
        TQ_NEXT();
      }
      // The default XML namespace of this activation, kept in its frame link
      // (on this stack, so the collector sees it) where the XML operations
      // look for it. The verifier admits both only in methods flagged as
      // setting it.
      case 0x06: op_06: {  // dxns: a namespace of the pool string
        String* uri = pool->internedString(readU30(ip));
        link->setDefaultXmlNamespace(core->newNamespaceFromAtom(uri->toAtom(), Namespace::kNamespace));
        TQ_NEXT();
      }
      case 0x07: op_07: {  // dxnslate: the same with the popped value, interned as a string
        String* uri = core->internString(core->atomToString(*sp));
        --sp;
        link->setDefaultXmlNamespace(core->newNamespaceFromAtom(uri->toAtom(), Namespace::kNamespace));
        TQ_NEXT();
      }
      default: op_default:
        // The verifier refuses every opcode without a handler; a body that
        // reaches one was not verified.
        a.top->throwVerifyError(1011, {core->internStringUTF8(a.m->getName().c_str()),
                                       core->intToString(ip[-1]), core->intToString(int32_t(ip - 1 - code))});
    }
  }
#undef TQ_NEXT
#undef TQ_STEP_START
}

}  // namespace

// A null hook turns the checks off for later activations.
void setFrameCheckHook(FrameCheckHook hook) {
  frameCheckHook.store(hook, std::memory_order_relaxed);
}

// Decides whether a value agrees with what the verifier recorded for it. The null facts go first
// because they narrow the type: a known null admits null but not undefined, and notNull rules out
// both. A null type admits whatever is left.
bool valueFitsStaticType(Atom v, Traits* type, bool isNull, bool notNull) {
  bool nullish = atomIsNull(v) || atomIsUndefined(v);
  if (isNull) return atomIsNull(v);
  if (notNull && nullish) return false;
  if (!type) return true;
  // An integer may be held as an int word or as an integral double, so both are accepted: 3.0 fits
  // int, 2.5 does not. NaN fails the range test.
  auto integral = [&](double lo, double hi) {
    if (atomIsInteger(v)) return double(atomGetInt(v)) >= lo && double(atomGetInt(v)) <= hi;
    if (!atomIsDouble(v)) return false;
    double d = atomDoubleValue(v);
    return d >= lo && d <= hi && d == std::floor(d);
  };
  namespace bt = builtin_types;
  switch (type->builtinTypeNumber()) {
    case bt::kInt: return integral(-2147483648.0, 2147483647.0);
    case bt::kUint: return integral(0.0, 4294967295.0);
    case bt::kNumber: case bt::kFloat: return atomIsNumber(v);
    case bt::kBoolean: return atomIsBoolean(v);
    case bt::kString: return atomIsString(v) || atomIsNull(v);
    case bt::kNamespace: return atomIsNamespace(v) || atomIsNull(v);
    case bt::kVoid: return atomIsUndefined(v);
    case bt::kObject: return !atomIsUndefined(v);
    default:
      // For other classes null fits, and an object fits when its own type is the expected one or
      // derives from it.
      if (atomIsNull(v)) return true;
      return atomIsObject(v) && static_cast<ScriptObject*>(atomPointer(v))->traits()->subtypeOf(type);
  }
}

void setBackwardBranchHook(BackwardBranchHook hook) {
  backwardBranchHook.store(hook, std::memory_order_relaxed);
}

// Answers the index of the first entry whose range covers pc and whose type admits the exception,
// or -1. The order of the table decides between overlapping ranges. *target is written only when
// an entry is found.
int32_t findCatchHandler(MethodEnv* env, const BodyLayout& body, int32_t pc, Exception* e,
                         int32_t* target) {
  if (e->flags() & Exception::kNotCatchableByScript) return -1;
  MethodInfo* m = env->method();
  ConstantPool* pool = m->pool();
  const uint8_t* p = body.exceptions;
  const uint8_t* end = pool->abcEnd();
  auto u30 = [&]() {
    uint32_t x = 0;
    p += decodeU30(p, end, &x);
    return x;
  };
  uint32_t count = u30();
  bool named = pool->versionWord() != 0x2E000F;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t from = int32_t(u30()), to = int32_t(u30()), tgt = int32_t(u30());
    uint32_t type = u30();
    // Read though unused here, since the next entry starts after it.
    if (named) u30();
    // The range excludes its end: from 10 to 20 covers offsets 10 to 19. The test waits until all
    // fields are read, so that skipping an entry leaves p at the next one.
    if (pc < from || pc >= to) continue;
    // Type index 0 catches everything, and so does a name that resolves to a null type.
    if (type != 0) {
      Traits* t = pool->typeForName(type, env->toplevel()->raiser(), true);
      if (t && !atomIsType(e->value(), t)) continue;
    }
    *target = tgt;
    return int32_t(i);
  }
  return -1;
}

// argv[0] is the receiver and argc counts only the arguments after it. Argument count and types
// are not checked here; invokeWith does that beforehand.
Atom interpretMethod(MethodEnv* env, int32_t argc, Atom* argv) {
  MethodInfo* m = env->method();
  ScriptCore* core = env->core();
  Toplevel* top = env->toplevel();
  bool trace = core->isVerboseFor(kVerboseInterp, m);
  if (trace) {
    std::string s = "interp " + m->getName() + "\n";
    core->console().write(s);
  }
  // Each script call nests another interpretMethod on the machine stack, so deep recursion has to
  // be stopped here, before the frame is set up.
  core->checkStack(top);
  const MethodSignature* sig = m->getSignature(top->raiser());
  Activation a{};
  if (!readBodyLayout(m, &a.body) || a.body.frameSlots() > kMaxFrameSlots) top->throwVerifyError(1107);
  int64_t n = a.body.frameSlots();
  Atom inlineSlots[kInlineSlots];
  std::optional<ScannedTempScope> scanned;
  Atom* slots = inlineSlots;
  if (n > kInlineSlots) {
    // Larger frames come from temporary memory that the collector scans, as the slots may hold the
    // only references to objects. The optional releases it on every way out.
    scanned.emplace(core->callStackCollector(), size_t(n) * sizeof(Atom));
    slots = static_cast<Atom*>(scanned->data());
  }
  CallFrameScope frame(core, uintptr_t(env));
  a.env = env;
  a.m = m;
  a.core = core;
  a.top = top;
  a.pool = m->pool();
  a.link = &frame.link();
  a.locals = slots;
  // With 4 locals and maxScope 3, the scopes begin at slot 4 and the operand stack at slot 7, and
  // the empty stack's sp is slot 6.
  a.scopes = slots + a.body.localCount;
  a.stackBase = a.scopes + a.body.maxScope;
  a.sp = a.stackBase - 1;
  a.trace = trace;
  // Frame checks (fuzzing): the static frames come from verifying again.
  std::optional<FrameRecorder> frames;
  // The hook is kept in the activation once loaded, so clearing it while this method runs does not
  // leave checkFrame with a null function.
  if (FrameCheckHook check = frameCheckHook.load(std::memory_order_relaxed)) {
    frames.emplace(Collector::collectorOf(m));
    verifyMethod(m, env, &*frames);
    a.frames = &*frames;
    a.frameCheck = check;
  }
  a.slow = a.trace || a.frames;
  a.builtin = m->hasFlag(mflags::kBuiltinMethod);
  a.floatVersion = a.pool->versionWord() > 0x2F000F;
  // Locals: receiver, arguments, defaults of missing optional ones, then
  // the rest array or arguments object, undefined for the others.
  int32_t params = sig->paramCount;
  // Registers that receive no argument must read as undefined, and the inline array starts out
  // uninitialized.
  for (int32_t i = 0; i < a.body.localCount; ++i) slots[i] = kUndefinedAtom;
  int32_t given = std::min(argc, params);
  for (int32_t i = 0; i <= given; ++i) slots[i] = argv[i];
  for (int32_t i = given + 1; i <= params; ++i) {
    // Defaults belong to the last optionalCount parameters. With 5 parameters, 2 of them optional,
    // and 3 arguments, i = 4 takes default 0 and i = 5 takes default 1. A negative index is a
    // required parameter, which stays undefined.
    int32_t opt = i - (params - sig->optionalCount) - 1;
    if (opt >= 0 && uint32_t(opt) < sig->optionalValues.length()) slots[i] = sig->optionalValues.get(uint32_t(opt));
  }
  // The extra object goes in the register after the parameters, and is not made when the body has
  // no such register. If both flags are set, the rest array wins.
  if (params + 1 < a.body.localCount) {
    if (m->hasFlag(mflags::kNeedRest)) {
      // With 2 parameters and 5 arguments, extra is 3 and the rest array starts at argv[3]. With
      // fewer arguments than parameters it is empty.
      int32_t extra = argc > params ? argc - params : 0;
      slots[params + 1] = aotCreateRestArray(env, argv + params + 1, extra)->toAtom();
    } else if (m->hasFlag(mflags::kNeedArguments)) {
      slots[params + 1] = aotCreateArguments(env, argv, argc)->toAtom();
    }
  }
  // With a debugger, the activation is a call-stack entry whose register
  // area the debugger's frames read: the wrapper's entry for this call when
  // it linked one (the typed entry), else one of its own.
  CallStackEntry debugEntry;
  if (core->debuggerHooks()) [[unlikely]] {
    auto* topEntry = static_cast<CallStackEntry*>(core->debugCallStack());
    // The same environment alone does not prove that the entry is for this call: in a recursive
    // call the top entry may be the caller's. That one has its frame base set already, so only an
    // entry without one is taken over.
    if (topEntry && topEntry->env() == env && !topEntry->frameBase()) {
      topEntry->setFrameBase(slots);
      a.debugEntry = topEntry;
    } else {
      env->enterFrame(debugEntry, slots);
      a.debugEntry = &debugEntry;
    }
  }
  a.resetScopes();
  HandlerRecord probe;
  // Room for one record is enough to learn whether there are any handlers. Methods without them
  // skip the try frame, and their exceptions pass straight to the caller.
  bool hasHandlers = readHandlers(m, a.body, &probe, 1) > 0;
  Atom result;
  if (!hasHandlers) {
    result = run(a);
  } else {
    // One pass per catch: each exception with a handler starts run again at the handler, under a
    // new try frame. The loop ends when run returns or when no handler matches.
    for (;;) {
      TryFrame tf;
      tf.beginTry(core);
      tf.setCatchAction(TryFrame::kCatchIfHandled);
      try {
        result = run(a);
        tf.endTry();
        break;
      } catch (const ScriptException&) {
        tf.beginCatch();
        Exception* e = core->currentException();
        // One opcode table drives the verifier's exception edges and the
        // saved offset: a throw is only ever seen at a can-throw opcode or
        // at a loop header's interrupt poll.
        assert(a.savedAtBranch() || opcodeCanThrow(a.body.code[a.savedPc()]));
        int32_t target = 0;
        int32_t h = findCatchHandler(env, a.body, a.savedPc(), e, &target);
        // The try frame is ended before the rethrow below, so that the exception goes to an outer
        // frame and not back to this one.
        tf.endTry();
        if (h < 0) core->throwException(e);
        // A handler begins with no scopes and with the exception as the only operand, while the
        // locals keep their values. sp at stackBase means a depth of one.
        a.resetScopes();
        a.sp = a.stackBase;
        *a.sp = e->value();
        // run takes its start from a.pc and a.sp, so setting them is all it takes to resume at the
        // handler.
        a.pc = target;
      }
    }
  }
  // Only an entry linked by this call is removed here; one taken over from the wrapper is left for
  // the wrapper to unlink.
  if (debugEntry.linked()) env->exitFrame(debugEntry);
  if (trace) {
    std::string s = "exit " + m->getName() + "\n";
    core->console().write(s);
  }
  return result;
}

namespace {

// The shared body of the four invokers. The count is checked before any argument is touched, then
// the arguments are coerced in place in the caller's argv, slot defaults are set, and the body
// runs.
Atom invokeWith(MethodEnv* env, int32_t argc, Atom* argv, bool initializer, bool coercing) {
  MethodInfo* m = env->method();
  Toplevel* top = env->toplevel();
  const MethodSignature* sig = m->getSignature(top->raiser());
  checkArgumentCount(env, sig, argc);
  if (coercing) {
    // Only declared parameters that were passed are coerced. Extra arguments stay as they are for
    // the rest array or arguments object.
    int32_t n = std::min(argc, sig->paramCount);
    for (int32_t i = 1; i <= n; ++i)
      if (Traits* t = sig->paramType(i)) argv[i] = top->coerce(argv[i], t);
  }
  // Defaults are stored before the first instruction, so the constructor's body finds the slots
  // already filled and can overwrite them.
  if (initializer && atomIsObject(argv[0])) {
    auto* self = static_cast<ScriptObject*>(atomPointer(argv[0]));
    if (Traits* type = m->declarer())
      type->visitSlotDefaults(top->raiser(),
                              [&](Atom value, uint32_t slot, Traits*) { self->setSlotAtom(slot, value); });
  }
  return interpretMethod(env, argc, argv);
}

// Each of these four binds the two flags as constants, which gives them the plain MethodImpl
// signature that a function table can hold.
Atom plainInvoker(MethodEnv* env, int32_t argc, Atom* argv) {
  return invokeWith(env, argc, argv, false, false);
}
Atom coercingInvoker(MethodEnv* env, int32_t argc, Atom* argv) {
  return invokeWith(env, argc, argv, false, true);
}
Atom initPlainInvoker(MethodEnv* env, int32_t argc, Atom* argv) {
  return invokeWith(env, argc, argv, true, false);
}
Atom initCoercingInvoker(MethodEnv* env, int32_t argc, Atom* argv) {
  return invokeWith(env, argc, argv, true, true);
}

// Indexed by initializer first and coercing second, as interpreterInvoker does; the order of the
// entries must follow.
constexpr MethodImpl kInvokers[2][2] = {{plainInvoker, coercingInvoker},
                                        {initPlainInvoker, initCoercingInvoker}};

}  // namespace

MethodImpl interpreterInvoker(MethodInfo* m) {
  const MethodSignature* sig = m->getSignature();
  bool typed = false;
  // A single typed parameter selects the coercing form. Methods whose parameters are all untyped
  // skip that loop on every call.
  for (int32_t i = 1; i <= sig->paramCount; ++i) typed |= sig->paramType(i) != nullptr;
  bool init = m->declarer() && m->isInitializerOf(m->declarer());
  return kInvokers[init][typed];
}

// Entry for callers that pass arguments as raw 64-bit words in the representation of each
// parameter's type. Boxes them, calls the ordinary invoker and turns the result back into bits of
// the return type. a[0] is the receiver, not counted in argc.
uint64_t interpreterTypedEntry(MethodEnv* env, int32_t argc, uint64_t* a) {
  MethodInfo* m = env->method();
  ScriptCore* core = env->core();
  Toplevel* top = env->toplevel();
  const MethodSignature* sig = m->getSignature(top->raiser());
  size_t count = size_t(argc) + 1;
  Atom inlineArgs[64];
  std::optional<ScannedTempScope> scanned;
  Atom* argv = inlineArgs;
  // Up to 63 arguments plus the receiver fit inline. Longer lists use memory the collector scans,
  // since boxing an argument may allocate while earlier ones are held only here.
  if (count > 64) {
    scanned.emplace(core->callStackCollector(), count * sizeof(Atom));
    argv = static_cast<Atom*>(scanned->data());
  }
  // Words past the declared parameters have no type to convert from and are taken as value words
  // already.
  for (int32_t i = 0; i <= argc; ++i)
    argv[i] = i <= sig->paramCount ? resultAtom(core, a[i], sig->paramType(i)) : Atom(a[i]);
  Atom r = interpreterInvoker(m)(env, argc, argv);
  return argumentBits(top, r, sig->returnType);
}

}  // namespace tq::exec
