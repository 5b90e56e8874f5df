// tq-play --script2-program keys: the script-2 Key object and the player
// services (input method, call kind, update after event, redraw regions,
// clipboard, stage window, hosting page), called as a movie's code calls
// them. Step 1 defines `_global.Key` with the natives, a `_listeners` array
// and the script-2 broadcastMessage, so the keys the scenario presses reach
// a listener that prints what Key reads meanwhile
// ("script-2 program keys heard: onKeyDown ascii=97 code=65 ..."); every
// later step prints the last key as Key reads it. Refused and hostile calls
// (wrong receivers, argument counts, conversions that run script) print
// their answers too.
#pragma once

namespace tq {

class CorePlayer;

namespace script2 {
class Script2Object;
class Script2Value;
}  // namespace script2

// One step of the program; false once it has ended.
bool script2KeysProgramStep(CorePlayer& player, script2::Script2Object* global, int step,
                            const script2::Script2Value& clip);

}  // namespace tq
