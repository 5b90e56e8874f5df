#include "cpp_emit.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <future>
#include <optional>
#include <set>
#include <unordered_map>

#include "json_emit.h"
#include "platform/crypto/digest.h"

namespace tq::declgen {

std::string libraryDigestHex(const std::string& name, const blockwriter::Bytes& block) {
  std::string data = name;
  data.append(block.begin(), block.end());
  const DigestAlgorithm* sha1 = findDigestAlgorithm("SHA-1");
  uint8_t out[20] = {};
  computeDigest(*sha1, data.data(), data.size(), out);
  std::string hex;
  char buf[3];
  for (uint8_t b : out) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

namespace {

// The argument counts a typed call comes in: one per count of trailing
// optional arguments left out, up to this many optional ones given; past
// that one more form takes them all. Each form repeats the parameter list,
// so one per count would make the output grow with the square of the
// defaults.
constexpr size_t kOptionalForms = 16;

std::vector<size_t> declaredCounts(size_t required, size_t n) {
  std::vector<size_t> counts;
  size_t last = std::min(n, required + kOptionalForms);
  for (size_t k = required; k <= last; ++k) counts.push_back(k);
  if (last < n) counts.push_back(n);
  return counts;
}

// A double as a C++ literal that reads back as the same value.
std::string doubleLiteral(double d) {
  if (std::isinf(d)) return d < 0 ? "-pc::Infinity" : "pc::Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  std::string t = buf;
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

std::string cppString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x\"\"", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string pkgNs(const std::string& pkg) {
  if (pkg.empty()) return "";
  std::string s;
  for (char c : pkg) s += c == '.' ? '_' : c;
  return s;
}

std::string pkgPath(const std::string& pkg) {
  std::string s = pkg;
  for (char& c : s)
    if (c == '.') c = '/';
  return s;
}

// A script name as a C++ name: keywords get a trailing underscore.
// Appends every piece to `o`, with no temporary per piece.
template <typename... T>
void cat(std::string& o, const T&... pieces) {
  (o.append(pieces), ...);
}

std::string cppName(const std::string& n) {
  static const std::set<std::string> kKeywords = {
      "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char",
      "class", "const", "constexpr", "continue", "default", "delete", "do", "double", "else",
      "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
      "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr",
      "operator", "or", "private", "protected", "public", "register", "return", "short",
      "signed", "sizeof", "static", "struct", "switch", "template", "this", "throw", "true",
      "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void",
      "volatile", "while", "xor"};
  // Every keyword is 2 to 9 lower-case letters: most names are not.
  bool candidate = n.size() >= 2 && n.size() <= 9;
  for (size_t i = 0; candidate && i < n.size(); ++i) candidate = n[i] >= 'a' && n[i] <= 'z';
  return candidate && kKeywords.count(n) ? n + "_" : n;
}

// A class name as a C++ type name. Every handle declares nested `Ops`,
// `Class`, `Super` and `Base` types, and generated code and bodies name the VM's `String`,
// `Namespace`, `MethodEnv` and `NN` unqualified: a script class of any of
// these names takes the K3_ prefix. Keywords get a trailing underscore.
std::string typeName(const std::string& n) {
  static const std::set<std::string> kTaken = {"Class", "Ops", "Super", "Base", "String", "Namespace", "MethodEnv", "NN"};
  if (!n.empty() && n[0] >= 'A' && n[0] <= 'Z') return kTaken.count(n) ? "K3_" + n : n;  // no keyword
  return cppName(n);
}

// The pc:: load and store helpers of a slot's C++ type (Ref: any reference).
// The VM's storage kind of a slot of C++ type t (its SlotRepresentation).
uint32_t storageKind(const std::string& t) {
  if (t == "pc::Value") return 0;
  if (t == "String*") return 1;
  if (t == "Namespace*") return 2;
  if (t == "int32_t") return 4;
  if (t == "uint32_t") return 5;
  if (t == "bool") return 6;
  if (t == "double") return 7;
  if (t == "float") return 8;
  return 3;
}

// Where the first slot of a class directly below Object lies: a plain
// object's header, whose dynamic table a sealed subclass's slots replace.
// The tool's own figure; the link hook compares every offset with the VM's.
constexpr uint32_t kObjectSlotsStart = 32;

uint64_t stampMix(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  return h;
}

std::string slotLoader(const std::string& t) {
  return t == "double" ? "F64" : t == "float" ? "F32" : t == "int32_t" ? "I32"
         : t == "uint32_t" ? "U32" : t == "bool" ? "Bool" : "Ref";
}

// Private slots and constant initializers stay out of a class's public
// header: their accessors are in the bodies' header of the class's file.
// A slot's name in its C++ accessors: the getter is this, the setter and a
// constant's initializer prefix it with set_/init_. `@cpp(name)` declares it
// where the script name cannot be one (errno is a C library macro).
std::string slotBase(const Member& m) { return m.declaredCppName.empty() ? m.name : m.declaredCppName; }
std::string slotGetter(const Member& m) { return m.declaredCppName.empty() ? cppName(m.name) : m.declaredCppName; }

bool hiddenAccessor(const Member& m) { return m.attrs.access == "private" || m.kind == Member::Const; }

// FNV-1a: stable across compilers and runs, unlike std::hash.
uint32_t stableHash(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Where a movie library's hand-written body of `m` sits, or null: only
// movies carry debugger information (the builtin and runtime libraries are
// nobody's script to step through), and only bodies written by hand.
const Literals::Place* bodyPlace(const Library& lib, const Literals& lits, const MethodRec& m) {
  if (lib.manifest.kind != "movie" || m.binding != Binding::Precompiled || m.generated || m.pending ||
      m.placeholder || m.cppName.empty())
    return nullptr;
  auto it = lits.places.find(m.cppName);
  return it == lits.places.end() || it->second.lastLine == 0 ? nullptr : &it->second;
}

// The name a debugger shows for a body file: the library's own folder name
// and the file, the same on every machine that builds it.
std::string debugFileName(const Library& lib, const Literals::Place& p) { return lib.manifest.name + "/" + p.file; }

class CppEmitter {
 public:
  CppEmitter(const Library& lib, const Literals& lits, const GenOptions& o)
      : lib_(lib), lits_(lits), opts_(o), name_(lib.manifest.name) {}
  void run(const OutputSink& emit);

 private:
  std::string header(const std::string& what) const {
    return "// Generated by declgen from library " + name_ + ": " + what + ". Do not edit.\n";
  }
  // A class's namespace and handle, made once per class: every member's
  // invoker, prototype and typed call names them.
  const std::string& classNs(const Definition& d) const {
    auto [it, made] = classNs_.try_emplace(&d);
    if (made) {
      std::string ns = pkgNs(d.pkg);
      it->second = name_ + (ns.empty() ? "" : "::" + ns);
    }
    return it->second;
  }
  const std::string& handle(const Definition& d) const {
    auto [it, made] = handles_.try_emplace(&d);
    if (made) {
      std::string ns = pkgNs(d.pkg);
      it->second = name_ + "::" + (ns.empty() ? "" : ns + "::") + typeName(d.name);
    }
    return it->second;
  }
  std::string cppType(const TypeRef& t) const;
  bool valueClass(const Definition* d) const {
    static const std::set<std::string> kValue = {"Boolean", "Number", "int", "uint", "String",
                                                 "float", "Namespace"};
    return d && lib_.manifest.kind == "builtin" && d->pkg.empty() && kValue.count(d->name);
  }
  std::string receiver(const MethodRec& m) const;
  std::string frameType(const MethodRec& m) const;
  std::string defaultExpr(const TypeRef& t, const Literal& v) const;
  std::string scannedLiterals(const std::string& bodyFile, const std::string& base) const;
  std::string literalCheck(const std::vector<std::string>& files) const;
  std::string importsHeader() const;
  std::string activationType(const MethodRec& m) const;
  std::string invoker(uint32_t n);
  std::string thunk(uint32_t n);
  std::string thunkCall(uint32_t n) const;
  bool directNative(uint32_t n) const;
  std::string prologue(const Definition* cls, bool statics, const std::string& self) const;
  std::string slotPrologueOf(const Member& m, const std::string& self, bool classMember) const;
  std::string bodyPrototype(const MethodRec& m) const;
  std::string params(const MethodRec& m, bool names) const;
  std::string linkTable(const Definition& d) const;
  std::string scriptLinkTable(size_t index, const ScriptDecl& sc) const;
  std::string slotOps(const Member& m, const std::string& at, bool withSetter = true) const;
  std::string bodyAccessors(const Definition& d) const;
  // The fixed-offset layout of a sealed class's own instance slots, when the
  // tool can know it (see fixedLayout), else nullopt.
  struct FixedSlots {
    std::map<std::string, uint32_t> info;  // by slot name: (offset << 4) | storage kind
    uint32_t area = 0;                     // the slot area of the chain up to here
    uint64_t stamp = 0;                    // of every level's layout, top first
  };
  std::optional<FixedSlots> fixedLayout(const Definition& d) const;
  // A slot accessor's cell argument, with the class's layout state and the
  // slot's constant offset when its class has a fixed layout.
  std::string slotAt(const Definition& d, const std::optional<FixedSlots>& fx, const Member& m,
                     const std::string& cell) const;
  std::string slotCell(const Definition& d, const Member& m) const {
    std::string id = linkId(d);
    return classNs(d) + "::link::" + id + "[" + classNs(d) + "::link::" + id + "_at::" +
           (m.attrs.isStatic ? "LS_" : "L_") + m.name + "]";
  }
  const Member* slotNamed(const Definition* d, const std::string& n) const {
    for (; d; d = d->base ? lib_.definitionOf(*d->base) : nullptr)
      for (const Member& m : d->members)
        if (m.isSlot() && m.name == n) return &m;
    return nullptr;
  }
  std::string typedCalls(const Definition& d) const;
  std::string interfaceCalls(const Definition& d) const;
  std::string typedCall(const Member& m, const std::string& owner, const std::string& callee) const;  // inline
  // The forms of a typed call: the first `declared` parameters, with or
  // without rest values.
  struct CallForm {
    size_t declared;
    bool rest;
  };
  static std::vector<CallForm> callForms(const Member& m);
  // The native and @layout headers of the library's classes; with a folder
  // key (thunkFolder), only those of the declaration files in that folder.
  std::string nativeIncludes(const std::string* folder = nullptr) const;
  // The thunk file a declaration file's natives go to: its folder below the
  // manifest, '/' written '_' (the library's name for files at the top).
  std::string thunkFolder(const std::string& file) const {
    size_t slash = file.rfind('/');
    std::string folder = slash == std::string::npos ? name_ : file.substr(0, slash);
    for (char& c : folder)
      if (c == '/') c = '_';
    return folder;
  }
  // A member's link cell: "L_" (instance) or "LS_" (static), "set_" for a
  // setter, then the name. A method that is itself named like a setter's
  // cell ("set_length" beside a length setter) takes a trailing "_".
  static std::string cellNameOf(const Definition& d, const Member& m) {
    std::string base = std::string(m.attrs.isStatic ? "LS_" : "L_");
    if (m.kind == Member::Setter) return base + "set_" + m.name;
    for (const Member& o : d.members)
      if (o.kind == Member::Setter && o.attrs.isStatic == m.attrs.isStatic && "set_" + o.name == m.name)
        return base + m.name + "_";
    return base + m.name;
  }
  std::string linkId(const Definition& d) const {
    std::string ns = pkgNs(d.pkg);
    return ns.empty() ? typeName(d.name) : ns + "_" + d.name;
  }
  std::string classHeader(const Definition& d) const;
  static bool hasSuperView(const Definition& d) { return d.kind == Definition::Class && !d.attrs.isFinal; }
  std::string handlesHeader() const;
  std::string baseHandle(const Definition& d) const;
  std::string record(const std::string& digest, size_t blockSize, const LiteralIndexes& idx) const;
  std::string debugLines(const LiteralIndexes& idx) const;
  std::string functions() const;
  std::string pendingList() const;
  std::string literals(const LiteralIndexes& idx) const;
  int shardOf(const std::string& key) const { return int(stableHash(key) % uint32_t(opts_.shards)); }
  // Shards follow names, never paths, so the output does not depend on
  // where the tool was started from.
  std::string shardKey(const MethodRec& m) const {
    if (m.owner) return m.owner->qname();
    if (m.role == MethodRec::ScriptInit) return m.name;
    return m.at.file;  // a package function: its declaration file, as the manifest names it
  }

  const Library& lib_;
  const Literals& lits_;
  const GenOptions& opts_;
  std::string name_;
  mutable std::unordered_map<const Definition*, std::string> classNs_, handles_;
  // The fixed layouts' levels by class (area and stamp only; nullopt: the
  // tool cannot know the class's layout).
  mutable std::unordered_map<const Definition*, std::optional<FixedSlots>> levels_;
};

std::string CppEmitter::cppType(const TypeRef& t) const {
  if (t.kind == TypeRef::Any) return "pc::Value";
  if (t.kind == TypeRef::Void) return "void";
  if (t.pkg.empty()) {
    if (t.name == "int") return "int32_t";
    if (t.name == "uint") return "uint32_t";
    if (t.name == "Number") return "double";
    if (t.name == "float") return "float";
    if (t.name == "Boolean") return "bool";
    if (t.name == "String") return "String*";
    if (t.name == "Namespace") return "Namespace*";
    if (t.name == "Object") return "pc::Value";
  }
  if (const Definition* d = lib_.definitionOf(t)) return handle(*d);
  std::string qname = t.pkg.empty() ? t.name : t.pkg + "." + t.name;
  // A dependency's class (or the builtin library's, reached through one)
  // is that library's handle.
  if (const ForeignClass* c = lib_.findForeign(qname)) {
    std::string ns = pkgNs(c->def->pkg);
    return c->library + "::" + (ns.empty() ? "" : ns + "::") + typeName(c->def->name);
  }
  // Any other class is a builtin one: without the builtin library in reach,
  // the support layer's fallback handle where it has one, else a plain
  // object handle. Either way an object pointer, as the VM stores slots and
  // passes arguments of every class type; a value word there would be read
  // as a pointer.
  static const std::set<std::string> kFallback = {"Array",      "Error",          "RangeError",
                                                  "TypeError",  "ReferenceError", "VerifyError",
                                                  "ArgumentError"};
  if (!lib_.seesBuiltinLibrary() && t.pkg.empty() && kFallback.count(t.name))
    return "builtin::" + t.name;
  return "pc::ObjectHandle";
}

// The class header of a class another library declares.
std::string foreignHeader(const ForeignClass& c) {
  return c.library + "/" + (c.def->pkg.empty() ? "" : pkgPath(c.def->pkg) + "/") + c.def->name + ".h";
}

std::string CppEmitter::receiver(const MethodRec& m) const {
  // A script initializer is bound to its script's type: its receiver, the
  // global object, arrives as an object pointer like any class's.
  if (m.role == MethodRec::ScriptInit)
    for (const ScriptDecl* sc : lib_.scripts)
      if (&lib_.methods[sc->init] == &m) return "NN<" + name_ + "::Script_" + sc->name + ">";
  if (m.role == MethodRec::ClosureFn || m.role == MethodRec::ScriptInit || !m.owner)
    return "pc::Value";
  bool classSide = m.isStatic || m.role == MethodRec::ClassInit;
  // Object's instance methods take any receiver (primitives too); its
  // statics and initializer run on its class object like any class's.
  if (m.owner->pkg.empty() && m.owner->name == "Object" && !classSide) return "pc::Value";
  if (classSide) return "NN<" + handle(*m.owner) + "::Class>";
  if (valueClass(m.owner)) {
    TypeRef t;
    t.kind = TypeRef::Named;
    t.name = m.owner->name;
    return cppType(t);
  }
  return "NN<" + handle(*m.owner) + ">";
}

// The frame a body receives: a class's own members (constructor, methods,
// accessors) get the frame that knows their class, so f.super_<B> is checked
// at compile time; statics, closures, value classes and scripts the plain one.
std::string CppEmitter::frameType(const MethodRec& m) const {
  std::string r = receiver(m);
  if (m.role == MethodRec::ScriptInit || m.role == MethodRec::ClassInit || m.isStatic || !r.starts_with("NN<") ||
      r.ends_with("::Class>"))
    return "pc::Frame";
  return "pc::FrameOf<" + r.substr(3, r.size() - 4) + ">";
}

// The literals the scan read in one body file, for that file's compile
// alone (the build defines TQ_PC_BODY_<base> for it): every "…"_s and "…"_n
// the compiler sees there must be one of them, so a literal form the scan
// reads otherwise than C++ fails the build instead of the first run. Only
// the body file itself changes this text, so no other file recompiles.
std::string CppEmitter::scannedLiterals(const std::string& bodyFile, const std::string& base) const {
  std::string id;
  for (char c : base) id += std::isalnum(uint8_t(c)) ? c : '_';
  if (!id.empty() && std::isdigit(uint8_t(id[0]))) id = "_" + id;
  return "\n#ifdef TQ_PC_BODY_" + id + "\n// The literals declgen read in " + bodyFile +
         ": the literal operators check theirs against them.\n" + literalCheck({bodyFile}) + "#endif\n";
}

// The check function over what the scan read in these files: one body file
// compiled alone, or every file of a batch (a literal of the batch must be
// read in one of its files).
std::string CppEmitter::literalCheck(const std::vector<std::string>& files) const {
  std::vector<std::string> seen[2];
  std::string list[2];
  for (const std::string& file : files) {
    auto it = lits_.byFile.find(file);
    if (it == lits_.byFile.end()) continue;
    for (int k = 0; k < 2; ++k)
      for (const std::string& t : k ? it->second.names : it->second.strings)
        if (std::find(seen[k].begin(), seen[k].end(), t) == seen[k].end()) {
          seen[k].push_back(t);
          list[k] += "      " + cppString(t) + ",\n";
        }
  }
  std::string o = "namespace tq::pc {\n"
                  "template <size_t N>\n[[maybe_unused]] static consteval bool literalScanned(const FixedText<N>& t, int kind) {\n";
  for (int k = 0; k < 2; ++k) {
    o += std::string(k ? "  if (kind == 1) {\n" : "  if (kind == 0) {\n") +
         "    constexpr const char* kRead[] = {\n" + list[k] + "      nullptr};\n"
         "    for (const char* r : kRead)\n      if (r && literalTextIs(t, r)) return true;\n    return false;\n  }\n";
  }
  o += "  return false;\n}\n}  // namespace tq::pc\n";
  return o;
}

std::string CppEmitter::defaultExpr(const TypeRef& t, const Literal& v) const {
  std::string type = cppType(t);
  bool value = type == "pc::Value";
  // null and undefined in a typed place: 0, false, a null String or
  // Namespace pointer, a null handle (undefined Number is NaN).
  std::string zero = type.ends_with("*") ? "static_cast<" + type + ">(nullptr)" : type + "{}";
  switch (v.kind) {
    case Literal::Undefined:
      if (type == "double") return "pc::NaN";
      if (type == "float") return "pc::NaNf";
      // An Object place holds no undefined: the VM coerces it to null.
      if (value && t.kind == TypeRef::Named && t.pkg.empty() && t.name == "Object") return "pc::Value::null()";
      return value ? "pc::Value::undefined()" : zero;
    case Literal::Null: return value ? "pc::Value::null()" : zero;
    case Literal::True:
    case Literal::False: {
      std::string b = v.kind == Literal::True ? "true" : "false";
      return value ? "pc::Value::of(" + b + ")" : b;
    }
    case Literal::String: {
      // A Namespace constant's text is its URI.
      std::string text = (type == "Namespace*" ? "pc::namespaceDefault(f, " : "pc::stringDefault(f, ") +
                         cppString(v.text) + ")";
      return value ? "pc::Value::of(" + text + ")" : text;
    }
    case Literal::NaN: return value ? "f.number(pc::NaN)" : "pc::NaN";
    case Literal::Infinity: {
      std::string inf = std::string(v.negative ? "-" : "") + "pc::Infinity";
      return value ? "f.number(" + inf + ")" : inf;
    }
    case Literal::Number: break;
  }
  std::string n = (v.negative ? "-" : "") + v.text;
  // int and uint defaults are whole and in range (checked with the block's).
  if (type == "int32_t") return "int32_t(" + n + ")";
  if (type == "uint32_t") return "uint32_t(" + n + "u)";
  // Other numbers by value, as the block stores them: a hex text with a
  // float suffix or a wrapped int would give another number than the
  // method's declared default.
  double x = literalNumber(v);
  std::string d = doubleLiteral(x);
  if (type == "float") return "float(" + d + ")";
  if (value) {
    bool hex = v.text.starts_with("0x") || v.text.starts_with("0X");
    bool integral = v.text.find_first_of(".eE") == std::string::npos || hex;
    if (integral && x >= -2147483648.0 && x <= 2147483647.0 && !(x == 0 && v.negative))
      return "pc::Value::of(int32_t(" + n + "))";
    return "f.number(" + d + ")";
  }
  return d;
}

std::string CppEmitter::params(const MethodRec& m, bool names) const {
  std::string s;
  if (!m.sig) return s;
  // A parameter named like the prototype's own f or self takes a trailing _.
  auto name = [&](const std::string& n) {
    std::string c = cppName(n);
    return " " + (c == "f" || c == "self" ? c + "_" : c);
  };
  for (const Param& p : m.sig->params) s += ", " + cppType(p.type) + (names ? name(p.name) : "");
  if (m.sig->rest)
    s += std::string(m.restSpan ? ", pc::Rest" : ", NN<builtin::Array>") + (names ? name(*m.sig->rest) : std::string());
  if (m.usesArguments) s += std::string(", NN<builtin::Array>") + (names ? " arguments" : "");
  return s;
}

std::string CppEmitter::bodyPrototype(const MethodRec& m) const {
  std::string ret = m.sig && m.role != MethodRec::InstanceInit ? cppType(m.sig->ret) : "void";
  if (m.member && m.member->kind == Member::Setter) ret = "void";
  return ret + " " + m.cppName + "(" + frameType(m) + "& f, " + receiver(m) + " self" + params(m, true) + ")";
}

std::string CppEmitter::slotPrologueOf(const Member& m, const std::string& self, bool classMember) const {
  std::string fn = (m.kind == Member::Const ? "init_" : "set_") + slotBase(m);  // prefixed: never a keyword
  // A class's private slots and constant initializers are free functions of
  // the bodies' namespace; everything else is a member of the handle.
  std::string set = classMember && hiddenAccessor(m) ? fn + "(" + self + ", " : self + "." + fn + "(";
  std::string t = cppType(m.type);
  if (m.computed) return "";
  if (m.value) {
    const Literal& v = *m.value;
    // -0 is no zero bits in a Number slot.
    bool zero = (v.kind == Literal::Number && v.text.find_first_not_of("0.xX") == std::string::npos &&
                 t != "pc::Value" && !(v.negative && (t == "double" || t == "float"))) ||
                (v.kind == Literal::False && t == "bool") ||
                (v.kind == Literal::Null && t != "pc::Value");
    if (zero) return "";
    return "  " + set + defaultExpr(m.type, v) + ");\n";
  }
  if (t == "double") return "  " + set + "pc::NaN);\n";
  if (t == "float") return "  " + set + "pc::NaNf);\n";
  if (m.type.kind == TypeRef::Any) return "  " + set + "pc::Value::undefined());\n";
  if (t == "pc::Value") return "  " + set + "pc::Value::null());\n";
  return "";
}

std::string CppEmitter::prologue(const Definition* cls, bool statics, const std::string& self) const {
  std::string s;
  if (!cls) return s;
  for (const Member& m : cls->members)
    if (m.isSlot() && m.attrs.isStatic == statics) s += slotPrologueOf(m, self, true);
  return s;
}

std::string CppEmitter::invoker(uint32_t n) {
  const MethodRec& m = lib_.methods[n];
  // Room for a typical invoker up front: grown piece by piece, each text
  // was copied several times over.
  std::string o;
  o.reserve(1024);
  cat(o, "uint64_t inv_", name_, "_", std::to_string(n), "(MethodEnv* env, int32_t argc, uint64_t* a) {  // ",
      m.name, "\n");
  o += "  " + frameType(m) + " f(env);\n";
  size_t np = m.sig ? m.sig->params.size() : 0;
  size_t req = m.sig ? m.sig->required() : 0;
  bool any = (m.sig && m.sig->rest) || m.usesArguments;
  o += "  pc::checkArgc(f, argc, " + std::to_string(req) + ", " +
       (any ? std::string("pc::kAnyCount") : std::to_string(np)) + ");\n";
  std::string recv = receiver(m);
  o += "  [[maybe_unused]] auto self = pc::fromBits<" + recv + ">(a[0]);\n";
  // Slot defaults: a precompiled initializer gives its own traits' slots
  // their declared values, as the VM does for bytecode initializers.
  if (m.role == MethodRec::InstanceInit || m.role == MethodRec::ClassInit) {
    std::string p = prologue(m.owner, m.role == MethodRec::ClassInit, "self");
    // Debug builds compare the stored defaults with the VM's own walk.
    if (!p.empty()) p += "#ifndef NDEBUG\n  pc::checkSlotDefaults(f, self);\n#endif\n";
    o += p;
  }
  if (m.role == MethodRec::ScriptInit) {
    for (const ScriptDecl* s : lib_.scripts) {
      if (s->init != n) continue;
      for (const auto& it : s->items)
        if (it.kind == ScriptDecl::Item::Def)
          if (const Definition* d = lib_.findDefinition(it.qname); d && d->self.isSlot())
            o += slotPrologueOf(d->self, "self", false);
    }
  }
  if (m.pending) {
    o += "  pc::notImplemented(f, " + cppString(m.name) + ");  // Error #1001, never returns\n";
    return o + "}\n";
  }
  std::string args;
  if (m.sig) {
    for (size_t i = 0; i < np; ++i) {
      const Param& p = m.sig->params[i];
      std::string t = cppType(p.type);
      std::string from = "pc::fromBits<" + t + ">(a[" + std::to_string(i + 1) + "])";
      // Locals carry a prefix: a parameter may be named like the invoker's
      // own names (a, f, argc, self) or a C++ keyword. A pattern body may
      // leave one unread (a value class's `= super()`).
      std::string unused = m.pattern ? "[[maybe_unused]] " : "";
      if (p.def)
        o += "  " + unused + t + " p_" + p.name + " = argc >= " + std::to_string(i + 1) + " ? " + from +
             " : " + defaultExpr(p.type, *p.def) + ";\n";
      else
        o += "  " + unused + t + " p_" + p.name + " = " + from + ";\n";
      args += ", p_" + p.name;
    }
    if (m.sig->rest && m.restSpan) {
      // The extra argument words in place: the caller's buffer outlives the call.
      o += "  pc::Rest p_" + *m.sig->rest + "(pc::restValues(argc, a, " + std::to_string(np) + "));\n";
      args += ", p_" + *m.sig->rest;
    } else if (m.sig->rest) {
      o += "  NN<builtin::Array> p_" + *m.sig->rest + "(pc::restArray(f, argc, a, " + std::to_string(np) + "));\n";
      args += ", p_" + *m.sig->rest;
    }
  }
  if (m.usesArguments) {
    o += "  NN<builtin::Array> p_arguments(pc::createArguments(f, argc, a));\n";
    args += ", p_arguments";
  }
  bool returns = m.sig && m.role != MethodRec::InstanceInit && m.sig->ret.kind != TypeRef::Void &&
                 !(m.member && m.member->kind == Member::Setter);
  std::string ret = returns ? cppType(m.sig->ret) : "void";
  if (m.pattern) {
    switch (m.pattern->kind) {
      case Pattern::Empty: break;
      case Pattern::Super: {
        // The handle's own Base: the root handle in the builtin library, whose
        // Object handle the library itself defines.
        std::string base = m.owner ? handle(*m.owner) + "::Base" : "builtin::Object";
        std::string sargs;
        for (const std::string& x : m.pattern->args) sargs += ", p_" + x;
        // A value class's receiver is the primitive itself: it has no object
        // part for Object's (empty) constructor to set up.
        if (!valueClass(m.owner)) o += "  f.superConstruct<" + base + ">(self" + sargs + ");\n";
        for (const std::string& x : m.pattern->store) {
          const Member* slot = slotNamed(m.owner, x);
          std::string set = "set_" + (slot ? slotBase(*slot) : x);
          o += slot && hiddenAccessor(*slot) ? "  " + set + "(self, p_" + x + ");\n"
                                             : "  self." + set + "(p_" + x + ");\n";
        }
        break;
      }
      case Pattern::Slot:
      {
        const Member* slot = slotNamed(m.owner, m.pattern->slot);
        std::string getter = slot ? slotGetter(*slot) : cppName(m.pattern->slot);
        std::string get = slot && slot->attrs.access == "private" ? getter + "(self)" : "self." + getter + "()";
        return o + "  return pc::toBits(" + get + ");\n}\n";
      }
      case Pattern::None: break;
    }
    return o + "  return pc::kUndefinedBits;\n}\n";
  }
  if (m.role == MethodRec::ClassInit) {
    if (m.member)
      for (const Step& s : m.member->steps) {
        if (s.kind == Step::Proto) {
          // One function object under every name of the step (toString and
          // toLocaleString are the same function).
          std::string fn = "f.newFunction(" + std::to_string(s.fn.method) +
                           (s.fnName.empty() ? "" : ", " + cppString(s.fnName) + "_n") + ")";
          // A `static` step stores on the class object itself (a public
          // property `dontenum` leaves alone), a proto step on its prototype.
          std::string store = s.onClass ? "f.set(self, " : "f.protoStore(self, ";
          if (s.names.size() == 1) {
            o += "  " + store + cppString(s.names[0]) + "_n, " + fn + ");\n";
          } else {
            o += "  {\n    pc::Value fn = " + fn + ";\n";
            for (const std::string& nm : s.names) o += "    " + store + cppString(nm) + "_n, fn);\n";
            o += "  }\n";
          }
        } else if (s.kind == Step::DontEnum) {
          o += "  f.dontEnumPrototype(self);\n";
        } else {
          o += "  " + m.cppName + "_call(f, self);\n";
        }
      }
    return o + "  return pc::kUndefinedBits;\n}\n";
  }
  if (m.role == MethodRec::ScriptInit) {
    for (const ScriptDecl* s : lib_.scripts) {
      if (s->init != n) continue;
      for (const auto& it : s->items) {
        if (it.kind == ScriptDecl::Item::Class)
          o += "  f.initClass(self, " + std::to_string(lib_.findDefinition(it.qname)->classNumber) +
               ");  // " + it.qname + "\n";
        else if (it.kind == ScriptDecl::Item::Call)
          o += "  script_" + s->name + "_call(f, self);\n";
      }
    }
    return o + "  return pc::kUndefinedBits;\n}\n";
  }
  std::string call = m.cppName + "(f, self" + args + ")";
  if (returns) return o + "  return pc::toBits(" + call + ");\n}\n";
  return o + "  " + call + ";\n  return pc::kUndefinedBits;\n}\n";
}

// Whether precompiled code may call native method n past its thunk
// (pc::callNative): its handler's call needs nothing of the thunk's frame
// (no pending stub, no default made through the frame, no result coerced
// through it), and it takes no rest values (those calls build their buffer
// elsewhere). The builtin library's thunks coerce class-typed results through
// the frame, so its natives keep the thunk.
bool CppEmitter::directNative(uint32_t n) const {
  const MethodRec& m = lib_.methods[n];
  if (m.binding != Binding::Native || m.pending || m.placeholder || lib_.manifest.kind == "builtin") return false;
  if (m.nativeHandler.empty() || (m.sig && m.sig->rest)) return false;
  if (m.sig)
    for (const Param& p : m.sig->params)
      if (p.def) {
        std::string d = defaultExpr(p.type, *p.def);
        if (d.find("(f, ") != std::string::npos || d.find("f.") != std::string::npos) return false;
      }
  return true;
}

// A native method's thunk: the frame and the argument count, then the
// handler's call (thunkCall). Its direct form is the call alone: the
// caller's typed call passes a count its own declaration fixes.
std::string CppEmitter::thunk(uint32_t n) {
  const MethodRec& m = lib_.methods[n];
  std::string o = "uint64_t thunk_" + name_ + "_" + std::to_string(n) +
                  "(MethodEnv* env, int32_t argc, uint64_t* a) {  // " + m.name + "\n";
  size_t np = m.sig ? m.sig->params.size() : 0;
  bool rest = m.sig && m.sig->rest;
  o += "  pc::Frame f(env);\n  pc::checkArgc(f, argc, " + std::to_string(m.sig ? m.sig->required() : 0) +
       ", " + (rest ? std::string("pc::kAnyCount") : std::to_string(np)) + ");\n";
  if (m.pending) return o + "  pc::notImplemented(f, " + cppString(m.name) + ");  // Error #1001, never returns\n}\n";
  o += thunkCall(n);
  if (!directNative(n)) return o;
  // Parameters without a default are read whatever the count.
  bool counted = false;
  if (m.sig)
    for (const Param& p : m.sig->params) counted |= bool(p.def);
  return o + "\nuint64_t direct_" + name_ + "_" + std::to_string(n) + "(" + (counted ? "" : "[[maybe_unused]] ") +
         "int32_t argc, uint64_t* a) {  // " + m.name + "\n" + thunkCall(n);
}

std::string CppEmitter::thunkCall(uint32_t n) const {
  const MethodRec& m = lib_.methods[n];
  std::string cls = m.nativeHandler.substr(0, m.nativeHandler.rfind("::"));
  size_t np = m.sig ? m.sig->params.size() : 0;
  bool rest = m.sig && m.sig->rest;
  std::string o;
  bool returns = m.sig && m.role != MethodRec::InstanceInit && m.sig->ret.kind != TypeRef::Void &&
                 !(m.member && m.member->kind == Member::Setter);
  // The builtin library's handlers live below it (vm/builtins) and cannot
  // name its class handles: a class-typed parameter reaches them as the
  // value (the call path has coerced it already) and a class-typed result
  // is coerced to the declared class here (TypeError 1034), as a
  // forwarding body would.
  bool valueHandles = lib_.manifest.kind == "builtin";
  auto isHandle = [&](const TypeRef& t) {
    static const std::set<std::string> kPlain = {"pc::Value", "void",    "int32_t", "uint32_t", "double",
                                                 "float",     "bool",    "String*", "Namespace*"};
    return valueHandles && !kPlain.count(cppType(t));
  };
  bool handleResult = returns && isHandle(m.sig->ret);
  std::string ret = returns ? (handleResult ? "pc::Value" : cppType(m.sig->ret)) : "void";
  std::string ptypes, args;
  for (size_t i = 0; i < np; ++i) {
    const Param& p = m.sig->params[i];
    std::string t = cppType(p.type);
    bool handle = isHandle(p.type);
    ptypes += std::string(i ? ", " : "") + (handle ? "pc::Value" : t);
    std::string from = "pc::fromBits<" + t + ">(a[" + std::to_string(i + 1) + "])";
    if (handle) from = "pc::Value::ofObject(" + from + ".p)";
    std::string def = !p.def ? "" : handle ? "pc::Value::null()" : defaultExpr(p.type, *p.def);
    args += std::string(i ? ", " : "") + (p.def ? "argc >= " + std::to_string(i + 1) + " ? " + from + " : " + def : from);
  }
  auto result = [&](const std::string& call) {
    return handleResult ? "f.coerce<" + cppType(m.sig->ret) + ">(" + call + ")" : call;
  };
  if (rest) {
    ptypes += std::string(np ? ", " : "") + "int32_t, const uint64_t*";
    args += std::string(np ? ", " : "") + "pc::restCount(argc, " + std::to_string(np) + "), a + " +
            std::to_string(np + 1);
  }
  if (m.nativeFree) {
    // A value class's instance native takes the value itself (a namespace
    // is no object); the others the object the VM made.
    bool value = !m.isStatic && valueClass(m.owner);
    std::string recv = value ? receiver(m) : "tq::ScriptObject*";
    std::string params = recv + (ptypes.empty() ? "" : ", " + ptypes);
    o += "  static_assert(std::is_same_v<decltype(&" + m.nativeHandler + "), " + ret + " (*)(" + params + ")>);\n";
    o += value ? "  auto self = pc::fromBits<" + recv + ">(a[0]);\n"
               : "  auto* self = pc::nativeSelf<tq::ScriptObject>(a[0]);\n";
    std::string call = m.nativeHandler + "(self" + (args.empty() ? "" : ", " + args) + ")";
    if (returns) return o + "  return pc::toBits(" + result(call) + ");\n}\n";
    return o + "  " + call + ";\n  return pc::kUndefinedBits;\n}\n";
  }
  o += "  static_assert(std::is_same_v<decltype(&" + m.nativeHandler + "), " + ret + " (" + cls +
       "::*)(" + ptypes + ")>);\n";
  o += "  auto* self = pc::nativeSelf<" + cls + ">(a[0]);\n";
  std::string call = "self->" + m.nativeHandler.substr(m.nativeHandler.rfind("::") + 2) + "(" + args + ")";
  if (returns) return o + "  return pc::toBits(" + result(call) + ");\n}\n";
  return o + "  " + call + ";\n  return pc::kUndefinedBits;\n}\n";
}

// A method's typed activation, `<Method>_Act`: its slots by the offsets the
// VM gave them, read through cells filled when f.newActivation<Act>() made
// the first one in the process (every core computes the same numbers).
std::string CppEmitter::activationType(const MethodRec& m) const {
  const auto& vars = m.body->activation;
  std::string id = m.cppName + "_Act", cells = "act_" + m.cppName;
  std::string o = "namespace link {\ninline pc::LinkCell " + cells + "[" + std::to_string(vars.size()) + "] = {";
  for (size_t i = 0; i < vars.size(); ++i) o += std::string(i ? ", " : "") + "pc::kUnfilled";
  o += "};\ninline constexpr pc::LinkEntry " + cells + "_entries[" + std::to_string(vars.size()) + "] = {\n";
  for (const Body::Var& v : vars)
    o += "    {pc::LinkSide::Instance, pc::LinkKind::SlotOffset, 22, \"\", " + cppString(v.name) + "},\n";
  o += "};\n}  // namespace link\n";
  o += "struct " + id + " : pc::ObjectHandle {\n  static inline const pc::LinkTable kLink{0, link::" + cells +
       "_entries, link::" + cells + ", " + std::to_string(vars.size()) + ", nullptr, 0, " +
       cppString(m.name + " activation") + ", false};\n  struct Ops;\n};\n";
  o += "struct " + id + "::Ops : pc::ObjectHandle::Ops {\n";
  for (size_t i = 0; i < vars.size(); ++i) {
    Member slot;
    slot.kind = Member::Var;
    slot.name = vars[i].name;
    slot.type = vars[i].type;
    o += slotOps(slot, "link::" + cells + "[" + std::to_string(i) + "]");
  }
  return o + "};\n";
}

// A sealed class's own instance slots as the VM lays them out: base first,
// then the four-byte slots, the references and the Numbers, each group in
// declaration order (the groups' starts rounded to 8). Known only for a
// chain of sealed, non-native classes down from Object, the tool's or a
// dependency's: a native part's size is the VM's to say. The link hook
// compares the stamp and every offset with the VM's own, so a figure here
// that is wrong only costs the constant offsets.
std::optional<CppEmitter::FixedSlots> CppEmitter::fixedLayout(const Definition& d) const {
  auto excluded = [](const Definition& c) {
    return c.kind != Definition::Class || c.attrs.isDynamic || c.attrs.isNative || c.meta("native") ||
           c.directive("layout") || c.placeholder || (c.pkg.empty() && c.name == "Object");
  };
  // Up the chain without recursion (chains may be thousands deep), to
  // Object or to a class already laid out; each class's level is kept, so
  // a library costs one step per class, not one per class and ancestor.
  std::vector<const Definition*> chain;
  std::set<const Definition*> seen;
  std::optional<FixedSlots> base;
  for (const Definition* c = &d;;) {
    // The asked class itself is laid out again for its slots' names.
    if (auto it = levels_.find(c); c != &d && it != levels_.end()) {
      if (!it->second) return std::nullopt;
      base = it->second;
      break;
    }
    if (excluded(*c) || !seen.insert(c).second) {
      for (const Definition* x : chain) levels_[x] = std::nullopt;
      levels_[c] = std::nullopt;
      return std::nullopt;
    }
    chain.push_back(c);
    if (!c->base || (c->base->pkg.empty() && c->base->name == "Object")) {
      base = FixedSlots{};
      base->stamp = 14695981039346656037ull;
      break;
    }
    const Definition* b = lib_.definitionOf(*c->base);
    if (!b) {
      std::string qname = c->base->pkg.empty() ? c->base->name : c->base->pkg + "." + c->base->name;
      const ForeignClass* f = lib_.findForeign(qname);
      b = f ? f->def : nullptr;
    }
    if (!b) {
      for (const Definition* x : chain) levels_[x] = std::nullopt;
      return std::nullopt;
    }
    c = b;
  }
  // Down again, each class's slots past its base's.
  FixedSlots out;
  for (size_t i = chain.size(); i-- > 0;) {
    const Definition& c = *chain[i];
    uint32_t start = kObjectSlotsStart + base->area;
    std::vector<std::pair<const Member*, uint32_t>> own;  // member, kind
    uint32_t four = 0, refs = 0, numbers = 0;
    for (const Member& m : c.members) {
      if (!m.isSlot() || m.attrs.isStatic) continue;
      uint32_t kind = storageKind(cppType(m.type));
      if (kind == 7) ++numbers;
      else if (kind <= 3) ++refs;
      else ++four;
      own.push_back({&m, kind});
    }
    uint32_t fourAt = start, refAt = start + 4 * four;
    if (refs) refAt = (refAt + 7) & ~7u;
    uint32_t numAt = refAt + 8 * refs;
    if (numbers) numAt = (numAt + 7) & ~7u;
    out = FixedSlots{};
    uint64_t h = stampMix(base->stamp, own.size());
    for (auto [m, kind] : own) {
      uint32_t& at = kind == 7 ? numAt : kind <= 3 ? refAt : fourAt;
      uint32_t info = (at << 4) | kind;
      at += kind == 7 || kind <= 3 ? 8 : 4;
      if (i == 0) out.info[m->name] = info;  // only the asked class's names are kept
      h = stampMix(h, info);
    }
    uint32_t end = numbers ? numAt : refs ? refAt : fourAt;
    out.area = ((end - start) + base->area + 7) & ~7u;
    out.stamp = stampMix(h, out.area);
    FixedSlots level;
    level.area = out.area;
    level.stamp = out.stamp;
    levels_[&c] = level;
    base = level;
  }
  return out;
}

std::string CppEmitter::slotAt(const Definition& d, const std::optional<FixedSlots>& fx, const Member& m,
                               const std::string& cell) const {
  if (!fx || m.attrs.isStatic) return cell;
  auto it = fx->info.find(m.name);
  if (it == fx->info.end()) return cell;
  return cell + ", " + classNs(d) + "::link::" + linkId(d) + "_fixed, " + std::to_string(it->second >> 4);
}

std::string CppEmitter::linkTable(const Definition& d) const {
  std::string rows;
  rows.reserve(1024);
  size_t count = 0;
  std::map<std::string, size_t> cellOf;
  for (const Member& m : d.members) {
    if (m.kind == Member::Constructor || m.kind == Member::StaticInit) continue;
    std::string side = m.attrs.isStatic ? "pc::LinkSide::Class" : "pc::LinkSide::Instance";
    auto [nsKind, uri] = traitNamespace(lib_, m.attrs, d.pkg, &d, m.at, true);
    std::string name = std::to_string(nsKind) + ", " + cppString(uri) + ", " + cppString(m.name);
    auto row = [&](const char* kind) {
      rows += "    {" + side + ", " + kind + ", " + name + "},\n";
      if (m.isSlot() && !m.attrs.isStatic) cellOf[m.name] = count;
      ++count;
    };
    if (m.isSlot()) row("pc::LinkKind::SlotOffset");
    else if (m.kind == Member::Setter) row("pc::LinkKind::SetterDispId");
    else row("pc::LinkKind::DispId");
  }
  if (!count) return "";
  std::string id = linkId(d);
  std::string o = "namespace " + classNs(d) + "::link {\nconst pc::LinkEntry " + id + "_entries[" + std::to_string(count) +
                  "] = {\n" + rows + "};\n";
  o += "// Process-wide numbers, the same in every core; all ones = not filled yet.\n";
  o += "pc::LinkCell " + id + "[" + std::to_string(count) + "] = {";
  for (size_t i = 0; i < count; ++i) o += std::string(i ? ", " : "") + "pc::kUnfilled";
  o += "};\n";
  std::string layout = "nullptr, 0";
  // A class whose fields native code reads names its struct with @layout;
  // the struct must keep the traits' field order, which the compiler checks
  // here and the link hook compares with the VM's offsets at load.
  if (const Directive* l = d.directive("layout")) {
    const std::string& t = l->args[0];
    std::string lrows, checks;
    const Member* prev = nullptr;
    size_t n = 0;
    for (const Member& m : d.members) {
      if (!m.isSlot() || m.attrs.isStatic) continue;
      std::string ct = cppType(m.type);
      // The struct's fields carry the slots' C++ names (@cpp where declared).
      std::string field = slotBase(m), before = prev ? slotBase(*prev) : "";
      if (ct != "pc::Value" && ct.find("::") == std::string::npos)
        checks += "static_assert(std::is_same_v<decltype(" + t + "::" + field + "), " + ct + ">, \"" +
                  d.name + "." + m.name + " is " + m.type.text() + "\");\n";
      if (prev) {
        std::string a = "offsetof(" + t + ", " + before + ")";
        std::string al = "alignof(decltype(" + t + "::" + field + "))";
        checks += "static_assert((" + a + " + sizeof(" + t + "::" + before + ") + " + al + " - 1) / " +
                  al + " * " + al + " == offsetof(" + t + ", " + field + "), \"" + m.name +
                  " follows " + prev->name + " as in the declarations\");\n";
      }
      lrows += "    {" + std::to_string(cellOf[m.name]) + ", offsetof(" + t + ", " + field + ")},\n";
      prev = &m;
      ++n;
    }
    if (n) {
      o += "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n";
      o += "// @layout(" + t + ")\n" + checks;
      o += "const pc::LayoutField " + id + "_layout[" + std::to_string(n) + "] = {\n" + lrows + "};\n";
      o += "#pragma GCC diagnostic pop\n";
      layout = id + "_layout, " + std::to_string(n);
    }
  }
  // A class whose layout the tool knows: each slot's expected info word and
  // the layout's stamp, which the link hook compares with the VM's before
  // the accessors may use their constant offsets.
  std::string fixed = "nullptr, 0, 0, nullptr";
  if (std::optional<FixedSlots> fx = fixedLayout(d); fx && !fx->info.empty()) {
    std::string frows;
    for (const auto& [name, info] : fx->info)
      frows += "    {" + std::to_string(cellOf[name]) + ", " + std::to_string(info) + "u},\n";
    o += "pc::LayoutState " + id + "_fixed;\n";
    o += "const pc::FixedSlot " + id + "_fixedSlots[" + std::to_string(fx->info.size()) + "] = {\n" + frows + "};\n";
    fixed = id + "_fixedSlots, " + std::to_string(fx->info.size()) + ", " + std::to_string(fx->stamp) + "ull, &" +
            id + "_fixed";
  }
  o += "extern const pc::LinkTable " + id + "_table;\n";
  o += "const pc::LinkTable " + id + "_table{" + std::to_string(d.classNumber) + ", " + id +
       "_entries, " + id + ", " + std::to_string(count) + ", " + layout + ", " + cppString(d.qname()) +
       ", false, " + fixed + "};\n}\n";
  return o;
}

std::string CppEmitter::scriptLinkTable(size_t index, const ScriptDecl& sc) const {
  std::string rows;
  size_t count = 0;
  for (const auto& it : sc.items) {
    if (it.kind != ScriptDecl::Item::Def) continue;
    const Definition* d = lib_.findDefinition(it.qname);
    if (!d || !d->self.isSlot()) continue;
    auto [nsKind, uri] = traitNamespace(lib_, d->self.attrs, d->pkg, nullptr, d->self.at, false);
    rows += "    {pc::LinkSide::Script, pc::LinkKind::SlotOffset, " + std::to_string(nsKind) + ", " +
            cppString(uri) + ", " + cppString(d->name) + "},\n";
    ++count;
  }
  if (!count) return "";
  std::string id = "script_" + sc.name;
  std::string o = "namespace " + name_ + "::link {\nconst pc::LinkEntry " + id + "_entries[" +
                  std::to_string(count) + "] = {\n" + rows + "};\n";
  o += "pc::LinkCell " + id + "[" + std::to_string(count) + "] = {";
  for (size_t i = 0; i < count; ++i) o += std::string(i ? ", " : "") + "pc::kUnfilled";
  o += "};\nextern const pc::LinkTable " + id + "_table;\n";
  o += "const pc::LinkTable " + id + "_table{" + std::to_string(index) + ", " + id + "_entries, " + id +
       ", " + std::to_string(count) + ", nullptr, 0, " + cppString("script " + sc.name) + ", true};\n}\n";
  return o;
}

// Each declaration file with a native class or an @layout struct has a
// hand-written "<file>.native.h" beside it that declares them.
std::string CppEmitter::nativeIncludes(const std::string* folder) const {
  std::set<std::string> files;
  for (const Definition* d : lib_.classes)
    if ((d->meta("native") && !d->directive("pending")) || d->directive("layout")) {
      if (folder && thunkFolder(d->at.file) != *folder) continue;
      std::string f = d->at.file;
      if (f.size() > 5 && f.ends_with(".decl")) f.resize(f.size() - 5);
      files.insert(f + ".native.h");
    }
  std::string o;
  for (const std::string& f : files) o += "#include \"" + f + "\"\n";
  return o;
}

std::string CppEmitter::baseHandle(const Definition& d) const {
  if (d.kind == Definition::Interface) return "pc::InterfaceHandle";
  if (!d.base) return lib_.manifest.kind == "builtin" ? "pc::ObjectHandle" : "builtin::Object";
  std::string b = cppType(*d.base);
  return b == "pc::Value" ? "builtin::Object" : b;
}

// The package functions a body reaches in the libraries it depends on
// (directly, or the builtin library through another): `imports::getTimer(f)`
// finds the function by its qualified name through the block's definition
// lookup (its script runs first when it has not) and calls it, the result
// coerced to the declared type. Each name is in this library's pool (added
// by generateOutputs), so no body scan is involved.
std::vector<ImportedFunction> importsOf(const Library& lib) {
  std::vector<ImportedFunction> out;
  for (const Dependency& dep : lib.dependencies) {
    if (!dep.direct && dep.manifest.kind != "builtin") continue;
    for (const DeclFile& f : dep.files)
      for (const Definition& d : f.defs)
        if (d.kind == Definition::Function && d.attrs.access == "public")
          out.push_back({dep.manifest.name, &d, d.pkg.empty() ? d.name : d.pkg + "::" + d.name});
  }
  return out;
}

std::string CppEmitter::importsHeader() const {
  std::string o = header("package functions of the libraries this one depends on") +
                  "#pragma once\n\n#include \"vm/exec/pc/frame.h\"\n#include \"" + name_ + "_handles.h\"\n";
  std::vector<ImportedFunction> fns = importsOf(lib_);
  if (fns.empty()) return o;
  // A type of the callee's declaration as this library names it; class
  // types it cannot name, Namespace and float travel as values.
  auto typeOf = [&](const TypeRef& t, const Definition& d) -> std::string {
    TypeRef r = t;
    if (r.kind == TypeRef::Named && r.pkg.empty() && !d.pkg.empty() && !lib_.findForeign(r.name) &&
        lib_.findForeign(d.pkg + "." + r.name))
      r.pkg = d.pkg;  // a class of the function's own package
    std::string c = cppType(r);
    if (c == "pc::ObjectHandle" || c == "Namespace*" || c == "float") return "pc::Value";
    return c;
  };
  std::map<std::string, int> uses;
  for (const ImportedFunction& fn : fns) ++uses[fn.def->name];
  std::string nsText;
  std::string prev;
  for (const ImportedFunction& fn : fns) {
    const Definition& d = *fn.def;
    const Signature& sig = d.self.sig;
    std::string ret = d.self.sig.ret.kind == TypeRef::Void ? "void" : typeOf(sig.ret, d);
    std::string conv = ret == "void" ? "" : ret == "pc::Value" ? "r" : ret == "int32_t" ? "f.toInt32(r)"
                       : ret == "uint32_t" ? "f.toUint32(r)" : ret == "double" ? "f.toNumber(r)"
                       : ret == "bool" ? "f.toBoolean(r)" : ret == "String*" ? "f.coerceString(r)"
                       : "f.coerce<" + ret + ">(r)";
    std::string text;
    text += "// " + d.qname() + " (library " + fn.library + ")\n";
    text += "inline pc::NameLit " + cppName(d.name) + "_name() {\n"
            "  static const uint32_t index = pc::literalIndex(lit::kNameRows, lit::kNameCount, " + cppString(fn.name) +
            ", \"name\");\n  return {&gen::kRecord, index};\n}\n";
    for (size_t k : declaredCounts(sig.required(), sig.params.size())) {
      bool rest = k == sig.params.size() && sig.rest;
      std::string ps = "pc::Frame& f", args;
      for (size_t i = 0; i < k; ++i) {
        ps += ", " + typeOf(sig.params[i].type, d) + " " + cppName(sig.params[i].name);
        args += ", " + cppName(sig.params[i].name);
      }
      if (rest) {
        text += "template <class... Rest>\n";
        ps += ", Rest... rest";
        args += ", rest...";
      }
      text += "inline " + ret + " " + cppName(d.name) + "(" + ps + ") {\n";
      text += std::string("  ") + (ret == "void" ? "" : "pc::Value r = ") + "f.callValue(f.getDefinition(" +
              cppName(d.name) + "_name()), pc::Value::null()" + args + ");\n";
      if (ret != "void") text += "  return " + conv + ";\n";
      text += "}\n";
    }
    std::string ns = pkgNs(d.pkg);
    o += "\nnamespace " + name_ + "::imports" + (ns.empty() ? "" : "::" + ns) + " {\n" + text + "}\n";
    // Unqualified as well where one package alone declares the name.
    if (!ns.empty() && uses[d.name] == 1)
      o += "namespace " + name_ + "::imports {\nusing " + ns + "::" + cppName(d.name) + ";\n}\n";
  }
  return o;
}

std::string CppEmitter::handlesHeader() const {
  std::string o = header("every class as a handle type without members");
  o += "#pragma once\n\n#include \"vm/exec/pc/handles.h\"\n#include \"vm/exec/pc/literals.h\"\n";
  // Without the builtin library's own handles, the support layer's
  // stand-ins; a dependency's header brings the libraries it depends on.
  if (!lib_.seesBuiltinLibrary()) o += "#include \"vm/exec/pc/builtin_handles.h\"\n";
  for (const std::string& dep : lib_.manifest.depends) o += "#include \"" + dep + "_handles.h\"\n";
  o += "\n// Hand-written bodies (none while every member is pending).\nnamespace " + name_ + "::impl {}\n";
  o += "\nnamespace " + name_ + "::gen {\n// The library's record: its classes and literals name it.\n";
  o += "extern pc::AotAbcInfo kRecord;\n}\n";
  for (const Definition* d : lib_.classes) {
    if (d->placeholder) continue;
    std::string ns = pkgNs(d->pkg);
    std::string base = baseHandle(*d);
    o += "\nnamespace " + name_ + (ns.empty() ? "" : "::" + ns) + " {\n";
    o += "struct " + typeName(d->name) + " : " + base + " {\n";
    o += "  static constexpr pc::ClassRef kClass{&" + name_ + "::gen::kRecord, " +
         std::to_string(d->classNumber) + "};\n";
    o += "  struct Ops;\n  struct Class;\n";
    // Its base-version view, and the base f.super_ accepts.
    if (d->kind == Definition::Class) o += "  struct Super;\n  using Base = " + base + ";\n";
    // A class's handle converts to each interface it declares (its base's
    // conversions are inherited); an interface of another library is the
    // untyped handle every handle already is.
    for (const TypeRef& i : d->interfaces) {
      std::string it = cppType(i);
      if (it == "pc::Value" || it == "pc::ObjectHandle") continue;
      o += "  operator " + it + "() const { return pc::handleOf<" + it + ">(p); }  // NOLINT\n";
    }
    o += "};\n}\n";
  }
  // Script globals, whose slots a script initializer gives their defaults.
  o += "\nnamespace " + name_ + " {\n";
  for (const ScriptDecl* sc : lib_.scripts) {
    std::string cells, ops;
    uint32_t cell = 0;
    for (const auto& it : sc->items) {
      if (it.kind != ScriptDecl::Item::Def) continue;
      const Definition* d = lib_.findDefinition(it.qname);
      if (!d || !d->self.isSlot()) continue;
      cells += std::string(cell ? ", " : " ") + "LG_" + d->name + " = " + std::to_string(cell);
      ops += slotOps(d->self, "link::script_" + sc->name + "[link::script_" + sc->name + "_at::LG_" + d->name + "]");
      ++cell;
    }
    if (cell)
      o += "namespace link {\nextern pc::LinkCell script_" + sc->name + "[];\nnamespace script_" +
           sc->name + "_at {\nenum : uint32_t {" + cells + " };\n}\n}  // namespace link\n";
    o += "struct Script_" + sc->name + " : pc::ScriptHandle {\n  struct Ops;\n};\n";
    o += "struct Script_" + sc->name + "::Ops : pc::ScriptHandle::Ops {\n" + ops + "};\n";
  }
  o += "}\n";
  // "…"_s and "…"_n: each literal finds its pool index once, and lists its
  // text in the pclit section for the load-all check.
  o += "\nnamespace " + name_ + "::lit {\n";
  o += "extern const pc::LiteralRow kStringRows[];\nextern const uint32_t kStringCount;\n";
  o += "extern const pc::LiteralRow kNameRows[];\nextern const uint32_t kNameCount;\n";
  for (const char* k : {"s", "n"}) {
    bool str = std::string(k) == "s";
    o += "template <pc::FixedText T>\npc::" + std::string(str ? "StrLit" : "NameLit") + " operator\"\"_" + k + "() {\n";
    o += std::string("  static_assert(literalScanned(T, ") + (str ? "0" : "1") +
         "), \"declgen's body scan read this literal otherwise than the compiler: write it as one plain "
         "literal (see tools/declgen/README.md)\");\n";
    o += "  TQ_PC_LIST_LITERAL(&gen::kRecord, " + std::string(str ? "0" : "1") + ", T.text);\n";
    o += "  static const uint32_t index = pc::literalIndex(" + std::string(str ? "kStringRows, kStringCount" : "kNameRows, kNameCount") +
         ", T.text, \"" + (str ? "string" : "name") + "\");\n";
    o += "  return {&gen::kRecord, index};\n}\n";
  }
  o += "}  // namespace " + name_ + "::lit\n";
  return o;
}

std::string CppEmitter::slotOps(const Member& m, const std::string& at, bool withSetter) const {
  std::string t = cppType(m.type);
  std::string loader = slotLoader(t);
  std::string out = "  " + t + " " + slotGetter(m) + "() const { return pc::load" + loader + "<" + t + ">(p, " + at + "); }\n";
  if (!withSetter) return out;
  // Constants get an init_ setter for their initializer, nothing else.
  std::string set = (m.kind == Member::Const ? "init_" : "set_") + slotBase(m);
  if (loader == "Ref") {
    out += "  void " + set + "(" + t + " v) const { pc::storeRef(p, " + at + ", v); }  // barrier and count\n";
  } else {
    out += "  void " + set + "(" + t + " v) const { pc::store" + loader + "(p, " + at + ", v); }\n";
    for (const char* other : {"int32_t", "uint32_t", "double", "bool"})
      if (t != other) out += "  void " + set + "(" + other + ") const = delete;  // exact type only\n";
  }
  return out;
}

// The accessors only bodies and generated code may use, as free functions
// over the receiver: a private slot's getter and setter, a constant's
// initializer.
std::string CppEmitter::bodyAccessors(const Definition& d) const {
  std::string o;
  std::optional<FixedSlots> fx = fixedLayout(d);
  if (fx && fx->info.empty()) fx.reset();
  for (const Member& m : d.members) {
    if (!m.isSlot() || !hiddenAccessor(m)) continue;
    std::string t = cppType(m.type);
    std::string self = "NN<" + handle(d) + (m.attrs.isStatic ? "::Class" : "") + "> self";
    std::string at = slotAt(d, fx, m, slotCell(d, m));
    std::string loader = slotLoader(t);
    if (m.attrs.access == "private")
      o += "inline " + t + " " + slotGetter(m) + "(" + self + ") { return pc::load" + loader + "<" + t +
           ">(self.p, " + at + "); }\n";
    std::string set = (m.kind == Member::Const ? "init_" : "set_") + slotBase(m);
    if (loader == "Ref") {
      o += "inline void " + set + "(" + self + ", " + t + " v) { pc::storeRef(self.p, " + at + ", v); }  // barrier and count\n";
    } else {
      o += "inline void " + set + "(" + self + ", " + t + " v) { pc::store" + loader + "(self.p, " + at + ", v); }\n";
      for (const char* other : {"int32_t", "uint32_t", "double", "bool"})
        if (t != other) o += "void " + set + "(" + self + ", " + other + ") = delete;  // exact type only\n";
    }
  }
  return o;
}

std::string CppEmitter::classHeader(const Definition& d) const {
  std::string ns = pkgNs(d.pkg);
  std::string id = linkId(d);
  std::string o;
  o.reserve(2048);  // a typical header, so it is not copied as it grows
  o += header("typed operations of " + d.qname());
  o += "#pragma once\n\n#include \"vm/exec/pc/frame.h\"\n#include \"" + name_ + "_handles.h\"\n";
  if (d.base) {
    std::string base = d.base->pkg.empty() ? d.base->name : d.base->pkg + "." + d.base->name;
    if (const Definition* b = lib_.findDefinition(base))
      o += "#include \"" + name_ + "/" + (b->pkg.empty() ? "" : pkgPath(b->pkg) + "/") + b->name + ".h\"\n";
    else if (const ForeignClass* c = lib_.findForeign(base))
      o += "#include \"" + foreignHeader(*c) + "\"\n";  // its Ops and Super views
  }
  o += "\nnamespace " + name_ + (ns.empty() ? "" : "::" + ns) + " {\n";
  uint32_t cell = 0;
  // Cell numbers per class: two classes of a package may share member names.
  std::string links = "namespace link {\nextern pc::LinkCell " + id + "[];\nnamespace " + id +
                      "_at {\nenum : uint32_t {";
  std::string inst, stat, super;
  links.reserve(512);
  inst.reserve(512);
  super.reserve(512);
  std::optional<FixedSlots> fx = fixedLayout(d);
  if (fx && fx->info.empty()) fx.reset();
  for (const Member& m : d.members) {
    if (m.kind == Member::Constructor || m.kind == Member::StaticInit) continue;
    std::string cellName = cellNameOf(d, m);
    cat(links, cell ? ", " : " ", cellName, " = ", std::to_string(cell));
    ++cell;
    std::string& out = m.attrs.isStatic ? stat : inst;
    if (m.isSlot()) {
      if (m.attrs.access != "private")
        out += slotOps(m, slotAt(d, fx, m, "link::" + id + "[link::" + id + "_at::" + cellName + "]"),
                       m.kind != Member::Const);
    } else if (m.attrs.access != "private") {
      std::string ret = m.kind == Member::Setter ? "void" : cppType(m.sig.ret);
      std::string fn = m.kind == Member::Setter ? "set_" + m.name : cppName(m.name);
      // One overload per count of trailing optional arguments left out (the
      // callee fills their declared defaults) up to a few given, one taking
      // them all, and one taking rest values.
      std::vector<std::string> params;
      params.reserve(m.sig.params.size());
      for (const Param& p : m.sig.params) params.push_back(cppType(p.type) + " " + cppName(p.name));
      for (const CallForm& c : callForms(m)) {
        size_t from = out.size();
        cat(out, "  ", ret, " ", fn, "(");
        for (size_t i = 0; i < c.declared; ++i) cat(out, i ? ", " : "", params[i]);
        if (c.rest) cat(out, c.declared ? ", " : "", "pc::Rest rest");
        out += ") const;\n";
        if (!m.attrs.isStatic) super.append(out, from, std::string::npos);
      }
    }
  }
  links += " };\n}\n";
  if (fx) links += "extern pc::LayoutState " + id + "_fixed;\n";
  links += "}  // namespace link\n";
  if (cell) o += links;
  std::string cls = typeName(d.name);
  o += "struct " + cls + "::Ops : " + baseHandle(d) + "::Ops {\n" + inst + "};\n";
  // The base versions a subclass's bodies reach through f.super_: the same
  // members as Ops (slots aside, which have no base version), called
  // through the table the view carries instead of the receiver's own. A
  // final class is nobody's base.
  if (hasSuperView(d)) o += "struct " + cls + "::Super : " + baseHandle(d) + "::Super {\n" + super + "};\n";
  o += "struct " + cls + "::Class : pc::ClassHandle {\n  struct Ops;\n};\n";
  o += "struct " + cls + "::Class::Ops : pc::ClassHandle::Ops {\n" + stat + "};\n";
  // The typed calls, inline: each packs the buffer and calls one support
  // function, so only a body that calls one compiles it (out of line, every
  // overload of every method was compiled in a shard whether used or not).
  o += "}\n";
  o += typedCalls(d);
  // Kept at its size: a large library's headers wait in the writer's queue.
  o.shrink_to_fit();
  return o;
}

// One typed call's definition: the arguments packed into the buffer, then
// `callee` (the text up to its count and buffer arguments), the result
// unpacked.
std::vector<CppEmitter::CallForm> CppEmitter::callForms(const Member& m) {
  std::vector<CallForm> forms;
  size_t n = m.sig.params.size(), required = m.kind == Member::Setter ? n : m.sig.required();
  for (size_t k : declaredCounts(required, n)) forms.push_back({k, false});
  if (m.sig.rest) forms.push_back({n, true});
  return forms;
}

std::string CppEmitter::typedCall(const Member& m, const std::string& owner, const std::string& callee) const {
  // Built by appending pieces: a chain of + made a temporary per piece, and
  // a large library has tens of thousands of these.
  std::string ret = m.kind == Member::Setter ? "void" : cppType(m.sig.ret);
  std::string fn = m.kind == Member::Setter ? "set_" + m.name : cppName(m.name);
  std::vector<std::string> types;
  types.reserve(m.sig.params.size());
  for (const Param& p : m.sig.params) types.push_back(cppType(p.type));
  size_t paren = callee.find('(');
  std::string o;
  o.reserve(512);
  for (const CallForm& c : callForms(m)) {
    cat(o, "\ninline ", ret, " ", owner, "::", fn, "(");
    for (size_t i = 0; i < c.declared; ++i) cat(o, i ? ", " : "", types[i], " p_", m.sig.params[i].name);
    if (c.rest) cat(o, c.declared ? ", " : "", "pc::Rest rest");
    cat(o, ") const {\n  uint64_t a[", std::to_string(c.declared + 1), "] = {pc::toBits(p)");
    for (size_t i = 0; i < c.declared; ++i) cat(o, ", pc::toBits(p_", m.sig.params[i].name, ")");
    o += "};\n";
    o += ret == "void" ? "  " : "  return pc::fromBits<" + ret + ">(";
    // callee is "pc::callX(args, ": the rest form is pc::callXRest(args, declared, a, rest).
    if (c.rest) cat(o, std::string_view(callee).substr(0, paren), "Rest", std::string_view(callee).substr(paren));
    else o += callee;
    cat(o, std::to_string(c.declared), c.rest ? ", a, rest)" : ", a)", ret == "void" ? ";\n}\n" : ");\n}\n");
  }
  return o;
}

// Interface calls need no cell: the core's own method description of the
// interface method finds the implementation in the receiver's buckets.
std::string CppEmitter::interfaceCalls(const Definition& d) const {
  std::string o;
  for (const Member& m : d.members)
    if (m.isFunction() && m.kind != Member::Constructor)
      o += typedCall(m, handle(d) + "::Ops",
                     "pc::callInterface(p, &" + name_ + "::gen::kRecord, " + std::to_string(m.method) + ", ");
  if (o.empty()) return "";
  return "\nnamespace " + classNs(d) + " {\n" + o + "}\n";
}

// Typed calls by dispatch id: the receiver's table gives the method's
// environment, whose typed entry takes the buffer as it stands.
std::string CppEmitter::typedCalls(const Definition& d) const {
  if (d.kind == Definition::Interface) return interfaceCalls(d);
  if (d.kind != Definition::Class) return "";
  std::string id = linkId(d);
  std::string o, natives;
  o.reserve(2048);
  for (const Member& m : d.members) {
    if (!m.isFunction() || m.kind == Member::Constructor || m.attrs.access == "private") continue;
    std::string cellName = cellNameOf(d, m);
    std::string owner = handle(d) + (m.attrs.isStatic ? "::Class::Ops" : "::Ops");
    std::string cellAt = "pc::cellValue(link::" + id + "[link::" + id + "_at::" + cellName + "]), ";
    if (m.method < lib_.methods.size() && directNative(m.method)) {
      // A native: its handler directly while the receiver's table still
      // holds the native's own entry (no override, no debugger wrapper, its
      // first call made); anything else takes the table's entry.
      std::string k = name_ + "_" + std::to_string(m.method);
      natives += "uint64_t thunk_" + k + "(tq::MethodEnv*, int32_t, uint64_t*);\nuint64_t direct_" + k +
                 "(int32_t, uint64_t*);\n";
      o += typedCall(m, owner,
                     "pc::callNative(p, " + cellAt + "&" + name_ + "::gen::thunk_" + k + ", &" + name_ +
                         "::gen::direct_" + k + ", ");
    } else {
      o += typedCall(m, owner, "pc::callDispatch(p, " + cellAt);
    }
    // The base version: the same dispatch id in the view's table.
    if (!m.attrs.isStatic && hasSuperView(d)) o += typedCall(m, handle(d) + "::Super", "pc::callInTable(table_, " + cellAt);
  }
  if (o.empty()) return "";
  if (!natives.empty()) natives = "\nnamespace " + name_ + "::gen {\n" + natives + "}\n";
  return natives + "\nnamespace " + classNs(d) + " {\n" + o + "}\n";
}

// A movie library's debugger information: each hand-written body's place
// in its file, the file named by a pool string the block carries.
std::string CppEmitter::debugLines(const LiteralIndexes& idx) const {
  std::string rows;
  size_t count = 0;
  for (size_t i = 0; i < lib_.methods.size(); ++i) {
    const MethodRec& m = lib_.methods[i];
    const Literals::Place* p = bodyPlace(lib_, lits_, m);
    if (!p) continue;
    const std::string file = debugFileName(lib_, *p);
    auto at = std::find(lits_.strings.begin(), lits_.strings.end(), file);
    if (at == lits_.strings.end() || size_t(at - lits_.strings.begin()) >= idx.strings.size()) continue;
    rows += "    {" + std::to_string(i) + ", " + std::to_string(idx.strings[size_t(at - lits_.strings.begin())]) +
            ", " + std::to_string(p->line) + ", " + std::to_string(p->bodyLine) + ", " + std::to_string(p->lastLine) +
            "},  // " + m.name + "\n";
    ++count;
  }
  if (!count) return "";
  return "// Where each hand-written body sits, for a debugger.\nconst pc::DebugLineRecord kDebugLineRecords[] = {\n" +
         rows + "};\nconst pc::DebugLineTable kDebugLines{kDebugLineRecords, " + std::to_string(count) + "};\n\n";
}

std::string CppEmitter::record(const std::string& digest, size_t blockSize, const LiteralIndexes& idx) const {
  std::string o = header("the precompiled library record");
  // The creators (natives.h) include object model headers: only a library
  // with native or @layout classes needs them.
  std::string natives = nativeIncludes();
  o += "#include <cstddef>\n#include <cstdint>\n\n#include \"vm/exec/pc/link.h\"\n" +
       std::string(natives.empty() ? "" : "#include \"vm/exec/pc/natives.h\"\n") + "#include \"vm/exec/pc/record.h\"\n";
  o += natives + "\n";
  std::string linkRows;
  for (const Definition* d : lib_.classes) {
    if (d->kind != Definition::Class || d->placeholder) continue;
    size_t cells = 0;
    for (const Member& m : d->members)
      cells += m.kind != Member::Constructor && m.kind != Member::StaticInit;
    if (!cells) continue;
    o += "namespace " + classNs(*d) + "::link {\nextern const pc::LinkTable " + linkId(*d) + "_table;\n}\n";
    linkRows += "    &" + classNs(*d) + "::link::" + linkId(*d) + "_table,\n";
  }
  for (const ScriptDecl* sc : lib_.scripts) {
    bool any = false;
    for (const auto& it : sc->items)
      if (it.kind == ScriptDecl::Item::Def)
        if (const Definition* d = lib_.findDefinition(it.qname); d && d->self.isSlot()) any = true;
    if (!any) continue;
    o += "namespace " + name_ + "::link {\nextern const pc::LinkTable script_" + sc->name + "_table;\n}\n";
    linkRows += "    &" + name_ + "::link::script_" + sc->name + "_table,\n";
  }
  o += "\nnamespace " + name_ + "::gen {\n\n";
  o += "const pc::LinkTable* const kLinkTables[] = {\n" + linkRows + "    nullptr};\n";
  o += "extern \"C\" const uint8_t tq_pc_" + name_ + "_block[];\n";
  o += "extern const pc::PrecompiledFn kFunctions[];\n";
  size_t n = lib_.methods.size();
  std::string nativeRows, classRows, thunkDecls;
  for (uint32_t i = 0; i < n; ++i)
    if (lib_.methods[i].binding == Binding::Native) {
      thunkDecls += "uint64_t thunk_" + name_ + "_" + std::to_string(i) + "(MethodEnv*, int32_t, uint64_t*);\n";
      nativeRows += "    {" + std::to_string(i) + ", &thunk_" + name_ + "_" + std::to_string(i) + "},  // " +
                    lib_.methods[i].name + "\n";
    }
  auto counts = lib_.counts();
  bool tables = counts["native-classes"] > 0;
  for (const Definition* d : lib_.classes) {
    if (!tables || d->kind == Definition::Interface || d->placeholder) continue;
    std::string flags;
    for (const char* f : {"class", "restricted", "second"}) {
      bool on = false;
      if (const Directive* fl = d->directive("flags"))
        for (const std::string& a : fl->args) on |= a == f;
      flags += std::string(", ") + (on ? "1" : "0");
    }
    std::string row = "    {" + std::to_string(d->classNumber) + ", ", classSlots;
    if (d->meta("native") && d->directive("pending")) {
      // Its C++ types do not exist yet: a generic class object, instances
      // sized from the base, every native member a stub.
      row += "&pc::createGeneric, 0, 0, 0";
    } else if (const Meta* nm = d->meta("native")) {
      std::string inst = nm->value("instance") ? *nm->value("instance") : "tq::ScriptObject";
      if (const std::string* cls = nm->value("cls")) {
        // Slots follow the native part of both objects. A class whose own
        // code makes its class object (and installs its instance creator)
        // names that creator.
        const std::string* made = nm->value("creator");
        row += (made ? "&" + *made : "&pc::createNative<" + *cls + ", " + inst + ">") + ", sizeof(" + *cls +
               "), sizeof(" + inst + "), sizeof(" + inst + ")";
        classSlots = "sizeof(" + *cls + ")";
      } else {
        // No class type: a plain class object, whose instances the VM makes
        // itself (functions, closures) or its base's creator makes; the
        // record only sizes them.
        row += "&pc::createGeneric, 0, sizeof(" + inst + "), sizeof(" + inst + ")";
      }
    } else if (const Directive* l = d->directive("layout")) {
      std::string first;
      for (const Member& m : d->members)
        if (m.isSlot() && !m.attrs.isStatic && first.empty()) first = m.name;
      row += "&pc::createGeneric, 0, sizeof(" + l->args[0] + "), offsetof(" + l->args[0] + ", " + first + ")";
    } else {
      row += "&pc::createGeneric, 0, 0, 0";  // sized from its base by the VM
    }
    classRows += row + flags + (classSlots.empty() ? "" : ", " + classSlots) + "},  // " + d->qname() + "\n";
  }
  o += thunkDecls;
  o += "\nconst pc::NativeMethodRecord kNativeMethods[] = {\n" + nativeRows + "    {-1, nullptr},\n};\n";
  // @layout structs derive from the VM's object type: offsetof on them is
  // what the VM's slot placement is checked against.
  o += "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n";
  o += "const pc::NativeClassRecord kNativeClasses[] = {\n" + classRows +
       "    {-1, nullptr, 0, 0, 0, 0, 0, 0},\n};\n#pragma GCC diagnostic pop\n";
  o += "const char* const kUris[] = {";
  for (const std::string& u : lib_.manifest.uris) o += cppString(u) + ", ";
  o += "nullptr};\n";
  o += "// The loader takes its class count from here, not from a constant.\n";
  o += "extern const uint32_t kClassCount = " + std::to_string(lib_.classes.size()) + ";\n";
  o += "constexpr uint32_t kMethodCount = " + std::to_string(n) + ";\n";
  for (const auto& [key, v] : lib_.manifest.expect)
    o += "static_assert(" + std::to_string(counts[key]) + " == " + std::to_string(v.first) +
         ", \"expect " + key + "\");\n";
  o += "\n// Argument flags stay zero; `uses arguments` is a flag of the method itself.\n";
  o += "const uint8_t kArgumentFlags[kMethodCount] = {};\n";
  o += "const pc::ActivationInit kActivationInits[kMethodCount] = {";
  for (size_t i = 0; i < n; ++i) o += std::string(i ? ", " : "") + "{-1, 0, nullptr}";
  o += "};\n\n";
  const std::string lines = debugLines(idx);
  o += lines;
  o += "// Block digest " + digest + "\n";
  o += "pc::AotAbcInfo kRecord{\n    pc::Digest::fromHex(" + cppString(digest) + "),\n";
  o += "    tq_pc_" + name_ + "_block, " + std::to_string(blockSize) + ",\n";
  o += lines.empty() ? "    nullptr,  // no debugger information\n" : "    &kDebugLines,\n";
  o += "    kFunctions, kMethodCount, kArgumentFlags, kActivationInits,\n";
  o += "    nullptr,  // no dependent records\n";
  o += "    kNativeMethods, kNativeClasses, kUris, kClassCount,\n";
  o += "    kLinkTables, &pc::fillLinks,\n";
  o += "    {},  // no core has loaded it yet\n";
  o += "};\n\n}\n";
  return o;
}

// The stubs still to write, by owning class (package functions under their
// declaration file), so the issue that owns a class sees what it must fill.
std::string CppEmitter::pendingList() const {
  std::map<std::string, std::vector<std::string>> byOwner;
  std::set<std::string> pendingClasses;
  for (const Definition* d : lib_.classes)
    if (d->meta("native") && d->directive("pending")) pendingClasses.insert(d->qname());
  for (const MethodRec& m : lib_.methods)
    if (m.pending) byOwner[m.owner ? m.owner->qname() : m.at.file].push_back(m.name);
  std::string o = "# Pending stubs of library " + name_ + " by owning class; a class marked [native] is\n"
                  "# pending as a whole.\n";
  for (const std::string& c : pendingClasses) byOwner[c];
  for (const auto& [owner, names] : byOwner) {
    o += owner + (pendingClasses.count(owner) ? " [native]" : "") + "\n";
    for (const std::string& n : names) o += "  " + n + "\n";
  }
  return o;
}

std::string CppEmitter::functions() const {
  std::string o = header("precompiled functions by method number");
  // Nothing but the entry type: a table of a few thousand addresses should
  // not parse the support headers (the build compiles it without the
  // precompiled header).
  bool placeholders = false;
  for (const MethodRec& m : lib_.methods) placeholders |= m.placeholder;
  o += "#include <cstdint>\n\nnamespace tq {\nclass MethodEnv;\n";
  // Both initializers of every placeholder class: they do nothing.
  if (placeholders) o += "namespace pc {\nuint64_t placeholderInit(MethodEnv*, int32_t, uint64_t*);\n}\n";
  o += "}\n\nnamespace " + name_ + "::gen {\n\n";
  o += "// tq::PrecompiledFn, spelled out.\nusing Entry = uint64_t (*)(tq::MethodEnv*, int32_t, uint64_t*);\n\n";
  size_t n = lib_.methods.size();
  for (size_t i = 0; i < n; ++i)
    if (lib_.methods[i].binding == Binding::Precompiled && !lib_.methods[i].placeholder)
      o += "uint64_t inv_" + name_ + "_" + std::to_string(i) + "(tq::MethodEnv*, int32_t, uint64_t*);\n";
  o += "\nextern const Entry kFunctions[" + std::to_string(n) + "] = {\n";
  for (size_t i = 0; i < n; ++i) {
    const MethodRec& m = lib_.methods[i];
    o += "    " + (m.placeholder                       ? std::string("&tq::pc::placeholderInit")
                 : m.binding == Binding::Precompiled ? "&inv_" + name_ + "_" + std::to_string(i)
                                                      : std::string("nullptr")) +
         ",  // " + std::to_string(i) + " " + m.name + "\n";
  }
  return o + "};\n\n}\n";
}

std::string CppEmitter::literals(const LiteralIndexes& idx) const {
  std::string o = header("the literals the bodies use");
  o += "#include \"" + name_ + "_handles.h\"\n\nnamespace " + name_ + "::lit {\n\n";
  o += "// Pool indexes by text (sorted for the lookup). Each literal looks its\n";
  o += "// index up once per process: the block, and with it every index, is the\n";
  o += "// same in every core.\n";
  auto table = [&](const char* id, const std::vector<std::string>& texts, const std::vector<uint32_t>& ix) {
    std::vector<std::pair<std::string, uint32_t>> rows;
    for (size_t i = 0; i < texts.size(); ++i) rows.push_back({texts[i], ix[i]});
    std::sort(rows.begin(), rows.end());
    std::string t = "extern const pc::LiteralRow " + std::string(id) + "Rows[] = {\n";
    for (const auto& [text, index] : rows) t += "    {" + cppString(text) + ", " + std::to_string(index) + "},\n";
    t += "    {nullptr, 0}};\n";
    t += "extern const uint32_t " + std::string(id) + "Count = " + std::to_string(rows.size()) + ";\n";
    return t;
  };
  o += table("kString", lits_.strings, idx.strings);
  o += table("kName", lits_.names, idx.names);
  return o + "\n}\n";
}

void CppEmitter::run(const OutputSink& emit) {
  // The model's JSON reads nothing the emitter builds: on its own thread.
  std::future<std::string> json = std::async(std::launch::async, [this] { return emitJson(lib_); });
  // The class headers first: in a large library they are most of the files,
  // and the caller writes them while the rest is built.
  // Then every class header at once: what a dependent library's precompiled
  // header takes of the builtin library.
  std::string allClasses = header("every class header") + "#pragma once\n\n";
  for (const Definition* d : lib_.classes) {
    if (d->placeholder) continue;
    std::string path = name_ + "/" + (d->pkg.empty() ? "" : pkgPath(d->pkg) + "/") + d->name + ".h";
    emit("include/" + path, classHeader(*d));
    allClasses += "#include \"" + path + "\"\n";
  }
  emit(name_ + "_classes.h", allClasses);
  LiteralIndexes litIndexes;
  blockwriter::Bytes block = emitBlock(lib_, lits_, &litIndexes);
  std::string digest = libraryDigestHex(name_, block);
  emit(name_ + ".abc", std::string(block.begin(), block.end()));
  emit(name_ + ".digest", digest + "\n");
  emit(name_ + ".pending", pendingList());
  emit(name_ + "_block.S",
      "/* Generated by declgen from library " + name_ + ". Do not edit.\n"
      "   Block digest " + digest + ": the text changes with the block, so its object does. */\n"
      "#if defined(__ELF__)\n"
      "  .section .rodata." + name_ + "_block,\"a\",@progbits\n"
      "#elif defined(__APPLE__)\n"
      "  .const\n"
      "#endif\n"
      "  .balign 16\n"
      "  .globl tq_pc_" + name_ + "_block\n"
      "tq_pc_" + name_ + "_block:\n"
      "  .incbin \"" + name_ + ".abc\"\n"
      "#if defined(__ELF__)\n"
      "  .section .note.GNU-stack,\"\",@progbits\n"
      "#endif\n");
  emit(name_ + "_record.cpp", record(digest, block.size(), litIndexes));
  emit(name_ + "_functions.cpp", functions());
  emit(name_ + "_handles.h", handlesHeader());
  emit(name_ + "_imports.h", importsHeader());
  emit(name_ + "_literals.cpp", literals(litIndexes));
  emit(name_ + ".decl.json", json.get());

  std::vector<std::string> shards(size_t(opts_.shards));
  for (size_t k = 0; k < shards.size(); ++k)
    shards[k] = header("generated definitions, shard " + std::to_string(k)) +
                "#include <cstddef>\n#include <type_traits>\n\n#include \"vm/exec/pc/generated.h\"\n"
                "\nnamespace " + name_ + "::gen {\nusing namespace " + name_ + "::impl;\nusing namespace " + name_ + "::lit;\n";
  std::map<std::string, std::string> thunks;  // by folder
  std::map<std::string, std::string> bodies;  // by class file
  // The declaration files whose invokers a shard holds: it includes their
  // body headers alone (every class header at once cost each shard more to
  // parse than its own invokers took to compile).
  std::vector<std::set<std::string>> shardFiles(shards.size());
  std::set<size_t> shardArrays;
  // Every declaration file gets its body header, empty or not: the build
  // declares them as outputs.
  for (const auto& [path, at] : lib_.manifest.files) bodies[path];
  for (uint32_t i = 0; i < lib_.methods.size(); ++i) {
    const MethodRec& m = lib_.methods[i];
    if (m.placeholder) continue;  // the shared support function
    if (m.binding == Binding::Precompiled) {
      size_t shard = size_t(shardOf(shardKey(m)));
      shards[shard].append("\n").append(invoker(i));
      shardFiles[shard].insert(m.at.file);
      // A rest or arguments array is the builtin library's Array handle,
      // complete only in its class header (the fallback one is complete).
      if ((m.sig && m.sig->rest) || m.usesArguments) shardArrays.insert(shard);
      // A script initializer's hand-written `call` step is declared in its
      // script's file.
      if (m.role == MethodRec::ScriptInit)
        for (const ScriptDecl* s : lib_.scripts)
          if (s->init == i) shardFiles[shard].insert(s->file);
      bool hand = !m.pending && !m.pattern && !m.generated;
      if (hand) bodies[m.at.file] += bodyPrototype(m) + ";\n";
      if (hand && m.body && !m.body->activation.empty()) bodies[m.at.file] += activationType(m);
      // A closure's method number, for f.newClosure in its outer body.
      if (m.role == MethodRec::ClosureFn)
        bodies[m.at.file] += "inline constexpr uint32_t kFn_" + m.cppName + " = " + std::to_string(i) + ";\n";
      if (m.role == MethodRec::ClassInit && m.member)
        for (const Step& s : m.member->steps)
          if (s.kind == Step::Call)
            bodies[m.at.file] += "void " + m.cppName + "_call(pc::Frame& f, " + receiver(m) + " self);\n";
      if (m.role == MethodRec::ScriptInit)
        for (const ScriptDecl* s : lib_.scripts)
          if (s->init == i)
            for (const auto& it : s->items)
              if (it.kind == ScriptDecl::Item::Call)
                bodies[s->file] += "void script_" + s->name + "_call(pc::Frame& f, NN<" + name_ + "::Script_" +
                                   s->name + "> self);\n";
    } else if (m.binding == Binding::Native) {
      thunks[thunkFolder(m.at.file)] += "\n" + thunk(i);
    }
  }
  // Interface calls need no cell: they go through the core's own method
  // description of the interface method.
  std::vector<std::string> links(shards.size()), includes(shards.size());
  for (const Definition* d : lib_.classes) {
    if (d->placeholder) continue;
    size_t k = size_t(shardOf(d->qname()));
    includes[k] += "#include \"" + name_ + "/" + (d->pkg.empty() ? "" : pkgPath(d->pkg) + "/") +
                   d->name + ".h\"\n";
    if (const Directive* l = d->directive("layout"); l && d->kind == Definition::Class) {
      std::string f = d->at.file;
      if (f.ends_with(".decl")) f.resize(f.size() - 5);
      includes[k] += "#include \"" + f + ".native.h\"  // @layout(" + l->args[0] + ")\n";
    }
    if (d->kind == Definition::Class) links[k].append("\n").append(linkTable(*d));
  }
  for (size_t i = 0; i < lib_.scripts.size(); ++i)
    if (std::string t = scriptLinkTable(i, *lib_.scripts[i]); !t.empty())
      links[size_t(shardOf(lib_.scripts[i]->name))] += "\n" + t;
  // Each shard's text is put together once, in a buffer of its final size:
  // the parts are megabytes in a large library.
  for (size_t k = 0; k < shards.size(); ++k) {
    std::string close = "\n}  // namespace " + name_ + "::gen\n";
    std::string bodyIncludes;
    for (const std::string& file : shardFiles[k]) {
      if (!bodies.count(file)) continue;  // the manifest's own (script initializers)
      std::string stem = file.substr(0, file.rfind('.'));
      bodyIncludes += "#include \"bodies/" + stem.substr(stem.rfind('/') + 1) + ".bodies.h\"\n";
    }
    bool declaredArray = lib_.manifest.name == "builtin" || (lib_.manifest.kind != "builtin" && lib_.seesBuiltinLibrary());
    if (shardArrays.count(k) && declaredArray) {
      std::string array = "#include \"builtin/Array.h\"\n";
      if (includes[k].find(array) == std::string::npos) bodyIncludes += array;
    }
    includes[k] = bodyIncludes + includes[k];
    size_t at = shards[k].find("\nnamespace " + name_ + "::gen {");
    std::string text;
    text.reserve(shards[k].size() + includes[k].size() + close.size() + links[k].size());
    text.append(shards[k], 0, at).append(includes[k]).append(shards[k], at).append(close).append(links[k]);
    shards[k] = std::string();
    links[k] = std::string();
    emit(name_ + "_gen_" + std::to_string(k) + ".cpp", std::move(text));
  }
  // A folder's thunks call the handlers its own declaration files name, so
  // its file includes only that folder's native headers: with every one of
  // the library's, each thunk file parsed the whole native side of a large
  // library (a few seconds of compile a file, whatever its size).
  for (const auto& [folder, text] : thunks)
    emit(folder + "_thunks.cpp", header("native thunks") +
                                     "#include <type_traits>\n\n#include \"vm/exec/pc/thunks.h\"\n" +
                                     nativeIncludes(&folder) + "\nnamespace " + name_ + "::gen {\n" + text + "\n}\n");
  // Private and constant-initializer accessors join the bodies' header of
  // the class's file, after that class's own header (its link cells).
  std::map<std::string, std::string> accessors, accessorIncludes;  // by class file
  for (const Definition* d : lib_.classes) {
    if (d->kind != Definition::Class || d->placeholder) continue;
    std::string acc = bodyAccessors(*d);
    if (acc.empty()) continue;
    accessors[d->at.file] += acc;
    accessorIncludes[d->at.file] += "#include \"" + name_ + "/" + (d->pkg.empty() ? "" : pkgPath(d->pkg) + "/") +
                                    d->name + ".h\"\n";
    bodies[d->at.file];
  }
  std::string allBodies = header("body prototypes of every class") + "#pragma once\n\n";
  for (const auto& [file, protos] : bodies) {
    std::string stem = file.substr(0, file.rfind('.'));
    std::string base = stem.substr(stem.rfind('/') + 1);
    emit("bodies/" + base + ".bodies.h",
         header("body prototypes of " + file) + "#pragma once\n\n#include \"vm/exec/pc/frame.h\"\n#include \"vm/exec/pc/link.h\"\n#include \"" + name_ +
         "_handles.h\"\n" + accessorIncludes[file] + "\nnamespace " + name_ + "::impl {\nusing namespace " + name_ +
         "::lit;\n" + accessors[file] + protos + "}\n" + scannedLiterals(stem + ".cpp", base));
    allBodies += "#include \"bodies/" + base + ".bodies.h\"\n";
  }
  emit(name_ + "_bodies.h", allBodies);
  // Body files compiled in batches (the build helper chooses them): one
  // translation unit parses the support headers once for all its files.
  for (const GenOptions::Batch& b : opts_.batches) {
    std::string text = header("body files compiled as one translation unit") +
                       "#include \"vm/exec/pc/handles.h\"\n\n// The literals declgen read in this batch's files.\n" +
                       literalCheck(b.files) + "\n";
    for (const std::string& f : b.files) text += "#include \"" + opts_.bodyDir + "/" + f + "\"\n";
    emit("bodies/" + b.name + ".cpp", text);
  }
}

}  // namespace

std::string handleTypeName(const std::string& className) { return typeName(className); }

std::vector<ImportedFunction> importedFunctions(const Library& lib) { return importsOf(lib); }

void generateOutputs(const Library& lib, const Literals& literals, const GenOptions& options,
                     const OutputSink& emit) {
  // The names generated initializers store prototype functions under are
  // literals of the generated code, after the bodies' own.
  Literals all = literals;
  auto add = [&](const std::string& n) {
    if (std::find(all.names.begin(), all.names.end(), n) == all.names.end()) all.names.push_back(n);
  };
  for (const Definition* d : lib.classes)
    for (const Member& m : d->members)
      for (const Step& st : m.steps)
        if (st.kind == Step::Proto) {
          for (const std::string& n : st.names) add(n);
          if (!st.fnName.empty()) add(st.fnName);
        }
  for (const ImportedFunction& fn : importedFunctions(lib)) add(fn.name);
  // The body files a debugger names are strings of the block.
  for (const MethodRec& m : lib.methods)
    if (const Literals::Place* p = bodyPlace(lib, literals, m)) {
      const std::string file = debugFileName(lib, *p);
      if (std::find(all.strings.begin(), all.strings.end(), file) == all.strings.end()) all.strings.push_back(file);
    }
  CppEmitter(lib, all, options).run(emit);
}

std::map<std::string, std::string> generateOutputs(const Library& lib, const Literals& literals,
                                                   const GenOptions& options) {
  std::map<std::string, std::string> out;
  generateOutputs(lib, literals, options, [&](std::string name, std::string text) { out[std::move(name)] = std::move(text); });
  return out;
}

}  // namespace tq::declgen
