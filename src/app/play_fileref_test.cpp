// tq-play's file references: a movie picks, loads and saves files through
// FileReference, FileReferenceList and File's dialogs. The scenario's
// "dialog" lines answer the dialogs in turn: a cancel, a file of the
// storage folder (1,200,000 bytes, loaded in three steps), a save target
// in storage, a save into the application folder and one through a link
// out of storage (both refused), a native path (not taken: the dialog ends
// cancelled), a list with a missing file, and a climbing URL (kept in the
// folder).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace filerefdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlayFileRefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-play-fileref-" + std::to_string(::getpid()));
    fs::remove_all(root);
    app = root / "app";
    storage = root / "storage";
    fs::create_directories(app);
    fs::create_directories(storage);
    fs::create_directories(root / "outside");
    fs::create_directories(storage / "sub");
    std::ofstream(storage / "sub" / "x.txt") << "x";
    std::ofstream(root / "outside" / "secret.txt") << "secret";
    fs::create_directory_symlink(storage / "sub", storage / "alias");
    fs::create_directory_symlink(root / "outside", storage / "outlink");
    writeMovie("fileref.qpv", "tq.filerefdoc.Doc");
    writeMovie("upload.qpv", "tq.filerefdoc.UploadDoc");
    writeMovie("remote.qpv", "tq.filerefdoc.RemoteUploadDoc");
    writeMovie("zip.qpv", "tq.filerefdoc.ZipDoc");
    writeMovie("barred.qpv", "tq.filerefdoc.BarredDoc");
    writeMovie("cancel.qpv", "tq.filerefdoc.CancelDoc");
    writeMovie("barred9.qpv", "tq.filerefdoc.BarredDoc", 9);
    writeMovie("source.qpv", "tq.filerefdoc.SourceDoc");
  }
  void writeMovie(const char* name, const char* documentClass, int version = 14) {
    MovieWriter w(version);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(filerefdoc::gen::kRecord));
    w.symbolClass({{0, documentClass}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream(app / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(root);
  }
  testing::CommandRun play(const std::string& scenario, const char* movie = "app:/fileref.qpv", int frames = 40) {
    std::ofstream(root / "s.txt") << scenario;
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) +
                                   " --scenario '" +
                                   (root / "s.txt").string() + "' --storage '" + storage.string() + "' '" +
                                   app.string() + "' '" + movie + "'",
                               300);
  }
  // The upload peer (kUploadPeer below) on a port of its own: `server` is
  // its URL, empty when it did not start.
  std::unique_ptr<testing::PeerProcess> startUploadPeer();
  // What the peer parsed, one JSON line a request (a cancelled request, if
  // it arrived, aside).
  std::vector<std::string> peerRecords() {
    std::vector<std::string> records;
    std::ifstream log(root / "upload.log");
    for (std::string line; std::getline(log, line);)
      if (line.find("/cancelled") == std::string::npos) records.push_back(line);
    return records;
  }
  fs::path root, app, storage;
  std::string server;
};

constexpr const char* kRefusals =
    "trace: canonical app-storage:/sub/x.txt\n"
    "trace: canonical out file:///\n"
    "trace: space true false false\n"
    "trace: prevent backup true\n"
    "trace: roots 1 /\n"
    "trace: working true\n"
    "trace: open app file caught Error: Error #3000: Illegal path name.\n"
    "trace: open missing caught Error: Error #3003: File or directory does not exist.\n"
    "trace: open file caught Error: Error #3001: File or directory access denied.\n"
    "trace: new stream bigEndian 3 Infinity\n"
    "trace: stream interfaces true true\n"
    "trace: sql SQLError: '', details:'', operation:'execute' -1 0\n"
    "trace: sql detailed SQLError: 'm', details:'d', operation:'open', detailID:'0' 7\n"
    "trace: permission PermissionError: 'no' 3800\n"
    "trace: operation setSavepoint\n"
    "trace: frame null()\n"
    // Without a debugger the trace switch reads 0 whatever was set.
    "trace: trace level 0 0\n"
    "trace: name before caught Error: Error #2037: Functions called in incorrect sequence, or earlier call was "
    "unsuccessful.\n"
    "trace: extension before caught Error: Error #2037: Functions called in incorrect sequence, or earlier call "
    "was unsuccessful.\n"
    "trace: load before caught Error: Error #2037: Functions called in incorrect sequence, or earlier call was "
    "unsuccessful.\n"
    "trace: bad filter caught ArgumentError: Error #2097: The FileFilter Array is not in the correct format.\n"
    "trace: save null caught ArgumentError: data\n"
    "trace: save bad name caught Error: Error #2087: The FileReference.download() file name contains prohibited "
    "characters.\n"
    "trace: permission granted\n"
    "trace: permission asked granted\n"
    "trace: browse true\n"
    "trace: second browse caught Error: Error #2041: Only one file browsing session may be performed at a time.\n"
    "trace: second save caught Error: Error #2041: Only one file browsing session may be performed at a time.\n";

