// The junction of the timelines and the display list: TimelineDisplayList
// implements the timeline's DisplayListOps over a real DisplayList, mapping
// the loaded movie's dictionary entries onto the display list's character
// definitions; PlayerStage is a CorePlayer's PlayerScreen (display list,
// stage root, shape host and an optional capture context writing one PNG
// per presented frame).
//
// Objects: a DisplayObjectRef handed to a timeline is a CoreDisplayObject*.
// Placed nodes stay alive through the stage root's tree; nodes set aside by
// a backward seek hang under a shelf node held by a collector root until
// the rebuild ends.
//
// Character definitions: each loaded-movie entry placed gets one
// DisplayCharacterDef (the definition tag body copied, id first; tag code,
// bounds, edge bounds, the defining movie's version). They are kept until
// the adapter goes, since nodes of a movie that was closed may be finalized
// later; an entry whose address is reused by a later movie is recognised by
// its body and made again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "surface/image/pixel_buffer.h"
#include "gc/collector/gc_object.h"
#include "player/core/player/core_player.h"
#include "player/core/player/gradient_ramps.h"
#include "player/core/player/host_services.h"
#include "stage/list/character_def.h"
#include "stage/list/display_list.h"
#include "player/display/player_stage/embedded_video.h"
#include "player/movie/timeline/display_list_ops.h"
#include "surface/window/player_window.h"
#include "render/raster/raster_pools.h"
#include "render/shapes/shape_host.h"
#include "stage/render/display_context.h"
#include "stage/render/stage_root.h"

namespace tq {

class MovieBitmaps;
class PlayerEvents;
class StageControls;
class StageInput;
class StagePointerScene;
class FilterHost;
class StageFilterHost;
class StageScreen;
class StagePlatformAdapter;
class TimelineHandle;

// The shape host of a player's stage: edges from the system allocator,
// counted gradient ramps, the root movie's version, one processor.
class PlayerShapeHost final : public ShapeHost, public PixelLockOwner, public StageRegionSink {
 public:
  PlayerShapeHost() = default;
  ~PlayerShapeHost();
  PlayerShapeHost(const PlayerShapeHost&) = delete;
  PlayerShapeHost& operator=(const PlayerShapeHost&) = delete;

  // The movie version the rules follow: the root movie's once its header
  // is read (before the first frame too: a constructor's BitmapData.draw
  // paints with it), else the last one set.
  void setVersion(int v) { version_ = v; }
  // Called on a raster-level abort (the player's abort).
  void setAbortHandler(void (*handler)(void*), void* data) {
    abortHandler_ = handler;
    abortData_ = data;
  }
  // The player whose telemetry times the paints (".rend.paintbits") and
  // whose script core's sampler the long paints give sampling points.
  void setPlayer(CorePlayer* player) { player_ = player; }
  CorePlayer* player() const { return player_; }
  // Bad shape data stops the object being drawn; the next frame draws again.
  void clearShapeAbort() { shapeAbort_ = 0; }
  int shapeAborts() const { return shapeAborts_; }

  RasterThreadPools& threadPools() override { return pools_; }
  // The player's ramp cache (tests and the ramp benchmark).
  SoftwareRampCache& gradientRamps() { return ramps_; }
  const uint32_t* acquireRamp(const GradientRecord& record, int interpolation) override;
  void releaseRamp(const uint32_t* ramp) override;
  int movieVersion() override;
  void abort() override;
  BackgroundThreadPool* jobPool() override { return nullptr; }
  unsigned processorCount() override { return 1; }
  PixelLockOwner* pixelLockOwner() override { return this; }
  SpinLock& pixelLock() override { return lock_; }
  RasterEdge* allocateEdge() override { return new RasterEdge(); }
  void freeEdge(RasterEdge* e) override { delete e; }
  void setAbortState(int reason) override;
  bool aborting() const override { return shapeAbort_ != 0; }
  void beginPaintSpan() override;
  void endPaintSpan() override;
  void sampleTick() override;
  ResourceTracker* memoryTracker() override;
  // The stage's regions go to the player's telemetry while it captures
  // display objects.
  uint64_t regionStart() override;
  uint64_t spanStart() override;
  void spanEnd(const char* name, uint64_t start, const char* text) override;
  void reportRegion(const char* span, CoreDisplayObject* node, const SRECT& bounds, uint64_t start,
                    int factor) override;
  void pushRegionOffset(int32_t x, int32_t y) override;
  void popRegionOffset() override;
  void clearRegionOffsets() override;

