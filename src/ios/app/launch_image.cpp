/*
 * Picks the bundle image shown while the application starts, and runs the controller that shows
 * it. Device facts go into a plain struct, the chooser turns them and the descriptor's values into
 * a file name and a rotation, and the controller loads that image into its view. The chooser asks
 * its `loads_` callback whether a name exists, and once it finds a landscape image missing,
 * `landscapeAbsent_` changes the names that later calls build. By default the controller makes a
 * new chooser for each choice, so that memory does not pass from `loadView` to a later rotation.
 */
#include "ios/app/launch_image.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ios/app/app_descriptor.h"
#include "standin/foundation/foundation.h"
#include "standin/uikit/application.h"

namespace tq::ios {

using standin::Ref;
using namespace standin::uikit;

std::string deviceModelSuffix(const std::string& model) {
  if (model == "iPad") return "ipad";
  if (model == "iPhone") return "iphone";
  // Lower case alone would give "ipod touch", which the "ipod" checks of the chooser would not
  // match.
  if (model == "iPod Touch") return "ipod";
  std::string lower = model;
  // The cast is needed because `tolower` is undefined for a negative char, which a byte outside
  // ASCII can be.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

LaunchDevice currentLaunchDevice() {
  LaunchDevice d;
  UIDevice* device = UIDevice::currentDevice();
  d.modelSuffix = deviceModelSuffix(device->model());
  const CGRect b = UIScreen::mainScreen()->bounds();
  // Taking the larger side gives the same value whether or not the bounds follow the screen's
  // rotation.
  d.longSide = int32_t(std::max(b.size.width, b.size.height));
  d.nativeScale = UIScreen::mainScreen()->nativeScale();
  d.statusBarOrientation = UIApplication::sharedApplication()->statusBarOrientation();
  d.deviceOrientation = device->orientation();
  // `atoi` stops at the first dot, so "7.1.2" gives 7.
  d.systemMajor = std::atoi(device->systemVersion().c_str());
  return d;
}

LaunchImageChooser::LaunchImageChooser(const standin::foundation::PlistValue& info, bool wantsLandscape,
                                       bool autoOrients, LaunchDevice device,
                                       std::function<bool(const std::string&)> loads)
    : info_(info), wantsLandscape_(wantsLandscape), autoOrients_(autoOrients), device_(std::move(device)),
      loads_(std::move(loads)) {}

// The name without scale or extension. A string under the device's own key is answered as it
// stands, with no size added; a value of another kind there is passed over.
std::string LaunchImageChooser::launchImageFileBase() const {
  const std::string deviceKey = "UILaunchImageFile~" + device_.modelSuffix;
  if (const auto* v = info_.find(deviceKey); v && v->kind == standin::foundation::PlistValue::Kind::String)
    return v->text;
  std::string base = info_.stringFor("UILaunchImageFile", "Default");
  const int32_t l = device_.longSide;
  const std::string& suffix = device_.modelSuffix;
  // This size has one name for both orientations, so it returns before the status bar is looked
  // at.
  if ((suffix == "iphone" || suffix == "ipod") && l == 568) return base + "-568h";
  if (suffix == "iphone") {
    // Only an iPhone gets these sizes; an iPod of 667 points keeps the plain base.
    const char* size = l == 667 ? "-375w-667h" : l == 736 ? "-414w-736h" : l == 812 ? "-812h" : l == 896 ? "-414w-896h" : nullptr;
    if (size) {
      // Landscape replaces the descriptor's base too: "Splash" at 667 points gives
      // "Default-Landscape-375w-667h", but "Splash-375w-667h" in portrait.
      if (statusBarLandscape() && !landscapeAbsent_) base = "Default-Landscape";
      return base + size;
    }
  }
  return base;
}

// Only the branch for scales above 2.1 asks `loads_`, and even there the last name is returned
// untested. A caller that needs an image that exists has to test the result itself.
std::string LaunchImageChooser::defaultImage() {
  const int32_t l = device_.longSide;
  if (device_.nativeScale > 2.1 && (l == 736 || l == 812 || l == 896)) {
    if (loads_("Default-Portrait.png")) return "Default-Portrait.png";
    if (loads_("Default-Portrait@2x.png")) return "Default-Portrait@2x.png";
    std::string name = launchImageFileBase() + "@3x.png";
    if (!loads_(name)) {
      // No landscape image: the portrait one of the same size.
      landscapeAbsent_ = true;
      name = launchImageFileBase() + "@3x.png";
    }
    return name;
  }
  // Without this case the size table would name the file "-414w-896h", with no scale mark.
  if (device_.nativeScale <= 2.1 && l == 896)
    return std::string(statusBarLandscape() && !landscapeAbsent_ ? "Default-Landscape" : "Default") + "-896h@2x.png";
  return launchImageFileBase() + ".png";
}

// With `doFallback` false the suffix's name comes back even if it does not load, and `did` stays
// 0. An empty `fallback` means the default image; a given one is turned into a name without being
// tested.
std::string LaunchImageChooser::defaultImageForOrientationSuffix(const std::string& suffix, const std::string& fallback,
                                                                 bool doFallback, int* did) {
  *did = 0;
  std::string name = launchImageFileBase() + "-" + suffix + ".png";
  const bool landscape = suffix == "LandscapeLeft" || suffix == "LandscapeRight" || suffix == "Landscape";
  const int32_t l = device_.longSide;
  if (l == 1112 || l == 1194) {
    name = std::string(landscape ? "Default-Landscape-" : "Default-Portrait-") + std::to_string(l) + "h@2x.png";
  } else if (l == 1366) {
    name = landscape ? "IpadPro12inchLandscape.png" : "IpadPro12inchPortrait.png";
  }
  if (loads_(name) || !doFallback) return name;
  if (fallback.empty()) {
    *did = 2;
    return defaultImage();
  }
  *did = 1;
  return launchImageFileBase() + "-" + fallback + ".png";
}

// An unknown orientation counts as portrait. Upside down, face up and face down give an empty
// name, which `currentLaunchImage` takes as no choice and goes on to its next rule.
std::string LaunchImageChooser::launchImageForIpadPro12inch() const {
  switch (device_.deviceOrientation) {
    case 0:
    case 1: return "IpadPro12inchPortrait.png";
    case 3:
    case 4: return "IpadPro12inchLandscape.png";
    default: return "";
  }
}

LaunchImageChoice LaunchImageChooser::launchImageForDescriptorOrientation() {
  const auto* v = info_.find("UIInterfaceOrientation");
  if (!v) return {};
  std::string suffix = v->kind == standin::foundation::PlistValue::Kind::String ? v->text : std::string();
  const std::string prefix = "UIInterfaceOrientation";
  // Each pass erases one occurrence, so the loop ends: "UIInterfaceOrientationLandscapeRight"
  // becomes "LandscapeRight".
  for (size_t at = suffix.find(prefix); at != std::string::npos; at = suffix.find(prefix)) suffix.erase(at, prefix.size());
  int did = 0;
  return {defaultImageForOrientationSuffix(suffix, "", false, &did), wantsLandscape_ ? 3 : 0};
}

LaunchImageChoice LaunchImageChooser::defaultImageForDeviceOrientation(int32_t orientation) {
  const bool landscape = orientation == 3 || orientation == 4;
  if (tablet()) {
    int did = 0;
    LaunchImageChoice c;
    // Landscape names itself as the fallback, so a missing image still gives the landscape name
    // with `did` 1. Only the portrait call can reach the default image and `did` 2.
    c.name = landscape ? defaultImageForOrientationSuffix("Landscape", "Landscape", true, &did)
                       : defaultImageForOrientationSuffix("Portrait", "", true, &did);
    int32_t rotation = 0;
    // For upside down with the default image, 2 - 1 gives rotation 1, down. Face up, face down and
    // unknown give 0 here.
    if (orientation != 1 && did == 2) rotation = orientation >= 2 && orientation <= 4 ? orientation - 1 : 0;
    else rotation = landscape ? 2 : 0;
    // Later systems turn the launch screen themselves.
    c.rotation = device_.systemMajor < 8 ? rotation : 0;
    return c;
  }
  LaunchImageChoice c{defaultImage(), 0};
  const int32_t l = device_.longSide;
  // `defaultImage` has to run before this, since it is what finds the landscape image missing. A
  // portrait image standing in for it is then turned left.
  if (device_.systemMajor >= 8 && (l == 667 || l == 736 || l == 812)) {
    if (orientation == 2) c.rotation = 1;
    else if (landscape && landscapeAbsent_) c.rotation = 2;
  } else {
    // Here the descriptor's wish decides, not the orientation passed in.
    c.rotation = wantsLandscape_ ? 2 : 0;
  }
  return c;
}

// A phone takes its default image untested. A tablet tries up to three rules in order and keeps
// the first name that loads: the descriptor's orientation (or the 1366 point images), the device's
// orientation if the descriptor auto-orients, then the wanted direction with the default image
// behind it. If none loads, the empty choice means no image.
LaunchImageChoice LaunchImageChooser::currentLaunchImage() {
  if (!tablet()) return {defaultImage(), 0};
  LaunchImageChoice c = device_.longSide == 1366 ? LaunchImageChoice{launchImageForIpadPro12inch(), 0}
                                                 : launchImageForDescriptorOrientation();
  if (!c.name.empty() && loads_(c.name)) return c;
  if (autoOrients_) {
    c = defaultImageForDeviceOrientation(device_.deviceOrientation);
    if (!c.name.empty() && loads_(c.name)) return c;
  }
  int did = 0;
  c.name = defaultImageForOrientationSuffix(wantsLandscape_ ? "Landscape" : "Portrait", "", true, &did);
  // Only an upright device turns the image right; an unknown orientation leaves it as it is.
  c.rotation = wantsLandscape_ && device_.deviceOrientation == 1 ? 3 : 0;
  if (!loads_(c.name)) return {};
  return c;
}

Ref<UIImage> loadLaunchImage(const LaunchImageChoice& choice) {
  return choice.name.empty() ? nullptr : UIImage::imageNamed(choice.name);
}

namespace {
bool launchImageLoads(const std::string& name) { return static_cast<bool>(UIImage::imageNamed(name)); }
}  // namespace

CTDefaultImageViewController::CTDefaultImageViewController(CTAppDescriptor& descriptor, LaunchOrientationSink* sink,
                                                           std::function<LaunchImageChoice()> initial,
                                                           std::function<LaunchImageChoice(int32_t)> forDevice)
    : descriptor_(descriptor), sink_(sink), initial_(std::move(initial)), forDevice_(std::move(forDevice)) {
  // The chooser is built at each call, so it sees the device as it is then. The lambda holds
  // `this`, and the descriptor is kept by reference, so the descriptor must outlive the
  // controller.
  auto chooser = [this] {
    return LaunchImageChooser(descriptor_.info(), descriptor_.wantsLandscape(), descriptor_.autoOrients(),
                              currentLaunchDevice(), launchImageLoads);
  };
  if (!initial_) initial_ = [chooser] { return chooser().currentLaunchImage(); };
  if (!forDevice_) forDevice_ = [chooser](int32_t o) { return chooser().defaultImageForDeviceOrientation(o); };
}

// The observer's block captures `this`, so it must be gone before the object is.
CTDefaultImageViewController::~CTDefaultImageViewController() { stopListeningForRotation(); }

void CTDefaultImageViewController::loadView() {
  launchCompleted_ = false;
  choice_ = initial_();
  imageView_ = UIImageView::withImage(loadLaunchImage(choice_), choice_.rotation);
  // The sink hears the descriptor's orientation now; `deviceDidRotate` may later send it the real
  // one.
  if (descriptor_.hasDefaultOrientation() && sink_) sink_->storeLaunchOrientation(descriptor_.wantsLandscape() ? 3 : 1);
  setView(imageView_);
}

void CTDefaultImageViewController::viewDidLoad() { startListeningForRotation(); }

void CTDefaultImageViewController::startListeningForRotation() {
  // A second registration would overwrite `observer_`, and the first could then no longer be
  // removed.
  if (listening_) return;
  listening_ = true;
  observer_ = standin::foundation::NSNotificationCenter::defaultCenter().addObserver(
      UIDeviceOrientationDidChangeNotification, nullptr,
      [this](const standin::foundation::NSNotification&) { deviceDidRotate(UIDevice::currentDevice()->orientation()); });
}

void CTDefaultImageViewController::stopListeningForRotation() {
  if (!listening_) return;
  listening_ = false;
  standin::foundation::NSNotificationCenter::defaultCenter().removeObserver(observer_);
}

// Values outside 1 to 4 return before listening stops, so a device lying flat at launch can still
// report its first real orientation later. Once the image view has left, the status bar and the
// sink are still told.
void CTDefaultImageViewController::deviceDidRotate(int32_t orientation) {
  if (orientation < 1 || orientation > 4) return;
  orientation_ = orientation;
  UIApplication::sharedApplication()->setStatusBarOrientation(orientation);
  if (imageView_) {
    const LaunchImageChoice c = forDevice_(orientation);
    imageView_->setImage(loadLaunchImage(c), c.rotation);
    if (UIWindow* key = UIApplication::sharedApplication()->keyWindow()) imageView_->setFrame(key->bounds());
  }
  if (sink_) sink_->storeLaunchOrientation(orientation);
  // Only the first real orientation counts.
  stopListeningForRotation();
}

// Before system 8 the system may not rotate this controller, as the image itself is turned by the
// choice's rotation. The mask of 0 below belongs to the same rule.
bool CTDefaultImageViewController::shouldAutorotate() {
  return std::atoi(UIDevice::currentDevice()->systemVersion().c_str()) < 8 ? false : UIViewController::shouldAutorotate();
}

UIInterfaceOrientationMask CTDefaultImageViewController::supportedInterfaceOrientations() {
  return std::atoi(UIDevice::currentDevice()->systemVersion().c_str()) < 8 ? 0
                                                                         : UIViewController::supportedInterfaceOrientations();
}

Ref<UIImageView> CTDefaultImageViewController::detachImageView() {
  if (!imageView_) return nullptr;
  // This reference keeps the view alive while its superview and the member let go of it.
  Ref<UIImageView> view = imageView_;
  if (view->superview()) view->removeFromSuperview();
  imageView_ = nullptr;
  return view;
}

void CTDefaultImageViewController::stageLoaded() {
  // Set before the early return, so the launch also counts as completed when the view was detached
  // earlier.
  launchCompleted_ = true;
  if (!imageView_) return;
  if (imageView_->superview()) imageView_->removeFromSuperview();
  imageView_ = nullptr;
}

}  // namespace tq::ios
