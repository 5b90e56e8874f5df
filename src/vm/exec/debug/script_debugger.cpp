/*
 * Turns a core's method, line and return hooks into trace output, breakpoint stops and step stops.
 * registerBlock first fills the per-block tables from bytecode or a precompiled record; debugLine
 * later looks a call-stack entry's file and line up in them. A stop goes through stop(), which
 * puts the live step request aside, runs enterDebugger and lets the derived class ask for a new
 * step before execution goes on. The hooks and the step requests share stepping_, stepFloor_ and
 * stepDepth_, and a change to them must be followed by refreshInterest so the hook flags match.
 * DebugFrameView reads and writes values straight in an entry's frame memory.
 */
#include "vm/exec/debug/script_debugger.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>

#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/method_info.h"
#include "vm/exec/invoke/native_invoker.h"
#include "vm/exec/pc/record.h"
#include "vm/exec/reader/opcodes.h"
#include "vm/exec/verifier/verifier.h"

namespace tq {

namespace {

int64_t wallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A null method answers false, so callers may pass an entry's method unchecked.
bool hasBytecodeBody(MethodInfo* m) {
  return m && !m->isNative() && !(m->extraFlags() & mextra::kPrecompiled);
}

bool isPrecompiled(MethodInfo* m) { return m && (m->extraFlags() & mextra::kPrecompiled); }

}  // namespace

// --- SourceFileInfo -----------------------------------------------------------

void SourceFileInfo::addFunction(uint32_t method) {
  // A method is added again for each of its line instructions, so the search keeps its number in
  // the list once.
  if (std::find(functions_.begin(), functions_.end(), method) == functions_.end()) functions_.push_back(method);
}

// Needs a set that is not empty, since the size grows by doubling; both sets start with four
// words. Bit 300 lies in word 4, so four words become eight, and bit 300 - 256 = 44 of that word
// is set.
void SourceFileInfo::setBit(std::vector<uint64_t>& set, uint32_t bit) {
  size_t words = set.size();
  while (words <= bit / 64) words *= 2;
  set.resize(words);
  set[bit / 64] |= uint64_t(1) << (bit % 64);
}

bool SourceFileInfo::setBreakpoint(uint32_t line) {
  if (!hasCode(line)) return false;
  // Counted before the bit is set: setting the same breakpoint twice answers true both times but
  // raises the shared total once.
  if (!hasBreakpoint(line)) ++*breakpointTotal_;
  setBit(breakpoints_, line);
  return true;
}

bool SourceFileInfo::clearBreakpoint(uint32_t line) {
  // A set breakpoint also proves that its word exists, so the indexing below stays in range.
  if (!hasBreakpoint(line)) return false;
  --*breakpointTotal_;
  breakpoints_[line / 64] &= ~(uint64_t(1) << (line % 64));
  return true;
}

void SourceFileInfo::clearAllBreakpoints() {
  // The shared total covers other files too, so it drops by the bits set in each word instead of
  // going to zero.
  for (uint64_t& word : breakpoints_) {
    *breakpointTotal_ -= std::popcount(word);
    word = 0;
  }
}

// --- BlockDebugInfo -----------------------------------------------------------

SourceFileInfo* BlockDebugInfo::findSource(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : sources_[it->second].get();
}

SourceFileInfo* BlockDebugInfo::addSource(const std::string& name) {
  if (SourceFileInfo* f = findSource(name)) return f;
  // The size before the push is the index the new file is about to get.
  byName_.emplace(name, sources_.size());
  // Files are held by pointer, so one handed out earlier stays valid when the vector grows;
  // scanMethod and the sourceOf cache hold such pointers across additions.
  sources_.push_back(std::make_unique<SourceFileInfo>(name, breakpointTotal_));
  return sources_.back().get();
}

// Creates the entry on first use, with its lines at -1; findMethodLines is the lookup that leaves
// the table unchanged.
MethodLines& BlockDebugInfo::methodLines(uint32_t method) { return methods_[method]; }

const MethodLines* BlockDebugInfo::findMethodLines(uint32_t method) const {
  auto it = methods_.find(method);
  return it == methods_.end() ? nullptr : &it->second;
}

// --- DebugFrameView -----------------------------------------------------------

std::string DebugFrameView::methodName() const {
  if (MethodInfo* m = entry_->method()) return m->getName();
  return entry_->label() ? utf8Text(entry_->label()) : std::string();
}

std::string DebugFrameView::sourceFile() const {
  return entry_->sourceFile() ? utf8Text(entry_->sourceFile()) : std::string();
}

int32_t DebugFrameView::line() const { return entry_->line(); }

Atom* DebugFrameView::registers() const { return static_cast<Atom*>(entry_->frameBase()); }

// A typed frame also has a frame base, but its words are not atoms, so it must not count as having
// registers.
bool DebugFrameView::hasRegisters() const {
  return registers() && entry_->method() && entry_->env() && !typedFrame();
}

// A precompiled method's frame, entered through the debugger's call
// wrapper, has the typed argument buffer as its frame base and the number
// of arguments given in its first value: the receiver and the declared
// arguments given are read from it by their declared types.
bool DebugFrameView::typedFrame() const {
  return entry_->frameBase() && entry_->env() && isPrecompiled(entry_->method());
}

// Word 0 is the receiver and word i the i-th declared argument, the same numbering paramType uses.
// Callers check typedFrame first, as the method, environment and frame base are used unchecked.
Atom DebugFrameView::typedWord(int32_t i) const {
  const MethodSignature* sig = entry_->method()->getSignature(entry_->env()->toplevel()->raiser());
  const uint64_t* words = static_cast<const uint64_t*>(entry_->frameBase());
  return sig ? exec::resultAtom(entry_->env()->core(), words[i], sig->paramType(i)) : kUndefinedAtom;
}

int32_t DebugFrameView::paramCount() const {
  const MethodSignature* sig = entry_->method()->getSignature(entry_->env()->toplevel()->raiser());
  return sig ? sig->paramCount : 0;
}

int32_t DebugFrameView::registerCount() const {
  exec::BodyLayout body;
  return exec::readBodyLayout(entry_->method(), &body) ? body.localCount : 0;
}

int32_t DebugFrameView::scopeAreaSize() const {
  exec::BodyLayout body;
  return hasRegisters() && exec::readBodyLayout(entry_->method(), &body) ? body.maxScope : 0;
}

// The scope area lies right after the registers: with 6 registers, scope 0 is at index 6 of the
// frame.
Atom DebugFrameView::scopeAreaValue(int32_t i) const {
  if (i < 0 || i >= scopeAreaSize()) return kNullObjectAtom;
  return registers()[registerCount() + i];
}

bool DebugFrameView::firstLocalIsRest() const {
  return entry_->method()->hasFlag(mflags::kNeedRest) || entry_->method()->hasFlag(mflags::kNeedArguments);
}

int32_t DebugFrameView::argumentCount() const {
  // The first value holds the number of arguments given; clamping it to the declared count keeps
  // typedWord within the declared parameter types.
  if (typedFrame()) return int32_t(std::clamp<int64_t>(atomGetInt(entry_->value0()), 0, paramCount()));
  if (!hasRegisters()) return 0;
  // One register belongs to the receiver, so no more than the remaining ones are shown: 3
  // parameters in a body of 3 registers give 2 arguments.
  return std::min(paramCount(), std::max(registerCount() - 1, 0));
}

int32_t DebugFrameView::localCount() const {
  if (!hasRegisters()) return 0;
  // With 6 registers and 2 parameters, register 0 is the receiver, 1 and 2 are arguments and 3 to
  // 5 the 3 locals. A body with too few registers gives 0, not a negative count.
  return std::max(registerCount() - 1 - paramCount(), 0);
}

bool DebugFrameView::argument(int32_t i, Atom* out) const {
  if (i < 0 || i >= argumentCount()) return false;
  *out = typedFrame() ? typedWord(i + 1) : registers()[i + 1];
  return true;
}

bool DebugFrameView::local(int32_t i, Atom* out) const {
  if (i < 0 || i >= localCount()) return false;
  *out = registers()[paramCount() + 1 + i];
  return true;
}

bool DebugFrameView::setArgument(int32_t i, Atom value) {
  // A typed frame is refused because its buffer holds values in their declared types, and storing
  // an atom there would change their meaning.
  if (i < 0 || i >= argumentCount() || typedFrame()) return false;
  registers()[i + 1] = value;
  return true;
}

bool DebugFrameView::setLocal(int32_t i, Atom value) {
  if (i < 0 || i >= localCount() || (i == 0 && firstLocalIsRest())) return false;
  registers()[paramCount() + 1 + i] = value;
  return true;
}

Atom DebugFrameView::thisObject() const {
  if (typedFrame()) return typedWord(0);
  return hasRegisters() ? registers()[0] : kUndefinedAtom;
}

// --- ScriptDebugger -------------------------------------------------------------

ScriptDebugger::ScriptDebugger(ScriptCore* core, int32_t consoleLevel)
    : core_(core),
      consoleLevel_(consoleLevel),
      listenerRoot_(std::make_unique<CollectorRoot>(core->collector(), &listener_, sizeof listener_)),
      startMillis_(wallMillis()) {
  // The console level given here may already ask for lines or entries, so the flags are worked out
  // before the first hook.
  refreshInterest();
}

// The core holds a plain pointer to this object, which must be gone before the object is.
ScriptDebugger::~ScriptDebugger() { detach(); }

void ScriptDebugger::attach() { core_->setDebuggerHooks(this); }

void ScriptDebugger::detach() {
  // If another debugger has been attached since, it stays in place.
  if (core_->debuggerHooks() == this) core_->setDebuggerHooks(nullptr);
}

CallStackEntry* ScriptDebugger::current() const {
  return static_cast<CallStackEntry*>(core_->debugCallStack());
}

// The entry is traced and reported before enterPrecompiled, whose line calls may already stop.
void ScriptDebugger::debugMethod(MethodEnv* env) {
  traceMethod(env);
  MethodInfo* m = env->method();
  // Script methods, interpreted or precompiled; not the runtime's natives.
  if (!m->isNative() || (m->extraFlags() & mextra::kPrecompiled)) methodEntered(env);
  if (m->extraFlags() & mextra::kPrecompiled) enterPrecompiled(env);
}

// A precompiled body with lines: its frame names its file, takes the body's
// defining line as its first line and then its first statement's line, so
// a breakpoint or a step stops there before the body runs. Without any use
// for lines the entry only records where it is.
void ScriptDebugger::enterPrecompiled(MethodEnv* env) {
  MethodInfo* m = env->method();
  CallStackEntry* e = current();
  // The file and line are written to the current entry, so it must belong to this method.
  BlockDebugInfo* block = e && e->method() == m ? blockInfoFor(m->pool()) : nullptr;
  const MethodLines* lines = block && m->id() >= 0 ? block->findMethodLines(uint32_t(m->id())) : nullptr;
  if (!lines || !lines->precompiledFile) return;
  // The file is set before the line calls, because the breakpoint lookup and the line trace read
  // it from the entry.
  e->setSourceFile(m->pool()->internedString(lines->precompiledFile));
  if (!wantsEveryLine()) {
    e->setLine(lines->bodyLine);
    return;
  }
  debugLine(lines->firstLine);
  debugLine(lines->bodyLine);
}

// Callers set inTrace_ first, since both the text conversions and the listener can run script
// whose own entries and lines would otherwise be traced in turn.
void ScriptDebugger::callListener(int32_t line) {
  CallStackEntry* e = current();
  if (!e || !e->env() || !atomIsObject(listener_)) return;
  auto* fn = static_cast<ScriptObject*>(atomPointer(listener_));
  std::string name = e->env()->method()->getName();
  // The arguments' texts: one whose conversion throws stays empty.
  std::string arguments;
  if (line == 0 && (listenerLevel_ == 2 || listenerLevel_ == 4)) {
    if (std::unique_ptr<DebugFrameView> f = frameAt(0)) {
      for (int32_t i = 0, n = f->argumentCount(); i < n; ++i) {
        Atom v = kUndefinedAtom;
        f->argument(i, &v);
        // The comma is added before the conversion, so a failed argument keeps its place: 1, a
        // throwing value and 3 give "1,,3".
        if (i) arguments += ',';
        // Each argument has its own try frame, so one that throws does not end the loop. Both the
        // normal and the catch path must reach endTry.
        TryFrame conversion;
        conversion.beginTry(core_);
        try {
          if (String* text = core_->atomToString(v)) arguments += utf8Text(text);
          conversion.endTry();
        } catch (const ScriptException&) {
          conversion.beginCatch();
          conversion.endTry();
        }
      }
    }
  }
  // The texts stay on this stack, where the collector finds them.
  Atom argv[5] = {listener_, kNullObjectAtom, kNullObjectAtom, kNullObjectAtom, kNullObjectAtom};
  // This frame covers making the strings as well as the call, so a script exception from either
  // ends here and not in the traced method.
  TryFrame frame;
  frame.beginTry(core_);
  try {
    argv[1] = core_->newStringUTF8(e->sourceFile() ? utf8Text(e->sourceFile()).c_str() : "")->toAtom();
    argv[2] = atomFromDouble(core_->collector(), double(line));
    argv[3] = core_->newStringUTF8(name.c_str())->toAtom();
    argv[4] = core_->newStringUTF8(arguments.c_str())->toAtom();
    // argv[0] is the receiver, here the listener itself, and is not part of the count of 4.
    fn->call(4, argv);
    frame.endTry();
  } catch (const ScriptException&) {
    frame.beginCatch();
    frame.endTry();
  }
}

void ScriptDebugger::traceMethod(MethodEnv* env) {
  const bool toListener = hasListener() && listenerLevel_ > 0;
  // Also true while a listener started from here runs: methods it enters are not traced.
  if (inTrace_ || (consoleLevel_ <= 0 && !toListener)) return;
  inTrace_ = true;
  if (toListener) callListener(0);
  if (consoleLevel_ <= 0) {
    inTrace_ = false;
    return;
  }
  std::string name = env->method()->getName();
  std::string head = std::to_string(uint64_t(wallMillis() - startMillis_)) + " VMINF: MTHD " +
                     (name.empty() ? "<unknown>" : name) + " (";
  TextPrinter& out = core_->console();
  out.writeBytes(head.data(), head.size());
  if (consoleLevel_ == 2 || consoleLevel_ == 4) {
    // The printer's own form of each value: no script runs inside a trace.
    if (std::unique_ptr<DebugFrameView> f = frameAt(0)) {
      for (int32_t i = 0, n = f->argumentCount(); i < n; ++i) {
        Atom v = kUndefinedAtom;
        f->argument(i, &v);
        if (i) out.writeChar(',');
        out.writeAtom(v);
      }
    }
  }
  out.writeCString(")\n");
  inTrace_ = false;
}

// Line tracing starts above level 2 for console and listener alike, each judged by its own level.
// inTrace_ is shared with traceMethod, so neither trace starts inside the other.
void ScriptDebugger::traceLine(int32_t line) {
  if (inTrace_) return;
  const bool toListener = hasListener() && listenerLevel_ > 2;
  if (consoleLevel_ <= 2 && !toListener) return;
  inTrace_ = true;
  if (toListener) callListener(line);
  if (consoleLevel_ > 2) {
    CallStackEntry* e = current();
    std::string out = std::to_string(uint64_t(wallMillis() - startMillis_)) + " VMINF: LINE    " +
                      std::to_string(line) +
                      (e && e->sourceFile() ? "\t\t " + utf8Text(e->sourceFile()) + "\n" : "\t\t ??? \n");
    core_->console().writeBytes(out.data(), out.size());
  }
  inTrace_ = false;
}

void ScriptDebugger::debugFile(String* name) {
  if (CallStackEntry* e = current()) e->setSourceFile(name);
}

void ScriptDebugger::debugLine(int32_t line) {
  CallStackEntry* e = current();
  if (!e) return;
  int32_t previous = e->line();
  // Recorded before any trace or stop, so that whoever looks at the frame then sees the new line.
  e->setLine(line);
  // A fresh entry starts at 0; a caller a callee returned to at -1.
  bool first = previous <= 0;
  // Several line instructions for one line count as one arrival. After a call returned, the
  // previous line is -1, so coming back to the same line goes on as a first line.
  if (!first && previous == line) return;
  if (!first) traceLine(line);
  if (stepping_) {
    if (stepDepth_ >= 0) {
      // The starting frame has returned. This comes before the test for a first line because a
      // caller just returned to reports exactly such a line.
      if (e->depth() < stepDepth_) return stop();
      if (first) return;
    } else if (first) {
      return;
    }
    // A floor of -1 accepts any depth, otherwise the frame must be at the floor or shallower.
    // Started at depth 5, step over has floor 5: a new line at depth 6 passes on to the breakpoint
    // test, one at depth 5 stops.
    if (stepFloor_ == -1 || stepFloor_ >= e->depth()) return stop();
  }
  // Without this, a breakpoint on a line that makes a call could stop a second time when the
  // callee returns to it.
  if (first) return;
  if (breakpointTotal_ > 0 && (hasBytecodeBody(e->method()) || isPrecompiled(e->method()))) {
    // The sign is tested before the cast, as a negative line would turn into a huge bit number.
    if (SourceFileInfo* f = sourceOf(e); f && line > 0 && f->hasBreakpoint(uint32_t(line))) return stop();
  }
  if (watchpointsActive_ && hitWatchpoint()) stop();
}

void ScriptDebugger::debugReturn(int32_t depth) {
  // A step begun at depth 5 reacts to returns at depth 5 or less; a callee returning at 6 leaves
  // it alone.
  if (!stepping_ || stepDepth_ < 0 || depth > stepDepth_) return;
  // Both go to -1 while stepping_ stays on, which makes debugLine skip the depth test and stop at
  // the next line that is not a frame's first.
  stepFloor_ = stepDepth_ = -1;
  refreshInterest();
}

void ScriptDebugger::stop() {
  // Stops can nest when script run inside enterDebugger stops again. Each level keeps the outer
  // saved request here and puts it back at the end.
  StepRequest before = saved_;
  saved_ = {stepping_, stepFloor_, stepDepth_};
  // Cleared before enterDebugger so that code run during the stop is not stepped. A request made
  // inside enterDebugger is left live when this returns.
  stepping_ = false;
  stepFloor_ = stepDepth_ = -1;
  refreshInterest();
  enterDebugger();
  saved_ = before;
}

void ScriptDebugger::stepInto() {
  CallStackEntry* e = current();
  stepping_ = true;
  // From depth 5 this gives floor -1 and depth 5: a new line in the frame or a callee stops, and
  // so does the caller's line at depth 4.
  stepFloor_ = -1;
  stepDepth_ = e ? e->depth() : 0;
  refreshInterest();
}

void ScriptDebugger::stepOver() {
  CallStackEntry* e = current();
  stepping_ = true;
  stepFloor_ = stepDepth_ = e ? e->depth() : 0;
  refreshInterest();
}

void ScriptDebugger::stepOut() {
  CallStackEntry* e = current();
  int32_t depth = e ? e->depth() : 0;
  stepping_ = true;
  // From depth 5 the floor is 4, so further lines at depth 5 do not end the step; the caller's
  // line at depth 4 does, being below the starting depth.
  stepFloor_ = depth - 1;
  stepDepth_ = depth;
  refreshInterest();
}

// Meant to be called from within enterDebugger, since stop() replaces the saved request once that
// returns. If no step was live before the stop, none is after this.
void ScriptDebugger::resumeSavedStep() {
  stepping_ = saved_.stepping;
  stepFloor_ = saved_.floor;
  stepDepth_ = saved_.depth;
  refreshInterest();
}

std::unique_ptr<DebugFrameView> ScriptDebugger::frameAt(int32_t n) const {
  if (n < 0) return nullptr;
  CallStackEntry* e = current();
  for (int32_t i = 0; e && i < n; ++i) e = e->previous();
  return e ? std::make_unique<DebugFrameView>(e, n) : nullptr;
}

int32_t ScriptDebugger::frameCount() const {
  int32_t n = 0;
  // The count ends at kMaxFrames, so a deeper recursion reports 500; frameAt itself has no such
  // limit.
  for (CallStackEntry* e = current(); e && n < kMaxFrames; e = e->previous()) ++n;
  return n;
}

BlockDebugInfo* ScriptDebugger::blockInfoFor(const ConstantPool* pool) const {
  auto it = blockIndex_.find(reinterpret_cast<uintptr_t>(pool));
  return it == blockIndex_.end() ? nullptr : blocks_[it->second].get();
}

SourceFileInfo* ScriptDebugger::sourceOf(const CallStackEntry* entry) const {
  if (!entry->method() || !entry->sourceFile()) return nullptr;
  const uintptr_t pool = reinterpret_cast<uintptr_t>(entry->method()->pool());
  // Compares the string's address, not its text. A lookup that found nothing is remembered as well
  // and answers null again.
  if (entry->sourceFile() == lastName_ && pool == lastPool_) return lastSource_;
  BlockDebugInfo* block = blockInfoFor(entry->method()->pool());
  SourceFileInfo* found = block ? block->findSource(utf8Text(entry->sourceFile())) : nullptr;
  lastName_ = entry->sourceFile();
  lastPool_ = pool;
  lastSource_ = found;
  return found;
}

void ScriptDebugger::registerBlock(ConstantPool* pool, size_t blockSize) {
  uintptr_t id = reinterpret_cast<uintptr_t>(pool);
  // A pool already known keeps its tables, and with them the breakpoints set in its files.
  if (blockIndex_.count(id)) return;
  // A null answer remembered for this pool before it was registered would otherwise keep hiding
  // its files.
  lastName_ = nullptr;
  lastPool_ = 0;
  lastSource_ = nullptr;
  auto info = std::make_unique<BlockDebugInfo>(id, blockSize, &breakpointTotal_);
  for (uint32_t i = 0; i < pool->methodCount(); ++i) scanMethod(info.get(), pool, i);
  readPrecompiledLines(info.get(), pool);
  blockIndex_.emplace(id, blocks_.size());
  blocks_.push_back(std::move(info));
}

// Walks the body instruction by instruction from its start. On code it cannot follow it gives up,
// and what was collected up to there stays.
void ScriptDebugger::scanMethod(BlockDebugInfo* info, ConstantPool* pool, uint32_t index) {
  MethodInfo* m = pool->methods[index];
  if (!hasBytecodeBody(m)) return;
  exec::BodyLayout body;
  if (!exec::readBodyLayout(m, &body) || !body.code) return;
  const uint8_t* code = body.code;
  const uint8_t* end = code + body.codeLength;
  const uint8_t* blockStart = pool->at(0);
  SourceFileInfo* file = nullptr;
  for (const uint8_t* pc = code; pc < end;) {
    uint8_t op = *pc;
    if (opcodeInfo(op).operandCount < 0) return;
    DecodedInstruction ins;
    const uint8_t* next = decodeInstruction(pc, end, &ins);
    if (op == kOpLookupSwitch) {
      // The case offsets after the count: count + 1 of three bytes each.
      if (ins.operand & 0xC0000000u) return;
      uint64_t tail = (uint64_t(ins.operand) + 1) * 3;
      // The bytes left are compared first, so the pointer is never moved past the end of the body.
      if (uint64_t(end - next) < tail) return;
      next += tail;
    }
    if (op == kOpDebug && ins.byteOperand == 1 && ins.operand < pool->stringCount()) {
      // A register's name: the first one given stays.
      uint32_t id = uint32_t(m->id() < 0 ? int32_t(index) : m->id());
      std::vector<std::string>& names = info->methodLines(id).registerNames;
      // Naming register 3 in an empty list makes four entries, the first three left empty for
      // registers without a name.
      if (names.size() <= ins.operand2) names.resize(ins.operand2 + 1);
      if (names[ins.operand2].empty()) names[ins.operand2] = std::string(pool->stringAt(ins.operand));
    } else if (op == 0xF1 && ins.operand < pool->stringCount()) {
      // The file applies to the line instructions after it until another one is named; lines
      // before the first file are left out.
      file = info->addSource(std::string(pool->stringAt(ins.operand)));
    } else if (op == 0xF0 && file) {
      uint32_t id = uint32_t(m->id() < 0 ? int32_t(index) : m->id());
      file->addFunction(id);
      file->markCodeLine(ins.operand);
      MethodLines& lines = info->methodLines(id);
      int32_t line = int32_t(ins.operand);
      int32_t offset = int32_t(pc - blockStart);
      if (lines.firstLine < 0 || line < lines.firstLine) lines.firstLine = line;
      if (line > lines.lastLine) lines.lastLine = line;
      if (lines.lowestOffset < 0 || offset < lines.lowestOffset) lines.lowestOffset = offset;
    }
    pc = next;
  }
}

void ScriptDebugger::readPrecompiledLines(BlockDebugInfo* info, ConstantPool* pool) {
  const auto* record = static_cast<const pc::AotAbcInfo*>(pool->hookContext);
  const pc::DebugLineTable* table = record ? record->debugInfo : nullptr;
  if (!table) return;
  for (uint32_t i = 0; i < table->count; ++i) {
    // Fields are checked before use: the method and string must be in the pool, and the lines must
    // satisfy 1 <= entry <= body <= last <= INT32_MAX, so the casts to int32_t below keep their
    // values.
    const pc::DebugLineRecord& r = table->records[i];
    // A table that does not fit its block is skipped record by record.
    if (r.method < 0 || uint32_t(r.method) >= pool->methodCount() || !r.fileString ||
        r.fileString >= pool->stringCount() || !r.entryLine || r.bodyLine < r.entryLine ||
        r.lastLine < r.bodyLine || r.lastLine > uint32_t(INT32_MAX))
      continue;
    MethodInfo* m = pool->methods[uint32_t(r.method)];
    // Bytecode bodies got their lines from scanMethod, and a record naming one must not overwrite
    // them.
    if (!isPrecompiled(m)) continue;
    const uint32_t id = uint32_t(m->id() < 0 ? r.method : m->id());
    SourceFileInfo* file = info->addSource(std::string(pool->stringAt(r.fileString)));
    file->addFunction(id);
    // Only the first statement takes a breakpoint: the defining line is the
    // frame's first line, where nothing stops (nor, then, on a body written
    // on that same line).
    if (r.bodyLine != r.entryLine) file->markCodeLine(r.bodyLine);
    MethodLines& lines = info->methodLines(id);
    lines.firstLine = int32_t(r.entryLine);
    lines.lastLine = int32_t(r.lastLine);
    lines.bodyLine = int32_t(r.bodyLine);
    // A file index other than 0 is what tells enterPrecompiled that this method has a line record.
    lines.precompiledFile = r.fileString;
    m->setExtraFlags(mextra::kDebugLines);
  }
}

}  // namespace tq
