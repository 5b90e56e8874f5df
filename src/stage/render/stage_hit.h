// What the stage's hit walk asks of the layers above it.
//
// InteractiveFlags: the script flags of an object (mouseEnabled,
// mouseChildren, a script-2 clip acting as a button, a hit area). The
// display object natives answer it; by default every object is enabled,
// lets its children be hit, acts as no button and has no hit area.
//
// ButtonParts: the character a timeline button's record names, from the
// button's own movie. It answers null for a missing character and for a
// record that would nest the button in itself (its own character, or a
// sprite that places it): such a record is ignored.
#pragma once

#include <cstdint>

namespace tq {

class CoreDisplayObject;
struct DisplayCharacterDef;

class InteractiveFlags {
 public:
  virtual ~InteractiveFlags() = default;
  virtual bool mouseEnabled(const CoreDisplayObject* node) { return true; }
  virtual bool mouseChildren(const CoreDisplayObject* node) { return true; }
  // A script-2 clip with button handlers (or a script sprite in button
  // mode): the clip itself is the target of what hits its subtree.
  virtual bool buttonLike(const CoreDisplayObject* node) { return false; }
  // The object whose drawn shape stands for the node's own content in the
  // pointer walk (a script sprite's hitArea), or null. The node's children
  // are still searched first.
  virtual CoreDisplayObject* hitArea(const CoreDisplayObject* node) { return nullptr; }
  // The tab order's script properties: -1 unset (the focus rules decide),
  // 0 false, 1 true.
  virtual int tabEnabled(const CoreDisplayObject* node) { return -1; }
  virtual int tabChildren(const CoreDisplayObject* node) { return -1; }
};

class ButtonParts {
 public:
  virtual const DisplayCharacterDef* buttonPart(const CoreDisplayObject* button, uint16_t id) = 0;

 protected:
  ~ButtonParts() = default;
};

}  // namespace tq
