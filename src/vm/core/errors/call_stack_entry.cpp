#include "vm/core/errors/call_stack_entry.h"

#include "vm/core/errors/call_stack.h"

namespace tq {

CallStackEntry::CallStackEntry(CallStackCore* core, String* label) : label_(label) {
  if (label) link(core, nullptr, nullptr, nullptr, 0, 0);
}

CallStackEntry::~CallStackEntry() {
  if (core_) unlink();
}

void CallStackEntry::link(CallStackCore* core, MethodEnv* env, MethodInfo* method, void* frameBase,
                          Atom value0, Atom value1) {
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

void CallStackEntry::unlink() {
  core_->setDebugCallStack(previous_);
  core_ = nullptr;
}

}  // namespace tq
