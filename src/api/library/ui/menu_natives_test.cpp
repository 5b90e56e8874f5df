// The menus' native halves over core menus that report items (a host's, as
// this platform's report none): the order a selection climbs the tree, a
// stop part of the way, menus without listeners passing it on, the item
// list filled only where asked or for a "select" listener (a tree whose
// submenu holds its parent included), "preparing" on a menu and its items;
// and the default core item's answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/library/api_player_fixture.h"
#include "api/library/events/Events.native.h"
#include "api/library/ui/Menus.native.h"
#include "gc/collector/collector.h"
#include "gc/collector/test_support.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_menu.h"
#include "player/display/events/event_dispatcher.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/values/atom.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

using api::natives::EventDispatcherObject;
using api::natives::MenuItemObject;
using api::natives::MenuObject;

constexpr uint32_t kNativeMenuClass = 379;
constexpr uint32_t kNativeMenuItemClass = 380;

// A core menu that reports the items it is given; its parent item is the
// item whose submenu it was made.
class ReportingMenu final : public PlatformMenu {
 public:
  using PlatformMenu::PlatformMenu;
  bool gcTrace(Collector* c, size_t cursor) override {
    for (const GCMemberRC<PlatformMenuItem>& i : items_) i.trace(c);
    parent_.trace(c);
    return PlatformMenu::gcTrace(c, cursor);
  }
  PlatformMenuItem* parentItem() override { return parent_.get(); }
  int32_t itemCount() override { return count_; }
  PlatformMenuItem* itemAt(int32_t index) override { return index < count_ ? items_[index].get() : nullptr; }
  void add(PlatformMenuItem* item) { items_[count_++] = item; }
  void setParent(PlatformMenuItem* item) { parent_ = item; }

 private:
  GCMemberRC<PlatformMenuItem> items_[4];
  int32_t count_ = 0;
  GCMemberRC<PlatformMenuItem> parent_;
};

// A core menu of many items, made on first ask and kept (so each index
// keeps its item).
class LongMenu final : public PlatformMenu {
 public:
  LongMenu(CorePlayer* owner, int32_t count) : PlatformMenu(owner), count_(count), items_(owner->collector(), 16) {}
  bool gcTrace(Collector* c, size_t cursor) override {
    items_.trace(c);
    return PlatformMenu::gcTrace(c, cursor);
  }
  int32_t itemCount() override { return count_; }
  PlatformMenuItem* itemAt(int32_t index) override {
    if (index < 0 || index >= count_) return nullptr;
    // The binding is made first: an allocation inside the item's own new
    // expression could collect while the item's block is not yet an object.
    while (items_.length() <= uint32_t(index)) {
      MenuItemBinding* binding = new (owner()->collector()) MenuItemBinding();
      items_.add(new (owner()->collector()) DefaultMenuItem(owner(), binding, false));
    }
    return items_.get(uint32_t(index));
  }

 private:
  int32_t count_;
  CountedPointerList<PlatformMenuItem> items_;
};

// A core item that knows its menu and submenu.
class ReportingItem final : public DefaultMenuItem {
 public:
  using DefaultMenuItem::DefaultMenuItem;
  bool gcTrace(Collector* c, size_t cursor) override {
    menu_.trace(c);
    submenu_.trace(c);
    return DefaultMenuItem::gcTrace(c, cursor);
  }
  PlatformMenu* menu() override { return menu_.get(); }
  PlatformMenu* submenu() override { return submenu_.get(); }
  void place(PlatformMenu* menu) { menu_ = menu; }
  void open(PlatformMenu* submenu) { submenu_ = submenu; }

 private:
  GCMemberRC<PlatformMenu> menu_;
  GCMemberRC<PlatformMenu> submenu_;
};

// Records each event it hears as "listener>target@currentTarget".
class RecordingListener final : public EventListener {
 public:
  explicit RecordingListener(std::function<void(Event&)> hear) : hear_(std::move(hear)) {}
  void handleEvent(Event& e) override { hear_(e); }

 private:
  std::function<void(Event&)> hear_;
};

class MenuNativesTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
    keep_ = std::make_unique<RootedList<CountedPointerList<RcObjectBase>>>(gc(), 16u);
  }
  void TearDown() override {
    keep_.reset();
    stopPlayer();
    endGlobals();
  }

  Collector* gc() { return player_->collector(); }
  ReportingMenu* newMenu() {
    auto* m = new (gc()) ReportingMenu(player_);
    keep_->add(m);
    return m;
  }
  // An item of `menu` (which reports it), opening `submenu` when given.
  ReportingItem* newItem(ReportingMenu* menu, ReportingMenu* submenu = nullptr) {
    MenuItemBinding* binding = new (gc()) MenuItemBinding();
    auto* item = new (gc()) ReportingItem(player_, binding, false);
    keep_->add(item);
    item->place(menu);
    menu->add(item);
    if (submenu) {
      item->open(submenu);
      submenu->setParent(item);
    }
    return item;
  }
  MenuObject* scriptMenu(PlatformMenu* m) { return api::natives::menuForCoreMenu(top(), m); }
  MenuItemObject* scriptItem(PlatformMenuItem* i) {
    bool created = false;
    return api::natives::menuItemForCoreItem(top(), i, &created);
  }
  // Names a script object for the log and listens to `type` on it.
  void listen(EventDispatcherObject* o, const std::string& name, const char* type = "select",
              bool stop = false) {
    names_.push_back({o->dispatcher(), name});
    auto* l = new (gc()) RecordingListener([this, name, stop](Event& e) {
      log_.push_back(name + ">" + nameOf(e.target()) + "@" + nameOf(e.currentTarget()));
      if (stop) e.stopPropagation();
    });
    o->dispatcher()->addEventListener(internEventType(type), l);
  }
  std::string nameOf(EventDispatcher* d) {
    for (const auto& [dispatcher, name] : names_)
      if (dispatcher == d) return name;
    return "?";
  }
  // Adds a "select" listener through script, as content would (any
  // function will do: the dispatch is not under test here).
  void listenFromScript(MenuObject* menu) {
    Atom self = menu->toAtom();
    Atom fn = top()->getPublicProperty(self, "hasEventListener");
    RootedAtoms argv{self, top()->text("select")->toAtom(), fn};
    auto* add = static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(self, "addEventListener")));
    add->call(2, argv.data());
  }
  // The three-level tree: root [a, b]; b opens sub [c]; c opens leaf [d].
  void buildTree() {
    root_ = newMenu();
    sub_ = newMenu();
    leaf_ = newMenu();
    a_ = newItem(root_);
    b_ = newItem(root_, sub_);
    c_ = newItem(sub_, leaf_);
    d_ = newItem(leaf_);
  }

  // Holds the core objects the tests make (the script side counts them
  // only once it stands on them).
  std::unique_ptr<RootedList<CountedPointerList<RcObjectBase>>> keep_;
  std::vector<std::pair<EventDispatcher*, std::string>> names_;
  std::vector<std::string> log_;
  ReportingMenu *root_ = nullptr, *sub_ = nullptr, *leaf_ = nullptr;
  ReportingItem *a_ = nullptr, *b_ = nullptr, *c_ = nullptr, *d_ = nullptr;
};

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// A selection climbs item, menu, parent item, its menu, to the root; each
// menu hears its item's event (the item stays the target); a stop ends the
// climb; a menu without listeners passes the selection on.
TEST_F(MenuNativesTest, SelectionClimbsTheMenuTree) {
  buildTree();
  MenuObject* root = scriptMenu(root_);
  MenuObject* sub = scriptMenu(sub_);
  MenuObject* leaf = scriptMenu(leaf_);
  MenuItemObject* b = scriptItem(b_);
  MenuItemObject* c = scriptItem(c_);
  MenuItemObject* d = scriptItem(d_);
  listen(root, "root");
  listen(sub, "sub");
  listen(leaf, "leaf");
  listen(b, "b");
  listen(c, "c");
  listen(d, "d");
  EXPECT_FALSE(d_->binding()->select());
  EXPECT_EQ(joined(log_), "d>d@d leaf>d@leaf c>c@c sub>c@sub b>b@b root>b@root");

  // A stop on the submenu's listener: its parent item hears nothing.
  log_.clear();
  MenuObject* sub2 = scriptMenu(sub_);
  ASSERT_EQ(sub2, sub);  // the same script object each time
  sub->dispatcher()->removeAllListeners();
  listen(sub, "sub", "select", true);
  d_->binding()->select();
  EXPECT_EQ(joined(log_), "d>d@d leaf>d@leaf c>c@c sub>c@sub");

  // Without any listener on the leaf item and its menu the selection still
  // reaches the parent item; the menu sees the item as its target.
  log_.clear();
  leaf->dispatcher()->removeAllListeners();
  d->dispatcher()->removeAllListeners();
  sub->dispatcher()->removeAllListeners();
  listen(sub, "sub");
  d_->binding()->select();
  EXPECT_EQ(joined(log_), "c>c@c sub>c@sub b>b@b root>b@root");
}

