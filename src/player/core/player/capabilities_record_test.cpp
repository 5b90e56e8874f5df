#include "player/core/player/capabilities_record.h"

#include <gtest/gtest.h>

#include <string>

#include "player/core/player/player_test_support.h"

namespace tq {
namespace {

constexpr const char* kFixedHead =
    "A=t&SA=t&SV=t&EV=t&MP3=t&AE=t&VE=t&ACC=f&PR=f&SP=f&SB=f&DEB=f&V=IOS%2051%2C1%2C3%2C6";

// The whole string of a record without configuration switches: the fixed
// head, the platform part with its spaces sent as %20, the fixed tail and
// the density.
TEST(CapabilitiesRecord, ServerStringOfAPlainRecordByDensity) {
  struct Case {
    int32_t dpi;
    const char* platform;
    const char* middle;
  } cases[] = {
      {72, "", ""},
      {132, "&M=Kelvo iOS&OS=iPhone OS 16.0 iPad8,1&L=en", "&M=Kelvo%20iOS&OS=iPhone%20OS%2016.0%20iPad8,1&L=en"},
      {-1, "&L=en", "&L=en"},
  };
  for (const Case& c : cases) {
    CapabilitiesRecord r;
    r.screenDPI = c.dpi;
    EXPECT_EQ(formatServerString(r, c.platform), std::string(kFixedHead) + c.middle +
                                                     "&PT=Desktop&AVD=f&LFD=f&WD=t&TLS=t&ML=5.1&DP=" +
                                                     std::to_string(c.dpi))
        << c.dpi;
  }
  CapabilitiesRecord flagged;
  flagged.isDebugger = flagged.avHardwareDisable = flagged.localFileReadDisable = true;
  const std::string s = formatServerString(flagged, "");
  EXPECT_NE(s.find("&DEB=t&"), std::string::npos) << s;
  EXPECT_NE(s.find("&AVD=t&LFD=t&"), std::string::npos) << s;
  EXPECT_NE(s.find("&ACC=f&"), std::string::npos) << s;
}

// A value holding a field's separators cannot add or corrupt fields:
// '&', '=', '%', '#' and space go as %XX, everything else as it is.
TEST(CapabilitiesRecord, ValuesWithQuerySeparatorsAreEncoded) {
  struct Case {
    const char* value;
    bool commas;
    const char* encoded;
  } cases[] = {
      {"en", false, "en"},
      {"a&AVD=t", false, "a%26AVD%3Dt"},
      {"100%", false, "100%25"},
      {"x#frag", false, "x%23frag"},
      {"iPhone OS", false, "iPhone%20OS"},
      {"IOS 51,1", true, "IOS%2051%2C1"},
      {"IOS 51,1", false, "IOS%2051,1"},
      {"", false, ""},
      {"\xC3\xA9", false, "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeServerStringValue(c.value, c.commas), c.encoded) << c.value;
}

// The player's record takes the debugger flag and the configuration's two
// switches as they stand; its kept string is the record's.
using CapabilitiesPlayerTest = testing::PlayerTest;

TEST_F(CapabilitiesPlayerTest, ReadsTheConfigurationSwitches) {
  CapabilitiesRecord plain = player_->capabilitiesRecord(72);
  EXPECT_FALSE(plain.avHardwareDisable);
  EXPECT_FALSE(plain.localFileReadDisable);
  EXPECT_EQ(plain.screenDPI, 72);
  EXPECT_EQ(player_->buildServerString("", 72), formatServerString(plain, ""));
  EXPECT_EQ(player_->serverString().substr(player_->serverString().size() - 47),
            "&PT=Desktop&AVD=f&LFD=f&WD=t&TLS=t&ML=5.1&DP=72");

  testing::TempFolders folders("capabilities_switches");
  folders.writeBundle("tqs.cfg", "AVHardwareDisable=1\nLocalFileReadDisable=true\n");
  remakePlayerWithBundle(folders.bundle.string());
  globals_->setDebugger(true);
  const CapabilitiesRecord r = player_->capabilitiesRecord(132);
  EXPECT_TRUE(r.avHardwareDisable);
  EXPECT_TRUE(r.localFileReadDisable);
  EXPECT_TRUE(r.isDebugger);
  EXPECT_FALSE(r.hasAccessibility);
  const std::string& s = player_->buildServerString("&L=en", 132);
  EXPECT_NE(s.find("&DEB=t&"), std::string::npos) << s;
  EXPECT_NE(s.find("&L=en&PT=Desktop&AVD=t&LFD=t&WD=t&TLS=t&ML=5.1&DP=132"), std::string::npos) << s;
}

}  // namespace
}  // namespace tq
