// Display classes' precompiled bodies: a shape's construction on the
// reserved empty-shape character, and its Graphics, made on first use and
// owned by the shape; the constructors that chain the display classes (a
// sprite bound to its core through the display node binder); the hit
// tests; the context menu logic of interactive objects; the Stage members
// that check the owner's permission, refuse (2071) or check a name (2004)
// before the natives.
#include <initializer_list>

#include "bodies/Display.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/DisplayObjectContainer.h"
#include "api/glint/display/FrameLabel.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/InteractiveObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/NativeMenu.h"
#include "api/glint/display/NativeMenuItem.h"
#include "api/glint/display/Shape.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/text/StaticText.h"
#include "api/glint/display/Scene.h"
#include "api/glint/media/SoundTransform.h"
#include "player/movie/timeline/timeline_sound.h"
#include "sound/natives/sound_transform.h"
#include "api/glint/media/StageVideo.h"
#include "api/glint/media/Video.h"
#include "player/script/native_checks.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/ui/ContextMenu.h"
#include "api/glint/ui/ContextMenuClipboardItems.h"
#include "api/library/events/Events.native.h"
#include "bitmap_data_natives.h"
#include "display_natives.h"
#include "display_node_binder.h"
#include "api/library/text/text_field_natives.h"
#include "api/library/text/text_snapshot_natives.h"
#include "player/core/player/core_player.h"
#include "player/core/player/player_sound.h"
#include "player/display/events/event_dispatcher.h"
#include "stage/list/display_node.h"
#include "api/library/media/stage_video_natives.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_display::Bitmap;
using api::glint_display::BitmapData;
using api::glint_display::DisplayObject;
using api::glint_display::DisplayObjectContainer;
using api::glint_display::Graphics;
using api::glint_display::InteractiveObject;
using api::glint_display::MovieClip;
using api::glint_display::NativeMenu;
using api::glint_display::NativeMenuItem;
using api::glint_display::Shape;
using api::glint_display::SimpleButton;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using api::glint_text::StaticText;
using api::glint_media::SoundTransform;
using api::glint_events::Event;
using api::glint_events::MouseEvent;
using api::glint_ui::ContextMenu;
using api::glint_ui::ContextMenuClipboardItems;

void Shape_ctor(pc::FrameOf<Shape>& f, NN<Shape> self) {
  // The base chain runs first: DisplayObject_ctor gives the object its node, and only then is the
  // shape bound.
  f.superConstruct<api::glint_display::DisplayObject>(self);
  static_cast<tq::PlayerScriptCore*>(f.core())->bindScriptMadeShape(f.toplevel(), self.p);
}

Graphics Shape_get_graphics(pc::FrameOf<Shape>& f, NN<Shape> self) {
  // The field serves as the cache. Later reads return the same Graphics, so drawing calls made
  // through separate reads reach one object.
  if (!_graphics(self).p) {
    NN<Graphics> g = f.construct<Graphics>();
    // The owner is set before the Graphics is stored, so no one can read it from the shape without
    // its owner.
    g.set__owner(pc::Value::ofObject(self.p));
    set__graphics(self, g);
  }
  return _graphics(self);
}

// Only the timeline makes static text: without the node it placed the
// construction is refused.
void StaticText_ctor(pc::FrameOf<StaticText>& f, NN<StaticText> self) {
  if (!api::natives::preparedNodeWaits()) f.toplevel()->throwArgumentError(2012, {f.str("StaticText"_s)});
  f.superConstruct<DisplayObject>(self);
}

String* StaticText_get_text(pc::FrameOf<StaticText>& f, NN<StaticText> self) {
  std::u16string text;
  const tq::CoreDisplayObject* node = api::natives::nodeOfScriptObject(self.p);
  // The text is cleared when the node is not static text, so nothing the call may have written is
  // used. Script then gets a zero-length string, not null.
  if (!node || !api::natives::staticTextOf(node, &text)) text.clear();
  return f.core()->newStringUTF16(text.data(), int32_t(text.size()));
}

// --- DisplayObject: the node binding, the hit tests over the input layer's walk -----------

// The node the player prepared for the object (a placed one, the root
// movie's), else one of its own; a sprite's binding has run already.
void DisplayObject_ctor(pc::FrameOf<DisplayObject>& f, NN<DisplayObject> self) {
  // The null target makes the object the target of its own events. The dispatcher part has to be
  // constructed before a node is bound to the object.
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  api::natives::bindConstructedDisplayObject(f.toplevel(), self.p);
}

bool DisplayObject_hitTestPoint(pc::FrameOf<DisplayObject>& f, NN<DisplayObject> self, double x, double y,
                                bool shapeFlag) {
  // The first argument selects the point test. The empty handle fills the place of the object,
  // which this form does not use.
  return self._hitTest(true, x, y, shapeFlag, DisplayObject{});
}

bool DisplayObject_hitTestObject(pc::FrameOf<DisplayObject>& f, NN<DisplayObject> self, DisplayObject obj) {
  // The same native with the first argument false: the coordinates and the shape flag are
  // placeholders, and the other object is what counts.
  return self._hitTest(false, 0.0, 0.0, false, obj);
}

// --- InteractiveObject: the context menu logic -------------------------------------------

