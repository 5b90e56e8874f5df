/*
 * Parses XML property lists into PlistValue trees and strings files into a key/value table,
 * reporting errors with a line number. PlistReader is a recursive-descent reader: read() skips the
 * prolog, value() consumes one element and calls itself for children, and the helpers share one
 * position that moves forward through the text. The first error recorded wins, and read() turns it
 * into a failed result with an emptied value. parseStringsFile has its own scanner and converts
 * UTF-16 to UTF-8 before starting over on the result. Both parsers refuse input above the same
 * size limit.
 */
#include "standin/foundation/property_list.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/text/utf.h"

namespace tq::standin::foundation {

const PlistValue* PlistValue::find(std::string_view key) const {
  // A non-dictionary looks the same to callers as a missing key. The pointer returned for a match
  // points into dict, so it must not be kept across changes to it.
  if (kind != Kind::Dict) return nullptr;
  for (const auto& [k, v] : dict)
    if (k == key) return &v;
  return nullptr;
}

std::string PlistValue::stringFor(std::string_view key, std::string fallback) const {
  const PlistValue* v = find(key);
  // Dates and data also keep their content in text, but the kind check makes them return the
  // fallback.
  return v && v->kind == Kind::String ? v->text : fallback;
}

bool PlistValue::boolFor(std::string_view key, bool fallback) const {
  const PlistValue* v = find(key);
  if (!v) return fallback;
  if (v->kind == Kind::Boolean) return v->boolean;
  if (v->kind == Kind::Integer) return v->integer != 0;
  // Any other string is false, not the fallback: "yes" gives false even when the fallback is true.
  if (v->kind == Kind::String) return v->text == "YES" || v->text == "true" || v->text == "1";
  return fallback;
}

int64_t PlistValue::integerFor(std::string_view key, int64_t fallback) const {
  const PlistValue* v = find(key);
  if (!v) return fallback;
  if (v->kind == Kind::Integer) return v->integer;
  // The bound keeps the cast within int64_t, and the finite check rules out NaN and infinity,
  // which a <real> can hold. The cast cuts toward zero, so -2.7 gives -2.
  if (v->kind == Kind::Real && std::isfinite(v->real) && std::fabs(v->real) < 9e18) return static_cast<int64_t>(v->real);
  return fallback;
}

namespace {

// Bounds the recursion of value() and so its stack use. The root value has depth 0.
constexpr int kMaxDepth = 64;

class PlistReader {
 public:
  // Keeps a view only, so the text must outlive the reader.
  explicit PlistReader(std::string_view t) : t_(t) {}

  PlistResult read() {
    PlistResult r;
    if (t_.size() > kMaxPropertyListBytes) return fail(r, "file is larger than 16 MB");
    if (t_.substr(0, 6) == "bplist") return fail(r, "binary property lists are not read");
    skipProlog();
    if (!err_.empty()) return fail(r, err_);
    std::string name;
    bool selfClosing = false;
    if (!openTag(name, selfClosing) || name != "plist" || selfClosing) return fail(r, err_.empty() ? "expected <plist>" : err_);
    // Takes exactly one root value; a second one makes the closeTag call below fail.
    if (!value(r.value, 0)) return fail(r, err_);
    if (!closeTag("plist")) return fail(r, err_);
    skipMisc();
    if (!err_.empty()) return fail(r, err_);
    if (pos_ != t_.size()) return fail(r, "text after </plist>");
    r.ok = true;
    return r;
  }

