// The tool's front end: diagnostics, numbering, markers, body scanning and
// change-only output.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "analyze.h"
#include "declgen_test_support.h"
#include "body_scan.h"
#include "cpp_emit.h"
#include "diagnostics.h"
#include "json_emit.h"
#include "outputs.h"

namespace tq::declgen {
namespace {

// One class file, its own script.
Sources oneFile(const std::string& decl, const std::string& kind = "movie",
                const std::string& extra = "") {
  return {{{"library.decl", "library t {\n  kind " + kind + ";\n  files \"A.decl\";\n" +
                                "  scripts per-file entry \"A.decl\";\n" + extra + "}\n"},
           {"A.decl", decl}}};
}

struct DiagCase {
  const char* what;
  Sources sources;
  std::string file;
  int line;
  int replaces;
  const char* text;
  bool noPending = false;
};

TEST(Declgen, BuildTimeDiagnostics) {
  const std::string twoScripts =
      "library t {\n  kind movie;\n  files \"A.decl\", \"B.decl\";\n"
      "  script SA init 2 { class A; }\n  script SB entry init 9 { class B; }\n}\n";
  const std::string classB = "package {\n  public class B {\n    public function f():void;\n  }\n}\n";
  const DiagCase cases[] = {
      {"syntax error", oneFile("package {\n  public class A {\n    var x int;\n  }\n}\n"), "A.decl",
       3, 0, "expected ':'"},
      {"duplicate definition",
       oneFile("package {\n  public class A {}\n  public class A {}\n}\n"), "A.decl", 3, 1107,
       "duplicate definition of A"},
      {"duplicate member",
       oneFile("package {\n  public class A {\n    public var x:int;\n    public function x():void;\n  }\n}\n"),
       "A.decl", 4, 1107, "duplicate name x"},
      {"override without the keyword",
       oneFile("package {\n  public class A { public function f():void; }\n"
               "  public class B extends A {\n    public function f():void;\n  }\n}\n"),
       "A.decl", 4, 1053, "without 'override'"},
      {"override of a final method",
       oneFile("package {\n  public class A { public final function f():void; }\n"
               "  public class B extends A {\n    override public function f():void;\n  }\n}\n"),
       "A.decl", 4, 1053, "overrides the final A/f"},
      {"override of nothing",
       oneFile("package {\n  public class A {\n    override public function f():void;\n  }\n}\n"),
       "A.decl", 3, 1053, "overrides nothing"},
      {"override changing the signature",
       oneFile("package {\n  public class A { public function f(a:int):void; }\n"
               "  public class B extends A {\n    override public function f(a:Number):void;\n  }\n}\n"),
       "A.decl", 4, 1053, "changes the signature"},
      {"string default of an int",
       oneFile("package {\n  public class A {\n    public function f(a:int = \"x\"):void;\n  }\n}\n"),
       "A.decl", 3, 1102, "default \"x\" of parameter a of f does not fit its type int"},
      {"fractional int default",
       oneFile("package {\n  public class A {\n    public var a:int = 3.5;\n  }\n}\n"), "A.decl", 3,
       1102, "not a whole number"},
      {"negative uint default",
       oneFile("package {\n  public class A {\n    public var a:uint = -1;\n  }\n}\n"), "A.decl", 3,
       1102, "outside the uint range"},
      {"null Boolean default",
       oneFile("package {\n  public class A {\n    public function f(b:Boolean = null):void;\n  }\n}\n"),
       "A.decl", 3, 1102, "does not fit its type Boolean"},
      {"required parameter after an optional one",
       oneFile("package {\n  public class A {\n    public function f(a:int = 1,\n b:int):void;\n  }\n}\n"),
       "A.decl", 4, 1107, "has no default but follows one"},
      {"interface member with a body",
       oneFile("package {\n  public interface I {\n    function f():void = empty;\n  }\n}\n"),
       "A.decl", 3, 1122, "interface member I/f has a body"},
      {"native member without a native class",
       oneFile("package {\n  public class A {\n    public native function f():void;\n  }\n}\n", "api"),
       "A.decl", 3, 1079, "needs [native(instance=...)]"},
      {"native in a movie library",
       oneFile("package {\n  [native(instance=\"AObject\")]\n  public class A {\n"
               "    public native function f():void;\n  }\n}\n"),
       "A.decl", 4, 1079, "a movie library cannot have native A/f"},
      {"interface member not implemented",
       oneFile("package {\n  public interface I { function f():void; }\n"
               "  public class A implements I {\n    public function g():void;\n  }\n}\n"),
       "A.decl", 3, 0, "A does not implement I/f"},
      {"@class on only some classes",
       oneFile("package {\n  @class(0) public class A {}\n  public class B {}\n}\n"), "A.decl", 3, 0,
       "class B has no @class(N), but A has one"},
      {"@class number twice",
       oneFile("package {\n  @class(0) public class A {}\n  @class(0) public class B {}\n}\n"),
       "A.decl", 3, 0, "class number 0 is already A"},
      {"@class number with a gap",
       oneFile("package {\n  @class(0) public class A {}\n  @class(2) public class B {}\n}\n"),
       "A.decl", 3, 0, "outside 0-1"},
      {"class number at the declared count",
       oneFile("package {\n  @class(0) public class A {}\n  @class(3) public class B {}\n}\n", "api",
               "  classes 3;\n"),
       "A.decl", 3, 0, "class number 3 is outside 0-2, the declared class count"},
      {"declared class count smaller than the classes",
       oneFile("package {\n  @class(0) public class A {}\n  @class(1) public class B {}\n}\n", "api",
               "  classes 1;\n"),
       "library.decl", 5, 0, "class count 1 is smaller than the 2 classes declared"},
      {"declared class count with an unnumbered class",
       oneFile("package {\n  public class A {}\n}\n", "api", "  classes 4;\n"), "A.decl", 2, 0,
       "class A has no @class(N), but the manifest declares a class count"},
      {"declared class count past the limit", oneFile("package {}\n", "api", "  classes 70000;\n"),
       "library.decl", 5, 0, "class count 70000 is past the limit"},
      {"base numbered after its subclass",
       oneFile("package {\n  @class(0) public class B extends A {}\n  @class(1) public class A {}\n}\n"),
       "A.decl", 2, 1107, "B (class 0) needs A (class 1) first"},
      {"pinned initializer moved",
       {{{"library.decl", twoScripts},
         {"A.decl", "package {\n  public class A {\n    public function f():void;\n  }\n}\n"},
         {"B.decl", classB}}},
       "library.decl", 4, 0, "script SA is pinned at initializer 2 but A.decl numbers it 3"},
      {"expect count off", oneFile("package {\n  public class A {}\n}\n", "movie",
                                   "  expect methods 3,\n classes 2;\n"),
       "library.decl", 6, 0, "expected classes 2, the declarations give 1"},
      {"entry script not last",
       {{{"library.decl",
          "library t {\n  files \"A.decl\", \"B.decl\";\n  script SB entry { class B; }\n"
          "  script SA { class A; }\n}\n"},
         {"A.decl", "package {\n  public class A {}\n}\n"},
         {"B.decl", classB}}},
       "library.decl", 3, 0, "the entry script must be listed last"},
      {"definition in no script",
       {{{"library.decl", "library t {\n  files \"A.decl\";\n  script S entry { class A; }\n}\n"},
         {"A.decl", "package {\n  public class A {}\n  public function g():void;\n}\n"}}},
       "A.decl", 3, 0, "g belongs to no script"},
      {"@pending where stubs are refused",
       oneFile("package {\n  public class A {\n    @pending public function f():void;\n  }\n}\n"),
       "A.decl", 3, 0, "A/f is @pending", true},
      {"@pending native where stubs are refused",
       oneFile("package {\n  [native(cls=\"AC\")]\n  public class A {\n"
               "    @pending public static native function f():void;\n  }\n}\n"),
       "A.decl", 4, 0, "A/f is @pending", true},
      {"@pending native class where stubs are refused",
       oneFile("package {\n  [native(cls=\"AC\")]\n  @pending\n  public class A {}\n}\n"),
       "A.decl", 3, 0, "A is @pending", true},
      {"@pending on a class without a native side",
       oneFile("package {\n  @pending\n  public class A {}\n}\n"), "A.decl", 2, 0,
       "@pending applies to a native class"},
      {"API version outside the table",
       oneFile("package {\n  public class A {\n    [API(\"659\")] public function f():void;\n  }\n}\n",
               "api"),
       "A.decl", 3, 0, "API version \"659\" is outside 660-742"},
      {"non-decimal on-stack-replacement threshold",
       oneFile("package {\n  public class A {\n    [ExecPolicy(OSR=\"1e3\")]\n"
               "    public function f():void;\n  }\n}\n"),
       "A.decl", 3, 1107, "is not a decimal count"},
      {"super pattern naming no parameter",
       oneFile("package {\n  public class A {\n    public function A(x:int) = super(y);\n  }\n}\n"),
       "A.decl", 3, 0, "y is not a parameter of the constructor"},
      {"int default out of range written as an exponent",
       oneFile("package {\n  public class A {\n    public var a:int = 1e999;\n  }\n}\n"), "A.decl",
       3, 1102, "outside the int range"},
      {"block version out of range", oneFile("package {}\n", "movie", "  abc 46.99999999;\n"),
       "library.decl", 5, 0, "block version 46.99999999 is out of range"},
      {"@restspan on a function without rest values",
       oneFile("package {\n  public class A {\n    static init {\n      @restspan proto f = function(a:*):void;\n"
               "    }\n  }\n}\n"),
       "A.decl", 4, 0, "@restspan needs a ...rest parameter"},
      {"@restspan before a call step",
       oneFile("package {\n  public class A {\n    static init {\n      @restspan call;\n    }\n  }\n}\n"),
       "A.decl", 4, 0, "@restspan applies to a proto step"},
      {"undeclared namespace alias",
       oneFile("package {\n  public class A {\n    K9 function f():void;\n  }\n}\n"), "A.decl", 3,
       0, "unknown namespace K9"},
      // Unknown names fail the build instead of typing as an object.
      {"unknown parameter type",
       oneFile("package {\n  public class A {\n    public function f(p:Sprte):void;\n  }\n}\n"), "A.decl",
       3, 0, "unknown type Sprte"},
      {"unknown base class",
       oneFile("package {\n  public class A\n      extends Sprte {}\n}\n"), "A.decl", 2, 0, "unknown type Sprte"},
      {"unknown interface",
       oneFile("package {\n  public class A implements IThing {}\n}\n"), "A.decl", 2, 0, "unknown type IThing"},
      {"unknown slot type in another package",
       oneFile("package {\n  public class A {\n    public var s:glint.display.Sprite;\n  }\n}\n"), "A.decl",
       3, 0, "unknown type glint.display.Sprite"},
      {"import of a class nobody declares",
       oneFile("import glint.display.Sprite;\npackage {\n  public class A {\n    public var s:Sprite;\n  }\n}\n"),
       "A.decl", 4, 0, "`extern pkg.Name;`"},
      // Hostile declarations.
      {"identifier past the limit",
       oneFile("package {\n  public class A {\n    public var " + std::string(1025, 'x') + ":int;\n  }\n}\n"),
       "A.decl", 3, 0, "identifier of 1025 bytes"},
      {"class name too long for a file name",
       oneFile("package {\n  public class " + std::string(300, 'C') + " {}\n}\n"), "A.decl", 2, 0,
       "generated file names take at most 200"},
      {"NUL byte", oneFile("package {\n  public class A {}\n  public class B" + std::string(1, '\0') + "C {}\n}\n"), "A.decl", 3,
       0, "NUL byte"},
      {"control byte", oneFile("package {\n  public class A {}\n\x01\n}\n"), "A.decl", 3, 0, "unexpected byte 0x01"},
      {"setter with two parameters",
       oneFile("package {\n  public class A {\n    public function get x():int;\n"
               "    public function set x(a:int, b:int):void;\n  }\n}\n"),
       "A.decl", 4, 1107, "setter A/x takes 2 parameters instead of one"},
      {"setter without a parameter",
       oneFile("package {\n  public class A {\n    public function set x():void;\n  }\n}\n"), "A.decl", 3,
       1107, "takes 0 parameters instead of one"},
      {"getter with a parameter",
       oneFile("package {\n  public class A {\n    public function get x(a:int):int;\n  }\n}\n"), "A.decl", 3,
       1107, "getter A/x takes parameters"},
      {"getter and setter types differ",
       oneFile("package {\n  public class A {\n    public function get x():int;\n"
               "    public function set x(v:Number):void;\n  }\n}\n"),
       "A.decl", 4, 1053, "setter A/x takes Number but its getter returns int"},
      {"@cpp on a method",
       oneFile("package {\n  public class A {\n    @cpp(g) public function f():void;\n  }\n}\n"), "A.decl", 3,
       0, "@cpp does not apply to a member"},
      {"@cpp with no identifier",
       oneFile("package {\n  public class A {\n    @cpp(\"a b\") public var x:int;\n  }\n}\n"), "A.decl", 3,
       0, "@cpp takes one C++ identifier"},
      {"@cpp with two names",
       oneFile("package {\n  public class A {\n    @cpp(y, z) public var x:int;\n  }\n}\n"), "A.decl", 3, 0,
       "@cpp takes one C++ identifier"},
      {"@cpp naming another member",
       oneFile("package {\n  public class A {\n    public var y:int;\n    @cpp(y) public var x:int;\n  }\n}\n"),
       "A.decl", 4, 0, "@cpp(y) of x is the C++ name of member y"},
      {"@cpp given twice",
       oneFile("package {\n  public class A {\n    @cpp(z) public var x:int;\n    @cpp(z) public var y:int;\n"
               "  }\n}\n"),
       "A.decl", 4, 0, "@cpp(z) of y is the C++ name of member x"},
  };
  for (const DiagCase& c : cases) {
    SCOPED_TRACE(c.what);
    Options opts;
    opts.noPending = c.noPending;
    try {
      Library lib = loadLibrary("library.decl", c.sources.reader(), opts);
      emitBlock(lib);
      ADD_FAILURE() << "no diagnostic";
    } catch (const DeclError& e) {
      const Diagnostic& d = e.diagnostic();
      EXPECT_EQ(d.file, c.file);
      EXPECT_EQ(d.line, c.line);
      EXPECT_EQ(d.replaces, c.replaces);
      EXPECT_NE(d.message.find(c.text), std::string::npos) << d.text();
    }
  }
}

// A class of a library this one does not depend on is named with `extern`
// (which imports it too); the builtin library's classes need nothing.
TEST(Declgen, ExternNamesAClassOfAnotherLibrary) {
  Library lib = loadLibrary("library.decl",
                            oneFile("extern glint.display.Sprite, glint.events.Event;\npackage {\n"
                                    "  public class A {\n    public var s:Sprite;\n"
                                    "    public function f(e:glint.events.Event, a:Array, o:Object):Error;\n  }\n}\n")
                                .reader());
  auto out = generateOutputs(lib, {});
  EXPECT_NE(out["include/t/A.h"].find("pc::ObjectHandle s() const"), std::string::npos) << out["include/t/A.h"];
}

// A 10 MB name is refused at once, naming its place.
TEST(Declgen, HugeNamesAreRefusedQuickly) {
  std::string huge(10 << 20, 'N');
  for (const std::string& decl : {"package {\n  public class " + huge + " {}\n}\n",
                                  "package {\n  public class A {\n    public var " + huge + ":int;\n  }\n}\n"}) {
    try {
      loadLibrary("library.decl", oneFile(decl).reader());
      ADD_FAILURE() << "accepted";
    } catch (const DeclError& e) {
      EXPECT_EQ(e.diagnostic().file, "A.decl");
      EXPECT_LT(e.diagnostic().message.size(), 200u);
      EXPECT_NE(e.diagnostic().message.find("longer than the limit of 1024"), std::string::npos) << e.what();
    }
  }
}

TEST(Declgen, StringEscapesBecomeUtf8) {
  Library lib = loadLibrary(
      "library.decl",
      oneFile("package {\n  public class A {\n    public static const S:String = "
              "\"\\u00e9\\ud83d\\ude00\\\"\\n\";\n  }\n}\n")
          .reader());
  EXPECT_EQ(lib.classes[0]->members[0].value->text, "\xC3\xA9\xF0\x9F\x98\x80\"\n");
}

TEST(Declgen, MethodNumbersFollowFilesWithEachScriptAfterItsFile) {
  // B.decl comes first in `files` though its script is the entry, listed last.
  Sources s{{{"library.decl",
              "library t {\n  files \"B.decl\", \"A.decl\";\n  script SA init 8 { class A; }\n"
              "  script SB entry init 5 { class B; def g; }\n}\n"},
             {"A.decl", "package {\n  public class A {}\n}\n"},
             {"B.decl",
              "package {\n  public function g():void;\n  public class B {\n"
              "    public function set v(x:int):void;\n    public function get v():int;\n  }\n}\n"}}};
  Library lib = loadLibrary("library.decl", s.reader());
  std::vector<std::string> names;
  for (const MethodRec& m : lib.methods) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B$cinit", "B", "B/get v", "B/set v", "g", "script SB",
                                             "A$cinit", "A", "script SA"}));
}

