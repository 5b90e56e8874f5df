/*
 * Keeps the state of each permission prompt in one shared object and moves a request through three
 * stages: waiting, settled, completed. A request joins its kind's waiters; an answer, given before
 * or after it, sets the status and turns those waiters into queued results. The completions run
 * only when runAuthorizationCompletions drains that queue, so callers must keep pumping it.
 */
#include "standin/uikit/authorization.h"

#include <deque>
#include <vector>

namespace tq::standin::uikit {

namespace {

struct Waiter {
  AuthorizationCompletion completion;
  void* context;
};

struct Done {
  AuthorizationCompletion completion;
  void* context;
  AuthorizationKind kind;
  bool granted;
};

// All arrays are indexed by kind, but status goes through statusIndex: camera-ui (3) reads and
// writes slot 0, while its prompt, waiters and early answers stay in slot 3.
struct Authorizations {
  int32_t status[kAuthorizationKinds] = {};
  bool showing[kAuthorizationKinds] = {};
  std::vector<Waiter> waiting[kAuthorizationKinds];
  std::deque<bool> answers[kAuthorizationKinds];
  std::deque<Done> done;
};

Authorizations& state() {
  // Never deleted, so the state stays usable while other static objects are destroyed at exit.
  static Authorizations* s = new Authorizations();
  return *s;
}

int index(AuthorizationKind kind) { return static_cast<int>(kind); }

// Camera and camera-interface prompts ask for the same media type.
int statusIndex(AuthorizationKind kind) {
  return kind == AuthorizationKind::kCameraUi ? index(AuthorizationKind::kCamera) : index(kind);
}

void settle(AuthorizationKind kind, bool granted) {
  Authorizations& s = state();
  const int i = index(kind);
  s.status[statusIndex(kind)] = granted ? kAuthorized : kDenied;
  s.showing[i] = false;
  // One answer serves every waiter: three joined requests give three results, in request order.
  for (const Waiter& w : s.waiting[i]) s.done.push_back({w.completion, w.context, kind, granted});
  s.waiting[i].clear();
}

}  // namespace

bool authorizationKindNamed(std::string_view name, AuthorizationKind* kind) {
  static constexpr struct {
    std::string_view name;
    AuthorizationKind kind;
  } kNames[] = {{"camera", AuthorizationKind::kCamera},         {"microphone", AuthorizationKind::kMicrophone},
                {"camera-roll", AuthorizationKind::kCameraRoll}, {"camera-ui", AuthorizationKind::kCameraUi},
                {"location", AuthorizationKind::kLocation},      {"files", AuthorizationKind::kFiles}};
  for (const auto& n : kNames)
    if (n.name == name) {
      *kind = n.kind;
      return true;
    }
  // An unknown name leaves *kind untouched.
  return false;
}

int32_t authorizationStatus(AuthorizationKind kind) { return state().status[statusIndex(kind)]; }

void setAuthorizationStatus(AuthorizationKind kind, int32_t status) { state().status[statusIndex(kind)] = status; }

void requestAuthorization(AuthorizationKind kind, AuthorizationCompletion completion, void* context) {
  Authorizations& s = state();
  const int i = index(kind);
  // Queued before the showing check, so a joining request is settled with the prompt and an early
  // answer finds its waiter.
  s.waiting[i].push_back({completion, context});
  if (s.showing[i]) return;
  s.showing[i] = true;
  if (!s.answers[i].empty()) {
    const bool granted = s.answers[i].front();
    s.answers[i].pop_front();
    settle(kind, granted);
  }
}

bool authorizationPromptShowing(AuthorizationKind kind) { return state().showing[index(kind)]; }

void answerAuthorization(AuthorizationKind kind, bool granted) {
  Authorizations& s = state();
  if (s.showing[index(kind)]) {
    settle(kind, granted);
    return;
  }
  // Early answers queue up, one per prompt: true then false grants the first prompt and denies the
  // second.
  s.answers[index(kind)].push_back(granted);
}

int runAuthorizationCompletions() {
  Authorizations& s = state();
  int ran = 0;
  // A completion may request again; what it answers runs at a later turn.
  std::deque<Done> now;
  // Swapping also keeps the loop's iterators valid when a completion adds results.
  now.swap(s.done);
  for (const Done& d : now) {
    d.completion(d.context, d.kind, d.granted);
    ++ran;
  }
  return ran;
}

bool authorizationCompletionsPending() { return !state().done.empty(); }

void forgetAuthorizationContext(void* context) {
  Authorizations& s = state();
  // The prompt itself stays up, and its answer still sets the status.
  for (auto& list : s.waiting) std::erase_if(list, [&](const Waiter& w) { return w.context == context; });
  std::erase_if(s.done, [&](const Done& d) { return d.context == context; });
}

void resetAuthorizations() {
  Authorizations& s = state();
  s = Authorizations();
}

}  // namespace tq::standin::uikit
