#include "vm/exec/interp/interpreter.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "gc/collector/enter_scope.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/runtime_helpers.h"
#include "vm/core/model/script_object.h"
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

std::atomic<BackwardBranchHook> backwardBranchHook{nullptr};
std::atomic<FrameCheckHook> frameCheckHook{nullptr};

// Frames up to this many value words (with the fixed part, 4000 bytes) live
// on the machine stack.
constexpr int64_t kInlineSlots = 440;

inline uint32_t readU30(const uint8_t*& p) {
  uint32_t v = p[0];
  if (!(v & 0x80)) {
    ++p;
    return v;
  }
  v &= 0x7F;
  for (int shift = 7; shift < 35; shift += 7) {
    uint8_t b = *++p;
    v |= uint32_t(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  ++p;
  return v;
}
inline int32_t readS24(const uint8_t*& p) {
  int32_t v = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8)) + int32_t(int8_t(p[2])) * 65536;
  p += 3;
  return v;
}

// ToInt32 and ToNumber with the int and double words inline.
inline int32_t toInt32(Atom a) {
  if (atomIsInteger(a)) return int32_t(uint32_t(uint64_t(atomGetInt(a))));
  return atomToInt32(a);
}
inline double toNumber(Atom a) {
  if (atomIsInteger(a)) return double(atomGetInt(a));
  if (atomIsDouble(a)) return atomDoubleValue(a);
  return atomToNumber(a);
}

// opcodeCanThrow as a table, read once per instruction.
struct CanThrowTable {
  bool v[256];
  CanThrowTable() {
    for (int i = 0; i < 256; ++i) v[i] = opcodeCanThrow(uint8_t(i));
  }
};
const CanThrowTable kCanThrow;

inline bool bothInt32(Atom a, Atom b) {
  return atomIsInteger(a) && atomIsInteger(b) && atomIntFitsInt32(a) && atomIntFitsInt32(b);
}
inline int32_t intOf(Atom a) { return int32_t(atomGetInt(a)); }

struct Activation {
  MethodEnv* env;
  MethodInfo* m;
  ScriptCore* core;
  Toplevel* top;
  ConstantPool* pool;
  CallFrameLink* link;
  BodyLayout body;
  Atom* locals;
  Atom* scopes;
  Atom* stackBase;
  Atom* sp;
  int32_t pc = 0;
  int32_t savedPc = 0;
  int32_t scopeDepth = 0;
  int32_t withBase = -1;
  Atom global = kNullObjectAtom;
  bool trace = false;
  bool slow = false;  // tracing or frame checks: looked at once per step
  const FrameRecorder* frames = nullptr;
  FrameCheckHook frameCheck = nullptr;
  bool builtin = false;
  bool floatVersion = false;
  bool savedAtBranch = false;  // the saved offset is a loop header's

  void resetScopes() {
    for (int32_t i = 0; i < body.maxScope; ++i) scopes[i] = kNullObjectAtom;
    scopeDepth = 0;
    withBase = -1;
    ScopeChain* outer = env->scope();
    global = outer && outer->size() > 0 ? outer->getScope(0) : kNullObjectAtom;
  }
};

[[noreturn]] void corrupt(Activation& a) { a.top->throwVerifyError(1107); }

void nullCheck(Activation& a, Atom v) {
  if (atomIsNull(v) || atomIsUndefined(v)) aotThrowNullOrUndefined(a.env, v);
}

// The object whose traits have slot `slot` (from 1); a null value is
// TypeError 1009/1010, anything else without that slot VerifyError 1107.
ScriptObject* slotHolder(Activation& a, Atom v, uint32_t slot) {
  nullCheck(a, v);
  if (!atomIsObject(v)) corrupt(a);
  auto* o = static_cast<ScriptObject*>(atomPointer(v));
  Traits* t = o->traits();
  TraitsBindings* b = t ? t->fetchBindings(a.top->raiser()) : nullptr;
  if (!b || slot == 0 || slot > b->slotCount()) corrupt(a);
  return o;
}

// Completes a name with run-time parts from the values at `top` (the name
// on top, the namespace below it); answers how many it took.
int32_t completeRuntimeName(Activation& a, Multiname* m, const Atom* top) {
  int32_t used = 0;
  if (m->isRuntimeName()) {
    Multiname out;
    aotMakeRuntimeMultiname(a.core, *m, top[0], &out);
    *m = out;
    ++used;
  }
  if (m->isRuntimeNamespace()) {
    Namespace* ns = a.env->internNamespace(top[-used]);
    m->setNamespace(ns);
    m->setFlags((m->flags() & ~uint32_t(Multiname::kRuntimeNamespace | Multiname::kNamespaceSet)) |
                Multiname::kQualified);
    ++used;
  }
  return used;
}

