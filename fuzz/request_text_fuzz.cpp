// The texts a request carries to the network: the request header text as
// the network stream turns it into header lines, and POST bodies through
// the multipart upload test (its patterns take the boundary, escaped).
// Rules: every header line built is one the URL session stand-in sends (a
// token name, no control bytes in the value, no framing header, none of the
// names scripts may not set), and the upload test answers without fault; an
// empty body is always harmless and a body without a content type never is;
// a login goes only to the request's own origin and never into a header.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "ios/url_stream/network_stream.h"
#include "netbase/loader/header_block.h"
#include "netbase/loader/regex_pieces.h"
#include "netbase/loader/url_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tq::fuzz::check;
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  std::string first = in.substr(0, cut);
  std::string second = cut == std::string::npos ? std::string() : in.substr(cut + 1);

  // Header text (NUL-free by construction) with a body.
  tq::UrlRequest request;
  request.setRequest(tq::ParsedUrl("http://h.example/p", nullptr, false), second.empty() ? nullptr : second.c_str(),
                     int32_t(second.size()), first.c_str(), 0, 0, "POST", first.c_str(), 0x0000000101010101ull, 9);
  tq::NetworkLoadStream::Options options;
  options.contextUrl = first;
  options.mayForwardReferer = !first.empty() && (first[0] & 1);
  auto built = tq::NetworkLoadStream::buildRequest(request, "http://h.example/p", 9, options);
  for (const auto& [name, value] : built.headers) {
    check(tq::standin::cfnetwork::isSendableHeader(name, value));
    check(name == "Referer" || name == "x-glint-version" || !tq::isRefusedHeaderName(name.data(), name.size()));
  }
  check(tq::standin::cfnetwork::isSendableHeader("User-Agent", built.userAgent));

  // A login, sent to the first text as a URL: it travels only to the first
  // URL's origin, and never inside a header line.
  request.setCredentials("fuzz-user", "fuzz-secret");
  auto sent = tq::NetworkLoadStream::buildRequest(request, first.c_str(), 9, options);
  tq::ParsedUrl target(first.c_str(), nullptr, false);
  if (!sent.credential.empty()) {
    const char* host = target.hostName().text();
    check(target.kind == tq::kUrlHttp && host && strcasecmp(host, "h.example") == 0);
    check(target.url.text() && strncasecmp(target.url.text(), "http:", 5) == 0);
  }
  // (Unless the input itself carries the text, as header text or referrer.)
  if (in.find("fuzz-secret") == std::string::npos)
    for (const auto& [name, value] : sent.headers) check(value.find("fuzz-secret") == std::string::npos);

  // Content type and body.
  bool unsafe = tq::isUnsafeUploadBody(first.c_str(), second.data(), second.size());
  if (second.empty()) check(!unsafe);
  if (first.empty() && !second.empty()) check(unsafe);
  return 0;
}
