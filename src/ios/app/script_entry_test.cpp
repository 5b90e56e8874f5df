/*
 * Checks the launch rules from argument list to root content, mostly with inputs that must be
 * refused. Tests of pure functions call them directly, while those that touch files use a fixture
 * that builds a small bundle next to a file lying outside it. Refusals are compared by a piece of
 * their error text, so a case fails if it is turned away for another reason than the one it is
 * meant to show.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ios/app/app_descriptor.h"
#include "ios/app/script_entry.h"

namespace tq::ios {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder: "app" plays the bundle, and its sibling outside.qpv is a real
// file that the bundle must not reach.
class ScriptEntryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes running side by side out of each other's
    // folders.
    root_ = fs::path(::testing::TempDir()) / ("tq_entry." + std::to_string(getpid()) + "." +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that broke off may have left a folder of the same name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "app" / "META-INF" / "ZOA");
    std::ofstream(root_ / "app" / "first.qpv") << "FWS";
    std::ofstream(root_ / "outside.qpv") << "FWS";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string bundle() const { return (root_ / "app").string(); }
  // Binary mode writes the text byte for byte. The stream is a temporary, so the file is closed
  // and complete when the call returns.
  void writeDescriptor(const std::string& text) { std::ofstream(root_ / "app" / kDescriptorPath, std::ios::binary) << text; }
  fs::path root_;
};

// A descriptor that passes all checks and that other tests alter or reuse. The blanks around
// "none" are there to show that values are trimmed.
const std::string kGood = std::string("<?xml version=\"1.0\"?><application xmlns=\"") + kDescriptorNamespacePrefix +
                          "51.1\"><id>org.x</id><versionNumber>2.0</versionNumber><initialWindow><content>first.qpv"
                          "</content><title>T</title></initialWindow><stacktraces> none </stacktraces></application>";

TEST(ScriptEntry, LaunchArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(entryArguments({"prog", "-RegisterForSystemEvents", "a"}, {}), (V{"prog", "a"}));
  // Only second place counts; further back the flag is an argument like any other.
  EXPECT_EQ(entryArguments({"prog", "a", "-RegisterForSystemEvents"}, {}), (V{"prog", "a", "-RegisterForSystemEvents"}));
  // With files in the queue, the process's own "x" is dropped.
  EXPECT_EQ(entryArguments({"prog", "x"}, {"/f1", "/f2"}), (V{"prog", "--", "/f1", "/f2"}));
  EXPECT_EQ(entryArguments({"prog"}, {}), (V{"prog"}));
  // 10^5 arguments pass through whole.
  V many(100000, "w");
  many[0] = "prog";
  EXPECT_EQ(entryArguments(many, {}).size(), many.size());
}

TEST(ScriptEntry, InvokeArgumentsAndReasonsByApiVersion) {
  standin::foundation::PlistValue empty;
  empty.kind = standin::foundation::PlistValue::Kind::Dict;
  CTAppDescriptor d(empty, "B", "e");
  // Holds "--" twice: the first one separates and the second is passed on as an argument.
  d.args = {"prog", "-x", "--", "text", "--"};
  InvokeRequest plain = initialInvoke(d, 81);
  EXPECT_EQ(plain.reason, "standard");
  EXPECT_EQ(plain.arguments, invokeTexts({"text", "--"}));
  // Files opened before the entry step are the arguments.
  d.args = entryArguments({"prog", "--", "-psn_0_1"}, {"/f1", "/f2"});
  EXPECT_EQ(initialInvoke(d, 81).arguments, invokeTexts({"/f1", "/f2"}));
  d.args = {"prog", "-x", "--", "text", "--"};
  d.notificationPayload = std::vector<std::pair<std::string, std::string>>{{"k", "v"}};
  // The payload is set, but 23 is below the version that reports notifications.
  EXPECT_EQ(initialInvoke(d, 23).reason, "standard");
  InvokeRequest note = initialInvoke(d, 25);
  EXPECT_EQ(note.reason, "notification");
  EXPECT_TRUE(note.arguments.empty());
  ASSERT_TRUE(note.payload.has_value());
  EXPECT_EQ(*note.payload, (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
  // The payload stays set from above, so the checks that follow also show that an opened URL goes
  // before a notification.
  d.urlToOpen = "glint://x";
  d.sourceApp = "com.src";
  InvokeRequest old = initialInvoke(d, 23);
  EXPECT_EQ(old.reason, "standard");
  EXPECT_EQ(old.arguments, invokeTexts({"glint://x"}));
  InvokeRequest url = initialInvoke(d, 25);
  EXPECT_EQ(url.reason, "openUrl");
  // No annotation came: null, not an empty text; an empty one stays.
  EXPECT_EQ(url.arguments, (InvokeArguments{"glint://x", "com.src", std::nullopt}));
  d.sourceApp.reset();
  d.annotation = "";
  EXPECT_EQ(initialInvoke(d, 25).arguments, (InvokeArguments{"glint://x", std::nullopt, ""}));
}

TEST_F(ScriptEntryFolder, GoodDescriptorGivesItsValues) {
  writeDescriptor(kGood);
  DescriptorFile f = readDescriptorFile(bundle());
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.id, "org.x");
  EXPECT_EQ(f.version, "2.0");
  EXPECT_EQ(f.title, "T");
  EXPECT_EQ(f.content, "first.qpv");
  EXPECT_EQ(f.stackTraces, "none");
  // The namespace ends in "51.1", which maps to the API version 81 used for the invokes above.
  EXPECT_EQ(descriptorNamespaceCode(f.namespaceUri), 81);
}

// Custom keyboards are refused only by the text "true" of the first
// <disableCustomKeyboard> of the root's first <iPhone>.
TEST(ScriptEntry, TheDescriptorCanRefuseCustomKeyboards) {
  // The cases vary place, order and spelling. With two <iPhone> elements the second is ignored
  // even when the first is empty, and the element inside <InfoAdditions> lies one level too deep
  // to count.
  struct Case {
    const char* inside;
    bool disabled;
  } cases[] = {
      {"<iPhone><disableCustomKeyboard>true</disableCustomKeyboard></iPhone>", true},
      {"<iPhone><x/><disableCustomKeyboard> true </disableCustomKeyboard></iPhone>", true},
      {"<iPhone><disableCustomKeyboard>false</disableCustomKeyboard></iPhone>", false},
      {"<iPhone><disableCustomKeyboard>TRUE</disableCustomKeyboard></iPhone>", false},
      {"<iPhone><disableCustomKeyboard/></iPhone>", false},
      {"<iPhone><disableCustomKeyboard/><disableCustomKeyboard>true</disableCustomKeyboard></iPhone>", false},
      {"<iPhone/><iPhone><disableCustomKeyboard>true</disableCustomKeyboard></iPhone>", false},
      {"<iPhone><InfoAdditions><disableCustomKeyboard>true</disableCustomKeyboard></InfoAdditions></iPhone>", false},
      {"<disableCustomKeyboard>true</disableCustomKeyboard>", false},
      {"<android><disableCustomKeyboard>true</disableCustomKeyboard></android>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string text = kGood;
    // Inserts before the last closing root tag, so the snippet becomes a child of the root in an
    // otherwise good descriptor.
    text.insert(text.rfind("</application>"), c.inside);
    DescriptorFile f = parseDescriptorText(text, "d.xml");
    // None of these variants spoils the descriptor: a setting that does not apply is ignored and
    // not refused.
    ASSERT_TRUE(f.ok) << c.inside << ": " << f.error;
    EXPECT_EQ(f.disableCustomKeyboard, c.disabled) << c.inside;
  }
}

// Every hostile descriptor is refused with a reason, in bounded time.
TEST_F(ScriptEntryFolder, HostileDescriptorsAreRefused) {
  std::string deep = std::string("<application xmlns=\"") + kDescriptorNamespacePrefix + "51.1\"><id>x</id>";
  // Comes to about 300 KB, well under the size limit, so the depth check is the one that has to
  // stop it.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"  \n", "empty"},
      {deep, "nested deeper"},
      {"<application xmlns=\"http://example.com/app/51.1\"><id>x</id></application>", "namespace"},
      {"<application><id>x</id></application>", "namespace"},
      {"<other xmlns=\"x\"/>", "root element"},
      {std::string("<application xmlns=\"") + kDescriptorNamespacePrefix + "51.1\"><id>x</id>", "not closed"},
      {std::string("<application xmlns=\"") + kDescriptorNamespacePrefix + "51.1\"><id>x</b></application>", "closes nothing"},
      {std::string("<application xmlns=\"") + kDescriptorNamespacePrefix + "51.1\"></application>", "no <id>"},
      {std::string("<application xmlns=\"") + kDescriptorNamespacePrefix + "51.1\"><id>x\0y</id></application>", "NUL"},
  };
  // Joining a string with a literal stops at the literal's first NUL, so the table's entry lost
  // its tail. The NUL is added here as a string of length one; the index must follow the entry if
  // the table changes.
  cases[9].text = std::string("<application xmlns=\"") + kDescriptorNamespacePrefix + "51.1\"><id>x" + std::string(1, '\0') +
                  "y</id></application>";
  for (const Case& c : cases) {
    writeDescriptor(c.text);
    DescriptorFile f = readDescriptorFile(bundle());
    EXPECT_FALSE(f.ok) << c.why;
    // Looks for a piece of the message, as the full text may hold names or numbers.
    EXPECT_NE(f.error.find(c.why), std::string::npos) << f.error;
  }
}

TEST_F(ScriptEntryFolder, MissingHugeAndLinkedDescriptors) {
  // The fixture makes the folder for the descriptor but not the file itself.
  EXPECT_EQ(readDescriptorFile(bundle()).error, "no such file");
  // 100 MB, sparse: refused by its size before anything is read.
  {
    std::ofstream big(root_ / "app" / kDescriptorPath, std::ios::binary);
    // Seeking to 104857600 and writing one byte sets the size without filling the space before it.
    // The inner block closes the stream, so the size is final before the read.
    big.seekp(100 << 20);
    big.put('x');
  }
  EXPECT_EQ(readDescriptorFile(bundle()).error, "larger than 1 MB");
  // A link cannot be created where a file already stands.
  fs::remove(root_ / "app" / kDescriptorPath);
  // The target is a good descriptor, so its place outside the bundle is the only ground for
  // refusal.
  std::ofstream(root_ / "elsewhere.xml") << kGood;
  fs::create_symlink(root_ / "elsewhere.xml", root_ / "app" / kDescriptorPath);
  EXPECT_EQ(readDescriptorFile(bundle()).error, "leaves the bundle");
}

TEST_F(ScriptEntryFolder, RootContentStaysInTheBundle) {
  // The link's target exists, so the refusal has to come from where it leads and not from a
  // missing file.
  fs::create_symlink(root_ / "outside.qpv", root_ / "app" / "link.qpv");
  RootContent good = resolveRootContent(bundle(), "first.qpv");
  ASSERT_TRUE(good.ok) << good.error;
  EXPECT_EQ(good.url, "app:/first.qpv");
  // The name with the NUL is given its length, 14, because the plain literal would end after
  // "first.qpv" and name a file that exists. "file:" counts as remote like any other scheme.
  struct Case {
    std::string content;
    const char* why;
  } cases[] = {
      {"http://example.com/app.qpv", "remote"},
      {"https://example.com/app.qpv", "remote"},
      {"file:///etc/passwd", "remote"},
      {"../outside.qpv", "leaves the bundle"},
      {"sub/../../outside.qpv", "leaves the bundle"},
      {"/etc/passwd", "absolute"},
      {"link.qpv", "leaves the bundle"},
      {std::string("first.qpv\0.txt", 14), "NUL"},
      {"missing.qpv", "missing"},
      {"", "no initial content"},
  };
  for (const Case& c : cases) {
    RootContent r = resolveRootContent(bundle(), c.content);
    EXPECT_FALSE(r.ok) << c.content;
    EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
  }
}

}  // namespace
}  // namespace tq::ios
