// The per-player state of the script-2 model and the one narrow interface
// through which the model reaches its player.
//
// Script2Host is everything the model asks of the player: versions and the
// case rule, the running script context, access checks, calls of function
// objects, boxing of primitives, target paths of clips, warnings, debugger
// notices and tracked deletions. Nothing else of the player (no timeline,
// display or security type) enters this layer; a clip's timeline is an
// opaque Script2Timeline pointer that only the host interprets.
//
// What the seam does not do yet (until the player implements it): access is
// always allowed unless a host refuses, no debugger is attached (a 256-level
// chain still sets the abort flag), no text field is bound to a variable,
// tracked deletion is plain deletion, and clip handles resolve through their
// weak reference only.
#pragma once

#include <cstdint>
#include <memory>

#include "gc/collector/gc_object.h"
#include "script2/objects/value.h"

namespace tq::script2 {

class Script2NameTable;
class Script2WeakListeners;
class Script2ObjectExtras;
class ConstantNames;
class PropertyTableHolder;
struct Script2Timeline;  // the player's timeline, opaque here
struct Script2Node;      // the player's display object, opaque here

// Keeps the owning runtime reachable from every object; the runtime clears
// `rt` when it goes, after which objects behave as if their player is gone.
// The access-check flag lives here so that a member access reads it one load
// away from the object.
struct RuntimeAnchor {
  Script2Runtime* rt;
  bool accessChecked;
};

// The running script-2 code: its movie version (0 when unset) and whether
// that version is below 5.
struct Script2Context {
  uint8_t version = 0;
  bool oldSyntax = false;
  // How the player called the native now running: 0 not through its call
  // path, 2 as an event callback, 1 any other call.
  uint8_t callKind = 0;
};

// The clip-tree questions a path walk asks at every step, put to an object
// the host names (Script2Host::treeLookup) so that the walk asks it
// directly instead of through the host's forward of each call. For a node
// (never null here) it answers what the host's calls of the same names
// answer.
class Script2TreeLookup {
 public:
  virtual bool childNamedAscii(Script2Node* n, const char* text, uint32_t length,
                               bool caseSensitive, Script2Node** found) = 0;
  virtual Script2Object* scriptObjectOfNode(Script2Node* n) = 0;
  // For a timeline (never null here) and for the walk's start.
  virtual Script2Node* nodeOfTimeline(Script2Timeline* t) = 0;
  virtual Script2Node* contextRoot() = 0;
  // The walk's start from no base: contextRoot, and in *object its script
  // object (scriptObjectOfNode's answer; null with a null root).
  virtual Script2Node* contextRootWithObject(Script2Object** object) = 0;

 protected:
  ~Script2TreeLookup() = default;
};

class Script2Host {
 public:
  virtual ~Script2Host() = default;

  // The version of the current movie (the root timeline being processed, or
  // level 0); member look-up is case-sensitive from 7. The runtime keeps
  // the answer: a host calls Script2Runtime::movieVersionChanged() whenever
  // it would answer differently.
  virtual int movieVersion() = 0;
  // The version that governs how names are interned (legacy below 6).
  virtual int governingVersion() { return movieVersion(); }
  // Null when no script-2 code runs.
  virtual const Script2Context* scriptContext() { return nullptr; }
  // Whether level 0 or a display parent of it comes from a version-8 movie.
  virtual bool levelZeroUsesVersion8() { return movieVersion() > 7; }

  // Asked only while the runtime's accessChecked flag is set.
  virtual bool canAccessObject(Script2Object* /*o*/) { return true; }
  // True while canAccessObject would answer true for every object and do
  // nothing else (a host with nothing to check): the busiest callers then
  // skip the call. Off unless the host turns it on.
  bool grantsEveryAccess() const { return grantsEveryAccess_; }
  // canAccessObject, answered at once while every access is granted.
  bool mayAccessObject(Script2Object* o) { return grantsEveryAccess_ || canAccessObject(o); }

  // Calls the function object with self as this and the top argc values of
  // the argument stack as arguments (the first argument on top); pops them
  // and pushes one result (nothing when the call failed). Answers whether
  // the look-up caches must be invalidated. A host must refuse a call
  // nested beyond its depth limit (pop the arguments, push nothing, set the
  // runtime's abortFlag): getters, __resolve, valueOf and toString that
  // recurse end there rather than in a native stack overflow.
  virtual bool callFunction(Script2Object* function, Script2Object* self, uint32_t argc) = 0;
  virtual void invalidateLookupCaches(bool /*displayListChanged*/) {}

