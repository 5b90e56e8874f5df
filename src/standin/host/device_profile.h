#pragma once
// The device the stand-ins pretend to be. Every framework stand-in that
// answers a question about the hardware (screen size and scale, idiom,
// model, system version, the GL APIs on offer, the machine name) reads it
// here, so a test can swap the whole device in one place.
//
// Default: a 1280 x 800 point landscape tablet at scale 1 running system
// 16.0 that offers EAGL APIs 1 to 3.

#include <cstddef>
#include <string>

namespace tq::standin::host {

enum class Idiom { Phone = 0, Pad = 1 };

struct DeviceProfile {
  double screenWidthPoints = 1280;  // in the landscape interface orientation
  double screenHeightPoints = 800;
  double scale = 1;
  Idiom idiom = Idiom::Pad;
  std::string model = "iPad";
  std::string systemName = "iOS";
  std::string systemVersion = "16.0";
  int maxEaglApi = 3;  // APIs above this answer nil
  std::string machine;  // empty: uname's machine field
  bool multipleTouch = true;
  // The user's preferred languages, first choice first, ";"-separated
  // language codes ("de-AT;en").
  std::string languages = "en";
};

// The profile in force (main-thread configuration; read anywhere after).
const DeviceProfile& deviceProfile();
void setDeviceProfile(const DeviceProfile& profile);
void resetDeviceProfile();

// The machine name ("hw.machine"): the profile's, else uname's.
std::string machineName();

// The one sysctl name this platform answers, "hw.machine", with the C
// interface's contract: with a null buffer the needed size (including the
// terminating zero) goes to *size; a short buffer fails with ENOMEM. Other
// names fail with ENOENT. Answers 0 or -1 with errno set.
int sysctlbyname(const char* name, void* value, size_t* size, const void* newValue, size_t newSize);

}  // namespace tq::standin::host