 private:
  PlistResult& fail(PlistResult& r, const std::string& why) {
    r.ok = false;
    r.value = {};
    // The line is counted only on failure, from where reading stopped, which may be past the
    // faulty text.
    r.error = "property list line " + std::to_string(line()) + ": " + why;
    return r;
  }
  int line() const {
    int n = 1;
    for (size_t i = 0; i < pos_ && i < t_.size(); ++i) n += t_[i] == '\n';
    return n;
  }
  // Returns false so that callers can fail in one statement. Later messages are dropped, as they
  // tend to be consequences of the first.
  bool error(std::string why) {
    if (err_.empty()) err_ = std::move(why);
    return false;
  }
  void skipSpace() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
  }
  // Spaces and comments.
  void skipMisc() {
    for (;;) {
      skipSpace();
      // pos_ may equal the size of the text but must not pass it, because substr throws beyond the
      // end. At the end it gives an empty view, which matches nothing.
      if (t_.substr(pos_, 4) == "<!--") {
        size_t end = t_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) {
          error("unterminated comment");
          // Moving to the end makes the next tag check fail, so a <dict> or <array> loop stops and
          // the comment error is the one reported.
          pos_ = t_.size();
          return;
        }
        pos_ = end + 3;
        continue;
      }
      return;
    }
  }
  void skipProlog() {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    for (;;) {
      skipMisc();
      // Declarations may come in any number, with spaces and comments between them.
      if (t_.substr(pos_, 2) == "<?" || t_.substr(pos_, 9) == "<!DOCTYPE") {
        size_t end = t_.find('>', pos_);
        if (end == std::string_view::npos) {
          error("unterminated declaration");
          return;
        }
        pos_ = end + 1;
        continue;
      }
      return;
    }
  }
  bool openTag(std::string& name, bool& selfClosing) {
    skipMisc();
    // A closing tag is refused here, so containers must look for their own end before calling
    // this.
    if (pos_ >= t_.size() || t_[pos_] != '<' || t_.substr(pos_, 2) == "</") return error("expected an element");
    size_t end = t_.find('>', pos_);
    if (end == std::string_view::npos) return error("unterminated tag");
    std::string_view inner = t_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    // For <true/> the inner text is "true/", which gives the name "true" and sets selfClosing.
    selfClosing = !inner.empty() && inner.back() == '/';
    if (selfClosing) inner.remove_suffix(1);
    size_t sp = inner.find_first_of(" \t\r\n");
    // Attributes are dropped: <plist version="1.0"> gives "plist".
    name = std::string(inner.substr(0, sp));
    return true;
  }
  bool closeTag(std::string_view name) {
    skipMisc();
    std::string want = "</" + std::string(name) + ">";
    if (t_.substr(pos_, want.size()) != want) return error("expected " + want);
    pos_ += want.size();
    return true;
  }
  // Character data up to the next '<', entities decoded.
  bool text(std::string& out) {
    size_t end = t_.find('<', pos_);
    if (end == std::string_view::npos) return error("unterminated element");
    std::string_view raw = t_.substr(pos_, end - pos_);
    // Leaves the '<' unread for closeTag to check, so a child element inside a scalar fails there.
    pos_ = end;
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return error("bad entity");
      std::string_view e = raw.substr(i + 1, semi - i - 1);
      // Jumps to the semicolon so that decoded characters are not scanned again: "&amp;lt;"
      // becomes "&lt;", not "<".
      i = semi;
      if (e == "lt") out += '<';
      else if (e == "gt") out += '>';
      else if (e == "amp") out += '&';
      else if (e == "quot") out += '"';
      else if (e == "apos") out += '\'';
      else if (e.size() > 1 && e[0] == '#') {
        uint32_t cp = 0;
        // Both "&#x41;" and "&#65;" give "A"; the prefix decides the base and how much is skipped.
        bool hex = e[1] == 'x' || e[1] == 'X';
        std::string_view digits = e.substr(hex ? 2 : 1);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // from_chars stops quietly at the first bad digit, so the end pointer must be checked as
        // well. Zero, surrogates and values above 0x10FFFF are refused.
        if (ec != std::errc() || p != digits.data() + digits.size() || cp == 0 || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
          return error("bad character reference");
        }
        appendUtf8CodePoint(out, cp);
      } else {
        return error("unknown entity &" + std::string(e) + ";");
      }
    }
    return true;
  }
  static bool base64(std::string_view in, std::string& out) {
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (char c : in) {
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      else if (c >= '0' && c <= '9') v = c - '0' + 52;
      else if (c == '+') v = 62;
      else if (c == '/') v = 63;
      else if (c == '=') {
        ++pad;
        continue;
      } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        continue;
      } else {
        return false;
      }
      // Once padding has begun, only more '=' or white space may follow.
      if (pad) return false;
      // Old bits fall off the top of the unsigned accumulator harmlessly, since at most 13 are
      // pending. "TQ==" gives 19 and 16, so acc is 1232 with 12 bits; shifting right by 4 yields
      // 77, "M", and the last 4 bits are dropped.
      acc = (acc << 6) | static_cast<uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((acc >> bits) & 0xFF);
      }
    }
    return pad <= 2;
  }

  // Reads one element with its closing tag into v. Each false return leaves a message in err_,
  // which read() relies on.
  bool value(PlistValue& v, int depth) {
    if (depth > kMaxDepth) return error("nesting deeper than 64");
    std::string name;
    bool empty = false;
    if (!openTag(name, empty)) return false;
    using K = PlistValue::Kind;
    if (name == "true" || name == "false") {
      v.kind = K::Boolean;
      v.boolean = name == "true";
      return empty || closeTag(name);
    }
    if (name == "dict") {
      // The kind must be set before the loop, because find() returns null for anything but a Dict
      // and duplicate keys would go unnoticed.
      v.kind = K::Dict;
      if (empty) return true;
      for (;;) {
        skipMisc();
        // Checked before openTag, which would report the closing tag as an error.
        if (t_.substr(pos_, 7) == "</dict>") {
          pos_ += 7;
          return true;
        }
        std::string keyTag;
        bool keyEmpty = false;
        if (!openTag(keyTag, keyEmpty)) return false;
        if (keyTag != "key") return error("expected <key> in <dict>");
        std::string key;
        if (!keyEmpty && (!text(key) || !closeTag("key"))) return false;
        if (v.find(key)) return error("duplicate key '" + key + "'");
        PlistValue child;
        if (!value(child, depth + 1)) return false;
        v.dict.push_back(PlistEntry{std::move(key), std::move(child)});
      }
    }
    if (name == "array") {
      v.kind = K::Array;
      if (empty) return true;
      for (;;) {
        skipMisc();
        if (t_.substr(pos_, 8) == "</array>") {
          pos_ += 8;
          return true;
        }
        PlistValue child;
        if (!value(child, depth + 1)) return false;
        v.array.push_back(std::move(child));
      }
    }
    std::string body;
    // The body is read before the name is known to be valid, so an unknown element with children
    // reports a missing closing tag instead. A self-closing element has an empty body: fine for
    // <string/>, an error for <integer/>.
    if (!empty && (!text(body) || !closeTag(name))) return false;
    if (name == "string") {
      v.kind = K::String;
      v.text = std::move(body);
      return true;
    }
    if (name == "date") {
      // The date stays as text and its format is not checked.
      v.kind = K::Date;
      v.text = std::move(body);
      return true;
    }
    if (name == "data") {
      v.kind = K::Data;
      // The text holds the decoded bytes, which may include zeros.
      if (!base64(body, v.text)) return error("bad base64 in <data>");
      return true;
    }
    if (name == "integer") {
      v.kind = K::Integer;
      std::string_view s = body;
      while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      // from_chars does not accept a leading plus sign.
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v.integer);
      // The whole text must be used up: "12a" stops at the "a" and fails, as does a number too
      // large for int64_t.
      if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return error("bad integer '" + body + "'");
      return true;
    }
    if (name == "real") {
      v.kind = K::Real;
      std::string_view s = body;
      while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      // from_chars ignores the locale, so the decimal separator is a point on every system.
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v.real);
      if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return error("bad real '" + body + "'");
      return true;
    }
    return error("unknown element <" + name + ">");
  }

  std::string_view t_;
  size_t pos_ = 0;
  std::string err_;
};

}  // namespace

