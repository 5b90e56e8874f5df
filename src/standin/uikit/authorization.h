// The system's authorization prompts: whether the user let the application
// use the camera, the microphone, the photo library and location, and the
// prompts that ask. Camera and camera-interface prompts both ask for the
// video media type, so they share one status; every other kind has its own.
//
// A status starts "not determined". A request shows a prompt (unless one of
// its kind is showing already, when the request waits on it); the prompt
// waits until the user answers. A scenario's `permission` line is that
// answer: it settles the next prompt of its kind, now when one is showing,
// else when one is next shown. The completions of answered prompts run in
// the order answered, on the main thread, at the run loop's next turn
// (`runAuthorizationCompletions`), never inside the request.
//
// Main thread only: the prompts are the run loop's.
#pragma once

#include <cstdint>
#include <string_view>

namespace tq::standin::uikit {

enum class AuthorizationKind : uint8_t { kCamera, kMicrophone, kCameraRoll, kCameraUi, kLocation, kFiles };
inline constexpr int kAuthorizationKinds = 6;

// The system's status values: 0 not determined, 2 denied, 3 authorized.
enum AuthorizationStatus : int32_t { kNotDetermined = 0, kDenied = 2, kAuthorized = 3 };

// The scenario's kind names ("camera", "camera-roll", ...); false for others.
bool authorizationKindNamed(std::string_view name, AuthorizationKind* kind);

int32_t authorizationStatus(AuthorizationKind kind);
// Sets the status outright (a framework whose prompt settles a status of
// its own, such as location's "when in use", or the user's settings).
void setAuthorizationStatus(AuthorizationKind kind, int32_t status);

using AuthorizationCompletion = void (*)(void* context, AuthorizationKind kind, bool granted);
// Shows the prompt of that kind (one per kind; a request while it shows
// joins it) and calls completion(context, kind, granted) once answered.
void requestAuthorization(AuthorizationKind kind, AuthorizationCompletion completion, void* context);
// Whether a prompt of that kind is showing.
bool authorizationPromptShowing(AuthorizationKind kind);
// The user's answer to the next prompt of that kind.
void answerAuthorization(AuthorizationKind kind, bool granted);
// Runs the completions of the prompts answered so far; how many ran.
int runAuthorizationCompletions();
// Whether answered prompts have completions waiting to run.
bool authorizationCompletionsPending();
// Drops a context's pending completions (its owner is going).
void forgetAuthorizationContext(void* context);
// Back to "not determined" with no prompt or answer (tests).
void resetAuthorizations();

}  // namespace tq::standin::uikit