int32_t runtimeCount(const Multiname& m) {
  return (m.isRuntimeName() ? 1 : 0) + (m.isRuntimeNamespace() ? 1 : 0);
}

inline Atom number(Activation& a, double d) {
  // Integral values in int range are int words (as the collector's boxing
  // would answer), without the call.
  if (d >= -2147483648.0 && d <= 2147483647.0) {
    int32_t i = int32_t(d);
    if (double(i) == d && (i != 0 || !std::signbit(d))) return atomFromInt32(i);
  }
  return aotDoubleToAtom(a.core, d);
}

// lessThan as true, false or undefined (NaN), ints inline.
inline Atom lessThan(Atom x, Atom y) {
  if (bothInt32(x, y)) return atomFromBool(intOf(x) < intOf(y));
  return atomLessThan(x, y);
}

uint8_t* domainAddress(Activation& a, Atom addrValue, uint32_t size) {
  int32_t addr = atomToInt32(addrValue);
  DomainEnv* d = a.env->abcEnv()->domainEnv();
  uint32_t limit = d ? d->memorySize() : 0;
  if (addr < 0 || uint64_t(uint32_t(addr)) + size > limit) throwDomainMemoryRangeError(a.env);
  return d->memoryBase() + addr;
}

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
  bool named = a.pool->versionWord() != 0x2E000F;
  uint32_t result = 0;
  for (uint32_t k = 0; k <= i; ++k) {
    for (int f = 0; f < 4; ++f) u30();
    result = named ? u30() : 0;
  }
  return result;
}

