#include "script2/objects/runtime.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <string>

#include "script2/objects/names.h"
#include "script2/objects/weak_listeners.h"
#include "script2/objects/object.h"
#include "script2/objects/string.h"
#include "script2/objects/convert.h"

namespace tq::script2 {

namespace {

const char* const kClipEventNames[kClipEventCount] = {
    "onLoad",           "onEnterFrame",   "onUnload",
    "onMouseMove",      "onMouseDown",    "onMouseUp",
    "onKeyDown",        "onKeyUp",        "onData",
    "onInitialize",     "onPress",        "onRelease",
    "onReleaseOutside", "onRollOver",     "onRollOut",
    "onDragOver",       "onDragOut",      "",
    "onConstruct",      "onChanged",      "onScroller",
    "onLoadStart",      "onLoadComplete", "onLoadError",
    "onLoadProgress",   "onLoadInit",
};

enum ConstantSlot {
  kEmptyName,
  kProto,
  kResolve,
  kLength,
  kToString,
  kValueOf,
  kGlobal,
  kParent,
  kRoot,
  kScroll,
  kMaxScroll,
  kFirstClipEvent,
  kConstantCount = kFirstClipEvent + kClipEventCount,
};

}  // namespace

// The names the runtime itself uses, kept alive for the runtime's life.
class ConstantNames : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t) override {
    for (auto& n : names) n.trace(c);
    return false;
  }
  GCMember<Script2String> names[kConstantCount];
};

Script2Runtime::Script2Runtime(Collector* c, Script2Host* host)
    : collector_(c),
      host_(host),
      anchor_(c),
      emptyString_(c),
      sharedExtras_(c),
      constants_(c),
      boundVariables_(c),
      nativeHolder_(c),
      argumentStack_(c, &abortFlag),
      callStack_(c, &abortFlag) {
  auto* anchor = static_cast<RuntimeAnchor*>(c->alloc(sizeof(RuntimeAnchor), kGCZero));
  anchor->rt = this;
  anchor->accessChecked = true;
  anchor_ = anchor;
  emptyString_ = Script2String::make(*this, nullptr, 0, false);
  sharedExtras_ = Script2ObjectExtras::create(c);
  auto* holder = new (c) PropertyTableHolder();
  boundVariables_ = holder;
  holder->table.init(c, 16, true);
  auto* constants = new (c) ConstantNames();
  constants_ = constants;
  Script2String* emptyName = Script2String::make(*this, nullptr, 0, false);
  emptyName->setLowerTwin(emptyName);
  constants->names[kEmptyName] = emptyName;
  names_ = std::make_unique<Script2NameTable>(*this);
  weakListeners_ = std::make_unique<Script2WeakListeners>(c);
  constants->names[kProto] = intern("__proto__");
  constants->names[kResolve] = intern("__resolve");
  constants->names[kLength] = intern("length");
  constants->names[kToString] = intern("toString");
  constants->names[kValueOf] = intern("valueOf");
  constants->names[kGlobal] = intern("_global");
  constants->names[kParent] = intern("_parent");
  constants->names[kRoot] = intern("_root");
  constants->names[kScroll] = intern("scroll");
  constants->names[kMaxScroll] = intern("maxscroll");
  for (int i = 0; i < kClipEventCount; ++i)
    constants->names[kFirstClipEvent + i] = intern(kClipEventNames[i]);
  // A store looks twice only at names whose lower twin is marked.
  nameProto()->lowerTwin()->markSpecialTwin();
  nameResolve()->lowerTwin()->markSpecialTwin();
  for (int i = 0; i < kClipEventCount; ++i)
    if (i != 17 && i <= 18) clipEventName(i)->lowerTwin()->markSpecialTwin();
}

Script2Object* Script2Runtime::nativeHolder() {
  if (!nativeHolder_.get()) nativeHolder_ = Script2Object::create(*this);
  return static_cast<Script2Object*>(nativeHolder_.get());
}

