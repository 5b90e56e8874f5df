/*
 * Exercises the URL record and its text functions, mostly through tables of rows that one loop
 * runs, with the row's input added to failure messages. Two further tests compare the record with
 * other URL readers: libcurl, called in the process, and Node, run as a child process over a
 * temporary file and skipped when it returns nothing. Inputs on which the readers differ have the
 * expected result of both sides written down, so a change in either one shows up. The tests share
 * no state beyond a few helpers that turn results into comparable strings.
 */
#include "netbase/url/parsed_url.h"

#include <curl/curl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "netbase/url/ip_address.h"

#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tq {
namespace {

// text() may be null, which std::string cannot be built from. As a result the tests do not tell a
// cleared string from an empty one.
std::string str(const GlintString& s) { return s.text() ? s.text() : ""; }

// Rows fill this by position, so the order of the fields matters. kind holds the number of a
// UrlKind: 0 is http, 2 is file, 4 a remote share.
struct Parsed {
  int kind;
  const char* host;
  const char* server;
  const char* path;
  int port;
  int serverPort;
};

// The first row shows how host and server differ: the host scan stops at the colon after "u" and
// takes "pw" as a port, giving 0, while the server scan starts after the '@'. The https rows keep
// 443 in both ports, whereas http without a port has serverPort -1.
TEST(ParsedUrlTest, SchemeTable) {
  struct Row {
    const char* text;
    Parsed want;
  } rows[] = {
      {"http://u:pw@h:8080/a?b#c", {0, "u", "h", "pw@h:8080/a?b#c", 0, 8080}},
      {"http://h:8080/a?b#c", {0, "h", "h", "/a?b#c", 8080, 8080}},
      {"https://h/", {0, "h", "h", "/", 443, 443}},
      {"http://h", {0, "h", "h", "", 80, -1}},
      {"HTTP://h", {0, "h", "h", "", 80, -1}},
      {"  \thttp://h/x", {0, "h", "h", "/x", 80, -1}},
      {"http:h/x", {0, "h", "h", "/x", 80, -1}},
      {"ftp://f.example:21/p", {1, "f.example", "f.example", "/p", 21, 21}},
      {"rtmp://m/app", {3, "m", "", "/app", -1, -1}},
      {"RTMPS://m:1935/app", {3, "m", "", "/app", 1935, -1}},
      {"app:/dir/x.qpv", {5, "", "", "dir/x.qpv", -1, 80}},
      {"app://localhost/x", {5, "", "", "x", -1, 80}},
      {"app://other/x", {5, "", "", "other/x", -1, 80}},
      {"app-storage:/s.db", {6, "", "", "s.db", -1, 80}},
      {"ad://slot/1", {7, "slot", "", "/1", -1, 80}},
      {"ws://w:9/s", {8, "w", "", "/s", 9, 80}},
      {"wss://w/s", {8, "w", "", "/s", 443, 443}},
      {"blob:https%3a//h/x", {0, "h", "h", "/x", 443, 443}},
      {"https%3a//h/x", {2, "", "", "https%3a//h/x", 80, 80}},
      {"feed:jar:http://h/x", {0, "h", "h", "/x", 80, -1}},
      {"file:///Users/a/b%20c.qpv", {2, "", "", "Users:a:b c.qpv", 80, 80}},
      {"file://C:/x", {2, "", "", "C::x", 80, 80}},
      {"file:///C|/x", {2, "", "", "C::x", 80, 80}},
      {"file://host/a/b", {2, "", "", "a:b", 80, 80}},
      {"file:///a%zz/b", {2, "", "", "a", 80, 80}},
      {"\\\\srv.corp\\s\\f", {4, "srv.corp", "", "\\s\\f", 80, 80}},
      {"\\\\192.168.1.2\\s", {2, "", "", "\\\\192.168.1.2\\s", 80, 80}},
      {"\\\\srv\\s", {2, "", "", "\\\\srv\\s", 80, 80}},
      {"//8.8.8.8/s", {4, "8.8.8.8", "", "/s", 80, 80}},
      {"mailto:x@y", {2, "", "", "mailto:x@y", 80, 80}},
      {"http://[::1", {0, "", "", "[::1", 80, -1}},
      {"http://[0::1]:81/x", {0, "[::1]", "[::1]", "/x", 81, 81}},
      // The authority ends at '?' and '#': the server is the host the
      // transport would contact.
      {"http://evil.com#.trusted.com/", {0, "evil.com", "evil.com", "#.trusted.com/", 80, -1}},
      {"http://h?q=/x", {0, "h", "h", "?q=/x", 80, -1}},
      {"ws://w#x/y", {8, "w", "", "#x/y", 80, 80}},
      // Ports saturate instead of wrapping into a small valid port.
      {"http://h:4294967376/x", {0, "h", "h", "/x", kPortSaturated, kPortSaturated}},
  };
  for (const Row& r : rows) {
    // Without a base, the kind starts as kUrlFile, so a 2 in the table can also mean that no
    // scheme was recognised.
    ParsedUrl u(r.text, nullptr, false);
    EXPECT_EQ(u.kind, r.want.kind) << r.text;
    EXPECT_EQ(str(u.host), r.want.host) << r.text;
    EXPECT_EQ(str(u.server), r.want.server) << r.text;
    EXPECT_EQ(str(u.path), r.want.path) << r.text;
    EXPECT_EQ(u.port, r.want.port) << r.text;
    EXPECT_EQ(u.serverPort, r.want.serverPort) << r.text;
  }
}

// The path must be empty rather than cut short: stopping at the escape would leave "dir:x", the
// name of another file. fileUrlToPath() has its own decoder, so it is checked on the same URL.
TEST(ParsedUrlTest, FileUrlWithEscapedNulHasNoPath) {
  ParsedUrl u("file:///dir/x%00.qpv", nullptr, false);
  EXPECT_EQ(str(u.path), "");
  GlintString out;
  EXPECT_EQ(fileUrlToPath(nullptr, "file:///dir/x%00.qpv", out, false, true), 0);
  EXPECT_EQ(str(out), "");
}

TEST(ParsedUrlTest, CopyHostNameAndBases) {
  // The user name makes host "u@h", so the checks below succeed only if hostName() reads server.
  ParsedUrl a("https://u@h:99/p", nullptr, false);
  ParsedUrl b(a);
  EXPECT_EQ(str(b.url), "https://u@h:99/p");
  EXPECT_EQ(str(b.hostName()), "h");
  EXPECT_EQ(b.defaultPortForHost(), 99);
  // Self-assignment must leave the strings as they were.
  b = b;
  EXPECT_EQ(str(b.server), "h");
  ParsedUrl ws("wss://w:9/s", nullptr, false);
  // The written port 9 goes into port; serverPort, which is returned here, keeps the wss default.
  EXPECT_EQ(ws.defaultPortForHost(), 443);
  EXPECT_EQ(str(ws.hostName()), "w");

  // "app:/a" has no host, and "mailto:x" and "x/y" are of the file kind without looking like a
  // file path. The drive and "\\" rows are of that same kind and pass by their text alone.
  struct Row {
    const char* text;
    bool hierarchical;
  } rows[] = {{"http://h", true},  {"app:/a", false},   {"mailto:x", false}, {"file:///x", true},
              {"C:\\x", true},     {"\\\\s\\x", true}, {"rtmp://m/a", true}, {"x/y", false}};
  for (const Row& r : rows)
    EXPECT_EQ(ParsedUrl(r.text, nullptr, false).isHierarchicalBase(), r.hierarchical) << r.text;
}

TEST(ParsedUrlTest, ResolveRelative) {
  struct Row {
    const char* base;
    const char* rel;
    bool strip;
    const char* want;
  } rows[] = {
      {"http://h/a/b.qpv", "c.png", true, "http://h/a/c.png"},
      {"http://h/a/b.qpv", "../c.png", true, "http://h/c.png"},
      {"http://h/a/b.qpv", "../../../c.png", true, "http://h/c.png"},
      {"http://h/a", "//x/y", true, "http://x/y"},
      {"http://h/a", "/z", true, "http://h/z"},
      {"http://h/a", "mailto:x", true, "mailto:x"},
      {"http://h/a", "\\\\srv\\x", true, "http:\\\\srv\\x"},
      {"file:///d/m", "\\\\srv\\x", true, "\\\\srv\\x"},
      {"app:/a", "b", false, "app:/a/b"},
      {"app:/a/", "b", false, "app:/a/b"},
      {"http://h", "c.png", true, "http://h/c.png"},
      {"http://h/a/b?x=/y/z", "c", true, "http://h/a/c"},
      {"file:///d/m.qpv", "//x/y", true, "file:////x/y"},
      {nullptr, "c", true, "c"},
      {"", "", false, ""},
      // The authority ends at '?' and '#' for network schemes.
      {"http://h?q", "c.png", true, "http://h/c.png"},
      {"http://h#f/g", "c.png", true, "http://h/#f/c.png"},
      {"http://h?q", "/c", true, "http://h/c"},
  };
  for (const Row& r : rows) {
    GlintString got = resolveRelative(r.base, r.rel, r.strip);
    EXPECT_EQ(str(got), r.want) << (r.base ? r.base : "(null)") << " + " << r.rel;
    size_t bound = (r.base ? strlen(r.base) : 0) + strlen(r.rel) + 2;
    EXPECT_LE(size_t(got.length()), bound);
  }
  // The same resolution through the constructor. The base has a host, so its last segment "b.qpv"
  // is stripped before the join.
  ParsedUrl base("http://h/a/b.qpv", nullptr, false);
  ParsedUrl u("sub/c.png", &base, true);
  EXPECT_EQ(str(u.url), "http://h/a/sub/c.png");
  EXPECT_EQ(str(u.path), "/a/sub/c.png");
}

// The kind column shows that the built URL was classified too. "App:/x" is kept with its capital
// letter, since the prefixes ignore case.
TEST(ParsedUrlTest, FromFilePath) {
  struct Row {
    const char* path;
    // keepQuery decides about '?', '=' and '&': with it "a?b=c&d" stays readable, without it '?'
    // is written "%3F".
    bool utf8, keepQuery;
    const char* want;
    int kind;
  } rows[] = {
      {"/var/x.qpv", true, false, "file:///var/x.qpv", 2},
      {"http://h/x", true, false, "http://h/x", 0},
      {"App:/x", true, false, "App:/x", 5},
      {"app-storage:/s/x.qpv", true, false, "app-storage:/s/x.qpv", 6},
      {"C:\\dir\\a b.qpv", true, false, "file:///C/%5Cdir%5Ca%20b.qpv", 2},
      {"C:a?b=c&d", true, true, "file:///C/a?b=c&d", 2},
      {"C:a?b", true, false, "file:///C/a%3Fb", 2},
      {"C:\xc3\xa9", true, false, "file:///C/\xc3\xa9", 2},
      {"\\\\srv\\s", true, false, "file:///%5Csrv%5Cs", 2},
      {"\\\\[fe80::1]\\s", true, false, "file:///[fe80::1]%5Cs", 2},
  };
  for (const Row& r : rows) {
    ParsedUrl u;
    u.fromFilePath(r.path, r.utf8, r.keepQuery);
    EXPECT_EQ(str(u.url), r.want) << r.path;
    EXPECT_EQ(u.kind, r.kind) << r.path;
  }
}

// Maps "app:/" only, so other text takes the branch in which the URL itself becomes the path. The
// folder has a capital letter so that lowering the mapper's share of the result can be seen.
class FakeMapper : public RuntimeUrlMapper {
 public:
  bool toNativePath(const char* url, GlintString& path) override {
    if (strncmp(url, "app:/", 5) == 0) {
      path.assign("/opt/App/", -1);
      path.append(url + 5);
      return true;
    }
    return false;
  }
};

// The refused rows climb above the folder in plain or escaped form, in upper case too.
// "app:/a/../b" goes down one folder before it goes up, so it reaches the mapper with its dots
// unchanged.
TEST(ParsedUrlTest, FileUrlToPath) {
  FakeMapper fs;
  struct Row {
    const char* url;
    bool lower, decode;
    int result;
    const char* want;
  } rows[] = {
      {"file:///a/b%20c/", false, true, 1, "/a/b c"},
      {"file:///a/b%20c", false, false, 1, "/a/b%20c"},
      {"file://host/a%zz", false, true, 1, "/a%zz"},
      {"FILE:///A/B", true, true, 1, "/a/b"},
      {"app:/Movies/M.qpv", false, true, 1, "/opt/App/Movies/M.qpv"},
      {"app:/Movies/M.qpv", true, true, 1, "/opt/app/movies/m.qpv"},
      {"other:x", false, true, 1, "other:x"},
      {"", false, true, 0, ""},
      {"file:///x%00/y", false, true, 0, ""},
      // Runtime URLs that climb out of their folder never reach the mapper.
      {"app:/..%2f..%2fetc/passwd", false, true, 0, ""},
      {"app:/a/%2e%2e/%2e%2e/x", false, true, 0, ""},
      {"APP-STORAGE:/..", false, true, 0, ""},
      {"app:/a/../b", false, true, 1, "/opt/App/a/../b"},
  };
  for (const Row& r : rows) {
    // Starts with other text, so an expected "" proves that the function cleared it.
    GlintString out("junk");
    EXPECT_EQ(fileUrlToPath(&fs, r.url, out, r.lower, r.decode), r.result) << r.url;
    EXPECT_EQ(str(out), r.want) << r.url;
  }
  GlintString out("junk");
  EXPECT_EQ(fileUrlToPath(&fs, nullptr, out, false, false), 0);
  EXPECT_EQ(str(out), "");
}

// In "a/./../b" the ".." removes the single dot, which counts as an ordinary segment, and "a"
// stays. Dots behind '?' belong to the query and are not touched.
TEST(ParsedUrlTest, DotSegments) {
  struct Row {
    const char* url;
    int result;
    const char* want;
  } rows[] = {
      {"http://h/a/../../b", 0, ""},
      {"http://h/a/./../b", 1, "http://h/a/b"},
      {"http://h/a/./b", 1, "http://h/a/./b"},
      {"http://h/a/%2E%2e/b?x/../y", 1, "http://h/b?x/../y"},
      {"http://h/..", 0, ""},
      {"no-scheme/../x", 0, ""},
  };
  for (const Row& r : rows) {
    GlintString out;
    EXPECT_EQ(normaliseDotSegments(r.url, out), r.result) << r.url;
    EXPECT_EQ(str(out), r.want) << r.url;
  }
  std::string many = "http://h";
  // Adds 99 slashes after the host, just enough to reach the limit on separators.
  for (int i = 0; i < 99; ++i) many += "/a";
  GlintString out;
  EXPECT_EQ(normaliseDotSegments(many.c_str(), out), 0);

  // Mixed-case dot and slash escapes are decoded, while "%41" and the lone '%' at the end must
  // come through.
  decodeDotAndSlash("a%2E%2e%2F%2fb%41%", out);
  EXPECT_EQ(str(out), "a..//b%41%");
}

// Every form of ".." that climbs out of the folder is caught, including a
// final ".." with nothing after it.
TEST(ParsedUrlTest, DotDotEscape) {
  struct Row {
    const char* text;
    // strict reports a ".." before the query wherever it leads; loose only one that climbs too
    // far. "app-storage:/a/.." comes back to its own folder and is 1 and 0, while one more ".."
    // makes it 1 and 1. The row with "?x=" is the reverse, because the loose scan reads on through
    // the query.
    int strict, loose;
  } rows[] = {
      {"http://h/a/%2e%2e/b", 1, 0},
      {"http://h/a/b", 0, 0},
      {"http://h/../b", 1, 0},
      {"http://h/../../b", 1, 1},
      {"app:/..%2f..%2fetc/passwd", 1, 1},
      {"app:/a/%2e%2e/%2e%2e/x", 1, 1},
      {"app:/a/%u002E%u002e/%C0%AE%c0%ae/x", 1, 1},
      {"app:/a\\..\\..\\x", 1, 1},
      {"app:/a%5c..%5C..%5cx", 1, 1},
      {"app-storage:/..", 1, 1},
      {"app-storage:/a/..", 1, 0},
      {"app-storage:/a/../..", 1, 1},
      {"app:/a/.../b", 0, 0},
      {"app:/a/./b", 0, 0},
      {"app:/a?x=../../..", 0, 1},
      {"", 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(hasDotDotEscape(r.text, true), r.strict) << r.text;
    EXPECT_EQ(hasDotDotEscape(r.text, false), r.loose) << r.text;
  }
}

TEST(ParsedUrlTest, SmallTextFunctions) {
  GlintString out;
  // Serves both tables below: input, then expected output.
  struct Row {
    const char* in;
    const char* want;
  } ports[] = {{"http://h:80/x", "http://h/x"},
               {"http://h:8080/x", "http://h:8080/x"},
               {"https://h:443", "https://h"},
               {"https://h:80/x", "https://h:80/x"},
               {"ftp://h:80/x", "ftp://h:80/x"}};
  // ":8080" also contains ":80", so the second row passes only because the parsed port is compared
  // as well. Port 80 is not the default of https, and ftp URLs are left alone.
  for (const Row& r : ports) {
    stripDefaultPort(r.in, out);
    EXPECT_EQ(str(out), r.want) << r.in;
  }
  EXPECT_EQ(str(encodeUrlSpaces(" \t a b c \r\n")), "a%20b%20c");
  EXPECT_EQ(str(encodeUrlSpaces("")), "");
  // The two bytes are one UTF-8 character; they count in the path but not after '?'.
  EXPECT_TRUE(hasHighByteBeforeQuery("http://h/\xc3\xa9"));
  EXPECT_FALSE(hasHighByteBeforeQuery("http://h/?\xc3\xa9"));

  // In these literals "\\\\" stands for two backslashes. The last row has no scheme and so no
  // protected prefix: its double slash shrinks.
  Row compare[] = {
      {"FILE:///a//b%2F%2fc?x#y", "file:///a/b/c"},
      {"file:////srv\\\\x", "file:////srv/x"},
      {"C:\\a\\\\b", "C:\\a\\b"},
      {"\\\\srv\\\\a%5Cb", "\\\\srv\\a\\b"},
      {"HTTP://h//a", "http://h/a"},
      {"a//b", "a/b"},
  };
  for (const Row& r : compare) {
    EXPECT_EQ(fileUrlCompareForm(r.in, out), 1) << r.in;
    EXPECT_EQ(str(out), r.want) << r.in;
  }
  EXPECT_EQ(fileUrlCompareForm(nullptr, out), 0);

  // One record takes both results in turn, which relies on parse() clearing it first.
  ParsedUrl origin;
  EXPECT_TRUE(makeOriginUrl(ParsedUrl("https://h:8443/a/b?c", nullptr, false), origin));
  EXPECT_EQ(str(origin.url), "https://h:8443/");
  EXPECT_TRUE(makeOriginUrl(ParsedUrl("http://h?x", nullptr, false), origin));
  EXPECT_EQ(str(origin.url), "http://h/");
  // Both refusals have their own reason: the first lacks "//", the second is not of the http kind.
  EXPECT_FALSE(makeOriginUrl(ParsedUrl("http:h/x", nullptr, false), origin));
  EXPECT_FALSE(makeOriginUrl(ParsedUrl("ftp://h/x", nullptr, false), origin));
}

// Differential against libcurl's URL API on URLs that both read the same
// way; the known differences are checked on both sides in one table.
TEST(ParsedUrlTest, AgreesWithLibcurlOnPlainUrls) {
  const char* agree[] = {
      "http://example.org/a/b?c=d#e", "https://h.example:8443/x", "http://1.2.3.4:81/",
      "https://h/",
      "http://user@h.example/x",
  };
  for (const char* text : agree) {
    CURLU* h = curl_url();
    ASSERT_EQ(curl_url_set(h, CURLUPART_URL, text, 0), CURLUE_OK) << text;
    char* chost = nullptr;
    char* cport = nullptr;
    curl_url_get(h, CURLUPART_HOST, &chost, 0);
    // With this flag libcurl reports the scheme's default port when the URL names none, so a
    // number comes back for every row.
    curl_url_get(h, CURLUPART_PORT, &cport, CURLU_DEFAULT_PORT);
    ParsedUrl u(text, nullptr, false);
    std::string server = str(u.server);
    EXPECT_EQ(server, chost) << text;
    // serverPort is -1 for http without a written port; port then holds the default 80.
    EXPECT_EQ(u.serverPort == -1 ? u.port : u.serverPort, atoi(cport)) << text;
    // Strings handed out by curl_url_get() belong to the caller and go back through curl_free(),
    // apart from the handle itself.
    curl_free(chost);
    curl_free(cport);
    curl_url_cleanup(h);
  }
  // Differences: ours | libcurl's host (empty: refused).
  struct Diff {
    const char* text;
    const char* ours;
    const char* curls;
  } diffs[] = {
      {"http://[0::1]/", "[::1]", "[::1]"},           // both canonicalise
      {"http://[2001:db8::1]/", "[2001:db8:0:0:0:0:0:1]", "[2001:db8::1]"},  // no "::" compression here
      {"http://010.1.1.1/", "10.1.1.1", "8.1.1.1"},   // octal parts are decimal here
      {"http://h:99999/", "h", ""},                    // out-of-range port: libcurl refuses, we fail at load
      {"http://evil.com#.trusted.com/", "evil.com", "evil.com"},
  };
  for (const Diff& d : diffs) {
    ParsedUrl u(d.text, nullptr, false);
    EXPECT_EQ(str(u.server), d.ours) << d.text;
    CURLU* h = curl_url();
    // Stays empty when libcurl refuses the URL, which is what an empty third column stands for.
    std::string curls;
    if (curl_url_set(h, CURLUPART_URL, d.text, 0) == CURLUE_OK) {
      char* chost = nullptr;
      curl_url_get(h, CURLUPART_HOST, &chost, 0);
      curls = chost ? chost : "";
      curl_free(chost);
    }
    curl_url_cleanup(h);
    EXPECT_EQ(curls, d.curls) << d.text;
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// One reader's view of a URL. The port is text because the child process prints text; ok is false
// when the reader refused the URL.
struct NodeUrl {
  bool ok = false;
  std::string host, port, path;
};

// Reads the URLs through Node's WHATWG URL; empty when node is missing.
std::vector<NodeUrl> readWithNode(const std::vector<std::string>& urls) {
  // mkstemp() writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char name[] = "/tmp/tq_url_node_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return {};
  std::string all;
  // One URL per line, so a URL may not contain a line break or the results would no longer line up
  // with the inputs.
  for (const auto& u : urls) all += u + "\n";
  // A short write counts as failure, since Node would then see fewer URLs than were asked for.
  if (write(fd, all.data(), all.size()) != ssize_t(all.size())) {
    close(fd);
    unlink(name);
    return {};
  }
  close(fd);
  // The script prints one line per URL: a flag, host, port and path with query and fragment,
  // divided by tabs. A refused URL still prints its line with empty fields, which keeps the order.
  // WHATWG URLs leave out a default port, so it is filled in from the protocol.
  std::string cmd =
      "node -e \"const fs=require('fs');for(const l of fs.readFileSync(process.argv[1],'utf8').split('\\n'))"
      "{if(!l)continue;try{const u=new URL(l);const d={'http:':'80','https:':'443'}[u.protocol]||'';"
      "console.log('1\\t'+u.hostname+'\\t'+(u.port||d)+'\\t'+u.pathname+u.search+u.hash)}"
      "catch(e){console.log('0\\t\\t\\t')}}\" ";
  cmd += name;
  cmd += " 2>/dev/null";
  std::vector<NodeUrl> out;
  // popen() starts a shell, so it can succeed even if node is missing. There are then no lines to
  // read and the result stays empty.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof line, p)) {
      std::string l(line);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      NodeUrl n;
      // If no tab is found, npos + 1 wraps to 0 and the later searches simply start again at the
      // front; the check below then drops the line.
      size_t a = l.find('\t'), b = l.find('\t', a + 1), c = l.find('\t', b + 1);
      if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
      n.ok = l[0] == '1';
      n.host = l.substr(a + 1, b - a - 1);
      n.port = l.substr(b + 1, c - b - 1);
      n.path = l.substr(c + 1);
      out.push_back(n);
    }
    pclose(p);
  }
  unlink(name);
  return out;
}

// Puts our reading into the same form. ok is always true, because the record has no way to refuse
// a text, and the port follows the same fallback as in the libcurl test.
NodeUrl readWithUs(const std::string& text) {
  ParsedUrl u(text.c_str(), nullptr, false);
  NodeUrl n;
  n.ok = true;
  n.host = str(u.server);
  n.port = std::to_string(u.serverPort == -1 ? u.port : u.serverPort);
  n.path = str(u.path);
  return n;
}

// Differential against Node's WHATWG URL where the two agree; the known
// differences in one table, each checked on both sides.
TEST(ParsedUrlTest, AgreesWithNodeWhereTheRulesAgree) {
  std::vector<std::string> agree = {
      "http://example.org/a/b?c=d#e", "https://h.example:8443/x", "http://user@h.example/x",
      "http://h/", "https://1.2.3.4/p?q", "http://[::1]:8080/x",
  };
  struct Diff {
    std::string url;
    // In rows where Node refuses the URL, its expected host, port and path are empty, matching the
    // line the script prints.
    NodeUrl ours, node;
  };
  std::vector<Diff> diffs = {
      {"http://h", {true, "h", "80", ""}, {true, "h", "80", "/"}},  // no path is kept empty
      // The authority ends at '?' and '#' on both sides; only the empty path differs.
      {"http://evil.com#.trusted.com/", {true, "evil.com", "80", "#.trusted.com/"},
       {true, "evil.com", "80", "/#.trusted.com/"}},
      {"http://h?q=/x", {true, "h", "80", "?q=/x"}, {true, "h", "80", "/?q=/x"}},
      {"http://[2001:db8::1]/", {true, "[2001:db8:0:0:0:0:0:1]", "80", "/"}, {true, "[2001:db8::1]", "80", "/"}},
      {"http://010.1.1.1/", {true, "10.1.1.1", "80", "/"}, {true, "8.1.1.1", "80", "/"}},
      {"http://h/a/../b", {true, "h", "80", "/a/../b"}, {true, "h", "80", "/b"}},  // dot segments stay
      {"HTTP://H.EXAMPLE/", {true, "H.EXAMPLE", "80", "/"}, {true, "h.example", "80", "/"}},
      {"http://h:99999/", {true, "h", "99999", "/"}, {false, "", "", ""}},  // kept; the load fails later
  };
  // The differing URLs follow the agreeing ones, so the result for diffs[i] is found at
  // agree.size() + i.
  std::vector<std::string> all = agree;
  for (const Diff& d : diffs) all.push_back(d.url);
  std::vector<NodeUrl> node = readWithNode(all);
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  // Stops the test on a mismatch, since the loops below index node by position.
  ASSERT_EQ(node.size(), all.size());
  for (size_t i = 0; i < agree.size(); ++i) {
    NodeUrl ours = readWithUs(agree[i]);
    EXPECT_TRUE(node[i].ok) << agree[i];
    EXPECT_EQ(ours.host, node[i].host) << agree[i];
    EXPECT_EQ(ours.port, node[i].port) << agree[i];
    EXPECT_EQ(ours.path, node[i].path) << agree[i];
  }
  for (size_t i = 0; i < diffs.size(); ++i) {
    const Diff& d = diffs[i];
    const NodeUrl& n = node[agree.size() + i];
    // Our own ok is not compared, as readWithUs() sets it to a constant; Node's is checked because
    // one row expects a refusal.
    NodeUrl ours = readWithUs(d.url);
    EXPECT_EQ(ours.host, d.ours.host) << d.url;
    EXPECT_EQ(ours.port, d.ours.port) << d.url;
    EXPECT_EQ(ours.path, d.ours.path) << d.url;
    EXPECT_EQ(n.ok, d.node.ok) << d.url;
    EXPECT_EQ(n.host, d.node.host) << d.url;
    EXPECT_EQ(n.port, d.node.port) << d.url;
    EXPECT_EQ(n.path, d.node.path) << d.url;
  }
}

}  // namespace
}  // namespace tq
