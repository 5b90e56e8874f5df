// Libraries that depend on others: the classes each dependency declares are
// typed as that library's handles, builtin classes as the builtin library's
// (or the fallback's), and what the build passes is checked.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyze.h"
#include "body_scan.h"
#include "cpp_emit.h"
#include "declgen_test_support.h"
#include "diagnostics.h"

namespace tq::declgen {
namespace {

std::string manifest(const std::string& name, const std::string& kind, const std::string& depends,
                     const std::string& file) {
  return "library " + name + " {\n  kind " + kind + ";\n" +
         (depends.empty() ? "" : "  depends " + depends + ";\n") + "  files \"" + file +
         "\";\n  scripts per-file entry \"" + file + "\";\n}\n";
}

// app depends on ui and net; ui on the builtin library, net on core. ui and
// net both declare shared.Clash.
Sources world(const std::string& appDecl, const std::string& appDepends = "ui, net") {
  return {{
      {"library.decl", manifest("app", "movie", appDepends, "A.decl")},
      {"A.decl", appDecl},
      {"builtin/library.decl", manifest("builtin", "builtin", "", "Core.decl")},
      {"builtin/Core.decl",
       "package {\n  public class Object {}\n  public class Error {}\n"
       "  public class Array {}\n}\n"},
      {"ui/library.decl", manifest("ui", "api", "builtin", "Ui.decl")},
      {"ui/Ui.decl",
       "package ui {\n  public class Widget {}  public class Slotted { public var label:Error; }\n"
       "  public interface IThing { function poke():void; }\n"
       "  class Hidden {}\n}\npackage shared {\n  public class Clash {}\n}\n"},
      {"net/library.decl", manifest("net", "api", "core", "Net.decl")},
      {"net/Net.decl",
       "package net {\n  public class Socket {}\n}\n"
       "package shared {\n  public class Clash {}\n}\n"},
      {"core/library.decl", manifest("core", "api", "", "Core.decl")},
      {"core/Core.decl", "package core {\n  public class Buffer {}\n}\n"},
  }};
}

const std::vector<std::string> kAll = {"ui/library.decl", "net/library.decl",
                                       "builtin/library.decl", "core/library.decl"};

Library load(const Sources& src, const std::vector<std::string>& deps = kAll) {
  Options o;
  o.dependencyManifests = deps;
  return loadLibrary("library.decl", src.reader(), o);
}

TEST(DeclgenDependencies, ClassesAreTypedByTheLibraryThatDeclaresThem) {
  // ui's internal class and core's (core is only net's dependency) are
  // named with extern: no dependency shows them.
  Sources src = world(
      "import net.*;\nextern ui.Hidden, core.Buffer;\n"
      "package game {\n"
      "  public class Button extends ui.Widget implements ui.IThing {\n"
      "    public function poke():void;\n"
      "    public function wire(s:Socket, e:Error, a:Array, w:ui.Widget, i:ui.IThing, "
      "h:ui.Hidden,\n"
      "                         b:core.Buffer):Error;\n"
      "  }\n}\n");
  auto out = generateOutputs(load(src), {});
  std::string handles = out["app_handles.h"], header = out["include/app/game/Button.h"];
  // Each dependency's class under its own library's namespace, a builtin
  // class under the builtin library's (reached through ui), and a class no
  // dependency shows (ui's internal one; core is only net's dependency) as
  // a plain object handle.
  EXPECT_NE(
      header.find(
          "builtin::Error wire(net::net::Socket s, builtin::Error e, builtin::Array a, "
          "ui::ui::Widget w, ui::ui::IThing i, pc::ObjectHandle h, pc::ObjectHandle b) const;"),
      std::string::npos)
      << header;
  // The base is ui's handle and its class header (Ops, Super) is included;
  // the handle converts to ui's interface.
  EXPECT_NE(handles.find("struct Button : ui::ui::Widget {"), std::string::npos) << handles;
  EXPECT_NE(handles.find("operator ui::ui::IThing() const"), std::string::npos);
  EXPECT_NE(header.find("#include \"ui/ui/Widget.h\""), std::string::npos);
  EXPECT_NE(header.find("struct Button::Ops : ui::ui::Widget::Ops {"), std::string::npos);
  // The direct dependencies' handle headers; the builtin library's own
  // handles come through ui's, so never the support layer's stand-ins
  // (both define builtin::Object).
  EXPECT_NE(handles.find("#include \"ui_handles.h\"\n#include \"net_handles.h\"\n"),
            std::string::npos);
  EXPECT_EQ(handles.find("vm/exec/pc/builtin_handles.h"), std::string::npos);

  // Without the builtin library in reach, builtin classes are the support
  // layer's fallback handles, whose header is included.
  Sources alone = world(
      "package {\n  public class A {\n"
      "    public function f(s:net.Socket, e:Error, d:Date):void;\n  }\n}\n",
      "net");
  out = generateOutputs(load(alone, {"net/library.decl", "core/library.decl"}), {});
  EXPECT_NE(out["include/app/A.h"].find(
                "void f(net::net::Socket s, builtin::Error e, pc::ObjectHandle d) const;"),
            std::string::npos)
      << out["include/app/A.h"];
  EXPECT_NE(out["app_handles.h"].find(
                "#include \"vm/exec/pc/builtin_handles.h\"\n#include \"net_handles.h\"\n"),
            std::string::npos);
}

// The builtin library is the one named builtin, as the generated code spells
// its namespace: a builtin-kind test library under another name, reached
// through a dependency, provides no builtin classes, and the fallback
// handles stay in use.
// A class below a dependency's sealed class has its slots laid out past
// the base's, which the tool reads from the dependency's declarations.
TEST(DeclgenDependencies, FixedSlotOffsetsFollowADependencysBase) {
  Sources src = world(
      "package game {\n"
      "  public class Tag extends ui.Slotted { public var n:Array; }\n"
      "  public class Plain extends ui.Widget { public var n:Array; }\n"
      "}\n");
  auto out = generateOutputs(load(src), {});
  // ui.Slotted's reference takes 32..40: Tag's follows at 40; Widget has
  // no slots, so Plain's is the first at 32.
  EXPECT_NE(out["include/app/game/Tag.h"].find("game_Tag_fixed, 40)"), std::string::npos)
      << out["include/app/game/Tag.h"];
  EXPECT_NE(out["include/app/game/Plain.h"].find("game_Plain_fixed, 32)"), std::string::npos);
}

TEST(DeclgenDependencies, OnlyTheLibraryNamedBuiltinProvidesBuiltinClasses) {
  Sources src = world("package {\n  public class A {\n    public function f(e:Error):void;\n  }\n}\n", "ui");
  src.files["builtin2/library.decl"] = manifest("minb", "builtin", "", "Core.decl");
  src.files["builtin2/Core.decl"] = src.files["builtin/Core.decl"];
  src.files["ui/library.decl"] = manifest("ui", "api", "minb", "Ui.decl");
  auto out = generateOutputs(load(src, {"ui/library.decl", "builtin2/library.decl"}), {});
  EXPECT_NE(out["include/app/A.h"].find("void f(builtin::Error e) const;"), std::string::npos)
      << out["include/app/A.h"];
  EXPECT_NE(out["app_handles.h"].find("#include \"vm/exec/pc/builtin_handles.h\"\n"), std::string::npos);
}

// Bodies see every library in reach, directly or not: a container of one of
// their handles is refused like one of the library's own.
TEST(DeclgenDependencies, BodyLintKnowsEveryLibraryInReach) {
  Library lib = load(world("package {\n  public class A {}\n}\n"));
  std::set<std::string> names = handleTypeNames(lib);
  for (const char* ns : {"ui::", "net::", "core::", "builtin::"})
    EXPECT_TRUE(names.count(ns)) << ns;
  EXPECT_THROW(scanBodies({{"A.cpp", "std::vector<core::core::Buffer> kept;\n"}}, names),
               DeclError);
}

struct DepCase {
  const char* what;
  std::string appDecl;
  std::vector<std::string> deps;
  std::map<std::string, std::string> patch;  // files replaced in the world
  std::string file;
  int line;
  const char* text;
};

// <lib>_imports.h wraps the public package functions of the direct
// dependencies and of the builtin library: one overload per count of
// trailing defaults left out, a template for rest values, types as this
// library names them (a class of the function's own package included),
// and the unqualified name only where one package declares it. The
// qualified names join this library's pool.
TEST(DeclgenDependencies, ImportsHeaderWrapsDependencyPackageFunctions) {
  Sources src = world("package app {\n  public class Main {}\n}\n");
  src.files["ui/Ui.decl"] =
      "package ui {\n  public class Widget {}\n"
      "  public function poke(n:int, w:Widget = null, ...more):String;\n"
      "  public function count():int;\n  function hidden():void;\n}\n";
  src.files["net/Net.decl"] = "package net {\n  public function poke():void;\n}\n";
  src.files["core/Core.decl"] = "package core {\n  public function deep():void;\n}\n";
  src.files["builtin/Core.decl"] =
      "package {\n  public class Object {}\n  public class Error {}\n  public class Array {}\n"
      "  public function parseInt(s:String = \"NaN\", radix:int = 0):Number;\n}\n";
  auto out = generateOutputs(load(src), {});
  const std::string& h = out["app_imports.h"];
  for (const char* want : {
           "namespace app::imports::ui {",
           "inline String* poke(pc::Frame& f, int32_t n) {",
           "template <class... Rest>\ninline String* poke(pc::Frame& f, int32_t n, ui::ui::Widget w, Rest... rest) {",
           "return f.coerceString(r);",
           "inline int32_t count(pc::Frame& f) {",
           "namespace app::imports {\nusing ui::count;\n}",
           "namespace app::imports::net {\n// net.poke (library net)\ninline pc::NameLit poke_name() {",
           "inline double parseInt(pc::Frame& f) {",
           "inline double parseInt(pc::Frame& f, String* s, int32_t radix) {",
           "\"ui::poke\"",
       })
    EXPECT_NE(h.find(want), std::string::npos) << want << "\n" << h;
  for (const char* absent : {"using ui::poke", "using net::poke", "hidden", "deep"})
    EXPECT_EQ(h.find(absent), std::string::npos) << absent;
  // The names are in the pool: the literal table lists them.
  EXPECT_NE(out["app_literals.cpp"].find("\"ui::poke\""), std::string::npos);
  EXPECT_NE(out["app_literals.cpp"].find("\"parseInt\""), std::string::npos);
}

TEST(DeclgenDependencies, Diagnostics) {
  const std::string plain = "package {\n  public class A {}\n}\n";
  const DepCase cases[] = {
      {"a name two dependencies declare",
       "package {\n  public class A {\n    public function f(c:shared.Clash):void;\n  }\n}\n",
       kAll,
       {},
       "A.decl",
       3,
       "type shared.Clash is declared by both ui (ui/Ui.decl:7) and net (net/Net.decl:5)"},
      {"a direct dependency without its manifest",
       plain,
       {"ui/library.decl", "builtin/library.decl"},
       {},
       "library.decl",
       3,
       "library app depends on net, but the build gave no manifest of net"},
      {"an indirect dependency without its manifest",
       plain,
       {"ui/library.decl", "net/library.decl", "core/library.decl"},
       {},
       "ui/library.decl",
       3,
       "library ui depends on builtin, but the build gave no manifest of builtin"},
      {"a manifest of no dependency",
       plain,
       {"ui/library.decl", "net/library.decl", "builtin/library.decl", "core/library.decl",
        "x/library.decl"},
       {{"x/library.decl", manifest("x", "api", "", "X.decl")}},
       "x/library.decl",
       1,
       "library x is no dependency of app"},
      {"a library given twice",
       plain,
       {"ui/library.decl", "net/library.decl", "builtin/library.decl", "core/library.decl",
        "ui/library.decl"},
       {},
       "ui/library.decl",
       1,
       "library ui is given twice"},
      {"a cycle",
       plain,
       kAll,
       {{"core/library.decl", manifest("core", "api", "app", "Core.decl")}},
       "core/library.decl",
       3,
       "library core depends on app, which depends on it"},
      {"a dependency that depends on itself",
       plain,
       kAll,
       {{"ui/library.decl", manifest("ui", "api", "builtin, ui", "Ui.decl")}},
       "ui/library.decl",
       3,
       "library ui depends on itself"},
      {"a cycle among the dependencies only",
       plain,
       kAll,
       {{"core/library.decl", manifest("core", "api", "net", "Core.decl")}},
       "core/library.decl",
       3,
       "library core depends on net, which depends on it"},
      {"one name in two dependencies' packages imported whole",
       "import ui.*;\nimport net.*;\npackage {\n  public class A {\n"
       "    public function f(w:Widget):void;\n  }\n}\n",
       kAll,
       {{"net/Net.decl", "package net {\n  public class Widget {}\n}\n"}},
       "A.decl",
       5,
       "type Widget is ambiguous (ui.Widget or net.Widget)"},
      {"a class of the library and a dependency's of a package imported whole",
       "import ui.*;\npackage game {\n  public class Widget {}\n}\npackage {\n"
       "  public class A {\n    public function f(w:Widget):void;\n  }\n}\n",
       kAll,
       {},
       "A.decl",
       7,
       "type Widget is ambiguous (game.Widget or ui.Widget)"},
      {"a dependency's interface as a base",
       "package {\n  public class A extends ui.IThing {}\n}\n",
       kAll,
       {},
       "A.decl",
       2,
       "A extends the interface ui.IThing of ui"},
      {"a dependency's final class as a base",
       "package {\n  public class A extends net.Socket {}\n}\n",
       kAll,
       {{"net/Net.decl", "package net {\n  public final class Socket {}\n}\n"}},
       "A.decl",
       2,
       "A extends the final class net.Socket of net"},
      {"a final class of the library as a base",
       "package {\n  public final class B {}\n  public class A extends B {}\n}\n",
       kAll,
       {},
       "A.decl",
       3,
       "A extends the final class B"},
      {"a dependency's class as an interface",
       "package {\n  public class A implements net.Socket {}\n}\n",
       kAll,
       {},
       "A.decl",
       2,
       "A implements the class net.Socket of net"},
  };
  for (const DepCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sources src = world(c.appDecl);
    for (const auto& [path, text] : c.patch) src.files[path] = text;
    try {
      load(src, c.deps);
      ADD_FAILURE() << "no diagnostic";
    } catch (const DeclError& e) {
      const Diagnostic& d = e.diagnostic();
      EXPECT_EQ(d.file, c.file);
      EXPECT_EQ(d.line, c.line);
      EXPECT_NE(d.message.find(c.text), std::string::npos) << d.text();
    }
  }
}

}  // namespace
}  // namespace tq::declgen
