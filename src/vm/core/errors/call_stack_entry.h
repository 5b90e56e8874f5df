// CallStackEntry: the node each running script method (pushed by the invokers
// through MethodEnv::enterFrame) or labelled native pseudo-frame ("[newclass]",
// "[activation-object]") puts on the core's debugger call stack. It lives on
// the machine stack of the call; the chain is CallStackCore::debugCallStack.
//
// A linked entry that is destroyed (its scope left normally or by a C++
// throw) restores the top to its previous entry, so an unwinding never
// leaves a dead node on the chain. The debugger's entry and line hooks are
// MethodEnv::enterFrame's and exitFrame's (debugger_hooks.h).
#pragma once

#include <cstdint>

#include "vm/core/errors/call_stack.h"
#include "vm/core/values/atom.h"

namespace tq {

class CallStackCore;
class MethodEnv;
class MethodInfo;
class String;

class CallStackEntry {
 public:
  // Unlinked; MethodEnv::enterFrame fills and links it.
  CallStackEntry() = default;
  // A named native pseudo-frame, linked only when a label is given.
  CallStackEntry(CallStackCore* core, String* label);
  ~CallStackEntry() {
    if (core_) unlink();
  }
  CallStackEntry(const CallStackEntry&) = delete;
  CallStackEntry& operator=(const CallStackEntry&) = delete;

  // Makes this entry the top of `core`'s debugger call stack (depth is the
  // previous entry's plus one, the line 0).
  // Inline: every call a debugger watches links and unlinks one.
  void link(CallStackCore* core, MethodEnv* env, MethodInfo* method, void* frameBase, Atom value0,
            Atom value1) {
    auto* top = static_cast<CallStackEntry*>(core->debugCallStack());
    core_ = core;
    env_ = env;
    method_ = method;
    previous_ = top;
    frameBase_ = frameBase;
    value0_ = value0;
    value1_ = value1;
    line_ = 0;
    depth_ = top ? top->depth_ + 1 : 1;
    core->setDebugCallStack(this);
  }
  // The top becomes the previous entry; this entry is unlinked.
  void unlink() {
    core_->setDebugCallStack(previous_);
    core_ = nullptr;
  }

  bool linked() const { return core_ != nullptr; }
  CallStackCore* core() const { return core_; }
  MethodEnv* env() const { return env_; }
  MethodInfo* method() const { return method_; }
  CallStackEntry* previous() const { return previous_; }
  void* frameBase() const { return frameBase_; }
  // The interpreter gives the entry a debugger's wrapper linked for it the
  // activation's register area once it exists.
  void setFrameBase(void* base) { frameBase_ = base; }
  Atom value0() const { return value0_; }
  Atom value1() const { return value1_; }
  String* label() const { return label_; }
  // A named entry (a label, no method): a native's frame for the sampler.
  bool named() const { return label_ && !method_; }
  // The core's innermost call-frame link when a named entry was pushed: its
  // place among the script calls (the calls made from inside the native
  // push links inside it).
  const CallFrameLink* frameTop() const { return frameTop_; }
  // Written by the debugger's line hook; -1 once a callee returned to it.
  int32_t line() const { return line_; }
  void setLine(int32_t line) { line_ = line; }
  int32_t depth() const { return depth_; }
  // The source file the last file instruction named (a pool's interned
  // string, kept alive by its pool), null before one.
  String* sourceFile() const { return sourceFile_; }
  void setSourceFile(String* name) { sourceFile_ = name; }

 private:
  CallStackCore* core_ = nullptr;
  MethodEnv* env_ = nullptr;
  MethodInfo* method_ = nullptr;
  CallStackEntry* previous_ = nullptr;
  void* frameBase_ = nullptr;
  Atom value0_ = 0;
  Atom value1_ = 0;
  String* label_ = nullptr;
  const CallFrameLink* frameTop_ = nullptr;
  String* sourceFile_ = nullptr;
  int32_t line_ = 0;
  int32_t depth_ = 0;
};

// The core's script calls with the named native frames among them ("Array",
// "[newclass]": entries pushed while a sampler is attached), innermost
// first: a slot holds a method and a null label, or a named frame's label
// and a null method. Answers the count, or capacity + 1 when there were
// more.
int32_t collectStackFrames(const CallStackCore* core, MethodInfo** methods, String** labels, int32_t capacity);

}  // namespace tq
