// The native half of the display classes: a display object's script object
// and its display-list node are bound both ways: the node names the script
// object as its peer, the object's event dispatcher names the node
// (tq::EventDispatcher::bindNode). One instance type
// serves DisplayObject and every subclass; each class declares only the
// natives it has.
//
// Binding:
// - A node the timeline placed gets its script object on demand
//   (`scriptObjectOfNode`): an object of its kind's default class
//   (its movie's symbol class, else MovieClip for sprites, Shape,
//   SimpleButton, ...; the stage's root is the Stage), constructed while
//   the node is "prepared", so the
//   constructors take that node instead of making one. The object is then
//   the node's peer for the node's life.
// - The document class takes the root movie's node (the display object of
//   the timeline under construction).
// - `new Sprite()` and the other script-made objects get a new node of
//   their own (a sprite without a timeline; a shape on the movie's reserved
//   empty shape).
// - Without a stage (a core with no display list) nothing is bound and the
//   natives answer the unbound defaults.
//
// Creator context: every object records the security context of the code
// that made it (a timeline-placed object, its movie's); the children a
// container hands out, the parent and the focus are checked against the
// caller's context (display_access.cpp).
#pragma once

#include <memory>

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "api/library/events/Events.native.h"
#include "gc/lists/managed_lists.h"
#include "api_handles.h"
#include "display_node_binder.h"
#include "api/library/geom/Transform.native.h"

namespace tq {
class CoreDisplayObject;
class SoundStreamState;
class SecurityContext;
class FrameScriptHost;
class WindowStageScript;
class DisplayScriptHost;
class PlayerStage;
class TimelineThread;
class LoadedMovie;
class CorePlayer;
}  // namespace tq

namespace api::natives {

class DisplayObjectClass : public tq::ClassClosure {
 public:
  DisplayObjectClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // SimpleButton's class keeps the one sound transform all the player's
  // buttons share (the order of DisplayObjectObject::soundTransformValues).
  double buttonSound[5] = {1, 1, 0, 1, 0};
  // InteractiveObject's class keeps the object whose context menu was asked
  // for last (the player's context-menu owner).
  tq::ScriptObject* menuOwner() const { return menuOwner_.get(); }
  void setMenuOwner(tq::ScriptObject* o) { menuOwner_ = o; }
  bool gcTrace(tq::Collector* c, size_t cursor) override {
    menuOwner_.trace(c);
    return ClassClosure::gcTrace(c, cursor);
  }

