// Walks arbitrary bytes as method code with the instruction decoder shared by
// the verifier, the interpreter and the debugger support. Every step must make
// progress and stay inside the code, and an instruction decodes the same
// whether the code ends right after it or goes on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "vm/core/pool/abc_cursor.h"
#include "vm/exec/reader/opcodes.h"

namespace {

using namespace tq;

using tq::fuzz::check;

// The byte operand is the byte after the opcode whatever the instruction, so
// it belongs to the instruction only when the instruction is that long.
bool same(const DecodedInstruction& a, const DecodedInstruction& b, size_t length) {
  return a.opcode == b.opcode && a.operand == b.operand && a.offset == b.offset &&
         a.operand2 == b.operand2 && (length < 2 || a.byteOperand == b.byteOperand);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  DecodedInstruction d;
  check(decodeInstruction(end, end, &d) == end);
  for (const uint8_t* pc = data; pc < end;) {
    const uint8_t* next = decodeInstruction(pc, end, &d);
    check(next > pc && next <= end);
    check(d.opcode == *pc);
    check(opcodeInfo(d.opcode).name != nullptr);
    if (next < end) {
      // The same instruction in a buffer of exactly its own length (a copy,
      // so a read past it is seen by the sanitizer).
      std::vector<uint8_t> exact(pc, next);
      DecodedInstruction alone;
      const uint8_t* stop = decodeInstruction(exact.data(), exact.data() + exact.size(), &alone);
      check(stop == exact.data() + exact.size());
      check(same(alone, d, exact.size()));
    }
    if (d.opcode == kOpLookupSwitch && next < end) {
      // The case table the callers read: a count, then count + 1 offsets.
      uint32_t count = 0;
      size_t used = decodeU30(next, end, &count);
      check(used <= size_t(end - next));
      if (used) next += used;
      const uint64_t tableBytes = 3 * (uint64_t(count) + 1);
      next = tableBytes <= uint64_t(end - next) ? next + tableBytes : end;
    }
    pc = next;
  }
  return 0;
}
