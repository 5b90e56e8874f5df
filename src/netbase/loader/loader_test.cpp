/*
 * Checks the request object, the secret text type and the loader's decision functions, mostly
 * through tables of rows that pair an input with its expected result. Each request test fills a
 * UrlRequest with setRequest and then reads back method, body, login or flags, before and after
 * release or a redirect. The buffer test follows the capacity of ConsumerBuffer through exact
 * growth steps, a long run of blocks and a forced failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "netbase/loader/load_checks.h"
#include "netbase/loader/url_request.h"

namespace tq {
namespace {

// Maps a null text to "", since building a std::string from a null pointer is undefined.
std::string str(const GlintString& s) { return s.text() ? s.text() : ""; }

// The rows fix how method and body affect each other: no method means POST with a body and GET
// without one, a GET loses its body, and names come back in upper case. A POST without a body
// becomes GET at version 7 but stays POST at version 8.
TEST(UrlRequestTest, MethodRuleAndBody) {
  struct Row {
    const char* method;
    const char* body;
    int32_t length;
    int32_t version;
    const char* wantMethod;
    size_t wantBody;
  } rows[] = {
      {nullptr, "a=1", 3, 9, "POST", 3},
      {nullptr, nullptr, 0, 9, "GET", 0},
      {"get", "a=1", 3, 9, "GET", 0},
      {"POST", nullptr, 0, 7, "GET", 0},
      {"post", nullptr, 0, 8, "POST", 0},
      {"POST", "x", 1, 5, "POST", 1},
      {"PUT", "abc", 3, 9, "PUT", 3},
      {"PUT", "text", 0, 9, "PUT", 4},  // length 0: the NUL-ended text
      {"DELETE", nullptr, 12, 9, "DELETE", 0},  // a null body is no body, whatever its length
      {nullptr, nullptr, 5, 9, "GET", 0},
  };
  ParsedUrl url("http://h/x", nullptr, false);
  for (const Row& r : rows) {
    UrlRequest q;
    q.setRequest(url, r.body, r.length, "Accept: */*", 0x80, 1500, r.method, "agent", 0, r.version);
    // The method is streamed into the message to tell which row failed; a null one must be
    // replaced first, as streaming a null char pointer is undefined.
    EXPECT_EQ(str(q.method()), r.wantMethod) << (r.method ? r.method : "(none)");
    EXPECT_EQ(q.body().size(), r.wantBody) << (r.method ? r.method : "(none)");
    EXPECT_EQ(str(q.headerText()), "Accept: */*");
    EXPECT_EQ(str(q.firstUrl().url), "http://h/x");
  }
}