 private:
  tq::GCMemberRC<tq::ScriptObject> menuOwner_;
};

// A clip's frame scripts: pairs of a frame (an int word) and its function
// (an object, or null once cleared), one pair per frame given.
class FrameScriptTable final : public tq::GCTraceableObject {
 public:
  explicit FrameScriptTable(tq::Collector* c) : entries(c, 4) {}
  bool gcTrace(tq::Collector* c, size_t) override {
    entries.trace(c);
    return false;
  }
  // The function of a frame, or null.
  tq::ScriptObject* functionAt(int32_t frame) const;
  void set(int32_t frame, tq::Atom function);
  tq::AtomList entries;
};

class DisplayObjectObject : public EventDispatcherObject {
  friend class DisplayObject3D;
 public:
  DisplayObjectObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The bound node (null while none is).
  tq::CoreDisplayObject* node();
  enum Flag : uint32_t {
    kMouseEnabled = 0x01,
    kMouseChildren = 0x02,
    kButtonMode = 0x04,
    kChildrenConstructed = 0x08,
    kPlacedByTimeline = 0x20,  // made for a node the timeline placed
    kDoubleClickEnabled = 0x40,
    kTabEnabledSet = 0x200,    // tabEnabled was given (else the class's rule)
    kTabEnabled = 0x400,
    kHandCursorOff = 0x800,
    kDefaultMenuOff = 0x2000,     // the Stage's
    kButtonStatesBuilt = 0x4000,  // a SimpleButton's states were read once
    kSnappingMask = 0x60000,      // a Bitmap's pixel snapping: 0 never, 1 always, 2 auto
    kSmoothing = 0x80000,
    kTabChildrenOff = 0x100000,
    kTransformCached = 0x10000,  // the node's decomposed transform is script's
    kDisabled = 0x200000,        // enabled set false (a MovieClip's or SimpleButton's)
    kTrackAsMenuSet = 0x400000,  // trackAsMenu was given (else the button character's flag)
    kTrackAsMenu = 0x800000,
    kNeedsSoftKeyboard = 0x80,
    kNoAutoOrients = 0x1000000,  // the Stage's
    kStageVideoListening = 0x2000000,  // the Stage's: a stageVideoAvailability listener came
    kVsyncPending = 0x4000000,         // the Stage's: a vSyncStateChangeAvailability listener came
    kVsyncKnown = 0x8000000,           // the Stage's: a display context reported its vsync state
    kVsyncAvailable = 0x10000000,      // the Stage's: the state it reported
  };
  uint32_t displayFlags() const { return displayFlags_; }
  // A Loader's load state (loader_natives.h) or a TextField's rich text and
  // fonts (text_field_natives.h), made on first use; null for every other
  // object. Subclasses add no fields: the script slots of the display
  // classes follow this type's own.
  tq::GCTraceableObject* loaderState() const { return loaderState_.get(); }
  void setLoaderState(tq::Collector* c, tq::GCTraceableObject* state) { loaderState_.set(c, this, state); }
  void setDisplayFlags(uint32_t bits) { displayFlags_ |= bits; }
  void clearDisplayFlags(uint32_t bits) { displayFlags_ &= ~bits; }

  // DisplayObject.
  tq::String* get_name();
  void set_name(tq::String* value);
  bool get_visible();
  void set_visible(bool value);
  double get_x();
  void set_x(double value);
  double get_y();
  void set_y(double value);
  double get_scaleX();
  void set_scaleX(double value);
  double get_scaleY();
  void set_scaleY(double value);
  double get_rotation();
  void set_rotation(double value);
  double get_alpha();
  void set_alpha(double value);
  // Through the bounds in the parent's space (the clip properties'
  // measure); negative and NaN sizes are ignored.
  double get_width();
  void set_width(double value);
  double get_height();
  void set_height(double value);
  api::glint_display::Stage get_stage();
  api::glint_display::DisplayObjectContainer get_parent();
  api::glint_display::DisplayObject get_root();
  api::glint_display::LoaderInfo get_loaderInfo();
  // By the stage bounds (edges included) or the drawn shape at a point of
  // the root's space; object against object by their stage bounds.
  bool _hitTest(bool usePoint, double x, double y, bool shapeFlag, api::glint_display::DisplayObject other);
  api::glint_geom::Point localToGlobal(api::glint_geom::Point point);
  api::glint_geom::Point globalToLocal(api::glint_geom::Point point);
  // Queries of the tree and the stage (display_query_natives.cpp).
  // The mask: the masking node is linked to this one both ways; a mask
  // given to another object leaves its old one.
  api::glint_display::DisplayObject get_mask();
  void set_mask(api::glint_display::DisplayObject value);
  // The subtree's bounds measured in its own space, carried into the
  // target's (four corners through the stage); (0, 0, 0, 0) when empty.
  api::glint_geom::Rectangle getBounds(api::glint_display::DisplayObject target);
  api::glint_geom::Rectangle getRect(api::glint_display::DisplayObject target);
  builtin::Array getObjectsUnderPoint(api::glint_geom::Point point);
  bool areInaccessibleObjectsUnderPoint(api::glint_geom::Point point);
  // A sprite's hit area (its shape stands for the sprite's own in the
  // pointer walk); kept by the object, held as the script slot holds it.
  void setHitArea(tq::ScriptObject* area);
  tq::CoreDisplayObject* hitAreaNode();
  // A sprite's streamed-sound transform (volume, then the mix values
  // leftToLeft, leftToRight, rightToRight, rightToLeft), kept and read
  // back.
  double* soundTransformValues() { return soundValues_; }
  // The sound state of the object's timeline (made on first use; null for
  // an object without a timeline): a clip's sound transform lives there,
  // where the mixer's walk finds it.
  tq::SoundStreamState* timelineSoundState();
  // Rendering settings (display_render_natives.cpp): they make the node
  // draw through a cached image (stage/render/stage_cache.h).
  bool get_cacheAsBitmap();
  void set_cacheAsBitmap(bool value);
  api::glint_geom::Matrix get_cacheAsBitmapMatrix();
  void set_cacheAsBitmapMatrix(api::glint_geom::Matrix value);
  tq::pc::Value get_opaqueBackground();
  void set_opaqueBackground(tq::pc::Value value);
  tq::pc::Value get_scrollRect();
  void set_scrollRect(tq::pc::Value value);
  tq::pc::Value get_scale9Grid();
  void set_scale9Grid(tq::pc::Value value);
  builtin::Array get_filters();
  void set_filters(builtin::Array value);
  tq::String* get_blendMode();
  void set_blendMode(tq::String* value);
  void set_blendShader(api::glint_display::Shader value);

