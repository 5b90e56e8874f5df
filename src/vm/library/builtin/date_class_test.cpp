// Date and TimeZone as script reaches them on the declared library:
// construction (clipped), the accessors and setters with their argument
// counts, the prototype functions and their receiver check, the text
// forms, the time-zone class with its cached name list, the local-zone
// override, the clock jitter, and a seeded comparison with Node (skipped
// without it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/time/clock.h"
#include "platform/time/time_zone.h"
#include "vm/builtins/date/date_core.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/errors/exception.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/values/node_finder.h"
#include "vm/library/builtin/builtin_test_core.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A fixed zone from a POSIX rule as the process-wide local zone.
void useZone(const char* rule) {
  auto* z = new NamedTimeZone(rule, ZoneRules::fromPosix(rule));
  date::setZoneOverride(z);
  z->release();
}

class DateClassTest : public BuiltinLibraryCoreTest {
 protected:
  void SetUp() override {
    BuiltinLibraryCoreTest::SetUp();
    useZone("UTC0");
  }
  void TearDown() override {
    date::setZoneOverride(nullptr);
    BuiltinLibraryCoreTest::TearDown();
  }

  ClassClosure* dateClass() { return cls(DateObject::kClassNumber); }
  ClassClosure* zoneClass() { return cls(TimeZoneObject::kClassNumber); }
  Atom str(const char* s) { return core_->newStringUTF8(s)->toAtom(); }
  Atom num(double d) { return atomFromDouble(heap_->c(), d); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  double number(Atom a) { return atomToNumber(a); }

  Atom newDate(std::initializer_list<double> args) {
    Atom argv[10] = {kNullObjectAtom};
    int32_t argc = 0;
    for (double d : args) argv[++argc] = num(d);
    return dateClass()->construct(argc, argv);
  }
  Atom newDate(Atom one) {
    Atom argv[2] = {kNullObjectAtom, one};
    return dateClass()->construct(1, argv);
  }
  double time(Atom d) { return static_cast<DateObject*>(atomPointer(d))->time(); }
  // Calls a function value with a receiver.
  Atom callFn(Atom fn, Atom receiver, RootedAtoms args) {
    RootedAtoms argv{receiver};
    argv.insert(argv.end(), args.begin(), args.end());
    return static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(args.size()), argv.data());
  }
  // A public method of the receiver (for a Date: the prototype function).
  Atom call(Atom receiver, const char* name, RootedAtoms args = {}) {
    return callFn(top()->getPublicProperty(receiver, name), receiver, std::move(args));
  }
  RootedAtoms nums(std::initializer_list<double> values) {
    RootedAtoms out;
    for (double d : values) out.push_back(num(d));
    return out;
  }
  template <class F>
  std::string raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      return text(top()->getPublicProperty(v, "name")) + " " + text(top()->getPublicProperty(v, "errorID"));
    }
    return "(nothing raised)";
  }
  static std::string shown(double v) {
    if (std::isnan(v)) return "NaN";
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
  }
};

// --- construction ---------------------------------------------------------------------------

TEST_F(DateClassTest, ConstructionFormsAndClip) {
  const double kMax = 8.64e15;
  const struct {
    const char* what;
    std::vector<double> args;
    double want;
  } rows[] = {
      {"years below 100 are 1900 +", {99, 0}, 915148800000},
      {"negative years too", {-5, 0}, -2366755200000},
      {"date defaults to 1, time to 0", {2026, 11}, 1796083200000},
      {"all seven", {2026, 11, 16, 13, 5, 9, 250}, 1797426309250},
      {"extra arguments ignored", {2026, 11, 16, 13, 5, 9, 250, 77, 88}, 1797426309250},
      {"month overflow", {2026, 12, 1}, 1798761600000},
      // Components beyond the range are clipped to NaN like every other
      // stored value (they were stored as they came).
      {"components past the range", {275760, 8, 13, 0, 0, 0, 1}, kNaN},
      {"components at the range", {275760, 8, 13}, kMax},
      {"a NaN component", {2026, kNaN}, kNaN},
      {"one number", {kMax}, kMax},
      {"one number past the range", {kMax + 1}, kNaN},
      {"one number, truncated", {-1.9}, -1},
      {"infinity", {INFINITY}, kNaN},
  };
  for (const auto& row : rows) {
    Atom argv[10] = {kNullObjectAtom};
    int32_t argc = 0;
    for (double d : row.args) argv[++argc] = num(d);
    double t = time(dateClass()->construct(argc, argv));
    EXPECT_EQ(shown(t), shown(row.want)) << row.what;
  }
  EXPECT_FALSE(std::signbit(time(newDate({-0.0})))) << "-0 is stored as +0";
  // One String argument is parsed; any other value converted.
  EXPECT_EQ(time(newDate(str("Wed Dec 16 00:31:06 GMT+0100 2026"))), 1797377466000);
  EXPECT_TRUE(std::isnan(time(newDate(str("December 16 2026")))));
  EXPECT_EQ(time(newDate(str("1/2/3"))), -2114294400000);
  EXPECT_EQ(time(newDate(kTrueAtom)), 1);
  EXPECT_EQ(time(newDate(newDate({1234}))), 1234) << "a Date converts through its value";
}

