/*
 * Parses cross-domain policy documents into allow rules and answers from them whether a requester
 * may read data, send headers or open a port. A document goes from parseResponse() through parse()
 * to parseDocument(), which hands each rule element to addAllowRule() and a site-control element
 * to applySiteControl(). allows() then searches the stored rules, while covers() compares a URL
 * with the scope that setFinalUrl() or socketFile() worked out. Meta-policy from the document and
 * from the HTTP header meets in the shared ServerMetaPolicy, so the order in which the two arrive
 * decides which one stays. URL, address and port have to be set before parsing, because rules are
 * judged against them as they are read.
 */
#include "netbase/policy/policy_file.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "netbase/markup/xml_tag_scanner.h"
#include "netbase/url/parsed_url.h"
#include "platform/text/glint_string.h"

namespace tq {

namespace {

// Indexed by MetaPolicyKind, so the order must follow the enum values 0 to 5.
const char* const kMetaNames[] = {"", "all", "by-content-type", "by-ftp-filename", "master-only", "none"};

// A null text() becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string textOf(const GlintString& s) { return s.text() ? s.text() : ""; }

bool startsNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* skipLeadingWhite(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
  return s;
}

// Single bits, so that policyHostName() can OR together the classes of all bytes it has seen and
// test them at the end.
enum : uint8_t { kNamingByte = 1, kDotByte = 2, kColonByte = 4 };

struct HostByteClasses {
  // Bytes not set below, digits among them, stay 0: they neither make a text a host name nor rule
  // it out.
  uint8_t of[256] = {};
  constexpr HostByteClasses() {
    for (int c = 'a'; c <= 'z'; ++c) of[c] = of[c - 'a' + 'A'] = kNamingByte;
    of[uint8_t('-')] = kNamingByte;
    of[uint8_t('.')] = kDotByte;
    of[uint8_t(':')] = kColonByte;
  }
};
constexpr HostByteClasses kHostBytes;

// Letters or '-' somewhere; no ':'; no '[' first, no ']' last; no '.' at
// either end or twice in a row.
bool policyHostName(std::string_view s) {
  // The empty test has to come first: front() and back() are undefined on an empty view.
  if (s.empty() || s.front() == '[' || s.back() == ']' || s.front() == '.' || s.back() == '.') return false;
  uint8_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t k = kHostBytes.of[static_cast<uint8_t>(s[i])];
    seen |= k;
    // The last byte is no '.', so a '.' always has a byte after it.
    if ((k & kDotByte) && s[i + 1] == '.') return false;
  }
  return (seen & kNamingByte) && !(seen & kColonByte);
}

}  // namespace

bool isPolicyHostName(const std::string& s) { return policyHostName(s); }

namespace {

bool isHostName(std::string_view s) { return policyHostName(s); }

// The domain as a rule keeps it, or false when it is none of the forms.
bool ruleDomain(const char* text, std::string& out) {
  const std::string_view d = text;
  // The size test refuses a bare "*.", so a wildcard rule has at least one byte of suffix for
  // allows() to compare. Names are kept in the case they were written in, because the comparison
  // there ignores case.
  if (d == "*" || isHostName(d) || (d.size() > 2 && d[0] == '*' && d[1] == '.' && isHostName(d.substr(2)))) {
    out.assign(d);
    return true;
  }
  IpAddress address;
  const bool bracketed = !d.empty() && d[0] == '[';
  if (!address.parse(d.data(), int32_t(d.size()), bracketed)) return false;
  // Stores the address as the parser writes it back, not as the document spelled it. allows()
  // compares text, so a requester given as an IP address matches only in that same spelling.
  out = textOf(address.toText());
  return !out.empty();
}

// A header name byte: '!'..')', '+', '-'..'9', ';'..'~'.
bool isHeaderNameChar(char c) {
  // The gaps between the ranges leave out '*', ',' and ':'. parseHeaderPatterns() depends on the
  // first two being absent, as they end a name there.
  return (c >= '!' && c <= ')') || c == '+' || (c >= '-' && c <= '9') || (c >= ';' && c <= '~');
}

bool isByteOrderMarkText(const char* text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  // Each byte is read only when the one before it matched, so a text shorter than the mark is not
  // read past its terminating NUL.
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) n = 3;
  else if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) n = 2;
  else return false;
  // Only white space may follow the mark; with any other text after it the node is ordinary text,
  // which the callers reject.
  return *skipLeadingWhite(text + n) == '\0';
}

