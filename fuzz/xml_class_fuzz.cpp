// Fuzzes the XML and XMLList classes on the declared builtin library: the
// first byte picks the settings, the text up to the first NUL is read by
// `new XML` (or `new XMLList` when bit 7 is set), and every later byte is
// one operation (its low five bits) with a name from a small table (its
// high three bits) on a few live values: reads, assignments and deletes by
// name and index, descendants, the insertion natives, copies, equality,
// printing, normalize, renaming, namespaces, and a listener that deletes
// children of whatever it is told about while the operations run. Every
// operation either works or raises one of the listed errors; the rest is
// what ASan and UBSan watch. A run stops once the work its values stand
// for passes a budget (see valueWork).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "fuzz_check.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/runtime_helpers.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace {

using tq::fuzz::check;
using namespace tq;

// Errors the operations raise for hostile values: null and undefined
// operands, conversions, stack overflow (deep trees, cycles), the parser's
// and the name checks' TypeErrors, one-item natives on other lists (1086),
// index stores on XML (1087), name stores on lists (1089), an invalid
// name (1117), a cycle (1118), a listener that is no function (1508).
bool listed(int32_t id) {
  switch (id) {
    case 1006: case 1009: case 1010: case 1023: case 1034: case 1069:
    case 1117: case 1118: case 1508:
      return true;
    default:
      return (id >= 1083 && id <= 1097) || id == 1104;
  }
}

const char* const kNames[8] = {"a", "b", "*", "@x", "@*", "c", "0", "@y"};

// The listener: deletes the first child of the holder it is told about
// (not from inside its own deletions), so trees change under operations.
int gListenerDepth = 0;
class Listener final : public FunctionObject {
 public:
  Listener(DispatchTable* t, ScriptObject* d) : FunctionObject(t, nullptr, d) { callEntry_ = &run; }
  static Atom run(FunctionObject*, int32_t argc, Atom* argv) {
    if (argc < 2 || gListenerDepth) return kUndefinedAtom;
    XMLObject* holder = XMLObject::asXML(argv[1]);
    if (!holder || !holder->node()->isElement()) return kUndefinedAtom;
    ++gListenerDepth;
    try {
      holder->delUintProperty(0);
    } catch (...) {
      --gListenerDepth;
      throw;
    }
    --gListenerDepth;
    return kUndefinedAtom;
  }
};

struct World {
  World() {
    heap = std::make_unique<testing::ThreadHeap>();
    installRecordBuiltinLibraryLoader();
    core = std::make_unique<testing::WorkerTestCore>(heap->c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(*core);
    top = std::make_unique<GCRoot<Toplevel>>(heap->c(), createBuiltinToplevel(core.get(), nullptr));
    char probe;
    core->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 256 * 1024);
    frame = std::make_unique<CallFrameScope>(core.get(), 0);
    frame->link().setDefaultXmlNamespace(t()->publicNamespace());
    k3 = std::make_unique<GCRootRC<Namespace>>(
        heap->c(), core->newNamespaceForUri(core->internStringLatin1("tq.builtin.k3"), Namespace::kNamespace));
    other = std::make_unique<GCRootRC<Namespace>>(
        heap->c(), core->newNamespaceFromPrefixUri(str("q"), str("urn:q"), Namespace::kNamespace));
    ClassClosure* fc = t()->functionClass();
    void* mem = ScriptObject::allocate(fc->instanceVTable(), sizeof(Listener));
    listener = std::make_unique<GCRootRC<ScriptObject>>(
        heap->c(), ::new (mem) Listener(fc->instanceVTable(), fc->prototype()));
  }
  ~World() {
    listener.reset();
    other.reset();
    k3.reset();
    frame.reset();
    top.reset();
    core.reset();
    heap.reset();
  }

  Toplevel* t() { return top->get(); }
  Atom str(const char* s) { return core->internStringLatin1(s)->toAtom(); }
  Multiname publicName(const char* n) {
    return Multiname(NamespaceSet::createSingle(heap->c(), t()->publicNamespace()), core->internStringLatin1(n));
  }
  static ScriptObject* xmlish(Atom a) {
    if (XMLObject::asXML(a)) return XMLObject::asXML(a);
    return XMLListObject::asXMLList(a);
  }
  Atom call(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Multiname m(k3->get(), core->internStringLatin1(name));
    Atom argv[4] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return t()->callProperty(receiver, m, argc, argv);
  }

