// The player's stages and the iterations over them. Operations applied to
// every stage may open or close windows: a registered iterator's walk ends
// at the next add or remove; an unregistered one goes on. A removed stage's
// node is kept (marked gone) until the list itself goes, so even an
// unregistered walk never reads a freed node; it skips the gone ones.
#pragma once

#include <memory>
#include <vector>

namespace tq {

class StageRoot;

class StageList {
 public:
  class Iterator {
   public:
    Iterator(StageList& list, bool registered);
    ~Iterator();
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;
    // The next live stage, or null when done (or ended by a change).
    StageRoot* next();

   private:
    friend class StageList;
    StageList& list_;
    void* current_;
    bool registered_;
  };

  StageList() = default;
  ~StageList();
  StageList(const StageList&) = delete;
  StageList& operator=(const StageList&) = delete;

  // The new stage becomes the head.
  void add(StageRoot* stage);
  // The first live node holding the stage goes.
  void remove(StageRoot* stage);
  size_t size() const;

 private:
  struct Node {
    StageRoot* stage;
    Node* next;
    bool gone;
  };
  void endIterations();
  Node* head_ = nullptr;
  std::vector<Iterator*> iterators_;
};

}  // namespace tq