// An attribute name against a lower-case name, ASCII case ignored.
bool isAttributeName(const char* name, const char* lower) {
  // A name that ends early stops the loop too, because its NUL differs from the expected letter.
  for (; *lower; ++name, ++lower) {
    const char c = *name >= 'A' && *name <= 'Z' ? char(*name + ('a' - 'A')) : *name;
    if (c != *lower) return false;
  }
  return *name == '\0';
}

// The scanner leaves the leading '/' in a closing tag's text, hence names such as
// "/allow-access-from" in parseDocument().
bool isClosing(const net::XmlToken& t) { return t.text[0] == '/'; }

// The directory a URL policy file's final URL governs (see covers()).
std::string urlScope(const std::string& finalUrl) {
  GlintString decoded;
  // covers() decodes the URL it tests in the same way; both sides must go through the same steps
  // for a prefix comparison to mean anything.
  decodeDotAndSlash(finalUrl.c_str(), decoded);
  std::string s = textOf(decoded);
  const size_t sep = s.find("://");
  const size_t body = sep == std::string::npos ? 0 : sep + 3;
  const size_t stop = s.find_first_of("?#", body);
  const size_t slash = s.rfind('/', stop == std::string::npos ? std::string::npos : stop);
  std::string scope;
  if (slash != std::string::npos && slash >= body) scope = s.substr(0, slash + 1);
  else if (stop != std::string::npos) scope = s.substr(0, stop) + "/";
  else scope = s + "/";
  GlintString canonical(scope.c_str());
  canonicalizeUrlHost(canonical);
  return textOf(canonical);
}

// Reads one number of a port list; false when no digit starts here.
bool readPort(const char*& p, int64_t& value) {
  if (*p < '0' || *p > '9') return false;
  value = 0;
  while (*p >= '0' && *p <= '9') {
    // Stops growing once the value reaches a million, so a long run of digits cannot overflow and
    // still ends far above 65535. The pointer moves over the remaining digits all the same, which
    // keeps the list syntax in step.
    if (value < 1000000) value = value * 10 + (*p - '0');
    ++p;
  }
  return true;
}

}  // namespace

const char* metaPolicyName(int32_t kind) { return kind >= 0 && kind <= 5 ? kMetaNames[kind] : ""; }

std::string masterPolicyUrl(const char* url) {
  if (!url) return "";
  const char* sep = std::strstr(url, "://");
  if (!sep) return url;
  const char* slash = std::strchr(sep + 3, '/');
  std::string base = slash ? std::string(url, size_t(slash - url)) : std::string(url);
  return base + "/crossdomain.xml";
}

// On failure out may hold the patterns read so far, so callers must go by the result.
// addAllowRule() fills a local rule and drops it then.
bool parseHeaderPatterns(const char* text, std::vector<std::string>& out) {
  out.clear();
  if (!text || !*text) return false;
  // A lone "*" needs its own case, as the loop below asks for at least one name byte before a '*'.
  if (std::strcmp(text, "*") == 0) {
    out.push_back("*");
    return true;
  }
  const char* p = text;
  for (;;) {
    const char* start = p;
    while (isHeaderNameChar(*p)) ++p;
    // Catches an empty item: a comma at the start or end, or two in a row. Each stored pattern is
    // therefore non-empty, which allows() needs when it calls back() on it.
    if (p == start) return false;
    if (*p == '*') ++p;
    out.emplace_back(start, size_t(p - start));
    if (*p == '\0') return true;
    // After a '*' only a comma or the end may follow, so "X-A*,Accept" yields two patterns while
    // "X-*A" fails the whole list.
    if (*p != ',') return false;
    ++p;
  }
}

