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
// The streaming-sound state lives in timeline_sound.h; the timeline owns it
// and stops its stream when it stops, seeks away, resets or goes.
//
// Not built yet: the display object, script-2 clip object, scene data,
// clip actions and import waits (their layers are not written).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "movie/file/jpeg_tables.h"
#include "movie/file/tag_stream.h"
#include "platform/containers/sorted_int_map.h"
#include "player/movie/timeline/action_list.h"
#include "player/movie/timeline/display_list_ops.h"
#include "player/movie/timeline/object_lists.h"
#include "script2/natives/audio_source.h"

namespace tq {

class Collector;
class LoadedMovie;
class SoundStreamState;
class TimelineSoundSink;
class TimelineThread;
struct CharacterDef;

// The abort reason of a tag header that runs past the movie's data.
inline std::string tagOverrunText(int32_t offset) {
  return "tag overruns its movie at offset " + std::to_string(offset);
}

// What a timeline needs of its player.
class TimelineHost {
 public:
  virtual Collector* timelineCollector() = 0;
  virtual ObjectArray<TimelineThread>& timelines() = 0;
  // The abort state (the dispatcher turns a set error flag into it).
  virtual void abortPlayer() = 0;
  // The same, saying why in a few words ("tag overruns its movie at offset
  // 27"), for the player's report.
  virtual void abortPlayerBecause(const std::string& reason) { abortPlayer(); }
  virtual bool isAborting() const = 0;
  // The word isAborting reads, where a host keeps its abort state in one
  // (nonzero: aborting); null where isAborting is more than that load. The
  // dispatcher reads the word itself after each tag, without the call.
  const std::atomic<uint8_t>* abortWord() const { return abortWord_; }
  // A timeline whose script-2 object was made goes: the object is told it
  // has no clip any more (it lives on while script holds it).
  virtual void timelineScriptPeerGone(RcObjectBase* peer) {}
  // A sprite placed on the stage has its timeline now (its name and
  // parent are set): an attached debugger hears of the clip.
  virtual void timelineClipPlaced(TimelineThread& timeline) {}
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
  // Key-down and key-up handlers: false when the timeline draws on a stage
  // whose focus object is not its display object.
  virtual bool keyFocusAllows(TimelineThread& timeline) { return true; }
  // Copies the timeline's initialisation object (when it is still alive)
  // into the clip and forgets it; nothing where the host has no script-2
  // runtime.
  virtual void applyInitObject(TimelineThread& timeline) {}
  // The font character linked to a font class the movie's scripts
  // registered under "name style" (a script-3 movie's fallback for a font
  // its tags do not define); null where the host has none.
  virtual CharacterDef* registeredFontClass(LoadedMovie& movie, const std::string& key, bool version4) {
    return nullptr;
  }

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
  // The timeline placed a display object (a new one: moves are not told);
  // its script object is made in the frame's script phase.
  virtual void timelineObjectPlaced(TimelineThread& timeline, void* displayObject) {}
  // The frame counter moved on (outside replay): script-object construction
  // and frame work are queued here.
  virtual void frameShown(TimelineThread& timeline) {}
  // The body of the timeline's scene and frame-label tag (86).
  virtual void sceneAndLabelData(TimelineThread& timeline, const uint8_t* data, uint32_t length) {}

  // --- the display list (absent until it exists) ---------------------------
  // The tab-index tag: the first child of the timeline's display object at
  // `depth` gets `tabIndex`; no child, nothing.
  virtual void setTabIndexAtDepth(TimelineThread& timeline, uint16_t depth, uint16_t tabIndex) {}
  // The end tag: the embedded videos of the timeline's display object stop.
  virtual void stopEmbeddedVideos(TimelineThread& timeline) {}

  // A movie's shared JPEG tables object, from the image layer; null while
  // none is installed (the movie then keeps no tables).
  virtual std::unique_ptr<MovieJpegTables> makeJpegTables() { return nullptr; }

