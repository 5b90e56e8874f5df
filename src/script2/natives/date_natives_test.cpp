/*
 * Exercises class 103, the script Date natives, through the same call path a script would use,
 * together with the C++ helpers beneath them. The fixture builds dates by constructing on a plain
 * object, then reads the stored double back directly or through numbered methods, where adding 128
 * to a local method's number selects its UTC counterpart. Because local results depend on the
 * process's time zone, a scope object sets TZ before any zone-dependent call and restores it
 * afterwards. Expected values come from fixed numbers, from uncached C library offsets and, in the
 * last test, from a peer runtime that computes the same dates.
 */
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/port/port.h"
#include "platform/time/calendar.h"
#include "script2/core/node_peer.h"
#include "script2/natives/calendar.h"
#include "script2/natives/date_record.h"
#include "script2/natives/natives_test_support.h"

namespace tq::script2 {
namespace {

using testing::NativesTest;

// Fixes the process's time zone for one test.
class ZoneScope {
 public:
  // The old value is copied before setenv runs, since the pointer getenv returned may not survive
  // a change of the environment. hadOld_ keeps an unset TZ distinct from one set to nothing. The
  // zone is process-wide, so threads running at the same time would see it too.
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", zone, 1);
    // The C library reads TZ again here; without this call it could go on using the previous
    // zone's rules.
    tzset();
  }
  // Restores exactly what the constructor found, removing TZ if it was absent. Scopes must
  // therefore end in the reverse order of their creation, which block scoping ensures.
  ~ZoneScope() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

class DateTest : public NativesTest {
 protected:
  // Runs method 256 as a constructor on a plain object. The call's own result is dropped: the
  // native turns the receiver itself into the date, so o is what the tests inspect.
  Script2Value newDate(std::initializer_list<Script2Value> args) {
    Script2Value o = newObject();
    call(103, 256, o, args, true);
    return o;
  }
  // Reads the record without going through a script method, so a fault in the getters cannot hide
  // one in the stored value.
  double time(const Script2Value& date) {
    double t = NAN;
    script2DateTime(date.object(), &t);
    return t;
  }
};

// The component form's two-digit years (the arithmetic under it is
// platform/time's, tested there).
TEST_F(DateTest, ComponentYearsBelowAHundredAreTwentiethCentury) {
  // Each array holds year, month from 0, day, hours, minutes, seconds and milliseconds. Years
  // below 100 have 1900 added, negative ones included: 99 gives 1999 and -1 gives 1899, while 100
  // stays the year 100.
  double p99[7] = {99, 0, 1, 0, 0, 0, 0}, pm1[7] = {-1, 0, 1, 0, 0, 0, 0},
         p100[7] = {100, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(calendar::yearFromTime(makeDateFromParts(p99)), 1999);
  EXPECT_EQ(calendar::yearFromTime(makeDateFromParts(pm1)), 1899);
  EXPECT_EQ(calendar::yearFromTime(makeDateFromParts(p100)), 100);
}

// The host's offsets come from a per-hour cache; every local field must
// equal what asking the C library afresh gives, at each zone transition
// (found by scanning), around it, at far dates, and after the zone changes.
TEST_F(DateTest, CachedZoneOffsetsMatchTheLibrary) {
  auto fresh = [](double t) {
    double z, dl;
    uncachedLocalTimeOffsets(t, &z, &dl);
    return std::make_pair(z, dl);
  };
  // A failed ASSERT leaves only this lambda, so the scan carries on with its next time.
  auto compare = [&](double t) {
    double z, dl;
    // The qualified name calls Script2Host's own implementation even where the test host overrides
    // it.
    host().Script2Host::localTimeOffsets(t, &z, &dl);
    auto [fz, fd] = fresh(t);
    ASSERT_EQ(z, fz) << t;
    ASSERT_EQ(dl, fd) << t;
    // Reading t with local methods 0 to 8 must match reading the shifted time with UTC methods 128
    // to 136. In Kathmandu at 1e12 the shift is 20700000 ms (5:45), and method 18 gives the
    // negated minutes, -345.
    Script2Value date = makeScript2Date(rt(), t);
    Script2Value local = makeScript2Date(rt(), t + fz + fd);
    for (uint32_t m = 0; m <= 8; ++m)
      ASSERT_EQ(text(call(103, m, date, {})), text(call(103, 128 + m, local, {}))) << t << " " << m;
    ASSERT_EQ(d(call(103, 18, date, {})), -(fz + fd) / 60000.0) << t;
  };
  // The zones cover offsets that are not whole hours, a half-hour summer shift (Lord Howe) and a
  // POSIX rule string that has no zone file behind it.
  const char* zones[] = {"America/New_York", "Europe/Amsterdam", "Australia/Lord_Howe",
                         "Asia/Kathmandu", "America/St_Johns", "EST5EDT,M3.2.0,M11.1.0", "UTC"};
  const double kHour = 3600000.0, kStep = 6 * kHour;
  for (const char* name : zones) {
    ZoneScope zone(name);
    int transitions = 0;
    auto previous = fresh(-2.5e12);
    // Scans from about 1890 to 2071 in six-hour steps. Only a change in the offset pair triggers
    // the closer search.
    for (double t = -2.5e12 + kStep; t < 3.2e12; t += kStep) {
      auto now = fresh(t);
      if (now == previous) continue;
      previous = now;
      // The transition's exact second, then its neighbourhood in the
      // order a script might ask (so cached hours are reused).
      double lo = t - kStep, hi = t;
      // Bisects on whole seconds: hi has the new offsets and lo does not. The 21600-second gap
      // halves until one second is left, so hi is the first second of the new offsets and hi - 1
      // the last millisecond of the old ones.
      while (hi - lo > 1000) {
        double mid = std::floor((lo + hi) / 2000) * 1000;
        (fresh(mid) == now ? hi : lo) = mid;
      }
      ++transitions;
      for (double dt : {-kHour - 1000, -kHour, -2000.0, -1000.0, -1.0, 0.0, 1.0, 999.0, 1000.0,
                        kHour - 1000, kHour, 2 * kHour, -1000.0, 0.0})
        compare(hi + dt);
    }
    // Guards against an empty test: a zone name the library does not know would typically act like
    // UTC, show no transitions and compare almost nothing.
    if (std::string(name) != "UTC") {
      EXPECT_GE(transitions, 2) << name;
    }
    for (double t : {calendar::kMaxTimeValue, -calendar::kMaxTimeValue, 6.7e13, -6.7e13, 1e12, 1e15,
                     -1e15, 0.0})
      compare(t);
  }
  // A zone change between calls is followed.
  {
    // Both scopes ask about the same instant, so an hour cached under Kathmandu would give St.
    // John's the wrong offset if the cache outlived the zone change.
    ZoneScope zone("Asia/Kathmandu");
    compare(1e12);
  }
  {
    ZoneScope zone("America/St_Johns");
    compare(1e12);
  }
}

// 1e12 ms is 2001-09-09 01:46:40 UTC. The Etc names carry the POSIX sign, which runs opposite to
// the printed one: Etc/GMT-1 is an hour ahead and prints GMT+0100, and Etc/GMT+5 falls back to the
// evening of the 8th.
TEST_F(DateTest, TextInThreeZones) {
  struct Case {
    const char* zone;
    double t;
    const char* text;
  } cases[] = {
      {"Etc/GMT-1", 1e12, "Sun Sep 9 02:46:40 GMT+0100 2001"},
      {"UTC", 1e12, "Sun Sep 9 01:46:40 GMT+0000 2001"},
      {"Asia/Kolkata", 1e12, "Sun Sep 9 07:16:40 GMT+0530 2001"},
      {"Etc/GMT+5", 1e12, "Sat Sep 8 20:46:40 GMT-0500 2001"},
      {"UTC", calendar::makeDay(5, 0, 1) * calendar::kMsPerDay, "Sat Jan 1 00:00:00 GMT+0000 5"},
      {"UTC", NAN, "Invalid Date"},
      {"UTC", 1e20, "Invalid Date"},
      {"UTC", -INFINITY, "Invalid Date"},
  };
  for (const Case& k : cases) {
    ZoneScope zone(k.zone);
    std::string out;
    formatDateText(host(), out, 3, k.t);
    EXPECT_EQ(out, k.text) << k.zone;
  }
  ZoneScope zone("America/New_York");  // UTC-5, daylight saving in summer
  std::string out;
  formatDateText(host(), out, 3, 1e12);
  EXPECT_EQ(out, "Sat Sep 8 21:46:40 GMT-0400 2001");
  out.clear();
  // Forms 0 to 2 use UTC fields even in New York, where the local clock still shows 21:46:40 on
  // the 8th; form 3 above is the local one.
  formatDateText(host(), out, 0, 1e12);
  EXPECT_EQ(out, "2001-09-09-01-46-40");
  out.clear();
  formatDateText(host(), out, 1, 1e12);
  EXPECT_EQ(out, "2001-09-09");
  out.clear();
  formatDateText(host(), out, 2, 1e12);
  EXPECT_EQ(out, "01:46:40");
  out.clear();
  // Form 4 selects no format, and the text stays empty.
  formatDateText(host(), out, 4, 1e12);
  EXPECT_EQ(out, "");
}

TEST_F(DateTest, ConstructionAndTheRecord) {
  ZoneScope zone("UTC");
  Script2Value now = newDate({});
  // 1.7e12 is a moment in November 2023, so this check expects the machine's clock to be later
  // than that.
  EXPECT_GT(time(now), 1.7e12);
  EXPECT_EQ(now.object()->kind(), kObjectDate);
  EXPECT_GT(time(newDate({undef()})), 1.7e12);  // reading stops at undefined
  // With the second argument undefined just one remains, so 2020 is a time in milliseconds and not
  // a year.
  EXPECT_EQ(time(newDate({num(2020), undef()})), 2020);
  EXPECT_TRUE(std::isnan(time(newDate({str("2020-01-01")}))));  // no text parsing
  EXPECT_EQ(time(newDate({str("12")})), 12);
  // The one-argument form stores its number unclipped, which the test of unclipped values below
  // relies on.
  EXPECT_EQ(time(newDate({num(1e20)})), 1e20);
  EXPECT_EQ(time(newDate({num(2020), num(5)})),
            calendar::makeDay(2020, 5, 1) * calendar::kMsPerDay);
  EXPECT_EQ(calendar::yearFromTime(time(newDate({num(99), num(0)}))), 1999);
  // Method 257 needs at least a year and a month; with one argument it yields undefined.
  EXPECT_EQ(call(103, 257, undef(), {num(2020)}).kind(), kKindUndefined);
  EXPECT_EQ(d(call(103, 257, undef(), {num(2020), num(0)})), 1577836800000.0);
  // Date() ignores its arguments and answers the text of now.
  std::string text = s(call(103, 256, undef(), {num(1), num(2)}));
  // Had the arguments been used as year 1 and month 2, the year printed would be 1901, which does
  // not match "20".
  EXPECT_NE(text.find(" GMT+0000 20"), std::string::npos) << text;
  // A receiver that is neither plain nor a date is left alone.
  Script2Value array = newArray();
  call(103, 256, array, {num(1)}, true);
  EXPECT_EQ(array.object()->kind(), kObjectArray);
  // The record helpers.
  Script2Value made = makeScript2Date(rt(), 42);
  EXPECT_EQ(time(made), 42);
  EXPECT_TRUE(setScript2DateTime(made.object(), 43));
  EXPECT_EQ(d(call(103, 16, made, {})), 43);
  double t;
  EXPECT_FALSE(script2DateTime(newObject().object(), &t));
  // Re-constructing a date releases its old record (ASan sees a leak else).
  call(103, 256, made, {num(7)}, true);
  EXPECT_EQ(time(made), 7);
}

TEST_F(DateTest, JitteredClockReads) {
  ZoneScope zone("UTC");
  const double ticksPerUs = double(platformTicksPerSecond()) / 1e6;
  // The jitter in microseconds, and the least it must cost (a setting above
  // 1000 is held to 1000).
  struct Case {
    int32_t jitter;
    double leastUs;
  } cases[] = {{300, 300}, {1000, 1000}, {1000000000, 1000}};
  for (const Case& k : cases) {
    host().jitter = k.jitter;
    // Form 0 constructs a date and form 1 calls Date() as a function; both must pay the jitter.
    for (int form = 0; form < 2; ++form) {
      uint64_t start = platformGetTicks();
      double t;
      if (form == 0) {
        t = time(newDate({}));
        EXPECT_EQ(t, std::floor(t)) << k.jitter;  // whole milliseconds
      } else {
        EXPECT_NE(s(call(103, 256, undef(), {})).find(" GMT+0000 "), std::string::npos);
      }
      double elapsedUs = double(platformGetTicks() - start) / ticksPerUs;
      // Only a lower bound is checked, because the scheduler can stretch either form by any
      // amount.
      EXPECT_GE(elapsedUs, k.leastUs) << k.jitter << " form " << form;
    }
  }
  // The split: both parts add up to the interval.
  host().jitter = 200;
  uint64_t start = platformGetTicks();
  // Part of the wait happens inside this call and the rest is returned in ticks. At 10 ticks per
  // microsecond the interval is 2000 ticks, so a wait of 700 would leave 1300. The one-tick
  // margins below absorb rounding.
  uint32_t after = beginJitteredClockRead(host());
  uint64_t before = platformGetTicks() - start;
  EXPECT_LE(after, uint32_t(200 * ticksPerUs + 1));
  EXPECT_GE(double(before + after), 200 * ticksPerUs - 1);
  host().jitter = 0;
  EXPECT_EQ(beginJitteredClockRead(host()), 0u);
  host().jitter = -5;
  EXPECT_EQ(beginJitteredClockRead(host()), 0u);
}

// Setting February on January 31, 2021 clamps to the 28th in versions 7 and 8, but version 6 lets
// day 31 run over: 31 - 28 gives March 3. Setting 1969 on time -1, the last millisecond of that
// year, gives December 30 in version 7 and December 31 in version 8. Other components overflow
// normally: hour 25 is 01:00 on the next day, and day 0 is the day before the first.
TEST_F(DateTest, SettersByVersion) {
  ZoneScope zone("UTC");
  auto dateAt = [&](double t) { return makeScript2Date(rt(), t); };
  double jan31 = calendar::makeDay(2021, 0, 31) * calendar::kMsPerDay;
  struct Case {
    int version;
    double t;
    int method;
    std::vector<double> args;
    double want;
  } cases[] = {
      {7, jan31, 10, {1}, calendar::makeDay(2021, 1, 28) * calendar::kMsPerDay},
      {8, jan31, 10, {1}, calendar::makeDay(2021, 1, 28) * calendar::kMsPerDay},
      {6, jan31, 10, {1}, calendar::makeDay(2021, 2, 3) * calendar::kMsPerDay},
      {7, jan31, 10, {}, calendar::makeDay(2021, 0, 31) * calendar::kMsPerDay},
      {7, 0, 12, {25}, calendar::kMsPerDay + 3600000},
      {7, 0, 15, {-1}, -1},
      {7, -1, 9, {1969},
       calendar::makeDay(1969, 11, 30) * calendar::kMsPerDay + calendar::kMsPerDay - 1},
      {8, -1, 9, {1969},
       calendar::makeDay(1969, 11, 31) * calendar::kMsPerDay + calendar::kMsPerDay - 1},
      {7, 0, 20, {99}, calendar::makeDay(1999, 0, 1) * calendar::kMsPerDay},
      {7, 0, 11, {0}, -calendar::kMsPerDay},
      {7, 0, 13, {90, 1}, 90 * 60000.0 + 1000},
      {7, 0, 14, {61}, 61000},
      {7, 0, 17, {1.9}, 1},
      {7, 0, 17, {9e15}, NAN},
      {7, 0, 137, {2000}, calendar::makeDay(2000, 0, 1) * calendar::kMsPerDay},
      {7, 0, 99, {}, 0},  // unknown numbers write the value back
  };
  for (const Case& k : cases) {
    host().version = k.version;
    Script2Value date = dateAt(k.t);
    Script2Value args[8];  // on the stack, where the collector sees them
    int32_t argc = 0;
    for (double x : k.args) args[argc++] = num(x);
    Script2Value f;
    // The fixture's call helper takes an initializer list, whose length is fixed in the source, so
    // arguments from a vector need the function made and called by hand.
    makeNativeFunction(rt(), 103, uint32_t(k.method), false, &f);
    callNativeFunction(rt(), f.object(), date, args, argc, false);
    // NaN compares unequal to itself, so expected NaN results need their own branch.
    if (std::isnan(k.want))
      EXPECT_TRUE(std::isnan(time(date))) << k.method << " v" << k.version;
    else
      EXPECT_EQ(time(date), k.want) << k.method << " v" << k.version;
  }
  Script2Value invalid = dateAt(0);
  // Method 17 without an argument makes the date invalid, and setting the hours afterwards does
  // not revive it.
  call(103, 17, invalid, {});
  EXPECT_TRUE(std::isnan(d(call(103, 16, invalid, {}))));
  EXPECT_EQ(s(call(103, 19, invalid, {})), "Invalid Date");
  call(103, 12, invalid, {num(1)});
  EXPECT_TRUE(std::isnan(time(invalid)));
}

// A date may hold a value no clip has touched: every getter answers NaN,
// the text is "Invalid Date", getTime the value itself.
TEST_F(DateTest, UnclippedValuesThroughEveryGetter) {
  ZoneScope zone("Asia/Kolkata");
  // The last value lies 1e9 ms, over eleven days, past the 8.64e15 limit, so Kolkata's offset of
  // 5:30 cannot bring it back into range.
  for (double bad : {1e20, -1e20, double(INFINITY), -double(INFINITY), 8.64e15 + 1e9}) {
    Script2Value date = newDate({num(bad)});
    EXPECT_EQ(d(call(103, 16, date, {})), bad);
    for (uint32_t m : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 128u, 129u, 130u, 131u, 132u, 133u,
                       134u, 135u, 136u})
      EXPECT_TRUE(std::isnan(d(call(103, m, date, {})))) << m << " of " << bad;
    EXPECT_EQ(s(call(103, 19, date, {})), "Invalid Date");
    EXPECT_EQ(s(call(103, 147, date, {})), "Invalid Date");
    EXPECT_TRUE(std::isnan(d(call(103, 18, date, {}))));
    for (uint32_t m = 9; m <= 15; ++m) {
      // Each setter gets a fresh date, because the one before has already replaced the unclipped
      // value with NaN.
      Script2Value copy = newDate({num(bad)});
      call(103, m, copy, {num(1)});
      EXPECT_TRUE(std::isnan(time(copy))) << m;
    }
  }
}

TEST_F(DateTest, DifferentialWithPeer) {
  // The fixed seed makes mt19937 yield the same cases on each run, so a mismatch can be
  // reproduced.
  std::mt19937 rng(31337);
  struct Case {
    std::vector<double> parts;
  };
  std::vector<Case> cases;
  // Components are deliberately out of range to test carrying: months run from -8 to 21, days from
  // -20 to 49, hours from -10 to 39 and milliseconds from -1000 to 1999.
  for (int i = 0; i < 300; ++i) {
    // Four-digit years (the two-digit and negative ones follow other rules)
    // after 1950 (earlier local mean times are not whole minutes).
    cases.push_back({{double(1950 + rng() % 450), double(int(rng() % 30) - 8),
                      double(int(rng() % 70) - 20), double(int(rng() % 50) - 10),
                      double(int(rng() % 130) - 30), double(int(rng() % 130) - 30),
                      double(int(rng() % 3000) - 1000)}});
  }
  std::string script = "const c = [";
  for (size_t i = 0; i < cases.size(); ++i) {
    script += i ? ",[" : "[";
    for (size_t k = 0; k < 7; ++k) script += (k ? "," : "") + std::to_string(int(cases[i].parts[k]));
    script += "]";
  }
  script +=
      "];\nfor (const p of c) { const t = Date.UTC(...p); const d = new Date(t);"
      " console.log([t, d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), d.getUTCDay(),"
      " d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds(), d.getUTCMilliseconds(),"
      " d.getTimezoneOffset()].join(' ')); }\n";
  // Set before the peer is started and held through the comparison, so that both sides can report
  // the offset of the same zone.
  ZoneScope zone("Asia/Kolkata");
  const char* old = std::getenv("TZ");
  (void)old;
  auto out = testing::runNode(script);
  if (!out) GTEST_SKIP() << "no peer runtime";
  std::istringstream lines(*out);
  for (const Case& k : cases) {
    std::string line;
    // Output lines pair with cases by position; running out of lines ends the test here.
    ASSERT_TRUE(std::getline(lines, line));
    Script2Value args[8];  // the seven parts, on the stack
    int32_t argc = 0;
    for (double x : k.parts) args[argc++] = num(x);
    Script2Value f;
    makeNativeFunction(rt(), 103, 257, false, &f);
    double t = d(callNativeFunction(rt(), f.object(), undef(), args, 7, false));
    Script2Value date = makeScript2Date(rt(), calendar::timeClip(t));
    std::string got = text(num(t));
    // The order must follow the columns the script prints, ending with the zone offset. Method 129
    // is left out because the script prints no counterpart for it.
    for (uint32_t m : {128u, 130u, 131u, 132u, 133u, 134u, 135u, 136u, 18u})
      got += " " + text(call(103, m, date, {}));
    EXPECT_EQ(got, line);
  }
}

}  // namespace
}  // namespace tq::script2
