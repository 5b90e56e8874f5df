// ScriptCore: the one object per VM instance (the main player's and each
// worker's) that owns what the scripts running on it share: configuration,
// constant strings and boxed numbers, the string and namespace intern tables,
// the compatibility flag sets and the hooks to the host.
//
// The core is allocated from FixedMalloc (operator new below) and is a
// conservative collector root over its whole block, so every collected
// pointer it holds is seen by marking. The intern tables are the exception on
// purpose: they live in system memory and hold their entries weakly (with a
// reference count against the zero-count table); the presweep hook removes
// every entry the collector did not mark.
//
// Not built here yet, because the layers that own them do not exist: the
// execution manager, debugger, profiler and sampler objects (the create
// hooks answer null), the
// domain and builtin library (initBuiltins makes only the compatibility set),
// the message table and the call-stack state.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "gc/lists/managed_lists.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/bounded_cache.h"
#include "vm/core/objects/method_rules.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/regexp/regexp_cache.h"
#include "vm/core/strings/string.h"
#include "vm/core/values/atom.h"

namespace tq {

class Traits;
class AtomTableObject;
class ConstantPool;
class DomainEnv;
class MethodInfo;

// Verbose flag bits of ScriptCoreConfig::verbose.
enum VerboseFlag : uint32_t {
  kVerboseBuiltins = 0x80000000u,  // kept; nothing in the core tests it
  kVerboseParse = 0x40000000u,     // the bytecode reader
  kVerboseVerify = 0x20000000u,    // the verifier
  kVerboseInterp = 0x10000000u,    // the interpreter
  kVerboseTraits = 0x04000000u,    // the traits builder and setCacheSize
  kVerboseExecPolicy = 0x02000000u,
};

// Configuration read by the execution manager through a pointer; the order
// and defaults are part of its contract.
struct ScriptCoreConfig {
  uint32_t verbose = 0;
  const char* verboseOnlyRules = nullptr;
  uint8_t readableMethodNames = 1;
  uint8_t vectorDisplayNames = 1;
  int32_t executionMode = 0;
  int32_t osrThreshold = 0;
  uint8_t osrEnabled = 1;
  int32_t reserved0 = 0;
  uint64_t reserved1 = 0;
  uint8_t hostIsPlayer = 0;
  uint8_t noInterpreterEntries = 0;
  uint8_t verifyOnly = 0;
  // A VerifyError prints "VERIFY FAILED: " and the message to the console
  // and ends the process with status 1 instead of being thrown.
  uint8_t verifyFailureExits = 0;
  // Every bytecode method of a loaded block is verified when the block is
  // ready, not on its first call (see the execution manager).
  uint8_t verifyAll = 0;
  int32_t timerJitterMicros = 0;
  int32_t eventJitterMicros = 0;
};

// 22 flag bits that switch builtin behaviours to their corrected forms,
// built from a compatibility level.
class CompatibilityFlags : public GCObject {
 public:
  static CompatibilityFlags* create(Collector* c, int32_t level);
  // The same in a zeroed block of `size` bytes, for a host's larger record.
  static CompatibilityFlags* create(Collector* c, int32_t level, size_t size);
  static uint32_t maskForLevel(int32_t level);
  uint32_t bits() const { return uint32_t(low_) | (uint32_t(high_) << 16); }
  bool has(uint32_t bit) const { return (bits() >> bit) & 1; }
  // A host's override of one bit of the set (bits 0-23).
  void setBit(uint32_t bit, bool on) {
    const uint32_t b = on ? bits() | (1u << bit) : bits() & ~(1u << bit);
    low_ = uint16_t(b);
    high_ = uint8_t(b >> 16);
  }

