#include "platform/time/time_zone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tq {
namespace {

// The offset `date` prints for a zone at a UTC instant, in seconds; nullopt
// when `date` cannot be run.
std::optional<int32_t> systemOffset(const std::string& zone, int64_t t) {
  const std::string cmd = "TZ=" + zone + " date -d @" + std::to_string(t) + " +%z 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  char buf[32] = {};
  const bool ok = fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  if (!ok || (buf[0] != '+' && buf[0] != '-')) return std::nullopt;
  const int v = std::atoi(buf + 1);
  const int32_t s = (v / 100) * 3600 + (v % 100) * 60;
  return buf[0] == '-' ? -s : s;
}

TEST(TimeZone, NamedZonesMatchTheSystemAroundTransitions) {
  struct Case {
    const char* zone;
    int64_t transition;  // a UTC instant where the zone changes
    bool dstAfter;
  } cases[] = {
      {"Europe/Berlin", 1711846800, true},      // 2024-03-31 01:00 UTC
      {"Europe/Berlin", 1729990800, false},     // 2024-10-27 01:00 UTC
      {"America/New_York", 1710054000, true},   // 2024-03-10 07:00 UTC
      {"Australia/Sydney", 1712419200, false},  // 2024-04-06 16:00 UTC
      {"Europe/Berlin", 2374102800, true},      // 2045-03-26, past the file's table
      {"America/New_York", 2393474400, false},  // 2045-11-05, past the file's table
  };
  for (const Case& c : cases) {
    auto z = loadNamedZone(c.zone);
    if (!z) GTEST_SKIP() << "no zoneinfo for " << c.zone;
    for (int64_t t : {c.transition - 1, c.transition, c.transition + 86400 * 40}) {
      const LocalTimeType lt = z->at(t);
      const bool after = t >= c.transition;
      EXPECT_EQ(lt.isDaylight, after ? c.dstAfter : !c.dstAfter) << c.zone << " @" << t;
      if (auto expected = systemOffset(c.zone, t)) {
        EXPECT_EQ(lt.utcOffsetSeconds, *expected) << c.zone << " @" << t;
      }
    }
  }
  auto kolkata = loadNamedZone("Asia/Kolkata");
  ASSERT_TRUE(kolkata);
  EXPECT_EQ(kolkata->at(1700000000).utcOffsetSeconds, 19800);
}

TEST(TimeZone, RejectsNamesOutsideTheDatabase) {
  for (const char* name : {"", "../../etc/passwd", "/etc/localtime", "Europe/../Europe/Berlin",
                           "Europe//Berlin", "No/Such_Zone", "Europe/Berlin\n"}) {
    EXPECT_EQ(loadNamedZone(name), nullptr) << name;
  }
  TimeZoneProvider provider;
  EXPECT_EQ(provider.open("Not/AZone"), nullptr);
}

TEST(TimeZone, PosixRules) {
  auto cet = ZoneRules::fromPosix("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(cet);
  EXPECT_EQ(cet->at(1711846799).utcOffsetSeconds, 3600);
  EXPECT_EQ(cet->at(1711846800).utcOffsetSeconds, 7200);
  auto southern = ZoneRules::fromPosix("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0");
  ASSERT_TRUE(southern);
  EXPECT_TRUE(southern->at(1704067200).isDaylight);   // January
  EXPECT_FALSE(southern->at(1719792000).isDaylight);  // July
  EXPECT_EQ(southern->at(1719792000).utcOffsetSeconds, 37800);
  for (const char* bad : {"", "X1", "CET", "CET-1CEST,M13.1.0,M10.5.0", "CET-1CEST,M3.5.0"}) {
    EXPECT_EQ(ZoneRules::fromPosix(bad), nullptr) << bad;
  }
}

// Instants far outside any calendar (script dates carry any double) still
// get one of the rule's two offsets, with no arithmetic running out of range.
TEST(TimeZone, ExtremeInstantsKeepTheRulesOffsets) {
  auto cet = ZoneRules::fromPosix("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(cet);
  NamedTimeZone zone("CET", cet);
  for (double ms : {1e300, -1e300, 9.3e18, -9.3e18, 1e22, -1e22}) {
    const int32_t offset = zone.offset(ms);
    EXPECT_TRUE(offset == 3600000 || offset == 7200000) << ms << " " << offset;
  }
  for (int64_t t : {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 3600}) {
    const int32_t offset = cet->at(t).utcOffsetSeconds;
    EXPECT_TRUE(offset == 3600 || offset == 7200) << t << " " << offset;
  }
}

TEST(TimeZone, MalformedTzifIsRejected) {
  auto valid = [] {
    std::string data;
    FILE* f = fopen((zoneInfoDirectory() + "/Europe/Berlin").c_str(), "rb");
    if (!f) return data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    return data;
  }();
  if (valid.empty()) GTEST_SKIP() << "no zoneinfo";
  ASSERT_TRUE(ZoneRules::fromTzif(valid));
  // Every truncation of the data blocks is refused, never read past the end.
  for (size_t len : {size_t(0), size_t(10), size_t(44), size_t(100), valid.size() / 2}) {
    EXPECT_EQ(ZoneRules::fromTzif(std::string_view(valid).substr(0, len)), nullptr) << len;
  }
  std::string badMagic = valid;
  badMagic[0] = 'X';
  EXPECT_EQ(ZoneRules::fromTzif(badMagic), nullptr);
}

TEST(NamedTimeZone, SamplesOffsetsAndRoundTrips) {
  TimeZoneProvider provider;
  NamedTimeZone* berlin = provider.open("Europe/Berlin");
  NamedTimeZone* tokyo = provider.open("Asia/Tokyo");
  if (!berlin || !tokyo) GTEST_SKIP() << "no zoneinfo";
  EXPECT_TRUE(berlin->hasDaylightSaving());
  EXPECT_EQ(berlin->standardOffset(), 3600000);
  EXPECT_EQ(berlin->daylightOffset(), 7200000);
  EXPECT_FALSE(tokyo->hasDaylightSaving());
  EXPECT_EQ(tokyo->standardOffset(), 9 * 3600000);
  const double summer = 1719835200000.0;  // 2024-07-01 12:00 UTC
  EXPECT_EQ(berlin->offset(summer), 7200000);
  EXPECT_EQ(berlin->localToUtc(berlin->utcToLocal(summer)), summer);
  EXPECT_EQ(berlin->name(), "Europe/Berlin");
  berlin->addRef();
  EXPECT_EQ(berlin->refCount(), 2);
  berlin->release();
  berlin->release();
  tokyo->release();

  std::vector<std::string> names;
  provider.knownNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "Europe/Berlin"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::find(names.begin(), names.end(), "posix/Europe/Berlin"), names.end());
}

TEST(ProcessZoneOffsets, StandardAndDaylightParts) {
  // The process zone comes from TZ, so the test sets it before first use.
  setenv("TZ", "Europe/Berlin", 1);
  if (!loadNamedZone("Europe/Berlin")) GTEST_SKIP() << "no zoneinfo";
  ASSERT_EQ(processZone().name, "Europe/Berlin");
  const double summer = 1719835200000.0, winter = 1704110400000.0;
  EXPECT_EQ(daylightSavingOffsetMilliseconds(summer), 3600000.0);
  EXPECT_EQ(daylightSavingOffsetMilliseconds(winter), 0.0);
  EXPECT_EQ(localTimeZoneOffsetMilliseconds(summer), 3600000.0);
  EXPECT_EQ(localTimeZoneOffsetMilliseconds(winter), 3600000.0);
  TimeZoneProvider provider;
  NamedTimeZone* local = provider.open(nullptr);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->name(), "Europe/Berlin");
  local->release();
}

// The per-thread span cache must answer exactly what the rules answer at
// floor(ms / 1000), today's answer, at every instant: random times over
// centuries and beyond the calendar, and every offset change of five zones
// (a half-hour daylight amount, a southern zone whose daylight time ended,
// a skipped day) and of a footer-only rule, approached from both sides to
// the millisecond, in an order that keeps the cache warm across the edges.
TEST(ZoneSpanCache, AnswersAsTheRulesDoInFiveZones) {
  struct Zone {
    const char* name;
    std::shared_ptr<const ZoneRules> rules;
  };
  std::vector<Zone> zones;
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Sao_Paulo",
                           "Pacific/Apia"}) {
    auto rules = loadNamedZone(name);
    if (!rules) GTEST_SKIP() << "no zoneinfo for " << name;
    zones.push_back({name, rules});
  }
  zones.push_back({"footer only", ZoneRules::fromPosix("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0")});
  std::mt19937_64 rng(5181);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const double y1890 = -2524521600000.0, y2110 = 4417977600000.0;
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.name);
    // Every change of offset or daylight flag, found to the second.
    std::vector<int64_t> edges;
    auto same = [&](int64_t a, int64_t b) {
      const LocalTimeType x = z.rules->at(a), y = z.rules->at(b);
      return x.utcOffsetSeconds == y.utcOffsetSeconds && x.isDaylight == y.isDaylight;
    };
    for (int64_t t = int64_t(y1890 / 1000); t < int64_t(y2110 / 1000); t += 10800) {
      if (same(t, t + 10800)) continue;
      int64_t lo = t, hi = t + 10800;  // answer changes in (lo, hi]
      while (hi - lo > 1) (same(lo, (lo + hi) / 2) ? lo : hi) = (lo + hi) / 2;
      edges.push_back(hi);
    }
    EXPECT_GT(edges.size(), 2u);
    ZoneSpanCache cache;
    auto check = [&](double ms) {
      ZoneSpanCache fresh;  // asks the rules: what the date code did before
      const LocalTimeType want = fresh.at(*z.rules, ms);
      const LocalTimeType got = cache.at(*z.rules, ms);
      ASSERT_EQ(got.utcOffsetSeconds, want.utcOffsetSeconds) << std::to_string(ms);
      ASSERT_EQ(got.isDaylight, want.isDaylight) << std::to_string(ms);
      const int64_t s = int64_t(std::floor(ms / 1000.0));
      if (std::fabs(ms) < 1e17) {
        ASSERT_EQ(want.utcOffsetSeconds, z.rules->at(s).utcOffsetSeconds);
      }
    };
    for (int i = 0; i < 100000; ++i) {
      double ms;
      switch (i % 6) {
        case 0:
        case 1: ms = std::floor(uniform(y1890, y2110)); break;
        case 2: ms = std::floor(uniform(-8.64e15, 8.64e15)); break;
        case 3: ms = uniform(-1e22, 1e22); break;
        default: {
          // Near an edge: within two hours, to the millisecond, and the
          // milliseconds on either side of it.
          const double edge = double(edges[rng() % edges.size()]) * 1000.0;
          const double near = edge + std::floor(uniform(-7.2e6, 7.2e6));
          ASSERT_NO_FATAL_FAILURE(check(near));
          ms = edge - 1 + double(rng() % 3);
        }
      }
      ASSERT_NO_FATAL_FAILURE(check(ms));
      ASSERT_NO_FATAL_FAILURE(check(ms + std::floor(uniform(-4e6, 4e6))));  // a neighbour: a warm cache
    }
    // Two zones through one cache: the key is the rules, not the instant.
    const double t = 1719835200000.0;
    EXPECT_EQ(cache.at(*zones[0].rules, t).utcOffsetSeconds, zones[0].rules->at(int64_t(t / 1000)).utcOffsetSeconds);
    EXPECT_EQ(cache.at(*z.rules, t).utcOffsetSeconds, z.rules->at(int64_t(t / 1000)).utcOffsetSeconds);
  }
}

}  // namespace
}  // namespace tq
