// The native half of StyleSheet: the styles object, the CSS parser, the
// font family and colour parsers. `_update` lays out again the fields on
// the stage that carry the sheet.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/library/events/Events.native.h"
#include "gc/collector/gc_object.h"
#include "vm/core/model/class_closure.h"

namespace api::natives {

// The class object makes its instances as StyleSheetObjects (a class that
// names only an instance type would be made by its base's maker).
class StyleSheetClass : public tq::ClassClosure {
 public:
  StyleSheetClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class StyleSheetObject : public EventDispatcherObject {
 public:
  StyleSheetObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::pc::Value get__styles();
  void set__styles(tq::pc::Value styles);
  void _update();
  tq::pc::Value _parseCSSInternal(tq::String* cssText);
  tq::String* _parseCSSFontFamily(tq::String* fontFamily);
  uint32_t _parseColor(tq::String* color);

 private:
  tq::GCMemberRC<tq::ScriptObject> styles_;
};

// The parsers on UTF-8 text, beside the script objects.
struct CssRule {
  std::vector<std::string> selectors;  // lower-cased
  std::vector<std::pair<std::string, std::string>> declarations;  // camel-cased names, raw values
};
// How the space between declarations is read: whitespace only (a block of
// whitespace alone is a syntax error), or whitespace and comments (the
// older engine's movies of version 8 and later).
enum class CssBlocks { kWhitespaceOnly, kSkipComments };
// False on a syntax error.
bool parseCss(const std::string& text, std::vector<CssRule>* rules, CssBlocks blocks = CssBlocks::kWhitespaceOnly);
// Empty when nothing was produced.
std::string parseCssFontFamily(const std::string& list);
uint32_t parseCssColor(const std::string& text);

}  // namespace api::natives
