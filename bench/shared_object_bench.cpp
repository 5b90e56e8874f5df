// Local shared objects at the storage layer: a flush of a 10 KB object of
// 200 properties (serialize, compare, durable replace) beside the same
// bytes written by plain C calls (open, write, fsync, rename, folder
// fsync; and without the folder fsync, as Node's peer does); an unchanged flush of a 1 MB object (serialize and compare, no
// write); the load of a 1 MB file. Those rows use the test body of named
// numbers; the script rows add the encoding of script values: a flush of
// a 10 KB, 200-property script object through the body codec (the
// dual-mode AMF writer) and the core, and the load of a 1 MB file decoded
// into a script object. Node's peer: bench/shared_object_peer.sh.
// Figures and ratios: storage/shared_objects/README.md.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/files/platform_file_system.h"
#include "storage/shared_objects/shared_object_core.h"
#include "storage/shared_objects/test_body.h"
#include "gc/collector/collector.h"
#include "net/amf/shared_object_body_codec.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace bench_shared_object {

namespace {

using namespace tq;

struct Folder {
  Folder() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/tq-so-bench.XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// Leaves existingFile unset, which suits the rows that begin by writing. The load rows set it to
// filePath themselves once the file is there.
SharedObjectPaths pathsIn(const std::string& folder) {
  SharedObjectPaths p;
  p.key = "/bench";
  p.storedName = "bench";
  p.filePath = folder + "/bench.sol";
  return p;
}

// 200 properties of about 50 bytes each: about 10 KB.
void fill(testing::NumberBody& body, int count, double base) {
  // Starting at 1000000 keeps seven digits in every name, up to 1019999 for 20,000 entries. Each
  // name is then 36 + 7 = 43 characters, which with an 8-byte number makes the 50 or so bytes a
  // property.
  body.entries.clear();
  for (int i = 0; i < count; ++i)
    body.set("property_with_a_longish_name_number_" + std::to_string(1000000 + i), base + i);
}

void BM_FlushChanged10K(benchmark::State& state) {
  Folder folder;
  PlatformFileSystem files;
  SharedObjectManager m(files, nullptr);
  testing::NumberBody body;
  auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
  fill(body, 200, 0);
  double n = 0;
  for (auto _ : state) {
    // One new number a round makes the image differ from the last one written, so that each flush
    // has to replace the file. The first round changes 0 to 1.
    body.entries[0].value = ++n;
    if (core->flush() != 1) state.SkipWithError("flush failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * core->size());
}
BENCHMARK(BM_FlushChanged10K)->Unit(benchmark::kMicrosecond);

void BM_PlainWriteSyncRename10K(benchmark::State& state) {
  Folder folder;
  PlatformFileSystem files;
  SharedObjectManager m(files, nullptr);
  testing::NumberBody body;
  auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
  fill(body, 200, 0);
  std::string image;
  bool empty = false;
  // The core serves only to produce the image here and is not flushed, so the loop below writes
  // the same kind of bytes as the flush row without its code.
  core->serialize(image, &empty, nullptr);
  // Both names are in one folder: rename() cannot cross file systems, and one sync of that folder
  // covers the change of name.
  const std::string target = folder.path + "/plain.sol", temp = folder.path + "/plain.sxx";
  for (auto _ : state) {
    // The rename at the end of each round takes the temporary name away, so each round creates a
    // new file. The data is synced before the rename, so that the target name does not come to
    // stand for contents not yet on disk.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(fd, image.data(), image.size()) != ssize_t(image.size())) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
    // Syncing a file does not make its name durable. The new directory entry needs a sync of the
    // folder, through a descriptor of its own.
    int dir = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_PlainWriteSyncRename10K)->Unit(benchmark::kMicrosecond);

// The steps of Node's peer in C (no folder sync: the rename is not durable
// when it returns): what the folder's sync costs beside the row above.
void BM_PlainWriteSyncRenameNoFolderSync10K(benchmark::State& state) {
  Folder folder;
  PlatformFileSystem files;
  SharedObjectManager m(files, nullptr);
  testing::NumberBody body;
  // Same body and same image as in the row above, so the difference between the two rows is the
  // folder's open, sync and close.
  auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
  fill(body, 200, 0);
  std::string image;
  bool empty = false;
  core->serialize(image, &empty, nullptr);
  const std::string target = folder.path + "/plain.sol", temp = folder.path + "/plain.sxx";
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(fd, image.data(), image.size()) != ssize_t(image.size())) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_PlainWriteSyncRenameNoFolderSync10K)->Unit(benchmark::kMicrosecond);

void BM_FlushUnchanged1M(benchmark::State& state) {
  Folder folder;
  PlatformFileSystem files;
  SharedObjectManager m(files, nullptr);
  testing::NumberBody body;
  auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
  fill(body, 20000, 0);  // about 1 MB
  // Untimed first write. The loop then finds a file with equal contents, and still expects 1 from
  // a flush that has nothing to replace.
  core->flush();
  for (auto _ : state) {
    if (core->flush() != 1) state.SkipWithError("flush failed");
  }
}
BENCHMARK(BM_FlushUnchanged1M)->Unit(benchmark::kMillisecond);

void BM_Load1M(benchmark::State& state) {
  Folder folder;
  PlatformFileSystem files;
  {
    // The inner scope ends the writing manager and its body before the loop, so the loads start
    // from the file and not from state left in memory.
    SharedObjectManager m(files, nullptr);
    testing::NumberBody body;
    auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
    fill(body, 20000, 0);
    core->flush();
  }
  SharedObjectPaths p = pathsIn(folder.path);
  p.existingFile = p.filePath;
  for (auto _ : state) {
    // A new manager, body and core in each round keep one load from profiting from the last. Their
    // construction is therefore part of the measured time.
    SharedObjectManager m(files, nullptr);
    testing::NumberBody body;
    auto* core = new SharedObjectCore(m, p, kSharedObjectPersistent | kSharedObjectLocal, &body);
    core->load();
    benchmark::DoNotOptimize(body.entries.size());
  }
}
BENCHMARK(BM_Load1M)->Unit(benchmark::kMillisecond);

// --- script values through the body codec ---

class BenchScriptHost : public script2::Script2Host {
 public:
  int movieVersion() override { return 10; }
  // Runs no script: it takes the call's arguments off the stack and answers false. The min() keeps
  // it from dropping more than the stack holds. rt must be set before this is called.
  bool callFunction(script2::Script2Object*, script2::Script2Object*, uint32_t argc) override {
    rt->argumentStack().drop(std::min(argc, rt->argumentStack().length()));
    return false;
  }
  script2::Script2Value boxPrimitive(const script2::Script2Value&) override { return script2::Script2Value(); }
  // Set by ScriptWorld after the runtime exists, since the runtime's constructor already needs the
  // host. Not owned.
  script2::Script2Runtime* rt = nullptr;
};

// The encoded body the script side handed in (as the player's host keeps it).
class BytesBody final : public SharedObjectBody {
 public:
  // With nothing stored it writes four zero bytes, and a body of four bytes or fewer is reported
  // as having written nothing. Output is appended, so what the caller already has in `out` stays.
  bool write(std::string& out, bool* wroteAny, std::string*) override {
    if (bytes.empty())
      out.append(4, '\0');
    else
      out += bytes;  // (a conditional expression would copy the body once more)
    *wroteAny = bytes.size() > 4;
    return true;
  }
  // Mirrors write(): the exact number of bytes it will append, four for an empty body. Change the
  // two together.
  size_t sizeHint() const override { return bytes.empty() ? 4 : bytes.size(); }
  // Keeps the raw bytes without looking at them, so a load through the core creates no script
  // values. The load row decodes them in a separate step.
  bool read(const uint8_t* body, size_t size, std::string*) override {
    bytes.assign(reinterpret_cast<const char*>(body), size);
    return true;
  }
  void reset() override { bytes.clear(); }
  std::string bytes;
};

// The least of a script engine that the codec needs. Each part is built on those before it: heap,
// VM core, toplevel, call frame, runtime, codec.
struct ScriptWorld {
  ScriptWorld() {
    heap = std::make_unique<tq::testing::ThreadHeap>();
    installRecordBuiltinLibraryLoader();
    vm = std::make_unique<tq::testing::WorkerTestCore>(heap->c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(*vm);
    // Rooted because this struct holds the toplevel across collections, and a plain pointer in it
    // would not by itself keep the object alive.
    top = std::make_unique<GCRoot<Toplevel>>(heap->c(), createBuiltinToplevel(vm.get(), nullptr));
    char probe;
    // The stack grows downward, so the address of a local less 256 KB lets script code go about
    // that much deeper than this constructor before it meets the limit.
    vm->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 256 * 1024);
    frame = std::make_unique<CallFrameScope>(vm.get(), 0);
    runtime = std::make_unique<script2::Script2Runtime>(heap->c(), &scriptHost);
    scriptHost.rt = runtime.get();
    codec = std::make_unique<amf::AmfSharedObjectBodyCodec>(*runtime);
  }
  // Takes the parts down in the reverse of their building order, so that none outlives what it was
  // made from and the heap goes last of them. exec and scriptHost are plain members and are
  // destroyed after this body.
  ~ScriptWorld() {
    codec.reset();
    runtime.reset();
    frame.reset();
    top.reset();
    vm.reset();
    heap.reset();
  }
  ScriptObject* newObject() {
    ClassClosure* oc = top->get()->objectClass();
    return ScriptObject::create(oc->instanceVTable(), oc->prototype());
  }
  // The same names as fill() uses, so both kinds of row store keys of equal length. Interning
  // gives equal text one string, so name(0) called later finds the property that object() stored.
  Atom name(int i) {
    std::string n = "property_with_a_longish_name_number_" + std::to_string(1000000 + i);
    return vm->internString(vm->newStringUTF8(n.data(), int32_t(n.size())))->toAtom();
  }
  ScriptObject* object(int count) {
    ScriptObject* o = newObject();
    // The half keeps every value from being a whole number, so none can be encoded as an integer
    // and each takes a full double, as in the NumberBody rows.
    for (int i = 0; i < count; ++i) o->setAtomProperty(name(i), atomFromDouble(heap->c(), i + 0.5));
    return o;
  }
  std::unique_ptr<tq::testing::ThreadHeap> heap;
  exec::ExecutionManager exec;
  std::unique_ptr<tq::testing::WorkerTestCore> vm;
  std::unique_ptr<GCRoot<Toplevel>> top;
  std::unique_ptr<CallFrameScope> frame;
  BenchScriptHost scriptHost;
  std::unique_ptr<script2::Script2Runtime> runtime;
  std::unique_ptr<amf::AmfSharedObjectBodyCodec> codec;
};

void BM_ScriptFlushChanged10K(benchmark::State& state) {
  Folder folder;
  ScriptWorld w;
  PlatformFileSystem files;
  SharedObjectManager m(files, nullptr);
  BytesBody body;
  auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
  // The root is the only thing here that keeps the object alive while the loop allocates. It is
  // declared after the world, so it is released before the heap goes.
  GCRootRC<ScriptObject> data(w.heap->c(), w.object(200));
  const Atom first = w.name(0);
  double n = 0;
  std::string error;
  for (auto _ : state) {
    // Changes one property of the 200, so that the encoded body differs from the file in each
    // round and the flush has to write.
    data->setAtomProperty(first, atomFromDouble(w.heap->c(), ++n));
    bool any = false;
    // Emptied first so that the body holds one encoding only. encode() fills the very string that
    // the core then reads through BytesBody::write().
    body.bytes.clear();
    if (!w.codec->encode(w.top->get(), nullptr, data.get(), 3, body.bytes, &any, &error) || core->flush() != 1)
      state.SkipWithError("flush failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * core->size());
}
BENCHMARK(BM_ScriptFlushChanged10K)->Unit(benchmark::kMicrosecond);

void BM_ScriptFlushUnchanged1M(benchmark::State& state) {
  Folder folder;
  ScriptWorld w;
  PlatformFileSystem files;
  SharedObjectManager m(files, nullptr);
  BytesBody body;
  auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
  GCRootRC<ScriptObject> data(w.heap->c(), w.object(20000));
  std::string error;
  bool any = false;
  // Encoded and flushed once outside the timing. The object is not touched again, so each round
  // encodes the same values and the flush has no change to write, which leaves encoding,
  // serializing and comparing as the cost.
  w.codec->encode(w.top->get(), nullptr, data.get(), 3, body.bytes, &any, &error);
  core->flush();
  for (auto _ : state) {
    body.bytes.clear();
    if (!w.codec->encode(w.top->get(), nullptr, data.get(), 3, body.bytes, &any, &error) || core->flush() != 1)
      state.SkipWithError("flush failed");
  }
}
BENCHMARK(BM_ScriptFlushUnchanged1M)->Unit(benchmark::kMillisecond);

void BM_ScriptLoad1M(benchmark::State& state) {
  Folder folder;
  ScriptWorld w;
  PlatformFileSystem files;
  std::string error;
  {
    SharedObjectManager m(files, nullptr);
    BytesBody body;
    auto* core = new SharedObjectCore(m, pathsIn(folder.path), kSharedObjectPersistent | kSharedObjectLocal, &body);
    // This object and its root end with the block, before the timed loads, which build objects of
    // their own from the file.
    GCRootRC<ScriptObject> data(w.heap->c(), w.object(20000));
    bool any = false;
    w.codec->encode(w.top->get(), nullptr, data.get(), 3, body.bytes, &any, &error);
    core->flush();
  }
  SharedObjectPaths p = pathsIn(folder.path);
  p.existingFile = p.filePath;
  for (auto _ : state) {
    SharedObjectManager m(files, nullptr);
    BytesBody body;
    auto* core = new SharedObjectCore(m, p, kSharedObjectPersistent | kSharedObjectLocal, &body);
    core->load();
    // A fresh target in each round, rooted because decoding allocates while it fills the object.
    // The objects of earlier rounds become garbage, so collection work may fall inside the timed
    // loop.
    GCRootRC<ScriptObject> into(w.heap->c(), w.newObject());
    uint32_t encoding = 0;
    // Second half of the load: core->load() has only put the file's body into body.bytes, and the
    // script properties are made here.
    if (!w.codec->decode(w.top->get(), nullptr, body.bytes, into.get(), &encoding, &error))
      state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_ScriptLoad1M)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_shared_object
