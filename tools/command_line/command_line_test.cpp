// Every tool's command line through its real binary: help on standard
// output with exit 0; an unknown option, a bad or missing value, a missing
// or extra argument named on standard error with exit 2; moviewriter's
// refusal of LZMA bodies below version 13; a passing self-check's output.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie_writer.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// A status of -1 means the shell did not exit normally or could not be started. No test expects
// -1, so such a run fails its status check and cannot pass for an exit code.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// A file that does not exist leaves the stream failed and reads as an empty string, with no
// exception. A comparison with expected bytes then simply fails.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test an empty scratch directory and a way to run a tool inside it. Tests prepare
// input files under dir, call run() and compare the exit code and the two captured streams.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests of one process
    // share the path one after another, so whatever an earlier one left is removed before the
    // directory is made again.
    dir = fs::temp_directory_path() / ("tq-cli-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // `arguments` is shell text (the rows quote what they need).
  ToolRun run(const std::string& tool, const std::string& arguments) {
    const fs::path out = dir / "out.txt", err = dir / "err.txt";
    // The cd comes first so that relative names in the arguments, such as in.qpv, resolve in the
    // scratch directory. A relative tool path would be looked up from there too. Each stream goes
    // to its own file, which lets a test tell on which one a message appeared.
    std::string command = "cd '" + dir.string() + "' && '" + tool + "' " + arguments + " >'" + out.string() +
                          "' 2>'" + err.string() + "'";
    // std::system returns a wait status and not the exit code: on Linux an exit with 2 arrives as
    // 512. The macros below take it apart.
    int raw = std::system(command.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
  fs::path dir;
};

TEST_F(CommandLineTest, HelpGoesToStandardOutputWithExitZero) {
  // Each row pairs a binary with text its help must contain; the text may stand anywhere in the
  // output.
  const std::pair<const char*, const char*> tools[] = {
      {TQ_MOVIEWRITER_PATH, "moviewriter build"}, {TQ_KGALC_PATH, "usage: kgalc"},
      {TQ_KTFINFO_PATH, "usage: ktfinfo"},        {TQ_MEDIAINFO_PATH, "usage: mediainfo"},
      {TQ_DECLGEN_PATH, "usage: declgen"},        {TQ_SELFCHECK_PATH, "usage: tq-selfcheck"},
  };
  for (const auto& [tool, line] : tools) {
    SCOPED_TRACE(tool);
    ToolRun r = run(tool, "--help");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    // Standard error must be wholly empty, so even a stray warning next to correct help fails the
    // row.
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CommandLineTest, EveryBadCommandLineIsNamedWithExitTwo) {
  // One command line that must be refused, with the exact message expected for it.
  struct Row {
    const char* tool;
    std::string arguments;
    std::string said;  // the first line on standard error
  };
  // None of the files named here exist in the scratch directory. The rows therefore also require
  // that a tool judges its command line before it complains about an input file.
  const Row rows[] = {
      {TQ_MOVIEWRITER_PATH, "", "moviewriter: missing the command"},
      {TQ_MOVIEWRITER_PATH, "--bogus", "moviewriter: unknown option '--bogus'"},
      {TQ_MOVIEWRITER_PATH, "convert a.qpv b.qpv zlib --force", "moviewriter: unknown option '--force'"},
      {TQ_MOVIEWRITER_PATH, "make a b", "moviewriter: unknown command 'make'"},
      {TQ_MOVIEWRITER_PATH, "build only-one", "moviewriter: build wants DESCRIPTION OUT [plain|zlib|lzma]"},
      {TQ_MOVIEWRITER_PATH, "list", "moviewriter: list wants FILE"},
      {TQ_MOVIEWRITER_PATH, "convert a.qpv b.qpv", "moviewriter: convert wants IN OUT plain|zlib|lzma"},
      {TQ_MOVIEWRITER_PATH, "convert a.qpv b.qpv gzip", "moviewriter: the body form is plain, zlib or lzma, got 'gzip'"},
      {TQ_MOVIEWRITER_PATH, "build d.txt o.qpv xz", "moviewriter: the body form is plain, zlib or lzma, got 'xz'"},
      {TQ_KGALC_PATH, "", "kgalc: missing the program file"},
      {TQ_KGALC_PATH, "--bogus p.kgal", "kgalc: unknown option '--bogus'"},
      {TQ_KGALC_PATH, "--profile abc p.kgal", "kgalc: --profile wants a number from 0 to 6, got 'abc'"},
      {TQ_KGALC_PATH, "--profile 7 p.kgal", "kgalc: --profile wants a number from 0 to 6, got '7'"},
      {TQ_KGALC_PATH, "p.kgal --profile", "kgalc: --profile wants a value"},
      {TQ_KGALC_PATH, "a.kgal b.kgal", "kgalc: unexpected argument 'b.kgal' (one program at a time)"},
      {TQ_KTFINFO_PATH, "", "ktfinfo: missing the container file"},
      {TQ_KTFINFO_PATH, "c.ktf --bogus", "ktfinfo: unknown option '--bogus'"},
      {TQ_KTFINFO_PATH, "c.ktf --level 3x", "ktfinfo: --level wants a whole number, got '3x'"},
      {TQ_KTFINFO_PATH, "c.ktf --movie-version -1", "ktfinfo: --movie-version wants a whole number, got '-1'"},
      {TQ_KTFINFO_PATH, "c.ktf --png", "ktfinfo: --png wants a value"},
      {TQ_KTFINFO_PATH, "c.ktf d.ktf", "ktfinfo: unexpected argument 'd.ktf' (one container at a time)"},
      {TQ_MEDIAINFO_PATH, "", "mediainfo: missing the command"},
      {TQ_MEDIAINFO_PATH, "--bogus", "mediainfo: unknown option '--bogus'"},
      {TQ_MEDIAINFO_PATH, "frames f.bin", "mediainfo: unknown command 'frames'"},
      {TQ_MEDIAINFO_PATH, "tracks", "mediainfo: tracks wants FILE"},
      {TQ_MEDIAINFO_PATH, "vp6 f.bin abc out", "mediainfo: vp6: N wants a whole number, got 'abc'"},
      {TQ_MEDIAINFO_PATH, "h263 f.bin 3", "mediainfo: h263 wants FILE N OUTDIR"},
      {TQ_DECLGEN_PATH, "", "declgen: missing --manifest"},
      {TQ_DECLGEN_PATH, "--manifest m.decl --bogus", "declgen: unknown option '--bogus'"},
      {TQ_DECLGEN_PATH, "--manifest m.decl", "declgen: missing --out (or --describe)"},
      {TQ_DECLGEN_PATH, "--manifest m.decl --out o --shards 0", "declgen: --shards wants a whole number from 1 to 999, got '0'"},
      {TQ_DECLGEN_PATH, "--manifest m.decl --out o --shards 2x", "declgen: --shards wants a whole number from 1 to 999, got '2x'"},
      {TQ_DECLGEN_PATH, "--manifest m.decl --out o --batch =a.cpp", "declgen: --batch wants NAME=A.cpp,B.cpp, got '=a.cpp'"},
      {TQ_DECLGEN_PATH, "--manifest", "declgen: --manifest wants a value"},
      {TQ_DECLGEN_PATH, "stray", "declgen: unexpected argument 'stray'"},
      {TQ_SELFCHECK_PATH, "--bogus", "tq-selfcheck: unknown option '--bogus'"},
      {TQ_SELFCHECK_PATH, "stray", "tq-selfcheck: unexpected argument 'stray'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.tool) + " " + row.arguments);
    ToolRun r = run(row.tool, row.arguments);
    EXPECT_EQ(r.status, 2);
    // Only the first line is compared, and exactly. With no newline, find gives npos and substr
    // takes the whole text. The usage text is looked for separately below.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.said) << r.err;
    EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A passing self-check says nothing on standard error: its last check's
// deliberate out-of-memory abort is shown on standard output as expected.
TEST_F(CommandLineTest, SelfCheckPassesWithItsOutOfMemoryAbortMarkedExpected) {
  ToolRun r = run(TQ_SELFCHECK_PATH, "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("all checks passed"), std::string::npos) << r.out;
  // The newline at the end of the searched text pins the message to the end of its line, so extra
  // words after it would fail.
  EXPECT_NE(r.out.find("expected, this check's own abort: error: out of memory\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
}

// LZMA bodies exist from version 13 on: converting an older movie to one is
// refused with the reason and writes nothing; a version-13 movie converts.
TEST_F(CommandLineTest, MoviewriterRefusesLzmaBelowVersionThirteen) {
  // 12 and 13 are the two sides of the limit; 10 lies further below it.
  for (int version : {10, 12, 13}) {
    SCOPED_TRACE(version);
    moviewriter::MovieWriter w{uint8_t(version)};
    w.frameHeader(0, 2000, 0, 2000, 12 << 8, 1).showFrame().end();
    std::vector<uint8_t> bytes = w.file(moviewriter::BodyForm::kZlib);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tool opens the file.
    std::ofstream(dir / "in.qpv", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         std::streamsize(bytes.size()));
    // The three rounds share one directory. The plain conversion for version 10 leaves out.qpv
    // behind, and without this removal the check for version 12 that nothing was written would
    // fail.
    fs::remove(dir / "out.qpv");
    ToolRun r = run(TQ_MOVIEWRITER_PATH, "convert in.qpv out.qpv lzma");
    if (version < 13) {
      // Exit 1 and not 2: the command line is well formed and it is the movie that does not allow
      // the conversion. The whole error text is compared next, so no usage text may follow it.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "moviewriter: LZMA bodies need version 13 or later; this movie is version " +
                           std::to_string(version) + "\n");
      EXPECT_FALSE(fs::exists(dir / "out.qpv"));
      // Its other body forms stay open to it.
      EXPECT_EQ(run(TQ_MOVIEWRITER_PATH, "convert in.qpv out.qpv plain").status, 0);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      // The first three bytes show the body form that was written. An empty or missing file gives
      // an empty string here and fails without throwing.
      EXPECT_EQ(slurp(dir / "out.qpv").substr(0, 3), "ZPQ");
    }
  }
}

// A button from a description file, built and listed by the command; a
// damaged button line names its line and writes nothing.
TEST_F(CommandLineTest, MoviewriterBuildsAndListsButtons) {
  // Button 5 has two parts: letters uo show character 1 at depth 1, and letter h shows character 1
  // at depth 2. The listing must give them back as two records in that order.
  std::ofstream(dir / "b.txt") << "movie version 10 attributes 0\nshape 1 rect 0 0 100 100 color ff0000\n"
                                  "button 5 part uo 1 1 part h 1 2\nplace 5 depth 1\nframe\n";
  ToolRun r = run(TQ_MOVIEWRITER_PATH, "build b.txt b.qpv plain");
  // This one is an assertion because the listing below has no file to read when the build failed.
  ASSERT_EQ(r.status, 0) << r.err;
  ToolRun list = run(TQ_MOVIEWRITER_PATH, "list b.qpv");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("id 5 no conditions records: [uo character 1 depth 1 at 0 0] [h character 1 depth 2"),
            std::string::npos)
      << list.out;
  std::ofstream(dir / "bad.txt") << "button 5 part q 1 1\n";
  ToolRun bad = run(TQ_MOVIEWRITER_PATH, "build bad.txt bad.qpv plain");
  EXPECT_EQ(bad.status, 1) << bad.err;
  EXPECT_NE(bad.err.find("line 1: button states are letters of 'uodh'"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(dir / "bad.qpv"));
}

}  // namespace
}  // namespace tq
