/*
 * Keeps one replaceable device profile and answers the machine name from it, through a plain
 * function and through a sysctl-style call.
 */
#include "standin/host/device_profile.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

namespace tq::standin::host {

namespace {
DeviceProfile& profileStorage() {
  static DeviceProfile profile;
  return profile;
}
}  // namespace

const DeviceProfile& deviceProfile() { return profileStorage(); }
// Assigns into the same object, so references handed out by deviceProfile() stay valid and see the
// new values.
void setDeviceProfile(const DeviceProfile& profile) { profileStorage() = profile; }
void resetDeviceProfile() { profileStorage() = DeviceProfile{}; }

std::string machineName() {
  if (!deviceProfile().machine.empty()) return deviceProfile().machine;
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return names.machine;
}

int sysctlbyname(const char* name, void* value, size_t* size, const void* newValue, size_t newSize) {
  if (!name || !size) {
    errno = EINVAL;
    return -1;
  }
  if (std::strcmp(name, "hw.machine") != 0) {
    errno = ENOENT;
    return -1;
  }
  if (newValue || newSize) {
    errno = EPERM;
    return -1;
  }
  std::string text = machineName();
  // For "x86_64" this is 7: a null buffer gets 7 in *size, and a buffer of 6 fails with nothing
  // copied.
  size_t needed = text.size() + 1;
  if (!value) {
    *size = needed;
    return 0;
  }
  if (*size < needed) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(value, text.c_str(), needed);
  *size = needed;
  return 0;
}

}  // namespace tq::standin::host