namespace {

// "contextMenu", bubbling phase, priority -1, weak (the object keeps its
// one listener function).
void registerMenuListener(pc::Frame& f, NN<InteractiveObject> self) {
  NN<MouseEvent::Class> mouse = f.classOf<MouseEvent>();
  // Priority -1 runs after listeners of the default priority 0 on the same object, so those can
  // prevent the default before onMenuEvent looks. The function comes from _contextMenuListener,
  // which returns the same one each time, so a repeated registration names the same listener.
  self.addEventListener(mouse.CONTEXT_MENU(), self._contextMenuListener(), false, int32_t(-1), true);
}

// A text field that can be selected edits rich text (a field made
// unselectable offers no edit menu).
bool isRichTextEditor(NN<InteractiveObject> self) {
  // The cast gives null for objects that are not text fields, which makes them fail the test
  // without a separate check.
  auto* field = dynamic_cast<api::natives::TextFieldObject*>(static_cast<tq::ScriptObject*>(self.p));
  return field && field->get_selectable();
}

void configureItems(pc::Frame& f, NN<InteractiveObject> self, ContextMenuClipboardItems items) {
  NN<ContextMenuClipboardItems> i = f.deref(items);
  i.set_cut(self._textCanCut());
  i.set_copy(self._textCanCopy());
  i.set_paste(self._textCanPaste());
  i.set_clear(self._textCanClear());
  // Select all is offered whatever the selection is; the other four follow what the object reports
  // at this moment.
  i.set_selectAll(true);
}

NativeMenu contextMenuOf(pc::Frame& f, NN<InteractiveObject> self) {
  // A menu is made only for a selectable text field that has none. Other objects get whatever was
  // assigned, which may be null, and onMenuEvent handles that.
  if (isRichTextEditor(self) && !m_contextMenu(self).p) {
    NN<ContextMenu> menu = f.construct<ContextMenu>();
    pc::Value menuValue = pc::Value::ofObject(menu.p);
    // The menu is asked whether it has clipboard items of its own. If not, the plain menu with
    // five edit items is built instead.
    if (f.toBoolean(f.call(menuValue, "hasOwnProperty"_n, "clipboardItems"_s))) {
      // The menu is stored before the calls below, which go through properties a subclass can
      // override. If one of them read contextMenu again while the field was still null, a second
      // menu would be built.
      set_m_contextMenu(self, menu);
      pc::Value owner = pc::Value::ofObject(self.p);
      f.set(menuValue, "clipboardItems"_n, f.get(owner, "clipboardItems"_n));
      f.set(menuValue, "clipboardMenu"_n, true);
      // The items are read back from the menu, so the object configured is the one the menu really
      // holds. The function is fetched by name, so an override is the one that runs.
      f.callValue(f.get(owner, "configureClipboardItems"_n), owner, f.get(menuValue, "clipboardItems"_n));
    } else {
      set_m_contextMenu(self, self._defaultGP9ContextMenu());
    }
  }
  return m_contextMenu(self);
}

void onMenuEvent(pc::Frame& f, NN<InteractiveObject> self, MouseEvent event) {
  NN<MouseEvent> e = f.deref(event);
  // A listener that ran earlier can cancel the menu by preventing the default.
  if (e.isDefaultPrevented()) return;
  // Goes through the getter, which may build the menu at this point.
  NativeMenu menu = self.contextMenu();
  // Without a menu the event is left to bubble on, so a container further up with a listener of
  // its own can still answer it.
  if (!menu.p) return;
  self._setContextMenuOwner();
  if (isRichTextEditor(self)) {
    // The stored menu is brought up to date at each opening, since selection and text may have
    // changed after it was built.
    NN<NativeMenu> own = f.deref(m_contextMenu(self));
    pc::Value ownValue = pc::Value::ofObject(own.p);
    if (f.toBoolean(f.call(ownValue, "hasOwnProperty"_n, "clipboardItems"_s))) {
      pc::Value items = f.get(ownValue, "clipboardItems"_n);
      pc::Value owner = pc::Value::ofObject(self.p);
      if (!items.isNullOrUndefined()) f.callValue(f.get(owner, "configureClipboardItems"_n), owner, items);
      String* link = self._getTextLinkAtMouse(event);
      // Null and the empty string both count as false, so the else branch clears the link. Without
      // it the menu would still offer the link from an earlier opening.
      if (f.toBoolean(pc::Value::of(link)))
        f.set(ownValue, "link"_n, f.construct(f.getDefinition("glint.net::URLRequest"_n), link));
      else
        f.set(ownValue, "link"_n, pc::Value::null());
    } else if (_cutItem(self).p) {
      // defaultEditMenu fills all five item fields together, so testing the cut item is enough to
      // use the others.
      f.deref(_cutItem(self)).set_enabled(self._textCanCut());
      f.deref(_copyItem(self)).set_enabled(self._textCanCopy());
      f.deref(_pasteItem(self)).set_enabled(false);
      f.deref(_deleteItem(self)).set_enabled(self._textCanClear());
      f.deref(_selectAllItem(self)).set_enabled(true);
    }
  }
  NN<NativeMenu> m = f.deref(menu);
  // The select event goes out before the menu is displayed, which lets its handlers change the
  // items in time for this opening.
  m.dispatchContextMenuSelect(event);
  // The position is given in stage coordinates because the stage is passed as the place to display
  // on.
  m.display(pc::Value::ofObject(self.stage().p), e.stageX(), e.stageY());
  // Containers further up may listen for the same event. Stopping it here keeps them from opening
  // a second menu.
  e.stopPropagation();
}

// One edit item: its label, its field, the command its "select" runs, and
// whether it starts enabled.
NativeMenuItem editItem(pc::Frame& f, NN<InteractiveObject> self, NN<NativeMenu> menu, pc::Value activation,
                        pc::StrLit key, uint32_t command, bool enabled) {
  NN<NativeMenuItem> item = f.construct<NativeMenuItem>(self._getEditString(f.str(key)), false);
  menu.addItem(item);
  // The listener is registered as a strong one. The closure is made here and stored nowhere else,
  // so a weak registration could let it be collected and leave the item without effect.
  item.addEventListener(f.str("select"_s), pc::ObjectHandle{f.derefObject(f.newClosure(command, activation))},
                        false, int32_t(0), false);
  item.set_enabled(enabled);
  return item;
}

NativeMenu defaultEditMenu(pc::FrameOf<InteractiveObject>& f, NN<InteractiveObject> self) {
  // One activation object is shared by the five command closures. It carries the owner, which
  // editCommand reads back when an item is chosen.
  auto act = f.newActivation<InteractiveObject__defaultGP9ContextMenu_Act>();
  act.set_owner(self);
  NN<NativeMenu> menu = f.construct<NativeMenu>();
  act.set_contextMenu(menu);
  pc::Value a = pc::Value::ofObject(act.p);
  // The items are kept on the object as well as in the menu, so onMenuEvent can enable or disable
  // them later without searching the menu.
  set__cutItem(self, editItem(f, self, menu, a, "EDIT__CUT"_s, kFn_InteractiveObject__defaultGP9ContextMenu_cutCommand,
                              self._textCanCut()));
  set__copyItem(self, editItem(f, self, menu, a, "EDIT__COPY"_s,
                               kFn_InteractiveObject__defaultGP9ContextMenu_copyCommand, self._textCanCopy()));
  // Paste starts disabled, and the refresh in onMenuEvent sets it to disabled again, unlike the
  // items that ask the object.
  set__pasteItem(self, editItem(f, self, menu, a, "EDIT__PASTE"_s,
                                kFn_InteractiveObject__defaultGP9ContextMenu_pasteCommand, false));
  set__deleteItem(self, editItem(f, self, menu, a, "EDIT__DELETE"_s,
                                 kFn_InteractiveObject__defaultGP9ContextMenu_clearCommand, self._textCanClear()));
  set__selectAllItem(self, editItem(f, self, menu, a, "EDIT__SELECT_ALL"_s,
                                    kFn_InteractiveObject__defaultGP9ContextMenu_selectAllCommand, true));
  return act.contextMenu();
}

void editCommand(pc::Frame& f, pc::StrLit command) {
  // The scope is the activation made in defaultEditMenu, so this may run only from the command
  // closures created there.
  auto act = f.closureScope<InteractiveObject__defaultGP9ContextMenu_Act>();
  f.deref(act.owner())._doCommand(f.str(command));
}

}  // namespace

