#include "platform/files/file_url.h"

#include <cstring>

#include "platform/text/cstring_helpers.h"

namespace tq {

std::string encodeFilePath(const std::string& path) {
  static const char kEscaped[] = " %<>\\^`\"{|}[];?:@&=+$,#";
  std::string out;
  for (unsigned char c : path) {
    if (c < 0x21 || c >= 0x7F || std::strchr(kEscaped, c)) {
      out += '%';
      out += hexDigitUpper(c >> 4);
      out += hexDigitUpper(c);
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t byte;
    if (text[i] == '%' && i + 2 < text.size() &&
        decodeHexPair(uint8_t(text[i + 1]), uint8_t(text[i + 2]), &byte) == 2) {
      out += char(byte);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool urlPathPart(const std::string& url, std::string* path) {
  if (url.empty()) return false;
  std::string text = url.find('%') != std::string::npos ? percentDecode(url) : url;
  // A scheme is letters, digits, '+', '-' and '.' before "://".
  size_t colon = text.find("://");
  bool scheme = colon != std::string::npos && colon > 0;
  for (size_t i = 0; scheme && i < colon; ++i) {
    char c = text[i];
    scheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
  }
  if (!scheme) {
    *path = text;
  } else {
    size_t slash = text.find('/', colon + 3);  // after the authority
    *path = slash == std::string::npos ? "" : text.substr(slash);
  }
  // An escaped NUL would cut the path short where the system reads it, so
  // "/x/secret%00.txt" would name "/x/secret": no such path is made.
  if (path->find('\0') != std::string::npos) {
    path->clear();
    return false;
  }
  return true;
}

}  // namespace tq