  // --- debugger and telemetry (both absent until their layers exist) -------
  // The player's root movie; null while there is none.
  virtual LoadedMovie* rootMovie() { return nullptr; }
  // Whether the player's telemetry session is active (records metrics).
  virtual bool telemetryActive() { return false; }
  virtual void telemetryMetric(const char* name, int64_t value) {}
  virtual void telemetryTextMetric(const char* name, const char* text) {}
  // A span timing one section: the opening (only while the session is
  // active) answers its start and raises the session's span depth, the
  // closing writes it (the session drops it below its threshold) and
  // lowers the depth.
  virtual uint64_t telemetrySpanOpen() { return 0; }
  virtual void telemetrySpanClose(const char* name, uint64_t start) {}
  // Runs `body(context)` under the script sampler's pseudo frame `label`
  // (pushed only when the script core has a sampler; popped on the way
  // out of an exception too).
  virtual void inSamplerFrame(const char* label, void (*body)(void*), void* context) { body(context); }
  // The root movie's enable-telemetry tag: its 32-byte password digest, or
  // null for none; the session starts detailed metrics when it accepts it.
  virtual void telemetryPassword(const uint8_t* digest) {}
  // A movie's 16-byte debug identity (the debugger session is told).
  virtual void debugIdentity(LoadedMovie& movie, const uint8_t* identity) {}
  // A script-2 movie carries a debugger tag: its debug file (next to it)
  // is wanted by the debugger, once per movie.
  virtual void debugFileWanted(LoadedMovie& movie) {}
  // Both of the player's debugger settings allow a movie's password.
  virtual bool debuggerAllowed() { return false; }
  // The password digest text of an enable-debugger tag (no NUL inside).
  virtual void debuggerPassword(const char* text, uint32_t length) {}
  // The player's debugger kind: 2 undecided, 0 script-2, 1 script-3. The
  // first enable-debugger tag decides; later ones act only for that kind.
  int32_t debuggerKind = 2;

 protected:
  void setAbortWord(const std::atomic<uint8_t>* word) { abortWord_ = word; }

 private:
  const std::atomic<uint8_t>* abortWord_ = nullptr;

 public:
  // --- placements, imports ---------------------------------------------------
  // The display list the placement tags call; null: nothing is placed.
  virtual DisplayListOps* displayList() { return nullptr; }
  // The character linked to a class name (or a base class) in the movie's
  // application domain; null when none (script errors are the script
  // layer's to report).
  virtual CharacterDef* characterForClass(TimelineThread& timeline, const char* name) {
    return nullptr;
  }
  // The number of the next root display object of a script-3 movie (the
  // first is 1).
  virtual int32_t takeRootNumber() { return ++rootNumber_; }
  // An edit text whose flags ask for it marks the stage root for text.
  virtual void markStageText(TimelineThread& timeline) {}
  // Import tags: whether the movie may load the URL (kind 2 access), then
  // the load of the source movie (`referrer` the importing movie's URL for
  // import 2, else null). Binding the imported names is the asset binder's.
  virtual bool importAllowed(TimelineThread& timeline, const char* url) { return false; }
  virtual void startImport(TimelineThread& timeline, const char* url, bool withReferrer) {}
  // The movie an import source key (its resolved URL without case) names
  // among the player's sources: null when none has loaded.
  virtual LoadedMovie* importSourceMovie(const std::string& key) { return nullptr; }
  // The per-seek check of the player: non-zero stops the timeline.
  virtual int16_t seekCheck(TimelineThread& timeline) { return 0; }
  // Import handlers running (nested loads).
  int32_t& importsInProgress() { return importsInProgress_; }

  // --- sound (timeline_sound.h) ----------------------------------------------
  // The mixer as the timeline sees it; null: no sound is started.
  virtual TimelineSoundSink* soundSink() { return nullptr; }
  // Whether the movie's sounds are enabled.
  virtual bool soundsEnabled(LoadedMovie& movie) { return true; }
  // The player's sound buffer time in seconds (the feeder's look-ahead).
  virtual double soundBufferTimeSeconds() { return 5; }
  // The player clock in milliseconds.
  virtual int64_t playerClockMs() { return 0; }
  // The player's list of timelines with a streaming channel.
  virtual void addStreamingTimeline(TimelineThread& timeline) {}
  virtual void removeStreamingTimeline(TimelineThread& timeline) {}

