/*
 * Reads a compiled bytecode block into a ConstantPool. readBlock checks the version word, makes a
 * pool over a copy of the bytes and runs AbcReader, whose single cursor moves through constants,
 * methods, metadata, instances, classes, scripts and bodies in the order they are stored. Earlier
 * sections fill pool tables that later ones index, so the order of the steps is fixed. Strings,
 * names and code are mostly checked and located here, with their offsets kept for later decoding.
 * Malformed input raises an error, upon which readBlock drops the pool. AbcLoadContext::forRecord
 * prepares the tables that tell the reader which methods and classes are precompiled or native.
 */
#include "vm/exec/reader/abc_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/block_kinds.h"
#include "vm/core/traits/method_info.h"

namespace tq {

// The high half of the word is the major version and the low half the minor: 46.16 is accepted,
// and 47.12 to 47.16. With the major in the high half, one numeric range covers the second group.
bool isSupportedVersion(uint32_t v) {
  return v == 0x002E0010u || (v >= 0x002F000Cu && v <= 0x002F0010u);
}

namespace {

using namespace error_ids;

using namespace constant_kinds;
namespace tk = trait_kinds;
namespace inst = instance_flags;

// Names of constant and trait kinds in traces.
const char* kindName(uint8_t kind) {
  // Indexed by the kind byte itself, so the position of an entry matters: 7 is "qname" and 29 is
  // "typename". The empty strings hold the places of 19 and 20 and keep the later names aligned.
  static const char* const kNames[] = {"const-0",
                                       "utf8",
                                       "float",
                                       "int",
                                       "uint",
                                       "private",
                                       "double",
                                       "qname",
                                       "namespace",
                                       "multiname",
                                       "false",
                                       "true",
                                       "null",
                                       "@qname",
                                       "@multiname",
                                       "rtqname",
                                       "@rtqname",
                                       "rtqnamelate",
                                       "@rtqnamelate",
                                       "",
                                       "",
                                       "namespaceset",
                                       "namespace",
                                       "internal",
                                       "protected",
                                       "explicit",
                                       "staticprotected",
                                       "multinamelate",
                                       "@multinamelate",
                                       "typename",
                                       "float4"};
  // A kind past the end of the table prints as an empty name instead of reading beyond it.
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "";
}

const char* traitKindName(uint8_t kind) {
  // Indexed by trait kind. Position 5 has no name, and the empty string there keeps "const" at 6.
  static const char* const kNames[] = {"slot", "method", "getter", "setter", "class", "", "const"};
  return kind < 7 ? kNames[kind] : "";
}

// Reads one block once. What must outlive the read goes into the pool; the counts and vectors kept
// here are working data that end with the reader. The pool, raiser and context are borrowed, and
// the context may be null for a block with nothing native or precompiled.
class AbcReader {
 public:
  // The cursor starts four bytes in, past the version word that readBlock has examined. tracing_
  // is computed through env_, so env_ has to stay declared before it: members are initialized in
  // declaration order.
  AbcReader(ConstantPool* pool, ErrorRaiser* raiser, const AbcLoadContext* ctx)
      : pool_(pool),
        env_(pool->env()),
        raiser_(raiser),
        ctx_(ctx),
        c_(pool->abcStart(), pool->abcEnd(), pool->abcStart() + 4, raiser),
        tracing_(env_->core()->isVerboseFor(kVerboseParse)) {}

  void read();

 private:
  Namespace* versionedNamespace(uint8_t kind, Namespace::Kind type, String* text);
  // Does not return, so code after a failed check can use the checked value without an else
  // branch.
  [[noreturn]] void fail(int id, std::initializer_list<std::string> args = {}) {
    raiseOrDie(raiser_, ErrorClass::VerifyError, id, args);
  }
  static std::string num(uint64_t v) { return std::to_string(v); }

  uint32_t count() { return c_.count(); }
  // A pool's count includes the implicit entry 0; 0 and 1 both mean no
  // entries.
  uint32_t poolCount() {
    // An entry takes at least one byte, so a count that promises more entries than there are bytes
    // left is refused before room is made for them: 5 means four entries and is corrupt with three
    // bytes left. Turning 0 into 1 lets loops that start at 1 simply not run.
    uint32_t n = c_.u30();
    if (n > 0 && n - 1 > c_.remaining()) c_.corrupt();
    return n ? n : 1;
  }
  // For places where a string is required: index 0, the implicit entry, is refused along with
  // indexes past the pool.
  uint32_t readStringIndex() {
    uint32_t i = c_.u30();
    if (i == 0 || i >= pool_->stringCount())
      fail(kCpoolIndexRange, {num(i), num(pool_->stringCount())});
    return i;
  }
  // Lets index 0 through as "no string"; the caller decides what that means, such as an empty URI
  // for a namespace.
  uint32_t readOptionalStringIndex() {
    uint32_t i = c_.u30();
    if (i >= pool_->stringCount()) fail(kCpoolIndexRange, {num(i), num(pool_->stringCount())});
    return i;
  }
  // Index 0 passes here and is judged by the caller: a namespace set refuses it, while a protected
  // namespace of 0 means there is none.
  uint32_t readNamespaceIndex() {
    uint32_t i = c_.u30();
    if (i >= pool_->namespaceCount())
      fail(kCpoolIndexRange, {num(i), num(pool_->namespaceCount())});
    return i;
  }
  // Checked against the declared count, not against the entries read so far, and 0 is allowed.
  uint32_t readMultinameIndex() {
    uint32_t i = c_.u30();
    if (i >= multinameCount_) fail(kCpoolIndexRange, {num(i), num(multinameCount_)});
    return i;
  }
  // A type is written as the index of its name, with 0 standing for the untyped "*".
  uint32_t readTypeName() { return readMultinameIndex(); }
  // Checks and decodes the name in one call, leaving the parts in out; the raw index is returned
  // as well.
  uint32_t readQualifiedName(AbcName* out) {
    uint32_t index = c_.u30();
    pool_->declarationName(index, out, raiser_);
    return index;
  }
  MethodInfo* readMethodIndex() {
    uint32_t i = c_.u30();
    if (i >= methodCount_) fail(kMethodIndexRange, {num(i), num(methodCount_)});
    if (i >= pool_->methods.size()) fail(kMethodBeforeDefinition, {num(i)});
    return pool_->methods[i];
  }
  // The type a name denotes, or null when it names none (or, through a
  // namespace set, more than one).
  Traits* lookupType(uint32_t index);

