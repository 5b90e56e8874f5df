/*
 * Checks the bytecode of one method by running it over static types instead of values, and reports
 * what breaks the rules as a verify error. The work is done in two passes over the same frames:
 * the first follows branches and exception edges, merging the types that meet at each block start
 * until nothing changes, and the second walks the settled blocks in address order, feeds the
 * caller's code writer and records the scope lists of the functions and classes the method makes.
 * One working frame of locals, scopes and operand stack is shared by the rule for each opcode, the
 * merging code and the call and property helpers. Failures travel as an internal C++ exception up
 * to verifyOnce, which may repeat the run with tracing on and then raises the script error. The
 * entry points differ in whether a method environment exists, and a writer is told to abandon its
 * output when anything is thrown.
 */
#include "vm/exec/verifier/verifier.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "vm/core/domains/domain.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/traced_list.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/reader/instruction_text.h"
#include "vm/exec/reader/opcodes.h"

namespace tq::exec {

namespace {

namespace bt = builtin_types;

// Pool version 46.15: handler records have no name.
constexpr uint32_t kVersion46_15 = 0x2E000F;
// Above 47.15 the float opcodes are legal.
constexpr uint32_t kVersion47_15 = 0x2F000F;

bool isFloatOpcode(uint8_t op) {
  switch (op) {
    case 0x0A: case 0x0B: case 0x22: case 0x54: case 0x79: case 0x7A: case 0x7B:
      return true;
    default:
      return false;
  }
}

// The float4 opcodes and the internal ones have no handler in the
// interpreter: verified code must never reach them.
bool isRefusedAlways(uint8_t op) {
  switch (op) {
    case 0x0A: case 0x0B: case 0x54: case 0x7B:  // float4
    case 0x33: case 0x34:                        // lix8, lix16
      return true;
    default:
      return false;
  }
}

// The branches that carry a single signed 24-bit offset and nothing else. lookupswitch, 0x1B, sits
// just past the range because an extra count and a table follow its offset.
bool isBranch(uint8_t op) { return op >= 0x0C && op <= 0x1A; }

}  // namespace

// Decides where verifyBlock draws edges to exception handlers. The default is true, so an opcode
// missing from the list costs at most a needless edge. Listing one that can throw would leave the
// handler's frame without the local types that hold at that point.
bool opcodeCanThrow(uint8_t op) {
  switch (op) {
    case 0x01: case 0x02: case 0x08: case 0x09: case 0x10: case 0x11: case 0x12: case 0x19:
    case 0x1A: case 0x1B: case 0x1D: case 0x20: case 0x21: case 0x22: case 0x24: case 0x25:
    case 0x26: case 0x27: case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D:
    case 0x2E: case 0x2F: case 0x31: case 0x47: case 0x62: case 0x63: case 0x64: case 0x65:
    case 0x76: case 0x81: case 0x82: case 0x95: case 0x96: case 0xAC: case 0xD0: case 0xD1:
    case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7: case 0xEF: case 0xF0:
    case 0xF1: case 0xF2: case 0xF3:
      return false;
    default:
      return true;
  }
}

// Asked for each instruction before its operands are decoded. A negative operand count in the
// opcode table refuses the opcode at any version.
bool opcodeRefused(uint8_t op, uint32_t poolVersion) {
  if (opcodeInfo(op).operandCount < 0 || isRefusedAlways(op)) return true;
  // The version word has the major number in its upper 16 bits, 0x2F000F being 47.15, so an
  // integer compare orders versions. 47.15 itself still refuses the float opcodes.
  return poolVersion <= kVersion47_15 && isFloatOpcode(op);
}

// Decodes the six numbers at the head of the body and finds the code and the handler table behind
// them. The result points into the pool's bytes and copies nothing. False means no body, a number
// that does not decode, or a code length that runs past the block; run turns that into error 1001.
bool readBodyLayout(MethodInfo* m, BodyLayout* out) {
  ConstantPool* pool = m->pool();
  if (!pool || m->bodyOffset() == 0) return false;
  const uint8_t* p = pool->at(m->bodyOffset());
  const uint8_t* end = pool->abcEnd();
  uint32_t v[6];
  for (uint32_t& x : v) {
    size_t n = decodeU30(p, end, &x);
    if (!n) return false;
    p += n;
  }
  // The reader checked these against the block; the limits come later.
  auto clamp = [](uint32_t x) { return int32_t(std::min<uint32_t>(x, 0x7FFFFFFF)); };
  // v[0] is decoded only to step over it. A count above 0x7FFFFFFF is clamped instead of wrapping
  // to a negative one, and still exceeds the limit of 0x40000000 that run applies.
  out->maxStack = clamp(v[1]);
  out->localCount = clamp(v[2]);
  // The scope slots needed are the difference of two depths: 9 and 4 give 5. The subtraction is
  // done in 64 bits, and a negative difference, such as 3 minus 9, becomes -1, which run refuses.
  int64_t scope = int64_t(v[4]) - int64_t(v[3]);
  out->maxScope = int32_t(std::clamp<int64_t>(scope, -1, 0x7FFFFFFF));
  // The length is compared with the bytes that are left before any pointer is formed from it, so
  // code plus codeLength stays inside the block.
  if (uint64_t(end - p) < v[5]) return false;
  out->code = p;
  out->codeLength = int32_t(v[5]);
  out->exceptions = p + v[5];
  return true;
}

// Decodes the handler table into the caller's array. The result is the count stated in the table,
// not the number stored, so a call with capacity 0 tells how much room is needed; records past the
// capacity are decoded and dropped. Ranges and names are not checked here, that is the work of
// readHandlerTable.
int32_t readHandlers(MethodInfo* m, const BodyLayout& body, HandlerRecord* out, int32_t capacity) {
  ConstantPool* pool = m->pool();
  const uint8_t* p = body.exceptions;
  const uint8_t* end = pool->abcEnd();
  auto u30 = [&]() {
    uint32_t x = 0;
    size_t n = decodeU30(p, end, &x);
    p += n;
    return x;
  };
  int32_t count = int32_t(std::min<uint32_t>(u30(), 0x3FFFFFFF));
  // Records of version 46.15 have four numbers, the others five. Reading a fifth number from the
  // short form would shift each record after it.
  bool named = pool->versionWord() != kVersion46_15;
  for (int32_t i = 0; i < count; ++i) {
    HandlerRecord h;
    h.from = int32_t(u30());
    h.to = int32_t(u30());
    h.target = int32_t(u30());
    h.typeIndex = u30();
    h.nameIndex = named ? u30() : 0;
    if (i < capacity) out[i] = h;
  }
  return count;
}

namespace {

// Type ids are small numbers local to one verifier. 0 is "*", 1 is the type of null, and an id
// from 2 up stands for types_[id - 2].
constexpr uint32_t kAny = 0;
constexpr uint32_t kNullType = 1;
// The compatibility flag under which a read of a vector of a class types
// its element.
constexpr uint32_t kCompatTypedObjectVectorReads = 0x40000;

// What is known about one local, scope slot or stack slot. isWith is set only on a scope slot
// filled by pushwith, and is cleared when such a slot is copied to the stack.
struct Entry {
  uint32_t type = kAny;
  bool notNull = false;
  bool isWith = false;
  bool operator==(const Entry&) const = default;
};

// The state at one point of the code, or the merged state at a block start. The entries lie in one
// array: locals first, then room for maxScope scopes, then the stack. With 3 locals and maxScope 2
// the scopes are slots 3 and 4 and the stack starts at 5. Slots above the two depths hold
// leftovers and mean nothing.
struct TypeFrame {
  int32_t pc = 0;
  int32_t scopeDepth = 0;
  int32_t stackDepth = 0;
  // Scope depth of the lowest pushwith still open, or -1 when there is none.
  int32_t withBase = -1;
  // Set when a branch from the same or a higher offset reaches the block, which makes it a loop
  // header.
  bool backward = false;
  bool exceptionTarget = false;
  // True while the block waits in one of the two queues. It keeps a block from being queued twice,
  // and run skips a queue entry whose flag is already clear.
  bool pending = false;
  std::vector<Entry> entries;

  // Leaves pc and the flags alone, because they belong to the block and not to the state that
  // flows into it.
  void copyStateFrom(const TypeFrame& o) {
    scopeDepth = o.scopeDepth;
    stackDepth = o.stackDepth;
    withBase = o.withBase;
    entries = o.entries;
  }
};

// Carries an error number and its message arguments out of the walk. The texts are owned strings,
// since the verifier that made them is destroyed before verifyOnce reads them.
struct VerifyFailure {
  int32_t id;
  std::string args[3];
  int32_t argc;
  bool direct;  // raised without the traced re-run
};

// Trace text, capped: a hostile body must not print gigabytes.
class TraceOut {
 public:
  // A null printer turns tracing off: write and flush then return at once. Callers still test on()
  // first where building the text would be work.
  explicit TraceOut(TextPrinter* out) : out_(out) {}
  ~TraceOut() { flush(); }
  void write(std::string_view s) {
    if (!out_ || truncated_) return;
    // The limit counts what was printed and what is still in the buffer. The notice goes into the
    // buffer once, and later text is dropped whole.
    if (written_ + buf_.size() + s.size() > kMaxTraceBytes) {
      buf_ += "... trace truncated\n";
      truncated_ = true;
      return;
    }
    buf_ += s;
    // Text is handed to the printer in pieces of a little over 4096 bytes; the destructor prints
    // the rest.
    if (buf_.size() > 4096) flush();
  }
  void flush() {
    if (!out_ || buf_.empty()) return;
    out_->writeBytes(buf_.data(), buf_.size());
    written_ += buf_.size();
    buf_.clear();
  }
  bool on() const { return out_ != nullptr; }

 private:
  TextPrinter* out_;
  std::string buf_;
  size_t written_ = 0;
  bool truncated_ = false;
};

// Holds the whole state for verifying one method once. cur_ is the frame the rules change, and
// blocks_ keeps the merged frame at each block start. An object is made for one call of run, as
// the handler vectors, the blocks and the type ids are never reset.
class BytecodeVerifier {
 public:
  BytecodeVerifier(MethodInfo* m, MethodEnv* env, Toplevel* top, bool trace, bool secondTry)
      : m_(m),
        env_(env),
        top_(top),
        core_(top->core()),
        pool_(m->pool()),
        types_(Collector::collectorOf(m)),
        trace_(trace ? &core_->console() : nullptr),
        secondTry_(secondTry) {}

  // Throws VerifyFailure for a verify error; anything the toplevel raises
  // (type names) passes as a script exception.
  void run(CodeWriter* writer);

  std::string methodName() const { return m_->getName(); }

 private:
  // --- types ---------------------------------------------------------------------
  uint32_t idOf(Traits* t) {
    // A null type means "*", so a declared type that is absent can be passed straight through
    // here.
    if (!t) return kAny;
    auto it = ids_.find(uintptr_t(t));
    if (it != ids_.end()) return it->second;
    types_.push_back(t);
    // The size is taken after the push, so the first type gets id 2 and traitsOf finds it again at
    // index 0.
    uint32_t id = uint32_t(types_.size() + 1);
    ids_.emplace(uintptr_t(t), id);
    return id;
  }
  // Gives null for "*" and for the null type alike. A caller that must tell the two apart has to
  // look at the id.
  Traits* traitsOf(uint32_t id) const { return id >= 2 ? types_[id - 2] : nullptr; }
  // Yields kAny when the core has no type under that number, which is why commonBase tests the
  // result for Object.
  uint32_t builtin(uint8_t n) { return idOf(core_->builtinTraits()[n]); }
  uint8_t builtinNumber(uint32_t id) const {
    if (id == kNullType) return bt::kNull;
    Traits* t = traitsOf(id);
    return t ? t->builtinTypeNumber() : bt::kAny;
  }
  // The test for id 2 or more keeps "*" and the null type out, whichever number is asked for.
  bool isType(uint32_t id, uint8_t n) const { return id >= 2 && builtinNumber(id) == n; }
  // Object and void count here along with the numeric types and Boolean. commonBase uses this to
  // decide that null cannot be absorbed by the other type, and astype to replace the target type
  // by Object.
  bool isMachine(uint32_t id) const {
    switch (builtinNumber(id)) {
      case bt::kBoolean: case bt::kFloat: case bt::kInt: case bt::kNumber: case bt::kObject:
      case bt::kUint: case bt::kVoid:
        return id >= 2;
      default:
        return false;
    }
  }
  bool isNumeric(uint32_t id) const {
    if (id < 2) return false;
    uint8_t n = builtinNumber(id);
    return n == bt::kInt || n == bt::kUint || n == bt::kNumber || n == bt::kFloat;
  }
  // float and void are left out, so their entries depend on the flag the caller gives; entryText
  // hides the mark for both.
  bool notNullByType(uint32_t id) const {
    if (id < 2) return false;
    uint8_t n = builtinNumber(id);
    return n == bt::kBoolean || n == bt::kInt || n == bt::kUint || n == bt::kNumber;
  }
  // "*", Object or a class type of no builtin number: a numeric conversion.
  bool isLooseNumericOperand(uint32_t id) const {
    if (id == kAny) return true;
    // The null type has the number kNull and is not loose, so negating a null gives Number and not
    // Object.
    uint8_t n = builtinNumber(id);
    return n == bt::kObject || n == bt::kOther;
  }
  std::string typeName(uint32_t id) const {
    if (id == kAny) return "*";
    if (id == kNullType) return "null";
    return Traits::print(traitsOf(id));
  }
  uint32_t commonBase(uint32_t a, uint32_t b);