TEST_F(DateClassTest, NowAndCallingTheClass) {
  double before = std::floor(currentTimeMillisecondsUtc());
  double t = time(newDate({}));
  double after = currentTimeMillisecondsUtc();
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(t, std::trunc(t));
  // Calling answers the current time as text form 0, whatever it is given.
  Atom argv[2] = {kNullObjectAtom, num(0)};
  Atom s = dateClass()->call(1, argv);
  ASSERT_TRUE(atomIsString(s));
  EXPECT_NE(text(s).find(" GMT+0000 "), std::string::npos) << text(s);
  EXPECT_NE(text(s), "Thu Jan 1 00:00:00 GMT+0000 1970");
  // With the timer jitter on, the read still lands between the two clock
  // reads around it (the busy wait surrounds the read).
  core_->config().timerJitterMicros = 2000;
  before = std::floor(currentTimeMillisecondsUtc());
  t = time(newDate({}));
  after = currentTimeMillisecondsUtc();
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_NE(text(dateClass()->call(0, argv)).find(" GMT"), std::string::npos);
  core_->config().timerJitterMicros = 0;
}

// With a sampler, constructing a Date runs under a "Date" pseudo-frame,
// popped when the construction ends, also by an error; calling the class
// pushes none. Array's class object constructs under "Array". Without a
// sampler nothing is asked.
TEST_F(DateClassTest, SamplerSeesDateAndArrayConstructionFrames) {
  static std::vector<std::string> asked;
  asked.clear();
  auto previous = diagnosticsHooks().pseudoFrameName.exchange([](ScriptCore* core, const char* label) -> String* {
    asked.push_back(label);
    return core->internStringUTF8(label);
  });
  newDate({});
  newDate(str("Tue, 1 Jan 2030 00:00:00 GMT"));
  Atom argv[2] = {kNullObjectAtom, num(0)};
  dateClass()->call(1, argv);
  // A component whose conversion raises (valueOf is Function.prototype.call
  // on a receiver that is no function: 1034) unwinds through the frame.
  ClassClosure* object = top()->objectClass();
  Atom bad = ScriptObject::create(object->instanceVTable(), object->prototype())->toAtom();
  top()->setPublicProperty(bad, "valueOf",
                           top()->getPublicProperty(cls(2)->prototype()->toAtom(), "call"));
  Atom two[3] = {kNullObjectAtom, bad, num(1)};
  EXPECT_EQ(raised([&] { dateClass()->construct(2, two); }), "TypeError 1034");
  EXPECT_EQ(core_->debugCallStack(), nullptr);
  // Array's class object constructs (called or with new) under "Array".
  Atom none[1] = {kNullObjectAtom};
  cls(10)->construct(0, none);
  cls(10)->call(0, none);
  EXPECT_EQ(core_->debugCallStack(), nullptr);
  diagnosticsHooks().pseudoFrameName.store(nullptr);
  newDate({});
  cls(10)->construct(0, none);
  diagnosticsHooks().pseudoFrameName.store(previous);
  EXPECT_EQ(asked, (std::vector<std::string>{"Date", "Date", "Date", "Array", "Array"}));
}