// A script that defines nothing is numbered with the file of the script
// declared before it; as the first script it is refused (no file to take).
TEST(Declgen, AnEmptyScriptFollowsThePreviousScript) {
  Sources s{{{"library.decl",
              "library t {\n  files \"A.decl\", \"B.decl\";\n  script SA init 2 { class A; }\n"
              "  script SE init 3 { }\n  script SB entry init 7 { class B; }\n}\n"},
             {"A.decl", "package {\n  public class A {}\n}\n"},
             {"B.decl", "package {\n  public class B { public function m():void; }\n}\n"}}};
  Library lib = loadLibrary("library.decl", s.reader());
  std::vector<std::string> names;
  for (const MethodRec& m : lib.methods) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A$cinit", "A", "script SA", "script SE", "B$cinit", "B", "B/m",
                                             "script SB"}));
  Sources first{{{"library.decl",
                  "library t {\n  files \"A.decl\";\n  script SE { }\n  script SA entry { class A; }\n}\n"},
                 {"A.decl", "package {\n  public class A {}\n}\n"}}};
  EXPECT_THROW(loadLibrary("library.decl", first.reader()), DeclError);
}

// `numbering scripts`: the entry script's definitions first, whatever the
// files hold, each script's definitions in its listed order and then its
// initializer; a pin that moved names the first script it moved.
TEST(Declgen, NumberingByScriptPutsTheEntryFirst) {
  const char* files =
      "  files \"A.decl\", \"B.decl\";\n";
  auto manifest = [&](const char* pins) {
    return std::string("library t {\n  numbering scripts;\n") + files + pins + "}\n";
  };
  auto sources = [&](const std::string& m) {
    return Sources{{{"library.decl", m},
                    {"A.decl", "package {\n  public class A { public function a():void; }\n"
                               "  public function fa():void;\n}\n"},
                    {"B.decl", "package {\n  public class B { public function b():void; }\n"
                               "  public class C {}\n}\n"}}};
  };
  Sources s = sources(manifest("  script SC init 6 { class C; }\n  script SA init 11 { def fa; class A; }\n"
                               "  script SB entry init 3 { class B; }\n"));
  Library lib = loadLibrary("library.decl", s.reader());
  std::vector<std::string> names;
  for (const MethodRec& m : lib.methods) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B$cinit", "B", "B/b", "script SB", "C$cinit", "C", "script SC", "fa",
                                             "A$cinit", "A", "A/a", "script SA"}));
  Sources moved = sources(manifest("  script SC init 6 { class C; }\n  script SA init 10 { def fa; class A; }\n"
                                   "  script SB entry init 3 { class B; }\n"));
  try {
    loadLibrary("library.decl", moved.reader());
    ADD_FAILURE() << "a moved pin was accepted";
  } catch (const DeclError& e) {
    EXPECT_NE(std::string(e.what()).find("script SA is pinned at initializer 10 but is numbered 11"),
              std::string::npos)
        << e.what();
  }
}

