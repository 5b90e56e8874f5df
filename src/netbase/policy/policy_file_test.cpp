/*
 * These tests feed policy documents, header values and URLs straight to PolicyFile as strings and
 * check what it keeps, allows and logs. Nothing is fetched, so the outcome depends on the text,
 * the URL or port the file was made with, and the server address if one was set. Files made by the
 * fixture write to one shared meta-policy record and one shared log. Later steps in a test
 * therefore see what earlier ones left, unless the test clears the log or resets the record first.
 */
#include "netbase/policy/policy_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

class RecordingLog : public PolicyLog {
 public:
  void message(int32_t level, int32_t number, const std::vector<std::string>& args) override {
    std::string line = std::to_string(number);
    for (const std::string& a : args) line += " " + a;
    lines.push_back(line);
  }
  // Kept apart from the message lines, so a test can expect no warnings and still see that a TLS
  // demand was reported.
  void tlsRequired(const PolicyFile& f) override { tls.push_back(f.url()); }
  std::vector<std::string> lines, tls;
};

const char kRoot[] = "<cross-domain-policy>";
const char kEnd[] = "</cross-domain-policy>";

// Wraps the body in the root element. Text meant to stand after the root's end has to be appended
// to the result, as in doc("") + "<x/>".
std::string doc(const std::string& body) { return std::string(kRoot) + body + kEnd; }

class PolicyFileTest : public ::testing::Test {
 protected:
  // The file gets pointers to the fixture's record and log, so two files made in one test act on
  // the same server state. Tests use that to see how a later file or header meets an earlier
  // decision.
  PolicyFile urlFile(const char* url = "http://h.example/crossdomain.xml") { return PolicyFile(url, &server, &log); }
  PolicyFile socketFile(int32_t port) {
    return PolicyFile::socketFile(("xmlsocket://h.example:" + std::to_string(port)).c_str(), "h.example", port,
                                  &server, &log);
  }
  // googletest builds a new fixture for each test, so this record starts fresh there. Within a
  // test it has to be reset by hand.
  ServerMetaPolicy server;
  RecordingLog log;
};

