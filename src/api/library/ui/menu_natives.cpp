// The menus' native halves (Menus.native.h).
#include <string>

#include "Menus.native.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/platform_menu.h"
#include "player/display/events/event_dispatcher.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/values/atom.h"

namespace api::natives {

using tq::Atom;
using tq::Collector;
using tq::CorePlayer;
using tq::PlatformMenu;
using tq::PlatformMenuItem;
using tq::PlayerScriptCore;
using tq::ScriptObject;
using tq::Toplevel;

namespace {

// Class ids for apiClass(): the event that newPlainEvent() makes, and the script menu and item
// that the lookups at the end construct around core objects.
constexpr uint32_t kEventClass = 315;
constexpr uint32_t kNativeMenuClass = 379;
constexpr uint32_t kNativeMenuItemClass = 380;
// How far one selection climbs: a core menu tree that loops (a submenu
// holding one of its ancestors) ends here instead of never.
constexpr uint32_t kMaxSelectClimb = 4096;

PlayerScriptCore* menuCore(ScriptObject* o) { return dynamic_cast<PlayerScriptCore*>(o->core()); }

CorePlayer* menuPlayer(ScriptObject* o) {
  PlayerScriptCore* core = menuCore(o);
  return core ? core->player() : nullptr;
}

// An object with no player counts as closing. The dispatch methods test this first, which also
// assures them that menuCore() is not null.
bool playerClosing(ScriptObject* o) {
  CorePlayer* player = menuPlayer(o);
  return !player || player->closing() || player->closed();
}

// A plain event of `type` that neither bubbles nor can be cancelled.
EventObject* newPlainEvent(ScriptObject* o, const char* type) {
  // Used without a null test, so callers must have passed playerClosing() first.
  PlayerScriptCore* core = menuCore(o);
  Atom argv[4] = {tq::kNullObjectAtom, core->internStringUTF8(type)->toAtom(), tq::kFalseAtom, tq::kFalseAtom};
  Atom made = core->apiClass(o->toplevel(), kEventClass)->construct(3, argv);
  return static_cast<EventObject*>(tq::atomPointer(made));
}

bool hasListener(EventDispatcherObject* o, const char* type) {
  // An object may have no dispatcher yet; that simply means nobody listens.
  tq::EventDispatcher* d = o->madeDispatcher();
  return d && d->hasEventListener(tq::internEventType(type));
}

bool stopped(EventObject* e) { return e && e->event() && e->event()->propagationStopped(); }
bool prevented(EventObject* e) { return e && e->event() && e->event()->isDefaultPrevented(); }

}  // namespace

// --- MenuObject ------------------------------------------------------------------

// The core object holds this one as a traced peer, so when this one is
// finalized its core object is unreachable too (and may be gone already):
// it is released, never asked.
MenuObject::~MenuObject() {
  core_ = nullptr;
  if (items_) items_.reset();
}

bool MenuObject::gcTrace(Collector* c, size_t cursor) {
  core_.trace(c);
  if (items_) items_->trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

PlatformMenu* MenuObject::coreMenu() {
  if (!core_.get()) {
    // A menu that script constructed gets its core menu here, on first need. One made by
    // menuForCoreMenu() is handed an existing core menu instead.
    CorePlayer* player = menuPlayer(this);
    if (!player) return nullptr;
    adoptCoreMenu(tq::createPlatformMenu(player));
  }
  return core_.get();
}

void MenuObject::adoptCoreMenu(PlatformMenu* menu) {
  core_ = menu;
  // The peer link is how menuForCoreMenu() finds this object again, so a core menu keeps one
  // script object.
  if (menu) menu->setPeer(Collector::collectorOf(this), this);
}

int32_t MenuObject::itemCount() {
  PlatformMenu* menu = coreMenu();
  return menu ? menu->itemCount() : 0;
}

MenuItemObject* MenuObject::itemAt(int32_t index) {
  PlatformMenu* menu = coreMenu();
  // Negative indexes stop here; the upper bound is left to the core menu, which answers null past
  // its end.
  PlatformMenuItem* core = menu && index >= 0 ? menu->itemAt(index) : nullptr;
  if (!core) return nullptr;
  bool created = false;
  MenuItemObject* item = menuItemForCoreItem(toplevel(), core, &created);
  // Only an item made by this call enters the list. Asking first for index 1 pads slot 0 with null
  // and gives a length of 2; asking again finds the item through its binding and leaves the list
  // alone.
  if (created && item) {
    if (!items_) items_.emplace(Collector::collectorOf(this), 8);
    const uint32_t at = uint32_t(index);
    while (items_->length() <= at) items_->add(nullptr);
    items_->set(at, item);
  }
  return item;
}

MenuItemObject* MenuObject::parentItem() {
  PlatformMenu* menu = coreMenu();
  PlatformMenuItem* parent = menu ? menu->parentItem() : nullptr;
  if (!parent) return nullptr;
  bool created = false;
  return menuItemForCoreItem(toplevel(), parent, &created);
}

bool MenuObject::dispatchSelect(EventObject* event) {
  bool defaultPrevented = false;
  if (event && event->event() && hasListener(this, event->event()->type())) {
    tq::Event& e = *event->event();
    // invokeInWalk() is used instead of dispatchEvent() so that the event keeps the selected item
    // as its target while the menu's listeners hear it.
    dispatcher()->invokeInWalk(e, e.target(), dispatcher(), tq::Event::kAtTarget);
    defaultPrevented = prevented(event);
  }
  if (stopped(event)) return defaultPrevented;
  // The parent item starts a selection with an event of its own, and its answer is not merged into
  // this one.
  if (MenuItemObject* parent = parentItem()) parent->dispatchSelect();
  return defaultPrevented;
}

bool MenuObject::dispatchPreparing() { return dispatchToMenuAndItems("preparing"); }
bool MenuObject::dispatchDisplaying() { return dispatchToMenuAndItems("displaying"); }

bool MenuObject::dispatchToMenuAndItems(const char* type) {
  if (playerClosing(this)) return false;
  bool defaultPrevented = false;
  // The guard keeps a listener's exception from unwinding into the caller. The answer is written
  // only after the menu's dispatch returns, so a throw before that leaves it false.
  menuCore(this)->runGuarded(toplevel(), [&] {
    EventObject* event = newPlainEvent(this, type);
    if (hasListener(this, type)) {
      dispatcher()->dispatchEvent(*event->event());
      defaultPrevented = prevented(event);
    }
    const int32_t n = itemCount();
    // The event tested here is the menu's, so a stop by the menu's listener keeps every item from
    // hearing. Each item gets a separate event, so its own stop does not silence the items after
    // it.
    for (int32_t i = 0; i < n && !stopped(event); ++i)
      if (MenuItemObject* item = itemAt(i)) item->dispatchEvent(type);
  });
  return defaultPrevented;
}

void MenuObject::makeItemWrappers(tq::String* type) {
  // Runs once per menu and only for "select"; for other types the list stays filled just where
  // itemAt() was asked.
  if (!type || wrappersMade_ || tq::utf8Text(type) != "select") return;
  // Breadth first over a list of the menus still to walk; each is marked
  // before its items are made, so a menu met again is passed by.
  tq::PointerList<MenuObject> pending(Collector::collectorOf(this));
  wrappersMade_ = true;
  pending.add(this);
  // The length is read again each round because the body appends submenus.
  for (uint32_t k = 0; k < pending.length(); ++k) {
    MenuObject* menu = pending.get(k);
    const int32_t n = menu->itemCount();
    for (int32_t i = 0; i < n; ++i) {
      MenuItemObject* item = menu->itemAt(i);
      MenuObject* sub = item ? item->submenu() : nullptr;
      // If an item of the leaf opens the root again, the root is already marked and is not queued
      // twice, so the walk ends.
      if (sub && !sub->wrappersMade_) {
        sub->wrappersMade_ = true;
        pending.add(sub);
      }
    }
  }
}

// --- MenuItemObject --------------------------------------------------------------

MenuItemObject::~MenuItemObject() {
  core_ = nullptr;
  label_ = nullptr;
  submenu_ = nullptr;
}

bool MenuItemObject::gcTrace(Collector* c, size_t cursor) {
  core_.trace(c);
  label_.trace(c);
  submenu_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void MenuItemObject::init(tq::String* label, bool separator) {
  // Only stored here; coreItem() reads both when it creates the core item, which may be much later
  // or not at all.
  label_ = label;
  separator_ = separator;
}

PlatformMenuItem* MenuItemObject::coreItem() {
  if (!core_.get()) {
    CorePlayer* player = menuPlayer(this);
    if (!player) return nullptr;
    // The binding is allocated and linked to this object before the core item that takes it is
    // created.
    auto* binding = new (player->collector()) tq::MenuItemBinding();
    binding->setPeer(player->collector(), this, this);
    core_ = tq::createDefaultMenuItem(player, binding, separator_);
    if (core_.get() && label_.get()) {
      // The core item takes UTF-8 with a byte length, and gets its label only if one was set.
      const std::string text = tq::utf8Text(label_.get());
      core_->setLabel(text.data(), uint32_t(text.size()));
    }
  }
  return core_.get();
}

void MenuItemObject::adoptCoreItem(PlatformMenuItem* item) {
  core_ = item;
  if (item && item->binding()) item->binding()->setPeer(Collector::collectorOf(item), this, this);
}

MenuObject* MenuItemObject::menu() {
  PlatformMenuItem* item = coreItem();
  return item ? menuForCoreMenu(toplevel(), item->menu()) : nullptr;
}

MenuObject* MenuItemObject::submenu() {
  PlatformMenuItem* item = coreItem();
  MenuObject* sub = item ? menuForCoreMenu(toplevel(), item->submenu()) : nullptr;
  // The traced member keeps the submenu's script object alive with this item, and is cleared when
  // the core item has no submenu.
  if (sub != submenu_.get()) submenu_ = sub;
  return sub;
}

bool MenuItemObject::dispatchSelect() {
  if (playerClosing(this)) return false;
  CorePlayer* player = menuPlayer(this);
  bool defaultPrevented = false;
  // The core item's select() arrives from outside script, so the climb runs as a callback entry
  // into the player, with the script guard inside it.
  tq::playerEntry(player, tq::kCallbackEntry, [&] {
    menuCore(this)->runGuarded(toplevel(), [&] {
      // Each item on the way up has an event of its own; its menu's
      // listeners hear that same event, with the item as its target.
      MenuItemObject* item = this;
      // In a loop of three items the climb goes round 1365 times, takes one more item and ends at
      // 4096.
      for (uint32_t step = 0; item && step < kMaxSelectClimb; ++step) {
        EventObject* event = newPlainEvent(item, "select");
        tq::Event& e = *event->event();
        tq::EventDispatcher* d = item->dispatcher();
        if (hasListener(item, "select")) {
          d->dispatchEvent(e);
          // Only the selected item and its own menu decide the answer; ancestors hear the
          // selection but cannot prevent it.
          if (item == this) defaultPrevented = prevented(event);
        } else {
          // Still needed without listeners: the menu's step below reads e.target(), which has to
          // be this item.
          d->invokeInWalk(e, d, d, tq::Event::kAtTarget);  // no listeners: names the target only
        }
        if (stopped(event)) break;
        MenuObject* menu = item->menu();
        if (!menu) break;
        if (hasListener(menu, "select")) {
          menu->dispatcher()->invokeInWalk(e, e.target(), menu->dispatcher(), tq::Event::kAtTarget);
          if (item == this) defaultPrevented = defaultPrevented || prevented(event);
        }
        // Tested after the menu as well as after the item, so a stop on a submenu keeps its parent
        // item from hearing.
        if (stopped(event)) break;
        // Makes the parent's script object if it has none yet; null at the root ends the loop.
        item = menu->parentItem();
      }
    });
  });
  return defaultPrevented;
}

bool MenuItemObject::dispatchEvent(const char* type) {
  // Returns before an event is made when nobody listens, which keeps a pass over a long menu
  // cheap.
  if (playerClosing(this) || !hasListener(this, type)) return false;
  EventObject* event = newPlainEvent(this, type);
  dispatcher()->dispatchEvent(*event->event());
  return prevented(event);
}

// --- lookups ---------------------------------------------------------------------

MenuObject* menuForCoreMenu(Toplevel* toplevel, PlatformMenu* menu) {
  if (!menu) return nullptr;
  // The peer is an untyped pointer, so this cast is right only because adoptCoreMenu() stores a
  // MenuObject pointer, not one to a base class.
  if (void* peer = menu->peer()) return static_cast<MenuObject*>(peer);
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  Atom receiver[1] = {tq::kNullObjectAtom};
  Atom made = core->apiClass(toplevel, kNativeMenuClass)->construct(0, receiver);
  auto* script = static_cast<MenuObject*>(tq::atomPointer(made));
  script->adoptCoreMenu(menu);
  return script;
}

MenuItemObject* menuItemForCoreItem(Toplevel* toplevel, PlatformMenuItem* item, bool* created) {
  *created = false;
  if (!item) return nullptr;
  // The binding, not the core item, records the script object; an item without a binding or peer
  // gets a new one below.
  if (tq::MenuItemBinding* b = item->binding())
    if (void* peer = b->peer()) return static_cast<MenuItemObject*>(peer);
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  // Null label and no separator: these are the script object's own values, and adopting the item
  // does not copy the core item's into them.
  Atom argv[3] = {tq::kNullObjectAtom, tq::kNullObjectAtom, tq::kFalseAtom};
  Atom made = core->apiClass(toplevel, kNativeMenuItemClass)->construct(2, argv);
  auto* script = static_cast<MenuItemObject*>(tq::atomPointer(made));
  script->adoptCoreItem(item);
  *created = true;
  return script;
}

void checkMenuCreationAllowed(Toplevel* toplevel) {
  auto* core = dynamic_cast<PlayerScriptCore*>(toplevel->core());
  // Refuses menus in a worker; a core that is not a PlayerScriptCore passes.
  if (core && !core->isPrimordial()) tq::throwIllegalOperationOnPlayer(toplevel);
}

}  // namespace api::natives