PlistResult parsePropertyList(std::string_view text) { return PlistReader(text).read(); }

PlistResult readPropertyListFile(const std::string& path) {
  PlistResult r;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    r.error = "property list: cannot open " + path;
    return r;
  }
  struct stat st {};
  // Refuses an oversized file before reading it. The loop below checks again, for when the size is
  // unavailable or the file grows.
  if (fstat(fileno(f), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxPropertyListBytes) {
    std::fclose(f);
    r.error = "property list line 1: file is larger than 16 MB";
    return r;
  }
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    text.append(buffer, got);
    // Stops with the text just over the limit, so that the parser reports the size error.
    if (text.size() > kMaxPropertyListBytes) break;
  }
  std::fclose(f);
  return parsePropertyList(text);
}

namespace {
// UTF-16 text (with its byte-order mark) as UTF-8; false on a broken pair.
bool utf16ToUtf8(std::string_view in, std::string& out) {
  // Reads the first byte unchecked, so the caller must have seen a two-byte mark. 0xFF first means
  // little-endian.
  bool little = static_cast<unsigned char>(in[0]) == 0xFF;
  auto unit = [&](size_t i) -> uint32_t {
    auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    return little ? (a | (b << 8)) : ((a << 8) | b);
  };
  for (size_t i = 2; i + 1 < in.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 3 >= in.size()) return false;
      uint32_t lo = unit(i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step
      // below skips the second unit.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    appendUtf8CodePoint(out, cp);
  }
  // An odd size means the last unit was cut in half.
  return in.size() % 2 == 0;
}
}  // namespace

