#include "script2/objects/runtime.h"

#include <cstring>
#include <string>

#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/string.h"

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

}  // namespace tq::script2
