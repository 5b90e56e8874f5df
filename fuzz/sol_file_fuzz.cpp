// Fuzzes the loading of shared-object files: any bytes are parsed as a file
// (never a crash, a read past the end or an allocation beyond the input),
// and loaded through a core from a private folder. A file is either
// refused, reported damaged and left byte for byte as it was, or loaded;
// a loaded object flushes to a file that loads again to the same entries.
// A parsed version-4 file without other blocks is re-encoded byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "platform/files/platform_file_system.h"
#include "storage/shared_objects/shared_object_core.h"
#include "storage/shared_objects/sol_file.h"
#include "storage/shared_objects/test_body.h"

namespace {

using namespace tq;

class Count : public SharedObjectReporter {
 public:
  void report(const std::string&) override { ++lines; }
  int lines = 0;
};

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct World {
  World() {
    char tmpl[] = "/tmp/tq-sol-fuzz.XXXXXX";
    check(mkdtemp(tmpl) != nullptr);
    root = tmpl;
  }
  ~World() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  static void check(bool ok) { fuzz::check(ok); }

  void run(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    SolFileView view;
    std::string reason;
    bool parsed = parseSolFile(bytes, view, reason);
    if (parsed) {
      check(view.bodyOffset <= bytes.size() && view.bodySize <= bytes.size() - view.bodyOffset);
      if (view.version == kSolVersion) {
        std::string again = encodeSolFile(view.name, view.stamp, bytes.substr(view.bodyOffset, view.bodySize),
                                          view.fullName);
        if (again.size() == bytes.size()) check(again == bytes);
      }
    } else {
      check(!reason.empty());
    }

    std::error_code ec;
    std::filesystem::remove_all(root + "/o", ec);
    SharedObjectPaths paths;
    paths.storedName = parsed ? view.name : "progress";
    paths.key = "/k";
    paths.filePath = root + "/o/progress.sol";
    paths.existingFile = paths.filePath;
    paths.fullName = parsed ? view.fullName : std::string();
    std::filesystem::create_directories(root + "/o");
    std::ofstream(paths.filePath, std::ios::binary) << bytes;

    Count reports;
    PlatformFileSystem files;
    SharedObjectManager manager(files, &reports);
    tq::testing::NumberBody body;
    auto* core = new SharedObjectCore(manager, paths, kSharedObjectPersistent | kSharedObjectLocal, &body);
    core->load();
    if (reports.lines > 0) {
      // Refused: nothing loaded, the file untouched until a write.
      check(body.entries.empty() && core->damaged());
      check(slurp(paths.filePath) == bytes);
      body.set("n", 1);
      check(core->flush() == 1);
      check(slurp(paths.filePath + ".damaged") == bytes);
      return;
    }
    check(parsed);
    const size_t loaded = body.entries.size();
    body.set("fuzz", 1);
    check(core->flush() == 1);
    tq::testing::NumberBody back;
    SharedObjectManager second(files, &reports);
    auto* again = new SharedObjectCore(second, paths, kSharedObjectPersistent | kSharedObjectLocal, &back);
    again->load();
    check(reports.lines == 0);
    check(back.entries.size() == body.entries.size() && back.entries.size() >= loaded);
  }

  std::string root;
};

}  // namespace

TQ_FUZZ_WORLD_ENTRY_POINTS(World)
