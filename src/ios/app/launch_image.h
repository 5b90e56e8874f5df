// The launch image: which image of the bundle shows from the start of the
// application until its stage is ready, chosen from the descriptor's
// values and the device (its model, the long side of its screen in
// points, its scale, the status bar's and the device's orientation), and
// CTDefaultImageViewController, the window's first root view controller,
// which shows it and turns it once, to the first real device orientation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "standin/foundation/property_list.h"
#include "standin/uikit/misc.h"
#include "standin/uikit/view_controller.h"

namespace tq::ios {

class CTAppDescriptor;

// "ipad", "iphone", "ipod" for the models "iPad", "iPhone", "iPod Touch",
// else the model in lower case.
std::string deviceModelSuffix(const std::string& model);

struct LaunchDevice {
  std::string modelSuffix = "ipad";
  int32_t longSide = 1280;  // points, the larger of the screen's sides
  double nativeScale = 1;
  int32_t statusBarOrientation = 3;  // interface orientation
  int32_t deviceOrientation = 0;     // 0 unknown .. 6 face down
  int32_t systemMajor = 16;
};
// The facts of this device.
LaunchDevice currentLaunchDevice();

struct LaunchImageChoice {
  std::string name;      // the file in the bundle; empty: none
  int32_t rotation = 0;  // 0 up, 1 down, 2 left, 3 right
};

// The descriptor's rules for the launch image. `loads` answers whether an
// image of that file name loads from the bundle.
class LaunchImageChooser {
 public:
  LaunchImageChooser(const standin::foundation::PlistValue& info, bool wantsLandscape, bool autoOrients,
                     LaunchDevice device, std::function<bool(const std::string&)> loads);

  std::string launchImageFileBase() const;
  std::string defaultImage();
  // did: 0 the suffix's image, 1 the fallback suffix's, 2 the default image.
  std::string defaultImageForOrientationSuffix(const std::string& suffix, const std::string& fallback, bool doFallback,
                                               int* did);
  std::string launchImageForIpadPro12inch() const;
  LaunchImageChoice launchImageForDescriptorOrientation();
  LaunchImageChoice defaultImageForDeviceOrientation(int32_t orientation);
  LaunchImageChoice currentLaunchImage();
  // Set once a large phone's landscape image was found missing.
  bool landscapeImageAbsent() const { return landscapeAbsent_; }
  void setLandscapeImageAbsent(bool absent) { landscapeAbsent_ = absent; }

 private:
  bool tablet() const { return device_.modelSuffix.rfind("ipad", 0) == 0; }
  bool statusBarLandscape() const { return device_.statusBarOrientation == 3 || device_.statusBarOrientation == 4; }

  const standin::foundation::PlistValue& info_;
  bool wantsLandscape_, autoOrients_;
  LaunchDevice device_;
  std::function<bool(const std::string&)> loads_;
  bool landscapeAbsent_ = false;
};

// The launch image of the active descriptor on this device, loaded from
// the main bundle (nil when there is none).
standin::Ref<standin::uikit::UIImage> loadLaunchImage(const LaunchImageChoice& choice);

class LaunchOrientationSink {
 public:
  virtual ~LaunchOrientationSink() = default;
  virtual void storeLaunchOrientation(int32_t orientation) = 0;
};

class CTDefaultImageViewController final : public standin::uikit::UIViewController {
 public:
  // `choose` picks the image: the active descriptor's rules by default.
  CTDefaultImageViewController(CTAppDescriptor& descriptor, LaunchOrientationSink* sink,
                               std::function<LaunchImageChoice()> initial = nullptr,
                               std::function<LaunchImageChoice(int32_t)> forDeviceOrientation = nullptr);
  ~CTDefaultImageViewController() override;

  void loadView() override;
  void viewDidLoad() override;
  void startListeningForRotation();
  void stopListeningForRotation();
  // A device orientation of 1 to 4 turns the image (once; listening
  // stops); face up, face down and unknown change nothing.
  void deviceDidRotate(int32_t orientation);
  bool shouldAutorotate() override;
  standin::uikit::UIInterfaceOrientationMask supportedInterfaceOrientations() override;
  // The image view leaves once: to the root view controller (the first
  // call answers it, later ones nil) or when the stage has loaded.
  standin::Ref<standin::uikit::UIImageView> detachImageView();
  void stageLoaded();

  bool hasLaunchCompleted() const { return launchCompleted_; }
  bool listeningForRotation() const { return listening_; }
  int32_t orientation() const { return orientation_; }
  standin::uikit::UIImageView* defaultImageView() const { return imageView_.get(); }
  // What loadView chose.
  const LaunchImageChoice& choice() const { return choice_; }

 private:
  CTAppDescriptor& descriptor_;
  LaunchOrientationSink* sink_;
  std::function<LaunchImageChoice()> initial_;
  std::function<LaunchImageChoice(int32_t)> forDevice_;
  standin::Ref<standin::uikit::UIImageView> imageView_;
  LaunchImageChoice choice_;
  bool launchCompleted_ = false;
  bool listening_ = false;
  int32_t orientation_ = 0;
  uint64_t observer_ = 0;
};

}  // namespace tq::ios