PolicyFile::PolicyFile(const char* url, ServerMetaPolicy* server, PolicyLog* log) : server_(server), log_(log) {
  url_ = url ? url : "";
  setFinalUrl(url_.c_str());
}

PolicyFile PolicyFile::socketFile(const char* url, const std::string& host, int32_t port, ServerMetaPolicy* server,
                                  PolicyLog* log, int32_t masterPort) {
  // Uses the private constructor, which computes no scope: a socket file governs a host, not a
  // directory, and gets its scopes below.
  PolicyFile f(server, log);
  f.isSocket_ = true;
  f.url_ = f.finalUrl_ = url ? url : "";
  f.host_ = host;
  f.port_ = port;
  f.masterPort_ = masterPort;
  // For a socket file the port alone decides whether it is the master; for URL files setFinalUrl()
  // decides by the URL.
  f.isMaster_ = port == masterPort;
  f.scope_ = "xmlsocket://" + host;
  // One socket file covers both schemes for its host, whichever of them its own URL uses.
  f.secondScope_ = "tlssocket://" + host;
  return f;
}

void PolicyFile::setFinalUrl(const char* url) {
  finalUrl_ = url ? url : "";
  // A socket file keeps the scopes and master flag from socketFile(); only the stored URL changes.
  if (isSocket_) return;
  scope_ = urlScope(finalUrl_);
  isMaster_ = !finalUrl_.empty() && finalUrl_ == masterPolicyUrl(finalUrl_.c_str());
}

void PolicyFile::log(int32_t level, int32_t number, std::vector<std::string> arguments) const {
  if (log_) log_->message(level, number, arguments);
}

int32_t PolicyFile::schemeKind() const {
  if (isSocket_) return 4;
  const char* u = skipLeadingWhite(effectiveUrl().c_str());
  if (startsNoCase(u, "http:")) return 1;
  if (startsNoCase(u, "https:")) return 2;
  if (startsNoCase(u, "ftp:")) return 3;
  return 0;
}

bool PolicyFile::parseResponse(const char* data, size_t length) {
  // parse() adds to the rule lists and empties them only on failure, so rules of an earlier
  // response have to go first.
  accessRules_.clear();
  headerRules_.clear();
  // A body of exactly 1048576 bytes is still read. The test comes before the copy below, so an
  // oversized body is not duplicated.
  if (length > kMaxPolicyFileBytes) {
    failureReason_ = kTooBig;
    log(kPolicyLogError, kPolicyResponseTooBig, {effectiveUrl()});
    return false;
  }
  // The copy supplies the terminating NUL that the scanner needs, as data comes with a length
  // only. Null data reads as an empty document.
  const std::string text(data ? data : "", data ? length : 0);
  if (!parse(text.c_str())) {
    failureReason_ = kNotPolicyFile;
    return false;
  }
  failureReason_ = kNoFailure;
  return true;
}

bool PolicyFile::parse(const char* text) {
  // parseDocument() returns from many places, some after rules were added; clearing the lists here
  // covers all of them.
  const bool valid = parseDocument(text ? text : "");
  if (!valid) {
    accessRules_.clear();
    headerRules_.clear();
  }
  return valid;
}