  void applyExecPolicy(uint32_t metadataIndex, MethodInfo* m);
  // Verbose trace: one line per item, indented by four spaces; entries
  // start with their offset from the first entry of their section. Callers
  // build a line only when tracing(): printing a name decodes it, which
  // interns strings a silent read only locates. Whether to trace is asked
  // once a read: nothing the read does changes it, and the question was a
  // good part of a silent read's cost (several times per method).
  bool tracing() const { return tracing_; }
  void trace(std::string_view line) {
    TextPrinter& out = env_->core()->console();
    out.write("    ");
    out.write(line);
    out.writeChar('\n');
  }
  // Sets the origin that at() measures from. It belongs after a section's count has been read, so
  // that the first entry is traced as "0:".
  void section() { sectionStart_ = c_.pos(); }
  std::string at(const uint8_t* entry) const { return std::to_string(entry - sectionStart_) + ":"; }
  std::string typeText(uint32_t index) {
    if (index == 0) return "*";
    AbcName n;
    pool_->multinameAt(index, &n);
    return nameText(n);
  }
  void readConstantPools();
  void readMultinames();
  void traceMultinames();
  void checkTypeNames();
  void readMethods();
  void readMetadata();
  void readInstances();
  void bootstrapBuiltins();
  void readClasses();
  void readScripts();
  void readBodies();
  Traits* readTraits(uint16_t size, uint16_t slotOffset, Traits* base, Namespace* ns, String* name,
                     size_t declOffset, TraitsKind kind, Namespace* protectedNs, bool final);