 private:
  int32_t rootNumber_ = 0;
  int32_t importsInProgress_ = 0;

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
  kTimelineOwnRoot = 0x0800,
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

  // The audio source a clip's attachAudio gave it (a microphone), through
  // the link the source made; null without one. Dropped with the timeline.
  script2::Script2AudioSource::Link* audioSource() const { return audioSource_.get(); }
  void setAudioSource(std::unique_ptr<script2::Script2AudioSource::Link> link) { audioSource_ = std::move(link); }

  // Runs once: leaves the player's lists, neutralises its queued actions
  // (except load and unload actions), clears and drops the handle.
  void destroy() { destroyImpl(false, true); }
  // Stops and destroys every timeline of the host's array, as a stop() and
  // destroy() of each would, but walks the host's action lists once for
  // all of them instead of once per timeline: closing a player with many
  // timelines and many queued records is linear, not quadratic.
  static void destroyAll(TimelineHost& host);
  // The same for any set of timelines: a pass number, then destroyInPass
  // for each (nothing walked), then endDestroyPass walks the host's lists
  // once for all of them. Until the pass ends, recordsOutliveIt of a
  // timeline destroyed in it is not known yet.
  static uint32_t beginDestroyPass();
  void destroyInPass(uint32_t pass);
  static void endDestroyPass(TimelineHost& host, uint32_t pass);
  bool destroyedInPass(uint32_t pass) const { return destroyBatch_ == pass && destroyed_; }
  void resetPlayState();

  // A holder's reference: the same record every time, one count per call.
  TimelineHandle* getHandle();

  // One frame-driver step: the enter-frame clip event, then, while
  // playing, on to the next frame (a movie's root no further than its last
  // complete frame); at the end tag back to frame 0 when looping, else the
  // timeline stops on its last frame.
  void advance(int32_t n);
  // Runs the tags up to frame `frame`. With `rewindAllowed` a frame before
  // the current one replays from the first tag, silently up to the frame
  // before, inside a display-list rebuild; frames skipped forward also run
  // silently. Answers the last dispatch result, or the timeline's status,
  // -3 without movie or host, 1 before the frame header is read, 0 for a
  // frozen timeline or a library movie's root, -2 when the root display
  // object cannot be placed.
  int seekFrame(int32_t frame, bool rewindAllowed);
  // A seek that stopped for lack of data (flag 0x2000 and the pending
  // frame), or a movie's first frame begun at its start, goes on with the
  // data that arrived since; nothing else. The movie calls it after every
  // chunk, so a first frame cut by a chunk boundary is complete before the
  // frame step that shows it.
  void resumePendingSeek();
  void gotoFrameAndStop(int32_t frame);
  // With `rewind`, a stopped timeline that does not loop and stands on its
  // last frame starts again from frame 0.
  void play(bool rewind = false);
  // Back to the first tag, before frame 0 (the start of a backward seek).
  void rewind();
  // Also stops the streaming sound.
  void stop();
  bool isPlaying() const { return (flags_ & kTimelinePlaying) != 0; }
  // The first frame at or after `firstFrame` that carries the label (case
  // compared when bit 0 of caseFlag is set, else ASCII letters fold), or -1.
  int32_t findFrameLabel(const char* label, int32_t firstFrame, uint32_t caseFlag);
  // The first label inside the frame (bounded by its tag), or empty.
  std::string frameLabelAt(int32_t frame);

  // The timeline's own display object (the parent of its placements); null
  // until the root object is placed or without a display list.
  DisplayObjectRef displayObject() const { return displayObject_; }
  void setDisplayObject(DisplayObjectRef o) { displayObject_ = o; }
  // Where a movie's root object is placed: null for the stage's root, else
  // the node of the script Loader whose content the movie is (whoever sets
  // it keeps that node alive while the timeline plays).
  DisplayObjectRef renderParent() const { return renderParent_; }
  void setRenderParent(DisplayObjectRef parent) { renderParent_ = parent; }
  int32_t depth() const { return depth_; }
  void setDepth(int32_t d) { depth_ = d; }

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
  bool blockDecoded(int32_t position) const { return decodedBlocks_.contains(position); }
  void markBlockDecoded(int32_t position) { decodedBlocks_.put(position, 1); }

