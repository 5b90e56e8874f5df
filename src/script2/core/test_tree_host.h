// A test host with a small clip tree: nodes with instance names, a parent,
// children in order, a movie version and a _lockroot flag; every node with a
// timeline gets its clip object on first need. Level roots and the context
// root are set by the test; clip property i reads i * 10.
#pragma once

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "script2/core/coerce.h"
#include "script2/objects/test_host.h"

namespace tq::script2::testing {

// One FakeNode plays both the node and its timeline: the host casts its address to either type and
// back. Those pointers are only handles and must be cast back before anything is read through
// them. The object root starts empty and is filled on first request.
struct FakeNode {
  FakeNode(Collector* c, std::string n) : name(std::move(n)), object(c) {}
  std::string name;
  FakeNode* parent = nullptr;
  std::vector<FakeNode*> children;
  int version = 7;
  bool lockRoot = false;
  bool hasTimeline = true;
  GCRootRC<Script2Object> object;
  std::vector<std::pair<std::string, int>> labels;
};

// Answers the runtime's questions about clips from the FakeNode tree. Tests build the tree with
// add() and set the public fields directly; the calls worth checking are recorded in fields such
// as scrollSet and classesSet.
class TreeHost : public TestHost {
 public:
  // Owns the nodes. Each is allocated separately, so its address, which serves as its handle,
  // stays the same when the vector grows.
  std::vector<std::unique_ptr<FakeNode>> nodes;
  std::vector<std::pair<int32_t, FakeNode*>> levels;
  FakeNode* root = nullptr;  // context root
  FakeNode* stage = nullptr;
  GCRootRC<Script2Object> global;
  bool sandbox = false;
  bool blocked = false;
  std::vector<std::string> classesSet;

  explicit TreeHost(Collector* c) : global(c) {}

  // Needs rt to be set, since the node's object root is made on its collector. A null parent makes
  // a top node. Level roots must also be entered in levels.
  FakeNode* add(FakeNode* parent, const char* name, int version = 7) {
    nodes.push_back(std::make_unique<FakeNode>(rt->collector(), name));
    FakeNode* n = nodes.back().get();
    n->parent = parent;
    n->version = version;
    if (parent) parent->children.push_back(n);
    return n;
  }
  static FakeNode* fake(Script2Node* n) { return reinterpret_cast<FakeNode*>(n); }
  static Script2Node* node(FakeNode* n) { return reinterpret_cast<Script2Node*>(n); }
  static Script2Timeline* timeline(FakeNode* n) { return reinterpret_cast<Script2Timeline*>(n); }
  Script2Object* objectOf(FakeNode* n) { return scriptObjectOf(timeline(n)); }

