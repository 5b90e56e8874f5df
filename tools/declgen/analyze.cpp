/*
 * Turns a parsed library of declarations into a checked and numbered one: types get their
 * packages, classes and methods their numbers, and definitions their scripts. loadLibrary reads
 * the manifest, the listed files and the dependencies, then runs one Analysis over the result. The
 * steps run in a fixed order, because each reads what earlier ones wrote into the Library. The
 * lookup maps are private to the analysis and point into the library's own files. A broken rule
 * ends in fail() with a file and line, and the code after such a call relies on it not returning.
 */
#include "analyze.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "dependencies.h"
#include "diagnostics.h"
#include "outputs.h"
#include "parser.h"

namespace tq::declgen {
namespace {

// Load errors a check stands in for.
constexpr int kIllegalOverride = 1053;
constexpr int kNativeMismatch = 1079;
constexpr int kBadDefault = 1102;
constexpr int kFinalBase = 1103;
constexpr int kCorrupt = 1107;
// A file name part (255 bytes on common file systems) less the longest
// suffix the tool adds (".bodies.h", "_functions.cpp").
constexpr size_t kMaxFileNamePart = 200;
// A whole dotted name (library, package): its parts become nested folders
// and C++ namespaces, so the generated paths stay well inside the 4096
// bytes a path may have.
constexpr size_t kMaxDottedName = 1024;
constexpr int kInterfaceBody = 1122;

// The C++ spelling of a script name.
std::string cppId(const std::string& s) {
  // Each byte that is not a letter, digit or underscore becomes an underscore, so a.b-c gives
  // a_b_c. The cast to uint8_t is needed because isalnum is undefined for negative char values,
  // which bytes above 127 can be.
  std::string out;
  for (char c : s) out += (std::isalnum(uint8_t(c)) || c == '_') ? c : '_';
  return out;
}

// The name `@cpp(name)` gives a slot's C++ accessors: one identifier, and
// no other member of the class answers to it in C++ (a clash would declare
// two accessors of one name in the class's handle).
std::string slotCppName(const Definition& d, const Member& m, const Directive& x) {
  // Accepts _x2 and refuses an empty name or 2x. The empty test has to come first, since the next
  // one reads n[0].
  auto identifier = [](const std::string& n) {
    if (n.empty() || std::isdigit(uint8_t(n[0]))) return false;
    return std::all_of(n.begin(), n.end(), [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; });
  };
  if (x.args.size() != 1 || !identifier(x.args[0]))
    fail(x.at.file, x.at.line, "@cpp takes one C++ identifier");
  const std::string& n = x.args[0];
  // declaredCppName is filled slot by slot by numberMethods. Of two slots that ask for the same
  // name, the first passes because the second has none yet, and the second is refused.
  for (const Member& o : d.members)
    if (&o != &m && (o.name == n || o.declaredCppName == n))
      fail(x.at.file, x.at.line, "@cpp(" + n + ") of " + m.name + " is the C++ name of member " + o.name);
  return n;
}

// Runs once over one library and keeps references to it and to the options, so both must outlive
// it. Its maps and the library's tables hold addresses of definitions, which means no definition
// may be added to a file, or moved, once indexDefinitions has run.
class Analysis {
 public:
  Analysis(Library& lib, const Options& opts) : lib_(lib), opts_(opts) {}
  void run();

 private:
  void indexDefinitions();
  void resolveTypes();
  void resolve(TypeRef& t, const DeclFile& f, const Where& at);
  void resolveName(TypeRef& t, const DeclFile& f, const Where& at);
  void numberClasses();
  void buildScripts();
  void numberMethods();
  uint32_t addMethod(MethodRec r);
  void addFunction(Definition* owner, Member& m, const std::string& prefix);
  void addClosures(Definition* owner, std::vector<Closure>& cs, const std::string& prefix,
                   const std::string& cppPrefix);
  void checkDefinitions();
  void checkAccessors(const Definition& d);
  void checkClass(const Definition& d);
  void checkOverrides(const Definition& d);
  void checkInterfaces(const Definition& d);
  void checkDefault(const TypeRef& type, const Literal& value, const Where& at,
                    const std::string& what);
  void checkMetadata(const std::vector<Meta>& metas);
  void checkPinnedAndCounts();

  // Body names start with the class name, qualified by its package when
  // another class of the library has the same name (bodies share one
  // namespace per library).
  std::string cppPrefix(const Definition& d) const {
    // Only classes and interfaces count here; a package function of the same name forces no
    // qualification. With classes a.b.Foo and c.Foo the prefixes are a_b_Foo and c_Foo, while a
    // lone a.b.Foo is just Foo.
    auto it = byName_.find(d.name);
    size_t classes = 0;
    if (it != byName_.end())
      for (const Definition* x : it->second) classes += x->isClassLike();
    return classes > 1 ? cppId(d.pkg) + "_" + d.name : d.name;
  }

  const Definition* definitionOf(const TypeRef& t) const { return lib_.definitionOf(t); }

  // Whether the class or a base of it in the library has a public
  // instance function of this kind and name. Each class's answer is kept,
  // so the classes of one chain walk it once between them.
  bool hasPublicFunction(const Definition* d, Member::Kind kind, const std::string& name) {
    // Collects the classes walked until a kept answer, a match or the end of the chain decides.
    // Each class in the list derives from the ones after it, so the one answer holds for all of
    // them, and a negative answer is kept just the same.
    std::vector<const Definition*> chain;
    bool found = false;
    for (; d; d = d->base ? definitionOf(*d->base) : nullptr) {
      auto it = publicFunctions_.find({d, kind, name});
      if (it != publicFunctions_.end()) {
        found = it->second;
        break;
      }
      chain.push_back(d);
      for (const Member& m : d->members)
        if (!m.attrs.isStatic && m.kind == kind && m.name == name && m.attrs.access == "public") found = true;
      if (found || chain.size() > lib_.classes.size() + 1) break;  // a cycle is refused elsewhere
    }
    for (const Definition* c : chain) publicFunctions_[{c, kind, name}] = found;
    return found;
  }

