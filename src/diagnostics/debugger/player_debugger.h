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
#include "vm/exec/debug/script_debugger.h"

namespace tq {

class PlayerDebugger final : public ScriptDebugger, public DebugVmTarget {
 public:
  PlayerDebugger(ScriptCore* core, DebugSession* session);
  ~PlayerDebugger() override;

  void registerBlock(ConstantPool* pool, size_t blockSize) override;
  void enterDebugger() override;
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
  // argument by name ("undefined" without one), "$scopechain" 0. Values:
  // 0 number (its text), 1 boolean, 2 string, 3 object (id, 0, is
  // function, 0, "<class>@<hex id>"), 5 null, 6 undefined, 18 namespace.
  void writeFrameVariables(DebugMessageWriter& out, uint32_t depth) override;

  bool halted() const { return halted_; }
  // The session id of a source file, 0 when it has none.
  uint32_t scriptIdOf(const SourceFileInfo* file) const;
  // Announces every script again (a debugger that connected after the
  // blocks were read).
  void announceScripts();

 private:
  struct Script {
    uint32_t id;
    SourceFileInfo* file;
  };
  SourceFileInfo* fileOf(uint32_t script) const;
  void announce(const Script& s);
  void sendCallStack();
  void writeVariable(DebugMessageWriter& out, uint64_t parent, const std::string& name, Atom value);

  DebugSession* session_;
  std::vector<Script> scripts_;
  bool halted_ = false;
  bool inDebugger_ = false;
  bool inFilter_ = false;
};

}  // namespace tq
