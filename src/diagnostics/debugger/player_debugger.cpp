#include "diagnostics/debugger/player_debugger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <cstdio>
#include <thread>

#include "gc/collector/enter_scope.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/method_env.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/loader/block_loader.h"

namespace tq {

PlayerDebugger::PlayerDebugger(ScriptCore* core, DebugSession* session)
    : ScriptDebugger(core, 0),
      session_(session),
      enabled_(session->isConnected()),
      exposed_(AtomHashtableHolder::create(core->collector(), 2)),
      exposedRoot_(core->collector(), &exposed_, sizeof exposed_),
      watchWords_(core->collector(), 2),
      watchRoot_(core->collector(), &watchWords_, sizeof watchWords_) {
  session_->setVmTarget(this);
  // Queued requests (a suspend among them) are read at method entries,
  // those of lineless precompiled bodies too. The session outlives this.
  entryMail_ = &session_->queue().countWord();
}

PlayerDebugger::~PlayerDebugger() { session_->setVmTarget(nullptr); }

bool PlayerDebugger::active() const { return session_->isConnected(); }

BlockDebugInfo* PlayerDebugger::addBlock(ConstantPool* pool, size_t blockSize) {
  size_t before = blockInfoCount();
  ScriptDebugger::registerBlock(pool, blockSize);
  if (blockInfoCount() == before) return nullptr;
  BlockDebugInfo* block = blockInfoAt(blockInfoCount() - 1);
  for (size_t i = 0; i < block->sourceCount(); ++i) scripts_.push_back({session_->allocateScriptId(), block->sourceAt(i)});
  return block;
}

void PlayerDebugger::registerBlock(ConstantPool* pool, size_t blockSize) {
  const size_t known = scripts_.size();
  BlockDebugInfo* block = addBlock(pool, blockSize);
  if (!block) return;
  if (session_->isConnected())
    for (size_t i = known; i < scripts_.size(); ++i) announce(scripts_[i]);
  // New code the debugger has just heard of stops before it runs, so that
  // breakpoints can be set in it.
  if (block->sourceCount() && session_->isConnected()) {
    session_->setHaltReason(DebugSession::kScriptsAnnounced);
    session_->requestHalt(true);
  }
}

void PlayerDebugger::announce(const Script& s) {
  DebugMessageWriter& w = session_->beginMessage(14);
  w.u32(s.id);
  w.u32(0);
  w.text(s.file->name());
  w.text("");
  w.u32(0);
  session_->sendMessageNow();
}

void PlayerDebugger::announceScripts() {
  // The loader hands a block to the debugger only while one is connected,
  // and the core read the first movie's blocks before its session (and so
  // this debugger) existed: the movies' pools it holds are read here, in
  // the order they were loaded. The runtime's libraries (read with native
  // tables) carry no lines.
  for (const pc::AotAbcInfo* record : loadedRecordsWithoutNatives(core()))
    if (ConstantPool* pool = libraryPool(core(), *record)) addBlock(pool, size_t(record->blockLength));
  for (const Script& s : scripts_) announce(s);
}

uint32_t PlayerDebugger::scriptIdOf(const SourceFileInfo* file) const {
  for (const Script& s : scripts_)
    if (s.file == file) return s.id;
  return 0;
}

SourceFileInfo* PlayerDebugger::fileOf(uint32_t script) const {
  for (const Script& s : scripts_)
    if (s.id == script) return s.file;
  return nullptr;
}

bool PlayerDebugger::setLineBreakpoint(uint32_t script, uint32_t line) {
  SourceFileInfo* f = fileOf(script);
  return f && f->setBreakpoint(line);
}

void PlayerDebugger::clearAllLineBreakpoints() {
  for (const Script& s : scripts_) s.file->clearAllBreakpoints();
}

bool PlayerDebugger::clearLineBreakpoint(uint32_t script, uint32_t line) {
  SourceFileInfo* f = fileOf(script);
  return f && f->clearBreakpoint(line);
}

void PlayerDebugger::resumeWith(uint32_t command) {
  if (!halted_) return;
  if (command == 20) stepOver();
  if (command == 21) stepInto();
  if (command == 22) stepOut();
  if (command == 31) resumeSavedStep();
  halted_ = false;
}

PlayerDebugger::Place PlayerDebugger::entryPlace(const CallStackEntry* entry) const {
  const Place none{0xFFFFFFFFu, 0xFFFFFFFFu};
  MethodInfo* m = entry ? entry->method() : nullptr;
  BlockDebugInfo* block = m && m->id() >= 0 ? blockInfoFor(m->pool()) : nullptr;
  const MethodLines* lines = block ? block->findMethodLines(uint32_t(m->id())) : nullptr;
  if (!lines || lines->firstLine <= 0) return none;
  SourceFileInfo* file = nullptr;
  if (lines->precompiledFile) {
    if (String* name = m->pool()->internedString(lines->precompiledFile)) file = block->findSource(utf8Text(name));
  } else {
    for (size_t i = 0; i < block->sourceCount() && !file; ++i) {
      SourceFileInfo* s = block->sourceAt(i);
      const std::vector<uint32_t>& fns = s->functions();
      if (std::find(fns.begin(), fns.end(), uint32_t(m->id())) != fns.end()) file = s;
    }
  }
  const uint32_t id = file ? scriptIdOf(file) : 0;
  return id ? Place{id, uint32_t(lines->firstLine)} : none;
}

void PlayerDebugger::sendCallStack() {
  if (session_->haltReason() == DebugSession::kNoHalt) session_->setHaltReason(DebugSession::kBreakpoint);
  const bool wide = session_->wideLines();
  using Where = Place;
  auto where = [&](const DebugFrameView& f) -> Where {
    SourceFileInfo* file = sourceOf(f.entry());
    uint32_t id = file ? scriptIdOf(file) : 0;
    if (id && f.line() > 0) return {id, uint32_t(f.line())};
    // A frame stopped as it was entered has reached no line yet: it is at
    // its method's first line.
    return entryPlace(f.entry());
  };
  auto location = [&](DebugMessageWriter& w, Where at) {
    if (wide)
      w.location(at.script, at.line, true);
    else
      w.u32(at.script == 0xFFFFFFFFu ? 0xFFFFFFFFu : debugLocation(at.script, at.line));
  };
  const int32_t count = frameCount();
  // The halt is where the innermost frame with a place is: a stop asked for
  // by a runtime function (enterDebugger) shows its script caller's line.
  Where innermost{0xFFFFFFFFu, 0xFFFFFFFFu};
  for (int32_t i = 0; i < count && innermost.script == 0xFFFFFFFFu; ++i) innermost = where(*frameAt(i));
  DebugMessageWriter& halt = session_->beginMessage(16);
  location(halt, innermost);
  halt.u64(1);
  halt.text("");
  session_->sendMessageNow();
  DebugMessageWriter& stack = session_->beginMessage(27);
  location(stack, innermost);
  stack.u32(uint32_t(count));
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<DebugFrameView> f = frameAt(i);
    location(stack, where(*f));
    stack.u64(1);
    stack.text(f->methodName());
  }
  session_->sendMessageNow();
}