  // InteractiveObject.
  bool get_mouseEnabled() { return displayFlags_ & kMouseEnabled; }
  void set_mouseEnabled(bool value);
  bool get_doubleClickEnabled() { return displayFlags_ & kDoubleClickEnabled; }
  void set_doubleClickEnabled(bool value);
  bool get_tabEnabled();
  void set_tabEnabled(bool value);
  int32_t get_tabIndex();
  void set_tabIndex(int32_t value);
  tq::pc::Value get_focusRect();
  void set_focusRect(tq::pc::Value value);

  // DisplayObjectContainer.
  bool get_mouseChildren() { return displayFlags_ & kMouseChildren; }
  void set_mouseChildren(bool value);
  bool get_tabChildren() { return !(displayFlags_ & kTabChildrenOff); }
  void set_tabChildren(bool value);
  void stopAllMovieClips();
  api::glint_display::DisplayObject addChild(api::glint_display::DisplayObject child);
  api::glint_display::DisplayObject addChildAt(api::glint_display::DisplayObject child, int32_t index);
  void setChildIndex(api::glint_display::DisplayObject child, int32_t index);
  int32_t get_numChildren();
  api::glint_display::DisplayObject removeChild(api::glint_display::DisplayObject child);
  api::glint_display::DisplayObject removeChildAt(int32_t index);
  void removeChildren(int32_t beginIndex, int32_t endIndex);
  api::glint_display::DisplayObject getChildAt(int32_t index);
  int32_t getChildIndex(api::glint_display::DisplayObject child);
  api::glint_display::DisplayObject getChildByName(tq::String* name);
  bool contains(api::glint_display::DisplayObject child);
  void swapChildren(api::glint_display::DisplayObject child1, api::glint_display::DisplayObject child2);
  void swapChildrenAt(int32_t index1, int32_t index2);
  // The child's object at `index`, made on demand, with no access check:
  // the stage checks reach itself. A bad index is RangeError 2006 when
  // `required`, else null.
  tq::ScriptObject* childObjectAt(int32_t index, bool required);

  // Sprite.
  bool get_buttonMode() { return displayFlags_ & kButtonMode; }
  void set_buttonMode(bool value);
  bool get_useHandCursor() { return !(displayFlags_ & kHandCursorOff); }
  void set_useHandCursor(bool value);
  void startDrag(bool lockCenter, api::glint_geom::Rectangle bounds);
  void stopDrag();
  api::glint_display::DisplayObject get_dropTarget();

  // Bitmap.
  tq::String* get_pixelSnapping();
  void set_pixelSnapping(tq::String* value);
  bool get_smoothing() { return displayFlags_ & kSmoothing; }
  void set_smoothing(bool value);