  // --- failures ------------------------------------------------------------------
  [[noreturn]] void fail(int32_t id, std::string a1 = {}, std::string a2 = {}, std::string a3 = {},
                         int32_t argc = -1, bool direct = false) {
    // Each failure ends in this throw, so a rule may change cur_ before its last check; the
    // half-changed frame is thrown away with the object.
    VerifyFailure f{id, {std::move(a1), std::move(a2), std::move(a3)}, argc, direct};
    // Without an explicit argc the arguments are counted up to the last text that is not empty. A
    // caller whose text might be empty gives the count itself, as run does with the method name
    // for 1001.
    if (f.argc < 0) f.argc = f.args[2].size() ? 3 : f.args[1].size() ? 2 : f.args[0].size() ? 1 : 0;
    trace_.flush();
    throw f;
  }
  [[noreturn]] void failDirect(int32_t id) { fail(id, {}, {}, {}, 0, true); }
  static std::string num(int64_t v) { return std::to_string(v); }

  // --- frames --------------------------------------------------------------------
  int32_t scopeBase() const { return body_.localCount; }
  int32_t stackBase() const { return body_.localCount + body_.maxScope; }
  Entry& at(int32_t i) { return cur_.entries[size_t(i)]; }
  // The frame index of the top of the stack. On an empty stack this is one below the stack base,
  // which is a scope slot or a local, so callers check the depth before they use top.
  int32_t sp() const { return stackBase() + cur_.stackDepth - 1; }
  // k counts down from the top, starting at 1. With the stack base at 5 and a depth of 2, top(1)
  // is slot 6 and top(2) is slot 5.
  Entry& top(int32_t k = 1) { return at(sp() - (k - 1)); }
  // Tests an instruction's effect before it happens and changes nothing. With maxStack 2 and a
  // depth of 2, dup asks for 1 and 2, which would end at 3 and fails with 1023; a missing operand
  // fails with 1024.
  void checkStack(int32_t pop, int32_t push) {
    if (cur_.stackDepth < pop) fail(1024);
    if (int64_t(cur_.stackDepth) - pop + push > body_.maxStack) fail(1023);
  }
  // Adds the not-null mark by itself for the types that cannot hold null. pushExact and setTop
  // take the flag as given, so their callers work it out.
  void push(uint32_t type, bool notNull) {
    cur_.stackDepth++;
    top() = Entry{type, notNull || notNullByType(type), false};
  }
  void pushExact(uint32_t type, bool notNull) {
    cur_.stackDepth++;
    top() = Entry{type, notNull, false};
  }
  // Only the depth moves. The entry stays in its slot until the next push overwrites it.
  void pop(int32_t n = 1) { cur_.stackDepth -= n; }
  void setTop(uint32_t type, bool notNull) { top() = Entry{type, notNull, false}; }
  // Models a conversion to a type. An operand known not to be null stays so under the new type,
  // and nothing here ever takes the mark away: a not-null String coerced to Object is a not-null
  // Object.
  void coerce(Entry& e, uint32_t type) {
    e.type = type;
    e.isWith = false;
    if (notNullByType(type)) e.notNull = true;
  }
  void checkLocal(uint32_t r) {
    if (r >= uint32_t(body_.localCount)) fail(1025, num(r));
  }

  // --- pool checks ---------------------------------------------------------------
  void checkIndex(uint32_t index, size_t count) {
    // Entry 0 of a constant table cannot be named by an operand, yet the count includes it. With a
    // count of 5 the indices 1 to 4 pass.
    if (index == 0 || index >= count) fail(1032, num(index), num(int64_t(count)));
  }
  void checkMultiname(uint32_t index, AbcName* out) {
    checkIndex(index, pool_->multinameCount());
    pool_->multinameAt(index, out);
  }
  int32_t runtimeCount(const AbcName& n) {
    // How many stack operands the name itself takes: 0, 1 or 2.
    return (n.isRuntimeName() ? 1 : 0) + (n.isRuntimeNamespace() ? 1 : 0);
  }
  // The run-time operands of a name, checked: exactly String for a
  // qualified runtime name, exactly Namespace for a runtime namespace.
  void checkRuntimeOperands(const AbcName& n, int32_t depthOfFirst) {
    // The name lies above the namespace. A call with 2 arguments and both parts at run time passes
    // 3: the name is top(3), the namespace top(4) and the receiver top(5).
    int32_t d = depthOfFirst;
    if (n.isRuntimeName()) {
      // A run-time name that is not qualified may have any type, which lets v[i] bring a numeric
      // index.
      if (n.isQualified() && !isType(top(d).type, bt::kString))
        fail(1058, typeName(top(d).type), "String");
      ++d;
    }
    if (n.isRuntimeNamespace() && !isType(top(d).type, bt::kNamespace))
      fail(1058, typeName(top(d).type), "Namespace");
  }
  uint32_t resolveTypeName(uint32_t index) {
    checkIndex(index, pool_->multinameCount());
    // The lookup can raise a script error of its own through the raiser. That one passes run
    // untouched, while a null result becomes verify error 1014.
    Traits* t = pool_->typeForName(index, top_->raiser(), true);
    if (!t) {
      AbcName n;
      pool_->multinameAt(index, &n);
      fail(1014, nameText(n));
    }
    return idOf(t);
  }

  // --- early binding -------------------------------------------------------------
  // The binding of a plain name on a static type (0 for "*", null, and
  // attribute or run-time names). Ambiguous names raise TypeError 1008
  // through the toplevel.
  Binding bindingOn(uint32_t typeId, const AbcName& n, TraitsBindings** tb = nullptr) {
    Traits* t = traitsOf(typeId);
    if (!t || n.isAttribute() || n.isRuntime() || !n.hasName()) return 0;
    // Declared types of slots and methods come with resolution.
    if (!t->isResolved()) t->resolveWithBases(top_->raiser());
    Binding b = top_->getBinding(t, n);
    // tb is written only when something binds the name, so callers read it under a binding kind
    // that says so.
    if (b && tb) *tb = t->fetchBindings(top_->raiser());
    return b;
  }
  static MethodInfo* methodAt(TraitsBindings* tb, uint32_t id) {
    return id < tb->methods.size() ? tb->methods[id] : nullptr;
  }
  // Arguments (the top argc entries) and the receiver below them coerced to
  // the callee's parameter types; a count the callee cannot take fails 1063.
  void coerceCallArguments(MethodInfo* callee, int32_t argc) {
    // Changes the types of entries already on the stack and pops nothing. Callers drop the
    // arguments afterwards.
    const MethodSignature* cs = callee->getSignature(top_->raiser());
    if (argc < cs->requiredCount() || (argc > cs->paramCount && !cs->acceptsExtra))
      fail(1063, callee->getName(), num(cs->requiredCount()), num(argc));
    // Parameter 1 is the deepest argument. With argc 3, parameter 1 is top(3) and parameter 3 is
    // top(1). Arguments beyond the declared parameters become "*".
    for (int32_t i = 1; i <= argc; ++i)
      coerce(top(argc - i + 1), i <= cs->paramCount ? idOf(cs->paramType(i)) : kAny);
    // Parameter 0 is the receiver, which lies just below the arguments.
    coerce(top(argc + 1), idOf(cs->paramType(0)));
  }
  // The instance type of a static class type ("*" for anything else).
  uint32_t instanceTypeOf(uint32_t classTypeId) {
    Traits* t = traitsOf(classTypeId);
    return t && t->kind() == TraitsKind::Class ? idOf(t->instanceTraits()) : kAny;
  }
  bool fromBuiltinBlock(uint32_t typeId) const {
    Traits* t = traitsOf(typeId);
    return t && t->pool() == core_->builtinPool();
  }
  Entry resolveFindProperty(uint8_t op, const AbcName& n);
  uint32_t definingScriptType(const AbcName& n);
  uint32_t propertyReadType(uint32_t objectType, const AbcName& n, bool* notNull, uint32_t indexType = 0);
  uint32_t vectorElementType(uint32_t objectType, const AbcName& n, uint32_t indexType, bool read);
  void callProperty(uint8_t op, const AbcName& n, int32_t argc, int32_t pops);

  // --- the walk ------------------------------------------------------------------
  void readHandlerTable();
  void initEntryState();
  int32_t verifyBlock(int32_t start);
  void checkBranchTarget(int32_t from, int64_t target, bool exceptionEdge);
  bool mergeInto(TypeFrame& block);
  int32_t loadBlock(TypeFrame& block);
  void applyRule(int32_t pc, uint8_t op, uint32_t imm30, uint32_t imm30b, int32_t imm24,
                 uint8_t imm8, int32_t* next, bool* ends);
  void queue(TypeFrame& f, bool head);
  TypeFrame* blockAt(int32_t pc) {
    auto it = blocks_.find(pc);
    return it == blocks_.end() ? nullptr : it->second.get();
  }

  // --- trace ---------------------------------------------------------------------
  std::string entryText(const Entry& e) const {
    std::string s = typeName(e.type);
    // A "~" follows a type that could hold null when the entry is known not to. Types that imply
    // it, and null, float and void, are printed plain.
    if (e.notNull && !notNullByType(e.type) && e.type != kNullType && !isType(e.type, bt::kFloat) &&
        !isType(e.type, bt::kVoid))
      s += '~';
    return s;
  }
  void traceFrame(const TypeFrame& f, const std::string& label);
  // "  <label> = [types]": the captured scopes, and with `live` the frame's
  // scope slots after them (the scope a new class or closure captures).
  // --- declaring scope lists -------------------------------------------------
  const ScopeShape* declaringScope();
  // The list of a scope made here: the outer list, the live scope slots,
  // then `extra` (when given) as a normal entry, with `reserved` beyond
  // the size; declared for `declared`.
  ScopeShape* liveScopeList(const ScopeShape* outer, Traits* declared, Traits* extra, Traits* reserved,
                            bool live = true);
  void recordClassScopes(uint32_t classIndex);
  void recordFunctionScope(uint32_t methodIndex);
  void recordActivationScope();

  void traceScopeLine(const char* label, bool live) {
    std::string s = std::string("  ") + label + " = ";
    int32_t outer = outer_ ? outer_->size() : 0;
    // Captured scopes come first, then the live scope slots, so the position in the printed list
    // is the level in the whole scope chain.
    int32_t n = outer + (live ? cur_.scopeDepth : 0);
    if (n == 0) {
      s += "null\n";
    } else {
      s += "[";
      for (int32_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        if (i < outer) {
          Traits* t = outer_->levelTraits(i);
          s += t ? Traits::print(t) : "*!";
        } else {
          s += entryText(at(scopeBase() + i - outer));
        }
      }
      s += "]\n";
    }
    trace_.write(s);
  }
  void traceDashes() { trace_.write("------------------------------------\n"); }

  MethodInfo* m_;
  MethodEnv* env_;
  Toplevel* top_;
  ScriptCore* core_;
  ConstantPool* pool_;
  TracedList<Traits> types_;
  std::unordered_map<uintptr_t, uint32_t> ids_;  // keys compared only, never followed
  TraceOut trace_;
  bool secondTry_;
  // Set in the second pass. checkBranchTarget then does nothing, because the block frames are
  // final, and the rules that make functions and classes record their scope lists.
  bool emitPass_ = false;
  bool handlersReachable_ = false;
  CodeWriter* writer_ = nullptr;

