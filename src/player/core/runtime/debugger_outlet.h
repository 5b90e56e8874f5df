// The remote debugger as the player sees it: the diagnostics layer installs
// an outlet when the player runs with debugging on; without one the movie's
// debugger tag is ignored and the frame step does no debugger work.
#pragma once

#include <cstdint>
#include <string>

namespace tq {
class LoadedMovie;
namespace script2 {
class Script2Object;
class Script2String;
class Script2Timeline;
}  // namespace script2

class PlayerDebuggerOutlet {
 public:
  virtual ~PlayerDebuggerOutlet() = default;
  // The root movie's debugger-enabling tag and its text.
  virtual void moviePassword(const std::string& text) = 0;
  // Once per play step, ahead of the frame: true while the frame waits for
  // the debugger (it has not acknowledged the last one).
  virtual bool frameService() = 0;
  // After the frame's screen update.
  virtual void frameProcessed() = 0;
  // A trace line of the content.
  virtual void trace(const std::string& line) = 0;
  // A debugger is connected now (security reports go only to one).
  virtual bool connected() const { return false; }
  // A player command of the host's, written as one XML element (the
  // session reads it).
  virtual void hostCommand(const std::string& /*text*/) {}
  // The player closes: the debugger hears the session end.
  virtual void shutdown() = 0;

  // The player's script-2 runtime: a new object, a member stored or
  // deleted (only while the runtime's debuggerAttached flag is set), an
  // object gone, and a fault (3: a lookup or prototype chain past its
  // limit; 7: the call depth limit).
  virtual void script2ObjectCreated(script2::Script2Object* /*o*/) {}
  virtual void script2MemberChanged(script2::Script2Object* /*o*/, script2::Script2String* /*name*/) {}
  virtual void script2MemberDeleted(script2::Script2Object* /*o*/, script2::Script2String* /*name*/) {}
  virtual void script2ObjectGone(script2::Script2Object* /*o*/) {}
  virtual void script2Fault(int /*code*/) {}
  // A native changed the object (its prototype, the value it wraps): the
  // debugger hears what its accessors read now.
  virtual void script2ObjectChanged(script2::Script2Object* /*o*/) {}
  // A clip placed on the stage (its timeline made, named and linked in)
  // while a debugger is connected: it hears of the clip at once.
  virtual void script2ClipPlaced(script2::Script2Timeline* /*t*/) {}
  // A movie's debug identity (its debug-identifier tag), and a script-2
  // movie's wish for its debug file (its first debugger tag): the outlet
  // loads the file next to the movie and reads it.
  virtual void movieIdentity(LoadedMovie& /*movie*/, const uint8_t* /*id16*/) {}
  virtual void debugFileWanted(LoadedMovie& /*movie*/) {}
  // The player's content stops (a quit, a new root movie, the player's
  // close): the session's tables are emptied first, so the clips torn
  // down with it end for nobody.
  virtual void contentStopping() {}
};

}  // namespace tq
