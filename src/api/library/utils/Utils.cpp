// Small API classes: zip entries, FSCommand, the product manager's stubs,
// the security domain of a sandbox record, the responder (whose two
// functions the constructor stores).
#include "bodies/Utils.bodies.h"
#include "api/glint/system/FSCommand.h"
#include "api/glint/system/SecurityDomain.h"
#include "api/glint/events/TimerEvent.h"
#include "api/glint/utils/SetIntervalTimer.h"
#include "api/glint/utils/Timer.h"
#include "Utils.native.h"
#include "api/kelvo/utils/ProductManager.h"
#include "api/zoa/utils/ZipEntry.h"
#include "netbase/security/context_table.h"
#include "player/script/fs_command.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"

#include <limits>

namespace api::impl {

using api::glint_system::FSCommand;
using api::glint_system::SecurityDomain;
using api::kelvo_utils::ProductManager;
using api::zoa_utils::ZipEntry;

// --- ZipEntry ------------------------------------------------------------------

void ZipEntry_ctor(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, String* name, bool compress) {
  f.superConstruct<ZipEntry::Base>(self);
  self.set_name(name);
  self.set_compress(compress);
  self.set_flags(0x81A40000u);  // FILE | OWNER_READ | OWNER_WRITE | GROUP_READ | OTHER_READ
}

void ZipEntry_set_name(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, String* value) { set__name(self, value); }
void ZipEntry_set_compress(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, bool value) { set__compress(self, value); }
void ZipEntry_set_flags(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, uint32_t value) { set__flags(self, value); }
void ZipEntry_set_modified(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, pc::ObjectHandle value) {
  set__modified(self, value);
}

pc::ObjectHandle ZipEntry_get_data(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self) {
  // Made empty on first read and the same afterwards.
  if (!_data(self).p) set__data(self, pc::ObjectHandle{f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)))});
  return _data(self);
}

void ZipEntry_set_data(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, pc::ObjectHandle value) { set__data(self, value); }

ZipEntry ZipEntry_clone(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self) { return ZipEntry{}; }

// --- FSCommand -----------------------------------------------------------------

void FSCommand_static__fscommand(pc::Frame& f, NN<FSCommand::Class> self, String* command, String* args) {
  tq::sendFsCommand(f.toplevel(), command, args);
}

// --- SecurityDomain --------------------------------------------------------------

namespace {

const void* currentSandboxRecord(pc::Frame& f) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  tq::SecurityContext* context = core->securityContextOfCode(core->currentCodeContext());
  return context ? static_cast<const void*>(context->effectiveDomain()) : nullptr;
}

}  // namespace

void SecurityDomain_ctor(pc::FrameOf<SecurityDomain>& f, NN<SecurityDomain> self) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  // Only currentDomain may make one.
  if (!core->takeSecurityDomainCreation()) f.toplevel()->throwArgumentError(2012, {f.str("SecurityDomain"_s)});
  f.superConstruct<SecurityDomain::Base>(self);
  if (const void* record = currentSandboxRecord(f)) core->bindSecurityDomainObject(record, self.p);
}

SecurityDomain SecurityDomain_static_get_currentDomain(pc::Frame& f, NN<SecurityDomain::Class> self) {
  const void* record = currentSandboxRecord(f);
  if (!record) return SecurityDomain{};
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  if (tq::ScriptObject* made = core->securityDomainObject(record)) return SecurityDomain{made};
  core->allowSecurityDomainCreation(true);
  NN<SecurityDomain> domain = f.construct<SecurityDomain>();
  core->allowSecurityDomainCreation(false);
  return domain;
}

String* SecurityDomain_get_domainID(pc::FrameOf<SecurityDomain>& f, NN<SecurityDomain> self) { return nullptr; }

// --- ProductManager: nothing is installed or launched on this platform ------------

void ProductManager_ctor(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* name, bool shared) {
  f.superConstruct<ProductManager::Base>(self);
  set__shared(self, shared);  // the name is not kept
}
bool ProductManager_static_get_isAllowed(pc::Frame& f, NN<ProductManager::Class> self) {
  return true;  // the negation of the player's answer, which is always false here
}
bool ProductManager_get_running(pc::FrameOf<ProductManager>& f, NN<ProductManager> self) { return false; }
bool ProductManager_get_installed(pc::FrameOf<ProductManager>& f, NN<ProductManager> self) { return false; }
String* ProductManager_get_installedVersion(pc::FrameOf<ProductManager>& f, NN<ProductManager> self) {
  return nullptr;
}
bool ProductManager_launch(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* args) { return false; }
bool ProductManager_doDownload(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* caption,
                               String* fileName) {
  return false;
}
bool ProductManager_doSelfUpgrade(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* os) {
  return false;
}

// ---- timers ----

namespace {

using api::glint_events::TimerEvent;
using api::glint_utils::SetIntervalTimer;
using api::glint_utils::Timer;

natives::TimerObject* timerNative(NN<Timer> t) { return static_cast<natives::TimerObject*>(t.p); }

// RangeError 2066 for a negative delay, NaN or an infinity (0 is taken).
void checkTimerDelay(pc::Frame& f, double delay) {
  if (!(delay >= 0) || delay == std::numeric_limits<double>::infinity())
    f.toplevel()->throwError(tq::builtin_classes::kRangeError, 2066);
}

}  // namespace