  BodyLayout body_;
  // The captured scopes around the method, outermost at level 0. Null means there are none.
  const ScopeShape* outer_ = nullptr;
  // This vector and the next two run in step, in table order; the operand of newcatch is an index
  // into them.
  std::vector<HandlerRecord> handlers_;
  std::vector<uint32_t> handlerTypes_;       // exception type ids
  std::vector<uint32_t> handlerScopeTypes_;  // catch scope type ids
  // The smallest range that contains all the handler ranges, a quick first test before the table
  // is searched for each instruction.
  int32_t coveredFrom_ = -1, coveredTo_ = -1;

  TypeFrame cur_;
  // Sorted by offset. checkBranchTarget needs the order to find the block below a new one, and the
  // second pass to walk the code from front to back.
  std::map<int32_t, std::unique_ptr<TypeFrame>> blocks_;
  std::set<int32_t> worklist_;     // ascending block starts
  std::deque<int32_t> requeued_;   // re-queued blocks, taken first
  // Total number of entries in all the saved frames. Each new block copies a whole frame, so many
  // blocks with a large frame would otherwise take memory without bound.
  int64_t savedEntries_ = 0;
};

// The type an entry gets where two paths meet. null with String stays String, null with int
// becomes Object, two classes give their closest shared ancestor, and "*" with anything is "*".
uint32_t BytecodeVerifier::commonBase(uint32_t a, uint32_t b) {
  if (a == b) return a;
  if (a == kAny || b == kAny) return kAny;
  if (a == kNullType && !isMachine(b)) return b;
  if (b == kNullType && !isMachine(a)) return a;
  if (a == kNullType || b == kNullType) return builtin(bt::kObject) ? builtin(bt::kObject) : kAny;
  Traits* ta = traitsOf(a);
  // Goes up from b and looks for each step in the chain of a, so the first hit is the closest
  // shared ancestor. A type counts as its own ancestor.
  for (Traits* tb = traitsOf(b); tb; tb = tb->base())
    for (Traits* x = ta; x; x = x->base())
      if (x == tb) return idOf(tb);
  return kAny;
}

// The script that defines a plain name in the pool's domain: its global
// type, or Object when none (or more than one) does.
uint32_t BytecodeVerifier::definingScriptType(const AbcName& n) {
  MethodInfo* script = lookupScriptInPoolByMultiname(pool_->definitions(), n);
  if (!script || script == ambiguousScript()) return builtin(bt::kObject);
  if (!script->declarer()) fail(1107);
  return idOf(script->declarer());
}

// Where findpropstrict, findproperty and getlex find a name, statically:
// the innermost local scope slot whose type binds it, then the captured
// scopes, then the defining script. A with scope that does not bind the
// name, or a run-time name, leaves it to run time (Object).
Entry BytecodeVerifier::resolveFindProperty(uint8_t /*op*/, const AbcName& n) {
  Entry late{builtin(bt::kObject), true, false};
  if (n.isAttribute() || n.isRuntime() || !n.hasName()) return late;
  bool hasOuter = outer_ && outer_->size() > 0;
  // The bottom of the whole chain is left out of the search. That is level 0 of outer_, or local
  // slot 0 when there is no outer list. A name bound by nothing above it goes to the defining
  // script.
  for (int32_t i = cur_.scopeDepth - 1; i >= (hasOuter ? 0 : 1); --i) {
    const Entry& s = at(scopeBase() + i);
    if (bindingOn(s.type, n)) return Entry{s.type, s.notNull, false};
    if (s.isWith) return late;
  }
  if (hasOuter) {
    for (int32_t k = outer_->size() - 1; k >= 1; --k) {
      uint32_t t = idOf(outer_->levelTraits(k));
      if (bindingOn(t, n)) return Entry{t, true, false};
      if (outer_->isWithLevel(k)) return late;
    }
  }
  return Entry{definingScriptType(n), true, false};
}

// A typed vector's element, read or written as v[i] through a public
// run-time name with a numeric index: int, uint, Number or float for those
// vectors; for a read of a vector of a class (Vector$object's subtypes),
// its element type when the code's compatibility flags ask for typed
// object-vector reads. "*" otherwise.
uint32_t BytecodeVerifier::vectorElementType(uint32_t objectType, const AbcName& n, uint32_t indexType, bool read) {
  if (!n.isRuntimeName() || n.isRuntimeNamespace() || n.isAttribute() || !isNumeric(indexType)) return kAny;
  // A name with a namespace set counts as public if the set has a public member; a name with one
  // namespace must have a public one.
  NamespaceSet* set = n.set();
  Namespace* ns = n.ns();
  if (!(set ? set->containsPublic() : ns && ns->isPublic())) return kAny;
  switch (builtinNumber(objectType)) {
    case bt::kVectorInt: return builtin(bt::kInt);
    case bt::kVectorUint: return builtin(bt::kUint);
    case bt::kVectorDouble: return builtin(bt::kNumber);
    case bt::kVectorFloat: return builtin(bt::kFloat);
    default: break;
  }
  Traits* t = traitsOf(objectType);
  Traits* objects = core_->builtinTraits()[bt::kVectorObject];
  // A write to a vector of a class ends here with "*", so setproperty leaves the stored value's
  // type as it is.
  if (!read || !t || !objects || !t->typeParameter() || !t->subtypeOf(objects)) return kAny;
  // The compatibility set is the second word of the block's code context.
  void* context = env_ && env_->abcEnv() ? env_->abcEnv()->codeContext() : nullptr;
  // When the method is verified ahead there is no environment, and the flags come from the builtin
  // set.
  const void* compat = context ? static_cast<void* const*>(context)[1] : core_->builtinCompatibilitySet();
  if (!(core_->compatibilityBitsOf(compat) & kCompatTypedObjectVectorReads)) return kAny;
  return idOf(t->typeParameter());
}

// The outer scopes' static types: the declaring type's list for a method
// bound to a type, the function's own otherwise. Without one the
// environment's scope chain stands in (its shape is stored as the list);
// without an environment either the scope is unknown: 1039 for a method
// bound to nothing, 1101 for one of a type whose list is not known yet
// (its initializer excepted: it starts with an empty outer scope).
const ScopeShape* BytecodeVerifier::declaringScope() {
  Traits* declarer = m_->declarer();
  ScopeShape* list = declarer ? declarer->declaringScope() : m_->declaringScope();
  if (list) return list;
  // Storing the shape lets a later run without an environment find the same list.
  if (ScopeShape* fromEnv = env_ && env_->scope() ? env_->scope()->shape() : nullptr) {
    if (declarer) declarer->setDeclaringScope(fromEnv);
    else m_->setDeclaringScope(fromEnv);
    return fromEnv;
  }
  // With an environment that has no scope the outer list is empty, which a null result stands for.
  if (env_) return nullptr;
  if (!declarer) fail(1039, {}, {}, {}, 0, true);
  if (!m_->isInitializerOf(declarer)) fail(1101, methodName(), {}, {}, 1, true);
  return nullptr;
}

ScopeShape* BytecodeVerifier::liveScopeList(const ScopeShape* outer, Traits* declared, Traits* extra, Traits* reserved,
                                    bool live) {
  int32_t depth = live ? cur_.scopeDepth : 0;
  // With 2 live scopes and an extra type n is 3 and the extra one lands at index 2. Both arrays
  // have one more element than that, so neither is empty when n is 0.
  int32_t n = depth + (extra ? 1 : 0);
  // Scanned memory, not a vector's block: extending the shape allocates.
  ScannedTempScope typesMemory(Collector::collectorOf(m_), (size_t(n) + 1) * sizeof(Traits*));
  auto* types = static_cast<Traits**>(typesMemory.data());
  for (int32_t k = 0; k <= n; ++k) types[k] = nullptr;
  std::unique_ptr<bool[]> with(new bool[size_t(n) + 1]());
  for (int32_t k = 0; k < depth; ++k) {
    const Entry& e = at(scopeBase() + k);
    // A scope typed "*" becomes a null level, which idOf turns back into "*" when an inner method
    // searches it.
    types[size_t(k)] = traitsOf(e.type);
    with[size_t(k)] = e.isWith;
  }
  if (extra) types[size_t(depth)] = extra;
  return ScopeShape::extend(Collector::collectorOf(m_), outer, declared, types, with.get(), n, reserved);
}

// newclass, pass 2: the class scope list (the live scopes, the class type
// reserved) and the instance list (those and the class, the instance type
// reserved). A class that has lists must have been made from equal ones.
void BytecodeVerifier::recordClassScopes(uint32_t classIndex) {
  Traits* cls = pool_->classTraits[classIndex];
  Traits* inst = pool_->instanceTraits[classIndex];
  if (!cls || !inst) return;
  ScopeShape* classList = liveScopeList(outer_, cls, nullptr, cls);
  // With 1 captured and 2 live scopes the class list has size 3 and reserves level 3 for the
  // class. The instance list has size 4, with the class at level 3 and level 4 reserved for the
  // instance type. The pushscope rule checks the methods of the class against the reserved level.
  ScopeShape* instanceList = liveScopeList(outer_, inst, cls, inst);
  cls->resolveWithBases(top_->raiser());
  inst->resolveWithBases(top_->raiser());
  // Lists can be there already when the method is walked once more, for instance in the traced
  // re-run after a failure later in the second pass. Equal lists are kept, different ones fail.
  if (ScopeShape* had = cls->declaringScope()) {
    ScopeShape* hadInstance = inst->declaringScope();
    if (!had->equals(classList) || !hadInstance || !hadInstance->equals(instanceList)) failDirect(1107);
    return;
  }
  cls->setDeclaringScope(classList);
  inst->setDeclaringScope(instanceList);
}

// newfunction, pass 2: the function's list is the live scopes, declared
// for Function. A function made before from another list fails, unless
// its own body makes it again while its list is a function's.
void BytecodeVerifier::recordFunctionScope(uint32_t methodIndex) {
  MethodInfo* fn = pool_->methods[methodIndex];
  Traits* function = core_->builtinTraits()[bt::kFunction];
  ScopeShape* list = liveScopeList(outer_, function, nullptr, nullptr);
  if (fn->declarer()) failDirect(1107);  // a method of a type is no function
  ScopeShape* had = fn->declaringScope();
  if (!had) {
    fn->setDeclaringScope(list);
    return;
  }
  if (had->equals(list)) return;
  // A body that makes its own method again sees its own captured list plus its live scopes, which
  // differs from the list it was first made with. The first list is kept.
  if (int64_t(methodIndex) != int64_t(m_->id())) failDirect(1107);
  if (had->traits() != function) {
    core_->console().write("ERROR in ScopeChain::create, mismatched traits " + Traits::print(function) + " " +
                           (had->traits() ? Traits::print(had->traits()) : std::string("null")) + "\n");
    failDirect(1107);
  }
}

// newactivation, pass 2: the activation type's list is the method's,
// declared for the activation type.
void BytecodeVerifier::recordActivationScope() {
  Traits* act = m_->activationTraits();
  // The first list stays; unlike classes and functions, a later one is not compared with it.
  if (!act || act->declaringScope()) return;
  act->setDeclaringScope(liveScopeList(outer_, act, nullptr, nullptr, false));
}

// The type of a property read on a static type: a slot's declared type or
// a getter's return type; a typed vector's element; "*" when nothing binds
// the name.
uint32_t BytecodeVerifier::propertyReadType(uint32_t objectType, const AbcName& n, bool* notNull, uint32_t indexType) {
  *notNull = false;
  // Reads and may change the stack: for a getter the object must be on top, as coerceCallArguments
  // converts it to the getter's receiver type.
  TraitsBindings* tb = nullptr;
  Binding b = bindingOn(objectType, n, &tb);
  switch (bindingKind(b)) {
    case BindingKind::Var:
    case BindingKind::Const: {
      uint32_t t = idOf(tb->bindingValueType(b));
      // The builtin block's own classes that are never replaced.
      if (fromBuiltinBlock(objectType)) {
        std::string name = utf8Text(n.name());
        *notNull = name == "Math" || name == "Number" || name == "float";
      }
      *notNull = *notNull || notNullByType(t);
      return t;
    }
    case BindingKind::Get:
    case BindingKind::GetSet:
      if (MethodInfo* getter = methodAt(tb, bindingIndex(b))) {
        // With no arguments the receiver is top(1). That holds because bindingOn binds only names
        // without run-time parts, so nothing lies above the object.
        coerceCallArguments(getter, 0);
        uint32_t t = idOf(getter->getSignature(top_->raiser())->returnType);
        *notNull = notNullByType(t);
        return t;
      }
      return kAny;
    default: {
      // Methods and properties with only a setter end up here too. Their names have no run-time
      // part, so vectorElementType answers "*" for them.
      uint32_t t = vectorElementType(objectType, n, indexType, true);
      *notNull = notNullByType(t);
      return t;
    }
  }
}

// callproperty, callproplex, callpropvoid: a method of the receiver's type
// called with a count it takes gives its return type; a class in a slot
// called with one argument is a conversion; anything else is a late call.
void BytecodeVerifier::callProperty(uint8_t op, const AbcName& n, int32_t argc, int32_t pops) {
  // Finishes the whole stack effect of the call on each path: it drops the pops entries and pushes
  // a result unless the call is the void form. The depth has been checked by the caller.
  bool isVoid = op == 0x4F;
  // What remains after the arguments and the receiver are the run-time parts of the name. One or
  // more of them means the name is unknown here and the call is late.
  int32_t runtime = pops - argc - 1;
  if (runtime == 0) {
    uint32_t receiver = top(argc + 1).type;
    TraitsBindings* tb = nullptr;
    Binding b = bindingOn(receiver, n, &tb);
    if (bindingKind(b) == BindingKind::Method) {
      MethodInfo* callee = methodAt(tb, bindingIndex(b));
      Traits** sides = core_->builtinClassSideTraits();
      Traits* rt = traitsOf(receiver);
      // Math's and String's fixed-arity forms: "_" + the name.
      bool math = rt && rt == sides[ScriptCore::kMathClassSide];
      bool string = isType(receiver, bt::kString);
      if (callee && (math || string)) {
        // A call named min on Math with 2 numeric arguments looks for a method _min and takes it
        // only if that has exactly 2 parameters. For String the arguments may be fewer than the
        // parameters, but each must already have exactly the parameter's type.
        bool allNumeric = true;
        for (int32_t i = 1; i <= argc; ++i) allNumeric = allNumeric && isNumeric(top(i).type);
        if (!math || allNumeric) {
          Binding fb = tb->findByName(core_->internStringUTF8(("_" + utf8Text(n.name())).c_str()));
          MethodInfo* fast = bindingKind(fb) == BindingKind::Method ? methodAt(tb, bindingIndex(fb)) : nullptr;
          if (fast) {
            const MethodSignature* fs = fast->getSignature(top_->raiser());
            bool fits = math ? fs->paramCount == argc : argc <= fs->paramCount;
            for (int32_t i = 1; string && fits && i <= argc; ++i)
              fits = top(argc - i + 1).type == idOf(fs->paramType(i));
            // The fixed form replaces the callee before the count is checked, so both the
            // conversions and the result type come from it.
            if (fits) callee = fast;
          }
        }
      }
      if (callee) {
        const MethodSignature* cs = callee->getSignature(top_->raiser());
        // A count the method does not take is no verify error here: control drops through to the
        // late call at the end. The same test inside coerceCallArguments therefore cannot fail.
        if (argc >= cs->requiredCount() && (argc <= cs->paramCount || cs->acceptsExtra)) {
          coerceCallArguments(callee, argc);
          uint32_t result = idOf(cs->returnType);
          pop(argc);
          // The void form drops the receiver as well. Otherwise the receiver's slot becomes the
          // result, so a call with 2 arguments turns 3 entries into 1.
          if (isVoid) pop();
          else setTop(result, notNullByType(result));
          return;
        }
      }
    } else if ((bindingKind(b) == BindingKind::Var || bindingKind(b) == BindingKind::Const) && argc == 1) {
      Traits* ct = tb->bindingValueType(b);
      Traits** sides = core_->builtinClassSideTraits();
      // Copied before the pop below. The class object lies under this one argument, so two entries
      // go and at most one comes back.
      Entry converted = top();
      bool bound = true;
      // Each known class gives its own instance type, not null. Any other class qualifies only if
      // it derives directly from Class and has no creator of its own; there the result may be null
      // whenever the argument may be.
      if (!ct) bound = false;
      else if (ct == sides[ScriptCore::kIntClassSide]) converted = Entry{builtin(bt::kInt), true, false};
      else if (ct == sides[ScriptCore::kUintClassSide]) converted = Entry{builtin(bt::kUint), true, false};
      else if (ct == sides[ScriptCore::kNumberClassSide]) converted = Entry{builtin(bt::kNumber), true, false};
      else if (ct == sides[ScriptCore::kFloatClassSide]) converted = Entry{builtin(bt::kFloat), true, false};
      else if (ct == sides[ScriptCore::kBooleanClassSide]) converted = Entry{builtin(bt::kBoolean), true, false};
      else if (ct == sides[ScriptCore::kStringClassSide]) converted = Entry{builtin(bt::kString), true, false};
      else if (ct->kind() == TraitsKind::Class && ct->base() == core_->builtinTraits()[bt::kClass] &&
               !ct->classCreator() && ct->instanceTraits())
        converted = Entry{idOf(ct->instanceTraits()), top().notNull, false};
      else bound = false;
      if (bound) {
        pop(2);
        if (!isVoid) {
          cur_.stackDepth++;
          top() = converted;
        }
        return;
      }
    }
  }
  // The late call removes the arguments, the run-time name parts and the receiver together, and
  // knows nothing of the type it returns.
  pop(pops);
  if (!isVoid) pushExact(kAny, op == 0x4A);
}

// Prints locals in brackets, scopes in braces and the stack in parentheses, followed by B for a
// loop header and E for a handler target.
void BytecodeVerifier::traceFrame(const TypeFrame& f, const std::string& label) {
  if (!trace_.on()) return;
  char head[64];
  std::snprintf(head, sizeof head, "%-23s[", label.c_str());
  std::string s = head;
  for (int32_t i = 0; i < body_.localCount; ++i) {
    if (i) s += ' ';
    s += entryText(f.entries[size_t(i)]);
  }
  s += "] {";
  for (int32_t i = 0; i < f.scopeDepth; ++i) {
    if (i) s += ' ';
    s += entryText(f.entries[size_t(scopeBase() + i)]);
  }
  s += "} (";
  int32_t first = 0;
  // Only the top 20 stack entries are printed. At a depth of 25 the list starts with the frame
  // index of the sixth entry.
  if (f.stackDepth > 20) {
    first = f.stackDepth - 20;
    s += "..." + num(stackBase() + first) + ": ";
  }
  for (int32_t i = first; i < f.stackDepth; ++i) {
    if (i > first) s += ' ';
    s += entryText(f.entries[size_t(stackBase() + i)]);
  }
  s += ")";
  if (f.backward) s += " B";
  if (f.exceptionTarget) s += " E";
  s += '\n';
  trace_.write(s);
}

// Runs once, in the first pass, and fails on anything malformed. It also resolves the exception
// types and makes the catch scope types, so that newcatch pushes the same type in both passes.
void BytecodeVerifier::readHandlerTable() {
  const uint8_t* p = body_.exceptions;
  const uint8_t* end = pool_->abcEnd();
  auto u30 = [&]() {
    uint32_t x = 0;
    size_t n = decodeU30(p, end, &x);
    if (!n) failDirect(1107);
    p += n;
    // Values are held to 30 bits, which keeps the casts to int32_t below from turning negative.
    if (x >= 0x40000000u) failDirect(1107);
    return x;
  };
  uint32_t count = u30();
  if (count == 0) return;
  bool named = pool_->versionWord() != kVersion46_15;
  for (uint32_t i = 0; i < count; ++i) {
    HandlerRecord h;
    h.from = int32_t(u30());
    h.to = int32_t(u30());
    h.target = int32_t(u30());
    h.typeIndex = u30();
    h.nameIndex = named ? u30() : 0;
    // Type index 0 stands for a handler that catches anything, and its exception is typed "*".
    uint32_t type = h.typeIndex ? resolveTypeName(h.typeIndex) : kAny;
    AbcName name;
    if (h.nameIndex) {
      // The catch variable becomes a member of a scope type, so its name must be fixed and have
      // one namespace; a set, an attribute or a run-time part is refused.
      checkMultiname(h.nameIndex, &name);
      if (!name.hasName() || name.isRuntime() || name.isAttribute() || name.hasNamespaceSet())
        failDirect(1107);
    }
    // Written before the range check, so a record that fails is still seen in the trace.
    if (trace_.on()) {
      trace_.write("            exception[" + num(i) + "] from=" + num(h.from) + " to=" + num(h.to) +
                   " target=" + num(h.target) + " type=" + typeName(type) +
                   " name=" + (h.nameIndex ? nameText(name) : std::string("(none)")) + "\n");
    }
    // A range may be empty, but the handler must start at or after its end and inside the code.
    // From 2 to 10 a target of 10 passes and a target of 8 fails with 1054.
    if (h.to < h.from || h.target < h.to || h.target >= body_.codeLength) fail(1054);
    // -1 means no record has been seen yet, so the first one sets the lower end.
    coveredFrom_ = coveredFrom_ < 0 ? h.from : std::min(coveredFrom_, h.from);
    coveredTo_ = std::max(coveredTo_, h.to);
    uint32_t scopeType =
        h.nameIndex ? idOf(Traits::makeCatchScopeType(top_->raiser(), pool_, h.typeIndex,
                                                      name.firstNamespace(), name.name()))
                    : builtin(bt::kObject);
    handlers_.push_back(h);
    handlerTypes_.push_back(type);
    handlerScopeTypes_.push_back(scopeType);
  }
}

// Builds the frame the method starts with: receiver, parameters, then the optional rest or
// arguments array. Both passes begin here.
void BytecodeVerifier::initEntryState() {
  const MethodSignature* sig = m_->getSignature(top_->raiser());
  // The receiver takes local 0, so 2 parameters need at least 3 locals.
  if (sig->paramCount >= body_.localCount) failDirect(1107);
  cur_ = TypeFrame();
  cur_.entries.assign(size_t(body_.frameSlots()), Entry());
  for (int32_t i = 0; i <= sig->paramCount; ++i)
    at(i) = Entry{idOf(sig->paramType(i)), i == 0, false};
  int32_t firstFree = sig->paramCount + 1;
  if (m_->hasFlag(mflags::kNeedRest) || m_->hasFlag(mflags::kNeedArguments)) {
    // With 2 parameters the array goes to local 3. A body that declares no room for it fails with
    // 1025.
    checkLocal(uint32_t(firstFree));
    at(firstFree) = Entry{builtin(bt::kArray), true, false};
    ++firstFree;
  }
  for (int32_t i = firstFree; i < body_.localCount; ++i) at(i) = Entry();
}

// A block put at the head is taken before the sorted worklist; the newest one comes first.
void BytecodeVerifier::queue(TypeFrame& f, bool head) {
  f.pending = true;
  if (head) requeued_.push_back(f.pc);
  else worklist_.insert(f.pc);
}

// Carries the current frame along one edge. It makes the target a block, or merges into the block
// there, and queues it when what is known about it has changed. cur_ must already hold the state
// after the branch has popped its operands.
void BytecodeVerifier::checkBranchTarget(int32_t from, int64_t target, bool exceptionEdge) {
  if (emitPass_) return;
  if (target < 0 || target >= body_.codeLength) fail(1021);
  int32_t t = int32_t(target);
  TypeFrame* block = blockAt(t);
  // Going back, the target must be a known block or a label. Code that was walked over without a
  // block start has no frame to compare with.
  if (t <= from && !block && body_.code[t] != 0x09) fail(1021);
  bool changed;
  if (block) {
    changed = mergeInto(*block);
  } else {
    // A new block may cut into one that was walked before it was known. Say 12 is such a block and
    // ran on to 30, and now a branch from 5 reaches 20: block 12 is walked again, stops at 20 and
    // merges its state there. Requiring from to lie below the block leaves out the one being
    // walked now, which stops at the new start itself if it gets there.
    if (t > from && !blocks_.empty()) {
      auto it = blocks_.lower_bound(t);
      if (it != blocks_.begin()) {
        // lower_bound gives the first block at or after t, so the one before it is the nearest
        // below.
        --it;
        TypeFrame& below = *it->second;
        if (from < below.pc && below.pc < t && !below.pending) {
          if (trace_.on()) {
            traceDashes();
            trace_.write("RE-QUEUE B" + num(below.pc) + ":\n");
          }
          queue(below, true);
        }
      }
    }
    // Counted before the copy is made, so the limit is enforced before the memory is used.
    savedEntries_ += int64_t(cur_.entries.size());
    if (savedEntries_ > kMaxSavedEntries) failDirect(1107);
    auto f = std::make_unique<TypeFrame>();
    f->pc = t;
    f->copyStateFrom(cur_);
    block = f.get();
    blocks_.emplace(t, std::move(f));
    if (trace_.on()) {
      traceDashes();
      traceFrame(*block, "MERGE FIRST B" + num(t) + ":");
      traceDashes();
    }
    changed = true;
  }
  bool oldB = block->backward, oldE = block->exceptionTarget;
  // Falling into a block is passed in with from = pc - 1, so it does not count as a backward edge.
  block->backward |= (t <= from);
  block->exceptionTarget |= exceptionEdge;
  // A new flag alone is reason to visit the block again: verifyBlock gives a loop header exception
  // edges that it would not get otherwise.
  if (!changed && oldB == block->backward && oldE == block->exceptionTarget) return;
  // A block that waits already will see the merged frame when it is loaded.
  if (block->pending) return;
  queue(*block, false);
}

// Widens the block's frame so that it covers the current one too; cur_ is not changed. The result
// says whether anything was widened. A state the block already covers gives false, and that lets
// the queues run empty.
bool BytecodeVerifier::mergeInto(TypeFrame& block) {
  if (trace_.on()) {
    traceDashes();
    traceFrame(cur_, "MERGE CURRENT " + num(cur_.pc) + ":");
    traceFrame(block, "MERGE TARGET B" + num(block.pc) + ":");
  }
  // Both depths must agree, because merging works slot by slot and the code that follows counts
  // from the top.
  if (cur_.stackDepth != block.stackDepth) fail(1030, num(cur_.stackDepth), num(block.stackDepth));
  if (cur_.scopeDepth != block.scopeDepth) fail(1031, num(cur_.scopeDepth), num(block.scopeDepth));
  bool changed = false;
  int32_t n = stackBase() + cur_.stackDepth;
  for (int32_t i = 0; i < n; ++i) {
    // Skips the unused scope slots. With 3 locals, maxScope 2 and one live scope, slot 4 is a
    // leftover and must not affect the result.
    if (i >= scopeBase() + cur_.scopeDepth && i < stackBase()) continue;
    Entry& b = block.entries[size_t(i)];
    const Entry& c = cur_.entries[size_t(i)];
    // The flag decides how names are looked up, so a slot cannot be a with scope on one path and a
    // plain scope on the other.
    if (b.isWith != c.isWith) fail(1068, typeName(b.type), typeName(c.type));
    uint32_t t = commonBase(b.type, c.type);
    bool nn = b.notNull && c.notNull;
    // Not null survives only if it holds on both paths.
    if (t != b.type || nn != b.notNull) {
      b.type = t;
      b.notNull = nn;
      changed = true;
    }
  }
  if (trace_.on()) {
    traceFrame(block, "AFTER MERGE B" + num(block.pc) + ":");
    traceDashes();
  }
  return changed;
}

// Works on a copy, so the block keeps its merged entry state while cur_ moves on through the
// instructions.
int32_t BytecodeVerifier::loadBlock(TypeFrame& block) {
  cur_.copyStateFrom(block);
  cur_.pc = block.pc;
  cur_.backward = block.backward;
  cur_.exceptionTarget = block.exceptionTarget;
  traceFrame(cur_, "B" + num(block.pc) + ":");
  writer_->beginBlock(block.pc);
  return block.pc;
}

// Walks from start to the end of the block with cur_ as the entry state. The block ends before a
// label or a known block start, or after an instruction that does not fall through. The result is
// the offset where it stopped, which the second pass compares with the next block start.
int32_t BytecodeVerifier::verifyBlock(int32_t start) {
  if (emitPass_) {
    // Shows the frame to the writer without the gap of unused scope slots: locals, live scopes and
    // stack in one row.
    struct View final : BlockFrameView {
      const BytecodeVerifier& v;
      explicit View(const BytecodeVerifier& v) : v(v) {}
      int32_t localCount() const override { return v.body_.localCount; }
      int32_t scopeDepth() const override { return v.cur_.scopeDepth; }
      int32_t stackDepth() const override { return v.cur_.stackDepth; }
      StaticEntry entry(int32_t i) const override {
        // With 3 locals, maxScope 2 and 1 live scope, index 4 is the first stack entry, and 4 - 1
        // + 2 gives its slot, 5.
        int32_t at = i < v.body_.localCount + v.cur_.scopeDepth ? i : i - v.cur_.scopeDepth + v.body_.maxScope;
        const Entry& e = v.cur_.entries[size_t(at)];
        return StaticEntry{v.traitsOf(e.type), e.type == kNullType, e.notNull};
      }
    } view(*this);
    writer_->blockFrame(start, view);
  }
  // Remembered for the exception edges of the first instruction. The flags are then cleared in
  // cur_, so the trace marks only the block's first line.
  bool loopHeader = cur_.backward;
  cur_.backward = false;
  cur_.exceptionTarget = false;
  if (start >= body_.codeLength) fail(1020);
  const uint8_t* code = body_.code;
  const uint8_t* end = code + body_.codeLength;
  uint32_t version = pool_->versionWord();
  int32_t pc = start;
  while (pc < body_.codeLength) {
    uint8_t op = code[pc];
    if (opcodeRefused(op, version))
      fail(1011, methodName(), num(op), num(pc));
    cur_.pc = pc;
    // Reaching the start of another block is treated as an edge into it, then the walk ends. In
    // the second pass the call does nothing and only the offset matters.
    if (pc != start && (op == 0x09 || blockAt(pc))) {
      checkBranchTarget(pc - 1, pc, false);
      return pc;
    }
    // Exception edges: the handler sees empty stack and scope, the
    // exception on the stack.
    if (!handlers_.empty() && pc >= coveredFrom_ && pc < coveredTo_ &&
        (opcodeCanThrow(op) || (pc == start && loopHeader))) {
      // Drawn before the instruction's rule runs, so the handler sees the local types from before
      // it. A loop header inside a range gets its edge even when its first instruction cannot
      // throw.
      for (size_t i = 0; i < handlers_.size(); ++i) {
        const HandlerRecord& h = handlers_[i];
        if (pc < h.from || pc >= h.to) continue;
        int32_t savedScope = cur_.scopeDepth, savedStack = cur_.stackDepth;
        // The exception is written into the first stack slot, so the entry there is saved. In a
        // body with no stack that slot may not exist; slot 0 is then read just to stay in range,
        // and the maxStack test below fails the method.
        Entry saved0 = at(stackBase() < int32_t(cur_.entries.size()) ? stackBase() : 0);
        cur_.scopeDepth = 0;
        cur_.stackDepth = 0;
        if (body_.maxStack < 1) fail(1023);
        pushExact(handlerTypes_[i], false);
        checkBranchTarget(pc, h.target, true);
        cur_.scopeDepth = savedScope;
        cur_.stackDepth = savedStack;
        // Only the depth and this one slot were changed, so putting them back restores the frame
        // for the instruction itself.
        if (savedStack > 0) at(stackBase()) = saved0;
        handlersReachable_ = true;
      }
    }
    // Operands.
    const uint8_t* p = code + pc + 1;
    uint32_t imm30 = 0, imm30b = 0;
    int32_t imm24 = 0;
    uint8_t imm8 = 0;
    int n = opcodeInfo(op).operandCount;
    auto u30 = [&](uint32_t* v) {
      size_t used = decodeU30(p, end, v);
      if (!used) fail(1012);
      p += used;
    };
    if (op == 0x24) {  // pushbyte
      if (p >= end) fail(1012);
      imm8 = *p++;
    } else if (op == kOpDebug) {
      if (end - p < 1) fail(1012);
      imm8 = *p++;
      u30(&imm30);
      if (p >= end) fail(1012);
      // The single byte between the two numbers is stepped over; no rule reads it.
      ++p;
      u30(&imm30b);
    } else if (isBranch(op) || op == kOpLookupSwitch) {
      if (end - p < 3) fail(1012);
      // Little-endian with a signed third byte: FE FF FF is 65534 plus -1 times 65536, which is
      // -2.
      imm24 = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8)) + int32_t(int8_t(p[2])) * 65536;
      p += 3;
      if (op == kOpLookupSwitch) u30(&imm30);
    } else {
      if (n >= 1) u30(&imm30);
      if (n >= 2) u30(&imm30b);
    }
    if (op == 0x25) {  // pushshort: sign-extended
      // Bit 29 is the sign. 0x3FFFFFFF shifted left by 2 and back gives -1. This opcode is exempt
      // from the 30-bit test below, because a negative number may be stored with its top bits set.
      imm30 = uint32_t(int32_t(imm30 << 2) >> 2);
    } else if (!isBranch(op) && op != kOpDebug && ((imm30 | imm30b) & 0xC0000000u)) {
      fail(1107);
    }
    // For most opcodes this is the raw byte after the opcode; getscopeobject takes its index from
    // it.
    if (op != 0x24 && op != kOpDebug) imm8 = pc + 1 < body_.codeLength ? code[pc + 1] : 0;
    int32_t next = int32_t(p - code);
    if (trace_.on()) {
      TextPrinter text(core_);
      formatInstruction(text, code + pc, end, op, pc, pool_);
      trace_.write("  " + num(pc) + ":" + std::string(text.text()) + "\n");
    }
    bool ends = false;
    applyRule(pc, op, imm30, imm30b, imm24, imm8, &next, &ends);
    // Told only after the rule has passed, so the writer is not told that a failing instruction
    // was verified.
    writer_->instructionVerified(pc, op);
    // For a switch, next has been moved past its table by the rule, so the result is the end of
    // the whole instruction.
    if (ends) return int32_t(std::max<int64_t>(next, int64_t(pc) + 1));
    traceFrame(cur_, "");
    pc = next;
  }
  // The last instruction did not end the block, so control would run off the end of the code.
  fail(1020);
}