  ConstantPool* pool_;
  TypeEnv* env_;
  // The initializer of the script whose traits are being read.
  MethodInfo* scriptInit_ = nullptr;
  ErrorRaiser* raiser_;
  const AbcLoadContext* ctx_;
  AbcCursor c_;
  // Includes the implicit entry 0, so valid indexes run from 0 to one less than this. It is set
  // before the entries are read, which lets a type name refer forward.
  uint32_t multinameCount_ = 0;
  uint32_t methodCount_ = 0;
  // The number of classes declared, known from the start of the instances. A class index below it
  // can still name a class whose entry in classTraits is null.
  uint32_t classCount_ = 0;
  // This vector and the two after it are indexed by multiname index. Bases and parameters stay 0
  // for entries that are not type names.
  std::vector<uint8_t> multinameKinds_;
  std::vector<uint32_t> typeNameParams_;
  std::vector<uint32_t> typeNameBases_;
  // Marks, by method id, the bytecode methods whose body has been seen, so that a second body is
  // refused.
  std::vector<bool> hasBody_;
  const uint8_t* sectionStart_ = nullptr;
  const bool tracing_;
};

// A URI may end in an API version marker, which is not part of it. A
// library (a block with native bindings) marks every definition of a
// versioned URI; an unmarked public name there is a reference and reads as
// the highest version, which sees every definition. Any other block's public
// names take the block's own version.
Namespace* AbcReader::versionedNamespace(uint8_t kind, Namespace::Kind type, String* text) {
  ScriptCore* core = env_->core();
  int32_t index = 0;
  // Must come first: it takes the marker off the text and gives the version index, and the code
  // below works with the bare URI.
  bool marked = core->stripVersionMarker(text, index);
  bool isPublic = kind == 0x08 || kind == 0x16;
  // A block without natives gives its public names the pool's API version, whatever marker the URI
  // carried. The prefix is the empty string for an empty URI and undefined for any other.
  if (!pool_->hasNatives && isPublic) {
    Atom prefix = text->isEmpty() ? core->emptyString()->toAtom() : kUndefinedAtom;
    return core->internNamespace(
        Namespace::create(pool_->collector(), prefix, text, type, pool_->apiVersion()));
  }
  // Only an unmarked public name of a versioned URI is raised to the last index. A marked name
  // keeps the index from its marker, and an unversioned one stays at 0.
  if (isPublic && !marked && core->isVersionedUri(text)) index = kApiVersionCount - 1;
  return core->internNamespace(core->newNamespace(text, type, index));
}

void AbcReader::read() {
  // Set before the constants are read, because versionedNamespace chooses between its two rules by
  // it.
  pool_->hasNatives = ctx_ && ctx_->hasNatives();
  // The library's versioned URIs join the core's set before its names are read.
  if (ctx_ && ctx_->uris) env_->core()->addVersionedUris(ctx_->uris);
  readConstantPools();
  readMethods();
  readMetadata();
  readInstances();
  readClasses();
  readScripts();
  readBodies();
}

// Applies an ExecPolicy entry to the method it is attached to. The entry was passed over earlier
// in the block, so a second cursor goes back to it and c_ keeps its place in the traits being
// read.
void AbcReader::applyExecPolicy(uint32_t metadataIndex, MethodInfo* m) {
  AbcCursor c(pool_->abcStart(), pool_->abcEnd(), pool_->at(pool_->metadataOffsets[metadataIndex]),
              raiser_);
  c.u30();  // name
  uint32_t items = c.u30();
  for (uint32_t i = 0; i < items; ++i) {
    uint32_t key = c.u30();
    uint32_t value = c.u30();
    // readMetadata takes these indexes as they come, so this is where they are checked before
    // stringAt uses them. Index 0 is refused too.
    if (key == 0 || key >= pool_->stringCount() || value == 0 || value >= pool_->stringCount())
      c_.corrupt();
    // Other keys are skipped without looking at their text, but their indexes have been checked by
    // now.
    if (pool_->stringAt(key) != "OSR") continue;
    std::string_view text = pool_->stringAt(value);
    uint64_t n = 0;
    if (text.empty()) c_.corrupt();
    for (char ch : text) {
      if (ch < '0' || ch > '9') c_.corrupt();
      n = n * 10 + uint64_t(ch - '0');
      // Tested after each digit, so n is at most UINT32_MAX when it is multiplied and the 64-bit
      // sum cannot wrap. "300" goes 3, 30, 300; "4294967296" is refused at its last digit.
      if (n > UINT32_MAX) c_.corrupt();
    }
    // Comes after the parsing, so a malformed threshold is an error even where the policy has no
    // effect.
    if (!env_->osrEnabled || m->isNative()) continue;
    m->setOsrThreshold(uint32_t(n));
    m->setExtraFlags(mextra::kOwnOsrPolicy);
    // An execution-policy line, whatever else is traced.
    if (env_->core()->isVerboseFor(kVerboseExecPolicy, m)) {
      TextPrinter& out = env_->core()->console();
      out.write("execpolicy OSR=");
      out.writeUInt64(n);
      out.write(" (");
      out.writeInt(m->id());
      out.write(") ");
      out.writeMethod(m);
      out.writeChar('\n');
    }
  }
}

// Fills the pools in stored order: numbers, strings, namespaces, namespace sets, names. Namespaces
// refer to strings, sets to namespaces and names to all of these, so an index can be checked
// against a finished pool.
void AbcReader::readConstantPools() {
  // The loop shared by the number pools. The read callback appends one value to its own pool and
  // returns the value as text for the trace line.
  auto numbers = [&](const char* table, const char* kind, auto read) {
    uint32_t n = poolCount();
    section();
    for (uint32_t i = 1; i < n; ++i) {
      const uint8_t* entry = c_.pos();
      std::string value = read();
      if (tracing()) trace(at(entry) + table + "[" + num(i) + "]=" + kind + " " + value);
    }
  };
  auto text = [](double d) {
    char buf[32];
    // Seventeen significant digits are enough to tell any two doubles apart, and the longest such
    // text fits in the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return std::string(buf);
  };
  numbers("cpool_int", "int", [&] {
    pool_->ints.push_back(c_.s32());
    return std::to_string(pool_->ints.back());
  });
  numbers("cpool_uint", "uint", [&] {
    pool_->uints.push_back(c_.u30());
    return std::to_string(pool_->uints.back());
  });
  numbers("cpool_double", "double", [&] {
    pool_->doubles.push_back(c_.d64());
    return text(pool_->doubles.back());
  });
  // Only version 47.16 has a float pool. Looking for one in an earlier block would take the string
  // count for a float count and shift everything after it.
  if (pool_->versionWord() >= 0x002F0010u) {
    numbers("cpool_float", "float", [&] {
      pool_->floats.push_back(c_.f32());
      return text(pool_->floats.back());
    });
  }

  // Strings are only located here; they are decoded when first used.
  // Each count is at most the bytes left (poolCount), so the room made
  // ahead for the entries is bounded by the block's size.
  uint32_t strings = poolCount();
  pool_->stringOffsets.reserve(strings);
  pool_->strings.reserve(strings);
  section();
  for (uint32_t i = 1; i < strings; ++i) {
    const uint8_t* at = c_.pos();
    // The length is compared with what is left before the cursor moves. With ten bytes left a text
    // of nine passes and one of ten does not, as further sections must follow.
    uint32_t len = c_.u30();
    // The text must end before the block does.
    if (len >= (1u << 30) || len >= c_.remaining()) {
      // Cuts the offsets back to the lone entry 0 before the error is raised, so that whatever
      // runs on the way out finds no half-filled table.
      pool_->stringOffsets.assign(1, 0);
      c_.corrupt();
    }
    c_.skip(len);
    // The offset is that of the length prefix, not of the first character, so a later decode can
    // read the length again. Both lists grow together and share their indexes.
    pool_->stringOffsets.push_back(uint32_t(pool_->offsetOf(at)));
    pool_->strings.push_back(nullptr);  // interned on first use
    if (tracing())
      trace(this->at(at) + "cpool_string[" + num(i) + "]=utf8 " + std::string(pool_->stringAt(i)));
  }

  uint32_t namespaces = poolCount();
  pool_->namespaces.reserve(namespaces);
  section();
  for (uint32_t i = 1; i < namespaces; ++i) {
    const uint8_t* entry = c_.pos();
    uint8_t kind = c_.u8();
    Namespace::Kind type;
    if (!Namespace::kindFromBytecode(kind, &type)) fail(kCpoolWrongType, {num(i)});
    // Index 0 is allowed and reads as the empty URI.
    uint32_t uri = readOptionalStringIndex();
    String* text = uri ? pool_->internedString(uri) : env_->emptyString();
    // Private namespaces do not go through versionedNamespace, so no API version is chosen for
    // them here.
    pool_->namespaces.push_back(type == Namespace::kPrivate ? env_->internNamespace(type, text)
                                                            : versionedNamespace(kind, type, text));
    if (tracing())
      trace(at(entry) + "cpool_ns[" + num(i) + "]=" + kindName(kind) + " " + utf8Text(text));
  }

  uint32_t sets = poolCount();
  pool_->namespaceSets.reserve(sets);
  section();
  for (uint32_t i = 1; i < sets; ++i) {
    const uint8_t* entry = c_.pos();
    uint32_t size = count();
    NamespaceSet* set = NamespaceSet::create(pool_->collector(), int32_t(size));
    bool containsPublic = false;
    for (uint32_t j = 0; j < size; ++j) {
      uint32_t ns = readNamespaceIndex();
      // The implicit entry 0 is no namespace, so a set may not list it.
      if (ns == 0) fail(kIllegalNamespace);
      Namespace* n = pool_->namespaceAt(ns);
      // One member with an empty URI is enough to mark the whole set, whichever position it has.
      containsPublic |= n->uri()->isEmpty();
      set->set(int32_t(j), n);
    }
    set->setContainsPublic(containsPublic);
    pool_->namespaceSets.push_back(set);
    if (tracing()) {
      std::string list;
      for (int32_t j = 0; j < set->count(); ++j)
        list += (list.empty() ? "" : ",") + utf8Text(set->at(j)->uri());
      trace(at(entry) + "cpool_ns_set[" + num(i) + "]=namespaceset [" + list + "]");
    }
  }
  readMultinames();
  // Has to run between reading and tracing. Tracing decodes the names, and a type name whose
  // parameters lead back to itself has no end to decode to.
  checkTypeNames();
  traceMultinames();
}

// Records the offset and kind of each name and checks the indexes inside it, but decodes nothing.
// Type names also leave their base and parameter for checkTypeNames.
void AbcReader::readMultinames() {
  multinameCount_ = poolCount();
  pool_->multinameOffsets.reserve(multinameCount_);
  multinameKinds_.assign(multinameCount_ ? multinameCount_ : 1, 0);
  typeNameParams_.assign(multinameKinds_.size(), 0);
  typeNameBases_.assign(multinameKinds_.size(), 0);
  // Set 0 is the implicit entry and is refused here, unlike namespace 0 in a plain qualified name.
  auto readSet = [&] {
    uint32_t s = c_.u30();
    if (s == 0 || s >= pool_->namespaceSetCount())
      fail(kCpoolIndexRange, {num(s), num(pool_->namespaceSetCount())});
  };
  section();
  for (uint32_t i = 1; i < multinameCount_; ++i) {
    pool_->multinameOffsets.push_back(uint32_t(pool_->offsetOf(c_.pos())));
    uint8_t kind = c_.u8();
    multinameKinds_[i] = kind;
    // The kind decides which operands follow: a namespace and a name, a name alone, nothing, a
    // name and a set, or a set alone. What is missing comes at run time. A case must consume
    // exactly its operands, since the next entry begins where this one ends.
    switch (kind) {
      case kQName:
      case kQNameA:
        readNamespaceIndex();
        readOptionalStringIndex();
        break;
      case kRTQName:
      case kRTQNameA:
        readOptionalStringIndex();
        break;
      case kRTQNameL:
      case kRTQNameLA:
        break;
      case kMultiname:
      case kMultinameA:
        readOptionalStringIndex();
        readSet();
        break;
      case kMultinameL:
      case kMultinameLA:
        readSet();
        break;
      case kTypeName: {
        // Base and parameter may point to entries not read yet, so their kinds cannot be judged at
        // this point. The base must be a real entry, while a parameter of 0 is accepted and means
        // "*".
        uint32_t base = c_.u30();
        if (base == 0 || base >= multinameCount_)
          fail(kCpoolIndexRange, {num(base), num(multinameCount_)});
        uint32_t params = c_.u30();
        // Exactly one type parameter is supported; another count is treated as corrupt, not
        // skipped.
        if (params != 1) c_.corrupt();
        uint32_t param = c_.u30();
        if (param >= multinameCount_) fail(kCpoolIndexRange, {num(param), num(multinameCount_)});
        typeNameBases_[i] = base;
        typeNameParams_[i] = param;
        break;
      }
      default:
        fail(kCpoolWrongType, {num(i)});
    }
  }
}

void AbcReader::traceMultinames() {
  if (!tracing()) return;
  for (uint32_t i = 1; i < multinameCount_; ++i) {
    AbcName n;
    pool_->multinameAt(i, &n);
    trace(at(pool_->at(pool_->multinameOffsets[i])) + "cpool_mn[" + num(i) +
          "]=" + kindName(multinameKinds_[i]) + " " + nameText(n));
  }
}

void AbcReader::checkTypeNames() {
  // A type name's base is a plain name, and its chain of parameters that are
  // type names again must end. Each name's state: 0 not walked yet, 1 on the
  // walk in progress, 2 known to end. A walk stops at a name known to end,
  // so every name is walked once however the chains share their tails.
  for (uint32_t i = 1; i < multinameCount_; ++i)
    if (multinameKinds_[i] == kTypeName && multinameKinds_[typeNameBases_[i]] == kTypeName)
      c_.corrupt();
  // For a chain 3 to 4 to the plain name 2, the first walk marks 3 and 4 with 1, stops at 2, and
  // the second loop turns both marks into 2. For 5 to 7 and back to 5, the walk meets 5 still
  // marked 1 and the block is refused.
  std::vector<uint8_t> state(multinameCount_, 0);
  for (uint32_t i = 1; i < multinameCount_; ++i) {
    uint32_t at = i;
    while (multinameKinds_[at] == kTypeName && state[at] != 2) {
      if (state[at] == 1) c_.corrupt();  // the chain comes back to itself
      state[at] = 1;
      at = typeNameParams_[at];
    }
    // Follows the same chain once more and stops at the first name not marked by this walk, which
    // is a plain name or one settled earlier.
    for (at = i; multinameKinds_[at] == kTypeName && state[at] == 1; at = typeNameParams_[at])
      state[at] = 2;
  }
}

void AbcReader::readMethods() {
  uint32_t n = c_.u30();
  // Even a count of 0 needs one byte after it, because the remaining sections have counts of their
  // own.
  if (std::max<uint32_t>(n, 1) > c_.remaining()) c_.corrupt();
  methodCount_ = n;
  if (tracing()) trace("method_count=" + num(n));
  section();
  pool_->methodNames.reserve(n);
  pool_->methods.reserve(n);
  hasBody_.assign(n, false);
  for (uint32_t i = 0; i < n; ++i) {
    // Kept in the MethodInfo so that the signature can be found again; the types read below are
    // checked and traced but not stored.
    size_t offset = pool_->offsetOf(c_.pos());
    const uint8_t* entry = c_.pos();
    uint32_t params = count();
    uint32_t returnType = readTypeName();
    if (tracing()) trace(at(entry) + "method[" + num(i) + "]");
    if (tracing()) trace("returnType=" + typeText(returnType));
    if (tracing()) trace("param_count=" + num(params));
    for (uint32_t p = 0; p < params; ++p) {
      uint32_t type = readTypeName();
      if (tracing()) trace("paramType[" + num(p) + "]=" + typeText(type));
    }
    uint32_t name = readOptionalStringIndex();
    uint8_t flags = c_.u8();
    if (tracing())
      trace("name_index=" + num(name) + " \"" + std::string(pool_->stringAt(name)) + "\"");
    if (tracing()) trace("flags=" + num(flags));
    bool native = flags & mflags::kNative;
    // The flag in the block is not enough: the context must list a native for this very index. A
    // block loaded without a context therefore cannot declare native methods.
    if (native && !(ctx_ && ctx_->hasNativeMethod(i))) fail(kNativeNotAllowed);
    bool precompiled = !native && ctx_ && ctx_->isPrecompiled(i);
    // With the flag set there must be at least one default and no more than there are parameters;
    // three for two parameters is corrupt. The value indexes and kinds are stepped over here,
    // without a check.
    if (flags & mflags::kHasOptional) {
      uint32_t optional = c_.u30();
      if (optional == 0 || optional > params) c_.corrupt();
      for (uint32_t o = 0; o < optional; ++o) {
        c_.u30();
        c_.u8();
      }
    }
    if (flags & mflags::kHasParamNames)
      for (uint32_t p = 0; p < params; ++p) c_.u30();
    MethodInfo* m = MethodInfo::create(pool_, int32_t(i), offset, flags, native || precompiled);
    // A precompiled method is flagged native so that it is not treated as bytecode. The extra flag
    // tells it apart from a declared native, and readBodies checks for it before keeping a body.
    if (precompiled) {
      m->clearFlags(mflags::kNoMachineCode);
      m->setFlags(mflags::kNative);
      m->setExtraFlags(mextra::kPrecompiled);
    }
    if (ctx_ && i < ctx_->argumentFlags.size() && ctx_->argumentFlags[i] > 0)
      m->setFlags(mflags::kNeedArguments);
    // A positive entry is a string index. When a trait later declares the method, readTraits
    // replaces it with the negated index of the trait's name, so the sign tells the two apart: 12
    // is string 12, -7 is name 7.
    pool_->methodNames.push_back(int32_t(name));
    pool_->methods.push_back(m);
  }
}

void AbcReader::readMetadata() {
  uint32_t n = count();
  if (tracing()) trace("metadata_count=" + num(n));
  for (uint32_t i = 0; i < n; ++i) {
    // Points at the start of the entry, name included, which is why applyExecPolicy reads one
    // value before the item count.
    pool_->metadataOffsets.push_back(uint32_t(pool_->offsetOf(c_.pos())));
    pool_->metadataNames.push_back(readStringIndex());
    uint32_t items = count();
    std::string line;
    if (tracing()) line = std::string(pool_->stringAt(pool_->metadataNames.back())) + "(";
    for (uint32_t j = 0; j < items; ++j) {
      uint32_t key = c_.u30();
      uint32_t value = c_.u30();
      if (tracing()) {
        // Keys and values are not range-checked while metadata is read, so the trace prints an
        // empty text for an index outside the pool.
        auto str = [&](uint32_t k) {
          return k < pool_->stringCount() ? std::string(pool_->stringAt(k)) : std::string();
        };
        line += (j ? "," : "") + str(key) + "," + str(value);
      }
    }
    if (tracing()) trace(line + ")");
  }
}

Traits* AbcReader::lookupType(uint32_t index) {
  if (index == 0) return nullptr;
  AbcName n;
  pool_->multinameAt(index, &n);
  // Names without a fixed name part, names completed at run time and type names cannot be looked
  // up directly and count as naming no type.
  if (!n.hasName() || n.isRuntime() || n.isTypeName()) return nullptr;
  if (n.hasNamespaceSet()) {
    // A name that finds different types in two of its namespaces names
    // none of them.
    Traits* found = env_->findType(n.set(), n.name());
    return found == ambiguousTraits() ? nullptr : found;
  }
  return n.ns() ? env_->findType(n.ns(), n.name()) : nullptr;
}

// Builds the instance side of each class. A class is entered in the environment at the end of its
// turn, so a base or interface from the same block has to stand earlier than the classes that use
// it.
void AbcReader::readInstances() {
  classCount_ = count();
  if (tracing()) trace("class_count=" + num(classCount_));
  section();
  // Both tables get their full size now and fill up later. An entry that is still null marks a
  // class not yet defined, which readTraits tests for.
  pool_->instanceTraits.resize(classCount_);
  pool_->classTraits.resize(classCount_);
  for (uint32_t i = 0; i < classCount_; ++i) {
    size_t entry = pool_->offsetOf(c_.pos());
    AbcName name;
    readQualifiedName(&name);
    Namespace* ns = name.firstNamespace();
    if (!ns) fail(kIllegalNamespace);
    // The class's name as text, for errors and traces only: made when one
    // needs it, not for every class read.
    auto text = [&name] { return nameText(name); };

    uint32_t baseIndex = readTypeName();
    Traits* base = nullptr;
    if (baseIndex) {
      base = pool_->typeForName(baseIndex, raiser_, false);
      // Class cannot be extended by any block, and Function only by a block with natives. Both are
      // refused with the same error as a final base.
      bool restricted =
          base == env_->classTraits() ||
          (!pool_->hasNatives && base->builtinTypeNumber() == builtin_types::kFunction);
      if (base->isFinal() || restricted) {
        if (env_->core()->isVerboseFor(kVerboseTraits)) {
          TextPrinter& out = env_->core()->console();
          out.write(text());
          out.write(" can't extend final class ");
          out.writeTraits(base);
          out.writeChar('\n');
        }
        fail(kFinalBase, {text()});
      }
      if (base->isInterface()) fail(kCannotExtend, {text(), Traits::print(base)});
    }
    uint8_t flags = c_.u8();
    Namespace* protectedNs = nullptr;
    if (flags & inst::kProtectedNs) {
      // The index is stored only when the flag is set, so reading it without the flag would take
      // the interface count in its place.
      uint32_t pns = readNamespaceIndex();
      protectedNs = pns ? pool_->namespaceAt(pns) : nullptr;
    }
    uint32_t interfaces = c_.u30();
    // Held back because the instance line is printed before them, while it contains the
    // initializer's index, which is stored after the interfaces.
    std::vector<std::string> interfaceLines;
    if (interfaces > 0x0FFFFFFF || interfaces > c_.remaining()) c_.corrupt();
    for (uint32_t j = 0; j < interfaces; ++j) {
      uint32_t idx = readTypeName();
      if (tracing()) interfaceLines.push_back("interface[" + num(j) + "]=" + typeText(idx));
      // Null covers both an unknown type and an ambiguous one; either way, and for a type that is
      // no interface, the class is refused.
      Traits* iface = lookupType(idx);
      if (!iface || !iface->isInterface()) {
        AbcName in;
        if (idx) pool_->multinameAt(idx, &in);
        fail(kCannotImplement, {text(), idx ? nameText(in) : std::string("*")});
      }
    }
    uint32_t initIndex = c_.u30();
    if (tracing()) {
      trace(at(pool_->at(entry)) + "instance[" + num(i) + "]" + text() + " extends " +
            typeText(baseIndex) + " interface_count=" + num(interfaces) +
            " iinit_index=" + num(initIndex));
      for (const std::string& line : interfaceLines) trace(line);
    }
    if (initIndex >= methodCount_) fail(kMethodIndexRange, {num(initIndex), num(methodCount_)});
    if (initIndex >= pool_->methods.size()) fail(kMethodBeforeDefinition, {num(initIndex)});
    MethodInfo* init = pool_->methods[initIndex];

    // A native record with a nonzero instance size decides both numbers. Otherwise the size comes
    // from the base, or stays at 32 without one, and the slot offset stays 0.
    uint16_t size = 32, slotOffset = 0;
    const NativeClassRecord* rec =
        ctx_ && i < ctx_->nativeClasses.size() ? ctx_->nativeClasses[i] : nullptr;
    if (rec && rec->instanceSize) {
      size = rec->instanceSize;
      slotOffset = rec->instanceSlotsOffset;
    } else if (base) {
      size = base->inheritedNativeSize();
    }
    bool isInterface = flags & inst::kInterface;
    Traits* t = readTraits(size, slotOffset, base, ns, name.name(), entry,
                           isInterface ? TraitsKind::Interface : TraitsKind::Instance, protectedNs,
                           flags & inst::kFinal);
    // While the environment has no Object yet, the first class without a base that is not an
    // interface takes the role at once. bootstrapBuiltins, which goes by name, does not run until
    // the instances are done.
    if (!base && !isInterface && !env_->objectTraits()) {
      env_->setBuiltin(builtin_types::kObject, t);
      t->setBuiltinTypeNumber(builtin_types::kObject);
    }
    if (!(flags & inst::kSealed)) t->setFlags(tflags::kDynamic);
    if (rec && rec->restrictedSubclassing) t->setFlags(tflags::kRestrictedSubclassing);
    if (!isInterface) {
      // A method can be bound to one declarer only, so an initializer shared with another class or
      // already declared as a trait is refused. An interface's initializer is range-checked but
      // not bound.
      if (init->isBound()) fail(kAlreadyBound, {init->getName(), Traits::print(init->declarer())});
      init->setDeclarer(t);
      t->setInit(init);
    }
    pool_->instanceTraits.set(i, t);
    t->setPoolClassIndex(i);
    // Comes last, when the traits carry their flags and initializer, since a later class can find
    // the type from here on.
    env_->defineType(ns, name.name(), t, pool_);
  }
}

void AbcReader::bootstrapBuiltins() {
  // The first block of a core is its builtin library: its classes become the
  // builtin types by name.
  if (env_->classTraits()) return;
  static const struct {
    const char* name;
    uint8_t number;
  } kBuiltins[] = {{"Object", builtin_types::kObject},
                   {"Class", builtin_types::kClass},
                   {"Function", builtin_types::kFunction},
                   {"Namespace", builtin_types::kNamespace},
                   {"Boolean", builtin_types::kBoolean},
                   {"Number", builtin_types::kNumber},
                   {"int", builtin_types::kInt},
                   {"uint", builtin_types::kUint},
                   {"float", builtin_types::kFloat},
                   {"String", builtin_types::kString},
                   {"Array", builtin_types::kArray},
                   {"XML", builtin_types::kXML},
                   {"XMLList", builtin_types::kXMLList},
                   {"Vector", builtin_types::kVector},
                   {"Vector$double", builtin_types::kVectorDouble},
                   {"Vector$float", builtin_types::kVectorFloat},
                   {"Vector$int", builtin_types::kVectorInt},
                   {"Vector$object", builtin_types::kVectorObject},
                   {"Vector$uint", builtin_types::kVectorUint}};
  for (Traits* t : pool_->instanceTraits) {
    for (const auto& b : kBuiltins) {
      // Compares the local name alone; the namespace plays no part. Classes without a name are
      // passed over, and names missing from the table leave the class an ordinary one.
      if (!t->name() || !t->name()->equalsLatin1(b.name)) continue;
      t->setBuiltinTypeNumber(b.number);
      env_->setBuiltin(b.number, t);
    }
  }
}

void AbcReader::readClasses() {
  // Must follow the instances, whose names it matches, and precede the loop, where
  // env_->classTraits() is the base of the class sides.
  bootstrapBuiltins();
  section();
  for (uint32_t i = 0; i < classCount_; ++i) {
    size_t entry = pool_->offsetOf(c_.pos());
    MethodInfo* init = readMethodIndex();
    if (tracing()) {
      Traits* inst = pool_->instanceTraits[i];
      trace(at(pool_->at(entry)) + "class[" + num(i) + "]" +
            (inst->ns() ? utf8Text(inst->ns()->uri()) : "") + "::" + utf8Text(inst->name()) +
            " cinit_index=" + num(uint32_t(init->id())));
    }
    // These defaults hold for a class without a native record or with a class size of 0 in it;
    // otherwise the record supplies size and slot offset together.
    uint16_t size = 48, slotOffset = 48;
    const NativeClassRecord* rec =
        ctx_ && i < ctx_->nativeClasses.size() ? ctx_->nativeClasses[i] : nullptr;
    if (rec && rec->classSize) {
      size = rec->classSize;
      slotOffset = rec->classSlotsOffset;
    }
    Traits* inst = pool_->instanceTraits[i];
    // The class side is named after the instance side with a "$" added, so Point has the class
    // traits "Point$".
    String* name = env_->intern(utf8Text(inst->name()) + "$");
    // Passes true for final, which marks the class-side traits final and every method declared in
    // them as well.
    Traits* t = readTraits(size, slotOffset, env_->classTraits(), inst->ns(), name, entry,
                           TraitsKind::Class, nullptr, true);
    if (init->isBound()) fail(kAlreadyBound, {init->getName(), Traits::print(init->declarer())});
    init->setDeclarer(t);
    t->setInit(init);
    t->setFlags(tflags::kDynamic);
    t->setInstanceTraits(inst);
    if (rec && rec->creator) t->setClassCreator(rec->creator);
    // Set after the class's own traits have been read, so a class trait among them that names this
    // class, or a later one, fails as not yet defined.
    pool_->classTraits.set(i, t);
  }
}

void AbcReader::readScripts() {
  uint32_t n = count();
  if (tracing()) trace("script_count=" + num(n));
  section();
  for (uint32_t i = 0; i < n; ++i) {
    size_t entry = pool_->offsetOf(c_.pos());
    MethodInfo* init = readMethodIndex();
    if (tracing())
      trace(at(pool_->at(entry)) + "script[" + num(i) +
            "] init_index=" + num(uint32_t(init->id())));
    if (init->isBound()) fail(kAlreadyBound, {init->getName(), Traits::print(init->declarer())});
    // Set before readTraits, which registers each of the script's names together with this
    // initializer.
    scriptInit_ = init;
    Traits* t = readTraits(32, 32, env_->objectTraits(), env_->publicNamespace(),
                           env_->intern("global"), entry, TraitsKind::Script, nullptr, false);
    t->setFlags(tflags::kDynamic);
    // The initializer is bound after the traits are read. It was found unbound above, so two
    // scripts cannot share one.
    init->setDeclarer(t);
    t->setInit(init);
    pool_->scriptTraits.push_back(t);
  }
}

// Checks and skips the method bodies, keeping the offset of each bytecode body and building traits
// for activations. The instructions themselves are not looked at.
void AbcReader::readBodies() {
  uint32_t n = count();
  if (tracing()) trace("bodies_count=" + num(n));
  section();
  bool exceptionNames = pool_->versionWord() != 0x002E000Fu;
  for (uint32_t i = 0; i < n; ++i) {
    size_t entry = pool_->offsetOf(c_.pos());
    MethodInfo* m = readMethodIndex();
    uint32_t limits[4];
    for (uint32_t& l : limits) l = c_.u30();
    uint32_t codeLength = c_.u30();
    // The code has to end before the block does, because the exception count and the trait count
    // follow it.
    if (codeLength >= c_.remaining()) c_.corrupt();
    c_.skip(codeLength);
    uint32_t exceptions = count();
    if (tracing())
      trace(at(pool_->at(entry)) + "method[" + num(uint32_t(m->id())) +
            "] max_stack=" + num(limits[0]) + " local_count=" + num(limits[1]) +
            " init_scope_depth=" + num(limits[2]) + " max_scope_depth=" + num(limits[3]) +
            " code_length=" + num(codeLength) + " exception_count=" + num(exceptions));
    if (exceptions) m->setFlags(mflags::kHasExceptions);
    for (uint32_t x = 0; x < exceptions; ++x) {
      uint32_t from = c_.u30();
      uint32_t to = c_.u30();
      uint32_t target = c_.u30();
      uint32_t type = readTypeName();
      uint32_t name = exceptionNames ? readMultinameIndex() : 0;
      if (tracing())
        trace("exception[" + num(x) + "] from=" + num(from) + " to=" + num(to) +
              " target=" + num(target) + " type=" + typeText(type) +
              " name=" + (name ? typeText(name) : std::string("(none)")));
    }
    // The body of a native or precompiled method is still read, to keep the cursor in step, but
    // its offset is not recorded. The checks for interfaces and repeated bodies apply to bytecode
    // methods alone.
    bool bytecode = !m->isNative() && !(m->extraFlags() & mextra::kPrecompiled);
    if (bytecode) {
      if (m->declarer() && m->declarer()->isInterface()) fail(kInterfaceBody, {m->getName()});
      if (hasBody_[size_t(m->id())]) fail(kDuplicateBody, {m->getName()});
      hasBody_[size_t(m->id())] = true;
      // The offset of the whole entry, starting at the method index and limits, not of the code
      // inside it.
      m->setBodyOffset(entry);
    }
    size_t traitsAt = pool_->offsetOf(c_.pos());
    // Reads the count ahead of readTraits. With a count of 0 and no activation needed, the count
    // was the whole list and the cursor already stands at the next body.
    uint32_t traitCount = c_.u30();
    if (!m->hasFlag(mflags::kNeedActivation) && traitCount == 0) continue;
    // readTraits reads the count itself, so the cursor goes back to it first.
    c_.seek(pool_->at(traitsAt));
    String* name = env_->intern(pool_->methodName(uint32_t(m->id())));
    Traits* act = readTraits(32, 32, nullptr, env_->publicNamespace(), name, traitsAt,
                             TraitsKind::Activation, nullptr, false);
    m->setActivationTraits(act);
  }
}

// Reads one trait list and returns the Traits made for it. It serves instances, classes, scripts
// and activations alike; kind decides whether names are defined in the environment, and final
// applies to the traits and to the methods in them. Methods are collected during the loop and
// bound to the traits after it.
Traits* AbcReader::readTraits(uint16_t size, uint16_t slotOffset, Traits* base, Namespace* ns,
                              String* name, size_t declOffset, TraitsKind kind,
                              Namespace* protectedNs, bool final) {
  uint32_t n = count();
  if (tracing()) trace("trait_count=" + num(n));
  // In the format an interface lists the interfaces it extends as interfaces, so a base type is
  // refused here.
  if (kind == TraitsKind::Interface && base)
    fail(kCannotExtend, {utf8Text(name), Traits::print(base)});
  Traits* t = Traits::create(pool_, base, size, slotOffset, declOffset, kind, raiser_);
  t->setName(ns, name);
  t->setProtectedNs(protectedNs);
  TracedList<MethodInfo> methods(pool_->collector());
  for (uint32_t i = 0; i < n; ++i) {
    // The name is checked here; it is decoded only where the read itself
    // uses it (a script's definitions, traces). The traits decode their
    // members' names when they are resolved.
    AbcName tname;
    uint32_t nameIndex = c_.u30();
    if (kind == TraitsKind::Script || tracing())
      pool_->declarationName(nameIndex, &tname, raiser_);
    else
      pool_->checkDeclarationName(nameIndex, raiser_);
    // A script defines each of its names in the domain (or, for a name
    // private to the block, in the pool) as it reads them.
    if (kind == TraitsKind::Script && tname.ns() && tname.name())
      env_->defineScript(tname.ns(), tname.name(), scriptInit_, pool_);
    // One byte holds both parts: the mask takes out the kind, and the attribute bits for final,
    // override and metadata are tested on the whole byte.
    uint8_t kb = c_.u8();
    uint8_t tkind = kb & tk::kKindMask;
    uint32_t classIndex = UINT32_MAX;
    MethodInfo* traitMethod = nullptr;
    switch (tkind) {
      case tk::kSlot:
      case tk::kConst: {
        uint32_t slotId = c_.u30();
        uint32_t type = readTypeName();
        uint32_t value = c_.u30();
        // The kind byte is present only for a nonzero value index. Reading it for 0 would swallow
        // the first byte of what follows.
        if (value) c_.u8();  // value kind
        if (tracing())
          trace(std::string(traitKindName(tkind)) + " " + nameText(tname) + " slot_id=" +
                num(slotId) + " value_index=" + num(value) + " type=" + typeText(type));
        break;
      }
      case tk::kMethod:
      case tk::kGetter:
      case tk::kSetter: {
        uint32_t dispId = c_.u30();  // ignored
        MethodInfo* m = readMethodIndex();
        traitMethod = m;
        if (tracing())
          trace(std::string(traitKindName(tkind)) + " " + nameText(tname) +
                " disp_id=" + num(dispId) + " (ignored) method_index=" + num(uint32_t(m->id())) +
                " attr=" + ((kb & tk::kAttrFinal) ? "final" : "virtual") +
                ((kb & tk::kAttrOverride) ? "|override" : ""));
        if (tkind == tk::kGetter) m->setFlags(mflags::kGetter);
        if (tkind == tk::kSetter) m->setFlags(mflags::kSetter);
        // A method is final by its own attribute or because the whole list is, as on the class
        // side.
        if ((kb & tk::kAttrFinal) || final) m->setFlags(mflags::kFinal);
        // Methods declared by a trait are named by the trait's name.
        pool_->methodNames[size_t(m->id())] = -int32_t(nameIndex);
        methods.push_back(m);
        break;
      }
      case tk::kClass: {
        uint32_t slotId = c_.u30();
        uint32_t ci = c_.u30();
        if (ci >= classCount_) fail(kClassIndexRange, {num(ci), num(classCount_)});
        classIndex = ci;
        if (tracing() && pool_->classTraits[ci])
          trace(std::string("class ") + nameText(tname) + " slot_id=" + num(slotId) +
                " type=" + Traits::print(pool_->classTraits[ci]));
        // Class sides are filled in by readClasses, so a class trait in an instance's list, read
        // before that, always ends here.
        if (!pool_->classTraits[ci]) fail(kClassBeforeDefinition, {num(ci)});
        break;
      }
      default:
        fail(kUnsupportedTraitKind, {num(tkind)});
    }
    if (kb & tk::kAttrMetadata) {
      // The offset is taken before the count is read, so it points at the count and the list can
      // be walked again later. Both sides of the class get it.
      if (tkind == tk::kClass && classIndex < classCount_) {
        size_t at = pool_->offsetOf(c_.pos());
        pool_->classTraits[classIndex]->setClassMetadataOffset(at);
        pool_->instanceTraits[classIndex]->setClassMetadataOffset(at);
      }
      uint32_t md = count();
      for (uint32_t j = 0; j < md; ++j) {
        uint32_t idx = c_.u30();
        // Indexes refer to entries collected by readMetadata, which has finished before the first
        // trait is read.
        if (idx >= pool_->metadataOffsets.size()) c_.corrupt();
        if (tracing()) trace("[" + std::string(pool_->stringAt(pool_->metadataNames[idx])) + "]");
        // The range check and trace apply to every trait; the two names recognized below have an
        // effect only on methods, getters and setters.
        if (!traitMethod) continue;
        std::string_view mdName = pool_->stringAt(pool_->metadataNames[idx]);
        if (mdName == "NeedsDxns") traitMethod->setFlags(mflags::kSetDxns);
        if (mdName == "ExecPolicy") applyExecPolicy(idx, traitMethod);
      }
    }
  }
  if (final) t->setFlags(tflags::kFinal);
  for (MethodInfo* m : methods) {
    // A method that belongs to other traits cannot be declared again here. The same method listed
    // twice in this list passes, as its declarer is already t.
    if (m->isBound() && m->declarer() != t) c_.corrupt();
    m->setDeclarer(t);
  }
  return t;
}

}  // namespace

// Turns the bytes of one block into a pool. The bytes are copied into the pool, so the caller's
// span need not outlive the call, and on success the pool is returned fully read.
ConstantPool* readBlock(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                        const AbcLoadContext* context, int32_t apiVersion) {
  // The version word takes four bytes, and it is read below without a cursor to guard it.
  if (bytes.size() < 4) raiseOrDie(raiser, ErrorClass::VerifyError, kCorrupt);
  // The word is stored with its lowest byte first: 10 00 2E 00 in hexadecimal reads as 0x002E0010,
  // version 46.16.
  uint32_t version = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                     (uint32_t(bytes[3]) << 24);
  if (!isSupportedVersion(version))
    raiseOrDie(raiser, ErrorClass::VerifyError, kNotAbc,
               {std::to_string(version >> 16), std::to_string(version & 0xFFFF)});
  // Set on the environment's first block and left alone afterwards, before any name in the block
  // can be decoded.
  if (!env->instantiator()) env->setInstantiator(&Traits::instantiateVector);
  ConstantPool* pool =
      ConstantPool::create(env, std::vector<uint8_t>(bytes.begin(), bytes.end()), apiVersion);
  try {
    AbcReader(pool, raiser, context).read();
  } catch (...) {
    // Names and types are registered with the environment while the read goes on, so a failed read
    // drops its pool before the error travels on unchanged.
    env->dropPool(pool);
    throw;
  }
  return pool;
}

}  // namespace tq

