// Fuzzes the loading of shared-object files: any bytes are parsed as a file
// (never a crash, a read past the end or an allocation beyond the input),
// and loaded through a core from a private folder. A file is either
// refused, reported damaged and left byte for byte as it was, or loaded;
// a loaded object flushes to a file that loads again to the same entries.
// A parsed version-4 file without other blocks is re-encoded byte for byte.
// The body of a parsed file, and the input itself taken as a body, go
// through the script-3 body codec on the builtin library: a body is
// refused whole (the data left empty) or read, and what was read writes,
// reads and writes again to the same bytes, save for entries of
// weak-keyed dictionaries whose keys nothing else holds (see body()).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "gc/collector/collector.h"
#include "gc/lists/managed_lists.h"
#include "net/amf/shared_object_body_codec.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/dictionary/dictionary.h"
#include "vm/builtins/xml/xml_classes.h"
#include "platform/files/platform_file_system.h"
#include "storage/shared_objects/shared_object_core.h"
#include "storage/shared_objects/sol_file.h"
#include "storage/shared_objects/test_body.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace {

using namespace tq;

class Count : public SharedObjectReporter {
 public:
  void report(const std::string&) override { ++lines; }
  int lines = 0;
};

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BodyScriptHost : public script2::Script2Host {
 public:
  int movieVersion() override { return 10; }
  bool callFunction(script2::Script2Object*, script2::Script2Object*, uint32_t argc) override {
    rt->argumentStack().drop(std::min(argc, rt->argumentStack().length()));
    return false;
  }
  script2::Script2Value boxPrimitive(const script2::Script2Value&) override { return script2::Script2Value(); }
  script2::Script2Runtime* rt = nullptr;
};

struct World {
  World() {
    char tmpl[] = "/tmp/tq-sol-fuzz.XXXXXX";
    check(mkdtemp(tmpl) != nullptr);
    root = tmpl;
    heap = std::make_unique<tq::testing::ThreadHeap>();
    installRecordBuiltinLibraryLoader();
    vm = std::make_unique<tq::testing::WorkerTestCore>(heap->c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(*vm);
    top = std::make_unique<GCRoot<Toplevel>>(heap->c(), createBuiltinToplevel(vm.get(), nullptr));
    char probe;
    vm->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 256 * 1024);
    frame = std::make_unique<CallFrameScope>(vm.get(), 0);
    frame->link().setDefaultXmlNamespace(top->get()->publicNamespace());
    runtime = std::make_unique<script2::Script2Runtime>(heap->c(), &scriptHost);
    scriptHost.rt = runtime.get();
    codec = std::make_unique<amf::AmfSharedObjectBodyCodec>(*runtime);
  }
  ~World() {
    codec.reset();
    runtime.reset();
    frame.reset();
    top.reset();
    vm.reset();
    heap.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  ScriptObject* newObject() {
    ClassClosure* oc = top->get()->objectClass();
    return ScriptObject::create(oc->instanceVTable(), oc->prototype());
  }
  // Holds, in pins, the live key of every weak-keyed dictionary entry
  // reachable from root (through members, elements, keys and values: every
  // way the writer goes on the builtin library, where typed objects read as
  // plain ones), and answers how many entries that was. Pinned keys cannot
  // go while the list lives.
  uint32_t pinWeakKeys(Atom root, AtomList& pins) {
    Collector* c = heap->c();
    AtomList work(c, 16);
    AtomTableObject* seen = AtomTableObject::create(c, 16);
    uint32_t entries = 0;
    auto visit = [&](Atom v) {
      if (!atomIsObject(v) || atomIsNull(v) || seen->contains(v)) return;
      seen->put(v, kTrueAtom);
      work.add(v);
    };
    visit(root);
    while (work.length() > 0) {
      Atom v = work.removeLast();
      if (XMLObject::asXML(v) || ByteArrayObject::asByteArray(v)) continue;
      auto* o = static_cast<ScriptObject*>(atomPointer(v));
      auto* d = dynamic_cast<DictionaryObject*>(o);
      if (!d) {
        for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) visit(o->nextValue(i));
        continue;
      }
      AtomTableObject* t = d->tableObject();
      for (int32_t p = 0; p < t->table().pairCount(); ++p) {
        Atom k = t->table().keyWordAt(p);
        if (!AtomHashtable::isLiveKeyWord(k)) continue;
        if (t->holdsKeysWeakly()) {
          if (AtomTableObject::isDeadWrapped(k)) continue;
          Atom key = AtomTableObject::unwrapWeak(k);
          if (key != k) {
            pins.add(key);
            ++entries;
          }
          k = key;
        }
        visit(k);
        visit(t->table().valueWordAt(p));
      }
    }
    return entries;
  }

