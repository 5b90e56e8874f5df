/*
 * Renders a library model as text in two forms: emitJson writes the whole JSON document,
 * describeClass a plain listing of one class. Both print members through memberLine, which builds
 * on signatureTo and the name tables, so a change to those shows in both outputs. The JSON
 * punctuation is appended by hand to a single buffer, while strings from the model go through
 * quoteTo, which keeps the document well formed. The model is only read, and its order is kept.
 */
#include "json_emit.h"

#include <cstdio>
#include <string_view>

#include "diagnostics.h"

namespace tq::declgen {
namespace {

// `s` as a JSON string, appended to `out` (the document is one buffer: a
// large library's has hundreds of thousands of strings).
void quoteTo(std::string& out, std::string_view s) {
  out += '"';
  // Start of the run not yet copied. Characters that need no escape are appended in whole runs, so
  // a string without escapes costs a single append after the loop.
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that UTF-8 bytes of 0x80 and up compare as large values and pass through
    // unescaped instead of looking like control characters where char is signed.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  quoteTo(out, s);
  return out;
}

// The switch has no default, so a compiler that checks enum switches can point out a binding added
// without a name here.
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

// Only "ns" access carries a kind and URI, giving ns(kind "uri"). The inner quotes are escaped a
// second time when the whole member line becomes a JSON string.
std::string access(const Attrs& a) {
  return a.access == "ns" ? "ns(" + a.nsKind + " " + quote(a.nsUri) + ")" : a.access;
}

// Gives, for example, (a:int = 1, ...rest):void. Defaults appear in their display form, and the
// rest parameter comes last, with a comma before it only if other parameters precede it.
void signatureTo(std::string& out, const Signature& s) {
  out += '(';
  for (size_t i = 0; i < s.params.size(); ++i) {
    const Param& p = s.params[i];
    if (i) out += ", ";
    out += p.name;
    out += ':';
    out += p.type.text();
    if (p.def) {
      out += " = ";
      out += p.def->display();
    }
  }
  if (s.rest) {
    if (!s.params.empty()) out += ", ";
    out += "...";
    out += *s.rest;
  }
  out += "):";
  out += s.ret.text();
}

// One member as a line of text: a slot shows its type and value, as in "static public const X:int
// = 5", a function its signature, method number and binding, as in "public method f():void #12
// native".
std::string memberLine(const Member& m) {
  std::string s = m.attrs.isStatic ? "static " : "";
  if (m.attrs.access == "ns") s += access(m.attrs);
  else s += m.attrs.access;
  s += ' ';
  s += kindName(m.kind);
  s += ' ';
  s += m.name;
  if (m.isSlot()) {
    s += ':';
    s += m.type.text();
    if (m.value) {
      s += " = ";
      s += m.value->display();
    }
    if (m.computed) s += " = @computed";
  } else if (m.isFunction()) {
    signatureTo(s, m.sig);
    s += " #";
    s += std::to_string(m.method);
    s += ' ';
    s += bindingName(m.binding);
    if (m.pending) s += " pending";
  }
  return s;
}

}  // namespace

std::string emitJson(const Library& lib) {
  std::string o;
  o.reserve(lib.classes.size() * 512 + lib.methods.size() * 64 + 4096);  // about its final size
  o += "{\n  \"library\": ";
  quoteTo(o, lib.manifest.name);
  o += ",\n  \"kind\": ";
  quoteTo(o, lib.manifest.kind);
  o += ",\n";
  o += "  \"abc\": \"" + std::to_string(lib.manifest.major) + "." +
       std::to_string(lib.manifest.minor) + "\",\n";
  o += "  \"counts\": {";
  bool first = true;
  // counts() returns a std::map, so the keys come out sorted and the text stays the same from run
  // to run.
  for (const auto& [k, v] : lib.counts()) {
    o += first ? " " : ", ";
    quoteTo(o, k);
    o += ": ";
    o += std::to_string(v);
    first = false;
  }
  o += " },\n  \"classes\": [\n";
  for (size_t i = 0; i < lib.classes.size(); ++i) {
    const Definition& d = *lib.classes[i];
    o += "    { \"number\": ";
    o += std::to_string(d.classNumber);
    o += ", \"name\": ";
    quoteTo(o, d.qname());
    o += ", \"kind\": ";
    quoteTo(o, d.placeholder ? "placeholder" : d.kind == Definition::Interface ? "interface" : "class");
    if (d.base) {
      o += ", \"extends\": ";
      quoteTo(o, d.base->text());
    }
    if (!d.interfaces.empty()) {
      o += ", \"implements\": [";
      for (size_t k = 0; k < d.interfaces.size(); ++k) {
        if (k) o += ", ";
        quoteTo(o, d.interfaces[k].text());
      }
      o += "]";
    }
    o += ", \"cinit\": ";
    o += std::to_string(d.cinit);
    o += ", \"iinit\": ";
    o += std::to_string(d.iinit);
    o += ",\n      \"members\": [";
    bool any = false;
    for (const Member& m : d.members) {
      // describeClass leaves out only the static initializer, so a constructor shows there but not
      // here.
      if (m.kind == Member::StaticInit || m.kind == Member::Constructor) continue;
      // The separator depends on `any` rather than on the index, since skipped members would
      // otherwise leave a stray comma at the front of the list.
      o += any ? ",\n        " : "\n        ";
      quoteTo(o, memberLine(m));
      any = true;
    }
    if (any) o += "\n      ";
    o += "] }";
    o += i + 1 < lib.classes.size() ? ",\n" : "\n";
  }
  o += "  ],\n  \"methods\": [\n";
  for (size_t i = 0; i < lib.methods.size(); ++i) {
    const MethodRec& m = lib.methods[i];
    o += "    [";
    // The method number is the record's position in lib.methods, so reordering that vector
    // renumbers the methods here.
    o += std::to_string(i);
    o += ", ";
    quoteTo(o, m.name);
    o += ", ";
    quoteTo(o, bindingName(m.binding));
    if (m.pending) o += ", \"pending\"";
    if (m.generated) o += ", \"generated\"";
    o += i + 1 < lib.methods.size() ? "],\n" : "]\n";
  }
  o += "  ],\n  \"scripts\": [\n";
  for (size_t i = 0; i < lib.scripts.size(); ++i) {
    const ScriptDecl& s = *lib.scripts[i];
    o += "    { \"name\": ";
    quoteTo(o, s.name);
    o += ", \"init\": ";
    o += std::to_string(s.init);
    o += ", \"file\": ";
    quoteTo(o, s.file);
    o += ", \"items\": [";
    for (size_t k = 0; k < s.items.size(); ++k) {
      if (k) o += ", ";
      // A call item is written as the bare word "call"; other items are written by their qualified
      // name.
      quoteTo(o, s.items[k].kind == ScriptDecl::Item::Call ? "call" : s.items[k].qname);
    }
    o += i + 1 < lib.scripts.size() ? "] },\n" : "] }\n";
  }
  return o + "  ]\n}\n";
}

std::string describeClass(const Library& lib, const std::string& name) {
  for (const Definition* d : lib.classes) {
    // The first class in class order that matches by either name is taken, so a simple name shared
    // by two packages shows the earlier one; the qualified name tells them apart.
    if (d->qname() != name && d->name != name) continue;
    std::string o = d->qname() + " (class " + std::to_string(d->classNumber) + ")\n";
    for (const Member& m : d->members)
      if (m.kind != Member::StaticInit) o += "  " + memberLine(m) + "\n";
    return o;
  }
  fail(lib.manifest.at.file, 0, "no class " + name + " in " + lib.manifest.name);
}

}  // namespace tq::declgen
