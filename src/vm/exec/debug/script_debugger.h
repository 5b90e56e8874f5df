// ScriptDebugger: the VM's side of a script debugger. Attached to a core it
// receives the method-entry, line and file hooks (debugger_hooks.h), traces
// them to the console at the chosen level, keeps per-block tables of source
// files, the lines that carry code and breakpoints, runs step requests on
// the core's call stack and shows any call-stack entry as a DebugFrameView.
// What a stop does (talk to a client, wait for a command) is the derived
// class's `enterDebugger`.
//
// Trace levels: 0 off; from 1 method entries print ("<ms> VMINF: MTHD
// name ()"), 2 and 4 with frame 0's arguments; from 3 lines print as well.
//
// Stops: a new line of a frame (never its first) with a breakpoint on it,
// one `hitWatchpoint` asks for, or one a step request reaches:
// - step into: the next new line of this frame or a deeper one, or the
//   caller's line once this frame returned;
// - step over: the next new line of this frame or a shallower one;
// - step out: the caller's line once this frame returned.
// While `enterDebugger` runs the request that led to the stop is kept as
// the saved one (`resumeSavedStep` makes it live again) and none is live.
//
// The block tables are plain memory: blocks are known by their pool's
// address (compared, never followed), source files by their UTF-8 name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gc/collector/collector.h"
#include "vm/core/errors/debugger_hooks.h"
#include "vm/core/values/atom.h"

namespace tq {

class CallStackEntry;
class ConstantPool;
class Exception;
class ScriptCore;

// One source file of a block: the lines that carry code and the lines with
// a breakpoint, as bit sets of 64-bit words grown as lines need them.
class SourceFileInfo {
 public:
  // `breakpointTotal` counts the breakpoints of every file of the debugger
  // (a line with none anywhere needs no lookup).
  SourceFileInfo(std::string name, int64_t* breakpointTotal)
      : name_(std::move(name)), breakpointTotal_(breakpointTotal) {}
  const std::string& name() const { return name_; }
  // Method numbers (in the block) that have lines in this file.
  const std::vector<uint32_t>& functions() const { return functions_; }
  void addFunction(uint32_t method);
  void markCodeLine(uint32_t line) { setBit(codeLines_, line); }
  bool hasCode(uint32_t line) const { return testBit(codeLines_, line); }
  // Only a line that carries code takes a breakpoint.
  bool setBreakpoint(uint32_t line);
  // Whether one was set.
  bool clearBreakpoint(uint32_t line);
  void clearAllBreakpoints();
  bool hasBreakpoint(uint32_t line) const { return testBit(breakpoints_, line); }

 private:
  static void setBit(std::vector<uint64_t>& set, uint32_t bit);
  static bool testBit(const std::vector<uint64_t>& set, uint32_t bit) {
    return bit / 64 < set.size() && (set[bit / 64] >> (bit % 64)) & 1;
  }
  std::string name_;
  int64_t* breakpointTotal_;
  std::vector<uint32_t> functions_;
  std::vector<uint64_t> codeLines_ = std::vector<uint64_t>(4);
  std::vector<uint64_t> breakpoints_ = std::vector<uint64_t>(4);
};

// Per method of a block: its line range and lowest line offset.
struct MethodLines {
  int32_t firstLine = -1;
  int32_t lastLine = -1;
  int32_t lowestOffset = -1;  // within the block
  // A precompiled body's file (a pool string, 0 for none) and the line of
  // its first statement, which its frame reports after its first line.
  uint32_t precompiledFile = 0;
  int32_t bodyLine = -1;
  // The debug name of each register that has one (empty: none).
  std::vector<std::string> registerNames;
};

class BlockDebugInfo {
 public:
  BlockDebugInfo(uintptr_t poolId, size_t blockSize, int64_t* breakpointTotal)
      : poolId_(poolId), blockSize_(blockSize), breakpointTotal_(breakpointTotal) {}
  uintptr_t poolId() const { return poolId_; }
  size_t blockSize() const { return blockSize_; }
  size_t sourceCount() const { return sources_.size(); }
  SourceFileInfo* sourceAt(size_t i) const { return i < sources_.size() ? sources_[i].get() : nullptr; }
  SourceFileInfo* findSource(const std::string& name) const;
  SourceFileInfo* addSource(const std::string& name);
  MethodLines& methodLines(uint32_t method);
  const MethodLines* findMethodLines(uint32_t method) const;