TEST(UrlRequestTest, FlagsReleaseAndRedirects) {
  UrlRequestFlags d;
  EXPECT_TRUE(d.manageCookies && d.followRedirects && d.useCache && d.authenticate);
  EXPECT_FALSE(d.cacheResponse || d.synchronous);
  // The flags are packed one per byte. Here the five low bytes are set and the three high bytes
  // are zero, so exactly the last three flags read false.
  UrlRequestFlags f = UrlRequestFlags::fromWord(0x0000000101010101ull);
  EXPECT_TRUE(f.manageCookies && f.followRedirects && f.useCache && f.cacheResponse && f.authenticate);
  EXPECT_FALSE(f.synchronous || f.httpAll || f.extraFlag);
  // Bytes 7 and 5 are 0xff and byte 6 is zero, which shows that a nonzero byte other than 1 counts
  // as set and that httpAll lies between the two flags that are on.
  f = UrlRequestFlags::fromWord(0xff00ff0000000000ull);
  EXPECT_TRUE(f.synchronous && f.extraFlag);
  EXPECT_FALSE(f.httpAll || f.manageCookies);

  // Released before destruction: everything is freed exactly once (the
  // sanitizer build would report a second free).
  {
    UrlRequest q;
    q.setRequest(ParsedUrl("http://h/", nullptr, false), "b", 1, "", 0, 0, "POST", "ua", 0, 9);
    q.release();
    // The second call must do nothing, and the destructor at the end of the block is a third
    // chance to free the same data.
    q.release();
    EXPECT_TRUE(q.released());
  }

  // A followed POST turns into GET, while GET and HEAD keep their method. A POST with 307 and a
  // PUT with 302 are not followed and keep their method as well.
  struct Row {
    const char* method;
    int32_t status;
    bool follow;
    const char* after;
  } rows[] = {{"POST", 302, true, "GET"}, {"POST", 307, false, "POST"}, {"GET", 301, true, "GET"},
              {"HEAD", 303, true, "HEAD"}, {"PUT", 302, false, "PUT"}};
  for (const Row& r : rows) {
    UrlRequest q;
    q.setRequest(ParsedUrl("http://h/", nullptr, false), "body", 4, "", 0, 0, r.method, "", 0, 9);
    EXPECT_EQ(q.adjustMethodForRedirect(r.status), r.follow) << r.method << r.status;
    EXPECT_EQ(str(q.method()), r.after);
    if (r.follow) {
      // Every row sets a four-byte body, so this proves that following a redirect leaves none to
      // send again.
      EXPECT_FALSE(q.hasBody());
    }
  }
  // Status 0 counts as success along with 204, while 199 and 404 lie outside the accepted range.
  EXPECT_TRUE(UrlRequest::isSuccessStatus(0));
  EXPECT_TRUE(UrlRequest::isSuccessStatus(204));
  EXPECT_FALSE(UrlRequest::isSuccessStatus(404));
  EXPECT_FALSE(UrlRequest::isSuccessStatus(199));
}

// The login is kept as secrets: a password without a user is none, and
// releasing the request (its load ended) wipes both.
TEST(UrlRequestTest, CredentialsAreKeptUntilRelease) {
  UrlRequest q;
  q.setRequest(ParsedUrl("http://h/", nullptr, false), nullptr, 0, "", 0, 0, nullptr, "", 0, 9);
  EXPECT_FALSE(q.hasCredentials());
  q.setCredentials("ann", "s3cret");
  EXPECT_TRUE(q.hasCredentials());
  EXPECT_EQ(q.user().view(), "ann");
  EXPECT_EQ(q.password().view(), "s3cret");
  // An empty user drops the password passed with it and also clears the login set before.
  q.setCredentials("", "orphan");
  EXPECT_FALSE(q.hasCredentials());
  EXPECT_TRUE(q.password().empty());
  // A null password is allowed with a user and reads back as an empty string, not as null.
  q.setCredentials("bob", nullptr);
  EXPECT_EQ(q.user().view(), "bob");
  EXPECT_STREQ(q.password().c_str(), "");
  // Set again so that release has both a user and a password to clear.
  q.setCredentials("ann", "s3cret");
  q.release();
  EXPECT_FALSE(q.hasCredentials());
  EXPECT_TRUE(q.password().empty());
}

TEST(SecretTextTest, CopiesMovesAndWipes) {
  SecretText a("pw");
  SecretText b = a;
  SecretText c = std::move(a);
  // A move must leave its source empty, so that the secret does not stay behind in the old object.
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.view(), "pw");
  EXPECT_EQ(c.view(), "pw");
  b = c;
  // Clearing c after it was assigned to b shows that the two hold separate copies: b still reads
  // the text.
  c.clear();
  EXPECT_EQ(b.view(), "pw");
  EXPECT_STREQ(c.c_str(), "");
  // The bytes after the sixth act as a guard: wiping six must clear the letters and leave the 'x'
  // at index 7 alone.
  char buffer[8] = {'s', 'e', 'c', 'r', 'e', 't', 0, 'x'};
  wipeMemory(buffer, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buffer[i], 0);
  EXPECT_EQ(buffer[7], 'x');
}

