/*
 * Keeps the client list, the common rate and the latest reading for every kind of sensor.
 * Registering or leaving recomputes the rate and calls the virtual start, stop and applyInterval,
 * through which a derived source drives its hardware.
 */
#include "ios/sensors/sensor_event_source.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "player/core/player/entry_guard.h"

namespace tq::ios {

double sensorResetValue() { return std::bit_cast<double>(uint64_t(0x7FFFFFFFFFFFFFFFull)); }

void SensorEventInfo::reset() { std::fill(values_.begin(), values_.end(), sensorResetValue()); }

void SensorEventInfo::copyFrom(const SensorEventInfo& other) {
  // With differing sizes only the common leading values are copied; the rest keep what they held.
  const size_t n = std::min(values_.size(), other.values_.size());
  std::copy(other.values_.begin(), other.values_.begin() + ptrdiff_t(n), values_.begin());
}

SensorEventSource::SensorEventSource(CoreGlobals* globals, uint32_t valueCount)
    : globals_(globals), info_(valueCount) {
  sensors_.reserve(128);
}

SensorEventSource::~SensorEventSource() {
  // The list is emptied before the calls, so a client that unregisters from within sourceGone
  // finds nothing to remove.
  const std::vector<SensorClient*> left = std::move(sensors_);
  for (SensorClient* s : left) s->sourceGone();
}

bool SensorEventSource::hasSensor(const SensorClient* sensor) const {
  return std::find(sensors_.begin(), sensors_.end(), sensor) != sensors_.end();
}

void SensorEventSource::addSensor(SensorClient* sensor, const char* eventType) {
  sensors_.push_back(sensor);
  // A permission listener never starts the sensor.
  if (eventType && std::strcmp(eventType, "permissionStatus") == 0) return;
  // Every client's rate counts: one asking faster than those before it
  // speeds the sensor up.
  updateInterval();
  if (sensors_.size() == 1) start();
}

void SensorEventSource::removeSensor(SensorClient* sensor) {
  auto at = std::find(sensors_.begin(), sensors_.end(), sensor);
  // A stranger's removal must not reach the stop below.
  if (at == sensors_.end()) return;
  sensors_.erase(at);
  updateInterval();
  if (sensors_.empty()) stop();
}

void SensorEventSource::updateInterval() {
  // Clients asking for 100 and 40 give 40; with no clients the day remains.
  double fastest = kNoSensorInterval;
  for (const SensorClient* s : sensors_) fastest = std::min(fastest, s->requestedInterval());
  interval_ = fastest;
  applyInterval();
}

void SensorEventSource::enterFirstPlayerImpl(void (*call)(void*), void* context) {
  // front() on an empty list would be undefined.
  if (sensors_.empty()) return;
  // A client of no player (the sources' own tests) is called directly.
  CorePlayer* player = sensors_.front()->sensorPlayer();
  if (!player) return call(context);
  playerEntry(player, kCallbackEntry, [&] { call(context); });
}

}  // namespace tq::ios