// Applies one instruction to cur_. The usual order in a case is to check the operands and the
// depth, read the entries it needs, then pop and push. A case sets ends when control does not go
// on to the next instruction.
void BytecodeVerifier::applyRule(int32_t pc, uint8_t op, uint32_t imm30, uint32_t imm30b, int32_t imm24,
                         uint8_t imm8, int32_t* nextPtr, bool* ends) {
  int32_t next = *nextPtr;
  const MethodSignature* sig = m_->getSignature(top_->raiser());
  uint32_t tInt = builtin(bt::kInt), tUint = builtin(bt::kUint), tNumber = builtin(bt::kNumber);
  uint32_t tBoolean = builtin(bt::kBoolean), tString = builtin(bt::kString);
  uint32_t tObject = builtin(bt::kObject);
  bool floatVersion = pool_->versionWord() > kVersion47_15;
  // Up to version 47.15 the result is Number. Above it a float stays a float, and an operand that
  // could turn out either way, such as "*" or Object, gives Object, as only run time can tell.
  auto numericRule = [&](Entry& e) {
    if (!floatVersion) return coerce(e, tNumber);
    if (isLooseNumericOperand(e.type)) {
      e = Entry{tObject, true, false};
      return;
    }
    if (isType(e.type, bt::kFloat)) return coerce(e, e.type);
    coerce(e, tNumber);
  };
  auto globalScopeType = [&]() -> Entry {
    // The global object is the bottom of the whole chain: the outermost captured scope, or the
    // first local one when nothing is captured.
    if (outer_ && outer_->size() > 0) return Entry{idOf(outer_->levelTraits(0)), true, false};
    if (cur_.scopeDepth == 0) fail(1019, "0");
    Entry e = at(scopeBase());
    e.isWith = false;
    return e;
  };
  auto slotCheck = [&](uint32_t typeId, uint32_t slot) -> uint32_t {
    Traits* t = traitsOf(typeId);
    // A slot number depends on how its type was laid out, so it is accepted only for a type from
    // this method's own pool.
    if (!t || t->pool() != pool_) fail(1051, typeName(typeId));
    // An activation type is first resolved here: before, it shows no slots.
    if (!t->isResolved()) t->resolveWithBases(top_->raiser());
    TraitsBindings* b = t->fetchBindings(top_->raiser());
    if (!b || !b->slotOwnersInOnePool) fail(1051, typeName(typeId));
    // Slot numbers start at 1: with 3 slots, 1 to 3 pass and slot 3 is read at index 2.
    if (slot == 0 || slot > b->slotCount())
      fail(1026, num(slot), num(int64_t(b->slotCount())), typeName(typeId));
    return idOf(b->slot(slot - 1).type);
  };
  AbcName mn;
  switch (op) {
    // --- no effect -------------------------------------------------------------
    case 0x01: case 0x02: case 0x09: case 0xF2: case 0xF3: case 0xF0:
      break;
    case 0xEF:  // debug
      if (imm8 == 1) checkIndex(imm30, pool_->stringCount());
      break;
    case 0xF1:  // debugfile
      checkIndex(imm30, pool_->stringCount());
      break;
    // --- control ---------------------------------------------------------------
    case 0x03:  // throw
      checkStack(1, 0);
      pop();
      *ends = true;
      break;
    case 0x47:  // returnvoid
      *ends = true;
      break;
    case 0x48:  // returnvalue
      checkStack(1, 0);
      coerce(top(), idOf(sig->returnType));
      pop();
      *ends = true;
      break;
    case 0x10:  // jump
      // Branch offsets count from the end of the instruction. A jump at 10 is 4 bytes long, so an
      // offset of 6 leads to 20.
      checkBranchTarget(pc, int64_t(next) + imm24, false);
      *ends = true;
      break;
    case 0x11: case 0x12:  // iftrue, iffalse
      checkStack(1, 0);
      // The condition is popped before the edge is taken, so the target and the fall-through see
      // the same stack.
      pop();
      checkBranchTarget(pc, int64_t(next) + imm24, false);
      break;
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x13: case 0x14: case 0x15: case 0x16:
    case 0x17: case 0x18: case 0x19: case 0x1A:
      checkStack(2, 0);
      pop(2);
      checkBranchTarget(pc, int64_t(next) + imm24, false);
      break;
    case 0x1B: {  // lookupswitch
      checkStack(1, 0);
      if (!isType(top().type, bt::kInt)) fail(1058, typeName(top().type), "int");
      // The case table: imm30 + 1 three-byte offsets, counted in 64 bits.
      int64_t tableEnd = int64_t(next) + 3 * (int64_t(imm30) + 1);
      // An operand of 2 means 3 offsets, or 9 bytes. The whole table must lie inside the code
      // before any of it is read.
      if (tableEnd > body_.codeLength) fail(1012);
      pop();
      // The switch counts its offsets from its own opcode, not from the next instruction as the
      // branches do. This first one is the default case.
      checkBranchTarget(pc, int64_t(pc) + imm24, false);
      const uint8_t* c = body_.code + next;
      for (int64_t i = 0; i <= int64_t(imm30); ++i, c += 3) {
        int32_t off = int32_t(uint32_t(c[0]) | (uint32_t(c[1]) << 8)) + int32_t(int8_t(c[2])) * 65536;
        checkBranchTarget(pc, int64_t(pc) + off, false);
      }
      *ends = true;
      // The instruction ends after its table.
      *nextPtr = int32_t(tableEnd);
      break;
    }
    // --- locals ----------------------------------------------------------------
    case 0x08:  // kill
      checkLocal(imm30);
      // A killed local is plain "*", so merging it with any type gives "*".
      at(int32_t(imm30)) = Entry();
      break;
    case 0x62: case 0xD0: case 0xD1: case 0xD2: case 0xD3: {
      // The short forms hold the register in the opcode: 0xD2 reads local 2.
      uint32_t r = op == 0x62 ? imm30 : uint32_t(op - 0xD0);
      checkLocal(r);
      checkStack(0, 1);
      Entry e = at(int32_t(r));
      e.isWith = false;
      cur_.stackDepth++;
      top() = e;
      break;
    }
    case 0x63: case 0xD4: case 0xD5: case 0xD6: case 0xD7: {
      uint32_t r = op == 0x63 ? imm30 : uint32_t(op - 0xD4);
      checkLocal(r);
      checkStack(1, 0);
      Entry e = top();
      e.isWith = false;
      // Locals have no declared type. The stored entry replaces what was there, type and not-null
      // mark included.
      at(int32_t(r)) = e;
      pop();
      break;
    }
    case 0x92: case 0x94:  // inclocal, declocal
      checkLocal(imm30);
      numericRule(at(int32_t(imm30)));
      break;
    case 0xC2: case 0xC3:  // inclocal_i, declocal_i
      checkLocal(imm30);
      coerce(at(int32_t(imm30)), tInt);
      break;
    case 0x32: {  // hasnext2
      checkLocal(imm30);
      checkLocal(imm30b);
      // One register holds the object and the other the index, and both are updated, so they must
      // differ.
      if (imm30 == imm30b) fail(1124);
      if (!isType(at(int32_t(imm30b)).type, bt::kInt))
        fail(1058, typeName(at(int32_t(imm30b)).type), "int");
      checkStack(0, 1);
      // The instruction may leave another object in this register, so nothing is known about it
      // afterwards.
      at(int32_t(imm30)) = Entry();
      push(tBoolean, true);
      break;
    }
    // --- pushes ----------------------------------------------------------------
    case 0x20: checkStack(0, 1); pushExact(kNullType, false); break;
    case 0x21: checkStack(0, 1); pushExact(builtin(bt::kVoid), false); break;
    case 0x24: case 0x25: checkStack(0, 1); push(tInt, true); break;
    case 0x2D: checkIndex(imm30, pool_->ints.size()); checkStack(0, 1); push(tInt, true); break;
    case 0x2E: checkIndex(imm30, pool_->uints.size()); checkStack(0, 1); push(tUint, true); break;
    case 0x2F: checkIndex(imm30, pool_->doubles.size()); checkStack(0, 1); push(tNumber, true); break;
    case 0x22:
      checkIndex(imm30, pool_->floats.size());
      checkStack(0, 1);
      push(builtin(bt::kFloat), true);
      break;
    case 0x26: case 0x27: checkStack(0, 1); push(tBoolean, true); break;
    case 0x28: checkStack(0, 1); push(tNumber, true); break;
    case 0x2C: checkIndex(imm30, pool_->stringCount()); checkStack(0, 1); push(tString, true); break;
    case 0x31:
      checkIndex(imm30, pool_->namespaceCount());
      checkStack(0, 1);
      push(builtin(bt::kNamespace), true);
      break;
    case 0x29: checkStack(1, 0); pop(); break;
    case 0x2A: {
      checkStack(1, 2);
      Entry e = top();
      cur_.stackDepth++;
      top() = e;
      break;
    }
    case 0x2B: checkStack(2, 2); std::swap(top(1), top(2)); break;
    // --- scopes ----------------------------------------------------------------
    case 0x30: case 0x1C: {  // pushscope, pushwith
      checkStack(1, 0);
      if (cur_.scopeDepth >= body_.maxScope) fail(1017);
      Entry e = top();
      // A scope pushed where the declaring scope list reserves a level (the
      // class or instance type its maker recorded) must be of that type.
      // Without a list that reserves one, the first scope of a class,
      // instance or script method is checked against the declaring type.
      if (op == 0x30) {
        Traits* want = nullptr;
        if (outer_ && outer_->fullSize() > outer_->size()) {
          // With 3 captured levels and a full size of 4, the first pushscope is level 3, the
          // reserved one, and must push that type or a subtype. The next one is level 4 and is
          // free.
          int32_t level = outer_->size() + cur_.scopeDepth;
          if (level < outer_->fullSize()) want = outer_->levelTraits(level);
          if (level < outer_->fullSize() && !want) fail(1058, typeName(e.type), "*");
        } else if (cur_.scopeDepth == 0 && m_->declarer() && m_->declarer()->kind() != TraitsKind::Activation) {
          want = m_->declarer();
        }
        if (want) {
          Traits* have = traitsOf(e.type);
          if (!have || !have->subtypeOf(want)) fail(1058, typeName(e.type), Traits::print(want));
        }
      }
      int32_t slot = scopeBase() + cur_.scopeDepth;
      // The slot is marked not null whatever the stack entry said, because pushing a null scope
      // raises an error at run time and the code after it is not reached.
      at(slot) = Entry{e.type, true, op == 0x1C};
      if (op == 0x1C && cur_.withBase < 0) cur_.withBase = cur_.scopeDepth;
      cur_.scopeDepth++;
      pop();
      break;
    }
    case 0x1D:  // popscope
      if (cur_.scopeDepth == 0) fail(1018);
      cur_.scopeDepth--;
      // Closing the lowest with scope leaves withBase equal to the new depth, which resets it.
      if (cur_.withBase >= cur_.scopeDepth) cur_.withBase = -1;
      break;
    case 0x65: {  // getscopeobject
      if (int32_t(imm8) >= cur_.scopeDepth) fail(1019, num(imm8));
      checkStack(0, 1);
      Entry e = at(scopeBase() + imm8);
      e.isWith = false;
      cur_.stackDepth++;
      top() = e;
      break;
    }
    case 0x67: {  // getouterscope
      if (!outer_ || imm30 >= uint32_t(outer_->size())) fail(1019, num(imm30));
      checkStack(0, 1);
      push(idOf(outer_->levelTraits(int32_t(imm30))), true);
      break;
    }
    case 0x64: {  // getglobalscope
      checkStack(0, 1);
      Entry e = globalScopeType();
      cur_.stackDepth++;
      top() = e;
      break;
    }
    case 0x6E: {  // getglobalslot
      checkStack(0, 1);
      Entry g = globalScopeType();
      uint32_t st = slotCheck(g.type, imm30);
      push(st, false);
      break;
    }
    case 0x6F: {  // setglobalslot
      checkStack(1, 0);
      // Without any scope this fails with 1114, before the helper below could report the same case
      // as 1019.
      if ((!outer_ || outer_->size() == 0) && cur_.scopeDepth == 0) fail(1114);
      Entry g = globalScopeType();
      uint32_t st = slotCheck(g.type, imm30);
      coerce(top(), st);
      pop();
      break;
    }
    case 0x6C: {  // getslot
      checkStack(1, 1);
      uint32_t st = slotCheck(top().type, imm30);
      setTop(st, notNullByType(st));
      break;
    }
    case 0x6D: {  // setslot
      checkStack(2, 0);
      // The object lies below the value.
      uint32_t st = slotCheck(top(2).type, imm30);
      coerce(top(), st);
      pop(2);
      break;
    }
    // --- enumeration -----------------------------------------------------------
    case 0x1E: case 0x23: case 0x1F:  // nextname, nextvalue, hasnext
      checkStack(2, 1);
      if (!isType(top().type, bt::kInt)) fail(1058, typeName(top().type), "int");
      pop(2);
      if (op == 0x1F) push(tInt, true);
      else pushExact(kAny, false);
      break;
    // --- domain memory ---------------------------------------------------------
    case 0x35: case 0x36: case 0x37:
      checkStack(1, 1);
      setTop(tInt, true);
      break;
    case 0x38: case 0x39:
      checkStack(1, 1);
      setTop(tNumber, true);
      break;
    case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E:
      checkStack(2, 0);
      pop(2);
      break;
    case 0x50: case 0x51: case 0x52: case 0x97: case 0xC4: case 0xC0: case 0xC1:
      checkStack(1, 1);
      coerce(top(), tInt);
      break;
    // --- conversions -----------------------------------------------------------
    case 0x73: case 0x83: checkStack(1, 1); coerce(top(), tInt); break;
    case 0x74: case 0x88: checkStack(1, 1); coerce(top(), tUint); break;
    case 0x75: case 0x84: checkStack(1, 1); coerce(top(), tNumber); break;
    case 0x76: case 0x81: checkStack(1, 1); coerce(top(), tBoolean); break;
    case 0x79: checkStack(1, 1); coerce(top(), builtin(bt::kFloat)); break;
    // coerce_s lets null through, so the result is not null only if the operand was. The group at
    // 0x70 gives a String that is never null.
    case 0x85: checkStack(1, 1); coerce(top(), tString); break;
    case 0x89: checkStack(1, 1); coerce(top(), tObject); break;
    case 0x82: checkStack(1, 1); coerce(top(), kAny); break;
    case 0x70: case 0x71: case 0x72: case 0x95:
      checkStack(1, 1);
      setTop(tString, true);
      break;
    case 0x77: case 0x78:  // convert_o, checkfilter
      checkStack(1, 1);
      // Both raise an error for null, so the entry keeps its type and gains the mark.
      top().notNull = true;
      break;
    case 0x96:  // not
      checkStack(1, 1);
      setTop(tBoolean, true);
      break;
    case 0x7A: {  // unplus
      checkStack(1, 1);
      Entry& e = top();
      if (isType(e.type, bt::kFloat)) break;
      if (isLooseNumericOperand(e.type)) setTop(tObject, true);
      else setTop(tNumber, true);
      break;
    }
    case 0x90: case 0x91: case 0x93:  // negate, increment, decrement
      checkStack(1, 1);
      numericRule(top());
      break;
    // --- arithmetic ------------------------------------------------------------
    case 0xA0: {  // add
      checkStack(2, 1);
      Entry a = top(2), b = top(1);
      // A String operand decides the result only when it is known not to be null, since null plus
      // 1 is a number. So a not-null String with int gives String, int with uint gives Number, and
      // a String that may be null with int gives Object.
      uint32_t r;
      if ((isType(a.type, bt::kString) && a.notNull) || (isType(b.type, bt::kString) && b.notNull))
        r = tString;
      else if (isNumeric(a.type) && isNumeric(b.type))
        r = floatVersion && isType(a.type, bt::kFloat) && isType(b.type, bt::kFloat)
                ? builtin(bt::kFloat)
                : tNumber;
      else
        r = tObject;
      pop();
      setTop(r, true);
      break;
    }
    case 0xA1: case 0xA2: case 0xA3: case 0xA4: {
      checkStack(2, 1);
      Entry a = top(2), b = top(1);
      uint32_t r = tNumber;
      // Two floats give a float. An operand that might be a float at run time makes the result
      // Object; a float with an int is Number.
      if (floatVersion) {
        if (isType(a.type, bt::kFloat) && isType(b.type, bt::kFloat)) r = builtin(bt::kFloat);
        else if (isLooseNumericOperand(a.type) || isLooseNumericOperand(b.type)) r = tObject;
      }
      pop();
      setTop(r, true);
      break;
    }
    case 0xA5: case 0xA6: case 0xA8: case 0xA9: case 0xAA: case 0xC5: case 0xC6: case 0xC7:
      checkStack(2, 1);
      pop();
      setTop(tInt, true);
      break;
    case 0xA7:
      checkStack(2, 1);
      pop();
      setTop(tUint, true);
      break;
    case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF: case 0xB0: case 0xB1: case 0xB3:
    case 0xB4:
      checkStack(2, 1);
      pop();
      setTop(tBoolean, true);
      break;
    // --- types -----------------------------------------------------------------
    case 0xB2:  // istype
      checkStack(1, 1);
      // Called for its checks alone: the name must be valid and lead to a type, but the result is
      // Boolean whatever the type.
      resolveTypeName(imm30);
      setTop(tBoolean, true);
      break;
    case 0x80: {  // coerce
      checkStack(1, 1);
      uint32_t t = resolveTypeName(imm30);
      coerce(top(), t);
      break;
    }
    case 0x86: {  // astype
      checkStack(1, 1);
      uint32_t t = resolveTypeName(imm30);
      uint32_t have = top().type;
      // A value already known to be of the type, or of a type derived from it, keeps its more
      // exact entry.
      bool noConversion = have == t;
      if (!noConversion && !isMachine(t) && !isMachine(have) && traitsOf(t) && traitsOf(have)) {
        for (Traits* x = traitsOf(have); x; x = x->base())
          if (x == traitsOf(t)) noConversion = true;
      }
      // A failed test yields null, which a machine type such as int cannot hold, so those become
      // Object, and the result may be null.
      if (!noConversion) setTop(isMachine(t) ? tObject : t, false);
      break;
    }
    case 0x87: {  // astypelate
      checkStack(2, 1);
      uint32_t t = instanceTypeOf(top().type);
      if (t != kAny && isMachine(t)) t = tObject;
      pop();
      setTop(t, notNullByType(t));
      break;
    }
    // --- objects ---------------------------------------------------------------
    case 0x55: {  // newobject
      // Twice a 30-bit count may not fit in int32_t, so the depth is tested in 64 bits before the
      // casts. With 2 pairs the names are top(2) and top(4), each below its value.
      int64_t pops = 2 * int64_t(imm30);
      if (cur_.stackDepth < pops) fail(1024);
      checkStack(int32_t(pops), 1);
      for (int64_t i = 1; i <= imm30; ++i)
        if (!isType(top(int32_t(2 * i)).type, bt::kString))
          fail(1058, typeName(top(int32_t(2 * i)).type), "String");
      pop(int32_t(pops));
      push(tObject, true);
      break;
    }
    case 0x56:  // newarray
      if (cur_.stackDepth < int64_t(imm30)) fail(1024);
      checkStack(int32_t(imm30), 1);
      pop(int32_t(imm30));
      push(builtin(bt::kArray), true);
      break;
    case 0x40:  // newfunction
      if (imm30 >= pool_->methodCount()) fail(1027, num(imm30), num(pool_->methodCount()));
      checkStack(0, 1);
      // Waits for the second pass, because in the first one a later merge could still widen the
      // types of the live scopes.
      if (emitPass_) recordFunctionScope(imm30);
      if (emitPass_ && trace_.on()) traceScopeLine("function-scope", true);
      push(builtin(bt::kFunction), true);
      break;
    case 0x57:  // newactivation
      if (!m_->hasFlag(mflags::kNeedActivation)) fail(1113);
      checkStack(0, 1);
      if (emitPass_) recordActivationScope();
      push(idOf(m_->activationTraits()), true);
      break;
    case 0x5A:  // newcatch
      // The operand is the position in the handler table, counted from 0.
      if (imm30 >= handlers_.size()) fail(1113);
      checkStack(0, 1);
      push(handlerScopeTypes_[imm30], true);
      break;
    case 0x58:  // newclass
      if (imm30 >= pool_->classCount()) fail(1060, num(imm30), num(pool_->classCount()));
      checkStack(1, 1);
      if (emitPass_) {
        // The class is made in the innermost scope, which must hold its
        // base class's class object (interfaces and a root class have none).
        Traits* inst = pool_->instanceTraits[imm30];
        Traits* base = inst ? inst->base() : nullptr;
        if (base) {
          Traits* scope = cur_.scopeDepth > 0 ? traitsOf(at(scopeBase() + cur_.scopeDepth - 1).type) : nullptr;
          if (!scope || scope->kind() != TraitsKind::Class || scope->instanceTraits() != base) fail(1107);
        }
        recordClassScopes(imm30);
      }
      if (emitPass_ && trace_.on()) traceScopeLine("class-scope", true);
      // The new class takes the place of the base class operand on the stack.
      setTop(idOf(pool_->classTraits[imm30]), true);
      break;
    case 0x53:  // applytype
      if (cur_.stackDepth < int64_t(imm30) + 1) fail(1024);
      checkStack(int32_t(imm30) + 1, 1);
      pop(int32_t(imm30) + 1);
      push(kAny, true);
      break;
    // --- calls -----------------------------------------------------------------
    case 0x41: case 0x42: {  // call, construct
      // call takes a function and a receiver besides the arguments, construct only the object to
      // build from.
      int64_t pops = int64_t(imm30) + (op == 0x41 ? 2 : 1);
      if (cur_.stackDepth < pops) fail(1024);
      checkStack(int32_t(pops), 1);
      // Read before the pop. A static class type gives its instance type; anything else gives "*".
      uint32_t made = op == 0x42 ? instanceTypeOf(top(int32_t(imm30) + 1).type) : kAny;
      pop(int32_t(pops));
      if (op == 0x41) pushExact(kAny, false);
      else pushExact(made, true);
      break;
    }
    case 0x4A: case 0x46: case 0x4C: case 0x4F: case 0x45: case 0x4E: {
      checkMultiname(imm30, &mn);
      if (mn.isAttribute()) fail(1078, num(op), nameText(mn));
      // One for the receiver, plus the run-time parts of the name. The sum is compared with the
      // depth in 64 bits before it is narrowed for top and pop.
      int64_t pops = int64_t(imm30b) + 1 + runtimeCount(mn);
      if (cur_.stackDepth < pops) fail(1024);
      bool isVoid = op == 0x4F || op == 0x4E;
      checkStack(int32_t(pops), 1);
      checkRuntimeOperands(mn, int32_t(imm30b) + 1);
      if (op == 0x46 || op == 0x4C || op == 0x4F) {
        callProperty(op, mn, int32_t(imm30b), int32_t(pops));
        break;
      }
      uint32_t result = kAny;
      bool resultNotNull = op == 0x4A;
      if (op == 0x45 || op == 0x4E) {
        // A super call needs a declaring type with a base; the lookup then starts at the base and
        // not at the receiver's own type.
        if (!(m_->declarer() && m_->declarer()->base())) fail(1035, methodName());
        uint32_t baseType = idOf(m_->declarer()->base());
        coerce(top(int32_t(pops)), baseType);
        TraitsBindings* tb = nullptr;
        Binding b = bindingOn(baseType, mn, &tb);
        if (bindingKind(b) == BindingKind::Method) {
          MethodInfo* callee = methodAt(tb, bindingIndex(b));
          if (!callee) fail(1107);
          result = idOf(callee->getSignature(top_->raiser())->returnType);
        }
        resultNotNull = notNullByType(result);
      } else if (runtimeCount(mn) == 0) {  // constructprop
        TraitsBindings* tb = nullptr;
        Binding b = bindingOn(top(int32_t(pops)).type, mn, &tb);
        // A class held in a slot gives the type of what it constructs, while any other binding
        // leaves "*". constructprop's result is marked not null in both cases.
        if (bindingKind(b) == BindingKind::Var || bindingKind(b) == BindingKind::Const)
          result = instanceTypeOf(idOf(tb->bindingValueType(b)));
      }
      pop(int32_t(pops));
      if (!isVoid) pushExact(result, resultNotNull);
      break;
    }
    case 0x44: {  // callstatic
      if (imm30 >= pool_->methodCount()) fail(1107);
      if (cur_.stackDepth < int64_t(imm30b) + 1) fail(1024);
      checkStack(int32_t(imm30b) + 1, 1);
      MethodInfo* callee = pool_->methods[imm30];
      const MethodSignature* cs = callee->getSignature(top_->raiser());
      if (!cs->paramType(0)) fail(1109, callee->getName(), methodName());
      if (int64_t(imm30b) < cs->requiredCount() || (int64_t(imm30b) > cs->paramCount && !cs->acceptsExtra))
        fail(1063, callee->getName(), num(cs->requiredCount()), num(imm30b));
      pop(int32_t(imm30b) + 1);
      push(idOf(cs->returnType), false);
      break;
    }
    // Refused whatever its operands are. The checks pick only the error: 1072 for index 0, 1051
    // when the receiver has a known type, 1107 otherwise.
    case 0x43:  // callmethod
      if (imm30 == 0) fail(1072);
      if (cur_.stackDepth >= int64_t(imm30b) + 1 && top(int32_t(imm30b) + 1).type != kAny)
        fail(1051, typeName(top(int32_t(imm30b) + 1).type));
      fail(1107);
    case 0x49: {  // constructsuper
      if (cur_.stackDepth < int64_t(imm30) + 1) fail(1024);
      checkStack(int32_t(imm30) + 1, 0);
      Traits* d = m_->declarer();
      if (!d || !d->base()) fail(1035, methodName());
      // The argument count is checked against the base's initializer, when it has one.
      if (MethodInfo* init = d->base()->init()) {
        const MethodSignature* bs = init->getSignature(top_->raiser());
        if (int64_t(imm30) < bs->requiredCount() || (int64_t(imm30) > bs->paramCount && !bs->acceptsExtra))
          fail(1063, init->getName(), num(bs->requiredCount()), num(imm30));
      }
      pop(int32_t(imm30) + 1);
      break;
    }
    case 0x04: case 0x05: {  // getsuper, setsuper
      checkMultiname(imm30, &mn);
      if (mn.isAttribute()) fail(1078, num(op), nameText(mn));
      // setsuper has its value on top, so the name parts start at top(2). With a run-time name it
      // pops 3: value, name, object.
      int32_t pops = (op == 0x04 ? 1 : 2) + runtimeCount(mn);
      checkStack(pops, op == 0x04 ? 1 : 0);
      checkRuntimeOperands(mn, op == 0x04 ? 1 : 2);
      if (!(m_->declarer() && m_->declarer()->base())) fail(1035, methodName());
      uint32_t baseType = idOf(m_->declarer()->base());
      coerce(top(pops), baseType);
      bool nn = false;
      uint32_t t = op == 0x04 ? propertyReadType(baseType, mn, &nn) : kAny;
      pop(pops);
      if (op == 0x04) pushExact(t, notNullByType(t));
      break;
    }
    // --- properties ------------------------------------------------------------
    case 0x66: case 0x59: case 0x6A: {  // getproperty, getdescendants, deleteproperty
      checkMultiname(imm30, &mn);
      int32_t pops = 1 + runtimeCount(mn);
      checkStack(pops, 1);
      checkRuntimeOperands(mn, 1);
      bool nn = false;
      // With 2 pops the single extra operand may be an index, and its type decides whether a
      // vector read gets an element type. If it is a namespace instead, vectorElementType answers
      // "*".
      uint32_t t = op == 0x66 ? propertyReadType(top(pops).type, mn, &nn, pops == 2 ? top().type : kAny) : kAny;
      pop(pops);
      if (op == 0x6A) push(tBoolean, true);
      else pushExact(t, nn);
      break;
    }
    case 0x61: case 0x68: {  // setproperty, initproperty
      checkMultiname(imm30, &mn);
      int32_t pops = 2 + runtimeCount(mn);
      checkStack(pops, 0);
      checkRuntimeOperands(mn, 2);
      TraitsBindings* tb = nullptr;
      uint32_t objectType = top(pops).type;
      Binding b = bindingOn(objectType, mn, &tb);
      switch (bindingKind(b)) {
        case BindingKind::Set:
        case BindingKind::GetSet:
          // A setter has the method id after the binding's own index.
          if (MethodInfo* setter = methodAt(tb, bindingIndex(b) + 1)) coerceCallArguments(setter, 1);
          break;
        case BindingKind::Var:
          coerce(top(), idOf(tb->bindingValueType(b)));
          break;
        case BindingKind::Const:
          // Only the declaring type's own initializer writes a constant.
          if (op == 0x68 && m_->declarer() && traitsOf(objectType) == m_->declarer() &&
              m_->isInitializerOf(m_->declarer()))
            coerce(top(), idOf(tb->bindingValueType(b)));
          break;
        default:
          // A typed vector's element is stored coerced to its type.
          if (pops == 3) {
            // With 3 pops the stack is value, index, object from the top down, so the index is
            // top(2).
            uint32_t t = vectorElementType(objectType, mn, top(2).type, false);
            if (t != kAny) coerce(top(), t);
          }
          break;
      }
      pop(pops);
      break;
    }
    case 0x5D: case 0x5E: case 0x60: {  // findpropstrict, findproperty, getlex
      // With neither a captured nor a local scope there is nowhere to look for the name.
      if (cur_.scopeDepth == 0 && (!outer_ || outer_->size() == 0)) fail(1013);
      checkMultiname(imm30, &mn);
      if (op == 0x60 && mn.isRuntime()) fail(1078, num(op), nameText(mn));
      int32_t pops = runtimeCount(mn);
      checkStack(pops, 1);
      checkRuntimeOperands(mn, 1);
      pop(pops);
      // The name's run-time operands are already popped, and the object found is pushed in their
      // place.
      Entry found = resolveFindProperty(op, mn);
      cur_.stackDepth++;
      top() = found;
      if (op == 0x60) {
        // The read's getter check sees the found object on the stack.
        bool nn = false;
        uint32_t t = propertyReadType(found.type, mn, &nn);
        setTop(t, nn);
      }
      break;
    }
    case 0x5F: {  // finddef
      checkMultiname(imm30, &mn);
      if (mn.isRuntime() || mn.isAttribute() || !mn.hasName()) fail(1078, num(op), nameText(mn));
      checkStack(0, 1);
      push(definingScriptType(mn), true);
      break;
    }
    case 0x06:  // dxns
      if (!m_->hasFlag(mflags::kSetDxns)) fail(1015, methodName());
      checkIndex(imm30, pool_->stringCount());
      break;
    case 0x07:  // dxnslate
      if (!m_->hasFlag(mflags::kSetDxns)) fail(1015, methodName());
      checkStack(1, 0);
      pop();
      break;
    default:
      // Every defined opcode has a rule above; the rest were refused.
      fail(1011, methodName(), num(op), num(pc));
  }
}

