#include "vm/core/errors/exception.h"

#include <new>

#include "vm/core/errors/try_frame.h"
#include "vm/core/strings/string.h"

namespace tq {

// --- stack traces ----------------------------------------------------------------

StackTrace* StackTrace::create(Collector* c, int32_t count) {
  if (count < 0) count = 0;
  void* mem = c->allocExtra(sizeof(StackTrace), size_t(count) * sizeof(Element),
                            kGCZero | kGCContainsPointers | kGCFinalize);
  return ::new (mem) StackTrace(count);
}

StackTrace::~StackTrace() {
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

void throwException(CallStackCore* core, Exception* e) {
  core->setCurrentException(e);
  throw ScriptException{e};
}

void throwAtom(CallStackCore* core, Atom value) {
  throwException(core, Exception::create(core, value));
}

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