// A method named like a setter's link cell ("set_size" beside a size
// setter) gets a cell of its own.
TEST(Declgen, AMethodNamedLikeASetterCell) {
  Sources src = oneFile(
      "package {\n  public class G {\n    public function G();\n    public function get size():int;\n"
      "    public function set size(n:int):void;\n    private function set_size(v:*, n:uint):void;\n  }\n}\n",
      "movie", "  abc 47.16;\n");
  auto out = generateOutputs(loadLibrary("library.decl", src.reader()), {});
  std::string all;
  for (const auto& [name, text] : out) all += text;
  EXPECT_NE(all.find("L_set_size = "), std::string::npos);
  EXPECT_NE(all.find("L_set_size_ = "), std::string::npos);
}

// A slot whose script name is no usable C++ name (errno is a C library
// macro) takes the name @cpp declares in every accessor and in the code the
// tool writes itself; the script keeps its own name (the traits' name and
// the link cell).
TEST(Declgen, ASlotTakesItsDeclaredCppName) {
  Sources src = oneFile(
      "package {\n  public class R {\n    @cpp(errorNumber) public var errno:uint;\n"
      "    @cpp(hiddenCode) private var code:int;\n    @cpp(kLimitValue) public static const LIMIT:int = 4;\n"
      "    public function R(errno:uint = 0) = super() store(errno);\n"
      "    public function get number():uint = slot errno;\n    public function get hidden():int = slot code;\n"
      "  }\n}\n",
      "api");
  auto out = generateOutputs(loadLibrary("library.decl", src.reader()), {});
  std::string header = out["include/t/R.h"], all;
  for (const auto& [name, text] : out)
    if (name.find("_gen_") != std::string::npos || name.ends_with(".bodies.h")) all += text;
  for (const char* want : {"uint32_t errorNumber() const", "void set_errorNumber(uint32_t v) const",
                           "int32_t kLimitValue() const", "L_errno = "})
    EXPECT_NE(header.find(want), std::string::npos) << want << "\n" << header;
  for (const char* want : {"self.set_errorNumber(p_errno);", "pc::toBits(self.errorNumber())",
                           "pc::toBits(hiddenCode(self))", "inline int32_t hiddenCode(", "void set_hiddenCode(",
                           "init_kLimitValue("})
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
  for (const std::string& text : {header, all}) {
    EXPECT_EQ(text.find(" errno("), std::string::npos);
    EXPECT_EQ(text.find("set_errno"), std::string::npos);
    EXPECT_EQ(text.find(" code("), std::string::npos);
  }
  // The link finds the slot by its script name.
  EXPECT_NE(all.find("pc::LinkKind::SlotOffset, 22, \"\", \"errno\"}"), std::string::npos) << all;
}

// Constant slot offsets only where the tool knows the layout: a chain of
// sealed classes without native parts down from Object. Base first, then
// four-byte slots, references and Numbers; the link table carries each
// slot's info word ((offset << 4) | kind) for the link to compare.
TEST(Declgen, FixedSlotOffsetsOnlyForSealedChainsFromObject) {
  Sources src = oneFile(
      "package {\n"
      "  public class A { public var n:Number; public var s:String; public var i:int; }\n"
      "  public class B extends A { public var b:Boolean; public var o:*; }\n"
      "  public dynamic class D { public var i:int; }\n"
      "  public class BelowDynamic extends D { public var j:int; }\n"
      "  [native(cls=\"GaugeClass\", instance=\"GaugeObject\")]\n"
      "  public class N { public var i:int; }\n"
      "  public class BelowNative extends N { public var j:int; }\n"
      "  @layout(PointObject)\n  public class L { public var x:Number; }\n"
      "}\n",
      "api");
  auto out = generateOutputs(loadLibrary("library.decl", src.reader()), {});
  std::string shards;
  for (const auto& [name, text] : out)
    if (name.find("_gen_") != std::string::npos) shards += text;
  struct Case {
    const char* cls;
    bool fixed;
  } cases[] = {{"A", true}, {"B", true}, {"D", false}, {"BelowDynamic", false},
               {"N", false}, {"BelowNative", false}, {"L", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    std::string header = out[std::string("include/t/") + c.cls + ".h"];
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.find(std::string(c.cls) + "_fixed") != std::string::npos, c.fixed) << header;
    EXPECT_EQ(shards.find(std::string("pc::LayoutState ") + c.cls + "_fixed;") != std::string::npos, c.fixed);
  }
  // A: i at 32 (int), s at 40 (String), n at 48 (Number); area 24.
  // B: b at 56 (Boolean), o at 64 (*).
  std::string a = out["include/t/A.h"], b = out["include/t/B.h"];
  EXPECT_NE(a.find("A_fixed, 32)"), std::string::npos) << a;
  EXPECT_NE(a.find("A_fixed, 40)"), std::string::npos);
  EXPECT_NE(a.find("A_fixed, 48)"), std::string::npos);
  EXPECT_NE(b.find("B_fixed, 56)"), std::string::npos) << b;
  EXPECT_NE(b.find("B_fixed, 64)"), std::string::npos);
  EXPECT_NE(shards.find(std::to_string((48u << 4) | 7u) + "u}"), std::string::npos) << "A.n: Number";
  EXPECT_NE(shards.find(std::to_string((64u << 4) | 0u) + "u}"), std::string::npos) << "B.o: untyped";
  // Stores keep the store helper: the reference setter names the offset,
  // not a plain write.
  EXPECT_NE(a.find("pc::storeRef(p, link::A[link::A_at::L_s], t::link::A_fixed, 40, v); }  // barrier and count"),
            std::string::npos);
}

TEST(Declgen, BodyNamesStayUniqueAcrossPackages) {
  Library lib = loadLibrary(
      "library.decl",
      oneFile("package a {\n  public class Shape { public function area():Number; }\n}\n"
              "package b {\n  public class Shape { public function area():Number; }\n"
              "  public class Line { public function area():Number; }\n}\n")
          .reader());
  std::set<std::string> names;
  for (const MethodRec& m : lib.methods) {
    if (m.cppName.empty()) continue;
    EXPECT_TRUE(names.insert(m.cppName).second) << m.cppName;
  }
  EXPECT_TRUE(names.count("a_Shape_area") && names.count("b_Shape_area") && names.count("Line_area"));
}

TEST(Declgen, ApiVersionMarkers) {
  const std::pair<const char*, int> table[] = {{"660", 0}, {"680", 20}, {"742", 82}};
  for (auto [v, index] : table) EXPECT_EQ(apiMarkerIndex(v, {}), index) << v;
  for (const char* bad : {"659", "743", "", "68x", "-1"})
    EXPECT_THROW(apiMarkerIndex(bad, {}), DeclError) << bad;
  EXPECT_EQ(versionMarker(0), "\xEE\x8A\x94");
  EXPECT_EQ(versionMarker(82), "\xEE\x8B\xA6");

  // Public definitions of a versioned library carry a marker, references
  // (the base class) never; movie blocks carry none.
  const std::string decl =
      "package p {\n  public class A {}\n  public class B extends A {\n"
      "    [API(\"742\")] public function late():void;\n  }\n}\n";
  auto block = [&](const std::string& kind) {
    Library lib = loadLibrary("library.decl", oneFile(decl, kind, "  uris \"p\";\n").reader());
    auto b = emitBlock(lib);
    return std::string(b.begin(), b.end());
  };
  std::string api = block("api"), movie = block("movie");
  EXPECT_NE(api.find("p" + versionMarker(0)), std::string::npos);
  EXPECT_NE(api.find(versionMarker(82)), std::string::npos);
  EXPECT_NE(api.find(std::string("\x01p", 2)), std::string::npos);  // the unmarked reference
  EXPECT_EQ(movie.find("\xEE\x8A"), std::string::npos);
  EXPECT_EQ(movie.find("\xEE\x8B"), std::string::npos);
}

