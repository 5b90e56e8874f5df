#include "block_emit.h"

#include <cmath>
#include <map>

#include "analyze.h"
#include "diagnostics.h"
#include "platform/text/utf.h"
#include "vm/blockwriter/block_writer.h"

namespace tq::declgen {

namespace bw = tq::blockwriter;

std::string versionMarker(int index) {
  uint8_t buf[4];
  int n = encodeUtf8CodePoint(char16_t(0xE294 + index), 0, buf, buf + 4);
  return std::string(reinterpret_cast<const char*>(buf), size_t(n));
}

std::pair<int, std::string> traitNamespace(const Library& lib, const Attrs& a,
                                           const std::string& pkg, const Definition* cls,
                                           const Where& at, bool member) {
  using K = bw::NamespaceKind;
  std::string owner = cls ? cls->qname() : at.file;
  if (a.access == "public") return {int(K::Package), member ? "" : pkg};
  if (a.access == "internal") return {int(K::PackageInternal), pkg};
  // Private URIs are the project's own: one per class (or file), never shared.
  if (a.access == "private") return {int(K::Private), lib.manifest.name + "$" + owner};
  if (a.access == "protected") {
    std::string uri = cls ? (cls->pkg.empty() ? cls->name : cls->pkg + ":" + cls->name) : pkg;
    return {int(a.isStatic ? K::StaticProtected : K::Protected), uri};
  }
  if (a.access == "ns") {
    static const std::map<std::string, K> kKinds = {
        {"private", K::Private},     {"public", K::Package},
        {"package", K::Package},     {"internal", K::PackageInternal},
        {"protected", K::Protected}, {"namespace", K::Namespace},
        {"explicit", K::Explicit},   {"staticprotected", K::StaticProtected}};
    auto k = kKinds.find(a.nsKind);
    if (k == kKinds.end()) fail(at.file, at.line, "unknown namespace kind " + a.nsKind);
    return {int(k->second), a.nsUri};
  }
  auto al = lib.manifest.aliases.find(a.access);
  if (al == lib.manifest.aliases.end())
    fail(at.file, at.line, "unknown namespace " + a.access + ": declare it in the manifest");
  return {int(K::Namespace), al->second};
}

namespace {

class Emitter {
 public:
  Emitter(const Library& lib) : lib_(lib), w_(bw::Version{lib.manifest.minor, lib.manifest.major}) {}
  bw::Bytes run(const Literals& lits, LiteralIndexes* indexes);

 private:
  bw::ConstantPoolBuilder& pool() { return w_.pool(); }
  int markerOf(const std::vector<Meta>& metas) const;
  uint32_t nsFor(const Attrs& a, const std::string& pkg, const Definition* cls,
                 const std::vector<Meta>& metas, const Where& at, bool member);
  uint32_t privateNs(const std::string& key);
  uint32_t typeRef(const TypeRef& t);
  uint32_t className(const Definition& d);
  bw::DefaultValue valueFor(const TypeRef& type, const Literal& v);
  std::vector<uint32_t> metadata(const std::vector<Meta>& metas);
  bw::Trait memberTrait(const Definition* cls, const std::string& pkg, const Member& m);
  bw::MethodDesc methodDesc(const MethodRec& r);

