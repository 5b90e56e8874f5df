// The one seam between the display classes' script constructors and the
// display list: a sprite made by script is bound to a core display object
// through it, and the constructors of sprites and buttons reach the
// timeline through it. The display object natives fill it
// (display_natives.h; `registerWithPlayer` installs theirs); tests may
// install a fixture.
//
// What is built here is the decision of a sprite's native construction
// (`constructSpriteNode`): which cores are accepted and the 2136 failure.
// It runs at the start of Sprite's script constructor; it moves to the
// sprite's native creator with the display object natives.
#pragma once

#include <cstdint>

namespace tq {
class ScriptObject;
class String;
class Toplevel;
namespace pc {
class Frame;
}

// What the core behind a new sprite is.
struct SpriteNodeFacts {
  bool hasNode = false;       // a core display object is bound to the object
  bool hasTimeline = false;   // the core plays a timeline
  int32_t characterKind = 0;  // its character definition's kind
};

class DisplayNodeBinder {
 public:
  // Takes over the core the player prepared for `object`; without one, the
  // character the object's class (or its nearest bound base) is bound to,
  // asked for as a sprite (a class bound to another kind raises 2136 in
  // that lookup), gets a core on the running movie's timeline, bound to
  // the object both ways. Answers what the object is bound to then.
  virtual SpriteNodeFacts bindSprite(Toplevel* toplevel, ScriptObject* object) = 0;
  // A refused core: its character definition's kind and its own become
  // the sprite kind (6).
  virtual void markRefused(ScriptObject* object) = 0;
  // Makes the children of the sprite's first frame.
  virtual void constructChildren(ScriptObject* object) = 0;
  // Reads the button's states again after its constructor set them.
  virtual void updateButton(ScriptObject* object) = 0;

 protected:
  ~DisplayNodeBinder() = default;
};

// Process-wide (code, not a per-core object): null uninstalls.
void setDisplayNodeBinder(DisplayNodeBinder* binder);
DisplayNodeBinder* displayNodeBinder();

// Whether a sprite may keep the core it was bound to: a timeline whose
// character is a sprite (6, 97, 98), or kind 0 unless that is refused.
bool spriteCoreAccepted(const SpriteNodeFacts& facts, bool kindZeroRefused);

// A sprite's native construction against the installed binder: a core
// with a timeline whose character is a sprite (6, 97, 98) is accepted, and
// one of kind 0 unless the running code's compatibility flag 0x40 is set;
// anything else (no core included) is marked, the player aborts and
// InvalidQPVError 2136 is thrown with the running code's URL. Nothing
// happens without a binder.
void constructSpriteNode(pc::Frame& f, ScriptObject* object);
// InvalidQPVError 2136 naming the running code's URL; `abortPlayer` first
// puts the player into its abort state.
[[noreturn]] void throwInvalidQpv(pc::Frame& f, bool abortPlayer);

}  // namespace tq