 private:
  uint16_t low_;
  uint8_t high_;
};

// Indexes of the constant strings (interned in this order at construction).
enum ConstantString : int32_t {
  kStrConstructor,
  kStrUndefined,
  kStrNull,
  kStrTrue,
  kStrFalse,
  kStrToString,
  kStrToLocaleString,
  kStrValueOf,
  kStrValue,
  kStrLength,
  kStrObject,
  kStrBoolean,
  kStrVoid,
  kStrNumber,
  kStrFloat,
  kStrString,
  kStrXml,
  kStrFunction,
  kStrGlobal,
  kStrCallee,
  kStrUri,
  kStrPrefix,
  // (the boxed constants are made here)
  kStrNeedsDxns,
  kStrVersion,
  kStrLittleEndian,
  kStrBigEndian,
  kStrParent,
  kStrAttribute,
  kStrComment,
  kStrProcessingInstruction,
  kStrElement,
  kStrText,
  kStrAttributeAdded,
  kStrAttributeRemoved,
  kStrAttributeChanged,
  kStrNodeAdded,
  kStrNodeRemoved,
  kStrNodeChanged,
  kStrNamespaceAdded,
  kStrNamespaceRemoved,
  kStrNamespaceSet,
  kStrNameSet,
  kStrTextSet,
  kStrLocalName,
  kStrIndex,
  kStrInput,
  kStrEmptyCtor,
  kStrMath,
  kStrNumberClass,
  kStrAsterisk,
  kStrColon,
  kStrUnderscore,
  kStrXmlUri,
  kStrZero,
  kStrClassDollar,
  kStrVectorFloat,
  kStrVectorNumber,
  kStrVectorInt,
  kStrVectorUint,
  kStrVectorAny,
  kStrExecPolicy,
  kStrOSR,
  kStrWorkerNone,
  kStrWorkerNew,
  kStrWorkerCanStart,
  kStrWorkerStarting,
  kStrWorkerRunning,
  kStrWorkerFinishing,
  kStrWorkerTerminated,
  kStrWorkerFailed,
  kStrWorkerAborted,
  kStrWorkerException,
  kNumConstantStrings
};

constexpr int32_t kApiVersionCount = 83;
constexpr uint32_t kVersionMarkerFirst = 0xE294;
constexpr uint32_t kVersionMarkerLast = 0xE2E6;

class ScriptCore : public CollectorRoot, public StringCore, public CallStackCore {
 public:
  // State a higher layer keeps per core (the precompiled-library loader's
  // pools); the core owns it and deletes it first when it is destroyed.
  class Extension {
   public:
    virtual ~Extension() = default;
  };

  ScriptCore(Collector* c, int32_t apiVersionSeries);
  ~ScriptCore() override;
  ScriptCore(const ScriptCore&) = delete;
  ScriptCore& operator=(const ScriptCore&) = delete;

  // The core lives in FixedMalloc memory so that its root covers all of it.
  static void* operator new(size_t size);
  static void operator delete(void* p);
  using StringCore::collector;

  // --- host hooks (base behaviour; the host's subclass overrides) ----------
  // (The stack-base, catch, interrupt and API-version hooks are the call
  // stack's, see CallStackCore.)
  virtual uintptr_t stackBase() { return 0; }
  virtual void setStackBaseAndLimit(uintptr_t /*base*/, uintptr_t /*limit*/) {}
  virtual void* createExecutionManager(void* /*argument*/) { return nullptr; }
  virtual void* createDebugger(void* /*argument*/, void** /*profilerArgument*/) { return nullptr; }
  virtual void* createProfiler(void* /*argument*/) { return nullptr; }
  // The attached debugger's operation for a newly read block (the block
  // loaders call it only while hasDebugger() answers true): the new pool,
  // the block's bytes and the loader's cookie.
  virtual void debuggerBlockLoaded(ConstantPool* /*pool*/, const uint8_t* /*bytes*/, size_t /*length*/,
                                   void* /*cookie*/) {}
  virtual void* createSampler() { return nullptr; }
  // Set once the core read a block whose code carries debug information
  // (a precompiled record's body lines), debugger or not.
  bool containsDebugInfo() const { return containsDebugInfo_; }
  void noteDebugInfoLoaded() { containsDebugInfo_ = true; }
  virtual void presweep();
  virtual void postsweep() {}
  virtual void* identity(void* p) { return p; }
  virtual const char* domainName(const void* domain) const;
  virtual void* createToplevel(void* domainEnv) = 0;
  virtual CompatibilityFlags* createCompatibility(int32_t level);
  int32_t defaultApiVersion() override = 0;
  void interrupt(Toplevel* toplevel, int32_t reason) override = 0;
  // Refreshes the global memory of this core's environments when shared
  // storage moved anywhere since the last look (domain_env.h).
  void refreshSharedState() override;
  const void* builtinCompatibilitySet() const override { return builtinCompatibility_; }
  uint32_t compatibilityBitsOf(const void* set) const override {
    return set ? static_cast<const CompatibilityFlags*>(set)->bits() : 0;
  }
  // "Error #n", with the message text when a debugger is attached.
  virtual String* getErrorMessage(int32_t number);
  virtual int32_t messageLanguage();
  virtual int32_t integerQuery22() { return 0; }
  virtual int32_t isolateId() { return -1; }
  // The worker isolate this core runs while the worker group has it bound
  // (the group takes and drops the counted reference); opaque at this layer.
  void* workerIsolate() const { return workerIsolate_; }
  void setWorkerIsolate(void* isolate) { workerIsolate_ = isolate; }
  virtual int32_t integerQuery24() { return -1; }

