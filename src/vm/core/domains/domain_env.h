// The run-time environment of a domain: which script environment runs each
// script initializer of the domain, the toplevel that holds the globals, and
// the domain global memory that the fast memory instructions read and write.
//
// The global memory's base and size are plain fields (the instructions read
// them with no indirection); guarded copies, XOR-ed with process cookies,
// sit in a separate record and are compared whenever the memory changes: a
// mismatch means memory was overwritten and ends the process at once.
//
// Seam: the byte-array object that provides global memory belongs to the
// builtin library; it subscribes environments through `GlobalMemoryHooks`.
// With no hooks installed an object cannot be installed (answer false) and
// only the default 1024-byte memory exists.
//
// Every environment is announced to the script core of its collector when
// it is made (DomainEnvHooks::created), and every change of the global
// memory's size too, for the host's telemetry.
#pragma once

#include <atomic>
#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/domains/domain.h"
#include "vm/core/tables/atom_table_object.h"

namespace tq {

class MethodEnv;
class Toplevel;

class DomainEnv;

struct GlobalMemoryHooks {
  // Subscribes `env` to the storage changes of the byte-array object;
  // answers false when it cannot. The object then calls
  // DomainEnv::globalMemoryMoved with its storage.
  bool (*subscribe)(RcObjectBase* byteArray, DomainEnv* env) = nullptr;
  void (*unsubscribe)(RcObjectBase* byteArray, DomainEnv* env) = nullptr;
  // The object's storage may have been moved by another worker: the object
  // tells its environments on this core (globalMemoryMoved) if it did.
  void (*refresh)(RcObjectBase* byteArray, DomainEnv* env) = nullptr;
};
// Process-wide: installed once at start-up by the builtin library.
GlobalMemoryHooks& globalMemoryHooks();

// Bumped whenever storage that several workers share moves or changes size.
// A core that sees it changed refreshes the global memory of its own
// environments (DomainEnv::refreshGlobalMemory) before it runs script again;
// no thread touches another core's environments.
std::atomic<uint64_t>& sharedGlobalMemoryGeneration();

// What the script core hears of the environments made on its collector; the
// core sits above this layer and installs these once per process (null:
// nobody listens).
struct DomainEnvHooks {
  // A new environment (the core lists every environment made on it).
  std::atomic<void (*)(Collector* c, DomainEnv* env)> created{nullptr};
  // The global memory changed to `size` bytes (the host's telemetry reports
  // it).
  std::atomic<void (*)(Collector* c, uint32_t size)> memoryChanged{nullptr};
};
DomainEnvHooks& domainEnvHooks();

class DomainEnv final : public GCTraceableObject {
 public:
  static constexpr uint32_t kDefaultMemorySize = 1024;

  static DomainEnv* create(Collector* c, Domain* domain, DomainEnv* base);
  // The same over `base`, except that where `base`'s chain and `own`'s
  // meet a domain, `own`'s environment of that domain stands in the chain:
  // code of another toplevel placed under `base`'s definitions keeps its
  // own toplevel's environments of the domains both share (a library's).
  static DomainEnv* createOver(Collector* c, Domain* domain, DomainEnv* base, DomainEnv* own);
  ~DomainEnv() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  Domain* domain() const { return domain_; }
  uint32_t baseCount() const { return baseCount_; }
  DomainEnv* bases(uint32_t k) const { return basesArray()[k].get(); }
  DomainEnv* base() const { return baseCount_ > 1 ? bases(1) : nullptr; }

  Toplevel* toplevel() const { return toplevel_; }
  void setToplevel(Toplevel* t) { toplevel_ = t; }
  // This environment's toplevel, else the nearest base's.
  Toplevel* findToplevel() const;

  // --- script environments -------------------------------------------------

  // The script environment of a script initializer. `definedIn` is the
  // domain whose tables define the script: when this environment has no
  // entry, the base environment of that domain is asked (its own entry
  // only) and the answer is remembered here.
  MethodEnv* lookupScriptEnvironment(MethodInfo* script, Domain* definedIn);
  // The script the multiname names in this domain, then its environment;
  // ambiguousScript() is answered as it stands (the caller raises 1008).
  MethodEnv* lookupScriptEnvironmentByMultiname(const Multiname& m, MethodInfo** outScript);
  void registerScriptEnvironment(MethodInfo* script, MethodEnv* env);

  // --- global memory -------------------------------------------------------

  uint8_t* memoryBase() const { return memoryBase_; }
  uint32_t memorySize() const { return memorySize_; }
  RcObjectBase* memoryObject() const { return memoryObject_; }
  // Installs a byte-array object's storage (null: back to the default
  // memory). False when the object cannot be subscribed to.
  bool installGlobalMemory(RcObjectBase* byteArray);
  // The providing object's storage moved or changed size. A size below
  // 1024 gives the default memory.
  void globalMemoryMoved(uint8_t* base, uint32_t size);
  // Asks the providing object whether its storage moved meanwhile (on
  // another worker); nothing for the default memory.
  void refreshGlobalMemory();
  // The base and size as their guarded copies give them, for natives that
  // address the memory themselves: a copy that disagrees with the field
  // ends the process.
  void checkedMemory(uint8_t** base, uint32_t* size) const;

 private:
  friend struct DomainEnvTestAccess;
  struct Guard {
    uintptr_t defaultMemory;
    uintptr_t memoryBase;
    uint32_t memorySize;
    uint32_t pad;
    uintptr_t baseXorSize;
  };

  explicit DomainEnv(uint32_t baseCount) : baseCount_(baseCount) {}
  GCMember<DomainEnv>* basesArray() const {
    return reinterpret_cast<GCMember<DomainEnv>*>(const_cast<DomainEnv*>(this) + 1);
  }
  Guard* guard() const;
  void writeGuard();

  GCMember<AtomHashtableHolder> scriptEnvs_;
  GCMember<Domain> domain_;
  GCMember<Toplevel> toplevel_;
  uint8_t* defaultMemory_ = nullptr;
  uint8_t* memoryBase_ = nullptr;
  uint32_t memorySize_ = 0;
  uint32_t baseCount_;
  uintptr_t memoryGuard_ = 0;
  GCMemberRC<RcObjectBase> memoryObject_;
};

// Process end for a guarded copy that disagrees.
[[noreturn]] void globalMemoryGuardAbort();

}  // namespace tq
