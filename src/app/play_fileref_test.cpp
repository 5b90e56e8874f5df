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

#include <cstdio>
#include <filesystem>
#include <fstream>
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
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(filerefdoc::gen::kRecord));
    w.symbolClass({{0, "tq.filerefdoc.Doc"}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream(app / "fileref.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(root);
  }
  testing::CommandRun play(const std::string& scenario) {
    std::ofstream(root / "s.txt") << scenario;
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 40 --scenario '" +
                                   (root / "s.txt").string() + "' --storage '" + storage.string() + "' '" +
                                   app.string() + "' 'app:/fileref.qpv'",
                               120);
  }
  fs::path root, app, storage;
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
      "trace: upload caught Error: Error #2038: File I/O Error.\n"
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
      "trace: progress 4 3 3\n"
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
  EXPECT_EQ(r.traced(), expected) << r.out;
  EXPECT_EQ(fileText(storage / "saved.txt"), "abc");
  EXPECT_FALSE(fs::exists(app / "evil.txt"));
  EXPECT_EQ(fileText(root / "outside" / "leak.txt"), "untouched");
  EXPECT_FALSE(fs::exists(root / "outside" / "native.txt"));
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

}  // namespace
}  // namespace tq