Atom parseValueWord(const std::string& text, uint32_t radix) {
  if (text.size() >= 65) return kUndefinedAtom;
  size_t at = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    at = 2;
  }
  if (at == text.size()) return kUndefinedAtom;
  uint64_t word = 0;
  for (; at < text.size(); ++at) {
    const char ch = text[at];
    uint32_t digit;
    if (ch >= '0' && ch <= '9') digit = uint32_t(ch - '0');
    else if (ch >= 'a' && ch <= 'f') digit = uint32_t(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F') digit = uint32_t(ch - 'A' + 10);
    else return kUndefinedAtom;
    word = word * radix + digit;
  }
  return (word & 7) == 0 ? kUndefinedAtom : Atom(word);
}

bool PlayerDebugger::exposed(uint64_t word) const {
  const Atom a = Atom(word);
  if (word < 4 || !(atomIsObject(a) || atomIsNamespace(a))) return false;
  return exposed_->table().contains(a);
}

void PlayerDebugger::writeVariable(DebugMessageWriter& out, uint64_t parent, const std::string& name,
                                   Atom value, uint32_t flags) {
  out.u64(parent);
  out.text(name);
  if ((atomIsObject(value) || atomIsNamespace(value)) && value >= 4 && !exposed(uint64_t(value)))
    exposed_->table().put(value, kTrueAtom);
  auto hex = [](uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  if (value < 4) {
    out.u16(5);
    out.u32(flags);
  } else if (atomIsInteger(value) || atomIsDouble(value)) {
    out.u16(0);
    out.u32(flags);
    out.text(utf8Text(core()->atomToString(value)));
  } else if (atomIsBoolean(value)) {
    out.u16(1);
    out.u32(flags);
    out.u8(value == kTrueAtom ? 1 : 0);
  } else if (atomIsString(value)) {
    out.u16(2);
    out.u32(flags);
    out.text(utf8Text(core()->atomToString(value)));
  } else if (atomIsObject(value)) {
    auto* o = static_cast<ScriptObject*>(atomPointer(value));
    Traits* t = o->traits();
    std::string cls = t && t->name() ? utf8Text(t->name()) : std::string();
    out.u16(3);
    out.u32(flags);
    out.u64(uint64_t(value));
    out.u32(0);
    out.u16(ScriptObject::isFunction(o) ? 1 : 0);
    out.u16(0);
    out.text((cls.empty() ? std::string("{}") : cls) + "@" + hex(uint64_t(value)));
  } else if (atomIsNamespace(value)) {
    out.u16(18);
    out.u32(flags);
    out.u64(uint64_t(value));
    out.u32(0);
    out.u16(0);
    out.u16(0);
    out.text("Namespace@" + std::to_string(int64_t(value)));
  } else {
    out.u16(6);
    out.u32(flags);
  }
}

void PlayerDebugger::writeFrameVariables(DebugMessageWriter& out, uint32_t depth) {
  std::unique_ptr<DebugFrameView> f =
      depth < uint32_t(frameCount()) ? frameAt(int32_t(depth)) : nullptr;
  if (!f) {
    out.u32(0xFFFFFFFFu);
    return;
  }
  out.u32(depth);
  out.u32(0);
  const Atom frameId = core()->internStringUTF8(std::to_string(depth).c_str())->toAtom();
  const uint64_t parent = uint64_t(frameId);
  writeVariable(out, parent, "frame", frameId);
  Atom self = f->thisObject();
  if (!atomIsUndefined(self)) writeVariable(out, parent, "this", self);
  const MethodLines* lines = nullptr;
  if (MethodInfo* m = f->entry()->method())
    if (BlockDebugInfo* block = blockInfoFor(m->pool())) lines = block->findMethodLines(uint32_t(m->id()));
  auto nameOf = [&](int32_t reg) -> std::string {
    if (lines && reg >= 0 && size_t(reg) < lines->registerNames.size()) return lines->registerNames[size_t(reg)];
    return {};
  };
  const int32_t args = f->argumentCount();
  for (int32_t i = 0, n = f->localCount(); i < n; ++i) {
    Atom v = kUndefinedAtom;
    f->local(i, &v);
    std::string name = nameOf(args + 1 + i);
    writeVariable(out, parent, name.empty() ? std::to_string(i) + " (unnamed local variable)" : name, v);
  }
  if (args > 0) {
    writeVariable(out, parent, "$arguments", atomFromInt32(args));
    for (int32_t i = 0; i < args; ++i) {
      Atom v = kUndefinedAtom;
      f->argument(i, &v);
      std::string name = nameOf(i + 1);
      writeVariable(out, parent, name.empty() ? "undefined" : name, v);
    }
  }
  writeVariable(out, parent, "$scopechain", atomFromInt32(0));
  // The scope chain: the scopes the method pushed, from the top down, then
  // those it captured, innermost first; each object under a running index,
  // a class object marked.
  int32_t index = 0;
  auto scopeEntry = [&](Atom v) {
    if (!atomIsObject(v) || v < 4) return;
    auto* o = static_cast<ScriptObject*>(atomPointer(v));
    writeVariable(out, parent, std::to_string(index++), v, o->asClassClosure() ? 0x4000000 : 0);
  };
  for (int32_t i = f->scopeAreaSize() - 1; i >= 0; --i) scopeEntry(f->scopeAreaValue(i));
  if (f->hasRegisters())
    if (ScopeChain* captured = f->entry()->env()->scope())
      for (int32_t i = captured->size() - 1; i >= 0; --i) scopeEntry(captured->getScope(i));
}

bool PlayerDebugger::filterException(Exception* e, bool willBeCaught) {
  if (!enabled_ || inDebugger_ || inFilter_ || !session_->isConnected() || !core()->debugCallStack()) return false;
  inFilter_ = true;
  // The value's text may run script (its toString): anything that throws
  // there is dropped, and its own throw is not reported again.
  std::string text;
  TryFrame frame;
  frame.beginTry(core());
  try {
    if (String* s = core()->atomToString(e->value())) text = utf8Text(s);
    if (e->stackTrace())
      if (std::string trace = utf8Text(StackTrace::format(e->stackTrace(), core())); !trace.empty())
        text += "\n" + trace;
    frame.endTry();
  } catch (const ScriptException&) {
    frame.beginCatch();
    frame.endTry();
  }
  DebugMessageWriter detail;
  detail.u8(willBeCaught ? 1 : 0);
  writeVariable(detail, 0, "", e->value());
  session_->notifyError(DebugSession::kVmException, text, detail.bytes());
  inFilter_ = false;
  if (session_->haltReason() == DebugSession::kFault && session_->stopRequested()) {
    session_->setStopRequested(false);
    haltHere();
  }
  return true;
}

void PlayerDebugger::methodEntered(MethodEnv* env) {
  if (!enabled_ || inDebugger_ || inFilter_) return;
  if (!session_->haltRequested()) {
    if (!session_->isConnected()) return;
    // A suspend the debugger sent while the script runs stops it here.
    session_->processQueueIfAny();
    if (!session_->stopRequested() || session_->haltReason() != DebugSession::kSuspend) return;
  }
  // Only in code of the movie's scripts: the runtime's own bodies (the
  // builtin libraries, precompiled without lines) are no place the
  // debugger could show, and may run before the movie's scripts are known.
  MethodInfo* m = env->method();
  const BlockDebugInfo* block = m ? blockInfoFor(m->pool()) : nullptr;
  if (!block || block->sourceCount() == 0) return;
  // Nor in a method without lines (a generated script initializer): the
  // halt comes at the first method the debugger can show, before any line
  // that could take a breakpoint has run.
  if (entryPlace(static_cast<CallStackEntry*>(core()->debugCallStack())).script == 0xFFFFFFFFu) return;
  if (!session_->haltRequested()) session_->setStopRequested(false);
  if (!session_->isActive()) {
    session_->connect(false);
    if (!session_->haltRequested()) return;
  }
  haltHere();
}

void PlayerDebugger::enterDebugger() {
  if (!enabled_) return;
  if (!session_->isConnected()) {
    enabled_ = false;
    session_->requestHalt(false);
    return;
  }
  if (inDebugger_) return;
  inDebugger_ = true;
  // Halted time is no script time: the script's timeout clock stands still
  // while the debugger holds the script, and the deadline moves on by the
  // halt when it ends (a getter or call the debugger runs meanwhile is
  // timed on its own). Left as it was when something else paused it.
  struct HaltedClock {
    PlayerScriptCore* core;
    explicit HaltedClock(ScriptCore* c) : core(dynamic_cast<PlayerScriptCore*>(c)) {
      if (core && !core->pauseScriptTimeout()) core = nullptr;
    }
    ~HaltedClock() {
      if (core) core->resumeScriptTimeout();
    }
    HaltedClock(const HaltedClock&) = delete;
    HaltedClock& operator=(const HaltedClock&) = delete;
  } haltedClock(core());
  // The player knows it is held by the debugger while the halt lasts (its
  // lookup caches and frame work ask), and is told when it goes on. It is
  // marked before "halted" goes out, so a debugger that hears the halt
  // finds the player stopped.
  auto* playerCore = dynamic_cast<PlayerScriptCore*>(core());
  CorePlayer* player = playerCore ? playerCore->player() : nullptr;
  if (player) player->markDebuggerStop();
  struct StopEnd {
    CorePlayer* player;
    ~StopEnd() {
      if (player) player->continueFromDebuggerStop(true);
    }
  } stopEnd{player};
  sendCallStack();
  session_->beginMessage(17);
  session_->sendMessageNow();
  halted_ = true;
  // The halt loop: the session's commands are served on this thread until
  // one ends the halt or the debugger goes away (a disconnect releases).
  while (halted_ && session_->isConnected()) {
    if (!session_->processQueue()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  halted_ = false;
  session_->requestHalt(false);
  session_->setHaltReason(DebugSession::kNoHalt);
  // What the halt's assignments and calls changed does not stop the next
  // line.
  refreshWatchValues();
  // Ids from this halt name nothing in the next one.
  exposed_ = AtomHashtableHolder::create(core()->collector(), 2);
  inDebugger_ = false;
  if (!session_->isConnected()) enabled_ = false;
}

std::string PlayerDebugger::registerName(const DebugFrameView& f, int32_t reg) const {
  MethodInfo* m = f.entry()->method();
  BlockDebugInfo* block = m ? blockInfoFor(m->pool()) : nullptr;
  const MethodLines* lines = block ? block->findMethodLines(uint32_t(m->id())) : nullptr;
  if (lines && reg >= 0 && size_t(reg) < lines->registerNames.size()) return lines->registerNames[size_t(reg)];
  return {};
}

Atom PlayerDebugger::textOf(Atom thrown) {
  // Its text may throw in turn: that leaves the value undefined.
  Atom text = kUndefinedAtom;
  TryFrame frame;
  frame.beginTry(core());
  try {
    if (String* s = core()->atomToString(thrown)) text = s->toAtom();
    frame.endTry();
  } catch (const ScriptException&) {
    frame.beginCatch();
    frame.endTry();
  }
  return text;
}

namespace {

// A getter or setter the debugger runs gets its own script timeout on a
// player's core (a bare virtual machine core has no watchdog).
void limitEvaluation(std::optional<PlayerScriptCore::EvaluationTimeout>& limit, ScriptCore* core, int32_t ms) {
  if (auto* player = dynamic_cast<PlayerScriptCore*>(core)) limit.emplace(player, ms);
}

}  // namespace

template <class Body>
Atom PlayerDebugger::guarded(Body&& body, uint32_t* flags) {
  Atom value = kUndefinedAtom;
  // The thrown value's text is taken once the handler is left: its
  // toString runs script.
  Atom thrown = kUndefinedAtom;
  bool threw = false;
  TryFrame frame;
  frame.beginTry(core());
  try {
    value = body();
    frame.endTry();
  } catch (const ScriptException&) {
    frame.beginCatch();
    if (Exception* e = core()->currentException()) thrown = e->value();
    threw = true;
    frame.endTry();
  }
  if (!threw) return value;
  *flags |= 0x40000;
  return textOf(thrown);
}

Atom PlayerDebugger::readMember(Atom object, const std::string& name, uint32_t* flags) {
  if (!atomIsObject(object) || object < 4) return kUndefinedAtom;
  // The holder the listing names it on (an enclosing class's static lives
  // on that class), else the name as written.
  const FoundMember found = findMember(object, name);
  if (found.ns) return readMember(found.holder, Multiname(found.ns, found.local), flags);
  Multiname m;
  if (!parseMemberName(static_cast<ScriptObject*>(atomPointer(object))->toplevel(), object, name, &m))
    return kUndefinedAtom;
  return readMember(object, m, flags);
}

Atom PlayerDebugger::readMember(Atom object, const Multiname& m, uint32_t* flags) {
  if (!atomIsObject(object) || object < 4) return kUndefinedAtom;
  auto* o = static_cast<ScriptObject*>(atomPointer(object));
  return guarded(
      [&] {
        std::optional<PlayerScriptCore::EvaluationTimeout> limit;
        limitEvaluation(limit, core(), getterTimeoutMs_);
        return o->toplevel()->getProperty(object, m, o->vtable());
      },
      flags);
}

Atom PlayerDebugger::findInFrame(const DebugFrameView& f, const std::string& name, Multiname* m) {
  // The scopes the frame sees: those it pushed, top down, then those it
  // captured, innermost first; the receiver last (a precompiled frame has
  // no scopes of its own, and a method need not push its receiver).
  auto eachScope = [&](auto&& visit) -> Atom {
    auto offer = [&](Atom v) { return atomIsObject(v) && v >= 4 && visit(v); };
    for (int32_t i = f.scopeAreaSize() - 1; i >= 0; --i)
      if (offer(f.scopeAreaValue(i))) return f.scopeAreaValue(i);
    if (f.hasRegisters())
      if (ScopeChain* captured = f.entry()->env()->scope())
        for (int32_t i = captured->size() - 1; i >= 0; --i)
          if (offer(captured->getScope(i))) return captured->getScope(i);
    if (offer(f.thisObject())) return f.thisObject();
    return kUndefinedAtom;
  };
  // Lookups can raise (an ambiguous name, a script initializer that
  // throws): such a step finds nothing.
  auto quietly = [&](auto&& body) -> Atom {
    Atom hit = kUndefinedAtom;
    TryFrame frame;
    frame.beginTry(core());
    try {
      hit = body();
      frame.endTry();
    } catch (const ScriptException&) {
      frame.beginCatch();
      frame.endTry();
      hit = kUndefinedAtom;
    }
    return hit;
  };
  // (a) A scope whose class binds the name.
  Atom holder = quietly([&] {
    return eachScope([&](Atom v) {
      auto* o = static_cast<ScriptObject*>(atomPointer(v));
      const Multiname found = memberFor(v, name);
      if (o->toplevel()->getBinding(o->traits(), found) == 0) return false;
      *m = found;
      return true;
    });
  });
  if (holder != kUndefinedAtom) return holder;
  // (b) A global definition of the method's domain ("uri::name" names one
  // in a package).
  if (MethodEnv* env = f.entry()->env()) {
    holder = quietly([&]() -> Atom {
      const size_t cut = name.rfind("::");
      String* local = core()->internStringUTF8(cut == std::string::npos ? name.c_str() : name.c_str() + cut + 2);
      Namespace* ns = cut == std::string::npos
                          ? env->toplevel()->publicNamespace()
                          : core()->internNamespace(core()->newNamespaceForUri(
                                core()->internStringUTF8(name.substr(0, cut).c_str()), Namespace::kNamespace));
      const Multiname wanted(ns, local);
      ScriptObject* global = env->finddef(wanted);
      if (!global) return kUndefinedAtom;
      *m = cut == std::string::npos ? memberFor(global->toAtom(), name) : wanted;
      return global->toAtom();
    });
    if (holder != kUndefinedAtom) return holder;
  }
  // (c) A scope holding it as a dynamic property.
  return quietly([&] {
    return eachScope([&](Atom v) {
      auto* o = static_cast<ScriptObject*>(atomPointer(v));
      const Multiname found = memberFor(v, name);
      if (!o->hasMultinameProperty(found)) return false;
      *m = found;
      return true;
    });
  });
}

void PlayerDebugger::writeValue(DebugMessageWriter& out, uint64_t id, const std::string& name, uint32_t flags) {
  Atom value = kUndefinedAtom;
  uint32_t recordFlags = 0;
  if (id == 0) {
    std::unique_ptr<DebugFrameView> f = frameCount() > 0 ? frameAt(0) : nullptr;
    if (f && name == "this") {
      value = f->thisObject();
    } else if (f) {
      Multiname m;
      const Atom holder = findInFrame(*f, name, &m);
      value = holder == kUndefinedAtom ? kUndefinedAtom : readMember(holder, m, &recordFlags);
    }
  } else if (exposed(id)) {
    const Atom target = Atom(id);
    if (name.empty()) {
      value = target;
    } else if (atomIsNamespace(target)) {
      // A namespace has two members of its own and no others.
      auto* ns = static_cast<Namespace*>(atomPointer(target));
      if (name == "uri" && ns->uri()) value = ns->uri()->toAtom();
      else if (name == "prefix") value = ns->prefix();
    } else if ((flags & 1) && atomIsObject(target)) {
      value = readMember(target, name, &recordFlags);
    }
  }
  writeVariable(out, id, name, value, recordFlags);
  if (!(flags & 2) || atomIsNull(value) || atomIsUndefined(value)) return;
  writeMembers(out, value, !(flags & 4));
}

std::string PlayerDebugger::memberName(Namespace* ns, String* local) {
  const std::string name = local ? utf8Text(local) : std::string();
  if (!ns || ns->isPublic()) return name;
  char word[24];
  std::snprintf(word, sizeof word, "%llx", static_cast<unsigned long long>(ns->toAtom()));
  return (ns->uri() ? utf8Text(ns->uri()) : std::string()) + "@" + word + "::" + name;
}

Toplevel* PlayerDebugger::toplevelOf(Atom value) {
  if (atomIsObject(value) && value >= 4) return static_cast<ScriptObject*>(atomPointer(value))->toplevel();
  for (int32_t i = 0, n = frameCount(); i < n; ++i) {
    const Atom self = frameAt(i)->thisObject();
    if (atomIsObject(self) && self >= 4) return static_cast<ScriptObject*>(atomPointer(self))->toplevel();
  }
  return nullptr;
}

namespace {

// The namespace kind's flag of a declared member's record.
uint32_t namespaceKindFlags(Namespace* ns) {
  if (!ns) return 0;
  switch (ns->kind()) {
    case Namespace::kPrivate: return 0x800000;
    case Namespace::kProtected: case Namespace::kStaticProtected: return 0x1000000;
    case Namespace::kInternal: return 0x1800000;
    case Namespace::kNamespace: return ns->isPublic() ? 0 : 0x2000000;
    default: return 0;
  }
}

bool isFunctionValue(Atom v) {
  return atomIsObject(v) && v >= 4 && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(v)));
}

}  // namespace

void PlayerDebugger::listMembers(Atom value, Toplevel* top, bool keepFunctions, MemberVisitor& visit) {
  if (!top || atomIsNull(value) || atomIsUndefined(value) || atomIsNamespace(value)) return;
  const bool object = atomIsObject(value);
  auto* o = object ? static_cast<ScriptObject*>(atomPointer(value)) : nullptr;
  // A primitive value's members are its builtin class's (its traits and
  // that class's prototype).
  Traits* traits = o ? o->traits() : top->toTraits(value);
  ScriptObject* prototype = o ? o->delegate() : top->toPrototype(value);
  for (Traits* t = traits; t; t = t->base()) {
    TraitsBindings* b = t->fetchBindings();
    for (size_t i = 0; b && i < b->entryCount(); ++i) visit.declared(value, b, b->entry(i), false);
  }
  // The own dynamic properties in enumeration order; a throw while
  // enumerating ends the list.
  auto dynamicOf = [&](ScriptObject* holder, uint32_t flags, bool keep) {
    TryFrame frame;
    frame.beginTry(core());
    try {
      for (int32_t i = holder->nextNameIndex(0); i > 0; i = holder->nextNameIndex(i)) {
        String* keyText = core()->atomToString(holder->nextName(i));
        const std::string n = keyText ? utf8Text(keyText) : std::string();
        // The constructor each prototype names is left out.
        if (flags == 0x4 && n == "constructor") continue;
        const Atom v = holder->nextValue(i);
        if (!keep && isFunctionValue(v)) continue;
        visit.dynamic(holder->toAtom(), n, v, flags);
      }
      frame.endTry();
    } catch (const ScriptException&) {
      frame.beginCatch();
      frame.endTry();
    }
  };
  if (o) dynamicOf(o, 0x20000, true);
  // Then what the prototypes hold, up the chain (read only here: a store
  // goes to the object itself), a nearer one's name first. A chain longer
  // than the runtime's lookups go ends the list there.
  constexpr int kMaxPrototypeSteps = 256;
  int steps = 0;
  for (ScriptObject* p = prototype; p && steps < kMaxPrototypeSteps; p = p->delegate(), ++steps)
    dynamicOf(p, 0x4, keepFunctions);
  // The statics of the classes the value's class was defined inside (its
  // own class and the base classes among them): the scope chain of its
  // class's initializer, innermost first, the global scope left out, each
  // class object's own level only.
  if (Toplevel::isXMLValue(value)) return;
  DispatchTable* table = o ? o->vtable() : top->vtableOf(value);
  MethodEnv* init = table ? table->init() : nullptr;
  ScopeChain* chain = init ? init->scope() : nullptr;
  if (!chain) return;
  ScopeShape* shape = chain->shape();
  for (int32_t i = chain->size() - 1; i >= 1; --i) {
    const Atom scope = chain->getScope(i);
    if (!atomIsObject(scope) || scope < 4 || (shape && i < shape->size() && shape->isWithLevel(i))) continue;
    ClassClosure* cls = static_cast<ScriptObject*>(atomPointer(scope))->asClassClosure();
    if (!cls) continue;
    TraitsBindings* b = cls->traits()->fetchBindings();
    for (size_t k = 0; b && k < b->entryCount(); ++k) visit.declared(scope, b, b->entry(k), true);
  }
}

namespace {

// A static listing leaves out what every class object has: its prototype
// accessor, the classes it holds and its constant "length".
bool leftOutOfStatics(const TraitsBindings::Entry& e, BindingKind kind, Atom holder) {
  const std::string local = e.name ? utf8Text(e.name) : std::string();
  if (isAccessor(kind)) return local == "prototype";
  if (kind == BindingKind::Const && local == "length") return true;
  if (kind == BindingKind::Var || kind == BindingKind::Const) {
    const Atom v = static_cast<ScriptObject*>(atomPointer(holder))->getSlotAtom(bindingIndex(e.binding));
    return atomIsObject(v) && v >= 4 && static_cast<ScriptObject*>(atomPointer(v))->asClassClosure();
  }
  return false;
}

}  // namespace

PlayerDebugger::FoundMember PlayerDebugger::findMember(Atom value, const std::string& name) {
  // The listing's first member of exactly that name, else the first whose
  // text after "::" is the name; else the name as written.
  struct Finder final : MemberVisitor {
    const std::string& target;
    bool exact = false, suffix = false;
    FoundMember found;
    explicit Finder(const std::string& t) : target(t) {}
    void offer(Atom holder, const std::string& full, Namespace* ns, String* local) {
      if (exact) return;
      if (full == target) {
        exact = true;
        found = {holder, ns, local};
        return;
      }
      const size_t cut = full.find("::");
      if (!suffix && cut != std::string::npos && full.compare(cut + 2, std::string::npos, target) == 0) {
        suffix = true;
        found = {holder, ns, local};
      }
    }
    void declared(Atom holder, TraitsBindings* b, const TraitsBindings::Entry& e, bool statics) override {
      const BindingKind kind = bindingKind(e.binding);
      if (kind == BindingKind::Method) return;  // methods are not read by name here
      if ((kind == BindingKind::Var || kind == BindingKind::Const) && !atomIsObject(holder)) return;
      if (statics && leftOutOfStatics(e, kind, holder)) return;
      offer(holder, memberName(e.ns, e.name), e.ns, e.name);
    }
    void dynamic(Atom holder, const std::string& n, Atom, uint32_t) override {
      offer(holder, n, nullptr, nullptr);
    }
  } finder(name);
  listMembers(value, toplevelOf(value), false, finder);
  Toplevel* top = toplevelOf(value);
  if (!top) return {kUndefinedAtom, nullptr, nullptr};
  if (finder.exact || finder.suffix) {
    FoundMember f = finder.found;
    if (!f.ns) {
      f.ns = top->publicNamespace();
      f.local = core()->internStringUTF8(name.c_str());
    }
    return f;
  }
  return {value, nullptr, nullptr};
}

bool PlayerDebugger::parseMemberName(Toplevel* top, Atom value, const std::string& name, Multiname* m) {
  const size_t cut = name.find("::");
  if (cut == std::string::npos) {
    *m = Multiname(top->publicNamespace(), core()->internStringUTF8(name.c_str()));
    return true;
  }
  String* local = core()->internStringUTF8(name.c_str() + cut + 2);
  const size_t at = name.rfind('@', cut);
  if (at == std::string::npos) {
    // "uri::name": a member of the plain namespace of that URI.
    *m = Multiname(core()->internNamespace(core()->newNamespaceForUri(
                       core()->internStringUTF8(name.substr(0, cut).c_str()), Namespace::kNamespace)),
                   local);
    return true;
  }
  // "<uri>@<word>::name": the word names a namespace only when it is one
  // the debugger was shown, as a value or in a member's name of this value's
  // class chain; a word made up names nothing.
  const Atom word = parseValueWord(name.substr(at + 1, cut - at - 1), 16);
  if (atomIsUndefined(word)) return false;
  const Atom nsWord = Atom((uint64_t(word) & ~uint64_t(7)) | uint64_t(kAtomNamespace));
  Namespace* ns = nullptr;
  if (exposed(uint64_t(nsWord))) ns = static_cast<Namespace*>(atomPointer(nsWord));
  Traits* traits = nullptr;
  if (!ns) {
    TryFrame frame;
    frame.beginTry(core());
    try {
      traits = top->toTraits(value);
      frame.endTry();
    } catch (const ScriptException&) {
      frame.beginCatch();
      frame.endTry();
    }
  }
  for (Traits* t = traits; !ns && t; t = t->base()) {
    TraitsBindings* b = t->fetchBindings();
    for (size_t i = 0; !ns && b && i < b->entryCount(); ++i)
      if (b->entry(i).ns && b->entry(i).ns->toAtom() == nsWord) ns = b->entry(i).ns;
  }
  if (!ns) return false;
  *m = Multiname(ns, local);
  return true;
}

Multiname PlayerDebugger::memberFor(Atom object, const std::string& name) {
  auto* o = static_cast<ScriptObject*>(atomPointer(object));
  Namespace* suffixNs = nullptr;
  String* suffixName = nullptr;
  for (Traits* t = o->traits(); t; t = t->base()) {
    TraitsBindings* b = t->fetchBindings();
    for (size_t i = 0; b && i < b->entryCount(); ++i) {
      const TraitsBindings::Entry e = b->entry(i);
      const std::string full = memberName(e.ns, e.name);
      if (full == name) return Multiname(e.ns, e.name);
      const size_t cut = full.find("::");
      if (!suffixNs && cut != std::string::npos && full.compare(cut + 2, std::string::npos, name) == 0) {
        suffixNs = e.ns;
        suffixName = e.name;
      }
    }
  }
  if (suffixNs) return Multiname(suffixNs, suffixName);
  Multiname m;
  if (parseMemberName(o->toplevel(), object, name, &m)) return m;
  // A namespace word that names nothing: a name no member has.
  return Multiname(o->toplevel()->publicNamespace(), core()->internStringUTF8(name.c_str()));
}

void PlayerDebugger::writeMembers(DebugMessageWriter& out, Atom value, bool keepFunctions) {
  if (atomIsNamespace(value)) {
    // A namespace's two members.
    auto* ns = static_cast<Namespace*>(atomPointer(value));
    writeVariable(out, uint64_t(value), "uri", ns->uri() ? ns->uri()->toAtom() : kUndefinedAtom);
    writeVariable(out, uint64_t(value), "prefix", ns->prefix());
    return;
  }
  struct Writer final : MemberVisitor {
    PlayerDebugger& debugger;
    DebugMessageWriter& out;
    const uint64_t parent;
    const bool keepFunctions;
    std::vector<std::string> written;
    Writer(PlayerDebugger& d, DebugMessageWriter& o, uint64_t p, bool k)
        : debugger(d), out(o), parent(p), keepFunctions(k) {}
    bool fresh(const std::string& n) {
      if (std::find(written.begin(), written.end(), n) != written.end()) return false;
      written.push_back(n);
      return true;
    }
    // A function-shaped record: a method (its handle, its name) or an
    // accessor (its binding word, the member's name).
    void functionRecord(const std::string& n, uint32_t flags, uint64_t id, const std::string& typeName) {
      out.u64(parent);
      out.text(n);
      out.u16(3);
      out.u32(flags);
      out.u64(id);
      out.u32(0);
      out.u16(1);
      out.u16(0);
      out.text(typeName);
    }
    void declared(Atom holder, TraitsBindings* b, const TraitsBindings::Entry& e, bool statics) override {
      const BindingKind kind = bindingKind(e.binding);
      const uint32_t flags = namespaceKindFlags(e.ns) | (statics ? 0x200000 : 0);
      if (statics && leftOutOfStatics(e, kind, holder)) return;
      const std::string n = memberName(e.ns, e.name);
      if (kind == BindingKind::Method) {
        if (!keepFunctions) return;
        MethodInfo* m = bindingIndex(e.binding) < b->methods.size() ? b->methods[bindingIndex(e.binding)] : nullptr;
        if (m && fresh(n)) functionRecord(n, flags, uint64_t(reinterpret_cast<uintptr_t>(m)), m->getName());
      } else if (isAccessor(kind)) {
        const bool getter = kind == BindingKind::Get || kind == BindingKind::GetSet;
        const bool setter = kind == BindingKind::Set || kind == BindingKind::GetSet;
        if (fresh(n))
          functionRecord(n, flags | (getter ? 0x80000 : 0) | (setter ? 0x100000 : 0x4), e.binding,
                         e.name ? utf8Text(e.name) : std::string());
      } else if ((kind == BindingKind::Var || kind == BindingKind::Const) && atomIsObject(holder)) {
        const Atom v = static_cast<ScriptObject*>(atomPointer(holder))->getSlotAtom(bindingIndex(e.binding));
        if (fresh(n))
          debugger.writeVariable(out, parent, n, v, flags | (kind == BindingKind::Const ? 0x400004 : 0));
      }
    }
    void dynamic(Atom, const std::string& n, Atom v, uint32_t flags) override {
      if (fresh(n)) debugger.writeVariable(out, parent, n, v, flags);
    }
  } writer(*this, out, uint64_t(value), keepFunctions);
  listMembers(value, toplevelOf(value), keepFunctions, writer);
}

void PlayerDebugger::writeOperator(DebugMessageWriter& out, uint32_t op, const std::string& leftType,
                                   const std::string& leftText, const std::string& rightType,
                                   const std::string& rightText) {
  const Atom left = valueFromText(leftText, leftType), right = valueFromText(rightText, rightType);
  Toplevel* top = nullptr;
  for (Atom v : {left, right})
    if (!top && atomIsObject(v) && v >= 4) top = static_cast<ScriptObject*>(atomPointer(v))->toplevel();
  for (int32_t i = 0, n = frameCount(); !top && i < n; ++i) {
    const Atom self = frameAt(i)->thisObject();
    if (atomIsObject(self) && self >= 4) top = static_cast<ScriptObject*>(atomPointer(self))->toplevel();
  }
  Atom value = kUndefinedAtom;
  uint32_t flags = 0;
  if (top && op <= 3)
    value = guarded(
        [&] {
          switch (op) {
            case 0: return atomFromBool(atomIsType(left, top->classInstanceTraits(right)));
            case 1: return top->instanceOf(left, right);
            case 2: return atomFromBool(top->in(left, right));
            default: return atomIsType(left, top->classInstanceTraits(right)) ? left : kNullObjectAtom;
          }
        },
        &flags);
  writeVariable(out, 0, "", value, flags);
}

Atom PlayerDebugger::watchedSlot(size_t i) const {
  auto* holder = static_cast<ScriptObject*>(atomPointer(watchWords_.get(uint32_t(2 * i))));
  return holder->getSlotAtom(watches_[i].slot);
}

namespace {

// A slot read again gives a new number object each time: numbers compare
// by value (NaN as itself), everything else by its word.
bool sameSlotValue(Atom a, Atom b) {
  if (a == b) return true;
  const bool an = atomIsInteger(a) || atomIsDouble(a), bn = atomIsInteger(b) || atomIsDouble(b);
  if (!an || !bn) return false;
  const double x = atomToNumber(a), y = atomToNumber(b);
  return x == y || (std::isnan(x) && std::isnan(y));
}

}  // namespace

void PlayerDebugger::refreshWatchValues() {
  for (size_t i = 0; i < watches_.size(); ++i) watchWords_.set(uint32_t(2 * i + 1), watchedSlot(i));
}

bool PlayerDebugger::hitWatchpoint() {
  for (size_t i = 0; i < watches_.size(); ++i) {
    if (sameSlotValue(watchedSlot(i), watchWords_.get(uint32_t(2 * i + 1)))) continue;
    session_->setHaltReason(DebugSession::kWatch);
    return true;
  }
  return false;
}

bool PlayerDebugger::setWatch(uint64_t id, const std::string& name, uint16_t kind, uint16_t tag,
                              uint16_t* oldKind, uint16_t* oldTag) {
  size_t at = watches_.size();
  for (size_t i = 0; i < watches_.size(); ++i)
    if (watches_[i].object == id && watches_[i].name == name) at = i;
  if (kind == 0) {
    if (at == watches_.size()) return false;
    *oldKind = 2;
    *oldTag = watches_[at].tag;
    watches_.erase(watches_.begin() + std::ptrdiff_t(at));
    watchWords_.removeAt(uint32_t(2 * at));
    watchWords_.removeAt(uint32_t(2 * at));
    setWatchpointsActive(!watches_.empty());
    return true;
  }
  // Only writes are watched.
  if (kind != 2) return false;
  const Atom object = Atom(id);
  if (!exposed(id) || !atomIsObject(object)) return false;
  auto* o = static_cast<ScriptObject*>(atomPointer(object));
  // An ambiguous name raises: refused as unknown.
  Binding b = 0;
  TryFrame frame;
  frame.beginTry(core());
  try {
    b = o->toplevel()->getBinding(o->traits(), memberFor(object, name));
    frame.endTry();
  } catch (const ScriptException&) {
    frame.beginCatch();
    frame.endTry();
    return false;
  }
  const BindingKind k = bindingKind(b);
  if (k != BindingKind::Var && k != BindingKind::Const) return false;
  if (at < watches_.size()) {
    *oldKind = kind;
    *oldTag = watches_[at].tag;
  }
  const Watch w{id, name, bindingIndex(b), tag};
  if (at == watches_.size()) {
    watches_.push_back(w);
    watchWords_.add(object);
    watchWords_.add(kUndefinedAtom);
  } else {
    watches_[at] = w;
  }
  watchWords_.set(uint32_t(2 * at + 1), watchedSlot(at));
  setWatchpointsActive(true);
  return true;
}

void PlayerDebugger::writeCall(DebugMessageWriter& out, const DebugCallRequest& request) {
  const Atom target = valueFromText(request.targetValue, request.targetType);
  const std::string& name = request.functionName;
  // Receiver and arguments where the collector scans them (the texts make
  // strings and numbers as they are read).
  ScannedTempScope scratch(core()->callStackCollector(), (request.arguments.size() + 1) * sizeof(Atom));
  Atom* argv = static_cast<Atom*>(scratch.data());
  for (size_t i = 0; i <= request.arguments.size(); ++i) argv[i] = kUndefinedAtom;
  for (size_t i = 0; i < request.arguments.size(); ++i)
    argv[i + 1] = valueFromText(request.arguments[i].second, request.arguments[i].first);
  const int32_t argc = int32_t(request.arguments.size());
  uint32_t flags = 0;
  Atom value = kUndefinedAtom;
  auto* player = dynamic_cast<PlayerScriptCore*>(core());
  const int32_t limitMs = player && player->player() ? player->player()->getScriptTimeLimit() : 0;
  if (atomIsObject(target) && target > 4) {
    // A member of the object, called with the object as receiver.
    auto* o = static_cast<ScriptObject*>(atomPointer(target));
    value = guarded(
        [&] {
          std::optional<PlayerScriptCore::EvaluationTimeout> limit;
          limitEvaluation(limit, core(), limitMs);
          const Multiname m = memberFor(target, name);
          argv[0] = target;
          return request.construct ? o->toplevel()->constructPropertyByBinding(m, argc, argv, o->vtable())
                                   : o->toplevel()->callProperty(target, m, argc, argv);
        },
        &flags);
  } else if (request.frameDepth < uint32_t(frameCount())) {
    std::unique_ptr<DebugFrameView> f = frameAt(int32_t(request.frameDepth));
    const Atom self = f->thisObject();
    // A local or argument holding a function is called with no receiver
    // of its own; else a member of `this`, with `this` as receiver.
    Atom local = kUndefinedAtom;
    const int32_t args = f->argumentCount();
    bool found = false;
    for (int32_t i = 0, n = f->localCount(); i < n && !found; ++i)
      if (registerName(*f, args + 1 + i) == name) found = f->local(i, &local);
    for (int32_t i = 0; i < args && !found; ++i)
      if (registerName(*f, i + 1) == name) found = f->argument(i, &local);
    // Else the name as the frame finds it: its scopes, the domain's
    // globals, then the scopes' dynamic properties; the holder receives
    // the call (the receiver when nothing holds it: the call then raises).
    Multiname m;
    Atom holder = found ? kUndefinedAtom : findInFrame(*f, name, &m);
    if (!found && holder == kUndefinedAtom) {
      holder = self;
      if (atomIsObject(self) && self >= 4) m = memberFor(self, name);
    }
    if (atomIsObject(holder) && holder >= 4) {
      argv[0] = holder;  // kept where the collector scans it
      auto* o = static_cast<ScriptObject*>(atomPointer(holder));
      Toplevel* top = o->toplevel();
      value = guarded(
          [&] {
            std::optional<PlayerScriptCore::EvaluationTimeout> limit;
            limitEvaluation(limit, core(), limitMs);
            if (found) {
              if (!atomIsObject(local) || local < 4) top->throwTypeError(1006, {core()->internStringUTF8(name.c_str())});
              auto* fn = static_cast<ScriptObject*>(atomPointer(local));
              argv[0] = kNullObjectAtom;
              return request.construct ? fn->construct(argc, argv) : fn->call(argc, argv);
            }
            argv[0] = holder;
            return request.construct ? top->constructPropertyByBinding(m, argc, argv, o->vtable())
                                     : top->callProperty(holder, m, argc, argv);
          },
          &flags);
    }
  }
  writeVariable(out, atomIsObject(target) && target > 4 ? uint64_t(target) : 0, name, value, flags);
}

Atom PlayerDebugger::valueFromText(const std::string& text, const std::string& type) {
  std::string t;
  for (char ch : type) t.push_back(char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch));
  if (t == "object") {
    const Atom word = parseValueWord(text, 10);
    return exposed(uint64_t(word)) ? word : kUndefinedAtom;
  }
  if (t == "string") return core()->internStringUTF8(text.c_str())->toAtom();
  if (t == "number") {
    double d;
    if (text == "Infinity") d = std::numeric_limits<double>::infinity();
    else if (text == "-Infinity") d = -std::numeric_limits<double>::infinity();
    else {
      char* end = nullptr;
      d = text.empty() ? std::nan("") : std::strtod(text.c_str(), &end);
      if (!text.empty() && (end == nullptr || *end != '\0')) d = std::nan("");
    }
    return atomFromDouble(core()->collector(), d);
  }
  if (t == "boolean") return text == "true" ? kTrueAtom : kFalseAtom;
  if (t == "null") return kNullObjectAtom;
  return kUndefinedAtom;
}

