// UrlRequest: the request half of a platform URL stream - the URL first
// asked for and the current one, the body and header text, the method
// after the method rule, the flag bytes and the idle time-out - with the
// response rules the stream applies (success status, method on redirect).
//
// Ownership is plain: the record owns its copies and frees each once,
// whether `release` ran before the destructor or not. A null body is no
// body, whatever length comes with it.
//
// Not built yet: the provider around it (asynchronous message target,
// collector root, target handle and script-2 target value, holder, client
// callbacks); they come with the player's loader.
#pragma once

#include <cstdint>
#include <vector>

#include "netbase/url/parsed_url.h"
#include "platform/text/glint_string.h"
#include "platform/text/secret_text.h"

namespace tq {

struct UrlRequestFlags {
  bool manageCookies = true;
  bool followRedirects = true;
  bool useCache = true;
  bool cacheResponse = false;
  bool authenticate = true;
  bool synchronous = false;
  bool httpAll = false;
  bool extraFlag = false;
  // Bytes of the packed word, lowest first, in the order above.
  static UrlRequestFlags fromWord(uint64_t word);
};

class UrlRequest {
 public:
  UrlRequest() = default;
  UrlRequest(const UrlRequest&) = delete;
  UrlRequest& operator=(const UrlRequest&) = delete;
  ~UrlRequest();

  // `movieVersion` is the player's: a POST without a body stays POST only
  // above version 7. A body length of 0 with a body means its NUL-ended text.
  void setRequest(const ParsedUrl& url, const char* body, int32_t bodyLength, const char* headerText, int32_t kind,
                  double idleTimeoutMs, const char* method, const char* userAgent, uint64_t flagWord,
                  int32_t movieVersion);
  // The login the stream answers an authentication challenge with (never
  // sent unasked, and only to the first URL's origin). Both texts are
  // secrets: wiped when the request is released or replaced.
  void setCredentials(const char* user, const char* password);
  const SecretText& user() const { return user_; }
  const SecretText& password() const { return password_; }
  bool hasCredentials() const { return !user_.empty(); }
  // Gives up the request's texts (the credentials wiped); safe to call more
  // than once.
  void release();

  static bool isSuccessStatus(int32_t status) { return status == 0 || (status >= 200 && status <= 299); }
  // False when the redirect is not followed; a followed redirect drops the
  // body (POST becomes GET unless the status is 307).
  bool adjustMethodForRedirect(int32_t status);

  const ParsedUrl& currentUrl() const { return currentUrl_; }
  const ParsedUrl& firstUrl() const { return firstUrl_; }
  void setCurrentUrl(const char* text) { currentUrl_.parse(text); }
  const std::vector<char>& body() const { return body_; }
  bool hasBody() const { return !body_.empty(); }
  const GlintString& headerText() const { return headerText_; }
  const GlintString& method() const { return method_; }
  const GlintString& userAgent() const { return userAgent_; }
  const UrlRequestFlags& flags() const { return flags_; }
  int32_t kind() const { return kind_; }
  double idleTimeoutMs() const { return idleTimeoutMs_; }
  bool idleTimeoutGiven() const { return idleTimeoutGiven_; }
  bool released() const { return released_; }
  // The content type on the header text's first line was chosen by the
  // requester, not defaulted: it is sent even without a body.
  void setContentTypeSet(bool set) { contentTypeSet_ = set; }
  bool contentTypeSet() const { return contentTypeSet_; }

 private:
  ParsedUrl currentUrl_;
  ParsedUrl firstUrl_;
  std::vector<char> body_;
  GlintString headerText_;
  GlintString method_;
  GlintString userAgent_;
  UrlRequestFlags flags_;
  SecretText user_;
  SecretText password_;
  int32_t kind_ = 0;
  double idleTimeoutMs_ = 0;
  bool idleTimeoutGiven_ = false;
  bool released_ = false;
  bool contentTypeSet_ = false;
};

}  // namespace tq
