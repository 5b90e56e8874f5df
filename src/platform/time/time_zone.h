#pragma once
// Time zones from the system's zoneinfo database: a small TZif reader with
// the POSIX TZ rule of the file's footer, the process zone (TZ or
// /etc/localtime), the local offsets the date code uses and the named zones
// served to the script time-zone class.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// One local time type: offset east of UTC and whether it is daylight time.
struct LocalTimeType {
  int32_t utcOffsetSeconds = 0;
  bool isDaylight = false;
};

// Parsed zone rules (the system time-zone object). Immutable once built.
class ZoneRules {
 public:
  // Parses TZif data (versions 1 to 4); nullopt on any malformed content.
  static std::shared_ptr<const ZoneRules> fromTzif(std::string_view bytes);
  // Parses a POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3".
  static std::shared_ptr<const ZoneRules> fromPosix(std::string_view rule);
  static std::shared_ptr<const ZoneRules> utc();

  LocalTimeType at(int64_t utcSeconds) const;
  // The same answer, and the span [*from, *until) of instants around it
  // that all have that answer.
  LocalTimeType at(int64_t utcSeconds, int64_t* from, int64_t* until) const;
  // Unique per rules object for the process's life (never reused, unlike
  // an address): what a cache of answers is keyed by.
  uint64_t id() const { return id_; }

  struct PosixRule;  // defined in the .cpp

 private:
  ZoneRules();
  uint64_t id_;
  std::vector<int64_t> transitions_;
  std::vector<uint8_t> transitionTypes_;
  std::vector<LocalTimeType> types_;
  std::shared_ptr<const PosixRule> footer_;
};

// The last span of constant offset one zone's look-ups fell in: a time in
// it is answered with two comparisons (no division, no search), and the
// answer is the rules' own at floor(utcMs / 1000). The span kept is one
// second narrower at each end than the rules' span, so that the rounding
// of that division can never carry a time across its edge. Keyed by the
// rules' id, so another zone, or a new one at a reused address, asks
// afresh. Not shared: one per thread.
class ZoneSpanCache {
 public:
  // utcMs finite.
  LocalTimeType at(const ZoneRules& rules, double utcMs) {
    if (rules.id() == rulesId_ && utcMs >= from_ && utcMs < until_) return type_;
    return refill(rules, utcMs);
  }

 private:
  LocalTimeType refill(const ZoneRules& rules, double utcMs);
  uint64_t rulesId_ = 0;  // ids start at 1
  double from_ = 0, until_ = 0;
  LocalTimeType type_;
};

// Directory of the zoneinfo files: $TZDIR or /usr/share/zoneinfo.
std::string zoneInfoDirectory();

// Loads a named zone ("Europe/Berlin"). Names come from scripts, so only
// relative names made of zone-name characters are accepted; nothing outside
// the zoneinfo directory is ever opened.
std::shared_ptr<const ZoneRules> loadNamedZone(std::string_view name);

// The process zone: $TZ (a zone name, ":name", or a POSIX rule; empty means
// UTC) or /etc/localtime. Read once; `name` is its zone name when known.
struct ProcessZone {
  std::shared_ptr<const ZoneRules> rules;  // null when the system has no zone
  std::string name;
};
const ProcessZone& processZone();

// Standard offset of the process zone at a UTC instant in ms: the zone's
// offset minus the daylight amount of that instant; 0 without a zone.
double localTimeZoneOffsetMilliseconds(double utcMs);
// Both at once: *standardMs as above, *daylightMs as below.
void localTimeZoneOffsets(double utcMs, double* standardMs, double* daylightMs);
// 3,600,000 when the process zone is in daylight time at the instant, else 0.
double daylightSavingOffsetMilliseconds(double utcMs);

// A zone handed to the script time-zone class. Reference counted (the count
// is atomic: the date zone override shares one zone among workers): created
// with count 1, destroyed when release() brings the count to 0.
class NamedTimeZone {
 public:
  NamedTimeZone(std::string name, std::shared_ptr<const ZoneRules> zone);
  virtual ~NamedTimeZone() = default;
  NamedTimeZone(const NamedTimeZone&) = delete;
  NamedTimeZone& operator=(const NamedTimeZone&) = delete;

  void addRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  void release();

  // Offset east of UTC in ms at a UTC instant in ms, truncated to 32 bits.
  virtual int32_t offset(double utcMs) const;
  double utcToLocal(double utcMs) const { return utcMs + offset(utcMs); }
  double localToUtc(double localMs) const { return localMs - offset(localMs); }

  // The name as UTF-8 (the script layer makes its own string from it).
  const std::string& name() const { return name_; }
  bool hasDaylightSaving() const { return hasDaylightSaving_; }
  int32_t standardOffset() const { return standardOffset_; }
  int32_t daylightOffset() const { return daylightOffset_; }
  int32_t refCount() const { return refCount_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> refCount_{1};
  std::string name_;
  bool hasDaylightSaving_ = false;
  int32_t standardOffset_ = 0;
  int32_t daylightOffset_ = 0;
  std::shared_ptr<const ZoneRules> zone_;
};

class TimeZoneProvider {
 public:
  virtual ~TimeZoneProvider() = default;
  // Appends every known zone name, sorted, without gaps or empty names.
  virtual void knownNames(std::vector<std::string>& out) const;
  // A named zone, or the process zone for a null name; null for an unknown
  // name. The caller owns the returned reference.
  virtual NamedTimeZone* open(const char* name) const;
};

}  // namespace tq
