// Whether a native's calling timeline still stands for its clip after an
// argument's conversion ran script code (which may remove that clip): the
// natives that check give up when it went.
#pragma once

#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq {

class CallerWatch {
 public:
  explicit CallerWatch(script2::NativeCallRecord* r) : record_(r) {
    if (!r->timeline) return;
    if (script2::Script2Object* o = r->rt->host().scriptObjectOf(r->timeline)) {
      clip_ = script2::Script2Value::fromObject(*r->rt, o);
      watched_ = true;
    }
  }
  // True without a calling timeline (nothing to lose).
  bool alive() const {
    if (!watched_) return true;
    if (clip_.kind() != script2::kKindClip) return false;
    script2::Script2Object* o = static_cast<script2::ClipHandle*>(clip_.untaggedPointer())->resolve();
    return o && o->getTimeline() == record_->timeline;
  }

 private:
  script2::NativeCallRecord* record_;
  script2::Script2Value clip_;
  bool watched_ = false;
};

}  // namespace tq