TEST(Declgen, BodyScanCollectsLiteralsAndLints) {
  Literals lits = scanBodies({{"A.cpp",
                               "// \"not\"_s in a comment\n"
                               "void f(pc::Frame& f) { f.str(\"caps\"_s); f.call(v, \"K3::toString\"_n);\n"
                               "  f.str(\"caps\"_s); f.get(v, \"@id\"_n); g(\"plain\"); }\n"
                               "static int helper(int a) { return a; }\n"
                               "static constexpr int kTable[] = {1};\n"}});
  EXPECT_EQ(lits.strings, (std::vector<std::string>{"caps"}));
  EXPECT_EQ(lits.names, (std::vector<std::string>{"K3::toString", "@id"}));

  const std::pair<const char*, const char*> lint[] = {
      {"static String* cache = nullptr;", "static or thread-local"},
      {"thread_local int depth;", "static or thread-local"},
      {"std::vector<Value> values;", "std:: container"},
      {"std::map<int, NN<Point>> points;", "std:: container"},
      {"auto* p = new Point();", "new"},
      {"void* p = malloc(8);", "malloc"},
      {"void g() noexcept;", "noexcept"},
      {"try { g(); } catch (...) {}", "catch outside"},
  };
  for (auto [code, why] : lint) {
    try {
      scanBodies({{"B.cpp", std::string("int ok;\n") + code + "\n"}});
      ADD_FAILURE() << code;
    } catch (const DeclError& e) {
      EXPECT_EQ(e.diagnostic().line, 2) << code;
      EXPECT_NE(e.diagnostic().message.find(why), std::string::npos) << e.what();
    }
  }
}

// The scan places every function defined outside another function: the
// line of its name, of its first token inside the braces and of its
// closing brace. Statements, calls, lambdas and braces in comments or
// strings are no definitions.
TEST(Declgen, BodyScanPlacesFunctionDefinitions) {
  Literals lits = scanBodies({{"A.cpp",
                               "// a { brace in a comment\n"                       // 1
                               "namespace t::impl {\n"                             // 2
                               "namespace {\n"                                     // 3
                               "int helper(int x) { return x; }\n"                 // 4
                               "}\n"                                               // 5
                               "void A_ctor(pc::Frame& f, int x) {\n"              // 6
                               "  if (x) {\n"                                      // 7
                               "    f.call(v, \"s{\"_s);\n"                    // 8
                               "  }\n"                                             // 9
                               "  auto l = [&](int y) { return y; };\n"            // 10
                               "}\n"                                               // 11
                               "NN<A> A_one(pc::Frame& f) { return f.go(); }\n"    // 12
                               "void A_later(pc::Frame& f)\n"                      // 13
                               "{\n"                                               // 14
                               "  // first a comment\n"                            // 15
                               "  g(f);\n"                                         // 16
                               "}\n"                                               // 17
                               "}\n"}});
  std::map<std::string, std::vector<int>> got;
  for (const auto& [name, p] : lits.places) got[name] = {p.line, p.bodyLine, p.lastLine};
  const std::map<std::string, std::vector<int>> want = {{"helper", {4, 4, 4}},
                                                        {"A_ctor", {6, 7, 11}},
                                                        {"A_one", {12, 12, 12}},
                                                        {"A_later", {13, 16, 17}}};
  EXPECT_EQ(got, want);
}

// A movie library's record carries its bodies' lines, the file named by a
// string of its block; other libraries' records carry none.
TEST(Declgen, AMovieRecordCarriesItsBodiesLines) {
  const std::string decl = "package {\n  public class A {\n    public function A(x:int);\n"
                           "    public function one():void;\n  }\n}\n";
  const std::string body = "void A_ctor(pc::Frame& f, NN<A> self, int32_t x) {\n  g(f);\n}\n"
                           "void A_one(pc::Frame& f, NN<A> self) { g(f); }\n";
  for (const char* kind : {"movie", "api"}) {
    SCOPED_TRACE(kind);
    Sources src = oneFile(decl, kind);
    Library lib = loadLibrary("library.decl", src.reader());
    auto out = generateOutputs(lib, scanBodies({{"A.cpp", body}}));
    const std::string& record = out["t_record.cpp"];
    const bool movie = std::string(kind) == "movie";
    EXPECT_EQ(record.find("    &kDebugLines,\n") != std::string::npos, movie) << record;
    EXPECT_EQ(record.find("no debugger information") != std::string::npos, !movie);
    if (!movie) continue;
    // Method 1 is the constructor (after the class initializer); its file
    // is a pool string of the block.
    EXPECT_NE(record.find(", 1, 2, 3},  // A\n"), std::string::npos) << record;
    EXPECT_NE(record.find(", 4, 4, 4},  // A/one"), std::string::npos) << record;
    const std::string& block = out["t.abc"];
    EXPECT_NE(block.find("t/A.cpp"), std::string::npos);
  }
}

// Literals read as C++ reads them: adjacent pieces joined (the suffix on
// any piece), raw strings verbatim, every escape decoded to the bytes a
// UTF-8 execution set gives; digit separators and character literals are
// no string starts. Forms without an exact reading fail with file:line.
TEST(Declgen, BodyScanReadsEveryLiteralFormExactly) {
  const std::pair<const char*, const char*> read[] = {
      {R"(f.str("ab" "cd"_s);)", "abcd"},
      {R"(f.str("ab"_s "cd");)", "abcd"},
      {"f.str(\"ab\"\n   /* between */ \"cd\"_s);", "abcd"},
      {R"--(f.str(R"(x"y\n)"_s);)--", "x\"y\\n"},
      {R"--(f.str(R"tag(a)"b)tag"_s);)--", "a)\"b"},
      {"f.str(R\"(two\nlines)\"_s);", "two\nlines"},
      {R"(f.str("\x42\x6a"_s);)", "Bj"},
      {R"(f.str("\u00e8\U0001F600"_s);)", "\xc3\xa8\xf0\x9f\x98\x80"},
      {R"(f.str("\101\60\7"_s);)", "A0\a"},
      {R"(f.str("\'\"\?\\\a\b\f\n\r\t\v"_s);)", "'\"?\\\a\b\f\n\r\t\v"},
      {R"(f.str("\xc3\xa8"_s);)", "\xc3\xa8"},
      {"int x = 1'000'000; char q = '\"'; f.str(\"after\"_s);", "after"},
      {"char c = '\\''; f.str(\"q\"_s);", "q"},
      {R"(f.str("bs\\"_s);)", "bs\\"},
  };
  for (auto [code, bytes] : read) {
    Literals lits = scanBodies({{"A.cpp", std::string("void g() {\n") + code + "\n}\n"}});
    ASSERT_EQ(lits.strings.size(), 1u) << code;
    EXPECT_EQ(lits.strings[0], bytes) << code;
    EXPECT_EQ(lits.byFile["A.cpp"].strings, lits.strings) << code;
  }
  Literals names = scanBodies({{"A.cpp", "f.get(v, \"K3::\" \"toString\"_n); f.str(\"plain\");\n"}});
  EXPECT_EQ(names.names, (std::vector<std::string>{"K3::toString"}));
  EXPECT_TRUE(names.strings.empty());

  const std::pair<const char*, const char*> refused[] = {
      {R"(f.str(u8"x"_s);)", "encoding prefix"},
      {R"(f.str(u"x"_s);)", "encoding prefix"},
      {R"(f.str(L"x" "y"_s);)", "encoding prefix"},
      {R"(f.str(U"x"_n);)", "encoding prefix"},
      {R"(f.str("a\0b"_s);)", "NUL"},
      {R"(f.str("\xe8"_s);)", "not UTF-8"},
      {R"(f.str("\350"_s);)", "not UTF-8"},
      {R"(f.str("\x100"_s);)", "out of the char range"},
      {R"(f.str("\ud800"_s);)", "no Unicode scalar value"},
      {R"(f.str("\U00110000"_s);)", "no Unicode scalar value"},
      {R"(f.str("\u12"_s);)", "fewer than 4 hex digits"},
      {R"(f.str("\e"_s);)", "no portable reading"},
      {R"(f.str("\x"_s);)", "no hex digit"},
  };
  for (auto [code, why] : refused) {
    try {
      scanBodies({{"B.cpp", std::string("int ok;\n") + code + "\n"}});
      ADD_FAILURE() << code;
    } catch (const DeclError& e) {
      EXPECT_EQ(e.diagnostic().file, "B.cpp") << code;
      EXPECT_EQ(e.diagnostic().line, 2) << code;
      EXPECT_NE(e.diagnostic().message.find(why), std::string::npos) << e.what();
    }
  }
  // Unsuffixed and other-suffixed literals are the code's own business.
  Literals none = scanBodies({{"C.cpp", "auto a = u8\"x\"; auto b = \"\\e\"; auto c = \"x\"sv;\n"}});
  EXPECT_TRUE(none.strings.empty() && none.names.empty());
}

