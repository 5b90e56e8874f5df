#include "player/script2/variables_natives.h"

#include <cstdlib>
#include <string>

#include "netbase/security/context_table.h"
#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/cstring_helpers.h"
#include "platform/text/utf.h"
#include "player/core/player/core_player.h"
#include "player/core/player/url_requests.h"
#include "player/core/security/url_access.h"
#include "player/script2/url_encoded_variables.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

namespace {

bool absent(const Script2Value& v) { return v.isUndefined() || v.unwrapped() == script2::kWordNull; }

// Each "name=value" pair between "&"s becomes a string member; a later
// pair of the same name replaces an earlier one (url_encoded_variables.h:
// from version 6 with the player's code-page switch on, or a text asking
// for it, the bytes are text of the system code page).
void decodeInto(Script2Runtime& rt, Script2Object* o, const std::string& text, int version) {
  UrlVariablesOptions options;
  options.version = version;
  options.codePage = version > 5 && rt.host().useCodePage();
  parseUrlVariables(rt, o, text.c_str(), options);
}

// The variables text of the object: its string form, in the system code
// page from version 6 when the player's code-page switch is on.
std::string variablesText(Script2Runtime& rt, CorePlayer& player, const Script2Value& self, int version) {
  std::string v = script2::toText(rt, self);
  if (version >= 6 && player.useCodePage()) {
    char* converted = utf8ToCodePageBytes(v.c_str(), kEncodingNative, false);
    if (converted) {
      v = converted;
      nativeFree(converted);
    }
  }
  return v;
}

// "name: value" lines from the object's "_customHeaders" pairs.
std::string headerText(Script2Runtime& rt, Script2Object* self) {
  Script2Value headers;
  if (!script2::getMemberByName(rt, self, "_customHeaders", &headers, 0, nullptr) || !headers.isObject()) return {};
  Script2Object* list = headers.object();
  Script2Value lengthValue;
  if (!script2::getMemberByName(rt, list, "length", &lengthValue, 0, nullptr)) return {};
  const int32_t n = script2::script2ToInt32(rt, lengthValue);
  std::string out;
  for (int32_t i = 0; i + 1 < n; i += 2) {
    Script2Value name, value;
    script2::getMemberByName(rt, list, std::to_string(i).c_str(), &name, 0, nullptr);
    script2::getMemberByName(rt, list, std::to_string(i + 1).c_str(), &value, 0, nullptr);
    if (!out.empty()) out += "\r\n";
    out += script2::toText(rt, name) + ": " + script2::toText(rt, value);
  }
  return out;
}

void resetStatus(Script2Runtime& rt, Script2Object* target) {
  target->setMemberByName("loaded", Script2Value::fromBoolean(false), 3);
  target->setMemberByName("_bytesLoaded", Script2Value::fromNumber(rt, 0), 3);
  target->setMemberByName("_bytesTotal", Script2Value::undefined(), 3);
}

PlayerUrlRequest::DataKind dataKindOf(Script2Object* target) {
  return target->kind() == kScript2XmlObjectKind ? PlayerUrlRequest::kXml : PlayerUrlRequest::kVariables;
}

void request(NativeCallRecord* r, CorePlayer& player) {
  Script2Runtime& rt = *r->rt;
  const uint32_t method = uint32_t(r->method);
  const int version = rt.host().governingVersion();
  r->result = Script2Value::fromBoolean(false);
  if (r->argc < 1) return;
  for (int i = 0; i < r->argc && i < 3; ++i)
    if (i != 1 || method == 1) script2::script2ConvertObjectToString(rt, r->args[i]);
  std::string url = script2::toText(rt, r->args[0]);
  if (stripPrefixNoCaseAfterSpace(url.c_str(), "asfunction:")) return;
  Script2Object* self = r->self.object();
  auto req = std::make_unique<PlayerUrlRequest>(player.collector());
  if (SecurityContextTable* table = player.securityContexts()) req->context = table->currentContext();
  Script2Object* target = nullptr;
  if (method == 1 || method == 2) {
    const std::string v = variablesText(rt, player, r->self, version);
    const bool get = r->argc > 2 && equalsNoCase(script2::toText(rt, r->args[2]).c_str(), "GET");
    if (get) {
      if (!v.empty()) url += "?" + v;
      req->method = 1;
    } else {
      if (!self) return;
      req->method = 2;
      req->postData.assign(v.begin(), v.end());
      Script2Value contentType;
      if (script2::getMemberByName(rt, self, "contentType", &contentType, 0, nullptr) && contentType.string())
        req->contentType = script2::toText(rt, contentType);
      req->headerText = headerText(rt, self);
    }
    req->flags = req->method;
    if (method == 1) {
      if (r->argc > 1 && !absent(r->args[1])) {
        req->hasTarget = true;
        req->target = script2::toText(rt, r->args[1]);
      } else {
        req->flags |= 0x40;
        req->discardResponse = true;
      }
    } else {
      if (r->argc < 2 || !r->args[1].isObject()) return;
      req->flags |= 0xC0;
      target = r->args[1].object();
    }
  } else if (method == 0) {
    req->flags = 0xC0;
    req->method = 0;
    target = self;
  } else {
    req->method = 2;
    req->flags = 2;
    req->discardResponse = true;
  }
  // A relative URL is the requesting movie's neighbour.
  req->url = resolveScriptRequestUrl(url.c_str(), static_cast<SecurityContext*>(req->context.get()));
  if (target) {
    resetStatus(rt, target);
    req->dataObject = target;
    req->dataKind = dataKindOf(target);
  }
  r->result = Script2Value::fromBoolean(player.queueUrlRequest(std::move(req)));
}

void decode(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 1) {
    r->result = Script2Value::fromBoolean(false);
    return;
  }
  script2::script2ConvertObjectToString(rt, r->args[0]);
  script2::ensureObjectValue(rt, r->self);
  Script2Object* self = r->self.object();
  if (!self || (self->kind() != 0 && self->kind() != kScript2VariableLoaderKind)) return;
  decodeInto(rt, self, script2::toText(rt, r->args[0]), rt.host().governingVersion());
}

