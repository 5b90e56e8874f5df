// TimelineThread: plays the tag list of one timeline (a movie's main
// timeline or a sprite's) through its own TagStream; LoadedMovie (below, in
// loaded_movie.h) is a movie's root timeline and holds the character
// dictionary. TimelineHandle lets other objects name a timeline without
// keeping it alive.
//
// Timelines are collected objects of the player's collector (conservatively
// scanned; collected links are GCMember fields). The player reaches its
// timelines through the weak timeline array (object_lists.h): `destroy`,
// which the finalizer runs before the sweep frees the memory, takes the
// timeline out of it.
//
// The player is reached through TimelineHost, an interface this layer owns
// and the player implements, so the dependency points down.
//
// Not built yet: the display object, script-2 clip object, sound state,
// scene data, clip actions and import waits (their layers are not written).
#pragma once

#include <cstdint>
#include <set>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "player/movie/file/tag_stream.h"
#include "player/movie/timeline/action_list.h"
#include "player/movie/timeline/object_lists.h"

namespace tq {

class Collector;
class LoadedMovie;
class TimelineThread;

// What a timeline needs of its player.
class TimelineHost {
 public:
  virtual Collector* timelineCollector() = 0;
  virtual ObjectArray<TimelineThread>& timelines() = 0;
  // The abort state (the dispatcher turns a set error flag into it).
  virtual void abortPlayer() = 0;
  virtual bool isAborting() const = 0;
  // The stage root's background colour; it changes only while the priority
  // it holds is below the one given.
  virtual void setStageBackground(uint32_t argb, int priority) = 0;
  // From the script-limits tag: recursion depth and timeout in ms (0 = the
  // player's default).
  virtual void setScriptLimits(int32_t maxRecursion, int32_t timeoutMs) = 0;
  // The platform's decision for a movie whose attributes ask to wait (bits
  // 14 or 15): the movie's wait byte.
  virtual uint8_t attributeWaitDecision(uint32_t attributes) { return 0; }
  // The player's action lists (null where the host keeps none).
  virtual ActionList* actionList(ActionListKind kind) { return nullptr; }
  // The security context of the timeline's script object when it exists
  // and is bound, else null (no script object: nothing is queued for it).
  virtual const void* scriptScopeOf(TimelineThread& timeline) { return nullptr; }
  // The context queued actions run under (the player's root context may
  // stand in for a scoped one).
  virtual const void* effectiveActionScope(const void* scope) { return scope; }
  virtual uint8_t scopeFlagOf(const void* scope) { return 0; }
  // The clip events the timeline's script object has handlers for.
  virtual uint32_t scriptEventMask(TimelineThread& timeline) { return 0; }

  // --- script blocks and symbol classes (script-3 movies) -------------------
  // Whether the timeline's script blocks are acted on (a script-3 movie the
  // player's script layer takes); false leaves every hook below unused.
  virtual bool scriptBlocksEnabled(TimelineThread& timeline) { return false; }
  // A block to load for the movie (a stub, empty, or 1 to 3 bytes); its
  // scripts are queued when `queue`. Errors are the script layer's to report.
  virtual void loadScriptBlock(TimelineThread& timeline, const uint8_t* data, uint32_t length,
                               bool queue) {}
  // A block of real bytecode: never loaded.
  virtual void uncompiledScriptBlock(TimelineThread& timeline) {}
  // Runs the scripts the frame's blocks queued.
  virtual void runQueuedScripts(TimelineThread& timeline) {}
  // Binds a class name (bytes, no NUL) to a character id (0: the movie's
  // root); false when the binding failed.
  virtual bool bindSymbolClass(TimelineThread& timeline, uint16_t id, const char* name,
                               uint32_t length) {
    return true;
  }
  // Every binding of the frame succeeded.
  virtual void completeSymbolBindings(TimelineThread& timeline) {}
  // The frame counter moved on (outside replay): script-object construction
  // and frame work are queued here.
  virtual void frameShown(TimelineThread& timeline) {}
  // The body of the timeline's scene and frame-label tag (86).
  virtual void sceneAndLabelData(TimelineThread& timeline, const uint8_t* data, uint32_t length) {}

 protected:
  ~TimelineHost() = default;
};

// A weak handle: one count per holder plus the timeline's own; destroy
// clears the pointer and drops the timeline's count, so every holder sees
// the timeline gone and frees the record with its own last release.
class TimelineHandle {
 public:
  TimelineThread* timeline() const { return timeline_; }
  void retain() { ++count_; }
  void release();
  uint32_t count() const { return count_; }

 private:
  friend class TimelineThread;
  explicit TimelineHandle(TimelineThread* t) : timeline_(t) {}
  TimelineThread* timeline_;
  uint32_t count_ = 1;  // the timeline's own
};

// Timeline flag bits.
enum TimelineFlag : uint16_t {
  kTimelineLoop = 0x0001,
  kTimelinePlaying = 0x0002,
  kTimelinePlaying2 = 0x0004,
  kTimelineLoadDelivered = 0x0008,
  kTimelineEnded = 0x0010,
  kTimelineSkipAdvance = 0x0020,
  kTimelineSilent = 0x0040,
  kTimelineSoundResync = 0x0080,
  kTimelineFrozen = 0x0200,
  kTimelineStoppedForData = 0x2000,
};

// Results of dispatchControlTag and runToFrame.
enum DispatchResult : int {
  kDispatchContinue = 0,
  kDispatchWait = 1,
  kDispatchEnded = 2,
  kDispatchBadHeader = -1,
  kDispatchAborted = -5,
};

class TimelineThread : public GCFinalizedObject {
 public:
  explicit TimelineThread(TimelineHost* host);
  ~TimelineThread() override;

