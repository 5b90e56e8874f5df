// StyleSheet natives: CSS text to plain objects of raw string values, font
// family lists to the player's family names, "#" colours to numbers.
#include "style_sheet_natives.h"
#include "text_field_natives.h"

#include <cctype>
#include <cstring>

#include "player/script/native_checks.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/values/atom.h"

namespace api::natives {

namespace {

// Turns CSS text into script objects, font lists into player font names and "#" colours into
// numbers. The script-facing methods of StyleSheetObject convert their strings and pass plain
// UTF-8 text to free parsers that know nothing of script objects. CSS text goes through one
// forward-only reader into a list of rules, and script objects are made from them only when the
// whole text has parsed, so a syntax error gives null and no partial result.
constexpr size_t kMaxSelectors = 16;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Forward-only cursor over the text. It keeps a reference, so the string has to outlive the
// reader, and peek() and take() test nothing: callers ask end() first.
class CssReader {
 public:
  explicit CssReader(const std::string& text) : s_(text) {}
  bool end() const { return at_ >= s_.size(); }
  char peek() const { return s_[at_]; }
  void skipSpace() {
    while (!end() && isSpace(peek())) ++at_;
  }
  // Whitespace and comments; an open comment runs to the end.
  void skip() {
    for (;;) {
      skipSpace();
      if (at_ + 1 < s_.size() && s_[at_] == '/' && s_[at_ + 1] == '*') {
        const size_t close = s_.find("*/", at_ + 2);
        at_ = close == std::string::npos ? s_.size() : close + 2;
        continue;
      }
      return;
    }
  }
  // Returns the run before the first stop character and leaves that character unread, so callers
  // can look at what ended it. A NUL in the text also stops it, since strchr matches its own
  // terminator.
  std::string upTo(const char* stops) {
    const size_t from = at_;
    while (!end() && !std::strchr(stops, peek())) ++at_;
    return s_.substr(from, at_ - from);
  }
  void take() { ++at_; }

 private:
  const std::string& s_;
  size_t at_ = 0;
};

// "font-size" gives "fontSize": a "-" before a character goes, a
// lower-case letter after it is raised; a "-" at the very end stays.
std::string camelCase(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '-' && i + 1 < name.size()) {
      const char c = name[++i];
      out += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    } else {
      out += name[i];
    }
  }
  return out;
}

}  // namespace

// Reads rules until the text ends. Rules finished before a syntax error stay in the list, so
// callers have to look at the result first.
bool parseCss(const std::string& text, std::vector<CssRule>* rules, CssBlocks blocks) {
  CssReader r(text);
  for (;;) {
    CssRule rule;
    // Selector list.
    for (;;) {
      r.skip();
      std::string name = r.upTo(" \t\n\r,{");
      // Running out here is a normal end only when no selector was read: a lone comment succeeds,
      // "p" alone fails.
      if (r.end()) return rule.selectors.empty() && name.empty();
      if (rule.selectors.size() == kMaxSelectors) return false;
      rule.selectors.push_back(lowerAscii(name));
      r.skip();
      if (r.end()) return false;
      if (r.peek() == ',') {
        r.take();
        continue;
      }
      if (r.peek() != '{') return false;
      r.take();
      break;
    }
    // Declarations.
    for (;;) {
      // The text may end between declarations: "p{a:1;b:2;" still makes a rule, because the ";"
      // was seen. "p{a:1;b:2" fails further down, inside the value.
      if (r.end()) break;
      // Tested before space is skipped, so "{}" is an empty rule in both forms. Space after a
      // declaration is already gone by now, which is why "{a:1; }" passes in the whitespace-only
      // form.
      if (r.peek() == '}') {
        r.take();
        break;
      }
      if (blocks == CssBlocks::kSkipComments) {
        // Comments between declarations are skipped too, and a "}" after
        // them ends the block (whitespace alone is an empty rule).
        r.skip();
        if (r.end()) break;
        if (r.peek() == '}') {
          r.take();
          break;
        }
      } else {
        r.skipSpace();
        if (r.end()) break;
        if (r.peek() == '}') return false;  // a block of whitespace only
      }
      const std::string name = r.upTo(" \t\n\r:");
      r.skip();
      if (r.end() || r.peek() != ':') return false;
      r.take();
      r.skip();
      if (r.end()) return false;
      // The value is kept raw, trailing spaces and comments included: "center }" gives "center ".
      // A line break ends it as ";" does, and "}" is left for the top of the loop.
      std::string value = r.upTo(";\n\r}");
      if (r.end()) return false;
      if (r.peek() == ';') r.take();
      r.skip();
      rule.declarations.emplace_back(camelCase(name), std::move(value));
    }
    rules->push_back(std::move(rule));
    if (r.end()) return true;
  }
}

