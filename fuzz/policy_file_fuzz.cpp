// Policy files on arbitrary bytes: the document read as a URL policy file
// and as a socket policy file (served from a low and a high port), then the
// access test, the scope test and the early socket-response test on texts
// taken from the input. The first byte picks the settings.
//
// Rules: an invalid document keeps no rules; every kept rule has a domain
// and, in a socket file, at least one port range inside 1..65535 (from a
// high-port file, none below 1024); "*" requesters pass only "*" rules; a
// file's own scope is covered by it; a socket response never keeps more
// than its limit or a zero byte; an HTTP response made of the same bytes
// ends valid or rejected, never with rules it rejected.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "netbase/policy/policy_file.h"
#include "netbase/loader/header_block.h"
#include "netbase/policy/socket_policy_exchange.h"
#include "netbase/policy/url_policy_response.h"

using namespace tq;

namespace {

void checkRules(const PolicyFile& f, int32_t port) {
  for (const std::vector<AllowRule>* list : {&f.accessRules(), &f.headerRules()}) {
    for (const AllowRule& r : *list) {
      fuzz::check(!r.domain.empty());
      if (!f.isSocket()) continue;
      fuzz::check(!r.ports.empty());
      for (const PortRange& p : r.ports) {
        if (p.all) continue;
        fuzz::check(p.from >= 1 && p.to <= 65535 && p.from <= p.to);
        if (port >= 1024) fuzz::check(p.from >= 1024);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t settings = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ServerMetaPolicy server;
  PolicyLog log;

  PolicyFile url((settings & 1) ? "https://h.example/sub/crossdomain.xml" : "http://h.example/crossdomain.xml",
                 &server, &log);
  const bool valid = url.parseResponse(text.data(), text.size());
  if (!valid) fuzz::check(url.accessRules().empty() && url.headerRules().empty());
  checkRules(url, 0);
  fuzz::check(url.covers(url.scope().c_str()));

  const int32_t port = (settings & 2) ? 8080 : 843;
  PolicyFile socket = PolicyFile::socketFile(port == 843 ? "xmlsocket://h.example:843" : "xmlsocket://h.example:8080",
                                             "h.example", port, &server, &log);
  if (!socket.parse(text.c_str())) fuzz::check(socket.accessRules().empty());
  checkRules(socket, port);

  // Texts from the input as requester, header name and URL.
  const size_t cut = text.find('\n');
  const std::string requester = text.substr(0, cut == std::string::npos ? text.size() : cut);
  const std::string rest = cut == std::string::npos ? "" : text.substr(cut + 1);
  const std::vector<std::string> headers{requester};
  const bool anyRule = url.allows(0, requester.c_str(), false, {}, 0);
  if (requester == "*" && anyRule) {
    bool star = false;
    for (const AllowRule& r : url.accessRules()) star |= r.domain == "*";
    fuzz::check(star);
  }
  (void)url.allows(1, requester.c_str(), (settings & 4) != 0, headers, 0);
  (void)socket.allows(0, requester.c_str(), true, {}, int32_t(settings) * 97 % 70000);
  (void)url.covers(rest.c_str());
  (void)socket.covers(rest.c_str());
  (void)looksLikePolicyFile(text.c_str());
  std::vector<std::string> patterns;
  if (parseHeaderPatterns(requester.c_str(), patterns)) fuzz::check(!patterns.empty());
  bool none = false;
  url.applyMetaPolicyHeader(requester.c_str(), &none);
  url.applySiteControl(rest.c_str());
  fuzz::check(server.urlKind >= 0 && server.urlKind <= 5);

  // The same bytes as a socket response, in chunks the first byte sizes.
  SocketPolicyExchange exchange;
  const size_t step = size_t(settings % 61) + 1;
  for (size_t at = 0; at < text.size() && exchange.state() == SocketPolicyExchange::State::kWaiting; at += step)
    exchange.onData(reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(step, text.size() - at));
  exchange.onClosed();
  fuzz::check(exchange.text().size() <= SocketPolicyExchange::kMaxResponseBytes);
  fuzz::check(exchange.text().find('\0') == std::string::npos);
  if (exchange.state() == SocketPolicyExchange::State::kDone) fuzz::check(!exchange.text().empty());

  // The bytes as an HTTP response: the first line as header lines, the
  // rest as the body, the second line as a redirect target.
  ServerMetaPolicy urlServer;
  PolicyFile fetched("http://h.example/crossdomain.xml", &urlServer, &log);
  const size_t second = rest.find('\n');
  const std::string target = rest.substr(0, second == std::string::npos ? rest.size() : second);
  const HttpHeaderBlock responseHeaders(requester.c_str(), HttpHeaderBlock::kRawLines);
  UrlPolicyResponse response;
  response.requestedUrl = "http://h.example/crossdomain.xml";
  response.finalUrl = (settings & 8) ? target.c_str() : "";
  response.data = rest.data();
  response.length = rest.size();
  response.headers = (settings & 16) ? nullptr : &responseHeaders;
  const int32_t state = decideUrlPolicyResponse(fetched, response, nullptr);
  fuzz::check(state == kPolicyValid || state == kPolicyRejected);
  if (state != kPolicyValid) fuzz::check(fetched.accessRules().empty() || fetched.failureReason() == 0);
  if (state == kPolicyValid) (void)acceptedByMetaPolicy(fetched, urlServer);
  fuzz::check(urlServer.urlKind >= 0 && urlServer.urlKind <= 5);
  return 0;
}