TEST_F(PolicyFileTest, DocumentGrammar) {
  // Several rows differ in one detail only. Text and CDATA are accepted inside an unknown element
  // but not directly under the root. An allow-access-from may be written as an open and close
  // pair, while site-control and tls-required must close themselves. White space may follow a byte
  // order mark, but a letter may not.
  struct Row {
    std::string text;
    bool valid;
  } rows[] = {
      {"<cross-domain-policy/>", true},
      {"<cross-domain-policy/><allow-access-from domain=\"*\"/>", false},
      {"\xEF\xBB\xBF\r\n<cross-domain-policy/>", true},
      {"\xFF\xFE <cross-domain-policy/>", true},
      {"\xEF\xBB\xBFx<cross-domain-policy/>", false},
      {"<?xml version=\"1.0\"?><!DOCTYPE cross-domain-policy SYSTEM \"x.dtd\"><cross-domain-policy/>", true},
      {"<cross-domain-policy/><?xml version=\"1.0\"?>", false},
      {doc("<!-- a comment --><allow-access-from domain=\"*\"/><!-- another -->"), true},
      {doc("<unknown a=\"1\"><inner>text<deeper/></inner><![CDATA[x]]></unknown>"), true},
      {doc("<unknown><inner></unknown>"), false},
      {doc("<unknown>"), false},
      {doc("<unknown><?xml version=\"1.0\"?></unknown>"), false},
      {doc("text"), false},
      {doc("<![CDATA[x]]>"), false},
      {"<other/>", false},
      {"", false},
      {kRoot, false},
      {doc("") + "<x/>", false},
      {doc("<cross-domain-policy/>"), false},
      {doc("</allow-access-from>"), false},
      {doc("</nothing>"), false},
      {doc("<allow-access-from domain=\"a.example\"></allow-access-from>"), true},
      {doc("<allow-access-from domain=\"a.example\">"), false},
      {doc("<allow-access-from domain=\"a.example\"><allow-access-from domain=\"b\"/></allow-access-from>"), false},
      {doc("<site-control permitted-cross-domain-policies=\"all\"/>"), true},
      {doc("<site-control/><site-control/>"), false},
      {doc("<site-control></site-control>"), false},
      {doc("<tls-required/>"), true},
      {doc("<tls-required></tls-required>"), false},
      {"<cross-domain-policy><allow-access-from domain=\"x\"/><", false},
  };
  for (const Row& r : rows) {
    // A new file for each row keeps the result of one document from reaching the next.
    PolicyFile f = urlFile();
    EXPECT_EQ(f.parse(r.text.c_str()), r.valid) << r.text;
  }

  // An invalid document keeps no rules; a bad allow element leaves it valid.
  PolicyFile f = urlFile();
  // The faulty "<x/>" comes after a well-formed rule, so the empty list below shows that rules
  // read before the error are discarded too.
  EXPECT_FALSE(f.parse((doc("<allow-access-from domain=\"a.example\"/>") + "<x/>").c_str()));
  EXPECT_TRUE(f.accessRules().empty());
  EXPECT_TRUE(f.parse(doc("<allow-access-from/><allow-access-from domain=\"a..b\"/>"
                          "<allow-access-from domain=\"a.example\"/>")
                          .c_str()));
  ASSERT_EQ(f.accessRules().size(), 1u);
  // The whole log is compared, and it is shared with the rows above. The two expected lines
  // therefore also show that the documents refused there for their grammar logged nothing.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"86 allow-access-from  http://h.example/crossdomain.xml",
                                                 "86 allow-access-from a..b http://h.example/crossdomain.xml"}));
}

TEST_F(PolicyFileTest, DeepNestingAndManyRulesStayIterative) {
  // A parser that called itself once per level could run out of stack at 100000 open elements, so
  // the nesting has to be tracked without recursion.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  PolicyFile f = urlFile();
  EXPECT_TRUE(f.parse(doc(deep).c_str()));
  // Cutting 4 characters removes exactly the last "</a>". The root's end tag then arrives while
  // one <a> is still open, and the document must fail.
  EXPECT_FALSE(f.parse(doc(deep.substr(0, deep.size() - 4)).c_str()));  // one left open

  std::string many;
  for (int i = 0; i < 100000; ++i) many += "<allow-access-from domain=\"h" + std::to_string(i) + ".example\"/>";
  EXPECT_TRUE(f.parse(doc(many).c_str()));
  // The same object has parsed two documents before this one. An exact count shows that a new
  // parse starts its rule list again instead of adding to it.
  EXPECT_EQ(f.accessRules().size(), 100000u);
  // The names run from h0 to h99999, so this asks for the very last rule.
  EXPECT_TRUE(f.allows(0, "h99999.example", false, {}, 0));

  // Bodies: NULs end the document, more than the cap is refused unread.
  const std::string body = doc("<allow-access-from domain=\"*\"/>") + std::string("\0<junk", 6);
  // The tail was built with an explicit length of 6, because a string made from the bare literal
  // would stop at the NUL and add nothing. Parsing succeeds only if the "<junk" behind the NUL is
  // ignored.
  EXPECT_TRUE(f.parseResponse(body.data(), body.size()));
  // The domain alone is as long as the cap, so the markup around it pushes the body over.
  std::string huge = doc("<allow-access-from domain=\"" + std::string(kMaxPolicyFileBytes, 'a') + "\"/>");
  EXPECT_FALSE(f.parseResponse(huge.data(), huge.size()));
  EXPECT_EQ(f.failureReason(), PolicyFile::kTooBig);
  EXPECT_EQ(log.lines.back(), "83 http://h.example/crossdomain.xml");
  EXPECT_FALSE(f.parseResponse("<html/>", 7));
  // The reason belongs to the latest response: the kTooBig from the call before is replaced.
  EXPECT_EQ(f.failureReason(), PolicyFile::kNotPolicyFile);
}