  // Runs once: leaves the player's lists, neutralises its queued actions
  // (except load and unload actions), clears and drops the handle.
  void destroy() { destroyImpl(false); }
  void resetPlayState();

  // A holder's reference: the same record every time, one count per call.
  TimelineHandle* getHandle();

  // One frame-driver step (9.114's advance): runs to the next show-frame,
  // stops at the end tag (or loops back to frame 0).
  void advance(int32_t n);
  int seekFrame(int32_t frame, bool rewindAllowed);
  void play() { flags_ |= kTimelinePlaying | kTimelinePlaying2; }
  // Back to the first tag, before frame 0 (the start of a backward seek).
  void rewind();
  void stop() { flags_ &= uint16_t(~(kTimelinePlaying | kTimelinePlaying2)); }

  TagStream& stream() { return stream_; }
  TimelineHost* host() const { return host_; }
  LoadedMovie* movie() const { return movie_.get(); }
  void setMovie(LoadedMovie* movie) { movie_ = movie; }
  uint16_t flags() const { return flags_; }
  void setFlags(uint16_t f) { flags_ = f; }
  int16_t status() const { return status_; }
  void setStatus(int16_t s) { status_ = s; }
  int32_t currentFrame() const { return currentFrame_; }
  void setCurrentFrame(int32_t f) { currentFrame_ = f; }
  int32_t pendingFrame() const { return pendingFrame_; }
  void setPendingFrame(int32_t f) { pendingFrame_ = f; }
  int32_t tagsStart() const { return tagsStart_; }
  int32_t dataEnd() const { return dataEnd_; }
  int32_t frameCount() const { return frameCount_; }
  int32_t scriptBlockStart() const { return scriptBlockStart_; }
  void setScriptBlockStart(int32_t p) { scriptBlockStart_ = p; }
  // Points into the movie's data; bounded by its tag (never read past it).
  const char* frameLabel() const { return frameLabel_; }
  uint32_t frameLabelLength() const { return frameLabelLength_; }
  void setFrameLabel(const char* text, uint32_t length) {
    frameLabel_ = text;
    frameLabelLength_ = length;
  }
  bool destroyed() const { return destroyed_; }
  // Tag positions of the script-block and symbol-class tags decoded so far
  // (a replayed frame decodes none again).
  bool blockDecoded(int32_t position) const { return decodedBlocks_.count(position) != 0; }
  void markBlockDecoded(int32_t position) { decodedBlocks_.insert(position); }

  // Clip events: queues the clip actions or the handler call for the event
  // bit (see action_list.h); true when something was queued.
  bool deliverClipEvent(uint32_t event, uint8_t keyCode, bool labelFlag, bool deferred,
                        ActionList* targetList);
  uint32_t deliveredEvents() const { return deliveredEvents_; }
  ClipActionList& clipActions() { return clipActions_; }

  int32_t& objectArraySlot() { return arraySlot_; }

 protected:
  void setTagRange(int32_t tagsStart, int32_t dataEnd, int32_t frameCount) {
    tagsStart_ = tagsStart;
    dataEnd_ = dataEnd;
    frameCount_ = frameCount;
  }
  void setDataEnd(int32_t end) { dataEnd_ = end; }

 private:
  void destroyImpl(bool finalizing);

  TagStream stream_;
  ClipActionList clipActions_;
  uint32_t deliveredEvents_ = 0;
  TimelineHost* host_;
  GCMember<LoadedMovie> movie_;
  TimelineHandle* handle_ = nullptr;
  const char* frameLabel_ = nullptr;
  uint32_t frameLabelLength_ = 0;
  int32_t currentFrame_ = -1;
  int32_t pendingFrame_ = -1;
  int32_t tagsStart_ = 0;
  int32_t dataEnd_ = 0;
  int32_t frameCount_ = 0;
  int32_t scriptBlockStart_ = -1;
  std::set<int32_t> decodedBlocks_;
  int32_t arraySlot_ = 0;
  int16_t status_ = 0;
  uint16_t flags_ = 0x0087;
  bool destroyed_ = false;
};

// The script blocks and symbol classes of the current frame, from the
// frame's mark up to its show-frame tag: every block first (then the queued
// scripts run), then the bindings; each tag once per timeline. The mark is
// cleared.
void decodeScriptBlocks(TimelineThread& timeline);

// One tag of the timeline (both passes); see the DispatchResult values.
int dispatchControlTag(TimelineThread& timeline);
// Dispatches until the current frame reaches `frame` or a step answers
// other than 0.
int runToFrame(TimelineThread& timeline, int32_t frame);

}  // namespace tq
