/*
 * Keeps the by-name callbacks as two singly linked lists threaded through each callback's own next
 * member: active ones, which lookups search, and retired ones, displaced by a newer callback of
 * the same name. Both hang off one collected state object that the player creates on first use and
 * roots. Script-2 callbacks run by pushing the request on the script-2 argument stack and
 * converting the result to text. Calls the other way go to the platform player, after the access
 * check passed in by the caller allows the context. Taking a callback off a list for good is
 * paired with destroy, which also cuts its next link.
 */
#include "player/core/player/external_calls.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "gc/collector/collector.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq {

// Serialises container values into the external-call XML format: strings
// with the five XML characters escaped, undefined, numbers, null, booleans,
// dates as milliseconds, arrays and objects as property elements, argument
// lists from a start index; anything else is null.
const char kExternalCallHelperScript[] =
    "try { __glint__arrayToXML = function(obj) { var s = \"<array>\"; "
    "for (var i = 0; i < obj.length; i++) { s += \"<property id=\\\"\" + i + \"\\\">\" + "
    "__glint__toXML(obj[i]) + \"</property>\"; } return s + \"</array>\"; }; "
    "__glint__argumentsToXML = function(obj, index) { var s = \"<arguments>\"; "
    "for (var i = index; i < obj.length; i++) { s += __glint__toXML(obj[i]); } "
    "return s + \"</arguments>\"; }; "
    "__glint__objectToXML = function(obj) { var s = \"<object>\"; for (var prop in obj) { "
    "s += \"<property id=\\\"\" + prop + \"\\\">\" + __glint__toXML(obj[prop]) + \"</property>\"; } "
    "return s + \"</object>\"; }; "
    "__glint__escapeXML = function(s) { return s.replace(/&/g, \"&amp;\").replace(/</g, \"&lt;\")"
    ".replace(/>/g, \"&gt;\").replace(/\"/g, \"&quot;\").replace(/'/g, \"&apos;\"); }; "
    "__glint__toXML = function(value) { var type = typeof(value); "
    "if (type == \"string\") { return \"<string>\" + __glint__escapeXML(value) + \"</string>\"; } "
    "else if (type == \"undefined\") { return \"<undefined/>\"; } "
    "else if (type == \"number\") { return \"<number>\" + value + \"</number>\"; } "
    "else if (value == null) { return \"<null/>\"; } "
    "else if (type == \"boolean\") { return value ? \"<true/>\" : \"<false/>\"; } "
    "else if (value instanceof Date) { return \"<date>\" + value.getTime() + \"</date>\"; } "
    "else if (value instanceof Array) { return __glint__arrayToXML(value); } "
    "else if (type == \"object\") { return __glint__objectToXML(value); } "
    "else { return \"<null/>\"; } }; } catch (e) { }";

bool ScriptAccessCheck::allows(CorePlayer& player, SecurityContext* context) {
  return player.isScriptAccessAllowed(context, false);
}

// ---- callbacks ----

ExternalCallback::ExternalCallback(CorePlayer* player, std::string name, SecurityContext* context,
                                   RcObjectBase* receiver)
    : player_(player), name_(std::move(name)) {
  context_ = context;
  receiver_ = receiver;
}

ExternalCallback::~ExternalCallback() = default;

// Tracing next is what keeps the rest of a list reachable, since the state traces only the two
// heads. An override must call this one as well as tracing its own members.
bool ExternalCallback::gcTrace(Collector* c, size_t) {
  next.trace(c);
  context_.trace(c);
  receiver_.trace(c);
  return false;
}

// Clears next as well, so a caller walking a list must read the successor before calling this. The
// name and player pointer stay.
void ExternalCallback::destroy() {
  destroyed_ = true;
  receiver_ = nullptr;
  context_ = nullptr;
  next = nullptr;
}

Script2ExternalCallback::Script2ExternalCallback(CorePlayer* player, std::string name, SecurityContext* context,
                                                 script2::Script2Object* receiver, script2::Script2Object* function,
                                                 const void* timeline)
    : ExternalCallback(player, std::move(name), context, receiver), timeline_(timeline) {
  function_ = function;
}

bool Script2ExternalCallback::gcTrace(Collector* c, size_t cursor) {
  function_.trace(c);
  return ExternalCallback::gcTrace(c, cursor);
}

void Script2ExternalCallback::destroy() {
  function_ = nullptr;
  ExternalCallback::destroy();
}

