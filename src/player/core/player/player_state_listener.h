// PlayerStateListener: the process-wide listener (one per globals) that
// keeps a player's offscreen, background and forced-pause bits and decides
// from them and the activity counts when the player pauses, resumes,
// throttles or stops its video playback. The three bits are independent;
// the player leaves the paused state here only while neither forced pause
// nor background is set. Log lines go to the life-events log.
#pragma once

#include "gc/lists/plain_lists.h"
#include "platform/globals/globals_platform.h"

namespace tq {

class CoreGlobals;
class CorePlayer;

class PlayerStateListener final : public GlobalsService {
 public:
  // Event types of the player's event entry.
  enum Event : int {
    kBackground = 5,
    kForeground = 6,
    kOffscreen = 7,
    kOnscreen = 8,
    kForcedPause = 10,
    kForcedResume = 11,
    kPauseEvent = 12,
    kResumeEvent = 13,
  };

  explicit PlayerStateListener(CoreGlobals* globals) : globals_(globals) {}
  // The globals' listener, made on first use.
  static PlayerStateListener& forGlobals(CoreGlobals& globals);

  void onEvent(CorePlayer& p, int type);
  void background(CorePlayer& p);
  void foreground(CorePlayer& p);
  void offscreen(CorePlayer& p);
  void onscreen(CorePlayer& p);
  void forcedPause(CorePlayer& p);
  void forcedResume(CorePlayer& p);
  void pauseEvent(CorePlayer& p);
  void resumeEvent(CorePlayer& p);

  int activityReports() const { return activityReports_; }

 private:
  void pauseIfNeeded(CorePlayer& p);
  void resumeIfAllowed(CorePlayer& p);
  void reportActivity();

  CoreGlobals* globals_;
  int activityReports_ = 0;
};

// Takes the first occurrence of `listener` out of a player's lifecycle
// listeners (the others keep their order); a list left empty goes back to
// minimal storage. A listener not in the list changes nothing, storage
// included. A damaged length ends the process, as every list's does.
void removeLifecycleListener(PlainPointerList& list, const void* listener);

}  // namespace tq