  // Stage: SecurityError 2070 unless the running code may access the
  // stage owner's (the root movie's) content; no running code, and content
  // of an unknown context, pass.
  void requireOwnerPermissions();
  double get_frameRate();
  void set_frameRate(double value);
  tq::String* get_scaleMode();
  void set_scaleMode(tq::String* value);
  tq::String* get_align();
  void set_align(tq::String* value);
  int32_t get_stageWidth();
  void set_stageWidth(int32_t value) {}
  int32_t get_stageHeight();
  void set_stageHeight(int32_t value) {}
  tq::String* get_quality();
  void set_quality(tq::String* value);
  uint32_t get_color();
  void set_color(uint32_t value);
  bool get_mouseLock() { return false; }
  void set_mouseLock(bool value);
  // The stage focus's global focus-rectangle flag (on without a stage):
  // turned off, a shown rectangle goes.
  bool get_stageFocusRect();
  void set_stageFocusRect(bool value);
  bool get_showDefaultContextMenu() { return !(displayFlags_ & kDefaultMenuOff); }
  // A change is told to the host ("FSCommand:showmenu" with "true" or
  // "false").
  void set_showDefaultContextMenu(bool value);
  // The Stage heard of a new listener: the availability events it asks
  // for go out at the next frame step (`dispatchAvailability`), once per
  // listener that came: "stageVideoAvailability" and
  // "vSyncStateChangeAvailability" (the vsync state the display context
  // last reported; false before any).
  void stageListenerAdded(tq::String* type);
  void dispatchAvailability();
  // "stageVideoAvailability" now: "available" when the window host offers
  // stage video planes (none for content of version 25 or lower unless
  // the configuration switches the context's planes off). From version 20
  // on the event carries its reason ("noError", else "userDisabled": no
  // stage video back end reports another), above 25 its driver
  // ("unknown" when unavailable, "software" without a GPU renderer, else
  // "hardware": the renderers give no description).
  void dispatchStageVideoAvailability();
  // A display context's vsync availability: a change from the last state
  // (none before the first report) dispatches
  // "vSyncStateChangeAvailability".
  void setVsyncAvailable(bool available);
  api::glint_display::InteractiveObject get_focus();
  void set_focus(api::glint_display::InteractiveObject value);
  void invalidate();
  tq::String* get_colorCorrection() { return nullptr; }
  void set_colorCorrection(tq::String*) {}
  tq::String* get_colorCorrectionSupport();
  // The display's pixels per point, as the stage's window reports it.
  double get_contentsScaleFactor();
  api::glint_geom::Rectangle get_fullScreenSourceRect();
  void set_fullScreenSourceRect(api::glint_geom::Rectangle value);


  // The transform (transform_natives.cpp): the getter makes a new
  // Transform over this object; the setter copies another object's
  // placement (2D matrix, 3D matrix or perspective, colour transform).
  tq::pc::Value get_transform();
  void set_transform(tq::pc::Value value);
  // The 3D side of the placement: 3D while the state holds a record; the
  // Matrix3D bound to the object (its owner is this object).
  api::DisplayObject3DState& state3D() { return state3D_; }
  bool is3D() const { return state3D_.record != nullptr; }
  tq::ScriptObject* boundMatrix3D() const { return matrix3D_.get(); }
  // Unbinds the Matrix3D bound before, binds m (null: none).
  void setBoundMatrix3D(tq::ScriptObject* m);

  // The 3D properties (display_3d_natives.cpp). Setting z, an axis angle or
  // scaleZ makes the object 3D (its 2D matrix becomes its record's); from
  // then on x, y, the scales, rotation (rotationZ) and the sizes read and
  // write the record, whose decomposition is cached. The render pass draws
  // a 3D object through its matrix's 2D part.
  double get_z();
  void set_z(double value);
  double get_rotationX();
  void set_rotationX(double value);
  double get_rotationY();
  void set_rotationY(double value);
  double get_rotationZ();
  void set_rotationZ(double value);
  double get_scaleZ();
  void set_scaleZ(double value);
  // A local 3D point (pixels) through the 3D chain to the stage and the
  // nearest perspective ((0, 0) for a 2D object); a stage point into the
  // plane z = 0 of a 3D object (ArgumentError 2004 for a 2D one).
  api::glint_geom::Point local3DToGlobal(api::glint_geom::Vector3D point3d);
  api::glint_geom::Vector3D globalToLocal3D(api::glint_geom::Point point);
  // Plain slots: metaData takes objects only (TypeError 2004).
  // A snapshot of the static text of the object's clip (text_snapshot_natives.h).
  tq::pc::Value get_textSnapshot();
  tq::pc::Value get_metaData();
  void set_metaData(tq::pc::Value value);
  tq::pc::Value get_accessibilityProperties();
  void set_accessibilityProperties(tq::pc::Value value);
  tq::pc::Value get_accessibilityImplementation();
  void set_accessibilityImplementation(tq::pc::Value value);

