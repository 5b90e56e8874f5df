// The native halves of NativeMenu and NativeMenuItem (and so of the context
// menu classes): each script object stands on a core object of the player
// (player/core/player/platform_menu.h), made on first use, and turns what
// the core objects report into script events: "select" when an item is
// chosen (climbing from the item to its menu, that menu's parent item, its
// menu and so on), "preparing" and "displaying" before a menu opens.
//
// The script classes stay inert on this platform: the core menu reports no
// items, so the menu's queries answer null or 0 and its changes are
// ignored; a host whose core menus report items gets their script objects.
// Definitions in menu_natives.cpp.
#pragma once

#include <cstdint>
#include <optional>

#include "api/library/events/Events.native.h"
#include "gc/collector/gc_object.h"
#include "gc/lists/managed_lists.h"
#include "player/core/player/platform_menu.h"
#include "vm/core/model/class_closure.h"

namespace api::natives {

class MenuItemObject;

class MenuObject : public EventDispatcherObject {
 public:
  MenuObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~MenuObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The core menu, made (and given this object as its peer) on first use.
  tq::PlatformMenu* coreMenu();
  // Stands this object on `menu` (one that has no script object yet).
  void adoptCoreMenu(tq::PlatformMenu* menu);
  // The script item at `index`: null where the core menu has none; one
  // made here is kept in the item list at its index.
  MenuItemObject* itemAt(int32_t index);
  int32_t itemCount();
  // The script item whose submenu this menu is, or null.
  MenuItemObject* parentItem();

  // The selection climbing from one of this menu's items: this menu's
  // "select" listeners hear `event` (its target stays the item), then,
  // unless propagation was stopped, the parent item is selected in turn.
  bool dispatchSelect(EventObject* event);
  bool dispatchPreparing();
  bool dispatchDisplaying();
  // An event of `type` on the menu, then one of its own on each item in
  // index order while propagation is not stopped. Answers whether the
  // menu's default was prevented.
  bool dispatchToMenuAndItems(const char* type);
  // Called after a listener of `type` was added or removed: the first
  // "select" listener makes the script object of every item, through the
  // submenus (each menu once, so a submenu holding its parent ends).
  void makeItemWrappers(tq::String* type);

  // How many items were asked for so far (the list's length), for tests.
  uint32_t itemListLength() const { return items_ ? items_->length() : 0; }

 private:
  tq::GCMemberRC<tq::PlatformMenu> core_;
  std::optional<tq::CountedPointerList<tq::ScriptObject>> items_;
  bool wrappersMade_ = false;
};

class MenuItemObject : public EventDispatcherObject, public tq::MenuItemPeer {
 public:
  MenuItemObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~MenuItemObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The constructor's native half: the label and separator flag the core
  // item is made with.
  void init(tq::String* label, bool separator);
  // The core item, made (with a binding back to this object) on first use;
  // the label is passed to it once made.
  tq::PlatformMenuItem* coreItem();
  // Stands this object on `item` (one that has no script object yet).
  void adoptCoreItem(tq::PlatformMenuItem* item);
  bool isSeparator() const { return separator_; }
  bool hasCoreItem() const { return core_.get() != nullptr; }

  // The script objects of the core item's menu and submenu (null here).
  MenuObject* menu();
  MenuObject* submenu();

  // The user chose the item (the core item's call, from outside script):
  // "select" on the item, then on its menu and up the tree, inside the
  // player's guarded entry. Nothing while the player closes.
  bool dispatchSelect() override;
  // An event of `type` on the item when it has such a listener.
  bool dispatchEvent(const char* type);

 private:
  tq::GCMemberRC<tq::PlatformMenuItem> core_;
  tq::GCMemberRC<tq::String> label_;
  tq::GCMemberRC<tq::ScriptObject> submenu_;
  bool separator_ = false;
};

// The script menu standing on `menu`, made (a new NativeMenu) when it has
// none; null for null.
MenuObject* menuForCoreMenu(tq::Toplevel* toplevel, tq::PlatformMenu* menu);
// The script item standing on `item`, made (a new NativeMenuItem) when it
// has none; `*created` tells which.
MenuItemObject* menuItemForCoreItem(tq::Toplevel* toplevel, tq::PlatformMenuItem* item, bool* created);
// A NativeMenu may be made only in the main player: IllegalOperationError
// 3731 in a worker.
void checkMenuCreationAllowed(tq::Toplevel* toplevel);

class MenuClass : public tq::ClassClosure {
 public:
  MenuClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class MenuItemClass : public tq::ClassClosure {
 public:
  MenuItemClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