void Timer_ctor(pc::FrameOf<Timer>& f, NN<Timer> self, double delay, int32_t repeatCount) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  checkTimerDelay(f, delay);
  set_m_repeatCount(self, repeatCount);
  set_m_delay(self, delay);
}

// A new delay takes effect at once: the next tick is a full delay away.
void Timer_set_delay(pc::FrameOf<Timer>& f, NN<Timer> self, double value) {
  checkTimerDelay(f, value);
  set_m_delay(self, value);
  if (self.running()) {
    self.stop();
    self.start();
  }
}

void Timer_set_repeatCount(pc::FrameOf<Timer>& f, NN<Timer> self, int32_t value) {
  set_m_repeatCount(self, value);
  if (self.running() && value != 0 && m_iteration(self) >= value) self.stop();
}

void Timer_start(pc::FrameOf<Timer>& f, NN<Timer> self) {
  if (self.running()) return;
  auto act = f.newActivation<Timer_start_Act>();
  act.set_timer(self);
  pc::Value tick = f.newClosure(kFn_Timer_start_tick, act);
  timerNative(self)->start(m_delay(self), tick.object());
}

// Counts, sends "timer", and at the repeat count stops and sends
// "timerComplete" (even when a listener stopped the timer meanwhile).
void Timer_start_tick(pc::Frame& f, pc::Value) {
  NN<Timer> self = f.deref(f.closureScope<Timer_start_Act>().timer());
  set_m_iteration(self, m_iteration(self) + 1);
  timerNative(self)->timerDispatch();
  const int32_t count = m_repeatCount(self);
  if (count != 0 && m_iteration(self) >= count) {
    self.stop();
    self.dispatchEvent(f.construct<TimerEvent>(f.classOf<TimerEvent>().TIMER_COMPLETE(), false, false));
  }
}

void Timer_reset(pc::FrameOf<Timer>& f, NN<Timer> self) {
  if (self.running()) self.stop();
  set_m_iteration(self, 0);
}

void SetIntervalTimer_ctor(pc::FrameOf<SetIntervalTimer>& f, NN<SetIntervalTimer> self, pc::ObjectHandle closure,
                           double delay, bool repeats, builtin::Array rest) {
  f.superConstruct<Timer>(self, delay, int32_t(repeats ? 0 : 1));
  set_closure(self, closure);
  set_rest(self, rest);
  auto act = f.newActivation<SetIntervalTimer_ctor_Act>();
  act.set_timer(self);
  self.addEventListener(f.classOf<TimerEvent>().TIMER(),
                        pc::ObjectHandle{f.newClosure(kFn_SetIntervalTimer_ctor_onTimer, act).object()}, false,
                        int32_t(0), false);
  self.start();
  NN<SetIntervalTimer::Class> cls = f.classOf<SetIntervalTimer>();
  if (intervals(cls).isNull()) set_intervals(cls, f.construct<builtin::Array>());
  NN<builtin::Array> list = f.deref(intervals(cls));
  set_id(self, list.length() + 1);
  f.call(pc::Value::ofObject(list.p), "push"_n, self);
}

// A one-shot timer leaves `intervals` whether its closure returns or
// throws: otherwise a throwing closure would keep it (and what it holds)
// reachable for good.
void SetIntervalTimer_ctor_onTimer(pc::Frame& f, pc::Value, api::glint_events::Event) {
  NN<SetIntervalTimer> self = f.deref(f.closureScope<SetIntervalTimer_ctor_Act>().timer());
  auto removeOneShot = [&] {
    if (self.repeatCount() != 1) return;
    NN<SetIntervalTimer::Class> cls = f.classOf<SetIntervalTimer>();
    if (intervals(cls).isNull()) return;
    pc::Value list = pc::Value::ofObject(intervals(cls).p);
    const uint32_t at = id(self) - 1;
    if (f.strictEquals(f.getIndex(list, at), self)) f.deleteProperty(list, pc::Value::of(at));
  };
  f.tryFinally(
      [&] { f.call(pc::Value::ofObject(closure(self).p), "apply"_n, pc::Value::null(), rest(self)); },
      removeOneShot);
}

void SetIntervalTimer_static_clearInterval(pc::Frame& f, NN<SetIntervalTimer::Class> self, uint32_t id) {
  if (intervals(self).isNull()) return;
  pc::Value list = pc::Value::ofObject(intervals(self).p);
  const uint32_t at = id - 1;
  pc::Value entry = f.getIndex(list, at);
  if (!f.is<SetIntervalTimer>(entry)) return;
  f.deref<SetIntervalTimer>(entry).stop();
  f.deleteProperty(list, pc::Value::of(at));
}

uint32_t fn_setTimeout(pc::Frame& f, pc::Value, pc::ObjectHandle closure, double delay, NN<builtin::Array> rest) {
  return id(f.construct<SetIntervalTimer>(closure, delay, false, rest));
}

uint32_t fn_setInterval(pc::Frame& f, pc::Value, pc::ObjectHandle closure, double delay, NN<builtin::Array> rest) {
  return id(f.construct<SetIntervalTimer>(closure, delay, true, rest));
}

void fn_clearTimeout(pc::Frame& f, pc::Value, uint32_t id) {
  SetIntervalTimer_static_clearInterval(f, f.classOf<SetIntervalTimer>(), id);
}

void fn_clearInterval(pc::Frame& f, pc::Value, uint32_t id) {
  SetIntervalTimer_static_clearInterval(f, f.classOf<SetIntervalTimer>(), id);
}

}  // namespace api::impl