TEST_F(PolicyFileTest, DomainsSecureAndHeaderRules) {
  PolicyFile f = urlFile();
  ASSERT_TRUE(f.parse(doc("<allow-access-from domain=\"*.example.org\"/>"
                          "<allow-access-from domain=\"Exact.Example\"/>"
                          "<allow-access-from domain=\"::1\"/>"
                          "<allow-access-from domain=\"010.0.0.1\"/>"
                          "<allow-access-from domain=\"1.2.3\"/>"
                          "<allow-access-from domain=\"a.example\" secure=\"true\"/>"
                          "<allow-http-request-headers-from domain=\"*\" headers=\"X-Foo*,Content-Type\"/>"
                          "<allow-http-request-headers-from domain=\"*\" headers=\"X-A, X-B\"/>")
                          .c_str()));
  // A dropped rule leaves no gap. "a.example" is written sixth but sits at index 4, and the index
  // checks below depend on that.
  EXPECT_EQ(f.accessRules().size(), 5u);  // "1.2.3" is neither a host name nor an address
  EXPECT_EQ(f.accessRules()[2].domain, "[::1]");  // the canonical text, as requesters carry it
  // The leading zero is not taken as octal, which would have given 8.0.0.1.
  EXPECT_EQ(f.accessRules()[3].domain, "10.0.0.1");
  EXPECT_TRUE(f.accessRules()[4].allowInsecure);  // secure ignored in an http file
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "91 http://h.example/crossdomain.xml"), log.lines.end());
  {
    // Each such rule logs its own warning.
    log.lines.clear();
    PolicyFile g = urlFile();
    ASSERT_TRUE(g.parse(doc("<allow-access-from domain=\"a.example\" secure=\"false\"/>"
                            "<allow-access-from domain=\"b.example\" SECURE=\"true\"/>")
                            .c_str()));
    // The attribute's presence is what warns: "false" is reported like "true", and the name is
    // matched whatever its case.
    EXPECT_EQ(log.lines, std::vector<std::string>(2, "91 http://h.example/crossdomain.xml"));
  }
  // Kind 0 asks the access rules and kind 1 the header rules. "*.example.org" covers example.org
  // itself and names that end in ".example.org", so badexample.org stays out. "X-Foo*" needs the
  // whole prefix, so "x-fo" fails. The list "X-A, X-B" has a space after its comma and its element
  // is dropped whole, so even X-A is refused.
  struct Row {
    int32_t kind;
    const char* requester;
    std::vector<std::string> headers;
    bool allowed;
  } rows[] = {
      {0, "example.org", {}, true},
      {0, "www.EXAMPLE.org", {}, true},
      {0, "badexample.org", {}, false},
      {0, "exact.example", {}, true},
      {0, "x.exact.example", {}, false},
      {0, "10.0.0.1", {}, true},
      {0, "*", {}, false},
      {0, "a.example", {}, true},
      {1, "any.where", {"x-foo-bar", "content-type"}, true},
      {1, "any.where", {"x-fo"}, false},
      {1, "any.where", {"X-A"}, false},  // that element failed
      {1, "*", {}, true},
  };
  for (const Row& r : rows) EXPECT_EQ(f.allows(r.kind, r.requester, true, r.headers, 0), r.allowed) << r.requester;
  EXPECT_FALSE(f.allows(0, "a.example", true, {}, 80));  // no ports in URL files

  // An https file: rules without "secure" leave http requesters out.
  PolicyFile s = urlFile("https://h.example/crossdomain.xml");
  ASSERT_TRUE(s.parse(doc("<allow-access-from domain=\"a.example\"/>"
                          "<allow-access-from domain=\"b.example\" secure=\"false\"/>"
                          "<allow-access-from domain=\"c.example\" secure=\"maybe\"/>")
                          .c_str()));
  // The third argument marks a requester that came over an insecure connection. The same name
  // passes below once it is false.
  EXPECT_FALSE(s.allows(0, "a.example", true, {}, 0));
  EXPECT_TRUE(s.allows(0, "a.example", false, {}, 0));
  EXPECT_TRUE(s.allows(0, "b.example", true, {}, 0));
  // The value "maybe" makes its element a bad one, so only the rules for a.example and b.example
  // are kept.
  EXPECT_EQ(s.accessRules().size(), 2u);

  std::vector<std::string> patterns;
  // A star is accepted at the end of a pattern but not twice, and a trailing comma fails because
  // it leaves an empty pattern. The vector is reused across the calls, so the final comparison
  // also shows that a successful call does not add to older contents.
  EXPECT_TRUE(parseHeaderPatterns("*", patterns));
  EXPECT_FALSE(parseHeaderPatterns("", patterns));
  EXPECT_FALSE(parseHeaderPatterns("a,", patterns));
  EXPECT_FALSE(parseHeaderPatterns("a**", patterns));
  EXPECT_TRUE(parseHeaderPatterns("a*,b", patterns));
  EXPECT_EQ(patterns, (std::vector<std::string>{"a*", "b"}));
}

