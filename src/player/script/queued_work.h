// Queued script work of a frame: the construction of the script objects of
// display objects the timeline placed, the frame scripts of clips and the
// frame-phase broadcasts, in the player's fixed order.
//
// The native display node here is a minimal stand-in (parent, children,
// flags, script object) until the display list exists; constructing a
// script object and finding a frame script go through `DisplayScriptHost`,
// which the display layer fills. The frame scripts of bound display
// objects run through `FrameScriptHost` (the display object natives').
#pragma once

#include <cstdint>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "gc/lists/managed_lists.h"

namespace tq {

class PlayerScriptCore;
class TimelineHandle;
class TimelineThread;
struct CharacterDef;

class ScriptDisplayNode final : public GCTraceableObject {
 public:
  enum Flag : uint32_t {
    kMarked = 0x10000,          // in the current pass
    kSubtreeBoundary = 0x20000,  // made by script: the ancestor walk stops here
    kNameNotPublished = 0x80000,
    kDefaultRootClass = 0x100000,  // the root movie's root: MovieClip unless bound
    kQueuedForConstruction = 0x40000000,
    kConstructionRun = 0x20000000,  // its constructor ran (and may have thrown)
  };
  static constexpr uint8_t kNoCharacter = 0xFF;
  explicit ScriptDisplayNode(Collector* c) : children_(c) {}
  ~ScriptDisplayNode() override;
  bool gcTrace(Collector* c, size_t) override {
    parent_.trace(c);
    children_.trace(c);
    scriptObject_.trace(c);
    boundClass_.trace(c);
    return false;
  }
  ScriptDisplayNode* parent() const { return parent_.get(); }
  uint32_t childCount() const { return children_.length(); }
  ScriptDisplayNode* child(uint32_t i) const { return children_.get(i); }
  void addChild(ScriptDisplayNode* child);
  void* scriptObject() const { return scriptObject_.get(); }
  void setScriptObject(void* o) { scriptObject_ = o; }
  // The class a symbol binding gave the node (a class object), or null.
  void* boundClass() const { return boundClass_.get(); }
  void setBoundClass(void* cls) { boundClass_ = cls; }
  // The timeline the node plays (weakly: null once it has gone); takes a
  // counted handle.
  TimelineThread* timeline() const;
  void setTimeline(TimelineHandle* handle);
  // Whether it, or a node above it, played a timeline that has gone (its
  // movie unloaded): such a node is not constructed any more.
  bool underGoneTimeline() const;
  uint32_t flags = 0;
  int32_t id = 0;  // for the host's and tests' use
  // The character kind it was placed from (6 and 97 are sprites).
  uint8_t characterKind = kNoCharacter;

 private:
  GCMember<ScriptDisplayNode> parent_;
  PointerList<ScriptDisplayNode> children_;
  GCMember<void> scriptObject_;
  GCMember<void> boundClass_;
  TimelineHandle* timeline_ = nullptr;
};

class DisplayScriptHost {
 public:
  virtual ~DisplayScriptHost() = default;
  // Constructs the node's script object (and sets it); may throw a script
  // exception. Without a host, a node with a bound class gets an instance
  // of it made with no arguments.
  virtual void constructScriptObject(ScriptDisplayNode* node) = 0;
  // Whether the node's script object has a frame script for its current
  // frame.
  virtual bool hasFrameScript(ScriptDisplayNode* node) = 0;
  // Runs it; may throw a script exception.
  virtual void runFrameScript(ScriptDisplayNode* node) = 0;
  // Makes the core display object of a display object script made, on
  // the character given, and binds the two. The display list's; nothing
  // here.
  virtual void createCoreDisplayObject(void* scriptObject, const CharacterDef* character) {}
};

// The frame scripts of clips (the display natives fill it): each frame's
// queued work runs them after "frameConstructed", before "exitFrame".
// Process-wide code without state of its own; null uninstalls.
class FrameScriptHost {
 public:
  virtual void runFrameScripts(PlayerScriptCore& core) = 0;

 protected:
  ~FrameScriptHost() = default;
};
void setFrameScriptHost(FrameScriptHost* host);
FrameScriptHost* frameScriptHost();

}  // namespace tq
