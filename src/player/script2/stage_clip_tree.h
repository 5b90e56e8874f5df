// The clip tree of the player's script-2 runtime over the stage's display
// list: a timeline's display object and back, parents up to the stage's
// root, named children, level roots (the objects at depth n under the
// stage's root), and the built-in clip properties by index (0 _x .. 21
// _ymouse) read and written on the display objects.
//
// Install it with CorePlayer::setClipTree (the tree does not own the player
// or the stage, and must be taken off before either goes).
//
// What this does not do yet:
// - A clip's script object is a plain clip object (made on first need,
//   held by the clip's timeline, torn down when the timeline goes) unless
//   its movie registered a class for its linkage name: the older engine's
//   display classes give it its class and methods. A button's object
//   (buttonObjectOf) is made the same way and held by the button's node,
//   as is a video's (videoObjectOf) and an edit text's (textFieldObjectOf);
//   other nodes without a timeline have none.
// - _width and _height scale the matching matrix column to the new size.
//   _droptarget finds only what the pointer can target (StageControls).
//   _url is the requested URL of the clip's movie (only its origin for a
//   redirected movie read by content that may not read it). Hiding the focus
//   or a clip above it takes the stage's focus away (with its
//   notifications).
// - contextRoot is the root of the movie that owns the player's current
//   security context, or without one the context of the current movie's
//   script object (the root movie's); level 0's root when there is neither,
//   or when that movie has left the stage. The lookup boundary is that
//   root's parent.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "player/core/player/script2_clip_tree.h"
#include "player/script2/color_natives.h"
#include "player/script2/drawing_natives.h"
#include "player/script2/filter_natives.h"
#include "player/script2/clip_loader_natives.h"
#include "player/script2/movieclip_natives.h"
#include "player/script2/network_check_natives.h"
#include "player/script2/selection_natives.h"
#include "player/script2/service_natives.h"
#include "player/script2/stage_natives.h"
#include "player/script2/text_renderer_natives.h"
#include "player/script2/variables_natives.h"
#include "player/script2/xml_natives.h"
#include "player/script2/stage_view.h"
#include "player/script2/text_snapshot_natives.h"
#include "player/script2/bitmap_natives.h"
#include "player/script2/button_natives.h"
#include "player/script2/video_natives.h"
#include "player/script2/sound_host.h"
#include "sound/script2/script2_sound_host.h"
#include "stage/list/text_snapshot.h"

namespace tq {

class CoreDisplayObject;
struct PlaceObjectRecord;
class CorePlayer;
class PlayerStage;
class SecurityContext;
class TimelineThread;

// The text field class and its objects' kind (the class is served above).
inline constexpr uint32_t kScript2TextFieldClassId = 104;
inline constexpr uint8_t kScript2TextFieldKindId = 2;

class StageClipTree final : public Script2ClipTree {
 public:
  StageClipTree(CorePlayer& player, PlayerStage& stage) : player_(player), stage_(stage), view_(player, stage) {
    installScript2FilterNatives();
    installScript2XmlNatives();
    installScript2VariablesNatives();
    installScript2TextRendererNatives();
    installScript2ColorNatives();
    installScript2BitmapNatives();
    installScript2NetworkCheckNatives();
    installScript2StageNatives();
    installScript2DrawingNatives();
    installScript2ClipLoaderNatives();
    installScript2SelectionNatives();
    installScript2MovieClipNatives();
    installScript2ServiceNatives();
    installScript2TextSnapshotNatives();
    installScript2ButtonNatives();
    installScript2VideoNatives();
    sound::installScript2SoundNatives();
    attachSound();
  }
  ~StageClipTree();

