/*
 * Makes the Exception objects that carry a thrown value with its stack trace, and throws them. A
 * throw is first reported to the debugger and to telemetry, then recorded as the core's current
 * exception, and only then leaves as a C++ ScriptException. Both collected types trace their own
 * pointers, so a new pointer field must be added to gcTrace too.
 */
#include "vm/core/errors/exception.h"

#include <new>
#include <string>

#include "gc/collector/trace_chunks.h"

#include "vm/core/errors/try_frame.h"
#include "vm/core/strings/string.h"

namespace tq {

// --- stack traces ----------------------------------------------------------------

StackTrace* StackTrace::create(Collector* c, int32_t count) {
  if (count < 0) count = 0;
  // Zeroed memory matters: the collector may trace elements before they are filled, and setFile's
  // barrier finds a null as the old file.
  void* mem = c->allocExtra(sizeof(StackTrace), size_t(count) * sizeof(Element),
                            kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced);
  return ::new (mem) StackTrace(count);
}

// Works in chunks for long traces; printed_ is marked only in the first, at cursor 0.
bool StackTrace::gcTrace(Collector* c, size_t cursor) {
  if (cursor == 0) c->markPointer(printed_);
  Element* e = elements();
  return traceChunk(cursor, size_t(count_), [&](size_t i) {
    // A pseudo-frame's method word is 1, no pointer. Its name word may be a
    // collected string or a debugger record pointer we do not own the type
    // of: marked conservatively, which ignores anything outside the heap.
    if (reinterpret_cast<uintptr_t>(e[i].method) > 1) c->markPointer(e[i].method);
    c->conservativeMark(reinterpret_cast<uintptr_t>(e[i].nameOrExtra), false);
    c->markPointer(e[i].file);
  });
}

StackTrace::~StackTrace() {
  // Files and the printed text are counted references, so a dying trace has to give its counts
  // back.
  for (int32_t i = 0; i < count_; ++i) gcRcDecrement(&elements()[i].file);
  gcRcDecrement(&printed_);
}

void StackTrace::setFile(int32_t i, String* file) {
  gcWriteBarrierRC(Collector::collectorOf(this), this, &elements()[i].file, file);
}

void StackTrace::setPrintedText(String* text) {
  gcWriteBarrierRC(Collector::collectorOf(this), this, &printed_, text);
}

// --- exceptions --------------------------------------------------------------------

Exception* Exception::create(CallStackCore* core, Atom value) {
  Collector* c = core->callStackCollector();
  auto* e = new (c, kGCZero | kGCContainsPointers) Exception();
  if (value != kNullObjectAtom) gcWriteBarrierAtom(c, e, &e->value_, value);
  e->flags_ = 0;
  StackTrace* trace = nullptr;
  // A value that brings its own trace keeps it; otherwise the calls active now are captured.
  // Either may leave null.
  if (!core->errorValueStackTrace(value, &trace)) trace = core->captureStackTrace();
  gcWriteBarrier(c, e, &e->stackTrace_, trace);
  return e;
}

Exception::~Exception() {
  gcClearAtomSlot(&value_);
}

bool Exception::gcTrace(Collector* c, size_t /*cursor*/) {
  c->markAtom(value_);
  c->markPointer(stackTrace_);
  return false;
}

namespace {

void reportThrow(CallStackCore* core, Exception* e) {
  if (core->hasDebugger() && !(e->flags() & Exception::kDebuggerAsked)) {
    // Set before asking and kept only if the debugger says so: a rethrow of the same object then
    // does not ask it again.
    e->setFlags(e->flags() | Exception::kDebuggerAsked);
    bool caught = isExceptionCaught(core, e);
    bool keep = (caught && !core->reportsCaughtExceptions()) ? false
                                                             : core->debuggerExceptionThrown(e, caught);
    if (!keep) e->setFlags(e->flags() & ~Exception::kDebuggerAsked);
  }
  if (!(e->flags() & Exception::kNotReported) && core->telemetryEnabled()) {
    std::string text;
    core->appendThrownValueText(e->value(), text);
    text += '\n';
    core->printCallStackMethods(text);
    core->sendTelemetryMetric(".as.exception", text);
  }
}

}  // namespace

void throwException(CallStackCore* core, Exception* e) {
  reportThrow(core, e);
  core->setCurrentException(e);
  throw ScriptException{e};
}

void throwAtom(CallStackCore* core, Atom value) {
  throwException(core, Exception::create(core, value));
}

// Walks from the innermost frame outward without changing anything. The default case covers
// kCatchIfHandled, where a no from the debugger's stack continues the walk; running out of frames
// means uncaught.
bool isExceptionCaught(CallStackCore* core, Exception* e) {
  for (TryFrame* f = core->tryFrames(); f; f = f->previous()) {
    switch (f->catchAction()) {
      case TryFrame::kCatchAll:
      case TryFrame::kCatchAllHost:
        return true;
      case TryFrame::kCatchNone:
        return false;
      case TryFrame::kPassOutward:
        break;
      default:
        if (core->debuggerStackCatches(e)) return true;
        break;
    }
  }
  return false;
}

}  // namespace tq
