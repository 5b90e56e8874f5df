// The script-2 System.capabilities object: its defaults at the globals'
// set-up, and the natives of its class (11) that fill it from the player's
// one capabilities record (Query, index 0) and answer the player state's
// number (index 1).
#include <string>

#include "gc/collector/collector.h"
#include "gc/collector/gc_floor.h"
#include "player/core/player/core_player.h"
#include "script2/natives/natives.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

namespace {

constexpr uint32_t kCapabilitiesClass = 11;
constexpr uint32_t kAttrHiddenFixed = script2::kAttrDontEnum | script2::kAttrDontDelete;

Script2Value capabilityScript2Value(script2::Script2Runtime& rt, const CapabilityValue& v) {
  switch (v.kind) {
    case CapabilityValue::kBoolean:
      return Script2Value::fromBoolean(v.boolean);
    case CapabilityValue::kInteger:
    case CapabilityValue::kDouble:
      return Script2Value::fromNumber(rt, v.number);
    case CapabilityValue::kText:
      return script2::nativeText(rt, v.text.c_str());
    case CapabilityValue::kList: {
      Script2Value list = Script2Value::newArray(rt);
      for (size_t i = 0; i < v.items.size(); ++i)
        list.object()->setElement(int32_t(i), capabilityScript2Value(rt, v.items[i]));
      return list;
    }
  }
  return Script2Value();
}

// Index 0 (Query): the receiver's members from a fresh record; index 1:
// the number the process-wide player state keeps for it, which nothing in
// this system sets (0).
void capabilitiesCall(script2::NativeCallRecord* r) {
  auto* player = dynamic_cast<CorePlayer*>(&r->rt->host());
  if (!player) return;
  if (r->method == 0) {
    player->fillCapabilitiesObject(r->self.object());
  } else if (r->method == 1) {
    r->result = Script2Value::fromInt(*r->rt, 0);
  }
}

// System.privateBytes: its getter (index 0) answers the bytes of the
// player's collector pages; the setter (index 1) changes nothing.
void privateBytesCall(script2::NativeCallRecord* r) {
  if (r->method != 0) return;
  auto* player = dynamic_cast<CorePlayer*>(&r->rt->host());
  Collector* c = player ? player->collector() : nullptr;
  if (!c) return;
  r->result = Script2Value::fromNumber(*r->rt, double(c->policy().pagesOwned * gcfloor::kPageSize));
}

}  // namespace

void CorePlayer::fillCapabilitiesObject(Script2Object* o) {
  if (!o) return;
  script2::Script2Runtime& rt = *script2_;
  Script2Value hold = Script2Value::fromObject(rt, o);
  const PlatformCapabilities platform = platformCapabilities();
  const CapabilitiesRecord record = capabilitiesRecord(platform.screenDpi);
  const std::string& server = buildServerString(platform.serverPart, platform.screenDpi);
  for (const auto& [name, value] : capabilityRecordMembers(record, server))
    o->setMemberByName(name, capabilityScript2Value(rt, value));
  for (const auto& [name, value] : platform.members) o->setMemberByName(name.c_str(), capabilityScript2Value(rt, value));
}

void CorePlayer::installScript2System(Script2Object* global) {
  script2::Script2Runtime& rt = *script2_;
  script2::setFamilyDispatcher(kCapabilitiesClass, &capabilitiesCall);
  Script2Value system = Script2Value::newObject(rt);
  Script2Value caps = Script2Value::newObject(rt);
  Script2Object* c = caps.object();
  // The defaults a movie sees if the query could not answer; the query
  // that follows replaces them from the record (accessibility included).
  c->setMemberByName("hasAudio", Script2Value::fromBoolean(true), kAttrHiddenFixed);
  c->setMemberByName("hasMP3", Script2Value::fromBoolean(true), kAttrHiddenFixed);
  c->setMemberByName("hasAudioEncoder", Script2Value::fromBoolean(true), kAttrHiddenFixed);
  c->setMemberByName("hasVideoEncoder", Script2Value::fromBoolean(true), kAttrHiddenFixed);
  c->setMemberByName("hasAccessibility", Script2Value::fromBoolean(true), kAttrHiddenFixed);
  c->setMemberByName("hasTLS", Script2Value::fromBoolean(false), kAttrHiddenFixed);
  c->setMemberByName("screenResolutionX", Script2Value::fromInt(rt, 800), kAttrHiddenFixed);
  c->setMemberByName("screenResolutionY", Script2Value::fromInt(rt, 600), kAttrHiddenFixed);
  c->setMemberByName("screenDPI", Script2Value::fromInt(rt, 72), kAttrHiddenFixed);
  c->setMemberByName("screenColor", script2::nativeText(rt, "color"), kAttrHiddenFixed);
  c->setMemberByName("pixelAspectRatio", Script2Value::fromInt(rt, 1), kAttrHiddenFixed);
  Script2Value query;
  script2::makeNativeFunction(rt, kCapabilitiesClass, 0, false, &query);
  if (query.object()) {
    c->setMemberByName("Query", query, script2::kAttrDontEnum);
    (void)script2::callNativeFunction(rt, query.object(), caps, nullptr, 0, false);
    c->deleteMember(Script2Value::fromName(rt.intern("Query")));
  }
  system.object()->setMemberByName("capabilities", caps);
  system.object()->addNativeProperty("privateBytes", &privateBytesCall, 0, 1,
                                     kAttrHiddenFixed | script2::kAttrReadOnly);
  global->setMemberByName("System", system, script2::kAttrDontEnum);
}

}  // namespace tq
