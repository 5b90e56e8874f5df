/*
 * Turns a script's XML text into a run of records in an object the script passes in. The dispatch
 * function checks the arguments, then hands a job on its own stack to the tokenizing function,
 * which runs in the receiver's context when there is a receiver object. One record is made per
 * scanner token, and the scanner's final result becomes the call's answer. Token texts are offsets
 * into the source string, so that string must stay alive and flat for the whole loop.
 */
#include "player/script2/xml_natives.h"

#include <vector>

#include "netbase/markup/xml_tag_scanner16.h"
#include "platform/text/utf.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2String;
using script2::Script2Value;

namespace {

// Carries the call through the single void pointer a context callback takes. It lives on the
// dispatcher's stack, so the callback has to finish before the dispatcher returns.
struct TokenizeJob {
  NativeCallRecord* r;
  Script2Object* out;
};

// Takes an explicit length because a token lies in the middle of the source, with no terminator of
// its own.
Script2Value unitsValue(Script2Runtime& rt, const char16_t* units, size_t n, int version) {
  return Script2Value::fromStringObject(
      Script2String::fromUtf16WithLength(rt, units, static_cast<uint32_t>(n), version));
}

void tokenize(void* arg) {
  auto& job = *static_cast<TokenizeJob*>(arg);
  NativeCallRecord* r = job.r;
  Script2Runtime& rt = *r->rt;
  // The source stays in the argument slot (held by the caller) while the
  // records are made: the scanner reads its units in place.
  Script2String* source = script2::toStringObject(rt, r->args[0]);
  r->args[0] = Script2Value::fromStringObject(source);
  source->flatten();
  const bool ignoreWhite = script2::toBoolean(rt, r->args[2]);
  const int version = rt.host().governingVersion();
  const char16_t* units = source->chars();

  net::XmlTagScanner16 scanner;
  scanner.init(units, source->length(), version, rt.host().useCodePage(), ignoreWhite);
  net::XmlToken16 token;
  std::vector<const net::XmlAttributePair*> pairs;  // native memory only
  int32_t index = 0;
  int result;
  while ((result = scanner.next(token)) == net::kXmlTokenRead) {
    Script2Value record = Script2Value::fromObject(rt, script2::createObject(rt, 4));
    // Linked into the output before its members are made, so the record is reachable from there
    // during the allocations that follow; attrs is linked early in the same way.
    job.out->setMember(Script2Value::fromName(rt.names().indexName(index++)), record);
    Script2Object* o = record.object();
    const char16_t* text = units + token.start;
    Script2Value value;
    if (token.kind == net::kXmlText && token.hasEntities) {
      const std::u16string decoded =
          net::unescapeXmlText(text, static_cast<size_t>(token.length), version, scanner.useCodePage());
      value = unitsValue(rt, decoded.data(), decoded.size(), version);
    } else if (token.kind == net::kXmlTag && token.endTag) {
      // An end tag's start lies just behind the slash: for "</a>" the token is "a" with length 1,
      // and one unit back with length 2 gives "/a".
      value = unitsValue(rt, text - 1, static_cast<size_t>(token.length) + 1, version);  // with its '/'
    } else {
      value = unitsValue(rt, text, static_cast<size_t>(token.length), version);
    }
    o->setMemberByName("type", Script2Value::fromInt(rt, token.kind));
    o->setMemberByName("value", value);
    o->setMemberByName("empty", Script2Value::fromBoolean(token.emptyElement != 0));
    Script2Value attrs = Script2Value::fromObject(rt, script2::createObject(rt, 4));
    o->setMemberByName("attrs", attrs);
    // The list runs from the last attribute; stored from the first, a later
    // duplicate overwrites an earlier one.
    pairs.clear();
    for (const net::XmlAttributePair* a = token.attributes; a; a = a->next) pairs.push_back(a);
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
      Script2String* name = rt.names().internChars((*it)->name, static_cast<uint32_t>(utf16Length((*it)->name)));
      attrs.object()->setMember(Script2Value::fromName(name),
                                Script2Value::fromStringObject(Script2String::fromUtf16(rt, (*it)->value, version)));
    }
  }
  // Any result but a read token ends the loop; the end of the text becomes 0 and an error code
  // passes through unchanged.
  r->result = Script2Value::fromInt(rt, result == net::kXmlEndOfText ? 0 : result);
}

}  // namespace

void xmlParseNativeDispatch(NativeCallRecord* r) {
  // Returning here leaves the result untouched, which a script sees as undefined.
  if (r->argc != 3) return;
  Script2Runtime& rt = *r->rt;
  // Converted before the context switch, and even when the output argument is refused just below.
  script2::script2ConvertObjectToString(rt, r->args[0]);
  Script2Object* out = r->args[1].object();
  if (!out) return;
  TokenizeJob job{r, out};
  if (Script2Object* self = r->self.object()) {
    rt.host().runInContextOf(self, &tokenize, &job);
  } else {
    tokenize(&job);
  }
}

void installScript2XmlNatives() { script2::setFamilyDispatcher(300, &xmlParseNativeDispatch); }

}  // namespace tq