  // Clip events: queues the clip actions or the handler call for the event
  // bit (see action_list.h); true when something was queued.
  bool deliverClipEvent(uint32_t event, uint8_t keyCode, bool labelFlag, bool deferred,
                        ActionList* targetList);
  uint32_t deliveredEvents() const { return deliveredEvents_; }
  ClipActionList& clipActions() { return clipActions_; }
  // The initialisation object of the placement that made the clip: a weak
  // handle of the script-2 layer (opaque here), kept until the host applies
  // it (TimelineHost::applyInitObject).
  GCTraceableObject* initObject() const { return initObject_.get(); }
  void setInitObject(GCTraceableObject* handle);
  // The clip's script-2 object, made by the player's clip tree on first
  // need (opaque here): a counted link, so what script stores on the clip
  // stays as long as the clip.
  RcObjectBase* script2Peer() const { return script2Peer_.get(); }
  void setScript2Peer(RcObjectBase* peer) { script2Peer_ = peer; }

  // The streaming-sound state: null before first use.
  SoundStreamState* soundState() const { return soundState_.get(); }
  SoundStreamState& getSoundState();
  // Stops and releases the streaming channel (the timeline leaves the
  // player's streaming list); then the feeder is throttled on a movie's root.
  void stopStreamSound();

  int32_t& objectArraySlot() { return arraySlot_; }
  // The path the display list gave the timeline's object when it went (its
  // records may still be delivered then, after the object is gone).
  const std::string& lastTargetPath() const { return lastTargetPath_; }
  void setLastTargetPath(std::string path) { lastTargetPath_ = std::move(path); }
  // True once destroy() left records of this timeline to run (its load
  // and unload actions): only then is there a record to need that path.
  bool recordsOutliveIt() const { return recordsOutliveIt_; }

 protected:
  void setTagRange(int32_t tagsStart, int32_t dataEnd, int32_t frameCount) {
    tagsStart_ = tagsStart;
    dataEnd_ = dataEnd;
    frameCount_ = frameCount;
  }
  void setDataEnd(int32_t end) { dataEnd_ = end; }

 private:
  void destroyImpl(bool finalizing, bool neutraliseRecords);
  // Neutralises the record as destroy() does when its owner went in the
  // destroyAll pass `batch`.
  static void neutraliseForBatch(QueuedAction& record, uint32_t batch);

  TagStream stream_;
  ClipActionList clipActions_;
  uint32_t deliveredEvents_ = 0;
  TimelineHost* host_;
  GCMember<LoadedMovie> movie_;
  GCMember<GCTraceableObject> initObject_;
  GCMemberRC<RcObjectBase> script2Peer_;
  TimelineHandle* handle_ = nullptr;
  const char* frameLabel_ = nullptr;
  uint32_t frameLabelLength_ = 0;
  int32_t currentFrame_ = -1;
  int32_t pendingFrame_ = -1;
  int32_t tagsStart_ = 0;
  int32_t dataEnd_ = 0;
  int32_t frameCount_ = 0;
  int32_t scriptBlockStart_ = -1;
  // A set: the positions are the keys (tags come in stream order, so
  // nearly every insertion appends).
  SortedIntMap decodedBlocks_{0};
  std::unique_ptr<SoundStreamState> soundState_;
  std::unique_ptr<script2::Script2AudioSource::Link> audioSource_;
  std::string lastTargetPath_;
  DisplayObjectRef displayObject_ = nullptr;
  DisplayObjectRef renderParent_ = nullptr;
  int32_t depth_ = 0;
  int32_t arraySlot_ = 0;
  int16_t status_ = 0;
  uint16_t flags_ = 0x0087;
  bool destroyed_ = false;
  bool recordsOutliveIt_ = false;
  uint32_t destroyBatch_ = 0;  // the destroyAll pass that destroyed it, 0 for none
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