// Containers get no menu listener of their own.
void InteractiveObject_ctor(pc::FrameOf<InteractiveObject>& f, NN<InteractiveObject> self) {
  // The base chain binds the display node and sets up the dispatcher, which the listener
  // registration below needs.
  f.superConstruct<InteractiveObject::Base>(self);
  // A container gets its listener later, when a menu is assigned to it through
  // InteractiveObject_set_contextMenu.
  if (!f.is<DisplayObjectContainer>(pc::Value::ofObject(self.p))) registerMenuListener(f, self);
}

NativeMenu InteractiveObject_get_contextMenu(pc::FrameOf<InteractiveObject>& f, NN<InteractiveObject> self) {
  return contextMenuOf(f, self);
}

void InteractiveObject_set_contextMenu(pc::FrameOf<InteractiveObject>& f, NN<InteractiveObject> self,
                                       NativeMenu value) {
  // Needed for containers, which the constructor skipped. For other objects it repeats the
  // registration with the same function. It runs for a null value too.
  registerMenuListener(f, self);
  set_m_contextMenu(self, value);
}

ContextMenuClipboardItems InteractiveObject_get_clipboardItems(pc::FrameOf<InteractiveObject>& f,
                                                               NN<InteractiveObject> self) {
  // Each read gives a new object and nothing is kept here, so changes made to one result are not
  // seen in the next.
  return f.construct<ContextMenuClipboardItems>();
}

void InteractiveObject_configureClipboardItems(pc::FrameOf<InteractiveObject>& f, NN<InteractiveObject> self,
                                               ContextMenuClipboardItems items) {
  // The menu code calls this method by name, so a subclass can override it to decide which items
  // are enabled.
  configureItems(f, self, items);
}

void InteractiveObject_onContextMenuEvent(pc::FrameOf<InteractiveObject>& f, NN<InteractiveObject> self,
                                          MouseEvent event) {
  onMenuEvent(f, self, event);
}

// The one listener function of the object's menu logic, made on first use.
pc::ObjectHandle InteractiveObject__contextMenuListener(pc::FrameOf<InteractiveObject>& f,
                                                        NN<InteractiveObject> self) {
  if (!_menuListener(self).p) {
    auto act = f.newActivation<InteractiveObject__contextMenuListener_Act>();
    // The owner must be in the activation by the time the closure runs, because the listener has
    // no other way to find the object.
    act.set_owner(self);
    pc::Value fn = f.newClosure(kFn_InteractiveObject__contextMenuListener_listener, act);
    // This field is the strong reference that keeps the function alive while its registration is
    // weak. Without it the menu listener could vanish after a collection.
    set__menuListener(self, pc::ObjectHandle{f.derefObject(fn)});
  }
  return _menuListener(self);
}

void InteractiveObject__contextMenuListener_listener(pc::Frame& f, pc::Value, MouseEvent event) {
  auto act = f.closureScope<InteractiveObject__contextMenuListener_Act>();
  // The object comes from the activation; the this value of the call is ignored.
  onMenuEvent(f, f.deref(act.owner()), event);
}

NativeMenu InteractiveObject__defaultGP9ContextMenu(pc::FrameOf<InteractiveObject>& f, NN<InteractiveObject> self) {
  return defaultEditMenu(f, self);
}

