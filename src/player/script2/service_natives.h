// The script-2 player services: Key (native class 800), the input method
// (13), the current call's kind (2), the update-after-event request (9),
// the redraw-region outline (1021), the clipboard copy (1066), the stage
// window query (1999) and the hosting-page query (2198). None constructs
// and none checks its calling timeline but 1999, which answers nothing once
// that timeline is gone.
//
// Key reads the main stage's last key: getAscii (0) gives a character's
// code, or for a named key 127 delete, 8 backspace, 13 enter, 9 tab, 27
// escape, 32 space and 0 for every other; getCode (1) the script key code;
// isDown (2) and isToggled (3) ask the platform (a touch device answers
// false); isAccessible (4) is true. Content that may not reach the movie
// the key went to hears 0 and false. The clipboard copies only for
// application or privileged content or while a user's input is handled:
// any other call, and one without a calling timeline, is refused with
// security message 101 and copies nothing.
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint32_t kScript2KeyClass = 800;
inline constexpr uint32_t kScript2ImeClass = 13;
inline constexpr uint32_t kScript2CallKindClass = 2;
inline constexpr uint32_t kScript2UpdateAfterEventClass = 9;
inline constexpr uint32_t kScript2RedrawRegionsClass = 1021;
inline constexpr uint32_t kScript2ClipboardClass = 1066;
inline constexpr uint32_t kScript2StageWindowClass = 1999;
inline constexpr uint32_t kScript2HostPageClass = 2198;

// Serves the eight classes (for the whole process; more calls change
// nothing).
void installScript2ServiceNatives();

}  // namespace tq
