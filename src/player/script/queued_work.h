// Queued script work of a frame: the construction of the script objects of
// display objects the timeline placed, the frame scripts of clips and the
// frame-phase broadcasts, in the player's fixed order.
//
// The queues hold native display objects; a movie's root, whose script
// object its script record keeps (a movie can run without a stage, so
// without a root display object), waits in a queue of records of its own,
// built first. Constructing the script object of a display object and
// finding a frame script go through `DisplayScriptHost`, which the display
// layer fills. The frame scripts of bound display objects run through
// `FrameScriptHost` (the display object natives').
#pragma once

#include <cstdint>

namespace tq {

class CoreDisplayObject;
class PlayerScriptCore;
struct CharacterDef;

// The bits of a display object's script-work word
// (`CoreDisplayObject::scriptWorkFlags`).
namespace script_work {
constexpr uint32_t kMarked = 0x10000;                // in the current pass
constexpr uint32_t kSubtreeBoundary = 0x20000;       // made by script: the ancestor walk stops here
constexpr uint32_t kConstructionRun = 0x20000000;    // its constructor ran (and may have thrown)
constexpr uint32_t kQueuedForConstruction = 0x40000000;
}  // namespace script_work

// The script object of a display object (its peer). Null: none yet.
void* displayScriptObject(const CoreDisplayObject* node);

class DisplayScriptHost {
 public:
  virtual ~DisplayScriptHost() = default;
  // Constructs the display object's script object (and makes it the
  // node's peer) for the core's queue; may throw a script exception.
  // Without a host, queued display objects are left as they are.
  virtual void constructScriptObject(PlayerScriptCore& core, CoreDisplayObject* node) = 0;
  // Whether the node's script object has a frame script for its current
  // frame.
  virtual bool hasFrameScript(CoreDisplayObject* node) = 0;
  // Runs it; may throw a script exception.
  virtual void runFrameScript(CoreDisplayObject* node) = 0;
  // Makes the core display object of a display object script made, on
  // the character given, and binds the two. The display list's; nothing
  // here.
  virtual void createCoreDisplayObject(void* scriptObject, const CharacterDef* character) {}
};

// The host of every core that was given none of its own (the display
// object natives install theirs with the API library): process-wide code
// without state of its own; null uninstalls.
void setDefaultDisplayScriptHost(DisplayScriptHost* host);
DisplayScriptHost* defaultDisplayScriptHost();

// The frame scripts of clips (the display natives fill it): each frame's
// queued work runs them after "frameConstructed", before "exitFrame".
// Process-wide code without state of its own; null uninstalls.
class FrameScriptHost {
 public:
  virtual void runFrameScripts(PlayerScriptCore& core) = 0;

 protected:
  ~FrameScriptHost() = default;
};
void setFrameScriptHost(FrameScriptHost* host);
FrameScriptHost* frameScriptHost();

}  // namespace tq
