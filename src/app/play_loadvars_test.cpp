// tq-play's --script2-loadvars and --script2-xml: the older engine's
// LoadVars and XML classes load a file of the bundle and a page of a Python
// HTTP server through their prototypes' load; the object hears the text in
// onData, the class's onData decodes or parses it and calls onLoad; a
// missing file and a refused URL arrive as onData with undefined and
// onLoad false.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

class PlayLoadVarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-loadvars-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
    MovieWriter w(10);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).showFrame().showFrame().end();
    const std::vector<uint8_t> movie = w.file(BodyForm::kPlain);
    std::ofstream(bundle / "app" / "plain.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder.
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  testing::CommandRun run(const std::string& url) {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 600 --script2-loadvars '" + url +
                                   "' " + (bundle / "app").string() + " 'app:/plain.qpv'",
                               120);
  }
  static std::string loadLines(const std::string& out) {
    std::string kept;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("script-2 LoadVars", 0) == 0) kept += line + "\n";
    return kept;
  }
  fs::path bundle;
};

TEST_F(PlayLoadVarsTest, VariablesArriveInOnDataAndDecodeIntoTheLoader) {
  std::ofstream(bundle / "app" / "vars.txt") << "name=Ann+Lee&sum=2%2B3%3D5&sum=7&empty=&bad=%zz&tail";
  testing::CommandRun r = run("vars.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(loadLines(r.out),
            "script-2 LoadVars.load link false none false url true\n"
            "script-2 LoadVars.onData 52 name=Ann+Lee&sum=2%2B3%3D5&sum=7&empty=&\n"
            "script-2 LoadVars.onLoad true\n"
            "script-2 LoadVars _bytesLoaded=52\n"
            "script-2 LoadVars _bytesTotal=52\n"
            "script-2 LoadVars bad=z\n"
            "script-2 LoadVars empty=\n"
            "script-2 LoadVars loaded=true\n"
            "script-2 LoadVars name=Ann Lee\n"
            "script-2 LoadVars sum=7\n"
            "script-2 LoadVars tail=\n")
      << r.out;
}

// Escapes in a file that give bytes which are not UTF-8: each ill-formed
// part of a pair is one U+FFFD, the rest of the pair and the next pairs
// stay, and well-formed text (escaped or not) arrives unchanged. (The
// file's own bytes reach the decoder as text the load already converted.)
TEST_F(PlayLoadVarsTest, IllFormedUtf8InEscapesCostsOneReplacementEach) {
  std::ofstream(bundle / "app" / "vars.txt", std::ios::binary)
      << "ok=%C3%A9\xE4\xB8\xAD&cut=%E4%B8&over=x%C0%80y&five=%F8%88%80%80%80z&tail=a%E4";
  testing::CommandRun r = run("vars.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string lines = loadLines(r.out);
  const std::string bad = "\uFFFD";
  for (const std::string& line :
       {std::string("script-2 LoadVars ok=\u00e9\u4e2d\n"), "script-2 LoadVars cut=" + bad + "\n",
        "script-2 LoadVars over=x" + bad + bad + "y\n", "script-2 LoadVars five=" + bad + bad + bad + bad + bad + "z\n",
        "script-2 LoadVars tail=a" + bad + "\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << r.out;
}

TEST_F(PlayLoadVarsTest, AMissingFileAndAServersPageEachReachOnData) {
  testing::CommandRun missing = run("app:/nothing.txt");
  EXPECT_EQ(missing.status, 0) << missing.out;
  EXPECT_EQ(loadLines(missing.out),
            "script-2 LoadVars.load link false none false url true\n"
            "script-2 LoadVars.onData undefined\n"
            "script-2 LoadVars.onLoad false\n"
            "script-2 LoadVars _bytesLoaded=0\n"
            "script-2 LoadVars _bytesTotal=0\n"
            "script-2 LoadVars loaded=false\n")
      << missing.out;

  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  fs::create_directories(bundle / "site");
  std::ofstream(bundle / "site" / "page") << "a=1&b=%E4%B8%AD";
  std::ofstream(bundle / "server.py") << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + (bundle / "server.py").string() + "' '" + (bundle / "site").string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_FALSE(ports.empty());
  testing::CommandRun page = run("http://127.0.0.1:" + std::to_string(ports[0]) + "/page");
  EXPECT_EQ(page.status, 0) << page.out;
  EXPECT_EQ(loadLines(page.out),
            "script-2 LoadVars.load link false none false url true\n"
            "script-2 LoadVars.onData 15 a=1&b=%E4%B8%AD\n"
            "script-2 LoadVars.onLoad true\n"
            "script-2 LoadVars _bytesLoaded=15\n"
            "script-2 LoadVars _bytesTotal=15\n"
            "script-2 LoadVars a=1\n"
            "script-2 LoadVars b=\u4e2d\n"
            "script-2 LoadVars loaded=true\n")
      << page.out;
}

// --script2-xml: an XML document loads through its class's load; the
// class's onData parses what came, whole or damaged (the document's status
// tells), and calls onLoad; a missing file and a script link reach onLoad
// false or are refused at once.
TEST_F(PlayLoadVarsTest, XmlDocumentsLoadParseAndTellOnLoad) {
  std::ofstream(bundle / "app" / "good.xml") << "<?xml version=\"1.0\"?><list n=\"2\"><i>a &amp; b</i><i/></list>";
  std::ofstream(bundle / "app" / "open.xml") << "<list><i>a</list>";
  std::ofstream(bundle / "app" / "stray.xml") << "<a>x</ab>";
  std::ofstream(bundle / "app" / "nul.xml", std::ios::binary) << std::string("<a>x\0</a>", 9);
  const struct {
    const char* url;
    const char* lines;
  } rows[] = {
      {"good.xml",
       "script-2 XML.load true\nscript-2 XML.onLoad true\nscript-2 XML.status 0 loaded true\n"
       "script-2 XML.text 61 <?xml version=\"1.0\"?><list n=\"2\"><i>a &a\n"},
      // An element left open, an end tag naming another element.
      {"open.xml", "script-2 XML.load true\nscript-2 XML.onLoad true\nscript-2 XML.status -9 loaded true\n"
                   "script-2 XML.text 21 <list><i>a</i></list>\n"},
      {"stray.xml", "script-2 XML.load true\nscript-2 XML.onLoad true\nscript-2 XML.status -10 loaded true\n"
                    "script-2 XML.text 8 <a>x</a>\n"},
      // The text ends at its zero byte.
      {"nul.xml", "script-2 XML.load true\nscript-2 XML.onLoad true\nscript-2 XML.status -9 loaded true\n"
                  "script-2 XML.text 8 <a>x</a>\n"},
      {"nothing.xml", "script-2 XML.load true\nscript-2 XML.onLoad false\n"},
      {"asfunction:trace", "script-2 XML.load false\n"},
  };
  for (const auto& row : rows) {
    testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 600 --script2-xml '" +
                                                    row.url + "' " + (bundle / "app").string() + " 'app:/plain.qpv'",
                                                120);
    EXPECT_EQ(r.status, 0) << row.url << "\n" << r.out;
    std::string kept;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("script-2 XML", 0) == 0) kept += line + "\n";
    EXPECT_EQ(kept, row.lines) << row.url << "\n" << r.out;
    EXPECT_FALSE(r.has("Error #")) << row.url << "\n" << r.out;
  }
}

}  // namespace
}  // namespace tq
