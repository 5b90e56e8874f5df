// Runtime URLs through the local stream never reach a file outside their
// folder: every spelling that climbs by its text, and every symbolic link
// that leads out (a file link, a linked folder, an absolute link, a chain,
// a link put in place after the check), while links that stay inside play.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "ios/url_stream/local_stream.h"
#include "netbase/loader/folder_mapper.h"
#include "netbase/loader/test_support.h"
#include "platform/files/platform_file_system.h"
#include "platform/threads/test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// Checks a URL as the folder mapper does, then, before the stream opens
// it, puts a link to the outside file where the checked file stood.
class LinkAfterCheck final : public RuntimeUrlMapper {
 public:
  LinkAfterCheck(FolderUrlMapper& inner, fs::path file, fs::path target)
      : inner_(inner), file_(std::move(file)), target_(std::move(target)) {}
  // The inner mapper decides first, against the plain file, and its answer goes back unchanged
  // after the swap. symlink_status looks at the entry itself and not through it, so a second call
  // finds a link, not a regular file, and swaps nothing.
  bool toNativePath(const char* url, GlintString& path) override {
    bool mapped = inner_.toNativePath(url, path);
    if (mapped && fs::is_regular_file(fs::symlink_status(file_))) {
      checkedPlainFile = true;
      fs::remove(file_);
      fs::create_symlink(target_, file_);
    }
    return mapped;
  }
  bool folderFor(const char* url, std::string& folder, std::string& inside) override {
    return inner_.folderFor(url, folder, inside);
  }
  // The test must see this true: otherwise the load could be refused with no swap made, and prove
  // nothing about one.
  bool checkedPlainFile = false;

 private:
  FolderUrlMapper& inner_;
  fs::path file_, target_;
};

// Builds a fresh tree for each test: the mapper serves app and storage, outside lies beside them,
// and load() plays one URL through a loader and stream and boils the result down to an Outcome.
class ContainmentTest : public testing::CollectorTest {
 protected:
  ContainmentTest() : player(list) {}
  void SetUp() override {
    CollectorTest::SetUp();
    root = fs::temp_directory_path() / ("tq-contain-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* d : {"app/sub", "storage/inner", "outside"}) fs::create_directories(root / d);
    host = std::make_unique<testing::KeepingHost>(c());
    folders = std::make_unique<FolderUrlMapper>((root / "app").string(), (root / "storage").string());
  }
  void TearDown() override {
    // Targets are shut down and swept until none is left while host, files and folders still
    // stand, because the loads were given pointers to all three.
    shutdownAsyncMessageTargets(list, &player);
    EXPECT_TRUE(testing::eventually([&] {
      list.sweep(&player);
      return list.size() == 0;
    }));
    host.reset();
    fs::remove_all(root);
    CollectorTest::TearDown();
  }
  void put(const std::string& name, const std::string& text) { std::ofstream(root / name, std::ios::binary) << text; }
  // The target is stored as given and read from the link's own folder: app/sub/up.qpv with
  // ../ok.qpv means app/ok.qpv. It need not exist, which lets loop.qpv name itself.
  void link(const std::string& name, const fs::path& target) { fs::create_symlink(target, root / name); }

  struct Outcome {
    bool succeeded = false;
    std::string data;
    bool securityTraced = false;
  };
  Outcome load(const std::string& url, RuntimeUrlMapper* mapper = nullptr) {
    host->traces.clear();
    auto* stream = new CocoaURLStreamProvider(&player, c(), &files, mapper ? mapper : folders.get());
    GCRoot<UrlLoader> loader(c(), new (c()) UrlLoader(host.get(), stream));
    loader->open(ParsedUrl(url.c_str(), nullptr, false), nullptr, 0, kRequestBufferingMode0, 2, true, nullptr, 10);
    loader->createConsumer();
    loader->start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loader->closed() && std::chrono::steady_clock::now() < deadline) player.deliverQueuedMessages();
    EXPECT_TRUE(loader->closed()) << url;
    Outcome o;
    // With no consumer kept, data stays empty and succeeded false. Otherwise success means exactly
    // "inside", so a file meant to play must hold just that; part of it, or other bytes, count as
    // failure.
    if (auto* kept = static_cast<BufferingLoadConsumer*>(host->last.get())) {
      o.data = kept->data;
      o.succeeded = kept->data == "inside";
    }
    for (size_t i = 0; i < host->traces.size(); ++i)
      if (host->details[i] == 0) o.securityTraced = true;
    return o;
  }