  // The object is kept in the node, so repeated calls give the same pointer and tests can compare
  // by identity.
  Script2Object* scriptObjectOf(Script2Timeline* t) override {
    FakeNode* n = reinterpret_cast<FakeNode*>(t);
    if (!n->object.get()) n->object = Script2Object::createClip(*rt, t);
    return n->object.get();
  }
  // Walks from the clip up to the stage, putting each name in front; a clip directly below the
  // stage gets no leading dot. For b under a this goes "b" to ".b", then ".a.b", then
  // "_level0.a.b". The result is a malloc'd copy with its NUL, or null when no node has this
  // object.
  char* targetPath(Script2Object* clip) override {
    for (auto& n : nodes)
      if (n->object.get() == clip) {
        std::string p;
        for (FakeNode* k = n.get(); k && k != stage; k = k->parent)
          p = k->parent && k->parent != stage ? "." + k->name + p : k->name + p;
        char* r = static_cast<char*>(std::malloc(p.size() + 1));
        std::memcpy(r, p.c_str(), p.size() + 1);
        return r;
      }
    return nullptr;
  }
  Script2Node* nodeOfTimeline(Script2Timeline* t) override {
    return reinterpret_cast<Script2Node*>(t);
  }
  // Clearing hasTimeline makes a node that exists in the tree but has no timeline.
  Script2Timeline* timelineOfNode(Script2Node* n) override {
    return n && fake(n)->hasTimeline ? reinterpret_cast<Script2Timeline*>(n) : nullptr;
  }
  Script2Node* parentNode(Script2Node* n) override { return node(fake(n)->parent); }
  int nodeMovieVersion(Script2Node* n) override { return fake(n)->version; }
  bool nodeLocksRoot(Script2Node* n) override { return fake(n)->lockRoot; }
  // The converted name is freed here, and a null conversion counts as an empty name. Among
  // children of equal name the first one added wins; cs selects exact comparison.
  Script2Node* childNamed(Script2Node* n, Script2String* name, bool cs, bool) override {
    char* t = name->toUtf8();
    std::string want = t ? t : "";
    std::free(t);
    for (FakeNode* c : fake(n)->children) {
      if (cs ? c->name == want : strcasecmp(c->name.c_str(), want.c_str()) == 0) return node(c);
    }
    return nullptr;
  }
  Script2Node* contextRoot() override { return node(root); }
  // The stage bounds the search from every node, so it is not itself a target.
  Script2Node* lookupBoundary(Script2Node*) override { return node(stage); }
  Script2Node* levelNode(int32_t level) override {
    for (auto& [n, f] : levels)
      if (n == level) return node(f);
    return nullptr;
  }
  bool inApplicationSandbox() override { return sandbox; }
  bool levelAccessBlocked() override { return blocked; }
  Script2Object* globalObject(bool create) override {
    if (!global.get() && create) global = Script2Object::create(*rt);
    return global.get();
  }
  void setObjectClass(Script2Object* o, const char* name, bool flag) override {
    classesSet.push_back(name);
    TestHost::setObjectClass(o, name, flag);
  }
  bool getClipProperty(Script2Timeline*, int index, Script2Value* out) override {
    *out = Script2Value::fromInt(*rt, index * 10);
    return true;
  }
  // A with-scope list the test sets (-1: none).
  int scopeCount = -1;
  // Rooted so that the scope objects survive a collection while the test runs. There are four
  // slots, so a list may hold at most four objects.
  std::unique_ptr<GCRootRC<Script2Object>> scopes[4];
  int scopeList(Script2Object** out, int capacity) override {
    for (int i = 0; i < scopeCount && i < capacity; ++i) out[i] = scopes[i] ? scopes[i]->get() : nullptr;
    return scopeCount;
  }
  // An empty list leaves the count at 0, an existing list without entries, which differs from -1
  // for no list.
  void setScopes(std::initializer_list<Script2Object*> list) {
    scopeCount = 0;
    for (Script2Object* o : list) {
      scopes[scopeCount] = std::make_unique<GCRootRC<Script2Object>>(rt->collector());
      *scopes[scopeCount++] = o;
    }
  }
  // One object with a bound text field (scroll 4, maxscroll 9).
  HeldPointer<Script2Object> boundObject;
  // boundObject holds its object independently of the base host's fields, so it has to be let go
  // here as well.
  void releaseHeld() override {
    boundObject.release();
    TestHost::releaseHeld();
  }
  int32_t scrollSet = 0;
  bool boundTextField(Script2Object* o) override { return o == boundObject; }
  // Lines are 0-based, as in setTextFieldScroll; a script reads the maximum of 9 as 10.
  bool textFieldScroll(Script2Object*, bool maximum, double* out) override {
    *out = maximum ? 9 : 4;
    return true;
  }
  void setTextFieldScroll(Script2Object*, int32_t scroll) override { scrollSet = scroll; }
  int timelineLevel(Script2Timeline* t) override {
    for (auto& [n, f] : levels)
      if (timeline(f) == t) return n;
    return -1;
  }

  // Sort flags set (+1) and cleared (-1), in order.
  std::vector<int> stateFlagCalls;
  // Calls with other flag values leave no record.
  void setTimelineStateFlag(Script2Timeline*, uint32_t flag, bool on) override {
    if (flag == 0x1000) stateFlagCalls.push_back(on ? 1 : -1);
  }

  // Labels match by exact case; the stored frame is returned unchanged, and -1 means not found.
  int32_t frameOfLabel(Script2Timeline* t, const char* label) override {
    for (auto& [l, f] : reinterpret_cast<FakeNode*>(t)->labels)
      if (l == label) return f;
    return -1;
  }
};

class TreeTest : public Script2Test {
 protected:
  // The order matters: the old runtime goes before the host it was built on, and rt is set before
  // the first add(), which takes the collector from it. Level 0 then becomes the context root.
  void SetUp() override {
    Script2Test::SetUp();
    // The runtime must ask the tree host: rebuild both.
    runtime_.reset();
    host_ = std::make_unique<TreeHost>(c());
    runtime_ = std::make_unique<Script2Runtime>(c(), host_.get());
    host_->rt = runtime_.get();
    stage = tree().add(nullptr, "stage");
    level0 = tree().add(stage, "_level0");
    tree().stage = stage;
    tree().root = level0;
    tree().levels.push_back({0, level0});
  }
  // The cast holds only after SetUp has put a TreeHost in place of the base fixture's host.
  TreeHost& tree() { return static_cast<TreeHost&>(host()); }
  Script2Value clip(FakeNode* n) { return Script2Value::fromObject(rt(), tree().objectOf(n)); }

  FakeNode* stage = nullptr;
  FakeNode* level0 = nullptr;
};

}  // namespace tq::script2::testing
