// HttpHeaderBlock: complete header lines ("Name: value\r\n" each) built
// from a request header text (the content type alone on the first line,
// then "\r\n", name, ": ", value per header) or taken as they stand.
//
// The loader keeps the response's block for its consumer and reads the
// request's content type from one; the header rules of the script natives
// (refused names, simple header sets, the Referer rule) come with them.
#pragma once

#include <string>
#include <vector>

namespace tq {

class HttpHeaderBlock {
 public:
  enum Kind {
    kRawLines = 0,     // the text as it stands
    kContentType = 1,  // "Content-Type: " + the text
    kHeadersOnly = 2,  // the text after its first line (its content type)
  };
  HttpHeaderBlock() = default;
  // A null or empty text, or kind 2 without a second line, gives no block.
  // A final "\r\n" is added unless the text already ends a line.
  HttpHeaderBlock(const char* text, int kind);

  bool hasHeaders() const { return has_; }
  const char* text() const { return has_ ? text_.c_str() : nullptr; }
  // Each line's text before its ':', in line order; empty (no list) when a
  // line has no ':'.
  std::vector<std::string> headerNames() const;
  // Every line whose name matches (ASCII case ignored) adds its value,
  // joined with ", "; blanks before a value are skipped, and an empty value
  // adds nothing (it never reads the next line). True when `out` holds text
  // afterwards.
  bool findHeaderValue(const char* name, std::string& out) const;

 private:
  std::string text_;
  bool has_ = false;
};

// A header name scripts may not set: "Sec-" names and the fixed list of
// names the transport, the browser side or the protocol own (ASCII case
// ignored).
bool isRefusedHeaderName(const char* name, size_t length);

// Whether a referring page may be named to a target: both https, or a
// referrer that is http, app or app-storage (prefixes, case ignored).
bool mayDeclareReferrer(const char* targetUrl, const char* referringUrl);

}  // namespace tq