Script2Runtime::~Script2Runtime() {
  // Objects that outlive the runtime see their player as gone.
  anchor_->rt = nullptr;
  weakListeners_.reset();
  names_.reset();
}

namespace {

// The cell and path of a bound word; false for any other word.
bool boundParts(uintptr_t w, BoundVariableCell** cell, Script2String** path) {
  if ((w & 7) != kTagBound || !wordPointer(w)) return false;
  *cell = static_cast<BoundVariableCell*>(wordPointer(w));
  const Script2Value p = Script2Value::fromWord((*cell)->path());
  if (p.kind() != kKindName) return false;
  *path = p.string();
  return true;
}

}  // namespace

void Script2Runtime::fileBoundCell(uintptr_t boundWord) {
  BoundVariableCell* cell;
  Script2String* path;
  if (!boundParts(boundWord, &cell, &path)) return;
  boundVariables_->table.insert(path, reinterpret_cast<uintptr_t>(cell), caseSensitive());
}

void Script2Runtime::dropBoundCell(uintptr_t boundWord) {
  BoundVariableCell* cell;
  Script2String* path;
  if (!boundParts(boundWord, &cell, &path)) return;
  // Filed under the rule of its store: the exact name first, then folded.
  PropertyHashTable& table = boundVariables_->table;
  for (bool exact : {true, false}) {
    uintptr_t data = 0;
    if (table.lookup(path, &data, exact) && data == reinterpret_cast<uintptr_t>(cell)) {
      table.remove(path, exact);
      return;
    }
  }
}

BoundVariableCell* Script2Runtime::boundCell(Script2String* path) const {
  uintptr_t data = 0;
  if (!path || !boundVariables_->table.lookup(path, &data, caseSensitive())) return nullptr;
  return reinterpret_cast<BoundVariableCell*>(data);
}

Script2String* Script2Runtime::intern(const char* ascii) {
  std::u16string units;
  for (const char* p = ascii; *p; ++p) units += char16_t(uint8_t(*p));
  return names_->internChars(units.data(), uint32_t(units.size()));
}

Script2String* Script2Runtime::emptyName() const {
  return constants_->names[kEmptyName];
}
Script2String* Script2Runtime::nameProto() const {
  return constants_->names[kProto];
}
Script2String* Script2Runtime::nameResolve() const {
  return constants_->names[kResolve];
}
Script2String* Script2Runtime::nameLength() const {
  return constants_->names[kLength];
}
Script2String* Script2Runtime::nameToString() const {
  return constants_->names[kToString];
}
Script2String* Script2Runtime::nameValueOf() const {
  return constants_->names[kValueOf];
}
Script2String* Script2Runtime::nameGlobal() const {
  return constants_->names[kGlobal];
}
Script2String* Script2Runtime::nameParent() const {
  return constants_->names[kParent];
}
Script2String* Script2Runtime::nameRoot() const {
  return constants_->names[kRoot];
}
Script2String* Script2Runtime::nameScroll() const {
  return constants_->names[kScroll];
}
Script2String* Script2Runtime::nameMaxScroll() const {
  return constants_->names[kMaxScroll];
}
Script2String* Script2Runtime::clipEventName(int index) const {
  return constants_->names[kFirstClipEvent + index];
}

int Script2Runtime::clipEventIndex(Script2String* name) const {
  if (!name || !name->lowerTwin()) return -1;
  for (int i = 0; i < kClipEventCount; ++i) {
    if (i == 17 || i > 18) continue;
    if (clipEventName(i)->lowerTwin() == name->lowerTwin()) return i;
  }
  return -1;
}

int Script2Runtime::specialPropertyIndex(Script2String* name) const {
  if (!name) return -1;
  for (int i = 0; i < kClipEventCount; ++i)
    if (clipEventName(i)->compare(name) == 0) return i;
  return -1;
}

bool Script2Runtime::usesVersion8Rules() const {
  const Script2Context* ctx = host_->scriptContext();
  if (ctx && ctx->version > 7) return true;
  return host_->levelZeroUsesVersion8();
}