TEST_F(PlayFileRefTest, DialogsAnsweredByTheScenarioPickLoadAndSaveInsideTheFolders) {
  std::string big(1200000, 'z');
  big.replace(0, 5, "hello");
  std::ofstream(storage / "in.txt") << big;
  std::ofstream(root / "outside" / "leak.txt") << "untouched";
  fs::create_directory_symlink(root / "outside", storage / "out");
  testing::CommandRun r = play(
      "at 0 dialog cancel\n"
      "at 0 dialog app-storage:/in.txt\n"
      "at 0 dialog app-storage:/saved.txt\n"
      "at 0 dialog app:/evil.txt\n"
      "at 0 dialog app-storage:/out/leak.txt\n"
      "at 0 dialog " + (root / "outside" / "native.txt").string() + "\n"
      "at 0 dialog app-storage:/in.txt app-storage:/missing.txt\n"
      "at 0 dialog app-storage:/a/../../../in.txt\n");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expected = std::string(kRefusals) +
      "trace: event 0 cancel\n"
      "trace: browse again true\n"
      "trace: event 1 select\n"
      "trace: picked in.txt 1200000 .txt txt true\n"
      "trace: upload caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: second load caught Error: Error #2174: Only one download, upload, load or save operation can be "
      "active at a time on each FileReference.\n"
      "trace: event 2 open\n"
      "trace: progress 2 0 1200000\n"
      "trace: progress 2 524288 1200000\n"
      "trace: progress 2 1048576 1200000\n"
      "trace: progress 2 1200000 1200000\n"
      "trace: event 2 complete\n"
      "trace: loaded 1200000 0 hello\n"
      "trace: event 3 select\n"
      "trace: saving to saved.txt\n"
      "trace: event 4 open\n"
      "trace: progress 4 1200000 1200000\n"
      "trace: event 4 complete\n"
      "trace: event 5 select\n"
      "trace: saving to evil.txt\n"
      "trace: ioError 6 2038\n"
      "trace: event 7 select\n"
      "trace: saving to leak.txt\n"
      "trace: ioError 8 2038\n"
      "trace: event 9 cancel\n"
      "trace: list browse true 0\n"
      "trace: list select 2\n"
      "trace: listed in.txt\n"
      "trace: listed missing.txt\n"
      "trace: ioError 10 2038\n"
      "trace: file select app-storage:/in.txt\n"
      "trace: done\n";
  // The save's progress on the way (its thread writes a block while the
  // next is filled) must climb below the total; the last line is compared.
  std::string traced;
  {
    std::istringstream lines(r.traced());
    const std::string partial = "trace: progress 4 ";
    long long last = 0;
    for (std::string line; std::getline(lines, line);) {
      unsigned long long done = 0, total = 0;
      if (line.rfind(partial, 0) == 0 && std::sscanf(line.c_str() + partial.size(), "%llu %llu", &done, &total) == 2 &&
          total == 1200000 && done < total) {
        EXPECT_GT(static_cast<long long>(done), last) << line;
        last = static_cast<long long>(done);
        continue;
      }
      traced += line + "\n";
    }
  }
  EXPECT_EQ(traced, expected) << r.out;
  EXPECT_TRUE(fileText(storage / "saved.txt") == fileText(storage / "in.txt")) << "the saved bytes differ";
  EXPECT_FALSE(fs::exists(app / "evil.txt"));
  EXPECT_EQ(fileText(root / "outside" / "leak.txt"), "untouched");
  EXPECT_FALSE(fs::exists(root / "outside" / "native.txt"));
}