void BytecodeVerifier::run(CodeWriter* writer) {
  // The layout must be read first: its limits size the frame, and its pointers serve both passes.
  if (!readBodyLayout(m_, &body_)) fail(1001, methodName(), {}, {}, 1, true);
  outer_ = declaringScope();
  if (trace_.on()) trace_.write("\ntypecheck " + methodName() + "\n");
  CodeWriter discard;
  for (int pass = 1; pass <= 2; ++pass) {
    emitPass_ = pass == 2;
    // The first pass may walk a block several times and with types that are still too narrow, so
    // its calls go to a writer that is thrown away. The caller's writer sees just the second pass,
    // each block once and in address order.
    writer_ = pass == 1 ? &discard : writer;
    // Frame limits: the format's, then ours (before anything is allocated).
    if (body_.maxStack >= 0x40000000 || body_.localCount >= 0x40000000 || body_.maxScope < 0 ||
        body_.maxScope >= 0x40000000 || body_.frameSlots() > kMaxFrameSlots)
      failDirect(1107);
    // Done in one pass only, because a second reading would append the same handlers again.
    if (pass == 1) readHandlerTable();
    else if (trace_.on()) trace_.write("\nverify " + methodName() + "\n");
    initEntryState();
    if (trace_.on()) {
      traceScopeLine("outer-scope", false);
      traceFrame(cur_, "");
    }
    writer_->beginMethod(body_.codeLength);
    if (body_.codeLength == 0) fail(1020);
    if (pass == 1) {
      // A method that starts with a label gets a block at 0, so loops can branch back there.
      // Otherwise the walk starts straight from the entry frame and no branch may lead to offset
      // 0.
      if (body_.code[0] == 0x09) checkBranchTarget(-1, 0, false);
      else verifyBlock(0);
      while (!requeued_.empty() || !worklist_.empty()) {
        int32_t pc;
        if (!requeued_.empty()) {
          pc = requeued_.back();
          requeued_.pop_back();
          // An entry whose block has already been walked since it was queued is dropped.
          if (!blockAt(pc)->pending) continue;
        } else {
          pc = *worklist_.begin();
          worklist_.erase(worklist_.begin());
          if (!blockAt(pc)->pending) continue;
        }
        TypeFrame& b = *blockAt(pc);
        // Cleared before the walk, so a loop that branches back to this block can queue it again.
        b.pending = false;
        worklist_.erase(pc);
        verifyBlock(loadBlock(b));
      }
    } else {
      // If 0 is a block, the loop below covers it. If not, the opening stretch is walked here from
      // the entry frame.
      int32_t endMark = blockAt(0) ? 0 : verifyBlock(0);
      for (auto& [start, frame] : blocks_) {
        loadBlock(*frame);
        // Blocks must not overlap. If a walk ends at 12 with a 4-byte jump at 8, a block at 10
        // would start inside that jump and fails with 1021. A gap between blocks is allowed and is
        // simply not visited.
        if (start < endMark) fail(1021);
        endMark = verifyBlock(start);
      }
    }
    writer_->endMethod();
  }
}

