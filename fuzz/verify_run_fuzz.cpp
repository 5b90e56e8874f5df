// Input bytes become one method body in a fixed block over the test world's
// minimal builtin library: the first bytes give the limits and an optional
// handler, the rest is the code. The body is verified; when the verifier
// accepts it, it runs (twice, with an int and a string argument). Every
// run is bounded: after 64 taken backward branches an interrupt is
// requested, and the world's interrupt handler throws a timeout. Script
// errors are expected results; a crash, a sanitizer report or a leak is a
// finding, and so is a run-time frame that does not fit the types the
// verifier gave it (checked at every block start).
//
// Seeds: fuzz/seeds/verify_run_fuzz; dictionary: fuzz/verify_run_fuzz.dict.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vm/core/model/method_env.h"
#include "vm/exec/interp/interpreter.h"
#include "vm/exec/manager/library_world.h"

namespace {

namespace bw = tq::blockwriter;

int branches = 0;

void countBranch(tq::MethodEnv* env) {
  if (++branches == 64) env->core()->requestInterrupt(tq::kScriptTimeout);
}
void throwTimeout(tq::Toplevel* t, int32_t) { t->throwError(tq::builtin_classes::kError, 1502); }
[[noreturn]] void frameMismatch(tq::MethodInfo*, int32_t offset, int32_t index) {
  std::fprintf(stderr, "block %d: frame entry %d does not fit the verifier's type\n", offset, index);
  std::abort();
}

struct World : tq::testing::LibraryWorld {
  void run(const uint8_t* data, size_t size) {
    if (size < 5) return;
    bw::BlockWriter w;
    auto& p = w.pool();
    // A few constants and names the code may name by index.
    p.string("s");
    p.publicName("x");
    p.publicName("Object");
    p.intConstant(-5);
    p.uintConstant(7);
    p.doubleConstant(0.5);
    bw::MethodDesc d;
    d.name = p.string("fuzzed");
    d.paramTypes = {bw::kNone, bw::kNone};
    d.flags = uint8_t(data[3] & 0x05);  // arguments / rest
    uint32_t m = w.addMethod(d);
    bw::BodyDesc body(m, std::vector<uint8_t>(data + 5, data + size));
    body.limits(data[0] % 32, 3 + data[1] % 8, 0, data[2] % 8);
    if (data[3] & 0x80) body.exception(bw::ExceptionDesc(0, data[4] % 64, data[4] % 64 + (data[3] & 0x3F)));
    w.addBody(body);
    uint32_t init = w.addMethod(bw::MethodDesc());
    w.addBody(bw::BodyDesc(init, {0x47}));
    w.addScript(bw::ScriptDesc(init));
    bw::Bytes block = w.finish();
    const tq::PrecompiledFn fns[2] = {nullptr, nullptr};
    setUpLibrary(block, fns, 2, nullptr);
    core_->interruptHandler = throwTimeout;
    tq::exec::setBackwardBranchHook(countBranch);
    tq::exec::setFrameCheckHook(frameMismatch);
    tq::MethodEnv* env = newEnv(0);
    for (tq::Atom arg : {tq::atomFromInt32(3), str("7")}) {
      branches = 0;
      // A call from script never passes an undefined receiver.
      tq::Atom argv[3] = {str("self"), arg, tq::kNullObjectAtom};
      try {
        env->invoke(2, argv);
      } catch (const tq::ScriptException&) {
      }
      core_->cancelInterrupt();
    }
    tq::exec::setBackwardBranchHook(nullptr);
    tq::exec::setFrameCheckHook(nullptr);
    tearDownLibrary();
    c()->collect(true, false);
    tearDown();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World().run(data, size);
  return 0;
}