TEST(LoadChecksTest, ConsumerChoiceAndRootLevel) {
  // Most rows join the winning bit with one that is tested later, so swapping two neighbouring
  // tests in consumerChoiceFor breaks a row. The rows ending in kByTarget hold bits that choose no
  // consumer, or none.
  struct Row {
    int32_t kind;
    ConsumerChoice want;
  } rows[] = {
      {0x400 | 0x8 | 0x4000, ConsumerChoice::kDebugInfo}, {0x8 | 0x4000, ConsumerChoice::kRootTimeline},
      {0x4000 | 0x2000, ConsumerChoice::kNetStreamFeed},   {0x2000 | 0x4, ConsumerChoice::kBufferingMode0},
      {0x4 | 0x80, ConsumerChoice::kBufferingMode1},       {0x80 | 0x20, ConsumerChoice::kDataTarget},
      {0x20 | 0x100, ConsumerChoice::kPolicyFile},         {0x100 | 0x1000, ConsumerChoice::kNewLayer},
      {0x1 | 0x2 | 0x200 | 0x800, ConsumerChoice::kByTarget}, {0, ConsumerChoice::kByTarget},
  };
  for (const Row& r : rows) EXPECT_EQ(consumerChoiceFor(r.kind), r.want) << std::hex << r.kind;

  EXPECT_TRUE(targetsRootLevel(false, 0, false, 0));
  // These bits are not special, so together they still allow a root load; the loop below tries
  // each special bit alone and expects a refusal.
  EXPECT_TRUE(targetsRootLevel(false, 0x1 | 0x2 | 0x200 | 0x800 | 0x1000, false, 0));
  EXPECT_FALSE(targetsRootLevel(false, 0, true, 0));  // a text target
  EXPECT_FALSE(targetsRootLevel(false, 0, false, 1));
  EXPECT_FALSE(targetsRootLevel(true, 0, false, 0));
  for (int32_t bit : {0x4, 0x8, 0x20, 0x80, 0x100, 0x400, 0x2000, 0x4000})
    EXPECT_FALSE(targetsRootLevel(false, bit, false, 0)) << bit;
}

TEST(LoadChecksTest, ContinuedUrls) {
  // The rows cover a query that replaces the reported one, a query added where there was none, and
  // a reported query that stays when the current URL has none. The mhtml rows show the cut at '!',
  // a missing '!' and the ignored case of the prefix. In the last row the explicit URL changes url
  // but not display.
  struct Row {
    const char* current;
    const char* reported;
    const char* explicitUrl;
    const char* url;
    const char* display;
  } rows[] = {
      {"http://h/a?x=1", "http://h/b?y=2", nullptr, "http://h/b?x=1", "http://h/b"},
      {"http://h/a?x=1", "http://h/b", nullptr, "http://h/b?x=1", "http://h/b"},
      {"http://h/a", "http://h/b?y=2", nullptr, "http://h/b?y=2", "http://h/b"},
      {"http://h/a", "mhtml:http://h/m.mht!part", nullptr, "http://h/m.mht", "http://h/m.mht"},
      {"http://h/a", "MHTML:http://h/m.mht", nullptr, "http://h/m.mht", "http://h/m.mht"},
      {"http://h/a", "http://h/b", "http://e/x", "http://e/x", "http://h/b"},
  };
  for (const Row& r : rows) {
    ContinuedUrl c = continuedUrl(r.current, r.reported, r.explicitUrl);
    EXPECT_EQ(str(c.url), r.url) << r.reported;
    EXPECT_EQ(str(c.displayUrl), r.display) << r.reported;
  }
}