  // The global constructor "Number", "String" or "Boolean" applied to v; null
  // when there is none.
  virtual Script2Value boxPrimitive(const Script2Value& v) = 0;

  // The dotted target path of a clip's script object (std::malloc'd), null
  // when none; and the script object of a timeline.
  virtual char* targetPath(Script2Object* /*clip*/) { return nullptr; }
  virtual Script2Object* scriptObjectOf(Script2Timeline* /*t*/) { return nullptr; }
  virtual int timelineLevel(Script2Timeline* /*t*/) { return 0; }
  // The movie version of the timeline's root timeline; -1 when it has none.
  virtual int rootMovieVersionOf(Script2Timeline* /*t*/) { return -1; }
  virtual void detachFromTimeline(Script2Object* /*clip*/) {}

  virtual void reportWarning(const char* /*text*/) {}

  // Debugger notices; none is attached until the player provides one. The
  // member notices are sent only while the runtime's debuggerAttached flag
  // is set.
  virtual void reportFault(int /*code*/) {}
  virtual void memberChanged(Script2Object* /*o*/, Script2String* /*name*/) {}
  virtual void memberDeleted(Script2Object* /*o*/, Script2String* /*name*/) {}
  virtual void objectGone(Script2Object* /*o*/) {}
  // A new object for the debugger session (its members are sent); asked
  // only while debuggerAttached or debuggerListing is set.
  virtual void objectCreated(Script2Object* /*o*/) {}
  // A native changed the object as a whole (its prototype, the value it
  // wraps): the debugger re-reads its accessors. Asked only while
  // debuggerAttached is set.
  virtual void objectMembersChanged(Script2Object* /*o*/) {}

  // The security contexts a new object records: the current one (its
  // creator's) and the effective one. Both are collected objects of the
  // player, opaque here; null without a current context.
  // The movie version of the current security context; -1 without one.
  virtual int currentContextMovieVersion() { return -1; }
  virtual void currentSecurityContexts(GCTraceableObject** creator, GCTraceableObject** effective) {
    *creator = nullptr;
    *effective = nullptr;
  }

  // Runs fn(arg) with the security context `o` was made in current (its
  // native half's teardown, the native accessors installed on it); without
  // such a context, or a host that keeps none, fn simply runs.
  virtual void runInContextOf(Script2Object* /*o*/, void (*fn)(void*), void* arg) { fn(arg); }

  // The getter and setter function objects of an activation's "arguments";
  // false when the player has none.
  virtual bool argumentsAccessors(Script2Value* /*getter*/, Script2Value* /*setter*/) {
    return false;
  }

  // Deletion the shared-object code must see: plain deletion unless the
  // host answers with deleteScript2MemberTracked (shared_tracking.h).
  virtual bool deleteMemberTracked(Script2Object* o, const Script2Value& name);
  // After a store into such an object landed (the stores that asked
  // deleteMemberTracked first): nothing unless the host answers with
  // markScript2MemberChanged, which flags the new member and tracks an
  // object value as held by o.
  virtual void memberStoredTracked(Script2Object* /*o*/, const Script2Value& /*name*/) {}
  // A change below a shared object's data reached the shared object
  // (kind 19): a persistent one is dirty, a remote one has changes to send.
  virtual void sharedObjectCoreChanged(Script2Object* /*sharedObject*/) {}
  // Whether a shared object (kind 19) is remote: its data keeps deleted
  // members as undefined, so that the deletion reaches the server.
  virtual bool sharedObjectIsRemote(Script2Object* /*sharedObject*/) { return false; }

