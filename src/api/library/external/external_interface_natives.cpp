/*
 * Answers the script class's native calls by asking the player that owns the running script core,
 * and turns script strings into quoted text for the container. Calls out pass through an access
 * check: evaluation and helper installation raise a SecurityError when refused, while a plain
 * request answers null. Calls in arrive at a callback object that was registered under a name
 * together with its creator's security context, and that context decides who may replace it.
 * Argument checks come before player checks in most natives, so a null argument raises its
 * TypeError even when there is no player.
 */
#include "external_interface_natives.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/text/utf.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/player/page_access.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/traits/traits.h"

namespace api::natives {

using tq::Atom;
using tq::CorePlayer;
using tq::String;

namespace {

// The cast is unchecked, so the core must be a PlayerScriptCore. The result may be null, and
// callers test for that.
CorePlayer* playerOf(tq::ScriptCore* core) { return static_cast<tq::PlayerScriptCore*>(core)->player(); }

bool onMainPlayer(tq::ScriptCore* core) { return static_cast<tq::PlayerScriptCore*>(core)->isPrimordial(); }

String* textOf(tq::ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

String* optionalTextOf(tq::ScriptCore* core, const std::optional<std::string>& text) {
  return text ? textOf(core, *text) : nullptr;
}

// A null context and a context without URL text both give an empty string, so the result can go
// straight into an error message.
std::string contextUrl(tq::SecurityContext* context) {
  const char* url = context ? context->rootUrl().url.text() : nullptr;
  return url ? url : "";
}

// Evaluation refused by the host-page check is a SecurityError naming
// both sides; a refused request only answers nothing.
class EvaluationCheck final : public tq::ExternalCallAccessCheck {
 public:
  explicit EvaluationCheck(tq::Toplevel* top) : top_(top) {}
  // Leaves by returning true or by the exception, never with false. It therefore relies on
  // throwError not returning, and the player's work after the check is skipped by the throw.
  bool allows(CorePlayer& player, tq::SecurityContext* context) override {
    if (tq::ScriptAccessCheck().allows(player, context)) return true;
    tq::SecurityContext* page = nullptr;
    // Stays in the message when the player gives no page context, or when that context's URL is
    // empty.
    std::string pageUrl = "<unknown>";
    if (player.getPageUrlContext(&page, false) == tq::kPageUrlGiven && page && !contextUrl(page).empty())
      pageUrl = contextUrl(page);
    tq::ScriptCore* core = top_->core();
    top_->throwError(tq::kSecurityErrorClassNumber, 2060, {textOf(core, contextUrl(context)), textOf(core, pageUrl)});
  }

 private:
  tq::Toplevel* top_;
};

// A surrogate pair is one four-byte sequence; a lone surrogate keeps its
// own three bytes, as the VM writes every string's text: the quoted text
// becomes a script string again through the VM's decoder, which reads them
// back to the same unit, so quoting loses nothing the script gave (and the
// UTF-16 form below is that text read back).
void putUtf8(std::string& out, char16_t unit, const std::u16string& units, size_t& i) {
  uint32_t c = unit;
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
    // For U+1F600 the units are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
    // The index belongs to the caller's loop, so this steps over the low surrogate. Without it
    // that unit would be written a second time on its own.
    ++i;
  }
  tq::appendUtf8CodePoint(out, c);
}

void putEscape(std::u16string& out, const char* ascii) {
  while (*ascii) out += char16_t(*ascii++);
}

// The quoting, unit by unit; false as soon as `out` passes `limit` units.
template <class Unit>
bool quoteUnits(std::u16string& out, const Unit* units, size_t n, bool full, size_t limit) {
  out += u'"';
  for (size_t i = 0; i < n; ++i) {
    // Tested before each unit, not after, so `out` can overshoot by one escape (six units at most)
    // and the closing quote. The size includes whatever the caller had already put in `out`.
    if (out.size() > limit) return false;
    const char16_t u = char16_t(units[i]);
    if (!full) {
      if (u == u'\n') putEscape(out, "\\n");
      else if (u == u'\r') putEscape(out, "\\r");
      else if (u == u'"') putEscape(out, "\\\"");
      else out += u;
      continue;
    }
    switch (u) {
      case 8: putEscape(out, "\\b"); break;
      case 9: putEscape(out, "\\t"); break;
      case 10: putEscape(out, "\\n"); break;
      case 12: putEscape(out, "\\f"); break;
      case 13: putEscape(out, "\\r"); break;
      case u'"': putEscape(out, "\\\""); break;
      case u'/': putEscape(out, "\\/"); break;
      case u'\\': putEscape(out, "\\\\"); break;
      default:
        if (u < 32) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(u));
          putEscape(out, hex);
        } else {
          out += u;
        }
    }
  }
  out += u'"';
  return out.size() <= limit;
}

