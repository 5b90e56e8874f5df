#include "diagnostics/debugger/player_debugger.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/script_object.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"

namespace tq {

PlayerDebugger::PlayerDebugger(ScriptCore* core, DebugSession* session)
    : ScriptDebugger(core, 0), session_(session) {
  session_->setVmTarget(this);
}

PlayerDebugger::~PlayerDebugger() { session_->setVmTarget(nullptr); }

bool PlayerDebugger::active() const { return session_->isConnected(); }

void PlayerDebugger::registerBlock(ConstantPool* pool, size_t blockSize) {
  size_t before = blockInfoCount();
  ScriptDebugger::registerBlock(pool, blockSize);
  if (blockInfoCount() == before) return;
  BlockDebugInfo* block = blockInfoAt(blockInfoCount() - 1);
  for (size_t i = 0; i < block->sourceCount(); ++i) {
    scripts_.push_back({session_->allocateScriptId(), block->sourceAt(i)});
    if (session_->isConnected()) announce(scripts_.back());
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

void PlayerDebugger::sendCallStack() {
  if (session_->haltReason() == DebugSession::kNoHalt) session_->setHaltReason(DebugSession::kBreakpoint);
  const bool wide = session_->wideLines();
  struct Where {
    uint32_t script, line;
  };
  auto where = [&](const DebugFrameView& f) -> Where {
    SourceFileInfo* file = sourceOf(f.entry());
    uint32_t id = file ? scriptIdOf(file) : 0;
    if (!id || f.line() <= 0) return {0xFFFFFFFFu, 0xFFFFFFFFu};
    return {id, uint32_t(f.line())};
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

void PlayerDebugger::writeVariable(DebugMessageWriter& out, uint64_t parent, const std::string& name,
                                   Atom value) {
  out.u64(parent);
  out.text(name);
  auto hex = [](uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  if (value < 4) {
    out.u16(5);
    out.u32(0);
  } else if (atomIsInteger(value) || atomIsDouble(value)) {
    out.u16(0);
    out.u32(0);
    out.text(utf8Text(core()->atomToString(value)));
  } else if (atomIsBoolean(value)) {
    out.u16(1);
    out.u32(0);
    out.u8(value == kTrueAtom ? 1 : 0);
  } else if (atomIsString(value)) {
    out.u16(2);
    out.u32(0);
    out.text(utf8Text(core()->atomToString(value)));
  } else if (atomIsObject(value)) {
    auto* o = static_cast<ScriptObject*>(atomPointer(value));
    Traits* t = o->traits();
    std::string cls = t && t->name() ? utf8Text(t->name()) : std::string();
    out.u16(3);
    out.u32(0);
    out.u64(uint64_t(value));
    out.u32(0);
    out.u16(ScriptObject::isFunction(o) ? 1 : 0);
    out.u16(0);
    out.text((cls.empty() ? std::string("{}") : cls) + "@" + hex(uint64_t(value)));
  } else if (atomIsNamespace(value)) {
    out.u16(18);
    out.u32(0);
    out.u64(uint64_t(value));
    out.u32(0);
    out.u16(0);
    out.u16(0);
    out.text("Namespace@" + std::to_string(int64_t(value)));
  } else {
    out.u16(6);
    out.u32(0);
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
}

bool PlayerDebugger::filterException(Exception* e, bool willBeCaught) {
  if (inDebugger_ || inFilter_ || !session_->isConnected() || !core()->debugCallStack()) return false;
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

void PlayerDebugger::enterDebugger() {
  if (inDebugger_ || !session_->isConnected()) return;
  inDebugger_ = true;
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
  session_->setHaltReason(DebugSession::kNoHalt);
  inDebugger_ = false;
}

}  // namespace tq