bool PolicyFile::parseDocument(const char* text) {
  net::XmlTagScanner scanner;
  // The scanner only reads the text, and the text outlives this call: no copy.
  if (!scanner.init(text, 6, false, false, true)) return false;
  const net::XmlEntity* entities = net::defaultXmlEntities();
  net::XmlToken t;
  bool first = true, rootSeen = false, rootOpen = false, siteControlSeen = false;
  bool inAccess = false, inHeaders = false;
  for (;;) {
    const int r = scanner.next(t, entities);
    // The end of the text is a negative result as well, so it has to be told apart before the
    // general error test.
    if (r == net::kXmlEndOfText) break;
    if (r < 0) return false;
    const bool wasFirst = first;
    first = false;
    if (t.type == net::kXmlText || t.type == net::kXmlCdata) {
      // The one text node let through at this level is a byte-order mark as the very first node.
      // Other text fails the document, unless it lies inside an unknown element, which is skipped
      // further down.
      if (wasFirst && t.type == net::kXmlText && isByteOrderMarkText(t.text)) continue;
      return false;
    }
    if (t.type == net::kXmlDeclaration || t.type == net::kXmlDoctype) {
      // Declarations and doctypes may only stand before the root element.
      if (rootSeen) return false;
      continue;
    }
    if (t.type != net::kXmlTag) return false;
    // Compared by length first: most names differ there already.
    const std::string_view name(t.text);
    if (!rootSeen) {
      if (name != "cross-domain-policy") return false;
      rootSeen = true;
      // A root written as an empty element is complete at once: the document is valid and holds no
      // rules.
      rootOpen = !t.emptyElement;
      continue;
    }
    // Once the root is closed any further tag fails the document, and so does a second root inside
    // the first.
    if (!rootOpen || name == "cross-domain-policy") return false;
    if (name == "/cross-domain-policy") {
      if (inAccess || inHeaders) return false;
      rootOpen = false;
      continue;
    }
    if (name == "site-control") {
      // At most one site-control is accepted, as an empty element and outside any rule element.
      if (!t.emptyElement || inAccess || inHeaders || siteControlSeen) return false;
      siteControlSeen = true;
      applySiteControl(net::attributeText(t, "permitted-cross-domain-policies"));
      continue;
    }
    const bool access = name == "allow-access-from";
    if (access || name == "allow-http-request-headers-from") {
      if (inAccess || inHeaders) return false;
      // A rule element may also be written with a separate closing tag. The flag then forbids
      // nested rules and must be cleared by the matching tag before the root closes.
      if (!t.emptyElement) (access ? inAccess : inHeaders) = true;
      // One walk over the attributes, newest first: the newest of a name counts.
      const char *domain = nullptr, *secure = nullptr, *list = nullptr;
      const char* listName = access ? "to-ports" : "headers";
      for (const net::XmlAttribute* a = t.attributes; a; a = a->next) {
        const char** slot = isAttributeName(a->name, "domain") ? &domain
                            : isAttributeName(a->name, "secure") ? &secure
                            : isAttributeName(a->name, listName) ? &list
                                                                  : nullptr;
        // Only an empty slot is filled, so older duplicates further down the list do not replace
        // the value.
        if (slot && !*slot) *slot = a->value;
      }
      // A header rule passes no port list. In a socket file addAllowRule() requires one, so header
      // rules are refused there.
      const bool added = addAllowRule(access ? kAccessRule : kHeaderRule, domain, secure,
                                      access ? nullptr : list, access ? list : nullptr);
      // A rule that cannot be used costs only a warning; the document stays valid and its other
      // rules count.
      if (!added) log(kPolicyLogWarning, kPolicyBadAllow, {std::string(name), domain ? domain : "", effectiveUrl()});
      continue;
    }
    if (name == "/allow-access-from") {
      if (!inAccess) return false;
      inAccess = false;
      continue;
    }
    if (name == "/allow-http-request-headers-from") {
      if (!inHeaders) return false;
      inHeaders = false;
      continue;
    }
    if (isClosing(t)) return false;  // closes nothing that is open
    if (name == "tls-required") {
      // An empty element by its nature: a closing tag for it closes nothing.
      if (isSocket_ && startsNoCase(url_.c_str(), "xmlsocket://") && log_) log_->tlsRequired(*this);
      continue;
    }
    if (t.emptyElement) continue;
    // Skip the element with its content. The open names live on the heap,
    // so deep nesting costs memory linear in the depth, never stack.
    std::vector<std::string> open{std::string(name)};
    // Works as a stack of names: for <a><b/></a> it starts with "a", the empty b leaves it alone,
    // and "/a" pops it. The names are copied into strings because each scanner call refills t.
    while (!open.empty()) {
      const int s = scanner.next(t, entities);
      if (s < 0) return false;  // the end of the text included
      if (t.type == net::kXmlText || t.type == net::kXmlCdata) continue;
      if (t.type != net::kXmlTag) return false;
      if (isClosing(t)) {
        // The + 1 steps over the '/' of the closing tag; crossed tags such as <a><b></a> fail the
        // document.
        if (open.back() != t.text + 1) return false;
        open.pop_back();
      } else if (!t.emptyElement) {
        open.emplace_back(t.text);
      }
    }
  }
  // Reaching the end of the text is not enough: a missing root or an element left open makes the
  // document invalid.
  return rootSeen && !rootOpen && !inAccess && !inHeaders;
}