  // --- The player's _global object and classes -------------------------
  // The _global object of the current security context, made on demand
  // when create is set; null without a context.
  virtual Script2Object* globalObject(bool /*create*/) { return nullptr; }
  // Gives the object "constructor" (the global class of that name) and
  // "__proto__" (its "prototype"), both not enumerated and not deletable;
  // versionFlag hides the __proto__ from movies below 6. Nothing when the
  // global is missing or not an object. The default reads globalObject.
  virtual void setObjectClass(Script2Object* o, const char* className, bool versionFlag = false);
  // Registers a class (a function, or undefined/null to clear) for a
  // library symbol; false when the host has no such symbol.
  virtual bool registerSymbolClass(const char* /*symbol*/, const Script2Value& /*cls*/) {
    return false;
  }
  // A value's object for Object(): objects as they stand, primitives boxed.
  virtual Script2Object* valueToObject(const Script2Value& v);
  // The next value of the player's random generator (31 bits).
  virtual uint32_t randomNext();
  // Whether script text passes through the system code page (escape and
  // unescape of movies above 5).
  virtual bool useCodePage() { return false; }
  // A URL-encoded variables text with a "clicktag" pair is being read (the
  // player tells its observers the whole text).
  virtual void clicktagVariables(const char* /*text*/) {}
  // Text for the connected debugger's trace (none connected by default).
  virtual void debugTrace(const char* /*text*/) {}
  // The player's timer jitter in microseconds (0 by default: none). A
  // clock read for a date is bracketed by busy waits adding up to it; the
  // configured setting is at most kMaxTimerJitterUs, and a larger answer is
  // held to that.
  virtual int32_t timerJitter() { return 0; }
  // Sets or clears a bit of a timeline's state flags (0x1000 while a sort
  // runs under it). Called only for a timeline whose clip is still alive.
  virtual void setTimelineStateFlag(Script2Timeline* /*t*/, uint32_t /*flag*/, bool /*on*/) {}
  // A shared object's data changed (its notices go to the storage layer).
  virtual void sharedObjectChanged(Script2Object* /*data*/) {}
  // The current time in milliseconds since 1970 UTC, and the device's zone
  // offset and daylight-saving offset in milliseconds at an instant (local
  // = utc + zone + daylight; zones west of Greenwich are negative).
  virtual double dateClockMs();
  virtual void localTimeOffsets(double ms, double* zoneMs, double* daylightMs);

  // --- The clip tree ----------------------------------------------------
  // Positions are display objects, opaque here. A node with a timeline has
  // a script object (scriptObjectOf creates it on first need).
  virtual Script2Node* nodeOfTimeline(Script2Timeline* /*t*/) { return nullptr; }
  virtual Script2Timeline* timelineOfNode(Script2Node* /*n*/) { return nullptr; }
  // The script object of a node's timeline: what
  // scriptObjectOf(timelineOfNode(n)) answers, in one call, which a host may
  // answer without the two dispatches. A node without a timeline has none,
  // unless the host keeps objects for such nodes (a stage's buttons).
  virtual Script2Object* scriptObjectOfNode(Script2Node* n) {
    Script2Timeline* t = n ? timelineOfNode(n) : nullptr;
    return t ? scriptObjectOf(t) : nullptr;
  }
  virtual Script2Node* parentNode(Script2Node* /*n*/) { return nullptr; }
  // The movie version of the node's movie, and its _lockroot flag.
  virtual int nodeMovieVersion(Script2Node* /*n*/) { return 0; }
  virtual bool nodeLocksRoot(Script2Node* /*n*/) { return false; }
  // The first child (in child-list order) whose instance name equals name
  // by the case rule; forPath limits the search to the character types a
  // path may name (button, clip, text field, clip made by script).
  virtual Script2Node* childNamed(Script2Node* /*n*/, Script2String* /*name*/,
                                  bool /*caseSensitive*/, bool /*forPath*/) {
    return nullptr;
  }
  // The same with forPath for a name given as text of length bytes, each
  // below 0x80 (no NUL among them), so that a path's components need no
  // interned name: true with the child (or null) in *found; false when the
  // host answers only by interned names. (Six arguments with this, all in
  // registers, so a host that forwards the call can jump to the answer.)
  virtual bool childNamedAscii(Script2Node* /*n*/, const char* /*text*/, uint32_t /*length*/,
                               bool /*caseSensitive*/, Script2Node** /*found*/) {
    return false;
  }
  // The root display object of the current security context (null when
  // none), and the lookup boundary of a lookup that starts at node n: the
  // context root's parent, or the root of n's stage.
  virtual Script2Node* contextRoot() { return nullptr; }
  virtual Script2Node* lookupBoundary(Script2Node* /*n*/) { return nullptr; }
  // The object that answers childNamedAscii, scriptObjectOfNode,
  // nodeOfTimeline and contextRoot as this host would (the one it forwards
  // them to); null when the host answers them itself. Asked once a walk,
  // and again after script.
  virtual Script2TreeLookup* treeLookup() { return nullptr; }
  // The root display object of a level; null when the level does not exist.
  virtual Script2Node* levelNode(int32_t /*level*/) { return nullptr; }
  // Rules of the current security context.
  virtual bool inApplicationSandbox() { return false; }
  virtual bool levelAccessBlocked() { return false; }