 private:
  RasterThreadPools pools_;
  SoftwareRampCache ramps_;
  int version_ = 10;
  int shapeAbort_ = 0;
  int shapeAborts_ = 0;
  void (*abortHandler_)(void*) = nullptr;
  void* abortData_ = nullptr;
  SpinLock lock_;
  CorePlayer* player_ = nullptr;
  // Starts of the open paints (a paint left by an abort is dropped with
  // the next outermost one).
  std::vector<uint64_t> paintStarts_;
};

class TimelineDisplayList final : public DisplayListOps, public ButtonParts {
 public:
  // `root` is the node a null parent stands for (the stage's root object).
  TimelineDisplayList(DisplayList& list, CoreDisplayObject* root);
  ~TimelineDisplayList();
  TimelineDisplayList(const TimelineDisplayList&) = delete;
  TimelineDisplayList& operator=(const TimelineDisplayList&) = delete;

  DisplayObjectRef placeObject(DisplayObjectRef parent, PlaceObjectRecord& record) override;
  void moveObject(DisplayObjectRef parent, PlaceObjectRecord& record) override;
  void removeObjectAtDepth(DisplayObjectRef parent, int32_t depth) override;
  void beginSeekRebuild(DisplayObjectRef object) override;
  void endSeekRebuild() override;
  std::string targetPathOf(DisplayObjectRef object) override;
  // What runs the filters of this list's objects (placements' and script's).
  FilterHost* filterHost();
  // The names a target path holds at most (the innermost ones): far deeper
  // than script can nest clips in practice (every level of a real chain is
  // named, so paths resolve back to their clip), yet a walk over links a
  // corrupt list left in a loop still ends.
  static constexpr size_t kMaxTargetPathNodes = size_t(1) << 20;
  // The script-2 target path of an object with separator '/' ("/a/b", "/"
  // for level 0's root, "_level3" for another level's) or '.'
  // ("_level0.a.b"); level 15999 reads "_global". A null object or one off
  // the stage gives "".
  std::string targetPath(DisplayObjectRef object, char separator) override;

  // Timeline buttons (tags 7 and 34). A placed button shows its up state;
  // setButtonState shows another from the button's records: the children
  // of records in the old state but not the new one go (at the button's
  // depth plus the record's), those of the new state are placed with the
  // record's matrix and colour transform. A record naming the button's own
  // character, a button being shown further up, or a sprite or button that
  // places it is ignored (showing it would nest the button in itself
  // without end). The shown state is kept in node flag bits 13-15.
  // A button given state objects (a script-made one) shows them instead:
  // its children go (with events), the state's object is added at index 0
  // (over for states 2 and 4, down for 3, up otherwise; the button or an
  // ancestor of it is refused) and every clip in it starts again at its
  // first frame. Answers that refusal's error number (2024, 2150), else 0.
  int setButtonState(CoreDisplayObject* button, int32_t state, bool force);
  // The sound a timeline button's definition gives the transition (types
  // as button tracking numbers them: 0 and 7 its second sound, 1, 6 and 8
  // its first, 2 its third, 3 its fourth), started for its movie.
  void playButtonSound(CoreDisplayObject* button, int32_t transition);
  static int32_t buttonState(const CoreDisplayObject* button) { return (button->flags() >> 13) & 7; }
  // ButtonParts: a record's character from the button's own movie, with
  // the same refusals; null once that movie is closed.
  const DisplayCharacterDef* buttonPart(const CoreDisplayObject* button, uint16_t id) override;

  // The display list's definition of a loaded movie's entry (made on first
  // use); null for none.
  const DisplayCharacterDef* definitionOf(const CharacterDef* def);
  size_t definitions() const { return defs_.size() + retired_.size(); }
  // The stored frames and codec of a video definition the timeline placed;
  // false for another definition or once its movie is closed.
  bool storedVideoFrames(const DisplayCharacterDef* def, StoredVideoFrames* frames, int32_t* codec);
  int rebuildDepth() const { return int(rebuilds_.size()); }
  // Destroys the own timelines of the sprites in the node's subtree (they
  // stop playing; the nodes keep them until they go).
  void releaseTimelines(CoreDisplayObject* node);

