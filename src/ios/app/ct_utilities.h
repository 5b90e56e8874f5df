// CTUtilities: the platform layer's small process-wide services. The
// content scale (the screen's pixels per point when the application asked
// for the high display resolution, else 1), the interface orientation the
// utilities keep with their own rotation notifications, the names of
// orientations and console message ids, and the helpers of arrays, bundle
// text files and the application's error alert.
//
// The scale is decided once a process: Info.plist's
// CTRequestedDisplayResolution "high" asks for the screen's scale; on a
// screen denser than 1, a machine CTDisplayResolutionExcludedDevices lists
// (an entry with "," equals the machine name, any other is a prefix of it)
// turns that answer over, either way. Every user of the platform's scale
// reads it here, and ios/screens' content scale hands it to the folders
// below this one.
//
// The array helpers of the platform keep to their form here: the stack
// helpers (push, top, pop) are the C++ containers' own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq::ios {

inline constexpr const char* kCTUtilitiesInterfaceWillRotateNotification = "CTUtilitiesInterfaceWillRotateNotification";
inline constexpr const char* kCTUtilitiesInterfaceDidRotateNotification = "CTUtilitiesInterfaceDidRotateNotification";

class CTUtilities {
 public:
  // Nothing for the current orientation; otherwise the will-rotate
  // notification now and, a quarter of a millisecond later on the main run
  // loop, the new orientation made current and the did-rotate one.
  static void interfaceWillRotateToOrientation(int32_t orientation);
  // The current interface orientation (1 portrait until a turn).
  static int32_t orientation();
  static bool orientationIsLandscape();
  // Decided once (see above); the descriptor is the active one.
  static bool isHighResSupported();
  // The main screen's scale when isHighResSupported, else 1; decided once.
  static double scale();
  // "UIDeviceOrientationUnknown" ... "UIDeviceOrientationFaceDown" for 0
  // to 6, "UIDeviceOrientation<?>" otherwise.
  static std::string stringForDeviceOrientation(int32_t orientation);
  // "UIInterfaceOrientationPortrait" ... for 1 to 4,
  // "UIInterfaceOrientation<?>" otherwise.
  static std::string stringForInterfaceOrientation(int32_t orientation);
  // The key name of a console message id (1 to 101), "IDS_<?>" otherwise.
  static const char* stringForLocalizedId(int32_t id);
  // Forgets the orientation and the decided scale (tests, a new profile).
  static void reset();
};

// The elements as 32-bit integers, each "%08x ": at most 127 characters;
// more is a fault of the caller, which ends the process with code 1 after
// "NSArray.hexString overflow" on standard error.
std::string hexString(const std::vector<int32_t>& elements);
// The text split at "\n", empty lines dropped.
std::vector<std::string> linesInString(std::string_view text);
// The lines of a file of the main bundle (a UTF-16 file by its byte-order
// mark, else UTF-8); none for a file that cannot be read or that lies
// outside the bundle by its real path.
std::vector<std::string> linesInBundleFile(const std::string& relativePath);
// The system's alert with the title, the message and the one button
// "Thanks"; a fatal one ends the process with 1 a quarter of a millisecond
// later, from the main run loop.
void errorWithTitle(const std::string& title, const std::string& message, bool fatal);

}  // namespace tq::ios