// The run-time frame at a block start against the verifier's.
void checkFrame(Activation& a) {
  const FrameRecorder::Block* b = a.frames->blockAt(a.pc);
  if (!b) return;
  int32_t stackDepth = int32_t(a.sp - a.stackBase) + 1;
  if (b->scopeDepth != a.scopeDepth || b->stackDepth != stackDepth || b->localCount != a.body.localCount) {
    a.frameCheck(a.m, a.pc, -1);
    return;
  }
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

Atom run(Activation& a) {
  const uint8_t* code = a.body.code;
  const uint8_t* ip = code + a.pc;
  Atom*& sp = a.sp;
  Atom* locals = a.locals;
  MethodEnv* env = a.env;
  ScriptCore* core = a.core;
  CallFrameLink* link = a.link;
  ConstantPool* pool = a.pool;
  AbcName name;
  auto branch = [&](const uint8_t* next, int64_t offset, int64_t base) {
    int64_t target = base + offset;
    if (offset < 0 || (base != next - code && offset <= 0)) {
      // A backward branch: the position is the loop header's.
      a.savedPc = int32_t(target);
      a.savedAtBranch = true;
      if (BackwardBranchHook hook = backwardBranchHook.load(std::memory_order_relaxed)) hook(env);
      if (!a.builtin) core->pollInterrupt(env);
    }
    ip = code + target;
  };
  for (;;) {
    a.pc = int32_t(ip - code);
    if (a.slow) [[unlikely]] slowStep(a, ip);
    uint8_t op = *ip++;
    if (kCanThrow.v[op]) {
      a.savedPc = a.pc;
      a.savedAtBranch = false;
    }
    switch (op) {
      case 0x01: case 0x02: case 0x09: case 0xF3:
        break;
      case 0xF0: case 0xF1: case 0xF2:
        readU30(ip);
        break;
      case 0xEF:
        ip += 1;
        readU30(ip);
        ip += 1;
        readU30(ip);
        break;
      // --- control -------------------------------------------------------------
      case 0x03:
        aotThrow(link, *sp);
      case 0x47:
        return kUndefinedAtom;
      case 0x48: {
        Atom v = *sp;
        const MethodSignature* sig = a.m->getSignature(a.top->raiser());
        if (Traits* rt = sig->returnType) v = a.top->coerce(v, rt);
        return v;
      }
      case 0x10: {
        int32_t off = readS24(ip);
        branch(ip, off, ip - code);
        break;
      }
      case 0x11: case 0x12: {
        int32_t off = readS24(ip);
        bool t = atomToBoolean(*sp--);
        if (t == (op == 0x11)) branch(ip, off, ip - code);
        break;
      }
      case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x13: case 0x14: case 0x15: case 0x16:
      case 0x17: case 0x18: case 0x19: case 0x1A: {
        int32_t off = readS24(ip);
        Atom y = *sp--, x = *sp--;
        bool take;
        switch (op) {
          case 0x0C: take = lessThan(x, y) != kTrueAtom; break;   // ifnlt
          case 0x0D: take = lessThan(y, x) != kFalseAtom; break;  // ifnle
          case 0x0E: take = lessThan(y, x) != kTrueAtom; break;   // ifngt
          case 0x0F: take = lessThan(x, y) != kFalseAtom; break;  // ifnge
          case 0x13: take = atomEquals(core, x, y) == kTrueAtom; break;
          case 0x14: take = atomEquals(core, x, y) != kTrueAtom; break;
          case 0x15: take = lessThan(x, y) == kTrueAtom; break;
          case 0x16: take = lessThan(y, x) == kFalseAtom; break;
          case 0x17: take = lessThan(y, x) == kTrueAtom; break;
          case 0x18: take = lessThan(x, y) == kFalseAtom; break;
          case 0x19: take = atomStrictEquals(x, y) == kTrueAtom; break;
          default: take = atomStrictEquals(x, y) != kTrueAtom; break;
        }
        if (take) branch(ip, off, ip - code);
        break;
      }
      case 0x1B: {  // lookupswitch: offsets from the instruction itself
        const uint8_t* base = ip - 1;
        int32_t defaultOff = readS24(ip);
        uint32_t cases = readU30(ip);
        Atom v = *sp--;
        // The verifier typed it int; anything else takes the default.
        int64_t i = atomIsInteger(v) ? atomGetInt(v) : -1;
        int32_t off = defaultOff;
        if (i >= 0 && i <= int64_t(cases)) {
          const uint8_t* c = ip + 3 * i;
          off = readS24(c);
        }
        branch(ip, off, base - code);
        break;
      }
      // --- locals --------------------------------------------------------------
      case 0x08: locals[readU30(ip)] = kUndefinedAtom; break;
      case 0x62: *++sp = locals[readU30(ip)]; break;
      case 0xD0: case 0xD1: case 0xD2: case 0xD3: *++sp = locals[op - 0xD0]; break;
      case 0x63: locals[readU30(ip)] = *sp--; break;
      case 0xD4: case 0xD5: case 0xD6: case 0xD7: locals[op - 0xD4] = *sp--; break;
      case 0x92: case 0x94: {
        uint32_t r = readU30(ip);
        locals[r] = core->atomIncrement(locals[r], op == 0x92 ? 1 : -1);
        break;
      }
      case 0xC2: case 0xC3: {
        uint32_t r = readU30(ip);
        int32_t delta = op == 0xC2 ? 1 : -1;
        Atom v = locals[r];
        locals[r] = atomIsInteger(v) ? atomFromInt32(int32_t(uint32_t(uint64_t(atomGetInt(v))) + uint32_t(delta)))
                                     : core->atomIncrementInt(v, delta);
        break;
      }
      case 0x32: {  // hasnext2: the locals change only after everything that can throw
        uint32_t objReg = readU30(ip), idxReg = readU30(ip);
        Atom obj = locals[objReg];
        Atom iv = locals[idxReg];
        int32_t index = atomIsInteger(iv) ? intOf(iv) : 0;
        bool more = env->hasnext2(&obj, &index);
        locals[objReg] = obj;
        locals[idxReg] = atomFromInt32(index);
        *++sp = atomFromBool(more);
        break;
      }
      // --- pushes --------------------------------------------------------------
      case 0x20: *++sp = kNullObjectAtom; break;
      case 0x21: *++sp = kUndefinedAtom; break;
      case 0x24: *++sp = atomFromInt32(int8_t(*ip++)); break;
      case 0x25: *++sp = atomFromInt32(int32_t(readU30(ip) << 2) >> 2); break;
      case 0x26: *++sp = kTrueAtom; break;
      case 0x27: *++sp = kFalseAtom; break;
      case 0x28: *++sp = number(a, std::numeric_limits<double>::quiet_NaN()); break;
      case 0x2C: *++sp = pool->internedString(readU30(ip))->toAtom(); break;
      case 0x2D: *++sp = atomFromInt32(pool->ints[readU30(ip)]); break;
      case 0x2E: *++sp = atomFromUint32(pool->uints[readU30(ip)]); break;
      case 0x2F: *++sp = number(a, pool->doubles[readU30(ip)]); break;
      case 0x22: *++sp = number(a, double(pool->floats[readU30(ip)])); break;
      case 0x31: *++sp = pool->namespaceAt(readU30(ip))->toAtom(); break;
      case 0x29: --sp; break;
      case 0x2A: sp[1] = sp[0]; ++sp; break;
      case 0x2B: std::swap(sp[0], sp[-1]); break;
      // --- scopes --------------------------------------------------------------
      case 0x30: case 0x1C: {
        Atom v = *sp--;
        nullCheck(a, v);
        if (a.scopeDepth == 0 && (atomIsNull(a.global) || atomIsUndefined(a.global))) a.global = v;
        if (op == 0x1C && a.withBase < 0) a.withBase = a.scopeDepth;
        a.scopes[a.scopeDepth++] = v;
        break;
      }
      case 0x1D:
        a.scopes[--a.scopeDepth] = kNullObjectAtom;
        if (a.withBase >= a.scopeDepth) a.withBase = -1;
        if (a.scopeDepth == 0 && !(env->scope() && env->scope()->size() > 0)) a.global = kNullObjectAtom;
        break;
      case 0x65: {
        uint8_t i = *ip;
        readU30(ip);
        *++sp = a.scopes[i];
        break;
      }
      case 0x67: {
        uint32_t i = readU30(ip);
        ScopeChain* outer = env->scope();
        if (!outer || i >= uint32_t(outer->size())) corrupt(a);
        *++sp = outer->getScope(int32_t(i));
        break;
      }
      case 0x64: *++sp = a.global; break;
      case 0x6E: {
        uint32_t slot = readU30(ip);
        *++sp = slotHolder(a, a.global, slot)->getSlotAtom(slot - 1);
        break;
      }
      case 0x6F: {
        uint32_t slot = readU30(ip);
        slotHolder(a, a.global, slot)->setSlotAtom(slot - 1, *sp--);
        break;
      }
      case 0x6C: {
        uint32_t slot = readU30(ip);
        *sp = slotHolder(a, *sp, slot)->getSlotAtom(slot - 1);
        break;
      }
      case 0x6D: {
        uint32_t slot = readU30(ip);
        Atom v = *sp--;
        slotHolder(a, *sp--, slot)->setSlotAtom(slot - 1, v);
        break;
      }
      // --- enumeration ---------------------------------------------------------
      case 0x1F: case 0x1E: case 0x23: {
        Atom iv = *sp--;
        int32_t index = atomIsInteger(iv) ? intOf(iv) : 0;
        Atom obj = *sp;
        if (op == 0x1F) *sp = atomFromInt32(env->hasnext(obj, index));
        else if (op == 0x1E) *sp = aotNextName(link, obj, index);
        else *sp = aotNextValue(link, obj, index);
        break;
      }
      // --- domain memory -------------------------------------------------------
      case 0x35: *sp = atomFromInt32(int32_t(domain_memory::load8(domainAddress(a, *sp, 1)))); break;
      case 0x36: *sp = atomFromInt32(int32_t(domain_memory::load16(domainAddress(a, *sp, 2)))); break;
      case 0x37: *sp = atomFromInt32(domain_memory::load32(domainAddress(a, *sp, 4))); break;
      case 0x38: *sp = number(a, domain_memory::loadFloat32(domainAddress(a, *sp, 4))); break;
      case 0x39: *sp = number(a, domain_memory::loadFloat64(domainAddress(a, *sp, 8))); break;
      case 0x3A: case 0x3B: case 0x3C: {
        // The value converts before the address is read.
        int32_t v = atomToInt32(sp[-1]);
        uint8_t* p = domainAddress(a, sp[0], op == 0x3A ? 1 : op == 0x3B ? 2 : 4);
        if (op == 0x3A) domain_memory::store8(p, v);
        else if (op == 0x3B) domain_memory::store16(p, v);
        else domain_memory::store32(p, v);
        sp -= 2;
        break;
      }
      case 0x3D: case 0x3E: {
        double v = atomToNumber(sp[-1]);
        uint8_t* p = domainAddress(a, sp[0], op == 0x3D ? 4 : 8);
        if (op == 0x3D) domain_memory::storeFloat32(p, v);
        else domain_memory::storeFloat64(p, v);
        sp -= 2;
        break;
      }
      case 0x50: *sp = atomFromInt32((atomToInt32(*sp) & 1) ? -1 : 0); break;
      case 0x51: *sp = atomFromInt32(int8_t(atomToInt32(*sp))); break;
      case 0x52: *sp = atomFromInt32(int16_t(atomToInt32(*sp))); break;
      // --- conversions ---------------------------------------------------------
      case 0x73: case 0x83:
        if (!(atomIsInteger(*sp) && atomIntFitsInt32(*sp))) *sp = atomFromInt32(atomToInt32(*sp));
        break;
      case 0x74: case 0x88: *sp = atomFromUint32(aotToUint32(link, *sp)); break;
      case 0x75: case 0x84: case 0x79:
        if (!atomIsInteger(*sp) && !atomIsDouble(*sp)) *sp = core->atomToNumberAtom(*sp);
        break;
      case 0x76: case 0x81: *sp = atomBooleanOf(*sp); break;
      case 0x85: {
        String* s = aotCoerceToString(link, *sp);
        *sp = s ? s->toAtom() : kNullStringAtom;
        break;
      }
      case 0x70: *sp = core->atomToString(*sp)->toAtom(); break;
      case 0x89: *sp = aotCoerceToObject(link, *sp); break;
      case 0x82: break;
      case 0x77: nullCheck(a, *sp); break;
      case 0x78: env->checkFilter(*sp); break;
      case 0x71: case 0x72: *sp = aotEscapeXmlElement(link, *sp)->toAtom(); break;
      case 0x95: *sp = core->atomTypeOf(*sp)->toAtom(); break;
      case 0x96: *sp = atomFromBool(!atomToBoolean(*sp)); break;
      case 0x7A:
        if (!atomIsInteger(*sp) && !atomIsDouble(*sp)) *sp = core->atomToNumberAtom(*sp);
        break;
      // --- arithmetic ----------------------------------------------------------
      case 0x90:
        if (atomIsInteger(*sp) && atomIntFitsInt32(*sp) && intOf(*sp) != 0)
          *sp = atomFromInt64(-int64_t(intOf(*sp)));
        else
          *sp = number(a, -atomToNumber(*sp));
        break;
      case 0x91: *sp = core->atomIncrement(*sp, 1); break;
      case 0x93: *sp = core->atomIncrement(*sp, -1); break;
      case 0xC0: *sp = core->atomIncrementInt(*sp, 1); break;
      case 0xC1: *sp = core->atomIncrementInt(*sp, -1); break;
      case 0xC4: *sp = atomFromInt32(int32_t(0u - uint32_t(atomToInt32(*sp)))); break;
      case 0x97: *sp = atomFromInt32(~atomToInt32(*sp)); break;
      case 0xA0: {
        Atom y = *sp--;
        Atom x = *sp;
        if (bothInt32(x, y)) *sp = atomFromInt64(int64_t(intOf(x)) + intOf(y));
        else *sp = a.floatVersion ? addWithFloat(core, x, y) : addWithoutFloat(core, x, y);
        break;
      }
      case 0xA1: {
        Atom y = *sp--;
        Atom x = *sp;
        if (bothInt32(x, y)) {
          *sp = atomFromInt64(int64_t(intOf(x)) - intOf(y));
        } else {
          double dx = toNumber(x);
          *sp = number(a, dx - toNumber(y));
        }
        break;
      }
      case 0xA2: case 0xA3: case 0xA4: {
        Atom y = *sp--;
        double dx = toNumber(*sp);
        double dy = toNumber(y);
        double r = op == 0xA2 ? dx * dy : op == 0xA3 ? dx / dy : std::fmod(dx, dy);
        *sp = number(a, r);
        break;
      }
      case 0xA5: case 0xA6: case 0xA7: case 0xA8: case 0xA9: case 0xAA: case 0xC5: case 0xC6:
      case 0xC7: {
        Atom y = *sp--;
        int32_t x = toInt32(*sp);
        int32_t yi = toInt32(y);
        uint32_t ux = uint32_t(x), uy = uint32_t(yi);
        switch (op) {
          case 0xA5: *sp = atomFromInt32(int32_t(ux << (uy & 31))); break;
          case 0xA6: *sp = atomFromInt32(x >> (uy & 31)); break;
          case 0xA7: *sp = atomFromUint32(ux >> (uy & 31)); break;
          case 0xA8: *sp = atomFromInt32(x & yi); break;
          case 0xA9: *sp = atomFromInt32(x | yi); break;
          case 0xAA: *sp = atomFromInt32(x ^ yi); break;
          case 0xC5: *sp = atomFromInt32(int32_t(ux + uy)); break;
          case 0xC6: *sp = atomFromInt32(int32_t(ux - uy)); break;
          default: *sp = atomFromInt32(int32_t(ux * uy)); break;
        }
        break;
      }
      case 0xAB: { Atom y = *sp--; *sp = atomEquals(core, *sp, y); break; }
      case 0xAC: { Atom y = *sp--; *sp = atomStrictEquals(*sp, y); break; }
      case 0xAD: { Atom y = *sp--; *sp = atomFromBool(lessThan(*sp, y) == kTrueAtom); break; }
      case 0xAE: { Atom y = *sp--; *sp = atomFromBool(lessThan(y, *sp) == kFalseAtom); break; }
      case 0xAF: { Atom y = *sp--; *sp = atomFromBool(lessThan(y, *sp) == kTrueAtom); break; }
      case 0xB0: { Atom y = *sp--; *sp = atomFromBool(lessThan(*sp, y) == kFalseAtom); break; }
      case 0xB1: { Atom y = *sp--; *sp = atomFromBool(aotInstanceOf(link, *sp, y)); break; }
      case 0xB3: { Atom y = *sp--; *sp = atomFromBool(aotIsTypeLate(link, *sp, y)); break; }
      case 0x87: { Atom y = *sp--; *sp = aotAsTypeLate(link, *sp, y); break; }
      case 0xB4: { Atom y = *sp--; *sp = atomFromBool(aotIn(link, *sp, y)); break; }
      // --- types ---------------------------------------------------------------
      case 0xB2: case 0x80: case 0x86: {
        Traits* t = pool->typeForName(readU30(ip), a.top->raiser(), true);
        if (op == 0xB2) *sp = atomFromBool(!t || atomIsType(*sp, t));
        else if (op == 0x80) *sp = t ? a.top->coerce(*sp, t) : *sp;
        else if (t && !atomIsType(*sp, t)) *sp = kNullObjectAtom;
        break;
      }
      // --- objects -------------------------------------------------------------
      case 0x55: {
        uint32_t n = readU30(ip);
        Atom* first = sp - 2 * int64_t(n) + 1;
        Atom r = aotNewObject(link, int32_t(2 * n), first)->toAtom();
        sp = first;
        *sp = r;
        break;
      }
      case 0x56: {
        uint32_t n = readU30(ip);
        sp -= n;
        Atom r = aotNewArray(link, int32_t(n), sp + 1)->toAtom();
        *++sp = r;
        break;
      }
      case 0x40: {
        uint32_t i = readU30(ip);
        Atom f = aotNewFunction(env, i, a.scopes, a.withBase, a.scopeDepth, a.scopes)->toAtom();
        *++sp = f;
        break;
      }
      case 0x58: {
        uint32_t i = readU30(ip);
        *sp = aotNewClass(env, i, a.scopes, *sp, a.withBase, a.scopeDepth, a.scopes)->toAtom();
        break;
      }
      case 0x57: {
        // A method marked as needing one whose body declared no activation
        // type gets none: null, never a read through null.
        ScriptObject* act = aotNewActivation(env);
        *++sp = act ? act->toAtom() : kNullObjectAtom;
        break;
      }
      case 0x5A: {
        uint32_t i = readU30(ip);
        AotHandlerEntry entry;
        entry.nameIndex = int32_t(handlerNameIndex(a, i));
        *++sp = aotNewCatch(link, aotNewCatchTraits(env, &entry))->toAtom();
        break;
      }
      case 0x53: {
        uint32_t n = readU30(ip);
        sp -= n;
        *sp = applyTypeArguments(env, *sp, int32_t(n), sp + 1);
        break;
      }
      // --- calls ---------------------------------------------------------------
      case 0x41: {  // call: function, receiver, args
        uint32_t n = readU30(ip);
        Atom* recv = sp - n;
        Atom fn = recv[-1];
        Atom r = aotCallValue(link, fn, int32_t(n) + 1, recv);
        sp = recv - 1;
        *sp = r;
        break;
      }
      case 0x42: {  // construct: constructor, args
        uint32_t n = readU30(ip);
        Atom* ctor = sp - n;
        nullCheck(a, *ctor);
        Atom r = aotConstruct(link, *ctor, int32_t(n) + 1, ctor);
        sp = ctor;
        *sp = r;
        break;
      }
      case 0x44: {  // callstatic
        uint32_t i = readU30(ip), n = readU30(ip);
        Atom* recv = sp - n;
        nullCheck(a, *recv);
        MethodEnv* callee = env->abcEnv()->methodEnv(i);
        if (!callee) corrupt(a);
        Atom r = callee->invoke(int32_t(n), recv);
        sp = recv;
        *sp = r;
        break;
      }
      case 0x43: corrupt(a);
      case 0x46: case 0x4C: case 0x4F: case 0x4A: case 0x45: case 0x4E: {
        uint32_t idx = readU30(ip), n = readU30(ip);
        pool->multinameAt(idx, &name);
        Multiname mn = name;
        Atom* args = sp - n + 1;
        int32_t rt = runtimeCount(mn);
        Atom* recv = args - 1 - rt;
        if (rt) {
          completeRuntimeName(a, &mn, args - 1);
          args[-1] = *recv;
          recv = args - 1;
        }
        nullCheck(a, *recv);
        Atom r;
        if (op == 0x4A) {
          Atom ctor = aotGetPropertyLate(link, &mn, *recv);
          nullCheck(a, ctor);
          *recv = ctor;
          r = aotConstruct(link, ctor, int32_t(n) + 1, recv);
        } else if (op == 0x45 || op == 0x4E) {
          r = env->callSuper(*recv, mn, int32_t(n), recv);
        } else if (op == 0x4C) {
          r = aotCallPropLex(link, &mn, int32_t(n) + 1, recv);
        } else {
          r = aotCallPropertyLate(link, &mn, int32_t(n) + 1, recv);
        }
        // Drop the receiver, the name operands and the arguments.
        sp = args - 1 - rt - 1;
        if (op != 0x4F && op != 0x4E) *++sp = r;
        break;
      }
      case 0x49: {  // constructsuper
        uint32_t n = readU30(ip);
        Atom* recv = sp - n;
        nullCheck(a, *recv);
        Traits* declarer = a.m->declarer();
        if (!declarer || !atomIsObject(*recv)) corrupt(a);
        DispatchTable* vt = static_cast<ScriptObject*>(atomPointer(*recv))->vtable();
        while (vt && vt->traits() != declarer) vt = vt->base();
        if (!vt) a.top->throwTypeError(1034, {a.top->valueText(*recv), a.top->className(declarer)});
        if (DispatchTable* base = vt->base())
          if (MethodEnv* init = base->init()) init->invoke(int32_t(n), recv);
        sp = recv - 1;
        break;
      }
      // --- properties ----------------------------------------------------------
      case 0x66: case 0x59: case 0x6A: case 0x04: {
        pool->multinameAt(readU30(ip), &name);
        Multiname mn = name;
        int32_t rt = runtimeCount(mn);
        Atom* obj = sp - rt;
        Atom r;
        if (op == 0x66 && rt == 1 && mn.isRuntimeName() && atomIsInteger(*sp) && atomGetInt(*sp) >= 0 &&
            atomIsObject(*obj)) {
          r = env->getPropertyByIndex(*obj, double(atomGetInt(*sp)));
        } else {
          completeRuntimeName(a, &mn, sp);
          if (op == 0x6A) {
            r = env->deleteProperty(*obj, mn);
          } else if (op == 0x59) {
            r = env->getDescendants(*obj, mn);
          } else {
            nullCheck(a, *obj);
            r = op == 0x04 ? env->getSuper(*obj, mn) : aotGetPropertyLate(link, &mn, *obj);
          }
        }
        sp = obj;
        *sp = r;
        break;
      }
      case 0x61: case 0x68: case 0x05: {
        pool->multinameAt(readU30(ip), &name);
        Multiname mn = name;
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
          else aotSetPropertyLate(link, &mn, *obj, v);
        }
        sp = obj - 1;
        break;
      }
      case 0x5D: case 0x5E: case 0x60: {
        pool->multinameAt(readU30(ip), &name);
        Multiname mn = name;
        int32_t rt = runtimeCount(mn);
        completeRuntimeName(a, &mn, sp);
        sp -= rt;
        Atom found = env->findProperty(a.scopes, a.scopeDepth, mn, op != 0x5E, a.withBase);
        if (op == 0x60) found = aotGetPropertyLate(link, &mn, found);
        *++sp = found;
        break;
      }
      case 0x5F: {
        pool->multinameAt(readU30(ip), &name);
        ScriptObject* global = env->finddef(name);
        *++sp = global ? global->toAtom() : kNullObjectAtom;
        break;
      }
      case 0x06: case 0x07:
        // Default XML namespaces come with the XML classes.
        if (op == 0x06) readU30(ip);
        else --sp;
        a.top->throwError(builtin_classes::kError, 1001, {core->internStringLatin1(op == 0x06 ? "dxns" : "dxnslate")});
      default:
        // The verifier refuses every opcode without a handler; a body that
        // reaches one was not verified.
        a.top->throwVerifyError(1011, {core->internStringUTF8(a.m->getName().c_str()),
                                       core->intToString(op), core->intToString(a.pc)});
    }
  }
}

}  // namespace