 private:
  uintptr_t poolId_;
  size_t blockSize_;
  int64_t* breakpointTotal_;
  std::vector<std::unique_ptr<SourceFileInfo>> sources_;
  std::unordered_map<std::string, size_t> byName_;
  std::unordered_map<uint32_t, MethodLines> methods_;
};

// A call-stack entry seen by the debugger. Register 0 is the receiver,
// registers 1..parameter count the arguments, the rest the locals; only an
// interpreted activation has registers. A precompiled frame shows its
// receiver and the declared arguments it was given (read only, no locals);
// a native frame has its name and nothing else.
class DebugFrameView {
 public:
  DebugFrameView(CallStackEntry* entry, int32_t number) : entry_(entry), number_(number) {}
  CallStackEntry* entry() const { return entry_; }
  int32_t number() const { return number_; }
  std::string methodName() const;
  std::string sourceFile() const;  // empty without one
  int32_t line() const;
  bool hasRegisters() const;
  int32_t argumentCount() const;
  int32_t localCount() const;
  // Out-of-range indexes answer false / undefined.
  bool argument(int32_t i, Atom* out) const;
  bool local(int32_t i, Atom* out) const;
  bool setArgument(int32_t i, Atom value);
  // Local 0 is the rest array or arguments object when the method has one:
  // not writable.
  bool setLocal(int32_t i, Atom value);
  Atom thisObject() const;
  // The scope stack's area of an interpreted frame (its pushed scopes from
  // the bottom; an entry not pushed, or popped again, holds the null word);
  // 0 without registers.
  int32_t scopeAreaSize() const;
  Atom scopeAreaValue(int32_t i) const;

 private:
  Atom* registers() const;
  bool typedFrame() const;
  Atom typedWord(int32_t i) const;
  int32_t paramCount() const;
  int32_t registerCount() const;
  bool firstLocalIsRest() const;
  CallStackEntry* entry_;
  int32_t number_;
};

class ScriptDebugger : public DebuggerHooks {
 public:
  static constexpr int32_t kMaxFrames = 500;

  ScriptDebugger(ScriptCore* core, int32_t consoleLevel);
  ~ScriptDebugger() override;
  ScriptDebugger(const ScriptDebugger&) = delete;
  ScriptDebugger& operator=(const ScriptDebugger&) = delete;

  // Makes this the core's debugger (the hooks start reaching it) / detaches.
  void attach();
  void detach();

  ScriptCore* core() const { return core_; }
  int32_t consoleLevel() const { return consoleLevel_; }
  void setConsoleLevel(int32_t level) {
    consoleLevel_ = level;
    refreshInterest();
  }
  // The trace listener: a script function called with (file, line, method
  // name, arguments text) at method entries (line 0) from level 1 and at
  // each new line from level 3; the arguments text only at levels 2 and 4.
  // Anything it throws is dropped. The null word: none.
  int32_t listenerLevel() const { return listenerLevel_; }
  void setListenerLevel(int32_t level) {
    listenerLevel_ = level;
    refreshInterest();
  }
  Atom traceListener() const { return listener_; }
  void setTraceListener(Atom function) {
    listener_ = function;
    refreshInterest();
  }

  // --- hooks ---------------------------------------------------------------
  void debugMethod(MethodEnv* env) override;
  void debugLine(int32_t line) override;
  // The frame a step started in (or a caller of it) returned into the
  // runtime's code, which has no line to stop at: the step stops at the
  // next line reached anywhere instead (a frame's first line aside).
  void debugReturn(int32_t depth) override;
  void debugFile(String* name) override;