  // The builtin library a host hands to initBuiltins: its block and what
  // the block reader needs besides (native class records), opaque here.
  struct BuiltinLibrary {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    const void* readContext = nullptr;
  };
  // What reading the builtin library made. `state` (owned by the core from
  // then on, deleted at teardown before the collector) keeps what the pool
  // needs alive, such as the reader's type environment.
  struct BuiltinLibraryLoaded {
    const void* domain = nullptr;
    void* pool = nullptr;
    Extension* state = nullptr;
  };
  // The core sits below the block reader, so the reading layer installs
  // this once at start-up (process-wide code, no per-core data). It reads
  // the library into a new root domain, marks its methods and class and
  // script initializers as builtin code and fills builtinTraits().
  using BuiltinLibraryLoader = BuiltinLibraryLoaded (*)(ScriptCore* core,
                                                        const BuiltinLibrary& library);
  static void setBuiltinLibraryLoader(BuiltinLibraryLoader loader);
  static BuiltinLibraryLoader builtinLibraryLoader();

  // Makes the execution manager, debugger, profiler and the builtin
  // compatibility set, then reads `library` when one is given. A library
  // with no loader installed is a build fault: the process ends.
  void initBuiltins(void* argument, const BuiltinLibrary* library = nullptr);
  // The builtin library's constant pool (null until initBuiltins read one).
  void* builtinPool() const { return builtinPool_; }
  // A process-wide number of this core, never reused: what outlives a core
  // (a library record's per-core list) keys by it, since a later core may
  // be allocated at a freed core's address.
  uint64_t serial() const { return serial_; }
  Extension* loaderState() const { return loaderState_; }
  // Takes ownership; an earlier state is deleted.
  void setLoaderState(Extension* state);

  // --- throwing ----------------------------------------------------------------
  // Reports e to the debugger and telemetry and throws it to the innermost
  // try frame (tq::throwException).
  [[noreturn]] void throwException(Exception* e);
  // An object by its class name, anything else by its string conversion.
  void appendThrownValueText(Atom value, std::string& out) override;

  // --- console and verbose tracing -------------------------------------------
  // Every console line and trace of the VM goes through this printer; its
  // bytes go to the host's stream (dropped until one is set). The stream
  // stays the host's: the core never deletes it.
  TextPrinter& console() { return console_; }
  void setConsoleStream(TextOutputStream* stream) { console_.setOutputStream(stream); }
  // Comma-separated words, ended by any character below a space; each word
  // is tested against parse, verify, interp, traits, builtins, execpolicy,
  // memstats, sweep and occupancy in that order as a prefix (the word must
  // begin with it). The last three set the process heap's statistics,
  // eager-sweeping and verbose switches instead of a bit. A word that
  // matches none is reported through unknownWord (the last one wins).
  static uint32_t parseVerboseFlags(const char* text, std::string_view* unknownWord = nullptr);
  // Whether the flag is on, and for a method, whether the verbose-only rules
  // (config().verboseOnlyRules, parsed on first use) select it.
  bool isVerboseFor(uint32_t flag, const MethodInfo* method = nullptr);
  // The compiled regular-expression cache (emptied before every sweep).
  RegExpCache& regExpCache() { return regExpCache_; }
  // Keeps a weak reference to a constant pool made on this core; when a
  // collection finds the pool unreachable, ObjectModelHooks::poolDying is
  // told before the sweep and the holder goes away.
  GCWeakRef* registerLivePool(void* pool);
  int32_t livePoolCount() const;
  // Resizes the bindings, metadata and method-signature caches (each is
  // emptied); traced under the traits flag.
  void setCacheSize(uint16_t bindings, uint16_t metadata, uint16_t methodSignatures);
  void flushCaches();
  BoundedCache* bindingsCache() const { return bindingsCache_; }
  BoundedCache* metadataCache() const { return metadataCache_; }
  BoundedCache* methodSignatureCache() const { return methodSignatureCache_; }