void PlayerDebugger::assignValue(uint64_t id, const std::string& name, const std::string& type,
                                 const std::string& text) {
  const Atom value = valueFromText(text, type);
  if (id == 0) {
    std::unique_ptr<DebugFrameView> f = frameCount() > 0 ? frameAt(0) : nullptr;
    const bool undefinedText = atomIsString(value) && text == "undefined";
    if (f && !undefinedText) {
      const int32_t args = f->argumentCount();
      bool done = false;
      for (int32_t i = 0, n = f->localCount(); i < n && !done; ++i)
        if (registerName(*f, args + 1 + i) == name) {
          f->setLocal(i, value);  // a rest or arguments local refuses it
          done = true;
        }
      for (int32_t i = 0; i < args && !done; ++i)
        if (registerName(*f, i + 1) == name) {
          f->setArgument(i, value);
          done = true;
        }
    }
  } else if (exposed(id) && atomIsObject(Atom(id))) {
    const Atom target = Atom(id);
    TryFrame frame;
    frame.beginTry(core());
    try {
      auto* o = static_cast<ScriptObject*>(atomPointer(target));
      std::optional<PlayerScriptCore::EvaluationTimeout> limit;
      limitEvaluation(limit, core(), setterTimeoutMs_);
      o->toplevel()->setProperty(target, memberFor(target, name), value, o->vtable());
      frame.endTry();
    } catch (const ScriptException&) {
      frame.beginCatch();
      frame.endTry();
    }
  }
  notifyVariableSet(id, name, value);
}