// One ASCII letter or dash is enough, and it is what separates a host name from a numeric address:
// "1.2.3" has neither. High bytes do not count as letters, so "\xC3\xA9.1" fails, but they do no
// harm next to one, as in "a\xC3\xA9".
TEST(PolicyHostName, LettersOrDashWithoutColonsBracketsOrStrayDots) {
  const struct {
    const char* text;
    bool host;
  } rows[] = {
      {"a.example", true}, {"-", true},      {"x-1.2", true},    {"*.Z9", true},     {"1.2.3", false},
      {"", false},         {"a..b", false},  {"ab.c..", false},  {".a", false},      {"a.", false},
      {"[a", false},       {"a]", false},    {"a:b", false},     {"ab:", false},     {":a", false},
      {"\xC3\xA9.1", false}, {"a\xC3\xA9", true},
  };
  for (const auto& row : rows) EXPECT_EQ(isPolicyHostName(row.text), row.host) << row.text;
}

TEST_F(PolicyFileTest, SocketPortsAndSecure) {
  // Port 843 makes a socket file the master, and 8080 below does not. The difference decides
  // whether rules may grant ports under 1024.
  PolicyFile master = socketFile(843);
  EXPECT_TRUE(master.isMaster());
  ASSERT_TRUE(master.parse(doc("<allow-access-from domain=\"*\" to-ports=\"80,443\"/>"
                               "<allow-access-from domain=\"n.example\"/>")
                               .c_str()));
  EXPECT_EQ(master.accessRules().size(), 1u);  // no to-ports: a bad allow element
  EXPECT_TRUE(master.allows(0, "a", true, {}, 443));
  EXPECT_FALSE(master.allows(0, "a", true, {}, 444));
  // Port 0 asks without naming a port, so the rule matches although it lists only 80 and 443.
  EXPECT_TRUE(master.allows(0, "a", true, {}, 0));

  log.lines.clear();
  PolicyFile high = socketFile(8080);
  EXPECT_FALSE(high.isMaster());
  ASSERT_TRUE(high.parse(doc("<allow-access-from domain=\"*\" to-ports=\"80,443\"/>"
                             "<allow-access-from domain=\"r.example\" to-ports=\"1000-2000\"/>"
                             "<allow-access-from domain=\"s.example\" to-ports=\"3000, 3001\"/>"
                             "<allow-access-from domain=\"t.example\" to-ports=\"5-1,70000,4000-4001\"/>")
                             .c_str()));
  // Only ports from 1024 up survive in this file. "80,443" is left with nothing, so its element
  // goes and r.example moves to index 0 with 1000-2000 cut to 1024-2000. That is why 1500 passes
  // below and 1000 does not.
  ASSERT_EQ(high.accessRules().size(), 2u);
  EXPECT_EQ(high.accessRules()[0].ports[0].from, 1024);
  EXPECT_EQ(high.accessRules()[0].ports[0].to, 2000);
  EXPECT_EQ(high.accessRules()[1].ports.size(), 1u);
  // The lines are counted by their number alone, since the arguments that follow it differ.
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& l) { return l[0] == '8' && l[1] == '5'; }),
            4);
  EXPECT_TRUE(high.allows(0, "r.example", true, {}, 1500));
  EXPECT_FALSE(high.allows(0, "r.example", true, {}, 1000));
  EXPECT_FALSE(high.allows(0, "r.example", true, {}, 80));  // low ports never from a high-port file

  // "secure" from a distant server is logged but counts; loopback is quiet.
  log.lines.clear();
  PolicyFile far = socketFile(843);
  ASSERT_TRUE(far.parse(doc("<allow-access-from domain=\"*\" to-ports=\"*\" secure=\"true\"/>").c_str()));
  EXPECT_EQ(log.lines, std::vector<std::string>{"92 xmlsocket://h.example:843 h.example"});
  // The rule's "*" covers port 1234, so the refusal can only come from "secure" meeting an
  // insecure requester.
  EXPECT_FALSE(far.allows(0, "a", true, {}, 1234));
  log.lines.clear();
  PolicyFile near = socketFile(843);
  IpAddress loopback;
  loopback.parse("127.0.0.1", false);
  // The address must be set before parsing, because the warning about "secure" is logged while the
  // rule is read.
  near.setAddress(loopback);
  ASSERT_TRUE(near.parse(doc("<allow-access-from domain=\"*\" to-ports=\"*\" secure=\"true\"/><tls-required/>").c_str()));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(log.tls, std::vector<std::string>{"xmlsocket://h.example:843"});
  PolicyFile tls = PolicyFile::socketFile("tlssocket://h.example:843", "h.example", 843, &server, &log);
  ASSERT_TRUE(tls.parse(doc("<tls-required/>").c_str()));
  // The log is shared with the file above, so a count still at 1 means this file reported nothing.
  EXPECT_EQ(log.tls.size(), 1u);  // already over TLS: nothing more to add
}

