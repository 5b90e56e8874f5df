// The platform side of the script menus: the core menu a script NativeMenu
// stands on (`PlatformMenu`), the core item a NativeMenuItem stands on
// (`PlatformMenuItem`), and the binding an item reaches its script item
// through (`MenuItemBinding`).
//
// This platform shows no menu. Its core menu reports no items and no parent
// item, and its only item, `DefaultMenuItem`, answers every query with a
// fixed value and ignores every setter. A host that shows menus makes its
// own core menus (`HostServices::createPlatformMenu`) and items; the script
// side walks whatever they report.
//
// All four are collected, reference-counted objects: a script object keeps
// its core object counted, the core object keeps its script object as an
// uncounted, traced peer (which makes that object sticky: only a trace
// reclaims it), so the two-way link never dangles and a cycle is collected.
// Main thread only.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "gc/collector/zct.h"

namespace tq {

class BitmapDataCore;
class Collector;
class CorePlayer;
class PlatformMenuItem;

// The script item a binding forwards a selection to.
class MenuItemPeer {
 public:
  // Answers whether a listener prevented the default.
  virtual bool dispatchSelect() = 0;

 protected:
  ~MenuItemPeer() = default;
};

// What a core item holds to reach its script item: the item (an uncounted,
// traced peer) and its selection entry. Whoever makes a core item makes
// its binding (`new (collector) MenuItemBinding`).
class MenuItemBinding final : public RcObjectBase {
 public:
  bool gcTrace(Collector* c, size_t /*cursor*/) override {
    peer_.trace(c);
    return false;
  }
  // The script item (null until one stands on the item, or once it went).
  void* peer() const { return peer_.get(); }
  // `handler` lives inside `peer` (the same object).
  void setPeer(Collector* c, void* peer, MenuItemPeer* handler) {
    peer_.set(c, this, peer);
    handler_ = peer ? handler : nullptr;
  }
  // The user chose the item: false when no script item stands on it.
  bool select() { return handler_ && handler_->dispatchSelect(); }

 private:
  GCMember<void> peer_;
  MenuItemPeer* handler_ = nullptr;
};

// A core menu: its script object (peer), the item whose submenu it is, and
// its items by index. The base is this platform's: no items, no parent.
class PlatformMenu : public RcObjectBase {
 public:
  explicit PlatformMenu(CorePlayer* owner) : owner_(owner) {}
  bool gcTrace(Collector* c, size_t /*cursor*/) override {
    peer_.trace(c);
    return false;
  }
  CorePlayer* owner() const { return owner_; }
  void* peer() const { return peer_.get(); }
  void setPeer(Collector* c, void* peer) { peer_.set(c, this, peer); }
  virtual PlatformMenuItem* parentItem() { return nullptr; }
  virtual int32_t itemCount() { return 0; }
  // Null for an index the menu has no item at.
  virtual PlatformMenuItem* itemAt(int32_t /*index*/) { return nullptr; }

 private:
  CorePlayer* owner_;
  GCMember<void> peer_;
};

// A core menu made on the owner's collector: the host's own when its
// services make one, else this platform's empty menu.
PlatformMenu* createPlatformMenu(CorePlayer* owner);

// A key equivalent as a core item reports it (no key: 0).
struct MenuKeyEquivalent {
  uint32_t key = 0;
};

// A core item: what every platform item holds (the owner, the binding to
// its script item, the separator flag it was made with) and its queries and
// setters. Only `menu`, `submenu` and `setLabel` are called by the script
// side; the others are a platform item's state the script classes do not
// reach on this platform.
class PlatformMenuItem : public RcObjectBase {
 public:
  PlatformMenuItem(CorePlayer* owner, MenuItemBinding* binding, bool separator);
  ~PlatformMenuItem() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  CorePlayer* owner() const { return owner_; }
  MenuItemBinding* binding() const { return binding_.get(); }
  bool separator() const { return separator_; }

  // The menu holding the item.
  virtual PlatformMenu* menu() = 0;
  virtual int32_t itemKind() = 0;
  virtual int32_t isEnabled() = 0;
  virtual void setEnabled(bool on) = 0;
  virtual int32_t isVisible() = 0;
  virtual void setVisible(bool on) = 0;
  virtual MenuKeyEquivalent keyEquivalent() = 0;
  // The label as UTF-8 bytes (`length` of them).
  virtual void setLabel(const char* utf8, uint32_t length) = 0;
  virtual void* image() = 0;
  virtual void setImage(void* image) = 0;
  virtual int32_t mnemonicIndex() = 0;
  virtual void setMnemonicIndex(int32_t index) = 0;
  virtual int32_t isChecked() = 0;
  virtual void setChecked(bool on) = 0;
  virtual void* data() = 0;
  virtual void setData(void* data) = 0;
  virtual int32_t isHighlighted() { return 0; }
  // The menu the item opens.
  virtual PlatformMenu* submenu() = 0;
  virtual void setSubmenu(PlatformMenu* menu) = 0;
  virtual int32_t isShown() = 0;

 private:
  CorePlayer* owner_;
  GCMemberRC<MenuItemBinding> binding_;
  GCMemberRC<RcObjectBase> further_;  // stays null here
  bool separator_;
};

// This platform's item: fixed answers, every setter ignored, no label kept.
// Its image block and bitmap are never filled here; destruction frees
// whichever is present.
class DefaultMenuItem : public PlatformMenuItem {
 public:
  using PlatformMenuItem::PlatformMenuItem;
  ~DefaultMenuItem() override;

  PlatformMenu* menu() override { return nullptr; }
  int32_t itemKind() override { return 0; }
  int32_t isEnabled() override { return 1; }
  void setEnabled(bool) override {}
  int32_t isVisible() override { return 1; }
  void setVisible(bool) override {}
  MenuKeyEquivalent keyEquivalent() override { return {}; }
  void setLabel(const char*, uint32_t) override {}
  void* image() override { return nullptr; }
  void setImage(void*) override {}
  int32_t mnemonicIndex() override { return 0; }
  void setMnemonicIndex(int32_t) override {}
  int32_t isChecked() override { return 0; }
  void setChecked(bool) override {}
  void* data() override { return nullptr; }
  void setData(void*) override {}
  PlatformMenu* submenu() override { return nullptr; }
  void setSubmenu(PlatformMenu*) override {}
  int32_t isShown() override { return 1; }

 private:
  void* block_ = nullptr;
  BitmapDataCore* bitmap_ = nullptr;
};

// A DefaultMenuItem on the owner's collector (counted, finalized, exact).
DefaultMenuItem* createDefaultMenuItem(CorePlayer* owner, MenuItemBinding* binding, bool separator);

}  // namespace tq
