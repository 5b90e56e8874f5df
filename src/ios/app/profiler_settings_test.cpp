/*
 * Builds small keyed archives as property-list text and checks what the decoder and the launch
 * read make of them. The helpers nest: ref makes one index reference, dictionary joins references
 * into a root object, and archive wraps the object list with its header. Objects are told apart by
 * position alone, so the order in which a test appends its strings must match the indexes it
 * passes to ref.
 */
#include "ios/app/profiler_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "standin/uikit/misc.h"

namespace tq::ios {
namespace {

std::string ref(int i) { return "<dict><key>CF$UID</key><integer>" + std::to_string(i) + "</integer></dict>"; }

// A keyed archive: `objects` are the archive's object list (index 0 is the
// null marker, as archives have it), `root` the root's index.
std::string archive(const std::string& objects, int root = 1) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>$archiver</key><string>NSKeyedArchiver</string><key>$version</key><integer>100000</integer>"
         "<key>$top</key><dict><key>root</key>" + ref(root) + "</dict>"
         "<key>$objects</key><array><string>$null</string>" + objects + "</array></dict></plist>";
}

// The root dictionary (index 1) with keys and values by index.
std::string dictionary(const std::string& keys, const std::string& values) {
  // Fills two places in the object list, the root at index 1 and its class record at index 2, so
  // the objects a test appends after it start at 3.
  return "<dict><key>NS.keys</key><array>" + keys + "</array><key>NS.objects</key><array>" + values +
         "</array><key>$class</key>" + ref(2) + "</dict>" +
         "<dict><key>$classname</key><string>NSDictionary</string></dict>";
}

TEST(ProfilerSettings, AKeyedArchiveOfADictionaryGivesItsTextEntries) {
  // 3 "TelemetryAddress", 4 "10.0.0.2:7934", 5 "SamplerEnabled", 6 true,
  // 7 "Gone" (its value the null marker), 8 "Threshold", 9 2048.
  const std::string objects = dictionary(ref(3) + ref(5) + ref(7) + ref(8), ref(4) + ref(6) + ref(0) + ref(9)) +
                              "<string>TelemetryAddress</string><string>10.0.0.2:7934</string>"
                              "<string>SamplerEnabled</string><true/><string>Gone</string>"
                              "<string>Threshold</string><integer>2048</integer>";
  // Four keys go in and three entries come out: "Gone" refers to index 0, the null marker, and is
  // left out without failing the others.
  const std::optional<SettingsEntries> entries = decodeKeyedDictionary(archive(objects));
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (SettingsEntries{{"TelemetryAddress", "10.0.0.2:7934"},
                                       {"SamplerEnabled", "true"},
                                       {"Threshold", "2048"}}));
  // An empty dictionary is a successful decode with no entries, which differs from the empty
  // optional a bad archive gives.
  EXPECT_EQ(decodeKeyedDictionary(archive(dictionary("", ""))), SettingsEntries{});
}

TEST(ProfilerSettings, WhatIsNoKeyedArchiveOfADictionaryGivesNothing) {
  // Behind a dictionary these two take indexes 3 and 4, which the cases below refer to.
  const std::string key = "<string>k</string><string>v</string>";
  // Each case breaks one rule. In the last one the key refers to index 4, the integer 7: it could
  // be written as text, yet keys have to be strings.
  const struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"not a property list", "<plist><dict>"},
      {"a plain dictionary", "<plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>"},
      {"the root out of range", archive(dictionary(ref(3), ref(4)) + key, 40)},
      {"the root no dictionary", archive("<string>x</string>")},
      {"a reference out of range", archive(dictionary(ref(3), ref(99)) + key)},
      {"a reference of another kind", archive(dictionary(ref(3), "<integer>4</integer>") + key)},
      {"lists of unequal length", archive(dictionary(ref(3) + ref(3), ref(4)) + key)},
      {"a key that is no text", archive(dictionary(ref(4), ref(3)) + "<string>v</string><integer>7</integer>")},
  };
  for (const Case& c : cases) EXPECT_FALSE(decodeKeyedDictionary(c.text)) << c.why;
}

// The general pasteboard under the settings type, from system 7 on; an
// older system's named pasteboard never exists here; another type or an
// archive that does not decode gives nothing.
TEST(ProfilerSettings, TheLaunchReadsTheGeneralPasteboard) {
  // The general pasteboard is shared, so what one step puts there is what the next one reads.
  auto* board = standin::uikit::UIPasteboard::generalPasteboard();
  const std::string settings =
      archive(dictionary(ref(3), ref(4)) + "<string>TelemetryAddress</string><string>127.0.0.1:9</string>");
  board->setItem({{kProfilerSettingsType, settings}});
  EXPECT_EQ(readProfilerCompanionSettings("16.0"), (SettingsEntries{{"TelemetryAddress", "127.0.0.1:9"}}));
  // 7 is the first system version that reads the general pasteboard.
  EXPECT_EQ(readProfilerCompanionSettings("7.0"), (SettingsEntries{{"TelemetryAddress", "127.0.0.1:9"}}));
  // The same valid settings are still on the pasteboard, so the version alone makes this result
  // empty.
  EXPECT_TRUE(readProfilerCompanionSettings("6.1").empty());
  // The archive is unchanged and just its type differs, which shows that the lookup goes by type.
  board->setItem({{"public.utf8-plain-text", settings}});
  EXPECT_TRUE(readProfilerCompanionSettings("16.0").empty());
  board->setItem({{kProfilerSettingsType, "<plist>"}});
  EXPECT_TRUE(readProfilerCompanionSettings("16.0").empty());
  // Leaves no settings behind for a later test in the same process.
  board->setItem({});
}

}  // namespace
}  // namespace tq::ios
