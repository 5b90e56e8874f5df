// The class of a placed script-2 clip: the class registered (through
// Object.registerClass) for the linkage name its sprite is exported by,
// whose constructor then runs on the clip's script object.
#pragma once

namespace tq {

class CorePlayer;
class TimelineThread;

// Runs from the clip's construction record, once the placement's
// initialisation object is copied in, in the registry of the context the
// clip's movie belongs to. A clip with a registered class takes the class's
// prototype and constructor and the constructor is called (construct flag,
// no arguments). Without one, a clip that already has a script object
// gets the global's "MovieClip" class when the global holds one; nothing
// is made for a clip that has neither (no global, no script object, no
// debugger notice). Answers whether a constructor ran. The placement
// itself delivers the clip's load event (after the construction list), so
// nothing more is queued here.
bool constructClipObject(CorePlayer& player, TimelineThread& timeline);

}  // namespace tq