// Runs the verifier once and turns an internal failure into the script's verify error. Script
// errors raised during the run pass through untouched.
void verifyOnce(MethodInfo* m, MethodEnv* env, Toplevel* top, CodeWriter* writer, bool trace, bool secondTry) {
  ScriptCore* core = top->core();
  try {
    BytecodeVerifier v(m, env, top, trace, secondTry);
    v.run(writer ? writer : nullptr);
  } catch (const VerifyFailure& f) {
    // The repeat is skipped when the first run was traced, when this is the repeat itself, or when
    // the failure is marked direct.
    if (!trace && !secondTry && !f.direct) {
      // The traced re-run prints the failing method's whole trace; what it
      // throws is dropped.
      CodeWriter discard;
      // Neither kind of error leaves this call: the inner catch takes the verify failure and the
      // outer handler the script exceptions. What the script gets is the failure of the first run.
      runTryCatch(
          core, [&] {
            try {
              verifyOnce(m, env, top, &discard, true, true);
            } catch (const VerifyFailure&) {
            }
          },
          [](Exception*) {});
    }
    // The traced repeat passes its failure back as it is, since the first run reports it.
    if (secondTry) throw;
    String* args[3] = {};
    for (int32_t i = 0; i < f.argc; ++i)
      args[i] = core->internStringUTF8(f.args[i].c_str(), int32_t(f.args[i].size()));
    // The cases have no break because throwVerifyError does not return.
    switch (f.argc) {
      case 0: top->throwVerifyError(f.id);
      case 1: top->throwVerifyError(f.id, {args[0]});
      case 2: top->throwVerifyError(f.id, {args[0], args[1]});
      default: top->throwVerifyError(f.id, {args[0], args[1], args[2]});
    }
  }
}

}  // namespace

