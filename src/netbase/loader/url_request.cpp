#include "netbase/loader/url_request.h"

#include <strings.h>

#include <cstring>

namespace tq {

UrlRequestFlags UrlRequestFlags::fromWord(uint64_t w) {
  auto byte = [w](int i) { return ((w >> (8 * i)) & 0xff) != 0; };
  UrlRequestFlags f;
  f.manageCookies = byte(0);
  f.followRedirects = byte(1);
  f.useCache = byte(2);
  f.cacheResponse = byte(3);
  f.authenticate = byte(4);
  f.synchronous = byte(5);
  f.httpAll = byte(6);
  f.extraFlag = byte(7);
  return f;
}

UrlRequest::~UrlRequest() {
  release();
  body_.clear();
  headerText_.clear();
}

void UrlRequest::setRequest(const ParsedUrl& url, const char* body, int32_t bodyLength, const char* headerText,
                            int32_t kind, double idleTimeoutMs, const char* method, const char* userAgent,
                            uint64_t flagWord, int32_t movieVersion) {
  currentUrl_ = url;
  firstUrl_ = url;
  released_ = false;
  contentTypeSet_ = false;
  body_.clear();
  const bool isGet = method && strcasecmp(method, "GET") == 0;
  if (!isGet && body) {
    size_t n = bodyLength > 0 ? size_t(bodyLength) : std::strlen(body);
    body_.assign(body, body + n);
  }
  headerText_.assign(headerText, -1);
  if (!method) {
    method_.assign(body_.empty() ? "GET" : "POST", -1);
  } else if (strcasecmp(method, "POST") == 0) {
    method_.assign(!body_.empty() || movieVersion > 7 ? "POST" : "GET", -1);
  } else {
    method_.assign(isGet ? "GET" : method, -1);
  }
  userAgent_.assign(userAgent, -1);
  flags_ = UrlRequestFlags::fromWord(flagWord);
  idleTimeoutMs_ = idleTimeoutMs;
  idleTimeoutGiven_ = true;
  kind_ = kind;
}

void UrlRequest::setCredentials(const char* user, const char* password) {
  user_.assign(user ? user : "");
  password_.assign(user_.empty() || !password ? "" : password);
}

void UrlRequest::release() {
  user_.clear();
  password_.clear();
  if (released_) return;
  released_ = true;
  method_.clear();
  userAgent_.clear();
}

bool UrlRequest::adjustMethodForRedirect(int32_t status) {
  const char* m = method_.text() ? method_.text() : "";
  if (strcasecmp(m, "POST") == 0) {
    if (status == 307) return false;
    method_.assign("GET", -1);
  } else if (strcasecmp(m, "GET") != 0 && strcasecmp(m, "HEAD") != 0) {
    return false;
  }
  body_.clear();
  return true;
}

}  // namespace tq