bool PolicyFile::parsePortList(const char* text, std::vector<PortRange>& out) const {
  out.clear();
  if (!text || !*text) return false;
  if (std::strcmp(text, "*") == 0) {
    // Port 0 to 0 is only a filler, as the all flag admits the port in allows(). That method still
    // refuses ports up to 1023 when the file came from port 1024 or above.
    out.push_back({true, 0, 0});
    return true;
  }
  const char* p = text;
  for (;;) {
    const char* item = p;
    int64_t from = 0, to = 0;
    if (!readPort(p, from)) return false;
    to = from;
    if (*p == '-') {
      ++p;
      if (!readPort(p, to)) return false;
    }
    // A syntax error, such as a space or a trailing comma, fails the whole list, whereas a number
    // out of range below costs only its own item.
    if (*p != ',' && *p != '\0') return false;
    const std::string itemText(item, size_t(p - item));
    // A file served from port 1024 or above cannot open lower ports. A range across the border is
    // trimmed: from port 8080, "1000-2000" becomes 1024 to 2000, while "80" stays as it is and is
    // dropped as bad below.
    if (port_ >= 1024 && from >= 1 && from <= 1023 && to >= 1024) from = 1024;
    const bool bad = from < 1 || from > 65535 || to < 1 || to > 65535 || to < from || (port_ >= 1024 && from < 1024);
    if (bad) log(kPolicyLogWarning, kPolicyBadPortSpec, {itemText, effectiveUrl()});
    else out.push_back({false, int32_t(from), int32_t(to)});
    if (*p == '\0') break;
    ++p;
  }
  // A list in which each item was dropped fails, and the rule with it.
  return !out.empty();
}