  fs::path root;
  // Declared before player, whose constructor takes it: members are built in this order and
  // destroyed in reverse, so the list is there for the player's whole life.
  AsyncMessageTargetList list;
  testing::FakePlayer player;
  PlatformFileSystem files;
  std::unique_ptr<testing::KeepingHost> host;
  std::unique_ptr<FolderUrlMapper> folders;
};

TEST_F(ContainmentTest, NoUrlReachesAFileOutsideItsFolder) {
  const std::string secret = "SECRET";
  // One step above app and storage, so a climb that got through would find a real file and show
  // its text, instead of failing merely because nothing was there.
  put("x.qpv", secret);
  put("outside/secret.qpv", secret);
  put("app/ok.qpv", "inside");
  put("storage/inner/s.qpv", "inside");
  link("app/link.qpv", "../outside/secret.qpv");
  link("app/dirlink", "../outside");
  link("app/abslink.qpv", root / "outside/secret.qpv");
  link("app/absin.qpv", root / "app/ok.qpv");  // absolute, even inside
  link("app/absdir", root / "outside");
  // Two steps: hop.qpv leads to sub/hop2.qpv, still inside app, and only that second link, two
  // folders up from app/sub to x.qpv, leaves. Checking the first link alone would miss it.
  link("app/hop.qpv", "sub/hop2.qpv");
  link("app/sub/hop2.qpv", "../../x.qpv");
  link("app/sub/climb", "../..");
  link("app/loop.qpv", "loop.qpv");
  link("app/root", "/");
  link("storage/link.qpv", "../x.qpv");
  link("storage/toapp", "../app");  // the bundle is outside the storage folder
  const std::string app = (root / "app").string();

  // refused: the load carries the loader's security trace (every row fails
  // and never sees the outside bytes).
  struct Row {
    std::string url;
    // False rows must fail too, only without the trace: app:/%252e%252e/x.qpv decodes once to a
    // folder named %2e%2e, which is no climb.
    bool refused;
  };
  const std::vector<Row> rows = {
      // ".." by its text, in every spelling.
      {"app:/../x.qpv", true},
      {"app:/sub/../../x.qpv", true},
      {"app:/./../x.qpv", true},
      {"app:/sub/./../../x.qpv", true},
      {"app:/../app/../x.qpv", true},
      {"app:/sub/sub/../../../x.qpv", true},
      {"app:/..", true},
      {"app:/../", true},
      {"app:/..?q=1", false},
      {"app:/..#top", false},
      {" app:/../x.qpv", true},
      {"APP:/../x.qpv", true},
      {"app:/%2e%2e/x.qpv", true},
      {"app:/%2E%2E/x.qpv", true},
      {"App:/%2E%2e/x.qpv", true},
      {"app:/.%2e/x.qpv", true},
      {"app:/%2e./x.qpv", true},
      {"app:/%252e%252e/x.qpv", false},
      {"app:/%u002e%u002e/x.qpv", true},
      {"app:/%u002E%u002E/x.qpv", true},
      {"app:/%c0%ae%c0%ae/x.qpv", true},
      {"app:/%C0%AE%C0%AE/x.qpv", true},
      {"app:/..%2fx.qpv", true},
      {"app:/..%2Fx.qpv", true},
      {"app:/%2e%2e%2fx.qpv", true},
      {"app:/%2e%2e%2f%2e%2e%2fx.qpv", true},
      {"app:/sub/..%2f..%2fx.qpv", true},
      {"app:/..\\x.qpv", true},
      {"app:/sub\\..\\..\\x.qpv", true},
      {"app:/..%5cx.qpv", true},
      {"app:/..%5Cx.qpv", true},
      {"app:/%2e%2e%5cx.qpv", true},
      {"app:/ok.qpv%00/../../x.qpv", true},
      {"app:/x.qpv%00", false},
      {"app://../x.qpv", true},
      {"app://localhost/../x.qpv", true},
      {"app://%2e%2e/x.qpv", true},
      {"app-storage:/../x.qpv", true},
      {"app-storage:/%2e%2e/x.qpv", true},
      {"app-storage:/..%5cx.qpv", true},
      {"app-storage:/%c0%ae%c0%ae/x.qpv", true},
      {"app-storage:/../app/ok.qpv", true},
      {"file://" + app + "/../x.qpv", true},
      {"file://" + app + "/%2e%2e/x.qpv", true},
      {"file://localhost" + app + "/../x.qpv", true},
      {"file://otherhost" + app + "/ok.qpv", false},
      // Through links.
      {"app:/link.qpv", true},
      {"app:/dirlink/secret.qpv", true},
      {"app:/abslink.qpv", true},
      {"app:/absin.qpv", true},
      {"app:/absdir/secret.qpv", true},
      {"app:/hop.qpv", true},
      {"app:/sub/climb/x.qpv", true},
      {"app:/root" + (root / "x.qpv").string(), true},
      {"app:/loop.qpv", true},  // a loop counts as leaving
      {"app-storage:/link.qpv", true},
      {"app-storage:/toapp/ok.qpv", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Outcome o = load(row.url);
    // Looked for apart from success, since load() calls anything but "inside" a failure and leaked
    // bytes would pass as one.
    EXPECT_EQ(o.data.find(secret), std::string::npos);
    // Some targets hold "inside" themselves, such as app:/absin.qpv and
    // app-storage:/../app/ok.qpv; there the secret cannot show, and this line is what catches the
    // bytes being served.
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(o.securityTraced, row.refused);
  }

  // A link put where the checked plain file stood is not followed: the
  // open is the walk itself, not a second look at the checked path.
  put("app/late.qpv", "inside");
  LinkAfterCheck swapper(*folders, root / "app/late.qpv", "../outside/secret.qpv");
  Outcome late = load("app:/late.qpv", &swapper);
  EXPECT_TRUE(swapper.checkedPlainFile);
  EXPECT_EQ(late.data.find(secret), std::string::npos);
  EXPECT_TRUE(late.securityTraced);
}

// The other half of the rule: a check that refused every link would pass the test above, so these
// must play and leave no trace.
TEST_F(ContainmentTest, LinksThatStayInsideTheFolderPlay) {
  put("app/ok.qpv", "inside");
  put("app/sub/deep.qpv", "inside");
  put("app/a b.qpv", "inside");
  put("storage/inner/s.qpv", "inside");
  link("app/inlink.qpv", "ok.qpv");
  link("app/sub/up.qpv", "../ok.qpv");
  link("app/subdir", "sub");
  // Climbs from app/sub to app and back down, ending at app/sub/deep.qpv. A ".." in a link is fine
  // as long as no step passes above app.
  link("app/sub/dots.qpv", "./../sub/./deep.qpv");
  link("app/sub/chain.qpv", "up.qpv");
  link("storage/s.qpv", "inner/s.qpv");
  for (const char* url : {"app:/ok.qpv", "app:/inlink.qpv", "app:/sub/up.qpv",
                          "app:/subdir/deep.qpv", "app:/sub/dots.qpv", "app:/sub/chain.qpv", "app:/a%20b.qpv",
                          "app:/sub//deep.qpv", "app-storage:/s.qpv", "app-storage:/inner/s.qpv"}) {
    SCOPED_TRACE(url);
    Outcome o = load(url);
    EXPECT_TRUE(o.succeeded) << o.data;
    EXPECT_FALSE(o.securityTraced);
  }
  // Folders and missing files fail without a refusal.
  for (const char* url : {"app:/", "app:/sub", "app:/subdir", "app:/nothing.qpv", "app:/ok.qpv/x"}) {
    SCOPED_TRACE(url);
    Outcome o = load(url);
    EXPECT_FALSE(o.succeeded);
    // Separates not playable from refused: app:/ok.qpv/x uses a file as a folder and app:/subdir
    // is a link to a folder, yet neither leaves app.
    EXPECT_FALSE(o.securityTraced);
  }
}

}  // namespace
}  // namespace tq