  // The clip's script object, made on first need and held by its timeline
  // (what script stores on it lasts as long as the clip); null for a
  // timeline that went.
  script2::Script2Object* scriptObjectOf(script2::Script2Timeline* t) override;
  script2::Script2Node* nodeOfTimeline(script2::Script2Timeline* t) override;
  script2::Script2Timeline* timelineOfNode(script2::Script2Node* n) override;
  // A clip's object as scriptObjectOf gives it; a button's (from version 6)
  // is buttonObjectOf's, a video's videoObjectOf's; null for other nodes.
  script2::Script2Object* scriptObjectOfNode(script2::Script2Node* n) override;
  // A button's script object (kind 3, of the global "Button" class when
  // there is one), made on first need and held by the button's node; it
  // names the node back (buttonOfObject). Null for a node that is no
  // button, is torn down, or comes from a movie below version 6.
  script2::Script2Object* buttonObjectOf(CoreDisplayObject* button);
  // The button a kind-3 object names while it is still placed on this
  // stage, else null.
  CoreDisplayObject* buttonOfObject(script2::Script2Object* o);
  // A video node's script object (kind 17, of the global "Video" class when
  // there is one: video_natives.h), made on first need and held by the
  // node. Null for a node that is no video or is torn down.
  script2::Script2Object* videoObjectOf(CoreDisplayObject* video);
  // An edit text's script object (kind 2, of the global "TextField" class
  // when there is one), made on first need by the text field class's
  // construction and held by the node. Null for a node that is no edit
  // text, is torn down, comes from a movie below version 6, or while no
  // family serves the class.
  script2::Script2Object* textFieldObjectOf(CoreDisplayObject* field);
  // The video node a kind-17 object stands for while it is still placed on
  // this stage, else null.
  CoreDisplayObject* videoOfObject(script2::Script2Object* o) { return script2VideoNodeOf(o, stageRoot()); }
  script2::Script2Node* parentNode(script2::Script2Node* n) override;
  int nodeMovieVersion(script2::Script2Node* n) override;
  // The clip's root-lock flag (the movie clip natives set it).
  bool nodeLocksRoot(script2::Script2Node* n) override;
  script2::Script2Node* lookupBoundary(script2::Script2Node* n) override;
  script2::Script2Node* levelNode(int32_t level) override;
  script2::Script2Node* firstChildNode(script2::Script2Node* n) override;
  script2::Script2Node* nextSiblingNode(script2::Script2Node* n) override;
  int32_t nodeKind(script2::Script2Node* n) override;
  std::string nodeInstanceName(script2::Script2Node* n) override;
  script2::Script2Node* childNamed(script2::Script2Node* n, script2::Script2String* name, bool caseSensitive,
                                   bool forPath) override;
  bool childNamedAscii(script2::Script2Node* n, const char* text, uint32_t length,
                       bool caseSensitive, script2::Script2Node** found) override;
  script2::Script2Node* contextRoot() override;
  script2::Script2Node* contextRootWithObject(script2::Script2Object** object) override;
  int32_t frameOfLabel(script2::Script2Timeline* t, const char* label) override;
  bool getClipProperty(script2::Script2Timeline* t, int index, script2::Script2Value* out) override;
  void setClipProperty(script2::Script2Timeline* t, int index, const script2::Script2Value& v) override;
  double clipPropertyNumber(script2::Script2Node* n, int index) override;
  void setDisplayPropertyByIndex(script2::Script2Node* n, int index, double value) override;
  script2::Script2Timeline* duplicateClip(script2::Script2Timeline* clip, const std::string& name, int32_t depth,
                                          GCTraceableObject* initObject) override;
  bool removeClip(script2::Script2Timeline* clip) override;
  TimelineThread* replaceClipWithLoadTarget(script2::Script2Timeline* clip) override;
  TimelineThread* replaceLevelWithLoadTarget(int32_t level) override;
  TimelineThread* levelMovie(int32_t level) override;
  bool removeLevel(int32_t level) override;
  bool decodeVariablesInto(script2::Script2Object* object, const std::string& text, int version) override;
  int32_t levelOfClip(script2::Script2Timeline* clip) override;
  std::string slashTargetPath(script2::Script2Timeline* clip) override;
  void zoomView(int32_t factor) override { view_.zoomBy(factor, nullptr); }
  void viewActualSize() override { view_.viewActualSize(); }
  void resetZoom() override { view_.resetZoom(); }
  void resizeView() override { view_.resizePlayerView(2); }
  bool viewZoomed() override { return view_.zoomed(); }
  int32_t viewScaleMode() override { return view_.viewMode(); }

