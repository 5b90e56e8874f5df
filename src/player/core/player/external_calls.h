// The player's side of calls between movie scripts and the hosting
// container: the container-side helper functions sent once, evaluating an
// expression and sending a request (both behind an access check), and the
// table of callbacks the container may call by name, with its replacement
// rule and its clean-up.
//
// The container is reached through the platform player (`PlatformPlayer`'s
// container operations); this platform has none, so evaluations and
// requests answer nothing, the container is never available and there is
// no object id. The callback table is whole: a callback of the same name
// replaces an older one when its context may reach the older one's (which
// waits, retired, until the player stops); otherwise the registration is
// refused, and the script-3 caller raises error 2059 naming both contexts'
// URLs (`refusedBy`).
//
// The script-3 callbacks and natives are the API library's
// (api/library/external). Not here yet: the script-2 external-call class
// that makes callbacks and calls these (the older engine's classes); the
// level-0 load refusal while an
// evaluation runs is the script-2 load requests' (it reads
// `CorePlayer::externalCallInProgress`).
#pragma once

#include <cstdint>
#include <string>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"

namespace tq {

class CorePlayer;
class RcObjectBase;
class SecurityContext;

namespace script2 {
class Script2Object;
}

// Whether a security context may talk to the container.
class ExternalCallAccessCheck {
 public:
  virtual ~ExternalCallAccessCheck() = default;
  virtual bool allows(CorePlayer& player, SecurityContext* context) = 0;
};

// The check of requests: script access to the hosting page, strict.
class ScriptAccessCheck final : public ExternalCallAccessCheck {
 public:
  bool allows(CorePlayer& player, SecurityContext* context) override;
};

// A callback the container may call by name. Collected; the lists of the
// player's ExternalCallState hold it. `destroy` drops what it holds (the
// receiver's count) once it leaves the table for good.
class ExternalCallback : public GCTraceableObject {
 public:
  ExternalCallback(CorePlayer* player, std::string name, SecurityContext* context, RcObjectBase* receiver);
  ~ExternalCallback() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  // The answer to the container's request text.
  virtual std::string invoke(const char* request) = 0;
  virtual bool isScript3() const = 0;
  virtual void destroy();

  const std::string& name() const { return name_; }
  SecurityContext* context() const { return context_.get(); }
  RcObjectBase* receiver() const { return receiver_.get(); }
  bool destroyed() const { return destroyed_; }
  // Script-3 callbacks: the flag given at registration (removed with any
  // timeline while the script core shuts down).
  bool registrationFlag = false;
  GCMember<ExternalCallback> next;

 protected:
  CorePlayer* player_;

 private:
  std::string name_;
  GCMember<SecurityContext> context_;
  GCMemberRC<RcObjectBase> receiver_;
  bool destroyed_ = false;
};

// A script-2 callback: calls its function with the request text as the
// one argument and the receiver as this; the answer is the result's text.
class Script2ExternalCallback final : public ExternalCallback {
 public:
  // `timeline`: the timeline whose code registered it (only compared).
  Script2ExternalCallback(CorePlayer* player, std::string name, SecurityContext* context,
                          script2::Script2Object* receiver, script2::Script2Object* function,
                          const void* timeline);
  const void* timeline() const { return timeline_; }
  bool gcTrace(Collector* c, size_t cursor) override;
  std::string invoke(const char* request) override;
  bool isScript3() const override { return false; }
  void destroy() override;

 private:
  GCMemberRC<script2::Script2Object> function_;
  const void* timeline_;
};

// One per player, made on first use.
class ExternalCallState final : public GCTraceableObject {
 public:
  explicit ExternalCallState(CorePlayer* player) : player_(player) {}
  bool gcTrace(Collector* c, size_t cursor) override;

  bool installed = false;
  ExternalCallback* active() const { return active_.get(); }
  ExternalCallback* retired() const { return retired_.get(); }
  ExternalCallback* find(const char* name) const;

  // See the file comment. False when refused: `*refusedBy` (when given) is
  // the callback that stays.
  bool registerCallback(ExternalCallback* callback, ExternalCallback** refusedBy);
  // Destroys every callback of both lists and empties them (the player's
  // stop).
  void releaseAll();
  // A timeline went: its script-2 callbacks go; while the script core shuts
  // down also the flagged script-3 ones, and every retired callback.
  void removeCallbacksOf(const void* timeline, bool scriptCoreShuttingDown);

 private:
  CorePlayer* player_;
  GCMember<ExternalCallback> active_;
  GCMember<ExternalCallback> retired_;
};

// The container-side helper functions (the external-call XML serialisers),
// sent once per player.
extern const char kExternalCallHelperScript[];

}  // namespace tq
