/*
 * Turns a finished load of a policy file into a state, then decides whether the server's
 * meta-policy lets a valid file count. The first step records the final URL, content type and
 * meta-policy header on the file before it judges anything, and reads the document only after all
 * other checks have passed. The second step relies on the content type and final URL stored by the
 * first, so it has to run after it. Both report through the file's log, which may be null.
 */
#include "netbase/policy/url_policy_response.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "netbase/loader/header_block.h"
#include "netbase/url/url_rules.h"

namespace tq {

namespace {

bool responseStartsNoCase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Only the part before '?' is scanned, so a raw high byte in the query does not count.
bool highByteBeforeQuery(const char* url) {
  for (const char* p = url; *p && *p != '?'; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  return false;
}

bool isPolicyContentType(const std::string& type) {
  return strcasecmp(type.c_str(), "text/x-cross-domain-policy") == 0 ||
         strcasecmp(type.c_str(), "text/cross-domain-policy") == 0;
}

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

}  // namespace

int32_t decideUrlPolicyResponse(PolicyFile& file, const UrlPolicyResponse& r, bool* headersUnreadable) {
  if (headersUnreadable) *headersUnreadable = false;
  const std::string requested = r.requestedUrl ? r.requestedUrl : "";
  // A null or empty final URL means that no redirect took place.
  const std::string final = r.finalUrl && *r.finalUrl ? r.finalUrl : requested;
  // The scope has to be saved before setFinalUrl, because the redirect warning below depends on
  // whether it changed.
  const std::string oldScope = file.scope();
  file.setFinalUrl(final.c_str());
  const bool redirectPermitted = isNetworkSchemeUrl(final.c_str()) && sameDomain(requested.c_str(), final.c_str(), true);
  const int32_t scheme = file.schemeKind();
  // acceptable starts as true so that other schemes, and responses without a header block, skip
  // the content type test.
  bool acceptable = true, hasType = false, noneThisResponse = false;
  if (scheme == 1 || scheme == 2) {
    if (r.headers && r.headers->hasHeaders()) {
      std::string type;
      hasType = r.headers->findHeaderValue("Content-Type", type);
      // Parameters are cut off before the comparison: "application/xml; charset=utf-8" becomes
      // "application/xml". Without a semicolon, find returns npos and substr keeps the whole text.
      file.contentType = trimmed(type.substr(0, type.find(';')));
      acceptable = hasType && (responseStartsNoCase(file.contentType, "text/") ||
                               strcasecmp(file.contentType.c_str(), "application/xml") == 0 ||
                               strcasecmp(file.contentType.c_str(), "application/xhtml+xml") == 0);
      std::string meta;
      if (r.headers->findHeaderValue("X-Permitted-Cross-Domain-Policies", meta) ||
          r.headers->findHeaderValue("Permitted-Cross-Domain-Policies", meta))
        file.applyMetaPolicyHeader(meta.c_str(), &noneThisResponse);
    } else if (headersUnreadable) {
      *headersUnreadable = true;
    }
  }
  PolicyLog* log = file.policyLog();
  auto tell = [log](int32_t level, int32_t number, std::vector<std::string> args) {
    if (log) log->message(level, number, args);
  };
  // This warning comes before the refusals, so a same-domain redirect to a URL with a high byte
  // logs both messages.
  if (redirectPermitted && file.scope() != oldScope) tell(kPolicyLogWarning, kPolicyRedirected, {requested, final});
  if (highByteBeforeQuery(final.c_str())) {
    tell(kPolicyLogError, kPolicyHighByteUrl, {final});
    return kPolicyRejected;
  }
  if (!redirectPermitted) {
    tell(kPolicyLogError, kPolicyCrossDomainRedirect, {requested, final});
    return kPolicyRejected;
  }
  // A duplicate returns before its document is parsed, yet its final URL, content type and
  // meta-policy header have already been applied.
  if (!r.unique) return kPolicyDuplicate;
  if (noneThisResponse) {
    tell(kPolicyLogError, kPolicyNoneThisResponse, {final});
    return kPolicyRejected;
  }
  if (!acceptable) {
    if (!hasType) tell(kPolicyLogError, kPolicyNoContentType, {final});
    else tell(kPolicyLogError, kPolicyBadContentType, {final, file.contentType});
    return kPolicyRejected;
  }
  if (!file.parseResponse(r.data, r.length)) {
    if (file.failureReason() == PolicyFile::kNotPolicyFile) tell(kPolicyLogError, kPolicyBadFile, {final});
    return kPolicyRejected;
  }
  return kPolicyValid;
}

// The first file seen while no source is set fixes the server's meta-policy, and later files are
// judged by that choice. The order of calls therefore affects the result.
bool acceptedByMetaPolicy(PolicyFile& file, ServerMetaPolicy& server) {
  PolicyLog* log = file.policyLog();
  const std::string& final = file.finalUrl();
  if (server.urlSource == kMetaSourceNotSet) {
    if (isPolicyContentType(file.contentType)) {
      server.urlKind = kMetaPolicyByContentType;
      server.urlSource = kMetaSourceMasterContentType;
      if (log) log->message(kPolicyLogWarning, kPolicyMetaImplicit, {final});
      return true;
    }
    server.urlKind = kMetaPolicyMasterOnly;
    server.urlSource = kMetaSourceDefault;
    if (log) log->message(kPolicyLogWarning, kPolicyMetaDefault, {});
    return file.isMaster();
  }
  switch (server.urlKind) {
    case kMetaPolicyAll:
      return true;
    case kMetaPolicyByContentType:
      return isPolicyContentType(file.contentType);
    case kMetaPolicyByFtpFilename: {
      const size_t slash = final.rfind('/');
      // The comparison starts at the last slash, so "/sub/CROSSDOMAIN.XML" matches in any
      // directory while "/my-crossdomain.xml" does not.
      return slash != std::string::npos && strcasecmp(final.c_str() + slash, "/crossdomain.xml") == 0;
    }
    case kMetaPolicyMasterOnly:
      return file.isMaster();
    default:
      return false;
  }
}

}  // namespace tq
