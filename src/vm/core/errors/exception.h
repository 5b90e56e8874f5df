// Thrown script values and their stack traces.
//
// A script throw is a C++ throw of ScriptException carrying the Exception
// record; the record also stays in the core's currentException, which the
// collector sees, for as long as it travels (the C++ exception object itself
// lives in memory the collector does not scan). Out-of-memory aborts are a
// different C++ type and pass through every script catch site.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/values/atom.h"

namespace tq {

class MethodInfo;
class String;
class StringCore;
class TextPrinter;

// A captured stack trace: one element per active script call, innermost
// first. Elements hold their source file counted. Traced exactly, 250
// frames per mark step.
class StackTrace final : public GCTraceableObject {
 public:
  struct Element {
    // A method, or the word 1 for a pseudo-frame given by name.
    MethodInfo* method;
    int32_t line;
    int32_t reserved;
    // A pseudo-frame's name, or for a method element a further pointer from
    // the debugger node (not printed).
    void* nameOrExtra;
    String* file;  // counted; may be null
  };
  static StackTrace* create(Collector* c, int32_t count);
  ~StackTrace() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  int32_t count() const { return count_; }
  Element& at(int32_t i) { return elements()[i]; }
  const Element& at(int32_t i) const { return const_cast<StackTrace*>(this)->elements()[i]; }
  void setFile(int32_t i, String* file);
  // The printed text, made once by format.
  String* printedText() const { return printed_; }
  void setPrintedText(String* text);
  // The text of the first 64 elements, one "\tat method[file:line]" line
  // each (pseudo-frames and empty elements skipped); made once and kept.
  static String* format(StackTrace* trace, StringCore* core);
  static constexpr int32_t kMaxPrintedFrames = 64;

 private:
  explicit StackTrace(int32_t count) : count_(count) {}
  Element* elements() { return reinterpret_cast<Element*>(this + 1); }
  int32_t count_;
  [[maybe_unused]] int32_t pad_ = 0;
  String* printed_ = nullptr;  // counted
};

// A source file name as stack traces show it: each ";" becomes the path
// separator (a backslash when the name holds one, else a slash), dropped
// when it follows a separator.
void printSourceFileName(const String* file, TextPrinter& out);

class Exception final : public GCTraceableObject {
 public:
  enum : uint32_t {
    kNotCatchableByScript = 0x1,  // script handlers skip it (the timeout's termination)
    kDebuggerAsked = 0x2,
    kNotReported = 0x4,  // not reported to telemetry
  };
  // The value with the Error object's trace, or a trace of the active calls.
  static Exception* create(CallStackCore* core, Atom value);
  ~Exception() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  Atom value() const { return value_; }
  StackTrace* stackTrace() const { return stackTrace_; }
  uint32_t flags() const { return flags_; }
  void setFlags(uint32_t flags) { flags_ = flags; }

 private:
  Exception() = default;
  Atom value_ = kNullObjectAtom;
  StackTrace* stackTrace_ = nullptr;
  uint32_t flags_ = 0;
};

// The C++ type of a script throw.
struct ScriptException {
  Exception* exception;
};

// Wraps value in a new Exception and throws it to the innermost try frame.
[[noreturn]] void throwAtom(CallStackCore* core, Atom value);
// Throws e (again) to the innermost try frame. First, with a debugger
// attached and e not yet shown to it, the debugger is told (unless a
// handler will catch e and the core does not report caught exceptions;
// flag kDebuggerAsked keeps its answer); then, unless e is kNotReported,
// active telemetry gets the metric ".as.exception": the value's text, a
// line end and the active methods innermost first, one per line. e becomes
// the core's current exception before the C++ throw, so it stays visible
// to the collector while it travels.
[[noreturn]] void throwException(CallStackCore* core, Exception* e);

// The debugger's question whether e will be caught: try frames from the
// innermost outward by their catch action.
bool isExceptionCaught(CallStackCore* core, Exception* e);

}  // namespace tq