bool PolicyFile::addAllowRule(int32_t kind, const char* domain, const char* secure, const char* headers,
                              const char* toPorts) {
  if (!domain) return false;
  const int32_t scheme = schemeKind();
  if (secure) {
    if (isSocket_) {
      // Only decides whether the warning is due; the attribute takes effect on a socket file
      // either way. The address comes from setAddress(), so that call has to precede parsing.
      const bool nearby = address_.isLoopback() || address_.isLinkLocal() ||
                          (address_.family() != IpAddress::kNone && log_ && log_->isOwnAddress(address_));
      if (!nearby) log(kPolicyLogWarning, kPolicySocketSecureAttribute, {url_, host_});
    } else if (scheme != 2) {
      // Every such rule logs this: the argument list is built once per file.
      if (urlArguments_.empty()) urlArguments_.push_back(url_);
      // Calls the log directly because log() takes its arguments by value and would copy the list
      // each time.
      if (log_) log_->message(kPolicyLogWarning, kPolicyBadSecureAttribute, urlArguments_);
      // From here on the attribute counts as absent, so on a URL file other than https even an
      // unknown value does not refuse the rule.
      secure = nullptr;
    }
  }
  AllowRule rule;
  // Without the attribute an https file admits only secure requesters, and a file from any other
  // scheme, sockets included, admits insecure ones too.
  if (!secure || strcasecmp(secure, "default") == 0) rule.allowInsecure = scheme != 2;
  else if (strcasecmp(secure, "true") == 0) rule.allowInsecure = false;
  else if (strcasecmp(secure, "false") == 0) rule.allowInsecure = true;
  else return false;
  if (kind == kHeaderRule && !parseHeaderPatterns(headers, rule.headerPatterns)) return false;
  if (isSocket_ && !parsePortList(toPorts, rule.ports)) return false;
  // The rule joins a list only after each part has been accepted, so a refused rule leaves nothing
  // behind.
  if (!ruleDomain(domain, rule.domain)) return false;
  std::vector<AllowRule>& rules = kind == kHeaderRule ? headerRules_ : accessRules_;
  if (rules.empty()) rules.reserve(8);  // skips the smallest steps of growth
  rules.push_back(std::move(rule));
  return true;
}

bool PolicyFile::allows(int32_t kind, const char* requester, bool requesterNotSecure,
                        const std::vector<std::string>& headerNames, int32_t port) const {
  // Ports are a matter of socket files only, and ports up to 1023 need a file that itself came
  // from below 1024. This holds for "*" port lists too.
  if (port != 0 && (!isSocket_ || (port <= 1023 && port_ >= 1024))) return false;
  const std::string who = requester ? requester : "";
  for (const AllowRule& rule : kind == kHeaderRule ? headerRules_ : accessRules_) {
    if (requesterNotSecure && !rule.allowInsecure) continue;
    if (port != 0) {
      bool inRange = false;
      for (const PortRange& range : rule.ports) inRange |= range.all || (range.from <= port && port <= range.to);
      if (!inRange) continue;
    }
    // Without header names this stays true. Each name given must match some pattern of this same
    // rule; names are not spread over several rules. Access rules hold no patterns, so any header
    // name rules them out.
    bool headersMatch = true;
    for (const std::string& header : headerNames) {
      bool matched = false;
      for (const std::string& pattern : rule.headerPatterns) {
        if (pattern == "*") matched = true;
        else if (pattern.back() == '*')
          matched = strncasecmp(header.c_str(), pattern.c_str(), pattern.size() - 1) == 0;
        else
          matched = strcasecmp(header.c_str(), pattern.c_str()) == 0;
        if (matched) break;
      }
      if (!matched) {
        headersMatch = false;
        break;
      }
    }
    if (!headersMatch) continue;
    // Admits every requester, including "*" and an empty one, once security, port and headers have
    // passed.
    if (rule.domain == "*") return true;
    // A requester of "*" is let in by a "*" rule alone and is not compared with names.
    if (who == "*") continue;
    const size_t n = rule.domain.size();
    if (n > 2 && rule.domain[0] == '*' && rule.domain[1] == '.') {
      // The suffix itself, or a name ending in '.' and the suffix.
      const char* suffix = rule.domain.c_str() + 2;
      const size_t sn = n - 2;
      // For "*.b.com" the suffix is "b.com": it matches "b.com" itself and "a.b.com", where the
      // byte before the suffix is a dot, but not "ab.com".
      if (who.size() == sn && strncasecmp(who.c_str(), suffix, sn) == 0) return true;
      if (who.size() > sn && who[who.size() - sn - 1] == '.' &&
          strncasecmp(who.c_str() + who.size() - sn, suffix, sn) == 0)
        return true;
      continue;
    }
    if (n == who.size() && strncasecmp(rule.domain.c_str(), who.c_str(), n) == 0) return true;
  }
  return false;
}