void InteractiveObject__defaultGP9ContextMenu_cutCommand(pc::Frame& f, pc::Value, Event) { editCommand(f, "cut"_s); }
void InteractiveObject__defaultGP9ContextMenu_copyCommand(pc::Frame& f, pc::Value, Event) { editCommand(f, "copy"_s); }
void InteractiveObject__defaultGP9ContextMenu_pasteCommand(pc::Frame& f, pc::Value, Event) {
  editCommand(f, "paste"_s);
}
// The item labelled with the delete string sends the command clear, the name the object's command
// handling is given.
void InteractiveObject__defaultGP9ContextMenu_clearCommand(pc::Frame& f, pc::Value, Event) {
  editCommand(f, "clear"_s);
}
void InteractiveObject__defaultGP9ContextMenu_selectAllCommand(pc::Frame& f, pc::Value, Event) {
  editCommand(f, "selectAll"_s);
}

bool InteractiveObject__isRichTextEditor(pc::FrameOf<InteractiveObject>& f, NN<InteractiveObject> self) {
  return isRichTextEditor(self);
}

// --- constructors ------------------------------------------------------------------------

void Bitmap_ctor(pc::FrameOf<Bitmap>& f, NN<Bitmap> self, BitmapData bitmapData, String* pixelSnapping,
                 bool smoothing) {
  // The node has to exist before the bitmap is set, because Bitmap_set_bitmapData hands the pixel
  // source to it.
  f.superConstruct<Bitmap::Base>(self);
  if (bitmapData.p) {
    self.set_bitmapData(bitmapData);
  } else {
    // A class bound to a library bitmap shows that picture when given no
    // data: its pixels are shared until something writes to them.
    uint16_t id = 0;
    // The class of the object decides: its traits are looked up among the classes bound to bitmap
    // characters, and the lookup fills in the character id. When no movie is found the bitmap
    // stays without data.
    auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
    if (tq::LoadedMovie* movie = core->boundCharacterOf(f.toplevel(), self.p->traits(), tq::kCharBitmap, &id))
      if (tq::ScriptObject* data = api::BitmapDataClass::createForLibraryBitmap(f.toplevel(), movie, id))
        self.set_bitmapData(pc::handleOf<BitmapData>(data));
  }
  // Snapping and smoothing are applied last, whether or not a picture was found.
  self.set_pixelSnapping(pixelSnapping);
  self.set_smoothing(smoothing);
}

void Bitmap_set_bitmapData(pc::FrameOf<Bitmap>& f, NN<Bitmap> self, BitmapData value) {
  // Checked first: a disposed BitmapData is refused before anything changes.
  if (value.p) static_cast<api::BitmapDataObject*>(value.p)->requireValid(false);
  // The field holds the script object for later reads; the node below gets only the core behind
  // it. Both are updated together, and a null value clears both.
  set__bitmapData(self, value);
  // The node shows the core (and counts it) from now on.
  if (tq::CoreDisplayObject* node = api::natives::nodeOfScriptObject(self.p))
    node->setBitmapSource(value.p ? static_cast<api::BitmapDataObject*>(value.p)->core() : nullptr);
}

void Video_ctor(pc::FrameOf<api::glint_media::Video>& f, NN<api::glint_media::Video> self, int32_t width,
                int32_t height) {
  // The base constructor comes first, so the native part receives the size on an object that
  // already has its node.
  f.superConstruct<api::glint_media::Video::Base>(self);
  self.ctor(width, height);
}

// Each state given goes through its setter, then `_updateButton` runs: a
// placed button reads its records, and one given states shows its up state.
void SimpleButton_ctor(pc::FrameOf<SimpleButton>& f, NN<SimpleButton> self, DisplayObject upState,
                       DisplayObject overState, DisplayObject downState, DisplayObject hitTestState) {
  f.superConstruct<SimpleButton::Base>(self);
  // A null state is skipped, so its setter does not run and the field keeps its value from
  // construction.
  if (upState.p) self.set_upState(upState);
  if (overState.p) self.set_overState(overState);
  if (downState.p) self.set_downState(downState);
  if (hitTestState.p) self.set_hitTestState(hitTestState);
  SimpleButton__updateButton(f, self);
}

namespace {

// The display node behind a display object's script object (null while
// none is bound).
tq::CoreDisplayObject* buttonNodeOf(tq::ScriptObject* object) {
  // The cast also accepts null, so a state that was set to null simply yields a null node.
  auto* d = dynamic_cast<api::natives::EventDispatcherObject*>(object);
  return d ? d->dispatcher()->node() : nullptr;
}

tq::CorePlayer* buttonPlayerOf(pc::Frame& f) {
  return static_cast<tq::PlayerScriptCore*>(f.toplevel()->core())->player();
}

// Hands a state object to the button's node; when its state is the one
// showing (over also stands for the pressed-outside state), it is shown
// again at once. The hit-test object only counts for hits.
void giveButtonState(pc::Frame& f, tq::ScriptObject* button, int slot, tq::ScriptObject* state) {
  tq::CoreDisplayObject* node = buttonNodeOf(button);
  // Without a node only the script field written by the setter keeps the state.
  if (!node) return;
  // The node is told about each slot, shown or not. A null state passes a null node, which takes
  // the place of the earlier one.
  node->setButtonStateObject(slot, buttonNodeOf(state));
  // The state on show sits in three bits of the flags, starting at bit 13. Flags of 0x4000 give 2,
  // flags of 0x2000 give 1, and 0 means none is showing yet.
  const int32_t shown = int32_t((node->flags() >> 13) & 7);
  // Nothing has to be drawn again when no state shows yet, when the object only serves hits, or
  // when the state on show belongs to another slot.
  if (shown == 0 || slot == tq::CoreDisplayObject::kHitTestState ||
      tq::CoreDisplayObject::buttonStateSlot(shown) != slot)
    return;
  // The state number does not change here, only the object behind it. The last argument forces the
  // switch, which would otherwise do nothing for a state already on show.
  if (tq::CorePlayer* player = buttonPlayerOf(f)) player->setButtonState(node, shown, true);
}

}  // namespace