  // The security context of the code that made the object (null: none is
  // known, the player's own).
  tq::SecurityContext* creatorContext() const { return creator_.get(); }
  void setCreatorContext(tq::SecurityContext* context);

  // Soft keyboard and edit commands (display_input_natives.cpp). The stage
  // window stands in for the device's: it offers a soft keyboard (as the
  // device does) that "shows" by answering true; no keyboard is drawn.
  bool get_needsSoftKeyboard() { return displayFlags_ & kNeedsSoftKeyboard; }
  void set_needsSoftKeyboard(bool value);
  bool requestSoftKeyboard();
  // A text field's soft keyboard (0 default, 1 to 7 the named ones).
  int32_t softKeyboardCode() const { return softKeyboardType_; }
  tq::String* get_softKeyboard();
  void set_softKeyboard(tq::String* value);
  api::glint_geom::Rectangle get_softKeyboardInputAreaOfInterest();
  void set_softKeyboardInputAreaOfInterest(api::glint_geom::Rectangle value);
  tq::String* _getEditString(tq::String* key);
  void _doCommand(tq::String* command);
  void _setContextMenuOwner();
  tq::String* _getTextLinkAtMouse(api::glint_events::MouseEvent event);
  bool _textCanCut();
  bool _textCanCopy();
  bool _textCanPaste();
  bool _textCanClear();
  // Sprite's touch drags: the touch point's position drives the drag as
  // the pointer drives startDrag's.
  void startTouchDrag(int32_t touchPointID, bool lockCenter, api::glint_geom::Rectangle bounds);
  void stopTouchDrag(int32_t touchPointID);

  // Stage members over the stage's platform adapter (display_stage_natives.cpp).
  tq::String* get_displayState();
  void set_displayState(tq::String* value);
  uint32_t get_fullScreenWidth();
  uint32_t get_fullScreenHeight();
  bool get_allowsFullScreen();
  bool get_allowsFullScreenInteractive();
  bool get_wmodeGPU();
  tq::String* get_orientation();
  tq::String* get_deviceOrientation();
  bool get_autoOrients() { return !(displayFlags_ & kNoAutoOrients); }
  void setAutoOrients(bool value) { value ? clearDisplayFlags(kNoAutoOrients) : setDisplayFlags(kNoAutoOrients); }
  void set__orientation(tq::String* value);
  void set__aspectRatio(tq::String* value);
  void _assignFocus(api::glint_display::InteractiveObject objectToFocus, tq::String* direction);
  bool isFocusInaccessible();
  bool preloadComplete(tq::String* className);
  api::glint_geom::Rectangle get_softKeyboardRect();
  bool get_vsyncEnabled() { return false; }
  void set_vsyncEnabled(bool) {}
  tq::String* get_displayContextInfo();
  double get_browserZoomFactor() { return 1; }

  // MovieClip.
  int32_t get_currentFrame();
  // The frame the clip's timeline is on (0-based, whole clip); -1 without
  // a timeline.
  int32_t timelineFrame();
  int32_t get_totalFrames();
  int32_t get_framesLoaded();
  bool get_isPlaying();
  tq::String* get_currentLabel();
  tq::String* get_currentFrameLabel();
  void play();
  void stop();
  void nextFrame();
  void prevFrame();
  void gotoAndPlay(tq::pc::Value frame, tq::String* scene);
  void gotoAndStop(tq::pc::Value frame, tq::String* scene);
  void addFrameScript(int32_t count, const uint64_t* args);
  // Scenes of the movie's root timeline (its scene tag); any other clip
  // has one scene of all its frames, named "".
  api::glint_display::Scene get_currentScene();
  builtin::Array get_scenes();
  void nextScene();
  void prevScene();
  // MovieClip and SimpleButton: kept on the object (enabled clears the
  // pointer's cached target).
  bool get_enabled() { return !(displayFlags_ & kDisabled); }
  void set_enabled(bool value);
  bool get_trackAsMenu();
  void set_trackAsMenu(bool value);