// Without type information: a direct-initialised static is a variable, not a
// function declaration, and a container of any handle type is caught; the
// near-misses around each rule pass. The handle names are a library's.
TEST(Declgen, BodyScanStaticsAndHandleContainers) {
  const std::set<std::string> handles = {"Kinds", "Shape", "Shapes", "Script_Main", "api::"};
  const char* fn = "pc::Value Shape_area(F& f, NN<Shape> self) {\n";
  const char* stat = "a static or thread-local variable";
  const char* cont = "a std:: container of Value or handles";
  struct Case {
    std::string code;  // the finding, if any, is on the code's second line
    const char* why;   // nullptr: passes
  } cases[] = {
      {std::string(fn) + "  static pc::Value v(pc::Value::null());\n}", stat},
      {std::string(fn) + "  static Kinds k(self);\n}", stat},
      {std::string(fn) + "  static Shape s{};\n}", stat},
      {std::string(fn) + "  static int calls(0);\n}", stat},
      {std::string(fn) + "  static const int kLimit = 3;\n}", stat},
      {std::string(fn) + "  thread_local String* last(nullptr);\n}", stat},
      {"namespace {\nstatic pc::Value v(pc::Value::null());\n}", stat},
      {"int ok;\nstatic String* s(nullptr);", stat},
      {"int ok;\nstatic Shape cached(makeShape(3), 4);", stat},
      {"int ok;\nstatic Shape cached(other);", stat},
      {"int ok;\nstatic Value (*hook)(F& f);", stat},
      {"struct Cache {\n  static Value last;\n};", stat},
      {std::string(fn) + "  struct L { static int n; };\n}", stat},
      {"int ok;\nstd::vector<Kinds> kinds;", cont},
      {"int ok;\nstd::map<int, NN<Shape>> shapes;", cont},
      {"int ok;\nstd::vector<tq::vmtest::Shape> shapes;", cont},
      {"int ok;\nstd::array<Shape::Class, 2> classes;", cont},
      {"int ok;\nstd::vector<builtin::Array> arrays;", cont},
      {"int ok;\nstd::deque<api::geom::Point> points;", cont},
      {"int ok;\nstd::vector<String*> names;", cont},
      {"int ok;\nstd::vector<pc::ObjectHandle> objects;", cont},
      {"int ok;\nstd::optional<Script_Main> global;", cont},
      {"int ok;\nstd::vector<std::pair<int, Kinds>> pairs;", cont},
      {std::string(fn) + "  std::vector<pc::Value> copy(args.data(), args.data() + n);\n}", cont},
      {std::string(fn) + "  std::deque<pc::TempValues> buffers;\n}", cont},
      {std::string(fn) + "  auto held = std::make_unique<pc::TempValues>(f, 8);\n}", cont},
      {std::string(fn) + "  pc::TempValues args(f, n + 1);\n  args[0] = f.toValue(self);\n"
                         "  for (uint32_t i : f.loop(n)) args[i + 1] = pc::Value::of(int32_t(i));\n"
                         "  return f.callByName(\"area\"_n, int32_t(n), args.data());\n}",
       nullptr},
      {std::string(fn) + "  return pc::Value::of(static_cast<int32_t>(self.sides()));\n}", nullptr},
      {std::string(fn) + "  static constexpr int kTable[] = {1, 2};\n  return f.number(kTable[0]);\n}",
       nullptr},
      {std::string(fn) + "  auto twice = [&](int x) { return x * 2; };\n  return f.number(twice(1));\n}",
       nullptr},
      {std::string(fn) + "  std::vector<int> sides(4);\n  static_assert(sizeof(int) == 4);\n}",
       nullptr},
      {std::string(fn) + "  std::array<double, Shapes::kCount> areas{};\n}", nullptr},
      {"int ok;\nstatic_assert(std::is_same_v<NN<Shape>, NN<Shape>>);", nullptr},
      {"int ok;\nstatic pc::Value helper(F& f, Value v);", nullptr},
      {"int ok;\nstatic int count(uint32_t, Kinds* k = nullptr);", nullptr},
      {"int ok;\nstatic Value helper(F& f) { return f.undefined(); }", nullptr},
      {"int ok;\nstatic auto sum(int a, int b) -> int { return a + b; }", nullptr},
      {"int ok;\nstatic void none();", nullptr},
      {"int ok;\nstatic bool operator==(Shape a, Shape b);", nullptr},
      {"int ok;\nstatic int sum(const std::vector<int>& xs, ...);", nullptr},
      {"template <class T>\nstatic T first(T a, T b);", nullptr},
      {"struct Util {\n  static int twice(int x);\n  static constexpr int kMax = 4;\n};", nullptr},
      {std::string(fn) + "  struct L { static int twice(int x) { return 2 * x; } };\n}", nullptr},
  };
  for (const Case& c : cases) {
    try {
      scanBodies({{"B.cpp", c.code + "\n"}}, handles);
      EXPECT_EQ(c.why, nullptr) << c.code;
    } catch (const DeclError& e) {
      ASSERT_NE(c.why, nullptr) << c.code << ": " << e.what();
      EXPECT_EQ(e.diagnostic().line, 2) << c.code;
      EXPECT_NE(e.diagnostic().message.find(c.why), std::string::npos) << e.what();
    }
  }
  // Cut anywhere (unbalanced brackets, a declaration without its end), the
  // scan still ends in a finding or none.
  std::string all;
  for (const Case& c : cases) all += c.code + "\n";
  for (size_t n = 0; n <= all.size(); ++n) {
    try {
      scanBodies({{"C.cpp", all.substr(0, n)}}, handles);
    } catch (const DeclError&) {
    }
  }
}

// The names a library's bodies see: its classes as the handle header spells
// them, its scripts' global objects and its dependencies' namespaces.
TEST(Declgen, BodyScanHandleNamesComeFromTheModel) {
  std::set<std::string> names = handleTypeNames(testLibrary());
  for (const char* n : {"Gadget", "IShape", "Circle", "Script_Main"}) EXPECT_TRUE(names.count(n)) << n;
  EXPECT_FALSE(names.count("int"));
  // A builtin library's value classes are handles only under their C++
  // names: its bodies' std::vector<int> must pass.
  Library builtinLike;
  builtinLike.files.push_back({});
  for (const char* n : {"int", "Number", "Class"}) {
    Definition d;
    d.name = n;
    builtinLike.files.back().defs.push_back(d);
  }
  EXPECT_EQ(handleTypeNames(builtinLike), (std::set<std::string>{"int_", "Number", "K3_Class"}));
  scanBodies({{"A.cpp", "std::vector<int> ok;\nstd::vector<double> fine;\n"}},
             handleTypeNames(builtinLike));
}

TEST(Declgen, IdenticalInputGivesByteIdenticalOutputsWrittenOnlyWhenChanged) {
  std::string dir = std::string(TQ_DECLGEN_TESTDATA) + "/testlib/";
  Literals lits = scanBodies({{"Gadget.cpp", *readFileText(dir + "Gadget.cpp")}});
  auto first = generateOutputs(testLibrary(), lits);
  auto second = generateOutputs(testLibrary(), lits);
  EXPECT_EQ(first, second);
  // Where the manifest is named from changes nothing.
  SourceReader elsewhere = [&](const std::string& path) {
    return readFileText(dir + path.substr(std::string("other/place/").size()));
  };
  EXPECT_EQ(generateOutputs(loadLibrary("other/place/library.decl", elsewhere), lits), first);

  namespace fs = std::filesystem;
  fs::path out = fs::temp_directory_path() /
                 ("declgen_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "_" + std::to_string(reinterpret_cast<uintptr_t>(&lits)));
  fs::remove_all(out);
  for (const auto& [name, text] : first) EXPECT_TRUE(writeIfChanged((out / name).string(), text));
  auto stamp = fs::last_write_time(out / "tqtest.abc");
  for (const auto& [name, text] : second) EXPECT_FALSE(writeIfChanged((out / name).string(), text));
  EXPECT_EQ(fs::last_write_time(out / "tqtest.abc"), stamp);
  EXPECT_TRUE(writeIfChanged((out / "tqtest.digest").string(), "changed\n"));
  fs::remove_all(out);
}

// A directory the outputs need that does not exist (or is empty) is filled
// under a staging name and renamed into place whole; an existing one keeps its
// other files, and an unchanged output its time stamp. A run that fails
// leaves nothing staged and names nothing half-built.
TEST(Declgen, OutputDirectoriesAppearWhole) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("declgen_outputs_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto staging = [&] {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().string().ends_with(".declgen-new")) left.push_back(e.path().string());
    return left;
  };
  std::map<std::string, std::string> outputs = {
      {"t.abc", "block"}, {"include/t/p/C.h", "c"}, {"include/t/p/D.h", "d"}, {"bodies/C.bodies.h", "b"}};
  EXPECT_EQ(writeOutputs(root.string(), outputs), 4u);
  for (const auto& [name, text] : outputs) EXPECT_EQ(readFileText((root / name).string()), text) << name;
  EXPECT_TRUE(staging().empty());
  auto stamp = fs::last_write_time(root / "include/t/p/C.h");
  EXPECT_EQ(writeOutputs(root.string(), outputs), 0u);
  EXPECT_EQ(fs::last_write_time(root / "include/t/p/C.h"), stamp);

  // A new package beside an existing one, a changed file, a file left by
  // someone else, and staging left by a run that was stopped.
  { std::ofstream(root / "include/t/p/keep.h") << "mine"; }
  fs::create_directories(root / "include/t/q.declgen-new/stale");
  outputs["include/t/q/E.h"] = "e";
  outputs["include/t/p/D.h"] = "d2";
  outputs["include/t/p/C.h"] = "C";  // the same size, other bytes
  EXPECT_EQ(writeOutputs(root.string(), outputs), 3u);
  EXPECT_EQ(readFileText((root / "include/t/p/C.h").string()), "C");
  EXPECT_EQ(readFileText((root / "include/t/q/E.h").string()), "e");
  EXPECT_FALSE(fs::exists(root / "include/t/q/stale"));
  EXPECT_EQ(readFileText((root / "include/t/p/D.h").string()), "d2");
  EXPECT_EQ(readFileText((root / "include/t/p/keep.h").string()), "mine");
  EXPECT_TRUE(staging().empty());

  // An empty directory (as the build tool makes for declared outputs) is
  // replaced by its staged twin.
  fs::create_directories(root / "made/empty");
  EXPECT_EQ(writeOutputs(root.string(), {{"made/empty/z.h", "z"}}), 1u);
  EXPECT_EQ(readFileText((root / "made/empty/z.h").string()), "z");
  EXPECT_TRUE(staging().empty());

  // Streamed: a name given twice keeps its last text.
  {
    OutputWriter w(root.string());
    EXPECT_TRUE(w.write("fresh/x.h", "one"));
    EXPECT_TRUE(w.write("fresh/x.h", "two"));
    EXPECT_FALSE(fs::exists(root / "fresh"));  // not before finish()
    w.finish();
  }
  EXPECT_EQ(readFileText((root / "fresh/x.h").string()), "two");

  // A file where a directory must be: the run fails, and the directory it
  // had staged never appears.
  { std::ofstream(root / "blocker") << "x"; }
  EXPECT_THROW(writeOutputs(root.string(), {{"a/x.h", "x"}, {"blocker/y.h", "y"}}), std::runtime_error);
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_TRUE(staging().empty());
  fs::remove_all(root);
}