  // Script-2 clip operations. A copy of the sprite clip `source` at `depth`
  // (0 to 2130706428) of `parent`'s object named `name`: the source's character,
  // matrix, colour transform, clip depth and clip actions (so the copy gets
  // the same clip events) and run-first-frame request; what was at that
  // depth goes first. Null when
  // the source is no placed sprite or the depth is out of range. (Filters,
  // scaling grids and cache settings go with the script objects, which
  // script-2 clips do not have here.) `initObject` (the script-2 layer's
  // weak handle of an object, or null) is the copy's initialisation object.
  DisplayObjectRef duplicateClip(TimelineThread& parent, TimelineThread& source, const std::string& name,
                                 int32_t depth, GCTraceableObject* initObject = nullptr);
  // Places `character` (a sprite of `parent`'s movie or one it imports),
  // or with null the movie's empty clip (character 65530, a one-frame
  // sprite made on first use), named `name` at `depth` (at most 2130706428;
  // below 0 only older movies' code asks) of `parent`'s object, as a script-created placement: identity matrix
  // and colour transform, the parent's clip depth when it has one, what
  // was at that depth removed first. `initObject` as for duplicateClip.
  // Null when refused: no parent object, a depth out of range, a
  // character that is no sprite, a character 65530 of another kind.
  DisplayObjectRef attachClip(TimelineThread& parent, const CharacterDef* character, const std::string& name,
                              int32_t depth, GCTraceableObject* initObject = nullptr);
  // The id of the empty clip character in a movie's dictionary.
  static constexpr uint16_t kEmptyClipId = 65530;
  // Places the movie's script text field (character 65529, an edit text
  // without definition data made on first use, so the field starts from
  // the defaults) named `name` at `depth` (at most 2130706428) of
  // `parent`'s object at (x, y) twips, as a script-created placement; what
  // was at that depth goes first. Null when refused: no parent object, a
  // depth out of range, a character 65529 of another kind.
  DisplayObjectRef attachTextField(TimelineThread& parent, const std::string& name, int32_t depth, int32_t x,
                                   int32_t y);
  static constexpr uint16_t kTextFieldId = 65529;
  // Without keep: removes the object at the clip's depth of `parent`'s
  // object (with match, only when it is the clip's). With keep: replaces
  // the clip by an empty one (a definition of its own, id 0xfffc, a sprite
  // without frames and the old bounds) with the same depth, matrix, colour
  // transform, ratio and name; it has no timeline, so no clip events.
  // Answers the empty clip (keep) or null.
  DisplayObjectRef unloadOrRemoveClip(TimelineThread& parent, TimelineThread& clip, bool keep, bool match);
  // Levels of sprites placed by a sprite's first frame that show their
  // first frame at once (like the player's recursion limit; a sprite that
  // places itself grows this many levels a frame).
  static constexpr int kMaxFirstFrameNesting = 256;
  // Live timelines (the movies' and their sprites') past which a newly
  // placed sprite gets no timeline: it shows as an empty sprite.
  static constexpr uint32_t kMaxLiveTimelines = 65536;
  void setMaxLiveTimelines(uint32_t n) { maxLiveTimelines_ = n; }
  // The player's run-first-frame setting: with it on, a new script-2 clip
  // whose object asks for it (CoreDisplayObject::setRunsFirstFrame) runs
  // its first frame and its initialisation at placement instead of
  // waiting on the construction list. Off by default.
  void setRunFirstFrame(bool on) { runFirstFrame_ = on; }
  bool runFirstFrame() const { return runFirstFrame_; }
  bool initRunning() const { return initRunning_; }

 private:
  struct Mapped {
    const uint8_t* body;
    int32_t bodyLength;
    const uint8_t* grid;  // the scaling-grid tag data the definition took
    std::unique_ptr<DisplayCharacterDef> def;
  };
  struct Rebuild {
    CoreDisplayObject* object;  // kept alive by the tree it belongs to
    std::unique_ptr<GCRoot<CoreDisplayObject>> shelf;
  };

