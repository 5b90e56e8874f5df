// PlayerDebugger: the virtual machine's debugger of a player with a debug
// session. Every source file of a block it registers gets a session script
// id and is announced (type 14); breakpoints the debugger sets on those
// scripts go to the file's lines; a stop sends the halt location (16), the
// call stack (27) and "halted" (17), then serves the session's queue until
// a continue or a step ends the halt. While the session is not connected a
// stop does nothing and execution runs on.
#pragma once

#include <cstdint>
#include <vector>

#include "diagnostics/debugger/debug_session.h"
#include "gc/lists/managed_lists.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/debug/script_debugger.h"

namespace tq {

class CallStackEntry;
class Multiname;
class Namespace;
class String;
class Toplevel;

class PlayerDebugger final : public ScriptDebugger, public DebugVmTarget {
 public:
  PlayerDebugger(ScriptCore* core, DebugSession* session);
  ~PlayerDebugger() override;

  void registerBlock(ConstantPool* pool, size_t blockSize) override;
  // A stop: the call stack (16, 27) and "halted" (17) go out, then the
  // session's commands are served until one ends the halt or the debugger
  // goes; the player's halt request is cleared afterwards.
  void enterDebugger() override;
  // A method entry stops when the player's halt request is set (a debugger
  // connected, or scripts it had not seen arrived) or when the debugger
  // asked for a suspend (16).
  void methodEntered(MethodEnv* env) override;
  // A thrown exception goes to the debugger as a fault (36) with its text,
  // stack and value; with break_on_fault on the script halts at the throw.
  bool filterException(Exception* e, bool willBeCaught) override;
  bool active() const override;

  bool setLineBreakpoint(uint32_t script, uint32_t line) override;
  bool clearLineBreakpoint(uint32_t script, uint32_t line) override;
  void resumeWith(uint32_t command) override;
  // u32 -1 for a depth past the stack; else the depth, 0, then records:
  // "frame", "this" (unless undefined), the locals by debug name (or "<i>
  // (unnamed local variable)"), "$arguments" with their count and each
  // argument by name ("undefined" without one), "$scopechain" 0, then each
  // object of the scope chain by a running index (pushed scopes from the top
  // down, then the captured ones, innermost first). Values:
  // 0 number (its text), 1 boolean, 2 string, 3 object (id, 0, is
  // function, 0, "<class>@<hex id>"), 5 null, 6 undefined, 18 namespace.
  void writeFrameVariables(DebugMessageWriter& out, uint32_t depth) override;
  // Id 0: "this" is frame 0's receiver, any other name a member of it.
  // Any other id must be a value written to the debugger during this halt
  // (a word the debugger made up names nothing): an empty name gives the
  // value itself; with flags bit 0 the member is read (its getter runs; a
  // throw gives the error's text and flag 0x40000). One record (parent the
  // id); with bit 1 the value's own dynamic properties follow (0x20000).
  void writeValue(DebugMessageWriter& out, uint64_t id, const std::string& name, uint32_t flags) override;
  // Id 0: the first local, then argument, of frame 0 with that debug name
  // (the string "undefined" assigns nothing); else a member of a value
  // written during this halt (a throw is dropped). Then reported (28, or
  // 10 for a value sent as text) unless squelched.
  void assignValue(uint64_t id, const std::string& name, const std::string& type,
                   const std::string& value) override;
  // is, instanceof, in, as (0 to 3; any other gives undefined) through the
  // toplevel of an object operand, else of frame 0's receiver; a throw
  // gives its text and flag 0x40000. One record: parent 0, empty name.
  void writeOperator(DebugMessageWriter& out, uint32_t op, const std::string& leftType, const std::string& left,
                     const std::string& rightType, const std::string& right) override;
  // 49/50: a write watch (kind 2) on a variable or constant slot of an
  // object written during this halt, kept (the object with it) until
  // removed (kind 0); any other kind, an accessor or an unknown name is
  // refused. The watch halts the script (reason 2) at the first line
  // after the slot's value changed.
  void clearAllLineBreakpoints() override;
  bool setWatch(uint64_t id, const std::string& name, uint16_t kind, uint16_t tag, uint16_t* oldKind,
                uint16_t* oldTag) override;
  bool hitWatchpoint() override;
  // 48: calls (or, with construct, constructs) the named function: a
  // member of an object written during this halt, else a local or
  // argument of the frame at the request's depth, or a member of its
  // `this` (no scope or global search). The arguments are typed texts. It runs
  // under the player's script timeout; one record (parent the target, the
  // function's name), a throw as its text with flag 0x40000.
  void writeCall(DebugMessageWriter& out, const DebugCallRequest& request) override;
  // A debugger's typed text as a value: "object" is the decimal word of a
  // value written during this halt (else undefined), "string", "number"
  // ("Infinity", "-Infinity", "NaN", or NaN for no number), "boolean",
  // "null"; any other type is undefined. Types compare without case.
  Atom valueFromText(const std::string& text, const std::string& type);
  // Whether the word is an object or namespace written during this halt.
  bool exposed(uint64_t word) const;
  // What a getter (1500 ms) or setter (5000 ms) run for the debugger may
  // take before the script timeout ends it (a negative setting is 0).
  int32_t evaluationTimeout(bool setter) const override { return setter ? setterTimeoutMs_ : getterTimeoutMs_; }
  void setEvaluationTimeout(bool setter, int32_t ms) override {
    (setter ? setterTimeoutMs_ : getterTimeoutMs_) = ms < 0 ? 0 : ms;
  }

