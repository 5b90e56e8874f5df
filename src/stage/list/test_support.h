// Shared fixture of the display-list tests: a collector entered on the
// test's thread, a shape host and a display list, an event sink that records
// the events and runs a test's reaction, and script peers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "stage/list/display_list.h"
#include "render/shapes/shape_test_host.h"

namespace tq::testing {

class TestPeer final : public GCTraceableObject {
 public:
  bool gcTrace(Collector*, size_t) override { return false; }
};

class RecordingSink : public DisplayEventSink {
 public:
  void removed(CoreDisplayObject* node, bool onStage) override {
    log.push_back("removed:" + node->name() + (onStage ? "+stage" : ""));
    if (onRemoved) onRemoved(node);
  }
  void added(CoreDisplayObject* node, bool onStage) override {
    log.push_back("added:" + node->name() + (onStage ? "+stage" : ""));
    if (onAdded) onAdded(node);
  }
  bool isPlatformView(const CoreDisplayObject* n) override { return n->name() == platformView; }
  CoreDisplayObject* buttonStateTarget(const CoreDisplayObject* button) override {
    ++stateTargetAsks;
    return stateTarget ? stateTarget(button) : nullptr;
  }
  std::vector<std::string> log;
  std::function<CoreDisplayObject*(const CoreDisplayObject*)> stateTarget;
  int stateTargetAsks = 0;
  std::function<void(CoreDisplayObject*)> onRemoved, onAdded;
  std::string platformView = "\x01";
};

class DisplayListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!processHeap()) {
      HeapConfig config;
      heapInit(config);
    }
    collector_ = std::make_unique<Collector>(CollectorConfig());
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
    list_ = std::make_unique<DisplayList>(collector_.get(), &host_);
    list_->setEvents(&sink_);
  }
  void TearDown() override {
    scope_.reset();
    collector_.reset();  // finalizes the nodes while the list still exists
    list_.reset();
  }
  Collector* c() { return collector_.get(); }
  DisplayList& list() { return *list_; }

  // A visible node with a script peer and a name (as script makes them).
  CoreDisplayObject* node(const std::string& name, bool peer = true) {
    CoreDisplayObject* n = CoreDisplayObject::create(*list_);
    n->setName(name);
    n->setFlags(CoreDisplayObject::kVisible);
    if (peer) n->setScriptPeer(new (c()) TestPeer());
    return n;
  }
  const DisplayCharacterDef* shapeDef(uint16_t id, int version = 10) {
    DisplayCharacterDef d;
    d.id = id;
    d.kind = DisplayCharacterDef::kShape;
    d.version = version;
    return &dict_.add(std::move(d));
  }
  // Names of the children in list order.
  static std::string names(CoreDisplayObject* p) {
    std::string s;
    for (CoreDisplayObject* c = p->firstChild(); c; c = c->nextSibling()) s += (s.empty() ? "" : ",") + c->name();
    return s;
  }
  static std::string depths(CoreDisplayObject* p) {
    std::string s;
    for (CoreDisplayObject* c = p->firstChild(); c; c = c->nextSibling())
      s += (s.empty() ? "" : ",") + std::to_string(c->depth());
    return s;
  }

  TestShapeHost host_;
  CharacterDictionary dict_;
  RecordingSink sink_;
  std::unique_ptr<DisplayList> list_;
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
};

}  // namespace tq::testing
