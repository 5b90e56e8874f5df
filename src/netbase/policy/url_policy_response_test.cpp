/*
 * Runs tables of made-up responses through the policy decision and the meta-policy check, without
 * any network. The first test compares the returned state and the exact sequence of logged message
 * numbers, then confirms that a meta-policy header reaches the server object. The second sets the
 * content type by hand and checks both the answer and the state the server is left in. Each row
 * gets its own server state, since both functions can change it.
 */
#include "netbase/policy/url_policy_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netbase/loader/header_block.h"

namespace tq {
namespace {

// Keeps only the message numbers, in the order they were logged; levels and arguments are not
// checked by these tests.
class ResponseLog : public PolicyLog {
 public:
  void message(int32_t, int32_t number, const std::vector<std::string>&) override { numbers.push_back(number); }
  std::vector<int32_t> numbers;
};

const std::string kPolicy = "<cross-domain-policy><allow-access-from domain=\"*\"/></cross-domain-policy>";

TEST(UrlPolicyResponseTest, RedirectsTypesAndMetaHeaders) {
  // An empty final means no redirect. In the last row the policy text is followed by
  // kMaxPolicyFileBytes spaces, so the body exceeds the limit by exactly the length of the policy
  // text and fails on size alone.
  struct Row {
    const char* requested;
    const char* final;
    const char* headers;  // null: no header block
    std::string body;
    bool unique;
    int32_t state;
    std::vector<int32_t> messages;
  } rows[] = {
      {"http://h.example/crossdomain.xml", "", "Content-Type: text/x-cross-domain-policy\r\n", kPolicy, true,
       kPolicyValid, {}},
      {"http://h.example/crossdomain.xml", "", "Content-Type: application/xml; charset=utf-8\r\n", kPolicy, true,
       kPolicyValid, {}},
      {"http://h.example/crossdomain.xml", "", "Content-Type: application/octet-stream\r\n", kPolicy, true,
       kPolicyRejected, {61}},
      {"http://h.example/crossdomain.xml", "", "X-Other: 1\r\n", kPolicy, true, kPolicyRejected, {62}},
      {"http://h.example/crossdomain.xml", "", nullptr, kPolicy, true, kPolicyValid, {}},
      // A redirect to another domain is refused; within it, the scope follows.
      {"http://h.example/crossdomain.xml", "http://evil.example/crossdomain.xml", "Content-Type: text/xml\r\n",
       kPolicy, true, kPolicyRejected, {65}},
      {"http://h.example/a/p.xml", "http://h.example/b/p.xml", "Content-Type: text/xml\r\n", kPolicy, true,
       kPolicyValid, {64}},
      {"http://h.example/crossdomain.xml", "", "Content-Type: text/xml\r\n", kPolicy, false, kPolicyDuplicate, {}},
      {"http://h.example/crossdomain.xml", "",
       "Content-Type: text/xml\r\nX-Permitted-Cross-Domain-Policies: none-this-response\r\n", kPolicy, true,
       kPolicyRejected, {71}},
      {"http://h.example/crossdomain.xml", "http://h.example/\xc3\xa9/p.xml", "Content-Type: text/xml\r\n", kPolicy,
       true, kPolicyRejected, {64, 103}},
      {"http://h.example/crossdomain.xml", "", "Content-Type: text/html\r\n", "<html></html>", true,
       kPolicyRejected, {56}},
      // Bodies above 1 MB are refused unread.
      {"http://h.example/crossdomain.xml", "", "Content-Type: text/xml\r\n",
       kPolicy + std::string(kMaxPolicyFileBytes, ' '), true, kPolicyRejected, {83}},
  };
  for (const Row& r : rows) {
    ServerMetaPolicy server;
    ResponseLog log;
    PolicyFile file(r.requested, &server, &log);
    // The block is built for every row, but a row with null headers hands over a null pointer
    // instead, which is what makes the decision report unreadable headers.
    HttpHeaderBlock block(r.headers, HttpHeaderBlock::kRawLines);
    UrlPolicyResponse response;
    response.requestedUrl = r.requested;
    response.finalUrl = r.final;
    response.data = r.body.data();
    response.length = r.body.size();
    response.headers = r.headers ? &block : nullptr;
    response.unique = r.unique;
    bool unreadable = false;
    EXPECT_EQ(decideUrlPolicyResponse(file, response, &unreadable), r.state) << r.requested << " " << r.final;
    // Comparing whole vectors checks the order as well as the numbers: the redirect to a path with
    // a high byte must give 64 and then 103.
    EXPECT_EQ(log.numbers, r.messages) << r.final << " " << (r.headers ? r.headers : "");
    // Only a missing block counts as unreadable. The "X-Other" row has a block without a content
    // type, so its flag stays false and it is rejected for the type instead.
    EXPECT_EQ(unreadable, r.headers == nullptr);
  }

  // The meta-policy header reaches the server's state.
  ServerMetaPolicy server;
  PolicyFile file("http://h.example/crossdomain.xml", &server, nullptr);
  // The name without the "X-" prefix exercises the second header lookup, which runs only when the
  // prefixed name is absent.
  HttpHeaderBlock block("Content-Type: text/xml\r\nPermitted-Cross-Domain-Policies: master-only\r\n",
                        HttpHeaderBlock::kRawLines);
  UrlPolicyResponse response;
  response.requestedUrl = "http://h.example/crossdomain.xml";
  // finalUrl keeps its null default here, so the requested URL serves as the final one; the later
  // call also passes null for the unreadable flag.
  response.data = kPolicy.data();
  response.length = kPolicy.size();
  response.headers = &block;
  EXPECT_EQ(decideUrlPolicyResponse(file, response, nullptr), kPolicyValid);
  EXPECT_EQ(server.urlKind, kMetaPolicyMasterOnly);
  EXPECT_EQ(server.urlSource, kMetaSourceHttpHeader);
}

// The first three rows begin with no meta-policy, so the call itself chooses one: a policy content
// type gives by-content-type, and "text/xml" gives master-only, which refuses /sub/p.xml but
// accepts /crossdomain.xml. The other rows begin with a source set, and their kind must come out
// unchanged.
TEST(UrlPolicyResponseTest, MetaPolicyAcceptance) {
  struct Row {
    const char* url;
    const char* type;
    ServerMetaPolicy server;
    bool accepted;
    int32_t kindAfter;
  } rows[] = {
      {"http://h/sub/p.xml", "text/x-cross-domain-policy", {}, true, kMetaPolicyByContentType},
      {"http://h/sub/p.xml", "text/xml", {}, false, kMetaPolicyMasterOnly},
      {"http://h/crossdomain.xml", "text/xml", {}, true, kMetaPolicyMasterOnly},
      {"http://h/sub/p.xml", "text/xml", {kMetaPolicyAll, kMetaSourceSiteControl}, true, kMetaPolicyAll},
      {"http://h/sub/p.xml", "text/xml", {kMetaPolicyByContentType, kMetaSourceHttpHeader}, false,
       kMetaPolicyByContentType},
      {"http://h/sub/p.xml", "TEXT/cross-domain-policy", {kMetaPolicyByContentType, kMetaSourceHttpHeader}, true,
       kMetaPolicyByContentType},
      {"ftp://h/sub/CROSSDOMAIN.XML", "", {kMetaPolicyByFtpFilename, kMetaSourceSiteControl}, true,
       kMetaPolicyByFtpFilename},
      {"ftp://h/sub/other.xml", "", {kMetaPolicyByFtpFilename, kMetaSourceSiteControl}, false,
       kMetaPolicyByFtpFilename},
      {"http://h/crossdomain.xml", "text/xml", {kMetaPolicyNone, kMetaSourceSiteControl}, false, kMetaPolicyNone},
      {"http://h/sub/p.xml", "text/xml", {kMetaPolicyMasterOnly, kMetaSourceSiteControl}, false,
       kMetaPolicyMasterOnly},
  };
  // Rows are copied because the call writes to the server state inside them.
  for (Row r : rows) {
    // The file and the call below must share the same server object, as they do in real use of the
    // pair.
    PolicyFile file(r.url, &r.server, nullptr);
    file.contentType = r.type;
    EXPECT_EQ(acceptedByMetaPolicy(file, r.server), r.accepted) << r.url << " " << r.type;
    EXPECT_EQ(r.server.urlKind, r.kindAfter) << r.url;
  }
}

}  // namespace
}  // namespace tq
