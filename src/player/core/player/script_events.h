// The player's side of events delivered to script: a seam of two
// operations that the event and display-list layers fill. Until one is set
// no event object is made and nothing is delivered.
#pragma once

#include <cstdint>
#include <string>

namespace tq {

// One player event as the player describes it; the event layer makes the
// script event object from it.
struct PlayerEventRecord {
  const char* type = nullptr;  // "throttle", "activate", "enterFrame", ...
  const char* state = nullptr;  // the throttle event's state
  double frameRate = 0;        // the throttle event's target rate
  bool bubbles = false;
  // The full-screen event's display state: in full screen, and with
  // keyboard interaction.
  bool fullScreen = false;
  bool interactive = false;
};

class ScriptEventDelivery {
 public:
  virtual ~ScriptEventDelivery() = default;
  // To every listener the player keeps for the event's type.
  virtual void broadcast(const PlayerEventRecord& event) = 0;
  // Down the display-list path to one target (an opaque display object).
  virtual void dispatchPath(void* target, const PlayerEventRecord& event) = 0;
  // "render" to the listeners in the tree under `root` (an opaque display
  // object) when script asked for it since the last screen update.
  virtual void dispatchRender(void* root) { (void)root; }
};

class TimelineThread;
class LoadedMovie;
class SecurityContext;

// What decides whether a movie's script blocks (and its scene tag) are
// acted on; the loading layer gives these for the movies it loads.
struct MovieScriptFacts {
  bool isRoot = false;                 // the player's root movie
  bool resolvedUrl = false;            // its URL was resolved by a request
  bool hasApplicationDomain = false;
  int32_t level = 0;                   // a script-2 level
  bool preloaded = false;              // load flag 8
  bool nativeExtensionLibrary = false;
  bool hasLoaderRecord = false;        // loaded by a script-3 loader
};

// The script layer's side of a timeline's script blocks and symbol classes
// (the player forwards its timeline host's operations of that name here;
// until one is set, script blocks are only unmarked).
class ScriptBlockHandler {
 public:
  virtual ~ScriptBlockHandler() = default;
  virtual bool scriptBlocksEnabled(TimelineThread& timeline) = 0;
  virtual void loadScriptBlock(TimelineThread& timeline, const uint8_t* data, uint32_t length,
                               bool queue) = 0;
  virtual void uncompiledScriptBlock(TimelineThread& timeline) = 0;
  virtual void runQueuedScripts(TimelineThread& timeline) = 0;
  virtual bool bindSymbolClass(TimelineThread& timeline, uint16_t id, const char* name,
                               uint32_t length) = 0;
  virtual void completeSymbolBindings(TimelineThread& timeline) = 0;
  virtual void frameShown(TimelineThread& timeline) = 0;
  // A display object the timeline placed (the display list's node).
  virtual void objectPlaced(TimelineThread& timeline, void* displayObject) {}
  // A display operation the player ran outside script failed on a display
  // object with a display error number (a button shown with itself or an
  // ancestor as its state: 2024, 2150): reported as an uncaught script
  // error, and play goes on.
  virtual void displayErrorRaised(void* displayObject, int32_t errorNumber) {}
  // The frame's queued script work (constructions, frame scripts), run in
  // each processed frame's script phase and when the root movie starts.
  virtual void runQueuedWork() {}
  // The new frame's "enterFrame" broadcast, once the timelines advanced and
  // before the frame's timers, actions and queued work.
  virtual void broadcastFrameEntered() {}
  virtual void sceneAndLabelData(TimelineThread& timeline, const uint8_t* data, uint32_t length) = 0;
  // What the loading layer knows of a movie it loads (other than the root),
  // and the security context it bound the movie to.
  virtual void setMovieScriptFacts(LoadedMovie* movie, const MovieScriptFacts& facts) {}
  // `make`: also when the movie's script records are not made yet (else
  // they take the root's bound context when they are made).
  virtual void setMovieSecurityContext(LoadedMovie* movie, SecurityContext* context, bool make = true) {}
  // A script-3 movie's import across the script-3 and script-2 boundary
  // was refused: its loader info hears a security error with the text.
  virtual void importRefused(LoadedMovie* movie, const std::string& text) {}
};

}  // namespace tq