namespace tq {

namespace {

// Stops the process instead of raising a script error: the records are tables built into the
// program, not input of the block.
[[noreturn]] void badRecordTable(const char* what, int32_t number, uint32_t count) {
  std::fprintf(stderr, "precompiled library: %s record %d is outside the count %u\n", what,
               int(number), unsigned(count));
  std::abort();
}

}  // namespace

// Turns a library's sparse record lists into tables indexed by method or class number, which the
// reader can consult directly. The context points into the record and its tables, so these must
// outlive it.
AbcLoadContext AbcLoadContext::forRecord(const pc::AotAbcInfo& record, bool withNatives) {
  AbcLoadContext ctx;
  ctx.record = &record;
  size_t methods = size_t(record.methodCount);
  ctx.precompiled.assign(methods, false);
  ctx.argumentFlags.assign(methods, 0);
  for (size_t i = 0; i < methods; ++i) {
    // A method counts as precompiled when the record has a function for it; a null function table
    // leaves them all as bytecode.
    ctx.precompiled[i] = record.functions && record.functions[i];
    if (record.argumentFlags) ctx.argumentFlags[i] = record.argumentFlags[i];
  }
  // Without natives the context carries just the precompiled marks and argument flags; the counts,
  // URIs and native tables keep their initial values.
  if (!withNatives) return ctx;
  ctx.methodCount = uint32_t(record.methodCount);
  ctx.classCount = record.classCount;
  ctx.uris = record.uris;
  if (record.nativeMethods) {
    ctx.nativeMethods.assign(methods, false);
    ctx.nativeMethodRecords.assign(methods, nullptr);
    // The list ends at method number -1. Other negative numbers, and numbers not below the method
    // count, stop the process before they are used as an index.
    for (const NativeMethodRecord* r = record.nativeMethods; r->method != -1; ++r) {
      if (r->method < 0 || uint32_t(r->method) >= ctx.methodCount)
        badRecordTable("native method", r->method, ctx.methodCount);
      ctx.nativeMethods[size_t(r->method)] = true;
      ctx.nativeMethodRecords[size_t(r->method)] = r;
    }
  }
  if (record.nativeClasses) {
    // A null entry means that the class has no native record, and readInstances and readClasses
    // then use their default sizes.
    ctx.nativeClasses.assign(ctx.classCount, nullptr);
    // This list ends at an entry with class number -1 and no creator. With a creator, -1 does not
    // end it and is caught by the range check instead.
    for (const NativeClassRecord* r = record.nativeClasses; r->classNumber != -1 || r->creator;
         ++r) {
      if (r->classNumber < 0 || uint32_t(r->classNumber) >= ctx.classCount)
        badRecordTable("native class", r->classNumber, ctx.classCount);
      ctx.nativeClasses[size_t(r->classNumber)] = r;
    }
  }
  return ctx;
}

}  // namespace tq