  CoreDisplayObject* nodeOf(DisplayObjectRef ref) const {
    return ref ? static_cast<CoreDisplayObject*>(ref) : root_;
  }
  PlaceRecord convert(PlaceObjectRecord& r);
  // A placed sprite's own timeline, at its first frame.
  void startSprite(CoreDisplayObject* node, PlaceObjectRecord& r);
  // A new script-2 clip: its initialisation object (applied at once up to
  // version 6, else kept for its construction), its clip actions (then the
  // initialize event), its construction record (version 6 and later), its
  // load event.
  void initPlacedClip(CoreDisplayObject* node, TimelineThread& t, PlaceObjectRecord& r);
  // The clip's initialisation under the run mark (load event; from
  // version 7 the kept initialisation object is copied in first).
  void runClipInit(CoreDisplayObject* node, TimelineThread& t);
  // The bitmap lookup of a defining movie (made on first use).
  CharacterLookup* bitmapsOf(LoadedMovie* movie);

 public:
  // A movie's bitmap character as its fills find it.
  BitmapImage* libraryBitmap(LoadedMovie* movie, uint16_t id) {
    CharacterLookup* lookup = bitmapsOf(movie);
    return lookup ? lookup->findBitmap(id) : nullptr;
  }
  // A movie's characters (bitmaps and fonts) as its fields find them.
  CharacterLookup* charactersOf(LoadedMovie* movie) { return bitmapsOf(movie); }

 private:

  DisplayList& list_;
  CoreDisplayObject* root_;
  std::unique_ptr<StageFilterHost> filterHost_;
  std::map<const CharacterDef*, Mapped> defs_;
  std::vector<std::unique_ptr<DisplayCharacterDef>> retired_;
  std::vector<Rebuild> rebuilds_;
  // Per defining movie, keyed by its weak handle (one count held each).
  std::map<TimelineHandle*, std::unique_ptr<MovieBitmaps>> bitmaps_;
  bool runningFirstFrames_ = false;
  bool runFirstFrame_ = false;
  uint32_t maxLiveTimelines_ = kMaxLiveTimelines;
  bool initRunning_ = false;
  bool copyRunsFirstFrame_ = false;  // the next placement is such a copy
  // The empty clips' own definitions (kept while the list lives).
  std::vector<std::unique_ptr<CharacterDef>> ownedDefs_;
  // A button definition's movie (weak, one count held each) and entry id.
  struct ButtonSource {
    TimelineHandle* movie;
    uint16_t id;
  };
  std::map<const DisplayCharacterDef*, ButtonSource> buttons_;
  // A stored video's movie and entry id, as for buttons.
  std::map<const DisplayCharacterDef*, ButtonSource> videos_;
  // Buttons whose states are being placed (outermost first).
  std::vector<const DisplayCharacterDef*> showing_;
  // The entry a record of `button` names, refused as setButtonState says.
  CharacterDef* recordEntry(const CoreDisplayObject* button, uint16_t id, LoadedMovie** movie);
  int showStateObject(CoreDisplayObject* button, int32_t state);
};

// A CorePlayer's screen: made on the player's thread inside its collector
// (a player entry), installed with CorePlayer::setScreen, which owns it.
// Each frame's renderFrame is the window's screen update: through the
// player's window host when the stage's input is installed there, else
// directly (player/display/input/stage_screen.h).
// The output window of a PlayerStage: a width or height of 0 takes the
// movie's frame size at the content scale (the display's pixels per
// point); the scale mode is one of StageRoot's.
// With a platform window, the stage asks it for its display context (and
// owns what it answers); without one, or when it answers null, the stage
// paints into its own capture context.
struct PlayerStageWindow {
  int32_t width = 0;
  int32_t height = 0;
  int32_t scaleMode = StageRoot::kShowAll;
  PlayerWindow* platform = nullptr;
  float contentScale = 1.0f;
};

class PlayerStage final : public PlayerScreen {
 public:
  using Window = PlayerStageWindow;
  // captureDir empty: frames are painted into memory only.
  // The stage's events (PlayerEvents) are the list's event sink: the
  // list's operations send their display-list events through them, and
  // they name a script-made button's shown state object to the render
  // cache (timeline buttons name none).
  PlayerStage(CorePlayer& player, std::string captureDir, Window window = {});
  ~PlayerStage() override;

