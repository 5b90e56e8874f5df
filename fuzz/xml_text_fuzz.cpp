// The XML name test and the element and attribute escapes over arbitrary
// UTF-16 text. Escaped text holds no markup character of its context, and
// undoing the escapes gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sanitizer/lsan_interface.h>

#include "fuzz_check.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/type_env.h"

namespace {

using namespace tq;

using tq::fuzz::check;

// One collector and core for the whole run: making a core per input would
// cost more than the escapes under test. Their native memory is referenced
// only from collected memory, which the leak checker does not scan, so it is
// made with the checker looking away.
struct Env {
  Env() {
    __lsan::ScopedDisabler quiet;
    heapInit(HeapConfig());
    collector = new Collector();
    scope = new CollectorEnterScope(collector);
    types = new TypeEnv(collector);
  }
  Collector* collector;
  CollectorEnterScope* scope;
  TypeEnv* types;
};

std::u16string unitsOf(const String* s) {
  std::u16string u;
  for (int32_t i = 0; i < s->length(); ++i) u.push_back(char16_t(s->charCodeAt(i)));
  return u;
}

// Undoes exactly the escapes the two escapers write.
std::u16string unescape(const std::u16string& s) {
  static const struct {
    const char16_t* entity;
    char16_t unit;
  } kEntities[] = {{u"&amp;", '&'}, {u"&lt;", '<'}, {u"&gt;", '>'}, {u"&quot;", '"'},
                   {u"&#x0;", 0},   {u"&#x9;", 9},  {u"&#xA;", 10}, {u"&#xD;", 13}};
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& e : kEntities) {
        const std::u16string entity(e.entity);
        if (s.compare(i, entity.size(), entity) == 0) {
          out.push_back(e.unit);
          i += entity.size();
          matched = true;
          break;
        }
      }
      check(matched);  // every '&' written starts an entity
    }
    if (!matched) out.push_back(s[i++]);
  }
  return out;
}

bool isXmlSpace(char16_t u) {
  return u == 9 || u == 10 || u == 13 || u == 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static Env env;
  ScriptCore* core = env.types->core();
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  String* s = core->newStringUTF16(text.data(), int32_t(text.size()));

  if (core->isXMLName(s->toAtom())) {
    check(!text.empty());
    check(text.find(u':') == std::u16string::npos);
    check(text[0] == '_' || !(text[0] >= '0' && text[0] <= '9'));
    for (char16_t u : text) check(!isXmlSpace(u) && u != '<' && u != '&' && u != '"');
  }

  const std::u16string element = unitsOf(core->escapeElementValue(s, false));
  for (char16_t u : element) check(u != '<' && u != '>' && u != 0);
  check(unescape(element) == text);

  size_t start = 0, end = text.size();
  while (start < end && isXmlSpace(text[start])) ++start;
  while (end > start && isXmlSpace(text[end - 1])) --end;
  check(unescape(unitsOf(core->escapeElementValue(s, true))) == text.substr(start, end - start));

  const std::u16string attribute = unitsOf(core->escapeAttributeValue(s->toAtom()));
  for (char16_t u : attribute)
    check(u != '<' && u != '"' && u != 0 && u != 9 && u != 10 && u != 13);
  check(unescape(attribute) == text);

  // Keep the heap small: the strings of earlier inputs are garbage now.
  static unsigned runs = 0;
  if (++runs % 1024 == 0) env.collector->collect();
  return 0;
}