void SimpleButton_set_upState(pc::FrameOf<SimpleButton>& f, NN<SimpleButton> self, DisplayObject value) {
  // Each of the four state setters stores the script object first and then passes its node on, so
  // a getter reading the field agrees with the value given to the node.
  set__upState(self, value);
  giveButtonState(f, self.p, tq::CoreDisplayObject::kUpState, value.p);
}
void SimpleButton_set_overState(pc::FrameOf<SimpleButton>& f, NN<SimpleButton> self, DisplayObject value) {
  set__overState(self, value);
  giveButtonState(f, self.p, tq::CoreDisplayObject::kOverState, value.p);
}
void SimpleButton_set_downState(pc::FrameOf<SimpleButton>& f, NN<SimpleButton> self, DisplayObject value) {
  set__downState(self, value);
  giveButtonState(f, self.p, tq::CoreDisplayObject::kDownState, value.p);
}
void SimpleButton_set_hitTestState(pc::FrameOf<SimpleButton>& f, NN<SimpleButton> self, DisplayObject value) {
  set__hitTestState(self, value);
  giveButtonState(f, self.p, tq::CoreDisplayObject::kHitTestState, value.p);
}

// The up state shows again (unforced: nothing when it already shows).
void SimpleButton__updateButton(pc::FrameOf<SimpleButton>& f, NN<SimpleButton> self) {
  // The binder's update comes before the state objects are looked at below.
  if (tq::DisplayNodeBinder* binder = tq::displayNodeBinder()) binder->updateButton(self.p);
  tq::CoreDisplayObject* node = buttonNodeOf(self.p);
  tq::CorePlayer* player = node ? buttonPlayerOf(f) : nullptr;
  // Only a button that was given state objects is switched here, and 1 stands for the up state.
  // With false as the last argument a button already showing it is left alone.
  if (player && node->hasButtonStateObjects()) player->setButtonState(node, 1, false);
}

// The core is bound before any constructor runs; the children of the
// first frame are made once the container constructors have run.
void Sprite_ctor(pc::FrameOf<Sprite>& f, NN<Sprite> self) {
  // This has to come before the base chain. DisplayObject_ctor binds a node too, and for a sprite
  // that must find the binding already made.
  tq::constructSpriteNode(f, self.p);
  f.superConstruct<Sprite::Base>(self);
  // Runs only after the base constructors are through, so children are made for a container that
  // is ready to hold them.
  if (tq::DisplayNodeBinder* binder = tq::displayNodeBinder()) binder->constructChildren(self.p);
}

Graphics Sprite_get_graphics(pc::FrameOf<Sprite>& f, NN<Sprite> self) {
  // The same lazy pattern as in Shape_get_graphics: one Graphics for each sprite, with its owner
  // set before it is stored.
  if (!_graphics(self).p) {
    NN<Graphics> g = f.construct<Graphics>();
    g.set__owner(pc::Value::ofObject(self.p));
    set__graphics(self, g);
  }
  return _graphics(self);
}

// The pointer target is measured again at the next test.
void Sprite_set_hitArea(pc::FrameOf<Sprite>& f, NN<Sprite> self, Sprite value) {
  // The field is what script reads back; the native object gets its own copy of the reference
  // below and works with that.
  set__hitArea(self, value);
  if (auto* o = api::natives::asDisplayObject(static_cast<tq::ScriptObject*>(self.p)))
    o->setHitArea(value.p);
  // The pointer target found earlier may depend on the old hit area, so it is dropped.
  api::natives::clearPointerTarget(f.toplevel());
}

namespace {

// Sound transforms kept as five numbers (volume and the four mix values),
// read back as a new SoundTransform.
SoundTransform soundTransformOf(pc::Frame& f, const double* v) {
  // The constructor sets the four mix values from volume and pan, so they have to be overwritten
  // afterwards, not before.
  NN<SoundTransform> t = f.construct<SoundTransform>(v[0], 0.0);
  // The array order is volume, left to left, left to right, right to right, right to left. The
  // last two are easy to swap; storeSoundTransform and soundValuesOf rely on the same order.
  t.set_leftToLeft(v[1]);
  t.set_leftToRight(v[2]);
  t.set_rightToRight(v[3]);
  t.set_rightToLeft(v[4]);
  return t;
}

// A transform kept as whole percents (a timeline's, the player's).
SoundTransform soundTransformOf(pc::Frame& f, const tq::SoundTransformRecord& r) {
  const tq::sound::SoundTransformValues t = tq::sound::soundTransformFromRecord(r);
  // The named values are laid out in the array order the other overload expects.
  const double v[5] = {t.volume, t.leftToLeft, t.leftToRight, t.rightToRight, t.rightToLeft};
  return soundTransformOf(f, v);
}

void storeSoundTransform(pc::Frame& f, SoundTransform value, const char* name, double* v) {
  // A null transform raises the error before anything is written, so the earlier values stay
  // whole. The name given is the one the error reports.
  if (!value.p) tq::check_raise::nullArgument(f.toplevel(), name);
  NN<SoundTransform> t(value.p);
  // Only the five numbers are copied. Later changes to the script's SoundTransform have no effect
  // until it is assigned again.
  v[0] = t.volume();
  v[1] = t.leftToLeft();
  v[2] = t.leftToRight();
  v[3] = t.rightToRight();
  v[4] = t.rightToLeft();
}

tq::sound::SoundTransformValues soundValuesOf(const double* v) {
  tq::sound::SoundTransformValues t;
  t.volume = v[0];
  t.leftToLeft = v[1];
  t.leftToRight = v[2];
  t.rightToRight = v[3];
  t.rightToLeft = v[4];
  return t;
}

double* spriteSoundValues(NN<Sprite> self) {
  auto* o = api::natives::asDisplayObject(static_cast<tq::ScriptObject*>(self.p));
  // Null when there is no native display object; the getter then falls back to kIdentitySound and
  // the setter to a local array.
  return o ? o->soundTransformValues() : nullptr;
}

// The player's one button transform, on SimpleButton's class object.
double* buttonSoundValues(pc::Frame& f) {
  tq::ClassClosure* cls = static_cast<tq::PlayerScriptCore*>(f.core())->apiClass(f.toplevel(), 528);
  auto* c = dynamic_cast<api::natives::DisplayObjectClass*>(cls);
  // Null when the class object is not of the expected native type, which both button functions
  // handle.
  return c ? c->buttonSound : nullptr;
}

// Full volume, each side on its own channel and nothing crossing over: the values in array order
// are 1, 1, 0, 1, 0.
constexpr double kIdentitySound[5] = {1, 1, 0, 1, 0};

}  // namespace

