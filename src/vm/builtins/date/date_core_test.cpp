// The native date operations: clipping, components, setters, the parser and
// the text forms, under a zone override (UTC, or a fixed +01:00 zone with no
// daylight saving), plus UTC forms against Node (skipped without it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/time/time_zone.h"
#include "vm/builtins/date/date_core.h"
#include "vm/core/values/node_finder.h"

namespace tq {
namespace {

using namespace date;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fixes the process-wide override for each test, so results do not depend on the machine's zone.
// The tests change shared state through use(), and TearDown puts the platform's rules back even
// after a failure.
class DateCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { use("UTC0"); }
  void TearDown() override { setZoneOverride(nullptr); }
  // A zone from a POSIX rule becomes the override.
  void use(const char* rule) {
    auto* z = new NamedTimeZone(rule, ZoneRules::fromPosix(rule));
    setZoneOverride(z);
    // setZoneOverride took its own reference; dropping the creator's leaves the override as the
    // zone's owner.
    z->release();
  }
  static std::string text(double t, int form) { return format(t, form); }
  // Despite its name this gives text form 6, with "NaN" in place of "Invalid Date" so that the
  // tables can write it briefly.
  static std::string iso(double t) { return std::isnan(t) ? "NaN" : format(t, 6); }
};

TEST_F(DateCoreTest, TimeClip) {
  EXPECT_EQ(timeClip(8.64e15), 8.64e15);
  // One above the limit is still exactly representable in a double, being below 2^53, so this
  // checks the very next integer.
  EXPECT_TRUE(std::isnan(timeClip(8.64e15 + 1)));
  EXPECT_TRUE(std::isnan(timeClip(-8.64e15 - 1)));
  EXPECT_TRUE(std::isnan(timeClip(INFINITY)));
  // -0.0 == 0.0 holds, so an equality check could not see the sign.
  EXPECT_FALSE(std::signbit(timeClip(-0.0)));
  EXPECT_FALSE(std::signbit(timeClip(-0.5))) << "truncation toward zero gives -0, stored as +0";
  EXPECT_EQ(timeClip(-1.9), -1.0);
}

TEST_F(DateCoreTest, ComponentsAndYearsBelowHundred) {
  EXPECT_EQ(component(fromComponents(false, 99, 0, 1, 0, 0, 0, 0), 8), 1999);
  // Negative years gain 1900 as well: -5 + 1900 = 1895.
  EXPECT_EQ(component(fromComponents(false, -5, 0, 1, 0, 0, 0, 0), 8), 1895);
  EXPECT_EQ(component(fromComponents(true, 1, 0, 1, 0, 0, 0, 0), 0), 1901);
  double t = fromComponents(true, 2026, 11, 16, 13, 5, 9, 250);
  // In component order: months count from 0, so 11 is December, and weekday 3 is Wednesday.
  double want[] = {2026, 11, 16, 3, 13, 5, 9, 250};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(component(t, i), want[i]) << i;
  EXPECT_EQ(component(t, 17), t);
  EXPECT_TRUE(std::isnan(component(kNaN, 3)));
  // POSIX rules count hours west of Greenwich as positive, hence the minus for a zone to the east.
  // The 13:05 UTC above reads as 14 local, and the offset is (t - local) / 60000 = -60.
  use("XST-1");  // one hour east
  EXPECT_EQ(component(t, 12), 14);
  EXPECT_EQ(component(t, 16), -60);
}

TEST_F(DateCoreTest, Setters) {
  double t = fromComponents(true, 2026, 0, 31, 10, 20, 30, 400);
  double four[] = {1, 2, 3, 4};
  double six[] = {1, 2, 3, 4, 5, 6};
  double one[] = {7};
  EXPECT_EQ(iso(setComponents(t, -4, four, 4)), "Sat Jan 31 01:02:03 2026 UTC");
  EXPECT_EQ(component(setComponents(t, -4, four, 4), 7), 4);
  // Starting at the hours leaves four slots, so the 5 and 6 are dropped.
  EXPECT_EQ(iso(setComponents(t, -4, six, 6)), "Sat Jan 31 01:02:03 2026 UTC") << "extra arguments ignored";
  EXPECT_EQ(iso(setComponents(t, -4, one, 1)), "Sat Jan 31 07:20:30 2026 UTC");
  double feb[] = {1};
  // Month 1 is February, which has 28 days in 2026; day 31 runs three days over, to March 3.
  EXPECT_EQ(iso(setComponents(t, -2, feb, 1)), "Tue Mar 3 10:20:30 2026 UTC") << "Feb 31 rolls over";
  double nan[] = {kNaN};
  EXPECT_TRUE(std::isnan(setComponents(t, 5, nan, 1)));
  // Invalid dates: a month stays invalid, a full year starts from local
  // 1970-01-01 00:00.
  EXPECT_TRUE(std::isnan(setComponents(kNaN, 2, one, 1)));
  use("XST-1");
  double y[] = {2000};
  // Midnight shows as local time, not 01:00: the revived date starts from local zero and is
  // converted to UTC once, at the end.
  EXPECT_EQ(text(setComponents(kNaN, 1, y, 1), 0), "Sat Jan 1 00:00:00 GMT+0100 2000");
  double big[] = {300000};
  // Year 300000 lies beyond the 8.64e15 ms limit, so timeClip turns the result into NaN.
  EXPECT_TRUE(std::isnan(setComponents(t, -1, big, 1))) << "clipped";
}

TEST_F(DateCoreTest, Parser) {
  // Texts without a zone are read as local time, which is UTC here, so one column serves both
  // kinds. The NaN rows each break one rule: a full month name or lower case, a dash after the
  // year, 13 with PM, two zones, a missing year, a stray letter or sign.
  struct Case {
    const char* text;
    const char* utc;  // toUTCString of the result, or "NaN"
  } cases[] = {
      {"Wed Dec 16 00:31:06 GMT+0100 2026", "Tue Dec 15 23:31:06 2026 UTC"},
      {"Dec 16 2026 12:00 AM UTC", "Wed Dec 16 00:00:00 2026 UTC"},
      {"Dec 16 2026 12:30 PM UTC", "Wed Dec 16 12:30:00 2026 UTC"},
      {"December 16 2026", "NaN"},
      {"dec 16 2026", "NaN"},
      {"2026-12-16", "NaN"},
      {"12/25/2026 13:00 PM", "NaN"},
      {"12/25/2026 13:05:09", "Fri Dec 25 13:05:09 2026 UTC"},
      {"1/2/3", "Fri Jan 2 00:00:00 1903 UTC"},
      {"Sat Jan 1 00:00:00 GMT-0130 2000", "Sat Jan 1 01:30:00 2000 UTC"},
      {"Jan 1 2000 GMT+2", "Fri Dec 31 22:00:00 1999 UTC"},
      {"Jan 1 2000 +0100 +0200", "NaN"},
      {"Jan 1", "NaN"},
      {"Jan 1 2000 X", "NaN"},
      {"Jan 1 2000 10:00 am", "NaN"},
      {"Jan 1 2000 ?", "NaN"},
      {"Thu, 01 Jan 1970 00:00:00 GMT", "Thu Jan 1 00:00:00 1970 UTC"},
  };
  for (const Case& k : cases) EXPECT_EQ(iso(parse(std::string_view(k.text))), k.utc) << k.text;
  // Text forms 0, 1, 3 and 6 read back; a bare GMT is local time.
  use("XST-1");
  // 23:31:06 UTC is 00:31:06 the next day in this zone, so the round trip crosses midnight and
  // form 3 must read "12:31:06 AM" back as hour 0. The milliseconds are 0 because the text forms
  // drop them.
  double t = fromComponents(true, 2026, 11, 15, 23, 31, 6, 0);
  for (int form : {0, 3, 6}) EXPECT_EQ(parse(std::string_view(text(t, form))), t) << text(t, form);
  // Form 1 carries no time of day, so it reads back as local midnight.
  EXPECT_EQ(parse(std::string_view(text(t, 1))), fromComponents(false, 2026, 11, 16, 0, 0, 0, 0));
  EXPECT_EQ(iso(parse(std::string_view("Wed Dec 16 00:31:06 GMT 2026"))), "Tue Dec 15 23:31:06 2026 UTC");
  // The 16-bit and byte overloads must agree on the same text.
  EXPECT_EQ(parse(std::u16string_view(u"Dec 16 2026 UTC")), parse(std::string_view("Dec 16 2026 UTC")));
}

TEST_F(DateCoreTest, TextForms) {
  use("XST-1");
  // Built from local fields, so the local forms show 13:05:09 and the UTC form an hour less.
  double t = fromComponents(false, 2026, 11, 16, 13, 5, 9, 0);
  EXPECT_EQ(text(t, 0), "Wed Dec 16 13:05:09 GMT+0100 2026");
  EXPECT_EQ(text(t, 1), "Wed Dec 16 2026");
  EXPECT_EQ(text(t, 2), "13:05:09 GMT+0100");
  EXPECT_EQ(text(t, 3), "Wed Dec 16 2026 01:05:09 PM");
  EXPECT_EQ(text(t, 4), "Wed Dec 16 2026");
  EXPECT_EQ(text(t, 5), "01:05:09 PM");
  EXPECT_EQ(text(t, 6), "Wed Dec 16 12:05:09 2026 UTC");
  // Hour 0 is written as 12 on the twelve-hour clock.
  EXPECT_EQ(text(fromComponents(false, 2026, 0, 1, 0, 0, 0, 0), 5), "12:00:00 AM");
  use("XST+3:30");
  // "hh:mm:ss " takes nine characters, so the rest is the zone part. A zone west of Greenwich with
  // a half hour checks both the sign and the minutes.
  EXPECT_EQ(text(t, 2).substr(9), "GMT-0330");
  for (int form = 0; form < 7; ++form) EXPECT_EQ(text(kNaN, form), "Invalid Date");
}

// Conversions while another thread swaps the override keep one zone each.
TEST_F(DateCoreTest, OverrideSwapsUnderConversions) {
  // Replaces the fixture's UTC zone before the thread starts; otherwise the first texts could show
  // an offset that matches neither expected string.
  use("AAA-2");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop.load(); ++i) use(i % 2 ? "AAA-2" : "BBB+2");
  });
  double t = fromComponents(true, 2026, 5, 1, 12, 0, 0, 0);
  for (int i = 0; i < 20000; ++i) {
    std::string s = text(t, 0);
    // Whole strings are compared, so a time from one zone with the offset of the other, such as
    // 14:00 with GMT-0200, fails.
    bool one = s == "Mon Jun 1 14:00:00 GMT+0200 2026" || s == "Mon Jun 1 10:00:00 GMT-0200 2026";
    EXPECT_TRUE(one) << s;
    // Leaves the loop but not the test: the thread must still be stopped and joined, since
    // destroying a joinable std::thread terminates the process.
    if (!one) break;
  }
  stop = true;
  swapper.join();
}

