// Hostile declaration files through the real tool: each is refused with
// its file:line, or generated at a size that grows with the input's, never
// with its square, within a memory cap the child runs under.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
};

// The manifest of library `name` with one class file, A.decl.
std::string manifest(const std::string& name) {
  return "library " + name + " {\n  kind movie;\n  files \"A.decl\";\n  scripts per-file entry \"A.decl\";\n}\n";
}

// `count` int parameters p0.., one per line, the last `defaults` of them
// with a default.
std::string params(int count, int defaults) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += (i ? ",\n" : "") + std::string("p") + std::to_string(i) + ":int" +
         (i >= count - defaults ? " = " + std::to_string(i) : "");
  return s;
}

class HostileDeclarations : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("declgen_hostile_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  ToolRun declgen(const std::string& library, const std::string& decl) {
    std::ofstream(dir / "library.decl") << library;
    std::ofstream(dir / "A.decl") << decl;
    return run();
  }
  ToolRun run(const std::string& extra = "") {
    fs::remove_all(dir / "out");
    std::string command;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A blow-up fails here instead of filling the machine (the sanitizers
    // reserve more address space than this).
    command = "ulimit -v 1048576; ";
#endif
    command += std::string(TQ_DECLGEN_BIN) + " --manifest " + (dir / "library.decl").string() + " --out " +
               (dir / "out").string() + extra + " 2>&1";
    ToolRun r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
  }
  fs::path dir;
};

TEST_F(HostileDeclarations, AreRefusedWithTheirFileAndLine) {
  const std::string kClass = "package {\n  public class A {\n    public function f(\n";  // params from line 4
  const struct {
    const char* what;
    std::string library, decl;
    std::string where;  // the diagnostic's start
    const char* text;
  } cases[] = {
      {"10,000 parameters, all defaulted", manifest("t"), kClass + params(10000, 10000) + "):void;\n  }\n}\n",
       "A.decl:259: error: ", "parameter 256: a method takes at most 255 parameters"},
      {"256 parameters, one past the count", manifest("t"), kClass + params(256, 0) + "):void;\n  }\n}\n",
       "A.decl:259: error: ", "parameter 256: a method"},
      {"300 parameters of a package function", manifest("t"),
       "package {\n  public class A {}\n  public function g(\n" + params(300, 0) + "):void;\n}\n",
       "A.decl:259: error: ", "parameter 256: a method"},
      {"300 parameters of a closure", manifest("t"),
       "package {\n  public class A {\n    public function f():void {\n      closure c(\n" + params(300, 0) +
           "):void;\n    }\n  }\n}\n",
       "A.decl:260: error: ", "parameter 256: a method"},
      {"50,000-part package name", manifest("t"),
       "package a" + std::string(49999 * 2, '.') + " {\n  public class A {}\n}\n", "A.decl:2: error: ",
       "package name a.a.a"},
      {"50,000-part extern name", manifest("t"),
       "package {\n  public class A {}\n}\nextern a" + std::string(49999 * 2, '.') + ".B;\n", "A.decl:4: error: ",
       "extern name a.a.a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string decl = c.decl;
    // Dotted names: every '.' pair becomes ".a".
    for (size_t at = decl.find(".."); at != std::string::npos; at = decl.find("..", at)) decl[at + 1] = 'a';
    ToolRun r = declgen(c.library, decl);
    EXPECT_EQ(r.status, 1) << r.out.substr(0, 400);
    EXPECT_EQ(r.out.rfind(c.where, 0), 0u) << r.out.substr(0, 400);
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out.substr(0, 400);
    EXPECT_LT(r.out.size(), 300u);
  }
  // A listed file too large to be a declaration (sparse: no disk used)
  // fails at the manifest line that lists it.
  std::ofstream(dir / "library.decl") << manifest("t");
  { std::ofstream huge(dir / "A.decl"); }
  fs::resize_file(dir / "A.decl", (uintmax_t(64) << 20) + 1);
  ToolRun r = run();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.rfind((dir / "library.decl:3: error: ").string(), 0), 0u) << r.out;
  EXPECT_NE(r.out.find("larger than 64 MiB"), std::string::npos) << r.out;
}

// 255 defaulted parameters, the most a method takes: typed calls come for
// the first 16 optional counts and all of them, not one per count (which
// made 3 MB of header from 4 KB here and 5 GB from 10,000 defaults).
TEST_F(HostileDeclarations, ManyDefaultsGiveAFewTypedCallForms) {
  const std::string decl =
      "package {\n  public class A {\n    public function f(\n" + params(255, 255) + "):void;\n  }\n}\n";
  ToolRun r = declgen(manifest("t"), decl);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 400);
  std::ifstream in(dir / "out/include/t/A.h");
  std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_LT(header.size(), 100 * decl.size());
  // Declared in Ops and Super, by the last parameter: the counts 0 to 16
  // and 255.
  auto forms = [&](const std::string& last) {
    size_t n = 0;
    for (size_t at = header.find(last); at != std::string::npos; at = header.find(last, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(forms("int32_t p15) const;"), 2u);
  EXPECT_EQ(forms("int32_t p16) const;"), 0u);
  EXPECT_EQ(forms("int32_t p254) const;"), 2u);
  EXPECT_NE(header.find("  void f() const;"), std::string::npos);
}

}  // namespace

namespace {

// A batched body file that declares no class of its own (natives of a
// class declared elsewhere) is read like the others: its literals reach
// the library's table and its batch's check, so adding one builds.
TEST_F(HostileDeclarations, ABatchedFileOfNoDeclarationHasItsLiteralsRead) {
  std::ofstream(dir / "library.decl") << manifest("t");
  std::ofstream(dir / "A.decl") << "package {\n  public class A {}\n}\n";
  std::ofstream(dir / "A.cpp") << "// nothing of its own\n";
  std::ofstream(dir / "Natives.cpp") << "void natives(F& f, V v) { f.get(v, \"extraName\"_n); f.str(\"extraText\"_s); }\n";
  ToolRun r = run(" --batch t_batch_0=A.cpp,Natives.cpp");
  ASSERT_EQ(r.status, 0) << r.out;
  auto read = [&](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string batch = read(dir / "out" / "bodies" / "t_batch_0.cpp");
  EXPECT_NE(batch.find("\"extraName\","), std::string::npos) << batch;
  EXPECT_NE(batch.find("\"extraText\","), std::string::npos) << batch;
  const std::string table = read(dir / "out" / "t_literals.cpp");
  EXPECT_NE(table.find("extraName"), std::string::npos);
  // A batch naming a file that is not there is refused, not read as empty.
  r = run(" --batch t_batch_0=A.cpp,Gone.cpp");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Gone.cpp"), std::string::npos) << r.out;
}

}  // namespace
