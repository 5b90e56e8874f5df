// The older engine's StyleSheet (native class 113): the same CSS parser,
// font family and colour rules as StyleSheet's natives, on script-2
// values. Parsed values and font lists are strings of movie version 7.
#include "script2_style_sheet.h"
#include "style_sheet_natives.h"

#include <string>
#include <vector>

#include "api/library/text/script2_text_format.h"
#include "api/library/text/text_field_natives.h"
#include "player/core/player/core_player.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace api::natives {

// Named apart: the unity build joins this file with the folder's others.
namespace script2_style_sheet {
namespace {

using tq::script2::NativeCallRecord;
using tq::script2::Script2Object;
using tq::script2::Script2Runtime;
using tq::script2::Script2String;
using tq::script2::Script2Value;

// One dispatcher serves the class: it picks a handler by method number, and the handler leaves its
// answer in the call record. The handlers keep no state between calls; the mark a sheet carries is
// its object kind, which construct sets and which both method 100 and mergeScript2Style test
// before they do anything. Layout comes in from the other side: mergeScript2Style reads `_styles`
// from the sheet and fills the formats its caller passes. Nothing here writes `_styles`, so the
// objects parse returns count for a field only once other code has stored suitable values there.
constexpr int kValueVersion = 7;

Script2Value textValue(Script2Runtime& rt, const std::string& text) {
  return Script2Value::fromStringObject(Script2String::fromUtf8(rt, text.c_str(), kValueVersion));
}

// Member keys are interned names, not string values, so keys go through here and values through
// textValue.
Script2Value nameOf(Script2Runtime& rt, const std::string& text) {
  return Script2Value::fromName(rt.names().internString(Script2String::fromUtf8(rt, text.c_str(), kValueVersion)));
}

void construct(NativeCallRecord* r) {
  Script2Object* o = r->self.object();
  // A call without construction, or a receiver that is no plain object, is left as it is, so an
  // object that already has another kind never turns into a sheet.
  if (!r->construct || !o || !tq::script2::isPlainObject(o)) return;
  o->setKind(kScript2StyleSheetKind);
  tq::script2::notifyObjectCreated(*r->rt, o);
}

void parse(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  // Null is put in place first, so both early returns answer null; a partly parsed sheet is never
  // handed out.
  r->result = Script2Value::null();
  if (r->argc < 1) return;
  const std::string text = tq::script2::toText(rt, r->args[0]);
  std::vector<CssRule> rules;
  // The governing version picks the comment rule at each call: 7 takes whitespace only, 8 skips
  // comments. It does not affect the strings made below, which keep kValueVersion.
  const CssBlocks blocks = rt.host().governingVersion() >= 8 ? CssBlocks::kSkipComments : CssBlocks::kWhitespaceOnly;
  if (!parseCss(text, &rules, blocks)) return;
  Script2Value result = Script2Value::newObject(rt);
  for (const CssRule& rule : rules) {
    for (const std::string& selector : rule.selectors) {
      // Each selector gets an object of its own: a rule for two selectors gives two equal but
      // separate objects, so changing one later leaves the other alone.
      Script2Value style = Script2Value::newObject(rt);
      for (const auto& [name, value] : rule.declarations) style.object()->setMember(nameOf(rt, name), textValue(rt, value));
      result.object()->setMember(nameOf(rt, selector), style);
    }
  }
  r->result = result;
}

void fontFamily(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::null();
  if (r->argc < 1) return;
  r->result = textValue(rt, parseCssFontFamily(tq::script2::toText(rt, r->args[0])));
}

// Exactly "#" and six hexadecimal digits, else null.
void colour(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::null();
  if (r->argc < 1) return;
  const std::string text = tq::script2::toText(rt, r->args[0]);
  // The length is tested before any digit, so a short form such as "#fff" stays null and the loop
  // can read indices 1 to 6 without another check.
  if (text.size() != 7 || text[0] != '#') return;
  uint32_t value = 0;
  for (size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return;
    // Each digit shifts the sum up by four bits: "#00FF10" runs through 0, 0, 15, 255, 4081 and
    // ends at 65296. Six digits reach 0xFFFFFF at most, which fits the signed result.
    value = value * 16 + uint32_t(digit);
  }
  r->result = Script2Value::fromInt(rt, int32_t(value));
}

void styleSheetDispatch(NativeCallRecord* r) {
  switch (r->method) {
    case 0: return construct(r);
    case 100:
      // Any other receiver is ignored, as only an object construct has marked can be the sheet of
      // a field.
      if (r->self.object() && r->self.object()->kind() == kScript2StyleSheetKind)
        reapplyScript2StyleSheetToFields(dynamic_cast<tq::CorePlayer*>(&r->rt->host()), r->self.object());
      return;
    case 101: return parse(r);
    case 102: return fontFamily(r);
    case 103: return colour(r);
    default: return;
  }
}

}  // namespace
}  // namespace script2_style_sheet

// Each false return comes before the first write, so the caller's formats and display are
// untouched when there is no style. On success display ends as 0, 1 or 2, with 0 for a record
// value outside that range.
bool mergeScript2Style(tq::text::RichEdit& e, void* sheet, const char* selector, tq::text::ECharFormat* format,
                       tq::text::EParaFormat* para, int32_t* display) {
  using tq::script2::Script2Object;
  using tq::script2::Script2Runtime;
  using tq::script2::Script2Value;
  auto* o = static_cast<Script2Object*>(sheet);
  Script2Runtime* rt = o ? o->runtime() : nullptr;
  if (!rt || o->kind() != kScript2StyleSheetKind) return false;
  Script2Value hold = Script2Value::fromObject(*rt, o);
  Script2Value styles, style;
  if (!tq::script2::getMemberByName(*rt, o, "_styles", &styles, 0, nullptr) || !styles.isObject()) return false;
  if (!tq::script2::getMemberByName(*rt, styles.object(), selector, &style, 0, nullptr) || !style.isObject())
    return false;
  const char* url = nullptr;
  const char* target = nullptr;
  const TextFormatRecord* r = script2TextFormatRecord(style.object(), &url, &target);
  if (!r) return false;
  // The movie version matters to the character half alone; the paragraph half is applied the same
  // way for every movie.
  applyRecordToCharFormat(*r, url, target, e.movieVersion(), format);
  applyRecordToParaFormat(*r, para);
  *display = r->display >= 0 && r->display <= 2 ? r->display : 0;
  return true;
}

void installScript2StyleSheet() {
  tq::script2::setFamilyDispatcher(kScript2StyleSheetClass, &script2_style_sheet::styleSheetDispatch);
}

}  // namespace api::natives
