#include "player/core/player/settings_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/files/platform_file_system.h"
#include "player/core/player/player_test_support.h"
#include "player/movie/loading/component_cache.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::Script2Value;

class SettingsStoreTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    testing::PlayerTest::SetUp();
    enter_ = std::make_unique<CollectorEnterScope>(player_->collector());
  }
  void TearDown() override {
    enter_.reset();
    testing::PlayerTest::TearDown();
  }
  SettingsStore& store() { return player_->settings(); }
  std::string text(const char* name) {
    const Script2Value v = store().getValue(name);
    if (v.isUndefined()) return "undefined";
    char* t = script2::toCString(player_->script2(), v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  }
  // The record's member names in their order.
  std::string recordNames() {
    script2::Script2Object* root = store().rootObject();
    script2::Script2Member* star = root ? root->findMemberByCString("*") : nullptr;
    script2::Script2Object* record = star ? Script2Value::fromWord(star->value.word()).object() : nullptr;
    std::string out;
    if (!record) return out;
    for (const SettingsStore::Default& d : SettingsStore::kDefaults)
      if (record->findMemberByCString(d.name)) out += std::string(out.empty() ? "" : " ") + d.name;
    return out;
  }
  std::unique_ptr<CollectorEnterScope> enter_;
};

// The first reads answer the defaults; a key the table does not know
// answers undefined (0, false); nothing exists before the first use.
TEST_F(SettingsStoreTest, FirstReadsAnswerTheDefaults) {
  EXPECT_EQ(store().rootObject(), nullptr);
  struct Case {
    const char* name;
    int32_t number;
    bool boolean;
    const char* text;
  } cases[] = {
      {"gain", 50, true, "50"},
      {"echosuppression", 0, false, "false"},
      {"defaultmicrophone", 0, false, ""},
      {"defaultcamera", 0, false, ""},
      {"defaultklimit", 100, true, "100"},
      {"secureCrossDomainCacheSize", -1, true, "-1"},
      {"allowThirdPartyLSOAccess", 1, true, "true"},
      {"disableOpenGLES2", 0, false, "false"},
      {"localSecPath", 0, false, "undefined"},
      {"debuggerPort", 0, false, "undefined"},
      {"debuggerListenForConnection", 0, false, "undefined"},
      {"debuggerLocalhost", 0, false, "undefined"},  // not a debugger player
      {"GAIN-not-a-key", 0, false, "undefined"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store().getNumber(c.name), c.number) << c.name;
    EXPECT_EQ(store().getBool(c.name), c.boolean) << c.name;
    EXPECT_EQ(text(c.name), c.text) << c.name;
  }
  EXPECT_TRUE(store().getValue("trustedPaths").isObject());
  EXPECT_EQ(recordNames(),
            "gain echosuppression defaultmicrophone defaultcamera defaultklimit defaultalways crossdomainAllow "
            "crossdomainAlways secureCrossDomainCacheSize allowThirdPartyLSOAccess trustedPaths safefullscreen "
            "disallowP2PUplink disableOpenGLES2");
  EXPECT_TRUE(store().getValue(nullptr).isUndefined());
  EXPECT_FALSE(store().accessing());
}

// Writes replace; the defaults fill only what is absent, so a stored name
// stays; writes before any read make the record without its defaults,
// which the next read adds.
TEST_F(SettingsStoreTest, StoredValuesOutliveTheDefaults) {
  store().setValue("defaultcamera", script2::nativeText(player_->script2(), "Back Camera"));
  EXPECT_EQ(recordNames(), "defaultcamera");
  EXPECT_EQ(text("defaultcamera"), "Back Camera");
  EXPECT_EQ(text("defaultcamera"), "Back Camera");
  EXPECT_EQ(store().getNumber("gain"), 50);
  store().setInt("gain", 80);
  store().setBool("allowThirdPartyLSOAccess", false);
  store().setNumber("localSecPathTime", 1.5e12);
  store().setValue(nullptr, Script2Value::fromBoolean(true));  // nothing stored
  EXPECT_EQ(store().getNumber("gain"), 80);
  EXPECT_FALSE(store().getBool("allowThirdPartyLSOAccess"));
  EXPECT_EQ(text("localSecPathTime"), "1500000000000");
  // A value with no number in it reads as 0; an object as true.
  store().setValue("gain", script2::nativeText(player_->script2(), "loud"));
  EXPECT_EQ(store().getNumber("gain"), 0);
  EXPECT_TRUE(store().getBool("trustedPaths"));
}

// discard lets the objects go; the next read makes the root again with
// the defaults (nothing written before survives).
TEST_F(SettingsStoreTest, DiscardThenReadRecreatesTheDefaults) {
  store().setInt("gain", 7);
  ASSERT_NE(store().rootObject(), nullptr);
  store().discard();
  EXPECT_EQ(store().rootObject(), nullptr);
  EXPECT_EQ(store().getNumber("gain"), 50);
  ASSERT_NE(store().rootObject(), nullptr);
  store().discard();
  store().discard();  // twice is harmless
  store().setBool("safefullscreen", true);
  EXPECT_TRUE(store().getBool("safefullscreen"));
  EXPECT_EQ(store().getNumber("defaultklimit"), 100);
  // The store survives a collection: its root holds the objects.
  player_->collector()->collect();
  EXPECT_TRUE(store().getBool("safefullscreen"));
}

