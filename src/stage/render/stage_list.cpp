/*
 * Keeps stages in a singly linked list, newest first. Removal only marks a node, and a change
 * first stops registered iterators by clearing their cursors.
 */
#include "stage/render/stage_list.h"

#include <algorithm>

namespace tq {

StageList::~StageList() {
  for (Node* n = head_; n;) {
    Node* next = n->next;
    delete n;
    n = next;
  }
}

void StageList::endIterations() {
  for (Iterator* it : iterators_) it->current_ = nullptr;
}

void StageList::add(StageRoot* stage) {
  endIterations();
  head_ = new Node{stage, head_, false};
}

void StageList::remove(StageRoot* stage) {
  if (!head_) return;
  // Runs before the search, so even a stage that isn't found ends the registered walks.
  endIterations();
  for (Node* n = head_; n; n = n->next)
    if (!n->gone && n->stage == stage) {
      n->gone = true;
      n->stage = nullptr;
      return;
    }
}

size_t StageList::size() const {
  size_t k = 0;
  for (Node* n = head_; n; n = n->next) k += !n->gone;
  return k;
}

StageList::Iterator::Iterator(StageList& list, bool registered)
    : list_(list), current_(list.head_), registered_(registered) {
  if (registered) list.iterators_.push_back(this);
}

StageList::Iterator::~Iterator() {
  if (!registered_) return;
  auto& v = list_.iterators_;
  // Iterators may die in any order; an entry left behind would dangle in endIterations().
  auto it = std::find(v.begin(), v.end(), this);
  if (it != v.end()) v.erase(it);
}

StageRoot* StageList::Iterator::next() {
  auto* n = static_cast<Node*>(current_);
  while (n && n->gone) n = n->next;
  if (!n) {
    current_ = nullptr;
    return nullptr;
  }
  // Stepping ahead now means a stage added later, at the head, is not met by this walk.
  current_ = n->next;
  return n->stage;
}

}  // namespace tq
