/*
 * Finds the offset from UTC at an instant, using TZif zone files or POSIX TZ strings. Both are
 * parsed into a ZoneRules: sorted transitions, plus an optional footer rule that answers from the
 * last transition on, or for all time if there are none. A lookup can also report the span of
 * instants that share its answer, which ZoneSpanCache keeps per thread so that nearby dates skip
 * the search. The process zone is loaded once and kept; NamedTimeZone objects are opened by name
 * and end with their last reference.
 */
#include "platform/time/time_zone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "platform/time/clock.h"

namespace tq {

// A POSIX TZ rule: standard offset, and optionally a daylight offset with the
// two yearly change dates.
struct ZoneRules::PosixRule {
  // The kind decides which fields count: 'J' and 'D' use day alone, while 'M' uses all three, with
  // day 0 as Sunday and week 5 as the last such weekday of the month.
  struct Date {
    char kind = 'M';  // 'J' (1..365, no Feb 29), 'D' (0..365), 'M' (month.week.day)
    int day = 0, week = 0, month = 0;
    int32_t timeSeconds = 7200;  // local wall time of the change
  };
  int32_t stdOffset = 0;  // east of UTC, seconds
  bool hasDst = false;
  // This is the whole offset in daylight time, not the amount added: -14400 for EST5EDT, whose
  // standard offset is -18000.
  int32_t dstOffset = 0;
  Date start, end;
};

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// About 36 million years each way: far beyond any date, and small enough
// that the calendar arithmetic on it cannot overflow.
constexpr int64_t kInstantLimitSeconds = int64_t(1) << 50;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March 1 here, so that a leap day comes last; January and February
  // belong to the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days. Subtracting 399 makes the truncating division round down:
  // year -1 gives era -1 and year 399 of that era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before the month: 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// Reverses daysFromCivil but keeps only the year.
int64_t yearOfDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // The corrections take out the leap days before the division by 365. On the last day of an era,
  // 146096 - 100 + 4 - 1 = 145999, which still gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return int64_t(yoe) + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Rounds toward minus infinity: floorDiv(-1, 86400) is -1, so the second before 1970 falls on day
// -1, where plain division would give day 0.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Local seconds since 1970 (in the rule's own offset) of a change date.
int64_t changeLocalSeconds(const ZoneRules::PosixRule::Date& d, int64_t year) {
  int64_t days;
  if (d.kind == 'J') {
    days = daysFromCivil(year, 1, 1) + d.day - 1;
    // 'J' days never count February 29, so day 60 is March 1 in every year and a leap year needs
    // one day more from there on.
    if (isLeap(year) && d.day >= 60) ++days;
  } else if (d.kind == 'D') {
    days = daysFromCivil(year, 1, 1) + d.day;
  } else {
    const int64_t first = daysFromCivil(year, unsigned(d.month), 1);
    const int firstWeekday = int(((first % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    // Takes the first wanted weekday of the month, then adds whole weeks. For M3.2.0 in 2024,
    // March 1 is a Friday (5), so this is 1 + 2 + 7 = March 10.
    int mday = 1 + (d.day - firstWeekday + 7) % 7 + (d.week - 1) * 7;
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Week 5 can run past the end of the month and is then moved back by a week. For M10.5.0 in
    // 2024 the sum is 34, which becomes October 27.
    int monthDays = kMonthDays[d.month - 1] + (d.month == 2 && isLeap(year));
    while (mday > monthDays) mday -= 7;
    days = first + mday - 1;
  }
  return days * kSecondsPerDay + d.timeSeconds;
}

// The rule's answer at t and, narrowed into [*from, *until), the span of
// instants with the same answer: within t's (standard local) year, between
// the change instants on either side of t. Clamping maps a time beyond the
// limits to a point of the span that holds the limit, so the span stands
// for those times too.
LocalTimeType evalPosix(const ZoneRules::PosixRule& r, int64_t t, int64_t* from, int64_t* until) {
  // Without daylight time the caller's bounds stay as they are, since the answer never changes.
  if (!r.hasDst) return {r.stdOffset, false};
  t = std::clamp(t, -kInstantLimitSeconds, kInstantLimitSeconds);
  const int64_t year = yearOfDays(floorDiv(t + r.stdOffset, kSecondsPerDay));
  // The start is given in standard wall time and the end in daylight wall time, so each takes off
  // its own offset. For EST5EDT, 2:00 is 07:00 UTC at the start and 06:00 UTC at the end.
  const int64_t start = changeLocalSeconds(r.start, year) - r.stdOffset;
  const int64_t end = changeLocalSeconds(r.end, year) - r.dstOffset;
  bool dst;
  // Where the end comes first in the year, as in the southern hemisphere, daylight time runs over
  // New Year and covers everything outside [end, start).
  if (start < end)
    dst = t >= start && t < end;
  else
    dst = !(t >= end && t < start);
  // The change instants were worked out for this year alone, so the span stops at its edges even
  // if the same answer goes on beyond them.
  int64_t lo = daysFromCivil(year, 1, 1) * kSecondsPerDay - r.stdOffset;
  int64_t hi = daysFromCivil(year + 1, 1, 1) * kSecondsPerDay - r.stdOffset;
  for (const int64_t change : {start, end}) {
    if (change <= t)
      lo = std::max(lo, change);
    else
      hi = std::min(hi, change);
  }
  *from = std::max(*from, lo);
  *until = std::min(*until, hi);
  return dst ? LocalTimeType{r.dstOffset, true} : LocalTimeType{r.stdOffset, false};
}

// --- POSIX TZ string parsing -------------------------------------------------

class Cursor {
 public:
  // Methods consume what they match and may stop part way when they fail, so parsePosix gives up
  // on a failed name, offset or date instead of trying another reading.
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  // The zero character at the end matches no letter, digit or sign, so the loops stop there
  // without a bounds check of their own.
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool number(int& out, int maxValue) {
    if (!(peek() >= '0' && peek() <= '9')) return false;
    long v = 0;
    while (peek() >= '0' && peek() <= '9') {
      v = v * 10 + (s_[i_++] - '0');
      // Testing after each digit keeps v small, so a long run of digits cannot overflow it.
      if (v > maxValue) return false;
    }
    out = int(v);
    return true;
  }
  bool name() {
    // The bracketed form allows digits and signs in a name, as in <-03>3. The name itself is not
    // kept; only its length of at least three is checked.
    if (eat('<')) {
      size_t n = 0;
      while (!done() && peek() != '>') ++i_, ++n;
      return eat('>') && n >= 3;
    }
    size_t n = 0;
    while ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z')) ++i_, ++n;
    return n >= 3;
  }
  // [+-]hh[:mm[:ss]] in seconds; hours up to 167 for change times.
  bool hms(int32_t& out) {
    int sign = 1;
    if (eat('-'))
      sign = -1;
    else
      eat('+');
    int h = 0, m = 0, sec = 0;
    if (!number(h, 167)) return false;
    if (eat(':')) {
      if (!number(m, 59)) return false;
      if (eat(':') && !number(sec, 59)) return false;
    }
    // The sign covers minutes and seconds too: -3:30 is -12600.
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  bool date(ZoneRules::PosixRule::Date& d) {
    if (eat('J')) {
      d.kind = 'J';
      if (!number(d.day, 365) || d.day < 1) return false;
    } else if (eat('M')) {
      d.kind = 'M';
      if (!number(d.month, 12) || d.month < 1 || !eat('.')) return false;
      if (!number(d.week, 5) || d.week < 1 || !eat('.')) return false;
      if (!number(d.day, 6)) return false;
    } else {
      d.kind = 'D';
      if (!number(d.day, 365)) return false;
    }
    // A change happens at 2:00 local time unless a time follows after a slash.
    d.timeSeconds = 7200;
    if (eat('/')) return hms(d.timeSeconds);
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// Accepts a name and an offset, then optionally a daylight name, its offset and two change dates.
// Text left over at the end makes the whole rule null.
std::shared_ptr<ZoneRules::PosixRule> parsePosix(std::string_view text) {
  auto r = std::make_shared<ZoneRules::PosixRule>();
  Cursor c(text);
  int32_t west = 0;
  if (!c.name() || !c.hms(west)) return nullptr;
  // POSIX counts offsets as positive to the west, so the sign is turned: EST5 gives -18000.
  r->stdOffset = -west;
  if (c.done()) return r;
  if (!c.name()) return nullptr;
  r->hasDst = true;
  // Daylight time is one hour ahead of standard time unless the string gives an offset of its own.
  r->dstOffset = r->stdOffset + 3600;
  if (c.peek() != ',' && !c.done()) {
    if (!c.hms(west)) return nullptr;
    r->dstOffset = -west;
  }
  if (c.eat(',')) {
    if (!c.date(r->start) || !c.eat(',') || !c.date(r->end)) return nullptr;
  } else {
    // No change dates: the customary default rule.
    r->start = {'M', 0, 2, 3, 7200};
    // The initializers run day, week, month, unlike the month.week.day order of the text: the
    // default is M3.2.0 to M11.1.0.
    r->end = {'M', 0, 1, 11, 7200};
  }
  if (!c.done()) return nullptr;
  return r;
}

// --- TZif ------------------------------------------------------------------------

class Reader {
 public:
  // Reads big-endian values and leaves bounds to the caller: has() comes before the reads, and it
  // counts on pos_ not passing the end, since its subtraction is unsigned.
  explicit Reader(std::string_view b) : b_(b) {}
  bool has(size_t n) const { return n <= b_.size() - pos_; }
  size_t pos() const { return pos_; }
  void skip(size_t n) { pos_ += n; }
  uint32_t u32() {
    const auto* p = reinterpret_cast<const unsigned char*>(b_.data() + pos_);
    pos_ += 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  int64_t i64() {
    uint64_t hi = u32();
    uint64_t lo = u32();
    return int64_t(hi << 32 | lo);
  }
  uint8_t u8() { return uint8_t(b_[pos_++]); }
  std::string_view rest() const { return b_.substr(pos_); }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

struct Header {
  char version;
  uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

// Consumes the 44 bytes of a header: 20 of magic, version and reserved space, then six counts.
// Requiring at least one type gives ZoneRules::at a first type to fall back on.
bool readHeader(Reader& r, Header& h) {
  if (!r.has(44)) return false;
  const std::string_view magic = r.rest().substr(0, 4);
  if (magic != "TZif") return false;
  h.version = r.rest()[4];
  r.skip(20);
  h.isutcnt = r.u32();
  h.isstdcnt = r.u32();
  h.leapcnt = r.u32();
  h.timecnt = r.u32();
  h.typecnt = r.u32();
  h.charcnt = r.u32();
  // Counts far beyond any real zone are malformed input.
  if (h.typecnt == 0 || h.typecnt > 256 || h.timecnt > 100000 || h.charcnt > 100000 ||
      h.leapcnt > 100000 || (h.isutcnt != 0 && h.isutcnt != h.typecnt) ||
      (h.isstdcnt != 0 && h.isstdcnt != h.typecnt))
    return false;
  return true;
}

size_t blockSize(const Header& h, size_t timeSize) {
  // timecnt counts twice, for the times and for their one-byte type indexes. A type takes 6 bytes:
  // offset, daylight flag and abbreviation index.
  return h.timecnt * timeSize + h.timecnt + h.typecnt * 6 + h.charcnt + h.leapcnt * (timeSize + 4) +
         h.isstdcnt + h.isutcnt;
}

// Returns at most limit bytes, cutting a longer file short, and an empty string when the file
// cannot be opened.
std::string readFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data;
  data.resize(limit);
  in.read(data.data(), std::streamsize(limit));
  data.resize(size_t(in.gcount()));
  return data;
}

// The name is joined to the zone directory, so a leading slash, an empty part, "." or ".." is
// refused; "../x" would name a file outside it.
bool validZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '+' || c == '.';
      if (!ok) return false;
    }
    // After the last part, start becomes size + 1 and ends the loop.
    start = slash + 1;
  }
  return true;
}

constexpr size_t kMaxZoneFile = 1 << 20;

}  // namespace

std::shared_ptr<const ZoneRules> ZoneRules::fromTzif(std::string_view bytes) {
  Reader r(bytes);
  Header h;
  if (!readHeader(r, h)) return nullptr;
  size_t timeSize = 4;
  if (h.version >= '2') {
    // Skip the 32-bit block; the 64-bit one after the second header holds
    // the same data with wider times.
    const size_t skip = blockSize(h, 4);
    if (!r.has(skip)) return nullptr;
    r.skip(skip);
    if (!readHeader(r, h)) return nullptr;
    timeSize = 8;
  }
  // This one check covers the whole data block, so the reads below do not ask again.
  if (!r.has(blockSize(h, timeSize))) return nullptr;
  auto z = std::shared_ptr<ZoneRules>(new ZoneRules());
  z->transitions_.reserve(h.timecnt);
  for (uint32_t i = 0; i < h.timecnt; ++i)
    z->transitions_.push_back(timeSize == 8 ? r.i64() : int64_t(int32_t(r.u32())));
  for (uint32_t i = 0; i < h.timecnt; ++i) {
    const uint8_t t = r.u8();
    // ZoneRules::at uses these indexes on types_ without a check, so a bad one rejects the file
    // here.
    if (t >= h.typecnt) return nullptr;
    z->transitionTypes_.push_back(t);
  }
  for (uint32_t i = 0; i < h.typecnt; ++i) {
    const int32_t off = int32_t(r.u32());
    const uint8_t dst = r.u8();
    r.u8();  // abbreviation index
    if (off <= -89999 || off >= 93600 || dst > 1) return nullptr;
    z->types_.push_back({off, dst != 0});
  }
  // The binary search in ZoneRules::at needs the transitions in order; equal times are accepted.
  if (!std::is_sorted(z->transitions_.begin(), z->transitions_.end())) return nullptr;
  r.skip(h.charcnt + h.leapcnt * (timeSize + 4) + h.isstdcnt + h.isutcnt);
  if (timeSize == 8) {
    const std::string_view rest = r.rest();
    if (rest.size() >= 2 && rest[0] == '\n') {
      // The footer stands between two newlines. If it is empty or does not parse, footer_ stays
      // null and the type of the last transition holds from then on.
      const size_t nl = rest.find('\n', 1);
      if (nl != std::string_view::npos && nl > 1) z->footer_ = parsePosix(rest.substr(1, nl - 1));
    }
  }
  return z;
}

std::shared_ptr<const ZoneRules> ZoneRules::fromPosix(std::string_view rule) {
  auto p = parsePosix(rule);
  if (!p) return nullptr;
  auto z = std::shared_ptr<ZoneRules>(new ZoneRules());
  // There are no transitions here, so lookups go straight to the footer.
  z->types_.push_back({p->stdOffset, false});
  z->footer_ = std::move(p);
  return z;
}

std::shared_ptr<const ZoneRules> ZoneRules::utc() {
  static const std::shared_ptr<const ZoneRules> kUtc = fromPosix("UTC0");
  return kUtc;
}

namespace {
std::atomic<uint64_t> g_nextRulesId{1};
}  // namespace

// Gives these rules a number of their own, which ZoneSpanCache records to tell whose span it
// holds. Relaxed order is enough, as only uniqueness matters.
ZoneRules::ZoneRules() : id_(g_nextRulesId.fetch_add(1, std::memory_order_relaxed)) {}

LocalTimeType ZoneRules::at(int64_t t) const {
  int64_t from, until;
  return at(t, &from, &until);
}

LocalTimeType ZoneRules::at(int64_t t, int64_t* from, int64_t* until) const {
  *from = std::numeric_limits<int64_t>::min();
  *until = std::numeric_limits<int64_t>::max();
  if (transitions_.empty()) return footer_ ? evalPosix(*footer_, t, from, until) : types_.front();
  // Before the first transition the first type applies.
  if (t < transitions_.front()) {
    *until = transitions_.front();
    return types_.front();
  }
  // evalPosix only narrows the bounds, so setting *from first keeps the footer's span from
  // reaching back past the last transition.
  if (t >= transitions_.back() && footer_) {
    *from = transitions_.back();
    return evalPosix(*footer_, t, from, until);
  }
  // Finds the first transition after t, so the one before it is in force; a t exactly on a
  // transition gets the new type. The test above for earlier times means it[-1] exists.
  const auto it = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  *from = it[-1];
  if (it != transitions_.end()) *until = *it;
  return types_[transitionTypes_[size_t(it - transitions_.begin()) - 1]];
}

std::string zoneInfoDirectory() {
  const char* dir = std::getenv("TZDIR");
  // An empty TZDIR counts as unset.
  return dir && *dir ? std::string(dir) : std::string("/usr/share/zoneinfo");
}

std::shared_ptr<const ZoneRules> loadNamedZone(std::string_view name) {
  if (!validZoneName(name)) return nullptr;
  // A file that cannot be read gives no bytes, which the header check turns into null.
  return ZoneRules::fromTzif(readFile(zoneInfoDirectory() + "/" + std::string(name), kMaxZoneFile));
}

namespace {

// TZ decides when it is set; otherwise /etc/localtime does. If no rules can be loaded they stay
// null, and localTimeZoneOffsets then answers 0.
ProcessZone loadProcessZone() {
  ProcessZone z;
  const char* tz = std::getenv("TZ");
  if (tz) {
    std::string_view v(tz);
    if (!v.empty() && v.front() == ':') v.remove_prefix(1);
    if (v.empty()) return {ZoneRules::utc(), "UTC"};
    // $TZ is the process's own configuration, so an absolute path is allowed.
    if (v.front() == '/') {
      z.rules = ZoneRules::fromTzif(readFile(std::string(v), kMaxZoneFile));
    } else {
      z.rules = loadNamedZone(v);
      // A zone file wins over the same text read as a rule, so EST5EDT uses the file's transitions
      // where there is one.
      if (!z.rules) z.rules = ZoneRules::fromPosix(v);
    }
    if (z.rules) z.name = std::string(v);
    return z;
  }
  z.rules = ZoneRules::fromTzif(readFile("/etc/localtime", kMaxZoneFile));
  if (!z.rules) return z;
  std::error_code ec;
  // The link's target names the zone: /usr/share/zoneinfo/Europe/Paris gives Europe/Paris. If it
  // is not a link or lacks the marker, /etc/timezone is asked instead.
  const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  const std::string marker = "zoneinfo/";
  const std::string t = target.string();
  if (!ec && t.find(marker) != std::string::npos) {
    z.name = t.substr(t.find(marker) + marker.size());
  } else {
    std::string n = readFile("/etc/timezone", 256);
    while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
    z.name = validZoneName(n) ? n : "UTC";
  }
  return z;
}

int64_t secondsOf(double ms) {
  // Script dates may hold any double; out of range the conversion itself
  // would be undefined.
  const double s = std::floor(ms / 1000.0);
  // NaN would fail both range tests below and reach the conversion, so it is mapped to 0 here.
  if (std::isnan(s)) return 0;
  if (s >= double(kInstantLimitSeconds)) return kInstantLimitSeconds;
  if (s <= -double(kInstantLimitSeconds)) return -kInstantLimitSeconds;
  return int64_t(s);
}

}  // namespace

const ProcessZone& processZone() {
  // Built on the first call and kept, so a later change of TZ has no effect.
  static const ProcessZone zone = loadProcessZone();
  return zone;
}

LocalTimeType ZoneSpanCache::refill(const ZoneRules& rules, double utcMs) {
  int64_t from, until;
  type_ = rules.at(secondsOf(utcMs), &from, &until);
  rulesId_ = rules.id();
  // Exact in doubles: whole seconds far inside 2^53 ms, or beyond the
  // clamp, where only the comparison's side matters.
  from_ = double(from) * 1000.0 + 1000.0;
  // The stored span is a second shorter at both ends: 1000 s to 4600 s is kept as 1001000 ms to
  // 4599000 ms.
  until_ = double(until) * 1000.0 - 1000.0;
  return type_;
}

namespace {
// The process zone's and the named zones' last spans, per thread: a run of
// date conversions near one instant answers without searching.
thread_local ZoneSpanCache t_processZoneSpan;
// One slot serves all named zones of a thread, so it holds the span of the zone that last filled
// it.
thread_local ZoneSpanCache t_namedZoneSpan;
}  // namespace

void localTimeZoneOffsets(double utcMs, double* standardMs, double* daylightMs) {
  const auto& z = processZone();
  if (!z.rules || !std::isfinite(utcMs)) {
    *standardMs = 0;
    *daylightMs = 0;
    return;
  }
  // The two results add up to the zone's full offset: at +2:00 in daylight time each is 3600000.
  const LocalTimeType type = t_processZoneSpan.at(*z.rules, utcMs);
  // The daylight amount is counted as one hour, as the date code expects.
  *daylightMs = type.isDaylight ? 3600000.0 : 0.0;
  *standardMs = type.utcOffsetSeconds * 1000.0 - *daylightMs;
}

double daylightSavingOffsetMilliseconds(double utcMs) {
  double standard, daylight;
  localTimeZoneOffsets(utcMs, &standard, &daylight);
  return daylight;
}

double localTimeZoneOffsetMilliseconds(double utcMs) {
  double standard, daylight;
  localTimeZoneOffsets(utcMs, &standard, &daylight);
  return standard;
}

NamedTimeZone::NamedTimeZone(std::string name, std::shared_ptr<const ZoneRules> zone)
    : name_(std::move(name)), zone_(std::move(zone)) {
  // Without rules the offsets keep their initial values.
  if (!zone_) return;
  // Four samples a quarter apart find both the standard and the daylight
  // offset of zones that change during the year.
  const int64_t now = secondsOf(currentTimeMillisecondsUtc());
  for (int i = 0; i < 4; ++i) {
    // 7862400 seconds are 91 days, so the samples run from now to 273 days ahead. A later sample
    // of the same kind replaces an earlier one.
    const LocalTimeType t = zone_->at(now + int64_t(i) * 7862400);
    if (t.isDaylight) {
      hasDaylightSaving_ = true;
      daylightOffset_ = t.utcOffsetSeconds * 1000;
    } else {
      standardOffset_ = t.utcOffsetSeconds * 1000;
    }
  }
}

void NamedTimeZone::release() {
  // The caller that drops the count from 1 deletes the object, so it has to come from new, as in
  // TimeZoneProvider::open, and must not be used after one's own release.
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int32_t NamedTimeZone::offset(double utcMs) const {
  if (!zone_ || !std::isfinite(utcMs)) return 0;
  // Unlike localTimeZoneOffsetMilliseconds, this is the full offset, daylight time included.
  return t_namedZoneSpan.at(*zone_, utcMs).utcOffsetSeconds * 1000;
}

void TimeZoneProvider::knownNames(std::vector<std::string>& out) const {
  namespace fs = std::filesystem;
  const fs::path root = zoneInfoDirectory();
  std::vector<std::string> names;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  // An error while stepping ends the walk, and the names found so far are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(root);
    const std::string s = rel.generic_string();
    if (it->is_directory(ec)) {
      // Duplicate trees of the same zones.
      if (s == "posix" || s == "right") it.disable_recursion_pending();
      continue;
    }
    if (s == "localtime" || s == "posixrules" || !validZoneName(s)) continue;
    // Four bytes are enough to tell a zone file from the text tables kept in the same tree.
    if (readFile(it->path().string(), 4) != "TZif") continue;
    names.push_back(s);
  }
  std::sort(names.begin(), names.end());
  // Only the new names are sorted; those already in out stay in front of them.
  out.insert(out.end(), std::make_move_iterator(names.begin()),
             std::make_move_iterator(names.end()));
}

NamedTimeZone* TimeZoneProvider::open(const char* name) const {
  // A null name opens the process zone, even when that has no rules, while a name that cannot be
  // loaded gives null. The caller gives the object back through release().
  if (!name) {
    const auto& z = processZone();
    return new NamedTimeZone(z.name, z.rules);
  }
  auto rules = loadNamedZone(name);
  if (!rules) return nullptr;
  return new NamedTimeZone(name, std::move(rules));
}

}  // namespace tq