std::string parseCssFontFamily(const std::string& list) {
  std::vector<std::string> entries;
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && isSpace(list[at])) ++at;
    if (at >= list.size()) break;
    std::string entry;
    if (list[at] == '"') {
      const size_t close = list.find('"', at + 1);
      entry = list.substr(at + 1, (close == std::string::npos ? list.size() : close) - at - 1);
      at = close == std::string::npos ? list.size() : close + 1;
      while (at < list.size() && isSpace(list[at])) ++at;
      // Only a comma may follow a closing quote. Anything else keeps this entry and drops the rest
      // of the list.
      bool stop = at < list.size() && list[at] != ',';
      if (!entry.empty()) entries.push_back(entry);
      if (stop) break;
      ++at;
      continue;
    }
    const size_t comma = list.find(',', at);
    // Unquoted entries keep their trailing spaces, so "serif ," stays "serif " and is not mapped
    // below.
    entry = list.substr(at, (comma == std::string::npos ? list.size() : comma) - at);
    at = comma == std::string::npos ? list.size() : comma + 1;
    if (!entry.empty()) entries.push_back(entry);
  }
  std::string out;
  for (const std::string& e : entries) {
    const std::string lower = lowerAscii(e);
    if (!out.empty()) out += ',';
    out += lower == "sans-serif" ? "_sans" : lower == "serif" ? "_serif" : lower == "mono" ? "_typewriter" : e;
  }
  return out;
}

// Takes at most six hex digits and then allows only white space: "#F0" is 0xF0, not a widened
// short form, while the seventh digit of "#1234567" makes the answer 0. Black and bad input
// therefore look the same.
uint32_t parseCssColor(const std::string& text) {
  if (text.empty() || text[0] != '#') return 0;
  size_t i = 1;
  uint32_t value = 0;
  while (i < text.size() && i <= 6 && std::isxdigit(static_cast<unsigned char>(text[i]))) {
    const char c = text[i++];
    value = value * 16 + uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  if (i == 1) return 0;
  for (; i < text.size(); ++i)
    if (!isSpace(text[i])) return 0;
  return value;
}

bool StyleSheetObject::gcTrace(tq::Collector* c, size_t cursor) {
  styles_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void StyleSheetObject::_update() { reapplyStyleSheetToFields(this); }

tq::pc::Value StyleSheetObject::get__styles() {
  return styles_.get() ? tq::pc::Value::ofObject(styles_.get()) : tq::pc::Value::null();
}

void StyleSheetObject::set__styles(tq::pc::Value styles) {
  if (!styles.object()) tq::check_raise::incorrectType(toplevel(), "0", "Object");
  styles_ = styles.object();
}

// Null text and a syntax error both answer null; text without rules answers an empty object.
tq::pc::Value StyleSheetObject::_parseCSSInternal(tq::String* cssText) {
  if (!cssText) return tq::pc::Value::null();
  std::vector<CssRule> rules;
  if (!parseCss(tq::utf8Text(cssText), &rules)) return tq::pc::Value::null();
  tq::Toplevel* top = toplevel();
  tq::ScriptCore* core = this->core();
  tq::ScriptObject* result = top->objectClass()->constructNoArgsChecked();
  // Each selector of a rule gets an object of its own with the rule's
  // declarations (a later rule of the same selector replaces it).
  for (const CssRule& rule : rules) {
    for (const std::string& selector : rule.selectors) {
      tq::ScriptObject* style = top->objectClass()->constructNoArgsChecked();
      for (const auto& [name, value] : rule.declarations)
        style->setAtomProperty(core->internStringUTF8(name.c_str(), int32_t(name.size()))->toAtom(),
                               core->newStringUTF8(value.c_str(), int32_t(value.size()))->toAtom());
      result->setAtomProperty(core->internStringUTF8(selector.c_str(), int32_t(selector.size()))->toAtom(),
                              style->toAtom());
    }
  }
  return tq::pc::Value::ofObject(result);
}

tq::String* StyleSheetObject::_parseCSSFontFamily(tq::String* fontFamily) {
  if (!fontFamily) return nullptr;
  const std::string out = parseCssFontFamily(tq::utf8Text(fontFamily));
  return out.empty() ? nullptr : core()->newStringUTF8(out.c_str(), int32_t(out.size()));
}

uint32_t StyleSheetObject::_parseColor(tq::String* color) { return color ? parseCssColor(tq::utf8Text(color)) : 0; }

}  // namespace api::natives