// The answer is an empty string in three cases: the callback was destroyed, the call left nothing
// above the starting stack length, or the result converts to null or empty text.
std::string Script2ExternalCallback::invoke(const char* request) {
  script2::Script2Object* function = function_.get();
  if (destroyed() || !function) return std::string();
  script2::Script2Runtime& rt = player_->script2();
  script2::ValueStack& stack = rt.argumentStack();
  // The length before the push marks what belongs to this call. With base 3 and a length of 5
  // after the call, the pop takes the top value as the result and the drop removes the 1 left
  // over, so the stack ends at 3 again.
  const uint32_t base = stack.length();
  // A null request still passes one argument, the empty string, to match the argument count of 1
  // in the call below.
  stack.push(script2::Script2Value::fromCString(rt, request ? request : "", player_->getRootMovieVersion()));
  auto* self = static_cast<script2::Script2Object*>(receiver());
  if (player_->callScript2Function(self, nullptr, script2::Script2Value(), 1, false, function, 0, 0))
    player_->invalidateLookupCaches(true);
  if (stack.length() <= base) return std::string();
  script2::Script2Value result = stack.pop();
  if (stack.length() > base) stack.drop(stack.length() - base);
  char* text = script2::toCString(rt, result);
  // The text is copied before it is freed, because toCString hands over a malloc-style buffer that
  // this method must release.
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

// ---- the table ----

bool ExternalCallState::gcTrace(Collector* c, size_t) {
  active_.trace(c);
  retired_.trace(c);
  return false;
}

// Retired callbacks are not searched, so a displaced callback cannot be found by its name. A null
// name matches nothing.
ExternalCallback* ExternalCallState::find(const char* name) const {
  for (ExternalCallback* cb = active_.get(); cb; cb = cb->next.get())
    if (name && cb->name() == name) return cb;
  return nullptr;
}

// A refused callback comes back already destroyed and outside the table, so the caller must not
// register it again. A null callback also returns false but leaves *refusedBy null, which tells
// the two failures apart.
bool ExternalCallState::registerCallback(ExternalCallback* callback, ExternalCallback** refusedBy) {
  if (refusedBy) *refusedBy = nullptr;
  if (!callback) return false;
  // Names compare byte for byte.
  ExternalCallback* previous = nullptr;
  ExternalCallback* existing = active_.get();
  // Stops with existing at the match and previous just before it; previous stays null when the
  // match is the head. Replacement keeps this search finding at most one callback per name.
  while (existing && existing->name() != callback->name()) {
    previous = existing;
    existing = existing->next.get();
  }
  if (!existing) {
    callback->next = active_.get();
    active_ = callback;
  } else {
    // Tested before any link changes, so a refusal leaves both lists as they were.
    if (!sandboxAccessCheck(callback->context(), existing->context(), true)) {
      if (refusedBy) *refusedBy = existing;
      callback->destroy();
      return false;
    }
    // The newer callback takes the older one's place; the older one waits.
    callback->next = existing->next.get();
    if (previous)
      previous->next = callback;
    else
      active_ = callback;
    // Must come after callback->next has taken the old successor, because this overwrites it. With
    // active A, B, C and a new B2 named like B, active becomes A, B2, C and B heads the retired
    // list.
    existing->next = retired_.get();
    retired_ = existing;
  }
  // Reached for replacements as well as new names. Without a platform player the callback is still
  // in the table and the result is still true.
  if (PlatformPlayer* platform = player_->platform()) platform->registerContainerCallback(callback->name().c_str());
  return true;
}

void ExternalCallState::releaseAll() {
  while (ExternalCallback* cb = active_.get()) {
    // The head moves on before destroy, which would otherwise null the link to the remaining
    // callbacks.
    active_ = cb->next.get();
    cb->destroy();
  }
  while (ExternalCallback* cb = retired_.get()) {
    retired_ = cb->next.get();
    cb->destroy();
  }
}

// Outside shutdown only the active list is walked, so a retired callback of the timeline stays
// where it is. A null timeline matches no script-2 callback.
void ExternalCallState::removeCallbacksOf(const void* timeline, bool shuttingDown) {
  ExternalCallback* previous = nullptr;
  ExternalCallback* cb = active_.get();
  while (cb) {
    ExternalCallback* following = cb->next.get();
    // The isScript3 test has to come first: it is what makes the downcast to
    // Script2ExternalCallback valid.
    const bool ofTimeline =
        !cb->isScript3() && timeline && static_cast<Script2ExternalCallback*>(cb)->timeline() == timeline;
    const bool flagged = shuttingDown && cb->isScript3() && cb->registrationFlag;
    if (ofTimeline || flagged) {
      // previous does not advance past a removed callback. Removing B and C from A, B, C links A
      // to C, then A to null.
      if (previous)
        previous->next = following;
      else
        active_ = following;
      cb->destroy();
    } else {
      previous = cb;
    }
    cb = following;
  }
  if (!shuttingDown) return;
  while (ExternalCallback* r = retired_.get()) {
    retired_ = r->next.get();
    r->destroy();
  }
}

// ---- the player's operations ----

ExternalCallState& CorePlayer::externalCalls() {
  // The root keeps the state alive across collections, and through its tracing every callback on
  // both lists.
  if (!externalCalls_) externalCalls_ = std::make_unique<GCRoot<ExternalCallState>>(
                           collector_, new (collector_) ExternalCallState(this));
  return *externalCalls_->get();
}

void CorePlayer::installExternalCallHelpers(SecurityContext* context, ExternalCallAccessCheck& check) {
  ExternalCallState& state = externalCalls();
  if (state.installed) return;
  evaluateInContainer(context, kExternalCallHelperScript, check);
  state.installed = true;
}

std::optional<std::string> CorePlayer::evaluateInContainer(SecurityContext* context, const char* text,
                                                           ExternalCallAccessCheck& check) {
  if (!text || !*text || !check.allows(*this, context)) return std::nullopt;
  // Saved and restored rather than cleared, so an evaluation nested inside another leaves the flag
  // true until the outer one ends.
  const bool saved = externalCallInProgress_;
  externalCallInProgress_ = true;
  std::optional<std::string> answer = platform_ ? platform_->containerEvaluate(text) : std::nullopt;
  externalCallInProgress_ = saved;
  return answer;
}

// Unlike evaluateInContainer, this does not raise externalCallInProgress_ while the request runs.
// Null or empty requests are answered with no value before the access check is consulted.
std::optional<std::string> CorePlayer::callContainer(SecurityContext* context, const char* request,
                                                     ExternalCallAccessCheck& check) {
  if (!request || !*request || !check.allows(*this, context)) return std::nullopt;
  return platform_ ? platform_->containerRequest(request) : std::nullopt;
}

std::optional<std::string> CorePlayer::containerObjectId() {
  return platform_ ? platform_->containerObjectId() : std::nullopt;
}

bool CorePlayer::isContainerAvailable() { return platform_ && platform_->containerAvailable(); }

}  // namespace tq