void PolicyFile::applySiteControl(const char* value) {
  // A site-control outside the master file is reported and has no effect on the server state.
  if (!isMaster_) {
    log(kPolicyLogWarning, kPolicySiteControlNotMaster, {effectiveUrl()});
    return;
  }
  if (!value) return;
  const int32_t scheme = schemeKind();
  int32_t kind = kMetaPolicyNotSet;
  // Values here are case-sensitive, unlike those of the HTTP header in applyMetaPolicyHeader().
  if (std::strcmp(value, "all") == 0) {
    kind = kMetaPolicyAll;
  } else if (std::strcmp(value, "by-content-type") == 0) {
    if (scheme != 1 && scheme != 2) return log(kPolicyLogError, kPolicyMetaBadByType, {effectiveUrl()});
    kind = kMetaPolicyByContentType;
  } else if (std::strcmp(value, "by-ftp-filename") == 0) {
    if (scheme != 3) return log(kPolicyLogError, kPolicyMetaBadByFtp, {effectiveUrl()});
    kind = kMetaPolicyByFtpFilename;
  } else if (std::strcmp(value, "master-only") == 0) {
    kind = kMetaPolicyMasterOnly;
  } else if (std::strcmp(value, "none") == 0) {
    kind = kMetaPolicyNone;
  } else if (std::strcmp(value, "none-this-response") == 0) {
    return log(kPolicyLogError, kPolicyMetaBadThisResponse, {effectiveUrl()});
  } else {
    return log(kPolicyLogError, kPolicyMetaFileUnknown, {effectiveUrl(), value});
  }
  // Placed after the checks, so a bad value is logged even when there is no server state to
  // change.
  if (!server_) return;
  int32_t& stored = isSocket_ ? server_->socketKind : server_->urlKind;
  int32_t& source = isSocket_ ? server_->socketSource : server_->urlSource;
  // The first source wins: site-control sets the policy only when nothing has set it yet. A
  // different value from an HTTP header stays and is logged; other earlier sources stay without a
  // message.
  if (source == kMetaSourceNotSet) {
    stored = kind;
    source = kMetaSourceSiteControl;
  } else if (source == kMetaSourceHttpHeader && stored != kind) {
    log(kPolicyLogError, kPolicyMetaFilePrevious, {value, effectiveUrl(), metaPolicyName(stored)});
  }
}

void PolicyFile::applyMetaPolicyHeader(const char* value, bool* noneThisResponse) {
  // Set before the null test, so the caller gets a definite answer even without a header.
  if (noneThisResponse) *noneThisResponse = false;
  if (!value) return;
  bool unknown = false, ftp = false, conflict = false;
  int32_t kind = kMetaPolicyNotSet;
  const char* p = value;
  for (;;) {
    while (*p == ' ' || *p == ',') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ',') ++p;
    const std::string token(start, size_t(p - start));
    int32_t found = kMetaPolicyNotSet;
    if (strcasecmp(token.c_str(), "none-this-response") == 0) {
      if (noneThisResponse) *noneThisResponse = true;
    } else if (strcasecmp(token.c_str(), "by-ftp-filename") == 0) {
      // Only noted for the log; it does not count as a policy, because found stays unset.
      ftp = true;
    } else if (strcasecmp(token.c_str(), "all") == 0) {
      found = kMetaPolicyAll;
    } else if (strcasecmp(token.c_str(), "by-content-type") == 0) {
      found = kMetaPolicyByContentType;
    } else if (strcasecmp(token.c_str(), "master-only") == 0) {
      found = kMetaPolicyMasterOnly;
    } else if (strcasecmp(token.c_str(), "none") == 0) {
      found = kMetaPolicyNone;
    } else {
      unknown = true;
    }
    if (found == kMetaPolicyNotSet) continue;
    if (kind != kMetaPolicyNotSet && kind != found) conflict = true;
    // The highest kind wins, which makes the enum order significant: "all,master-only" goes from 1
    // to 4 and is also logged as a conflict.
    if (found > kind) kind = found;
  }
  bool previousReported = false;
  int32_t previous = kMetaPolicyNotSet;
  if (kind != kMetaPolicyNotSet && server_) {
    // An equal value still changes the source to the header, so a later differing header is judged
    // against a header value.
    if (server_->urlSource == kMetaSourceNotSet || server_->urlKind == kind) {
      server_->urlKind = kind;
      server_->urlSource = kMetaSourceHttpHeader;
    } else {
      previousReported = true;
      // Saved before the overwrite below, because the message names the old policy.
      previous = server_->urlKind;
      // A header replaces a policy from any other source, but an earlier header gives way only to
      // a higher kind. After "none" (5) a header saying "all" (1) changes nothing and is still
      // logged.
      if (!(server_->urlSource == kMetaSourceHttpHeader && server_->urlKind > kind)) {
        server_->urlKind = kind;
        server_->urlSource = kMetaSourceHttpHeader;
      }
    }
  }
  const std::string& u = effectiveUrl();
  if (unknown) log(kPolicyLogError, kPolicyMetaHeaderUnknown, {u, value});
  if (ftp) log(kPolicyLogError, kPolicyMetaHeaderFtp, {u});
  if (conflict) log(kPolicyLogError, kPolicyMetaHeaderConflict, {u, value});
  if (previousReported) log(kPolicyLogError, kPolicyMetaHeaderPrevious, {value, u, metaPolicyName(previous)});
}

