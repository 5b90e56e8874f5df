// The two small lists that tie a media source (a camera) to what consumes
// it. Each entry records, beside the consumer, the address of the
// consumer's own pointer back to the source, so the source cuts the link
// from its side: removing a consumer, or clearing the list when the source
// goes, writes null there. A consumer never holds a dangling source.
//
// Iteration is list order, the newest consumer first; a removal during a
// walk starts the walk again from the front.
//
// DisplayAttachmentList: displays, each seen through its liveness
// (`Display::exists()`, the display object behind it may go first): such
// an entry yields null from `displayOf` and stays until removed or cleared.
// SubscriberList: plain subscribers (the publishing streams).
//
// Player thread only.
#pragma once

#include <cstddef>

namespace tq::media {

template <class Display, class Source>
class DisplayAttachmentList {
 public:
  struct Node {
    Node* next = nullptr;
    Display* display = nullptr;
    Source** slot = nullptr;
  };

  DisplayAttachmentList() = default;
  ~DisplayAttachmentList() { clear(); }
  DisplayAttachmentList(const DisplayAttachmentList&) = delete;
  DisplayAttachmentList& operator=(const DisplayAttachmentList&) = delete;

  // Nothing when the display is there already (the second slot is
  // ignored); else it comes first.
  void add(Display* display, Source** slot) {
    if (!display || find(display)) return;
    head_.next = new Node{head_.next, display, slot};
  }
  // Unlinks the display's entry, writing null into its slot; false (and no
  // slot touched) when it was never added.
  bool remove(const Display* display) {
    for (Node* prev = &head_; prev->next; prev = prev->next) {
      Node* n = prev->next;
      if (n->display != display) continue;
      prev->next = n->next;
      drop(n);
      return true;
    }
    return false;
  }
  void clear() {
    while (Node* n = head_.next) {
      head_.next = n->next;
      drop(n);
    }
  }
  // The display of an entry while it exists, else null.
  static Display* displayOf(const Node* n) { return n && n->display && n->display->exists() ? n->display : nullptr; }

  const Node* first() const { return head_.next; }
  bool empty() const { return head_.next == nullptr; }
  size_t size() const {
    size_t count = 0;
    for (const Node* n = head_.next; n; n = n->next) ++count;
    return count;
  }
  const Node* find(const Display* display) const {
    for (const Node* n = head_.next; n; n = n->next)
      if (n->display == display) return n;
    return nullptr;
  }

 private:
  static void drop(Node* n) {
    if (n->slot) *n->slot = nullptr;
    delete n;
  }
  Node head_;  // the sentinel
};

template <class Subscriber, class Source>
class SubscriberList {
 public:
  struct Node {
    Node* next = nullptr;
    Subscriber* subscriber = nullptr;
    Source** slot = nullptr;
  };

  SubscriberList() = default;
  ~SubscriberList() { clear(); }
  SubscriberList(const SubscriberList&) = delete;
  SubscriberList& operator=(const SubscriberList&) = delete;

  // Nothing when present; else it comes first.
  void add(Subscriber* subscriber, Source** slot) {
    if (!subscriber || contains(subscriber)) return;
    head_ = new Node{head_, subscriber, slot};
  }
  bool remove(const Subscriber* subscriber) {
    for (Node** at = &head_; *at; at = &(*at)->next) {
      Node* n = *at;
      if (n->subscriber != subscriber) continue;
      *at = n->next;
      drop(n);
      return true;
    }
    return false;
  }
  void clear() {
    while (Node* n = head_) {
      head_ = n->next;
      drop(n);
    }
  }
  bool contains(const Subscriber* subscriber) const {
    for (const Node* n = head_; n; n = n->next)
      if (n->subscriber == subscriber) return true;
    return false;
  }
  const Node* first() const { return head_; }
  bool empty() const { return head_ == nullptr; }

 private:
  static void drop(Node* n) {
    if (n->slot) *n->slot = nullptr;
    delete n;
  }
  Node* head_ = nullptr;
};

}  // namespace tq::media
