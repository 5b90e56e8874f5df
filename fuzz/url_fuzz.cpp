// URL parsing, relative resolution, the free functions on URL text, the IP
// address reader and host names to ASCII over arbitrary bytes. Rules: a
// resolved URL stays within the two input lengths plus 2 bytes, host
// canonicalisation is idempotent, a parsed IP address prints to text that
// reads back to the same bytes, and a converted host is ASCII, fits its
// buffer and never writes past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "netbase/url/idna/idna.h"
#include "netbase/url/ip_address.h"
#include "netbase/url/parsed_url.h"

namespace {

using tq::fuzz::check;

void checkIp(const std::string& text, bool bracketed) {
  tq::IpAddress a;
  if (!a.parse(text.c_str(), bracketed)) {
    check(a.family() == tq::IpAddress::kNone);
    return;
  }
  tq::GlintString printed = a.toText();
  tq::IpAddress b;
  check(b.parse(printed.text(), a.family() == tq::IpAddress::kIPv6));
  check(b.family() == a.family() && std::memcmp(a.bytes(), b.bytes(), 16) == 0);
  check(std::string(b.toText().text()) == printed.text());
}

void checkIdna(const uint8_t* data, size_t size, int32_t bufferSize) {
  std::vector<char16_t> units(size / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  std::vector<char> out(static_cast<size_t>(bufferSize));
  int32_t n = bufferSize;
  tq::idna::Detail detail;
  int r = tq::idna::idnaToAscii(units.data(), int32_t(units.size()), out.data(), &n, &detail);
  if (r == tq::idna::kOk) {
    check(n >= 0 && n < bufferSize && n <= tq::idna::kMaxOutput);
    check(out[size_t(n)] == 0);
    for (int32_t i = 0; i < n; ++i) check(static_cast<unsigned char>(out[size_t(i)]) < 0x80);
  } else {
    check(r == tq::idna::kBadArgument || r == tq::idna::kTooLong || (r == tq::idna::kFailed && detail.code != 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 9000) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 1) {
    checkIdna(data, size, (mode & 2) ? 256 : 1024);
    return 0;
  }
  // Text up to the first NUL; a '\n' splits a base from a relative text.
  std::string all(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  size_t nl = all.find('\n');
  std::string base = nl == std::string::npos ? all : all.substr(0, nl);
  std::string rel = nl == std::string::npos ? std::string() : all.substr(nl + 1);

  tq::GlintString resolved = tq::resolveRelative(base.c_str(), rel.c_str(), mode & 2);
  check(size_t(resolved.length()) <= base.size() + rel.size() + 2);

  tq::ParsedUrl b(base.c_str(), nullptr, false);
  tq::ParsedUrl r(rel.c_str(), &b, true);
  tq::ParsedUrl copy(r);
  check(copy.url.equals(r.url) && copy.kind == r.kind && copy.port == r.port);
  check(r.port >= -1 && r.serverPort >= -1);

  tq::GlintString canon(all.c_str());
  tq::canonicalizeUrlHost(canon);
  tq::GlintString again(canon);
  tq::canonicalizeUrlHost(again);
  check(again.equals(canon));

  checkIp(base, false);
  checkIp(base, true);
  tq::GlintString host;
  int32_t port;
  const char* rest;
  if (tq::splitHostPort(all.c_str(), host, &port, &rest)) check(rest >= all.c_str() && rest <= all.c_str() + all.size());
  tq::GlintString hostUrl(base.c_str());
  tq::hostTextToUrl(hostUrl);

  tq::GlintString out;
  tq::fileUrlToPath(nullptr, all.c_str(), out, mode & 4, mode & 8);
  check(out.text() == nullptr || std::strlen(out.text()) == size_t(out.length()));
  if (tq::normaliseDotSegments(all.c_str(), out)) check(size_t(out.length()) <= all.size());
  // A URL that passes the strict test has no ".." segment left to climb.
  if (all.find('?') == std::string::npos && !tq::hasDotDotEscape(all.c_str(), true))
    check(!tq::hasDotDotEscape(all.c_str(), false));
  tq::decodeDotAndSlash(all.c_str(), out);
  tq::stripDefaultPort(all.c_str(), out);
  tq::hasHighByteBeforeQuery(all.c_str());
  tq::fileUrlCompareForm(all.c_str(), out);
  tq::encodeUrlSpaces(all.c_str());
  tq::ParsedUrl file;
  file.fromFilePath(all.c_str(), mode & 4, mode & 8);
  tq::ParsedUrl origin;
  tq::makeOriginUrl(b, origin);
  return 0;
}
