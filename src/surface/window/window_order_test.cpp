/*
 * Checks the ordering rules against an in-memory desk that plays the platform. The rules read the
 * desk's displayed windows through a callback and send requests to its windows, which log them
 * and, when set to agree, rearrange the same front-to-back list. The tests then compare that list,
 * the log or the answers. The ordering holds a raw pointer to the desk, so the desk has to outlive
 * it and stay at one address.
 */
#include "surface/window/window_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tq {
namespace {

// Several windows on one desk: the desk keeps them front to back and logs
// every single request the ordering rules make.
struct Desk;

struct DeskWindow final : OrderedWindow {
  Desk* desk = nullptr;
  std::string name;
  DeskWindow* ownerWindow = nullptr;
  // Desk::add fills this together with ownerWindow. The two must agree, because the rules walk the
  // links both up and down.
  std::vector<OrderedWindow*> owned;
  bool displayed = true, closed = false;
  bool answer = true;  // what the platform answers

  OrderedWindow* owner() override { return ownerWindow; }
  const std::vector<OrderedWindow*>& ownedWindows() override { return owned; }
  bool isDisplayed() override { return displayed && !closed; }
  bool isClosed() override { return closed; }
  bool orderToFront() override;
  bool orderToBack() override;
  bool orderInFrontOf(OrderedWindow& other) override;
  bool orderInBackOf(OrderedWindow& other) override;
};

struct Desk {
  // Held by unique_ptr so that the raw pointers in z, owned and ownerWindow stay valid when this
  // vector grows.
  std::vector<std::unique_ptr<DeskWindow>> all;
  std::vector<DeskWindow*> z;  // front first
  std::vector<std::string> log;

