/*
 * Pins the exact answers of the platform's helper functions (FSCommands, URLs, screen density,
 * capability strings, names) and drives headless platform players to see what they record and
 * register. The player tests build their own IosPlatformPlayer, but the device profile, the shared
 * UIApplication, the GPU query and the font factory belong to the whole process. Tests that change
 * the profile, the application or the factory put it back at their end, because later tests run in
 * the same process. The default profile's capability strings are compared in full, so a change in
 * field order or encoding shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shader3d/glsl/gl_context.h"
#include "ios/app/ios_platform_player.h"
#include "standin/host/device_profile.h"
#include "standin/uikit/application.h"
#include "text/fields/platform_font.h"

namespace tq::ios {
namespace {

TEST(PlatformServices, FsCommandTable) {
  struct Case {
    const char* command;
    const char* argument;
    // For scale and menu, -1 means the call must leave that output alone.
    int32_t answer, scale, menu;
  } cases[] = {
      {"FSCommand:ALLOWSCALE", "false", 1, 3, -1}, {"  fscommand:allowscale", "1", 1, 0, -1},
      {"FSCommand:allowScale", "yes", 1, 0, -1},   {"FSCommand:allowscale", "0", 1, 3, -1},
      {"FSCommand:showmenu", "true", 1, -1, 1},    {"FSCommand:showmenu", "no", 1, -1, 0},
      {"FSCommand:quit", "", 0, -1, -1},           {"FSCommand:exec", "rm", 0, -1, -1},
      {"FSCommand:fullscreen", "true", 1, -1, -1}, {"FSCommand:trapallkeys", "", 1, -1, -1},
      {"FSCommand:whatever", "", 1, -1, -1},       {"getURL", "x", 0, -1, -1},
      {"FSCommand", "", 0, -1, -1},
  };
  // The two switches read their argument differently: "yes" counts as on for allowscale (0), while
  // "no" turns showmenu off (0). Quit and exec answer 0 like text that is no FSCommand, yet
  // unknown commands such as "whatever" answer 1.
  for (const Case& c : cases) {
    // Both outputs start at -1, a value the table never writes, so an untouched output can be told
    // from one set to 0.
    int32_t scale = -1, menu = -1;
    EXPECT_EQ(fsCommandAnswer(c.command, c.argument, &scale, &menu), c.answer) << c.command;
    EXPECT_EQ(scale, c.scale) << c.command;
    EXPECT_EQ(menu, c.menu) << c.command;
  }
}

TEST(PlatformServices, OnlyWebAndMailUrlsLeaveThePlayer) {
  EXPECT_TRUE(urlMayOpenOutside("http://example.com/"));
  EXPECT_TRUE(urlMayOpenOutside("HTTPS://example.com/a?b=c"));
  EXPECT_TRUE(urlMayOpenOutside("mailto:someone@example.com"));
  EXPECT_FALSE(urlMayOpenOutside("file:///etc/passwd"));
  EXPECT_FALSE(urlMayOpenOutside("javascript:alert(1)"));
  // An allowed scheme is not enough: nothing after it, or a line break inside the address, is
  // refused as well.
  EXPECT_FALSE(urlMayOpenOutside("http://"));
  EXPECT_FALSE(urlMayOpenOutside("http://a\nb"));
  // Text shaped like a command-line option has no allowed scheme, so it cannot reach xdg-open as
  // an argument.
  EXPECT_FALSE(urlMayOpenOutside("--help"));
  IosPlatformPlayer headless(false);
  // Leading spaces are dropped before the rule is applied, and the log holds the trimmed address.
  // A refused URL is logged too, under its own wording, so the log shows both outcomes in call
  // order.
  EXPECT_TRUE(headless.openUrl("  http://example.com/"));
  EXPECT_FALSE(headless.openUrl("file:///etc/passwd"));
  EXPECT_EQ(headless.log(), (std::vector<std::string>{"open http://example.com/", "open refused file:///etc/passwd"}));
}

TEST(PlatformServices, DeviceCapabilities) {
  struct DpiRow {
    bool pad;
    const char* machine;
    double screenScale, platformScale, version;
    int32_t dpi;
  };
  // The density depends on all five inputs. An iPad3,4 gives 264 only with both scales at 2 on a
  // recent system; a platform scale of 1, or system 3.2, halves it to 132. The iPhone10 models
  // here give 458 whatever the scale and version, while iPhone9,2 falls from 401 to 163 on system
  // 7.1.
  for (const DpiRow& r : {DpiRow{true, "iPad4,4", 2, 2, 16, 326}, {true, "iPad5,2", 2, 2, 4, 326},
                          {true, "iPad3,4", 2, 2, 16, 264}, {true, "iPad2,1", 1, 1, 16, 132},
                          {false, "iPhone3,1", 1, 1, 16, 163}, {false, "iPhone5,1", 2, 2, 16, 326},
                          {true, "iPad3,4", 2, 1, 16, 132},  // the platform layer's scale is 1
                          {true, "iPad3,4", 2, 2, 3.2, 132}, // before system 4: the low density
                          {false, "iPhone10,3", 3, 3, 16, 458}, {false, "iPhone10,6", 1, 1, 3, 458},
                          {false, "iPhone9,2", 3, 3, 16, 401}, {false, "iPhone9,2", 3, 3, 7.1, 163}}) {
    EXPECT_EQ(screenDpi(r.pad, r.machine, r.screenScale, r.platformScale, r.version), r.dpi)
        << r.machine << " " << r.screenScale << " " << r.platformScale << " " << r.version;
  }
  // Only the first entry counts and its region is dropped, except for Chinese, where the region or
  // script decides: Hant-TW gives zh-TW and a bare Hans gives zh-CN. A language without a code of
  // its own, or an empty list, gives "xu".
  EXPECT_EQ(defaultLanguage("pt-BR;en"), "pt");
  EXPECT_EQ(defaultLanguage("zh-Hant-TW"), "zh-TW");
  EXPECT_EQ(defaultLanguage("zh-Hans"), "zh-CN");
  EXPECT_EQ(defaultLanguage("ar"), "xu");
  EXPECT_EQ(defaultLanguage(""), "xu");
  // The default profile: a 1280 x 800 landscape tablet on system 16.0.
  standin::host::DeviceProfile p;
  p.machine = "iPad8,1";
  standin::host::setDeviceProfile(p);
  // The query string keeps its spaces as they are. The movie version selects the manufacturer's
  // name, so versions 14 and 8 differ on the same device.
  EXPECT_EQ(formatCapabilitiesString(deviceFacts(14)),
            "&M=Kelvo iOS&R=1280x800&COL=color&AR=1&OS=iPhone OS 16.0 iPad8,1&ARCH=ARM&L=en&IME=false&PR32=false"
            "&PR64=true&CAS=64&LS=en");
  EXPECT_EQ(deviceFacts(8).manufacturer, "Tessaramic iOS");
  // What script's Capabilities reads: the server string carries the query
  // string (its spaces sent as %20, its commas kept) between the player's
  // version and type, then the density.
  CapabilityMembers m;
  fillCapabilities(m, deviceFacts(14));
  // Two encodings meet in this string: the player's own version has its commas sent as %2C, while
  // the comma in the device's machine name stays. The closing DP field must agree with the
  // screenDPI member checked next.
  EXPECT_EQ(m.find("serverString")->text,
            "A=t&SA=t&SV=t&EV=t&MP3=t&AE=t&VE=t&ACC=f&PR=f&SP=f&SB=f&DEB=f&V=IOS%2051%2C1%2C3%2C6"
            "&M=Kelvo%20iOS&R=1280x800&COL=color&AR=1&OS=iPhone%20OS%2016.0%20iPad8,1&ARCH=ARM&L=en&IME=false"
            "&PR32=false&PR64=true&CAS=64&LS=en&PT=Desktop&AVD=f&LFD=f&WD=t&TLS=t&ML=5.1&DP=132");
  EXPECT_EQ(m.find("screenDPI")->number, 132);
  EXPECT_EQ(m.find("os")->text, "iPhone OS 16.0 iPad8,1");
  EXPECT_EQ(m.find("version")->text, "IOS 51,1,3,6");
  EXPECT_FALSE(m.find("hasAccessibility")->boolean);
  ASSERT_EQ(m.find("languages")->items.size(), 1u);
  EXPECT_EQ(m.find("languages")->items[0].text, "en");
  standin::host::resetDeviceProfile();
}

// A device value that holds query separators (a language from the
// environment, a configured manufacturer) stays inside its own field of
// the query string and of the server string.
TEST(PlatformServices, CapabilityValuesCannotAddQueryFields) {
  // The facts are filled by hand, so this test needs no device profile and has nothing to restore.
  DeviceFacts f;
  f.manufacturer = "Acme & Co";
  f.os = "iPhone OS 16.0";
  // Unencoded, this value would end the L field early and add an AVD field of its own.
  f.language = "en&AVD=t";
  f.languages = "en#x;fr%";
  f.screenX = 320;
  f.screenY = 480;
  // Only the four field-breaking bytes change: the space in the manufacturer and the semicolon
  // between the languages come through as they are.
  EXPECT_EQ(formatCapabilitiesString(f),
            "&M=Acme %26 Co&R=320x480&COL=color&AR=1&OS=iPhone OS 16.0&ARCH=ARM&L=en%26AVD%3Dt&IME=false"
            "&PR32=false&PR64=true&CAS=64&LS=en%23x;fr%25");
  CapabilityMembers m;
  fillCapabilities(m, f);
  const std::string& s = m.find("serverString")->text;
  // The server string encodes the spaces but must not encode the percent signs again: "Acme & Co"
  // becomes Acme%20%26%20Co, not Acme%20%2526%20Co.
  EXPECT_NE(s.find("&M=Acme%20%26%20Co&"), std::string::npos) << s;
  EXPECT_NE(s.find("&L=en%26AVD%3Dt&"), std::string::npos) << s;
  // The player's own field reads AVD=f, so a match here could come only from the language value.
  EXPECT_EQ(s.find("&AVD=t"), std::string::npos) << s;
  EXPECT_EQ(s.find('#'), std::string::npos) << s;
  // The script members keep the device's own text.
  EXPECT_EQ(m.find("language")->text, "en&AVD=t");
}

// Subscribing registers the styles' type bits, then asks for remote
// notifications (older systems: one call for both); a style the system
// does not know registers nothing; unsubscribing registers no types.
TEST(PlatformServices, RemoteNotificationSubscriptions) {
  using standin::uikit::UIApplication;
  UIApplication* app = UIApplication::sharedApplication();
  IosPlatformPlayer platform(false);
  EXPECT_EQ(platform.supportedNotificationStyles(), (std::vector<std::string>{"alert", "sound", "badge"}));
  // "Sound" differs from the known style by its capital alone, which makes the whole list invalid,
  // "alert" included.
  const std::vector<std::string> alertBadge{"alert", "badge"}, all{"badge", "sound", "alert"}, none{},
      odd{"alert", "Sound"};
  struct Case {
    const char* system;
    const std::vector<std::string>* styles;
    int64_t types;  // -1: nothing registered
  } cases[] = {
      {"16.0", &alertBadge, 5}, {"16.0", &all, 7}, {"16.0", &none, 0},
      {"16.0", nullptr, 0},     {"16.0", &odd, -1}, {"7.1", &alertBadge, 5},
  };
  // The bits add up per style: alert 4 and badge 1 give 5, all three give 7. An empty or null list
  // still registers, with 0, whereas the unknown style leaves the -1 that stands for no
  // registration.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.system) + " " + std::to_string(c.types));
    // The application is shared and counts registrations, so each row has to start from zero for
    // the expected count of 1 to hold.
    app->reset();
    standin::host::DeviceProfile p;
    p.systemVersion = c.system;
    standin::host::setDeviceProfile(p);
    platform.subscribeRemoteNotifications(c.styles);
    EXPECT_EQ(app->notificationTypes(), c.types);
    EXPECT_EQ(app->remoteRegistrations(), c.types < 0 ? 0 : 1);
  }
  app->reset();
  standin::host::resetDeviceProfile();
  platform.subscribeRemoteNotifications(&all);
  platform.unsubscribeRemoteNotifications();
  EXPECT_EQ(app->notificationTypes(), 0);
  // Unsubscribing counts as a registration as well, with types 0, so the total after the pair is
  // 2.
  EXPECT_EQ(app->remoteRegistrations(), 2);
  app->reset();
}

// The platform answers the process's GPU query from its foreground state
// while it lives; once gone nothing refuses GPU work.
// Script's background request: frames may run in the background while it
// stands; clearing it ends a running background task, and only then.
TEST(PlatformServices, ClearingTheBackgroundRequestEndsTheTask) {
  // Declared before the player, which keeps only a pointer to it, so it is still alive when the
  // player is destroyed.
  struct Tasks final : BackgroundTaskOwner {
    bool running = false;
    int ended = 0;
    bool isBackgroundTaskRunning() const override { return running; }
    void endBackgroundTask() override {
      ++ended;
      running = false;
    }
  } tasks;
  IosPlatformPlayer platform(false);
  platform.setBackgroundTaskOwner(&tasks);
  EXPECT_FALSE(platform.mayRunInBackground());  // the default descriptor lists no background work
  platform.setExecuteInBackground(true);
  EXPECT_TRUE(platform.mayRunInBackground());
  platform.setExecuteInBackground(false);
  EXPECT_EQ(tasks.ended, 0);  // no task ran
  platform.setExecuteInBackground(true);
  tasks.running = true;
  // Asking again while a task runs must not end it; only clearing the request does.
  platform.setExecuteInBackground(true);
  EXPECT_EQ(tasks.ended, 0);
  platform.setExecuteInBackground(false);
  EXPECT_EQ(tasks.ended, 1);
  EXPECT_FALSE(platform.mayRunInBackground());
  platform.setExecuteInBackground(true);
  tasks.running = true;
  platform.detach();  // the delegate is gone
  // The task is still marked as running, so the count staying at 1 shows that detach made the
  // player forget its owner.
  platform.setExecuteInBackground(false);
  EXPECT_EQ(tasks.ended, 1);
}

TEST(PlatformServices, GpuWorkIsAllowedOnlyInTheForeground) {
  {
    IosPlatformPlayer platform(false);
    EXPECT_TRUE(glsl::gpuAllowedNow());
    platform.setForeground(false);
    EXPECT_FALSE(glsl::gpuAllowedNow());
    EXPECT_FALSE(platform.gpuAllowedNow());
    platform.setForeground(true);
    EXPECT_TRUE(glsl::gpuAllowedNow());
    // The player is destroyed while in the background, so the true expected after the block can
    // come only from its being gone, not from its last state.
    platform.setForeground(false);
  }
  EXPECT_TRUE(glsl::gpuAllowedNow());
}

TEST(PlatformServices, FieldFormatsGetPlatformFontsResolvedThroughThePlayersCache) {
  IosPlatformPlayer platform(false);
  text::ECharFormat format;
  // The height of -240 comes back below as point size 12, a twentieth of its magnitude, and the
  // bold flag ends up in the resolved name.
  format.init("_sans", -240, text::kCharBold, 0xFF000000u, 10);
  auto* font = dynamic_cast<text::PlatformFont*>(format.font);
  ASSERT_NE(font, nullptr);
  text::PlatformFontField field;
  field.version = 10;
  // Resolving goes through the player's cache, which must then hold exactly this one font.
  const text::UIFontRef resolved = font->uiFontFor(platform.deviceFontCache(), field, 10);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->name, "sans-serif:weight=bold");
  EXPECT_EQ(resolved->pointSize, 12);
  EXPECT_EQ(platform.deviceFontCache()->size(), 1u);
  // The factory is process-wide, so it is cleared to keep it from serving formats made in later
  // tests.
  text::setEFontFactory(nullptr);
}

TEST(PlatformServices, Names) {
  EXPECT_STREQ(interfaceOrientationName(3), "rotatedRight");
  // The same number carries opposite names for device and interface, so the two lookups cannot
  // replace each other.
  EXPECT_STREQ(deviceOrientationName(3), "rotatedLeft");
  EXPECT_STREQ(interfaceOrientationName(0), "unknown");
  EXPECT_STREQ(interfaceOrientationName(9), "default");
  EXPECT_EQ(interfaceOrientationFromName("rotatedLeft"), 4);
  EXPECT_EQ(interfaceOrientationFromName("sideways"), 0);
  EXPECT_STREQ(stringForLocalizedId(1), "IDS_CONSOLE_CASE");
  EXPECT_STREQ(stringForLocalizedId(10), "IDS_CONSOLE_WARN_NO_PROP");
  EXPECT_STREQ(stringForLocalizedId(101), "IDS_CONSOLE_USER_ACTION_REQUIRED");
  // 79 lies inside the range 1 to 101 but has no key, so being in range does not guarantee a name.
  for (int id : {0, 79, 102, -1}) EXPECT_STREQ(stringForLocalizedId(id), "IDS_<?>") << id;
}

}  // namespace
}  // namespace tq::ios
