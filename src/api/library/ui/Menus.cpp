// The menu classes, inert on this platform: they can be made, answer every
// query with an empty value and ignore every change. The menu's items and
// parent and the item's menu and submenu are what the core objects under
// their native halves report (Menus.native.h): nothing here.
#include "Menus.native.h"
#include "api/glint/display/NativeMenu.h"
#include "api/glint/display/NativeMenuItem.h"
#include "api/glint/events/Event.h"
#include "api/glint/ui/ContextMenu.h"
#include "api/glint/ui/ContextMenuBuiltInItems.h"
#include "api/glint/ui/ContextMenuClipboardItems.h"
#include "api/glint/ui/ContextMenuItem.h"
#include "bodies/Menus.bodies.h"

namespace api::impl {

using api::glint_display::NativeMenu;
using api::glint_display::NativeMenuItem;
using api::glint_events::Event;
using api::glint_ui::ContextMenu;
using api::glint_ui::ContextMenuBuiltInItems;
using api::glint_ui::ContextMenuClipboardItems;
using api::glint_ui::ContextMenuItem;

namespace {

// The cast is unchecked: it holds because a NativeMenu's script object is a natives::MenuObject.
// NN rules out a null handle, so callers use the result without a test.
natives::MenuObject* menuObject(NN<NativeMenu> m) { return static_cast<natives::MenuObject*>(m.p); }
// The same unchecked cast for items. A ContextMenuItem passes through it too, since its
// constructor runs NativeMenuItem's.
natives::MenuItemObject* menuItemObject(NN<NativeMenuItem> i) {
  return static_cast<natives::MenuItemObject*>(i.p);
}
// Wraps a native menu for script. A null pointer becomes a null handle, which the parent, submenu
// and menu getters rely on instead of testing the pointer themselves.
NativeMenu menuHandle(natives::MenuObject* m) {
  NativeMenu out;
  out.p = m;
  return out;
}
// A null pointer becomes a null handle here as well, so an index without an item reaches script as
// null.
NativeMenuItem itemHandle(natives::MenuItemObject* i) {
  NativeMenuItem out;
  out.p = i;
  return out;
}

}  // namespace

// --- NativeMenu --------------------------------------------------------------------

void NativeMenu_ctor(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self) {
  // Checked before the base is constructed, so in a worker the error (3731) leaves before any part
  // of the menu is set up.
  natives::checkMenuCreationAllowed(f.toplevel());
  f.superConstruct<NativeMenu::Base>(self);
}
// The menu holding the item whose submenu this is.
NativeMenu NativeMenu_get_parent(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self) {
  // Two steps up the tree: first the item that has this menu as its submenu, then the menu holding
  // that item. A null at either step gives script a null parent, so a root menu and a submenu
  // whose item sits in no menu look the same.
  natives::MenuItemObject* parent = menuObject(self)->parentItem();
  return menuHandle(parent ? parent->menu() : nullptr);
}
int32_t NativeMenu_get_numItems(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self) {
  // Asks the core menu at each read, so the answer follows what the core reports; nothing script
  // did through the ignored add and remove calls is counted.
  return menuObject(self)->itemCount();
}
// Null while the core menu reports no items.
builtin::Array NativeMenu_get_items(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self) {
  // The array is built anew for each read. Script that pushes to it or sorts it changes its own
  // copy, not the menu.
  natives::MenuObject* menu = menuObject(self);
  const int32_t n = menu->itemCount();
  // No items gives a null array, not one of length 0, so a caller has to test for null before it
  // reads the length.
  if (n <= 0) return builtin::Array{};
  NN<builtin::Array> out = f.construct<builtin::Array>();
  // Pushes in index order, so with three items array slots 0, 1 and 2 match getItemAt(0) to
  // getItemAt(2). An index where the core has no item is pushed as null, which keeps the later
  // slots aligned. itemAt keeps the script items it makes, so two reads give different arrays
  // holding the same items.
  for (int32_t i = 0; i < n; ++i) f.call(pc::Value::ofObject(out.p), "push"_n, itemHandle(menu->itemAt(i)));
  return out;
}
// The value is not looked at: null or a full array raises nothing, and the next read still reports
// the core menu's items.
void NativeMenu_set_items(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self, builtin::Array value) {}
NativeMenuItem NativeMenu_addItem(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                  NativeMenuItem item) {
  // Null, not the item passed in: the item was not added, and its own menu stays what its core
  // item reports.
  return NativeMenuItem{};
}
NativeMenuItem NativeMenu_addItemAt(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                    NativeMenuItem item, int32_t index) {
  return NativeMenuItem{};
}
NativeMenuItem NativeMenu_addSubmenu(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                     NativeMenu submenu, String* label) {
  // No item is made to carry the submenu, so there is none to hand back and the submenu gains no
  // parent.
  return NativeMenuItem{};
}
NativeMenuItem NativeMenu_addSubmenuAt(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                       NativeMenu submenu, int32_t index, String* label) {
  return NativeMenuItem{};
}
bool NativeMenu_containsItem(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self, NativeMenuItem item) {
  // Index 0 is a hit, so the test is >= 0. A null item gets -1 from getItemIndex and so is never
  // contained.
  return NativeMenu_getItemIndex(f, self, item) >= 0;
}
NativeMenuItem NativeMenu_getItemAt(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                    int32_t index) {
  // The index goes on without a range check: itemAt answers null where the core menu has no item,
  // so a bad index gives null, not a RangeError.
  return itemHandle(menuObject(self)->itemAt(index));
}
NativeMenuItem NativeMenu_getItemByName(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                        String* name) {
  // Null for any name: items keep no name for a lookup to match, as their name setter ignores its
  // value.
  return NativeMenuItem{};
}
int32_t NativeMenu_getItemIndex(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                NativeMenuItem item) {
  // Tested before the search, since itemAt can answer null for an index and a null item would then
  // match that slot.
  if (item.isNull()) return -1;
  natives::MenuObject* menu = menuObject(self);
  const int32_t n = menu->itemCount();
  // Compares script objects by identity. This works because itemAt keeps the object made for an
  // index and gives the same one again. An item found at two indexes answers the lower, and the
  // search makes script objects for the items it passes on the way.
  for (int32_t i = 0; i < n; ++i)
    if (menu->itemAt(i) == item.p) return i;
  return -1;
}
NativeMenuItem NativeMenu_removeItem(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                     NativeMenuItem item) {
  // Null whether or not the menu holds the item; one that containsItem found before the call is
  // still found after it.
  return NativeMenuItem{};
}
NativeMenuItem NativeMenu_removeItemAt(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                       int32_t index) {
  return NativeMenuItem{};
}
// The core menu is left alone, so numItems reads the same before and after.
void NativeMenu_removeAllItems(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self) {}
void NativeMenu_setItemIndex(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self, NativeMenuItem item,
                             int32_t index) {}
// Opens nothing and takes any stage value, null included. The "preparing" and "displaying" events
// belong to a menu opened through the core, so this call sends none.
void NativeMenu_display(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self, pc::Value stage,
                        double stageX, double stageY) {}
// Sends nothing. A selection reaches script by the other way, from the core item through
// MenuItemObject::dispatchSelect and up the menus.
void NativeMenu_dispatchContextMenuSelect(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                          Event event) {}
bool NativeMenu_willPerformKeyEquivalent(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self,
                                         Event event) {
  // Answers that no item here takes the key; the event is neither read nor changed.
  return false;
}
bool NativeMenu_performKeyEquivalent(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self, Event event) {
  return false;
}
NativeMenu NativeMenu_clone(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self) {
  // A new menu that takes nothing from self: no items or listeners are carried over. It is built
  // through the constructor, so the worker check applies to a clone as well.
  return f.construct<NativeMenu>();
}
void NativeMenu_addEventListener(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self, String* type,
                                 pc::ObjectHandle listener, bool useCapture, int32_t priority,
                                 bool useWeakReference) {
  // The base registers the listener first, because makeItemWrappers is meant to run once the
  // listener list has changed. The first "select" listener then gives the items their script
  // objects: a choice climbs from the item's object to the menu, so without them this listener
  // would have nothing to hear from.
  f.super_<NativeMenu::Base>(self).addEventListener(type, listener, useCapture, priority, useWeakReference);
  menuObject(self)->makeItemWrappers(type);
}
void NativeMenu_removeEventListener(pc::FrameOf<NativeMenu>& f, NN<NativeMenu> self, String* type,
                                    pc::ObjectHandle listener, bool useCapture) {
  f.super_<NativeMenu::Base>(self).removeEventListener(type, listener, useCapture);
  // Called after a removal too, by the same rule: makeItemWrappers is told of each change of
  // listeners and decides from the type what to do.
  menuObject(self)->makeItemWrappers(type);
}

// --- NativeMenuItem ----------------------------------------------------------------

// Script sees nothing of what it was made with (the base runs with no
// target); the native half hands the label and the separator flag to the
// core item it is given.
void NativeMenuItem_ctor(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self, String* label,
                         bool isSeparator) {
  f.superConstruct<NativeMenuItem::Base>(self);
  // The arguments end in the native half and the core item. After new NativeMenuItem("Copy",
  // true), script still reads a null label and isSeparator false, while
  // MenuItemObject::isSeparator() answers true.
  menuItemObject(self)->init(label, isSeparator);
}
String* NativeMenuItem_get_label(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  // Null even for an item made with a label. ContextMenuItem_clone reads the label too, and so
  // passes null on.
  return nullptr;
}
// Does not reach the native half, so the label given to the constructor stays the one the core
// item is made with.
void NativeMenuItem_set_label(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self,
                              String* value) {}
String* NativeMenuItem_get_name(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  return nullptr;
}
void NativeMenuItem_set_name(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self,
                             String* value) {}
String* NativeMenuItem_get_keyEquivalent(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  return nullptr;
}
void NativeMenuItem_set_keyEquivalent(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self,
                                      String* value) {}
builtin::Array NativeMenuItem_get_keyEquivalentModifiers(pc::FrameOf<NativeMenuItem>& f,
                                                         NN<NativeMenuItem> self) {
  // A null array, not an empty one: a caller that loops over the modifiers must test it first.
  return builtin::Array{};
}
void NativeMenuItem_set_keyEquivalentModifiers(pc::FrameOf<NativeMenuItem>& f,
                                               NN<NativeMenuItem> self, builtin::Array value) {}
int32_t NativeMenuItem_get_mnemonicIndex(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  return 0;
}
void NativeMenuItem_set_mnemonicIndex(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self,
                                      int32_t value) {}
NativeMenu NativeMenuItem_get_submenu(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  // One of the two item properties that ask the core item (the other is menu); null when it
  // reports no submenu.
  return menuHandle(menuItemObject(self)->submenu());
}
// Ignored, so the submenu getter goes on answering from the core item, and the menu passed in gets
// no parent from this.
void NativeMenuItem_set_submenu(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self,
                                NativeMenu value) {}
pc::Value NativeMenuItem_get_data(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  return pc::Value::null();
}
void NativeMenuItem_set_data(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self,
                             pc::Value value) {}
bool NativeMenuItem_get_enabled(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  // A new item reads as disabled, and still does after enabled is set to true; script can't use
  // this to tell whether an item may be chosen.
  return false;
}
void NativeMenuItem_set_enabled(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self,
                                bool value) {}
bool NativeMenuItem_get_checked(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  return false;
}
void NativeMenuItem_set_checked(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self,
                                bool value) {}
NativeMenu NativeMenuItem_get_menu(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  return menuHandle(menuItemObject(self)->menu());
}
bool NativeMenuItem_get_isSeparator(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  // Fixed for script only. Native code that needs the real flag asks
  // MenuItemObject::isSeparator().
  return false;
}
bool NativeMenuItem_willPerformKeyEquivalent(pc::FrameOf<NativeMenuItem>& f,
                                             NN<NativeMenuItem> self, Event event) {
  return false;
}
bool NativeMenuItem_performKeyEquivalent(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self,
                                         Event event) {
  return false;
}
NativeMenuItem NativeMenuItem_clone(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  // Built from fixed arguments, not from self: neither the label nor the separator flag held by
  // the native half is carried over.
  return f.construct<NativeMenuItem>(f.str(""_s), false);
}
// The same text whatever the item was built with.
String* NativeMenuItem_toString(pc::FrameOf<NativeMenuItem>& f, NN<NativeMenuItem> self) {
  return f.str(
      "[NativeMenuItem label=null keyEquivalent=null keyEquivalentChar=0 keyEquivalentModifiers=null]"_s);
}

// --- ContextMenu -------------------------------------------------------------------

bool ContextMenu_static_get_isSupported(pc::Frame& f, NN<ContextMenu::Class> self) {
  // Tells script up front that context menus do nothing here; making one is still allowed.
  return false;
}
builtin::Array ContextMenu_get_items(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self) {
  // From here on the ContextMenu members answer with constants, where the NativeMenu ones ask the
  // core menu. A core menu that reports items would show them through NativeMenu but not through
  // these.
  return builtin::Array{};
}
void ContextMenu_set_items(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self,
                           builtin::Array value) {}
int32_t ContextMenu_get_numItems(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self) {
  return 0;
}
NativeMenuItem ContextMenu_addItemAt(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self,
                                     NativeMenuItem item, int32_t index) {
  return NativeMenuItem{};
}
bool ContextMenu_containsItem(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self,
                              NativeMenuItem item) {
  // Answered without a search, and in step with getItemIndex below, which is -1 for any item;
  // change the two together.
  return false;
}
NativeMenuItem ContextMenu_getItemAt(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self,
                                     int32_t index) {
  return NativeMenuItem{};
}
int32_t ContextMenu_getItemIndex(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self,
                                 NativeMenuItem item) {
  return -1;
}
NativeMenuItem ContextMenu_removeItemAt(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self,
                                        int32_t index) {
  return NativeMenuItem{};
}
void ContextMenu_removeAllItems(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self) {}
void ContextMenu_display(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self, pc::Value stage,
                         double stageX, double stageY) {}
NativeMenu ContextMenu_clone(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self) {
  // Makes a ContextMenu, not a plain NativeMenu, so the copy keeps the class of the original
  // although the return type is the base's.
  return f.construct<ContextMenu>();
}
builtin::Array ContextMenu_get_customItems(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self) {
  return builtin::Array{};
}
void ContextMenu_set_customItems(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self,
                                 builtin::Array value) {}
ContextMenuBuiltInItems ContextMenu_get_builtInItems(pc::FrameOf<ContextMenu>& f,
                                                     NN<ContextMenu> self) {
  // Never null, so script such as menu.builtInItems.print = true runs without an error. Each read
  // makes a new object, and its setters keep nothing, so the write is gone at the next read.
  return f.construct<ContextMenuBuiltInItems>();
}
void ContextMenu_set_builtInItems(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self,
                                  ContextMenuBuiltInItems value) {}
bool ContextMenu_get_clipboardMenu(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self) {
  return false;
}
void ContextMenu_set_clipboardMenu(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self, bool value) {}
// A new set each time, its selectAll set to false.
ContextMenuClipboardItems ContextMenu_get_clipboardItems(pc::FrameOf<ContextMenu>& f,
                                                         NN<ContextMenu> self) {
  NN<ContextMenuClipboardItems> items = f.construct<ContextMenuClipboardItems>();
  items.set_selectAll(false);
  return items;
}
void ContextMenu_set_clipboardItems(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self,
                                    ContextMenuClipboardItems value) {}
pc::Value ContextMenu_get_link(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self) {
  return pc::Value::null();
}
void ContextMenu_set_link(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self, pc::Value value) {}
// Nothing to hide: the flags of the set that builtInItems returns already read false.
void ContextMenu_hideBuiltInItems(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self) {}
builtin::Array ContextMenu_configureCustomItems(pc::FrameOf<ContextMenu>& f, NN<ContextMenu> self) {
  return builtin::Array{};
}

// --- ContextMenuItem ---------------------------------------------------------------

void ContextMenuItem_ctor(pc::FrameOf<ContextMenuItem>& f, NN<ContextMenuItem> self,
                          String* caption, bool separatorBefore, bool enabled, bool visible) {
  // None of the four arguments is used. The base gets a fixed label and no separator, so unlike a
  // plain NativeMenuItem, even the native half never learns the caption.
  f.superConstruct<ContextMenuItem::Base>(self, f.str(""_s), false);
}
String* ContextMenuItem_get_caption(pc::FrameOf<ContextMenuItem>& f, NN<ContextMenuItem> self) {
  return nullptr;
}
void ContextMenuItem_set_caption(pc::FrameOf<ContextMenuItem>& f, NN<ContextMenuItem> self,
                                 String* value) {}
bool ContextMenuItem_get_separatorBefore(pc::FrameOf<ContextMenuItem>& f,
                                         NN<ContextMenuItem> self) {
  return false;
}
void ContextMenuItem_set_separatorBefore(pc::FrameOf<ContextMenuItem>& f, NN<ContextMenuItem> self,
                                         bool value) {}
bool ContextMenuItem_get_visible(pc::FrameOf<ContextMenuItem>& f, NN<ContextMenuItem> self) {
  // False also for an item made with visible true, as clone does below.
  return false;
}
void ContextMenuItem_set_visible(pc::FrameOf<ContextMenuItem>& f, NN<ContextMenuItem> self,
                                 bool value) {}
NativeMenuItem ContextMenuItem_clone(pc::FrameOf<ContextMenuItem>& f, NN<ContextMenuItem> self) {
  // label() reads null, so the caption passed on is null, with separatorBefore false and enabled
  // and visible true. The constructor drops all four, so the clone reads like any other
  // ContextMenuItem.
  return f.construct<ContextMenuItem>(self.label(), false, true, true);
}

}  // namespace api::impl
