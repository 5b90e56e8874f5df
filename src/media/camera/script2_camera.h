// The script-2 Camera (native class 2102) over the player's camera host
// (api/library/media/camera_host.h, PlayerCameraHost in tq-play and
// tq-app), and a camera as the source of a script-2 Video.
//
// A camera's object is of kind 12 and class "Camera" (when the movie
// defines one); the host keeps it, so `Camera.get` answers the same object
// for the same device, kind (default or named) and security domain. Its
// native peer names the camera; a camera its player's host no longer
// answers for (another player's, or a host that went) reads 0, false or
// null and ignores its setters.
//
// Methods (arguments converted first: numbers for 0 to 3, NaN and the
// infinities as 0 and integers rounded half away from zero; text for
// 200): 0 setMode(width, height, fps [, favorArea = true]) with at least
// three arguments, 1 setQuality(bandwidth, quality), 2
// setKeyFrameInterval(n), 3 setMotionLevel(level [, timeout = -1, that is
// 2000]), 4 setLoopback(flag); the read-only properties 100 to 114
// (nativeModes (undefined), keyFrameInterval, bandwidth, motionLevel,
// motionTimeout, quality, loopback, width, height, fps, activityLevel (-1
// while nothing uses the camera), muted (false: nothing mutes a camera
// here), currentFps (truncated to one decimal), name (the device's display
// name), index (the device's index text)), defined once on the class's
// prototype by the first camera made; 200 get([name]) (the name as text,
// null giving "null", which names no camera; without one or with undefined
// the default camera; null when no device answers), 201 names (a new array
// of the display names by index).
//
// Events: "onActivity" (a boolean) when the camera's activity starts and
// ends, while the object has that member and the motion level is below
// 100. No "onStatus" is ever sent: a camera is never muted on this
// platform, and the script-2 class asks for no permission.
//
// A Video's attachVideo(camera) shows the camera's pictures from then on;
// detaching (another source, or the video's end) lets the camera go once
// nothing else shows it.
#pragma once

#include <cstdint>

namespace tq::media {

inline constexpr uint32_t kScript2CameraClass = 2102;
inline constexpr uint8_t kScript2CameraKind = 12;

// Serves class 2102 and gives the script-2 Video its camera source (for the
// whole process; more calls change nothing).
void installScript2Camera();

}  // namespace tq::media