  // Off, the debugger's stops, method-entry halts and fault reports do
  // nothing. It starts on when the session is connected as it is made;
  // the session turns it on for a movie's password and a debugger that
  // connects, and off or on for 51; a stop that finds no debugger there
  // turns it off.
  bool setEnabled(bool on) override {
    const bool was = enabled_;
    enabled_ = on;
    return was;
  }
  bool enabled() const override { return enabled_; }

  bool knowsValue(uint64_t id) const override { return exposed(id); }
  bool halted() const { return halted_; }
  // Ends a halt from outside its loop (the session went).
  void releaseHalt() { halted_ = false; }
  // The session id of a source file, 0 when it has none.
  uint32_t scriptIdOf(const SourceFileInfo* file) const;
  // A debugger connected: the movie blocks the core read before (before
  // this debugger was made, or while no debugger was connected, when no
  // block reaches it) are registered now, then every script is announced.
  void announceScripts() override;

 private:
  struct Script {
    uint32_t id;
    SourceFileInfo* file;
  };
  SourceFileInfo* fileOf(uint32_t script) const;
  // Registers a block and gives each of its source files a script id; the
  // new block's info, or null when the pool was known.
  BlockDebugInfo* addBlock(ConstantPool* pool, size_t blockSize);
  void announce(const Script& s);
  // A script and line of a halt or frame (0xFFFFFFFF twice: none).
  struct Place {
    uint32_t script, line;
  };
  // The first line of the entry's method in its script: where a frame is
  // that was stopped as it was entered.
  Place entryPlace(const CallStackEntry* entry) const;
  void sendCallStack();
  void writeVariable(DebugMessageWriter& out, uint64_t parent, const std::string& name, Atom value,
                     uint32_t flags = 0);
  // Frame 0's debug name of a register, or empty.
  std::string registerName(const DebugFrameView& f, int32_t reg) const;
  // The name a declared member goes by: its local name in the public
  // namespace, else "<uri>@<namespace word in hex>::<local name>".
  static std::string memberName(Namespace* ns, String* local);
  // The declared member a debugger's name means along the object's class
  // chain: the one of exactly that name, else the first whose text after
  // "::" is the name; else the name as parseMemberName reads it.
  Multiname memberFor(Atom object, const std::string& name);
  // A name as written: "name" in the public namespace, "uri::name" in the
  // plain namespace of that URI, "<uri>@<word>::name" in the namespace of
  // that word when the debugger was shown it (false when not).
  bool parseMemberName(Toplevel* top, Atom value, const std::string& name, Multiname* m);
  // What a listing of a value walks, in its order.
  class MemberVisitor {
   public:
    virtual ~MemberVisitor() = default;
    // A binding of the value's class chain, or (`statics`) of an enclosing
    // class, `holder` the value or that class object.
    virtual void declared(Atom holder, TraitsBindings* b, const TraitsBindings::Entry& e, bool statics) = 0;
    // A dynamic property of the value (0x20000) or of a prototype (0x4).
    virtual void dynamic(Atom holder, const std::string& name, Atom value, uint32_t flags) = 0;
  };
  // The value's declared members along its class chain, its own dynamic
  // properties, its prototypes' (a primitive's: its builtin class's), and
  // the statics of the classes its class was defined inside.
  void listMembers(Atom value, Toplevel* top, bool keepFunctions, MemberVisitor& visit);
  // The member a listing of the value names `name` (no methods): its holder
  // and name; no namespace when none matched.
  struct FoundMember {
    Atom holder;
    Namespace* ns;
    String* local;
  };
  FoundMember findMember(Atom value, const std::string& name);
  // The toplevel of an object, else of the innermost frame's object receiver.
  Toplevel* toplevelOf(Atom value);
  // Reads a member; a throw gives its text and sets `*flags` 0x40000.
  Atom readMember(Atom object, const std::string& name, uint32_t* flags);
  Atom readMember(Atom object, const Multiname& m, uint32_t* flags);
  // The object a name used in a halted frame lives on, with the member's
  // name (`*m`): the first of the frame's scopes (pushed, captured, then
  // its receiver) whose class binds it, else the global object of the
  // script defining it in the method's domain, else the first scope with
  // it as a dynamic property; undefined when none holds it.
  Atom findInFrame(const DebugFrameView& f, const std::string& name, Multiname* m);
  // The children of a value: a listing's members (the most derived of a
  // name wins), or a namespace's "uri" and "prefix".
  void writeMembers(DebugMessageWriter& out, Atom value, bool keepFunctions);
  // A thrown value's text (undefined when that throws in turn).
  Atom textOf(Atom thrown);
  // The body's value; a throw gives its text and adds 0x40000 to `*flags`.
  template <class Body>
  Atom guarded(Body&& body, uint32_t* flags);
  void notifyVariableSet(uint64_t parent, const std::string& name, Atom value);

