// The bytecode verifier: checks one method body before the interpreter runs
// it, and computes the static type of every local, scope slot and stack slot
// at the start of every block.
//
// What it guarantees the interpreter (never checked again at run time): every
// opcode is defined and has a handler; operands lie inside the code; every
// branch, case and handler target lands on an instruction start inside the
// method; stack and scope depths agree wherever paths meet and never leave
// [0, max]; every local, scope, pool, method, class and handler index is in
// range; hasnext2's registers are distinct locals. Everything that rests on
// types or outside state (slot numbers against the receiver's layout, the
// outer scope chain's size, dispatch tables) the interpreter guards itself.
//
// Two passes: pass 1 walks the blocks from a worklist to a fixed point,
// merging frames where paths meet; pass 2 walks the blocks once in address
// order with the frames of pass 1 and refuses overlapping blocks (a branch
// into the middle of an instruction). Failures are VerifyErrors raised
// through the environment's toplevel; a failure found without tracing first
// runs the whole verification again with tracing on, to the console, and
// drops whatever that re-run throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "vm/core/pool/traced_list.h"

namespace tq {

class MethodEnv;
class MethodInfo;
class ConstantPool;
class TextPrinter;
class Toplevel;
class Traits;

namespace exec {

// Opcode facts shared by the verifier's exception edges and the
// interpreter's saved offset: an opcode whose handler can raise or run
// script has can-throw set.
bool opcodeCanThrow(uint8_t opcode);
// Undefined in bytecode: no operand count, or one of the float4 and
// internal opcodes (refused with 1011 whatever the table says).
bool opcodeRefused(uint8_t opcode, uint32_t poolVersion);

// One entry of a frame as the verifier typed it.
struct StaticEntry {
  Traits* type = nullptr;  // null: "*" (or the null type)
  bool isNull = false;     // the null type
  bool notNull = false;
};

// A block's frame at its start, valid during the writer call only.
class BlockFrameView {
 public:
  virtual int32_t localCount() const = 0;
  virtual int32_t scopeDepth() const = 0;
  virtual int32_t stackDepth() const = 0;
  // Frame index: locals, then the live scope slots, then the live stack.
  virtual StaticEntry entry(int32_t index) const = 0;

 protected:
  ~BlockFrameView() = default;
};

// Hooks of the instruction writer chain. The verifier calls them in pass 2
// (pass 1 writes to a writer that discards). The base class discards.
class CodeWriter {
 public:
  virtual ~CodeWriter() = default;
  virtual void beginMethod(int32_t /*codeLength*/) {}
  virtual void beginBlock(int32_t /*offset*/) {}
  // Every block start, with the frame the block begins with.
  virtual void blockFrame(int32_t /*offset*/, const BlockFrameView& /*frame*/) {}
  virtual void instructionVerified(int32_t /*offset*/, uint8_t /*opcode*/) {}
  virtual void endMethod() {}
  // The verification failed: drop whatever was written.
  virtual void abandon() {}
};

// One exception handler of a verified body, in byte offsets from the code
// start. Types are read again from the pool when needed.
struct HandlerRecord {
  int32_t from = 0;
  int32_t to = 0;
  int32_t target = 0;
  uint32_t typeIndex = 0;  // multiname index, 0 = any
  uint32_t nameIndex = 0;  // multiname index, 0 = no catch variable
};

// The body of a method as the interpreter needs it: where the code lies and
// its frame sizes. Filled from the body record by readBodyLayout.
struct BodyLayout {
  const uint8_t* code = nullptr;
  int32_t codeLength = 0;
  int32_t maxStack = 0;
  int32_t localCount = 0;
  int32_t maxScope = 0;  // max scope depth - init scope depth
  const uint8_t* exceptions = nullptr;  // the handler count and records
  int64_t frameSlots() const { return int64_t(localCount) + maxScope + maxStack; }
};
// False when the method has no body record or the record is cut off.
bool readBodyLayout(MethodInfo* m, BodyLayout* out);

// Limits beyond the block format's: a frame above this many slots, or more
// saved block-frame entries than kMaxSavedEntries in one method, is refused
// with 1107 before anything is allocated.
inline constexpr int64_t kMaxFrameSlots = 65536;
inline constexpr int64_t kMaxSavedEntries = int64_t(1) << 22;
// The traced re-run stops printing after this many bytes.
inline constexpr size_t kMaxTraceBytes = size_t(1) << 20;

// Keeps the frame of every block start (the fuzz build's check of run-time
// values against the static types). Types live in a traced list; the
// entries name them by position.
class FrameRecorder final : public CodeWriter {
 public:
  struct Fact {
    uint32_t type = 0;  // position in the type list + 1; 0 = "*"
    bool isNull = false;
    bool notNull = false;
  };
  struct Block {
    int32_t localCount = 0;
    int32_t scopeDepth = 0;
    int32_t stackDepth = 0;
    std::vector<Fact> entries;
  };
  explicit FrameRecorder(Collector* c) : types_(c) {}
  void blockFrame(int32_t offset, const BlockFrameView& frame) override;
  const Block* blockAt(int32_t offset) const {
    auto it = blocks_.find(offset);
    return it == blocks_.end() ? nullptr : &it->second;
  }
  Traits* type(uint32_t id) const { return id ? types_[id - 1] : nullptr; }

 private:
  TracedList<Traits> types_;
  std::map<int32_t, Block> blocks_;
};

// Verifies m as run from env. Raises VerifyError (or the ReferenceError and
// TypeError of ambiguous names) through env's toplevel. `writer` receives
// pass 2; null discards.
//
// The outer scopes are m's declaring scope list (its own for a function,
// its declaring type's otherwise). Pass 2 records the lists of what the
// body makes: a new class's class and instance lists (a class made again
// from a scope of other types fails with 1107), a new function's list (a
// function made again with another list fails with 1107, its own body
// making it excepted while the list is a function's), the activation's.
// A method with no list yet takes its environment's scope chain as its
// list.
void verifyMethod(MethodInfo* m, MethodEnv* env, CodeWriter* writer = nullptr);
// The same ahead of any environment: the declaring scope list alone
// supplies the outer scopes. Without one, a method bound to no type fails
// with 1039 ("Cannot verify method until it is referenced."), a method of
// a type that has none yet with 1101 (its name).
void verifyMethodAhead(MethodInfo* m, Toplevel* toplevel, CodeWriter* writer = nullptr);

// The handler records of a verified body (read again from its bytes).
// Answers the count; fills at most `capacity` records.
int32_t readHandlers(MethodInfo* m, const BodyLayout& body, HandlerRecord* out, int32_t capacity);

}  // namespace exec
}  // namespace tq