  // One operation on values[at] with values[with] as the operand; a result
  // worth keeping goes into values[put].
  void step(uint8_t op, Atom* values, uint32_t at, uint32_t with, uint32_t put) {
    Atom v = values[at];
    ScriptObject* o = xmlish(v);
    if (!o) return;
    const char* name = kNames[op >> 5];
    Atom w = values[with];
    switch (op & 31) {
      case 0: values[put] = o->getMultinameProperty(publicName(name)); break;
      case 1: o->setMultinameProperty(publicName(name), w); break;
      case 2: o->setMultinameProperty(publicName(name), str("v")); break;
      case 3: o->deleteMultinameProperty(publicName(name)); break;
      case 4: values[put] = o->getDescendants(publicName(name)); break;
      case 5: values[put] = o->getUintProperty(op >> 5); break;
      case 6: o->setUintProperty(op >> 5, w); break;
      case 7: o->delUintProperty(op >> 5); break;
      case 8: values[put] = call(v, "appendChild", {w}); break;
      case 9: values[put] = call(v, "prependChild", {w}); break;
      case 10: values[put] = call(v, "insertChildAfter", {o->getUintProperty(0), w}); break;
      case 11: values[put] = call(v, "insertChildBefore", {kNullObjectAtom, w}); break;
      case 12: values[put] = call(v, "replace", {str(name), w}); break;
      case 13: values[put] = call(v, "setChildren", {w}); break;
      case 14: call(v, "normalize", {}); break;
      case 15: values[put] = call(v, "copy", {}); break;
      case 16: core->toXMLString(v); break;
      case 17: atomEquals(core.get(), v, w); break;
      case 18: values[put] = atomAdd(core.get(), v, w); break;
      case 19: values[put] = call(v, "children", {}); break;
      case 20: values[put] = call(v, "attributes", {}); break;
      case 21: values[put] = call(v, "parent", {}); break;
      case 22:
        if (XMLObject::asXML(v)) call(v, "setNotification", {(op >> 5) & 1 ? listener->get()->toAtom() : kNullObjectAtom});
        break;
      case 23: call(v, "setName", {str(name[0] == '@' ? name + 1 : name)}); break;
      case 24: call(v, "setLocalName", {str("n")}); break;
      case 25: call(v, "addNamespace", {other->get()->toAtom()}); break;
      case 26: call(v, "setNamespace", {other->get()->toAtom()}); break;
      case 27: call(v, "removeNamespace", {other->get()->toAtom()}); break;
      case 28: values[put] = call(v, "text", {}); break;
      case 29: values[put] = call(v, "elements", {str(name)}); break;
      case 30:
        call(v, "inScopeNamespaces", {});
        call(v, "namespaceDeclarations", {});
        call(v, "namespace", {});
        call(v, "childIndex", {});
        call(v, "hasSimpleContent", {});
        call(v, "contains", {w});
        break;
      default: core->atomToString(v); break;
    }
  }

  // A bound on the work one operation may do on a value: the nodes a walk
  // over the tree it is in meets (a node linked into two parents is met
  // twice: linking list items without detaching them makes a tree whose
  // paths double with every such assignment, and printing follows every
  // path), plus its text by the 64 units; for a list, the same over each
  // item's tree. A run stops once its values pass the budget: that growth
  // is the operations' meaning, not a fault.
  static constexpr size_t kWorkBudget = 8192;
  static const XMLTreeNode* rootOf(const XMLTreeNode* n) {
    // Bounded: linking without detaching can make the parents a cycle.
    for (uint32_t up = 0; n->parent() && up < (1u << 18); ++up) n = n->parent();
    return n;
  }
  static size_t textWork(const String* s) { return s ? size_t(s->length()) / 64 : 0; }
  static size_t treeWork(const XMLTreeNode* root, size_t budget) {
    const XMLTreeNode* work[64];
    uint32_t top = 0;
    size_t total = 0;
    work[top++] = root;
    while (top) {
      const XMLTreeNode* n = work[--top];
      total += 1 + textWork(n->value());
      for (uint32_t i = 0; i < n->numAttributes(); ++i)
        if (const XMLTreeNode* a = n->attributeAt(i)) total += 1 + textWork(a->value());
      if (total > budget) return total;
      for (uint32_t i = 0; i < n->numChildren(); ++i) {
        const XMLTreeNode* c = n->childAt(i);
        if (!c) continue;
        if (top == 64) return budget + 1;  // deeper than any run needs
        work[top++] = c;
      }
    }
    return total;
  }
  static size_t valueWork(Atom v) {
    if (XMLObject* x = XMLObject::asXML(v)) return treeWork(rootOf(x->node()), kWorkBudget);
    XMLListObject* l = XMLListObject::asXMLList(v);
    // A list read from a list read from a list...: resolving an empty one
    // resolves its target, whose Put resolves it again, so a chain's cost
    // doubles per link (as the resolution is written). Long chains stop too.
    uint32_t links = 0;
    for (XMLListObject* t = l; t && links <= 10; t = XMLListObject::asXMLList(t->targetObject())) ++links;
    if (links > 10) return kWorkBudget + 1;
    size_t total = 0;
    for (uint32_t i = 0; l && i < l->length() && total <= kWorkBudget; ++i)
      if (const XMLTreeNode* n = l->getNode(i)) total += treeWork(rootOf(n), kWorkBudget);
    return total;
  }