  Library& lib_;
  const Options& opts_;
  // How many non-static functions of the library's classes carry each name.
  std::map<std::string, int> functionNames_;
  // Answers of hasPublicFunction, by class, kind and name. They stay right only while members and
  // bases no longer change, which holds because the checks run after all numbering.
  std::map<std::tuple<const Definition*, Member::Kind, std::string>, bool> publicFunctions_;
  // Definitions by full name, one each: indexDefinitions refuses a second one. buildScripts and
  // numberMethods find the items of a script through it.
  std::map<std::string, Definition*> byQname_;
  // Definitions by bare name, with one entry for each package that declares it. More than one
  // entry means that an unqualified use needs an import to decide, and that generated C++ names
  // may need their package.
  std::map<std::string, std::vector<Definition*>> byName_;
  // The file that holds each definition. A script listed in the manifest takes its file from here.
  std::map<const Definition*, const DeclFile*> fileOf_;
};

// Class numbers need resolved bases, because a base must have the lower number. Method numbering
// needs the scripts, whose files or items set its order. The pinned numbers are compared last,
// when each script has its initializer's number.
void Analysis::run() {
  indexDefinitions();
  resolveTypes();
  numberClasses();
  buildScripts();
  numberMethods();
  checkDefinitions();
  checkPinnedAndCounts();
}

void Analysis::indexDefinitions() {
  // Class, package and library names become file and directory names.
  auto fileName = [](const std::string& name, const Where& at, const char* what) {
    // The length of the whole name is tested before its parts. The message shows only the first 32
    // bytes, since the name is too long to print.
    if (name.size() > kMaxDottedName)
      fail(at.file, at.line,
           std::string(what) + " " + name.substr(0, 32) + "... has " + std::to_string(name.size()) +
               " bytes; generated folder names take at most " + std::to_string(kMaxDottedName));
    size_t b = 0;
    // Walks the parts between dots. For ab.c the parts run from 0 to 2 and from 3 to 4, then b
    // becomes 5, past the size of 4, and the loop ends. An empty name is one part of length 0 and
    // passes, as the public package needs.
    for (size_t dot = name.find('.'); b <= name.size(); dot = name.find('.', b)) {
      size_t e = dot == std::string::npos ? name.size() : dot;
      if (e - b > kMaxFileNamePart)
        fail(at.file, at.line,
             std::string(what) + " " + name.substr(b, 32) + "... has a part of " + std::to_string(e - b) +
                 " bytes; generated file names take at most " + std::to_string(kMaxFileNamePart));
      b = e + 1;
    }
  };
  fileName(lib_.manifest.name, lib_.manifest.at, "library name");
  for (DeclFile& f : lib_.files) {
    // Another library's class: its name is the path of the header included.
    for (const auto& [q, at] : f.externs) fileName(q, at, "extern name");
    for (Definition& d : f.defs) {
      if (d.isClassLike()) fileName(d.name, d.at, "class name");
      // A package function's package names its C++ namespace.
      fileName(d.pkg, d.at, "package name");
      // emplace keeps the entry already there, so on a duplicate the iterator points at the first
      // definition, which the message names.
      auto [it, fresh] = byQname_.emplace(d.qname(), &d);
      if (!fresh)
        fail(d.at.file, d.at.line,
             "duplicate definition of " + d.qname() + " (first at " + it->second->at.file + ":" +
                 std::to_string(it->second->at.line) + ")",
             kCorrupt);
      byName_[d.name].push_back(&d);
      fileOf_[&d] = &f;
      // Feeds functionNames_, which checkOverrides uses to skip the walk up the base chain.
      // Constructors and static functions are left out because they take no part in overriding.
      for (const Member& m : d.members)
        if (m.isFunction() && !m.attrs.isStatic && m.kind != Member::Constructor) {
          // Count a getter/setter pair once per class.
          bool pair = false;
          // Looks only at the members ahead of m, so the first of a name is the one counted. A
          // getter and setter x in one class give 1; a function x in a second class makes it 2.
          for (const Member& o : d.members) {
            if (&o == &m) break;
            pair |= o.isFunction() && !o.attrs.isStatic && o.name == m.name;
          }
          if (!pair) ++functionNames_[m.name];
        }
    }
  }
}

// The builtin library's public top-level classes: every library's code may
// name them without depending on that library.
static bool isBuiltinClassName(const std::string& n) {
  static const std::set<std::string> kNames = {
      "Object",         "Class",         "Function",       "Namespace",      "Boolean",
      "Number",         "int",           "uint",           "float",          "String",
      "Array",          "Vector",        "Math",           "Date",           "RegExp",
      "JSON",           "XML",           "XMLList",        "QName",          "MethodClosure",
      "Error",          "DefinitionError", "EvalError",    "RangeError",     "ReferenceError",
      "SecurityError",  "SyntaxError",   "TypeError",      "URIError",       "VerifyError",
      "UninitializedError", "ArgumentError", "IOError",    "EOFError",       "MemoryError",
      "IllegalOperationError"};
  return kNames.count(n) > 0;
}

// Unqualified names resolve to an explicit import, then this library's
// unique definition of that name or a dependency's class of a package
// imported whole (both at once is ambiguous), then the public package
// (dependencies' public classes).
void Analysis::resolve(TypeRef& t, const DeclFile& f, const Where& at) {
  // The package is filled in first, and the rest only asks whether the full name exists. The
  // places are tried in turn: this library, its dependencies, the externs of the same file, then
  // the builtin names.
  resolveName(t, f, at);
  if (t.kind != TypeRef::Named) return;
  std::string qname = t.pkg.empty() ? t.name : t.pkg + "." + t.name;
  if (lib_.findDefinition(qname)) return;
  auto it = lib_.foreign.find(qname);
  // Two dependencies may declare the same full name without harm until a type uses it. The error
  // is raised here, at the use, and only if this library has no definition of that name itself.
  if (it != lib_.foreign.end() && it->second.size() > 1)
    fail(at.file, at.line,
         "type " + t.text() + " is declared by both " + foreignPlace(it->second[0]) + " and " +
             foreignPlace(it->second[1]));
  if (it != lib_.foreign.end()) return;
  for (const auto& [q, w] : f.externs)
    if (q == qname) return;
  // The builtin library's top-level classes, when that library is not in
  // reach (its classes are dependencies' classes otherwise).
  if (t.pkg.empty() && !lib_.seesBuiltinLibrary() && isBuiltinClassName(t.name)) return;
  fail(at.file, at.line,
       "unknown type " + t.text() +
           ": no class of this library or of a library under `depends` has that name (a class of "
           "another library is declared with `extern pkg.Name;`)");
}

void Analysis::resolveName(TypeRef& t, const DeclFile& f, const Where& at) {
  // Parameters are resolved ahead of the early return, so those of an already qualified type or of
  // a kind that is not Named are handled too.
  for (TypeRef& p : t.params) resolve(p, f, at);
  if (t.kind != TypeRef::Named || !t.pkg.empty()) return;
  // An import of a.b.Foo gives Foo the package a.b and ends the search before any whole-package
  // import is looked at. An import such as a.b.* ends in a star, so it matches no class name here.
  for (const auto& [imp, w] : f.imports) {
    size_t dot = imp.rfind('.');
    if (dot != std::string::npos && imp.substr(dot + 1) == t.name) {
      t.pkg = imp.substr(0, dot);
      return;
    }
  }
  // A dependency's class of a package the file imports whole. Two of them,
  // or one and a class of this library, leave the name ambiguous: taking
  // either would type the member by a class its author may not have meant.
  std::string depPkg;
  auto ambiguous = [&](const std::string& a, const std::string& b) {
    auto q = [&](const std::string& pkg) { return pkg.empty() ? t.name : pkg + "." + t.name; };
    fail(at.file, at.line,
         "type " + t.name + " is ambiguous (" + q(a) + " or " + q(b) + "); qualify it with its package");
  };
  for (const auto& [imp, w] : f.imports) {
    // The size test leaves out a bare .* that has no package in front of it.
    if (imp.size() <= 2 || !imp.ends_with(".*")) continue;
    std::string pkg = imp.substr(0, imp.size() - 2);
    // Importing the same package twice is no ambiguity, hence the comparison with the package
    // already found.
    if (!lib_.foreign.count(pkg + "." + t.name) || pkg == depPkg) continue;
    if (!depPkg.empty()) ambiguous(depPkg, pkg);
    depPkg = pkg;
  }
  auto it = byName_.find(t.name);
  // No definition here has the name, so the dependency's package is taken. It may be empty, which
  // means the public package; resolve() then checks that such a class exists.
  if (it == byName_.end()) {
    t.pkg = depPkg;
    return;
  }
  // Several packages of this library declare the name, so a whole import has to choose. With Foo
  // in both a and b, a file that imports a.* gets a.Foo, and a file that imports neither package
  // is refused.
  if (it->second.size() > 1) {
    for (const auto& [imp, w] : f.imports) {
      if (imp.size() > 2 && imp.ends_with(".*")) {
        std::string pkg = imp.substr(0, imp.size() - 2);
        for (Definition* d : it->second)
          if (d->pkg == pkg) {
            if (!depPkg.empty() && depPkg != pkg) ambiguous(pkg, depPkg);
            t.pkg = pkg;
            return;
          }
      }
    }
    fail(at.file, at.line, "type " + t.name + " is ambiguous; qualify it with its package");
  }
  // A name that only one package of this library declares needs no import. It is refused only if a
  // whole import also offers a dependency's class from a different package.
  if (!depPkg.empty() && depPkg != it->second[0]->pkg) ambiguous(it->second[0]->pkg, depPkg);
  t.pkg = it->second[0]->pkg;
}

// Visits the type references of each definition: bases, interfaces, members, parameters, returns,
// activation variables, closures and steps. Later steps compare and look up types by their
// package, so a new place that holds a type has to be added here.
void Analysis::resolveTypes() {
  for (DeclFile& f : lib_.files) {
    for (Definition& d : f.defs) {
      if (d.base) resolve(*d.base, f, d.at);
      for (TypeRef& i : d.interfaces) resolve(i, f, d.at);
      auto fix = [&](Member& m) {
        resolve(m.type, f, m.at);
        for (Param& p : m.sig.params) resolve(p.type, f, p.at);
        resolve(m.sig.ret, f, m.at);
        for (Body::Var& v : m.body.activation) resolve(v.type, f, v.at);
        for (Closure& c : m.body.closures) {
          for (Param& p : c.sig.params) resolve(p.type, f, p.at);
          resolve(c.sig.ret, f, c.at);
        }
        for (Step& s : m.steps) {
          for (Param& p : s.fn.sig.params) resolve(p.type, f, p.at);
          resolve(s.fn.sig.ret, f, s.at);
        }
      };
      for (Member& m : d.members) fix(m);
      // A package function or variable keeps its declaration in self and not among the members.
      if (!d.isClassLike()) fix(d.self);
    }
  }
}

void Analysis::numberClasses() {
  std::vector<Definition*> all;
  for (DeclFile& f : lib_.files)
    for (Definition& d : f.defs)
      if (d.isClassLike()) all.push_back(&d);
  const Definition* numbered = nullptr;
  const Definition* unnumbered = nullptr;
  // The condition picks which of the two pointers is assigned. Afterwards each holds the last
  // class of its sort, or null, and both being set means the library mixes the two styles.
  for (Definition* d : all) (d->directive("class") ? numbered : unnumbered) = d;
  if (numbered && unnumbered) {
    fail(unnumbered->at.file, unnumbered->at.line,
         "class " + unnumbered->qname() + " has no @class(N), but " + numbered->qname() +
             " has one: in a library that numbers its classes, every class carries a number");
  }
  const Manifest& m = lib_.manifest;
  if (m.classCount) {
    // A declared count stands for numbers a declaration fixes (the API
    // library's): it needs numbered classes, and at least as many numbers
    // as there are classes.
    constexpr uint32_t kMaxClassCount = 1u << 16;
    if (*m.classCount > kMaxClassCount)
      fail(m.classCountAt.file, m.classCountAt.line,
           "class count " + std::to_string(*m.classCount) + " is past the limit of " +
               std::to_string(kMaxClassCount));
    if (unnumbered)
      fail(unnumbered->at.file, unnumbered->at.line,
           "class " + unnumbered->qname() +
               " has no @class(N), but the manifest declares a class count: every class carries a number");
    if (all.size() > *m.classCount)
      fail(m.classCountAt.file, m.classCountAt.line,
           "class count " + std::to_string(*m.classCount) + " is smaller than the " +
               std::to_string(all.size()) + " classes declared");
  }
  // A declared count alone is enough to come here: with no classes at all, the table is filled
  // with placeholders only.
  if (numbered || m.classCount) {
    size_t count = m.classCount ? *m.classCount : all.size();
    lib_.classes.assign(count, nullptr);
    for (Definition* d : all) {
      const Directive* c = d->directive("class");
      // At most nine digits keep the value within an unsigned 32-bit number, so the conversion
      // below cannot overflow.
      if (c->args.size() != 1 || c->args[0].find_first_not_of("0123456789") != std::string::npos ||
          c->args[0].size() > 9)
        fail(c->at.file, c->at.line, "@class takes one class number");
      size_t n = std::stoul(c->args[0]);
      // Without a declared count the limit is the number of classes. Distinct numbers below it
      // must then fill the table without a gap: of three classes numbered 0, 1 and 3, the last is
      // refused because 3 is not below 3.
      if (n >= count)
        fail(c->at.file, c->at.line,
             "class number " + c->args[0] + " is outside 0-" + std::to_string(count - 1) +
                 (m.classCount ? ", the declared class count" : ": class numbers run from 0 without gaps"));
      if (lib_.classes[n])
        fail(c->at.file, c->at.line,
             "class number " + c->args[0] + " is already " + lib_.classes[n]->qname());
      lib_.classes[n] = d;
      d->classNumber = int(n);
    }
    // Every number left over gets its placeholder.
    lib_.placeholders.reserve(count - all.size());
    // With a count of 5 and classes 0, 1 and 3, numbers 2 and 4 get placeholders. The table stores
    // their addresses, so the exact reserve above must stay: growth during the loop would move the
    // ones already made.
    for (size_t n = 0; n < count; ++n) {
      if (lib_.classes[n]) continue;
      Definition& p = lib_.placeholders.emplace_back();
      p.name = "placeholder$" + std::to_string(n);
      p.attrs.access = "private";
      p.attrs.isFinal = true;
      p.at = m.classCountAt;
      p.placeholder = true;
      p.classNumber = int(n);
      lib_.classes[n] = &p;
    }
  } else {
    // Without declared numbers the order is that of the files in the manifest, then the position
    // in the file. Moving a class therefore changes its number and those of the classes it passes.
    for (Definition* d : all) {
      d->classNumber = int(lib_.classes.size());
      lib_.classes.push_back(d);
    }
  }
  // The reader resolves bases and interfaces as it goes.
  for (Definition* d : lib_.classes) {
    if (d->placeholder) continue;
    std::vector<const TypeRef*> refs;
    if (d->base) refs.push_back(&*d->base);
    for (const TypeRef& i : d->interfaces) refs.push_back(&i);
    // Whether a reference is the base is told by its address and not its text, since the list can
    // hold the same type as a base and as an interface.
    for (const TypeRef* r : refs) {
      const Definition* b = definitionOf(*r);
      if (!b) {
        // Another library's class or interface: only its kind and finality
        // can be wrong here.
        const ForeignClass* c =
            r->kind == TypeRef::Named ? lib_.findForeign(r->pkg.empty() ? r->name : r->pkg + "." + r->name)
                                      : nullptr;
        // A class known only from an extern line or from the builtin names has no declaration to
        // look at, so neither its kind nor its finality is checked.
        if (!c) continue;
        bool isBase = r == (d->base ? &*d->base : nullptr);
        bool isInterface = c->def->kind == Definition::Interface;
        // One comparison catches both mistakes. A base that is an interface makes both sides true,
        // and an implemented type that is a class makes both false.
        if (isBase == isInterface)
          fail(d->at.file, d->at.line,
               d->qname() + (isBase ? " extends the interface " : " implements the class ") +
                   c->def->qname() + " of " + c->library);
        if (isBase && c->def->attrs.isFinal)
          fail(d->at.file, d->at.line,
               d->qname() + " extends the final class " + c->def->qname() + " of " + c->library,
               kFinalBase);
        continue;
      }
      if (!b->isClassLike())
        fail(d->at.file, d->at.line, r->text() + " is not a class or interface");
      bool isBase = r == (d->base ? &*d->base : nullptr);
      if (isBase && b->kind == Definition::Interface)
        fail(d->at.file, d->at.line, d->qname() + " extends the interface " + b->qname());
      if (!isBase && b->kind != Definition::Interface)
        fail(d->at.file, d->at.line, d->qname() + " implements the class " + b->qname());
      if (isBase && b->attrs.isFinal)
        fail(d->at.file, d->at.line, d->qname() + " extends the final class " + b->qname(),
             kFinalBase);
      // Equal numbers mean a class that names itself. Since each step up must lower the number,
      // this also refuses any cycle of bases or interfaces within the library, and later walks up
      // the chain rely on that.
      if (b->classNumber >= d->classNumber)
        fail(d->at.file, d->at.line,
             d->qname() + " (class " + std::to_string(d->classNumber) + ") needs " + b->qname() +
                 " (class " + std::to_string(b->classNumber) +
                 ") first: number it lower or move it to an earlier file or position",
             kCorrupt);
    }
  }
}

// Completes the list of scripts and checks it: the entry script is last, names are unique, and
// each definition belongs to exactly one script. It also gives each script the file that method
// numbering and the pinned checks group it by.
void Analysis::buildScripts() {
  Manifest& m = lib_.manifest;
  if (m.perFile) {
    if (!m.scripts.empty())
      fail(m.scripts[0].at.file, m.scripts[0].at.line,
           "a manifest with 'scripts per-file' declares no scripts of its own");
    bool found = false;
    for (const auto& [path, w] : m.files) found |= path == m.perFileEntry;
    if (!found) fail(m.at.file, m.at.line, "entry file " + m.perFileEntry + " is not in files");
    // The first pass takes all files but the entry file, and the second takes that one. Files a, b
    // and c with entry b give scripts a, c, b, which meets the rule below that the entry script is
    // last.
    for (int pass = 0; pass < 2; ++pass) {
      for (const DeclFile& f : lib_.files) {
        bool entry = f.path == m.perFileEntry;
        if (entry != (pass == 1)) continue;
        ScriptDecl s;
        // The name is the path without its extension, made fit for C++: pkg/Main.decl becomes
        // pkg_Main.
        s.name = cppId(f.path.substr(0, f.path.rfind('.')));
        s.entry = entry;
        s.file = f.path;
        s.at = {f.path, 1};
        for (const Definition& d : f.defs)
          s.items.push_back({d.isClassLike() ? ScriptDecl::Item::Class : ScriptDecl::Item::Def,
                             d.qname(), d.at});
        m.scripts.push_back(std::move(s));
      }
    }
  }
  if (m.scripts.empty()) fail(m.at.file, m.at.line, "the library declares no script");
  // Which script holds each definition. It finds a definition listed twice, and at the end those
  // listed nowhere.
  std::map<const Definition*, const ScriptDecl*> owner;
  std::set<std::string> names;
  // Nothing is added to m.scripts from here on, because lib_.scripts keeps the addresses of its
  // elements.
  for (size_t i = 0; i < m.scripts.size(); ++i) {
    ScriptDecl& s = m.scripts[i];
    if (!names.insert(s.name).second)
      fail(s.at.file, s.at.line, "duplicate script " + s.name, kCorrupt);
    // The flag and the position must agree. This refuses an entry script placed early, a last
    // script that is not the entry, and a second entry script.
    if (s.entry != (i + 1 == m.scripts.size()))
      fail(s.at.file, s.at.line,
           s.entry ? "the entry script must be listed last: the loader runs the last script"
                   : "the last script must be the entry script");
    for (const ScriptDecl::Item& it : s.items) {
      // A call item names no definition, so it has nothing to look up and gives the script no
      // file.
      if (it.kind == ScriptDecl::Item::Call) continue;
      auto d = byQname_.find(it.qname);
      if (d == byQname_.end())
        fail(it.at.file, it.at.line, "script " + s.name + " names " + it.qname +
                                         ", which no file defines");
      bool isClass = d->second->isClassLike();
      if (isClass != (it.kind == ScriptDecl::Item::Class))
        fail(it.at.file, it.at.line,
             it.qname + (isClass ? " is a class: list it with 'class'"
                                 : " is not a class: list it with 'def'"));
      auto [o, fresh] = owner.emplace(d->second, &s);
      if (!fresh)
        fail(it.at.file, it.at.line, it.qname + " is already in script " + o->second->name,
             kCorrupt);
      // The first listed definition decides the script's file, even when later items come from
      // other files.
      if (s.file.empty()) s.file = fileOf_[d->second]->path;
    }
    // A script that defines nothing (its initializer does nothing) is
    // numbered with the file of the script declared before it.
    if (s.file.empty() && s.items.empty() && !lib_.scripts.empty()) s.file = lib_.scripts.back()->file;
    // Reached by a script that has only call items, and by an empty script with none before it to
    // take a file from.
    if (s.file.empty())
      fail(s.at.file, s.at.line, "script " + s.name + " holds no definition");
    lib_.scripts.push_back(&s);
  }
  for (const DeclFile& f : lib_.files)
    for (const Definition& d : f.defs)
      if (!owner.count(&d))
        fail(d.at.file, d.at.line, d.qname() + " belongs to no script of the manifest");
}

// A method's number is its index in this table, so the order of the calls is the numbering.
// Inserting a call anywhere shifts the numbers of all methods added after it.
uint32_t Analysis::addMethod(MethodRec r) {
  lib_.methods.push_back(std::move(r));
  return uint32_t(lib_.methods.size() - 1);
}

void Analysis::addClosures(Definition* owner, std::vector<Closure>& cs, const std::string& prefix,
                           const std::string& cppPrefix) {
  // Closures are numbered in the order listed. addFunction calls this right after adding the
  // function itself, so a function's closures follow it directly.
  for (Closure& c : cs) {
    MethodRec r;
    r.name = prefix + "/" + c.name;
    r.sig = &c.sig;
    r.owner = nullptr;  // closures run with any receiver
    r.role = MethodRec::ClosureFn;
    r.at = c.at;
    r.pattern = c.pattern.kind == Pattern::None ? nullptr : &c.pattern;
    r.generated = r.pattern != nullptr;
    // The C++ name uses only the part of the closure's name before the first comma; without a
    // comma it uses the whole name.
    r.cppName = cppPrefix + "_" + cppId(c.name.substr(0, c.name.find(',')));
    c.method = addMethod(std::move(r));
  }
}

// Builds the method record of one member or package function: its script name, its C++ name, how
// it is bound, and for a native the handler. A null owner marks a package function.
void Analysis::addFunction(Definition* owner, Member& m, const std::string& prefix) {
  bool iface = owner && owner->kind == Definition::Interface;
  MethodRec r;
  std::string cls = owner ? cppPrefix(*owner) : "";
  // For a class Foo of package a.b, a getter x has the name a.b::Foo/get x and the C++ name
  // Foo_get_x, or Foo_static_get_x when static. The static part keeps the two apart when a class
  // has both.
  switch (m.kind) {
    case Member::Constructor:
      r.name = prefix;
      r.role = MethodRec::InstanceInit;
      r.cppName = cls + "_ctor";
      break;
    case Member::Getter:
      r.name = prefix + "/get " + m.name;
      r.cppName = cls + (m.attrs.isStatic ? "_static" : "") + "_get_" + m.name;
      break;
    case Member::Setter:
      r.name = prefix + "/set " + m.name;
      r.cppName = cls + (m.attrs.isStatic ? "_static" : "") + "_set_" + m.name;
      break;
    // Methods give Foo_run or Foo_static_run. A package function run is fn_run, unless several
    // definitions of the library carry that name; then the package goes in between.
    default:
      r.name = prefix.empty() ? m.name : prefix + "/" + m.name;
      r.cppName = owner ? cls + (m.attrs.isStatic ? "_static_" : "_") + m.name
                        : "fn_" + (byName_.count(m.name) && byName_.at(m.name).size() > 1
                                       ? cppId(prefix) + "_" + m.name
                                       : m.name);
  }
  r.sig = &m.sig;
  r.owner = owner;
  r.member = &m;
  r.isStatic = m.attrs.isStatic;
  r.at = m.at;
  r.body = &m.body;
  r.usesArguments = m.body.usesArguments;
  r.dxns = m.body.dxns;
  r.hasActivation = m.body.hasActivation;
  // Every native member of a pending native class is a stub: the class's
  // C++ side does not exist yet.
  if (owner && m.attrs.isNative && owner->directive("pending")) m.pending = true;
  // Functions take only these two directives. Any other is an error rather than ignored, so a
  // misspelled one does not go unnoticed.
  for (const Directive& d : m.directives) {
    if (d.name == "pending") m.pending = true;
    else if (d.name == "noreturn") m.noreturn = true;
    else fail(d.at.file, d.at.line, "@" + d.name + " does not apply to a member");
  }
  // An interface member has no code and no binding. Handwritten is also the body kind of a member
  // declared without a pattern, which is why it passes here and in the native case below.
  if (iface) {
    m.binding = Binding::None;
    if (m.body.kind != Body::Handwritten || m.attrs.isNative || m.pending)
      fail(m.at.file, m.at.line, "interface member " + r.name + " has a body", kInterfaceBody);
  } else if (m.attrs.isNative) {
    m.binding = Binding::Native;
    if (m.body.kind != Body::Handwritten)
      fail(m.at.file, m.at.line, "native " + r.name + " has a body", kNativeMismatch);
    if (m.pending && opts_.noPending)
      fail(m.at.file, m.at.line, r.name + " is @pending, and stubs are not allowed here");
    // A member's own [native("ns::fn")] names a free handler that takes the
    // receiver (the class object for a static) as a ScriptObject*: natives
    // of classes whose objects the VM makes itself (Object, Class, Function).
    const Meta* own = nullptr;
    // If a member carries several native entries, the last one counts.
    for (const Meta& x : m.metas)
      if (x.name == "native") own = &x;
    if (m.pending) {
      // A pending native keeps its NATIVE binding; its thunk is generated
      // (it raises 1001), so no handler is named or looked for.
    } else if (owner && own && own->value("")) {
      r.nativeHandler = *own->value("");
      r.nativeFree = true;
    } else if (owner) {
      // A class names one C++ side for its static members and another for its instances. With
      // cls="A" and instance="B", a static method run is handled by A::run and an instance getter
      // x by B::get_x.
      const Meta* nm = owner->meta("native");
      const std::string* side = nm ? nm->value(m.attrs.isStatic ? "cls" : "instance") : nullptr;
      if (!side)
        fail(m.at.file, m.at.line,
             "native " + r.name + " needs [native(" + (m.attrs.isStatic ? "cls" : "instance") +
                 "=...)] on " + owner->qname() + ": the loader finds no native record",
             kNativeMismatch);
      // Accessors get a prefix because a getter and a setter share one script name and need two
      // handlers. A constructor has the handler name construct.
      std::string fn = m.kind == Member::Getter   ? "get_" + m.name
                       : m.kind == Member::Setter ? "set_" + m.name
                       : m.kind == Member::Constructor ? "construct"
                                                       : m.name;
      r.nativeHandler = *side + "::" + fn;
    } else {
      const Meta* nm = nullptr;
      for (const Meta& x : m.metas)
        if (x.name == "native") nm = &x;
      const std::string* h = nm ? nm->value("") : nullptr;
      if (!h)
        fail(m.at.file, m.at.line,
             "native function " + m.name + " needs [native(\"Class::handler\")]", kNativeMismatch);
      // The test below wants the last :: at position 2. So tq::fn is free, while in tq::K::fn the
      // last one is at position 5, and the handler belongs to K.
      r.nativeHandler = *h;
      // A handler qualified by the VM's namespace alone (`tq::fn`) is a free
      // function of the global object and the declared parameters.
      r.nativeFree = h->rfind("::") == 2 && h->starts_with("tq::");
    }
  } else {
    // A member that is neither native nor part of an interface is precompiled. A body pattern
    // means its code is generated from the declaration, so a stub for the same member would
    // contradict it.
    m.binding = Binding::Precompiled;
    if (m.body.kind == Body::Pattern) {
      if (m.pending) fail(m.at.file, m.at.line, r.name + " has a body pattern and @pending");
      r.pattern = &m.body.pattern;
      r.generated = true;
    }
    if (m.pending && opts_.noPending)
      fail(m.at.file, m.at.line, r.name + " is @pending, and stubs are not allowed here");
  }
  r.binding = m.binding;
  r.pending = m.pending;
  m.method = addMethod(std::move(r));
  addClosures(owner, m.body.closures, lib_.methods[m.method].name,
              lib_.methods[m.method].cppName);
}

// Two orders are possible, by script or by file, and within a class the order is the same in both.
// A class with one proto step, a constructor and one method, starting at n, gets n for the class
// initializer, n+1 for the step's function, n+2 for the constructor and n+3 for the method.
void Analysis::numberMethods() {
  // Every definition's members and initializers: growing the table as it
  // fills would move every record made so far, again and again.
  size_t estimate = lib_.scripts.size();
  for (const DeclFile& f : lib_.files)
    for (const Definition& d : f.defs) estimate += d.members.size() + 3;
  lib_.methods.reserve(estimate);
  auto numberClass = [&](Definition& d) {
    std::string prefix = d.pkg.empty() ? d.name : d.pkg + "::" + d.name;
    for (const Directive& x : d.directives)
      if (x.name == "pending" && !d.meta("native"))
        fail(x.at.file, x.at.line, "@pending applies to a native class (its members may be @pending)");
      else if (x.name == "pending" && opts_.noPending)
        fail(x.at.file, x.at.line, d.qname() + " is @pending, and stubs are not allowed here");
      else if (x.name != "class" && x.name != "flags" && x.name != "layout" && x.name != "pending")
        fail(x.at.file, x.at.line, "@" + x.name + " does not apply to a class");
    // Class initializer, then the functions its proto steps create.
    Member* sinit = nullptr;
    for (Member& m : d.members)
      if (m.kind == Member::StaticInit) {
        if (sinit) fail(m.at.file, m.at.line, "a second static init in " + d.qname(), kCorrupt);
        sinit = &m;
      }
    // The record is made even if the class declares no static init, so cinit is set for each
    // class. In that case the member stays null and the position is that of the class.
    MethodRec ci;
    ci.name = prefix + "$cinit";
    ci.role = MethodRec::ClassInit;
    ci.owner = &d;
    ci.isStatic = true;
    ci.at = sinit ? sinit->at : d.at;
    ci.cppName = cppPrefix(d) + "_cinit";
    ci.member = sinit;
    ci.generated = true;  // the steps are data; a `call` step is a hand-written tail
    d.cinit = addMethod(std::move(ci));
    if (sinit) {
      if (d.kind == Definition::Interface && !sinit->steps.empty())
        fail(sinit->at.file, sinit->at.line, "interface " + d.qname() + " has class steps",
             kInterfaceBody);
      // Only proto steps create a function. It is named after the step's first name, as in
      // Foo_proto_bar, or Foo_class_bar when the step applies to the class object.
      for (Step& s : sinit->steps)
        if (s.kind == Step::Proto) {
          MethodRec r;
          r.name = prefix + "/" + s.fn.name;
          r.sig = &s.fn.sig;
          r.role = MethodRec::ClosureFn;
          r.at = s.at;
          r.cppName = cppPrefix(d) + (s.onClass ? "_class_" : "_proto_") + s.names[0];
          r.usesArguments = s.fn.usesArguments;
          r.restSpan = s.fn.restSpan;
          s.fn.method = addMethod(std::move(r));
        }
    }
    // Constructor: declared, or the implicit one that calls the base.
    Member* ctor = nullptr;
    for (Member& m : d.members)
      if (m.kind == Member::Constructor) {
        if (ctor) fail(m.at.file, m.at.line, "a second constructor in " + d.qname(), kCorrupt);
        ctor = &m;
      }
    if (ctor) {
      if (d.kind == Definition::Interface)
        fail(ctor->at.file, ctor->at.line, "interface " + d.qname() + " has a constructor",
             kInterfaceBody);
      addFunction(&d, *ctor, prefix);
      d.iinit = ctor->method;
    } else {
      // Each class and interface has an instance initializer, declared or not. For an interface it
      // has neither a binding nor a body.
      MethodRec r;
      r.name = prefix;
      r.role = MethodRec::InstanceInit;
      r.owner = &d;
      r.at = d.at;
      r.cppName = cppPrefix(d) + "_ctor";
      if (d.kind == Definition::Interface) {
        r.binding = Binding::None;
      } else {
        // Static, because the record keeps a pointer to the pattern and outlives this call. All
        // implicit constructors share this one.
        static const Pattern kSuper{Pattern::Super, {}, {}, {}};
        r.pattern = &kSuper;
        r.generated = true;
      }
      d.iinit = addMethod(std::move(r));
    }
    // Members in declaration order, a getter ahead of its setter.
    std::set<const Member*> done;
    // For members set x, get x, f the setter looks ahead, finds its getter and numbers that first,
    // giving get x, set x, f. The set of done members keeps the getter from being numbered again
    // at its own place.
    for (size_t i = 0; i < d.members.size(); ++i) {
      Member& m = d.members[i];
      if (!m.isFunction() || m.kind == Member::Constructor || done.count(&m)) continue;
      if (m.kind == Member::Setter) {
        for (size_t j = i + 1; j < d.members.size(); ++j) {
          Member& g = d.members[j];
          // Only a getter of the same staticness and access forms a pair with the setter.
          if (g.kind == Member::Getter && g.name == m.name &&
              g.attrs.isStatic == m.attrs.isStatic && g.attrs.access == m.attrs.access) {
            addFunction(&d, g, prefix);
            done.insert(&g);
            break;
          }
        }
      }
      addFunction(&d, m, prefix);
    }
    // Slots have no method number. They are visited only for their directives, and in order,
    // because slotCppName compares each name with those already accepted.
    for (Member& m : d.members)
      if (m.isSlot())
        for (const Directive& x : m.directives) {
          if (x.name != "cpp") fail(x.at.file, x.at.line, "@" + x.name + " does not apply to a slot");
          m.declaredCppName = slotCppName(d, m, x);
        }
  };
  auto numberFunction = [&](Definition& d) {
    addFunction(nullptr, d.self, d.pkg.empty() ? "" : d.pkg + "::");
    // addFunction joins prefix and name with a slash, as for a member. A package function's name
    // is a.b::run, so it is set again here.
    if (!d.pkg.empty()) lib_.methods[d.self.method].name = d.pkg + "::" + d.name;
  };
  auto numberScript = [&](ScriptDecl& s) {
    MethodRec r;
    r.name = "script " + s.name;
    r.role = MethodRec::ScriptInit;
    r.at = s.at;
    r.cppName = "script_" + cppId(s.name) + "_init";
    r.generated = true;  // its items are data; a `call` item is a hand-written tail
    // checkPinnedAndCounts later compares this number with the pinned one, if the script has one.
    s.init = addMethod(std::move(r));
  };
  if (lib_.manifest.numberByScript) {
    // The entry script first, then the others in manifest order; each
    // script's definitions in the order it lists them, then its initializer.
    std::vector<ScriptDecl*> order;
    for (ScriptDecl& s : lib_.manifest.scripts)
      if (s.entry) order.push_back(&s);
    for (ScriptDecl& s : lib_.manifest.scripts)
      if (!s.entry) order.push_back(&s);
    for (ScriptDecl* s : order) {
      for (const ScriptDecl::Item& it : s->items) {
        if (it.kind == ScriptDecl::Item::Call) continue;
        // The lookup cannot fail, since buildScripts has already refused items that no file
        // defines.
        Definition& d = *byQname_.at(it.qname);
        // A package variable falls through both cases and gets no method.
        if (d.isClassLike()) numberClass(d);
        else if (d.kind == Definition::Function) numberFunction(d);
      }
      numberScript(*s);
    }
  } else {
    // In each file the classes come first, then the package functions, then the initializers of
    // the scripts that belong to the file, even where the source mixes them. A change in one file
    // therefore moves only numbers in that file and later ones.
    for (DeclFile& f : lib_.files) {
      for (Definition& d : f.defs)
        if (d.isClassLike()) numberClass(d);
      for (Definition& d : f.defs)
        if (d.kind == Definition::Function) numberFunction(d);
      for (ScriptDecl& s : lib_.manifest.scripts)
        if (s.file == f.path) numberScript(s);
    }
  }
  // Placeholders last, so declaring one of their numbers later moves no
  // method of the declared classes. Each class binds two initializers of
  // its own; they share one support function and no code is generated.
  lib_.methods.reserve(lib_.methods.size() + 2 * lib_.placeholders.size());
  for (Definition& d : lib_.placeholders) {
    for (MethodRec::Role role : {MethodRec::ClassInit, MethodRec::InstanceInit}) {
      MethodRec r;
      r.name = d.name + (role == MethodRec::ClassInit ? "$cinit" : "");
      r.role = role;
      r.owner = &d;
      r.isStatic = role == MethodRec::ClassInit;
      r.at = d.at;
      r.generated = true;
      r.placeholder = true;
      (role == MethodRec::ClassInit ? d.cinit : d.iinit) = addMethod(std::move(r));
    }
  }
}

// Refuses a default value that does not fit its declared type. It serves slots, package variables
// and parameters.
void Analysis::checkDefault(const TypeRef& type, const Literal& v, const Where& at,
                            const std::string& what) {
  // Only a type of the public package is reduced to its bare name. A class called int in some
  // package keeps its package in the text and is not taken for the number type.
  std::string t = type.kind == TypeRef::Named && type.pkg.empty() ? type.name : type.text();
  auto bad = [&](const std::string& why) {
    fail(at.file, at.line,
         "default " + v.display() + " of " + what + " does not fit its type " + t +
             (why.empty() ? "" : ": " + why),
         kBadDefault);
  };
  bool numeric = t == "int" || t == "uint" || t == "Number" || t == "float";
  switch (v.kind) {
    case Literal::Undefined:
      return;
    // Null fits any type but the numbers and Boolean.
    case Literal::Null:
      if (numeric || t == "Boolean") bad("");
      return;
    case Literal::True:
    case Literal::False:
      if (t != "Boolean" && t != "*" && t != "Object") bad("");
      return;
    case Literal::String:
      // A Namespace constant's text is its URI.
      if (t != "String" && t != "Namespace" && t != "*" && t != "Object") bad("");
      return;
    case Literal::NaN:
    // These two are no whole numbers, so int and uint refuse them while the other numeric types
    // take them.
    case Literal::Infinity:
      if (t != "Number" && t != "float" && t != "*" && t != "Object") bad("");
      return;
    case Literal::Number:
      break;
  }
  if (!numeric && t != "*" && t != "Object") bad("");
  // Only the two integer types have a range to check; for the others any number literal is
  // accepted.
  if (t != "int" && t != "uint") return;
  double d = literalNumber(v);
  if (d != std::trunc(d) || std::isnan(d)) bad("not a whole number");
  // The bounds are inclusive. 2147483648 is refused for int but fits uint, and -1 is refused for
  // uint.
  if (t == "int" && (d < -2147483648.0 || d > 2147483647.0)) bad("outside the int range");
  if (t == "uint" && (d < 0 || d > 4294967295.0)) bad("outside the uint range");
}

void Analysis::checkMetadata(const std::vector<Meta>& metas) {
  for (const Meta& m : metas) {
    if (m.name == "API") {
      const std::string* v = m.value("");
      if (!v) fail(m.at.file, m.at.line, "[API] takes a version number");
      // Called only for its range check; the index it returns is not needed here.
      apiMarkerIndex(*v, m.at);
    }
    if (m.name == "ExecPolicy") {
      for (const auto& [k, v] : m.items) {
        if (k != "OSR") continue;
        // The order of the tests matters: stoull throws on text without digits, and ten digits at
        // most keep it from overflowing. 4294967295 passes and 4294967296 does not.
        bool ok = !v.empty() && v.size() <= 10 && v.find_first_not_of("0123456789") == std::string::npos &&
                  std::stoull(v) <= 0xFFFFFFFFull;
        if (!ok)
          fail(m.at.file, m.at.line, "ExecPolicy OSR=\"" + v + "\" is not a decimal count",
               kCorrupt);
      }
    }
  }
}

// Checks one class in two passes over its members. The first finds clashing names and bad slot
// values, the second looks at signatures and body patterns, which may refer to members declared
// further down.
void Analysis::checkClass(const Definition& d) {
  checkMetadata(d.metas);
  // Names are unique per traits: one for the instance, one for the class.
  std::map<std::string, const Member*> seen[2];
  for (const Member& m : d.members) {
    checkMetadata(m.metas);
    if (m.kind == Member::Constructor || m.kind == Member::StaticInit) continue;
    if (d.kind == Definition::Interface && (m.isSlot() || m.attrs.isStatic))
      fail(m.at.file, m.at.line, "interface " + d.qname() + " may declare only instance functions",
           kCorrupt);
    // The access or namespace is part of the key, so a public x and a private x do not clash.
    std::string ns = m.attrs.access == "ns" ? m.attrs.nsKind + " " + m.attrs.nsUri : m.attrs.access;
    std::string key = ns + "::" + m.name;
    // Accessors get their own suffix, which lets public::x#get and public::x#set stand side by
    // side while a second getter is refused.
    std::string kindKey = key + (m.kind == Member::Getter   ? "#get"
                                 : m.kind == Member::Setter ? "#set"
                                                            : "");
    auto& table = seen[m.attrs.isStatic ? 1 : 0];
    const Member* clash = nullptr;
    if (table.count(kindKey)) clash = table[kindKey];
    bool accessor = m.kind == Member::Getter || m.kind == Member::Setter;
    // The plain key finds a slot or method declared before an accessor of its name. The next test
    // covers the reverse order, a slot or method that follows an accessor.
    if (!clash && table.count(key)) clash = table[key];
    if (!clash && !accessor && (table.count(key + "#get") || table.count(key + "#set")))
      clash = table.count(key + "#get") ? table[key + "#get"] : table[key + "#set"];
    if (clash)
      fail(m.at.file, m.at.line,
           "duplicate name " + m.name + " in " + d.qname() + " (first at line " +
               std::to_string(clash->at.line) + ")",
           kCorrupt);
    table[kindKey] = &m;
    if (m.isSlot() && m.value) checkDefault(m.type, *m.value, m.at, m.name);
    if (m.attrs.isOverride && m.attrs.isStatic)
      fail(m.at.file, m.at.line, "static " + m.name + " cannot override", kIllegalOverride);
  }
  for (const Member& m : d.members) {
    auto sigCheck = [&](const Signature& s, const std::string& what) {
      // Once one parameter has a default, those after it need one too. In (a, b = 1, c) the error
      // is raised at c.
      bool optional = false;
      for (const Param& p : s.params) {
        if (p.def) {
          checkDefault(p.type, *p.def, p.at, "parameter " + p.name + " of " + what);
          optional = true;
        } else if (optional) {
          fail(p.at.file, p.at.line,
               "parameter " + p.name + " of " + what + " has no default but follows one that has",
               kCorrupt);
        }
      }
    };
    if (m.isFunction()) sigCheck(m.sig, m.name);
    for (const Closure& c : m.body.closures) sigCheck(c.sig, c.name);
    for (const Step& s : m.steps)
      if (s.kind == Step::Proto) sigCheck(s.fn.sig, s.fn.name);
    if (m.body.kind == Body::Pattern && m.body.pattern.kind == Pattern::Slot) {
      if (m.kind != Member::Getter)
        fail(m.at.file, m.at.line, "'= slot' is a getter's body pattern");
      bool found = false;
      // The slot must match the getter's staticness: a static getter cannot return an instance
      // slot.
      for (const Member& s : d.members)
        found |= s.isSlot() && s.name == m.body.pattern.slot && s.attrs.isStatic == m.attrs.isStatic;
      if (!found)
        fail(m.at.file, m.at.line, "no slot " + m.body.pattern.slot + " in " + d.qname());
    }
    if (m.body.kind == Body::Pattern && m.body.pattern.kind == Pattern::Super) {
      if (m.kind != Member::Constructor)
        fail(m.at.file, m.at.line, "'= super(...)' is a constructor's body pattern");
      auto isParam = [&](const std::string& n) {
        for (const Param& p : m.sig.params)
          if (p.name == n) return true;
        return false;
      };
      // Both lists are names of the constructor's own parameters, so a value to pass on or to
      // store must come in as an argument.
      for (const auto* list : {&m.body.pattern.args, &m.body.pattern.store})
        for (const std::string& n : *list)
          if (!isParam(n))
            fail(m.at.file, m.at.line, n + " is not a parameter of the constructor");
      // Each stored name also needs an instance variable or setter of the same name in this very
      // class; an inherited one does not count.
      for (const std::string& n : m.body.pattern.store) {
        bool found = false;
        for (const Member& x : d.members)
          found |= !x.attrs.isStatic && x.name == n && (x.kind == Member::Var || x.kind == Member::Setter);
        if (!found) fail(m.at.file, m.at.line, "store(" + n + "): " + d.qname() + " has no slot or setter " + n);
      }
    }
  }
  if (const Directive* l = d.directive("layout")) {
    if (l->args.size() != 1) fail(l->at.file, l->at.line, "@layout takes one struct name");
    if (d.meta("native"))
      fail(l->at.file, l->at.line, d.qname() + " has both [native] and @layout");
  }
  if (const Directive* fl = d.directive("flags"))
    for (const std::string& a : fl->args)
      if (a != "class" && a != "restricted" && a != "second")
        fail(fl->at.file, fl->at.line, "@flags takes class, restricted and second");
  if (d.kind == Definition::Interface && (d.meta("native") || d.directive("layout")))
    fail(d.at.file, d.at.line, "interface " + d.qname() + " has no native class record",
         kNativeMismatch);
}

// Looks for the member a non-static function overrides in the library's part
// of the base chain; `complete` says whether the chain stayed in the library.
static const Member* findInherited(const Library& lib, const Definition& d, const Member& m,
                                   bool& complete, const Definition** where) {
  // Starts at the base of d, never at d itself. The walk ends because numberClasses lets a base
  // have only a lower number.
  complete = true;
  const Definition* c = &d;
  while (c->base) {
    const TypeRef& b = *c->base;
    const Definition* next = lib.definitionOf(b);
    if (!next) {
      // The chain leaves the library here. Only when the base is the top-level Object does it
      // count as complete; behind any other class there may be members this search cannot see.
      complete = b.name == "Object" && b.pkg.empty();
      return nullptr;
    }
    c = next;
    for (const Member& x : c->members) {
      if (x.attrs.isStatic || !x.isFunction() || x.kind == Member::Constructor) continue;
      if (x.name != m.name || x.attrs.access == "private" || x.attrs.access != m.attrs.access)
        continue;
      // Returned without setting where, so the caller must test for this mismatch before it uses
      // that pointer.
      bool sameKind = (x.kind == Member::Method) == (m.kind == Member::Method);
      if (!sameKind) return &x;  // a method over an accessor: reported by the caller
      // A getter does not stop at a setter of the same name; the search goes on upwards for an
      // accessor of its own kind.
      if (m.kind == Member::Method || x.kind == m.kind) {
        *where = c;
        return &x;
      }
    }
  }
  return nullptr;
}

// Checks each instance function against the one it replaces. Both directions are errors: override
// where nothing is overridden, and a replaced member without the word.
void Analysis::checkOverrides(const Definition& d) {
  if (d.kind != Definition::Class) return;
  for (const Member& m : d.members) {
    if (!m.isFunction() || m.kind == Member::Constructor || m.attrs.isStatic) continue;
    if (m.attrs.access == "private") {
      if (m.attrs.isOverride)
        fail(m.at.file, m.at.line, "private " + m.name + " cannot override", kIllegalOverride);
      continue;
    }
    // Only a name some other class of the library declares can be
    // inherited from it: the walk up the chain is for those (and for an
    // `override`, which must find its chain's end).
    if (!m.attrs.isOverride && functionNames_[m.name] < 2) continue;
    bool complete = true;
    const Definition* where = nullptr;
    const Member* base = findInherited(lib_, d, m, complete, &where);
    std::string what = d.qname() + "/" + m.name;
    // Nothing was found. That is an error only for a member marked override whose whole chain was
    // visible; with a base in another library the question stays open.
    if (!base) {
      if (m.attrs.isOverride && complete)
        fail(m.at.file, m.at.line, what + " is marked override but overrides nothing",
             kIllegalOverride);
      continue;
    }
    // Has to be the first test on the found member, since where is still null in this case and the
    // messages below read it.
    if ((base->kind == Member::Method) != (m.kind == Member::Method))
      fail(m.at.file, m.at.line, what + " overrides an accessor with a method or the reverse",
           kIllegalOverride);
    if (!m.attrs.isOverride)
      fail(m.at.file, m.at.line,
           what + " overrides " + where->qname() + "/" + m.name + " without 'override'",
           kIllegalOverride);
    if (base->attrs.isFinal)
      fail(m.at.file, m.at.line, what + " overrides the final " + where->qname() + "/" + m.name,
           kIllegalOverride);
    // The signatures must agree exactly in parameter count, return type, rest and number of
    // required parameters. A base (a, b = 1) requires one argument, so an override (a = 0, b = 1),
    // which requires none, is refused. The default values themselves may differ.
    bool same = base->sig.params.size() == m.sig.params.size() && base->sig.ret == m.sig.ret &&
                base->sig.rest.has_value() == m.sig.rest.has_value() &&
                base->sig.required() == m.sig.required();
    // The loop runs only while same holds. Equal parameter counts are thus certain before the
    // base's list is indexed.
    for (size_t i = 0; same && i < m.sig.params.size(); ++i)
      same = base->sig.params[i].type == m.sig.params[i].type;
    if (!same)
      fail(m.at.file, m.at.line, what + " changes the signature of " + where->qname() + "/" + m.name,
           kIllegalOverride);
  }
}

void Analysis::checkInterfaces(const Definition& d) {
  // The interfaces the class itself names, with theirs. Those a base
  // reaches were checked at that base (every class of the library is), and
  // what implements them there is inherited: a chain costs no walk per class.
  if (d.kind != Definition::Class || d.interfaces.empty()) return;
  // A work list of interfaces still to check. Interfaces of other libraries give no definition
  // here and are left out.
  std::vector<const Definition*> todo;
  for (const TypeRef& i : d.interfaces)
    if (const Definition* x = definitionOf(i)) todo.push_back(x);
  std::set<const Definition*> seen;
  while (!todo.empty()) {
    const Definition* i = todo.back();
    todo.pop_back();
    // An interface reached by two paths is checked once.
    if (!seen.insert(i).second) continue;
    for (const TypeRef& s : i->interfaces)
      if (const Definition* x = definitionOf(s)) todo.push_back(x);
    for (const Member& im : i->members) {
      if (!im.isFunction()) continue;
      // The kind is part of the question, so a getter in the interface is not met by a method or a
      // public variable of that name.
      bool found = hasPublicFunction(&d, im.kind, im.name);
      if (!found)
        fail(d.at.file, d.at.line,
             d.qname() + " does not implement " + i->qname() + "/" +
                 (im.kind == Member::Getter   ? "get "
                  : im.kind == Member::Setter ? "set "
                                              : "") +
                 im.name);
    }
  }
}

// Accessors as the loader takes them: a getter without parameters, a setter
// with exactly one, and a pair of one name whose types agree.
void Analysis::checkAccessors(const Definition& d) {
  for (const Member& m : d.members) {
    if (m.kind == Member::Getter && (!m.sig.params.empty() || m.sig.rest))
      fail(m.at.file, m.at.line, "getter " + d.qname() + "/" + m.name + " takes parameters", kCorrupt);
    if (m.kind == Member::Setter && (m.sig.params.size() != 1 || m.sig.rest))
      fail(m.at.file, m.at.line,
           "setter " + d.qname() + "/" + m.name + " takes " + std::to_string(m.sig.params.size()) +
               (m.sig.rest ? " parameters and rest" : m.sig.params.size() == 1 ? " parameter" : " parameters") +
               " instead of one",
           kCorrupt);
    // Only setters are compared with their getter, so each pair is looked at once, whichever of
    // the two is declared first. The types are compared by their full text.
    if (m.kind != Member::Setter || m.sig.params.size() != 1) continue;
    for (const Member& g : d.members)
      if (g.kind == Member::Getter && g.name == m.name && g.attrs.isStatic == m.attrs.isStatic &&
          g.attrs.access == m.attrs.access && g.sig.ret.text() != m.sig.params[0].type.text())
        fail(m.at.file, m.at.line,
             "setter " + d.qname() + "/" + m.name + " takes " + m.sig.params[0].type.text() +
                 " but its getter returns " + g.sig.ret.text(),
             kIllegalOverride);
  }
}

// Runs the checks of each class, then those of package functions and variables. It needs the
// finished method table for the last test and resolved types throughout.
void Analysis::checkDefinitions() {
  bool movie = lib_.manifest.kind == "movie";
  for (DeclFile& f : lib_.files) {
    for (Definition& d : f.defs) {
      if (d.isClassLike()) {
        checkAccessors(d);
        checkClass(d);
        checkOverrides(d);
        checkInterfaces(d);
        if (d.kind == Definition::Class && d.base && !definitionOf(*d.base) &&
            d.base->kind != TypeRef::Named)
          fail(d.at.file, d.at.line, d.qname() + " extends a non-class type");
      } else {
        checkMetadata(d.metas);
        if (d.self.isSlot() && d.self.value) checkDefault(d.self.type, *d.self.value, d.at, d.name);
        if (d.kind == Definition::Function)
          for (const Param& p : d.self.sig.params)
            if (p.def) checkDefault(p.type, *p.def, p.at, "parameter " + p.name + " of " + d.name);
      }
    }
  }
  // Going over the method table covers class members and package functions in one loop. The
  // bindings it reads were set when the methods were numbered.
  if (movie) {
    for (const MethodRec& m : lib_.methods)
      if (m.binding == Binding::Native)
        fail(m.at.file, m.at.line, "a movie library cannot have native " + m.name,
             kNativeMismatch);
  }
}

void Analysis::checkPinnedAndCounts() {
  // Numbered by script: the first script whose initializer moved is named.
  if (lib_.manifest.numberByScript) {
    // The script with the lowest initializer number is wanted, since one change also shifts those
    // after it. The list is in manifest order while the entry script is numbered first, so the
    // numbers are compared and the first hit is not enough.
    const ScriptDecl* first = nullptr;
    for (const ScriptDecl* s : lib_.scripts)
      if (s->pinnedInit && *s->pinnedInit != s->init && (!first || s->init < first->init)) first = s;
    if (first)
      fail(first->at.file, first->at.line,
           "script " + first->name + " is pinned at initializer " + std::to_string(*first->pinnedInit) +
               " but is numbered " + std::to_string(first->init) +
               ": the method numbers of its definitions or an earlier script's changed");
  }
  // Pinned initializers: the first file whose numbering moved is named.
  for (const DeclFile& f : lib_.files) {
    // Files are taken in manifest order, the order of the numbering, so the first mismatch lies
    // nearest to the change. When numbering by script, a mismatch has already been reported above.
    for (const ScriptDecl* s : lib_.scripts) {
      if (s->file != f.path || !s->pinnedInit || *s->pinnedInit == s->init) continue;
      fail(s->at.file, s->at.line,
           "script " + s->name + " is pinned at initializer " + std::to_string(*s->pinnedInit) +
               " but " + f.path + " numbers it " + std::to_string(s->init) +
               ": the method numbers of " + f.path + " or an earlier file changed");
    }
  }
  auto counts = lib_.counts();
  // The expected counts are optional, and only those the manifest names are compared. An unknown
  // name is an error, so a misspelled key cannot quietly check nothing.
  for (const auto& [key, v] : lib_.manifest.expect) {
    auto it = counts.find(key);
    if (it == counts.end()) fail(v.second.file, v.second.line, "no count named " + key);
    if (it->second != v.first)
      fail(v.second.file, v.second.line,
           "expected " + key + " " + std::to_string(v.first) + ", the declarations give " +
               std::to_string(it->second));
  }
}

}  // namespace

// Turns an API version into its marker index: 660 gives 0 and 742 gives 82. Text that is not one
// to four digits becomes -1, which the range test then refuses, and the length limit keeps stoi
// from throwing.
int apiMarkerIndex(const std::string& version, const Where& at) {
  // Versions 660 to 742 map onto the 83 markers the loader knows.
  constexpr int kFirst = 660, kLast = 742;
  bool digits = !version.empty() && version.size() <= 4 &&
                version.find_first_not_of("0123456789") == std::string::npos;
  int n = digits ? std::stoi(version) : -1;
  if (n < kFirst || n > kLast)
    fail(at.file, at.line,
         "API version \"" + version + "\" is outside " + std::to_string(kFirst) + "-" +
             std::to_string(kLast));
  return n - kFirst;
}

// Reads one file and makes each failure carry a position. An error that is already a DeclError
// passes unchanged, another runtime error is reported at the line that asked for the file, and an
// empty optional means the file could not be read.
std::string readListed(const SourceReader& read, const std::string& path, const Where& at,
                       const std::string& name) {
  std::optional<std::string> text;
  try {
    text = read(path);
  } catch (const DeclError&) {
    throw;
  } catch (const std::runtime_error& e) {
    fail(at.file, at.line, e.what());
  }
  if (!text) fail(at.file, at.line, "cannot read " + name);
  return std::move(*text);
}

// Reads the manifest, parses its files in the listed order, loads the dependencies and runs the
// analysis. The order of the files matters, since classes without declared numbers and methods
// numbered by file follow it.
Library loadLibrary(const std::string& manifestPath, const SourceReader& read,
                    const Options& options) {
  Library lib;
  std::string text = readListed(read, manifestPath, {manifestPath, 0}, "the manifest");
  lib.manifest = parseManifest(manifestPath, text);
  std::string dir = directoryOf(manifestPath);
  std::set<std::string> seen;
  for (const auto& [path, at] : lib.manifest.files) {
    // Paths are compared as written, before the manifest's directory is put in front of them.
    if (!seen.insert(path).second) fail(at.file, at.line, path + " is listed twice");
    std::string src = readListed(read, dir + path, at, path);
    lib.files.push_back(parseDeclFile(path, src));
  }
  if (lib.files.empty()) fail(manifestPath, lib.manifest.at.line, "the library lists no files");
  // Must come before the analysis, which looks up the dependencies' classes while it resolves
  // types and checks bases.
  loadDependencies(lib, options.dependencyManifests, read);
  Analysis(lib, options).run();
  // The class, script and method tables point into the library's own files and manifest. It may be
  // handed on by return, but the pointers in a copy would still lead into the original.
  return lib;
}

}  // namespace tq::declgen