TEST_F(PolicyFileTest, ScopesAndMasterUrls) {
  // The port is kept, while path and query give way to the master's path. Text without a scheme
  // comes back unchanged.
  EXPECT_EQ(masterPolicyUrl("http://h.example:8080/a/b.xml?q"), "http://h.example:8080/crossdomain.xml");
  EXPECT_EQ(masterPolicyUrl("http://h.example"), "http://h.example/crossdomain.xml");
  EXPECT_EQ(masterPolicyUrl("nothing"), "nothing");

  PolicyFile master = urlFile();
  EXPECT_TRUE(master.isMaster());
  EXPECT_EQ(master.scope(), "http://h.example/");
  PolicyFile sub = urlFile("http://h.example/data/sub/policy.xml?x=/y");
  EXPECT_FALSE(sub.isMaster());
  // The folder ends at the last slash of the path. The slash inside the query "?x=/y" does not
  // count, or the scope would reach too far.
  EXPECT_EQ(sub.scope(), "http://h.example/data/sub/");
  // Targets are normalized before they are compared: host case and the default port 80 make no
  // difference, and dot segments are resolved, also when written as %2e. So /data/sub/../../x
  // becomes /x, which lies outside /data/sub/, though its text begins with the scope.
  struct Row {
    const char* url;
    bool covered;
  } rows[] = {
      {"http://h.example/data/sub/file.txt", true},
      {"http://H.EXAMPLE/data/sub/deeper/x", true},
      {"http://h.example:80/data/sub/x", true},
      {"http://h.example/data/sub", true},
      {"http://h.example/data/other/x", false},
      {"http://h.example/data/sub/../../x", false},
      {"http://h.example/data/sub/%2e%2e/x", false},
      {"http://h.example.evil/data/sub/x", false},
      {"https://h.example/data/sub/x", false},
  };
  for (const Row& r : rows) EXPECT_EQ(sub.covers(r.url), r.covered) << r.url;
  EXPECT_TRUE(master.covers("http://h.example/anything/at/all"));
  sub.setFinalUrl("http://h.example/crossdomain.xml");  // a redirect to the master URL
  EXPECT_TRUE(sub.isMaster());
  // Without a path the scope still ends in a slash, placed after the host and not after the query.
  EXPECT_EQ(urlFile("http://h.example?x").scope(), "http://h.example/");

  PolicyFile sock = socketFile(843);
  // A socket file's scope is its host: the target's port may differ from 843, and both socket
  // schemes count. Whether a port is granted is left to the rules.
  EXPECT_TRUE(sock.covers("xmlsocket://h.example:5000"));
  EXPECT_TRUE(sock.covers("tlssocket://h.example:5000"));
  EXPECT_FALSE(sock.covers("xmlsocket://other.example:5000"));
  // The host ends the scope: a longer host under another domain is not covered.
  EXPECT_FALSE(sock.covers("xmlsocket://h.example.evil:5000"));
  EXPECT_FALSE(sock.covers("xmlsocket://h.examplex:5000"));

  EXPECT_EQ(master.schemeKind(), 1);
  EXPECT_EQ(urlFile("HTTPS://h/x").schemeKind(), 2);
  EXPECT_EQ(urlFile("ftp://h/x").schemeKind(), 3);
  EXPECT_EQ(sock.schemeKind(), 4);

  // A text that breaks off early, such as "<cross", still counts as a policy file, because nothing
  // in it contradicts one yet. A different first element or plain text does.
  struct Looks {
    const char* text;
    bool yes;
  } looks[] = {{"", true},           {"<cross", true},   {"<?xml version=\"1.0\"?><cross-domain-policy>", true},
               {"<html>", false},    {"hello", false},   {"\xEF\xBB\xBF\n<cross-domain-policy", true},
               {"<!DOCTYPE x><cross-domain-policy/>", true}};
  for (const Looks& l : looks) EXPECT_EQ(looksLikePolicyFile(l.text), l.yes) << l.text;
}

