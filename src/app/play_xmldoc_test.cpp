// tq-play's DOM-like XML documents: the `xmldoc` movie parses, edits,
// prints and clones documents (good and damaged texts) and trades three
// messages with a Python peer over an XML socket.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace xmldoc::gen {
// Only declared here, so the test has to be linked with the definition. putMovie turns the record
// into the body of the movie's script block.
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

// Prints its port, answers each zero-ended message of one connection with
// the same text (the last one in two writes a moment apart, so it arrives
// over two reads), then waits for the movie's close and for stdin to end.
const char kXmlPeer[] = R"(import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
c.settimeout(60)
buf, answered = b"", 0
while answered < 3:
    data = c.recv(65536)
    if not data:
        break
    buf += data
    while b"\0" in buf and answered < 3:
        m, buf = buf.split(b"\0", 1)
        answered += 1
        if answered == 3:
            c.sendall(m[:3])
            time.sleep(0.2)
            c.sendall(m[3:] + b"\0")
        else:
            c.sendall(m + b"\0")
while c.recv(65536):
    pass
sys.stdin.read()
)";

// Keeps the peer script and the movie in one temporary folder. The movie carries the peer's port
// inside it, so the peer has to be listening before putMovie can run.
class PlayXmlDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    bundle = fs::temp_directory_path() / ("tq-play-xmldoc-" + std::to_string(::getpid()));
    // Process ids come round again, so a folder left under the same name is cleared first; a
    // missing one is no error.
    fs::remove_all(bundle);
    fs::create_directories(bundle);
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder.
  void TearDown() override {
    // Only the variable's presence counts: an empty value or 0 keeps the folder too.
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  void putMovie(const std::string& port) {
    MovieWriter w(32);
    // The rate is 8.8 fixed point, so 60 << 8 (15360) means 60 frames a second. The last argument,
    // 2, has to agree with the two showFrame calls below.
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(xmldoc::gen::kRecord));
    moviewriter::TagBody data;
    // The port travels as decimal digits, not as a number: "40123" gives 2 + 4 + 5 = 11 bytes. The
    // leading 7 is the id that symbolClass ties to tq.xmldoc.Port, so both have to change
    // together.
    data.u16(7).u32(0).bytes(std::vector<uint8_t>(port.begin(), port.end()));
    w.tag(87, data);
    w.symbolClass({{7, "tq.xmldoc.Port"}, {0, "tq.xmldoc.Doc"}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    // Binary mode keeps the bytes as they are. The stream closes when the method returns, so the
    // file is complete before the player starts.
    std::ofstream out(bundle / "xml.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::path bundle;
};

TEST_F(PlayXmlDocTest, DocumentsParseEditPrintAndTravelOverAnXmlSocket) {
  if (std::system("python3 -c 'import socket' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  // The temporary stream is closed at the end of this statement, so Python finds the whole script.
  std::ofstream(bundle / "peer.py") << kXmlPeer;
  testing::PeerProcess peer("python3 '" + (bundle / "peer.py").string() + "'");
  const std::vector<int> got = peer.ports(1);
  // Ends the test here, since got[0] below needs an element.
  ASSERT_FALSE(got.empty());
  putMovie(std::to_string(got[0]));
  // At 60 frames a second the limit is about 19 days of movie time (100000000 / 60 / 86400), so it
  // is no practical end for the run.
  testing::CommandRun r = testing::runCommand("env GLINT_ENABLE_EXIT=1 " + std::string(TQ_PLAY_PATH) +
                                                  " --headless --frames 100000000 '" + bundle.string() +
                                                  "' app:/xml.qpv",
                                              240);
  EXPECT_EQ(r.status, 0) << r.out;
  // Errors the movie catches are traced as "caught" and a bare number, so the expected ones don't
  // trip this check.
  EXPECT_FALSE(r.has("Error #")) << r.out;
  // The whole trace is compared, so a missing, extra or reordered line fails. The third socket
  // message comes back as "<th" and, 0.2 seconds later, the rest with its zero byte; its single
  // line shows that both reads were joined before parsing.
  EXPECT_EQ(r.traced(),
            "trace: parse <a><b />text</a> 2 false 3\n"
            "trace: cdata <a>x&lt;y</a>\n"
            "trace: attributes <a one=\"1\" two=\"&lt;2&quot;\" />\n"
            "trace: empty <>\n"
            "trace: declaration <?xml version=\"1.0\"?><>\n"
            "trace: doctype <?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a ANY>]><a />\n"
            "trace: entities <AB&foo;&nbsp;\n"
            "trace: never begun caught 2070\n"
            "trace: prefix end tag caught 1096\n"
            "trace: unterminated caught 1096\n"
            "trace: attribute caught 1095\n"
            "trace: comment caught 1094\n"
            "trace: instruction caught 2071\n"
            "trace: cdata open caught 1091\n"
            "trace: malformed caught 1090\n"
            "trace: reset caught 1096\n"
            "trace: reset null  <>\n"
            "trace: ignoreWhite <a>x  </a><b /> 2\n"
            "trace: keepWhite 3\n"
            "trace: idMap b\n"
            "trace: names c p urn:p  urn:d p null\n"
            "trace: edit <list><first /><item>1</item><item n=\"2\">2 &amp; 3</item></list> 3 true\n"
            "trace: loop caught 2103\n"
            "trace: before stranger caught 2102\n"
            "trace: append null caught 1009\n"
            "trace: insert loop caught 2103\n"
            "trace: moved <list><item>1</item><last /></list> 2 <a><b />text<item n=\"2\">2 &amp; 3</item></a>\n"
            "trace: clone <item n=\"9\" /> <item n=\"2\">2 &amp; 3</item> "
            "<a><b />text<item n=\"2\">2 &amp; 3</item></a> null\n"
            "trace: escape &quot;&amp;&apos;&lt;&gt;\n"
            "trace: getNext unstarted caught 2007\n"
            "trace: startParse null caught 2007\n"
            "trace: token 0 1 a true v\n"
            "trace: token 0 3 t null\n"
            "trace: token -1\n"
            "trace: getNext null caught 2007\n"
            "trace: deep 6999998 true a\n"
            "trace: socket connect\n"
            "trace: socket data <hello n=\"1\" /> hello\n"
            "trace: socket data two null\n"
            "trace: socket data <three>&amp;</three> three\n"
            "trace: done\n")
      << r.out;
}

}  // namespace
}  // namespace tq
