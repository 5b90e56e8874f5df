// The declaration model: what the manifest and the class files say, plus
// what the analysis adds (class and method numbers, bindings, scripts).
// Everything keeps its file and line so later checks can point at it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tq::declgen {

struct Where {
  std::string file;
  int line = 0;
};

// `[Name(k="v", "w")]`: block metadata, emitted verbatim and in order.
struct Meta {
  std::string name;
  std::vector<std::pair<std::string, std::string>> items;  // key "" = no key
  Where at;

  // The value of key `k`, or of the first keyless item when `k` is "".
  const std::string* value(const std::string& k) const;
};

// `@name(args)`: a tool directive; never reaches the block.
struct Directive {
  std::string name;
  std::vector<std::string> args;
  Where at;
};

// '*', 'void', a qualified name or a parameterised name (Vector.<T>).
struct TypeRef {
  enum Kind { Any, Void, Named } kind = Any;
  std::string pkg;   // as written (dotted) or resolved
  std::string name;
  std::vector<TypeRef> params;  // Vector.<T>: one

  std::string text() const;
  bool operator==(const TypeRef&) const = default;
};

struct Literal {
  enum Kind { Number, String, True, False, Null, Undefined, NaN, Infinity } kind = Undefined;
  std::string text;      // number digits as written, or the string
  bool negative = false;

  std::string display() const;
};

// The value of a Number literal, sign included; out-of-range text gives an
// infinity or zero rather than an error, as the script language reads it.
double literalNumber(const Literal& v);

struct Param {
  std::string name;
  TypeRef type;
  std::optional<Literal> def;
  Where at;
};

struct Signature {
  std::vector<Param> params;
  std::optional<std::string> rest;  // ...name
  TypeRef ret;                      // Any when not written
  bool hasReturn = false;

  // Parameters without a default.
  size_t required() const;
};

// `= empty`, `= super(a, b) store(x, y)`, `= slot _x`.
struct Pattern {
  enum Kind { None, Empty, Super, Slot } kind = None;
  std::vector<std::string> args;
  std::vector<std::string> store;
  std::string slot;
};

// How a method is bound at run time.
enum class Binding { Precompiled, Native, None };

// A function nested in a method body or created by a class-initializer
// step: a method of its own, numbered where it occurs.
struct Closure {
  std::string name;      // the closure's name, or the proto names joined by ','
  Signature sig;
  Pattern pattern;
  Where at;
  uint32_t method = 0;
  bool usesArguments = false;  // proto functions only
  // `@restspan`: the body takes its rest values as a pc::Rest over the
  // caller's argument words instead of a new Array (proto functions only).
  bool restSpan = false;
};

struct Attrs {
  // "public", "internal", "private", "protected", an alias such as K3, or
  // "ns" for an explicit ns(kind "uri").
  std::string access = "internal";
  std::string nsKind, nsUri;  // for ns(...)
  bool isStatic = false, isFinal = false, isOverride = false, isDynamic = false,
       isNative = false;
};

struct Body {
  enum Kind { Handwritten, Pattern, Block } kind = Handwritten;
  declgen::Pattern pattern;
  struct Var {
    std::string name;
    TypeRef type;
    std::optional<Literal> value;
    Where at;
  };
  std::vector<Var> activation;
  bool hasActivation = false;
  std::vector<Closure> closures;
  bool usesArguments = false;
  bool dxns = false;
};

// A class-initializer step.
struct Step {
  enum Kind { Proto, Call, DontEnum } kind = Call;
  std::vector<std::string> names;  // proto: the prototype properties
  std::string fnName;              // proto: a named function expression
  Closure fn;                      // proto: the function
  bool onClass = false;            // `static name = function...`: stored on the class object
  Where at;
};

struct Member {
  enum Kind { Var, Const, Method, Getter, Setter, Constructor, StaticInit } kind = Method;
  std::string name;
  Attrs attrs;
  std::vector<Meta> metas;
  std::vector<Directive> directives;
  // Var and Const.
  TypeRef type;
  std::optional<Literal> value;
  bool computed = false;
  // Functions.
  Signature sig;
  declgen::Body body;
  // StaticInit.
  std::vector<Step> steps;
  Where at;

  uint32_t method = 0;  // assigned number (functions)
  Binding binding = Binding::Precompiled;
  bool pending = false;
  bool noreturn = false;
  // A slot's C++ accessor name given by `@cpp(name)` where its script name
  // cannot be one (a C library macro such as errno); empty: the script name.
  std::string declaredCppName;

  bool isFunction() const { return kind >= Method && kind <= Constructor; }
  bool isSlot() const { return kind == Var || kind == Const; }
};

struct Definition {
  enum Kind { Class, Interface, Function, Var, Const } kind = Class;
  std::string pkg;  // dotted package
  std::string name;
  Attrs attrs;
  std::vector<Meta> metas;
  std::vector<Directive> directives;
  // Classes and interfaces.
  std::optional<TypeRef> base;
  std::vector<TypeRef> interfaces;
  std::vector<Member> members;  // the constructor and static init included
  // Functions, vars, consts.
  Member self;
  Where at;

  // Assigned by the analysis.
  int classNumber = -1;
  uint32_t cinit = 0, iinit = 0;
  // A generated stand-in for an undeclared class number: a private name,
  // no members, initializers that share one support function.
  bool placeholder = false;
  std::vector<Closure> initClosures;  // proto steps of the static init, in order

