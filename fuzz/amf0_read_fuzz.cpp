// Fuzzes the AMF0 reader of script-2 values with a fixed host: any input is
// read as one value (never a crash, a leak or a runaway allocation, whatever
// the counts and lengths claim); a value read cleanly is written back and
// every write must read back cleanly. Reading normalises what the format
// allows twice (duplicate names, inherited members copied as own ones, text
// after a NUL, holes of a strict array read as undefined elements, which a
// prototype's heirs then inherit as members), so the second and the third
// write of a value must agree byte for byte. A collection runs now and then
// so the reference table's tracing is exercised.
//
// The first byte chooses the movie version and whether writing may use
// strict arrays; the rest is the stream.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "net/amf/amf_host.h"
#include "net/amf/amf_serializer.h"
#include "net/amf/fixed_amf_host.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace {

using namespace tq;
using namespace tq::script2;
using namespace tq::amf;

class FuzzScriptHost : public Script2Host {
 public:
  int version = 8;
  int movieVersion() override { return version; }
  bool callFunction(Script2Object*, Script2Object*, uint32_t argc) override {
    rt->argumentStack().drop(std::min(argc, rt->argumentStack().length()));
    return false;
  }
  Script2Value boxPrimitive(const Script2Value&) override { return Script2Value(); }
  Script2Runtime* rt = nullptr;
};


void nativeDispatcher(NativeCallRecord*) {}

struct Env {
  Env() {
    heapInit(HeapConfig());
    collector = new Collector();
    scope = new CollectorEnterScope(collector);
    runtime = new Script2Runtime(collector, &scriptHost);
    scriptHost.rt = runtime;
    amfHost.rt = runtime;
    // One registered class, "Point", with a prototype.
    classes = new GCRootRC<Script2Object>(collector, Script2Object::create(*runtime));
    Script2Value ctor = Script2Value::fromObject(*runtime, Script2Object::create(*runtime));
    ctor.object()->setNativeDispatcher(&nativeDispatcher);
    ctor.object()->setRegisteredName("Point");
    ctor.object()->setMemberByName("prototype", Script2Value::newObject(*runtime), kAttrDontEnum);
    classes->get()->setMemberByName("Point", ctor);
    // The name lives in native memory reached only from collected memory,
    // which the leak checker does not scan: keep it visible from here.
    registeredName = ctor.object()->extras()->registeredName;
    amfHost.classes = classes->get();  // kept alive by the root
    amfHost.offsetMinutes = -60;
  }
  Collector* collector;
  CollectorEnterScope* scope;
  FuzzScriptHost scriptHost;
  amf::testing::TestAmfHost amfHost;
  Script2Runtime* runtime;
  GCRootRC<Script2Object>* classes;
  const char* registeredName;
};

std::vector<uint8_t> writeValue(Env& env, const Script2Value& v, bool strict, bool* error) {
  AmfSerializer s(*env.runtime, env.amfHost, strict);
  Script2Value copy = v;
  s.serialize(copy, true);
  *error = s.stream().error();
  return {s.stream().buffer(), s.stream().buffer() + s.stream().position()};
}

Script2Value readValue(Env& env, const uint8_t* data, size_t size, bool* error) {
  AmfSerializer s(data, uint32_t(size), *env.runtime, env.amfHost, false);
  Script2Value v;
  s.serialize(v, true);
  *error = s.stream().error();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  static uint32_t runs = 0;
  if (size < 1 || size > 65536) return 0;
  static const int kVersions[] = {5, 6, 7, 8};
  env.scriptHost.version = kVersions[data[0] & 3];
  env.runtime->movieVersionChanged();
  bool strict = data[0] & 4;
  {
    bool error = false;
    Script2Value v1 = readValue(env, data + 1, size - 1, &error);
    bool writeError = false;
    std::vector<uint8_t> w1 = writeValue(env, v1, strict, &writeError);
    if (!error && !writeError) {
      bool readError = true;
      Script2Value v2 = readValue(env, w1.data(), w1.size(), &readError);
      fuzz::check(!readError);
      std::vector<uint8_t> w2 = writeValue(env, v2, strict, &writeError);
      fuzz::check(!writeError);
      Script2Value v3 = readValue(env, w2.data(), w2.size(), &readError);
      fuzz::check(!readError);
      std::vector<uint8_t> w3 = writeValue(env, v3, strict, &writeError);
      fuzz::check(!writeError);
      fuzz::check(w2 == w3);
    }
  }
  if (++runs % 64 == 0) env.collector->collect(true, true);
  return 0;
}
