// The application identity over the player's file services: the id from the
// bundle folder's name (only a valid one), the permission table by sandbox,
// and the canonical and resolved forms of runtime URLs.
#include "api/identity/app_security_info.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/files/platform_file_system.h"
#include "storage/files/script_file_services.h"

namespace tq {
namespace {

namespace afs = std::filesystem;
using api::identity::AppSecurityInfo;

// Each test gets a fresh folder under /tmp, so bundle names and expected file URLs can be built
// from root_ without one test seeing another's files.
class AppSecurityInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq-app-security-test.XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so the template has to be a writable array
    // and not a string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up cannot turn a passed
    // test into a failed one.
    afs::remove_all(root_, ec);
  }
  // Makes the bundle folder with a "sub" inside and a storage folder beside it. The services are
  // given the address of files_, which is a fixture member and so outlives the object a test
  // holds.
  std::unique_ptr<PlayerFileServices> services(const std::string& bundleName) {
    afs::create_directories(root_ + "/" + bundleName + "/sub");
    afs::create_directories(root_ + "/storage");
    return std::make_unique<PlayerFileServices>(&files_, root_ + "/" + bundleName, root_ + "/storage");
  }
  std::string root_;
  PlatformFileSystem files_;
};

TEST_F(AppSecurityInfoTest, TheIdIsTheBundleFolderNameOnlyWhenItIsAValidId) {
  struct Case {
    const char* folder;
    const char* id;
  };
  // One well-formed name and three that break on a space, on the two UTF-8 bytes of an accented
  // letter and on a dollar sign. The broken ones expect an empty id, not a repaired one.
  for (const Case& c : {Case{"com.example.game-2", "com.example.game-2"}, Case{"two words", ""},
                        Case{"caf\xc3\xa9", ""}, Case{"dollar$", ""}}) {
    auto files = services(c.folder);
    AppSecurityInfo info(files.get());
    EXPECT_EQ(info.applicationID(), c.id) << c.folder;
    // The directory is expected for the invalid names too: a bad folder name costs the application
    // its id but not its path.
    EXPECT_EQ(info.applicationDirectoryPath().value_or(""), root_ + "/" + c.folder);
    EXPECT_FALSE(info.applicationStorageName());
  }
  // The longest id accepted has 212 characters. 213 is refused, and so is the empty string.
  EXPECT_TRUE(api::identity::isValidApplicationId(std::string(212, 'a')));
  EXPECT_FALSE(api::identity::isValidApplicationId(std::string(213, 'a')));
  EXPECT_FALSE(api::identity::isValidApplicationId(""));
  // Without file services the id is empty and the path and URL lookups give no value, so callers
  // need no separate null check.
  AppSecurityInfo none(nullptr);
  EXPECT_EQ(none.applicationID(), "");
  EXPECT_FALSE(none.applicationDirectoryPath());
  EXPECT_FALSE(none.canonicalAppUrl("app:/x"));
}

TEST_F(AppSecurityInfoTest, PermissionsBySandbox) {
  AppSecurityInfo info(nullptr);
  struct Case {
    const char* permission;
    const char* sandbox;
    bool applicationDomain;
    bool granted;
  };
  const Case cases[] = {
      {"fileTemp", "application", false, true},   {"screen", "application", false, true},
      {"fileWriteResource", "application", false, false}, {"anything", "runtime", false, true},
      {"file", "remote", false, false},           {"file", "remote", true, false},
  };
  for (const Case& c : cases) {
    // The result is the name of the permission that is missing; no value means granted. That is
    // why the expectation negates it.
    std::optional<std::string> missing = info.checkPermission(c.permission, c.sandbox, c.applicationDomain);
    EXPECT_EQ(!missing, c.granted) << c.permission << " " << c.sandbox;
    if (missing) {
      EXPECT_EQ(*missing, c.permission);
    }
  }
  // The exemption lets the application's own domain through, no other.
  info.setSameContextExemption(1);
  // With the exemption set to 1, "file" from "remote" passes for the application's own domain,
  // which the table above expects to be refused. The next line, with false, stays refused.
  EXPECT_FALSE(info.checkPermission("file", "remote", true));
  EXPECT_TRUE(info.checkPermission("file", "remote", false));
  EXPECT_EQ(info.sameContextExemption(), 1u);
}

TEST_F(AppSecurityInfoTest, RuntimeUrlsInTheirCanonicalAndResolvedForms) {
  auto files = services("app");
  AppSecurityInfo info(files.get());
  // The scheme matches in any letter case, and "/sub/../a.txt" folds to "/a.txt" before the bundle
  // folder is put in front.
  EXPECT_EQ(info.canonicalAppUrl("APP:/sub/../a.txt").value_or("none"), "file://" + root_ + "/app/a.txt");
  // Surplus ".." steps stop at the root of the bundle, so two steps up from "/" still give a path
  // inside it.
  EXPECT_EQ(info.canonicalAppUrl("app:/../../etc/passwd").value_or("none"), "file://" + root_ + "/app/etc/passwd");
  EXPECT_FALSE(info.canonicalAppUrl("http://host/a.txt"));
  // "%zz" is not a percent escape, and the whole URL is refused instead of being taken literally.
  EXPECT_FALSE(info.canonicalAppUrl("app:/%zz"));
  struct Case {
    const char* relative;
    const char* base;
    bool root;
    const char* resolved;  // "none": not resolved
  };
  // A leading slash or the root flag drops the base's folder; otherwise "c.txt" replaces
  // "page.qpv" within "/sub". The query stays, surplus ".." steps end at "app:/", a colon in the
  // first segment reads as a scheme, and a base with a foreign scheme resolves nothing.
  const Case cases[] = {
      {"c.txt", "app:/sub/page.qpv", false, "app:/sub/c.txt"},
      {"/c.txt", "app:/sub/page.qpv", false, "app:/c.txt"},
      {"c.txt", "app:/sub/page.qpv", true, "app:/c.txt"},
      {"c.txt?x=1", "app-storage:/d/e.txt", false, "app-storage:/d/c.txt?x=1"},
      {"../../../up.txt", "app:/sub/page.qpv", false, "app:/up.txt"},
      {"x:y.txt", "app:/sub/page.qpv", false, "none"},
      {"c.txt", "http://host/page.qpv", false, "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(info.resolveAppUrl(c.relative, c.base, c.root).value_or("none"), c.resolved) << c.relative;
}

TEST_F(AppSecurityInfoTest, TheSupportFolderFollowsTheDataHome) {
  AppSecurityInfo info(nullptr);
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned. Whether the
  // variable was set at all is kept in the pointer, so that unset and empty are restored
  // differently.
  const std::string keep = saved ? saved : "";
  setenv("XDG_DATA_HOME", root_.c_str(), 1);
  EXPECT_EQ(info.runtimeSupportFolder(), root_ + "/Kelvo/ZOA");
  if (saved)
    setenv("XDG_DATA_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tq