// A clip with a timeline keeps its transform in the timeline's sound state,
// as whole percents (what its sounds play through); one without keeps the
// numbers on the object.
SoundTransform Sprite_get_soundTransform(pc::FrameOf<Sprite>& f, NN<Sprite> self) {
  auto* o = api::natives::asDisplayObject(static_cast<tq::ScriptObject*>(self.p));
  // The timeline's state wins over the numbers on the object whenever it exists. Since it keeps
  // whole percents, a finer fraction that was set does not come back exactly.
  if (tq::SoundStreamState* s = o ? o->timelineSoundState() : nullptr) {
    return soundTransformOf(f, s->transform);
  }
  const double* v = spriteSoundValues(self);
  return soundTransformOf(f, v ? v : kIdentitySound);
}

void Sprite_set_soundTransform(pc::FrameOf<Sprite>& f, NN<Sprite> self, SoundTransform value) {
  double scratch[5];
  double* v = spriteSoundValues(self);
  // The local array gives the transform somewhere to go when the object has none, so the null
  // check and the timeline update below still run.
  if (!v) v = scratch;
  storeSoundTransform(f, value, "soundTransform", v);
  auto* o = api::natives::asDisplayObject(static_cast<tq::ScriptObject*>(self.p));
  // The numbers are on the object already, if it has a place for them; the timeline gets them as a
  // record in addition.
  if (tq::SoundStreamState* s = o ? o->timelineSoundState() : nullptr)
    s->transform = tq::sound::soundTransformToRecord(soundValuesOf(v));
}

// The buttons' shared transform is the player's, as whole percents (what
// every button sound plays through); without a player the numbers stay on
// SimpleButton's class object.
SoundTransform SimpleButton_get_soundTransform(pc::FrameOf<SimpleButton>& f, NN<SimpleButton> self) {
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(f.core())->player();
  // The player's record comes first, as the timeline's does for a sprite. The class object's
  // numbers are read only when there is no player or it has no sound part.
  if (tq::PlayerSound* ps = player ? player->playerSound() : nullptr) {
    return soundTransformOf(f, ps->buttonSoundTransform());
  }
  const double* v = buttonSoundValues(f);
  return soundTransformOf(f, v ? v : kIdentitySound);
}

void SimpleButton_set_soundTransform(pc::FrameOf<SimpleButton>& f, NN<SimpleButton> self, SoundTransform value) {
  double scratch[5];
  double* v = buttonSoundValues(f);
  // The same fallback as in Sprite_set_soundTransform: the null check must run even when the class
  // has no place for the numbers.
  if (!v) v = scratch;
  storeSoundTransform(f, value, "sndTransform", v);
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(f.core())->player();
  if (!player) return;
  // The result is dropped. The call is made ahead of the playerSound() read that follows, and the
  // setter keeps that order.
  player->soundSink();
  if (tq::PlayerSound* ps = player->playerSound())
    ps->setButtonSoundTransform(tq::sound::soundTransformToRecord(soundValuesOf(v)));
}

void Scene_ctor(pc::FrameOf<api::glint_display::Scene>& f, NN<api::glint_display::Scene> self, String* name,
                builtin::Array labels, int32_t numFrames) {
  // The three values are stored as given. The labels array is not copied here, so the scene shares
  // it with whoever passed it.
  set__name(self, name);
  set__labels(self, labels);
  set__numFrames(self, numFrames);
}

void Sprite_constructChildren(pc::FrameOf<Sprite>& f, NN<Sprite> self) {
  // The same step Sprite_ctor ends with, made callable by itself. Without a binder it does
  // nothing.
  if (tq::DisplayNodeBinder* binder = tq::displayNodeBinder()) binder->constructChildren(self.p);
}

builtin::Array MovieClip_get_currentLabels(pc::FrameOf<MovieClip>& f, NN<MovieClip> self) {
  // The current scene comes back as an untyped value, so it is resolved to an object, its labels
  // are read by name and the result is converted to an array type.
  pc::Value scene = self.currentScene();
  return f.coerce<builtin::Array>(f.get(pc::Value::ofObject(f.derefObject(scene)), "labels"_n));
}

// --- Stage -------------------------------------------------------------------------------

namespace {

// A name outside its set: ArgumentError 2004, before any native runs.
void requireStageName(pc::Frame& f, NN<Stage> self, String* value, std::initializer_list<pc::StrLit> names) {
  // The first equal name ends the check. A null value matches nothing and is refused like an
  // unknown name.
  for (pc::StrLit n : names)
    if (value && f.stringEquals(value, f.str(n))) return;
  f.toplevel()->throwArgumentError(2004);
}

// Marked as not returning, so the bodies built on it need no return statement, not even the getter
// Stage_get_textSnapshot with its value type.
[[noreturn]] void refuseOnStage(pc::Frame& f) {
  f.toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, 2071);
}

}  // namespace