  // --- domain environments -------------------------------------------------
  // Every domain environment made on this core's collector, entered when it
  // is made. Held weakly: an environment nothing else references goes, and
  // the host may take one out early (a movie unloaded).
  void registerDomainEnv(DomainEnv* env);
  void unregisterDomainEnv(DomainEnv* env);
  // The live environments, oldest first (dead entries are dropped first).
  uint32_t domainEnvCount();
  DomainEnv* domainEnvAt(uint32_t i) const { return domainEnvs_.get(i); }

  CompatibilityFlags* builtinCompatibility() const { return builtinCompatibility_; }
  // The flag bits of the innermost running code (the builtin set when no
  // script runs).
  uint32_t currentCompatibilityBits() const { return compatibilityBitsOf(currentCompatibility()); }
  // Whether the root movie's file version is above 9: the player sets it
  // while it makes the root movie's script environment, and the XML
  // insertions of the oldest content read it (they convert values only
  // while it is clear). Nothing else sets it.
  bool rootMovieAboveVersion9() const { return rootMovieAboveVersion9_; }
  void setRootMovieAboveVersion9(bool above) { rootMovieAboveVersion9_ = above; }

  ScriptCoreConfig& config() { return config_; }
  int32_t apiVersionSeries() const { return apiVersionSeries_; }
  uint32_t apiVersionSeriesMask() const { return apiVersionSeriesMask_; }
  const void* builtinDomain() const { return builtinDomain_; }
  // The execution manager made by initBuiltins (the object model's
  // ExecutionManager), or null.
  void* executionManager() const { return execMgr_; }
  // The builtin classes' Traits by builtin type number (Function at 7).
  Traits** builtinTraits() { return builtinTraits_; }
  static constexpr int32_t kBuiltinTraitsCount = 64;
  // The class-side Traits ("Object$" and the like) of the builtin classes
  // whose class objects native code makes, by BuiltinClassSide.
  enum BuiltinClassSide : int32_t {
    kObjectClassSide,
    kClassClassSide,
    kMathClassSide,
    kNumberClassSide,
    kFloatClassSide,
    kIntClassSide,
    kUintClassSide,
    kBooleanClassSide,
    kStringClassSide,
    kVectorClassSide,
    kBuiltinClassSideCount
  };
  Traits** builtinClassSideTraits() { return builtinClassSide_; }
  static constexpr int32_t kFunctionTypeNumber = 7;

  // --- constant values ------------------------------------------------------
  String* constant(ConstantString i) const { return constants_[i]; }
  String* booleanString(bool b) const { return booleanStrings_[b ? 1 : 0]; }
  String* anonymousString() const { return anonymous_; }
  Atom nanAtom() const { return nanAtom_; }
  Atom floatNanAtom() const { return floatNanAtom_; }
  Atom floatOneAtom() const { return floatOneAtom_; }
  Atom floatMinusOneAtom() const { return floatMinusOneAtom_; }
  Namespace* publicNamespace() const { return publicNamespace_; }
  // The public namespace of each API version index (a set of 83).
  NamespaceSet* publicNamespaces() const { return publicNamespaces_; }