  DisplayListOps* displayList() override { return &ops_; }
  BitmapImage* libraryBitmap(LoadedMovie* movie, uint16_t id) override { return ops_.libraryBitmap(movie, id); }
  // A refused state object is reported to the script side.
  void setButtonState(DisplayObjectRef button, int32_t state, bool force) override {
    if (!button) return;
    const int error = ops_.setButtonState(static_cast<CoreDisplayObject*>(button), state, force);
    if (error)
      if (ScriptBlockHandler* h = player_.scriptBlockHandler()) h->displayErrorRaised(button, error);
  }
  void playButtonSound(DisplayObjectRef button, int32_t transition) override {
    if (button) ops_.playButtonSound(static_cast<CoreDisplayObject*>(button), transition);
  }
  // The first frame of a root movie whose frame header is read makes the
  // output: the window's size, or the movie's frame (twips / 20 pixels),
  // under the window's scale mode, factor 4.
  void renderFrame() override;
  void setBackground(uint32_t argb, int priority) override { stage_.setBackgroundColor(argb, priority); }
  void setRedrawRegions(bool on, uint32_t argb) override { stage_.setRedrawRegions(on, argb); }
  // The stage's render data and cached images, then the output's own GPU
  // objects.
  void releaseRenderResources() override {
    stage_.freeRenderCaches();
    if (DisplayContext* c = stage_.displayContext()) c->releaseRendererResources();
  }
  // Where the decoders of stored video come from (none: such videos draw
  // nothing). Not owned; it outlives the stage.
  void setEmbeddedVideoDecoders(EmbeddedVideoDecoders* decoders) { videoDecoders_ = decoders; }
  // Brings every timeline video on the stage to the frame its ratio names
  // (renderFrame does it before drawing).
  void updateEmbeddedVideos();
  void clear() override;

  DisplayList& list() { return list_; }
  StageRoot& stage() { return stage_; }
  TimelineDisplayList& ops() { return ops_; }
  StagePointerScene& pointerScene() { return *scene_; }
  PlayerShapeHost& host() { return host_; }
  // The capture context; null when the window's context is in use.
  CaptureDisplayContext* context() const;
  DisplayContext* displayContext() const;
  int framesWritten() const;
  const std::string& captureDir() const { return captureDir_; }
  // The stage's input (installed on the player's window host), its keys,
  // focus and drags, and its screen update.
  StageInput& input() { return *input_; }
  StageControls& controls() { return *controls_; }
  StageScreen& screen() { return *screen_; }
  // The platform window the stage and its screen ask is now `window` (the
  // caller then lets the old one go; its display context goes first).
  void replacePlatformWindow(PlayerWindow* window);
  PlayerEvents& events() { return *events_; }
  // The stage's platform adapter (display state, full-screen source
  // rectangle and sizes), made on first use by the player's host services;
  // null when they make none.
  StageSupport* stageSupport();
  // The same as a platform adapter (null when it is none), its view (the
  // full-screen sizes it reports) brought to the window's: the platform
  // window's view in pixels, else the stage's surface, at the window's
  // content scale.
  StagePlatformAdapter* viewedPlatformAdapter();
  // The stage's size for script: the window's client area in pixels,
  // converted to points by the content scale unless the window is in full
  // screen; false before there is a window size.
  bool stageSize(int32_t* w, int32_t* h) const;

 private:
  CorePlayer& player_;
  std::string captureDir_;
  Window window_;
  PlayerShapeHost host_;
  DisplayList list_;
  StageRoot stage_;
  TimelineDisplayList ops_;
  // Made after the stage and gone before it (declared after it).
  std::unique_ptr<PlayerEvents> events_;
  std::unique_ptr<StageScreen> screen_;
  std::unique_ptr<StagePointerScene> scene_;
  std::unique_ptr<StageControls> controls_;
  std::unique_ptr<StageInput> input_;
  std::unique_ptr<StageSupport> stageSupport_;
  EmbeddedVideoDecoders* videoDecoders_ = nullptr;
  void updateEmbeddedVideo(CoreDisplayObject* node);
};

}  // namespace tq