bool Stage_get_mouseChildren(pc::FrameOf<Stage>& f, NN<Stage> self) {
  // In this group the permission check comes before the inherited member is reached. A refused
  // caller therefore gets no value and changes nothing.
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).mouseChildren();
}
void Stage_set_mouseChildren(pc::FrameOf<Stage>& f, NN<Stage> self, bool value) {
  self.requireOwnerPermissions();
  f.super_<DisplayObjectContainer>(self).set_mouseChildren(value);
}
bool Stage_get_tabChildren(pc::FrameOf<Stage>& f, NN<Stage> self) {
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).tabChildren();
}
void Stage_set_tabChildren(pc::FrameOf<Stage>& f, NN<Stage> self, bool value) {
  self.requireOwnerPermissions();
  f.super_<DisplayObjectContainer>(self).set_tabChildren(value);
}
int32_t Stage_get_numChildren(pc::FrameOf<Stage>& f, NN<Stage> self) {
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).numChildren();
}
double Stage_get_width(pc::FrameOf<Stage>& f, NN<Stage> self) {
  // Reading the size needs the owner's permission, while setting it is refused for everyone
  // further down.
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).width();
}
double Stage_get_height(pc::FrameOf<Stage>& f, NN<Stage> self) {
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).height();
}
DisplayObject Stage_addChild(pc::FrameOf<Stage>& f, NN<Stage> self, DisplayObject child) {
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).addChild(child);
}
// The permission check comes before the child and the index are looked at, so a refused caller
// gets that error even when the index is out of range.
DisplayObject Stage_addChildAt(pc::FrameOf<Stage>& f, NN<Stage> self, DisplayObject child, int32_t index) {
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).addChildAt(child, index);
}
void Stage_setChildIndex(pc::FrameOf<Stage>& f, NN<Stage> self, DisplayObject child, int32_t index) {
  self.requireOwnerPermissions();
  f.super_<DisplayObjectContainer>(self).setChildIndex(child, index);
}
DisplayObject Stage_removeChildAt(pc::FrameOf<Stage>& f, NN<Stage> self, int32_t index) {
  auto* stage = static_cast<api::natives::DisplayObjectObject*>(static_cast<tq::ScriptObject*>(self.p));
  // The child is found first because access is decided by the child that would be removed, not by
  // the stage's owner.
  tq::ScriptObject* child = stage->childObjectAt(index, true);
  // With no child to check, the method returns null and the inherited removal is not called.
  if (!child) return {};
  api::natives::requireStageChildReach(f.toplevel(), child, "Stage.removeChildAt");
  return f.super_<DisplayObjectContainer>(self).removeChildAt(index);
}
void Stage_swapChildrenAt(pc::FrameOf<Stage>& f, NN<Stage> self, int32_t index1, int32_t index2) {
  auto* stage = static_cast<api::natives::DisplayObjectObject*>(static_cast<tq::ScriptObject*>(self.p));
  tq::ScriptObject* first = stage->childObjectAt(index1, false);
  tq::ScriptObject* second = stage->childObjectAt(index2, false);
  // If either child is missing, nothing is swapped and no error is raised here.
  if (!first || !second) return;
  api::natives::requireStageChildReach(f.toplevel(), first, "Stage.swapChildrenAt");
  // Both children are checked before the swap, so a refusal for the second one leaves the order as
  // it was.
  api::natives::requireStageChildReach(f.toplevel(), second, "Stage.swapChildrenAt");
  f.super_<DisplayObjectContainer>(self).swapChildrenAt(index1, index2);
}
void Stage_addEventListener(pc::FrameOf<Stage>& f, NN<Stage> self, String* type, pc::ObjectHandle listener,
                            bool useCapture, int32_t priority, bool useWeakReference) {
  self.requireOwnerPermissions();
  f.super_<DisplayObjectContainer>(self).addEventListener(type, listener, useCapture, priority, useWeakReference);
  // The native object is told only after the inherited call has gone through. A call that raises
  // an error is not announced.
  if (auto* o = api::natives::asDisplayObject(static_cast<tq::ScriptObject*>(self.p)))
    o->stageListenerAdded(type);
}
bool Stage_dispatchEvent(pc::FrameOf<Stage>& f, NN<Stage> self, Event event) {
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).dispatchEvent(event);
}
bool Stage_hasEventListener(pc::FrameOf<Stage>& f, NN<Stage> self, String* type) {
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).hasEventListener(type);
}
bool Stage_willTrigger(pc::FrameOf<Stage>& f, NN<Stage> self, String* type) {
  self.requireOwnerPermissions();
  return f.super_<DisplayObjectContainer>(self).willTrigger(type);
}

