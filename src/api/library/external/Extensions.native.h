// Native halves of ExtensionContext and ExtensionInfo.
//
// ExtensionContextObject: the package's record (player/core/extensions),
// the functions its context initializer named (the first of a name
// stays), the script data, and what one native call needs: the values
// native code may hold during the outermost call (the arguments and what
// it made), the buffers it was given for the call (freed when it ends) and
// the objects it acquired (each released when the call ends: one left
// acquired is IllegalOperationError 3503, raised after every list was
// released). Native code holds the context as a number, looked up in the
// process-wide live set (player/core/extensions/extension_calls.h); it may
// post status events from any thread, but reads and makes values only on
// the player's thread inside a call of the same context.
//
// A C++ exception out of extension code is caught at the call: the call's
// values and acquired objects are dropped and script gets 3502.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "player/core/extensions/extension_abi.h"
#include "player/core/extensions/extension_calls.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace tq {
class ArrayObject;
class ExtensionRecord;
class PlayerScriptCore;
}  // namespace tq

namespace api::natives {

class ExtensionContextTarget;

class ExtensionContextObject final : public EventDispatcherObject {
 public:
  ExtensionContextObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  ~ExtensionContextObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // call's rest values are read where they lie: no Array is made for a
  // call from script. _call takes them as an Array.
  tq::pc::Value call(tq::String* functionName, int32_t count, const uint64_t* args);
  tq::pc::Value _call(tq::String* functionName, builtin::Array args);
  tq::pc::ObjectHandle get__functions();
  bool _disposed() { return disposed_; }
  tq::pc::Value getScriptData();
  void setScriptData(tq::pc::Value value);
  void dispose();

  // --- for the class's factory ------------------------------------------------
  // Binds the package, asks its context initializer for the functions.
  void createFunctions(std::shared_ptr<tq::ExtensionRecord> record, tq::String* contextType);

  // --- for the C interface (player's thread, inside a call) ------------------
  // The value is one native code may use now: a primitive, or recorded.
  bool isCallValue(tq::Atom value) const;
  // Records a value native code made; false when the call cannot hold it.
  bool recordValue(tq::Atom value);
  // A buffer that lives until the outermost call ends.
  void* callAllocation(size_t bytes);
  enum AcquiredList { kAcquiredBitmaps = 0, kAcquiredByteArrays = 1, kAcquiredMediaBuffers = 2, kAcquiredLists = 3 };
  bool isAcquired(AcquiredList list, tq::ScriptObject* object) const;
  void addAcquired(AcquiredList list, tq::ScriptObject* object);
  bool removeAcquired(AcquiredList list, tq::ScriptObject* object);
  void* nativeData() const { return nativeData_; }
  void setNativeData(void* data) { nativeData_ = data; }
  bool inCall() const { return callDepth_ > 0; }
  // Sizes for tests.
  size_t functionCount() const { return functions_.size(); }

 private:
  struct FunctionEntry {
    std::string name;  // UTF-8
    void* data;
    TQExtFunction function;
  };

  // The call itself: `count` values, the i-th from `at(i)`.
  template <class At>
  tq::pc::Value callWith(tq::String* functionName, uint32_t count, At at);
  void enterCall();
  // Ends a call: frees its buffers, releases every acquired object; with
  // `check`, 3503 when anything was still acquired.
  void leaveCall(bool check);
  void releaseAcquired(AcquiredList list);
  // The steps of dispose that may run from the destructor: no call is
  // entered there (nothing may be allocated while the collector sweeps).
  void closeContext(bool fromDestructor);

  std::shared_ptr<tq::ExtensionRecord> record_;  // shared with the registry: a context may outlive the player
  bool initialising_ = false;
  bool disposed_ = false;
  bool haveFunctions_ = false;
  std::vector<FunctionEntry> functions_;
  tq::GCMemberRC<tq::String> lastName_;  // the name the last lookup found, at lastIndex_
  size_t lastIndex_ = 0;
  tq::PlayerScriptCore* scriptCore_ = nullptr;  // this object's core, as the player made it
  int32_t callDepth_ = 0;
  tq::GCMemberRC<tq::ArrayObject> callObjects_;
  tq::GCMemberRC<tq::ArrayObject> acquired_[kAcquiredLists];
  tq::GCMemberRC<tq::ArrayObject> scriptData_;  // one element, made on the first store
  tq::GCMember<tq::GCWeakRef> self_;  // keeps the cell the handle's target reads
  std::vector<std::vector<void*>> callAllocations_;  // malloc buffers, one list per call
  void* nativeData_ = nullptr;
  std::unique_ptr<tq::ExtensionContextHandle> handle_;
};

class ExtensionContextClass final : public tq::ClassClosure {
 public:
  ExtensionContextClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}

  api::glint_external::ExtensionContext _createExtensionContext(tq::String* extensionID, tq::String* contextType);
  tq::String* _getExtensionDirectory(tq::String* extensionID);
  bool loadExtension(tq::String* extensionID, api::glint_filesystem::File folder);
  api::glint_external::ExtensionInfo getExtensionInfo(tq::String* extensionID);
  tq::pc::ObjectHandle get_knownExtensions();
};

class ExtensionInfoObject final : public tq::ScriptObject {
 public:
  ExtensionInfoObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}

  tq::String* get_extensionID();
  bool get_inAppDescriptor();
  bool get_isDynamic();
  bool get_isLoaded();
  tq::String* get_name() { return descriptorText(0); }
  tq::String* get_description() { return descriptorText(1); }
  tq::String* get_copyright() { return descriptorText(2); }
  tq::String* get_versionNumber() { return descriptorText(3); }
  bool load();

  void bind(const std::string& id, tq::ExtensionRecord* record) {
    id_ = id;
    record_ = record;
  }
  const std::string& id() const { return id_; }

 private:
  tq::String* descriptorText(int which);

  std::string id_;
  tq::ExtensionRecord* record_ = nullptr;
  bool descriptorRead_ = false;
  std::string texts_[4];
  bool present_[4] = {};
};

class ExtensionInfoClass final : public tq::ClassClosure {
 public:
  ExtensionInfoClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  // The info made for the id before, else a new one bound to its record.
  tq::ScriptObject* infoFor(tq::String* id);

 private:
  tq::GCMemberRC<tq::ArrayObject> infos_;
};

}  // namespace api::natives