// --- against Node (UTC forms) -----------------------------------------------------

std::string runNode(const std::string& node, const std::string& script) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at once from overwriting each other's script.
  fs::path js = fs::temp_directory_path() / ("tq_date_" + std::to_string(::getpid()) + ".js");
  // The temporary stream is destroyed at the end of the statement, which writes the file out
  // before node opens it.
  std::ofstream(js) << script;
  std::string result;
  if (FILE* p = ::popen((node + " " + js.string()).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
    // A nonzero exit replaces partial output with a marker that the caller asserts against.
    if (::pclose(p) != 0) result = "<node failed>";
  }
  fs::remove(js);
  return result;
}

std::string number(double v) {
  if (std::isnan(v)) return "NaN";
  char b[40];
  // Seventeen significant digits reproduce a double exactly, and the whole numbers used here print
  // without an exponent, as JavaScript prints them.
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Seeded times within +-8.64e15 and seeded components: the UTC getters,
// Date.UTC, the UTC text (Node's "Www, dd Mmm yyyy" order differs, so the
// fields are compared) and getTime after UTC setters.
TEST_F(DateCoreTest, AgreesWithNode) {
  std::string node = testing::findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";
  // A fixed seed gives the same inputs on each run, so a failing index can be reproduced.
  std::mt19937_64 rng(1812);
  std::string script = "const out = [];\nconst f = d => [d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), "
                       "d.getUTCDay(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds(), "
                       "d.getUTCMilliseconds()].join(' ');\n";
  // Each round adds four entries: getters, UTC text, Date.UTC and setters. The script must push
  // its lines in the same order, since the two lists are matched by position.
  std::vector<std::string> ours;
  for (int i = 0; i < 400; ++i) {
    double t;
    // Four kinds of input in turn: the whole range, steps of a seventh of a day around 1970, a
    // span from -1e12 to 3e12 ms, and the two limits themselves.
    switch (i % 4) {
      case 0: t = std::trunc((double(rng() % 1000000000000000ull) / 1e15 * 2 - 1) * 8.64e15); break;
      case 1: t = std::trunc((double(rng() % 1000000) - 500000) * 86400000.0 / 7); break;
      case 2: t = double(int64_t(rng() % 4000000000000ull) - 1000000000000); break;
      default: t = (i % 8 == 3) ? 8.64e15 : -8.64e15;
    }
    std::string got;
    for (int k = 0; k < 8; ++k) got += (k ? " " : "") + number(component(t, k));
    ours.push_back(got);
    script += "out.push(f(new Date(" + number(t) + ")));\n";
    // The UTC text's fields: weekday, month, date, time and year.
    std::string u = format(t, 6);
    ours.push_back(u);
    // Date and year come from getters because toUTCString pads them with zeros and format() does
    // not.
    script += "{ const d = new Date(" + number(t) + "); const p = d.toUTCString().split(' ');"
              " const y = d.getUTCFullYear();"
              " out.push([p[0].slice(0,3), p[2], String(d.getUTCDate()), p[4], String(y)].join(' ') + ' UTC'); }\n";
    // Date.UTC of components, some out of range.
    double c[7] = {double(int(rng() % 4000) - 1000), double(int(rng() % 30) - 8), double(int(rng() % 70) - 10),
                   double(int(rng() % 50) - 10), double(int(rng() % 130) - 20), double(int(rng() % 130) - 20),
                   double(int(rng() % 3000) - 500)};
    ours.push_back(number(fromComponents(true, c[0], c[1], c[2], c[3], c[4], c[5], c[6])));
    std::string args;
    for (int k = 0; k < 7; ++k) args += (k ? "," : "") + number(c[k]);
    // Node maps only 0-99 to 1900+; ours also maps negative years.
    script += "{ const y = " + number(c[0]) + "; out.push(String(Date.UTC(y < 0 ? y + 1900 : y," +
              args.substr(args.find(',') + 1) + "))); }\n";
    // getTime after setUTCHours(h, m) and setUTCFullYear(y, mo).
    double hm[] = {c[3], c[4]};
    // Years 0 to 99 are moved up by 1000, so 42 is set as 1042. Negative years stay as drawn,
    // because setComponents, unlike fromComponents, adds no 1900.
    double ym[] = {c[0] < 100 && c[0] >= 0 ? c[0] + 1000 : c[0], c[1]};
    // At the upper limit a positive hour overflows to NaN; the year setter that follows must then
    // restart from 1970-01-01, so this chain covers recovery too.
    double afterHours = setComponents(t, -4, hm, 2);
    ours.push_back(number(setComponents(afterHours, -1, ym, 2)));
    script += "{ const d = new Date(" + number(t) + "); d.setUTCHours(" + number(hm[0]) + "," + number(hm[1]) +
              "); d.setUTCFullYear(" + number(ym[0]) + "," + number(ym[1]) + "); out.push(String(d.getTime())); }\n";
  }
  script += "console.log(out.join('\\n'));\n";
  std::string answer = runNode(node, script);
  ASSERT_NE(answer, "<node failed>");
  std::vector<std::string> lines;
  // Stepping past each newline means the final one adds no empty line.
  for (size_t at = 0; at < answer.size();) {
    size_t nl = answer.find('\n', at);
    if (nl == std::string::npos) nl = answer.size();
    lines.push_back(answer.substr(at, nl - at));
    at = nl + 1;
  }
  // An assertion, because the loop below indexes lines by the positions in ours.
  ASSERT_EQ(lines.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    std::string want = lines[i];
    // Position 1 of each group of four is the UTC text; the other entries are compared as they
    // are.
    if (i % 4 == 1 && ours[i] != "Invalid Date") {
      // Ours: "Www Mmm d hh:mm:ss y UTC"; compare as "Www Mmm d hh:mm:ss y UTC".
      std::string w = ours[i];
      std::vector<std::string> p;
      for (size_t a = 0; a < w.size();) {
        size_t sp = w.find(' ', a);
        if (sp == std::string::npos) sp = w.size();
        p.push_back(w.substr(a, sp - a));
        a = sp + 1;
      }
      ASSERT_EQ(p.size(), 6u) << w;
      EXPECT_EQ(p[0] + " " + p[1] + " " + p[2] + " " + p[3] + " " + p[4] + " UTC", want) << i;
      continue;
    }
    EXPECT_EQ(ours[i], want) << i;
  }
}

}  // namespace
}  // namespace tq