void Script2Host::setObjectClass(Script2Object* o, const char* className, bool versionFlag) {
  Script2Object* global = globalObject(true);
  Script2Runtime* rt = o ? o->runtime() : nullptr;
  if (!global || !rt) return;
  Script2Member* m = global->findMemberByCString(className);
  if (!m) return;
  Script2Value cls = Script2Value::fromWord(m->value.word());
  Script2Object* c = cls.object();
  if (!c) return;
  o->setMemberByName("constructor", cls, kAttrDontEnum | kAttrDontDelete);
  Script2Member* p = c->findMemberByCString("prototype");
  if (!p) return;
  Script2Value proto = Script2Value::fromWord(p->value.word());
  o->setMember(Script2Value::fromName(rt->nameProto()), proto,
               kAttrDontEnum | kAttrDontDelete | (versionFlag ? uint32_t(kAttrHiddenBelow6) : 0u));
}

Script2Object* Script2Host::valueToObject(const Script2Value& v) {
  Script2Runtime* rt = nullptr;
  if (Script2Object* o = v.object()) return o;
  // Primitives are boxed by the host's wrapper constructors.
  Script2Value boxed = boxPrimitive(v);
  (void)rt;
  return boxed.object();
}

namespace {
// One generator for every runtime of the process; only its 31-bit range is
// promised. Shared between threads, so atomic.
std::atomic<uint64_t> randomState{0x9E3779B97F4A7C15ull};
}  // namespace

uint32_t Script2Host::randomNext() {
  uint64_t x = randomState.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = x;
    next ^= next << 13;
    next ^= next >> 7;
    next ^= next << 17;
  } while (!randomState.compare_exchange_weak(x, next, std::memory_order_relaxed));
  return uint32_t(next >> 33);
}

double Script2Host::dateClockMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec / 1000000);
}

