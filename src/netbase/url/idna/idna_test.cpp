/*
 * Checks the conversion of host names against fixed expectations and against libidn2. Rows hold
 * UTF-8, which utf16 turns into the UTF-16 that convert hands to idnaToAscii; the Outcome that
 * comes back joins result, detail code and text. The first two tests pin error codes and the edges
 * of the length limits, calling the lower-level functions directly for codes of their own. The
 * last one compares output with libidn2, first on hosts where both agree and then on known
 * differences.
 */
#include "netbase/url/idna/idna.h"

#include <gtest/gtest.h>
#include <idn2.h>

#include <cstdlib>
#include <string>

namespace tq::idna {
namespace {

// Expects well-formed UTF-8: the lead byte alone decides the length, and continuation bytes are
// masked without a check.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int n;
    if (c < 0x80) cp = c, n = 1;
    else if (c < 0xe0) cp = c & 0x1f, n = 2;
    else if (c < 0xf0) cp = c & 0x0f, n = 3;
    else cp = c & 0x07, n = 4;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3f);
    i += size_t(n);
    // Above the BMP the value less 0x10000 is split into two 10-bit halves. U+1F600 leaves 0xF600,
    // whose halves 0x3D and 0x200 give the pair D83D DE00.
    if (cp >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3ff)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

struct Outcome {
  int result;
  int detail;
  std::string text;
};

// The text is filled in only on success, so a refused host compares equal to an empty string.
Outcome convert(const std::u16string& host, int32_t bufferSize = 1024) {
  std::string buf(size_t(bufferSize), '\x7f');
  int32_t size = bufferSize;
  Detail d;
  int r = idnaToAscii(host.data(), int32_t(host.size()), buf.data(), &size, &d);
  return {r, d.code, r == kOk ? std::string(buf.data(), size_t(size)) : std::string()};
}

TEST(IdnaTest, ConvertsHosts) {
  // Literals are split after a hex escape where the next letter is itself a hex digit; otherwise
  // the 'c' of "cher" would be read as part of the escape. A null want means that only the two
  // codes are checked.
  struct Row {
    const char* utf8;
    int result, detail;
    const char* want;
  } rows[] = {
      {"example.org", 0, 0, "example.org"},
      {"Example.ORG", 0, 0, "Example.ORG"},  // ASCII labels are not lower-cased
      {"b\xc3\xbc" "cher.example", 0, 0, "xn--bcher-kva.example"},
      {"\xed\x95\x9c\xea\xb5\xad.example", 0, 0, "xn--3e0b707e.example"},
      {"a..b", 0, 0, "a..b"},
      {"a.b.", 0, 0, "a.b."},
      {"\xe3\x80\x82" "a\xef\xbc\x8e" "b\xef\xbd\xa1" "c", 0, 0, ".a.b.c"},  // U+3002, U+FF0E, U+FF61
      {"\xc3\xbc" "A", 0, 0, "xn--a-dha"},   // 'A' is mapped in a label that needs preparation
      {"\xc3\xbc" "B", 0, 0, "xn--B-dha"},   // and no other letter is
      {"xn--\xc3\xbc", 4, 302, ""},
      {"XN--\xc3\xbc", 4, 302, ""},
      {"-x", 4, 301, ""},
      {"x-", 4, 301, ""},
      {"a_b", 4, 300, ""},
      {"\xc3\xbc\xc2\xa0", 4, 300, ""},      // U+00A0 becomes a space
      {"\xc3\xbc\xc2\x85", 4, 201, ""},      // U+0085 is prohibited
      {"\xd6\xbe\xc3\xbc\xd6\xbe", 0, 0, nullptr},
      {"\xd6\xbe\xc3\xbc", 4, 203, ""},
      {"\xd6\xbe" "B\xd6\xbe", 4, 204, ""},
  };
  for (const Row& r : rows) {
    std::string text = r.utf8;
    Outcome o = convert(utf16(text));
    EXPECT_EQ(o.result, r.result) << r.utf8;
    EXPECT_EQ(o.detail, r.detail) << r.utf8;
    if (r.want) {
      EXPECT_EQ(o.text, r.want) << r.utf8;
    }
  }
}

TEST(IdnaTest, LimitsAndArguments) {
  EXPECT_EQ(convert(u"" + std::u16string(63, u'a')).result, kOk);
  // 64 units are within the 128-unit label limit, so this reaches the 63-byte check on the output;
  // the 129-unit label below breaks the unit limit first and reports another code.
  Outcome o = convert(std::u16string(64, u'a'));
  EXPECT_EQ(o.result, kFailed);
  EXPECT_EQ(o.detail, kLabelLength);
  std::u16string longLabel(129, u'a');
  o = convert(longLabel);
  EXPECT_EQ(o.detail, kTooLong);
  // 1025 units: refused before conversion.
  std::u16string host;
  while (host.size() < 1025) host += u"abc.";
  // The loop stops at 1028 units, the first multiple of four that is not below 1025, hence the cut
  // to the exact size.
  host.resize(1025);
  EXPECT_EQ(convert(host).result, kTooLong);
  // Output up to 1024 bytes with its NUL, and never past the buffer.
  host.resize(1023);
  // 1023 ASCII units need 1024 bytes with the NUL, which just fits. The dot added below makes it
  // 1025, and even a 2048-byte buffer does not help, since the output limit is the smaller of the
  // buffer size and 1024.
  EXPECT_EQ(convert(host, 1025).result, kOk);
  EXPECT_EQ(convert(host, 512).detail, kTooLong);
  host += u".";
  EXPECT_EQ(convert(host, 2048).detail, kTooLong);
  // A lone or misplaced surrogate.
  for (std::u16string bad : {std::u16string(u"\xfc") + char16_t(0xD800), std::u16string(u"\xfc") + char16_t(0xDC00),
                             std::u16string(u"\xfc") + char16_t(0xD800) + u"x"}) {
    o = convert(bad);
    EXPECT_EQ(o.result, kFailed);
    EXPECT_EQ(o.detail, kSurrogate);
  }
  // A pair is one code point above the BMP.
  o = convert(std::u16string(u"\U0001F600"));
  EXPECT_EQ(o.text, "xn--e28h");
  // Bad arguments.
  char buf[256];
  int32_t size = 256;
  Detail d;
  EXPECT_EQ(idnaToAscii(nullptr, 1, buf, &size, &d), kBadArgument);
  EXPECT_EQ(idnaToAscii(u"a", 0, buf, &size, &d), kBadArgument);
  size = 255;
  EXPECT_EQ(idnaToAscii(u"a", 1, buf, &size, &d), kBadArgument);
  size = 0;
  EXPECT_EQ(hostToAscii(u"a", 1, buf, &size), kBadArgument);
  // The lower-level entries' own codes.
  uint64_t cps[kMaxCodePoints];
  int32_t n = 0;
  uint64_t reported = 0;
  EXPECT_EQ(namePrep(nullptr, 0, cps, &n, &reported), kNoCaseInput);
  char16_t nul[] = {0xfc, 0};
  EXPECT_EQ(namePrep(nul, 2, cps, &n, &reported), kEmptyCodePoint);
  // 100 syllables become 300 code points, over the 256 that the output holds, although the input
  // count is allowed. The 257 units below exceed the input limit instead, and so give a different
  // code.
  std::u16string manyHangul(100, char16_t(0xD4DB));  // each decomposes into three jamo
  EXPECT_EQ(namePrep(manyHangul.data(), 100, cps, &n, &reported), kNormOutput);
  std::u16string tooMany(257, char16_t(0xfc));
  EXPECT_EQ(namePrep(tooMany.data(), 257, cps, &n, &reported), kTooLong);
  char small[4];
  size = 4;
  uint64_t word[] = {0xfc, 0xfc, 0xfc, 0xfc, 0xfc};
  EXPECT_EQ(punycodeEncode(5, word, &size, small), 1);
  // The second value needs 36 bits, so the step up from 0x80 overflows the delta.
  uint64_t big[] = {0x80, 0xFFFFFFFFFull};
  size = 4;
  EXPECT_EQ(punycodeEncode(2, big, &size, small), kTooLong);
}

// Byte-identical to libidn2 on hosts the token data prepares fully
// (lower case, composed, Hangul); the known differences in one table.
TEST(IdnaTest, AgreesWithLibidn2) {
  const char* same[] = {
      "example.org", "b\xc3\xbc" "cher.example", "\xed\x95\x9c\xea\xb5\xad.example",
      "\xe6\x97\xa5\xe6\x9c\xac.jp", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.test",
      "caf\xc3\xa9.fr", "\xec\x95\x88\xeb\x85\x95\xed\x95\x98\xec\x84\xb8\xec\x9a\x94.kr", "a-b.c-d",
      "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab.kr",  // conjoining jamo compose to a syllable
  };
  for (const char* host : same) {
    Outcome o = convert(utf16(host));
    char* peer = nullptr;
    // IDN2_NFC_INPUT makes libidn2 compose its input first, which is why it turns 'e' plus U+0301
    // into one letter in the table of differences.
    ASSERT_EQ(idn2_to_ascii_8z(host, &peer, IDN2_NFC_INPUT), IDN2_OK) << host;
    EXPECT_EQ(o.result, kOk) << host;
    EXPECT_EQ(o.text, peer) << host;
    free(peer);
  }
  struct Diff {
    const char* host;
    const char* ours;  // empty: refused
    const char* peers;
  } diffs[] = {
      {"B\xc3\x9c" "cher.example", "xn--Bcher-2pa.example", "xn--bcher-kva.example"},  // no case mapping beyond 'A'
      {"\xe2\x98\x83.example", "xn--n3h.example", ""},             // a symbol: refused by IDNA2008
      {"e\xcc\x81.fr", "xn--e-xbb.fr", "xn--9ca.fr"},              // no general composition
  };
  for (const Diff& d : diffs) {
    Outcome o = convert(utf16(d.host));
    EXPECT_EQ(o.text, d.ours) << d.host;
    char* peer = nullptr;
    std::string peers;
    // An empty peers string stands for a refusal by libidn2. peer starts as null, so the free
    // below is harmless when nothing was allocated.
    if (idn2_to_ascii_8z(d.host, &peer, IDN2_NFC_INPUT) == IDN2_OK) peers = peer;
    free(peer);
    EXPECT_EQ(peers, d.peers) << d.host;
  }
}

}  // namespace
}  // namespace tq::idna
