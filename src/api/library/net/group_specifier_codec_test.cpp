/*
 * Compares the codec's hex output with literal strings and its salted digests with those of the
 * openssl command. The number and address cases are tables, so a new case is usually one more row,
 * and an address row that expects a fault leaves its hex empty. The digest test needs a writable
 * temporary directory and a shell, and skips itself when openssl is not found.
 */
#include "api/library/net/group_specifier_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tq::groupspec {
namespace {

TEST(GroupSpecifierCodec, VariableLengthNumbersAndOptions) {
  const struct {
    uint32_t v;
    const char* hex;
  } vlus[] = {{0, "00"}, {1, "01"}, {127, "7f"}, {128, "8100"}, {300, "822c"}, {0x7fffffff, "87ffffff7f"}};
  for (const auto& r : vlus) EXPECT_EQ(vlu(r.v), r.hex) << r.v;
  // Type 21 is 0x15 and the value is empty, so the length counts the type byte alone.
  EXPECT_EQ(toOption(21, ""), "0115");
  EXPECT_EQ(toOption(11, "0102"), "030b0102");
  EXPECT_EQ(toOption(127, vlu(2)), "027f02");
  EXPECT_EQ(toOption(14, bytesToHex("a")), "020e61");
  std::string out;
  EXPECT_TRUE(hexByte(255, &out));
  EXPECT_FALSE(hexByte(256, &out));
  EXPECT_FALSE(hexByte(-1, &out));  // as unsigned: far above 255
  // The two refused calls left the text as the first call made it.
  EXPECT_EQ(out, "ff");
}

PortArg specPort(double n) {
  PortArg p;
  p.given = true;
  p.number = n;
  // Follows script truthiness for the numbers used here: 0 is false, the others true.
  p.truthy = n != 0;
  return p;
}

TEST(GroupSpecifierCodec, AddressesOfBothFamilies) {
  const PortArg none;
  const struct {
    bool v6;
    const char* address;
    PortArg port;
    Fault fault;
    const char* hex;
  } rows[] = {
      {false, "224.0.0.255:30000", none, Fault::kNone, "e00000ff7530"},
      {false, "224.0.0.255", specPort(30000), Fault::kNone, "e00000ff7530"},
      {false, "[224.0.0.255]:30000", none, Fault::kNone, "e00000ff7530"},
      {false, "x 10.1.2.3:80 y", none, Fault::kNone, "0a0102030050"},
      {false, "1.2.3.4", none, Fault::kArgument, ""},
      {false, "1.2.3.300:1", none, Fault::kRange, ""},
      {false, "1.2.3.4", specPort(65536), Fault::kRange, ""},
      {false, "1.2.3.4", specPort(-1), Fault::kRange, ""},
      {true, "[ff0e::1]:8000", none, Fault::kNone, "ff0e00000000000000000000000000011f40"},
      {true, "ff0e::1", specPort(8000), Fault::kNone, "ff0e00000000000000000000000000011f40"},
      {true, "ff0e::1", none, Fault::kArgument, ""},
      {true, "[ff0e::1]:8000", specPort(8000), Fault::kArgument, ""},
      {true, "1::2::3", specPort(1), Fault::kRange, ""},
      {true, "12345::1", specPort(1), Fault::kRange, ""},
      {true, "1:2:3:4:5:6:1.2.3.4", specPort(1), Fault::kNone, "00010002000300040005000601020304" "0001"},
      {true, "1:2:3:4:5:1.2.3.4", specPort(1), Fault::kArgument, ""},
      {true, "224.0.0.255:30000", none, Fault::kArgument, ""},
      {true, "", specPort(1), Fault::kArgument, ""},
      {true, "ff0e::1", specPort(70000), Fault::kRange, ""},
  };
  for (const auto& r : rows) {
    const Encoded e = r.v6 ? inetPtoHex6(r.address, r.port) : inetPtoHex4(r.address, r.port);
    EXPECT_EQ(e.fault, r.fault) << r.address;
    if (r.fault == Fault::kNone) {
      EXPECT_EQ(e.text, r.hex) << r.address;
    }
  }
  EXPECT_STREQ(inetPtoHex4("nowhere", none).message, "Invalid address");
  const std::string source = "10.0.0.1";
  // 0x0b is 11 bytes: one of type, four of address, two of port and four of source, the source's
  // own port being dropped.
  EXPECT_EQ(encodeIpMulticastAddress("224.0.0.255:30000", none, &source).text, "0b0ae00000ff75300a000001");
  // An address neither family reads reports the IPv4 error.
  const Encoded bad = encodeIpMulticastAddress("nowhere", specPort(1), nullptr);
  EXPECT_EQ(bad.fault, Fault::kArgument);
  EXPECT_STREQ(bad.message, "Invalid address");
}

TEST(GroupSpecifierCodec, SaltedDigestsMatchOpenssl) {
  // The skip leaves the whole test, so the random-byte checks at its end do not run either.
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  // The accented letter takes two bytes, so the salt has five bytes and ten hex digits; the test
  // would notice hashing by character instead of by byte.
  const std::string salt = "s\xc3\xa4lt";
  const std::string data = "pass word";
  const std::string path = ::testing::TempDir() + "/groupspec-digest-input";
  {
    // The stream is a temporary, closed and flushed at the end of this statement, before openssl
    // opens the file.
    std::ofstream(path, std::ios::binary) << salt << data;
  }
  FILE* p = ::popen(("openssl dgst -sha256 -r " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Room for 64 digits and the terminator. The scan stops at the space before the file name that
  // -r prints.
  char digest[65] = {};
  ASSERT_EQ(std::fscanf(p, "%64s", digest), 1);
  ::pclose(p);
  EXPECT_EQ(saltedSha256(&salt, data), bytesToHex(salt) + digest);
  // Without a salt, the plain digest of the data (empty string's digest).
  const std::string empty;
  EXPECT_EQ(saltedSha256(&empty, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(saltedSha256(nullptr, ""), saltedSha256(&empty, ""));
  EXPECT_FALSE(cryptoRandomHex(33).has_value());
  const auto r = cryptoRandomHex(32);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 64u);
  // Two draws of 256 random bits do not coincide in practice, so equal results mean the bytes are
  // not random.
  EXPECT_NE(*r, *cryptoRandomHex(32));
}

}  // namespace
}  // namespace tq::groupspec