  const Library& lib_;
  bw::BlockWriter w_;
  std::map<std::string, uint32_t> privates_;
};

int Emitter::markerOf(const std::vector<Meta>& metas) const {
  for (const Meta& m : metas)
    if (m.name == "API" && m.value("")) return apiMarkerIndex(*m.value(""), m.at);
  return 0;
}

// Private namespaces are distinct per block entry, so one entry per URI is
// made and reused: every private member of a class shares it.
uint32_t Emitter::privateNs(const std::string& uri) {
  auto it = privates_.find(uri);
  if (it != privates_.end()) return it->second;
  uint32_t ns = pool().ns(bw::NamespaceKind::Private, uri);
  privates_[uri] = ns;
  return ns;
}

uint32_t Emitter::nsFor(const Attrs& a, const std::string& pkg, const Definition* cls,
                        const std::vector<Meta>& metas, const Where& at, bool member) {
  auto [k, uri] = traitNamespace(lib_, a, pkg, cls, at, member);
  auto kind = bw::NamespaceKind(k);
  if (kind == bw::NamespaceKind::Private) return privateNs(uri);
  if (lib_.manifest.versioned() &&
      (kind == bw::NamespaceKind::Package || kind == bw::NamespaceKind::Namespace)) {
    bool versionedUri = uri.empty();
    for (const std::string& u : lib_.manifest.uris) versionedUri |= u == uri;
    if (versionedUri) uri += versionMarker(markerOf(metas));
  }
  return pool().ns(kind, uri);
}

uint32_t Emitter::typeRef(const TypeRef& t) {
  if (t.kind == TypeRef::Any) return bw::kNone;
  if (t.kind == TypeRef::Void) return pool().publicName("void");
  // A package-internal class of this library is defined under its package's
  // internal namespace: a reference through the public package namespace
  // would find nothing (an `implements` list naming it failed to load with
  // 1111).
  const Definition* d = lib_.definitionOf(t);
  uint32_t ns = d && d->isClassLike() && d->attrs.access == "internal"
                    ? pool().ns(bw::NamespaceKind::PackageInternal, d->pkg)
                    : pool().packageNamespace(t.pkg);
  uint32_t base = pool().qname(ns, t.name);
  if (t.params.empty()) return base;
  return pool().typeName(base, typeRef(t.params[0]));
}

uint32_t Emitter::className(const Definition& d) {
  return pool().qname(nsFor(d.attrs, d.pkg, nullptr, d.metas, d.at, false), d.name);
}

bw::DefaultValue Emitter::valueFor(const TypeRef& type, const Literal& v) {
  std::string t = type.kind == TypeRef::Named && type.pkg.empty() ? type.name : type.text();
  switch (v.kind) {
    case Literal::Undefined: return {bw::kNone, bw::ValueKind(0)};
    case Literal::Null: return bw::DefaultValue::of(bw::ValueKind::Null);
    case Literal::True: return bw::DefaultValue::of(bw::ValueKind::True);
    case Literal::False: return bw::DefaultValue::of(bw::ValueKind::False);
    case Literal::String:
      // A namespace constant's text is its URI.
      if (t == "Namespace") return {pool().ns(bw::NamespaceKind::Namespace, v.text), bw::ValueKind::Namespace};
      return {pool().string(v.text), bw::ValueKind::Utf8};
    case Literal::NaN:
    case Literal::Infinity: {
      double d = v.kind == Literal::NaN ? std::nan("") : (v.negative ? -INFINITY : INFINITY);
      if (t == "float") return {pool().floatConstant(float(d)), bw::ValueKind::Float};
      return {pool().doubleConstant(d), bw::ValueKind::Double};
    }
    case Literal::Number: break;
  }
  bool hex = v.text.starts_with("0x") || v.text.starts_with("0X");
  double d = literalNumber(v);
  if (t == "int") return {pool().intConstant(int32_t(d)), bw::ValueKind::Int};
  if (t == "uint") return {pool().uintConstant(uint32_t(d)), bw::ValueKind::Uint};
  if (t == "float") return {pool().floatConstant(float(d)), bw::ValueKind::Float};
  bool integral = v.text.find_first_of(".eE") == std::string::npos || hex;
  if (t != "Number" && integral && d >= -2147483648.0 && d <= 2147483647.0 && !(d == 0 && v.negative))
    return {pool().intConstant(int32_t(d)), bw::ValueKind::Int};
  return {pool().doubleConstant(d), bw::ValueKind::Double};
}

std::vector<uint32_t> Emitter::metadata(const std::vector<Meta>& metas) {
  std::vector<uint32_t> out;
  for (const Meta& m : metas) {
    std::vector<std::pair<uint32_t, uint32_t>> items;
    for (const auto& [k, v] : m.items)
      items.emplace_back(k.empty() ? bw::kNone : pool().string(k), pool().string(v));
    out.push_back(w_.addMetadata(bw::MetadataDesc(pool().string(m.name), std::move(items))));
  }
  return out;
}

bw::Trait Emitter::memberTrait(const Definition* cls, const std::string& pkg, const Member& m) {
  uint32_t name = pool().qname(nsFor(m.attrs, pkg, cls, m.metas, m.at, cls != nullptr), m.name);
  bw::Trait t;
  switch (m.kind) {
    case Member::Var:
    case Member::Const: {
      bw::DefaultValue v{};
      if (m.value) v = valueFor(m.type, *m.value);
      t = m.kind == Member::Var ? bw::Trait::slot(name, 0, typeRef(m.type), v)
                                : bw::Trait::constant(name, 0, typeRef(m.type), v);
      break;
    }
    case Member::Getter: t = bw::Trait::getter(name, m.method); break;
    case Member::Setter: t = bw::Trait::setter(name, m.method); break;
    default: t = bw::Trait::method(name, m.method); break;
  }
  uint8_t attrs = 0;
  if (m.isFunction() && m.attrs.isFinal) attrs |= bw::trait_attrs::kFinal;
  if (m.isFunction() && m.attrs.isOverride) attrs |= bw::trait_attrs::kOverride;
  t = t.withAttrs(attrs);
  auto md = metadata(m.metas);
  if (!md.empty()) t = t.withMetadata(md);
  return t;
}

bw::MethodDesc Emitter::methodDesc(const MethodRec& r) {
  namespace mf = bw::method_flags;
  bw::MethodDesc d;
  uint8_t flags = 0;
  if (r.sig) {
    for (const Param& p : r.sig->params) d.paramTypes.push_back(typeRef(p.type));
    d.returnType = typeRef(r.sig->ret);
    for (const Param& p : r.sig->params)
      if (p.def) d.optionalValues.push_back(valueFor(p.type, *p.def));
    if (r.sig->rest) flags |= mf::kNeedRest;
  }
  if (r.member && r.member->isFunction() && r.role != MethodRec::InstanceInit)
    d.name = pool().string(r.member->name);
  else if (r.role == MethodRec::ClosureFn)
    d.name = pool().string(r.name.substr(r.name.rfind('/') + 1));
  if (r.usesArguments) flags |= mf::kNeedArguments;
  if (r.hasActivation) flags |= mf::kNeedActivation;
  if (r.dxns) flags |= mf::kSetDxns;
  if (r.binding == Binding::Native) flags |= mf::kNative;
  d.flags = flags;
  return d;
}

bw::Bytes Emitter::run(const Literals& lits, LiteralIndexes* indexes) {
  LiteralIndexes unused;
  if (!indexes) indexes = &unused;
  // Method descriptions, by number.
  for (const MethodRec& r : lib_.methods) w_.addMethod(methodDesc(r));
  // Classes, by number.
  for (const Definition* d : lib_.classes) {
    bw::ClassDesc c(className(*d), d->iinit, d->cinit);
    // A class that names no base extends Object; only the builtin's root has none.
    bool root = lib_.manifest.kind == "builtin" && d->pkg.empty() && d->name == "Object";
    if (d->base) c.extends(typeRef(*d->base));
    else if (d->kind == Definition::Class && !root) c.extends(pool().publicName("Object"));
    uint8_t flags = 0;
    if (d->kind == Definition::Interface) {
      flags |= bw::instance_flags::kInterface;
    } else {
      if (!d->attrs.isDynamic) flags |= bw::instance_flags::kSealed;
      if (d->attrs.isFinal) flags |= bw::instance_flags::kFinal;
      c.protectedNamespace(pool().ns(bw::NamespaceKind::Protected,
                                     d->pkg.empty() ? d->name : d->pkg + ":" + d->name));
    }
    c.withFlags(flags);
    std::vector<uint32_t> ifaces;
    for (const TypeRef& i : d->interfaces) ifaces.push_back(typeRef(i));
    c.implements(ifaces);
    for (const Member& m : d->members) {
      if (m.kind == Member::Constructor || m.kind == Member::StaticInit) continue;
      (m.attrs.isStatic ? c.classTraits : c.instanceTraits).push_back(memberTrait(d, d->pkg, m));
    }
    w_.addClass(c);
  }
  // Scripts in manifest order: classes as class slots, the rest as traits.
  for (const ScriptDecl* s : lib_.scripts) {
    bw::ScriptDesc sd(s->init);
    for (const ScriptDecl::Item& it : s->items) {
      if (it.kind == ScriptDecl::Item::Call) continue;
      const Definition* d = lib_.findDefinition(it.qname);
      if (d->isClassLike()) {
        bw::Trait t = bw::Trait::classSlot(className(*d), 0, uint32_t(d->classNumber));
        auto md = metadata(d->metas);
        if (!md.empty()) t = t.withMetadata(md);
        sd.trait(t);
      } else {
        sd.trait(memberTrait(nullptr, d->pkg, d->self));
      }
    }
    w_.addScript(sd);
  }
  // Body records: frame facts only; the code is C++.
  for (uint32_t i = 0; i < lib_.methods.size(); ++i) {
    const MethodRec& r = lib_.methods[i];
    if (r.binding != Binding::Precompiled) continue;
    uint32_t params = r.sig ? uint32_t(r.sig->params.size()) : 0;
    uint32_t locals = 1 + params + ((r.sig && r.sig->rest) || r.usesArguments ? 1 : 0);
    bw::BodyDesc b(i, {});
    b.limits(0, locals, 0, 1);
    if (r.body)
      for (const Body::Var& v : r.body->activation) {
        bw::DefaultValue dv{};
        if (v.value) dv = valueFor(v.type, *v.value);
        b.trait(bw::Trait::slot(pool().publicName(v.name), 0, typeRef(v.type), dv));
      }
    w_.addBody(b);
  }
  for (const std::string& s : lits.strings) indexes->strings.push_back(pool().string(s));
  // "name", "pkg::name", "K3::name"; a leading '@' names an attribute.
  for (const std::string& n : lits.names) {
    size_t sep = n.rfind("::");
    std::string q = sep == std::string::npos ? "" : n.substr(0, sep);
    std::string local = sep == std::string::npos ? n : n.substr(sep + 2);
    bool attribute = local.starts_with("@");
    if (attribute) local.erase(0, 1);
    auto al = lib_.manifest.aliases.find(q);
    uint32_t ns = al != lib_.manifest.aliases.end()
                      ? pool().ns(bw::NamespaceKind::Namespace, al->second)
                      : pool().packageNamespace(q);
    indexes->names.push_back(pool().qname(ns, local, attribute));
  }
  return w_.finish();
}

}  // namespace

bw::Bytes emitBlock(const Library& lib, const Literals& literals, LiteralIndexes* indexes) {
  return Emitter(lib).run(literals, indexes);
}

}  // namespace tq::declgen
