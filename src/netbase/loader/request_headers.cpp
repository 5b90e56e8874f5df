/*
 * Builds the header text of a script's request and judges whether a header block is simple. The
 * build checks the pairs first and joins the accepted ones behind the content type only at the
 * end, because a later pair may still change an earlier value or the type. A strict build gives up
 * at the first bad text, a lenient one drops it and goes on. The simple test reads a block line by
 * line and ends at the first line outside its short list.
 */
#include "netbase/loader/request_headers.h"

#include <strings.h>

#include <cstring>

#include "netbase/loader/header_block.h"

namespace tq {

namespace {

constexpr char kDefaultContentType[] = "application/x-www-form-urlencoded";

// CR and LF fall below 32, so a value that passes cannot start a header line of its own in the
// joined text.
bool printableValue(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) < 32 || static_cast<unsigned char>(*s) > 126) return false;
  return true;
}

bool validName(std::string& name) {
  for (char& c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 33 || b > 126 || c == ':') return false;
    // Rewritten before the refusal check, so "Sec_WebSocket" is judged as "Sec-WebSocket".
    if (c == '_') c = '-';
  }
  return true;
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the closing NUL, so a zero byte has to be ruled out first.
  return c && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool lineStartsWith(const char* line, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return length >= n && strncasecmp(line, prefix, n) == 0;
}

// A Content-Type line's value names a body a plain form could send.
bool simpleContentType(const char* line, size_t length, bool* multipart) {
  size_t i = std::strlen("Content-Type:");
  while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
  static const char* const kTypes[] = {"application/x-www-form-urlencoded", "multipart/form-data", "text/plain"};
  for (const char* type : kTypes) {
    const size_t n = std::strlen(type);
    if (length - i < n || strncasecmp(line + i, type, n) != 0) continue;
    // The match must end the type: "text/plainx" fails here, while the ';' in "text/plain;
    // charset=utf-8" is no token character and passes.
    if (i + n < length && isTokenChar(line[i + n])) return false;
    if (multipart && type == kTypes[1]) *multipart = true;
    return true;
  }
  return false;
}

}  // namespace

RequestHeaderText buildRequestHeaderText(const char* contentType, const std::vector<RequestHeaderPair>& pairs,
                                         bool strict, const HeaderNameFilter* filter) {
  RequestHeaderText out;
  auto stop = [&out](std::string text) {
    out.refused = true;
    out.refusedText = std::move(text);
    out.text.clear();
    out.contentTypeSet = false;
    return out;
  };
  // Accepted names newest-first by first appearance, as the lines go out.
  std::vector<std::pair<std::string, std::string>> accepted;
  for (const RequestHeaderPair& pair : pairs) {
    if (!pair.name || !pair.value || !*pair.name || !*pair.value) continue;
    if (!printableValue(pair.value)) {
      if (strict) return stop(pair.value);
      continue;
    }
    std::string name = pair.name;
    if (!validName(name)) {
      // The raw name is reported, as validName may have changed underscores before it met the bad
      // byte.
      if (strict) return stop(pair.name);
      continue;
    }
    const bool refused = filter ? (*filter)(name.c_str()) : isRefusedHeaderName(name.c_str(), name.size());
    if (refused) {
      if (strict) return stop(name);
      continue;
    }
    bool replaced = false;
    for (auto& entry : accepted)
      if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) {
        entry.second = pair.value;
        replaced = true;
        break;
      }
    // Inserting at the front gives the newest-first order: X-A=1, X_B=2, x-a=3 ends as X-B: 2,
    // X-A: 3, the repeat having changed only the value.
    if (!replaced) accepted.insert(accepted.begin(), {std::move(name), pair.value});
  }

  std::string type = kDefaultContentType;
  if (contentType && *contentType) {
    if (printableValue(contentType)) {
      type = contentType;
      out.contentTypeSet = true;
    } else if (strict) {
      return stop(contentType);
    }
  }
  std::string lines;
  for (const auto& [name, value] : accepted) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      type = value;
      out.contentTypeSet = true;
      continue;
    }
    lines += "\r\n" + name + ": " + value;
  }
  out.text = type + lines;
  return out;
}

bool isSimpleHeaderSet(const HttpHeaderBlock& block, bool* multipart) {
  // A multipart line sets the flag even when a later line makes the answer false, so it means
  // something only with a true result.
  if (multipart) *multipart = false;
  const char* text = block.text();
  if (!text) return true;
  while (*text) {
    while (*text == '\r' || *text == '\n') ++text;
    if (!*text) break;
    const size_t length = std::strcspn(text, "\r\n");
    bool simple = lineStartsWith(text, length, "Accept:") || lineStartsWith(text, length, "Accept-Language:") ||
                  lineStartsWith(text, length, "Content-Language:") || lineStartsWith(text, length, "x-zoa-appid:");
    if (!simple && lineStartsWith(text, length, "Content-Type:")) simple = simpleContentType(text, length, multipart);
    if (!simple) return false;
    text += length;
  }
  return true;
}

}  // namespace tq