// The printer's diagnostic form: a Date is "<",
// its text form 0, ">@" and its address; an Array "[]@" and its address;
// other objects keep their class name and address.
TEST_F(DateClassTest, DiagnosticTextForms) {
  auto printed = [](Atom a) {
    TextPrinter out;
    out.setOutputStream(&out.buffer());
    out.writeAtom(a);
    return std::string(out.text());
  };
  auto hex = [](Atom a) {
    char b[32];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(atomPointer(a))));
    return std::string(b);
  };
  Atom d = newDate({0});
  EXPECT_EQ(printed(d), "<Thu Jan 1 00:00:00 GMT+0000 1970>@" + hex(d));
  Atom invalid = newDate({kNaN});
  EXPECT_EQ(printed(invalid), "<Invalid Date>@" + hex(invalid));
  Atom argv[1] = {kNullObjectAtom};
  Atom a = cls(10)->construct(0, argv);
  EXPECT_EQ(printed(a), "[]@" + hex(a));
  Atom o = top()->objectClass()->construct(0, argv);
  EXPECT_EQ(printed(o), "Object@" + hex(o));
}

// --- accessors, setters, prototype functions -------------------------------------------------

TEST_F(DateClassTest, AccessorsChangeOneComponent) {
  Atom d = newDate({2026, 11, 16, 13, 5, 9, 250});
  const char* names[] = {"fullYear", "month", "date", "hours", "minutes", "seconds", "milliseconds"};
  double want[] = {2026, 11, 16, 13, 5, 9, 250};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(number(top()->getPublicProperty(d, names[i])), want[i]) << names[i];
    std::string utc = std::string(names[i]) + "UTC";
    EXPECT_EQ(number(top()->getPublicProperty(d, utc.c_str())), want[i]) << utc;
  }
  EXPECT_EQ(number(top()->getPublicProperty(d, "day")), 3);
  EXPECT_EQ(number(top()->getPublicProperty(d, "dayUTC")), 3);
  EXPECT_EQ(number(top()->getPublicProperty(d, "timezoneOffset")), 0);
  // A property assignment passes one argument: the other fields stay.
  top()->setPublicProperty(d, "hours", num(20));
  EXPECT_EQ(text(call(d, "toUTCString")), "Wed Dec 16 20:05:09 2026 UTC");
  top()->setPublicProperty(d, "monthUTC", num(0));
  EXPECT_EQ(text(call(d, "toUTCString")), "Fri Jan 16 20:05:09 2026 UTC");
  // A numeric string assigned to time sets that number.
  top()->setPublicProperty(d, "time", str("86400000"));
  EXPECT_EQ(time(d), 86400000);
  // NaN in one component makes the whole date invalid.
  top()->setPublicProperty(d, "hours", num(kNaN));
  EXPECT_TRUE(std::isnan(number(top()->getPublicProperty(d, "time"))));
  EXPECT_TRUE(std::isnan(number(top()->getPublicProperty(d, "minutesUTC"))));
  EXPECT_EQ(text(call(d, "toString")), "Invalid Date");
}

// The setters take their whole argument list: its count decides which
// fields change (missing ones keep theirs, extra ones are ignored).
TEST_F(DateClassTest, SettersFollowTheArgumentCount) {
  const double base = 1797426309250;  // 2026-12-16 13:05:09.250 UTC
  const struct {
    const char* method;
    std::vector<double> args;
    const char* want;  // toUTCString, then ".ms"
  } rows[] = {
      {"setHours", {1}, "Wed Dec 16 01:05:09 2026 UTC.250"},
      {"setHours", {1, 2, 3, 4}, "Wed Dec 16 01:02:03 2026 UTC.4"},
      {"setHours", {1, 2, 3, 4, 5, 6}, "Wed Dec 16 01:02:03 2026 UTC.4"},
      {"setUTCMinutes", {70}, "Wed Dec 16 14:10:09 2026 UTC.250"},
      {"setSeconds", {-1, 0}, "Wed Dec 16 13:04:59 2026 UTC.0"},
      {"setUTCMilliseconds", {1000}, "Wed Dec 16 13:05:10 2026 UTC.0"},
      {"setFullYear", {2000}, "Sat Dec 16 13:05:09 2000 UTC.250"},
      {"setFullYear", {2000, 1, 29}, "Tue Feb 29 13:05:09 2000 UTC.250"},
      {"setUTCMonth", {1}, "Mon Feb 16 13:05:09 2026 UTC.250"},
      {"setDate", {0}, "Mon Nov 30 13:05:09 2026 UTC.250"},
      {"setUTCDate", {32, 99}, "Fri Jan 1 13:05:09 2027 UTC.250"},
      {"setMonth", {kNaN}, "Invalid Date"},
      {"setHours", {}, "Wed Dec 16 13:05:09 2026 UTC.250"},  // no argument: nothing to set
      {"setTime", {}, "Invalid Date"},
      {"setTime", {5.9}, "Thu Jan 1 00:00:00 1970 UTC.5"},
      {"setTime", {8.64e15 + 1}, "Invalid Date"},
  };
  for (const auto& row : rows) {
    Atom d = newDate({base});
    RootedAtoms args;
    for (double v : row.args) args.push_back(num(v));
    double answer = number(call(d, row.method, args));
    std::string got = text(call(d, "toUTCString"));
    if (got != "Invalid Date") got += "." + shown(number(call(d, "getUTCMilliseconds")));
    EXPECT_EQ(got, row.want) << row.method << " with " << row.args.size();
    EXPECT_EQ(shown(answer), shown(time(d))) << row.method << ": the new time value";
  }
  // On an invalid date: the month stays invalid, the full year starts from
  // local 1970-01-01 00:00 (here in a zone one hour east).
  useZone("<+01>-1");
  Atom bad = newDate({kNaN});
  call(bad, "setMonth", nums({3}));
  EXPECT_TRUE(std::isnan(time(bad)));
  call(bad, "setFullYear", nums({2001}));
  EXPECT_EQ(time(bad), 978307200000 - 3600000);
  EXPECT_EQ(text(call(bad, "toString")), "Mon Jan 1 00:00:00 GMT+0100 2001");
}

