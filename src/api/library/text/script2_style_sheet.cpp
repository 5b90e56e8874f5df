// The older engine's StyleSheet (native class 113): the same CSS parser,
// font family and colour rules as StyleSheet's natives, on script-2
// values. Parsed values and font lists are strings of movie version 7.
#include "script2_style_sheet.h"
#include "style_sheet_natives.h"

#include <string>
#include <vector>

#include "script2/core/coerce.h"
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

constexpr int kValueVersion = 7;

Script2Value textValue(Script2Runtime& rt, const std::string& text) {
  return Script2Value::fromStringObject(Script2String::fromUtf8(rt, text.c_str(), kValueVersion));
}

Script2Value nameOf(Script2Runtime& rt, const std::string& text) {
  return Script2Value::fromName(rt.names().internString(Script2String::fromUtf8(rt, text.c_str(), kValueVersion)));
}

void construct(NativeCallRecord* r) {
  Script2Object* o = r->self.object();
  if (!r->construct || !o || !tq::script2::isPlainObject(o)) return;
  o->setKind(kScript2StyleSheetKind);
  tq::script2::notifyObjectCreated(*r->rt, o);
}

void parse(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::null();
  if (r->argc < 1) return;
  const std::string text = tq::script2::toText(rt, r->args[0]);
  std::vector<CssRule> rules;
  const CssBlocks blocks = rt.host().governingVersion() >= 8 ? CssBlocks::kSkipComments : CssBlocks::kWhitespaceOnly;
  if (!parseCss(text, &rules, blocks)) return;
  Script2Value result = Script2Value::newObject(rt);
  for (const CssRule& rule : rules) {
    for (const std::string& selector : rule.selectors) {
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
  if (text.size() != 7 || text[0] != '#') return;
  uint32_t value = 0;
  for (size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return;
    value = value * 16 + uint32_t(digit);
  }
  r->result = Script2Value::fromInt(rt, int32_t(value));
}

void styleSheetDispatch(NativeCallRecord* r) {
  switch (r->method) {
    case 0: return construct(r);
    case 100: return;  // no script-2 field holds a sheet yet (see the header)
    case 101: return parse(r);
    case 102: return fontFamily(r);
    case 103: return colour(r);
    default: return;
  }
}

}  // namespace
}  // namespace script2_style_sheet

void installScript2StyleSheet() {
  tq::script2::setFamilyDispatcher(kScript2StyleSheetClass, &script2_style_sheet::styleSheetDispatch);
}

}  // namespace api::natives