  DebugSession* session_;
  std::vector<Script> scripts_;
  bool enabled_;
  bool halted_ = false;
  bool inDebugger_ = false;
  bool inFilter_ = false;
  // Every object and namespace written during the current halt, kept alive
  // (the root covers the pointer to the collected table) so that the
  // debugger may name them by id; a fresh table when the halt ends. A hash
  // table: a listing of a large object asks it once per member.
  AtomHashtableHolder* exposed_ = nullptr;
  CollectorRoot exposedRoot_;
  struct Watch {
    uint64_t object;
    std::string name;
    uint32_t slot;
    uint16_t tag;
  };
  std::vector<Watch> watches_;
  // Two words a watch, in its order: the holder and the slot's last value.
  AtomList watchWords_;
  CollectorRoot watchRoot_;
  Atom watchedSlot(size_t i) const;
  void refreshWatchValues();
  int32_t getterTimeoutMs_ = 1500;
  int32_t setterTimeoutMs_ = 5000;
};

// A debugger's text as a value word: at most 64 characters, "0x" or "0X"
// switches to radix 16, digits 0-9 and letters a-f in either case; a word
// whose low three bits are clear (no tagged value) or any other character
// gives undefined.
Atom parseValueWord(const std::string& text, uint32_t radix);

}  // namespace tq