StringsResult parseStringsFile(std::string_view t) {
  StringsResult r;
  if (t.size() >= 2 && ((t[0] == '\xFF' && t[1] == '\xFE') || (t[0] == '\xFE' && t[1] == '\xFF'))) {
    // Checked before converting. UTF-8 can take three bytes for a two-byte unit, so the call below
    // measures the converted text again.
    if (t.size() > kMaxPropertyListBytes) {
      r.error = "strings line 1: file is larger than 16 MB";
      return r;
    }
    std::string utf8;
    if (!utf16ToUtf8(t, utf8)) {
      r.error = "strings line 1: broken UTF-16 text";
      return r;
    }
    // Goes one level deep at most, because UTF-8 output contains no 0xFF or 0xFE byte to match the
    // test above.
    return parseStringsFile(utf8);
  }
  size_t pos = 0;
  int line = 1;
  auto fail = [&](const std::string& why) {
    r.ok = false;
    // A failure returns no entries, not even those read before the error.
    r.table.clear();
    r.error = "strings line " + std::to_string(line) + ": " + why;
    return r;
  };
  if (t.size() > kMaxPropertyListBytes) return fail("file is larger than 16 MB");
  if (t.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  // Skips white space and both comment styles, counting newlines to keep error lines right. It
  // fails only on an unclosed block comment.
  auto skip = [&]() -> bool {
    for (;;) {
      while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t' || t[pos] == '\r' || t[pos] == '\n')) {
        line += t[pos] == '\n';
        ++pos;
      }
      // Stops at the newline and leaves it to the white space loop, which counts it.
      if (t.substr(pos, 2) == "//") {
        while (pos < t.size() && t[pos] != '\n') ++pos;
        continue;
      }
      if (t.substr(pos, 2) == "/*") {
        size_t end = t.find("*/", pos + 2);
        if (end == std::string_view::npos) return false;
        for (size_t i = pos; i < end; ++i) line += t[i] == '\n';
        pos = end + 2;
        continue;
      }
      return true;
    }
  };
  // Reads a quoted string or a bare word. A quoted string may be empty; a bare word may not.
  auto token = [&](std::string& out) -> bool {
    out.clear();
    if (pos < t.size() && t[pos] == '"') {
      ++pos;
      while (pos < t.size() && t[pos] != '"') {
        char c = t[pos++];
        if (c == '\n') ++line;
        if (c != '\\') {
          out += c;
          continue;
        }
        if (pos >= t.size()) return false;
        char e = t[pos++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case 'U':
          case 'u': {
            if (pos + 4 > t.size()) return false;
            uint32_t cp = 0;
            auto [p, ec] = std::from_chars(t.data() + pos, t.data() + pos + 4, cp, 16);
            // Exactly four hex digits are needed. Surrogates are refused, so a character above
            // U+FFFF has to be written directly, not escaped.
            if (ec != std::errc() || p != t.data() + pos + 4 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            pos += 4;
            std::string tmp;
            if (cp < 0x80) tmp += static_cast<char>(cp);
            else if (cp < 0x800) {
              tmp += static_cast<char>(0xC0 | (cp >> 6));
              tmp += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
              tmp += static_cast<char>(0xE0 | (cp >> 12));
              tmp += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
              tmp += static_cast<char>(0x80 | (cp & 0x3F));
            }
            out += tmp;
            break;
          }
          // An unknown escape stands for the character itself.
          default: out += e; break;
        }
      }
      if (pos >= t.size()) return false;
      ++pos;
      return true;
    }
    // A slash belongs to a bare word, so a path needs no quotes, but a comment after a bare word
    // needs a space before it.
    auto plain = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
             c == '-' || c == '/' || c == ':';
    };
    while (pos < t.size() && plain(t[pos])) out += t[pos++];
    return !out.empty();
  };
  for (;;) {
    if (!skip()) return fail("unterminated comment");
    // The text may end only here, between entries; elsewhere the end is an error.
    if (pos >= t.size()) break;
    std::string key, value;
    if (!token(key)) return fail("expected a key");
    if (!skip()) return fail("unterminated comment");
    if (pos < t.size() && t[pos] == ';') {  // "key"; means key = key
      ++pos;
      r.table[key] = key;
      continue;
    }
    if (pos >= t.size() || t[pos] != '=') return fail("expected '='");
    ++pos;
    if (!skip()) return fail("unterminated comment");
    if (!token(value)) return fail("expected a value");
    if (!skip()) return fail("unterminated comment");
    if (pos >= t.size() || t[pos] != ';') return fail("expected ';'");
    ++pos;
    // A repeated key replaces the earlier value, whereas a <dict> rejects duplicates.
    r.table[key] = value;
  }
  r.ok = true;
  return r;
}

}  // namespace tq::standin::foundation
