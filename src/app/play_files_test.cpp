// tq-play's script files: a movie whose document class writes, reads,
// copies, moves, lists and deletes files of its storage folder (given with
// --storage), reads its application folder and is refused writing there,
// and meets a missing file, a locked one and hostile names (climbing
// paths, escaped dots and NULs, links out of the folder and into the
// application folder). The run is made as an unprivileged user, so the
// locked file is refused by the system.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace filesdoc::gen {
// Only declared here: the test binary must link the unit that defines this record, or the link
// fails. movie() wraps it into the script block that the player runs.
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

// Reads in binary mode, so NUL bytes and line ends arrive unchanged. A file that is missing or
// can't be opened gives an empty string and no error, so a comparison with non-empty text also
// proves that the file exists.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the test a fresh folder tree with three siblings: app is the bundle, storage is what the
// movie may write to, and outside stands for the rest of the disk and must stay unchanged.
class PlayFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's trees.
    root = fs::temp_directory_path() / ("tq-play-files-" + std::to_string(::getpid()));
    // Process ids get reused, and a kept or interrupted run leaves its tree behind. Old files
    // would change the listings and the exists lines of the trace, so the tree always starts
    // empty.
    fs::remove_all(root);
    fs::create_directories(root / "app");
    fs::create_directories(root / "storage");
    fs::create_directories(root / "outside");
    app = root / "app";
    storage = root / "storage";
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder.
  void TearDown() override {
    // Only the presence of the variable counts; its value is not looked at, so an empty one keeps
    // the folder too.
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) {
      std::error_code ec;
      // The test takes the write bit off this folder, and entries of a folder without it can't be
      // removed by an ordinary user. The bit must come back before remove_all, which throws on
      // failure. The error code overload is used because a run that ended early may not have made
      // the folder.
      fs::permissions(storage / "lockeddir", fs::perms::owner_all, ec);
      fs::remove_all(root);
    }
  }
  // Builds the movie in memory: header and attributes first, then the compiled script, then the
  // binding to its class, then the two frames.
  std::vector<uint8_t> movie() {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(filesdoc::gen::kRecord));
    // Id 0 stands for the movie's main timeline, so this makes the class its document class, and
    // its code runs when the movie starts. The name must match a class inside the script block
    // added above.
    w.symbolClass({{0, "tq.filesdoc.Doc"}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  // root is the parent of everything the test makes, including the folders added in the test body;
  // removing it cleans up all of them. SetUp fills the three paths.
  fs::path root, app, storage;
};

// The movie runs in a separate player process and reports each step as a trace line. The test lays
// out the tree, runs the player once, compares the whole trace, and then looks at the disk itself,
// since a traced error alone doesn't prove that nothing was written.
TEST_F(PlayFilesTest, AMovieUsesItsStorageFolderAndIsKeptInsideItsFolders) {
  {
    const std::vector<uint8_t> bytes = movie();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the player opens the file. The small files below rely on the same thing.
    std::ofstream(app / "files.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::ofstream(app / "data.txt") << "from the bundle";
  std::ofstream(root / "outside" / "secret.txt") << "secret";
  std::ofstream(storage / "locked.txt") << "locked";
  // Must exist before the permissions are narrowed further down; at this point it is still an
  // ordinary folder.
  fs::create_directories(storage / "lockeddir");
  fs::create_directories(root / "data");
  // Temporary items go to the test's own folder: a TMPDIR of the caller's
  // may not be writable by the user the movie runs as.
  fs::create_directories(root / "tmp");
  // Both links sit in the storage folder, so a path through them looks like a storage path by its
  // text alone. The expected errors differ by target: out leads to neither folder and gives Error
  // #3001, while a write through applink gives the same SecurityError as a direct write to app.
  fs::create_directory_symlink(root / "outside", storage / "out");
  fs::create_directory_symlink(app, storage / "applink");
  // Run as nobody when this is root (root reads every file): the tree is
  // theirs, but for the locked names.
  const bool asRoot = ::getuid() == 0;
  std::string prefix;
  if (asRoot) {
    // A skip returns from the test body at once, but TearDown still runs and removes the tree.
    if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    // Has to come after all files, folders and links are made, since anything root creates later
    // would stay root's and the movie's user couldn't change it.
    std::system(("chown -R 65534:65534 '" + root.string() + "'").c_str());
    fs::permissions(root, fs::perms::all);
    // Opening a file needs the execute bit on every folder above it. For a root of
    // /tmp/tq-play-files-123 the loop checks /tmp and stops at the file system root. A private
    // temporary folder would make the player fail for reasons unrelated to this test, so it skips.
    for (fs::path p = root.parent_path(); p != p.root_path(); p = p.parent_path())
      if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none) GTEST_SKIP() << "no way to " << p;
    // Clearing the groups matters as well: root's supplementary groups could still open files by
    // their group bits. HOME moves into the tree because the inherited one is root's. For an
    // ordinary user the prefix stays empty and HOME is the caller's.
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME='" + root.string() + "' ";
  }
  // The recursive chown gave this file to the movie's user too, so it is the empty mode that
  // refuses the read, even to the owner. The mode is set last because the file had to be written
  // first.
  fs::permissions(storage / "locked.txt", fs::perms::none);
  // Without the write bit the folder can still be entered and listed, but no entry can be created
  // in it, which gives the "locked folder write" line.
  fs::permissions(storage / "lockeddir", fs::perms::owner_read | fs::perms::owner_exec);
  // The desktop trash is the test's.
  testing::CommandRun r = testing::runCommand(prefix + "env XDG_DATA_HOME='" + (root / "data").string() + "' TMPDIR='" +
                                                  (root / "tmp").string() + "' " +
                                                  TQ_PLAY_PATH + " --headless --frames 12 --storage '" +
                                                  storage.string() + "' '" + app.string() + "' 'app:/files.qpv'",
                                              120);
  // A failed check doesn't stop the test, so the trace and disk checks below still report after a
  // bad exit status.
  EXPECT_EQ(r.status, 0) << r.out;
  // The sizes follow from the file's content: "hello files" is 11 bytes and the integer 42 takes
  // 4, giving 15; one appended "!" makes 16; the update overwrites the first letter, so the length
  // stays 16. Lines after "done" come from the asynchronous part, where calls refused at once are
  // traced before "async started" and the events follow it.
  const std::string expected =
      "trace: storage app-storage:/ true true none\n"
      "trace: application app:/ true /\n"
      "trace: written 15\n"
      "trace: file app-storage:/notes/hello.txt true false 15 hello.txt txt\n"
      "trace: available 15\n"
      "trace: read hello files 42 4\n"
      "trace: past the end caught Error: Error #2030: End of file was encountered.\n"
      "trace: write to a read stream caught Error: Error #2029: This URLStream object does not have a stream opened.\n"
      "trace: read after close caught Error: Error #2029: This URLStream object does not have a stream opened.\n"
      "trace: append position caught Error: Error #2037: Functions called in incorrect sequence, or earlier call was unsuccessful.\n"
      "trace: appended 16\n"
      "trace: updated Jello 16\n"
      "trace: negative position caught ArgumentError: Error #2006: The supplied index is out of bounds.\n"
      "trace: mode READ caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: null mode reads Jell\n"
      "trace: null file caught TypeError: Error #2007: Parameter file must be non-null.\n"
      "trace: no path caught Error: Error #2037: Functions called in incorrect sequence, or earlier call was unsuccessful.\n"
      "trace: copy over caught Error: Error #3012: Cannot delete file or directory.\n"
      "trace: moved app-storage:/dir/moved.txt false\n"
      "trace: entry app-storage:/dir/moved.txt false\n"
      "trace: entry app-storage:/dir/sub true\n"
      "trace: copy into itself caught Error: Error #3014: Cannot copy or move a file or directory to overwrite a containing directory.\n"
      "trace: delete a full folder caught Error: Error #3010: Directory is not empty.\n"
      "trace: deleted false\n"
      "trace: missing open caught Error: Error #3003: File or directory does not exist.\n"
      "trace: missing delete caught Error: Error #3003: File or directory does not exist.\n"
      "trace: missing size caught Error: Error #3003: File or directory does not exist.\n"
      "trace: missing list caught Error: Error #3003: File or directory does not exist.\n"
      "trace: missing exists false\n"
      "trace: locked read caught Error: Error #3001: File or directory access denied.\n"
      "trace: locked folder write caught Error: Error #3001: File or directory access denied.\n"
      "trace: app data from the bundle app:/data.txt\n"
      "trace: app write caught SecurityError: fileWriteResource\n"
      "trace: app delete caught SecurityError: fileWriteResource\n"
      "trace: app folder caught SecurityError: fileWriteResource\n"
      "trace: app by native path caught SecurityError: fileWriteResource\n"
      "trace: copy into app caught SecurityError: fileWriteResource\n"
      "trace: app through a link caught SecurityError: fileWriteResource\n"
      "trace: climb app-storage:/\n"
      "trace: url climb app-storage:/b\n"
      "trace: escaped climb app-storage:/etc/passwd\n"
      "trace: escaped nul caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: bad escape caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: nul native path caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: nul resolved exists false\n"
      "trace: nul resolved caught Error: Error #3000: Illegal path name.\n"
      "trace: escaped slashes app-storage:/etc false\n"
      "trace: overlong dots app-storage:/%C0%AE%C0%AE/x false\n"
      "trace: relative native path caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: other scheme caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: app climb app:/\n"
      "trace: link out exists false\n"
      "trace: link out caught Error: Error #3001: File or directory access denied.\n"
      "trace: link out write caught Error: Error #3001: File or directory access denied.\n"
      "trace: link out list caught Error: Error #3001: File or directory access denied.\n"
      "trace: link out copy caught Error: Error #3001: File or directory access denied.\n"
      "trace: link out folder caught Error: Error #3001: File or directory access denied.\n"
      "trace: link out delete caught Error: Error #3001: File or directory access denied.\n"
      "trace: long name caught Error: Error #3000: Illegal path name.\n"
      "trace: normalize /a/c / /x/y/z /z\n"
      "trace: relative true false true\n"
      "trace: prefix true false true true\n"
      "trace: normalize null caught TypeError: Error #1009: Cannot access a property or method of a null object "
      "reference.\n"
      "trace: user folders true true true true\n"
      "trace: temporary true false true\n"
      "trace: temporary gone false false\n"
      "trace: volume app-storage:/notes vol true false ext4 null\n"
      "trace: volume info false true\n"
      "trace: done\n"
      "trace: second async caught Error: Error #2037: Functions called in incorrect sequence, or earlier call was "
      "unsuccessful.\n"
      "trace: async link out caught Error: Error #3001: File or directory access denied.\n"
      "trace: async into app caught SecurityError: fileWriteResource\n"
      "trace: trash from app caught SecurityError: fileWriteResource\n"
      "trace: trash missing caught Error: Error #3003: File or directory does not exist.\n"
      "trace: async started\n"
      "trace: write after close caught Error: Error #2029: This URLStream object does not have a stream opened.\n"
      "trace: event complete app-storage:/async/a.txt\n"
      "trace: event directoryListing app-storage:/listed 2\n"
      "trace: listed app-storage:/listed/sub\n"
      "trace: listed app-storage:/listed/x.txt\n"
      "trace: event ioError app-storage:/async/missing.txt Error #3003: File or directory does not exist. 3003\n"
      "trace: event complete app-storage:/async/moved.txt\n"
      "trace: event complete app-storage:/async/trash.txt\n"
      "trace: stream close 0\n"
      "trace: stream complete 1 100000 0123456789ab\n"
      "trace: stream read past caught Error: Error #2030: End of file was encountered.\n"
      "trace: stream read after close caught Error: Error #2029: This URLStream object does not have a stream "
      "opened.\n"
      "trace: stream close 1\n"
      "trace: stream ioError 2 Error #3003: File or directory does not exist. 3003\n";
  // One exact string comparison, so order counts as much as content, including the order in which
  // events arrive. A new step in the movie's script needs its line at the matching place above.
  EXPECT_EQ(r.traced(), expected) << r.out;
  // Nothing was made or changed outside the two folders or in the bundle.
  EXPECT_EQ(readAll(root / "outside" / "secret.txt"), "secret");
  // Whatever is created through storage/out would land in this folder, so these names must be
  // absent here, not in storage.
  EXPECT_FALSE(fs::exists(root / "outside" / "planted.txt"));
  EXPECT_FALSE(fs::exists(root / "outside" / "madedir"));
  EXPECT_EQ(readAll(app / "data.txt"), "from the bundle");
  EXPECT_FALSE(fs::exists(app / "made"));
  EXPECT_FALSE(fs::exists(app / "copied.txt"));
  // The opposite direction: a copy taken through the link would leave its result in storage.
  EXPECT_FALSE(fs::exists(storage / "stolen.txt"));
  // The explicit length 16 is needed because the text holds NULs; without it the string would end
  // after "Jello files". The integer is stored high byte first: three zero bytes, then 42, which
  // is the character "*".
  EXPECT_EQ(readAll(storage / "notes" / "hello.txt"), std::string("Jello files\0\0\0*!", 16));
  EXPECT_EQ(readAll(storage / "async" / "moved.txt"), "async");
  EXPECT_FALSE(fs::exists(storage / "async" / "b.txt"));
  EXPECT_FALSE(fs::exists(storage / "async" / "c.txt"));
  // Agrees with the 100000 in the "stream complete" line. file_size throws when the file is
  // missing, which also fails the test.
  EXPECT_EQ(fs::file_size(storage / "async" / "stream.bin"), 100000u);
  EXPECT_FALSE(fs::exists(storage / "async" / "trash.txt"));
  // XDG_DATA_HOME points at root/data, so the desktop trash is there: the item goes under files
  // and its record, with the same name plus .trashinfo, under info. The name is unchanged because
  // this trash starts empty; the content shows the file was moved and not just deleted.
  EXPECT_EQ(readAll(root / "data" / "Trash" / "files" / "trash.txt"), "bin");
  EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "info" / "trash.txt.trashinfo"));
}

}  // namespace
}  // namespace tq