// A manifest may name any path: what is no regular file (a FIFO would block
// the build, a device never end) cannot be read, and a huge file is refused
// before it is read into memory.
TEST(Declgen, InputsAreRegularFilesOfBoundedSize) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("declgen_inputs_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  writeIfChanged((dir / "A.decl").string(), "package {}\n");
  ASSERT_EQ(::mkfifo((dir / "fifo.decl").c_str(), 0600), 0);
  {
    std::ofstream huge(dir / "huge.decl");
  }
  fs::resize_file(dir / "huge.decl", (uintmax_t(64) << 20) + 1);  // sparse: no disk used
  EXPECT_EQ(readFileText((dir / "A.decl").string()), "package {}\n");
  for (const char* name : {"fifo.decl", ".", "missing.decl"})
    EXPECT_EQ(readFileText((dir / name).string()), std::nullopt) << name;
  EXPECT_EQ(readFileText("/dev/zero"), std::nullopt);
  EXPECT_THROW(readFileText((dir / "huge.decl").string()), std::runtime_error);
  fs::remove_all(dir);
}

// Golden texts of the generated outputs; TQ_UPDATE_GOLDEN=1 rewrites them.
// Definitions are found by qualified name through an index, and only a
// name another class declares sends the override check up the chain: a
// 10,000-deep chain (each class overriding one getter and adding a method)
// is read, checked and generated in about a second; the earlier scans made
// this cubic (3,000 deep did not finish in a minute). No time limit here:
// the suite's timeout catches a return to that.
TEST(Declgen, DeepInheritanceChainIsNearLinear) {
  constexpr int kDepth = 10000;
  // The root and every 100th class implement an interface that the root
  // alone fully implements: each is checked against what it inherits.
  std::string decl = "package p {\n  public interface I { function m0():int; function get v():int; }\n";
  for (int i = 0; i < kDepth; ++i)
    decl += "  public class C" + std::to_string(i) + (i ? " extends C" + std::to_string(i - 1) : "") +
            (i % 100 ? "" : " implements I") + " {\n" +
            "    public function m" + std::to_string(i) + "():int;\n    " + (i ? "override " : "") +
            "public function get v():int;\n" +
            (i % 1000 ? "" : "    public var s" + std::to_string(i) + ":int;\n") + "  }\n";
  decl += "}\n";
  Library lib = loadLibrary("library.decl", oneFile(decl).reader());
  EXPECT_EQ(lib.classes.size(), size_t(kDepth) + 1);
  auto out = generateOutputs(lib, {});
  EXPECT_TRUE(out.count("include/t/p/C9999.h"));
  // The slot offsets of the chain come from one walk down it (a walk up
  // from every class was quadratic, and its recursion overflowed the stack
  // under the address sanitizer): every 1000th class adds an int slot, 8
  // bytes of area, past its ancestors'.
  EXPECT_NE(out["include/t/p/C9000.h"].find("p_C9000_fixed, " + std::to_string(32 + 8 * 9) + ")"),
            std::string::npos);
}

// Body files the build compiles together: the batch file includes each by
// its path under the declarations' folder, after one literal check over
// what the scan read in all of them (each text once); a body file of no
// batch keeps its own check under its macro.
TEST(Declgen, BodyBatchesCheckTheirFilesLiteralsTogether) {
  Sources src = oneFile("package p {\n  public class A { public function a():String; }\n}\n");
  src.files["library.decl"] =
      "library t {\n  kind movie;\n  files \"A.decl\", \"B.decl\", \"C.decl\";\n"
      "  scripts per-file entry \"A.decl\";\n}\n";
  src.files["B.decl"] = "package p {\n  public class B { public function b():String; }\n}\n";
  src.files["C.decl"] = "package p {\n  public class C { public function c():String; }\n}\n";
  Library lib = loadLibrary("library.decl", src.reader());
  Literals lits = scanBodies({{"A.cpp", "f.str(\"one\"_s); f.get(v, \"shared\"_n);\n"},
                              {"B.cpp", "f.str(\"two\"_s); f.get(v, \"shared\"_n);\n"},
                              {"C.cpp", "f.str(\"three\"_s);\n"}});
  GenOptions gen;
  gen.bodyDir = "/src/t";
  gen.batches = {{"t_batch_0", {"A.cpp", "B.cpp"}}};
  auto out = generateOutputs(lib, lits, gen);
  ASSERT_TRUE(out.count("bodies/t_batch_0.cpp"));
  const std::string& batch = out["bodies/t_batch_0.cpp"];
  for (const char* text : {"\"one\",", "\"two\",", "\"shared\","})
    EXPECT_NE(batch.find(text), std::string::npos) << text;
  EXPECT_EQ(batch.find("\"shared\","), batch.rfind("\"shared\","));
  EXPECT_EQ(batch.find("three"), std::string::npos);
  size_t a = batch.find("#include \"/src/t/A.cpp\""), b = batch.find("#include \"/src/t/B.cpp\"");
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  EXPECT_LT(batch.find("literalScanned"), a);
  EXPECT_EQ(out.count("bodies/t_batch_1.cpp"), 0u);
  EXPECT_NE(out["bodies/C.bodies.h"].find("#ifdef TQ_PC_BODY_C"), std::string::npos);
  EXPECT_NE(out["bodies/C.bodies.h"].find("\"three\","), std::string::npos);
}

TEST(Declgen, GoldenOutputs) {
  std::string dir = std::string(TQ_DECLGEN_TESTDATA) + "/";
  Literals lits = scanBodies({{"Gadget.cpp", *readFileText(dir + "testlib/Gadget.cpp")}});
  auto out = generateOutputs(testLibrary(), lits);
  bool update = std::getenv("TQ_UPDATE_GOLDEN") != nullptr;
  for (const auto& [name, text] : out) {
    if (name.ends_with(".abc")) continue;  // the block is checked through the reader
    std::string path = dir + "golden/" + name;
    if (update) writeIfChanged(path, text);
    auto want = readFileText(path);
    ASSERT_TRUE(want) << path;
    EXPECT_EQ(text, *want) << name;
  }
  // No golden file is left over from an output that is gone.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "golden")) {
    if (!e.is_regular_file()) continue;
    EXPECT_TRUE(out.count(std::filesystem::relative(e.path(), dir + "golden").string()))
        << e.path();
  }
}

