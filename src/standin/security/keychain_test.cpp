/*
 * Runs the keychain calls against a real file in a temporary folder. KeychainFolder points the
 * process-wide path there for the length of a test, and item() builds the record that serves both
 * as attributes and as query. One test follows items through their life; the other feeds cut-off
 * files to the loader.
 */
#include "standin/security/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tq::standin::security {
namespace {

struct KeychainFolder {
  std::string dir;
  KeychainFolder() {
    char pattern[] = "/tmp/tq-keychain-XXXXXX";
    dir = mkdtemp(pattern);
    // The folders data and tq do not exist yet, so the first add has to make them.
    setKeychainFileForTesting(dir + "/data/tq/keychain");
  }
  ~KeychainFolder() {
    setKeychainFileForTesting("");
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// Sets no service, so the account alone tells these items apart.
SecItemQuery item(const char* account) {
  SecItemQuery q;
  q.label = std::string("Ybpjr.FUR");
  q.account = std::string(account);
  return q;
}

TEST(Keychain, ItemsAddReadUpdateAndDelete) {
  KeychainFolder folder;
  std::string value;
  EXPECT_EQ(SecItemCopyMatching(item("a"), &value), errSecItemNotFound);
  EXPECT_EQ(SecItemDelete(item("a")), errSecItemNotFound);
  // The explicit length keeps the zero byte; a plain literal would end after "one".
  ASSERT_EQ(SecItemAdd(item("a"), std::string("one\0two", 7)), errSecSuccess);
  ASSERT_EQ(SecItemAdd(item("b"), "bee"), errSecSuccess);
  EXPECT_EQ(SecItemAdd(item("a"), "again"), errSecDuplicateItem);
  ASSERT_EQ(SecItemCopyMatching(item("a"), &value), errSecSuccess);
  EXPECT_EQ(value, std::string("one\0two", 7));
  ASSERT_EQ(SecItemUpdate(item("a"), "1"), errSecSuccess);
  ASSERT_EQ(SecItemCopyMatching(item("a"), &value), errSecSuccess);
  EXPECT_EQ(value, "1");
  EXPECT_EQ(SecItemUpdate(item("zz"), "1"), errSecItemNotFound);
  // A query without an account matches every item of the label.
  SecItemQuery all;
  all.label = std::string("Ybpjr.FUR");
  EXPECT_EQ(SecItemDelete(all), errSecSuccess);
  EXPECT_EQ(SecItemCopyMatching(item("b"), &value), errSecItemNotFound);
  EXPECT_EQ(SecItemCopyMatching(item("b"), nullptr), errSecParam);

  struct stat st {};
  // Deleting the last item leaves a file holding just the magic, so there is still a mode to
  // check.
  ASSERT_EQ(stat(keychainFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder.dir + "/data/tq").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Keychain, DamagedFileAnswersIoErrorAndIsKept) {
  KeychainFolder folder;
  ASSERT_EQ(SecItemAdd(item("a"), "value"), errSecSuccess);
  std::string bytes;
  {
    std::ifstream in(keychainFile(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The file holds one record, so a cut anywhere but after the magic leaves the magic or that
  // record incomplete.
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    if (cut == 6) continue;  // the magic alone: an empty keychain
    std::ofstream(keychainFile(), std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
    std::string value;
    EXPECT_EQ(SecItemCopyMatching(item("a"), &value), errSecIO) << cut;
    EXPECT_EQ(SecItemAdd(item("b"), "x"), errSecIO) << cut;
  }
  // With the full bytes back the item reads again, so the errors came from the cuts alone.
  std::ofstream(keychainFile(), std::ios::binary | std::ios::trunc) << bytes;
  std::string value;
  EXPECT_EQ(SecItemCopyMatching(item("a"), &value), errSecSuccess);
}

}  // namespace
}  // namespace tq::standin::security