std::u16string unitsOf(String* s) {
  std::u16string units;
  units.reserve(size_t(s->length()));
  for (int32_t i = 0; i < s->length(); ++i) units += char16_t(s->charCodeAt(i));
  return units;
}

// Version 25 is the first with full escapes. With no player the short form is used.
bool fullQuoting(tq::ScriptCore* core) {
  CorePlayer* player = playerOf(core);
  return player && player->getRootMovieVersion() > 24;
}

}  // namespace

// Quoting runs on 16-bit units before the conversion to UTF-8. Escapes replace only ASCII units,
// so surrogate pairs stay adjacent for putUtf8 to join. With SIZE_MAX as the limit the quoting
// cannot stop early, so its result is not looked at.
std::string quoteForContainer(const std::u16string& units, bool full) {
  std::u16string quoted;
  quoteUnits(quoted, units.data(), units.size(), full, SIZE_MAX);
  std::string out;
  out.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); ++i) putUtf8(out, quoted[i], quoted, i);
  return out;
}

bool ExternalInterfaceClass::quoteOnto(std::u16string& out, String* string, size_t limit) {
  tq::throwIfNull(this, string, "string");
  const bool full = fullQuoting(core());
  const size_t n = size_t(string->length());
  return string->is8Bit() ? quoteUnits(out, string->chars8(), n, full, limit)
                          : quoteUnits(out, string->chars16(), n, full, limit);
}

bool ExternalInterfaceClass::get_available() {
  if (!onMainPlayer(core())) return false;
  CorePlayer* player = playerOf(core());
  return player && player->isContainerAvailable();
}

// Null covers three cases alike: not the main player, no player, and a container that gives no id.
String* ExternalInterfaceClass::get_objectID() {
  if (!onMainPlayer(core())) return nullptr;
  CorePlayer* player = playerOf(core());
  return player ? optionalTextOf(core(), player->containerObjectId()) : nullptr;
}

bool ExternalInterfaceClass::get_activeX() { return false; }

void ExternalInterfaceClass::_initJS() {
  CorePlayer* player = playerOf(core());
  if (!player) return;
  EvaluationCheck check(toplevel());
  // A refused check throws 2060 out of this call. Once the helpers are installed, a later caller
  // does not meet the check.
  player->installExternalCallHelpers(tq::currentSecurityContext(toplevel()), check);
}

builtin::Array ExternalInterfaceClass::_getPropNames(tq::pc::Value obj) {
  tq::Toplevel* top = toplevel();
  tq::ArrayObject* out = tq::newArrayOf(top, 0);
  tq::ScriptObject* o = obj.object();
  // Null and primitive values such as text have no object here and give an empty array, not an
  // error.
  if (!o) return tq::pc::handleOf<builtin::Array>(out);
  uint32_t n = 0;
  // Public variables and readable accessors in declaration order; the
  // members only Object declares are not the instance's.
  if (tq::Traits* t = o->traits(); t && t->base()) {
    tq::forEachDescribedMember(top, t, true, [&](const tq::DescribedMember& d) {
      const bool wanted = d.kind == tq::DescribedMember::kVariable ||
                          (d.kind == tq::DescribedMember::kAccessor && d.readable);
      // The counter runs on into the dynamic pass, so the list has no gaps and declared names come
      // first.
      if (wanted) out->setUintProperty(n++, d.name->toAtom());
      return true;
    });
  }
  if (o->traits() && o->traits()->isDynamic()) {
    // Index 0 asks for the first name, and a result of 0 ends the walk.
    for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
      Atom name = o->nextName(i);
      if (tq::atomIsUndefined(name) || tq::atomIsNull(name)) continue;
      Atom v = o->nextValue(i);
      // Function values are left out: {n: 1, fn: Math.max} gives only "n". Properties holding null
      // or undefined are still named.
      if (tq::atomIsObject(v) && tq::ScriptObject::isFunction(static_cast<tq::ScriptObject*>(tq::atomPointer(v))))
        continue;
      out->setUintProperty(n++, core()->atomToString(name)->toAtom());
    }
  }
  return tq::pc::handleOf<builtin::Array>(out);
}