  // --- Clip properties by index (0.._ymouse 21) ------------------------
  virtual bool getClipProperty(Script2Timeline* /*t*/, int /*index*/, Script2Value* /*out*/) {
    return false;
  }
  virtual void setClipProperty(Script2Timeline* /*t*/, int /*index*/, const Script2Value& /*v*/) {}
  // The 0-based frame of a label on the timeline, -1 when none.
  virtual int32_t frameOfLabel(Script2Timeline* /*t*/, const char* /*label*/) { return -1; }

  // --- Text-field variables ---------------------------------------------
  // Whether the object has a text field bound to a variable of it, and the
  // scroll (or maximum scroll) of that field once its pending update is
  // flushed; setTextFieldScroll stores a new 0-based scroll.
  virtual bool boundTextField(Script2Object* /*o*/) { return false; }
  virtual bool textFieldScroll(Script2Object* /*o*/, bool /*maximum*/, double* /*out*/) {
    return false;
  }
  virtual void setTextFieldScroll(Script2Object* /*o*/, int32_t /*scroll*/) {}
  // Asked only while the runtime's textFieldsBound is set. A member of a
  // clip was stored (or deleted): the fields bound to its variable take
  // the change (a store marks them for the frame's update; a deletion
  // empties them). A store answers the variable's path (a name) when a
  // field is bound under it, for the member to record; otherwise
  // undefined.
  virtual Script2Value textFieldVariableChanged(Script2Object* /*clip*/, Script2String* /*name*/,
                                                bool /*deleted*/) {
    return Script2Value();
  }
  // The text a field bound to a member of a clip shows, which a read of the
  // member takes (std::malloc'd); null when no field is bound to it or its
  // variable holds a store the field has not taken yet.
  virtual char* boundTextFieldText(Script2Object* /*clip*/, Script2String* /*name*/) { return nullptr; }

  // --- Script scopes ----------------------------------------------------
  // The running code's with-scope list (at most `capacity` entries, inner
  // first); -1 when it has no scope list.
  virtual int scopeList(Script2Object** /*out*/, int /*capacity*/) { return -1; }

 protected:
  // Only a host whose canAccessObject then answers true with no effect
  // may turn it on.
  void setGrantsEveryAccess(bool on) { grantsEveryAccess_ = on; }

 private:
  bool grantsEveryAccess_ = false;
};

inline constexpr int32_t kMaxTimerJitterUs = 1000;

// The clip event handler names by index (17 is the empty name).
inline constexpr int kClipEventCount = 26;

class Script2Runtime {
 public:
  Script2Runtime(Collector* c, Script2Host* host);
  ~Script2Runtime();
  Script2Runtime(const Script2Runtime&) = delete;
  Script2Runtime& operator=(const Script2Runtime&) = delete;

  Collector* collector() const { return collector_; }
  Script2Host& host() const { return *host_; }
  Script2NameTable& names() { return *names_; }
  Script2WeakListeners& weakListeners() { return *weakListeners_; }

  int movieVersion() const { return version_ >= 0 ? version_ : askVersion(); }
  // The cached version, or -1 until the host was asked.
  int knownMovieVersion() const { return version_; }
  bool caseSensitive() const { return movieVersion() >= 7; }
  // Forgets the kept movie version; the next use asks the host.
  // Prototype members' visibility and the case rule follow the version, so
  // what was remembered about chains is outdated.
  void movieVersionChanged() {
    version_ = -1;
    advanceLookupEpoch();
  }
  bool usesVersion8Rules() const;