void setFrameCheckHook(FrameCheckHook hook) {
  frameCheckHook.store(hook, std::memory_order_relaxed);
}

bool valueFitsStaticType(Atom v, Traits* type, bool isNull, bool notNull) {
  bool nullish = atomIsNull(v) || atomIsUndefined(v);
  if (isNull) return atomIsNull(v);
  if (notNull && nullish) return false;
  if (!type) return true;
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
      if (atomIsNull(v)) return true;
      return atomIsObject(v) && static_cast<ScriptObject*>(atomPointer(v))->traits()->subtypeOf(type);
  }
}

void setBackwardBranchHook(BackwardBranchHook hook) {
  backwardBranchHook.store(hook, std::memory_order_relaxed);
}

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
    if (named) u30();
    if (pc < from || pc >= to) continue;
    if (type != 0) {
      Traits* t = pool->typeForName(type, env->toplevel()->raiser(), true);
      if (t && !atomIsType(e->value(), t)) continue;
    }
    *target = tgt;
    return int32_t(i);
  }
  return -1;
}

Atom interpretMethod(MethodEnv* env, int32_t argc, Atom* argv) {
  MethodInfo* m = env->method();
  ScriptCore* core = env->core();
  Toplevel* top = env->toplevel();
  bool trace = core->isVerboseFor(kVerboseInterp, m);
  if (trace) {
    std::string s = "interp " + m->getName() + "\n";
    core->console().write(s);
  }
  core->checkStack(top);
  const MethodSignature* sig = m->getSignature(top->raiser());
  Activation a{};
  if (!readBodyLayout(m, &a.body) || a.body.frameSlots() > kMaxFrameSlots) top->throwVerifyError(1107);
  int64_t n = a.body.frameSlots();
  Atom inlineSlots[kInlineSlots];
  std::optional<ScannedTempScope> scanned;
  Atom* slots = inlineSlots;
  if (n > kInlineSlots) {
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
  a.scopes = slots + a.body.localCount;
  a.stackBase = a.scopes + a.body.maxScope;
  a.sp = a.stackBase - 1;
  a.trace = trace;
  // Frame checks (fuzzing): the static frames come from verifying again.
  std::optional<FrameRecorder> frames;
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
  for (int32_t i = 0; i < a.body.localCount; ++i) slots[i] = kUndefinedAtom;
  int32_t given = std::min(argc, params);
  for (int32_t i = 0; i <= given; ++i) slots[i] = argv[i];
  for (int32_t i = given + 1; i <= params; ++i) {
    int32_t opt = i - (params - sig->optionalCount) - 1;
    if (opt >= 0 && uint32_t(opt) < sig->optionalValues.length()) slots[i] = sig->optionalValues.get(uint32_t(opt));
  }
  if (params + 1 < a.body.localCount) {
    if (m->hasFlag(mflags::kNeedRest)) {
      int32_t extra = argc > params ? argc - params : 0;
      slots[params + 1] = aotCreateRestArray(env, argv + params + 1, extra)->toAtom();
    } else if (m->hasFlag(mflags::kNeedArguments)) {
      slots[params + 1] = aotCreateArguments(env, argv, argc)->toAtom();
    }
  }
  a.resetScopes();
  HandlerRecord probe;
  bool hasHandlers = readHandlers(m, a.body, &probe, 1) > 0;
  Atom result;
  if (!hasHandlers) {
    result = run(a);
  } else {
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
        assert(a.savedAtBranch || opcodeCanThrow(a.body.code[a.savedPc]));
        int32_t target = 0;
        int32_t h = findCatchHandler(env, a.body, a.savedPc, e, &target);
        tf.endTry();
        if (h < 0) core->throwException(e);
        a.resetScopes();
        a.sp = a.stackBase;
        *a.sp = e->value();
        a.pc = target;
      }
    }
  }
  if (trace) {
    std::string s = "exit " + m->getName() + "\n";
    core->console().write(s);
  }
  return result;
}