void ExternalInterfaceClass::_addCallback(String* name, tq::pc::ObjectHandle closure, bool nullCallback) {
  tq::throwIfNull(this, name, "name");
  CorePlayer* player = playerOf(core());
  if (!player) return;
  tq::SecurityContext* context = tq::currentSecurityContext(toplevel());
  auto* node = new (player->collector())
      ScriptExternalCallback(player, tq::utf8Text(name), context, closure.p, core());
  node->registrationFlag = nullCallback;
  // May still be null after a refusal; contextUrl then supplies an empty URL for the message.
  tq::ExternalCallback* refusedBy = nullptr;
  if (!player->externalCalls().registerCallback(node, &refusedBy)) {
    const std::string oldUrl = contextUrl(refusedBy ? refusedBy->context() : nullptr);
    // The caller's URL comes first, then that of the callback's owner, matching the order in which
    // the message names them.
    toplevel()->throwError(tq::kSecurityErrorClassNumber, 2059,
                           {textOf(core(), contextUrl(context)), textOf(core(), oldUrl)});
  }
}

String* ExternalInterfaceClass::_evalJS(String* expression) {
  CorePlayer* player = playerOf(core());
  // Comes before the null check, so an aborting player answers null even to a null expression.
  if (player && player->abortState() != 0) return nullptr;
  tq::throwIfNull(this, expression, "expression");
  // Empty text is never sent, so it needs no access check (nor the
  // running code's context).
  if (!player || expression->length() == 0) return nullptr;
  EvaluationCheck check(toplevel());
  const std::string text = tq::utf8Text(expression);
  return optionalTextOf(core(), player->evaluateInContainer(tq::currentSecurityContext(toplevel()), text.c_str(), check));
}

String* ExternalInterfaceClass::_callOut(String* request) {
  tq::throwIfNull(this, request, "request");
  CorePlayer* player = playerOf(core());
  if (!player || request->length() == 0) return nullptr;
  // The plain check reports refusal by its return value, so the script sees null here where
  // _evalJS would raise 2060.
  tq::ScriptAccessCheck check;
  const std::string text = tq::utf8Text(request);
  return optionalTextOf(core(), player->callContainer(tq::currentSecurityContext(toplevel()), text.c_str(), check));
}

String* ExternalInterfaceClass::_quotedStringFromString(String* string) {
  std::u16string out;
  // Past this line the text is no longer than kLongestStringUnits, so the cast of its size to
  // int32_t cannot overflow.
  if (!quoteOnto(out, string, kLongestStringUnits)) core()->stringTooLong(int64_t(out.size()));
  return core()->newStringUTF16(out.data(), int32_t(out.size()));
}

String* ExternalInterfaceClass::_quotedStringFromError(builtin::Error error) {
  tq::throwIfNull(this, error.p, "error");
  // The error's own string conversion supplies the text, so an Error with message "boom" reads as
  // Error: boom.
  String* text = core()->atomToString(error.p->toAtom());
  if (fullQuoting(core())) return textOf(core(), quoteForContainer(unitsOf(text), true));
  return textOf(core(), "\"" + tq::utf8Text(text) + "\"");
}

ScriptExternalCallback::ScriptExternalCallback(CorePlayer* player, std::string name, tq::SecurityContext* context,
                                               tq::ScriptObject* function, tq::ScriptCore* core)
    : ExternalCallback(player, std::move(name), context, function), core_(core) {}

std::string ScriptExternalCallback::invoke(const char* request) {
  auto* function = static_cast<tq::ScriptObject*>(receiver());
  // After the registry has released its callbacks the function is gone, and a request that still
  // arrives gets empty text.
  if (destroyed() || !function) return std::string();
  String* text = core_->newStringUTF8(request ? request : "");
  if (!text) return std::string();
  auto* core = static_cast<tq::PlayerScriptCore*>(core_);
  // Stays in force until the return, so it also covers turning the result into a string, which may
  // run script code. The telemetry span covers only the call itself.
  tq::PlayerScriptCore::TimeoutGuard guard(core);
  Atom result;
  {
    tq::TelemetrySpan span(core, ".as.externalinterfacecallback");
    // Slot 0 is the receiver and is not counted in the 2 passed below. With Math.max registered,
    // request "7" is max("7", null) and answers "7".
    Atom argv[3] = {tq::kNullObjectAtom, text->toAtom(), tq::kNullObjectAtom};
    result = function->call(2, argv);
  }
  // Null and undefined answer with empty text, not with the words "null" or "undefined".
  if (tq::atomIsNull(result) || tq::atomIsUndefined(result)) return std::string();
  return tq::utf8Text(core_->atomToString(result));
}

}  // namespace api::natives
