/*
 * Turns one reordering of a window into a series of single platform requests that carries its
 * owner tree along and keeps owned windows ahead of their owners. The public calls climb the owner
 * links to choose a root, flatten the tree below it with an explicit stack, then ask its windows
 * one by one. Siblings are sorted by a snapshot of the displayed list, taken before the first
 * request. The walks are capped at kChainLimit or remember what they have seen, so a cycle of
 * links ends.
 */
#include "surface/window/window_order.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <cstdint>

namespace tq {

struct WindowOrdering::DepthInfo {
  // A smaller index is nearer the front. Filled with emplace, so a window listed twice keeps its
  // front-most place.
  std::unordered_map<OrderedWindow*, size_t> index;
  // A window missing from the displayed list ranks behind the listed ones.
  size_t of(OrderedWindow* w) const {
    auto it = index.find(w);
    return it == index.end() ? SIZE_MAX : it->second;
  }
};

namespace {

using Chain = std::unordered_set<OrderedWindow*>;

// The owner chain of w: w and each owner while the current one is open and
// owned; the last reached is the top.
Chain ownerChain(OrderedWindow& w, OrderedWindow** top, size_t limit) {
  Chain chain;
  OrderedWindow* at = &w;
  chain.insert(at);
  // A closed window ends the climb and becomes the top, which is how the callers notice a closed
  // owner and give up.
  while (!at->isClosed() && at->owner() && chain.size() < limit) {
    at = at->owner();
    if (!chain.insert(at).second) break;
  }
  *top = at;
  return chain;
}

}  // namespace

std::vector<OrderedWindow*> WindowOrdering::displayedFrontToBack() {
  // Without a callback the list is empty: siblings then keep the order of ownedWindows(), and
  // implOrderToFront makes no request.
  return displayed_ ? displayed_(context_) : std::vector<OrderedWindow*>{};
}

std::vector<OrderedWindow*> WindowOrdering::ownedFrontToBack(OrderedWindow& w, const DepthInfo& info) {
  std::vector<OrderedWindow*> list;
  for (OrderedWindow* o : w.ownedWindows())
    if (o && o->isDisplayed()) list.push_back(o);
  // Stable, because unlisted windows share one depth and must keep their order among themselves.
  std::stable_sort(list.begin(), list.end(),
                   [&](OrderedWindow* a, OrderedWindow* b) { return info.of(a) < info.of(b); });
  return list;
}

// The window itself is not tested, so one without an owner gives true.
bool WindowOrdering::ownerChainIsDisplayed(OrderedWindow& w) {
  size_t steps = 0;
  for (OrderedWindow* o = w.owner(); o && steps < kChainLimit; o = o->owner(), ++steps)
    if (!o->isDisplayed()) return false;
  return true;
}

OrderedWindow* WindowOrdering::findCommonOwner(OrderedWindow* a, OrderedWindow* b) {
  if (a && a == b) return a->owner();
  // With aa owned by a, and a and b owned by root, b's chain is {b, root}; the climb from aa
  // passes a and stops at root.
  Chain onB;
  for (OrderedWindow* o = b; o && onB.size() < kChainLimit; o = o->owner())
    if (!onB.insert(o).second) break;
  size_t steps = 0;
  for (OrderedWindow* o = a; o && steps < kChainLimit; o = o->owner(), ++steps)
    if (onB.count(o)) return o;
  return nullptr;
}

// A null owner makes this climb to the root of the tree, so windows with no common owner are moved
// as whole trees.
OrderedWindow* WindowOrdering::belowOwner(OrderedWindow* w, OrderedWindow* owner) {
  size_t steps = 0;
  while (w && w->owner() != owner && steps++ < kChainLimit) w = w->owner();
  // The loop can also end at the limit, so the owner is checked again before w counts as found.
  return w && w->owner() == owner ? w : nullptr;
}

// Each window before the windows it owns, back-most owned first; the
// result reversed: front to back.
std::vector<OrderedWindow*> WindowOrdering::subtreeFrontToBack(OrderedWindow* w, OrderedWindow* owner) {
  // When w is the common owner it is already the root wanted; belowOwner would climb past it.
  if (w != owner) w = belowOwner(w, owner);
  if (!w) return {};
  DepthInfo info;
  const std::vector<OrderedWindow*> d = displayedFrontToBack();
  for (size_t i = 0; i < d.size(); ++i) info.index.emplace(d[i], i);
  std::vector<OrderedWindow*> list;
  std::vector<OrderedWindow*> stack{w};
  while (!stack.empty() && list.size() < kChainLimit) {
    OrderedWindow* at = stack.back();
    stack.pop_back();
    list.push_back(at);
    // Recursing from the last owned to the first: the first is visited last.
    const std::vector<OrderedWindow*> owned = ownedFrontToBack(*at, info);
    // Pushed front to back, the back-most is popped first. An owner with one ahead of two is
    // walked as owner, two, one, which the reversal turns into one, two, owner.
    for (OrderedWindow* o : owned) stack.push_back(o);
  }
  std::reverse(list.begin(), list.end());
  return list;
}

void WindowOrdering::implOrderToFront(OrderedWindow& w) {
  if (!w.isDisplayed()) return;
  OrderedWindow* top = nullptr;
  const Chain chain = ownerChain(w, &top, kChainLimit);
  if (top->isClosed()) return;
  DepthInfo info;
  std::vector<OrderedWindow*> d = displayedFrontToBack();
  for (size_t i = 0; i < d.size(); ++i) info.index.emplace(d[i], i);
  // The tree from the top, the chain's own windows last among their
  // siblings, so the ordered window ends in front.
  std::vector<OrderedWindow*> list;
  struct Step {
    OrderedWindow* window;
  };
  std::vector<Step> stack{{top}};
  while (!stack.empty() && list.size() < kChainLimit) {
    OrderedWindow* at = stack.back().window;
    stack.pop_back();
    list.push_back(at);
    const std::vector<OrderedWindow*> owned = ownedFrontToBack(*at, info);
    OrderedWindow* aside = nullptr;
    std::vector<OrderedWindow*> visit;
    for (size_t i = owned.size(); i-- > 0;) {
      if (chain.count(owned[i]))
        aside = owned[i];
      else
        visit.push_back(owned[i]);
    }
    if (aside) visit.push_back(aside);
    // The stack hands back what was pushed last, so pushing in reverse makes visit[0] the next
    // window listed.
    for (size_t i = visit.size(); i-- > 0;) stack.push_back({visit[i]});
  }
  // n is the depth the next listed window should end at. Three displayed windows start it at 2,
  // the place of the tree's back-most one, and it falls to 0 for the front-most. The top may be
  // hidden, so it is counted only if displayed.
  int64_t n = -1;
  for (OrderedWindow* x : list)
    if (x->isDisplayed()) ++n;
  skipEnsureZOrder_ = true;
  // Keeps d[n] in range. An empty displayed list gives -1, and then neither loop below runs.
  if (n >= int64_t(d.size())) n = int64_t(d.size()) - 1;
  // Windows already in place at the back of the tree's span are left
  // alone, but only while the span is the tree's own: were an unrelated
  // window in front among those places, skipping would leave the tree
  // behind it.
  const std::unordered_set<OrderedWindow*> inTree(list.begin(), list.end());
  bool matching = true;
  for (int64_t i = 0; i <= n && matching; ++i) matching = inTree.count(d[size_t(i)]) != 0;
  for (size_t i = 0; i < list.size() && n >= 0; ++i) {
    OrderedWindow* x = list[i];
    if (!x->isDisplayed()) continue;
    // Take d as two, one, owner, other and bring one to the front: the list is owner, two, one.
    // The owner is already at place 2 and is skipped; two is not at place 1, so two and then one
    // are asked.
    if (matching && x == d[size_t(n)]) {
      --n;
      continue;
    }
    // The first request shifts places, so d no longer describes the screen and is not read again.
    // Later windows must be asked too, or they would stay behind this one.
    matching = false;
    x->orderToFront();
    --n;
  }
  skipEnsureZOrder_ = false;
}

void WindowOrdering::implOrderToBack(OrderedWindow& w) {
  if (!w.isDisplayed()) return;
  OrderedWindow* top = nullptr;
  const Chain chain = ownerChain(w, &top, kChainLimit);
  if (top->isClosed()) return;
  DepthInfo info;
  const std::vector<OrderedWindow*> d = displayedFrontToBack();
  for (size_t i = 0; i < d.size(); ++i) info.index.emplace(d[i], i);
  // The chain's own window first among its siblings, then the others from
  // the last to the first.
  std::vector<OrderedWindow*> list;
  std::vector<OrderedWindow*> stack{top};
  while (!stack.empty() && list.size() < kChainLimit) {
    OrderedWindow* at = stack.back();
    stack.pop_back();
    list.push_back(at);
    const std::vector<OrderedWindow*> owned = ownedFrontToBack(*at, info);
    OrderedWindow* first = nullptr;
    for (size_t i = owned.size(); i-- > 0;)
      if (chain.count(owned[i])) {
        first = owned[i];
        break;
      }
    std::vector<OrderedWindow*> visit;
    // With one ahead of two, both owned by owner, sending one to the back lists owner, one, two.
    // Reversed, two, one and owner go back in turn, which leaves one behind two but still ahead of
    // its owner.
    if (first) visit.push_back(first);
    for (size_t i = owned.size(); i-- > 0;)
      if (owned[i] != first) visit.push_back(owned[i]);
    for (size_t i = visit.size(); i-- > 0;) stack.push_back(visit[i]);
  }
  std::reverse(list.begin(), list.end());
  skipEnsureZOrder_ = true;
  for (OrderedWindow* x : list)
    if (x->isDisplayed()) x->orderToBack();
  skipEnsureZOrder_ = false;
}

bool WindowOrdering::orderToFront(OrderedWindow& w) {
  if (!w.owner() && w.ownedWindows().empty()) return w.orderToFront();
  // True here does not mean that something moved: a hidden w makes no request, and the answers of
  // the single requests are dropped.
  implOrderToFront(w);
  return true;
}

bool WindowOrdering::orderToBack(OrderedWindow& w) {
  if (!w.owner() && w.ownedWindows().empty()) return w.orderToBack();
  implOrderToBack(w);
  return true;
}

bool WindowOrdering::orderInFrontOf(OrderedWindow& w, OrderedWindow& other) {
  if (!w.isDisplayed() || !other.isDisplayed()) return false;
  // Not in front of itself or of anything it owns, at any depth.
  std::vector<OrderedWindow*> queue{&w};
  // A window reached twice is not queued again, so this walk ends without a step limit.
  std::unordered_set<OrderedWindow*> seen{&w};
  for (size_t i = 0; i < queue.size(); ++i) {
    if (queue[i] == &other) return false;
    for (OrderedWindow* o : queue[i]->ownedWindows())
      if (o && seen.insert(o).second) queue.push_back(o);
  }
  OrderedWindow* c = findCommonOwner(&w, &other);
  const std::vector<OrderedWindow*> targets = subtreeFrontToBack(&other, c);
  if (targets.empty()) return false;
  // Aiming at the front-most window of the other branch, not at other itself, keeps the moved
  // windows from landing between other and what it owns.
  OrderedWindow* t = targets.front();
  skipEnsureZOrder_ = true;
  bool ok = true;
  // Front to back, each just in front of t: child, then owner, gives child, owner, t. A refusal
  // ends the walk but does not undo earlier moves.
  for (OrderedWindow* x : subtreeFrontToBack(&w, c))
    if (!x->orderInFrontOf(*t)) {
      ok = false;
      break;
    }
  skipEnsureZOrder_ = false;
  return ok;
}

bool WindowOrdering::orderInBackOf(OrderedWindow& w, OrderedWindow& other) {
  if (!w.isDisplayed() || !other.isDisplayed()) return false;
  if (&w == &other) return false;
  size_t steps = 0;
  for (OrderedWindow* o = w.owner(); o && steps < kChainLimit; o = o->owner(), ++steps)
    if (o == &other) return false;
  OrderedWindow* c = findCommonOwner(&w, &other);
  // The root of other's branch lies behind what it owns, so a place behind it is behind the whole
  // branch.
  OrderedWindow* b = belowOwner(&other, c);
  if (!b) return false;
  std::vector<OrderedWindow*> list = subtreeFrontToBack(&w, c);
  // Back to front, since each window lands directly behind b and pushes the previous one back:
  // owner, then child, gives b, child, owner.
  std::reverse(list.begin(), list.end());
  skipEnsureZOrder_ = true;
  bool ok = true;
  for (OrderedWindow* x : list)
    if (!x->orderInBackOf(*b)) {
      ok = false;
      break;
    }
  skipEnsureZOrder_ = false;
  return ok;
}

}  // namespace tq