// A debugger player adds the three debugger keys, in their place.
TEST_F(SettingsStoreTest, DebuggerKeysOnlyInADebuggerPlayer) {
  globals_->setDebugger(true);
  EXPECT_TRUE(store().getBool("debuggerLocalhost"));
  EXPECT_TRUE(store().getBool("debuggerDontShow"));
  EXPECT_EQ(text("debuggerMachine"), "");
  EXPECT_NE(recordNames().find("disallowP2PUplink debuggerLocalhost debuggerMachine debuggerDontShow disableOpenGLES2"),
            std::string::npos)
      << recordNames();
}

// The debugger's connection settings: a plain player reads false, 0 and
// the default machine; a debugger player its defaults (this machine, no
// prompt); what is saved reads back, and a machine saved empty reads as
// the default again.
TEST_F(SettingsStoreTest, DebuggerConnectionSettingsReadBackWhatWasSaved) {
  DebuggerConnectionSettings plain;
  plain.defaultMachine = "fallback";
  plain.port = 99;
  plain.localhost = true;
  store().loadDebuggerSettings(plain);
  EXPECT_FALSE(plain.localhost);
  EXPECT_FALSE(plain.dontShow);
  EXPECT_FALSE(plain.listenForConnection);
  EXPECT_EQ(plain.port, 0);
  EXPECT_EQ(plain.machine, "fallback");

  globals_->setDebugger(true);
  store().discard();
  DebuggerConnectionSettings read;
  read.defaultMachine = "fallback";
  store().loadDebuggerSettings(read);
  EXPECT_TRUE(read.localhost);
  EXPECT_TRUE(read.dontShow);
  EXPECT_EQ(read.machine, "fallback");

  DebuggerConnectionSettings changed;
  changed.machine = "dev-box.local \u00e9";
  changed.listenForConnection = true;
  changed.port = 7935;
  store().saveDebuggerSettings(changed);
  EXPECT_FALSE(store().accessing());
  DebuggerConnectionSettings back;
  back.defaultMachine = "fallback";
  store().loadDebuggerSettings(back);
  EXPECT_FALSE(back.localhost);
  EXPECT_FALSE(back.dontShow);
  EXPECT_TRUE(back.listenForConnection);
  EXPECT_EQ(back.port, 7935);
  EXPECT_EQ(back.machine, "dev-box.local \u00e9");
  changed.machine.clear();
  store().saveDebuggerSettings(changed);
  store().loadDebuggerSettings(back);
  EXPECT_EQ(back.machine, "fallback");
}

// Many keys: each write and read stays cheap (the defaults are looked up,
// not rescanned per key), and every key reads back.
TEST_F(SettingsStoreTest, ManyKeysReadBack) {
  constexpr int kKeys = 100000;
  for (int i = 0; i < kKeys; ++i) store().setInt(("k" + std::to_string(i)).c_str(), i);
  for (int i = 0; i < kKeys; i += 997) EXPECT_EQ(store().getNumber(("k" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(store().getNumber(("k" + std::to_string(kKeys - 1)).c_str()), kKeys - 1);
  EXPECT_EQ(store().getNumber("gain"), 50);
}

// The platform's privacy questions have fixed answers.
TEST_F(SettingsStoreTest, PrivacyQuestionsHaveFixedAnswers) {
  SettingsStore& s = store();
  EXPECT_EQ(PrivacySettings::settingsPanelChildCount(s), 0);
  EXPECT_FALSE(PrivacySettings::settingsPanelShown(s));
  EXPECT_FALSE(PrivacySettings::deviceMuted(s, nullptr, true));
  EXPECT_EQ(PrivacySettings::localStorageLimit(s, "example.org"), -2);
  EXPECT_EQ(PrivacySettings::userTrustedLocalPath(s, "/tmp"), 0);
  EXPECT_EQ(PrivacySettings::legacyLocalFileAction(s), 0);
  EXPECT_FALSE(PrivacySettings::peerUplinkRefused(s));
  PrivacySettings::viewResized(s);
  EXPECT_EQ(s.rootObject(), nullptr);  // none of them touches the store
}


// The component cache's limit: none while local reading is off, else the
// configured "AssetCacheSize" (MB), else the setting in KB, its default -1
// standing for 20 MB; asked on each use, so a changed setting counts.
TEST(SettingsStoreCache, ComponentCacheMaximumFollowsConfigurationThenSetting) {
  struct Case {
    const char* config;
    double setting;  // NaN: left at its default
    int64_t maximum;
  } cases[] = {
      {"", std::nan(""), 20971520},
      {"", 1024, 1048576},
      {"", 0, 0},
      {"AssetCacheSize=1\n", 1024, 1 << 20},
      {"LocalFileReadDisable=1\n", 1024, 0},
      {"", 2147483647.0, int64_t(2147483647) * 1024},
  };
  for (const Case& c : cases) {
    testing::TempFolders folders("settings_cache");
    folders.writeBundle("tqs.cfg", c.config);
    testing::ensureHeap();
    VirtualClock clock(1'000'000);
    HeadlessPlatformPlayer platform(&clock);
    CoreGlobals globals;
    globals.setBundleFolder(folders.bundle.string());
    CorePlayer* player = createPlayer(&globals, nullptr, nullptr, &platform, makePlainScriptCore);
    ASSERT_NE(player, nullptr);
    PlatformFileSystem files("app");
    player->setFileSystem(&files);
    {
      CollectorEnterScope enter(player->collector());
      if (!std::isnan(c.setting)) player->settings().setNumber("secureCrossDomainCacheSize", c.setting);
      ComponentCache* cache = player->componentCache();
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(cache->maximumSize(), c.maximum) << c.config << " " << c.setting;
      EXPECT_FALSE(player->settings().accessing());
    }
    delete player;
    globals.destroy();
  }
}

}  // namespace
}  // namespace tq
