// Fuzzes the AMF3 decoder on the declared builtin library (every typed
// marker has its class there): the input is a byte array read value by
// value until it ends or a read fails. A read either gives a value or
// raises one of the listed errors; a count from the data never allocates
// past what the input holds (libFuzzer's memory limit catches that); and a
// value that was read writes and reads back without error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "fuzz_check.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace {

using tq::fuzz::check;

// End of data, index out of range (references, markers), invalid parameter
// (reserved marker, dictionary keys), externalizable traits for a plain
// class, out of memory, stack overflow (nesting), and what the XML parser
// and a typed vector's element conversion raise for hostile text.
bool listed(int32_t id) {
  switch (id) {
    case 2030: case 2006: case 2004: case 2173: case 1000: case 1023: case 1034:
      return true;
    default:
      return id >= 1083 && id <= 1100;  // XML markup and name errors
  }
}

struct World {
  World() {
    heap = std::make_unique<tq::testing::ThreadHeap>();
    tq::installRecordBuiltinLibraryLoader();
    core = std::make_unique<tq::testing::WorkerTestCore>(heap->c(), nullptr, &exec);
    tq::builtin_library::initBuiltinsOf(*core);
    top = std::make_unique<tq::GCRoot<tq::Toplevel>>(heap->c(), tq::createBuiltinToplevel(core.get(), nullptr));
    char probe;
    core->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 256 * 1024);
    frame = std::make_unique<tq::CallFrameScope>(core.get(), 0);
    frame->link().setDefaultXmlNamespace(top->get()->publicNamespace());
  }
  ~World() {
    frame.reset();
    top.reset();
    core.reset();
    heap.reset();
  }

  int32_t errorOf(const tq::ScriptException& e) {
    return tq::atomToInt32(top->get()->getPublicProperty(e.exception->value(), "errorID"));
  }

  void run(const uint8_t* data, size_t size) {
    tq::Toplevel* t = top->get();
    tq::ByteArrayObject* in = tq::byteArrayClassOf(t)->constructNoArgs();
    if (size) in->bytes().write(data, uint32_t(size));
    in->set_position(0);
    while (in->get_bytesAvailable() > 0) {
      tq::Atom value;
      try {
        value = tq::Atom(in->readObject().word());
      } catch (const tq::ScriptException& e) {
        const int32_t id = errorOf(e);
        if (!listed(id)) std::fprintf(stderr, "error %d\n", id);
        check(listed(id));
        break;
      }
      tq::ByteArrayObject* out = tq::byteArrayClassOf(t)->constructNoArgs();
      try {
        out->writeObject(tq::pc::Value::fromWord(value));
        out->set_position(0);
        out->readObject();
        check(out->get_bytesAvailable() == 0);
      } catch (const tq::ScriptException& e) {
        const int32_t id = errorOf(e);
        if (id != 1023) std::fprintf(stderr, "round trip: error %d\n", id);
        check(id == 1023);
      }
    }
    if (++runs % 256 == 0) heap->c()->collect(true, false);
  }

  tq::exec::ExecutionManager exec;
  std::unique_ptr<tq::testing::ThreadHeap> heap;
  std::unique_ptr<tq::testing::WorkerTestCore> core;
  std::unique_ptr<tq::GCRoot<tq::Toplevel>> top;
  std::unique_ptr<tq::CallFrameScope> frame;
  uint32_t runs = 0;
};

}  // namespace

TQ_FUZZ_WORLD_ENTRY_POINTS(World)