namespace {

Atom invokeWith(MethodEnv* env, int32_t argc, Atom* argv, bool initializer, bool coercing) {
  MethodInfo* m = env->method();
  Toplevel* top = env->toplevel();
  const MethodSignature* sig = m->getSignature(top->raiser());
  checkArgumentCount(env, sig, argc);
  if (coercing) {
    int32_t n = std::min(argc, sig->paramCount);
    for (int32_t i = 1; i <= n; ++i)
      if (Traits* t = sig->paramType(i)) argv[i] = top->coerce(argv[i], t);
  }
  if (initializer && atomIsObject(argv[0])) {
    auto* self = static_cast<ScriptObject*>(atomPointer(argv[0]));
    if (Traits* type = m->declarer())
      type->visitSlotDefaults(top->raiser(),
                              [&](Atom value, uint32_t slot, Traits*) { self->setSlotAtom(slot, value); });
  }
  return interpretMethod(env, argc, argv);
}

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

constexpr MethodImpl kInvokers[2][2] = {{plainInvoker, coercingInvoker},
                                        {initPlainInvoker, initCoercingInvoker}};

}  // namespace

MethodImpl interpreterInvoker(MethodInfo* m) {
  const MethodSignature* sig = m->getSignature();
  bool typed = false;
  for (int32_t i = 1; i <= sig->paramCount; ++i) typed |= sig->paramType(i) != nullptr;
  bool init = m->declarer() && m->isInitializerOf(m->declarer());
  return kInvokers[init][typed];
}

uint64_t interpreterTypedEntry(MethodEnv* env, int32_t argc, uint64_t* a) {
  MethodInfo* m = env->method();
  ScriptCore* core = env->core();
  Toplevel* top = env->toplevel();
  const MethodSignature* sig = m->getSignature(top->raiser());
  size_t count = size_t(argc) + 1;
  Atom inlineArgs[64];
  std::optional<ScannedTempScope> scanned;
  Atom* argv = inlineArgs;
  if (count > 64) {
    scanned.emplace(core->callStackCollector(), count * sizeof(Atom));
    argv = static_cast<Atom*>(scanned->data());
  }
  for (int32_t i = 0; i <= argc; ++i)
    argv[i] = i <= sig->paramCount ? resultAtom(core, a[i], sig->paramType(i)) : Atom(a[i]);
  Atom r = interpreterInvoker(m)(env, argc, argv);
  return argumentBits(top, r, sig->returnType);
}

}  // namespace tq::exec
