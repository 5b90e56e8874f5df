/*
 * Lookups, text forms and totals over the declaration model. Types and literals turn themselves
 * back into declaration syntax, which the JSON output and its member listings print. Lookups
 * return pointers into the model, or null when nothing matches, and the caller owns none of them.
 * Definitions are found by qualified name through an index that the first lookup builds, so the
 * library's files must be complete before anyone asks.
 */
#include "model.h"

#include <cstdlib>
#include <utility>

namespace tq::declgen {

// The first item with the key wins. Null means the key is absent, which differs from a key with an
// empty value.
const std::string* Meta::value(const std::string& k) const {
  for (const auto& [key, v] : items)
    if (key == k) return &v;
  return nullptr;
}

// Recurses into the type parameter, so a Vector of a.B reads Vector.<a.B>. The package is left out
// when empty, without a leading dot.
std::string TypeRef::text() const {
  switch (kind) {
    case Any: return "*";
    case Void: return "void";
    case Named: break;
  }
  std::string s = pkg.empty() ? name : pkg + "." + name;
  if (!params.empty()) s += ".<" + params[0].text() + ">";
  return s;
}

// The sign is kept apart from the text and applies only to numbers and Infinity. String text is
// shown as it is, without escaping; the JSON writer escapes the finished line.
std::string Literal::display() const {
  std::string sign = negative ? "-" : "";
  switch (kind) {
    case Number: return sign + text;
    case String: return "\"" + text + "\"";
    case True: return "true";
    case False: return "false";
    case Null: return "null";
    case Undefined: return "undefined";
    case NaN: return "NaN";
    case Infinity: return sign + "Infinity";
  }
  return "";
}

double literalNumber(const Literal& v) {
  const std::string& t = v.text;
  double d = 0;
  // Hex digits are parsed after the prefix and the sign is applied last, so a negative 0x1F gives
  // -31.
  if (t.size() > 2 && (t[1] == 'x' || t[1] == 'X'))
    d = double(std::strtoull(t.c_str() + 2, nullptr, 16));
  else if (!t.empty())
    d = std::strtod(t.c_str(), nullptr);
  return v.negative ? -d : d;
}

// Counts the parameters without a default: (a, b, c = 1) needs 2. A rest parameter is not among
// `params` and adds nothing.
size_t Signature::required() const {
  size_t n = 0;
  for (const Param& p : params)
    if (!p.def) ++n;
  return n;
}

const Directive* Definition::directive(std::string_view n) const {
  for (const Directive& d : directives)
    if (d.name == n) return &d;
  return nullptr;
}

const Meta* Definition::meta(std::string_view n) const {
  for (const Meta& m : metas)
    if (m.name == n) return &m;
  return nullptr;
}

const Member* Definition::staticInit() const {
  for (const Member& m : members)
    if (m.kind == Member::StaticInit) return &m;
  return nullptr;
}

const Member* Definition::constructor() const {
  for (const Member& m : members)
    if (m.kind == Member::Constructor) return &m;
  return nullptr;
}

// The index holds pointers into `files`, so adding, moving or removing definitions after the first
// call leaves them missing from it or its pointers dangling.
const Definition* Library::findDefinition(const std::string& qname) const {
  if (!indexed_) {
    // The first definition of a name wins, as the scan it replaces did
    // (duplicates are refused by the analysis anyway).
    for (const DeclFile& f : files)
      for (const Definition& d : f.defs) byQname_.emplace(d.qname(), &d);
    indexed_ = true;
  }
  auto it = byQname_.find(qname);
  return it == byQname_.end() ? nullptr : it->second;
}

const Definition* Library::definitionOf(const TypeRef& t) const {
  // `*` and void name no class. Type parameters are ignored, so a parameterized type resolves by
  // its own name alone.
  if (t.kind != TypeRef::Named) return nullptr;
  if (t.pkg.empty()) return findDefinition(t.name);
  // One key buffer per thread: this runs for every type the emitters name.
  thread_local std::string key;
  // Must spell the name just as qname() does, since that is the key the index uses.
  key.assign(t.pkg).append(1, '.').append(t.name);
  return findDefinition(key);
}

Definition* Library::findDefinition(const std::string& qname) {
  // as_const selects the const overload; without it this function would call itself forever.
  // Dropping const again is fine because the library itself is not const here.
  return const_cast<Definition*>(std::as_const(*this).findDefinition(qname));
}

const ForeignClass* Library::findForeign(const std::string& qname) const {
  auto it = foreign.find(qname);
  // An entry must hold at least one class, as front() of an empty one is undefined; the first one
  // stands for the name.
  return it == foreign.end() ? nullptr : &it->second.front();
}

// By name, as the dependencies' builtin classes are found: the generated
// code spells the builtin library's namespace `builtin::`.
bool Library::seesBuiltinLibrary() const {
  // The builtin library counts as seeing itself, although it does not list itself as a dependency.
  if (manifest.kind == "builtin") return true;
  for (const Dependency& d : dependencies)
    if (d.manifest.name == "builtin") return true;
  return false;
}

std::map<std::string, uint64_t> Library::counts() const {
  // Counted in locals and named once: a large library has tens of thousands
  // of methods, and a keyed update per method was most of the cost.
  uint64_t precompiled = 0, native = 0, none = 0, pending = 0, classFlag = 0, nativeClasses = 0;
  for (const MethodRec& m : methods) {
    if (m.binding == Binding::Precompiled) ++precompiled;
    else if (m.binding == Binding::Native) ++native;
    else ++none;
    if (m.pending) ++pending;
  }
  // One native method, or one class with `native` metadata or a `layout` directive, switches this
  // on for the whole library. Each class that is neither interface nor placeholder then counts:
  // two classes and an interface with one native method give 2, and without any trigger 0.
  bool nativeTables = native > 0;
  for (const Definition* d : classes)
    if (d->meta("native") || d->directive("layout")) nativeTables = true;
  for (const Definition* d : classes) {
    if (nativeTables && d->kind == Definition::Class && !d->placeholder) ++nativeClasses;
    if (const Directive* f = d->directive("flags"))
      for (const std::string& a : f->args)
        if (a == "class") ++classFlag;
  }
  // "methods" is the sum of precompiled, native and none, while "pending" overlaps them. "bodies"
  // repeats the precompiled count.
  return {{"methods", methods.size()},  {"precompiled", precompiled}, {"native", native},
          {"none", none},               {"bodies", precompiled},      {"pending", pending},
          {"class-flag", classFlag},    {"native-classes", nativeClasses},
          {"classes", classes.size()},  {"scripts", scripts.size()}};
}

}  // namespace tq::declgen