  // --- string makers ----------------------------------------------------------
  String* newStringUTF8(const char* bytes, int32_t length = -1, bool strict = false);
  String* newStringFromCString(const char* text);
  String* newStringUTF16(const char16_t* units, int32_t length = -1, bool strict = false);
  // Big-endian input is byte-swapped first unless nativeOrder.
  String* newStringUTF16Ordered(bool nativeOrder, const char16_t* units, int32_t count = -1,
                                bool strict = false);
  String* newStringLatin1(const char* chars, int32_t length = -1);
  // A static String over the literal (which must outlive the core).
  String* newConstantStringLatin1(const char* literal);
  String* concatStrings(String* a, String* b);
  String* intToString(int32_t value);
  String* uintToString(uint32_t value);
  String* doubleToString(double value);

  // --- value conversions that answer strings or boxes (atom_conversions.cpp)
  String* atomToString(Atom a);
  String* atomToInternedString(Atom a);
  // Null String for null and undefined, else ToString.
  String* atomToStringOrNull(Atom a);
  Atom atomToNumberAtom(Atom a);
  // As atomToNumberAtom, but a float stays a float.
  Atom atomToNumericAtom(Atom a);
  String* atomTypeOf(Atom a);
  Atom atomIncrement(Atom a, int32_t delta);
  Atom atomIncrementInt(Atom a, int32_t delta);

  // --- interning --------------------------------------------------------------
  String* internString(String* s);
  String* internConstantString(const char* literal);
  String* internStringLatin1(const char* chars, int32_t length = -1);
  String* internStringUTF16(const char16_t* units, int32_t length = -1);
  String* internStringUTF8(const char* bytes, int32_t length = -1, bool strict = false);
  String* internSubstring(String* s, int32_t start, int32_t end);
  String* intToInternedString(int32_t value);
  String* internUint32(uint32_t value);
  String* internDouble(double value);
  String* internAtomString(Atom a) { return internString(static_cast<String*>(atomPointer(a))); }
  String* findInternedUTF8(const char* bytes, int32_t length);
  bool findInternedUint32(uint32_t value, String*& out);

  int32_t internedStringCount() const { return internedStringCount_; }
  int32_t deletedStringCount() const { return deletedStringCount_; }
  int32_t stringTableCapacity() const { return stringTableCapacity_; }
  int32_t internedNamespaceCount() const { return internedNamespaceCount_; }
  int32_t namespaceTableCapacity() const { return namespaceTableCapacity_; }
  // Slot index of an interned string (tests and diagnostics); -1 when absent.
  int32_t stringSlotOf(const String* s) const;
  // The capacity a table of this population is rehashed to before an
  // insertion, or 0 when it is not.
  static int32_t stringTableRehashCapacity(int32_t capacity, int32_t interned, int32_t deleted);
  // Where an intern-table search for a string of this hash starts, in a
  // table of mask + 1 slots; the probe steps are then 7, 8, 9, ...
  static uint32_t stringSlotStart(uint32_t hash, uint32_t mask);

  // --- namespaces -------------------------------------------------------------
  static int32_t apiVersionOf(int32_t index, int32_t series);
  Namespace* newNamespace(String* uri, Namespace::Kind kind, int32_t versionIndex);
  Namespace* internNamespace(Namespace* ns);
  Namespace* findNamespace(uintptr_t uriWord, int32_t apiVersion);
  Namespace* newNamespaceForUri(String* uri, Namespace::Kind kind);
  Namespace* versionedNamespace(Namespace* ns, int32_t versionIndex);
  bool isVersionedUri(String* uri) const;
  void addVersionedUris(const char* const* uris);
  bool stripVersionMarker(String*& s, int32_t& versionIndex);
  // Namespace(prefix, uri): null for a non-empty prefix with an empty URI
  // (the caller raises the error).
  Namespace* newNamespaceFromPrefixUri(Atom prefix, Atom uri, Namespace::Kind kind);
  Namespace* newNamespaceFromAtom(Atom a, Namespace::Kind kind);
  bool isNamespaceVisible(const Namespace* ns) { return currentApiVersion() >= ns->apiVersion(); }

  // --- XML text helpers (xml_text.cpp) --------------------------------------
  // An XML 1.0 Name without colons.
  bool isXMLName(Atom a);
  String* escapeElementValue(String* s, bool trim);
  String* escapeAttributeValue(Atom a);
  String* toXMLString(Atom a);