// Escapes in every form, strict: nothing climbing reaches a stream, and a
// runtime URL leaving its folder is refused even past a query.
TEST(LoadChecksTest, UrlChecks) {
  // The same script URL is refused for holder kinds 2 and 4 and accepted for 1. The climbing rows
  // spell the dots plainly, as %2e and as the overlong form %c0%ae, and also end a URL right after
  // "..".
  struct Row {
    const char* url;
    int32_t holderKind;
    LoadRefusal want;
  } rows[] = {
      {"http://h/m.qpv", 2, LoadRefusal::kNone},
      {"app:/m.qpv", 1, LoadRefusal::kNone},
      {"javascript:alert(1)", 2, LoadRefusal::kScriptUrl},
      {"javascript:alert(1)", 4, LoadRefusal::kScriptUrl},
      {"javascript:alert(1)", 1, LoadRefusal::kNone},
      {"app:/..%2f..%2fetc/passwd", 1, LoadRefusal::kClimbs},
      {"app:/a/%2e%2e/%2e%2e/x", 1, LoadRefusal::kClimbs},
      {"app:/a/%c0%ae%C0%AE/x", 0, LoadRefusal::kClimbs},
      {"file:///opt/App/../../etc/passwd", 0, LoadRefusal::kClimbs},
      {"http://h/a/../b", 0, LoadRefusal::kClimbs},
      {"app-storage:/..", 0, LoadRefusal::kClimbs},
      {"app:/a?/../../../x", 0, LoadRefusal::kRuntimeClimb},
      {"http://h/a?p=../../x", 0, LoadRefusal::kNone},
  };
  for (const Row& r : rows) EXPECT_EQ(checkLoadUrl(r.url, r.holderKind), r.want) << r.url;
}

TEST(LoadChecksTest, ConsumerBufferGrowthAndFailure) {
  ConsumerBuffer empty;
  // Nothing was appended, so terminate itself has to allocate before it can write the NUL.
  EXPECT_STREQ(empty.terminate(), "");
  ConsumerBuffer b;
  std::string chunk(1000, 'x');
  ASSERT_TRUE(b.append(chunk.data(), chunk.size()));
  EXPECT_EQ(b.capacity(), 1000u + 2049);
  // 2000 bytes plus the NUL fit in 3049, so the capacity must not move.
  ASSERT_TRUE(b.append(chunk.data(), chunk.size()));
  EXPECT_EQ(b.capacity(), 1000u + 2049);  // fits: no growth
  std::string big(5000, 'y');
  // 7001 bytes no longer fit in 3049. Half again the old capacity is 4573, less than the 7000
  // needed, so the need itself sets the new capacity of 9049.
  ASSERT_TRUE(b.append(big.data(), big.size()));
  EXPECT_EQ(b.capacity(), 7000u + 2049);
  EXPECT_EQ(b.length(), 7000u);
  EXPECT_EQ(std::string(b.terminate()), chunk + chunk + big);
  EXPECT_TRUE(b.append("", 0));

  // A long response in network blocks: growth is geometric, so the text is
  // copied a bounded number of times per byte (by the spare alone it would
  // be copied again for every block).
  ConsumerBuffer longText;
  std::string block(65536, 'b');
  int growths = 0;
  size_t copied = 0, lastCapacity = 0;
  for (int i = 0; i < 1024; ++i) {
    size_t before = longText.length();
    ASSERT_TRUE(longText.append(block.data(), block.size()));
    // A changed capacity is the sign of a growth, and each growth copies the bytes held before
    // that append.
    if (longText.capacity() != lastCapacity) {
      ++growths;
      copied += before;
      lastCapacity = longText.capacity();
    }
  }
  EXPECT_EQ(longText.length(), size_t(1024) * 65536);
  // From 67585 bytes, about 17 steps of half again reach the 64 MiB total, so 20 leaves a little
  // slack. The copies form a geometric series with factor 1.5, whose sum stays below three times
  // the final length.
  EXPECT_LE(growths, 20);
  EXPECT_LE(copied, 3 * longText.length());

  ConsumerBuffer f;
  ASSERT_TRUE(f.append("abc", 3));
  // The three bytes gave a capacity of 2052, so the 4000 that follow must grow the buffer and meet
  // the forced failure.
  f.failNextGrowthForTest();
  std::string more(4000, 'z');
  EXPECT_FALSE(f.append(more.data(), more.size()));
  EXPECT_TRUE(f.failed());
  // One byte would fit in the old block; it is refused because the failed mark is checked first,
  // which avoids text with a gap in it.
  EXPECT_FALSE(f.append("d", 1));  // later data is dropped
  EXPECT_EQ(f.length(), 3u);
}

}  // namespace
}  // namespace tq