  // Refused whole, or read and stable from the second write on.
  //
  // A weak-keyed dictionary holds its object keys weakly: a key nothing
  // else references goes at the next reap of the zero-count table or the
  // next collection, and its entry with it. Either may come with any
  // allocation, in a decode (at its latest when the reader lets go of the
  // values it made) or in an encode, so such an entry may be written once
  // and gone the next time. Entries of that kind alone may go: the keys
  // alive before an encode are pinned for it, and when the decode of its
  // bytes keeps as many weak-keyed entries as that encode wrote, the next
  // encode must give the same bytes. When some went in that decode, what
  // remains must still write a body that reads. The first encode runs
  // unpinned, so weak keys dying in mid-write are written around too.
  void body(const std::string& bytes) {
    Toplevel* t = top->get();
    ScriptObject* data = newObject();
    uint32_t encoding = 9;
    std::string error;
    if (!codec->decode(t, nullptr, bytes, data, &encoding, &error)) {
      check(!error.empty() && data->nextNameIndex(0) == 0);
      return;
    }
    check(encoding == 0 || encoding == 3);
    std::string first, second, third;
    bool any = false;
    if (!codec->encode(t, nullptr, data, encoding, first, &any, &error)) return;  // e.g. nesting past the bound
    ScriptObject* back = newObject();
    check(codec->decode(t, nullptr, first, back, &encoding, &error));
    AtomList backPins(heap->c(), 4);
    const uint32_t written = pinWeakKeys(back->toAtom(), backPins);
    check(codec->encode(t, nullptr, back, encoding, second, &any, &error));
    ScriptObject* again = newObject();
    check(codec->decode(t, nullptr, second, again, &encoding, &error));
    AtomList againPins(heap->c(), 4);
    const uint32_t kept = pinWeakKeys(again->toAtom(), againPins);
    check(codec->encode(t, nullptr, again, encoding, third, &any, &error));
    if (kept == written) {
      check(second == third);
    } else {
      ScriptObject* rest = newObject();
      check(codec->decode(t, nullptr, third, rest, &encoding, &error));
    }
  }
  static void check(bool ok) { fuzz::check(ok); }

  void run(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    SolFileView view;
    std::string reason;
    bool parsed = parseSolFile(bytes, view, reason);
    if (parsed) {
      check(view.bodyOffset <= bytes.size() && view.bodySize <= bytes.size() - view.bodyOffset);
      if (view.version == kSolVersion) {
        std::string again = encodeSolFile(view.name, view.stamp, bytes.substr(view.bodyOffset, view.bodySize),
                                          view.fullName);
        if (again.size() == bytes.size()) check(again == bytes);
      }
      body(bytes.substr(view.bodyOffset, view.bodySize));
    } else {
      check(!reason.empty());
    }
    body(bytes);

    std::error_code ec;
    std::filesystem::remove_all(root + "/o", ec);
    SharedObjectPaths paths;
    paths.storedName = parsed ? view.name : "progress";
    paths.key = "/k";
    paths.filePath = root + "/o/progress.sol";
    paths.existingFile = paths.filePath;
    paths.fullName = parsed ? view.fullName : std::string();
    std::filesystem::create_directories(root + "/o");
    std::ofstream(paths.filePath, std::ios::binary) << bytes;

    Count reports;
    PlatformFileSystem files;
    SharedObjectManager manager(files, &reports);
    tq::testing::NumberBody body;
    auto* core = new SharedObjectCore(manager, paths, kSharedObjectPersistent | kSharedObjectLocal, &body);
    core->load();
    if (reports.lines > 0) {
      // Refused: nothing loaded, the file untouched until a write.
      check(body.entries.empty() && core->damaged());
      check(slurp(paths.filePath) == bytes);
      body.set("n", 1);
      check(core->flush() == 1);
      check(slurp(paths.filePath + ".damaged") == bytes);
      return;
    }
    check(parsed);
    const size_t loaded = body.entries.size();
    body.set("fuzz", 1);
    check(core->flush() == 1);
    tq::testing::NumberBody back;
    SharedObjectManager second(files, &reports);
    auto* again = new SharedObjectCore(second, paths, kSharedObjectPersistent | kSharedObjectLocal, &back);
    again->load();
    check(reports.lines == 0);
    check(back.entries.size() == body.entries.size() && back.entries.size() >= loaded);
  }

  std::string root;
  std::unique_ptr<tq::testing::ThreadHeap> heap;
  exec::ExecutionManager exec;
  std::unique_ptr<tq::testing::WorkerTestCore> vm;
  std::unique_ptr<GCRoot<Toplevel>> top;
  std::unique_ptr<CallFrameScope> frame;
  BodyScriptHost scriptHost;
  std::unique_ptr<script2::Script2Runtime> runtime;
  std::unique_ptr<amf::AmfSharedObjectBodyCodec> codec;
};

}  // namespace

TQ_FUZZ_WORLD_ENTRY_POINTS(World)
