// The script-2 Selection (native class 600): the selection and caret of
// the focused text field, and reading and moving the keyboard focus.
//
// The focus is the main stage's (`StageFocus`); a field's selection is read
// and set through the text layer's input seam (`TextInputTarget`), which
// clamps new indexes to the text. Without a focused text field the three
// indexes read -1.
//
// `getFocus` answers the focus's dotted path: a named clip's, a named
// field's below its clip, or a field's bound variable as "_level0.a.v";
// with no focus, the clip that carries a shown focus rectangle. `setFocus`
// takes a target path from the calling clip: a clip, a text field by its
// instance name, or a bound field by its variable. From version 6 a clip
// takes the focus only when it is tab-focusable or its "focusEnabled" is
// true; code of version 5 and older focuses the first editable field
// inside the named clip instead. null or undefined clears the focus.
//
// Not done: the player's "focus set by script" flag pair (nothing here
// reads it).
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint32_t kScript2SelectionClass = 600;

// Serves class 600 (for the whole process; more calls change nothing).
void installScript2SelectionNatives();

}  // namespace tq