  DeskWindow* add(const std::string& name, DeskWindow* owner = nullptr) {
    all.push_back(std::make_unique<DeskWindow>());
    DeskWindow* w = all.back().get();
    w->desk = this;
    w->name = name;
    w->ownerWindow = owner;
    if (owner) owner->owned.push_back(w);
    z.push_back(w);  // new windows start at the back
    return w;
  }
  // The index counts places after w has been taken out, and one past the end is cut to the end.
  void place(DeskWindow* w, size_t at) {
    z.erase(std::find(z.begin(), z.end(), w));
    z.insert(z.begin() + std::ptrdiff_t(std::min(at, z.size())), w);
  }
  // Gives z.size() for a window that is not on the desk.
  size_t indexOf(OrderedWindow* w) const { return size_t(std::find(z.begin(), z.end(), w) - z.begin()); }
  std::string order() const {
    std::string s;
    for (DeskWindow* w : z) s += (s.empty() ? "" : " ") + w->name;
    return s;
  }
  // Static, with the desk passed as context, because DisplayedList is a plain function pointer.
  // Hidden and closed windows stay in z but are left out here.
  static std::vector<OrderedWindow*> displayed(void* context) {
    std::vector<OrderedWindow*> out;
    for (DeskWindow* w : static_cast<Desk*>(context)->z)
      if (w->isDisplayed()) out.push_back(w);
    return out;
  }
  WindowOrdering ordering() { return WindowOrdering(&Desk::displayed, this); }
};

bool DeskWindow::orderToFront() {
  // Logged before the answer is looked at, so refused requests show in the log too.
  desk->log.push_back("front " + name);
  if (answer) desk->place(this, 0);
  return answer;
}
bool DeskWindow::orderToBack() {
  desk->log.push_back("back " + name);
  // With four windows this passes 4; after the removal three are left, and place cuts the index to
  // 3, the back.
  if (answer) desk->place(this, desk->z.size());
  return answer;
}
bool DeskWindow::orderInFrontOf(OrderedWindow& other) {
  auto& o = static_cast<DeskWindow&>(other);
  desk->log.push_back(name + " before " + o.name);
  if (!answer) return false;
  // Taken out before the other's index is looked up, since the removal may shift it. In a b c,
  // moving a before c leaves b c, finds c at 1 and gives b a c; the earlier index 2 would give b c
  // a.
  desk->z.erase(std::find(desk->z.begin(), desk->z.end(), this));
  desk->z.insert(desk->z.begin() + std::ptrdiff_t(desk->indexOf(&o)), this);
  return true;
}
bool DeskWindow::orderInBackOf(OrderedWindow& other) {
  auto& o = static_cast<DeskWindow&>(other);
  desk->log.push_back(name + " behind " + o.name);
  if (!answer) return false;
  desk->z.erase(std::find(desk->z.begin(), desk->z.end(), this));
  // One past the other's place: in a b c, moving a behind b leaves b c, finds b at 0, inserts at 1
  // and gives b a c.
  desk->z.insert(desk->z.begin() + std::ptrdiff_t(desk->indexOf(&o) + 1), this);
  return true;
}

TEST(WindowOrdering, ALoneWindowAsksThePlatformAndAnswersItsAnswer) {
  Desk desk;
  DeskWindow* a = desk.add("a");
  DeskWindow* b = desk.add("b");
  WindowOrdering order = desk.ordering();
  EXPECT_TRUE(order.orderToFront(*b));
  EXPECT_EQ(desk.order(), "b a");
  b->answer = false;
  EXPECT_FALSE(order.orderToBack(*b));
  // The refused request was still made, so it is in the log although the desk did not change.
  EXPECT_EQ(desk.log, (std::vector<std::string>{"front b", "back b"}));
  (void)a;
}

TEST(WindowOrdering, AnOwnerComesToTheFrontWithItsWindowsInFrontOfIt) {
  Desk desk;
  DeskWindow* other = desk.add("other");
  DeskWindow* owner = desk.add("owner");
  DeskWindow* one = desk.add("one", owner);
  DeskWindow* two = desk.add("two", owner);
  desk.place(two, 1);  // other two owner one
  WindowOrdering order = desk.ordering();
  // The tree is listed owner, one, two, from the back to the front. The window other holds place 0
  // and is not of the tree, so no window counts as already in place and all three are asked.
  EXPECT_TRUE(order.orderToFront(*owner));
  // The owned windows keep their order among themselves, ahead of it.
  EXPECT_EQ(desk.order(), "two one owner other");
  // Ordering an owned window to the front brings its owner along.
  EXPECT_TRUE(order.orderToFront(*other));
  EXPECT_EQ(desk.order(), "other two one owner");
  // The chain of one is {one, owner}, so one is held until after two and ends in front of it.
  EXPECT_TRUE(order.orderToFront(*one));
  EXPECT_EQ(desk.order(), "one two owner other");
  EXPECT_TRUE(order.orderToBack(*owner));
  // Four windows are on the desk, so 3 is the very back. The owner is sent there last, after its
  // two windows.
  EXPECT_EQ(desk.indexOf(owner), 3u);
  EXPECT_LT(desk.indexOf(one), desk.indexOf(owner));
  EXPECT_LT(desk.indexOf(two), desk.indexOf(owner));
}

TEST(WindowOrdering, RelativeOrderRefusesItselfItsOwnAndWhatIsNotDisplayed) {
  Desk desk;
  DeskWindow* owner = desk.add("owner");
  DeskWindow* child = desk.add("child", owner);
  DeskWindow* grandchild = desk.add("grandchild", child);
  DeskWindow* other = desk.add("other");
  WindowOrdering order = desk.ordering();
  struct Case {
    DeskWindow *w, *target;
    bool inFront;
  } refused[] = {
      {owner, owner, true},      {owner, child, true},  {owner, grandchild, true},
      {child, owner, false},     {grandchild, owner, false}, {other, other, false},
  };
  // All windows are displayed during this loop, so it is the relation between the two that causes
  // the refusal.
  for (const Case& c : refused)
    EXPECT_FALSE(c.inFront ? order.orderInFrontOf(*c.w, *c.target) : order.orderInBackOf(*c.w, *c.target))
        << c.w->name << " / " << c.target->name;
  other->displayed = false;
  EXPECT_FALSE(order.orderInFrontOf(*owner, *other));
  // Refusals are decided before the platform is asked, so not one request was logged.
  EXPECT_TRUE(desk.log.empty());
}

TEST(WindowOrdering, AWindowMovesInFrontOfAnotherWithEverythingItOwns) {
  Desk desk;
  DeskWindow* other = desk.add("other");
  DeskWindow* otherChild = desk.add("otherChild", other);
  DeskWindow* owner = desk.add("owner");
  desk.add("child", owner);
  desk.place(otherChild, 0);  // otherChild other owner child
  WindowOrdering order = desk.ordering();
  // The target is otherChild. First child and then owner is put before it, which keeps child ahead
  // of its owner.
  EXPECT_TRUE(order.orderInFrontOf(*owner, *other));
  // In front of the other tree's front-most window, its own window first.
  EXPECT_EQ(desk.order(), "child owner otherChild other");
  // Here owner goes behind other first, then child goes behind other and so lands ahead of owner.
  EXPECT_TRUE(order.orderInBackOf(*owner, *other));
  EXPECT_EQ(desk.order(), "otherChild other child owner");
  // A refusing platform stops the walk and answers false.
  owner->answer = false;
  // The window child is asked first and agrees, then owner refuses: the answer is false although
  // one window has moved.
  EXPECT_FALSE(order.orderInFrontOf(*owner, *other));
}

TEST(WindowOrdering, ChainsAndCommonOwners) {
  Desk desk;
  DeskWindow* root = desk.add("root");
  DeskWindow* a = desk.add("a", root);
  DeskWindow* b = desk.add("b", root);
  DeskWindow* aa = desk.add("aa", a);
  WindowOrdering order = desk.ordering();
  EXPECT_EQ(order.findCommonOwner(aa, b), root);
  // The first argument counts as part of its own chain, and so does the second: a is its own match
  // here.
  EXPECT_EQ(order.findCommonOwner(aa, a), a);
  EXPECT_EQ(order.findCommonOwner(a, a), root);
  EXPECT_EQ(order.findCommonOwner(root, desk.add("alone")), nullptr);
  EXPECT_TRUE(order.ownerChainIsDisplayed(*aa));
  // Hides the direct owner of aa, so the climb fails at its first step.
  a->displayed = false;
  EXPECT_FALSE(order.ownerChainIsDisplayed(*aa));
}

// An owner chain 10,000 windows long: the leaf comes to the front with
// every owner behind it, in chain order, without deep recursion.
TEST(WindowOrdering, ALongOwnerChainIsOrderedWithoutRecursion) {
  Desk desk;
  DeskWindow* at = desk.add("w0");
  for (int i = 1; i < 10000; ++i) at = desk.add("w" + std::to_string(i), at);
  DeskWindow* unrelated = desk.add("x");
  // Puts a window from outside the tree at place 0, so the whole chain has to be moved past it.
  desk.place(unrelated, 0);
  WindowOrdering order = desk.ordering();
  EXPECT_TRUE(order.orderToFront(*at));
  EXPECT_EQ(desk.z.front(), at);
  // The chain fills places 0 to 9999, with its root w0 at the last of them and x at 10000.
  EXPECT_EQ(desk.z[9999]->name, "w0");
  EXPECT_EQ(desk.z.back(), unrelated);
}

}  // namespace
}  // namespace tq