// This setter and those after it, down to the context menu, refuse whatever the value is. The
// stage inherits these properties but does not let them be changed.
void Stage_set_name(pc::FrameOf<Stage>& f, NN<Stage> self, String* value) { refuseOnStage(f); }
void Stage_set_mask(pc::FrameOf<Stage>& f, NN<Stage> self, DisplayObject value) { refuseOnStage(f); }
void Stage_set_visible(pc::FrameOf<Stage>& f, NN<Stage> self, bool value) { refuseOnStage(f); }
void Stage_set_x(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_y(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_z(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_scaleX(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_scaleY(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_scaleZ(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_rotation(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_rotationX(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_rotationY(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_rotationZ(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_alpha(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_cacheAsBitmap(pc::FrameOf<Stage>& f, NN<Stage> self, bool value) { refuseOnStage(f); }
void Stage_set_opaqueBackground(pc::FrameOf<Stage>& f, NN<Stage> self, pc::Value value) { refuseOnStage(f); }
void Stage_set_scrollRect(pc::FrameOf<Stage>& f, NN<Stage> self, pc::Value value) { refuseOnStage(f); }
void Stage_set_filters(pc::FrameOf<Stage>& f, NN<Stage> self, builtin::Array value) { refuseOnStage(f); }
void Stage_set_blendMode(pc::FrameOf<Stage>& f, NN<Stage> self, String* value) { refuseOnStage(f); }
void Stage_set_transform(pc::FrameOf<Stage>& f, NN<Stage> self, pc::Value value) { refuseOnStage(f); }
void Stage_set_accessibilityProperties(pc::FrameOf<Stage>& f, NN<Stage> self, pc::Value value) { refuseOnStage(f); }
void Stage_set_scale9Grid(pc::FrameOf<Stage>& f, NN<Stage> self, pc::Value value) { refuseOnStage(f); }
void Stage_set_tabEnabled(pc::FrameOf<Stage>& f, NN<Stage> self, bool value) { refuseOnStage(f); }
void Stage_set_tabIndex(pc::FrameOf<Stage>& f, NN<Stage> self, int32_t value) { refuseOnStage(f); }
void Stage_set_focusRect(pc::FrameOf<Stage>& f, NN<Stage> self, pc::Value value) { refuseOnStage(f); }
void Stage_set_mouseEnabled(pc::FrameOf<Stage>& f, NN<Stage> self, bool value) { refuseOnStage(f); }
void Stage_set_accessibilityImplementation(pc::FrameOf<Stage>& f, NN<Stage> self, pc::Value value) { refuseOnStage(f); }
void Stage_set_width(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_height(pc::FrameOf<Stage>& f, NN<Stage> self, double value) { refuseOnStage(f); }
void Stage_set_contextMenu(pc::FrameOf<Stage>& f, NN<Stage> self, NativeMenu value) { refuseOnStage(f); }
// The one getter in this block: reading is refused here as well as setting.
pc::Value Stage_get_textSnapshot(pc::FrameOf<Stage>& f, NN<Stage> self) { refuseOnStage(f); }

void Stage_setOrientation(pc::FrameOf<Stage>& f, NN<Stage> self, String* newOrientation) {
  // The name is checked before the native setter runs, so an unknown orientation leaves the
  // current one in place.
  requireStageName(f, self, newOrientation, {"default"_s, "rotatedLeft"_s, "rotatedRight"_s, "upsideDown"_s});
  self.set__orientation(newOrientation);
}

void Stage_setAspectRatio(pc::FrameOf<Stage>& f, NN<Stage> self, String* newAspectRatio) {
  requireStageName(f, self, newAspectRatio, {"portrait"_s, "landscape"_s, "any"_s});
  self.set__aspectRatio(newAspectRatio);
}

void Stage_assignFocus(pc::FrameOf<Stage>& f, NN<Stage> self, InteractiveObject objectToFocus, String* direction) {
  // The direction is checked before the focus moves, so a wrong name does not change the focus.
  // The object itself is not checked here.
  requireStageName(f, self, direction, {"top"_s, "bottom"_s, "none"_s});
  self._assignFocus(objectToFocus, direction);
}

void Stage_set_autoOrients(pc::FrameOf<Stage>& f, NN<Stage> self, bool value) { self.setAutoOrients(value); }

pc::Value Stage_get_nativeWindow(pc::FrameOf<Stage>& f, NN<Stage> self) { return self._nativeWindow(); }

// Reads as null for the stage, unlike the usual constructor property, which gives the class.
pc::Value Stage_get_constructor(pc::FrameOf<Stage>& f, NN<Stage> self) { return pc::Value::null(); }

// Assignments are accepted and dropped. Unlike the refused setters above, this one raises no
// error.
void Stage_set_constructor(pc::FrameOf<Stage>& f, NN<Stage> self, pc::Value value) {}

pc::ObjectHandle Stage_get_supportedOrientations(pc::FrameOf<Stage>& f, NN<Stage> self) {
  tq::Toplevel* toplevel = f.toplevel();
  // A new vector is made for each read, so a script that changes it does not alter what the next
  // read gives.
  tq::VectorInstanceBase* v =
      tq::vectorClassOf(toplevel)->newVector(toplevel->builtinClass(tq::builtin_classes::kString), 0);
  // The vector starts with length 0 and grows by one with each write at the index equal to its
  // length. The index therefore has to run upward from 0 without a gap.
  uint32_t n = 0;
  for (const std::string& name : api::natives::stageSupportedOrientations(toplevel))
    v->setUintProperty(n++, f.core()->newStringUTF8(name.c_str())->toAtom());
  return pc::handleOf<pc::ObjectHandle>(v);
}

bool Stage_static_get_supportsOrientationChange(pc::Frame& f, NN<Stage::Class> self) {
  return api::natives::stageSupportsOrientationChange(f.toplevel());
}

// The window host's stage videos; the same vector while their count holds.
pc::ObjectHandle Stage_get_stageVideos(pc::FrameOf<Stage>& f, NN<Stage> self) {
  // The class object is taken as its native type, because the stage videos are provided there and
  // not by the stage.
  auto* videos = static_cast<api::natives::StageVideoClass*>(f.classOf<api::glint_media::StageVideo>().p);
  // The vector of the last read is passed in and the result stored again. That is how the same
  // vector can come back as long as the count has not changed.
  set__stageVideos(self, videos->stageVideosOf(self, _stageVideos(self)));
  return _stageVideos(self);
}

// A frame label: the dispatcher first, then the two values as given.
void FrameLabel_ctor(pc::FrameOf<api::glint_display::FrameLabel>& f, NN<api::glint_display::FrameLabel> self,
                     tq::String* name, int32_t frame) {
  // The null target makes the label the target of its own events, as in DisplayObject_ctor.
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  self._init(name, frame);
}

}  // namespace api::impl
