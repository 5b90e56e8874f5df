// The depth order of owned windows: a window stays in front of its owner
// when windows are reordered, and a window and all it owns move as one.
// These are the rules of NativeWindow's ordering members over any
// platform: the platform answers each single ordering request and lists
// the displayed windows front to back; the rules decide which requests
// to make. On this platform there is one window (ordering answers true and
// changes nothing), so the rules meet several windows only in tests.
#pragma once

#include <cstddef>
#include <vector>

namespace tq {

class OrderedWindow {
 public:
  virtual ~OrderedWindow() = default;
  virtual OrderedWindow* owner() = 0;
  virtual const std::vector<OrderedWindow*>& ownedWindows() = 0;
  // Not closed, visible and not minimised.
  virtual bool isDisplayed() = 0;
  virtual bool isClosed() = 0;
  // The platform's single requests.
  virtual bool orderToFront() = 0;
  virtual bool orderToBack() = 0;
  virtual bool orderInFrontOf(OrderedWindow& other) = 0;
  virtual bool orderInBackOf(OrderedWindow& other) = 0;
};

class WindowOrdering {
 public:
  // `displayed` answers the platform's displayed windows, front first.
  using DisplayedList = std::vector<OrderedWindow*> (*)(void* context);
  WindowOrdering(DisplayedList displayed, void* context) : displayed_(displayed), context_(context) {}

  // A window with no owner and nothing owned asks the platform and answers
  // its answer; otherwise the whole owner tree moves and the answer is true.
  bool orderToFront(OrderedWindow& w);
  bool orderToBack(OrderedWindow& w);
  // False unless both are displayed; false for the window itself or one
  // it owns (in front) or one of its owners (behind).
  bool orderInFrontOf(OrderedWindow& w, OrderedWindow& other);
  bool orderInBackOf(OrderedWindow& w, OrderedWindow& other);

  // False at the first owner that is not displayed.
  bool ownerChainIsDisplayed(OrderedWindow& w);
  // The first window on a's owner chain (a included) that is on b's; for
  // a == b, a's owner.
  OrderedWindow* findCommonOwner(OrderedWindow* a, OrderedWindow* b);

 private:
  struct DepthInfo;
  std::vector<OrderedWindow*> displayedFrontToBack();
  std::vector<OrderedWindow*> ownedFrontToBack(OrderedWindow& w, const DepthInfo& info);
  // Walks up from w to the window whose owner is `owner` (null when the
  // chain ends first).
  OrderedWindow* belowOwner(OrderedWindow* w, OrderedWindow* owner);
  std::vector<OrderedWindow*> subtreeFrontToBack(OrderedWindow* w, OrderedWindow* owner);
  void implOrderToFront(OrderedWindow& w);
  void implOrderToBack(OrderedWindow& w);
  // The owner chains are bounded by the number of windows reached, so a
  // malformed chain (a cycle) ends instead of looping.
  static constexpr size_t kChainLimit = 1 << 20;

  DisplayedList displayed_;
  void* context_;
  bool skipEnsureZOrder_ = false;
};

}  // namespace tq
