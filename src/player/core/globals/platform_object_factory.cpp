/*
 * Makes each source on first request and keeps it in an owning slot, so callers get borrowed
 * pointers that end with releaseService or the factory. A creator that answers null leaves its
 * slot empty, so the next get asks it again.
 */
#include "player/core/globals/platform_object_factory.h"

namespace tq {

PlatformObjectFactory::PlatformObjectFactory(void* globals, int32_t* screenDpi)
    : globals_(globals), screenDpi_(screenDpi) {}

PlatformObjectFactory::~PlatformObjectFactory() = default;

void PlatformObjectFactory::releaseService(GlobalsService* service) {
  for (auto* slot : {&rotation_, &accelerometer_, &geolocation_}) {
    if (service && slot->get() == service) slot->reset();
  }
  // Kept out of the loop because this slot's unique_ptr has another type than the three sensor
  // slots.
  if (service && remoteNotifications_.get() == service) remoteNotifications_.reset();
}

GlobalsService* PlatformObjectFactory::getAccelerometerSource() {
  if (!accelerometer_) accelerometer_ = createAccelerometerSource();
  return accelerometer_.get();
}

GlobalsService* PlatformObjectFactory::getGeolocationSource() {
  if (!geolocation_) geolocation_ = createGeolocationSource();
  return geolocation_.get();
}

GlobalsService* PlatformObjectFactory::getDeviceRotationSource() {
  if (!rotation_) rotation_ = createDeviceRotationSource();
  return rotation_.get();
}

RemoteNotificationSource* PlatformObjectFactory::getRemoteNotificationSource() {
  if (!remoteNotifications_) remoteNotifications_ = createRemoteNotificationSource();
  // Falls back to the generic record, so unlike the sensor gets this one does not answer null.
  if (!remoteNotifications_) remoteNotifications_ = std::make_unique<RemoteNotificationSource>(globals_);
  return remoteNotifications_.get();
}

}  // namespace tq