TEST_F(DateClassTest, PrototypeFunctionsCheckTheReceiver) {
  ScriptObject* proto = dateClass()->prototype();
  Atom p = proto->toAtom();
  EXPECT_EQ(proto->nextNameIndex(0), 0) << "nothing on the prototype is enumerable";
  EXPECT_EQ(number(top()->getPublicProperty(dateClass()->toAtom(), "length")), 7);
  Atom none[1] = {kNullObjectAtom};
  Atom plain = top()->builtinClass(builtin_classes::kObject)->construct(0, none);
  for (const char* name : {"getTime", "toString", "toUTCString", "valueOf"})
    EXPECT_EQ(raised([&] { callFn(top()->getPublicProperty(p, name), plain, {}); }), "TypeError 1034") << name;
  for (const char* name : {"setHours", "toJSON", "setTime"})
    EXPECT_EQ(raised([&] { callFn(top()->getPublicProperty(p, name), plain, {num(1)}); }), "TypeError 1034")
        << name;
  // The prototype itself is a Date holding NaN.
  EXPECT_EQ(text(call(p, "toString")), "Invalid Date");
  // Called through the function with another Date, the argument count
  // still reaches the setter.
  Atom d = newDate({1797426309250});
  callFn(top()->getPublicProperty(p, "setUTCHours"), d, nums({0}));
  EXPECT_EQ(text(call(d, "toUTCString")), "Wed Dec 16 00:05:09 2026 UTC");
  EXPECT_EQ(number(call(d, "valueOf")), time(d));
  // toJSON: the toString text, whatever the key.
  EXPECT_EQ(text(call(d, "toJSON", {str("k")})), text(call(d, "toString")));
  EXPECT_EQ(text(call(d, "toJSON", {kNullObjectAtom})), text(call(d, "toString")));
}

