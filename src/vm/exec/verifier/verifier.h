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

namespace tq {

class MethodEnv;
class MethodInfo;
class ConstantPool;
class TextPrinter;

namespace exec {

// Opcode facts shared by the verifier's exception edges and the
// interpreter's saved offset: an opcode whose handler can raise or run
// script has can-throw set.
bool opcodeCanThrow(uint8_t opcode);
// Undefined in bytecode: no operand count, or one of the float4 and
// internal opcodes (refused with 1011 whatever the table says).
bool opcodeRefused(uint8_t opcode, uint32_t poolVersion);

// Hooks of the instruction writer chain. The verifier calls them in pass 2
// (pass 1 writes to a writer that discards). The base class discards.
class CodeWriter {
 public:
  virtual ~CodeWriter() = default;
  virtual void beginMethod(int32_t /*codeLength*/) {}
  virtual void beginBlock(int32_t /*offset*/) {}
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

// Verifies m as run from env. Raises VerifyError (or the ReferenceError and
// TypeError of ambiguous names) through env's toplevel. `writer` receives
// pass 2; null discards.
void verifyMethod(MethodInfo* m, MethodEnv* env, CodeWriter* writer = nullptr);

// The handler records of a verified body (read again from its bytes).
// Answers the count; fills at most `capacity` records.
int32_t readHandlers(MethodInfo* m, const BodyLayout& body, HandlerRecord* out, int32_t capacity);

}  // namespace exec
}  // namespace tq
