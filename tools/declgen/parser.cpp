/*
 * Turns the text of a manifest or a declaration file into the model's structs by recursive
 * descent. The source is tokenized once, up front, and a cursor then moves forward over the
 * tokens, with decisions made by peeking at most one token past the current one. Each grammar
 * method consumes what it recognises and returns or fills its part of the model, while the first
 * mismatch ends the parse with a file and line. Names stay as written: nothing here resolves a
 * type, assigns a method number or checks that a listed item exists.
 */
#include "parser.h"

#include <set>

#include "diagnostics.h"
#include "lexer.h"

namespace tq::declgen {
namespace {

// One instance serves one parse, since the cursor is not rewound. The token vector is not changed
// after construction, so the Token references handed out by peek() and next() stay valid while the
// cursor moves on.
class Parser {
 public:
  Parser(const std::string& file, const std::string& source)
      : file_(file), toks_(tokenize(file, source)) {}

  Manifest manifest();
  DeclFile declFile();

 private:
  // Looking past the end gives the last token again, so callers can test peek(1) without a bounds
  // check. This relies on the token list never being empty.
  const Token& peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  // The cursor stops on the last token instead of leaving the vector. A loop waiting for a closing
  // brace therefore keeps seeing the end token, and has to reach an error() on it to terminate.
  const Token& next() {
    const Token& t = peek();
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
  }
  // The line is that of the next unread token, so a position has to be taken before the item it
  // describes is consumed.
  Where here() const { return {file_, peek().line}; }
  // Reports the unread token as the one found. Code that has already consumed the offending token
  // calls fail() with a saved line instead.
  [[noreturn]] void error(const std::string& what) const {
    const Token& t = peek();
    std::string seen = t.kind == Tok::End ? "end of file" : "'" + t.text + "'";
    fail(file_, t.line, what + ", found " + seen);
  }
  void expect(const char* punct) {
    if (!peek().is(punct)) error(std::string("expected '") + punct + "'");
    next();
  }
  bool accept(const char* punct) {
    if (!peek().is(punct)) return false;
    next();
    return true;
  }
  // Keywords are ordinary Id tokens compared by text, not reserved words. The same word can thus
  // be a keyword in one place and a name accepted by id() in another.
  bool acceptId(const char* word) {
    if (!peek().isId(word)) return false;
    next();
    return true;
  }
  void expectId(const char* word) {
    if (!acceptId(word)) error(std::string("expected '") + word + "'");
  }
  std::string id() {
    if (peek().kind != Tok::Id) error("expected a name");
    return next().text;
  }
  std::string str() {
    if (peek().kind != Tok::Str) error("expected a string");
    return next().text;
  }
  uint64_t number() {
    if (peek().kind != Tok::Num) error("expected a number");
    const std::string& t = peek().text;
    if (t.find_first_not_of("0123456789") != std::string::npos) error("expected a whole number");
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the stoull below
    // cannot overflow. A twenty-digit value is refused even where it would fit.
    if (t.size() > 19) error("number too large");
    next();
    return std::stoull(t);
  }
  std::string dotted() {
    std::string s = id();
    // A dot is taken only when a name follows it. For `a.b.*` this returns "a.b" and leaves the
    // dot and the star for the import rule.
    while (peek().is(".") && peek(1).kind == Tok::Id) {
      next();
      s += "." + id();
    }
    return s;
  }

  TypeRef type();
  Literal literal();
  Signature signature();
  Pattern pattern();
  void body(Member& m);
  void metaOrDirective(std::vector<Meta>& metas, std::vector<Directive>& dirs);
  bool attr(Attrs& a);
  void definition(const std::string& pkg, Definition& d);
  Member member(const std::string& className, bool inInterface);
  void classBody(Definition& d);
  ScriptDecl script();