TEST_F(DateClassTest, TextFormsAndStatics) {
  useZone("<+01>-1");
  Atom mid = newDate({2026, 11, 16});
  Atom pm = newDate({2026, 11, 16, 13, 5, 9});
  const struct {
    Atom d;
    const char* method;
    const char* want;
  } rows[] = {
      {mid, "toString", "Wed Dec 16 00:00:00 GMT+0100 2026"},
      {mid, "toDateString", "Wed Dec 16 2026"},
      {mid, "toTimeString", "00:00:00 GMT+0100"},
      {mid, "toLocaleString", "Wed Dec 16 2026 12:00:00 AM"},
      {mid, "toLocaleDateString", "Wed Dec 16 2026"},
      {mid, "toLocaleTimeString", "12:00:00 AM"},
      {pm, "toLocaleTimeString", "01:05:09 PM"},
      {mid, "toUTCString", "Tue Dec 15 23:00:00 2026 UTC"},
  };
  for (const auto& row : rows) EXPECT_EQ(text(call(row.d, row.method)), row.want) << row.method;
  // The texts of forms 0, 1, 3 and 6 parse back.
  for (const char* form : {"toString", "toLocaleString", "toUTCString"})
    EXPECT_EQ(number(call(dateClass()->toAtom(), "parse", {call(pm, form)})), time(pm)) << form;
  EXPECT_EQ(number(call(dateClass()->toAtom(), "parse", {call(mid, "toDateString")})), time(mid));
  Atom c = dateClass()->toAtom();
  EXPECT_EQ(number(call(c, "UTC", nums({1, 0}))), -2177452800000) << "year 1 is 1901";
  EXPECT_EQ(number(call(c, "UTC", nums({2026, 11, 16, 13, 5, 9, 250, 99}))), 1797426309250);
  EXPECT_TRUE(std::isnan(number(call(c, "UTC", {num(2026), str("x")}))));
  // Date.UTC is not clipped (only stores are).
  EXPECT_EQ(number(call(c, "UTC", nums({275760, 8, 13, 0, 0, 0, 1}))), 8.64e15 + 1);
  EXPECT_EQ(number(call(c, "parse", {str("Dec 16 2026 12:00 AM UTC")})), 1797379200000);
  EXPECT_TRUE(std::isnan(number(call(c, "parse", {str("12/25/2026 13:00 PM")}))));
  EXPECT_TRUE(std::isnan(number(call(c, "parse", {kUndefinedAtom}))));
}

// --- TimeZone ----------------------------------------------------------------------------------

// A zone service with a fixed list (ours in place of the platform's).
class ListProvider final : public TimeZoneProvider {
 public:
  void knownNames(std::vector<std::string>& out) const override {
    out.insert(out.end(), {"beta/Zone", "Alpha", "bad\xff", "alpha/b", "Gamma"});
  }
};

TEST_F(DateClassTest, TimeZoneClass) {
  Atom c = zoneClass()->toAtom();
  Atom utc = call(c, "getTimeZone", {str("UTC")});
  ASSERT_TRUE(atomIsObject(utc));
  EXPECT_EQ(text(top()->getPublicProperty(utc, "displayName")), "UTC");
  EXPECT_EQ(number(top()->getPublicProperty(utc, "rawOffset")), 0);
  EXPECT_EQ(top()->getPublicProperty(utc, "usesDaylightSavings"), kFalseAtom);
  Atom ny = call(c, "getTimeZone", {str("America/New_York")});
  ASSERT_TRUE(atomIsObject(ny));
  EXPECT_EQ(number(top()->getPublicProperty(ny, "rawOffset")), -5 * 3600000);
  EXPECT_EQ(top()->getPublicProperty(ny, "usesDaylightSavings"), kTrueAtom);
  EXPECT_EQ(number(call(ny, "getOffset", {newDate({1797426309250})})), -5 * 3600000);
  EXPECT_EQ(number(call(ny, "getOffset", {newDate({1783000000000})})), -4 * 3600000) << "July: daylight time";
  EXPECT_EQ(number(call(ny, "getOffset", {newDate({kNaN})})), 0);
  EXPECT_EQ(raised([&] { call(ny, "getOffset", {kNullObjectAtom}); }), "ArgumentError 2007");
  EXPECT_EQ(raised([&] { call(ny, "getOffset", {num(5)}); }), "TypeError 1034");
  // Unknown names, names that would leave the zone folder, and a NUL.
  for (const char* bad : {"No/Such_Zone", "../../etc/passwd", ""})
    EXPECT_EQ(call(c, "getTimeZone", {str(bad)}), kNullObjectAtom) << bad;
  EXPECT_EQ(call(c, "getTimeZone", {core_->newStringUTF16(u"UTC\0junk", 8)->toAtom()}), kNullObjectAtom);
  // A TimeZone made with new has no zone.
  Atom none[1] = {kNullObjectAtom};
  Atom bare = zoneClass()->construct(0, none);
  EXPECT_TRUE(atomIsNull(top()->getPublicProperty(bare, "displayName")));
  EXPECT_EQ(number(call(bare, "getOffset", {newDate({0})})), 0);

  // The name list: one vector object, sorted without regard to case, names
  // without a UTF-8 form left out.
  auto* tz = static_cast<TimeZoneClass*>(zoneClass());
  ListProvider list;
  tz->setProviderForTesting(&list);
  Atom names = top()->getPublicProperty(c, "availableTimeZoneNames");
  ASSERT_TRUE(atomIsObject(names));
  EXPECT_EQ(top()->getPublicProperty(c, "availableTimeZoneNames"), names);
  auto* v = dynamic_cast<VectorInstanceBase*>(static_cast<ScriptObject*>(atomPointer(names)));
  ASSERT_NE(v, nullptr);
  std::string joined;
  for (uint32_t i = 0; i < v->length(); ++i) joined += text(v->elementAtom(i)) + ",";
  EXPECT_EQ(joined, "Alpha,alpha/b,beta/Zone,Gamma,");
  EXPECT_EQ(v->vectorClass()->elementTraits(), cls(builtin_classes::kString)->instanceTraits()) << "a Vector.<String>";
  tz->setProviderForTesting(nullptr);
}