bool PolicyFile::covers(const char* url) const {
  if (!url) return false;
  GlintString decoded, normal, stripped;
  // Encoded dots and slashes are decoded first, so that the dot segments they form are resolved
  // too and cannot hide a path outside the scope.
  decodeDotAndSlash(url, decoded);
  if (!normaliseDotSegments(decoded.text() ? decoded.text() : "", normal)) return false;
  stripDefaultPort(normal.text() ? normal.text() : "", stripped);
  GlintString withSlash(stripped.text() ? stripped.text() : "");
  withSlash.append("/");
  canonicalizeUrlHost(withSlash);
  const std::string text = textOf(withSlash);
  auto within = [&text, this](const std::string& scope) {
    if (scope.empty() || text.size() < scope.size() || strncasecmp(text.c_str(), scope.c_str(), scope.size()) != 0)
      return false;
    // A socket scope names a host: the host must end there, so
    // "xmlsocket://h.example" does not cover "xmlsocket://h.example.evil".
    if (!isSocket_) return true;
    // The index is at most text.size(), where std::string yields a NUL, so an exact match without
    // a following byte is simply no match.
    const char next = text[scope.size()];
    return next == ':' || next == '/';
  };
  // URL files leave secondScope_ empty, and the empty test in the lambda keeps that from matching
  // everything.
  return within(scope_) || within(secondScope_);
}

int policyFilePrefixState(const char* text) {
  net::XmlTagScanner scanner;
  if (!text || !scanner.init(text, 6, false, true, true)) return 0;
  net::XmlToken t;
  bool first = true;
  for (;;) {
    const int r = scanner.next(t, net::defaultXmlEntities());
    // Covers both the end of a partial text and a scanner error, so a tag cut in half gives 0 and
    // not -1.
    if (r < 0) return 0;  // cannot tell yet
    const bool wasFirst = first;
    first = false;
    if (t.type == net::kXmlText && wasFirst && isByteOrderMarkText(t.text)) continue;
    if (t.type == net::kXmlDeclaration || t.type == net::kXmlDoctype) continue;
    return t.type == net::kXmlTag && std::strcmp(t.text, "cross-domain-policy") == 0 ? 1 : -1;
  }
}

// An undecided prefix counts as a possible policy file, so a caller can go on reading until the
// first element is complete.
bool looksLikePolicyFile(const char* text) { return policyFilePrefixState(text) != -1; }

}  // namespace tq
