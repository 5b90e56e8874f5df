/*
 * Checks the bundle's path search and string tables against real files in a temporary folder laid
 * out like the runtime's own. The fixture makes the empty folder tree, `put` writes files into its
 * Resources folder, and each test then asks a bundle for paths or strings. The last test moves the
 * process-wide main bundle path to that tree and puts it back afterwards.
 */
#include "ios/app/zoa_bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "standin/foundation/bundle.h"

namespace tq::ios {
namespace {

namespace fs = std::filesystem;

class ZoaBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files; the
    // removal below clears what an earlier run with the same id left.
    root = fs::temp_directory_path() / ("tq-zoa-" + std::to_string(::getpid()));
    fs::remove_all(root);
    res = root / "Versions" / "1.0" / "Resources";
    fs::create_directories(res);
  }
  void TearDown() override { fs::remove_all(root); }
  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories((res / name).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before a bundle reads them.
    std::ofstream(res / name, std::ios::binary) << bytes;
  }
  fs::path root, res;
};

// The folder itself first, then each preferred language (its region joined
// with "_"), then English; nothing else.
TEST_F(ZoaBundleTest, LocalizedResourcesByLanguage) {
  ZOA_ZOABundle b(res.string());
  put("plain.txt", "x");
  put("de_DE.lproj/only.txt", "x");
  put("fr.lproj/only.txt", "x");
  put("en.lproj/only.txt", "x");
  put("en.lproj/english.txt", "x");
  EXPECT_EQ(b.pathForResource("plain", "txt"), (res / "plain.txt").string());
  EXPECT_EQ(b.pathForLocalizedResource("only.txt", "de-DE;fr"), (res / "de_DE.lproj/only.txt").string());
  // The empty entry before the first ';' is skipped, and "fr" wins over "de-DE" because list order
  // decides.
  EXPECT_EQ(b.pathForLocalizedResource("only.txt", ";fr;de-DE"), (res / "fr.lproj/only.txt").string());
  EXPECT_EQ(b.pathForLocalizedResource("only.txt", "ja"), (res / "en.lproj/only.txt").string());
  EXPECT_EQ(b.pathForLocalizedResource("english.txt", "de-DE"), (res / "en.lproj/english.txt").string());
  EXPECT_EQ(b.pathForLocalizedResource("missing.txt", "de-DE"), "");
  EXPECT_FALSE(b.loadNibNamed("Main"));
}

// Strings tables in UTF-16 (little or big endian, by their mark) or UTF-8,
// each read once; a missing key or table gives the value, else the key.
TEST_F(ZoaBundleTest, LocalizedStrings) {
  auto utf16 = [](const std::string& ascii, bool little) {
    std::string out = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    // The braces list two characters, so the zero byte is kept; a plain C string would end at it.
    // 'A' becomes 41 00 in little endian and 00 41 in big endian.
    for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  put("en.lproj/Localizable.strings", utf16("\"hello\" = \"Hello\";\n", true));
  put("en.lproj/Big.strings", utf16("\"k\" = \"big\";\n", false));
  put("en.lproj/Plain.strings", "\"k\" = \"caf\xC3\xA9\";\n");
  ZOA_ZOABundle b(res.string());
  EXPECT_EQ(b.localizedStringForKey("hello", "", ""), "Hello");
  // An empty table name and "Localizable" lead to the same file name, so this is answered from the
  // table cached by the line above.
  EXPECT_EQ(b.localizedStringForKey("hello", "", "Localizable"), "Hello");
  EXPECT_EQ(b.localizedStringForKey("k", "", "Big"), "big");
  EXPECT_EQ(b.localizedStringForKey("k", "", "Plain"), "caf\xC3\xA9");
  EXPECT_EQ(b.localizedStringForKey("nope", "fallback", ""), "fallback");
  EXPECT_EQ(b.localizedStringForKey("nope", "", "Missing"), "nope");
  // Read once: a later change of the file is not seen.
  put("en.lproj/Localizable.strings", "\"hello\" = \"Changed\";\n");
  EXPECT_EQ(b.localizedStringForKey("hello", "", ""), "Hello");
}

TEST_F(ZoaBundleTest, TheRuntimesFolderIsBesideTheMainBundle) {
  standin::foundation::NSBundle* before = standin::foundation::NSBundle::mainBundle();
  // Saved because the main bundle path outlives this test; leaving the temporary root there would
  // affect later users in the process.
  const std::string was = before ? before->bundlePath() : std::string();
  standin::foundation::NSBundle::setMainBundlePath(root.string());
  EXPECT_EQ(ZOA_ZOABundle::defaultBundlePath(), root.string() + "/Versions/1.0");
  EXPECT_EQ(ZOA_ZOABundle::zoabundle().resourcePath(), res.string());
  standin::foundation::NSBundle::setMainBundlePath(was);
}

}  // namespace
}  // namespace tq::ios