// Keeps what is known at a block start after verification. It is called from the second pass, so
// the types are final. A second call for the same offset replaces the first.
void FrameRecorder::blockFrame(int32_t offset, const BlockFrameView& frame) {
  Block& b = blocks_[offset];
  b.localCount = frame.localCount();
  b.scopeDepth = frame.scopeDepth();
  b.stackDepth = frame.stackDepth();
  int32_t n = b.localCount + b.scopeDepth + b.stackDepth;
  // The view numbers its entries without gaps, so this one array holds locals, scopes and stack in
  // that order.
  b.entries.assign(size_t(n), Fact());
  for (int32_t i = 0; i < n; ++i) {
    StaticEntry e = frame.entry(i);
    Fact& f = b.entries[size_t(i)];
    f.isNull = e.isNull;
    f.notNull = e.notNull;
    // "*" and null have no type to record; isNull, set above, tells them apart.
    if (!e.type) continue;
    uint32_t id = 0;
    // Ids here are positions plus 1 in the recorder's own list, with 0 meaning not found, so they
    // differ from the verifier's ids. After two known types a new one gets 3.
    for (size_t k = 0; k < types_.size() && !id; ++k)
      if (types_[k] == e.type) id = uint32_t(k + 1);
    if (!id) {
      types_.push_back(e.type);
      id = uint32_t(types_.size());
    }
    f.type = id;
  }
}

namespace {

// Shared by both entry points. A caller that only wants the check passes no writer, and a
// throwaway one takes its place.
void verifyWith(MethodInfo* m, MethodEnv* env, Toplevel* top, CodeWriter* writer) {
  CodeWriter discard;
  if (!writer) writer = &discard;
  bool trace = top->core()->isVerboseFor(kVerboseVerify, m);
  try {
    verifyOnce(m, env, top, writer, trace, false);
  } catch (...) {
    // The second pass may have written part of the method by then. Anything thrown, a script error
    // included, tells the writer to give up before the error goes on.
    writer->abandon();
    throw;
  }
}

}  // namespace

// For a method that has an environment: its scope can stand in when no declaring scope list is
// known yet.
void verifyMethod(MethodInfo* m, MethodEnv* env, CodeWriter* writer) {
  verifyWith(m, env, env->toplevel(), writer);
}

// Verifies without an environment, so the declaring scope list must be known already. If it is
// not, declaringScope fails with 1039 or 1101, except for a type's own initializer, which starts
// with no outer scope.
void verifyMethodAhead(MethodInfo* m, Toplevel* toplevel, CodeWriter* writer) {
  verifyWith(m, nullptr, toplevel, writer);
}

}  // namespace tq::exec
