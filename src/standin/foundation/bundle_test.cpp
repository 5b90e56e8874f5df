/*
 * Tests the property list and strings parsers on text held in the source, then bundles on a folder
 * written to the temporary directory, then user defaults on the process-wide object. The parser
 * tests compare whole error messages, line number included, so a change of wording there has to be
 * made here too. The bundle test rewrites Info.plist halfway and removes its files at the end; the
 * defaults test resets the shared object before and after.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "standin/foundation/bundle.h"

namespace tq::standin::foundation {
namespace {

TEST(PropertyList, ReadsEveryType) {
  PlistResult r = parsePropertyList(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- a comment -->
<dict>
  <key>CFBundleIdentifier</key><string>com.example.game &amp; more &#x263A;</string>
  <key>UIStatusBarHidden</key><true/>
  <key>UIApplicationExitsOnSuspend</key><false/>
  <key>CTMaxQPVMajorVersion</key><integer>-42</integer>
  <key>Scale</key><real>2.5</real>
  <key>When</key><date>2024-01-01T00:00:00Z</date>
  <key>Blob</key><data>AAEC/w==</data>
  <key>UIAppFonts</key><array><string>a.ttf</string><string/></array>
  <key>Empty</key><dict/>
</dict>
</plist>
)");
  ASSERT_TRUE(r.ok) << r.error;
  const PlistValue& d = r.value;
  // The reference to U+263A becomes its three UTF-8 bytes, E2 98 BA.
  EXPECT_EQ(d.stringFor("CFBundleIdentifier"), "com.example.game & more \xE2\x98\xBA");
  EXPECT_TRUE(d.boolFor("UIStatusBarHidden"));
  // The fallback is true, so the false has to come from the file.
  EXPECT_FALSE(d.boolFor("UIApplicationExitsOnSuspend", true));
  EXPECT_EQ(d.integerFor("CTMaxQPVMajorVersion"), -42);
  EXPECT_EQ(d.find("Scale")->real, 2.5);
  EXPECT_EQ(d.find("When")->text, "2024-01-01T00:00:00Z");
  // The length is given because the data begins with a zero byte, which would end a C string at
  // once.
  EXPECT_EQ(d.find("Blob")->text, std::string("\x00\x01\x02\xFF", 4));
  ASSERT_EQ(d.find("UIAppFonts")->array.size(), 2u);
  EXPECT_EQ(d.find("UIAppFonts")->array[1].text, "");
  EXPECT_EQ(d.find("Empty")->kind, PlistValue::Kind::Dict);
  EXPECT_EQ(d.stringFor("Missing", "fallback"), "fallback");
}

TEST(PropertyList, MalformedFilesAreRefusedWithTheirLine) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"bplist00....", "property list line 1: binary property lists are not read"},
      {"<dict></dict>", "property list line 1: expected <plist>"},
      {"<plist>\n<dict>\n<key>a</key>\n</dict></plist>", "property list line 4: expected an element"},
      {"<plist><dict><key>a</key><string>x</string><key>a</key><true/></dict></plist>",
       "property list line 1: duplicate key 'a'"},
      {"<plist>\n<integer>12x</integer></plist>", "property list line 2: bad integer '12x'"},
      {"<plist><real>1e999</real></plist>", "property list line 1: bad real '1e999'"},
      {"<plist><string>a &bogus; b</string></plist>", "property list line 1: unknown entity &bogus;"},
      {"<plist><string>&#0;</string></plist>", "property list line 1: bad character reference"},
      {"<plist><data>!!</data></plist>", "property list line 1: bad base64 in <data>"},
      {"<plist><widget/></plist>", "property list line 1: unknown element <widget>"},
      {"<plist><dict><string>x</string></dict></plist>", "property list line 1: expected <key> in <dict>"},
      {"<plist><string>open", "property list line 1: unterminated element"},
      {"<plist><true/></plist>trailing", "property list line 1: text after </plist>"},
      {"<plist><array></array></plist><!--", "property list line 1: unterminated comment"},
  };
  for (const Case& c : cases) {
    PlistResult r = parsePropertyList(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
  std::string deep = "<plist>";
  // The arrays are left open, so the depth error has to come before the parser meets the end of
  // the text.
  for (int i = 0; i < 100; ++i) deep += "<array>";
  EXPECT_EQ(parsePropertyList(deep).error, "property list line 1: nesting deeper than 64");
  // One byte over the limit. Blanks alone would otherwise fail for want of <plist>, so this
  // message shows that the size is checked first.
  EXPECT_EQ(parsePropertyList(std::string(kMaxPropertyListBytes + 1, ' ')).error,
            "property list line 1: file is larger than 16 MB");
}

TEST(StringsFile, ReadsPairsCommentsAndEscapes) {
  // Covers both comment styles, a bare key, and a key without a value, which stands for itself.
  // The escape for U+00E9 is stored as the UTF-8 bytes C3 A9.
  StringsResult r = parseStringsFile(
      "/* header */\n\"hello\" = \"Hallo \\\"Welt\\\"\\n\";\n// line\nplain_key = \"x\\U00e9\";\n\"same\";\n");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.table["hello"], "Hallo \"Welt\"\n");
  EXPECT_EQ(r.table["plain_key"], "x\xC3\xA9");
  EXPECT_EQ(r.table["same"], "same");
  EXPECT_EQ(parseStringsFile("\"a\" = \"b\"\n\"c\" = ;").error, "strings line 2: expected ';'");
  EXPECT_EQ(parseStringsFile("\"a\" \"b\";").error, "strings line 1: expected '='");
  // UTF-16 little-endian with its mark, as the system writes strings files.
  std::string utf16("\xFF\xFE", 2);
  for (char c : std::string("\"k\" = \"v\";")) utf16 += std::string{c, '\0'};
  utf16 += std::string("\x3A\xD8\x00\xDE", 4);  // a surrogate pair (U+1EA00): decoded, and no key
  // The pair before the surrogates is complete, so a key or the end must follow. This error, not
  // the one for broken UTF-16, shows that the surrogates were joined.
  StringsResult wide = parseStringsFile(utf16);
  EXPECT_EQ(wide.error, "strings line 1: expected a key");
  std::string clean("\xFF\xFE", 2);
  for (char c : std::string("\"k\" = \"v\";")) clean += std::string{c, '\0'};
  StringsResult ok = parseStringsFile(clean);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.table["k"], "v");
  // A low surrogate with no high one before it can't be decoded.
  EXPECT_EQ(parseStringsFile(std::string("\xFF\xFE\x00\xDC", 4)).error, "strings line 1: broken UTF-16 text");
}