  // --- what the derived debugger supplies ----------------------------------
  // A stop: returns when execution goes on.
  virtual void enterDebugger() = 0;
  // Entered a script method (interpreted or precompiled). A precompiled
  // body without a line record, never a place to stop, comes here only
  // while entries are traced or the word in entryMail_ (set by the
  // derived debugger, for what it must read at an entry) is nonzero.
  virtual void methodEntered(MethodEnv* /*env*/) {}
  // Whether execution must stop at the current line without a breakpoint;
  // asked only while watchpoints are on.
  virtual bool hitWatchpoint() { return false; }
  // Whether a client is there to talk to: the core counts as debugged (error
  // texts, stack traces) only while it is.
  virtual bool active() const { return true; }
  void setWatchpointsActive(bool on) {
    watchpointsActive_ = on;
    refreshInterest();
  }
  // An exception about to be thrown, and whether a handler will catch it:
  // answers whether the debugger took it (reported it).
  virtual bool filterException(Exception* /*e*/, bool /*willBeCaught*/) { return false; }
  // Reads the debug tables of a newly loaded block (once per pool): the
  // debug instructions of bytecode bodies, and the body lines the block's
  // precompiled record carries, if any.
  virtual void registerBlock(ConstantPool* pool, size_t blockSize);

  // --- for the remote debugger ----------------------------------------------
  // A stop the running script asked for (its enterDebugger call), made as
  // a breakpoint's: a live step request is kept aside while it lasts.
  void haltHere() { stop(); }
  void stepInto();
  void stepOver();
  void stepOut();
  void resumeSavedStep();
  bool stepping() const { return stepping_; }
  // Null past the stack; frame 0 is the innermost.
  std::unique_ptr<DebugFrameView> frameAt(int32_t n) const;
  int32_t frameCount() const;
  size_t blockInfoCount() const { return blocks_.size(); }
  BlockDebugInfo* blockInfoAt(size_t i) const { return i < blocks_.size() ? blocks_[i].get() : nullptr; }
  BlockDebugInfo* blockInfoFor(const ConstantPool* pool) const;
  // The source file of an entry, in its method's block.
  SourceFileInfo* sourceOf(const CallStackEntry* entry) const;

 private:
  struct StepRequest {
    bool stepping = false;
    int32_t floor = -1;
    int32_t depth = -1;
  };
  CallStackEntry* current() const;
  void refreshInterest() {
    everyLine_ = stepping_ || consoleLevel_ > 2 || watchpointsActive_ || (hasListener() && listenerLevel_ > 2);
    stepReturns_ = stepping_ && stepDepth_ >= 0;
    everyEntry_ = consoleLevel_ > 0 || (hasListener() && listenerLevel_ > 0);
  }
  bool hasListener() const { return listener_ != kNullObjectAtom; }
  void callListener(int32_t line);
  void traceMethod(MethodEnv* env);
  void traceLine(int32_t line);
  void stop();
  void scanMethod(BlockDebugInfo* info, ConstantPool* pool, uint32_t method);
  void readPrecompiledLines(BlockDebugInfo* info, ConstantPool* pool);
  void enterPrecompiled(MethodEnv* env);

  ScriptCore* core_;
  int32_t consoleLevel_;
  int32_t listenerLevel_ = 0;
  // The listener's word, in a root of its own (this object is not
  // collected memory).
  Atom listener_ = kNullObjectAtom;
  std::unique_ptr<CollectorRoot> listenerRoot_;
  bool watchpointsActive_ = false;
  bool inTrace_ = false;
  int64_t startMillis_;
  bool stepping_ = false;
  int32_t stepFloor_ = -1;
  int32_t stepDepth_ = -1;
  StepRequest saved_;
  std::vector<std::unique_ptr<BlockDebugInfo>> blocks_;
  std::unordered_map<uintptr_t, size_t> blockIndex_;
  // The last file name and pool looked up (every new line asks): compared,
  // never followed; a registered block clears it.
  mutable const String* lastName_ = nullptr;
  mutable uintptr_t lastPool_ = 0;
  mutable SourceFileInfo* lastSource_ = nullptr;
};

}  // namespace tq