// A script listener that throws (addItem given the event: TypeError 1034)
// does not unwind into the core item's caller: the selection answers
// false, climbs on, and the next one runs the same. A closed player
// dispatches nothing.
TEST_F(MenuNativesTest, AThrowingListenerDoesNotEndTheClimbAndAClosedPlayerDispatchesNothing) {
  buildTree();
  MenuObject* leaf = scriptMenu(leaf_);
  MenuItemObject* d = scriptItem(d_);
  Atom self = d->toAtom();
  Atom thrower = top()->getPublicProperty(leaf->toAtom(), "addItem");
  RootedAtoms argv{self, top()->text("select")->toAtom(), thrower};
  static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(self, "addEventListener")))->call(2, argv.data());
  listen(scriptMenu(root_), "root");
  EXPECT_FALSE(d_->binding()->select());
  const std::vector<std::string> first = log_;
  log_.clear();
  EXPECT_FALSE(d_->binding()->select());
  EXPECT_EQ(log_, first);  // the same again: nothing was left half done
  EXPECT_EQ(joined(first), "root>?@root");  // b (unnamed here) is the root's target

  log_.clear();
  player_->close();
  EXPECT_FALSE(d_->binding()->select());
  EXPECT_EQ(joined(log_), "");
}

// The menu's queries walk the core menu; the item list holds only the
// indexes asked for until a "select" listener is added through script,
// which makes every item's script object down the submenus, once.
TEST_F(MenuNativesTest, ItemListFilledWhereAskedOrForASelectListener) {
  buildTree();
  MenuObject* root = scriptMenu(root_);
  MenuObject* sub = scriptMenu(sub_);
  MenuObject* leaf = scriptMenu(leaf_);
  EXPECT_EQ(root->itemCount(), 2);
  EXPECT_EQ(root->itemListLength(), 0u);
  MenuItemObject* b = root->itemAt(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(root->itemListLength(), 2u);  // index 1 kept, 0 not made
  EXPECT_EQ(root->itemAt(1), b);
  EXPECT_EQ(root->itemAt(2), nullptr);
  EXPECT_EQ(root->itemAt(-1), nullptr);
  EXPECT_EQ(b->submenu(), sub);
  EXPECT_EQ(b->menu(), root);
  EXPECT_EQ(sub->parentItem(), b);
  EXPECT_EQ(root->parentItem(), nullptr);
  EXPECT_EQ(sub->itemListLength(), 0u);
  // Script sees the same through the class's queries.
  Atom rootAtom = root->toAtom();
  EXPECT_EQ(atomToNumber(top()->getPublicProperty(rootAtom, "numItems")), 2);
  EXPECT_EQ(top()->getPublicProperty(sub->toAtom(), "parent"), rootAtom);

  listenFromScript(leaf);  // a leaf's listener makes only its own items
  EXPECT_EQ(leaf->itemListLength(), 1u);
  EXPECT_EQ(sub->itemListLength(), 0u);
  listenFromScript(root);
  EXPECT_EQ(root->itemListLength(), 2u);
  EXPECT_EQ(sub->itemListLength(), 1u);
  EXPECT_NE(root->itemAt(0), nullptr);
}

// A submenu holding its own ancestor: the wrappers are made once per menu
// and a selection's climb ends.
TEST_F(MenuNativesTest, ATreeThatLoopsEnds) {
  buildTree();
  d_->open(root_);  // d opens the root, whose parent item is then d
  root_->setParent(d_);
  MenuObject* root = scriptMenu(root_);
  listenFromScript(root);
  EXPECT_EQ(scriptMenu(leaf_)->itemListLength(), 1u);
  int heard = 0;
  auto* l = new (gc()) RecordingListener([&](Event&) { ++heard; });
  root->dispatcher()->addEventListener(internEventType("select"), l);
  d_->binding()->select();
  EXPECT_GT(heard, 1);
  EXPECT_LE(heard, 4096);
}

// 10^5 items: a "select" listener makes every item's script object once;
// an index past the items makes nothing.
TEST_F(MenuNativesTest, AHundredThousandItems) {
  auto* core = new (gc()) LongMenu(player_, 100000);
  keep_->add(core);
  MenuObject* menu = scriptMenu(core);
  EXPECT_EQ(menu->itemAt(1000000000), nullptr);
  EXPECT_EQ(menu->itemListLength(), 0u);
  listenFromScript(menu);
  EXPECT_EQ(menu->itemListLength(), 100000u);
  MenuItemObject* last = menu->itemAt(99999);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(menu->itemAt(99999), last);
  EXPECT_EQ(atomToNumber(top()->getPublicProperty(menu->toAtom(), "numItems")), 100000);
  listenFromScript(menu);  // a second listener: nothing made again
  EXPECT_EQ(menu->itemListLength(), 100000u);
}

// "preparing" reaches the menu, then each item that listens, in order; a
// menu's stop keeps it from the items.
TEST_F(MenuNativesTest, PreparingReachesTheMenuThenItsItems) {
  buildTree();
  MenuObject* root = scriptMenu(root_);
  listen(root, "root", "preparing");
  listen(scriptItem(a_), "a", "preparing");
  listen(scriptItem(b_), "b", "preparing");
  EXPECT_FALSE(root->dispatchPreparing());
  EXPECT_EQ(joined(log_), "root>root@root a>a@a b>b@b");
  log_.clear();
  EXPECT_FALSE(root->dispatchDisplaying());  // nobody listens
  EXPECT_EQ(joined(log_), "");
  root->dispatcher()->removeAllListeners();
  listen(root, "root", "preparing", true);
  root->dispatchPreparing();
  EXPECT_EQ(joined(log_), "root>root@root");
}

// A script item has no core item until its menu or submenu is asked for;
// both answer null here, and a second question makes no second item. The
// default item answers the same whatever its separator flag.
TEST_F(MenuNativesTest, DefaultCoreItemAnswers) {
  RootedAtoms argv{kNullObjectAtom, top()->text("Open")->toAtom(), kTrueAtom};
  Atom made = core()->apiClass(top(), kNativeMenuItemClass)->construct(2, argv.data());
  auto* item = static_cast<MenuItemObject*>(atomPointer(made));
  EXPECT_FALSE(item->hasCoreItem());
  EXPECT_EQ(top()->getPublicProperty(made, "menu"), kNullObjectAtom);
  ASSERT_TRUE(item->hasCoreItem());
  PlatformMenuItem* first = item->coreItem();
  EXPECT_EQ(top()->getPublicProperty(made, "submenu"), kNullObjectAtom);
  EXPECT_EQ(item->coreItem(), first);
  EXPECT_TRUE(first->separator());  // what the constructor was given
  EXPECT_EQ(first->binding()->peer(), item);
  EXPECT_EQ(utf8Text(core()->atomToString(top()->getPublicProperty(made, "label"))), "null");  // script keeps nothing

  DefaultMenuItem* plain = createDefaultMenuItem(player_, nullptr, false);
  keep_->add(plain);
  for (PlatformMenuItem* i : {first, static_cast<PlatformMenuItem*>(plain)}) {
    i->setLabel("x", 1);
    i->setEnabled(false);
    i->setChecked(true);
    i->setMnemonicIndex(3);
    EXPECT_EQ(i->menu(), nullptr);
    EXPECT_EQ(i->submenu(), nullptr);
    EXPECT_EQ(i->itemKind(), 0);
    EXPECT_EQ(i->isEnabled(), 1);
    EXPECT_EQ(i->isVisible(), 1);
    EXPECT_EQ(i->keyEquivalent().key, 0u);
    EXPECT_EQ(i->image(), nullptr);
    EXPECT_EQ(i->mnemonicIndex(), 0);
    EXPECT_EQ(i->isChecked(), 0);
    EXPECT_EQ(i->data(), nullptr);
    EXPECT_EQ(i->isHighlighted(), 0);
    EXPECT_EQ(i->isShown(), 1);
  }
  EXPECT_FALSE(plain->separator());
  EXPECT_FALSE(plain->binding());

  // This platform's core menu: no items, no parent; its queries answer
  // null and 0 and script changes do nothing.
  Atom none[1] = {kNullObjectAtom};
  Atom menu = core()->apiClass(top(), kNativeMenuClass)->construct(0, none);
  auto* native = static_cast<MenuObject*>(atomPointer(menu));
  EXPECT_EQ(native->itemCount(), 0);
  EXPECT_EQ(native->itemAt(0), nullptr);
  EXPECT_EQ(native->parentItem(), nullptr);
  EXPECT_EQ(top()->getPublicProperty(menu, "parent"), kNullObjectAtom);
  EXPECT_EQ(native->coreMenu()->peer(), native);
  EXPECT_FALSE(item->dispatchSelect());  // an item without a menu: its own event only
}

}  // namespace
}  // namespace tq