namespace {

// The seconds the offsets are asked at are held to +-6.7e10 (beyond the
// platform's calendar the offsets of its last years stand).
constexpr int64_t kClampSeconds = 67000000000;

// The C library's offsets at one second: zone (standard) and daylight in ms.
struct ZoneOffsets {
  double zone = 0;
  double daylight = 0;
};

bool libraryOffsets(int64_t seconds, ZoneOffsets* out) {
  time_t t = time_t(seconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return false;
  double daylight = local.tm_isdst > 0 ? 3600000.0 : 0.0;
  out->zone = double(local.tm_gmtoff) * 1000.0 - daylight;
  out->daylight = daylight;
  return true;
}

// Offsets per hour of UTC time, asked of the C library once per hour: an
// hour whose first and last seconds report the same offsets is served from
// the cache, any other hour (one holding a transition) asks for each
// second. Zone transitions lie hours apart, so equal ends mean the same
// offsets throughout.
//
// The cache follows TZ: it remembers the environment's TZ entry (or its
// absence) and, when that changed, calls tzset and starts over, as the C
// library's own localtime does. Per thread, so no locking.
struct ZoneCache {
  static constexpr int kSlots = 16;
  struct Slot {
    int64_t hour = INT64_MIN;
    bool uniform = false;
    ZoneOffsets offsets;
  };
  Slot slots[kSlots];
  // The environment as last seen: the array, TZ's entry and its index (-1
  // when absent), and the entry count (a variable added lands at it).
  char** environment = nullptr;
  const char* tzEntry = nullptr;
  int64_t tzIndex = -1;
  int64_t count = -1;
  const char* lastEntry = nullptr;

  static bool isTzEntry(const char* e) { return e[0] == 'T' && e[1] == 'Z' && e[2] == '='; }

  bool environmentUnchanged() const {
    char** env = environ;
    if (env != environment || count < 0 || !env) return env == environment && count == 0;
    if (env[count] != nullptr || (count > 0 && env[count - 1] != lastEntry)) return false;
    return tzIndex < 0 || env[tzIndex] == tzEntry;
  }

  void rememberEnvironment() {
    char** env = environ;
    environment = env;
    tzEntry = nullptr;
    tzIndex = -1;
    count = 0;
    lastEntry = nullptr;
    if (!env) return;
    for (; env[count]; ++count)
      if (isTzEntry(env[count])) {
        tzIndex = count;
        tzEntry = env[count];
      }
    lastEntry = count > 0 ? env[count - 1] : nullptr;
  }

  // The last uniform hour found, in ms and one second narrower at each
  // end, so that a time inside it floors to a second of that hour however
  // its division by 1000 rounds: answered without dividing.
  double quickFrom = 0, quickUntil = 0;
  ZoneOffsets quickOffsets;

  void reset() {
    for (Slot& s : slots) s = Slot();
    quickFrom = quickUntil = 0;
  }

  bool quick(double ms, ZoneOffsets* out) {
    if (!(ms >= quickFrom && ms < quickUntil) || !environmentUnchanged()) return false;
    *out = quickOffsets;
    return true;
  }

  bool lookup(int64_t seconds, ZoneOffsets* out) {
    if (!environmentUnchanged()) {
      rememberEnvironment();
      tzset();
      reset();
    }
    int64_t hour = seconds >= 0 ? seconds / 3600 : -((-seconds + 3599) / 3600);
    Slot& slot = slots[uint64_t(hour) % kSlots];
    if (slot.hour != hour) {
      ZoneOffsets first, last;
      if (!libraryOffsets(hour * 3600, &first) || !libraryOffsets(hour * 3600 + 3599, &last)) {
        slot.hour = INT64_MIN;
        return libraryOffsets(seconds, out);
      }
      slot.hour = hour;
      slot.uniform = first.zone == last.zone && first.daylight == last.daylight;
      slot.offsets = first;
    }
    if (!slot.uniform) return libraryOffsets(seconds, out);
    *out = slot.offsets;
    // Clamped seconds stand for times beyond the clamp: not remembered.
    if (seconds > -kClampSeconds && seconds < kClampSeconds) {
      quickFrom = double(hour) * 3600000.0 + 1000.0;
      quickUntil = double(hour + 1) * 3600000.0 - 1000.0;
      quickOffsets = slot.offsets;
    }
    return true;
  }
};

thread_local ZoneCache zoneCache;

}  // namespace

namespace {

// floor(ms / 1000) held to +-6.7e10 (beyond the platform's calendar the
// offsets of its last years stand), in integers: clamping the quotient
// before flooring gives the same whole number, and a clamped quotient
// converts exactly.
int64_t clampedSeconds(double ms) {
  double q = ms / 1000.0;
  if (q > 6.7e10) q = 6.7e10;
  if (q < -6.7e10) q = -6.7e10;
  int64_t s = int64_t(q);
  return double(s) > q ? s - 1 : s;
}

}  // namespace

void Script2Host::localTimeOffsets(double ms, double* zoneMs, double* daylightMs) {
  *zoneMs = 0;
  *daylightMs = 0;
  if (!std::isfinite(ms)) return;
  ZoneOffsets o;
  if (!zoneCache.quick(ms, &o) && !zoneCache.lookup(clampedSeconds(ms), &o)) return;
  *zoneMs = o.zone;
  *daylightMs = o.daylight;
}

void uncachedLocalTimeOffsets(double ms, double* zoneMs, double* daylightMs) {
  *zoneMs = 0;
  *daylightMs = 0;
  if (!std::isfinite(ms)) return;
  double seconds = std::floor(ms / 1000.0);
  if (seconds > 6.7e10) seconds = 6.7e10;
  if (seconds < -6.7e10) seconds = -6.7e10;
  ZoneOffsets o;
  if (!libraryOffsets(int64_t(seconds), &o)) return;
  *zoneMs = o.zone;
  *daylightMs = o.daylight;
}

}  // namespace tq::script2
