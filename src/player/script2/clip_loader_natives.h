// The script-2 clip loader (native class 112) and the mouse cursor (class
// 5).
//
// The clip loader's constructor makes a plain receiver a loader object
// (kind 22) with "_listeners" holding itself (and "checkPolicyFile" false
// from version 9). Its methods need such a receiver:
// - 100 load(url, target): a URL request (flag 0x40) into the target with
//   a `ClipLoadListener` whose listener is the loader; true once queued.
//   The target is a clip reference, a text (normalised as the player's
//   loads normalise it) or a number (level N). A level target from a
//   caller that may not reach the root movie's context, a text that names
//   nothing and any other kind of value are refused: the loader hears
//   "onLoadError" and the answer is false. A URL that is no string
//   answers false; one beginning "asfunction:" (any case, after leading
//   white space) too, and nothing is queued. With "checkPolicyFile" true
//   the target's policy files are asked first (`NetworkAccessCheck`): the
//   load is queued once allowed, or the loader hears the refusal.
// - 101 progress(target): a new object with "bytesLoaded" and "bytesTotal"
//   of the target's movie (held and declared lengths; unknown counts
//   read 0); undefined for a target of another kind.
// - 102 unload(target): an empty-URL request into the target (which
//   unloads it); false when the target names nothing.
// Class 5: method 0 shows the cursor, 1 hides it (`CorePlayer::
// setCursorVisible`); either answers 1 when the cursor was visible before
// the call, else 0.
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint32_t kScript2ClipLoaderClass = 112;
inline constexpr uint32_t kScript2MouseClass = 5;
inline constexpr uint8_t kScript2ClipLoaderKind = 22;

// Serves classes 112 and 5 (for the whole process; more calls change
// nothing).
void installScript2ClipLoaderNatives();

}  // namespace tq