// The LoadVars class's default "onData".
void loadVarsOnData(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (!r->self.isObject()) return;
  Script2Value hold = r->self;
  Script2Object* self = hold.object();
  if (r->argc < 1 || r->args[0].isUndefined()) return tellOnLoad(rt, self, false);
  Script2Value text = r->args[0];
  script2::script2ConvertObjectToString(rt, text);
  decodeInto(rt, self, script2::toText(rt, text), rt.host().governingVersion());
  self->setMemberByName("loaded", Script2Value::fromBoolean(true), script2::kAttrDontEnum | script2::kAttrDontDelete);
  tellOnLoad(rt, self, true);
}

void putMethod(Script2Runtime& rt, Script2Object* prototype, const char* name, const Script2Value& fn) {
  if (fn.isObject()) prototype->setMemberByName(name, fn, script2::kAttrDontEnum);
}

}  // namespace

void tellOnLoad(Script2Runtime& rt, Script2Object* self, bool success) {
  Script2Value hold = Script2Value::fromObject(rt, self);
  script2::ValueStack& stack = rt.argumentStack();
  const uint32_t base = stack.length();
  if (!stack.reserve(1)) return;
  stack.push(Script2Value::fromBoolean(success));
  script2::callMethodByName(rt, self, "onLoad", 1);
  if (stack.length() > base) stack.drop(stack.length() - base);
}

void installDataLoadMethods(Script2Runtime& rt, Script2Object* prototype) {
  if (!prototype) return;
  const char* const names[] = {"load", "send", "sendAndLoad"};
  for (uint32_t method = 0; method < 3; ++method) {
    Script2Value fn;
    script2::makeNativeFunction(rt, kScript2VariablesClass, method, false, &fn);
    putMethod(rt, prototype, names[method], fn);
  }
}

void installLoadVarsMethods(Script2Runtime& rt, Script2Object* prototype) {
  if (!prototype) return;
  installDataLoadMethods(rt, prototype);
  Script2Value decodeFn;
  script2::makeNativeFunction(rt, kScript2VariablesClass, 3, false, &decodeFn);
  putMethod(rt, prototype, "decode", decodeFn);
  Script2Object* onData = Script2Object::create(rt);
  Script2Value onDataFn = Script2Value::fromObject(rt, onData);
  onData->setNativeDispatcher(&loadVarsOnData);
  putMethod(rt, prototype, "onData", onDataFn);
}

void variablesNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::undefined();
  if (r->method == 3) return decode(r);
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  if (!player) {
    r->result = Script2Value::fromBoolean(false);
    return;
  }
  if (r->method > 2 && r->argc < 1) return;
  request(r, *player);
}

void installScript2VariablesNatives() { script2::setFamilyDispatcher(kScript2VariablesClass, &variablesNativeDispatch); }

}  // namespace tq
