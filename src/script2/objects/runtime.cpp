#include "script2/objects/runtime.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "script2/objects/names.h"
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
      argumentStack_(c),
      callStack_(c) {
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

Script2Runtime::~Script2Runtime() {
  // Objects that outlive the runtime see their player as gone.
  anchor_->rt = nullptr;
  names_.reset();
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

void Script2Host::localTimeOffsets(double ms, double* zoneMs, double* daylightMs) {
  *zoneMs = 0;
  *daylightMs = 0;
  if (!std::isfinite(ms)) return;
  double seconds = std::floor(ms / 1000.0);
  // Beyond the platform's calendar the offsets of its last years stand.
  if (seconds > 6.7e10) seconds = 6.7e10;
  if (seconds < -6.7e10) seconds = -6.7e10;
  time_t t = time_t(seconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return;
  double daylight = local.tm_isdst > 0 ? 3600000.0 : 0.0;
  *zoneMs = double(local.tm_gmtoff) * 1000.0 - daylight;
  *daylightMs = daylight;
}

}  // namespace tq::script2