TEST_F(PolicyFileTest, MetaPolicies) {
  // site-control only counts in the master file.
  PolicyFile sub = urlFile("http://h.example/sub/p.xml");
  sub.applySiteControl("none");
  EXPECT_EQ(server.urlKind, kMetaPolicyNotSet);
  EXPECT_EQ(log.lines.back(), "72 http://h.example/sub/p.xml");

  PolicyFile master = urlFile();
  // The value is matched by exact case here, so "ALL" is turned down, while the header form
  // further down accepts it. A refused value leaves both kind and source unset.
  struct Row {
    const char* value;
    int32_t kind;
    const char* logged;
  } rows[] = {
      {"by-ftp-filename", kMetaPolicyNotSet, "74 http://h.example/crossdomain.xml"},
      {"none-this-response", kMetaPolicyNotSet, "75 http://h.example/crossdomain.xml"},
      {"ALL", kMetaPolicyNotSet, "76 http://h.example/crossdomain.xml ALL"},
      {"by-content-type", kMetaPolicyByContentType, nullptr},
  };
  for (const Row& r : rows) {
    // Without this reset a kind set by one row would still be on record for the next.
    server = {};
    log.lines.clear();
    master.applySiteControl(r.value);
    EXPECT_EQ(server.urlKind, r.kind) << r.value;
    // The kind is used as a truth value, which relies on kMetaPolicyNotSet being 0.
    EXPECT_EQ(server.urlSource, r.kind ? kMetaSourceSiteControl : kMetaSourceNotSet) << r.value;
    if (r.logged) EXPECT_EQ(log.lines, std::vector<std::string>{r.logged}) << r.value;
    else EXPECT_TRUE(log.lines.empty()) << r.value;
  }
  server = {};
  PolicyFile ftp = urlFile("ftp://h.example/crossdomain.xml");
  // The two filters belong to different schemes: by-content-type takes effect for the http file
  // above and by-ftp-filename for this ftp one, not the other way round.
  ftp.applySiteControl("by-content-type");
  EXPECT_EQ(server.urlKind, kMetaPolicyNotSet);
  ftp.applySiteControl("by-ftp-filename");
  EXPECT_EQ(server.urlKind, kMetaPolicyByFtpFilename);
  // Socket files keep the socket pair.
  server = {};
  PolicyFile sock = socketFile(843);
  sock.applySiteControl("master-only");
  EXPECT_EQ(server.socketKind, kMetaPolicyMasterOnly);
  EXPECT_EQ(server.urlKind, kMetaPolicyNotSet);

  // Headers: the strictest kind wins; conflicts and earlier kinds are told.
  server = {};
  log.lines.clear();
  bool noneThis = false;
  // The whole header value goes into the log line, not just the kinds that clash.
  master.applyMetaPolicyHeader("none,all", &noneThis);
  EXPECT_EQ(server.urlKind, kMetaPolicyNone);
  EXPECT_EQ(server.urlSource, kMetaSourceHttpHeader);
  EXPECT_EQ(log.lines, std::vector<std::string>{"69 http://h.example/crossdomain.xml none,all"});
  // The braces fill urlKind and urlSource. With a kind already set by a header, a differing later
  // header is logged and changes nothing.
  server = {kMetaPolicyMasterOnly, kMetaSourceHttpHeader};
  log.lines.clear();
  master.applyMetaPolicyHeader("all", &noneThis);
  EXPECT_EQ(server.urlKind, kMetaPolicyMasterOnly);
  EXPECT_EQ(log.lines, std::vector<std::string>{"70 all http://h.example/crossdomain.xml master-only"});
  // The same earlier kind, now from a site-control element, does give way, so the source decides
  // who wins and not the strictness. The value also shows that empty pieces are skipped, spaces
  // trimmed and case ignored.
  server = {kMetaPolicyMasterOnly, kMetaSourceSiteControl};
  master.applyMetaPolicyHeader(" , ALL", &noneThis);
  EXPECT_EQ(server.urlKind, kMetaPolicyAll);
  EXPECT_EQ(server.urlSource, kMetaSourceHttpHeader);
  log.lines.clear();
  // none-this-response concerns a single response, so it is returned through the flag and not
  // stored as the server's kind.
  master.applyMetaPolicyHeader("none-this-response, bogus ,by-ftp-filename", &noneThis);
  EXPECT_TRUE(noneThis);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "67 http://h.example/crossdomain.xml none-this-response, bogus ,by-ftp-filename",
                           "68 http://h.example/crossdomain.xml"}));
  // A file's site-control after a header kind: the header's kind stays.
  server = {kMetaPolicyNone, kMetaSourceHttpHeader};
  log.lines.clear();
  master.applySiteControl("all");
  EXPECT_EQ(server.urlKind, kMetaPolicyNone);
  EXPECT_EQ(log.lines, std::vector<std::string>{"77 all http://h.example/crossdomain.xml none"});
  // A number outside the known kinds gives an empty string and not null, so the result can go
  // straight into a log line.
  EXPECT_STREQ(metaPolicyName(9), "");
  EXPECT_STREQ(metaPolicyName(kMetaPolicyByContentType), "by-content-type");
}

}  // namespace
}  // namespace tq