  std::string qname() const { return pkg.empty() ? name : pkg + "." + name; }
  bool isClassLike() const { return kind == Class || kind == Interface; }
  const Directive* directive(std::string_view n) const;
  const Meta* meta(std::string_view n) const;
  const Member* staticInit() const;
  const Member* constructor() const;
};

struct DeclFile {
  std::string path;     // as named in the manifest
  std::vector<std::pair<std::string, Where>> imports;  // "pkg.Name" or "pkg.*"
  // `extern pkg.Name;`: a class of a library this one does not list under
  // `depends` (typed as a plain object handle; the VM finds it by name at
  // load time). It imports the name too.
  std::vector<std::pair<std::string, Where>> externs;
  std::vector<Definition> defs;
  std::string source;   // the text, for the digest of inputs
};

struct ScriptDecl {
  std::string name;
  bool entry = false;
  std::optional<uint32_t> pinnedInit;
  struct Item {
    enum Kind { Class, Def, Call } kind = Def;
    std::string qname;
    Where at;
  };
  std::vector<Item> items;
  Where at;

  // Analysis.
  uint32_t init = 0;
  std::string file;  // the file whose definitions it holds
};

struct Manifest {
  std::string name;
  Where at;
  uint16_t major = 46, minor = 16;
  std::string kind = "movie";  // builtin, api, movie
  std::vector<std::string> depends;
  Where dependsAt;  // the first `depends` line
  std::vector<std::string> uris;
  std::map<std::string, std::string> aliases;  // K3 -> uri
  std::vector<std::pair<std::string, Where>> files;
  std::vector<ScriptDecl> scripts;
  bool perFile = false;
  // `numbering scripts;`: methods follow the scripts (the entry script
  // first) instead of the files.
  bool numberByScript = false;
  std::string perFileEntry;
  std::vector<std::pair<std::string, std::pair<uint64_t, Where>>> expect;
  // `classes N;`: the declared class count. Every number below it that no
  // declaration takes gets a placeholder class.
  std::optional<uint32_t> classCount;
  Where classCountAt;

  bool versioned() const { return kind == "builtin" || kind == "api"; }
};

// One method description of the block, by number.
struct MethodRec {
  std::string name;        // printed: "Class/name", "Class/get x", "Class$cinit", ...
  const Signature* sig = nullptr;  // null: no parameters, any return
  Binding binding = Binding::Precompiled;
  bool pending = false;
  bool generated = false;  // a pattern or a trivial initializer: the tool writes the body
  const Pattern* pattern = nullptr;
  bool usesArguments = false, dxns = false, hasActivation = false;
  bool restSpan = false;  // the body's rest values as a pc::Rest (see Closure)
  const Body* body = nullptr;
  const Definition* owner = nullptr;  // declaring class, or null
  const Member* member = nullptr;
  enum Role { Plain, ClassInit, InstanceInit, ScriptInit, ClosureFn } role = Plain;
  bool isStatic = false;
  bool placeholder = false;  // an initializer of a placeholder class
  Where at;
  std::string cppName;  // the C++ body's name, e.g. Point_offset
  std::string nativeHandler;  // native: the handler, e.g. BooleanClass::valueOf
  bool nativeFree = false;    // the handler is a free function of (ScriptObject* receiver, ...)
};

// A library this one depends on, directly or through another dependency:
// its manifest and declaration files, parsed only (its own build checks
// them).
struct Dependency {
  Manifest manifest;
  std::string manifestPath;
  std::vector<DeclFile> files;
  bool direct = false;
};

// A public class or interface declared by another library, as this
// library's generated code names it.
struct ForeignClass {
  std::string library;  // the declaring library: the namespace of its handles
  const Definition* def = nullptr;
};

// Holds pointers into itself (classes, scripts, signatures): movable, never
// copied.
struct Library {
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&&) = default;
  Library& operator=(Library&&) = default;

  Manifest manifest;
  std::vector<DeclFile> files;
  // Analysis results.
  std::vector<Definition*> classes;  // by class number
  // The placeholder classes `classes` points at (sized once, never grown).
  std::vector<Definition> placeholders;
  std::vector<MethodRec> methods;    // by method number
  std::vector<ScriptDecl*> scripts;  // manifest order, entry last
  // Every library it depends on, directly or not (loadDependencies).
  std::vector<Dependency> dependencies;
  // By qualified name: the public classes and interfaces of the direct
  // dependencies (two entries when two of them declare one name), then
  // those of a builtin-kind library among the indirect ones.
  std::map<std::string, std::vector<ForeignClass>> foreign;

  // By qualified name, through an index built at the first lookup (the
  // files are complete by then: parsing is over before anything looks up).
  const Definition* findDefinition(const std::string& qname) const;
  Definition* findDefinition(const std::string& qname);
  // The definition a type names in this library, or nullptr.
  const Definition* definitionOf(const TypeRef& t) const;
  // Forgets the index (for a model changed after a lookup).
  void reindex() const { byQname_.clear(), indexed_ = false; }
  // A class another library declares, or nullptr.
  const ForeignClass* findForeign(const std::string& qname) const;
  // Whether the builtin library's own handles are in reach: the library is
  // the builtin one or depends on the library named builtin, directly or
  // not. Otherwise its code sees the support layer's fallback handles.
  bool seesBuiltinLibrary() const;
  // Counts for `expect`.
  std::map<std::string, uint64_t> counts() const;

 private:
  mutable std::unordered_map<std::string, const Definition*> byQname_;
  mutable bool indexed_ = false;
};

}  // namespace tq::declgen