  std::string file_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  // Levels of type() now active; it has to be back at zero between types, or unrelated types would
  // add up to the limit.
  int typeDepth_ = 0;
};

TypeRef Parser::type() {
  // Only Vector takes a parameter; a few levels are plenty and hostile input
  // cannot recurse deep.
  if (++typeDepth_ > 16) fail(file_, peek().line, "type parameters nested too deep");
  // Undoes the increment on each of the return paths below, including the early ones for `*` and
  // `void`.
  struct Leave {
    int& d;
    ~Leave() { --d; }
  } leave{typeDepth_};
  TypeRef t;
  // The default kind of a TypeRef is Any, so `*` needs nothing set.
  if (accept("*")) return t;
  if (acceptId("void")) {
    t.kind = TypeRef::Void;
    return t;
  }
  std::string q = dotted();
  t.kind = TypeRef::Named;
  // Splits at the last dot: `a.b.C` gives package "a.b" and name "C". A name without a dot leaves
  // the package empty.
  size_t dot = q.rfind('.');
  if (dot != std::string::npos) {
    t.pkg = q.substr(0, dot);
    t.name = q.substr(dot + 1);
  } else {
    t.name = q;
  }
  if (accept(".<")) {
    t.params.push_back(type());
    expect(">");
  }
  return t;
}

Literal Parser::literal() {
  Literal l;
  if (accept("-")) {
    // The sign is kept apart from the digits: `-5` gives negative with text "5". Only a number or
    // Infinity may follow the minus, so `-NaN` or a negated string is an error.
    l.negative = true;
    if (acceptId("Infinity")) {
      l.kind = Literal::Infinity;
      return l;
    }
    if (peek().kind != Tok::Num) error("expected a number after '-'");
  }
  const Token& t = peek();
  if (t.kind == Tok::Num) {
    l.kind = Literal::Number;
    l.text = next().text;
  } else if (t.kind == Tok::Str) {
    l.kind = Literal::String;
    l.text = next().text;
  } else if (acceptId("true")) {
    l.kind = Literal::True;
  } else if (acceptId("false")) {
    l.kind = Literal::False;
  } else if (acceptId("null")) {
    l.kind = Literal::Null;
  } else if (acceptId("undefined")) {
    l.kind = Literal::Undefined;
  } else if (acceptId("NaN")) {
    l.kind = Literal::NaN;
  } else if (acceptId("Infinity")) {
    l.kind = Literal::Infinity;
  } else {
    error("expected a literal");
  }
  return l;
}

// The block's method record counts its parameters in one byte.
constexpr size_t kMaxSignatureParameters = 255;

Signature Parser::signature() {
  Signature s;
  expect("(");
  if (!peek().is(")")) {
    do {
      if (accept("...")) {
        // The rest parameter has to come last: leaving the loop here means a comma after it fails
        // at the closing parenthesis. It is taken before the limit check and does not count
        // towards it.
        s.rest = id();
        break;
      }
      Param p;
      p.at = here();
      // Tested before the parameter is added, so the 255th is still accepted and the next one is
      // reported as parameter 256.
      if (s.params.size() == kMaxSignatureParameters)
        fail(file_, p.at.line,
             "parameter " + std::to_string(kMaxSignatureParameters + 1) + ": a method takes at most " +
                 std::to_string(kMaxSignatureParameters) + " parameters");
      p.name = id();
      expect(":");
      p.type = type();
      if (accept("=")) p.def = literal();
      s.params.push_back(std::move(p));
    } while (accept(","));
  }
  expect(")");
  if (accept(":")) {
    s.ret = type();
    // Tells a written `: *` from a missing return type, as both leave the type itself as Any.
    s.hasReturn = true;
  }
  return s;
}

Pattern Parser::pattern() {
  Pattern p;
  if (acceptId("empty")) {
    p.kind = Pattern::Empty;
  } else if (acceptId("super")) {
    p.kind = Pattern::Super;
    // The argument list may be empty, as in `super()`, whereas a `store` list needs at least one
    // name.
    expect("(");
    if (!peek().is(")")) {
      do p.args.push_back(id());
      while (accept(","));
    }
    expect(")");
    if (acceptId("store")) {
      expect("(");
      do p.store.push_back(id());
      while (accept(","));
      expect(")");
    }
  } else if (acceptId("slot")) {
    p.kind = Pattern::Slot;
    p.slot = id();
  } else {
    error("expected a body pattern (empty, super, slot)");
  }
  return p;
}

void Parser::body(Member& m) {
  // A bare semicolon leaves the body at its default kind, Handwritten.
  if (accept(";")) return;
  if (accept("=")) {
    m.body.kind = Body::Pattern;
    m.body.pattern = pattern();
    expect(";");
    return;
  }
  if (!accept("{")) error("expected ';', '=' or '{'");
  m.body.kind = Body::Block;
  while (!accept("}")) {
    Where at = here();
    if (acceptId("activation")) {
      // Set apart from the variable list, so that an empty `activation {}` is still recorded as an
      // activation.
      m.body.hasActivation = true;
      expect("{");
      while (!accept("}")) {
        Body::Var v;
        v.at = here();
        expectId("var");
        v.name = id();
        expect(":");
        v.type = type();
        if (accept("=")) v.value = literal();
        expect(";");
        m.body.activation.push_back(std::move(v));
      }
    } else if (acceptId("closure")) {
      Closure c;
      c.at = at;
      c.name = id();
      c.sig = signature();
      // Without `=`, the closure's pattern keeps the kind None.
      if (accept("=")) c.pattern = pattern();
      expect(";");
      m.body.closures.push_back(std::move(c));
    } else if (acceptId("uses")) {
      expectId("arguments");
      expect(";");
      m.body.usesArguments = true;
    } else if (acceptId("dxns")) {
      expect(";");
      m.body.dxns = true;
    } else {
      error("expected activation, closure, uses arguments or dxns");
    }
  }
}

void Parser::metaOrDirective(std::vector<Meta>& metas, std::vector<Directive>& dirs) {
  if (peek().is("[")) {
    Meta m;
    m.at = here();
    next();
    m.name = id();
    if (accept("(")) {
      if (!peek().is(")")) {
        do {
          std::string key;
          // A name counts as a key only when `=` follows it. The value must be a string either
          // way, so `[Name(k="v", "w")]` gives the items ("k", "v") and ("", "w").
          if (peek().kind == Tok::Id && peek(1).is("=")) {
            key = id();
            next();
          }
          m.items.emplace_back(key, str());
        } while (accept(","));
      }
      expect(")");
    }
    expect("]");
    metas.push_back(std::move(m));
    return;
  }
  Directive d;
  d.at = here();
  expect("@");
  d.name = id();
  if (accept("(")) {
    if (!peek().is(")")) {
      do {
        // Each argument is exactly one token, and only its text is kept, so `5` and `"5"` come out
        // the same. A dotted name or a negative number must be quoted, because its punctuation is
        // refused.
        const Token& t = next();
        if (t.kind == Tok::Punct) fail(file_, t.line, "expected a directive argument");
        d.args.push_back(t.text);
      } while (accept(","));
    }
    expect(")");
  }
  dirs.push_back(std::move(d));
}

// Consumes at most one modifier and returns whether it did; callers loop until it returns false.
// Modifiers may come in any order, and the last access word wins.
bool Parser::attr(Attrs& a) {
  static const std::set<std::string> kAccess = {"public", "internal", "private", "protected"};
  // Words that must not be taken for a namespace alias by the last branch. Without this list
  // `class Foo` would read as the alias `class` followed by a name.
  static const std::set<std::string> kKeywords = {"class", "interface", "function", "var",
                                                  "const", "static", "final", "override",
                                                  "dynamic", "native", "ns"};
  const Token& t = peek();
  if (t.kind != Tok::Id) return false;
  if (kAccess.count(t.text)) {
    a.access = next().text;
  } else if (t.text == "static" && !peek(1).isId("init")) {
    next();
    a.isStatic = true;
  } else if (t.text == "final") {
    next();
    a.isFinal = true;
  } else if (t.text == "override") {
    next();
    a.isOverride = true;
  } else if (t.text == "dynamic") {
    next();
    a.isDynamic = true;
  } else if (t.text == "native") {
    next();
    a.isNative = true;
  } else if (t.text == "ns" && peek(1).is("(")) {
    next();
    next();
    a.access = "ns";
    a.nsKind = id();
    a.nsUri = str();
    expect(")");
  } else if (!kKeywords.count(t.text) && peek(1).kind == Tok::Id) {
    a.access = next().text;  // a namespace alias such as K3
  } else {
    return false;
  }
  return true;
}

Member Parser::member(const std::string& className, bool inInterface) {
  Member m;
  m.at = here();
  while (true) {
    if (peek().is("[") || peek().is("@")) {
      metaOrDirective(m.metas, m.directives);
    } else if (!attr(m.attrs)) {
      break;
    }
  }
  // Interface members are public unless they say otherwise.
  if (inInterface && m.attrs.access == "internal") m.attrs.access = "public";
  if (!inInterface && peek().isId("static") && peek(1).isId("init")) {
    next();
    next();
    m.kind = Member::StaticInit;
    m.name = "$cinit";
    expect("{");
    while (!accept("}")) {
      Step s;
      s.at = here();
      // `@restspan` before a step: its function's body reads the rest
      // values in place (nothing in the block changes).
      bool restSpan = false;
      while (accept("@")) {
        if (!acceptId("restspan")) error("expected restspan");
        restSpan = true;
      }
      bool onClass = false;
      // The assignment inside the condition records which keyword matched: `static` sets onClass,
      // `proto` leaves it false. Both then share the same syntax.
      if (acceptId("proto") || (acceptId("static") && (onClass = true))) {
        s.kind = Step::Proto;
        s.onClass = onClass;
        do s.names.push_back(id());
        while (accept(","));
        expect("=");
        expectId("function");
        // The function's own name is optional. `proto a, b = function f(x:int);` gives the names a
        // and b, fnName "f" and a closure named "a,b".
        if (peek().kind == Tok::Id) s.fnName = id();
        s.fn.sig = signature();
        // `uses arguments`: the function reads its own argument list.
        if (acceptId("uses")) {
          expectId("arguments");
          s.fn.usesArguments = true;
        }
        // This can be checked only now, since the directive stands before the step and the
        // signature has just been read.
        if (restSpan && !s.fn.sig.rest) error("@restspan needs a ...rest parameter");
        s.fn.restSpan = restSpan;
        s.fn.at = s.at;
        std::string joined;
        for (auto& n : s.names) joined += (joined.empty() ? "" : ",") + n;
        s.fn.name = joined;
      } else if (restSpan) {
        error("@restspan applies to a proto step");
      } else if (acceptId("call")) {
        s.kind = Step::Call;
      } else if (acceptId("dontenum")) {
        s.kind = Step::DontEnum;
      } else {
        error("expected proto, static, call or dontenum");
      }
      expect(";");
      m.steps.push_back(std::move(s));
    }
    // The closing brace ends the initializer, so no semicolon is expected after it.
    return m;
  }
  // Moves the position from the first metadata or modifier line to the line of the declaring
  // keyword or what stands in its place.
  m.at.line = peek().line;
  if (peek().isId("var") || peek().isId("const")) {
    m.kind = next().text == "var" ? Member::Var : Member::Const;
    m.name = id();
    expect(":");
    m.type = type();
    if (accept("=")) {
      if (accept("@")) {
        if (m.kind != Member::Const || !acceptId("computed"))
          fail(file_, m.at.line, "only a const may be @computed");
        // A computed const carries no literal, so its value stays unset and this flag is what
        // tells it from a const without an initializer.
        m.computed = true;
      } else {
        m.value = literal();
      }
    }
    expect(";");
    return m;
  }
  expectId("function");
  m.kind = Member::Method;
  // `get` and `set` mark an accessor only when another name follows. `function get x()` is a
  // getter named x, while `function get()` is a plain method named get.
  if ((peek().isId("get") || peek().isId("set")) && peek(1).kind == Tok::Id) {
    m.kind = next().text == "get" ? Member::Getter : Member::Setter;
  }
  m.name = id();
  // An accessor keeps its kind even if it shares the class's name.
  if (m.kind == Member::Method && m.name == className) m.kind = Member::Constructor;
  m.sig = signature();
  body(m);
  return m;
}

void Parser::classBody(Definition& d) {
  expect("{");
  while (!accept("}")) d.members.push_back(member(d.name, d.kind == Definition::Interface));
}

// Fills `d` in place: a definition is built where it stays.
void Parser::definition(const std::string& pkg, Definition& d) {
  d.pkg = pkg;
  d.at = here();
  while (true) {
    if (peek().is("[") || peek().is("@")) {
      metaOrDirective(d.metas, d.directives);
    } else if (!attr(d.attrs)) {
      break;
    }
  }
  d.at.line = peek().line;
  if (acceptId("class")) {
    d.kind = Definition::Class;
    d.name = id();
    if (acceptId("extends")) d.base = type();
    if (acceptId("implements")) {
      do d.interfaces.push_back(type());
      while (accept(","));
    }
    classBody(d);
  } else if (acceptId("interface")) {
    d.kind = Definition::Interface;
    d.name = id();
    if (acceptId("extends")) {
      do d.interfaces.push_back(type());
      while (accept(","));
    }
    classBody(d);
  } else if (peek().isId("function") || peek().isId("var") || peek().isId("const")) {
    // The kind is read by peeking, because member() below needs the keyword still unread.
    d.kind = peek().isId("function") ? Definition::Function
             : peek().isId("var")    ? Definition::Var
                                     : Definition::Const;
    // The loop above has already consumed the metadata and modifiers, so member() finds none and
    // they are copied in afterwards. The empty class name keeps a package-level function from
    // being taken for a constructor.
    d.self = member("", false);
    d.self.attrs = d.attrs;
    d.self.metas = d.metas;
    d.self.directives = d.directives;
    d.self.at = d.at;
    d.name = d.self.name;
    if (d.self.kind == Member::Getter || d.self.kind == Member::Setter)
      fail(file_, d.at.line, "package-level accessors are not supported");
  } else {
    error("expected class, interface, function, var or const");
  }
}

// Expects the name, then `entry`, then `init N`, the last two optional but in that order. Items
// keep their written order.
ScriptDecl Parser::script() {
  ScriptDecl s;
  s.at = here();
  s.name = id();
  if (acceptId("entry")) s.entry = true;
  if (acceptId("init")) s.pinnedInit = uint32_t(number());
  expect("{");
  while (!accept("}")) {
    Where at = here();
    if (peek().isId("class") || peek().isId("def")) {
      bool isClass = next().text == "class";
      do {
        ScriptDecl::Item it;
        it.kind = isClass ? ScriptDecl::Item::Class : ScriptDecl::Item::Def;
        it.at = here();
        it.qname = dotted();
        s.items.push_back(std::move(it));
      } while (accept(","));
    } else if (acceptId("call")) {
      // A call item names nothing, so its qname is empty and its position is that of the keyword.
      s.items.push_back({ScriptDecl::Item::Call, "", at});
    } else {
      error("expected class, def or call");
    }
    expect(";");
  }
  return s;
}

Manifest Parser::manifest() {
  Manifest m;
  m.at = here();
  expectId("library");
  m.name = id();
  expect("{");
  while (!accept("}")) {
    Where at = here();
    if (acceptId("abc")) {
      if (peek().kind != Tok::Num) error("expected a version such as 46.16");
      // The version is split as text, not read as a decimal, so that 46.1 and 46.10 remain
      // different minors (1 and 10).
      std::string v = next().text;
      size_t dot = v.find('.');
      if (dot == std::string::npos) fail(file_, at.line, "expected a version such as 46.16");
      std::string major = v.substr(0, dot), minor = v.substr(dot + 1);
      // The length and digit tests come first so that stoul gets at most five digits and can
      // neither throw nor overflow before the 16-bit range is tested.
      if (major.empty() || minor.empty() || major.size() > 5 || minor.size() > 5 ||
          (major + minor).find_first_not_of("0123456789") != std::string::npos || std::stoul(major) > 0xFFFF ||
          std::stoul(minor) > 0xFFFF)
        fail(file_, at.line, "block version " + v + " is out of range");
      m.major = uint16_t(std::stoul(major));
      m.minor = uint16_t(std::stoul(minor));
    } else if (acceptId("kind")) {
      m.kind = id();
      if (m.kind != "builtin" && m.kind != "api" && m.kind != "movie")
        fail(file_, at.line, "kind must be builtin, api or movie");
    } else if (acceptId("depends")) {
      // Several `depends` lines add to one list, and only the first sets the position.
      if (m.depends.empty()) m.dependsAt = at;
      do m.depends.push_back(id());
      while (accept(","));
    } else if (acceptId("uris")) {
      do m.uris.push_back(str());
      while (accept(","));
    } else if (acceptId("namespace")) {
      std::string alias = id();
      expect("=");
      m.aliases[alias] = str();
    } else if (acceptId("files")) {
      do {
        // Taken in its own statement because str() moves the cursor, and the order in which call
        // arguments are evaluated is not fixed.
        Where w = here();
        m.files.emplace_back(str(), w);
      } while (accept(","));
    } else if (acceptId("script")) {
      m.scripts.push_back(script());
      // A script block ends with its brace, so the semicolon check after the chain has to be
      // skipped.
      continue;
    } else if (acceptId("scripts")) {
      expectId("per");
      // The hyphen is a token of its own, so `per-file` is matched in three pieces. Hyphenated
      // `expect` keys are joined back together in the same way below.
      expect("-");
      expectId("file");
      expectId("entry");
      m.perFile = true;
      m.perFileEntry = str();
    } else if (acceptId("numbering")) {
      expectId("scripts");
      m.numberByScript = true;
    } else if (acceptId("classes")) {
      // A repeated count is an error, unlike the list items, which accumulate over repeated lines.
      if (m.classCount) fail(file_, at.line, "a second class count");
      m.classCountAt = at;
      m.classCount = uint32_t(number());
    } else if (acceptId("expect")) {
      do {
        Where w = here();
        std::string key = id();
        while (accept("-")) key += "-" + id();
        m.expect.push_back({key, {number(), w}});
      } while (accept(","));
    } else {
      error("expected a manifest item");
    }
    expect(";");
  }
  if (peek().kind != Tok::End) error("expected end of file");
  return m;
}

DeclFile Parser::declFile() {
  DeclFile f;
  f.path = file_;
  // A definition is large: room for all of them up front, counted as the
  // definition keywords directly inside a package's braces, spares moving
  // every one as the vector grows (a file of thousands of classes).
  size_t defs = 0;
  // At depth 1 the scan is inside a package but outside its classes. `package p { class A { var
  // x:int; } function f():void; }` counts two, as the var sits at depth 2. The count only sizes
  // the reservation, so parsing does not depend on it.
  int depth = 0;
  for (const Token& t : toks_) {
    if (t.is("{")) ++depth;
    else if (t.is("}")) --depth;
    else if (depth == 1 && t.kind == Tok::Id &&
             (t.text == "class" || t.text == "interface" || t.text == "function" || t.text == "var" ||
              t.text == "const"))
      ++defs;
  }
  f.defs.reserve(defs);
  while (peek().kind != Tok::End) {
    if (acceptId("import")) {
      Where w = here();
      std::string q = dotted();
      // dotted() stops before `.*`, so a dot still unread here can only introduce the wildcard.
      if (accept(".")) {
        expect("*");
        q += ".*";
      }
      expect(";");
      f.imports.emplace_back(q, w);
    } else if (acceptId("extern")) {
      do {
        Where w = here();
        std::string q = dotted();
        f.externs.emplace_back(q, w);
        // An extern is entered in both lists under the same position, which is how it also acts as
        // an import.
        f.imports.emplace_back(q, w);
      } while (accept(","));
      expect(";");
    } else if (acceptId("package")) {
      // A package without a name gives "", and its definitions then have a qualified name equal to
      // their plain name.
      std::string pkg = peek().kind == Tok::Id ? dotted() : "";
      expect("{");
      while (!accept("}")) definition(pkg, f.defs.emplace_back());
    } else {
      error("expected import, extern or package");
    }
  }
  return f;
}

}  // namespace

Manifest parseManifest(const std::string& file, const std::string& source) {
  return Parser(file, source).manifest();
}

DeclFile parseDeclFile(const std::string& file, const std::string& source) {
  DeclFile f = Parser(file, source).declFile();
  // The text is attached only after a successful parse; the parser itself works from tokens and
  // leaves this field empty.
  f.source = source;
  return f;
}

}  // namespace tq::declgen