  Script2String* emptyString() const { return emptyString_.get(); }
  Script2String* emptyName() const;
  // Constant names, interned at construction and kept alive.
  Script2String* nameProto() const;
  Script2String* nameResolve() const;
  Script2String* nameLength() const;
  Script2String* nameToString() const;
  Script2String* nameValueOf() const;
  Script2String* nameGlobal() const;
  Script2String* nameParent() const;
  Script2String* nameRoot() const;
  Script2String* nameScroll() const;
  Script2String* nameMaxScroll() const;
  Script2String* clipEventName(int index) const;
  // 0-16 and 18 for the handler names (compared through lower twins), else -1.
  int clipEventIndex(Script2String* name) const;
  // 0-25: the place of the name among all 26 handler names (the empty one
  // and those that set no mask bit included), by text (compare); else -1.
  int specialPropertyIndex(Script2String* name) const;
  // Interns Latin-1 text byte for byte (the runtime's own constant names).
  Script2String* intern(const char* ascii);

  Script2ObjectExtras* sharedExtras() const { return sharedExtras_.get(); }
  // A plain object kept for as long as the runtime lives, made on first
  // use: natives keep there, under names of their own, what they make once
  // per runtime and share between objects (the accessor functions of a
  // class whose every object carries the same properties).
  Script2Object* nativeHolder();
  RuntimeAnchor* anchor() const { return anchor_.get(); }
  // Whether member access asks the host's canAccessObject (on at first). A
  // host whose objects all share one security domain may clear it.
  bool accessChecked() const { return anchor_->accessChecked; }
  void setAccessChecked(bool on) { anchor_->accessChecked = on; }
  ValueStack& argumentStack() { return argumentStack_; }
  ValueStack& callStack() { return callStack_; }

  // Advanced whenever an object some inherited look-up memo walked through
  // changes its names, attributes or prototype (Script2Object::cachedHolder);
  // starts at 1, so a stamp of 0 never matches.
  uint64_t lookupEpoch() const { return lookupEpoch_; }
  void advanceLookupEpoch() { ++lookupEpoch_; }

  // Bound variable paths to their cells (a counting table): a clip's member
  // bound to a text field's variable is filed under its path by every store
  // into it, and leaves when it is deleted or unbound or its clip goes (an
  // entry is dropped only while it still holds that member's cell).
  PropertyTableHolder* boundVariables() const { return boundVariables_.get(); }
  // Files a bound word's cell under its path (the current case rule).
  void fileBoundCell(uintptr_t boundWord);
  // Takes a bound word's cell out from under its path, when filed there.
  void dropBoundCell(uintptr_t boundWord);
  // The cell filed under the path (the current case rule), or null.
  BoundVariableCell* boundCell(Script2String* path) const;

  bool handlerFlag = false;     // some object has clip event handlers
  bool abortFlag = false;       // script execution must stop
  bool accessorsSuppressed = false;  // getters of older movies are not called
  bool buildingGlobal = false;  // the player builds a global object
  // The player holds text fields bound to variables: stores into and reads
  // of clip members ask the host about them (textFieldVariableChanged,
  // boundTextFieldText).
  bool textFieldsBound = false;
  bool suspendIndexCreation = false;
  // Whether a debugger wants the member notices (set by the host when one
  // attaches).
  bool debuggerAttached = false;
  // Whether a debugging player wants every new object told to it
  // (objectCreated), connected or not, so that a debugger connecting later
  // hears of objects nothing else leads to; the member notices still wait
  // for debuggerAttached.
  bool debuggerListing = false;

 private:
  int askVersion() const {
    version_ = host_->movieVersion();
    return version_;
  }

  Collector* collector_;
  Script2Host* host_;
  mutable int version_ = -1;
  uint64_t lookupEpoch_ = 1;
  GCRoot<RuntimeAnchor> anchor_;
  GCRoot<Script2String> emptyString_;
  GCRoot<Script2ObjectExtras> sharedExtras_;
  GCRoot<ConstantNames> constants_;
  GCRoot<PropertyTableHolder> boundVariables_;
  GCRoot<void> nativeHolder_;  // a Script2Object, held stuck by the root
  std::unique_ptr<Script2NameTable> names_;
  std::unique_ptr<Script2WeakListeners> weakListeners_;
  ValueStack argumentStack_;
  ValueStack callStack_;
};

// The C library's offsets asked afresh for every call (what the host's
// cached localTimeOffsets must always equal; tests compare the two).
void uncachedLocalTimeOffsets(double ms, double* zoneMs, double* daylightMs);

}  // namespace tq::script2