// The upload peer: Python's HTTP server, the form parsed by the email
// package. Each request is one JSON line of upload.log (path, content
// type, the form's fields in order, each file part's field and file name);
// the bytes of the n-th file part (or of a bare body) go to received/n.
constexpr const char kUploadPeer[] = R"(import email.parser, email.policy, http.server, json, os, socketserver, sys, threading
FOLDER = sys.argv[1]
COUNT = [0]
REDIRECTS = {"/moved": (307, "/form?moved=1"), "/seeother": (303, "/result"),
             "/tofile": (301, "file:///etc/passwd"), "/loop": (302, "/loop")}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        ctype = self.headers.get("Content-Type", "")
        record = {"path": self.path, "type": ctype.split(";")[0], "fields": [], "files": [],
                  "xtest": self.headers.get("X-Test", "")}
        parts = []
        if ctype.startswith("multipart/form-data"):
            msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
            for part in msg.iter_parts():
                name = part.get_param("name", header="content-disposition")
                filename = part.get_filename()
                data = part.get_payload(decode=True)
                if filename is None:
                    record["fields"].append([name, data.decode()])
                else:
                    record["files"].append([name, filename])
                    parts.append(data)
        else:
            parts.append(body)
        # A cancelled request's cut body may come in at any time: it keeps
        # no bytes, so the numbers of the others follow their order.
        if self.path == "/cancelled":
            parts = []
        for data in parts:
            with open(os.path.join(FOLDER, "received", str(COUNT[0])), "wb") as f:
                f.write(data)
            COUNT[0] += 1
        with open(os.path.join(FOLDER, "upload.log"), "a") as log:
            log.write(json.dumps(record) + "\n")
        if self.path.startswith("/form"):
            status, answer = 200, ("ok %d" % len(body)).encode()
        elif self.path == "/created":
            status, answer = 201, b""
        elif self.path in REDIRECTS:
            return self.redirect(*REDIRECTS[self.path])
        else:
            status, answer = 404, b"nope"
        self.answer(status, answer)
    def do_GET(self):
        with open(os.path.join(FOLDER, "upload.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "method": "GET"}) + "\n")
        if self.path == "/result":
            return self.answer(200, b"seen")
        if self.path == "/remote.qpv":
            with open(os.path.join(FOLDER, "app", "remote.qpv"), "rb") as movie:
                return self.answer(200, movie.read())
        if self.path in REDIRECTS:
            return self.redirect(*REDIRECTS[self.path])
        self.answer(404, b"nope")
    def answer(self, status, answer):
        self.send_response(status)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def redirect(self, status, where):
        self.send_response(status)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
# The same server under another host name, which no policy file opens.
REDIRECTS["/toother"] = (307, "http://localhost:%d/form" % s.server_address[1])
threading.Thread(target=s.serve_forever, daemon=True).start()
print(s.server_address[1], flush=True)
sys.stdin.read()
)";

std::unique_ptr<testing::PeerProcess> PlayFileRefTest::startUploadPeer() {
  std::ofstream(root / "peer.py") << kUploadPeer;
  fs::create_directories(root / "received");
  auto peer = std::make_unique<testing::PeerProcess>("python3 '" + (root / "peer.py").string() + "' '" +
                                                     root.string() + "'");
  const std::vector<int> ports = peer->ports(1);
  server = ports.size() == 1 ? "http://127.0.0.1:" + std::to_string(ports[0]) : std::string();
  return peer;
}

// Picked files reach a Python peer whose email parser reads the same
// fields (in order, the empty one left out) and the same file bytes as
// were sent, for 1 byte, 0 bytes and 30 MB; a 404 is "httpStatus" then
// "ioError"; a bare body keeps the script's content type and header; the
// request's own checks refuse before anything starts; a cancelled upload
// reports nothing; a URL that is not http is "ioError" 2039; a file above
// 4 GiB is "ioError" 2038 with nothing sent. Redirects: a 307 sends the
// whole form again to its target, a 303 fetches the page it names, a 301
// to a file: URL and a 302 that points at itself end with the HTTP status
// events and "ioError" (the latter after 20 followed requests).
TEST_F(PlayFileRefTest, UploadsReachAPythonPeerThatParsesTheFormAsSent) {
  if (std::system("python3 -c 'import http.server, email.parser' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::unique_ptr<testing::PeerProcess> peer = startUploadPeer();
  ASSERT_FALSE(server.empty()) << "the peer did not start";
  std::ofstream(storage / "upload.txt") << server;
  std::ofstream(storage / "one.bin") << "Z";
  std::ofstream(storage / "empty.bin");
  std::string big(30u << 20, '\0');
  uint32_t x = 12345;
  for (char& c : big) c = char((x = x * 1103515245u + 12345u) >> 24);
  std::ofstream(storage / "big.bin", std::ios::binary).write(big.data(), std::streamsize(big.size()));
  // Four blocks of the transport and a part of one, for the redirects.
  const std::string mid = big.substr(0, 100000);
  std::ofstream(storage / "mid.bin", std::ios::binary).write(mid.data(), std::streamsize(mid.size()));
  // Sparse: one byte past 4 GiB.
  std::ofstream(storage / "huge.bin");
  fs::resize_file(storage / "huge.bin", (uint64_t(1) << 32) + 1);
  testing::CommandRun r = play(
      "at 0 dialog app-storage:/one.bin\n"
      "at 0 dialog app-storage:/empty.bin\n"
      "at 0 dialog app-storage:/big.bin\n"
      "at 0 dialog app-storage:/huge.bin\n"
      "at 0 dialog app-storage:/mid.bin\n",
      "app:/upload.qpv", 120);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string missing = server + "/missing";
  const std::string expected =
      "trace: upload unpicked caught Error: Error #2037: Functions called in incorrect sequence, or earlier call was "
      "unsuccessful.\n"
      "trace: browse true\n"
      "trace: event 0 select\n"
      "trace: upload GET unencoded caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: upload PUT caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: upload null field caught TypeError: Error #2007: Parameter uploadDataFieldName must be non-null.\n"
      "trace: upload empty field caught ArgumentError: Error #2085: Parameter uploadDataFieldName must be non-empty "
      "string.\n"
      "trace: upload bytes caught ArgumentError: Error #2127: FileReference POST data cannot be type ByteArray.\n"
      "trace: second upload caught Error: Error #2174: Only one download, upload, load or save operation can be "
      "active at a time on each FileReference.\n"
      "trace: event 1 open\n"
      "trace: progress 1 1 1\n"
      "trace: httpResponseStatus 1 200\n"
      "trace: event 1 complete\n"
      "trace: uploadCompleteData 2 ok 595\n"
      "trace: event 2 open\n"
      "trace: progress 2 1 1\n"
      "trace: httpResponseStatus 2 404\n"
      "trace: httpStatus 2 404\n"
      "trace: uploadCompleteData 2 nope\n"
      "trace: ioError 2 2038 Error #2038: File I/O Error. URL: " + missing + "\n"
      "trace: event 3 open\n"
      "trace: progress 3 1 1\n"
      "trace: httpResponseStatus 3 201\n"
      "trace: event 3 complete\n"
      "trace: browse true\n"
      "trace: event 4 select\n"
      "trace: event 5 open\n"
      "trace: httpResponseStatus 5 200\n"
      "trace: event 5 complete\n"
      // The answer's data follows "complete", after its listener went on.
      "trace: browse true\n"
      "trace: uploadCompleteData 6 ok 416\n"
      "trace: event 6 select\n"
      "trace: event 7 open\n"
      "trace: progress 7 31457280 31457280\n"
      "trace: httpResponseStatus 7 200\n"
      "trace: event 7 complete\n"
      "trace: cancelled\n"
      "trace: ioError 8 2039 Error #2039: Invalid remote URL protocol. The remote URL protocol must be HTTP or HTTPS. "
      "URL: ftp://127.0.0.1/x\n"
      "trace: browse true\n"
      "trace: uploadCompleteData 9 ok 31457692\n"
      "trace: event 9 select\n"
      // Above 4 GiB: nothing is planned or sent.
      "trace: ioError 10 2038 Error #2038: File I/O Error. URL: " + server + "/form\n"
      // A 307 sends the form again where it points.
      "trace: browse true\n"
      "trace: event 11 select\n"
      "trace: event 12 open\n"
      "trace: progress 12 100000 100000\n"
      "trace: httpResponseStatus 12 200 redirected to " + server + "/form?moved=1\n"
      "trace: event 12 complete\n"
      "trace: uploadCompleteData 13 ok 100412\n"
      // A 303 fetches the answer it names.
      "trace: event 13 open\n"
      "trace: progress 13 100000 100000\n"
      "trace: httpResponseStatus 13 200 redirected to " + server + "/result\n"
      "trace: event 13 complete\n"
      "trace: uploadCompleteData 14 seen\n"
      // Never to a file, never without end.
      "trace: event 14 open\n"
      "trace: progress 14 100000 100000\n"
      "trace: httpResponseStatus 14 301 redirected to file:///etc/passwd\n"
      "trace: httpStatus 14 301\n"
      "trace: uploadCompleteData 14 \n"
      "trace: ioError 14 2038 Error #2038: File I/O Error. URL: " + server + "/tofile\n"
      "trace: event 15 open\n"
      "trace: progress 15 100000 100000\n"
      "trace: httpResponseStatus 15 302 redirected to /loop\n"
      "trace: httpStatus 15 302\n"
      "trace: uploadCompleteData 15 \n"
      "trace: ioError 15 2038 Error #2038: File I/O Error. URL: " + server + "/loop\n"
      "trace: done\n";
  // How often an upload reports progress on the way depends on how fast
  // the peer reads: those lines must climb below the total (also when a
  // redirect sends the body again), and only the last one is compared.
  std::string traced;
  {
    std::istringstream lines(r.traced());
    int lastStep = -1;
    long long last = -1;
    for (std::string line; std::getline(lines, line);) {
      int step = 0;
      unsigned long long done = 0, total = 0;
      if (std::sscanf(line.c_str(), "trace: progress %d %llu %llu", &step, &done, &total) == 3 && done < total) {
        if (step != lastStep) last = -1;
        lastStep = step;
        EXPECT_GT(static_cast<long long>(done), last) << line;
        last = static_cast<long long>(done);
        continue;
      }
      traced += line + "\n";
    }
  }
  EXPECT_EQ(traced, expected) << r.out;
  // What the peer parsed (a cancelled request, if it arrived, aside).
  const std::vector<std::string> records = peerRecords();
  std::vector<std::string> expectedRecords = {
      R"({"path": "/form?q=1", "type": "multipart/form-data", "fields": [["Filename", "one.bin"], ["a", "1"], ["c", "3"], ["Upload", "Submit Query"]], "files": [["Filedata", "one.bin"]], "xtest": ""})",
      R"({"path": "/missing", "type": "multipart/form-data", "fields": [["Filename", "one.bin"], ["Upload", "Submit Query"]], "files": [["Picked", "one.bin"]], "xtest": ""})",
      R"({"path": "/created", "type": "application/x-raw", "fields": [], "files": [], "xtest": "yes"})",
      R"({"path": "/form", "type": "multipart/form-data", "fields": [["Filename", "empty.bin"], ["Upload", "Submit Query"]], "files": [["Filedata", "empty.bin"]], "xtest": ""})",
      R"({"path": "/form", "type": "multipart/form-data", "fields": [["Filename", "big.bin"], ["Upload", "Submit Query"]], "files": [["Filedata", "big.bin"]], "xtest": ""})",
  };
  const auto midForm = [](const char* path) {
    return std::string(R"({"path": ")") + path +
           R"(", "type": "multipart/form-data", "fields": [["Filename", "mid.bin"], ["Upload", "Submit Query"]], "files": [["Filedata", "mid.bin"]], "xtest": ""})";
  };
  for (const char* path : {"/moved", "/form?moved=1", "/seeother"}) expectedRecords.push_back(midForm(path));
  expectedRecords.push_back(R"({"path": "/result", "method": "GET"})");
  expectedRecords.push_back(midForm("/tofile"));
  // The POST, then as many GETs as redirects are followed.
  expectedRecords.push_back(midForm("/loop"));
  for (int i = 0; i < 20; ++i) expectedRecords.push_back(R"({"path": "/loop", "method": "GET"})");
  EXPECT_EQ(records, expectedRecords);
  // Each form carried the whole file, also the one sent again.
  for (int n : {5, 6, 7, 8, 9}) EXPECT_TRUE(fileText(root / "received" / std::to_string(n)) == mid) << n;
  EXPECT_EQ(fileText(root / "received" / "0"), "Z");
  EXPECT_EQ(fileText(root / "received" / "1"), "Z");
  EXPECT_EQ(fileText(root / "received" / "2"), "Z");
  EXPECT_EQ(fileText(root / "received" / "3"), "");
  EXPECT_TRUE(fileText(root / "received" / "4") == big) << "the large file's bytes differ";
}

// A movie played from the peer uploads to its own server, which
// redirects the upload to the same server under another host name: that
// target is asked for its policy file (there is none) and nothing else,
// and the upload ends with "securityError" 2049 naming it.
TEST_F(PlayFileRefTest, ARedirectToAHostTheNetworkRulesRefuseEndsTheUploadAsASecurityError) {
  if (std::system("python3 -c 'import http.server, email.parser' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::unique_ptr<testing::PeerProcess> peer = startUploadPeer();
  ASSERT_FALSE(server.empty()) << "the peer did not start";
  std::ofstream(storage / "one.bin") << "Z";
  const std::string port = server.substr(server.rfind(':') + 1);
  testing::CommandRun r = play("at 0 dialog app-storage:/one.bin\n"
                               "at 100 touch down 0 20 20\n"
                               "at 120 touch up 0 20 20\n",
                               (server + "/remote.qpv").c_str(), 200);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: browse true\n"
            "trace: event select\n"
            "trace: event open\n"
            "trace: event progress\n"
            "trace: securityError 2049 Error #2049: Security sandbox violation: " + server +
                "/remote.qpv cannot upload data to http://localhost:" + port + "/form.\n")
      << r.out;
  std::vector<std::string> records = peerRecords();
  const std::vector<std::string> expected = {
      R"({"path": "/remote.qpv", "method": "GET"})",
      R"({"path": "/toother", "type": "multipart/form-data", "fields": [["Filename", "one.bin"], ["Upload", "Submit Query"]], "files": [["Filedata", "one.bin"]], "xtest": ""})",
      R"({"path": "/crossdomain.xml", "method": "GET"})",
  };
  EXPECT_EQ(records, expected);
}

// The script-2 classes through tq-play's "fileref" program: a cancelled
// dialog, a picked file uploaded to the Python peer (the form as the
// script-3 upload sends it, the postData as its fields), a 404, refusals
// answered false or by "onIOError" or "onSecurityError" at once, a cancelled upload that tells
// nothing, a list whose second file is missing (its upload ends with
// "onIOError"), and a dialog no line answers ("onCancel"). Content outside
// the application sandbox opens no dialog without a user's action.
TEST_F(PlayFileRefTest, Script2FileReferencesBrowseAndUploadTellingTheirCallbacksInOrder) {
  if (std::system("python3 -c 'import http.server, email.parser' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::unique_ptr<testing::PeerProcess> peer = startUploadPeer();
  ASSERT_FALSE(server.empty()) << "the peer did not start";
  std::ofstream(storage / "one.bin") << "Z";
  std::ofstream(storage / "two.bin") << "two";
  // A script-2 movie with the clip "b" the programs run on.
  MovieWriter sprite(8);
  sprite.showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  w.defineSprite(1, sprite);
  MovieWriter::Placement b;
  b.depth = 1;
  b.character = 1;
  b.name = "b";
  w.placeObject2(b).showFrame().end();
  const std::vector<uint8_t> movie = w.file(BodyForm::kPlain);
  std::ofstream(app / "clip.qpv", std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  std::ofstream(root / "s.txt") << "at 0 dialog cancel\n"
                                   "at 0 dialog app-storage:/one.bin\n"
                                   "at 0 dialog app-storage:/two.bin app-storage:/missing.bin\n";
  testing::CommandRun r = testing::runCommand(
      std::string(TQ_PLAY_PATH) + " --headless --frames 4000 --interval 50 --capture-dir '" + (root / "frames").string() +
          "' --script2-fileref '" + server + "' --scenario '" + (root / "s.txt").string() + "' --storage '" +
          storage.string() + "' '" + app.string() + "' app:/clip.qpv",
      300);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines;
  {
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("script-2 program fileref", 0) == 0) lines.push_back(line);
  }
  const std::vector<std::string> expected = {
      "script-2 program fileref: before a pick: name undefined, size undefined, upload false",
      "script-2 program fileref: wrong receivers: browse on a plain object undefined, upload on the list undefined, "
      "list browse on a number undefined, on a function false, list browse without filters false",
      "script-2 program fileref: postData after null undefined, after a text and an empty one a=1&b=&c=3",
      "script-2 program fileref: browse with 1024 filters false, with a filter lacking its extension false, with "
      "1023 true, again while it runs false",
      "script-2 program fileref heard: onCancel ref",
      "script-2 program fileref: browse true",
      "script-2 program fileref heard: onSelect ref",
      "script-2 program fileref: picked one.bin type .bin size 1 creator null dates yes",
      "script-2 program fileref: upload true",
      "script-2 program fileref heard: onOpen ref",
      "script-2 program fileref heard: onProgress ref 1 1",
      "script-2 program fileref heard: onComplete ref",
      "script-2 program fileref heard: onUploadCompleteData ref ok 595",
      "script-2 program fileref: upload as Picked, an object's text as the field name true",
      "script-2 program fileref heard: onOpen ref",
      "script-2 program fileref heard: onProgress ref 1 1",
      "script-2 program fileref heard: onHTTPError ref 404",
      "script-2 program fileref heard: onIOError ref",
      "script-2 program fileref: upload to ftp false",
      "script-2 program fileref heard: onIOError ref",
      "script-2 program fileref: upload to nowhere false",
      "script-2 program fileref: upload with the field null false, empty false",
      "script-2 program fileref: download false, false",
      "script-2 program fileref heard: onSecurityError ref securitySandboxError",
      "script-2 program fileref: upload climbing false",
      "script-2 program fileref heard: onSecurityError ref securitySandboxError",
      "script-2 program fileref: download climbing false",
      "script-2 program fileref: upload cancelled true",
      "script-2 program fileref: list browse true, fileList 0",
      "script-2 program fileref heard: onSelect list",
      "script-2 program fileref: list picked 2: two.bin 3, missing.bin 0",
      "script-2 program fileref: upload of a missing file true",
      "script-2 program fileref heard: onIOError list 1",
      "script-2 program fileref: browse without an answer true",
      "script-2 program fileref heard: onCancel ref",
      "script-2 program fileref: done",
  };
  EXPECT_EQ(lines, expected) << r.out;
  // The peer parsed the first form with the postData's fields.
  const std::vector<std::string> records = peerRecords();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0],
            R"({"path": "/form?q=1", "type": "multipart/form-data", "fields": [["Filename", "one.bin"], ["a", "1"], ["c", "3"], ["Upload", "Submit Query"]], "files": [["Filedata", "one.bin"]], "xtest": ""})");
  // The second took its field name from the object's text.
  EXPECT_EQ(records[1],
            R"({"path": "/missing", "type": "multipart/form-data", "fields": [["Filename", "one.bin"], ["a", "1"], ["c", "3"], ["Upload", "Submit Query"]], "files": [["Picked", "one.bin"]], "xtest": ""})");
  EXPECT_EQ(fileText(root / "received" / "0"), "Z");

  // The same movie from the storage folder is not application content:
  // outside a user's input event no dialog opens, and nothing is heard.
  fs::copy_file(app / "clip.qpv", storage / "clip.qpv");
  testing::CommandRun stored = testing::runCommand(
      std::string(TQ_PLAY_PATH) + " --headless --frames 200 --interval 50 --capture-dir '" +
          (root / "frames2").string() + "' --script2-program 'fileref:" + server + "' --scenario '" +
          (root / "s.txt").string() + "' --storage '" + storage.string() + "' '" + app.string() +
          "' app-storage:/clip.qpv",
      300);
  EXPECT_EQ(stored.status, 0) << stored.out;
  EXPECT_NE(stored.out.find("script-2 program fileref: browse with 1024 filters false, with a filter lacking its "
                            "extension false, with 1023 false, again while it runs false\n"),
            std::string::npos)
      << stored.out;
  EXPECT_EQ(stored.out.find("script-2 program fileref heard"), std::string::npos) << stored.out;
}

TEST_F(PlayFileRefTest, WithoutAnswersEveryDialogEndsCancelled) {
  testing::CommandRun r = play("# no answers\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), std::string(kRefusals) +
                            "trace: event 0 cancel\n"
                            "trace: browse again true\n"
                            "trace: event 1 cancel\n")
      << r.out;
}

TEST_F(PlayFileRefTest, AMalformedDialogLineStopsTheRun) {
  testing::CommandRun r = play("at 0 dialog\n");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("dialog needs 'cancel' or 1 to 64 URLs"), std::string::npos) << r.out;
}


// A load cancelled at its first progress: its reader stops, and neither
// more progress nor "complete" follows in the frames after; the data is
// null. A save cancelled the same way: its thread stops, the file keeps
// what was written. An empty save then ends with "complete" alone.
TEST_F(PlayFileRefTest, ALoadOrSaveCancelledAsItStartsEndsWithoutAnotherEvent) {
  std::ofstream(storage / "in.txt") << std::string(1200000, 'z');
  testing::CommandRun r =
      play("at 0 dialog app-storage:/in.txt\nat 0 dialog app-storage:/cut.bin\nat 0 dialog app-storage:/empty.bin\n",
           "app:/cancel.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(),
            "trace: browse true\n"
            "trace: event select\n"
            "trace: event open\n"
            "trace: event progress 0 1200000\n"
            "trace: cancelled null\n"
            "trace: event select\n"
            "trace: event open\n"
            "trace: event progress 524288 1200000\n"
            "trace: save cancelled\n"
            // The empty save: no "open", no "progress".
            "trace: event select\n"
            "trace: event complete\n")
      << r.out;
  ASSERT_TRUE(fs::exists(storage / "empty.bin"));
  EXPECT_EQ(fs::file_size(storage / "empty.bin"), 0u);
  // The save's thread stopped with at most the first block written.
  ASSERT_TRUE(fs::exists(storage / "cut.bin"));
  const uintmax_t written = fs::file_size(storage / "cut.bin");
  EXPECT_TRUE(written == 0 || written == 524288) << written;
}

// The configuration's bars (tqs.cfg in the bundle folder) fall on content
// outside the application sandbox (a movie of the storage folder), each
// before anything else is checked; application content is never barred.
// Content older than version 10 claims no operation (the browse does not
// stop the load) and has no load, save or data.
TEST_F(PlayFileRefTest, ConfigurationBarsAndOldContentRefuseBeforeAnythingStarts) {
  fs::copy_file(app / "barred.qpv", storage / "barred.qpv");
  const std::string barred = "caught Error: Error #2086: A setting in the tqs.cfg file prohibits this FileReference "
                             "request.\n";
  const std::string noUser = "caught Error: Error #2176: Certain actions, such as those that display a pop-up "
                             "window, may only be invoked upon user interaction, for example by a mouse click or "
                             "button press.\n";
  const std::string dialogOn = "caught Error: Error #2041: Only one file browsing session may be performed at a "
                               "time.\n";
  const std::string unavailable = "caught Error: Error #2014: Feature is not available at this time.\n";
  const std::string sequence = "caught Error: Error #2037: Functions called in incorrect sequence, or earlier call "
                               "was unsuccessful.\n";
  struct Case {
    const char* config;
    const char* movie;
    std::string browse, list, download, save, load, data;
  } cases[] = {
      {"LocalFileReadDisable=1\n", "app-storage:/barred.qpv", barred, barred, barred, barred, barred, "null\n"},
      {"FileUploadDisable=1\n", "app-storage:/barred.qpv", barred, barred, noUser, noUser, barred, "null\n"},
      {"FileDownloadDisable=1\n", "app-storage:/barred.qpv", noUser, noUser, barred, barred, sequence, "null\n"},
      {"LocalFileReadDisable=1\nFileUploadDisable=1\nFileDownloadDisable=1\n", "app:/barred.qpv", "true\n",
       dialogOn, dialogOn, dialogOn,
       "caught Error: Error #2174: Only one download, upload, load or save operation can be active at a time on "
       "each FileReference.\n",
       "null\n"},
      {"", "app:/barred9.qpv", "true\n", dialogOn, dialogOn, unavailable, unavailable, unavailable},
  };
  for (const Case& c : cases) {
    std::ofstream(app / "tqs.cfg") << c.config;
    testing::CommandRun r = play("", c.movie);
    EXPECT_EQ(r.status, 0) << r.out;
    auto line = [](const char* what, const std::string& rest) {
      return std::string("trace: ") + what + " " + rest;
    };
    const std::string expected = line("browse", c.browse) + line("list browse", c.list) +
                                 line("download", c.download) + line("save", c.save) + line("load", c.load) +
                                 line("data", c.data);
    EXPECT_EQ(r.traced(), expected) << c.config << c.movie;
  }
}

// The zip archives' fixtures, written by Python's zipfile: an archive with
// stored and deflated files, a folder, a name outside Latin-1, a link, two
// names that climb or start at the root, an entry whose data does not
// match its CRC, one that inflates to 4 MiB but claims 1 KiB, and a
// 1000-byte comment; the same archive cut short; and
// one of 65,535 empty files.
constexpr const char kZipFixtures[] = R"(import os, sys, zipfile
st = sys.argv[1]
def info(name, mode, method):
    i = zipfile.ZipInfo(name, (2020, 5, 6, 7, 8, 10))
    i.external_attr = mode << 16
    i.compress_type = method
    return i
with zipfile.ZipFile(os.path.join(st, "in.zip"), "w") as z:
    z.writestr(info("stored.txt", 0o100644, zipfile.ZIP_STORED), b"hello stored")
    z.writestr(info("deflated.txt", 0o100600, zipfile.ZIP_DEFLATED), b"abc" * 1000)
    z.writestr(info("dir/", 0o40755, zipfile.ZIP_STORED), b"")
    z.writestr(info("dir/pi-\u03c0.txt", 0o100755, zipfile.ZIP_DEFLATED), b"pi")
    z.writestr(info("link", 0o120777, zipfile.ZIP_STORED), b"deflated.txt")
    z.writestr(info("../evil.txt", 0o100644, zipfile.ZIP_STORED), b"evil")
    z.writestr(info("/abs.txt", 0o100644, zipfile.ZIP_STORED), b"abs")
    z.writestr(info("crc.txt", 0o100644, zipfile.ZIP_STORED), b"x" * 100)
    z.writestr(info("bomb.txt", 0o100644, zipfile.ZIP_DEFLATED), b"z" * (4 << 20))
    z.comment = b"c" * 1000
data = bytearray(open(os.path.join(st, "in.zip"), "rb").read())
data = data.replace(b"x" * 100, b"y" * 100)
# bomb.txt claims 1 KiB in both its headers: it inflates to 4 MiB.
with zipfile.ZipFile(os.path.join(st, "in.zip")) as z:
    local = z.getinfo("bomb.txt").header_offset
central = data.rfind(b"bomb.txt") - 46  # the last copy of its name is in the directory
assert data[central : central + 4] == b"PK\x01\x02"
data[local + 22 : local + 26] = (1024).to_bytes(4, "little")
data[central + 24 : central + 28] = (1024).to_bytes(4, "little")
data = bytes(data)
open(os.path.join(st, "in.zip"), "wb").write(data)
open(os.path.join(st, "bad.zip"), "wb").write(data[: len(data) // 2])
with zipfile.ZipFile(os.path.join(st, "many.zip"), "w") as z:
    for i in range(65535):
        z.writestr("f%05d" % i, b"")
)";

// What an archive holds as Python's zipfile reads it: per entry its name,
// size and whether its bytes are those of the file of that name below the
// folder; then the testzip verdict.
constexpr const char kZipCheck[] = R"(import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    same = ""
    p = os.path.join(sys.argv[2], i.filename)
    if not i.is_dir() and not os.path.islink(p) and os.path.isfile(p):
        same = " same" if z.read(i) == open(p, "rb").read() else " differs"
    print(i.filename, i.file_size, oct(i.external_attr >> 16) + same)
print("testzip", z.testzip())
)";

TEST_F(PlayFileRefTest, ZipArchivesAreReadWrittenExtractedAndBuiltInTheBackground) {
  if (std::system("python3 -c 'import zipfile' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::ofstream(root / "fixtures.py") << kZipFixtures;
  ASSERT_EQ(std::system(("python3 '" + (root / "fixtures.py").string() + "' '" + storage.string() + "'").c_str()), 0);
  const fs::path tree = storage / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  fs::create_directories(tree / "empty");
  std::ofstream(tree / "a.txt") << "a";
  std::ofstream(tree / "sub" / "b.txt") << "bb";
  std::string bin(70000, '\0');
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = char((i * 7919) >> 3);
  std::ofstream(tree / "sub" / "deeper" / "c.bin", std::ios::binary) << bin;
  fs::create_directory_symlink(root / "outside", tree / "link-out");
  for (const char* out : {"out", "out2", "out3"}) fs::create_directories(storage / out);
  fs::create_directories(storage / "out3" / "a.txt");
  std::ofstream(storage / "out3" / "a.txt" / "keep.txt") << "keep";

  testing::CommandRun r = play("", "app:/zip.qpv");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string illegalPath = "caught Error: Error #3000: Illegal path name.\n";
  const std::string busy = "caught Error: Error #2014: Feature is not available at this time.\n";
  const std::string authoring = "caught Error: Error #2013: Feature can only be used in Glint Authoring.\n";
  const std::string expected =
      // The null name before the null data, and both before the refusal.
      "trace: install null caught TypeError: Error #2007: Parameter name must be non-null.\n"
      "trace: install null data caught TypeError: Error #2007: Parameter data must be non-null.\n"
      "trace: install " + authoring +
      "trace: uninstall null caught TypeError: Error #2007: Parameter name must be non-null.\n"
      "trace: uninstall " + authoring +
      "trace: list " + authoring +
      "trace: get null caught TypeError: Error #2007: Parameter name must be non-null.\n"
      "trace: get " + authoring +
      "trace: load null caught TypeError: Error #2007: Parameter file must be non-null.\n"
      "trace: load missing " + illegalPath +
      "trace: load damaged " + illegalPath +
      "trace: load empty bytes " + illegalPath +
      "trace: load folder " + illegalPath +
      "trace: many 65535 f65534\n"
      "trace: loaded 9\n"
      "trace:   entry stored.txt false 81a40000 12 true\n"
      "trace:   entry deflated.txt true 81800000 3000 true\n"
      "trace:   entry dir/ false 41ed0000 0 true\n"
      "trace:   entry dir/pi-\u03c0.txt true 81ed0000 2 true\n"
      "trace:   entry link false a1ff0000 12 true\n"
      "trace:   entry ../evil.txt false 81a40000 4 true\n"
      "trace:   entry /abs.txt false 81a40000 3 true\n"
      // Its bytes do not match its CRC: no data.
      "trace:   entry crc.txt false 81a40000 0 true\n"
      // It inflates past the size it claims: no data.
      "trace:   entry bomb.txt true 81a40000 0 true\n"
      "trace: extract missing " + busy +
      "trace: extract null caught TypeError: Error #2007: Parameter folder must be non-null.\n"
      // The application folder is never written (File's own refusal).
      "trace: extract into the application " + illegalPath +
      // stored, deflated, the folder and the name beyond Latin-1; the link
      // is made but not counted; the climbing, rooted and damaged ones not.
      "trace: extracted 4\n"
      "trace: find deflated.txt null\n"
      "trace: remove true false\n"
      "trace: saved to bytes true\n"
      "trace: reloaded 8\n"
      "trace:   entry deflated.txt true 81800000 3000 true\n"
      "trace:   entry dir/ false 41ed0000 0 true\n"
      "trace:   entry dir/pi-\u03c0.txt true 81ed0000 2 true\n"
      "trace:   entry link false a1ff0000 12 true\n"
      "trace:   entry ../evil.txt false 81a40000 4 true\n"
      "trace:   entry /abs.txt false 81a40000 3 true\n"
      "trace:   entry crc.txt false 81a40000 0 true\n"
      "trace:   entry bomb.txt true 81a40000 0 true\n"
      "trace: empty archive 22 22\n"
      "trace: made 4\n"
      "trace:   entry a.txt true 81a40000 1 true\n"
      "trace:   entry link-out true a1ed0000 " + std::to_string((root / "outside").string().size()) + " true\n"
      "trace:   entry sub/b.txt true 81a40000 2 true\n"
      "trace:   entry sub/deeper/c.bin true 81a40000 70000 true\n"
      // Not recursive, the link kept as a link.
      "trace: made with folders 4\n"
      "trace:   entry a.txt false 81a40000 1 true\n"
      "trace:   entry empty/ false 41ed0000 0 true\n"
      "trace:   entry link-out false a1ed0000 " + std::to_string((root / "outside").string().size()) + " true\n"
      "trace:   entry sub/ false 41ed0000 0 true\n"
      "trace: saved true\n"
      "trace: entries while busy " + busy +
      "trace: second job " + busy +
      "trace: add started\n"
      "trace: event complete 0\n"
      "trace: added 4\n"
      "trace:   entry a.txt true 81a40000 1 true\n"
      "trace:   entry link-out true a1ed0000 " + std::to_string((root / "outside").string().size()) + " true\n"
      "trace:   entry sub/b.txt true 81a40000 2 true\n"
      "trace:   entry sub/deeper/c.bin true 81a40000 70000 true\n"
      "trace: event complete 1\n"
      // A folder stands where a.txt goes: the others are still extracted.
      "trace: event ioError 2\n"
      "trace: event complete 3\n"
      "trace: done\n";
  EXPECT_EQ(r.traced(), expected) << r.out;

  const fs::path out = storage / "out";
  EXPECT_EQ(fileText(out / "stored.txt"), "hello stored");
  std::string abc;
  for (int i = 0; i < 1000; ++i) abc += "abc";
  EXPECT_EQ(fileText(out / "deflated.txt"), abc);
  EXPECT_EQ(fileText(out / "dir" / "pi-\u03c0.txt"), "pi");
  EXPECT_EQ(fs::status(out / "deflated.txt").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::read_symlink(out / "link"), "deflated.txt");
  EXPECT_FALSE(fs::exists(out / "crc.txt"));
  EXPECT_FALSE(fs::exists(out / "bomb.txt"));
  EXPECT_FALSE(fs::exists(storage / "evil.txt"));
  EXPECT_FALSE(fs::exists(out / "abs.txt"));
  EXPECT_FALSE(fs::exists(app / "stored.txt"));

  // Built in the background and extracted elsewhere: the same bytes; the
  // link out of the folder is not made.
  for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.bin"})
    EXPECT_EQ(fileText(storage / "out2" / name), fileText(tree / name)) << name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(storage / "out2" / "link-out")));
  EXPECT_EQ(fileText(storage / "out3" / "sub" / "b.txt"), "bb");
  EXPECT_EQ(fileText(storage / "out3" / "a.txt" / "keep.txt"), "keep");
  EXPECT_TRUE(fs::is_empty(root / "outside") || !fs::exists(root / "outside" / "a.txt"));

  // What the save wrote, as other tools read it.
  std::ofstream(root / "check.py") << kZipCheck;
  testing::CommandRun peer = testing::runCommand(
      "python3 '" + (root / "check.py").string() + "' '" + (storage / "made.zip").string() + "' '" + tree.string() + "'",
      60);
  EXPECT_EQ(peer.out,
            "a.txt 1 0o100644 same\n"
            "link-out " + std::to_string((root / "outside").string().size()) + " 0o120755\n"
            "sub/b.txt 2 0o100644 same\n"
            "sub/deeper/c.bin 70000 0o100644 same\n"
            "testzip None\n");
  if (std::system("command -v unzip >/dev/null") == 0) {
    testing::CommandRun t = testing::runCommand("unzip -t '" + (storage / "made.zip").string() + "'", 60);
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The "meta" line of a file as ffprobe reads it: the longest stream's
// packet durations added up (the tracks' own lengths, before any edit
// trims them), in ms, and the picture's size; empty when ffprobe refuses.
std::string probedMeta(const fs::path& file) {
  testing::CommandRun packets = testing::runCommand(
      "ffprobe -v error -show_entries packet=stream_index,duration_time -of csv=p=0 '" + file.string() + "'");
  testing::CommandRun size = testing::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x '" + file.string() + "'");
  if (packets.status != 0 || size.status != 0) return {};
  std::vector<double> total;
  std::istringstream in(packets.out);
  for (std::string line; std::getline(in, line);) {
    unsigned stream = 0;
    double seconds = 0;
    if (std::sscanf(line.c_str(), "%u,%lf", &stream, &seconds) != 2 || stream > 8) continue;
    if (total.size() <= stream) total.resize(stream + 1);
    total[stream] += seconds;
  }
  double longest = 0;
  for (double t : total) longest = std::max(longest, t);
  std::string dims = size.out.substr(0, size.out.find('\n'));
  std::replace(dims.begin(), dims.end(), 'x', ' ');
  return "trace: meta " + std::to_string(std::lround(longest * 1000)) + " " + dims + "\n";
}

TEST_F(PlayFileRefTest, AMediaFileSourceTellsWhetherItsFileIsThereAndTheFileItNamesPlays) {
  if (std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no ffmpeg";
  const fs::path media = storage / "media";
  fs::create_directories(media);
  // ffmpeg's own test sources: H.264 and AAC with the movie box first, and
  // H.264 alone with it last.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 -f lavfi -i "
                         "sine=frequency=440:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart '" +
                         (media / "good.mp4").string() + "'")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i mandelbrot=size=320x240:rate=12 -t 1 -c:v libx264 "
                         "-pix_fmt yuv420p '" + (media / "other.mp4").string() + "'")
                            .c_str()),
            0);
  const std::string good = fileText(media / "good.mp4");
  ASSERT_GT(good.size(), 4000u);
  ASSERT_EQ(good.substr(36, 4), "moov");
  // Damage: cut inside its media data, zero bytes, and the media data box
  // claiming about 2 GiB of a file of a few KB.
  std::ofstream(media / "cut.mp4", std::ios::binary) << good.substr(0, good.size() / 2);
  std::ofstream(media / "empty.mp4", std::ios::binary);
  std::string huge = good;
  const size_t mdat = huge.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  huge.replace(mdat - 4, 4, std::string("\x7f\xff\xff\xf0", 4));
  std::ofstream(media / "huge.mp4", std::ios::binary) << huge;
  std::ofstream(media / "names.txt") << "good.mp4\nother.mp4\nmissing.mp4\n-\ncut.mp4\nempty.mp4\nhuge.mp4\n"
                                        "-\ngood.mp4\n../outlink/secret.txt\n";
  const std::string goodMeta = probedMeta(media / "good.mp4");
  const std::string otherMeta = probedMeta(media / "other.mp4");
  // The AAC track's priming makes it the longest.
  ASSERT_EQ(goodMeta, "trace: meta 2023 160 120\n");
  ASSERT_EQ(otherMeta, "trace: meta 1000 320 240\n");

  testing::CommandRun r = play("", "app:/source.qpv", 2400);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string start = "trace: status NetStream.Play.Start status\n";
  const std::string stop = "trace: status NetStream.Play.Stop status\n"
                           "trace: play status NetStream.Play.Complete\n";
  const std::string expected =
      "trace: outputs raw/url raw/unknown\n"
      "trace: set good.mp4 app-storage:/media/good.mp4\n"
      "trace: source stateChange true\n" + goodMeta + start + stop +
      // Another file that is there: no change to tell.
      "trace: set other.mp4 app-storage:/media/other.mp4\n" + otherMeta + start + stop +
      "trace: set missing.mp4 app-storage:/media/missing.mp4\n"
      "trace: source stateChange false\n"
      // No file after a missing one: still nothing there, nothing told.
      "trace: set -\n"
      "trace: set cut.mp4 app-storage:/media/cut.mp4\n"
      // The movie box is whole: the samples that came whole play.
      "trace: source stateChange true\n" + goodMeta + start + stop +
      // There, but nothing in it: a stream with nothing to play.
      "trace: set empty.mp4 app-storage:/media/empty.mp4\n" + start + stop +
      // The media data's claimed size is not what finds the samples.
      "trace: set huge.mp4 app-storage:/media/huge.mp4\n" + goodMeta + start + stop +
      "trace: set -\n"
      "trace: source stateChange false\n"
      "trace: set good.mp4 app-storage:/media/good.mp4\n"
      "trace: source stateChange true\n" + goodMeta + start + stop +
      // A file behind a link out of the storage folder is not there.
      "trace: set ../outlink/secret.txt app-storage:/outlink/secret.txt\n"
      "trace: source stateChange false\n"
      "trace: done\n";
  EXPECT_EQ(r.traced(), expected) << r.out;
}

}  // namespace
}  // namespace tq
