#include "ios/app/ct_utilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ios/app/app_descriptor.h"
#include "ios/app/ios_platform_player.h"
#include "ios/app/zoa_bundle.h"
#include "platform/files/open_beneath.h"
#include "standin/foundation/bundle.h"
#include "standin/foundation/foundation.h"
#include "standin/host/alert_log.h"
#include "standin/host/device_profile.h"
#include "standin/uikit/application.h"

namespace tq::ios {

namespace {

// Read from any thread (the stage's and the text's users); decided on the
// main thread.
struct UtilitiesState {
  std::mutex lock;
  int32_t orientation = 1;
  bool highResKnown = false, highRes = false;
  bool scaleKnown = false;
  double scale = 1;
};

UtilitiesState& state() {
  static UtilitiesState s;
  return s;
}

bool decideHighRes() {
  CTAppDescriptor& descriptor = CTAppDescriptor::activeDescriptor();
  bool high = descriptor.displayMode() == "high";
  const std::string& excluded = descriptor.displayModeExcludedDevices();
  if (standin::uikit::UIScreen::mainScreen()->scale() > 1 && !excluded.empty() &&
      machineListed(excluded, standin::host::machineName()))
    high = !high;
  return high;
}

}  // namespace

void CTUtilities::interfaceWillRotateToOrientation(int32_t o) {
  if (o == orientation()) return;
  standin::foundation::NSNotificationCenter::defaultCenter().postNotificationName(
      kCTUtilitiesInterfaceWillRotateNotification, nullptr);
  standin::foundation::NSTimer::scheduledTimerWithTimeInterval(0.00025, false, [o](standin::foundation::NSTimer*) {
    {
      std::lock_guard<std::mutex> hold(state().lock);
      state().orientation = o;
    }
    standin::foundation::NSNotificationCenter::defaultCenter().postNotificationName(
        kCTUtilitiesInterfaceDidRotateNotification, nullptr);
  });
}

int32_t CTUtilities::orientation() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().orientation;
}

bool CTUtilities::orientationIsLandscape() {
  const int32_t o = orientation();
  return o == 3 || o == 4;
}

bool CTUtilities::isHighResSupported() {
  {
    std::lock_guard<std::mutex> hold(state().lock);
    if (state().highResKnown) return state().highRes;
  }
  // Decided outside the lock: the descriptor reads the bundle.
  const bool high = decideHighRes();
  std::lock_guard<std::mutex> hold(state().lock);
  if (!state().highResKnown) {
    state().highResKnown = true;
    state().highRes = high;
  }
  return state().highRes;
}

double CTUtilities::scale() {
  {
    std::lock_guard<std::mutex> hold(state().lock);
    if (state().scaleKnown) return state().scale;
  }
  const double s = isHighResSupported() ? standin::uikit::UIScreen::mainScreen()->scale() : 1.0;
  std::lock_guard<std::mutex> hold(state().lock);
  if (!state().scaleKnown) {
    state().scaleKnown = true;
    state().scale = s;
  }
  return state().scale;
}

std::string CTUtilities::stringForDeviceOrientation(int32_t o) {
  static const char* const kNames[] = {"Unknown",   "Portrait",  "PortraitUpsideDown", "LandscapeLeft",
                                       "LandscapeRight", "FaceUp", "FaceDown"};
  return std::string("UIDeviceOrientation") + (o >= 0 && o <= 6 ? kNames[o] : "<?>");
}

std::string CTUtilities::stringForInterfaceOrientation(int32_t o) {
  static const char* const kNames[] = {"Portrait", "PortraitUpsideDown", "LandscapeRight", "LandscapeLeft"};
  return std::string("UIInterfaceOrientation") + (o >= 1 && o <= 4 ? kNames[o - 1] : "<?>");
}

const char* CTUtilities::stringForLocalizedId(int32_t id) { return ::tq::ios::stringForLocalizedId(id); }

void CTUtilities::reset() {
  std::lock_guard<std::mutex> hold(state().lock);
  state().orientation = 1;
  state().highResKnown = state().scaleKnown = false;
  state().highRes = false;
  state().scale = 1;
}

std::string hexString(const std::vector<int32_t>& elements) {
  constexpr size_t kMax = 127;
  std::string out;
  for (int32_t e : elements) {
    char word[16];
    std::snprintf(word, sizeof word, "%08x ", uint32_t(e));
    if (out.size() + 9 > kMax) {
      std::fflush(stdout);
      std::fputs("NSArray.hexString overflow\n", stderr);
      std::exit(1);
    }
    out += word;
  }
  return out;
}

std::vector<std::string> linesInString(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t cut = text.find('\n');
    const std::string_view line = text.substr(0, cut);
    if (!line.empty()) lines.emplace_back(line);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return lines;
}

std::vector<std::string> linesInBundleFile(const std::string& relativePath) {
  standin::foundation::NSBundle* main = standin::foundation::NSBundle::mainBundle();
  if (!main) return {};
  // Inside the bundle by real path: a name with ".." or a link out of the
  // bundle reads nothing.
  int fd = -1;
  if (openBeneath(main->bundlePath(), relativePath, O_RDONLY, 0, &fd) != 0) return {};
  std::string bytes;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(got));
  ::close(fd);
  return linesInString(utf16MarkedText(bytes));
}

void errorWithTitle(const std::string& title, const std::string& message, bool fatal) {
  standin::host::alertLog().show({title, message, {"Thanks"}}, nullptr);
  if (!fatal) return;
  standin::foundation::NSTimer::scheduledTimerWithTimeInterval(0.00025, false, [](standin::foundation::NSTimer*) {
    std::fflush(stdout);
    std::exit(1);
  });
}

}  // namespace tq::ios