  void run(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return;
    uint8_t flags = data[0];
    Atom c = t()->builtinClass(XMLClass::kClassNumber)->toAtom();
    t()->setPublicProperty(c, "ignoreComments", (flags & 1) ? kTrueAtom : kFalseAtom);
    t()->setPublicProperty(c, "ignoreProcessingInstructions", (flags & 2) ? kTrueAtom : kFalseAtom);
    t()->setPublicProperty(c, "ignoreWhitespace", (flags & 4) ? kTrueAtom : kFalseAtom);
    t()->setPublicProperty(c, "prettyPrinting", (flags & 8) ? kTrueAtom : kFalseAtom);
    t()->setPublicProperty(c, "prettyIndent", atomFromInt32((flags >> 4) & 7));
    size_t end = 1;
    while (end < size && data[end]) ++end;
    Atom text = String::createLatin1(core.get(), reinterpret_cast<const char*>(data + 1), int32_t(end - 1))->toAtom();
    // The live values, on the machine stack (scanned by the collector).
    Atom values[4] = {kUndefinedAtom, kUndefinedAtom, kUndefinedAtom, kUndefinedAtom};
    try {
      Atom argv[2] = {kUndefinedAtom, text};
      uint32_t n = (flags & 128) ? XMLListClass::kClassNumber : XMLClass::kClassNumber;
      values[0] = t()->builtinClass(n)->construct(1, argv);
      Atom second[2] = {kUndefinedAtom, str("<s a='1'><t/>u</s>")};
      values[1] = t()->builtinClass(XMLClass::kClassNumber)->construct(1, second);
      values[2] = str("<w/>");
      values[3] = values[0];
    } catch (const ScriptException& e) {
      int32_t id = errorOf(e);
      if (!listed(id)) std::fprintf(stderr, "construction: error %d\n", id);
      check(listed(id));
      return;
    }
    for (size_t i = end + 1, k = 0; i < size && k < 64; ++i, ++k) {
      size_t work = 0;
      for (Atom v : values) work += valueWork(v);
      if (work > kWorkBudget) break;
      uint8_t op = data[i];
      uint32_t at = uint32_t(k % 4), with = uint32_t((k + 1 + (op & 1)) % 4), put = uint32_t((k + 3) % 4);
      if (put == 0) put = 3;
      try {
        step(op, values, at, with, put);
      } catch (const ScriptException& e) {
        int32_t id = errorOf(e);
        if (!listed(id)) std::fprintf(stderr, "operation %u: error %d\n", op & 31u, id);
        check(listed(id));
      }
    }
    if (++runs % 64 == 0) heap->c()->collect(true, false);
  }

  int32_t errorOf(const ScriptException& e) {
    return atomToInt32(t()->getPublicProperty(e.exception->value(), "errorID"));
  }

  exec::ExecutionManager exec;
  std::unique_ptr<testing::ThreadHeap> heap;
  std::unique_ptr<testing::WorkerTestCore> core;
  std::unique_ptr<GCRoot<Toplevel>> top;
  std::unique_ptr<CallFrameScope> frame;
  std::unique_ptr<GCRootRC<Namespace>> k3, other;
  std::unique_ptr<GCRootRC<ScriptObject>> listener;
  uint32_t runs = 0;
};

}  // namespace

TQ_FUZZ_WORLD_ENTRY_POINTS(World)