  // The root display object of the movie that owns the context that names
  // _root (namingContext) while it is on this stage, else null; *owner
  // (when asked) takes that movie's timeline.
  CoreDisplayObject* currentContextRoot(TimelineThread** owner = nullptr);
  // The player's current security context; without one, the context of
  // the current movie's script object (the root movie's). Null when
  // neither exists.
  SecurityContext* namingContext();

  // The main stage's view and zoom.
  StageView& view() { return view_; }
  CorePlayer& player() { return player_; }
  PlayerStage& stage() { return stage_; }

  // How a static-text node's characters are read (the text layer's reader,
  // given by whoever makes the tree); without one TextSnapshot makes none.
  void setStaticTextReader(std::unique_ptr<StaticTextReader> reader) { staticText_ = std::move(reader); }
  StaticTextReader* staticTextReader() { return staticText_.get(); }

  // The stage's global focus-rectangle flag (_focusrect of movies below 6).
  bool focusRect() const;

  static CoreDisplayObject* node(script2::Script2Node* n) { return reinterpret_cast<CoreDisplayObject*>(n); }
  static script2::Script2Node* opaque(CoreDisplayObject* n) { return reinterpret_cast<script2::Script2Node*>(n); }

 private:
  // A node's timeline: the one it holds (inline, in this file), else
  // movieRootTimelineOf's.
  inline TimelineThread* timelineOf(CoreDisplayObject* n);
  // The timeline of a movie's root (which its node does not hold), or null.
  [[gnu::noinline]] TimelineThread* movieRootTimelineOf(CoreDisplayObject* n);
  // scriptObjectOf's first call for a timeline: makes and announces its
  // object (kept out of line, so the usual answer costs no frame).
  [[gnu::noinline]] script2::Script2Object* newScriptObject(script2::Script2Timeline* t);
  // A level root's variables from its movie URL's query (after a '?' that
  // comes before any '#', up to the '#').
  void setQueryVariables(script2::Script2Object* o, TimelineThread& level, bool levelZero);
  // Whether the clip takes property stores from the code running now.
  bool takesStores(TimelineThread* thread);
  // _x or _y (index 0 or 1) stored in twips. The position is read and
  // written most: it has a short path of its own, and the other properties
  // (out of line, so that it stays short) the rest.
  void storePosition(CoreDisplayObject* n, int index, int32_t twips);
  [[gnu::noinline]] bool getOtherClipProperty(TimelineThread* thread, int index, script2::Script2Value* out);
  [[gnu::noinline]] void setClipPropertyFromValue(TimelineThread* thread, int index,
                                                 const script2::Script2Value& given);
  // The matrix rules of the content: float form from version 8.
  bool floatRules() const;
  // The stage's root object (levels hang below it).
  CoreDisplayObject* stageRoot();
  void rename(CoreDisplayObject* n, const script2::Script2Value& v);
  void rebindFieldsBelow(CoreDisplayObject* n);
  // The focus rectangle follows a change to the focus or a clip above it.
  void refreshFocusAfterChange(CoreDisplayObject* n);
  // A new, empty movie whose root object is placed now with `r` (its
  // depth, name, matrix) under `parent` (null: the stage's root: a level);
  // the node holds the movie. Null when nothing was placed.
  CoreDisplayObject* placeEmptyMovie(CoreDisplayObject* parent, PlaceObjectRecord& r);

  CorePlayer& player_;
  PlayerStage& stage_;
  StageView view_;
  // The script-2 Sound class's view of this player, lent to it until the
  // player takes the tree away.
  void attachSound();
  std::unique_ptr<PlayerScript2Sound> sound_;
  std::unique_ptr<StaticTextReader> staticText_;
};

}  // namespace tq