 private:
  class SweepHook final : public CollectorCallback {
   public:
    SweepHook(Collector* c, ScriptCore* core) : CollectorCallback(c), core_(core) {}
    void presweep() override { core_->presweep(); }
    void postsweep() override { core_->postsweep(); }

   private:
    ScriptCore* core_;
  };

  class LivePoolHolder;
  // Lets every domain environment made on a core's collector announce
  // itself (process-wide, once).
  static void installDomainEnvHooks();
  void presweepLivePools();
  void parseVerboseOnlyRules();
  static uintptr_t* allocSlots(int32_t capacity);
  static void freeSlots(uintptr_t* slots);
  static uint32_t* allocHashes(int32_t capacity);
  template <class Eq>
  int32_t findStringSlot(uint32_t hash, Eq eq);
  void rehashStrings(int32_t capacity);
  // Enters s at slot (found by a search for it just before).
  String* enterString(int32_t slot, String* s, uint32_t hash);
  String* internLatin1Found(const uint8_t* chars, int32_t length, bool isStatic);
  int32_t findNamespaceSlot(uintptr_t uriWord, int32_t apiVersion);
  void rehashNamespaces(int32_t capacity);
  void addVersionedUri(String* uri);

  int32_t internedStringCount_ = 0;
  int32_t deletedStringCount_ = 0;
  int32_t internedNamespaceCount_ = 0;
  int32_t stringTableCapacity_ = 1024;
  int32_t namespaceTableCapacity_ = 1024;
  int32_t apiVersionSeries_;
  uint32_t apiVersionSeriesMask_;
  int32_t messageLanguage_ = -1;
  ScriptCoreConfig config_;
  void* execMgr_ = nullptr;
  uint64_t serial_;
  Extension* loaderState_ = nullptr;
  void* workerIsolate_ = nullptr;
  void* debugger_ = nullptr;
  void* profiler_ = nullptr;
  LivePoolHolder* livePools_ = nullptr;
  BoundedCache* bindingsCache_ = nullptr;
  BoundedCache* metadataCache_ = nullptr;
  BoundedCache* methodSignatureCache_ = nullptr;
  SweepHook sweepHook_;
  WeakPointerList<DomainEnv> domainEnvs_;
  uint64_t sharedMemorySeen_ = 0;
  TextPrinter console_;
  RegExpCache regExpCache_;
  // Native rule objects (they hold no collected pointer).
  std::vector<std::unique_ptr<MethodRule>> verboseOnlyRules_;
  bool verboseOnlyRulesParsed_ = false;
  bool rootMovieAboveVersion9_ = false;
  bool containsDebugInfo_ = false;
  void** selfCell_ = nullptr;
  uintptr_t* stringSlots_ = nullptr;     // header {8, capacity} precedes them
  // Each string slot's hash, beside the table: a probe passes over other
  // strings without reading them (in a large heap each read was a cache
  // miss), and growing the table needs no string read at all.
  uint32_t* stringHashes_ = nullptr;
  uintptr_t* namespaceSlots_ = nullptr;  // same
  // Interned URIs (string atoms, value true) whose public namespaces are
  // API-versioned.
  AtomTableObject* versionedUris_ = nullptr;
  void** emptyTraitsList_ = nullptr;
  String* booleanStrings_[2] = {};
  Traits* builtinTraits_[kBuiltinTraitsCount] = {};
  Traits* builtinClassSide_[kBuiltinClassSideCount] = {};
  const void* builtinDomain_ = nullptr;
  void* builtinPool_ = nullptr;
  Extension* builtinState_ = nullptr;
  CompatibilityFlags* builtinCompatibility_ = nullptr;
  Namespace* publicNamespace_ = nullptr;
  NamespaceSet* publicNamespaces_ = nullptr;
  String* constants_[kNumConstantStrings] = {};
  String* anonymous_ = nullptr;
  Atom nanAtom_ = 0, floatNanAtom_ = 0, floatOneAtom_ = 0, floatMinusOneAtom_ = 0;
};

// The core of the calling thread (through its current collector); null when
// the thread has none.
ScriptCore* currentScriptCore();

// Bytecode's variable-length unsigned 32-bit integer (up to five bytes).
uint32_t readVarU32(const uint8_t*& cursor);

}  // namespace tq