TEST_F(DateClassTest, PlatformZoneListIsSortedAndCached) {
  Atom c = zoneClass()->toAtom();
  Atom names = top()->getPublicProperty(c, "availableTimeZoneNames");
  ASSERT_TRUE(atomIsObject(names));
  auto* v = dynamic_cast<VectorInstanceBase*>(static_cast<ScriptObject*>(atomPointer(names)));
  ASSERT_NE(v, nullptr);
  ASSERT_GT(v->length(), 100u);
  EXPECT_EQ(top()->getPublicProperty(c, "availableTimeZoneNames"), names);
  bool hasUtc = false;
  for (uint32_t i = 0; i < v->length(); ++i) hasUtc |= text(v->elementAtom(i)) == "UTC";
  EXPECT_TRUE(hasUtc);
}

// Date.localTimeZone: the zone every local conversion uses (process-wide),
// null restores the platform's rules.
TEST_F(DateClassTest, LocalTimeZoneOverride) {
  date::setZoneOverride(nullptr);
  Atom c = dateClass()->toAtom();
  Atom zc = zoneClass()->toAtom();
  EXPECT_EQ(top()->getPublicProperty(c, "localTimeZone"), kNullObjectAtom);
  Atom tokyo = call(zc, "getTimeZone", {str("Asia/Tokyo")});
  ASSERT_TRUE(atomIsObject(tokyo));
  top()->setPublicProperty(c, "localTimeZone", tokyo);
  EXPECT_EQ(top()->getPublicProperty(c, "localTimeZone"), tokyo);
  Atom d = newDate({0});
  EXPECT_EQ(number(call(d, "getHours")), 9);
  EXPECT_EQ(number(call(d, "getTimezoneOffset")), -540);
  EXPECT_EQ(text(call(d, "toString")), "Thu Jan 1 09:00:00 GMT+0900 1970");
  EXPECT_EQ(time(newDate({1970, 0, 1, 9})), 0);
  EXPECT_EQ(raised([&] { top()->setPublicProperty(c, "localTimeZone", d); }), "TypeError 1034");
  top()->setPublicProperty(c, "localTimeZone", kNullObjectAtom);
  EXPECT_EQ(top()->getPublicProperty(c, "localTimeZone"), kNullObjectAtom);
  NamedTimeZone* now = date::zoneOverride();
  EXPECT_EQ(now, nullptr);
  if (now) now->release();
}

// --- against Node ----------------------------------------------------------------------------

