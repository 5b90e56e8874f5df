// Prints arbitrary bytes as method code, instruction by instruction, the way
// the verifier's and interpreter's traces do, against a small pool. Each
// instruction is printed from a copy that ends right after it and from
// every shorter copy, so an operand read past the code end is seen by the
// sanitizer; the text always starts with the instruction's name (or is empty
// for a class index past the pool).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/blockwriter/block_writer.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/reader/abc_reader.h"
#include "vm/exec/reader/instruction_text.h"
#include "vm/exec/reader/opcodes.h"

namespace {

namespace bw = tq::blockwriter;
using namespace tq;
using tq::fuzz::check;

class FuzzCore final : public tq::ScriptCore {
 public:
  explicit FuzzCore(tq::Collector* c) : ScriptCore(c, 0) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(tq::Toplevel*, int32_t) override {}
};

// Builtins and a pool with a few constants of each kind, methods and a class
// (indexes 1-3 are valid in every table, larger ones are not).
bw::Bytes block(bool builtins) {
  bw::BlockWriter w;
  auto& p = w.pool();
  auto cls = [&](const char* name, const char* base) {
    bw::ClassDesc c(p.publicName(name), w.addMethod({}), w.addMethod({}));
    if (base) c.extends(p.publicName(base));
    w.addClass(c);
  };
  if (builtins) {
    cls("Object", nullptr);
    cls("Class", "Object");
    cls("Function", "Object");
    for (const char* n : {"Namespace", "Boolean", "Number", "int", "uint", "float", "String"})
      cls(n, "Object");
  } else {
    for (int i = 0; i < 3; ++i) {
      p.intConstant(-i - 1);
      p.uintConstant(uint32_t(i) + 7);
      p.doubleConstant(i + 0.5);
      p.string("s\xC3\xA9");
    }
    w.addMethod(bw::MethodDesc().named(p.string("named")));
    cls("Shape", "Object");
  }
  w.addScript(bw::ScriptDesc(w.addMethod({})));
  return w.finish();
}

struct World {
  World() : scope(&collector), core(new FuzzCore(&collector)), env(core.get()) {
    readBlock(&env, block(true), &raiser);
    pool = readBlock(&env, block(false), &raiser);
  }
  tq::Collector collector;
  tq::CollectorEnterScope scope;
  std::unique_ptr<FuzzCore> core;
  TypeEnv env;
  ThrowingRaiser raiser;
  ConstantPool* pool;
};

void printCopy(World& w, const uint8_t* from, size_t length, int32_t offset) {
  std::vector<uint8_t> code(from, from + length);
  tq::TextPrinter out(w.core.get());
  formatInstruction(out, code.data(), code.data() + code.size(), code[0], offset, w.pool);
  std::string_view text = out.text();
  std::string_view name = opcodeInfo(code[0]).name;
  check(text.empty() ? code[0] == 0x58 : text.substr(0, name.size()) == name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
  static World* world = new World();  // one pool for every input
  const uint8_t* end = data + size;
  DecodedInstruction d;
  for (const uint8_t* pc = data; pc < end;) {
    const uint8_t* next = decodeInstruction(pc, end, &d);
    // The lookupswitch case table follows the decoded head.
    const size_t span = d.opcode == kOpLookupSwitch ? size_t(end - pc) : size_t(next - pc);
    const size_t longest = std::min<size_t>(span, 64);
    for (size_t length = 1; length <= longest; ++length)
      printCopy(*world, pc, length, int32_t(pc - data));
    pc = next;
  }
  return 0;
}