void PlayerDebugger::notifyVariableSet(uint64_t parent, const std::string& name, Atom value) {
  if (!session_->isConnected() || (session_->squelched() && name != "$version")) return;
  // Numbers go as their double, objects by id, booleans as a byte; any
  // other value is sent as text (10).
  const bool number = atomIsInteger(value) || atomIsDouble(value);
  const bool object = (atomIsObject(value) || atomIsNamespace(value)) && value >= 4;
  const bool plain = value < 4 || atomIsUndefined(value);
  const bool asText = !(number || object || plain || atomIsBoolean(value));
  DebugMessageWriter& w = session_->beginMessage(asText ? 10 : 28);
  w.u64(parent);
  w.text(name);
  if (number) {
    w.u16(0);
    w.u32(0);
    w.f64(atomIsInteger(value) ? double(atomGetInt(value)) : atomDoubleValue(value));
  } else if (object) {
    w.u16(3);
    w.u32(0);
    w.u64(uint64_t(value));
  } else if (plain) {
    w.u16(value < 4 ? 5 : 6);
    w.u32(0);
  } else if (atomIsBoolean(value)) {
    w.u16(1);
    w.u32(0);
    w.u8(value == kTrueAtom ? 1 : 0);
  } else {
    w.u16(2);
    w.u32(0);
    String* s = core()->atomToString(value);
    w.text(s ? utf8Text(s) : std::string());
  }
  session_->sendMessageNow();
}

}  // namespace tq