TEST(Declgen, GeneratedRecordsAndChecks) {
  Sources src = oneFile(
      "package geom {\n"
      "  @layout(PointObject)\n  public class Point {\n    public var x:Number;\n    public var y:Number;\n"
      "    public function Point(x:Number = 0, y:Number = 0);\n"
      "    public function get length():Number;\n  }\n"
      "  public class Walker {}\n"
      "  public interface IDrawable { function draw(...rest):void; }\n"
      "}\n",
      "api");
  auto out = generateOutputs(loadLibrary("library.decl", src.reader()), {});
  std::string record = out["t_record.cpp"], all;
  for (const auto& [name, text] : out)
    if (name.starts_with("t_gen_")) all += text;
  // Every class but the interface has a native class record: @layout sizes
  // instances by its struct, a plain class gets zero sizes (sized from its base).
  EXPECT_NE(record.find("{0, &pc::createGeneric, 0, sizeof(PointObject), offsetof(PointObject, x)"),
            std::string::npos);
  EXPECT_NE(record.find("{1, &pc::createGeneric, 0, 0, 0, 0, 0, 0},  // geom.Walker"), std::string::npos);
  EXPECT_EQ(record.find("IDrawable"), std::string::npos);
  // The struct keeps the declared field order and types.
  EXPECT_NE(all.find("static_assert(std::is_same_v<decltype(PointObject::x), double>"), std::string::npos);
  EXPECT_NE(all.find("== offsetof(PointObject, y), \"y follows x as in the declarations\")"),
            std::string::npos);
  // The constructor's prologue stores NaN in both Number slots before the
  // declared defaults are read; the interface's class initializer exists.
  EXPECT_NE(all.find("  self.set_x(pc::NaN);\n  self.set_y(pc::NaN);\n#ifndef NDEBUG\n"
                     "  pc::checkSlotDefaults(f, self);\n#endif\n  double p_x = argc >= 1 ? "
                     "pc::fromBits<double>(a[1]) : 0.0;"),
            std::string::npos);
  EXPECT_NE(out["t_functions.cpp"].find("&inv_t_"), std::string::npos);
  EXPECT_NE(all.find("// geom::IDrawable$cinit"), std::string::npos);
  EXPECT_NE(out["t_functions.cpp"].find("nullptr,  // 7 geom::IDrawable/draw"), std::string::npos);
}

// Pending natives keep their NATIVE binding with a generated thunk that
// raises 1001 and names no handler; a pending native class gets the generic
// record (its C++ types do not exist yet) and its natives are stubs even
// unmarked; the pending list groups the stubs by owning class.
TEST(Declgen, PendingNativesAndNativeClasses) {
  Sources src = oneFile(
      "package geom {\n"
      "  [native(cls=\"GaugeClass\", instance=\"GaugeObject\")]\n  public class Gauge {\n"
      "    public native function get level():int;\n"
      "    @pending public native function tare(x:int):Boolean;\n"
      "    @pending public function later():void;\n  }\n"
      "  [native(cls=\"DialClass\", instance=\"DialObject\")]\n  @pending\n  public class Dial {\n"
      "    public static native function spin(...turns):Number;\n    public function plain():void;\n  }\n"
      "  @pending public function loose():void;\n"
      "}\n",
      "api");
  Library lib = loadLibrary("library.decl", src.reader());
  auto out = generateOutputs(lib, {});
  std::string record = out["t_record.cpp"], thunks;
  for (const auto& [name, text] : out)
    if (name.ends_with("_thunks.cpp")) thunks += text;
  for (const MethodRec& m : lib.methods)
    if (m.name == "geom::Gauge/tare" || m.name == "geom::Dial/spin") {
      EXPECT_EQ(m.binding, Binding::Native) << m.name;
      EXPECT_TRUE(m.pending) << m.name;
    }
  EXPECT_NE(thunks.find("pc::notImplemented(f, \"geom::Gauge/tare\");"), std::string::npos) << thunks;
  EXPECT_NE(thunks.find("pc::notImplemented(f, \"geom::Dial/spin\");"), std::string::npos);
  EXPECT_NE(thunks.find("self->get_level()"), std::string::npos) << "a finished native keeps its handler";
  EXPECT_EQ(thunks.find("tare("), std::string::npos);
  EXPECT_NE(record.find("&pc::createNative<GaugeClass, GaugeObject>"), std::string::npos);
  EXPECT_NE(record.find("&pc::createGeneric, 0, 0, 0, 0, 0, 0},  // geom.Dial"), std::string::npos);
  EXPECT_EQ(record.find("DialClass"), std::string::npos);
  EXPECT_EQ(out["t.pending"],
            "# Pending stubs of library t by owning class; a class marked [native] is\n"
            "# pending as a whole.\n"
            "A.decl\n  geom::loose\n"
            "geom.Dial [native]\n  geom::Dial/spin\n"
            "geom.Gauge\n  geom::Gauge/tare\n  geom::Gauge/later\n");
}

// Declared numeric defaults reach the invokers and slot prologues as the
// values the block stores: untyped numbers past the int range, -0 and hex
// texts of a float keep their value, and a Number past the double range
// is Infinity rather than a literal the compiler rejects.
TEST(Declgen, NumericDefaultsKeepTheirValue) {
  Sources src = oneFile(
      "package {\n  public class D {\n    public var z:Number = -0;\n    public var big:* = 3000000000;\n"
      "    public function D();\n"
      "    public function m(a:* = 3000000000, b:Object = -0, c:float = 0x10,\n"
      "                      e:* = -7, g:* = 2.5, h:Number = 1e400, i:uint = 0xFFFFFFFF):void;\n  }\n}\n",
      "movie", "  abc 47.16;\n");
  auto out = generateOutputs(loadLibrary("library.decl", src.reader()), {});
  std::string all;
  for (const auto& [name, text] : out)
    if (name.starts_with("t_gen_")) all += text;
  for (const char* expr : {"self.set_z(-0.0);", "self.set_big(f.number(3000000000.0));",
                           ": f.number(3000000000.0);", ": f.number(-0.0);", ": float(16.0);",
                           ": pc::Value::of(int32_t(-7));", ": f.number(2.5);", ": pc::Infinity;",
                           ": uint32_t(0xFFFFFFFFu);"}) {
    EXPECT_NE(all.find(expr), std::string::npos) << expr;
  }
}

// A prototype function that reads its own argument list gets it as the
// body's last parameter (and the block asks the VM to make it).
TEST(Declgen, ProtoFunctionsMayUseTheirArguments) {
  Sources src = oneFile(
      "package {\n  public class D {\n    public function D();\n    static init {\n"
      "      proto f = function(a:* = undefined):Number uses arguments;\n"
      "      proto g = function(a:* = undefined):Number;\n    }\n  }\n}\n",
      "movie", "  abc 47.16;\n");
  auto out = generateOutputs(loadLibrary("library.decl", src.reader()), {});
  std::string all;
  for (const auto& [name, text] : out) all += text;
  EXPECT_NE(all.find("double D_proto_f(pc::Frame& f, pc::Value self, pc::Value a, NN<builtin::Array> arguments);"),
            std::string::npos);
  EXPECT_NE(all.find("double D_proto_g(pc::Frame& f, pc::Value self, pc::Value a);"), std::string::npos);
}

// `@restspan` hands the body its rest values in place (the caller's argument
// words) rather than a new Array; it is the tool's alone, so the block is
// byte for byte the one without it.
TEST(Declgen, ProtoFunctionsMayReadTheirRestInPlace) {
  auto load = [](const std::string& step) {
    return loadLibrary("library.decl",
                       oneFile("package {\n  public class D {\n    public function D();\n    static init {\n" + step +
                                   "    }\n  }\n}\n",
                               "movie", "  abc 47.16;\n")
                           .reader());
  };
  Library span = load("      @restspan proto push = function(a:int, ...args):uint;\n");
  Library array = load("      proto push = function(a:int, ...args):uint;\n");
  EXPECT_EQ(emitBlock(span), emitBlock(array));
  std::string all;
  for (const auto& [name, text] : generateOutputs(span, {})) all += text;
  EXPECT_NE(all.find("uint32_t D_proto_push(pc::Frame& f, pc::Value self, int32_t a, pc::Rest args);"),
            std::string::npos);
  EXPECT_NE(all.find("pc::Rest p_args(pc::restValues(argc, a, 1));"), std::string::npos);
  EXPECT_EQ(all.find("restArray"), std::string::npos);
}

// A `static` step stores a new function on the class object itself; its
// body is named for the class, like a prototype function's for the
// prototype.
TEST(Declgen, StaticStepsStoreAFunctionOnTheClass) {
  Sources src = oneFile(
      "package {\n  public class D {\n    public function D();\n    static init {\n"
      "      static make = function(...codes):String;\n      proto g = function():Number;\n"
      "      dontenum;\n    }\n  }\n}\n",
      "movie", "  abc 47.16;\n");
  Library lib = loadLibrary("library.decl", src.reader());
  std::vector<std::string> names;
  for (const MethodRec& m : lib.methods) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"D$cinit", "D/make", "D/g", "D", "script A"}));
  auto out = generateOutputs(lib, {});
  std::string all;
  for (const auto& [name, text] : out) all += text;
  EXPECT_NE(all.find("String* D_class_make(pc::Frame& f, pc::Value self, NN<builtin::Array> codes);"),
            std::string::npos);
  EXPECT_NE(all.find("f.set(self, \"make\"_n, f.newFunction("), std::string::npos);
  EXPECT_NE(all.find("f.protoStore(self, \"g\"_n, f.newFunction("), std::string::npos);
}