TEST(Bundle, InfoResourcesAndLocalizedStrings) {
  std::string dir = ::testing::TempDir() + "/standin_bundle." + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/en.lproj").c_str(), 0755);
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the bundle reads it.
  std::ofstream(dir + "/Info.plist")
      << "<plist><dict><key>CFBundleIdentifier</key><string>org.example.app</string></dict></plist>";
  std::ofstream(dir + "/icon.png") << "x";
  std::ofstream(dir + "/en.lproj/Localizable.strings") << "\"greeting\" = \"Hello\";";
  Ref<NSBundle> bundle = NSBundle::bundleWithPath(dir);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleIdentifier(), "org.example.app");
  EXPECT_EQ(bundle->pathForResource("icon", "png"), dir + "/icon.png");
  EXPECT_EQ(bundle->pathForResource("../standin_bundle/icon", "png"), "");
  EXPECT_EQ(bundle->pathForResource("missing", "png"), "");
  EXPECT_EQ(bundle->localizedString("greeting", ""), "Hello");
  EXPECT_EQ(bundle->localizedString("other", "Fallback"), "Fallback");
  // Overwrites the file with a key that has no value. It takes a second bundle to see this, since
  // the first keeps what it read.
  std::ofstream(dir + "/Info.plist") << "<plist><dict><key>x</key></dict></plist>";
  Ref<NSBundle> broken = NSBundle::bundleWithPath(dir);
  EXPECT_TRUE(broken->infoDictionary().dict.empty());
  EXPECT_NE(broken->infoError(), "");
  EXPECT_FALSE(NSBundle::bundleWithPath(dir + "/icon.png"));
  // Files go before their folders, as rmdir removes only empty ones.
  std::remove((dir + "/en.lproj/Localizable.strings").c_str());
  std::remove((dir + "/Info.plist").c_str());
  std::remove((dir + "/icon.png").c_str());
  rmdir((dir + "/en.lproj").c_str());
  rmdir(dir.c_str());
}

TEST(UserDefaults, SetValuesOverRegisteredDefaults) {
  NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
  d.reset();
  PlistValue yes;
  yes.kind = PlistValue::Kind::Boolean;
  yes.boolean = true;
  d.registerDefaults({{"GPIsAccelerometerMuted", yes}});
  EXPECT_TRUE(d.boolForKey("GPIsAccelerometerMuted"));
  // A set false must hide a registered true: what counts is that a value is set, not what it is.
  d.setBool("GPIsAccelerometerMuted", false);
  EXPECT_FALSE(d.boolForKey("GPIsAccelerometerMuted"));
  d.removeObjectForKey("GPIsAccelerometerMuted");
  EXPECT_TRUE(d.boolForKey("GPIsAccelerometerMuted"));
  d.setInteger("n", 7);
  d.setString("s", "text");
  EXPECT_EQ(d.integerForKey("n"), 7);
  EXPECT_EQ(d.stringForKey("s"), "text");
  EXPECT_EQ(d.objectForKey("none"), nullptr);
  d.reset();
}

}  // namespace
}  // namespace tq::standin::foundation
