#include "json_emit.h"

#include <cstdio>

#include "diagnostics.h"

namespace tq::declgen {
namespace {

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

const char* bindingName(Binding b) {
  switch (b) {
    case Binding::Precompiled: return "precompiled";
    case Binding::Native: return "native";
    case Binding::None: return "none";
  }
  return "";
}

const char* kindName(Member::Kind k) {
  switch (k) {
    case Member::Var: return "var";
    case Member::Const: return "const";
    case Member::Method: return "method";
    case Member::Getter: return "getter";
    case Member::Setter: return "setter";
    case Member::Constructor: return "constructor";
    case Member::StaticInit: return "static-init";
  }
  return "";
}

std::string access(const Attrs& a) {
  return a.access == "ns" ? "ns(" + a.nsKind + " " + quote(a.nsUri) + ")" : a.access;
}

std::string signature(const Signature& s) {
  std::string out = "(";
  for (size_t i = 0; i < s.params.size(); ++i) {
    const Param& p = s.params[i];
    out += (i ? ", " : "") + p.name + ":" + p.type.text();
    if (p.def) out += " = " + p.def->display();
  }
  if (s.rest) out += std::string(s.params.empty() ? "" : ", ") + "..." + *s.rest;
  return out + "):" + s.ret.text();
}

std::string memberLine(const Member& m) {
  std::string s = std::string(m.attrs.isStatic ? "static " : "") + access(m.attrs) + " " +
                  kindName(m.kind) + " " + m.name;
  if (m.isSlot()) {
    s += ":" + m.type.text();
    if (m.value) s += " = " + m.value->display();
    if (m.computed) s += " = @computed";
  } else if (m.isFunction()) {
    s += signature(m.sig) + " #" + std::to_string(m.method) + " " + bindingName(m.binding);
    if (m.pending) s += " pending";
  }
  return s;
}

}  // namespace

std::string emitJson(const Library& lib) {
  std::string o = "{\n  \"library\": " + quote(lib.manifest.name) + ",\n";
  o += "  \"kind\": " + quote(lib.manifest.kind) + ",\n";
  o += "  \"abc\": \"" + std::to_string(lib.manifest.major) + "." +
       std::to_string(lib.manifest.minor) + "\",\n";
  o += "  \"counts\": {";
  bool first = true;
  for (const auto& [k, v] : lib.counts()) {
    o += std::string(first ? "" : ",") + " " + quote(k) + ": " + std::to_string(v);
    first = false;
  }
  o += " },\n  \"classes\": [\n";
  for (size_t i = 0; i < lib.classes.size(); ++i) {
    const Definition& d = *lib.classes[i];
    o += "    { \"number\": " + std::to_string(d.classNumber) + ", \"name\": " + quote(d.qname()) +
         ", \"kind\": " + quote(d.placeholder ? "placeholder" : d.kind == Definition::Interface ? "interface" : "class");
    if (d.base) o += ", \"extends\": " + quote(d.base->text());
    if (!d.interfaces.empty()) {
      o += ", \"implements\": [";
      for (size_t k = 0; k < d.interfaces.size(); ++k)
        o += (k ? ", " : "") + quote(d.interfaces[k].text());
      o += "]";
    }
    o += ", \"cinit\": " + std::to_string(d.cinit) + ", \"iinit\": " + std::to_string(d.iinit);
    o += ",\n      \"members\": [";
    bool any = false;
    for (const Member& m : d.members) {
      if (m.kind == Member::StaticInit || m.kind == Member::Constructor) continue;
      o += std::string(any ? "," : "") + "\n        " + quote(memberLine(m));
      any = true;
    }
    o += std::string(any ? "\n      " : "") + "] }" + (i + 1 < lib.classes.size() ? "," : "") + "\n";
  }
  o += "  ],\n  \"methods\": [\n";
  for (size_t i = 0; i < lib.methods.size(); ++i) {
    const MethodRec& m = lib.methods[i];
    o += "    [" + std::to_string(i) + ", " + quote(m.name) + ", " + quote(bindingName(m.binding));
    if (m.pending) o += ", \"pending\"";
    if (m.generated) o += ", \"generated\"";
    o += std::string("]") + (i + 1 < lib.methods.size() ? "," : "") + "\n";
  }
  o += "  ],\n  \"scripts\": [\n";
  for (size_t i = 0; i < lib.scripts.size(); ++i) {
    const ScriptDecl& s = *lib.scripts[i];
    o += "    { \"name\": " + quote(s.name) + ", \"init\": " + std::to_string(s.init) +
         ", \"file\": " + quote(s.file) + ", \"items\": [";
    for (size_t k = 0; k < s.items.size(); ++k)
      o += (k ? ", " : "") +
           quote(s.items[k].kind == ScriptDecl::Item::Call ? "call" : s.items[k].qname);
    o += std::string("] }") + (i + 1 < lib.scripts.size() ? "," : "") + "\n";
  }
  return o + "  ]\n}\n";
}

std::string describeClass(const Library& lib, const std::string& name) {
  for (const Definition* d : lib.classes) {
    if (d->qname() != name && d->name != name) continue;
    std::string o = d->qname() + " (class " + std::to_string(d->classNumber) + ")\n";
    for (const Member& m : d->members)
      if (m.kind != Member::StaticInit) o += "  " + memberLine(m) + "\n";
    return o;
  }
  fail(lib.manifest.at.file, 0, "no class " + name + " in " + lib.manifest.name);
}

}  // namespace tq::declgen