// A Namespace constant's text default is its URI: the class initializer
// stores the interned namespace of that URI (a String default elsewhere
// stays a String).
TEST(Declgen, NamespaceConstantsTakeAUriText) {
  Sources src = oneFile(
      "package {\n  public class N {\n    public static const ns:Namespace = \"u.v\";\n"
      "    public static const s:String = \"u.v\";\n  }\n}\n",
      "movie", "  abc 47.16;\n");
  auto out = generateOutputs(loadLibrary("library.decl", src.reader()), {});
  std::string all;
  for (const auto& [name, text] : out)
    if (name.starts_with("t_gen_")) all += text;
  EXPECT_NE(all.find("pc::namespaceDefault(f, \"u.v\")"), std::string::npos) << all;
  EXPECT_NE(all.find("pc::stringDefault(f, \"u.v\")"), std::string::npos);
}

// A builtin library's natives live below it and cannot name its handles: a
// class-typed parameter reaches the handler as a value and a class-typed
// result is coerced to the class in the thunk. Other libraries' handlers
// keep the handles.
TEST(Declgen, BuiltinNativesTakeClassTypedValues) {
  const char* decl =
      "package {\n"
      "  public class Object { public function Object() = empty; }\n"
      "  [native(cls=\"PipeClass\", instance=\"PipeObject\", methods=\"auto\")]\n  public class Pipe {\n"
      "    public function Pipe() = super();\n"
      "    public native function join(other:Pipe, n:int = 0, more:Pipe = null):Pipe;\n"
      "    public static native function make(s:String):Pipe;\n  }\n"
      "}\n";
  auto thunksOf = [](const Sources& src) {
    std::string thunks;
    for (const auto& [name, text] : generateOutputs(loadLibrary("library.decl", src.reader()), {}))
      if (name.ends_with("_thunks.cpp")) thunks += text;
    return thunks;
  };
  std::string builtin = thunksOf(oneFile(
      std::string(decl).replace(10, 0, "  public final class int {}\n  public final class String {}\n"), "builtin"));
  for (const char* want :
       {"pc::Value (PipeObject::*)(pc::Value, int32_t, pc::Value)",
        "return pc::toBits(f.coerce<t::Pipe>(self->join(pc::Value::ofObject(pc::fromBits<t::Pipe>(a[1]).p), ",
        "argc >= 3 ? pc::Value::ofObject(pc::fromBits<t::Pipe>(a[3]).p) : pc::Value::null()",
        "pc::Value (PipeClass::*)(String*)", "return pc::toBits(f.coerce<t::Pipe>(self->make("})
    EXPECT_NE(builtin.find(want), std::string::npos) << want << "\n" << builtin;
  std::string api = thunksOf(oneFile(decl, "api"));
  EXPECT_NE(api.find("t::Pipe (PipeObject::*)(t::Pipe, int32_t, t::Pipe)"), std::string::npos) << api;
}

// A native's typed call goes past its thunk only where the thunk's call
// needs nothing of its frame: a String default, rest values, a pending stub
// and a builtin library's natives keep the table's entry; base calls too.
TEST(Declgen, NativeTypedCallsGoDirectOnlyWhereTheFrameIsNotNeeded) {
  const char* decl =
      "package {\n"
      "  public class Object { public function Object() = empty; }\n"
      "  [native(cls=\"PipeClass\", instance=\"PipeObject\", methods=\"auto\")]\n  public class Pipe {\n"
      "    public function Pipe() = super();\n"
      "    public native function width(n:int = 3, k:Number = 0.5):int;\n"
      "    public native function label(s:String = \"x\"):int;\n"
      "    public native function many(...rest):int;\n"
      "    @pending public native function later():int;\n  }\n"
      "}\n";
  auto outputsOf = [](const Sources& src) {
    std::string header, thunks;
    for (const auto& [name, text] : generateOutputs(loadLibrary("library.decl", src.reader()), {})) {
      if (name.ends_with("_thunks.cpp")) thunks += text;
      if (name.ends_with("/Pipe.h")) header += text;
    }
    return std::make_pair(header, thunks);
  };
  auto [header, thunks] = outputsOf(oneFile(decl, "api"));
  auto callOf = [&](const std::string& sig) {
    size_t at = header.find("::Ops::" + sig);
    return at == std::string::npos ? std::string() : header.substr(at, header.find("\n}\n", at) - at);
  };
  struct Row {
    const char* call;
    bool direct;
  } rows[] = {{"width(int32_t p_n, double p_k)", true}, {"width()", true}, {"label(String* p_s)", false},
              {"many(pc::Rest rest)", false}, {"later()", false}};
  for (const Row& r : rows) {
    std::string call = callOf(r.call);
    ASSERT_FALSE(call.empty()) << r.call << "\n" << header;
    EXPECT_EQ(call.find("pc::callNative(") != std::string::npos, r.direct) << call;
    EXPECT_EQ(call.find("pc::callDispatch") != std::string::npos, !r.direct) << call;
  }
  size_t base = header.find("::Super::width(int32_t p_n, double p_k)");
  ASSERT_NE(base, std::string::npos) << header;
  EXPECT_NE(header.substr(base, header.find("\n}\n", base) - base).find("pc::callInTable("), std::string::npos);
  // The direct function is the thunk's call without its frame and count check.
  size_t direct = thunks.find("uint64_t direct_");
  ASSERT_NE(direct, std::string::npos) << thunks;
  EXPECT_NE(thunks.find("Pipe/width", direct), std::string::npos) << thunks;
  std::string body = thunks.substr(direct, thunks.find("\n}\n", direct) - direct);
  EXPECT_EQ(body.find("pc::Frame"), std::string::npos) << body;
  EXPECT_NE(body.find("argc >= 1 ? pc::fromBits<int32_t>(a[1]) : int32_t(3)"), std::string::npos) << body;
  // Only width has one.
  EXPECT_EQ(thunks.find("uint64_t direct_", direct + 1), std::string::npos) << thunks;

  std::string builtin = outputsOf(oneFile(
      std::string(decl).replace(10, 0, "  public final class int {}\n  public final class String {}\n"
                                       "  public final class Number {}\n"), "builtin")).second;
  EXPECT_EQ(builtin.find("direct_"), std::string::npos) << builtin;
}

// Script names that are C++ keywords or the names handles and generated code
// already use become other C++ names; their generated code is compiled by
// the builtin library, which declares these classes.
TEST(Declgen, ClassNamesThatAreNoCppNames) {
  Sources src = oneFile(
      "package {\n"
      "  public class Object { public function Object() = empty; }\n"
      "  [native(instance=\"tq::FunctionObject\")]\n  public class Class {}\n"
      "  public final class int {}\n  public final class String {}\n"
      "  public class Thing {\n    private var _id:int;\n    public static const KIND:int = 3;\n"
      "    public function Thing(m:* = \"none\");\n    public function get id():int = slot _id;\n  }\n"
      "  public class Super {}\n  public class Base extends Super {}\n"
      "}\n",
      "builtin");
  auto out = generateOutputs(loadLibrary("library.decl", src.reader()), {});
  std::string handles = out["t_handles.h"], all;
  for (const auto& [name, text] : out)
    if (name.starts_with("t_gen_")) all += text;
  for (const char* decl : {"struct K3_Class : pc::ObjectHandle {", "struct int_ : pc::ObjectHandle {",
                           "struct K3_String : pc::ObjectHandle {", "struct K3_Base : t::K3_Super {",
                           "  struct Super;\n  using Base = t::K3_Super;\n"})
    EXPECT_NE(handles.find(decl), std::string::npos) << decl;
  EXPECT_NE(out["include/t/Class.h"].find("struct K3_Class::Class : pc::ClassHandle {"), std::string::npos);
  // A native class without a class type: a plain class object, instances
  // sized by the native type.
  EXPECT_NE(out["t_record.cpp"].find("{1, &pc::createGeneric, 0, sizeof(tq::FunctionObject), "
                                     "sizeof(tq::FunctionObject), 0, 0, 0},  // Class"),
            std::string::npos);
  // An untyped parameter's string default is a value; a value class's
  // receiver is its primitive, so no base constructor runs on it.
  EXPECT_NE(all.find("pc::Value p_m = argc >= 1 ? pc::fromBits<pc::Value>(a[1]) : "
                     "pc::Value::of(pc::stringDefault(f, \"none\"));"),
            std::string::npos);
  EXPECT_NE(all.find("  [[maybe_unused]] auto self = pc::fromBits<int32_t>(a[0]);\n  return pc::kUndefinedBits;\n"),
            std::string::npos);
  // Private slots and constant initializers are reached from bodies and
  // generated code only.
  std::string header = out["include/t/Thing.h"], bodies = out["bodies/A.bodies.h"];
  EXPECT_EQ(header.find("_id()"), std::string::npos);
  EXPECT_EQ(header.find("init_KIND"), std::string::npos);
  EXPECT_NE(header.find("int32_t KIND() const"), std::string::npos);
  EXPECT_NE(bodies.find("inline int32_t _id(NN<t::Thing> self)"), std::string::npos);
  EXPECT_NE(bodies.find("inline void set__id(NN<t::Thing> self, int32_t v)"), std::string::npos);
  EXPECT_NE(bodies.find("inline void init_KIND(NN<t::Thing::Class> self, int32_t v)"), std::string::npos);
  EXPECT_NE(all.find("return pc::toBits(_id(self));"), std::string::npos);
  EXPECT_NE(all.find("  init_KIND(self, int32_t(3));"), std::string::npos);
}

}  // namespace
}  // namespace tq::declgen