  // The frame-script step of a frame: the script of the frame the clip
  // entered (once per entry); a goto inside it takes effect when it
  // returns, and the target frame's script runs after it. One script of
  // a goto made there waits for the next frame (a script that goes to its
  // own frame runs once a frame).
  void runFrameScriptStep();
  bool hasFrameScripts() const { return frameScripts_.get() != nullptr; }

 private:
  tq::TimelineThread* timeline();
  // The frame (0-based) a frame argument names: a number (truncated), a
  // numeric string, else a label; 2109 for a missing label.
  int32_t frameOf(tq::pc::Value frame, tq::String* scene);
  tq::ScriptObject* objectOf(tq::CoreDisplayObject* n);

  uint32_t displayFlags_ = kMouseEnabled | kMouseChildren | (2u << 17);  // snapping "auto"
  // Frame scripts: the table, the frame whose entry was last handled (-1:
  // none), the goto a running script asked for (-1: none) and whether it
  // plays, and whether a script runs.
  tq::GCMember<FrameScriptTable> frameScripts_;
  tq::GCMember<tq::GCTraceableObject> loaderState_;
  tq::GCMemberRC<tq::ScriptObject> hitArea_;
  double soundValues_[5] = {1, 1, 0, 1, 0};
  // The filter objects script gave (copies of them), read back as copies.
  tq::GCMemberRC<tq::ScriptObject> filterObjects_;
  uintptr_t filterListSet_ = 0;  // the node's list those copies made
  api::DisplayObject3DState state3D_;
  tq::GCMember<tq::SecurityContext> creator_;
  tq::GCMemberRC<tq::ScriptObject> metaData_;
  tq::GCMemberRC<tq::ScriptObject> accessibilityProperties_;
  tq::GCMemberRC<tq::ScriptObject> accessibilityImplementation_;
  tq::GCMemberRC<tq::ScriptObject> keyboardArea_;
  int32_t softKeyboardType_ = 0;  // a text field's: the name table's code
  tq::GCMemberRC<tq::ScriptObject> matrix3D_;
  int32_t scriptFrameSeen_ = -1;
  int32_t pendingFrame_ = -1;
  bool pendingPlay_ = false;
  bool inFrameScript_ = false;
  bool inScriptStep_ = false;  // runFrameScriptStep runs (it takes its gotos' scripts)
  // Runs the frame's script (errors reported; a throwing script stops the
  // clip); false when there is none.
  bool runFrameScript(int32_t frame);
  // Moves to a frame (the goto forms), deferred while a script runs.
  void gotoFrame(int32_t frame, bool play);
};

// The stage window's orientation names (empty without a window that lists
// them) and whether the stage's platform turns it (display_stage_natives.cpp).
std::vector<std::string> stageSupportedOrientations(tq::Toplevel* toplevel);
bool stageSupportsOrientationChange(tq::Toplevel* toplevel);
// The script object of a node: its peer, else a new object of the node's
// default class bound to it. Null for null.
tq::ScriptObject* scriptObjectOfNode(tq::Toplevel* toplevel, tq::CoreDisplayObject* node);
// The script object bound to a node (its peer), or null; makes none. Only
// the binding here gives a node a peer, and always a display object.
inline tq::ScriptObject* boundScriptObject(const tq::CoreDisplayObject* node) {
  return node ? static_cast<tq::ScriptObject*>(node->scriptPeer()) : nullptr;
}
// The events layer's way from a node's peer to its dispatcher (installed
// when the library registers). The peer is taken for a display object
// unchecked, by the binding's guarantee: a pointer event asks this of
// every node on its path.
tq::EventDispatcher* dispatcherOfPeer(tq::GCTraceableObject* peer);
// The node bound to a display object's script object (null for another
// object or while none is bound).
tq::CoreDisplayObject* nodeOfScriptObject(tq::ScriptObject* object);
// The object's display native half, or null. Nearly every object on the
// display list's busy paths (sprites, shapes, clips) is exactly a
// DisplayObjectObject: that type is matched first, in one comparison,
// before the dynamic cast, which compares type names all the way up the
// hierarchy.
inline DisplayObjectObject* asDisplayObject(tq::ScriptObject* object) {
  if (!object) return nullptr;
  if (typeid(*object) == typeid(DisplayObjectObject)) return static_cast<DisplayObjectObject*>(object);
  return dynamic_cast<DisplayObjectObject*>(object);
}
// The display object bound to a node, or null.
inline DisplayObjectObject* boundDisplayObject(const tq::CoreDisplayObject* node) {
  return asDisplayObject(boundScriptObject(node));
}
// A new script-made object's construction: takes the node prepared for it
// (a placed node being given its object, or the root movie's for the
// document class), else makes a node of its own on the stage's list. Runs
// in DisplayObject's constructor (after Sprite's binding).
void bindConstructedDisplayObject(tq::Toplevel* toplevel, tq::ScriptObject* object);
// Whether the player prepared a node a timeline placed, for the object
// being constructed now.
bool preparedNodeWaits();

// The drag bounds of a rectangle (x, y, width, height in pixels): each
// corner truncated toward zero (saturating; NaN 0), then ordered.
struct DragPixelBounds {
  int32_t left, top, right, bottom;
};
DragPixelBounds dragBoundsOf(double x, double y, double width, double height);

// The 2D properties of a 3D object by the display property index (0 x, 1
// y, 2 scaleX, 3 scaleY, 8 width, 9 height, 10 rotation): true when the
// object is 3D and the record answered (display_3d_natives.cpp).
// What the stage asks of 3D display objects (display_3d_natives.cpp): the
// 3D record a node's object holds (null: none), and its perspective (with
// ensure, the stage object's default is made on first use).
tq::Transform3DRecord* transform3DOfNode(const tq::CoreDisplayObject* node, void* context);
// The object becomes 3D: its 2D matrix moves into a new record, and every
// object between it and the 3D objects above and below it becomes 3D too
// (null without a node).
tq::Transform3DRecord* make3D(DisplayObjectObject* d);
// After an object got a new place in the tree: the objects between 3D ones
// around it become 3D.
void keep3DChainsWhole(tq::Toplevel* toplevel, tq::CoreDisplayObject* moved);
tq::ProjectionRecord* projectionOfNode(const tq::CoreDisplayObject* node, bool ensure, void* context);
// The stage's own perspective, made on first use: 55 degrees over the root
// movie's stage rectangle, centred on it (the defaults without a movie).
std::unique_ptr<tq::ProjectionRecord> stagePerspective(DisplayObjectObject* stage);
bool threeDGet(DisplayObjectObject* d, int property, double* out);
bool threeDSet(DisplayObjectObject* d, int property, double value);

// Creator contexts and the checks of handed-out objects (display_access.cpp).
// The object's creator: the running movie code's context, else (and for a
// timeline-placed object) the context of the movie holding the node.
void recordCreatorContext(tq::Toplevel* toplevel, DisplayObjectObject* object, tq::CoreDisplayObject* node);
// Whether a child may be handed to the calling code under `operation`:
// false for none; a refused verdict raises its SecurityError.
bool mayHandOut(tq::Toplevel* toplevel, tq::ScriptObject* child, const char* operation);
// The same for `parent` (SecurityError 2047 naming "parent").
bool mayReachParent(tq::Toplevel* toplevel, tq::ScriptObject* parent);
// The stage's own child operations (removeChildAt, swapChildrenAt):
// SecurityError 2047 naming `operation`, the caller's URL and the child's
// maker's unless the calling code may reach that maker.
void requireStageChildReach(tq::Toplevel* toplevel, tq::ScriptObject* child, const char* operation);
// SecurityError 2070 unless the running code may access the root movie's
// content (the stage's owner).
void requireStageOwner(tq::Toplevel* toplevel);
// Whether the calling code may reach the object (no error raised): the
// focus is read through it.
bool callerMayReach(tq::Toplevel* toplevel, tq::ScriptObject* object);
// Whether a parent's maker may read a child's drawing (readGraphicsData
// with recursion leaves out a child that fails, with its subtree): the
// same context, or one the sandbox lets the parent's reach; a node of no
// known maker on either side passes. A node's maker is its object's, else
// the movie's whose timeline holds it: the one of its timeline holder, the
// nearest node from it up the parents whose timeline belongs to a movie
// with a context (null: none). A walk down a subtree carries the holders
// from parent to child in one step (`timelineHolder` for the walk's top,
// `timelineHolderBelow` for a child given its parent's), so no node walks
// up its ancestors again.
// The movie whose root is the node or its nearest such ancestor: the
// loaded content the node lies in (null off the list, or with only the
// stage above it).
tq::LoadedMovie* contentMovieAbove(tq::CorePlayer* player, tq::CoreDisplayObject* node);
tq::CoreDisplayObject* timelineHolder(tq::Toplevel* toplevel, tq::CoreDisplayObject* node);
tq::CoreDisplayObject* timelineHolderBelow(tq::Toplevel* toplevel, tq::CoreDisplayObject* node,
                                           tq::CoreDisplayObject* parentsHolder);
bool drawingReadableFrom(tq::Toplevel* toplevel, tq::CoreDisplayObject* parent, tq::CoreDisplayObject* parentsHolder,
                         tq::CoreDisplayObject* child, tq::CoreDisplayObject* childsHolder);
// Whether a pointer or focus event dispatched to `dispatcher` may name
// `related`: their makers' contexts are the same or reach each other both
// ways (an object of no known maker is shown).
bool relatedObjectShown(tq::ScriptObject* dispatcher, tq::ScriptObject* related);

// Stage.invalidate: the calling code's context asks for "render" before
// the next screen update.
void requestStageRender(tq::Toplevel* toplevel);
// Who hears it: a display object whose maker and the asking code's reach
// each other both ways (the same context, or a maker nobody knows, too).
bool renderHeardBy(tq::EventDispatcher* listener, tq::GCTraceableObject* requester);

// The stage's cached pointer target goes (the next pointer test measures
// again).
void clearPointerTarget(tq::Toplevel* toplevel);
// The timeline took `child` out of `parent`: the parent's script object's
// property of the child's name, when it holds an object, becomes null
// (what constructChildren assigned).
void releaseNamedChild(tq::CoreDisplayObject* parent, tq::CoreDisplayObject* child);

// The frame-script step the player's queued work runs
// (player/script/queued_work.h).
tq::FrameScriptHost* stageFrameScriptHost();
// The stage's script half as the window host reaches it (installed with
// the library): display context attaches and new stage video objects.
tq::WindowStageScript* stageWindowScript();
// "vSyncStateChangeAvailability" to the Stage with the state given.
void dispatchVsyncAvailability(DisplayObjectObject* stage, bool available);
// Graphics objects draw into their owner node's drawing list
// (graphics_drawing.cpp).
void installGraphicsDrawing();

// The binder the player installs (display_node_binder.h).
tq::DisplayNodeBinder* stageDisplayNodeBinder();
// Makes the script objects of what timelines place (the core's queue).
tq::DisplayScriptHost* stageDisplayScriptHost();

// The edit commands "cut", "copy", "paste", "clear" and "selectAll" as the
// platform's key commands to the main stage (display_input_natives.cpp):
// what the stage's key handling answers; false for another name, in a
// worker or without a stage window.
bool sendEditCommand(tq::Toplevel* toplevel, std::string_view command);

}  // namespace api::natives
