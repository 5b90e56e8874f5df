// The script-2 network access question (native class 15, method 0): may
// the receiver's security context reach a URL? Nothing is loaded; the
// answer arrives later as "onResolveSuccess" or "onResolveFailure"
// broadcast to the receiver with the URL text as it was passed. The check
// is the player's NetworkAccessCheck (its sandbox, https and policy-file
// rules) over the player's policy files; it may answer at once or once
// the policy files it needs are in.
//
// The receiver is held weakly: one collected before the answer hears
// nothing. A wrong method, no argument, an argument that is not a string
// and a receiver without a security context do nothing.
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint32_t kScript2NetworkCheckClass = 15;

// Serves class 15 (for the whole process; more calls change nothing).
void installScript2NetworkCheckNatives();

}  // namespace tq