std::string runNode(const std::string& node, const std::string& script) {
  namespace fs = std::filesystem;
  fs::path js = fs::temp_directory_path() / ("tq_date_class_" + std::to_string(::getpid()) + ".js");
  std::ofstream(js) << script;
  std::string result;
  if (FILE* p = ::popen(("TZ=UTC " + node + " " + js.string()).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
    if (::pclose(p) != 0) result = "<node failed>";
  }
  fs::remove(js);
  return result;
}

// Seeded times within +-8.64e15 through the declared class: UTC and local
// getters (local = UTC on both sides), Date.UTC, the UTC text's fields and
// getTime after setters called with one to four arguments.
TEST_F(DateClassTest, AgreesWithNode) {
  std::string node = testing::findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";
  std::mt19937_64 rng(3041);
  const char* getters[] = {"getUTCFullYear", "getUTCMonth", "getUTCDate", "getUTCDay", "getUTCHours",
                           "getUTCMinutes", "getUTCSeconds", "getUTCMilliseconds", "getFullYear", "getMonth",
                           "getDate", "getDay", "getHours", "getMinutes", "getSeconds", "getMilliseconds",
                           "getTimezoneOffset", "getTime"};
  const char* setters[] = {"setFullYear", "setMonth", "setDate", "setHours", "setMinutes", "setSeconds",
                           "setMilliseconds", "setUTCFullYear", "setUTCMonth", "setUTCDate", "setUTCHours",
                           "setUTCMinutes", "setUTCSeconds", "setUTCMilliseconds"};
  std::string script = "const out = [];\n";
  std::vector<std::string> ours;
  for (int i = 0; i < 240; ++i) {
    double t;
    switch (i % 3) {
      case 0: t = std::trunc((double(rng() % 1000000000000000ull) / 1e15 * 2 - 1) * 8.64e15); break;
      case 1: t = double(int64_t(rng() % 8000000000000ull) - 4000000000000); break;
      default: t = std::trunc((double(rng() % 1000000) - 500000) * 86400000.0 / 7);
    }
    Atom d = newDate({t});
    std::string got;
    for (const char* g : getters) got += shown(number(call(d, g))) + " ";
    ours.push_back(got);
    script += "{ const d = new Date(" + shown(t) + "); out.push([";
    for (const char* g : getters) script += "String(d." + std::string(g) + "()),";
    script += "].join(' ') + ' '); }\n";
    // The UTC text's fields (the order of Node's form differs).
    std::string u = text(call(d, "toUTCString"));
    ours.push_back(u);
    script += "{ const d = new Date(" + shown(t) + "); const p = d.toUTCString().split(' ');"
              " out.push([p[0].slice(0,3), p[2], String(d.getUTCDate()), p[4], String(d.getUTCFullYear())]"
              ".join(' ') + ' UTC'); }\n";
    // A setter with one to four arguments, some out of range.
    const char* s = setters[rng() % 14];
    int n = 1 + int(rng() % 4);
    RootedAtoms args;
    std::string jsArgs;
    for (int k = 0; k < n; ++k) {
      double a = double(int(rng() % 200) - 50);
      // Years kept at 100 or more: Node maps 0-99 only in the constructor.
      if (k == 0 && std::string(s).find("FullYear") != std::string::npos) a += 1900;
      args.push_back(num(a));
      jsArgs += (k ? "," : "") + shown(a);
    }
    double r = number(call(d, s, args));
    ours.push_back(shown(r) + " " + shown(number(top()->getPublicProperty(d, "time"))));
    script += "{ const d = new Date(" + shown(t) + "); const r = d." + s + "(" + jsArgs +
              "); out.push(String(r) + ' ' + String(d.getTime())); }\n";
    // Date.UTC of components.
    double c[7] = {double(int(rng() % 4000) + 100), double(int(rng() % 30) - 8), double(int(rng() % 70) - 10),
                   double(int(rng() % 50) - 10), double(int(rng() % 130) - 20), double(int(rng() % 130) - 20),
                   double(int(rng() % 3000) - 500)};
    std::string cargs;
    for (int k = 0; k < 7; ++k) cargs += (k ? "," : "") + shown(c[k]);
    ours.push_back(shown(number(call(dateClass()->toAtom(), "UTC", nums({c[0], c[1], c[2], c[3], c[4], c[5], c[6]})))));
    script += "out.push(String(Date.UTC(" + cargs + ")));\n";
  }
  script += "console.log(out.join('\\n'));\n";
  std::string answer = runNode(node, script);
  ASSERT_NE(answer, "<node failed>");
  std::vector<std::string> lines;
  for (size_t at = 0; at < answer.size();) {
    size_t nl = answer.find('\n', at);
    if (nl == std::string::npos) nl = answer.size();
    lines.push_back(answer.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    std::string want = lines[i];
    if (i % 4 == 1 && ours[i] != "Invalid Date") {
      // Ours: "Www Mmm d hh:mm:ss y UTC".
      std::vector<std::string> p;
      for (size_t a = 0; a < ours[i].size();) {
        size_t sp = ours[i].find(' ', a);
        if (sp == std::string::npos) sp = ours[i].size();
        p.push_back(ours[i].substr(a, sp - a));
        a = sp + 1;
      }
      ASSERT_EQ(p.size(), 6u) << ours[i];
      EXPECT_EQ(p[0] + " " + p[1] + " " + p[2] + " " + p[3] + " " + p[4] + " UTC", want) << i;
      continue;
    }
    EXPECT_EQ(ours[i], want) << i;
  }
}

}  // namespace
}  // namespace tq
